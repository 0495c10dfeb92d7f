// One rotation chain for the library's loggers: the system's own renames and nothing else.
// Every invented step (a file set aside, a folder listed, a leftover removed by its name) is one
// more way to fail and one more file to lose, so a failure that passes only stops the renames
// where they are, and the next rotation fills the gap they left.
#include "base/runtime/logrotate.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "base/port/port.h"

namespace
{

const logRotateSteps_ kPortSteps = {portMayMove_,       portRename_,   portRenameNoReplace_,
                                    portHoldEnds_,      portSameFile_, portOwnedAlike_,
                                    portOthersAddNames_};
logRotateSteps_ steps = kPortSteps;
constexpr long long kMegabyte = 1048576;
std::atomic<long long> megabyte{kMegabyte};
// A name found taken and gone again by the look is tried this many times, then it is a stop.
constexpr int kTakenTries = 3;

// A rename into a name that must be free, but where the file system cannot rename so, one that
// replaces as before, once the name is seen free: something there now is taken (EEXIST), as the
// file system would have said, and a look that fails says its own error. Where EINVAL meant the
// rename itself is invalid, the rename says so again. *replacing: the rename that may replace
// was made, which between two names of one file moves nothing and calls it done (one that
// never replaces finds the name taken).
int move(const std::string &from, const std::string &to, bool replace, bool *replacing)
{
    *replacing = replace;
    if (!replace) {
        if (steps.renameNoReplace(from.c_str(), to.c_str()) == 0)
            return 0;
        if (errno != EINVAL)
            return -1;
        const int there = steps.mayMove(to.c_str());
        if (there > 0) {
            errno = EEXIST;
            return -1;
        }
        if (there < 0 && errno != ENOENT)
            return -1;
        *replacing = true;
    }
    return steps.rename(from.c_str(), to.c_str());
}

} // namespace

long long logRotateLimit_(int sizeMB)
{
    return static_cast<long long>(sizeMB) * megabyte.load(std::memory_order_relaxed);
}

void logSetRotateMegabyte_(long long bytes)
{
    megabyte.store(bytes > 0 ? bytes : kMegabyte, std::memory_order_relaxed);
}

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
    size_t n = names.size();
    // Whether others may add names to the folder, asked once, where an owner first matters; a
    // look that fails counts as yes, the stricter answer.
    int others = -1;
    auto othersAdd = [&] {
        if (others < 0) {
            int (*ask)(const char *) =
                steps.othersAddNames != nullptr ? steps.othersAddNames : portOthersAddNames_;
            others = ask(names[0].c_str()) != 0 ? 1 : 0;
        }
        return others == 1;
    };
    // Whether what is at names[k] is this log's: 1; 0 another owner's; -1 with errno where the
    // look failed (ENOENT: it, or the live file, is gone).
    auto logs = [&](size_t k) {
        if (!othersAdd()) {
            const int there = steps.mayMove(names[k].c_str());
            if (there > 0)
                return 1; // something is there, and only the log's own put it
            if (there == 0)
                errno = ENOENT;
            return -1; // gone, or a look that failed with its own error
        }
        return steps.ownedAlike(names[k].c_str(), names[0].c_str());
    };
    auto liveGone = [&] { return steps.mayMove(names[0].c_str()) == 0; };
    // The chain ends before names[k]; false where the live file cannot move.
    auto stopBefore = [&](size_t k, int err) {
        out->stop = names[k];
        out->stopErr = err;
        out->stopAt = k;
        n = k;
        errno = err;
        return k >= 2;
    };
    auto wait = [&](size_t k, int err) {
        out->held = names[k];
        out->heldErr = err;
        errno = err;
        return -1;
    };
    for (;;) {
        // Judged up to where the renames start, before anything moves: a held file moves
        // nothing at all.
        size_t start = n - 1;
        bool gap = false;
        bool shorter = false;
        for (size_t k = 0; k < n && !gap && !shorter; k++) {
            int there = steps.mayMove(names[k].c_str());
            int err = errno;
            // Another owner's file at a generation's name, where others may put one, is no
            // generation of this log: it stays where it was put, and the chain ends before it.
            if (there > 0 && k > 0 && othersAdd()) {
                const int mine = steps.ownedAlike(names[k].c_str(), names[0].c_str());
                err = errno;
                if (mine == 0) {
                    if (!stopBefore(k, EEXIST))
                        return -1;
                    shorter = true;
                    continue;
                }
                if (mine < 0 && err == ENOENT && liveGone())
                    return 0; // another process turned it
                // A look that fails otherwise is no answer: a stop, with its error.
                if (mine < 0 && err != ENOENT) {
                    if (!stopBefore(k, err))
                        return -1;
                    shorter = true;
                    continue;
                }
                // Gone since it was seen: a gap, whatever comes back before the rename, which
                // never replaces it.
                there = mine > 0 ? 1 : 0;
            }
            if (there > 0)
                continue;
            if (there == 0 || err == ENOENT) {
                if (k == 0)
                    return 0; // another process turned it
                start = k;
                gap = true;
            } else if (steps.holdEnds(err)) {
                return wait(k, err);
            } else if (!stopBefore(k, err)) {
                return -1;
            } else {
                shorter = true;
            }
        }
        if (shorter)
            continue;
        // A name that can never move, met after something moved, ends this rotation there: the
        // next one meets it before anything moves and turns the chain below it. Met before,
        // the chain below it turns now.
        auto stopAt = [&](size_t k, int err) {
            const bool moved = !out->moves.empty();
            if (!stopBefore(k, err) || moved) {
                errno = err;
                return false;
            }
            shorter = true;
            return true;
        };
        for (size_t k = start; k >= 1 && !shorter; k--) {
            // Only the oldest is replaced; every other name was free when judged or was freed
            // by the rename before, so what is there now another process put there.
            const bool replaces = k == start && !gap;
            bool replacing = false;
            int rc = move(names[k - 1], names[k], replaces, &replacing);
            int err = errno;
            bool lookFailed = false;
            for (int tries = 1; rc != 0 && err == EEXIST && !replaces; tries++) {
                // Taken: by another process's rotation of this log where what is there is the
                // log's (or the live file is gone with that rotation), which goes on down to the
                // live file; else a stop before it. Gone again by the look: free, tried again.
                const int mine = logs(k);
                err = errno;
                if (mine > 0 || (mine < 0 && err == ENOENT && liveGone()))
                    return 0;
                if (mine == 0 || tries >= kTakenTries) {
                    err = EEXIST;
                    break;
                }
                if (err != ENOENT) {
                    lookFailed = true; // no answer: a stop with its error
                    break;
                }
                rc = move(names[k - 1], names[k], false, &replacing);
                err = errno;
            }
            if (rc == 0) {
                // Between two names of one file the system calls a rename that may replace
                // done and moves nothing: the name it leaves can never move as a generation.
                // Asked only where something is still at the name it left.
                if (replacing && steps.mayMove(names[k - 1].c_str()) != 0 &&
                    steps.sameFile(names[k - 1].c_str(), names[k].c_str()) > 0) {
                    if (!stopAt(k - 1, EEXIST))
                        return -1;
                    continue;
                }
                out->moves.push_back({k - 1, k, replaces});
                continue;
            }
            if (lookFailed) {
                if (!stopAt(k, err))
                    return -1;
                continue;
            }
            if (err == ENOENT) {
                if (k == 1)
                    return 0; // another process turned it
                continue;     // a generation gone meanwhile: a gap
            }
            if (err == EEXIST && !replaces) {
                if (!stopAt(k, EEXIST))
                    return -1;
                continue;
            }
            if (steps.holdEnds(err))
                return wait(err == ETXTBSY ? k : k - 1, err); // the file open where it goes
            // A name freed by the rename before refuses only as what moves. The oldest, which
            // this rename replaces, refuses as a folder where a file must go or as another's,
            // and then the chain below tries what moves onto it; a folder that cannot go over
            // a file is itself where a file must go.
            const size_t refuses = replaces && err != ENOTDIR ? k : k - 1;
            if (!stopAt(refuses, err))
                return -1;
        }
        if (!shorter)
            return 0;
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

std::string stopText(const logRotateOutcome_ &out, const char *program, const std::string &live)
{
    char why[1024];
    portMoveRefusal_(out.stop.c_str(), out.stopErr, why, sizeof why);
    std::string line =
        std::string(program) + ": log rotation stops before " + out.stop + ": " + why + "; ";
    line += out.stopAt >= 2 ? "the generation before it is the oldest that goes, " + out.stop +
                                  " and those after it stay as they are,"
                            : live + " keeps its lines and grows past its size";
    line += out.stopErr == ENAMETOOLONG
                ? " until the log is given a shorter name"
                : " until it is removed or renamed (by its owner, where it is not yours)";
    return oneLine(line);
}

} // namespace

bool logRotateLiveStays_(const logRotateOutcome_ &out, int turned)
{
    return turned != 0 && out.held.empty() && !out.stop.empty() && out.stopAt <= 1;
}

std::vector<std::string> logRotateWaits_::news(const logRotateOutcome_ &out, int turned,
                                               const char *program, const std::string &live)
{
    std::vector<std::string> lines;
    if (turned == 0)
        said_.clear();
    // The stop's line moves with the file that holds it, and goes when that file is replaced.
    for (const logRotateMove_ &m : out.moves) {
        if (stopIn_ < 0)
            break;
        if (m.replaced && static_cast<long>(m.to) == stopIn_)
            stopIn_ = -1;
        else if (static_cast<long>(m.from) == stopIn_)
            stopIn_ = static_cast<long>(m.to);
    }
    if (!out.held.empty()) {
        // A wait says nothing new of a stop, which it may have kept the chain from meeting.
        bool said = false;
        for (const std::string &s : said_)
            said = said || s == out.held;
        if (!said) {
            said_.push_back(out.held);
            char line[3 * 4096 + 256];
            logRotateWaitText_(line, sizeof line, program, out.held.c_str(), out.heldErr,
                               live.c_str());
            lines.push_back(line);
        }
    }
    if ((out.held.empty() || !out.stop.empty()) && out.stop != stop_) {
        stop_ = out.stop;
        stopLine_ = stop_.empty() ? std::string() : stopText(out, program, live);
        stopIn_ = -1;
    }
    if (!stop_.empty() && stopIn_ < 0) {
        lines.push_back(stopLine_);
        stopIn_ = 0;
    }
    return lines;
}

void logRotateWaits_::reset()
{
    said_.clear();
    stop_.clear();
    stopLine_.clear();
    stopIn_ = -1;
}

void logRotateWaitText_(char *buf, size_t size, const char *program, const char *held, int err,
                        const char *live)
{
    const char *why = err == EBUSY ? "another program holds it without sharing its deletion (it "
                                     "must share that or let the file go)"
                      : err == ETXTBSY ? "another program has it open, and a file open cannot be "
                                         "replaced (it must let the file go)"
                                       : strerror(err);
    snprintf(buf, size,
             "%s: log rotation waits on %s: %s; %s keeps its lines and grows past its size until "
             "then",
             program, held, why, live);
    for (char *p = buf; *p != '\0'; ++p)
        if (*p == '\n' || *p == '\r')
            *p = ' ';
}
