/* The submission option bits that decide which fields a job submission or modification event
 * line carries (the same values as the submission's own option words). */
#ifndef QZ_BATCH_EVENTS_JOBOPTS_H
#define QZ_BATCH_EVENTS_JOBOPTS_H

/* options */
#define QZB_SUB_JOB_NAME 0x1
#define QZB_SUB_QUEUE 0x2
#define QZB_SUB_HOST 0x4
#define QZB_SUB_IN_FILE 0x8
#define QZB_SUB_OUT_FILE 0x10
#define QZB_SUB_ERR_FILE 0x20
#define QZB_SUB_USER_GROUP 0x200
#define QZB_SUB_CHKPNT_PERIOD 0x400
#define QZB_SUB_CHKPNT_DIR 0x800
#define QZB_SUB_HOST_SPEC 0x10000
#define QZB_SUB_DEPEND_COND 0x20000
#define QZB_SUB_RES_REQ 0x40000
#define QZB_SUB_OTHER_FILES 0x80000
#define QZB_SUB_PRE_EXEC 0x100000
#define QZB_SUB_LOGIN_SHELL 0x200000
#define QZB_SUB_MAIL_USER 0x400000
#define QZB_SUB_PROJECT_NAME 0x2000000
#define QZB_SUB_INTERACTIVE 0x4000000
#define QZB_SUB_EXCEPTION 0x20000000
#define QZB_SUB_TIME_EVENT 0x40000000
/* Set by the submission when its size limits were sent unconverted. */
#define QZB_SUB_LIMITS_NOT_KB ((int)0x80000000u)

/* options2 */
#define QZB_SUB2_JOB_CMD 0x2
#define QZB_SUB2_RARU_PORT 0x4
#define QZB_SUB2_IN_FILE_SPOOL 0x80
#define QZB_SUB2_JOB_CMD_SPOOL 0x100
#define QZB_SUB2_JOB_PRIORITY 0x200
#define QZB_SUB_JOB_ACTION_WARNING_TIME 0x2000
#define QZB_SUB_JOB_WARNING_ACTION 0x4000
#define QZB_SUB2_USE_RSV 0x8000
#define QZB_SUB2_JOB_GROUP 0x40000
#define QZB_SUB2_SLA 0x80000
#define QZB_SUB_EXTSCHED_PARAM 0x100000
#define QZB_SUB2_LICENSE_PROJECT 0x200000

/* options3 */
#define QZB_SUB3_APP 0x1
#define QZB_SUB3_ABSOLUTE_PRIORITY 0x4
#define QZB_SUB3_POST_EXEC 0x10
#define QZB_SUB3_RUNTIME_ESTIMATION 0x80
#define QZB_SUB3_JOB_REQUEUE 0x200
#define QZB_SUB3_INIT_CHKPNT_PERIOD 0x400
#define QZB_SUB3_MIG 0x800

/* Resource limit indexes of the event records. */
#define QZB_SUB_RLIMIT_CPU 0
#define QZB_SUB_RLIMIT_FSIZE 1
#define QZB_SUB_RLIMIT_DATA 2
#define QZB_SUB_RLIMIT_STACK 3
#define QZB_SUB_RLIMIT_CORE 4
#define QZB_SUB_RLIMIT_RSS 5
#define QZB_SUB_RLIMIT_NOFILE 6
#define QZB_SUB_RLIMIT_OPEN_MAX 7
#define QZB_SUB_RLIMIT_SWAP 8
#define QZB_SUB_RLIMIT_RUN 9
#define QZB_SUB_RLIMIT_PROCESS 10
#define QZB_SUB_RLIMIT_THREAD 11
#define QZB_SUB_RLIMIT_COUNT 12

#endif
