// Control pipes: the named pipes that carry signals to a job or a process. The owner serves
// one short text request per connection and answers it; the requester opens the pipe, sends
// the request and reads the answer (for a usage request, the usage record after it). Only the
// owner's user, the job's control users, SYSTEM and the administrators may open a pipe, no
// remote client is accepted, and every request is checked against the allowed users. Both ends
// use overlapped I/O with a time-out: a client that connects and says nothing, or never reads
// its answer, cannot hold the thread that serves the pipe.
#include "base/winport/ctrlpipe.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/rexec/xdrusage.h"
#include "base/runtime/log.h"
#include "base/winport/procwait.h"
#include "base/winport/proctable.h"
#include "base/winport/secdesc.h"
#include "base/winport/waitcommon.h"
#include "base/winport/winproc.h"

namespace
{

constexpr DWORD kPipeBuf = 64;
constexpr DWORD kPipeTimeoutMs = 30000;
constexpr DWORD kBusyFirstWaitMs = 1000;
// A usage record of a job with a million processes is far below this.
constexpr uint32_t kUsageMax = 64u << 20;

bool traceOn()
{
    return (LogClassBits[0] & LC_TRACE) != 0;
}

// A manual-reset event for one overlapped operation, closed with the scope.
class IoEvent : public winport::HandleGuard
{
  public:
    IoEvent() : HandleGuard(CreateEventA(nullptr, TRUE, FALSE, nullptr)) {}
};

// Waits for an overlapped operation that was started; on time-out it is cancelled and waited
// for, so that ov and the buffer are free again. TRUE when it completed (see GetLastError for
// ERROR_MORE_DATA), FALSE otherwise.
BOOL finishIo(HANDLE pipe, OVERLAPPED *ov, DWORD *done, DWORD timeoutMs)
{
    if (WaitForSingleObject(ov->hEvent, timeoutMs) != WAIT_OBJECT_0) {
        CancelIoEx(pipe, ov);
        const BOOL late = GetOverlappedResult(pipe, ov, done, TRUE);
        if (late)
            return TRUE; // it completed before the cancel took
        SetLastError(WAIT_TIMEOUT);
        return FALSE;
    }
    return GetOverlappedResult(pipe, ov, done, FALSE);
}

bool writeReply(HANDLE pipe, int answer)
{
    char msg[32];
    const int n = snprintf(msg, sizeof msg, "%d %d", CNTL_REPLY, answer);
    return cntlPipeWrite_(pipe, msg, static_cast<DWORD>(n + 1), CNTL_SERVE_TIMEOUT_MS) != 0;
}

// 1 when a client is connected, 0 when none came within waitMs, -1 when the pipe fails.
int awaitClient(HANDLE pipe, DWORD waitMs)
{
    IoEvent ev;
    if (ev.get() == nullptr)
        return -1;
    OVERLAPPED ov{};
    ov.hEvent = ev.get();
    if (ConnectNamedPipe(pipe, &ov))
        return 1;
    switch (GetLastError()) {
    case ERROR_PIPE_CONNECTED:
        return 1;
    case ERROR_NO_DATA: // a client came and went already
        DisconnectNamedPipe(pipe);
        return 0;
    case ERROR_IO_PENDING:
        break;
    default:
        return -1;
    }
    DWORD unused = 0;
    return finishIo(pipe, &ov, &unused, waitMs) ? 1 : 0;
}

// After the answer: a disconnect throws away what the client has not read yet, so the owner
// waits (bounded) until the client has closed its end.
void awaitClientClose(HANDLE pipe)
{
    const ULONGLONG deadline = GetTickCount64() + CNTL_SERVE_TIMEOUT_MS;
    char sink[kPipeBuf];
    for (;;) {
        const ULONGLONG now = GetTickCount64();
        if (now >= deadline)
            return;
        DWORD got = 0;
        if (cntlPipeRead_(pipe, sink, sizeof sink, &got, static_cast<DWORD>(deadline - now)) == 0)
            return; // closed (broken pipe), failed or timed out
    }
}

using Request = cntlRequest;

// "1033 sig arg exception" or "1024 sig arg"; false for anything else.
bool parseRequest(const char *text, Request *req)
{
    int code = 0;
    int a = 0;
    int b = 0;
    int c = 0;
    const int n = sscanf(text, "%d %d %d %d", &code, &a, &b, &c);
    if (n == 4 && code == CNTL_REQUEST_EXT) {
        *req = {a, b, c};
        return true;
    }
    if (n >= 3 && code == CNTL_REQUEST) {
        *req = {a, b, 0};
        return true;
    }
    return false;
}

// A process-mode signal: its handler runs on a thread of its own.
int runHandler(int sig)
{
    if (sig < 0 || sig >= PORT_NSIG)
        return 0;
    procSigHandler_t handler;
    EnterCriticalSection(&procTable_.lock);
    handler = procTable_.handlers[sig];
    LeaveCriticalSection(&procTable_.lock);
    if (handler == PROC_SIG_DFL || handler == PROC_SIG_IGN)
        return 0;
    return procRunHandler_(handler, sig);
}

// The user check of a request: 0 allowed, 1 denied, -1 cannot tell.
int checkUser(HANDLE pipe, int mode)
{
    if (mode == CNTL_MODE_JOB)
        return checkPipeClient_(pipe, jobState_.cntlUser1, jobState_.cntlUser2);
    char user1[PROC_USER_MAX];
    char user2[PROC_USER_MAX];
    EnterCriticalSection(&procTable_.lock);
    memcpy(user1, procTable_.procUser1, sizeof user1);
    memcpy(user2, procTable_.procUser2, sizeof user2);
    LeaveCriticalSection(&procTable_.lock);
    return checkPipeClient_(pipe, user1, user2);
}

void notSupported(int sig)
{
    if (traceOn())
        qz_logMsg(LOG_DEBUG3, "sigCntlServe: Signal %d of a process is not supported now", sig);
}

// Carries out a request; the answer the requester gets is derived from the result (see
// sigCntlServe), or is *answer when the action decided it.
int act(HANDLE pipe, int mode, const Request &req, int *answer)
{
    const bool job = mode == CNTL_MODE_JOB;
    switch (req.sig) {
    case PORT_SIGKILL:
        if (!job) {
            // A kill would end the process that hosts the library: not carried out here.
            notSupported(req.sig);
            *answer = CNTL_BAD_REQUEST;
            return 0;
        }
        return req.exception != 0 ? jobCntlKillExcept(req.exception) : jobCntlKill(req.argument);
    case PORT_SIGCONT:
    case PORT_SIGSTOP: {
        if (!job) {
            notSupported(req.sig);
            *answer = CNTL_BAD_REQUEST;
            return 0;
        }
        const bool cont = req.sig == PORT_SIGCONT;
        if (jobState_.state == (cont ? JOB_RUNNING : JOB_STOPPED)) {
            *answer = CNTL_SAME_STATE;
            return 0;
        }
        return cont ? jobCntlCont() : jobCntlStop();
    }
    case CNTL_USAGE:
        if (!job) {
            *answer = CNTL_BAD_REQUEST;
            return 0;
        }
        return jobCntlUsage(pipe);
    default:
        if (job)
            return jobCntlSig(req.sig);
        if (req.sig < 0 || req.sig >= PORT_NSIG) {
            *answer = CNTL_BAD_REQUEST;
            return 0;
        }
        return runHandler(req.sig);
    }
}

bool setReadMode(HANDLE pipe, DWORD wait)
{
    DWORD mode = PIPE_READMODE_MESSAGE | wait;
    return SetNamedPipeHandleState(pipe, &mode, nullptr, nullptr) != 0;
}

// Opens a requester's end, waiting while the pipe is busy; NULL when it cannot be had.
HANDLE openPipe(const char *name, int id)
{
    const DWORD start = GetTickCount();
    DWORD waitMs = kBusyFirstWaitMs;
    for (;;) {
        // Identification only: the owner may learn who asks, never act as the requester.
        HANDLE h = CreateFileA(
            name, CNTL_PIPE_ACCESS, 0, nullptr, OPEN_EXISTING,
            FILE_FLAG_OVERLAPPED | SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION, nullptr);
        if (h != INVALID_HANDLE_VALUE)
            return h;
        if (GetLastError() != ERROR_PIPE_BUSY || GetTickCount() - start >= kPipeTimeoutMs)
            break;
        if (!WaitNamedPipeA(name, waitMs))
            ++waitMs;
    }
    if (traceOn())
        qz_logMsg(LOG_DEBUG,
                  "sigCntlRequest_: Can't open pipe <%s>: %N or the file was deleted when "
                  "corresponding job<PID = %d> was killed",
                  name, id);
    return nullptr;
}

// A control pipe is served by the process its name gives (the job's or the process's id)
// under this account, SYSTEM or the administrators. Whoever else took the name first is told
// nothing and believed in nothing.
bool expectedServer(HANDLE pipe, const char *host, const char *name, int id)
{
    ULONG pid = 0;
    if (!GetNamedPipeServerProcessId(pipe, &pid)) {
        qz_logMsg(LOG_ERR, "%s: GetNamedPipeServerProcessId(%s) failed: %N", "sigCntlRequest_",
                  name);
        return false;
    }
    const bool local = host == nullptr;
    if (static_cast<int>(pid) == id && ((local && isTrustedProcess_(pid)) || isTrustedOwner_(pipe)))
        return true;
    qz_logMsg(LOG_ERR,
              "%s: Pipe <%s> is served by process %lu, not by process %d of this account or an "
              "administrator; nothing sent",
              "sigCntlRequest_", name, static_cast<unsigned long>(pid), id);
    return false;
}

// The usage exchange after the owner's first answer: go-ahead, length, record.
int readUsage(HANDLE pipe, jRusage *usage)
{
    const char *fn = "sigCntlRequest_";
    char ask[32];
    const int n = snprintf(ask, sizeof ask, "%d %d", CNTL_REPLY, CNTL_GO_AHEAD);
    DWORD done = 0;
    if (!cntlPipeWrite_(pipe, ask, static_cast<DWORD>(n + 1), kPipeTimeoutMs)) {
        qz_logMsg(LOG_ERR, "%s: WriteFile ask JRusage failed: %d", fn,
                  static_cast<int>(GetLastError()));
        return CNTL_FAILED;
    }
    uint32_t len = 0;
    done = 0;
    if (cntlPipeRead_(pipe, &len, sizeof len, &done, kPipeTimeoutMs) == 0 || done != sizeof len ||
        len == 0 || len > kUsageMax) {
        qz_logMsg(LOG_ERR, "%s: ReadFile() reading msg size: %d, err=%d", fn, static_cast<int>(len),
                  static_cast<int>(GetLastError()));
        return CNTL_FAILED;
    }
    char *buf = static_cast<char *>(malloc(len));
    if (buf == nullptr) {
        qz_logMsg(LOG_ERR, "%s: malloc failed to allocate msg buffer, err=%d", fn,
                  static_cast<int>(GetLastError()));
        return CNTL_FAILED;
    }
    int rc = 0;
    done = 0;
    if (cntlPipeRead_(pipe, buf, len, &done, kPipeTimeoutMs) != 1 || done != len) {
        qz_logMsg(LOG_ERR, "%s: ReadFile JRusage failed: %d", fn, static_cast<int>(GetLastError()));
        rc = CNTL_FAILED;
    } else if (setBufToJRusage(buf, static_cast<int>(len), usage) != 0) {
        rc = CNTL_FAILED;
    }
    free(buf);
    return rc;
}

int exchange(HANDLE pipe, const char *name, int exception, int sig, jRusage *usage, int argument)
{
    const char *fn = "sigCntlRequest_";
    if (!setReadMode(pipe, PIPE_WAIT)) {
        if (traceOn())
            qz_logMsg(LOG_DEBUG, "%s: SetNamePipeHandleState(%s) failed: %N", fn, name);
        return CNTL_FAILED;
    }
    char msg[64];
    const int n =
        exception != 0
            ? snprintf(msg, sizeof msg, "%d %d %d %d", CNTL_REQUEST_EXT, sig, argument, exception)
            : snprintf(msg, sizeof msg, "%d %d %d", CNTL_REQUEST, sig, argument);
    if (!cntlPipeWrite_(pipe, msg, static_cast<DWORD>(n + 1), kPipeTimeoutMs)) {
        if (traceOn())
            qz_logMsg(LOG_DEBUG, "%s: WriteFile(%s, %s) failed: %N", fn, name, msg);
        return CNTL_FAILED;
    }
    // A kill answers after its grace period.
    const DWORD replyMs = kPipeTimeoutMs + (argument > 0 ? static_cast<DWORD>(argument) : 0);
    char reply[kPipeBuf + 1] = "";
    DWORD done = 0;
    if (cntlPipeRead_(pipe, reply, kPipeBuf, &done, replyMs) != 1 || done == 0) {
        if (traceOn())
            qz_logMsg(LOG_DEBUG, "%s: ReadFile(%s) failed: %N", fn, name);
        return CNTL_FAILED;
    }
    reply[done] = '\0';
    int code = 0;
    int answer = 0;
    if (sscanf(reply, "%d %d", &code, &answer) != 2 || code != CNTL_REPLY)
        return CNTL_FAILED;
    if (answer != sig)
        return CNTL_REPLY;
    return sig == CNTL_USAGE ? readUsage(pipe, usage) : 0;
}

int actHere(void *, HANDLE pipe, int mode, const cntlRequest *req, int *answer)
{
    return cntlAct_(pipe, mode, req, answer);
}

// Reads, carries out (through run) and answers one request; *heard when a request arrived.
int serveRequest(HANDLE pipe, int mode, bool *heard, cntlRunner_t run, void *ctx)
{
    char msg[kPipeBuf + 1];
    DWORD got = 0;
    if (cntlPipeRead_(pipe, msg, kPipeBuf, &got, CNTL_SERVE_TIMEOUT_MS) != 1 || got == 0) {
        // Nothing readable came: the answer is a courtesy, the client may be gone.
        writeReply(pipe, CNTL_FAILED);
        return -1;
    }
    *heard = true;
    msg[got] = '\0';
    // Who asks is settled before anything of the request is answered: a stranger learns
    // nothing, not even whether the request was well formed.
    Request req{};
    const bool parsed = parseRequest(msg, &req);
    const int check = checkUser(pipe, mode);
    if (check != 0) {
        if (check == 1 && traceOn())
            qz_logMsg(parsed && mode == CNTL_MODE_JOB && req.sig == PORT_SIGKILL ? LOG_DEBUG
                                                                                 : LOG_DEBUG3,
                      "sigCntlServe: Request denied");
        writeReply(pipe, check == 1 ? CNTL_DENIED : CNTL_FAILED);
        return check == 1 ? 0 : -1;
    }
    if (!parsed) {
        writeReply(pipe, CNTL_BAD_REQUEST);
        return 0;
    }
    if (req.exception != 0 && req.sig != PORT_SIGKILL) {
        writeReply(pipe, CNTL_FAILED);
        return -1;
    }
    if (traceOn())
        qz_logMsg(LOG_DEBUG3, "sigCntlServe: Handle request %d", req.sig);
    int answer = 0;
    const int rc = run(ctx, pipe, mode, &req, &answer);
    if (answer != 0) {
        writeReply(pipe, answer);
        return 0;
    }
    if (rc == 4)
        return 0; // the usage exchange answered for itself
    writeReply(pipe, rc == -1 ? CNTL_FAILED : rc == 1 ? CNTL_ENDED : req.sig);
    return rc;
}

} // namespace

extern "C" {

int cntlPipeName_(char *buf, size_t size, const char *host, const char *kind, int id)
{
    const int n = host != nullptr ? snprintf(buf, size, "\\\\%s\\pipe\\%s.%d", host, kind, id)
                                  : snprintf(buf, size, "\\\\.\\pipe\\%s.%d", kind, id);
    return n < 0 || static_cast<size_t>(n) >= size ? -1 : 0;
}

HANDLE createCntlPipe_(const char *name, const char *user1, const char *user2)
{
    PSECURITY_DESCRIPTOR sd = makeOwnerSD_(user1, user2, CNTL_PIPE_ACCESS);
    if (sd == nullptr)
        return nullptr;
    SECURITY_ATTRIBUTES sa{sizeof sa, sd, FALSE};
    HANDLE h = CreateNamedPipeA(
        name, PIPE_ACCESS_DUPLEX | FILE_FLAG_FIRST_PIPE_INSTANCE | FILE_FLAG_OVERLAPPED,
        PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS,
        PIPE_UNLIMITED_INSTANCES, kPipeBuf, kPipeBuf, kPipeTimeoutMs, &sa);
    const DWORD err = GetLastError();
    free(sd);
    if (h != INVALID_HANDLE_VALUE)
        return h;
    if (err == ERROR_ACCESS_DENIED || err == ERROR_PIPE_BUSY)
        qz_logMsg(LOG_ERR, "%s: Pipe <%s> is already taken by another program", "createCntlPipe_",
                  name);
    SetLastError(err);
    return nullptr;
}

int checkPipeClient_(HANDLE pipe, const char *user1, const char *user2)
{
    if (!ImpersonateNamedPipeClient(pipe))
        return -1;
    char name[PROC_USER_MAX + 1] = "";
    DWORD len = sizeof name;
    const BOOL named = GetUserNameA(name, &len);
    if (!RevertToSelf() || !named)
        return -1;
    const bool allowed = (user1 != nullptr && *user1 != '\0' && strcmp(name, user1) == 0) ||
                         (user2 != nullptr && *user2 != '\0' && strcmp(name, user2) == 0);
    return allowed ? 0 : 1;
}

int sigCntlPipeWait_(HANDLE pipe, int mode, DWORD waitMs)
{
    return sigCntlPipeWaitVia_(pipe, mode, waitMs, actHere, nullptr);
}

int sigCntlPipeWaitVia_(HANDLE pipe, int mode, DWORD waitMs, cntlRunner_t run, void *ctx)
{
    if (awaitClient(pipe, waitMs) != 1)
        return 0;
    if (traceOn())
        qz_logMsg(LOG_DEBUG3, "sigCntlPipeChk: Pipe connected");
    bool heard = false;
    const int rc = serveRequest(pipe, mode, &heard, run, ctx);
    if (heard)
        awaitClientClose(pipe);
    DisconnectNamedPipe(pipe);
    if (traceOn())
        qz_logMsg(LOG_DEBUG3, "sigCntlPipeChk: Pipe disconnected");
    return rc > 0 ? rc : (rc == -1 ? -1 : 0);
}

int sigCntlPipeChk(HANDLE pipe, int mode)
{
    return sigCntlPipeWait_(pipe, mode, 0);
}

int sigCntlServe(HANDLE pipe, int mode)
{
    bool heard = false;
    return serveRequest(pipe, mode, &heard, actHere, nullptr);
}

int cntlAct_(HANDLE pipe, int mode, const cntlRequest *req, int *answer)
{
    return act(pipe, mode, *req, answer);
}

int cntlPipeRead_(HANDLE pipe, void *buf, DWORD size, DWORD *got, DWORD timeoutMs)
{
    *got = 0;
    IoEvent ev;
    if (ev.get() == nullptr)
        return 0;
    OVERLAPPED ov{};
    ov.hEvent = ev.get();
    if (!ReadFile(pipe, buf, size, nullptr, &ov) && GetLastError() != ERROR_IO_PENDING &&
        GetLastError() != ERROR_MORE_DATA)
        return 0;
    if (finishIo(pipe, &ov, got, timeoutMs))
        return 1;
    return GetLastError() == ERROR_MORE_DATA ? 2 : 0;
}

int cntlPipeWrite_(HANDLE pipe, const void *buf, DWORD size, DWORD timeoutMs)
{
    IoEvent ev;
    if (ev.get() == nullptr)
        return 0;
    OVERLAPPED ov{};
    ov.hEvent = ev.get();
    if (!WriteFile(pipe, buf, size, nullptr, &ov) && GetLastError() != ERROR_IO_PENDING)
        return 0;
    DWORD done = 0;
    return finishIo(pipe, &ov, &done, timeoutMs) && done == size ? 1 : 0;
}

int sigCntlRequest_(const char *host, int id, int exception, int signal, jRusage *usage,
                    int argument, int options)
{
    if (signal == CNTL_USAGE && usage == nullptr)
        return CNTL_BAD_REQUEST;
    char name[CNTL_PIPE_NAME_MAX];
    const char *kind = (options & PROC_OPT_JOB) ? CNTL_PIPE_JOB : CNTL_PIPE_PROCESS;
    if (cntlPipeName_(name, sizeof name, host, kind, id) != 0)
        return -1;
    HANDLE pipe = openPipe(name, id);
    if (pipe == nullptr)
        return -1;
    if (!expectedServer(pipe, host, name, id)) {
        CloseHandle(pipe);
        return -1;
    }
    const int rc = signal == 0 ? 0 : exchange(pipe, name, exception, signal, usage, argument);
    CloseHandle(pipe);
    return rc;
}

} // extern "C"
