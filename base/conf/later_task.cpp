// Stand-ins for services of later modules that the task lists call; see later_task.h.
#include "base/conf/later_task.h"

#include <cstdio>
#include <cstdlib>

#include "base/runtime/errors.h"

extern "C" {

char *qz_getclustername(void)
{
    qzerrno = QZE_MASTR_UNKNW;
    return nullptr;
}

int limStringRequest_(const char *)
{
    qzerrno = QZE_LIM_DOWN;
    return -1;
}

const char *getHomeDrivePath(void)
{
    static char path[1024];
    const char *drive = getenv("HOMEDRIVE");
    const char *dir = getenv("HOMEPATH");
    if (drive == nullptr || dir == nullptr)
        return nullptr;
    int n = snprintf(path, sizeof path, "%s%s", drive, dir);
    return n > 0 && static_cast<size_t>(n) < sizeof path ? path : nullptr;
}
}
