// The LIM transaction: encode the request, carry it over the UDP or TCP road with retries,
// follow the master's redirections on TCP, and turn the reply into a record or qzerrno; the
// one-shot TCP exchange with a named host and the vendor-mode question.
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "base/net/chanrpc.h"
#include "base/wire/framing.h"
#include "base/net/hostcache.h"
#include "base/lim/limclient_internal.h"
#include "base/lim/limquery.h"
#include "base/wire/xdrtext.h"
#include "base/env/confenv.h"
#include "base/env/confsvc.h"
#include "base/lim/masterlist.h"
#include "base/runtime/errors.h"
#include "base/runtime/avuswitch.h"
#include "base/runtime/errors.h"
#include "base/runtime/log.h"

namespace
{

using namespace limclient;

// Time-outs in seconds, used when the configured value is below 1 or not a number.
constexpr int kDefaultConnTimeout = 5;
constexpr int kDefaultRecvTimeout = 20;
constexpr int kRetrySleepMs = 1000;
constexpr int kBadHost = 46; // "Bad host name"
constexpr int kMaxIsvText = 255;

// For buffers that come from malloc, among them the reply body the TCP road hands over; delete
// would not match them.
struct FreeDeleter {
    void operator()(char *p) const { free(p); }
};
using HeapBuf = std::unique_ptr<char, FreeDeleter>;

// Seconds to milliseconds, capped instead of overflowing: 2147483 gives 2147483000, while 2147484
// gives INT_MAX.
int msOf(int seconds)
{
    return seconds > INT_MAX / 1000 ? INT_MAX : seconds * 1000;
}

// A parameter that is not set gives -1, which tells readTimeouts() to leave the present value
// alone. A text such as "abc" or "0" reads as 0 and gives the fallback.
int timeoutFrom(int pos, int fallback)
{
    const char *text = baseConfParams[pos].value;
    if (text == nullptr)
        return -1;
    int value = atoi(text);
    return value < 1 ? fallback : value;
}

void readTimeouts()
{
    int conn = timeoutFrom(QZM_API_CONNTIMEOUT, kDefaultConnTimeout);
    if (conn > 0)
        limChans_.connTimeout = conn;
    int recv = timeoutFrom(QZM_API_RECVTIMEOUT, kDefaultRecvTimeout);
    if (recv > 0)
        limChans_.recvTimeout = recv;
}

void logStillTrying()
{
    if (traceOrComm())
        qz_logMsg(LOG_DEBUG, "QZM daemon (LIM) not responding ... still trying");
}

// The socket error of a failed connect was left in errno.
void noteRefused(int err)
{
    // Other connect errors leave qzerrno and the down flag as they were.
    if (err != QZ_WSAECONNREFUSED)
        return;
    qzerrno = QZE_LIM_DOWN;
    // A host that is itself a master candidate gets the error code but does not flag the master as
    // down.
    if (!isMasterCandidate_())
        limMasterDown_ = 1;
}

// Gives an empty string for an address that cannot be printed, so the log call always has a text.
std::string addrText(const struct sockaddr *addr)
{
    char text[128];
    return sockaddr_ntop(addr, text, sizeof text, 1) != nullptr ? text : "";
}

// A vendor mode text goes into the process environment: plain printable words only.
bool plausibleIsvText(const char *text)
{
    size_t n = strlen(text);
    if (n > kMaxIsvText)
        return false;
    // A space (0x20) passes; '=' does not, as it separates name and value in an environment entry.
    // An empty text passes too, and getLimISVMode_() turns it away itself.
    for (size_t i = 0; i < n; i++) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (c < 0x20 || c > 0x7e || c == '=')
            return false;
    }
    return true;
}

// The TCP road's attempts; the reply body (or null) in *body, its header in *hdr.
int tcpAttempts(char *req, int reqLen, int options, char **body, QZMHeader *hdr)
{
    State &s = state();
    int saved = s.tcpRoad;
    // While this is set, udpAttempts() gives up after its first failure, so a UDP request made
    // inside a TCP attempt does not multiply the tries and sleeps. The earlier value is put back
    // at the end because calls can nest.
    s.tcpRoad = 1;
    int tries = getRetryNum();
    int result = -1;
    // Any failure is tried again, whatever its cause. The pause comes before a repeat, so three
    // tries sleep at most twice.
    for (int i = 0; i < tries; i++) {
        if (i > 0) {
            logStillTrying();
            sleepMs_(kRetrySleepMs);
        }
        result = callLimTcp_(req, body, reqLen, hdr, options);
        if (result == 0)
            break;
    }
    s.tcpRoad = saved;
    return result;
}

// The UDP road's attempts, with the server hosts as fall-back; the datagram's length in *len.
int udpAttempts(int opCode, char *req, char *reply, int reqLen, QZMHeader *reqHdr, const char *host,
                int options, int *len)
{
    int tries = getRetryNum();
    bool serverHosts = baseConfParams[QZM_SERVER_HOSTS].value != nullptr;
    for (int made = 1;; made++) {
        int result = udpCall(req, reply, reqLen, reqHdr, host, options, len);
        // The server hosts are tried within the same attempt, and only for a request to the master
        // that failed because the master is unknown or its LIM is not ready. A named host or a
        // load request never falls back to them.
        if (result != 0 && serverHosts && opCode != LIM_OP_LOAD && host == nullptr &&
            (qzerrno == QZE_MASTR_UNKNW || qzerrno == kConfNotReady))
            result = serverHostsCall(req, reply, reqLen, reqHdr, options, len);
        if (result == 0)
            return 0;
        // With three tries, the third failure returns at once, without a last sleep.
        if (made >= tries || state().tcpRoad)
            return -1;
        logStillTrying();
        sleepMs_(kRetrySleepMs);
    }
}

// Positive, to stay apart from the 0 and -1 that callLim_() passes to its caller.
enum { kAgainWithVendorMode = 1 };

// One pass of callLim_: 0, -1, or kAgainWithVendorMode when the LIM asked for vendor mode
// and the mode is now set.
int transaction(int opCode, void *request, xdrCodec requestCodec, void *reply, xdrCodec replyCodec,
                const char *host, int options, QZMHeader *replyHeader, bool vendorRetried)
{
    // Both buffers belong to this pass and are freed on every return, so a vendor-mode repeat
    // starts with new ones.
    HeapBuf sbuf(static_cast<char *>(malloc(LIM_REQ_BUF_SIZE)));
    if (!sbuf) {
        qz_logMsg(LOG_ERR, "%s: %s(%s) failed.", "callLim_", "malloc", "sbuf");
        return -1;
    }
    HeapBuf rbuf(static_cast<char *>(malloc(LIM_REPLY_BUF_SIZE)));
    if (!rbuf) {
        qz_logMsg(LOG_ERR, "%s: %s(%s) failed.", "callLim_", "malloc", "rbuf");
        return -1;
    }
    limMasterDown_ = 0;

    State &s = state();
    // Cleared only once the channels are set up: after a failed set-up the next call tries again.
    // The time-outs are therefore read once, after the set-up.
    if (s.firstCall) {
        if (initLimChans_() != 0)
            return -1;
        s.firstCall = false;
        readTimeouts();
    }

    QZMHeader reqHdr{};
    resetAVUHeader_(&reqHdr);
    reqHdr.opCode = static_cast<int16_t>(opCode);
    // Chosen once per pass. The request is encoded a single time, so all retries of a pass send
    // the same bytes with the same reference.
    reqHdr.refCode = newRefCode();
    reqHdr.version = QZM_HDR_VERSION;
    // Bit 0 marks a request that belongs to vendor mode; it is tested again below, where such a
    // request must not ask for the mode.
    if (isISVRequest(opCode))
        reqHdr.reserved |= 1;

    XDR xs;
    xdrmem_create(&xs, sbuf.get(), LIM_REQ_BUF_SIZE, XDR_ENCODE);
    // Without a codec the request data is not handed on, and the message is the header alone.
    void *body = requestCodec != nullptr ? request : nullptr;
    if (!avuEncodeMsg_(&xs, body, &reqHdr, requestCodec, 0, nullptr)) {
        qzerrno = QZE_XDR;
        return -1;
    }
    int reqLen = static_cast<int>(XDR_GETPOS(&xs));

    // The reply: a TCP body of its announced length, or the datagram as received.
    QZMHeader rh{};
    // Must live as long as rs, which reads straight from this memory while the reply is decoded.
    HeapBuf tcpBody;
    XDR rs;
    if (options & LIM_OPT_TCP) {
        char *data = nullptr;
        int result = tcpAttempts(sbuf.get(), reqLen, options, &data, &rh);
        // Takes ownership before the result is looked at, so that a body is freed on the failure
        // path as well.
        tcpBody.reset(data);
        if (result != 0)
            return -1;
        // A reply without a body gets a stream of zero bytes: a codec that wants data then fails
        // with QZE_XDR, while a call without a codec still succeeds.
        if (rh.length > 0 && tcpBody)
            xdrmem_create(&rs, tcpBody.get(), static_cast<uint32_t>(rh.length), XDR_DECODE);
        else
            xdrmem_create(&rs, rbuf.get(), 0, XDR_DECODE);
    } else {
        int len = 0;
        if (udpAttempts(opCode, sbuf.get(), rbuf.get(), reqLen, &reqHdr, host, options, &len) != 0)
            return -1;
        // Nothing was received, so reply and replyHeader stay untouched although the call returns
        // 0.
        if (options & LIM_OPT_SEND_ONLY)
            return 0;
        // A datagram carries its header in front of the body, so it is decoded here first; on the
        // TCP road the header has already arrived in rh.
        xdrmem_create(&rs, rbuf.get(), static_cast<uint32_t>(len), XDR_DECODE);
        if (!xdr_AVUHeader(&rs, &rh)) {
            qzerrno = QZE_XDR;
            return -1;
        }
    }

    if (rh.opCode == LIME_NO_ERR) {
        if (reply != nullptr && replyCodec != nullptr && !replyCodec(&rs, reply, &rh)) {
            qzerrno = QZE_XDR;
            return -1;
        }
        // Filled only on success; after -1 the caller has qzerrno alone to go by.
        if (replyHeader != nullptr)
            *replyHeader = rh;
        return 0;
    }
    if (rh.opCode == LIME_ISV_REQUIRED) {
        // Asked once per call, and never while the mode itself is being asked.
        if ((reqHdr.reserved & 1) || vendorRetried || s.askingIsv || getLimISVMode_() == nullptr) {
            setLimErrno_(LIME_ISV_REQUIRED);
            return -1;
        }
        return kAgainWithVendorMode;
    }
    setLimErrno_(rh.opCode);
    return -1;
}

// Differs from -1 because in this case there is no socket to close and no connect error to judge.
constexpr int kNoSocket = -2;

// A fresh stream channel of the TCP address connected within the connect time-out: the
// channel, kNoSocket when none could be made, or -1 with the connect's socket error in *err.
int connectTcp(int *err)
{
    struct sockaddr *tcpAddr = addrOf(kTcp);
    int ch = chanClientSocketExt_(tcpAddr->sa_family, SOCK_STREAM, 0, 0);
    if (ch < 0)
        return kNoSocket;
    // Stored before the connect, so that the caller's closeChan(kTcp) also disposes of a channel
    // whose connect failed.
    limChans_.TCP = ch;
    // errno is copied directly after a failure, before the logging below can change it.
    if (chanConnectExt_(ch, tcpAddr, msOf(limChans_.connTimeout), 0) == 0)
        return ch;
    *err = errno;
    if (traceOrComm())
        qz_logMsg(LOG_DEBUG, "%s: failed in connecting to limChans_[TCP]=<%d> <%s>", "callLimTcp_",
                  ch, addrText(tcpAddr).c_str());
    return -1;
}

// One request and its reply on a connected stream channel within the receive time-out.
int exchange(int ch, char *req, int reqLen, chanBuf *reply, QZMHeader *hdr)
{
    // The request buffer is only lent to the call; a reply body left in reply->data is the
    // caller's to free.
    chanBuf in{};
    in.data = req;
    in.len = reqLen;
    return chanRpc_(ch, &in, reply, hdr, msOf(limChans_.recvTimeout));
}

// The master is no longer known on TCP: the next call asks for it first.
void resetTcpAddr()
{
    struct sockaddr *tcpAddr = addrOf(kTcp);
    // Clears the whole qzSockAddr, not just the generic part. The family is put back, and the
    // SOCKADDR_ANY mark is what callLimTcp_() looks for before it connects.
    memset(tcpAddr, 0, sizeof(qzSockAddr));
    tcpAddr->sa_family = static_cast<decltype(tcpAddr->sa_family)>(limChans_.family);
    sockaddr_setKind(tcpAddr, SOCKADDR_ANY);
}

} // namespace

namespace limclient
{

bool resolveHost(const char *host, qzSockAddr *out)
{
    struct addrinfo *list = ns_getAddrinfoByName_(host);
    bool found = false;
    for (struct addrinfo *ai = list; ai != nullptr && !found; ai = ai->ai_next) {
        // A family below 0 means the channel set is not set up yet; then the first IPv4 or IPv6
        // address will do.
        bool wanted = limChans_.family >= 0
                          ? ai->ai_family == limChans_.family
                          : (ai->ai_family == AF_INET || ai->ai_family == AF_INET6);
        // The length check keeps the copy below within *out.
        int len = sockaddr_len(ai->ai_addr);
        if (!wanted || len < 0 || static_cast<size_t>(len) > sizeof *out)
            continue;
        memset(out, 0, sizeof *out);
        memcpy(out, ai->ai_addr, static_cast<size_t>(len));
        // The port is left 0 for the callers, which supply it separately.
        sockaddr_setPort(reinterpret_cast<struct sockaddr *>(out), 0);
        found = true;
    }
    freeAddrList(list);
    return found;
}

// Decodes the location and resolves its host name. It does not aim the channels itself;
// callLimTcp_() does that with limAimMaster_() once it has accepted the address.
int takeMasterLocation(const char *body, int len, QZMHeader *hdr, qzSockAddr *where)
{
    // Gives the decoder a valid pointer when there is no body; with length 0 nothing is read from
    // it.
    static char none[1];
    XDR xs;
    xdrmem_create(&xs, body != nullptr ? const_cast<char *>(body) : none,
                  static_cast<uint32_t>(body != nullptr && len > 0 ? len : 0), XDR_DECODE);
    hostAddrRec rec{};
    if (!xdr_hostAddrRec(&xs, &rec, hdr)) {
        qzerrno = QZE_XDR;
        return -1;
    }
    // Kept even if the name then fails to resolve; callLimTcp_() takes the new master's port from
    // here.
    state().master = rec;
    if (!resolveHost(rec.hostName, where)) {
        qzerrno = QZE_MASTR_UNKNW;
        return -1;
    }
    return 0;
}

} // namespace limclient

extern "C" {

int callLim_(int opCode, void *request, xdrCodec requestCodec, void *reply, xdrCodec replyCodec,
             const char *host, int options, QZMHeader *replyHeader)
{
    // Each pass encodes the request afresh, so request must stay valid and unchanged until this
    // function returns.
    int result = transaction(opCode, request, requestCodec, reply, replyCodec, host, options,
                             replyHeader, false);
    // The second pass never asks again: a LIM that still wants vendor mode ends it.
    if (result == kAgainWithVendorMode)
        result = transaction(opCode, request, requestCodec, reply, replyCodec, host, options,
                             replyHeader, true);
    return result;
}

int callLimTcpReq_(int opCode, void *request, xdrCodec requestCodec, void *reply,
                   xdrCodec replyCodec, const char *host, int options, QZMHeader *replyHeader)
{
    return callLim_(opCode, request, requestCodec, reply, replyCodec, host, options | LIM_OPT_TCP,
                    replyHeader);
}

int callLimTcp_(char *requestBuffer, char **replyData, int requestLength, QZMHeader *replyHeader,
                int options)
{
    if (classOn(LC_TRACE | LC_COMM))
        qz_logMsg(LOG_DEBUG2, "%s: Entering...req_size=%d", "callLimTcp_", requestLength);
    if (replyData == nullptr || replyHeader == nullptr)
        return -1;
    *replyData = nullptr;

    // SOCKADDR_ANY means that no master address is known, either from the start or after
    // resetTcpAddr().
    if (sockaddr_isKind(addrOf(kTcp), SOCKADDR_ANY) && qz_getmastername() == nullptr)
        return -1;
    if (limChans_.family < 0)
        return -1;

    // One allowance shared by a failed connect and a redirection. If the first connect is refused
    // and the second reaches a LIM that redirects, the call ends with -1 and QZE_LIM_DOWN.
    bool retried = false;
    for (;;) {
        // A channel kept open by an earlier call with LIM_OPT_KEEP_TCP is used again without a
        // connect.
        if (limChans_.TCP < 0) {
            int err = 0;
            int opened = connectTcp(&err);
            if (opened == kNoSocket)
                return -1;
            if (opened < 0) {
                noteRefused(err);
                // Only these two errors suggest that the master is elsewhere; a connect that fails
                // otherwise, such as by time-out, ends the call.
                if ((err == QZ_WSAECONNREFUSED || err == QZ_WSAENETUNREACH) && !retried) {
                    // The master may have moved: ask again and connect once more. The
                    // refusal stays the reason when the master cannot be asked.
                    retried = true;
                    // Saved because asking for the master can overwrite both values.
                    int failure = qzerrno;
                    int down = limMasterDown_;
                    if (qz_getmastername() != nullptr) {
                        // Sets the channel back to closed so that the next round makes a new
                        // socket; otherwise the failed one would be taken for connected.
                        closeChan(kTcp);
                        continue;
                    }
                    qzerrno = failure;
                    limMasterDown_ = down;
                }
                resetTcpAddr();
                closeChan(kTcp);
                return -1;
            }
        }

        chanBuf out{};
        if (exchange(limChans_.TCP, requestBuffer, requestLength, &out, replyHeader) != 0) {
            // The state of the stream is unknown after a failed exchange, so it must not serve
            // another request.
            closeChan(kTcp);
            return -1;
        }
        *replyData = out.data;

        if (replyHeader->opCode == LIME_WRONG_MASTER) {
            qzSockAddr where{};
            int len = out.data != nullptr ? out.len : 0;
            bool bad = takeMasterLocation(out.data, len, replyHeader, &where) != 0;
            // A redirection to the address already held for the master would lead nowhere new; it
            // is reported as a time-out instead of being followed.
            if (!bad && sockaddr_cmpAddr(reinterpret_cast<struct sockaddr *>(&where),
                                         addrOf(kMaster)) == 0) {
                qzerrno = QZE_TIME_OUT;
                bad = true;
            }
            // The location has been decoded, so its body goes now; the next round would overwrite
            // the pointer.
            free(*replyData);
            *replyData = nullptr;
            if (bad) {
                closeChan(kTcp);
                return -1;
            }
            // The last argument closes the old channels even if the address did not move, so the
            // next round connects anew.
            limAimMaster_(reinterpret_cast<struct sockaddr *>(&where), state().master.port, 1);
            if (!retried) {
                retried = true;
                continue;
            }
            // A second redirection is reported like a refused connect. The new address stays
            // aimed, so the next attempt of tcpAttempts() starts from it.
            noteRefused(QZ_WSAECONNREFUSED);
            return -1;
        }
        if (replyHeader->opCode == LIME_MASTER_UNKNW) {
            qzerrno = QZE_MASTR_UNKNW;
            free(*replyData);
            *replyData = nullptr;
            closeChan(kTcp);
            return -1;
        }
        // Other reply codes also count as a finished exchange and return 0; transaction() turns
        // them into qzerrno.
        if (!(options & LIM_OPT_KEEP_TCP))
            closeChan(kTcp);
        return 0;
    }
}

// Uses a socket of its own and leaves the shared channels alone. It makes one attempt, without
// retries or redirections, and does not judge the reply code: the caller must read opCode in
// replyHeader.
int cmdCallLIM_(const char *host, char *requestBuffer, int requestLength, char **replyData,
                QZMHeader *replyHeader)
{
    if (classOn(LC_COMM))
        qz_logMsg(LOG_DEBUG, "%s: Entering this routine ... host=<%s>", "cmdCallLIM_",
                  host != nullptr ? host : "");
    if (replyData == nullptr)
        return -1;
    *replyData = nullptr;
    qzerrno = 0;
    QZMHeader local{};
    // The header is needed for the return value even when the caller does not want it.
    QZMHeader *hdr = replyHeader != nullptr ? replyHeader : &local;

    int port = configuredPort("tcp");
    if (port < 0)
        return -1;
    if (classOn(LC_COMM))
        qz_logMsg(LOG_DEBUG, "%s: lim_port = %d", "cmdCallLIM_", port);

    qzSockAddr addr{};
    if (host == nullptr || !resolveHost(host, &addr)) {
        qzerrno = kBadHost;
        if (classOn(LC_TRACE))
            qz_logMsg(LOG_DEBUG, "cmdCallLIM: ns_getAddrinfoByName_(%s) failed:%m",
                      host != nullptr ? host : "");
        return -1;
    }
    struct sockaddr *sa = reinterpret_cast<struct sockaddr *>(&addr);
    // configuredPort() gives host order, and the address needs network order.
    sockaddr_setPort(sa, htons(static_cast<uint16_t>(port)));
    if (classOn(LC_TRACE)) {
        char text[128];
        const char *shown = sockaddr_ntop(sa, text, sizeof text, 0);
        qz_logMsg(LOG_DEBUG1, "serv_connect: Server host address is <%s>, port number is <%d>",
                  shown != nullptr ? shown : "<unknown>", port);
    }

    int ch = chanClientSocketExt_(sa->sa_family, SOCK_STREAM, 0, 0);
    if (ch < 0)
        return -1;
    if (chanConnectExt_(ch, sa, msOf(limChans_.connTimeout), 0) != 0) {
        // errno is tested before chanClose_(), which could change it.
        if (errno == QZ_WSAECONNREFUSED)
            qzerrno = QZE_LIM_DOWN;
        chanClose_(ch);
        return -1;
    }
    chanBuf out{};
    if (exchange(ch, requestBuffer, requestLength, &out, hdr) != 0) {
        chanClose_(ch);
        return -1;
    }
    *replyData = out.data;
    chanClose_(ch);
    // A reply without a body returns 0, so only a negative result means failure; the body in
    // *replyData is the caller's to free.
    return hdr->length;
}

char *getLimISVMode_(void)
{
    if (initenv_(nullptr, nullptr) != 0)
        return nullptr;
    State &s = state();
    // The text returned by an earlier call becomes invalid here.
    free(s.isvText);
    s.isvText = nullptr;
    // Set only around the request, so that a LIM answering this very question with a demand for
    // vendor mode ends in an error, not in another question.
    s.askingIsv = true;
    int result = callLim_(LIM_OP_ISV_MODE, nullptr, nullptr, &s.isvText, xdrCodecOf<xdr_var_string>,
                          nullptr, 0, nullptr);
    s.askingIsv = false;
    if (result != 0 || s.isvText == nullptr || *s.isvText == '\0' || !plausibleIsvText(s.isvText)) {
        // Warns only when a text did arrive and was turned down; a failed request or an empty text
        // is no cause for a warning.
        if (result == 0 && s.isvText != nullptr && *s.isvText != '\0')
            qz_logMsg(LOG_WARNING, "%s: ignoring a vendor mode text that is not a plain word",
                      "getLimISVMode_");
        free(s.isvText);
        s.isvText = nullptr;
        return nullptr;
    }
    setISVMode(s.isvText);
    // The state keeps ownership: the caller must not free the text, and it lasts until the next
    // call.
    return s.isvText;
}
}
