/* Threads, events, critical sections and thread-local slots of the orchestrator client: thin
 * wrappers of the system's objects, each returning an int status. Critical sections may be
 * entered again by the thread that holds them. */
#ifndef QZ_ORCH_VEMTHREAD_H
#define QZ_ORCH_VEMTHREAD_H

#include "base/port/api.h"

QZ_BEGIN_DECLS

/* An auto-reset event; null when closed. */
typedef void *vemEventHandle;
/* A thread; cleared by threadJoin. */
typedef void *vemThreadHandle;
/* A thread-local slot. */
typedef unsigned long vemTlsKey;
/* A critical section, initialised in place (room for either system's object). */
typedef struct vemCritSec {
    union {
        void *align;
        long long alignWide;
        unsigned char bytes[64];
    } u;
} vemCritSec;

typedef unsigned (*vemThreadStart)(void *arg);

int eventCreate(vemEventHandle *event);
int eventWait(vemEventHandle *event);
int eventSet(vemEventHandle *event);
int eventClose(vemEventHandle *event);

int mutexInit(vemCritSec *cs);
int mutexLock(vemCritSec *cs);
int mutexUnlock(vemCritSec *cs);
int mutexDestroy(vemCritSec *cs);

/* 0, or the system's error code. */
int threadCreate(vemThreadHandle *thread, vemThreadStart start, void *arg);
int threadJoin(vemThreadHandle thread, unsigned *exitCode);
void threadExit(unsigned exitCode);

int tlsKeyCreate(vemTlsKey *key);
int tlsGet(vemTlsKey *key, void **value);
int tlsSet(vemTlsKey *key, void *value);
int tlsKeyDelete(vemTlsKey *key);

/* Initialises *cs once, when *onceFlag is still 0; returns the locking flag, always 1. */
int initLockOnce(int *onceFlag, vemCritSec *cs);

QZ_END_DECLS

#ifdef __cplusplus
/* Holds a critical section for a scope. */
class VemLockGuard
{
  public:
    explicit VemLockGuard(vemCritSec *cs) : cs_(cs) { mutexLock(cs_); }
    ~VemLockGuard() { mutexUnlock(cs_); }
    VemLockGuard(const VemLockGuard &) = delete;
    VemLockGuard &operator=(const VemLockGuard &) = delete;

  private:
    vemCritSec *cs_;
};
#endif

#endif
