// Preconditions of the port layer's calls: logged and refused, never fatal (the library lives
// inside a JVM).
#include "base/winport/waitcommon.h"

#include "base/runtime/units.h"

extern "C" {

int portRequire_(int ok, const char *fn, const char *condition)
{
    if (!ok)
        qz_logMsg(LOG_ERR, "%s: assertion failed: %s", fn, condition);
    return ok;
}

long long portMemoryUnits_(unsigned long long bytes)
{
    if (unitForLimits_ >= UNIT_KB && unitForLimits_ <= UNIT_ZB)
        return static_cast<long long>(scaleUnits64_(bytes, UNIT_NONE, unitForLimits_));
    return static_cast<long long>(bytes >> 10);
}

} // extern "C"
