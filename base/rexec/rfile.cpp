// Remote file access: per-host file servers started as remote tasks, local descriptors that
// stand for a server and its descriptor, and the file requests on the server connections.
#include "base/rexec/rfile.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <algorithm>
#include <memory>

#include "base/env/confenv.h"
#include "base/net/fixio.h"
#include "base/net/hostcache.h"
#include "base/net/sockaddr.h"
#include "base/net/sockets.h"
#include "base/rexec/resconn.h"
#include "base/rexec/rexec.h"
#include "base/rexec/resio.h"
#include "base/runtime/errors.h"
#include "base/wire/framing.h"
#include "base/wire/xdrtext.h"

namespace
{

// Gives callers small integer descriptors for files on other hosts and turns calls on them into
// requests over one connection per host. A path call or open looks the host up in the server list,
// starting and connecting a server task when none matches; an open then records that server and
// its remote descriptor in the table. Later calls go from the number through that entry to the
// server's socket. Each request must have its reply, with the body, taken off the socket before
// the next, since the connection carries them back to back. The list, table and limits are plain
// file-level state without locking.
struct DescEnt {
    rfServer *server;
    int remote;
};

// Descriptors of a stopped server stay taken, pointing here, until the caller closes them:
// the number never comes back naming another file behind the caller's back.
rfServer retired;
// Linked list with the newest server at its head; each entry owns its host string and its socket.
rfServer *servers = nullptr;
int serverCount = 0;
// A soft limit: when no suitable idle server can be stopped, the count goes above it, and
// qz_rclose brings it down again later.
int maxServers = 5;
int extraOptions = 0;
// Indexed by the local descriptor. A null server marks a free slot. growTable may move the array,
// so a DescEnt pointer must not be kept across a call that can grow it.
DescEnt *descs = nullptr;
int descSize = 0;
char pathAnswer[64];
char unlinkAnswer[64];

constexpr int kGrow = 64;
// A path of 255 characters still travels inline; one of 256 goes into the id-value table under
// kOverflowOpen.
constexpr int kPathShort = 256;
constexpr int kOverflowOpen = 21;

struct FlagMap {
    int local;
    int wire;
};
// Open flags have different numbers on the wire, so both directions map bit by bit. For example
// local 0x301 (write-only, create, truncate) becomes 0x1 | 0x20 | 0x40 = 0x61. Bits without a row
// here are dropped.
constexpr FlagMap kFlags[] = {{RF_O_WRONLY, 0x1}, {RF_O_RDWR, 0x2},   {RF_O_APPEND, 0x10},
                              {RF_O_CREAT, 0x20}, {RF_O_TRUNC, 0x40}, {RF_O_EXCL, 0x80},
                              {RF_O_0800, 0x800}};

int sendFix(QZ_SOCKET s, const char *buf, int n)
{
    return resWriteFix_(s, buf, n);
}

int readFix(QZ_SOCKET s, char *buf, int n)
{
    return resReadFix_(s, buf, n);
}

} // namespace

extern "C" void stopServer_(rfServer **pp);

namespace
{

// A negative opCode in a reply carries the negated wire error number; it is turned into the local
// errno, with qzerrno telling the caller to look there.
int serverFailed(int result)
{
    qzerrno = QZE_FILE_SYS;
    errno = rfErrnoFromWire_(-result);
    return -1;
}

bool growTable()
{
    int size = descSize + kGrow;
    // The result goes to a temporary first, so that a failed realloc leaves the old table and its
    // size valid. On the first call descs is null and realloc acts as malloc.
    auto *t = static_cast<DescEnt *>(realloc(descs, static_cast<size_t>(size) * sizeof(DescEnt)));
    if (t == nullptr) {
        qzerrno = QZE_NO_MEM;
        return false;
    }
    for (int i = descSize; i < size; ++i)
        t[i] = DescEnt{nullptr, -1};
    descs = t;
    descSize = size;
    return true;
}

DescEnt *entry(int fd)
{
    // Retired entries are refused like free ones: their server no longer exists and &retired has
    // no usable socket.
    if (fd < 0 || fd >= descSize || descs[fd].server == nullptr || descs[fd].server == &retired) {
        qzerrno = QZE_BAD_ARGS;
        return nullptr;
    }
    return &descs[fd];
}

// One request and its reply header (and body when a codec is given): 0, or -1.
int exchange(rfServer *srv, int code, void *body, xdrCodec codec, int bufSize, QZMHeader *hdr,
             void *replyBody = nullptr, xdrCodec replyCodec = nullptr, int replyBufSize = 0)
{
    // One buffer serves the request and then the reply, so it takes the larger of the two sizes.
    // Without a reply codec the body is left to the caller, as qz_rread does when it reads the
    // file data itself.
    const int size = std::max(bufSize, std::max(replyBufSize, 24));
    std::unique_ptr<char, decltype(&free)> buf(static_cast<char *>(malloc(size_t(size))), free);
    if (buf == nullptr) {
        qzerrno = QZE_NO_MEM;
        return -1;
    }
    if (sendResRequest_(srv->sock, code, 0, body, buf.get(), bufSize, codec, sendFix, nullptr) < 0)
        return -1;
    return recvResReply_(srv->sock, buf.get(), std::max(replyBufSize, 24), hdr, replyBody,
                         replyCodec, readFix) < 0
               ? -1
               : 0;
}

rfServer *findServer(const char *official)
{
    for (rfServer *s = servers; s != nullptr; s = s->next)
        if (hostNameEqNoDomain_(s->host, official))
            return s;
    return nullptr;
}

// A path record: the text travels as it is, or behind an overflow entry when long.
int pathReq(XDR *xdrs, char *path, QZMHeader *hdr)
{
    fixedString fs{path, 4096};
    return xdr_fixedStringEx(xdrs, &fs, hdr);
}

// Decodes into a caller's buffer that must hold 64 bytes, as pathAnswer and unlinkAnswer do. The
// null pointer makes xdr_string allocate the text, so it has to be freed here after at most 63
// characters are copied.
int answer64(XDR *xdrs, char *text, QZMHeader *)
{
    // A longer answer is cut to the buffer.
    char *s = nullptr;
    if (!xdr_string(xdrs, &s, 4096))
        return 0;
    snprintf(text, 64, "%s", s);
    free(s);
    return 1;
}

int oneInt(XDR *xdrs, int32_t *v, QZMHeader *)
{
    return xdr_int(xdrs, v);
}

int statCodec(XDR *xdrs, qzFileStat *st, QZMHeader *)
{
    return xdr_stat(xdrs, st);
}

// The path operations that name a host: stat, path query and unlink.
int pathOp(const char *host, const char *path, int code, void *reply, xdrCodec replyCodec)
{
    rfServer *srv = rfServerForHost_(host);
    if (srv == nullptr)
        return -1;
    // The null test must come first because strlen would read through the pointer. A path of
    // exactly 4096 characters passes and fills p with its terminator.
    if (path == nullptr || strlen(path) > 4096) {
        qzerrno = QZE_BAD_ARGS;
        return -1;
    }
    char p[4097];
    snprintf(p, sizeof p, "%s", path);
    QZMHeader hdr{};
    // The reply reader decodes a body only for success; a failure's body is read off.
    char *buf = static_cast<char *>(malloc(4120 + 4096));
    if (buf == nullptr) {
        qzerrno = QZE_NO_MEM;
        return -1;
    }
    int cc = sendResRequest_(srv->sock, code, 0, p, buf, 4120 + 4096, xdrCodecOf<pathReq>, sendFix,
                             nullptr);
    if (cc == 0)
        cc = recvResReply_(srv->sock, buf, 8192, &hdr, reply, replyCodec, readFix) < 0 ? -1 : 0;
    free(buf);
    if (cc < 0)
        return -1;
    // Two kinds of failure end in -1: above, the exchange itself broke; here, the server answered
    // but refused the operation, and errno holds its reason.
    return hdr.opCode < 0 ? serverFailed(hdr.opCode) : 0;
}

} // namespace

extern "C" {

// Encodes or decodes an open request: path, flags, mode, then the id-value table for peers of
// version 17 and up. A long path leaves the inline string empty and travels in the table; the
// decoder puts it back into req->path, so callers see one path either way.
int xdr_rfOpenReq(XDR *xdrs, rfOpenReq *req, QZMHeader *hdr)
{
    idValueTab tab{};
    if (xdrs->x_op == XDR_ENCODE) {
        size_t len = strlen(req->path);
        char empty[1] = {'\0'};
        char *p = len < kPathShort ? req->path : empty;
        if (len >= kPathShort && !idValueTab_add(&tab, kOverflowOpen, req->path))
            return 0;
        int32_t wire = 0;
        for (const FlagMap &f : kFlags)
            if (req->flags & f.local)
                wire |= f.wire;
        int ok = xdr_string(xdrs, &p, static_cast<uint32_t>(strlen(p) + 1)) &&
                 xdr_int(xdrs, &wire) && xdr_int(xdrs, &req->mode) &&
                 (hdrPeerVersion_(hdr) < 17 || xdr_idValueTab(xdrs, &tab));
        idValueTab_free(&tab);
        return ok;
    }
    if (xdrs->x_op == XDR_FREE)
        return 1;
    memset(req->path, 0, RF_PATH_BUF);
    // A non-null pointer makes xdr_string fill the caller's buffer instead of allocating, which is
    // why a decode needs RF_PATH_BUF bytes there.
    char *p = req->path;
    int32_t wire = 0;
    if (!xdr_string(xdrs, &p, kPathShort) || !xdr_int(xdrs, &wire) || !xdr_int(xdrs, &req->mode))
        return 0;
    req->flags = 0;
    for (const FlagMap &f : kFlags)
        if (wire & f.wire)
            req->flags |= f.local;
    if (hdrPeerVersion_(hdr) >= 17) {
        if (!xdr_idValueTab(xdrs, &tab))
            return 0;
        // Only the first entry is looked at, and only under the overflow id. If it matches, it
        // replaces the inline path.
        if (tab.count > 0 && tab.entries[0].id == kOverflowOpen && tab.entries[0].value != nullptr)
            snprintf(req->path, RF_PATH_BUF, "%s", tab.entries[0].value);
        idValueTab_free(&tab);
    }
    return 1;
}

int xdr_rfSeekReq(XDR *xdrs, int32_t *req, QZMHeader *)
{
    int32_t origin = 0;
    // Origins 0, 1 and 2 are 0, 2 and 4 on the wire. Seeking from the end, origin 2, sends 4, and
    // decoding tests bit 4 to get 2 back; an unknown origin becomes 0.
    if (xdrs->x_op == XDR_ENCODE)
        origin = req[1] == 1 ? 2 : req[1] == 2 ? 4 : 0;
    if (!xdr_int(xdrs, &req[0]) || !xdr_int(xdrs, &origin) || !xdr_int(xdrs, &req[2]))
        return 0;
    if (xdrs->x_op == XDR_DECODE)
        req[1] = (origin & 2) ? 1 : (origin & 4) ? 2 : 0;
    return 1;
}

// Returns the host's running server or starts one. The list keeps ownership of the result, which
// stays valid until that server is stopped. A lookup refreshes lastUse; reads and writes through a
// descriptor do not, but an open descriptor itself protects the server from eviction.
rfServer *rfServerForHost_(const char *host)
{
    if (descs == nullptr && !growTable())
        return nullptr;
    char official[NS_MAXHOSTNAMELEN];
    if (host == nullptr || ns_getHostNameByName_(host, official, sizeof official) == nullptr) {
        qzerrno = QZE_BAD_HOST;
        return nullptr;
    }
    if (rfServer *s = findServer(official)) {
        s->lastUse = time(nullptr);
        return s;
    }
    char name[] = "_rf_Server_";
    char *argv[] = {name, nullptr};
    // REXF_CBPORT is added whatever the configured options are, since rfConnect_ dials the
    // callback port of the task started here.
    int task = rexecWithEnv_(host, argv, extraOptions | REXF_CBPORT);
    if (task < 0)
        return nullptr;
    QZ_SOCKET sock = rfConnect_(task);
    if (sock == QZ_INVALID_SOCKET)
        return nullptr;
    char *copy = strdup(official);
    if (copy == nullptr) {
        qzSockClose_(sock);
        qzerrno = QZE_NO_MEM;
        return nullptr;
    }
    // Making room comes after the new server is connected, so a failed start costs no existing
    // server. The victim is the least recently used server without open descriptors, the list head
    // excepted. With a limit of 5 and all of them busy, the new one becomes the sixth.
    if (serverCount >= maxServers && servers != nullptr) {
        rfServer *victim = nullptr;
        for (rfServer *s = servers->next; s != nullptr; s = s->next)
            if (s->openDescs == 0 && (victim == nullptr || s->lastUse < victim->lastUse))
                victim = s;
        if (victim != nullptr && rfTerminate_(victim->host) != 0) {
            qzSockClose_(sock);
            free(copy);
            return nullptr;
        }
    }
    auto *srv = static_cast<rfServer *>(calloc(1, sizeof(rfServer)));
    if (srv == nullptr) {
        qzSockClose_(sock);
        free(copy);
        qzerrno = QZE_NO_MEM;
        return nullptr;
    }
    srv->host = copy;
    srv->sock = sock;
    srv->lastUse = time(nullptr);
    srv->next = servers;
    servers = srv;
    ++serverCount;
    return srv;
}

QZ_SOCKET rfConnect_(int taskId)
{
    // The server runs on the host at the far end of the task's own connection, so that peer
    // address is reused with just the port replaced.
    resTask *t = resTaskFindLive_(taskId);
    if (t == nullptr)
        return QZ_INVALID_SOCKET;
    qzSockAddr peer;
    socklen_t len = sizeof peer;
    if (getpeername(t->sock, reinterpret_cast<struct sockaddr *>(&peer), &len) != 0) {
        qzerrno = QZE_SOCK_SYS;
        return QZ_INVALID_SOCKET;
    }
    int fd = CreateSock_(peer.ss_family, SOCK_STREAM);
    if (fd < 0)
        return QZ_INVALID_SOCKET;
    auto s = static_cast<QZ_SOCKET>(fd);
    auto *sa = reinterpret_cast<struct sockaddr *>(&peer);
    sockaddr_setPort(sa, htons(t->callbackPort));
    if (resConnectTimed_(s, sa, sockaddr_len(sa)) < 0) {
        // Closing the socket may change errno, so the connect error is saved, restored, and then
        // used to tell a timeout from other failures.
        const int err = errno;
        qzSockClose_(s);
        errno = err;
        qzerrno = err == QZ_WSAETIMEDOUT ? QZE_TIME_OUT : QZE_CONN_SYS;
        return QZ_INVALID_SOCKET;
    }
    return s;
}

int qz_ropen(const char *host, const char *path, int flags, int mode)
{
    if (path == nullptr) {
        qzerrno = QZE_BAD_ARGS;
        return -1;
    }
    rfServer *srv = rfServerForHost_(host);
    if (srv == nullptr)
        return -1;
    // Takes the lowest free number; retired slots have a non-null server and are passed over.
    // Choosing before the request means a table that cannot grow fails before a remote file is
    // opened. In a full table fd equals the old size, which is the first new slot after growing.
    int fd = 0;
    while (fd < descSize && descs[fd].server != nullptr)
        ++fd;
    if (fd == descSize && !growTable())
        return -1;
    rfOpenReq req{const_cast<char *>(path), flags, mode};
    QZMHeader hdr{};
    int bufSize = 4136 + static_cast<int>(strlen(path));
    if (exchange(srv, rfReqOpen, &req, xdrCodecOf<xdr_rfOpenReq>, bufSize, &hdr) < 0)
        return -1;
    if (hdr.opCode < 0)
        return serverFailed(hdr.opCode);
    // A non-negative opCode is the server's own descriptor number, which later requests send in
    // place of fd.
    descs[fd] = DescEnt{srv, hdr.opCode};
    ++srv->openDescs;
    return fd;
}

int qz_rread(int fd, char *buf, int count)
{
    DescEnt *e = entry(fd);
    if (e == nullptr)
        return -1;
    if (count < 0) {
        qzerrno = QZE_BAD_ARGS;
        return -1;
    }
    int32_t body[2] = {e->remote, count};
    QZMHeader hdr{};
    if (exchange(e->server, rfReqRead, body, xdrCodecOf<xdr_resSmallReq2>, 32, &hdr) < 0)
        return -1;
    if (hdr.opCode < 0)
        return serverFailed(hdr.opCode);
    if (hdr.length < 0 || hdr.length > count) {
        // More than asked for does not fit the caller's buffer: read it off so the
        // connection keeps its framing, and refuse it.
        char scratch[4096];
        if (hdr.length <= RES_MAX_BODY)
            resSkipBody_(e->server->sock, scratch, static_cast<int>(sizeof scratch), hdr.length);
        qzerrno = QZE_PROTOCOL;
        return -1;
    }
    // The data follows the reply header raw, without a codec. The returned length may be below
    // count, and 0 means that the server sent no data.
    if (hdr.length > 0 && readFix(e->server->sock, buf, hdr.length) != hdr.length) {
        qzerrno = QZE_MSG_SYS;
        return -1;
    }
    return hdr.length;
}

int qz_rwrite(int fd, const char *buf, int count)
{
    DescEnt *e = entry(fd);
    if (e == nullptr)
        return -1;
    if (count < 0) {
        qzerrno = QZE_BAD_ARGS;
        return -1;
    }
    // The request is sent by hand rather than through exchange, because the raw data must go out
    // between the request and its reply. A count of 0 sends no data but still waits for the reply.
    int32_t body[2] = {e->remote, count};
    char req[64];
    if (sendResRequest_(e->server->sock, rfReqWrite, 0, body, req, sizeof req,
                        xdrCodecOf<xdr_resSmallReq2>, sendFix, nullptr) < 0)
        return -1;
    if (count > 0 && sendFix(e->server->sock, buf, count) != count) {
        qzerrno = QZE_MSG_SYS;
        return -1;
    }
    QZMHeader hdr{};
    char rbuf[24];
    if (recvResReply_(e->server->sock, rbuf, sizeof rbuf, &hdr, nullptr, nullptr, readFix) < 0)
        return -1;
    if (hdr.opCode < 0)
        return serverFailed(hdr.opCode);
    return hdr.length;
}

int qz_rseek(int fd, int offset, int origin)
{
    DescEnt *e = entry(fd);
    if (e == nullptr)
        return -1;
    int32_t body[3] = {e->remote, origin, offset};
    QZMHeader hdr{};
    if (exchange(e->server, rfReqSeek, body, xdrCodecOf<xdr_rfSeekReq>, 36, &hdr) < 0)
        return -1;
    // The seek result comes in the header's length field; opCode just tells success from failure.
    return hdr.opCode < 0 ? serverFailed(hdr.opCode) : hdr.length;
}

int qz_rclose(int fd)
{
    // Closing a number whose server was stopped frees the slot for reuse, yet still reports an
    // error, as no remote file was closed. A second close then fails in entry.
    if (fd >= 0 && fd < descSize && descs[fd].server == &retired) {
        descs[fd] = DescEnt{nullptr, -1};
        qzerrno = QZE_BAD_ARGS;
        return -1;
    }
    DescEnt *e = entry(fd);
    if (e == nullptr)
        return -1;
    int32_t remote = e->remote;
    QZMHeader hdr{};
    rfServer *srv = e->server;
    if (exchange(srv, rfReqClose, &remote, xdrCodecOf<oneInt>, 28, &hdr) < 0)
        return -1;
    *e = DescEnt{nullptr, -1};
    // The entry is released once a reply arrives, even one reporting an error. If this was the
    // server's last descriptor and the count is above the limit, the server is stopped: with a
    // limit of 5 and six running, it goes now.
    --srv->openDescs;
    if (srv->openDescs == 0 && serverCount > maxServers)
        rfTerminate_(srv->host);
    return hdr.opCode < 0 ? serverFailed(hdr.opCode) : 0;
}

int qz_rfstat(int fd, qzFileStat *st)
{
    DescEnt *e = entry(fd);
    if (e == nullptr)
        return -1;
    int32_t remote = e->remote;
    QZMHeader hdr{};
    if (exchange(e->server, rfReqFstat, &remote, xdrCodecOf<oneInt>, 28, &hdr, st,
                 xdrCodecOf<statCodec>, 8192) < 0)
        return -1;
    return hdr.opCode < 0 ? serverFailed(hdr.opCode) : 0;
}

int qz_rstat(const char *host, const char *path, qzFileStat *st)
{
    return pathOp(host, path, rfReqStat, st, xdrCodecOf<statCodec>);
}

char *qz_rpathquery(const char *host, const char *path)
{
    // The answer lives in a static buffer that the next query overwrites; the caller must not free
    // it.
    pathAnswer[0] = '\0';
    return pathOp(host, path, rfReqPathQuery, pathAnswer, xdrCodecOf<answer64>) < 0 ? nullptr
                                                                                    : pathAnswer;
}

int qz_runlink(const char *host, const char *path)
{
    return pathOp(host, path, rfReqUnlink, unlinkAnswer, xdrCodecOf<answer64>);
}

int rfTerminate_(const char *host)
{
    char official[NS_MAXHOSTNAMELEN];
    if (host == nullptr || ns_getHostNameByName_(host, official, sizeof official) == nullptr) {
        qzerrno = QZE_BAD_HOST;
        return -1;
    }
    // Walking with a pointer to the link lets stopServer_ unhook the head and inner entries alike.
    // The name was resolved into a local copy first, so callers may pass the server's own host
    // string, which stopServer_ frees.
    rfServer **pp = &servers;
    while (*pp != nullptr && !hostNameEqNoDomain_((*pp)->host, official))
        pp = &(*pp)->next;
    if (*pp == nullptr) {
        qzerrno = QZE_BAD_HOST;
        return -1;
    }
    stopServer_(pp);
    return 0;
}

void stopServer_(rfServer **pp)
{
    rfServer *srv = *pp;
    *pp = srv->next;
    char buf[QZM_HDR_SIZE_STRICT];
    // The result is ignored and no reply is awaited: local state has to be cleaned up even if the
    // connection is already dead.
    sendResRequest_(srv->sock, rfReqTerminate, 0, nullptr, buf, sizeof buf, nullptr, sendFix,
                    nullptr);
    qzSockClose_(srv->sock);
    // Its descriptors are gone for good: a later open never reuses them for another file
    // while the caller may still hold the number.
    for (int i = 0; i < descSize; ++i)
        if (descs[i].server == srv)
            descs[i] = DescEnt{&retired, -1};
    free(srv->host);
    free(srv);
    --serverCount;
}

int rfTerminateHost_(const char *host)
{
    return rfTerminate_(host);
}

int qz_rfsetparam(int param, int value)
{
    // Lowering the limit stops nothing by itself; surplus servers go as later opens or closes find
    // them idle.
    if (param == 0 && value > 0) {
        maxServers = value;
        return 0;
    }
    if (param == 2) {
        extraOptions = value;
        return 0;
    }
    qzerrno = QZE_BAD_ARGS;
    return -1;
}

int rfServerCount_(void)
{
    return serverCount;
}

int rfDescTableSize_(void)
{
    return descSize;
}

void rfReset_(void)
{
    // Each call moves the head on, so the loop ends with an empty list. The table must be freed
    // afterwards, since stopServer_ still marks entries in it.
    while (servers != nullptr)
        stopServer_(&servers);
    free(descs);
    descs = nullptr;
    descSize = 0;
    maxServers = 5;
    extraOptions = 0;
}
}
