// The LIM client's datagram roads: to the master, the primary LIM or a named host with the
// master's redirections and the primary fall-back, over the master candidates, and over the
// configured server hosts. A reply counts only from the port the request went to and with its
// reference.
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/net/chanrpc.h"
#include "base/net/fixio.h"
#include "base/net/hostent.h"
#include "base/net/hostrev.h"
#include "base/lim/limclient_internal.h"
#include "base/net/sockets.h"
#include "base/env/confenv.h"
#include "base/runtime/errors.h"
#include "base/runtime/avuswitch.h"
#include "base/runtime/errors.h"
#include "base/runtime/log.h"
#include "base/runtime/words.h"

namespace
{

using namespace limclient;

// In microseconds, so 20 ms for one wait. candidateRoad waits at most twice, while serverHostsCall
// starts a new wait after each datagram it drops.
constexpr int kCandidateWaitUs = 20000;
// Bounds on what one call puts up with: redirections, and datagrams it drops.
constexpr size_t kMaxRedirects = 16;
// The limit itself is still tolerated: the 65th dropped datagram ends the wait.
constexpr int kMaxDrops = 64;

// Keeps a copy of the address as it was at the send, because state().addr is aimed elsewhere by
// later sends and redirections.
struct Sent {
    Which chan;
    qzSockAddr to;
};

// One callLimUdp_: the request, where the reply goes, and what the call has done so far.
struct UdpCall {
    // Stores the pointers without copying what they point to, so the buffers, the header and the
    // host name must outlive the call.
    UdpCall(char *rq, int rqLen, QZMHeader *hdr, char *rp, int *rpLen, const char *h, int opts)
        : req(rq), reqLen(rqLen), reqHdr(hdr), reply(rp), replyLen(rpLen), host(h), options(opts)
    {
    }
    char *req;
    int reqLen;
    QZMHeader *reqHdr;
    char *reply;
    // Written when a reply is accepted; a send-only or failed call leaves it as it was.
    int *replyLen;
    // Null means that no particular host was asked for, which is what lets receiveOn fall back to
    // the primary after a time-out.
    const char *host;
    int options;
    // Belongs to the whole call: after one socket has been replaced, the same error on another
    // channel is final.
    bool sendRetried = false;
    // Set by the first time-out on the primary, or beforehand by candidateRoad to allow the
    // primary a single send.
    bool primaryRetried = false;
    int drops = 0;
    std::vector<qzSockAddr> named; // masters named by redirections
    std::vector<Sent> sent;        // where the request went
};

struct sockaddr *sa(qzSockAddr *a)
{
    return reinterpret_cast<struct sockaddr *>(a);
}

// Runs of blanks yield no empty words, and a null text yields no words at all.
std::vector<std::string> wordsOf(const char *text)
{
    std::vector<std::string> words;
    std::string word;
    for (const char *p = text != nullptr ? text : ""; *p != '\0'; p++) {
        // The cast keeps bytes above 127 from arriving as negative values.
        if (isBlankChar_(static_cast<unsigned char>(*p))) {
            if (!word.empty())
                words.push_back(word);
            word.clear();
        } else {
            word += *p;
        }
    }
    // A last word without a blank after it is still pending when the loop ends.
    if (!word.empty())
        words.push_back(word);
    return words;
}

// Gives the configured server hosts if there are any, else the rotated master list, else null. The
// result points into the configuration or the shared state, so the caller must not free it. The
// rotation is built once and then reused.
const char *serverList()
{
    State &s = state();
    syncPair(QZM_MASTER_LIST, AVU_MASTER_LIST);
    const char *masters = baseConfParams[QZM_MASTER_LIST].value;
    if (masters != nullptr && !s.rotatedBuilt) {
        // The first candidate goes last.
        std::vector<std::string> words = wordsOf(masters);
        s.rotated = words.empty() ? masters : "";
        // The index starts at 1 and wraps round: "a b c" takes words 1, 2 and 0 and becomes "b c
        // a", with no blank after the last. A single word wraps to itself.
        for (size_t i = 1; i <= words.size(); i++)
            s.rotated += words[i % words.size()] + (i < words.size() ? " " : "");
        s.rotatedBuilt = true;
    }
    const char *servers = baseConfParams[QZM_SERVER_HOSTS].value;
    if (servers != nullptr)
        return servers;
    return s.rotatedBuilt ? s.rotated.c_str() : nullptr;
}

// The socket takes the address family the LIM channels already use, and a privileged command also
// asks for CHAN_OP_PPORT.
int openDgram()
{
    return chanClientSocketExt_(limChans_.family, SOCK_DGRAM, 0,
                                privilegedCmdFlag ? CHAN_OP_PPORT : 0);
}

// Opens the channel on first use and leaves it open in the shared channel table for later calls.
// Returns 0 once the request is out, and -1 with the channel code's error otherwise.
int sendOn(UdpCall &c, Which w)
{
    for (;;) {
        // A reference, so the new socket is stored in the shared table and not just in this
        // function.
        int &ch = chanOf(w);
        if (ch < 0) {
            ch = openDgram();
            if (ch < 0)
                return -1;
            if (w == kMaster && traceOrComm())
                qz_logMsg(LOG_DEBUG1, "%s: limchans_[MASTER] created", "callLimUdp_");
        }
        if (chanSendDgramExt_(ch, c.req, c.reqLen, addrOf(w)) == 0)
            break;
        if (qzerrno != QZE_MSG_SYS || c.sendRetried)
            return -1;
        // A socket gone bad once: a new one carries the same request.
        c.sendRetried = true;
        closeChan(w);
    }
    // Noted after the send succeeded: expectedSender accepts replies by this list alone.
    c.sent.push_back({w, state().addr[w]});
    return 0;
}

// A LIM bound to the wildcard address answers from whichever of its addresses the route
// picks: only the port must be the one the request went to (the reference code does the rest).
bool samePort(const struct sockaddr *a, const struct sockaddr *b)
{
    // Port 0 matches nothing, so an address that was not filled in cannot pass for a sender.
    return ntohs(sockaddr_getPort(a)) != 0 && sockaddr_getPort(a) == sockaddr_getPort(b);
}

// Whether a datagram on channel w came from a port this call sent the request to.
bool expectedSender(const UdpCall &c, Which w, const struct sockaddr *from)
{
    // Looks at all sends of the call and not just the latest, so a slow answer to an earlier send
    // on the same channel still counts.
    for (const Sent &s : c.sent) {
        // A copy, because sa() takes a pointer to a non-const address.
        qzSockAddr to = s.to;
        if (s.chan == w && samePort(from, sa(&to)))
            return true;
    }
    return false;
}

enum Outcome { kDone, kFail, kResend };

// Receives on channel w until the reply to this request arrives: kDone with the datagram in
// the reply buffer, kFail, or kResend on *next.
Outcome receiveOn(UdpCall &c, Which w, Which *next)
{
    for (;;) {
        qzSockAddr from{};
        int n = -1;
        // Giving up is reported as a time-out so that it takes the same fall-back path as real
        // silence.
        if (c.drops > kMaxDrops)
            qzerrno = QZE_TIME_OUT; // only datagrams of no use came: as if none had
        else
            n = rcvLimDgram_(chanOf(w), c.reply, sa(&from));
        if (n < 0) {
            // A named host has no substitute, and an error other than a time-out is not cured by
            // another send.
            if (qzerrno != QZE_TIME_OUT || c.host != nullptr)
                return kFail;
            // The primary gets two sends in an ordinary call. A silent master leads to the
            // primary, a first time-out there repeats the request, and a second one means
            // QZE_LIM_DOWN.
            if (w == kPrimary) {
                if (c.primaryRetried) {
                    qzerrno = QZE_LIM_DOWN;
                    return kFail;
                }
                c.primaryRetried = true;
            }
            // The next send starts with a fresh allowance; otherwise an exhausted one would end
            // its wait before anything was received.
            c.drops = 0;
            *next = kPrimary;
            return kResend;
        }
        if (!expectedSender(c, w, sa(&from))) {
            c.drops++;
            continue;
        }
        XDR xs;
        // The decode is limited to the n bytes received, since the rest of the buffer may hold
        // data from an earlier datagram.
        xdrmem_create(&xs, c.reply, static_cast<uint32_t>(n), XDR_DECODE);
        QZMHeader rh{};
        if (!xdr_AVUHeader(&xs, &rh)) {
            qzerrno = QZE_XDR;
            return kFail;
        }
        // A late answer to another request can come from the right port, so the reference decides.
        // It is dropped and the wait goes on.
        if (rh.refCode != c.reqHdr->refCode) {
            c.drops++;
            continue;
        }
        if (rh.opCode == LIME_WRONG_MASTER) {
            qzSockAddr where{};
            // The master's location follows the header, so its decoding starts where the header
            // ended.
            uint32_t at = XDR_GETPOS(&xs);
            if (takeMasterLocation(c.reply + at, n - static_cast<int>(at), &rh, &where) != 0)
                return kFail;
            // Stops two LIMs that keep naming each other. If A names B, B names A and A names B
            // again, the third redirection finds B in the list and the call ends as a time-out,
            // provided the master channel is open.
            for (qzSockAddr &seen : c.named) {
                if (sockaddr_cmpAddr(sa(&seen), sa(&where)) == 0 && limChans_.MASTER >= 0) {
                    qzerrno = QZE_TIME_OUT;
                    return kFail;
                }
            }
            // Catches a chain of ever new masters, which the search for repeats does not stop: the
            // seventeenth redirection fails.
            if (c.named.size() >= kMaxRedirects) {
                qzerrno = QZE_TIME_OUT;
                return kFail;
            }
            c.named.push_back(where);
            if (traceOrComm())
                qz_logMsg(LOG_DEBUG,
                          "%s: got reply LIME_WRONG_MASTER and tried to contact to new master "
                          "<%s>",
                          "callLimUdp_", state().master.hostName);
            // The redirection supplies the address, while the port is the one held in the shared
            // state.
            limAimMaster_(sa(&where), state().master.port, 1);
            *next = kMaster;
            return kResend;
        }
        if (rh.opCode == LIME_MASTER_UNKNW) {
            qzerrno = QZE_MASTR_UNKNW;
            return kFail;
        }
        if (rh.opCode == LIME_CONF_NOTREADY) {
            qzerrno = kConfNotReady;
            return kFail;
        }
        *c.replyLen = n;
        // Other reply codes are accepted as they are. The buffer still starts with the header, so
        // the caller has to decode it again and check the code.
        return kDone;
    }
}

// Sends on w (unless the request is already out) and receives, following resends.
int runRoad(UdpCall &c, Which w, bool alreadySent)
{
    // Each turn is one send and one wait. Its end is assured by receiveOn, which limits
    // redirections and primary retries and asks for another turn only through kResend.
    for (;;) {
        if (!alreadySent) {
            if (sendOn(c, w) != 0)
                return -1;
            // A send-only call ends here, with the reply buffer and its length untouched.
            if (c.options & LIM_OPT_SEND_ONLY)
                return 0;
        }
        // Holds for the first turn alone; a resend has to go out on its new channel.
        alreadySent = false;
        Which next = w;
        Outcome o = receiveOn(c, w, &next);
        if (o == kDone)
            return 0;
        if (o == kFail)
            return -1;
        w = next;
    }
}

// The request to every candidate in turn until one answers, then once more to the one that
// answered; the reply read is its answer to that second send.
int candidateRoad(UdpCall &c, const char *list)
{
    std::vector<std::string> words = wordsOf(list);
    size_t nextWord = 0;
    std::string candidate;
    // With server hosts in use the list supplies the first candidate. Otherwise the local host is
    // asked first and the list follows.
    if (state().useServerHosts) {
        if (words.empty())
            return -1;
        candidate = words[nextWord++];
    } else {
        const char *me = qz_getmyhostname2();
        if (me == nullptr)
            return -1;
        candidate = me;
    }
    int len = 0;
    // The nested call names a host, so it uses the unbound channel, fails on a time-out without
    // trying the primary, and cannot come back into this function. A failure of any kind moves on
    // to the next word.
    while (udpCall(c.req, c.reply, c.reqLen, c.reqHdr, candidate.c_str(), 0, &len) != 0) {
        if (nextWord >= words.size())
            return -1;
        candidate = words[nextWord++];
    }
    // The nested call kept its own record of sends, so this call has to note the address before it
    // can accept anything from it.
    c.sent.push_back({kUnbound, state().addr[kUnbound]});

    QZ_SOCKET sock = chanToSock_(limChans_.UNBOUND);
    bool again = true;
    for (;;) {
        struct timeval tv = {0, kCandidateWaitUs};
        // Usually nothing is waiting at first, so the request is sent again and a second wait
        // follows. After that the loop ends whether or not data came, and runRoad does the real
        // receive with its full time-out.
        if (waitReadable_(sock, &tv) > 0 || !again)
            break;
        again = false;
        if (classOn(LC_COMM))
            qz_logMsg(LOG_DEBUG1, "%s: Multicasting, calling lim on host <%s>, reqCode <%d>",
                      "callLimUdp_", candidate.c_str(), c.reqHdr->opCode);
        if (udpCall(c.req, c.reply, c.reqLen, c.reqHdr, candidate.c_str(), LIM_OPT_SEND_ONLY,
                    &len) != 0) {
            if (classOn(LC_COMM))
                qz_logMsg(LOG_DEBUG, "%s: callLimUdp_(%s) failed, %M", "callLimUdp_",
                          candidate.c_str());
        } else {
            c.sent.push_back({kUnbound, state().addr[kUnbound]});
        }
    }
    // The candidates have already used up time, so a fall-back to the primary gets one send
    // instead of two.
    c.primaryRetried = true;
    return runRoad(c, kUnbound, true);
}

// Aims channel w at a named host: its address, and its port or the primary's.
bool aimAtHost(const char *host, Which w)
{
    std::string lookup = host;
    // In this mode a name may carry a suffix after a colon: "hostA:x" is looked up as "hostA",
    // while the port query below still gets the full name.
    if (virtualClusterMode) {
        size_t colon = lookup.find(':');
        if (colon != std::string::npos)
            lookup.resize(colon);
    }
    qzSockAddr addr{};
    if (!resolveHost(lookup.c_str(), &addr)) {
        qzerrno = 46;
        return false;
    }
    // Has to compare before the stored address is overwritten below. A primary socket in use for
    // another address is closed, and sendOn opens a new one.
    if (w == kPrimary && sockaddr_cmpAddr(sa(&addr), addrOf(kPrimary)) != 0)
        closeChan(kPrimary);
    int port = Getportbyhost_(host, 0);
    // The fall-back port is read before the assignment below, which replaces the primary's whole
    // address when w is kPrimary. It is already in network order, so only the looked-up port is
    // converted.
    unsigned short portNet =
        port > 0 ? htons(static_cast<uint16_t>(port)) : sockaddr_getPort(addrOf(kPrimary));
    state().addr[w] = addr;
    // Comes after the assignment, which would otherwise overwrite the port.
    sockaddr_setPort(addrOf(w), portNet);
    return true;
}

} // namespace

namespace limclient
{

// Picks the road and hands over to runRoad or candidateRoad. A host name leads to the primary or
// unbound channel. Without one, the candidates are asked if the master channel is closed or
// candidatesCall is set, and the master otherwise. Returns 0 or -1.
int udpCall(char *req, char *reply, int reqLen, QZMHeader *reqHdr, const char *host, int options,
            int *replyLen)
{
    UdpCall c(req, reqLen, reqHdr, reply, replyLen, host, options);
    const char *servers = serverList();
    const int op = reqHdr != nullptr ? reqHdr->opCode : 0;

    Which w = kMaster;
    // The primary option counts only when there is no server list; with one, the request goes by
    // the branches below.
    if ((options & LIM_OPT_PRIMARY) && servers == nullptr) {
        w = kPrimary;
        if (classOn(LC_COMM))
            qz_logMsg(LOG_DEBUG1, "%s: Calling lim using PRIMARY socket, reqCode <%d>",
                      "callLimUdp_()", op);
        // On this road the host changes the port alone; the address stays that of the primary.
        if (host != nullptr && (virtualClusterMode || getenv("VIRTUAL_HOSTNAME") != nullptr)) {
            int port = Getportbyhost_(host, 0);
            if (port > 0)
                sockaddr_setPort(addrOf(kPrimary), htons(static_cast<uint16_t>(port)));
        }
    } else if (host != nullptr) {
        w = (options & LIM_OPT_NAMED_HOST) ? kPrimary : kUnbound;
        if (w == kPrimary && classOn(LC_XDR))
            qz_logMsg(LOG_DEBUG1,
                      " %s: Calling lim on host <%s> using PRIMARY socket, reqCode <%d>",
                      "callLimUdp_", host, op);
        if (w == kUnbound && classOn(LC_COMM))
            qz_logMsg(LOG_DEBUG1, "%s: Calling lim on host <%s> using UNBOUND socket, reqCode <%d>",
                      "callLimUdp_", host, op);
        if (!aimAtHost(host, w))
            return -1;
    } else if (servers != nullptr && (limChans_.MASTER < 0 || state().candidatesCall)) {
        return candidateRoad(c, servers);
    } else if (classOn(LC_COMM)) {
        qz_logMsg(LOG_DEBUG1, "%s: Calling master lim, reqCode <%d>", "callLimUdp_", op);
    }
    return runRoad(c, w, false);
}

// Asks the hosts in list order with one send and a short wait each, and returns the first usable
// reply. Redirections are not followed here, and there is no fall-back to the primary.
int serverHostsCall(char *req, char *reply, int reqLen, QZMHeader *reqHdr, int options,
                    int *replyLen)
{
    const char *fn = "callLimServerHosts";
    if (traceOrComm())
        qz_logMsg(LOG_DEBUG, "%s: Entering ...", fn);
    const char *list = baseConfParams[QZM_SERVER_HOSTS].value;
    if (list == nullptr || limChans_.family < 0)
        return -1;
    if (limChans_.UNBOUND < 0 && (limChans_.UNBOUND = openDgram()) < 0)
        return -1;

    // Serves as the record of sends for expectedSender. As it spans all hosts, an answer from the
    // first host that arrives after 30 ms, during the wait for the second, is still taken.
    UdpCall c(req, reqLen, reqHdr, reply, replyLen, nullptr, options);
    for (const std::string &host : wordsOf(list)) {
        int len = 0;
        if (udpCall(req, reply, reqLen, reqHdr, host.c_str(), options | LIM_OPT_SEND_ONLY, &len) !=
            0) {
            if (classOn(LC_COMM))
                qz_logMsg(LOG_DEBUG, "%s: callLimUdp_(%s) failed, %M", fn, host.c_str());
            continue;
        }
        c.sent.push_back({kUnbound, state().addr[kUnbound]});
        // Drops are counted afresh for each host, and the time limit is set again on each turn.
        for (int drops = 0; drops <= kMaxDrops;) {
            struct timeval tv = {0, kCandidateWaitUs};
            int ready = waitReadable_(chanToSock_(limChans_.UNBOUND), &tv);
            // Silence and a failed wait both lead to the next host; just the silence is logged.
            if (ready <= 0) {
                if (ready == 0 && traceOrComm())
                    qz_logMsg(LOG_DEBUG, "%s: timeout ...", fn);
                break;
            }
            qzSockAddr from{};
            int n = rcvLimDgram_(limChans_.UNBOUND, reply, sa(&from));
            // A receive error, an unreadable header or a redirection ends the whole search, unlike
            // the replies below that merely move on to the next host.
            if (n < 0)
                return -1;
            if (!expectedSender(c, kUnbound, sa(&from))) {
                drops++;
                continue;
            }
            XDR xs;
            xdrmem_create(&xs, reply, static_cast<uint32_t>(n), XDR_DECODE);
            QZMHeader rh{};
            if (!xdr_AVUHeader(&xs, &rh)) {
                qzerrno = QZE_XDR;
                return -1;
            }
            if (rh.refCode != reqHdr->refCode) {
                drops++;
                continue;
            }
            if (rh.opCode == LIME_WRONG_MASTER) {
                qzerrno = QZE_MASTR_UNKNW;
                return -1;
            }
            // This host cannot answer now but another may, so the loop goes on, with qzerrno
            // telling the reason if no later step replaces it.
            if (rh.opCode == LIME_MASTER_UNKNW || rh.opCode == LIME_CONF_NOTREADY) {
                qzerrno = rh.opCode == LIME_MASTER_UNKNW ? QZE_MASTR_UNKNW : kConfNotReady;
                break;
            }
            *replyLen = n;
            return 0;
        }
    }
    if (traceOrComm())
        qz_logMsg(LOG_DEBUG,
                  "%s: Communication with all servers defined in QZM_SERVER_HOSTS (%s) timed out",
                  fn, list);
    return -1;
}

} // namespace limclient

extern "C" {

// Drops the reply length, so the caller has to decode the buffer to learn what came. Unless the
// call is send-only, the buffer needs room for LIM_DGRAM_SIZE bytes.
int callLimUdp_(char *requestBuffer, char *replyBuffer, int requestLength, QZMHeader *requestHeader,
                const char *host, int options)
{
    int len = 0;
    return udpCall(requestBuffer, replyBuffer, requestLength, requestHeader, host, options, &len);
}

int callLimServerHosts(char *requestBuffer, char *replyBuffer, int requestLength,
                       QZMHeader *requestHeader, int options)
{
    int len = 0;
    return serverHostsCall(requestBuffer, replyBuffer, requestLength, requestHeader, options, &len);
}

// With a null address the channel stays unconnected. The caller owns the returned channel and
// closes it; on a failed connect it is closed here.
int openLimDgramChan_(const struct sockaddr *addr)
{
    int ch = openDgram();
    if (ch < 0 || addr == nullptr)
        return ch;
    if (chanConnectExt_(ch, addr, 0, 0) != 0) {
        chanClose_(ch);
        return -1;
    }
    return ch;
}

int rcvLimDgram_(int chfd, char *buffer, struct sockaddr *from)
{
    int seconds = limChans_.recvTimeout;
    // The limit keeps the product within an int: 2147483 seconds give 2147483000 ms, but 2147484
    // would exceed 2147483647, so longer times are cut to that maximum.
    int ms = seconds > 2147483 ? 2147483647 : seconds * 1000;
    return chanRcvDgramExt_(chfd, buffer, LIM_DGRAM_SIZE, from, ms);
}
}
