// Runs a piece of a test where /proc shows nothing, as in a chroot or a container without it: in
// a forked child inside a private mount namespace whose /proc is an empty tmpfs. The child's
// verdict (a text the piece returns) comes back to the parent, which compares it with the
// verdict of the same piece with /proc, or checks it itself. Where the machine does not let the
// test make such a namespace (not root, no CAP_SYS_ADMIN, a seccomp filter), the reason comes
// back instead, for GTEST_SKIP. Linux only.
//
//   const qztest::HiddenProc run = qztest::withoutProc([&] { return verdictOf(...); });
//   if (run.outcome == qztest::HiddenProc::kCannot)
//       GTEST_SKIP() << run.text;
//   ASSERT_EQ(run.outcome, qztest::HiddenProc::kRan) << run.text;
//   EXPECT_EQ(run.text, verdictOf(...));
#ifndef QZ_TESTS_HIDDENPROC_H
#define QZ_TESTS_HIDDENPROC_H

#if !defined(_WIN32)
#include <errno.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>

namespace qztest
{

struct HiddenProc {
    enum Outcome {
        kRan,    // the piece ran without /proc: text is its verdict
        kCannot, // no such namespace here: text is why (skip the test)
        kBroke,  // the child ended without a verdict (a crash, an exception): text says how
    };
    Outcome outcome = kBroke;
    std::string text;
};

namespace hiddenproc_detail
{

// Writes all of text to fd; the child has nothing else to do with a failure.
inline void writeAll(int fd, const std::string &text)
{
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        done += static_cast<size_t>(n);
    }
}

// "" when /proc is hidden in this (child) process, else why not.
inline std::string hideProc()
{
    if (unshare(CLONE_NEWNS) != 0)
        return std::string("unshare(CLONE_NEWNS): ") + strerror(errno);
    // Nothing mounted here may reach the parent's namespace.
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return std::string("making the mounts private: ") + strerror(errno);
    if (mount("qz-noproc", "/proc", "tmpfs", MS_NOSUID | MS_NODEV | MS_NOEXEC,
              "size=4k,mode=555") != 0)
        return std::string("mounting an empty tmpfs over /proc: ") + strerror(errno);
    struct stat st;
    if (stat("/proc/self/fd", &st) == 0 || errno != ENOENT)
        return "/proc/self/fd is still there after the empty tmpfs";
    return std::string();
}

} // namespace hiddenproc_detail

// Runs piece in a child without /proc; see above. The child ends with _exit: no test
// framework's or sanitizer's exit handlers run there.
inline HiddenProc withoutProc(const std::function<std::string()> &piece)
{
    HiddenProc result;
    int fds[2];
    if (pipe(fds) != 0) {
        result.outcome = HiddenProc::kCannot;
        result.text = std::string("pipe: ") + strerror(errno);
        return result;
    }
    fflush(nullptr);
    const pid_t pid = fork();
    if (pid < 0) {
        close(fds[0]);
        close(fds[1]);
        result.outcome = HiddenProc::kCannot;
        result.text = std::string("fork: ") + strerror(errno);
        return result;
    }
    if (pid == 0) {
        close(fds[0]);
        const std::string why = hiddenproc_detail::hideProc();
        if (!why.empty()) {
            hiddenproc_detail::writeAll(fds[1], "C" + why);
            _exit(0);
        }
        std::string verdict;
        try {
            verdict = "R" + piece();
        } catch (const std::exception &e) {
            verdict = std::string("Bthe piece threw: ") + e.what();
        } catch (...) {
            verdict = "Bthe piece threw";
        }
        hiddenproc_detail::writeAll(fds[1], verdict);
        _exit(0);
    }
    close(fds[1]);
    std::string got;
    char buf[4096];
    for (;;) {
        const ssize_t n = read(fds[0], buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        got.append(buf, static_cast<size_t>(n));
    }
    close(fds[0]);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFSIGNALED(status)) {
        result.outcome = HiddenProc::kBroke;
        result.text = std::string("the child ended by signal ") + strsignal(WTERMSIG(status)) +
                      (got.empty() ? "" : " after: " + got);
        return result;
    }
    if (got.empty()) {
        result.outcome = HiddenProc::kBroke;
        result.text = "the child ended with status " + std::to_string(WEXITSTATUS(status)) +
                      " and no verdict";
        return result;
    }
    result.outcome = got[0] == 'R'   ? HiddenProc::kRan
                     : got[0] == 'C' ? HiddenProc::kCannot
                                     : HiddenProc::kBroke;
    result.text = got.substr(1);
    return result;
}

} // namespace qztest
#endif

#endif
