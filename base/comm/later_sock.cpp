// Stand-ins for services of modules not built yet; see later_sock.h.
#include "base/comm/later_sock.h"

#include <cctype>
#include <cstdlib>
#include <cstring>

#include "base/comm/sockaddr.h"
#include "base/runtime/errors.h"

extern "C" {

struct addrinfo *ns_getAddrinfoByName_(const char *)
{
    return nullptr;
}

void freeAddrList(struct addrinfo *list)
{
    while (list != nullptr) {
        struct addrinfo *next = list->ai_next;
        free(list->ai_canonname);
        free(list->ai_addr);
        free(list);
        list = next;
    }
}

char *ns_getHostNameByName_(const char *, char *, int)
{
    return nullptr;
}

int hostNameEqNoDomain_(const char *a, const char *b)
{
    if (a == nullptr || b == nullptr)
        return 0;
    size_t i = 0;
    for (; a[i] != '\0' && b[i] != '\0'; i++)
        if (tolower(static_cast<unsigned char>(a[i])) != tolower(static_cast<unsigned char>(b[i])))
            return 0;
    return (a[i] == '\0' || a[i] == '.') && (b[i] == '\0' || b[i] == '.') ? 1 : 0;
}

int qz_knowncluster(const char *)
{
    return 0;
}

int qz_clientAddrFamily(void)
{
    if (ipv4Usable_() == 1)
        return AF_INET;
    return ipv6Usable_() == 1 ? AF_INET6 : -1;
}

int limOwnsSocket_(QZ_SOCKET)
{
    return 0;
}

int resOwnsSocket_(QZ_SOCKET)
{
    return 0;
}

int connTableOwnsSocket_(QZ_SOCKET)
{
    return 0;
}

int getQZMUser_(char *, int)
{
    qzerrno = QZE_BADUSER;
    return -1;
}
}
