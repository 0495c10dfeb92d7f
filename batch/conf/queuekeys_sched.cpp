// Queue keys that choose how the queue's jobs are ordered and packed: exclusive jobs, backfill,
// fairshare among users and queues, slot pools, absolute priority scheduling and its factors.
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/runtime/util.h"
#include "batch/conf/absprio.h"
#include "batch/conf/computeunit.h"
#include "batch/conf/confutil.h"
#include "batch/conf/liveconfshares.h"
#include "batch/conf/queueattrs.h"
#include "batch/conf/queuekeys.h"
#include "batch/conf/readertables.h"
#include "batch/conf/shares.h"

namespace bqueue
{

namespace
{

constexpr const char *kSection = "in section Queue ending";
constexpr const char *kSharesSuffix = " in section Queue ending";
// Second attribute word: the empty share list gave the one share "default".
constexpr int kDefaultShares = 0x40;
// The upper bound given to parseFloatBounded_, which factor() also takes as the sign of a refused
// number. It is 2 to the power 31, which a float holds exactly, so the comparison with != is
// exact.
constexpr float kNoFloat = 2147483648.0f;
constexpr const char *kNoFairshareWithPartitions =
    "Fairshare policy cannot be specified when a host partition is defined in the system; "
    "ignoring <%s>";

// Host partitions exclude fairshare and absolute priority in a queue, so policies(),
// fairshareKey() and checkAps() all ask here. The count is read at the moment of the call:
// partitions counted after a queue was checked would go unnoticed.
bool hostPartitions()
{
    return numHostParts > 0;
}

bool onlyBlanks(const char *from, const char *to)
{
    for (; from < to; from++)
        if (!bconf::isBlank(*from))
            return false;
    return true;
}

// Turns the words of POLICIES into bits of policyFlags, without regard to case. Bits are added and
// not cleared, and an unknown word costs just a warning: "exclusive foo" sets the exclusive bit
// and reports foo.
void policies(QCtx &c)
{
    const char *value = c.raw("POLICIES");
    if (value == nullptr)
        return;
    const struct {
        const char *word;
        int bit;
    } known[] = {{"PREEMPTIVE", Q_ATTRIB_PREEMPTIVE},
                 {"PREEMPTABLE", Q_ATTRIB_PREEMPTABLE},
                 {"EXCLUSIVE", QUEUE_POLICY_EXCLUSIVE}};
    for (const std::string &w : bconf::words(value)) {
        if (bconf::equalsNoCase(w.c_str(), "FAIRSHARE")) {
            if (hostPartitions())
                c.warn(kNoFairshareWithPartitions, w.c_str());
            else
                c.q->policyFlags |= QUEUE_POLICY_FAIRSHARE;
            continue;
        }
        bool found = false;
        for (const auto &k : known)
            if (bconf::equalsNoCase(w.c_str(), k.word)) {
                c.q->policyFlags |= k.bit;
                found = true;
            }
        if (!found)
            c.warn("POLICIES value <%s> unrecognizable; ignored", w.c_str());
    }
}

// FAIRSHARE = USER_SHARES[...]. *shareText: the text from USER_SHARES on (cut to the share list
// when accepted), *fromFairshare whether FAIRSHARE held the word. False when memory runs out.
bool fairshareKey(QCtx &c, std::string *shareText, bool *fromFairshare)
{
    const char *value = c.raw("FAIRSHARE");
    if (value == nullptr)
        return true;
    const char *keyword = strstr(value, "USER_SHARES");
    if (keyword == nullptr) {
        c.warn("No USER_SHARES defined in FAIRSHARE parameter; ignoring FAIRSHARE");
        return true;
    }
    *fromFairshare = true;
    *shareText = keyword;
    // From this point checkFairshare() takes its shares from this key and not from USER_SHARES,
    // even when a check below refuses the key but POLICIES has already set the fairshare bit.
    if (!onlyBlanks(value, keyword)) {
        c.warn("USER_SHARES must follow the equal sign after keyword FAIRSHARE; ignoring <%s>",
               "FAIRSHARE");
        return true;
    }
    if (hostPartitions()) {
        c.warn(kNoFairshareWithPartitions, "FAIRSHARE");
        return true;
    }
    int code = 0;
    // Code 1 is the one accepting answer; the others pick the wording of the warning. A refusal
    // still returns true, because false is kept for lack of memory.
    LiC_checkQueueFairShare(keyword, nullptr, &code);
    switch (code) {
    case 1:
        break;
    case -1:
        c.warn("<%s> in FAIRSHARE parameter doesn't have '[' at beginning; ignoring FAIRSHARE",
               keyword);
        return true;
    case -2:
        c.warn("<%s> in FAIRSHARE parameter syntax error; ignoring FAIRSHARE", keyword);
        return true;
    case -3:
        c.warn("<%s> in FAIRSHARE parameter user share must in square brackets; ignoring "
               "FAIRSHARE",
               keyword);
        return true;
    default:
        c.warn("<%s> in FAIRSHARE parameter doesn't have the correct pairs of square brackets; "
               "ignoring FAIRSHARE",
               keyword);
        return true;
    }
    // The key turns the policy on by itself, so a queue with an accepted FAIRSHARE needs no
    // FAIRSHARE word in POLICIES.
    c.q->policyFlags |= QUEUE_POLICY_FAIRSHARE;
    char *list = bconf::heapCopy(*shareText);
    if (list == nullptr) {
        c.noMemory(shareText->size() + 1);
        return false;
    }
    LiC_stripUserShares(&list);
    *shareText = list != nullptr ? list : "";
    free(list);
    return true;
}

// The share list of a fairshare queue into its text "[holder, share] ...".
bool shares(QCtx &c, const char *text)
{
    qz_logMsg(LOG_DEBUG, "%s: parsing Fairshare String: %s", c.file, text != nullptr ? text : "");
    // The parser is handed a writable copy, so the value in the key table stays as read. A missing
    // USER_SHARES is passed on as null, not as an empty text.
    std::string buffer = text != nullptr ? text : "";
    char **holders = nullptr;
    int *values = nullptr;
    // A global through which the parser reports: without the reset, a default share seen for an
    // earlier queue could mark this one as well.
    defaultShareFlag = 0;
    const int n = qzb_parseShares(text != nullptr ? buffer.data() : nullptr, c.file, c.line,
                                  &holders, &values, kSharesSuffix, nullptr, c.options);
    if (n < 0 && qzberrno == QZBE_NO_MEM)
        return false;
    if (defaultShareFlag)
        c.q->status |= kDefaultShares;
    // policies() or fairshareKey() has already set the fairshare bit; it is taken back here so
    // that the queue does not stay a fairshare queue without shares.
    if (n <= 0) {
        c.warn("no valid USER_SHARES defined; ignoring FAIRSHARE");
        c.q->policyFlags &= ~QUEUE_POLICY_FAIRSHARE;
        return true;
    }
    std::string out;
    for (int i = 0; i < n; i++) {
        // Holders u1 and default with shares 10 and 1 give "[u1, 10] [default, 1] ", trailing
        // blank included. The names and both arrays belong to this function, which frees them.
        out += std::string("[") + holders[i] + ", " + std::to_string(values[i]) + "] ";
        free(holders[i]);
    }
    free(holders);
    free(values);
    qz_logMsg(LOG_DEBUG, "%s: queue.userShares = %s", c.file, out.c_str());
    return c.store(&c.q->userShares, out.c_str());
}

// A factor of at least 0 (a little below is tolerated); refused: -1.0 and the message.
void factor(QCtx &c, const char *key, float *member, bool whole, const char *tail)
{
    if (!c.given(key))
        return;
    // The lower bound lies just under 0 so that 0 itself gets through. With whole set, 2.5 is
    // refused because its floor is 2.0, while 2.0 passes.
    const float v = parseFloatBounded_(c.raw(key), kNoFloat, -0.001f);
    if (v != kNoFloat && (!whole || v == std::floor(v))) {
        *member = v;
        return;
    }
    *member = -1.0f;
    // Key and tail together form the format string, so tail must hold exactly one %s, which takes
    // the refused text.
    c.warn((std::string(key) + tail).c_str(), c.raw(key));
}

// ENABLE_HIST_RUN_TIME and RUN_TIME_DECAY: 1, 0, or -1 after the message.
void switchKey(QCtx &c, const char *key, int32_t *member)
{
    const char *value = c.raw(key);
    if (value == nullptr)
        return;
    bool yes = false;
    if (yesNo(value, &yes)) {
        *member = yes ? 1 : 0;
        return;
    }
    *member = -1;
    c.warn((std::string(key) + " <%s> is not one of the valid values y|Y|n|N; Parameter ignored.")
               .c_str(),
           value);
}

} // namespace

bool checkExclusive(QCtx &c)
{
    if (checkCU_exclusive(c.file, *c.line, c.q, c.row("EXCLUSIVE"), QUEUE_POLICY_EXCLUSIVE,
                          "EXCLUSIVE") < 0 &&
        qzberrno == QZBE_NO_MEM)
        return false;
    // checkInterruptibleBackfill() tests this bit, so this function has to run before it for the
    // same queue.
    addBinaryAttributes(c.file, c.line, c.q, c.row("BACKFILL"), Q_ATTRIB_BACKFILL, "BACKFILL");
    addBinaryAttributes(c.file, c.line, c.q, c.row("IGNORE_DEADLINE"), Q_ATTRIB_IGNORE_DEADLINE,
                        "IGNORE_DEADLINE");
    return true;
}

bool checkEnqueAhead(QCtx &c)
{
    addBinaryAttributes(c.file, c.line, c.q, c.row("ENQUE_INTERACTIVE_AHEAD"),
                        Q_ATTRIB_ENQUE_INTERACTIVE_AHEAD, "ENQUE_INTERACTIVE_AHEAD");
    return true;
}

// policies() goes first, then fairshareKey(); either can set the fairshare bit, and the bit then
// decides whether shares are parsed. While it is clear, a USER_SHARES key has nothing to apply to
// and is reported.
bool checkFairshare(QCtx &c)
{
    policies(c);
    std::string shareText;
    bool fromFairshare = false;
    if (!fairshareKey(c, &shareText, &fromFairshare))
        return false;
    if (c.q->policyFlags & QUEUE_POLICY_FAIRSHARE)
        return shares(c, fromFairshare ? shareText.c_str() : c.raw("USER_SHARES"));
    if (c.raw("USER_SHARES") != nullptr)
        c.warn("Fairshare policy is not defined; ignoring <%s>", "USER_SHARES");
    return true;
}

bool checkAps(QCtx &c)
{
    queueInfoEnt *q = c.q;
    if (ConfKeyRow *aps = c.row("APS_PRIORITY"); aps != nullptr && aps->value != nullptr) {
        // The raw values are used and not the queue's fields, so the outcome does not depend on
        // whether checkSlotPool() has run. A SLOT_SHARE that fails its range test, such as "abc",
        // does not stand in the way of APS_PRIORITY.
        const char *slotShare = c.raw("SLOT_SHARE");
        const char *order = c.raw("DISPATCH_ORDER");
        int share = 0;
        // The conditions form one chain: the first that applies is reported and the rest are not
        // looked at. The APS bit is set only when none applies and parseAbsPriority() accepts the
        // value.
        if (hostPartitions())
            c.warn("Absolute Priority Scheduling policy cannot be specified when a host partition "
                   "is defined in the system. Ignoring <%s>",
                   "APS_PRIORITY");
        else if (slotShare != nullptr && intBetween(slotShare, 0, 101, &share))
            c.warn("Absolute Priority Scheduling policy cannot be specified when queue-level "
                   "fairshare is defined. Ignoring <%s>",
                   "APS_PRIORITY");
        else if (order != nullptr && bconf::equalsNoCase(order, "queue"))
            c.warn("Absolute Priority Scheduling policy cannot be specified when DISPATCH_ORDER "
                   "in queue is defined. Ignoring <%s>",
                   "APS_PRIORITY");
        else if (parseAbsPriority(q, aps->value, c.file, *c.line, kSection) < 0)
            qzberrno = kConfError;
        else
            q->policyFlags |= QUEUE_POLICY_APS_PRIORITY;
    }
    // Has to be stored before FAIRSHARE_QUEUES is looked at, because the test below reads
    // q->queueGroup.
    if (!c.storeGiven("QUEUE_GROUP", &q->queueGroup))
        return false;
    if (!c.given("FAIRSHARE_QUEUES"))
        return true;
    // With QUEUE_GROUP "a b" and FAIRSHARE_QUEUES "c d", fairShareQueues becomes "a b". With
    // QUEUE_GROUP alone the function has already returned, and fairShareQueues is not set here.
    if (q->queueGroup != nullptr) {
        if (!c.store(&q->fairShareQueues, q->queueGroup))
            return false;
        c.warn("Parameter QUEUE_GROUP is defined. FAIRSHARE_QUEUES ignored");
        return true;
    }
    if (q->policyFlags & QUEUE_POLICY_APS_PRIORITY) {
        c.warn("Parameter FAIRSHARE_QUEUES cannot be used for an APS queue. Use QUEUE_GROUP "
               "instead.  FAIRSHARE_QUEUES ignored");
        return true;
    }
    return c.storeGiven("FAIRSHARE_QUEUES", &q->fairShareQueues);
}

// Depends on results already in the queue: the run limit from RUNLIMIT and the bit from BACKFILL.
// Both keys must have been read before, or the policy is refused although the file defines them.
bool checkInterruptibleBackfill(QCtx &c)
{
    if (!c.given("INTERRUPTIBLE_BACKFILL"))
        return true;
    queueInfoEnt *q = c.q;
    const char *value = c.raw("INTERRUPTIBLE_BACKFILL");
    // The number goes straight into the queue, so it can stay there when the next test refuses the
    // policy; the policy bit tells whether it is in force.
    if (!intBetween(value, -1, INT_MAX, &q->minimalTimeForInterruptibleResourceUsage))
        c.warn("INTERRUPTIBLE_BACKFILL value <%s> is not an integer between 1 and %d; ignored",
               value, kLargest);
    else if (q->limits[QZB_LIMIT_RUN] == INT_MAX || !(q->policyFlags & Q_ATTRIB_BACKFILL))
        c.warn("INTERRUPTIBLE_BACKFILL policy requires both BACKFILL and RUNLIMIT parameters to "
               "be defined; ignored");
    else
        q->policyFlags |= QUEUE_POLICY_INTERRUPTIBLE_BACKFILL;
    return true;
}

bool checkSlotPool(QCtx &c)
{
    queueInfoEnt *q = c.q;
    if (const char *order = c.raw("DISPATCH_ORDER"); order != nullptr) {
        if (bconf::equalsNoCase(order, "queue")) {
            q->policyFlags |= QUEUE_POLICY_FS_QUEUE_ORDER;
            qz_logMsg(LOG_DEBUG, "%s: queue %s defines Q_ATTRIB_FS_DISPATCH_ORDER_QUEUE 0x%x",
                      kRoutine, q->queueName, QUEUE_POLICY_FS_QUEUE_ORDER);
        } else {
            c.warn("<%s> is not supported for DISPATCH_ORDER; ignored", order);
        }
    }
    if (const char *share = c.raw("SLOT_SHARE");
        share != nullptr && !intBetween(share, 0, 101, &q->slotShare)) {
        qz_logMsg(LOG_ERR, "%s: invalid value %s for SLOT_SHARE ignored", kRoutine, share);
        q->slotShare = 0;
        qzberrno = kConfError;
    }
    if (const char *pool = c.raw("SLOT_POOL"); pool != nullptr) {
        // The copy is made before the old pool is freed, so a failed strdup leaves the queue with
        // its former pool.
        char *copy = strdup(pool);
        if (copy == nullptr) {
            bconf::noMemoryCall(kRoutine, "strdup()");
            return false;
        }
        free(q->slotPool);
        q->slotPool = copy;
    }
    return true;
}

bool checkFactors(QCtx &c)
{
    queueInfoEnt *q = c.q;
    const char *notPositive = " <%s> is not a positive number; Parameter ignored.";
    factor(c, "RUN_TIME_FACTOR", &q->runTimeFactor, false, notPositive);
    factor(c, "CPU_TIME_FACTOR", &q->cpuTimeFactor, false, notPositive);
    factor(c, "RUN_JOB_FACTOR", &q->runJobFactor, false, notPositive);
    factor(c, "COMMITTED_RUN_TIME_FACTOR", &q->committedRunTimeFactor, false, notPositive);
    factor(c, "FAIRSHARE_ADJUSTMENT_FACTOR", &q->fairshareAdjustmentFactor, false, notPositive);
    // HIST_HOURS is held in a float like the factors but must be a whole number: "5" is taken,
    // while "1.5" sets -1.0 and warns.
    factor(c, "HIST_HOURS", &q->histHours, true,
           " <%s> is not a non-negative integer; Parameter ignored.");
    switchKey(c, "ENABLE_HIST_RUN_TIME", &q->enableHistRunTime);
    switchKey(c, "RUN_TIME_DECAY", &q->runTimeDecay);
    if (c.raw("SLA_GUARANTEES_IGNORE") != nullptr)
        addBinaryAttributes3(c.file, c.line, q, c.row("SLA_GUARANTEES_IGNORE"),
                             Q_ATTRIB3_SLA_GUARANTEES_IGNORE, "SLA_GUARANTEES_IGNORE");
    return true;
}

bool checkPoolKeys(QCtx &c)
{
    queueInfoEnt *q = c.q;
    if (const char *v = c.raw("MAX_SLOTS_IN_POOL");
        v != nullptr && !intBetween(v, -1, INT_MAX, &q->maxSlotsInPool))
        c.warn("MAX_SLOTS_IN_POOL must be a positive integer between 0 and %d. Parameter "
               "ignored.",
               kLargest);
    // Compares with the single letters, so "yes" is refused here. A refused value leaves the field
    // as it was, unlike switchKey(), which sets -1.
    if (const char *v = c.raw("USE_PRIORITY_IN_POOL"); v != nullptr) {
        if (bconf::equalsNoCase(v, "y"))
            q->usePriorityInPool = 1;
        else if (bconf::equalsNoCase(v, "n"))
            q->usePriorityInPool = 0;
        else
            c.warn(":  USE_PRIORITY_IN_POOL value <%s> is not one of valid values y|Y|n|N. "
                   "Parameter ignored.",
                   v);
    }
    return true;
}

} // namespace bqueue
