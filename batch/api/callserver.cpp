// One connection of the request road: connect (re-resolving the host once when the address
// changed), the handshake, the request and its reply; the slave batch daemon's call, further
// packets on a connection kept open, and a reply read from a plain socket.
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>

#include "base/net/chandeadline.h"
#include "base/net/chanrpc.h"
#include "base/net/hostcache.h"
#include "base/net/sockaddr.h"
#include "base/runtime/errors.h"
#include "base/runtime/log.h"
#include "base/runtime/util.h"
#include "base/port/port.h"
#include "batch/api/callmaster.h"
#include "batch/api/qzberr.h"
#include "batch/api/qzbinit.h"
#include "batch/api/road_internal.h"

namespace
{

// Stands in for the receive time-out in cmdCallSBD_ when qzbRecvTimeout is 0, so a call to the
// slave daemon is still bounded.
constexpr int kSbdRecvTimeout = 30;
// A handshake's wait when no setting gives one: the connect time-out's default. A master that
// takes the connection and never answers must not hold the caller for ever.
constexpr int kHandshakeFallback = 10;

// Process-wide, and written only when getServerMsg has decoded a header. Replies that arrive
// through call_server or readNextPacket leave it as it was.
int lastReplyVersion = 0;

// True when at least one of the given class bits is set, so on(LC_TRACE | LC_COMM) logs for either
// class.
bool on(int classes)
{
    return (LogClassBits[0] & classes) != 0;
}

// The elapsed times of the connect, for the timing line.
class ConnectTimer
{
  public:
    // Whether to time is settled once, here. The test for positive clock ticks also protects
    // log(), which divides by them.
    ConnectTimer() : active_(LogClassBits[1] > 1 && getClockTicks_() > 0)
    {
        if (active_) {
            start_ = std::chrono::steady_clock::now();
            times(&tms_);
        }
    }
    void log() const
    {
        if (!active_)
            return;
        struct tms now;
        times(&now);
        double ticks = static_cast<double>(getClockTicks_());
        // Real time comes from the steady clock, which adjustments of the system time do not
        // disturb. The processor times are tick differences turned into milliseconds: 3 ticks at
        // 100 per second give 3 * 1000 / 100 = 30 ms.
        double real =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start_)
                .count();
        qz_logMsg(LOG_INFO, "L%d %s rtime %.2f ms, utime %.2f ms, stime %.2f ms", 1,
                  "call_server:server_connect", real,
                  static_cast<double>(now.tms_utime - tms_.tms_utime) * 1000 / ticks,
                  static_cast<double>(now.tms_stime - tms_.tms_stime) * 1000 / ticks);
    }

  private:
    bool active_;
    std::chrono::steady_clock::time_point start_;
    struct tms tms_ {
    };
};

// A stream channel connected to addr; -1 with qzerrno and errno as the connect left them.
int connectTo(const qzSockAddr *addr, int timeoutMs)
{
    const auto *sa = reinterpret_cast<const struct sockaddr *>(addr);
    // The privileged-port option is asked for only when both conditions hold; any other
    // combination opens an ordinary client socket.
    int reserved = qzbPrivilegedCmd == 1 && qzbMarivellCaller != 1;
    int chfd = chanClientSocketExt_(sa->sa_family, SOCK_STREAM, 0, reserved ? CHAN_OP_PPORT : 0);
    // -2 means that no channel came into being, as opposed to -1 for a connect that failed.
    // serv_connect re-resolves the host only after -1, since a new address cannot cure a missing
    // socket.
    if (chfd < 0)
        return -2;
    if (on(LC_TRACE))
        qz_logMsg(LOG_DEBUG1, "serv_connect: created socket <%d>",
                  static_cast<int>(chanToSock_(chfd)));
    if (chanConnectExt_(chfd, sa, timeoutMs, 0) == 0)
        return chfd;
    // Closing the channel may overwrite both error numbers, and serv_connect needs them to tell a
    // time-out from a refusal.
    int savedErrno = errno;
    int savedQzerrno = qzerrno;
    chanClose_(chfd);
    errno = savedErrno;
    qzerrno = savedQzerrno;
    return -1;
}

// The first address of a host-name cache list with the port set; false when there is none.
bool firstAddress(struct addrinfo *list, unsigned short port, qzSockAddr *out)
{
    memset(out, 0, sizeof *out);
    // The length test keeps the copy below inside *out. As the address is copied, the caller may
    // free the list straight afterwards.
    if (list == nullptr || list->ai_addr == nullptr || list->ai_addrlen == 0 ||
        list->ai_addrlen > sizeof *out)
        return false;
    memcpy(out, list->ai_addr, list->ai_addrlen);
    return sockaddr_setPort(reinterpret_cast<struct sockaddr *>(out), port) == 0;
}

} // namespace

extern "C" {

// Resolves the host through the name cache and connects. When the connect fails, it refreshes the
// cache entry and tries once more, but only if the address has changed. Each attempt gets the full
// time-out, so a call with 10 seconds can spend about 20 in connecting, besides the lookups.
int serv_connect(const char *host, unsigned short port, int timeout, int)
{
    if (on(LC_TRACE | LC_COMM))
        qz_logMsg(LOG_DEBUG, "serv_connect: Entering this routine...");
    // A null host skips the lookup and leaves the list null, which firstAddress refuses, so it
    // ends as QZBE_BAD_HOST like an unknown name.
    struct addrinfo *list = host != nullptr ? ns_getAddrinfoByName_(host) : nullptr;
    qzSockAddr addr;
    if (!firstAddress(list, port, &addr)) {
        freeAddrList(list);
        qzberrno = QZBE_BAD_HOST;
        if (on(LC_TRACE))
            qz_logMsg(LOG_DEBUG1, "serv_connect: ns_getAddrinfoByName_(%s) failed:%m",
                      host != nullptr ? host : "");
        return -1;
    }
    freeAddrList(list);
    if (on(LC_TRACE)) {
        char text[128];
        const char *t =
            sockaddr_ntop(reinterpret_cast<struct sockaddr *>(&addr), text, sizeof text, 1);
        qz_logMsg(LOG_DEBUG1, "serv_connect: Server host address is <%s>, port number is <%d>",
                  t != nullptr ? t : "<unknown>", ntohs(port));
    }
    int timeoutMs = roadSecondsToMs_(timeout);
    int chfd = connectTo(&addr, timeoutMs);
    if (chfd == -1) {
        // The refresh may change these numbers. They are put back below when no second connect is
        // made, so that the caller sees why the first one failed.
        int savedErrno = errno;
        int savedQzerrno = qzerrno;
        struct addrinfo *fresh = ns_refreshEntryByName_(host);
        // The host could not be resolved again, so the result is a bad host and no longer the
        // connect error.
        if (fresh == nullptr) {
            qzberrno = QZBE_BAD_HOST;
            if (on(LC_TRACE))
                qz_logMsg(LOG_DEBUG1, "serv_connect: ns_refreshEntryByName_(%s) failed:%m", host);
            return -1;
        }
        qzSockAddr again;
        bool usable = firstAddress(fresh, port, &again);
        freeAddrList(fresh);
        // The same address would most likely fail in the same way, so a second attempt is made
        // only for a different one. Otherwise chfd stays -1 and the first failure is reported.
        if (usable && sockaddr_cmpAddr(reinterpret_cast<struct sockaddr *>(&again),
                                       reinterpret_cast<struct sockaddr *>(&addr)) != 0) {
            // The failed socket is spent: the new address gets a channel of its own.
            chfd = connectTo(&again, timeoutMs);
        } else {
            errno = savedErrno;
            qzerrno = savedQzerrno;
        }
    }
    // Either attempt can end here, because the second call of connectTo may also fail to create
    // its channel.
    if (chfd == -2) {
        qzberrno = QZBE_QZMLIB;
        return -1;
    }
    if (chfd < 0) {
        // Time-outs and refusals get batch error numbers of their own. Everything else becomes
        // QZBE_QZMLIB, with the detail left in qzerrno.
        if (qzerrno == QZE_TIME_OUT)
            qzberrno = QZBE_CONN_TIMEOUT;
        else if (qzerrno == QZE_CONN_SYS && errno == QZ_WSAECONNREFUSED)
            qzberrno = QZBE_CONN_REFUSED;
        else
            qzberrno = QZBE_QZMLIB;
        return -1;
    }
    return chfd;
}

// Sends a bare header with the handshake code and waits for one answer. On failure the channel
// stays open, and closing it is up to the caller, as call_server does.
int handShake_(int chfd, int doIt, int timeout)
{
    if (on(LC_TRACE))
        qz_logMsg(LOG_DEBUG, "handShake_: Entering this routine...");
    if (doIt == 0)
        return 0;
    char buf[QZM_HDR_SIZE_STRICT];
    // Apart from the operation code the header stays zero, so it announces no body.
    QZMHeader hdr{};
    hdr.opCode = QZBR_HANDSHAKE;
    XDR xdrs;
    xdrmem_create(&xdrs, buf, sizeof buf, XDR_ENCODE);
    if (!xdr_QZMHeader(&xdrs, &hdr)) {
        qzberrno = QZBE_XDR;
        if (on(LC_COMM))
            qz_logMsg(LOG_DEBUG2, "handShake_: XDR encoding error");
        return -1;
    }
    chanBuf request{};
    request.data = buf;
    request.len = getHdrSize_();
    chanBuf answer{};
    QZMHeader reply{};
    const int seconds = timeout > 0 ? timeout : kHandshakeFallback;
    if (chanRpc_(chfd, &request, &answer, &reply, roadSecondsToMs_(seconds)) < 0) {
        qzberrno = QZBE_QZMLIB;
        return -1;
    }
    // Whatever body came with the answer is not ours to keep.
    free(answer.data);
    if (reply.opCode == QZBR_HANDSHAKE_ACK)
        return 0;
    // An answer of 0 is no acknowledgement either, and must not read as "No error".
    qzberrno = reply.opCode != 0 ? static_cast<int>(reply.opCode) : static_cast<int>(QZBE_PROTOCOL);
    if (on(LC_TRACE))
        qz_logMsg(LOG_DEBUG1, "handShake_: mbatchd returned error code <%d>", reply.opCode);
    return -1;
}

int call_server(const char *host, unsigned short port, char *request, int reqLen, char **reply,
                QZMHeader *hdr, int connTimeout, int recvTimeout, int *chfd, int extraFlag,
                lenData *extra, int options)
{
    static const char fn[] = "call_server";
    if (on(LC_COMM))
        qz_logMsg(LOG_DEBUG1, "callserver: Entering this routine...");
    // Wrong arguments give -1 and not -2, since a retry with the same arguments could not succeed.
    // Nothing has been written to *reply at this point.
    if (reply == nullptr || hdr == nullptr || request == nullptr || reqLen < 0) {
        qzberrno = QZBE_BAD_ARG;
        return -1;
    }
    *reply = nullptr;
    qzberrno = 0;
    ConnectTimer timer;
    // serv_connect has already set qzberrno. The -2 tells the caller that the request was not sent
    // and may be tried again.
    int ch = serv_connect(host, port, connTimeout, 0);
    if (ch < 0)
        return -2;
    timer.log();
    if (on(LC_COMM))
        qz_logMsg(LOG_DEBUG1, "%s: serv_connect() get server sock <%d>", fn, ch);
    // With a connect time-out of 0 and a receive time-out of 30 the handshake waits 30 seconds;
    // with both 0, handShake_ falls back to its 10.
    if ((options & CALL_SERVER_NO_HANDSHAKE) == 0) {
        // A connect time-out of 0 is no licence to wait for ever: the receive time-out bounds
        // the answer then.
        if (handShake_(ch, 1, connTimeout > 0 ? connTimeout : recvTimeout) < 0) {
            chanClose_(ch);
            if (on(LC_COMM))
                qz_logMsg(LOG_DEBUG, "%s: handShake_(socket=%d, conn_timeout=%d) failed", fn, ch,
                          connTimeout);
            return -2;
        }
        if (on(LC_COMM))
            qz_logMsg(LOG_DEBUG1, "%s: handShake_() succeeded", fn);
        if (on(LC_PERFM))
            qz_logMsg(LOG_DEBUG, "%s: connection setup done", fn);
    }
    chanBuf second{};
    chanBuf first{};
    first.data = request;
    first.len = reqLen;
    // An extra block of length 0 is linked even without data. One with a negative length, or with
    // a length but no data, is left out and the request goes alone. Both chain links live on this
    // stack frame, which outlasts the chanRpc_ call.
    if (extraFlag && extra != nullptr && extra->len >= 0 &&
        (extra->data != nullptr || extra->len == 0)) {
        second.data = extra->data;
        second.len = extra->len;
        first.forw = &second;
    }
    chanBuf answer{};
    // From here on a failure is -1: the daemon may already have received and carried out the
    // request, so repeating it could, for example, submit a job twice. *reply stays NULL and *chfd
    // is not written.
    if (chanRpc_(ch, &first, &answer, hdr, roadSecondsToMs_(recvTimeout)) < 0) {
        qzberrno = QZBE_QZMLIB;
        chanClose_(ch);
        return -1;
    }
    *reply = answer.data;
    // With chfd the open channel passes to the caller, who must close it. Without it the channel
    // ends here, and only the reply buffer is left to free.
    if (chfd != nullptr)
        *chfd = ch;
    else
        chanClose_(ch);
    return hdr->length;
}

// Makes one call_server attempt with the handshake switched off, and folds its -2 into -1, so
// callers cannot tell a failed connect from a failed exchange by the return value and must look at
// qzberrno.
int cmdCallSBD_(const char *host, char *request, int reqLen, char **reply, QZMHeader *hdr,
                int *chfd)
{
    static const char fn[] = "cmdCallSBD_";
    if (on(LC_COMM))
        qz_logMsg(LOG_DEBUG, "%s: Entering this routine... host=<%s>", fn,
                  host != nullptr ? host : "");
    unsigned short port = getSbdPort_();
    // getSbdPort_ has set qzberrno when it returns 0, so nothing is added here.
    if (port == 0)
        return -1;
    if (on(LC_COMM))
        qz_logMsg(LOG_DEBUG, "%s: sbd_port=%d", fn, ntohs(port));
    int cc = call_server(host, port, request, reqLen, reply, hdr, qzbConnTimeout,
                         qzbRecvTimeout != 0 ? qzbRecvTimeout : kSbdRecvTimeout, chfd, 0, nullptr,
                         CALL_SERVER_NO_HANDSHAKE);
    if (cc < 0) {
        if (on(LC_COMM))
            qz_logMsg(LOG_DEBUG, "%s: cc=%d qzberrno=%d qzerrno=%d", fn, cc, qzberrno, qzerrno);
        return -1;
    }
    return cc;
}

// Meant for a channel that call_server handed out through chfd. The return value is the header's
// reserved word and not a length; the size of *body is in hdr->length.
int readNextPacket(char **body, int timeout, QZMHeader *hdr, int chfd)
{
    if (chfd < 0) {
        qzberrno = QZBE_CONN_NONEXIST;
        return -1;
    }
    if (body == nullptr || hdr == nullptr) {
        qzberrno = QZBE_BAD_ARG;
        return -1;
    }
    *body = nullptr;
    chanBuf answer{};
    // The null request makes this a read only. A failure leaves the channel open, so the caller
    // still has to close it.
    if (chanRpc_(chfd, nullptr, &answer, hdr, roadSecondsToMs_(timeout)) < 0) {
        qzberrno = QZBE_QZMLIB;
        return -1;
    }
    // A packet without a body marks the end of the stream. The channel is closed here, so the
    // caller must not close it again after QZBE_EOF.
    if (hdr->length == 0) {
        chanClose_(chfd);
        qzberrno = QZBE_EOF;
        return -1;
    }
    *body = answer.data;
    return hdr->reserved;
}

void closeQueryChan_(int chfd)
{
    chanClose_(chfd);
}

// Reads the header and then the body from a socket that is no channel. The failure paths close the
// socket, while a completed reply leaves it open for the caller.
int getServerMsg(QZ_SOCKET s, QZMHeader *hdr, char **body)
{
    static const char fn[] = "getServerMsg";
    *body = nullptr;
    // Bounded like every read of the road: the header within the receive time-out, the body
    // paced by what arrives (the time-out plus the floor rate's time for the bytes received).
    const int timeoutMs = roadSecondsToMs_(roadRecvTimeout_());
    char buf[QZM_HDR_SIZE_STRICT];
    const int size = getHdrSize_();
    XDR xdrs;
    xdrmem_create(&xdrs, buf, static_cast<uint32_t>(size), XDR_DECODE);
    // A short read counts as a failure too, since a partial header cannot be decoded.
    if (sockReadBy_(s, buf, size, timeoutMs, chanDeadline_(timeoutMs, 0)) != size) {
        // A read that failed (qzerrno 2 or 71) is a system call's failure; one that timed out
        // is the base library's, as on the rest of the road.
        qzberrno = qzerrno == QZE_TIME_OUT ? QZBE_QZMLIB : QZBE_SYS_CALL;
        if (on(LC_COMM))
            qz_logMsg(LOG_DEBUG1,
                      "%s: readDecodeHdr_() failed for read reply header from mbatchd: %m", fn);
        qzSockClose_(s);
        return -1;
    }
    if (!xdr_AVUHeader(&xdrs, hdr)) {
        qzerrno = QZE_XDR;
        qzberrno = QZBE_XDR;
        qzSockClose_(s);
        return -1;
    }
    // Recorded before the length is checked, so a reply refused as too long still updates the
    // version.
    lastReplyVersion = hdr->version;
    int length = hdr->length;
    if (length <= 0)
        return length;
    // Checked before the body's memory is requested, so a corrupt length cannot cause a huge
    // allocation. A length of exactly 16777216 still passes; 16777217 is refused.
    if (length > QZB_MAX_REPLY_LEN) {
        qzSockClose_(s);
        qzberrno = QZBE_PROTOCOL;
        if (on(LC_COMM))
            qz_logMsg(LOG_DEBUG1, "%s: mbatchd's reply header length <%d> is greater than <%d>", fn,
                      length, QZB_MAX_REPLY_LEN);
        return -1;
    }
    char *data = sockReadBodyPaced_(s, length, timeoutMs, nullptr);
    if (data == nullptr) {
        // Kept because closing the socket may change qzerrno, which picks the batch error below
        // and is then restored for the caller.
        const int err = qzerrno;
        qzSockClose_(s);
        if (err == QZE_NO_MEM) {
            qzberrno = QZBE_NO_MEM;
            if (on(LC_TRACE))
                qz_logMsg(LOG_DEBUG1, "call_server: malloc (%d) failed:%m", length);
            return -1;
        }
        qzerrno = err;
        qzberrno = err == QZE_TIME_OUT ? QZBE_QZMLIB : QZBE_SYS_CALL;
        if (on(LC_COMM))
            qz_logMsg(LOG_DEBUG1, "%s: b_read_fix() failed for read message from mbatchd: %m", fn);
        return -1;
    }
    *body = data;
    return length;
}

int qzbLastReplyVersion_(void)
{
    return lastReplyVersion;
}

// Puts back the starting value, so that qzbLastReplyVersion_ answers 0 until the next header is
// decoded.
void callServerReset_(void)
{
    lastReplyVersion = 0;
}
}
