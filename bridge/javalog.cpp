// Log lines through the static log4j logger of the calling object's class.
#include "bridge/javalog.h"

#include <cstdio>

#include "bridge/javaconv.h"

namespace
{

// Reports a failed step and clears the error that made it fail: the callers go on with JNI
// calls and ignore the result.
int failStep(JNIEnv *env, const char *what)
{
    fprintf(stderr, "ERROR: JNI QZMService: %s in log_message.\n", what);
    if (env->ExceptionCheck())
        env->ExceptionClear();
    return -1;
}

int handToLogger(JNIEnv *env, jobject obj, const char *text, int level)
{
    if (obj == nullptr)
        return failStep(env, "Fail to find object");
    LocalRef cls(env, env->GetObjectClass(obj));
    if (cls.get() == nullptr || env->ExceptionCheck())
        return failStep(env, "Fail to find object");
    jfieldID field = env->GetStaticFieldID(static_cast<jclass>(cls.get()), "logger",
                                           "Lorg/apache/log4j/Logger;");
    if (field == nullptr || env->ExceptionCheck())
        return failStep(env, "Fail to get log4j static field");
    LocalRef logger(env, env->GetStaticObjectField(static_cast<jclass>(cls.get()), field));
    // A logger not set yet is as good as a missing one.
    if (logger.get() == nullptr || env->ExceptionCheck())
        return failStep(env, "Fail to get log4j static object");
    LocalRef loggerCls(env, env->GetObjectClass(logger.get()));
    if (loggerCls.get() == nullptr || env->ExceptionCheck())
        return failStep(env, "Fail to get log4j class");

    jmethodID method = env->GetMethodID(static_cast<jclass>(loggerCls.get()),
                                        level == 1 ? "debug" : "info", "(Ljava/lang/Object;)V");
    if (method == nullptr || env->ExceptionCheck())
        return failStep(env, "Fail to call log4j method");
    LocalRef line(env, newStringOrNull(env, text));
    if (env->ExceptionCheck())
        return failStep(env, "Fail to call log4j method");
    env->CallVoidMethod(logger.get(), method, line.get());
    if (env->ExceptionCheck())
        return failStep(env, "Fail to call log4j method");
    return 0;
}

} // namespace

extern "C" {

int log_message(JNIEnv *env, jobject obj, const char *text, int level)
{
    // The caller's pending error is set aside: no JNI call may run while one is pending.
    jthrowable pending = env->ExceptionOccurred();
    if (pending != nullptr)
        env->ExceptionClear();
    const int rc = handToLogger(env, obj, text, level);
    if (pending != nullptr) {
        env->Throw(pending);
        env->DeleteLocalRef(pending);
    }
    return rc;
}

} // extern "C"
