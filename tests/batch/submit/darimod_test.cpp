// The dari modification files: each kind of line with its refusals and messages, the file
// transfers, the environment file, what the record owns, and the work directory's safety.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "base/net/sockets.h"
#include "dari_testutil.h"

#if !defined(_WIN32)
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace
{

using namespace daritest;

// Adds nothing to DariTest; the separate class only gives these tests their own suite name.
class DariModify : public DariTest
{
};

// The value goes in as raw text with its quotes, so the line QZB_SUB_QUEUE="a" b is reported as
// ("a" b). fn is the function that logs, since job parameters and file transfers report under
// different names.
std::string badValue(const char *fn, const std::string &value, const char *key)
{
    return std::string(fn) + ": Bad value(" + value +
           ") read from $QZB_SUB_MODIFY_FILE for parameter " + key +
           ", the setting will be ignored.";
}
std::string emptyValue(const char *key)
{
    return std::string("modifyJobInformation: The value of parameter ") + key +
           " is empty, the setting will be ignored.";
}
// Builds on badValue, so the refusal and the hint stand in one logged line. fn is a parameter
// because the transfer count is refused by processXFRequest and the other numbers by
// modifyJobInformation.
std::string badNumber(const char *fn, const std::string &value, const char *key)
{
    return badValue(fn, value, key) +
           " The value of this parameter can only be SUB_RESET or an integer.";
}
std::string badFlag(const std::string &value, const char *key)
{
    return badValue("modifyJobInformation", value, key) +
           " The value of this parameter can only be SUB_RESET or 'Y'.";
}
std::string badRerun(const std::string &value)
{
    return badValue("modifyJobInformation", value, "QZB_SUB_RERUNNABLE") +
           " The value of this parameter can only be SUB_RESET, 'Y' or 'N'.";
}
std::string badName(const char *fn, const char *key)
{
    return std::string(fn) + ": Bad parameter variable name(" + key +
           ") read from $QZB_SUB_MODIFY_FILE, the setting will be ignored.";
}
// Takes an int because such a value has already passed as a number; 150 is refused for its range
// and so gets this text, not the one of badNumber.
std::string badPercent(int value)
{
    return "modifyJobInformation: Value(" + std::to_string(value) +
           ") read from $QZB_SUB_MODIFY_FILE for parameter QZB_SUB3_RUNTIME_ESTIMATION_PERC must "
           "be greater than 0 and less than or equal to 100. The setting will be ignored.";
}
// Names neither key nor whole value, only the operator cut out of the value, such as >! from "a >!
// b".
std::string badOperator(const char *op)
{
    return std::string("processXFRequest: unknown file transfer operator ") + op +
           ", this transfer request will be ignored.";
}

// Prefixes of the expected messages; they must equal the names the code under test logs.
const char kMod[] = "modifyJobInformation";
const char kXf[] = "processXFRequest";

// Table test: each row prepares a fresh record, applies its lines as a modification file, checks
// the record and then compares the log. A new kind of line needs only a new row.
TEST_F(DariModify, LinesPerKind)
{
    // before sets the state that the lines must change or leave alone, and check looks at the
    // result. message is written without its line end, which the loop adds.
    struct Case {
        const char *name;
        std::string lines;
        std::function<void(submitParams &)> before;
        std::function<void(const submitParams &)> check;
        std::string message; // empty: nothing logged
    };
    auto none = [](submitParams &) {};
    const Case cases[] = {
        {"string: a word without quotes is refused", "QZB_SUB_QUEUE=night\n", none,
         [](const submitParams &p) {
             // A refusal must leave both the field and its option bit untouched, as a set bit
             // would announce a queue that was never stored.
             EXPECT_EQ(p.queue, nullptr);
             EXPECT_EQ(p.options, 0u);
         },
         badValue(kMod, "night", "QZB_SUB_QUEUE")},
        {"string: a quoted word is taken", "QZB_SUB_QUEUE = \"night\"  \n", none,
         [](const submitParams &p) {
             EXPECT_STREQ(p.queue, "night");
             // Blanks around '=' and after the closing quote do not count as part of the value.
             EXPECT_EQ(p.options, unsigned{QZB_SUB_QUEUE});
         },
         ""},
        {"string: SUB_RESET clears the bit and sets the reset bit", "QZB_SUB_QUEUE=SUB_RESET\n",
         [](submitParams &p) { p.options = QZB_SUB_QUEUE; },
         [](const submitParams &p) {
             // The bit starts set in options, so the row proves that a reset moves it to
             // resetOptions and does not merely add it there.
             EXPECT_EQ(p.options, 0u);
             EXPECT_EQ(p.resetOptions, unsigned{QZB_SUB_QUEUE});
         },
         ""},
        {"string: an empty value", "QZB_SUB_QUEUE=\n", none,
         [](const submitParams &p) { EXPECT_EQ(p.options, 0u); }, emptyValue("QZB_SUB_QUEUE")},
        {"string: text after the closing quote", "QZB_SUB_QUEUE=\"a\" b\n", none,
         [](const submitParams &p) { EXPECT_EQ(p.queue, nullptr); },
         badValue(kMod, "\"a\" b", "QZB_SUB_QUEUE")},
        {"number with a sign", "QZB_SUB2_JOB_PRIORITY=+5\n", none,
         [](const submitParams &p) { EXPECT_EQ(p.options2, 0u); },
         badNumber(kMod, "+5", "QZB_SUB2_JOB_PRIORITY")},
        {"number with a leading zero", "QZB_SUB2_JOB_PRIORITY=05\n", none,
         [](const submitParams &p) { EXPECT_EQ(p.options2, 0u); },
         badNumber(kMod, "05", "QZB_SUB2_JOB_PRIORITY")},
        {"number beyond 32 bits", "QZB_SUB2_JOB_PRIORITY=4294967297\n", none,
         [](const submitParams &p) { EXPECT_EQ(p.jobPriority, 0); },
         badNumber(kMod, "4294967297", "QZB_SUB2_JOB_PRIORITY")},
        {"number 0", "QZB_SUB2_JOB_PRIORITY=0\n", [](submitParams &p) { p.jobPriority = 9; },
         [](const submitParams &p) {
             // The field starts at 9, so a 0 read from the file can be told from a line that was
             // skipped. 0 is a valid number although 05 is not.
             EXPECT_EQ(p.jobPriority, 0);
             EXPECT_EQ(p.options2, unsigned{QZB_SUB2_JOB_PRIORITY});
         },
         ""},
        {"checkpoint period is 64 bits", "QZB_SUB_CHKPNT_PERIOD=5000000000\n", none,
         [](const submitParams &p) {
             // 5000000000 does not fit in 32 bits and must arrive whole. The priority above is a
             // 32-bit number, where 4294967297 is refused instead of being cut to 1.
             EXPECT_EQ(p.chkpntPeriod, 5000000000LL);
             EXPECT_EQ(p.options, unsigned{QZB_SUB_CHKPNT_PERIOD});
         },
         ""},
        {"flag Y and SUB_RESET", "QZB_SUB_EXCLUSIVE=Y\nQZB_SUB_HOLD=SUB_RESET\n",
         [](submitParams &p) { p.options2 = QZB_SUB_HOLD; },
         [](const submitParams &p) {
             // Each option word has its own reset word: the exclusive flag lands in options, while
             // the hold reset clears options2 and marks resetOptions2.
             EXPECT_EQ(p.options, unsigned{QZB_SUB_EXCLUSIVE});
             EXPECT_EQ(p.options2, 0u);
             EXPECT_EQ(p.resetOptions2, unsigned{QZB_SUB_HOLD});
         },
         ""},
        {"flag: another word", "QZB_SUB3_XFJOB=yes\n", none,
         [](const submitParams &p) { EXPECT_EQ(p.options3, 0u); },
         badFlag("yes", "QZB_SUB3_XFJOB")},
        {"rerunnable N leaves the reset word alone", "QZB_SUB_RERUNNABLE=N\n",
         [](submitParams &p) {
             // An unrelated reset bit is set beforehand, so a handler that overwrites or clears
             // the whole reset word fails this row.
             p.options = QZB_SUB_RERUNNABLE;
             p.resetOptions = QZB_SUB_QUEUE;
         },
         [](const submitParams &p) {
             EXPECT_EQ(p.options, 0u);
             // N is a setting of its own and not a reset: it clears the bit in options and sets
             // the opposite one in options3.
             EXPECT_EQ(p.options3, unsigned{QZB_SUB3_NO_RERUN});
             EXPECT_EQ(p.resetOptions, unsigned{QZB_SUB_QUEUE});
         },
         ""},
        {"rerunnable Y clears not-rerunnable", "QZB_SUB_RERUNNABLE=Y\n",
         [](submitParams &p) { p.options3 = QZB_SUB3_NO_RERUN; },
         [](const submitParams &p) {
             // Y and N exclude each other, so setting one has to clear the other, though the two
             // bits live in different words.
             EXPECT_EQ(p.options, unsigned{QZB_SUB_RERUNNABLE});
             EXPECT_EQ(p.options3, 0u);
         },
         ""},
        {"rerunnable: another word", "QZB_SUB_RERUNNABLE=maybe\n", none,
         [](const submitParams &p) { EXPECT_EQ(p.options, 0u); }, badRerun("maybe")},
        {"unknown key", "QZB_SUB_NOPE=1\n", none, [](const submitParams &) {},
         badName(kMod, "QZB_SUB_NOPE")},
        {"processor reset stores 2147483646, begin time reset stores 0",
         "QZB_SUB_NUM_PROCESSORS=SUB_RESET\nQZB_SUB_BEGIN_TIME=SUB_RESET\n",
         [](submitParams &p) {
             p.numProcessors = 4;
             p.maxNumProcessors = QZB_PROCS_DARI_RESET;
             p.beginTime = 1700000000;
         },
         [](const submitParams &p) {
             // These two resets show in the values of the fields themselves, and no bit may appear
             // in options for them.
             EXPECT_EQ(p.numProcessors, QZB_PROCS_DARI_RESET);
             EXPECT_EQ(p.beginTime, 0);
             EXPECT_EQ(p.options, 0u);
         },
         ""},
        {"processors 8 raise a maximum of 4", "QZB_SUB_NUM_PROCESSORS=8\n",
         [](submitParams &p) { p.maxNumProcessors = 4; },
         [](const submitParams &p) {
             // The maximum may not stay below the number asked for, so 8 lifts the earlier 4 to 8.
             EXPECT_EQ(p.numProcessors, 8);
             EXPECT_EQ(p.maxNumProcessors, 8);
         },
         ""},
        {"limits: reset and value", "QZB_SUB_RLIMIT_RUN=SUB_RESET\nQZB_SUB_RLIMIT_CPU = 3600 \n",
         none,
         [](const submitParams &p) {
             // A limit has no option bit to look at here; -2 in its slot stands for the reset, and
             // a plain number is stored as it is, blanks dropped.
             EXPECT_EQ(p.rLimits[QZB_RLIM_RUN], -2);
             EXPECT_EQ(p.rLimits[QZB_RLIM_CPU], 3600);
         },
         ""},
        {"term time is 64 bits", "QZB_SUB_TERM_TIME=4102444800\n", none,
         [](const submitParams &p) { EXPECT_EQ(p.termTime, 4102444800LL); }, ""},
        {"percentage 50 lands in the top byte", "QZB_SUB3_RUNTIME_ESTIMATION_PERC=50\n", none,
         [](const submitParams &p) {
             // 50 << 24 is 838860800. The largest percentage allowed, 100, gives 1677721600 and
             // still fits in an int.
             EXPECT_EQ(p.runtimeEstimation, 50 << 24);
             EXPECT_EQ(p.options3,
                       unsigned{QZB_SUB3_RUNTIME_ESTIMATION | QZB_SUB3_RUNTIME_ESTIMATION_PERC});
             // The percentage also sets a bit in options2, which the line in the file does not
             // name.
             EXPECT_EQ(p.options2, unsigned{QZB_SUB2_MOD_RUNNING});
         },
         ""},
        {"percentage 150 is refused and clears both bits", "QZB_SUB3_RUNTIME_ESTIMATION_PERC=150\n",
         none,
         [](const submitParams &p) {
             // The field must hold -1 and not a shifted value; 150 << 24 would be 2516582400, more
             // than an int can hold.
             EXPECT_EQ(p.runtimeEstimation, -1);
             EXPECT_EQ(p.options3, 0u);
         },
         badPercent(150)},
        {"a percentage given before the file is kept", "QZB_SUB_QUEUE=\"q\"\n",
         [](submitParams &p) {
             p.options3 = QZB_SUB3_RUNTIME_ESTIMATION | QZB_SUB3_RUNTIME_ESTIMATION_PERC;
             // Top byte 12 and low part 50, together 201326642. The file has no percentage line,
             // so reading it must change neither this value nor its bits.
             p.runtimeEstimation = (12 << 24) | 50;
         },
         [](const submitParams &p) {
             EXPECT_EQ(p.runtimeEstimation, (12 << 24) | 50);
             EXPECT_EQ(p.options3 & QZB_SUB3_RUNTIME_ESTIMATION_PERC,
                       unsigned{QZB_SUB3_RUNTIME_ESTIMATION_PERC});
         },
         ""},
        {"job group clears the default job group", "QZB_SUB2_JOB_GROUP=\"/g\"\n",
         [](submitParams &p) { p.options3 = QZB_SUB3_JOB_GROUP_DEFAULT; },
         [](const submitParams &p) {
             // The two job group settings exclude each other; naming a group has to drop the
             // default bit in options3.
             EXPECT_STREQ(p.jobGroup, "/g");
             EXPECT_EQ(p.options3, 0u);
         },
         ""},
        {"options3 strings", "QZB_SUB3_CWD=\"/a dir\"\n", none,
         [](const submitParams &p) {
             EXPECT_STREQ(p.cwd, "/a dir");
             EXPECT_EQ(p.options3, unsigned{QZB_SUB3_CWD});
         },
         ""},
        {"a key that begins with the external-scheduler key",
         "QZB_SUB_EXTSCHED_PARAMX=\"CPUSET[x]\"\n", none,
         [](const submitParams &p) {
             // The key is matched by its beginning, so the extra X does no harm, and the quotes
             // are taken off the value.
             EXPECT_STREQ(p.extschedParam, "CPUSET[x]");
             EXPECT_EQ(p.options2, unsigned{QZB_SUB_EXTSCHED_PARAM});
         },
         ""},
        {"external-scheduler raw value", "QZB_SUB_EXTSCHED_PARAM=a b\n", none,
         [](const submitParams &p) { EXPECT_STREQ(p.extschedParam, "a b"); }, ""},
        {"external-scheduler unclosed quote", "QZB_SUB_EXTSCHED_PARAM=\"a b\n", none,
         [](const submitParams &p) { EXPECT_EQ(p.extschedParam, nullptr); },
         badValue(kMod, "\"a b", "QZB_SUB_EXTSCHED_PARAM")},
        {"command of a restart is ignored", "QZB_SUB_COMMAND_LINE=\"new\"\n",
         [](submitParams &p) {
             // With the restart bit set, the command line is skipped without a message, and the
             // record keeps pointing at the caller's text.
             p.options = QZB_SUB_RESTART;
             p.command = const_cast<char *>("old");
         },
         [](const submitParams &p) { EXPECT_STREQ(p.command, "old"); }, ""},
        {"command of a modification sets the new command too",
         "QZB_SUB_COMMAND_LINE=\"say \"hi\"\"\n",
         [](submitParams &p) { p.options = QZB_SUB_MODIFY; },
         [](const submitParams &p) {
             // Only the outermost quotes are removed; those around hi belong to the command and
             // stay.
             EXPECT_STREQ(p.command, "say \"hi\"");
             // Compares addresses, not text: both fields must point to the same buffer.
             EXPECT_EQ(p.newCommand, p.command);
             EXPECT_EQ(p.options2, unsigned{QZB_SUB2_NEW_COMMAND});
         },
         ""},
        {"an empty quoted command is refused", "QZB_SUB_COMMAND_LINE=\"\"\n", none,
         [](const submitParams &p) { EXPECT_EQ(p.command, nullptr); },
         badValue(kMod, "\"\"", "QZB_SUB_COMMAND_LINE")},
        {"a line without '=' has an empty value", "QZB_SUB_EXCLUSIVE\n", none,
         [](const submitParams &p) { EXPECT_EQ(p.options, 0u); }, badFlag("", "QZB_SUB_EXCLUSIVE")},
        {"comments, continuations and CRLF line ends",
         "# a comment\r\nQZB_SUB_QUEUE=\"q#1\" # note\r\nQZB_SUB_EXCLUSIVE=\\\nY\r\n", none,
         [](const submitParams &p) {
             // A '#' inside quotes is part of the value, while the one after the closing quote
             // starts a comment. The backslash at the line end joins "QZB_SUB_EXCLUSIVE=" and "Y"
             // into one setting.
             EXPECT_STREQ(p.queue, "q#1");
             EXPECT_EQ(p.options, unsigned{QZB_SUB_QUEUE | QZB_SUB_EXCLUSIVE});
         },
         ""},
        {"later lines win", "QZB_SUB_QUEUE=\"a\"\nQZB_SUB_QUEUE=\"b\"\n", none,
         [](const submitParams &p) { EXPECT_STREQ(p.queue, "b"); }, ""},
        {"transfer count that is no number", "QZB_SUB_OTHER_FILES=many\n", none,
         [](const submitParams &p) { EXPECT_EQ(p.options, 0u); },
         badNumber(kXf, "many", "QZB_SUB_OTHER_FILES")},
        {"transfer count beyond any submission is not allocated",
         "QZB_SUB_OTHER_FILES=2000000000\n", none,
         [](const submitParams &p) { EXPECT_EQ(p.numFileTransfers, 0); },
         badNumber(kXf, "2000000000", "QZB_SUB_OTHER_FILES")},
        {"transfer index that is no number", "QZB_SUB_OTHER_FILES_x=\"a > b\"\n", none,
         [](const submitParams &) {}, badName(kXf, "QZB_SUB_OTHER_FILES_x")},
        {"transfer index beyond the list",
         "QZB_SUB_OTHER_FILES=2\nQZB_SUB_OTHER_FILES_5=\"a > b\"\n", none,
         [](const submitParams &p) { EXPECT_EQ(p.numFileTransfers, 0); },
         badValue(kXf, "\"a > b\"", "QZB_SUB_OTHER_FILES_5")},
        {"transfer without quotes", "QZB_SUB_OTHER_FILES=1\nQZB_SUB_OTHER_FILES_0=a > b\n", none,
         [](const submitParams &p) { EXPECT_EQ(p.numFileTransfers, 0); },
         badValue(kXf, "a > b", "QZB_SUB_OTHER_FILES_0")},
        {"transfer without a local name", "QZB_SUB_OTHER_FILES=1\nQZB_SUB_OTHER_FILES_0=\" > b\"\n",
         none, [](const submitParams &p) { EXPECT_EQ(p.numFileTransfers, 0); },
         badValue(kXf, "\" > b\"", "QZB_SUB_OTHER_FILES_0")},
        {"transfer with an unknown operator",
         "QZB_SUB_OTHER_FILES=1\nQZB_SUB_OTHER_FILES_0=\"a >! b\"\n", none,
         [](const submitParams &p) { EXPECT_EQ(p.numFileTransfers, 0); }, badOperator(">!")},
        {"one valid transfer of two; the empty one is compacted away",
         "QZB_SUB_OTHER_FILES=2\nQZB_SUB_OTHER_FILES_1=\"local >> remote\"\n", none,
         [](const submitParams &p) {
             // A failed ASSERT returns from this lambda before the list is indexed; the loop then
             // goes on with the next row.
             ASSERT_EQ(p.numFileTransfers, 1);
             // The file fills only entry 1 of 2. Entry 0 stays empty and is dropped, so the
             // transfer moves down to index 0.
             EXPECT_STREQ(p.fileTransfers[0].subFn, "local");
             EXPECT_STREQ(p.fileTransfers[0].execFn, "remote");
             EXPECT_EQ(p.fileTransfers[0].options, 5);
             EXPECT_EQ(p.options, unsigned{QZB_SUB_OTHER_FILES});
         },
         ""},
        {"transfer reset", "QZB_SUB_OTHER_FILES=SUB_RESET\n",
         [](submitParams &p) { p.options = QZB_SUB_OTHER_FILES; },
         [](const submitParams &p) {
             // The list goes away together with its bit, and unlike a host reset this one is
             // recorded in resetOptions.
             EXPECT_EQ(p.fileTransfers, nullptr);
             EXPECT_EQ(p.options, 0u);
             EXPECT_EQ(p.resetOptions, unsigned{QZB_SUB_OTHER_FILES});
         },
         ""},
        {"host list", "QZB_SUB_HOSTS=\"a b[1-2] c\"\n", none,
         [](const submitParams &p) {
             // The list is split at blanks only; b[1-2] stays one entry and is not expanded into
             // hosts.
             ASSERT_EQ(p.numAskedHosts, 3);
             EXPECT_STREQ(p.askedHosts[1], "b[1-2]");
             EXPECT_EQ(p.options, unsigned{QZB_SUB_HOSTS});
         },
         ""},
        {"host list empty", "QZB_SUB_HOSTS=  \n", none,
         [](const submitParams &p) { EXPECT_EQ(p.options, 0u); }, emptyValue("QZB_SUB_HOSTS")},
    };
    for (const Case &c : cases) {
        // A new record for each row keeps bits and values of one row from reaching the next.
        Record r;
        c.before(r.p);
        // Cleared just before the lines are applied, so only messages of this row are compared.
        clearLog();
        applyModify(r.p, c.lines);
        c.check(r.p);
        // Without a message the log must be wholly empty. Otherwise the text is searched together
        // with its line end: badValue's text is also the beginning of badNumber's, and the line
        // end tells the two apart.
        if (c.message.empty())
            EXPECT_EQ(logged(), "") << c.name;
        else
            EXPECT_NE(logged().find(c.message + "\n"), std::string::npos) << c.name << "\n"
                                                                          << logged();
        // The file must be gone after refused lines as well as after accepted ones.
        EXPECT_FALSE(fs::exists(env("QZB_SUB_MODIFY_FILE"))) << c.name;
    }
}

TEST_F(DariModify, OperatorsOfFileTransfers)
{
    // The values combine bits: '>' gives 1, '<' gives 2, and both together, in either order, give
    // 3. Doubling adds 4 to 1 for '>>' (5) and 8 to 2 for '<<' (10).
    const std::pair<const char *, int> ops[] = {{"<", 2},  {"<<", 10}, {"<>", 3},
                                                {"><", 3}, {">", 1},   {">>", 5}};
    for (const auto &[op, operation] : ops) {
        Record r;
        applyModify(r.p, std::string("QZB_SUB_OTHER_FILES=1\nQZB_SUB_OTHER_FILES_0=\"in ") + op +
                             " out\"\n");
        // Stops the whole test, as the next line reads entry 0 and an empty list has none.
        ASSERT_EQ(r.p.numFileTransfers, 1) << op;
        EXPECT_EQ(r.p.fileTransfers[0].options, operation) << op;
    }
}

TEST_F(DariModify, HostResetNeverFreesTheCallersList)
{
    Record r;
    // The array lives on the stack and its strings are literals, so the record must let go of them
    // without freeing either.
    char *callers[2] = {const_cast<char *>("x"), const_cast<char *>("y")};
    r.p.options = QZB_SUB_HOSTS;
    r.p.numAskedHosts = 2;
    r.p.askedHosts = callers;
    applyModify(r.p, "QZB_SUB_HOSTS=SUB_RESET\n");
    EXPECT_EQ(r.p.askedHosts, nullptr);
    EXPECT_EQ(r.p.numAskedHosts, 0);
    EXPECT_EQ(r.p.options, 0u);
    // A host reset leaves no reset bit; the emptied list and the cleared option bit are its only
    // traces.
    EXPECT_EQ(r.p.resetOptions, 0u);
    EXPECT_STREQ(callers[0], "x");
}

TEST_F(DariModify, ModifiedHostListOutlivesTheSplitter)
{
    Record r;
    applyModify(r.p, "QZB_SUB_HOSTS=\"a b\"\n");
    char **other = nullptr;
    int count = 0;
    int unknown = 0;
    // The splitter's next call releases its earlier array; the record's copy stays.
    ASSERT_EQ(splitHostList_("p q r", &other, &count, &unknown, 0), 0);
    ASSERT_EQ(r.p.numAskedHosts, 2);
    EXPECT_STREQ(r.p.askedHosts[0], "a");
    EXPECT_STREQ(r.p.askedHosts[1], "b");
    // Asks the record's ownership list by address, which confirms that the array is a copy that
    // releasing the record will free.
    EXPECT_TRUE(subParamsOwns_(&r.p, r.p.askedHosts));
}

TEST_F(DariModify, TransferLineCopiesTheCallersListBeforeChangingIt)
{
    Record r;
    // Caller's memory again, with different options (1 and 2), so a write into the wrong list or
    // the wrong entry shows up.
    xFileEnt callers[2] = {{const_cast<char *>("a"), const_cast<char *>("b"), 1},
                           {const_cast<char *>("c"), const_cast<char *>("d"), 2}};
    r.p.options = QZB_SUB_OTHER_FILES;
    r.p.numFileTransfers = 2;
    r.p.fileTransfers = callers;
    // No count line comes first: the index is checked against the 2 entries already in the record,
    // and 1 lies within them.
    applyModify(r.p, "QZB_SUB_OTHER_FILES_1=\"e > f\"\n");
    // A new address means the list was copied before entry 1 was replaced; entry 0 must come along
    // unchanged.
    ASSERT_NE(r.p.fileTransfers, callers);
    ASSERT_EQ(r.p.numFileTransfers, 2);
    EXPECT_STREQ(r.p.fileTransfers[0].subFn, "a");
    EXPECT_STREQ(r.p.fileTransfers[1].subFn, "e");
    EXPECT_EQ(r.p.fileTransfers[1].options, 1);
    // The caller's entry keeps its old name and operation, so the change went into the copy alone.
    EXPECT_STREQ(callers[1].subFn, "c");
    EXPECT_EQ(callers[1].options, 2);
    // Releasing frees the record's copy and also clears pointer and count, so nothing can reach
    // the freed list through the record.
    releaseSubmitParams_(&r.p);
    EXPECT_EQ(r.p.fileTransfers, nullptr);
    EXPECT_EQ(r.p.numFileTransfers, 0);
}

TEST_F(DariModify, CommandIsTheRecordsOwnAndScriptsAreWrapped)
{
    Record r;
    applyModify(r.p, "QZB_SUB_COMMAND_LINE=\"run it\"\n");
    EXPECT_STREQ(r.p.command, "run it");
    EXPECT_TRUE(subParamsOwns_(&r.p, r.p.command));
    // The wrapper's buffer serves its next call; the record keeps its command.
    const std::string wrapped = wrapJobScript("first\nsecond");
    EXPECT_STREQ(r.p.command, "run it");
    // The backslash in the opening delimiter quotes it, so the shell expands nothing inside the
    // script; the closing line is written without it. saveExit carries the script's exit status
    // past the rm that follows.
    EXPECT_EQ(wrapped, "(cat <<_USER_\\SCRIPT_\nfirst\nsecond\n\n_USER_SCRIPT_\n) > "
                       "$QZB_CHKFILENAME.shell\nchmod u+x $QZB_CHKFILENAME.shell\n"
                       "$QZB_JOBFILENAME.shell\nsaveExit=$?\n/bin/rm -f "
                       "$QZB_JOBFILENAME.shell\n(exit $saveExit)\n");
    // Text without a line break is already a command and comes back unwrapped.
    EXPECT_STREQ(wrapJobScript("single"), "single");
    releaseSubmitParams_(&r.p);
    EXPECT_EQ(r.p.command, nullptr);
}

TEST_F(DariModify, EnvironmentFile)
{
    // Set in advance because the file's last line names it without '='; such a line must not empty
    // or remove the variable.
    setEnvVar_("QZ_DARI_TEST_D", "keep");
    setDariModifyFiles();
    // Kept for the comparison below, since one line of the file tries to change this very
    // variable.
    const std::string modFile = env("QZB_SUB_MODIFY_FILE");
    // One line for each outcome: quoted with CRLF, plain with blanks around '=', an unclosed
    // quote, three protected names (one in lower case) and a line without '='.
    writeEnvModify("QZ_DARI_TEST_A=\"two words\"\r\n"
                   "QZ_DARI_TEST_B = plain\n"
                   "QZ_DARI_TEST_C=\"unclosed\n"
                   "PATH=/tmp/evil\n"
                   "ld_preload=/tmp/evil.so\n"
                   "QZB_SUB_MODIFY_FILE=/tmp/elsewhere\n"
                   "QZ_DARI_TEST_D\n");
    // Must be read before modifyJobInformation runs, or the comparison would compare the new value
    // with itself.
    const std::string path = env("PATH");
    Record r;
    modifyJobInformation(&r.p);
    EXPECT_EQ(env("QZ_DARI_TEST_A"), "two words");
    EXPECT_EQ(env("QZ_DARI_TEST_B"), "plain");
    // env gives "<unset>" for a variable that does not exist, so the unclosed quote has created
    // nothing, not even an empty value.
    EXPECT_EQ(env("QZ_DARI_TEST_C"), "<unset>");
    EXPECT_EQ(env("QZ_DARI_TEST_D"), "keep");
    EXPECT_EQ(env("PATH"), path);
    EXPECT_EQ(env("QZB_SUB_MODIFY_FILE"), modFile);
    const std::string log = logged();
    // The message repeats the name as the file spells it, hence ld_preload in lower case.
    for (const char *name : {"PATH", "ld_preload", "QZB_SUB_MODIFY_FILE"})
        EXPECT_NE(log.find(std::string("modifyJobInformation: Variable ") + name +
                           " read from $QZB_SUB_MODIFY_ENVFILE cannot be changed by dari, the "
                           "setting will be ignored."),
                  std::string::npos)
            << name << "\n"
            << log;
    EXPECT_NE(log.find("Bad line(QZ_DARI_TEST_D)"), std::string::npos) << log;
    EXPECT_FALSE(fs::exists(env("QZB_SUB_MODIFY_ENVFILE")));
}

TEST_F(DariModify, EndToEndThroughTheProgram)
{
    installZavoz();
    const fs::path mod = dir / "mod.txt";
    const fs::path envMod = dir / "env.txt";
    writeFile(mod, "QZB_SUB_QUEUE=\"night\"\r\nQZB_SUB_RLIMIT_CPU=60\r\n");
    writeFile(envMod, "QZ_DARI_TEST_A=from_zavoz\n");
    setEnvVar_("ZAVOZ_STUB_MODIFY", mod.string().c_str());
    setEnvVar_("ZAVOZ_STUB_ENVMOD", envMod.string().c_str());
    Record r;
    // The record starts with another queue, so "night" can only come from the file.
    r.p.options = QZB_SUB_QUEUE;
    r.p.queue = const_cast<char *>("day");
    // Has to come before the run: it creates the files and puts their paths into the environment,
    // where the program finds them.
    setDariModifyFiles();
    // Copied now because dariWorkDir_ returns null once the modification is done, and a
    // std::string must not be built from null.
    const std::string workDir = dariWorkDir_();
    dariOutput out{};
    ASSERT_EQ(runBatchDari(&out, &r.p), 0);
    // The output buffer belongs to the caller, who frees it even when it is not looked at.
    free(out.data);
    modifyJobInformation(&r.p);
    EXPECT_STREQ(r.p.queue, "night");
    EXPECT_EQ(r.p.rLimits[QZB_RLIM_CPU], 60);
    EXPECT_EQ(env("QZ_DARI_TEST_A"), "from_zavoz");
    // Everything of the run is gone.
    EXPECT_FALSE(fs::exists(workDir));
    EXPECT_EQ(dariWorkDir_(), nullptr);
}

TEST_F(DariModify, WorkDirectoryIsPrivateAndNewEachTime)
{
    setDariModifyFiles();
    // Both files must share one directory, so that removing it clears away the whole run.
    const fs::path first = fs::path(env("QZB_SUB_MODIFY_FILE")).parent_path();
    EXPECT_EQ(fs::path(env("QZB_SUB_MODIFY_ENVFILE")).parent_path(), first);
    EXPECT_TRUE(fs::is_regular_file(env("QZB_SUB_MODIFY_FILE")));
    EXPECT_NE(fs::path(env("QZB_SUB_MODIFY_FILE")).filename().string().find(".qzbsubdeltaparm."),
              std::string::npos);
#if !defined(_WIN32)
    struct stat st;
    ASSERT_EQ(stat(first.c_str(), &st), 0);
    // The mask drops the file type from st_mode. Only the owner may enter the directory, and 0600
    // below gives only the owner access to the file.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    ASSERT_EQ(stat(env("QZB_SUB_MODIFY_FILE").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
#endif
    // A second call must not reuse the directory: it makes one under a new name and removes the
    // first with its files.
    setDariModifyFiles();
    const fs::path second = fs::path(env("QZB_SUB_MODIFY_FILE")).parent_path();
    EXPECT_NE(first, second);
    EXPECT_FALSE(fs::exists(first));
    // A name that is taken is never opened again.
    EXPECT_EQ(dariCreateFile_(env("QZB_SUB_MODIFY_FILE").c_str()), nullptr);
}

#if !defined(_WIN32)
TEST_F(DariModify, AFileThatIsNoLongerOursIsIgnored)
{
    setDariModifyFiles();
    const fs::path modFile = env("QZB_SUB_MODIFY_FILE");
    const fs::path planted = dir / "planted";
    // Holds a valid line, so a reader that followed the link would set the queue and the test
    // would notice.
    writeFile(planted, "QZB_SUB_QUEUE=\"evil\"\n");
    fs::remove(modFile);
    // The path in the environment stays the same and still leads to a readable file; what must
    // stop the reading is the check of the file itself, not a failed open.
    fs::create_symlink(planted, modFile);
    Record r;
    modifyJobInformation(&r.p);
    EXPECT_EQ(r.p.queue, nullptr);
    EXPECT_NE(logged().find("is not a file of the submitting user"), std::string::npos) << logged();
    // Cleaning up may remove the link but must not reach through it to the target.
    EXPECT_TRUE(fs::exists(planted));
}
#endif

TEST_F(DariModify, Predicates)
{
    EXPECT_EQ(isBlankText(""), 1);
    EXPECT_EQ(isBlankText(" \t\r\n\v\f"), 1);
    EXPECT_EQ(isBlankText(" x"), 0);
    // Blanks around the word are ignored, but the word must match whole and in the same case.
    EXPECT_EQ(matchKeyword("  Y  ", "Y"), 1);
    EXPECT_EQ(matchKeyword("Yes", "Y"), 0);
    EXPECT_EQ(matchKeyword("y", "Y"), 0);
    EXPECT_EQ(isDecimalValue(" 0 "), 1);
    EXPECT_EQ(isDecimalValue("00"), 0);
    EXPECT_EQ(isDecimalValue("12a"), 0);
    EXPECT_EQ(isDecimalValue(""), 0);
    // A quote inside the value makes getQuotedValue refuse it, whereas stripOuterQuotes below
    // accepts inner quotes. That is why a command may contain them and a queue may not.
    EXPECT_STREQ(getQuotedValue(" \"a b\" "), "a b");
    EXPECT_EQ(getQuotedValue("\"a\"b\""), nullptr);
    EXPECT_EQ(getQuotedValue("a"), nullptr);
    EXPECT_STREQ(stripOuterQuotes(" \"a \"b\" c\"  "), "a \"b\" c");
    // Empty quotes count as no value, which is how the empty command above comes to be refused.
    EXPECT_EQ(stripOuterQuotes("\"\""), nullptr);
    EXPECT_EQ(stripOuterQuotes("\"x"), nullptr);
    EXPECT_EQ(stripOuterQuotes(""), nullptr);
    // Values longer than any fixed buffer pass whole.
    const std::string longText(10000, 'v');
    // longText is a std::string, so this compares the text and not two addresses.
    EXPECT_EQ(getQuotedValue(("\"" + longText + "\"").c_str()), longText);
    const std::string script = wrapJobScript((longText + "\n" + longText).c_str());
    // sizeof counts the terminating null, so less 1 it is the length of the opening line, and the
    // body must follow right there.
    EXPECT_EQ(script.find("\n" + longText + "\n" + longText + "\n\n_USER_SCRIPT_\n"),
              sizeof "(cat <<_USER_\\SCRIPT_" - 1);
    // An array and not a pointer to a literal, because stripBlanks changes the text in place; the
    // blank between a and b stays.
    char text[] = " \t a b \r\n";
    stripBlanks(text);
    EXPECT_STREQ(text, "a b");
}

} // namespace
