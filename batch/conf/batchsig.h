/* Batch job-control signals: negative codes beside the operating system's signals, their
 * names, the signal delivered for each, and their terminate and suspend classes. */
#ifndef QZ_BATCH_CONF_BATCHSIG_H
#define QZ_BATCH_CONF_BATCHSIG_H

#include "base/port/api.h"

QZ_BEGIN_DECLS

#define SIG_NULL (-65535)
#define SIG_CHKPNT (-1)
#define SIG_CHKPNT_COPY (-2)
#define SIG_DELETE_JOB (-3)
#define SIG_SUSP_USER (-4)
#define SIG_SUSP_LOAD (-5)
#define SIG_SUSP_PREEMPT (-6)
#define SIG_SUSP_WINDOW (-7)
#define SIG_SUSP_OTHER (-8)
#define SIG_RESUME_USER (-9)
#define SIG_RESUME_LOAD (-10)
#define SIG_RESUME_PREEMPT (-11)
#define SIG_RESUME_WINDOW (-12)
#define SIG_RESUME_OTHER (-13)
#define SIG_TERM_USER (-14)
#define SIG_TERM_LOAD (-15)
#define SIG_TERM_PREEMPT (-16)
#define SIG_TERM_WINDOW (-17)
#define SIG_TERM_OTHER (-18)
#define SIG_TERM_RUNLIMIT (-19)
#define SIG_TERM_DEADLINE (-20)
#define SIG_TERM_PROCESSLIMIT (-21)
#define SIG_TERM_FORCE (-22)
#define SIG_KILL_REQUEUE (-23)
#define SIG_TERM_CPULIMIT (-24)
#define SIG_TERM_MEMLIMIT (-25)
#define SIG_TERM_THREADLIMIT (-28)
#define SIG_TERM_SWAPLIMIT (-29)
#define SIG_TERM_CTRL_PID (-30)

/* Rows of the batch signal table. */
#define BATCH_SIG_COUNT 31

/* The reasons a TERMINATE_WHEN or action list may name. */
typedef struct reasonFlags {
    int user;
    int load;
    int preempt;
    int window;
} reasonFlags;

/* A local signal number (above 0) or a batch code for a name; INT_MAX when unknown. */
int batchSigFromName(const char *name);
/* The name of a code, in a buffer the next call overwrites; "UNKNOWN" below -30. */
const char *batchSigToName(int code);
/* The signal to deliver for a code, given the action configured for it (NULL or "" for none). */
int batchSigToLocal(int code, const char *action);
int isTerminateSig(int code);
int isSuspendSig(int code);
/* 1 when the word names a reason whose flag is set. */
int reasonFlagSet(const reasonFlags *flags, const char *word);

QZ_END_DECLS

#endif
