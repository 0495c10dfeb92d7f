// The checks of a Queue section's keys, shared by the key families (identity and hosts,
// limits, windows and job control, scheduling policies, requirements and preemption, remote
// queues, service partitions) and the section reader.
#ifndef QZ_BATCH_CONF_QUEUEKEYS_H
#define QZ_BATCH_CONF_QUEUEKEYS_H

#include <cstddef>
#include <string>

#include "base/conf/sections.h"
#include "base/lim/limrec.h"
#include "base/runtime/log.h"
#include "batch/api/qzberr.h"
#include "batch/api/queuerec.h"

namespace bqueue
{

constexpr const char *kRoutine = "do_Queues";
constexpr int kConfError = 98;
constexpr int kLargest = 2147483646;
// The prefix of a message about one key: routine, file and the section's End line.
constexpr const char *kPrefix = "%s: File %s in section Queue ending at line %d: ";

// The fixed keys of a Queue section, after the load-index rows.
extern const char *const kQueueKeys[];
extern const size_t kNumQueueKeys;

// Queue attribute bits the section checks set.
constexpr int kBatchPartition = 0x4000000;
constexpr int kOnlinePartition = 0x8000000;

// One reading of a Queue section.
struct QCtx {
    queueInfoEnt *q;
    const char *file;
    int *line;
    ConfKeyRow *keys;
    int indices; // load-index rows before the fixed keys
    const qzInfo *info;
    int options;

    ConfKeyRow *row(const char *key) const;
    // The row's value: NULL when absent ("-" reads as "").
    const char *raw(const char *key) const;
    bool given(const char *key) const
    {
        const char *v = raw(key);
        return v != nullptr && v[0] != '\0';
    }

    template <typename... A> void warn(const char *tail, A... args) const
    {
        const std::string fmt = std::string(kPrefix) + tail;
        qz_logMsg(LOG_ERR, fmt.c_str(), kRoutine, file, *line, args...);
        qzberrno = kConfError;
    }
    // Like warn, leaving qzberrno as it is.
    template <typename... A> void note(const char *tail, A... args) const
    {
        const std::string fmt = std::string(kPrefix) + tail;
        qz_logMsg(LOG_ERR, fmt.c_str(), kRoutine, file, *line, args...);
    }
    // "%s: %s(%d) failed, %m." and qzberrno 55.
    void noMemory(size_t size) const;
    // A heap copy of text into *slot; false (qzberrno 55) when memory runs out.
    bool store(char **slot, const char *text) const;
    // The copy of a given key's value into *slot; true when the key is not given.
    bool storeGiven(const char *key, char **slot) const
    {
        return !given(key) || store(slot, raw(key));
    }
};

// Each family returns false when the queue is to be dropped (qzberrno then says why: 55 ends
// the whole reading).
bool checkIdentityKeys(QCtx &c);    // QUEUE_NAME, NQS_QUEUES, PRIORITY, NICE
bool checkSlotLimits(QCtx &c);      // UJOB_LIMIT, PJOB_LIMIT, QJOB_LIMIT, HJOB_LIMIT
bool checkJobWatch(QCtx &c);        // JOB_OVERRUN, JOB_UNDERRUN, JOB_IDLE
bool checkWindows(QCtx &c);         // RUN_WINDOW, DISPATCH_WINDOW
bool checkCpuAndRunLimits(QCtx &c); // DEFAULT_HOST_SPEC, CPULIMIT, RUNLIMIT
bool checkWarning(QCtx &c);         // JOB_WARNING_ACTION, JOB_ACTION_WARNING_TIME
bool checkSizeLimits(QCtx &c);      // FILELIMIT to PROCLIMIT
bool checkUsersAndHosts(QCtx &c);   // USERS, HOSTS
bool checkCheckpoint(QCtx &c);      // CHKPNT, RERUNNABLE, USE_PAM_CREDS
bool checkExclusive(QCtx &c);       // EXCLUSIVE, BACKFILL, IGNORE_DEADLINE
bool checkExclRmtJob(QCtx &c);      // EXCL_RMTJOB
bool checkEnqueAhead(QCtx &c);      // ENQUE_INTERACTIVE_AHEAD
bool checkRemoteLocalKeys(QCtx &c); // BX_FAST_SCHEDULE, IMPT_JOBBKLG
bool checkInteractive(QCtx &c);     // INTERACTIVE, JOB_ACCEPT_INTERVAL, NEW_JOB_SCHED_DELAY
bool checkFairshare(QCtx &c);       // POLICIES, FAIRSHARE, USER_SHARES
bool checkRemoteQueues(QCtx &c);    // SNDJOBS_TO, RCVJOBS_FROM, MAX_RSCHED_TIME
bool checkDescription(QCtx &c);     // DESCRIPTION
bool checkMig(QCtx &c);             // MIG
bool checkAdministrators(QCtx &c);  // ADMINISTRATORS
bool checkExecution(QCtx &c);       // PRE_EXEC, POST_EXEC, REQUEUE_EXIT_VALUES
bool checkResReq(QCtx &c);          // RES_REQ
bool checkReserve(QCtx &c);         // SLOT_RESERVE, RESOURCE_RESERVE
bool checkJobControls(QCtx &c);     // RESUME_COND .. TERMINATE_WHEN
bool checkPreemption(QCtx &c);      // PREEMPTION
bool checkThresholds(QCtx &c);      // the load-index rows
bool checkChunk(QCtx &c);           // CHUNK_JOB_SIZE
bool checkExtsched(QCtx &c);        // DEFAULT_EXTSCHED, MANDATORY_EXTSCHED, THREADLIMIT, AC_RES_REQ
bool checkAps(QCtx &c);             // APS_PRIORITY, QUEUE_GROUP, FAIRSHARE_QUEUES
bool checkSjobAndCpuReq(QCtx &c);   // SJOB_LIMIT, CPU_REQ
bool checkPartitionKeys(QCtx &c);   // HOST_REALLOCATION_WAIT_TIME .. PARTITION_TYPE
bool checkInterruptibleBackfill(QCtx &c); // INTERRUPTIBLE_BACKFILL
bool checkServiceKeys(QCtx &c);           // JOB_SCHEDULING_INTERVAL .. SERVICE_INSTANCE_PREEMPTION
bool checkSlotPool(QCtx &c);              // DISPATCH_ORDER, SLOT_SHARE, SLOT_POOL
bool checkRetries(QCtx &c);      // MAX_JOB_PREEMPT, the pre-execution retries, MAX_JOB_REQUEUE
bool checkResrsvLimit(QCtx &c);  // RESRSV_LIMIT
bool checkFactors(QCtx &c);      // the run-time factors .. SLA_GUARANTEES_IGNORE
bool checkCuPreemption(QCtx &c); // the EXCLUSIVE=CU with PREEMPTION warning
bool checkPoolKeys(QCtx &c);     // MAX_SLOTS_IN_POOL, USE_PRIORITY_IN_POOL
bool checkPreemptTimes(QCtx &c); // NO_PREEMPT_INTERVAL, MAX_TOTAL_TIME_PREEMPT, PREEMPT_DELAY

// Every key of the section in the order the checks depend on; false when the queue is dropped.
bool checkQueueKeys(QCtx &c);

// A whole number strictly between lower and upper, as the section's integer keys take it.
bool intBetween(const char *text, int lower, int upper, int *out);
// "y" or "yes" (*yes true), "n" or "no" (false), in any case; false for anything else.
bool yesNo(const char *value, bool *yes);

} // namespace bqueue

#endif
