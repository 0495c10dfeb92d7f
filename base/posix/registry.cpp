// Registry values and file reachability on Linux: there is no registry, so no key opens.
#include <cerrno>

#include "base/port/port.h"

extern "C" {

portRegKey *portRegOpen_(int, const char *, int)
{
    return nullptr;
}

int portRegQueryText_(portRegKey *, const char *, char *buf, size_t size)
{
    if (buf != nullptr && size > 0)
        buf[0] = '\0';
    return -1;
}

int portRegEnumValue_(portRegKey *, unsigned, char *, size_t, char *, size_t, int *)
{
    return -1;
}

void portRegClose_(portRegKey *) {}

int portOpenUnreachable_(int err)
{
    return err == ENETUNREACH || err == EHOSTUNREACH || err == EHOSTDOWN;
}
}
