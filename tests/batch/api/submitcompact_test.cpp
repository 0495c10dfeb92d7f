// The compact submission codec: execution commands through their overflow ids, the late
// fields behind options3 bits, the fields every decode clears, and the fixed field order.
#include "batch/api/submitcompact.h"
#include "subrec_testutil.h"

using namespace subtest;

namespace
{

// A record to decode into: the thirteen buffers of this form, released whole.
struct CompactDecoded {
    submitReq req{};
    CompactDecoded()
    {
        // EXPECT rather than ASSERT, because ASSERT returns from the function and a constructor
        // cannot use it.
        EXPECT_EQ(0, submitReqAllocFixed_(&req));
        // These two buffers are allocated apart from submitReqAllocFixed_ and zeroed, so both
        // commands start as empty strings.
        req.preExecCmd = static_cast<char *>(calloc(QZB_EXECCMD_SIZE, 1));
        req.postExecCmd = static_cast<char *>(calloc(QZB_EXECCMD_SIZE, 1));
    }
    ~CompactDecoded()
    {
        // The release runs the codec with only the operation set, no stream and a null header, so
        // its free mode must get by without either. What the codec allocated goes first, the
        // buffers it filled last.
        XDR x{};
        x.x_op = XDR_FREE;
        xdr_submitReqCompact(&x, &req, nullptr);
        submitReqFreeHeld_(&req);
        submitReqFreeFixed_(&req);
        free(req.preExecCmd);
        free(req.postExecCmd);
    }
    // A copy would free the same buffers a second time.
    CompactDecoded(const CompactDecoded &) = delete;
    CompactDecoded &operator=(const CompactDecoded &) = delete;
};

int decodeCompact(const Bytes &in, CompactDecoded &d, int version)
{
    return decodeFrom(xdr_submitReqCompact, in, &d.req, version);
}

TEST(CompactSubmission, LongPreExecutionCommandComesBackWhole)
{
    Submission s;
    std::string longCmd(600, 'p');
    s.req.preExecCmd = s.own(longCmd);
    s.req.command = s.own("sleep 10");
    s.req.queue = s.own("normal");
    Bytes wire = encodeOf(xdr_submitReqCompact, &s.req, 24);
    // A table entry is the id word and then the text as an XDR string, here 4 + 4 + 600 = 608
    // bytes, so the search finds the command only together with its id.
    Bytes entry = words({SUBREQ_ID_PREEXEC});
    append(entry, xstr(longCmd));
    EXPECT_NE(std::string::npos, find(wire, entry));
    CompactDecoded d;
    ASSERT_EQ(1, decodeCompact(wire, d, 24));
    EXPECT_EQ(longCmd, d.req.preExecCmd);
    EXPECT_STREQ("sleep 10", d.req.command);
    EXPECT_STREQ("normal", d.req.queue);
}

TEST(CompactSubmission, LateFieldsFollowTheirBits)
{
    Submission s;
    s.req.app = s.own("fluent");
    s.req.postExecCmd = s.own("post.sh");
    s.req.runtimeEstimation = 30;
    s.req.migThreshold = 5;
    // The sender holds all four values in each case; only the bits and the version change. app,
    // post, runtime and mig are what the receiver should see: empty texts and -1 where a field did
    // not travel. At version 18 only app arrives, although three bits are set.
    struct Case {
        const char *what;
        int version;
        int options3;
        const char *app;
        const char *post;
        int runtime;
        int mig;
    } cases[] = {
        {"no bits", 24, 0, "", "", -1, -1},
        {"every bit", 24, SUB3_APP | SUB3_POST_EXEC | SUB3_RUNTIME_EST | SUB3_MIG_THRESHOLD,
         "fluent", "post.sh", 30, 5},
        {"version 18", 18, SUB3_APP | SUB3_POST_EXEC | SUB3_RUNTIME_EST, "fluent", "", -1, -1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        s.req.options3 = c.options3;
        Bytes wire = encodeOf(xdr_submitReqCompact, &s.req, c.version);
        // A text left out must be absent from the bytes too, not just ignored by the decode.
        EXPECT_EQ((c.options3 & SUB3_APP) != 0, find(wire, xstr("fluent")) != std::string::npos);
        CompactDecoded d;
        ASSERT_EQ(1, decodeCompact(wire, d, c.version));
        EXPECT_STREQ(c.app, d.req.app);
        EXPECT_STREQ(c.post, d.req.postExecCmd);
        EXPECT_EQ(c.runtime, d.req.runtimeEstimation);
        EXPECT_EQ(c.mig, d.req.migThreshold);
    }
}

TEST(CompactSubmission, LongPostCommandNeedsTheLateTable)
{
    Submission s;
    s.req.options3 = SUB3_POST_EXEC;
    for (size_t len : {511u, 600u}) {
        std::string post(len, 'z');
        s.req.postExecCmd = s.own(post);
        for (int version : {20, 21}) {
            SCOPED_TRACE(std::to_string(len) + " characters, version " + std::to_string(version));
            Bytes wire = encodeOf(xdr_submitReqCompact, &s.req, version);
            CompactDecoded d;
            ASSERT_EQ(1, decodeCompact(wire, d, version));
            // Of the four combinations only 600 characters at version 20 loses the command; that
            // decode still succeeds and leaves the buffer empty.
            bool arrives = len < 512 || version >= 21;
            EXPECT_EQ(arrives ? post : std::string(), d.req.postExecCmd);
        }
    }
}

TEST(CompactSubmission, DecodeClearsGroupClassAndBit)
{
    Submission s;
    s.req.jobGroup = s.own("/grp");
    s.req.sla = s.own("gold");
    // Two bits go in; the decode clears 0x40000 and must leave 0x2 alone.
    s.req.options2 = 0x40000 | 0x2;
    Bytes wire = encodeOf(xdr_submitReqCompact, &s.req, 24);
    EXPECT_EQ(std::string::npos, find(wire, xstr("/grp")));
    CompactDecoded d;
    ASSERT_EQ(1, decodeCompact(wire, d, 24));
    EXPECT_STREQ("", d.req.jobGroup);
    EXPECT_STREQ("", d.req.sla);
    EXPECT_EQ(0x2, d.req.options2);
    // A second decode into the same record releases what the first allocated.
    ASSERT_EQ(1, decodeCompact(wire, d, 24));
}

TEST(CompactSubmission, CheckpointDirectoryBeforeHomeAtEveryVersion)
{
    Submission s;
    s.put(s.req.chkpntDir, "CKPTDIR");
    s.put(s.req.subHomeDir, "HOMEDIR");
    for (int version : {20, 21, 24}) {
        SCOPED_TRACE(version);
        Bytes wire = encodeOf(xdr_submitReqCompact, &s.req, version);
        size_t ckpt = find(wire, xstr("CKPTDIR"));
        size_t home = find(wire, xstr("HOMEDIR"));
        ASSERT_NE(std::string::npos, ckpt);
        // CKPTDIR takes 12 bytes: the length word, seven characters and one of padding. The home
        // directory starting right there proves that nothing lies between the two.
        EXPECT_EQ(ckpt + 12, home);
        CompactDecoded d;
        ASSERT_EQ(1, decodeCompact(wire, d, version));
        EXPECT_STREQ("CKPTDIR", d.req.chkpntDir);
        EXPECT_STREQ("HOMEDIR", d.req.subHomeDir);
    }
}

TEST(CompactSubmission, TruncatedBodiesFailAndReleaseCleanly)
{
    Submission s;
    char host[] = "hostx";
    char *hosts[] = {host};
    s.req.numAskedHosts = 1;
    s.req.askedHosts = hosts;
    xFile xf{s.own("in.dat"), s.own(std::string(300, 'x')), 1};
    s.req.nxf = 1;
    s.req.xf = &xf;
    s.req.options3 = SUB3_APP | SUB3_POST_EXEC;
    s.req.postExecCmd = s.own(std::string(600, 'y'));
    Bytes wire = encodeOf(xdr_submitReqCompact, &s.req, 24);
    // The uncut body is decoded first, so the failures below can only come from the cuts.
    CompactDecoded whole;
    ASSERT_EQ(1, decodeCompact(wire, whole, 24));
    EXPECT_STREQ("hostx", whole.req.askedHosts[0]);
    EXPECT_EQ(std::string(300, 'x'), whole.req.xf[0].execFn);
    // Each cut decodes into a fresh record, whose destructor then has to release a partly filled
    // one, whatever stage the decode reached.
    for (size_t cut = 0; cut < wire.size(); cut += 8) {
        CompactDecoded d;
        EXPECT_EQ(0, decodeCompact(Bytes(wire.begin(), wire.begin() + static_cast<ptrdiff_t>(cut)),
                                   d, 24))
            << cut;
    }
}

} // namespace
