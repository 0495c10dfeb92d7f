// The wait on any number of handles: up to 64 the system's own wait; beyond that one worker
// thread per group of 64 handles, the first to see its group signalled reports, and every
// worker is stopped (by an asynchronous call, never killed) before the wait returns.
#include "base/winport/winproc.h"

#include <process.h>

#include <cstdlib>
#include <vector>

#include "base/runtime/log.h"

namespace
{

// Splits the caller's array into groups of up to 64 handles, with one thread per group. A worker
// whose group wait ends goes for the token; the one that gets it fills in its Worker record and
// sets done, on which waitGroups sleeps for the caller's timeout. The remaining workers sit in
// alertable waits until stopWorker queues a call to them. The threads hold pointers into the
// vector of records and into the caller's array, so waitGroups joins them before it closes the
// shared events and returns.
struct Worker {
    HANDLE started = nullptr;
    HANDLE done = nullptr;  // shared
    HANDLE token = nullptr; // shared: the one worker that takes it reports
    DWORD count = 0;
    DWORD group = 0;
    const HANDLE *handles = nullptr;
    bool finished = false;
    DWORD code = 0;
    DWORD error = 0;
    HANDLE thread = nullptr;
};

bool traceOn()
{
    return (LogClassBits[0] & LC_TRACE) != 0;
}

void trace(const char *fmt, unsigned long a, unsigned long b = 0)
{
    if (traceOn())
        qz_logMsg(LOG_DEBUG, fmt, a, b);
}

// Delivery is what counts: running the call makes an alertable wait return WAIT_IO_COMPLETION, so
// the body only traces.
void CALLBACK wakeWorker(ULONG_PTR group)
{
    trace("WaitForMultipleObjects_APC_: Entering (%lu)", static_cast<unsigned long>(group));
}

unsigned __stdcall workerMain(void *p)
{
    auto *w = static_cast<Worker *>(p);
    trace("WaitForMultipleObjects_Worker_: Entering (%lu)(%lu)", w->group, w->count);
    SetEvent(w->started);
    const DWORD code = WaitForMultipleObjectsEx(w->count, w->handles, FALSE, INFINITE, TRUE);
    trace("WaitForMultipleObjects_Worker_: After WaitForMultipleObjectsEx (%lu)(%lu)", w->group,
          code);
    if (code != WAIT_IO_COMPLETION) {
        // Read at once, since the trace and the token wait may overwrite the thread's last error.
        const DWORD error = code == WAIT_FAILED ? GetLastError() : 0;
        // A worker that comes second blocks here, as the token is not set again; the wait is
        // alertable so that stopWorker can end it too.
        const DWORD got = WaitForSingleObjectEx(w->token, INFINITE, TRUE);
        trace("WaitForMultipleObjects_Worker_: After WaitForSingleObjectEx (%lu)(%lu)", w->group,
              got);
        if (got == WAIT_OBJECT_0) {
            w->code = code;
            w->error = error;
            w->finished = true;
            SetEvent(w->done);
        }
    }
    trace("WaitForMultipleObjects_Worker_: Leaving (%lu) with (%lu)", w->group, w->code);
    return 0;
}

// Stops a worker that did not report: it leaves its alertable wait on the call.
void stopWorker(Worker &w)
{
    // A call queued before the thread begins would run at its start and be used up, leaving the
    // group wait to block. Once started is set, a call that arrives early stays pending and ends
    // the next alertable wait at once.
    if (WaitForSingleObject(w.started, INFINITE) != WAIT_OBJECT_0) {
        trace("WaitForMultipleObjects_: First WaitForSingleObject(%lu) failed", w.group);
    } else if (QueueUserAPC(wakeWorker, w.thread, w.group) == 0) {
        trace("WaitForMultipleObjects_: QueueUserAPC(%lu) failed", w.group);
    } else {
        trace("WaitForMultipleObjects_: APC queued(%lu)", w.group);
    }
    const DWORD end = WaitForSingleObject(w.thread, INFINITE);
    if (end == WAIT_FAILED)
        trace("WaitForMultipleObjects_: Second WaitForSingleObject(%lu) failed", w.group);
    else if (end == WAIT_TIMEOUT)
        trace("WaitForMultipleObjects_: WaitForSingleObject(%lu) timed out", w.group);
}

DWORD waitGroups(DWORD count, const HANDLE *handles, DWORD timeoutMs)
{
    // Rounds up: 130 handles give (130 + 63) / 64 = 3 groups.
    const DWORD groups = (count + MAXIMUM_WAIT_OBJECTS - 1) / MAXIMUM_WAIT_OBJECTS;
    HANDLE done = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    // Auto-reset and signalled from the start, so a single wait succeeds on it.
    HANDLE token = CreateEventA(nullptr, FALSE, TRUE, nullptr);
    if (done == nullptr || token == nullptr) {
        const DWORD error = GetLastError();
        if (done != nullptr)
            CloseHandle(done);
        if (token != nullptr)
            CloseHandle(token);
        SetLastError(error);
        return WAIT_FAILED;
    }

    std::vector<Worker> workers;
    DWORD result = WAIT_FAILED;
    DWORD error = 0;
    DWORD started = 0;
    try {
        // Sized once, before the threads start: they keep pointers to the elements, which a later
        // reallocation would move.
        workers.resize(groups);
    } catch (...) {
        error = ERROR_NOT_ENOUGH_MEMORY;
        // Makes both the loop condition and the test for a full start false, so the empty vector
        // leads straight to WAIT_FAILED with this error.
        started = groups + 1; // nothing to start
    }
    for (DWORD g = 0; g < groups && started == g; ++g) {
        Worker &w = workers[g];
        w.done = done;
        w.token = token;
        w.group = g;
        w.handles = handles + g * MAXIMUM_WAIT_OBJECTS;
        // With 130 handles, group 2 starts at index 128 and takes the remaining 2.
        w.count = g + 1 < groups ? MAXIMUM_WAIT_OBJECTS : count - g * MAXIMUM_WAIT_OBJECTS;
        w.started = CreateEventA(nullptr, TRUE, FALSE, nullptr);
        if (w.started == nullptr) {
            error = GetLastError();
            break;
        }
        const uintptr_t t = _beginthreadex(nullptr, 0, workerMain, &w, 0, nullptr);
        if (t == 0) {
            error = GetLastError();
            trace("WaitForMultipleObjects_: phThread[%lu] failed", g);
            break;
        }
        w.thread = reinterpret_cast<HANDLE>(t);
        ++started;
    }

    if (started == groups) {
        const DWORD wait = WaitForSingleObject(done, timeoutMs);
        if (wait == WAIT_OBJECT_0) {
            for (DWORD g = 0; g < groups; ++g) {
                Worker &w = workers[g];
                if (!w.finished)
                    continue;
                result = w.code;
                // Turns an index within the group into one in the caller's array: code 5 from
                // group 2 becomes 5 + 64 * 2 = 133. A timeout or failure code carries no index and
                // stays as it is.
                if (result != WAIT_ABANDONED_0 && result != WAIT_IO_COMPLETION &&
                    result != WAIT_TIMEOUT && result != WAIT_FAILED)
                    result += MAXIMUM_WAIT_OBJECTS * g;
                error = w.error;
                if (traceOn())
                    qz_logMsg(LOG_DEBUG,
                              "WaitForMultipleObjects_: IsTheOne(%lu); dwCode(%lu); dwError(%lu)",
                              static_cast<unsigned long>(g), static_cast<unsigned long>(result),
                              static_cast<unsigned long>(error));
                break;
            }
        } else if (wait == WAIT_TIMEOUT) {
            result = WAIT_TIMEOUT;
        } else {
            error = GetLastError();
        }
    }

    for (DWORD g = 0; g < workers.size(); ++g) {
        Worker &w = workers[g];
        // Threads start in order, so the first record without one marks where starting stopped; it
        // may own an event, and the records after it own nothing.
        if (w.thread == nullptr) {
            if (w.started != nullptr)
                CloseHandle(w.started);
            trace("WaitForMultipleObjects_: phThread(%lu) skipped", g);
            break;
        }
        if (w.finished) {
            // The reporter ends by itself right after reporting.
            trace("WaitForMultipleObjects_: Group skiped(%lu)", g);
            WaitForSingleObject(w.thread, INFINITE);
        } else {
            stopWorker(w);
        }
        CloseHandle(w.started);
        CloseHandle(w.thread);
    }
    CloseHandle(done);
    CloseHandle(token);
    // Comes after the closing and tracing, which can change the last error.
    SetLastError(error);
    return result;
}

} // namespace

extern "C" {

DWORD WaitForMultipleObjects_(DWORD count, const HANDLE *handles, DWORD timeoutMs)
{
    trace("WaitForMultipleObjects_: Entering (%lu)", count);
    if (count <= MAXIMUM_WAIT_OBJECTS)
        return WaitForMultipleObjects(count, handles, FALSE, timeoutMs);
    const DWORD result = waitGroups(count, handles, timeoutMs);
    const DWORD error = GetLastError();
    trace("WaitForMultipleObjects_: Leaving (%lu) with (%lu)", count, result);
    SetLastError(error);
    return result;
}

} // extern "C"
