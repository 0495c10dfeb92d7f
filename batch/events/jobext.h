/* The external message, attached data and CPU-profile event records: a message posted to a
 * job, a data file attached to it, and the slot accounting of a service partition. Each with
 * its field writer and field reader. */
#ifndef QZ_BATCH_EVENTS_JOBEXT_H
#define QZ_BATCH_EVENTS_JOBEXT_H

#include <stdint.h>
#include <stdio.h>

#include "base/port/api.h"
#include "batch/events/jobctrl.h"

QZ_BEGIN_DECLS

/* JOB_EXT_MSG uses desc, userId, postTime and userName; JOB_ATTA_DATA fileName. */
typedef struct jobExternalMsgLog {
    int jobId;
    int idx;
    int msgIdx;
    char *desc; /* heap */
    int userId;
    int dataSize;
    int64_t postTime;
    int dataStatus;
    char *fileName; /* heap */
    char userName[EVENT_USER_NAME_SIZE];
} jobExternalMsgLog;

typedef struct cpuProfileStatusLog {
    char servicePartition[EVENT_USER_NAME_SIZE];
    int slotsRequired;
    int slotsAllocated;
    int slotsBorrowed;
    int slotsLent;
} cpuProfileStatusLog;

/* Writers and readers as those of the job control records. */
int writeJobExtMsg(FILE *file, const jobExternalMsgLog *p);
int readJobExternalMsg(const char *fields, jobExternalMsgLog *p);
int writeJobAttaData(FILE *file, const jobExternalMsgLog *p);
int readJobAttaData(const char *fields, jobExternalMsgLog *p);
int writeCpuProfileStatus(FILE *file, const cpuProfileStatusLog *p);
int readCpuProfileStatus(const char *fields, cpuProfileStatusLog *p);

/* desc and fileName, released and cleared. */
void freeJobExternalMsgLog(jobExternalMsgLog *p);

QZ_END_DECLS

#endif
