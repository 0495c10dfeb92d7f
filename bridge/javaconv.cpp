// Conversions between Java and native values: texts, 64-bit job ids and JobId objects, times
// and Dates, floats, map entries; and the QZMException of the native methods.
#include "bridge/javaconv.h"

#include <cstdlib>
#include <cstring>

#include "batch/api/qzberr.h"
#include "bridge/classcache.h"
#include "bridge/platformtext.h"

extern "C" {

jint throwQZMException(JNIEnv *env, const char *text)
{
    if (text == nullptr)
        text = qzb_sysmsg();
    // ThrowNew, GetMethodID and NewObject may not be called while an error is pending.
    if (env->ExceptionCheck())
        env->ExceptionClear();
    // ASCII reads the same in modified UTF-8, so such a text can go to ThrowNew as it is.
    if (isAsciiText(text))
        return env->ThrowNew(classCache.qzmException.cls, text);
    // ThrowNew reads modified UTF-8: a text with names in it is made in the platform encoding.
    const jclass cls = classCache.qzmException.cls;
    const jmethodID init = env->GetMethodID(cls, "<init>", "(Ljava/lang/String;)V");
    if (init == nullptr)
        return -1;
    LocalRef message(env, platformString(env, text));
    if (message.get() == nullptr)
        return -1;
    LocalRef error(env, env->NewObject(cls, init, message.get()));
    if (error.get() == nullptr)
        return -1;
    return env->Throw(static_cast<jthrowable>(error.get()));
}

// The reason for a failed copy is dropped here; JavaText keeps it for callers that must report it.
char *jstringDup(JNIEnv *env, jstring str)
{
    const char *failure = nullptr;
    return platformBytes(env, str, &failure);
}

jstring newStringOrNull(JNIEnv *env, const char *text)
{
    return platformString(env, text);
}

int setJobIdField(JNIEnv *env, jobject job, int64_t jobId)
{
    LocalRef id(env, newEmptyObject(env, classCache.jobId.cls, classCache.jobId.init));
    if (id.get() == nullptr) {
        // SetObjectField may not run with the failed construction's error pending.
        if (env->ExceptionCheck())
            env->ExceptionClear();
        env->SetObjectField(job, classCache.job.jobId, nullptr);
        throwQZMException(env, nullptr);
        return -1;
    }
    // The low 32 bits are the array id and the 31 bits above them the index: 30064772306 (7 * 2^32
    // + 1234) gives 1234 and 7. The id -1 has all bits set and would give index 0x7fffffff, so its
    // index is set to 0.
    const auto number = static_cast<int32_t>(static_cast<uint32_t>(jobId));
    const int32_t index = jobId == -1 ? 0 : static_cast<int32_t>((jobId >> 32) & 0x7fffffff);
    env->SetIntField(id.get(), classCache.jobId.jobArrayId, number);
    env->SetIntField(id.get(), classCache.jobId.jobArrayIndex, index);
    env->SetObjectField(job, classCache.job.jobId, id.get());
    return 0;
}

int64_t getJobIdValue(JNIEnv *env, jobject jobId)
{
    const jint number = env->GetIntField(jobId, classCache.jobId.jobArrayId);
    const jint index = env->GetIntField(jobId, classCache.jobId.jobArrayIndex);
    // The shift is done on an unsigned value so that a negative index cannot make it undefined.
    const uint64_t high = static_cast<uint64_t>(static_cast<int64_t>(index)) << 32;
    // Widening a negative number sets the whole upper half, which hides the index: number -1 gives
    // -1 again, matching what setJobIdField stores for it.
    return static_cast<int64_t>(high | static_cast<uint64_t>(static_cast<int64_t>(number)));
}

int setDateField(JNIEnv *env, jobject obj, int64_t seconds, jfieldID field)
{
    if (seconds == 0) {
        env->SetObjectField(obj, field, nullptr);
        return 0;
    }
    jvalue ms;
    // Date counts milliseconds. The unsigned product wraps instead of overflowing a signed type,
    // and negative seconds still come out right: -1 gives -1000.
    ms.j = static_cast<jlong>(static_cast<uint64_t>(seconds) * 1000u);
    LocalRef date(env, env->NewObjectA(classCache.date.cls, classCache.date.init, &ms));
    if (date.get() == nullptr)
        return -1;
    env->SetObjectField(obj, field, date.get());
    return 0;
}

jobject newFloat(JNIEnv *env, float value)
{
    jvalue arg;
    // The jvalue carries the float as it is, without the promotion to double of a variadic call.
    arg.f = value;
    return env->NewObjectA(classCache.floatClass.cls, classCache.floatClass.init, &arg);
}

jobject newEmptyObject(JNIEnv *env, jclass cls, jmethodID init)
{
    return env->NewObject(cls, init);
}

int mapPutText(JNIEnv *env, jobject map, jmethodID put, const char *key, jobject value)
{
    LocalRef jkey(env, newStringOrNull(env, key));
    // The pending error is tested, not the reference, because a NULL key text gives a null key
    // without an error.
    if (env->ExceptionCheck())
        return -1;
    jvalue args[2];
    args[0].l = jkey.get();
    args[1].l = value;
    // The value put returns is a new local reference; dropping it keeps repeated calls from piling
    // up references.
    LocalRef previous(env, env->CallObjectMethodA(map, put, args));
    return env->ExceptionCheck() ? -1 : 0;
}

} // extern "C"

// Stops at the first failure, since only one exception can be pending. A true result means the
// caller must return to Java without further work.
bool refuseLostTexts(JNIEnv *env, std::initializer_list<const JavaText *> texts)
{
    for (const JavaText *t : texts) {
        if (t->failure() != nullptr) {
            throwQZMException(env, t->failure());
            return true;
        }
    }
    return false;
}
