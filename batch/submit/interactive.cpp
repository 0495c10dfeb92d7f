// Interactive and waiting submissions: the raru socket before sending, raru run and waited for
// after the master accepted the job.
#include "batch/submit/interactive.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/env/confenv.h"
#include "base/net/fixio.h"
#include "base/net/sockets.h"
#include "base/port/port_process.h"
#include "base/port/sockcompat.h"
#include "base/runtime/errors.h"
#include "base/runtime/log.h"
#include "base/runtime/util.h"
#include "batch/api/qzbinit.h"
#include "batch/api/qzbutil.h"
#include "batch/submit/raruexit.h"
#include "batch/submit/suberr.h"
#include "batch/submit/subparams.h"
#include "base/runtime/pathjoin.h"

#if defined(_WIN32)
#include <winsock2.h>
#else
#include <sys/socket.h>
#endif

namespace
{

// Opens the socket for raru, then runs raru for an accepted job and waits for it. createRaruSock
// comes first and records the port in the request; startRaru takes that socket with the job id,
// sets up the environment and starts raru again while it exits with the restart code. The final
// code is kept in process-wide state for qzbRaruExitCode_ until qzbRaruExitReset_ clears it.
// Separately, subHandJobIdOver_ passes a job id through a descriptor named in the environment.
constexpr int kRestartCode = 127;
constexpr int kSockError = 7;
char raruPath[4096];
char *argvSlots[6];
int lastCode = 0;
// Tells a real exit code 0 from no finished run, so lastCode has meaning only while this is true.
bool ran = false;

} // namespace

extern "C" {

const char *raruTerminalMode_(unsigned options)
{
    // The shell bit counts only together with the pty bit; alone it still gives "0".
    if ((options & QZB_SUB_PTY) == 0)
        return "0";
    return (options & QZB_SUB_PTY_SHELL) != 0 ? "2" : "1";
}

int createRaruSock(submitReq *req)
{
    short low = 0, high = 0;
    const char *range = batchConfParams[BP_QZM_RARU_PORT_RANGE].value;
    if (range != nullptr)
        parseShortRange_(range, &low, &high);
    // Without a configured range both bounds are 0. The casts restore ports above 32767, which a
    // short holds as negatives: -25536 becomes 40000.
    int s = createSock2PortRange(0, static_cast<unsigned short>(low),
                                 static_cast<unsigned short>(high));
    if (s < 0) {
        qzberrno = QZBE_QZMLIB;
        return -1;
    }
    struct sockaddr_storage addr {
    };
    socklen_t len = sizeof addr;
    // Asks which port was actually bound. On failure the socket is closed here, as the caller gets
    // only -1; on success the caller receives it.
    if (getsockname(static_cast<QZ_SOCKET>(s), reinterpret_cast<struct sockaddr *>(&addr), &len) !=
        0) {
        qzSockClose_(static_cast<QZ_SOCKET>(s));
        qzberrno = QZBE_QZMLIB;
        qzerrno = kSockError;
        return -1;
    }
    req->raruPort = ntohs(sockaddr_getPort(reinterpret_cast<struct sockaddr *>(&addr)));
    return s;
}

// Scans left to right and never rescans inserted text, so a replacement containing the pattern
// cannot loop. An empty pattern is refused because it would match without advancing. The caller
// frees the result.
char *replaceAll_(const char *text, const char *pattern, const char *replacement)
{
    if (text == nullptr || pattern == nullptr || replacement == nullptr || pattern[0] == '\0')
        return nullptr;
    std::string out;
    size_t plen = strlen(pattern);
    for (const char *p = text; *p != '\0';) {
        if (strncmp(p, pattern, plen) == 0) {
            out += replacement;
            p += plen;
        } else {
            out += *p++;
        }
    }
    return strdup(out.c_str());
}

int startRaru(submitReq *req, int sock, jobId64 jobId)
{
    // The server directory as the batch library read it at its start.
    const char *dir = batchConfParams[BP_QZM_SERVERDIR].value;
    // Falls back to the base configuration when the batch one has no server directory.
    if (dir == nullptr)
        dir = baseConfParams[QZM_SERVERDIR].value;
    if (dir == nullptr) {
        qz_perror("initenv raru");
        return -1;
    }
    if (qzJoinPath_(raruPath, sizeof raruPath, dir, "raru") != 0) {
        qz_perror("initenv raru");
        return -1;
    }
    char idText[32];
    snprintf(idText, sizeof idText, "%s", qzb_jobId64Str(jobId));
    if ((req->options2 & QZB_SUB2_WAIT_JOB) != 0)
        setEnvVar_("DOZO_BLOCK", idText);
    setEnvVar_("QZB_JOBID", idText);
    std::string fallback = std::string("ravuv ") + idText;
    const char *die = getenv("QZM_RARU_DIE_CMD");
    // Puts the job id in place of each %J: with id text 12, "stop %J" becomes "stop 12". An unset
    // or empty command leaves null, which selects the fallback.
    char *replaced = die != nullptr && die[0] != '\0' ? replaceAll_(die, "%J", idText) : nullptr;
    setEnvVar_("QZM_RARU_DIE_CMD", replaced != nullptr ? replaced : fallback.c_str());
    free(replaced);
    if ((LogClassBits[0] & LC_TRACE) != 0)
        qz_logMsg(LOG_DEBUG, "Environment variable QZM_RARU_DIE_CMD value : %s",
                  getenv("QZM_RARU_DIE_CMD"));
    char sockText[16];
    snprintf(sockText, sizeof sockText, "%d", sock);
    argvSlots[0] = raruPath;
    argvSlots[1] = const_cast<char *>("-N");
    argvSlots[2] = sockText;
    argvSlots[3] = const_cast<char *>(raruTerminalMode_(req->options));
    argvSlots[4] = nullptr;
    // Slot 2 points at the local sockText, so every return below first sets raruArgv back to null.
    raruArgv = argvSlots;
    // Waited for here rather than through a child-exit handler: the library installs no signal
    // handlers in its host process.
    for (int starts = 0; starts <= RARU_RESTARTS_MAX; starts++) {
        // The bound is inclusive: one first start plus up to RARU_RESTARTS_MAX restarts.
        procInfo info{};
        // raru is given this one socket and none of the library's others.
        procStartInfo si{};
        si.priority = -1;
        si.passOnSet = 1;
        si.passOn = (procHandle_t)(intptr_t)sock; // a descriptor or a handle, by build
        if (procStart_(argvSlots, nullptr, 0, &si, &info) != 0) {
            qz_logMsg(LOG_ERR, "startRaru: Requeue Failed! Can't start process %s: %N", raruPath);
            raruArgv = nullptr;
            return -1;
        }
        int status = 0;
        if (procWaitChld_(info.pid, &status, nullptr, 0) < 0) {
            raruArgv = nullptr;
            return -1;
        }
        // The exit code sits in the second byte of the wait status: 0x0300 gives 3.
        int code = (status >> 8) & 0xff;
        if (code != kRestartCode) {
            lastCode = code;
            ran = true;
            raruArgv = nullptr;
            return code;
        }
    }
    raruArgv = nullptr;
    // Restarts are used up, so the restart code itself becomes the recorded result.
    lastCode = kRestartCode;
    ran = true;
    return kRestartCode;
}

int subHandJobIdOver_(jobId64 jobId)
{
    const char *text = getenv("JOBID_FD");
    if (text == nullptr)
        return 0;
    char *end = nullptr;
    long long fd = strtoll(text, &end, 10);
    // The whole value has to be a non-negative number; empty text and "5x" are refused.
    if (end == text || *end != '\0' || fd < 0)
        return -1;
    const QZ_SOCKET h = static_cast<QZ_SOCKET>(fd);
    int64_t id = jobId;
    char idBytes[sizeof id];
    memcpy(idBytes, &id, sizeof id);
    char answer[4];
    // The id goes out as eight raw bytes in host order. A short write skips the read, and only the
    // length of the four-byte answer matters, not its content.
    const bool whole =
        b_write_fix(h, idBytes, static_cast<int>(sizeof idBytes)) ==
            static_cast<int>(sizeof idBytes) &&
        readHandle_(h, answer, static_cast<int>(sizeof answer)) == static_cast<int>(sizeof answer);
    // Closed whether or not the exchange succeeded.
    subCloseJobIdFd_(fd);
    return whole ? 0 : -1;
}

int qzbRaruExitCode_(int *code)
{
    // Leaves *code untouched when no run has finished.
    if (!ran)
        return 0;
    *code = lastCode;
    return 1;
}

void qzbRaruExitReset_(void)
{
    // Keeps an earlier run's code from being reported for a later submission.
    ran = false;
    lastCode = 0;
}

} // extern "C"
