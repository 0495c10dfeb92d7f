// The batch parameter file reader: a whole fixture file, the section loop, one table of values
// per family of keys, the keys that stop a section, the checks across keys, the directory
// checks and the spool-directory forms.
#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>
#include <sys/stat.h>

#include "base/conf/condconf.h"
#include "base/runtime/log.h"
#include "batch/api/qzberr.h"
#include "batch/conf/computeunit.h"
#include "base/port/port_posix.h"
#include "batch/conf/envlists.h"
#include "batch/conf/paramfile.h"
#include "readers_fixture.h"

namespace
{

using Get = std::function<std::string(const parameterInfo *)>;

// These macros turn one field of the record into text, so that integers, strings and floats can
// share one table. P_TEXT shows a null pointer as "<null>".
#define P_INT(f) [](const parameterInfo *p) { return std::to_string(p->f); }
#define P_TEXT(f) [](const parameterInfo *p) { return std::string(p->f ? p->f : "<null>"); }
// "%g" prints six significant digits, so a float still at its default of 2147483648 appears as
// "2.14748e+09" in the tables.
#define P_FLOAT(f)                                                                                 \
    [](const parameterInfo *p) {                                                                   \
        char b[64];                                                                                \
        snprintf(b, sizeof b, "%g", static_cast<double>(p->f));                                    \
        return std::string(b);                                                                     \
    }

// The environment variable overrides the directory compiled into the test; an empty variable
// counts as not set.
std::string dataDir()
{
    const char *env = getenv("QZ_TEST_DATA_DIR");
    return std::string(env != nullptr && env[0] != '\0' ? env : QZ_TEST_DATA_DIR) + "/batchconf";
}

// Each test writes a parameter file, has qzb_readparam turn it into a record and compares fields,
// qzberrno and log text. Most of them go through section(), which wraps a few lines in one
// Parameters section, and runTable(), which does this for a whole table of keys. The reader also
// leaves state outside the record, such as compute-unit types and qzbCleanPdoneTimeout. The handle
// of the last read stays in conf_ until the next read or TearDown.
class ParamFile : public ReaderTest
{
  protected:
    void TearDown() override
    {
        confHandleFree_(conf_);
        conf_ = nullptr;
        // The parameter record and the compute-unit types outlive the handle, so they are reset
        // here; otherwise the values of one test would show up in the next.
        paramInfoReset_();
        resetCU_all();
        ReaderTest::TearDown();
    }
    parameterInfo *readPath(const std::string &path)
    {
        // The handle of the previous read is released first, so a test may read as often as it
        // likes. On the first read it is null.
        confHandleFree_(conf_);
        conf_ = qz_getconf(path.c_str());
        EXPECT_NE(conf_, nullptr) << path;
        return qzb_readparam(conf_);
    }
    parameterInfo *read(const std::string &text)
    {
        const std::string path = dir() + "/qzb.params";
        FILE *fp = fopen(path.c_str(), "wb");
        fwrite(text.data(), 1, text.size(), fp);
        fclose(fp);
        // Clearing the log just before the read means that a test sees the messages of its latest
        // read alone. A test that compares the logs of two reads has to look after each of them.
        clearLog();
        return readPath(path);
    }
    // One section with the given lines.
    parameterInfo *section(const std::string &lines)
    {
        return read("Begin Parameters\n" + lines + "\nEnd Parameters\n");
    }

    ConfHandle *conf_ = nullptr;
};

// One row stands for one file with the single line "key = value". expect is compared with the text
// that get makes of the field, so numbers are written as strings. The members are plain pointers:
// a row built from c_str() needs its std::string to live as long as the table.
struct Case {
    const char *key;
    const char *value;
    Get get;
    const char *expect;
    const char *message; // "" when nothing is logged
};

// The function stands outside the fixture, so reading a section and fetching the log are passed in
// as callables. This also lets a caller put further lines before the one under test, as the
// event-stream tables do.
void runTable(ParamFile *t, const std::vector<Case> &cases,
              const std::function<parameterInfo *(const std::string &)> &section,
              const std::function<std::string()> &logged)
{
    (void)t;
    for (const Case &c : cases) {
        const std::string line = std::string(c.key) + " = " + c.value;
        parameterInfo *p = section(line);
        // This is a fatal check: a null record ends the table at this row, since reading a field
        // from it would crash.
        ASSERT_NE(p, nullptr) << line;
        EXPECT_EQ(c.get(p), c.expect) << line;
        const std::string log = logged();
        // A row without a message demands that qzberrno is 0, so a silent fallback passes but a
        // reported one does not. With a message only the text is searched for and qzberrno is not
        // compared. qzberrno is not cleared in this loop, so each read has to begin with it at
        // zero.
        if (c.message[0] == '\0') {
            EXPECT_EQ(qzberrno, 0) << line << "\n" << log;
        } else {
            EXPECT_NE(log.find(c.message), std::string::npos) << line << "\n" << log;
        }
    }
}

// The lambdas use members of the fixture, so the macro works only inside a ParamFile test.
// logged() is called without capturing this and therefore must not need an object.
#define TABLE(cases)                                                                               \
    runTable(                                                                                      \
        this, cases, [this](const std::string &l) { return section(l); }, [] { return logged(); })

TEST_F(ParamFile, FixtureFileIsReadIntoTheRecord)
{
    parameterInfo *p = readPath(dataDir() + "/qzb.params");
    ASSERT_NE(p, nullptr) << logged();
    EXPECT_STREQ(p->DEFAULT_QUEUE, "normal idle");
    EXPECT_STREQ(p->DEFAULT_PROJECT, "proj1");
    // The values checked from here on are those stored in the record, which can differ from the
    // text in the file. Durations are converted, months count from zero, lists may gain a trailing
    // blank and sets of words become bit masks.
    EXPECT_EQ(p->MBD_SLEEP_TIME, 20);
    EXPECT_EQ(p->SBD_SLEEP_TIME, 15);
    EXPECT_EQ(p->JOB_ACCEPT_INTERVAL, 0);
    EXPECT_EQ(p->MAX_JOB_NUM, 5000);
    EXPECT_FLOAT_EQ(p->HIST_HOURS, 5.0f);
    EXPECT_FLOAT_EQ(p->RUN_TIME_FACTOR, 0.7f);
    // Zero is a real value here, distinct from the default of 2147483648 that marks a factor as
    // not given.
    EXPECT_FLOAT_EQ(p->CPU_TIME_FACTOR, 0.0f);
    // The month is stored less one, so 3 stands for the fourth month.
    EXPECT_EQ(p->FY_START, 3);
    EXPECT_EQ(p->MAX_JOB_ARRAY_SIZE, 10000);
    EXPECT_EQ(p->DB_LOAD_INTVAL, 15);
    EXPECT_STREQ(p->JOB_SPOOL_DIR, "/share/spool|\\\\fs1\\spool");
    EXPECT_EQ(p->MAX_USER_PRIORITY, 100);
    EXPECT_EQ(p->JOB_PRIORITY_OVER_TIME, 10);
    EXPECT_EQ(p->JOB_PRIORITY_OVER_TIME_INTERVAL, 20);
    EXPECT_EQ(p->MBD_REFRESH_TIME, 10);
    EXPECT_EQ(p->MBD_REFRESH_TIME_MIN, 20);
    // A list of words becomes a mask with one bit per word; 0x5 has two bits set.
    EXPECT_EQ(p->PREEMPT_FOR, 0x5);
    EXPECT_STREQ(p->PREEMPTABLE_RESOURCES, "licA licB");
    EXPECT_EQ(p->CHUNK_JOB_DURATION, 600);
    EXPECT_EQ(p->JOB_SCHEDULING_INTERVAL, 500);
    // A percentage has a field of its own, and the field for the plain time keeps its -1. Code
    // that uses this setting has to look at both.
    EXPECT_EQ(p->NO_PREEMPT_RUN_TIME_PERCENT, 50);
    EXPECT_EQ(p->NO_PREEMPT_RUN_TIME, -1);
    // The hour and the minute are both padded to two digits.
    EXPECT_STREQ(p->ACCT_ARCHIVE_TIME, "02:05");
    EXPECT_STREQ(p->DB_SELECT_LOAD, "r15s mem ut ");
    EXPECT_EQ(p->ENABLE_EVENT_STREAM, 1);
    EXPECT_EQ(p->RUNTIME_LOG_INTERVAL, 10);
    // The size is kept in bytes: one megabyte is 1048576.
    EXPECT_EQ(p->MAX_EVENT_STREAM_SIZE, 1048576);
    EXPECT_STREQ(p->EXIT_RATE_TYPE, "JOBINIT HPCINIT ");
    EXPECT_EQ(p->PREEMPT_JOBTYPE, 0x3);
    EXPECT_EQ(p->BX_SCHEDULING_ENHANCE, 0x12);
    EXPECT_EQ(p->BVSCHED_MAX_RUNTIME, 200);
    EXPECT_STREQ(p->PREEXEC_EXCLUDE_HOST_EXIT_VALUES, "5 10");
    // This value lives in a global and not in the record, so the record's reset does not speak for
    // it.
    EXPECT_EQ(qzbCleanPdoneTimeout, 3);
    // Keys the file leaves alone keep the defaults.
    EXPECT_EQ(p->MAX_RETRY, INT_MAX);
    EXPECT_EQ(p->DB_DEFAULT_INTVAL, 5);
    EXPECT_FLOAT_EQ(p->apsValueBound, 1000000.0f);
    EXPECT_EQ(p->ADVRSV_USER_LIMIT, 100);
    // The only message: DB_LOAD_INTVAL below 15 minutes.
    EXPECT_EQ(qzberrno, 98) << logged();
    EXPECT_NE(logged().find("Value <5> of DB_LOAD_INTVAL is less than 15 minutes"),
              std::string::npos)
        << logged();
    EXPECT_EQ(logged().find("Begin"), std::string::npos) << "the byte-order mark is skipped";
}

TEST_F(ParamFile, DefaultsAreDefinedForEveryField)
{
    parameterInfo p;
    // The pattern makes a forgotten field visible: if initParamInfo skipped it, the field would
    // hold the filler and not its default.
    memset(&p, 0xA5, sizeof p);
    initParamInfo(&p);
    EXPECT_EQ(p.DB_HJOB_COUNT_INTVAL, INT_MAX);
    EXPECT_EQ(p.DB_QJOB_COUNT_INTVAL, INT_MAX);
    EXPECT_EQ(p.DB_UJOB_COUNT_INTVAL, INT_MAX);
    EXPECT_EQ(p.DB_JOB_RES_USAGE_INTVAL, INT_MAX);
    EXPECT_EQ(p.DEFAULT_QUEUE, nullptr);
    EXPECT_EQ(p.INCLUDE_DETAIL_REASONS, -1);
    EXPECT_EQ(p.DEFAULT_SLA_VELOCITY, 0);
    // INT_MAX has no exact float, so the default of float fields is the next power of two.
    EXPECT_FLOAT_EQ(p.FAIRSHARE_ADJUSTMENT_FACTOR, 2147483648.0f);
    EXPECT_EQ(p.GROUP_PEND_JOBS_BY, nullptr);
    EXPECT_EQ(p.BVSCHED_MAX_TASKS, INT_MAX);
    EXPECT_EQ(p.EXCEPT_REPLAY_PERIOD, INT_MAX);
    // Freeing a record that holds nothing but defaults must work, so pointer fields have to start
    // as null and never with leftover bytes. Both functions accept a null record as well.
    freeParamInfo(&p);
    initParamInfo(nullptr);
    freeParamInfo(nullptr);
}

TEST_F(ParamFile, SectionLoop)
{
    qzberrno = 0;
    // A missing handle is the one case here that yields no record. Files with wrong or empty
    // sections still give a record with defaults, so callers have to look at qzberrno and the log
    // too.
    EXPECT_EQ(qzb_readparam(nullptr), nullptr);
    EXPECT_EQ(qzberrno, 97);

    parameterInfo *p = read("Begin Queue\nQUEUE_NAME = q\nEnd Queue\n");
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(qzberrno, 98);
    EXPECT_NE(logged().find("Invalid section name <Queue>; ignoring section"), std::string::npos);
    EXPECT_NE(logged().find("qzb_readparam:File "), std::string::npos);
    EXPECT_NE(logged().find("No valid parameters are read"), std::string::npos);
    // The foreign section was skipped as a whole, so the key keeps the mark for "not given".
    EXPECT_EQ(p->MBD_SLEEP_TIME, INT_MAX);

    // Sections add up and do not replace each other: MBD_SLEEP_TIME goes from 10 to 20, while
    // MAX_RETRY from the first section is still 3.
    p = read("Begin Parameters\nMBD_SLEEP_TIME = 10\nMAX_RETRY = 3\nEnd Parameters\n"
             "Begin Parameters\nMBD_SLEEP_TIME = 20\nEnd Parameters\n");
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->MBD_SLEEP_TIME, 20) << "a later section overrides";
    EXPECT_EQ(p->MAX_RETRY, 3) << "a key of the first section only stays";
    EXPECT_EQ(qzberrno, 0) << logged();

    p = read("Begin Parameters\nEnd Parameters\n");
    EXPECT_NE(logged().find("do_Param: File "), std::string::npos);
    EXPECT_NE(logged().find("Empty parameters section"), std::string::npos);
    EXPECT_NE(logged().find("No valid parameters are read"), std::string::npos);

    // The first body line has no '=', so the section is taken for the vertical form with keys in a
    // header row. That form is refused and the whole section is skipped.
    p = read("Begin Parameters\nKEY VALUE\nMBD_SLEEP_TIME 4\nEnd Parameters\n"
             "Begin Parameters\nMAX_RETRY = 4\nEnd Parameters\n");
    EXPECT_NE(logged().find("Vertical parameters section is not implemented yet"),
              std::string::npos);
    EXPECT_EQ(p->MBD_SLEEP_TIME, INT_MAX);
    EXPECT_EQ(p->MAX_RETRY, 4) << "the next section is still read";

    // The End line is missing. The reader for horizontal sections then reports a premature end,
    // and the section as a whole is ignored.
    p = read("Begin Parameters\nMAX_RETRY = 4\n");
    EXPECT_NE(logged().find("Incorrect section; ignored"), std::string::npos);
    EXPECT_EQ(qzberrno, 98);

    // A Begin without a name is reported and reading goes on with the next section, where both
    // keys are given as "-" and therefore keep their defaults.
    p = read("Begin\nEnd\nBegin Parameters\nMAX_RETRY = -\nDEFAULT_QUEUE = -\nEnd Parameters\n");
    EXPECT_NE(logged().find("Section name expected after Begin"), std::string::npos);
    EXPECT_EQ(p->MAX_RETRY, INT_MAX) << "a lone - is not given";
    EXPECT_EQ(p->DEFAULT_QUEUE, nullptr);

    // Neither key is applied: the first is reported under its number, and the second is rejected
    // with a pointer to MANAGERS. The batch error is set for them.
    p = read("Begin Parameters\nNQS_UPDATE_INTERVAL = 5\nQZB_MANAGER = root\nEnd Parameters\n");
    EXPECT_NE(logged().find("Impossible cases <90>."), std::string::npos) << logged();
    EXPECT_NE(logged().find("Ignore QZB_MANAGER value <root>; use MANAGERS  defined"),
              std::string::npos);
    EXPECT_EQ(qzberrno, 98);
}

TEST_F(ParamFile, DaemonKeys)
{
    // Three kinds of reaction occur. Some values are refused and the default stays, as for
    // MBD_SLEEP_TIME. Some are moved to the nearest limit, as for MBD_REFRESH_TIME, where 2
    // becomes 5 and a second value of 400 becomes 300. Some fall back without a message, as
    // EVENT_UPDATE_INTERVAL does for 1. JOB_SCHEDULING_INTERVAL counts in milliseconds, so 5
    // becomes 5000 and "500ms" stays 500. The largest number of seconds is 2147483, as 2147484
    // times 1000 exceeds an int.
    const std::vector<Case> cases = {
        {"MBD_SLEEP_TIME", "10", P_INT(MBD_SLEEP_TIME), "10", ""},
        {"MBD_SLEEP_TIME", "0", P_INT(MBD_SLEEP_TIME), "2147483647",
         "do_Param: File " /* prefix */},
        {"MBD_SLEEP_TIME", "10s", P_INT(MBD_SLEEP_TIME), "2147483647",
         "Value <10s> of MBD_SLEEP_TIME is not a positive integer between 1 and 2147483646; "
         "ignored"},
        {"MBD_SLEEP_TIME", "2147483647", P_INT(MBD_SLEEP_TIME), "2147483647",
         "not a positive integer"},
        {"DB_LOAD_INTVAL", "20", P_INT(DB_LOAD_INTVAL), "20", ""},
        {"DB_LOAD_INTVAL", "5", P_INT(DB_LOAD_INTVAL), "15", "is less than 15 minutes"},
        {"EEVENT_CHK_INTVL", "7", P_INT(EEVENT_CHK_INTVL), "7", ""},
        {"MBD_REFRESH_TIME", "2", P_INT(MBD_REFRESH_TIME), "5",
         "MBD_REFRESH_TIME value 2 is not valid. Specify an integer between 5 and 300. Using "
         "value 5."},
        {"MBD_REFRESH_TIME", "500 400", P_INT(MBD_REFRESH_TIME_MIN), "300",
         "minimum MBD_REFRESH_TIME value 400 is not valid. Specify an integer between 0 and 300. "
         "Using value 300."},
        {"MBD_REFRESH_TIME", "10", P_INT(MBD_REFRESH_TIME_MIN), "10", ""},
        {"MBD_REFRESH_TIME", "abc", P_INT(MBD_REFRESH_TIME), "5", "value abc is not valid"},
        {"JOB_SCHEDULING_INTERVAL", "5", P_INT(JOB_SCHEDULING_INTERVAL), "5000", ""},
        {"JOB_SCHEDULING_INTERVAL", "500ms", P_INT(JOB_SCHEDULING_INTERVAL), "500", ""},
        {"JOB_SCHEDULING_INTERVAL", "0", P_INT(JOB_SCHEDULING_INTERVAL), "0", ""},
        // Seconds whose milliseconds would not fit are refused, never wrapped.
        {"JOB_SCHEDULING_INTERVAL", "2147483", P_INT(JOB_SCHEDULING_INTERVAL), "2147483000", ""},
        {"JOB_SCHEDULING_INTERVAL", "2147484", P_INT(JOB_SCHEDULING_INTERVAL), "2147483647",
         "job scheduling interval value <2147484> is not an integer between 0 and 2147483; "
         "ignored"},
        {"JOB_SCHEDULING_INTERVAL", "2147483646ms", P_INT(JOB_SCHEDULING_INTERVAL), "2147483646",
         ""},
        {"DB_SELECT_LOAD", "r15s mem ut", P_TEXT(DB_SELECT_LOAD), "r15s mem ut ", ""},
        {"DB_SELECT_LOAD", "2 r15s mem ut", P_TEXT(DB_SELECT_LOAD), "r15s mem ",
         "has more than <2> load indices; the first <2> <r15s mem > is used"},
        {"DB_SELECT_LOAD", "a b c d e", P_TEXT(DB_SELECT_LOAD), "a b c d ",
         "has more than <4> load indices"},
        // A count past the int range keeps every name: never a negative count.
        {"DB_SELECT_LOAD", "99999999999999999999 a b", P_TEXT(DB_SELECT_LOAD), "a b ", ""},
        {"DB_SELECT_LOAD", "2x a b c", P_TEXT(DB_SELECT_LOAD), "a b ",
         "has more than <2> load indices; the first <2> <a b > is used"},
        {"MBD_QUERY_CPUS", "1 2 3", P_TEXT(MBD_QUERY_CPUS), "1 2 3", ""},
        {"MBD_QUERY_CPUS", "0,1", P_TEXT(MBD_QUERY_CPUS), "0,1",
         "you should not include CPU #0 in the CPU list"},
        {"MBD_QUERY_CPUS", "1 x 3", P_TEXT(MBD_QUERY_CPUS), "<null>",
         "must be a list of positive integers between 0 and 2147483646. Ignored..."},
        {"EVENT_UPDATE_INTERVAL", "1", P_INT(EVENT_UPDATE_INTERVAL), "-1", ""},
        {"EVENT_UPDATE_INTERVAL", "2", P_INT(EVENT_UPDATE_INTERVAL), "2", ""},
        {"MAX_CONCURRENT_JOB_QUERY", "101", P_INT(MAX_CONCURRENT_JOB_QUERY), "2147483647",
         "Value <101> of MAX_CONCURRENT_JOB_QUERY is not a positive integer between 1 and 100; "
         "ignored"},
        {"SUB_TRY_INTERVAL", "x", P_INT(SUB_TRY_INTERVAL), "60", "not a positive integer"},
        {"DETECT_IDLE_JOB_AFTER", "0", P_INT(DETECT_IDLE_JOB_AFTER), "0",
         "is not an integer between 0 and 2147483646; ignored"},
        {"MAX_INFO_DIRS", "1025", P_INT(MAX_INFO_DIRS), "0",
         "is not a positive integer between 1 and 1024; ignored"},
        {"PEND_REASON_UPDATE_INTERVAL", "0", P_INT(PEND_REASON_UPDATE_INTERVAL), "2147483647",
         "pending reason publish interval value <0> is not positive; ignored"},
        {"PEND_REASON_UPDATEALL_INTERVAL", "0", P_INT(PEND_REASON_UPDATEALL_INTERVAL), "0", ""},
        {"CONDENSE_PENDING_REASONS", "partial", P_INT(CONDENSE_PENDING_REASONS), "2", ""},
        {"CONDENSE_PENDING_REASONS", "All", P_INT(CONDENSE_PENDING_REASONS), "1", ""},
        {"CONDENSE_PENDING_REASONS", "maybe", P_INT(CONDENSE_PENDING_REASONS), "0",
         "Default value is used"},
        {"SCHED_METRIC_SAMPLE_PERIOD", "30", P_INT(SCHED_METRIC_SAMPLE_PERIOD), "60",
         "line 3:  Value <30> of SCHED_METRIC_SAMPLE_PERIOD is less than 60 seconds : default "
         "value <60> will be used."},
        {"SCHED_METRIC_SAMPLE_PERIOD", "x", P_INT(SCHED_METRIC_SAMPLE_PERIOD), "60",
         "invalid value <x> of <SCHED_METRIC_SAMPLE_PERIOD> : default value <60> will be used."},
        {"NEWJOB_REFRESH", "y", P_INT(NEWJOB_REFRESH), "1", ""},
        {"NEWJOB_REFRESH", "q", P_INT(NEWJOB_REFRESH), "0",
         "Value <q> for keyword NEWJOB_REFRESH is not recognized. NEWJOB_REFRESH is ignored."},
        {"SCHE_RAW_LOAD", "yes", P_INT(SCHE_RAW_LOAD), "0", ""},
        {"QZB_SYNC_HOST_STAT_LIM", "YES", P_INT(QZB_SYNC_HOST_STAT_LIM), "1", ""},
    };
    // Note for new DB_SELECT_LOAD rows: a leading number limits how many names are kept, and
    // without one the limit is four. "2 r15s mem ut" therefore keeps "r15s mem ", and "2x" is also
    // read as 2.
    TABLE(cases);

    // The limit lies between these two values: 719 is kept and 720 falls back to 0 with a log
    // message. The macros can't read this global, so the key is tested outside the table.
    for (const char *v : {"719", "720"}) {
        section(std::string("QZB_CLEAN_PDONE_TIMEOUT = ") + v);
        EXPECT_EQ(qzbCleanPdoneTimeout, strcmp(v, "719") == 0 ? 719 : 0) << v;
        EXPECT_EQ(qzberrno, 0) << "no batch error for this key";
    }
    // The log is cleared at each read, so this message belongs to the last value of the loop, 720.
    EXPECT_NE(logged().find("QZB_CLEAN_PDONE_TIMEOUT defined in qzb.params should be larger"),
              std::string::npos);
}

TEST_F(ParamFile, JobKeys)
{
    // 59 characters is the longest project name that is accepted. The strings are named locals
    // because the table keeps only pointers to their text.
    const std::string p59(59, 'p');
    const std::string p60(60, 'p');
    // CHUNK_JOB_DURATION is given in minutes and stored in seconds. 10 gives 600 and 35791393
    // gives 2147483580; from 35791394 on the result is held at 2147483646, without a message.
    // MAX_JOBID falls back to 999999 when it is too small. PREEXEC_EXCLUDE_EXIT_VALUES drops
    // single numbers from its list: of "5 99 300 7" the values 5 and 7 remain, stored in a field
    // with a longer name than the key.
    const std::vector<Case> cases = {
        {"DEFAULT_PROJECT", p59.c_str(), P_TEXT(DEFAULT_PROJECT), p59.c_str(), ""},
        {"DEFAULT_PROJECT", p60.c_str(), P_TEXT(DEFAULT_PROJECT), "<null>",
         "in DEFAULT_PROJECT is too long; ignored"},
        {"DEFAULT_JOBGROUP", "/", P_TEXT(DEFAULT_JOBGROUP), "/", ""},
        {"DEFAULT_JOBGROUP", "/a/b", P_TEXT(DEFAULT_JOBGROUP), "/a/b", ""},
        {"DEFAULT_JOBGROUP", "rel", P_TEXT(DEFAULT_JOBGROUP), "<null>", "is bad Job Group name"},
        {"DEFAULT_JOBGROUP", "/a/", P_TEXT(DEFAULT_JOBGROUP), "<null>", "is bad Job Group name"},
        {"DEFAULT_JOBGROUP", "(/a b)", P_TEXT(DEFAULT_JOBGROUP), "<null>", "is bad Job Group name"},
        {"MAX_JOBID", "999998", P_INT(MAX_JOBID), "999999", "do_Param: File" /* no blank */},
        {"MAX_JOBID", "999998", P_INT(MAX_JOBID), "999999",
         "maxJobId value 999998 not in [999999, 2147483646], use default value 999999;"},
        {"MAX_JOBID", "2147483646", P_INT(MAX_JOBID), "2147483646", ""},
        {"MAX_JOB_MSG_NUM", "0", P_INT(MAX_JOB_MSG_NUM), "0", ""},
        {"MAX_JOB_NUM", "0", P_INT(MAX_JOB_NUM), "2147483647", "not a positive integer"},
        {"JOB_ACCEPT_INTERVAL", "-1", P_INT(JOB_ACCEPT_INTERVAL), "2147483647",
         "is not an integer between 0 and 2147483646; ignored"},
        {"CHUNK_JOB_DURATION", "10", P_INT(CHUNK_JOB_DURATION), "600", ""},
        {"CHUNK_JOB_DURATION", "35791393", P_INT(CHUNK_JOB_DURATION), "2147483580", ""},
        {"CHUNK_JOB_DURATION", "35791394", P_INT(CHUNK_JOB_DURATION), "2147483646", ""},
        {"CHUNK_JOB_DURATION", "2000000000", P_INT(CHUNK_JOB_DURATION), "2147483646", ""},
        {"ADVRSV_USER_LIMIT", "0", P_INT(ADVRSV_USER_LIMIT), "100",
         "is not a positive integer between 1 and 10000; ignored. Default value 100 will be "
         "used."},
        {"ADVRSV_USER_LIMIT", "10001", P_INT(ADVRSV_USER_LIMIT), "100", "Default value 100"},
        {"MAX_JOB_REQUEUE", "0", P_INT(MAX_JOB_REQUEUE), "2147483647",
         "is not a positive integer between  1 and 2147483646; ignored"},
        {"MAX_PEND_JOBS", "0", P_INT(MAX_PEND_JOBS), "2147483647", "not a positive integer"},
        {"MIN_SWITCH_PERIOD", "x", P_INT(MIN_SWITCH_PERIOD), "0", "not a positive integer"},
        {"JOB_RUNLIMIT_RATIO", "-2", P_INT(JOB_RUNLIMIT_RATIO), "0",
         "Value <-2> of <JOB_RUNLIMIT_RATIO> must be a positive integer between 0 and "
         "2147483646. Ignored."},
        {"JOB_PREPROC_TIMEOUT", "0", P_INT(JOB_PREPROC_TIMEOUT), "2147483647",
         "must be a positive integer between 1 and 2147483646. Ignored."},
        {"EXCEPT_REPLAY_PERIOD", "77", P_INT(EXCEPT_REPLAY_PERIOD), "77", ""},
        {"PRIVILEGED_USER_FORCE_RAVUV", "N", P_INT(PRIVILEGED_USER_FORCE_RAVUV), "0", ""},
        {"PRIVILEGED_USER_FORCE_RAVUV", "y", P_INT(PRIVILEGED_USER_FORCE_RAVUV), "1", ""},
        {"CHECK_PROJECT_UGRPMEMBERSHIP", "maybe", P_INT(CHECK_PROJECT_UGRPMEMBERSHIP), "0", ""},
        {"ABS_RUNLIMIT", "y", P_INT(ABS_RUNLIMIT), "1", ""},
        {"ABS_RUNLIMIT", "x", P_INT(ABS_RUNLIMIT), "0", "ABS_RUNLIMIT value <x> unrecognizable"},
        {"ENFORCE_ONE_UG_LIMITS", "x", P_INT(ENFORCE_ONE_UG_LIMITS), "0",
         "You specified an incorrect value <x> for the keyword ENFORCE_ONE_UG_LIMITS."},
        {"USER_ADVANCE_RESERVATION", "y", P_INT(USER_ADVANCE_RESERVATION), "0",
         "Keyword USER_ADVANCE_RESERVATION is obsoleted; parameter ignored"},
        {"PREEXEC_EXCLUDE_EXIT_VALUES", "5 99 300 7", P_TEXT(PREEXEC_EXCLUDE_HOST_EXIT_VALUES),
         "5 7", "99"},
    };
    TABLE(cases);

    // Two keys write the same field. The order that counts is that of the reader's key table and
    // not that of the lines in the file.
    parameterInfo *p = section("MAX_PREEXEC_RETRY = 3\nREMOTE_MAX_PREEXEC_RETRY = 5");
    EXPECT_EQ(p->MAX_PREEXEC_RETRY, 5) << "the later key of the table wins";
}

TEST_F(ParamFile, DirectoryAndStreamKeys)
{
    // These strings are declared before the table since its rows hold pointers into them, both as
    // values and as expected results.
    const std::string d = dir();
    const std::string slash = d + "/";
    const std::string missing = d + "/missing";
    const std::string none = d + "/none";
    const std::string stream = d + "/stream";
    // An attachment directory loses its trailing slash and must exist, while the spool directory
    // is judged by its form, so "C:\\spool" passes on this platform too. MAX_EVENT_STREAM_SIZE is
    // given in megabytes: 2047 times 1048576 is 2146435072, while 2048 would be one more than an
    // int can hold and becomes 2147483647. An archive time of "23" is completed to "23:00", and
    // seconds are cut off with a message.
    const std::vector<Case> cases = {
        {"JOB_SPOOL_DIR", "rel/dir", P_TEXT(JOB_SPOOL_DIR), "<null>", "Invalid JOB_SPOOL_DIR!"},
        {"JOB_SPOOL_DIR", "C:\\spool", P_TEXT(JOB_SPOOL_DIR), "C:\\spool", ""},
        {"JOB_ATTA_DIR", slash.c_str(), P_TEXT(JOB_ATTA_DIR), d.c_str(), ""},
        {"JOB_ATTA_DIR", missing.c_str(), P_TEXT(JOB_ATTA_DIR), "<null>", "Invalid JOB_ATTA_DIR!."},
        {"MAX_ACCT_ARCHIVE_FILE", "0", P_INT(MAX_ACCT_ARCHIVE_FILE), "-1", "not a positive"},
        {"ACCT_ARCHIVE_TIME", "23", P_TEXT(ACCT_ARCHIVE_TIME), "23:00", ""},
        {"ACCT_ARCHIVE_TIME", "7:30:10", P_TEXT(ACCT_ARCHIVE_TIME), "07:30",
         "Value <7:30:10> of ACCT_ARCHIVE_TIME is illegal. ACCT_ARCHIVE_TIME should be changed to "
         "hh:mm <hh is between 0 and 23 ; mm is between 0 and 59> format. 10 in "
         "ACCT_ARCHIVE_TIME is ignored."},
        {"MAX_EVENT_STREAM_SIZE", "2048", P_INT(MAX_EVENT_STREAM_SIZE), "2147483647",
         "Using 2047 MB for MAX_EVENT_STREAM_SIZE."},
        {"MAX_EVENT_STREAM_SIZE", "2047", P_INT(MAX_EVENT_STREAM_SIZE), "2146435072", ""},
        {"MAX_EVENT_STREAM_FILE_NUMBER", "0", P_INT(MAX_EVENT_STREAM_FILE_NUMBER), "10",
         "use the default value 10."},
        {"ENABLE_EVENT_STREAM", "x", P_INT(ENABLE_EVENT_STREAM), "0",
         "ENABLE_EVENT_STREAM value <x> unrecognizable; ignored"},
        {"RUNTIME_LOG_INTERVAL", "10", P_INT(RUNTIME_LOG_INTERVAL), "-1",
         "Value of RUNTIME_LOG_INTERVAL will not take effect until ENABLE_EVENT_STREAM is "
         "enabled. Ignoring line."},
    };
    TABLE(cases);

    // With the stream on.
    const std::vector<Case> withStream = {
        {"RUNTIME_LOG_INTERVAL", "4", P_INT(RUNTIME_LOG_INTERVAL), "-1",
         "isn't a positive integer between 5 and 60; ignored"},
        {"RUNTIME_LOG_INTERVAL", "x", P_INT(RUNTIME_LOG_INTERVAL), "-1",
         "Value <x> of RUNTIME_LOG_INTERVAL isn't a positive integer between 1 and 2147483646"},
        {"INCLUDE_DETAIL_REASONS", "maybe", P_INT(INCLUDE_DETAIL_REASONS), "1",
         "INCLUDE_DETAIL_REASONS value <maybe> unrecognizable; ignored"},
        {"GROUP_PEND_JOBS_BY", "user", P_TEXT(GROUP_PEND_JOBS_BY), "user", ""},
        {"PENDING_REASONS_TMP_DIR", d.c_str(), P_TEXT(PENDING_REASONS_TMP_DIR), d.c_str(), ""},
        {"PENDING_REASONS_TMP_DIR", none.c_str(), P_TEXT(PENDING_REASONS_TMP_DIR), "<null>",
         "is not a directory; ignoring line. Default location (%TEMP%) is used"},
        {"EVENT_STREAM_FILE", stream.c_str(), P_TEXT(EVENT_STREAM_FILE), stream.c_str(), ""},
        {"ALLOW_EVENT_TYPE", "NO_SUCH_EVENT", P_TEXT(ALLOW_EVENT_TYPE), "<null>",
         "contains unrecognized event <NO_SUCH_EVENT>. Ignored."},
    };
    runTable(
        this, withStream,
        [this](const std::string &l) { return section("ENABLE_EVENT_STREAM = y\n" + l); },
        [] { return logged(); });
}

// Only the first cluster administrator writes the stream: other readers keep the value as set.
TEST_F(ParamFile, StreamFileIsCheckedForTheFirstAdministratorOnly)
{
    const std::string d = dir();
    struct Admins {
        const char *what;
        std::vector<int> ids;
        bool checked;
    };
    // The caller's own user id is compared with the first administrator id, so me + 1 stands for
    // some other user.
    const int me = static_cast<int>(getuid());
    const std::vector<Admins> admins = {
        {"no administrator list", {}, false},
        {"another administrator first", {me + 1, me}, false},
        {"the caller first", {me, me + 1}, true},
    };
    for (const Admins &a : admins) {
        ClusterInfo cluster{};
        // adminIds needs a pointer to writable integers, and the rows are const, so a copy is
        // made. It lives until the end of the loop body, which covers the reads that use it.
        std::vector<int> ids = a.ids;
        cluster.adminCount = static_cast<int>(ids.size());
        cluster.adminIds = ids.empty() ? nullptr : ids.data();
        ASSERT_EQ(setClusterAdmIds(&cluster), 0);
        // The same two values are tried for each list. A directory and a path in a missing
        // directory are both refused for the first administrator, and stored as written, without
        // any message, for the others.
        const std::vector<Case> cases = {
            {"EVENT_STREAM_FILE", d.c_str(), P_TEXT(EVENT_STREAM_FILE),
             a.checked ? "<null>" : d.c_str(),
             a.checked ? "is a directory; ignored. Default stream file location used" : ""},
            {"EVENT_STREAM_FILE", "/no/such/dir/stream", P_TEXT(EVENT_STREAM_FILE),
             a.checked ? "<null>" : "/no/such/dir/stream",
             a.checked ? "the path </no/such/dir/> to EVENT_STREAM_FILE does not exist" : ""},
        };
        SCOPED_TRACE(a.what);
        runTable(
            this, cases,
            [this](const std::string &l) { return section("ENABLE_EVENT_STREAM = y\n" + l); },
            [] { return logged(); });
    }
    // The administrator ids are shared by the whole test program, so they are cleared for the
    // tests that follow.
    setClusterAdmIds(nullptr);
}

TEST_F(ParamFile, KeysThatStopTheSection)
{
    // The '/' makes the first key illegal and stops the section. MAX_JOB_PREEMPT_RESET is valid
    // and asks for 0, so finding it still at 1 proves that it was never reached.
    parameterInfo *p = section("ENABLE_DEFAULT_AVU_SLA = a/b\nMBD_USE_AVU_MXJ = y\n"
                               "MAX_JOB_PREEMPT_RESET = 0");
    ASSERT_NE(p, nullptr);
    EXPECT_NE(logged().find("ENABLE_DEFAULT_AVU_SLA contains illegal character '/'"),
              std::string::npos);
    EXPECT_EQ(p->ENABLE_DEFAULT_AVU_SLA, nullptr);
    EXPECT_EQ(p->MAX_JOB_PREEMPT_RESET, 1) << "keys later in the table are not applied";
    // No key was applied before the stop, so the section counts as having given nothing.
    EXPECT_NE(logged().find("No valid parameters are read"), std::string::npos);

    // The three values fail in different ways: an hour beyond 23, a missing hour and no number at
    // all. Each stops the section, in contrast to "7:30:10" in the directory table, which is
    // corrected and kept.
    for (const char *bad : {"25:00", ":10", "abc"}) {
        p = section(std::string("MAX_RETRY = 3\nACCT_ARCHIVE_TIME = ") + bad +
                    "\nMAX_JOB_PREEMPT_RESET = 0");
        // Keys applied before the stop are not rolled back, so the record can end up with part of
        // a section.
        EXPECT_EQ(p->MAX_RETRY, 3) << "keys before it stay";
        EXPECT_EQ(p->MAX_JOB_PREEMPT_RESET, 1) << bad;
        EXPECT_EQ(p->ACCT_ARCHIVE_TIME, nullptr);
        EXPECT_NE(logged().find("of ACCT_ARCHIVE_TIME is illegal and ignored."), std::string::npos)
            << bad;
    }
}

TEST_F(ParamFile, PreemptionAndAddonKeys)
{
    // Words of a mask are handled one at a time: "GROUP_MAX what HOST_JLU" skips the unknown word
    // and still gives 9, the sum of bits 1 and 8. BX_PLUGIN_SCHEDULE_ENHANCE is stricter, as one
    // bad word or a wrong mixture discards the line. HIGH_QUEUE_PRIORITY gives 6 because it
    // switches on COUNT_PREEMPTABLE as well. BVSCHED_ACCT_DIR keeps an absolute path that does not
    // exist and only warns about it, while a relative path is refused.
    const std::vector<Case> cases = {
        {"PREEMPT_FOR", "mini_job optimal_mini_job", P_INT(PREEMPT_FOR), "64",
         "MINI_JOB and OPTIMAL_MINI_JOB cannot be defined at the same time; ignoring MINI_JOB"},
        {"PREEMPT_FOR", "GROUP_MAX what HOST_JLU", P_INT(PREEMPT_FOR), "9",
         "PREEMPT_FOR value <what> unrecognizable; ignored"},
        {"PREEMPT_JOBTYPE", "EXCLUSIVEX", P_INT(PREEMPT_JOBTYPE), "0",
         "the value <EXCLUSIVEX> for keyword <PREEMPT_JOBTYPE> is not valid.  Value ignored."},
        {"NO_PREEMPT_RUN_TIME", "30", P_INT(NO_PREEMPT_RUN_TIME), "30", ""},
        {"NO_PREEMPT_RUN_TIME", "100%", P_INT(NO_PREEMPT_RUN_TIME_PERCENT), "-1",
         "or a percentage between 1% and 99%; ignored"},
        {"NO_PREEMPT_FINISH_TIME", "0", P_INT(NO_PREEMPT_FINISH_TIME), "-1", "percentage"},
        {"NO_PREEMPT_INTERVAL", "0", P_INT(NO_PREEMPT_INTERVAL), "0", ""},
        {"NO_PREEMPT_INTERVAL", "abc", P_INT(NO_PREEMPT_INTERVAL), "-1",
         "setting to the default value (0)."},
        {"MAX_TOTAL_TIME_PREEMPT", "0", P_INT(MAX_TOTAL_TIME_PREEMPT), "-1",
         "must be a positive integer; setting to the default value (largest allowed integer)."},
        {"PREEMPTION_WAIT_TIME", "299", P_INT(PREEMPTION_WAIT_TIME), "300",
         "is not a positive integer between 300 and 2147483646; use the default value 300 "},
        {"THRESHOLD_JOBS_DISPATCHED_PER_SESSION", "100",
         P_INT(THRESHOLD_JOBS_DISPATCHED_PER_SESSION), "100", ""},
        {"THRESHOLD_JOBS_DISPATCHED_PER_SESSION", "101",
         P_INT(THRESHOLD_JOBS_DISPATCHED_PER_SESSION), "2147483647",
         "Valid values are between 1 and 100."},
        {"MAX_JOB_PREEMPT_RESET", "maybe", P_INT(MAX_JOB_PREEMPT_RESET), "1",
         "is not recognized. MAX_JOB_PREEMPT_RESET is ignored."},
        {"SLOT_RESOURCE_RESERVE", "Y", P_INT(RESOURCE_RESERVE_PER_SLOT), "1", ""},
        {"SLA_TIMER", "0", P_INT(SLA_TIMER), "10",
         "invalid value of SLA_TIMER 0, using default 10s"},
        {"MBD_USE_AVU_MXJ", "yes", P_INT(MBD_USE_AVU_MXJ), "0",
         "ENABLE_DEFAULT_AVU_SLA is not defined, MBD_USE_AVU_MXJ setting yes ignored"},
        {"DEFAULT_SLA_VELOCITY", "0", P_INT(DEFAULT_SLA_VELOCITY), "1", "must be greater than 0"},
        {"BVSCHED_REQUEUE_LIMIT", "0", P_INT(BVSCHED_REQUEUE_LIMIT), "0", ""},
        {"BVSCHED_REQUEUE_LIMIT", "-1", P_INT(BVSCHED_REQUEUE_LIMIT), "2147483647",
         "Value <-1> of BVSCHED_REQUEUE_LIMIT must be an integer greater than or equal to 0 and "
         "less than 2147483647"},
        {"BVSCHED_MAX_RUNTIME", "100", P_INT(BVSCHED_MAX_RUNTIME), "100", ""},
        {"BVSCHED_ACCT_DIR", "/not/there/yet", P_TEXT(BVSCHED_ACCT_DIR), "/not/there/yet",
         "Make sure the bvsched accounting directory exists before running bvsched."},
        {"BVSCHED_ACCT_DIR", "relative", P_TEXT(BVSCHED_ACCT_DIR), "<null>",
         "Value <relative> of BVSCHED_ACCT_DIR not valid; ignored"},
        {"BX_PLUGIN_SCHEDULE_ENHANCE", "HIGH_QUEUE_PRIORITY", P_INT(BX_SCHEDULING_ENHANCE), "6",
         "COUNT_PREEMPTABLE is automatically set."},
        {"BX_PLUGIN_SCHEDULE_ENHANCE", "RESOURCE_ONLY", P_INT(BX_SCHEDULING_ENHANCE), "1", ""},
        {"BX_PLUGIN_SCHEDULE_ENHANCE", "RESOURCE_ONLY HIGH_QUEUE_PRIORITY",
         P_INT(BX_SCHEDULING_ENHANCE), "0",
         "RESOURCE_ONLY cannot be used with other BX_PLUGIN_SCHEDULE_ENHANCE settings. Line "
         "ignored."},
        {"BX_PLUGIN_SCHEDULE_ENHANCE", "SOMETHING", P_INT(BX_SCHEDULING_ENHANCE), "0",
         "qzb.params ending at line 3: BX_PLUGIN_SCHEDULE_ENHANCE value <SOMETHING> is not "
         "valid; Line ignored"},
        {"BX_PLUGIN_UPDATE_INTERVAL", "-1", P_INT(BX_UPDATE_INTERVAL), "0",
         "is not zero or a positive integer."},
        {"COMPUTE_UNIT_TYPES", "enclosure rack", P_TEXT(COMPUTE_UNIT_TYPES), "enclosure rack", ""},
        {"COMPUTE_UNIT_TYPES", "rack rack", P_TEXT(COMPUTE_UNIT_TYPES), "<null>",
         "You specified a compute unit type name <rack> more than once for the parameter "
         "COMPUTE_UNIT_TYPES. Ignoring line."},
        {"COMPUTE_UNIT_TYPES", "(  )", P_TEXT(COMPUTE_UNIT_TYPES), "<null>",
         "invalid value <  > of <COMPUTE_UNIT_TYPES> : ignored;"},
    };
    TABLE(cases);

    // Both keys fill one field. A valid BVSCHED_MAX_RUNLIMIT replaces the 100, and an invalid one
    // leaves it as it was.
    parameterInfo *p = section("BVSCHED_MAX_RUNTIME = 100\nBVSCHED_MAX_RUNLIMIT = 200");
    EXPECT_EQ(p->BVSCHED_MAX_RUNTIME, 200);
    p = section("BVSCHED_MAX_RUNTIME = 100\nBVSCHED_MAX_RUNLIMIT = -1");
    EXPECT_EQ(p->BVSCHED_MAX_RUNTIME, 100);
    // When both names are given, RESOURCE_RESERVE_PER_SLOT decides, so the N wins over the Y and
    // the conflict is logged.
    p = section("SLOT_RESOURCE_RESERVE = Y\nRESOURCE_RESERVE_PER_SLOT = N");
    EXPECT_EQ(p->RESOURCE_RESERVE_PER_SLOT, 0);
    EXPECT_NE(logged().find("SLOT_RESOURCE_RESERVE and RESOURCE_RESERVE_PER_SLOT are both set"),
              std::string::npos);
    // MBD_USE_AVU_MXJ takes effect only together with ENABLE_DEFAULT_AVU_SLA. The table above has
    // the same setting without its partner, where it is ignored.
    p = section("ENABLE_DEFAULT_AVU_SLA = gold\nMBD_USE_AVU_MXJ = yes");
    EXPECT_STREQ(p->ENABLE_DEFAULT_AVU_SLA, "gold");
    EXPECT_EQ(p->MBD_USE_AVU_MXJ, 1);
}

TEST_F(ParamFile, FairshareKeysAndCrossChecks)
{
    // HIST_HOURS is a float field but accepts whole numbers alone, so 1.5 is refused; a refused
    // float shows up as "2.14748e+09". FY_START is stored less one, so month 12 gives 11.
    // JOB_PRIORITY_OVER_TIME needs the form value/time with both parts positive. EXIT_RATE_TYPE
    // drops repeated words, prefers JOBEXIT_NONQZM when JOBEXIT is given too, and falls back to
    // JOBEXIT_NONQZM when no word is valid, as the lower-case "jobexit" shows.
    const std::vector<Case> cases = {
        {"HIST_HOURS", "0", P_FLOAT(HIST_HOURS), "0", ""},
        {"HIST_HOURS", "1.5", P_FLOAT(HIST_HOURS), "2.14748e+09", "is not a positive integer"},
        {"HIST_HOURS", "-1", P_FLOAT(HIST_HOURS), "2.14748e+09", "is not a positive integer"},
        {"HIST_HOURS", "5x", P_FLOAT(HIST_HOURS), "2.14748e+09", "is not a positive integer"},
        {"RUN_TIME_FACTOR", "-1", P_FLOAT(RUN_TIME_FACTOR), "2.14748e+09",
         "Value <-1> of RUN_TIME_FACTOR is not a positive number; ignored"},
        {"RUN_TIME_FACTOR", "0", P_FLOAT(RUN_TIME_FACTOR), "0", ""},
        {"FY_START", "1", P_INT(FY_START), "0", ""},
        {"FY_START", "12", P_INT(FY_START), "11", ""},
        {"FY_START", "13", P_INT(FY_START), "2147483647", "is out of bound (1-12); ignored"},
        {"FY_START", "0", P_INT(FY_START), "2147483647", "not a positive integer between 1 and"},
        {"EXPIRED_TIME", "10", P_INT(EXPIRED_TIME), "-1",
         "when ENABLE_HIST_RUN_TIME=n or HIST_HOURS!=0, EXPIRED_TIME is ignored."},
        {"JOB_PRIORITY_OVER_TIME", "10", P_INT(JOB_PRIORITY_OVER_TIME), "-1",
         "is not in format value/time (time in minutes) or value is not positive; ignored"},
        {"JOB_PRIORITY_OVER_TIME", "10/0", P_INT(JOB_PRIORITY_OVER_TIME), "-1", "value/time"},
        {"JOB_PRIORITY_OVER_TIME", "10/20", P_INT(JOB_PRIORITY_OVER_TIME_INTERVAL), "-1",
         "qzb.params in section Parameters : MAX_USER_PRIORITY should be defined first so that "
         "JOB_PRIORITY_OVER_TIME can be used: job priority control disabled"},
        {"ENABLE_AUTOADJUST", "Y", P_INT(ENABLE_AUTOADJUST), "0",
         "ENABLE_AUTOADJUST is obsolete. This parameter will be ignored."},
        {"EXIT_RATE_TYPE", "JOBINIT HPCINIT", P_TEXT(EXIT_RATE_TYPE), "JOBINIT HPCINIT ", ""},
        {"EXIT_RATE_TYPE", "jobexit", P_TEXT(EXIT_RATE_TYPE), "JOBEXIT_NONQZM",
         "No valid exit rate type defined. Using the default type <JOBEXIT_NONQZM>"},
        {"EXIT_RATE_TYPE", "JOBEXIT JOBEXIT_NONQZM", P_TEXT(EXIT_RATE_TYPE), "JOBEXIT_NONQZM ",
         "Both <JOBEXIT> and <JOBEXIT_NONQZM> are defined for the keyword EXIT_RATE_TYPE ; "
         "ignoring <JOBEXIT>."},
        {"EXIT_RATE_TYPE", "JOBINIT JOBINIT", P_TEXT(EXIT_RATE_TYPE), "JOBINIT ", ""},
        {"GLOBAL_EXIT_RATE", "0", P_FLOAT(GLOBAL_EXIT_RATE), "2.14748e+09",
         "Invalid value <0> for key <GLOBAL_EXIT_RATE>; no global job exit rate threshold"},
        {"JOB_PRIORITY_MAPPING", "a b c", P_TEXT(JOB_PRIORITY_MAPPING), "a b c", ""},
        {"RUN_TIME_DECAY", "x", P_INT(RUN_TIME_DECAY), "0", "Parameter set to N."},
        {"JOB_EXIT_RATE_DURATION", "0", P_INT(JOB_EXIT_RATE_DURATION), "0", ""},
    };
    TABLE(cases);

    // EXPIRED_TIME depends on two other keys: the run-time history must be on and HIST_HOURS must
    // be 0. With the key alone, as in the table, it stays at -1.
    parameterInfo *p = section("ENABLE_HIST_RUN_TIME = Y\nHIST_HOURS = 0\nEXPIRED_TIME = 10");
    EXPECT_EQ(p->EXPIRED_TIME, 10) << logged();
    // With MAX_USER_PRIORITY present the same "10/20" is accepted and split into value 10 and
    // interval 20. Without it the table expects both to be disabled.
    p = section("MAX_USER_PRIORITY = 50\nJOB_PRIORITY_OVER_TIME = 10/20");
    EXPECT_EQ(p->JOB_PRIORITY_OVER_TIME, 10);
    EXPECT_EQ(p->JOB_PRIORITY_OVER_TIME_INTERVAL, 20);
}

TEST(SpoolDir, Forms)
{
    // A value is one directory or a pair "unix|windows". A plain directory may be a Unix path, a
    // drive path or a share. In a pair the first part has to be absolute and a second '|' is
    // refused. Leading blanks are removed from the front of the value, but those after the '|'
    // stay. An empty value passes.
    struct Case {
        const char *value;
        int result;
        const char *after;
    } cases[] = {
        {"/var/spool", 0, "/var/spool"},
        {"  \t/var/spool", 0, "/var/spool"},
        {"C:\\spool", 0, "C:\\spool"},
        {"\\\\server\\share", 0, "\\\\server\\share"},
        {"relative", -1, "relative"},
        {"/unix|\\\\server\\share", 0, "/unix|\\\\server\\share"},
        {"unix/dir|C:\\x", -1, "unix/dir|C:\\x"},
        {"/a|/b|C:\\x", -1, "/a|/b|C:\\x"},
        {"/unix|C", 0, "/unix|C"},
        {"/unix|  D:\\x", 0, "/unix|  D:\\x"},
        {"/unix|relative", -1, "/unix|relative"},
        {"", 0, ""},
    };
    for (const Case &c : cases) {
        // The function edits the text in place, so it gets a copy of the row's value.
        std::string v = c.value;
        EXPECT_EQ(checkSpoolDir(v.data()), c.result) << c.value;
        // The comparison uses c_str() because the edit does not change the size that v remembers.
        EXPECT_STREQ(v.c_str(), c.after) << c.value;
    }
    std::string longValue(4095, 'a');
    // The leading '/' makes the form valid, so the length of 4095 characters is the one thing that
    // can cause the refusal.
    longValue[0] = '/';
    EXPECT_EQ(checkSpoolDir(longValue.data()), -1);
}

TEST_F(ParamFile, DirectoryExists)
{
    std::string v = dir() + "/";
    EXPECT_EQ(checkDirExists(v.data()), 1);
    // Going through c_str() ends the text at the terminator that the function put over the slash;
    // v itself still has its old size.
    EXPECT_EQ(std::string(v.c_str()), dir()) << "one trailing separator is removed";
    v = "\\\\server";
    EXPECT_EQ(checkDirExists(v.data()), 0) << "a bare server";
    v = dir() + "/nothing";
    EXPECT_EQ(checkDirExists(v.data()), 0);
    // A relative name counts as missing.
    v = "relative";
    EXPECT_EQ(checkDirExists(v.data()), 0);
}

} // namespace
