// Plug-in libraries loaded from the file held open on Linux: through its descriptor, so the
// file checked is the file loaded, whatever has been put under its name since. The loader
// knows a library by the name it was loaded by, and "/proc/self/fd/<n>" names another file
// once the number is reused: the library it returns is checked to be the file held.
#include <dlfcn.h>
#include <fcntl.h>
#include <link.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cinttypes>
#include <cstdio>
#include <cstdlib>

#include "base/ext/extprog.h"

namespace
{

constexpr int kMaxNames = 16; // descriptor numbers tried before giving up

// true when the library behind handle was mapped from the file want describes: the mapping
// holding its dynamic section tells its device and inode.
bool isLoadedFrom(void *handle, const struct stat &want)
{
    struct link_map *map = nullptr;
    if (dlinfo(handle, RTLD_DI_LINKMAP, &map) != 0 || map == nullptr || map->l_ld == nullptr)
        return false;
    const auto at = reinterpret_cast<uintptr_t>(map->l_ld);
    FILE *maps = fopen("/proc/self/maps", "re");
    if (maps == nullptr)
        return false;
    bool same = false;
    char *line = nullptr;
    size_t size = 0;
    while (getline(&line, &size, maps) > 0) {
        uintptr_t lo = 0;
        uintptr_t hi = 0;
        unsigned major = 0;
        unsigned minor = 0;
        uintmax_t inode = 0;
        if (sscanf(line, "%" SCNxPTR "-%" SCNxPTR " %*s %*s %x:%x %" SCNuMAX, &lo, &hi, &major,
                   &minor, &inode) != 5 ||
            at < lo || at >= hi)
            continue;
        same = makedev(major, minor) == want.st_dev && inode == want.st_ino;
        break;
    }
    free(line);
    fclose(maps);
    return same;
}

} // namespace

extern "C" {

void *extprogLoadHeld_(procHandle_t held, const char *)
{
    struct stat want;
    if (fstat(static_cast<int>(held), &want) != 0)
        return nullptr;
    int fd = static_cast<int>(held);
    int copy = -1;
    void *lib = nullptr;
    for (int tries = 0; tries < kMaxNames && lib == nullptr; ++tries) {
        char path[64];
        snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
        lib = dlopen(path, RTLD_NOW | RTLD_LOCAL);
        if (lib == nullptr)
            break;
        if (isLoadedFrom(lib, want))
            break;
        // Another library still loaded by this name: the file held, under a fresh number.
        dlclose(lib);
        lib = nullptr;
        const int next = fcntl(static_cast<int>(held), F_DUPFD_CLOEXEC, fd + 1);
        if (copy >= 0)
            close(copy);
        copy = fd = next;
        if (next < 0)
            break;
    }
    if (copy >= 0)
        close(copy);
    return lib;
}
}
