// The host-entry cache: a table of 6000 IPv4 host entries with least-recently-used
// replacement, looked up by name and by address, with its wrappers and entry operations.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/net/hostcache.h"
#include "base/net/hostent_internal.h"
#include "base/net/hostsfile.h"
#include "base/env/confenv.h"
#include "base/runtime/errors.h"
#include "base/port/port.h"

using namespace nsent;

namespace
{

// Passed to the flags function as the lifetime argument in DHCP look-ups, and also used as the
// shortest interval between two table-wide flag refreshes.
constexpr int kDhcpLifetime = 86400;
// Flags with which an entry keeps the fixed lifetime even in DHCP mode.
constexpr int kFixedFlags = 1 | 8;
// DHCP flags: a host known without address, unless it is also fixed.
constexpr int kDhcpHostFlag = 2;

// Allocated on first use and kept until the test reset. Look-ups return pointers straight into it,
// so a later reload, eviction or rename can free the strings a caller still holds.
hostNSEntry *table = nullptr;
// Lifetime in seconds for entries with a bit of kFixedFlags set. Unlike expire, it does not drop
// to 0 in DHCP mode.
time_t expireFixed = HOSTNS_EXPIRE;
// Lifetime for the other entries. In DHCP mode it is 0, so with HOSTNS_OPT_EXPIRE an entry counts
// as stale once the clock has moved on by one second.
time_t expire = HOSTNS_EXPIRE;
int dhcpMode = 0;
// Time of the last completed flag refresh. Its start value of 0 makes the first refresh due at
// once under a normal clock.
time_t lastFlagsRefresh = 0;
// Slots visited by name look-ups, free ones included. A miss therefore adds 6000, while look-ups
// by address add nothing.
long probes = 0;
nsHostFlagsFn flagsFn = nullptr;
hostNSClockFn clockFn = nullptr;
// VIRTUAL_HOSTNAME as last read, and the system's name made official.
char *overrideText = nullptr;
// An empty string means not yet known. Getmyhostname_ clears it again on failure so that the next
// call starts over.
char myName[HOSTNS_NAME_SIZE] = "";

// The table is created lazily, so both look-ups call this before they scan. On failure qzerrno
// holds the code set by initHostNSCache.
bool ensureTable(const char *fn)
{
    if (table != nullptr || initHostNSCache() == 0)
        return true;
    HOSTENT_TRACE(LOG_ERR, "%s: %s() failed. %M.", fn, "initHostNSCache");
    return false;
}

// The flags function's answer for a name, 0 when there is none.
int flagsOf(const char *name, int lifetime)
{
    // The call returns -1 when no function is installed. Stored as flags, -1 would have every bit
    // set and would look both fixed and DHCP, hence the mapping to 0.
    int flags = hostNSCallFlagsFn_(name, lifetime, 0, 0);
    return flags == -1 ? 0 : flags;
}

// The official name is compared only through hostNameEqNoDomain_. Aliases are also tried as ranges
// through isNameInRange_, so one entry can answer for several names.
bool nameMatches(const hostNSEntry &e, const char *name)
{
    if (hostNameEqNoDomain_(e.name, name))
        return true;
    for (char **a = e.aliases; a != nullptr && *a != nullptr; a++)
        if (hostNameEqNoDomain_(*a, name) || isNameInRange_(name, *a))
            return true;
    return false;
}

// Addresses are raw 4-byte blocks without a terminator, so they are compared with memcmp over
// exactly 4 bytes. A NULL or empty list matches nothing.
bool addrMatches(const hostNSEntry &e, const char *addr)
{
    for (char **a = e.addrs; a != nullptr && *a != nullptr; a++)
        if (memcmp(*a, addr, 4) == 0)
            return true;
    return false;
}

// What a scan of the table found: the hit, else the first free slot and the least recently
// used slot (the first of equals).
struct Scan {
    hostNSEntry *hit = nullptr;
    hostNSEntry *freeSlot = nullptr;
    hostNSEntry *victim = nullptr;
};

// Walks the slots in order and stops at the first match. On a hit freeSlot and victim cover only
// the slots before it, so they are meaningful only after a miss, when the whole table was seen.
template <class Match> Scan scanTable(Match match, bool countProbes)
{
    Scan s;
    for (int i = 0; i < HOSTNS_CACHE_SIZE; i++) {
        hostNSEntry *e = &table[i];
        if (countProbes)
            probes++;
        if (e->name == nullptr) {
            if (s.freeSlot == nullptr)
                s.freeSlot = e;
            continue;
        }
        if (match(*e)) {
            s.hit = e;
            break;
        }
        // The strict comparison keeps the earliest slot among equal times. With lastUsed values
        // 50, 40, 40 the second slot becomes the victim.
        if (s.victim == nullptr || e->lastUsed < s.victim->lastUsed)
            s.victim = e;
    }
    return s;
}

// A hit is used as it is, or reloaded when stale or asked to; false when a reload failed
// (the entry then stays as it was).
template <class Load> bool useHit(hostNSEntry *e, int options, Load load)
{
    time_t t = now();
    // Flags 8 or 1 select the fixed lifetime of 86400 seconds. Flags 2 alone select expire, which
    // is 0 in DHCP mode.
    time_t lifetime = (e->flags & kFixedFlags) != 0 ? expireFixed : expire;
    // Outside DHCP mode age alone makes an entry stale. In DHCP mode the caller must also pass
    // HOSTNS_OPT_EXPIRE, otherwise an entry of any age is used as it is.
    bool stale = t - e->created > lifetime && (!dhcpMode || (options & HOSTNS_OPT_EXPIRE) != 0);
    // A claim wins over staleness and over a reload request, because the caller is about to
    // replace the contents itself.
    if ((options & HOSTNS_OPT_CLAIM) != 0 || (!stale && (options & HOSTNS_OPT_RELOAD) == 0)) {
        e->lastUsed = t;
        return true;
    }
    // The loaders build the new contents aside and swap them in only on success. A failure
    // therefore leaves both the data and lastUsed untouched, and the next look-up tries again.
    if (load(e) != 0)
        return false;
    e->lastUsed = t;
    return true;
}

// A free slot is preferred, and an entry is evicted only when the scan found none. After a miss in
// a full table victim is set, because every slot was compared.
hostNSEntry *placeNew(hostNSEntry *fresh, const Scan &s)
{
    return hostNSEntryPlace_(fresh, s.freeSlot != nullptr ? 1 : 2, s.victim, s.freeSlot);
}

void logExit(const char *fn, int level, const hostNSEntry *e)
{
    // Leaves before the address is formatted, so the look-ups pay little when tracing is off.
    if (!traceOn())
        return;
    if (e == nullptr)
        qz_logMsg(level, "%s: Exit this routine, hostNSCacheEntP = NULL", fn);
    else if (e->addrs != nullptr && e->addrs[0] != nullptr)
        qz_logMsg(level, "%s: Exit this routine, official = %s, addr = %s", fn, orNull(e->name),
                  dotted(e->addrs[0]).text);
    else
        qz_logMsg(level, "%s: Exit this routine, official = %s, addr = NULL", fn, orNull(e->name));
}

// In DHCP mode a host the flags function knows as a DHCP client gets an address-less entry.
bool dhcpNoAddrEntry(const char *name, hostNSEntry *fresh)
{
    // Must run directly after a failed load, since it reads the qzerrno that load left. Only an
    // unknown host qualifies, so a memory failure is not turned into an entry.
    if (qzerrno != kBadHostName || !dhcpMode || flagsFn == nullptr)
        return false;
    char *unified = unifyOfficialName(name);
    if (unified == nullptr)
        return false;
    int flags = hostNSCallFlagsFn_(unified, kDhcpLifetime, 0, 0);
    // Flags 2 make an entry, while 2 + 8 = 10 do not, as such a host is fixed. An answer of -1 has
    // all bits set and is rejected by the same test on 8.
    bool made = (flags & kDhcpHostFlag) != 0 && (flags & 8) == 0 &&
                hostNSEntryNoAddr_(unified, flags, fresh) == 0;
    free(unified);
    return made;
}

// Accepts NULL, so callers can pass a look-up result on directly. An address-less DHCP entry has a
// list whose first element is NULL, and that counts as no addresses.
bool hasAddrs(const hostNSEntry *e)
{
    return e != nullptr && e->addrs != nullptr && e->addrs[0] != nullptr;
}

// Makes the entry's address list hold addr too.
bool appendAddr(hostNSEntry *e, const char *addr)
{
    // An address already in the list is not added twice and counts as success.
    if (addrMatches(*e, addr))
        return true;
    char *copy = static_cast<char *>(malloc(4));
    if (copy == nullptr)
        return false;
    memcpy(copy, addr, 4);
    if (appendItem(&e->addrs, copy))
        return true;
    // appendItem takes ownership only when it succeeds, so the copy is still ours here.
    free(copy);
    return false;
}

} // namespace

time_t nsent::now()
{
    return clockFn != nullptr ? clockFn() : time(nullptr);
}

// The text is returned by value, so two addresses can be formatted in one log call without sharing
// a buffer. A pointer to the text of such a temporary is good only until the end of the full
// expression.
nsent::Dotted nsent::dotted(const void *addr4)
{
    Dotted d;
    const auto *b = static_cast<const unsigned char *>(addr4);
    snprintf(d.text, sizeof d.text, "%u.%u.%u.%u", b[0], b[1], b[2], b[3]);
    return d;
}

size_t nsent::arrayCount(char *const *array)
{
    size_t n = 0;
    while (array != nullptr && array[n] != nullptr)
        n++;
    return n;
}

// Frees the items up to the first NULL and then the array itself. Lists must therefore be
// terminated even while they are only partly built.
void nsent::freeArray(char **array)
{
    for (char **p = array; p != nullptr && *p != nullptr; p++)
        free(*p);
    free(array);
}

namespace
{

template <class CopyItem> char **dupArray(char *const *src, CopyItem copyItem)
{
    size_t n = arrayCount(src);
    // The extra zeroed element is the terminator, and zeroing the rest lets freeArray clean up a
    // half-filled copy. A NULL source gives an empty list rather than NULL, so a NULL result means
    // that memory ran out.
    auto *dst = static_cast<char **>(calloc(n + 1, sizeof(char *)));
    for (size_t i = 0; dst != nullptr && i < n; i++) {
        dst[i] = copyItem(src[i]);
        if (dst[i] == nullptr) {
            freeArray(dst);
            return nullptr;
        }
    }
    return dst;
}

} // namespace

char **nsent::dupTextArray(char *const *src)
{
    return dupArray(src, [](const char *t) { return strdup(t); });
}

char **nsent::dupAddrArray(char *const *src)
{
    return dupArray(src, [](const char *a) {
        char *copy = static_cast<char *>(malloc(4));
        if (copy != nullptr)
            memcpy(copy, a, 4);
        return copy;
    });
}

bool nsent::appendItem(char ***array, char *item)
{
    size_t n = arrayCount(*array);
    // Room for the n old items, the new one and the terminator: a list of 2 grows to 4 pointers.
    // When realloc fails the old block stays valid and *array still points to it.
    auto *grown = static_cast<char **>(realloc(*array, (n + 2) * sizeof(char *)));
    if (grown == nullptr)
        return false;
    grown[n] = item;
    grown[n + 1] = nullptr;
    *array = grown;
    return true;
}

extern "C" {

int initHostNSCache(void)
{
    // Repeated calls do nothing, so the DHCP setting is read when the table is created and later
    // changes to it are not noticed.
    if (table != nullptr)
        return 0;
    expireFixed = HOSTNS_EXPIRE;
    if (baseConfParams[QZM_DHCP_ENV].value != nullptr) {
        expire = 0;
        dhcpMode = 1;
        HOSTENT_TRACE(LOG_DEBUG, "%s: Enable DHCP support", "initHostNSCache");
    } else {
        expire = HOSTNS_EXPIRE;
        dhcpMode = 0;
    }
    table = static_cast<hostNSEntry *>(calloc(HOSTNS_CACHE_SIZE, sizeof(hostNSEntry)));
    if (table == nullptr) {
        qzerrno = QZE_NO_MEM;
        return -1;
    }
    return 0;
}

hostNSEntry *getHostNSEntByName(const char *name, int options)
{
    static const char fn[] = "getHostNSEntByName";
    HOSTENT_TRACE(LOG_DEBUG3, "%s: Enter this routine, hostName = %s, options = %d", fn,
                  orNull(name), options);
    if (name == nullptr) {
        qzerrno = QZE_BAD_ARGS;
        qz_logMsg(LOG_ERR, "%s Exiting: hostName == NULL, %M", fn);
        return nullptr;
    }
    if (!ensureTable(fn))
        return nullptr;
    Scan s = scanTable([name](const hostNSEntry &e) { return nameMatches(e, name); }, true);
    hostNSEntry *result = s.hit;
    if (result != nullptr) {
        // A failed reload leaves the entry as it was.
        useHit(result, options,
               [&](hostNSEntry *e) { return loadHostEntByName(name, options, e); });
    } else {
        // The new entry is built outside the table, so a failed load evicts nothing.
        hostNSEntry fresh{};
        // The order matters. A claim skips loading and places an empty entry, and the DHCP
        // fallback runs only after a load has failed.
        bool loaded = (options & HOSTNS_OPT_CLAIM) != 0 ||
                      loadHostEntByName(name, options, &fresh) == 0 ||
                      dhcpNoAddrEntry(name, &fresh);
        if (loaded)
            result = placeNew(&fresh, s);
        // Harmless after a placement, because hostNSEntryPlace_ zeroes the source when it moves
        // it. Otherwise it releases whatever a failed attempt left.
        hostNSEntryFree_(&fresh);
    }
    logExit(fn, LOG_DEBUG3, result);
    return result;
}

hostNSEntry *getHostNSEntByAddr(const char *addr, int options)
{
    static const char fn[] = "getHostNSEntByAddr";
    HOSTENT_TRACE(LOG_DEBUG2, "%s: Enter this routine, hostAddr = %s, options = %d", fn,
                  addr != nullptr ? dotted(addr).text : "NULL", options);
    if (addr == nullptr) {
        qzerrno = QZE_BAD_ARGS;
        qz_logMsg(LOG_ERR, "Exiting %s: hostAddr == NULL, %M", fn);
        return nullptr;
    }
    if (!ensureTable(fn))
        return nullptr;
    Scan s = scanTable([addr](const hostNSEntry &e) { return addrMatches(e, addr); }, false);
    hostNSEntry *result = s.hit;
    if (result != nullptr) {
        if (!useHit(result, options,
                    [&](hostNSEntry *e) { return loadHostEntByAddr(addr, options, e); }))
            qz_logMsg(LOG_WARNING,
                      "%s: failed to update expired cache for host <%s>.  Keeping old cache "
                      "entry.",
                      fn, orNull(result->name));
    } else {
        hostNSEntry fresh{};
        // As with names, a claim places an empty entry. There is no address-less DHCP fallback
        // here, since the search starts from an address.
        if ((options & HOSTNS_OPT_CLAIM) != 0 || loadHostEntByAddr(addr, options, &fresh) == 0)
            result = placeNew(&fresh, s);
        hostNSEntryFree_(&fresh);
    }
    logExit(fn, LOG_DEBUG2, result);
    return result;
}

int loadHostEntByName(const char *name, int options, hostNSEntry *entry)
{
    static const char fn[] = "loadHostEntByName";
    HOSTENT_TRACE(LOG_DEBUG3, "%s: Enter this routine, load hostent for host <%s>", fn,
                  orNull(name));
    if (name == nullptr || entry == nullptr) {
        qzerrno = QZE_BAD_ARGS;
        return -1;
    }
    // The hosts file is asked first, and a name found there never reaches the resolver. The record
    // found is copied by hostNSEntryFill_ and not kept.
    struct hostent *rec = my_gethostbyname(name);
    if (rec == nullptr && (options & HOSTNS_OPT_HOSTS_ONLY) == 0 &&
        getenv("DISABLE_HNAME_SERVER") == nullptr) {
        HOSTENT_TRACE(LOG_DEBUG1, "%s: Calling getHostByNamer_(%s) ...", fn, name);
        rec = filteredGetHostByName(name);
    }
    if (rec == nullptr) {
        qzerrno = kBadHostName;
        return -1;
    }
    return hostNSEntryFill_(rec, entry);
}

int loadHostEntByAddr(const char *addr, int options, hostNSEntry *entry)
{
    static const char fn[] = "loadHostEntByAddr";
    if (addr == nullptr || entry == nullptr) {
        qzerrno = QZE_BAD_ARGS;
        return -1;
    }
    HOSTENT_TRACE(LOG_DEBUG, "%s: Enter this routine, load hostent for host <%s>", fn,
                  dotted(addr).text);
    // The variable only has to exist to switch the resolver off, as its value is not looked at.
    // The result governs both the reverse and the forward step.
    bool resolverAllowed =
        (options & HOSTNS_OPT_HOSTS_ONLY) == 0 && getenv("DISABLE_HNAME_SERVER") == nullptr;
    struct hostent *rec = my_gethostbyaddr(addr);
    if (rec == nullptr && resolverAllowed) {
        HOSTENT_TRACE(LOG_DEBUG, "%s: Calling gethostbyaddr(%s) ...", fn, dotted(addr).text);
        rec = sysGethostbyaddr_(addr);
        if (rec != nullptr)
            orderByPreferredMasks(rec);
    }
    if (rec == nullptr || rec->h_name == nullptr) {
        qzerrno = kBadHostName;
        return -1;
    }
    // A heap copy of the name is taken here, so it stays usable while the forward look-ups below
    // replace the resolver's records.
    char *unified = unifyOfficialName(rec->h_name);
    if (unified == nullptr) {
        qzerrno = QZE_NO_MEM;
        return -1;
    }
    int flags = flagsOf(unified, -1);
    // The name is confirmed forward; the entry takes the forward record.
    struct hostent *forward = my_gethostbyname(unified);
    if (forward == nullptr && resolverAllowed) {
        HOSTENT_TRACE(LOG_DEBUG, "%s: Calling filteredGetHostByname(%s) ...", fn, unified);
        forward = filteredGetHostByName(unified);
    }
    free(unified);
    if (forward == nullptr) {
        qzerrno = kBadHostName;
        return -1;
    }
    hostNSEntry fresh{};
    if (hostNSEntryFill_(forward, &fresh) != 0 || !appendAddr(&fresh, addr)) {
        hostNSEntryFree_(&fresh);
        qzerrno = QZE_NO_MEM;
        return -1;
    }
    // Replaces the flags that hostNSEntryFill_ worked out for the forward record's name with those
    // of the name found in reverse.
    fresh.flags = flags;
    hostNSEntryFree_(entry);
    *entry = fresh;
    return 0;
}

hostNSEntry *Gethostbyname_ex_(const char *name, int options)
{
    static const char fn[] = "Gethostbyname_ex_";
    HOSTENT_TRACE(LOG_DEBUG, "%s: Entering, for host :<%s>", fn, orNull(name));
    char lower[HOSTNS_NAME_SIZE];
    // The buffer needs room for the terminator, so 127 characters are accepted and 128 are refused
    // as an unknown host.
    if (name != nullptr && strlen(name) >= sizeof lower) {
        qzerrno = kBadHostName;
        return nullptr;
    }
    const char *asked = nullptr;
    if (name != nullptr) {
        size_t i = 0;
        // Only ASCII A to Z are lowered, independent of the locale. Other bytes pass through
        // unchanged.
        for (; name[i] != '\0'; i++)
            lower[i] = (name[i] >= 'A' && name[i] <= 'Z') ? static_cast<char>(name[i] - 'A' + 'a')
                                                          : name[i];
        lower[i] = '\0';
        asked = lower;
    }
    // A NULL name is passed on so that the look-up itself sets qzerrno. HOSTNS_OPT_EXPIRE is
    // always added, so lifetimes also count in DHCP mode.
    hostNSEntry *e = getHostNSEntByName(asked, options | HOSTNS_OPT_EXPIRE);
    if (e == nullptr) {
        if (qzerrno == QZE_NO_MEM)
            qz_logMsg(LOG_ERR, "%s: getHostNSEntByName() failed for host: <%s>, %M", fn,
                      orNull(name));
        else
            HOSTENT_TRACE(LOG_DEBUG, "%s: getHostNSEntByName() failed for host: <%s>, %M", fn,
                          orNull(name));
        return nullptr;
    }
    if (!hasAddrs(e)) {
        HOSTENT_TRACE(LOG_DEBUG, "%s: host <%s> is a DHCP client without addr", fn, name);
        return nullptr;
    }
    HOSTENT_TRACE(LOG_DEBUG, "%s: Exiting this routine, find a cached entry for host: <%s>", fn,
                  name);
    return e;
}

hostNSEntry *Gethostbyname_(const char *name)
{
    return Gethostbyname_ex_(name, 0);
}

hostNSEntry *Gethostbyaddr_(const char *addr, int len)
{
    static const char fn[] = "Gethostbyaddr_";
    // Four bytes are read whatever the length says.
    if (addr == nullptr || len < 4) {
        qzerrno = QZE_BAD_ARGS;
        return nullptr;
    }
    const auto *b = reinterpret_cast<const unsigned char *>(addr);
    HOSTENT_TRACE(LOG_DEBUG, "%s: %x %x %x %x len %d", fn, b[0], b[1], b[2], b[3], len);
    hostNSEntry *e = getHostNSEntByAddr(addr, HOSTNS_OPT_EXPIRE);
    if (e == nullptr) {
        HOSTENT_TRACE(LOG_DEBUG, "%s: getHostNSEntByAddr() failed for host: <%s>, %M", fn,
                      dotted(addr).text);
        return nullptr;
    }
    HOSTENT_TRACE(LOG_DEBUG, "%s: Exiting this routine, cache for host: <%s>", fn, orNull(e->name));
    return e;
}

hostNSEntry *Gethostbyport_(const struct sockaddr_in *addr, const struct servent *service,
                            unsigned short port)
{
    static const char fn[] = "Gethostbyaddr_";
    if (addr == nullptr) {
        qzerrno = QZE_BAD_ARGS;
        return nullptr;
    }
    const char *a = reinterpret_cast<const char *>(&addr->sin_addr);
    const auto *b = reinterpret_cast<const unsigned char *>(a);
    HOSTENT_TRACE(LOG_DEBUG, "%s: %x %x %x %x len %d", fn, b[0], b[1], b[2], b[3], 4);
    hostNSEntry *e = getHostNSEntByAddr(a, HOSTNS_OPT_EXPIRE);
    if (e == nullptr || e->name == nullptr) {
        HOSTENT_TRACE(LOG_DEBUG, "%s: getHostNSEntByAddr() failed for host: <%s>, %M", fn,
                      dotted(a).text);
        return nullptr;
    }
    // The name may still carry a port from an earlier call, because the cached entry itself is
    // renamed. For "hosta:6000" baseLen is 5, so ports do not pile up.
    size_t baseLen = strcspn(e->name, ":");
    unsigned short own =
        service != nullptr ? static_cast<unsigned short>(service->s_port) : addr->sin_port;
    if (ntohs(own) == ntohs(port)) {
        e->name[baseLen] = '\0';
        return e;
    }
    // The 8 extra bytes cover the colon, up to 5 digits and the terminator, 7 in all.
    char *named = static_cast<char *>(malloc(baseLen + 8));
    if (named == nullptr) {
        qzerrno = QZE_NO_MEM;
        return nullptr;
    }
    snprintf(named, baseLen + 8, "%.*s%s%d", static_cast<int>(baseLen), e->name, ":", ntohs(own));
    // The old name is freed only after snprintf has read it. Pointers to it handed out earlier end
    // here.
    free(e->name);
    e->name = named;
    return e;
}

int isValidHost_(const char *name)
{
    // An address-less DHCP entry also counts as valid. Without HOSTNS_OPT_EXPIRE, DHCP mode
    // accepts a cached entry of any age.
    if (getHostNSEntByName(name, 0) != nullptr)
        return 1;
    HOSTENT_TRACE(LOG_DEBUG, "%s failed for host <%s>: %M", "isValidHost_", orNull(name));
    return 0;
}

char *getHostOfficialByName_(const char *name)
{
    hostNSEntry *e = getHostNSEntByName(name, 0);
    if (e != nullptr)
        return e->name;
    HOSTENT_TRACE(LOG_DEBUG,
                  "%s:getHostNSEntByName() : Couldn't get the official name for <%s>. Maybe <%s> "
                  "is not a host: %M",
                  "getHostOfficialByName_", orNull(name), orNull(name));
    return nullptr;
}

char *getHostOfficialByAddr_(const char *addr)
{
    hostNSEntry *e = getHostNSEntByAddr(addr, HOSTNS_OPT_EXPIRE);
    if (e != nullptr)
        return e->name;
    HOSTENT_TRACE(LOG_DEBUG, "%s: getHostNSEntByAddr() failed for host <%s>: %M",
                  "getHostOfficialByAddr_", addr != nullptr ? dotted(addr).text : "NULL");
    return nullptr;
}
}

namespace
{

// The entry of a name with addresses, as the name wrappers want it.
hostNSEntry *entryWithAddrs(const char *fn, const char *name, int options)
{
    hostNSEntry *e = getHostNSEntByName(name, options);
    if (e == nullptr) {
        HOSTENT_TRACE(LOG_DEBUG, "%s: getHostNSEntByName() failed for host <%s>: %M", fn,
                      orNull(name));
        return nullptr;
    }
    if (!hasAddrs(e)) {
        HOSTENT_TRACE(LOG_DEBUG, "%s: host <%s> is a DHCP client without addr", fn, name);
        return nullptr;
    }
    return e;
}

hostNSEntry *entryByAddr(const char *fn, const char *addr, int options)
{
    hostNSEntry *e = getHostNSEntByAddr(addr, options);
    if (e == nullptr)
        HOSTENT_TRACE(LOG_DEBUG, "%s: getHostNSEntByAddr() failed for host <%s>: %M", fn,
                      addr != nullptr ? dotted(addr).text : "NULL");
    return e;
}

} // namespace

extern "C" {

char *getHostFirstAddr_(const char *name)
{
    hostNSEntry *e = entryWithAddrs("getHostFirstAddr_", name, HOSTNS_OPT_EXPIRE);
    return e != nullptr ? e->addrs[0] : nullptr;
}

hostNSEntry *getHostEntryByName_(const char *name)
{
    return entryWithAddrs("getHostEntryByName_", name, HOSTNS_OPT_EXPIRE);
}

hostNSEntry *getHostEntryByAddr_(const char *addr)
{
    return entryByAddr("getHostEntryByAddr_", addr, HOSTNS_OPT_EXPIRE);
}

char *refreshHostAddr_(const char *name)
{
    // Reloads even a fresh entry. If the reload fails, the look-up still returns the old entry,
    // and the address comes from that.
    hostNSEntry *e = getHostNSEntByName(name, HOSTNS_OPT_RELOAD);
    if (e == nullptr)
        HOSTENT_TRACE(LOG_DEBUG, "%s: getHostNSEntByName() failed for host <%s>: %M",
                      "refreshHostAddr_", orNull(name));
    return hasAddrs(e) ? e->addrs[0] : nullptr;
}

char *refreshHostName_(const char *addr)
{
    hostNSEntry *e = entryByAddr("refreshHostName_", addr, HOSTNS_OPT_RELOAD);
    return e != nullptr ? e->name : nullptr;
}

hostNSEntry *setHostEntry_(const struct hostent *record)
{
    static const char fn[] = "setHostEntry_";
    if (record == nullptr || record->h_name == nullptr) {
        qzerrno = QZE_BAD_ARGS;
        return nullptr;
    }
    // The claim finds the existing entry or empties a slot without asking the hosts file or the
    // resolver. If a later step fails, a newly claimed slot simply stays free.
    hostNSEntry *slot = getHostNSEntByName(record->h_name, HOSTNS_OPT_CLAIM);
    if (slot == nullptr) {
        HOSTENT_TRACE(LOG_DEBUG, "%s: getHostNSEntByName() failed for host: <%s>, %M", fn,
                      record->h_name);
        return nullptr;
    }
    char *unified = unifyOfficialName(record->h_name);
    if (unified == nullptr) {
        qzerrno = QZE_NO_MEM;
        return nullptr;
    }
    // The flags survive only if the slot already held the same unified name. A newly claimed slot
    // has no name and starts with 0.
    int flags = slot->name != nullptr && strcmp(slot->name, unified) == 0 ? slot->flags : 0;
    hostNSEntry fresh{};
    int made = record->h_addr_list != nullptr && record->h_addr_list[0] != nullptr
                   ? hostNSEntryCopy_(&fresh, record)
                   : hostNSEntryNoAddr_(unified, flags, &fresh);
    if (made != 0) {
        // Not yet handed to fresh, so it has to be freed here.
        free(unified);
        // Keeps the argument error that hostNSEntryCopy_ reports for a record that is not IPv4.
        if (qzerrno != QZE_BAD_ARGS)
            qzerrno = QZE_NO_MEM;
        return nullptr;
    }
    // The copy carries the record's raw name, which is swapped for the unified one. From here
    // fresh owns that string.
    free(fresh.name);
    fresh.name = unified;
    fresh.flags = flags;
    fresh.created = fresh.lastUsed = now();
    hostNSEntryFree_(slot);
    *slot = fresh;
    return slot;
}

char *Getmyhostname_(void)
{
    // The order of precedence is the virtual cluster name, then the environment, then the cached
    // system name.
    if (virtualClusterMode && virtualHostName[0] != '\0')
        return virtualHostName;
    const char *env = getenv("VIRTUAL_HOSTNAME");
    if (env != nullptr && env[0] != '\0') {
        // The variable is read on each call, and the previous copy is freed once the new one
        // exists. A pointer from an earlier call is therefore no longer valid.
        char *copy = strdup(env);
        if (copy == nullptr) {
            qzerrno = QZE_NO_MEM;
            return nullptr;
        }
        free(overrideText);
        overrideText = copy;
        return overrideText;
    }
    if (myName[0] != '\0')
        return myName;
    if (portHostName_(myName, sizeof myName) != 0) {
        myName[0] = '\0';
        return nullptr;
    }
    hostNSEntry *e = getHostNSEntByName(myName, 0);
    // Official names longer than the buffer are not supported.
    if (e == nullptr || e->name == nullptr || strlen(e->name) >= sizeof myName) {
        HOSTENT_TRACE(LOG_DEBUG,
                      "%s:getHostNSEntByName() : Couldn't get the official name for <%s>. Maybe "
                      "<%s> is not a host: %M",
                      "getHostOfficialByName_", myName, myName);
        myName[0] = '\0';
        return nullptr;
    }
    // The official name belongs to the table and may be freed by later look-ups, so it is copied.
    // The length check above ensures that it fits with its terminator.
    memcpy(myName, e->name, strlen(e->name) + 1);
    return myName;
}

void hostNSEntryFree_(hostNSEntry *entry)
{
    if (entry == nullptr)
        return;
    free(entry->name);
    freeArray(entry->aliases);
    freeArray(entry->addrs);
    // Zeroing makes name NULL, which marks a slot as free, and makes a second call harmless. The
    // struct itself is not freed, since it may be a table slot or a local.
    memset(entry, 0, sizeof *entry);
}

int hostNSEntryCopy_(hostNSEntry *entry, const struct hostent *record)
{
    if (entry == nullptr)
        return -1;
    // The old contents are released first, so the entry must be zeroed or valid beforehand. Every
    // failure below leaves it empty.
    hostNSEntryFree_(entry);
    bool hasAddr =
        record != nullptr && record->h_addr_list != nullptr && record->h_addr_list[0] != nullptr;
    // Type and length are checked only when there is an address, so a record without any is
    // accepted whatever its type.
    if (record == nullptr || record->h_name == nullptr ||
        (hasAddr && (record->h_addrtype != AF_INET || record->h_length != 4))) {
        qzerrno = QZE_BAD_ARGS;
        return -1;
    }
    entry->name = strdup(record->h_name);
    entry->aliases = dupTextArray(record->h_aliases);
    entry->addrs = dupAddrArray(record->h_addr_list);
    entry->addrType = AF_INET;
    entry->addrLength = 4;
    if (entry->name == nullptr || entry->aliases == nullptr || entry->addrs == nullptr) {
        hostNSEntryFree_(entry);
        qzerrno = QZE_NO_MEM;
        return -1;
    }
    return 0;
}

int hostNSEntryFill_(const struct hostent *record, hostNSEntry *entry)
{
    if (record == nullptr || record->h_name == nullptr || entry == nullptr) {
        qzerrno = QZE_BAD_ARGS;
        return -1;
    }
    char *unified = unifyOfficialName(record->h_name);
    if (unified == nullptr) {
        qzerrno = QZE_NO_MEM;
        return -1;
    }
    // Refreshing an entry under the same name keeps its flags and spares a call to the flags
    // function. Any other name, or an empty entry, asks anew.
    int flags = entry->name != nullptr && strcmp(entry->name, unified) == 0 ? entry->flags
                                                                            : flagsOf(unified, -1);
    // Copied aside first, so that a failure leaves the entry as it was.
    hostNSEntry fresh{};
    if (hostNSEntryCopy_(&fresh, record) != 0) {
        free(unified);
        return -1;
    }
    free(fresh.name);
    fresh.name = unified;
    fresh.flags = flags;
    fresh.created = fresh.lastUsed = now();
    hostNSEntryFree_(entry);
    *entry = fresh;
    return 0;
}

int hostNSEntryNoAddr_(const char *name, int flags, hostNSEntry *entry)
{
    if (name == nullptr || entry == nullptr) {
        qzerrno = QZE_BAD_ARGS;
        return -1;
    }
    hostNSEntry fresh{};
    fresh.name = strdup(name);
    // One zeroed pointer is an empty, terminated list, so an address-less entry has the same shape
    // as a normal one.
    fresh.aliases = static_cast<char **>(calloc(1, sizeof(char *)));
    fresh.addrs = static_cast<char **>(calloc(1, sizeof(char *)));
    if (fresh.name == nullptr || fresh.aliases == nullptr || fresh.addrs == nullptr) {
        hostNSEntryFree_(&fresh);
        qzerrno = QZE_NO_MEM;
        return -1;
    }
    fresh.addrType = AF_INET;
    fresh.addrLength = 4;
    fresh.flags = flags;
    fresh.created = fresh.lastUsed = now();
    hostNSEntryFree_(entry);
    *entry = fresh;
    return 0;
}

hostNSEntry *hostNSEntryPlace_(hostNSEntry *entry, int mode, hostNSEntry *victim,
                               hostNSEntry *freeSlot)
{
    if (entry == nullptr || (table == nullptr && initHostNSCache() != 0))
        return nullptr;
    hostNSEntry *slot = mode == 2 ? victim : freeSlot;
    // Falls back to the first slot when the caller supplied none for the chosen mode.
    if (slot == nullptr)
        slot = &table[0];
    // Moving an entry onto itself would free the very contents to be kept, so that case is
    // skipped.
    if (slot != entry) {
        hostNSEntryFree_(slot);
        *slot = *entry;
        // The strings now belong to the slot. Zeroing the source keeps its owner's later
        // hostNSEntryFree_ from freeing them again.
        memset(entry, 0, sizeof *entry);
    }
    return slot;
}

void hostNSRefreshFlags_(void)
{
    if (!dhcpMode || table == nullptr)
        return;
    time_t t = now();
    // The call with a NULL name asks the flags function about the whole set. On -1 the time is not
    // advanced, so the next call tries again instead of waiting a day.
    if (t - lastFlagsRefresh < kDhcpLifetime ||
        hostNSCallFlagsFn_(nullptr, kDhcpLifetime, 0, 0) == -1)
        return;
    for (int i = 0; i < HOSTNS_CACHE_SIZE; i++)
        if (table[i].name != nullptr)
            table[i].flags = hostNSCallFlagsFn_(table[i].name, kDhcpLifetime, HOSTNS_CACHE_SIZE, 0);
    lastFlagsRefresh = t;
}

int hostNSCallFlagsFn_(const char *name, int lifetime, int arg3, int arg4)
{
    return flagsFn != nullptr ? flagsFn(name, lifetime, arg3, arg4) : -1;
}

int hostNSGetDhcpMode_(void)
{
    return dhcpMode;
}

int hostNSGetUnused_(void)
{
    return 0;
}

char *cutAtDot_(char *text)
{
    // Edits the caller's text in place: "hosta.example" becomes "hosta". Without a dot the index
    // is the length, and the terminator is just written again.
    if (text != nullptr)
        text[strcspn(text, ".")] = '\0';
    return text;
}

char *addrPortText_(const struct sockaddr_in *addr)
{
    // Shared by all calls, so each one overwrites the last result. The longest text is 15 + 1 + 5
    // characters plus the terminator, 22 bytes.
    static char text[32];
    if (addr == nullptr) {
        text[0] = '\0';
        return text;
    }
    snprintf(text, sizeof text, "%s:%d", dotted(&addr->sin_addr).text, ntohs(addr->sin_port));
    return text;
}

int Getportbyhost_(const char *text, int serviceId)
{
    const char *colon = text != nullptr ? strchr(text, ':') : nullptr;
    if (colon == nullptr)
        return -1;
    int port = atoi(colon + 1);
    // An id outside 0 to 3 is logged and not added. For "hosta:6000" id 2 gives 6002, while id 7
    // gives 6000.
    if (serviceId < 0 || serviceId > 3) {
        qz_logMsg(LOG_ERR, "%s: Invalid service ID %d", "Getportbyhost_()", serviceId);
        return port;
    }
    return port + serviceId;
}

void hostNSSetClockFn_(hostNSClockFn fn)
{
    clockFn = fn;
}

void hostNSSetFlagsFn_(nsHostFlagsFn fn)
{
    flagsFn = fn;
}

long hostNSGetProbes_(void)
{
    return probes;
}

void hostNSResetForTests_(void)
{
    // The entries' strings must go before the table that points to them. The installed clock and
    // flags functions are left in place.
    for (int i = 0; table != nullptr && i < HOSTNS_CACHE_SIZE; i++)
        hostNSEntryFree_(&table[i]);
    free(table);
    table = nullptr;
    resetHostsFile();
    expire = expireFixed = HOSTNS_EXPIRE;
    dhcpMode = 0;
    lastFlagsRefresh = 0;
    probes = 0;
    free(overrideText);
    overrideText = nullptr;
    myName[0] = '\0';
}
}
