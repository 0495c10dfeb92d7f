// Authentication records for requests: external authentication towards mbatchd of the local
// cluster or a slave batch daemon, a preset token in its place, or the plain record.
#include "batch/api/roadauth.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "base/runtime/errors.h"
#include "base/runtime/log.h"
#include "base/runtime/util.h"
#include "base/port/port.h"
#include "base/ext/extauth.h"
#include "batch/api/mastername.h"
#include "batch/api/qzberr.h"

namespace
{

// Fills an authRecord for a request and reports failure as -1 with qzberrno. Both ticket entry
// points run through ticketTokens, which first settles the server name and host, then either
// copies the preset token or calls the external authentication. authWithoutZadaz_ bypasses all
// that and writes a plain record. The preset token is process-wide, unlocked state that outlives
// single requests.
char *presetToken = nullptr;

bool hasKindData(int kind)
{
    return kind == AUTH_COUNTED || kind == AUTH_ZADAZ || kind == AUTH_TOKEN;
}

void freeKindData(authRecord *auth)
{
    if (hasKindData(auth->kind)) {
        free(auth->data.authBase.bytes);
        auth->data.authBase.bytes = nullptr;
        auth->data.authBase.len = 0;
    }
}

// Selects whose identity is used: Caller looks up the user name itself, NamedUser works with the
// record as passed in. It also decides the error code when the cluster name is missing.
enum class Who { Caller, NamedUser };

// The server side of the external authentication; the host to authenticate towards, or false
// with qzberrno.
bool setServer(const char *serverHost, Who who, std::string *host)
{
    // A given host means a slave batch daemon, so neither the master nor the cluster is looked up.
    // Otherwise a cluster "c1" yields the server name "mbatchd@c1".
    if (serverHost != nullptr) {
        setZadazServer_("sbatchd");
        *host = serverHost;
        return true;
    }
    char *master = getMasterName();
    if (master == nullptr)
        return false;
    *host = master;
    char *cluster = roadLimFns_()->getclustername();
    if (cluster == nullptr) {
        qzberrno = who == Who::Caller ? QZBE_QZMLIB : QZBE_QZBLIB;
        return false;
    }
    setZadazServer_(("mbatchd@" + std::string(cluster)).c_str());
    return true;
}

int presetTokenInto(authRecord *auth)
{
    // The length includes the terminator, so "abc" is stored with len 4. The record gets its own
    // copy because its bytes are freed separately from the preset token.
    size_t len = strlen(presetToken) + 1;
    char *copy = static_cast<char *>(malloc(len));
    if (copy == nullptr) {
        qzberrno = QZBE_NO_MEM;
        return -1;
    }
    memcpy(copy, presetToken, len);
    auth->kind = AUTH_TOKEN;
    auth->data.authBase.bytes = copy;
    auth->data.authBase.len = static_cast<int32_t>(len);
    return 0;
}

int ticketTokens(authRecord *auth, afsTokenList *tokens, const char *serverHost, Who who)
{
    static const char fn[] = "authTicketTokens_";
    if (auth == nullptr) {
        qzberrno = QZBE_BAD_ARG;
        return -1;
    }
    // Emptied up front and not filled later, so the list is empty on success too.
    if (tokens != nullptr) {
        tokens->count = 0;
        tokens->tokens = nullptr;
    }
    std::string host;
    if (!setServer(serverHost, who, &host))
        return -1;
    setZadazClient_("user");
    // Tested only after setServer, so even with a preset token a failed master or cluster lookup
    // fails the call.
    if (presetToken != nullptr) {
        if (who == Who::Caller && getQZMUser_(auth->userName, sizeof auth->userName) < 0) {
            qz_logMsg(LOG_DEBUG, "%s: %s() failed. %M.", fn, "getQZMUser_");
            qzerrno = QZE_BADUSER;
            qzberrno = QZBE_QZBLIB;
            return -1;
        }
        return presetTokenInto(auth);
    }
    int rc = who == Who::Caller ? getAuth(auth, host.c_str()) : getAuthUser_(auth, host.c_str());
    if (rc == -1) {
        qzberrno = QZBE_QZMLIB;
        // A failed authentication may already have attached a buffer; it is released here, so the
        // caller has nothing to free after -1.
        freeKindData(auth);
        return -1;
    }
    return 0;
}

} // namespace

extern "C" {

int authTicketTokens_(authRecord *auth, afsTokenList *tokens, const char *serverHost)
{
    return ticketTokens(auth, tokens, serverHost, Who::Caller);
}

int authTicketTokensUser_(authRecord *auth, afsTokenList *tokens, const char *serverHost)
{
    return ticketTokens(auth, tokens, serverHost, Who::NamedUser);
}

int authWithoutZadaz_(authRecord *auth)
{
    static const char fn[] = "authWithoutZadaz_";
    if (auth == nullptr) {
        qzberrno = QZBE_BAD_ARG;
        return -1;
    }
    // kind and data are overwritten without freeing, so a reused record must have its token bytes
    // released first.
    auth->uid = static_cast<int32_t>(getuid());
    if (getQZMUser_(auth->userName, sizeof auth->userName) < 0) {
        if (LogClassBits[0] & (LC_TRACE | LC_AUTH))
            qz_logMsg(LOG_DEBUG, "%s: %s() failed. %M.", fn, "getQZMUser_");
        qzberrno = QZBE_QZMLIB;
        return -1;
    }
    auth->gid = static_cast<int32_t>(getgid());
    auth->kind = AUTH_NONE;
    auth->data.value = 0;
    auth->options = 1;
    return 0;
}

void setPresetAuthToken_(const char *text)
{
    // Null leaves the current token in place; only roadAuthReset_ removes it.
    if (text == nullptr)
        return;
    free(presetToken);
    presetToken = putstr_(text);
}

void roadAuthReset_(void)
{
    free(presetToken);
    presetToken = nullptr;
}
}
