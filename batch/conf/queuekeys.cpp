// The Queue section's fixed keys, the helpers every key check shares, and the order in which
// the key families run.
#include "batch/conf/queuekeys.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <unordered_map>

#include "base/runtime/util.h"
#include "batch/conf/confutil.h"

namespace bqueue
{

// Finds a Queue section's values by key name and runs the key families that turn them into a queue
// record. A name's place in this table is also the place of its row after the load-index rows, so
// the table and the row array must keep the same order. Checks reach a row through row() or raw(),
// convert its text with intBetween() or yesNo(), and keep strings through store().
// checkQueueKeys() hands one QCtx to the families in turn, and they share the queue record inside
// it, so a later family can rely on what an earlier one stored.
const char *const kQueueKeys[] = {"QUEUE_NAME",
                                  "PRIORITY",
                                  "NICE",
                                  "UJOB_LIMIT",
                                  "PJOB_LIMIT",
                                  "RUN_WINDOW",
                                  "CPULIMIT",
                                  "FILELIMIT",
                                  "DATALIMIT",
                                  "STACKLIMIT",
                                  "CORELIMIT",
                                  "MEMLIMIT",
                                  "RUNLIMIT",
                                  "USERS",
                                  "HOSTS",
                                  "EXCLUSIVE",
                                  "DESCRIPTION",
                                  "MIG",
                                  "QJOB_LIMIT",
                                  "POLICIES",
                                  "NQS_QUEUES",
                                  "DISPATCH_WINDOW",
                                  "USER_SHARES",
                                  "DEFAULT_HOST_SPEC",
                                  "SNDJOBS_TO",
                                  "RCVJOBS_FROM",
                                  "PROCLIMIT",
                                  "ADMINISTRATORS",
                                  "PRE_EXEC",
                                  "POST_EXEC",
                                  "REQUEUE_EXIT_VALUES",
                                  "HJOB_LIMIT",
                                  "RES_REQ",
                                  "SLOT_RESERVE",
                                  "RESUME_COND",
                                  "STOP_COND",
                                  "JOB_STARTER",
                                  "SWAPLIMIT",
                                  "PROCESSLIMIT",
                                  "JOB_CONTROLS",
                                  "TERMINATE_WHEN",
                                  "PREEMPTION",
                                  "NEW_JOB_SCHED_DELAY",
                                  "MAX_RSCHED_TIME",
                                  "INTERACTIVE",
                                  "JOB_ACCEPT_INTERVAL",
                                  "BACKFILL",
                                  "IGNORE_DEADLINE",
                                  "CHKPNT",
                                  "RERUNNABLE",
                                  "EXCL_RMTJOB",
                                  "ENQUE_INTERACTIVE_AHEAD",
                                  "BX_FAST_SCHEDULE",
                                  "IMPT_JOBBKLG",
                                  "CHUNK_JOB_SIZE",
                                  "RESOURCE_RESERVE",
                                  "DEFAULT_EXTSCHED",
                                  "MANDATORY_EXTSCHED",
                                  "THREADLIMIT",
                                  "AC_RES_REQ",
                                  "JOB_WARNING_ACTION",
                                  "JOB_ACTION_WARNING_TIME",
                                  "FAIRSHARE_QUEUES",
                                  "DISPATCH_ORDER",
                                  "SLOT_SHARE",
                                  "SLOT_POOL",
                                  "JOB_OVERRUN",
                                  "JOB_UNDERRUN",
                                  "JOB_IDLE",
                                  "FAIRSHARE",
                                  "CPU_REQ",
                                  "LEND_HOSTS",
                                  "BORROW_HOSTS",
                                  "MAX_CPU_LEND",
                                  "HOST_REALLOCATION_WAIT_TIME",
                                  "JOB_SCHEDULING_INTERVAL",
                                  "MRV_TASK_STOP_GRACE_PERIOD",
                                  "MIN_BVM",
                                  "MAX_BVM",
                                  "SJOB_LIMIT",
                                  "PARTITION_TYPE",
                                  "INTERRUPTIBLE_BACKFILL",
                                  "SERVICE_INSTANCE_PREEMPTION",
                                  "APS_PRIORITY",
                                  "QUEUE_GROUP",
                                  "MAX_JOB_PREEMPT",
                                  "MAX_PREEXEC_RETRY",
                                  "MAX_JOB_REQUEUE",
                                  "SLOT_RESERVE_JLU_QLIMIT",
                                  "THRESHOLD_JOBS_DISPATCHED_PER_SESSION",
                                  "USE_PAM_CREDS",
                                  "REMOTE_MAX_PREEXEC_RETRY",
                                  "LOCAL_MAX_PREEXEC_RETRY",
                                  "RESRSV_LIMIT",
                                  "RUN_TIME_FACTOR",
                                  "CPU_TIME_FACTOR",
                                  "RUN_JOB_FACTOR",
                                  "COMMITTED_RUN_TIME_FACTOR",
                                  "FAIRSHARE_ADJUSTMENT_FACTOR",
                                  "HIST_HOURS",
                                  "ENABLE_HIST_RUN_TIME",
                                  "RUN_TIME_DECAY",
                                  "MAX_SLOTS_IN_POOL",
                                  "USE_PRIORITY_IN_POOL",
                                  "NO_PREEMPT_INTERVAL",
                                  "MAX_TOTAL_TIME_PREEMPT",
                                  "SLA_GUARANTEES_IGNORE",
                                  "MOCK_PARAM_A",
                                  "MOCK_PARAM_B",
                                  "MOCK_PARAM_C",
                                  "PREEMPT_DELAY"};
// Taken from the array itself, so a name added to the table is counted without a second edit.
const size_t kNumQueueKeys = sizeof(kQueueKeys) / sizeof(kQueueKeys[0]);

// The name is turned into a place in kQueueKeys and the place into a row address. A name that is
// not in the table gives NULL, so a key misspelt in a check behaves like one that is absent from
// the section.
ConfKeyRow *QCtx::row(const char *key) const
{
    // The checks ask for hundreds of rows per section: find each by name in one step.
    static const std::unordered_map<std::string_view, size_t> place = [] {
        // Built once, on the first call, and shared by later sections. The views point at string
        // literals, which live as long as the program, so no name is copied.
        std::unordered_map<std::string_view, size_t> m;
        for (size_t i = 0; i < kNumQueueKeys; i++)
            m.emplace(kQueueKeys[i], i);
        return m;
    }();
    const auto it = place.find(key);
    // The fixed keys start after the load-index rows. With 11 of those, NICE, at place 2 in the
    // table, is found at keys + 13.
    return it != place.end() ? keys + indices + it->second : nullptr;
}

// Callers choose between this and given(): a test against NULL also reacts to a key written as
// "-", which reads as an empty string, while given() treats that key as not set.
const char *QCtx::raw(const char *key) const
{
    const ConfKeyRow *r = row(key);
    return r != nullptr ? r->value : nullptr;
}

// Only reports. The caller still has to return false so that the section is abandoned.
void QCtx::noMemory(size_t size) const
{
    bconf::noMemory(kRoutine, "malloc", size);
}

// Replaces a string member of the queue. The slot must hold NULL or a heap pointer, because the
// old value is freed here, and the queue owns the new copy.
bool QCtx::store(char **slot, const char *text) const
{
    // The copy is made before the old value is freed, so the slot keeps its former string when
    // memory runs out, and text may even be that former string.
    char *copy = putstr_(text);
    if (copy == nullptr) {
        // The reported size counts the terminating null byte.
        noMemory(strlen(text) + 1);
        return false;
    }
    free(*slot);
    *slot = copy;
    return true;
}

// Both bounds are exclusive: a lower of 0 makes 1 the smallest value taken, and a lower of -1
// admits 0. On failure *out is left alone, so a default already in the member survives a refused
// value.
bool intBetween(const char *text, int lower, int upper, int *out)
{
    // The parser takes the upper bound first, the reverse of this function's own order.
    const int v = parseIntBounded_(text, upper, lower);
    // INT_MAX is the parser's failure result, so it can never be a valid value. Callers that want
    // no real upper limit pass INT_MAX as upper, which makes 2147483646 the largest number
    // accepted.
    if (v == INT_MAX)
        return false;
    *out = v;
    return true;
}

// The whole value has to match one of the four words, so "yes" and "Y" are taken while "yes
// please" and an empty string are refused. *yes is written only on a match.
bool yesNo(const char *value, bool *yes)
{
    // The first letter of the matched word carries the answer, so a further word added here must
    // begin with y to mean yes.
    for (const char *w : {"y", "yes", "n", "no"})
        if (bconf::equalsNoCase(value, w)) {
            *yes = w[0] == 'y';
            return true;
        }
    return false;
}

// Stops at the first family that returns false. Later families then do not run, and the record
// keeps whatever earlier ones stored, so the caller gets a partly filled queue to dispose of. A
// refused value that only logs a warning lets the family return true and the run go on.
bool checkQueueKeys(QCtx &c)
{
    using Check = bool (*)(QCtx &);
    // Later checks read what earlier ones stored (the HOSTS list, the partition type, the
    // fairshare bit, the RUNLIMIT), so this order is part of the format.
    static const Check order[] = {
        checkIdentityKeys,
        checkSlotLimits,
        checkJobWatch,
        checkWindows,
        checkCpuAndRunLimits,
        checkWarning,
        checkSizeLimits,
        checkUsersAndHosts,
        checkCheckpoint,
        checkExclusive,
        checkExclRmtJob,
        checkEnqueAhead,
        checkRemoteLocalKeys,
        checkInteractive,
        checkFairshare,
        checkRemoteQueues,
        checkDescription,
        checkMig,
        checkAdministrators,
        checkExecution,
        checkResReq,
        checkReserve,
        checkJobControls,
        checkPreemption,
        checkThresholds,
        checkChunk,
        checkExtsched,
        checkAps,
        checkSjobAndCpuReq,
        checkPartitionKeys,
        checkInterruptibleBackfill,
        checkServiceKeys,
        checkSlotPool,
        checkRetries,
        checkResrsvLimit,
        checkFactors,
        checkCuPreemption,
        checkPoolKeys,
        checkPreemptTimes,
    };
    for (Check check : order)
        if (!check(c))
            return false;
    return true;
}

} // namespace bqueue
