// The batch parameter reply: defaults for older peers, the twice-sent array size, the key/value
// part of the newer parameters and its encoder.
#include <cmath>

#include "batch/api/paramrec.h"
#include "batch/api/qzberr.h"
#include "batchrec_testutil.h"

using namespace batchrec;

namespace
{

using P = parameterInfo;

// A record whose every travelling text is set, as an encoder needs it.
struct Params {
    // The braces zero the record, so a number that the constructor does not set goes out as 0.
    P p{};
    PKVPList list{};
    Params()
    {
        // Each text gets a heap copy of its own, because the destructor hands the whole record to
        // freeParameterInfoTexts. A text that travels in the fixed part of the record has to be
        // added to this list.
        for (char *P::*f :
             {&P::DEFAULT_QUEUE, &P::DEFAULT_HOST_SPEC, &P::DEFAULT_PROJECT, &P::JOB_SPOOL_DIR,
              &P::JOB_ATTA_DIR, &P::SYSTEM_MAPPING_ACCOUNT, &P::PREEMPTABLE_RESOURCES,
              &P::ACCT_ARCHIVE_TIME, &P::DEFAULT_APPLICATION, &P::EVENT_STREAM_FILE,
              &P::ENABLE_DEFAULT_AVU_SLA, &P::MBD_QUERY_CPUS, &P::EXIT_RATE_TYPE})
            p.*f = dup("text");
        // The comma expression frees the copy made by the loop before a new one takes its place; a
        // plain assignment would leak the first "text".
        p.DEFAULT_QUEUE = (free(p.DEFAULT_QUEUE), dup("normal"));
        p.JOB_SPOOL_DIR = (free(p.JOB_SPOOL_DIR), dup("/spool|c:\\spool"));
        p.MBD_SLEEP_TIME = 20;
        p.MAX_JOB_ARRAY_SIZE = 1000;
        p.JOB_TERMINATE_INTERVAL = 30;
        p.MAX_JOBID = 77777;
        p.BX_RUSAGE_UPDATE_INTERVAL = 15;
        p.MAX_JOBINFO_QUERY_PERIOD = 25;
        p.GLOBAL_EXIT_RATE = 3.5f;
        p.HIST_HOURS = 5.0f;
    }
    ~Params()
    {
        // The texts and the pair list are owned separately, so both are released. For XDR_FREE the
        // stream needs no buffer, just the operation, and a list that a test never filled still
        // has its zero count.
        freeParameterInfoTexts(&p);
        XDR x{};
        x.x_op = XDR_FREE;
        xdr_PKVPList(&x, &list, nullptr, nullptr);
    }
};

// One function serves both directions: the operation stored in x decides whether p is written out
// or filled, and the header made from version decides which gates open.
int codeParams(XDR *x, P *p, PKVPList *list, int version)
{
    QZMHeader h = peer(version);
    return xdr_parameterInfo(x, p, list, &h);
}

Bytes encode(P *p, PKVPList *list)
{
    // The buffer of 65536 bytes leaves ample room for the record with its pairs, so a failed
    // encode points at the record and not at the space.
    Encoder e(1 << 16);
    EXPECT_EQ(1, codeParams(&e.x, p, list, 24));
    return e.bytes();
}

// Decodes in into rec; the bytes the decode left unread come back in *left.
int decode(const Bytes &in, P *rec, PKVPList *list, int version, uint32_t *left = nullptr)
{
    Decoder d(in);
    int ok = codeParams(&d.x, rec, list, version);
    // The remainder has to be read while d still exists, since the stream belongs to it.
    if (left != nullptr)
        *left = xdrRemaining_(&d.x);
    return ok;
}

TEST(ParamRecord, PeerOfVersion18GetsEveryNewerDefault)
{
    Params src;
    // Encoding without a list stops before the pairs. A version-18 decoder uses up exactly these
    // bytes, which is why left must come out as 0 below.
    Bytes wire = encode(&src.p, nullptr);
    P got{};
    // The preset 99 must be replaced by the default 1, while the preset 42 in the next line must
    // survive. Together they tell a field that receives a default from one that the decoder does
    // not touch.
    got.DEFAULT_SLA_VELOCITY = 99;
    got.LOCAL_MAX_PREEXEC_RETRY = 42; // left as it was
    // Starting at 1 makes the later check for 0 prove that decode really stored a remainder.
    uint32_t left = 1;
    ASSERT_EQ(1, decode(wire, &got, nullptr, 18, &left));
    EXPECT_EQ(0u, left);
    EXPECT_EQ(1, got.DEFAULT_SLA_VELOCITY);
    EXPECT_EQ(2147483647, got.JOB_POSTPROC_TIMEOUT);
    EXPECT_EQ(-1, got.BVSCHED_MAX_RUNTIME);
    EXPECT_EQ(10, got.MAX_EVENT_STREAM_FILE_NUMBER);
    EXPECT_EQ(100, got.ADVRSV_USER_LIMIT);
    EXPECT_EQ(1, got.INCLUDE_DETAIL_REASONS);
    EXPECT_EQ(1, got.MAX_JOB_PREEMPT_RESET);
    EXPECT_EQ(42, got.LOCAL_MAX_PREEXEC_RETRY);
    EXPECT_EQ(0.0f, got.FAIRSHARE_ADJUSTMENT_FACTOR);
    EXPECT_EQ(nullptr, got.DEFAULT_JOBGROUP);
    EXPECT_STREQ("username&queue", got.GROUP_PEND_JOBS_BY);
    EXPECT_STREQ("normal", got.DEFAULT_QUEUE);
    EXPECT_EQ(3.5f, got.GLOBAL_EXIT_RATE);
    freeParameterInfoTexts(&got);
}

TEST(ParamRecord, PeerOfVersion4)
{
    Wire w;
    // The bytes are built by hand, as the encoder helper writes version 24 only. Two texts, eight
    // numbers of 5, a float and one more number make up the first two steps.
    w.s("normal").s("hostm").ints(8, 5).f(2.0f).i(6); // steps 1 and 2
    w.s("proj");                                      // gate 3
    w.i(15);                                          // BX_RUSAGE_UPDATE_INTERVAL
    w.i(25);                                          // MAX_JOBINFO_QUERY_PERIOD
    P got{};
    // FY_START is not among the bytes and has no default for this peer, so the 3 must still be
    // there after the decode.
    got.FY_START = 3;
    uint32_t left = 1;
    ASSERT_EQ(1, decode(w.b, &got, nullptr, 4, &left));
    EXPECT_EQ(0u, left);
    EXPECT_EQ(10, got.JOB_TERMINATE_INTERVAL);
    EXPECT_EQ(0, got.MAX_JOB_ARRAY_SIZE);
    EXPECT_EQ(3, got.FY_START);
    EXPECT_EQ(999999, got.MAX_JOBID);
    EXPECT_STREQ("JOBEXIT", got.EXIT_RATE_TYPE);
    // A float cannot hold 2147483647 exactly; the nearest value is 2147483648, so the expectation
    // is written that way.
    EXPECT_EQ(2147483648.0f, got.GLOBAL_EXIT_RATE);
    // These two values stand last on the wire for every version here, after whatever gates the
    // peer opens. Reading them correctly shows that the closed gates consumed nothing.
    EXPECT_EQ(15, got.BX_RUSAGE_UPDATE_INTERVAL);
    EXPECT_EQ(25, got.MAX_JOBINFO_QUERY_PERIOD);
    EXPECT_STREQ("proj", got.DEFAULT_PROJECT);
    EXPECT_STREQ("", got.JOB_SPOOL_DIR);
    EXPECT_EQ(nullptr, got.JOB_ATTA_DIR);
    EXPECT_EQ(-1, got.MBD_REFRESH_TIME);
    EXPECT_EQ(-1.0f, got.RUN_TIME_FACTOR);
    EXPECT_EQ(-2147483647, got.MAX_PEND_JOBS);
    freeParameterInfoTexts(&got);
}

TEST(ParamRecord, SecondArraySizeWins)
{
    Wire w;
    w.s("q").s("h").ints(8, 1).f(1.0f).i(1);
    w.s("proj");                      // gate 3
    // The decoder reads 7 as the array size, 11 as the terminate interval, skips past a 0 that is
    // not checked here, then reads 9 as the array size again, 4 as FY_START and 1 as the project
    // flag. The 9 overwrites the 7.
    w.i(7).i(11).i(0).i(9).i(4).i(1); // gate 5: the array size twice
    w.i(15).i(25);
    P got{};
    ASSERT_EQ(1, decode(w.b, &got, nullptr, 5));
    EXPECT_EQ(9, got.MAX_JOB_ARRAY_SIZE);
    EXPECT_EQ(11, got.JOB_TERMINATE_INTERVAL);
    EXPECT_EQ(4, got.FY_START);
    EXPECT_EQ(1, got.ENFORCE_FAIRSHARE_PROJ);
    freeParameterInfoTexts(&got);
}

TEST(ParamRecord, NewerParametersTravelAsPairs)
{
    Params src;
    src.p.DEFAULT_SLA_VELOCITY = 5;
    src.p.FAIRSHARE_ADJUSTMENT_FACTOR = 0.25f;
    src.p.EXTEND_JOB_EXCEPTION_NOTIFY = 1;
    src.p.COMPUTE_UNIT_TYPES = dup("enclosure rack");
    src.p.GROUP_PEND_JOBS_BY = dup("queue");
    src.p.MAX_JOB_PREEMPT_RESET = 0;
    // The pairs are built from the record in a fixed order: the first and last names are checked
    // against positions 0 and 51, so a parameter added to the list changes the count and perhaps
    // these positions.
    ASSERT_EQ(1, collectPost80Params(&src.p, &src.list));
    ASSERT_EQ(52, src.list.count);
    EXPECT_STREQ("DEFAULT_SLA_VELOCITY", src.list.entries[0].name);
    EXPECT_STREQ("5", src.list.entries[0].value);
    EXPECT_STREQ("MAX_JOB_PREEMPT_RESET", src.list.entries[51].name);
    EXPECT_NE(nullptr, src.list.timeStamp);

    Bytes wire = encode(&src.p, &src.list);
    P got{};
    PKVPList pairs{};
    ASSERT_EQ(1, decode(wire, &got, &pairs, 24));
    EXPECT_EQ(52, pairs.count);
    EXPECT_EQ(5, got.DEFAULT_SLA_VELOCITY);
    // The factor travels as text and is parsed back, hence the comparison with a tolerance.
    EXPECT_FLOAT_EQ(0.25f, got.FAIRSHARE_ADJUSTMENT_FACTOR);
    EXPECT_EQ(1, got.EXTEND_JOB_EXCEPTION_NOTIFY);
    EXPECT_STREQ("enclosure rack", got.COMPUTE_UNIT_TYPES);
    EXPECT_STREQ("queue", got.GROUP_PEND_JOBS_BY);
    EXPECT_EQ(nullptr, got.DEFAULT_JOBGROUP); // a missing text travels without a value
    EXPECT_EQ(0, got.MAX_JOB_PREEMPT_RESET);

    // A second decode into the same record releases what the first left (the leak check
    // watches), the newer texts among them.
    XDR x{};
    x.x_op = XDR_FREE;
    xdr_PKVPList(&x, &pairs, nullptr, nullptr);
    // A null list does not switch the pairs off when decoding: the version-24 bytes still hold
    // them, and their values still reach the record.
    ASSERT_EQ(1, decode(wire, &got, nullptr, 24));
    EXPECT_STREQ("enclosure rack", got.COMPUTE_UNIT_TYPES);
    freeParameterInfoTexts(&got);
}

TEST(ParamRecord, PairValuesAsTheKeysWant)
{
    Params src;
    // The leading number says whether a value follows. An unknown key is passed over, "3.75" is
    // cut to 3, "1e30" is rejected and leaves that 3, and the last entry, having no value, leaves
    // its parameter at the default 100.
    PKVP entries[] = {{1, dup("NO_SUCH_KEY"), dup("12"), nullptr},
                      {1, dup("EXTEND_JOB_EXCEPTION_NOTIFY"), dup("3.75"), nullptr},
                      {1, dup("EXTEND_JOB_EXCEPTION_NOTIFY"), dup("1e30"), nullptr},
                      {1, dup("FAIRSHARE_ADJUSTMENT_FACTOR"), dup("0.5"), nullptr},
                      {1, dup("BVSCHED_ACCT_DIR"), dup("/acct"), nullptr},
                      {0, dup("ADVRSV_USER_LIMIT"), nullptr, nullptr}};
    PKVPList list{6, dup("now"), entries};
    Bytes wire = encode(&src.p, &list);
    P got{};
    ASSERT_EQ(1, decode(wire, &got, nullptr, 24));
    EXPECT_EQ(3, got.EXTEND_JOB_EXCEPTION_NOTIFY); // 1e30 fits no int: the fraction's stays
    EXPECT_FLOAT_EQ(0.5f, got.FAIRSHARE_ADJUSTMENT_FACTOR);
    EXPECT_STREQ("/acct", got.BVSCHED_ACCT_DIR);
    EXPECT_EQ(100, got.ADVRSV_USER_LIMIT);
    freeParameterInfoTexts(&got);
    // The entries array lives on the stack, so the list cannot go through the codec's release.
    // Names and values are freed one by one, and freeing the null value of the last entry does
    // nothing.
    for (PKVP &e : entries) {
        free(e.name);
        free(e.value);
    }
    free(list.timeStamp);
}

TEST(ParamRecord, EncodingWithoutTheListLeavesItOff)
{
    Params src;
    ASSERT_EQ(1, collectPost80Params(&src.p, &src.list));
    Bytes with = encode(&src.p, &src.list);
    Bytes without = encode(&src.p, nullptr);
    // This must hold before the comparison below, which walks the whole of the short form through
    // the long one. Equal beginnings mean that the pairs are purely appended.
    ASSERT_LT(without.size(), with.size());
    EXPECT_TRUE(std::equal(without.begin(), without.end(), with.begin()));
    // A version-24 decoder wants the list: the short form fails cleanly.
    P got{};
    EXPECT_EQ(0, decode(without, &got, nullptr, 24));
    freeParameterInfoTexts(&got);
}

TEST(ParamRecord, CollectRefusesNullArguments)
{
    PKVPList list{};
    P p{};
    qzberrno = 0;
    EXPECT_EQ(0, collectPost80Params(nullptr, &list));
    EXPECT_EQ(QZBE_BAD_ARG, qzberrno);
    // Resetting the error keeps the second check from passing on the code that the first call
    // left.
    qzberrno = 0;
    EXPECT_EQ(0, collectPost80Params(&p, nullptr));
    EXPECT_EQ(QZBE_BAD_ARG, qzberrno);
}

TEST(ParamRecord, TruncatedRepliesFail)
{
    Params src;
    ASSERT_EQ(1, collectPost80Params(&src.p, &src.list));
    Bytes wire = encode(&src.p, &src.list);
    // XDR data comes in units of 4 bytes. A step of 3 gives cuts at 0, 3, 6, 9 and 12, so the ends
    // fall inside units as well as between them. The full length is left out, as it would decode.
    for (size_t cut = 0; cut < wire.size(); cut += 3) {
        P got{};
        EXPECT_EQ(0, decode(Bytes(wire.begin(), wire.begin() + static_cast<ptrdiff_t>(cut)), &got,
                            nullptr, 24))
            << cut;
        // A failed decode may have stored some texts already, so the record is released here as
        // after a success.
        freeParameterInfoTexts(&got);
    }
}

} // namespace
