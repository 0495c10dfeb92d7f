// Native methods of the JUnit tests' WsCluster class: a fake LIM and a fake master batch daemon
// inside the JVM, answering from fixture files and failing on command, and queue objects filled
// from records that no daemon fixture can describe. Built only into a test copy of the library.
#include <jni.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/lim/limquery.h"
#include "bridge/clusterqueries.h"
#include "bridge/dashboard.h"
#include "bridge/javaconv.h"
#include "bridge/queuequeries.h"
#include "bridge/wshost.h"
#include "bridge/wsqueue.h"
#include "countingjni.h"
#include "tests/bridge/wsqueue_fixture.h"
#include "tests/peers/fakebatchd.h"
#include "tests/peers/fakejobs.h"
#include "tests/peers/fakejobs_select.h"
#include "tests/peers/fakelim.h"
#include "tests/peers/fakelim_query.h"
#include "tests/peers/fakembd_info.h"

#define PROBE(type, name) JNIEXPORT type JNICALL Java_com_kelvatro_bridgetest_WsCluster_##name

namespace
{

struct Cluster {
    qzpeer::FakeLim lim;
    std::unique_ptr<qzpeer::QueryLim> queries;
    qzpeer::FakeMbd mbd;
    std::unique_ptr<qzpeer::InfoMbd> info;
};

std::unique_ptr<Cluster> cluster;

// The counting environment with the few functions the job methods' table leaves out and these
// methods use.
CountingJni &counted()
{
    return CountingJni::current();
}

jsize JNICALL getArrayLength(JNIEnv *, jarray array)
{
    counted().enter(false);
    return counted().real()->GetArrayLength(array);
}

jobject JNICALL getObjectArrayElement(JNIEnv *, jobjectArray array, jsize i)
{
    counted().enter(false);
    return counted().made(counted().real()->GetObjectArrayElement(array, i));
}

jboolean JNICALL callBooleanMethodV(JNIEnv *, jobject obj, jmethodID m, va_list args)
{
    counted().enter(false);
    return counted().real()->CallBooleanMethodV(obj, m, args);
}

void JNICALL exceptionDescribe(JNIEnv *)
{
    counted().enter(true);
    counted().real()->ExceptionDescribe();
}

struct CountingEnv {
    CountingJni counting;
    JNINativeInterface_ table;
    JNIEnv env;
    explicit CountingEnv(JNIEnv *real) : counting(real), table(*counting.env()->functions)
    {
        table.GetArrayLength = getArrayLength;
        table.GetObjectArrayElement = getObjectArrayElement;
        table.CallBooleanMethodV = callBooleanMethodV;
        table.ExceptionDescribe = exceptionDescribe;
        env.functions = &table;
    }
};

// {live, peak, calls made with an error pending} of the last counted call.
jlong lastCounts[3];

template <typename Call> jobject countedCall(JNIEnv *real, Call call)
{
    CountingEnv e(real);
    jobject result = call(&e.env);
    lastCounts[0] = e.counting.live();
    lastCounts[1] = e.counting.peak();
    lastCounts[2] = e.counting.callsWhilePending();
    return result;
}

std::string text(JNIEnv *env, jstring s)
{
    char *copy = jstringDup(env, s);
    std::string out = copy != nullptr ? copy : "";
    free(copy);
    return out;
}

} // namespace

extern "C" {

// {LIM port, batch daemon port, its query port}, or null when a fixture cannot be read. The
// query port serves the jobs of a job fixture when one is named.
PROBE(jintArray, start)
(JNIEnv *env, jclass, jstring limData, jstring limQuery, jstring mbdData, jstring mbdJobs)
{
    cluster = std::make_unique<Cluster>();
    Cluster &c = *cluster;
    c.queries = std::make_unique<qzpeer::QueryLim>(c.lim);
    c.info = std::make_unique<qzpeer::InfoMbd>(c.mbd.main());
    qzpeer::JobStreamData jobs;
    const bool withJobs = mbdJobs != nullptr;
    if (!c.lim.loadFixture(text(env, limData)) || !c.queries->load(text(env, limQuery)) ||
        !c.info->load(text(env, mbdData)) || (withJobs && !jobs.load(text(env, mbdJobs)))) {
        cluster.reset();
        return nullptr;
    }
    if (withJobs)
        qzpeer::serveJobQueries(c.mbd.query(), std::move(jobs));
    if (!c.lim.start() || !c.mbd.start()) {
        cluster.reset();
        return nullptr;
    }
    const jint ports[] = {c.lim.port(), c.mbd.main().port(), c.mbd.query().port()};
    jintArray out = env->NewIntArray(3);
    if (out != nullptr)
        env->SetIntArrayRegion(out, 0, 3, ports);
    return out;
}

PROBE(void, stop)(JNIEnv *, jclass)
{
    if (cluster != nullptr) {
        cluster->mbd.stop();
        cluster->lim.stop();
        cluster.reset();
    }
}

// The next `times` requests of opCode to the batch daemon are answered with code alone.
PROBE(void, mbdFault)(JNIEnv *, jclass, jint opCode, jint code, jint times)
{
    if (cluster != nullptr)
        cluster->mbd.main().fault(qzpeer::BatchFault::ReplyCode, times, code, opCode);
}

PROBE(void, clearFaults)(JNIEnv *, jclass)
{
    if (cluster != nullptr) {
        cluster->mbd.main().clear();
        cluster->mbd.query().clear();
    }
}

// The batch daemon (its query port when query is set) keeps accepted connections silent
// (kind 0) or answers every request of opCode (-1: all) with code alone (kind 1); times < 0
// for ever.
PROBE(void, batchFault)
(JNIEnv *, jclass, jboolean query, jint kind, jint opCode, jint code, jint times)
{
    if (cluster == nullptr)
        return;
    qzpeer::FakeBatchd &d = query != JNI_FALSE ? cluster->mbd.query() : cluster->mbd.main();
    d.fault(kind == 0 ? qzpeer::BatchFault::Silent : qzpeer::BatchFault::ReplyCode, times, code,
            opCode);
}

// The query port answers job queries from this job fixture from now on: false when it cannot
// be read.
PROBE(jboolean, serveJobs)(JNIEnv *env, jclass, jstring mbdJobs)
{
    qzpeer::JobStreamData jobs;
    if (cluster == nullptr || !jobs.load(text(env, mbdJobs)))
        return JNI_FALSE;
    qzpeer::serveJobQueries(cluster->mbd.query(), std::move(jobs));
    return JNI_TRUE;
}

// The next `times` job lists of the query port are cut half-way and the connection closed
// (kind 0), or trickled after their head, arg bytes every 100 ms (kind 1).
PROBE(void, jobListFault)(JNIEnv *, jclass, jint kind, jint arg, jint times)
{
    if (cluster != nullptr)
        cluster->mbd.query().fault(kind == 0 ? qzpeer::BatchFault::CutAt
                                             : qzpeer::BatchFault::Trickle,
                                   times, kind == 0 ? -1 : arg, qzpeer::kJobInfo);
}

// Both batch daemon ports refuse connections (on) or take them again.
PROBE(void, batchRefuses)(JNIEnv *, jclass, jboolean on)
{
    if (cluster != nullptr) {
        cluster->mbd.main().refuse(on != JNI_FALSE);
        cluster->mbd.query().refuse(on != JNI_FALSE);
    }
}

// The LIM refuses connections (on) or takes them again.
PROBE(void, limRefuses)(JNIEnv *, jclass, jboolean on)
{
    if (cluster != nullptr)
        cluster->lim.refuse(on != JNI_FALSE);
}

PROBE(void, fillFullQueue)(JNIEnv *env, jclass, jobject queue, jint defaultQueues)
{
    wsfixture::FullQueue full;
    fillQueueObject(env, queue, &full.q, defaultQueues);
}

PROBE(void, fillMinimalQueue)(JNIEnv *env, jclass, jobject queue)
{
    wsfixture::MinimalQueue minimal;
    fillQueueObject(env, queue, &minimal.q, 0);
}

// A native method run in the counting environment: 0 getHostListC(names, resReq, max),
// 1 getQueueListC(names), 2 getHostList_, 3 getLoadInfoEx, 4 getSharedResourceInfoEx,
// 5 getQZMUsers, 6 getClusterInfoes, 7 getDashboardInfo, 8 getHostGroupList,
// 9 getUserGroupList_, 10 getQueueList.
PROBE(jobject, counted)
(JNIEnv *real, jclass, jint method, jobject service, jobjectArray names, jstring text, jint max)
{
    return countedCall(real, [&](JNIEnv *env) -> jobject {
        switch (method) {
        case 0:
            return Java_com_kelvatro_gui_vop_batchservice_QZMService_getHostListC(
                env, service, names, 0, text, 0, max);
        case 1:
            return Java_com_kelvatro_gui_vop_batchservice_QZMService_getQueueListC(
                env, service, names, 0, nullptr, nullptr, 0);
        case 2:
            return Java_com_kelvatro_gui_vop_batchservice_QZMService_getHostList_1(env, service,
                                                                                   text);
        case 3:
            return Java_com_kelvatro_gui_vop_batchservice_QZMService_getLoadInfoEx(env, service,
                                                                                   text, service);
        case 4:
            return Java_com_kelvatro_gui_vop_batchservice_QZMService_getSharedResourceInfoEx(
                env, service, nullptr, nullptr);
        case 5:
            return Java_com_kelvatro_gui_vop_batchservice_QZMService_getQZMUsers(env, service);
        case 6:
            return Java_com_kelvatro_gui_vop_batchservice_QZMService_getClusterInfoes(env, service);
        case 7:
            return Java_com_kelvatro_gui_vop_batchservice_QZMService_getDashboardInfo(env, service);
        case 8:
            return Java_com_kelvatro_gui_vop_batchservice_QZMService_getHostGroupList(env, service,
                                                                                      text);
        case 9:
            return Java_com_kelvatro_gui_vop_batchservice_QZMService_getUserGroupList_1(env,
                                                                                        service);
        default:
            return Java_com_kelvatro_gui_vop_batchservice_QZMService_getQueueList(env, service);
        }
    });
}

// The two LIM exchanges getHostListC makes per batch host (its load record, then its host
// record), bare, for each named host in turn: the nanoseconds they took, or -1 when one failed.
PROBE(jlong, bareHostExchanges)(JNIEnv *env, jclass, jobjectArray hosts)
{
    std::vector<std::string> names;
    for (jsize i = 0; i < env->GetArrayLength(hosts); i++) {
        auto name = static_cast<jstring>(env->GetObjectArrayElement(hosts, i));
        names.push_back(text(env, name));
        env->DeleteLocalRef(name);
    }
    qzInfo *info = qz_clusterconf();
    if (info == nullptr)
        return -1;
    std::vector<char *> flagged;
    resItemInfo **items = qz_flaggedResources(info);
    for (int i = 0; items != nullptr && items[i] != nullptr; i++)
        flagged.push_back(items[i]->name);
    flagged.push_back(nullptr);
    char **indexNames = flagged.data();
    auto start = std::chrono::steady_clock::now();
    for (std::string &name : names) {
        char *oneHost[] = {name.data()};
        int one = 1;
        if (qz_loadinfo(nullptr, &one, 0, nullptr, oneHost, 1, &indexNames) == nullptr || one <= 0)
            return -1;
        int numInfo = 0;
        if (qz_gethostinfo(nullptr, &numInfo, oneHost, 1, 0) == nullptr || numInfo <= 0)
            return -1;
    }
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() -
                                                                start)
        .count();
}

PROBE(jlongArray, lastCounts)(JNIEnv *env, jclass)
{
    jlongArray out = env->NewLongArray(3);
    if (out != nullptr)
        env->SetLongArrayRegion(out, 0, 3, lastCounts);
    return out;
}

} // extern "C"
