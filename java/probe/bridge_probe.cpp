// Native methods of the JUnit tests' BridgeProbe class: each hands its arguments to one of the
// bridge's services, so that the tests can drive them in a real JVM. Built only into the test
// copy of the library.
#include <jni.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "batch/api/qzberr.h"
#include "bridge/classcache.h"
#include "bridge/javaconv.h"
#include "bridge/javalog.h"
#include "bridge/libcall.h"
#include "bridge/loadindex.h"

#define PROBE(type, name) JNIEXPORT type JNICALL Java_com_kelvatro_bridgetest_BridgeProbe_##name

namespace
{

// A heap copy of a Java string that frees itself.
struct Text {
    Text(JNIEnv *env, jstring s) : p(jstringDup(env, s)) {}
    ~Text() { free(p); }
    Text(const Text &) = delete;
    Text &operator=(const Text &) = delete;
    char *p;
};

} // namespace

extern "C" {

PROBE(jint, logMessage)(JNIEnv *env, jclass, jobject target, jstring text, jint level)
{
    Text t(env, text);
    return log_message(env, target, t.p, level);
}

// A QZMException already pending when the line is logged: it must still be there afterwards.
PROBE(jint, logWhileThrowing)(JNIEnv *env, jclass, jobject target, jstring text, jstring thrown)
{
    Text t(env, text);
    Text e(env, thrown);
    throwQZMException(env, e.p);
    return log_message(env, target, t.p, 0);
}

PROBE(jint, throwWithBatchErrno)(JNIEnv *env, jclass, jstring text, jint batchErrno)
{
    Text t(env, text);
    qzberrno = batchErrno;
    return throwQZMException(env, t.p);
}

// Another error pending first: QZMException takes its place.
PROBE(jint, throwOverPending)(JNIEnv *env, jclass, jstring text)
{
    Text t(env, text);
    jclass state = env->FindClass("java/lang/IllegalStateException");
    if (state == nullptr)
        return -2;
    env->ThrowNew(state, "pending before");
    env->DeleteLocalRef(state);
    return throwQZMException(env, t.p);
}

PROBE(jobject, newJobWithId)(JNIEnv *env, jclass, jlong id)
{
    jobject job = newEmptyObject(env, classCache.job.cls, classCache.job.init);
    if (job != nullptr)
        setJobIdField(env, job, id);
    return job;
}

PROBE(jlong, jobIdValue)(JNIEnv *env, jclass, jobject jobId)
{
    return getJobIdValue(env, jobId);
}

PROBE(jint, setSubmitTime)(JNIEnv *env, jclass, jobject job, jlong seconds)
{
    return setDateField(env, job, seconds, classCache.job.submitTime);
}

PROBE(jbyteArray, dupBytes)(JNIEnv *env, jclass, jstring text)
{
    Text t(env, text);
    if (t.p == nullptr)
        return nullptr;
    const jsize n = static_cast<jsize>(strlen(t.p));
    jbyteArray bytes = env->NewByteArray(n);
    if (bytes != nullptr)
        env->SetByteArrayRegion(bytes, 0, n, reinterpret_cast<const jbyte *>(t.p));
    return bytes;
}

PROBE(jobject, newFloatObject)(JNIEnv *env, jclass, jfloat value)
{
    return newFloat(env, value);
}

PROBE(jint, mapPut)(JNIEnv *env, jclass, jobject map, jstring key, jobject value)
{
    Text k(env, key);
    return mapPutText(env, map, classCache.hashMap.put, k.p, value);
}

// The load-index table for a job with the given further names (null: a negative count);
// fresh: forget the table first, as a new process would.
PROBE(jobjectArray, loadIndexNames)(JNIEnv *env, jclass, jobjectArray extras, jboolean fresh)
{
    if (fresh)
        loadIndexReset_();
    std::vector<char *> names;
    const jsize n = extras != nullptr ? env->GetArrayLength(extras) : 0;
    for (jsize i = 0; i < n; i++) {
        LocalRef s(env, env->GetObjectArrayElement(extras, i));
        names.push_back(jstringDup(env, static_cast<jstring>(s.get())));
    }
    loadIndexLog *table = initLoadIndex(extras != nullptr ? n : -1, names.data());
    for (char *p : names)
        free(p);
    if (table == nullptr)
        return nullptr;
    jobjectArray out = env->NewObjectArray(table->nIdx, classCache.string.cls, nullptr);
    for (int i = 0; out != nullptr && i < table->nIdx; i++) {
        LocalRef s(env, newStringOrNull(env, table->name[i]));
        if (env->ExceptionCheck())
            return nullptr;
        env->SetObjectArrayElement(out, i, s.get());
    }
    return out;
}

// Numbers the steps of library calls in the order they happen.
std::atomic<int> sequence{0};

// Holds the library call of a QZMService object for a while, counting entered down once in;
// answers the step numbers of its entry (high half) and of its leaving (low half).
PROBE(jlong, holdLibraryCall)(JNIEnv *env, jclass, jobject service, jint millis, jobject entered)
{
    LibraryCall call(env, service);
    if (!call.entered())
        return -1;
    const jlong in = ++sequence;
    if (entered != nullptr) {
        LocalRef cls(env, env->GetObjectClass(entered));
        jmethodID countDown = env->GetMethodID(static_cast<jclass>(cls.get()), "countDown", "()V");
        if (countDown == nullptr)
            return -1;
        env->CallVoidMethod(entered, countDown);
        if (env->ExceptionCheck())
            return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(millis));
    return in << 32 | ++sequence;
}

PROBE(jint, nextSequence)(JNIEnv *, jclass)
{
    return ++sequence;
}

} // extern "C"
