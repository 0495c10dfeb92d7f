// Plug-in libraries on Linux: the dynamic loader, each library kept to itself.
#include <dlfcn.h>

#include "base/port/port.h"

extern "C" {

void *libOpen_(const char *path)
{
    if (path == nullptr)
        return nullptr;
    return dlopen(path, RTLD_NOW | RTLD_LOCAL);
}

void *libSym_(void *handle, const char *name)
{
    if (handle == nullptr || name == nullptr)
        return nullptr;
    return dlsym(handle, name);
}

void libClose_(void *handle)
{
    if (handle != nullptr)
        dlclose(handle);
}
}
