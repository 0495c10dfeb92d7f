// Small utilities: a rename that retries, an environment setter that keeps its strings, an
// address lookup by numeric port.
#include "orch/foundation/vemmisc.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

#include "base/net/addrpref.h"
#include "orch/foundation/vemlog.h"
#include "orch/foundation/vemmisc_plat.h"
#include "orch/foundation/vemalloc_internal.h"

namespace
{

// Wraps system services for callers that need more than a single call gives: a file move repeated
// until it succeeds or the attempts run out, environment assignments whose memory outlives the
// call, and a lookup taking its port as a number. The system-dependent steps go through the
// vemmisc_plat.h functions. The pause is atomic because it can be changed while another thread is
// renaming; the kept strings are reached only under keptLock.
constexpr int renameAttempts = 50;
std::atomic<unsigned> renamePauseMs{100};

constexpr int keptSlots = 1024;
char **keptStrings = nullptr;
std::mutex keptLock;

} // namespace

extern "C" {

void saferenameSetPause_(unsigned milliseconds)
{
    renamePauseMs = milliseconds;
}

int saferename(const char *oldPath, const char *newPath)
{
    if (oldPath == nullptr || newPath == nullptr)
        return -1;
    int err = 0;
    for (int attempt = 1; attempt <= renameAttempts; attempt++) {
        err = vemMoveFile_(oldPath, newPath);
        if (err == 0) {
            if (attempt > 1)
                vem_log(LOG_WARNING, "%s: MoveFileEx() succeeded after %d attempts", "saferename",
                        attempt);
            return 0;
        }
        vem_log(LOG_ERR, "%s: MoveFileEx() failed (%d)", "saferename", err);
        // No pause follows the last attempt, so 50 attempts wait 49 times, 4.9 seconds at the
        // default 100 ms.
        if (attempt < renameAttempts)
            std::this_thread::sleep_for(std::chrono::milliseconds(renamePauseMs.load()));
    }
    vem_log(LOG_ERR, "%s: MoveFileEx() failed after %d attempts (%d)", "saferename", renameAttempts,
            err);
    return -1;
}

char *envBlockCopy(const char *name)
{
    return name != nullptr ? vemEnvBlockCopy_(name) : nullptr;
}

// The lock covers both the environment change and the table update, so two calls for one name
// cannot free each other's current string.
int setenvKept(const char *name, const char *value)
{
    if (name == nullptr || value == nullptr)
        return -1;
    std::lock_guard<std::mutex> guard(keptLock);
    if (keptStrings == nullptr) {
        keptStrings = static_cast<char **>(vemCalloc_(keptSlots, sizeof(char *)));
        if (keptStrings == nullptr)
            return -1;
    }
    size_t nameLen = strlen(name);
    // The 2 is for the equals sign and the terminator: "A" and "bc" need 5 bytes.
    size_t size = nameLen + strlen(value) + 2;
    auto *assignment = static_cast<char *>(vemMalloc_(size));
    if (assignment == nullptr)
        return -1;
    snprintf(assignment, size, "%s=%s", name, value);
    int rc = vemPutenv_(assignment);
    if (rc != 0) {
        free(assignment);
        return rc;
    }
    // The environment now points at the new string: the old one of this name can go.
    for (int i = 0; i < keptSlots; i++) {
        char *old = keptStrings[i];
        // The test for '=' after the name keeps "PATH" from matching a kept "PATHEXT=..." string.
        if (old != nullptr && strncmp(old, name, nameLen) == 0 && old[nameLen] == '=') {
            free(old);
            keptStrings[i] = assignment;
            return 0;
        }
    }
    // Reached only when no slot holds this name, so a name never takes up a second slot.
    for (int i = 0; i < keptSlots; i++) {
        if (keptStrings[i] == nullptr) {
            keptStrings[i] = assignment;
            return 0;
        }
    }
    return 0; // all slots taken: the string stays with the environment
}

int getaddrinfoByPort(const char *host, int port, int flags, int family, int sockType,
                      struct addrinfo **result, const char *masks, int option)
{
    char service[16];
    const char *serviceText = nullptr;
    if (port >= 0) {
        // Sixteen bytes hold any 32-bit port number with its terminator.
        snprintf(service, sizeof service, "%d", port);
        serviceText = service;
    }
    struct addrinfo hints;
    memset(&hints, 0, sizeof hints);
    hints.ai_flags = flags;
    hints.ai_family = family;
    hints.ai_socktype = sockType;
    return getaddrinfoByMask_(host, serviceText, &hints, result, masks, option);
}

int miscNoop(void)
{
    return 0;
}
}
