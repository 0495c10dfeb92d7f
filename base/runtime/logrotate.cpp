// One rotation chain for the library's loggers: every file is judged before any moves, the
// oldest is only set aside until the live file has moved, and a step that fails puts back what
// had moved, so a held file never costs a generation.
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

const logRotateSteps_ kPortSteps = {portMayMove_, portRename_, portRemove_};
logRotateSteps_ steps = kPortSteps;

// The oldest's name while the chain turns: beside it and unpredictable, so that no file planted
// at a known name stands in its way.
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
    for (int i = 0; i < 10; i++, bits /= sizeof letters - 1)
        tag += letters[bits % (sizeof letters - 1)];
    return oldest + "." + tag + ".old";
}

} // namespace

void logSetRotateSteps_(const logRotateSteps_ *s)
{
    steps = s != nullptr ? *s : kPortSteps;
}

int logRotateChain_(const std::vector<std::string> &names, std::string *held)
{
    if (names.size() < 2) {
        errno = EINVAL;
        return -1;
    }
    // Judged first: a held file moves nothing at all, rather than moving and moving back.
    for (const std::string &name : names)
        if (steps.mayMove(name.c_str()) != 0) {
            *held = name;
            return -1;
        }
    const std::string aside = asideName(names.back());
    std::vector<std::pair<const std::string *, const std::string *>> moved;
    auto move = [&](const std::string &from, const std::string &to) {
        if (steps.rename(from.c_str(), to.c_str()) == 0) {
            moved.emplace_back(&from, &to);
            return true;
        }
        // A generation that is not there leaves its gap; the live file must move.
        return errno == ENOENT && &from != &names[0];
    };
    const std::string *failed = nullptr;
    if (!move(names.back(), aside))
        failed = &names.back();
    for (size_t k = names.size() - 1; failed == nullptr && k >= 1; k--)
        if (!move(names[k - 1], names[k]))
            failed = &names[k - 1];
    if (failed != nullptr) {
        const int err = errno;
        // Each name going back was freed by its own move; one that cannot go back keeps the
        // name that the moves before it would need.
        for (auto m = moved.rbegin(); m != moved.rend(); ++m)
            if (steps.rename(m->second->c_str(), m->first->c_str()) != 0)
                break;
        *held = *failed;
        errno = err;
        return -1;
    }
    if (!moved.empty() && moved.front().second == &aside)
        steps.remove(aside.c_str());
    return 0;
}

bool logRotateWaits_::news(const std::string &held)
{
    for (const std::string &s : said_)
        if (s == held)
            return false;
    said_.push_back(held);
    return true;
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
