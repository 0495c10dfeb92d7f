// Task lists: the cluster's and the user's task files, the task separator QZM_TRS, the look-ups,
// changes, listings, the file syntax and its errors, writing back; and the working directory.
#include <gtest/gtest.h>

#include <unistd.h>
#if !defined(_WIN32)
#include <sys/resource.h>
#endif

#include <csignal>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "base/env/confenv.h"
#include "base/env/confstate.h"
#include "base/conf/tasklist.h"
#include "base/runtime/errors.h"
#include "base/runtime/hash.h"
#include "base/runtime/util.h"

namespace fs = std::filesystem;

namespace
{

// Drives the task lists from reading the cluster's and the user's files through look-ups and
// changes in memory to writing them back. TaskListTest gives each test a reset environment and a
// scratch directory as QZM_CONFDIR, with helpers to write a file and load the lists; the free
// functions turn the C calls' buffers and arrays into strings and vectors to compare. The loaded
// lists belong to the process, so a test that looks at them calls load first, with the separator
// already in the environment. Tests of readTaskFile_ and writeTaskFile_ use hash tables of their
// own.
std::string dataDir()
{
    const char *env = getenv("QZ_TEST_DATA_DIR");
    return std::string(env != nullptr && env[0] != '\0' ? env : QZ_TEST_DATA_DIR) + "/tasks";
}

// Replaces a row of the base table directly, without a new start. The row owns its string, so the
// old one is freed and a copy stored; an empty value becomes a null row, which means unset.
void setParam(int pos, const std::string &value)
{
    free(baseConfParams[pos].value);
    baseConfParams[pos].value = value.empty() ? nullptr : putstr_(value.c_str());
}

// The user's home as the system gives it: HOMEDRIVE and HOMEPATH on Windows, HOME on Linux
// (empty: no home).
void setHome(const std::string &dir)
{
#if defined(_WIN32)
    setEnvVar_("HOMEDRIVE", dir.empty() ? "" : dir.substr(0, 2).c_str());
    setEnvVar_("HOMEPATH", dir.empty() ? "" : dir.substr(2).c_str());
#else
    setEnvVar_("HOME", dir.c_str());
#endif
}

// Asks for the list with 1 as second argument, for which the tests expect ascending order. A
// failed call returns -1, the loop then does not run, and the result is an empty vector, the same
// as for an empty list.
std::vector<std::string> listOf(int (*list)(char ***, int))
{
    char **entries = nullptr;
    int n = list(&entries, 1);
    std::vector<std::string> out;
    for (int i = 0; i < n; i++)
        out.emplace_back(entries[i]);
    return out;
}

// Returns the requirement text and, through result, the look-up's own return value. The buffer is
// not initialised here, so the look-up must leave a terminated string in it even when it finds
// nothing.
std::string requirementOf(const char *task, int mode = 0, int *result = nullptr)
{
    char req[TASK_ENTRY_SIZE];
    int r = lookupTaskResReq_(task, req, mode);
    if (result != nullptr)
        *result = r;
    return req;
}

class TaskListTest : public ::testing::Test
{
  protected:
    // The order matters: the variables are cleared and the state reset first, QZM_ENVDIR must name
    // the test's configuration before initenv_ reads it, and the QZM_CONFDIR row is replaced last
    // because the start fills it from the file.
    void SetUp() override
    {
        const char *home = getenv("HOME");
        savedHome = home != nullptr ? home : "";
        for (const char *name : {"QZM_TRS", "HOMEDRIVE", "HOMEPATH", "PWD", "CWD"})
            setEnvVar_(name, "");
        confEnvReset_();
        setEnvVar_("QZM_ENVDIR", (dataDir() + "/conf").c_str());
        ASSERT_EQ(initenv_(nullptr, nullptr), 0);
        dir = fs::temp_directory_path() / ("qztask-" + std::to_string(std::random_device{}()));
        fs::create_directories(dir);
        setParam(QZM_CONFDIR, dir.string());
    }
    // Puts HOME back and resets the process state, so that the next test does not inherit lists or
    // variables. The error code overload keeps a failed removal from throwing.
    void TearDown() override
    {
        for (const char *name : {"QZM_TRS", "HOMEDRIVE", "HOMEPATH", "PWD", "CWD", "QZM_ENVDIR"})
            setEnvVar_(name, "");
        setEnvVar_("HOME", savedHome.c_str());
        confEnvReset_();
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
    // The lists read again from the cluster directory and the home given.
    int load(const std::string &confDir, const std::string &home)
    {
        // Both places are set before the read, as the loader takes them from the row and the
        // environment. An empty home leaves the cluster's file alone in play.
        setParam(QZM_CONFDIR, confDir);
        setHome(home);
        return loadTaskLists_();
    }
    // Written in binary so that the line ends stay as given on Windows too. The temporary stream
    // closes at the end of its statement, so the file is complete when the path is returned.
    std::string write(const std::string &name, const std::string &text)
    {
        fs::path path = dir / name;
        std::ofstream(path, std::ios::binary) << text;
        return path.string();
    }
    // The test's scratch directory, which also serves as a cluster directory without a task file
    // until a test writes one.
    fs::path dir;
    // HOME as it was before the test; an unset HOME is kept as an empty string.
    std::string savedHome;
};

TEST_F(TaskListTest, UserFileAloneGivesTheRequirement)
{
    // The scratch directory holds no qzm.task here, so the load succeeds on the user's file alone.
    ASSERT_EQ(load(dir.string(), dataDir() + "/useronly"), 0);
    int result = 0;
    // With no QZM_TRS set, a path is matched by its last part: /usr/bin/make finds the entry make.
    EXPECT_EQ(requirementOf("/usr/bin/make", 0, &result), "select[mem>100]");
    EXPECT_EQ(result, 1);
    EXPECT_STREQ(qz_remotetaskreq("make"), "select[mem>100]");
    EXPECT_EQ(requirementOf("cc", 0, &result), "");
    EXPECT_EQ(result, 0);
}

TEST_F(TaskListTest, UserFileChangesTheClusterLists)
{
    ASSERT_EQ(load(dataDir() + "/cluster", ""), 0);
    EXPECT_EQ(listOf(qz_listlocaltasks), (std::vector<std::string>{"emacs", "make", "vi"}));
    EXPECT_EQ(listOf(qz_listremotetasks),
              (std::vector<std::string>{"cc/type==any", "lint", "plain", "quoted/select[swp>10]",
                                        "sim/select[mem>100] rusage[mem=50]"}));

    // A second load starts from the files again instead of adding to the first. The user's file
    // then takes emacs and make out of the local list and lint out of the remote one, and adds ls
    // locally and make, with a requirement, remotely.
    ASSERT_EQ(load(dataDir() + "/cluster", dataDir() + "/user"), 0);
    EXPECT_EQ(listOf(qz_listlocaltasks), (std::vector<std::string>{"ls", "vi"}));
    EXPECT_EQ(
        listOf(qz_listremotetasks),
        (std::vector<std::string>{"cc/type==any", "make/select[mem>100]", "plain",
                                  "quoted/select[swp>10]", "sim/select[mem>100] rusage[mem=50]"}));
    EXPECT_STREQ(qz_remotetaskreq("/opt/sim"), "select[mem>100] rusage[mem=50]");
    // An entry without a requirement gives an empty string, while a task that is not in the remote
    // list gives nullptr. Callers have to tell the two apart.
    EXPECT_STREQ(qz_remotetaskreq("plain"), "");
    EXPECT_EQ(qz_remotetaskreq("vi"), nullptr);
    EXPECT_EQ(qz_remotetaskreq(nullptr), nullptr);
}

TEST_F(TaskListTest, LookupModes)
{
    ASSERT_EQ(load(dataDir() + "/cluster", ""), 0);
    struct Case {
        const char *task;
        int mode;
        // The look-up's return value: 1 when the task may go to another host, 0 when not.
        int result;
        const char *req;
    } cases[] = {
        {"cc", 0, 1, "type==any"},
        {"/usr/bin/cc", 0, 1, "type==any"},
        {"plain", 0, 1, ""},
        {"unlisted", 0, 0, ""},
        {"unlisted", TASK_LOOKUP_NOT_LOCAL, 1, ""},
        {"vi", TASK_LOOKUP_NOT_LOCAL, 0, ""},
        {"/bin/vi", 0, 0, ""},
        {"cc", TASK_LOOKUP_NOT_LOCAL, 1, "type==any"},
        {nullptr, TASK_LOOKUP_NOT_LOCAL, 0, ""},
    };
    // The rows differ most for a task in neither list: mode 0 answers 0 for "unlisted", while
    // TASK_LOOKUP_NOT_LOCAL answers 1 with an empty requirement. The local entry vi stays at 0 in
    // both modes, and so does a null task.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.task != nullptr ? c.task : "NULL");
        int result = -1;
        EXPECT_EQ(requirementOf(c.task, c.mode, &result), c.req);
        EXPECT_EQ(result, c.result);
    }
    // The buffer may be null when just the answer is wanted.
    EXPECT_EQ(lookupTaskResReq_("cc", nullptr, 0), 1);
}

TEST_F(TaskListTest, SeparatorFromQzmTrs)
{
    write("qzm.task", "Begin RemoteTasks\ncc:type==any\n\"/opt/sim:select[mem>1]\"\n"
                      "a/b\nEnd RemoteTasks\n");
    // Set before the load because entries are split into name and requirement while the file is
    // read.
    setEnvVar_("QZM_TRS", ":");
    ASSERT_EQ(load(dir.string(), ""), 0);
    int result = 0;
    EXPECT_EQ(requirementOf("cc", 0, &result), "type==any");
    EXPECT_EQ(result, 1);
    // Paths are matched as written.
    EXPECT_EQ(requirementOf("/usr/bin/cc", 0, &result), "");
    EXPECT_EQ(result, 0);
    // With ':' as separator the slashes belong to the name, so the full path is the key here.
    EXPECT_STREQ(qz_remotetaskreq("/opt/sim"), "select[mem>1]");
    EXPECT_STREQ(qz_remotetaskreq("a/b"), "");
    EXPECT_EQ(listOf(qz_listremotetasks),
              (std::vector<std::string>{"/opt/sim:select[mem>1]", "a/b", "cc:type==any"}));

    // A separator that no entry holds: entries are names only.
    setEnvVar_("QZM_TRS", "\t");
    // The same file is read again with a tab as separator, so "cc:type==any" is now a whole name
    // with an empty requirement.
    ASSERT_EQ(load(dir.string(), ""), 0);
    EXPECT_STREQ(qz_remotetaskreq("cc:type==any"), "");
}

TEST_F(TaskListTest, NoTaskFileAtAll)
{
    // Neither the scratch directory nor a home offers a task file, which is an error and not a
    // pair of empty lists.
    EXPECT_EQ(load(dir.string(), ""), -1);
    EXPECT_EQ(qzerrno, QZE_BAD_TASKF);
    char **entries = nullptr;
    int (*calls[])(const char *) = {qz_addremotetask, qz_addlocaltask, qz_dropremotetask,
                                    qz_droplocaltask};
    // Each change call tries the load itself and passes its failure on; qzerrno is cleared each
    // time to show that the call set it.
    for (auto call : calls) {
        qzerrno = 0;
        EXPECT_EQ(call("make"), -1);
        EXPECT_EQ(qzerrno, QZE_BAD_TASKF);
    }
    EXPECT_EQ(qz_listremotetasks(&entries, 1), -1);
    EXPECT_EQ(qz_listlocaltasks(&entries, 0), -1);
    EXPECT_EQ(qzerrno, QZE_BAD_TASKF);
    EXPECT_EQ(requirementOf("make"), "");
    // Without loaded lists even TASK_LOOKUP_NOT_LOCAL answers 0, unlike the 1 it gives for an
    // unlisted task once lists are there.
    EXPECT_EQ(lookupTaskResReq_("make", nullptr, TASK_LOOKUP_NOT_LOCAL), 0);
    EXPECT_EQ(qz_remotetaskreq("make"), nullptr);

    // A failed load is tried again by the next call.
    write("qzm.task", "Begin LocalTasks\nmake\nEnd LocalTasks\n");
    EXPECT_EQ(qz_listlocaltasks(&entries, 0), 1);
    EXPECT_STREQ(entries[0], "make");
}

TEST_F(TaskListTest, ChangesInMemory)
{
    ASSERT_EQ(load(dataDir() + "/cluster", ""), 0);
    EXPECT_EQ(qz_addlocaltask("top"), 0);
    EXPECT_EQ(qz_droplocaltask("vi"), 0);
    // The entry went with the first call, so dropping it again is a bad argument.
    EXPECT_EQ(qz_droplocaltask("vi"), -1);
    EXPECT_EQ(qzerrno, QZE_BAD_ARGS);
    // An entry is dropped by its name alone: "cc/anything" removes "cc/type==any", whatever
    // follows the separator.
    EXPECT_EQ(qz_dropremotetask("cc/anything"), 0);
    EXPECT_EQ(listOf(qz_listlocaltasks), (std::vector<std::string>{"emacs", "make", "top"}));
    // A task with a requirement is first announced to the LIM; when that fails nothing changes.
    EXPECT_EQ(qz_addremotetask("plain"), 0);
    EXPECT_EQ(qz_addremotetask("plain/select[ok]"), -1);
    EXPECT_STREQ(qz_remotetaskreq("plain"), "");
    EXPECT_EQ(qz_addremotetask(nullptr), -1);

    // Entries are at most 511 characters.
    std::string longest(TASK_ENTRY_SIZE - 1, 't');
    // TASK_ENTRY_SIZE counts the terminator, so a text of that many characters is one too long.
    std::string tooLong(TASK_ENTRY_SIZE, 't');
    EXPECT_EQ(qz_addlocaltask(longest.c_str()), 0);
    EXPECT_EQ(qz_addlocaltask(tooLong.c_str()), -1);
    EXPECT_EQ(qzerrno, QZE_BAD_ARGS);

    // An empty list leaves the caller's pointer alone.
    HashTable empty;
    h_initTab(&empty, 0);
    // A non-null starting value, so that a listing which overwrote the pointer would show.
    char *sentinel[] = {nullptr};
    char **entries = sentinel;
    EXPECT_EQ(listTasks_(&entries, &empty, 1), 0);
    EXPECT_EQ(entries, sentinel);
    h_destroyTab_(&empty, nullptr);
}

TEST_F(TaskListTest, FileSyntaxErrors)
{
    struct Case {
        const char *name;
        const char *text;
        int result;
        // Compared when the result is not 0.
        int err;
    } cases[] = {
        {"empty", "", 0, 0},
        {"comments only", "# nothing\n\n", 0, 0},
        {"wrong End", "Begin RemoteTasks\ncc\nEnd LocalTasks\n", -1, QZE_BAD_XDR_RESREQ},
        {"End alone", "Begin LocalTasks\nEnd\n", -1, QZE_BAD_XDR_RESREQ},
        {"no End", "Begin LocalTasks\nmake\n", -1, QZE_BAD_TASKF},
        {"outside a section", "make\n", -1, QZE_BAD_TASKF},
        {"unknown section", "Begin OtherTasks\nEnd OtherTasks\n", -1, QZE_BAD_TASKF},
        {"sign alone", "Begin LocalTasks\n+\nEnd LocalTasks\n", -1, QZE_BAD_XDR_RESREQ},
        {"open quotation", "Begin RemoteTasks\n\"cc/a b\nEnd RemoteTasks\n", -1,
         QZE_BAD_XDR_RESREQ},
        {"quotes in LocalTasks are plain", "Begin LocalTasks\n\"cc\nEnd LocalTasks\n", 0, 0},
        {"rest of the line ignored", "Begin LocalTasks\nmake vi emacs\nEnd LocalTasks x\n", 0, 0},
    };
    // Every case gets new tables, so entries kept from one broken file cannot affect the next.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::string path = write("syntax", c.text);
        HashTable local, remote;
        h_initTab(&local, 0);
        h_initTab(&remote, 0);
        qzerrno = 0;
        EXPECT_EQ(readTaskFile_(path.c_str(), nullptr, nullptr, &local, &remote, 0), c.result);
        if (c.result != 0) {
            EXPECT_EQ(qzerrno, c.err);
        }
        h_destroyTab_(&local, nullptr);
        h_destroyTab_(&remote, nullptr);
    }

    HashTable local, remote;
    h_initTab(&local, 0);
    h_initTab(&remote, 0);
    std::string tooLong =
        "Begin LocalTasks\n" + std::string(TASK_ENTRY_SIZE, 'x') + "\nEnd LocalTasks\n";
    EXPECT_EQ(readTaskFile_(write("long", tooLong).c_str(), nullptr, nullptr, &local, &remote, 0),
              -1);
    EXPECT_EQ(qzerrno, QZE_BAD_XDR_RESREQ);
    EXPECT_EQ(
        readTaskFile_((dir / "missing").string().c_str(), nullptr, nullptr, &local, &remote, 0),
        -1);
    EXPECT_EQ(qzerrno, QZE_FILE_SYS);
    // What a file added before its error stays.
    EXPECT_EQ(readTaskFile_(write("partial", "Begin LocalTasks\nmake\n").c_str(), nullptr, nullptr,
                            &local, &remote, 0),
              -1);
    // The missing End was noticed after make had been stored, and the failure does not take it out
    // again.
    EXPECT_NE(h_findEnt_(&local, "make"), nullptr);
    h_destroyTab_(&local, nullptr);
    h_destroyTab_(&remote, nullptr);
}

TEST_F(TaskListTest, WrittenAndReadBack)
{
    HashTable local, remote, localDeleted, remoteDeleted;
    for (HashTable *t : {&local, &remote, &localDeleted, &remoteDeleted})
        h_initTab(t, 0);
    std::string in = write("in", "Begin LocalTasks\nvi\nmake\n- ghost\nEnd LocalTasks\n"
                                 "Begin RemoteTasks\n\"sim/select[a] rusage[b]\"\ncc\n"
                                 "-phantom/x\nEnd RemoteTasks\n");
    // Given the two extra tables and 1 as last argument, the reader keeps names with a '-' that
    // match no entry instead of losing them. "-phantom/x" is stored under its name, phantom.
    ASSERT_EQ(readTaskFile_(in.c_str(), &localDeleted, &remoteDeleted, &local, &remote, 1), 0);
    EXPECT_NE(h_findEnt_(&localDeleted, "ghost"), nullptr);
    EXPECT_NE(h_findEnt_(&remoteDeleted, "phantom"), nullptr);

    std::string out = (dir / "out").string();
    // The additions are expected in ascending order with a '+', then the removals with a '-'.
    // Remote additions are quoted because a requirement may hold blanks, as in "sim/select[a]
    // rusage[b]"; unquoted, the rest of the line after the blank would be lost.
    ASSERT_EQ(writeTaskFile_(out.c_str(), &localDeleted, &remoteDeleted, &local, &remote), 0);
    std::ifstream file(out, std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    // A text file: Windows ends its lines with CRLF.
    std::string written = text.str();
    written.erase(std::remove(written.begin(), written.end(), '\r'), written.end());
    EXPECT_EQ(written, "Begin LocalTasks\n+ make\n+ vi\n- ghost\nEnd LocalTasks\n\n"
                       "Begin RemoteTasks\n+ \"cc\"\n+ \"sim/select[a] rusage[b]\"\n"
                       "- phantom/x\nEnd RemoteTasks\n\n");

    HashTable local2, remote2;
    h_initTab(&local2, 0);
    h_initTab(&remote2, 0);
    // The written file must be readable without the tables for removals as well: its '-' lines
    // name nothing in the new lists and are no error, which leaves two entries in each list.
    EXPECT_EQ(readTaskFile_(out.c_str(), nullptr, nullptr, &local2, &remote2, 0), 0);
    char **entries = nullptr;
    ASSERT_EQ(listTasks_(&entries, &remote2, 1), 2);
    EXPECT_STREQ(entries[1], "sim/select[a] rusage[b]");
    EXPECT_EQ(listTasks_(&entries, &local2, 1), 2);

    // The folder "no" does not exist, so the file cannot be created.
    EXPECT_EQ(
        writeTaskFile_((dir / "no" / "such").string().c_str(), nullptr, nullptr, &local, &remote),
        -1);
    EXPECT_EQ(qzerrno, QZE_FILE_SYS);
    for (HashTable *t : {&local, &remote, &localDeleted, &remoteDeleted, &local2, &remote2})
        h_destroyTab_(t, nullptr);
}

#if !defined(_WIN32)
// A write that fails half-way (the disk full, here the file-size limit) leaves the old list
// whole and nothing beside it.
TEST_F(TaskListTest, FailedWriteKeepsTheOldFile)
{
    const std::string old = "Begin LocalTasks\nvi\nEnd LocalTasks\n";
    const std::string out = write("list", old);
    HashTable local, remote;
    h_initTab(&local, 0);
    h_initTab(&remote, 0);
    // The 200 lines from "+ task0" to "+ task199" take 80 + 810 + 1000 = 1890 bytes, far above the
    // limit of 256 set below.
    for (int i = 0; i < 200; i++)
        ASSERT_EQ(insertTask_(("task" + std::to_string(i)).c_str(), &local), 0);

    struct rlimit saved;
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    struct rlimit small = saved;
    // Lowering the soft limit alone lets the process raise it again afterwards without special
    // rights.
    small.rlim_cur = 256;
    // By default SIGXFSZ ends the process; ignored, it lets the write return an error that the
    // code under test can handle.
    void (*savedAction)(int) = signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    qzerrno = 0;
    // The result is kept and checked after the limit and the signal action are restored, so that
    // the test's own output does not run into the limit.
    const int rc = writeTaskFile_(out.c_str(), nullptr, nullptr, &local, &remote);
    setrlimit(RLIMIT_FSIZE, &saved);
    signal(SIGXFSZ, savedAction);

    EXPECT_EQ(rc, -1);
    EXPECT_EQ(qzerrno, QZE_FILE_SYS);
    std::ifstream file(out, std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    EXPECT_EQ(text.str(), old);
    // The directory must hold one entry, the old list itself.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator{}), 1)
        << "a temporary was left behind";
    h_destroyTab_(&local, nullptr);
    h_destroyTab_(&remote, nullptr);
}
#endif

TEST_F(TaskListTest, WorkingDirectory)
{
    char buf[CURRENT_DIR_SIZE];
    char cwd[CURRENT_DIR_SIZE];
    // The directory as the runtime reports it, for comparison with the fallback cases.
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    setEnvVar_("PWD", "/shell/dir");
    // PWD is taken as it stands, and CWD counts when PWD is empty.
    EXPECT_STREQ(getCurrentDir_(buf), "/shell/dir");
    setEnvVar_("PWD", "");
    setEnvVar_("CWD", "/c/dir");
    EXPECT_STREQ(getCurrentDir_(buf), "/c/dir");
    // The value "n" switches the shell's variables off, so CWD is ignored although it is still
    // set.
    setParam(QZM_USE_PWD_WIN, "n");
    EXPECT_STREQ(getCurrentDir_(buf), cwd);
    // An empty value clears the row, which brings the shell's variables back for the next step.
    setParam(QZM_USE_PWD_WIN, "");
    // A shell directory too long for the buffer gives way to the runtime's.
    setEnvVar_("CWD", ("/" + std::string(CURRENT_DIR_SIZE, 'd')).c_str());
    EXPECT_STREQ(getCurrentDir_(buf), cwd);
    setEnvVar_("CWD", "");
    EXPECT_STREQ(getCurrentDir_(buf), cwd);
    EXPECT_EQ(getCurrentDir_(nullptr), nullptr);
}

} // namespace
