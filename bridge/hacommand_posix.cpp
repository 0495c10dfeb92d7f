// Waiting on the command shell's pipe with poll.
#include "bridge/hacommand.h"

#include <cerrno>

#include <poll.h>

int haPipeWait_(procHandle_t h, int ms)
{
    pollfd p{static_cast<int>(h), POLLIN, 0};
    for (;;) {
        const int n = poll(&p, 1, ms);
        if (n >= 0)
            return n > 0 ? 1 : 0;
        if (errno != EINTR)
            return -1;
    }
}

const char *haShellName_(void)
{
    return "avush";
}
