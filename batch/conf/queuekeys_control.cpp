// Queue keys that say when the queue runs and dispatches, how its jobs are watched, checkpointed,
// rerun and controlled, what runs around a job, its load thresholds, chunks and retries.
#include <cctype>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/conf/timewindow.h"
#include "base/runtime/errors.h"
#include "base/runtime/util.h"
#include "batch/conf/confutil.h"
#include "batch/conf/hostrecord.h"
#include "batch/conf/jobcontrol.h"
#include "batch/conf/queuekeys.h"
#include "batch/conf/requeue.h"

namespace bqueue
{

namespace
{

// Fills the queue members for time windows, job watching, checkpointing, reruns, interactive use,
// commands around a job, job controls, load thresholds, chunks and retries. The small helpers hold
// the shared pattern: fetch the text from the QCtx, convert or copy it, and warn when it is
// refused. Most refused values cost only a warning, and the check still returns true. A false
// return drops the whole queue and is kept for exhausted memory and for some keys whose parser
// rejects the value. Warnings also set qzberrno, so an error code there does not by itself mean
// that the queue was dropped.
constexpr const char *kSection = "in section Queue ending";
constexpr int kBadWindow = 68;
constexpr int kBaseNoMem = 23;
// An exclusive bound, as it goes to intBetween(): 35791393 is the largest MIG value taken.
constexpr int kMigUpper = 35791394;
// The three length limits are compared differently: a directory of exactly 4000 characters passes,
// while a command may have at most 4094 and the requeue list at most 511.
constexpr size_t kChkpntDirMax = 4000;
constexpr size_t kExecMax = 4095;
constexpr size_t kRequeueMax = 512;
// The longest checkpoint period, in minutes, whose seconds still fit 32 bits.
constexpr long long kMaxPeriodMinutes = INT_MAX / 60;

// A whole number above lower into *member when given; else the message.
void intKey(QCtx &c, const char *key, int lower, int32_t *member, const char *tail, int shown)
{
    // A refused value leaves the member as it was. The message needs a %s for the value and then a
    // %d for shown, the largest value the user is told about.
    if (c.given(key) && !intBetween(c.raw(key), lower, INT_MAX, member))
        c.warn(tail, c.raw(key), shown);
}

// A window list: the valid windows are kept, each bad one reported by the window reader.
bool windowKey(QCtx &c, const char *key, char **member)
{
    if (!c.given(key))
        return true;
    // The list that comes back is handed over to the queue below.
    char *windows = validWindow(c.raw(key), c.file, c.line, "Queue");
    // Only exhausted memory drops the queue. A NULL list for another reason goes on and is stored
    // as "no windows".
    if (windows == nullptr && qzerrno == kBaseNoMem) {
        c.noMemory(strlen(c.raw(key)) + 1);
        return false;
    }
    // The base library's code is cleared and turned into the batch one, so the bad window is still
    // signalled to the caller while the remaining valid windows are kept.
    if (qzerrno == kBadWindow) {
        qzerrno = 0;
        qzberrno = kConfError;
    }
    free(*member);
    *member = windows;
    return true;
}

// The checkpoint period word's leading integer (0 without digits), read in place at any
// length; false when its seconds would not fit 32 bits.
bool periodMinutes(const char *word, long long *minutes)
{
    // Characters after the digits are ignored, so "30x" gives 30, and a word without digits gives
    // 0.
    const char *p = word;
    const bool negative = *p == '-';
    if (*p == '-' || *p == '+')
        p++;
    long long v = 0;
    for (; isdigit(static_cast<unsigned char>(*p)); p++) {
        v = v * 10 + (*p - '0');
        // Checked after every digit, so v never grows far enough to overflow. 35791394 minutes is
        // the last value taken, being 2147483640 seconds; 35791395 is refused.
        if (v > kMaxPeriodMinutes && !negative)
            return false;
        if (v > kMaxPeriodMinutes)
            v = kMaxPeriodMinutes + 1; // any negative period is refused alike
    }
    *minutes = negative ? -v : v;
    return true;
}

// One of the retry counts, acted on whenever the key has a value ("-" is refused).
void retryKey(QCtx &c, const char *key, int32_t *member)
{
    // Tests for NULL and not given(), so that a "-", read as an empty string, reaches the parser
    // and is refused. An absent key leaves the member untouched.
    const char *value = c.raw(key);
    if (value == nullptr || intBetween(value, 0, INT_MAX, member))
        return;
    *member = INT_MAX;
    // The key becomes part of a format string, so it must not contain a percent sign. The
    // temporary string lives until the call returns.
    c.warn((std::string(key) + " must be an integer greater than 0 and less than %d").c_str(),
           INT_MAX);
}

// A yes/no key of the queue; false when its value is neither.
bool yesNoKey(QCtx &c, const char *key, bool *yes)
{
    // The key must have a row value: callers test raw() against NULL first.
    if (yesNo(c.raw(key), yes))
        return true;
    c.warn((std::string(":  options for ") + key + " of the queue <%s> is not y|yes|n|no; ignoring")
               .c_str(),
           c.q->queueName);
    return false;
}

// A command that runs around the job, kept when shorter than the command limit.
bool execKey(QCtx &c, const char *key, char **member)
{
    if (!c.given(key))
        return true;
    const char *value = c.raw(key);
    // An overlong command is reported and skipped, and true is returned so that the queue is kept.
    // Only a failed copy returns false.
    if (strlen(value) >= kExecMax) {
        c.warn((std::string(key) + " of the queue <%s> is too long <%s>; ignoring").c_str(),
               c.q->queueName, value);
        return true;
    }
    return c.store(member, value);
}

} // namespace

bool checkJobWatch(QCtx &c)
{
    intKey(c, "JOB_OVERRUN", 0, &c.q->overRunThreshold,
           "JOB_OVERRUN value <%s> is not a positive integer between 1 and %d; ignored", kLargest);
    intKey(c, "JOB_UNDERRUN", 0, &c.q->underRunThreshold,
           "JOB_UNDERRUN value <%s> is not a positive integer between 1 and %d; ignored", kLargest);
    if (c.given("JOB_IDLE")) {
        // As with the integer parser, the upper bound comes first. 2147483648.0f is the failure
        // result; it is a power of two, which a float holds exactly, so comparing with == is
        // reliable.
        const float v = parseFloatBounded_(c.raw("JOB_IDLE"), 1.0f, 0.0f);
        if (v == 2147483648.0f)
            c.warn("JOB_IDLE value <%s> is not a positive float between 0 and %d; ignored",
                   c.raw("JOB_IDLE"), 1);
        else
            c.q->idleThreshold = v;
    }
    return true;
}

bool checkWindows(QCtx &c)
{
    // When memory runs out on RUN_WINDOW, DISPATCH_WINDOW is not read at all.
    return windowKey(c, "RUN_WINDOW", &c.q->runWindowTime) &&
           windowKey(c, "DISPATCH_WINDOW", &c.q->dispatchWindowTime);
}

bool checkWarning(QCtx &c)
{
    // A rejected warning action or time only sets the error code and the queue stays, unlike the
    // parsers in checkJobControls().
    if (c.given("JOB_WARNING_ACTION") &&
        parseWarnActCmd(c.q, c.raw("JOB_WARNING_ACTION"), c.file, c.line) < 0)
        qzberrno = kConfError;
    if (c.given("JOB_ACTION_WARNING_TIME") &&
        parseWarnPeriod(c.q, c.row("JOB_ACTION_WARNING_TIME")->value, c.file, c.line) < 0)
        qzberrno = kConfError;
    return true;
}

bool checkCheckpoint(QCtx &c)
{
    queueInfoEnt *q = c.q;
    if (c.given("CHKPNT")) {
        const char *value = c.raw("CHKPNT");
        const std::vector<std::string> w = bconf::words(value);
        if (w.empty())
            return true;
        if (!c.store(&q->checkPointDirectory, w[0].c_str()))
            return false;
        long long minutes = 0;
        if (w[0].size() > kChkpntDirMax) {
            c.warn("CHKPNT of the queue <%s> is too long <%s>; ignoring", q->queueName, value);
        } else if (w.size() > 1 && (!periodMinutes(w[1].c_str(), &minutes) || minutes < 0)) {
            c.warn(":  options for CHKPNT of the queue <%s> is invalid ; ignoring", q->queueName);
            qz_logMsg(LOG_ERR, "%s: invalid checkpoint period", kRoutine);
            return false;
        } else {
            // The period is given in minutes and kept in seconds: a second word of 30 is stored as
            // 1800. Without a second word minutes is still 0. The limit in periodMinutes() is what
            // makes the narrowing cast fit.
            q->policyFlags |= QUEUE_POLICY_CHKPNT;
            q->checkPointPeriod = static_cast<int32_t>(minutes * 60);
        }
    }
    bool yes = false;
    // Anything but a clear yes clears the bit, including "-", which also draws the warning.
    if (c.raw("RERUNNABLE") != nullptr) {
        if (yesNoKey(c, "RERUNNABLE", &yes) && yes)
            q->policyFlags |= QUEUE_POLICY_RERUNNABLE;
        else
            q->policyFlags &= ~QUEUE_POLICY_RERUNNABLE;
    }
    // Three states: 1 for yes, 0 for no and -1 for a value that is neither. An absent key leaves
    // the member alone.
    if (c.raw("USE_PAM_CREDS") != nullptr)
        q->usePamCreds = yesNoKey(c, "USE_PAM_CREDS", &yes) ? (yes ? 1 : 0) : -1;
    return true;
}

bool checkInteractive(QCtx &c)
{
    // Two bits cover three settings: "only" sets one, "no" sets the other, and "yes" sets neither.
    if (const char *value = c.raw("INTERACTIVE"); value != nullptr) {
        bool yes = false;
        if (bconf::equalsNoCase(value, "only"))
            c.q->policyFlags |= QUEUE_POLICY_ONLY_INTERACTIVE;
        else if (!yesNo(value, &yes))
            c.warn("INTERACTIVE value <%s> is not one of 'Y', 'y', 'N', 'n' or 'ONLY'; ignored",
                   value);
        else if (!yes)
            c.q->policyFlags |= QUEUE_POLICY_NO_INTERACTIVE;
    }
    const char *notBelowZero = " value <%s> is not an integer greater than -1; ignored";
    // Pointers to members let one loop serve both keys. The exclusive lower bound of -1 makes 0 a
    // valid setting.
    for (auto [key, member] : {std::pair{"JOB_ACCEPT_INTERVAL", &queueInfoEnt::acceptInterval},
                               std::pair{"NEW_JOB_SCHED_DELAY", &queueInfoEnt::scheduleDelay}})
        if (c.given(key) && !intBetween(c.raw(key), -1, INT_MAX, &(c.q->*member)))
            c.warn((std::string(key) + notBelowZero).c_str(), c.raw(key));
    return true;
}

bool checkMig(QCtx &c)
{
    if (c.given("MIG") && !intBetween(c.raw("MIG"), -1, kMigUpper, &c.q->migrationThreshold))
        c.warn("Invalid value <%s> for MIG; no MIG threshold is assumed", c.raw("MIG"));
    return true;
}

bool checkExecution(QCtx &c)
{
    // False comes back only when a copy fails, since an overlong command is merely skipped.
    if (!execKey(c, "PRE_EXEC", &c.q->preExecutionCmd) ||
        !execKey(c, "POST_EXEC", &c.q->postExecutionCmd))
        return false;
    if (!c.given("REQUEUE_EXIT_VALUES"))
        return true;
    const char *value = c.raw("REQUEUE_EXIT_VALUES");
    if (strlen(value) >= kRequeueMax) {
        c.warn("REQUEUE_EXIT_VALUES  of the queue <%s> is too long <%s>; ignoring", c.q->queueName,
               value);
        return true;
    }
    // The queue is dropped only when the parser returns 0 and qzberrno says memory ran out. Any
    // other rejected list keeps the queue.
    return checkQueueRequeueEValues(c.q, value, c.file, c.line) != 0 || qzberrno != QZBE_NO_MEM;
}

bool checkJobControls(QCtx &c)
{
    if (!c.storeGiven("RESUME_COND", &c.q->resumeThresholdConditions) ||
        !c.storeGiven("STOP_COND", &c.q->stopThresholdConditions) ||
        !c.storeGiven("JOB_STARTER", &c.q->jobStarter))
        return false;
    // given() has shown that the row exists, so its value can be read directly.
    if (c.given("JOB_CONTROLS") &&
        parseSigActCmd(c.q, c.row("JOB_CONTROLS")->value, c.file, c.line, kSection) < 0) {
        qzberrno = kConfError;
        return false;
    }
    if (c.given("TERMINATE_WHEN") &&
        parseTerminateWhen(c.q, c.raw("TERMINATE_WHEN"), c.file, c.line, kSection) < 0) {
        qzberrno = kConfError;
        return false;
    }
    return true;
}

bool checkThresholds(QCtx &c)
{
    queueInfoEnt *q = c.q;
    if (c.indices > 0) {
        const size_t bytes = static_cast<size_t>(c.indices) * sizeof(float);
        q->loadSched = static_cast<float *>(malloc(bytes));
        // The second array is requested only if the first succeeded, so the single test of
        // loadStop below covers both allocations.
        q->loadStop = q->loadSched != nullptr ? static_cast<float *>(malloc(bytes)) : nullptr;
        if (q->loadStop == nullptr) {
            c.noMemory(bytes);
            return false;
        }
        // Every index starts without a threshold, so one that the section does not mention stays
        // unlimited after getThresh().
        for (int i = 0; i < c.indices; i++)
            q->loadSched[i] = q->loadStop[i] = NO_THRESHOLD;
        // Takes keys from its very start, because the load-index rows come before the fixed ones.
        getThresh(c.info, c.keys, q->loadSched, q->loadStop, c.file, c.line,
                  " in section Queue ending");
    }
    // Set even when there are no indices, so the count always matches the arrays allocated here.
    q->nIdx = c.indices;
    return true;
}

bool checkChunk(QCtx &c)
{
    // The lower bound of 1 is exclusive, so 2 is the smallest chunk taken. A value of 1 is
    // reported and leaves -1 in the member.
    if (c.given("CHUNK_JOB_SIZE") &&
        !intBetween(c.raw("CHUNK_JOB_SIZE"), 1, INT_MAX, &c.q->chunkJobSize)) {
        c.q->chunkJobSize = -1;
        c.warn("CHUNK_JOB_SIZE value <%s> should be greater than 1; ignored",
               c.raw("CHUNK_JOB_SIZE"));
    }
    return true;
}

bool checkRetries(QCtx &c)
{
    retryKey(c, "MAX_JOB_PREEMPT", &c.q->maxJobPreempt);
    // Both keys fill one member: the remote one, checked last, wins.
    retryKey(c, "MAX_PREEXEC_RETRY", &c.q->maxPreExecRetry);
    // With MAX_PREEXEC_RETRY at 3 and this key at 5, the member ends as 5. When this key is
    // absent, retryKey() returns without writing and the 3 stays.
    retryKey(c, "REMOTE_MAX_PREEXEC_RETRY", &c.q->maxPreExecRetry);
    retryKey(c, "LOCAL_MAX_PREEXEC_RETRY", &c.q->localMaxPreExecRetry);
    retryKey(c, "MAX_JOB_REQUEUE", &c.q->maxJobRequeue);
    return true;
}

} // namespace bqueue
