// The external programs' platform half on Linux: close-on-exec pipes (a child gets an end only
// as a redirection), reads, the kill of a child and the path tests, which judge every link on
// the way as the file opens do and hold the folder judged for the program's open.
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/ext/extprog.h"
#include "base/ext/extprog_seam.h"
#include "base/port/port.h"
#include "base/port/port_wait.h"
#include "base/posix/pathwalk.h"
#include "base/runtime/refusal.h"

namespace
{

// What a folder's name names.
enum Named { kNothing = 0, kFolder = 1, kNoFolder = 2 };

// The folder path names, walked as a folder with every link on the way judged: kFolder with its
// device and inode and, where held is given, the walk's descriptor of it; kNothing where nothing
// has the name, kNoFolder where it, or a name on its way, is no folder; -1 where the walk failed
// for a cause of its own (a link refused, a folder closed to the caller, descriptors used up),
// the refusal noted.
int folderId(const char *path, struct stat *st, int *held = nullptr)
{
    pathwalk::End end;
    if (path == nullptr || *path == '\0')
        return kNothing;
    // Walked with a '/' at its end: it ends at the folder itself, held.
    if (!pathwalk::walk((std::string(path) + "/").c_str(), true, &end)) {
        const int err = errno;
        if (err == ENOENT)
            return kNothing;
        if (err == ENOTDIR)
            return kNoFolder;
        if (*qzLastRefusal_() == '\0') // the walk's own line says why a link is refused
            qzNoteRefusal_("the folder <%s> cannot be opened (%s)", path, strerror(err));
        errno = err;
        return -1;
    }
    if (!end.exists || !S_ISDIR(end.st.st_mode))
        return kNoFolder;
    *st = end.st;
    if (held != nullptr) {
        *held = end.folder;
        end.folder = -1; // the caller's now
    }
    return kFolder;
}

bool pipeSignalPending()
{
    sigset_t pending;
    sigemptyset(&pending);
    return sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE) == 1;
}

} // namespace

extern "C" {

int extprogPipe_(procHandle_t *readEnd, procHandle_t *writeEnd, unsigned)
{
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
        portSetLastError_(static_cast<unsigned>(errno)); // what the caller's message shows
        return -1;
    }
    *readEnd = fds[0];
    *writeEnd = fds[1];
    return 0;
}

void extprogClose_(procHandle_t h)
{
    close(static_cast<int>(h));
}

int extprogRead_(procHandle_t h, char *buf, int n)
{
    for (;;) {
        const ssize_t got = read(static_cast<int>(h), buf, static_cast<size_t>(n));
        if (got >= 0)
            return static_cast<int>(got);
        if (errno != EINTR)
            return -1;
    }
}

int extprogWrite_(procHandle_t h, const char *data, int n)
{
    // The library installs no handlers: SIGPIPE is blocked for the writes, and one that a
    // write raised is taken back. The system raises it also when a reader leaves in the middle
    // of a write that then reports only the bytes it moved.
    sigset_t pipeOnly;
    sigset_t old;
    sigemptyset(&pipeOnly);
    sigaddset(&pipeOnly, SIGPIPE);
    const bool wasPending = pipeSignalPending();
    const bool blocked = pthread_sigmask(SIG_BLOCK, &pipeOnly, &old) == 0;
    int sent = 0;
    int err = 0;
    while (sent < n) {
        const ssize_t step = write(static_cast<int>(h), data + sent, static_cast<size_t>(n - sent));
        if (step < 0 && errno == EINTR)
            continue;
        if (step <= 0) {
            err = step < 0 ? errno : EPIPE;
            break;
        }
        sent += static_cast<int>(step);
    }
    if (blocked) {
        if (!wasPending && pipeSignalPending()) {
            struct timespec none = {0, 0};
            while (sigtimedwait(&pipeOnly, nullptr, &none) < 0 && errno == EINTR) {
            }
        }
        pthread_sigmask(SIG_SETMASK, &old, nullptr);
    }
    errno = err;
    return sent;
}

int extprogTerminate_(const procInfo *info)
{
    // Only a child of ours that has not been collected: its id is still its own.
    if (info == nullptr || info->pid <= 0 || procIsAlive_(info->pid) != 0)
        return -1;
    return kill(info->pid, SIGKILL);
}

int extprogIsAbsolute_(const char *path)
{
    return path != nullptr && path[0] == '/';
}

int extprogJudgeDir_(const char *a, const char *b, procHandle_t *folder)
{
    struct stat sa;
    struct stat sb;
    const int known = folderId(b, &sb);
    if (known == kNothing || known == kNoFolder) {
        const int err = known == kNothing ? ENOENT : ENOTDIR;
        qzNoteRefusal_("<%s> %s (%s)", b != nullptr ? b : "",
                       known == kNothing ? "is not there" : "is not a folder", strerror(err));
        errno = err;
        return -2;
    }
    if (known < 0)
        return -1;
    int held = -1;
    const int found = folderId(a, &sa, &held);
    if (found != kFolder)
        return found < 0 ? -1 : 0;
    if (sa.st_dev != sb.st_dev || sa.st_ino != sb.st_ino) {
        close(held);
        return 0;
    }
    *folder = held;
    return 1;
}

void extprogSetStartStep_(extprogStepFn)
{
    // The held descriptor is started at once: nothing lies between its start and a check.
}
}
