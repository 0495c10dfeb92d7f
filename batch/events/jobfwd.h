/* The event records of jobs passed between clusters, messages to jobs, job attributes and job
 * chunks: JOB_FORWARD, JOB_ACCEPT, JOB_STAT_ACK, JOB_MSG, JOB_MSG_ACK, JOB_OCCUPY_REQ,
 * JOB_VACATED, JOB_ATTR_SET and JOB_CHUNK, each with its field writer and field reader. */
#ifndef QZ_BATCH_EVENTS_JOBFWD_H
#define QZ_BATCH_EVENTS_JOBFWD_H

#include <stdint.h>
#include <stdio.h>

#include "base/port/api.h"
#include "base/runtime/ptrlist.h"
#include "batch/events/jobctrl.h"

QZ_BEGIN_DECLS

typedef struct jobForwardLog {
    int jobId;
    char *cluster; /* heap */
    int numReserHosts;
    char **reserHosts; /* heap */
    int idx;
    int jobRmtAttr;
} jobForwardLog;

typedef struct jobAcceptLog {
    int jobId;
    int64_t remoteJid;
    char *cluster; /* heap */
    int idx;
    int jobRmtAttr;
} jobAcceptLog;

typedef struct jobStatAckLog {
    int jobId;
    int statusNum;
    int idx;
} jobStatAckLog;

/* JOB_MSG and JOB_MSG_ACK. */
typedef struct jobMsgLog {
    int userId;
    int jobId;
    int msgId;
    int type;
    char *src;  /* heap */
    char *dest; /* heap */
    char *msg;  /* heap */
    int idx;
} jobMsgLog;
typedef jobMsgLog jobMsgAckLog;

/* One request to occupy hosts of another cluster. */
typedef struct occupyReq {
    int jobId;
    int64_t execJid;
    char *execCluster;
    int numOccupyHosts;
    char **occupyHosts;
} occupyReq;

typedef struct jobOccupyReqLog {
    int userId;
    int jobId;
    int numOccupyRequests;
    PtrList *occupyRequests; /* heap list of heap occupyReq */
    int idx;
    char userName[EVENT_USER_NAME_SIZE];
} jobOccupyReqLog;

typedef struct jobVacatedLog {
    int userId;
    int jobId;
    int idx;
    char userName[EVENT_USER_NAME_SIZE];
} jobVacatedLog;

typedef struct jobAttrSetLog {
    int jobId;
    int idx;
    int uid;
    int port;
} jobAttrSetLog;

typedef struct jobChunkLog {
    int memSize;
    int64_t *memJobId; /* heap */
    int numExHosts;
    char **execHosts; /* heap */
} jobChunkLog;

/* Writers and readers as those of the job control records; the JOB_OCCUPY_REQ writer gives 50
 * and writes nothing when its list holds another number of requests than it says. */
int writeJobForward(FILE *file, const jobForwardLog *p);
int readJobForward(const char *fields, jobForwardLog *p);
int writeJobAccept(FILE *file, const jobAcceptLog *p);
int readJobAccept(const char *fields, jobAcceptLog *p);
int writeJobStatAck(FILE *file, const jobStatAckLog *p);
int readJobStatAck(const char *fields, jobStatAckLog *p);
int writeJobMsg(FILE *file, const jobMsgLog *p);
int readJobMsg(const char *fields, jobMsgLog *p);
int writeJobMsgAck(FILE *file, const jobMsgAckLog *p);
int readJobMsgAck(const char *fields, jobMsgAckLog *p);
int writeJobOccupyReq(FILE *file, const jobOccupyReqLog *p);
int readJobOccupyReq(const char *fields, jobOccupyReqLog *p);
int writeJobVacated(FILE *file, const jobVacatedLog *p);
int readJobVacated(const char *fields, jobVacatedLog *p);
int writeJobAttrSet(FILE *file, const jobAttrSetLog *p);
int readJobAttrSet(const char *fields, jobAttrSetLog *p);
int writeJobChunk(FILE *file, const jobChunkLog *p);
int readJobChunk(const char *fields, jobChunkLog *p);

/* 0 when the request matches: hint 0 the key (an int in the pointer) against execJid, hint 1
 * the key as a text against execCluster; 1 otherwise. */
int occupyReqCompare(void *key, void *request, int hint);
/* The same compare under its other name. */
int cmpOccupyReq(void *key, void *request, int hint);
/* Releases one request with its texts. */
void freeOccupyReq(void *request);

void freeJobForwardLog(jobForwardLog *p);
void freeJobAcceptLog(jobAcceptLog *p);
void freeJobMsgLog(jobMsgLog *p);
void freeJobOccupyReqLog(jobOccupyReqLog *p);
void freeJobChunkLog(jobChunkLog *p);

QZ_END_DECLS

#endif
