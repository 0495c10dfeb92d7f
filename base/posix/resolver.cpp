// The system resolver on Linux, its codes given in the Windows socket numbering.
#include "base/port/port.h"

#include <netdb.h>
#include <netinet/in.h>
#include <string.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstdio>

namespace
{

// Wraps the name lookups of the system and turns their results into Windows socket numbers through
// one table. The lookups translate failures from getnameinfo's codes or from h_errno values, while
// the message function walks the same table backwards to find a text. No state is kept between
// calls.
struct CodePair {
    int eai;
    int wsa;
};

// Resolver codes and the Windows socket errors the same failures carry there.
const CodePair codePairs[] = {
    {EAI_NONAME, 11001},   {EAI_AGAIN, 11002},    {EAI_FAIL, 11003},       {EAI_NODATA, 11004},
    {EAI_FAMILY, 10047},   {EAI_SOCKTYPE, 10044}, {EAI_SERVICE, 10109},    {EAI_MEMORY, 8},
    {EAI_BADFLAGS, 10022}, {EAI_OVERFLOW, 10014}, {EAI_ADDRFAMILY, 10047},
};

int toWsa(int eai)
{
    if (eai == 0)
        return 0;
    for (const CodePair &p : codePairs)
        if (p.eai == eai)
            return p.wsa;
    // A code without a pair still has to read as a failure, so it becomes the general one, never
    // 0.
    return 11003;
}

// Copies a name whole or not at all: a cut name would be another host's.
int copyName(char *dst, size_t size, const char *src)
{
    // The terminator needs room too: with size 4, "abc" (n = 3) fits and "abcd" gives 10014.
    size_t n = strlen(src);
    if (n >= size)
        return 10014;
    memcpy(dst, src, n + 1);
    return 0;
}

} // namespace

extern "C" {

int portSocketStartup_(void)
{
    return 0;
}

int portGetNameInfo_(const struct sockaddr *addr, int addrLen, char *host, size_t hostSize,
                     char *serv, size_t servSize, int flags)
{
    if (addr == nullptr || addrLen <= 0)
        return 10022;
    return toWsa(getnameinfo(addr, static_cast<socklen_t>(addrLen), host,
                             static_cast<socklen_t>(hostSize), serv,
                             static_cast<socklen_t>(servSize), flags));
}

int portHostByAddr4_(const unsigned char *addr4, char *name, size_t size)
{
    if (addr4 == nullptr || name == nullptr || size == 0)
        return 10022;
    struct hostent entry;
    struct hostent *found = nullptr;
    char work[8192];
    int herr = 0;
    int rc = gethostbyaddr_r(addr4, 4, AF_INET, &entry, work, sizeof work, &found, &herr);
    // A missing entry can come with rc 0, so the pointer is tested as well; a work buffer too
    // small ends in the default case.
    if (rc != 0 || found == nullptr || found->h_name == nullptr) {
        switch (herr) {
        case HOST_NOT_FOUND:
            return 11001;
        case TRY_AGAIN:
            return 11002;
        case NO_DATA:
            return 11004;
        default:
            return 11003;
        }
    }
    return copyName(name, size, found->h_name);
}

const char *portResolverMessage_(int code, char *buf, size_t size)
{
    if (buf == nullptr || size == 0)
        return nullptr;
    const char *text = nullptr;
    // The first match wins: 10047 stands in two pairs and gives the text of EAI_FAMILY.
    for (const CodePair &p : codePairs)
        if (p.wsa == code) {
            text = gai_strerror(p.eai);
            break;
        }
    // The resolver's own codes are negative in glibc, so an untranslated one is still understood;
    // positive leftovers are read as errno values, and 0 yields NULL.
    if (text == nullptr && code < 0)
        text = gai_strerror(code);
    if (text == nullptr && code > 0)
        text = strerror(code);
    if (text == nullptr)
        return nullptr;
    snprintf(buf, size, "%s", text);
    return buf;
}
}
