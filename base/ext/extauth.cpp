// External authentication: the authentication record a request carries as QZM_AUTH asks,
// zadaz in client mode for a credential, and the check of received credentials by one zadaz
// server kept running on pipes. Credentials are never logged, only their length.
#include "base/ext/extauth.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/ext/extprog.h"
#include "base/ext/extprog_seam.h"
#include "base/net/sockaddr.h"
#include "base/wire/xdrauth.h"
#include "base/env/confenv.h"
#include "base/runtime/errors.h"
#include "base/runtime/log.h"
#include "base/runtime/pathjoin.h"
#include "base/runtime/util.h"
#include "base/port/port.h"
#include "base/port/port_wait.h"

namespace
{

constexpr const char *kVerifyFn = "verifyZAdaz/lib.zadaz";
constexpr size_t kPathSize = 1024;
constexpr int kAddrSize = 64;

// The zadaz server: process-wide and unlocked; checks are made one at a time.
struct ZadazServer {
    bool connected = false;
    procHandle_t toServer{};
    procHandle_t fromServer{};
    procInfo info{};
} server;

bool trace()
{
    return (LogClassBits[0] & LC_TRACE) != 0;
}

bool authTrace()
{
    return (LogClassBits[0] & (LC_TRACE | LC_AUTH)) != 0;
}

bool authIs(const char *mode)
{
    const char *value = baseConfParams[QZM_AUTH].value;
    return value != nullptr && strcmp(value, mode) == 0;
}

// QZM_SERVERDIR's "zadaz.exe"; false when QZM_SERVERDIR is unset or the path does not fit. A
// folder that is no valid text in the code page is said here, in one line, as the gate says it.
bool zadazPath(char (&path)[kPathSize], const char *fn)
{
    path[0] = '\0';
    const char *dir = baseConfParams[QZM_SERVERDIR].value;
    if (dir == nullptr)
        return false;
    if (qzJoinPath_(path, sizeof path, dir, "zadaz.exe") == 0)
        return true;
    if (errno == EILSEQ) {
        char why[kPathSize + 128];
        snprintf(why, sizeof why,
                 "QZM_SERVERDIR <%s> is not valid text in the system's code page (give the "
                 "folder's name in that code page)",
                 dir);
        extprogSayNotRun_(fn, why);
    }
    return false;
}

// Steps common to getAuth and getAuthUser_ once the user id is known.
int fillKind(authRecord *auth, const char *host)
{
    auth->gid = static_cast<int32_t>(getgid());
    if (authIs("ident")) {
        auth->kind = AUTH_IDENT;
        auth->data.value = 0;
        return 0;
    }
    if (authIs("zadaz")) {
        auth->kind = AUTH_ZADAZ;
        return runZAdaz(auth, host);
    }
    auth->kind = AUTH_NONE;
    auth->data.value = 0;
    return 0;
}

// A field of the check line: words are split at blanks and lines at newlines, so a field
// with either (or any other control character) could pose as other fields or another check.
bool fieldClean(const char *text)
{
    for (const unsigned char *p = reinterpret_cast<const unsigned char *>(text); *p != '\0'; ++p)
        if (*p <= ' ' || *p == 0x7f)
            return false;
    return true;
}

// An environment value of the check line; "NULL" when unset.
const char *envField(const char *name)
{
    const char *value = getenv(name);
    return value != nullptr && *value != '\0' ? value : "NULL";
}

// The check line for a credential, or false when a field would break its form.
bool checkLine(const authRecord *auth, const sockaddr *peer, std::string &line)
{
    char name[AUTH_USERNAME_SIZE + 1];
    const size_t n = strnlen(auth->userName, AUTH_USERNAME_SIZE);
    memcpy(name, auth->userName, n);
    name[n] = '\0';
    const char *user = stripUserDomain(name);
    const char *env[4] = {envField("QZM_ZADAZ_CLIENT"), envField("QZM_ZADAZ_SERVER"),
                          envField("QZM_ZADAZ_AUX_DATA"), envField("QZM_ZADAZ_AUX_STATUS")};
    bool clean = user != nullptr && *user != '\0' && fieldClean(user);
    for (const char *v : env)
        clean = clean && fieldClean(v);
    if (!clean) {
        qz_logMsg(LOG_ERR,
                  "%s: a user name or zadaz value with blanks or control characters; "
                  "credential refused",
                  kVerifyFn);
        return false;
    }
    char addr[kAddrSize + 1] = "";
    int port = 0;
    if (peer != nullptr) {
        if (sockaddr_ntop(peer, addr, sizeof addr, 0) == nullptr)
            addr[0] = '\0';
        port = ntohs(sockaddr_getPort(peer));
    }
    const char *fmt = "%d %d %s %s %d %d %s %s %s %s\n";
    const int size = snprintf(nullptr, 0, fmt, auth->uid, auth->gid, user, addr, port,
                              auth->data.authBase.len, env[0], env[1], env[2], env[3]);
    if (size < 0)
        return false;
    line.resize(static_cast<size_t>(size) + 1);
    snprintf(line.data(), line.size(), fmt, auth->uid, auth->gid, user, addr, port,
             auth->data.authBase.len, env[0], env[1], env[2], env[3]);
    line.pop_back();
    return true;
}

// Forgets the server: its pipes are closed and its process ended and collected.
void dropServer()
{
    extprogClose_(server.toServer);
    extprogClose_(server.fromServer);
    server.connected = false;
    if (procIsAlive_(server.info.pid) == 0)
        extprogTerminate_(&server.info);
    int status = 0;
    procWaitChld_(server.info.pid, &status, nullptr, 0);
    memset(&server.info, 0, sizeof server.info);
}

bool startServer(char *path, const std::string &line)
{
    char serverOption[] = "-s";
    char *argv[] = {path, serverOption, nullptr};
    if (createPipes(argv, &server.toServer, &server.fromServer, &server.info) != 0) {
        qz_logMsg(LOG_ERR, "%s: %s(%s) failed. %M", kVerifyFn, "createPipes", line.c_str());
        return false;
    }
    // The thread and process handles stay with the process table, which closes them when the
    // server is collected.
    server.connected = true;
    qz_logMsg(LOG_INFO, "%s: zadaz server created with FD <%d>", kVerifyFn,
              static_cast<int>((intptr_t)server.toServer));
    return true;
}

} // namespace

extern "C" {

int getAuth(authRecord *auth, const char *host)
{
    if (auth == nullptr) {
        qzerrno = QZE_BAD_ARGS;
        return -1;
    }
    auth->kind = AUTH_NONE;
    auth->data.value = 0;
    auth->uid = static_cast<int32_t>(getuid());
    if (getQZMUser_(auth->userName, AUTH_USERNAME_SIZE) != 0) {
        if (authTrace())
            qz_logMsg(LOG_DEBUG, "%s: %s() failed. %M.", "getAuth", "getQZMUser_");
        qzerrno = QZE_BADUSER;
        return -1;
    }
    return fillKind(auth, host);
}

int getAuthUser_(authRecord *auth, const char *host)
{
    if (auth == nullptr) {
        qzerrno = QZE_BAD_ARGS;
        return -1;
    }
    char name[AUTH_USERNAME_SIZE + 1];
    const size_t n = strnlen(auth->userName, AUTH_USERNAME_SIZE);
    memcpy(name, auth->userName, n);
    name[n] = '\0';
    auth->kind = AUTH_NONE;
    auth->data.value = 0;
    int uid = -1;
    if (getOSUid_(name, &uid) != 0)
        return -1;
    auth->uid = uid;
    return fillKind(auth, host);
}

int runZAdaz(authRecord *auth, const char *host)
{
    static const char fn[] = "runZAdaz";
    if (auth == nullptr || host == nullptr) {
        qzerrno = QZE_EAUTH;
        return -1;
    }
    auth->data.authBase.len = 0;
    auth->data.authBase.bytes = nullptr;
    char path[kPathSize];
    if (!zadazPath(path, fn)) {
        if (authTrace())
            qz_logMsg(LOG_ERR, "%s: %s(%s) failed.", fn, "runEClient", path);
        qzerrno = QZE_EAUTH;
        return -1;
    }
    char clientOption[] = "-c";
    char *argv[] = {path, clientOption, const_cast<char *>(host), nullptr};
    if (trace())
        qz_logMsg(LOG_DEBUG, "runZAdaz(): path=<%s>", path);
    dariOutput out{0, nullptr};
    if (runEClient(&out, argv) != 0) {
        if (authTrace())
            qz_logMsg(LOG_ERR, "%s: %s(%s) failed.", fn, "runEClient", path);
        qzerrno = QZE_EAUTH;
        return -1;
    }
    if (out.length == 0) {
        if (authTrace())
            qz_logMsg(LOG_DEBUG, "runZAdaz: <%s> got no data", path);
        qzerrno = QZE_EAUTH;
        return -1;
    }
    // The output is already a terminated heap buffer: the record takes it over.
    auth->data.authBase.bytes = out.data;
    auth->data.authBase.len = out.length;
    if (authTrace())
        qz_logMsg(LOG_DEBUG, "runZAdaz: <%s> got len=%d", path, out.length);
    return 0;
}

int verifyZAdaz(const authRecord *auth, const sockaddr *peer)
{
    if (trace())
        qz_logMsg(LOG_DEBUG, "%s ...", kVerifyFn);
    if (!authIs("zadaz") || auth == nullptr)
        return -1;
    const int32_t credLen = auth->data.authBase.len;
    const char *cred = auth->data.authBase.bytes;
    if (auth->kind != AUTH_ZADAZ || credLen < 0 || (credLen > 0 && cred == nullptr))
        return -1;
    std::string line;
    if (!checkLine(auth, peer, line))
        return -1;
    const int lineLen = static_cast<int>(line.size());
    const int shown = lineLen - 1; // logged without its newline
    char path[kPathSize];
    if (!zadazPath(path, kVerifyFn)) {
        if (errno == EILSEQ)
            return -1; // said
        qz_logMsg(LOG_ERR, "%s: %s(%.*s) failed. %M", kVerifyFn, "createPipes", shown,
                  line.c_str());
        return -1;
    }
    if (authTrace())
        qz_logMsg(LOG_DEBUG, "%s: <%.*s> path <%s> connected=%d", kVerifyFn, shown, line.c_str(),
                  path, server.connected ? 1 : 0);
    if (server.connected && areValidPipes(&server.info) != 0) {
        qz_logMsg(LOG_INFO, "%s: %s(%.*s) failed.", kVerifyFn, "areValidPipes", shown,
                  line.c_str());
        dropServer();
    }
    if (!server.connected && !startServer(path, line))
        return -1;

    int cc = extprogWrite_(server.toServer, line.data(), lineLen);
    if (cc != lineLen) {
        qz_logMsg(LOG_ERR, "%s: b_write_fix <%.*s> failed, cc=%d, i=%d: %m", kVerifyFn, shown,
                  line.c_str(), cc, lineLen);
        dropServer();
        return -1;
    }
    if (authTrace())
        qz_logMsg(LOG_DEBUG, "%s: b_write_fix <%.*s> ok, cc=%d, i=%d", kVerifyFn, shown,
                  line.c_str(), cc, lineLen);
    cc = extprogWrite_(server.toServer, cred, credLen);
    if (cc != credLen) {
        qz_logMsg(LOG_ERR, "%s: b_write_fix <%.*s> failed, zadaz.len=%d, cc=%d", kVerifyFn, shown,
                  line.c_str(), credLen, cc);
        dropServer();
        return -1;
    }
    if (authTrace())
        qz_logMsg(LOG_DEBUG, "%s: b_write_fix <%.*s> ok, zadaz.len=%d cc=%d", kVerifyFn, shown,
                  line.c_str(), credLen, cc);
    char answer = '\0';
    cc = extprogRead_(server.fromServer, &answer, 1);
    if (cc != 1) {
        qz_logMsg(LOG_ERR, "%s: b_read_fix <%.*s> failed, cc=%d: %m", kVerifyFn, shown,
                  line.c_str(), cc);
        dropServer();
        return -1;
    }
    if (answer == '1')
        return 0;
    // A refusal: the server stays for the next check.
    qz_logMsg(LOG_ERR, "%s: zadaz <%.*s> len=%d failed, rc=%c", kVerifyFn, shown, line.c_str(),
              credLen, answer);
    return -1;
}

// setEnvVar_ sets the empty text (which removes the variable) for NULL.
void setZadazClient_(const char *value)
{
    setEnvVar_("QZM_ZADAZ_CLIENT", value);
}

void setZadazServer_(const char *value)
{
    setEnvVar_("QZM_ZADAZ_SERVER", value);
}

void setZadazAuxData_(const char *value)
{
    setEnvVar_("QZM_ZADAZ_AUX_DATA", value);
}

void setZadazAuxStatus_(const char *value)
{
    setEnvVar_("QZM_ZADAZ_AUX_STATUS", value);
}

void zadazServerReset_(void)
{
    if (server.connected)
        dropServer();
}

int zadazServerPid_(void)
{
    return server.connected ? server.info.pid : 0;
}

} // extern "C"
