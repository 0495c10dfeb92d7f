// The host-name cache: settings, the forward table and the look-ups by name, and the rules
// for storing answers and failures with their lifetimes.
#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/net/addrpref.h"
#include "base/runtime/errors.h"
#include "base/runtime/lent.h"
#include "base/net/hostcache_internal.h"
#include "base/net/hostrev.h"
#include "base/net/hostsfile.h"
#include "base/runtime/log.h"
#include "base/port/port.h"

namespace nscache
{

namespace
{

// Lifetimes are in seconds, added to time_t stamps: an address list answers for a day, a stored
// failure for 20 seconds.
constexpr int kDefaultPttl = 86400;
constexpr int kDefaultNttl = 20;
// Each packed suffix starts with a length byte; up to 127 it stays positive even when read through
// the plain char pointer that ns_getStripDomains_ returns.
constexpr size_t kMaxStripDomain = 127;

// The canonical name is requested because canonInto, dropReverseOf and the flag renewal in
// ns_updateCache all read it from the answer.
int systemResolveName(const char *name, struct addrinfo **list)
{
    return getaddrinfoPort_(name, -1, AI_CANONNAME, AF_UNSPEC, SOCK_STREAM, list);
}

void systemReleaseList(struct addrinfo *list)
{
    freeSysAddrinfo_(list);
}

// An empty list holds no address, so dropReverseOf called with no current list treats every old
// address as lost.
bool hasAddr(const struct addrinfo *list, const struct sockaddr *addr)
{
    for (; list != nullptr; list = list->ai_next)
        if (list->ai_addr != nullptr && sockaddr_cmpAddrMapped(list->ai_addr, addr) == 0)
            return true;
    return false;
}

// The size setting: a whole number of 1 or more, else the default.
int parseCacheSize(const char *text)
{
    if (text == nullptr)
        return kDefaultCacheSize;
    char *end = nullptr;
    // strtoll reports overflow through errno alone, so it must be zero beforehand. Trailing text
    // is refused as well: "500" gives 500, while "500x" and "0" give the default.
    errno = 0;
    long long value = strtoll(text, &end, 10);
    if (end == text || *end != '\0' || errno == ERANGE || value < 1 || value > INT_MAX)
        return kDefaultCacheSize;
    return static_cast<int>(value);
}

} // namespace

// The values are positional and must follow the field order of Settings; ns_resetForTests_ repeats
// the same list. The hostsDir, stripDomains and preferredIpMask texts are heap blocks owned here,
// freed before they are replaced.
Settings settings = {kDefaultPttl, kDefaultNttl, 0,       0, nullptr, 0,
                     nullptr,      nullptr,      nullptr, 0, nullptr, kDefaultCacheSize};
State state = {};

// A list made by resolveName goes back through releaseList. The cache hands out and stores copies
// from dupAddrinfo, which are freed with freeAddrList, so the two kinds must not be mixed.
nsResolveNameFn resolveName = systemResolveName;
nsReleaseListFn releaseList = systemReleaseList;
nsResolveAddrFn resolveAddr = nb_getnameinfo;
nsClockFn clockFn = nullptr;

// Lifetimes are all measured against this clock, so a function set by ns_setClockFn_ can make
// records expire without waiting.
time_t now()
{
    return clockFn != nullptr ? clockFn() : time(nullptr);
}

bool traceOn()
{
    return (settings.logClassMask & LC_TRACE) != 0;
}

bool commOn()
{
    return (settings.logClassMask & LC_COMM) != 0;
}

void logMsg(int level, const char *fmt, ...)
{
    if (settings.logFn == nullptr)
        return;
    char text[kMsgSize];
    va_list args;
    va_start(args, fmt);
    vsnprintf(text, sizeof text, fmt, args);
    va_end(args);
    // The finished text goes out as an argument of "%s", so a percent sign inside a host name is
    // not read as a format again. Text beyond kMsgSize is cut.
    if (text[0] != '\0')
        settings.logFn(level, "%s", text);
}

// The text lives in one static buffer and lasts until the next call, so use it at once. A code
// without a resolver message still gives a text, such as "error 7".
const char *errText(int code)
{
    static char text[256];
    if (portResolverMessage_(code, text, sizeof text) == nullptr)
        snprintf(text, sizeof text, "error %d", code);
    return text;
}

bool copyWhole(char *dst, size_t size, const char *src)
{
    // The terminator needs a byte too: a buffer of 5 takes a name of 4 characters and refuses one
    // of 5, leaving the buffer untouched.
    size_t n = strlen(src);
    if (dst == nullptr || n >= size)
        return false;
    memcpy(dst, src, n + 1);
    return true;
}

// The text before the first dot is the key of the name table: "web1.example.org" gives "web1".
// Hosts that differ only in their domain therefore share one entry and are told apart by its
// records.
bool shortName(const char *name, char *out, size_t size)
{
    size_t n = strcspn(name, ".");
    if (n > NS_MAXHOSTNAMELEN || n >= size)
        return false;
    memcpy(out, name, n);
    out[n] = '\0';
    return true;
}

// True for the ::ffff:a.b.c.d form, whose last four bytes are the IPv4 address that addrKey uses.
bool isV4Mapped(const struct sockaddr *addr)
{
    static const unsigned char prefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
    if (addr == nullptr || addr->sa_family != AF_INET6)
        return false;
    const auto *in6 = reinterpret_cast<const struct sockaddr_in6 *>(addr);
    return memcmp(&in6->sin6_addr, prefix, sizeof prefix) == 0;
}

// Makes the reverse table's key in a static buffer that the next call overwrites. A null address
// or another family gives an empty key, which putNameInAddrCache refuses.
const char *addrKey(const struct sockaddr *addr)
{
    static char key[80];
    key[0] = '\0';
    if (addr == nullptr)
        return key;
    unsigned int w[4];
    if (addr->sa_family == AF_INET) {
        memcpy(&w[0], &reinterpret_cast<const struct sockaddr_in *>(addr)->sin_addr, 4);
        snprintf(key, sizeof key, "_ADDR_=%u", w[0]);
    } else if (addr->sa_family == AF_INET6) {
        const auto *bytes = reinterpret_cast<const unsigned char *>(
            &reinterpret_cast<const struct sockaddr_in6 *>(addr)->sin6_addr);
        memcpy(w, bytes, 16);
        // A mapped address shares the record of its IPv4 form.
        if (isV4Mapped(addr))
            snprintf(key, sizeof key, "_ADDR_=%u", w[3]);
        else
            snprintf(key, sizeof key, "_ADDR_=%u %u %u %u", w[0], w[1], w[2], w[3]);
    }
    return key;
}

// Safe to repeat: the first call makes both tables and later ones return at once. The storing
// functions do nothing until it has run.
void ensureTables()
{
    if (state.initialised)
        return;
    if (traceOn())
        logMsg(
            LOG_DEBUG,
            "%s: hostCacheDisable = <%d> dhcpEnv =<%d> hostCachePttl = <%d> hostCacheNttl = <%d>",
            "initializeHostCache", settings.hostCacheDisable, settings.dhcpEnv,
            settings.hostCachePttl, settings.hostCacheNttl);
    h_initTab(&state.nameCache, kTableSize);
    h_initTab(&state.addrCache, kTableSize);
    state.initialised = 1;
}

// Takes out a whole short name with all its hosts. The records go first, since each one's bound
// refers to this entry; callers don't touch the entry afterwards.
void removeNameEntry(HashEntry *entry)
{
    auto *data = static_cast<nsNameEntry *>(entry->data);
    if (data != nullptr) {
        for (int i = 0; i < data->count; i++)
            if (data->hosts[i] != nullptr)
                freeHostRec(data->hosts[i]);
        // With a single record the array is the slot inside data itself, which is not a block of
        // its own and must not be freed separately.
        if (data->hosts != &data->first)
            free(data->hosts);
        free(data);
        entry->data = nullptr;
    }
    h_removeEnt_(&state.nameCache, entry);
}

// Takes the address of the head because sorting can put another node first. Callers order before
// they call unifyCanonName, which looks at the head alone.
void orderList(struct addrinfo **list)
{
    sortAddrinfoByMask_(list, settings.preferredIpMask);
    sortAddrinfoByFamily_(list, settings.preferDualStack);
}

// The old name is released with free, so pass a list the cache copied, not one straight from the
// resolver. If no memory is left the name stays as it was.
void unifyCanonName(struct addrinfo *list)
{
    if (list == nullptr || list->ai_canonname == nullptr)
        return;
    char *unified = unifiedCopy(list->ai_canonname);
    if (unified != nullptr) {
        free(list->ai_canonname);
        list->ai_canonname = unified;
    }
}

// An answer of -1, or no function at all, gives flags 0 and stamp 0; the zero stamp looks expired,
// so the next ns_updateCache asks again.
void askHostFlags(const char *name, time_t when, int *flags, time_t *stamp)
{
    int answer = settings.hostFlagsFn != nullptr
                     ? settings.hostFlagsFn(name, settings.hostCachePttl, 0, 0)
                     : -1;
    *flags = answer == -1 ? 0 : answer;
    *stamp = answer == -1 ? 0 : when;
}

// Asks the resolver without reading or storing any record. The caller owns the result and frees it
// with freeAddrList; on a resolver failure the code is left in state.lastError, where
// putAiInNameCache picks it up.
struct addrinfo *resolveByName(const char *name)
{
    static const char fn[] = "_getAddrinfoByName_";
    if (traceOn())
        logMsg(LOG_DEBUG, "%s: entering...for %s", fn, name);
    state.lastError = 0;
    struct addrinfo *sys = nullptr;
    int rc = resolveName(name, &sys);
    if (rc != 0) {
        state.lastError = rc;
        // A resolver may have set the list even though it failed, so it is released here too.
        if (sys != nullptr)
            releaseList(sys);
        return nullptr;
    }
    int failed = 0;
    struct addrinfo *answer = dupAddrinfo(sys, &failed);
    if (sys != nullptr)
        releaseList(sys);
    if (answer == nullptr)
        return nullptr;
    orderList(&answer);
    unifyCanonName(answer);
    return answer;
}

// Adds one host to an entry and returns its record, still without addresses. On failure the entry
// keeps its earlier records, and failedCall names the step for the caller's log line.
nsHostRec *appendHostRec(nsNameEntry *data, const char *name, const char **failedCall)
{
    // The name lives after the record, in its own block: a record costs what its name needs.
    size_t n = strlen(name);
    auto *rec = n <= NS_MAXHOSTNAMELEN
                    ? static_cast<nsHostRec *>(calloc(1, sizeof(nsHostRec) + n + 1))
                    : nullptr;
    if (rec == nullptr) {
        *failedCall = "calloc";
        return nullptr;
    }
    // The record and its name are one block, so freeHostRec frees no name and the pointer must not
    // be replaced by another allocation.
    rec->name = reinterpret_cast<char *>(rec + 1);
    memcpy(rec->name, name, n + 1);
    // Most short names hold one record: its slot is inside the entry's data. Past it the
    // array doubles, so that a short name of many hosts (a range) costs no copy per host.
    nsHostRec **grown = data->hosts;
    // Slots grow in steps: the first record uses the inner slot, the second moves both to an array
    // of 4, the fifth makes it 8, the ninth 16.
    if (data->hosts == nullptr || (data->hosts == &data->first && data->count == 0)) {
        grown = &data->first;
    } else if (data->hosts == &data->first) {
        grown = static_cast<nsHostRec **>(malloc(4 * sizeof(nsHostRec *)));
        if (grown != nullptr) {
            grown[0] = data->first;
            data->capacity = 4;
        }
    } else if (data->count >= data->capacity) {
        // Doubling is done in size_t so that a large count cannot overflow int; a result above
        // INT_MAX counts as a failed allocation because capacity is an int.
        const size_t slots = 2 * static_cast<size_t>(data->count);
        grown = slots <= INT_MAX
                    ? static_cast<nsHostRec **>(realloc(data->hosts, slots * sizeof(nsHostRec *)))
                    : nullptr;
        if (grown != nullptr)
            data->capacity = static_cast<int>(slots);
    }
    // data->hosts has not been changed yet, and a failed realloc leaves the old block valid, so
    // only the new record has to go.
    if (grown == nullptr) {
        free(rec);
        *failedCall = "realloc";
        return nullptr;
    }
    data->hosts = grown;
    data->hosts[data->count++] = rec;
    return rec;
}

// The record leaves its bound while its memory is still valid. Its pointer in the entry's array is
// left for the caller to deal with.
void freeHostRec(nsHostRec *rec)
{
    boundLeave(&rec->bound);
    freeAddrList(rec->addrs);
    free(rec);
}

// Removes one record and, when it was the last, the whole entry. The entry is found through the
// record's bound and read before the record is freed; a record whose bound names no entry is left
// alone.
void dropHostRec(nsHostRec *rec)
{
    HashEntry *entry = rec->bound.entry;
    auto *data = entry != nullptr ? static_cast<nsNameEntry *>(entry->data) : nullptr;
    if (data == nullptr)
        return;
    for (int i = 0; i < data->count; i++) {
        if (data->hosts[i] != rec)
            continue;
        // The others keep their order: the first match answers.
        memmove(&data->hosts[i], &data->hosts[i + 1],
                static_cast<size_t>(data->count - i - 1) * sizeof(nsHostRec *));
        // With four hosts and index 1 removed, two pointers have moved down and the count becomes
        // 3; the array itself does not shrink.
        data->count--;
        freeHostRec(rec);
        break;
    }
    if (data->count == 0)
        removeNameEntry(entry);
}

// The copy is made before the old name is freed, so a failure keeps the old name and a text inside
// the record itself could be passed.
bool setAddrName(nsAddrRec *rec, const char *name)
{
    if (strlen(name) > NS_MAXHOSTNAMELEN)
        return false;
    char *copy = strdup(name);
    if (copy == nullptr)
        return false;
    free(rec->name);
    rec->name = copy;
    return true;
}

// The reverse counterpart of removeNameEntry: an address has one record, which leaves its bound
// before it is freed.
void removeAddrEntry(HashEntry *entry)
{
    auto *rec = static_cast<nsAddrRec *>(entry->data);
    if (rec != nullptr) {
        boundLeave(&rec->bound);
        free(rec->name);
        free(rec);
        entry->data = nullptr;
    }
    h_removeEnt_(&state.addrCache, entry);
}

void dropReverseOf(const struct addrinfo *old, const struct addrinfo *current, const char *name)
{
    for (const struct addrinfo *ai = old; ai != nullptr; ai = ai->ai_next) {
        if (ai->ai_addr == nullptr || hasAddr(current, ai->ai_addr))
            continue;
        HashEntry *entry = h_findEnt_(&state.addrCache, addrKey(ai->ai_addr));
        auto *rec = entry != nullptr ? static_cast<nsAddrRec *>(entry->data) : nullptr;
        // An address that has since been stored under another host's name stays, and so does a
        // stored failure, whose name is empty.
        if (rec != nullptr && rec->name[0] != '\0' &&
            (hostNameEqNoDomain_(rec->name, name) ||
             (old->ai_canonname != nullptr && hostNameEqNoDomain_(rec->name, old->ai_canonname))))
            removeAddrEntry(entry);
    }
}

// A text of nothing but digits and dots counts as numeric, so "127.1" does and "3com" does not.
// The empty text is excluded first, because it would pass the digit test and it stands for a
// failure in the reverse cache.
bool isNumericAddrText(const char *text)
{
    if (sockaddr_isIPv4Text(text) || sockaddr_isIPv6Text(text))
        return true;
    // The resolver also takes the short dotted and plain-number forms, and IPv6 texts with a
    // zone; no host name holds a ":".
    return text[0] != '\0' &&
           (text[strspn(text, "0123456789.")] == '\0' || strchr(text, ':') != nullptr);
}

// Stores a copy of list for name, or a failure when list is null; the caller keeps its own list.
// state.lastError must still hold this look-up's result. The entry may be removed on the way, so
// callers must not use it afterwards.
void putAiInNameCache(const char *name, const struct addrinfo *list, HashEntry *entry, int isNew)
{
    static const char fn[] = "putAiInNameCache";
    if (name == nullptr || (list != nullptr && settings.hostCachePttl < 1) ||
        (list == nullptr && settings.hostCacheNttl < 1) || !state.initialised)
        return;
    if (entry == nullptr) {
        char key[NS_MAXHOSTNAMELEN + 1];
        if (!shortName(name, key, sizeof key))
            return;
        entry = h_addEnt_(&state.nameCache, key, &isNew);
        if (entry == nullptr) {
            logMsg(LOG_ERR, "%s: h_addEnt_() failed", fn);
            return;
        }
    }
    // A null copy is normal for a stored failure, so the separate flag is what tells a lack of
    // memory.
    int failed = 0;
    struct addrinfo *copy = dupAddrinfo(list, &failed);
    if (failed) {
        // A new entry without data is taken out again; one that already has records keeps its old
        // answers.
        if (isNew || entry->data == nullptr)
            h_removeEnt_(&state.nameCache, entry);
        logMsg(LOG_ERR, "%s: dupAddrinfo() failed", fn);
        return;
    }
    if (isNew || entry->data == nullptr) {
        entry->data = calloc(1, sizeof(nsNameEntry));
        if (entry->data == nullptr) {
            // errno is saved first, since the clean-up calls that follow may change it.
            int err = errno;
            freeAddrList(copy);
            h_removeEnt_(&state.nameCache, entry);
            logMsg(LOG_ERR, "%s: %s() failed, %s.", fn, "calloc", strerror(err));
            return;
        }
    }
    auto *data = static_cast<nsNameEntry *>(entry->data);
    nsHostRec *rec = nullptr;
    for (int i = 0; i < data->count && rec == nullptr; i++) {
        if (data->hosts[i] == nullptr) {
            if (traceOn())
                logMsg(LOG_DEBUG, "%s: hname = <%s>, data->array[%d] is NULL", fn, name, i);
        } else if (hostNameEqNoDomain_(name, data->hosts[i]->name)) {
            rec = data->hosts[i];
        }
    }
    if (rec == nullptr) {
        const char *failedCall = nullptr;
        rec = appendHostRec(data, name, &failedCall);
        if (rec == nullptr) {
            int err = errno;
            freeAddrList(copy);
            // An entry just made for this host would stay behind empty; one with other hosts must
            // survive.
            if (data->count == 0)
                removeNameEntry(entry);
            if (strcmp(failedCall, "realloc") == 0)
                logMsg(LOG_ERR, "%s: %s() failed, %s.", fn, failedCall, strerror(err));
            else
                logMsg(LOG_ERR, "%s: %s() failed, %s", fn, failedCall, strerror(err));
            return;
        }
        if (traceOn())
            logMsg(LOG_DEBUG, "%s: host %s is added to namecache", fn, name);
    }
    // Addresses the host no longer has must not keep answering with its name.
    struct addrinfo *old = rec->addrs;
    // The order matters: dropReverseOf still reads the old list and its canonical name, so that
    // list is freed after it.
    rec->addrs = copy;
    dropReverseOf(old, copy, name);
    freeAddrList(old);
    rec->err = state.lastError;
    rec->resolvedAt = now();
    askHostFlags(name, rec->resolvedAt, &rec->flags, &rec->flagsStamp);
    // Here copy is null, so rec->addrs is empty and the placeholder overwrites nothing.
    if (copy == nullptr && (rec->flags & 2) != 0 && (rec->flags & 8) == 0) {
        // A DHCP host keeps its name while it has no address.
        rec->addrs = makeAiStructWithoutAddr(name);
        // A zero stamp makes the placeholder expired from the start, so the next look-up asks the
        // resolver again.
        rec->resolvedAt = 0;
    }
    // Records from the hosts file stay outside the bound on the cache's size. The last argument
    // tests copy, not rec->addrs, so a DHCP placeholder still goes in as a failure.
    if (!rec->fromHostsFile)
        boundFilled(&rec->bound, kForward, entry, copy == nullptr);
    if (traceOn()) {
        char title[kMsgSize];
        snprintf(title, sizeof title, "Address added to namecache for host %s:", name);
        dumpAddrinfo(rec->addrs, fn, LOG_DEBUG, title);
    }
    // Trimming comes after the last read of the record here.
    boundTrim(kForward, &rec->bound);
}

// Stores the name of an address; an empty name stores a failed reverse look-up, while a null one
// stores nothing.
void putNameInAddrCache(const struct sockaddr *addr, const char *name)
{
    static const char fn[] = "putNameInAddrCache";
    const char *key = addrKey(addr);
    // A numeric text names no host: the address keeps the name the resolver gives it.
    if (key[0] == '\0' || name == nullptr || !state.initialised || isNumericAddrText(name))
        return;
    // A found name and a failure have separate lifetimes, and a lifetime of 0 turns storing off
    // for that kind alone.
    if (name[0] != '\0' ? settings.hostCachePttl <= 0 : settings.hostCacheNttl <= 0)
        return;
    int isNew = 0;
    HashEntry *entry = h_addEnt_(&state.addrCache, key, &isNew);
    if (entry == nullptr) {
        logMsg(LOG_ERR, "%s: h_addEnt_() failed", fn);
        return;
    }
    if (isNew || entry->data == nullptr) {
        auto *made = static_cast<nsAddrRec *>(calloc(1, sizeof(nsAddrRec)));
        // A new record starts with an empty name, so rec->name is not null for the code that reads
        // its first character, here and in dropReverseOf.
        if (made == nullptr || !setAddrName(made, "")) {
            free(made);
            h_removeEnt_(&state.addrCache, entry);
            logMsg(LOG_ERR, "%s: calloc failed", fn);
            return;
        }
        entry->data = made;
    }
    auto *rec = static_cast<nsAddrRec *>(entry->data);
    // A failure does not erase a name already known: the record takes the new error and time but
    // keeps its name, and is filed below by the name it holds.
    if (name[0] != '\0')
        setAddrName(rec, name);
    rec->err = state.lastError;
    rec->resolvedAt = now();
    boundFilled(&rec->bound, kReverse, entry, rec->name[0] == '\0');
    boundTrim(kReverse, &rec->bound);
}

} // namespace nscache

using namespace nscache;

namespace
{

// A lifetime text: a base-10 number of 0 or more; anything else keeps the previous value.
int parseLifetime(const char *text, int previous, int dflt)
{
    // A missing text resets the lifetime to the default, while an unusable one keeps the value
    // from before.
    if (text == nullptr)
        return dflt;
    char *end = nullptr;
    errno = 0;
    long long value = strtoll(text, &end, 10);
    // Text after the digits is accepted here, unlike in parseCacheSize: "30s" gives 30. Zero is
    // valid and switches storing off.
    if (end == text || errno == ERANGE || value < 0 || value > INT_MAX)
        return previous;
    return static_cast<int>(value);
}

bool isYes(const char *text)
{
    return text != nullptr && (text[0] == 'y' || text[0] == 'Y');
}

char *copyOrNull(const char *text)
{
    return text != nullptr ? strdup(text) : nullptr;
}

// The ":"-separated suffixes packed as length byte and characters, ended by a zero byte. A
// suffix too long for its length byte is dropped, not cut into another domain.
unsigned char *packStripDomains(const char *text)
{
    if (text == nullptr)
        return nullptr;
    // Each element of n characters takes n + 1 bytes, never more than it took in the text.
    auto *out = static_cast<unsigned char *>(malloc(strlen(text) + 2));
    if (out == nullptr)
        return nullptr;
    // "a.com:b.org" has 11 characters and packs into 13 bytes: 5, "a.com", 5, "b.org", 0. That is
    // exactly the allocated length plus 2.
    size_t at = 0;
    for (const char *p = text; *p != '\0';) {
        size_t n = strcspn(p, ":");
        // An empty element, as between two colons, must be skipped: its length byte would be 0 and
        // end the list early.
        if (n > 0 && n <= kMaxStripDomain) {
            out[at++] = static_cast<unsigned char>(n);
            memcpy(out + at, p, n);
            at += n;
        }
        p += n;
        if (*p == ':')
            p++;
    }
    out[at] = 0;
    return out;
}

// Counts the closing zero byte too, so the two five-letter suffixes above measure 6 + 6 + 1 = 13.
size_t packedSize(const unsigned char *packed)
{
    size_t n = 0;
    while (packed[n] != 0)
        n += 1 + packed[n];
    return n + 1;
}

// The normal form of a name, made in its own buffer: suffix cut, lower case.
void unifyInPlace(char *copy)
{
    size_t len = strlen(copy);
    // The first matching suffix wins, so their configured order matters. "Web1.Example.com" with
    // suffix "example.com" has 16 characters less 11, a cut at 5, moved to 4 by the dot, leaving
    // "web1".
    for (const unsigned char *p = settings.stripDomains; p != nullptr && *p != 0; p += 1 + *p) {
        size_t n = *p;
        // A name no longer than the suffix is left whole, so cutting cannot empty it and copy[cut
        // - 1] stays inside the text.
        if (n >= len || !equalNoCase(copy + len - n, reinterpret_cast<const char *>(p + 1), n))
            continue;
        size_t cut = len - n;
        if (copy[cut - 1] == '.')
            cut--;
        copy[cut] = '\0';
        break;
    }
    // Lowering only A to Z keeps the result independent of the locale.
    for (char *c = copy; *c != '\0'; c++)
        if (*c >= 'A' && *c <= 'Z')
            *c = static_cast<char>(*c - 'A' + 'a');
}

} // namespace

// The name cache's own copy in normal form; the host-entry cache's is unifyOfficialName, which
// reports a failure in words of its own.
char *nscache::unifiedCopy(const char *name)
{
    char *copy = strdup(name);
    if (copy == nullptr) {
        logMsg(LOG_ERR, "%s: strdup(%s) failed, %s", "unifyOfficialName", name, strerror(errno));
        return nullptr;
    }
    unifyInPlace(copy);
    return copy;
}

namespace
{

// The limit lets an accepted name fit, with its terminator, the NS_MAXHOSTNAMELEN + 1 buffers used
// for look-ups.
bool validName(const char *host)
{
    return host != nullptr && host[0] != '\0' && strlen(host) <= NS_MAXHOSTNAMELEN;
}

// An entry that holds no record goes, so that names never stored take no room.
void dropIfEmpty(HashEntry *entry)
{
    auto *data = entry != nullptr ? static_cast<nsNameEntry *>(entry->data) : nullptr;
    if (entry != nullptr && (data == nullptr || data->count == 0))
        removeNameEntry(entry);
}

// The forward look-up behind ns_getAddrinfoByNameEx_, on a unified name.
struct addrinfo *getAi(const char *name, int options)
{
    // Tries the cached records, then the hosts file if hostCacheDisable is set, then the resolver,
    // whose answer or failure is stored. The returned list belongs to the caller.
    static const char fn[] = "getAi";
    char key[NS_MAXHOSTNAMELEN + 1];
    if (!shortName(name, key, sizeof key))
        return nullptr;
    HashEntry *entry = nullptr;
    int isNew = 0;
    if (state.initialised) {
        // Finds or creates the entry in one step, so it can be handed to putAiInNameCache without
        // a second search. Paths that store nothing must therefore call dropIfEmpty.
        entry = h_addEnt_(&state.nameCache, key, &isNew);
        if (entry == nullptr)
            logMsg(LOG_ERR, "%s: h_addEnt_() failed", fn);
    }
    bool refresh = (options & NS_OPT_REFRESH) != 0;
    if (entry != nullptr && !isNew && entry->data != nullptr) {
        auto *data = static_cast<nsNameEntry *>(entry->data);
        time_t t = now();
        for (int i = 0; i < data->count; i++) {
            nsHostRec *rec = data->hosts[i];
            if (rec == nullptr || !hostNameEqNoDomain_(name, rec->name))
                continue;
            // In a DHCP environment such a host gets lifetimes of 0, so its record is out of date
            // at once and each look-up asks again.
            bool dhcpHost = settings.dhcpEnv && (rec->flags & 2) != 0 && (rec->flags & 8) == 0;
            time_t pttl = dhcpHost ? 0 : settings.hostCachePttl;
            time_t nttl = dhcpHost ? 0 : settings.hostCacheNttl;
            if (rec->addrs != nullptr) {
                // A hosts-file record answers whatever its age, even on a refresh. Others expire:
                // stored at 1000 with a lifetime of 86400, one answers up to 87399 and no longer
                // at 87400.
                if (rec->fromHostsFile || (t < rec->resolvedAt + pttl && !refresh)) {
                    state.lastError = rec->err;
                    int failed = 0;
                    struct addrinfo *copy = dupAddrinfo(rec->addrs, &failed);
                    if (!failed) {
                        boundUsed(&rec->bound);
                        return copy;
                    }
                    // Failing to copy does not end the look-up; it goes on towards the resolver.
                    logMsg(LOG_ERR, "%s: dupAddrinfo() failed", fn);
                }
            } else if (t < rec->resolvedAt + nttl && !refresh) {
                // A failure still within its lifetime is answered with its old error code, sparing
                // a repeated question to the resolver.
                state.lastError = rec->err;
                boundUsed(&rec->bound);
                return nullptr;
            }
        }
    }
    // With this setting ns_initConfig_ does not load the hosts file into the tables, so the file
    // is consulted here and its answer is returned without being stored.
    if (settings.hostCacheDisable) {
        struct addrinfo *fromFile = getAiFromQZMHostFileByName(name);
        if (fromFile != nullptr) {
            orderList(&fromFile);
            unifyCanonName(fromFile);
            dropIfEmpty(entry);
            return fromFile;
        }
    }
    struct addrinfo *answer = resolveByName(name);
    if (answer == nullptr && commOn())
        logMsg(LOG_DEBUG, "%s: failed to get address for host %s, %s", fn, name,
               errText(state.lastError));
    bool storable = answer != nullptr ? settings.hostCachePttl > 0 : settings.hostCacheNttl > 0;
    if (entry != nullptr && storable) {
        // The forward record comes first, as storing it clears reverse records of lost addresses.
        // Then the first address, after ordering, gets this name; the other addresses get none
        // here.
        putAiInNameCache(name, answer, entry, isNew);
        if (answer != nullptr)
            putNameInAddrCache(answer->ai_addr, name);
    } else {
        // Nothing new is stored, so an entry created above goes, while one holding older records
        // stays.
        dropIfEmpty(entry);
    }
    return answer;
}

// The canonical name of a list into buf, whole or not at all.
char *canonInto(struct addrinfo *list, char *buf, int size)
{
    // Takes over the list and frees it in every case, so callers can pass a look-up's result
    // directly, null included.
    char *result = nullptr;
    if (list != nullptr && list->ai_canonname != nullptr &&
        copyWhole(buf, static_cast<size_t>(size), list->ai_canonname))
        result = buf;
    freeAddrList(list);
    return result;
}

} // namespace

extern "C" {

void ns_initConfig_(const nsCacheConfig *config)
{
    // Sockets are started even when no configuration is given.
    portSocketStartup_();
    if (config == nullptr)
        return;
    free(settings.hostsDir);
    settings.hostsDir = copyOrNull(config->hostsDir);
    settings.hostCachePttl =
        parseLifetime(config->hostCachePttl, settings.hostCachePttl, kDefaultPttl);
    settings.hostCacheNttl =
        parseLifetime(config->hostCacheNttl, settings.hostCacheNttl, kDefaultNttl);
    settings.hostCacheDisable = isYes(config->hostCacheDisable) ? 1 : 0;
    settings.dhcpEnv = isYes(config->dhcpEnv) ? 1 : 0;
    free(settings.stripDomains);
    settings.stripDomains = packStripDomains(config->stripDomains);
    // Only the lowest bit belongs to this setting; the others keep their values.
    if (isYes(config->preferDualStack))
        settings.preferDualStack |= 1;
    else
        settings.preferDualStack &= ~1;
    free(settings.preferredIpMask);
    settings.preferredIpMask = copyOrNull(config->preferredIpMask);
    settings.logFn = config->logFn;
    settings.logClassMask = config->logClassMask;
    settings.hostCacheSize = parseCacheSize(getenv("QZM_HOST_CACHE_SIZE"));
    // A malformed mask is dropped, so ordering runs without one; ns_getConfigError_ hands out the
    // message.
    if (settings.preferredIpMask != nullptr && checkIpMaskList_(settings.preferredIpMask) != 0) {
        state.configError = "AVU_PREFERRED_IP_MASK is malformed/not valid";
        free(settings.preferredIpMask);
        settings.preferredIpMask = nullptr;
    }
    // Comes last because filling the cache depends on the settings made above; once the file is
    // loaded, a later configuration does not load it again.
    if (!settings.hostCacheDisable && settings.hostsDir != nullptr &&
        settings.hostsDir[0] != '\0' && !state.hostsFileLoaded)
        makeNameCacheFromQZMHostFile();
}

int initializeHostCache(void)
{
    ensureTables();
    return 0;
}

// The caller frees the result. A null name gives null without touching qzerrno, so QZE_NO_MEM is
// what tells a failed allocation.
char *unifyOfficialName(const char *name)
{
    if (name == nullptr)
        return nullptr;
    char *copy = strdup(name);
    if (copy == nullptr) {
        logMsg(LOG_ERR, "%s: strdup for hname failed", "unifyOfficialName");
        qzerrno = QZE_NO_MEM;
        return nullptr;
    }
    unifyInPlace(copy);
    return copy;
}

// The entry point for forward look-ups: it checks and normalises the name, then leaves the rest to
// getAi. The caller frees the list. Null with ns_getLastError_ at 0 can mean that the name was
// refused.
struct addrinfo *ns_getAddrinfoByNameEx_(const char *host, int options)
{
    static const char fn[] = "ns_getAddrinfoByNameEx_";
    if (traceOn())
        logMsg(LOG_DEBUG, "%s: entering...for %s", fn, host != nullptr ? host : "NULL");
    state.lastError = 0;
    // A name too long to keep is refused rather than cut into another host's name.
    if (!validName(host))
        return nullptr;
    ensureTables();
    // Unified on the stack: a look-up that the cache answers allocates only its answer.
    char unified[NS_MAXHOSTNAMELEN + 1];
    // validName has bounded the length, and normalising only shortens the name, so the buffer
    // suffices.
    memcpy(unified, host, strlen(host) + 1);
    unifyInPlace(unified);
    struct addrinfo *answer = getAi(unified, options);
    if (traceOn()) {
        char title[kMsgSize];
        snprintf(title, sizeof title, "Address returned for host %s", host);
        dumpAddrinfo(answer, fn, LOG_DEBUG2, title);
    }
    return answer;
}

struct addrinfo *ns_getAddrinfoByName_(const char *host)
{
    return ns_getAddrinfoByNameEx_(host, 0);
}

struct addrinfo *ns_refreshEntryByName_(const char *host)
{
    if (host == nullptr || host[0] == '\0') {
        state.lastError = 0;
        return nullptr;
    }
    // A refresh passes over the age of cached answers and failures, but not over hosts-file
    // records.
    return ns_getAddrinfoByNameEx_(host, NS_OPT_REFRESH);
}

char *ns_getHostNameByName_(const char *host, char *buf, int size)
{
    state.lastError = 0;
    // The size is checked while still signed, because canonInto converts it to size_t and a
    // negative value would become a huge one.
    if (host == nullptr || buf == nullptr || size <= 0)
        return nullptr;
    return canonInto(ns_getAddrinfoByNameEx_(host, 0), buf, size);
}

char *ns_getHostNameByNameNoCache_(const char *host, char *buf, int size)
{
    static const char fn[] = "ns_getHostNameByNameNoCache_";
    if (traceOn())
        logMsg(LOG_DEBUG, "%s: entering...for %s", fn, host != nullptr ? host : "NULL");
    state.lastError = 0;
    if (!validName(host) || buf == nullptr || size <= 0)
        return nullptr;
    // The hosts file comes before the resolver whatever hostCacheDisable says. The name is used as
    // given, not normalised, and the tables are neither read nor filled.
    struct addrinfo *list = getAiFromQZMHostFileByName(host);
    if (list != nullptr) {
        orderList(&list);
        unifyCanonName(list);
    } else {
        list = resolveByName(host);
        if (list == nullptr && commOn())
            logMsg(LOG_DEBUG, "%s: failed to get address for host %s, %s", fn, host,
                   errText(state.lastError));
    }
    return canonInto(list, buf, size);
}

int ns_isSameHost_(const char *a, const char *b)
{
    if (a == nullptr || b == nullptr || a[0] == '\0' || b[0] == '\0')
        return 0;
    // Identical texts count as the same host without a look-up, even if the name cannot be
    // resolved.
    if (strcmp(a, b) == 0)
        return 1;
    auto canonOf = [](const char *host, char *buf, int size) {
        if (traceOn())
            logMsg(LOG_DEBUG, "%s: entering...for %s", "ns_getHostNameByName_", host);
        return canonInto(ns_getAddrinfoByNameEx_(host, 0), buf, size) != nullptr;
    };
    char nameA[NS_MAXHOSTNAMELEN + 1];
    char nameB[NS_MAXHOSTNAMELEN + 1];
    bool haveA = canonOf(a, nameA, sizeof nameA);
    bool haveB = canonOf(b, nameB, sizeof nameB);
    // Canonical names are in normal form, so an exact comparison is enough. The buffers are filled
    // only on success, hence both flags are tested first.
    return haveA && haveB && strcmp(nameA, nameB) == 0 ? 1 : 0;
}

int ns_isValidHost_(const char *host)
{
    state.lastError = 0;
    if (host == nullptr || host[0] == '\0')
        return 0;
    struct addrinfo *list = ns_getAddrinfoByNameEx_(host, 0);
    freeAddrList(list);
    // The list is already freed; its pointer is only tested for null, as whether an answer came is
    // all that counts.
    return list != nullptr ? 1 : 0;
}

// Stores a caller's list under its canonical name. The argument stays the caller's, and the
// returned list is a separate one to free.
struct addrinfo *ns_setHostEntry_(struct addrinfo *list)
{
    if (traceOn())
        logMsg(LOG_DEBUG, "%s: entering...", "ns_setHostEntry_");
    // The stored record takes its error from here, so a code left by an earlier look-up must not
    // reach it.
    state.lastError = 0;
    if (list == nullptr || !validName(list->ai_canonname))
        return nullptr;
    ensureTables();
    char *unified = unifiedCopy(list->ai_canonname);
    if (unified == nullptr)
        return nullptr;
    // Stored under its normal form, as every name the cache keeps.
    int failed = 0;
    struct addrinfo *copy = dupAddrinfo(list, &failed);
    unifyCanonName(copy);
    if (!failed)
        putAiInNameCache(unified, copy, nullptr, 0);
    freeAddrList(copy);
    free(unified);
    // Reading back through the normal path gives what the cache now answers; with storing switched
    // off, the resolver may be asked instead.
    return ns_getAddrinfoByNameEx_(list->ai_canonname, 0);
}

// The key is used as it stands, neither shortened nor lowered here: "web1" reaches the entry of
// web1.example.org. Every host sharing that short name goes with it.
void ns_deleteEntryByName_(const char *key)
{
    HashEntry *entry =
        key != nullptr && state.initialised ? h_findEnt_(&state.nameCache, key) : nullptr;
    if (entry == nullptr) {
        logMsg(LOG_DEBUG, "%s: entry for host %s doesn't exist in cache", "ns_deleteEntryByName_",
               key != nullptr ? key : "NULL");
        return;
    }
    removeNameEntry(entry);
}

// Renews the host flags, not the addresses, and only in a DHCP environment.
void ns_updateCache(void)
{
    if (traceOn())
        logMsg(LOG_DEBUG, "%s: entering...", "ns_updateCache");
    state.lastError = 0;
    ensureTables();
    // The call with a null name is a probe: an answer of -1 ends the pass before any host is asked
    // about.
    if (!settings.dhcpEnv || state.nameCache.count < 1 || settings.hostFlagsFn == nullptr ||
        settings.hostFlagsFn(nullptr, 86400, 0, 0) == -1)
        return;
    time_t t = now();
    HashWalk walk;
    for (HashEntry *e = h_iterFirst_(&state.nameCache, &walk); e != nullptr;
         e = h_iterNext_(&walk)) {
        auto *data = static_cast<nsNameEntry *>(e->data);
        for (int i = 0; data != nullptr && i < data->count; i++) {
            nsHostRec *rec = data->hosts[i];
            // Flags younger than the positive lifetime are skipped: stamped at 1000 with 86400,
            // they are asked for again from 87400 on.
            if (rec == nullptr || rec->addrs == nullptr || rec->addrs->ai_canonname == nullptr ||
                rec->flagsStamp + settings.hostCachePttl > t)
                continue;
            rec->flags =
                settings.hostFlagsFn(rec->addrs->ai_canonname, settings.hostCachePttl, 0, 0);
            rec->flagsStamp = t;
        }
    }
}

int ns_getDhcpEnv_(void)
{
    ensureTables();
    return settings.dhcpEnv;
}

int ns_getLastError_(void)
{
    return state.lastError;
}

const char *ns_getConfigError_(void)
{
    return state.configError;
}

// Gives the packed form with its closing zero byte, not the ":"-separated text; the caller frees
// the copy.
char *ns_getStripDomains_(void)
{
    if (settings.stripDomains == nullptr)
        return nullptr;
    size_t n = packedSize(settings.stripDomains);
    auto *copy = static_cast<char *>(malloc(n));
    if (copy != nullptr)
        memcpy(copy, settings.stripDomains, n);
    return copy;
}

void ns_setLogMask_(int mask)
{
    settings.logClassMask = mask;
}

void ns_setLogFn_(nsLogFn fn)
{
    settings.logFn = fn;
}

void ns_setHostFlagsFn_(nsHostFlagsFn fn)
{
    settings.hostFlagsFn = fn;
}

// Without a function the result is -1, the same value askHostFlags takes as no answer.
int ns_callHostFlagsFn_(const char *name, int lifetime, int arg3, int arg4)
{
    return settings.hostFlagsFn != nullptr ? settings.hostFlagsFn(name, lifetime, arg3, arg4) : -1;
}

void ns_logIPv6Options(void)
{
    if (traceOn())
        logMsg(LOG_DEBUG,
               "%s: preferDualStack = <%d> hostCacheDisable = <%d> dhcpEnv =<%d> hostCachePttl = "
               "<%d> hostCacheNttl = <%d>",
               "ns_logIPv6Options", settings.preferDualStack, settings.hostCacheDisable,
               settings.dhcpEnv, settings.hostCachePttl, settings.hostCacheNttl);
}

int ns_getaddrinfo_(const char *host, int port, int flags, int family, int socktype,
                    struct addrinfo **result)
{
    // Goes straight to the port layer: no table is used and state.lastError stays unchanged.
    return getaddrinfoPort_(host, port, flags, family, socktype, result);
}

void ns_setClockFn_(nsClockFn fn)
{
    clockFn = fn;
}

// A null argument restores that default. Set the first two together, since a list must be released
// by the partner of the function that made it.
void ns_setResolverFns_(nsResolveNameFn byName, nsReleaseListFn release, nsResolveAddrFn byAddr)
{
    resolveName = byName != nullptr ? byName : systemResolveName;
    releaseList = release != nullptr ? release : systemReleaseList;
    resolveAddr = byAddr != nullptr ? byAddr : nb_getnameinfo;
}

void ns_resetForTests_(void)
{
    if (state.initialised) {
        HashWalk walk;
        // Records are removed one by one before their table is destroyed, because they hold lists
        // and names of their own and are linked into the bounds.
        for (HashEntry *e = h_iterFirst_(&state.nameCache, &walk); e != nullptr;
             e = h_iterNext_(&walk))
            removeNameEntry(e);
        h_destroyTabFree_(&state.nameCache);
        for (HashEntry *e = h_iterFirst_(&state.addrCache, &walk); e != nullptr;
             e = h_iterNext_(&walk))
            removeAddrEntry(e);
        h_destroyTabFree_(&state.addrCache);
    }
    boundReset();
    free(settings.hostsDir);
    free(settings.stripDomains);
    free(settings.preferredIpMask);
    free(state.overrideText);
    settings = Settings{kDefaultPttl, kDefaultNttl, 0,       0, nullptr, 0,
                        nullptr,      nullptr,      nullptr, 0, nullptr, kDefaultCacheSize};
    // Clearing the state lets the next ensureTables build new tables. The clock and resolver
    // functions are not part of it and stay as they were set.
    state = State{};
}
}

namespace
{

// The configuration load sets the cache up and parses the address filter; the logger tells the
// cache its debug classes.
const int lentToEnv = [] {
    // The structure is static because its address is handed on and must outlive this initialiser,
    // which runs when the program's static objects are set up.
    static const confNetHooks hooks = {parseNetFilterList_, ns_initConfig_, ns_getStripDomains_,
                                       freeNetFilterList_};
    confLendNetHooks_(&hooks);
    qzLendLogClassListener_(ns_setLogMask_);
    return 0;
}();

} // namespace
