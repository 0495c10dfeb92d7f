// Runs a step as an unprivileged user: a forked child drops to a spare uid and gid and runs it.
// Only root can do that; elsewhere tests skip.
#ifndef QZ_TESTS_SPAREUSER_H
#define QZ_TESTS_SPAREUSER_H

#if !defined(_WIN32)
#include <grp.h>
#include <limits.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <signal.h>
#include <stdio.h>

#include <cstdlib>
#include <functional>
#include <string>

namespace qztest
{

constexpr uid_t kSpareUid = 54321;
constexpr gid_t kSpareGid = 54321;

inline bool isRoot()
{
    return geteuid() == 0;
}

// The child's exit status: 0 when step returned true as user uid of group gid (a member of no
// other); -1 when the child could not be run. The child calls only _exit, so the test
// framework's state stays the parent's. keepRoot: root stays the child's saved user, so that
// step may itself run a step as another user (asUser from a child that kept root takes root
// back first).
inline int asUser(uid_t uid, gid_t gid, const std::function<bool()> &step, bool keepRoot = false)
{
    const pid_t pid = fork();
    if (pid < 0)
        return -1;
    if (pid == 0) {
        if (geteuid() != 0 && (setresgid(0, 0, 0) != 0 || setresuid(0, 0, 0) != 0))
            _exit(98);
        if (setgroups(0, nullptr) != 0 || setresgid(gid, gid, keepRoot ? 0 : gid) != 0 ||
            setresuid(uid, uid, keepRoot ? 0 : uid) != 0)
            _exit(98);
        _exit(step() ? 0 : 1);
    }
    int status = 0;
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

inline int asSpareUser(const std::function<bool()> &step)
{
    return asUser(kSpareUid, kSpareGid, step);
}

// A folder of root's that its group may write (0775): shared with the group's members unless
// the group is root's.
struct GroupFolder {
    const char *what;
    gid_t group;
    bool shared;
};
inline constexpr GroupFolder kGroupFolders[] = {{"the group of another user", kSpareGid, true},
                                                {"root's group", 0, false}};

// A file the spare user makes at path (0644, empty): true when it was made.
inline bool spareUserFile(const std::string &path)
{
    return asSpareUser([&] {
               FILE *f = fopen(path.c_str(), "w");
               return f != nullptr && fchmod(fileno(f), 0644) == 0 && fclose(f) == 0;
           }) == 0;
}

// The spare user running step over and over in a child of its own, until destroyed.
class SpareUserLoop
{
  public:
    explicit SpareUserLoop(const std::function<void()> &step)
    {
        pid_ = fork();
        if (pid_ == 0) {
            if (setgroups(0, nullptr) != 0 || setgid(kSpareGid) != 0 || setuid(kSpareUid) != 0)
                _exit(98);
            for (;;)
                step();
        }
    }
    ~SpareUserLoop()
    {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    SpareUserLoop(const SpareUserLoop &) = delete;
    SpareUserLoop &operator=(const SpareUserLoop &) = delete;
    bool running() const { return pid_ > 0; }

  private:
    pid_t pid_ = -1;
};

// A fresh directory (mode 0755, root's) beside the test program, whose directories up to the
// root are root's and closed to group and other, as privileged files need; empty when the
// build tree lies elsewhere (the caller skips).
inline std::string rootOnlyDir(const char *prefix)
{
    char exe[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n <= 0)
        return std::string();
    std::string base(exe, static_cast<size_t>(n));
    base.resize(base.rfind('/'));
    for (std::string dir = base;; dir.resize(dir.rfind('/') == 0 ? 1 : dir.rfind('/'))) {
        struct stat st;
        if (stat(dir.c_str(), &st) != 0 || st.st_uid != 0 || (st.st_mode & 022) != 0)
            return std::string();
        if (dir == "/")
            break;
    }
    std::string templ = base + "/" + prefix + "XXXXXX";
    if (mkdtemp(templ.data()) == nullptr || chmod(templ.c_str(), 0755) != 0)
        return std::string();
    return templ;
}

} // namespace qztest
#endif

#endif
