// Time windows: one window end into an hour and a day, lists of windows with the bad and
// ambiguous ones dropped, and the check of one window.
#include <gtest/gtest.h>

#include <string>

#include "base/conf/timewindow.h"
#include "cluster_fixture.h"

namespace
{

// Checks three layers of time parsing: parseTimeOfWeek_ turns one end into an hour and a day,
// checkTimeWindow_ judges one window, and validWindow filters a list of them. Rejected windows are
// checked through the fixture's log messages and qzerrno.
class TimeWindow : public ClusterTest
{
};

TEST_F(TimeWindow, WindowEnds)
{
    struct Case {
        const char *text;
        int result;
        float hour;
        // 0 means that the text named no day, so a day written as 0 comes out as 7. Two numbers
        // are hour and minute, not day and hour: "5:8" gives 5 + 8/60 and day 0.
        int day;
    } cases[] = {
        {"8", 0, 8, 0},
        {"8:30", 0, 8.5f, 0},
        {"5:8:30", 0, 8.5f, 5},
        {"5:8", 0, 5 + 8 / 60.0f, 0},
        {"0:23:59", 0, 23 + 59 / 60.0f, 7},
        {"7:0:0", 0, 0, 7},
        {"24", -1, 0, 0},
        {"8:60", -1, 0, 0},
        {"8:-1", -1, 0, 0},
        {"8:0:0:0", -1, 0, 0},
        {"9:8:00", -1, 0, 0},
        {"", -1, 0, 0},
        {":30", -1, 0, 0},
        {"x", -1, 0, 0},
        {"1:24:00", -1, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        // The parser takes a writable pointer, so it gets a copy and not the literal.
        std::string text = c.text;
        float hour = -1;
        int day = -1;
        ASSERT_EQ(parseTimeOfWeek_(text.data(), &hour, &day), c.result);
        if (c.result == 0) {
            EXPECT_FLOAT_EQ(hour, c.hour);
            EXPECT_EQ(day, c.day);
        }
    }
}

TEST_F(TimeWindow, ListsKeepTheGoodWindows)
{
    struct Case {
        const char *text;
        // The good windows joined by one blank, or nullptr when none is left.
        const char *kept;
        int errors;
    } cases[] = {
        {"8:00-18:00", "8:00-18:00", 0},
        {" 8:00-18:00\t\t20-22 ", "8:00-18:00 20-22", 0},
        {"8:00-18:00 1:0-5:0:0", "8:00-18:00", 1},
        {"5:18:00-1:8:00 8-", "5:18:00-1:8:00", 1},
        {"8 x-y 0:0:0-7:23:59", "0:0:0-7:23:59", 2},
        {"1:0-5:0:0", nullptr, 1},
        {"", nullptr, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        // Cleared for each case, so that the count covers its own messages alone.
        messages().clear();
        qzerrno = 0;
        int lineNo = 12;
        char *kept = validWindow(c.text, "qzm.cluster.x", &lineNo, "Host");
        if (c.kept == nullptr)
            EXPECT_EQ(kept, nullptr);
        else
            EXPECT_STREQ(kept, c.kept);
        free(kept);
        EXPECT_EQ(
            count(LOG_ERR, "File qzm.cluster.x section Host at line 12: Bad time expression <"),
            c.errors);
        EXPECT_EQ(qzerrno, c.errors > 0 ? QZE_CONF_SYNTAX : 0);
    }
    EXPECT_EQ(validWindow(nullptr, "f", nullptr, "Host"), nullptr);
}

TEST_F(TimeWindow, OneWindow)
{
    EXPECT_EQ(checkTimeWindow_("8:00-18:00", "queue"), 0);
    EXPECT_EQ(messages().size(), 0u);
    // A day on just one end is ambiguous, while a missing second end is a bad expression.
    EXPECT_EQ(checkTimeWindow_("1:8:00-18:00", "queue"), -1);
    EXPECT_TRUE(logged(LOG_ERR, "Ambiguous time in queue"));
    EXPECT_EQ(checkTimeWindow_("8:00", "queue"), -1);
    EXPECT_TRUE(logged(LOG_ERR, "Bad time expression in queue"));
    EXPECT_EQ(checkTimeWindow_(nullptr, "queue"), -1);
}

} // namespace
