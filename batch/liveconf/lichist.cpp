// The history queue: each applied request with what it left in each configuration file, handed
// to the daemon's history writer once the request is complete.
#include "batch/liveconf/lichist.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/runtime/log.h"
#include "base/runtime/util.h"
#include "batch/liveconf/liclookup.h"
#include "batch/liveconf/licplat.h"

namespace
{

// A circular list whose head is its own sentinel: it is empty when forw points back at the head.
// It stays null until LiC_initHistoryQueue runs or the first request is recorded.
ListHead *gQueue = nullptr;
// Non-zero after LiC_nextHistEntry was given a closing phase: the next call then steps past the
// entry it is handed instead of returning it again.
int gAdvance = 0;

// Adapter for listDestroy. The cast works because liveConfHistEntry starts with the same forw and
// back links as a list entry.
void freeEntryLink(ListEntry *e)
{
    LiC_freeHistEntry(reinterpret_cast<liveConfHistEntry *>(e));
}

// The oldest entry, or null for a missing or empty queue. Without the test against the head, the
// head itself would be handed out as an entry.
liveConfHistEntry *front()
{
    if (gQueue == nullptr || gQueue->forw == reinterpret_cast<ListEntry *>(gQueue))
        return nullptr;
    return reinterpret_cast<liveConfHistEntry *>(gQueue->forw);
}

// A quoted history field: quotes doubled, line breaks escaped so the record stays one line.
std::string quoted(const char *text)
{
    // Null text gives the same empty pair of quotes as an empty string, and a"b becomes "a""b".
    std::string out = "\"";
    for (const char *p = text != nullptr ? text : ""; *p != '\0'; p++) {
        if (*p == '"')
            out += "\"\"";
        else if (*p == '\n')
            out += "\\n";
        else if (*p == '\r')
            out += "\\r";
        else
            out += *p;
    }
    return out + "\"";
}

} // namespace

extern "C" {

int LiC_isBlank(int c)
{
    // The end of a string is not blank, so loops that skip blanks stop there by themselves.
    // Callers cast to unsigned char first.
    return c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r' || c == ' ' ? 1 : 0;
}

int LiC_initHistoryQueue(const char *name)
{
    // Starting again frees the old queue with its entries, so entry pointers obtained earlier are
    // dead after this call.
    if (gQueue != nullptr)
        listDestroy(gQueue, freeEntryLink);
    gQueue = listCreate(name != nullptr ? name : "historyQueue");
    // A pending step belongs to the old queue and must not skip an entry of the new one.
    gAdvance = 0;
    return gQueue != nullptr ? 0 : -1;
}

ListHead *LiC_getHistoryQueue(void)
{
    return gQueue;
}

liveConfHistEntry *LiC_recordReq(const liveConfReq *req)
{
    // The queue is created on first use under the default name, so no separate initialisation has
    // to come first.
    if (req == nullptr || (gQueue == nullptr && LiC_initHistoryQueue(nullptr) != 0))
        return nullptr;
    // Zeroed memory matters: LiC_logHistory grows results from null and numResult from 0, and
    // fills time and user only when they improve on what is there.
    auto *entry = static_cast<liveConfHistEntry *>(calloc(1, sizeof(liveConfHistEntry)));
    if (entry == nullptr || (entry->request = copyLiveConfReq(req)) == nullptr) {
        free(entry);
        qz_logMsg(LOG_ERR, "%s: %s() failed.", "LiC_recordReq", "calloc");
        return nullptr;
    }
    // The queue owns the entry from here on; the returned pointer is only borrowed until the entry
    // is removed or the queue is rebuilt.
    listInsertEntryAtBack(gQueue, reinterpret_cast<ListEntry *>(entry));
    return entry;
}

// Appends keyword=value to a heap string, replacing it: "A=1" with B and 2 becomes "A=1; B=2". A
// null or empty *text starts the list without a separator.
int LiC_setKeyValues(char **text, const char *keyword, const char *value)
{
    if (text == nullptr || keyword == nullptr || value == nullptr)
        return -1;
    std::string out(*text != nullptr ? *text : "");
    if (!out.empty())
        out += "; ";
    out += std::string(keyword) + "=" + value;
    char *grown = putstr_(out.c_str());
    if (grown == nullptr) {
        qz_logMsg(LOG_ERR, "%s: %s() failed.", "LiC_setKeyValues", "realloc");
        return -1;
    }
    // The old string goes only after the new one exists. On failure *text is unchanged and still
    // belongs to the caller.
    free(*text);
    *text = grown;
    return 0;
}

char *LiC_queryItemAttrValue4Hist(int objectType, const char *identity, const char *keyword)
{
    char *value = LiC_getItemKeyValue(objectType, identity, keyword);
    if (value == nullptr)
        return nullptr;
    // A value continued over lines is one line in the history.
    std::string out;
    for (const char *p = value; *p != '\0'; p++) {
        // A backslash and the whole blank run after it are dropped. For "a \", a line break and "
        // b", p stops on the last blank, the loop steps to b, and the result is "a b".
        if (*p == '\\' && LiC_isBlank(static_cast<unsigned char>(p[1]))) {
            while (LiC_isBlank(static_cast<unsigned char>(p[1])))
                p++;
            continue;
        }
        out += *p;
    }
    free(value);
    char *copy = putstr_(out.c_str());
    if (copy == nullptr)
        qz_logMsg(LOG_ERR, "%s: %s() failed.", "LiC_queryItemAttrValue4Hist", "calloc");
    return copy;
}

// Adds one result, meaning one object's state after the request, to an entry; call it once for
// each object touched. Values are mostly read back from the configuration rather than taken from
// the request. Returns 0 or -1, and a failure past the array growth leaves the partial result in
// the entry.
int LiC_logHistory(liveConfHistEntry *entry, const liveConfReq *req, const LiCKeyRow *keys,
                   int64_t time, const char *user)
{
    static const char self[] = "LiC_logHistory";
    // Without an entry the result goes to the oldest one in the queue.
    if (entry == nullptr)
        entry = front();
    if (entry == nullptr || req == nullptr)
        return -1;
    auto *grown = static_cast<liveConfResult *>(realloc(
        entry->results, static_cast<size_t>(entry->numResult + 1) * sizeof(liveConfResult)));
    if (grown == nullptr) {
        qz_logMsg(LOG_ERR, "%s: %s() failed.", self, "realloc");
        return -1;
    }
    entry->results = grown;
    liveConfResult *r = &entry->results[entry->numResult];
    // realloc leaves the new slot undefined. Clearing it before it is counted lets
    // LiC_freeHistEntry free a result that was only partly filled.
    memset(r, 0, sizeof *r);
    entry->numResult++;
    r->object = req->objectType;
    r->identity = putstr_(req->identity != nullptr ? req->identity : "");
    // Adding or removing members is recorded as an update of the object that holds them.
    r->action =
        req->action == LIC_ADDMEMBER || req->action == LIC_RMMEMBER ? LIC_UPDATE : req->action;
    char *pairs = putstr_("");
    for (const LiCKeyRow *k = keys; pairs != nullptr && k != nullptr && k->key != nullptr; k++) {
        if (k->value == nullptr)
            continue;
        std::string value;
        // For this one case the value comes from the request itself; the other cases look it up in
        // the configuration. An empty or missing value is written as "-".
        if (req->action == LIC_CREATE && req->objectType == 14) {
            value = k->value[0] != '\0' ? k->value : "-";
        } else {
            // Outside create, keys with NAME anywhere in them, such as QUEUE_NAME, are left out of
            // the pairs; the object's name is already in identity.
            if (req->action != LIC_CREATE && strstr(k->key, "NAME") != nullptr)
                continue;
            char *found = LiC_queryItemAttrValue4Hist(req->objectType, req->identity, k->key);
            value = found != nullptr ? found : "-";
            free(found);
        }
        if (LiC_setKeyValues(&pairs, k->key, value.c_str()) != 0) {
            // keyValues is still null here, so freeing pairs leaves nothing for LiC_freeHistEntry
            // to free twice.
            free(pairs);
            return -1;
        }
    }
    r->keyValues = pairs;
    LiCObjectConf *conf = LiC_getObjectConf(r->object);
    // Without the object's configuration there is no file name to record: the entry is marked
    // failed and the persist flag is raised, but the result stays counted.
    if (conf == nullptr) {
        entry->flags |= LIC_HIST_FAILED;
        qz_logMsg(LOG_ERR, "%s: %s() failed.", self, "LiC_getObjectConf");
        LiC_setPersistFailFlag(LIC_PERSIST_INTERNAL, nullptr);
        return -1;
    }
    r->impactedFile = putstr_(conf->fileName != nullptr ? conf->fileName : "");
    // Over several results the entry keeps the latest time.
    if (time > entry->time)
        entry->time = time;
    // The first non-empty user stays; later calls do not replace it.
    if (user != nullptr && user[0] != '\0' && (entry->user == nullptr || entry->user[0] == '\0')) {
        free(entry->user);
        entry->user = putstr_(user);
    }
    return 0;
}

// Phases 1 and 4 mean done, 2 and 5 done with failure; other phases leave the flags alone. Flags
// accumulate, so an entry can carry both marks.
void LiC_markHistPhase(liveConfHistEntry *entry, int phase)
{
    if (entry == nullptr)
        return;
    if (phase == 1 || phase == 4)
        entry->flags |= LIC_HIST_DONE;
    else if (phase == 2 || phase == 5)
        entry->flags |= LIC_HIST_DONE_FAILED;
}

int LiC_histStatus(liveConfHistEntry *entry)
{
    if (entry == nullptr)
        return -1;
    // Failure outranks success: flags 2 give 1, flags 6 give 2, and an entry with neither mark
    // gives -1.
    const int status = (entry->flags & LIC_HIST_DONE_FAILED) != 0 ? 2
                       : (entry->flags & LIC_HIST_DONE) != 0      ? 1
                                                                  : -1;
    // Reading uses up the done mark but keeps the failed one. A second call gives -1 after a
    // success and 2 again after a failure.
    entry->flags &= LIC_HIST_DONE_FAILED;
    return status;
}

void LiC_markHistEntriesFailed(liveConfHistEntry *entry, int count, liveConfHistEntry **set)
{
    if (entry != nullptr)
        entry->flags |= LIC_HIST_FAILED;
    for (int i = 0; set != nullptr && i < count; i++)
        if (set[i] != nullptr)
            set[i]->flags |= LIC_HIST_FAILED;
}

// Walks the queue in step with the phases. A null entry starts at the front; otherwise the same
// entry comes back until a closing phase has been reported for it. After a call with phase 1 on e,
// the next call with e returns its successor, or null at the end.
liveConfHistEntry *LiC_nextHistEntry(liveConfHistEntry *entry, const int *phase)
{
    liveConfHistEntry *current = entry;
    if (entry == nullptr || gAdvance) {
        current = entry == nullptr                                               ? front()
                  : entry->forw != reinterpret_cast<liveConfHistEntry *>(gQueue) ? entry->forw
                                                                                 : nullptr;
        gAdvance = 0;
    }
    // The mark goes on the entry being returned; the step forward waits for the next call.
    if (phase != nullptr && (*phase == 1 || *phase == 2 || *phase == 4 || *phase == 5)) {
        gAdvance = 1;
        LiC_markHistPhase(current, *phase);
    }
    return current;
}

// Frees the entry with everything it owns but does not unlink it. An entry still in the queue has
// to go through LiC_removeHistEntry.
void LiC_freeHistEntry(liveConfHistEntry *entry)
{
    if (entry == nullptr)
        return;
    freeLiveConfReq(entry->request);
    for (int i = 0; i < entry->numResult; i++) {
        free(entry->results[i].identity);
        free(entry->results[i].keyValues);
        free(entry->results[i].impactedFile);
    }
    free(entry->results);
    free(entry->user);
    free(entry);
}

void LiC_removeHistEntry(liveConfHistEntry *entry)
{
    if (entry == nullptr || gQueue == nullptr)
        return;
    listRemoveEntry(gQueue, reinterpret_cast<ListEntry *>(entry));
    LiC_freeHistEntry(entry);
}

void LiC_dropLastHistEntry(void)
{
    // With an empty queue back points at the head, which must not be freed as an entry.
    if (gQueue != nullptr && gQueue->back != reinterpret_cast<ListEntry *>(gQueue))
        LiC_removeHistEntry(reinterpret_cast<liveConfHistEntry *>(gQueue->back));
}

void LiC_probeHistoryFile(const char *path)
{
    if (path == nullptr || path[0] == '\0')
        return;
    LiC_enterFiles(path);
    // State 2 is only for a file that exists and cannot be written. A missing file counts as 0.
    const int state = LiC_fileExists(path) && !LiC_fileWritable(path) ? 2 : 0;
    LiC_leaveFiles();
    LiC_setHistoryFailFlag(state);
}

int LiC_writeHistoryLine(FILE *out, const liveConfReq *req, const char *user, int64_t time,
                         const char *version, const liveConfResult *results, int numResult,
                         int status)
{
    // A request without results gets no line at all.
    if (out == nullptr || req == nullptr || numResult <= 0 || results == nullptr)
        return -1;
    // The line carries the time as a 32-bit number.
    std::string line = quoted(version) + " " + std::to_string(static_cast<int32_t>(time)) + " " +
                       quoted(user) + " " + std::to_string(req->action) + " " +
                       std::to_string(req->objectType) + " " + quoted(req->identity) + " " +
                       quoted(req->keyValueString) + " " + quoted(req->comments) + " " +
                       std::to_string(status) + " " + std::to_string(numResult);
    // Each result adds five fields, and numResult just before them tells a reader how many groups
    // follow.
    for (int i = 0; i < numResult; i++)
        line += " " + std::to_string(results[i].object) + " " + quoted(results[i].identity) + " " +
                std::to_string(results[i].action) + " " + quoted(results[i].keyValues) + " " +
                quoted(results[i].impactedFile);
    line += " " + quoted("") + "\n";
    // The flush makes a write error show up in this call's return value instead of at some later
    // write.
    if (fwrite(line.data(), 1, line.size(), out) != line.size() || fflush(out) != 0)
        return -1;
    return 0;
}

} // extern "C"
