/* The high-availability applications of QZMService: listed with their instances, and
 * started, stopped, restarted or migrated through the orchestrator. Neither method holds the
 * library's lock across an orchestrator call; neither throws. */
#ifndef QZ_BRIDGE_HAAPPS_H
#define QZ_BRIDGE_HAAPPS_H

#include <jni.h>

extern "C" {

JNIEXPORT jobject JNICALL Java_com_kelvatro_gui_vop_batchservice_QZMService_getHAAppListC(
    JNIEnv *env, jobject self, jobject unused1, jobject unused2);

JNIEXPORT jstring JNICALL Java_com_kelvatro_gui_vop_batchservice_QZMService_actionHAApplicationC(
    JNIEnv *env, jobject self, jstring name, jstring action, jstring password, jstring confDir);
}

/* Tests: the migration's bounds (seconds of the stop wait, polls of the start wait); 0
 * restores the defaults 3600 and 30. */
void haSetMigrateBounds_(int stopSeconds, int startPolls);

#endif
