// The process table of the Windows port layer and its manager thread: processes and jobs the
// library started are registered here, the manager watches their handles (any number of them)
// and reports ended children. The process-control pipe, once it exists, has a thread of its
// own, so that no client of the pipe can delay the reports. A failure of the manager is logged
// and retried; it never ends the process.
#include "base/winport/proctable.h"

#include <cstdlib>
#include <cstring>
#include <mutex>

#include "base/runtime/errors.h"
#include "base/runtime/log.h"
#include "base/winport/ctrlpipe.h"
#include "base/winport/winproc.h"

// Shared by callers and the manager. procTableAdd_ fills a row and a pending slot and sets
// evChanged; the manager moves the handle to its wait list; when that handle is signalled,
// childEnded marks the row finished or releases it, and waits are woken through evChildEnd.
procTable procTable_;
jobCntlState jobState_;

namespace
{

constexpr unsigned kManagerStack = 4096;
constexpr DWORD kManagerStartMs = 15000;
constexpr DWORD kRetryMs = 100; // a registration or wait that failed is tried again after this

std::mutex initMutex;
// Guarded by initMutex. It stays 1 when the manager did not report in time, so that the next call
// waits for it again instead of starting a second one.
int initState = 0; // 0 nothing, 1 manager started, 2 manager running

bool traceOn()
{
    return (LogClassBits[0] & LC_TRACE) != 0;
}

struct Lock {
    Lock() { EnterCriticalSection(&procTable_.lock); }
    ~Lock() { LeaveCriticalSection(&procTable_.lock); }
    Lock(const Lock &) = delete;
    Lock &operator=(const Lock &) = delete;
};

// The manager's wait list: the table-changed and stop events, then the watched handles.
struct WaitList {
    HANDLE *items = nullptr;
    DWORD count = 0;
    DWORD capacity = 0;

    // Makes room for one more entry: with count and capacity both 32, the list grows to 64. When
    // realloc fails, the old array and capacity remain in use.
    bool reserveOne()
    {
        if (count < capacity)
            return true;
        const DWORD grown = capacity + PROC_TABLE_STEP;
        auto *p = static_cast<HANDLE *>(realloc(items, grown * sizeof(HANDLE)));
        if (p == nullptr)
            return false;
        items = p;
        capacity = grown;
        return true;
    }
    // Keeps the order, so the two events stay at 0 and 1. With count 5 and index 2, two handles
    // move down. The removed handle is not closed here; it belongs to its row.
    void remove(DWORD index)
    {
        memmove(items + index, items + index + 1, (count - index - 1) * sizeof(HANDLE));
        --count;
    }
};

// Allocated on the heap because procRunHandler_ may return before the new thread has read it.
struct HandlerCall {
    procSigHandler_t handler;
    int sig;
};

DWORD callHandler(void *p)
{
    // Copied and freed before the call, so nothing is leaked if the handler ends the thread
    // instead of returning.
    const HandlerCall call = *static_cast<HandlerCall *>(p);
    free(p);
    call.handler(call.sig);
    return 0;
}

constexpr unsigned kHandlerStack = 4096;

// Takes up the pending registrations; false when the list could not grow (they stay pending).
bool takePending(WaitList &list)
{
    Lock lock;
    for (procPending &slot : procTable_.pending) {
        if (slot.state == PENDING_FREE)
            continue;
        // Slots handled before this one are already free, so a retry does not add their handles
        // twice.
        if (!list.reserveOne())
            return false;
        const procInfo &row = procTable_.rows[slot.row];
        // A job is watched through its control thread, a plain process through its own handle;
        // childEnded looks for both.
        list.items[list.count++] = slot.state == PENDING_JOB ? row.hCntlThread : row.hProcess;
        slot.state = PENDING_FREE;
        --procTable_.numPending;
    }
    // Reset under the lock that procTableAdd_ holds while it sets the event, so a registration
    // cannot slip in between the scan and the reset.
    ResetEvent(procTable_.evChanged);
    return true;
}

// The wait list holds no row numbers, so the row is found by comparing handles. The lock is held
// to the end, since the row pointer is valid only as long as the rows cannot move.
void childEnded(WaitList &list, DWORD index)
{
    HANDLE ended = list.items[index];
    if (traceOn())
        qz_logMsg(LOG_DEBUG, "manProcThrd: A process terminated nIndex=%d numEvent=%d",
                  static_cast<int>(index), static_cast<int>(list.count));
    Lock lock;
    procInfo *row = nullptr;
    for (int i = 0; i < procTable_.maxProc && row == nullptr; ++i) {
        procInfo &r = procTable_.rows[i];
        if ((r.flags & PROC_STATE_MASK) != PROC_FREE &&
            (r.hProcess == ended || (r.hCntlThread != nullptr && r.hCntlThread == ended)))
            row = &r;
    }
    // An ended process's handle stays signalled and would wake the manager again at once. It must
    // also leave the list before procRowRelease_ closes it.
    list.remove(index);
    if (row == nullptr) {
        if (traceOn())
            qz_logMsg(LOG_ERR,
                      "manProcThrd: handle %d not found in proc array, numProc=%d maxProc=%d, "
                      "numEvnt=%d maxEvnt=%d",
                      static_cast<int>(reinterpret_cast<intptr_t>(ended)), procTable_.numProc,
                      procTable_.maxProc, static_cast<int>(list.count),
                      static_cast<int>(list.capacity));
        return;
    }
    const procSigHandler_t handler = procTable_.handlers[PORT_SIGCHLD];
    // Ignored children leave no status to collect, so the row goes at once. The event is set only
    // when the table is empty, to let a wait for any child see that none is left.
    if (handler == PROC_SIG_IGN) {
        procRowRelease_(row);
        if (procTable_.numProc == 0)
            SetEvent(procTable_.evChildEnd);
        return;
    }
    if (traceOn())
        qz_logMsg(LOG_DEBUG, "manProcThrd: invoking handler");
    // Only the state bits change; the others, such as the job mark, are still needed when the row
    // is collected.
    if ((row->flags & PROC_STATE_MASK) == PROC_RUNNING)
        row->flags = (row->flags & ~PROC_STATE_MASK) | PROC_FINISHED;
    SetEvent(procTable_.evChildEnd);
    // With PROC_SIG_DFL the row just waits to be collected. Another handler gets its own thread,
    // as the manager holds the lock here and must get back to its wait.
    if (handler != PROC_SIG_DFL && procRunHandler_(handler, PORT_SIGCHLD) != 0)
        qz_logMsg(LOG_ERR, "%s: cannot start the handler of ended children: %N", "manProcThrd");
}

// After a failed wait: drops watched handles that are no longer valid.
void dropInvalid(WaitList &list)
{
    // Runs from the end, because remove shifts the later entries down, and stops before the two
    // events: with count 5 it tests 4, 3 and 2.
    for (DWORD i = list.count; i-- > 2;)
        if (WaitForSingleObject(list.items[i], 0) == WAIT_FAILED)
            list.remove(i);
}

constexpr unsigned kPipeThreadStack = 16384;
constexpr DWORD kPipeWaitMs = 1000;

// The process-control pipe's thread: serves one client at a time for the life of the process.
DWORD serveCntlPipe(void *)
{
    for (;;) {
        HANDLE pipe;
        {
            Lock lock;
            pipe = procTable_.hCntlPipe;
        }
        if (pipe == nullptr)
            return 0;
        // Called without the lock, so the table stays usable while a client is served.
        sigCntlPipeWait_(pipe, CNTL_MODE_PROCESS, kPipeWaitMs);
    }
}

int initTable()
{
    memset(&jobState_, 0, sizeof jobState_);
    procTable_.rows = static_cast<procInfo *>(calloc(PROC_TABLE_STEP, sizeof(procInfo)));
    if (procTable_.rows == nullptr)
        return QZE_NO_MEM;
    procTable_.maxProc = PROC_TABLE_STEP;
    procTable_.numProc = 0;
    procTable_.numPending = 0;
    memset(procTable_.pending, 0, sizeof procTable_.pending);
    procTable_.waitTimeout = INFINITE;
    procTable_.hCntlPipe = nullptr;
    for (procSigHandler_t &h : procTable_.handlers)
        h = PROC_SIG_DFL;
    InitializeCriticalSection(&procTable_.lock);
    HANDLE *events[] = {&procTable_.evChanged, &procTable_.evChildEnd, &procTable_.evStop};
    // Manual-reset events, created unset: a signal given while nobody waits is kept until some
    // code resets it.
    for (HANDLE *e : events) {
        *e = CreateEventA(nullptr, TRUE, FALSE, nullptr);
        if (*e == nullptr) {
            for (HANDLE *made : events)
                if (*made != nullptr) {
                    CloseHandle(*made);
                    *made = nullptr;
                }
            DeleteCriticalSection(&procTable_.lock);
            free(procTable_.rows);
            procTable_.rows = nullptr;
            return QZE_MISC_SYS;
        }
    }
    return 0;
}

} // namespace

extern "C" {

// initMutex is held during the wait for the manager, so callers arriving meanwhile block until the
// outcome is known.
int procTableInit_(void)
{
    std::lock_guard<std::mutex> guard(initMutex);
    if (initState == 2)
        return 0;
    if (initState == 0) {
        const int rc = initTable();
        if (rc != 0)
            return rc;
        // Comes after initTable because the manager uses the lock and the events from its start.
        HANDLE t = startThread_(manProcThrd, kManagerStack, nullptr);
        if (t == INVALID_HANDLE_VALUE) {
            qz_logMsg(LOG_ERR, "%s: cannot start the manager thread: %N", "procTableInit_");
            return QZE_MISC_SYS; // the table stays; a later call starts the manager again
        }
        CloseHandle(t);
        initState = 1;
    }
    // evChildEnd doubles as the manager's start signal. It is reset below so that the first wait
    // for a child does not take it for an ended one.
    if (WaitForSingleObject(procTable_.evChildEnd, kManagerStartMs) != WAIT_OBJECT_0)
        return QZE_WAIT_SYS;
    ResetEvent(procTable_.evChildEnd);
    procTable_.ready = 1;
    initState = 2;
    return 0;
}

// The stored row owns the handles in info from then on; procRowRelease_ closes them. The caller
// must not hold the table lock: the section is recursive, so the loop below could not let the
// manager in.
void procTableAdd_(const procInfo *info, int flags)
{
    if (procTableInit_() != 0)
        return;
    Lock lock;
    while (procTable_.numPending == PROC_PENDING_MAX) {
        // The manager needs the lock to empty slots. It must be entered again before going on,
        // since the destructor of lock leaves it once more.
        LeaveCriticalSection(&procTable_.lock);
        Sleep(0);
        EnterCriticalSection(&procTable_.lock);
    }
    // A free slot is certain here, as numPending is below the maximum and the lock is held.
    int slot = 0;
    while (procTable_.pending[slot].state != PENDING_FREE)
        ++slot;
    if (procTable_.numProc == procTable_.maxProc) {
        const int grown = procTable_.maxProc + PROC_TABLE_STEP;
        // The rows may move, so pointers to them do not outlive the lock; pending slots therefore
        // hold row numbers.
        auto *rows = static_cast<procInfo *>(realloc(procTable_.rows, grown * sizeof(procInfo)));
        if (rows == nullptr)
            return; // runs unwatched
        // The search below relies on zeroed rows counting as free.
        memset(rows + procTable_.maxProc, 0, PROC_TABLE_STEP * sizeof(procInfo));
        procTable_.rows = rows;
        procTable_.maxProc = grown;
    }
    int row = 0;
    while ((procTable_.rows[row].flags & PROC_STATE_MASK) != PROC_FREE)
        ++row;
    procTable_.rows[row] = *info;
    // Whatever state info carried, a new row starts as running; its other flags are kept.
    procTable_.rows[row].flags = (procTable_.rows[row].flags & ~PROC_STATE_MASK) | PROC_RUNNING;
    ++procTable_.numProc;
    procTable_.pending[slot].row = row;
    procTable_.pending[slot].state = (flags & PROC_JOB) ? PENDING_JOB : PENDING_PROCESS;
    ++procTable_.numPending;
    SetEvent(procTable_.evChanged);
}

int procAddPid_(int pid)
{
    HANDLE h = OpenProcess(PROCESS_ALL_ACCESS, FALSE, static_cast<DWORD>(pid));
    if (h == nullptr)
        return QZE_MISC_SYS;
    return procAddHandle_(pid, h);
}

int procAddHandle_(int pid, HANDLE hProcess)
{
    procInfo info{};
    info.pid = pid;
    info.hProcess = hProcess;
    info.flags = PROC_RUNNING;
    procTableAdd_(&info, 0);
    return 0;
}

// procTable_.hCntlPipe must be set before this call, as the thread ends as soon as it finds it
// null.
int procCntlPipeStart_(void)
{
    HANDLE t = startThread_(serveCntlPipe, kPipeThreadStack, nullptr);
    if (t == INVALID_HANDLE_VALUE)
        return -1;
    CloseHandle(t);
    return 0;
}

int procRunHandler_(procSigHandler_t handler, int sig)
{
    auto *call = static_cast<HandlerCall *>(malloc(sizeof(HandlerCall)));
    if (call == nullptr)
        return -1;
    *call = {handler, sig};
    // On success the new thread owns call and frees it; on failure it is still ours.
    HANDLE t = startThread_(callHandler, kHandlerStack, call);
    if (t == INVALID_HANDLE_VALUE) {
        free(call);
        return -1;
    }
    CloseHandle(t);
    return 0;
}

void procRowRelease_(procInfo *row)
{
    if ((row->flags & PROC_STATE_MASK) == PROC_FREE)
        return;
    HANDLE handles[] = {row->hThread, row->hProcess, row->hCntlThread};
    for (HANDLE h : handles)
        if (h != nullptr && h != INVALID_HANDLE_VALUE)
            CloseHandle(h);
    // Marks the row free and wipes its handles, so that a later handle with the same value cannot
    // match it.
    memset(row, 0, sizeof *row);
    --procTable_.numProc;
}

DWORD manProcThrd(void *)
{
    WaitList list;
    while (!list.reserveOne())
        Sleep(kRetryMs);
    list.items[0] = procTable_.evChanged;
    list.items[1] = procTable_.evStop;
    list.count = 2;
    // Given only when the list holds both events, so procTableInit_ returns to a manager ready to
    // take registrations.
    SetEvent(procTable_.evChildEnd);
    bool retry = false;
    for (;;) {
        DWORD timeout;
        {
            Lock lock;
            timeout = procTable_.waitTimeout;
        }
        // A pending retry shortens the wait: INFINITE or 1000 becomes 100, while a timeout of 50
        // stays. Without a retry, a timeout matches no branch below and the loop just waits again.
        if (retry && (timeout == INFINITE || timeout > kRetryMs))
            timeout = kRetryMs;
        const DWORD r = WaitForMultipleObjects_(list.count, list.items, timeout);
        if (r == WAIT_OBJECT_0 || (r == WAIT_TIMEOUT && retry)) {
            retry = !takePending(list);
        } else if (r == WAIT_OBJECT_0 + 1) {
            Lock lock;
            CloseHandle(procTable_.evChanged);
            CloseHandle(procTable_.evChildEnd);
            CloseHandle(procTable_.evStop);
            procTable_.evChanged = procTable_.evChildEnd = procTable_.evStop = nullptr;
            free(list.items);
            return 0;
        } else if (r == WAIT_FAILED) {
            qz_logMsg(LOG_ERR, "%s: WaitForMultipleObjects failed: %N", "manProcThrd");
            dropInvalid(list);
            // Keeps a wait that goes on failing from spinning and flooding the log.
            Sleep(kRetryMs);
        } else if (r >= WAIT_OBJECT_0 + 2 && r < WAIT_OBJECT_0 + list.count) {
            // The result less WAIT_OBJECT_0 is the list index: WAIT_OBJECT_0 + 4 means items[4],
            // the third watched handle.
            childEnded(list, r - WAIT_OBJECT_0);
        }
    }
}

} // extern "C"
