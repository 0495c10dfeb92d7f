// The job operations a job-control pipe carries out on the job-control thread: stop and
// continue every thread of the job, post a catchable signal to every thread as a registered
// window message, kill the job after a grace time (or every process but one), and report the
// job's usage over the pipe.
#include "base/winport/ctrlpipe.h"

#include <cstdlib>
#include <cstring>
#include <vector>

#include "base/rexec/xdrusage.h"
#include "base/rexec/rusage.h"
#include "base/runtime/log.h"
#include "base/winport/jobctl.h"
#include "base/winport/procwait.h"
#include "base/winport/proctable.h"

namespace
{

// Indexed by the job-control signal number, so the order is fixed: entry 11 is "SIGTERM". Entry 0
// only fills the slot, because jobCntlSig starts at 1. The texts are also the window message
// names, so a receiving program has to register exactly the same spelling.
const char *const sigNames[] = {"",        "SIGABRT", "SIGALRM", "SIGFPE",  "SIGHUP",
                                "SIGILL",  "SIGINT",  "SIGKILL", "SIGPIPE", "SIGQUIT",
                                "SIGSEGV", "SIGTERM", "SIGUSR1", "SIGUSR2", "SIGCHLD",
                                "SIGCONT", "SIGSTOP", "SIGTSTP", "SIGTTIN", "SIGTTOU"};
// The highest index of sigNames, which has 20 entries; the two must change together, since
// jobCntlSig checks only against this value before it reads the table.
constexpr int kLastSig = 19;

bool traceOn()
{
    return (LogClassBits[0] & LC_TRACE) != 0;
}

bool signalOn()
{
    return (LogClassBits[0] & LC_SIGNAL) != 0;
}

// Shared by jobCntlCont, which reports a failure, and jobCntlKill, which ignores it. The state
// becomes JOB_RUNNING even when some threads could not be resumed.
void resumeAll(bool *failed)
{
    // ResumeThread lowers a thread's suspend count by one, just as each jobCntlStop raises it by
    // one, so a thread stopped twice runs again only after two resumes. A thread without an open
    // handle counts as a failure, but the loop still goes on to the rest.
    for (int i = 0; i < jobState_.numThreads; ++i) {
        HANDLE h = jobState_.threads[i].handle;
        if (h == nullptr || ResumeThread(h) == static_cast<DWORD>(-1))
            *failed = true;
    }
    if (traceOn())
        qz_logMsg(LOG_DEBUG, "jobCntlCont: Job resumed");
    jobState_.state = JOB_RUNNING;
}

// Adds an ended process's usage to the job's totals.
void addUsage(HANDLE process)
{
    qzmRusage ru;
    if (getExitProcInfo(process, nullptr, &ru) != 0)
        return;
    // Only the times are kept in the totals. jobCntlUsage starts its sums from them, so the time
    // of processes ended by jobCntlKill stays in the job's usage.
    jobState_.totals.utime += ru.utime;
    jobState_.totals.stime += ru.stime;
}

// The times have no default because the caller starts them from the job's totals; memory and swap
// start at 0 because they are summed from the queried processes alone. With 5 in totals.utime and
// two processes at 3 and 4, utime ends at 12.
struct UsageSums {
    int utime;
    int stime;
    int mem = 0;
    int swap = 0;
};

// On false the sums are unchanged, so the caller can log the failure and go on with the next
// process.
bool addProcUsage(HANDLE process, UsageSums *sums)
{
    qzmRusage ru;
    if (getExitProcInfo(process, nullptr, &ru) != 0)
        return false;
    sums->utime += static_cast<int>(ru.utime);
    sums->stime += static_cast<int>(ru.stime);
    sums->mem += static_cast<int>(ru.maxrss);
    sums->swap += static_cast<int>(ru.nswap);
    return true;
}

} // namespace

extern "C" {

int jobCntlStop(void)
{
    int rc = 0;
    for (int i = 0; i < jobState_.numThreads; ++i) {
        jobThreadEnt &t = jobState_.threads[i];
        // Thread handles are opened on the first stop and kept in the table, where resumeAll finds
        // them and jobCntlKill closes them.
        if (t.handle == nullptr)
            t.handle = OpenThread(THREAD_ALL_ACCESS, FALSE, t.tid);
        if (t.handle == nullptr || SuspendThread(t.handle) == static_cast<DWORD>(-1))
            rc = -1;
    }
    if (traceOn())
        qz_logMsg(LOG_DEBUG3, "jobCntlStop: Job suspended");
    // Set even when a thread could not be suspended; only the return value of -1 tells of that.
    jobState_.state = JOB_STOPPED;
    return rc;
}

int jobCntlCont(void)
{
    bool failed = false;
    resumeAll(&failed);
    return failed ? -1 : 0;
}

int jobCntlSig(int sig)
{
    const char *fn = "jobCntlSig";
    if (sig < 1 || sig > kLastSig) {
        if (traceOn())
            qz_logMsg(LOG_DEBUG, "%s: signal %d out of range", fn, sig);
        return -1;
    }
    const char *name = sigNames[sig];
    if (signalOn())
        qz_logMsg(LOG_DEBUG, "%s: signal %d <%s>", fn, sig, name);
    // These three act without the program's consent, so they are never posted as messages;
    // jobCntlKill, jobCntlCont and jobCntlStop do their work instead.
    if (sig == PORT_SIGKILL || sig == PORT_SIGCONT || sig == PORT_SIGSTOP) {
        qz_logMsg(LOG_DEBUG, "%s: signal %d <%s> not catchable", fn, sig, name);
        return -1;
    }
    // Windows gives the same message number to every program in the session that registers the
    // same text, so the receiver can recognize the signal by registering the name itself.
    const UINT msg = RegisterWindowMessageA(name);
    if (msg == 0) {
        if (traceOn())
            qz_logMsg(LOG_DEBUG, "%s: RegisterWindowMessage <%s> failed", fn, name);
        return -1;
    }
    if (signalOn())
        qz_logMsg(LOG_DEBUG, "%s: signal %d <%s> maps to windows mesage %d", fn, sig, name,
                  static_cast<int>(msg));
    int rc = 0;
    for (int i = 0; i < jobState_.numThreads; ++i) {
        const int tid = static_cast<int>(jobState_.threads[i].tid);
        if (PostThreadMessageA(jobState_.threads[i].tid, msg, 0, 0)) {
            if (signalOn())
                qz_logMsg(LOG_DEBUG, "%s: message %d posted to thread %d", fn,
                          static_cast<int>(msg), tid);
            continue;
        }
        const DWORD err = GetLastError();
        // The thread has no message queue or has already ended. That is normal for threads that
        // never use messages, so it does not make the call fail; any other error gives -1 after
        // the remaining threads have been tried.
        if (err == ERROR_INVALID_THREAD_ID) {
            if (signalOn())
                qz_logMsg(LOG_DEBUG,
                          "%s: PostThreadMessage failed for message %d, thread %d: no message "
                          "queue",
                          fn, static_cast<int>(msg), tid);
            continue;
        }
        if (traceOn())
            qz_logMsg(LOG_DEBUG, "%s: PostThreadMessage failed for thread %d, message %d: %d", fn,
                      tid, static_cast<int>(msg), static_cast<int>(err));
        rc = -1;
    }
    if (traceOn())
        qz_logMsg(LOG_DEBUG3, "%s: signal %d <%s> posted", fn, sig, name);
    return rc;
}

// Escalates in steps and returns 1 when the job ended by itself, 2 when it was terminated here,
// and -1 when a signal could not be posted, in which case nothing is terminated. With graceMs
// 1000, SIGINT goes out at 0, SIGTERM at about 1000 ms, the stop at 2000 and the termination at
// 3000.
int jobCntlKill(int graceMs)
{
    bool ignored = false;
    // A suspended thread could not take the posted signals from its queue, so the job has to run
    // first.
    resumeAll(&ignored);
    // A negative grace would turn into a huge unsigned wait, so it is cut to 0.
    const DWORD grace = graceMs > 0 ? static_cast<DWORD>(graceMs) : 0;
    int done = 0;
    for (int sig : {PORT_SIGINT, PORT_SIGTERM}) {
        if (jobCntlSig(sig) == -1)
            return -1;
        debugSleep(grace, &done);
        if (done)
            return 1;
    }
    // The listed threads stay frozen during the last wait, while debugSleep can still handle
    // events of the job and find that it has ended.
    jobCntlStop();
    debugSleep(grace, &done);
    if (done)
        return 1;
    for (int i = 0; i < jobState_.numProcs; ++i) {
        HANDLE h = jobState_.procs[i].handle;
        if (!TerminateProcess(h, PORT_KILL_CODE))
            qz_logMsg(LOG_ERR, "jobCntlKill: TerminateProcess failed: %N");
        // The usage is read through the process handle, so this has to come before CloseHandle.
        addUsage(h);
        CloseHandle(h);
    }
    jobState_.numProcs = 0;
    // A handle can be null here because jobCntlStop may have failed to open that thread.
    for (int i = 0; i < jobState_.numThreads; ++i)
        if (jobState_.threads[i].handle != nullptr)
            CloseHandle(jobState_.threads[i].handle);
    jobState_.numThreads = 0;
    if (traceOn())
        qz_logMsg(LOG_DEBUG3, "jobCntlKill: Job is killed");
    jobState_.state = JOB_KILLED;
    return 2;
}

// Unlike jobCntlKill, this leaves the process table, the handles and the job state as they are,
// and returns 0 even when a termination failed. If sparedPid matches no entry, every listed
// process is terminated.
int jobCntlKillExcept(int sparedPid)
{
    for (int i = 0; i < jobState_.numProcs; ++i) {
        const jobProcEnt &p = jobState_.procs[i];
        if (static_cast<int>(p.pid) == sparedPid)
            continue;
        if (!TerminateProcess(p.handle, PORT_KILL_CODE))
            qz_logMsg(LOG_ERR, "%s: TerminateProcess(%d) failed: %N", "jobCntlKillExcept",
                      static_cast<int>(reinterpret_cast<intptr_t>(p.handle)));
        else if (traceOn())
            qz_logMsg(LOG_DEBUG, "%s: Terminated process <%d>", "jobCntlKillExcept",
                      static_cast<int>(p.pid));
    }
    return 0;
}

// The exchange has a fixed order: the reply line goes out, the peer sends a message, then a 4-byte
// length and the encoded usage follow. Returns 4 on success and -1 on failure.
int jobCntlUsage(HANDLE pipe)
{
    const char *fn = "jobCntlUsage";
    if (traceOn())
        qz_logMsg(LOG_DEBUG, "%s: entering...", fn);
    char msg[32];
    int len = snprintf(msg, sizeof msg, "%d %d", CNTL_REPLY, CNTL_USAGE);
    // The terminating zero is sent too, hence len + 1.
    if (!cntlPipeWrite_(pipe, msg, static_cast<DWORD>(len + 1), CNTL_SERVE_TIMEOUT_MS)) {
        qz_logMsg(LOG_ERR, "%s: WriteFile() failed: %M", fn);
        return -1;
    }
    // One more than the table holds, for the process idUpg, which is opened separately and takes
    // entry 0 of the list.
    const int n = jobState_.numProcs + 1;
    UsageSums sums{static_cast<int>(jobState_.totals.utime),
                   static_cast<int>(jobState_.totals.stime)};
    std::vector<pidInfo> pids;
    int32_t pgid = jobState_.idUpg;
    // The exception of a failed allocation must not leave a function with C linkage.
    try {
        pids.resize(n);
    } catch (...) {
        qz_logMsg(LOG_ERR, "%s: malloc failed:%d", fn, static_cast<int>(GetLastError()));
        return -1;
    }
    pids[0] = {jobState_.idUpg, 0, jobState_.idUpg, 0};
    HANDLE starter = OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE,
                                 static_cast<DWORD>(jobState_.idUpg));
    if (starter == nullptr) {
        qz_logMsg(LOG_ERR, "%s: OpenProcess(%d) failed: %d", fn, jobState_.idUpg,
                  static_cast<int>(GetLastError()));
        return -1;
    }
    if (!addProcUsage(starter, &sums))
        qz_logMsg(LOG_ERR, "%s: getExitProcInfo failed pid=%d: %d\n", fn, jobState_.idUpg,
                  static_cast<int>(GetLastError()));
    CloseHandle(starter);
    for (int i = 0; i < jobState_.numProcs; ++i) {
        pids[i + 1] = {static_cast<int32_t>(jobState_.procs[i].pid), 0, jobState_.idUpg, 0};
        if (!addProcUsage(jobState_.procs[i].handle, &sums))
            qz_logMsg(LOG_ERR, "%s: getExitProcInfo failed numProc=%d\n", fn, i);
    }
    char ask[64];
    DWORD done = 0;
    // The content of the message is not looked at; it only marks that the peer is ready for the
    // usage, and an empty read counts as a failure.
    if (cntlPipeRead_(pipe, ask, sizeof ask, &done, CNTL_SERVE_TIMEOUT_MS) == 0 || done == 0) {
        qz_logMsg(LOG_ERR, "%s: ReadFile failed: %M", fn);
        return -1;
    }
    jRusage usage{};
    usage.mem = sums.mem;
    usage.swap = sums.swap;
    usage.utime = sums.utime;
    usage.stime = sums.stime;
    usage.npids = n;
    // The record borrows the vector's memory and the local pgid, so it must be encoded before this
    // function returns and its arrays must not be freed.
    usage.pidInfo = pids.data();
    usage.npgids = 1;
    usage.pgid = &pgid;
    usage.nthreads = jobState_.numThreads + 1;
    // The length sent excludes its own 4 bytes: for n = 3 it is 16 * 3 + 60 = 108, and 112 bytes
    // go over the pipe. calloc leaves bytes the encoder does not fill at zero.
    const uint32_t size = 16u * static_cast<uint32_t>(n) + 60u;
    char *buf = static_cast<char *>(calloc(1, size + sizeof size));
    if (buf == nullptr) {
        qz_logMsg(LOG_ERR, "%s: malloc failed, err=%d", fn, static_cast<int>(GetLastError()));
        return -1;
    }
    if (traceOn())
        qz_logMsg(LOG_DEBUG, "msg size=%d", static_cast<int>(size));
    memcpy(buf, &size, sizeof size);
    setJRusageToBuf(&usage, buf + sizeof size);
    const int ok = cntlPipeWrite_(pipe, buf, size + sizeof size, CNTL_SERVE_TIMEOUT_MS);
    free(buf);
    if (!ok) {
        qz_logMsg(LOG_ERR, "%s: WriteFile failed to send rusage: %d", fn,
                  static_cast<int>(GetLastError()));
        return -1;
    }
    if (traceOn())
        qz_logMsg(LOG_DEBUG, "%s: jobCntlUsage successful", fn);
    return 4;
}

} // extern "C"
