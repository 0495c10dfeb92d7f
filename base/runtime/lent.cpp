// The functions the layers above lend the runtime, with the plain answers that stand before.
#include "base/runtime/lent.h"

#include <atomic>
#include <cstdlib>

#include "base/port/port.h"

namespace
{

// Constant-initialised, so a lender running in another file's static constructor can store here
// before this file has any start-up of its own.
std::atomic<qzTextFn> localHostFn{nullptr};
std::atomic<qzTextFn> tempDirFn{nullptr};
std::atomic<qzLogClassFn> logClassFn{nullptr};
std::atomic<qzTextFn> uppercaseFn{nullptr};
std::atomic<qzSystemLogFn> systemLogFn{nullptr};
std::atomic<int> lastClasses{0};

} // namespace

extern "C" {

void qzLendLocalHostName_(qzTextFn fn)
{
    localHostFn = fn;
}

void qzLendTempDir_(qzTextFn fn)
{
    tempDirFn = fn;
}

void qzLendLogClassListener_(qzLogClassFn fn)
{
    // Stores the listener before reading lastClasses, while qzTellLogClasses_ writes lastClasses
    // before reading the listener. A mask changed at the same moment is therefore heard at least
    // once, perhaps twice.
    logClassFn = fn;
    if (fn != nullptr)
        fn(lastClasses);
}

void qzLendUppercaseDomainParam_(qzTextFn fn)
{
    uppercaseFn = fn;
}

void qzLendSystemLog_(qzSystemLogFn fn)
{
    systemLogFn = fn;
}

qzSystemLogFn qzSystemLog_(void)
{
    return systemLogFn;
}

const char *qzLocalHostName_(void)
{
    // One load serves both the test and the call.
    qzTextFn fn = localHostFn;
    return fn != nullptr ? fn() : nullptr;
}

const char *qzTempDir_(void)
{
    qzTextFn fn = tempDirFn;
    if (fn != nullptr)
        return fn();
    static char systemDir[1024];
    // The static initialiser runs the lookup once, even with several threads.
    static const bool known = [] {
        size_t n = portTempPath_(systemDir, sizeof systemDir);
        // A length of 1024 leaves no room for the terminator, so the answer becomes an empty
        // string.
        if (n == 0 || n >= sizeof systemDir)
            systemDir[0] = '\0';
        return true;
    }();
    (void)known;
    return systemDir;
}

void qzTellLogClasses_(int classMask)
{
    lastClasses = classMask;
    qzLogClassFn fn = logClassFn;
    if (fn != nullptr)
        fn(classMask);
}

const char *qzUppercaseDomainParam_(void)
{
    qzTextFn fn = uppercaseFn;
    return fn != nullptr ? fn() : getenv("QZB_UPPERCASE_DOMAIN_NAME");
}
}
