// JOB_CONTROLS, JOB_WARNING_ACTION, JOB_ACTION_WARNING_TIME and TERMINATE_WHEN of a queue.
#include "batch/conf/jobcontrol.h"

#include <cctype>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/runtime/log.h"
#include "base/runtime/signames.h"
#include "base/runtime/util.h"
#include "base/runtime/words.h"
#include "batch/api/qzberr.h"
#include "batch/conf/batchsig.h"
#include "batch/conf/confutil.h"

namespace
{

constexpr int kConfError = 98;
// With a 32-bit int this is 2147483647 / 60 = 35791394, the largest whole number that can be
// multiplied by 60 without overflowing. It is used only in the message of parseWarnPeriod.
constexpr int kMaxDuration = INT_MAX / 60;

char *skipSpace(char *p)
{
    // The cast matters for bytes above 127: where char is signed they would reach isspace as
    // negative values, which is undefined.
    while (*p != '\0' && isspace(static_cast<unsigned char>(*p)))
        p++;
    return p;
}

int lineOf(const int *lineNo)
{
    return lineNo != nullptr ? *lineNo : 0;
}

} // namespace

extern "C" {

// Reads a sequence of KEYWORD[action] items and stores each action in the queue as a heap text.
// The value is cut up in place, so the caller must pass a writable buffer. Items are applied as
// they are read: when a later one is refused, the actions already stored remain. A null queue or
// value, or a blank text, gives 0.
int parseSigActCmd(queueInfoEnt *queue, char *value, const char *fileName, const int *lineNo,
                   const char *section)
{
    if (queue == nullptr || value == nullptr)
        return 0;
    const char *sec = section != nullptr ? section : "";
    const int line = lineOf(lineNo);
    // All formats given to this helper receive the same four arguments in order: routine, file,
    // section, line. A new message has to fit that pattern. Without a file name nothing is logged,
    // but the error number and return code are the same.
    auto fail = [&](const char *fmt, int rc, bool setError = true) {
        if (fileName != nullptr)
            qz_logMsg(LOG_ERR, fmt, "parseSigActCmd", fileName, sec, line);
        if (setError)
            qzberrno = kConfError;
        return rc;
    };
    char *cursor = skipSpace(value);
    while (*cursor != '\0') {
        const char *item = nextListItem_(&cursor);
        if (item == nullptr)
            return fail("%s:File %s %s at line %d: SUSPEND, RESUME or TERMINATE is missing", -1);
        const std::string keyword = item;
        // Holding the address of the queue's field lets the code below treat the three actions
        // alike, and later tell RESUME apart by comparing addresses. The comparison is
        // case-sensitive, so "suspend" is refused with -2.
        char **slot = keyword == "SUSPEND"     ? &queue->suspendAction
                      : keyword == "RESUME"    ? &queue->resumeAction
                      : keyword == "TERMINATE" ? &queue->terminateAction
                                               : nullptr;
        if (slot == nullptr)
            return fail("%s:File %s %s at line %d: wrong KEYWORD", -2);
        cursor = skipSpace(cursor);
        if (*cursor != '[')
            return fail("%s:File %s %s at line %d: '[' is missing", -3);
        char *action = skipSpace(cursor + 1);
        // The first ']' ends the action, so an action text cannot contain one itself.
        char *close = strchr(action, ']');
        if (close == nullptr)
            return fail("%s:File %s %s at line %d: ']' is missing", -5);
        *close = '\0';
        // Moved past the item before the length test, so that an over-long action is skipped and
        // the loop goes on with the next keyword.
        cursor = close + 1;
        // 4094 characters are accepted and 4095 are not. Unlike the other refusals this one does
        // not end the parse: the earlier action stays, and the function can still return 0, with
        // only qzberrno showing the refusal.
        if (strlen(action) > JOB_CONTROL_ACTION_MAX) {
            qz_logMsg(LOG_ERR,
                      "%s: File %s in section Queue ending at line %d:JOB_CONTROLS of the queue "
                      "<%s> is too long;the number of characters must be less than or equal to "
                      "%d; ignoring",
                      "parseSigActCmd", fileName != nullptr ? fileName : "", line,
                      queue->queueName != nullptr ? queue->queueName : "", JOB_CONTROL_ACTION_MAX);
            qzberrno = kConfError;
        } else if (slot == &queue->resumeAction && strcmp(action, "CHKPNT") == 0) {
            if (fileName != nullptr)
                qz_logMsg(LOG_ERR, "%s: File %s %s at line %d: 'CHKPNT' is not valid in RESUME",
                          "parseSigActCmd", fileName, sec, line);
            return -7;
        } else {
            // Made before the old action is freed, so running out of memory leaves the queue's
            // earlier action in place.
            char *copy = mapChkpntToSig(action);
            if (copy == nullptr) {
                bconf::noMemory("parseSigActCmd", "malloc", strlen(action) + 1);
                return -1;
            }
            // Releases the action set before, so when a keyword is repeated the last one wins.
            free(*slot);
            *slot = copy;
        }
        cursor = skipSpace(cursor);
    }
    return 0;
}

// Replaces the warning action only when the mapped text is a signal name that sigNameToLocal_
// accepts; the queue then owns the new text. After a refusal the previous action is still there.
int parseWarnActCmd(queueInfoEnt *queue, const char *value, const char *fileName, const int *lineNo)
{
    if (queue == nullptr || value == nullptr)
        return -1;
    const char *p = value;
    while (*p != '\0' && isspace(static_cast<unsigned char>(*p)))
        p++;
    char *sig = mapChkpntToSig(p);
    if (sig != nullptr && sigNameToLocal_(sig) >= 0) {
        free(queue->jobWarningAction);
        queue->jobWarningAction = sig;
        return 0;
    }
    // Reached with a null sig as well as with a refused name; free accepts both.
    free(sig);
    qz_logMsg(LOG_ERR,
              "%s: File %s in section Queue at line %d: Value <%s> of %s is an invalid signal; "
              "ignored.",
              "parseWarnActCmd", fileName != nullptr ? fileName : "", lineOf(lineNo), value,
              "JOB_WARN_ACTION");
    qzberrno = kConfError;
    return -1;
}

int parseWarnPeriod(queueInfoEnt *queue, char *value, const char *fileName, const int *lineNo)
{
    if (queue == nullptr)
        return -1;
    // Stored before it is tested, so after a refusal the field holds the zero or negative result
    // and not its earlier value.
    queue->jobActionWarningTime = parseDuration(value);
    if (queue->jobActionWarningTime > 0)
        return 0;
    qz_logMsg(LOG_ERR,
              "%s: File %s in section Queue at line %d: Value <%s> of %s can't be converted to a "
              "positive integer between 1 and %d; ignored.",
              "parseWarnPeriod", fileName != nullptr ? fileName : "", lineOf(lineNo),
              value != nullptr ? value : "", "JOB_WARN_TIME_PERIOD", kMaxDuration);
    qzberrno = kConfError;
    return -1;
}

// Turns each word into a signal name, the name into a code, and uses the negated code as an index
// into controlWords: a code of -3 would mark controlWords[3]. Words before a refused one keep
// their marks.
int parseTerminateWhen(queueInfoEnt *queue, const char *value, const char *fileName,
                       const int *lineNo, const char *section)
{
    if (queue == nullptr || value == nullptr)
        return 0;
    for (const std::string &word : bconf::words(value)) {
        const char *sig = word == "USER"      ? "SIG_SUSP_USER"
                          : word == "LOAD"    ? "SIG_SUSP_LOAD"
                          : word == "WINDOW"  ? "SIG_SUSP_WINDOW"
                          : word == "PREEMPT" ? "SIG_SUSP_PREEMPT"
                                              : nullptr;
        // INT_MAX stands for an unknown word here, so it is refused by the same test as a name
        // without a code.
        const int code = sig != nullptr ? batchSigFromName(sig) : INT_MAX;
        // Keeps the index within 0 to QZB_CONTROL_WORDS - 1: a positive code would give a negative
        // index, and a very negative one would run past the array's end.
        if (code == INT_MAX || -code < 0 || -code >= QZB_CONTROL_WORDS) {
            if (fileName != nullptr)
                qz_logMsg(LOG_ERR, "%s:File %s %s at line %d: LOAD, WINDOW or PREEMPT is missing",
                          "parseSigActCmd", fileName, section != nullptr ? section : "",
                          lineOf(lineNo));
            qzberrno = kConfError;
            return -1;
        }
        queue->controlWords[-code] = -10;
    }
    return 0;
}

} // extern "C"
