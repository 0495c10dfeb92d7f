// Cluster list and dashboard: every cluster the load information manager knows, and the
// figures of the local cluster's overview (available hosts, utilisation, processors, slots).
#include "bridge/dashboard.h"

#include <cstdio>
#include <cstring>
#include <string_view>
#include <unordered_map>

#include "base/lim/limquery.h"
#include "base/runtime/errors.h"
#include "batch/api/infoquery.h"
#include "bridge/classcache.h"
#include "bridge/clusterqueries.h"
#include "bridge/javaconv.h"
#include "bridge/javalog.h"
#include "bridge/libcall.h"
#include "bridge/wsconv.h"
#include "bridge/wslist.h"
#include "bridge/nativeguard.h"

namespace
{

// Zero-based position of "ut" in hostLoadIndexNames, which is also the order the values are asked
// for. Moving "ut" in that table means changing this too.
constexpr int kUtIndex = 3;
constexpr int32_t kLimUnavail = 0x10000;
// A batch status with this bit or the next one set keeps the host out of the slot figures
// altogether.
constexpr int kBatchUnavail = 0x40;
constexpr int kBatchNoLim = 0x100;
// Longest log line without its terminating NUL; buffers are declared one larger.
constexpr size_t kLogLineMax = 1023;

} // namespace

extern "C" {

// Makes one pass over the load records and looks up each available host's server record by name.
// It fills only the host fields of fig and leaves the slot fields to dashboardSlotFigures.
void dashboardHostFigures(const hostLoad *loads, int numLoads, int nValues, const qzHostInfo *infos,
                          int numInfos, dashboardFigures *fig)
{
    // The keys are views into the infos records' own host names, not copies, so infos must stay
    // valid until this function returns. For a repeated host name emplace keeps the first record.
    std::unordered_map<std::string_view, const qzHostInfo *> servers;
    for (int i = 0; infos != nullptr && i < numInfos; i++)
        if (infos[i].isServer != 0)
            servers.emplace(infos[i].hostName, &infos[i]);
    int32_t available = 0, unavailable = 0;
    uint32_t processors = 0; // 32-bit as summed; wraps rather than overflows
    float utSum = 0.0f;
    for (int i = 0; loads != nullptr && i < numLoads; i++) {
        const hostLoad &load = loads[i];
        // Only the first status word is tested. A record without a status array counts as
        // available.
        if (load.status != nullptr && (load.status[0] & kLimUnavail) != 0) {
            unavailable++;
            continue;
        }
        available++;
        // A host without load values adds nothing to the sum but still counts in the divisor, so
        // it pulls the average down as an idle host would.
        if (load.li != nullptr && nValues > kUtIndex)
            utSum += load.li[kUtIndex];
        // Processors come only from available hosts that also have a server record. Values of 2
        // and 8 add 16; a host missing from the map adds none.
        auto it = servers.find(load.hostName);
        if (it != servers.end())
            processors += static_cast<uint32_t>(it->second->auxValue5) *
                          static_cast<uint32_t>(it->second->auxValue6);
    }
    const int32_t total = numLoads > 0 ? numLoads : 0;
    fig->availableHosts = available;
    fig->unavailableHosts = unavailable;
    fig->processors = static_cast<int32_t>(processors);
    // The mean of "ut" over the available hosts, as a percentage: values of 0.5, 0.25 and 0 on
    // three hosts give 0.25, shown as "25.00". Unavailable hosts do not enter the divisor.
    const float utilisation = available > 0 ? utSum / static_cast<float>(available) * 100.0f : 0.0f;
    snprintf(fig->utilisation, sizeof fig->utilisation, "%.2f", utilisation);
    // Tenths, the rest dropped (2 of 3 is 66.6), made a double from the decimal: a float of
    // 66.6 widened would show as 66.5999984741211.
    fig->availablePercent =
        total > 0 ? static_cast<double>(int64_t{available} * 1000 / total) / 10.0 : 0.0;
}

// Adds up the slots of the usable batch hosts in 64 bits. For a null array the loop does not run,
// so the totals are 0 and the usage is "0.00".
void dashboardSlotFigures(const hostInfoEnt *hosts, int numHosts, dashboardFigures *fig)
{
    int64_t used = 0, total = 0, running = 0, suspended = 0;
    for (int i = 0; hosts != nullptr && i < numHosts; i++) {
        const hostInfoEnt &h = hosts[i];
        // Either bit is enough to skip the host, and it then counts in none of the four totals,
        // its slots included.
        if (h.status & (kBatchUnavail | kBatchNoLim))
            continue;
        total += h.numSlots;
        // Reserved slots are held along with both kinds of suspended ones. With 4 running, 1 in
        // numSsusp, 0 in numUsusp, 2 reserved and 8 slots, held is 3 and used is 7, which shows as
        // "87.50". The cast comes first so that the sum is made in 64 bits.
        const int64_t held = static_cast<int64_t>(h.numSsusp) + h.numUsusp + h.numReserved;
        used += h.numRun + held;
        running += h.numRun;
        suspended += held;
    }
    fig->usedSlots = used;
    fig->totalSlots = total;
    fig->runningJobs = running;
    fig->suspendedJobs = suspended;
    // The ratio is not capped: 9 used of 8 slots shows as "112.50".
    const float usage =
        total != 0 ? static_cast<float>(used) / static_cast<float>(total) * 100.0f : 0.0f;
    snprintf(fig->slotUsage, sizeof fig->slotUsage, "%.2f", usage);
}

JNIEXPORT jobject JNICALL
Java_com_kelvatro_gui_vop_batchservice_QZMService_getClusterInfoes(JNIEnv *env, jobject self)
{
    return guarded(env, [&]() -> jobject {
        jclass string = env->FindClass("java/lang/String");
        if (string == nullptr || env->ExceptionCheck())
            return nullptr;
        LocalRef stringRef(env, string);
        jclass cls = env->FindClass("com/kelvatro/gui/vop/batchservice/ClusterInfo");
        jmethodID init = nullptr;
        // init stays null when the class was not found, so the one check below covers both a
        // missing class and a missing constructor.
        if (cls != nullptr && !env->ExceptionCheck())
            init = env->GetMethodID(cls, "<init>",
                                    "(Ljava/lang/String;ILjava/lang/String;II[Ljava/lang/String;"
                                    "[Ljava/lang/String;[Ljava/lang/String;[Ljava/lang/String;)V");
        LocalRef clsRef(env, cls);
        if (init == nullptr || env->ExceptionCheck()) {
            // The pending lookup error has to be cleared before the logging and the throw, since
            // JNI allows very few calls while an exception is pending. The caller then sees a
            // QZMException instead.
            env->ExceptionClear();
            log_message(env, self,
                        "ERROR: JNI QZMService: Failed to find ClusterInfo class or method.\n", 0);
            throwQZMException(env, "Find ClusterInfo class or method error!");
            return nullptr;
        }
        JavaList list(env);
        if (!list.ok())
            return nullptr;

        LibraryCall call(env, self);
        if (!call.entered())
            return nullptr;
        int numClusters = 0;
        qzClusterInfo *clusters = qz_clusterinfo(nullptr, &numClusters, nullptr, 0, 0);
        if (clusters == nullptr) {
            // The error text is taken before the library is left, and logging waits until after.
            // The log line is cut at 1023 characters, while the exception carries the whole text.
            const LibraryError error = call.baseError();
            call.leave();
            char line[kLogLineMax + 1];
            snprintf(line, sizeof line, "ERROR: JNI QZMService: Failed to get cluster info: %s.\n",
                     error.text.c_str());
            log_message(env, self, line, 0);
            throwQZMException(env, error.text.c_str());
            return nullptr;
        }
        for (int i = 0; i < numClusters; i++) {
            // The wrapper drops each local reference at the end of its round, so a long cluster
            // list does not fill the local reference table. The list itself keeps the object
            // alive.
            LocalRef info(env, newClusterInfo(env, cls, init, &clusters[i]));
            if (info.get() == nullptr || env->ExceptionCheck() || !list.add(info.get()))
                return nullptr;
        }
        return list.release();
    });
}

JNIEXPORT jobject JNICALL
Java_com_kelvatro_gui_vop_batchservice_QZMService_getDashboardInfo(JNIEnv *env, jobject self)
{
    return guarded(env, [&]() -> jobject {
        dashboardFigures fig;
        // Starts every figure at zero, so that no field reaches Java unset.
        memset(&fig, 0, sizeof fig);
        char clusterName[QZ_NAME_MAX + 1] = "";
        {
            // The cluster name is asked under the lock too: the library's state is process-wide.
            LibraryCall call(env, self);
            if (!call.entered())
                return nullptr;
            // Copied into a local buffer because the name is used again after the library has been
            // left.
            if (const char *known = qz_getclustername())
                snprintf(clusterName, sizeof clusterName, "%s", known);
            // The cluster name goes in as the single entry of the host list. If it is unknown, the
            // entry is null and the count passed is 0.
            char *hostList[] = {clusterName[0] != '\0' ? clusterName : nullptr};
            char *wanted[HOST_LOAD_INDEXES + 1];
            // Copies the eleven names and the closing null entry into a writable array, because
            // the query takes non-const pointers and may repoint indexNames.
            memcpy(wanted, hostLoadIndexNames, sizeof wanted);
            char **indexNames = wanted;
            int numLoads = 0;
            hostLoad *loads = qz_loadinfo(nullptr, &numLoads, 0, nullptr, hostList,
                                          hostList[0] != nullptr ? 1 : 0, &indexNames);
            if (loads == nullptr)
                return leaveWithBaseError(env, call);
            int nValues = 0;
            // Counts the names the query handed back, not the ones asked for; this is the bound
            // checked before "ut" is read from a record.
            while (indexNames != nullptr && indexNames[nValues] != nullptr)
                nValues++;
            int numInfos = 0;
            qzHostInfo *infos = qz_gethostinfo(nullptr, &numInfos, nullptr, 0, 0);
            if (infos == nullptr)
                return leaveWithBaseError(env, call);
            dashboardHostFigures(loads, numLoads, nValues, infos, numInfos, &fig);
            int numBatch = 0;
            // Unlike the two queries above, a failure here is no error for the caller: the
            // dashboard still appears, with its slot figures at zero.
            hostInfoEnt *batch = qzb_hostinfoPlain(nullptr, &numBatch);
            dashboardSlotFigures(batch, batch != nullptr ? numBatch : 0, &fig);
        }

        // From here on only local copies are used, so the Java objects are built after the library
        // call has ended. An empty name is passed on as null.
        LocalRef name(env, newStringChecked(env, clusterName[0] != '\0' ? clusterName : nullptr));
        if (env->ExceptionCheck())
            return nullptr;
        LocalRef utilisation(env, newStringChecked(env, fig.utilisation));
        if (env->ExceptionCheck())
            return nullptr;
        LocalRef slotUsage(env, newStringChecked(env, fig.slotUsage));
        if (env->ExceptionCheck())
            return nullptr;
        jclass doubleClass = env->FindClass("java/lang/Double");
        if (doubleClass == nullptr || env->ExceptionCheck())
            return nullptr;
        LocalRef doubleRef(env, doubleClass);
        jmethodID doubleInit = env->GetMethodID(doubleClass, "<init>", "(D)V");
        if (doubleInit == nullptr || env->ExceptionCheck())
            return nullptr;
        // The constructor takes this percentage as an object, so it is boxed; the counts go in as
        // primitives.
        LocalRef percent(env, env->NewObject(doubleClass, doubleInit, fig.availablePercent));
        if (env->ExceptionCheck())
            return nullptr;
        // JNI reads each union member by the constructor's signature, so the order and the member
        // letter must both match it. The processor count is 32-bit in fig but widened to a long
        // here.
        jvalue args[11];
        args[0].l = name.get();
        args[1].i = fig.availableHosts;
        args[2].i = fig.unavailableHosts;
        args[3].l = percent.get();
        args[4].j = fig.processors;
        args[5].l = utilisation.get();
        args[6].l = slotUsage.get();
        args[7].j = fig.usedSlots;
        args[8].j = fig.totalSlots;
        args[9].j = fig.runningJobs;
        args[10].j = fig.suspendedJobs;
        return env->NewObjectA(classCache.dashboardInfo.cls, classCache.dashboardInfo.init, args);
    });
}

} // extern "C"
