// The client socket layer's POSIX pieces: nothing to start, the receive time-out as a timeval,
// waits through poll so that any descriptor number works.
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <sys/time.h>

#include "orch/net/clientchan_plat.h"

int chanPlatStartup_(void)
{
    return 0;
}

int chanPlatRecvTimeout_(QZ_SOCKET s, int ms)
{
    struct timeval tv;
    tv.tv_sec = ms / 1000;
    tv.tv_usec = (ms % 1000) * 1000;
    return setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) == 0 ? 0 : -1;
}

int chanPlatWait_(QZ_SOCKET s, int want, int timeoutMs, int *failed)
{
    struct pollfd p;
    p.fd = s;
    p.events = static_cast<short>(((want & 1) ? POLLIN : 0) | ((want & 2) ? POLLOUT : 0));
    p.revents = 0;
    *failed = 0;
    int rc = poll(&p, 1, timeoutMs);
    if (rc <= 0)
        return rc < 0 && errno != EINTR ? -1 : 0;
    // A hang-up with input pending still reads; an error alone does not.
    *failed = (p.revents & (POLLERR | POLLNVAL)) != 0 ? 1 : 0;
    return 1;
}

int chanPlatNoDelay_(QZ_SOCKET s)
{
    int on = 1;
    return setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on) == 0 ? 0 : -1;
}

static_assert(sizeof(sigset_t) <= sizeof(chanSigpipeState::saved), "signal mask does not fit");

void chanPlatSigpipeHold_(chanSigpipeState *st)
{
    sigset_t pipeOnly, pending, old;
    sigemptyset(&pipeOnly);
    sigaddset(&pipeOnly, SIGPIPE);
    sigemptyset(&pending);
    sigpending(&pending);
    st->wasPending = sigismember(&pending, SIGPIPE) == 1;
    st->active = pthread_sigmask(SIG_BLOCK, &pipeOnly, &old) == 0;
    memcpy(st->saved, &old, sizeof old);
}

void chanPlatSigpipeRelease_(chanSigpipeState *st)
{
    if (!st->active)
        return;
    sigset_t pipeOnly, pending, old;
    sigemptyset(&pipeOnly);
    sigaddset(&pipeOnly, SIGPIPE);
    sigemptyset(&pending);
    sigpending(&pending);
    // Take back only a signal that our own write raised.
    if (!st->wasPending && sigismember(&pending, SIGPIPE) == 1) {
        struct timespec zero = {0, 0};
        sigtimedwait(&pipeOnly, nullptr, &zero);
    }
    memcpy(&old, st->saved, sizeof old);
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
}
