// Captures the logger's messages through its system-log seam, one text per message.
#ifndef QZ_TESTS_RUNTIME_LOGSINK_FIXTURE_H
#define QZ_TESTS_RUNTIME_LOGSINK_FIXTURE_H

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/runtime/log.h"
#include "base/runtime/log_internal.h"
#include "tests/logdump.h"

class LogSinkTest : public testing::Test
{
  protected:
    static std::vector<std::string> &lines()
    {
        static std::vector<std::string> captured;
        return captured;
    }
    static void sink(int, const char *text) { lines().push_back(text); }

    void SetUp() override
    {
        logResetState_();
        qz_logSetMask(0x7ff);
        logSetSyslogSink_(sink);
        lines().clear();
        savedClasses = LogClassBits[0];
    }
    void TearDown() override
    {
        printLogIfFailed(lines());
        LogClassBits[0] = savedClasses;
        logSetSyslogSink_(nullptr);
        logResetState_();
    }

    // Every captured message, joined by newlines, for substring checks.
    static std::string logged()
    {
        std::string all;
        for (const std::string &l : lines())
            all += l + "\n";
        return all;
    }
    // Forgets what was logged, including the repeat folding of the last message.
    static void clearLog()
    {
        logResetState_();
        qz_logSetMask(0x7ff);
        logSetSyslogSink_(sink);
        lines().clear();
    }

    int savedClasses = 0;
};

#endif
