// State of the orchestrator's host-name cache shared by its units (forward look-ups, hosts
// file, reverse look-ups). Everything here is touched only under the cache lock.
#ifndef QZ_ORCH_NET_LOCKEDNS_INTERNAL_H
#define QZ_ORCH_NET_LOCKEDNS_INTERNAL_H

#include <ctime>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/net/sockaddr.h"
#include "orch/net/lockedns.h"
#include "orch/net/lockedns_seam.h"

namespace orchns
{

constexpr int kMaxName = 1024;
constexpr int kRefresh = 1;

// A list of address entries the cache owns (deep copies, freed with freeAddrList).
struct OwnedList {
    struct addrinfo *head = nullptr;
    OwnedList() = default;
    OwnedList(const OwnedList &) = delete;
    OwnedList &operator=(const OwnedList &) = delete;
    ~OwnedList();
    void reset(struct addrinfo *list = nullptr);
};

// One host known under a short name.
struct HostRecord {
    std::string name;
    time_t added = 0;
    time_t checked = 0;
    OwnedList addresses; // empty: a cached failure
    int flags = 0;
    int error = 0;
    int fromHostsFile = 0;
    time_t lastUsed = 0;
};

struct NameEntry {
    std::vector<std::unique_ptr<HostRecord>> records;
};

struct AddrRecord {
    time_t added = 0;
    time_t checked = 0;
    std::string name; // empty: a cached failure
    int flags = 0;
    int error = 0;
    time_t lastUsed = 0;
};

struct State {
    std::unordered_map<std::string, NameEntry> names;
    std::unordered_map<std::string, AddrRecord> addrs;
    size_t nameRecords = 0;
    int lastError = 0;
    std::string preferredIpMask; // empty: none
    bool hasMask = false;
    std::string myHostName;
    std::string myHostNameOverride;
    bool hasOverride = false;
    bool overrideSet = false;
    int hostCacheDisable = 0;
    int dhcpEnv = 0;
    int hostCachePttl = 86400;
    int hostCacheNttl = 20;
    std::string confDir;
    std::string stripDomains; // packed: length byte, characters; a zero byte ends it
    bool hasStripDomains = false;
    int ipv6Options = 0;
    vemNsHostFlagsFn hostFlagsFn = nullptr;
    vemNsLogFn logFn = nullptr;
    int logMask = 0;
    int hostsFileLoaded = 0;
    size_t maxRecords = VEM_NS_DEFAULT_MAX_RECORDS;
};

extern State st;
extern vemNsResolveNameFn resolveName;
extern vemNsReleaseListFn releaseList;
extern vemNsResolveAddrFn resolveAddr;
extern vemNsClockFn clockFn;

time_t now();
bool tracing();
// Formats the message and hands the text to the log function, when there is one.
void logMsg(int level, const char *fmt, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 2, 3)))
#endif
    ;

// Name forms.
std::string unifyOfficialName(const std::string &name);
std::string shortKey(const std::string &unified);
bool isNumericAddress(const char *text);
const char *addrKey(const struct sockaddr *addr, std::string *out);
// Orders a list by the preferred masks and the family preference, and unifies its name.
void orderList(struct addrinfo **list);
// The time-to-live pair of a record with these flags.
void ttlPair(int flags, int *pttl, int *nttl);
void askHostFlags(const char *name, time_t when, int *flags, time_t *checked);

// Forward look-ups and stores.
struct addrinfo *getAddrinfoByNameEx(const char *name, int options);
void putAiInNameCache(const std::string &name, const struct addrinfo *list);
void putNameInAddrCache(const struct sockaddr *addr, const std::string &name);
HostRecord *appendRecord(NameEntry &entry, const std::string &name);

// Hosts file and ranges.
void makeNameCacheFromQZMHostFile();
struct addrinfo *getAiFromQZMHostFileByName(const char *name);
int getNiFromQZMHostFileBySockaddr(const struct sockaddr *addr, char *buf, int size);

// Reverse look-ups and the operations on both.
char *getmyhostname();

// Keeps both tables within the bound.
void enforceBound();

// The process-wide cache lock: made once on first use, never destroyed.
std::recursive_mutex &cacheLock();

// Runs an operation under the cache lock, keeps the tables within the bound afterwards, and
// turns a memory shortage into the operation's failure result.
template <class R, class F> R locked(R failure, F &&body) noexcept
{
    try {
        std::lock_guard<std::recursive_mutex> hold(cacheLock());
        R result = body();
        enforceBound();
        return result;
    } catch (...) {
        return failure;
    }
}

template <class F> void lockedVoid(F &&body) noexcept
{
    locked(0, [&] {
        body();
        return 0;
    });
}

} // namespace orchns

#endif
