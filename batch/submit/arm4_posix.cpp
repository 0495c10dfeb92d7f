// Where the response-time agent lives on Linux: the system's library directory.
#include <cstdio>

#include "batch/submit/arm4.h"

extern "C" int armSystemLibPath_(char *path, int size)
{
    int n = snprintf(path, static_cast<size_t>(size), "%s/%s", "/usr/lib", "libarm4.so");
    return n > 0 && n < size ? 0 : -1;
}
