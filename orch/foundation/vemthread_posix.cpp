// Threads, events, critical sections and thread-local slots on POSIX systems: recursive
// mutexes stand for critical sections, a mutex, condition and flag for an auto-reset event.
#include "orch/foundation/vemthread.h"

#include <pthread.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>

namespace
{

// Maps the int-status interface onto pthreads. Critical sections are built in place inside the
// caller's bytes, so the system's mutex must fit there, while events and threads are heap objects
// handed out as opaque handles: eventClose frees the one, threadJoin the other. A thread's exit
// code travels as a pointer-sized number from trampoline or threadExit to threadJoin. Thread-local
// keys are kept by value in the caller's variable.
static_assert(sizeof(pthread_mutex_t) <= sizeof(vemCritSec), "mutex does not fit");
static_assert(sizeof(pthread_key_t) <= sizeof(vemTlsKey), "key does not fit");

pthread_mutex_t *sysMutex(vemCritSec *cs)
{
    return reinterpret_cast<pthread_mutex_t *>(cs->u.bytes);
}

// signalled is the real state, read and written under lock; cond only wakes a waiter to look at
// it.
struct AutoEvent {
    pthread_mutex_t lock;
    pthread_cond_t cond;
    bool signalled;
};

// Carries start and arg into the new thread and keeps id for the join, so it lives until
// threadJoin frees it.
struct ThreadBox {
    pthread_t id;
    vemThreadStart start;
    void *arg;
};

void *trampoline(void *p)
{
    auto *box = static_cast<ThreadBox *>(p);
    unsigned code = box->start(box->arg);
    // Code 7 becomes the pointer value 7, which is never dereferenced; threadJoin casts it back.
    return reinterpret_cast<void *>(static_cast<uintptr_t>(code));
}

} // namespace

extern "C" {

int eventCreate(vemEventHandle *event)
{
    if (event == nullptr)
        return -1;
    auto *ev = static_cast<AutoEvent *>(malloc(sizeof(AutoEvent)));
    if (ev == nullptr)
        return -1;
    if (pthread_mutex_init(&ev->lock, nullptr) != 0) {
        free(ev);
        return -1;
    }
    if (pthread_cond_init(&ev->cond, nullptr) != 0) {
        pthread_mutex_destroy(&ev->lock);
        free(ev);
        return -1;
    }
    ev->signalled = false;
    *event = ev;
    return 0;
}

int eventWait(vemEventHandle *event)
{
    if (event == nullptr || *event == nullptr)
        return -1;
    auto *ev = static_cast<AutoEvent *>(*event);
    pthread_mutex_lock(&ev->lock);
    // A loop, since pthread_cond_wait may return without a signal, and another waiter may have
    // taken the flag first.
    while (!ev->signalled)
        pthread_cond_wait(&ev->cond, &ev->lock);
    ev->signalled = false; // auto-reset: one waiter takes the signal
    pthread_mutex_unlock(&ev->lock);
    return 0;
}

int eventSet(vemEventHandle *event)
{
    if (event == nullptr || *event == nullptr)
        return -1;
    auto *ev = static_cast<AutoEvent *>(*event);
    pthread_mutex_lock(&ev->lock);
    // The flag stays set when nobody waits, so a later eventWait returns at once; two sets before
    // one wait still release a single waiter.
    ev->signalled = true;
    pthread_cond_signal(&ev->cond);
    pthread_mutex_unlock(&ev->lock);
    return 0;
}

// No thread may still be waiting on the event, as its condition and memory go away here. A second
// close finds null and does nothing.
int eventClose(vemEventHandle *event)
{
    if (event != nullptr && *event != nullptr) {
        auto *ev = static_cast<AutoEvent *>(*event);
        pthread_cond_destroy(&ev->cond);
        pthread_mutex_destroy(&ev->lock);
        free(ev);
        *event = nullptr;
    }
    return 0;
}

int mutexInit(vemCritSec *cs)
{
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    // The holding thread may lock again; each lock then needs its own unlock before another thread
    // gets in.
    pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
    int rc = pthread_mutex_init(sysMutex(cs), &attr);
    pthread_mutexattr_destroy(&attr);
    return rc == 0 ? 0 : -1;
}

int mutexLock(vemCritSec *cs)
{
    return pthread_mutex_lock(sysMutex(cs)) == 0 ? 0 : -1;
}

int mutexUnlock(vemCritSec *cs)
{
    return pthread_mutex_unlock(sysMutex(cs)) == 0 ? 0 : -1;
}

int mutexDestroy(vemCritSec *cs)
{
    return pthread_mutex_destroy(sysMutex(cs)) == 0 ? 0 : -1;
}

int threadCreate(vemThreadHandle *thread, vemThreadStart start, void *arg)
{
    if (thread == nullptr || start == nullptr)
        return EINVAL;
    auto *box = static_cast<ThreadBox *>(malloc(sizeof(ThreadBox)));
    if (box == nullptr)
        return ENOMEM;
    box->start = start;
    box->arg = arg;
    // trampoline reads only start and arg, both set before the new thread exists; id is filled in
    // for the later join.
    int rc = pthread_create(&box->id, nullptr, trampoline, box);
    if (rc != 0) {
        free(box);
        return rc;
    }
    *thread = box;
    return 0;
}

int threadJoin(vemThreadHandle thread, unsigned *exitCode)
{
    if (thread == nullptr)
        return -1;
    auto *box = static_cast<ThreadBox *>(thread);
    void *result = nullptr;
    int rc = pthread_join(box->id, &result);
    if (rc == 0 && exitCode != nullptr)
        *exitCode = static_cast<unsigned>(reinterpret_cast<uintptr_t>(result));
    // Freed whether or not the join succeeded, so the handle must not be used again.
    free(box);
    return rc == 0 ? 0 : -1;
}

void threadExit(unsigned exitCode)
{
    pthread_exit(reinterpret_cast<void *>(static_cast<uintptr_t>(exitCode)));
}

// No destructor is registered: what a value points to is not freed when its thread ends.
int tlsKeyCreate(vemTlsKey *key)
{
    pthread_key_t k;
    if (key == nullptr || pthread_key_create(&k, nullptr) != 0)
        return -1;
    *key = static_cast<vemTlsKey>(k);
    return 0;
}

// A slot that this thread has never set gives null with status 0.
int tlsGet(vemTlsKey *key, void **value)
{
    if (key == nullptr || value == nullptr)
        return -1;
    *value = pthread_getspecific(static_cast<pthread_key_t>(*key));
    return 0;
}

int tlsSet(vemTlsKey *key, void *value)
{
    if (key == nullptr)
        return -1;
    return pthread_setspecific(static_cast<pthread_key_t>(*key), value) == 0 ? 0 : -1;
}

int tlsKeyDelete(vemTlsKey *key)
{
    if (key == nullptr)
        return -1;
    return pthread_key_delete(static_cast<pthread_key_t>(*key)) == 0 ? 0 : -1;
}
}
