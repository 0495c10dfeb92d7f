// The engine context: start-up by daemon kind, persist-fail states with their texts, the
// working directory, copies, backups and control sums.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <cstring>
#include <filesystem>
#include <string>

#include "base/port/port_folder.h"
#include "base/runtime/hash.h"
#include "base/runtime/pathjoin.h"
#include "batch/liveconf/licctx.h"
#include "batch/liveconf/licplat.h"
#include "liveconf_support.h"
#include "tests/folderforms.h"

namespace
{

namespace fs = std::filesystem;
using livetest::readFile;
using livetest::writeFile;

// Runs the engine context against real files in a scratch folder and checks return codes, fail
// states and the exact texts users see. The engine keeps one shared context, so a test that starts
// it again first calls LiC_contextReset_; otherwise the working directory and fail state of the
// previous round would carry over. Starting comes first, since it records the working directory
// that backups and control sums rely on. Failures are then read back through the persist flag and
// its message. The control-sum tests add registered objects on top and edit the files behind the
// engine's back.
class ContextTest : public livetest::EngineTest
{
};

TEST_F(ContextTest, StartWithoutDirectory)
{
    // The advice depends on the daemon name alone: "mbd" is sent to an mbdrestart, "lim" to a
    // limrestart or a reconfig.
    struct Case {
        const char *daemon;
        const char *message;
    } cases[] = {
        {"mbd",
         "Live reconfiguration disabled because QZM_LIVE_CONFDIR parameter is not defined in "
         "qzm.conf.\nYou must configure QZM_LIVE_CONFDIR, run qzadmin reconfig and zivara "
         "mbdrestart to use verav."},
        {"lim",
         "Live reconfiguration disabled because QZM_LIVE_CONFDIR parameter is not defined in "
         "qzm.conf.\nYou must configure QZM_LIVE_CONFDIR and run qzadmin limrestart or "
         "qzadmin reconfig to use verav."},
    };
    for (const Case &c : cases) {
        // Drops the state left by the previous daemon, so the flag and message read below come
        // from this start.
        LiC_contextReset_();
        EXPECT_EQ(-1, LiC_confMappingInit("", 0, c.daemon));
        EXPECT_EQ(LIC_PERSIST_NO_CONFDIR, LiC_getPersistFailFlag());
        EXPECT_STREQ(c.message, LiC_getPersistMsg());
        EXPECT_EQ(1, LiC_isPersistBlocked());
        EXPECT_EQ(nullptr, LiC_getWorkDir());
    }
}

TEST_F(ContextTest, StartByDaemonKind)
{
    // The load information manager does not check (or create) the directory.
    EXPECT_EQ(-1, start("lim"));
    EXPECT_FALSE(fs::exists(work_));
    // The path is recorded although the start returned -1, so a caller can't take a non-null
    // working directory as proof of a successful start.
    EXPECT_STREQ(work_.string().c_str(), LiC_getWorkDir());
    LiC_contextReset_();
    // None of the three levels exists yet, so the start has to create the parents as well as the
    // last folder.
    work_ = dir_ / "a" / "b" / "work";
    EXPECT_EQ(0, start("mbd"));
    EXPECT_TRUE(fs::is_directory(work_));
    EXPECT_EQ(0, LiC_getPersistFailFlag());
    // A message is the state's text, a newline, then its guidance. With state 0 both parts are
    // empty and the newline alone remains.
    EXPECT_STREQ("\n", LiC_getPersistMsg());
    // Without this check the comparison below would also hold for zero calls on both sides.
    EXPECT_GT(livetest::enterCalls, 0);
    EXPECT_EQ(livetest::enterCalls, livetest::leaveCalls);
    EXPECT_EQ(1, *LiC_firstNameFlag());
    // Ending calls the path-end callback once and drops the context, so LiC_getContext has nothing
    // to return afterwards.
    LiC_confMappingEnd();
    EXPECT_EQ(1, livetest::pathEndCalls);
    EXPECT_EQ(nullptr, LiC_getContext());
}

TEST_F(ContextTest, UncreatableDirectory)
{
    // A plain file in the place of a parent folder makes creation fail whatever rights the test
    // runs with, which taking away permissions would not do for an administrator.
    writeFile(dir_ / "file", "x");
    work_ = dir_ / "file" / "work";
    EXPECT_EQ(-1, start("mbd"));
    EXPECT_EQ(LIC_PERSIST_NO_CREATE, LiC_getPersistFailFlag());
    EXPECT_EQ("Live reconfiguration cannot create <" + work_.string() +
                  ">.\nYou must make QZM_LIVE_CONFDIR accessible and run zivara mbdrestart or "
                  "zivara reconfig to use verav.",
              LiC_getPersistMsg());
    // A check only: no directory is needed.
    LiC_setPersistCheckMode(1);
    // The very path that just failed now passes, because check mode is on.
    EXPECT_EQ(0, LiC_checkWorkingDir(work_.string().c_str()));
    LiC_setPersistCheckMode(0);
}

TEST_F(ContextTest, StickyStates)
{
    ASSERT_EQ(0, start());
    // This state sticks: a later failure must not replace it, or the administrator would lose the
    // name of the file that was changed first.
    LiC_setPersistFailFlag(LIC_PERSIST_MANUAL, "/c/qzb.hosts");
    // Copied into a string, so the comparison after the second call is against the old text and
    // not against whatever the engine's pointer shows by then.
    const std::string manual = LiC_getPersistMsg();
    EXPECT_EQ("Live reconfiguration disabled due to manual change in configuration file "
              "</c/qzb.hosts>.\nYou must run zivara mbdrestart or zivara reconfig to use verav.",
              manual);
    LiC_setPersistFailFlag(LIC_PERSIST_NO_ACCESS, "/c/other");
    EXPECT_EQ(LIC_PERSIST_MANUAL, LiC_getPersistFailFlag());
    EXPECT_EQ(manual, LiC_getPersistMsg());
    // A good control-sum check clears it.
    EXPECT_EQ(0, LiC_CheckObjectConfControlSum(nullptr));
    EXPECT_EQ(0, LiC_getPersistFailFlag());
    // Texts and guidance of every state.
    struct Case {
        // The sticky column is what LiC_isPersistBlocked has to return: states 3, 6 and 13 are set
        // without blocking. The text column leaves out the guidance.
        int state;
        int sticky;
        const char *text;
    } cases[] = {
        {1, 1, "Live reconfiguration disabled because of internal persistence failure."},
        {3, 0, "Live reconfiguration disabled because QZM_LIVE_CONFDIR directory does not exist."},
        {5, 1, "Live reconfiguration disabled due to error writing configuration file"},
        {6, 0, ""},
        {9, 1, "Live reconfiguration disabled by incomplete operation."},
        {10, 1, "Live reconfiguration disabled by primary QZM administrator"},
        {11, 1,
         "Live reconfiguration disabled because request was made to reorder user group, but "
         "qzb.users contains time-based configuration."},
        {13, 0, ""},
    };
    for (const Case &c : cases) {
        // State 0 clears a blocking state. Without it the one from the previous round could hold
        // its place, as the manual change did above, and the new state would not be taken.
        LiC_setPersistFailFlag(0, nullptr);
        LiC_setPersistFailFlag(c.state, nullptr);
        EXPECT_EQ(c.sticky, LiC_isPersistBlocked()) << c.state;
        EXPECT_STREQ(c.text, LiC_getPersistFailText()) << c.state;
        EXPECT_EQ(std::string(c.text) + "\n" + LiC_getPersistGuidance(), LiC_getPersistMsg());
    }
    LiC_setPersistFailFlag(0, nullptr);
    // State 12 is checked by its guidance, which differs from the other advice: it names qzb.hosts
    // and asks for verav to be run again.
    LiC_setPersistFailFlag(12, nullptr);
    EXPECT_STREQ("To complete this request, remove time-based configuration from qzb.hosts and run "
                 "zivara mbdrestart or zivara reconfig. After removing time-based configuration, "
                 "run verav again.",
                 LiC_getPersistGuidance());
}

TEST_F(ContextTest, HistoryFailTexts)
{
    // Filled beforehand, so the empty string expected next proves that the call writes the buffer
    // even when no history failure is set.
    char buf[256] = "unchanged";
    LiC_getHistoryFailMsg(buf, sizeof buf, "/w/hist");
    EXPECT_STREQ("", buf);
    LiC_setHistoryFailFlag(2);
    LiC_getHistoryFailMsg(buf, sizeof buf, "/w/hist");
    EXPECT_STREQ("Live reconfiguration cannot access history file </w/hist>", buf);
    LiC_setHistoryFailFlag(1);
    // The size counts the terminator: 20 bytes leave room for 19 characters, and the longer
    // message is cut there instead of running over.
    LiC_getHistoryFailMsg(buf, 20, "/w/hist");
    EXPECT_STREQ("Live reconfigurati", std::string(buf).substr(0, 18).c_str());
    EXPECT_EQ(19u, strlen(buf));
    strcpy(buf, "kept");
    // Neither a size of 0 nor a null file name may touch the buffer; "kept" has to survive both
    // calls.
    LiC_getHistoryFailMsg(buf, 0, "/w/hist");
    LiC_getHistoryFailMsg(buf, 10, nullptr);
    EXPECT_STREQ("kept", buf);
}

TEST_F(ContextTest, CopyKeepsTimesAndRights)
{
    const fs::path from = dir_ / "from", to = dir_ / "to";
    // An empty source has no bytes to copy, yet the target must still appear; the licStat on it
    // further down confirms that it does.
    writeFile(from, "");
    // Fifty hours back, so a target that merely got the time of its own creation can't match.
    const auto when = fs::file_time_type::clock::now() - std::chrono::hours(50);
    fs::last_write_time(from, when);
    EXPECT_EQ(0, LiC_copyFile(from.string().c_str(), to.string().c_str()));
    EXPECT_EQ("", readFile(to));
    LicFileStatus a, b;
    ASSERT_EQ(0, licStat(from.string().c_str(), &a));
    ASSERT_EQ(0, licStat(to.string().c_str(), &b));
    EXPECT_EQ(a.mtime, b.mtime);
    EXPECT_EQ(a.mode, b.mode);

    // The last byte differs from the other 19999, so a lost or misplaced tail shows in the
    // comparison.
    std::string big(20000, 'x');
    big[19999] = 'y';
    writeFile(from, big);
    // The target already exists from the first copy, so its rights have to be changed to match and
    // can't just come from creating it.
    fs::permissions(from, fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(0, LiC_copyFile(from.string().c_str(), to.string().c_str()));
    EXPECT_EQ(big, readFile(to));
    ASSERT_EQ(0, licStat(from.string().c_str(), &a));
    ASSERT_EQ(0, licStat(to.string().c_str(), &b));
    EXPECT_EQ(a.mode, b.mode);
    // A source that is not there: the target keeps what it had.
    EXPECT_EQ(-1, LiC_copyFile((dir_ / "none").string().c_str(), to.string().c_str()));
    EXPECT_EQ(big, readFile(to));
    // The parent folder "no" is missing, and the copy reports that instead of creating it.
    EXPECT_EQ(-1, LiC_copyFile(from.string().c_str(), (dir_ / "no" / "dir").string().c_str()));
    EXPECT_EQ(-1, LiC_copyFile(nullptr, to.string().c_str()));
}

TEST_F(ContextTest, Backups)
{
    ASSERT_EQ(0, start());
    writeFile(conf_ / "qzb.hosts", "Begin Host\nEnd Host\n");
    EXPECT_EQ(0, LiC_backupConfFile("qzb.hosts"));
    EXPECT_EQ("Begin Host\nEnd Host\n", readFile(work_ / "qzb.hosts.bak"));
    // Names that would leave the working directory are refused.
    for (const char *bad : {"../qzb.hosts", "a/b", "a\\b", "..", ""}) {
        // Cleared for each name, so the write failure seen below was raised by this refusal and
        // not left by the one before.
        LiC_setPersistFailFlag(0, nullptr);
        EXPECT_EQ(-1, LiC_backupConfFile(bad)) << bad;
        EXPECT_EQ(LIC_PERSIST_WRITE, LiC_getPersistFailFlag());
    }
    // Looks one level up, where "../qzb.hosts" could have put its backup had the name been
    // accepted.
    EXPECT_FALSE(fs::exists(dir_ / "qzb.hosts.bak"));
    LiC_setPersistFailFlag(0, nullptr);
    EXPECT_EQ(-1, LiC_backupConfFile("qzb.missing"));
    EXPECT_EQ(LIC_PERSIST_WRITE, LiC_getPersistFailFlag());
    // The message names the backup that could not be written, with its ".bak" ending, rather than
    // the missing source.
    EXPECT_NE(nullptr, strstr(LiC_getPersistMsg(), "qzb.missing.bak>."));
}

// The working folder as an administrator writes it, with its separator at its end and on
// Windows given with "\\?\" (with or without its '\\' or '/'), and one past 260 characters
// that the start makes: its probe and backups land in it, and a failed backup names its file
// with one separator.
TEST_F(ContextTest, AWorkingFolderInEveryFormTakesItsBackups)
{
    ASSERT_EQ(0, start());
    writeFile(conf_ / "qzb.hosts", "Begin Host\nEnd Host\n");
    const std::string work = work_.string();
    auto forms = folderForms(work);
#if defined(_WIN32)
    const std::string prefix = "\\\\?\\";
#else
    const std::string prefix;
#endif
    // The two names alone add up to 270 characters, so the path passes 260 however short the
    // scratch folder is. They are split in two because file systems commonly limit a single name
    // to 255.
    const std::string deep =
        prefix + work + QZ_PATH_SEP + std::string(120, 'd') + QZ_PATH_SEP + std::string(150, 'e');
    // The second member is the folder without its closing separator; the expected message is built
    // from it.
    forms.push_back({deep + QZ_PATH_SEP, deep});
    forms.push_back({deep, deep});
    for (const auto &[given, base] : forms) {
        SCOPED_TRACE(given);
        // The engine must start anew to take this spelling of the folder.
        LiC_contextReset_();
        work_ = given;
        ASSERT_EQ(0, start()) << LiC_getPersistMsg();
        EXPECT_EQ(1, LiC_dirWritable(given.c_str()));
        EXPECT_EQ(0, LiC_backupConfFile("qzb.hosts"));
        EXPECT_EQ("Begin Host\nEnd Host\n", livetest::readFile(fs::path(base) / "qzb.hosts.bak"));
        // Several spellings lead to the same folder. A backup left lying there would let the next
        // round pass without writing one.
        fs::remove(fs::path(base) / "qzb.hosts.bak");
        EXPECT_EQ(-1, LiC_backupConfFile("qzb.missing"));
        EXPECT_NE(nullptr, strstr(LiC_getPersistMsg(),
                                  ("<" + base + QZ_PATH_SEP "qzb.missing.bak>.").c_str()))
            << LiC_getPersistMsg();
    }
    // The folder past 260 characters, empty in its upper one, goes with it.
    EXPECT_EQ(0, portRemoveFolder_(deep.substr(0, deep.rfind(QZ_PATH_SEP[0])).c_str(), 0));
}

// Four objects are spread over three files, and the files differ on purpose: one is shared by two
// objects, one is never written and one belongs to the cluster. The sums are taken last in SetUp,
// so a file that a test adds later has none until the test asks for it.
class ControlSumTest : public livetest::EngineTest
{
  protected:
    void SetUp() override
    {
        EngineTest::SetUp();
        ASSERT_EQ(0, start());
        addObject(2, "Host", 2, "qzb.hosts");
        addObject(3, "HostGroup", 2, "qzb.hosts");
        addObject(5, "Queue", 3, "qzb.queues");
        addObject(9, "Cluster", 4, "qzm.cluster.c1");
        writeFile(conf_ / "qzb.hosts", std::string(120, 'h'));
        writeFile(conf_ / "qzm.cluster.c1", "x");
        LiC_createControlSums(nullptr);
    }
    // Moves the modification time into the past and leaves size and contents alone.
    void touch(const fs::path &p, int hoursBack)
    {
        fs::last_write_time(p, fs::file_time_type::clock::now() - std::chrono::hours(hoursBack));
    }
};

TEST_F(ControlSumTest, RecordsExistingFilesOnce)
{
    // One sum for four objects: Host and HostGroup share qzb.hosts, and the other two files are
    // left out.
    HashTable *sums = LiC_getControlSums();
    // The queue file does not exist; the cluster file is the load information manager's.
    EXPECT_EQ(1, sums->count);
    // The key is the path as the daemon's path callback gives it.
    const std::string path = conf_.string() + "/qzb.hosts";
    // SetUp has already recorded this path, so a second request returns null and the entry in the
    // table stays as it was.
    EXPECT_EQ(nullptr, LiC_CreateAConfControlSum(path.c_str(), "qzb.hosts", 0));
    auto *sum = static_cast<LiCControlSum *>(h_findEnt_(sums, path.c_str())->data);
    EXPECT_EQ(120, sum->size);
    EXPECT_EQ(0, sum->backedUp);
    EXPECT_EQ(0, sum->inWorkDir);
    EXPECT_EQ(0, LiC_CheckObjectConfControlSum(nullptr));
}

TEST_F(ControlSumTest, ManualChanges)
{
    const fs::path hosts = conf_ / "qzb.hosts";
    // The time that SetUp's sums were taken with. Putting it back is what makes the file count as
    // unchanged again.
    const auto stamp = fs::last_write_time(hosts);
    struct Case {
        const char *what;
        std::function<void()> change;
    } cases[] = {
        {"time only", [&] { touch(hosts, 3); }},
        // Same size and time, other bytes: only the contents tell.
        {"contents only",
         [&] {
             writeFile(hosts, std::string(119, 'h') + "x");
             // Writing gave the file a new time; the old one is restored so that time and size
             // (119 + 1 = 120 bytes) both agree with the sum.
             fs::last_write_time(hosts, stamp);
         }},
        {"removed", [&] { fs::remove(hosts); }},
        {"working copy beside it", [&] { writeFile(work_ / "qzb.hosts", "w"); }},
    };
    for (const Case &c : cases) {
        // Undoes the previous case completely: contents, time, working copy and the sticky manual
        // state.
        writeFile(hosts, std::string(120, 'h'));
        fs::last_write_time(hosts, stamp);
        std::error_code ec;
        // The error code overload doesn't throw if the copy can't be removed.
        fs::remove(work_ / "qzb.hosts", ec);
        LiC_setPersistFailFlag(0, nullptr);
        // The check has to pass before the change, so the failure after it can be put down to this
        // case alone.
        ASSERT_EQ(0, LiC_CheckObjectConfControlSum(nullptr)) << c.what;
        c.change();
        EXPECT_EQ(-1, LiC_CheckObjectConfControlSum(nullptr)) << c.what;
        EXPECT_EQ(LIC_PERSIST_MANUAL, LiC_getPersistFailFlag()) << c.what;
    }
}

TEST_F(ControlSumTest, EmptyFileThatDisappearedIsNoChange)
{
    const fs::path queues = conf_ / "qzb.queues";
    writeFile(queues, "");
    // SetUp ran while the queue file was missing, so its sum is made by hand. It records a size of
    // 0, which is why the loss is tolerated here while losing the 120-byte hosts file counts as a
    // manual change.
    ASSERT_NE(nullptr, LiC_CreateAConfControlSum(queues.string().c_str(), "qzb.queues", 0));
    fs::remove(queues);
    EXPECT_EQ(0, LiC_CheckObjectConfControlSum(nullptr));
}

TEST_F(ControlSumTest, EngineWrittenFilesMustStayWritable)
{
    const fs::path copy = work_ / "qzb.queues";
    writeFile(copy, "Begin Queue\nEnd Queue\n");
    // The last argument 1 marks the sum as a working-directory file that is already backed up;
    // SetUp's sum for qzb.hosts has both marks at 0. With a sum of its own, the working copy
    // doesn't count as a manual change.
    LiCControlSum *sum = LiC_CreateAConfControlSum(copy.string().c_str(), "qzb.queues", 1);
    ASSERT_NE(nullptr, sum);
    EXPECT_EQ(1, sum->inWorkDir);
    EXPECT_EQ(1, sum->backedUp);
    EXPECT_EQ(0, LiC_CheckObjectConfControlSum(nullptr));
}

TEST(LiveConfUtil, SmallHelpers)
{
    // Blanks, tabs, newlines and backslashes go from both ends, while the blank between a and b
    // stays.
    char text[] = " \t\\a b\\\n ";
    EXPECT_STREQ("a b", LiC_trim(text));
    EXPECT_EQ(nullptr, LiC_trim(nullptr));
    char word[] = "abc";
    EXPECT_EQ(0, LiC_toUpper(word));
    EXPECT_STREQ("ABC", word);
    // Null is accepted here with 0, whereas LiC_makeDirPath below answers it with -1.
    EXPECT_EQ(0, LiC_toUpper(nullptr));
    LiC_sleepSeconds(0.5f);
    EXPECT_EQ(1, LiC_isPlainFileName("qzb.users"));
    EXPECT_EQ(0, LiC_isPlainFileName(".."));
    // The yes-or-no helpers answer 0 for a null path, so callers need no check of their own.
    EXPECT_EQ(0, LiC_fileExists(nullptr));
    EXPECT_EQ(0, LiC_dirWritable(nullptr));
    EXPECT_EQ(0, LiC_fileWritable(nullptr));
    EXPECT_EQ(-1, LiC_makeDirPath(nullptr));
}

TEST(LiveConfUtil, RegistrationsNeedAnEngine)
{
    LiC_contextReset_();
    ListHead *lines = listCreate("l");
    // With no context to keep it in, the registration fails and the list stays with the test,
    // which destroys it at the end.
    EXPECT_EQ(-1, LiC_registerLineList(1, lines));
    EXPECT_EQ(-1, LiC_registerObjectConf(nullptr));
    EXPECT_EQ(-1, LiC_setLimitNameFunc(nullptr));
    EXPECT_EQ(-1, LiC_setFileAccessHooks(nullptr, nullptr));
    EXPECT_EQ(-1, LiC_setConfPathFunc(nullptr));
    // Lookups without an engine give their "nothing found" answers, null and 0, instead of the -1
    // of the registrations.
    EXPECT_EQ(nullptr, LiC_getObjectConf(1));
    EXPECT_EQ(0, LiC_isTimeBasedConf(1));
    listDestroy(lines, nullptr);
}

} // namespace
