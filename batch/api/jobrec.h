/* Job-information records: the head that answers the opening request, one record per job read
 * from the open connection, the selected-field reply, and the API record jobInfoEnt that a
 * reader fills from a decoded job. */
#ifndef QZ_BATCH_API_JOBREC_H
#define QZ_BATCH_API_JOBREC_H

#include <stdint.h>

#include "base/wire/header.h"
#include "base/wire/xdr.h"
#include "base/rexec/xdrusage.h"
#include "base/port/api.h"
#include "base/conf/startup.h"
#include "batch/api/qzbutil.h"
#include "batch/api/submitrec.h"

QZ_BEGIN_DECLS

/* Host names of the job records: at most 64 characters in buffers of 65 bytes. */
#define JOBINFO_HOST_MAX 64
#define JOBINFO_HOST_SIZE (JOBINFO_HOST_MAX + 1)
#define JOBINFO_USER_MAX 40
#define JOBINFO_USER_SIZE (JOBINFO_USER_MAX + 1)
#define JOBINFO_COUNTERS 14
/* The brief job form's type. */
#define JOBINFO_TYPE_BRIEF 2

/* Answer to the opening request. jobIds and hostNames live in process-wide storage that the
 * next decode reuses; the cluster part is the record's and rebuilt on each decode. */
typedef struct jobInfoHead {
    int numJobs;
    jobId64 *jobIds;
    int numHosts;
    char **hostNames; /* JOBINFO_HOST_SIZE bytes each */
    int numClusters;
    char **clusterNames;
    int *numClusterHosts;
    char ***clusterHosts;
} jobInfoHead;

struct groupInfoReply;
/* The head followed by a group list (extended query with job groups). A decode allocates a
 * missing head or list zeroed; the free pass releases and clears both. */
typedef struct jobInfoHeadGroups {
    jobInfoHead *head;
    struct groupInfoReply *groups;
} jobInfoHeadGroups;

typedef struct jobUserEnt {
    char *text;
    int intA;
    int userId;
    int32_t longA;
    int64_t time;
    int intB;
    char *userName;
} jobUserEnt;

typedef struct jobFloatEnt {
    char *name;
    int count;
    int value;
    float *values; /* count floats */
} jobFloatEnt;

/* One job. Decoding overwrites the record: it first releases what the previous decode of the
 * same record allocated (so the record starts zeroed), keeps the submission's fixed buffers,
 * which the holder gives before the first decode (submitReqAllocFixed_), and points
 * loadSched, loadStop and reasonTb at process-wide arrays that grow as needed. A record of
 * type JOBINFO_TYPE_BRIEF carries numExHosts without names (exHosts stays NULL). */
typedef struct jobInfoReply {
    jobId64 jobId;
    int type;
    char *groupText1;
    char *groupText2;
    int counter[JOBINFO_COUNTERS];
    int status;
    int reasons;
    int subreasons;
    int64_t startTime;
    int64_t endTime;
    float cpuTime;
    int numExHosts;
    int numLoadThresholds;
    int numReasons;
    int userId;
    char user[JOBINFO_USER_SIZE];
    float *loadSched;
    float *loadStop;
    int *reasonTb;
    char **exHosts; /* JOBINFO_HOST_SIZE bytes each */
    submitReq submit;
    int exitStatus;
    int execUid;
    char *execHome;
    char *execCwd;
    char *execUsername;
    int64_t jobTimeA;
    int jobIntA;
    int64_t usageTime;
    jRusage runRusage;
    int64_t jobTimeB;
    int64_t jobTimeC;
    int jobIntB;
    int64_t jobTimeD;
    uint16_t jobShort;
    int priority;
    int numUserEntries;
    jobUserEnt **userEntries;
    int jobIntC;
    char *reasonText;
    int jobIntD;
    float jobFloatA;
    int jobIntE;
    char *jobTextA;
    char *jobTextB;
    int64_t jobTimeE;
    int numJobTexts;
    char **jobTexts;
    float jobFloatB;
    float jobFloatC;
    float jobFloatD;
    int runTime;
    int numFloatEntries;
    jobFloatEnt *floatEntries;
    int jobIntF;
    int jobIntG;
    int64_t jobTimeF;
    int64_t jobTimeG;
    int numJobHosts;
    char **jobHosts; /* JOBINFO_HOST_SIZE bytes each */
    char *jobTextC;
    int jobIntH;
    int numHostRusage;
    HostRusage *hostRusage;
} jobInfoReply;

/* The codecs read a field only from a peer whose version reaches its gate and store the
 * older peer's default otherwise. The encoders follow the header's version the same way, so
 * a stream for an older peer can be written (for version 24 they write every field). */
int xdr_jobInfoHead(XDR *xdrs, jobInfoHead *head, QZMHeader *hdr);
int xdr_jobInfoHeadGroups(XDR *xdrs, jobInfoHeadGroups *rec, QZMHeader *hdr);
int xdr_jobInfoReply(XDR *xdrs, jobInfoReply *reply, QZMHeader *hdr);
/* The brief job form that follows the type and counters of a type-2 record. */
int xdr_jobInfoBrief(XDR *xdrs, jobInfoReply *reply, QZMHeader *hdr);
int xdr_jobFloatEnt(XDR *xdrs, jobFloatEnt *ent, QZMHeader *hdr);
/* Encoding leaves out nothing here: the list codec skips the entries that are not sent. */
int xdr_hostRusageEnt(XDR *xdrs, HostRusage *ent, QZMHeader *hdr);

/* Releases what decoding one job allocated (exec hosts, texts, entries, usage arrays, the
 * submission's transfers and decoded texts) and zeroes the record, keeping the submission's
 * fixed buffers. The process-wide arrays stay for the next decode. */
void jobInfoReplyRelease_(jobInfoReply *reply);

/* The selected-field reply of request 91: a handler per field group. Field keys are the
 * byte positions of the fields in jobInfoReply. */
typedef int (*jobFieldHandler)(XDR *xdrs, jobInfoReply *reply, QZMHeader *hdr);
typedef struct jobFieldHandlerRow {
    int key;
    jobFieldHandler handler;
} jobFieldHandlerRow;
#define JOB_FIELD_ROWS 7
extern const jobFieldHandlerRow jobFieldHandlerTable[JOB_FIELD_ROWS];
/* The row of a field key, or -1. */
int findJobFieldIndex_(int key);

int xdr_jobFieldJobId(XDR *xdrs, jobInfoReply *reply, QZMHeader *hdr);
int xdr_jobFieldStatus(XDR *xdrs, jobInfoReply *reply, QZMHeader *hdr);
int xdr_jobFieldUser(XDR *xdrs, jobInfoReply *reply, QZMHeader *hdr);
int xdr_jobFieldSubmit(XDR *xdrs, jobInfoReply *reply, QZMHeader *hdr);
int xdr_jobFieldNumExHosts(XDR *xdrs, jobInfoReply *reply, QZMHeader *hdr);
int xdr_jobFieldExHosts(XDR *xdrs, jobInfoReply *reply, QZMHeader *hdr);
int xdr_jobFieldReasons(XDR *xdrs, jobInfoReply *reply, QZMHeader *hdr);

/* Field indexes (rows 0 to 6) in their order, and the record they fill. Decoding releases the
 * record's previous job first; an index outside the table fails. */
typedef struct jobInfoQueryReply {
    int numFields;
    const int *fields;
    jobInfoReply *reply;
} jobInfoQueryReply;
int xdr_jobInfoQueryReply(XDR *xdrs, jobInfoQueryReply *rec, QZMHeader *hdr);

/* The submission as a job record shows it; texts and arrays point into the decoded
 * submission. */
typedef struct jobSubmitEnt {
    unsigned int options;
    int options2;
    char *jobName;
    char *queue;
    int numAskedHosts;
    char **askedHosts;
    char *resReq;
    int rLimits[QZB_RLIM_COUNT];
    char *hostSpec;
    int numProcessors;
    char *dependCond;
    char *timeEvent;
    int64_t beginTime;
    int64_t termTime;
    int sigValue;
    char *inFile;
    char *outFile;
    char *errFile;
    char *command;
    int64_t chkpntPeriod;
    char *chkpntDir;
    int nxf;
    xFile *xf;
    char *preExecCmd;
    char *mailUser;
    char *projectName;
    int maxNumProcessors;
    char *loginShell;
    char *userGroup;
    char *exceptList;
    int userPriority;
    char *rsvId;
    char *jobGroup;
    char *sla;
    char *extsched;
    int warningTimePeriod;
    char *warningAction;
    char *licenseProject;
    int options3;
    char *app;
    char *postExecCmd;
    int runtimeEstimation;
    char *requeueEValues;
    int initChkpntPeriod;
    int migThreshold;
    char *notifyCmd;
    char *jobDescription;
    valuePairList *submitExt;
} jobSubmitEnt;

/* One job as the caller reads it. Texts and arrays point into the decoded jobInfoReply,
 * except runRusage's arrays and the jobTexts pointer array, which the record owns
 * (freeJobInfoEnt_). */
typedef struct jobInfoEnt {
    jobId64 jobId;
    char *user;
    int status;
    int *reasonTb;
    int numReasons;
    int reasons;
    int subreasons;
    int jobIntA;
    int64_t submitTime;
    int64_t jobTimeA;
    int64_t startTime;
    int64_t jobTimeD;
    int64_t endTime;
    int64_t jobTimeB;
    int64_t jobTimeC;
    int jobIntB;
    float cpuTime;
    int umask;
    char *cwd;
    char *subHomeDir;
    char *fromHost;
    char **exHosts;
    int numExHosts;
    int numLoadThresholds;
    float *loadSched;
    float *loadStop;
    jobSubmitEnt submit;
    int exitStatus;
    int execUid;
    char *execHome;
    char *execCwd;
    char *execUsername;
    int64_t usageTime;
    jRusage runRusage;
    int type;
    char *groupText1;
    char *groupText2;
    int counter[JOBINFO_COUNTERS];
    uint16_t jobShort;
    int priority;
    int numUserEntries;
    jobUserEnt **userEntries;
    int jobIntC;
    char *reasonText;
    float jobFloatA;
    int jobIntE;
    char *jobTextA;
    int jobIntH;
    char *jobTextC;
    char *jobTextB;
    int64_t jobTimeE;
    int numJobTexts;
    char **jobTexts;
    float jobFloatB;
    float jobFloatC;
    int runTime;
    int numFloatEntries;
    jobFloatEnt *floatEntries;
    float jobFloatD;
    int jobIntF;
    int jobIntG;
    int64_t jobTimeF;
    int numJobHosts;
    char **jobHosts;
    int64_t jobTimeG;
    int numHostRusage;
    HostRusage *hostRusage;
} jobInfoEnt;

/* Fills ent from a reply decoded from a peer of the given version. The size limits of a reply
 * older than version 5 are divided by 1024 when alwaysScale is set or the base library has no
 * unit for limits. 0, or -1 when out of memory (the job texts then stay unset). */
int jobInfoReplyToEnt_(jobInfoEnt *ent, const jobInfoReply *reply, int version, int alwaysScale);
/* Releases what ent owns itself and zeroes it. */
void freeJobInfoEnt_(jobInfoEnt *ent);

QZ_END_DECLS

#endif
