// The configuration from the master against the fake LIM: only unset rows are filled, the
// retries, the orchestrator mismatch, bad lines, a forged answer from elsewhere; and the
// parameter listing: snapshot, index, drop, print and sort.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <thread>

#include "base/lim/limclient.h"
#include "base/lim/limquery.h"
#include "base/env/confenv.h"
#include "base/env/confstate.h"
#include "base/lim/masterconf.h"
#include "base/runtime/errors.h"
#include "base/runtime/logsink_fixture.h"
#include "base/runtime/util.h"
#include "tests/peers/fakelim_query.h"

namespace fs = std::filesystem;
using qzpeer::Misbehaviour;

namespace
{

// The fetch waits 10 seconds between attempts; no test of this program waits for it.
class FastMasterFetch : public ::testing::Environment
{
  public:
    // Runs once, before the first test of the program. The delay is process-wide, so a test that
    // fails seven attempts in a row spends no time between them.
    void SetUp() override { setMasterConfRetryDelay_(0); }
};
// Registration happens during static initialisation, before any test runs. googletest takes
// ownership of the environment object, so nothing here deletes it.
const ::testing::Environment *const kFastFetch =
    ::testing::AddGlobalTestEnvironment(new FastMasterFetch);

constexpr int kLimeDenied = 9;

// A non-empty QZ_TEST_DATA_DIR in the environment wins over the path compiled in under the same
// name. An empty variable counts as unset.
std::string dataDir()
{
    const char *env = getenv("QZ_TEST_DATA_DIR");
    return env != nullptr && env[0] != '\0' ? env : QZ_TEST_DATA_DIR;
}

// Null means the row is unset, while an empty text means it was set to nothing. The tests below
// depend on that difference, so compare with nullptr or "" accordingly.
const char *value(int pos)
{
    return baseConfParams[pos].value;
}

// Emptied before and after each MasterConf test, so that neither the developer's shell nor an
// earlier test can supply one of these values. A test that sets a further variable should add it
// here.
constexpr const char *kEnvUsed[] = {"QZM_ENVDIR",     "QZM_TMPDIR",      "QZM_LOGDIR",
                                    "QZM_ENABLE_AVU", "QZM_GETCONF_MAX", "QZM_LOG_MASK"};

// Gives each test a running fake LIM as its one server host and a private directory for qzm.conf.
// A test writes the local file, may replace the master's text, then loads with initenv_ and
// inspects the parameter table.
class MasterConf : public LogSinkTest
{
  protected:
    void SetUp() override
    {
        LogSinkTest::SetUp();
        for (const char *name : kEnvUsed)
            setEnvVar_(name, "");
        // Configuration and client state outlive a test, so they are reset here as well as in
        // TearDown.
        confEnvReset_();
        limClientReset_();
        limQueryReset_();
        // Puts the client on the road that asks candidates, where the one that answers is asked a
        // second time. The refusal counts in the retry test depend on this.
        setUseServerHosts(1);
        // If this fails, googletest skips the test body but still runs TearDown, so the clean-up
        // below has to cope with a half-built fixture.
        ASSERT_TRUE(lim.start("127.0.0.1"));
        ASSERT_TRUE(queries.load(dataDir() + "/lim/query.lim"));
        std::random_device rd;
        // The random number keeps test programs running at the same time out of each other's
        // directory.
        dir = fs::temp_directory_path() / ("qzmaster-" + std::to_string(rd()));
        fs::create_directories(dir);
        // Has to follow the loop above, which empties this same variable. It points initenv_ at
        // the qzm.conf that writeConf puts into the directory.
        setEnvVar_("QZM_ENVDIR", dir.string().c_str());
    }

    void TearDown() override
    {
        setUseServerHosts(0);
        limClientReset_();
        limQueryReset_();
        confEnvReset_();
        for (const char *name : kEnvUsed)
            setEnvVar_(name, "");
        std::error_code ec;
        // The error_code overload reports a failed removal through ec instead of throwing out of
        // TearDown.
        fs::remove_all(dir, ec);
        LogSinkTest::TearDown();
    }

    // This host's qzm.conf: asks the master through the fake, plus extra lines.
    void writeConf(const std::string &extra)
    {
        // Each call replaces the whole file, and the stream closes on return, so the text is
        // complete on disk before initenv_ reads it. The port comes from the running fake, which
        // must have been started first.
        std::ofstream out(dir / "qzm.conf", std::ios::trunc);
        out << "QZM_CONFDIR=" << dir.string() << "\nQZM_SERVERDIR=" << dir.string()
            << "\nQZM_GET_CONF=lim\nQZM_SERVER_HOSTS=127.0.0.1\nQZM_LIM_PORT=" << lim.port()
            << "\nQZM_API_RECVTIMEOUT=1\n"
            << extra;
    }

    // Replaces the whole text, not single lines: a setting left out here, such as QZM_ENABLE_AVU,
    // is no longer part of the master's answer.
    void masterText(const std::string &text)
    {
        queries.edit([&](qzpeer::LimQueryData &d) { d.confText = text; });
    }

    qzpeer::FakeLim lim;
    // Built on lim, so it must be declared after it; members are destroyed in reverse order, which
    // ends queries before the fake it refers to.
    qzpeer::QueryLim queries{lim};
    fs::path dir;
};

} // namespace

TEST_F(MasterConf, OnlyUnsetValuesAreTakenAndLocalOnesWin)
{
    // Three local sources compete with the master: a value in the file, an empty value in the
    // file, and an environment variable. The master's text from the fixture offers 6878, LOG_DEBUG
    // and "/master tmp" for the same rows.
    writeConf("QZM_ENABLE_AVU=n\nQZM_RES_PORT=1111\nQZM_LOG_MASK=\n");
    setEnvVar_("QZM_TMPDIR", "/from/env");
    ASSERT_EQ(0, initenv_(nullptr, nullptr)) << qz_sysmsg();
    EXPECT_STREQ("1111", value(QZM_RES_PORT));    // the file's
    EXPECT_STREQ("", value(QZM_LOG_MASK));        // set empty locally
    EXPECT_STREQ("/from/env", value(QZM_TMPDIR)); // the environment comes last
    EXPECT_STREQ(dir.string().c_str(), value(QZM_CONFDIR));
    EXPECT_EQ("qzm.conf", queries.last(LIM_OP_GET_CONF).text);
    EXPECT_EQ(0, masterAvuEnabled);

    // A row the local sources leave unset takes the master's value.
    confEnvReset_();
    // Without the resets, rows still holding values from the first load would not be unset, and
    // the second half would prove nothing.
    limClientReset_();
    // Emptying the variable is enough to make the row unset again, unlike the empty QZM_LOG_MASK
    // line in the file above, which counts as a value.
    setEnvVar_("QZM_TMPDIR", "");
    writeConf("QZM_ENABLE_AVU=n\n");
    ASSERT_EQ(0, initenv_(nullptr, nullptr)) << qz_sysmsg();
    EXPECT_STREQ("6878", value(QZM_RES_PORT));
    EXPECT_STREQ("LOG_DEBUG", value(QZM_LOG_MASK));
    EXPECT_STREQ("/master tmp", value(QZM_TMPDIR));
}

// The reply gains its list of values at version 18; the text reads the same before it.
TEST_F(MasterConf, ReplyAcrossProtocolVersions)
{
    for (int version : {17, 18}) {
        SCOPED_TRACE(version);
        // Resetting in each round matters: otherwise the 6878 stored for version 17 could satisfy
        // the check for version 18 without a successful fetch.
        confEnvReset_();
        limClientReset_();
        queries.setVersion(version);
        writeConf("QZM_ENABLE_AVU=n\n");
        ASSERT_EQ(0, initenv_(nullptr, nullptr)) << qz_sysmsg();
        EXPECT_STREQ("6878", value(QZM_RES_PORT));
    }
}

TEST_F(MasterConf, CallersTablesAreFilledWhereUnset)
{
    // The row with a null name ends the table. The set values are heap texts, as are those the
    // fetch stores, so the loop at the end can free both kinds alike; free ignores the null of the
    // last row.
    ConfParamRow caller[] = {{"QZB_MASTER_ONLY", nullptr},
                             {"QZB_LOCAL", putstr_("mine")},
                             {"QZM_RES_PORT", putstr_("2222")},
                             {nullptr, nullptr}};
    // No qzm.conf is read in this test, so the rows that lead the client to the fake are filled by
    // hand.
    baseConfParams[QZM_SERVER_HOSTS].value = putstr_("127.0.0.1");
    baseConfParams[QZM_LIM_PORT].value = putstr_(std::to_string(lim.port()).c_str());
    baseConfParams[QZM_API_RECVTIMEOUT].value = putstr_("1");
    // Has to agree with QZM_ENABLE_AVU=N in the text below, or the call would fail on the mismatch
    // that the next test provokes.
    avuEnabled = 0;
    masterText("QZB_MASTER_ONLY=yes\nQZB_LOCAL=master\nQZM_RES_PORT=6878\nQZM_ENABLE_AVU=N\n");
    ASSERT_EQ(0, readlimconfenv(caller, nullptr, nullptr)) << qz_sysmsg();
    EXPECT_STREQ("yes", caller[0].value);
    EXPECT_STREQ("mine", caller[1].value);
    EXPECT_STREQ("2222", caller[2].value);
    for (ConfParamRow &row : caller)
        free(row.value);
}

TEST_F(MasterConf, OrchestratorMismatchFailsTheLoad)
{
    writeConf("QZM_ENABLE_AVU=N\n");
    // The text leaves QZM_ENABLE_AVU out. The master then counts as enabled, as the expected
    // message shows with its Y, and the N in the local file contradicts it.
    masterText("QZM_RES_PORT=6878\n");
    qzerrno = 0;
    // The fetch writes to the "lim" log, here the standard error stream.
    testing::internal::CaptureStderr();
    // An EXPECT, not an ASSERT: returning from the test here would leave the capture of standard
    // error running.
    EXPECT_EQ(-1, initenv_(nullptr, nullptr));
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(std::string::npos,
              (logged() + err)
                  .find("readlimconfenv(): The administrator has enabled AVU for this cluster. "
                        "You cannot disable AVU on a compute host only. Modify "
                        "QZM_ENABLE_AVU in qzm.conf on this host to match what is set on "
                        "the master host for this cluster (QZM_ENABLE_AVU=Y)."));
    EXPECT_STREQ("6878", value(QZM_RES_PORT)); // values copied before the failure stay
}

// Each attempt is one transaction with a reference of its own; the candidate that answers is
// asked twice per transaction, so refusing one attempt takes two refusals.
TEST_F(MasterConf, RetriesAsConfiguredThenGivesUp)
{
    // One case: the QZM_GETCONF_MAX setting, how many attempts the fake refuses, and what must
    // come out. attempts is the first try plus the retries used, so {"1", 1, 0, 2} means one
    // refusal, then success on the single retry allowed.
    struct Row {
        const char *max;
        int refusedAttempts; // -1: every one
        int result;
        int attempts;
    };
    // Default six retries; GETCONF_MAX 1 allows one; values below 1 or not numbers keep six.
    Row rows[] = {{nullptr, 3, 0, 4}, {"1", 1, 0, 2},    {"1", -1, -1, 2},
                  {"0", 6, 0, 7},     {"-2", -1, -1, 7}, {"abc", 2, 0, 3}};
    for (const Row &row : rows) {
        SCOPED_TRACE(std::string(row.max != nullptr ? row.max : "unset") + " " +
                     std::to_string(row.refusedAttempts));
        confEnvReset_();
        limClientReset_();
        // Drops the misbehaviour left from the previous row, and forget drops its recorded
        // requests, which would otherwise be counted again below.
        lim.clear();
        lim.forget();
        writeConf(std::string("QZM_ENABLE_AVU=n\n") +
                  (row.max != nullptr ? std::string("QZM_GETCONF_MAX=") + row.max + "\n" : ""));
        // Three refused attempts need 2 * 3 = 6 denied replies, after which the fourth attempt is
        // answered. A count of -1 denies without end, and the operation code confines the denial
        // to the configuration request.
        lim.misbehave(Misbehaviour::ReplyCode,
                      row.refusedAttempts < 0 ? -1 : 2 * row.refusedAttempts, kLimeDenied,
                      LIM_OP_GET_CONF);
        qzerrno = 0;
        EXPECT_EQ(row.result, initenv_(nullptr, nullptr));
        if (row.result != 0) {
            EXPECT_EQ(109, qzerrno);
        }
        // Counting references instead of requests collapses the two requests of a transaction into
        // one: eight requests in the first row make four attempts.
        std::set<unsigned> refs;
        for (const qzpeer::Seen &s : lim.seen())
            if (s.opCode == LIM_OP_GET_CONF)
                refs.insert(s.refCode);
        EXPECT_EQ(static_cast<size_t>(row.attempts), refs.size());
    }
}

TEST_F(MasterConf, BadLinesAreSkippedAndTheFirstOneFails)
{
    writeConf("QZM_ENABLE_AVU=n\n");
    // "QZM_RSH=" and 4100 characters make a line of 4108, too long to be accepted. It stands
    // between two good lines to show that reading goes on after it.
    std::string longLine = "QZM_RSH=" + std::string(4100, 'x');
    masterText("QZM_RES_PORT=6878\n" + longLine + "\nQZM_TMPDIR=/t\nQZM_ENABLE_AVU=N\n");
    qzerrno = 0;
    // The load fails, yet both good values are stored. The error number and the line number 2
    // belong to the bad line, whose own row stays unset.
    EXPECT_EQ(-1, initenv_(nullptr, nullptr));
    EXPECT_EQ(QZE_BAD_ENV, qzerrno);
    EXPECT_EQ(2, getConfErrorLine_());
    EXPECT_STREQ("6878", value(QZM_RES_PORT));
    EXPECT_STREQ("/t", value(QZM_TMPDIR));
    EXPECT_EQ(nullptr, value(QZM_RSH));

    confEnvReset_();
    limClientReset_();
    // The local file still says n and the master says N, so the AVU settings agree and the failure
    // comes from the line without an equals sign.
    masterText("QZM_ENABLE_AVU=N\nnot a line\nQZM_TMPDIR=/t\n");
    EXPECT_EQ(-1, initenv_(nullptr, nullptr));
    EXPECT_EQ(QZE_CONF_SYNTAX, qzerrno);

    confEnvReset_();
    limClientReset_();
    // A reply without any text is an error of its own, not an empty configuration.
    queries.edit([](qzpeer::LimQueryData &d) { d.confHasText = false; });
    EXPECT_EQ(-1, initenv_(nullptr, nullptr));
    EXPECT_EQ(QZE_INTERNAL, qzerrno);
}

TEST_F(MasterConf, SomeoneToAskIsRequired)
{
    // The list of masters is unset here, and SetUp has cleared the base table, so there is no host
    // to send to. The count of zero shows that the call gives up before any request goes out.
    ConfParamRow table[] = {{"QZM_MASTER_LIST", nullptr}, {nullptr, nullptr}};
    qzerrno = 0;
    EXPECT_EQ(-1, readlimconfenv(table, nullptr, nullptr));
    EXPECT_EQ(109, qzerrno);
    EXPECT_EQ(0, lim.seenCount());
}

// An answer with the right reference from another address is not the master's.
TEST_F(MasterConf, ForgedAnswersFromElsewhereAreIgnored)
{
    writeConf("QZM_ENABLE_AVU=n\n");
    // Holding back the genuine answer gives the forged one time to arrive first.
    lim.misbehave(Misbehaviour::Delay, -1, 300, LIM_OP_GET_CONF);
    // Needs its own thread because initenv_ blocks until it has an answer. It polls for at most
    // 200 * 10 ms = 2 seconds; if no request has come by then, the loop below finds nothing to
    // answer.
    std::thread forger([this] {
        for (int i = 0; i < 200 && lim.seenCount(LIM_OP_GET_CONF) == 0; i++)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        std::vector<qzpeer::Seen> seen = lim.seen();
        for (const qzpeer::Seen &s : seen) {
            if (s.opCode != LIM_OP_GET_CONF)
                continue;
            limConfReply forged{};
            strcpy(forged.name, "qzm.conf");
            char text[] = "QZM_RES_PORT=6666\nQZM_ENABLE_AVU=N\n";
            forged.text = text;
            forged.textFlag = 1;
            std::vector<char> bytes =
                qzpeer::encodeLimReplyAt(QZM_HDR_VERSION, 1, static_cast<uint16_t>(s.refCode),
                                         &forged, xdrCodecOf<xdr_limConfReply>);
            qzpeer::sendDatagramFrom("127.0.0.9", s.from, bytes);
        }
    });
    // The result is kept until the thread is joined. An ASSERT that returned earlier would destroy
    // a joinable std::thread, which terminates the program.
    int rc = initenv_(nullptr, nullptr);
    forger.join();
    ASSERT_EQ(0, rc) << qz_sysmsg();
    EXPECT_STREQ("6878", value(QZM_RES_PORT));
}

TEST_F(MasterConf, TheLimLogIsOpenedForTheFetch)
{
    writeConf("QZM_ENABLE_AVU=n\nQZM_DEBUG_LIM=LC_COMM\n");
    ASSERT_EQ(0, initenv_(nullptr, nullptr)) << qz_sysmsg();
    EXPECT_STREQ("LC_COMM", value(AVU_DEBUG_LIM));
    // The class bit shows that the setting took effect, beyond being stored in its row.
    EXPECT_NE(0, LogClassBits[0] & LC_COMM);
}

// ---- Parameter listing ----

TEST(ConfListing, SnapshotIndexDropPrintSort)
{
    // There is no fixture here, so the base table has to be emptied by hand; a row left set by an
    // earlier test would add to the count of three.
    confEnvReset_();
    ConfParamRow table[] = {{"QZB_B", putstr_("2")},
                            {"QZB_UNSET", nullptr},
                            {"QZB_A", putstr_("1")},
                            {"QZM_ENABLE_AVU", putstr_("n")},
                            {nullptr, nullptr}};
    PKVPList list{};
    ASSERT_EQ(0, collect_conf_params(&list, table));
    ASSERT_EQ(3, list.count); // the base table has no set row
    EXPECT_NE(nullptr, list.timeStamp);
    // Neither of the two failing calls may spoil the list, which is indexed and printed below.
    EXPECT_EQ(-1, collect_conf_params(&list, sudoersParams));
    EXPECT_EQ(-1, collect_conf_params(nullptr, table));
    EXPECT_EQ(QZE_BAD_ARGS, qzerrno);

    HashTable index{};
    ASSERT_EQ(0, hashConfParams_(&list, &index));
    testing::internal::CaptureStdout();
    char a[] = "QZB_A", missing[] = "QZB_NONE", b[] = "QZB_B";
    // The null ends the list. The unknown name is passed over without an error, and the output
    // follows the order asked for, A before B, not the order of the table.
    char *some[] = {a, missing, b, nullptr};
    EXPECT_EQ(0, printConfParams_(&index, some));
    EXPECT_EQ("\tQZB_A = 1\n\tQZB_B = 2\n", testing::internal::GetCapturedStdout());

    // QZM_ENABLE_AVU=n in the index keeps every entry when honoured.
    EXPECT_EQ(0, dropConfParams_(some, &index, 1));
    int n = 0;
    PKVP **sorted = sortedConfParams_(&index, &n);
    ASSERT_NE(nullptr, sorted);
    EXPECT_EQ(3, n);
    // Frees just the array; the entries it points to belong to the list and are still in use.
    free(sorted);
    EXPECT_EQ(-1, dropConfParams_(nullptr, &index, 0));
    // With the last argument 0, the named entries really go: three less QZB_A and QZB_B leaves
    // one, and the unknown name does no harm.
    EXPECT_EQ(0, dropConfParams_(some, &index, 0));
    sorted = sortedConfParams_(&index, &n);
    ASSERT_EQ(1, n);
    EXPECT_STREQ("QZM_ENABLE_AVU", sorted[0]->name);
    free(sorted);
    // The index points into list.entries, so it is destroyed first and leaves its data alone. The
    // entries go next, and the texts they borrow last.
    h_destroyTabKeepData_(&index);
    free(list.entries); // the entries borrow the tables' texts
    for (ConfParamRow &row : table)
        free(row.value);
}

TEST(ConfListing, FirstOfANameWinsAndSortingIsByteOrder)
{
    std::vector<PKVP> entries;
    std::vector<std::string> names;
    // Even numbers give "B1000", "B998" and so on, odd ones "b999", "b997": 65 of each. B1000
    // sorts first because '1' comes before '8' and '9', and the first lower-case name lands at
    // position 65.
    for (int i = 0; i < 130; i++)
        names.push_back((i % 2 ? "b" : "B") + std::to_string(1000 - i));
    names.push_back("B1000"); // a second entry of the first name
    std::string one = "first", two = "second";
    // names must not grow from here on, since the entries hold pointers into its strings. The last
    // entry alone carries "second".
    for (size_t i = 0; i < names.size(); i++)
        entries.push_back(
            PKVP{0, names[i].data(), i + 1 == names.size() ? two.data() : one.data(), nullptr});
    PKVPList list{static_cast<int32_t>(entries.size()), nullptr, entries.data()};
    HashTable index{};
    ASSERT_EQ(0, hashConfParams_(&list, &index));
    int n = 0;
    PKVP **sorted = sortedConfParams_(&index, &n);
    ASSERT_NE(nullptr, sorted);
    // 131 entries but 130 names: the repeated B1000 is not added, and the value checked below is
    // that of its first entry.
    ASSERT_EQ(130, n);
    EXPECT_STREQ("B1000", sorted[0]->name);
    EXPECT_STREQ("first", sorted[0]->value);
    EXPECT_EQ('b', sorted[65]->name[0]); // upper case before lower case
    for (int i = 1; i < n; i++)
        EXPECT_LT(std::string(sorted[i - 1]->name), std::string(sorted[i]->name));
    testing::internal::CaptureStdout();
    // The count limits the output, so one of the 130 entries is printed.
    printPKVPArray_(sorted, 1);
    EXPECT_EQ("\tB1000 = first\n", testing::internal::GetCapturedStdout());
    free(sorted);
    h_destroyTabKeepData_(&index);
    EXPECT_EQ(nullptr, sortedConfParams_(nullptr, &n));

    // freePKVPList_ releases the texts as well as the array, so everything here must come from the
    // heap. The list above, which borrows from std::string, must not be passed to it.
    PKVPList decoded{1, putstr_("now"), static_cast<PKVP *>(calloc(1, sizeof(PKVP)))};
    decoded.entries[0] = PKVP{3, putstr_("K"), putstr_("V"), putstr_("E")};
    freePKVPList_(&decoded);
    EXPECT_EQ(0, decoded.count);
    EXPECT_EQ(nullptr, decoded.entries);
}
