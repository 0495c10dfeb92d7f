/* The event records of the cluster rather than of one job: queue, host and host-group host
 * control, the master daemon's start and end, load index names, log switch, data logging,
 * calendars and job groups. Each with its field writer and field reader. */
#ifndef QZ_BATCH_EVENTS_CLUSTEREV_H
#define QZ_BATCH_EVENTS_CLUSTEREV_H

#include <stdint.h>
#include <stdio.h>

#include "base/port/api.h"
#include "batch/events/jobctrl.h"

/* Gives each cluster event a plain C struct, a writer that puts its fields on an event line and a
   reader that fills the struct from the fields of such a line. Numbers and short names lie in the
   struct, while members marked heap are separate allocations, and the records that have them come
   with a free function. A reader stops at the first field that fails and leaves the later ones
   unread, so a record should be cleared before reading and freed after a failure too. */
QZ_BEGIN_DECLS

#define EVENT_HOST_SIZE 64
#define EVENT_CLUSTER_SIZE 40
#define EVENT_MESSAGE_SIZE 512

typedef struct queueCtrlLog {
    int opCode;
    /* Queue names share the size of user names; readQueueCtrl passes this size as the limit. */
    char queue[EVENT_USER_NAME_SIZE];
    /* -1 when the line is older than 2.2 and carries no user id. */
    int userId;
    char userName[EVENT_USER_NAME_SIZE];
    /* Left untouched by the reader for lines before 6.0. */
    char message[EVENT_MESSAGE_SIZE];
} queueCtrlLog;

typedef struct hostCtrlLog {
    int opCode;
    char host[EVENT_HOST_SIZE];
    int userId;
    char userName[EVENT_USER_NAME_SIZE];
    char message[EVENT_MESSAGE_SIZE];
} hostCtrlLog;

typedef struct hgHostCtrlLog {
    int opCode;
    char host[EVENT_HOST_SIZE];
    char grpname[EVENT_HOST_SIZE];
    int userId;
    char userName[EVENT_USER_NAME_SIZE];
    char message[EVENT_MESSAGE_SIZE];
} hgHostCtrlLog;

typedef struct mbdDieLog {
    char master[EVENT_HOST_SIZE];
    int numRemoveJobs;
    int exitCode;
    char message[EVENT_MESSAGE_SIZE];
} mbdDieLog;

typedef struct mbdStartLog {
    char master[EVENT_HOST_SIZE];
    char cluster[EVENT_CLUSTER_SIZE];
    int numHosts;
    int numQueues;
} mbdStartLog;

typedef struct loadIndexLog {
    /* Length of name. It is 0 after a read that made no array, but keeps the full count when a
       single name fails. */
    int nIdx;
    char **name; /* heap */
} loadIndexLog;

typedef struct logSwitchLog {
    int lastJobId;
} logSwitchLog;

typedef struct dataLoggingLog {
    int64_t tempTimeStamp;
} dataLoggingLog;

typedef struct calendarLog {
    int options;
    int userId;
    char *name;    /* heap */
    char *desc;    /* heap */
    char *calExpr; /* heap */
} calendarLog;

typedef struct grpAddLog {
    int userId;
    int64_t submitTime;
    char userName[EVENT_USER_NAME_SIZE];
    char *depCond;   /* heap */
    char *timeEvent; /* heap */
    char *groupSpec; /* heap */
    char *descSpec;  /* heap */
    int delOptions;
    int delOptions2;
    int fromKelvatro;
    /* Empty text rather than NULL when the line is older than 7.0. */
    char *sla; /* heap */
    /* INT_MAX when the line's version is too old to carry a limit. */
    int maxJLimit;
    /* 1 when the line's version is too old to carry it. */
    int tailValue;
} grpAddLog;

typedef struct grpCtrlLog {
    int userId;
    char userName[EVENT_USER_NAME_SIZE];
    char *groupSpec; /* heap */
    int options;
    int ctrlOp;
} grpCtrlLog;

typedef struct grpStatusLog {
    char *groupSpec; /* heap */
    int status;
    int oldStatus;
} grpStatusLog;

/* Writers and readers as those of the job control records. */
int writeQueueCtrl(FILE *file, const queueCtrlLog *p);
int readQueueCtrl(const char *fields, queueCtrlLog *p);
int writeHostCtrl(FILE *file, const hostCtrlLog *p);
int readHostCtrl(const char *fields, hostCtrlLog *p);
int writeHgHostCtrl(FILE *file, const hgHostCtrlLog *p);
int readHgHostCtrl(const char *fields, hgHostCtrlLog *p);
int writeMbdDie(FILE *file, const mbdDieLog *p);
int readMbdDie(const char *fields, mbdDieLog *p);
int writeMbdStart(FILE *file, const mbdStartLog *p);
int readMbdStart(const char *fields, mbdStartLog *p);
int writeLoadIndex(FILE *file, const loadIndexLog *p);
int readLoadIndex(const char *fields, loadIndexLog *p);
int writeLogSwitch(FILE *file, const logSwitchLog *p);
int readLogSwitch(const char *fields, logSwitchLog *p);
int writeDataLogging(FILE *file, const dataLoggingLog *p);
int readDataLogging(const char *fields, dataLoggingLog *p);
int writeCalendar(FILE *file, const calendarLog *p);
int readCalendar(const char *fields, calendarLog *p);
int writeGrpAdd(FILE *file, const grpAddLog *p);
int readGrpAdd(const char *fields, grpAddLog *p);
int writeGrpCtrl(FILE *file, const grpCtrlLog *p);
int readGrpCtrl(const char *fields, grpCtrlLog *p);
int writeGrpStatus(FILE *file, const grpStatusLog *p);
int readGrpStatus(const char *fields, grpStatusLog *p);

/* The free functions accept NULL and release what the record's members point to; the record itself
   stays with the caller. */
void freeLoadIndexLog(loadIndexLog *p);
void freeCalendarLog(calendarLog *p);
void freeGrpAddLog(grpAddLog *p);
void freeGrpCtrlLog(grpCtrlLog *p);
void freeGrpStatusLog(grpStatusLog *p);

QZ_END_DECLS

#endif
