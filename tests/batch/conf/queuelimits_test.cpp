// Queue CPU and run limits with their reference hosts and normalisation, processor limits,
// the load-threshold test, and absolute-priority factors with their grace periods.
#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/conf/condconf.h"
#include "batch/api/qzberr.h"
#include "batch/conf/absprio.h"
#include "batch/conf/paramfile.h"
#include "batch/conf/queuelimits.h"
#include "batch/conf/readerwork.h"
#include "readers_fixture.h"

namespace
{

// Exercises the parsers that fill a queueInfoEnt from text: time limits, processor limits and
// absolute-priority factors, plus the test for set load thresholds. QueueLimits points the global
// hostConfRecord at three made-up hosts and fills a model table, and the time limit parser takes
// its CPU factors from these. Results are read from q_, from return values and from the log. The
// table tests for limits renew q_ for every row, while AbsPriority keeps one q_ across its parses,
// so there a row can see what the row before it left.
class QueueLimits : public ReaderTest
{
  protected:
    void SetUp() override
    {
        ReaderTest::SetUp();
        initQueueRecord(&q_);
        // The host names are string literals behind a cast, so nothing may free or write through
        // them.
        hosts_[0].hostName = const_cast<char *>("hosta");
        hosts_[0].cpuFactor = 2.0f;
        hosts_[1].hostName = const_cast<char *>("hostb");
        hosts_[1].cpuFactor = 3.0f;
        // hostc ties with hostb for the highest factor, which lets a test pin down that hostb, the
        // earlier one, is picked as the fastest.
        hosts_[2].hostName = const_cast<char *>("hostc");
        hosts_[2].cpuFactor = 3.0f;
        conf_.numHosts = 3;
        conf_.hosts = hosts_;
        savedHostConf_ = hostConfRecord;
        // The global now points into this fixture object, so TearDown has to put the saved pointer
        // back before the object is destroyed.
        hostConfRecord = &conf_;
        info_.nModels = 2;
        strcpy(info_.hostModels[0], "fast");
        // The two model factors are extremes: 0.001 pushes a one-minute limit below one second,
        // and 100 pushes the largest limit out of range.
        info_.cpuFactors[0] = 0.001f;
        strcpy(info_.hostModels[1], "huge");
        info_.cpuFactors[1] = 100.0f;
        // Forgets any fastest host found with another host table; otherwise a result from an
        // earlier test could be used here. TearDown does the same for the tests that follow.
        clearFastestHost();
    }
    void TearDown() override
    {
        hostConfRecord = savedHostConf_;
        releaseQueueRecord(&q_);
        clearFastestHost();
        // DefaultReferenceHosts loads parameters into shared state, so they are reset here or they
        // would reach later tests.
        paramInfoReset_();
        ReaderTest::TearDown();
    }
    // CPULIMIT and RUNLIMIT values into a fresh queue record.
    void limits(const char *cpu, const char *run, int options)
    {
        // Releasing first is valid even on the first call because SetUp has already initialised
        // the record. The renewal makes INT_MAX in a result mean that this parse set nothing.
        releaseQueueRecord(&q_);
        initQueueRecord(&q_);
        // The values are heap copies because keyTableFreeValues_ frees them below. A null value
        // stands for a key that is not in the section, and the row with a null name ends the
        // table.
        ConfKeyRow keys[] = {{"CPULIMIT", cpu != nullptr ? strdup(cpu) : nullptr, -1},
                             {"RUNLIMIT", run != nullptr ? strdup(run) : nullptr, -1},
                             {nullptr, nullptr, -1}};
        clearLog();
        qzberrno = 0;
        int line = 7;
        // The return value is 1 even when a limit is refused, so refusals have to be seen in the
        // record and the log.
        EXPECT_EQ(parseCpuAndRunLimit(keys, &q_, "qzb.queues", &line, "do_Queues", &info_, options),
                  1);
        keyTableFreeValues_(keys);
    }

    queueInfoEnt q_{};
    hostConfEnt hosts_[3]{};
    hostConf conf_{};
    hostConf *savedHostConf_ = nullptr;
    qzInfo info_{};
};

// A value reads as [default] maximum[/host], in minutes or hours:minutes, and is stored in
// seconds. Option 4 multiplies by the CPU factor of the host: 10/hosta gives 10 * 60 * 2 = 1200,
// while options 8 and 0 leave 600. Option 5 without a host takes the fastest one, so 10 becomes 10
// * 60 * 3 = 1800. With option 4 and no host there is no factor, and the limits stay unset without
// a message.
TEST_F(QueueLimits, TimeLimitsAndNormalisation)
{
    // The upper bound is 35791394 minutes, because 35791394 * 60 = 2147483640 still fits an int
    // and one minute more does not. Hence 596523:0, which is 35791380 minutes, is stored as
    // 2147482800, while 596524:0 is 35791440 minutes and is refused. At the low end, 1/fast is 60
    // * 0.001 = 0.06 seconds and is raised to 1, so it does not become a limit of zero.
    struct Case {
        const char *cpu;
        const char *run;
        int options;
        // Expected seconds, with INT_MAX for a limit that was not set. A lone value sets the
        // maximum and leaves the default at INT_MAX.
        int maxCpu, defCpu, maxRun, defRun;
        const char *spec;
        const char *message;
    } cases[] = {
        {"10/hosta", nullptr, 4, 1200, INT_MAX, INT_MAX, INT_MAX, "hosta", ""},
        {"10/hosta", nullptr, 8, 600, INT_MAX, INT_MAX, INT_MAX, "hosta", ""},
        {"10/hosta", nullptr, 0, 600, INT_MAX, INT_MAX, INT_MAX, "hosta", ""},
        {"5 10/hosta", nullptr, 8, 600, 300, INT_MAX, INT_MAX, "hosta", ""},
        {"1:30", nullptr, 8, 5400, INT_MAX, INT_MAX, INT_MAX, nullptr, ""},
        {"1:x", nullptr, 8, INT_MAX, INT_MAX, INT_MAX, INT_MAX, nullptr,
         "do_Queues: File qzb.queues in section Queue at line 7: Value <x> of CPULIMIT is not an "
         "integer between 0 and 35791394; ignored."},
        {"10 5", nullptr, 8, 300, 300, INT_MAX, INT_MAX, nullptr,
         "The default CPULIMIT 600 should not be greater than the max CPULIMIT 300; ignoring the "
         "default CPULIMIT and using max CPULIMIT also as default CPULIMIT"},
        {"1 2 3", nullptr, 8, 120, 60, INT_MAX, INT_MAX, nullptr,
         "in section Queue ending at line 7: CPULIMIT for queue has extra parameters: 3; These "
         "parameters will be ignored."},
        {"10/hosta", "10/hostb", 8, 600, INT_MAX, 600, INT_MAX, "hosta",
         "host_spec for RUNLIMIT is multiply defined; ignoring <hostb> and retaining last "
         "host_spec <hosta>"},
        {"1/fast", nullptr, 4, 1, INT_MAX, INT_MAX, INT_MAX, "fast", ""},
        {"10", "20", 4, INT_MAX, INT_MAX, INT_MAX, INT_MAX, nullptr, ""},
        {"10", nullptr, 5, 1800, INT_MAX, INT_MAX, INT_MAX, "hostb", ""},
        {"10/nosuch", nullptr, 4, INT_MAX, INT_MAX, INT_MAX, INT_MAX, nullptr,
         "in section Queue end at line 7: Invalid host_spec <nosuch>; ignored"},
        // Products are made in 64 bits and refused when they would not fit.
        {"35791394/huge", nullptr, 4, INT_MAX, INT_MAX, INT_MAX, INT_MAX, "huge",
         "The max CPULIMIT(35791394) multiplied by CPUFACTOR(100.0) cannot exceed 35791394; "
         "ignored"},
        {"596524:0", nullptr, 8, INT_MAX, INT_MAX, INT_MAX, INT_MAX, nullptr,
         "Value <596524:0> of CPULIMIT is not an integer between 0 and 35791394; ignored."},
        {"35791394:59", nullptr, 8, INT_MAX, INT_MAX, INT_MAX, INT_MAX, nullptr,
         "Value <35791394:59> of CPULIMIT"},
        {"596523:0", nullptr, 8, 2147482800, INT_MAX, INT_MAX, INT_MAX, nullptr, ""},
        {"35791395", nullptr, 8, INT_MAX, INT_MAX, INT_MAX, INT_MAX, nullptr,
         "Value <35791395> of CPULIMIT"},
    };
    for (const Case &c : cases) {
        limits(c.cpu, c.run, c.options);
        const std::string what =
            std::string(c.cpu) + " / " + (c.run ? c.run : "-") + " / " + std::to_string(c.options);
        EXPECT_EQ(q_.limits[0], c.maxCpu) << what;
        EXPECT_EQ(q_.defLimits[0], c.defCpu) << what;
        EXPECT_EQ(q_.limits[9], c.maxRun) << what;
        EXPECT_EQ(q_.defLimits[9], c.defRun) << what;
        // The host and the limit are judged apart: 35791394/huge loses its limit but keeps the
        // host, while 10/nosuch loses both. Where CPULIMIT and RUNLIMIT name different hosts, the
        // one from CPULIMIT stays.
        EXPECT_STREQ(q_.hostSpecification, c.spec) << what;
        // A row without a message must also leave the error number untouched; a row with one
        // checks just that the text occurs somewhere in the log.
        if (c.message[0] == '\0') {
            EXPECT_EQ(qzberrno, 0) << what << "\n" << logged();
        } else {
            EXPECT_NE(logged().find(c.message), std::string::npos) << what << "\n" << logged();
        }
    }
}

TEST_F(QueueLimits, DefaultReferenceHosts)
{
    q_.defaultHostSpecification = strdup("hosta");
    ConfKeyRow keys[] = {{"CPULIMIT", strdup("10"), -1}, {nullptr, nullptr, -1}};
    int line = 3;
    parseCpuAndRunLimit(keys, &q_, "f", &line, "do_Queues", &info_, 4);
    // With no host in the value itself, the default host of the queue supplies the factor 2,
    // giving 10 * 60 * 2.
    EXPECT_EQ(q_.limits[0], 1200) << "the queue's DEFAULT_HOST_SPEC";
    EXPECT_STREQ(q_.hostSpecification, "hosta");
    keyTableFreeValues_(keys);

    // The parameters' DEFAULT_HOST_SPEC, and an unknown one is forgotten after its message.
    const std::string path = dir() + "/qzb.params";
    FILE *fp = fopen(path.c_str(), "wb");
    fputs("Begin Parameters\nDEFAULT_HOST_SPEC = nowhere\nEnd Parameters\n", fp);
    fclose(fp);
    ConfHandle *h = qz_getconf(path.c_str());
    ASSERT_NE(qzb_readparam(h), nullptr);
    confHandleFree_(h);
    // limits() renews q_, which drops the hosta default set above. Without that, the default from
    // the parameters would not be reached.
    limits("10", nullptr, 4);
    EXPECT_NE(logged().find("Invalid DEFAULT_HOST_SPEC <nowhere>; ignored"), std::string::npos);
    EXPECT_EQ(lastParamInfo()->DEFAULT_HOST_SPEC, nullptr);
    // An unresolved host leaves the limit unset; it does not fall back to the plain 600 seconds.
    EXPECT_EQ(q_.limits[0], INT_MAX) << "no factor";
}

// One number is the maximum, with minimum and default at 1. Two are minimum and maximum, with the
// default equal to the minimum, so "2 8" gives 2, 2, 8. Three are minimum, default and maximum and
// must be in ascending order, which is why "1 5 3" fails. A refused value changes none of the
// three fields, and an empty one counts as success but sets nothing.
TEST_F(QueueLimits, ProcessorLimits)
{
    struct Case {
        const char *value;
        int result;
        int min, def, max;
        const char *message;
    } cases[] = {
        {"4", 1, 1, 1, 4, ""},
        {"2 8", 1, 2, 2, 8, ""},
        {"2 4 8", 1, 2, 4, 8, ""},
        {"4 # comment", 1, 1, 1, 4, ""},
        {"", 1, INT_MAX, INT_MAX, INT_MAX, ""},
        {"8 2", 0, INT_MAX, INT_MAX, INT_MAX,
         "PROCLIMIT values <8 2> are not valid; ignored. PROCLIMIT values must satisfy the "
         "following condition: 1 <= minimum <= maximum"},
        {"0", 0, INT_MAX, INT_MAX, INT_MAX, "PROCLIMIT value <0> is not a positive integer"},
        {"1 2 3 4", 0, INT_MAX, INT_MAX, INT_MAX,
         "PROCLIMIT has too many parameters; ignored. PROCLIMIT=[minimum [default]] maximum"},
        {"1 5 3", 0, INT_MAX, INT_MAX, INT_MAX, "PROCLIMIT value <1 5 3> is not valid"},
    };
    for (const Case &c : cases) {
        releaseQueueRecord(&q_);
        initQueueRecord(&q_);
        clearLog();
        qzberrno = 0;
        int line = 9;
        EXPECT_EQ(parseProcLimit(c.value, &q_, "f", &line, "do_Queues"), c.result) << c.value;
        EXPECT_EQ(q_.minProcessorsLimit, c.min) << c.value;
        EXPECT_EQ(q_.defaultProcessorsLimit, c.def) << c.value;
        EXPECT_EQ(q_.processorsLimit, c.max) << c.value;
        // Since qzberrno stays 0, a caller can tell a refusal just by the return value 0 or the
        // log.
        EXPECT_EQ(qzberrno, 0) << "refusals leave the error number alone";
        if (c.message[0] != '\0') {
            EXPECT_NE(logged().find(c.message), std::string::npos) << logged();
        }
    }
    // A null value gives -1, distinct from the 0 of a refused text.
    EXPECT_EQ(parseProcLimit(nullptr, &q_, "f", nullptr, "x"), -1);
}

TEST_F(QueueLimits, LoadThresholds)
{
    resItemInfo res[2]{};
    res[0].orderType = 0;
    res[1].orderType = 1;
    info_.nRes = 2;
    info_.numIndices = 2;
    info_.resTable = res;
    // The unset mark depends on orderType: plus 2147483648 for type 0 and minus 2147483648 for
    // type 1. Both are powers of two that a float holds exactly, so comparing for equality works.
    float sched[2] = {2147483648.0f, -2147483648.0f};
    float stop[2] = {2147483648.0f, -2147483648.0f};
    EXPECT_EQ(hasLoadThresholds(&info_, sched, stop), 0);
    stop[0] = 3.5f;
    EXPECT_EQ(hasLoadThresholds(&info_, sched, stop), 1);
    // Puts the unset mark back so that the next check depends on the sched array alone.
    stop[0] = 2147483648.0f;
    sched[1] = 0.5f;
    EXPECT_EQ(hasLoadThresholds(&info_, sched, stop), 1);
    EXPECT_EQ(hasLoadThresholds(nullptr, sched, stop), 0);
}

// Feeds priority texts to parseAbsPriority on the shared q_. Unlike limits(), nothing here renews
// the record between parses, which the last check in Factors relies on.
class AbsPriority : public QueueLimits
{
  protected:
    int parse(const char *value, bool fairshare = true)
    {
        q_.policyFlags = fairshare ? Q_ATTRIB_FAIRSHARE : 0;
        // The parser takes a writable buffer, so it gets a copy and not the string literal of the
        // caller.
        std::string v = value;
        clearLog();
        qzberrno = 0;
        return parseAbsPriority(&q_, v.data(), "qzb.queues", 12, "in section Queue ending");
    }
    // Looks a factor up by name so that the checks don't depend on the order in which the parser
    // stores them; the result is null when the name is absent.
    const queueFactorEnt *factor(const char *name) const
    {
        for (int i = 0; i < q_.numFactors; i++)
            if (strcmp(q_.factors[i].name, name) == 0)
                return &q_.factors[i];
        return nullptr;
    }
};

TEST_F(AbsPriority, Factors)
{
    ASSERT_EQ(parse("WEIGHT[[FS, 100] [MEM, 2.5]] LIMIT[[FS, 5000]] GRACE_PERIOD[[MEM, 30m]]"), 0)
        << logged();
    ASSERT_EQ(q_.numFactors, 2);
    EXPECT_FLOAT_EQ(factor("FS")->weight, 100.0f);
    EXPECT_FLOAT_EQ(factor("FS")->limit, 5000.0f);
    // MEM has no LIMIT entry, so it gets the default of 1000000.
    EXPECT_FLOAT_EQ(factor("MEM")->limit, 1000000.0f);
    EXPECT_EQ(factor("MEM")->gracePeriod, 1800);

    // A factor exists once its WEIGHT is accepted. A LIMIT for a name without a weight, such as
    // SWAP, adds nothing, and a bad LIMIT or GRACE_PERIOD leaves the factor in place with a count
    // of 1. The result is 0 when at least one factor remains and -1 otherwise. A weight of exactly
    // 1000000 is refused, so the upper end of the range is exclusive. The first two rows repeat
    // one input to look for two messages from the same parse.
    struct Case {
        const char *value;
        bool fairshare;
        int result;
        int count;
        const char *message;
    } cases[] = {
        {"WEIGHT[[FS, 10]]", false, -1, 0,
         "FAIRSHARE must be defined for this queue in order to use the FS factor"},
        {"WEIGHT[[FS, 10]]", false, -1, 0,
         "parseAbsPriority: File qzb.queues in section Queue ending at line 12: No valid APS "
         "factor is defined. Ignored"},
        {"WEIGHT[[MEM, 1]] LIMIT[[SWAP, 5]]", true, 0, 1, ""},
        {"WEIGHT[[MEM, 1] [MEM, 2]]", true, 0, 1,
         "qzb.queues: Factor <MEM> cannot be specified more than once in each of "
         "WEIGHT/LIMIT/GRACE_PERIOD. Only the first WEIGHT definition for this factor is used."},
        {"WEIGHT[[MEM, 0]]", true, -1, 0,
         "qzb.queues: The WEIGHT of an APS factor must be non-zero and within the range "
         "-1000000.00 to 1000000.00. Incorrect value <0> given for WEIGHT of factor <MEM>. "
         "Ignoring WEIGHT for this factor."},
        {"WEIGHT[[MEM, 0.000000001]]", true, -1, 0,
         "may not be within 1.00e-08 of zero.  Ignoring value <0.000000001>"},
        {"WEIGHT[[MEM, 1000000]]", true, -1, 0, "within the range"},
        {"WEIGHT[[MEM, 1]] WEIGHT[[SWAP, 1]]", true, -1, 0,
         "Only one instance of WEIGHT/LIMIT/GRACE_PERIOD is allowed"},
        {"WEIGHT[[MEM, 1]", true, -1, 0, "'[' or ']' is missing. Ignoring APS_PRIORITY"},
        {"WEIGHT[[MEM, 1", true, -1, 0, "']' is missing"},
        {"WEIGHT[[MEM 1]]", true, -1, 0, "','is missing"},
        {"WEIGHT[[, 1]]", true, -1, 0, "No factor name specified"},
        {"WEIGHT [MEM, 1]]", true, -1, 0, "'[' or ']' is missing"},
        {"PRIORITY[[MEM, 1]]", true, -1, 0, "wrong KEYWORD"},
        {"[[MEM, 1]]", true, -1, 0, "WEIGHT, LIMIT or GRACE_PERIOD is missing"},
        {"WEIGHT MEM", true, -1, 0, "'[' is missing"},
        {"WEIGHT[[CPU, 1] [MEM, 1]]", true, 0, 1, "Invalid factor value <CPU>, ignored"},
        {"WEIGHT[[JPRIORITY, 1]]", true, -1, 0,
         "APS factor JPRIORITY not permitted unless MAX_USER_PRIORITY is defined in qzb.params."},
        {"WEIGHT[[MEM, 1]] LIMIT[[MEM, -1]]", true, 0, 1,
         "The LIMIT of an APS factor must be a positive value less than 1000000.00"},
        {"WEIGHT[[MEM, 1]] GRACE_PERIOD[[MEM, 30 m]]", true, 0, 1,
         "The GRACE_PERIOD of an APS factor must be a positive integer, possibly followed by "
         "s/m/h."},
    };
    // Row order matters: a text with broken structure leaves the old factors alone, so its
    // expected count of 0 holds because the row before it ended with none. Keep that in mind when
    // adding or moving rows.
    for (const Case &c : cases) {
        EXPECT_EQ(parse(c.value, c.fairshare), c.result) << c.value << "\n" << logged();
        EXPECT_EQ(q_.numFactors, c.count) << c.value;
        if (c.message[0] != '\0') {
            EXPECT_NE(logged().find(c.message), std::string::npos) << c.value << "\n" << logged();
        }
    }
    // A structural failure leaves the factors as they were.
    ASSERT_EQ(parse("WEIGHT[[MEM, 3]]"), 0);
    EXPECT_EQ(parse("WEIGHT[[MEM, 1"), -1);
    ASSERT_EQ(q_.numFactors, 1);
    EXPECT_FLOAT_EQ(q_.factors[0].weight, 3.0f);
}

// A bare number counts as hours, so 30 gives 30 * 3600 = 108000. INT_MAX is the answer for refused
// text, and the number must stay strictly below INT_MAX divided by the unit: for hours that
// quotient is 596523, so 596522h passes as 2147479200 and 596523 is refused although its product
// would fit. Spaces around the text are accepted, but not between number and unit.
TEST(ApsGracePeriod, Units)
{
    struct Case {
        const char *text;
        int seconds;
    } cases[] = {
        {"30", 108000},
        {"30m", 1800},
        {"30s", 30},
        {" 30h ", 108000},
        {"30 m", INT_MAX},
        {"0", INT_MAX},
        {"596523", INT_MAX},
        {"596522h", 2147479200},
        {"35791393m", 2147483580},
        {"35791394m", INT_MAX},
        {"2147483646s", 2147483646},
        {"2147483647s", INT_MAX},
        {"x", INT_MAX},
        {"", INT_MAX},
        {"5d", INT_MAX},
        {"99999999999999s", INT_MAX},
    };
    for (const Case &c : cases)
        EXPECT_EQ(parseApsGracePeriod(c.text), c.seconds) << c.text;
}

} // namespace
