/* Cluster list and dashboard of QZMService: every cluster as ClusterInfo, and the figures of
 * the portal's overview page. */
#ifndef QZ_BRIDGE_DASHBOARD_H
#define QZ_BRIDGE_DASHBOARD_H

#include <jni.h>
#include <stdint.h>

#include "base/lim/limrec.h"
#include "base/port/api.h"
#include "batch/api/hostrec.h"

QZ_BEGIN_DECLS

JNIEXPORT jobject JNICALL
Java_com_kelvatro_gui_vop_batchservice_QZMService_getClusterInfoes(JNIEnv *env, jobject self);
JNIEXPORT jobject JNICALL
Java_com_kelvatro_gui_vop_batchservice_QZMService_getDashboardInfo(JNIEnv *env, jobject self);

/* The dashboard's figures. */
typedef struct dashboardFigures {
    int32_t availableHosts;
    int32_t unavailableHosts;
    double availablePercent; /* one decimal, the rest dropped */
    int32_t processors;
    char utilisation[64]; /* "%.2f" percent */
    char slotUsage[64];   /* "%.2f" percent */
    int64_t usedSlots;
    int64_t totalSlots;
    int64_t runningJobs;
    int64_t suspendedJobs;
} dashboardFigures;

/* The host figures of load records (whose fourth value is "ut", nValues values each) and the
 * host records; no division by zero: with no host or no available host the percentages are 0. */
void dashboardHostFigures(const hostLoad *loads, int numLoads, int nValues, const qzHostInfo *infos,
                          int numInfos, dashboardFigures *fig);
/* The slot figures of the batch hosts (none for NULL); a slot total of 0 gives "0.00". */
void dashboardSlotFigures(const hostInfoEnt *hosts, int numHosts, dashboardFigures *fig);

QZ_END_DECLS

#endif
