// Batch library start-up: the settings read from the batch parameter table, the failures and
// their repetition, the command log, the program's classification and the master-name
// plug-in's path.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "base/env/confenv.h"
#include "base/env/confstate.h"
#include "base/runtime/errors.h"
#include "base/runtime/log.h"
#include "base/runtime/log_internal.h"
#include "base/port/port.h"
#include "batch/api/batch_testutil.h"
#include "batch/api/qzberr.h"
#include "batch/api/qzbinit.h"
#include "batch/api/qzbplat.h"
#include "batch/api/except.h"

namespace
{

using batchtest::setEnv;
using batchtest::TempDir;
using batchtest::unsetEnv;

// Variables removed before and after each test, so that neither the caller's shell nor an earlier
// test reaches the start-up. A variable that a test sets through setEnv belongs in this list, or
// it leaks into later tests.
const char *const kEnvUsed[] = {
    "QZM_ENVDIR",
    "AVU_ENVDIR",
    "AVU_CONFDIR",
    "QZB_SHAREDIR",
    "QZB_MAX_PACK_JOBS",
    "QZB_PACK_ZAVOZ",
    "QZB_API_CONNTIMEOUT",
    "QZB_DEBUG_CMD",
    "QZB_INTERNAL_DISABLE_PACK_ENV",
    "QZM_AUTH",
    "QZB_CMD_LOGDIR",
    "QZM_LIBDIR",
};

// Start-up results live in process-wide variables, so the fixture imitates a new process around
// each test and points the configuration at a private directory.
class BatchInit : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        resetProcessState();
        qzberrno = 0;
        qzerrno = 0;
        // This has to follow the reset, which unsets QZM_ENVDIR along with the other names.
        setEnv("QZM_ENVDIR", dir_.str());
    }

    void TearDown() override { resetProcessState(); }

    // The environment, configuration, logger and batch start-up of a new process.
    static void resetProcessState()
    {
        for (const char *name : kEnvUsed)
            unsetEnv(name);
        // Batch start-up, configuration environment and logger each keep their own state and are
        // reset one by one; resetting only the first would leave configuration already read in
        // place.
        qzbInitReset_();
        confEnvReset_();
        logResetState_();
        LogClassBits[0] = 0;
        LogClassBits[1] = 0;
    }

    // qzm.conf with the required directories, a share directory and the given lines; the
    // orchestrator is off, so no avu.conf is wanted.
    void writeConf(const std::string &lines, bool shareDir = true)
    {
        // Leaving out the share directory is how a test provokes the missing-setting failure. The
        // caller's lines come last and need their own newlines.
        dir_.write("qzm.conf", "QZM_ENABLE_AVU=n\nQZM_CONFDIR=" + dir_.str() +
                                   "\nQZM_SERVERDIR=" + dir_.str() + "\n" +
                                   (shareDir ? "QZB_SHAREDIR=" + dir_.str() + "\n" : "") + lines);
    }

    // As a member it is created before SetUp and removed after TearDown, so the directory outlives
    // each use of it by the start-up.
    TempDir dir_{"qzbinit"};
};

// The setting is held by address, so it is read after the start-up has filled it, not when the
// table is built.
struct SettingCase {
    const char *conf;
    int *setting;
    int expected;
};

TEST_F(BatchInit, SettingsFallBackAsEachKeySays)
{
    // Fallbacks differ by key. A time-out of 0 is accepted while -5 gives the default 10, but a
    // host limit of 0 gives 512. "5s" is refused whole, not read as 5. For QZB_PACK_ZAVOZ "n"
    // switches off while "no" leaves 1, and the integrity check takes "Yes" but not "1". The two
    // extension names together give 0x8001, one bit set at each end of the 16-bit value.
    const SettingCase cases[] = {
        {"", &qzbConnTimeout, 10},
        {"QZB_API_CONNTIMEOUT=7\n", &qzbConnTimeout, 7},
        {"QZB_API_CONNTIMEOUT=-5\n", &qzbConnTimeout, 10},
        // Not a number: the default, never a zero time-out.
        {"QZB_API_CONNTIMEOUT=abc\n", &qzbConnTimeout, 10},
        {"QZB_API_CONNTIMEOUT=5s\n", &qzbConnTimeout, 10},
        {"QZB_API_CONNTIMEOUT=0\n", &qzbConnTimeout, 0},
        {"QZB_API_RECVTIMEOUT=-1\n", &qzbRecvTimeout, 0},
        {"QZB_API_RECVTIMEOUT=30\n", &qzbRecvTimeout, 30},
        {"QZB_API_RECVTIMEOUT=x\n", &qzbRecvTimeout, 0},
        {"QZB_MAX_ASKED_HOSTS_NUMBER=0\n", &qzbMaxAskedHosts, 512},
        {"QZB_MAX_ASKED_HOSTS_NUMBER=-3\n", &qzbMaxAskedHosts, 512},
        {"QZB_MAX_ASKED_HOSTS_NUMBER=x\n", &qzbMaxAskedHosts, 512},
        {"QZB_MAX_ASKED_HOSTS_NUMBER=700\n", &qzbMaxAskedHosts, 700},
        {"QZB_MAX_PACK_JOBS=x\n", &qzbMaxPackJobs, 0},
        {"QZB_MAX_PACK_JOBS=-4\n", &qzbMaxPackJobs, 0},
        {"QZB_MAX_PACK_JOBS=12\n", &qzbMaxPackJobs, 12},
        {"QZB_PACK_ZAVOZ=n\n", &qzbPackZavoz, 0},
        {"QZB_PACK_ZAVOZ=no\n", &qzbPackZavoz, 1},
        {"QZB_PACK_SKIP_ERROR=Y\n", &qzbPackSkipError, 1},
        {"QZB_MODE=JS\n", &qzbMode, 2},
        {"QZB_MODE=Batch_JS\n", &qzbMode, 3},
        {"QZB_MODE=other\n", &qzbMode, 1},
        {"QZB_COMM_INTEGRITY_CHECK=Yes\n", &qzbCommIntegrityCheck, 1},
        {"QZB_COMM_INTEGRITY_CHECK=1\n", &qzbCommIntegrityCheck, 0},
        {"QZB_DISPLAY_YEAR=y\n", &qzbDisplayYear, 1},
        {"QZM_HPC_EXTENSIONS=\"SHORT_PIDLIST HOST_RUSAGE\"\n", &qzbHpcExtensions, 0x8001},
    };
    for (const SettingCase &c : cases) {
        // Both resets are needed in each round: after a success qzb_init returns without reading
        // anything, and the configuration environment would otherwise keep the previous round's
        // state.
        qzbInitReset_();
        confEnvReset_();
        writeConf(c.conf);
        ASSERT_EQ(qzb_init("VOP"), 0) << c.conf << qzb_sysmsg();
        EXPECT_EQ(*c.setting, c.expected) << c.conf;
    }
}

TEST_F(BatchInit, PackSettingsComeFromTheFilesOnly)
{
    writeConf("QZB_MAX_PACK_JOBS=3\n");
    // The file's 3 must win over 99 here, and the "N" must be ignored, leaving the default 1. The
    // time-out is the counter-check: its value 4 does come from the environment.
    setEnv("QZB_MAX_PACK_JOBS", "99");
    setEnv("QZB_PACK_ZAVOZ", "N");
    setEnv("QZB_API_CONNTIMEOUT", "4");
    ASSERT_EQ(qzb_init("VOP"), 0) << qzb_sysmsg();
    EXPECT_EQ(qzbMaxPackJobs, 3);
    EXPECT_EQ(qzbPackZavoz, 1);
    // Other keys still take the environment, and the switch is off again afterwards.
    EXPECT_EQ(qzbConnTimeout, 4);
    const char *sw = getenv("QZB_INTERNAL_DISABLE_PACK_ENV");
    EXPECT_TRUE(sw == nullptr || *sw == '\0');
}

TEST_F(BatchInit, SuccessClearsBothErrorNumbersAndASecondCallReadsNothing)
{
    writeConf("QZB_API_CONNTIMEOUT=20\n");
    // Stale non-zero numbers make the clearing visible.
    qzberrno = 61;
    qzerrno = 3;
    ASSERT_EQ(qzb_init("VOP"), 0);
    EXPECT_EQ(qzberrno, 0);
    EXPECT_EQ(qzerrno, 0);
    EXPECT_EQ(qzbInitialised_(), 1);
    writeConf("QZB_API_CONNTIMEOUT=30\n");
    setEnv("QZB_API_CONNTIMEOUT", "40");
    // The repeated call returns 0 but leaves this number as it was, so qzberrno says nothing about
    // a repeated call. The time-out stays 20, although the file now says 30 and the environment
    // 40.
    qzberrno = 61;
    EXPECT_EQ(qzb_init("VOP"), 0);
    EXPECT_EQ(qzbConnTimeout, 20);
    EXPECT_EQ(qzberrno, 61);
}

TEST_F(BatchInit, FailuresAreReportedAgainUntilAStartUpSucceeds)
{
    // No qzm.conf at all: the configuration environment fails.
    ASSERT_EQ(qzb_init("VOP"), -1);
    EXPECT_EQ(qzberrno, QZBE_QZMLIB);
    // Searching backwards from position 0 can match only at the start, so this is a prefix test;
    // the tail depends on the library's own error.
    EXPECT_EQ(std::string(qzb_sysmsg()).rfind("Failed in an QZM library call: ", 0), 0u);
    EXPECT_EQ(qzbInitialised_(), 0);

    writeConf("", false);
    // Only the configuration environment is reset. The batch start-up needs no reset after a
    // failure, because a failed attempt does not count as done.
    confEnvReset_();
    EXPECT_EQ(qzb_init("VOP"), -1);
    EXPECT_EQ(qzberrno, QZBE_NO_ENV);
    EXPECT_STREQ(qzb_sysmsg(), "QZB_SHAREDIR not defined");
    // Nothing has changed since the last call, so the same failure must be reported again and not
    // turn into a success.
    EXPECT_EQ(qzb_init("VOP"), -1);
    EXPECT_EQ(qzberrno, QZBE_NO_ENV);

    // The environment supplies the missing key, and the next call succeeds without any reset in
    // between.
    setEnv("QZB_SHAREDIR", dir_.str());
    EXPECT_EQ(qzb_init("VOP"), 0);
    EXPECT_EQ(qzbInitialised_(), 1);
}

TEST_F(BatchInit, StartUpRegistersTheBadArgumentsHandler)
{
    writeConf("");
    ASSERT_EQ(qzb_init("VOP"), 0);
    // Registering again finds the table that the start-up made.
    EXPECT_EQ(qzb_catch("QZB_BAD_BSUBARGS", badSubArgsHandler), 0);
    badArgsContext quiet{0, nullptr};
    char *buf = nullptr;
    // With errBuf set, raising the exception must leave stderr empty.
    quiet.errBuf = &buf;
    ::testing::internal::CaptureStderr();
    raiseExcept_("QZB_BAD_BSUBARGS", &quiet);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

// The two flags are independent; the last row of the table sets both.
struct ClassifyCase {
    const char *appName;
    int privileged;
    int marivell;
};

TEST_F(BatchInit, ProgramIsClassifiedByItsNameWithoutTouchingIt)
{
    // The command name is what follows the last backslash, without ".exe" and without regard to
    // case: "C:\tools\bin\DOZO.EXE" becomes dozo and is privileged. The MARIVELL test instead
    // looks at the start of the whole string and respects case, so "MARIVELL_\x\rodi.exe" meets
    // both tests.
    const ClassifyCase cases[] = {
        {"C:\\tools\\bin\\DOZO.EXE", 1, 0},
        {"dozo.exe", 1, 0},
        {"bdel", 1, 0},
        {"BChist", 1, 0},
        {"c:/tools/dozo.exe", 0, 0}, // only a backslash separates
        {".exe", 0, 0},
        {"bjobs", 0, 0},
        {"VOP", 0, 0},
        {"MARIVELL_portal", 0, 1},
        {"marivell_portal", 0, 0},
        {"MARIVELL_\\x\\rodi.exe", 1, 1},
    };
    for (const ClassifyCase &c : cases) {
        qzbInitReset_();
        confEnvReset_();
        writeConf("");
        // The copy includes the terminator and is writable, so a start-up that cut or lower-cased
        // the name in place would go unnoticed by the system but be caught by the comparison
        // below.
        std::vector<char> name(c.appName, c.appName + strlen(c.appName) + 1);
        ASSERT_EQ(qzb_init(name.data()), 0) << c.appName;
        EXPECT_EQ(qzbPrivilegedCmd, c.privileged) << c.appName;
        EXPECT_EQ(qzbMarivellCaller, c.marivell) << c.appName;
        EXPECT_STREQ(name.data(), c.appName);
    }
    // A literal is never written to.
    qzbInitReset_();
    confEnvReset_();
    EXPECT_EQ(qzb_init("C:\\bin\\dozo.exe"), 0);
    EXPECT_EQ(qzbPrivilegedCmd, 1);
}

TEST_F(BatchInit, AuthenticationSettingOrNoNameSkipsTheClassification)
{
    writeConf("QZM_AUTH=ident\n");
    ASSERT_EQ(qzb_init("dozo"), 0);
    // The name alone would give 1, as the table above shows for dozo; the QZM_AUTH line is what
    // keeps it at 0.
    EXPECT_EQ(qzbPrivilegedCmd, 0);
    qzbInitReset_();
    confEnvReset_();
    writeConf("");
    ASSERT_EQ(qzb_init(nullptr), 0);
    EXPECT_EQ(qzbPrivilegedCmd, 0);
    EXPECT_EQ(qzbMarivellCaller, 0);
}

TEST_F(BatchInit, CommandLogOpensUnderTheProgramNameWithTheNewVersionText)
{
    TempDir logs("qzblog");
    writeConf("QZB_CMD_LOGDIR=" + logs.str() + "\nQZB_CMD_LOG_MASK=LOG_DEBUG\n");
    ASSERT_EQ(qzb_init("VOP"), 0);
    const std::string path = qz_logGetPath_();
    // Only part of the path is compared, because more follows after "VOP.log.".
    EXPECT_NE(path.find("VOP.log."), std::string::npos) << path;
    qz_logMsg(LOG_ERR, "marker line");
    std::string text;
    // Reading whatever the directory holds spares the test from knowing the full log file name.
    for (const auto &entry : std::filesystem::directory_iterator(logs.str()))
        text += logs.read(entry.path().filename().string());
    // The version text must stand directly before the message.
    EXPECT_NE(text.find(" 8.3 marker line"), std::string::npos) << text;
}

TEST_F(BatchInit, SomeProgramsOpenNoLogButAllTakeTheDebugClasses)
{
    TempDir logs("qzblog");
    // Two spellings of tsint show that case does not matter for that name.
    for (const char *app : {"tsint", "TSINT", "pam", "TaskStarter", "JobRes"}) {
        qzbInitReset_();
        confEnvReset_();
        // The logger is reset in each round too, so an empty path speaks for this program and not
        // for an earlier one.
        logResetState_();
        LogClassBits[0] = 0;
        writeConf("QZB_CMD_LOGDIR=" + logs.str() + "\nQZB_DEBUG_CMD=\"LC_TRACE LC_COMM\"\n" +
                  "QZB_TIME_CMD=2\n");
        ASSERT_EQ(qzb_init(app), 0) << app;
        EXPECT_STREQ(qz_logGetPath_(), "") << app;
        // Masking first ignores other class bits, and comparing with the full mask demands both; a
        // plain non-zero test would pass with one of them.
        EXPECT_EQ(LogClassBits[0] & (LC_TRACE | LC_COMM), LC_TRACE | LC_COMM) << app;
        EXPECT_EQ(LogClassBits[1], 2) << app;
    }
}

TEST_F(BatchInit, LightFormFillsOnlyTheTable)
{
    writeConf("QZB_API_CONNTIMEOUT=3\n");
    ASSERT_EQ(initBatchEnv_(), 0);
    EXPECT_STREQ(batchConfParams[BP_QZB_SHAREDIR].value, dir_.str().c_str());
    // The file says 3, but the light form stops at the table, so the variable still holds its
    // default 10 and the start-up does not count as done.
    EXPECT_EQ(qzbConnTimeout, 10);
    EXPECT_EQ(qzbInitialised_(), 0);
    EXPECT_EQ(initBatchEnv_(), 0);
    // The full start-up still works on the table that the light form filled.
    ASSERT_EQ(qzb_init("VOP"), 0) << qzb_sysmsg();
    EXPECT_EQ(qzbConnTimeout, 3);
}

TEST_F(BatchInit, MasterNamePluginIsLoadedOnlyByItsFullPath)
{
    char path[4096];
    // Unset, relative, missing and too long: nothing is loaded.
    writeConf("");
    ASSERT_EQ(qzb_init("VOP"), 0);
    // Even when nothing can be built, the buffer must come back as an empty string, since it is
    // uninitialised before this call.
    EXPECT_EQ(openMasterNamePlugin_(path, sizeof path), nullptr);
    EXPECT_STREQ(path, "");

    const std::string file = masterNamePluginFile_;
    // The table's value is released with free further down, so it has to be a heap copy and not a
    // literal.
    batchConfParams[BP_QZM_LIBDIR].value = strdup("lib");
    EXPECT_EQ(openMasterNamePlugin_(path, sizeof path), nullptr);
    // A relative directory is refused, but the path is still written out, so the caller can tell
    // what was rejected.
    EXPECT_EQ(std::string(path), std::string("lib") + masterNamePluginSep_ + file);

    free(batchConfParams[BP_QZM_LIBDIR].value);
    batchConfParams[BP_QZM_LIBDIR].value = strdup(dir_.str().c_str());
    // The directory is now absolute and the path well formed; the load fails only because no such
    // file exists yet.
    EXPECT_EQ(openMasterNamePlugin_(path, sizeof path), nullptr);
    EXPECT_EQ(std::string(path), dir_.str() + masterNamePluginSep_ + file);
    char small[8];
    // Eight bytes cannot hold directory, separator and file name. The result is empty, not cut
    // short, because a truncated path could name a different file.
    EXPECT_EQ(openMasterNamePlugin_(small, sizeof small), nullptr);
    EXPECT_STREQ(small, "");

#if !defined(_WIN32)
    // Any loadable library under the plug-in's name shows the path reaches the loader.
    std::error_code ec;
    // The error-code form does not throw, so a system without this library skips the rest instead
    // of failing.
    std::filesystem::copy_file("/lib/x86_64-linux-gnu/libm.so.6", dir_.str() + "/" + file, ec);
    if (ec)
        GTEST_SKIP() << "no library to stand in for the plug-in";
    void *handle = openMasterNamePlugin_(path, sizeof path);
    ASSERT_NE(handle, nullptr);
    // Finding a function of the copied maths library proves that the handle belongs to the file
    // placed under the plug-in's name.
    EXPECT_NE(libSym_(handle, "cos"), nullptr);
    libClose_(handle);
#endif
}

} // namespace
