// The orchestrator's host-name cache: its state and lock, settings, name forms, the forward
// look-up with its lifetimes and DHCP freshness, the stores of both tables and the size bound.
#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "base/net/addrpref.h"
#include "base/net/hostcache.h"
#include "base/net/hostrev.h"
#include "base/runtime/log.h"
#include "orch/net/clientchan.h"
#include "orch/net/lockedns_internal.h"

namespace orchns
{

State st;

namespace
{

int systemByName(const char *name, struct addrinfo **list)
{
    return getaddrinfoPort_(name, -1, AI_CANONNAME, AF_UNSPEC, SOCK_STREAM, list);
}

void systemRelease(struct addrinfo *list)
{
    if (list != nullptr)
        freeaddrinfo(list);
}

time_t systemClock()
{
    return time(nullptr);
}

bool startsWithY(const char *text)
{
    return text != nullptr && (text[0] == 'y' || text[0] == 'Y');
}

// A decimal setting: taken when it is a whole non-negative int, else the old value stays;
// unset gives the default.
int numberSetting(const char *text, int current, int unset)
{
    if (text == nullptr)
        return unset;
    char *end = nullptr;
    errno = 0;
    long v = strtol(text, &end, 10);
    // The ERANGE test covers a 32-bit long and the INT_MAX test a 64-bit one. A rejected text such
    // as "-5" keeps the running value, not the default.
    if (end == text || errno == ERANGE || v < 0 || v > INT_MAX)
        return current;
    return static_cast<int>(v);
}

// Packs a colon-separated list into length-prefixed entries: "example.com:lab" becomes byte 11,
// example.com, byte 3, lab, byte 0. Empty parts between colons are dropped, so a zero length can
// only be the end mark that unifyOfficialName stops at.
void setStripDomains(const char *text)
{
    st.stripDomains.clear();
    st.hasStripDomains = false;
    if (text == nullptr)
        return;
    const char *p = text;
    while (*p != '\0') {
        while (*p == ':')
            p++;
        const char *start = p;
        while (*p != '\0' && *p != ':')
            p++;
        size_t n = static_cast<size_t>(p - start);
        // The packed form has one length byte: a longer suffix cannot be a domain of a name
        // the cache keeps anyway.
        if (n > 0 && n <= 255) {
            st.stripDomains.push_back(static_cast<char>(n));
            st.stripDomains.append(start, n);
        }
    }
    st.stripDomains.push_back('\0');
    st.hasStripDomains = true;
}

bool equalNoCase(const char *a, const char *b, size_t n)
{
    for (size_t i = 0; i < n; i++) {
        unsigned char x = static_cast<unsigned char>(a[i]);
        unsigned char y = static_cast<unsigned char>(b[i]);
        if (x >= 'A' && x <= 'Z')
            x = static_cast<unsigned char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z')
            y = static_cast<unsigned char>(y - 'A' + 'a');
        if (x != y)
            return false;
    }
    return true;
}

const char *errText(int code)
{
    return gai_strerror(code);
}

void dumpList(const struct addrinfo *list, const char *caller, int level, const std::string &title)
{
    if (!tracing())
        return;
    logMsg(level, "%s: %s", caller, title.c_str());
    if (list == nullptr) {
        logMsg(level, "%s: struct addrinfo pointer is NULL", caller);
        return;
    }
    for (const struct addrinfo *ai = list; ai != nullptr; ai = ai->ai_next) {
        char text[1025] = "";
        if (ai->ai_addr == nullptr || sockaddr_ntop(ai->ai_addr, text, sizeof text, 1) == nullptr)
            text[0] = '\0';
        logMsg(level,
               "%s: ai_flags=<%d> ai_family=<%d> ai_socktype=<%d> ai_protocol=<%d> "
               "ai_addrlen=<%d> ai_addr=<%s> ai_canonname=<%s>",
               caller, ai->ai_flags, ai->ai_family, ai->ai_socktype, ai->ai_protocol,
               static_cast<int>(ai->ai_addrlen), text,
               ai->ai_canonname != nullptr ? ai->ai_canonname : "");
    }
}

bool sameAddress(const struct addrinfo *list, const struct sockaddr *addr)
{
    for (const struct addrinfo *ai = list; ai != nullptr; ai = ai->ai_next)
        if (ai->ai_addr != nullptr && sockaddr_cmpAddrMapped(ai->ai_addr, addr) == 0)
            return true;
    return false;
}

// A refreshed name no longer owns the addresses it lost: their reverse records must not keep
// answering with it for a whole lifetime.
void dropReverseOfLostAddresses(const HostRecord &rec, const struct addrinfo *fresh)
{
    for (const struct addrinfo *ai = rec.addresses.head; ai != nullptr; ai = ai->ai_next) {
        if (ai->ai_addr == nullptr || sameAddress(fresh, ai->ai_addr))
            continue;
        std::string key;
        if (addrKey(ai->ai_addr, &key)[0] == '\0')
            continue;
        auto it = st.addrs.find(key);
        // The address may have been claimed by another host since, so the reverse record goes only
        // if it still names this one.
        if (it != st.addrs.end() && !it->second.name.empty() &&
            hostNameEqNoDomain_(it->second.name.c_str(), rec.name.c_str()))
            st.addrs.erase(it);
    }
}

// The lookup of getAi in the records of one entry; true when a record answered.
bool answerFromEntry(NameEntry &entry, const std::string &name, int options,
                     struct addrinfo **result)
{
    time_t t = now();
    bool refresh = (options & kRefresh) != 0;
    for (auto &slot : entry.records) {
        HostRecord *rec = slot.get();
        if (rec == nullptr || !hostNameEqNoDomain_(rec->name.c_str(), name.c_str()))
            continue;
        int pttl = 0;
        int nttl = 0;
        ttlPair(rec->flags, &pttl, &nttl);
        // A hosts-file record answers even on a refresh and does not age. Others live while t is
        // below added + pttl: added at 1000 with a pttl of 60, a record answers at 1059 but not at
        // 1060, and a pttl of 0 leaves it no time at all.
        if (rec->addresses.head != nullptr &&
            (rec->fromHostsFile || (!refresh && t < rec->added + pttl))) {
            int failed = 0;
            struct addrinfo *copy = dupAddrinfo(rec->addresses.head, &failed);
            if (copy == nullptr) {
                logMsg(LOG_ERR, "%s: dupAddrinfo() failed", "getAi");
                continue;
            }
            st.lastError = rec->error;
            rec->lastUsed = t;
            *result = copy;
            return true;
        }
        // A remembered failure also counts as an answer: true with a null list, so getAi must go
        // by the return value and not the pointer. The stored error comes back with it.
        if (rec->addresses.head == nullptr && !refresh && t < rec->added + nttl) {
            st.lastError = rec->error;
            rec->lastUsed = t;
            *result = nullptr;
            return true;
        }
    }
    return false;
}

void dropIfEmpty(const std::string &key)
{
    auto it = st.names.find(key);
    if (it != st.names.end() && it->second.records.empty())
        st.names.erase(it);
}

struct addrinfo *getAi(const std::string &name, int options)
{
    static const char fn[] = "getAi";
    std::string key = shortKey(name);
    struct addrinfo *list = nullptr;
    auto found = st.names.find(key);
    if (found != st.names.end() && answerFromEntry(found->second, name, options, &list))
        return list;
    // With hostCacheDisable set the name table above is still tried first; this branch adds the
    // hosts file before the resolver, and its answer is returned without being cached.
    if (st.hostCacheDisable) {
        list = getAiFromQZMHostFileByName(name.c_str());
        if (list != nullptr) {
            orderList(&list);
            return list;
        }
    }
    if (list == nullptr) {
        if (tracing())
            logMsg(LOG_DEBUG, "%s: entering...for %s", "_getAddrinfoByName_", name.c_str());
        // Cleared before the call because putAiInNameCache copies lastError into the record, where
        // a later hit reads it again.
        st.lastError = 0;
        struct addrinfo *sys = nullptr;
        int rc = name.empty() ? EAI_NONAME : resolveName(name.c_str(), &sys);
        if (rc != 0) {
            st.lastError = rc;
        } else {
            int failed = 0;
            list = dupAddrinfo(sys, &failed);
            releaseList(sys);
            orderList(&list);
        }
    }
    if (list == nullptr && (st.logMask & 8) != 0)
        logMsg(LOG_DEBUG, "%s: failed to get address for host %s, %s", fn, name.c_str(),
               errText(st.lastError));
    // Each outcome has its own lifetime: an address list is kept only with a positive
    // hostCachePttl, a failure only with a positive hostCacheNttl. Ordering is already done, and a
    // hit does not repeat it.
    if (list != nullptr ? st.hostCachePttl <= 0 : st.hostCacheNttl <= 0)
        return list;
    putAiInNameCache(name, list);
    // An address text is an answer, never the name of its own address.
    if (list != nullptr && list->ai_addr != nullptr && !isNumericAddress(name.c_str()))
        putNameInAddrCache(list->ai_addr, name);
    return list;
}

// Candidates for dropping: stale records by last use first, then the rest by age.
struct Victim {
    bool stale;
    time_t order;
    const std::string *key;
    const void *record;
};

bool victimBefore(const Victim &a, const Victim &b)
{
    if (a.stale != b.stale)
        return a.stale;
    return a.order < b.order;
}

size_t keepTarget()
{
    // Going a tenth below the limit leaves room for further inserts before the next sweep: with
    // 1000 allowed, record 1001 brings the table down to 900, dropping 101. Limits under 10 leave
    // no slack, as 5 / 10 is 0.
    return st.maxRecords - st.maxRecords / 10;
}

void evictNames()
{
    if (st.nameRecords <= st.maxRecords)
        return;
    time_t t = now();
    std::vector<Victim> victims;
    for (auto &[key, entry] : st.names) {
        for (auto &rec : entry.records) {
            if (rec->fromHostsFile)
                continue;
            int pttl = 0;
            int nttl = 0;
            ttlPair(rec->flags, &pttl, &nttl);
            // This is the exact reverse of the lifetime test in answerFromEntry, so a stale record
            // is one that can no longer answer.
            bool stale = t >= rec->added + (rec->addresses.head != nullptr ? pttl : nttl);
            victims.push_back({stale, stale ? rec->lastUsed : rec->added, &key, rec.get()});
        }
    }
    size_t excess = st.nameRecords - std::min(keepTarget(), st.nameRecords);
    // Hosts-file records are not candidates, so there may be fewer victims than the excess and the
    // table can stay above its target.
    excess = std::min(excess, victims.size());
    std::partial_sort(victims.begin(), victims.begin() + static_cast<long>(excess), victims.end(),
                      victimBefore);
    std::vector<std::string> touched;
    for (size_t i = 0; i < excess; i++) {
        auto &records = st.names[*victims[i].key].records;
        auto it = std::find_if(records.begin(), records.end(),
                               [&](const auto &r) { return r.get() == victims[i].record; });
        if (it != records.end()) {
            records.erase(it);
            st.nameRecords--;
        }
        touched.push_back(*victims[i].key);
    }
    // A key is listed once per victim, so the same entry may be tried again after it was erased.
    // The list holds copies because the map's own key is gone by then, and dropIfEmpty ignores a
    // key it cannot find.
    for (const std::string &key : touched)
        dropIfEmpty(key);
}

void evictAddrs()
{
    if (st.addrs.size() <= st.maxRecords)
        return;
    time_t t = now();
    std::vector<Victim> victims;
    for (auto &[key, rec] : st.addrs) {
        int pttl = 0;
        int nttl = 0;
        ttlPair(rec.flags, &pttl, &nttl);
        bool stale = t >= rec.added + (!rec.name.empty() ? pttl : nttl);
        victims.push_back({stale, stale ? rec.lastUsed : rec.added, &key, &rec});
    }
    size_t excess = st.addrs.size() - std::min(keepTarget(), st.addrs.size());
    std::partial_sort(victims.begin(), victims.begin() + static_cast<long>(excess), victims.end(),
                      victimBefore);
    std::vector<std::string> keys;
    for (size_t i = 0; i < excess; i++)
        keys.push_back(*victims[i].key);
    for (const std::string &key : keys)
        st.addrs.erase(key);
}

int initConfig(const vemNsCacheConfig *c)
{
    sockStartup();
    if (c == nullptr)
        return 0;
    st.confDir = c->confDir != nullptr ? c->confDir : "";
    st.hostCachePttl = numberSetting(c->positiveTtl, st.hostCachePttl, 86400);
    st.hostCacheNttl = numberSetting(c->negativeTtl, st.hostCacheNttl, 20);
    st.hostCacheDisable = startsWithY(c->cacheDisable) ? 1 : 0;
    st.dhcpEnv = startsWithY(c->dhcp) ? 1 : 0;
    setStripDomains(c->stripDomains);
    st.ipv6Options = (st.ipv6Options & ~1) | (startsWithY(c->preferIPv6) ? 1 : 0);
    // An invalid mask list is dropped without a word.
    st.hasMask = c->preferredIpMask != nullptr && checkIpMaskList_(c->preferredIpMask) >= 0;
    st.preferredIpMask = st.hasMask ? c->preferredIpMask : "";
    st.logFn = c->logFn;
    st.logMask = c->logMask;
    int max =
        numberSetting(c->maxRecords, static_cast<int>(st.maxRecords), VEM_NS_DEFAULT_MAX_RECORDS);
    st.maxRecords = static_cast<size_t>(std::max(max, 1));
    makeNameCacheFromQZMHostFile();
    return 0;
}

} // namespace

// Made on first use and never destroyed, so a call during process exit still finds it; the
// C++ runtime's once-initialisation of a local static makes it exactly once.
std::recursive_mutex &cacheLock()
{
    static std::recursive_mutex *lock = new std::recursive_mutex;
    return *lock;
}

// These pointers sit outside State, so vemNsResetForTests_ leaves them alone. resolveName and
// releaseList belong together: a list must be released by the side that allocated it.
vemNsResolveNameFn resolveName = systemByName;
vemNsReleaseListFn releaseList = systemRelease;
vemNsResolveAddrFn resolveAddr = nb_getnameinfo;
vemNsClockFn clockFn = systemClock;

OwnedList::~OwnedList()
{
    freeAddrList(head);
}

// Takes ownership of list, which must not be the one already held, as that is freed first.
void OwnedList::reset(struct addrinfo *list)
{
    freeAddrList(head);
    head = list;
}

time_t now()
{
    return clockFn();
}

bool tracing()
{
    return st.logFn != nullptr && (st.logMask & 4) != 0;
}

// Checks only that a sink is set. The mask is the caller's business, so an error such as a failed
// copy is logged whatever st.logMask says.
void logMsg(int level, const char *fmt, ...)
{
    if (st.logFn == nullptr)
        return;
    va_list ap;
    va_start(ap, fmt);
    va_list again;
    // The first vsnprintf, which only measures, uses up ap, so the second needs its own copy. A
    // text of 5 characters needs 6 bytes for the terminator, which resize then drops.
    va_copy(again, ap);
    int n = vsnprintf(nullptr, 0, fmt, ap);
    va_end(ap);
    if (n > 0) {
        std::string text(static_cast<size_t>(n) + 1, '\0');
        vsnprintf(text.data(), text.size(), fmt, again);
        text.resize(static_cast<size_t>(n));
        st.logFn(level, text.c_str());
    }
    va_end(again);
}

std::string unifyOfficialName(const std::string &name)
{
    std::string out = name;
    if (st.hasStripDomains) {
        const char *p = st.stripDomains.data();
        while (*p != '\0') {
            size_t n = static_cast<unsigned char>(*p);
            const char *domain = p + 1;
            p = domain + n;
            // A name no longer than the domain stays as it is. Otherwise "Node1.example.com" with
            // the domain example.com gives a cut at 17 - 11 = 6, the dot at index 5 goes as well,
            // and "Node1" is left. Only the first domain that fits is removed.
            if (n >= out.size() || !equalNoCase(out.data() + out.size() - n, domain, n))
                continue;
            size_t cut = out.size() - n;
            if (out[cut - 1] == '.')
                cut--;
            out.resize(cut);
            break;
        }
    }
    for (char &ch : out)
        if (ch >= 'A' && ch <= 'Z')
            ch = static_cast<char>(ch - 'A' + 'a');
    return out;
}

std::string shortKey(const std::string &unified)
{
    // Without a dot find gives npos, the largest size_t, so min picks kMaxName. Names that differ
    // only after the first dot share one entry, which is why an entry can hold several records.
    return unified.substr(0, std::min(unified.find('.'), static_cast<size_t>(kMaxName)));
}

bool isNumericAddress(const char *text)
{
    return text != nullptr && (sockaddr_isIPv4Text(text) == 1 || sockaddr_isIPv6Text(text) == 1);
}

const char *addrKey(const struct sockaddr *addr, std::string *out)
{
    out->clear();
    if (addr == nullptr)
        return out->c_str();
    auto word = [](const unsigned char *b) {
        return static_cast<unsigned>(b[0]) | static_cast<unsigned>(b[1]) << 8 |
               static_cast<unsigned>(b[2]) << 16 | static_cast<unsigned>(b[3]) << 24;
    };
    char text[64];
    if (addr->sa_family == AF_INET) {
        auto *in = reinterpret_cast<const struct sockaddr_in *>(addr);
        snprintf(text, sizeof text, "_ADDR_=%u",
                 word(reinterpret_cast<const unsigned char *>(&in->sin_addr)));
        out->assign(text);
    } else if (addr->sa_family == AF_INET6) {
        auto *b = reinterpret_cast<const unsigned char *>(
            &reinterpret_cast<const struct sockaddr_in6 *>(addr)->sin6_addr);
        static const unsigned char mapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
        if (memcmp(b, mapped, sizeof mapped) == 0)
            snprintf(text, sizeof text, "_ADDR_=%u", word(b + 12));
        else
            snprintf(text, sizeof text, "_ADDR_=%u %u %u %u", word(b), word(b + 4), word(b + 8),
                     word(b + 12));
        out->assign(text);
    }
    // Still empty for a null address or another family, which callers take as no key.
    return out->c_str();
}

void orderList(struct addrinfo **list)
{
    if (*list == nullptr)
        return;
    sortAddrinfoByMask_(list, st.hasMask ? st.preferredIpMask.c_str() : nullptr);
    sortAddrinfoByFamily_(list, st.ipv6Options & 1);
    if ((*list)->ai_canonname != nullptr) {
        std::string unified = unifyOfficialName((*list)->ai_canonname);
        char *copy = strdup(unified.c_str());
        if (copy != nullptr) {
            // Freed only once the copy exists, so a failed strdup keeps the old name. The list
            // must own its name through malloc, which is why getAi orders its own copy and not the
            // resolver's list.
            free((*list)->ai_canonname);
            (*list)->ai_canonname = copy;
        }
    }
}

void ttlPair(int flags, int *pttl, int *nttl)
{
    // With dhcpEnv on, a record with neither bit 1 nor bit 8 gets lifetimes of 0 and, unless it
    // came from the hosts file, is looked up anew each time: 2 & 9 is 0, so no lifetime, while 8 &
    // 9 is 8 and the configured ones apply.
    if (st.dhcpEnv && (flags & (1 | 8)) == 0) {
        *pttl = 0;
        *nttl = 0;
    } else {
        *pttl = st.hostCachePttl;
        *nttl = st.hostCacheNttl;
    }
}

void askHostFlags(const char *name, time_t when, int *flags, time_t *checked)
{
    // A callback that is not set and one that answers -1 are treated alike: flags 0, which under
    // dhcpEnv also means no lifetime in ttlPair.
    int answer = st.hostFlagsFn != nullptr ? st.hostFlagsFn(name, st.hostCachePttl) : -1;
    if (answer == -1) {
        *flags = 0;
        *checked = 0;
    } else {
        *flags = answer;
        *checked = when;
    }
}

struct addrinfo *getAddrinfoByNameEx(const char *name, int options)
{
    static const char fn[] = "ns_getAddrinfoByNameEx_";
    if (tracing())
        logMsg(LOG_DEBUG, "%s: entering...for %s", fn, name != nullptr ? name : "NULL");
    st.lastError = 0;
    if (name == nullptr || name[0] == '\0')
        return nullptr;
    std::string unified = unifyOfficialName(name);
    struct addrinfo *list = getAi(unified, options);
    if (tracing())
        dumpList(list, fn, LOG_DEBUG2, "Address returned for host " + unified);
    return list;
}

HostRecord *appendRecord(NameEntry &entry, const std::string &name)
{
    auto rec = std::make_unique<HostRecord>();
    rec->name = name.substr(0, kMaxName);
    // The record lives behind a unique_ptr, so the pointer returned stays good when the container
    // grows. nameRecords has to move with each append and erase, since evictNames goes by it.
    entry.records.push_back(std::move(rec));
    st.nameRecords++;
    if (tracing())
        logMsg(LOG_DEBUG, "%s: host %s is added to namecache", "putAiInNameCache", name.c_str());
    return entry.records.back().get();
}

void putAiInNameCache(const std::string &name, const struct addrinfo *list)
{
    static const char fn[] = "putAiInNameCache";
    if ((list != nullptr ? st.hostCachePttl : st.hostCacheNttl) < 1)
        return;
    int failed = 0;
    OwnedList copy;
    copy.head = dupAddrinfo(list, &failed);
    if (failed) {
        logMsg(LOG_ERR, "%s: dupAddrinfo() failed", fn);
        return;
    }
    // Taken after the copy has succeeded, because indexing creates the entry and a failed copy
    // would otherwise leave an empty one behind.
    NameEntry &entry = st.names[shortKey(name)];
    HostRecord *rec = nullptr;
    for (auto &slot : entry.records)
        if (hostNameEqNoDomain_(slot->name.c_str(), name.c_str())) {
            rec = slot.get();
            break;
        }
    if (rec == nullptr)
        rec = appendRecord(entry, name);
    // Runs before reset, while the record still holds the old addresses; afterwards there would be
    // nothing to compare.
    dropReverseOfLostAddresses(*rec, copy.head);
    rec->addresses.reset(copy.head);
    // The record owns the list now; left in place, the pointer would be freed a second time by
    // copy's destructor.
    copy.head = nullptr;
    rec->error = st.lastError;
    rec->added = now();
    rec->lastUsed = rec->added;
    rec->fromHostsFile = 0;
    askHostFlags(name.c_str(), rec->added, &rec->flags, &rec->checked);
    // A failed look-up whose flags have bit 2 but not bit 8 gets a list from
    // makeAiStructWithoutAddr in place of none: flags 2 take this path, flags 10 do not. Setting
    // added to 0 puts the record past its lifetime, since a present-day clock is far beyond 0 +
    // 86400, so the next look-up asks again.
    if (rec->addresses.head == nullptr && (rec->flags & 2) != 0 && (rec->flags & 8) == 0) {
        rec->addresses.reset(makeAiStructWithoutAddr(name.c_str()));
        rec->added = 0;
    }
    if (tracing())
        dumpList(rec->addresses.head, fn, LOG_DEBUG,
                 "Address added to namecache for host " + name + ":");
}

void putNameInAddrCache(const struct sockaddr *addr, const std::string &name)
{
    std::string key;
    if (addrKey(addr, &key)[0] == '\0')
        return;
    if ((!name.empty() ? st.hostCachePttl : st.hostCacheNttl) <= 0)
        return;
    if (isNumericAddress(name.c_str()))
        return;
    // Overwrites an earlier name, so an address shared by several hosts carries the latest one
    // stored.
    AddrRecord &rec = st.addrs[key];
    rec.name = name.substr(0, kMaxName);
    rec.error = st.lastError;
    rec.added = now();
    rec.lastUsed = rec.added;
}

void enforceBound()
{
    // The limit applies to each table by itself, so the two together can hold twice maxRecords.
    evictNames();
    evictAddrs();
}

} // namespace orchns

using namespace orchns;

extern "C" {

int ns_initHostCacheLocked(const vemNsCacheConfig *config)
{
    return locked(0, [&] { return initConfig(config); });
}

struct addrinfo *ns_getAddrinfoByNameLocked(const char *host)
{
    return locked<struct addrinfo *>(nullptr, [&] { return getAddrinfoByNameEx(host, 0); });
}

void ns_freeAddrinfoLocked(struct addrinfo *list)
{
    // Takes no lock in spite of the name: the list belongs to the caller and is not part of st.
    freeAddrList(list);
}

struct addrinfo *ns_refreshEntryByNameLocked(const char *host)
{
    return locked<struct addrinfo *>(
        nullptr, [&]() -> struct addrinfo * {
            st.lastError = 0;
            if (host == nullptr || host[0] == '\0')
                return nullptr;
            // kRefresh passes over live records but not hosts-file ones. The new answer replaces
            // the record, even when it is a failure, provided the lifetime setting for that
            // outcome is positive.
            return getAddrinfoByNameEx(host, kRefresh);
        });
}

int ns_getLastErrorLocked(void)
{
    return locked(0, [] { return st.lastError; });
}

char *ns_getStripDomainsLocked(void)
{
    return locked<char *>(nullptr, []() -> char * {
        if (!st.hasStripDomains)
            return nullptr;
        // The copy is in the packed form, to be walked by its length bytes up to the closing zero,
        // and the caller frees it. Null means that no list is set or memory ran out.
        auto *copy = static_cast<char *>(malloc(st.stripDomains.size()));
        if (copy != nullptr)
            memcpy(copy, st.stripDomains.data(), st.stripDomains.size());
        return copy;
    });
}

void ns_logIPv6OptionsLocked(void)
{
    lockedVoid([] {
        if (tracing())
            logMsg(LOG_DEBUG,
                   "%s: preferDualStack = <%d> hostCacheDisable = <%d> dhcpEnv =<%d> "
                   "hostCachePttl = <%d> hostCacheNttl = <%d>",
                   "ns_logIPv6Options", st.ipv6Options & 1, st.hostCacheDisable, st.dhcpEnv,
                   st.hostCachePttl, st.hostCacheNttl);
    });
}

void ns_setHostFlagsFnLocked(vemNsHostFlagsFn fn)
{
    lockedVoid([&] { st.hostFlagsFn = fn; });
}

void ns_setLogMaskLocked(int mask)
{
    lockedVoid([&] { st.logMask = mask; });
}

void ns_setLogFnLocked(vemNsLogFn fn)
{
    lockedVoid([&] { st.logFn = fn; });
}

void ns_setMyHostNameLocked(int on, const char *name)
{
    lockedVoid([&] {
        st.overrideSet = on != 0;
        st.hasOverride = name != nullptr;
        st.myHostNameOverride = name != nullptr ? name : "";
    });
}

void vemNsSetClockFn_(vemNsClockFn fn)
{
    lockedVoid([&] { clockFn = fn != nullptr ? fn : systemClock; });
}

void vemNsSetResolverFns_(vemNsResolveNameFn byName, vemNsReleaseListFn release,
                          vemNsResolveAddrFn byAddr)
{
    lockedVoid([&] {
        // Each null argument falls back on its own, so a custom byName needs its own release
        // passed along with it.
        resolveName = byName != nullptr ? byName : systemByName;
        releaseList = release != nullptr ? release : systemRelease;
        resolveAddr = byAddr != nullptr ? byAddr : nb_getnameinfo;
    });
}

void vemNsResetForTests_(void)
{
    // Replaces the whole state, so the settings and the log and flags callbacks go along with the
    // records.
    lockedVoid([] { st = State(); });
}

void vemNsRecordCounts_(int *names, int *addrs)
{
    // Counts records, not entries: two hosts under one short key count as two names.
    lockedVoid([&] {
        *names = static_cast<int>(st.nameRecords);
        *addrs = static_cast<int>(st.addrs.size());
    });
}
}
