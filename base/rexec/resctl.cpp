// Control requests to remote execution servers: environment, working directory, terminal
// state, signals, usage and task queries, each riding on an acknowledged connection.
#include "base/rexec/resctl.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/net/conntable.h"
#include "base/net/fixio.h"
#include "base/rexec/resplat.h"
#include "base/runtime/errors.h"
#include "base/runtime/log.h"
#include "base/runtime/signames.h"

namespace
{

// While this is null, resTermFd_ falls back to resStdTermFd_, so passing null to resSetTermFdFn_
// brings the default back.
int (*termFdFn)(void) = nullptr;
resTermState termState;
// Set once by resSendTerm_ and not cleared in this code, so the first window size taken from the
// environment is sent for the rest of the process.
bool termFilled = false;

// The host's existing connection, or -1 with error 42.
QZ_SOCKET existing(const char *host)
{
    // Looks up only and does not connect: signals and usage requests by host concern work that
    // must already have a connection. The first of the two sockets recorded for the host is the
    // one requests travel on.
    uint64_t socks[2];
    if (host == nullptr || !connSocksByHost_(host, socks)) {
        qzerrno = QZE_RES_LOST;
        return QZ_INVALID_SOCKET;
    }
    return static_cast<QZ_SOCKET>(socks[0]);
}

// Unlike existing(), connects when the table has no entry for the host. Used by the requests that
// may come first on a host: environment, directory and terminal.
QZ_SOCKET opened(const char *host)
{
    uint64_t socks[2];
    if (connSocksByHost_(host, socks))
        return static_cast<QZ_SOCKET>(socks[0]);
    return resConnect_(host);
}

// Connection steps: connection, acknowledgement once, the request; a failed send closes and
// forgets the connection.
int callOn(QZ_SOCKET s, const char *host, int code, void *body, int bufSize, xdrCodec codec)
{
    // The connect acknowledgement has to be taken off the stream before a request's own reply can
    // be read. No close is needed on failure, because resAckOnce_ has already closed and forgotten
    // the connection.
    if (resAckOnce_(s, host) < 0)
        return -1;
    char *buf = static_cast<char *>(malloc(static_cast<size_t>(bufSize)));
    if (buf == nullptr) {
        qzerrno = QZE_NO_MEM;
        return -1;
    }
    // The buffer serves only this call and is freed at once. Replies are read later, through
    // ackReturnCode_ or through a pending request, so nothing may keep a pointer into it.
    int cc = resCall_(s, code, body, buf, bufSize, codec, nullptr, nullptr, nullptr);
    free(buf);
    if (cc < 0) {
        resCloseForget_(s, host);
        return -1;
    }
    return 0;
}

// A null time-out means no wait here, leaving the following read to block. Both failures return -1
// with the connection still open, unlike a failed send in callOn.
int waitIfAsked(QZ_SOCKET s, struct timeval *timeout)
{
    if (timeout == nullptr)
        return 0;
    // The wait works on a copy, so the caller's time-out is not altered here.
    struct timeval t = *timeout;
    int n = waitReadable_(s, &t);
    if (n == 0) {
        qzerrno = QZE_TIME_OUT;
        return -1;
    }
    if (n < 0) {
        qzerrno = QZE_SELECT_SYS;
        return -1;
    }
    return 0;
}

// Run on a pending request once its reply is stored. The reply code is checked first, so the body
// is decoded into the caller's jRusage only when the server reported success.
int usageDecode(resPendingReq *req)
{
    if (resReplyToErrno_(req->replyCode) != 0)
        return -1;
    XDR x;
    xdrmem_create(&x, req->replyBody, static_cast<uint32_t>(req->replyLength), XDR_DECODE);
    if (req->replyBody == nullptr ||
        !xdr_jRusageEx(&x, static_cast<jRusage *>(req->result), nullptr)) {
        qzerrno = QZE_XDR;
        return -1;
    }
    return 0;
}

// The reply carries two integers and the second is the answer. The caller's result is written only
// on success, so a preset value such as the -1 in resTaskQuery_ survives a failure.
int taskQueryDecode(resPendingReq *req)
{
    if (resReplyToErrno_(req->replyCode) != 0)
        return -1;
    int32_t v[2] = {};
    XDR x;
    xdrmem_create(&x, req->replyBody, static_cast<uint32_t>(req->replyLength), XDR_DECODE);
    if (req->replyBody == nullptr || !xdr_resSmallReq2(&x, v, nullptr)) {
        qzerrno = QZE_XDR;
        return -1;
    }
    *static_cast<int *>(req->result) = v[1];
    return 0;
}

// Sends a small request on a task's connection and registers its pending reply.
resPendingReq *asyncOnTask(int taskId, int code, int32_t *ints, xdrCodec codec, void *result,
                           resDecodeFn decode, resDoneFn done, void *userData)
{
    resTask *t = resTaskFindLive_(taskId);
    if (t == nullptr)
        return nullptr;
    // Host name and socket are copied before the call, because a failed callOn closes the
    // connection and the task's own socket field can then become invalid.
    char host[CONN_HOSTNAME_SIZE];
    connHostBySock_(static_cast<uint64_t>(t->sock), host);
    QZ_SOCKET s = t->sock;
    if (callOn(s, host, code, ints, 64, codec) < 0)
        return nullptr;
    // The sequence number is read straight after the send, since it ties the reply to this
    // request. Another request sent in between would make the record wait for the wrong number.
    resPendingReq *req = newResPending_(taskId, resCurSeq_(), s, result, decode, done, userData);
    if (req == nullptr)
        return nullptr;
    if (resPendingAdd_(req) < 0) {
        freeResPending_(req);
        return nullptr;
    }
    return req;
}

// Takes over the request: it is freed on success and failure alike, so the caller must not touch
// it afterwards. The decoded value remains, as it lives in the caller's result.
int waitAndFree(resPendingReq *req)
{
    int cc = resPendingWait_(req, 0);
    freeResPending_(req);
    return cc < 0 ? -1 : 0;
}

} // namespace

extern "C" {

int resTermFd_(void)
{
    if (termFdFn != nullptr)
        return termFdFn();
    return resStdTermFd_();
}

void resSetTermFdFn_(int (*fn)(void))
{
    termFdFn = fn;
}

// Mode 1 asks for an acknowledgement and waits for it; any other mode sends the variant without
// one and returns once the request is out. A null list succeeds without opening a connection.
int rsetenv_(const char *host, char **env, int mode)
{
    if (LogClassBits[0] & LC_TRACE)
        qz_logMsg(LOG_DEBUG, "rsetenv_: Entering this routine...");
    if (env == nullptr)
        return 0;
    int n = 0;
    while (env[n] != nullptr)
        ++n;
    // Zeroed memory keeps the list null-terminated and lets freeCopy run after a partial copy,
    // since freeing a null pointer does nothing.
    auto **copy = static_cast<char **>(calloc(static_cast<size_t>(n) + 2, sizeof(char *)));
    if (copy == nullptr) {
        qz_logMsg(LOG_ERR, "rsetenv_: calloc failed");
        return -1;
    }
    auto freeCopy = [&] {
        for (int i = 0; i < n; ++i)
            free(copy[i]);
        free(copy);
    };
    int bufSize = 512;
    for (int i = 0; i < n; ++i) {
        copy[i] = strdup(env[i]);
        if (copy[i] == nullptr) {
            freeCopy();
            qzerrno = QZE_NO_MEM;
            return -1;
        }
        // Upper bound for one XDR string: a 4-byte length plus the text padded to a multiple of 4.
        // For 5 characters this gives 4 + 8 = 12, exactly 4 + 8 padded; for 4 characters it also
        // gives 12, where 8 would do.
        bufSize += static_cast<int>(strlen(env[i]) & ~3u) + 8;
    }
    QZ_SOCKET s = opened(host);
    if (s == QZ_INVALID_SOCKET) {
        freeCopy();
        return -1;
    }
    int cc = callOn(s, host, mode == 1 ? resReqSetEnv : resReqSetEnvNoAck, &copy, bufSize,
                    xdrCodecOf<xdr_resEnvList>);
    freeCopy();
    if (cc < 0)
        return -1;
    // Any failed acknowledgement drops the connection, so the next request to this host has to
    // connect again.
    if (mode == 1 && ackReturnCode_(s) < 0) {
        resCloseForget_(s, host);
        return -1;
    }
    return 0;
}

int rsetenvNoAck_(const char *host, char **env)
{
    return rsetenv_(host, env, 2);
}

int rsetenvAll_(const char *host, int)
{
    return rsetenv_(host, resEnviron_(), 1);
}

// Returns 0, -2 when the server reports that the directory is not accessible, or -1 for other
// failures. A failed reply leaves the connection open here, unlike in rsetenv_.
int resChdir_(const char *host, const char *dir)
{
    QZ_SOCKET s = opened(host);
    if (s == QZ_INVALID_SOCKET)
        return -1;
    if (resAckOnce_(s, host) < 0)
        return -1;
    // Accepts a leading slash, a colon as second character, or two leading backslashes. Thus
    // "/tmp" and "C:tmp" pass while "tmp" is refused. The test for an empty string keeps dir[1]
    // from being read past the terminator.
    if (dir == nullptr || !(dir[0] == '/' || (dir[0] != '\0' && dir[1] == ':') ||
                            (dir[0] == '\\' && dir[1] == '\\'))) {
        qzerrno = QZE_BAD_ARGS;
        return -1;
    }
    char path[RES_PATH_MAX + 1 + 1024];
    snprintf(path, sizeof path, "%s", dir);
    if (callOn(s, host, resReqChdir, path, 1024, xdrCodecOf<xdr_resPath256>) < 0)
        return -1;
    if (ackReturnCode_(s) < 0)
        return qzerrno == QZE_RES_DIRACCESS ? -2 : -1;
    return 0;
}

// Only sends. The caller must have consumed the connect acknowledgement before, must close the
// connection on failure, and must read the reply when noAck is 0, as resInitTerm_ does.
int resSendTerm_(QZ_SOCKET s, int fd, int, int noAck)
{
    if (!termFilled) {
        // The mode words never travel: only the window size is sent.
        (void)fd;
        const char *lines = getenv("LINES");
        const char *cols = getenv("COLUMNS");
        // With LINES=50 and COLUMNS unset the size is 50 by 80. Text that is not a number yields
        // 0, not the default.
        termState.rows = static_cast<uint16_t>(lines != nullptr ? atoi(lines) : 24);
        termState.cols = static_cast<uint16_t>(cols != nullptr ? atoi(cols) : 80);
        termState.xpixel = termState.ypixel = 0;
        termFilled = true;
    }
    char buf[8192];
    return resCall_(s, noAck ? resReqTermStateNoAck : resReqTermState, &termState, buf, sizeof buf,
                    xdrCodecOf<xdr_resTermState>, nullptr, nullptr, nullptr) < 0
               ? -1
               : 0;
}

int resSendTermAck_(QZ_SOCKET s, int fd, int flag)
{
    return resSendTerm_(s, fd, flag, 0);
}

int resInitTerm_(const char *host, int noAck)
{
    int fd = resTermFd_();
    // Without a terminal there is nothing to send, which counts as success, and no connection is
    // opened.
    if (fd < 0)
        return 0;
    QZ_SOCKET s = opened(host);
    if (s == QZ_INVALID_SOCKET || resAckOnce_(s, host) < 0)
        return -1;
    if (resSendTerm_(s, fd, 0, noAck) < 0) {
        resCloseForget_(s, host);
        return -1;
    }
    if (!noAck && ackReturnCode_(s) < 0) {
        resCloseForget_(s, host);
        return -1;
    }
    return 0;
}

int resInitTermAck_(const char *host)
{
    return resInitTerm_(host, 0);
}

int resInitTermNoAck_(const char *host)
{
    return resInitTerm_(host, 1);
}

// The low two bits of flags choose the target word and at least one must be set; bit 4 keeps the
// connection when the acknowledgement fails. For example, flags 6 sends 2 and keeps the
// connection, while flags 3 sends 1 because bit 1 wins.
int resSignalTimeout_(const char *host, int taskId, int sig, int flags, struct timeval *timeout)
{
    QZ_SOCKET s = existing(host);
    if (s == QZ_INVALID_SOCKET)
        return -1;
    if (resAckOnceWait_(s, host, timeout) < 0)
        return -1;
    if (sig < 0 || sig > 19 || (flags & 3) == 0) {
        qzerrno = QZE_BAD_ARGS;
        return -1;
    }
    int32_t body[3] = {taskId, (flags & 1) ? 1 : 2, sigLocalToIndex_(sig)};
    if (callOn(s, host, resReqSignal, body, 64, xdrCodecOf<xdr_resSmallReq3>) < 0)
        return -1;
    if (waitIfAsked(s, timeout) < 0)
        return -1;
    if (ackReturnCode_(s) < 0) {
        if (!(flags & 4))
            resCloseForget_(s, host);
        return -1;
    }
    return 0;
}

int resSignal_(const char *host, int taskId, int sig, int flags)
{
    return resSignalTimeout_(host, taskId, sig, flags, nullptr);
}

// With a null host the signal goes to every connected host with task id 0, whatever taskId was
// given. Flags 0 become 1, but flags 4 alone are refused because no target bit is set.
int resSignalHost_(const char *host, int taskId, int sig, int flags)
{
    if (flags == 0)
        flags = 1;
    if ((flags & 3) == 0 || taskId < 0) {
        qzerrno = QZE_BAD_ARGS;
        return -1;
    }
    if (host != nullptr)
        return resSignal_(host, taskId, sig, flags);
    ConnListEntry *list = nullptr;
    int n = connListAll_(&list);
    // Copy the names first: a failure forgets its host and rebuilds the table's list.
    std::vector<std::string> names;
    for (int i = 0; i < n; ++i)
        names.emplace_back(list[i].hostName);
    // One failing host does not stop the others. The first failure is returned, and an empty table
    // gives 0.
    int first = 0;
    for (const std::string &h : names) {
        int cc = resSignal_(h.c_str(), 0, sig, flags);
        if (cc != 0 && first == 0)
            first = cc;
    }
    return first;
}

int resSignalTask_(int taskId, int sig)
{
    if (taskId < 0) {
        qzerrno = QZE_BAD_ARGS;
        return -1;
    }
    // Task 0 stands for everything on all connected hosts, so it must be handled before the lookup
    // of a single task.
    if (taskId == 0)
        return resSignalHost_(nullptr, 0, sig, 1);
    resTask *t = resTaskFindLive_(taskId);
    if (t == nullptr)
        return -1;
    char host[CONN_HOSTNAME_SIZE];
    connHostBySock_(static_cast<uint64_t>(t->sock), host);
    return resSignalHost_(host, taskId, sig, 1);
}

// A kind of 0 or any odd kind sends 1, other even kinds send 2: kind 3 gives 1, kind 2 gives 2.
// The result must stay valid until the reply has been decoded, and the caller owns the returned
// request.
resPendingReq *resUsageAsync_(int taskId, jRusage *result, resDoneFn done, void *userData, int kind)
{
    int32_t body[3] = {taskId, (kind == 0 || (kind & 1)) ? 1 : 2, 0};
    return asyncOnTask(taskId, resReqUsage, body, xdrCodecOf<xdr_resSmallReq3>, result, usageDecode,
                       done, userData);
}

int resUsageTask_(int taskId, jRusage *result, int kind)
{
    resPendingReq *req = resUsageAsync_(taskId, result, nullptr, nullptr, kind);
    return req == nullptr ? -1 : waitAndFree(req);
}

int resUsageWaitTimeout_(const char *host, int id, jRusage *result, int flags,
                         struct timeval *timeout)
{
    QZ_SOCKET s = existing(host);
    if (s == QZ_INVALID_SOCKET)
        return -1;
    if (resAckOnceWait_(s, host, timeout) < 0)
        return -1;
    int32_t body[3] = {id, 2, flags & 3};
    if (callOn(s, host, resReqUsage, body, 64, xdrCodecOf<xdr_resSmallReq3>) < 0)
        return -1;
    resPendingReq *req = newResPending_(id, resCurSeq_(), s, result, usageDecode, nullptr, nullptr);
    if (req == nullptr)
        return -1;
    // The request is registered before the wait, so that its reply can be matched as soon as it is
    // read. The time-out covers only the wait for readable data; waitAndFree takes no limit.
    if (resPendingAdd_(req) < 0 || waitIfAsked(s, timeout) < 0) {
        freeResPending_(req);
        return -1;
    }
    return waitAndFree(req);
}

int resUsageWait_(const char *host, int id, jRusage *result, int flags)
{
    return resUsageWaitTimeout_(host, id, result, flags, nullptr);
}

// The id only labels the local pending record; the server is sent value instead. The caller owns
// the returned request.
resPendingReq *resUsageByHostAsync_(const char *host, int id, int value, jRusage *result,
                                    resDoneFn done, void *userData)
{
    QZ_SOCKET s = existing(host);
    if (s == QZ_INVALID_SOCKET)
        return nullptr;
    int32_t body[3] = {value, 2, 0};
    if (callOn(s, host, resReqUsage, body, 64, xdrCodecOf<xdr_resSmallReq3>) < 0)
        return nullptr;
    resPendingReq *req = newResPending_(id, resCurSeq_(), s, result, usageDecode, done, userData);
    if (req != nullptr && resPendingAdd_(req) < 0) {
        freeResPending_(req);
        return nullptr;
    }
    return req;
}

resPendingReq *resTaskQueryAsync_(int taskId, int *result)
{
    // The query codec handles two integers, so the trailing 0 is not sent. The -1 fills the place
    // where resTaskQuerySock_ puts its caller's value.
    int32_t body[3] = {taskId, -1, 0};
    return asyncOnTask(taskId, resReqTaskQuery, body, xdrCodecOf<xdr_resSmallReq2>, result,
                       taskQueryDecode, nullptr, nullptr);
}

int resTaskQuery_(int taskId, int)
{
    // A local variable can receive the answer because waitAndFree finishes with the request before
    // this function returns.
    int result = -1;
    resPendingReq *req = resTaskQueryAsync_(taskId, &result);
    if (req == nullptr || waitAndFree(req) < 0)
        return -1;
    return result;
}

// Works from the socket without looking up the task, so the task need not be known to this client.
// The host name is needed only for the acknowledgement and for forgetting the connection if the
// send fails.
int resTaskQuerySock_(QZ_SOCKET s, int taskId, int value)
{
    char host[CONN_HOSTNAME_SIZE];
    connHostBySock_(static_cast<uint64_t>(s), host);
    int32_t body[3] = {taskId, value, 0};
    if (callOn(s, host, resReqTaskQuery, body, 64, xdrCodecOf<xdr_resSmallReq2>) < 0)
        return -1;
    int result = -1;
    resPendingReq *req =
        newResPending_(taskId, resCurSeq_(), s, &result, taskQueryDecode, nullptr, nullptr);
    if (req == nullptr)
        return -1;
    if (resPendingAdd_(req) < 0) {
        freeResPending_(req);
        return -1;
    }
    return waitAndFree(req) < 0 ? -1 : result;
}
}
