/* The high-availability definitions of QZMService: read into HaDefinition objects, and an
 * edited list applied to the service controller from the service-definition template. */
#ifndef QZ_BRIDGE_HADEFS_H
#define QZ_BRIDGE_HADEFS_H

#include <jni.h>

#include <string>

extern "C" {

JNIEXPORT jobject JNICALL
Java_com_kelvatro_gui_vop_batchservice_QZMService_getHaDefinitionSetC(JNIEnv *env, jobject self);

JNIEXPORT jstring JNICALL Java_com_kelvatro_gui_vop_batchservice_QZMService_applyHaDefinitionListC(
    JNIEnv *env, jobject self, jobject definitions, jstring password, jstring confDir);
}

/* Tests: the rounds of the wait for a removal (60 by default; 0 restores it). */
void haSetRemovalRounds_(int rounds);

#endif
