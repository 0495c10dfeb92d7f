// Remote execution: the execute request on a host's connection, and the local raru that is
// started once per process and told about every task over its control connection.
#include "base/rexec/rexec.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "base/conf/tasklist.h"
#include "base/env/confenv.h"
#include "base/net/conntable.h"
#include "base/net/fixio.h"
#include "base/port/port_folder.h"
#include "base/port/port_process.h"
#include "base/rexec/resctl.h"
#include "base/rexec/resio.h"
#include "base/rexec/resplat.h"
#include "base/runtime/errors.h"
#include "base/runtime/log.h"
#include "base/runtime/util.h"

namespace
{

// Starts tasks on remote hosts and keeps the local raru informed of them. qz_rexecv connects to
// the host, settles the terminal, starts raru if none is running, sends environment and execute
// request, then reports the task to raru and records it. The other raru calls pass through
// control, which writes one message on ctlSock and waits for its reply. ctlSock, raruStarted and
// the port are set together by startRaru and serve all later tasks. Nothing here takes a lock, so
// calls must not overlap.
bool exitRegistered = false;
bool raruStarted = false;
QZ_SOCKET ctlSock = QZ_INVALID_SOCKET;
// Raru's two port bytes exactly as it sent them at start; they are copied unchanged into each
// execute request.
char raruPort[2];
// Empty means that the process's current directory is used.
char presetCwd[1024];
int taskCounter = 0;

constexpr long kRaruWaitMs = 120000;

void stopAtExit()
{
    qz_stopRaru();
}

// Sends the integers and any trailing bytes as one write, in the machine's own byte order, since
// raru runs on the same machine.
bool writeInts(const std::vector<int32_t> &ints, const char *extra = nullptr, int extraLen = 0)
{
    std::vector<char> buf(ints.size() * 4 + static_cast<size_t>(extraLen));
    memcpy(buf.data(), ints.data(), ints.size() * 4);
    if (extraLen > 0)
        memcpy(buf.data() + ints.size() * 4, extra, static_cast<size_t>(extraLen));
    int n = static_cast<int>(buf.size());
    return resWriteFix_(ctlSock, buf.data(), n) == n;
}

// Sends one control request and reads the reply header: 0 with the reply length, or -1.
int control(const std::vector<int32_t> &req, int okCode, int refusedCode, bool modeRequest,
            int32_t *replyLen, const char *extra = nullptr, int extraLen = 0)
{
    if (!raruStarted) {
        qzerrno = QZE_NIOS_DOWN;
        return -1;
    }
    if (!writeInts(req, extra, extraLen)) {
        qzerrno = QZE_MSG_SYS;
        return -1;
    }
    int n = qzSockWaitReadable_(ctlSock, kRaruWaitMs);
    if (n <= 0) {
        // Only a mode request reports an expired wait as a time-out; for the others it counts as a
        // select error.
        qzerrno = (n == 0 && modeRequest) ? QZE_TIME_OUT : QZE_SELECT_SYS;
        return -1;
    }
    int32_t reply[2];
    if (resReadFix_(ctlSock, reinterpret_cast<char *>(reply), 8) != 8) {
        qzerrno = QZE_MSG_SYS;
        return -1;
    }
    // Stored before the code is checked, so it is set for a refusal too.
    if (replyLen != nullptr)
        *replyLen = reply[1];
    if (reply[0] == okCode)
        return 0;
    // A refusedCode of -1 says the request has no refusal reply, and anything but okCode is then a
    // protocol error.
    qzerrno = (refusedCode >= 0 && reply[0] == refusedCode) ? QZE_RARU_REFUSED : QZE_RARU_PROTO;
    return -1;
}

// An err of 0 keeps the qzerrno that the failed call has set. The fixed result lets callers return
// this call directly.
int closedAndForgotten(QZ_SOCKET s, const char *host, int err)
{
    if (err != 0)
        qzerrno = err;
    resCloseForget_(s, host);
    return -1;
}

// Returns -2 when no socket pair could be made, which makes qz_rexecv drop the host's connection
// as well; -1 for later failures leaves that connection open.
int startRaru(int options)
{
    QZ_SOCKET pair[2];
    if (resSocketPair_(pair) != 0) {
        qzerrno = QZE_SOCK_SYS;
        return -2;
    }
    signal_(PORT_SIGCHLD, PROC_SIG_DFL);
    char tested[4096], started[4096], sockText[32];
    resRaruPaths_(baseConfParams[QZM_SERVERDIR].value, tested, started, sizeof tested);
    snprintf(sockText, sizeof sockText, "%d", static_cast<int>(pair[1]));
    // Gives '2' for a required terminal, '1' for a plain one and '0' for none. REXF_REQTERM
    // without REXF_TERM gives '0', which happens when no standard stream is a terminal.
    char mode[2] = {(options & REXF_TERM) ? ((options & REXF_REQTERM) ? '2' : '1') : '0', '\0'};
    char *argv[] = {started, sockText, mode, nullptr};
    procInfo info{};
    procStartInfo si{};
    si.priority = -1;
    si.passOnSet = 1;
    si.passOn = (procHandle_t)pair[1]; // a descriptor or a handle, by build
    int cc = procStart_(argv, nullptr, PROC_CALLER_PRIO, &si, &info);
    if (cc != 0) {
        fprintf(stderr, "qz_rexecv: procStart_ failed cc=%d errno=%d\n", cc, errno);
        qzSockClose_(pair[0]);
        qzSockClose_(pair[1]);
        qzerrno = QZE_FORK;
        return -1;
    }
    // The child has its own copy of this end. Were ours left open, raru's exit would not show as a
    // closed connection on pair[0].
    qzSockClose_(pair[1]);
    ctlSock = pair[0];
    int32_t pid = info.pid;
    // The opening exchange: raru is told its process id in four bytes and answers with its port in
    // two. Only after that does raruStarted let control use the connection.
    if (resWriteFix_(ctlSock, reinterpret_cast<const char *>(&pid), 4) != 4 ||
        resReadFix_(ctlSock, raruPort, 2) != 2) {
        qzSockClose_(ctlSock);
        ctlSock = QZ_INVALID_SOCKET;
        qzerrno = QZE_MSG_SYS;
        return -1;
    }
    raruStarted = true;
    return 0;
}

} // namespace

extern "C" {

// Returns the new task's positive id, or -1 with the reason in qzerrno. The order matters: raru
// must be running before the request is built, because the request carries its port.
int qz_rexecv(const char *host, char **argv, int options, char **envp, int code)
{
    if (!exitRegistered) {
        atexit(stopAtExit);
        exitRegistered = true;
    }
    if (host == nullptr || argv == nullptr || argv[0] == nullptr) {
        qzerrno = QZE_BAD_ARGS;
        return -1;
    }
    QZ_SOCKET s = resConnect_(host);
    if (s == QZ_INVALID_SOCKET)
        return -1;
    if (resAckOnce_(s, host) < 0)
        return -1;
    char tested[4096], started[4096];
    resRaruPaths_(baseConfParams[QZM_SERVERDIR].value, tested, started, sizeof tested);
    if (!resFileExists_(tested))
        return closedAndForgotten(s, host, QZE_NIOS_DOWN);
    bool negate = false;
    // REXF_NEGID has an effect only in the call that starts raru.
    if (!raruStarted)
        negate = (options & REXF_NEGID) != 0;
    int callerOptions = options;
    options &= ~REXF_NEGID;
    if (options & REXF_REQTERM)
        options |= REXF_TERM;
    if (resTermFd_() < 0) {
        options &= ~REXF_TERM;
    } else if (options & REXF_TERM) {
        if (((callerOptions & REXF_TERM_NOACK) ? resInitTermNoAck_(host) : resInitTermAck_(host)) <
            0)
            return -1;
    }
    // Only the single letter counts; "yes" leaves the option off.
    const char *se = baseConfParams[QZM_INTERACTIVE_STDERR].value;
    if (se != nullptr && (se[0] == 'y' || se[0] == 'Y') && se[1] == '\0')
        options |= REXF_STDERR;
    if (!raruStarted) {
        int cc = startRaru(options);
        if (cc == -2)
            return closedAndForgotten(s, host, 0);
        if (cc < 0)
            return -1;
    }
    if (envp != nullptr && rsetenvNoAck_(host, envp) < 0)
        return -1;
    static resCmdReq req;
    // The structure is shared by all calls, so the previous task's values are wiped first.
    memset(&req, 0, sizeof req);
    if (presetCwd[0] != '\0') {
        snprintf(req.cwd, sizeof req.cwd, "%s", presetCwd);
    } else {
        char cwd[4096];
        if (getCurrentDir_(cwd) == nullptr)
            return closedAndForgotten(s, host, QZE_NO_CWD);
        snprintf(req.cwd, sizeof req.cwd, "%s", cwd);
    }
    // Ids start at 1, and one is used up even if a later step fails.
    int taskId = ++taskCounter;
    memcpy(req.port, raruPort, 2);
    req.taskId = taskId;
    req.options = options;
    req.argv = argv;
    req.hook = 0;
    if (sendExecReq_(s, code, &req, nullptr, nullptr) < 0)
        return closedAndForgotten(s, host, 0);
    uint16_t cbPort = 0;
    if (options & REXF_CBPORT) {
        // The port comes back in network order, with 0 for failure; ntohs turns it round when the
        // task is recorded.
        cbPort = getResCallbackPort_(s);
        if (cbPort == 0)
            return closedAndForgotten(s, host, 0);
    }
    qzSockAddr peer;
    socklen_t len = sizeof peer;
    if (getpeername(s, reinterpret_cast<struct sockaddr *>(&peer), &len) != 0)
        return closedAndForgotten(s, host, QZE_SOCK_SYS);
    // Stays 0 for a peer that is not IPv4.
    int32_t addr = 0;
    if (peer.ss_family == AF_INET)
        memcpy(&addr, &reinterpret_cast<struct sockaddr_in *>(&peer)->sin_addr, 4);
    // Code 0, then the 8 bytes that follow: task id and address. With negate, task 1 is announced
    // as -1, while the caller still gets 1.
    if (!writeInts({0, 8, negate ? -taskId : taskId, addr}))
        return closedAndForgotten(s, host, QZE_MSG_SYS);
    if (resTaskAdd_(taskId, s, ntohs(cbPort), host, (options & REXF_QUEUE) != 0) < 0)
        return closedAndForgotten(s, host, QZE_NO_MEM);
    return taskId;
}

int qz_rexecvDefault(const char *host, char **argv, int options, char **envp)
{
    return qz_rexecv(host, argv, options, envp, resReqExec);
}

int qz_rexecvAlt(const char *host, char **argv, int options, char **envp)
{
    return qz_rexecv(host, argv, options, envp, resReqExecAlt);
}

// Passes a copy of the process environment, which can be freed straight after the call because the
// environment has been sent by then.
int rexecWithEnv_(const char *host, char **argv, int options)
{
    char **env = resEnviron_();
    int n = 0;
    while (env != nullptr && env[n] != nullptr)
        ++n;
    auto **copy = static_cast<char **>(calloc(static_cast<size_t>(n) + 1, sizeof(char *)));
    if (copy == nullptr) {
        qzerrno = QZE_NO_MEM;
        return -1;
    }
    for (int i = 0; i < n; ++i)
        copy[i] = strdup(env[i]);
    int cc = qz_rexecvDefault(host, argv, options, copy);
    for (int i = 0; i < n; ++i)
        free(copy[i]);
    free(copy);
    return cc;
}

// NULL or an empty text removes the preset; otherwise at most 1023 characters are kept.
void setRexecCwd_(const char *dir)
{
    snprintf(presetCwd, sizeof presetCwd, "%s", dir != nullptr ? dir : "");
}

int setDefaultRlimits_(resRlimitWire *limits)
{
    resLocalRlimit unl{RES_RLIM_INFINITY, RES_RLIM_INFINITY};
    for (int i = 0; i < RES_NLIMITS; ++i)
        rlimitEncode_(&limits[i], &unl, i);
    return 0;
}

int sendExecReq_(QZ_SOCKET s, int code, resCmdReq *req, QZ_SOCKET *listenSock,
                 struct timeval *timeout)
{
    // Each argument is allowed a length word and its text padded to four bytes: "ls" counts 0 + 8
    // = 8 and "abcd" 4 + 8 = 12. The 1032 covers the fixed part and the directory's overhead.
    size_t size = 1032 + (strlen(req->cwd) & ~static_cast<size_t>(3));
    for (char **a = req->argv; a != nullptr && *a != nullptr; ++a)
        size += (strlen(*a) & ~static_cast<size_t>(3)) + 8;
    if (size > 0x7fffffff) {
        qzerrno = QZE_BAD_ARGS;
        return -1;
    }
    char *buf = static_cast<char *>(malloc(size));
    if (buf == nullptr) {
        qzerrno = QZE_NO_MEM;
        return -1;
    }
    // The mask and limits are always filled in here, replacing whatever the caller put there.
    req->mask = portFileMask_();
    setDefaultRlimits_(req->limits);
    int cc = resCall_(s, code, req, buf, static_cast<int>(size), xdrCodecOf<xdr_resCmdReq>,
                      listenSock, timeout, nullptr);
    free(buf);
    return cc;
}

// The port arrives in the reply header's opCode. The current sequence number must still be the
// execute request's, so no other request may come between.
uint16_t getResCallbackPort_(QZ_SOCKET s)
{
    QZMHeader hdr{};
    if (expectReturnCode_(s, resCurSeq_(), &hdr) < 0)
        return 0;
    return htons(static_cast<uint16_t>(hdr.opCode));
}

// Raru answers both settings with code 3.
int raruSetMode_(int flag)
{
    return control({flag ? 2 : 3, 0}, 3, -1, true, nullptr);
}

// Without a running raru this fails in control and changes nothing, so the exit handler may call
// it at any time. The socket is closed only once raru has confirmed.
int qz_stopRaru(void)
{
    if (control({6, 0}, 6, -1, false, nullptr) < 0)
        return -1;
    raruStarted = false;
    qzSockClose_(ctlSock);
    ctlSock = QZ_INVALID_SOCKET;
    return 0;
}

// Confirmed with code 6 like a stop, but the connection and raruStarted stay as they are.
int raruFinish_(void)
{
    return control({7, 0}, 6, -1, false, nullptr);
}

int raruSetValue_(int value)
{
    if (value < 0) {
        qzerrno = QZE_BAD_ARGS;
        return -1;
    }
    return control({9, value}, 10, 9, false, nullptr);
}

int raruSetText_(int value, const char *text)
{
    // The terminating zero is sent and counted: "ab" gives n = 3 and a message length of 11.
    int n = (text == nullptr || text[0] == '\0') ? 0 : static_cast<int>(strlen(text)) + 1;
    return control({8, n + 8, value, n}, 8, 7, false, nullptr, text, n);
}

int raruSetStdin_(int value, const int *taskIds, int count)
{
    if (count < 0 || count > 64 || (count > 0 && taskIds == nullptr)) {
        qzerrno = QZE_RARU_REFUSED;
        return -1;
    }
    // The length covers value, count and the ids, so two ids give 16.
    std::vector<int32_t> req = {4, 4 * count + 8, value, count};
    for (int i = 0; i < count; ++i)
        req.push_back(taskIds[i]);
    return control(req, 5, 4, false, nullptr);
}

int raruGetStdin_(int value, int *taskIds, int capacity)
{
    int32_t len = 0;
    if (control({5, 4, value}, 5, -1, false, &len) < 0)
        return -1;
    // The list is read whole, whatever its size, so the connection stays framed.
    if (len < 0 || len > 4 * 4096 || len % 4 != 0) {
        qzerrno = QZE_RARU_PROTO;
        return -1;
    }
    std::vector<int32_t> ids(static_cast<size_t>(len / 4));
    if (len > 0 && resReadFix_(ctlSock, reinterpret_cast<char *>(ids.data()), len) != len) {
        qzerrno = QZE_MSG_SYS;
        return -1;
    }
    // Checked only after the list has been read, so the next reply starts at the right place;
    // nothing is copied to the caller. A length of 12 needs a capacity of 3.
    if (len > capacity * 4) {
        qzerrno = QZE_RARU_SMALL;
        return -1;
    }
    for (size_t i = 0; i < ids.size(); ++i)
        taskIds[i] = ids[i];
    return len / 4;
}

// Drops the connection without asking raru to stop. exitRegistered is kept, so the exit handler is
// not registered twice.
void rexecReset_(void)
{
    if (ctlSock != QZ_INVALID_SOCKET)
        qzSockClose_(ctlSock);
    ctlSock = QZ_INVALID_SOCKET;
    raruStarted = false;
    taskCounter = 0;
    presetCwd[0] = '\0';
}
}
