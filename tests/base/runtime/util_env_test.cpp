// Environment setting, the version option and the DISPLAY rewrite.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "base/runtime/lent.h"
#include "base/runtime/util.h"

namespace
{

// Gives a string copy, because a pointer from getenv may go stale once the variable is set again.
// The "(unset)" text keeps a missing variable apart from one that is set but empty.
std::string envOf(const char *name)
{
    const char *value = getenv(name);
    return value != nullptr ? value : "(unset)";
}

TEST(SetEnvVar, SetsReplacesAndRemoves)
{
    // The steps run in order on one variable, so each starts from what the step before left
    // behind. The value "a=b" shows that only the first equals sign separates name and value. An
    // empty value and a null one both remove the variable.
    struct Step {
        const char *value;
        const char *seen;
    } steps[] = {
        {"one", "one"},  {"two", "two"},     {"a=b", "a=b"},
        {"", "(unset)"}, {"three", "three"}, {nullptr, "(unset)"},
    };
    for (const Step &s : steps) {
        EXPECT_EQ(setEnvVar_("QZ_TEST_SETENV", s.value), 0);
        // Reading back after a replacement also checks that the freed string is not in use.
        EXPECT_EQ(envOf("QZ_TEST_SETENV"), s.seen) << (s.value ? s.value : "(null)");
    }
}

TEST(SetEnvVar, NamesOfOneTableDoNotDisturbEachOther)
{
    // One name is a prefix of the other, so a lookup that compared only the length of the shorter
    // name would replace or remove the wrong entry.
    ASSERT_EQ(setEnvVar_("QZ_TEST_A", "1"), 0);
    ASSERT_EQ(setEnvVar_("QZ_TEST_AB", "2"), 0);
    ASSERT_EQ(setEnvVar_("QZ_TEST_A", "3"), 0);
    EXPECT_EQ(envOf("QZ_TEST_A"), "3");
    EXPECT_EQ(envOf("QZ_TEST_AB"), "2");
    setEnvVar_("QZ_TEST_A", "");
    setEnvVar_("QZ_TEST_AB", "");
}

// Several threads of one process set variables at once (job starts racing in a daemon): each
// replacement must free only what the environment no longer holds.
TEST(SetEnvVar, ThreadsSettingOneNameAtOnceLoseNothing)
{
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; t++)
        threads.emplace_back([t] {
            // Each thread writes one name shared by all threads and one that is its own, so both
            // racing replacements and neighbouring changes to the environment are exercised.
            const std::string mine = "QZ_TEST_RACE_" + std::to_string(t);
            for (int i = 0; i < 400; i++) {
                // The value holds thread and round: thread 3 in round 399 writes 3399.
                setEnvVar_("QZ_TEST_RACE", std::to_string(t * 1000 + i).c_str());
                setEnvVar_(mine.c_str(), std::to_string(i).c_str());
            }
        });
    // All writers must be finished before the environment is read, since getenv does not lock
    // against a running change.
    for (std::thread &t : threads)
        t.join();
    // Whichever thread wrote last, its final write was round 399, so the value modulo 1000 is 399
    // while the thread part may be anything from 0 to 7.
    const int last = atoi(envOf("QZ_TEST_RACE").c_str());
    EXPECT_EQ(last % 1000, 399);
    for (int t = 0; t < 8; t++) {
        const std::string mine = "QZ_TEST_RACE_" + std::to_string(t);
        EXPECT_EQ(envOf(mine.c_str()), "399");
        setEnvVar_(mine.c_str(), "");
    }
    setEnvVar_("QZ_TEST_RACE", "");
}

TEST(SetEnvVar, EmptyOrNullNameDoesNothing)
{
    // A missing name is answered with 0, the same as success, so a caller cannot tell from the
    // result that nothing was set.
    EXPECT_EQ(setEnvVar_(nullptr, "x"), 0);
    EXPECT_EQ(setEnvVar_("", "x"), 0);
}

TEST(PutEnvCopy, PutsACopyOfTheText)
{
    char text[] = "QZ_TEST_PUTENV=value";
    ASSERT_EQ(putEnvCopy_(text), 0);
    // The name takes 14 characters and the equals sign index 14, so index 15 is the first letter
    // of the value. If the environment held this array itself, the variable would now read
    // "Xalue".
    text[15] = 'X';
    EXPECT_EQ(envOf("QZ_TEST_PUTENV"), "value");
    EXPECT_EQ(putEnvCopy_(nullptr), -1);
}

TEST(PutEnvCopy, EmptyValueRemoves)
{
    // The variable must exist first, otherwise "(unset)" would prove nothing about the removal.
    ASSERT_EQ(setEnvVar_("QZ_TEST_PUTENV_GONE", "here"), 0);
    ASSERT_EQ(putEnvCopy_("QZ_TEST_PUTENV_GONE="), 0);
    EXPECT_EQ(envOf("QZ_TEST_PUTENV_GONE"), "(unset)");
}

TEST(HandleVersionOption, SetsTheCommandNameAndAnswersMinusV)
{
    // Only the exact word "-V" answers 1; "-Vx" does not. In each case the part of word0 after the
    // last slash ends up in QZM_INVOKE_CMD, whether or not a version was asked for.
    struct Case {
        const char *word0, *word1;
        int argc, result;
        const char *cmd;
    } cases[] = {
        {"/usr/bin/bsub", "-V", 2, 1, "bsub"},
        {"bjobs", "-Vx", 2, 0, "bjobs"},
        {"dir/bqueues", nullptr, 1, 0, "bqueues"},
    };
    for (const Case &c : cases) {
        char *argv[] = {const_cast<char *>(c.word0), const_cast<char *>(c.word1), nullptr};
        // The capture has to be closed by GetCapturedStderr before the next round opens another,
        // as gtest allows only one stderr capture at a time.
        testing::internal::CaptureStderr();
        EXPECT_EQ(handleVersionOption_(c.argc, argv), c.result) << c.word0;
        const std::string banner = testing::internal::GetCapturedStderr();
        EXPECT_EQ(envOf("QZM_INVOKE_CMD"), c.cmd);
        if (c.result == 1)
            EXPECT_NE(banner.find("8.3"), std::string::npos) << banner;
        else
            EXPECT_EQ(banner, "");
    }
    EXPECT_EQ(handleVersionOption_(0, nullptr), 0);
}

TEST(FixDisplayEnv, LocalDisplaysGetTheHostName)
{
    // The name service lends the local host's name.
    qzLendLocalHostName_([]() -> const char * { return "hosta"; });
    // An empty host, "unix" and "localhost" are replaced by the lent name, and the display and
    // screen numbers are kept. Another host, a display part that is no number and a variable other
    // than DISPLAY are left as they are.
    struct Case {
        const char *entry;
        const char *fixed; // NULL: the entry itself comes back
    } cases[] = {
        {"DISPLAY=:0", "DISPLAY=hosta:0"},
        {"DISPLAY=:0.1", "DISPLAY=hosta:0.1"},
        {"DISPLAY=unix:0.0", "DISPLAY=hosta:0.0"},
        {"DISPLAY=localhost:10.0", "DISPLAY=hosta:10.0"},
        {"DISPLAY=other:0", nullptr},
        {"DISPLAY=:x", nullptr},
        {"DISPLAY=:", nullptr},
        {"DISPLAY=", nullptr},
        {"PATH=:0", nullptr},
    };
    for (const Case &c : cases) {
        std::string entry = c.entry;
        const char *got = fixDisplayEnv_(entry.data());
        // This compares pointers, not texts: an entry that needs no change must come back as the
        // very same pointer.
        if (c.fixed == nullptr)
            EXPECT_EQ(got, entry.data()) << c.entry;
        else
            EXPECT_STREQ(got, c.fixed) << c.entry;
    }
    EXPECT_EQ(fixDisplayEnv_(nullptr), nullptr);

    // 8 + 69 + 2 characters fit the 80-byte buffer; one more does not.
    qzLendLocalHostName_([]() -> const char * {
        // The string is static so that the lent pointer stays valid after the lambda has returned.
        static const std::string host(69, 'h');
        return host.c_str();
    });
    char entry[] = "DISPLAY=:0";
    EXPECT_EQ(strlen(fixDisplayEnv_(entry)), 79u);
    qzLendLocalHostName_([]() -> const char * {
        static const std::string host(70, 'h');
        return host.c_str();
    });
    // With 70 characters the text would be 80 long and leave no byte for its end, so the caller
    // gets the unchanged entry back rather than a cut host name.
    EXPECT_EQ(fixDisplayEnv_(entry), entry);
    // The lender is global state; taking it back keeps the 70-character name out of tests that run
    // later.
    qzLendLocalHostName_(nullptr);
}

} // namespace
