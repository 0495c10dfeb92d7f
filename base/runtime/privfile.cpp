// Privileged files in one call: the port's open without following links and its owner test
// on the file so opened.
#include "base/port/port.h"
#include "base/port/port_identity.h"

extern "C" {

int portOpenPrivileged_(const char *path, procHandle_t *file)
{
    procHandle_t held;
    if (portOpenHeld_(path, &held) != 0)
        return -1;
    if (portCheckHeld_(held, path) != 0) {
        portHeldClose_(held);
        return -1;
    }
    *file = held;
    return 0;
}

int checkPrivilegedFile_(const char *path)
{
    procHandle_t held;
    if (portOpenPrivileged_(path, &held) != 0)
        return -1;
    portHeldClose_(held);
    return 0;
}

} // extern "C"
