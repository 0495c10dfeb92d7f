// Start-up services: versioned logs, the command log and privileged-port mode, the DYN_DBG_*
// overrides, "-V" that returns to its caller, plug-in paths, virtual-cluster instances (real
// children: this program started again), host usage records, the "vnode" test and, on
// Windows, the access list of the service's window station and desktop.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/net/sockets.h"
#include "base/env/confenv.h"
#include "base/env/confstate.h"
#include "base/env/confsvc.h"
#include "base/lim/masterlist.h"
#include "base/conf/startup.h"
#include "base/runtime/log.h"
#include "base/runtime/log_internal.h"
#include "base/port/port.h"

#if defined(_WIN32)
#include <windows.h>

#include <aclapi.h>
// The process id as an int on both platforms. It makes the test directories distinct between
// processes and lets the program find its own binary.
#define QZ_TEST_PID static_cast<int>(GetCurrentProcessId())
#else
#include <unistd.h>
#define QZ_TEST_PID static_cast<int>(getpid())
#endif

namespace fs = std::filesystem;

namespace
{

void putEnv(const char *name, const std::string &value)
{
#if defined(_WIN32)
    // The C runtime's own setter, so that getenv() in this process sees the value. An empty value
    // removes the variable on Windows, so there a test that sets "" is in fact testing an unset
    // variable.
    _putenv_s(name, value.c_str());
#else
    // The last argument 1 replaces a value that is already there.
    setenv(name, value.c_str(), 1);
#endif
}

void dropEnv(const char *name)
{
#if defined(_WIN32)
    // Windows has no unsetenv(); setting an empty value removes the variable.
    _putenv_s(name, "");
#else
    unsetenv(name);
#endif
}

// A file that cannot be opened gives an empty string, so a missing log shows up as a failed search
// for the text and not as an exception. Binary mode keeps the line ends as written.
std::string readFile(const fs::path &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The list is shared by the sink that fills it and the tests that read it. It is created on first
// use, and SetUp() clears it for each test.
std::vector<std::string> &captured()
{
    static std::vector<std::string> lines;
    return lines;
}

// The logger's sink during a test. The priority is dropped, so checks through captured() see the
// text alone.
void captureSyslog(int, const char *text)
{
    captured().emplace_back(text);
}

// Finds the text anywhere inside a captured line, which lets a test give just the start of a
// message that ends in a system error text.
bool wasLogged(const std::string &text)
{
    for (const std::string &line : captured())
        if (line.find(text) != std::string::npos)
            return true;
    return false;
}

// Given to the code through VIRTUAL_HOSTNAME. It appears in the log file names and has to match
// the host lines of the hostmap files that the tests write.
constexpr const char *kHost = "starthost";
// Names the variable that carries the record file's path to the started instances. Its presence is
// what tells VirtualChild.Record that it runs as one.
constexpr const char *kRecordVar = "QZ_STARTUP_CHILD_RECORD";

// Each test: its own directory, a fixed local host name, a clean environment and fresh
// configuration and logger states.
class Startup : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        // Counts the tests of this process. Together with the process id it gives each test a new
        // directory, also when several copies of the program run at once.
        static int serial = 0;
        dir_ = fs::temp_directory_path() /
               ("qzstartup-" + std::to_string(QZ_TEST_PID) + "-" + std::to_string(++serial));
        fs::create_directories(dir_);
        // Values inherited from the user's shell would otherwise override what a test writes to
        // its configuration. The variables are cleared before the saved states are reset.
        for (const char *name : kEnvUsed)
            dropEnv(name);
        putEnv("VIRTUAL_HOSTNAME", kHost);
        confEnvReset_();
        confSvcReset_();
        masterListReset_();
        logResetState_();
        captured().clear();
        logSetSyslogSink_(captureSyslog);
        // LogClassBits is global and several tests write to it, so the values are kept here and
        // put back in TearDown().
        savedClasses_[0] = LogClassBits[0];
        savedClasses_[1] = LogClassBits[1];
        // Globals that the code under test sets and that would otherwise carry over from one test
        // to the next.
        privilegedCmdFlag = 0;
        virtualClusterMode = 0;
        virtualHostName[0] = '\0';
    }

    void TearDown() override
    {
        for (const char *name : kEnvUsed)
            dropEnv(name);
        dropEnv("VIRTUAL_HOSTNAME");
        confEnvReset_();
        confSvcReset_();
        masterListReset_();
        // Takes the capture function out again, so that tests outside this fixture do not add to
        // the list.
        logSetSyslogSink_(nullptr);
        logResetState_();
        LogClassBits[0] = savedClasses_[0];
        LogClassBits[1] = savedClasses_[1];
        privilegedCmdFlag = 0;
        virtualClusterMode = 0;
        // With the error_code overload a file that cannot be removed, for example one still open
        // on Windows, does not throw out of TearDown().
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }

    std::string write(const std::string &name, const std::string &text)
    {
        fs::path path = dir_ / name;
        // The temporary stream is closed at the end of this statement, so the text is in the file
        // before the path is returned. An existing file is replaced, which lets a test write
        // "hostmap" several times.
        std::ofstream(path, std::ios::binary) << text;
        return path.string();
    }

    // qzm.conf with the required directories, the orchestrator off, and the given lines;
    // QZM_ENVDIR names it.
    void configure(const std::string &lines, const std::string &serverDir = "/srv")
    {
        write("avu.conf", "");
        // The given lines are appended as they are, so each needs its own newline at the end.
        write("qzm.conf", "QZM_CONFDIR=" + dir() + "\nQZM_SERVERDIR=" + serverDir +
                              "\nQZM_ENABLE_AVU=n\n" + lines);
        putEnv("QZM_ENVDIR", dir());
    }

    std::string dir() const { return dir_.string(); }
    // The log file that the logger names for program in this test's directory.
    fs::path logFile(const std::string &program, const char *kind = "log") const
    {
        // For the program "daemon" this gives "daemon.log.starthost.txt", or
        // "daemon.perflog.starthost.txt" for the performance log.
        return dir_ / (program + "." + kind + "." + kHost + ".txt");
    }

    // Cleared before and after each test. A variable that a new test sets belongs in this list, or
    // its value reaches the tests that follow.
    static constexpr const char *kEnvUsed[] = {"QZM_ENVDIR",
                                               "DYN_DBG_LOGCLASS",
                                               "DYN_DBG_LOGCLASSARRAY",
                                               "DYN_DBG_LOGLEVEL",
                                               "DYN_DBG_LOGFILENAME",
                                               "DYN_DBG_LOGDIR",
                                               "QZM_CMD_LOGDIR",
                                               "QZM_CMD_LOG_MASK",
                                               "QZM_DEBUG_CMD",
                                               "QZM_TIME_CMD",
                                               "QZM_AUTH",
                                               "QZM_INVOKE_CMD",
                                               "QZM_LOGON_DESKTOP",
                                               kRecordVar};

    fs::path dir_;
    int savedClasses_[2] = {0, 0};
};

TEST_F(Startup, VersionedOpensStampLinesWithTheDaemonVersion)
{
    qz_logOpen("plain", dir().c_str(), 0, "LOG_DEBUG");
    qz_logMsg(LOG_INFO, "before");
    // The 6 is the number of LOG_INFO. The plain open stamps the logger's default version, which
    // the versioned open below replaces with 8.3.
    EXPECT_NE(readFile(logFile("plain")).find(" 6 1.2.6 before"), std::string::npos);

    qz_logOpenVersioned("daemon", dir().c_str(), 0, "LOG_DEBUG");
    qz_logMsg(LOG_INFO, "after");
    EXPECT_NE(readFile(logFile("daemon")).find(" 6 8.3 after"), std::string::npos);

    // The performance log is a separate file with its own open call, so the version has to be
    // checked there as well.
    qz_logOpenPerfVersioned("daemon", dir().c_str(), 0, "LOG_DEBUG");
    qz_logPerfMsg(LOG_INFO, "timing");
    EXPECT_NE(readFile(logFile("daemon", "perflog")).find(" 6 8.3 timing"), std::string::npos);
}

TEST_F(Startup, CommandLogNameAndPrivilegedPorts)
{
    // The log name is the part after the last slash or backslash, whichever platform runs the
    // test, without ".exe"; a NULL command gives "qzcmd". The privileged flag goes by the name
    // before ".exe" is removed, so "qzrun.exe" logs as "qzrun" but gets 0. With QZM_AUTH set,
    // "qzrun" loses the flag while "qzadmin" has it.
    struct Case {
        const char *command;
        bool authSet;
        const char *logName;
        int privileged;
    } cases[] = {
        {nullptr, false, "qzcmd", 0},          {"C:\\bin\\qzadmin", true, "qzadmin", 1},
        {"/opt/bin/qzrun", false, "qzrun", 1}, {"/opt/bin/qzrun", true, "qzrun", 0},
        {"qzgrun", false, "qzgrun", 1},        {"qzmakerm", false, "qzmakerm", 1},
        {"c:\\x/y\\ch", false, "ch", 1},       {"qzrun.exe", false, "qzrun", 0},
        {"qzadmin.exe", false, "qzadmin", 0},  {"qzload", false, "qzload", 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.command != nullptr ? c.command : "(none)");
        // The configuration is read anew for each case, so that the change of QZM_AUTH takes
        // effect.
        confEnvReset_();
        configure("QZM_LOG_MASK=LOG_INFO\n");
        putEnv("QZM_CMD_LOGDIR", dir());
        if (c.authSet)
            putEnv("QZM_AUTH", "eauth");
        else
            dropEnv("QZM_AUTH");
        // A global, reset so that the 1 of an earlier case cannot stand in for the result of this
        // one.
        privilegedCmdFlag = 0;
        ASSERT_EQ(initCmdLog_(c.command), 0);
        EXPECT_EQ(fs::path(qz_logGetPath_()), logFile(c.logName));
        EXPECT_EQ(privilegedCmdFlag, c.privileged);
    }
}

TEST_F(Startup, CommandLogSettings)
{
    // No command log directory: the standard error stream, with QZM_LOG_MASK for the mask.
    configure("QZM_LOG_MASK=LOG_INFO\nQZM_DEBUG_CMD=\"LC_TRACE LC_COMM\"\nQZM_TIME_CMD=3\n");
    ASSERT_EQ(initCmdLog_("qzload"), 0);
    // Mode 2 is the standard error stream.
    EXPECT_EQ(qz_logGetMode_(), 2);
    EXPECT_TRUE(qz_logLevelEnabled_(LOG_INFO));
    EXPECT_FALSE(qz_logLevelEnabled_(LOG_DEBUG));
    // The quoted list of class names becomes the OR of their bits, while QZM_TIME_CMD is taken as
    // a number into the second word.
    EXPECT_EQ(LogClassBits[0], LC_TRACE | LC_COMM);
    EXPECT_EQ(LogClassBits[1], 3);

    // QZM_CMD_LOG_MASK comes first; the versioned open stamps "8.3".
    putEnv("QZM_CMD_LOGDIR", dir());
    putEnv("QZM_CMD_LOG_MASK", "LOG_DEBUG");
    ASSERT_EQ(cmdLogOpenVersioned_("qzload"), 0);
    EXPECT_TRUE(qz_logLevelEnabled_(LOG_DEBUG));
    qz_logMsg(LOG_DEBUG, "command line");
    // The 7 is LOG_DEBUG. QZM_LOG_MASK is still LOG_INFO and would have held this line back, so
    // its presence shows which mask won.
    EXPECT_NE(readFile(logFile("qzload")).find(" 7 8.3 command line"), std::string::npos);
}

TEST_F(Startup, CommandLogFailsWithTheConfiguration)
{
    // Written directly instead of through configure(), which would add the missing directory.
    write("qzm.conf", "QZM_CONFDIR=" + dir() + "\n"); // QZM_SERVERDIR missing
    putEnv("QZM_ENVDIR", dir());
    privilegedCmdFlag = 0;
    EXPECT_EQ(initCmdLog_("qzadmin"), -1);
    // "qzadmin" gets the flag once the configuration loads, as the test above shows, so a failed
    // call must leave it alone.
    EXPECT_EQ(privilegedCmdFlag, 0);
}

TEST(StartupLevels, LevelNames)
{
    // Levels 0 to 3 choose a name. Any level outside that range, here 4 and -1, leaves the mask at
    // what it was before the call.
    struct Case {
        int level;
        const char *result;
    } cases[] = {{0, "LOG_DEBUG"},  {1, "LOG_DEBUG1"}, {2, "LOG_DEBUG2"},
                 {3, "LOG_DEBUG3"}, {4, "LOG_ERR"},    {-1, "LOG_ERR"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.level);
        // A heap copy, because the function may put another text in its place and the test frees
        // whatever the pointer holds afterwards.
        char *mask = strdup("LOG_ERR");
        logLevelName_(c.level, &mask);
        EXPECT_STREQ(mask, c.result);
        free(mask);
    }
    // A NULL address is accepted, for callers without a mask to change.
    logLevelName_(1, nullptr);
}

TEST_F(Startup, DynamicDebugOverrides)
{
    // The override name gets a "c" appended for "sbatchd" ("sbd" gives "sbdc") but not for "res".
    // An empty name counts as none, and level 4 is out of range, so the mask stays LOG_ERR.
    struct Case {
        const char *program;
        const char *fileName; // DYN_DBG_LOGFILENAME, or NULL
        const char *level;    // DYN_DBG_LOGLEVEL, or NULL
        const char *logName;  // the file expected in the override directory
        const char *mask;     // *maskName afterwards
    } cases[] = {
        {"sbatchd", "sbd", nullptr, "sbdc", "LOG_ERR"},
        {"res", "resx", nullptr, "resx", "LOG_ERR"},
        {"sbatchd", nullptr, "2", "sbatchd", "LOG_DEBUG2"},
        {"sbatchd", "", "4", "sbatchd", "LOG_ERR"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.program) + "/" + (c.fileName ? c.fileName : "-"));
        // Each case needs a closed logger, or the path checked below could be that of the case
        // before.
        logResetState_();
        logSetSyslogSink_(captureSyslog);
        c.fileName != nullptr ? putEnv("DYN_DBG_LOGFILENAME", c.fileName)
                              : dropEnv("DYN_DBG_LOGFILENAME");
        c.level != nullptr ? putEnv("DYN_DBG_LOGLEVEL", c.level) : dropEnv("DYN_DBG_LOGLEVEL");
        putEnv("DYN_DBG_LOGDIR", dir());
        char *mask = strdup("LOG_ERR");
        // The directory passed in does not exist. A log file can therefore only appear if
        // DYN_DBG_LOGDIR takes precedence.
        initDynDebugLog_(c.program, "/no/such/dir", 0, &mask);
        EXPECT_STREQ(mask, c.mask);
        EXPECT_EQ(fs::path(qz_logGetPath_()), logFile(c.logName));
        qz_logMsg(LOG_ERR, "dyn");
        EXPECT_NE(readFile(logFile(c.logName)).find(" 3 8.3 dyn"), std::string::npos);
        free(mask);
    }
}

TEST_F(Startup, DynamicDebugClassesAndTheServersMask)
{
    char *mask = strdup("LOG_ERR");
    putEnv("DYN_DBG_LOGCLASS", "12");
    // The number goes into the class word unchanged, 12 for "12", and the LOG_ERR mask keeps debug
    // lines off.
    initDynDebugLog_("sbatchd", dir().c_str(), 1, &mask);
    EXPECT_EQ(LogClassBits[0], 12);
    EXPECT_FALSE(qz_logLevelEnabled_(LOG_DEBUG));

    // The class list replaces the number; "res" on the standard error stream logs everything
    // up to LOG_DEBUG whatever the mask name says.
    putEnv("DYN_DBG_LOGCLASSARRAY", "LC_TRACE");
    initDynDebugLog_("res", dir().c_str(), 1, &mask);
    EXPECT_EQ(LogClassBits[0], LC_TRACE);
    EXPECT_EQ(qz_logGetMode_(), 2);
    EXPECT_TRUE(qz_logLevelEnabled_(LOG_DEBUG));
    EXPECT_STREQ(mask, "LOG_ERR");

    // Empty values count as unset.
    LogClassBits[0] = 5;
    putEnv("DYN_DBG_LOGCLASS", "");
    putEnv("DYN_DBG_LOGCLASSARRAY", "");
    initDynDebugLog_("sbatchd", dir().c_str(), 0, &mask);
    EXPECT_EQ(LogClassBits[0], 5);
    // DYN_DBG_LOGDIR is not set in this test, so the log goes to the directory given as an
    // argument.
    EXPECT_EQ(fs::path(qz_logGetPath_()), logFile("sbatchd"));
    free(mask);
}

TEST_F(Startup, VersionOptionReturnsToItsCaller)
{
    // Just the exact option "-V" counts: "-v" and "-Vx" give 0, and a further argument after "-V"
    // does no harm. QZM_INVOKE_CMD receives the program's name without its directory whether or
    // not the option is found.
    struct Case {
        std::vector<const char *> args;
        int result;
        const char *invokeCmd;
    } cases[] = {
        {{"/opt/qz/sbin/sbatchd", "-V"}, 1, "sbatchd"},
        {{"mbatchd", "-V", "-x"}, 1, "mbatchd"},
        {{"mbatchd", "-v"}, 0, "mbatchd"},
        {{"mbatchd", "-Vx"}, 0, "mbatchd"},
        {{"lim"}, 0, "lim"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args[0]);
        dropEnv("QZM_INVOKE_CMD");
        std::vector<char *> argv;
        for (const char *a : c.args)
            argv.push_back(const_cast<char *>(a));
        // The list ends with a NULL pointer like the argv of main(), and the count passed below
        // does not include it.
        argv.push_back(nullptr);
        testing::internal::CaptureStderr();
        int rc = handleDaemonVersionOption_(static_cast<int>(c.args.size()), argv.data(),
                                            "QZM 8.3, daemon\n");
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(rc, c.result);
        // The version text goes to the standard error stream unchanged, and nothing is written
        // there when the option is absent.
        EXPECT_EQ(err, c.result ? "QZM 8.3, daemon\n" : "");
        const char *invoke = getenv("QZM_INVOKE_CMD");
        EXPECT_STREQ(invoke != nullptr ? invoke : "", c.invokeCmd);
    }
    // A missing program name and a missing version text must not stop the option from being
    // recognised.
    char *none[] = {nullptr, const_cast<char *>("-V"), nullptr};
    EXPECT_EQ(handleDaemonVersionOption_(2, none, nullptr), 1);
    // With a count of 0 the argument list is not needed and may be NULL.
    EXPECT_EQ(handleDaemonVersionOption_(0, nullptr, "x"), 0);
}

TEST_F(Startup, PluginLibrarySearch)
{
#if defined(_WIN32)
    const std::string sep = ";";
#else
    const std::string sep = ":";
#endif
    // Absolute paths: on Windows they begin with a drive letter and its ":".
    const std::string lib = write("plugin.lib", "x");
    const std::string missing = (dir_ / "missing.lib").string();
    char dst[1024];

    // The first element does not exist, and the second is surrounded by blanks, a tab and a
    // newline. The result has to be the second one, trimmed.
    std::string list = missing + sep + " \t" + lib + " \n";
    ASSERT_EQ(getPluginLib(list.c_str(), dst, sizeof dst), 0);
    EXPECT_EQ(std::string(dst), lib);

    list = sep + "  " + sep + dir() + sep + lib; // empty elements passed over; a directory counts
    ASSERT_EQ(getPluginLib(list.c_str(), dst, sizeof dst), 0);
    EXPECT_EQ(std::string(dst), dir());

    // A path that is too long is cut and still reported as found: eight bytes hold seven
    // characters and the terminator. The caller cannot tell this from the return value.
    char small[8];
    ASSERT_EQ(getPluginLib(lib.c_str(), small, sizeof small), 0);
    EXPECT_EQ(std::string(small), lib.substr(0, 7));

    // An old value in the buffer, to show that a failed search leaves an empty string and not the
    // previous result.
    strcpy(dst, "old");
    list = missing + sep + missing + "2";
    EXPECT_EQ(getPluginLib(list.c_str(), dst, sizeof dst), -1);
    EXPECT_STREQ(dst, "");
    // A NULL list, a NULL buffer and a buffer size of 0 are each refused with -1.
    EXPECT_EQ(getPluginLib(nullptr, dst, sizeof dst), -1);
    EXPECT_EQ(getPluginLib(lib.c_str(), nullptr, 10), -1);
    EXPECT_EQ(getPluginLib(lib.c_str(), dst, 0), -1);
}

// A heap record with the given extended pairs (NULL for a missing name or value).
HostRusage makeUsage(const char *host, int base,
                     std::vector<std::pair<const char *, const char *>> pairs)
{
    // Starts with all fields zero, so fields that are not set here have a defined value.
    HostRusage r{};
    // Each text is a separate heap copy, because freeHostRusageArray_() releases them one by one.
    r.host = host != nullptr ? strdup(host) : nullptr;
    // Four consecutive values, so that two fields exchanged in the dump show up: base 10 gives mem
    // 10, swap 11, utime 12 and stime 13.
    r.mem = base;
    r.swap = base + 1;
    r.utime = base + 2;
    r.stime = base + 3;
    r.ext.count = static_cast<int32_t>(pairs.size());
    r.ext.entries =
        pairs.empty() ? nullptr : static_cast<PKVP *>(calloc(pairs.size(), sizeof(PKVP)));
    for (size_t i = 0; i < pairs.size(); i++) {
        r.ext.entries[i].name = pairs[i].first ? strdup(pairs[i].first) : nullptr;
        r.ext.entries[i].value = pairs[i].second ? strdup(pairs[i].second) : nullptr;
    }
    return r;
}

TEST_F(Startup, HostUsageDumpAndRelease)
{
    // Opens the mask so that the lines of the dump reach the capture function.
    qz_logSetMask(0x7ff);
    // Allocated with calloc() because the array itself is handed to the release function at the
    // end.
    auto *array = static_cast<HostRusage *>(calloc(2, sizeof(HostRusage)));
    array[0] = makeUsage("hostA", 10, {{"gpu", "2"}, {"fpga", nullptr}});
    array[1] = makeUsage(nullptr, 20, {});
    dumpHostRusage(2, array, nullptr);
    // Missing values have fixed replacements: "Unknown caller" for a NULL caller, "NULL" for the
    // host, and "unknown" for a pair without a value.
    const std::vector<std::string> expected = {
        "------dumpHostRusage in Unknown caller: Begin dumping host rusage -----",
        "Rusage on host hostA mem=10 swap=11 utime=12 stime=13",
        "host extended info[0] <gpu=2>",
        "host extended info[1] unknown",
        "Rusage on host NULL mem=20 swap=21 utime=22 stime=23",
        "------dumpHostRusage in Unknown caller: End dumping host rusage ------"};
    EXPECT_EQ(captured(), expected);

    // With a count of 0 nothing is released and the pointer stays as it is. With the real count
    // the array is released and the pointer becomes NULL, so the last two calls check a NULL
    // address and an already cleared pointer.
    HostRusage *kept = array;
    freeHostRusageArray_(0, &kept);
    EXPECT_EQ(kept, array);
    freeHostRusageArray_(2, &kept); // the sanitizer build sees every text go
    EXPECT_EQ(kept, nullptr);
    freeHostRusageArray_(1, nullptr);
    freeHostRusageArray_(1, &kept);
}

TEST(StartupVnode, ResourceNamedExactly)
{
    // The name must match entirely and in lower case: "vnodes" and "VNODE" do not count, and the
    // position in the list does not matter.
    struct Case {
        std::vector<const char *> resources;
        int result;
    } cases[] = {{{}, 0}, {{"linux", "vnode"}, 1}, {{"vnodes", "VNODE"}, 0}, {{"vnode"}, 1}};
    for (const Case &c : cases) {
        qzHostInfo host{};
        std::vector<char *> names;
        for (const char *r : c.resources)
            names.push_back(const_cast<char *>(r));
        host.nRes = static_cast<int32_t>(names.size());
        // The record borrows the pointers for the duration of the call; the vector and the
        // literals remain the owners.
        host.resources = names.empty() ? nullptr : names.data();
        EXPECT_EQ(hostHasVnode_(&host), c.result);
    }
    EXPECT_EQ(hostHasVnode_(nullptr), 0);
}

// Started by the virtual-cluster test as a daemon instance: appends the time and its
// arguments to the file it is given.
TEST(VirtualChild, Record)
{
    // In an ordinary run of the test program the variable is not set, as the fixture clears it
    // after each test, and this test skips itself.
    const char *path = getenv(kRecordVar);
    if (path == nullptr || *path == '\0')
        GTEST_SKIP() << "only as a started instance";
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::system_clock::now().time_since_epoch())
                        .count();
    // One line holds the time and the arguments, separated by "|". The parent splits it again at
    // these marks.
    std::string line = std::to_string(ms);
    for (const std::string &arg : testing::internal::GetArgvs())
        line += "|" + arg;
    // Opened for appending, because several instances write to the same file.
    std::ofstream(path, std::ios::app) << line << "\n";
}

// This program as a daemon: its directory and file name.
bool thisProgram(std::string *dirPart, std::string *namePart)
{
    char path[PORT_BINARY_PATH_MAX];
    // The function returns 1 on success. On any other result the two output strings are left
    // unchanged.
    if (getBinaryPathByPid(QZ_TEST_PID, path) != 1)
        return false;
    fs::path p(path);
    *dirPart = p.parent_path().string();
    *namePart = p.filename().string();
    return true;
}

std::vector<std::string> waitForLines(const fs::path &path, size_t count)
{
    std::vector<std::string> lines;
    // Waits up to 30 seconds, 300 rounds of 100 milliseconds, and reads the file from the start in
    // each round. When the time runs out it returns what it has, so the caller must check the
    // number of lines.
    for (int i = 0; i < 300 && lines.size() < count; i++) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        std::ifstream in(path);
        lines.clear();
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
    }
    return lines;
}

TEST_F(Startup, VirtualClusterStartsTheInstancesOfThisHost)
{
    std::string progDir;
    std::string progName;
    ASSERT_TRUE(thisProgram(&progDir, &progName));
    // The server directory is the one this program lies in, so that the instances started from
    // there are copies of this program.
    configure("QZM_LIM_PORT=7869\nQZM_LOGDIR=" + dir() + "\nQZM_LOG_MASK=LOG_DEBUG\n", progDir);
    ASSERT_EQ(initenv_(nullptr, nullptr), 0);
    // The backslash joins two lines into "starthost 2 ignored", which asks for two instances. The
    // word after the number and the comment are passed over, and so is the line of the other host.
    write("hostmap", "# host instances\n"
                     "otherhost 5\n"
                     "starthost \\\n"
                     "  2 ignored # two more\n");
    const fs::path record = dir_ / "instances.txt";
    // Set before the start, as the instances inherit the environment of this process.
    putEnv(kRecordVar, record.string());

    // The filter limits each instance to VirtualChild.Record. Without it an instance would run all
    // tests, this one included, and start further instances.
    char *argv[] = {const_cast<char *>("sbatchd"),
                    const_cast<char *>("--gtest_filter=VirtualChild.Record"), nullptr};
    const auto start = std::chrono::steady_clock::now();
    startVirtualClusterDaemons(progName.c_str(), argv, 2, 0);
    const auto took = std::chrono::steady_clock::now() - start;

    // Two starts with a second's pause each take about 2000 milliseconds; the limit leaves 100 for
    // the timer's inaccuracy.
    EXPECT_GE(took, std::chrono::milliseconds(1900)); // a second after each start
    EXPECT_EQ(virtualClusterMode, 1);
    // The parent keeps the configured port, 7869. Its instances get ports derived from it, checked
    // further down.
    EXPECT_STREQ(virtualHostName, "starthost:7869");
    // The LIM port pair agrees, the orchestrator's row taking the workload manager's value.
    EXPECT_STREQ(baseConfParams[AVU_LIM_PORT].value, "7869");
    // The log name has no ".exe". Where the program's name has none either, find() returns npos
    // and substr() keeps the whole name.
    EXPECT_NE(readFile(logFile(progName.substr(0, progName.find(".exe"))))
                  .find("VIRTUAL <" + progName +
                        "> on virtualHost=<starthost:7869> running in "
                        "virtualCluster"),
              std::string::npos);

    std::vector<std::string> lines = waitForLines(record, 2);
    ASSERT_EQ(lines.size(), 2u);
    std::vector<std::string> addresses;
    for (const std::string &line : lines) {
        SCOPED_TRACE(line);
        std::vector<std::string> fields;
        std::stringstream in(line);
        for (std::string f; std::getline(in, f, '|');)
            fields.push_back(f);
        ASSERT_EQ(fields.size(), 5u); // time, program, filter, "-m", address
        // The first argument may hold a directory, so just the file name is compared.
        EXPECT_EQ(fs::path(fields[1]).filename().string(), progName);
        EXPECT_EQ(fields[2], "--gtest_filter=VirtualChild.Record");
        EXPECT_EQ(fields[3], "-m");
        addresses.push_back(fields[4]);
    }
    // The instances may write in either order, so the addresses are sorted before the comparison.
    std::sort(addresses.begin(), addresses.end());
    // The ports go up in steps of ten from the parent's: 7869 + 10 and 7869 + 20.
    EXPECT_EQ(addresses, (std::vector<std::string>{"starthost:7879", "starthost:7889"}));
    // The pause between the starts is the parent's (took, above): when each child gets to
    // write its line depends on the machine's load.

    // An instance itself only opens its log.
    logResetState_();
    captured().clear();
    // virtualClusterMode is still 1 from the first call, so this call acts as an instance would.
    startVirtualClusterDaemons(progName.c_str(), argv, 2, 0);
    EXPECT_TRUE(wasLogged("startVirtualClusterDaemons(): VIRTUAL <" + progName +
                          "> on virtualHost=<starthost:7869> running in virtualCluster"));
    EXPECT_EQ(waitForLines(record, 2).size(), 2u);
}

TEST_F(Startup, VirtualClusterWithoutInstancesToStart)
{
    configure("QZM_LIM_PORT=7869\nQZM_LOG_MASK=LOG_DEBUG\n");
    ASSERT_EQ(initenv_(nullptr, nullptr), 0);
    // Opens the mask so that the messages below are captured.
    qz_logSetMask(0x7ff);
    char *argv[] = {const_cast<char *>("lim"), nullptr};

    startVirtualClusterDaemons("lim", argv, 1, 0);
    EXPECT_TRUE(wasLogged("startVirtualClusterDaemons() VIRTUAL daemon running in virtualCluster "
                          "but hostmap file not found "));

    // Host names are compared as a whole: "starthostx" must not be taken for "starthost". A host
    // that is not listed is no error, so nothing is logged.
    write("hostmap", "otherhost 2\nstarthostx 2\n");
    captured().clear();
    startVirtualClusterDaemons("lim", argv, 1, 0);
    EXPECT_TRUE(captured().empty());

    // The host is listed but without a number, which means no instances. Unlike the host that is
    // not listed, this is reported.
    write("hostmap", "otherhost 2\nstarthost\n");
    startVirtualClusterDaemons("lim", argv, 1, 0);
    EXPECT_TRUE(wasLogged("startVirtualClusterDaemons(): VIRTUAL Found myself in hostmap file "
                          "but no daemons to start up"));
    // In none of the three cases does the process turn into a virtual-cluster daemon.
    EXPECT_EQ(virtualClusterMode, 0);
}

TEST_F(Startup, VirtualClusterReportsAnInstanceThatCannotStart)
{
    // The server directory is the test's own, which contains no program called "nodaemon", so the
    // start must fail.
    configure("QZM_LIM_PORT=7000\nQZM_LOGDIR=" + dir() + "\nQZM_LOG_MASK=LOG_DEBUG\n", dir());
    ASSERT_EQ(initenv_(nullptr, nullptr), 0);
    write("hostmap", "starthost 1\n");
    char *argv[] = {const_cast<char *>("nodaemon"), nullptr};
    startVirtualClusterDaemons("nodaemon", argv, 1, 0);
    // The parent still takes its virtual name and mode: one failed instance does not undo them.
    EXPECT_EQ(virtualClusterMode, 1);
    EXPECT_STREQ(virtualHostName, "starthost:7000");
    EXPECT_TRUE(wasLogged("startVirtualClusterDaemons(): Failed to exec child, "));
}

#if defined(_WIN32)

// The number of entries of the object's access list; -1 for a null list or none.
int aclEntries(HANDLE object)
{
    PACL acl = nullptr;
    PSECURITY_DESCRIPTOR sd = nullptr;
    // The handle needs the READ_CONTROL right for this call. The list returned in acl lies inside
    // the descriptor sd.
    if (GetSecurityInfo(object, SE_WINDOW_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &acl,
                        nullptr, &sd) != ERROR_SUCCESS)
        return -1;
    // Read before the descriptor is released, since acl points into it and must not be freed on
    // its own.
    const int count = acl != nullptr ? acl->AceCount : -1;
    LocalFree(sd);
    return count;
}

TEST_F(Startup, StationAndDesktopGetAnExplicitAccessList)
{
    qz_logSetMask(0x7ff);
    // A desktop made without a descriptor: a null list, open to everybody.
    HDESK desk = CreateDesktopA("__qzm__", nullptr, nullptr, 0, GENERIC_ALL, nullptr);
    ASSERT_NE(desk, nullptr);
    // A second desktop, to check the function for a single object apart from the one that chooses
    // the station and desktop.
    HDESK other = CreateDesktopA("qzother", nullptr, nullptr, 0, GENERIC_ALL, nullptr);
    ASSERT_NE(other, nullptr);
    ASSERT_EQ(setUserObjectAllAccess(other), 1);
    EXPECT_GE(aclEntries(other), 3); // the process's user, SYSTEM, the administrators
    CloseDesktop(other);

    // Remembered because the process's window station must be the same after the call as before
    // it, also when opening the desktop fails.
    const HWINSTA before = GetProcessWindowStation();
    putEnv("QZM_LOGON_DESKTOP", "__qzm__");
    setWinStatDesktopAccess();
    EXPECT_TRUE(captured().empty());
    EXPECT_GE(aclEntries(desk), 3);
    EXPECT_EQ(GetProcessWindowStation(), before);
    // Opened with READ_CONTROL alone, which is enough to read the access list.
    HWINSTA station = OpenWindowStationA("WinSta0", FALSE, READ_CONTROL);
    ASSERT_NE(station, nullptr);
    EXPECT_GE(aclEntries(station), 3);
    CloseWindowStation(station);
    // The last handle to "__qzm__" is closed here, so the desktop ceases to exist. The later open
    // by that name relies on this to fail.
    CloseDesktop(desk);

    // Any other value means "Default".
    putEnv("QZM_LOGON_DESKTOP", "__qzm");
    setWinStatDesktopAccess();
    EXPECT_TRUE(captured().empty());
    HDESK def = OpenDesktopA("Default", 0, FALSE, READ_CONTROL);
    ASSERT_NE(def, nullptr);
    EXPECT_GE(aclEntries(def), 3);
    CloseDesktop(def);

    // Without the desktop "__qzm__" the open fails and is reported; "Default" is not tried.
    putEnv("QZM_LOGON_DESKTOP", "__qzm__");
    setWinStatDesktopAccess();
    EXPECT_TRUE(wasLogged("setWinStatDesktopAccess: OpenDesktop failed: "));
    EXPECT_EQ(GetProcessWindowStation(), before);

    // The failure message is cleared first, so that the empty list below speaks for the call
    // without the variable, which uses "Default" again.
    captured().clear();
    dropEnv("QZM_LOGON_DESKTOP");
    setWinStatDesktopAccess();
    EXPECT_TRUE(captured().empty());
}

#endif

} // namespace
