// Host-management requests through a named host's LIM: lists of names and values and a text
// sent to the master that host names, a text fetched from the host itself, and the cluster's
// Windows hosts.
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "base/net/chanrpc.h"
#include "base/lim/limclient_internal.h"
#include "base/lim/limquery.h"
#include "base/lim/limquery_internal.h"
#include "base/net/sockaddr.h"
#include "base/wire/xdrtext.h"
#include "base/env/confenv.h"
#include "base/runtime/errors.h"
#include "base/runtime/util.h"

namespace
{

// Carries out host-management requests in two steps: askMasterOf installs the given port and asks
// the named host where the master is, then sendToMaster delivers the request there and turns a
// refusal into the master's reply code. The caller's texts are first copied into TextCopies, which
// must outlive the request that points at them. limHostMgmtQuery_ sends its request to the named
// host itself, while limWindowsHostList_ opens a TCP channel to the master and filters the host
// list it returns. The port setting is shared by the whole process and stays replaced after a
// call.
constexpr int kConnectMs = 5000;
constexpr int kLastReplyCode = 255;
// Must equal the base that setLimErrno_ adds to codes missing from its table.
constexpr int kUnmappedBase = 10000;
// Type names are compared with strcmp, so case and spelling must match exactly.
const char *const kWindowsTypes[] = {"NTX86", "NTX64", "NTIA64"};

bool given(const char *text)
{
    return text != nullptr && *text != '\0';
}

// Heap copies of count texts, each of which must be given; they free themselves.
struct TextCopies {
    std::vector<char *> texts;
    ~TextCopies()
    {
        for (char *t : texts)
            free(t);
    }
    // Each copy is stored as soon as it is made, so after a failure halfway the destructor still
    // frees the earlier ones. Only running out of memory sets qzerrno; a null text just gives
    // false.
    bool take(char **from, int count)
    {
        if (from == nullptr)
            return false;
        for (int i = 0; i < count; i++) {
            if (from[i] == nullptr)
                return false;
            char *copy = putstr_(from[i]);
            if (copy == nullptr) {
                qzerrno = QZE_NO_MEM;
                return false;
            }
            texts.push_back(copy);
        }
        return true;
    }
    char **data() { return texts.data(); }
};

// The common preamble: the port taken for the client, then the master's location asked of
// host. 0, or -1.
int askMasterOf(const char *host, const char *port, hostAddrRec *where)
{
    // The copy is made before the old value is freed, so a failure keeps the setting intact, and
    // port may even point at the old value.
    char *copy = putstr_(port);
    if (copy == nullptr) {
        qzerrno = QZE_NO_MEM;
        return -1;
    }
    free(baseConfParams[AVU_LIM_PORT].value);
    baseConfParams[AVU_LIM_PORT].value = copy;
    return callLim_(LIM_OP_MGMT_MASTER, nullptr, nullptr, where, xdrCodecOf<xdr_hostAddrRec>, host,
                    0, nullptr);
}

// The reply code behind the qzerrno of a refused request, or -1 when qzerrno tells of no
// reply code (the exchange itself failed). A master that is not known answers code 8.
int replyCodeOf(int err)
{
    // Undoes the fallback of setLimErrno_: 10050 gives back 50.
    if (err >= kUnmappedBase && err - kUnmappedBase <= INT16_MAX)
        return static_cast<int16_t>(err - kUnmappedBase);
    int found = -1;
    // Finds the code by running each candidate through setLimErrno_ and comparing the outcome. The
    // loop keeps the last match, so qzerrno 4, which both 2 and 8 produce, comes back as 8. It
    // uses qzerrno as scratch space, which is why the value is restored afterwards.
    for (int code = LIME_NO_ERR + 1; code <= kLastReplyCode; code++) {
        setLimErrno_(code);
        if (qzerrno == err)
            found = code;
    }
    qzerrno = err;
    return found;
}

// Sends one request of codes 20 to 23 to the master; the result as the calls report it.
int sendToMaster(int opCode, void *request, xdrCodec codec, const hostAddrRec &master)
{
    // Cleared first, so that an older error cannot be mistaken for the master's refusal of this
    // request.
    qzerrno = QZE_NO_ERR;
    if (callLim_(opCode, request, codec, nullptr, nullptr, master.hostName, 0, nullptr) == 0)
        return 0;
    return replyCodeOf(qzerrno);
}

} // namespace

extern "C" {

int limHostMgmtKeyValues_(const char *host, const char *port, int count, char **keys, char **values)
{
    TextCopies k, v;
    // The order matters: count is known to be positive before take walks the arrays, and nothing
    // is sent until every text has been copied.
    if (!given(host) || !given(port) || count <= 0 || !k.take(keys, count) ||
        !v.take(values, count))
        return -1;
    hostAddrRec master{};
    if (askMasterOf(host, port, &master) != 0)
        return -1;
    keyValueList req{count, k.data(), v.data()};
    return sendToMaster(LIM_OP_MGMT_KEYVALUES, &req, xdrCodecOf<xdr_keyValueList>, master);
}

int limHostMgmtStrings_(const char *host, const char *port, int count, char **texts)
{
    TextCopies t;
    if (!given(host) || !given(port) || count <= 0 || !t.take(texts, count))
        return -1;
    hostAddrRec master{};
    if (askMasterOf(host, port, &master) != 0)
        return -1;
    stringList req{count, t.data()};
    return sendToMaster(LIM_OP_MGMT_STRINGS, &req, xdrCodecOf<xdr_stringList>, master);
}

int limHostMgmtNamedKeyValues_(const char *host, const char *port, const char *name, int count,
                               char **keys, char **values)
{
    TextCopies n, k, v;
    // take expects an array, so the single name is wrapped in one. The cast is harmless because
    // take only reads the text.
    char *nameList[1] = {const_cast<char *>(name)};
    if (!given(host) || !given(port) || !given(name) || count <= 0 || !n.take(nameList, 1) ||
        !k.take(keys, count) || !v.take(values, count))
        return -1;
    hostAddrRec master{};
    if (askMasterOf(host, port, &master) != 0)
        return -1;
    // The request borrows the copies' pointers; n, k and v stay alive until sendToMaster has
    // returned.
    namedKeyValueList req{n.data()[0], count, k.data(), v.data()};
    return sendToMaster(LIM_OP_MGMT_NAMED, &req, xdrCodecOf<xdr_namedKeyValueList>, master);
}

int limHostMgmtText_(const char *host, const char *port, const char *text)
{
    TextCopies t;
    char *textList[1] = {const_cast<char *>(text)};
    if (!given(host) || !given(port) || !given(text) || !t.take(textList, 1))
        return -1;
    hostAddrRec master{};
    if (askMasterOf(host, port, &master) != 0)
        return -1;
    varStringField req{t.data()[0]};
    return sendToMaster(LIM_OP_MGMT_TEXT, &req, xdrCodecOf<xdr_varStringField>, master);
}

int limHostMgmtQuery_(const char *host, const char *port, char *buffer, int length)
{
    if (!given(host) || !given(port) || buffer == nullptr || length <= 0)
        return -1;
    if (initLimChans_() != 0)
        return -1;
    hostAddrRec master{};
    // The location itself is not used here, since the request below goes to host. The call still
    // installs the port and fails early when host does not answer.
    if (askMasterOf(host, port, &master) != 0)
        return -1;
    buffer[0] = '\0';
    // One byte is held back for the terminator, so a length of 1 allows only empty text.
    fixedString fs{buffer, length - 1};
    return callLim_(LIM_OP_MGMT_QUERY, nullptr, nullptr, &fs, xdrCodecOf<xdr_fixedString>, host, 0,
                    nullptr) == 0
               ? 0
               : -1;
}

int limWindowsHostList_(const char *host, const char *port, char *buffer, int length)
{
    if (!given(host) || !given(port) || buffer == nullptr || length <= 0)
        return -1;
    // The answer goes into the client's shared master record, so it remains there after this call.
    hostAddrRec *where = limMasterLocation_();
    if (askMasterOf(host, port, where) != 0)
        return -1;
    qzSockAddr addr{};
    if (!limclient::resolveHost(where->hostName, &addr))
        return -1;
    // This must come before the connect: it writes the master's address and TCP port into the
    // storage that tcpAddr points to.
    limAimMaster_(reinterpret_cast<struct sockaddr *>(&addr), where->port, 0);

    // The master's TCP port, from a reserved port, within five seconds.
    const struct sockaddr *tcpAddr = limChanAddr_(limclient::kTcp);
    int ch = chanClientSocketExt_(tcpAddr->sa_family, SOCK_STREAM, 0, CHAN_OP_PPORT);
    if (ch < 0)
        return -1;
    // The former TCP channel is closed only once the new socket exists; replacing the number
    // without closing it would leak the channel.
    limclient::closeChan(limclient::kTcp);
    limChans_.TCP = ch;
    if (chanConnectExt_(ch, tcpAddr, kConnectMs, 0) != 0) {
        limclient::closeChan(limclient::kTcp);
        // After a failed connect the TCP address goes back to the wildcard with port 0, the state
        // that initLimChans_ sets up.
        struct sockaddr *mine = limclient::addrOf(limclient::kTcp);
        memset(mine, 0, sizeof(qzSockAddr));
        mine->sa_family = static_cast<decltype(mine->sa_family)>(limChans_.family);
        sockaddr_setKind(mine, SOCKADDR_ANY);
        return -1;
    }

    auto table = std::make_unique<shortInfoTable>();
    // The reply outlives the call but the table does not, so both ways out from here on set
    // reply.table to null before the table is freed.
    static hostInfoReply reply{};
    reply.table = table.get();
    reply.nHosts = 0;
    int result = callLim_(LIM_OP_WIN_HOSTS, nullptr, nullptr, &reply, xdrCodecOf<xdr_hostInfoReply>,
                          nullptr, LIM_OPT_TCP, nullptr);
    if (result != 0) {
        reply.table = nullptr;
        return -1;
    }

    memset(buffer, 0, static_cast<size_t>(length));
    size_t used = 0;
    const int n = reply.hosts != nullptr ? reply.nHosts : 0;
    for (int i = 0; i < n && result == 0; i++) {
        const shortHInfo &h = reply.hosts[i];
        const int type = h.hostType;
        // The type is an index sent by the LIM. It is checked against the reported count and the
        // array's fixed size before use, and a host with an unusable type is skipped.
        if (type < 0 || type >= table->nTypes || type >= QZ_MAXTYPES ||
            table->typeNames[type] == nullptr)
            continue;
        bool windows = false;
        for (const char *w : kWindowsTypes)
            windows = windows || strcmp(table->typeNames[type], w) == 0;
        if (!windows)
            continue;
        size_t nameLen = strlen(h.hostName);
        // The 2 covers a separating space and the terminator, and is counted for the first name
        // too. With 4 bytes used, a 4-letter name needs a length of at least 10. When a name does
        // not fit, the buffer keeps the earlier names, already terminated.
        if (used + nameLen + 2 > static_cast<size_t>(length)) {
            result = -1;
            break;
        }
        if (used > 0)
            buffer[used++] = ' ';
        memcpy(buffer + used, h.hostName, nameLen);
        used += nameLen;
        buffer[used] = '\0';
    }
    reply.table = nullptr;
    return result;
}
}
