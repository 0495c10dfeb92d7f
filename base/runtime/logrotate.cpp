// One rotation chain for the library's loggers: every file is judged before any moves, the
// oldest is only set aside until the live file has moved, and a step that fails puts back what
// had moved, so a held file never costs a generation. A name that can never move ends the
// chain before it instead, so that the rotation still turns.
#include "base/runtime/logrotate.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <utility>

#include "base/port/port.h"

namespace
{

const logRotateSteps_ kPortSteps = {portMayMove_, portRename_, portRemove_, portHoldEnds_};
logRotateSteps_ steps = kPortSteps;

constexpr size_t kTagLength = 10;
const char kAsideEnd[] = ".old";

// The oldest's name while the chain turns: beside it and unpredictable, so that no file planted
// at a known name stands in its way, yet in a form the next rotation finds again when a process
// ended between the steps.
std::string asideName(const std::string &oldest)
{
    static const char letters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    static unsigned fallback = 0;
    unsigned long long bits = 0;
    try {
        std::random_device device;
        bits = (static_cast<unsigned long long>(device()) << 32) ^ device();
    } catch (...) {
        bits = static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(&bits)) ^ ++fallback;
    }
    std::string tag;
    for (size_t i = 0; i < kTagLength; i++, bits /= sizeof letters - 1)
        tag += letters[bits % (sizeof letters - 1)];
    return oldest + "." + tag + kAsideEnd;
}

// Turns names[0 .. n-1]: 0, or -1 with *failed the index of the file that did not move (errno
// why) and what had moved put back.
int turn(const std::vector<std::string> &names, size_t n, size_t *failed)
{
    // Judged first: a held file moves nothing at all, rather than moving and moving back.
    for (size_t i = 0; i < n; i++)
        if (steps.mayMove(names[i].c_str()) != 0) {
            *failed = i;
            return -1;
        }
    const std::string &oldest = names[n - 1];
    const std::string aside = asideName(oldest);
    std::vector<std::pair<const std::string *, const std::string *>> moved;
    auto move = [&](const std::string &from, const std::string &to) {
        if (steps.rename(from.c_str(), to.c_str()) == 0) {
            moved.emplace_back(&from, &to);
            return true;
        }
        // A generation that is not there leaves its gap; the live file must move.
        return errno == ENOENT && &from != &names[0];
    };
    bool ok = move(oldest, aside);
    // An aside name past the system's length: the next rename replaces the oldest instead.
    if (!ok && errno == ENAMETOOLONG)
        ok = true;
    size_t k = n - 1;
    if (ok)
        for (; k >= 1; k--)
            if (!move(names[k - 1], names[k]))
                break;
    if (!ok || k >= 1) {
        const int err = errno;
        // Each name going back was freed by its own move; one that cannot go back keeps the
        // name that the moves before it would need.
        for (auto m = moved.rbegin(); m != moved.rend(); ++m)
            if (steps.rename(m->second->c_str(), m->first->c_str()) != 0)
                break;
        *failed = ok ? k - 1 : n - 1;
        errno = err;
        return -1;
    }
    if (!moved.empty() && moved.front().second == &aside)
        steps.remove(aside.c_str());
    return 0;
}

} // namespace

void logSetRotateSteps_(const logRotateSteps_ *s)
{
    steps = s != nullptr ? *s : kPortSteps;
}

int logRotateChain_(const std::vector<std::string> &names, logRotateOutcome_ *out)
{
    *out = logRotateOutcome_();
    if (names.size() < 2) {
        errno = EINVAL;
        return -1;
    }
    // What a rotation that ended between its steps set aside goes now.
    for (size_t k = 1; k < names.size(); k++) {
        char left[4096];
        if (portRemoveAsides_(names[k].c_str(), kTagLength, kAsideEnd, left, sizeof left) > 0 &&
            out->left.empty()) {
            out->left = left;
            out->leftErr = errno;
        }
    }
    for (size_t n = names.size();;) {
        size_t failed = 0;
        if (turn(names, n, &failed) == 0)
            return 0;
        const int err = errno;
        if (steps.holdEnds(err)) {
            out->held = names[failed];
            out->heldErr = err;
            errno = err;
            return -1;
        }
        out->stop = names[failed];
        out->stopErr = err;
        if (failed <= 1) {
            errno = err;
            return -1;
        }
        n = failed;
    }
}

int logRotateChain_(const std::vector<std::string> &names, std::string *held)
{
    logRotateOutcome_ out;
    if (logRotateChain_(names, &out) == 0)
        return 0;
    *held = out.held.empty() ? out.stop : out.held;
    errno = out.held.empty() ? out.stopErr : out.heldErr;
    return -1;
}

namespace
{

std::string oneLine(std::string text)
{
    for (char &c : text)
        if (c == '\n' || c == '\r')
            c = ' ';
    return text;
}

} // namespace

std::vector<std::string> logRotateWaits_::news(const logRotateOutcome_ &out, int turned,
                                               const char *program, const std::string &live)
{
    std::vector<std::string> lines;
    if (out.left != left_) {
        left_ = out.left;
        if (!left_.empty())
            lines.push_back(oneLine(std::string(program) + ": log rotation cannot remove " + left_ +
                                    ", set aside by a rotation that ended between its " +
                                    "steps: " + strerror(out.leftErr) + "; remove it"));
    }
    if (turned == 0)
        said_.clear();
    if (!out.held.empty()) {
        // A wait says nothing of a stop: that stays as it was said.
        for (const std::string &s : said_)
            if (s == out.held)
                return lines;
        said_.push_back(out.held);
        char line[3 * 4096 + 256];
        logRotateWaitText_(line, sizeof line, program, out.held.c_str(), out.heldErr, live.c_str());
        lines.push_back(line);
        return lines;
    }
    if (out.stop == stop_)
        return lines;
    stop_ = out.stop;
    if (stop_.empty())
        return lines;
    const std::string fix = out.stopErr == ENAMETOOLONG
                                ? "the log is given a shorter name"
                                : "it is removed or renamed (by its owner, where it is not yours)";
    std::string line = std::string(program) + ": log rotation stops before " + stop_ + ": " +
                       strerror(out.stopErr) + (out.stopErr == EISDIR ? " (a folder)" : "") + "; ";
    line += turned == 0 ? "the generation before it is the oldest that goes, " + stop_ +
                              " and those after it stay as they are,"
                        : live + " keeps its lines and grows past its size";
    lines.push_back(oneLine(line + " until " + fix));
    return lines;
}

void logRotateWaits_::reset()
{
    said_.clear();
    stop_.clear();
    left_.clear();
}

void logRotateWaitText_(char *buf, size_t size, const char *program, const char *held, int err,
                        const char *live)
{
    const char *why = err == EBUSY ? "another program holds it without sharing its deletion (it "
                                     "must share that or let the file go)"
                                   : strerror(err);
    snprintf(buf, size,
             "%s: log rotation waits on %s: %s; %s keeps its lines and grows past its size until "
             "then",
             program, held, why, live);
    for (char *p = buf; *p != '\0'; ++p)
        if (*p == '\n' || *p == '\r')
            *p = ' ';
}
