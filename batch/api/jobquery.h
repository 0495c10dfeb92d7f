/* The job-information query: the stream of job records from mbatchd's query port (open, read
 * one job at a time, close), its selected-field form, and the name-count (37) and job-usage
 * (80) requests. One stream per process at a time; the caller serialises the calls. */
#ifndef QZ_BATCH_API_JOBQUERY_H
#define QZ_BATCH_API_JOBQUERY_H

#include "base/wire/header.h"
#include "base/wire/xdr.h"
#include "base/port/api.h"
#include "batch/api/hostrec.h"
#include "batch/api/inforec_more.h"
#include "batch/api/jobrec.h"
#include "batch/api/qzbutil.h"
#include "batch/api/usagerec.h"

QZ_BEGIN_DECLS

/* Request codes of this stream's source. */
#define QZBR_JOB_NAME_COUNT 37
#define QZBR_JOB_USAGE 80

/* Options of the job-information request. */
#define JOBQ_OPT_SELECTED 0x10
#define JOBQ_OPT_LAST 0x1
#define JOBQ_OPT_ADD_LAST 0x1000
#define JOBQ_OPT_HOST_CLEAR 0x8000
#define JOBQ_OPT_KEEP 0x10000
#define JOBQ_OPT_GROUPS 0x200000

/* Room of the request's fixed texts (with the terminator). */
#define JOBQ_USER_SIZE 512
#define JOBQ_JOBNAME_SIZE 512
#define JOBQ_QUEUE_SIZE 60
#define JOBQ_APP_SIZE 61
#define JOBQ_DESC_SIZE 4096
/* Overflow-table ids of the request. */
#define JOBQ_ID_DESCRIPTION 24
#define JOBQ_ID_SUBMIT_EXT 1003

/* Body of request 2. Encoding sends null texts as empty ones; decoding allocates every text
 * (the record must start zeroed) and the free pass releases them. */
typedef struct jobInfoReq {
    int options;
    char *userName;
    jobId64 jobId;
    char *jobName;
    char *queue;
    char *hostList;
    char *app;
    char *jobDescription;
    valuePairList *submitExt;
} jobInfoReq;
int xdr_jobInfoReq(XDR *xdrs, jobInfoReq *req, QZMHeader *hdr);
int xdrsize_jobInfoReq(const jobInfoReq *req);

/* Body of request 91: field keys and a query text ("options=<n>" among its words). Decoding
 * allocates fields and query; the free pass releases them. */
typedef struct jobFieldQuery {
    int numFields;
    int *fields;
    char *query;
} jobFieldQuery;
int xdr_jobFieldQuery(XDR *xdrs, jobFieldQuery *query, QZMHeader *hdr);

/* Opens the stream: the number of matching jobs, or -1 with qzberrno (the connection then
 * closed). Null texts are not given; host may name several hosts, ranges or a cluster. */
QZ_API int qzb_openjobinfo(jobId64 jobId, const char *jobName, const char *userName,
                           const char *queue, const char *host, int options);
/* The next job in the library's record (overwritten by the next read), or NULL with qzberrno
 * 47 at the end of the stream or on any failure (the connection then closed); *more, when
 * given, receives the packet's fourth header word. */
QZ_API jobInfoEnt *qzb_readjobinfo(int *more);
/* The same; with a head pair that carries a group list, execution-host names are condensed to
 * the names of the host groups that hold them. */
QZ_API jobInfoEnt *qzb_readjobinfo_cond(int *more, jobInfoHeadGroups *pair);
/* Closes the stream's connection: 0, or -1 when none was open. */
QZ_API int qzb_closejobinfo(void);

/* Opens the selected-field stream (request 91): the library's head pair, or NULL with
 * qzberrno (the connection then closed). query must not be NULL. */
QZ_API jobInfoHeadGroups *qzb_queryjobinfo_ext(int numFields, int *fieldKeys, const char *query);
/* The head's numJobs, or -1 when the call failed or nothing matched. */
int queryJobInfoCount_(int numFields, int *fieldKeys, const char *query);
/* The next job of the selected-field stream; fields are row indexes 0 to 6 of
 * jobFieldHandlerTable. As qzb_readjobinfo_cond, in a record of its own. */
QZ_API jobInfoEnt *qzb_readjobinfoFields(int *more, int numFields, int *fields,
                                         jobInfoHeadGroups *pair);

/* Replaces each name that a host group of pair's group list holds by that group's name. */
void condenseHostNames_(int count, char **names, const jobInfoHeadGroups *pair);

/* Request 37: 0, or -1 with qzberrno (the daemon's answer when it refused). */
int jobNameCountRequest_(const jobNameCountReq *req);
/* Request 80: 0; -1 for a null argument; -2 out of memory; -3 encoding; -4 the road failed;
 * -5 the daemon's error or a reply that does not decode (qzberrno tells which). */
int jobUsageRequest_(jobUsageQuery *names, jobUsageReply *usage);

/* Closes the stream and releases every record and buffer of this module, as in a new process
 * (tests). */
void jobQueryReset_(void);

QZ_END_DECLS

#endif
