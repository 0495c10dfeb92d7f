// The guard around every native method: a C++ exception that escapes a body (an allocation
// that fails, a length no container can take) becomes the method's documented failure and
// never reaches the JVM, and a Java error the body left pending is not replaced.
#include <gtest/gtest.h>

#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "bridge/nativeguard.h"
#include "fakejni.h"

namespace
{

using fakejni::FakeJvm;

// The fake's functions and ThrowNew, which the QZMException needs.
struct GuardJvm {
    FakeJvm jvm;
    JNINativeInterface_ fns;
    JNIEnv env;
    GuardJvm() : fns(*jvm.env()->functions)
    {
        fns.ThrowNew = [](JNIEnv *, jclass, const char *text) -> jint {
            fakejni::cur().raise("QZMException", text);
            return 0;
        };
        env.functions = &fns;
    }
    std::string pending() const
    {
        const fakejni::Obj *e = jvm.pending;
        return e != nullptr ? e->cls + ": " + e->text : "";
    }
};

TEST(NativeGuard, EscapingExceptionsBecomeTheDocumentedFailure)
{
    struct Case {
        const char *name;
        void (*body)();
        bool javaErrorFirst; // the body left a Java error pending before it threw
        const char *pending;
    };
    const Case cases[] = {
        {"nothing thrown", [] {}, false, ""},
        {"bad_alloc", [] { throw std::bad_alloc(); }, false,
         "QZMException: Cannot allocate memory"},
        {"a length no vector takes",
         [] { std::vector<std::string>().resize(static_cast<size_t>(-1) / 2); }, false,
         "QZMException: Cannot allocate memory"},
        {"anything else", [] { throw 42; }, false, "QZMException: Cannot allocate memory"},
        {"Java error already pending", [] { throw std::bad_alloc(); }, true,
         "java/lang/OutOfMemoryError: heap"},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        GuardJvm g;
        jobject mark = g.jvm.object("Result");
        jobject got = guarded(&g.env, [&]() -> jobject {
            if (k.javaErrorFirst)
                g.jvm.raise("java/lang/OutOfMemoryError", "heap");
            k.body();
            return mark;
        });
        const bool threw = k.pending[0] != '\0';
        EXPECT_EQ(got, threw ? nullptr : mark);
        EXPECT_EQ(g.pending(), k.pending);
    }
}

TEST(NativeGuard, TextMethodsAnswerAndLeaveNothingPending)
{
    GuardJvm g;
    jstring text =
        guardedText(&g.env, "WUN JNI: Failed to Perform AVU Action: %s", []() -> jstring {
            fakejni::cur().raise("java/lang/OutOfMemoryError", "heap");
            throw std::bad_alloc();
        });
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(FakeJvm::of(text)->text,
              "WUN JNI: Failed to Perform AVU Action: Cannot allocate memory");
    EXPECT_EQ(g.pending(), "");

    // A failure that throws in turn still returns: the result type's zero.
    EXPECT_EQ(nativeGuard([]() -> jint { throw std::bad_alloc(); },
                          []() -> jint { throw std::bad_alloc(); }),
              0);
    EXPECT_EQ(nativeGuard([]() -> jint { throw std::bad_alloc(); }, [] { return jint(-1); }), -1);
}

} // namespace
