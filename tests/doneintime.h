// A call that may block for ever, run in a child that an alarm ends: the test fails instead of
// hanging. Linux only.
#ifndef QZ_TESTS_DONEINTIME_H
#define QZ_TESTS_DONEINTIME_H

#if !defined(_WIN32)
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

namespace qztest
{

// True when step returned true within `seconds`.
inline bool doneInTime(unsigned seconds, const std::function<bool()> &step)
{
    const pid_t pid = fork();
    if (pid < 0)
        return false;
    if (pid == 0) {
        alarm(seconds);
        _exit(step() ? 0 : 1);
    }
    int status = 0;
    return waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

} // namespace qztest
#endif
#endif
