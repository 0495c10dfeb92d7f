// Stand-in for the Linux twin of the home-drive path that the task lists read; see
// later_task.h. On Linux the user's home is HOME.
#include <cstdlib>

#include "base/conf/later_task.h"

extern "C" {

const char *getHomeDrivePath(void)
{
    const char *home = getenv("HOME");
    return home != nullptr && home[0] != '\0' ? home : nullptr;
}
}
