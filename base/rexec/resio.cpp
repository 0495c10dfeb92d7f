// Bounded transfers on remote execution connections: one deadline per connect, read or write,
// so a server that falls silent, or trickles a byte at a time, ends the call in time.
#include "base/rexec/resio.h"

#include <cerrno>
#include <climits>
#include <cstdlib>

#include "base/env/confenv.h"
#include "base/net/chandeadline.h"

namespace
{

constexpr int kDefaultSeconds = 120;
// Milliseconds of the longest time-out still fit an int.
constexpr long kMaxSeconds = INT_MAX / 1000;

} // namespace

extern "C" {

int resTimeout_(void)
{
    const char *v = baseConfParams[QZM_RES_TIMEOUT].value;
    // The leading digits, as the setting was always read; past the range, the longest wait.
    const long seconds = v != nullptr ? strtol(v, nullptr, 10) : 0;
    return seconds > 0 ? static_cast<int>(seconds < kMaxSeconds ? seconds : kMaxSeconds)
                       : kDefaultSeconds;
}

int resTimeoutMs_(void)
{
    return resTimeout_() * 1000;
}

int resConnectTimed_(QZ_SOCKET s, const struct sockaddr *addr, int addrLen)
{
    return sockConnectBy_(s, addr, addrLen, resTimeoutMs_()) == 0 ? 0 : -1;
}

int resReadFix_(QZ_SOCKET s, char *buf, int n)
{
    if (n <= 0) {
        errno = n == 0 ? 0 : QZ_WSAEINVAL;
        return n == 0 ? 0 : -1;
    }
    const int ms = resTimeoutMs_();
    return sockReadBy_(s, buf, n, ms, chanNowMs_() + ms);
}

int resWriteFix_(QZ_SOCKET s, const char *buf, int n)
{
    if (n <= 0) {
        errno = n == 0 ? 0 : QZ_WSAEINVAL;
        return n == 0 ? 0 : -1;
    }
    const int ms = resTimeoutMs_();
    return sockWriteBy_(s, buf, n, ms, chanNowMs_() + ms);
}
}
