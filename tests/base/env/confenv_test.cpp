// The configuration environment: the qzm.conf grammar, the order of sources, the paired
// QZM_*/AVU_* rows, avu.conf, qzm.sudoers and repeated start-ups.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "base/env/confenv.h"
#include "base/env/confnet.h"
#include "base/env/confstate.h"
#include "base/runtime/errors.h"
#include "base/runtime/log.h"
#include "base/runtime/log_internal.h"
#include "base/runtime/pathjoin.h"
#include "tests/folderforms.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <sys/stat.h>
#include <unistd.h>

#include "spareuser.h"
#endif

namespace fs = std::filesystem;

namespace
{

// Exercises the start of the configuration environment, from splitting a single line up to whole
// starts with initenv_. A typical test writes qzm.conf and avu.conf into its own directory, sets
// variables, calls initenv_ and reads the outcome from the shared tables baseConfParams and
// sudoersParams. The tables, the started state, the log sink and the lent hooks belong to the
// process, so the ConfEnv fixture resets the state around each test. Tests that start several
// times call confEnvReset_ in between, because after a successful start a later call reads nothing
// more into the base table.
void setEnv(const std::string &name, const std::string &value)
{
#if defined(_WIN32)
    _putenv_s(name.c_str(), value.c_str());
#else
    setenv(name.c_str(), value.c_str(), 1);
#endif
}

// On Windows an empty value removes the variable, so both branches leave it unset and not merely
// empty.
void unsetEnv(const std::string &name)
{
#if defined(_WIN32)
    _putenv_s(name.c_str(), "");
#else
    unsetenv(name.c_str());
#endif
}

int processId()
{
#if defined(_WIN32)
    return static_cast<int>(GetCurrentProcessId());
#else
    return static_cast<int>(getpid());
#endif
}

// The log lines of the current test, filled by captureSyslog and cleared in SetUp.
std::vector<std::string> syslogSeen;
void captureSyslog(int, const char *text)
{
    syslogSeen.emplace_back(text);
}

// Gives the table's own pointer and not a copy; nullptr means that the row is unset.
// RetriedStartNeverFreesWhatACallerHolds depends on getting the pointer itself.
const char *value(int pos)
{
    return baseConfParams[pos].value;
}

// Turns a null value into a visible word, so that comparing strings still tells an unset row from
// an empty one.
std::string valueOr(const char *v, const char *none = "<unset>")
{
    return v != nullptr ? v : none;
}

// Each test gets a fresh process state, its own directory and a clean environment.
class ConfEnv : public ::testing::Test
{
  protected:
    // The process id and a serial number make the directory unique within a run and between runs.
    // The variables are removed before the reset, and the sink is installed last, so that
    // syslogSeen starts empty.
    void SetUp() override
    {
        static int serial = 0;
        dir_ = fs::temp_directory_path() /
               ("qzconf-" + std::to_string(processId()) + "-" + std::to_string(++serial));
        fs::create_directories(dir_);
        for (const char *name : kEnvUsed)
            unsetEnv(name);
        confEnvReset_();
        logResetState_();
        qz_logSetMask(0x7ff);
        syslogSeen.clear();
        logSetSyslogSink_(captureSyslog);
    }

    // Takes the sink out again so that later tests do not log into this file's vector, and removes
    // the directory without throwing on failure.
    void TearDown() override
    {
        for (const char *name : kEnvUsed)
            unsetEnv(name);
        confEnvReset_();
        logSetSyslogSink_(nullptr);
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }

    // Creates the folders on the way, so a name such as "avu/avu.conf" works directly. Binary mode
    // keeps the bytes exact, which the byte-order mark and line continuation tests need.
    std::string write(const std::string &name, const std::string &text)
    {
        fs::path path = dir_ / name;
        fs::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << text;
        return path.string();
    }

    std::string dir() const { return dir_.string(); }

    // qzm.conf with the two required directories and the given lines, and an empty avu.conf
    // beside it for the orchestrator, which is on unless the lines switch it off.
    std::string writeQzmConf(const std::string &lines)
    {
        // This empties an avu.conf already written beside qzm.conf, so a test that wants its own
        // content there has to write it after this call or put it in another folder.
        write("avu.conf", "");
        return write("qzm.conf", "QZM_CONFDIR=" + dir() + "\nQZM_SERVERDIR=/srv\n" + lines);
    }

    // The variables that tests here set or that would change a start. A test using a further
    // variable has to add it, or its value would leak into the tests after it.
    static constexpr const char *kEnvUsed[] = {"QZM_ENVDIR",
                                               "AVU_ENVDIR",
                                               "AVU_CONFDIR",
                                               "QZM_LOGDIR",
                                               "AVU_LOGDIR",
                                               "QZM_RES_PORT",
                                               "QZM_TMPDIR",
                                               "QZM_DB_HOST",
                                               "QZB_CALLER_ONE",
                                               "QZB_PACK_ZAVOZ",
                                               "QZB_INTERNAL_DISABLE_PACK_ENV"};

    // The test's own directory; qzm.conf in it is found because the tests pass it to initenv_.
    fs::path dir_;
};

TEST(ConfGrammar, KeyValueLines)
{
    // The key ends at the first '=', so "KEY=a=b" gives the value "a=b". Blanks need quotes, and a
    // run of them inside quotes shrinks to one: "a b  c" becomes "a b c". No blank may stand on
    // either side of the '=', and nothing may follow the closing quote.
    struct Case {
        const char *line;
        int result;
        int error;
        const char *key;
        const char *value;
    } cases[] = {
        {"KEY=value", 0, 0, "KEY", "value"},
        {"KEY=", 0, 0, "KEY", ""},
        {"KEY=\"a b  c\"", 0, 0, "KEY", "a b c"},
        {"  KEY=v", 0, 0, "KEY", "v"},
        {"KEY=a=b", 0, 0, "KEY", "a=b"},
        {"KEY=a\"b", 0, 0, "KEY", "a\"b"},
        {"KEY= value", -1, QZE_CONF_SYNTAX, nullptr, nullptr},
        {"KEY=a b", -1, QZE_CONF_SYNTAX, nullptr, nullptr},
        {"KEY=\"a b\" c", -1, QZE_CONF_SYNTAX, nullptr, nullptr},
        {"KEY=\"a b", -1, QZE_CONF_SYNTAX, nullptr, nullptr},
        {"KEY = value", -1, QZE_CONF_SYNTAX, nullptr, nullptr},
        {"KEY", -1, QZE_CONF_SYNTAX, nullptr, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.line);
        char *key = nullptr;
        char *val = nullptr;
        // Cleared so that an error left by an earlier case cannot pass for this one's.
        qzerrno = 0;
        ASSERT_EQ(splitKeyValueLine_(c.line, &key, &val), c.result);
        if (c.result == 0) {
            EXPECT_STREQ(key, c.key);
            EXPECT_STREQ(val, c.value);
        } else {
            EXPECT_EQ(qzerrno, c.error);
        }
    }
}

TEST(ConfGrammar, LineLengthLimit)
{
    char *key = nullptr;
    char *val = nullptr;
    // "K=" takes 2 characters and the value 4092, which just reaches the limit.
    std::string line = "K=" + std::string(4092, 'x'); // 4094 characters
    ASSERT_EQ(splitKeyValueLine_(line.c_str(), &key, &val), 0);
    EXPECT_EQ(strlen(val), 4092u);
    // One more character is refused with QZE_BAD_ENV, a different error from the one for bad
    // syntax.
    line += "x"; // 4095
    EXPECT_EQ(splitKeyValueLine_(line.c_str(), &key, &val), -1);
    EXPECT_EQ(qzerrno, QZE_BAD_ENV);
}

TEST_F(ConfEnv, FileKeepsGoodLinesAndReportsFirstBadOne)
{
    // A table of the test's own, ended by a row with a null name. The file's key UNKNOWN has no
    // row here and is passed over without an error.
    ConfParamRow table[] = {{"ONE", nullptr},  {"TWO", nullptr},   {"THREE", nullptr},
                            {"LONG", nullptr}, {"EMPTY", nullptr}, {nullptr, nullptr}};
    std::string path = write("qzm.conf", "# comment\n"
                                         "ONE=first\n"
                                         "\n"
                                         "TWO= spaced\n" // line 4: bad
                                         "ONE=second   # later wins\n"
                                         "LONG=" +
                                             std::string(4095, 'y') +
                                             "\n" // line 6: too long
                                             "THREE=\"a \\\n"
                                             "b\"\n"
                                             "EMPTY=\n"
                                             "UNKNOWN=ignored\n");
    // The call fails because of the bad lines, yet it reads to the end and keeps every good value.
    EXPECT_EQ(readfileconfenv(table, nullptr, path.c_str(), nullptr), -1);
    EXPECT_EQ(qzerrno, QZE_CONF_SYNTAX);
    EXPECT_EQ(getConfErrorLine_(), 4);
    EXPECT_STREQ(table[0].value, "second");
    EXPECT_EQ(table[1].value, nullptr);
    EXPECT_STREQ(table[2].value, "a b");
    EXPECT_EQ(table[3].value, nullptr);
    EXPECT_STREQ(table[4].value, "");
    // Each bad line is named by file and line, without its text.
    ASSERT_EQ(syslogSeen.size(), 2u);
    EXPECT_NE(syslogSeen[0].find(path + "(4)"), std::string::npos);
    EXPECT_NE(syslogSeen[1].find(path + "(6)"), std::string::npos);
    EXPECT_NE(syslogSeen[1].find("too long"), std::string::npos);
    for (const auto &line : syslogSeen)
        EXPECT_EQ(line.find("spaced"), std::string::npos);
    for (ConfParamRow *row = table; row->name != nullptr; row++)
        free(row->value);
}

TEST_F(ConfEnv, FileOpenFailures)
{
    ConfParamRow table[] = {{"ONE", nullptr}, {nullptr, nullptr}};
    // A marker value: a null path fails without touching qzerrno, so 77 must still be there.
    qzerrno = 77;
    EXPECT_EQ(readfileconfenv(table, nullptr, nullptr, nullptr), -1);
    EXPECT_EQ(qzerrno, 77);
    EXPECT_EQ(readfileconfenv(table, nullptr, (dir() + "/missing.conf").c_str(), nullptr), -1);
    EXPECT_EQ(qzerrno, QZE_NO_CONF_FILE);
    // The file's name decides the error: a missing qzm.sudoers has a code of its own.
    EXPECT_EQ(readfileconfenv(table, nullptr, (dir() + "/qzm.sudoers").c_str(), nullptr), -1);
    EXPECT_EQ(qzerrno, QZE_SUDOERS_CONF);
}

TEST_F(ConfEnv, SudoersThatOthersMayWriteIsRefused)
{
    // Kept in a subfolder that QZM_SECUREDIR names below, away from the ordinary configuration
    // files.
    std::string secure =
        write("secure/qzm.sudoers", "QZM_ZADAZ_KEY=s3cr3t\nQZM_AVU_ADMIN_PASSWD=pw\n");
    // Writable by others (and on Windows owned by the caller, not the administrators).
    fs::permissions(secure, fs::perms::others_write, fs::perm_options::add);
    // Asked for directly, the refusal is an error of the call.
    EXPECT_EQ(readfileconfenv(sudoersParams, nullptr, secure.c_str(), "AVU_"), -1);
    EXPECT_EQ(qzerrno, QZE_SUDOERS_ROOT);

    writeQzmConf("QZM_SECUREDIR=" + dir() + "/secure\n");
    // Within a whole start the same refusal is not fatal: initenv_ succeeds and the rows of
    // sudoersParams stay unset.
    ASSERT_EQ(initenv_(nullptr, dir().c_str()), 0);
    for (const ConfParamRow *row = sudoersParams; row->name != nullptr; row++)
        EXPECT_EQ(row->value, nullptr) << row->name;
    // No log line may carry a key's text, even when the file is refused.
    for (const auto &line : syslogSeen)
        EXPECT_EQ(line.find("s3cr3t"), std::string::npos);
}

#if !defined(_WIN32)
TEST_F(ConfEnv, SudoersOfRootIsRead)
{
    if (!qztest::isRoot())
        GTEST_SKIP() << "only root can own the file";
    // Its directories up to the root must be root's and closed to others as well.
    const std::string secureDir = qztest::rootOnlyDir("qzsecure-");
    if (secureDir.empty())
        GTEST_SKIP() << "the build tree is not in directories only root may change";
    const std::string secure = secureDir + "/qzm.sudoers";
    std::ofstream(secure) << "QZM_STARTUP_USERS=admin\n";
    // Read and write for the owner alone, so the mode is no ground for refusal.
    fs::permissions(secure, fs::perms::owner_read | fs::perms::owner_write);
    writeQzmConf("QZM_SECUREDIR=" + secureDir + "\n");
    ASSERT_EQ(initenv_(nullptr, dir().c_str()), 0);
    EXPECT_STREQ(sudoersParams[QZM_STARTUP_USERS].value, "admin");
    // The folder lies outside dir_, so TearDown does not remove it.
    fs::remove_all(secureDir);
}

// Another user who could once write the directory (or still can) puts something else under the
// name: a link to root's own qzm.sudoers, a file of theirs, a second name of root's file. None
// is read, and a file of root's is refused while someone else may change what the name means.
TEST_F(ConfEnv, SudoersLinkedSwappedOrInAnOpenDirectoryIsRefused)
{
    if (!qztest::isRoot())
        GTEST_SKIP() << "needs root to act as another user";
    const std::string base = qztest::rootOnlyDir("qzsecure-");
    if (base.empty())
        GTEST_SKIP() << "the build tree is not in directories only root may change";
    // Root's own good file, the target of the planted link and of the second name. A refusal
    // therefore comes from the way the path leads to it, not from its text.
    const std::string real = base + "/real.sudoers";
    std::ofstream(real) << "QZM_ZADAZ_KEY=root-key\n";
    ASSERT_EQ(chmod(real.c_str(), 0600), 0);
    // Who puts what under the name qzm.sudoers in a case.
    enum Plant { ROOT_FILE, USER_LINK, USER_FILE, HARD_LINK };
    const struct {
        const char *what;
        Plant plant;
        mode_t dirMode;    // the directory of qzm.sudoers
        mode_t parentMode; // the directory above it
        // 0 when the file has to be read, otherwise the expected qzerrno with a return of -1.
        int rc;
    } cases[] = {
        {"root's file", ROOT_FILE, 0755, 0755, 0},
        {"a link planted by another user", USER_LINK, 0755, 0755, QZE_SUDOERS_ROOT},
        {"another user's file swapped in", USER_FILE, 0755, 0755, QZE_SUDOERS_ROOT},
        {"a second name of root's file", HARD_LINK, 0755, 0755, QZE_SUDOERS_ROOT},
        {"root's file in a directory all may write", ROOT_FILE, 0777, 0755, QZE_SUDOERS_ROOT},
        {"root's file below a directory its group may write", ROOT_FILE, 0755, 0775,
         QZE_SUDOERS_ROOT},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const std::string parent = base + "/p";
        const std::string secureDir = parent + "/secure";
        const std::string path = secureDir + "/qzm.sudoers";
        // Each case builds the folders anew. Removing the tree takes away the link or the second
        // name, but not the contents of real.
        fs::remove_all(parent);
        ASSERT_TRUE(fs::create_directories(secureDir));
        // Modes are set by chmod because those given at creation pass through the umask.
        ASSERT_EQ(chmod(parent.c_str(), 0755), 0);
        // Open to all for the moment, so that the spare user can create an entry; the case's own
        // mode is set after planting.
        ASSERT_EQ(chmod(secureDir.c_str(), 0777), 0);
        switch (c.plant) {
        case ROOT_FILE:
            std::ofstream(path) << "QZM_ZADAZ_KEY=root-key\n";
            ASSERT_EQ(chmod(path.c_str(), 0600), 0);
            break;
        case USER_LINK:
            // The helper runs the function as the other user, which makes that user the owner of
            // the link; 0 stands for success.
            ASSERT_EQ(qztest::asSpareUser([&] { return symlink(real.c_str(), path.c_str()) == 0; }),
                      0);
            break;
        case USER_FILE:
            // Root could read this file as well, so its ownership is what has to lead to the
            // refusal.
            ASSERT_EQ(qztest::asSpareUser([&] {
                          FILE *f = fopen(path.c_str(), "w");
                          return f != nullptr && fputs("QZM_ZADAZ_KEY=user-key\n", f) >= 0 &&
                                 fclose(f) == 0;
                      }),
                      0);
            break;
        case HARD_LINK:
            // Made by root, so the owner and the mode are those of the good file; what differs is
            // that the file now has two names.
            ASSERT_EQ(link(real.c_str(), path.c_str()), 0);
            break;
        }
        // Modes are narrowed after planting, which leaves the state of a folder that another user
        // could once write. For the group-writable case the parent becomes 0775 while the folder
        // itself stays at 0755.
        ASSERT_EQ(chmod(secureDir.c_str(), c.dirMode), 0);
        ASSERT_EQ(chmod(parent.c_str(), c.parentMode), 0);
        // Clears sudoersParams, or the "root-key" from the first case would still stand in the row
        // and hide a refusal.
        confEnvReset_();
        qzerrno = 0;
        EXPECT_EQ(readfileconfenv(sudoersParams, nullptr, path.c_str(), "AVU_"), c.rc ? -1 : 0);
        EXPECT_EQ(qzerrno, c.rc);
        EXPECT_EQ(valueOr(sudoersParams[QZM_ZADAZ_KEY].value), c.rc ? "<unset>" : "root-key");
    }
    confEnvReset_();
    fs::remove_all(base);
}
#endif

TEST_F(ConfEnv, FirstStartUpFillsDefaultsAndBlanksQuotes)
{
    // splitKeyValueLine_ keeps a quote inside a word, but after a start it has become a blank: a"b
    // ends as "a b". QZM_DB_HOST stands in the file and in the environment to show which one wins.
    writeQzmConf("QZM_SERVER_HOSTS=a\"b\nQZM_MASTER_LIST=\"m1 m2\"\nQZM_DB_HOST=file\n");
    setEnv("QZM_DB_HOST", "env");
    ASSERT_EQ(initenv_(nullptr, dir().c_str()), 0);
    EXPECT_EQ(qzerrno, 0);
    // Not in the file, so these two values are the defaults that the start fills in.
    EXPECT_STREQ(value(QZM_KRB_SERVICE), "qzmd");
    EXPECT_STREQ(value(QZM_KRB_SRVTAB_FILE), "/etc/krb-srvtab");
    EXPECT_STREQ(value(QZM_SERVER_HOSTS), "a b");
    EXPECT_STREQ(value(QZM_MASTER_LIST), "m1 m2");
    EXPECT_STREQ(value(QZM_DB_HOST), "env");
    EXPECT_STREQ(value(QZM_CONFDIR), dir().c_str());
    // AVU_CONFDIR has no hosts file here, and the fallback to QZM_CONFDIR is logged as a notice
    // while the start goes on.
    bool notice = false;
    for (const auto &line : syslogSeen)
        notice |=
            line.find("initenv_: could not find a hosts file in AVU_CONFDIR, using QZM_CONFDIR.") !=
            std::string::npos;
    EXPECT_TRUE(notice);
}

// The preferred-address filter a start builds, counted: the name service lends the parser and
// the release; here stand-ins that count the filters alive.
int gFiltersAlive = 0;
// Makes countedParse fail after it has already handed out a filter.
bool gParseFails = false;

// Without a text there is no filter and nothing is counted. Otherwise the block's content does not
// matter, as nothing here looks inside it; it exists to be handed back to countedFree.
int countedParse(const char *text, struct netFilterList **list)
{
    if (text == nullptr)
        return 0;
    *list = static_cast<struct netFilterList *>(malloc(16));
    gFiltersAlive++;
    // A parser that fails half-way may have handed out what it made so far.
    return gParseFails ? -1 : 0;
}

// Pairs with countedParse: one release for each filter made, so the counter returns to 0 when
// nothing leaks and drops below it after a double release.
int countedFree(struct netFilterList *list)
{
    free(list);
    gFiltersAlive--;
    return 0;
}

// Each start that fails leaves no filter behind, the one of a good start lives until the
// environment is reset, and a start after a failed one builds exactly one again.
TEST_F(ConfEnv, AddressFilterGoesWithItsStart)
{
    // The braces set all the other hooks to null, so these two alone are lent.
    confNetHooks hooks{};
    hooks.parseNetFilter = countedParse;
    hooks.freeNetFilter = countedFree;
    confLendNetHooks_(&hooks);
    gFiltersAlive = 0;

    writeQzmConf("QZM_HOST_NET_FILTER=10.0.0.0/8\n");
    // One start builds one filter, and getConfNetFilter_ hands it out while the environment
    // stands.
    ASSERT_EQ(initenv_(nullptr, dir().c_str()), 0);
    EXPECT_EQ(gFiltersAlive, 1);
    EXPECT_NE(getConfNetFilter_(), nullptr);
    confEnvReset_();
    EXPECT_EQ(gFiltersAlive, 0) << "the reset releases the filter";
    EXPECT_EQ(getConfNetFilter_(), nullptr);

    gParseFails = true;
    // The parser has counted up by one before failing, so the start has to release that half-made
    // filter itself. After two such starts a count of 1 or 2 would show a leak.
    EXPECT_EQ(initenv_(nullptr, dir().c_str()), -1);
    EXPECT_EQ(qzerrno, QZE_NO_MEM);
    EXPECT_EQ(initenv_(nullptr, dir().c_str()), -1);
    EXPECT_EQ(gFiltersAlive, 0);
    gParseFails = false;
    ASSERT_EQ(initenv_(nullptr, dir().c_str()), 0) << "tried afresh";
    EXPECT_EQ(gFiltersAlive, 1);
    confEnvReset_();
    EXPECT_EQ(gFiltersAlive, 0);

    // Takes the counters back out, or the starts of later tests would still run through them.
    const confNetHooks none{};
    confLendNetHooks_(&none);
}

TEST_F(ConfEnv, MissingDirectoriesFailTheStartUp)
{
    // A null qzmConf means that the file does not exist, which an orchestrator daemon accepts. The
    // same lack of QZM_SERVERDIR is reported as QZE_BAD_ENV or QZE_BAD_AVU_ENV, depending on
    // whether avu.conf gave the cluster id.
    struct Case {
        const char *qzmConf;
        const char *avuConf;
        bool daemon;
        int result;
        int error;
    } cases[] = {
        {"QZM_CONFDIR=/conf\n", "", false, -1, QZE_BAD_ENV},
        // The cluster id came from the orchestrator's settings.
        {"QZM_CONFDIR=/conf\n", "AVU_CLUSTER_ID=qzc\n", false, -1, QZE_BAD_AVU_ENV},
        // An orchestrator daemon needs its own directories, and no qzm.conf.
        {nullptr, "AVU_CONFDIR=/a\n", true, -1, QZE_BAD_AVU_ENV},
        {nullptr, "AVU_CONFDIR=/a\nAVU_SERVERDIR=/s\n", true, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.qzmConf ? c.qzmConf : c.avuConf);
        confEnvReset_();
        // Removes what the case before wrote, so that a null qzmConf really means no file.
        fs::remove(dir_ / "qzm.conf");
        if (c.qzmConf != nullptr)
            write("qzm.conf", c.qzmConf);
        write("avu.conf", c.avuConf);
        if (c.daemon)
            setAVUDaemonMode_();
        EXPECT_EQ(initenv_(nullptr, dir().c_str()), c.result);
        // After a success qzerrno is not looked at.
        if (c.result != 0) {
            EXPECT_EQ(qzerrno, c.error);
        }
    }
}

// A failed start leaves the process not started: once the file is fixed, the next call reads
// everything again, into the same caller table.
TEST_F(ConfEnv, FailedStartIsTriedAfreshOnceTheFileIsFixed)
{
    // The caller's own rows, filled by the same start as the base table.
    ConfParamRow caller[] = {{"QZB_CALLER_ONE", nullptr}, {nullptr, nullptr}};
    struct Case {
        const char *name;
        // The whole text of a qzm.conf that makes the start fail after QZB_CALLER_ONE has been
        // read.
        std::string broken;
        int error;
    };
    const Case cases[] = {
        {"a missing directory", "QZM_CONFDIR=" + dir() + "\nQZB_CALLER_ONE=first\n", QZE_BAD_ENV},
        {"a bad line",
         "QZM_CONFDIR=" + dir() + "\nQZM_SERVERDIR=/srv\nQZB_CALLER_ONE=first\nBAD LINE\n",
         QZE_CONF_SYNTAX},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        confEnvReset_();
        write("avu.conf", "");
        write("qzm.conf", c.broken);
        // QZB_CALLER_ONE has a good line in both texts, so an empty row afterwards shows that the
        // start cleared it again.
        EXPECT_EQ(initenv_(caller, dir().c_str()), -1);
        EXPECT_EQ(qzerrno, c.error);
        EXPECT_EQ(caller[0].value, nullptr) << "what the failed start filled is gone";
        EXPECT_EQ(initenv_(caller, dir().c_str()), -1) << "still broken: read again, not 3";
        EXPECT_EQ(qzerrno, c.error);

        // Writes the two required directories as well, which repairs either kind of broken file.
        writeQzmConf("QZB_CALLER_ONE=fixed\nQZM_RES_PORT=7\n");
        ASSERT_EQ(initenv_(caller, dir().c_str()), 0);
        EXPECT_STREQ(caller[0].value, "fixed");
        EXPECT_STREQ(value(QZM_RES_PORT), "7");
        // After a success nothing changes: a later call reads nothing into the base table.
        writeQzmConf("QZM_RES_PORT=8\n");
        EXPECT_EQ(initenv_(nullptr, dir().c_str()), 0);
        EXPECT_STREQ(value(QZM_RES_PORT), "7");
        // The caller owns the strings in its rows. The row must also be null again for the next
        // case, since a start refuses a caller table that already holds a value.
        free(caller[0].value);
        caller[0].value = nullptr;
    }
}

// A job pack reads the table between its jobs, and a job's start may try a broken start again:
// what a caller read from the failed start stays valid through the retries and the recovery
// (the sanitizers see any use after free), and a file that stays broken sets nothing more aside.
TEST_F(ConfEnv, RetriedStartNeverFreesWhatACallerHolds)
{
    confEnvReset_();
    write("avu.conf", "");
    // QZM_RES_PORT stands before the bad line, so its value is in the table although the start
    // fails.
    const std::string broken =
        "QZM_CONFDIR=" + dir() + "\nQZM_SERVERDIR=/srv\nQZM_RES_PORT=5\nBAD LINE\n";
    write("qzm.conf", broken);
    ASSERT_EQ(initenv_(nullptr, dir().c_str()), -1);
    // Keeps the raw pointer, as a caller would between two jobs; a copy would not show whether the
    // memory lives on.
    const char *held = value(QZM_RES_PORT);
    ASSERT_STREQ(held, "5");
    const char *heldDir = value(QZM_CONFDIR);
    ASSERT_NE(heldDir, nullptr);
    // A copy of the text, to compare with what heldDir still points to at the end.
    const std::string dirText = heldDir;

    // Still broken, the same text: the same values come back, nothing new is kept.
    EXPECT_EQ(initenv_(nullptr, dir().c_str()), -1);
    // The addresses are compared here, not the texts: an unchanged broken file must bring back the
    // very same string.
    EXPECT_EQ(value(QZM_RES_PORT), held);
    EXPECT_STREQ(held, "5");

    // Broken another way, half-way through: the held values are still there to read.
    write("qzm.conf", "QZM_CONFDIR=" + dir() + "\nQZM_RES_PORT=6\nBAD LINE\n");
    EXPECT_EQ(initenv_(nullptr, dir().c_str()), -1);
    // The row now points to a new string, while the old one has been set aside unfreed and still
    // reads "5".
    EXPECT_STREQ(value(QZM_RES_PORT), "6");
    EXPECT_STREQ(held, "5");

    writeQzmConf("QZM_RES_PORT=7\n");
    ASSERT_EQ(initenv_(nullptr, dir().c_str()), 0);
    EXPECT_STREQ(value(QZM_RES_PORT), "7");
    EXPECT_STREQ(held, "5") << "the pack's copy outlives the recovery";
    // Reads through the pointer taken before three further starts.
    EXPECT_EQ(dirText, heldDir);
    confEnvReset_();
}

// Many entries start the environment themselves, so a JVM's threads reach the first start
// together, and after a failed one they all try it again: each round must leave one start
// behind it (the sanitizers see a value freed twice), and every caller gets its answer.
TEST_F(ConfEnv, ThreadsStartingTogether)
{
    confEnvReset_();
    write("avu.conf", "");
    constexpr int kThreads = 16;
    // One state of qzm.conf and the answer that every thread must get from it.
    struct Round {
        const char *name;
        std::string text;
        int result;
    };
    // The rounds build on each other without a reset: two failures in a row, then the first
    // success, then a changed file that is no longer read. The port's value tells which file was
    // the last one used.
    const Round rounds[] = {
        {"broken", "QZM_CONFDIR=" + dir() + "\nQZM_SERVERDIR=/srv\nQZM_RES_PORT=5\nBAD LINE\n", -1},
        {"still broken", "QZM_CONFDIR=" + dir() + "\nQZM_RES_PORT=6\nBAD LINE\n", -1},
        {"repaired", "QZM_CONFDIR=" + dir() + "\nQZM_SERVERDIR=/srv\nQZM_RES_PORT=7\n", 0},
        {"started", "QZM_CONFDIR=" + dir() + "\nQZM_SERVERDIR=/srv\nQZM_RES_PORT=8\n", 0},
    };
    for (const Round &r : rounds) {
        SCOPED_TRACE(r.name);
        write("qzm.conf", r.text);
        // A gate: each thread counts itself in and waits until all 16 are there, so that the calls
        // to initenv_ really meet.
        std::atomic<int> ready{0};
        // 99 is not an expected answer, so a thread that never stored its own would show. Each
        // thread writes just its own element, which needs no lock.
        std::vector<int> results(kThreads, 99);
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; t++)
            threads.emplace_back([&, t] {
                ready++;
                while (ready.load() < kThreads)
                    std::this_thread::yield();
                results[t] = initenv_(nullptr, dir().c_str());
            });
        // Joined before the results are read and before the next round rewrites the file.
        for (std::thread &t : threads)
            t.join();
        EXPECT_EQ(results, std::vector<int>(kThreads, r.result));
    }
    // Round three set 7, and the 8 of round four must not appear.
    EXPECT_STREQ(value(QZM_RES_PORT), "7") << "a started environment reads nothing more";
    confEnvReset_();
}

// Windows editors start the file with a UTF-8 byte-order mark: the first key is still known.
TEST_F(ConfEnv, ByteOrderMarkBeforeTheFirstKey)
{
    // Here the mark is the whole file, which has to read as an empty one.
    write("avu.conf", "\xEF\xBB\xBF");
    write("qzm.conf",
          "\xEF\xBB\xBFQZM_CONFDIR=" + dir() + "\nQZM_SERVERDIR=/srv\nQZM_RES_PORT=5\n");
    ASSERT_EQ(initenv_(nullptr, dir().c_str()), 0) << "qzerrno " << qzerrno;
    EXPECT_STREQ(value(QZM_CONFDIR), dir().c_str());
    EXPECT_STREQ(value(QZM_RES_PORT), "5");
}

TEST_F(ConfEnv, ProbeReadsOnlyTheSwitch)
{
    writeQzmConf("QZM_ENABLE_AVU=n\nQZM_RES_PORT=1\n");
    // Reads the file for the switch alone and leaves the answer in avuEnabled. The base table
    // stays untouched, including the row of the switch itself, so the real start that follows
    // begins with clean rows.
    ASSERT_EQ(readEnableAVUParam_(nullptr, dir().c_str()), 0);
    EXPECT_EQ(avuEnabled, 0);
    EXPECT_EQ(value(QZM_RES_PORT), nullptr);
    EXPECT_EQ(value(QZM_ENABLE_AVU), nullptr);
}

TEST_F(ConfEnv, MasterFetchOnlyWhenAskedAndAllowed)
{
    writeQzmConf("QZM_GET_CONF=Lim\nQZM_SERVER_HOSTS=m1\n");
    // Not allowed yet, so the start succeeds from the local file although QZM_GET_CONF asks for
    // the master.
    setGetConfAllowed_(0);
    ASSERT_EQ(initenv_(nullptr, dir().c_str()), 0);
    // The value was written under the QZM name and is found under the AVU one, since the two rows
    // are a pair.
    EXPECT_STREQ(value(AVU_GET_CONF), "Lim");
    EXPECT_EQ(isGetConfFromLim_(), 0);
    // The permission is checked at each question, so the answer changes without a new start.
    setGetConfAllowed_(1);
    EXPECT_EQ(isGetConfFromLim_(), 1);
    // Allowed, the load ends with the master's configuration, which the LIM client reads;
    // here the master cannot be reached.
    static int reads = 0;
    reads = 0;
    // The lambda has to convert to a plain function pointer and so cannot capture; that is why
    // reads is static.
    confMasterHooks unreachable = {nullptr, [](ConfParamRow *, ConfParamRow *, const char *) {
                                       reads++;
                                       return -1;
                                   }};
    confLendMasterHooks_(&unreachable);
    // The earlier start succeeded, and without a reset the next call would return at once and not
    // reach the hook. The permission survives the reset, as the one counted read shows.
    confEnvReset_();
    EXPECT_EQ(initenv_(nullptr, dir().c_str()), -1);
    EXPECT_EQ(reads, 1);
    // Withdraws the hook so that later starts do not run into the unreachable master.
    confMasterHooks none = {};
    confLendMasterHooks_(&none);
}

TEST_F(ConfEnv, SearchOrderPrefersQzmEnvdir)
{
    // Two folders hold a qzm.conf with different values of QZM_CONFDIR, which makes the chosen one
    // visible.
    std::string other = dir() + "/envdir";
    fs::create_directories(other);
    std::ofstream(other + "/qzm.conf") << "QZM_CONFDIR=fromenvdir\nQZM_SERVERDIR=/srv\n";
    writeQzmConf("");
    // The variable wins over the folder passed to initenv_.
    setEnv("QZM_ENVDIR", other);
    ASSERT_EQ(initenv_(nullptr, dir().c_str()), 0);
    EXPECT_STREQ(value(QZM_CONFDIR), "fromenvdir");
}

// The configuration folder as an administrator writes it, with its separator at its end or
// on Windows given with "\\?\" (with or without its '\\' or '/'): qzm.conf is found through
// QZM_ENVDIR and named with one separator, and both files are read from the given folder.
TEST_F(ConfEnv, AFolderInEveryFormFindsItsFiles)
{
    writeQzmConf("QZM_RES_PORT=7\n");
    // Each pair holds a spelling of the folder and the base that the found path must begin with,
    // so a separator at the end may not be doubled.
    for (const auto &[given, base] : folderForms(dir())) {
        SCOPED_TRACE(given);
        confEnvReset_();
        setEnv("QZM_ENVDIR", given);
        char *found = nullptr;
        ASSERT_EQ(findQZMConf_(nullptr, &found), 0);
        EXPECT_EQ(std::string(found), base + QZ_PATH_SEP "qzm.conf");
        // Unset and reset so that the second half finds the files through its argument and not
        // through the variable.
        unsetEnv("QZM_ENVDIR");
        confEnvReset_();
        ASSERT_EQ(loadConfFiles_(baseConfParams, nullptr, given.c_str()), 0) << qzerrno;
        EXPECT_STREQ(value(QZM_RES_PORT), "7");
    }
}

TEST_F(ConfEnv, SecondCalls)
{
    writeQzmConf("QZB_CALLER_ONE=file\nQZM_RES_PORT=1\n");
    ASSERT_EQ(initenv_(nullptr, dir().c_str()), 0);
    // Later calls read nothing into the base table.
    writeQzmConf("QZM_RES_PORT=2\n");
    EXPECT_EQ(initenv_(nullptr, dir().c_str()), 0);
    EXPECT_STREQ(value(QZM_RES_PORT), "1");

    ConfParamRow caller[] = {
        {"QZB_CALLER_ONE", nullptr}, {"QZB_CALLER_TWO", nullptr}, {nullptr, nullptr}};
    // This file lacks the required directories and is still good enough: the environment has
    // started, and a later call just fills the caller's rows.
    write("qzm.conf", "QZB_CALLER_ONE=file\nQZB_CALLER_TWO=two\n");
    // The environment wins over the file for a caller's row too, so "env" replaces "file" while
    // QZB_CALLER_TWO keeps the file's value.
    setEnv("QZB_CALLER_ONE", "env");
    ASSERT_EQ(initenv_(caller, dir().c_str()), 0);
    EXPECT_STREQ(caller[0].value, "env");
    EXPECT_STREQ(caller[1].value, "two");
    // The rows are filled now, and a table that already holds values is refused. A caller that
    // wants to read again has to free and clear its rows first.
    EXPECT_EQ(initenv_(caller, dir().c_str()), -1);
    EXPECT_EQ(qzerrno, QZE_BAD_ARGS);
    EXPECT_STREQ(value(QZM_RES_PORT), "1");
    for (ConfParamRow *row = caller; row->name != nullptr; row++)
        free(row->value);
}

TEST_F(ConfEnv, EnvironmentOverridesAndPackRows)
{
    ConfParamRow table[] = {
        {"QZB_PACK_ZAVOZ", nullptr}, {"QZM_TMPDIR", nullptr}, {nullptr, nullptr}};
    setEnv("QZB_PACK_ZAVOZ", "y");
    setEnv("QZM_TMPDIR", "/t");
    // Set to keep the QZB_PACK_ZAVOZ variable out of the table; the ordinary row QZM_TMPDIR is
    // filled all the same.
    setEnv("QZB_INTERNAL_DISABLE_PACK_ENV", "1");
    ASSERT_EQ(envOverrideParams_(table), 0);
    EXPECT_EQ(table[0].value, nullptr);
    EXPECT_STREQ(table[1].value, "/t");
    unsetEnv("QZB_INTERNAL_DISABLE_PACK_ENV");
    // With the switch gone the same call fills the first row as well, and the second one, already
    // set, is no obstacle.
    ASSERT_EQ(envOverrideParams_(table), 0);
    EXPECT_STREQ(table[0].value, "y");
    for (ConfParamRow *row = table; row->name != nullptr; row++)
        free(row->value);
}

TEST_F(ConfEnv, OrchestratorSwitch)
{
    // Off means the single letter N or n. Other values leave the orchestrator on, even "no" and an
    // empty one.
    struct Case {
        const char *setting;
        int enabled;
    } cases[] = {{"N", 0}, {"n", 0}, {"no", 1}, {"y", 1}, {"", 1}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.setting);
        confEnvReset_();
        writeQzmConf(std::string("QZM_ENABLE_AVU=") + c.setting + "\n");
        ASSERT_EQ(initenv_(nullptr, dir().c_str()), 0) << qzerrno;
        EXPECT_EQ(avuEnabled, c.enabled);
    }
}

TEST_F(ConfEnv, DisabledOrchestratorIgnoresAvuEnvironment)
{
    writeQzmConf("QZM_ENABLE_AVU=N\nQZM_LOGDIR=/file/log\n");
    // Both names of the pair are set, to different folders. With the orchestrator off the AVU
    // variable has no effect, and AVU_LOGDIR receives the value of QZM_LOGDIR.
    setEnv("AVU_LOGDIR", "/env/avu");
    setEnv("QZM_LOGDIR", "/env/qzm");
    ASSERT_EQ(initenv_(nullptr, dir().c_str()), 0);
    EXPECT_EQ(avuEnabled, 0);
    EXPECT_STREQ(value(QZM_LOGDIR), "/env/qzm");
    EXPECT_STREQ(value(AVU_LOGDIR), "/env/qzm");
    // Filled from QZM_CONFDIR, as the file names no AVU folder.
    EXPECT_STREQ(value(AVU_QZM_CONFDIR), dir().c_str());
}

TEST_F(ConfEnv, AvuConfWhenEnabled)
{
    // Of the two AVU keys in qzm.conf, AVU_MASTER_LIST is dropped and AVU_PREDEFINED_RESOURCES
    // stays, because some AVU keys are accepted there and others belong in avu.conf.
    writeQzmConf("AVU_MASTER_LIST=dropped\nAVU_PREDEFINED_RESOURCES=kept\nQZM_LIM_PORT=6000\n");
    // The other way round, a QZM key in avu.conf is ignored, so QZM_RES_PORT stays unset.
    write("avu/avu.conf", "AVU_LIM_PORT=7000\nQZM_RES_PORT=ignored\nAVU_CLUSTER_ID=c1\n");
    // Leads past the empty avu.conf that writeQzmConf has put beside qzm.conf.
    setEnv("AVU_ENVDIR", dir() + "/avu");
    ASSERT_EQ(initenv_(nullptr, dir().c_str()), 0);
    EXPECT_EQ(value(AVU_MASTER_LIST), nullptr);
    EXPECT_STREQ(value(AVU_PREDEFINED_RESOURCES), "kept");
    EXPECT_STREQ(value(AVU_LIM_PORT), "7000");
    // For this pair the AVU value wins: 7000 from avu.conf replaces the 6000 that qzm.conf gave.
    EXPECT_STREQ(value(QZM_LIM_PORT), "7000");
    EXPECT_EQ(value(QZM_RES_PORT), nullptr);
    // The cluster id is copied from its AVU row in the same way.
    EXPECT_STREQ(value(QZM_CLUSTER_ID), "c1");
}

TEST_F(ConfEnv, AvuConfFailures)
{
    struct Case {
        const char *avuConf; // nullptr: no file
        int error;
    } cases[] = {
        {nullptr, QZE_NO_AVU_CONF_FILE},
        {"AVU_LIM_PORT= 1\n", QZE_AVU_CONF_SYNTAX},
    };
    for (const Case &c : cases) {
        confEnvReset_();
        fs::remove(dir_ / "avu" / "avu.conf");
        writeQzmConf("");
        // Removed after writeQzmConf, which has just written it; otherwise the search would end at
        // this empty file and the start would succeed.
        fs::remove(dir_ / "avu.conf");
        if (c.avuConf != nullptr)
            write("avu/avu.conf", c.avuConf);
        // The folder has to exist in the first case too, where it holds no file.
        fs::create_directories(dir_ / "avu");
        setEnv("AVU_ENVDIR", dir() + "/avu");
        setEnv("AVU_CONFDIR", dir() + "/avu");
        // With no avu.conf anywhere the search ends in the system directory.
        EXPECT_EQ(initenv_(nullptr, dir().c_str()), -1);
        EXPECT_EQ(qzerrno, c.error);
    }
}

// Each case sets one pair, reconciles it with the orchestrator on or off, and reads both.
TEST_F(ConfEnv, ReconcilePairedRows)
{
    // On, an AVU port replaces the QZM one, while two log folders that are both set stay apart and
    // an empty AVU one is filled from QZM. Off, the QZM value wins even when it is empty: "/avu"
    // and "" give "" twice. A null QZM value takes the AVU one in either mode.
    struct Case {
        bool enabled;
        // Positions of the two rows in baseConfParams.
        int avuPos, qzmPos;
        const char *avu, *qzm;       // before
        const char *avuOut, *qzmOut; // after
    } cases[] = {
        {true, AVU_LIM_PORT, QZM_LIM_PORT, "1", "2", "1", "1"},
        {true, AVU_LIM_PORT, QZM_LIM_PORT, nullptr, "2", "2", "2"},
        {true, AVU_PREFERRED_IP_MASK, QZM_HOST_NET_FILTER, "m", nullptr, "m", "m"},
        {true, AVU_LOGDIR, QZM_LOGDIR, "/avu", "/qzm", "/avu", "/qzm"},
        {true, AVU_LOGDIR, QZM_LOGDIR, "", "/qzm", "/qzm", "/qzm"},
        {true, AVU_LOGDIR, QZM_LOGDIR, "", nullptr, "", ""},
        {true, AVU_TMPDIR, QZM_TMPDIR, nullptr, nullptr, nullptr, nullptr},
        {false, AVU_LIM_PORT, QZM_LIM_PORT, "1", "2", "2", "2"},
        {false, AVU_LIM_PORT, QZM_LIM_PORT, "1", nullptr, "1", "1"},
        {false, AVU_CONFDIR, QZM_AVU_ENVDIR, nullptr, "/e", "/e", "/e"},
        {false, AVU_QZM_CONFDIR, QZM_CONFDIR, nullptr, "/c", "/c", "/c"},
        {false, AVU_LOGDIR, QZM_LOGDIR, "/avu", "", "", ""},
        {false, AVU_TMPDIR_USE_WIN_REG, QZM_TMPDIR_USE_WIN_REG, "N", nullptr, "N", "N"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(baseConfParams[c.avuPos].name) +
                     (c.enabled ? " enabled" : " disabled"));
        // Empties both rows, so a null in the case really means unset.
        confEnvReset_();
        // A null is skipped here, because confParamSet_ would store it as an empty string and the
        // case would test something else.
        if (c.avu != nullptr)
            confParamSet_(baseConfParams[c.avuPos].name, c.avu, baseConfParams);
        if (c.qzm != nullptr)
            confParamSet_(baseConfParams[c.qzmPos].name, c.qzm, baseConfParams);
        if (c.enabled)
            copyAVUToQZMParams_();
        else
            copyQZMToAVUParams_();
        EXPECT_EQ(valueOr(value(c.avuPos)), valueOr(c.avuOut));
        EXPECT_EQ(valueOr(value(c.qzmPos)), valueOr(c.qzmOut));
    }
}

TEST_F(ConfEnv, StartupUsersAreJoined)
{
    // The two lists are joined into the AVU row, its own users first, with a blank between them.
    confParamSet_("AVU_STARTUP_USERS", "a1 a2", sudoersParams);
    confParamSet_("QZM_STARTUP_USERS", "q1", sudoersParams);
    copyAVUToQZMParams_();
    EXPECT_STREQ(sudoersParams[AVU_STARTUP_USERS].value, "a1 a2 q1");
    // Empties the AVU row to try the join with one side missing; the result must be "q1" without a
    // blank in front.
    free(sudoersParams[AVU_STARTUP_USERS].value);
    sudoersParams[AVU_STARTUP_USERS].value = nullptr;
    copyAVUToQZMParams_();
    EXPECT_STREQ(sudoersParams[AVU_STARTUP_USERS].value, "q1");
}

TEST_F(ConfEnv, RowHelpers)
{
    // The name A stands twice on purpose, as setting a value has to reach every row of that name.
    ConfParamRow table[] = {{"A", nullptr}, {"B", nullptr}, {"A", nullptr}, {nullptr, nullptr}};
    EXPECT_EQ(confParamNameInTable_("B", table), 1);
    // Names are compared with their case.
    EXPECT_EQ(confParamNameInTable_("b", table), 0);
    EXPECT_EQ(confParamSetIfUnset_("A", "1", table, 0), 1);
    EXPECT_STREQ(table[0].value, "1");
    EXPECT_STREQ(table[2].value, "1");
    // Stops at the first row already set.
    EXPECT_EQ(confParamSetIfUnset_("A", "2", table, 0), 1);
    EXPECT_STREQ(table[0].value, "1");
    // Unlike confParamSetIfUnset_ this replaces a value that is already there, and a null is
    // stored as an empty string.
    EXPECT_EQ(confParamSet_("A", nullptr, table), 1);
    EXPECT_STREQ(table[2].value, "");
    // Tells AVU keys that count even with the orchestrator off from those that do not.
    EXPECT_EQ(isAVUAlwaysParam_("AVU_WORKDIR"), 1);
    EXPECT_EQ(isAVUAlwaysParam_("AVU_LOGDIR"), 0);

    char *dst = nullptr;
    char *src = nullptr;
    // A missing pointer is an error, while two pointers to null strings are fine and leave nothing
    // to do.
    EXPECT_EQ(syncStrValue_(&dst, nullptr), -1);
    EXPECT_EQ(syncStrValue_(&dst, &src), 0);
    dst = strdup("d");
    // The side that is set is copied to the other. The copy is a string of its own, so both are
    // freed below.
    EXPECT_EQ(syncStrValue_(&dst, &src), 0);
    EXPECT_STREQ(src, "d");
    free(dst);
    free(src);
    for (ConfParamRow *row = table; row->name != nullptr; row++)
        free(row->value);
}

#if defined(_WIN32)

// Registry values written through the registry API in this test's own keys, removed after.
class Registry : public ConfEnv
{
  protected:
    // The process id makes the key names this run's own, so that runs at the same time do not meet
    // in the registry.
    void SetUp() override
    {
        ConfEnv::SetUp();
        cluster_ = "qztest" + std::to_string(processId());
    }
    // Deletes the keys before the base class resets the rest; a key that this test never made is
    // simply not found.
    void TearDown() override
    {
        RegDeleteTreeA(HKEY_LOCAL_MACHINE, ("SOFTWARE\\Kelvatro\\QZM\\" + cluster_).c_str());
        RegDeleteTreeA(HKEY_CURRENT_USER, ("SOFTWARE\\Kelvatro\\AVU\\" + cluster_).c_str());
        RegDeleteTreeA(HKEY_LOCAL_MACHINE, ("SOFTWARE\\Kelvatro\\Enum" + cluster_).c_str());
        ConfEnv::TearDown();
    }
    // Creates the key when needed and stores a string, its length counting the terminator as the
    // registry expects. A failed assertion ends this helper but not the test that called it.
    // Writing below HKEY_LOCAL_MACHINE needs administrator rights.
    static void put(HKEY root, const std::string &key, const char *name, const char *text)
    {
        HKEY h = nullptr;
        ASSERT_EQ(
            RegCreateKeyExA(root, key.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &h, nullptr),
            ERROR_SUCCESS);
        ASSERT_EQ(RegSetValueExA(h, name, 0, REG_SZ, reinterpret_cast<const BYTE *>(text),
                                 static_cast<DWORD>(strlen(text) + 1)),
                  ERROR_SUCCESS);
        RegCloseKey(h);
    }
    // Ends the key paths and is also written to avu.conf as AVU_CLUSTER_ID, which is how a start
    // gets to these keys.
    std::string cluster_;
};

TEST_F(Registry, FileThenRegistryThenEnvironment)
{
    std::string qzmKey = "SOFTWARE\\Kelvatro\\QZM\\" + cluster_;
    std::string avuKey = "SOFTWARE\\Kelvatro\\AVU\\" + cluster_;
    // The values overlap on purpose: QZM_TMPDIR is in the file and the registry, QZM_LOGDIR in the
    // environment as well, and AVU_SERVERDIR under both keys.
    put(HKEY_LOCAL_MACHINE, qzmKey, "QZM_TMPDIR", "C:\\reg\\tmp");
    put(HKEY_LOCAL_MACHINE, qzmKey, "QZM_LOGDIR", "C:\\reg\\log");
    put(HKEY_LOCAL_MACHINE, qzmKey, "AVU_SERVERDIR", "C:\\reg\\qzm");
    put(HKEY_CURRENT_USER, avuKey, "AVU_SERVERDIR", "C:\\reg\\avu");
    put(HKEY_CURRENT_USER, avuKey, "AVU_TMPDIR", "C:\\reg\\avutmp");
    writeQzmConf("QZM_TMPDIR=/file/tmp\nQZM_LOGDIR=/file/log\nQZM_RES_PORT=1\n");
    write("avu/avu.conf", "AVU_CLUSTER_ID=" + cluster_ + "\n");
    setEnv("AVU_ENVDIR", dir() + "/avu");
    setEnv("QZM_LOGDIR", "/env/log");
    ASSERT_EQ(initenv_(nullptr, dir().c_str()), 0) << qzerrno;
    // The registry replaces the file's value, the environment replaces the registry's, and
    // QZM_RES_PORT, set in the file alone, keeps its 1.
    EXPECT_STREQ(value(QZM_TMPDIR), "C:\\reg\\tmp");
    EXPECT_STREQ(value(QZM_LOGDIR), "/env/log");
    EXPECT_STREQ(value(QZM_RES_PORT), "1");
    // Both keys name this folder, and the one under the QZM key wins; AVU_TMPDIR, found under the
    // AVU key alone, is taken from there.
    EXPECT_STREQ(value(AVU_SERVERDIR), "C:\\reg\\qzm");
    EXPECT_STREQ(value(AVU_TMPDIR), "C:\\reg\\avutmp");
    EXPECT_EQ(getConfClusterIdFlag_(), 0);
}

TEST_F(Registry, DirectorySwitchSkipsTheRegistryValue)
{
    put(HKEY_LOCAL_MACHINE, "SOFTWARE\\Kelvatro\\QZM\\" + cluster_, "QZM_LOGDIR", "C:\\reg\\log");
    // The switch stands in the file, so it is known before the registry's folder would replace the
    // file's.
    writeQzmConf("QZM_LOGDIR_USE_WIN_REG=n\nQZM_LOGDIR=/file/log\n");
    write("avu/avu.conf", "AVU_CLUSTER_ID=" + cluster_ + "\n");
    setEnv("AVU_ENVDIR", dir() + "/avu");
    ASSERT_EQ(initenv_(nullptr, dir().c_str()), 0);
    EXPECT_STREQ(value(QZM_LOGDIR), "/file/log");
}

TEST_F(Registry, EnumeratedKey)
{
    std::string key = "SOFTWARE\\Kelvatro\\Enum" + cluster_;
    put(HKEY_LOCAL_MACHINE, key, "ONE", "1");
    // A value without a row in the table, which must be passed over without an error.
    put(HKEY_LOCAL_MACHINE, key, "OTHER", "x");
    ConfParamRow table[] = {{"ONE", nullptr}, {nullptr, nullptr}};
    ASSERT_EQ(readRegistryParams_(table, nullptr, key.c_str()), 0);
    EXPECT_STREQ(table[0].value, "1");
    // The row is filled from the first call, and reading into it again is refused instead of
    // replacing the value.
    EXPECT_EQ(readRegistryParams_(table, nullptr, key.c_str()), -1);
    EXPECT_EQ(qzerrno, QZE_BAD_ARGS);
    free(table[0].value);
    table[0].value = nullptr;

    HKEY h = nullptr;
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, key.c_str(), 0, KEY_WRITE, &h), ERROR_SUCCESS);
    // A number and not a string, which the reader does not accept.
    DWORD number = 5;
    RegSetValueExA(h, "NUMBER", 0, REG_DWORD, reinterpret_cast<const BYTE *>(&number),
                   sizeof number);
    RegCloseKey(h);
    EXPECT_EQ(readRegistryParams_(table, nullptr, key.c_str()), -1);
    EXPECT_EQ(qzerrno, QZE_REGISTRY_SYS);
    // The failure over NUMBER does not take back the string that was read from the same key.
    EXPECT_STREQ(table[0].value, "1");
    free(table[0].value);
}

#else

// Asked directly, the registry reader fails with QZE_REGISTRY_SYS, yet a whole start does not
// depend on it and keeps the file's value.
TEST_F(ConfEnv, NoRegistryOnLinux)
{
    ConfParamRow table[] = {{"ONE", nullptr}, {nullptr, nullptr}};
    EXPECT_EQ(readRegistryParams_(table, nullptr, "SOFTWARE\\Kelvatro\\QZM"), -1);
    EXPECT_EQ(qzerrno, QZE_REGISTRY_SYS);
    writeQzmConf("QZM_TMPDIR=/file/tmp\n");
    ASSERT_EQ(initenv_(nullptr, dir().c_str()), 0);
    EXPECT_STREQ(value(QZM_TMPDIR), "/file/tmp");
}

#endif

} // namespace
