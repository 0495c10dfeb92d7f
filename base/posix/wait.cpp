// Process wait, signals and usage on Linux: waits and reaps only the children the library
// started (never waitpid(-1)), takes their usage from wait4, and installs no signal handler:
// the child-end handler is the library's own record, consulted by these calls.
#include <poll.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <mutex>
#include <vector>

#include "base/rexec/rusage.h"
#include "base/net/selectsig.h"
#include "base/net/chanplat.h"
#include "base/posix/proctable.h"
#include "base/runtime/errors.h"
#include "base/runtime/log.h"
#include "base/runtime/units.h"
#include "base/port/port.h"
#include "base/port/port_wait.h"

namespace
{

constexpr int kChildEnd = PORT_SIGCHLD;
// How often a blocking wait for any child looks for children started meanwhile.
constexpr int kRescanMs = 100;

std::mutex handlerMutex;
procSigHandler_t handlers[PORT_NSIG];

// This system's signals in the port layer's numbering; a signal the port has no number for
// reads as termination, as such signals are delivered on Windows.
int portSignal(int sig)
{
    static const struct {
        int local;
        int port;
    } table[] = {
        {SIGABRT, PORT_SIGABRT}, {SIGALRM, PORT_SIGALRM}, {SIGFPE, PORT_SIGFPE},
        {SIGHUP, PORT_SIGHUP},   {SIGILL, PORT_SIGILL},   {SIGINT, PORT_SIGINT},
        {SIGKILL, PORT_SIGKILL}, {SIGPIPE, PORT_SIGPIPE}, {SIGQUIT, PORT_SIGQUIT},
        {SIGSEGV, PORT_SIGSEGV}, {SIGTERM, PORT_SIGTERM}, {SIGUSR1, PORT_SIGUSR1},
        {SIGUSR2, PORT_SIGUSR2}, {SIGCHLD, PORT_SIGCHLD}, {SIGCONT, PORT_SIGCONT},
        {SIGSTOP, PORT_SIGSTOP}, {SIGTSTP, PORT_SIGTSTP}, {SIGTTIN, PORT_SIGTTIN},
        {SIGTTOU, PORT_SIGTTOU},
    };
    for (const auto &row : table)
        if (row.local == sig)
            return row.port;
    return PORT_SIGTERM;
}

// The port layer's status word: exit code shifted left 8; a kill gives the kill code, another
// signal the port's number for it (the core-dump mark is not part of it).
int statusWord(int st)
{
    if (WIFEXITED(st))
        return WEXITSTATUS(st) << 8;
    if (WIFSIGNALED(st))
        return WTERMSIG(st) == SIGKILL ? PORT_KILL_CODE : portSignal(WTERMSIG(st));
    return st;
}

double memoryUnits(long kilobytes)
{
    if (unitForLimits_ >= UNIT_KB && unitForLimits_ <= UNIT_ZB)
        return static_cast<double>(
            scaleUnits64_(static_cast<uint64_t>(kilobytes) << 10, UNIT_NONE, unitForLimits_));
    return static_cast<double>(kilobytes);
}

void fillUsage(const struct rusage &ru, qzmRusage *usage)
{
    if (usage == nullptr)
        return;
    usage->utime = static_cast<double>(ru.ru_utime.tv_sec) + ru.ru_utime.tv_usec / 1e6;
    usage->stime = static_cast<double>(ru.ru_stime.tv_sec) + ru.ru_stime.tv_usec / 1e6;
    usage->maxrss = memoryUnits(ru.ru_maxrss);
}

// The rows of the library's children, under the table lock while it lives.
class Rows
{
  public:
    Rows() : rows(procTableLock_(&n)) {}
    ~Rows() { procTableUnlock_(); }
    Rows(const Rows &) = delete;
    Rows &operator=(const Rows &) = delete;
    int size() const { return n; }
    procInfo &operator[](int i) { return rows[i]; }

  private:
    int n = 0;
    procInfo *rows;
};

bool inUse(const procInfo &r)
{
    return (r.flags & PROC_STATE_MASK) != PROC_FREE;
}

bool isJob(const procInfo &r)
{
    return (r.flags & PROC_IS_JOB) != 0;
}

// Reaps the row's process when it ended: 1 with status and usage (the row released), 0 while
// it runs, -1 when the wait failed. Under the table lock.
int reap(procInfo &row, int *status, qzmRusage *usage, int *pid)
{
    int st = 0;
    struct rusage ru {
    };
    pid_t got = wait4(row.pid, &st, WNOHANG, &ru);
    if (got == 0)
        return 0;
    if (got < 0)
        return -1;
    *status = statusWord(st);
    fillUsage(ru, usage);
    *pid = isJob(row) ? 0 : row.pid;
    procRowRelease_(&row);
    return 1;
}

// Blocks until one of the pids may have ended, or the rescan time passed.
void sleepOnChildren(const std::vector<pid_t> &pids)
{
    std::vector<struct pollfd> fds;
    for (pid_t p : pids) {
        int fd = static_cast<int>(syscall(SYS_pidfd_open, p, 0));
        if (fd >= 0)
            fds.push_back({fd, POLLIN, 0});
    }
    if (fds.empty() && !pids.empty())
        usleep(kRescanMs * 1000); // no process descriptors: look again shortly
    else
        poll(fds.data(), fds.size(), kRescanMs);
    for (const struct pollfd &f : fds)
        close(f.fd);
}

bool ignoringChildEnds()
{
    std::lock_guard<std::mutex> lock(handlerMutex);
    return handlers[kChildEnd] == PROC_SIG_IGN;
}

int waitAny(int *status, qzmRusage *usage, int options)
{
    for (;;) {
        std::vector<pid_t> pids;
        {
            Rows rows;
            bool any = false;
            for (int i = 0; i < rows.size(); i++) {
                if (!inUse(rows[i]))
                    continue;
                any = true;
                int pid = 0;
                int rc = reap(rows[i], status, usage, &pid);
                if (rc < 0) {
                    *status = PROC_WAIT_SYS_FAIL;
                    return -1;
                }
                if (rc > 0)
                    return pid;
                pids.push_back(rows[i].pid);
            }
            if (!any) {
                *status = PROC_WAIT_NO_CHILD;
                return -1;
            }
        }
        if (options & PROC_OPT_NOWAIT) {
            *status = PROC_WAIT_NOT_YET;
            return -1;
        }
        sleepOnChildren(pids);
    }
}

int waitOne(int id, int *status, qzmRusage *usage, int options)
{
    const bool job = (options & PROC_OPT_JOB) != 0;
    for (;;) {
        pid_t pid = 0;
        {
            Rows rows;
            procInfo *row = nullptr;
            for (int i = 0; i < rows.size() && row == nullptr; i++)
                if (inUse(rows[i]) &&
                    (job ? isJob(rows[i]) && rows[i].idUpg == id : rows[i].pid == id))
                    row = &rows[i];
            if (row == nullptr) {
                *status = PROC_WAIT_NO_CHILD;
                return -1;
            }
            int got = 0;
            int rc = reap(*row, status, usage, &got);
            if (rc < 0) {
                *status = PROC_WAIT_SYS_FAIL;
                return -1;
            }
            if (rc > 0)
                return got;
            pid = row->pid;
        }
        if (options & PROC_OPT_NOWAIT) {
            *status = PROC_WAIT_NOT_YET;
            return -1;
        }
        sleepOnChildren({pid});
    }
}

// Under the ignore value ended children are not kept: reaped as soon as a call looks.
void releaseEnded()
{
    Rows rows;
    for (int i = 0; i < rows.size(); i++) {
        int status, pid;
        if (inUse(rows[i]))
            reap(rows[i], &status, nullptr, &pid);
    }
}

bool anyEnded()
{
    Rows rows;
    for (int i = 0; i < rows.size(); i++) {
        siginfo_t info{};
        if (inUse(rows[i]) &&
            waitid(P_PID, static_cast<id_t>(rows[i].pid), &info, WEXITED | WNOHANG | WNOWAIT) ==
                0 &&
            info.si_pid != 0)
            return true;
    }
    return false;
}

} // namespace

extern "C" {

procSigHandler_t signal_(int sig, procSigHandler_t handler)
{
    if (sig < 0 || sig >= PORT_NSIG)
        return PROC_SIG_DFL;
    procSigHandler_t previous;
    {
        std::lock_guard<std::mutex> lock(handlerMutex);
        previous = handlers[sig];
        handlers[sig] = handler;
    }
    if (sig == kChildEnd) {
        if (handler == PROC_SIG_IGN)
            releaseEnded();
        else if (handler != PROC_SIG_DFL && anyEnded())
            handler(kChildEnd);
    }
    return previous;
}

int procWaitChld_(int pid, int *status, qzmRusage *usage, int options)
{
    int unused = 0;
    if (status == nullptr)
        status = &unused;
    if (usage != nullptr)
        initQzmRusage_(usage);
    if (ignoringChildEnds())
        releaseEnded();
    return pid == 0 ? waitAny(status, usage, options) : waitOne(pid, status, usage, options);
}

int procSendSignal_(int id, int sig, int argument, int options)
{
    return procSendSignalExt_(id, 0, sig, argument, options);
}

int procSendSignalExt_(int id, int spared, int sig, int argument, int options)
{
    if (sig >= PORT_NSIG)
        return 3;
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
    return sigCntlRequest_(nullptr, jobId, 0, CNTL_USAGE, usage, 0, options) == 0 ? 0 : -1;
}

int procIsAlive_(int pid)
{
    // Only the library's own children are asked: another pid may be anyone's.
    Rows rows;
    for (int i = 0; i < rows.size(); i++) {
        siginfo_t info{};
        if (inUse(rows[i]) && rows[i].pid == pid)
            return waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
                           info.si_pid == 0
                       ? 0
                       : -1;
    }
    return -1;
}

int selectWithSignals(int, qzSockSet *readSet, qzSockSet *writeSet, qzSockSet *exceptSet,
                      struct timeval *timeout)
{
    // No signal reaches the library here: the wait of the channel layer with error recording.
    sockSetRec sets;
    sets.rset.count = sets.wset.count = sets.eset.count = 0;
    auto in = [](qzSockSet &to, const qzSockSet *from) {
        if (from != nullptr) {
            to.count = from->count < CHAN_SETSIZE ? from->count : CHAN_SETSIZE;
            memcpy(to.members, from->members, to.count * sizeof to.members[0]);
        }
    };
    in(sets.rset, readSet);
    in(sets.wset, writeSet);
    in(sets.eset, exceptSet);
    int n = chanWaitSockets_(&sets, timeout);
    if (n < 0) {
        errno = static_cast<int>(portGetLastError_());
        qzerrno = SELECT_FAILED;
        return -1;
    }
    auto out = [](qzSockSet *to, const qzSockSet &from) {
        if (to != nullptr) {
            to->count = from.count;
            memcpy(to->members, from.members, from.count * sizeof from.members[0]);
        }
    };
    out(readSet, sets.rset);
    out(writeSet, sets.wset);
    out(exceptSet, sets.eset);
    return n;
}

} // extern "C"
