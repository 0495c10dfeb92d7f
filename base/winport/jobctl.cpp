// The job-control thread: creates a job's root process, learns of every process and thread of
// the job (from the process-monitor driver, or as the job's debugger), adds up the usage of the
// processes that end, serves the job's control pipe and notices when the job is over.
#include "base/winport/jobctl.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <atomic>
#include <new>
#include <strings.h>
#include <vector>

#include "base/runtime/errors.h"
#include "base/runtime/log.h"
#include "base/runtime/util.h"
#include "base/winport/ctrlpipe.h"
#include "base/winport/procexit.h"
#include "base/winport/proctable.h"
#include "base/winport/waitcommon.h"
#include "base/winport/winproc.h"

namespace
{

using winport::tracing;

constexpr DWORD kJobKillCode = PORT_KILL_CODE;
// Control codes for the driver's device: the first hands over our process id and event name in
// openPwmDevice, the second fetches one event in driverEvent.
constexpr DWORD kPwmRegister = 0x12E050;
constexpr DWORD kPwmQuery = 0x12E04C;
// Longest first wait of a debugSleep pass, so that a quiet job still lets the main loop check its
// processes and its pipe about once a second.
constexpr DWORD kFollowMs = 1000;
// The port contract's answer to a job start while this process's job runs.
constexpr int kJobRunning = 3;

// Settings of the running job-control thread (one job at a time).
int pwmCache = -1;
// INVALID_HANDLE_VALUE stands for no driver connection; openPwmDevice fills it and finishJob
// closes it.
HANDLE pwmDevice = INVALID_HANDLE_VALUE;
// In seconds; a value below 1 turns jobProcessChk off.
int checkInterval = 0;
// Also in seconds, on the GetTickCount64 clock divided by 1000, so it must not be compared with
// raw tick counts.
ULONGLONG lastCheck = 0;

// Under the table lock: a job-control thread owns the job-control state, and what ended jobs
// left for the waits, by the id of their job-control thread.
bool jobActive = false;
// The thread id is the key because a wait holds just the handle of the job-control thread, from
// which GetThreadId gives the id.
struct KeptResult {
    DWORD tid;
    jobResult result;
};
// Stays null until a first job leaves a result, so readers test the pointer before they look
// inside.
std::vector<KeptResult> *keptResults = nullptr;

// Holds the process table's critical section for the length of a scope, early returns included.
// Copying is deleted because a second destructor would leave the section once too often.
class TableLock
{
  public:
    TableLock() { EnterCriticalSection(&procTable_.lock); }
    ~TableLock() { LeaveCriticalSection(&procTable_.lock); }
    TableLock(const TableLock &) = delete;
    TableLock &operator=(const TableLock &) = delete;
};

// Asks for the setting on each call, because openPwmDevice can change it from driver to debug mode
// while a job is being started.
bool debugMode()
{
    return useKernelPWM_() == 0;
}

// A debugged process stays frozen after an event until that event is continued, so each handler
// has to come through here once per event. Driver events freeze nothing, hence no call in that
// mode. The default status matters for exceptions alone; for other events the process simply goes
// on.
void continueEvent(const DEBUG_EVENT *ev, DWORD how = DBG_EXCEPTION_NOT_HANDLED)
{
    if (debugMode())
        ContinueDebugEvent(ev->dwProcessId, ev->dwThreadId, how);
}

// A handle of our own for the arrays: the debugger interface's stay the system's.
HANDLE ownHandle(HANDLE h)
{
    // In driver mode the handles were opened by driverEvent and are ours already. In debug mode
    // the system closes its process and thread handles itself once the exit event is continued, so
    // the arrays need a duplicate that closeOwned may close.
    if (h == nullptr || h == INVALID_HANDLE_VALUE || !debugMode())
        return h;
    HANDLE copy = nullptr;
    if (!DuplicateHandle(GetCurrentProcess(), h, GetCurrentProcess(), &copy, 0, FALSE,
                         DUPLICATE_SAME_ACCESS))
        return nullptr;
    return copy;
}

// Both values that mean no handle are skipped: event, process and thread calls fail with null,
// CreateFileA with INVALID_HANDLE_VALUE.
void closeOwned(HANDLE h)
{
    if (h != nullptr && h != INVALID_HANDLE_VALUE)
        CloseHandle(h);
}

// Appends to a growing array; false (logged) when memory runs out, and the entry is dropped:
// the job goes on, only this thread or process is not tracked.
template <typename Ent> bool append(Ent *&array, int &num, int &max, const Ent &ent)
{
    // num counts the entries in use and max the room; equality means the next write would fall
    // outside the array.
    if (num == max) {
        // The result goes into a separate pointer, since a failed realloc leaves the old block
        // valid and array must go on naming it.
        void *grown = realloc(array, static_cast<size_t>(max + JOB_ARRAY_STEP) * sizeof(Ent));
        if (grown == nullptr) {
            qzerrno = QZE_NO_MEM;
            qz_logMsg(LOG_ERR, "%s: %s(%d) failed, %m.", "jobCntlThrd", "realloc",
                      static_cast<int>((max + JOB_ARRAY_STEP) * sizeof(Ent)));
            return false;
        }
        array = static_cast<Ent *>(grown);
        memset(array + max, 0, JOB_ARRAY_STEP * sizeof(Ent));
        max += JOB_ARRAY_STEP;
    }
    array[num++] = ent;
    return true;
}

// The index holds only until the next removal, because removing an entry moves the later ones
// down.
int findThread(DWORD tid)
{
    for (int i = 0; i < jobState_.numThreads; i++)
        if (jobState_.threads[i].tid == tid)
            return i;
    return -1;
}

int findProcess(DWORD pid)
{
    for (int i = 0; i < jobState_.numProcs; i++)
        if (jobState_.procs[i].pid == pid)
            return i;
    return -1;
}

// Resumes (when stopped), closes and removes the thread; -1 when the resumption failed.
int removeThread(DWORD tid, int stopped)
{
    // An unknown id is normal: driver events for processes carry the thread id -1, and append may
    // have dropped the entry. Neither counts as a failure.
    int i = findThread(tid);
    if (i < 0)
        return 0;
    int rc = 0;
    jobThreadEnt &t = jobState_.threads[i];
    // Threads of a stopped job are held suspended, so one suspension is undone before the handle
    // goes. A failure is reported in the result, yet the entry is still removed.
    if (stopped && t.handle != nullptr && ResumeThread(t.handle) == static_cast<DWORD>(-1))
        rc = -1;
    // The close must come before the memmove: t refers to the array slot, which names the
    // following thread afterwards.
    closeOwned(t.handle);
    // Closes the gap and keeps the order. With 5 threads and i = 1, the 5 - 1 - 1 = 3 entries
    // behind it move down; for the last entry the size is 0.
    memmove(&jobState_.threads[i], &jobState_.threads[i + 1],
            static_cast<size_t>(jobState_.numThreads - i - 1) * sizeof(jobThreadEnt));
    jobState_.numThreads--;
    return rc;
}

// Needs a handle that is still open, so callers run it before closeOwned. A process whose figures
// cannot be read adds nothing.
void addUsage(HANDLE process)
{
    qzmRusage ru;
    initQzmRusage_(&ru);
    if (getExitProcInfo(process, nullptr, &ru) != 0)
        return;
    // The totals are sums over the ended processes, maxrss included: two processes with 10 and 20
    // leave 30. For maxrss and nswap, values of 0 or less are skipped, so they cannot lower a
    // total.
    jobState_.totals.utime += ru.utime;
    jobState_.totals.stime += ru.stime;
    if (ru.maxrss > 0)
        jobState_.totals.maxrss += ru.maxrss;
    if (ru.nswap > 0)
        jobState_.totals.nswap += ru.nswap;
}

// Driver mode: the root's own exit code once it is gone.
void readRootExit(HANDLE root, const char *format)
{
    DWORD code;
    // Asking for the exit code of a process that is still ending would give STILL_ACTIVE, so the
    // wait comes first. From jobProcessChk it returns at once, as the process was already found
    // gone.
    WaitForSingleObject(root, INFINITE);
    jobState_.rootExit = GetExitCodeProcess(root, &code) ? static_cast<int>(code) : -1;
    if (tracing())
        qz_logMsg(LOG_DEBUG, format, "jobProcessChk", jobState_.rootExit);
}

// Null for a code outside the table; onException then prints the number instead.
const char *exceptionName(DWORD code)
{
    static const struct {
        DWORD code;
        const char *name;
    } names[] = {
        {EXCEPTION_ACCESS_VIOLATION, "EXCEPTION_ACCESS_VIOLATION"},
        {EXCEPTION_ARRAY_BOUNDS_EXCEEDED, "EXCEPTION_ARRAY_BOUNDS_EXCEEDED"},
        {EXCEPTION_DATATYPE_MISALIGNMENT, "EXCEPTION_DATATYPE_MISALIGNMENT"},
        {EXCEPTION_FLT_DENORMAL_OPERAND, "EXCEPTION_FLT_DENORMAL_OPERAND"},
        {EXCEPTION_FLT_DIVIDE_BY_ZERO, "EXCEPTION_FLT_DIVIDE_BY_ZERO"},
        {EXCEPTION_FLT_INEXACT_RESULT, "EXCEPTION_FLT_INEXACT_RESULT"},
        {EXCEPTION_FLT_INVALID_OPERATION, "EXCEPTION_FLT_INVALID_OPERATION"},
        {EXCEPTION_FLT_OVERFLOW, "EXCEPTION_FLT_OVERFLOW"},
        {EXCEPTION_FLT_STACK_CHECK, "EXCEPTION_FLT_STACK_CHECK"},
        {EXCEPTION_FLT_UNDERFLOW, "EXCEPTION_FLT_UNDERFLOW"},
        {EXCEPTION_ILLEGAL_INSTRUCTION, "EXCEPTION_ILLEGAL_INSTRUCTION"},
        {EXCEPTION_IN_PAGE_ERROR, "EXCEPTION_IN_PAGE_ERROR"},
        {EXCEPTION_INT_DIVIDE_BY_ZERO, "EXCEPTION_INT_DIVIDE_BY_ZERO"},
        {EXCEPTION_INT_OVERFLOW, "EXCEPTION_INT_OVERFLOW"},
        {EXCEPTION_INVALID_DISPOSITION, "EXCEPTION_INVALID_DISPOSITION"},
        {EXCEPTION_NONCONTINUABLE_EXCEPTION, "EXCEPTION_NONCONTINUABLE_EXCEPTION"},
        {EXCEPTION_PRIV_INSTRUCTION, "EXCEPTION_PRIV_INSTRUCTION"},
        {EXCEPTION_SINGLE_STEP, "EXCEPTION_SINGLE_STEP"},
        {EXCEPTION_STACK_OVERFLOW, "EXCEPTION_STACK_OVERFLOW"},
    };
    for (const auto &n : names)
        if (n.code == code)
            return n.name;
    return nullptr;
}

void onException(const DEBUG_EVENT *ev)
{
    const EXCEPTION_DEBUG_INFO &info = ev->u.Exception;
    const DWORD code = info.ExceptionRecord.ExceptionCode;
    // Windows raises a breakpoint in a process that starts under a debugger. It is marked as
    // handled so that the process runs on instead of failing on it.
    if (code == EXCEPTION_BREAKPOINT) {
        continueEvent(ev, DBG_CONTINUE);
        return;
    }
    // CloseHandle raises this for a bad handle when a debugger is attached. The program's own
    // handlers get the first chance; if none takes it, the process continues, so that being
    // watched does not end it.
    if (code == static_cast<DWORD>(EXCEPTION_INVALID_HANDLE)) {
        continueEvent(ev, info.dwFirstChance ? DBG_EXCEPTION_NOT_HANDLED : DBG_CONTINUE);
        return;
    }
    // A first chance is not logged, since the program may well handle the exception itself. The
    // second chance comes when no handler took it, and continuing it as not handled below ends the
    // process.
    if (!info.dwFirstChance) {
        char name[32];
        const char *known = exceptionName(code);
        if (known == nullptr) {
            // A code without a name is shown in hexadecimal: 0xE06D7363 becomes "0xe06d7363",
            // which fits easily in the 32 bytes.
            snprintf(name, sizeof name, "0x%x", static_cast<unsigned>(code));
            known = name;
        }
        char cmd[300] = "CommandLine: ";
        getProcCmdText_(static_cast<int>(ev->dwProcessId), cmd);
        qz_logMsg(LOG_ERR, "Detected %s - job will terminate. PID: %d TID: %d %s", known,
                  static_cast<int>(ev->dwProcessId), static_cast<int>(ev->dwThreadId), cmd);
    }
    continueEvent(ev);
}

// A DOS job's last process left over (the virtual DOS machine) is ended for it.
void endDosJob()
{
    // Runs after each process exit that leaves the job alive. It acts only if the variable is
    // exactly "1", a single process is left and that process is not the root, so a root still at
    // work is not ended here.
    const char *dos = getenv("QZM_DOS_JOB");
    if (dos == nullptr || strcmp(dos, "1") != 0 || jobState_.numProcs != 1 ||
        jobState_.procs[0].pid == static_cast<DWORD>(jobState_.rootPid))
        return;
    // When this succeeds, the end of the process arrives as an ordinary exit event, and
    // jobProcExtEvt then takes the count to 0 and ends the job.
    if (!TerminateProcess(jobState_.procs[0].handle, kJobKillCode)) {
        qz_logMsg(LOG_ERR, "%s: failed to terminate NTVDM, %N", "debugSleep");
        qz_logMsg(LOG_ERR, "%s: tell res to go", "debugSleep");
        jobState_.state = JOB_ENDED;
    }
}

// Checks QZM_JOB_PROC_CHKINTERVAL: the seconds between process checks, 0 for none.
int readCheckInterval()
{
    const char *text = getenv("QZM_JOB_PROC_CHKINTERVAL");
    if (text == nullptr)
        return 0;
    // The result 2147483647 is treated as invalid, so that number itself cannot serve as an
    // interval.
    int v = parseIntBounded_(text, 2147483647, -1);
    if (v == 2147483647) {
        qz_logMsg(LOG_WARNING, "%s: invalid value of QZM_JOB_PROC_CHKINTERVAL %s, ignored",
                  "jobCntlThrd", text);
        return 0;
    }
    return v;
}

// Driver mode when the device takes our registration; else debug mode from here on.
void openPwmDevice()
{
    // Must run before the root process is created: the mode settled here decides whether that
    // process gets DEBUG_PROCESS.
    if (!useKernelPWM_())
        return;
    // Opened for overlapped work, so each request on this handle has to pass an OVERLAPPED and
    // wait for its completion.
    pwmDevice =
        CreateFileA("\\\\.\\pwm", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                    nullptr, OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
    if (pwmDevice == INVALID_HANDLE_VALUE) {
        if (tracing())
            qz_logMsg(LOG_DEBUG, "jobCntlThrd: Use Debug-Mode PWM");
        // Clearing the cached setting is the actual switch: debugMode() is true from here on, for
        // event waits, handle copies and continuations alike.
        pwmCache = 0;
        return;
    }
    // Registration record: 8 bytes of process id, then the event's name in wide characters with
    // its terminator, the rest zero.
    unsigned char reg[520];
    memset(reg, 0, sizeof reg);
    const unsigned long long self = GetCurrentProcessId();
    memcpy(reg, &self, sizeof self);
    wchar_t name[64];
    // driverEvent builds the same name, so both must change together. Process 1234 gives
    // Global\pwm_ntfy_1234: 20 characters, 21 with the terminator, so 42 bytes from offset 8. An
    // id of ten digits needs 54 bytes, well inside the record.
    swprintf(name, 64, L"Global\\pwm_ntfy_%lu", static_cast<unsigned long>(self));
    memcpy(reg + 8, name, (wcslen(name) + 1) * sizeof(wchar_t));
    OVERLAPPED ov;
    memset(&ov, 0, sizeof ov);
    ov.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    DWORD got = 0;
    // The request may complete at once or be pending; GetOverlappedResult waits for it in both
    // cases. That wait is also what keeps ov and reg, which live on the stack, valid for as long
    // as the driver uses them.
    bool ok = ov.hEvent != nullptr &&
              (DeviceIoControl(pwmDevice, kPwmRegister, reg, sizeof reg, nullptr, 0, &got, &ov) ||
               GetLastError() == ERROR_IO_PENDING) &&
              GetOverlappedResult(pwmDevice, &ov, &got, TRUE);
    closeOwned(ov.hEvent);
    if (ok) {
        if (tracing())
            qz_logMsg(LOG_DEBUG, "jobCntlThrd: Use Kernel-Mode PWM");
        return;
    }
    if (tracing())
        qz_logMsg(LOG_DEBUG, "jobCntlThrd: Switch to Debug-Mode PWM");
    // An opened device that refuses the registration is given up completely, so that finishJob
    // finds no handle and the job runs in debug mode.
    CloseHandle(pwmDevice);
    pwmDevice = INVALID_HANDLE_VALUE;
    pwmCache = 0;
}

void logWaitError(const char *fn)
{
    char text[256];
    // Read before anything else, because FormatMessageA may replace the last error.
    DWORD err = GetLastError();
    // Inserts are ignored since no arguments are passed for them. If there is no text for the
    // code, an empty string is logged beside the number.
    if (!FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, err, 0,
                        text, sizeof text, nullptr))
        text[0] = '\0';
    if (tracing())
        qz_logMsg(LOG_DEBUG, "%s() failed with error %d: %s", fn, static_cast<int>(err), text);
}

// Driver mode: one event of the driver for this process, translated into a job event.
int driverEvent(DEBUG_EVENT *ev, DWORD timeoutMs)
{
    char name[64];
    // The event that openPwmDevice named in its registration. Failures below return 0 just like a
    // time-out, so the caller simply ends its pass and tries again later.
    snprintf(name, sizeof name, "Global\\pwm_ntfy_%lu",
             static_cast<unsigned long>(GetCurrentProcessId()));
    HANDLE notify = OpenEventA(SYNCHRONIZE, FALSE, name);
    if (notify == nullptr) {
        logWaitError("waitForPWMEvent");
        return 0;
    }
    winport::HandleGuard notifyGuard(notify);
    // The notification only says that something is waiting; what happened is fetched by the query
    // that follows.
    if (WaitForSingleObject(notify, timeoutMs) != WAIT_OBJECT_0)
        return 0;
    const unsigned long long self = GetCurrentProcessId();
    unsigned char out[16];
    memset(out, 0, sizeof out);
    OVERLAPPED ov;
    memset(&ov, 0, sizeof ov);
    ov.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    winport::HandleGuard ovGuard(ov.hEvent);
    DWORD got = 0;
    if (ov.hEvent == nullptr ||
        !((DeviceIoControl(pwmDevice, kPwmQuery, const_cast<unsigned long long *>(&self),
                           sizeof self, out, sizeof out, &got, &ov) ||
           GetLastError() == ERROR_IO_PENDING) &&
          GetOverlappedResult(pwmDevice, &ov, &got, TRUE))) {
        logWaitError("waitForPWMEvent");
        return 0;
    }
    // The query succeeded but brought no data, so there is no event to translate.
    if (got == 0)
        return 0;
    // Layout of the answer: byte 0 nonzero for a process event, bytes 4 to 7 the owner, 8 to 11
    // the id, byte 12 nonzero for a creation. With byte 0 = 0, owner 500, id 620 and byte 12 = 0,
    // the event becomes the exit of thread 620 in process 500.
    DWORD owner, id;
    memcpy(&owner, out + 4, 4);
    memcpy(&id, out + 8, 4);
    const bool created = out[12] != 0;
    if (out[0] != 0) {
        ev->dwProcessId = id;
        // A process event of the driver names no thread. The handlers know -1: creation lists no
        // thread for it, and removal finds none.
        ev->dwThreadId = static_cast<DWORD>(-1);
        if (created) {
            ev->dwDebugEventCode = CREATE_PROCESS_DEBUG_EVENT;
            ev->u.CreateProcessInfo.hProcess = OpenProcess(PROCESS_ALL_ACCESS, FALSE, id);
            // The event is still delivered without a handle, so the process is listed and counted
            // by its id.
            if (ev->u.CreateProcessInfo.hProcess == nullptr)
                qz_logMsg(LOG_WARNING,
                          "waitForPWMEvent_: Failed to aquire process (%d) handle. Error (%d). "
                          "The job won't be killed properly if ravuv is used.",
                          static_cast<int>(id), static_cast<int>(GetLastError()));
            // Marks that there is no first thread to suspend; ownHandle and closeOwned leave this
            // value alone.
            ev->u.CreateProcessInfo.hThread = INVALID_HANDLE_VALUE;
        } else {
            ev->dwDebugEventCode = EXIT_PROCESS_DEBUG_EVENT;
            // The driver gives no exit code. For the root, jobProcExtEvt replaces this placeholder
            // with the code read from the process.
            ev->u.ExitProcess.dwExitCode = static_cast<DWORD>(-1);
        }
        return 1;
    }
    // Threads of this process are not the job's, so they are reported as no event.
    if (owner == GetCurrentProcessId())
        return 0;
    ev->dwProcessId = owner;
    ev->dwThreadId = id;
    if (!created) {
        ev->dwDebugEventCode = EXIT_THREAD_DEBUG_EVENT;
        return 1;
    }
    ev->dwDebugEventCode = CREATE_THREAD_DEBUG_EVENT;
    ev->u.CreateThread.hThread = OpenThread(THREAD_ALL_ACCESS, FALSE, id);
    if (ev->u.CreateThread.hThread == nullptr) {
        DWORD err = GetLastError();
        // OpenThread gives this error for an id that no longer exists. A short-lived thread may be
        // gone before its event is read, so that case is only traced.
        if (err != ERROR_INVALID_PARAMETER)
            qz_logMsg(LOG_WARNING,
                      "waitForPWMEvent_: Failed to acquire thread (%d) handle. Error (%d). The "
                      "job may not be suspended properly if bstop is used.",
                      static_cast<int>(id), static_cast<int>(err));
        else if (tracing())
            qz_logMsg(LOG_DEBUG1,
                      "waitForPWMEvent_: Failed to acquire thread (%d) handle. Error (%d). The "
                      "job may not be suspended properly if bstop is used.",
                      static_cast<int>(id), static_cast<int>(err));
    }
    return 1;
}

// Leaves the job-control state for the next job: what the waits need is kept by thread id.
void finishJob()
{
    // Runs on the job-control thread for finished jobs and failed starts alike, so each resource
    // may be absent and is tested or freed as null.
    if (pwmDevice != INVALID_HANDLE_VALUE) {
        CloseHandle(pwmDevice);
        pwmDevice = INVALID_HANDLE_VALUE;
    }
    for (int i = 0; i < jobState_.numThreads; i++)
        closeOwned(jobState_.threads[i].handle);
    for (int i = 0; i < jobState_.numProcs; i++)
        closeOwned(jobState_.procs[i].handle);
    // From here on the waits could look at the same data, so the state is emptied, the result
    // stored and the job marked as over in one locked stretch.
    TableLock lock;
    free(jobState_.threads);
    free(jobState_.procs);
    jobState_.threads = nullptr;
    jobState_.procs = nullptr;
    jobState_.numThreads = jobState_.maxThreads = 0;
    jobState_.numProcs = jobState_.maxProcs = 0;
    // JOB_NONE means that no job ran, so there is nothing a wait could ask for.
    if (jobState_.state != JOB_NONE) {
        if (keptResults == nullptr)
            keptResults = new (std::nothrow) std::vector<KeptResult>();
        if (keptResults != nullptr) {
            // Results whose job row is gone will never be asked for.
            std::erase_if(*keptResults, [](const KeptResult &k) {
                // A result stays while some row in use is a job whose control thread has its id.
                // Dropping the others bounds the list, and matters because Windows can give an old
                // thread id to a new thread.
                for (int i = 0; i < procTable_.maxProc; i++) {
                    const procInfo &row = procTable_.rows[i];
                    if ((row.flags & PROC_STATE_MASK) != PROC_FREE && (row.flags & PROC_IS_JOB) &&
                        GetThreadId(static_cast<HANDLE>(row.hCntlThread)) == k.tid)
                        return false;
                }
                return true;
            });
            jobResult r = {jobState_.state, jobState_.rootExit, jobState_.totals.utime,
                           jobState_.totals.stime};
            try {
                // The current thread's id is the key that jobResultOf_ looks up, which is why
                // finishJob has to run on the job-control thread itself.
                keptResults->push_back({GetCurrentThreadId(), r});
            } catch (...) {
                // Without room the wait reads the job-control state, which stays as it is.
            }
        }
    }
    // Cleared last, still under the lock: after this another jobCntlThrd may claim the state and
    // wipe it.
    jobActive = false;
}

// The job's control pipe is read on a thread of its own, so that a client that connects and
// stays silent cannot hold the job-control thread; the actions still run on the job-control
// thread, which takes a handed-over request between its waits for job events.
constexpr unsigned kPipeThreadStack = 16384;
// Limits how long the pipe's thread stays in one wait for a client, and so how late it notices
// stop.
constexpr DWORD kPipePollMs = 200;
// Limits how long the end of a job can be held up by a pipe thread that is still busy.
constexpr DWORD kPipeThreadEndMs = 30000;

// A single slot for one request at a time. The pipe's thread fills req, sets evRequest and blocks;
// the job-control thread writes answer and rc and sets evDone. The events order these accesses, so
// the plain fields need no lock.
struct PipeHandover {
    HANDLE pipe = nullptr;
    HANDLE evRequest = nullptr; // auto-reset: a request waits for the job-control thread
    HANDLE evDone = nullptr;    // auto-reset: the job-control thread carried it out
    HANDLE evGone = nullptr;    // manual-reset: the job-control thread takes no more requests
    // Atomic because the pipe's thread reads it in its loop without waiting for an event first.
    std::atomic<bool> stop{false};
    const cntlRequest *req = nullptr;
    int answer = 0;
    int rc = 0;
    HANDLE thread = nullptr;

    // Closes the events alone: the thread handle belongs to stopPipeThread and the pipe to
    // jobCntlThrd. It must not run while the pipe's thread may still use the slot.
    ~PipeHandover()
    {
        closeOwned(evRequest);
        closeOwned(evDone);
        closeOwned(evGone);
    }
};

// Called on the pipe's thread for a request it has read. It blocks until the job-control thread
// has acted, which also keeps req valid for that time.
int runOnJobThread(void *ctx, HANDLE, int, const cntlRequest *req, int *answer)
{
    auto *h = static_cast<PipeHandover *>(ctx);
    h->req = req;
    h->answer = 0;
    SetEvent(h->evRequest);
    HANDLE waits[2] = {h->evDone, h->evGone};
    // When both events are set, the lower index wins. A request that was carried out therefore
    // still reports its real result, even if the job is ending at that moment.
    if (WaitForMultipleObjects(2, waits, FALSE, INFINITE) != WAIT_OBJECT_0) {
        *answer = CNTL_FAILED;
        // The job-control thread has stopped taking requests, so the client is told of a failure
        // instead of waiting for good.
        return -1;
    }
    *answer = h->answer;
    return h->rc;
}

DWORD serveJobPipe(void *ctx)
{
    auto *h = static_cast<PipeHandover *>(ctx);
    // stop is looked at between calls only, so an exchange already begun is finished first.
    while (!h->stop)
        sigCntlPipeWaitVia_(h->pipe, CNTL_MODE_JOB, kPipePollMs, runOnJobThread, h);
    return 0;
}

// The pipe's own thread; false when it cannot run (the job-control thread then serves the
// pipe itself, each exchange bounded by its time-outs).
bool startPipeThread(PipeHandover *h)
{
    h->evRequest = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    h->evDone = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    h->evGone = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    // Events that were created before a failure are left for the destructor.
    if (h->evRequest == nullptr || h->evDone == nullptr || h->evGone == nullptr)
        return false;
    h->thread = startThread_(serveJobPipe, kPipeThreadStack, h);
    // Brought to null because takeRequest and stopPipeThread test for null to see that no thread
    // runs.
    if (h->thread == INVALID_HANDLE_VALUE)
        h->thread = nullptr;
    return h->thread != nullptr;
}

// One pass over the pipe on the job-control thread: the result of a request carried out.
int takeRequest(PipeHandover *h)
{
    if (h->thread == nullptr)
        return sigCntlPipeChk(h->pipe, CNTL_MODE_JOB);
    // A time-out of 0 keeps job events from being held up. A successful wait also resets the
    // event, so a request is taken once.
    if (WaitForSingleObject(h->evRequest, 0) != WAIT_OBJECT_0)
        return 0;
    h->rc = cntlAct_(h->pipe, CNTL_MODE_JOB, h->req, &h->answer);
    // Copied before evDone is set, because the pipe's thread may then reuse the slot. A nonzero
    // answer yields 0: with rc = 1 and answer = 0 the result 1 ends the job loop, while a request
    // that failed leaves it running.
    const int rc = h->answer == 0 ? h->rc : 0;
    SetEvent(h->evDone);
    return rc;
}

// Ends the pipe's thread once it has answered what it holds; false when it would not end
// (the handover is then left to it).
bool stopPipeThread(PipeHandover *h)
{
    if (h->thread == nullptr)
        return true;
    // Set before evGone, so that a thread woken by that event finds stop already true at its next
    // loop test.
    h->stop = true;
    SetEvent(h->evGone);
    const bool ended = WaitForSingleObject(h->thread, kPipeThreadEndMs) == WAIT_OBJECT_0;
    if (!ended)
        qz_logMsg(LOG_ERR, "%s: the job pipe's thread does not end", "jobCntlThrd");
    // This releases the handle only; a thread that did not end in time keeps running, and the
    // false result tells the caller to leave the handover and pipe alone.
    CloseHandle(h->thread);
    h->thread = nullptr;
    return ended;
}

// Ends a start that failed after the thread took the job: the error for procStart_, which
// logs nothing more (the failure has had its line).
DWORD failStart(jobStartRec *rec, int error, HANDLE pipe)
{
    closeOwned(pipe);
    // Comes before the signal, so that the starter, once awake, finds no active job and may start
    // another at once.
    finishJob();
    // Written before evCreated is set, as the starter reads it after waking; rec is not touched
    // again after its release.
    rec->error = error;
    SetEvent(rec->evCreated);
    jobStartRelease_(rec);
    return static_cast<DWORD>(error);
}

} // namespace

extern "C" {

int useKernelPWM_(void)
{
    // A negative value means not read yet, which jobCntlThrd restores for each job. Only "n" or
    // "no", in either case, chooses debug mode; an unset variable or another text asks for the
    // driver.
    if (pwmCache < 0) {
        const char *v = getenv("QZM_USE_PWM");
        pwmCache = v != nullptr && (strcasecmp(v, "n") == 0 || strcasecmp(v, "no") == 0) ? 0 : 1;
    }
    return pwmCache;
}

// finishJob leaves this value in place, so it still names the last job's root until the next start
// clears the state.
int jobRootPid_(void)
{
    return jobState_.rootPid;
}

int waitForPWMEvent_(DEBUG_EVENT *event, DWORD timeoutMs)
{
    // driverEvent fills in only the fields it knows. The zeros left elsewhere, such as a null
    // hFile, tell the handlers that nothing was supplied.
    memset(event, 0, sizeof *event);
    // Windows delivers debug events only to the thread that created the debugged process, so this
    // must be called on the job-control thread.
    if (debugMode())
        return WaitForDebugEvent(event, timeoutMs) ? 1 : 0;
    return driverEvent(event, timeoutMs);
}

// A thread that appears while the job is stopped is suspended in its turn after the event is
// continued; -1 reports that this did not work.
int jobThrdCrtEvt(const DEBUG_EVENT *ev, int stopped)
{
    jobThreadEnt t = {ev->dwThreadId, ownHandle(ev->u.CreateThread.hThread)};
    if (!append(jobState_.threads, jobState_.numThreads, jobState_.maxThreads, t))
        closeOwned(t.handle);
    if (tracing())
        qz_logMsg(LOG_DEBUG3, "jobThrdCrtEvt: A new thread is created: pid=%d tid=%d",
                  static_cast<int>(ev->dwProcessId), static_cast<int>(ev->dwThreadId));
    continueEvent(ev);
    if (stopped && t.handle != nullptr && SuspendThread(t.handle) == static_cast<DWORD>(-1))
        return -1;
    return 0;
}

int jobProcCrtEvt(const DEBUG_EVENT *ev, int stopped)
{
    const CREATE_PROCESS_DEBUG_INFO &info = ev->u.CreateProcessInfo;
    jobThreadEnt t = {ev->dwThreadId, ownHandle(info.hThread)};
    // The id -1 comes from the driver, which names no first thread; there is nothing to list then.
    if (t.tid != static_cast<DWORD>(-1))
        append(jobState_.threads, jobState_.numThreads, jobState_.maxThreads, t);
    jobProcEnt p = {ev->dwProcessId, ownHandle(info.hProcess)};
    if (!append(jobState_.procs, jobState_.numProcs, jobState_.maxProcs, p))
        closeOwned(p.handle);
    char file[MAX_PATH] = "";
    // Only the debugger interface supplies the image file. Its name is needed for tracing and must
    // be read before the handle is closed below.
    if (info.hFile != nullptr && info.hFile != INVALID_HANDLE_VALUE)
        GetFinalPathNameByHandleA(info.hFile, file, sizeof file, 0);
    if (tracing()) {
        if (file[0] != '\0')
            qz_logMsg(LOG_DEBUG3, "jobProcCrtEvt: A new process is created: pid=%d tid=%d, file=%s",
                      static_cast<int>(ev->dwProcessId), static_cast<int>(ev->dwThreadId), file);
        else
            qz_logMsg(LOG_DEBUG3, "jobProcCrtEvt: A new process is created: pid=%d tid=%d",
                      static_cast<int>(ev->dwProcessId), static_cast<int>(ev->dwThreadId));
    }
    if (debugMode()) {
        // Unlike the process and thread handles of the event, the file handle is the debugger's to
        // close.
        closeOwned(info.hFile);
        continueEvent(ev);
    }
    if (stopped && t.handle != nullptr && t.handle != INVALID_HANDLE_VALUE &&
        SuspendThread(t.handle) == static_cast<DWORD>(-1))
        return -1;
    return 0;
}

int jobThrdExtEvt(const DEBUG_EVENT *ev, int stopped)
{
    int rc = removeThread(ev->dwThreadId, stopped);
    if (tracing())
        qz_logMsg(LOG_DEBUG3, "jobThrdExtEvt: A thread exit: pid=%d tid=%d",
                  static_cast<int>(ev->dwProcessId), static_cast<int>(ev->dwThreadId));
    continueEvent(ev);
    return rc;
}

int jobProcExtEvt(const DEBUG_EVENT *ev, int stopped)
{
    const bool root = ev->dwProcessId == static_cast<DWORD>(jobState_.rootPid);
    if (root) {
        // In driver mode this is the placeholder -1 and is overwritten further down, provided the
        // root's handle could be opened.
        jobState_.rootExit = static_cast<int>(ev->u.ExitProcess.dwExitCode);
        if (tracing())
            qz_logMsg(LOG_DEBUG3, "jobProcExtEvt: Job root process exit: pid=%d tid=%d status=%d",
                      static_cast<int>(ev->dwProcessId), static_cast<int>(ev->dwThreadId),
                      jobState_.rootExit);
    }
    // In debug mode the last thread of a process gets no exit event of its own, so it is removed
    // with the process. In driver mode the id is -1 and nothing is found.
    removeThread(ev->dwThreadId, stopped);
    int rc = 0;
    int i = findProcess(ev->dwProcessId);
    if (i >= 0) {
        HANDLE h = jobState_.procs[i].handle;
        if (h != nullptr && h != INVALID_HANDLE_VALUE) {
            // The figures have to be read while the handle is open; it is closed a few lines on.
            addUsage(h);
            if (root && !debugMode()) {
                DWORD code;
                WaitForSingleObject(h, INFINITE);
                jobState_.rootExit = GetExitCodeProcess(h, &code) ? static_cast<int>(code) : -1;
                if (tracing())
                    qz_logMsg(LOG_DEBUG,
                              "jobProcExtEvt: Real root process exit code (%d) in kernel-mode",
                              jobState_.rootExit);
            }
        }
        closeOwned(h);
        memmove(&jobState_.procs[i], &jobState_.procs[i + 1],
                static_cast<size_t>(jobState_.numProcs - i - 1) * sizeof(jobProcEnt));
        // The job ends with its last process, not with its root. If root 100 ends before child
        // 200, the first event stores the exit code, takes the count from 2 to 1 and returns 0;
        // the second takes it to 0 and returns 1.
        if (--jobState_.numProcs == 0) {
            jobState_.state = JOB_ENDED;
            rc = 1;
        }
    }
    if (tracing())
        qz_logMsg(LOG_DEBUG3, "jobProcExtEvt: A process exit: pid=%d tid=%d",
                  static_cast<int>(ev->dwProcessId), static_cast<int>(ev->dwThreadId));
    continueEvent(ev);
    return rc;
}

void debugSleep(DWORD timeoutMs, int *done)
{
    *done = 0;
    // Each further wait is strictly shorter than the one before, so a job that produces events
    // without pause cannot keep the thread from its pipe and process checks.
    DWORD wait = timeoutMs;
    for (;;) {
        DEBUG_EVENT ev;
        const ULONGLONG before = GetTickCount64();
        const int got = waitForPWMEvent_(&ev, wait);
        const ULONGLONG elapsed = GetTickCount64() - before;
        if (!got)
            return;
        // Read anew for each event, so that new threads are suspended, and ended ones resumed,
        // according to the state at that time.
        const int stopped = jobState_.state == JOB_STOPPED;
        switch (ev.dwDebugEventCode) {
        case EXCEPTION_DEBUG_EVENT:
            onException(&ev);
            break;
        case CREATE_THREAD_DEBUG_EVENT:
            jobThrdCrtEvt(&ev, stopped);
            break;
        case CREATE_PROCESS_DEBUG_EVENT:
            jobProcCrtEvt(&ev, stopped);
            break;
        case EXIT_THREAD_DEBUG_EVENT:
            jobThrdExtEvt(&ev, stopped);
            break;
        case EXIT_PROCESS_DEBUG_EVENT:
            if (jobProcExtEvt(&ev, stopped) == 1) {
                *done = 1;
                return;
            }
            endDosJob();
            break;
        case LOAD_DLL_DEBUG_EVENT:
            // The debugger has to close this file handle; otherwise each library load in the job
            // would leave one open here.
            closeOwned(ev.u.LoadDll.hFile);
            continueEvent(&ev);
            break;
        default:
            continueEvent(&ev, DBG_CONTINUE);
            break;
        }
        // Events that come quickly shorten the next wait to the time this one took.
        if (elapsed >= wait)
            return;
        // With 1000 at the start, an event after 300 ms makes the next wait 300, and one after
        // another 50 ms makes it 50. An event that is there at once makes it 0, and the pass then
        // ends after at most one more event.
        wait = static_cast<DWORD>(elapsed);
    }
}

void jobProcessChk(int *done)
{
    static const char fn[] = "jobProcessChk";
    *done = 0;
    // A second way to see the end of the job, for exits that no event reported: it asks the
    // process handles directly.
    if (checkInterval < 1)
        return;
    const ULONGLONG now = GetTickCount64() / 1000;
    // With an interval of 60 and the last check at second 1000, second 1059 returns here and
    // second 1060 goes on.
    if (now - lastCheck < static_cast<ULONGLONG>(checkInterval))
        return;
    lastCheck = now;
    // Without listed processes there is nothing to judge by; in particular the root may not have
    // been reported yet.
    if (jobState_.numProcs == 0)
        return;
    for (int i = 0; i < jobState_.numProcs; i++) {
        // The time-out of 0 only asks whether the process has ended. A single one still running
        // settles that the job is not over.
        DWORD rc = WaitForSingleObject(jobState_.procs[i].handle, 0);
        if (rc == WAIT_TIMEOUT) {
            if (tracing())
                qz_logMsg(LOG_DEBUG, "%s: The process <%d> is existing, ignore the check", fn,
                          static_cast<int>(jobState_.procs[i].pid));
            return;
        }
        // A handle that cannot be checked proves no exit, so the job counts as still running.
        if (rc == WAIT_FAILED) {
            qz_logMsg(LOG_ERR, "%s: WaitForSingleObject Failed( error code = %d)", fn,
                      static_cast<int>(GetLastError()));
            return;
        }
        if (tracing())
            qz_logMsg(LOG_DEBUG, "%s: The process <%d> is gone", fn,
                      static_cast<int>(jobState_.procs[i].pid));
    }
    // Reached only when all listed processes are gone. Adding up usage in the first loop would
    // count a process again at the next check whenever a later one was still alive.
    for (int i = 0; i < jobState_.numProcs; i++) {
        jobProcEnt &p = jobState_.procs[i];
        addUsage(p.handle);
        if (!debugMode() && p.pid == static_cast<DWORD>(jobState_.rootPid))
            readRootExit(p.handle, "%s: Real root process exit code (%d) in kernel-mode");
        closeOwned(p.handle);
    }
    jobState_.numProcs = 0;
    // The processes are gone and so are their threads, whose exit events may not have arrived.
    for (int i = 0; i < jobState_.numThreads; i++)
        closeOwned(jobState_.threads[i].handle);
    jobState_.numThreads = 0;
    jobState_.state = JOB_ENDED;
    *done = 1;
}

DWORD jobCntlThrd(void *arg)
{
    static const char fn[] = "jobCntlThrd";
    auto *rec = static_cast<jobStartRec *>(arg);
    rec->error = 0;
    {
        // Testing and claiming jobActive under one lock keeps two starts from both taking the
        // state.
        TableLock lock;
        // One job at a time: the pipe's name, the state and the settings below belong to the
        // running one, so a refused start touches none of them.
        if (jobActive) {
            qz_logMsg(LOG_ERR, "%s: a job of this process is still running; start refused", fn);
            rec->error = kJobRunning;
            // The starter waits for this event, so it is set on refusal too, after the error is in
            // place.
            SetEvent(rec->evCreated);
            jobStartRelease_(rec);
            return kJobRunning;
        }
        jobActive = true;
        memset(&jobState_, 0, sizeof jobState_);
    }
    // Settings are read for each job, so a fallback to debug mode in one job does not carry over
    // to the next.
    checkInterval = readCheckInterval();
    lastCheck = 0;
    pwmCache = -1;
    pwmDevice = INVALID_HANDLE_VALUE;
    jobState_.threads = static_cast<jobThreadEnt *>(calloc(JOB_ARRAY_STEP, sizeof(jobThreadEnt)));
    jobState_.procs = static_cast<jobProcEnt *>(calloc(JOB_ARRAY_STEP, sizeof(jobProcEnt)));
    if (jobState_.threads == nullptr || jobState_.procs == nullptr) {
        qz_logMsg(LOG_ERR, "%s: %s(%d) failed, %m.", fn, "calloc",
                  static_cast<int>(JOB_ARRAY_STEP * sizeof(jobThreadEnt)));
        // One of the two arrays may exist; finishJob, called by failStart, frees both, and freeing
        // null does nothing.
        return failStart(rec, QZE_NO_MEM, nullptr);
    }
    jobState_.maxThreads = jobState_.maxProcs = JOB_ARRAY_STEP;

    char user[PROC_USER_MAX];
    DWORD size = sizeof user;
    if (!GetUserNameA(user, &size)) {
        qz_logMsg(LOG_ERR, "%s: GetUserName failed: %N", fn);
        return failStart(rec, QZE_MISC_SYS, nullptr);
    }
    // A start that names no control user gets the account this thread runs under; the same holds
    // for the second name.
    snprintf(jobState_.cntlUser1, PROC_USER_MAX, "%s",
             rec->cntlUser1[0] != '\0' ? rec->cntlUser1 : user);
    snprintf(jobState_.cntlUser2, PROC_USER_MAX, "%s",
             rec->cntlUser2[0] != '\0' ? rec->cntlUser2 : user);

    char name[CNTL_PIPE_NAME_MAX];
    HANDLE pipe = nullptr;
    // The pipe is created before the job, so a failure here leaves no process behind to clean up.
    const bool named = cntlPipeName_(name, sizeof name, nullptr, CNTL_PIPE_JOB, rec->idUpg) == 0;
    if (named)
        pipe = createCntlPipe_(name, jobState_.cntlUser1, jobState_.cntlUser2);
    if (pipe == nullptr) {
        // A pipe another program holds has been named by createCntlPipe_.
        const DWORD err = GetLastError();
        if (!named || (err != ERROR_ACCESS_DENIED && err != ERROR_PIPE_BUSY))
            qz_logMsg(LOG_ERR, "%s: cannot create the job's control pipe <%s>: %N", fn, name);
        return failStart(rec, QZE_MISC_SYS, nullptr);
    }

    // Has to come before the creation below, whose debug flag follows from the mode chosen here.
    openPwmDevice();
    PROCESS_INFORMATION pi;
    // A creation that fails has logged its one line (with the hint on the interpreter's
    // permissions when access was denied).
    if (!jobStartCreate_(rec, debugMode() ? DEBUG_PROCESS : 0, &pi))
        return failStart(rec, QZE_FORK, pipe);
    jobState_.idUpg = rec->idUpg;
    jobState_.rootPid = static_cast<int>(pi.dwProcessId);
    jobState_.state = JOB_RUNNING;
    // All results are stored before evCreated wakes the starter. After the release that follows,
    // this thread must not use rec.
    rec->hProcess = pi.hProcess;
    rec->hThread = pi.hThread;
    rec->pid = pi.dwProcessId;
    rec->tid = pi.dwThreadId;
    if (tracing())
        qz_logMsg(LOG_DEBUG3, "%s: A job started: idUpg = %d, rootPid = %d, cmd = %s", fn,
                  jobState_.idUpg, jobState_.rootPid, rec->cmdLine);
    SetEvent(rec->evCreated);
    jobStartRelease_(rec);

    auto *handover = new (std::nothrow) PipeHandover;
    if (handover != nullptr) {
        handover->pipe = pipe;
        // The result can be ignored: without a thread, takeRequest serves the pipe itself.
        startPipeThread(handover);
    }
    int done = 0;
    // The first pass lets the event for the root's creation be taken in before the process list is
    // checked.
    debugSleep(kFollowMs, &done);
    while (!done) {
        jobProcessChk(&done);
        if (done)
            break;
        int served =
            handover != nullptr ? takeRequest(handover) : sigCntlPipeChk(pipe, CNTL_MODE_JOB);
        // The results 1 and 2 of a request that was carried out end the watch over the job; other
        // results keep the loop going.
        if (served == 1 || served == 2) {
            if (tracing())
                qz_logMsg(LOG_DEBUG3, "%s: Job finished", fn);
            break;
        }
        debugSleep(kFollowMs, &done);
    }
    // Pipe and handover are released only once no other thread uses them; if the pipe's thread
    // does not end, both stay with it.
    if (handover == nullptr || stopPipeThread(handover)) {
        delete handover;
        CloseHandle(pipe);
    }
    // Comes after the pipe is closed, because it allows the next job to start, which creates a
    // control pipe of its own.
    finishJob();
    return 0;
}

int jobResultOf_(HANDLE cntlThread, jobResult *out)
{
    // The list is read without taking the lock here, while finishJob changes it under the table
    // lock, so the caller must hold that lock. A result of 0 means nothing was kept for this
    // thread and leaves out untouched.
    if (keptResults == nullptr || cntlThread == nullptr)
        return 0;
    const DWORD tid = GetThreadId(cntlThread);
    for (const KeptResult &k : *keptResults)
        if (k.tid == tid) {
            *out = k.result;
            return 1;
        }
    return 0;
}

void jobResultForget_(HANDLE cntlThread)
{
    // Needs the table lock held by the caller, as in jobResultOf_. Forgetting a result that was
    // never kept does nothing.
    if (keptResults == nullptr || cntlThread == nullptr)
        return;
    const DWORD tid = GetThreadId(cntlThread);
    std::erase_if(*keptResults, [tid](const KeptResult &k) { return k.tid == tid; });
}

} // extern "C"
