// Native methods of the JUnit tests' WsCluster class: a fake LIM and a fake master batch daemon
// inside the JVM, answering from fixture files and failing on command, and queue objects filled
// from records that no daemon fixture can describe. Built only into a test copy of the library.
#include <jni.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "bridge/javaconv.h"
#include "bridge/wsqueue.h"
#include "tests/bridge/wsqueue_fixture.h"
#include "tests/peers/fakebatchd.h"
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

std::string text(JNIEnv *env, jstring s)
{
    char *copy = jstringDup(env, s);
    std::string out = copy != nullptr ? copy : "";
    free(copy);
    return out;
}

} // namespace

extern "C" {

// {LIM port, batch daemon port, its query port}, or null when a fixture cannot be read.
PROBE(jintArray, start)(JNIEnv *env, jclass, jstring limData, jstring limQuery, jstring mbdData)
{
    cluster = std::make_unique<Cluster>();
    Cluster &c = *cluster;
    c.queries = std::make_unique<qzpeer::QueryLim>(c.lim);
    c.info = std::make_unique<qzpeer::InfoMbd>(c.mbd.main());
    if (!c.lim.loadFixture(text(env, limData)) || !c.queries->load(text(env, limQuery)) ||
        !c.info->load(text(env, mbdData)) || !c.lim.start() || !c.mbd.start()) {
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
    if (cluster != nullptr)
        cluster->mbd.main().clear();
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

} // extern "C"
