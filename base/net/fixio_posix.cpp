// Handle I/O and accept on Linux: descriptors stand for Windows pipe and file handles, and
// the Windows numbering of their failures is kept.
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

#include "base/net/fixio.h"

namespace
{

bool isPipe(int fd)
{
    struct stat st;
    return fstat(fd, &st) == 0 && S_ISFIFO(st.st_mode);
}

// Writing to a pipe whose reader has gone raises SIGPIPE; the library installs no handlers,
// so the signal is blocked for the write and a SIGPIPE it caused is taken back.
class SigpipeGuard
{
  public:
    SigpipeGuard()
    {
        sigemptyset(&pipeOnly_);
        sigaddset(&pipeOnly_, SIGPIPE);
        sigset_t pending;
        sigemptyset(&pending);
        sigpending(&pending);
        wasPending_ = sigismember(&pending, SIGPIPE) == 1;
        blocked_ = pthread_sigmask(SIG_BLOCK, &pipeOnly_, &old_) == 0;
    }
    ~SigpipeGuard()
    {
        if (!blocked_)
            return;
        // A reader that leaves during a blocked write raises SIGPIPE yet the write returns a
        // partial count: take back whatever this write raised, not only a failed one.
        sigset_t now;
        sigemptyset(&now);
        if (!wasPending_ && sigpending(&now) == 0 && sigismember(&now, SIGPIPE) == 1) {
            struct timespec none = {0, 0};
            int saved = errno;
            while (sigtimedwait(&pipeOnly_, nullptr, &none) < 0 && errno == EINTR) {
            }
            errno = saved;
        }
        pthread_sigmask(SIG_SETMASK, &old_, nullptr);
    }
    SigpipeGuard(const SigpipeGuard &) = delete;
    SigpipeGuard &operator=(const SigpipeGuard &) = delete;
  private:
    sigset_t pipeOnly_;
    sigset_t old_;
    bool wasPending_ = false;
    bool blocked_ = false;
};

unsigned systemError(int err)
{
    return err == EPIPE ? QZ_ERROR_BROKEN_PIPE : static_cast<unsigned>(err);
}

} // namespace

extern "C" {

int fixioHandleRead_(QZ_SOCKET h, char *buf, int n, unsigned *sysErr)
{
    ssize_t got = read(h, buf, static_cast<size_t>(n));
    if (got > 0)
        return static_cast<int>(got);
    if (got == 0) {
        // A pipe whose writer has gone reads as a broken pipe, as on Windows.
        if (n > 0 && isPipe(h)) {
            *sysErr = QZ_ERROR_BROKEN_PIPE;
            return -1;
        }
        return 0;
    }
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)
        return 0;
    *sysErr = systemError(errno);
    return -1;
}

int fixioHandleWrite_(QZ_SOCKET h, const char *data, int n, unsigned *sysErr)
{
    SigpipeGuard guard;
    ssize_t sent = write(h, data, static_cast<size_t>(n));
    if (sent >= 0)
        return static_cast<int>(sent);
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)
        return 0;
    *sysErr = systemError(errno);
    return -1;
}

QZ_SOCKET acceptSync_(QZ_SOCKET s, struct sockaddr *addr, int *addrLen)
{
    // Linux sockets are always synchronous.
    QZ_SOCKET fd = qzSockAccept_(s, addr, addrLen);
    if (fd == QZ_INVALID_SOCKET)
        errno = qzSockError_();
    return fd;
}

int blockSignal_(int sig)
{
    sigset_t set;
    sigemptyset(&set);
    if (sigaddset(&set, sig) != 0)
        return -1;
    int rc = pthread_sigmask(SIG_BLOCK, &set, nullptr);
    if (rc != 0) {
        errno = rc;
        return -1;
    }
    return 0;
}
}
