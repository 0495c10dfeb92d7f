// The logger end to end: files, lines, folding, rotation, the system-log fallback and the
// caller's error numbers, with a fake clock and a fake system log.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "base/env/confenv.h"
#include "base/env/confsvc.h"
#include "base/runtime/errors.h"
#include "base/runtime/lent.h"
#include "base/runtime/avuswitch.h"
#include "base/runtime/errors.h"
#include "base/runtime/log.h"
#include "base/runtime/log_internal.h"
#include "base/runtime/refusal.h"
#include "base/port/port.h"
#if !defined(_WIN32)
#include <sys/stat.h>

#include "base/posix/systemlog.h"
#include "refusedlayouts.h"
#include "spareuser.h"
#endif

namespace fs = std::filesystem;

namespace
{

const time_t kStart = 1700000000;
time_t fakeNow = kStart;
time_t fakeClock()
{
    return fakeNow;
}

struct SyslogEntry {
    int level;
    std::string text;
};
std::vector<SyslogEntry> syslogSeen;
void fakeSyslog(int level, const char *text)
{
    syslogSeen.push_back({level, text});
}

// "%s %d:%d " with the ctime text minus its weekday.
std::string stamp(time_t t)
{
    return std::string(ctime(&t) + 4, 20) + " " + std::to_string(getpid()) + ":" +
           std::to_string(portThreadId_()) + " ";
}

std::vector<std::string> readLines(const std::string &path)
{
    std::vector<std::string> lines;
    std::ifstream in(path, std::ios::binary);
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        lines.push_back(line);
    }
    return lines;
}

void writeFile(const std::string &path, const std::string &content)
{
    std::ofstream(path, std::ios::binary) << content;
}

std::string readFile(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class Logger : public ::testing::Test
{
  protected:
#if defined(_WIN32)
    static constexpr char kTmpVar[] = "TMP";
#else
    static constexpr char kTmpVar[] = "TMPDIR";
#endif
    std::string dir;
    std::string tmpEnv;
    // The variable as the process had it, taken once: putenv keeps the pointer.
    static std::string &savedTmpEnv()
    {
        static std::string saved = [] {
            const char *old = getenv(kTmpVar);
            return std::string(kTmpVar) + "=" + (old != nullptr ? old : "");
        }();
        return saved;
    }

    void SetUp() override
    {
        logResetState_();
        fakeNow = kStart;
        logSetClock_(fakeClock);
        syslogSeen.clear();
        logSetSyslogSink_(fakeSyslog);
        static char host[] = "VIRTUAL_HOSTNAME=node7:2";
        portPutEnv_(host);
        // The name service lends the local host's name; here it answers as it would.
        qzLendLocalHostName_([]() -> const char * { return getenv("VIRTUAL_HOSTNAME"); });
        dir = (fs::temp_directory_path() /
               ("qzlog-" + std::to_string(getpid()) + "-" +
                testing::UnitTest::GetInstance()->current_test_info()->name()))
                  .string();
        fs::remove_all(dir);
        fs::create_directories(dir);
        // The system's temporary directory is a plain file here, so that unusable log
        // directories end in the system log rather than in the temporary directory.
        // It is read once and kept, so the variable is put back at once (the test framework
        // needs a real temporary directory for its own files).
        (void)savedTmpEnv();
        tmpEnv = std::string(kTmpVar) + "=" + dir + "/not-a-dir";
        writeFile(dir + "/not-a-dir", "");
        portPutEnv_(tmpEnv.data());
        confSvcReset_();
        (void)getTempDir_();
        portPutEnv_(savedTmpEnv().data());
    }

    void TearDown() override
    {
        confSvcReset_();
        logResetState_();
        logSetClock_(nullptr);
        logSetSyslogSink_(nullptr);
        std::error_code ec;
        fs::remove_all(dir, ec);
    }

#if !defined(_WIN32)
    // avu.conf owned by the spare user, named by AVU_CONFDIR until dropSpareUsersConf.
    bool useSpareUsersConf()
    {
        static std::string confEnv;
        const std::string confDir = dir + "-conf";
        fs::create_directories(confDir);
        writeFile(confDir + "/avu.conf", "");
        confEnv = "AVU_CONFDIR=" + confDir;
        portPutEnv_(confEnv.data());
        return chown((confDir + "/avu.conf").c_str(), qztest::kSpareUid, qztest::kSpareGid) == 0;
    }
    void dropSpareUsersConf()
    {
        static char noConf[] = "AVU_CONFDIR=";
        portPutEnv_(noConf);
        fs::remove_all(dir + "-conf");
    }
#endif

    // The temporary directory becomes tmp, a folder made for the test.
    void useTempDir(const std::string &tmp)
    {
        static std::string tmpVar;
        fs::create_directories(tmp);
        tmpVar = std::string(kTmpVar) + "=" + tmp;
        portPutEnv_(tmpVar.data());
        confSvcReset_();
        (void)getTempDir_();
        portPutEnv_(savedTmpEnv().data());
    }

    // The log's name as the logger joins it, with the platform's separator.
    std::string file(const std::string &program, const char *kind = "log")
    {
#if defined(_WIN32)
        const char *sep = "\\";
#else
        const char *sep = "/";
#endif
        return dir + sep + program + "." + kind + ".node7.2.txt";
    }
};

TEST_F(Logger, FileIsNamedAfterBareProgramAndHost)
{
    const struct {
        const char *given;
        const char *bare;
    } cases[] = {
        {"C:\\apps\\bin/QzmCommand.EXE", "QzmCommand"},
        {"d:qzsub.eXe", "qzsub"},
        {"/usr/bin/tool.exe2", "tool.exe2"},
    };
    for (const auto &c : cases) {
        qz_logOpen(c.given, dir.c_str(), 0, "LOG_INFO");
        EXPECT_EQ(qz_logGetMode_(), 1) << c.given;
        EXPECT_EQ(std::string(qz_logGetPath_()), file(c.bare));
        EXPECT_TRUE(fs::is_regular_file(file(c.bare))) << c.given;
    }
}

TEST_F(Logger, LinesCarryTimeProcessThreadLevelAndVersion)
{
    qz_logOpen("qzd", dir.c_str(), 0, "LOG_INFO");
    qz_logMsg(LOG_INFO, "hello %d %s", 5, "five");
    qz_logMsg(LOG_DEBUG, "dropped by the mask");
    fakeNow += 3;
    setLogVersionText_("8.3");
    qz_logMsg(LOG_ERR, "later");
    EXPECT_EQ(readLines(file("qzd")), (std::vector<std::string>{
                                          stamp(kStart) + "6 1.2.6 hello 5 five",
                                          stamp(kStart + 3) + "3 8.3 later",
                                      }));

    // A line without a level into a stream of the caller's.
    std::string own = dir + "/own.txt";
    FILE *fp = fopen(own.c_str(), "w");
    ASSERT_NE(fp, nullptr);
    qz_logToFile_(fp, "no level %d", 7);
    fclose(fp);
    EXPECT_EQ(readLines(own), std::vector<std::string>{stamp(kStart + 3) + "8.3 no level 7"});
}

TEST_F(Logger, InvalidMaskGivesWarningAndIsLoggedOnceOpen)
{
    qz_logOpen("qzd", dir.c_str(), 0, "log_info");
    qz_logMsg(LOG_INFO, "not at LOG_WARNING");
    qz_logMsg(LOG_WARNING, "at LOG_WARNING");
    std::vector<std::string> lines = readLines(file("qzd"));
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].substr(0, stamp(kStart).size() + 8), stamp(kStart) + "3 1.2.6 ");
    EXPECT_NE(lines[0].find("Invalid log mask log_info defined in the "), std::string::npos);
    EXPECT_EQ(lines[1], stamp(kStart) + "4 1.2.6 at LOG_WARNING");
}

TEST_F(Logger, RepeatsAreFoldedWithinSixHundredSeconds)
{
    qz_logOpen("qzd", dir.c_str(), 0, "LOG_WARNING");
    for (int i = 0; i < 5; i++) {
        fakeNow = kStart + i;
        qz_logMsg(LOG_ERR, "same %s", "text");
    }
    fakeNow = kStart + 10;
    qz_logMsg(LOG_ERR, "other");
    fakeNow = kStart + 20;
    qz_logMsg(LOG_ERR, "other");
    fakeNow = kStart + 10 + 599;
    qz_logMsg(LOG_ERR, "other");
    fakeNow = kStart + 10 + 600; // 600 s after the last written line
    qz_logMsg(LOG_ERR, "other");
    EXPECT_EQ(readLines(file("qzd")), (std::vector<std::string>{
                                          stamp(kStart) + "3 1.2.6 same text",
                                          stamp(kStart + 4) + "Last message repeated 4 time(s).",
                                          stamp(kStart + 10) + "3 1.2.6 other",
                                          stamp(kStart + 609) + "Last message repeated 2 time(s).",
                                          stamp(kStart + 610) + "3 1.2.6 other",
                                      }));
}

TEST_F(Logger, RotatesBySizeWithNineCharacterNames)
{
    const std::string program = "longprogramname";
    auto rotated = [&](int k) {
        return dir + "/longprogr.log.node7.2." + std::to_string(k) + ".txt";
    };
    std::string big(1048577, 'x');
    writeFile(file(program), big);
    writeFile(rotated(1), "one");
    writeFile(rotated(2), "two");
    writeFile(rotated(3), "three");
    qz_logOpen(program.c_str(), dir.c_str(), 0, "LOG_WARNING");
    qz_logSetRotation(1, 3);
    qz_logSetRotation(0, 9); // ignored
    qz_logMsg(LOG_ERR, "after");
    EXPECT_EQ(readLines(file(program)), std::vector<std::string>{stamp(kStart) + "3 1.2.6 after"});
    EXPECT_EQ(fs::file_size(rotated(1)), big.size());
    EXPECT_EQ(readFile(rotated(2)), "one");
    EXPECT_EQ(readFile(rotated(3)), "two");
    EXPECT_FALSE(fs::exists(rotated(4)));

    // Checked at most once a second; a file at exactly the limit is not beyond it.
    writeFile(file(program), big);
    qz_logMsg(LOG_ERR, "same second");
    EXPECT_EQ(readFile(rotated(2)), "one");
    EXPECT_GT(fs::file_size(file(program)), big.size());
    writeFile(file(program), std::string(1048576, 'y'));
    fakeNow += 1;
    qz_logMsg(LOG_ERR, "at the limit");
    EXPECT_EQ(readFile(rotated(2)), "one");
    fakeNow += 1;
    qz_logMsg(LOG_ERR, "beyond it");
    EXPECT_EQ(readFile(rotated(3)), "one");
    EXPECT_EQ(fs::file_size(rotated(2)), big.size());
    EXPECT_EQ(readFile(rotated(1)).substr(0, 1048576) == std::string(1048576, 'y'), true);
    EXPECT_EQ(readLines(file(program)),
              std::vector<std::string>{stamp(fakeNow) + "3 1.2.6 beyond it"});
}

TEST_F(Logger, PerformanceLogSharesModeAndMask)
{
    qz_logOpen("qzd", dir.c_str(), 0, "LOG_ERR");
    qz_logOpenPerf("qzd", dir.c_str(), 0, "LOG_INFO");
    qz_logPerfMsg(LOG_INFO, "perf line");
    qz_logMsg(LOG_INFO, "main line");
    EXPECT_EQ(readLines(file("qzd", "perflog")),
              std::vector<std::string>{stamp(kStart) + "6 1.2.6 perf line"});
    EXPECT_EQ(readLines(file("qzd")),
              std::vector<std::string>{stamp(kStart) + "6 1.2.6 main line"});
}

TEST_F(Logger, ErrorDirectivesUseTheCallersErrors)
{
    qz_logOpen("qzd", dir.c_str(), 0, "LOG_DEBUG");
    errno = 10061 + 100000;
    qz_logMsg(LOG_ERR, "%s: connect() failed, %m.", "callLim_");
    qzerrno = QZE_SOCK_SYS;
    portSetLastError_(10061);
    qz_logMsg(LOG_ERR, "%s failed: %M (%m)", "send");
    portSetLastError_(10054);
    qz_logMsg(LOG_ERR, "recv: %N");
    qzerrno = 0;
    EXPECT_EQ(readLines(file("qzd")),
              (std::vector<std::string>{
                  stamp(kStart) + "3 1.2.6 callLim_: connect() failed, Connection refused.",
                  stamp(kStart) + "3 1.2.6 send failed: A socket operation has failed: Connection "
                                  "refused (%m)",
                  stamp(kStart) + "3 1.2.6 recv: Connection reset by peer",
              }));
}

TEST_F(Logger, CallersErrorsAreLeftAlone)
{
    auto check = [](const char *where) {
        errno = 10054 + 100000;
        portSetLastError_(10060);
        qzerrno = QZE_NO_MEM;
        // A caller that logs before it says its own refusal still finds it.
        qzNoteRefusal_("the caller's reason");
        qz_logMsg(LOG_ERR, "%M %m %N");
        qz_logPerfMsg(LOG_ERR, "plain");
        EXPECT_EQ(errno, 10054 + 100000) << where;
        EXPECT_EQ(portGetLastError_(), 10060u) << where;
        EXPECT_EQ(qzerrno, QZE_NO_MEM) << where;
        EXPECT_STREQ(qzLastRefusal_(), "the caller's reason") << where;
        qzerrno = 0;
        qzClearRefusal_();
    };
    qz_logOpen("qzd", dir.c_str(), 0, "LOG_ERR");
    check("file");
    std::string notADir = dir + "/plain";
    writeFile(notADir, "");
    qz_logOpen("qzd", notADir.c_str(), 0, "LOG_ERR");
    ASSERT_EQ(qz_logGetMode_(), 0);
    check("system log");
    testing::internal::CaptureStderr();
    qz_logOpen("qzd", dir.c_str(), 1, "LOG_ERR");
    check("standard error");
    testing::internal::GetCapturedStderr();
}

TEST_F(Logger, SystemLogGetsFirstOfARunThenEveryEleventh)
{
    qz_logMsg(LOG_EMERG, "before any open the mask is empty");
    EXPECT_TRUE(syslogSeen.empty());

    std::string notADir = dir + "/plain";
    writeFile(notADir, "");
    qz_logOpen("qzd", notADir.c_str(), 0, "LOG_DEBUG3");
    EXPECT_EQ(qz_logGetMode_(), 0);
    EXPECT_STREQ(qz_logGetPath_(), "");
    for (int i = 0; i < 25; i++)
        qz_logMsg(LOG_ERR, "down %d", 1);
    qz_logMsg(LOG_DEBUG2, "deep");
    // First, once, why neither the folder nor the temporary folder (a file here) takes them.
    ASSERT_EQ(syslogSeen.size(), 6u);
    for (int i = 0; i < 2; i++)
        EXPECT_NE(
            syslogSeen[i].text.find("is a file, not a folder; its lines go to the system log"),
            std::string::npos)
            << syslogSeen[i].text;
    EXPECT_NE(syslogSeen[0].text.find(file("qzd").replace(0, dir.size(), notADir)),
              std::string::npos)
        << syslogSeen[0].text;
    for (int i = 2; i < 5; i++) {
        EXPECT_EQ(syslogSeen[i].text, "down 1");
        EXPECT_EQ(syslogSeen[i].level, LOG_ERR);
    }
    EXPECT_EQ(syslogSeen[5].text, "deep");
    EXPECT_EQ(syslogSeen[5].level, LOG_DEBUG); // capped
}

TEST_F(Logger, FileModeAlsoOffersToTheSystemLog)
{
    qz_logOpen("qzd", dir.c_str(), 0, "LOG_ERR");
    for (int i = 0; i < 12; i++)
        qz_logMsg(LOG_ERR, "again");
    ASSERT_EQ(syslogSeen.size(), 2u);
    EXPECT_EQ(readLines(file("qzd")).size(), 1u); // the rest is folded
}

#if !defined(_WIN32)
// The Linux system log keeps the event log's rules: up to the level QZM_LOG_MASK_WIN allows
// (errors when unset), never a notice, never a debug line; the file keeps them all.
TEST_F(Logger, LinuxSystemLogTakesOnlyWhatItsMaskAllows)
{
    logSetSyslogSink_(nullptr);
    static std::vector<std::string> written;
    written.clear();
    posixSetSystemLogWriter_(
        [](int level, const char *text) { written.push_back(std::to_string(level) + " " + text); });
    qz_logOpen("qzd", dir.c_str(), 0, "LOG_DEBUG");
    struct Case {
        const char *mask;
        std::vector<std::string> want;
    };
    const Case cases[] = {
        {nullptr, {"3 error"}},
        {"LOG_INFO", {"3 error", "4 warning", "6 info"}},
        {"log_err", {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.mask != nullptr ? c.mask : "unset");
        free(baseConfParams[QZM_LOG_MASK_WIN].value);
        baseConfParams[QZM_LOG_MASK_WIN].value = c.mask != nullptr ? strdup(c.mask) : nullptr;
        written.clear();
        for (const auto &[level, text] :
             std::vector<std::pair<int, const char *>>{{LOG_DEBUG, "debug"},
                                                       {LOG_NOTICE, "notice"},
                                                       {LOG_INFO, "info"},
                                                       {LOG_WARNING, "warning"},
                                                       {LOG_ERR, "error"}})
            qz_logMsg(level, "%s", text);
        std::vector<std::string> sorted = written;
        std::sort(sorted.begin(), sorted.end());
        EXPECT_EQ(sorted, c.want);
    }
    const std::vector<std::string> lines = readLines(file("qzd"));
    EXPECT_EQ(lines.size(), 15u) << "every line reaches the file";
    free(baseConfParams[QZM_LOG_MASK_WIN].value);
    baseConfParams[QZM_LOG_MASK_WIN].value = nullptr;
    posixSetSystemLogWriter_(nullptr);
}
#endif

TEST_F(Logger, UnusableDirectoriesFallBackToTheSystemLog)
{
    // Too long: the mask still counts, the mask message is not logged.
    std::string longDir(1025, 'd');
    qz_logOpen("qzd", longDir.c_str(), 0, "bogus");
    EXPECT_EQ(qz_logGetMode_(), 0);
    EXPECT_TRUE(syslogSeen.empty());
    qz_logMsg(LOG_WARNING, "still logged");
    ASSERT_EQ(syslogSeen.size(), 1u);
    EXPECT_EQ(syslogSeen[0].text, "still logged");

    // No directory, and a temporary directory that is a file: the mask message goes to the
    // system log, after why the files are not used.
    syslogSeen.clear();
    qz_logOpen("qzd", "", 0, "bogus");
    EXPECT_EQ(qz_logGetMode_(), 0);
    // (Each name once: on Linux the temporary folder's second try is another name.)
    ASSERT_GE(syslogSeen.size(), 2u);
    for (size_t i = 0; i + 1 < syslogSeen.size(); i++)
        EXPECT_NE(syslogSeen[i].text.find("is a file, not a folder"), std::string::npos);
    EXPECT_EQ(syslogSeen.back().level, LOG_ERR);
    EXPECT_EQ(syslogSeen.back().text.rfind("Invalid log mask bogus", 0), 0u);

    // The log file's name is taken by a directory.
    fs::create_directories(file("qzd"));
    qz_logOpen("qzd", dir.c_str(), 0, "LOG_ERR");
    EXPECT_EQ(qz_logGetMode_(), 0);
    EXPECT_STREQ(qz_logGetPath_(), "");
}

TEST_F(Logger, FileThatBecomesUnusableSendsToSystemLogUntilItIsBack)
{
    qz_logOpen("qzd", dir.c_str(), 0, "LOG_ERR");
    ASSERT_EQ(qz_logGetMode_(), 1);
    fs::remove(file("qzd"));
    fs::create_directories(file("qzd"));
    qz_logMsg(LOG_ERR, "while blocked");
    qz_logMsg(LOG_ERR, "still blocked");
    EXPECT_EQ(qz_logGetMode_(), 0);
    // Why the lines left the file is said once, before them.
    ASSERT_EQ(syslogSeen.size(), 3u);
    EXPECT_NE(syslogSeen[0].text.find(file("qzd")), std::string::npos) << syslogSeen[0].text;
    EXPECT_NE(syslogSeen[0].text.find("not a plain file"), std::string::npos) << syslogSeen[0].text;
    EXPECT_EQ(syslogSeen[1].text, "while blocked");
    EXPECT_EQ(syslogSeen[2].text, "still blocked");
    fs::remove(file("qzd"));
    qz_logMsg(LOG_ERR, "back");
    EXPECT_EQ(qz_logGetMode_(), 1);
    EXPECT_EQ(readLines(file("qzd")), std::vector<std::string>{stamp(kStart) + "3 1.2.6 back"});
}

TEST_F(Logger, HardLinkedFileIsNotWritten)
{
    std::string other = dir + "/other.txt";
    writeFile(file("qzd"), "");
    std::error_code ec;
    fs::create_hard_link(file("qzd"), other, ec);
    portFileInfo info{};
    if (ec || portFileInfo_(file("qzd").c_str(), &info) != 0 || info.nLinks != 2)
        GTEST_SKIP() << "no link counts here";
    qz_logOpen("qzd", dir.c_str(), 0, "LOG_ERR");
    EXPECT_EQ(qz_logGetMode_(), 0);
    qz_logMsg(LOG_ERR, "not into the linked file");
    EXPECT_EQ(readFile(other), "");
}

#if !defined(_WIN32)
// An unprivileged user who can write the log directory plants a link under the log's name:
// the logger running as root neither writes nor changes what the link names.
TEST_F(Logger, LinksPlantedInTheLogDirectoryAreRefused)
{
    if (!qztest::isRoot())
        GTEST_SKIP() << "needs root to act as another user";
    // Writable by everyone and not sticky, so the kernel's own link protection stays out.
    ASSERT_EQ(chmod(dir.c_str(), 0777), 0);
    const std::string secret = dir + "-secret";
    writeFile(secret, "root only\n");
    ASSERT_EQ(chmod(secret.c_str(), 0600), 0);
    const std::string absent = dir + "-absent";
    const struct {
        const char *what;
        std::string target;
    } cases[] = {{"link to a root file", secret}, {"dangling link", absent}};
    for (const auto &c : cases) {
        fs::remove(file("qzd"));
        const std::string link = file("qzd");
        const std::string target = c.target;
        ASSERT_EQ(qztest::asSpareUser([&] { return symlink(target.c_str(), link.c_str()) == 0; }),
                  0)
            << c.what;
        qz_logOpen("qzd", dir.c_str(), 0, "LOG_ERR");
        qz_logMsg(LOG_ERR, "secret line");
        EXPECT_EQ(readFile(secret), "root only\n") << c.what;
        struct stat st;
        ASSERT_EQ(stat(secret.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u) << c.what;
        EXPECT_FALSE(fs::exists(absent)) << c.what;
        EXPECT_NE(qz_logGetMode_(), 1) << c.what;
    }
    fs::remove(secret);
}
// A folder every user may write, as the temporary directory is: another user's file under the
// log's name is never appended to (they could read every line), and a file the logger creates
// there stays its own, so the next message can use it.
TEST_F(Logger, InASharedFolderOnlyOurOwnFileIsAppendedTo)
{
    if (!qztest::isRoot())
        GTEST_SKIP() << "needs root to act as another user";
    ASSERT_EQ(chmod(dir.c_str(), 01777), 0);
    const std::string log = file("qzd");
    ASSERT_TRUE(qztest::spareUserFile(log));
    qz_logOpen("qzd", dir.c_str(), 0, "LOG_ERR");
    qz_logMsg(LOG_ERR, "secret line");
    qz_logMsg(LOG_ERR, "second secret");
    EXPECT_EQ(readFile(log), "");
    EXPECT_NE(qz_logGetMode_(), 1);
    // The refusal once, in the system log where the lines now go, then the lines.
    ASSERT_EQ(syslogSeen.size(), 3u);
    EXPECT_NE(syslogSeen[0].text.find(log), std::string::npos) << syslogSeen[0].text;
    EXPECT_NE(syslogSeen[0].text.find("system log"), std::string::npos) << syslogSeen[0].text;
    EXPECT_EQ(syslogSeen[1].text, "secret line");
    EXPECT_EQ(syslogSeen[2].text, "second secret");

    // Our own file is used; a new one is not handed to the configuration's owner.
    fs::remove(log);
    ASSERT_TRUE(useSpareUsersConf());
    qz_logOpen("qzd", dir.c_str(), 0, "LOG_ERR");
    qz_logMsg(LOG_ERR, "first");
    qz_logMsg(LOG_ERR, "second");
    dropSpareUsersConf();
    EXPECT_EQ(qz_logGetMode_(), 1);
    EXPECT_EQ(readLines(log), (std::vector<std::string>{stamp(kStart) + "3 1.2.6 first",
                                                        stamp(kStart) + "3 1.2.6 second"}));
    struct stat st;
    ASSERT_EQ(stat(log.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 0u);
}

// A folder its group may write is shared with every member (unless the group is root's): a
// member's file under the log's name is not appended to, and the logger's own file there stays
// root's, not handed to the configuration's owner.
TEST_F(Logger, AFolderItsGroupMayWriteIsShared)
{
    if (!qztest::isRoot())
        GTEST_SKIP() << "needs root to act as another user";
    ASSERT_TRUE(useSpareUsersConf());
    const std::string log = file("qzd");
    for (const qztest::GroupFolder &c : qztest::kGroupFolders) {
        fs::remove(log);
        ASSERT_EQ(chown(dir.c_str(), 0, c.group), 0) << c.what;
        ASSERT_EQ(chmod(dir.c_str(), 0775), 0) << c.what;
        if (c.shared) {
            ASSERT_TRUE(qztest::spareUserFile(log)) << c.what;
            syslogSeen.clear();
            qz_logOpen("qzd", dir.c_str(), 0, "LOG_ERR");
            qz_logMsg(LOG_ERR, "secret line");
            EXPECT_EQ(readFile(log), "") << c.what;
            EXPECT_NE(qz_logGetMode_(), 1) << c.what;
            ASSERT_FALSE(syslogSeen.empty()) << c.what;
            EXPECT_NE(syslogSeen[0].text.find(log), std::string::npos)
                << c.what << ": " << syslogSeen[0].text;
            fs::remove(log);
        }
        qz_logOpen("qzd", dir.c_str(), 0, "LOG_ERR");
        qz_logMsg(LOG_ERR, "ours, in a folder of %s", c.what);
        EXPECT_EQ(qz_logGetMode_(), 1) << c.what;
        EXPECT_EQ(
            readLines(log),
            std::vector<std::string>{stamp(kStart) + "3 1.2.6 ours, in a folder of " + c.what})
            << c.what;
        struct stat st;
        ASSERT_EQ(stat(log.c_str(), &st), 0) << c.what;
        EXPECT_EQ(st.st_uid, c.shared ? 0u : qztest::kSpareUid) << c.what;
    }
    dropSpareUsersConf();
}
#endif

#if !defined(_WIN32)
// Every refusal of root's log file is said once, in one line, in the system log where the
// lines then go: the file, its owner, who else may write the folder (the group by name,
// "others", or the one an access list lets) and what fixes it.
TEST_F(Logger, RefusalsAreSaidOnceInTheSystemLog)
{
    if (!qztest::isRoot())
        GTEST_SKIP() << "needs root to act as another user";
    const std::string log = file("qzd");
    const std::string secret = dir + "-secret";
    writeFile(secret, "root only\n");
    for (const qztest::RefusedLayout &c : qztest::kRefusedLayouts) {
        const qztest::Planted planted = qztest::plantRefused(c, dir, log, secret);
        if (planted == qztest::Planted::kNoLists) {
            std::cout << "skipped (no access lists here): " << c.what << "\n";
            continue;
        }
        ASSERT_EQ(planted, qztest::Planted::kDone) << c.what;
        logResetState_();
        syslogSeen.clear();
        qz_logOpen("qzd", dir.c_str(), 0, "LOG_ERR");
        qz_logMsg(LOG_ERR, "first");
        qz_logMsg(LOG_ERR, "second");
        EXPECT_EQ(readFile(secret), "root only\n") << c.what;
        std::vector<std::string> said;
        for (const SyslogEntry &e : syslogSeen)
            if (e.text.find(log) != std::string::npos)
                said.push_back(e.text);
        ASSERT_EQ(said.size(), 1u) << c.what;
        EXPECT_NE(said[0].find(qztest::spareUserText()), std::string::npos)
            << c.what << ": " << said[0];
        EXPECT_NE(said[0].find(qztest::writersOf(c)), std::string::npos)
            << c.what << ": " << said[0];
        EXPECT_NE(said[0].find("system log"), std::string::npos) << c.what << ": " << said[0];
        EXPECT_EQ(said[0].find('\n'), std::string::npos) << said[0];
        fs::remove(log);
        // Root's own log in the same folder is used, and nothing is said.
        syslogSeen.clear();
        qz_logOpen("qzd", dir.c_str(), 0, "LOG_ERR");
        qz_logMsg(LOG_ERR, "ours");
        EXPECT_EQ(qz_logGetMode_(), 1) << c.what;
        EXPECT_EQ(readLines(log), std::vector<std::string>{stamp(kStart) + "3 1.2.6 ours"})
            << c.what;
        ASSERT_EQ(syslogSeen.size(), 1u) << c.what;
        EXPECT_EQ(syslogSeen[0].text, "ours");
    }
    removexattr(dir.c_str(), "system.posix_acl_access");
    fs::remove(secret);
}

// The main log and the performance log both refused: each is said once, however their
// messages alternate.
TEST_F(Logger, TwoRefusedLogsAreEachSaidOnce)
{
    if (!qztest::isRoot())
        GTEST_SKIP() << "needs root to act as another user";
    ASSERT_EQ(chmod(dir.c_str(), 01777), 0);
    qz_logOpen("qzd", dir.c_str(), 0, "LOG_ERR");
    qz_logOpenPerf("qzd", dir.c_str(), 0, "LOG_ERR");
    // Taken by another user after they were opened.
    for (const char *kind : {"log", "perflog"}) {
        fs::remove(file("qzd", kind));
        ASSERT_TRUE(qztest::spareUserFile(file("qzd", kind))) << kind;
    }
    for (int i = 0; i < 3; i++) {
        qz_logMsg(LOG_ERR, "main %d", i);
        qz_logPerfMsg(LOG_ERR, "perf %d", i);
    }
    for (const char *kind : {"log", "perflog"}) {
        EXPECT_EQ(readFile(file("qzd", kind)), "") << kind;
        const long n =
            std::count_if(syslogSeen.begin(), syslogSeen.end(), [&](const SyslogEntry &e) {
                return e.text.find(file("qzd", kind)) != std::string::npos;
            });
        EXPECT_EQ(n, 1) << kind;
    }
}

// A user whose log folder they cannot write falls back to the temporary folder: the first line
// there says which file could not be used and why.
TEST_F(Logger, AFallBackToTheTemporaryFolderIsSaidThere)
{
    if (!qztest::isRoot())
        GTEST_SKIP() << "needs root to act as another user";
    const std::string tmp = dir + "-tmp";
    useTempDir(tmp);
    ASSERT_EQ(chmod(tmp.c_str(), 01777), 0);
    ASSERT_EQ(chmod(dir.c_str(), 0755), 0);
    const std::string logDir = dir;
    ASSERT_EQ(qztest::asSpareUser([&] {
                  qz_logOpen("qzd", logDir.c_str(), 0, "LOG_ERR");
                  qz_logMsg(LOG_ERR, "first");
                  qz_logMsg(LOG_ERR, "second");
                  return qz_logGetMode_() == 1;
              }),
              0);
    const std::string moved = tmp + "/qzd.log.node7.2.txt";
    const std::vector<std::string> lines = readLines(moved);
    ASSERT_EQ(lines.size(), 3u) << readFile(moved);
    EXPECT_NE(lines[0].find(file("qzd")), std::string::npos) << lines[0];
    EXPECT_NE(lines[0].find("its lines go to " + tmp), std::string::npos) << lines[0];
    EXPECT_EQ(lines[0].substr(lines[0].size() - 20), "/qzd.log.node7.2.txt") << lines[0];
    EXPECT_NE(lines[0].find("Permission denied"), std::string::npos) << lines[0];
    EXPECT_NE(lines[0].find(" 3 1.2.6 qzd: "), std::string::npos) << lines[0];
    EXPECT_NE(lines[1].find("first"), std::string::npos);
    fs::remove_all(tmp);
}

// A log folder that cannot be used for any reason but its absence is said once, first in the
// temporary folder's file that takes the lines, for the log and the performance log alike; a
// missing folder moves them without a word. Once the folder is fixed, a new open takes it.
TEST_F(Logger, OnlyAMissingFolderMovesTheLinesWithoutAWord)
{
    const std::string tmp = dir + "-tmp";
    useTempDir(tmp);
    writeFile(dir + "/plain", "");
    struct Case {
        const char *what;
        std::string folder;
        const char *suffix; // of the file in the temporary folder
        const char *cause;  // NULL: nothing is said
    };
    const Case cases[] = {
        {"a missing folder", dir + "/missing/deeper", ".txt", nullptr},
        {"a folder setting that names a file", dir + "/plain", "", "is a file, not a folder"},
        {"a file on the way", dir + "/plain/deeper", "", "is a file, not a folder"},
        {"a name longer than the file system takes", dir + "/" + std::string(300, 'n'), "",
         strerror(ENAMETOOLONG)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        logResetState_();
        for (int open = 0; open < 2; open++) {
            qz_logOpen("qzd", c.folder.c_str(), 0, "LOG_ERR");
            qz_logOpenPerf("qzd", c.folder.c_str(), 0, "LOG_ERR");
            qz_logMsg(LOG_ERR, "first");
            qz_logPerfMsg(LOG_ERR, "timed");
            qz_logMsg(LOG_ERR, "second");
        }
        EXPECT_EQ(qz_logGetMode_(), 1);
        for (const char *kind : {"log", "perflog"}) {
            SCOPED_TRACE(kind);
            const std::string moved = tmp + "/qzd." + kind + ".node7.2" + c.suffix;
            const std::string content = readFile(moved);
            const std::vector<std::string> lines = readLines(moved);
            fs::remove(moved);
            const size_t said = c.cause != nullptr ? 1 : 0;
            const size_t ours = std::string(kind) == "log" ? 4 : 2;
            ASSERT_EQ(lines.size(), ours + said) << content;
            EXPECT_NE(lines[said].find(std::string(kind) == "log" ? "first" : "timed"),
                      std::string::npos)
                << lines[said];
            if (said == 0)
                continue;
            EXPECT_NE(lines[0].find("qzd: log file " + c.folder + "/qzd." + kind + ".node7.2.txt"),
                      std::string::npos)
                << lines[0];
            EXPECT_NE(lines[0].find(c.cause), std::string::npos) << lines[0];
            EXPECT_EQ(lines[0].substr(lines[0].size() - moved.size() - 16),
                      "its lines go to " + moved)
                << lines[0];
        }
    }
    // The folder fixed: the next open writes there, and says nothing.
    fs::remove(dir + "/plain");
    fs::create_directories(dir + "/plain");
    qz_logOpen("qzd", (dir + "/plain").c_str(), 0, "LOG_ERR");
    qz_logOpenPerf("qzd", (dir + "/plain").c_str(), 0, "LOG_ERR");
    qz_logMsg(LOG_ERR, "fixed");
    qz_logPerfMsg(LOG_ERR, "fixed too");
    EXPECT_EQ(readLines(dir + "/plain/qzd.log.node7.2.txt"),
              std::vector<std::string>{stamp(kStart) + "3 1.2.6 fixed"});
    EXPECT_EQ(readLines(dir + "/plain/qzd.perflog.node7.2.txt"),
              std::vector<std::string>{stamp(kStart) + "3 1.2.6 fixed too"});
    EXPECT_TRUE(fs::is_empty(tmp));
    fs::remove_all(tmp);
}
#endif

TEST_F(Logger, StandardErrorMode)
{
    testing::internal::CaptureStderr();
    qz_logOpen("qzd", dir.c_str(), 1, "LOG_WARNING");
    qz_logMsg(LOG_WARNING, "to stderr");
    qz_logMsg(LOG_INFO, "dropped");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), stamp(kStart) + "4 1.2.6 to stderr\n");
    EXPECT_EQ(qz_logGetMode_(), 2);
    EXPECT_FALSE(fs::exists(file("qzd")));
}

TEST_F(Logger, LongMessagesAreCut)
{
    qz_logOpen("qzd", dir.c_str(), 0, "LOG_ERR");
    std::string huge(40000, 'm');
    qz_logMsg(LOG_ERR, "%s", huge.c_str());
    std::vector<std::string> lines = readLines(file("qzd"));
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], stamp(kStart) + "3 1.2.6 " + std::string(16383, 'm'));
    ASSERT_EQ(syslogSeen.size(), 1u);
    EXPECT_EQ(syslogSeen[0].text.size(), 32767u);
}

TEST_F(Logger, PathAccessorsAndDroppingTheFile)
{
    qz_logOpen("qzd", dir.c_str(), 0, "LOG_DEBUG");
    qz_logDropFile_(1); // a debug mask keeps the file
    EXPECT_EQ(qz_logGetMode_(), 1);
    qz_logSetMask(0x1f);
    qz_logDropFile_(0);
    EXPECT_EQ(qz_logGetMode_(), 1);
    qz_logDropFile_(1);
    EXPECT_EQ(qz_logGetMode_(), 0);

    std::string longPath(2000, 'p');
    qz_logSetPath_(longPath.c_str());
    EXPECT_EQ(std::string(qz_logGetPath_()), longPath.substr(0, 1023));
    qz_logClearPath_();
    EXPECT_STREQ(qz_logGetPath_(), "");
    qz_logMsg(LOG_ERR, "to the system log");
    ASSERT_FALSE(syslogSeen.empty());
    EXPECT_EQ(syslogSeen.back().text, "to the system log");
}

} // namespace
