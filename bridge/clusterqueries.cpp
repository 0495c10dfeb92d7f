// Cluster, master, host and load queries: the cluster's identity and the state of its hosts
// from the load information manager, joined with the batch host records for the Host list.
#include "bridge/clusterqueries.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <unordered_map>

#include "base/lim/limquery.h"
#include "base/runtime/errors.h"
#include "batch/api/infoquery.h"
#include "bridge/classcache.h"
#include "bridge/hoststatus.h"
#include "bridge/javaconv.h"
#include "bridge/libcall.h"
#include "bridge/wsconv.h"
#include "bridge/nativeguard.h"

namespace
{

// Answers Java queries about the cluster by calling the native library and turning its records
// into Java objects. Each JNI entry point runs its body inside guarded, gives up with null unless
// its LibraryCall was entered, and converts the records while that call is still in scope. The
// Host list joins three queries by host name: load records set the rows and their order, host
// information and batch records fill in the rest. The two map queries build nested HashMaps.
// Classes and constructors come from classCache, so fillClassCache must have succeeded first.
constexpr int kHostLoadValues = HOST_LOAD_INDEXES;
constexpr int kMaxResources = 10;
constexpr size_t kMaxResourcesText = 1022;
// Bounds the scan in countNames should a name list have no closing null.
constexpr int kMaxLoadIndexes = 2000;

// Number of names before the first null entry, at most limit.
int countNames(char *const *names, int limit)
{
    int n = 0;
    while (names != nullptr && n < limit && names[n] != nullptr)
        n++;
    return n;
}

// First record of each name: the look-ups of a long host list stay linear.
template <typename Record, typename Accept>
std::unordered_map<std::string_view, const Record *> firstByName(const Record *records, int count,
                                                                 Accept accept)
{
    // The keys are views into the records' own hostName text and the values point at the records,
    // so the array must outlive the map. emplace leaves an existing entry alone, which is why the
    // first record of a repeated name wins.
    std::unordered_map<std::string_view, const Record *> map;
    map.reserve(count > 0 ? static_cast<size_t>(count) : 0);
    for (int i = 0; records != nullptr && i < count; i++)
        if (accept(records[i]))
            map.emplace(records[i].hostName, &records[i]);
    return map;
}

// Null for a name not in the map; callers take that as a host without such a record.
template <typename Map>
auto findByName(const Map &map, const char *name) -> typename Map::mapped_type
{
    auto it = map.find(name);
    return it != map.end() ? it->second : nullptr;
}

} // namespace

// The order is that of the 11 doubles in the Host constructor, so the names cannot be reordered on
// their own.
const char *const hostLoadIndexNames[HOST_LOAD_INDEXES + 1] = {
    "r15s", "r1m", "r15m", "ut", "io", "pg", "ls", "it", "tmp", "swp", "mem", nullptr};

// Joins at most 10 names with spaces and stops before the first one that would push the text past
// 1022 characters, so no name is cut and later, shorter ones are not tried. A null entry counts as
// an empty name: "a", null, "b" gives "a", two spaces, "b". A missing record or list gives an
// empty text.
std::string hostResourcesText(const qzHostInfo *info)
{
    std::string text;
    if (info == nullptr || info->resources == nullptr)
        return text;
    for (int i = 0; i < info->nRes && i < kMaxResources; i++) {
        const char *name = info->resources[i] != nullptr ? info->resources[i] : "";
        const size_t extra = strlen(name) + (text.empty() ? 0 : 1);
        if (text.size() + extra > kMaxResourcesText)
            break;
        if (!text.empty())
            text += ' ';
        text += name;
    }
    return text;
}

extern "C" {

// Fills the arguments in the order of the constructor descriptor in hostMembers. A jvalue carries
// no type tag, so a skipped entry or a wrong union member would go unnoticed and garble what Java
// receives. info and batch may be null; load and texts may not.
void hostConstructorArgs(const hostLoad *load, int nValues, const qzHostInfo *info,
                         const hostInfoEnt *batch, const hostCtorTexts *texts,
                         jvalue args[HOST_CTOR_ARGS])
{
    int k = 0;
    args[k++].l = texts->name;
    // Values that were not delivered become 0.0: with nValues 9, swp and mem (positions 9 and 10)
    // are zero.
    for (int i = 0; i < kHostLoadValues; i++)
        args[k++].d = (load->li != nullptr && i < nValues) ? static_cast<double>(load->li[i]) : 0.0;
    args[k++].l = texts->type;
    args[k++].l = texts->model;
    args[k++].i = info != nullptr ? info->auxValue5 : 0;
    args[k++].f = info != nullptr ? info->cpuFactor : 0.0f;
    // staticValues[0] is skipped. The descriptor has four ints here, so the loop has to yield
    // four.
    for (int i = 1; i < QZ_NSTATIC_VALUES; i++)
        args[k++].i = info != nullptr ? info->staticValues[i] : 0;
    args[k++].l = texts->limStatus;
    args[k++].l = texts->batchStatus;
    // -1 tells a host without a batch record from one with zero jobs.
    args[k++].i = batch != nullptr ? batch->numJobs : -1;
    args[k++].i = batch != nullptr ? batch->numSlots : -1;
    args[k++].l = texts->resources;
    args[k++].i = info != nullptr ? info->auxValue6 : 0;
    args[k++].i = batch != nullptr ? batch->numRun : -1;
    args[k++].i = batch != nullptr ? batch->numSsusp : -1;
    args[k++].i = batch != nullptr ? batch->numUsusp : -1;
    args[k++].i = batch != nullptr ? batch->numReserved : -1;
}

// A negative count, or a null list with a positive one, gives an empty array. When a text fails,
// the partly filled array is returned with the exception pending, so the caller has to check for
// that before using it.
jobjectArray newStringArray(JNIEnv *env, char *const *texts, int count)
{
    if (count < 0 || (texts == nullptr && count > 0))
        count = 0;
    jobjectArray array = env->NewObjectArray(count, classCache.string.cls, nullptr);
    if (array == nullptr)
        return nullptr;
    for (int i = 0; i < count; i++) {
        LocalRef text(env, newStringChecked(env, texts[i]));
        if (env->ExceptionCheck())
            break;
        env->SetObjectArrayElement(array, i, text.get());
    }
    return array;
}

jobject newClusterInfo(JNIEnv *env, jclass cls, jmethodID init, const qzClusterInfo *cluster)
{
    LocalRef name(env, newStringChecked(env, cluster->clusterName));
    LocalRef master(env, newStringChecked(env, cluster->masterName));
    LocalRef resources(env, newStringArray(env, cluster->resources, cluster->nResources));
    LocalRef types(env, newStringArray(env, cluster->hostTypes, cluster->nHostTypes));
    LocalRef models(env, newStringArray(env, cluster->hostModels, cluster->nHostModels));
    LocalRef admins(env, newStringArray(env, cluster->managerNames, cluster->nManagers));
    // One check covers all six conversions; JNI forbids the constructor call below while an
    // exception is pending.
    if (env->ExceptionCheck())
        return nullptr;
    jvalue args[9];
    args[0].l = name.get();
    args[1].i = cluster->status;
    args[2].l = master.get();
    // The two ints that follow the master name, in record order (a text comes between).
    args[3].i = cluster->auxValue1;
    args[4].i = cluster->numServers;
    args[5].l = resources.get();
    args[6].l = types.get();
    args[7].l = models.get();
    args[8].l = admins.get();
    return env->NewObjectA(cls, init, args);
}

JNIEXPORT jstring JNICALL
Java_com_kelvatro_gui_vop_batchservice_QZMService_getClusterName(JNIEnv *env, jobject self)
{
    return guarded(env, [&]() -> jstring {
        LibraryCall call(env, self);
        if (!call.entered())
            return nullptr;
        // The Java string is made before call is destroyed, since a return value is built before
        // the locals go.
        return newStringChecked(env, qz_getclustername());
    });
}

JNIEXPORT jstring JNICALL
Java_com_kelvatro_gui_vop_batchservice_QZMService_getMasterName(JNIEnv *env, jobject self)
{
    return guarded(env, [&]() -> jstring {
        LibraryCall call(env, self);
        if (!call.entered())
            return nullptr;
        return newStringChecked(env, qz_getmastername());
    });
}

// In a JNI name "_1" stands for an underscore, so the Java method is getHostList_. Load records
// and host information are both required and end in leaveWithBaseError when missing. Batch records
// are optional: without them each row carries -1 for its batch counts.
JNIEXPORT jobjectArray JNICALL Java_com_kelvatro_gui_vop_batchservice_QZMService_getHostList_1(
    JNIEnv *env, jobject self, jstring resReq)
{
    return guarded(env, [&]() -> jobjectArray {
        // A requirement that cannot be copied would widen the query.
        const JavaText req(env, resReq);
        if (refuseLostTexts(env, {&req}))
            return nullptr;
        LibraryCall call(env, self);
        if (!call.entered())
            return nullptr;
        char *cluster = qz_getclustername();
        char *hostList[] = {cluster};
        char *wanted[kHostLoadValues + 1];
        // Copies the 11 pointers and the closing null, not the texts, into an array of the type
        // the query takes.
        memcpy(wanted, hostLoadIndexNames, sizeof wanted);
        char **indexNames = wanted;
        int numLoads = 0;
        // A null cluster name is passed as a host list of length 0, not as one null entry.
        hostLoad *loads = qz_loadinfo(req.get(), &numLoads, 0, nullptr, hostList,
                                      cluster != nullptr ? 1 : 0, &indexNames);
        if (loads == nullptr)
            return leaveWithBaseError(env, call);
        // indexNames went in by address and may point at another list now, so the values are
        // counted from what came back rather than taken to be 11.
        const int nValues = countNames(indexNames, kMaxLoadIndexes);
        int numInfos = 0;
        qzHostInfo *infos = qz_gethostinfo(req.get(), &numInfos, nullptr, 0, 0);
        if (infos == nullptr)
            return leaveWithBaseError(env, call);
        int numBatch = 0;
        hostInfoEnt *batch = qzb_hostinfoPlain(nullptr, &numBatch);
        if (batch == nullptr)
            numBatch = 0;

        // Hosts not flagged as servers are left out, so their rows get zeros and no type or model.
        const auto servers =
            firstByName(infos, numInfos, [](const qzHostInfo &h) { return h.isServer != 0; });
        // A string_view cannot be made from a null name, hence the filter.
        const auto batchHosts = firstByName(
            batch, numBatch, [](const hostInfoEnt &h) { return h.hostName != nullptr; });

        // One slot per load record; a host known only to the other two queries does not appear.
        jobjectArray hosts = env->NewObjectArray(numLoads, classCache.host.cls, nullptr);
        if (hosts == nullptr)
            return nullptr;
        for (int i = 0; i < numLoads; i++) {
            const hostLoad *load = &loads[i];
            const qzHostInfo *info = findByName(servers, load->hostName);
            const hostInfoEnt *b = findByName(batchHosts, load->hostName);
            const std::string resources = hostResourcesText(info);
            LocalRef name(env, newStringChecked(env, load->hostName));
            LocalRef type(env, newStringChecked(env, info != nullptr ? info->hostType : nullptr));
            LocalRef model(env, newStringChecked(env, info != nullptr ? info->hostModel : nullptr));
            LocalRef limStatus(env, newStringChecked(env, limStatusName(load->status)));
            LocalRef batchStatus(
                env, newStringChecked(env, batchHostStatusName(b != nullptr ? b->status : -1)));
            LocalRef resText(env, newStringChecked(env, resources.c_str()));
            if (env->ExceptionCheck())
                return nullptr;
            const hostCtorTexts texts = {
                static_cast<jstring>(name.get()),        static_cast<jstring>(type.get()),
                static_cast<jstring>(model.get()),       static_cast<jstring>(limStatus.get()),
                static_cast<jstring>(batchStatus.get()), static_cast<jstring>(resText.get())};
            jvalue args[HOST_CTOR_ARGS];
            hostConstructorArgs(load, nValues, info, b, &texts, args);
            LocalRef host(env, env->NewObjectA(classCache.host.cls, classCache.host.init, args));
            if (env->ExceptionCheck())
                return nullptr;
            env->SetObjectArrayElement(hosts, i, host.get());
        }
        return hosts;
    });
}

JNIEXPORT jobject JNICALL
Java_com_kelvatro_gui_vop_batchservice_QZMService_getClusterInfo(JNIEnv *env, jobject self)
{
    return guarded(env, [&]() -> jobject {
        LibraryCall call(env, self);
        if (!call.entered())
            return nullptr;
        int numClusters = 0;
        qzClusterInfo *clusters = qz_clusterinfo(nullptr, &numClusters, nullptr, 0, 0);
        // An empty result is treated like a failed query.
        if (clusters == nullptr || numClusters <= 0) {
            // The error is copied into a local while the call is open, because it is printed and
            // thrown only after leave().
            const LibraryError error = call.baseError();
            call.leave();
            fprintf(stderr, "ERROR: JNI QZMService: Failed to get cluster info: %s.\n",
                    error.text.c_str());
            throwQZMException(env, error.text.c_str());
            return nullptr;
        }
        // Only the first record is returned, whatever numClusters says.
        return newClusterInfo(env, classCache.clusterInfo.cls, classCache.clusterInfo.init,
                              &clusters[0]);
    });
}

// Maps each host name to an inner map from index name to Float. A null requirement or selector
// gives null before the library is entered; the selector is not used beyond that test. Unlike in
// the Host list, a failed load query returns null without leaveWithBaseError.
JNIEXPORT jobject JNICALL Java_com_kelvatro_gui_vop_batchservice_QZMService_getLoadInfoEx(
    JNIEnv *env, jobject self, jstring resReq, jobject selector)
{
    return guarded(env, [&]() -> jobject {
        if (resReq == nullptr || selector == nullptr)
            return nullptr;
        const JavaText req(env, resReq);
        if (refuseLostTexts(env, {&req}))
            return nullptr;
        LibraryCall call(env, self);
        if (!call.entered())
            return nullptr;
        char *hostList[] = {qz_getclustername()};
        char **indexNames = nullptr;
        int numLoads = 0;
        hostLoad *loads = qz_loadinfo(req.get(), &numLoads, 0, nullptr, hostList,
                                      hostList[0] != nullptr ? 1 : 0, &indexNames);
        if (loads == nullptr)
            return nullptr;
        const int nIndexes = countNames(indexNames, kMaxLoadIndexes);
        jobject outer = newEmptyObject(env, classCache.hashMap.cls, classCache.hashMap.init);
        if (outer == nullptr)
            return nullptr;
        for (int i = 0; i < numLoads; i++) {
            LocalRef inner(env,
                           newEmptyObject(env, classCache.hashMap.cls, classCache.hashMap.init));
            if (inner.get() == nullptr)
                return nullptr;
            // Value k belongs to name k. A record without values still gets an empty inner map.
            for (int k = 0; loads[i].li != nullptr && k < nIndexes; k++) {
                LocalRef value(env, newFloat(env, loads[i].li[k]));
                if (value.get() == nullptr || mapPutText(env, inner.get(), classCache.hashMap.put,
                                                         indexNames[k], value.get()))
                    return nullptr;
            }
            // A non-zero result gives up the whole map, so Java does not receive a half-filled
            // one.
            if (mapPutText(env, outer, classCache.hashMap.put, loads[i].hostName, inner.get()))
                return nullptr;
        }
        return outer;
    });
}

// Maps each resource name to an inner map from host name to value text. The two Java arguments are
// ignored, so the result covers every resource the query delivers.
JNIEXPORT jobject JNICALL Java_com_kelvatro_gui_vop_batchservice_QZMService_getSharedResourceInfoEx(
    JNIEnv *env, jobject self, jobject resources, jobject hosts)
{
    return guarded(env, [&]() -> jobject {
        (void)resources;
        (void)hosts;
        LibraryCall call(env, self);
        if (!call.entered())
            return nullptr;
        int numResources = 0;
        sharedResInfo *shared = qz_sharedresourceinfo(nullptr, &numResources, nullptr);
        if (shared == nullptr)
            return nullptr;
        jobject outer = newEmptyObject(env, classCache.hashMap.cls, classCache.hashMap.init);
        if (outer == nullptr)
            return nullptr;
        for (int r = 0; r < numResources; r++) {
            const sharedResInfo &res = shared[r];
            LocalRef inner(env,
                           newEmptyObject(env, classCache.hashMap.cls, classCache.hashMap.init));
            if (inner.get() == nullptr)
                return nullptr;
            // Spreads each instance over its hosts: value "5" on hosts a and b gives a=5 and b=5.
            // If a later instance of the same resource names b with "7", b ends up as 7.
            for (int i = 0; res.instances != nullptr && i < res.nInstances; i++) {
                const sharedResInstance &inst = res.instances[i];
                // Converted once per instance and shared by all its hosts.
                LocalRef value(env, newStringChecked(env, inst.value));
                if (env->ExceptionCheck())
                    return nullptr;
                for (int h = 0; inst.hostNames != nullptr && h < inst.nHosts; h++)
                    if (mapPutText(env, inner.get(), classCache.hashMap.put, inst.hostNames[h],
                                   value.get()))
                        return nullptr;
            }
            if (mapPutText(env, outer, classCache.hashMap.put, res.resourceName, inner.get()))
                return nullptr;
        }
        return outer;
    });
}

} // extern "C"
