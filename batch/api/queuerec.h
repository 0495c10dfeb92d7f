/* Queue records of the batch protocol: the queue record with its share accounts, factors and
 * the key/value part of later settings, and the queue reply with its process-wide storage. */
#ifndef QZ_BATCH_API_QUEUEREC_H
#define QZ_BATCH_API_QUEUEREC_H

#include <stdint.h>

#include "base/wire/header.h"
#include "base/wire/xdr.h"
#include "base/wire/xdrtext.h"
#include "base/port/api.h"
#include "batch/api/qzbcodec_small.h"

QZ_BEGIN_DECLS

/* Longest queue name and host spec text (hostSpec); their buffers hold one byte more. */
#define QZB_QUEUE_NAME_MAX 60
#define QZB_HOST_SPEC_MAX 60
/* Entries of limits and defLimits; entries of controlWords. */
#define QZB_LIMIT_COUNT 12
#define QZB_CONTROL_WORDS 26
/* Resource limit indices. */
enum {
    QZB_LIMIT_CPU = 0,
    QZB_LIMIT_FSIZE = 1,
    QZB_LIMIT_DATA = 2,
    QZB_LIMIT_STACK = 3,
    QZB_LIMIT_CORE = 4,
    QZB_LIMIT_RSS = 5,
    QZB_LIMIT_SWAP = 8,
    QZB_LIMIT_RUN = 9,
    QZB_LIMIT_PROCESS = 10,
    QZB_LIMIT_THREAD = 11
};

/* policyFlags bits. */
#define QUEUE_POLICY_EXCLUSIVE 0x1
#define QUEUE_POLICY_DEFAULT 0x2
#define QUEUE_POLICY_FAIRSHARE 0x4
#define QUEUE_POLICY_BACKFILL 0x80
#define QUEUE_POLICY_NO_INTERACTIVE 0x800
#define QUEUE_POLICY_ONLY_INTERACTIVE 0x1000
#define QUEUE_POLICY_IGNORE_DEADLINE 0x4000
#define QUEUE_POLICY_CHKPNT 0x8000
#define QUEUE_POLICY_RERUNNABLE 0x10000
#define QUEUE_POLICY_EXCL_RMTJOB 0x20000
#define QUEUE_POLICY_RESOURCE_RESERVE 0x1000000
#define QUEUE_POLICY_FS_QUEUE_ORDER 0x2000000
#define QUEUE_POLICY_BATCH 0x4000000
#define QUEUE_POLICY_ONLINE 0x8000000
#define QUEUE_POLICY_INTERRUPTIBLE_BACKFILL 0x10000000
#define QUEUE_POLICY_APS_PRIORITY 0x20000000
/* status bits. */
#define QUEUE_STAT_OPEN 0x1
#define QUEUE_STAT_ACTIVE 0x6
/* extraPolicyFlags bits. */
#define QUEUE_POLICY2_SLA_GUARANTEES_IGNORE 0x1

typedef struct shareAcctEnt {
    char *name; /* user or user group, or "default" */
    int32_t shares;
    float priority;
    int32_t numStartJobs;
    float histCpuTime;
    int32_t numReserveJobs;
    int32_t runTime;
    float adjustment;
} shareAcctEnt;

/* One absolute-priority factor of a queue. */
typedef struct queueFactorEnt {
    char *name;
    float weight;
    float limit;
    int32_t gracePeriod;
} queueFactorEnt;

typedef struct queueInfoEnt {
    char *queueName; /* buffer of QZB_QUEUE_NAME_MAX + 1 bytes */
    char *queueDescription;
    int32_t priority;
    int16_t nice;
    char *users; /* " ": all users */
    char *hosts; /* " ": all hosts */
    char *hostsText; /* HOSTS as written, refused exclusions removed (readers only) */
    int32_t nIdx;
    float *loadSched; /* nIdx thresholds each */
    float *loadStop;
    int32_t jlPerUser;
    float jlPerProcessor;
    char *runWindowTime;
    int32_t limits[QZB_LIMIT_COUNT];
    char *hostSpecification; /* buffer of QZB_HOST_SPEC_MAX + 1 bytes */
    int32_t policyFlags;
    int32_t status;
    int32_t maxNumJobSlots;
    int32_t numJob;
    int32_t numPend;
    int32_t numRun;
    int32_t numSsusp;
    int32_t numUsusp;
    int32_t migrationThreshold;
    int32_t scheduleDelay;
    int32_t acceptInterval;
    char *dispatchWindowTime;
    char *nqsQueues;
    char *userShares;
    char *defaultHostSpecification;
    int32_t processorsLimit;
    char *administrators;
    char *preExecutionCmd;
    char *postExecutionCmd;
    char *requeueExitValues;
    int32_t jlPerHost;
    char *resourceRequirement;
    int32_t numReserve;
    int32_t maxReservationTime;
    char *sendJobsTo;
    char *receiveJobsFrom;
    char *resumeThresholdConditions;
    char *stopThresholdConditions;
    char *jobStarter;
    char *suspendAction;
    char *resumeAction;
    char *terminateAction;
    int32_t
        controlWords[QZB_CONTROL_WORDS]; /* 4 to 7: terminate when USER, LOAD, PREEMPT, WINDOW */
    char *preemption;
    int32_t maxRschedTime;
    int32_t numShareAccts;
    shareAcctEnt *shareAccts;
    char *checkPointDirectory;
    int32_t checkPointPeriod;
    int32_t maximumNumOfRemotePendingJobs;
    int32_t defLimits[QZB_LIMIT_COUNT];
    int32_t chunkJobSize;
    int32_t minProcessorsLimit;
    int32_t defaultProcessorsLimit;
    char *fairShareQueues;
    char *defaultExternalSchedule;
    char *mandatoryExternalSchedule;
    int32_t slotShare;
    char *slotPool;
    int32_t underRunThreshold;
    int32_t overRunThreshold;
    float idleThreshold;
    int32_t underRunJobs;
    int32_t overRunJobs;
    int32_t idleJobs;
    int32_t jobActionWarningTime;
    char *jobWarningAction;
    char *adminActionComment;
    char *aceptResourceRequest;
    char *servicePartition;
    int32_t lendFlags; /* 0x1 lend, 0x2 borrow */
    int32_t maxCpuLend;
    int32_t hostReallocationWaitTime;
    int32_t cpuProvisioningStatusRequired;
    int32_t cpuProvisioningStatusAllocated;
    int32_t cpuProvisioningStatusBorrowed;
    int32_t cpuProvisioningStatusLent;
    int32_t jobSchedulingInterval;
    int32_t taskStopGracePeriod;
    int32_t minBVM;
    int32_t maxBVM;
    int32_t numOfAllocSlots;
    char *serviceInstancePreemptionPolicy;
    int32_t extraInt1;
    int32_t minimalTimeForInterruptibleResourceUsage;
    char *queueGroup;
    int32_t numFactors;
    queueFactorEnt *factors;
    stringPair *factorSubNames; /* factor name, its sub-factor names */
    stringPair *factorTexts;    /* factor name, its display text */
    int32_t maxJobPreempt;
    int32_t maxPreExecRetry;
    int32_t localMaxPreExecRetry;
    int32_t maxJobRequeue;
    int32_t usePamCreds;
    int32_t cuExclusive;
    char *computeUnitExclusive;
    char *resourceReservationLimit;
    float runTimeFactor;
    float cpuTimeFactor;
    float runJobFactor;
    float histHours;
    float committedRunTimeFactor;
    float fairshareAdjustmentFactor;
    int32_t runTimeDecay;
    int32_t enableHistRunTime;
    int32_t maxSlotsInPool;
    int32_t usePriorityInPool;
    int32_t noPreemptInterval;
    int32_t maxTotalTimePreempt;
    int32_t extraPolicyFlags;
    int32_t preemptDelayTime; /* from the key/value part; -1 when absent */
} queueInfoEnt;

typedef struct queueInfoReply {
    int32_t badQueue;
    int32_t numQueues;
    int32_t nIdx;
    queueInfoEnt *queues;
} queueInfoReply;

/* One queue record; nIdx is the reply's number of load indices. Decoding needs the record's
 * two name buffers and, for nIdx > 0, its threshold arrays. Free releases only the share
 * accounts, the checkpoint directory and the two texts of protocol versions 22 and 23. */
int xdr_queueInfoEnt(XDR *xdrs, queueInfoEnt *qp, QZMHeader *hdr, int32_t *nIdx);
/* The queue reply. Decoding fills process-wide storage that the next decode reuses and that
 * the free direction releases; encoding sends the caller's records. */
int xdr_queueInfoReply(XDR *xdrs, queueInfoReply *reply, QZMHeader *hdr);
int xdr_shareAcctEnt(XDR *xdrs, shareAcctEnt *acct, QZMHeader *hdr);

/* The key/value part of settings added after protocol version 24. */
int xdr_postQZM80_queueInfoEnt(XDR *xdrs, queueInfoEnt *qp, QZMHeader *hdr);
/* 0, or -1 with qzberrno 35 (no record) or 55 (no memory). */
int convertPost80_queueParamsToPKVPs(const queueInfoEnt *qp, PKVPList *list);
int translatePost80_queueParamsToPKVPs(const queueInfoEnt *qp, PKVPList *list, int *size);
int xdrsize_postQZM80_queueInfoEnt(const queueInfoEnt *qp);

QZ_END_DECLS

#endif
