// The LIM client's settings and state: the channel set and its addresses, the port, the
// address family, the retry count, vendor mode, the reply-code table and the road flags.
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <random>

#include "base/net/chanrpc.h"
#include "base/net/sockets.h"
#include "base/lim/limclient_internal.h"
#include "base/env/confenv.h"
#include "base/runtime/errors.h"
#include "base/runtime/log.h"
#include "base/runtime/util.h"

namespace
{

// Holds the LIM client's process-wide settings in two places: the channel numbers in limChans_,
// and the addresses, flags and retry count in the single State object behind state(). A channel
// number below 0 means closed, and the code here reaches the numbers through chanOf. initLimChans_
// works out the port and address family and prepares the addresses; limAimMaster_ later points the
// master and TCP addresses at a real host and closes channels that led elsewhere. limClientReset_
// closes everything and restores the starting values.
constexpr int kDebugLimPort = 36000;
constexpr int kMaxRetries = 65535;

// Reply codes other than success, and the qzerrno each gives.
struct CodeMap {
    int reply;
    int err;
};
// Several replies can share one qzerrno, for example 2 and 8 both give 4, so the table cannot be
// inverted exactly. replyCodeOf in the host-management code settles such ties by taking the
// highest code.
constexpr CodeMap kReplyCodes[] = {
    {2, 4},   {8, 4},   {3, 21},   {4, 10},   {5, 11},   {6, 3},    {7, 6},    {9, 14},   {10, 15},
    {11, 16}, {12, 19}, {13, 17},  {14, 18},  {15, 56},  {16, 57},  {17, 58},  {18, 59},  {21, 66},
    {22, 64}, {24, 90}, {25, 89},  {26, 101}, {28, 111}, {29, 118}, {30, 119}, {31, 120}, {32, 121},
    {33, 25}, {34, 80}, {35, 122}, {37, 123}, {38, 124}, {39, 125}, {40, 127}, {41, 128},
};
// A reply code without a table entry is reported as this base plus the code, so 50 gives 10050.
// kUnmappedBase in the host-management code must hold the same value, because replyCodeOf
// subtracts it again.
constexpr int kUnknownReplyBase = 10000;

// Operation codes a vendor-mode process marks as such.
constexpr int kIsvOps[] = {1, 2, 4, 5, 6, 8, 15, 16, 102};

const char *paramValue(int pos)
{
    return baseConfParams[pos].value;
}

bool isSet(const char *text)
{
    return text != nullptr;
}

// The port is expected in network byte order, so callers apply htons first. The memset clears
// whatever a longer or older address left in the storage.
void resetAddr(qzSockAddr *addr, int family, int kind, int portNet)
{
    memset(addr, 0, sizeof *addr);
    addr->ss_family = static_cast<decltype(addr->ss_family)>(family);
    sockaddr_setKind(reinterpret_cast<struct sockaddr *>(addr), kind);
    sockaddr_setPort(reinterpret_cast<struct sockaddr *>(addr), portNet);
}

// A 32-bit draw that no earlier reference predicts; falls back to a mixed clock and counter
// where the system offers no random device.
uint32_t randomWord()
{
    try {
        static std::random_device device;
        return device();
    } catch (...) {
        // The counter makes successive inputs differ even when the clock has not advanced between
        // two calls.
        static uint64_t counter = 0;
        uint64_t x =
            static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) +
            0x9e3779b97f4a7c15ULL * ++counter;
        x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ULL;
        x = (x ^ (x >> 27)) * 0x94d049bb133111ebULL;
        return static_cast<uint32_t>(x ^ (x >> 31));
    }
}

} // namespace

namespace limclient
{

// Built on first use, so code that runs during static initialisation can call it too.
State &state()
{
    static State s;
    return s;
}

// Gives a reference into limChans_, so callers can store a new number through it. Any value other
// than the three named cases lands on the TCP channel.
int &chanOf(Which w)
{
    switch (w) {
    case kPrimary:
        return limChans_.PRIMARY;
    case kMaster:
        return limChans_.MASTER;
    case kUnbound:
        return limChans_.UNBOUND;
    default:
        return limChans_.TCP;
    }
}

struct sockaddr *addrOf(Which w)
{
    return reinterpret_cast<struct sockaddr *>(&state().addr[w]);
}

// The number becomes -1 even if the channel was already closed, so repeated calls do no harm.
void closeChan(Which w)
{
    int &ch = chanOf(w);
    if (ch >= 0)
        chanClose_(ch);
    ch = -1;
}

bool classOn(int mask)
{
    return (LogClassBits[0] & mask) != 0;
}

bool traceOrComm()
{
    return classOn(LC_TRACE | LC_COMM);
}

// Zero is drawn again, so a caller never receives it as a reference.
uint16_t newRefCode()
{
    uint16_t ref = 0;
    while (ref == 0)
        ref = static_cast<uint16_t>(randomWord());
    return ref;
}

void syncPair(int qzmPos, int avuPos)
{
    char **qzm = &baseConfParams[qzmPos].value;
    char **avu = &baseConfParams[avuPos].value;
    if (avuEnabled)
        syncStrValue_(qzm, avu);
    else
        syncStrValue_(avu, qzm);
}

// Returns the port in host byte order, or -1. A configured port wins, then the debug setting, then
// the system's services entry for the given protocol.
int configuredPort(const char *proto)
{
    syncPair(QZM_LIM_PORT, AVU_LIM_PORT);
    syncPair(QZM_LIM_DEBUG, AVU_LIM_DEBUG);
    // A missing port may only mean that the environment has not been read yet. Both pairs are
    // synchronised again after initenv_, since it may have filled either side.
    if (!isSet(paramValue(QZM_LIM_PORT))) {
        if (initenv_(nullptr, nullptr) != 0)
            return -1;
        syncPair(QZM_LIM_PORT, AVU_LIM_PORT);
        syncPair(QZM_LIM_DEBUG, AVU_LIM_DEBUG);
    }
    const char *text = paramValue(QZM_LIM_PORT);
    if (!isSet(text)) {
        if (isSet(paramValue(QZM_LIM_DEBUG)))
            return kDebugLimPort;
        struct servent *entry = getservbyname("lim", proto);
        if (entry == nullptr) {
            qzerrno = QZE_LIM_NREG;
            return -1;
        }
        return ntohs(static_cast<unsigned short>(entry->s_port));
    }
    // Only the low 16 bits are kept: 70000 becomes 4464, while 65536 or text without leading
    // digits becomes 0 and is refused below.
    int port = static_cast<int>(static_cast<unsigned long>(strtol(text, nullptr, 10)) & 0xffffu);
    if (port == 0) {
        qzerrno = QZE_LIM_NREG;
        return -1;
    }
    return port;
}

} // namespace limclient

using namespace limclient;

extern "C" {

// limClientReset_ assigns the same list, so the two must be changed together.
limChanSet limChans_ = {-1, -1, -1, -1, -1, 5, 20};

// Port and family are both settled before any address or channel number is touched, so a failure
// leaves those as they were.
int initLimChans_(void)
{
    int port = configuredPort("udp");
    if (port < 0)
        return -1;
    int family = qz_clientAddrFamily();
    if (family < 0)
        return -1;
    // The TCP address starts with port 0, because its real port arrives only through
    // limAimMaster_.
    resetAddr(&state().addr[kTcp], family, SOCKADDR_ANY, 0);
    limChans_.TCP = -1;
    for (Which w : {kPrimary, kMaster, kUnbound}) {
        resetAddr(&state().addr[w], family, SOCKADDR_LOOPBACK, htons(static_cast<uint16_t>(port)));
        chanOf(w) = -1;
    }
    limChans_.family = family;
    return 0;
}

// Unlike configuredPort, this hands back network byte order; -1 still means failure.
int getLimTcpPort_(void)
{
    int port = configuredPort("tcp");
    return port < 0 ? -1 : htons(static_cast<uint16_t>(port));
}

int getRetryNum(void)
{
    State &s = state();
    // -1 stands for not yet worked out. The result is stored even when it is the fallback of 1, so
    // a bad setting is not logged on every call.
    if (s.retryNum != -1)
        return s.retryNum;
    const char *text = paramValue(QZM_LIM_API_NTRIES);
    int tries = 1;
    if (text != nullptr) {
        // Text that is not all digits is turned into INT_MAX, which fails the range test and so
        // shares the error path of numbers that are out of range.
        int value = isAllDigits_(text) ? parseIntBounded_(text, kMaxRetries + 1, 0) : INT_MAX;
        if (value >= 1 && value <= kMaxRetries) {
            tries = value;
        } else {
            qz_logMsg(LOG_ERR,
                      "%s: The value you set for QZM_LIM_API_NTRIES <%s> is not valid. Valid "
                      "values are between 1 and 65535. The default value of 1 is being applied "
                      "instead",
                      "getRetryNum", text);
        }
    }
    s.retryNum = tries;
    if (traceOrComm())
        qz_logMsg(LOG_DEBUG, "QZM_LIM_API_NTRIES is %d", tries);
    return tries;
}

// Meant for refusals only: code 0 has no entry either and would set qzerrno to 10000.
void setLimErrno_(int replyCode)
{
    for (const CodeMap &m : kReplyCodes) {
        if (m.reply == replyCode) {
            qzerrno = m.err;
            return;
        }
    }
    qzerrno = kUnknownReplyBase + replyCode;
}

// Returns 1 for success and 0 for failure, the reverse of the 0 and -1 used by initLimChans_. A
// null mode is stored as empty text, which getISVMode reports as not set.
int setISVMode(const char *mode)
{
    if (setEnvVar_("QZM_ISV_MODE", mode != nullptr ? mode : "") != 0) {
        qz_logMsg(LOG_ERR, "%s: %s() failed.", "setISVMode", "putenv");
        return 0;
    }
    if (traceOrComm())
        qz_logMsg(LOG_DEBUG2, "%s: set ISV mode <%s>", "setISVMode", mode != nullptr ? mode : "");
    return 1;
}

// The text belongs to the environment, so callers must not free it, and a later setISVMode may
// change it.
char *getISVMode(void)
{
    char *mode = getenv("QZM_ISV_MODE");
    return mode != nullptr && *mode != '\0' ? mode : nullptr;
}

int isISVRequest(int opCode)
{
    if (getISVMode() == nullptr)
        return 0;
    for (int op : kIsvOps) {
        if (op == opCode)
            return 1;
    }
    return 0;
}

void setMasterCandidatesMode(int on)
{
    state().candidatesMode = on;
}

int getMasterCandidatesMode(void)
{
    return state().candidatesMode;
}

void setCandidatesCall_(int on)
{
    state().candidatesCall = on;
}

int getCandidatesCall_(void)
{
    return state().candidatesCall;
}

void setUseServerHosts(int on)
{
    state().useServerHosts = on;
}

// Callers get the live record, not a copy. Queries decode the master's location straight into it,
// so its texts change with the next such query.
hostAddrRec *limMasterLocation_(void)
{
    return &state().master;
}

void limAimMaster_(const struct sockaddr *master, const char *tcpPort, int closeAlways)
{
    if (master == nullptr || sockaddr_len(master) < 0)
        return;
    struct sockaddr *masterAddr = addrOf(kMaster);
    // The comparison has to come before the copy below, while the old address is still there.
    // Channels to a different host are closed so that the next request does not go to the former
    // master.
    if (closeAlways || sockaddr_cmpAddr(master, masterAddr) != 0) {
        closeChan(kMaster);
        closeChan(kTcp);
    }
    // The incoming address carries its own port, so the master's request port is saved here and
    // put back after the copy.
    unsigned short udpPort = sockaddr_getPort(masterAddr);
    memcpy(masterAddr, master, static_cast<size_t>(sockaddr_len(master)));
    sockaddr_setPort(masterAddr, udpPort);
    struct sockaddr *tcpAddr = addrOf(kTcp);
    memcpy(tcpAddr, master, static_cast<size_t>(sockaddr_len(master)));
    unsigned short portNet = 0;
    // tcpPort points at two raw bytes in network order, not at digits; a null pointer leaves the
    // port 0.
    if (tcpPort != nullptr)
        memcpy(&portNet, tcpPort, sizeof portNet);
    sockaddr_setPort(tcpAddr, portNet);
}

const struct sockaddr *limChanAddr_(int which)
{
    if (which < kPrimary || which >= kChanCount)
        return nullptr;
    return addrOf(static_cast<Which>(which));
}

int limOwnsSocket_(QZ_SOCKET s)
{
    for (Which w : {kPrimary, kMaster, kUnbound, kTcp}) {
        int ch = chanOf(w);
        if (ch >= 0 && chanToSock_(ch) == s)
            return 1;
    }
    return 0;
}

// The channels are closed while limChans_ still holds their numbers, and isvText is freed before
// the fresh State overwrites the pointer to it.
void limClientReset_(void)
{
    State &s = state();
    for (Which w : {kPrimary, kMaster, kUnbound, kTcp})
        closeChan(w);
    free(s.isvText);
    s = State{};
    limChans_ = limChanSet{-1, -1, -1, -1, -1, 5, 20};
}
}

// The socket layer asks whether a socket is one of the LIM client's channels.
static const int limOwnerTestLent = sockLendOwnerTest_(limOwnsSocket_);
