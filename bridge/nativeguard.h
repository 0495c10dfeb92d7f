/* The one guard around every native method's body: no C++ exception (std::bad_alloc
 * included) leaves a native method into the JVM, where it would abort the whole portal; one
 * that escapes the body becomes the method's documented failure instead. By then the body's
 * own guards (the library call, an open query, copied texts) have been released. */
#ifndef QZ_BRIDGE_NATIVEGUARD_H
#define QZ_BRIDGE_NATIVEGUARD_H

#include <jni.h>

#include <cstdio>

#include "bridge/javaconv.h"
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

/* For the methods that answer a failure with a text and never throw: the body's result, or the
 * text made of fmt and "Cannot allocate memory" (a Java error left pending is dropped). */
template <typename Body>
auto guardedText(JNIEnv *env, const char *fmt, Body body) noexcept -> decltype(body())
{
    return nativeGuard(body, [env, fmt]() -> decltype(body()) {
        env->ExceptionClear();
        char text[256];
        snprintf(text, sizeof text, fmt, TEXT_NO_MEMORY);
        return newStringOrNull(env, text);
    });
}

#endif
