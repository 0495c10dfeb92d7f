/* A queue's JOB_CONTROLS actions, its warning action and warning period, and TERMINATE_WHEN;
 * the duration and checkpoint-action helpers that job submission uses too. */
#ifndef QZ_BATCH_CONF_JOBCONTROL_H
#define QZ_BATCH_CONF_JOBCONTROL_H

#include "base/port/api.h"
#include "batch/api/queuerec.h"
#include "batch/submit/jobcontrols.h"

QZ_BEGIN_DECLS

/* Longest JOB_CONTROLS action. */
#define JOB_CONTROL_ACTION_MAX 4094

/* 0, or -1 (no keyword), -2 (wrong keyword), -3 (no "["), -5 (no "]"), -7 (RESUME[CHKPNT]). */
int parseSigActCmd(queueInfoEnt *queue, char *value, const char *fileName, const int *lineNo,
                   const char *section);
int parseWarnActCmd(queueInfoEnt *queue, const char *value, const char *fileName,
                    const int *lineNo);
int parseWarnPeriod(queueInfoEnt *queue, char *value, const char *fileName, const int *lineNo);
int parseTerminateWhen(queueInfoEnt *queue, const char *value, const char *fileName,
                       const int *lineNo, const char *section);

QZ_END_DECLS

#endif
