// The service controller's client: the controller's address (environment, else the kernel
// daemon's "AVU_SERVICE_CONTROLLER" parameter, exported back), one connection per operation
// with logon and logoff through the security plug-in, the operations, and subscriptions read by
// a thread of their own.
#include "orch/client/avusc.h"
#include "orch/client/avusc_internal.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "base/net/chandeadline.h"
#include "orch/client/vemhandle_internal.h"
#include "orch/client/vemlogger.h"
#include "orch/client/vemsec.h"
#include "orch/foundation/vemalloc_internal.h"
#include "orch/foundation/vemerror.h"
#include "orch/foundation/vemmisc.h"
#include "orch/net/clientchan.h"
#include "orch/net/lockedns.h"

namespace
{

enum {
    kAdd = 0,
    kStart = 2,
    kStop = 4,
    kRemove = 6,
    kQuery = 8,
    kLogon = 12,
    kLogoff = 14,
    kSubscribe = 16,
    kRestart = 18,
    kNotice20 = 20,
    kNotice21 = 21,
    kModify = 22,
};

// A reply longer than this is not believed.
constexpr int kMaxReplyBody = 64 * 1024 * 1024;
// A message read when replies are not to be waited for at all.
constexpr int kReplyPieceMs = 60000;
constexpr size_t kExportSize = 128;

thread_local int scErrno = 0;

int fail(int err)
{
    scErrno = err;
    return -1;
}

// The controller's address as the kernel daemon gives it: one thread asks at a time, and the
// callers that come meanwhile wait for its answer rather than ask again one after another.
struct AddressAsks {
    // Guards the fields and the exported address; never held across the network.
    std::mutex lock;
    std::condition_variable answered;
    bool asking = false;
    // By when the ask under way ends, by the settings it uses: no waiter gives up before.
    std::chrono::steady_clock::time_point due;
    unsigned waiting = 0;         // callers waiting for the ask under way
    unsigned long long begun = 0; // asks begun
    unsigned long long ended = 0; // asks ended; the answer below is the last one's
    bool ok = false;
    int error = 0;
    avuscAddress address;
};

// The ask's own work between its waits (parsing, exporting) beside what its settings bound.
constexpr long long kAskOwnWorkMs = 1000;
// Longer than any process lives, and short enough for the clock's arithmetic.
constexpr long long kLongestBoundMs = 100LL * 365 * 24 * 3600 * 1000;

AddressAsks &addressAsks()
{
    static auto *a = new AddressAsks;
    return *a;
}

int confSeconds(const char *name, int unset)
{
    char *text = getConfValue(name, nullptr);
    int v = text != nullptr ? atoi(text) : -1;
    free(text);
    return v < 0 ? unset : v;
}

} // namespace

void scReadTimeouts(avuscConn *c)
{
    // A connect never waits for ever: 0 takes the default as well.
    int connect = confSeconds("AVU_CONNECT_TIMEOUT", 5);
    c->connectMs = chanSecondsToMs_(connect > 0 ? connect : 5);
    c->readMs = chanSecondsToMs_(confSeconds("AVU_READ_TIMEOUT", 60));
}

namespace
{

// Host and port from "NAME=host:port": the text after the first "=" up to the first ":".
bool parseAssignment(const char *value, avuscAddress *a)
{
    const char *eq = value != nullptr ? strchr(value, '=') : nullptr;
    const char *colon = value != nullptr ? strchr(value, ':') : nullptr;
    if (eq == nullptr || colon == nullptr || colon < eq)
        return false;
    a->host.assign(eq + 1, static_cast<size_t>(colon - eq - 1));
    a->port = atoi(colon + 1);
    return a->port > 0 && !a->host.empty();
}

} // namespace

namespace
{

// The settings of the kernel-daemon handle an ask opens, read once: the ask uses them and its
// bound comes from them.
struct AskSettings {
    vemConnParams *conn = nullptr;
    int maxBody = 0;
    AskSettings() : conn(readKdConf(nullptr)), maxBody(vemclient::configuredMaxBody(nullptr)) {}
    ~AskSettings() { freeConnParams(conn); }
    AskSettings(const AskSettings &) = delete;
    AskSettings &operator=(const AskSettings &) = delete;
};

// The kernel daemon's "AVU_SERVICE_CONTROLLER", asked without a lock held; 0 or an error number.
int askKernelDaemon(AskSettings &settings, avuscAddress *a)
{
    vemConnParams *conn = settings.conn;
    settings.conn = nullptr;
    vemHandle *h = vemclient::openWith(conn, settings.maxBody);
    if (h == nullptr)
        return AVUSCE_NO_MASTER;
    vemParamEntry *entries = nullptr;
    int n = vem_getparams(h, "AVU_SERVICE_CONTROLLER", &entries);
    vem_close(h);
    bool ok = n > 0 && entries != nullptr && parseAssignment(entries[0].assignment, a);
    freeParamEntries(&entries, n > 0 ? n : 0);
    // The exported entries must fit the size the environment's readers expect.
    if (!ok || a->host.size() + sizeof "AVU_SC_HOST=" > kExportSize)
        return AVUSCE_NO_RESPONSE;
    return 0;
}

} // namespace

long long lookUpBoundMs(const vemConnParams *kd, int maxBody)
{
    long long ms = vemclient::openBoundMs(kd) + vemclient::requestBoundMs(kd, maxBody);
    return std::min(ms, kLongestBoundMs) + kAskOwnWorkMs;
}

namespace
{

// The address the environment holds, when it holds a whole one.
bool fromEnvironment(avuscAddress *a)
{
    const char *host = getenv("AVU_SC_HOST");
    const char *port = getenv("AVU_SC_PORT");
    if (host == nullptr || port == nullptr || atoi(port) <= 0)
        return false;
    a->host = host;
    a->port = atoi(port);
    return true;
}

} // namespace

bool scGetAddress(bool forced, avuscAddress *a)
{
    const auto arrived = std::chrono::steady_clock::now();
    AddressAsks &asks = addressAsks();
    std::unique_lock<std::mutex> hold(asks.lock);
    if (!forced && fromEnvironment(a))
        return true;
    hold.unlock();
    // Read before the lock is taken; an ask that this caller makes uses these very settings.
    AskSettings settings;
    hold.lock();
    // An ask may have ended meanwhile.
    if (!forced && fromEnvironment(a))
        return true;
    if (asks.asking) {
        // Another caller is asking: its answer, success or failure, is this caller's too. It
        // is waited for as long as that ask may last, and never less than this caller's own
        // bound: one that comes late to an overrunning ask gets the time an ask of its own had.
        auto until = asks.due;
        if (settings.conn != nullptr)
            until = std::max(until, arrived + std::chrono::milliseconds(
                                                  lookUpBoundMs(settings.conn, settings.maxBody)));
        const unsigned long long mine = asks.begun;
        asks.waiting++;
        const bool answered =
            asks.answered.wait_until(hold, until, [&] { return asks.ended >= mine; });
        asks.waiting--;
        if (!answered)
            return fail(AVUSCE_TIMEOUT) == 0;
        if (!asks.ok)
            return fail(asks.error) == 0;
        *a = asks.address;
        return true;
    }
    if (settings.conn == nullptr)
        return fail(AVUSCE_NO_MASTER) == 0;
    // A failure is never kept: a caller after it asks again.
    asks.asking = true;
    asks.due = std::chrono::steady_clock::now() +
               std::chrono::milliseconds(lookUpBoundMs(settings.conn, settings.maxBody));
    const unsigned long long mine = ++asks.begun;
    hold.unlock();
    avuscAddress got;
    int error = 0;
    // Whatever happens, the ask ends: callers after it must never wait on one left open.
    try {
        error = askKernelDaemon(settings, &got);
    } catch (...) {
        error = AVUSCE_NO_MEM;
    }
    hold.lock();
    if (error == 0) {
        char port[16];
        snprintf(port, sizeof port, "%d", got.port);
        if (setenvKept("AVU_SC_HOST", got.host.c_str()) != 0 ||
            setenvKept("AVU_SC_PORT", port) != 0)
            error = AVUSCE_NO_MEM;
    }
    asks.asking = false;
    asks.ended = mine;
    asks.ok = error == 0;
    asks.error = error;
    asks.address.host.swap(got.host);
    asks.address.port = got.port;
    asks.answered.notify_all();
    if (error != 0)
        return fail(error) == 0;
    *a = asks.address;
    return true;
}

unsigned scAddressWaitersForTests_()
{
    AddressAsks &asks = addressAsks();
    std::lock_guard<std::mutex> hold(asks.lock);
    return asks.waiting;
}

namespace
{

// A connected socket to the address, or QZ_INVALID_SOCKET.
QZ_SOCKET connectTo(const avuscAddress &a, int timeoutMs, bool *unresolved)
{
    struct addrinfo *ai = gethostaddrinfo(a.host.c_str());
    if (ai == nullptr || ai->ai_addr == nullptr) {
        ns_freeAddrinfoLocked(ai);
        *unresolved = true;
        return QZ_INVALID_SOCKET;
    }
    qzSockAddr peer{};
    memcpy(&peer, ai->ai_addr, std::min<size_t>(ai->ai_addrlen, sizeof peer));
    int family = ai->ai_family;
    ns_freeAddrinfoLocked(ai);
    auto *sa = reinterpret_cast<struct sockaddr *>(&peer);
    sockaddr_setPort(sa, htons(static_cast<unsigned short>(a.port)));
    QZ_SOCKET s = _chanClientSocket_(family, 0);
    if (s == QZ_INVALID_SOCKET)
        return s;
    if (vemChanConnect_(s, sa, timeoutMs) != 0) {
        chanCloseSocket_(s);
        return QZ_INVALID_SOCKET;
    }
    return s;
}

} // namespace

void scCloseConn(avuscConn *c)
{
    if (c == nullptr)
        return;
    if (c->tls) {
        sslFree(c->ssl);
        sslCtxFree(c->sslCtx);
    }
    free(c->tsParams);
    if (c->sec != nullptr && sec_destroyContext(&c->sec) != SEC_OK)
        free(c->sec);
    free(c->ops);
    if (c->sock != QZ_INVALID_SOCKET)
        chanCloseSocket_(c->sock);
    delete c;
}

namespace
{

int tlsSetUp(avuscConn *c)
{
    char *mode = getConfValue("AVU_TRANSPORT_SECURITY", nullptr);
    bool on = mode != nullptr && strcasecmp(mode, "SSL") == 0;
    free(mode);
    if (!on)
        return 0;
    c->tls = 1;
    char *params = getConfValue("AVU_CLIENT_TS_PARAMS", nullptr);
    c->tsParams = params != nullptr ? params : strdup("");
    if (c->tsParams == nullptr)
        return fail(AVUSCE_NO_MEM);
    c->sslCtx = sslCreateCtx(c->tsParams, 0);
    if (c->sslCtx == nullptr)
        return fail(vemerrno == VEME_NO_MEM     ? AVUSCE_NO_MEM
                    : vemerrno == VEME_SSL_CONF ? AVUSCE_SSL_CONF
                                                : AVUSCE_SSL_API);
    return 0;
}

avuscConn *scConnect()
{
    auto *c = new (std::nothrow) avuscConn;
    if (c == nullptr) {
        fail(AVUSCE_NO_MEM);
        return nullptr;
    }
    scReadTimeouts(c);
    avuscAddress a;
    bool unresolved = false;
    if (!scGetAddress(false, &a) || tlsSetUp(c) != 0) {
        scCloseConn(c);
        return nullptr;
    }
    c->sock = connectTo(a, c->connectMs, &unresolved);
    if (c->sock == QZ_INVALID_SOCKET && !unresolved) {
        // The address may be stale: ask the kernel daemon once more and try again.
        if (!scGetAddress(true, &a)) {
            scCloseConn(c);
            fail(AVUSCE_NO_RESPONSE);
            return nullptr;
        }
        c->sock = connectTo(a, c->connectMs, &unresolved);
    }
    if (c->sock == QZ_INVALID_SOCKET) {
        scCloseConn(c);
        fail(AVUSCE_NO_RESPONSE);
        return nullptr;
    }
    if (c->tls) {
        // The handshake is bounded even when replies may not wait at all.
        int ms = c->readMs > 0 ? c->readMs : c->connectMs;
        if (chanSSLConnect(c->sslCtx, &c->ssl, c->tsParams, "avusc", a.host.c_str(), c->sock, ms) !=
            0) {
            int e = vemerrno;
            scCloseConn(c);
            fail(e == VEME_TIMEOUT    ? AVUSCE_TIMEOUT
                 : e == VEME_SSL_AUTH ? AVUSCE_SSL_AUTH
                 : e == VEME_SSL_CONF ? AVUSCE_SSL_CONF
                                      : AVUSCE_SSL_API);
            return nullptr;
        }
    }
    return c;
}

vemStream streamOf(const avuscConn *c)
{
    return vemStream{c->sock, c->tls ? c->ssl : nullptr};
}

// A read time-out of 0 asks for a reply already there, not for a message read without bound.
int pieceMs(const avuscConn *c)
{
    return c->readMs > 0 ? c->readMs : kReplyPieceMs;
}

int writeAll(avuscConn *c, const char *data, int n)
{
    return streamWriteFix(streamOf(c), data, n, pieceMs(c));
}

// An unsubscribe ends a subscription's read part-way.
int readAll(avuscConn *c, char *data, int n)
{
    return streamReadFix(streamOf(c), data, n, pieceMs(c), &c->closing);
}

// Under TLS only application data counts, so records without any (session tickets) never
// pass for a reply.
bool readable(avuscConn *c, int ms)
{
    return streamWaitData(streamOf(c), ms) != 0;
}

bool decodeHeader(const char *raw, vemHeader *hdr)
{
    XDR x;
    xdrmem_create(&x, const_cast<char *>(raw), VEM_HEADER_SIZE, XDR_DECODE);
    int ok = xdr_vemHeader(&x, hdr);
    XDR_DESTROY(&x);
    return ok != 0;
}

// Reads one message's body of the header's length; 0, or -1 with the error number set.
int readBody(avuscConn *c, const vemHeader &hdr, char **body)
{
    *body = nullptr;
    if (hdr.length <= 0)
        return 0;
    if (hdr.length > kMaxReplyBody)
        return fail(AVUSCE_BAD_MSG);
    // Grown with the bytes that come and paced by them: a length alone costs neither memory
    // nor time. An unsubscribe ends the read part-way.
    int rc = streamReadBody(streamOf(c), hdr.length, pieceMs(c), body, &c->closing);
    if (rc != hdr.length)
        return fail(rc == -2 ? AVUSCE_NO_MEM : AVUSCE_SOCKET);
    return 0;
}

// One message out, one reply in; the body (NULL when empty) is the caller's.
int scCall(avuscConn *c, const char *msg, int len, vemHeader *hdr, char **body, int replyCode)
{
    *body = nullptr;
    if (msg != nullptr && len > 0 && writeAll(c, msg, len) != len)
        return fail(AVUSCE_SOCKET);
    if (!readable(c, c->readMs))
        return fail(AVUSCE_TIMEOUT);
    char raw[VEM_HEADER_SIZE];
    if (readAll(c, raw, VEM_HEADER_SIZE) != VEM_HEADER_SIZE)
        return fail(AVUSCE_SOCKET);
    if (!decodeHeader(raw, hdr))
        return fail(AVUSCE_XDR);
    if (readBody(c, *hdr, body) != 0)
        return -1;
    if (hdr->code != replyCode) {
        free(*body);
        *body = nullptr;
        return fail(AVUSCE_SOCKET);
    }
    return 0;
}

// A request message: the body at byte 28 (encoded by the codec), the header at 0.
struct Message {
    char *buf = nullptr;
    int len = 0;
    ~Message() { free(buf); }
    int build(int code, long long bodySize, void *body, vemCodec codec)
    {
        if (bodySize < 0 || bodySize > kMaxReplyBody)
            return fail(AVUSCE_BAD_ARGS);
        int size = static_cast<int>(bodySize) + VEM_HEADER_SIZE;
        buf = static_cast<char *>(vemCalloc_(1, static_cast<size_t>(size)));
        if (buf == nullptr)
            return fail(AVUSCE_NO_MEM);
        XDR x;
        xdrmem_create(&x, buf, static_cast<uint32_t>(size), XDR_ENCODE);
        vemHeader hdr{};
        hdr.version = VEM_PROTOCOL_VERSION;
        hdr.code = code;
        int ok = xdr_vemEncodeMsg(&x, body, &hdr, codec);
        len = static_cast<int>(XDR_GETPOS(&x));
        XDR_DESTROY(&x);
        return ok ? 0 : fail(AVUSCE_XDR);
    }
};

int textCodec(XDR *x, void *r, vemHeader *)
{
    return xdr_vemString(x, static_cast<char **>(r));
}

int tokenCodec(XDR *x, void *r, vemHeader *)
{
    return xdr_vemToken(x, static_cast<vemToken *>(r));
}

// Sends a message and takes the reply's error word as the result; the body is dropped.
int simpleCall(avuscConn *c, const Message &m, int replyCode, int callFailure = 0)
{
    vemHeader reply{};
    char *body = nullptr;
    if (scCall(c, m.buf, m.len, &reply, &body, replyCode) != 0)
        return callFailure != 0 ? fail(callFailure) : -1;
    free(body);
    return reply.error != 0 ? fail(reply.error) : 0;
}

void freeToken(vemToken *t)
{
    free(t->data);
    t->data = nullptr;
    t->length = 0;
}

int failReason(secContext *ctx)
{
    int reason = 0;
    return sec_getFailReason(ctx, &reason) == SEC_OK ? scFailReasonErrno(reason) : AVUSCE_AUTH;
}

// Token rounds (12/13) until the plug-in is done; 0 or -1.
int exchangeTokens(avuscConn *c)
{
    vemToken out{0, nullptr};
    int word = 0;
    int status = sec_initContext(c->sec, &word, &out);
    while (status != SEC_COMPLETE && status != SEC_AUTH_FAILED && status != SEC_AUTH_FAILED2) {
        Message m;
        int rc = m.build(kLogon, xdrsize_vemToken(&out), &out, tokenCodec);
        freeToken(&out);
        if (rc != 0)
            return -1;
        vemHeader reply{};
        char *body = nullptr;
        if (scCall(c, m.buf, m.len, &reply, &body, kLogon + 1) != 0)
            return fail(AVUSCE_NO_RESPONSE);
        if (reply.error != 0) {
            free(body);
            return fail(reply.error);
        }
        if (body == nullptr)
            return fail(AVUSCE_BAD_MSG);
        vemToken answer{0, nullptr};
        XDR x;
        xdrmem_create(&x, body, static_cast<uint32_t>(reply.length), XDR_DECODE);
        int ok = xdr_vemToken(&x, &answer);
        XDR_DESTROY(&x);
        free(body);
        if (!ok)
            return fail(AVUSCE_XDR);
        status = sec_continueContext(c->sec, answer.data, answer.length, &word, &out);
        freeToken(&answer);
    }
    freeToken(&out);
    return status == SEC_COMPLETE ? 0 : fail(failReason(c->sec));
}

// Logs the connection on; on failure the connection is closed and NULL returned.
avuscConn *scLogon(avuscConn *c, avuscCredential *cred)
{
    int loaded = vemEnsurePlugin_();
    if (loaded > 0)
        return c; // no plug-in: on without logon
    if (loaded < 0) {
        scCloseConn(c);
        fail(AVUSCE_SEC_LIB);
        return nullptr;
    }
    static const char lifetime[] = "480";
    secItem items[] = {{SEC_ITEM_USER, scItemValue, cred->user},
                       {SEC_ITEM_PASSWORD, scItemValue, cred->password},
                       {SEC_ITEM_LIFETIME, scItemValue, lifetime},
                       {SEC_ITEM_END, nullptr, nullptr}};
    int status = sec_createContext(&c->sec, items);
    int rc = 0;
    if (status != SEC_OK) {
        c->sec = nullptr;
        rc = fail(status == SEC_NO_MEM    ? AVUSCE_NO_MEM
                  : status == SEC_BAD_ARG ? AVUSCE_BAD_ARGS
                                          : AVUSCE_SEC_LIB);
    } else if (cred->credential != nullptr &&
               sec_importCred(c->sec, cred->credential,
                              static_cast<int>(strlen(cred->credential))) == SEC_CRED_EXPIRED &&
               (cred->user == nullptr || cred->password == nullptr)) {
        rc = fail(AVUSCE_CRED_EXPIRED);
    } else {
        rc = exchangeTokens(c);
    }
    if (rc != 0) {
        scCloseConn(c);
        return nullptr;
    }
    free(cred->credential);
    cred->credential = nullptr;
    int length = 0;
    if (sec_exportCred(c->sec, &cred->credential, &length) != SEC_OK)
        cred->credential = nullptr;
    return c;
}

// Logs off when logged on; a failure sets the error number, success leaves it.
int scLogoff(avuscConn *c)
{
    if (c->sec == nullptr)
        return 0;
    Message m;
    if (m.build(kLogoff, 0, nullptr, nullptr) != 0)
        return -1;
    if (simpleCall(c, m, kLogoff + 1, AVUSCE_NO_RESPONSE) != 0)
        return -1;
    return sec_destroyContext(&c->sec) == SEC_OK ? 0 : fail(AVUSCE_AUTH);
}

// Logs off and closes; the result is -1 when either the operation or the logoff failed.
int finish(avuscConn *c, int rc)
{
    if (scLogoff(c) != 0)
        rc = -1;
    scCloseConn(c);
    if (rc == 0)
        scErrno = 0;
    return rc;
}

} // namespace

int scNameRequest(int code, const char *text, avuscCredential *cred)
{
    if (text == nullptr || cred == nullptr)
        return fail(AVUSCE_BAD_ARGS);
    avuscConn *c = scConnect();
    if (c == nullptr || (c = scLogon(c, cred)) == nullptr)
        return -1;
    char *body = const_cast<char *>(text);
    Message m;
    int rc = m.build(code, xdrsize_vemString(text), &body, textCodec);
    if (rc == 0)
        rc = simpleCall(c, m, code + 1);
    return finish(c, rc);
}

// The connection stays open on success for subscriptions.
avuscConn *scCallNoLogon(const char *msg, int len, int replyCode, vemHeader *reply, char **body)
{
    avuscConn *c = scConnect();
    if (c == nullptr)
        return nullptr;
    if (scCall(c, msg, len, reply, body, replyCode) != 0) {
        scCloseConn(c);
        return nullptr;
    }
    return c;
}

namespace
{

// The restart mode from which texts are set; -1 when none fits.
int restartMode(const avuscInstanceCtl *ctl)
{
    auto set = [](const char *s) { return s != nullptr && s[0] != '\0'; };
    bool id = set(ctl->instanceId);
    bool service = set(ctl->serviceName);
    bool host = set(ctl->host);
    if (id && service && (ctl->flags & 2) != 0)
        return 4;
    if (service && host)
        return 3;
    if (id)
        return service ? 1 : 0;
    return service ? 2 : -1;
}

} // namespace

unsigned scNoticeReader(void *arg)
{
    auto *c = static_cast<avuscConn *>(arg);
    for (;;) {
        // An unsubscribe is seen within a second between messages, and within a quarter of
        // one inside a message.
        (void)sockWaitRead(c->sock, 1000);
        if (c->closing)
            break;
        if (!readable(c, 0))
            continue;
        vemHeader hdr{};
        char *body = nullptr;
        char raw[VEM_HEADER_SIZE];
        if (readAll(c, raw, VEM_HEADER_SIZE) != VEM_HEADER_SIZE || !decodeHeader(raw, &hdr))
            break;
        if (hdr.length <= 0)
            continue;
        if (readBody(c, hdr, &body) != 0)
            break;
        XDR x;
        xdrmem_create(&x, body, static_cast<uint32_t>(hdr.length), XDR_DECODE);
        // A notice that does not decode is dropped: the callback sees only whole ones.
        if (hdr.code == kNotice20) {
            avuscNotice20 n{};
            if (xdr_avuscNotice20(&x, &n, &hdr) && c->ops->onNotice20 != nullptr)
                c->ops->onNotice20(&n);
            clearNotice20(&n);
        } else if (hdr.code == kNotice21) {
            avuscNotice21 n{};
            if (xdr_avuscNotice21(&x, &n, &hdr) && c->ops->onNotice21 != nullptr)
                c->ops->onNotice21(&n);
            clearNotice21(&n);
        }
        XDR_DESTROY(&x);
        free(body);
    }
    c->ended = 1;
    return 0;
}

int scFailReasonErrno(int reason)
{
    switch (reason) {
    case 2:
        return AVUSCE_CRED_EXPIRED;
    case 3:
        return AVUSCE_CLOCK_SKEW;
    case 5:
        return AVUSCE_UNKNOWN_USER;
    default:
        return AVUSCE_AUTH;
    }
}

extern "C" {

int scItemValue(void *, const char *value, char **copy, int *length)
{
    if (copy == nullptr || length == nullptr)
        return 1;
    *copy = value != nullptr ? strdup(value) : nullptr;
    *length = *copy != nullptr ? static_cast<int>(strlen(value)) : 0;
    return *copy != nullptr ? 0 : 1;
}

int *avusc_errnoLocation(void)
{
    return &scErrno;
}

int avusc_addservice(const char *xml, avuscCredential *cred)
{
    return scNameRequest(kAdd, xml, cred);
}

int avusc_modifyservice(const char *xml, avuscCredential *cred)
{
    return scNameRequest(kModify, xml, cred);
}

int avusc_startservice(const char *name, avuscCredential *cred)
{
    return scNameRequest(kStart, name, cred);
}

int avusc_stopservice(const char *name, avuscCredential *cred)
{
    return scNameRequest(kStop, name, cred);
}

int avusc_removeservice(const char *name, avuscCredential *cred)
{
    return scNameRequest(kRemove, name, cred);
}

int avusc_restartinstance(avuscInstanceCtl *ctl, avuscCredential *cred)
{
    if (ctl == nullptr || cred == nullptr)
        return fail(AVUSCE_BAD_ARGS);
    int bits = ctl->flags & 7;
    if ((bits & (bits - 1)) != 0)
        return fail(AVUSCE_FLAG_CONFLICT);
    // The mode is settled before any connection is made: a request that cannot be sent costs
    // no logon.
    int mode = restartMode(ctl);
    if (mode < 0) {
        vem_logc(LOG_WARNING, 0, "avusc_restartinstance", "%s", "not supported yet");
        return fail(AVUSCE_BAD_ARGS);
    }
    if ((ctl->flags & 4) != 0 && mode != 3)
        return fail(AVUSCE_BAD_ARGS);
    avuscConn *c = scConnect();
    if (c == nullptr || (c = scLogon(c, cred)) == nullptr)
        return -1;
    vemHeader hdr{};
    hdr.version = VEM_PROTOCOL_VERSION;
    struct Body {
        avuscInstanceCtl *ctl;
        int mode;
    } body{ctl, mode};
    auto codec = [](XDR *x, void *r, vemHeader *h) {
        auto *b = static_cast<Body *>(r);
        return xdr_avuscInstanceCtl(x, b->ctl, &b->mode, h);
    };
    Message m;
    int rc = m.build(kRestart, xdrsize_avuscInstanceCtl(ctl, mode, &hdr), &body, codec);
    if (rc == 0)
        rc = simpleCall(c, m, kRestart + 1);
    return finish(c, rc);
}

int avusc_queryservice(const char *name, avuscServiceList *list)
{
    if (list == nullptr)
        return fail(AVUSCE_BAD_ARGS);
    char *text = const_cast<char *>(name != nullptr ? name : "");
    Message m;
    if (m.build(kQuery, xdrsize_vemString(text), &text, textCodec) != 0)
        return -1;
    vemHeader reply{};
    char *body = nullptr;
    avuscConn *c = scCallNoLogon(m.buf, m.len, kQuery + 1, &reply, &body);
    if (c == nullptr)
        return -1;
    scCloseConn(c);
    if (reply.error != 0) {
        free(body);
        return fail(reply.error);
    }
    int ok = 0;
    if (body != nullptr) {
        XDR x;
        xdrmem_create(&x, body, static_cast<uint32_t>(reply.length), XDR_DECODE);
        ok = xdr_avuscServiceList(&x, list, &reply);
        XDR_DESTROY(&x);
        free(body);
    }
    if (!ok)
        return fail(AVUSCE_XDR);
    scErrno = 0;
    return 0;
}

avuscConn *avusc_subscribe(const avuscSubscribeOps *ops)
{
    if (ops == nullptr) {
        fail(AVUSCE_BAD_ARGS);
        return nullptr;
    }
    Message m;
    if (m.build(kSubscribe, 0, nullptr, nullptr) != 0)
        return nullptr;
    vemHeader reply{};
    char *body = nullptr;
    avuscConn *c = scCallNoLogon(m.buf, m.len, kSubscribe + 1, &reply, &body);
    free(body);
    if (c == nullptr)
        return nullptr;
    if (reply.error != 0) {
        scCloseConn(c);
        fail(reply.error);
        return nullptr;
    }
    c->ops = static_cast<avuscSubscribeOps *>(vemMalloc_(sizeof(avuscSubscribeOps)));
    if (c->ops == nullptr) {
        scCloseConn(c);
        fail(AVUSCE_NO_MEM);
        return nullptr;
    }
    *c->ops = *ops;
    if (threadCreate(&c->reader, scNoticeReader, c) != 0) {
        scCloseConn(c);
        fail(AVUSCE_THREAD);
        return nullptr;
    }
    scErrno = 0;
    return c;
}

void avusc_unsubscribe(avuscConn *handle)
{
    if (handle == nullptr)
        return;
    handle->closing = 1;
    threadJoin(handle->reader, nullptr);
    handle->reader = nullptr;
    scCloseConn(handle);
}

int avusc_subscriptionended(avuscConn *handle)
{
    if (handle == nullptr)
        return 0;
    return handle->ended ? -1 : 0;
}

const char *avusc_strerror(int err)
{
    static const char *const texts[] = {
        "",
        "Bad arguments for APIs",
        "No memory",
        "AVUSC XDR error",
        "Service not implemented yet",
        "Service already exists",
        "Service does not exist",
        "Service is in DEALLOCATING state",
        "AVUSC does not respond",
        "System errors, use errno",
        "Socket operation has failed",
        "Operation timed out",
        "Cannot contact AVU master",
        "Authentication failed",
        "Not logged on as cluster admin",
        "Not authenticated",
        "Security libraray initialization failed",
        "Authentication failed, credential expired",
        "Bad protocol message",
        "Already authenticated",
        "Authentication failed, the clock settings of the client hostand management host differ",
        "Authentication failed, unknown user",
        "This service failed to register. The XML format for the file is invalid",
        "There was a problem creating this service profile. Try again",
        "No such service instance of specified service",
        "No such allocated resource of specified service",
        "Create thread error",
        "Has already subscribed to notification",
        "Conflict flags to control instance",
        "service does not have allocation",
        "Host was not in the block list of the service alloc",
        "Can not unblock host from service alloc",
        "SSL server certificate authentication fail",
        "SSL configuration error",
        "SSL API failed",
        "Changes are not permitted for some service profile parameters",
        "This service is being removed from the directory of services",
        "You have specified an invalid ControlWaitPeriod duration, or you have not defined the "
        "JobController. You must define both the ControlWaitPeriod and the JobController",
        "You have specified an invalid MinInstances or MaxInstances value. The values for "
        "MinInstances and MaxInstances must be greater than 0. The specifed value for "
        "MaxInstances must not be less than MinInstances",
        "You have not properly defined the Attribute name in the ActivityDescription section. "
        "You must define the Attribute name as 'hostType'",
        "You have not properly defined the Attribute type in the ActivityDescription section. "
        "You must define the Attribute type as 'xsd:string'",
        "You have not defined the ResourceType in the ResourceSpecification according to the "
        "schema. You must align the ResourceType with the schema, as defined "
        "here: " AVUSC_RESOURCE_TYPE_URI,
        "You have specified an invalid Rlimit integer value. The value must be greater than 0 "
        "and less than 9223372036854775807",
        "You have specified an invalid Rlimit type. You must define the Rlimit type as 'soft'",
        "You have specified an invalid Rlimit name. You must define Rlimit as CPU, FSIZE, DATA, "
        "STACK, CORE,  RSS, NOFILE, or VMEM",
        "You have specified an invalid Dependency type. You must define the Dependency type as "
        "'OnStart'",
        "You have not specified a value in the Dependency section. You must specify a service "
        "name",
        "You have specified an invalid integer value. The value must be greater than 0 and less "
        "than 2147483647",
        "You have added an Activity Name. Currently, your input will be overwritten by a system "
        "default value",
        "You have not specified a value in Attribute of Activity Description section. You must "
        "specify an AVU host type or 'all'",
        "You have specified an incorrect version of the service",
        "You have specified an invalid Exit Value. The value must not be 0 and be greater than "
        "-2147483648, less than 2147483647",
        "Cannot realloc allocation for the specified service",
        "The service with STARTED or ALLOCATING state can be frozen",
        "The service with FROZEN state can be unfrozen",
        "Fail to update status",
        "Fail to migrate host for service with frozen state",
        "Fail to migrate the host because there are service instances with HOLD state on the host",
        "Fail to migrate host because all service instances are in FINSIH state on the host",
        "The other host has failed the application too many times. Please try 5 minutes later",
    };
    static_assert(sizeof texts / sizeof *texts == AVUSCE_NERR, "one text per number");
    unsigned n = static_cast<unsigned>(err);
    return n < AVUSCE_NERR ? texts[n] : "Unknown AVU serivce controller error";
}

void avusc_perror(const char *prefix)
{
    int err = avuscerrno;
    if (prefix != nullptr && prefix[0] != '\0')
        fprintf(stderr, "%s: ", prefix);
    if (static_cast<unsigned>(err) >= AVUSCE_NERR)
        fprintf(stderr, "Unknown AVU service controller error %d\n", err);
    else
        fprintf(stderr, "%s\n", avusc_strerror(err));
}
}
