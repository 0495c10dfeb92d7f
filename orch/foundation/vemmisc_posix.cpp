// The utilities' system calls on POSIX systems.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "orch/foundation/vemmisc_plat.h"

// Thin wrappers over the C library: rename replaces an existing target, putenv keeps the caller's
// pointer, and the getenv value is copied for the caller to free.
int vemMoveFile_(const char *oldPath, const char *newPath)
{
    if (rename(oldPath, newPath) == 0)
        return 0;
    // Keeps a failure from being returned as 0, which means success.
    return errno != 0 ? errno : -1;
}

int vemPutenv_(char *assignment)
{
    return putenv(assignment);
}

char *vemEnvBlockCopy_(const char *name)
{
    const char *value = getenv(name);
    return value != nullptr ? strdup(value) : nullptr;
}
