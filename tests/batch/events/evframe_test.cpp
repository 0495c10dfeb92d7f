// Event line framing: the type table, the version tests, the leading number and the header.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "batch/api/qzberr.h"
#include "batch/events/eventrec.h"
#include "evtest_util.h"

namespace
{

using evtest::errText;
using evtest::ReadRecord;

// Pins down the steps that come before the fields of an event line are read. Type names and codes
// are mapped both ways, versions are compared with a tolerance, and the header reader takes the
// type, version and time and returns where the fields begin. The header reader also sets the
// globals that later steps use: eventVersion, eventCurLine and the error text. Tests that need a
// certain version or option therefore set it themselves before the calls.
TEST(EventTypes, EveryNamedCodeGoesToItsNameAndBack)
{
    const std::set<int> unnamed = {31, 33, 56, 57, 66, 67};
    // The job event types, listed as ranges.
    const std::set<int> jobEvents = {1,  2,  3,  4,  5,  10, 12, 13, 14, 16, 17, 18, 22, 23,
                                     24, 25, 26, 27, 28, 29, 30, 32, 34, 35, 37, 38, 42, 44,
                                     46, 47, 48, 59, 60, 61, 62, 63, 64, 65, 68, 69, 70, 71};
    std::set<std::string> names;
    for (int code = 1; code <= 71; code++) {
        const char *name = eventTypeName_(code);
        EXPECT_EQ(isJobEventType(code), jobEvents.count(code) ? 1 : 0) << code;
        if (unnamed.count(code)) {
            // Leaves the round here because there is no name to look up, and a null must not reach
            // the set of strings. The job test above has already run for this code.
            EXPECT_EQ(name, nullptr) << code;
            continue;
        }
        ASSERT_NE(name, nullptr) << code;
        names.insert(name);
        int isJob = -1;
        EXPECT_EQ(getEventTypeByName(name, &isJob), code) << name;
        EXPECT_EQ(isJob, jobEvents.count(code) ? 1 : 0) << name;
    }
    // 71 codes less the 6 unnamed ones. As the set drops duplicates, two codes sharing a name
    // would make it smaller.
    EXPECT_EQ(names.size(), 65u);
    EXPECT_STREQ(eventTypeName_(1), "JOB_NEW");
    EXPECT_STREQ(eventTypeName_(44), "JOB_MODIFY2");
    EXPECT_STREQ(eventTypeName_(51), "EVENT_ADRSV_FINISH");
    EXPECT_STREQ(eventTypeName_(71), "JOB_PENDING_REASONS");
    for (int code : {0, -1, 72, 1000})
        EXPECT_EQ(isJobEventType(code), 0) << code;
}

TEST(EventTypes, UnknownNamesAreRefusedWithTheirError)
{
    // Names must match in full and in case: lower case, a trailing blank, nothing at all and a
    // mere prefix are refused.
    for (const char *name : {"job_new", "JOB_NEW ", "", "JOB"}) {
        qzberrno = 0;
        // Starts at 1 to show that a failed lookup resets it to 0.
        int isJob = 1;
        EXPECT_EQ(getEventTypeByName(name, &isJob), -1) << name;
        EXPECT_EQ(isJob, 0);
        EXPECT_EQ(qzberrno, 45);
    }
}

TEST(EventVersion, TestsHoldWithTheirTolerance)
{
    // The version is a float and the value tested a double. 7.01f is not exactly 7.01, so a plain
    // comparison would fail where the table expects equality.
    struct Case {
        float v;
        double t;
        int is, atLeast, above;
    } cases[] = {
        {7.01f, 7.01, 1, 1, 0}, {7.01f, 7.0, 0, 1, 1}, {7.01f, 7.02, 0, 0, 0},
        {8.0f, 8.0, 1, 1, 0},   {8.3f, 8.0, 0, 1, 1},  {5.1f, 5.1, 1, 1, 0},
        {3.0f, 3.1, 0, 0, 0},   {6.1f, 6.0, 0, 1, 1},  {7.06f, 7.06, 1, 1, 0},
    };
    for (const Case &c : cases) {
        eventVersion = c.v;
        EXPECT_EQ(versionIs(c.t), c.is) << c.v << " vs " << c.t;
        EXPECT_EQ(versionAtLeast(c.t), c.atLeast) << c.v << " vs " << c.t;
        EXPECT_EQ(versionAbove(c.t), c.above) << c.v << " vs " << c.t;
    }
    // Within 1e-5 relative of v is the same version; just outside is not.
    eventVersion = 7.0f;
    // For 7.0 the tolerance is 0.00007: 7.000063 counts as equal and 7.000077 does not.
    EXPECT_EQ(versionIs(7.0 + 7.0 * 0.9e-5), 1);
    EXPECT_EQ(versionIs(7.0 + 7.0 * 1.1e-5), 0);
}

TEST(LeadingInt, NumbersMustBeFollowedBySomething)
{
    // The count consumed includes leading blanks, so two blanks and a 7 give 3. A number at the
    // very end of the text is refused, as is text with no number. For "-3 x" the value is read but
    // the count stays 0.
    struct Case {
        const char *text;
        int rc, value, consumed;
    } cases[] = {
        {"12 \"x\"", 0, 12, 2}, {"  7\"", 0, 7, 3}, {"5", -1, 0, 0},
        {"   ", -1, 0, 0},      {"", -1, 0, 0},     {"-3 x", 0, -3, 0},
        // Past an int the value is clamped.
        {"99999999999999999999 x", 0, 2147483647, 20},
    };
    for (const Case &c : cases) {
        int value = 0;
        int consumed = 0;
        EXPECT_EQ(getLeadingInt(c.text, &value, &consumed), c.rc) << c.text;
        // After a refusal the value and the count are not looked at.
        if (c.rc == 0) {
            EXPECT_EQ(value, c.value) << c.text;
            EXPECT_EQ(consumed, c.consumed) << c.text;
        }
    }
}

TEST(EventHeader, ReadsTypeVersionAndTime)
{
    logRec rec{};
    const char *fields = nullptr;
    const std::string line = "\"JOB_MODIFY2\" \"8\" 1234 \"7\"";
    ASSERT_EQ(readEventHeader_(line.c_str(), &rec, &fields), 0);
    EXPECT_EQ(rec.type, EVENT_JOB_MODIFY2);
    EXPECT_STREQ(rec.version, "8");
    EXPECT_FLOAT_EQ(eventVersion, 8.0f);
    EXPECT_EQ(rec.eventTime, 1234);
    // The returned pointer is past the blank that follows the time, on the first field of the
    // type.
    EXPECT_STREQ(fields, "\"7\"");
    // Compares addresses, not text: the line is kept by pointer, so it must live as long as
    // eventCurLine is used.
    EXPECT_EQ(eventCurLine, line.c_str());
    EXPECT_EQ(errText(), "JOB_MODIFY2 1234");
}

TEST(EventHeader, TheTimeIsShownAsItPrints)
{
    // The error text carries the time as the line has it where that is how it prints, else
    // as the value prints.
    const struct {
        const char *time, *shown;
    } cases[] = {
        {"1700000000", "1700000000"}, {"-42", "-42"},    {"0", "0"},
        {"-0", "0"},                  {"0017", "17"},    {"+5", "5"},
        {"  \t99", "99"},             {"2208988800", "2208988800"},
        {"1234567890123456789", "1234567890123456789"},
    };
    for (const auto &c : cases) {
        logRec rec{};
        const char *fields = nullptr;
        const std::string line = std::string("\"JOB_MODIFY2\" \"8\" ") + c.time + " \"7\"";
        ASSERT_EQ(readEventHeader_(line.c_str(), &rec, &fields), 0) << c.time;
        EXPECT_EQ(errText(), std::string("JOB_MODIFY2 ") + c.shown) << c.time;
    }
}

TEST(EventHeader, MalformedHeadersAre46AndUnknownTypes45)
{
    // These two sit on either side of the length limit. With 60 characters the name does not fit
    // and the header is malformed, 46; with 59 it is read, then found unknown, 45. The second
    // begins with JOB_NEW, so a match on the prefix alone would show up.
    const std::string name60(60, 'A');
    const std::string name59 = "JOB_NEW" + std::string(52, 'X');
    // The version has a limit as well: 12 characters fail the header, while the 11 in the last
    // case pass and only the type is refused. A null err means that the text is not checked.
    struct Case {
        std::string line;
        int rc;
        const char *err;
    } cases[] = {
        {"\"JOB_NEW\" \"123456789012\" 5 1", 46, ""}, // version of 12 characters
        // A version of no value fails the header before the line is named.
        {"\"JOB_NEW\" \"0\" 5 1", 46, ""},
        {"\"JOB_NEW\" \"abc\" 5 1", 46, ""},
        {"\"" + name60 + "\" \"7.06\" 5 1", 46, ""},
        {"\"JOB_NEW\" \"7.06\"", 46, ""}, // no time
        {"\"JOB_NEW\" \"7.06\" x", 46, ""},
        {"\"JOB_NEW\" 7.06 5", 46, ""},
        {"", 46, ""},
        {"\"" + name59 + "\" \"7.06\" 5 1", 45, nullptr},
        {"\"NO_SUCH\" \"12345678901\" 5 1", 45, "NO_SUCH 5"},
    };
    for (const Case &c : cases) {
        ReadRecord r(c.line);
        EXPECT_EQ(r.rc, c.rc) << c.line;
        if (c.err != nullptr) {
            EXPECT_EQ(errText(), c.err) << c.line;
        }
    }
}

TEST(EventHeader, TimesAfter2038KeepTheirValueAndOldNegativesReadAsWritten)
{
    // 2^31 + 100: past the 32-bit range; -2147483548: the same instant as an old writer
    // wrapped it.
    ReadRecord later("\"JOB_MODIFY2\" \"7.06\" 2147483748 x");
    EXPECT_EQ(later.rec.eventTime, 2147483748LL);
    ReadRecord wrapped("\"JOB_MODIFY2\" \"7.06\" -2147483548 x");
    // The reader does not undo the wrap. Adding 2^32 would give 2147483748, the time above, but
    // the value is kept as written.
    EXPECT_EQ(wrapped.rec.eventTime, -2147483548LL);
    // The x is the 34th character: 13 for the quoted type, 6 for the version, 11 for the time and
    // 3 blanks come before it. The text ends with the field at which reading stopped.
    EXPECT_EQ(errText(), "JOB_MODIFY2 -2147483548 offset[34:1]: jobIdStr");
}

TEST(EventOptions, NegativeValuesAreIgnored)
{
    const int saved = eventOptions;
    setEventOptions(2);
    // The negative value leaves the 2 in place and neither clears nor replaces it.
    setEventOptions(-1);
    EXPECT_EQ(eventOptions, 2);
    setEventOptions(saved);
}

} // namespace
