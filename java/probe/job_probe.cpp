// Native methods of the JUnit tests' JobProbe class: the job fillers and the job methods driven
// on the test cluster's job query through a JNI environment that counts local references and
// calls made with an error pending, and the batch library's own read loop as the benchmark's
// yardstick. Built only into the test copy of the library.
#include <jni.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "batch/api/jobquery.h"
#include "bridge/classcache.h"
#include "bridge/javaconv.h"
#include "bridge/jobobjects.h"
#include "bridge/jobqueries.h"
#include "bridge/libcall.h"
#include "bridge/platformtext.h"
#include "bridge/textcache.h"
#include "countingjni.h"

#define PROBE(type, name) JNIEXPORT type JNICALL Java_com_kelvatro_bridgetest_JobProbe_##name

namespace
{

// A job query of the user's jobs (or of one job) inside the library call; the first record
// read, when asked for.
class ProbeQuery
{
  public:
    ProbeQuery(JNIEnv *env, jobject service, jlong jobId, const char *user, const char *queue)
        : call_(env, service)
    {
        if (call_.entered())
            count_ = qzb_openjobinfo(jobId, nullptr, user, queue, nullptr, 0);
    }
    ~ProbeQuery()
    {
        if (call_.entered())
            qzb_closejobinfo();
    }
    ProbeQuery(const ProbeQuery &) = delete;
    ProbeQuery &operator=(const ProbeQuery &) = delete;

    int count() const { return count_; }
    // What is left of the query, read to its end.
    int drain() const
    {
        int n = 0;
        while (count_ > 0 && qzb_readjobinfo(nullptr) != nullptr)
            n++;
        return n;
    }

  private:
    LibraryCall call_;
    int count_ = -1;
};

std::string textOf(JNIEnv *env, jstring s)
{
    char *copy = jstringDup(env, s);
    std::string out = copy != nullptr ? copy : "";
    free(copy);
    return out;
}

// "<result> <records left> <class of the error the call left pending, or none> <JNI calls made
// while an error was pending>": the error is taken back, so that its class can be named.
jstring outcome(JNIEnv *env, int rc, int left, long callsWhilePending)
{
    std::string error = "none";
    if (jthrowable pending = env->ExceptionOccurred()) {
        env->ExceptionClear();
        jclass cls = env->GetObjectClass(pending);
        jclass classClass = env->FindClass("java/lang/Class");
        jmethodID getName = env->GetMethodID(classClass, "getName", "()Ljava/lang/String;");
        auto name = static_cast<jstring>(env->CallObjectMethod(cls, getName));
        error = env->ExceptionCheck() ? "unnamed" : textOf(env, name);
    }
    return env->NewStringUTF((std::to_string(rc) + " " + std::to_string(left) + " " + error + " " +
                              std::to_string(callsWhilePending))
                                 .c_str());
}

// {peak of live local references, live ones at the end, JNI calls made while an error was
// pending, 1 when the call left an error pending (taken back here)}.
jlongArray counts(JNIEnv *env, const CountingJni &counted)
{
    const jlong errorLeft = env->ExceptionCheck() ? 1 : 0;
    env->ExceptionClear();
    const jlong values[4] = {counted.peak(), counted.live(), counted.callsWhilePending(),
                             errorLeft};
    jlongArray out = env->NewLongArray(4);
    if (out != nullptr)
        env->SetLongArrayRegion(out, 0, 4, values);
    return out;
}

} // namespace

extern "C" {

// The batch library's read loop over the jobs of a user and queue: {jobs read, nanoseconds}.
PROBE(jlongArray, readAllNative)(JNIEnv *env, jclass, jobject service, jstring user, jstring queue)
{
    const std::string u = textOf(env, user);
    const std::string q = textOf(env, queue);
    const auto start = std::chrono::steady_clock::now();
    jlong jobs = 0;
    {
        ProbeQuery query(env, service, 0, u.c_str(), q.c_str());
        if (query.count() < 0)
            return nullptr;
        jobs = query.drain();
    }
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                        std::chrono::steady_clock::now() - start)
                        .count();
    jlongArray out = env->NewLongArray(2);
    if (out == nullptr)
        return nullptr;
    const jlong values[2] = {jobs, static_cast<jlong>(ns)};
    env->SetLongArrayRegion(out, 0, 2, values);
    return out;
}

// Fills jobs[0] fully from the first record of the job's query and gives the record's own job
// name as it stands afterwards.
PROBE(jstring, fillFullAndRecordName)
(JNIEnv *env, jclass, jobject service, jlong jobId, jobjectArray jobs)
{
    ProbeQuery query(env, service, jobId, "all", nullptr);
    const jobInfoEnt *rec = query.count() > 0 ? qzb_readjobinfo(nullptr) : nullptr;
    if (rec == nullptr)
        return nullptr;
    if (newFullJobAt(env, classCache.job.cls, jobs, rec, 0) != 0)
        return nullptr;
    return newStringOrNull(env, rec->submit.jobName);
}

// fillBriefJobs over the user's jobs into the caller's array: the outcome.
PROBE(jstring, fillBriefInto)(JNIEnv *env, jclass, jobject service, jstring user, jobjectArray jobs)
{
    const std::string u = textOf(env, user);
    ProbeQuery query(env, service, 0, u.c_str(), nullptr);
    if (query.count() < 0)
        return nullptr;
    const jsize n = env->GetArrayLength(jobs);
    CountingJni counted(env);
    const int rc = fillBriefJobs(counted.env(), jobs, n, 0);
    return outcome(env, rc, query.drain(), counted.callsWhilePending());
}

// fillFullJob of the job's record into job, the fields looked up on cls: the outcome. A null
// job leaves its QZMException pending for the caller.
PROBE(jstring, fillFullWith)
(JNIEnv *env, jclass, jobject service, jlong jobId, jclass cls, jobject job)
{
    ProbeQuery query(env, service, jobId, "all", nullptr);
    const jobInfoEnt *rec = query.count() > 0 ? qzb_readjobinfo(nullptr) : nullptr;
    if (rec == nullptr)
        return nullptr;
    CountingJni counted(env);
    const int rc = fillFullJob(counted.env(), cls, rec, job);
    if (job == nullptr)
        return nullptr;
    return outcome(env, rc, query.drain(), counted.callsWhilePending());
}

// The job methods themselves, called through the counting environment: see counts().
PROBE(jlongArray, countedJobList)
(JNIEnv *env, jclass, jobject service, jstring user, jstring queue, jint maxCount)
{
    CountingJni counted(env);
    Java_com_kelvatro_gui_vop_batchservice_QZMService_getJobListC(
        counted.env(), service, nullptr, nullptr, user, queue, nullptr, 0, maxCount);
    return counts(env, counted);
}

PROBE(jlongArray, countedPage)
(JNIEnv *env, jclass, jobject service, jstring user, jstring queue, jint start, jint pageSize)
{
    CountingJni counted(env);
    Java_com_kelvatro_gui_vop_batchservice_QZMService_getPagedJobListC(
        counted.env(), service, nullptr, user, queue, nullptr, 0, start, pageSize);
    return counts(env, counted);
}

PROBE(jlongArray, countedGroup)
(JNIEnv *env, jclass, jobject service, jstring group, jstring user, jint maxCount)
{
    CountingJni counted(env);
    Java_com_kelvatro_gui_vop_batchservice_QZMService_getJobGroupElements(counted.env(), service,
                                                                          group, user, maxCount);
    return counts(env, counted);
}

PROBE(jlongArray, countedJobBy)(JNIEnv *env, jclass, jobject service, jint number, jboolean brief)
{
    CountingJni counted(env);
    Java_com_kelvatro_gui_vop_batchservice_QZMService_getJobBy(counted.env(), service, number,
                                                               brief);
    return counts(env, counted);
}

// Each text (a null element for a null text) through one cache of `slots` slots in the counting
// environment, as the list methods convert the texts of their records: the strings, and in
// counts {peak of live local references, live ones at the end, global references left after
// the cache's end, JNI calls made while an error was pending}.
PROBE(jobjectArray, cachedTexts)
(JNIEnv *env, jclass, jobjectArray texts, jint slots, jlongArray counts)
{
    std::vector<std::optional<std::string>> in;
    for (jsize i = 0; i < env->GetArrayLength(texts); i++) {
        auto bytes = static_cast<jbyteArray>(env->GetObjectArrayElement(texts, i));
        if (bytes == nullptr) {
            in.emplace_back();
            continue;
        }
        std::string text(static_cast<size_t>(env->GetArrayLength(bytes)), '\0');
        env->GetByteArrayRegion(bytes, 0, static_cast<jsize>(text.size()),
                                reinterpret_cast<jbyte *>(text.data()));
        in.emplace_back(std::move(text));
        env->DeleteLocalRef(bytes);
    }
    // The platform charset is looked up once for the process: not in the count.
    env->DeleteLocalRef(platformString(env, "\xc3\xa9"));
    jclass stringClass = env->FindClass("java/lang/String");
    jobjectArray out = env->NewObjectArray(static_cast<jsize>(in.size()), stringClass, nullptr);
    if (out == nullptr)
        return nullptr;
    CountingJni counted(env);
    JNIEnv *c = counted.env();
    {
        TextCache cache(c, static_cast<size_t>(slots));
        for (size_t i = 0; i < in.size(); i++) {
            const CachedString s = cache.string(in[i] ? in[i]->c_str() : nullptr);
            if (c->ExceptionCheck())
                break;
            c->SetObjectArrayElement(out, static_cast<jsize>(i), s.get());
        }
    }
    const jlong values[4] = {counted.peak(), counted.live(), counted.globals(),
                             counted.callsWhilePending()};
    env->SetLongArrayRegion(counts, 0, 4, values);
    return out;
}

} // extern "C"
