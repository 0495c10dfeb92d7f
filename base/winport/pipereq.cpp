// Pipe requests to the local services: one text line "type request" to the service's named
// pipe, one reply line "4 code" back.
#include <windows.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/port/port_netdrive.h"
#include "base/runtime/log.h"
#include "base/winport/secdesc.h"

namespace
{

// The reply that confirms a request, and the code the server sends for plain success.
constexpr int kReplyTag = 4;
constexpr int kServerOk = 8;

std::string pipePath(const char *host, const char *service, int type)
{
    const char *suffix = type == 3 || type == 30 ? ".passwdnpp" : ".srvnpp";
    std::string path = std::string("\\\\") + (host != nullptr && host[0] != '\0' ? host : ".") +
                       "\\pipe\\" + service + suffix;
    for (char &c : path)
        if (c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r')
            c = '_';
    return path;
}

// Opens the pipe, waiting while it is busy; INVALID_HANDLE_VALUE on any other failure. The
// server may identify the caller but not act as it.
HANDLE openPipe(const std::string &path)
{
    for (;;) {
        HANDLE h =
            CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                        SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION, nullptr);
        if (h != INVALID_HANDLE_VALUE || GetLastError() != ERROR_PIPE_BUSY)
            return h;
        if (!WaitNamedPipeA(path.c_str(), NMPWAIT_USE_DEFAULT_WAIT))
            return INVALID_HANDLE_VALUE;
    }
}

// A request to the password service may carry a password: on this host it goes only to a
// server running as the system, the administrators or the caller. (A remote server's process
// cannot be seen from here.)
bool mayCarrySecret(int type)
{
    return type == 3 || type == 30;
}

bool isThisHost(const char *host)
{
    if (host == nullptr || host[0] == '\0' || strcmp(host, ".") == 0)
        return true;
    char name[MAX_COMPUTERNAME_LENGTH + 1];
    DWORD size = sizeof name;
    return GetComputerNameA(name, &size) && _stricmp(name, host) == 0;
}

bool serverTrusted(HANDLE pipe)
{
    ULONG pid = 0;
    return GetNamedPipeServerProcessId(pipe, &pid) && isTrustedProcess_(pid);
}

// One decimal int after optional white space, as "%d" reads it; false when there is none or
// it does not fit an int.
bool readInt(const char **cursor, int *value)
{
    const char *p = *cursor;
    while (*p == ' ' || (*p >= '\t' && *p <= '\r'))
        p++;
    if (!((*p >= '0' && *p <= '9') || ((*p == '-' || *p == '+') && p[1] >= '0' && p[1] <= '9')))
        return false;
    char *end = nullptr;
    errno = 0;
    long v = strtol(p, &end, 10);
    if (errno == ERANGE || v < INT_MIN || v > INT_MAX)
        return false;
    *value = static_cast<int>(v);
    *cursor = end;
    return true;
}

// The result a reply gives: the server's code after the tag, 8 meaning success.
int replyResult(const char *reply)
{
    int tag = 0;
    int code = 0;
    const char *p = reply;
    if (!readInt(&p, &tag) || !readInt(&p, &code) || tag != kReplyTag)
        return PIPE_BAD_REPLY;
    return code == kServerOk ? 0 : code;
}

} // namespace

extern "C" {

int callPipeServer(const char *host, const char *service, int type, const char *request,
                   char *reply)
{
    if (request == nullptr || strnlen(request, PIPE_REQUEST_MAX + 1) > PIPE_REQUEST_MAX)
        return PIPE_REQUEST_TOO_LONG;
    if (service == nullptr)
        return PIPE_OPEN_FAILED;
    std::string path;
    std::string text;
    try {
        path = pipePath(host, service, type);
        text = std::to_string(type) + " " + request;
    } catch (...) {
        return PIPE_OPEN_FAILED;
    }
    HANDLE pipe = openPipe(path);
    if (pipe == INVALID_HANDLE_VALUE)
        return PIPE_OPEN_FAILED;
    if (mayCarrySecret(type) && isThisHost(host) && !serverTrusted(pipe)) {
        qz_logMsg(LOG_ERR, "%s: the server of <%s> runs under another account; nothing sent",
                  "callPipeServer", path.c_str());
        CloseHandle(pipe);
        return PIPE_OPEN_FAILED;
    }

    DWORD mode = PIPE_READMODE_MESSAGE;
    DWORD written = 0;
    // Room for the longest reply and a terminator, whatever the server sends.
    char answer[PIPE_REPLY_SIZE + 1] = "";
    DWORD got = 0;
    int result = PIPE_IO_FAILED;
    if (SetNamedPipeHandleState(pipe, &mode, nullptr, nullptr) &&
        WriteFile(pipe, text.c_str(), static_cast<DWORD>(text.size() + 1), &written, nullptr) &&
        written == text.size() + 1 && ReadFile(pipe, answer, PIPE_REPLY_SIZE, &got, nullptr) &&
        got > 0) {
        answer[got] = '\0';
        result = replyResult(answer);
    }
    answer[got <= PIPE_REPLY_SIZE ? got : PIPE_REPLY_SIZE] = '\0';
    if (reply != nullptr) {
        // The caller's buffer holds PIPE_REPLY_SIZE bytes with the terminator.
        size_t n = strnlen(answer, PIPE_REPLY_SIZE - 1);
        memcpy(reply, answer, n);
        reply[n] = '\0';
    }
    CloseHandle(pipe);
    return result;
}
}
