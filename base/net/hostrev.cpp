// Reverse look-ups of the host-name cache (address to name, through the reverse table and
// the hosts file), names with ports, and the local host's own name.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/net/hostcache_internal.h"
#include "base/net/hostrev.h"
#include "base/runtime/lent.h"
#include "base/net/hostsfile.h"
#include "base/runtime/log.h"
#include "base/port/port.h"

using namespace nscache;

namespace
{

// Turns socket addresses into host names and finds the local host's own name. An address goes
// through getNi, which answers from the reverse table or asks the hosts file and then the system,
// and the name found is looked up forwards to get its canonical form. The functions share the
// tables, the last error code and the name buffers in state, so a returned local name belongs to
// state, while address lists belong to the caller.
constexpr size_t kWorkSize = NS_MAXHOSTNAMELEN + 1;

// A reverse entry that holds no record goes, so that addresses never stored take no room.
void dropIfEmpty(HashEntry *entry)
{
    if (entry != nullptr && entry->data == nullptr)
        h_removeEnt_(&state.addrCache, entry);
}

bool isInetFamily(const struct sockaddr *addr)
{
    return addr != nullptr && (addr->sa_family == AF_INET || addr->sa_family == AF_INET6);
}

// The numeric address and port for messages, or the given stand-in.
const char *shownAddr(const struct sockaddr *addr, char *buf, int size, const char *unknown)
{
    const char *text = addr != nullptr ? sockaddr_ntop(addr, buf, size, 1) : nullptr;
    return text != nullptr ? text : unknown;
}

// The override slot, replaced only when the text changes, so that a name handed out stays
// valid while VIRTUAL_HOSTNAME keeps its value.
void setOverrideText(const char *text)
{
    // The early return compares contents, not pointers. A changed text frees the old one, and with
    // it the pointer that earlier callers were given.
    if (text != nullptr && state.overrideText != nullptr && strcmp(text, state.overrideText) == 0)
        return;
    free(state.overrideText);
    state.overrideText = text != nullptr ? strdup(text) : nullptr;
}

// The resolver's name of an address into work: the hosts file first, then the system, once
// more with the IPv4 form of a mapped address. The code is left in lastError.
bool resolveAddrName(const struct sockaddr *addr, char *work, bool *fromFile)
{
    // A name from the file is flagged, because getNi does not store such a name when the host
    // cache is disabled.
    state.lastError = getNiFromQZMHostFileBySockaddr(addr, work, static_cast<int>(kWorkSize));
    *fromFile = state.lastError == 0;
    if (*fromFile)
        return true;
    state.lastError =
        resolveAddr(addr, sockaddr_len(addr), work, kWorkSize, nullptr, 0, NI_NAMEREQD);
    if (state.lastError != 0 && isV4Mapped(addr)) {
        const struct sockaddr *v4 = sockaddr_unmap4(addr);
        if (v4 != nullptr)
            state.lastError =
                resolveAddr(v4, sockaddr_len(v4), work, kWorkSize, nullptr, 0, NI_NAMEREQD);
    }
    return state.lastError == 0;
}

} // namespace

extern "C" {

// Writes the name to buf and returns 0, or returns -1 when there is no name or it does not fit.
// Failures are remembered too, as records with an empty name.
int getNi(const struct sockaddr *addr, char *buf, int size, int options)
{
    static const char fn[] = "getNi";
    // The key lives in a static buffer that later calls overwrite.
    char key[80];
    if (!copyWhole(key, sizeof key, addrKey(addr)) || key[0] == '\0' || buf == nullptr || size <= 0)
        return -1;
    size_t cap = static_cast<size_t>(size);
    HashEntry *entry = nullptr;
    int isNew = 0;
    // Without tables, or when no entry can be made, the address is still resolved; the answer is
    // just not stored.
    if (state.initialised) {
        // Finds the entry or adds an empty one. From here on, each way out that stores nothing has
        // to remove an entry that is still empty.
        entry = h_addEnt_(&state.addrCache, key, &isNew);
        if (entry == nullptr)
            logMsg(LOG_ERR, "%s: h_addEnt_() failed", fn);
    }
    char fallback[kWorkSize] = "";
    if (entry != nullptr && !isNew && entry->data != nullptr && (options & NS_OPT_REFRESH) == 0) {
        auto *rec = static_cast<nsAddrRec *>(entry->data);
        time_t t = now();
        time_t pttl = settings.hostCachePttl;
        time_t nttl = settings.hostCacheNttl;
        if (settings.dhcpEnv && (rec->flags & (1 | 8)) == 0) {
            // A DHCP address never counts as fresh; its last name stands in when the
            // resolver fails.
            pttl = nttl = 0;
            copyWhole(fallback, sizeof fallback, rec->name);
        }
        // With a name resolved at 1000 and a lifetime of 600, the record serves up to 1599 and is
        // resolved anew from 1600. The stored code is put back, so a hit reports what the original
        // look-up did.
        if (rec->name[0] != '\0' && t < rec->resolvedAt + pttl) {
            state.lastError = rec->err;
            boundUsed(&rec->bound);
            return copyWhole(buf, cap, rec->name) ? 0 : -1;
        }
        // An empty name is a remembered failure with its own lifetime; it spares the resolver a
        // repeated question.
        if (rec->name[0] == '\0' && t < rec->resolvedAt + nttl) {
            state.lastError = rec->err;
            boundUsed(&rec->bound);
            return -1;
        }
    }
    char work[kWorkSize] = "";
    bool fromFile = false;
    bool found = resolveAddrName(addr, work, &fromFile);
    // A fallback exists only if the entry had a record, so entry can be used here. The record's
    // time is not renewed, and the next call asks the resolver again.
    if (!found && fallback[0] != '\0') {
        if (commOn()) {
            char text[128];
            logMsg(LOG_DEBUG,
                   "%s: getnameinfo() failed for address <%s>, using cached entry for DHCP "
                   "enviroment",
                   fn, shownAddr(addr, text, sizeof text, "unknown"));
        }
        boundUsed(&static_cast<nsAddrRec *>(entry->data)->bound);
        return copyWhole(buf, cap, fallback) ? 0 : -1;
    }
    char *unified = found ? unifyOfficialName(work) : nullptr;
    // The name could not be unified. A record from an earlier look-up stays; only an entry without
    // one is removed.
    if (found && unified == nullptr) {
        dropIfEmpty(entry);
        return -1;
    }
    const char *name = unified != nullptr ? unified : "";
    // The answer is settled before anything is stored. A name too long for the caller's buffer can
    // still be cached, and a failed allocation below does not spoil a good answer.
    int result = found && copyWhole(buf, cap, name) ? 0 : -1;
    bool store = found ? !(fromFile && settings.hostCacheDisable) : true;
    int lifetime = found ? settings.hostCachePttl : settings.hostCacheNttl;
    // A lifetime of zero or less means that such results are not kept, so an older record for the
    // address goes as well.
    if (store && lifetime <= 0 && entry != nullptr) {
        removeAddrEntry(entry);
        entry = nullptr;
    }
    if (!store) {
        dropIfEmpty(entry);
        entry = nullptr;
    }
    if (entry != nullptr) {
        if (isNew || entry->data == nullptr) {
            auto *made = static_cast<nsAddrRec *>(calloc(1, sizeof(nsAddrRec)));
            if (made == nullptr || !setAddrName(made, "")) {
                // Read before the clean-up calls, which could change errno.
                int err = errno;
                free(made);
                h_removeEnt_(&state.addrCache, entry);
                logMsg(LOG_ERR, "%s: %s() failed, %s", fn, "calloc", strerror(err));
                free(unified);
                return result;
            }
            entry->data = made;
        }
        auto *rec = static_cast<nsAddrRec *>(entry->data);
        setAddrName(rec, name);
        rec->err = state.lastError;
        rec->resolvedAt = now();
        askHostFlags(work, rec->resolvedAt, &rec->flags, &rec->flagsStamp);
        boundFilled(&rec->bound, kReverse, entry, rec->name[0] == '\0');
        // Trimming comes last, once the record is complete; neither entry nor rec is used after
        // it.
        boundTrim(kReverse, &rec->bound);
    }
    free(unified);
    return result;
}

// Looks up twice: address to name, then name to canonical name. An address whose name does not
// resolve forwards therefore gives null. The options go to both steps, so a refresh covers both.
char *ns_getHostNameBySockaddrEx_(const struct sockaddr *addr, char *buf, int size, int options)
{
    static const char fn[] = "ns_getHostNameBySockaddrEx_";
    if (traceOn()) {
        char text[128];
        logMsg(LOG_DEBUG, "%s: entering...for %s", fn,
               shownAddr(addr, text, sizeof text, "<unknown>"));
    }
    // Cleared before the arguments are checked, so that an unusable argument does not leave the
    // code of an earlier look-up behind.
    state.lastError = 0;
    if (!isInetFamily(addr) || buf == nullptr || size <= 0)
        return nullptr;
    ensureTables();
    size_t cap = static_cast<size_t>(size);
    // A loopback address stands for this machine and gets the local host's name without a reverse
    // look-up.
    if (sockaddr_isKind(addr, kLoopback) == 1) {
        const char *me = qz_getmyhostname2();
        return me != nullptr && copyWhole(buf, cap, me) ? buf : nullptr;
    }
    char work[kWorkSize];
    if (getNi(addr, work, sizeof work, options) != 0)
        return nullptr;
    struct addrinfo *list = ns_getAddrinfoByNameEx_(work, options);
    // The canonical name belongs to the list, so it is copied out before the list is freed.
    char *result =
        list != nullptr && list->ai_canonname != nullptr && copyWhole(buf, cap, list->ai_canonname)
            ? buf
            : nullptr;
    freeAddrList(list);
    return result;
}

char *ns_getHostNameBySockaddr_(const struct sockaddr *addr, char *buf, int size)
{
    return ns_getHostNameBySockaddrEx_(addr, buf, size, 0);
}

struct addrinfo *ns_getAddrinfoBySockaddrEx_(const struct sockaddr *addr, int options)
{
    char name[kWorkSize];
    if (!isInetFamily(addr)) {
        state.lastError = 0;
        return nullptr;
    }
    if (ns_getHostNameBySockaddrEx_(addr, name, sizeof name, options) == nullptr)
        return nullptr;
    return ns_getAddrinfoByNameEx_(name, options);
}

struct addrinfo *ns_getAddrinfoBySockaddr_(const struct sockaddr *addr)
{
    return ns_getAddrinfoBySockaddrEx_(addr, 0);
}

struct addrinfo *ns_refreshEntryBySockaddr_(const struct sockaddr *addr)
{
    return ns_getAddrinfoBySockaddrEx_(addr, NS_OPT_REFRESH);
}

// Returns the address's list with a canonical name that ends in ":port" when the port differs from
// the given one. The caller owns the list.
struct addrinfo *ns_gethostbyport_(const struct sockaddr *addr, const struct servent *serviceRecord,
                                   unsigned short port)
{
    static const char fn[] = "ns_gethostbyport_";
    struct addrinfo *list = ns_getAddrinfoBySockaddrEx_(addr, 0);
    if (list == nullptr) {
        char text[128];
        logMsg(LOG_ERR, "%s: ns_getAddrinfoBySockaddr_() failed, for address %s", fn,
               shownAddr(addr, text, sizeof text, "<unknown>"));
        return nullptr;
    }
    const char *canon = list->ai_canonname != nullptr ? list->ai_canonname : "";
    // Cuts off a port that the name already carries, so "alpha:80" does not become
    // "alpha:80:8080".
    int base = static_cast<int>(strcspn(canon, ":"));
    // A negative value means that no port is appended.
    int shownPort = -1;
    if (serviceRecord != nullptr) {
        auto p = static_cast<unsigned short>(serviceRecord->s_port);
        if (p != ntohs(port))
            shownPort = p;
    } else {
        // Both values are in network order and are compared as they are; only the printed one is
        // converted. An address with port 8080 against a given port 80 yields "alpha:8080".
        unsigned short own = sockaddr_getPort(addr);
        if (own != port)
            shownPort = ntohs(own);
    }
    // A colon, up to five digits and the terminator need 7 bytes; "alpha:65535" takes 12 of the 13
    // allocated.
    size_t size = static_cast<size_t>(base) + 8;
    auto *copy = static_cast<char *>(malloc(size));
    if (copy == nullptr) {
        freeAddrList(list);
        return nullptr;
    }
    if (shownPort < 0)
        snprintf(copy, size, "%.*s", base, canon);
    else
        snprintf(copy, size, "%.*s%s%d", base, canon, ":", shownPort);
    free(list->ai_canonname);
    list->ai_canonname = copy;
    return list;
}

// Tries the forced name, then VIRTUAL_HOSTNAME, then the name found earlier, and only then the
// system. The result must not be freed.
char *qz_getmyhostname2(void)
{
    if (traceOn())
        logMsg(LOG_DEBUG, "%s: entering...", "qz_getmyhostname2");
    state.lastError = 0;
    if (state.overrideOn && state.overrideText != nullptr)
        return state.overrideText;
    const char *virt = getenv("VIRTUAL_HOSTNAME");
    // Read on each call that gets this far, so a change of the variable takes effect at once.
    // Unset and empty both clear the slot, including a text set by ns_setMyHostName_ with on at
    // zero.
    setOverrideText(virt != nullptr && virt[0] != '\0' ? virt : nullptr);
    if (state.overrideText != nullptr)
        return state.overrideText;
    if (state.localName[0] != '\0')
        return state.localName;
    if (portHostName_(state.localName, sizeof state.localName) != 0) {
        state.localName[0] = '\0';
        return nullptr;
    }
    if (traceOn())
        logMsg(LOG_DEBUG, "%s: entering...for %s", "ns_getHostNameByName_", state.localName);
    state.lastError = 0;
    struct addrinfo *list =
        state.localName[0] != '\0' ? ns_getAddrinfoByNameEx_(state.localName, 0) : nullptr;
    // The system's name is replaced by its canonical form, which later calls return without a
    // look-up.
    bool named = list != nullptr && list->ai_canonname != nullptr &&
                 copyWhole(state.localName, sizeof state.localName, list->ai_canonname);
    freeAddrList(list);
    if (!named) {
        // Emptied, so that the next call asks again.
        state.localName[0] = '\0';
        return nullptr;
    }
    return state.localName;
}

// Frees the previous text, so a name that qz_getmyhostname2 returned from this slot is no longer
// valid. With on set but a null name, the usual search applies.
void ns_setMyHostName_(int on, const char *name)
{
    state.overrideOn = on;
    free(state.overrideText);
    state.overrideText = name != nullptr ? strdup(name) : nullptr;
}

int nb_getnameinfo(const struct sockaddr *addr, int addrLen, char *host, size_t hostSize,
                   char *serv, size_t servSize, int flags)
{
    int rc = portGetNameInfo_(addr, addrLen, host, hostSize, serv, servSize, flags);
    if (rc == 0)
        return 0;
    constexpr int kNoData = 11004;
    // For an IPv4 address with this one code, a second look-up by the raw four bytes is tried. It
    // fills in host alone; if it fails too, the first code is returned and the second only traced.
    if (addr != nullptr && addr->sa_family == AF_INET && rc == kNoData) {
        const auto *in = reinterpret_cast<const struct sockaddr_in *>(addr);
        int err = portHostByAddr4_(reinterpret_cast<const unsigned char *>(&in->sin_addr), host,
                                   hostSize);
        if (err == 0)
            return 0;
        if (traceOn()) {
            char text[128];
            logMsg(LOG_DEBUG, "%s: gethostbyaddr() failed for <%s>, <errorcode =%d>",
                   "nb_getnameinfo()", shownAddr(addr, text, sizeof text, "<unknown>"), err);
        }
    }
    return rc;
}
}

namespace
{

// The logger and the DISPLAY rewrite name the local host.
const int lentToRuntime = [] {
    qzLendLocalHostName_([]() -> const char * { return qz_getmyhostname2(); });
    return 0;
}();

} // namespace
