// Stop on the end of standard input, or on Ctrl-C and its kin.
#include <atomic>
#include <csignal>
#include <cstdio>
#include <thread>

#include <windows.h>

#include "tests/peers/testcluster.h"

namespace
{

std::atomic<bool> stopRequested{false};

void onStopSignal(int)
{
    stopRequested = true;
}

} // namespace

namespace qzpeer
{

void waitForStop()
{
    signal(SIGINT, onStopSignal);
    signal(SIGTERM, onStopSignal);
    // A console read cannot be waited on with a time-out: a reader reports the end. The
    // program ends right after, with the reader still blocked if a signal came first.
    std::thread([] {
        while (fgetc(stdin) != EOF) {
        }
        stopRequested = true;
    }).detach();
    while (!stopRequested)
        Sleep(100);
}

} // namespace qzpeer
