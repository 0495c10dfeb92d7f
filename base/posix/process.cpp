// Process start on Linux: posix_spawn with the redirections as file actions, a job as a
// process group of its own (the job id is its root's process id), the table of the children
// the library started, and signals to those children only. Nothing here reaps a child.
#include "base/posix/proctable.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "base/runtime/errors.h"
#include "base/runtime/log.h"

extern char **environ;

namespace
{

std::mutex tableMutex;
std::vector<procInfo> rows;

// The port layer's signal numbers as this system's.
const int localSignals[] = {0,       SIGABRT, SIGALRM, SIGFPE,  SIGHUP,  SIGILL,  SIGINT,
                            SIGKILL, SIGPIPE, SIGQUIT, SIGSEGV, SIGTERM, SIGUSR1, SIGUSR2,
                            SIGCHLD, SIGCONT, SIGSTOP, SIGTSTP, SIGTTIN, SIGTTOU};
constexpr int kLastSig = 19;

struct SpawnSetup {
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
    SpawnSetup()
    {
        posix_spawn_file_actions_init(&actions);
        posix_spawnattr_init(&attr);
    }
    ~SpawnSetup()
    {
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attr);
    }
    SpawnSetup(const SpawnSetup &) = delete;
    SpawnSetup &operator=(const SpawnSetup &) = delete;
};

// The child's standard streams: per stream the first redirection that serves it.
int addRedirections(SpawnSetup &s, const procStartInfo *si)
{
    if (si->fds == nullptr || si->handles == nullptr)
        return QZE_INTERNAL;
    bool taken[3] = {false, false, false};
    for (int i = 0; i < si->count; ++i)
        for (int fd = 0; fd < 3; ++fd)
            if ((si->fds[i] & (1 << fd)) && !taken[fd]) {
                taken[fd] = true;
                if (posix_spawn_file_actions_adddup2(&s.actions, static_cast<int>(si->handles[i]),
                                                     fd) != 0)
                    return QZE_MISC_SYS;
            }
    return 0;
}

// The child starts with default signal actions and nothing blocked, whatever its parent (a
// virtual machine, say) set for itself.
int cleanSignals(SpawnSetup &s, short *attrFlags)
{
    sigset_t none;
    sigset_t all;
    sigemptyset(&none);
    sigfillset(&all);
    if (posix_spawnattr_setsigmask(&s.attr, &none) != 0 ||
        posix_spawnattr_setsigdefault(&s.attr, &all) != 0)
        return QZE_MISC_SYS;
    *attrFlags |= POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
    return 0;
}

// A file the system hands to an interpreter named on its first line.
bool isScript(int fd)
{
    char head[2];
    return pread(fd, head, sizeof head, 0) == 2 && head[0] == '#' && head[1] == '!';
}

// The program file of a start given as its descriptor: the system resolves this name to the
// very file held open, as fexecve does; posix_spawn keeps the start as light as a vfork.
std::string imagePath(const procStartInfo *si)
{
    return "/proc/self/fd/" + std::to_string(static_cast<int>(si->image));
}

int prepare(SpawnSetup &s, int flags, const procStartInfo *si)
{
    short attrFlags = 0;
    int rc = cleanSignals(s, &attrFlags);
    if (rc != 0)
        return rc;
    if (flags & (PROC_NEW_PGROUP | PROC_JOB)) {
        if (posix_spawnattr_setpgroup(&s.attr, 0) != 0)
            return QZE_MISC_SYS;
        attrFlags |= POSIX_SPAWN_SETPGROUP;
    }
    if (posix_spawnattr_setflags(&s.attr, attrFlags) != 0)
        return QZE_MISC_SYS;
    if (!(flags & PROC_NO_INHERIT) && si != nullptr && si->count > 0) {
        rc = addRedirections(s, si);
        if (rc != 0)
            return rc;
    }
    // The child keeps its standard streams and nothing else of ours (sockets, files, pipes),
    // except a handle passed on by value and the program file it is started from, which stays
    // open until the start (close-on-exec) or, for a script, for its interpreter to read.
    int keep[2] = {-1, -1};
    bool inherit[2] = {true, false};
    if (si != nullptr && si->passOnSet && si->passOn > STDERR_FILENO)
        keep[0] = static_cast<int>(si->passOn);
    if (si != nullptr && si->imageSet && si->image > STDERR_FILENO) {
        keep[1] = static_cast<int>(si->image);
        inherit[1] = isScript(keep[1]);
    }
    if (keep[0] > keep[1]) {
        std::swap(keep[0], keep[1]);
        std::swap(inherit[0], inherit[1]);
    }
    int from = STDERR_FILENO + 1;
    for (int k = 0; k < 2; ++k) {
        if (keep[k] < from)
            continue;
        for (int fd = from; fd < keep[k]; ++fd)
            if (fcntl(fd, F_GETFD) != -1 && posix_spawn_file_actions_addclose(&s.actions, fd) != 0)
                return QZE_MISC_SYS;
        // A dup2 onto itself clears close-on-exec in the child only.
        if (inherit[k] && posix_spawn_file_actions_adddup2(&s.actions, keep[k], keep[k]) != 0)
            return QZE_MISC_SYS;
        from = keep[k] + 1;
    }
    if (posix_spawn_file_actions_addclosefrom_np(&s.actions, from) != 0)
        return QZE_MISC_SYS;
    if (si != nullptr && si->cwd != nullptr &&
        posix_spawn_file_actions_addchdir_np(&s.actions, si->cwd) != 0)
        return QZE_MISC_SYS;
    return 0;
}

// The live row of a job (by its id) or a process; NULL when the library has none.
procInfo *findRow(int id, bool job)
{
    for (procInfo &r : rows)
        if ((r.flags & PROC_STATE_MASK) == PROC_RUNNING && ((r.flags & PROC_IS_JOB) != 0) == job &&
            (job ? r.idUpg : r.pid) == id)
            return &r;
    return nullptr;
}

} // namespace

extern "C" {

int procStart_(char **argv, char **envp, int flags, procStartInfo *startInfo, procInfo *info)
{
    if (argv == nullptr || info == nullptr || argv[0] == nullptr)
        return QZE_INTERNAL;
    memset(info, 0, sizeof *info);
    SpawnSetup s;
    const int rc = prepare(s, flags, startInfo);
    if (rc != 0)
        return rc;
    char **env = envp != nullptr && envp[0] != nullptr ? envp : environ;
    pid_t pid = 0;
    const bool held = startInfo != nullptr && startInfo->imageSet;
    const int err =
        held ? posix_spawn(&pid, imagePath(startInfo).c_str(), &s.actions, &s.attr, argv, env)
             : posix_spawnp(&pid, argv[0], &s.actions, &s.attr, argv, env);
    if (err != 0) {
        errno = err;
        return QZE_FORK;
    }
    info->pid = pid;
    info->flags = PROC_RUNNING;
    if (flags & PROC_JOB) {
        info->idUpg = pid; // the job is the process group its root leads
        info->flags |= PROC_IS_JOB;
    }
    if (flags & PROC_UNMANAGED) {
        if (LogClassBits[0] & LC_TRACE)
            qz_logMsg(LOG_DEBUG, "procStart_: started unmanaged process %d..", info->pid);
        return 0;
    }
    procTableAdd_(info, flags);
    return 0;
}

void procTableAdd_(const procInfo *info, int flags)
{
    std::lock_guard<std::mutex> lock(tableMutex);
    procInfo row = *info;
    row.flags = (row.flags & ~PROC_STATE_MASK) | PROC_RUNNING;
    if (flags & PROC_JOB)
        row.flags |= PROC_IS_JOB;
    for (procInfo &r : rows)
        if ((r.flags & PROC_STATE_MASK) == PROC_FREE) {
            r = row;
            return;
        }
    try {
        rows.push_back(row);
    } catch (...) {
        // runs unregistered
    }
}

procInfo *procTableLock_(int *count)
{
    tableMutex.lock();
    *count = static_cast<int>(rows.size());
    return rows.data();
}

void procTableUnlock_(void)
{
    tableMutex.unlock();
}

void procRowRelease_(procInfo *row)
{
    memset(row, 0, sizeof *row);
}

int sigCntlRequest_(const char *host, int id, int exception, int signal, jRusage *usage,
                    int argument, int options)
{
    (void)argument;
    if (signal == CNTL_USAGE && usage == nullptr)
        return CNTL_BAD_REQUEST;
    const bool job = (options & PROC_OPT_JOB) != 0;
    {
        std::lock_guard<std::mutex> lock(tableMutex);
        // Only children the library started and has not collected: an id that was reaped may
        // already name another process.
        if (host != nullptr || findRow(id, job) == nullptr)
            return -1;
    }
    if (signal == 0)
        return 0;
    if (signal == CNTL_USAGE || exception != 0 || signal < 1 || signal > kLastSig)
        return CNTL_FAILED;
    const int sig = localSignals[signal];
    const int rc = job ? killpg(id, sig) : kill(id, sig);
    if (rc == 0)
        return 0;
    return errno == ESRCH ? -1 : CNTL_FAILED;
}

int initWinLib(void)
{
    return 0;
}

} // extern "C"
