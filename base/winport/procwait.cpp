// Process wait, signals and resource usage of the Windows port layer: handlers (with the
// process-control pipe), the waitpid of the process table, signals and usage through the
// control pipes, and what the system knows of an ended process.
#include "base/winport/procwait.h"

#include <psapi.h>

#include <cstring>

#include "base/rexec/rusage.h"
#include "base/runtime/errors.h"
#include "base/runtime/log.h"
#include "base/winport/ctrlpipe.h"
#include "base/winport/jobctl.h"
#include "base/winport/jobobject.h"
#include "base/winport/procexit.h"
#include "base/winport/proctable.h"
#include "base/winport/waitcommon.h"
#include "base/winport/winport.h"

namespace
{

using winport::tracing;

constexpr int kChildEnd = PORT_SIGCHLD;

procTable &table()
{
    return procTable_;
}

// The table exists once the library started up; a caller that came first starts it.
bool tableReady()
{
    return procTable_.ready || (initWinLib() == 0 && procTable_.ready);
}

class TableLock
{
  public:
    TableLock() { EnterCriticalSection(&procTable_.lock); }
    ~TableLock() { LeaveCriticalSection(&procTable_.lock); }
    TableLock(const TableLock &) = delete;
    TableLock &operator=(const TableLock &) = delete;
};

int rowState(const procInfo &row)
{
    return row.flags & PROC_STATE_MASK;
}

bool isJobRow(const procInfo &row)
{
    return (row.flags & PROC_IS_JOB) != 0;
}

// Releases a row as a wait collects it, with what was kept for its job.
void collectRow(procInfo *row)
{
    if (isJobRow(*row))
        jobResultForget_(static_cast<HANDLE>(row->hCntlThread));
    procRowRelease_(row);
}

// Status and usage of a finished row; -1 (status 86) when they cannot be read. Under the lock.
int rowStatus(const procInfo &row, int *status, qzmRusage *usage)
{
    if (!isJobRow(row))
        return getExitProcInfo(static_cast<HANDLE>(row.hProcess), status, usage);
    jobResult result;
    if (!jobResultOf_(static_cast<HANDLE>(row.hCntlThread), &result)) {
        result.state = jobState_.state;
        result.rootExit = jobState_.rootExit;
        result.utime = jobState_.totals.utime;
        result.stime = jobState_.totals.stime;
    }
    if (result.state == JOB_KILLED) {
        *status = PORT_KILL_CODE;
        if (tracing())
            qz_logMsg(LOG_DEBUG3, "procWaitChld_: Job is killed");
    } else {
        *status = procStatusWord_(static_cast<DWORD>(result.rootExit));
        if (tracing())
            qz_logMsg(LOG_DEBUG3, "procWaitChld_: Job finished");
    }
    if (usage != nullptr) {
        usage->utime = result.utime;
        usage->stime = result.stime;
    }
    return 0;
}

// A finished row's result: the process id, 0 for a job, or -1. Releases the row. Under the lock.
int collect(procInfo *row, int *status, qzmRusage *usage)
{
    procInfo copy = *row;
    int rc = rowStatus(copy, status, usage);
    collectRow(row);
    if (rc != 0) {
        *status = PROC_WAIT_SYS_FAIL;
        return -1;
    }
    return isJobRow(copy) ? 0 : copy.pid;
}

int waitAny(int *status, qzmRusage *usage, int options)
{
    for (;;) {
        {
            TableLock lock;
            ResetEvent(table().evChildEnd);
            if (table().numProc == 0) {
                *status = PROC_WAIT_NO_CHILD;
                return -1;
            }
            if (table().handlers[kChildEnd] != PROC_SIG_IGN)
                for (int i = 0; i < table().maxProc; i++)
                    if (rowState(table().rows[i]) == PROC_FINISHED)
                        return collect(&table().rows[i], status, usage);
        }
        if (options & PROC_OPT_NOWAIT) {
            *status = PROC_WAIT_NOT_YET;
            return -1;
        }
        if (WaitForSingleObject(table().evChildEnd, INFINITE) == WAIT_FAILED) {
            *status = PROC_WAIT_SYS_FAIL;
            return -1;
        }
    }
}

// The row in use for the child; NULL when there is none. Under the lock.
procInfo *findChild(int pid, int options)
{
    for (int i = 0; i < table().maxProc; i++) {
        procInfo &row = table().rows[i];
        if (rowState(row) == PROC_FREE)
            continue;
        if ((options & PROC_OPT_JOB) ? isJobRow(row) && row.idUpg == pid : row.pid == pid)
            return &row;
    }
    return nullptr;
}

// The row still watching this handle; NULL once it was freed. Under the lock.
procInfo *findByHandle(procHandle_t handle, bool job)
{
    for (int i = 0; i < table().maxProc; i++) {
        procInfo &row = table().rows[i];
        if (rowState(row) != PROC_FREE && (job ? row.hCntlThread : row.hProcess) == handle)
            return &row;
    }
    return nullptr;
}

int waitOne(int pid, int *status, qzmRusage *usage, int options)
{
    procHandle_t watched;
    bool job;
    HANDLE waitOn = nullptr;
    {
        TableLock lock;
        procInfo *row = findChild(pid, options);
        if (row == nullptr) {
            *status = PROC_WAIT_NO_CHILD;
            return -1;
        }
        job = isJobRow(*row);
        watched = job ? row->hCntlThread : row->hProcess;
        // A handle of our own: the manager may close the row's while we wait.
        if (rowState(*row) == PROC_RUNNING &&
            !DuplicateHandle(GetCurrentProcess(), static_cast<HANDLE>(watched), GetCurrentProcess(),
                             &waitOn, SYNCHRONIZE, FALSE, 0)) {
            *status = PROC_WAIT_SYS_FAIL;
            return -1;
        }
    }
    if (waitOn != nullptr) {
        DWORD rc = WaitForSingleObject(waitOn, (options & PROC_OPT_NOWAIT) ? 1 : INFINITE);
        CloseHandle(waitOn);
        if (rc == WAIT_TIMEOUT) {
            *status = PROC_WAIT_NOT_YET;
            return -1;
        }
        if (rc != WAIT_OBJECT_0) {
            *status = PROC_WAIT_SYS_FAIL;
            return -1;
        }
    }
    // The manager marks the row finished (or frees it) once it sees the handle signalled.
    for (int spins = 0;; spins++) {
        {
            TableLock lock;
            procInfo *row = findByHandle(watched, job);
            if (row == nullptr) {
                // Released under the ignore handler: its status is gone with it.
                *status = PROC_WAIT_NO_CHILD;
                return -1;
            }
            if (rowState(*row) != PROC_RUNNING) {
                ResetEvent(table().evChildEnd);
                return collect(row, status, usage);
            }
        }
        Sleep(spins < 100 ? 0 : 1);
    }
}

} // namespace

extern "C" {

procSigHandler_t signal_(int sig, procSigHandler_t handler)
{
    if (sig < 0 || sig >= PORT_NSIG)
        return PROC_SIG_DFL;
    if (!tableReady())
        return PROC_SIG_IGN;
    TableLock lock;
    procSigHandler_t previous = table().handlers[sig];
    if (sig == kChildEnd) {
        if (handler == PROC_SIG_IGN) {
            for (int i = 0; i < table().maxProc; i++)
                if (rowState(table().rows[i]) == PROC_FINISHED)
                    collectRow(&table().rows[i]);
        } else if (handler != PROC_SIG_DFL) {
            for (int i = 0; i < table().maxProc; i++)
                if (rowState(table().rows[i]) == PROC_FINISHED) {
                    // A child already ended: tell the new handler at once (lock held).
                    handler(kChildEnd);
                    break;
                }
        }
        table().handlers[sig] = handler;
        return previous;
    }
    if (table().hCntlPipe == nullptr) {
        char user[PROC_USER_MAX];
        DWORD size = sizeof user;
        if (!GetUserNameA(user, &size))
            return PROC_SIG_IGN;
        strcpy(table().procUser1, user);
        strcpy(table().procUser2, user);
        char name[CNTL_PIPE_NAME_MAX];
        if (cntlPipeName_(name, sizeof name, nullptr, CNTL_PIPE_PROCESS,
                          static_cast<int>(GetCurrentProcessId())) != 0)
            return PROC_SIG_IGN;
        HANDLE pipe = createCntlPipe_(name, table().procUser1, table().procUser2);
        if (pipe == nullptr)
            return PROC_SIG_IGN;
        table().hCntlPipe = pipe;
        if (procCntlPipeStart_() != 0) {
            table().hCntlPipe = nullptr;
            CloseHandle(pipe);
            return PROC_SIG_IGN;
        }
        table().waitTimeout = 1000;
        SetEvent(table().evChanged);
    }
    table().handlers[sig] = handler;
    return previous;
}

int procWaitChld_(int pid, int *status, qzmRusage *usage, int options)
{
    int unused = 0;
    if (status == nullptr)
        status = &unused;
    if (usage != nullptr)
        initQzmRusage_(usage);
    if (!tableReady()) {
        *status = PROC_WAIT_SYS_FAIL;
        return -1;
    }
    return pid == 0 ? waitAny(status, usage, options) : waitOne(pid, status, usage, options);
}

int procSendSignal_(int id, int sig, int argument, int options)
{
    return procSendSignalExt_(id, 0, sig, argument, options);
}

int procSendSignalExt_(int id, int spared, int sig, int argument, int options)
{
    if (sig >= PORT_NSIG)
        return QZE_BAD_ARGS;
    if (LogClassBits[0] & LC_SIGNAL)
        qz_logMsg(LOG_DEBUG, "procSendSignal_: Send %d to job %d", sig, id);
    return sigCntlRequest_(nullptr, id, spared, sig, nullptr, argument, options) == 0 ? 0 : -1;
}

int procGetRusage_(int jobId, jRusage *usage, int options)
{
    if ((options & PROC_OPT_JOB) == 0) {
        qz_logMsg(LOG_ERR, "%s: Invalid option. options - 0x%x", "procGetRusage_", options);
        return -1;
    }
    if (usage == nullptr)
        return -1;
    if (sigCntlRequest_(nullptr, jobId, 0, CNTL_USAGE, usage, 0, options) == 0)
        return 0;
    // The job's pipe did not answer: its job object still knows.
    return getJRusageForPid_(static_cast<unsigned>(jobId), usage) ? 0 : -1;
}

int killSimpleProcess_(int pid)
{
    HANDLE process = OpenProcess(PROCESS_TERMINATE, FALSE, static_cast<DWORD>(pid));
    if (process == nullptr) {
        qz_logMsg(LOG_ERR, "killSimpleProcess_: OpenProcess() fail!");
        return -1;
    }
    winport::HandleGuard guard(process);
    if (!TerminateProcess(process, 1)) {
        qz_logMsg(LOG_ERR, "killSimpleProcess_: TerminateProcess() fail!");
        return -1;
    }
    if (LogClassBits[0] & (LC_EXEC | LC_TRACE))
        qz_logMsg(LOG_DEBUG, "Process <%d> is killed!", pid);
    return 0;
}

int procIsAlive_(int pid)
{
    HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(pid));
    if (process == nullptr)
        return -1;
    winport::HandleGuard guard(process);
    return WaitForSingleObject(process, 0) == WAIT_TIMEOUT ? 0 : -1;
}

} // extern "C"
