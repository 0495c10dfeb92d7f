// The start-up services' system differences on Linux: ":" separates plug-in paths, no window
// stations exist, and a started instance leaves nothing open behind.
#include "base/conf/startup.h"
#include "base/conf/startup_plat.h"

extern "C" {

char pluginPathSeparator_(void)
{
    return ':';
}

void releaseStartedChild_(procInfo *) {}

void setWinStatDesktopAccess(void) {}

} // extern "C"
