// The integrity digest of a submission and the text that carries it.
#include "batch/submit/digest.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/env/confenv.h"
#include "base/lim/limquery.h"
#include "base/runtime/log.h"
#include "batch/submit/md5.h"
#include "batch/submit/suberr.h"

namespace
{

// Builds the text a submission is digested over, runs MD5 on it and packs the result into the
// request's external-scheduler field. addDigestToExtsched drives the steps: md5StrSubmitReq joins
// the request's strings, genDigest adds the authentication text, the time and the seed bytes, and
// getNewExtsched writes the carrier text. Byte order matters throughout, since a digest computed
// over the same values in another order differs. Intermediate buffers are malloc'ed and released
// by the step that receives them. The master's name lives in a process-wide field that
// getMasterHostOfficialName overwrites.
char masterName[64];

// qzberrno is set whether or not the log class is on, so callers just return their failure value.
void noMemory(const char *fn, size_t size)
{
    if ((LogClassBits[0] & LC_EXEC) != 0)
        qz_logMsg(LOG_DEBUG, "%s: buf malloc (%d) failed: %m", fn, static_cast<int>(size));
    qzberrno = QZBE_NO_MEM;
}

// The secret comes from the environment, else from qzm.conf; the library holds none.
std::string sharedSecret()
{
    // A variable that is set but empty counts as unset, and the lookup goes on to qzm.conf.
    if (const char *env = getenv(QZB_INTEGRITY_KEY_NAME); env != nullptr && env[0] != '\0')
        return env;
    // The second row, with its null name, ends the table.
    ConfParamRow probe[2] = {{QZB_INTEGRITY_KEY_NAME, nullptr}, {nullptr, nullptr}};
    readEnableAVUParam_(probe, nullptr);
    std::string value = probe[0].value != nullptr ? probe[0].value : "";
    // The value is copied into the string first, because the row's text is released here.
    free(probe[0].value);
    return value;
}

// The 16 seed bytes: the digest of the shared secret, which the master derives alike.
bool seed(unsigned char out[16])
{
    std::string secret = sharedSecret();
    // Without a secret there is no seed, so genDigest fails instead of digesting with an empty
    // one.
    if (secret.empty()) {
        qz_logMsg(LOG_ERR, "%s: %s is not set; the submission cannot carry its integrity digest",
                  "genDigest", QZB_INTEGRITY_KEY_NAME);
        return false;
    }
    qzMd5Ctx ctx;
    qzMd5Init(&ctx);
    qzMd5Update(&ctx, reinterpret_cast<const unsigned char *>(secret.data()), secret.size());
    qzMd5Final(out, &ctx);
    return true;
}

// Lets unset request fields take part as empty strings, since strlen and memcpy need a real
// pointer.
const char *text(const char *t)
{
    return t != nullptr ? t : "";
}

} // namespace

extern "C" {

// Works in two passes over the same fields, first summing lengths and then copying. Both passes
// must visit the same strings, or the copy would not fit the buffer. Strings are joined without
// separators or a final NUL, so jobName "a" and queue "b" begin the text "ab" and out->length
// alone marks its end. The external-scheduler text is not among the fields, so replacing it later
// leaves this text unchanged.
int md5StrSubmitReq(const submitReq *req, digestBytes *out)
{
    const char *const fields[] = {
        req->jobName,
        req->queue,
        req->resReq,
        req->hostSpec,
        req->dependCond,
        req->timeEvent,
        req->subHomeDir,
        req->inFile,
        req->outFile,
        req->errFile,
        req->command,
        req->inFileSpool,
        req->commandSpool,
        req->chkpntDir,
        req->jobFile,
        req->fromHost,
        req->cwd,
        req->preExecCmd,
        req->mailUser,
        req->projectName,
        req->loginShell,
        req->schedHostType,
        req->userGroup,
        req->exceptList,
        req->rsvId,
        req->warningAction,
        req->jobGroup,
        req->sla,
        req->licenseProject,
    };
    size_t size = 0;
    for (const char *f : fields)
        size += strlen(text(f));
    for (int i = 0; i < req->numAskedHosts && req->askedHosts != nullptr; i++)
        size += strlen(text(req->askedHosts[i]));
    // malloc(0) may return NULL, which would look like a failure; one byte is requested when all
    // fields are empty.
    char *buf = static_cast<char *>(malloc(size > 0 ? size : 1));
    if (buf == nullptr) {
        noMemory("md5StrSubmitReq", size);
        return -1;
    }
    size_t at = 0;
    auto put = [&](const char *t) {
        size_t n = strlen(text(t));
        memcpy(buf + at, text(t), n);
        at += n;
    };
    for (const char *f : fields)
        put(f);
    for (int i = 0; i < req->numAskedHosts && req->askedHosts != nullptr; i++)
        put(req->askedHosts[i]);
    out->length = static_cast<int>(size);
    out->bytes = buf;
    return 0;
}

// Joins uid, gid and user name, then either the counted data or a number. For example uid 10, gid
// 20, name "ann" and value 5 give "1020ann5".
int md5sfAuthData(const authRecord *auth, digestBytes *out)
{
    std::string t = std::to_string(auth->uid) + std::to_string(auth->gid) + auth->userName;
    if (auth->kind == AUTH_COUNTED || auth->kind == AUTH_ZADAZ) {
        // A non-positive length or missing bytes appends no data, yet the length as given still
        // enters the text below.
        int n = auth->data.authBase.len > 0 && auth->data.authBase.bytes != nullptr
                    ? auth->data.authBase.len
                    : 0;
        t += std::to_string(auth->data.authBase.len);
        t.append(n > 0 ? auth->data.authBase.bytes : "", static_cast<size_t>(n));
    } else {
        t += std::to_string(auth->data.value);
    }
    char *buf = static_cast<char *>(malloc(t.size() > 0 ? t.size() : 1));
    if (buf == nullptr) {
        noMemory("md5sfAuthData", t.size());
        return -1;
    }
    memcpy(buf, t.data(), t.size());
    out->length = static_cast<int>(t.size());
    out->bytes = buf;
    return 0;
}

int genDigest(const digestBytes *requestText, const authRecord *auth, int submitTime, char *hexOut)
{
    digestBytes authText{0, nullptr};
    if (md5sfAuthData(auth, &authText) != 0)
        return -1;
    char timeText[16];
    snprintf(timeText, sizeof timeText, "%d", submitTime);
    unsigned char seedBytes[16];
    // The authentication text is already on the heap here, so this exit has to release it.
    if (!seed(seedBytes)) {
        free(authText.bytes);
        qzberrno = QZBE_INTEGRITY;
        return -1;
    }
    size_t size = static_cast<size_t>(requestText->length) + static_cast<size_t>(authText.length) +
                  strlen(timeText) + sizeof seedBytes;
    auto *buf = static_cast<unsigned char *>(malloc(size));
    if (buf == nullptr) {
        noMemory("genDigest", size);
        free(authText.bytes);
        return -1;
    }
    size_t at = 0;
    memcpy(buf + at, requestText->bytes, static_cast<size_t>(requestText->length));
    at += static_cast<size_t>(requestText->length);
    memcpy(buf + at, authText.bytes, static_cast<size_t>(authText.length));
    at += static_cast<size_t>(authText.length);
    memcpy(buf + at, timeText, strlen(timeText));
    at += strlen(timeText);
    memcpy(buf + at, seedBytes, sizeof seedBytes);
    qzMd5Ctx ctx;
    qzMd5Init(&ctx);
    qzMd5Update(&ctx, buf, size);
    unsigned char digest[16];
    qzMd5Final(digest, &ctx);
    hexOut[0] = '\0';
    // Two digits per byte plus a NUL that the next round overwrites; the last NUL lands at
    // hexOut[32], hence the 33 bytes. Byte 0x0a gives "0a".
    for (int i = 0; i < 16; i++)
        snprintf(hexOut + 2 * i, 3, "%02x", digest[i]);
    free(authText.bytes);
    free(buf);
    return 0;
}

// Length prefixes mark where a field ends even if the old text itself contains '|'. Old text
// "RMS[]" with time 1000 gives "5|RMS[]|32|", the digest, then "|4|1000". A null old text counts
// as empty, with length 0.
char *getNewExtsched(const char *old, const char *digest, int submitTime)
{
    char timeText[16];
    snprintf(timeText, sizeof timeText, "%d", submitTime);
    std::string joined = std::to_string(strlen(text(old))) + "|" + text(old) + "|" +
                         std::to_string(32) + "|" + text(digest) + "|" +
                         std::to_string(strlen(timeText)) + "|" + timeText;
    char *out = static_cast<char *>(malloc(joined.size() + 1));
    if (out == nullptr) {
        noMemory("getNewExtsched", joined.size() + 1);
        return nullptr;
    }
    memcpy(out, joined.c_str(), joined.size() + 1);
    return out;
}

// The previous text is not freed here: *oldExtsched keeps the pointer, while the request gets a
// new heap text once every step has succeeded.
int addDigestToExtsched(submitReq *req, const authRecord *auth, char **oldExtsched)
{
    *oldExtsched = req->extsched;
    digestBytes requestText{0, nullptr};
    if (md5StrSubmitReq(req, &requestText) != 0)
        return -1;
    char hex[33];
    // The same 32-bit value goes into the digest and into the carried text, so the two agree.
    int time32 = static_cast<int>(static_cast<uint32_t>(req->submitTime));
    int rc = genDigest(&requestText, auth, time32, hex);
    // Released before rc is tested, so both outcomes free it.
    free(requestText.bytes);
    if (rc != 0)
        return -1;
    char *joined = getNewExtsched(*oldExtsched, hex, time32);
    if (joined == nullptr)
        return -1;
    req->extsched = joined;
    return 0;
}

// Asks for the master's host entry and copies its name, cut to 63 characters. The result is a
// shared field: callers must not free it, and the next successful call overwrites it.
char *getMasterHostOfficialName(void)
{
    char *master = qz_getmastername();
    if (master == nullptr)
        return nullptr;
    char name[sizeof masterName];
    snprintf(name, sizeof name, "%s", master);
    char *list[1] = {name};
    int count = 1;
    qzHostInfo *info = qz_gethostinfo("-", &count, list, 1, 0);
    if (info == nullptr || count < 1)
        return nullptr;
    size_t n = strnlen(info[0].hostName, sizeof masterName - 1);
    memcpy(masterName, info[0].hostName, n);
    masterName[n] = '\0';
    return masterName;
}

} // extern "C"
