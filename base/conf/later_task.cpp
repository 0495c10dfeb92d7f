// Stand-ins for services of later modules that the task lists call; see later_task.h.
#include "base/conf/later_task.h"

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
}
