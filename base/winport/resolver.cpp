// The system resolver on Windows: Windows sockets name services.
#include "base/port/port.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <cstdio>
#include <cstring>

extern "C" {

// Starts Windows sockets once per process and passes address-to-name lookups to them;
// portSocketStartup_ has to succeed before the lookups work, and a failed start is tried again on
// the next call.
int portSocketStartup_(void)
{
    static bool started = false;
    if (started)
        return 0;
    WSADATA data;
    int rc = WSAStartup(MAKEWORD(2, 2), &data);
    started = rc == 0;
    return rc;
}

int portGetNameInfo_(const struct sockaddr *addr, int addrLen, char *host, size_t hostSize,
                     char *serv, size_t servSize, int flags)
{
    if (addr == nullptr || addrLen <= 0)
        return WSAEINVAL;
    return getnameinfo(addr, addrLen, host, static_cast<DWORD>(hostSize), serv,
                       static_cast<DWORD>(servSize), flags);
}

int portHostByAddr4_(const unsigned char *addr4, char *name, size_t size)
{
    if (addr4 == nullptr || name == nullptr || size == 0)
        return WSAEINVAL;
    // The result lives in storage owned by Windows sockets that a later call may overwrite, hence
    // the copy into name.
    const struct hostent *found = gethostbyaddr(reinterpret_cast<const char *>(addr4), 4, AF_INET);
    if (found == nullptr || found->h_name == nullptr)
        return WSAGetLastError();
    // Whole or not at all: a cut name would be another host's.
    size_t n = strlen(found->h_name);
    // The terminator needs a byte too: a 9-letter name fits from size 10 on.
    if (n >= size)
        return WSAEFAULT;
    memcpy(name, found->h_name, n + 1);
    return 0;
}

const char *portResolverMessage_(int code, char *buf, size_t size)
{
    return portSystemMessage_(static_cast<unsigned>(code), buf, size);
}
}
