// Preconditions of the port layer's calls: logged and refused, never fatal (the library lives
// inside a JVM).
#include "base/winport/waitcommon.h"

extern "C" {

int portRequire_(int ok, const char *fn, const char *condition)
{
    if (!ok)
        qz_logMsg(LOG_ERR, "%s: assertion failed: %s", fn, condition);
    return ok;
}

} // extern "C"
