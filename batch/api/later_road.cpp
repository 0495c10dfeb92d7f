// Stand-in for the named user's external authentication until the base library has it: the
// caller's ids, no credential.
#include "batch/api/later_road.h"

#include "base/runtime/errors.h"
#include "base/winport/port.h"

extern "C" {

int getAuthUser_(authRecord *auth, const char *)
{
    if (auth == nullptr) {
        qzerrno = QZE_BAD_ARGS;
        return -1;
    }
    auth->uid = static_cast<int32_t>(getuid());
    auth->gid = static_cast<int32_t>(getgid());
    auth->kind = AUTH_NONE;
    auth->data.value = 0;
    auth->options = 1;
    return 0;
}
}
