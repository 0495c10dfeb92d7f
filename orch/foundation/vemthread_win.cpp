// Threads, events, critical sections and thread-local slots on Windows.
#include "orch/foundation/vemthread.h"

#include <windows.h>

#include <cstdlib>
#include <new>

namespace
{

// Maps the int-status interface onto Win32 objects. Event and thread handles are the system's own,
// while critical sections are built inside the caller's bytes and must not be moved once
// initialised. Start data reaches a new thread in a heap box, which trampoline frees, or
// threadCreate when no thread came to be.
static_assert(sizeof(CRITICAL_SECTION) <= sizeof(vemCritSec), "critical section does not fit");

CRITICAL_SECTION *sysCs(vemCritSec *cs)
{
    return reinterpret_cast<CRITICAL_SECTION *>(cs->u.bytes);
}

struct StartBox {
    vemThreadStart start;
    void *arg;
};

DWORD WINAPI trampoline(LPVOID p)
{
    StartBox box = *static_cast<StartBox *>(p);
    // Freed before the start function runs, since that may leave through threadExit and never
    // return here.
    free(p);
    return box.start(box.arg);
}

} // namespace

extern "C" {

// The two FALSE arguments make the event auto-reset and initially unset.
int eventCreate(vemEventHandle *event)
{
    if (event == nullptr)
        return -1;
    *event = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    return *event != nullptr ? 0 : -1;
}

int eventWait(vemEventHandle *event)
{
    if (event == nullptr || *event == nullptr)
        return -1;
    return WaitForSingleObject(*event, INFINITE) == WAIT_OBJECT_0 ? 0 : -1;
}

int eventSet(vemEventHandle *event)
{
    if (event == nullptr || *event == nullptr)
        return -1;
    return SetEvent(*event) ? 0 : -1;
}

int eventClose(vemEventHandle *event)
{
    if (event != nullptr && *event != nullptr) {
        CloseHandle(*event);
        *event = nullptr;
    }
    return 0;
}

int mutexInit(vemCritSec *cs)
{
    InitializeCriticalSection(sysCs(cs));
    return 0;
}

// EnterCriticalSection returns nothing, so the status is constant. The thread that holds the
// section may enter again and must leave as often.
int mutexLock(vemCritSec *cs)
{
    EnterCriticalSection(sysCs(cs));
    return 0;
}

int mutexUnlock(vemCritSec *cs)
{
    LeaveCriticalSection(sysCs(cs));
    return 0;
}

int mutexDestroy(vemCritSec *cs)
{
    DeleteCriticalSection(sysCs(cs));
    return 0;
}

int threadCreate(vemThreadHandle *thread, vemThreadStart start, void *arg)
{
    if (thread == nullptr || start == nullptr)
        return ERROR_INVALID_PARAMETER;
    auto *box = static_cast<StartBox *>(malloc(sizeof(StartBox)));
    if (box == nullptr)
        return ERROR_NOT_ENOUGH_MEMORY;
    *box = {start, arg};
    HANDLE h = CreateThread(nullptr, 0, trampoline, box, 0, nullptr);
    if (h == nullptr) {
        // Read before free, which may replace the thread's last error.
        int err = static_cast<int>(GetLastError());
        free(box);
        // An error code of 0 would read as success to the caller, so it is replaced.
        return err != 0 ? err : ERROR_NOT_ENOUGH_MEMORY;
    }
    *thread = h;
    return 0;
}

// Waits without limit, and reads the exit code before closing the handle, which is unusable
// afterwards: join a thread once.
int threadJoin(vemThreadHandle thread, unsigned *exitCode)
{
    if (thread == nullptr)
        return -1;
    WaitForSingleObject(thread, INFINITE);
    if (exitCode != nullptr) {
        DWORD code = 0;
        GetExitCodeThread(thread, &code);
        *exitCode = code;
    }
    CloseHandle(thread);
    return 0;
}

void threadExit(unsigned exitCode)
{
    // Ends the calling thread at once; destructors of C++ objects on its stack do not run.
    ExitThread(exitCode);
}

int tlsKeyCreate(vemTlsKey *key)
{
    DWORD k = TlsAlloc();
    if (key == nullptr || k == TLS_OUT_OF_INDEXES)
        return -1;
    *key = k;
    return 0;
}

// A slot that this thread has never set gives null with status 0.
int tlsGet(vemTlsKey *key, void **value)
{
    if (key == nullptr || value == nullptr)
        return -1;
    *value = TlsGetValue(static_cast<DWORD>(*key));
    return 0;
}

int tlsSet(vemTlsKey *key, void *value)
{
    if (key == nullptr)
        return -1;
    return TlsSetValue(static_cast<DWORD>(*key), value) ? 0 : -1;
}

int tlsKeyDelete(vemTlsKey *key)
{
    if (key == nullptr)
        return -1;
    TlsFree(static_cast<DWORD>(*key));
    return 0;
}
}
