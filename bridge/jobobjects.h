/* Job objects: one record of the open job query as a Java Job, with the brief field set of job
 * lists or the full set of a job shown alone. The caller holds the library call and the query
 * is open. Each operation stops at the first Java error and leaves it pending; it makes no JNI
 * call while one is pending. */
#ifndef QZ_BRIDGE_JOBOBJECTS_H
#define QZ_BRIDGE_JOBOBJECTS_H

#include <jni.h>

#include "base/port/api.h"
#include "batch/api/jobrec.h"

QZ_BEGIN_DECLS

/* The Job class, as the job methods look it up by name. */
#define QZ_JOB_CLASS "com/kelvatro/gui/vop/batchservice/Job"

/* Indexes of a job array's counters in a job record. */
enum {
    JOB_COUNT_PEND = 1,
    JOB_COUNT_PSUSP = 2,
    JOB_COUNT_RUN = 3,
    JOB_COUNT_SSUSP = 4,
    JOB_COUNT_USUSP = 5,
    JOB_COUNT_EXIT = 6,
    JOB_COUNT_DONE = 7
};

/* fillBriefJobs' result when the query gave fewer than count records (a failed read or an
 * early end, qzberrno says which): the caller reports it; no Java error is pending. */
#define FILL_CUT_SHORT 1

/* Reads count records of the open query and stores a brief Job for each record whose position
 * is not below skip, at the array index equal to its position; earlier entries stay null. 0;
 * FILL_CUT_SHORT when the query gave no record before count; -1 with a Java error pending. */
int fillBriefJobs(JNIEnv *env, jobjectArray jobs, int count, int skip);

/* The brief set of one record into job, the fields looked up on jobClass. 0, or -1 with a
 * Java error pending. */
int fillBriefJob(JNIEnv *env, jclass jobClass, const jobInfoEnt *rec, jobject job);

/* The full set of one record into job, the fields looked up on jobClass. A null job throws
 * QZMException "Failed to alloc java jobInfo object.\n". 0, or -1 with a Java error pending. */
int fillFullJob(JNIEnv *env, jclass jobClass, const jobInfoEnt *rec, jobject job);

/* A new Job of jobClass, fully filled, stored at index of jobs. 0, or -1 with a Java error
 * pending. */
int newFullJobAt(JNIEnv *env, jclass jobClass, jobjectArray jobs, const jobInfoEnt *rec,
                 jsize index);

/* A new Job of jobClass, fully filled, added to list with its add method. 0, or -1 with a Java
 * error pending. */
int addFullJob(JNIEnv *env, jclass jobClass, jobject list, const jobInfoEnt *rec, jmethodID add);

QZ_END_DECLS

#endif
