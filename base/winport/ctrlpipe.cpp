// Control pipes: the named pipes that carry signals to a job or a process. The owner serves
// one short text request per connection and answers it; the requester opens the pipe, sends
// the request and reads the answer (for a usage request, the usage record after it). Only the
// owner's user, the job's control users, SYSTEM and the administrators may open a pipe, no
// remote client is accepted, and every request is checked against the allowed users.
#include "base/winport/ctrlpipe.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/rexec/xdrusage.h"
#include "base/runtime/log.h"
#include "base/winport/procwait.h"
#include "base/winport/proctable.h"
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

bool writeReply(HANDLE pipe, int answer)
{
    char msg[32];
    const int n = snprintf(msg, sizeof msg, "%d %d", CNTL_REPLY, answer);
    DWORD written = 0;
    return WriteFile(pipe, msg, static_cast<DWORD>(n + 1), &written, nullptr) &&
           written == static_cast<DWORD>(n + 1);
}

struct Request {
    int sig = 0;
    int argument = 0;
    int exception = 0;
};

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
        HANDLE h = CreateFileA(name, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                               SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION, nullptr);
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

// The usage exchange after the owner's first answer: go-ahead, length, record.
int readUsage(HANDLE pipe, jRusage *usage)
{
    const char *fn = "sigCntlRequest_";
    char ask[32];
    const int n = snprintf(ask, sizeof ask, "%d %d", CNTL_REPLY, CNTL_GO_AHEAD);
    DWORD done = 0;
    if (!WriteFile(pipe, ask, static_cast<DWORD>(n + 1), &done, nullptr)) {
        qz_logMsg(LOG_ERR, "%s: WriteFile ask JRusage failed: %d", fn,
                  static_cast<int>(GetLastError()));
        return CNTL_FAILED;
    }
    uint32_t len = 0;
    done = 0;
    if ((!ReadFile(pipe, &len, sizeof len, &done, nullptr) && GetLastError() != ERROR_MORE_DATA) ||
        done != sizeof len || len == 0 || len > kUsageMax) {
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
    if (!ReadFile(pipe, buf, len, &done, nullptr) || done != len) {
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
    DWORD done = 0;
    if (!WriteFile(pipe, msg, static_cast<DWORD>(n + 1), &done, nullptr)) {
        if (traceOn())
            qz_logMsg(LOG_DEBUG, "%s: WriteFile(%s, %s) failed: %N", fn, name, msg);
        return CNTL_FAILED;
    }
    char reply[kPipeBuf + 1] = "";
    done = 0;
    if (!ReadFile(pipe, reply, kPipeBuf, &done, nullptr) || done == 0) {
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
    PSECURITY_DESCRIPTOR sd = makeOwnerSD_(user1, user2, GENERIC_READ | GENERIC_WRITE);
    if (sd == nullptr)
        return nullptr;
    SECURITY_ATTRIBUTES sa{sizeof sa, sd, FALSE};
    HANDLE h = CreateNamedPipeA(name, PIPE_ACCESS_DUPLEX | FILE_FLAG_FIRST_PIPE_INSTANCE,
                                PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_NOWAIT |
                                    PIPE_REJECT_REMOTE_CLIENTS,
                                PIPE_UNLIMITED_INSTANCES, kPipeBuf, kPipeBuf, kPipeTimeoutMs, &sa);
    free(sd);
    return h == INVALID_HANDLE_VALUE ? nullptr : h;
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

int sigCntlPipeChk(HANDLE pipe, int mode)
{
    int rc = 0;
    const DWORD err = ConnectNamedPipe(pipe, nullptr) ? ERROR_PIPE_CONNECTED : GetLastError();
    if (err == ERROR_PIPE_CONNECTED) {
        if (traceOn())
            qz_logMsg(LOG_DEBUG3, "sigCntlPipeChk: Pipe connected");
        setReadMode(pipe, PIPE_WAIT);
        rc = sigCntlServe(pipe, mode);
        // A disconnect throws away an answer the requester has not read yet.
        FlushFileBuffers(pipe);
        setReadMode(pipe, PIPE_NOWAIT);
        DisconnectNamedPipe(pipe);
        if (traceOn())
            qz_logMsg(LOG_DEBUG3, "sigCntlPipeChk: Pipe disconnected");
    } else if (err == ERROR_NO_DATA) {
        DisconnectNamedPipe(pipe);
    }
    return rc > 0 ? rc : (rc == -1 ? -1 : 0);
}

int sigCntlServe(HANDLE pipe, int mode)
{
    char msg[kPipeBuf + 1];
    DWORD got = 0;
    if (!ReadFile(pipe, msg, kPipeBuf, &got, nullptr) || got == 0) {
        writeReply(pipe, CNTL_FAILED);
        return -1;
    }
    msg[got] = '\0';
    Request req;
    if (!parseRequest(msg, &req)) {
        writeReply(pipe, CNTL_BAD_REQUEST);
        return 0;
    }
    if (req.exception != 0 && req.sig != PORT_SIGKILL) {
        writeReply(pipe, CNTL_FAILED);
        return -1;
    }
    if (traceOn())
        qz_logMsg(LOG_DEBUG3, "sigCntlServe: Handle request %d", req.sig);
    const int check = checkUser(pipe, mode);
    if (check != 0) {
        if (check == 1 && traceOn())
            qz_logMsg(mode == CNTL_MODE_JOB && req.sig == PORT_SIGKILL ? LOG_DEBUG : LOG_DEBUG3,
                      "sigCntlServe: Request denied");
        writeReply(pipe, check == 1 ? CNTL_DENIED : CNTL_FAILED);
        return check == 1 ? 0 : -1;
    }
    int answer = 0;
    const int rc = act(pipe, mode, req, &answer);
    if (answer != 0) {
        writeReply(pipe, answer);
        return 0;
    }
    if (rc == 4)
        return 0; // the usage exchange answered for itself
    writeReply(pipe, rc == -1 ? CNTL_FAILED : rc == 1 ? CNTL_ENDED : req.sig);
    return rc;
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
    const int rc = signal == 0 ? 0 : exchange(pipe, name, exception, signal, usage, argument);
    CloseHandle(pipe);
    return rc;
}

} // extern "C"
