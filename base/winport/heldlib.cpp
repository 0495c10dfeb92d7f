// Plug-in libraries loaded from the file held open on Windows: held shared for reading only,
// it cannot be written, renamed or deleted until the load is done, so the name still gives it.
#include <windows.h>

#include "base/ext/extprog.h"

extern "C" {

void *extprogLoadHeld_(procHandle_t, const char *path)
{
    if (path == nullptr)
        return nullptr;
    return reinterpret_cast<void *>(LoadLibraryA(path));
}
}
