// Log lines through the calling object's static logger in a stand-in JVM: the level chosen,
// each failing step with its line, and no Java error left behind or run over.
#include <gtest/gtest.h>

#include <string>

#include "bridge/javalog.h"
#include "fakejni.h"

namespace
{

using fakejni::FakeJvm;

// Class names are in the slash form that JNI uses. The fake JVM takes this one both as the class
// of an object and as the key to that class's static logger.
constexpr const char *kService = "com/kelvatro/gui/vop/batchservice/QZMService";
constexpr const char *kLoggerClass = "org/apache/log4j/Logger";

class JavaLog : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        jvm.loggers[kService] = jvm.object(kLoggerClass);
        service = jvm.object(kService);
    }

    // Returns the result of log_message and leaves what it wrote to stderr in err, replacing the
    // text of the call before.
    int logLine(jobject target, const char *text, int level)
    {
        testing::internal::CaptureStderr();
        int rc = log_message(jvm.env(), target, text, level);
        err = testing::internal::GetCapturedStderr();
        return rc;
    }

    FakeJvm jvm;
    jobject service = nullptr;
    std::string err;
};

TEST_F(JavaLog, LevelOneIsDebugAndEveryOtherLevelInfo)
{
    struct Case {
        int level;
        const char *method;
    };
    // Values below and above 1 are both info, so the level is compared with 1 and is not a
    // threshold.
    const Case cases[] = {{0, "info"}, {1, "debug"}, {2, "info"}, {-1, "info"}, {10, "info"}};
    for (const Case &c : cases) {
        // One JVM serves all cases; without this the count of one line would hold for the first
        // case only.
        jvm.logged.clear();
        EXPECT_EQ(0, logLine(service, "a line", c.level));
        ASSERT_EQ(1u, jvm.logged.size());
        EXPECT_EQ(c.method, jvm.logged[0].first) << c.level;
        EXPECT_EQ("a line", jvm.logged[0].second);
    }
    // A null text is no failure: a placeholder is logged and the result is still 0.
    EXPECT_EQ(0, logLine(service, nullptr, 0));
    EXPECT_EQ("<null>", jvm.logged.back().second);
    EXPECT_EQ("", err);
    // The first lookup belongs to the level 0 case. The method takes an Object, so a signature
    // with String would not find it.
    EXPECT_EQ("org/apache/log4j/Logger.info (Ljava/lang/Object;)V", jvm.members.front());
}

struct FailCase {
    const char *what;
    const char *step;   // the fake's failing step, or "" for the other set-ups below
    const char *target; // class of the object logged through; "" for a null object
    bool loggerSet;
    const char *line;
};

const FailCase kFailures[] = {
    {"null object", "", "", true, "Fail to find object"},
    {"no object class", "GetObjectClass", kService, true, "Fail to find object"},
    {"no logger field", "", "java/lang/Object", true, "Fail to get log4j static field"},
    {"logger not set", "", kService, false, "Fail to get log4j static object"},
    {"no logger class", "LoggerClass", kService, true, "Fail to get log4j class"},
    {"no log method", "GetMethodID", kService, true, "Fail to call log4j method"},
    {"logger throws", "Call", kService, true, "Fail to call log4j method"},
};

TEST_F(JavaLog, AFailedStepIsNamedAndItsErrorCleared)
{
    for (bool pendingBefore : {false, true}) {
        for (const FailCase &c : kFailures) {
            SCOPED_TRACE(std::string(c.what) + (pendingBefore ? ", error pending before" : ""));
            jvm.failingStep = c.step;
            // Set anew for each row, because the "logger not set" row leaves a null behind for
            // those after it.
            jvm.loggers[kService] = c.loggerSet ? jvm.object(kLoggerClass) : nullptr;
            jobject target = *c.target != '\0' ? jvm.object(c.target) : nullptr;
            fakejni::Obj *before = nullptr;
            if (pendingBefore) {
                jvm.raise("com/kelvatro/gui/vop/exception/QZMException", "first");
                // Kept to compare identity afterwards: the very same error object must be pending
                // again, not a new one like it.
                before = jvm.pending;
            }
            EXPECT_EQ(-1, logLine(target, "text", 0));
            EXPECT_EQ(std::string("ERROR: JNI QZMService: ") + c.line + " in log_message.\n", err);
            // Only a caller's own error is pending afterwards.
            EXPECT_EQ(before, jvm.pending);
            // JNI permits only a few functions while an exception is pending, so the caller's
            // error has to be set aside before the first lookup and put back at the end.
            EXPECT_EQ(0, jvm.callsWhilePending.load());
            // Otherwise the next row would begin with this error pending, even in the round meant
            // to start without one.
            jvm.pending = nullptr;
        }
    }
}

// The success path has to restore the caller's error too, and the line must still reach the
// logger.
TEST_F(JavaLog, ACallersPendingErrorSurvivesASuccessfulLine)
{
    jvm.raise("com/kelvatro/gui/vop/exception/QZMException", "first");
    fakejni::Obj *before = jvm.pending;
    EXPECT_EQ(0, logLine(service, "logged anyway", 0));
    EXPECT_EQ(before, jvm.pending);
    EXPECT_EQ(0, jvm.callsWhilePending.load());
    ASSERT_EQ(1u, jvm.logged.size());
    EXPECT_EQ("logged anyway", jvm.logged[0].second);
}

} // namespace
