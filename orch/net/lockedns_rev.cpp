// Reverse look-ups of the orchestrator's host-name cache (address to name through the address
// table, the hosts file and the resolver), the operations built on both directions, the local
// host's name and the DHCP flag refresh.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "base/net/hostcache.h"
#include "base/runtime/log.h"
#include "orch/net/lockedns_internal.h"

namespace orchns
{

namespace
{

// Turns addresses into host names and builds the combined operations on top. An address goes
// through the address table, then the hosts file, then the resolver, and the name found is passed
// through the forward look-up to get its canonical form. Loopback addresses skip this and give the
// local host's own name. The tables, lifetimes and last error live in the shared state, so the
// exported functions at the end run each operation under the cache lock; the inner functions rely
// on that.
constexpr int kNameSize = kMaxName + 1;

std::string addrText(const struct sockaddr *addr, bool withPort, const char *unknown)
{
    char text[1025];
    if (addr == nullptr || sockaddr_ntop(addr, text, sizeof text, withPort ? 1 : 0) == nullptr)
        return unknown;
    return text;
}

// Cuts the text to size - 1 characters and ends it with a zero byte. The size must be positive,
// since a negative one would turn into a huge size_t; callers check it first.
void copyOut(char *buf, int size, const std::string &text)
{
    snprintf(buf, static_cast<size_t>(size), "%s", text.c_str());
}

bool isMapped(const struct sockaddr *addr)
{
    if (addr->sa_family != AF_INET6)
        return false;
    auto *b = reinterpret_cast<const unsigned char *>(
        &reinterpret_cast<const struct sockaddr_in6 *>(addr)->sin6_addr);
    static const unsigned char prefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
    return memcmp(b, prefix, sizeof prefix) == 0;
}

// The canonical name of a forward look-up copied into buf; NULL when there is none.
char *canonicalName(const char *name, int options, char *buf, int size)
{
    struct addrinfo *list = getAddrinfoByNameEx(name, options);
    char *result = nullptr;
    if (list != nullptr && list->ai_canonname != nullptr) {
        copyOut(buf, size, list->ai_canonname);
        result = buf;
    }
    freeAddrList(list);
    return result;
}

// Answers 0 with the name in buf or -1 when there is none, and leaves the matching code in
// st.lastError once the address has a key.
int getNi(const struct sockaddr *addr, char *buf, int size, int options)
{
    static const char fn[] = "getNi";
    std::string key;
    if (addrKey(addr, &key)[0] == '\0')
        return -1;
    bool fallback = false;
    auto it = st.addrs.find(key);
    // A refresh bypasses the stored record, and with it the DHCP fallback, so a failed refresh
    // replaces or drops the old name.
    if (it != st.addrs.end() && (options & kRefresh) == 0) {
        AddrRecord &rec = it->second;
        time_t t = now();
        int pttl = 0;
        int nttl = 0;
        ttlPair(rec.flags, &pttl, &nttl);
        // The old name is put into buf before its age is checked, so that it can still serve if
        // the record has expired and the resolver fails.
        if (st.dhcpEnv && (rec.flags & (1 | 8)) == 0 && !rec.name.empty()) {
            copyOut(buf, size, rec.name);
            fallback = true;
        }
        // With a lifetime of 86400, a name added at 1000 is served up to 87399 and looked up again
        // from 87400.
        if (!rec.name.empty() && t < rec.added + pttl) {
            copyOut(buf, size, rec.name);
            st.lastError = rec.error;
            rec.lastUsed = t;
            return 0;
        }
        // An empty name is a remembered failure: its error code is reported again without asking
        // the resolver until the negative lifetime ends.
        if (rec.name.empty() && t < rec.added + nttl) {
            st.lastError = rec.error;
            rec.lastUsed = t;
            return -1;
        }
    }
    // The look-up writes to its own buffer, so a failed one cannot spoil the fallback name already
    // in buf.
    char resolved[kNameSize] = "";
    bool fromFile = getNiFromQZMHostFileBySockaddr(addr, resolved, sizeof resolved) == 0;
    int rc = 0;
    if (!fromFile) {
        rc = resolveAddr(addr, sockaddr_len(addr), resolved, sizeof resolved, nullptr, 0,
                         NI_NAMEREQD);
        // Names are often registered for the plain IPv4 address only, so a mapped one gets a
        // second try in that form, and the second result replaces the first.
        if (rc != 0 && isMapped(addr)) {
            const struct sockaddr *v4 = sockaddr_unmap4(addr);
            if (v4 != nullptr)
                rc = resolveAddr(v4, sockaddr_len(v4), resolved, sizeof resolved, nullptr, 0,
                                 NI_NAMEREQD);
        }
    }
    st.lastError = rc;
    if (rc != 0) {
        if (fallback) {
            if ((st.logMask & 8) != 0)
                logMsg(LOG_DEBUG,
                       "%s: getnameinfo() failed for address <%s>, using cached entry for DHCP "
                       "enviroment",
                       fn, addrText(addr, false, "unknown").c_str());
            // The record keeps its old time, so the next call tries the resolver again;
            // st.lastError still holds the resolver's code although the answer is a success.
            return 0;
        }
        // Without a negative lifetime the failure is not kept, and an older record must go too, or
        // its outdated name would stay in the table.
        if (st.hostCacheNttl <= 0) {
            st.addrs.erase(key);
            return -1;
        }
        AddrRecord &rec = st.addrs[key];
        rec.name.clear();
        rec.error = st.lastError;
        rec.added = now();
        rec.lastUsed = rec.added;
        askHostFlags(resolved, rec.added, &rec.flags, &rec.checked);
        return -1;
    }
    std::string unified = unifyOfficialName(resolved);
    copyOut(buf, size, unified);
    // A numeric answer is no name to keep for the address.
    if ((fromFile && st.hostCacheDisable) || isNumericAddress(unified.c_str()))
        return 0;
    if (st.hostCachePttl <= 0) {
        st.addrs.erase(key);
        return 0;
    }
    AddrRecord &rec = st.addrs[key];
    rec.name = unified.substr(0, kMaxName);
    rec.error = st.lastError;
    rec.added = now();
    rec.lastUsed = rec.added;
    askHostFlags(resolved, rec.added, &rec.flags, &rec.checked);
    return 0;
}

bool ipFamily(const struct sockaddr *addr)
{
    return addr != nullptr && (addr->sa_family == AF_INET || addr->sa_family == AF_INET6);
}

void traceEntering(const char *fn, const struct sockaddr *addr)
{
    if (tracing())
        logMsg(LOG_DEBUG, "%s: entering...for %s", fn, addrText(addr, true, "<unknown>").c_str());
}

// Goes from address to name and from there to the canonical name, so it fails if either step does.
// The options reach both steps, so a refresh renews both directions.
char *hostNameBySockaddr(const struct sockaddr *addr, char *buf, int size, int options)
{
    traceEntering("ns_getHostNameBySockaddrEx_", addr);
    st.lastError = 0;
    if (buf == nullptr || size <= 0 || !ipFamily(addr))
        return nullptr;
    if (sockaddr_isKind(addr, SOCKADDR_LOOPBACK) == 1) {
        char *mine = getmyhostname();
        if (mine == nullptr)
            return nullptr;
        copyOut(buf, size, mine);
        return buf;
    }
    // A full-size buffer keeps a small caller's buffer from cutting the name before the forward
    // look-up.
    char name[kNameSize];
    if (getNi(addr, name, sizeof name, options) != 0)
        return nullptr;
    return canonicalName(name, options, buf, size);
}

struct addrinfo *addrinfoBySockaddr(const struct sockaddr *addr, int options)
{
    traceEntering("ns_getAddrinfoBySockaddrEx_", addr);
    st.lastError = 0;
    if (!ipFamily(addr))
        return nullptr;
    char name[kNameSize];
    if (hostNameBySockaddr(addr, name, sizeof name, options) == nullptr)
        return nullptr;
    return getAddrinfoByNameEx(name, options);
}

// Names the list after its host, adding ":port" when the port in use differs from the one given.
// With address port 5000 and port holding 6000 in network order, vm1 becomes vm1:5000; with 5000
// in both it stays vm1.
struct addrinfo *hostByPort(const struct sockaddr *addr, const struct servent *portRecord,
                            unsigned short port)
{
    struct addrinfo *list = addrinfoBySockaddr(addr, 0);
    if (list == nullptr) {
        logMsg(LOG_ERR, "%s: ns_getAddrinfoBySockaddr_() failed, for address %s",
               "ns_gethostbyport_", addrText(addr, false, "<unknown>").c_str());
        return nullptr;
    }
    std::string host = list->ai_canonname != nullptr ? list->ai_canonname : "";
    host = host.substr(0, host.find(':'));
    unsigned wanted = ntohs(port);
    // The record's port is taken as it is, in host order, while the address's port and the port
    // argument are converted from network order.
    unsigned have = portRecord != nullptr ? static_cast<unsigned short>(portRecord->s_port)
                                          : ntohs(sockaddr_getPort(addr));
    if (have != wanted)
        host += ":" + std::to_string(have);
    // The copy is made before the old name is freed, so a failure leaves the list whole for
    // freeAddrList.
    char *copy = strdup(host.c_str());
    if (copy == nullptr) {
        freeAddrList(list);
        return nullptr;
    }
    free(list->ai_canonname);
    list->ai_canonname = copy;
    return list;
}

char *hostNameByName(const char *name, char *buf, int size)
{
    if (tracing())
        logMsg(LOG_DEBUG, "%s: entering...for %s", "ns_getHostNameByName_",
               name != nullptr ? name : "NULL");
    st.lastError = 0;
    if (name == nullptr || name[0] == '\0' || buf == nullptr || size <= 0)
        return nullptr;
    return canonicalName(name, 0, buf, size);
}

int isKnownHost(const char *name)
{
    st.lastError = 0;
    if (name == nullptr || name[0] == '\0')
        return 0;
    struct addrinfo *list = getAddrinfoByNameEx(name, 0);
    int known = list != nullptr ? 1 : 0;
    freeAddrList(list);
    return known;
}

// Stores the list under its unified canonical name, then answers with a new forward look-up rather
// than the list passed in.
struct addrinfo *setHostEntry(struct addrinfo *list)
{
    if (tracing())
        logMsg(LOG_DEBUG, "%s: entering...", "ns_setHostEntry_");
    st.lastError = 0;
    if (list == nullptr || list->ai_canonname == nullptr)
        return nullptr;
    std::string canon = list->ai_canonname;
    putAiInNameCache(unifyOfficialName(canon), list);
    return getAddrinfoByNameEx(canon.c_str(), 0);
}

void updateCache()
{
    if (tracing())
        logMsg(LOG_DEBUG, "%s: entering...", "ns_updateCache");
    st.lastError = 0;
    // The call with a null name is a probe: -1 means the flags source has no answer, so the walk
    // over the names is skipped.
    if (!st.dhcpEnv || st.names.empty() || st.hostFlagsFn == nullptr ||
        st.hostFlagsFn(nullptr, 86400) == -1)
        return;
    time_t t = now();
    for (auto &[key, entry] : st.names)
        for (auto &rec : entry.records) {
            // Cached failures have no address list and so no name to ask for; records checked
            // within the positive lifetime are left for a later call.
            const struct addrinfo *head = rec->addresses.head;
            if (head == nullptr || head->ai_canonname == nullptr ||
                rec->checked + st.hostCachePttl > t)
                continue;
            rec->flags = st.hostFlagsFn(head->ai_canonname, st.hostCachePttl);
            rec->checked = t;
        }
}

} // namespace

// Takes the first of: the override that was set, VIRTUAL_HOSTNAME, the remembered name, and the
// system's name in canonical form. The pointer leads into the shared state, so it must be copied
// before the lock is released.
char *getmyhostname()
{
    if (tracing())
        logMsg(LOG_DEBUG, "%s: entering...", "getmyhostname");
    st.lastError = 0;
    if (st.overrideSet && st.hasOverride)
        return st.myHostNameOverride.data();
    const char *virt = getenv("VIRTUAL_HOSTNAME");
    if (virt != nullptr) {
        st.myHostNameOverride = virt;
        st.hasOverride = true;
        return st.myHostNameOverride.data();
    }
    if (!st.myHostName.empty())
        return st.myHostName.data();
    char sys[kNameSize] = "";
    // The zeroed buffer and the spared last byte keep the text terminated even if gethostname cuts
    // a long name without ending it.
    if (gethostname(sys, sizeof sys - 1) != 0 || sys[0] == '\0')
        return nullptr;
    if (tracing())
        logMsg(LOG_DEBUG, "%s: entering...for %s", "ns_getHostNameByName_", sys);
    struct addrinfo *list = getAddrinfoByNameEx(sys, 0);
    // Only a successful look-up is remembered; after a failure the name stays empty, and the next
    // call starts over.
    if (list != nullptr && list->ai_canonname != nullptr)
        st.myHostName = std::string(list->ai_canonname).substr(0, kMaxName);
    else
        st.myHostName.clear();
    freeAddrList(list);
    return st.myHostName.empty() ? nullptr : st.myHostName.data();
}

} // namespace orchns

using namespace orchns;

extern "C" {

struct addrinfo *ns_setHostEntryLocked(struct addrinfo *list)
{
    // The result type is spelled out because a bare nullptr would not deduce to the pointer type
    // the body returns.
    return locked<struct addrinfo *>(nullptr, [&] { return setHostEntry(list); });
}

char *ns_getHostNameByNameLocked(const char *host, char *buf, int size)
{
    return locked<char *>(nullptr, [&] { return hostNameByName(host, buf, size); });
}

int ns_isKnownHostLocked(const char *host)
{
    return locked(0, [&] { return isKnownHost(host); });
}

struct addrinfo *ns_getAddrinfoBySockaddrLocked(const struct sockaddr *addr)
{
    return locked<struct addrinfo *>(nullptr, [&] { return addrinfoBySockaddr(addr, 0); });
}

struct addrinfo *ns_refreshEntryBySockaddrLocked(const struct sockaddr *addr)
{
    // The lambda needs its explicit return type, since its two returns, nullptr and a list
    // pointer, have different types.
    return locked<struct addrinfo *>(
        nullptr, [&]() -> struct addrinfo * {
            if (tracing())
                logMsg(LOG_DEBUG, "%s: entering...for %s", "ns_refreshEntryBySockaddr_",
                       addrText(addr, true, "<unknown>").c_str());
            st.lastError = 0;
            if (!ipFamily(addr))
                return nullptr;
            return addrinfoBySockaddr(addr, kRefresh);
        });
}

char *ns_getHostNameBySockaddrLocked(const struct sockaddr *addr, char *buf, int size)
{
    return locked<char *>(nullptr, [&] { return hostNameBySockaddr(addr, buf, size, 0); });
}

struct addrinfo *ns_gethostbyportLocked(const struct sockaddr *addr,
                                        const struct servent *portRecord, unsigned short port)
{
    return locked<struct addrinfo *>(nullptr, [&] { return hostByPort(addr, portRecord, port); });
}

void ns_updateCacheLocked(void)
{
    // There is no result to carry a failure, so a refresh cut short by an exception ends silently,
    // with the records already updated left as they are.
    lockedVoid([] { updateCache(); });
}
}
