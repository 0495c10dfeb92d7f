// Stand-ins for services of later port-layer units; see later_port.h. Each answers "not
// available" and goes when the real service lands.
#include "base/winport/later_port.h"

extern "C" {

// Stand-in: the handle stays as it is and the duplication is reported as failed.
int dupHandleNoInherit(HANDLE *)
{
    SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
    return 0;
}

} // extern "C"
