/* Queue objects of the web-services model: getQueueListC, and the queue's thresholds and
 * optional attributes as calls on a QZMQueue. */
#ifndef QZ_BRIDGE_WSQUEUE_H
#define QZ_BRIDGE_WSQUEUE_H

#include <jni.h>

#include "base/port/api.h"
#include "batch/api/queuerec.h"

QZ_BEGIN_DECLS

/* QZMService.getQueueListC(String[] queues, int numQueues, String host, String user,
 * int options): an ArrayList of QZMQueue, or null with a Java error pending or after a logged
 * failure. */
JNIEXPORT jobject JNICALL Java_com_kelvatro_gui_vop_batchservice_QZMService_getQueueListC(
    JNIEnv *env, jobject self, jobjectArray queues, jint numQueues, jstring host, jstring user,
    jint options);

/* Fills one QZMQueue from a record as getQueueListC does (members looked up on the object's
 * class); a Java error may be left pending. */
void fillQueueObject(JNIEnv *env, jobject queue, const queueInfoEnt *qp, int defaultQueues);

/* "open"/"closed" then "Active"/"Inactive" into buffer (at least 16 bytes). */
void queueStatusText(char *buffer, int status);

/* One setter call (index name, "%10.2f" text) per threshold; the index names come from the
 * cluster configuration. Without it QZMException is thrown with the base error text: -1. A
 * setter's Java error is described and cleared and the rest of the list skipped: 0. */
int setQueueLoadThresholds(JNIEnv *env, jobject queue, jmethodID setter, const float *values,
                           int count);

/* setOptionalAttributes(key, value) calls, in order; none while a Java error is pending. A NULL
 * record or object makes each do nothing. */
void setQueueOptionalAttributes(JNIEnv *env, jobject queue, jmethodID method,
                                const queueInfoEnt *qp, int defaultQueues);
void setServicePartitionAttributes(JNIEnv *env, jobject queue, jmethodID method,
                                   const queueInfoEnt *qp);
void setBrevaloomQueueAttributes(JNIEnv *env, jobject queue, jmethodID method,
                                 const queueInfoEnt *qp);
void setQueueLimitAttributes(JNIEnv *env, jobject queue, jmethodID method, const queueInfoEnt *qp);
void setRunThresholdAttributes(JNIEnv *env, jobject queue, jmethodID method,
                               const queueInfoEnt *qp);
void setSchedulingPolicyAttributes(JNIEnv *env, jobject queue, jmethodID method,
                                   const queueInfoEnt *qp);
void setFairshareAttributes(JNIEnv *env, jobject queue, jmethodID method, const queueInfoEnt *qp);
void setPriorityFactorAttributes(JNIEnv *env, jobject queue, jmethodID method,
                                 const queueInfoEnt *qp);

QZ_END_DECLS

#ifdef __cplusplus
#include <string>
#include <utility>
#include <vector>

/* The attributes as {key, value} pairs in call order: what the functions above send. */
using WsAttrList = std::vector<std::pair<std::string, std::string>>;
/* Table A: texts, limits and actions of the queue. */
void queueTextAttributes(const queueInfoEnt *qp, WsAttrList &out);
void servicePartitionAttributes(const queueInfoEnt *qp, WsAttrList &out);
void brevaloomQueueAttributes(const queueInfoEnt *qp, WsAttrList &out);
/* Table D: the default-queue indication (by the count of default queues so far) and delays. */
void queueDefaultAttributes(const queueInfoEnt *qp, int defaultQueues, WsAttrList &out);
void queueLimitAttributes(const queueInfoEnt *qp, WsAttrList &out);
void runThresholdAttributes(const queueInfoEnt *qp, WsAttrList &out);
void schedulingPolicyAttributes(const queueInfoEnt *qp, WsAttrList &out);
void fairshareAttributes(const queueInfoEnt *qp, WsAttrList &out);
void priorityFactorAttributes(const queueInfoEnt *qp, WsAttrList &out);
/* All of them in the order setQueueOptionalAttributes sends them. */
WsAttrList queueOptionalAttributeList(const queueInfoEnt *qp, int defaultQueues);
#endif

#endif
