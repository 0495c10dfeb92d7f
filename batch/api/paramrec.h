/* Batch parameter records: the cluster's batch parameters as the master batch daemon sends them
 * (the reply to request 20), with the key/value part that carries the newer parameters. */
#ifndef QZ_BATCH_API_PARAMREC_H
#define QZ_BATCH_API_PARAMREC_H

#include <stdint.h>

#include "base/wire/header.h"
#include "base/wire/xdr.h"
#include "base/wire/xdrtext.h"
#include "base/port/api.h"

QZ_BEGIN_DECLS

/* One field per batch parameter, named after the key of the parameter file that fills it.
 * Texts are heap strings that the record owns (null when unset). Not every field travels: the
 * configuration reader fills the record from the file too. */
typedef struct parameterInfo {
    char *DEFAULT_QUEUE;
    char *DEFAULT_HOST_SPEC;
    int32_t MBD_SLEEP_TIME;
    int32_t SBD_SLEEP_TIME;
    int32_t JOB_ACCEPT_INTERVAL;
    int32_t MAX_RETRY;
    int32_t MAX_SBD_FAIL;
    int32_t PREEM_PERIOD;
    int32_t CLEAN_PERIOD;
    int32_t MAX_JOB_NUM;
    float HIST_HOURS;
    int32_t PG_SUSP_IT;
    char *DEFAULT_PROJECT;
    int32_t RETRY_INTERVAL;
    int32_t NQS_QUEUES_FLAGS;
    int32_t NQS_REQUESTS_FLAGS;
    int32_t MAX_PREEXEC_RETRY;
    int32_t LOCAL_MAX_PREEXEC_RETRY;
    int32_t EVENT_WATCH_TIME;
    float RUN_TIME_FACTOR;
    float WAIT_TIME_FACTOR;
    float RUN_JOB_FACTOR;
    int32_t EEVENT_CHK_INTVL;
    int32_t RUSAGE_UPDATE_RATE;
    int32_t RUSAGE_UPDATE_PERCENT;
    int32_t COND_CHECK_TIME;
    int32_t MAX_SBD_CONNS;
    int32_t RSCHED_INTERVAL;
    int32_t MAX_SCHED_STAY;
    int32_t FRESH_PERIOD;
    int32_t PREEMPT_FOR;
    int32_t ENABLE_USER_RESUME;
    int32_t USER_ADVANCE_RESERVATION;
    float CPU_TIME_FACTOR;
    int32_t FY_START;
    int32_t MAX_JOB_ARRAY_SIZE;
    int64_t EXCEPT_REPLAY_PERIOD;
    int32_t JOB_TERMINATE_INTERVAL;
    int32_t DISABLE_UACCT_MAP;
    int32_t ENFORCE_FAIRSHARE_PROJ;
    int32_t CHECK_PROJECT_UGRPMEMBERSHIP;
    int32_t JOB_RUN_TIMES;
    int32_t DB_DEFAULT_INTVAL;
    int32_t DB_HJOB_COUNT_INTVAL;
    int32_t DB_QJOB_COUNT_INTVAL;
    int32_t DB_UJOB_COUNT_INTVAL;
    int32_t DB_JOB_RES_USAGE_INTVAL;
    int32_t DB_LOAD_INTVAL;
    int32_t DB_JOB_INFO_INTVAL;
    int32_t JOB_DEP_LAST_SUB;
    int32_t MAX_JOB_NAME_DEP;
    char *DB_SELECT_LOAD;
    int32_t JOB_SYN_JGRP;
    char *JOB_SPOOL_DIR;
    int32_t MAX_USER_PRIORITY;
    int32_t JOB_PRIORITY_OVER_TIME;          /* the value */
    int32_t JOB_PRIORITY_OVER_TIME_INTERVAL; /* minutes */
    int32_t ENABLE_AUTOADJUST;
    int32_t AUTOADJUST_AT_NUM_PEND;
    float AUTOADJUST_AT_PERCENT;
    int32_t SHARED_RESOURCE_UPDATE_FACTOR;
    int32_t SCHE_RAW_LOAD;
    char *JOB_ATTA_DIR;
    int32_t MAX_JOB_MSG_NUM;
    int32_t MAX_JOB_ATTA_SIZE;
    int32_t MBD_REFRESH_TIME;
    int32_t BX_RUSAGE_UPDATE_INTERVAL;
    char *SYSTEM_MAPPING_ACCOUNT;
    int32_t PRE_EXEC_DELAY;
    int32_t EVENT_UPDATE_INTERVAL;
    int32_t RESOURCE_RESERVE_PER_SLOT;
    int32_t MAX_JOBID;
    char *PREEMPTABLE_RESOURCES;
    int32_t PREEMPTION_WAIT_TIME;
    int32_t MAX_ACCT_ARCHIVE_FILE;
    int32_t ACCT_ARCHIVE_AGE;
    int32_t ACCT_ARCHIVE_SIZE;
    float COMMITTED_RUN_TIME_FACTOR;
    int32_t ENABLE_HIST_RUN_TIME;
    int32_t BX_RECLAIM_DELAY;
    int32_t CHUNK_JOB_DURATION;
    int32_t JOB_SCHEDULING_INTERVAL;
    int32_t PEND_REASON_MAX_JOBS;
    int32_t PEND_REASON_UPDATE_INTERVAL;
    int32_t PEND_REASON_UPDATEALL_INTERVAL;
    int32_t BX_PENDING_REASON_UPDATE_INTERVAL;
    int32_t BX_PENDING_REASON_PKG_SIZE;
    int32_t NO_PREEMPT_RUN_TIME;    /* minutes */
    int32_t NO_PREEMPT_FINISH_TIME; /* minutes */
    char *ACCT_ARCHIVE_TIME;
    int32_t ABS_RUNLIMIT;
    int32_t JOB_EXIT_RATE_DURATION;
    int32_t EADMIN_TRIGGER_DURATION;
    int32_t MAX_JOBINFO_QUERY_PERIOD;
    int32_t SUB_TRY_INTERVAL;
    int32_t MAX_PEND_JOBS;
    int32_t MAX_CONCURRENT_JOB_QUERY;
    int32_t MIN_SWITCH_PERIOD;
    int32_t CONDENSE_PENDING_REASONS;
    int32_t PARALLEL_SCHED_BY_SLOT;
    int32_t JOB_POSITION_CONTROL_BY_ADMIN;
    int32_t DETECT_IDLE_JOB_AFTER;
    int32_t USE_SYMBOLIC_JOB_PRIORITY;
    int32_t JOB_PRIORITY_MAPPING_ROUNDING;
    char *JOB_PRIORITY_MAPPING;
    int32_t MAX_INFO_DIRS;
    int32_t MBD_REFRESH_TIME_MIN; /* the minimum refresh time */
    int32_t EXPIRED_TIME;
    char *MBD_QUERY_CPUS;
    char *DEFAULT_APPLICATION;
    int32_t ENABLE_EVENT_STREAM;
    char *EVENT_STREAM_FILE;
    int32_t MAX_EVENT_STREAM_SIZE;
    int32_t QZB_SYNC_HOST_STAT_LIM;
    char *ENABLE_DEFAULT_AVU_SLA;
    int32_t SLA_TIMER;
    int32_t MBD_AVU_TIME2LIVE;
    int32_t MBD_AVU_CONNECT_TIMEOUT;
    int32_t MBD_AVU_READ_TIMEOUT;
    int32_t MBD_USE_AVU_MXJ;
    int32_t MBD_AVU_RECLAIM_BY_QUEUE;
    int32_t DEFAULT_SLA_VELOCITY;
    char *EXIT_RATE_TYPE;
    float GLOBAL_EXIT_RATE;
    int32_t ENABLE_EXIT_RATE_PER_SLOT;
    int32_t SCHED_METRIC_ENABLE;
    int32_t SCHED_METRIC_SAMPLE_PERIOD;
    float apsValueBound; /* no key of its own: the bound of absolute-priority weights */
    int32_t NEWJOB_REFRESH;
    int32_t PREEMPT_JOBTYPE;
    char *DEFAULT_JOBGROUP;
    int32_t JOB_RUNLIMIT_RATIO;
    int32_t JOB_INCLUDE_POSTPROC;
    int32_t JOB_POSTPROC_TIMEOUT;
    int32_t BVSCHED_UPDATE_SUMMARY_INTERVAL;
    int32_t BVSCHED_UPDATE_SUMMARY_BY_TASK;
    int32_t BVSCHED_REQUEUE_LIMIT;
    int32_t BVSCHED_RETRY_LIMIT;
    int32_t BVSCHED_MAX_TASKS;
    int32_t BVSCHED_MAX_RUNTIME;
    char *BVSCHED_ACCT_DIR;
    int32_t JOB_GROUP_CLEAN;
    int32_t MAX_JOB_PREEMPT;
    int32_t MAX_JOB_REQUEUE;
    int32_t NO_PREEMPT_RUN_TIME_PERCENT;
    int32_t NO_PREEMPT_FINISH_TIME_PERCENT;
    int32_t SLOT_RESERVE_JLU_QLIMIT;
    int32_t THRESHOLD_JOBS_DISPATCHED_PER_SESSION;
    int32_t USE_SUSP_SLOTS;
    int32_t MAX_EVENT_STREAM_FILE_NUMBER;
    int32_t PRIVILEGED_USER_FORCE_RAVUV;
    int32_t BX_SCHEDULING_ENHANCE;
    int32_t BX_UPDATE_INTERVAL;
    int32_t ENABLE_HOST_INTERSECTION;
    int32_t ENFORCE_ONE_UG_LIMITS;
    int32_t LOG_RUNTIME_EST_EXCEEDED;
    char *COMPUTE_UNIT_TYPES;
    float FAIRSHARE_ADJUSTMENT_FACTOR;
    int32_t SIM_CPU_FACTOR;
    int32_t EXTEND_JOB_EXCEPTION_NOTIFY;
    char *PREEXEC_EXCLUDE_HOST_EXIT_VALUES;
    int32_t RUN_TIME_DECAY;
    int32_t ADVRSV_USER_LIMIT;
    int32_t NO_PREEMPT_INTERVAL;
    int32_t MAX_TOTAL_TIME_PREEMPT;
    int32_t STRICT_UG_CONTROL;
    char *DEFAULT_USER_GROUP;
    int32_t ENFORCE_UG_TREE;
    int32_t PREEMPT_DELAY;
    int32_t JOB_PREPROC_TIMEOUT;
    char *ALLOW_EVENT_TYPE;
    int32_t RUNTIME_LOG_INTERVAL;
    char *GROUP_PEND_JOBS_BY;
    char *PENDING_REASONS_EXCLUDE;
    char *PENDING_TIME_RANKING;
    int32_t INCLUDE_DETAIL_REASONS;
    char *PENDING_REASONS_TMP_DIR;
    int32_t MAX_JOB_PREEMPT_RESET;
} parameterInfo;

/* The reply to request 20. post80 is the key/value list of the newer parameters: encoding sends
 * it (null: the part is left off), decoding fills it (null: a list of the codec's own, released
 * again). A decode releases the texts a previous decode left in the record first. */
int xdr_parameterInfo(XDR *xdrs, parameterInfo *param, PKVPList *post80, QZMHeader *hdr);

/* The newer parameters of the record as a list for an encoder: 1, or 0 with qzberrno 35 (null
 * argument) or 55 (no memory; the list is left empty). */
int collectPost80Params(const parameterInfo *param, PKVPList *list);

/* Every newer parameter takes its default; a text it replaces is released. */
void resetPost80Params(parameterInfo *param);

/* Releases every text of the record that the wire fills and clears it. */
void freeParameterInfoTexts(parameterInfo *param);

QZ_END_DECLS

#endif
