// Threads of the Windows port layer: start through a heap record the thread releases first,
// start with a priority and stack size, the wait for a thread's end, priority classes and
// thread priorities, and the critical-section wrappers of the logger.
#include "base/winport/winproc.h"

#include <process.h>

#include <cstdlib>

#include "base/runtime/errors.h"
#include "base/runtime/log.h"

namespace
{

// Starts threads with _beginthreadex and wraps the waits, priorities and locks of Windows in the
// port layer's error codes. The function and its argument travel in a heap record: startThreadEx_
// fills it, and threadEntry copies and frees it on the new thread before calling the function.
// thrdStart_ builds on this to set a priority while the thread is still suspended. Handles from a
// successful start belong to the caller, and thrdWait_ leaves them open.
struct ThreadStart {
    thrdFunc_t func;
    void *arg;
};

// The record is copied to the stack and freed first, so it does not leak if the function ends the
// thread without returning. The function's result becomes the thread's exit code.
unsigned __stdcall threadEntry(void *p)
{
    const ThreadStart rec = *static_cast<ThreadStart *>(p);
    free(p);
    return static_cast<unsigned>(rec.func(rec.arg));
}

HANDLE openForPriority(int pid, DWORD access)
{
    return OpenProcess(access, FALSE, static_cast<DWORD>(pid));
}

} // namespace

extern "C" {

// Gives INVALID_HANDLE_VALUE on failure, so callers must test for that and not for null.
HANDLE startThreadEx_(SECURITY_ATTRIBUTES *security, unsigned stackSize, thrdFunc_t func, void *arg,
                      DWORD creationFlags, DWORD *threadId)
{
    if (func == nullptr)
        return INVALID_HANDLE_VALUE;
    auto *rec = static_cast<ThreadStart *>(malloc(sizeof(ThreadStart)));
    if (rec == nullptr)
        return INVALID_HANDLE_VALUE;
    rec->func = func;
    rec->arg = arg;
    unsigned id = 0;
    const uintptr_t h = _beginthreadex(security, stackSize, threadEntry, rec, creationFlags, &id);
    // _beginthreadex reports failure with 0. No thread exists then to free the record, so it is
    // freed here; after success it must not be touched, as the thread may already have released
    // it.
    if (h == 0) {
        free(rec);
        return INVALID_HANDLE_VALUE;
    }
    if (threadId != nullptr)
        *threadId = id;
    return reinterpret_cast<HANDLE>(h);
}

HANDLE startThread_(thrdFunc_t func, unsigned stackSize, void *arg)
{
    return startThreadEx_(nullptr, stackSize, func, arg, 0, nullptr);
}

// Without attributes the thread runs at once with the default stack. With them it starts
// suspended, so that its priority is set before its first instruction. A result of -1 does not
// always mean that no thread exists: if only the priority or the resume failed, out already holds
// the handle.
int thrdStart_(thrdFunc_t func, void *arg, const thrdAttr *attr, procHandle_t *out)
{
    if (func == nullptr || out == nullptr) {
        qzerrno = QZE_BAD_ARGS;
        return -1;
    }
    const unsigned stack = attr != nullptr ? attr->stackSize : 0;
    const DWORD flags = attr != nullptr ? CREATE_SUSPENDED : 0;
    HANDLE h = startThreadEx_(nullptr, stack, func, arg, flags, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        qzerrno = QZE_THREAD_SYS;
        return -1;
    }
    *out = h;
    if (attr == nullptr)
        return 0;
    // The thread runs whatever happens to its priority: a thread left suspended would never
    // end, and its argument would stay in use for ever.
    const BOOL prioOk = SetThreadPriority(h, attr->priority);
    const BOOL resumed = ResumeThread(h) != static_cast<DWORD>(-1);
    if (!prioOk || !resumed) {
        qzerrno = QZE_THREAD_SYS;
        return -1;
    }
    return 0;
}

// Waits without limit and returns the same handle on success. The null return marks a failure, not
// the code, since a thread may itself end with a number equal to an error code.
procHandle_t thrdWait_(procHandle_t thread, unsigned long *exitCode)
{
    unsigned long scratch = 0;
    unsigned long *code = exitCode != nullptr ? exitCode : &scratch;
    if (thread == nullptr) {
        *code = QZE_BAD_ARGS;
        return nullptr;
    }
    DWORD value = 0;
    if (WaitForSingleObject(thread, INFINITE) == WAIT_FAILED ||
        !GetExitCodeThread(thread, &value)) {
        *code = QZE_MISC_SYS;
        return nullptr;
    }
    *code = value;
    return thread;
}

int procGetPriorityH_(HANDLE process, int *value)
{
    const DWORD cls = GetPriorityClass(process);
    // No priority class has the value 0, so 0 can only be a failure.
    if (cls == 0 || value == nullptr)
        return QZE_MISC_SYS;
    *value = static_cast<int>(cls);
    return 0;
}

int procSetPriorityH_(HANDLE process, int value)
{
    return SetPriorityClass(process, static_cast<DWORD>(value)) ? 0 : QZE_MISC_SYS;
}

// Opens the process with the query right alone and closes it whatever the result; the set call
// below does the same with the set right.
int procGetPriority_(int pid, int *value)
{
    HANDLE h = openForPriority(pid, PROCESS_QUERY_INFORMATION);
    if (h == nullptr)
        return QZE_MISC_SYS;
    const int rc = procGetPriorityH_(h, value);
    CloseHandle(h);
    return rc;
}

int procSetPriority_(int pid, int value)
{
    HANDLE h = openForPriority(pid, PROCESS_SET_INFORMATION);
    if (h == nullptr)
        return QZE_MISC_SYS;
    const int rc = procSetPriorityH_(h, value);
    CloseHandle(h);
    return rc;
}

int thrdGetPriority_(HANDLE thread, int *value)
{
    const int prio = GetThreadPriority(thread);
    // Zero is the normal thread priority, so failure has a special value of its own here, unlike
    // the class look-up above.
    if (prio == THREAD_PRIORITY_ERROR_RETURN || value == nullptr)
        return QZE_MISC_SYS;
    *value = prio;
    return 0;
}

int thrdSetPriority_(HANDLE thread, int value)
{
    return SetThreadPriority(thread, value) ? 0 : QZE_MISC_SYS;
}

void ntInitLock(CRITICAL_SECTION *lock)
{
    InitializeCriticalSection(lock);
}

// The same thread may enter again without blocking, but each entry needs its own ntUnlock. The
// lock must have been through ntInitLock first.
void ntLock(CRITICAL_SECTION *lock)
{
    EnterCriticalSection(lock);
}

void ntUnlock(CRITICAL_SECTION *lock)
{
    LeaveCriticalSection(lock);
}

} // extern "C"
