// Socket addresses of either family: lengths, ports, kinds, comparisons, numeric text, the
// resolver with a numeric port, and the probes that decide whether IPv4 and IPv6 are usable.
#include "base/net/sockaddr.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "base/env/confenv.h"
#include "base/env/confsvc.h"
#include "base/net/addrpref.h"
#include "base/runtime/avuswitch.h"
#include "base/port/sockcompat.h"
#include "base/net/sockplat.h"
#include "base/port/port.h"

namespace
{

// Process-wide, unlocked: callers serialise.
int ipv4Probe = -1; // undecided, 0 or 1
// Setting IPv6 off and on again does not clear this answer; ipv6Usable_ tests the switch before it
// looks here.
int ipv6Probe = -1;

// The first 12 bytes of ::ffff:a.b.c.d. isMapped and in6IsGlobal_ compare with them and
// sockaddr_map6 writes them, so all three agree on what a mapped address is.
const unsigned char mappedPrefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};

// The null and family check that must come before isMapped and addrBytes, which read the address
// unchecked.
bool knownFamily(const struct sockaddr *addr)
{
    return addr != nullptr && (addr->sa_family == AF_INET || addr->sa_family == AF_INET6);
}

const unsigned char *in6Bytes(const struct sockaddr *addr)
{
    return reinterpret_cast<const struct sockaddr_in6 *>(addr)->sin6_addr.s6_addr;
}

bool isMapped(const struct sockaddr *addr)
{
    return addr->sa_family == AF_INET6 && memcmp(in6Bytes(addr), mappedPrefix, 12) == 0;
}

// The address part: its bytes and their count.
const unsigned char *addrBytes(const struct sockaddr *addr, size_t *len)
{
    // Whatever is not AF_INET is read as IPv6, so callers settle the family with knownFamily
    // first.
    if (addr->sa_family == AF_INET) {
        *len = 4;
        return reinterpret_cast<const unsigned char *>(
            &reinterpret_cast<const struct sockaddr_in *>(addr)->sin_addr);
    }
    *len = 16;
    return in6Bytes(addr);
}

} // namespace

extern "C" {

// The result is -1 for null or another family, so check it before turning it into an unsigned
// size.
int sockaddr_len(const struct sockaddr *addr)
{
    if (addr == nullptr)
        return -1;
    if (addr->sa_family == AF_INET)
        return static_cast<int>(sizeof(struct sockaddr_in));
    if (addr->sa_family == AF_INET6)
        return static_cast<int>(sizeof(struct sockaddr_in6));
    return -1;
}

// The failure value 0xffff is also what port 65535 looks like in either byte order; a caller that
// must tell them apart checks the family first.
unsigned short sockaddr_getPort(const struct sockaddr *addr)
{
    if (addr == nullptr)
        return 0xffff;
    if (addr->sa_family == AF_INET)
        return reinterpret_cast<const struct sockaddr_in *>(addr)->sin_port;
    if (addr->sa_family == AF_INET6)
        return reinterpret_cast<const struct sockaddr_in6 *>(addr)->sin6_port;
    return 0xffff;
}

// The port is stored as given, so callers apply htons first. Values are cut to 16 bits, and null,
// a negative port or another family gives -1 with nothing written.
int sockaddr_setPort(struct sockaddr *addr, int port)
{
    if (addr == nullptr || port < 0)
        return -1;
    if (addr->sa_family == AF_INET)
        reinterpret_cast<struct sockaddr_in *>(addr)->sin_port = static_cast<unsigned short>(port);
    else if (addr->sa_family == AF_INET6)
        reinterpret_cast<struct sockaddr_in6 *>(addr)->sin6_port =
            static_cast<unsigned short>(port);
    else
        return -1;
    return 0;
}

int sockaddr_isKind(const struct sockaddr *addr, int kind)
{
    if (!knownFamily(addr))
        return 0;
    if (addr->sa_family == AF_INET) {
        uint32_t a = ntohl(reinterpret_cast<const struct sockaddr_in *>(addr)->sin_addr.s_addr);
        if (kind == SOCKADDR_LOOPBACK)
            return a == INADDR_LOOPBACK ? 1 : 0;
        if (kind == SOCKADDR_ANY)
            return a == INADDR_ANY ? 1 : 0;
        return 0;
    }
    const unsigned char *b = in6Bytes(addr);
    static const unsigned char zero[16] = {};
    static const unsigned char mappedLoop[16] = {0, 0, 0,    0,    0,   0, 0, 0,
                                                 0, 0, 0xff, 0xff, 127, 0, 0, 1};
    if (kind == SOCKADDR_LOOPBACK)
        return in6IsLoopback_(b) || memcmp(b, mappedLoop, 16) == 0 ? 1 : 0;
    if (kind == SOCKADDR_ANY)
        return memcmp(b, zero, 16) == 0 ? 1 : 0;
    return 0;
}

// Rewrites the address part and leaves family and port alone. The family must be set beforehand,
// since it decides how many bytes are written.
int sockaddr_setKind(struct sockaddr *addr, int kind)
{
    if (!knownFamily(addr) || (kind != SOCKADDR_LOOPBACK && kind != SOCKADDR_ANY))
        return -1;
    if (addr->sa_family == AF_INET) {
        reinterpret_cast<struct sockaddr_in *>(addr)->sin_addr.s_addr =
            htonl(kind == SOCKADDR_LOOPBACK ? INADDR_LOOPBACK : INADDR_ANY);
        return 0;
    }
    unsigned char *b = reinterpret_cast<struct sockaddr_in6 *>(addr)->sin6_addr.s6_addr;
    // Sixteen zero bytes already are the any-address ::, and setting the last one to 1 makes it
    // ::1, so the clearing has to come first.
    memset(b, 0, 16);
    if (kind == SOCKADDR_LOOPBACK)
        b[15] = 1;
    return 0;
}

int sockaddr_cmpAddr(const struct sockaddr *a, const struct sockaddr *b)
{
    if (!knownFamily(a) || !knownFamily(b) || a->sa_family != b->sa_family)
        return -1;
    size_t len = 0;
    const unsigned char *pa = addrBytes(a, &len);
    const unsigned char *pb = addrBytes(b, &len);
    return memcmp(pa, pb, len) == 0 ? 0 : 1;
}

int sockaddr_cmpPort(const struct sockaddr *a, const struct sockaddr *b)
{
    if (!knownFamily(a) || !knownFamily(b) || a->sa_family != b->sa_family)
        return -1;
    // Both ports are in network order, so they compare without conversion.
    return sockaddr_getPort(a) == sockaddr_getPort(b) ? 0 : 1;
}

// Treats a mapped IPv6 address and an IPv4 address as comparable by unmapping the one side that is
// IPv6.
int sockaddr_cmpAddrMapped(const struct sockaddr *a, const struct sockaddr *b)
{
    if (!knownFamily(a) || !knownFamily(b))
        return -1;
    // The unmapped form lives in static storage: compare before the next call.
    if (isMapped(a) && b->sa_family == AF_INET)
        return sockaddr_cmpAddr(sockaddr_unmap4(a), b);
    if (a->sa_family == AF_INET && isMapped(b))
        return sockaddr_cmpAddr(a, sockaddr_unmap4(b));
    // Pairs of one family end here, two mapped addresses included, as their 16 bytes compare
    // directly. An IPv4 address against an unmapped IPv6 one gives -1.
    return sockaddr_cmpAddr(a, b);
}

// Takes the last four bytes whatever the first twelve hold, so a caller that wants mapped
// addresses only tests for them first, as sockaddr_cmpAddrMapped does.
struct sockaddr *sockaddr_unmap4(const struct sockaddr *addr)
{
    static struct sockaddr_in v4;
    if (addr == nullptr || addr->sa_family != AF_INET6)
        return nullptr;
    const auto *v6 = reinterpret_cast<const struct sockaddr_in6 *>(addr);
    memset(&v4, 0, sizeof v4);
    v4.sin_family = AF_INET;
    v4.sin_port = v6->sin6_port;
    memcpy(&v4.sin_addr, v6->sin6_addr.s6_addr + 12, 4);
    return reinterpret_cast<struct sockaddr *>(&v4);
}

struct sockaddr *sockaddr_map6(const struct sockaddr *addr)
{
    static struct sockaddr_in6 v6;
    if (addr == nullptr || addr->sa_family != AF_INET)
        return nullptr;
    const auto *v4 = reinterpret_cast<const struct sockaddr_in *>(addr);
    memset(&v6, 0, sizeof v6);
    v6.sin6_family = AF_INET6;
    v6.sin6_port = v4->sin_port;
    memcpy(v6.sin6_addr.s6_addr, mappedPrefix, 12);
    memcpy(v6.sin6_addr.s6_addr + 12, &v4->sin_addr, 4);
    return reinterpret_cast<struct sockaddr *>(&v6);
}

char *sockaddr_ntop(const struct sockaddr *addr, char *buf, int size, int withPort)
{
    if (buf == nullptr || size <= 0 || !knownFamily(addr))
        return nullptr;
    if (addrToText_(addr->sa_family, addr, buf, size) == nullptr)
        return nullptr;
    // Port 0 means no port is set, so no suffix is written for it even when withPort is on.
    unsigned short port = ntohs(sockaddr_getPort(addr));
    if (withPort && port != 0) {
        char suffix[8];
        snprintf(suffix, sizeof suffix, ":%u", static_cast<unsigned>(port));
        size_t used = strlen(buf);
        // The suffix goes on only whole.
        if (used + strlen(suffix) < static_cast<size_t>(size))
            memcpy(buf + used, suffix, strlen(suffix) + 1);
    }
    return buf;
}

int sockaddr_pton(struct sockaddr *addr, const char *text)
{
    if (addr == nullptr || text == nullptr)
        return -1;
    // Parsing goes into a work area, so addr keeps its old content when the text is not an
    // address.
    qzSockAddr work;
    memset(&work, 0, sizeof work);
    auto *w = reinterpret_cast<struct sockaddr *>(&work);
    // IPv4 is tried first, and IPv6 text is refused while the switch is off.
    if (textToAddr_(AF_INET, text, w) != 1 && (!isIPv6Enabled_() || textToAddr_(AF_INET6, text, w) != 1))
        return -1;
    // Numeric text names an address, not a port.
    sockaddr_setPort(w, 0);
    // Copies the length of the family found, so addr needs room for a sockaddr_in6 whenever IPv6
    // text may come in.
    memcpy(addr, w, static_cast<size_t>(sockaddr_len(w)));
    return 0;
}

int sockaddr_isIPv4Text(const char *text)
{
    struct in_addr a;
    return text != nullptr && inet_pton(AF_INET, text, &a) == 1 ? 1 : 0;
}

int sockaddr_isIPv6Text(const char *text)
{
    struct in6_addr a;
    return text != nullptr && inet_pton(AF_INET6, text, &a) == 1 ? 1 : 0;
}

// With IPv6 switched off, the family asked for is replaced by AF_INET, so callers may get IPv4
// nodes after asking for AF_INET6.
int getaddrinfoPort_(const char *host, int port, int flags, int family, int sockType,
                     struct addrinfo **result)
{
    struct addrinfo hints;
    memset(&hints, 0, sizeof hints);
    hints.ai_flags = flags;
    hints.ai_family = isIPv6Enabled_() ? family : AF_INET;
    hints.ai_socktype = sockType;
    char service[16];
    if (port >= 0)
        snprintf(service, sizeof service, "%d", port);
    // Cleared first so that the caller sees a null list, not an old pointer, when the resolver
    // fails.
    if (result != nullptr)
        *result = nullptr;
    return getaddrinfo(host, port >= 0 ? service : nullptr, &hints, result);
}

int in6IsLoopback_(const unsigned char *addr)
{
    static const unsigned char loop[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    return addr != nullptr && memcmp(addr, loop, 16) == 0 ? 1 : 0;
}

int in6IsV4Compat_(const unsigned char *addr)
{
    static const unsigned char zero[12] = {};
    if (addr == nullptr || memcmp(addr, zero, 12) != 0)
        return 0;
    // ::0.0.0.0 is the any-address and ::0.0.0.1 the loopback, not IPv4 addresses.
    bool lowZero = addr[12] == 0 && addr[13] == 0 && addr[14] == 0;
    return lowZero && (addr[15] == 0 || addr[15] == 1) ? 0 : 1;
}

// Works by exclusion: what is not unspecified, loopback, multicast, link-local, site-local, mapped
// or compatible is global. Unique local addresses such as fd00::1 therefore give 1.
int in6IsGlobal_(const unsigned char *addr)
{
    static const unsigned char zero[16] = {};
    if (addr == nullptr || memcmp(addr, zero, 16) == 0 || in6IsLoopback_(addr))
        return 0;
    if (addr[0] == 0xff)
        return 0; // multicast
    // The top bit of the second byte covers fe80 to feff, so fe80::1 and fec0::1 both stop here.
    if (addr[0] == 0xfe && (addr[1] & 0x80) != 0)
        return 0; // link-local and site-local
    if (memcmp(addr, mappedPrefix, 12) == 0 || in6IsV4Compat_(addr))
        return 0;
    return 1;
}

// Opens and closes one TCP socket and remembers a firm answer.
int ipv4Usable_(void)
{
    if (ipv4Probe >= 0)
        return ipv4Probe;
    QZ_SOCKET s = sockRawOpen_(AF_INET, SOCK_STREAM, 0);
    if (s == QZ_INVALID_SOCKET) {
        // Only an unsupported family settles the answer as 0. Another failure, such as running out
        // of sockets, may pass, so it returns -1 and the next call probes again.
        if (qzSockError_() != QZ_WSAEAFNOSUPPORT)
            return -1;
        ipv4Probe = 0;
        return 0;
    }
    qzSockClose_(s);
    ipv4Probe = 1;
    return 1;
}

// Having IPv6 is not enough: the host's own name must resolve to a global IPv6 address that a
// socket can be bound to.
int ipv6Usable_(void)
{
    if (!isIPv6Enabled_())
        return 0;
    if (ipv6Probe >= 0)
        return ipv6Probe;
    char host[256];
    struct addrinfo *list = nullptr;
    if (portHostName_(host, sizeof host) != 0 ||
        getaddrinfoPort_(host, -1, 0, AF_INET6, 0, &list) != 0) {
        // A failed name lookup is remembered as 0, unlike a failed bind below, which stays
        // undecided.
        ipv6Probe = 0;
        return 0;
    }
    int answer = -1;
    for (struct addrinfo *ai = list; ai != nullptr && answer < 0; ai = ai->ai_next) {
        if (ai->ai_family != AF_INET6 || !in6IsGlobal_(in6Bytes(ai->ai_addr)))
            continue;
        QZ_SOCKET s = sockRawOpen_(ai->ai_family, ai->ai_socktype, ai->ai_protocol);
        if (s == QZ_INVALID_SOCKET)
            continue;
        int bound = sockRawBind_(s, ai->ai_addr, static_cast<int>(ai->ai_addrlen));
        // The bind's error is read before the close can replace it, then put back as the last
        // error.
        int err = qzSockError_();
        qzSockClose_(s);
        portSetLastError_(static_cast<unsigned>(err));
        if (bound == 0)
            answer = 1;
    }
    freeaddrinfo(list);
    // No address could be bound: undecided, asked again next time.
    if (answer == 1)
        ipv6Probe = 1;
    return answer;
}

void setIPv6Enabled_(int on)
{
    setIPv6Switch_(on);
}

// Picks IPv4 when both families work, unless the setting starts out as exactly y or Y.
int qz_clientAddrFamily(void)
{
    char **qzm = &baseConfParams[QZM_DUALSTACK_PREFER_IPV6].value;
    char **avu = &baseConfParams[AVU_DUALSTACK_PREFER_IPV6].value;
    if (avuEnabled)
        syncStrValue_(qzm, avu);
    else
        syncStrValue_(avu, qzm);
    const char *prefer = *qzm;
    bool preferV6 = prefer != nullptr && (strcmp(prefer, "y") == 0 || strcmp(prefer, "Y") == 0);
    bool v6 = ipv6Usable_() == 1;
    // Undecided probes (-1) count as unusable here. Without IPv4, a working IPv6 is chosen
    // whatever the preference says.
    if (ipv4Usable_() == 1)
        return v6 && preferV6 ? AF_INET6 : AF_INET;
    return v6 ? AF_INET6 : -1;
}
}
