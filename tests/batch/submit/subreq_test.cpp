// Request building: every field check with its error number, limits and their scaling,
// processor counts, the command's display text, the working directory relative to home,
// requeue values, spooling through the request, and the account map file.
#include <filesystem>
#include <fstream>

#include "base/port/port_identity.h"
#include "batch/submit/subreq.h"
#include "submit_testutil.h"

namespace fs = std::filesystem;

namespace
{

using BuildTest = subtest::RequestTest;

// Builds text of an exact length, so that the tables can place a value on either side of a length
// limit.
std::string longText(size_t n)
{
    return std::string(n, 'x');
}

TEST_F(BuildTest, CommonFieldChecks)
{
    // These are static for two reasons: the lambdas in the table capture nothing and can still
    // name them, and the pointers stored in a record stay valid after the setter has returned.
    static std::string s4094 = longText(4094), s4095 = longText(4095), s63 = longText(63),
                       s62 = longText(62), s511 = longText(511), s512 = longText(512);
    static char *okHosts[] = {s62.data(), const_cast<char *>("h[1-100]") /*short*/};
    // At 75 characters this is longer than the plain name of 63 that is refused below, yet it
    // passes, because a name with a bracketed range is not held to the same length.
    static std::string bracketed = longText(70) + "[1-2]";
    static char *longBracketed[] = {bracketed.data()};
    // The bad name stands second, so that the index reported for it is 1 and cannot be mistaken
    // for a default of 0.
    static char *badHosts[] = {const_cast<char *>("a"), s63.data()};
    struct Case {
        const char *name;
        std::function<void(submitParams &)> set;
        int err; // 0: passes
    } cases[] = {
        {"null queue", [](submitParams &s) { s.options |= QZB_SUB_QUEUE; }, QZBE_BAD_QUEUE},
        {"pre-exec 4094",
         [](submitParams &s) {
             s.options |= QZB_SUB_PRE_EXEC;
             s.preExecCmd = s4094.data();
         },
         0},
        {"pre-exec 4095",
         [](submitParams &s) {
             s.options |= QZB_SUB_PRE_EXEC;
             s.preExecCmd = s4095.data();
         },
         QZBE_BAD_ARG},
        {"host 62",
         [](submitParams &s) {
             s.options |= QZB_SUB_HOSTS;
             s.numAskedHosts = 2;
             s.askedHosts = okHosts;
         },
         0},
        {"host 63 bracketed",
         [](submitParams &s) {
             s.options |= QZB_SUB_HOSTS;
             s.numAskedHosts = 1;
             s.askedHosts = longBracketed;
         },
         0},
        {"host 63",
         [](submitParams &s) {
             s.options |= QZB_SUB_HOSTS;
             s.numAskedHosts = 2;
             s.askedHosts = badHosts;
         },
         QZBE_BAD_HOST},
        {"host spec 63",
         [](submitParams &s) {
             s.options |= QZB_SUB_HOST_SPEC;
             s.hostSpec = s63.data();
         },
         QZBE_BAD_ARG},
        {"term before begin",
         [](submitParams &s) {
             // No option bit is set here: the two times are compared by their values alone.
             s.beginTime = 200;
             s.termTime = 100;
         },
         QZBE_TERM_BEFORE_START},
        {"user group 512",
         [](submitParams &s) {
             s.options |= QZB_SUB_USER_GROUP;
             s.userGroup = s512.data();
         },
         QZBE_BAD_ARG},
        {"job group relative",
         [](submitParams &s) {
             s.options2 |= QZB_SUB2_JOB_GROUP;
             // A job group has to begin with a slash; the next row shows the same path accepted
             // once it does.
             s.jobGroup = const_cast<char *>("a/b");
         },
         QZBE_BAD_JOB_GROUP},
        {"job group",
         [](submitParams &s) {
             s.options2 |= QZB_SUB2_JOB_GROUP;
             s.jobGroup = const_cast<char *>("/a/b");
         },
         0},
        {"extsched",
         [](submitParams &s) {
             s.options2 |= QZB_SUB_EXTSCHED_PARAM;
             // The bracket is opened and not closed, which is enough to have the parameter
             // refused.
             s.extschedParam = const_cast<char *>("SLURM[nodes=x");
         },
         QZBE_BAD_EXTSCHED},
        {"post-exec null", [](submitParams &s) { s.options3 |= QZB_SUB3_POST_EXEC; }, QZBE_BAD_ARG},
        {"notify 4096",
         [](submitParams &s) {
             s.options3 |= QZB_SUB3_RESIZE_NOTIFY_CMD;
             // The text is static because the check reads it through the record after this setter
             // has returned. A plain local would be gone by then.
             static std::string t = longText(4096);
             s.resizeNotifyCmd = t.data();
         },
         QZBE_NOTIFY_CMD_LONG},
        {"description 4095",
         [](submitParams &s) {
             s.options3 |= QZB_SUB_JOB_DESCRIPTION;
             s.jobDescription = s4095.data();
         },
         QZBE_JOB_DESC_LONG},
    };
    (void)s511;
    for (Case &c : cases) {
        submitParams s = fresh();
        c.set(s);
        // The reply is shared by all rows. Setting the index to -1 first means that a 1 found
        // afterwards was written by this row's call.
        reply.badIndex = -1;
        // Capturing stderr keeps messages printed during the refused rows out of the test output.
        // The text is dropped, since the rows judge the return code and qzberrno.
        testing::internal::CaptureStderr();
        int rc = getCommonParams(&s, &req, &reply);
        testing::internal::GetCapturedStderr();
        if (c.err == 0) {
            EXPECT_EQ(rc, 0) << c.name << " " << qzberrno;
        } else {
            EXPECT_EQ(rc, -1) << c.name;
            EXPECT_EQ(qzberrno, c.err) << c.name;
        }
        if (c.err == QZBE_BAD_HOST) {
            EXPECT_EQ(reply.badIndex, 1);
        }
        releaseSubmitParams_(&s);
    }
}

TEST_F(BuildTest, LimitsScaledUnscaledAndReset)
{
    // This is the largest value that can still be scaled: 2097151 * 1024 is 2147482624, which fits
    // an int. The CPU limit is not scaled, and a reset of -2 travels as -1.
    p.rLimits[QZB_RLIM_FSIZE] = 2097151;
    p.rLimits[QZB_RLIM_CPU] = 60;
    p.rLimits[QZB_RLIM_STACK] = -2;
    ASSERT_EQ(common(), 0);
    EXPECT_EQ(req.rLimits[QZB_RLIM_FSIZE], 2097151 * 1024);
    EXPECT_EQ(req.rLimits[QZB_RLIM_CPU], 60);
    EXPECT_EQ(req.rLimits[QZB_RLIM_STACK], -1);
    EXPECT_EQ(req.options & QZB_SUB_LIMITS_UNSCALED, 0u);
    // One more and the product would be 2^31, which no longer fits. The request then carries its
    // size limits unscaled and says so with a flag. That holds for the whole request: the data
    // limit of 10 stays 10 instead of becoming 10240.
    p.rLimits[QZB_RLIM_FSIZE] = 2097152;
    p.rLimits[QZB_RLIM_DATA] = 10;
    ASSERT_EQ(common(), 0);
    EXPECT_EQ(req.rLimits[QZB_RLIM_FSIZE], 2097152);
    EXPECT_EQ(req.rLimits[QZB_RLIM_DATA], 10);
    EXPECT_NE(req.options & QZB_SUB_LIMITS_UNSCALED, 0u);
    // A reset of the shell limits turns the unset ones into resets, which travel as unset.
    p = fresh();
    p.resetOptions3 = QZB_SUB3_USER_SHELL_LIMITS;
    ASSERT_EQ(common(), 0);
    for (int l : req.rLimits)
        EXPECT_EQ(l, -1);
}

TEST_F(BuildTest, ProcessorCountsAndOtherChecks)
{
    // With neither count given, both become 1 and the request is flagged as using defaults. A
    // maximum of 2147483646 carries over to the minimum as well, so the 3 in the fourth row is
    // lost. A negative count or a maximum below the minimum is refused.
    struct {
        int n, m;
        int err;
        int wantN, wantM;
        bool defaults;
    } cases[] = {
        {0, 0, 0, 1, 1, true},
        {4, 8, 0, 4, 8, false},
        {2147483646, 2147483646, 0, 2147483646, 2147483646, false},
        {3, 2147483646, 0, 2147483646, 2147483646, false},
        {-1, 0, QZBE_BAD_ARG, 0, 0, false},
        {4, 2, QZBE_BAD_ARG, 0, 0, false},
    };
    for (auto &c : cases) {
        p = fresh();
        p.numProcessors = c.n;
        p.maxNumProcessors = c.m;
        // The two builders run in this order throughout: common() has to succeed on the record
        // first, and the refusal under test has to come from other().
        ASSERT_EQ(common(), 0);
        int rc = other();
        if (c.err != 0) {
            EXPECT_EQ(rc, -1);
            EXPECT_EQ(qzberrno, c.err);
            // The wanted counts of a refused row are placeholders, so the comparisons below are
            // skipped.
            continue;
        }
        ASSERT_EQ(rc, 0) << qzberrno;
        EXPECT_EQ(req.numProcessors, c.wantN);
        EXPECT_EQ(req.maxNumProcessors, c.wantM);
        EXPECT_EQ((req.options2 & QZB_SUB2_DEFAULT_PROCS) != 0, c.defaults);
    }
    static std::string s4094 = longText(4094), s4095 = longText(4095);
    struct {
        const char *name;
        std::function<void(submitParams &)> set;
        int err;
    } checks[] = {
        {"job name 4094",
         [](submitParams &s) {
             s.options |= QZB_SUB_JOB_NAME;
             s.jobName = s4094.data();
         },
         0},
        {"job name 4095",
         [](submitParams &s) {
             s.options |= QZB_SUB_JOB_NAME;
             s.jobName = s4095.data();
         },
         QZBE_BAD_JOB_NAME},
        {"mail 63",
         [](submitParams &s) {
             s.options |= QZB_SUB_MAIL_USER;
             static std::string t = longText(63);
             // An overlong mail address is reported as QZBE_SYS_CALL, unlike most other overlong
             // fields in this table. Code that tells errors apart by number depends on the
             // difference.
             s.mailUser = t.data();
         },
         QZBE_SYS_CALL},
        {"project 60",
         [](submitParams &s) {
             s.options |= QZB_SUB_PROJECT_NAME;
             static std::string t = longText(60);
             s.projectName = t.data();
         },
         QZBE_BAD_ARG},
        {"period without dir",
         [](submitParams &s) {
             // A checkpoint period makes sense only with a checkpoint directory, so giving it
             // alone is refused.
             s.options |= QZB_SUB_CHKPNT_PERIOD;
             s.chkpntPeriod = 5;
         },
         QZBE_BAD_ARG},
        {"login shell 59",
         [](submitParams &s) {
             s.options |= QZB_SUB_LOGIN_SHELL;
             static std::string t = longText(59);
             s.loginShell = t.data();
         },
         QZBE_BAD_ARG},
        {"null command", [](submitParams &s) { s.command = nullptr; }, QZBE_EMPTY_JOB},
        {"empty first word", [](submitParams &s) { s.command = const_cast<char *>(";ls"); },
         QZBE_EMPTY_JOB},
        {"resreq 512",
         [](submitParams &s) {
             s.options |= QZB_SUB_RES_REQ;
             static std::string t = longText(512);
             s.resReq = t.data();
         },
         QZBE_BAD_RESREQ},
        {"warning action",
         [](submitParams &s) {
             s.options2 |= QZB_SUB_JOB_WARNING_ACTION;
             s.warningAction = const_cast<char *>("NOSUCHSIG");
         },
         QZBE_BAD_WARNING_ACTION},
        {"warning time 0",
         [](submitParams &s) {
             s.options2 |= QZB_SUB_JOB_ACTION_WARNING_TIME;
             s.warningTime = 0;
         },
         QZBE_BAD_WARNING_TIME},
        {"requeue",
         [](submitParams &s) {
             s.options3 |= QZB_SUB3_JOB_REQUEUE;
             s.requeueExitValues = const_cast<char *>("1 2 3");
         },
         0},
        {"requeue 512",
         [](submitParams &s) {
             s.options3 |= QZB_SUB3_JOB_REQUEUE;
             static std::string t(512, '1');
             s.requeueExitValues = t.data();
         },
         QZBE_BAD_ARG},
    };
    for (auto &c : checks) {
        // The record is the fixture's own and is overwritten on the next line, so whatever it owns
        // has to be released first.
        releaseSubmitParams_(&p);
        p = fresh();
        c.set(p);
        // All rows build into the same request, so the exit values stored by an earlier row are
        // freed before the next one can store its own.
        freeRequeueExitValues_(&req);
        ASSERT_EQ(common(), 0) << c.name;
        int rc = other();
        EXPECT_EQ(rc, c.err == 0 ? 0 : -1) << c.name;
        if (c.err != 0) {
            EXPECT_EQ(qzberrno, c.err) << c.name;
        }
    }
    // This runs once, after the loop, so it looks at the request as the last row left it, and that
    // is the refused row with 512 characters.
    EXPECT_STREQ(req.requeueEValues != nullptr ? "set" : "", "set");
}

TEST(CommandText, LinesJoinedForDisplay)
{
    // A newline is shown as a semicolon, but as a space after an ampersand or a blank line, where
    // a semicolon would not belong. A trailing semicolon is dropped together with the blanks
    // behind it. With SCRIPT_ markers just the lines between them are shown, and the offset says
    // where they start: "x", a newline, the seven-character marker and another newline make 10.
    struct {
        const char *command;
        const char *shown;
        int offset;
    } cases[] = {
        {"a\nb", "a;b", 0},
        {"a &\nb", "a & b", 0},
        {"a;\n", "a", 0},
        {"  \nb", "   b", 0},
        {"x\nSCRIPT_\nl1\nl2\nSCRIPT_\ntail", "l1;l2", 10},
        {"run  ;  ", "run  ", 0},
    };
    for (auto &c : cases) {
        char out[SUBREQ_COMMAND_SIZE];
        // Starting at -1 shows that the call writes the offset even when it is 0.
        int offset = -1;
        ASSERT_EQ(subCommandText_(c.command, out, &offset), 0) << c.command;
        EXPECT_STREQ(out, c.shown) << c.command;
        EXPECT_EQ(offset, c.offset) << c.command;
    }
}

TEST_F(BuildTest, WorkingDirectoryRelativeToHome)
{
    struct passwd *pw = getpwnamHome(auth.userName);
    ASSERT_NE(pw, nullptr);
    // The path is copied into a string so that it stays valid even if a later lookup reuses the
    // returned entry.
    std::string home = pw->pw_dir;
    char sep = spoolPathSep_();
    // A directory below home is kept relative to it, and home itself becomes an empty string. A
    // relative cwd is joined to the submit directory first, so home with "deeper" ends as
    // "deeper", while an absolute cwd replaces the submit directory.
    struct {
        std::string submitDir;
        const char *cwd; // QZB_SUB3_CWD when set
        std::string want;
        int err;
    } cases[] = {
        {home + sep + "work", nullptr, "work", 0},
        {home, nullptr, "", 0},
        {"/elsewhere", nullptr, "/elsewhere", 0},
        {"/w", "sub", std::string("/w") + sep + "sub", 0},
        {"/w", "/abs", "/abs", 0},
        {home, "deeper", "deeper", 0},
        {"/w", nullptr, "/w", 0},
    };
    for (auto &c : cases) {
        p = fresh();
        if (c.cwd != nullptr) {
            p.options3 |= QZB_SUB3_CWD;
            p.cwd = const_cast<char *>(c.cwd);
        }
        ASSERT_EQ(common(), 0);
        // The submit directory is planted between the two calls: after common(), so that the first
        // step cannot replace it, and before other(), which turns it into the form checked below.
        snprintf(req.cwd, SUBREQ_CWD_SIZE, "%s", c.submitDir.c_str());
        ASSERT_EQ(other(), 0) << qzberrno;
        EXPECT_EQ(req.cwd, c.want) << c.submitDir;
        EXPECT_EQ(req.subHomeDir, home);
    }
    p = fresh();
    p.options3 |= QZB_SUB3_CWD;
    // Joined to "/w" with a separator, this would make a path of 4097 characters.
    std::string tooLong(4094, 'd');
    p.cwd = tooLong.data();
    ASSERT_EQ(common(), 0);
    strcpy(req.cwd, "/w");
    EXPECT_EQ(other(), -1);
    EXPECT_EQ(qzberrno, QZBE_CWD_TOO_LONG);
}

TEST_F(BuildTest, SpoolingThroughTheRequest)
{
    fs::path spoolRoot = dir / "spool";
    fs::create_directories(spoolRoot);
    answerSpoolDir(spoolRoot.string().c_str());
    fs::path script = dir / "job.sh";
    // The stream is a temporary, so the file is written out and closed at the end of this
    // statement, before anything tries to copy it.
    std::ofstream(script) << "echo hi\n";
    std::string command = script.string() + " arg1";
    p.command = command.data();
    p.options2 |= QZB_SUB2_SPOOL_COMMAND | QZB_SUB2_SPOOL_IN_FILE;
    p.inFile = const_cast<char *>(command.c_str()); // replaced below
    std::string in = script.string();
    p.inFile = in.data();
    ASSERT_EQ(common(), 0);
    ASSERT_EQ(other(), 0) << qzberrno;
    // The request keeps both names: inFile stays as the user gave it, and inFileSpool names the
    // copy.
    EXPECT_EQ(req.inFile, in);
    EXPECT_TRUE(fs::exists(req.inFileSpool));
    EXPECT_TRUE(fs::exists(req.commandSpool));
    // The record's command now runs the spooled copy; the caller's text is untouched and the
    // request shows what the user gave.
    EXPECT_EQ(std::string(p.command), std::string(req.commandSpool) + " arg1");
    EXPECT_EQ(command, script.string() + " arg1");
    EXPECT_EQ(std::string(req.command), command);
    // The rewritten command has to be memory that the record owns, because the original was a
    // local string of the caller that the record must not free.
    EXPECT_TRUE(subParamsOwns_(&p, p.command));

    // Spooling asked for while the default spool directory is disabled and the cluster names
    // none.
    roadtest::setParam(BP_QZB_DISABLE_DEFAULT_SPOOL_DIR, "Y");
    answerSpoolDir("");
    submitParams q = fresh();
    q.options2 |= QZB_SUB2_SPOOL_IN_FILE;
    q.inFile = in.data();
    // The first step still succeeds, which places the refusal in the second one, where the spool
    // directory is needed.
    ASSERT_EQ(getCommonParams(&q, &req, &reply), 0);
    EXPECT_EQ(getOtherParams(&q, &req, &reply, &auth, &spooled), -1);
    EXPECT_EQ(qzberrno, QZBE_SPOOL_DISABLED);
}

TEST_F(BuildTest, AccountMapFile)
{
#if defined(_WIN32)
    GTEST_SKIP() << "the file's access list cannot be set to the user alone here";
#endif
    fs::path map = dir / ".qzmhosts";
    // Each line is a host and a user with an optional direction. Lines without a direction or with
    // send are taken. Those with recv, a plus sign, a single word or an 80-character host are
    // passed over, and hostF at the end shows that reading goes on after them.
    std::ofstream(map) << "hostA userA\n"
                          "hostB userB recv\n"
                          "hostC userC send\n"
                          "hostD +\n"
                          "lonely\n"
                       << std::string(80, 'h') << " userE\n"
                       << "hostF userF\n";
    // The map is accepted when its owner alone can read it, so the permissions are set explicitly
    // and do not depend on the umask.
    fs::permissions(map, fs::perms::owner_read | fs::perms::owner_write);
    char *text = readAccountMapFile_(map.string().c_str(), auth.userName);
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text, "hostA userA hostC userC hostF userF ");
    free(text);
    // Readable by others: refused.
    fs::permissions(map, fs::perms::others_read, fs::perm_options::add);
    EXPECT_EQ(readAccountMapFile_(map.string().c_str(), auth.userName), nullptr);
    // The permission is taken away again so that the next refusal can be due to nothing but the
    // user name, which does not match the file's owner.
    fs::permissions(map, fs::perms::others_read, fs::perm_options::remove);
    EXPECT_EQ(readAccountMapFile_(map.string().c_str(), "someoneelse"), nullptr);
    // A map longer than the first 256 bytes grows.
    std::ofstream big(map);
    for (int i = 0; i < 100; i++)
        big << "host" << i << " user" << i << "\n";
    // The stream buffers its output, so it has to be closed before the file is read. The 100 pairs
    // come to 1380 characters of result, well past the first 256.
    big.close();
    text = readAccountMapFile_(map.string().c_str(), auth.userName);
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(std::string(text).substr(0, 24), "host0 user0 host1 user1 ");
    free(text);
}

TEST(AbsolutePath, Forms)
{
    EXPECT_EQ(isAbsolutePath_("/a"), 1);
    EXPECT_EQ(isAbsolutePath_("\\a"), 1);
    // A drive letter with a colon counts as absolute even without a separator after it, but a
    // digit in its place does not. Both kinds of slash count on every platform, and null is
    // answered with 0.
    EXPECT_EQ(isAbsolutePath_("c:x"), 1);
    EXPECT_EQ(isAbsolutePath_("1:x"), 0);
    EXPECT_EQ(isAbsolutePath_("rel"), 0);
    EXPECT_EQ(isAbsolutePath_(nullptr), 0);
}

} // namespace
