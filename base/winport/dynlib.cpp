// Plug-in libraries on Windows: LoadLibraryA, GetProcAddress and FreeLibrary.
#include <windows.h>

#include "base/port/port.h"

extern "C" {

// Loads a library, finds its symbols and frees it; null arguments are answered here without asking
// the system, and a failed load or lookup also gives null.
void *libOpen_(const char *path)
{
    if (path == nullptr)
        return nullptr;
    return reinterpret_cast<void *>(LoadLibraryA(path));
}

void *libSym_(void *handle, const char *name)
{
    if (handle == nullptr || name == nullptr)
        return nullptr;
    return reinterpret_cast<void *>(GetProcAddress(static_cast<HMODULE>(handle), name));
}

void libClose_(void *handle)
{
    if (handle != nullptr)
        FreeLibrary(static_cast<HMODULE>(handle));
}
}
