// The dari parameter file and the zavoz run: the file of a submission that sets every field,
// the line rules, the text functions, and the runs that abort, go on or find no program.
#include <gtest/gtest.h>

#include <string>

#include "batch/api/qzberr.h"
#include "dari_testutil.h"

namespace
{

using namespace daritest;

// Adds nothing to DariTest but a suite name. Each test starts with empty directories of its own,
// no zavoz in the server directory and no QZB_SUB_COMMANDNAME in the configuration, so a test that
// needs either must call installZavoz or enableCommandName first.
class DariFile : public DariTest
{
};

// A submission that sets every field the parameter file carries.
struct FullRecord : Record {
    // The record only points at these arrays. As members they live as long as the record does, and
    // since Record cannot be copied the pointers cannot end up in another object.
    char *hosts[2] = {const_cast<char *>("hostA"), const_cast<char *>("hostB[1-3]")};
    // The three option values cover three operators in the file: 1 is written as ">", 10 as "<<"
    // and 3 as "><".
    xFileEnt transfers[3] = {
        {const_cast<char *>("in.dat"), const_cast<char *>("/tmp/in.dat"), 1},
        {const_cast<char *>("out.dat"), const_cast<char *>("/tmp/out.dat"), 10},
        {const_cast<char *>("both"), const_cast<char *>("/tmp/both"), 3}};

    // The base constructor has already cleared the record and set the limits to -1. A string row
    // needs both its option bit and a value, because a bit with a null string writes nothing, so
    // every bit switched on here for a string is paired with a text below.
    FullRecord()
    {
        // All bits but the sign bit, which turns on every flag row of the first option word at
        // once, such as QZB_SUB_MODIFY and QZB_SUB_PTY.
        p.options = 0x7fffffff;
        // The prefix of a name does not tell which word its bit belongs to: QZB_SUB_HOLD and
        // QZB_SUB_EXTSCHED_PARAM live in options2, and QZB_SUB_JOB_DESCRIPTION below lives in
        // options3.
        p.options2 = QZB_SUB_HOLD | QZB_SUB2_SPOOL_IN_FILE | QZB_SUB2_SPOOL_COMMAND |
                     QZB_SUB2_JOB_PRIORITY | QZB_SUB2_USE_RSV | QZB_SUB2_JOB_GROUP | QZB_SUB2_SLA |
                     QZB_SUB_JOB_WARNING_ACTION | QZB_SUB_JOB_ACTION_WARNING_TIME |
                     QZB_SUB2_LICENSE_PROJECT | QZB_SUB_EXTSCHED_PARAM;
        // QZB_SUB3_NO_RERUN is set on purpose beside the rerunnable bit of the first word, so the
        // golden text has QZB_SUB_RERUNNABLE twice, first Y and then N.
        p.options3 = QZB_SUB3_APP | QZB_SUB3_ABSOLUTE_PRIORITY | QZB_SUB3_POST_EXEC |
                     QZB_SUB3_USER_SHELL_LIMITS | QZB_SUB3_CWD | QZB_SUB3_RUNTIME_ESTIMATION |
                     QZB_SUB3_NO_RERUN | QZB_SUB3_JOB_REQUEUE | QZB_SUB3_INIT_CHKPNT_PERIOD |
                     QZB_SUB3_MIG | QZB_SUB3_RUNTIME_ESTIMATION_ACC |
                     QZB_SUB3_RUNTIME_ESTIMATION_PERC | QZB_SUB3_INTERACTIVE_SSH |
                     QZB_SUB3_XJOB_SSH | QZB_SUB3_AUTO_RESIZABLE | QZB_SUB3_RESIZE_NOTIFY_CMD |
                     QZB_SUB3_INTERACTIVE_TTY | QZB_SUB3_XFJOB | QZB_SUB3_XFJOB_EXCLUSIVE |
                     QZB_SUB_JOB_DESCRIPTION;
        p.jobName = const_cast<char *>("job \"one\"");
        p.queue = const_cast<char *>("normal");
        p.numAskedHosts = 2;
        p.askedHosts = hosts;
        p.resReq = const_cast<char *>("select[mem>100]");
        // In the order of the QZB_RLIM_ indexes, which is also the order of the rows in the file.
        // The values other than 0 all differ, so two exchanged limits show up. The two zeros, for
        // CORE and RUN, must be written as values and not dropped as unset.
        const int limits[QZB_RLIM_COUNT] = {3600, 1024, 2048, 512, 0,  4096,
                                            64,   128,  8192, 0,   10, 20};
        memcpy(p.rLimits, limits, sizeof limits);
        p.hostSpec = const_cast<char *>("hostA");
        p.numProcessors = 2;
        p.dependCond = const_cast<char *>("done(12)");
        p.timeEvent = const_cast<char *>("ev(1)");
        p.beginTime = 1700000000;
        p.termTime = 1800000000;
        // Feeds two rows, QZB_SUB_IN_FILE and QZB_SUB2_IN_FILE_SPOOL, and its backslashes must
        // stay single in both.
        p.inFile = const_cast<char *>("C:\\in\\data.txt");
        p.outFile = const_cast<char *>("out.%J");
        p.errFile = const_cast<char *>("err.%J");
        // The quotes and the dollar sign are there for the command line row, which escapes both;
        // the command name row takes just the first word, myjob.
        p.command = const_cast<char *>("myjob -x \"a b\" $HOME");
        p.chkpntPeriod = 600;
        p.chkpntDir = const_cast<char *>("/ckpt");
        p.numFileTransfers = 3;
        p.fileTransfers = transfers;
        p.preExecCmd = const_cast<char *>("pre.sh");
        p.mailUser = const_cast<char *>("ann@example");
        p.projectName = const_cast<char *>("proj");
        p.maxNumProcessors = 8;
        p.loginShell = const_cast<char *>("/bin/sh");
        p.userGroup = const_cast<char *>("ugroup");
        p.exceptionList = const_cast<char *>("overrun(5)");
        p.jobPriority = 50;
        p.reservationId = const_cast<char *>("rsv#1");
        p.jobGroup = const_cast<char *>("/g1");
        p.sla = const_cast<char *>("gold");
        p.extschedParam = const_cast<char *>("CPUSET[CPUSET_TYPE=static]");
        p.warningTime = 30;
        p.warningAction = const_cast<char *>("SIGUSR1");
        p.licenseProject = const_cast<char *>("lic");
        p.app = const_cast<char *>("app1");
        p.absolutePriority = const_cast<char *>("aps 10");
        p.postExecCmd = const_cast<char *>("post.sh");
        p.cwd = const_cast<char *>("/work dir");
        // 12 * 16777216 + 50 = 201326642. The three estimation rows write this packed number as it
        // stands, without splitting it.
        p.runtimeEstimation = (12 << 24) | 50;
        p.requeueExitValues = const_cast<char *>("1 2 ~3");
        p.initChkpntPeriod = 60;
        p.migThreshold = 120;
        p.resizeNotifyCmd = const_cast<char *>("notify.sh");
        p.jobDescription = const_cast<char *>("say \"hi\" \\ bye");
    }
};

// The whole expected file, so the order of the rows is fixed as well as their text. A row added to
// the writer, or moved in it, has to be added or moved here at the same place. Line ends are plain
// line feeds because the test strips carriage returns before comparing.
const char kGolden[] = "QZB_SUB_JOB_NAME=\"job \\\"one\\\"\"\n"
                       "QZB_SUB_QUEUE=\"normal\"\n"
                       "QZB_SUB_IN_FILE=\"C:\\in\\data.txt\"\n"
                       "QZB_SUB_OUT_FILE=\"out.%J\"\n"
                       "QZB_SUB_ERR_FILE=\"err.%J\"\n"
                       "QZB_SUB_EXCLUSIVE=Y\n"
                       "QZB_SUB_NOTIFY_END=Y\n"
                       "QZB_SUB_NOTIFY_BEGIN=Y\n"
                       "QZB_SUB_USER_GROUP=\"ugroup\"\n"
                       "QZB_SUB_CHKPNT_PERIOD=600\n"
                       "QZB_SUB_CHKPNT_DIR=\"/ckpt\"\n"
                       "QZB_SUB_RESTART_FORCE=Y\n"
                       "QZB_SUB_RESTART=Y\n"
                       "QZB_SUB_RERUNNABLE=Y\n"
                       "QZB_SUB_RERUNNABLE=N\n"
                       "QZB_SUB_WINDOW_SIG=Y\n"
                       "QZB_SUB_HOST_SPEC=\"hostA\"\n"
                       "QZB_SUB_DEPEND_COND=\"done(12)\"\n"
                       "QZB_SUB_RES_REQ=\"select[mem>100]\"\n"
                       "QZB_SUB_PRE_EXEC=\"pre.sh\"\n"
                       "QZB_SUB_LOGIN_SHELL=\"/bin/sh\"\n"
                       "QZB_SUB_MAIL_USER=\"ann@example\"\n"
                       "QZB_SUB_MODIFY=Y\n"
                       "QZB_SUB_MODIFY_ONCE=Y\n"
                       "QZB_SUB_PROJECT_NAME=\"proj\"\n"
                       "QZB_SUB_INTERACTIVE=Y\n"
                       "QZB_SUB_PTY=Y\n"
                       "QZB_SUB_PTY_SHELL=Y\n"
                       "QZB_SUB_TIME_EVENT=\"ev(1)\"\n"
                       "QZB_SUB_EXCEPTION=\"overrun(5)\"\n"
                       "QZB_SUB_HOLD=Y\n"
                       "QZB_SUB2_JOB_PRIORITY=50\n"
                       "QZB_SUB2_IN_FILE_SPOOL=\"C:\\in\\data.txt\"\n"
                       "QZB_SUB2_JOB_CMD_SPOOL=Y\n"
                       "QZB_SUB2_USE_RSV=\"rsv#1\"\n"
                       "QZB_SUB2_JOB_GROUP=\"/g1\"\n"
                       "QZB_SUB2_SLA=\"gold\"\n"
                       "QZB_SUB_JOB_WARNING_ACTION=\"SIGUSR1\"\n"
                       "QZB_SUB_JOB_ACTION_WARNING_TIME=30\n"
                       "QZB_SUB2_LICENSE_PROJECT=\"lic\"\n"
                       "QZB_SUB3_APP=\"app1\"\n"
                       "QZB_SUB3_ABSOLUTE_PRIORITY=\"aps 10\"\n"
                       "QZB_SUB3_POST_EXEC=\"post.sh\"\n"
                       "QZB_SUB3_USER_SHELL_LIMITS=Y\n"
                       "QZB_SUB3_CWD=\"/work dir\"\n"
                       "QZB_SUB3_RUNTIME_ESTIMATION=201326642\n"
                       "QZB_SUB3_JOB_REQUEUE=\"1 2 ~3\"\n"
                       "QZB_SUB3_INIT_CHKPNT_PERIOD=60\n"
                       "QZB_SUB3_MIG=120\n"
                       "QZB_SUB3_RUNTIME_ESTIMATION_ACC=201326642\n"
                       "QZB_SUB3_RUNTIME_ESTIMATION_PERC=201326642\n"
                       "QZB_SUB3_INTERACTIVE_SSH=Y\n"
                       "QZB_SUB3_XJOB_SSH=Y\n"
                       "QZB_SUB3_AUTO_RESIZABLE=Y\n"
                       "QZB_SUB3_RESIZE_NOTIFY_CMD=\"notify.sh\"\n"
                       "QZB_SUB3_INTERACTIVE_TTY=Y\n"
                       "QZB_SUB3_XFJOB=Y\n"
                       "QZB_SUB3_XFJOB_EXCLUSIVE=Y\n"
                       "QZB_SUB_JOB_DESCRIPTION=\"say \\\"hi\\\" \\ bye\"\n"
                       "QZB_SUB_COMMANDNAME=\"myjob\"\n"
                       "QZB_SUB_COMMAND_LINE=\"myjob -x \\\"a b\\\" \\$HOME\"\n"
                       "QZB_SUB_HOSTS=\"hostA hostB[1-3]\"\n"
                       "QZB_SUB_RLIMIT_CPU=3600\n"
                       "QZB_SUB_RLIMIT_FSIZE=1024\n"
                       "QZB_SUB_RLIMIT_DATA=2048\n"
                       "QZB_SUB_RLIMIT_STACK=512\n"
                       "QZB_SUB_RLIMIT_CORE=0\n"
                       "QZB_SUB_RLIMIT_RSS=4096\n"
                       "QZB_SUB_RLIMIT_NOFILE=64\n"
                       "QZB_SUB_RLIMIT_OPEN_MAX=128\n"
                       "QZB_SUB_RLIMIT_SWAP=8192\n"
                       "QZB_SUB_RLIMIT_RUN=0\n"
                       "QZB_SUB_RLIMIT_PROCESS=10\n"
                       "QZB_SUB_RLIMIT_THREAD=20\n"
                       "QZB_SUB_NUM_PROCESSORS=2\n"
                       "QZB_SUB_MAX_NUM_PROCESSORS=8\n"
                       "QZB_SUB_BEGIN_TIME=1700000000\n"
                       "QZB_SUB_TERM_TIME=1800000000\n"
                       "QZB_SUB_OTHER_FILES=3\n"
                       "QZB_SUB_OTHER_FILES_0=\"in.dat > /tmp/in.dat\"\n"
                       "QZB_SUB_OTHER_FILES_1=\"out.dat << /tmp/out.dat\"\n"
                       "QZB_SUB_OTHER_FILES_2=\"both >< /tmp/both\"\n"
                       "QZB_SUB_EXTSCHED_PARAM=\"CPUSET[CPUSET_TYPE=static]\"\n"
                       "QZB_SUB_ADDITIONAL=\"extra text\"\n";

// Goes through the real run instead of paramText, so that the text compared is what the program
// finds on disk when it starts.
TEST_F(DariFile, GoldenFileOfASubmissionThatSetsEveryField)
{
    enableCommandName();
    installZavoz();
    // The run deletes the parameter file when it ends, so the stub is told to leave a copy here
    // for the comparison.
    const fs::path copy = dir / "seen.parm";
    setEnvVar_("ZAVOZ_STUB_COPY", copy.string().c_str());
    setSubAdditional_("extra text");
    FullRecord r;
    dariOutput out{};
    ASSERT_EQ(runBatchDari(&out, &r.p), 0);
    // The caller owns the output buffer after a run; freeing it is harmless when the stub printed
    // nothing and the pointer is still null.
    free(out.data);
    EXPECT_EQ(withoutCR(readFile(copy)), kGolden);
#if defined(_WIN32)
    // Written in text mode: each line ends with a carriage return and a line feed.
    EXPECT_NE(readFile(copy).find("QZB_SUB_QUEUE=\"normal\"\r\n"), std::string::npos);
#endif
    // The file itself is gone after the run.
    EXPECT_FALSE(fs::exists(env("QZB_SUB_PARM_FILE")));
}

// Checks the writer row by row through paramText, so neither zavoz nor the work directory takes
// part.
TEST_F(DariFile, LineRules)
{
    // The function pointer takes a lambda without captures, which gets a freshly cleared record
    // and changes just the fields the rule is about.
    struct Case {
        const char *name;
        void (*set)(submitParams &);
        const char *expected;
    };
    // An expected text is the complete output, so each row also proves that the untouched fields
    // write nothing. "<failed>" is what paramText returns when the writer reports an error,
    // whatever it had written by then.
    const Case cases[] = {
        {"nothing set writes nothing", [](submitParams &) {}, ""},
        {"bit with a null string and a reset bit: the reset line",
         [](submitParams &p) {
             // The option bit is on but the string is null, so no value can be written and the
             // reset bit decides. The next row drops the reset bit and gets no line at all.
             p.options = QZB_SUB_QUEUE;
             p.resetOptions = QZB_SUB_QUEUE;
         },
         "QZB_SUB_QUEUE=SUB_RESET\n"},
        {"bit with a null string alone: nothing",
         [](submitParams &p) { p.options = QZB_SUB_QUEUE; }, ""},
        {"reset words of every option word",
         [](submitParams &p) {
             p.resetOptions = QZB_SUB_EXCLUSIVE;
             p.resetOptions2 = QZB_SUB2_SLA;
             p.resetOptions3 = QZB_SUB3_MIG;
         },
         "QZB_SUB_EXCLUSIVE=SUB_RESET\nQZB_SUB2_SLA=SUB_RESET\nQZB_SUB3_MIG=SUB_RESET\n"},
        {"not rerunnable writes N also after Y",
         [](submitParams &p) {
             p.options = QZB_SUB_RERUNNABLE;
             p.options3 = QZB_SUB3_NO_RERUN;
         },
         "QZB_SUB_RERUNNABLE=Y\nQZB_SUB_RERUNNABLE=N\n"},
        {"processor counts 0 and 2147483646 write nothing",
         [](submitParams &p) { p.maxNumProcessors = QZB_PROCS_DARI_RESET; }, ""},
        {"processor counts 2147483647 and 4",
         [](submitParams &p) {
             // The largest int is the reset mark for a processor count. One less, as in the row
             // above, writes nothing, so the two marks must not be mixed up.
             p.numProcessors = QZB_PROCS_RESET;
             p.maxNumProcessors = 4;
         },
         "QZB_SUB_NUM_PROCESSORS=SUB_RESET\nQZB_SUB_MAX_NUM_PROCESSORS=4\n"},
        {"begin time -2 resets, term time 0 is not given",
         [](submitParams &p) { p.beginTime = -2; }, "QZB_SUB_BEGIN_TIME=SUB_RESET\n"},
        {"limits: -2 resets, 0 is a value",
         [](submitParams &p) {
             // Three meanings share the field: -1 is not set, -2 asks for a reset, and 0 or more
             // is a limit. The other ten limits stay at -1 from the Record constructor and give no
             // rows.
             p.rLimits[QZB_RLIM_CORE] = -2;
             p.rLimits[QZB_RLIM_RUN] = 0;
         },
         "QZB_SUB_RLIMIT_CORE=SUB_RESET\nQZB_SUB_RLIMIT_RUN=0\n"},
        {"a transfer list both set and reset writes only the reset",
         [](submitParams &p) {
             // The count says 1 while the list pointer is still null, so the reset has to be
             // chosen before the list is looked at.
             p.options = QZB_SUB_OTHER_FILES;
             p.resetOptions = QZB_SUB_OTHER_FILES;
             p.numFileTransfers = 1;
         },
         "QZB_SUB_OTHER_FILES=SUB_RESET\n"},
        {"a host list reset", [](submitParams &p) { p.resetOptions = QZB_SUB_HOSTS; },
         "QZB_SUB_HOSTS=SUB_RESET\n"},
        {"an empty host list writes nothing", [](submitParams &p) { p.options = QZB_SUB_HOSTS; },
         ""},
        {"a 64-bit period is written as its low 32 bits",
         [](submitParams &p) {
             // 0x100000005 is 4294967296 + 5, and the low 32 bits leave 5.
             p.options = QZB_SUB_CHKPNT_PERIOD;
             p.chkpntPeriod = 0x100000005LL;
         },
         "QZB_SUB_CHKPNT_PERIOD=5\n"},
        {"a value cannot start a line of its own: the file is refused",
         [](submitParams &p) {
             // This row is written without escaping. The quote would close the value, and the text
             // behind the line end would then read as a QZB_SUB_QUEUE row of its own. Refusing the
             // line end is what keeps one value on one line.
             p.options2 = QZB_SUB_EXTSCHED_PARAM;
             p.extschedParam = const_cast<char *>("a\"\r\nQZB_SUB_QUEUE=\"evil\"");
         },
         "<failed>"},
        {"a line end in a string row refuses the file too",
         [](submitParams &p) {
             // String rows escape quotes but not line ends, so a bare line feed is enough to fail
             // the whole file.
             p.options3 = QZB_SUB_JOB_DESCRIPTION;
             p.jobDescription = const_cast<char *>("line1\nline2");
         },
         "<failed>"},
        {"string rows escape double quotes only; backslashes stay single",
         [](submitParams &p) {
             // The dollar sign and the backquote also pass unchanged here, unlike in the command
             // rows, where both get a backslash.
             p.options = QZB_SUB_IN_FILE;
             p.inFile = const_cast<char *>("C:\\a \"b\"\\c$`");
         },
         "QZB_SUB_IN_FILE=\"C:\\a \\\"b\\\"\\c$`\"\n"},
        {"host, transfer, external and additional texts are not escaped",
         [](submitParams &p) {
             // Static because the record keeps pointers to them, and paramText follows those
             // pointers after this lambda has returned.
             static char *hosts[] = {const_cast<char *>("h\\1"), const_cast<char *>("h\"2")};
             static xFileEnt x = {const_cast<char *>("C:\\in"), const_cast<char *>("o\"ut"), 1};
             p.options = QZB_SUB_HOSTS | QZB_SUB_OTHER_FILES;
             p.numAskedHosts = 2;
             p.askedHosts = hosts;
             p.numFileTransfers = 1;
             p.fileTransfers = &x;
             p.options2 = QZB_SUB_EXTSCHED_PARAM;
             p.extschedParam = const_cast<char *>("a\"b\\c");
         },
         "QZB_SUB_HOSTS=\"h\\1 h\"2\"\n"
         "QZB_SUB_OTHER_FILES=1\nQZB_SUB_OTHER_FILES_0=\"C:\\in > o\"ut\"\n"
         "QZB_SUB_EXTSCHED_PARAM=\"a\"b\\c\"\n"},
    };
    for (const Case &c : cases) {
        // A new record for each row, since bits left by one rule would add lines to the next.
        Record r;
        c.set(r.p);
        EXPECT_EQ(paramText(r.p), c.expected) << c.name;
    }
}

// A value the file cannot carry refuses the submission before zavoz runs, and leaves no file.
TEST_F(DariFile, LineEndInAValueRefusesTheRun)
{
    // The stub has to be present: without a program a run returns 0 and writes nothing, and the
    // missing copy below would then prove nothing about the refusal.
    installZavoz();
    const fs::path copy = dir / "seen.parm";
    setEnvVar_("ZAVOZ_STUB_COPY", copy.string().c_str());
    Record r;
    r.p.options = QZB_SUB_JOB_NAME;
    r.p.jobName = const_cast<char *>("two\r\nlines");
    dariOutput out{};
    testing::internal::CaptureStderr();
    EXPECT_EQ(runBatchDari(&out, &r.p), -1);
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_EQ(qzberrno, QZBE_BAD_ARG);
    // The message names the row that was refused, which lets a user find the offending option.
    EXPECT_NE(said.find("QZB_SUB_JOB_NAME: A value holding a line end"), std::string::npos) << said;
    // The stub makes this copy when it runs, so its absence shows that the program was not
    // started.
    EXPECT_FALSE(fs::exists(copy));
    free(out.data);
}

// The additional text has two sources, one kept on the record and one for the whole process, and
// inJobPack alone chooses between them.
TEST_F(DariFile, AdditionalTextComesFromThePackLineInAPack)
{
    Record r;
    // Stored in the extension list of the record, so each submission of a pack can carry a text of
    // its own.
    addSubAdditional_(&r.p, "pack text");
    setSubAdditional_("single text");
    EXPECT_EQ(paramText(r.p), "QZB_SUB_ADDITIONAL=\"single text\"\n");
    // A global, put back to 0 by TearDown so that later tests see single submissions again.
    inJobPack = 1;
    EXPECT_EQ(paramText(r.p), "QZB_SUB_ADDITIONAL=\"pack text\"\n");
    // The single text is still set at this point. The empty result shows that a pack line without
    // a text of its own does not fall back to it.
    valuePairList_free(&r.p.extensionList);
    EXPECT_EQ(paramText(r.p), "");
}

TEST_F(DariFile, CommandNameAndCommandLine)
{
    enableCommandName();
    struct Case {
        const char *command;
        const char *expected;
    };
    // For a plain command the name ends at the first blank, so "  lead" gives an empty name. In a
    // wrapped script, comment lines and leading blanks are skipped first, which finds prog in the
    // third line. The command line row keeps everything: line ends between script lines become
    // semicolons and the end of the wrapping becomes two blanks. Quotes, backquotes, backslashes
    // and dollar signs are escaped in these rows.
    const Case cases[] = {
        {"run.sh -a", "QZB_SUB_COMMANDNAME=\"run.sh\"\nQZB_SUB_COMMAND_LINE=\"run.sh -a\"\n"},
        {"  lead", "QZB_SUB_COMMANDNAME=\"\"\nQZB_SUB_COMMAND_LINE=\"  lead\"\n"},
        {"a\"b`c\\d $x", "QZB_SUB_COMMANDNAME=\"a\\\"b\\`c\\\\d\"\nQZB_SUB_COMMAND_LINE=\"a\\\"b\\`"
                         "c\\\\d \\$x\"\n"},
        {"#!/bin/sh\n# note\n  prog arg\nsecond",
         "QZB_SUB_COMMANDNAME=\"prog\"\nQZB_SUB_COMMAND_LINE=\"#!/bin/sh;# note;  prog "
         "arg;second  \"\n"},
        {"\n", "QZB_SUB_COMMANDNAME=\"\"\nQZB_SUB_COMMAND_LINE=\"   \"\n"},
    };
    for (const Case &c : cases) {
        Record r;
        // Multi-line commands come wrapped as scripts.
        std::string command = wrapJobScript(c.command);
        // The record borrows the buffer of the local string, which must therefore stay in place
        // until paramText has read it.
        r.p.command = command.data();
        EXPECT_EQ(paramText(r.p), c.expected) << c.command;
    }
}

TEST_F(DariFile, TextFunctions)
{
    // The line end between the two lines becomes a semicolon, and the closing part of the wrapping
    // leaves the two blanks at the end.
    std::string script = wrapJobScript("l1\nl2");
    EXPECT_STREQ(scriptToCommandLine(script.c_str()), "l1;l2  ");
    // Text without the script marker comes back unchanged, its line end included.
    EXPECT_STREQ(scriptToCommandLine("plain\ncommand"), "plain\ncommand");
    // The marker alone is enough to count as a script: what stands before it is dropped, and
    // without the closing part no blanks are added.
    EXPECT_STREQ(scriptToCommandLine("x SCRIPT_\nrest"), "rest");
    char empty[] = "";
    // Compares pointers, not text: an empty or null argument is handed straight back.
    EXPECT_EQ(addBackSlashs(empty), empty);
    EXPECT_EQ(addBackSlashs(nullptr), nullptr);
    char text[] = "a\"b`c$d\\e";
    EXPECT_STREQ(addBackSlashs(text), "a\\\"b\\`c\\$d\\\\e");
    // The previous result may be passed back in.
    EXPECT_STREQ(addBackSlashs(addBackSlashs(text)), "a\\\\\\\"b\\\\\\`c\\\\\\$d\\\\\\\\e");
}

// A site without the program is a normal case and not an error. The run ends before it sets the
// environment or makes the work directory, so no trace of it is left to clean up.
TEST_F(DariFile, NoZavozWritesNothingAndGoesOn)
{
    Record r;
    r.p.options = QZB_SUB_QUEUE;
    r.p.queue = const_cast<char *>("q");
    dariOutput out{};
    EXPECT_EQ(runBatchDari(&out, &r.p), 0);
    EXPECT_EQ(env("QZB_SUB_PARM_FILE"), "<unset>");
    EXPECT_EQ(env("QZB_SUB_ABORT_VALUE"), "<unset>");
    EXPECT_EQ(dariWorkDir_(), nullptr);
}

TEST_F(DariFile, TheProgramSeesItsEnvironmentAndItsOutputIsKept)
{
    installZavoz();
    const fs::path shown = dir / "shown.txt";
    setEnvVar_("ZAVOZ_STUB_SHOW", shown.string().c_str());
    setEnvVar_("ZAVOZ_STUB_PRINT", "edata for the job");
    // Must come before the run: it puts the names of the two modification files into the
    // environment that the program inherits.
    setDariModifyFiles();
    Record r;
    dariOutput out{};
    ASSERT_EQ(runBatchDari(&out, &r.p), 0);
    ASSERT_NE(out.data, nullptr);
    // The output comes with a length, so the string is built from both and does not depend on a
    // closing null.
    EXPECT_EQ(std::string(out.data, static_cast<size_t>(out.length)), "edata for the job");
    free(out.data);
    const std::string text = withoutCR(readFile(shown));
    EXPECT_NE(text.find("QZB_SUB_ABORT_VALUE=97\n"), std::string::npos) << text;
    // The variables stay set in this process after the run, which is why the values the program
    // saw can be compared with the current ones.
    EXPECT_NE(text.find("QZB_SUB_PARM_FILE=" + env("QZB_SUB_PARM_FILE") + "\n"), std::string::npos);
    EXPECT_NE(text.find("QZB_SUB_MODIFY_FILE=" + env("QZB_SUB_MODIFY_FILE") + "\n"),
              std::string::npos);
    EXPECT_NE(text.find("QZB_SUB_MODIFY_ENVFILE=" + env("QZB_SUB_MODIFY_ENVFILE") + "\n"),
              std::string::npos);
    // The parameter file lives in the private work directory.
    EXPECT_EQ(fs::path(env("QZB_SUB_PARM_FILE")).parent_path(), fs::path(dariWorkDir_()));
    // Only the middle of the name is checked, as the rest may differ from run to run.
    EXPECT_NE(fs::path(env("QZB_SUB_PARM_FILE")).filename().string().find(".qzbsubparm."),
              std::string::npos);
}

// Only the announced abort value, 97, stops the submission. Another failing exit such as 1 is
// treated like 0, and the submission goes on.
TEST_F(DariFile, ExitValueDecidesBetweenAbortAndGoingOn)
{
    installZavoz();
    struct Case {
        const char *exit;
        int result;
    };
    for (const Case c : {Case{"97", -1}, Case{"1", 0}, Case{"0", 0}}) {
        setEnvVar_("ZAVOZ_STUB_EXIT", c.exit);
        // Needed in each round, because the end of the previous round gave up the work directory
        // and the files in it.
        setDariModifyFiles();
        const std::string modFile = env("QZB_SUB_MODIFY_FILE");
        // Copied into a string before the run, because an abort removes the directory and the name
        // is still needed afterwards to check that it is gone.
        const std::string workDir = dariWorkDir_();
        Record r;
        dariOutput out{};
        // Cleared so that the abort code checked below can only come from this run.
        qzberrno = 0;
        EXPECT_EQ(runBatchDari(&out, &r.p), c.result) << c.exit;
        free(out.data);
        // The parameter file goes away on either outcome; the modification file, below, does not.
        EXPECT_FALSE(fs::exists(env("QZB_SUB_PARM_FILE"))) << c.exit;
        if (c.result == -1) {
            EXPECT_EQ(qzberrno, QZBE_DARI_ABORT);
            EXPECT_STREQ(qzb_sysmsg(), "Request aborted by dari");
            // An abort cleans up by itself, before dariWorkEnd_ is called: nobody will read the
            // modifications of a refused request.
            EXPECT_FALSE(fs::exists(modFile));
            EXPECT_FALSE(fs::exists(workDir));
        } else {
            // When the submission goes on the file has to survive the run, since
            // modifyJobInformation reads it afterwards.
            EXPECT_TRUE(fs::exists(modFile)) << c.exit;
        }
        // Also runs after an abort that has already removed everything, and again in TearDown, so
        // ending the work twice has to be harmless.
        dariWorkEnd_();
    }
}

} // namespace
