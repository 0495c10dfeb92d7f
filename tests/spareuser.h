// Runs a step as an unprivileged user: a forked child drops to a spare uid and gid and runs it.
// Only root can do that; elsewhere tests skip.
#ifndef QZ_TESTS_SPAREUSER_H
#define QZ_TESTS_SPAREUSER_H

#if !defined(_WIN32)
#include <grp.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

namespace qztest
{

constexpr uid_t kSpareUid = 54321;
constexpr gid_t kSpareGid = 54321;

inline bool isRoot()
{
    return geteuid() == 0;
}

// The child's exit status: 0 when step returned true as the spare user; -1 when the child could
// not be run. The child calls only _exit, so the test framework's state stays the parent's.
inline int asSpareUser(const std::function<bool()> &step)
{
    const pid_t pid = fork();
    if (pid < 0)
        return -1;
    if (pid == 0) {
        if (setgroups(0, nullptr) != 0 || setgid(kSpareGid) != 0 || setuid(kSpareUid) != 0)
            _exit(98);
        _exit(step() ? 0 : 1);
    }
    int status = 0;
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

} // namespace qztest
#endif

#endif
