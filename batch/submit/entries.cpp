// The single-job entry and the transport retry around qzb_submit.
#include "batch/submit/entries.h"

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <memory>
#include <thread>

#include "base/runtime/errors.h"
#include "base/runtime/log.h"
#include "base/runtime/util.h"
#include "base/runtime/words.h"
#include "batch/api/mastername.h"
#include "batch/api/qzbinit.h"
#include "batch/submit/pack.h"
#include "batch/submit/ressect.h"
#include "batch/submit/road.h"
#include "batch/submit/suberr.h"

namespace
{

// Submits a job and, when the submission fails on a transport error that the configuration marks
// as retryable, submits it again after a pause. qzb_submitEntry first applies the optional comma
// check to the resource requirement, then hands over to qzb_submit_withretry, which makes one
// attempt and reads the retry settings just when that fails. Each attempt goes through submitOnce,
// which brackets it with the master-name cache. The choice to repeat rests on qzerrno as the last
// attempt left it. The pack entry does not retry; it marks the process as being inside a job pack
// during the call.
constexpr int kDefaultTries = 5;
constexpr int kMaxTries = 50;
// In seconds. The trace text in qzb_submit_withretry spells out "3 seconds", so the two have to
// change together.
constexpr int kRetryPause = 3;
// A null hook selects the real behaviour: sleeping here, qzb_submit for the next one.
void (*sleepHook)(int) = nullptr;
jobId64 (*submitHook)(submitParams *, submitReply *) = nullptr;

bool traceOn()
{
    return (LogClassBits[0] & (LC_EXEC | LC_TRACE)) != 0;
}

// On failure *out keeps its old value, which lets getRetryTimesAndTypes leave its count at 0 for a
// malformed number.
bool wholeNumber(const char *w, int *out)
{
    if (w == nullptr || !isIntString_(w))
        return false;
    int v = atoi(w);
    if (v < 0)
        return false;
    *out = v;
    return true;
}

jobId64 submitOnce(submitParams *params, submitReply *reply)
{
    // Read once and kept, so that caching and uncaching stay paired for this attempt.
    bool cache = cacheMasterNameOn_() != 0;
    if (cache)
        cacheMasterName();
    jobId64 id = submitHook != nullptr ? submitHook(params, reply) : qzb_submit(params, reply);
    if (cache)
        uncacheMasterName();
    return id;
}

void pause(int seconds)
{
    if (sleepHook != nullptr)
        sleepHook(seconds);
    else
        std::this_thread::sleep_for(std::chrono::seconds(seconds));
}

} // namespace

extern "C" {

void subRetrySetSleep_(void (*sleepFn)(int seconds))
{
    sleepHook = sleepFn;
}

void subRetrySetSubmit_(jobId64 (*submitFn)(submitParams *, submitReply *))
{
    submitHook = submitFn;
}

// Maps the three retryable error numbers to their configuration names. Other numbers give an empty
// string, not NULL, so callers may test the first character or compare directly.
const char *retryErrorName_(int err)
{
    switch (err) {
    case 1:
        return "BAD_XDR";
    case 2:
        return "MSG_SYS";
    case 83:
        return "INTERNAL";
    default:
        return "";
    }
}

// Must accept the same names that retryErrorName_ returns; a name known to one alone would be
// configured but never matched.
int isRetryTypeName_(const char *word)
{
    return word != nullptr && (strcmp(word, "BAD_XDR") == 0 || strcmp(word, "MSG_SYS") == 0 ||
                               strcmp(word, "INTERNAL") == 0)
               ? 1
               : 0;
}

// The cache is on unless the setting is exactly "N" or "n"; an unset value leaves it on.
int cacheMasterNameOn_(void)
{
    const char *v = batchConfParams[BP_QZM_CACHE_MASTER_NAME].value;
    return v != nullptr && (strcmp(v, "N") == 0 || strcmp(v, "n") == 0) ? 0 : 1;
}

// Scans the setting word by word. "RETRY_CNT[7] ERR_TYPE[BAD_XDR MSG_SYS]" gives 7 and the list
// "BAD_XDR MSG_SYS". The caller frees *types, which stays NULL whenever 0 or -1 is returned.
int getRetryTimesAndTypes(char **types)
{
    static const char *const kFn = "getRetryTimesAndTypes";
    *types = nullptr;
    const char *value = batchConfParams[BP_QZB_DOZO_ERR_RETRY].value;
    if (value == nullptr)
        return 0;
    // Tokens are taken through a writable cursor, so the scan runs on a copy and the configured
    // value stays whole for the messages.
    std::string copy = value;
    char *cursor = copy.data();
    int count = 0;
    std::string list, named;
    bool valid = false, inTypes = false;
    for (char *w; (w = nextTokenDelim_(&cursor, inTypes ? " []" : " [")) != nullptr;) {
        std::string word = w;
        // Tested before the type handling, so the count is recognised on either side of ERR_TYPE.
        if (word == "RETRY_CNT") {
            char *n = nextTokenDelim_(&cursor, " []");
            int v;
            if (wholeNumber(n, &v))
                count = v;
            continue;
        }
        if (!inTypes) {
            inTypes = word == "ERR_TYPE";
            continue;
        }
        // Unknown words in the type list are passed over; one valid name is enough for the setting
        // to apply.
        if (isRetryTypeName_(word.c_str())) {
            list += (list.empty() ? "" : " ") + word;
            for (int e : {1, 2, 83})
                if (word == retryErrorName_(e))
                    named += (named.empty() ? "" : " ") + word + ":" + std::to_string(e);
            valid = true;
        }
    }
    // Without a valid type the count is ignored as well, which switches this setting's retries
    // off.
    if (!valid) {
        qz_logMsg(LOG_WARNING, "%s: No valid error type defined in QZB_DOZO_ERR_RETRY <%s>.", kFn,
                  value);
        return 0;
    }
    // Zero stands for a missing, malformed or literal 0 count alike, and each becomes 5.
    if (count == 0) {
        count = kDefaultTries;
        qz_logMsg(LOG_WARNING,
                  "%s: The format for RETRY_CNT is not valid. The default value (%d) will be used "
                  "instead.",
                  kFn, count);
    } else if (count > kMaxTries) {
        count = kMaxTries;
        qz_logMsg(LOG_WARNING,
                  "%s: The configured number of retries in QZB_DOZO_ERR_RETRY exceeds the maximum "
                  "value. The maximum value (%d) will be used instead.",
                  kFn, count);
    }
    *types = strdup(list.c_str());
    if (*types == nullptr) {
        qz_logMsg(LOG_ERR, "%s: %s() failed.", kFn, "malloc");
        qzberrno = QZBE_NO_MEM;
        return -1;
    }
    if (traceOn())
        qz_logMsg(LOG_DEBUG,
                  "%s: QZB_DOZO_ERR_RETRY is defined as <%s>, retry times is <%d>, retry type (and "
                  "error number) is <%s>.",
                  kFn, value, count, named.c_str());
    return count;
}

// Compares whole words of the space-separated list with the error's name. A null list matches
// nothing.
int isRetryErrorType(const char *types, int err)
{
    static const char *const kFn = "isRetryErrorType";
    const char *name = retryErrorName_(err);
    if (name[0] == '\0') {
        if (traceOn())
            qz_logMsg(LOG_DEBUG, "%s: The error number <%d> is not a retry error number.", kFn,
                      err);
        return 0;
    }
    if (types == nullptr)
        return 0;
    std::string copy = types;
    char *cursor = copy.data();
    for (char *w; (w = nextTokenDelim_(&cursor, " ")) != nullptr;) {
        if (strcmp(w, name) == 0) {
            if (traceOn())
                qz_logMsg(LOG_DEBUG, "%s: Error type <%s> is defined in QZB_DOZO_ERR_RETRY.", kFn,
                          name);
            return 1;
        }
    }
    if (traceOn())
        qz_logMsg(LOG_DEBUG, "%s: Error type <%s> is not defined in QZB_DOZO_ERR_RETRY.", kFn,
                  name);
    return 0;
}

// Returns the result of the last attempt. With a count of 5 there are at most six submissions, the
// first one included.
jobId64 qzb_submit_withretry(submitParams *params, submitReply *reply)
{
    static const char *const kFn = "qzb_submit_withretry()";
    jobId64 result = submitOnce(params, reply);
    if (result >= 0)
        return result;
    char *types = nullptr;
    int count = getRetryTimesAndTypes(&types);
    // The list could not be allocated; qzberrno now holds the memory error in place of the
    // submission's own.
    if (count < 0)
        return -1;
    // The list comes from strdup, so free releases it on every return below; a null pointer is
    // harmless there.
    std::unique_ptr<char, void (*)(void *)> held(types, free);
    const char *xdrRetry = getenv("QZB_DOZO_XDR_RETRY");
    if (xdrRetry == nullptr && count == 0)
        return result;
    int xdrCount;
    // The environment count takes over just for error 1 when the configured types do not name
    // BAD_XDR; otherwise the configured count stands. A value of 8 gives 8 retries, 0 gives 5 and
    // 90 gives 50.
    if (xdrRetry != nullptr && wholeNumber(xdrRetry, &xdrCount) && qzerrno == 1 &&
        !isRetryErrorType(types, 1)) {
        count = xdrCount;
        if (count == 0) {
            count = kDefaultTries;
        } else if (count > kMaxTries) {
            count = kMaxTries;
            qz_logMsg(LOG_WARNING,
                      "%s: The configured number of retries in QZB_DOZO_XDR_RETRY exceeds the "
                      "maximum value. The maximum value (%d) will be used instead.",
                      kFn, count);
        }
        if (traceOn())
            qz_logMsg(LOG_DEBUG,
                      "%s: QZB_DOZO_XDR_RETRY is defined and retry time is changed to <%d>.", kFn,
                      count);
    }
    int total = count;
    while (count > 0) {
        // Fetched anew each round, because a repeated attempt may fail for a different reason that
        // must not be retried.
        int err = qzerrno;
        // When QZB_DOZO_XDR_RETRY is set, error 1 qualifies without being listed.
        if (!(xdrRetry != nullptr && err == 1) && !isRetryErrorType(types, err))
            break;
        if (traceOn())
            qz_logMsg(LOG_DEBUG,
                      "%s: Encountered the error <%s>. Your request will be submitted again in 3 "
                      "seconds unless it has reached its retry limit. Retries/Total: <%d/%d>.",
                      kFn, retryErrorName_(err), total - count, total);
        pause(kRetryPause);
        count--;
        result = submitOnce(params, reply);
        if (result >= 0)
            break;
    }
    return result;
}

// With the reject setting at "y" or "Y", a comma in the first section of the resource requirement
// is refused before anything is submitted. Commas in the other sections are not examined.
jobId64 qzb_submitEntry(submitParams *params, submitReply *reply)
{
    const char *reject = batchConfParams[BP_QZB_DOZO_REJECT_COMMA].value;
    if (params != nullptr && params->resReq != nullptr && reject != nullptr &&
        (strcmp(reject, "y") == 0 || strcmp(reject, "Y") == 0)) {
        char *sections[7] = {};
        int counts[7] = {};
        int rc = splitSections(params->resReq, sections, counts);
        if (rc != 0) {
            qzberrno = QZBE_BAD_RESREQ;
            return rc;
        }
        if (sections[0] != nullptr && strchr(sections[0], ',') != nullptr) {
            qzberrno = QZBE_BAD_RESREQ;
            return -1;
        }
    }
    return qzb_submit_withretry(params, reply);
}

// Only the call that found inJobPack at zero clears it again, so a nested call leaves the outer
// pack's mark in place.
int qzb_submitPackEntry(submitPackReq *pack, submitPackReply *reply, int *nSubmitted, int *nFailed)
{
    const bool mine = inJobPack == 0;
    if (mine)
        inJobPack = 1;
    int rc = qzb_submit_pack(pack, reply, nSubmitted, nFailed);
    if (mine)
        inJobPack = 0;
    return rc;
}

} // extern "C"
