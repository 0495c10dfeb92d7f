// Opening and closing client handles: the connection settings from avu.conf and the
// environment, the master choice (the cached master, then the list with the unreachable ones
// last, remembered by marker files), the connect with TLS when configured, and the host
// address look-ups through the client's host-name cache.
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "base/net/addrpref.h"
#include "base/net/chandeadline.h"
#include "base/port/port.h"
#include "orch/client/vemhandle_internal.h"
#include "orch/client/vemsec.h"
#include "orch/foundation/avuconf.h"
#include "orch/foundation/conftext.h"
#include "orch/foundation/vemerror.h"
#include "orch/foundation/vemmisc.h"
#include "orch/net/clientchan.h"
#include "orch/net/lockedns.h"
#include "base/runtime/pathjoin.h"

namespace
{

// Builds connected client handles and takes them apart again. Settings become a vemConnParams in
// readKdConf, or a copy of a caller's entry in vem_openlist; vem_open2 takes that record over,
// walks the candidate masters until one connects, then adds TLS if asked. A handle that fails
// half-way goes through freeVemHandle, the same routine vem_close ends with. Threads share the
// master cache under masterLock, while the host-name cache is set up once per process. sockStartup
// has to succeed before vem_open2 runs, which openWith and vem_openlist see to.
int apiVersion = 0x10000;

// The mutex is never deleted, so code that still runs while static objects are destroyed at exit
// finds it intact.
std::mutex &masterLock()
{
    static std::mutex *m = new std::mutex;
    return *m;
}

// Maps "list:port" to the master that last connected, so the list "a b" with port 7000 has the key
// "a b:7000". Hold masterLock around any use of the map.
std::map<std::string, std::string> &masterCache()
{
    static auto *cache = new std::map<std::string, std::string>;
    return *cache;
}

std::once_flag cacheSetUp;
// Guards the environment import, which getConfValue runs before its first look-up.
std::once_flag jwsImport;

} // namespace

// A launcher may set these in the process environment block only; copy them into the
// runtime's environment, where every later look-up reads.
void vemImportJwsSettings_(void)
{
    char *enabled = envBlockCopy("VRAX_ENABLE_JWS");
    // The match is exact: "y" or "YES" leaves the import off.
    bool on = enabled != nullptr && strcmp(enabled, "Y") == 0;
    free(enabled);
    if (!on)
        return;
    for (const char *name : {"AVU_MASTER_LIST", "AVU_KD_PORT", "AVU_SEC_PLUGIN", "AVU_SEC_CONF"}) {
        char *value = envBlockCopy(name);
        // Unset and empty values are both skipped, so an empty string is not passed on as a
        // setting.
        if (value != nullptr && value[0] != '\0')
            setenvKept(name, value);
        free(value);
    }
}

namespace
{

// The host-name cache is set up once per process, whoever asks first.
void setUpHostCache()
{
    // Threads that arrive during the set-up wait for it to finish. Settings changed later have no
    // effect on the cache.
    std::call_once(cacheSetUp, [] {
        // An unset name gives null and also sets vemerrno to VEME_NO_PARAM, so vemerrno can be
        // non-zero after an open that succeeded.
        char *confDir = getConfValue("AVU_CONFDIR", nullptr);
        char *mask = getConfValue("AVU_PREFERRED_IP_MASK", nullptr);
        char *max = getConfValue("AVU_HOST_CACHE_MAX", nullptr);
        vemNsCacheConfig c{};
        c.confDir = confDir;
        c.preferredIpMask = mask;
        c.maxRecords = max;
        ns_initHostCacheLocked(&c);
        free(confDir);
        free(mask);
        free(max);
    });
}

// A given path is used as it stands. Otherwise the first variable that is set decides, even if
// joining its path fails: AVU_CONFDIR is not tried after a set AVU_ENVDIR. An empty result means
// that there is no file.
std::string envDirPath(const char *path)
{
    if (path != nullptr)
        return path;
    for (const char *var : {"AVU_ENVDIR", "AVU_CONFDIR"}) {
        const char *dir = getenv(var);
        std::string file;
        if (dir != nullptr)
            return qzJoinPath_(dir, "avu.conf", &file) ? file : std::string();
    }
    return "";
}

// Marker of a master that could not be reached: TEMP, "AVUCONN_", the short name, the port.
// A name that could lead the path out of TEMP gets no marker.
std::string markerPath(const std::string &name, int port)
{
    const char *temp = getenv("TEMP");
    if (temp == nullptr)
        return "";
    // Cuts at the first dot, or at 1024 characters if that is shorter. "Node7.lab" with port 7000
    // ends as AVUCONN_node7_7000, so hosts that share a first label and a port share a marker.
    std::string shortName = name.substr(0, std::min<size_t>(name.find('.'), 1024));
    for (char &c : shortName) {
        // The cast matters: isalnum and tolower are undefined for negative char values.
        if (!isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '_')
            return "";
        c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    }
    // A name that starts with a dot has nothing before it to build a marker from.
    if (shortName.empty())
        return "";
    std::string path;
    const std::string marker = "AVUCONN_" + shortName + "_" + std::to_string(port);
    return qzJoinPath_(temp, marker.c_str(), &path) ? path : std::string();
}

// The error_code form does not throw on a file system error; the marker then counts as absent.
bool markerExists(const std::string &path)
{
    std::error_code ec;
    return !path.empty() && std::filesystem::exists(path, ec);
}

void makeMarker(const std::string &path)
{
    if (path.empty())
        return;
    // Created only where nothing stands: a link planted under the name is never followed,
    // and an existing marker is left as it is.
    FILE *f = portCreateNew_(path.c_str(), 0644);
    // The file stays empty because its existence is the whole message. A failed creation is
    // ignored, since markers affect just the order of attempts.
    if (f != nullptr)
        fclose(f);
}

void removeMarker(const std::string &path)
{
    std::error_code ec;
    if (!path.empty())
        std::filesystem::remove(path, ec);
}

// One master to try. cached and marked are never both true, because candidates does not look up
// the marker of the cached master.
struct Candidate {
    std::string name;
    bool cached;
    bool marked;
};

// Splits on any run of white space; an empty list gives no words.
std::vector<std::string> listWords(const std::string &list)
{
    std::vector<std::string> words;
    std::istringstream in(list);
    for (std::string w; in >> w;)
        words.push_back(w);
    return words;
}

// With the list "a b c", b cached and a marker for a, the order is b, b, c, a: the cached master
// is not removed from the list, so it may be tried twice.
std::vector<Candidate> candidates(const std::string &list, int port, const std::string &cached)
{
    std::vector<Candidate> out;
    if (!cached.empty())
        out.push_back({cached, true, false});
    std::vector<Candidate> marked;
    for (const std::string &w : listWords(list)) {
        // Markers are read once, before the first connect, so those made during the walk do not
        // change its order.
        if (markerExists(markerPath(w, port)))
            marked.push_back({w, false, true});
        else
            out.push_back({w, false, false});
    }
    out.insert(out.end(), marked.begin(), marked.end());
    return out;
}

// Connects the handle's socket to one candidate; true on success.
bool tryCandidate(vemHandle *h, const Candidate &c)
{
    // The first address of the look-up is the one tried; further ones in the chain are not used.
    struct addrinfo *ai = ns_getAddrinfoByNameLocked(c.name.c_str());
    if (ai == nullptr || ai->ai_addr == nullptr) {
        ns_freeAddrinfoLocked(ai);
        return false;
    }
    QZ_SOCKET s = _chanClientSocket_(ai->ai_family, 0);
    if (s == QZ_INVALID_SOCKET) {
        ns_freeAddrinfoLocked(ai);
        return false;
    }
    // The buffer is reused for each candidate, so a shorter address must not keep the tail of a
    // longer one before it.
    memset(h->peer, 0, sizeof *h->peer);
    memcpy(h->peer, ai->ai_addr, std::min<size_t>(ai->ai_addrlen, sizeof *h->peer));
    ns_freeAddrinfoLocked(ai);
    auto *peer = reinterpret_cast<struct sockaddr *>(h->peer);
    // The port goes in after the copy, which would otherwise overwrite it.
    sockaddr_setPort(peer, htons(static_cast<unsigned short>(h->conn->port)));
    // The handle gets the socket only after a successful connect. A failed one is closed here, and
    // freeVemHandle never sees it.
    if (vemChanConnect_(s, peer, vemclient::connectTimeoutMs(h->conn)) != 0) {
        chanCloseSocket_(s);
        return false;
    }
    h->sock = s;
    return true;
}

// Null and negative text give the fallback, but text without digits gives 0: with a fallback of
// 60, "-3" becomes 60 and "abc" becomes 0.
int numberOr(const char *text, int unset)
{
    if (text == nullptr)
        return unset;
    int v = atoi(text);
    return v < 0 ? unset : v;
}

} // namespace

namespace vemclient
{

// Zero counts as unset, so a 0 that numberOr let through still becomes 5 seconds here.
int connectTimeoutMs(const vemConnParams *c)
{
    return chanSecondsToMs_(c->connectTimeout > 0 ? c->connectTimeout : 5);
}

int readTimeoutMs(const vemConnParams *c)
{
    return chanSecondsToMs_(c->readTimeout > 0 ? c->readTimeout : 60);
}

// Gives 0 when the setting is missing, negative or not a number.
int configuredMaxBody(const char *confFile)
{
    char *value = getConfValue("AVU_KD_MAX_BODY", confFile);
    int bytes = numberOr(value, 0);
    free(value);
    return bytes;
}

// Takes conn over whatever the outcome: it is freed here if sockets cannot start, and otherwise
// belongs to vem_open2.
vemHandle *openWith(vemConnParams *conn, int maxBody)
{
    if (sockStartup() != 0) {
        freeConnParams(conn);
        vemerrno = VEME_SYSTEM;
        return nullptr;
    }
    vemHandle *h = vem_open2(conn);
    if (h != nullptr)
        h->maxBody = maxBody;
    return h;
}

// Upper bound for the connects and the TLS handshake; host look-ups are not counted. Three names
// at 5 seconds without TLS make 4 tries, so 20 seconds, and TLS with a 60 second read timeout
// makes it 80.
long long openBoundMs(const vemConnParams *c)
{
    // The cached master comes first and may be named in the list again.
    const long long tries =
        static_cast<long long>(listWords(c->masterList != nullptr ? c->masterList : "").size()) + 1;
    // The read timeout is added once because the handshake is done with the chosen master only.
    // The 64-bit tries keeps the product from overflowing an int.
    return tries * connectTimeoutMs(c) + (c->transportSecurity == 1 ? readTimeoutMs(c) : 0);
}

} // namespace vemclient

extern "C" {

// Uses free throughout, so the record and its texts must come from malloc, calloc or strdup.
void freeConnParams(vemConnParams *conn)
{
    if (conn == nullptr)
        return;
    free(conn->masterList);
    free(conn->reserved);
    free(conn->tsParamText);
    free(conn);
}

vemConnParams *readKdConf(const char *path)
{
    confParam table[] = {{"AVU_MASTER_LIST", nullptr},
                         {"AVU_KD_PORT", nullptr},
                         {"AVU_CONNECT_TIMEOUT", nullptr},
                         {"AVU_READ_TIMEOUT", nullptr},
                         {"AVU_CLUSTER_ID", nullptr},
                         {"AVU_PREFERRED_IP_MASK", nullptr},
                         {"AVU_DUALSTACK_PREFER_IPV6", nullptr},
                         {"AVU_KD_TS_PORT", nullptr},
                         {"AVU_TRANSPORT_SECURITY", nullptr},
                         {"AVU_CLIENT_TS_PARAMS", nullptr},
                         {"AVU_MASTER_LIST_PEM", nullptr},
                         {nullptr, nullptr}};
    // Indexes into the table above; a row added or moved there needs the same change here.
    enum { LIST, PORT, CONNECT, READ, CLUSTER, MASK, DUAL, TSPORT, TS, TSPARAMS, PEM };
    std::string file = envDirPath(path);
    readConfEnv(file.empty() ? nullptr : file.c_str(), table);
    vemConnParams *c = nullptr;
    // The second name is used only if the first has no value at all. An empty first value still
    // wins and is refused after trimming.
    const char *list = table[LIST].value != nullptr ? table[LIST].value : table[PEM].value;
    // The default for each plain break below; running out of memory sets its own code first.
    int error = VEME_BAD_CONF;
    do {
        if (list == nullptr || table[PORT].value == nullptr || atoi(table[PORT].value) <= 0)
            break;
        // Zeroed memory lets freeConnParams run on a half-filled record.
        c = static_cast<vemConnParams *>(calloc(1, sizeof(vemConnParams)));
        if (c == nullptr || (c->masterList = strdup(list)) == nullptr) {
            error = VEME_NO_MEM;
            break;
        }
        confTrimSpaces(c->masterList);
        if (c->masterList[0] == '\0')
            break;
        c->port = atoi(table[PORT].value);
        c->connectTimeout = numberOr(table[CONNECT].value, 5);
        c->readTimeout = numberOr(table[READ].value, 60);
        // Any value other than SSL, or SSL without a positive port, fails the whole read instead
        // of falling back to a plain connection.
        if (table[TS].value != nullptr) {
            if (strcasecmp(table[TS].value, "SSL") != 0 || table[TSPORT].value == nullptr ||
                atoi(table[TSPORT].value) <= 0)
                break;
            c->transportSecurity = 1;
            // The TLS port replaces the plain one, yet AVU_KD_PORT must still have passed the
            // check above.
            c->port = atoi(table[TSPORT].value);
        }
        if (table[TSPARAMS].value != nullptr &&
            (c->tsParamText = strdup(table[TSPARAMS].value)) == nullptr) {
            error = VEME_NO_MEM;
            break;
        }
        error = 0;
    } while (false);
    // Comes after the last use of list, which points into the table.
    freeConfParams(table);
    if (error != 0) {
        freeConnParams(c);
        vemerrno = error;
        return nullptr;
    }
    return c;
}

// The caller frees the result. Null means failure, with the reason in vemerrno.
char *getConfValue(const char *name, const char *path)
{
    std::call_once(jwsImport, vemImportJwsSettings_);
    if (name == nullptr) {
        vemerrno = VEME_BAD_ARGS;
        return nullptr;
    }
    confParam table[] = {{name, nullptr}, {"AVU_CLUSTER_ID", nullptr}, {nullptr, nullptr}};
    std::string file = envDirPath(path);
    readConfEnv(file.empty() ? nullptr : file.c_str(), table);
    char *value = table[0].value;
    // Taken out of the table so that freeConfParams does not free what is returned.
    table[0].value = nullptr;
    freeConfParams(table);
    if (value == nullptr)
        vemerrno = VEME_NO_PARAM;
    return value;
}

void getEnvCopy(const char *name, char **result)
{
    if (result == nullptr)
        return;
    *result = envBlockCopy(name);
}

// Takes any number, without a lock. It decides whether vem_openlist reads the TLS fields of its
// entries, so set it before that call.
int vem_setversion(int version)
{
    apiVersion = version;
    return 0;
}

// Owns conn from the first line: each failure frees it, and success leaves it to the handle.
vemHandle *vem_open2(vemConnParams *conn)
{
    if (conn == nullptr || conn->masterList == nullptr) {
        freeConnParams(conn);
        vemerrno = VEME_BAD_ARGS;
        return nullptr;
    }
    // The nothrow form turns a failed allocation into VEME_NO_MEM instead of an exception across
    // the C interface.
    auto *h = new (std::nothrow) vemHandle;
    auto *peer = static_cast<qzSockAddr *>(calloc(1, sizeof(qzSockAddr)));
    if (h == nullptr || peer == nullptr) {
        delete h;
        free(peer);
        freeConnParams(conn);
        vemerrno = VEME_NO_MEM;
        return nullptr;
    }
    h->peer = peer;
    // From here on conn is released through the handle, so the failures below must not free it
    // themselves.
    h->conn = conn;
    h->tls = conn->transportSecurity == 1;
    mutexInit(&h->lock);
    h->lockMade = true;
    // Passing 0 keeps the vemerrno that is already set, as the TLS failures do.
    auto fail = [h](int error) -> vemHandle * {
        if (error != 0)
            vemerrno = error;
        freeVemHandle(h);
        return nullptr;
    };
    if (h->tls) {
        if (conn->tsParamText != nullptr && (h->tsText = strdup(conn->tsParamText)) == nullptr)
            return fail(VEME_NO_MEM);
        // Made before any master is dialled, so unusable TLS settings fail without a connect or a
        // marker.
        h->sslCtx = sslCreateCtx(h->tsText, 0);
        if (h->sslCtx == nullptr)
            return fail(0);
    }
    std::string key = std::string(conn->masterList) + ":" + std::to_string(conn->port);
    std::string cached;
    {
        // The lock is held for the look-up alone; keeping it during the connects would stall other
        // threads for whole timeouts.
        std::lock_guard<std::mutex> hold(masterLock());
        auto it = masterCache().find(key);
        if (it != masterCache().end())
            cached = it->second;
    }
    setUpHostCache();
    std::string chosen;
    bool fromCache = false;
    for (const Candidate &c : candidates(conn->masterList, conn->port, cached)) {
        std::string marker = markerPath(c.name, conn->port);
        if (tryCandidate(h, c)) {
            if (c.marked)
                removeMarker(marker);
            chosen = c.name;
            fromCache = c.cached;
            break;
        }
        // The cached master gets a marker too, so later opens put it last once it is no longer the
        // cached one.
        makeMarker(marker);
    }
    if (chosen.empty())
        return fail(VEME_NO_MASTER);
    // Replaces a cached master that did not answer. This happens before the TLS handshake, whose
    // failure ends the open without trying the next candidate.
    if (!fromCache) {
        std::lock_guard<std::mutex> hold(masterLock());
        masterCache()[key] = chosen;
    }
    sockNoDelay(h->sock);
    // The certificate must name the master that was dialled, not the whole list.
    if (h->tls && chanSSLConnectTo(h->sslCtx, &h->ssl, h->tsText, "vemkd", conn->masterList,
                                   chosen.c_str(), h->sock, vemclient::readTimeoutMs(conn)) != 0)
        return fail(0);
    return h;
}

vemHandle *vem_open(const vemOpenParams *params)
{
    const char *path = params != nullptr ? params->confFile : nullptr;
    vemConnParams *conn = readKdConf(path);
    if (conn == nullptr)
        return nullptr;
    vemHandle *h = vemclient::openWith(conn, vemclient::configuredMaxBody(path));
    if (h == nullptr)
        return nullptr;
    if (params != nullptr) {
        h->openParams.flags = params->flags;
        if (params->confFile != nullptr) {
            // The handle keeps its own copy, so the caller's text may go away. openParams.confFile
            // merely points at it, and openConfFile is what gets freed.
            h->openConfFile = strdup(params->confFile);
            if (h->openConfFile == nullptr) {
                freeVemHandle(h);
                vemerrno = VEME_NO_MEM;
                return nullptr;
            }
            h->openParams.confFile = h->openConfFile;
        }
    }
    return h;
}

// Tries the entries in order and returns the first that opens. Each is copied, so the caller keeps
// its array.
vemHandle *vem_openlist(int count, const vemConnParams *entries)
{
    if (sockStartup() != 0) {
        vemerrno = VEME_SYSTEM;
        return nullptr;
    }
    if (count <= 0 || entries == nullptr) {
        vemerrno = VEME_BAD_ARGS;
        return nullptr;
    }
    for (int i = 0; i < count; i++) {
        const vemConnParams &e = entries[i];
        // A bad entry ends the walk at once, even if later ones are good; only a failed vem_open2
        // moves on to the next.
        if (e.masterList == nullptr || e.port <= 0) {
            vemerrno = VEME_BAD_ARGS;
            return nullptr;
        }
        auto *c = static_cast<vemConnParams *>(calloc(1, sizeof(vemConnParams)));
        if (c == nullptr || (c->masterList = strdup(e.masterList)) == nullptr ||
            (e.reserved != nullptr && (c->reserved = strdup(e.reserved)) == nullptr)) {
            freeConnParams(c);
            vemerrno = VEME_NO_MEM;
            return nullptr;
        }
        c->port = e.port;
        c->connectTimeout = e.connectTimeout > 0 ? e.connectTimeout : 5;
        c->readTimeout = e.readTimeout > 0 ? e.readTimeout : 60;
        // The initial 0x10000 is not above this limit, so the TLS fields are ignored until
        // vem_setversion sets, say, 0x10200.
        if (apiVersion > 0x101FF) {
            c->transportSecurity = e.transportSecurity;
            if (e.tsParamText != nullptr && (c->tsParamText = strdup(e.tsParamText)) == nullptr) {
                freeConnParams(c);
                vemerrno = VEME_NO_MEM;
                return nullptr;
            }
        }
        vemHandle *h = vem_open2(c);
        if (h != nullptr) {
            h->maxBody = vemclient::configuredMaxBody(nullptr);
            return h;
        }
    }
    return nullptr;
}

// Also runs on handles that vem_open2 left half-built, hence the tests before the socket, chunk
// slot and lock are released.
void freeVemHandle(vemHandle *h)
{
    if (h == nullptr)
        return;
    // The TLS connection goes before its context and before the socket it runs on.
    sslFree(h->ssl);
    sslCtxFree(h->sslCtx);
    free(h->tsText);
    if (h->sock != QZ_INVALID_SOCKET)
        chanCloseSocket_(h->sock);
    h->sock = QZ_INVALID_SOCKET;
    free(h->peer);
    free(h->openConfFile);
    freeConnParams(h->conn);
    for (vemEvent &ev : h->events)
        freeVemEvent(&ev);
    h->events.clear();
    vemSecDrop_(h);
    vemDropRegistration_(h);
    vemWipeFree_(&h->logonUser);
    vemWipeFree_(&h->logonPassword);
    // The chunks are released while the slot still exists; the key is deleted last.
    if (h->chunkSlotCreated) {
        vemChunkDrop_(h);
        vemChunkFreeAll_(h);
        tlsKeyDelete(&h->chunkSlot);
    }
    // The lock outlives the helpers above, which are given the whole handle.
    if (h->lockMade)
        mutexDestroy(&h->lock);
    delete h;
}

void vem_close(vemHandle *h)
{
    if (h == nullptr)
        return;
    // First, so that a listener in the middle of a message lets go of the connection.
    h->closing = 1;
    vem_logoff(h);
    // The listener notices within a second, or at the end of a recovery round.
    if (h->listener != nullptr) {
        // The thread works on this handle, so it must have ended before the memory is freed.
        threadJoin(h->listener, nullptr);
        h->listener = nullptr;
    }
    freeVemHandle(h);
}

// Empties the map but keeps it and its mutex, so handles can be opened again afterwards. The
// host-name cache is not touched.
int vem_libCleanup(void)
{
    sec_unloadPlugin();
    std::lock_guard<std::mutex> hold(masterLock());
    masterCache().clear();
    return 0;
}

struct addrinfo *gethostaddrinfo(const char *name)
{
    setUpHostCache();
    return ns_getAddrinfoByNameLocked(name);
}

// The result is in network byte order. Loopback also stands for a null or unknown name, so a
// caller cannot tell failure from a real loopback address.
uint32_t gethostaddr(const char *name, const char *preferences)
{
    uint32_t loopback = htonl(INADDR_LOOPBACK);
    if (name == nullptr)
        return loopback;
    struct hostent *he = gethostbynamePrefer_(name, preferences);
    if (he == nullptr || he->h_addr_list == nullptr || he->h_addr_list[0] == nullptr)
        return loopback;
    uint32_t addr;
    memcpy(&addr, he->h_addr_list[0], sizeof addr);
    return addr;
}

// The buffer must hold QZ_SOCKADDR_SIZE bytes. A failed look-up still returns 0, with a loopback
// address filled in; -1 means a null buffer.
int gethostaddrex(void *addr128, const char *name)
{
    if (addr128 == nullptr)
        return -1;
    memset(addr128, 0, QZ_SOCKADDR_SIZE);
    auto *sa = static_cast<struct sockaddr *>(addr128);
    struct addrinfo *ai = name != nullptr ? gethostaddrinfo(name) : nullptr;
    if (ai == nullptr || ai->ai_addr == nullptr) {
        // The family is set first, because sockaddr_setKind is given nothing else to tell it the
        // address type.
        sa->sa_family = ipv6Usable_() == 1 ? AF_INET6 : AF_INET;
        sockaddr_setKind(sa, SOCKADDR_LOOPBACK);
    } else {
        memcpy(addr128, ai->ai_addr, std::min<size_t>(ai->ai_addrlen, QZ_SOCKADDR_SIZE));
    }
    ns_freeAddrinfoLocked(ai);
    return 0;
}
}
