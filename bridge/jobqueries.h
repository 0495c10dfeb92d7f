/* The job methods of QZMService: a filtered job list, one page of it, the jobs of a job group
 * and one job by number. Each opens the batch library's job query under the library call,
 * builds its Job objects from the records as they are read, and closes the query. */
#ifndef QZ_BRIDGE_JOBQUERIES_H
#define QZ_BRIDGE_JOBQUERIES_H

#include <jni.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Job[] of the matching jobs (one job fully filled, more in the brief set), at most maxCount
 * (a negative count is 0); null when no job matches; null with QZMException on a failure. */
JNIEXPORT jobjectArray JNICALL Java_com_kelvatro_gui_vop_batchservice_QZMService_getJobListC(
    JNIEnv *env, jobject self, jobject jobId, jstring jobName, jstring user, jstring queue,
    jstring host, jint options, jint maxCount);

/* A PagedJobs with the total of matching jobs and an array whose entries from start - 1 on
 * hold the page's brief jobs; total -1 and no jobs when nothing matches or start is past the
 * end; QZMException too on a failure. */
JNIEXPORT jobject JNICALL Java_com_kelvatro_gui_vop_batchservice_QZMService_getPagedJobListC(
    JNIEnv *env, jobject self, jstring jobName, jstring user, jstring queue, jstring host,
    jint options, jint start, jint pageSize);

/* An ArrayList of the user's fully filled jobs whose job group is exactly jobGroup (a null
 * group matches none), stopping once maxCount are in it; null when the user has no job; null
 * with QZMException on a failure. */
JNIEXPORT jobject JNICALL Java_com_kelvatro_gui_vop_batchservice_QZMService_getJobGroupElements(
    JNIEnv *env, jobject self, jstring jobGroup, jstring user, jint maxCount);

/* The job of that number, brief or fully filled, when exactly one job matches; else null;
 * null with QZMException on a failure. */
JNIEXPORT jobject JNICALL Java_com_kelvatro_gui_vop_batchservice_QZMService_getJobBy(
    JNIEnv *env, jobject self, jint jobNumber, jboolean brief);

#ifdef __cplusplus
}
#endif

#endif
