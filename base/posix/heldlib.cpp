// Plug-in libraries loaded from the file held open on Linux: through its descriptor, so the
// file checked is the file loaded, whatever has been put under its name since. The loader
// knows a library by every name it was loaded by (and by its file and its SONAME), and
// "/proc/self/fd/<n>" names another file once the number is reused: each load uses a name of
// its own, spelt with "." and empty folder names no earlier load used, and the library it
// returns is checked to be the file held.
#include <dlfcn.h>
#include <fcntl.h>
#include <link.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <atomic>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "base/ext/extprog.h"

namespace
{

constexpr int kMaxNames = 16; // names tried before giving up

std::atomic<uint64_t> loads{0};

// "/proc/self/fd/<fd>" spelt for the load numbered n: each bit of n, lowest first, is "./" or
// "/" until only zeros are left, so two numbers never give one spelling.
std::string freshName(int fd, uint64_t n)
{
    std::string name = "/proc/self/fd/";
    for (; n != 0; n >>= 1)
        name += (n & 1) != 0 ? "./" : "/";
    return name + std::to_string(fd);
}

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
    const int fd = static_cast<int>(held);
    if (fstat(fd, &want) != 0)
        return nullptr;
    for (int tries = 0; tries < kMaxNames; ++tries) {
        void *lib = dlopen(freshName(fd, ++loads).c_str(), RTLD_NOW | RTLD_LOCAL);
        if (lib == nullptr || isLoadedFrom(lib, want))
            return lib;
        // A library that took this spelling as its SONAME: not the file held.
        dlclose(lib);
    }
    return nullptr;
}
}
