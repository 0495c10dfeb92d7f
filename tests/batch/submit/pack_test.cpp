// Job packs end to end against the fake master batch daemon: lines cut or skipped after a line
// that cannot be packed, per-line answers into the reply or as messages, a short answer, the
// skip-error mode kept per pack, authentication per pack, and zavoz changing every line.
#include <filesystem>
#include <fstream>

#include "base/env/confenv.h"
#include "base/env/confstate.h"
#include "base/ext/extprog_seam.h"
#include "batch/submit/entries.h"
#include "batch/submit/pack.h"
#include "submit_testutil.h"
#include "tests/peers/fakembd_pack.h"

namespace fs = std::filesystem;

namespace
{

// File check for extprogSetFileCheck_: it returns 0 for whatever path it is given, so the stub
// program copied into a test directory passes. TearDown puts nullptr back.
int acceptAll(const char *)
{
    return 0;
}

// Drives qzb_submitPackEntry and keeps everything the pack points at. names_ holds the characters,
// lines owns the records and ptrs is the array handed over, so all three must stay unchanged until
// the call has returned.
class PackTest : public subtest::SubmitRoadTest
{
  protected:
    void SetUp() override
    {
        SubmitRoadTest::SetUp();
        // Quiet by default, so that stdout stays empty; MessagesWithoutAReply clears the variable
        // for the one case that expects the "is submitted" text.
        roadtest::setEnv("DOZO_QUIET", "y");
        // Both switches are process-wide globals. They are saved here and put back in TearDown, or
        // one test's mode would carry over into the next.
        savedSkip = qzbPackSkipError;
        savedZavoz = qzbPackZavoz;
        qzbPackSkipError = 0;
    }
    void TearDown() override
    {
        // Releases what the records hold; the records themselves belong to the unique_ptrs and go
        // with the fixture.
        for (auto &l : lines)
            releaseSubmitParams_(l.get());
        freeSubmitPackReply_(&reply);
        qzbPackSkipError = savedSkip;
        qzbPackZavoz = savedZavoz;
        for (const char *v : {"DOZO_QUIET", "DOZO_CHK_RESREQ", "ZAVOZ_STUB_MODIFY"})
            roadtest::unsetEnv(v);
        extprogSetFileCheck_(nullptr);
        SubmitRoadTest::TearDown();
    }
    // One line per job name; "-I" makes the line interactive.
    submitPackReq packOf(std::vector<std::string> names)
    {
        // Lets a test submit several times: the lines of the previous pack are released before
        // their owners are cleared.
        for (auto &l : lines)
            releaseSubmitParams_(l.get());
        lines.clear();
        ptrs.clear();
        // Must come before the loop. The job names below are pointers into these strings, so
        // names_ may not be changed or refilled while the pack is in use.
        names_ = std::move(names);
        for (auto &n : names_) {
            auto p = std::make_unique<submitParams>();
            p->command = const_cast<char *>("sleep 10");
            for (int &l : p->rLimits)
                l = -1;
            p->migThreshold = -1;
            if (n == "-I") {
                p->options |= QZB_SUB_INTERACTIVE;
            } else {
                p->jobName = n.data();
                p->options |= QZB_SUB_JOB_NAME;
            }
            // The raw pointer is taken before the move, because p is null afterwards.
            ptrs.push_back(p.get());
            lines.push_back(std::move(p));
        }
        // The request only borrows ptrs, so it is valid until the next packOf.
        return submitPackReq{static_cast<int>(ptrs.size()), ptrs.data()};
    }
    // Sends one pack and leaves the outcome in reply, ok, failed, err and out for the test to
    // check. Without withReply the entry gets a null reply and has to tell its answers as
    // messages.
    int submit(std::vector<std::string> names, bool withReply = true)
    {
        submitPackReq pack = packOf(std::move(names));
        // Frees the reply of an earlier submit before the entry fills it again; on the first call
        // it is still the zeroed record.
        freeSubmitPackReply_(&reply);
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        int rc = qzb_submitPackEntry(&pack, withReply ? &reply : nullptr, &ok, &failed);
        // Both captures have to be ended before the next submit, since googletest allows one
        // capture per stream at a time.
        err = testing::internal::GetCapturedStderr();
        out = testing::internal::GetCapturedStdout();
        return rc;
    }
    // The job names of the lines of the last pack the daemon got.
    std::vector<std::string> sentNames(int which = -1)
    {
        // The daemon's record runs over the whole test and may hold other requests, so the packs
        // are picked out first. A negative index means the latest pack, and at() throws on an
        // index past the end.
        std::vector<qzpeer::BatchSeen> packs;
        for (auto &s : mbd.main().seen())
            if (s.opCode == QZBR_PACK_SUBMIT)
                packs.push_back(s);
        std::vector<std::string> names;
        if (packs.empty())
            return names;
        auto &s = which < 0 ? packs.back() : packs.at(static_cast<size_t>(which));
        // Name and queue are joined with "@", so a line sent without a queue reads "a@" and one
        // moved to night reads "a@night".
        for (const qzpeer::PackLineSeen &l : qzpeer::packLines(s))
            names.push_back(l.jobName + "@" + l.queue);
        return names;
    }
    std::vector<std::unique_ptr<submitParams>> lines;
    std::vector<submitParams *> ptrs;
    std::vector<std::string> names_;
    submitPackReply reply{};
    // Starts at a value that is no possible count, so a counter the entry never wrote shows up on
    // the first submit.
    int ok = -5, failed = -5;
    std::string err, out;
    int savedSkip = 0, savedZavoz = 1;
};

TEST_F(PackTest, LineThatCannotBePackedCutsOrIsSkipped)
{
    // With the mode at 0 the interactive line ends the pack: "a" is sent, "-I" gets the error, and
    // "c" is neither sent nor reported. That makes two report entries, one ok and one failed.
    EXPECT_EQ(submit({"a", "-I", "c"}), -1);
    EXPECT_EQ(sentNames(), (std::vector<std::string>{"a@"}));
    ASSERT_EQ(reply.count, 2); // the third line was not prepared
    EXPECT_EQ(reply.errors[0], 0);
    EXPECT_EQ(reply.replies[0]->jobId, qzpeer::kPackJobIdBase);
    EXPECT_EQ(reply.errors[1], QZBE_BAD_ARG);
    EXPECT_EQ(reply.replies[1], nullptr);
    EXPECT_EQ(ok, 1);
    EXPECT_EQ(failed, 1);
    // The in-pack flag has to be back at 0 even after a pack with a failed line.
    EXPECT_EQ(inJobPack, 0);

    qzbPackSkipError = 1;
    EXPECT_EQ(submit({"a", "-I", "c"}), -1);
    EXPECT_EQ(sentNames(), (std::vector<std::string>{"a@", "c@"}));
    ASSERT_EQ(reply.count, 3);
    EXPECT_EQ(reply.errors[2], 0);
    // Job ids follow the lines that were sent, not their place in the request: "c" is third in the
    // report but second on the wire, hence base + 1.
    EXPECT_EQ(reply.replies[2]->jobId, qzpeer::kPackJobIdBase + 1);
    EXPECT_EQ(ok, 2);

    // The return value is 1 when no line failed and -1 as soon as one did, even if others were
    // submitted.
    EXPECT_EQ(submit({"x", "y"}), 1);
    EXPECT_EQ(ok, 2);
    EXPECT_EQ(failed, 0);
}

// Every line sent gets an answer in the report, also when the master's answer is short; and a
// short answer does not change how the next pack treats failed lines.
TEST_F(PackTest, ShortAnswerReportsEveryLineAndLeavesTheNextPackAlone)
{
    qzbPackSkipError = 1;
    // The line named "short" makes the daemon's answer stop early. Only "a" has an answer, and the
    // two lines left over are reported with QZBE_PROTOCOL instead of being dropped.
    EXPECT_EQ(submit({"a", "short", "c"}), -1);
    ASSERT_EQ(reply.count, 3);
    EXPECT_EQ(reply.errors[0], 0);
    EXPECT_EQ(reply.errors[1], QZBE_PROTOCOL);
    EXPECT_EQ(reply.errors[2], QZBE_PROTOCOL);
    EXPECT_EQ(ok, 1);
    EXPECT_EQ(failed, 2);
    EXPECT_EQ(qzbPackSkipError, 1);
    // Proves the mode by its effect: "-I" fails first, and with the mode at 0 the pack would have
    // been cut before "b".
    EXPECT_EQ(submit({"-I", "b"}), -1);
    EXPECT_EQ(sentNames(), (std::vector<std::string>{"b@"}));
}

TEST_F(PackTest, MessagesWithoutAReply)
{
    // The job name chooses the daemon's answer. The two err328 rows differ only in the check flag:
    // with it the line counts as submitted and the message ends after the job name, without it the
    // line counts as failed.
    struct {
        std::vector<std::string> names;
        bool check;
        bool quiet;
        const char *err;
        const char *out;
        int ok;
    } cases[] = {
        {{"err328"}, true, true, "Job <err328>.\n", "", 1},
        {{"err328"}, false, true, "Job <err328>. Job not submitted.\n", "", 0},
        {{"err39-8"},
         false,
         true,
         ": Cannot exceed queue's hard limit(s). Job not submitted.\n",
         "",
         0},
        {{"a"}, false, true, "", "", 1},
        {{"a"}, false, false, "", "Job <7000> is submitted to default queue <normal>.\n", 1},
        {{"-I"}, false, true, "Bad argument. Job not submitted.\n", "", 0},
    };
    for (auto &c : cases) {
        // Both variables are set or cleared for each case, because a value from the case before
        // would otherwise stay in the environment.
        if (c.check)
            roadtest::setEnv("DOZO_CHK_RESREQ", "y");
        else
            roadtest::unsetEnv("DOZO_CHK_RESREQ");
        if (c.quiet)
            roadtest::setEnv("DOZO_QUIET", "y");
        else
            roadtest::unsetEnv("DOZO_QUIET");
        submit(c.names, false);
        // An expected text that starts with ":" is compared from the first colon of the output,
        // which leaves the prefix before it open. The other texts must match in full.
        EXPECT_EQ(err.substr(err.size() > 0 && c.err[0] == ':' ? err.find(':') : 0), c.err)
            << c.names[0];
        EXPECT_EQ(out, c.out) << c.names[0];
        EXPECT_EQ(ok, c.ok) << c.names[0];
    }
}

// Each pack authenticates for itself, and its request carries the record.
TEST_F(PackTest, EveryPackAuthenticates)
{
    EXPECT_EQ(submit({"a"}), 1);
    EXPECT_EQ(submit({"b"}), 1);
    // The count is checked as well, because the loop alone would pass if no pack had arrived.
    int packs = 0;
    for (auto &s : mbd.main().seen())
        if (s.opCode == QZBR_PACK_SUBMIT) {
            packs++;
            EXPECT_TRUE(s.hasAuth);
            EXPECT_TRUE(s.authOk);
        }
    EXPECT_EQ(packs, 2);
}

TEST_F(PackTest, ZavozChangesEveryLine)
{
    fs::path serverDir = dir / "server";
    fs::create_directories(serverDir);
#if defined(_WIN32)
    fs::copy_file(std::string("Z:") + QZ_ZAVOZ_STUB, serverDir / "zavoz.exe");
#else
    // The stub has to carry the name zavoz.exe in the server directory on either platform.
    fs::copy_file(QZ_ZAVOZ_STUB, serverDir / "zavoz.exe");
#endif
    extprogSetFileCheck_(acceptAll);
    roadtest::setParam(BP_QZM_SERVERDIR, serverDir.string().c_str());
    // The configuration environment names the server directory: the task lists read it again
    // while the lines are prepared.
    fs::path confDir = dir / "conf";
    fs::create_directories(confDir);
    // The temporary stream is closed at the end of the statement, so the file is complete before
    // the configuration is read.
    std::ofstream(confDir / "qzm.conf") << "QZM_SERVERDIR=" << serverDir.string() << "\n";
    roadtest::setEnv("QZM_ENVDIR", confDir.string().c_str());
    // Drops the remembered paths so that the new QZM_ENVDIR takes effect; the same call after
    // unsetEnv below undoes it.
    confForgetPaths_();
    // The table's pointer is swapped for a heap copy. At the end the copy is freed and the old
    // pointer put back, in that order.
    char *savedBase = baseConfParams[QZM_SERVERDIR].value;
    baseConfParams[QZM_SERVERDIR].value = putstr_(serverDir.string().c_str());
    fs::path mod = dir / "mod.txt";
    // The change the stub makes: each line gets the queue "night". Binary mode keeps the line end
    // a bare newline on Windows too.
    std::ofstream(mod, std::ios::binary) << "QZB_SUB_QUEUE=\"night\"\n";
    roadtest::setEnv("ZAVOZ_STUB_MODIFY", mod.string().c_str());
    qzbPackZavoz = 1;
    EXPECT_EQ(submit({"a", "b"}), 1);
    EXPECT_EQ(sentNames(), (std::vector<std::string>{"a@night", "b@night"}));
    ASSERT_EQ(reply.count, 2);
    EXPECT_STREQ(reply.replies[1]->queue, "night");
    roadtest::unsetEnv("QZM_ENVDIR");
    confForgetPaths_();
    free(baseConfParams[QZM_SERVERDIR].value);
    baseConfParams[QZM_SERVERDIR].value = savedBase;
}

// Checks which name goes before the error text. With error 23 the index counts expanded hosts:
// hostA is 0 and node[1-3] fills 1 to 3, so 2 gives node2 and 9 gives no prefix. Error 342 counts
// the hosts as written, so 1 gives node[1-3].
TEST(PackLineError, PrefixTable)
{
    submitParams line{};
    char *hosts[] = {const_cast<char *>("hostA"), const_cast<char *>("node[1-3]")};
    line.askedHosts = hosts;
    line.numAskedHosts = 2;
    line.queue = const_cast<char *>("myq");
    line.options = QZB_SUB_QUEUE;
    line.dependCond = const_cast<char *>("done(1)");
    std::string longReq(600, 'x');
    struct {
        int err;
        int bad;
        const char *answerName;
        const char *resReq;
        std::string expectPrefix; // what comes before ": " and the text; "*" the whole output
    } cases[] = {
        {6, 0, "", nullptr, "done(1)"},
        {7, 0, "", nullptr, "myq"},
        {23, 2, "", nullptr, "node2"},
        {23, 9, "", nullptr, ""},
        {39, 1, "", nullptr, "FILELIMIT"},
        {342, 1, "", nullptr, "node[1-3]"},
        {229, 0, "Job <j>", nullptr, "Job <j>"},
        {384, 0, "Job <k>", nullptr, "*Job <k>"},
        {95, 0, "", longReq.c_str(), "*Resource requirement string is over maximum length(511)"},
    };
    for (auto &c : cases) {
        submitMbdReply answer{};
        answer.badReqIndx = c.bad;
        answer.badJobName = const_cast<char *>(c.answerName);
        // Differs from the line's own queue, so the row for error 7 shows that "myq" is taken from
        // the line and not from the answer.
        answer.queue = const_cast<char *>("other");
        line.resReq = const_cast<char *>(c.resReq);
        qzberrno = c.err;
        testing::internal::CaptureStderr();
        printPackLineError_(&line, &answer);
        std::string got = testing::internal::GetCapturedStderr();
        if (c.expectPrefix[0] == '*') {
            EXPECT_EQ(got, c.expectPrefix.substr(1)) << c.err;
        } else {
            // Set again because qzb_sysmsg reads it, and the expected text must not depend on what
            // the printing left there.
            qzberrno = c.err;
            std::string text = qzb_sysmsg();
            std::string want = c.expectPrefix.empty() ? text : c.expectPrefix + ": " + text;
            EXPECT_EQ(got, want) << c.err;
        }
    }
}

} // namespace
