/* Queue, group and user queries of QZMService: queue names, host groups, user groups and the
 * batch users that are not user groups. */
#ifndef QZ_BRIDGE_QUEUEQUERIES_H
#define QZ_BRIDGE_QUEUEQUERIES_H

#include <jni.h>

#ifdef __cplusplus
extern "C" {
#endif

JNIEXPORT jobjectArray JNICALL
Java_com_kelvatro_gui_vop_batchservice_QZMService_getQueueList(JNIEnv *env, jobject self);
JNIEXPORT jobjectArray JNICALL Java_com_kelvatro_gui_vop_batchservice_QZMService_getHostGroupList(
    JNIEnv *env, jobject self, jstring groupName);
JNIEXPORT jobjectArray JNICALL
Java_com_kelvatro_gui_vop_batchservice_QZMService_getUserGroupList_1(JNIEnv *env, jobject self);
JNIEXPORT jobjectArray JNICALL
Java_com_kelvatro_gui_vop_batchservice_QZMService_getOSUserGroupList_1(JNIEnv *env, jobject self);
JNIEXPORT jobject JNICALL
Java_com_kelvatro_gui_vop_batchservice_QZMService_getQZMUsers(JNIEnv *env, jobject self);

#ifdef __cplusplus
}
#endif

#endif
