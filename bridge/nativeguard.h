/* The one guard around every native method's body: no C++ exception (std::bad_alloc
 * included) leaves a native method into the JVM, where it would abort the whole portal; one
 * that escapes the body becomes the method's documented failure instead. By then the body's
 * own guards (the library call, an open query, copied texts) have been released. */
#ifndef QZ_BRIDGE_NATIVEGUARD_H
#define QZ_BRIDGE_NATIVEGUARD_H

#include <jni.h>

#include <cstdio>

#include "bridge/javaconv.h"
#include "bridge/javalog.h"
#include "bridge/platformtext.h"

/* The body's result; when the body throws, failure's (and when that throws too, the result
 * type's zero: null). */
template <typename Body, typename Failure>
auto nativeGuard(Body body, Failure failure) noexcept -> decltype(body())
{
    try {
        return body();
    } catch (...) {
    }
    try {
        return failure();
    } catch (...) {
    }
    return decltype(body()){};
}

/* For the methods that fail with QZMException: the body's result, or null with QZMException
 * pending ("Cannot allocate memory"), unless a Java error was pending already. */
template <typename Body> auto guarded(JNIEnv *env, Body body) noexcept -> decltype(body())
{
    return nativeGuard(body, [env]() -> decltype(body()) {
        if (!env->ExceptionCheck())
            throwQZMException(env, TEXT_NO_MEMORY);
        return decltype(body()){};
    });
}

/* The failure text of fmt (one "%s") with "Cannot allocate memory". */
struct GuardText {
    char text[256];
    explicit GuardText(const char *fmt) { snprintf(text, sizeof text, fmt, TEXT_NO_MEMORY); }
};

/* For the methods that answer a failure with a text and never throw: the body's result, or the
 * text of fmt (a Java error left pending is dropped). */
template <typename Body>
auto guardedText(JNIEnv *env, const char *fmt, Body body) noexcept -> decltype(body())
{
    return nativeGuard(body, [env, fmt]() -> decltype(body()) {
        env->ExceptionClear();
        return newStringOrNull(env, GuardText(fmt).text);
    });
}

/* For the methods that log a failure through the object's logger and return null, never
 * throwing: the body's result, or null after logging the text of fmt. */
template <typename Body>
auto guardedLog(JNIEnv *env, jobject self, const char *fmt, Body body) noexcept -> decltype(body())
{
    return nativeGuard(body, [env, self, fmt]() -> decltype(body()) {
        env->ExceptionClear();
        log_message(env, self, GuardText(fmt).text, 0);
        return nullptr;
    });
}

#endif
