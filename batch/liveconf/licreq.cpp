// Live-reconfiguration requests: names, the support matrix, key lists, copies and traces.
#include "batch/liveconf/licreq.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/runtime/log.h"
#include "base/runtime/util.h"

namespace
{

// Where the class LIVECONF sits in the debug-class array.
constexpr int kLiveConfClass = 55;

// Indexed by object type, so the order must follow the type numbers and the length must match
// LIC_OBJ_COUNT. Types 2 and 14 share one name.
const char *const kObjectNames[] = {
    "user",          "usergroup",
    "host",          "hostgroup",
    "hostpartition", "queue",
    "limit",         "application",
    "computeunit",   "gpool",
    "serviceclass",  "advance reservation",
    "resourceMap",   "resource reservation",
    "host",
};

// Rows: object types 0..14; columns: actions 0..6.
const int kSupport[LIC_OBJ_COUNT][7] = {
    {0, 0, 1, 0, 0, 0, 0}, {1, 1, 1, 1, 1, 0, 0}, {0, 0, 1, 1, 0, 0, 0}, {1, 1, 1, 0, 0, 0, 0},
    {0, 0, 0, 0, 0, 0, 0}, {1, 1, 1, 0, 0, 0, 0}, {1, 1, 1, 1, 1, 0, 0}, {0, 0, 0, 0, 0, 0, 0},
    {0, 0, 0, 0, 0, 0, 0}, {1, 1, 1, 0, 0, 0, 0}, {1, 1, 1, 1, 1, 0, 0}, {0, 0, 1, 1, 1, 0, 0},
    {1, 1, 1, 1, 1, 0, 0}, {1, 1, 1, 1, 1, 0, 0}, {1, 1, 1, 1, 1, 0, 0},
};

// As null text becomes empty text, a null result can only mean that the copy failed.
// copyLiveConfReq depends on that to detect lack of memory.
char *dupOrEmpty(const char *text)
{
    return putstr_(text != nullptr ? text : "");
}

// Goes through a 128-byte cell, so a longer result is cut to 127 characters. fmt must take exactly
// one string.
void appendf(std::string &out, const char *fmt, const char *arg)
{
    char cell[128];
    snprintf(cell, sizeof cell, fmt, arg);
    out += cell;
}

// Prints columns 0 to 4 only. objectType indexes both tables unchecked, so the caller must pass a
// valid one.
void supportRow(std::string &out, const std::string &prefix, int objectType)
{
    out += prefix;
    for (int col = 0; col < 5; col++)
        appendf(out, "%-10s", kSupport[objectType][col] ? "Y" : "-");
    appendf(out, "\t#%s\n", kObjectNames[objectType]);
}

} // namespace

extern "C" {

int LiC_debugOn(void)
{
    return LogClassArray[kLiveConfClass] == '1';
}

const char *LiC_getObjectTypeName(int objectType)
{
    if (objectType < 0 || objectType >= LIC_OBJ_COUNT)
        return "unknown";
    return kObjectNames[objectType];
}

// "add" is used for type 2 only; type 14, which has the same object name, gets "create". Action 5
// has no name here and gives "unknown".
const char *LiC_getActionName(int action, int objectType)
{
    switch (action) {
    case LIC_ADDMEMBER:
        return "addmember";
    case LIC_RMMEMBER:
        return "rmmember";
    case LIC_UPDATE:
        return "update";
    case LIC_CREATE:
        return objectType == LIC_OBJ_HOST ? "add" : "create";
    case LIC_DELETE:
        return "delete";
    case LIC_DISABLE:
        return "disable";
    default:
        return "unknown";
    }
}

// The range checks must come before the lookup. Action 5 shares the delete column: object type 1
// with action 5 reads kSupport[1][4], which is 1. Action 6 is out of range here and gives 0.
int LiC_isActionSupported(int objectType, int action)
{
    if (objectType < 0 || objectType >= LIC_OBJ_COUNT || action < 0 || action > 5)
        return 0;
    return kSupport[objectType][action == 5 ? 4 : action];
}

// A request with numbers out of range is also traced. Without errBuf the answer is the same, but
// nothing is reported.
int LiC_checkObjectActions(const liveConfReq *req, char *errBuf)
{
    static const char self[] = "LiC_checkObjectActions";
    if (req == nullptr || req->action < 0 || req->action > 6 || req->objectType < 0 ||
        req->objectType >= LIC_OBJ_COUNT) {
        if (errBuf != nullptr) {
            LiC_appendErrMsg(LOG_DEBUG, self, errBuf, "invalid Live Reconfig Request");
            dump_liveconfigReq(req);
        }
        return 0;
    }
    // LIC_DISABLE passes the range check above but is refused here, so its message can name both
    // the action and the object.
    const int supported =
        req->action == LIC_DISABLE ? 0 : LiC_isActionSupported(req->objectType, req->action);
    if (!supported && errBuf != nullptr)
        LiC_appendErrMsg(LOG_DEBUG, self, errBuf,
                         "Live reconfiguration does not support <%s> for the object <%s> ",
                         LiC_getActionName(req->action, req->objectType),
                         LiC_getObjectTypeName(req->objectType));
    return supported;
}

// Copes with a null request, null texts and numbers out of range, for which the name functions
// give "unknown". LiC_checkObjectActions can therefore pass on a request it has just refused.
void dump_liveconfigReq(const liveConfReq *req)
{
    static const char self[] = "dump_liveconfigReq";
    if (!LiC_debugOn())
        return;
    if (req == nullptr) {
        qz_logMsg(LOG_DEBUG, "%s: recieving a NULL Live Reconfig request", self);
        return;
    }
    auto text = [](const char *s) { return s != nullptr ? s : ""; };
    qz_logMsg(LOG_DEBUG, "%s: recieving a Live Reconfig request", self);
    qz_logMsg(LOG_DEBUG, "%s: identity = %s (%s)", self, text(req->identity),
              LiC_getObjectTypeName(req->objectType));
    qz_logMsg(LOG_DEBUG, "%s: action = %s", self, LiC_getActionName(req->action, req->objectType));
    qz_logMsg(LOG_DEBUG, "%s: key-value string = %s", self, text(req->keyValueString));
    qz_logMsg(LOG_DEBUG, "%s: comments string = %s", self, text(req->comments));
    qz_logMsg(LOG_DEBUG, "%s: seq number = [%d]", self, req->seq);
}

// The copy owns its texts and is released with freeLiveConfReq.
liveConfReq *copyLiveConfReq(const liveConfReq *req)
{
    if (req == nullptr)
        return nullptr;
    auto *copy = static_cast<liveConfReq *>(calloc(1, sizeof(liveConfReq)));
    if (copy != nullptr) {
        copy->action = req->action;
        copy->objectType = req->objectType;
        copy->identity = dupOrEmpty(req->identity);
        copy->keyValueString = dupOrEmpty(req->keyValueString);
        copy->comments = dupOrEmpty(req->comments);
        if (copy->identity != nullptr && copy->keyValueString != nullptr &&
            copy->comments != nullptr)
            return copy;
        // The zeroed allocation makes a half-filled copy fit to be freed here: a text that could
        // not be copied is null, which free ignores.
        freeLiveConfReq(copy);
    }
    qz_logMsg(LOG_ERR, "%s: %s() failed.", "copyLiveConfReq", "calloc");
    return nullptr;
}

void freeLiveConfReq(liveConfReq *req)
{
    if (req == nullptr)
        return;
    free(req->identity);
    free(req->keyValueString);
    free(req->comments);
    free(req);
}

// The extra zeroed row is the terminator: a count of 3 allocates 4 rows, and a source that ends
// after one row fills just the first. Null rows or a negative count give null without a log entry.
LiCKeyRow *copyKeyList(const LiCKeyRow *rows, int count)
{
    if (rows == nullptr || count < 0)
        return nullptr;
    auto *copy =
        static_cast<LiCKeyRow *>(calloc(static_cast<size_t>(count) + 1, sizeof(LiCKeyRow)));
    if (copy == nullptr) {
        qz_logMsg(LOG_ERR, "%s: %s() failed.", "copyKeyList", "calloc");
        return nullptr;
    }
    for (int i = 0; i < count && rows[i].key != nullptr; i++) {
        copy[i].key = putstr_(rows[i].key);
        copy[i].value = rows[i].value != nullptr ? putstr_(rows[i].value) : nullptr;
        copy[i].flags = rows[i].flags;
        if (copy[i].key == nullptr || (rows[i].value != nullptr && copy[i].value == nullptr)) {
            // LiC_freeKeyList stops at the first null key, so it would miss the value of a row
            // whose key could not be copied. That value has to be freed here.
            free(copy[i].value);
            copy[i].value = nullptr;
            LiC_freeKeyList(copy);
            qz_logMsg(LOG_ERR, "%s: %s() failed.", "copyKeyList", "calloc");
            return nullptr;
        }
    }
    return copy;
}

// Keys and flags stay, so the list keeps its length and can still be walked.
void LiC_clearKeyListValues(LiCKeyRow *rows)
{
    for (LiCKeyRow *r = rows; r != nullptr && r->key != nullptr; r++) {
        free(r->value);
        r->value = nullptr;
    }
}

// Only the null key marks the end, so the rows must be terminated, and both they and their texts
// must come from the heap.
void LiC_freeKeyList(LiCKeyRow *rows)
{
    if (rows == nullptr)
        return;
    for (LiCKeyRow *r = rows; r->key != nullptr; r++) {
        free(r->key);
        free(r->value);
    }
    free(rows);
}

char *LiC_getSupportTable(const char *prefix)
{
    std::string p(prefix != nullptr ? prefix : "");
    // The prefix starts the heading lines as well as the rows, so it is cut to 65 characters once,
    // before its first use.
    if (p.size() > 65)
        p.resize(65);
    static const char *const actions[] = {"addmember", "rmmember", "update", "create", "delete"};
    std::string out = p;
    for (const char *a : actions)
        appendf(out, "%-10s", a);
    out += "\n";
    // The types are listed by hand, so a change in kSupport adds no row to the table by itself.
    for (int type : {0, 1, 3, 5, 6, 9})
        supportRow(out, p, type);
    out += "\n";
    // Hosts get a block of their own because their create column is headed "add", the word
    // LiC_getActionName uses for them.
    out += p;
    for (const char *a : actions)
        appendf(out, "%-10s", strcmp(a, "create") == 0 ? "add" : a);
    out += "\n";
    supportRow(out, p, LIC_OBJ_HOST);
    return putstr_(out.c_str());
}

} // extern "C"
