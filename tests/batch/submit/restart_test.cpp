// Job restart from a checkpoint log: the job directory (the highest job number among several),
// the request rebuilt from the records a lent reader gives, sent to the fake master batch
// daemon, a chklog fixture read by the event logs' reader, and the logs that count as
// corrupted.
#include <filesystem>
#include <fstream>

#if !defined(_WIN32)
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "batch/events/chklend.h"
#include "batch/submit/restart.h"
#include "batch/submit/road.h"
#include "base/runtime/pathjoin.h"
#include "tests/folderforms.h"
#include "submit_testutil.h"

namespace fs = std::filesystem;

namespace
{

// The records the lent reader gives, one per read.
struct Script {
    std::vector<chkLogRecord> records;
    size_t next = 0;
};
Script &script()
{
    static Script s;
    return s;
}

int scriptedReader(FILE *, int *, chkLogRecord *out)
{
    if (script().next >= script().records.size()) {
        qzberrno = QZBE_EOF;
        return -1;
    }
    *out = script().records[script().next++];
    return 0;
}

char *hosts[] = {const_cast<char *>("exechost1"), const_cast<char *>("exechost2")};

chkLogRecord jobNew()
{
    chkLogRecord r{};
    r.type = CHKLOG_JOB_NEW;
    chkJobNew &n = r.jobNew;
    n.options = QZB_SUB_JOB_NAME | QZB_SUB_QUEUE | QZB_SUB_OUT_FILE | QZB_SUB_MAIL_USER;
    n.numProcessors = n.maxNumProcessors = 2;
    n.queue = "night";
    n.resReq = "";
    n.schedHostType = "LINUX";
    n.cwd = "work";
    n.chkpntDir = "/old";
    n.outFile = "out.txt";
    n.subHomeDir = "/home/ann";
    n.jobFile = "1700000000.5";
    n.jobName = "name[1-10]";
    n.command = "run.sh";
    n.mailUser = "ann";
    n.migThreshold = -1;
    return r;
}

chkLogRecord jobStart(int numHosts = 2)
{
    chkLogRecord r{};
    r.type = CHKLOG_JOB_START;
    r.jobStart.jobPGid = 4242;
    r.jobStart.numExHosts = numHosts;
    r.jobStart.execHosts = hosts;
    return r;
}

class RestartTest : public subtest::RequestTest
{
  protected:
    void SetUp() override
    {
        RequestTest::SetUp();
        submitLendChkLogReader_(scriptedReader);
        script() = Script{};
        roadtest::setEnv("DOZO_QUIET", "y");
        chk = dir / "chk";
        fs::create_directories(chk / "4294967301");
        std::ofstream(chk / "4294967301" / "chklog") << "records\n";
        p.options |= QZB_SUB_RESTART;
        command = (chk / "4294967301").string();
        p.command = command.data();
    }
    void TearDown() override
    {
        submitLendChkLogReader_(nullptr);
        roadtest::unsetEnv("DOZO_QUIET");
        RequestTest::TearDown();
    }
    jobId64 restart()
    {
        mbd.main().forget();
        return qzb_submit(&p, &reply);
    }
    fs::path chk;
    std::string command;
};

TEST_F(RestartTest, JobDirectoryIsTheHighestJobNumber)
{
    char out[4096];
    EXPECT_EQ(findChkpntJobDir_(command.c_str(), out), 0);
    EXPECT_EQ(out, command);
    for (const char *d : {"12", "9", "notajob", "100"})
        fs::create_directories(chk / "many" / d);
    EXPECT_EQ(findChkpntJobDir_((chk / "many").string().c_str(), out), 0);
    EXPECT_EQ(std::string(out), (chk / "many").string() + QZ_PATH_SEP "100");
    // The checkpoint folder in every form it may be written in.
    const std::string many = (chk / "many").string();
    for (const auto &[given, base] : folderForms(many)) {
        SCOPED_TRACE(given);
        out[0] = '\0';
        EXPECT_EQ(findChkpntJobDir_(given.c_str(), out), 0);
        EXPECT_EQ(std::string(out), base + QZ_PATH_SEP "100");
    }
    fs::create_directories(chk / "none" / "x");
    EXPECT_EQ(findChkpntJobDir_((chk / "none").string().c_str(), out), -1);
    EXPECT_EQ(findChkpntJobDir_((chk / "missing").string().c_str(), out), -1);
}

// Reads of checkpoint logs the restart made: the lent reader counts them and gives nothing.
int chklogReads = 0;
int countingReader(FILE *, int *, chkLogRecord *)
{
    ++chklogReads;
    qzberrno = QZBE_EOF;
    return -1;
}

// An empty or unset checkpoint folder is no folder: it fails as a missing one does, and no
// checkpoint log is opened anywhere, neither at the root nor in the current folder. Shown where
// both hold a job's folder with its log: in a child whose root and current folder are such a
// folder (root only).
TEST_F(RestartTest, AnEmptyFolderFailsAsAMissingOne)
{
    char out[4096];
    EXPECT_EQ(findChkpntJobDir_(nullptr, out), -1);
    EXPECT_EQ(findChkpntJobDir_("", out), -1);
    submitLendChkLogReader_(countingReader);
    chklogReads = 0;
    static char empty[] = "";
    p.command = empty;
    EXPECT_EQ(restart(), -1);
    EXPECT_EQ(qzberrno, QZBE_BAD_CHKLOG);
    EXPECT_EQ(chklogReads, 0);
    EXPECT_EQ(mbd.main().seenCount(QZBR_SUBMIT), 0);
#if !defined(_WIN32)
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to give a child a root of its own";
    const fs::path top = dir / "top";
    fs::create_directories(top / "4294967301");
    std::ofstream(top / "4294967301" / "chklog") << "records\n";
    fflush(nullptr);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        if (chroot(top.c_str()) != 0 || chdir("/") != 0)
            _exit(90);
        char found[4096];
        int faults = findChkpntJobDir_("", found) != -1 ? 1 : 0;
        submitParams params{};
        params.options = QZB_SUB_RESTART;
        params.command = empty;
        submitReq req{};
        submitReply reply{};
        chklogReads = 0;
        if (surOdadova(&params, &req, &reply, nullptr) != -1 || qzberrno != QZBE_BAD_CHKLOG)
            faults |= 2;
        if (chklogReads != 0)
            faults |= 4;
        _exit(faults);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "90: no root of its own; else the sum of 1: the root "
                                         "listed, 2: not the missing folder's error, 4: its log "
                                         "opened and read";
#endif
}

TEST_F(RestartTest, RequestRebuiltFromTheRecords)
{
    script().records = {jobNew(), jobStart()};
    mbd.main().setReply(QZBR_SUBMIT, 0, subtest::submitBody(99, 0));
    ASSERT_EQ(restart(), 99) << qzberrno;
    sent([&](submitReq &got) {
        EXPECT_STREQ(got.jobName, "name[1]");
        EXPECT_STREQ(got.queue, "night");
        EXPECT_STREQ(got.fromHost, "exechost1");
        EXPECT_EQ(got.restartPid, 4242);
        EXPECT_STREQ(got.chkpntDir, command.c_str());
        EXPECT_STREQ(got.outFile, "out.txt");
        EXPECT_STREQ(got.mailUser, "ann");
        EXPECT_STREQ(got.schedHostType, "LINUX");
        EXPECT_STREQ(got.jobFile, "1700000000.5");
        EXPECT_STREQ(got.command, "run.sh");
        EXPECT_NE(got.options & QZB_SUB_RESTART, 0u);
        EXPECT_NE(got.options & QZB_SUB_CHKPNT_DIR, 0u);
    });

    // A queue of the restart's own stays; a recorded name with a path keeps its last part.
    script() = Script{};
    chkLogRecord n = jobNew();
    n.jobNew.jobName = "/proj/run";
    script().records = {n, jobStart()};
    p.options |= QZB_SUB_QUEUE;
    static char queue[] = "short"; // the road strips line feeds in place
    p.queue = queue;
    ASSERT_EQ(restart(), 99) << qzberrno;
    sent([&](submitReq &got) {
        EXPECT_STREQ(got.jobName, "run");
        EXPECT_STREQ(got.queue, "short");
    });
}

// The event logs' own reader on a chklog fixture (CRLF after the first record).
TEST_F(RestartTest, FromAChklogFixture)
{
    ASSERT_EQ(eventsLendChkLogReader_(), 1);
    fs::copy_file(fs::path(QZ_TEST_DATA_DIR) / "submit" / "chklog", chk / "4294967301" / "chklog",
                  fs::copy_options::overwrite_existing);
    mbd.main().setReply(QZBR_SUBMIT, 0, subtest::submitBody(98, 0));
    ASSERT_EQ(restart(), 98) << qzberrno;
    sent([&](submitReq &got) {
        EXPECT_STREQ(got.jobName, "sim[1]");
        EXPECT_STREQ(got.queue, "normal");
        EXPECT_STREQ(got.fromHost, "hostA");
        EXPECT_EQ(got.restartPid, 4242);
        EXPECT_STREQ(got.command, "sleep 10");
        EXPECT_STREQ(got.jobFile, "900000000.8");
        EXPECT_STREQ(got.schedHostType, "LINUX");
    });
}

TEST_F(RestartTest, CorruptedLogsFailWith32)
{
    chkLogRecord longPost = jobNew();
    static std::string post(511, 'p');
    longPost.jobNew.options3 = QZB_SUB3_POST_EXEC;
    longPost.jobNew.postExecCmd = post.c_str();
    chkLogRecord notNew = jobStart();
    struct {
        const char *name;
        std::vector<chkLogRecord> records;
    } cases[] = {
        {"start first", {notNew, jobStart()}},
        {"no host", {jobNew(), jobStart(0)}},
        {"post-exec too long", {longPost, jobStart()}},
        {"no start", {jobNew()}},
        {"empty", {}},
    };
    for (auto &c : cases) {
        script() = Script{};
        script().records = c.records;
        EXPECT_EQ(restart(), -1) << c.name;
        EXPECT_EQ(qzberrno, QZBE_BAD_CHKLOG) << c.name;
        EXPECT_EQ(mbd.main().seenCount(QZBR_SUBMIT), 0) << c.name;
    }
    // No checkpoint log at all.
    fs::remove(chk / "4294967301" / "chklog");
    script().records = {jobNew(), jobStart()};
    EXPECT_EQ(restart(), -1);
    EXPECT_EQ(qzberrno, QZBE_BAD_CHKLOG);
}

} // namespace
