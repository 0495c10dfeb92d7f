// Connections to remote execution servers: connect and authenticate, numbered requests, the
// acknowledgement read once per connection, dispatch of asynchronous replies, and the table
// of remote tasks with their data queues and waits.
#include "base/rexec/resconn.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "base/env/confenv.h"
#include "base/ext/extauth.h"
#include "base/ext/extprog.h"
#include "base/net/chandeadline.h"
#include "base/net/channel.h"
#include "base/net/conntable.h"
#include "base/net/fixio.h"
#include "base/net/hostcache.h"
#include "base/net/selectsig.h"
#include "base/net/sockaddr.h"
#include "base/net/sockets.h"
#include "base/port/port_identity.h"
#include "base/rexec/resio.h"
#include "base/runtime/errors.h"
#include "base/runtime/log.h"
#include "base/runtime/util.h"

namespace
{

// Number of chains in the task table. A task's chain is its id modulo 23, so task 50 is in chain
// 4.
constexpr int kBuckets = 23;

qzSockAddr serverAddr;
// One bit per socket number, set once the acknowledgement of the connect request has been taken
// up. It has to be cleared when a connection goes away, because the system hands out socket
// numbers again.
BitSet *ackSet = nullptr;
// Requests waiting for an asynchronous reply. The list is created without a free function: the
// requests belong to whoever made them with newResPending_.
PtrList *pendingList = nullptr;
// Heads of the chains, linked through next. A task whose connection is lost stays here with an
// invalid socket until its references are released.
resTask *tasks[kBuckets];

// The credentials resConnectCached_ reuses.
authRecord cachedAuth;
countedBytes cachedDari;
// False only while cachedAuth and cachedDari have both been filled; dropCache empties them
// together.
bool cacheEmpty = true;

// Runs at program start to register resOwnsSocket_ with the socket layer. The value itself has no
// use.
const int lent = [] {
    sockLendOwnerTest_(resOwnsSocket_);
    return 0;
}();

bool tracing()
{
    return (LogClassBits[0] & LC_TRACE) != 0;
}

int sockBit(QZ_SOCKET s)
{
    return static_cast<int>(s);
}

// Gives the sign of the stored number minus the wanted one: stored 4 against wanted 7 gives -1.
// The key points to an int and the data is a resPendingReq.
int pendingCmp(void *key, void *data, int)
{
    int seq = *static_cast<int *>(key);
    int have = static_cast<resPendingReq *>(data)->seq;
    return seq == have ? 0 : have < seq ? -1 : 1;
}

// Creates the shared state on first use and again after resConnReset_. If only the list fails, the
// set is kept and the next call tries just the list.
bool ensureState()
{
    if (ackSet == nullptr && (ackSet = bitSetCreate_(64)) == nullptr)
        return false;
    if (pendingList == nullptr && ptrListCreate_(&pendingList, pendingCmp, nullptr) != 0)
        return false;
    return true;
}

int readFix(QZ_SOCKET s, char *buf, int n)
{
    return resReadFix_(s, buf, n);
}

int writeFix(QZ_SOCKET s, const char *buf, int n)
{
    return resWriteFix_(s, buf, n);
}

// Reads and drops n bytes so the stream keeps its framing: true when all were read.
bool drain(QZ_SOCKET s, int n)
{
    char scratch[4096];
    return resSkipBody_(s, scratch, static_cast<int>(sizeof scratch), n) == 0;
}

// A body of length bytes (> 0) on the heap, paced by what arrives into a buffer that grows
// with it: an announced length buys neither time nor memory. NULL with qzerrno 23 (the rest
// read off, so the connection stays framed) or 2.
char *readBody(QZ_SOCKET s, int length)
{
    int got = 0;
    char *data = sockReadBodyPaced_(s, length, resTimeoutMs_(), &got);
    // got tells how much of the body arrived before memory ran out. Of 100000 announced bytes with
    // 30000 read, 70000 are still in the stream and must go before the next header can be read.
    // qzerrno is stored again because draining may change it.
    if (data == nullptr && qzerrno == QZE_NO_MEM) {
        drain(s, length - got);
        qzerrno = QZE_NO_MEM;
    } else if (data == nullptr) {
        qzerrno = QZE_MSG_SYS;
    }
    return data;
}

void freeAuthData(authRecord &auth)
{
    // Only the kinds in this range keep heap bytes in authBase, so the test relies on the order of
    // the AUTH_ constants. Clearing the pointer makes a repeated call harmless.
    if (auth.kind >= AUTH_COUNTED && auth.kind <= AUTH_TOKEN) {
        free(auth.data.authBase.bytes);
        auth.data.authBase.bytes = nullptr;
        auth.data.authBase.len = 0;
    }
}

// Also works on an empty or half-filled cache, which connectHost needs when fetching the
// credentials fails.
void dropCache()
{
    freeAuthData(cachedAuth);
    free(cachedDari.data);
    cachedDari = countedBytes{};
    cachedAuth = authRecord{};
    cacheEmpty = true;
}

void zadazRoles()
{
    setZadazClient_("user");
    setZadazServer_("res");
    setEnvVar_("QZM_ZADAZ_AUX_PASS", "yes");
}

// Switches the domain setting on for this one getAuth call and back off whatever the result, since
// it is global. Returns 0 on success.
int userAuth(authRecord &auth, const char *host)
{
    setKeepDomain4BaseCmd(1);
    int cc = getAuth(&auth, host);
    setKeepDomain4BaseCmd(0);
    return cc;
}

// The variable is set just for the run and then emptied, not removed. out takes over the heap
// data. A run without output is no failure: it gives null with length 0, so the pair stays
// consistent.
void zavozOutput(countedBytes &out)
{
    dariOutput d{};
    setEnvVar_("RUN_FOR_CON_RES", "yes");
    runZAvoz_(&d, nullptr);
    setEnvVar_("RUN_FOR_CON_RES", "");
    out.length = d.data != nullptr ? d.length : 0;
    out.data = d.data;
}

// The server's port from its setting, in host order; 0 when it is unset or not a port.
int serverPort()
{
    const char *v = baseConfParams[QZM_RES_PORT].value;
    if (v == nullptr)
        return 0;
    char *end = nullptr;
    long p = strtol(v, &end, 10);
    // The entire text must be a number: "1234" gives 1234, while "1234x", an empty string and
    // "70000" all give 0.
    return (end != v && *end == '\0' && p > 0 && p < 65536) ? static_cast<int>(p) : 0;
}

// Says where the credentials come from and who frees them. Plain fetches and frees its own,
// WithAuth borrows the caller's, and Cached shares those kept in cachedAuth and cachedDari.
enum ConnMode { Plain, WithAuth, Cached };

// Returns the registered connection of the host, or opens one: resolve, make a socket, gather
// credentials, connect, send the connect request, register. The server's acknowledgement is not
// read here; resAckOnce_ does that later. On failure the new socket is closed and
// QZ_INVALID_SOCKET returned.
QZ_SOCKET connectHost(const char *host, int option, ConnMode mode, authRecord *given)
{
    if (!ensureState()) {
        qzerrno = QZE_NO_MEM;
        return QZ_INVALID_SOCKET;
    }
    uint64_t socks[2];
    // A connection that is already registered is used as it is, whatever the mode. Credentials
    // passed in are then not looked at.
    if (connSocksByHost_(host, socks))
        return static_cast<QZ_SOCKET>(socks[0]);
    struct addrinfo *ai = ns_getAddrinfoByName_(host);
    if (ai == nullptr) {
        qzerrno = QZE_BAD_HOST;
        return QZ_INVALID_SOCKET;
    }
    int family = qz_clientAddrFamily();
    bool privileged = privilegedCmdFlag && baseConfParams[QZM_AUTH].value == nullptr;
    // Only a Plain connection that doesn't take its socket from the pool may use an address family
    // other than the client's.
    if ((mode != Plain || privileged) && ai->ai_family != family) {
        freeAddrList(ai);
        return QZ_INVALID_SOCKET;
    }
    // The canonical name and the address belong to the list, so both are copied before it is
    // freed. Without a canonical name, the name asked for is used.
    char official[NS_MAXHOSTNAMELEN];
    snprintf(official, sizeof official, "%s",
             ai->ai_canonname != nullptr ? ai->ai_canonname : host);
    int port = serverPort();
    memset(&serverAddr, 0, sizeof serverAddr);
    memcpy(&serverAddr, ai->ai_addr,
           ai->ai_addrlen < sizeof serverAddr ? ai->ai_addrlen : sizeof serverAddr);
    int addrFamily = ai->ai_family;
    freeAddrList(ai);
    auto *sa = reinterpret_cast<struct sockaddr *>(&serverAddr);
    sockaddr_setPort(sa, htons(static_cast<uint16_t>(port)));

    int fd = privileged ? takePoolSock_() : CreateSockZadaz_(addrFamily, SOCK_STREAM);
    if (fd < 0)
        return QZ_INVALID_SOCKET;
    auto s = static_cast<QZ_SOCKET>(fd);

    authRecord auth{};
    resConnectReq req{};
    req.option = option;
    bool usedCache = false;
    zadazRoles();
    if (mode == Cached) {
        // The first cached connect fetches the credentials, for its own host; later ones reuse
        // them for whatever host they name, until a failure or resConnReset_ drops them.
        if (cacheEmpty) {
            if (userAuth(cachedAuth, host) != 0) {
                qzSockClose_(s);
                dropCache();
                return QZ_INVALID_SOCKET;
            }
            zavozOutput(cachedDari);
            cacheEmpty = false;
        }
        // Copies only the structures: their pointers still lead to the cache. usedCache keeps
        // release from freeing that memory.
        auth = cachedAuth;
        req.dariOut = cachedDari;
        usedCache = true;
    } else {
        if (mode == WithAuth)
            auth = *given;
        else if (userAuth(auth, host) != 0) {
            qzSockClose_(s);
            return QZ_INVALID_SOCKET;
        }
        zavozOutput(req.dariOut);
    }
    // Frees just what this call obtained. With WithAuth the output was fetched here but the
    // credential bytes are the caller's, and with Cached both stay in the cache.
    auto release = [&] {
        if (!usedCache) {
            free(req.dariOut.data);
            if (mode == Plain)
                freeAuthData(auth);
        }
    };
    // Saves the socket error before the close can change it, and hands it back in errno. An err of
    // 0 keeps the qzerrno the failing callee has set. After any failure the cached credentials are
    // dropped, so the next attempt fetches new ones.
    auto fail = [&](int err) {
        int sockErr = qzSockError_();
        if (err != 0)
            qzerrno = err;
        qzSockClose_(s);
        errno = sockErr;
        release();
        if (usedCache)
            dropCache();
        return QZ_INVALID_SOCKET;
    };
    // Size of the encoded credentials, plus the output length rounded down to a multiple of 4,
    // plus a fixed 88. An output of 10 bytes counts as 8, so that part adds 96.
    int bufSize = xdrsize_authRecord(&auth) + (req.dariOut.length & ~3) + 88;
    char *buf = static_cast<char *>(malloc(static_cast<size_t>(bufSize)));
    if (buf == nullptr)
        return fail(QZE_NO_MEM);
    // The zero port is already in the address, so this test has to come before the connect.
    if (port == 0) {
        qz_logMsg(LOG_ERR, "%s: the remote execution server's port (%s) is not set",
                  "resConnectOpt_", "QZM_RES_PORT");
        free(buf);
        return fail(QZE_CONN_SYS);
    }
    if (resConnectTimed_(s, sa, sockaddr_len(sa)) < 0) {
        free(buf);
        return fail(errno == QZ_WSAETIMEDOUT ? QZE_TIME_OUT : QZE_CONN_SYS);
    }
    // Without a listening socket resCall_ returns as soon as the request is sent. It also takes
    // the sequence number that is registered below.
    if (resCall_(s, resReqConnect, &req, buf, bufSize, xdrCodecOf<xdr_resConnectReq>, nullptr,
                 nullptr, &auth) < 0) {
        free(buf);
        return fail(0);
    }
    free(buf);
    release();
    // Registers the host with one socket, -1 standing for the second, and with the number of the
    // connect request, which ackReturnCode_ waits for later. The bit is cleared because an earlier
    // connection may have used the same socket number.
    connAddHost_(official, static_cast<uint64_t>(s), static_cast<uint64_t>(-1), resCurSeq_());
    bitSetClear_(ackSet, sockBit(s));
    return s;
}

// Marks the tasks of a connection as lost but keeps them in the table, so data already queued can
// still be read. The loop moves a copy of each chain head and leaves the table unchanged.
void loseSock(QZ_SOCKET s)
{
    for (resTask *t : tasks)
        for (; t != nullptr; t = t->next)
            if (t->sock == s)
                t->sock = QZ_INVALID_SOCKET;
}

// Must run before the header is built, since the header carries the current number. Storing the
// number with the host tells ackReturnCode_ which reply to wait for; a socket without a registered
// host only advances the counter.
void takeSeqFor(QZ_SOCKET s)
{
    resNextSeq_();
    char host[CONN_HOSTNAME_SIZE];
    if (connHostBySock_(static_cast<uint64_t>(s), host) == 0 && strcmp(host, CONN_HOST_NULL) != 0)
        connSetSeqByHost_(host, resCurSeq_());
}

// Header and data of one task-data or raw message; EPIPE marks the connection gone.
int sendWithHeader(QZ_SOCKET s, int code, int16_t field, int32_t reserved, const char *data,
                   int length, bool &pipeBroken)
{
    QZMHeader hdr{};
    hdr.version = QZM_HDR_VERSION;
    hdr.opCode = static_cast<int16_t>(code);
    // Only the low 16 bits travel: number 65537 is sent as 1. expectReturnCode_ cuts its number
    // the same way before comparing.
    hdr.refCode = static_cast<uint16_t>(resCurSeq_());
    hdr.reserved16 = static_cast<uint16_t>(field);
    hdr.length = length;
    hdr.reserved = reserved;
    char hb[QZM_HDR_SIZE_STRICT];
    if (!encodeHdrToBuf_(hb, &hdr)) {
        qzerrno = QZE_XDR;
        return -1;
    }
    pipeBroken = false;
    int hs = getHdrSize_();
    // The header goes first, and a length of 0 sends nothing more, so data may then be null.
    if (writeFix(s, hb, hs) != hs || (length > 0 && writeFix(s, data, length) != length)) {
        // errno is examined before anything else can change it. The callers close and forget the
        // connection only when this is true; after other failures they leave it open.
        pipeBroken = errno == EPIPE || errno == QZ_WSAECONNRESET || errno == QZ_WSAECONNABORTED;
        qzerrno = QZE_MSG_SYS;
        return -1;
    }
    return 0;
}

} // namespace

extern "C" {

QZ_SOCKET resConnect_(const char *host)
{
    return resConnectOpt_(host, 0);
}

QZ_SOCKET resConnectOpt_(const char *host, int option)
{
    return connectHost(host, option, Plain, nullptr);
}

// The caller keeps ownership of the credential bytes, whether or not the connect succeeds.
QZ_SOCKET resConnectAuth_(const char *host, authRecord *auth)
{
    return connectHost(host, 0, WithAuth, auth);
}

QZ_SOCKET resConnectCached_(const char *host)
{
    return connectHost(host, 0, Cached, nullptr);
}

// Reads the acknowledgement on the first call for a connection and returns 0 at once on later
// ones. If reading fails or the server refused, the socket is closed and the host forgotten, so
// the caller must not use s again.
int resAckOnce_(QZ_SOCKET s, const char *host)
{
    if (!ensureState()) {
        qzerrno = QZE_NO_MEM;
        return -1;
    }
    if (bitSetTest_(ackSet, sockBit(s)))
        return 0;
    if (bitSetSet_(ackSet, sockBit(s)) < 0)
        return -1;
    if (ackReturnCode_(s) < 0) {
        resCloseForget_(s, host);
        return -1;
    }
    return 0;
}

int resAckOnceWait_(QZ_SOCKET s, const char *host, struct timeval *timeout)
{
    // Only the wait for the first byte is limited here. The timeout is copied so the caller's
    // value stays unchanged. After a timeout the connection is still open and its bit still clear,
    // so the call can be repeated.
    if (timeout != nullptr && ackSet != nullptr && !bitSetTest_(ackSet, sockBit(s))) {
        struct timeval t = *timeout;
        int n = waitReadable_(s, &t);
        if (n <= 0) {
            qzerrno = n == 0 ? QZE_TIME_OUT : QZE_SELECT_SYS;
            return -1;
        }
    }
    return resAckOnce_(s, host);
}

// Works from the host name and never connects: a host without a registered connection gives
// QZE_RES_LOST.
int resEnsureAck_(const char *host)
{
    uint64_t socks[2];
    if (!connSocksByHost_(host, socks)) {
        qzerrno = QZE_RES_LOST;
        return -1;
    }
    return resAckOnce_(static_cast<QZ_SOCKET>(socks[0]), host);
}

// Waits for the reply to the latest request recorded for the socket's host and turns its code into
// 0 or -1. Whatever else arrives before it is queued or dispatched by expectReturnCode_.
int ackReturnCode_(QZ_SOCKET s)
{
    if (tracing())
        qz_logMsg(LOG_DEBUG, "%s: Entering this routine...", "ackReturnCode_");
    char host[CONN_HOSTNAME_SIZE];
    connHostBySock_(static_cast<uint64_t>(s), host);
    int seq = connSeqByHost_(host);
    resSetCurSeq_(seq);
    QZMHeader hdr{};
    int cc = expectReturnCode_(s, seq, &hdr);
    if (cc < 0)
        return cc;
    return resReplyToErrno_(hdr.opCode) == 0 ? 0 : -1;
}

// Reads messages until the reply numbered seq turns up. On success hdr describes it, but its body
// is still in the stream and is the caller's to handle.
int expectReturnCode_(QZ_SOCKET s, int seq, QZMHeader *hdr)
{
    for (;;) {
        if (tracing())
            qz_logMsg(LOG_DEBUG, "%s: calling readDecodeHdr_...", "expectReturnCode_");
        char buf[QZM_HDR_SIZE_STRICT];
        XDR xdrs;
        xdrmem_create(&xdrs, buf, sizeof buf, XDR_DECODE);
        int cc = readDecodeHdr_(s, buf, readFix, &xdrs, hdr);
        XDR_DESTROY(&xdrs);
        if (cc < 0)
            return -1;
        // Tested before the number because in task data refCode is a task id. Data for task 7
        // would otherwise pass for the reply to request 7.
        if (hdr->opCode == resTaskData) {
            if (resQueueTaskData_(s, hdr->refCode, hdr) < 0)
                return -1;
            continue;
        }
        if (hdr->refCode == static_cast<uint16_t>(seq))
            return 0;
        // A reply to some other request. It goes to its pending entry, and the loop ends with -1
        // if there is none.
        if (resDispatchReply_(s, hdr) < 0)
            return -1;
    }
}

// Sends one request under a new sequence number. With listenSock it then waits for the server to
// connect back, and *listenSock changes from the listening socket to the accepted one. In neither
// case is the reply to the request read here.
int resCall_(QZ_SOCKET s, int code, void *body, char *buf, int bufSize, xdrCodec codec,
             QZ_SOCKET *listenSock, struct timeval *timeout, authRecord *auth)
{
    takeSeqFor(s);
    if (sendResRequest_(s, code, 0, body, buf, bufSize, codec, writeFix, auth) < 0)
        return -1;
    if (listenSock == nullptr)
        return 0;
    int n = waitReadable_(*listenSock, timeout);
    if (n == 0) {
        qzerrno = QZE_TIME_OUT;
        return -1;
    }
    if (n < 0) {
        qzerrno = QZE_SELECT_SYS;
        return -1;
    }
    qzSockAddr from;
    int len = sizeof from;
    QZ_SOCKET a = acceptSync_(*listenSock, reinterpret_cast<struct sockaddr *>(&from), &len);
    if (a == QZ_INVALID_SOCKET) {
        qzerrno = QZE_ACCEPT_SYS;
        return -1;
    }
    // The listening socket is closed only once a connection is in hand. After a timeout or a
    // failed accept the caller still has it and must close it.
    qzSockClose_(*listenSock);
    *listenSock = a;
    return 0;
}

// Hands a reply to the pending request with the same number and takes that request off the list.
// The body is read from the socket here, so nothing may have read it before.
int resDispatchReply_(QZ_SOCKET s, QZMHeader *hdr)
{
    int seq = hdr->refCode;
    PtrListNode *node = pendingList != nullptr ? ptrListFindNode_(0, &seq, pendingList) : nullptr;
    if (node == nullptr) {
        // Read past its body so a caller that goes on reads a whole message next.
        if (hdr->length > 0 && hdr->length <= RES_MAX_BODY)
            drain(s, hdr->length);
        qzerrno = QZE_PROTOC_RES;
        return -1;
    }
    auto *req = static_cast<resPendingReq *>(node->data);
    // Cleared so that freeing the node leaves the request alone, which belongs to its creator. The
    // node goes before the callbacks run, so they find the request already off the list.
    node->data = nullptr;
    ptrListFreeNode_(node, pendingList);
    req->replyCode = hdr->opCode;
    // Set before the body is read: a request whose body turns out unreadable also counts as
    // replied, and nobody goes on waiting for it.
    req->replied = 1;
    req->replyBody = nullptr;
    req->replyLength = 0;
    if (hdr->length < 0 || hdr->length > RES_MAX_BODY) {
        qzerrno = QZE_MSG_SYS;
        return -1;
    }
    if (hdr->length > 0) {
        req->replyBody = readBody(s, hdr->length);
        if (req->replyBody == nullptr)
            return -1;
        req->replyLength = hdr->length;
    }
    int cc = 0;
    // The body lives only for the decoder, which has to copy what it wants to keep. Without a
    // decoder it stays in the request until freeResPending_.
    if (req->decode != nullptr) {
        cc = req->decode(req);
        free(req->replyBody);
        req->replyBody = nullptr;
    }
    // The result of done replaces that of the decoder. The request isn't touched afterwards, so
    // done may free it.
    if (req->done != nullptr)
        cc = req->done(req, req->userData);
    return cc;
}

// Has two uses. With a socket and header it reads one data message into the task's queue; with an
// invalid socket or a null header it reads nothing and queues a record saying the connection is
// lost.
int resQueueTaskData_(QZ_SOCKET s, int taskId, QZMHeader *hdr)
{
    resTask *t = resTaskFindLive_(taskId);
    bool lost = s == QZ_INVALID_SOCKET || hdr == nullptr;
    int length = lost ? 0 : hdr->length;
    // A length outside the range can't be skipped to reach the next header, so the body is left
    // unread and the call fails.
    if (!lost && (length < 0 || length > RES_MAX_BODY)) {
        qzerrno = QZE_MSG_SYS;
        return -1;
    }
    if (t == nullptr || t->replyQueue == nullptr) {
        // Nowhere to keep it: still read it whole so the connection stays framed.
        if (!lost && !drain(s, length)) {
            qzerrno = QZE_MSG_SYS;
            return -1;
        }
        // An unknown or lost task is a failure, while a known task without a queue just has its
        // data dropped.
        return t == nullptr ? -1 : 0;
    }
    auto *rec = static_cast<resTaskDataRec *>(calloc(1, sizeof(resTaskDataRec)));
    if (rec == nullptr) {
        if (!lost)
            drain(s, length);
        qzerrno = QZE_NO_MEM;
        return -1;
    }
    if (lost) {
        rec->kind = RES_DATA_LOST;
    } else {
        // The 32-bit field is used unless it is 0, and then the 16-bit one with its sign: 65535
        // there reads as -1. Marker -1 with no data means the end of the stream; -1 with data is
        // an ordinary record.
        int32_t marker = hdr->reserved != 0 ? hdr->reserved : static_cast<int16_t>(hdr->reserved16);
        if (marker == -1 && length == 0) {
            rec->kind = RES_DATA_END;
        } else {
            // An empty message still gets one byte of memory, so that null means failure for both
            // kinds.
            rec->data = length > 0 ? readBody(s, length) : static_cast<char *>(malloc(1));
            if (rec->data == nullptr) {
                free(rec);
                // For a longer message readBody has already stored the reason.
                if (length == 0)
                    qzerrno = QZE_NO_MEM;
                return -1;
            }
            rec->kind = RES_DATA;
            rec->length = length;
        }
    }
    if (ptrListAppend_(rec, t->replyQueue) != 0) {
        freeResTaskData_(rec);
        qzerrno = QZE_NO_MEM;
        return -1;
    }
    return 0;
}

// Registers a task and copies the host name. A task with a queue needs two calls of
// resTaskRelease_ before it goes away, one without needs one. Without a queue the data counts as
// ended, so resReadTaskData_ refuses at once instead of waiting.
int resTaskAdd_(int taskId, QZ_SOCKET s, uint16_t callbackPort, const char *host, int withQueue)
{
    auto *t = static_cast<resTask *>(calloc(1, sizeof(resTask)));
    char *h = t != nullptr ? putstr_(host) : nullptr;
    if (h == nullptr) {
        free(t);
        qzerrno = QZE_NO_MEM;
        return -1;
    }
    t->taskId = taskId;
    t->sock = s;
    t->callbackPort = callbackPort;
    t->host = h;
    if (withQueue) {
        if (ptrListCreate_(&t->replyQueue, nullptr, freeResTaskData_) != 0) {
            free(h);
            free(t);
            qzerrno = QZE_NO_MEM;
            return -1;
        }
        t->refs = 2;
        t->dataEnded = 0;
    } else {
        t->refs = 1;
        t->dataEnded = 1;
    }
    // The remainder of a negative id is negative in C++, so it is shifted into range: id -1 gives
    // 22. The new task goes to the front of its chain, so it is found before an older one with the
    // same id.
    int b = ((taskId % kBuckets) + kBuckets) % kBuckets;
    t->next = tasks[b];
    tasks[b] = t;
    return 0;
}

int resTaskRelease_(int taskId)
{
    int b = ((taskId % kBuckets) + kBuckets) % kBuckets;
    // Walks the links instead of the tasks, so that unlinking is the same for the first entry and
    // a later one.
    for (resTask **pp = &tasks[b]; *pp != nullptr; pp = &(*pp)->next) {
        resTask *t = *pp;
        if (t->taskId != taskId)
            continue;
        // The task stays fully usable until the last reference goes. Then the queue and whatever
        // it still holds are freed; the socket is not closed, since other tasks may share it.
        if (--t->refs > 0)
            return 0;
        *pp = t->next;
        if (t->replyQueue != nullptr)
            ptrListDestroy_(t->replyQueue);
        free(t->host);
        free(t);
        return 0;
    }
    return -1;
}

resTask *resTaskFind_(int taskId)
{
    int b = ((taskId % kBuckets) + kBuckets) % kBuckets;
    for (resTask *t = tasks[b]; t != nullptr; t = t->next)
        if (t->taskId == taskId)
            return t;
    qzerrno = QZE_RES_NOTASK;
    return nullptr;
}

// Like resTaskFind_, but a task whose connection is gone also gives null. qzerrno tells the two
// cases apart: QZE_RES_NOTASK or QZE_RES_LOST.
resTask *resTaskFindLive_(int taskId)
{
    resTask *t = resTaskFind_(taskId);
    if (t != nullptr && t->sock == QZ_INVALID_SOCKET) {
        qzerrno = QZE_RES_LOST;
        return nullptr;
    }
    return t;
}

int resTaskIdsOfSock_(QZ_SOCKET s, int *count, int **ids)
{
    int n = 0;
    for (resTask *t : tasks)
        for (; t != nullptr; t = t->next)
            ++n;
    // Sized for all tasks of the table, which is enough for any socket. At least one element is
    // requested because calloc may return null for zero, which would look like a failure. The
    // caller frees the list.
    int *list = static_cast<int *>(calloc(static_cast<size_t>(n > 0 ? n : 1), sizeof(int)));
    if (list == nullptr) {
        qzerrno = QZE_NO_MEM;
        return -1;
    }
    int k = 0;
    for (resTask *t : tasks)
        for (; t != nullptr; t = t->next)
            if (t->sock == s)
                list[k++] = t->taskId;
    *count = k;
    *ids = list;
    return 0;
}

// Returns 1 when a record is queued, 0 when none is, and -1 for an unknown task. The length is
// that of the first record and is 0 for an end or loss record.
int resTaskDataPending_(int taskId, int *length)
{
    resTask *t = resTaskFind_(taskId);
    if (t == nullptr)
        return -1;
    // The list is circular around its sentinel, so it is empty when the sentinel points to itself.
    if (t->replyQueue == nullptr || t->replyQueue->sentinel->next == t->replyQueue->sentinel)
        return 0;
    if (length != nullptr)
        *length = static_cast<resTaskDataRec *>(t->replyQueue->sentinel->next->data)->length;
    return 1;
}

// Delivers one queued record per call and waits for one if needed. Returns its length, 0 at the
// end of the data, or -1. An empty data record also gives 0; only the end record sets dataEnded,
// after which further calls fail with QZE_RES_NOTASK.
int resReadTaskData_(int taskId, char *buf, int size, int)
{
    resTask *t = resTaskFind_(taskId);
    if (t == nullptr)
        return -1;
    for (;;) {
        if (t->dataEnded) {
            qzerrno = QZE_RES_NOTASK;
            return -1;
        }
        if (resTaskDataPending_(taskId, nullptr) == 1) {
            PtrListNode *node = ptrListPopNode_(t->replyQueue);
            auto *rec = node != nullptr ? static_cast<resTaskDataRec *>(node->data) : nullptr;
            if (node != nullptr) {
                // The queue has a free function for its records, so the node is emptied first;
                // otherwise rec could be freed while it is still being read.
                node->data = nullptr;
                ptrListFreeNode_(node, t->replyQueue);
            }
            if (rec == nullptr) {
                qzerrno = QZE_MSG_SYS;
                return -1;
            }
            int kind = rec->kind, len = rec->length;
            // The record must fit as a whole: 150 bytes for a buffer of 100 give -1. The record
            // has left the queue by then and is not delivered again.
            if (kind == RES_DATA && len > size) {
                freeResTaskData_(rec);
                qzerrno = QZE_MSG_SYS;
                return -1;
            }
            if (kind == RES_DATA_LOST) {
                freeResTaskData_(rec);
                qzerrno = QZE_RES_LOST;
                return -1;
            }
            if (kind == RES_DATA_END) {
                t->dataEnded = 1;
                freeResTaskData_(rec);
                return 0;
            }
            memcpy(buf, rec->data, static_cast<size_t>(len));
            freeResTaskData_(rec);
            return len;
        }
        // Reached only with an empty queue, so data that arrived before the loss is still
        // delivered. The release gives up one reference and may free the task, so t is not used
        // after it.
        if (t->sock == QZ_INVALID_SOCKET) {
            qzerrno = QZE_RES_LOST;
            resTaskRelease_(taskId);
            return -1;
        }
        int ready = 0;
        // Waits without a time limit for this one task. resWait_ only fills the queue; the next
        // turn of the loop takes the record out.
        int cc = resWait_(1, &taskId, &ready, 0, nullptr, nullptr, nullptr, nullptr);
        if (cc < 0)
            return cc;
        if (ready == 0)
            return -1;
    }
}

// Waits until a listed task has queued data or a listed socket is readable. For tasks it reads the
// arriving messages itself; for the caller's sockets it reports readiness without reading.
int resWait_(int nTasks, const int *taskIds, int *readyTasks, int nSocks, const QZ_SOCKET *socks,
             int *readySockCount, QZ_SOCKET *readySocks, struct timeval *timeout)
{
    if ((readyTasks == nullptr && readySockCount == nullptr) ||
        (taskIds == nullptr && socks == nullptr) || (nTasks <= 0 && nSocks <= 0))
        return 0;
    if (nTasks < 0 || nSocks < 0 || nTasks + nSocks > CHAN_SETSIZE) {
        qzerrno = QZE_BAD_ARGS;
        return -1;
    }
    // Each ready socket keeps its own position in the array and the others stay invalid, so the
    // caller can tell which are ready.
    for (int i = 0; i < nSocks && readySocks != nullptr; ++i)
        readySocks[i] = QZ_INVALID_SOCKET;
    // One set shared by all calls, so two calls must not overlap.
    static qzSockSet rset;
    for (;;) {
        // Built anew each turn, because select leaves only the ready sockets in the set.
        qzSetZero_(&rset);
        int pending = 0;
        for (int i = 0; i < nSocks; ++i) {
            if (socks[i] == QZ_INVALID_SOCKET) {
                qzerrno = QZE_BAD_ARGS;
                return -1;
            }
            qzSetAdd_(&rset, static_cast<uint64_t>(socks[i]));
        }
        for (int i = 0; i < nTasks; ++i) {
            // Data already in a queue makes the call return without looking at any socket; nothing
            // more may arrive on the connection to wake a select. A task with neither queued data
            // nor a connection ends the whole call with -1.
            if (resTaskDataPending_(taskIds[i], nullptr) == 1) {
                ++pending;
                continue;
            }
            resTask *t = resTaskFindLive_(taskIds[i]);
            if (t == nullptr)
                return -1;
            qzSetAdd_(&rset, static_cast<uint64_t>(t->sock));
        }
        if (pending > 0) {
            if (readyTasks != nullptr)
                *readyTasks = pending;
            return 0;
        }
        if (rset.count == 0)
            return 0;
        // Cleared so that SELECT_SIGNAL_HANDLED below can only come from this select. A zero
        // result then means a handled signal, not a timeout, and the wait starts over.
        qzerrno = 0;
        int n = selectWithSignals(CHAN_SETSIZE, &rset, nullptr, nullptr, timeout);
        if (n < 0) {
            if (errno == QZ_WSAEINTR || errno == EINTR)
                continue;
            qzerrno = QZE_SELECT_SYS;
            return -1;
        }
        if (n == 0 && qzerrno == SELECT_SIGNAL_HANDLED)
            continue;
        int sockReady = 0;
        // Done before the task loop, which takes sockets out of the set as it goes.
        for (int i = 0; i < nSocks; ++i)
            if (qzSetIsMember_(&rset, static_cast<uint64_t>(socks[i]))) {
                if (readySocks != nullptr)
                    readySocks[i] = socks[i];
                ++sockReady;
            }
        if (readySockCount != nullptr)
            *readySockCount = sockReady;
        if (n == 0) {
            if (readyTasks != nullptr)
                *readyTasks = 0;
            return 0;
        }
        int ready = 0;
        for (int i = 0; i < nTasks; ++i) {
            // Looked up again for each entry, since handling an earlier one may have lost this
            // task's connection.
            resTask *t = resTaskFind_(taskIds[i]);
            if (t == nullptr || t->sock == QZ_INVALID_SOCKET ||
                !qzSetIsMember_(&rset, static_cast<uint64_t>(t->sock)))
                continue;
            QZ_SOCKET s = t->sock;
            char buf[QZM_HDR_SIZE_STRICT];
            XDR xdrs;
            QZMHeader hdr{};
            xdrmem_create(&xdrs, buf, sizeof buf, XDR_DECODE);
            int cc = readDecodeHdr_(s, buf, readFix, &xdrs, &hdr);
            XDR_DESTROY(&xdrs);
            if (cc < 0) {
                int count = 0;
                int *ids = nullptr;
                if (resTaskIdsOfSock_(s, &count, &ids) < 0)
                    return -1;
                // Each task of the broken connection gets a loss record, so a later read reports
                // it. This must come before loseSock: resQueueTaskData_ accepts only tasks that
                // still have a socket. With three tasks on the connection, ready grows by three,
                // whether or not they were listed.
                for (int k = 0; k < count; ++k)
                    resQueueTaskData_(QZ_INVALID_SOCKET, ids[k], nullptr);
                free(ids);
                ready += count;
                char host[CONN_HOSTNAME_SIZE];
                snprintf(host, sizeof host, "%s", t->host);
                qzSockClose_(s);
                resForgetHost_(host);
                loseSock(s);
                qzSetRemove_(&rset, static_cast<uint64_t>(s));
                continue;
            }
            if (hdr.opCode == resTaskData) {
                // The message may be for another task of the same connection than the one being
                // looked at, so it is queued by the id in the header.
                if (resQueueTaskData_(s, hdr.refCode, &hdr) < 0)
                    return -1;
                ++ready;
                // Several tasks can share this socket. Without the removal, the next of them would
                // read again, and could block when just one message had arrived.
                qzSetRemove_(&rset, static_cast<uint64_t>(s));
            } else if (resDispatchReply_(s, &hdr) < 0) {
                return -1;
            }
        }
        if (readyTasks != nullptr)
            *readyTasks = ready;
        // Replies to pending requests are handled but don't count as ready, so a turn that brought
        // nothing else goes back to waiting.
        if (ready > 0 || sockReady > 0)
            return 0;
    }
}

// Sends one block and waits for the server's answer to it, returning length on success. Task data
// that arrives in the meantime is queued for its own task.
int resSendTaskData_(int taskId, const char *data, int length, int)
{
    resTask *t = resTaskFindLive_(taskId);
    if (t == nullptr)
        return -1;
    QZ_SOCKET s = t->sock;
    takeSeqFor(s);
    bool broken = false;
    // The task id goes out twice, cut to 16 bits in one field and whole in the other.
    if (sendWithHeader(s, resTaskData, static_cast<int16_t>(taskId), taskId, data, length, broken) <
        0) {
        if (broken) {
            char host[CONN_HOSTNAME_SIZE];
            snprintf(host, sizeof host, "%s", t->host);
            qzSockClose_(s);
            loseSock(s);
            resForgetHost_(host);
            // Stored last because closing and forgetting may change qzerrno. No loss record is
            // queued on this path; a reader notices the invalid socket once its queue is empty.
            qzerrno = QZE_RES_LOST;
        }
        return -1;
    }
    if (ackReturnCode_(s) < 0)
        return -1;
    return length;
}

// Like resSendTaskData_ for a message that belongs to no task, which the two -1 fields show. The
// socket is passed by pointer so that it can be made invalid when the connection breaks.
int resSendRaw_(QZ_SOCKET *s, int code, const char *data, int length)
{
    takeSeqFor(*s);
    bool broken = false;
    if (sendWithHeader(*s, code, -1, -1, data, length, broken) < 0) {
        if (broken) {
            char host[CONN_HOSTNAME_SIZE];
            // The name is looked up while the host is still registered; forgetting the host needs
            // it.
            connHostBySock_(static_cast<uint64_t>(*s), host);
            qzSockClose_(*s);
            resForgetHost_(host);
            *s = QZ_INVALID_SOCKET;
            qzerrno = QZE_RES_LOST;
        }
        return -1;
    }
    if (ackReturnCode_(*s) < 0)
        return -1;
    return length;
}

// Only builds the request. seq must be the number the request was sent under, and resPendingAdd_
// must follow before a reply can find it. The caller frees it with freeResPending_.
resPendingReq *newResPending_(int taskId, int seq, QZ_SOCKET s, void *result, resDecodeFn decode,
                              resDoneFn done, void *userData)
{
    auto *req = static_cast<resPendingReq *>(calloc(1, sizeof(resPendingReq)));
    if (req == nullptr) {
        qzerrno = QZE_NO_MEM;
        return nullptr;
    }
    req->taskId = taskId;
    req->seq = seq;
    req->sock = s;
    req->result = result;
    req->decode = decode;
    req->done = done;
    req->userData = userData;
    return req;
}

// The list only refers to the request, so the caller owns it after success and failure alike.
int resPendingAdd_(resPendingReq *req)
{
    if (!ensureState() || ptrListAppend_(req, pendingList) != 0) {
        qzerrno = QZE_NO_MEM;
        return -1;
    }
    return 0;
}

int resPendingReplied_(const resPendingReq *req)
{
    return req != nullptr && req->replied;
}

// Reads from the connection until this request's reply arrives, serving other requests and tasks
// on the way. The request must be on the pending list, or its own reply will find no owner. If it
// was answered earlier, the result is 0 without any reading, whatever its callbacks returned.
int resPendingWait_(resPendingReq *req, int)
{
    if (req == nullptr)
        return -1;
    if (req->replied)
        return 0;
    QZMHeader hdr{};
    if (expectReturnCode_(req->sock, req->seq, &hdr) < 0)
        return -1;
    return resDispatchReply_(req->sock, &hdr);
}

void freeResPending_(resPendingReq *req)
{
    if (req == nullptr)
        return;
    // A request still waiting leaves the list with it.
    if (pendingList != nullptr) {
        for (PtrListNode *n = pendingList->sentinel->next; n != pendingList->sentinel; n = n->next)
            if (n->data == req) {
                // Emptied first so only the node is freed here. Leaving it listed would let a late
                // reply write into freed memory. The loop must stop at once, because the node it
                // stands on is gone.
                n->data = nullptr;
                ptrListFreeNode_(n, pendingList);
                break;
            }
    }
    free(req->replyBody);
    free(req);
}

// Removes the host from the connection table and marks its tasks lost, but doesn't close the
// socket. An unknown host changes nothing.
void resForgetHost_(const char *host)
{
    uint64_t s = connRemoveHost_(host);
    if (s == static_cast<uint64_t>(-1))
        return;
    loseSock(static_cast<QZ_SOCKET>(s));
    if (ackSet != nullptr)
        bitSetClear_(ackSet, sockBit(static_cast<QZ_SOCKET>(s)));
}

void resCloseForget_(QZ_SOCKET s, const char *host)
{
    qzSockClose_(s);
    resForgetHost_(host);
    // Covers a socket that isn't the one registered for the host, whose tasks resForgetHost_ would
    // not reach.
    loseSock(s);
}

// Takes a void pointer because it is also the free function of the reply queues. Null is accepted.
void freeResTaskData_(void *p)
{
    auto *rec = static_cast<resTaskDataRec *>(p);
    if (rec == nullptr)
        return;
    free(rec->data);
    free(rec);
}

// Tells the socket layer whether a task still uses s. The table is ordered by task id, so each
// chain has to be searched.
int resOwnsSocket_(QZ_SOCKET s)
{
    for (resTask *t : tasks)
        for (; t != nullptr; t = t->next)
            if (t->sock == s)
                return 1;
    return 0;
}

// Returns the module to its initial state. Tasks are freed whatever their reference count, so no
// task pointer may be used afterwards. Sockets are not closed, and the connection table is left as
// it is.
void resConnReset_(void)
{
    for (resTask *&head : tasks) {
        while (head != nullptr) {
            resTask *t = head;
            head = t->next;
            if (t->replyQueue != nullptr)
                ptrListDestroy_(t->replyQueue);
            free(t->host);
            free(t);
        }
    }
    if (pendingList != nullptr) {
        // Emptied first so that destroying the list leaves the requests to their owners, who can
        // still pass them to freeResPending_.
        for (PtrListNode *n = pendingList->sentinel->next; n != pendingList->sentinel; n = n->next)
            n->data = nullptr;
        ptrListDestroy_(pendingList);
        pendingList = nullptr;
    }
    if (ackSet != nullptr) {
        bitSetDestroy_(ackSet);
        ackSet = nullptr;
    }
    dropCache();
    (void)lent;
}
}
