/* Cluster, master, host and load queries of QZMService: the cluster name and master, the first
 * cluster's ClusterInfo, the Host list, and the load and shared-resource maps. */
#ifndef QZ_BRIDGE_CLUSTERQUERIES_H
#define QZ_BRIDGE_CLUSTERQUERIES_H

#include <jni.h>

#include "base/lim/limrec.h"
#include "base/port/api.h"
#include "batch/api/hostrec.h"

QZ_BEGIN_DECLS

JNIEXPORT jstring JNICALL
Java_com_kelvatro_gui_vop_batchservice_QZMService_getClusterName(JNIEnv *env, jobject self);
JNIEXPORT jstring JNICALL
Java_com_kelvatro_gui_vop_batchservice_QZMService_getMasterName(JNIEnv *env, jobject self);
/* Host[] getHostList_(String resReq). */
JNIEXPORT jobjectArray JNICALL Java_com_kelvatro_gui_vop_batchservice_QZMService_getHostList_1(
    JNIEnv *env, jobject self, jstring resReq);
JNIEXPORT jobject JNICALL
Java_com_kelvatro_gui_vop_batchservice_QZMService_getClusterInfo(JNIEnv *env, jobject self);
/* HashMap host -> (HashMap index name -> Float); null for a null argument or a failed query. */
JNIEXPORT jobject JNICALL Java_com_kelvatro_gui_vop_batchservice_QZMService_getLoadInfoEx(
    JNIEnv *env, jobject self, jstring resReq, jobject selector);
/* HashMap resource -> (HashMap host -> value); null for a failed query. */
JNIEXPORT jobject JNICALL Java_com_kelvatro_gui_vop_batchservice_QZMService_getSharedResourceInfoEx(
    JNIEnv *env, jobject self, jobject resources, jobject hosts);

/* A String[] of count texts (cached String class); NULL with a Java error pending. */
jobjectArray newStringArray(JNIEnv *env, char *const *texts, int count);
/* A ClusterInfo of one cluster record with the given class and constructor. */
jobject newClusterInfo(JNIEnv *env, jclass cls, jmethodID init, const qzClusterInfo *cluster);

/* The load indexes the Host list and the dashboard ask for, in the Host constructor's order
 * ("ut" fourth), and a null entry. */
#define HOST_LOAD_INDEXES 11
extern const char *const hostLoadIndexNames[HOST_LOAD_INDEXES + 1];

/* The number of Host constructor arguments. */
#define HOST_CTOR_ARGS 30

/* The Java strings of one Host, made by the caller. */
typedef struct hostCtorTexts {
    jstring name, type, model, limStatus, batchStatus, resources;
} hostCtorTexts;

/* The 30 Host constructor arguments of a load record (nValues values), its server host record
 * (or NULL: static values 0) and its batch record (or NULL: -1 counts), in constructor order. */
void hostConstructorArgs(const hostLoad *load, int nValues, const qzHostInfo *info,
                         const hostInfoEnt *batch, const hostCtorTexts *texts,
                         jvalue args[HOST_CTOR_ARGS]);

QZ_END_DECLS

#ifdef __cplusplus
#include <string>
/* The host's resource names joined by single blanks: at most 10, and none that would take the
 * text past 1022 characters (the joining stops there). Empty for NULL. */
std::string hostResourcesText(const qzHostInfo *info);
#endif

#endif
