// The submit option parser: masks (an earlier value wins), the first limit wins, a later plain
// value overwrites, time limits with their hosts, percentages, processor counts,
// requirements, transfers, exception lists, the interactive family, the reset forms of a
// modification, -V, and values that belong to the record they fill.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "base/runtime/util.h"
#include "batch/api/except.h"
#include "batch/api/qzberr.h"
#include "batch/submit/subopts.h"
#include "batch/submit/subparams.h"

namespace
{

// The option sets of the submit and modify commands as a command would give them: longer
// names before the names they begin with.
const char kSubmitSet[] =
    "app:aps:ar|a:Ep:E:extsched:ext:eo:e:oo:o:is:i:jsdl_strict:jsdl:Jd:J:Lp:L:mig:m:pack:p:"
    "rnc:rn|r|sla:sp:s:tty|t:ul|u:wa:wt:w:We+:Wep:We:W:Zs|Z:XF|X:cwd:c:ISp|ISs|IS|IX|Ip|Is|I|"
    "K|B|N|H|x|O|V|h|q:R:G:P:Q:U:C:D:F:M:S:T:v:n:b:f:g:k:";
// In pairs such as Cn|C: the form ending in n takes no value and asks for a reset, while the plain
// form takes the new value. ResetFormsOfAModification passes this set by hand; the other tests use
// the submit set by default.
const char kModifySet[] = "Bn|B|Cn|C:Hn|H|Wen|We:Wn|W:bn|b:nn|n:qn|q:rn|r|Zsn|Zs:Z:O|x|c:";

// What one parse leaves behind. The buffer and stderr are kept apart because the parser sends some
// refusals to one and some to the other, and the tests pin down which.
struct Parsed {
    int rc;
    std::string msg; // the message buffer
    std::string err; // stderr
};

// The parser works partly through globals (inJobPack, optWordIndex_, subAdditionalText,
// jobPackFile), so each test starts from reset state and cleans up after itself. A new test that
// sets another global needs a matching reset here.
class SubOpts : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        ASSERT_EQ(initExceptTab_(), 0);
        // This comes after initExceptTab_ so that the handler for bad arguments goes into a table
        // that is already set up. The tests of -I with -K expect a return of -1 from that path,
        // not the end of the process.
        ASSERT_EQ(qzb_catch("QZB_BAD_BSUBARGS", badSubArgsHandler), 0);
        p = fresh();
        inJobPack = 0;
        subOptsReset_();
    }
    void TearDown() override
    {
        releaseSubmitParams_(&p);
        free(subAdditionalText);
        // Clearing the pointer after the free keeps a later test from reading or freeing the same
        // text again.
        subAdditionalText = nullptr;
        subOptsReset_();
        inJobPack = 0;
        exceptTabReset_();
    }
    // The options argument sets bits before the parse begins. ResetFormsOfAModification passes
    // QZB_SUB_MODIFY this way, because the reset forms depend on that bit being there from the
    // start.
    static submitParams fresh(unsigned options = 0)
    {
        submitParams s{};
        s.options = options;
        // -1 means that a limit was not given. Zero cannot serve for this, since it is a real
        // value: -C 0 has to leave 0 in its slot. A reset is a third state, -2.
        for (int &l : s.rLimits)
            l = -1;
        return s;
    }
    // Parses the words after the command name into rec; with a buffer unless loud.
    Parsed parse(std::vector<std::string> words, submitParams &rec, bool loud = false,
                 const char *set = kSubmitSet)
    {
        // The insertion has to come before the pointers are taken, because it moves the strings
        // and would leave earlier pointers dangling. The name becomes argv[0] and shows up in the
        // expected "Usage: dozo" text.
        words.insert(words.begin(), "dozo");
        std::vector<char *> argv;
        // These pointers lead into the helper's own copy of the words, which is gone once it
        // returns. The tests read strings from the record after that, so they also depend on the
        // record not pointing into argv.
        for (auto &w : words)
            argv.push_back(w.data());
        argv.push_back(nullptr);
        // The buffer is zero-filled so that a parse without a message reads back as an empty
        // string.
        std::vector<char> buf(SUBOPT_MSG_SIZE, '\0');
        char *b = buf.data();
        // The scan position is global and several tests parse more than once, so it is put back to
        // the first word after the command name before each parse.
        optWordIndex_ = 1;
        ::testing::internal::CaptureStderr();
        // The masks are the complement of the bits the record holds at this moment. A record with
        // QZB_SUB_QUEUE set gives a mask without that bit, so -q leaves the queue alone. Since the
        // masks are fixed before the parse, two -q options in one command line do not block each
        // other, and the second one stays.
        int rc =
            parseSubmitOptions(static_cast<int>(words.size()), argv.data(), set, &rec, ~rec.options,
                               ~rec.options2, ~rec.options3, loud ? nullptr : &b);
        Parsed out{rc, buf.data(), ::testing::internal::GetCapturedStderr()};
        return out;
    }
    Parsed parse(std::vector<std::string> words) { return parse(std::move(words), p); }
    submitParams p{};
};

TEST_F(SubOpts, MasksFirstValuesAndLaterValues)
{
    // A queue the record held before the parse wins without a message.
    p.queue = const_cast<char *>("early");
    // The bit is what protects the queue, so it has to be set before parse computes the masks. The
    // text is a literal that the record does not own, and the release in TearDown has to leave it
    // alone.
    p.options = QZB_SUB_QUEUE;
    Parsed r = parse({"-q", "late", "-M", "100", "-M", "200", "-J", "a", "-J", "b"});
    EXPECT_EQ(r.rc, 0);
    EXPECT_EQ(r.msg + r.err, "");
    EXPECT_STREQ(p.queue, "early");
    EXPECT_EQ(p.rLimits[QZB_RLIM_RSS], 100); // a limit keeps its first value
    EXPECT_STREQ(p.jobName, "b");            // a plain value is overwritten within one parse

    submitParams q = fresh();
    EXPECT_EQ(parse({"-q", "night", "-q", "day"}, q).rc, 0);
    EXPECT_STREQ(q.queue, "day");
    EXPECT_EQ(q.options & QZB_SUB_QUEUE, static_cast<unsigned>(QZB_SUB_QUEUE));
    releaseSubmitParams_(&q);
}

// Each row is parsed into a new record. A refused row gives the exact text of the buffer, an
// accepted row expects an empty buffer and may inspect the record, and stderr has to stay empty in
// both cases.
TEST_F(SubOpts, OptionTable)
{
    struct Case {
        std::vector<std::string> args;
        int rc;
        const char *msg; // the buffer's message, when refused
        std::function<void(const submitParams &)> check;
    };
    const Case cases[] = {
        {{"-oo", "out.txt"},
         0,
         "",
         [](const submitParams &s) {
             EXPECT_STREQ(s.outFile, "out.txt");
             EXPECT_TRUE(s.options2 & QZB_SUB2_OUT_FILE_REPLACE);
         }},
        {{"-o", "same", "-e", "same"},
         0,
         "",
         [](const submitParams &s) {
             // When -e names the same file as -o, the error file is dropped again: its text is
             // empty and its bit is clear, while the output file stays.
             EXPECT_STREQ(s.errFile, "");
             EXPECT_FALSE(s.options & QZB_SUB_ERR_FILE);
             EXPECT_TRUE(s.options & QZB_SUB_OUT_FILE);
         }},
        {{"-W", "1:30"}, 0, "", [](const submitParams &s) { EXPECT_EQ(s.rLimits[9], 5400); }},
        {{"-W", "30/hostA"},
         0,
         "",
         [](const submitParams &s) {
             // Run limits are given in minutes or hours:minutes and kept in seconds: 30 becomes
             // 1800, and 1:30 is 90 minutes, so 5400. The part after the slash goes to hostSpec.
             // The record has one such field, which is why -c and -W with different hosts are
             // refused.
             EXPECT_EQ(s.rLimits[9], 1800);
             EXPECT_STREQ(s.hostSpec, "hostA");
             EXPECT_TRUE(s.options & QZB_SUB_HOST_SPEC);
         }},
        {{"-c", "10/hostA", "-W", "5/hostB"},
         -1,
         "More than one host_spec is specified: <hostA> and <hostB>",
         nullptr},
        {{"-W", "35791395"}, -1, "35791395: RUNLIMIT value is too big", nullptr},
        {{"-W", "35791394"},
         0,
         "",
         [](const submitParams &s) { EXPECT_EQ(s.rLimits[9], 35791394 * 60); }},
        {{"-c", "x:5"}, -1, "x:5: Bad CPULIMIT specification", nullptr},
        {{"-Wep", "12.5"},
         0,
         "",
         [](const submitParams &s) {
             // The whole percent sits in the top byte and the hundredths below it. One digit after
             // the point counts as tenths, so 12.5 gives 50 while 12.05 gives 5. A third digit has
             // no place in this form and is refused.
             EXPECT_EQ(s.runtimeEstimation, (12 << 24) | 50);
             EXPECT_TRUE(s.options3 & QZB_SUB3_RUNTIME_ESTIMATION_PERC);
         }},
        {{"-Wep", "12.05"},
         0,
         "",
         [](const submitParams &s) { EXPECT_EQ(s.runtimeEstimation, (12 << 24) | 5); }},
        {{"-Wep", "12.345"}, -1, "12.345: More than 2 digits after the decimal point", nullptr},
        {{"-Wep", "12%"}, -1, "12%: Do not include the '%' symbol when running rodi -Wep", nullptr},
        {{"-Wep", "x.5"}, -1, "x.5: Bad percentage specification", nullptr},
        {{"-W", "1:y"}, -1, "1:y: Bad RUNLIMIT specification", nullptr},
        {{"-We", "z"}, -1, "z: Bad RUNTIME specification", nullptr},
        {{"-f", " > b.txt"}, -1, "Invalid local file specification in -f \" > b.txt\"", nullptr},
        {{"-f", "   > b.txt"},
         -1,
         "Invalid local file specification in -f \"   > b.txt\"",
         nullptr},
        {{"-f", "a.txt"}, -1, "Invalid file operation \"\" specification in -f \"a.txt\"", nullptr},
        {{"-Wep", "5/hostA"},
         -1,
         "5/hostA: Host specification is not allowed for -We+ or -Wep. Execution host "
         "specification will be used",
         nullptr},
        {{"-Wep", "0"},
         -1,
         "0: Completion percentage must be a value greater than 0 and less than or equal to 100",
         nullptr},
        {{"-We+", "5/hostA"},
         -1,
         "5/hostA: Host specification is not allowed for -We+ or -Wep. Execution host "
         "specification will be used",
         nullptr},
        {{"-n", "2,8"},
         0,
         "",
         [](const submitParams &s) {
             // The two numbers are the minimum and the maximum. With the first left out, as in
             // ",4", the minimum becomes 1; a maximum below the minimum, as in "4,2", is refused.
             EXPECT_EQ(s.numProcessors, 2);
             EXPECT_EQ(s.maxNumProcessors, 8);
         }},
        {{"-n", ",4"},
         0,
         "",
         [](const submitParams &s) {
             EXPECT_EQ(s.numProcessors, 1);
             EXPECT_EQ(s.maxNumProcessors, 4);
         }},
        {{"-n", "4,2"}, -1, "Bad argument for option -n", nullptr},
        {{"-n", "0"}, -1, "The number of processors must be a positive integer", nullptr},
        {{"-f", "a.txt > b.txt", "-f", "c.txt <"},
         0,
         "",
         [](const submitParams &s) {
             // This is an ASSERT because the next lines index the array. Repeated -f options add
             // entries in order. The operator has to stand as a word of its own, and with no
             // second name, as in "c.txt <", execFn takes the first one.
             ASSERT_EQ(s.numFileTransfers, 2);
             EXPECT_STREQ(s.fileTransfers[0].subFn, "a.txt");
             EXPECT_STREQ(s.fileTransfers[0].execFn, "b.txt");
             EXPECT_EQ(s.fileTransfers[0].options, 1);
             EXPECT_STREQ(s.fileTransfers[1].execFn, "c.txt");
             EXPECT_EQ(s.fileTransfers[1].options, 2);
         }},
        {{"-f", "a.txt >> b.txt"},
         -1,
         "Invalid file operation \">>\" specification in -f \"a.txt >> b.txt\"",
         nullptr},
        {{"-f", "a.txt>b.txt"},
         -1,
         "Invalid file operation \">\" specification in -f \"a.txt>b.txt\"",
         nullptr},
        {{"-X", "h1", "-X", " h2"},
         0,
         "",
         [](const submitParams &s) { EXPECT_STREQ(s.exceptionList, "h1;h2"); }},
        {{"-XF"}, -1, "-XF: ssh X11 forwarding job is not supported on Windows", nullptr},
        {{"-M", "0"}, -1, "0: MEMLIMT value should be a positive integer", nullptr},
        {{"-C", "0"}, 0, "", [](const submitParams &s) { EXPECT_EQ(s.rLimits[4], 0); }},
        {{"-T", "2147483647"}, -1, "2147483647: THREADLIMIT value is too big\n", nullptr},
        {{"-P", "it's"},
         -1,
         "it's: Project names cannot contain single quotes ('), or double quotes (\")",
         nullptr},
        {{"-k", "/ck init=5 10 method=blcr"},
         0,
         "",
         [](const submitParams &s) {
             EXPECT_STREQ(s.chkpntDir, "/ck");
             // Both periods are given in minutes and kept in seconds: 10 becomes 600 and init=5
             // becomes 300.
             EXPECT_EQ(s.chkpntPeriod, 600);
             EXPECT_EQ(s.initChkpntPeriod, 300);
             // The method goes into the environment of the process and not into the record, so
             // releasing the record does not undo it.
             EXPECT_STREQ(getenv("QZB_ECHKPNT_METHOD"), "blcr");
         }},
        {{"-k", "/ck 5 6"}, -1, "6: Bad checkpoint period value", nullptr},
        {{"-w", "'done(1)'", "-c", "5", "-q", "x", "-H"},
         0,
         "",
         [](const submitParams &s) {
             EXPECT_STREQ(s.dependCond, "done(1)");
             // The options also record which state of job they may change: -c sets the bit for
             // running jobs, while -w and -q set the one for pending jobs. Mixing them sets both
             // bits.
             EXPECT_TRUE(s.options2 & QZB_SUB2_MOD_RUNNING); // -c
             EXPECT_TRUE(s.options2 & QZB_SUB2_MOD_PENDING); // -w, -q
         }},
        {{"-mig", "2", "-sp", "0"}, -1, "0: Illegal job priority", nullptr},
        {{"-s", "NOSUCH"}, -1, "NOSUCH: Illegal signal value", nullptr},
        {{"-Ip"},
         0,
         "",
         [](const submitParams &s) {
             // The mask includes QZB_SUB_PTY_SHELL so that the comparison also proves this bit is
             // clear for -Ip. Testing the two expected bits alone would miss it.
             EXPECT_EQ(s.options & (QZB_SUB_INTERACTIVE | QZB_SUB_PTY | QZB_SUB_PTY_SHELL),
                       static_cast<unsigned>(QZB_SUB_INTERACTIVE | QZB_SUB_PTY));
         }},
        {{"-ISs"},
         0,
         "",
         [](const submitParams &s) {
             EXPECT_TRUE(s.options & QZB_SUB_PTY_SHELL);
             EXPECT_TRUE(s.options3 & QZB_SUB3_INTERACTIVE_SSH);
         }},
        {{"-I", "-J", "arr[1-5]"}, -1, "Interactive job not supported for job arrays", nullptr},
        {{"-K", "-J", "arr[1-5]"}, -1, "Job array doesn't support -K option", nullptr},
    };
    for (const Case &c : cases) {
        submitParams s = fresh();
        // The -k row leaves its method in the environment, so the variable is emptied before each
        // row to keep "blcr" from carrying over.
        setEnvVar_("QZB_ECHKPNT_METHOD", "");
        Parsed r = parse(c.args, s);
        std::string label = c.args[0] + " " + (c.args.size() > 1 ? c.args[1] : "");
        EXPECT_EQ(r.rc, c.rc) << label << ": " << r.msg << r.err;
        EXPECT_EQ(r.msg, c.msg) << label;
        EXPECT_EQ(r.err, "") << label;
        // The check runs before the release, because it reads strings that the release may free.
        if (c.check)
            c.check(s);
        releaseSubmitParams_(&s);
    }
}

TEST_F(SubOpts, InteractiveFamily)
{
    // An empty DISPLAY makes the refusal independent of the desktop on which the test happens to
    // run.
    setEnvVar_("DISPLAY", "");
    Parsed r = parse({"-IX"});
    EXPECT_EQ(r.rc, -1);
    // Searching backwards from position 0 can match at the start alone, so this compares the
    // beginning of the message and leaves whatever follows it open.
    EXPECT_EQ(r.msg.rfind("You cannot submit an interactive X-window job without setting the "
                          "DISPLAY environment variable. \n",
                          0),
              0u);
    // -I then -K is a bad argument: with a buffer nothing is printed; without one the usage
    // text is printed and the process goes on.
    submitParams q = fresh();
    r = parse({"-I", "-K"}, q);
    EXPECT_EQ(r.rc, -1);
    EXPECT_EQ(r.msg + r.err, "");
    submitParams loud = fresh();
    r = parse({"-I", "-K"}, loud, true);
    EXPECT_EQ(r.rc, -1);
    EXPECT_EQ(r.err.rfind("Usage: dozo", 0), 0u) << r.err;
    submitParams unknown = fresh();
    r = parse({"-y"}, unknown, true);
    EXPECT_EQ(r.rc, -1);
    EXPECT_NE(r.err.find("dozo: illegal option -- y\nUsage: dozo"), std::string::npos) << r.err;
    releaseSubmitParams_(&q);
    releaseSubmitParams_(&loud);
    releaseSubmitParams_(&unknown);
}

TEST_F(SubOpts, VersionIsACodeForTheCommand)
{
    Parsed r = parse({"-V"});
    EXPECT_EQ(r.rc, SUBOPT_VERSION_SHOWN);
    // The version text goes to stderr even though this parse was given a buffer. The return code
    // tells the command that it was shown, and the process is not ended here.
    EXPECT_EQ(r.err, "QZM 8.3\n");
    inJobPack = 1;
    submitParams q = fresh();
    r = parse({"-V"}, q);
    EXPECT_EQ(r.rc, -1);
    EXPECT_EQ(r.msg, "Option -V is not supported in -pack job submission file");
    releaseSubmitParams_(&q);
}

TEST_F(SubOpts, ResetFormsOfAModification)
{
    // The rows need both texts because the channel differs by option: conflicts of -B, -C and -H
    // go to stderr, while those of -b, -Z and -We go to the buffer. Comparison is exact, down to
    // the spacing.
    struct Case {
        std::vector<std::string> args;
        int rc;
        const char *msg;
        const char *err;
    } cases[] = {
        {{"-B", "-Bn"}, -1, "", "You cannot modify and set default at the same time"},
        {{"-C", "5", "-Cn"}, -1, "", "You cannot modify and set default at the same  time"},
        {{"-H", "-Hn"}, -1, "", "You cannot modify and set default at the same time"},
        {{"-b", "10:00", "-bn"}, -1, "You cannot modify and set default at the same time", ""},
        {{"-Hn", "-Cn", "-bn", "-nn"}, 0, "", ""},
        {{"-Z", "a", "-Zs", "b"}, -1, "Zsn|Zs|Z options are exclusive", ""},
        {{"-We", "5", "-We", "6"},
         -1,
         "You must use only one of -We, -We+, or -Wep to modify estimated run time",
         ""},
    };
    for (auto &c : cases) {
        submitParams s = fresh(QZB_SUB_MODIFY);
        Parsed r = parse(c.args, s, false, kModifySet);
        EXPECT_EQ(r.rc, c.rc) << c.args[0] << c.args.back();
        EXPECT_EQ(r.msg, c.msg) << c.args[0] << c.args.back();
        EXPECT_EQ(r.err, c.err) << c.args[0] << c.args.back();
        if (c.rc == 0) {
            // Equality, not a bit test, shows that -Hn is the one reset in this row recorded in
            // resetOptions2. The others are carried as special values in the fields themselves: -2
            // for the limit and the begin time, QZB_PROCS_RESET for both processor counts.
            EXPECT_EQ(s.resetOptions2, static_cast<unsigned>(QZB_SUB_HOLD));
            EXPECT_EQ(s.rLimits[QZB_RLIM_CORE], -2);
            EXPECT_EQ(s.beginTime, -2);
            EXPECT_EQ(s.numProcessors, QZB_PROCS_RESET);
            EXPECT_EQ(s.maxNumProcessors, QZB_PROCS_RESET);
        }
        releaseSubmitParams_(&s);
    }
    // Outside a modification -rn is the not-rerunnable flag.
    Parsed r = parse({"-r", "-rn"});
    EXPECT_EQ(r.msg, "You cannot set a job to be rerunnable and not-rerunnable at the same time");
}

TEST_F(SubOpts, ResourceRequirements)
{
    // A requirement made of braced parts cannot be combined with another -R. The test asks for
    // some message without fixing its wording.
    Parsed r = parse({"-R", "{select[a]} {select[b]}", "-R", "select[c]"});
    EXPECT_EQ(r.rc, -1);
    EXPECT_NE(r.msg, "");
    submitParams two = fresh();
    r = parse({"-R", "span[hosts=1]", "-R", "span[ptile=2]"}, two);
    EXPECT_NE(r.rc, 0);
    submitParams merged = fresh();
    // Different sections are merged into one string, whereas two span sections are refused. Both
    // parts are searched for separately, so their order and the spacing between them stay open.
    r = parse({"-R", "select[mem>1]", "-R", "order[ut]"}, merged);
    EXPECT_EQ(r.rc, 0) << r.msg;
    ASSERT_NE(merged.resReq, nullptr);
    EXPECT_NE(std::string(merged.resReq).find("select[mem>1]"), std::string::npos) << merged.resReq;
    EXPECT_NE(std::string(merged.resReq).find("order[ut]"), std::string::npos) << merged.resReq;
    releaseSubmitParams_(&two);
    releaseSubmitParams_(&merged);
}

// Hosts and transfers belong to the record: a later parse of another record leaves them.
TEST_F(SubOpts, ValuesBelongToTheRecordTheyFill)
{
    submitParams a = fresh(), b = fresh();
    ASSERT_EQ(parse({"-m", "h1 h2", "-f", "x > y"}, a).rc, 0);
    // The second parse comes before anything of the first record is checked. If hosts or transfers
    // lived in storage shared between parses, a would now show h3 and u.
    ASSERT_EQ(parse({"-m", "h3", "-f", "u > v"}, b).rc, 0);
    ASSERT_EQ(a.numAskedHosts, 2);
    EXPECT_STREQ(a.askedHosts[0], "h1");
    EXPECT_STREQ(a.askedHosts[1], "h2");
    EXPECT_STREQ(a.fileTransfers[0].subFn, "x");
    ASSERT_EQ(b.numAskedHosts, 1);
    EXPECT_STREQ(b.askedHosts[0], "h3");
    EXPECT_STREQ(b.fileTransfers[0].subFn, "u");
    EXPECT_TRUE(subParamsOwns_(&a, a.askedHosts));
    releaseSubmitParams_(&a);
    EXPECT_EQ(a.askedHosts, nullptr);
    EXPECT_STREQ(b.askedHosts[0], "h3");
    releaseSubmitParams_(&b);
}

TEST_F(SubOpts, AdditionalTextAndPacks)
{
    Parsed r = parse({"-a", "extra"});
    EXPECT_EQ(r.rc, 0);
    EXPECT_STREQ(subAdditionalText, "extra");
    submitParams q = fresh();
    // The record is new, so the conflict can come only from the global text that -a left behind.
    // That text has to be freed and cleared before -pack can succeed below.
    r = parse({"-pack", "jobs.txt"}, q);
    EXPECT_EQ(r.rc, -1); // -a and -pack exclude each other
    free(subAdditionalText);
    subAdditionalText = nullptr;
    submitParams s = fresh();
    EXPECT_EQ(parse({"-pack", "jobs.txt"}, s).rc, 0);
    EXPECT_STREQ(jobPackFile, "jobs.txt");
    // In a pack -a goes into the line's own record.
    inJobPack = 1;
    submitParams line = fresh();
    EXPECT_EQ(parse({"-a", "perline"}, line).rc, 0);
    EXPECT_EQ(subAdditionalText, nullptr);
    ASSERT_NE(line.extensionList, nullptr);
    r = parse({"-I"}, line);
    EXPECT_EQ(r.msg, "Option -I is not supported in -pack job submission file");
    releaseSubmitParams_(&q);
    releaseSubmitParams_(&s);
    // The test frees the extension list through its own function, before it releases the rest of
    // the record.
    valuePairList_free(&line.extensionList);
    releaseSubmitParams_(&line);
}

TEST(MulFitsInt, SinglePrecisionProduct)
{
    // In float, 35791394 rounds to 35791392, and times 60 that is 2147483520, the largest float
    // below 2^31, so it fits. 35791395 rounds to 35791396, whose product passes 2^31. This is the
    // border that the -W rows above rely on.
    EXPECT_EQ(mulFitsInt(35791394, 60), 1);
    EXPECT_EQ(mulFitsInt(35791395, 60), 0);
    EXPECT_EQ(mulFitsInt(2147483647, 1), 0); // rounds up to 2^31
    EXPECT_EQ(mulFitsInt(2147483520, 1), 1);
}

} // namespace
