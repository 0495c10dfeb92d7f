// Stop on the end of standard input, or on SIGINT, SIGTERM or SIGHUP.
#include <csignal>
#include <initializer_list>

#include <poll.h>
#include <unistd.h>

#include "tests/peers/testcluster.h"

namespace
{

volatile sig_atomic_t stopRequested = 0;

void onStopSignal(int)
{
    stopRequested = 1;
}

} // namespace

namespace qzpeer
{

void waitForStop()
{
    struct sigaction sa = {};
    sa.sa_handler = onStopSignal;
    sigemptyset(&sa.sa_mask);
    for (int sig : {SIGINT, SIGTERM, SIGHUP})
        sigaction(sig, &sa, nullptr);
    while (!stopRequested) {
        struct pollfd in = {STDIN_FILENO, POLLIN, 0};
        if (poll(&in, 1, 200) > 0) {
            char buf[256];
            if (read(STDIN_FILENO, buf, sizeof buf) <= 0)
                return;
        }
    }
}

} // namespace qzpeer
