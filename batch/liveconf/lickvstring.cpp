// Key-value strings read into an object's keyword table, checked against the keyword actions,
// the value forms and the object's validator.
#include "batch/liveconf/lickvstring.h"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>
#include <strings.h>

#include "base/runtime/log.h"
#include "base/runtime/util.h"
#include "batch/api/qzberr.h"
#include "batch/liveconf/licvalidate.h"

namespace
{

// Strips white space at both ends; text of nothing but white space becomes empty. The casts are
// needed because isspace is undefined for negative char values.
std::string trim(const std::string &s)
{
    size_t b = 0, e = s.size();
    while (b < e && isspace(static_cast<unsigned char>(s[b])))
        b++;
    while (e > b && isspace(static_cast<unsigned char>(s[e - 1])))
        e--;
    return s.substr(b, e - b);
}

// Fits LiC_checkULimits to the registry's validator signature; request and client flag play no
// part for users.
int userValidator(const liveConfReq *, LiCKeyRow *keys, char *errBuf, int)
{
    return LiC_checkULimits(keys, errBuf);
}

// Turns any non-negative result into 0, because the caller takes every non-zero value as a
// rejection.
int hostGroupValidator(const liveConfReq *req, LiCKeyRow *keys, char *errBuf, int)
{
    return LiC_checkHostGroupMember(req, keys, errBuf) < 0 ? -1 : 0;
}

// Case is ignored, so max_jobs finds MAX_JOBS. The table must end with a null key; -1 means
// unknown.
int rowOf(const LiCKeyRow *keys, const char *keyword)
{
    for (int i = 0; keys[i].key != nullptr; i++)
        if (strcasecmp(keys[i].key, keyword) == 0)
            return i;
    return -1;
}

} // namespace

extern "C" {

// Indexed by object type and filled on the first call. Slots not assigned here stay zero, and a
// null keyList is how LiC_parseCheckKeyValues recognises a type that takes no keywords.
const LiCKeywordEntry *LiC_getKeywordRegistry(void)
{
    static LiCKeywordEntry registry[15];
    static bool built = false;
    if (!built) {
        registry[0] = {LiC_newUserKeyList, LiC_getUserActions, userValidator};
        registry[1] = {LiC_newUserGroupKeyList, LiC_getUserGroupActions,
                       LiC_parseCheckKeyValues4UserGrp};
        registry[2] = {LiC_newHostKeyList, LiC_getHostActions, LiC_parseCheckKeyValues4Host};
        registry[3] = {LiC_newHostGroupKeyList, LiC_getHostGroupActions, hostGroupValidator};
        registry[5] = {LiC_newQueueKeyList, LiC_getQueueActions, LiC_parseCheckKeyValues4Queue};
        registry[6] = {LiC_newLimitKeyList, LiC_getLimitActions, LiC_parseCheckKeyValues4Limit};
        registry[9] = {LiC_newGpoolKeyList, LiC_getGpoolActions, LiC_parseCheckKeyValues4GuarPool};
        built = true;
    }
    return registry;
}

int LiC_keyHasValue(const LiCKeyRow *keys, const char *keyword)
{
    if (keys == nullptr || keyword == nullptr)
        return 0;
    const int row = rowOf(keys, keyword);
    // An empty string counts as a value: a keyword given as "-" is present, just empty.
    return row >= 0 && keys[row].value != nullptr ? 1 : 0;
}

void LiC_clearKeyValue(LiCKeyRow *keys, int row)
{
    if (keys == nullptr || row < 0)
        return;
    free(keys[row].value);
    // Null means not given, so later checks skip the row and a second free does no harm.
    keys[row].value = nullptr;
}

// Splits "KEY=value; KEY=(value)" into the table. Success is reported only through qzberrno, 0 or
// 35. It stops at the first error, and rows filled before it keep their values for the caller to
// free.
void LiC_readKeyValueString(LiCKeyRow *keys, const char *text, char *errBuf)
{
    static const char self[] = "LiC_readKeyValueString";
    auto stop = [&](const char *fmt, const char *keyword) {
        LiC_appendErrMsg(LOG_DEBUG, self, errBuf, fmt, keyword);
        qzberrno = 35;
    };
    if (keys == nullptr || errBuf == nullptr) {
        LiC_appendErrMsg(LOG_DEBUG, self, errBuf, "Parameters error at checking key-vaule string");
        qz_logMsg(LOG_ERR, "%s: %s", self, errBuf != nullptr ? errBuf : "");
        qzberrno = 35;
        return;
    }
    // Must be cleared even when there is no text, since the caller tests it right after and would
    // otherwise see an older error.
    qzberrno = 0;
    if (text == nullptr)
        return;
    const std::string all(text);
    size_t at = 0;
    // The bound includes the end of the text: "A=1;" gives the pieces "A=1" and an empty one,
    // after which at lies past the end and the loop stops.
    while (at <= all.size()) {
        size_t end = all.find(';', at);
        if (end == std::string::npos)
            end = all.size();
        const std::string piece = all.substr(at, end - at);
        at = end + 1;
        const size_t eq = piece.find('=');
        const std::string keyword = trim(piece.substr(0, eq));
        if (keyword.empty()) {
            // Blank pieces are harmless, so doubled or trailing semicolons pass, while "=5" is an
            // error.
            if (eq == std::string::npos)
                continue;
            return stop("Key-value string missing keyword ", nullptr);
        }
        const int row = rowOf(keys, keyword.c_str());
        if (row < 0)
            return stop("Key-value string contains unknown keyword <%s>", keyword.c_str());
        if (eq == std::string::npos)
            return stop("Key-value string missing '=' after keyword <%s>", keyword.c_str());
        std::string value = piece.substr(eq + 1);
        if (value.find('=') != std::string::npos)
            return stop("Key-value string contains more than one '=' after keyword <%s>",
                        keyword.c_str());
        value.erase(0, value.find_first_not_of(' ') == std::string::npos
                           ? value.size()
                           : value.find_first_not_of(' '));
        if (value.empty())
            return stop("Key-value string missing value after keyword <%s>", keyword.c_str());
        if (value.find('#') != std::string::npos)
            return stop("Key-value string contains special character \"#\" ", nullptr);
        value = trim(value);
        // One enclosing pair of parentheses is taken off: "(a b)" becomes "a b". "(a)(b)" becomes
        // "a)(b" and is refused by the check below, as is any parenthesis left inside.
        if (!value.empty() && value[0] == '(') {
            if (value.size() < 2 || value.back() != ')')
                return stop("'(' or ')' mismatched or used inside the value for keyword <%s>",
                            keyword.c_str());
            value = value.substr(1, value.size() - 2);
        }
        if (value.find_first_of("()") != std::string::npos)
            return stop("'(' or ')' mismatched or used inside the value for keyword <%s>",
                        keyword.c_str());
        value = trim(value);
        // Any earlier value counts, even an empty one, and since lookup ignores case "users=a;
        // USERS=b" is a duplicate.
        if (keys[row].value != nullptr)
            return stop("Key-value string contains duplicate keyword <%s>", keyword.c_str());
        // A lone "-" is how a request asks for an empty value; it is stored as an empty string,
        // not as null.
        if ((keys[row].value = putstr_(value == "-" ? "" : value.c_str())) == nullptr)
            return stop("Memory allocation failed", nullptr);
    }
}

// Returns 1 when the action may touch every keyword that has a value, otherwise 0. It goes through
// all rows, so errBuf names each refused keyword and not just the first.
int LiC_checkKeywordsActions(const LiCActionRow *table, int rows, LiCKeyRow *keys, liveConfReq *req,
                             char *errBuf)
{
    static const char self[] = "LiC_checkKeywordsActions";
    // The action indexes a row of seven columns, so anything outside 0 to 6 must stop here.
    if (table == nullptr || keys == nullptr || req == nullptr || req->action < 0 ||
        req->action > 6) {
        LiC_appendErrMsg(LOG_DEBUG, self, errBuf, "Invalid keyword checking");
        return 0;
    }
    // This changes the caller's request, so the steps after this check see delete too.
    if (req->action == 5)
        req->action = LIC_DELETE;
    int ok = 1;
    for (int i = 0; i < rows && keys[i].key != nullptr; i++)
        if (keys[i].value != nullptr && table[i][req->action] == 0) {
            LiC_appendErrMsg(LOG_DEBUG, self, errBuf,
                             "Live reconfiguration does not support <%s> for the key <%s>",
                             LiC_getActionName(req->action, req->objectType), keys[i].key);
            ok = 0;
        }
    return ok;
}

// Runs a request through parsing, action check, value checks and the object's validator. Returns 0
// or -1. With keysOut the caller gets the key table and must free it even after a rejection; it
// stays null when the function returns before a table is made.
int LiC_parseCheckKeyValues(liveConfReq *req, LiCKeyRow **keysOut, int client, char *errBuf)
{
    static const char self[] = "LiC_parseCheckKeyValues";
    if (keysOut != nullptr)
        *keysOut = nullptr;
    if (req == nullptr || errBuf == nullptr)
        return -1;
    auto reject = [] {
        // Replaces the 35 set by the reader: callers see 431 for any rejected request, with the
        // details in errBuf.
        qzberrno = 431;
        return -1;
    };
    const bool emptyString = req->keyValueString == nullptr || req->keyValueString[0] == '\0';
    const LiCKeywordEntry *entry = req->objectType >= 0 && req->objectType < 15
                                       ? &LiC_getKeywordRegistry()[req->objectType]
                                       : nullptr;
    bool emptyAllowed = false;
    switch (req->action) {
    case LIC_UPDATE:
        // A group update without keywords is accepted at once, and keysOut stays null.
        if ((req->objectType == LIC_OBJ_HOSTGROUP || req->objectType == LIC_OBJ_USERGROUP) &&
            emptyString)
            return 0;
        break;
    case LIC_CREATE:
        if (req->identity != nullptr && strchr(req->identity, '#') != nullptr) {
            LiC_appendErrMsg(LOG_DEBUG, self, errBuf,
                             "Cannot create or add an object with special character \"#\" ");
            return reject();
        }
        // A limit may be created from an empty string but not from a null one; the empty string
        // still goes on to the validator.
        if (req->objectType == LIC_OBJ_LIMIT && req->keyValueString != nullptr)
            emptyAllowed = true;
        // A host can be created without keywords. Its validator is then called with a null table
        // and has to cope with that.
        if (req->objectType == LIC_OBJ_HOST && emptyString)
            return entry->validator(req, nullptr, errBuf, client) == 0 ? 0 : reject();
        break;
    // A delete needs no keywords, so its string is not even parsed.
    case LIC_DELETE:
        return 0;
    default:
        break;
    }
    if (emptyString && !emptyAllowed) {
        LiC_appendErrMsg(LOG_DEBUG, self, errBuf, "Key-value string required.");
        return reject();
    }
    if (entry == nullptr || entry->keyList == nullptr) {
        // An object type without a keyword table takes no keys, whatever its action allows.
        if (LiC_checkObjectActions(req, errBuf) == 1)
            LiC_appendErrMsg(LOG_DEBUG, self, errBuf,
                             "Live reconfiguration does not support <%s> for the object <%s> ",
                             LiC_getActionName(req->action, req->objectType),
                             LiC_getObjectTypeName(req->objectType));
        return reject();
    }
    LiCKeyRow *keys = entry->keyList();
    if (keysOut != nullptr)
        *keysOut = keys;
    LiC_readKeyValueString(keys, req->keyValueString, errBuf);
    int rows = 0;
    const LiCActionRow *table = entry->actions(&rows);
    // qzberrno is the reader's only sign of failure. When it is set, the action check is skipped.
    if (qzberrno != 0 || !LiC_checkKeywordsActions(table, rows, keys, req, errBuf)) {
        if (keysOut == nullptr)
            LiC_freeKeyList(keys);
        return reject();
    }
    // Row 5 of the queue table is FAIRSHARE. A leading user_shares in any case is rewritten in
    // capitals; the match on 11 characters guarantees that the copy stays inside the string.
    if (req->objectType == LIC_OBJ_QUEUE && keys[5].value != nullptr &&
        strncasecmp(keys[5].value, "USER_SHARES", 11) == 0)
        memcpy(keys[5].value, "USER_SHARES", 11);
    // Every value is checked even after one fails, so that a single call collects all messages.
    bool allGood = true;
    for (int i = 0; keys[i].key != nullptr; i++)
        if (keys[i].value != nullptr && LiC_checkValue(keys, i, req, errBuf) != 1)
            allGood = false;
    // Values whose keyword appears in the messages are cleared, so the validator below treats them
    // as not given and can still report on the rest.
    if (!allGood)
        for (int i = 0; keys[i].key != nullptr; i++)
            if (keys[i].value != nullptr && strstr(errBuf, keys[i].key) != nullptr)
                LiC_clearKeyValue(keys, i);
    const int validated = entry->validator(req, keys, errBuf, client);
    if (keysOut == nullptr)
        LiC_freeKeyList(keys);
    // A failed value check still rejects the request, even if the validator was content with the
    // remaining keys.
    return allGood && validated == 0 ? 0 : reject();
}

int LiC_objectActionSupported(int objectType, int action)
{
    // Action 6 is refused for every object type without asking LiC_isActionSupported.
    if (action == 6)
        return 0;
    return LiC_isActionSupported(objectType, action);
}

} // extern "C"
