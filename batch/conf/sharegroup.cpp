// The operating-system group behind a share holder's name, for the group and share readers.
#include <chrono>
#include <cstring>
#include <new>
#include <string>

#include "base/conf/cputime.h"
#include "base/runtime/errors.h"
#include "base/runtime/log.h"
#include "base/port/port_identity.h"
#include "batch/conf/readertables.h"

namespace
{

// Runs one look-up, with its timing line when the timing level is 3 or more.
template <typename Fn> auto timed(const char *label, Fn lookup)
{
    if (LogClassBits[1] < 3)
        return lookup();
    double user0;
    double sys0;
    processCpuMs_(&user0, &sys0);
    const auto start = std::chrono::steady_clock::now();
    auto result = lookup();
    const double real =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    double user1;
    double sys1;
    processCpuMs_(&user1, &sys1);
    qz_logMsg(LOG_INFO, "L%d %s rtime %.2f ms, utime %.2f ms, stime %.2f ms", 2, label, real,
              user1 - user0, sys1 - sys0);
    return result;
}

} // namespace

extern "C" struct group *getShareUnixGrp(const char *name)
{
    if (name == nullptr)
        return nullptr;
    // A look-up that finds nothing is an answer here, not an error of the caller's.
    const int savedErrno = qzerrno;
    const bool isUser =
        timed("parseShares_getpwnam", [name] { return getpwqzmuserEnh(name) != nullptr; });
    struct group *grp = nullptr;
    const size_t len = strlen(name);
    if (len >= 2 && name[len - 1] == '/') {
        try {
            const std::string bare(name, len - 1);
            grp = timed("parseShares_getprnam", [&bare] { return getgrnamRetry(bare.c_str()); });
        } catch (const std::bad_alloc &) {
            grp = nullptr;
        }
    } else if (!isUser && strcmp(name, "default") != 0 && strcmp(name, "others") != 0) {
        grp = timed("parseShares_getgrnam", [name] { return getgrnamRetry(name); });
    }
    qzerrno = savedErrno;
    return grp;
}
