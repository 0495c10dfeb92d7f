/* The library's load entry and the native methods of QZMService for start-up and messages. */
#ifndef QZ_BRIDGE_LOAD_H
#define QZ_BRIDGE_LOAD_H

#include <jni.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Fills the class cache: JNI_VERSION_1_4, or -1 (after a line on the standard error stream
 * when a class or member is missing). */
JNIEXPORT jint JNICALL JNI_OnLoad(JavaVM *vm, void *reserved);

/* QZMService.QZM_init(): starts the batch library once per process; qzb_init's result. */
JNIEXPORT jint JNICALL Java_com_kelvatro_gui_vop_batchservice_QZMService_QZM_1init(JNIEnv *env,
                                                                                   jobject self);

/* QZMService.qzb_sysmsg(): always null. */
JNIEXPORT jstring JNICALL
Java_com_kelvatro_gui_vop_batchservice_QZMService_qzb_1sysmsg(JNIEnv *env, jobject self);

#ifdef __cplusplus
}
#endif

#endif
