// Share-list validators: user-group USER_SHARES and queue FAIRSHARE values (the bracket check
// and the cut to the share list are the queue reader's, batch/conf/liveconfshares).
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/port/port_identity.h"
#include "base/runtime/errors.h"
#include "base/runtime/log.h"
#include "base/runtime/util.h"
#include "batch/conf/readertables.h"
#include "batch/conf/shares.h"
#include "batch/liveconf/licvalidate.h"

namespace
{

// Checks the share lists that a request puts on a user group or a queue, and the name of a user
// group. Both list checkers run the limit check first and go on when it fails, so one answer can
// carry both kinds of error; then they parse a copy of the share text and free the arrays the
// parser hands back. They return 0 or -1, while the name check returns 1 for a usable name and 0
// otherwise. The constant is the mark by which the queue checker recognises a share out of range.
constexpr int kInvalidShare = 2147483647;

void release(char **names, int *shares, int count)
{
    for (int i = 0; names != nullptr && i < count; i++)
        free(names[i]);
    free(names);
    free(shares);
}

} // namespace

extern "C" {

int LiC_parseCheckKeyValues4UserGrp(const liveConfReq *req, LiCKeyRow *keys, char *errBuf,
                                    int client)
{
    static const char self[] = "LiC_parseCheckKeyValues4UserGrp";
    if (req == nullptr || keys == nullptr)
        return -1;
    int flags = (req->action == LIC_ADDMEMBER || req->action == LIC_RMMEMBER) ? 0x1A5 : 0x225;
    if (client)
        flags |= 0x40;
    if (req->action == LIC_RMMEMBER)
        flags |= 0x800;
    int result = LiC_checkULimits(keys, errBuf) < 0 ? -1 : 0;
    const char *shares = keys[6].value;
    if (shares == nullptr)
        return result;
    // The search covers the whole value, so one '@' in any entry refuses the request before
    // parsing.
    if (strchr(shares, '@') != nullptr) {
        LiC_appendErrMsg(LOG_DEBUG, self, errBuf,
                         req->action == LIC_CREATE
                             ? "Cannot specify user shares for a user or usergroup with the "
                               "suffix \"@\""
                             : "Cannot change user shares for a user or usergroup with the suffix "
                               "\"@\"");
        return -1;
    }
    // The parser takes a writable buffer, so it gets a copy and the key row keeps its text.
    std::string copy(shares);
    int line = 0;
    char **names = nullptr;
    int *values = nullptr;
    const int count = qzb_parseShares(copy.data(), self, &line, &names, &values, " in Live Config",
                                      errBuf, flags);
    // With client set an empty list (count 0) passes; without it 0 fails just as a negative count
    // does.
    if ((client && count < 0) || (!client && count <= 0)) {
        // The general message is added only to an empty buffer, so it does not follow a more exact
        // one.
        if (errBuf != nullptr && errBuf[0] == '\0')
            LiC_appendErrMsg(LOG_DEBUG, self, errBuf, "USER_SHARES syntax not valid");
        result = -1;
    }
    if (count > 0)
        release(names, values, count);
    return result;
}

int LiC_parseCheckKeyValues4Queue(const liveConfReq *req, LiCKeyRow *keys, char *errBuf, int client)
{
    static const char self[] = "LiC_parseCheckKeyValues4Queue";
    if (req == nullptr || keys == nullptr)
        return -1;
    int flags = 0xA5 | (req->action == LIC_UPDATE ? 0x200 : 0x100);
    if (client)
        flags |= 0x40;
    if (req->action == LIC_RMMEMBER)
        flags |= 0x800;
    int result = LiC_checkQLimits(keys, errBuf) < 0 ? -1 : 0;
    if (keys[5].value == nullptr)
        return result;
    char *copy = putstr_(keys[5].value);
    // Ten characters are compared, so USER_SHARE and USER_SHARES both pass. LiC_stripUserShares
    // gets the pointer's address, so the text to parse and free is whatever copy points at
    // afterwards.
    if (copy == nullptr || strncmp(copy, "USER_SHARE", 10) != 0 || !LiC_stripUserShares(&copy)) {
        LiC_appendErrMsg(LOG_DEBUG, self, errBuf, "FAIRSHARE key-value <%s> not valid",
                         keys[5].value);
        free(copy);
        return -1;
    }
    int line = 0;
    char **names = nullptr;
    int *values = nullptr;
    const int count =
        qzb_parseShares(copy, self, &line, &names, &values, " in Live Config", errBuf, flags);
    if (count < 0) {
        if (errBuf != nullptr && errBuf[0] == '\0')
            LiC_appendErrMsg(LOG_DEBUG, self, errBuf, "FAIRSHARE syntax not valid");
        result = -1;
    }
    // Does not stop at the first bad share, so each one gets its own message. It must run before
    // release, which frees the names. The largest share accepted is 2147483646, one below the
    // mark.
    for (int i = 0; i < count; i++)
        if (values[i] == kInvalidShare) {
            LiC_appendErrMsg(LOG_DEBUG, self, errBuf,
                             " <%s>: Share value of user <%s> isn't a positive integer between 1 "
                             "and %d",
                             keys[5].key, names[i], 2147483646);
            result = -1;
        }
    if (count > 0)
        release(names, values, count);
    free(copy);
    return result;
}

} // extern "C"

extern "C" int LiC_checkUGnameValid(const char *name, char *errBuf)
{
    static const char self[] = "LiC_checkUGnameValid";
    if (name == nullptr)
        return 0;
    if (strcmp(name, "default") == 0 || strcmp(name, "others") == 0) {
        LiC_appendErrMsg(LOG_DEBUG, self, errBuf, "Group name <%s> conflicts with reserved word",
                         name);
        return 0;
    }
    const size_t n = strlen(name);
    // An '@' counts only as the last character, a '*' anywhere: a@b passes, ab@ and a*b do not.
    // The length test keeps an empty name from reading before the buffer.
    if ((n > 0 && name[n - 1] == '@') || strchr(name, '*') != nullptr) {
        LiC_appendErrMsg(LOG_DEBUG, self, errBuf, "User group name <%s> is not valid", name);
        return 0;
    }
    // Finding no such user is the good case here, so whatever the lookup leaves in qzerrno must
    // not reach the caller.
    const int saved = qzerrno;
    const bool user = getpwqzmuserEnh(name) != nullptr;
    qzerrno = saved;
    if (user) {
        LiC_appendErrMsg(LOG_DEBUG, self, errBuf, "Group name <%s> conflicts with user login name",
                         name);
        return 0;
    }
    if (getShareUnixGrp(name) != nullptr) {
        LiC_appendErrMsg(LOG_DEBUG, self, errBuf, "Cannot modify UNIX user group <%s>", name);
        return 0;
    }
    return 1;
}
