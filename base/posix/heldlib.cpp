// Plug-in libraries loaded from the file held open on Linux: through its descriptor, so the
// file checked is the file loaded, whatever has been put under its name since.
#include <dlfcn.h>

#include <cstdio>

#include "base/ext/extprog.h"

extern "C" {

void *extprogLoadHeld_(procHandle_t held, const char *)
{
    char path[64];
    snprintf(path, sizeof path, "/proc/self/fd/%d", static_cast<int>(held));
    return dlopen(path, RTLD_NOW | RTLD_LOCAL);
}
}
