// Captures the orchestrator client's log lines, formatted, for the duration of a test.
#ifndef QZ_TESTS_ORCH_VEMLOG_CAPTURE_H
#define QZ_TESTS_ORCH_VEMLOG_CAPTURE_H

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "orch/foundation/vemlog.h"
#include "tests/logdump.h"

// Fixture that collects formatted log lines so that tests can check them. SetUp empties the shared
// list and installs writer, which appends one Line per message; TearDown removes the writer and
// prints the lines if the test failed. A derived fixture that overrides either method must call
// the base version.
class VemLogCapture : public testing::Test
{
  protected:
    struct Line {
        int level;
        std::string text;
    };
    static std::vector<Line> &lines()
    {
        static std::vector<Line> captured;
        return captured;
    }
    static void writer(int level, const char *format, va_list args)
    {
        // The logger's own error-text conversions are kept as written.
        std::string f;
        for (const char *p = format; *p != '\0'; p++) {
            f += *p;
            // Doubling the percent sign turns "%m" into "%%m", which vsnprintf prints as "%m"
            // without consuming an argument.
            if (p[0] == '%' && (p[1] == 'm' || p[1] == 'M' || p[1] == 'n' || p[1] == 'N'))
                f += '%';
        }
        char buf[2048];
        vsnprintf(buf, sizeof buf, f.c_str(), args);
        lines().push_back({level, buf});
    }
    void SetUp() override
    {
        lines().clear();
        vemLogSetWriter_(writer);
    }
    void TearDown() override
    {
        vemLogSetWriter_(nullptr);
        printLogIfFailed(lines(), [](const Line &l) { return l.text; });
    }
};

#endif
