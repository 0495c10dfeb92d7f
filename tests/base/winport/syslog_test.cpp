// The event log and the system log: level names, which lines become events under which
// source, and the registration of the daemons' event sources.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/env/confenv.h"
#include "base/runtime/log.h"
#include "base/winport/syslog_internal.h"
#include "winport_testutil.h"

namespace
{

using winport_test::LogCapture;

// Checks which log lines become Windows events and how event sources are registered. The first
// group calls syslogAs_ with a writer function of its own, which appends to a shared list instead
// of the real event log, and then reads that list. The level mask, cluster ids and job variable
// are process-wide, so the fixture puts them back after each test. The second group registers
// sources in the current user's registry hive, reads the keys back and deletes them.
struct Event {
    std::string text;
    DWORD id;
    WORD type;
    std::string source;
};
std::vector<Event> events;

// Stands in for the event writer. Text and source are copied into strings, so the caller's
// pointers need not outlive the call, and the 1 returned reports success.
int recordEvent(const char *text, DWORD id, WORD type, const char *source)
{
    events.push_back({text, id, type, source});
    return 1;
}

// Replaces a configuration value with a heap copy, or unsets it for NULL. The old value is freed
// before the new one is copied, so a row's own current string must not be passed in.
void setRow(int row, const char *value)
{
    free(baseConfParams[row].value);
    baseConfParams[row].value = value != nullptr ? strdup(value) : nullptr;
}

class SysLog : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        events.clear();
        savedAvu = avuEnabled;
        avuEnabled = 1;
    }
    void TearDown() override
    {
        setRow(QZM_LOG_MASK_WIN, nullptr);
        setRow(QZM_CLUSTER_ID, nullptr);
        setRow(AVU_CLUSTER_ID, nullptr);
        avuEnabled = savedAvu;
        SetEnvironmentVariableA("QZ_JOBPID", nullptr);
        // The C runtime keeps its own copy of the environment, which getenv reads, so the variable
        // is removed from both places; an empty value after the equals sign deletes it.
        _putenv("QZ_JOBPID=");
    }
    int savedAvu = 1;
};

TEST(LogLevelNames, ExactNamesOnly)
{
    struct Case {
        const char *name;
        int level;
    };
    // A missing name counts as LOG_ERR (3), while a name that is present but unknown gives 0. Case
    // and trailing blanks matter: "log_err" and "LOG_ERR " are both unknown.
    const Case cases[] = {{nullptr, 3},      {"LOG_ERR", 3}, {"LOG_WARNING", 4},
                          {"LOG_INFO", 6},   {"log_err", 0}, {"LOG_DEBUG", 0},
                          {"LOG_NOTICE", 0}, {"", 0},        {"LOG_ERR ", 0}};
    for (const Case &c : cases)
        EXPECT_EQ(logLevelFromName(c.name), c.level) << (c.name ? c.name : "NULL");
}

TEST_F(SysLog, MaskDecidesWhichLevelsBecomeWhichEvents)
{
    struct Case {
        const char *mask;
        int level;
        bool written;
        WORD type;
        // The top two bits of a Windows event id hold its severity, so they agree with the type:
        // 0xC... is an error, 0x8... a warning and 0x4... information.
        DWORD id;
    };
    // The mask is not a plain threshold. Under LOG_INFO (6), LOG_NOTICE (5) and LOG_CRIT (2) are
    // more severe than the mask yet write nothing. An unset mask lets errors through, but the
    // unknown "log_err" stops even those.
    const Case cases[] = {
        {nullptr, LOG_ERR, true, EVENTLOG_ERROR_TYPE, 0xC0000003},
        {nullptr, LOG_WARNING, false, 0, 0},
        {"LOG_WARNING", LOG_WARNING, true, EVENTLOG_WARNING_TYPE, 0x80000004},
        {"LOG_WARNING", LOG_INFO, false, 0, 0},
        {"LOG_INFO", LOG_WARNING, true, EVENTLOG_WARNING_TYPE, 0x80000004},
        {"LOG_INFO", LOG_INFO, true, EVENTLOG_INFORMATION_TYPE, 0x40000005},
        {"LOG_INFO", LOG_NOTICE, false, 0, 0},
        {"LOG_INFO", LOG_CRIT, false, 0, 0},
        {"LOG_INFO", LOG_DEBUG, false, 0, 0},
        {"log_err", LOG_ERR, false, 0, 0},
    };
    for (const Case &c : cases) {
        events.clear();
        setRow(QZM_LOG_MASK_WIN, c.mask);
        const std::string where =
            std::string(c.mask ? c.mask : "unset") + " level " + std::to_string(c.level);
        EXPECT_EQ(syslogAs_("lim.exe", c.level, "disk full", recordEvent), c.written ? 1 : 0)
            << where;
        // Must be fatal: the checks below index events[0], which does not exist if nothing was
        // written.
        ASSERT_EQ(events.size(), c.written ? 1u : 0u) << where;
        if (c.written) {
            EXPECT_EQ(events[0].type, c.type) << where;
            EXPECT_EQ(events[0].id, c.id) << where;
            EXPECT_EQ(events[0].text, "disk full") << where;
        }
    }
}

TEST_F(SysLog, SourceIsTheDaemonsDisplayNameAndTheClusterId)
{
    struct Case {
        const char *program;
        const char *qzmId;
        const char *avuId;
        int avuOn;
        const char *source; // NULL: no event
    };
    // The source is the display name, a blank and the cluster id. With avuEnabled on, the AVU id
    // wins (c9 over c2) and the QZM id is the fallback (c3); with it off, the QZM id is used (c2).
    // With neither id set the trailing blank stays. Program names match by exact case, so
    // MBATCHD.EXE gets no event.
    const Case cases[] = {
        {"mbatchd.exe", nullptr, "c1", 1, "Kelvatro MBD c1"},
        {"mbatchd.exe", nullptr, nullptr, 1, "Kelvatro MBD "},
        {"lim.exe", "c2", "c9", 0, "Kelvatro LIM c2"},
        {"res.exe", "c2", "c9", 1, "Kelvatro RES c9"},
        {"sbatchd.exe", "c3", nullptr, 1, "Kelvatro SBD c3"},
        {"TSJobHelper.exe", nullptr, "c1", 1, "Kelvatro Terminal Services Jobs Helper c1"},
        {"MBATCHD.EXE", nullptr, "c1", 1, nullptr},
        {"java.exe", nullptr, "c1", 1, nullptr},
    };
    for (const Case &c : cases) {
        events.clear();
        // The mask stays unset in this test, which lets LOG_ERR through, so a missing event can
        // only be due to the program name.
        setRow(QZM_CLUSTER_ID, c.qzmId);
        setRow(AVU_CLUSTER_ID, c.avuId);
        avuEnabled = c.avuOn;
        syslogAs_(c.program, LOG_ERR, "x", recordEvent);
        if (c.source == nullptr) {
            EXPECT_TRUE(events.empty()) << c.program;
            continue;
        }
        ASSERT_EQ(events.size(), 1u) << c.program;
        EXPECT_EQ(events[0].source, c.source) << c.program;
    }
}

TEST_F(SysLog, ProcessesOfJobsWriteNoEvents)
{
    // Set in the process environment and in the C runtime's copy, so that the variable is seen
    // whichever way it is read.
    SetEnvironmentVariableA("QZ_JOBPID", "123");
    _putenv("QZ_JOBPID=123");
    EXPECT_EQ(syslogAs_("mbatchd.exe", LOG_ERR, "x", recordEvent), 0);
    EXPECT_TRUE(events.empty());
}

// Writing an event may log, and a logged line comes back here: it writes no second event.
int writeAndLogAgain(const char *text, DWORD id, WORD type, const char *source)
{
    events.push_back({text, id, type, source});
    // The nested line goes to recordEvent, which appends to the same list, so a guard that failed
    // would show up as a second event.
    syslogAs_("lim.exe", LOG_ERR, "nested", recordEvent);
    return 1;
}

TEST_F(SysLog, LineLoggedWhileWritingAnEventWritesNoSecond)
{
    EXPECT_EQ(syslogAs_("lim.exe", LOG_ERR, "outer", writeAndLogAgain), 1);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].text, "outer");
    // The guard is lifted afterwards.
    EXPECT_EQ(syslogAs_("lim.exe", LOG_ERR, "again", recordEvent), 1);
}

// This program is no daemon of the table: the system log takes its lines and writes nothing.
TEST_F(SysLog, OtherProgramsWriteNothing)
{
    // The widest mask used in these tests, so that it is not the mask that keeps the lines out.
    setRow(QZM_LOG_MASK_WIN, "LOG_INFO");
    syslog(LOG_ERR, "%s %d", "not a daemon", 1);
    openlog("x", LOG_PID, LOG_DAEMON);
    EXPECT_EQ(setlogmask(0xff), 0);
    closelog();
}

TEST(EventLog, ReportsAnEventUnderAnySource)
{
    // The source needs no registration: Windows puts events of an unknown source into the
    // Application log. A successful run leaves a real entry there.
    EXPECT_EQ(reportEventLog("written by the port layer's tests", 0x40000005,
                             EVENTLOG_INFORMATION_TYPE, "QZM qzporttest"),
              1);
}

// Relative to a hive. The tests pass HKEY_CURRENT_USER, which needs no administrator rights and
// leaves the machine's own registrations under HKEY_LOCAL_MACHINE alone.
const char kAppLog[] = "SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application\\";
const char *const kDisplays[] = {"Kelvatro LIM", "Kelvatro RES", "Kelvatro SBD", "Kelvatro MBD",
                                 "Kelvatro Terminal Services Jobs Helper"};

// Builds the key expected for one source: "qzc1" and "Kelvatro LIM" end in "QZM qzc1 Kelvatro
// LIM", while an empty suffix gives "QZM Kelvatro LIM" with a single blank.
std::string sourceKey(const std::string &suffix, const char *display)
{
    return std::string(kAppLog) + "QZM " + (suffix.empty() ? "" : suffix + " ") + display;
}

class EventSources : public ::testing::Test
{
  protected:
    void TearDown() override
    {
        // Covers both suffixes used by the tests, so keys left by an assertion that ended a test
        // early go too. Deleting an absent key merely returns an error, which is ignored.
        for (const char *suffix : {"", "qzc1"})
            for (const char *display : kDisplays)
                RegDeleteKeyA(HKEY_CURRENT_USER, sourceKey(suffix, display).c_str());
    }
};

TEST_F(EventSources, RegistersOneSourcePerDaemonAndRemovesThem)
{
    // The variable must come back unexpanded: the value is stored as REG_EXPAND_SZ and left for
    // its reader to expand.
    const char file[] = "%SystemRoot%\\qzmmsg.dll";
    ASSERT_EQ(setupEventSource(HKEY_CURRENT_USER, "qzc1", 1, file), 1);
    for (const char *display : kDisplays) {
        const std::string key = sourceKey("qzc1", display);
        char buf[64] = {};
        DWORD type = 0;
        DWORD size = sizeof buf;
        ASSERT_EQ(
            queryRegKeyValue(HKEY_CURRENT_USER, key.c_str(), "EventMessageFile", &type, buf, &size),
            0)
            << key;
        EXPECT_EQ(type, static_cast<DWORD>(REG_EXPAND_SZ));
        EXPECT_STREQ(buf, file);
        DWORD types = 0;
        // The query takes the size by pointer and may have changed it, so it is set anew for the
        // four-byte value.
        size = sizeof types;
        ASSERT_EQ(queryRegKeyValue(HKEY_CURRENT_USER, key.c_str(), "TypesSupported", &type, &types,
                                   &size),
                  0);
        EXPECT_EQ(type, static_cast<DWORD>(REG_DWORD));
        // 7 is error (1), warning (2) and information (4) together.
        EXPECT_EQ(types, 7u);
    }

    ASSERT_EQ(setupEventSource(HKEY_CURRENT_USER, "qzc1", 0, file), 1);
    for (const char *display : kDisplays)
        EXPECT_NE(queryRegKeyValue(HKEY_CURRENT_USER, sourceKey("qzc1", display).c_str(), nullptr,
                                   nullptr, nullptr, nullptr),
                  0);
    // Removing again: every row is reported and the walk still succeeds.
    LogCapture log;
    // Five messages, one per daemon, show that a missing key does not end the walk, unlike a
    // failure during creation.
    EXPECT_EQ(setupEventSource(HKEY_CURRENT_USER, "qzc1", 0, file), 1);
    const auto lines = log.messages();
    EXPECT_EQ(LogCapture::count(lines, "setupEventSource: Could not delete the registry key("), 5u);
    EXPECT_EQ(LogCapture::count(lines, "(" + sourceKey("qzc1", "Kelvatro LIM") + ")"), 1u);
}

TEST_F(EventSources, WithoutSuffixTheSourceIsTheDisplayName)
{
    ASSERT_EQ(setupEventSource(HKEY_CURRENT_USER, "", 1, "msg.dll"), 1);
    EXPECT_EQ(queryRegKeyValue(HKEY_CURRENT_USER, sourceKey("", "Kelvatro MBD").c_str(), nullptr,
                               nullptr, nullptr, nullptr),
              0);
    LogCapture log(LC_TRACE);
    // A NULL suffix means the same as the empty one used to create the keys, and removal needs no
    // message file.
    ASSERT_EQ(setupEventSource(HKEY_CURRENT_USER, nullptr, 0, nullptr), 1);
    EXPECT_EQ(LogCapture::count(log.messages(), "setupEventSource: the registry key("), 5u);
}

TEST_F(EventSources, CreationStopsAtTheFirstFailureAndUndoesThatRow)
{
    {
        // The block ends this capture before the next one begins. With no file name the first
        // row's key is created but its value cannot be set; the single message shows that no
        // further row was tried.
        LogCapture log;
        EXPECT_EQ(setupEventSource(HKEY_CURRENT_USER, "qzc1", 1, nullptr), 0);
        const auto lines = log.messages();
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_NE(lines[0].find(":setupEventSource: Could not set the event message file: "),
                  std::string::npos);
    }
    // This includes the first row, whose key had been created before the failure and must have
    // been taken back.
    for (const char *display : kDisplays)
        EXPECT_NE(queryRegKeyValue(HKEY_CURRENT_USER, sourceKey("qzc1", display).c_str(), nullptr,
                                   nullptr, nullptr, nullptr),
                  0)
            << display;

    LogCapture log;
    // The made-up handle is no open key, so here creating the key itself fails, and the message
    // names the first daemon of the table.
    EXPECT_EQ(setupEventSource(reinterpret_cast<HKEY>(0x12345), "qzc1", 1, "msg.dll"), 0);
    const auto lines = log.messages();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("setupEventSource: Could not create the registry key(" +
                            sourceKey("qzc1", "Kelvatro LIM") + "): "),
              std::string::npos);
}

} // namespace
