// The remote execution wire: the execute request's bytes, the terminal record's two
// directions, environment lists, limits, reply codes, file-server error numbers and
// sequence numbers.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/rexec/resproto.h"
#include "base/runtime/errors.h"
#include "base/wire/framing.h"

namespace
{

// Encodes records into a memory buffer and compares the bytes, regrouped as big-endian words, with
// hand-written lists, then decodes buffers and checks the fields. One XDR handle serves both
// directions: creating it again over a buffer starts from the first byte. Limits, error numbers
// and sequence numbers need no stream and are checked by direct calls. The sequence counter
// outlives a test, so its test sets the start value itself and puts it back to 0 at the end.
std::vector<uint32_t> words(const char *buf, uint32_t n)
{
    std::vector<uint32_t> w;
    for (uint32_t i = 0; i + 4 <= n; i += 4) {
        auto *b = reinterpret_cast<const unsigned char *>(buf + i);
        w.push_back(uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | b[3]);
    }
    return w;
}

// Packs up to four characters, first one highest, and pads with zero bytes as XDR does: "mp" gives
// 0x6d700000.
uint32_t str4(const char *s)
{
    uint32_t w = 0;
    for (int i = 0; i < 4; ++i)
        w = w << 8 | static_cast<unsigned char>(*s ? *s++ : 0);
    return w;
}

} // namespace

TEST(ResProto, ExecuteRequestGoldenWords)
{
    static resCmdReq req{};
    req.port[0] = 0x12;
    req.port[1] = 0x34;
    req.taskId = 5;
    req.mask = 022;
    req.options = 0x10;
    strcpy(req.cwd, "C:\\tmp");
    char word[] = "ls";
    char *argv[] = {word, nullptr};
    req.argv = argv;
    resLocalRlimit unl{RES_RLIM_INFINITY, RES_RLIM_INFINITY};
    for (int i = 0; i < RES_NLIMITS; ++i)
        rlimitEncode_(&req.limits[i], &unl, i);
    char buf[1024];
    XDR x;
    xdrmem_create(&x, buf, sizeof buf, XDR_ENCODE);
    ASSERT_TRUE(xdr_resCmdReq(&x, &req, nullptr));
    // The port's two bytes fill the top half of the second word. The directory is its length 6 and
    // two padded words, then come one argument of length 2 and the count of 12 limits.
    std::vector<uint32_t> want = {2,          0x12340000, 5, 022,        0, 0x10, 6, str4("C:\\t"),
                                  str4("mp"), 1,          2, str4("ls"), 12};
    // Each limit takes five words: 20, then two values with the low word before the high one.
    // Unlimited is 0xffffffff below 0x7fffffff.
    for (int i = 0; i < 12; ++i)
        want.insert(want.end(), {20, 0xffffffff, 0x7fffffff, 0xffffffff, 0x7fffffff});
    EXPECT_EQ(words(buf, XDR_GETPOS(&x)), want);

    // And back, with the argument vector allocated.
    static resCmdReq back{};
    // The position is read before the handle is set up again, so decoding sees exactly the encoded
    // bytes.
    xdrmem_create(&x, buf, XDR_GETPOS(&x), XDR_DECODE);
    ASSERT_TRUE(xdr_resCmdReq(&x, &back, nullptr));
    EXPECT_STREQ(back.cwd, "C:\\tmp");
    ASSERT_NE(back.argv, nullptr);
    EXPECT_STREQ(back.argv[0], "ls");
    EXPECT_EQ(back.argv[1], nullptr);
    resLocalRlimit l;
    // Index 11 is the last of the 12 limits, so a slip anywhere earlier in the decode would show
    // here.
    rlimitDecode_(&back.limits[11], &l, 11);
    EXPECT_EQ(l.cur, RES_RLIM_INFINITY);
    xdr_freeRecord(xdrCodecOf<xdr_resCmdReq>, &back, nullptr);
    EXPECT_EQ(back.argv, nullptr);
}

TEST(ResProto, ExecuteRequestRefusesLongDirectoryAndHugeArgumentCount)
{
    static resCmdReq req{};
    memset(req.cwd, 'd', RES_CWD_MAX + 1);
    char *argv[] = {nullptr};
    req.argv = argv;
    char buf[4096];
    XDR x;
    xdrmem_create(&x, buf, sizeof buf, XDR_ENCODE);
    EXPECT_FALSE(xdr_resCmdReq(&x, &req, nullptr));

    // A count word far beyond what the stream holds is refused before any allocation.
    std::vector<uint32_t> w = {2, 0, 1, 0, 0, 0, 0, 0x7fffffff};
    // Six fixed words, a directory of length 0, then the argument count with nothing after it.
    std::vector<char> bytes;
    for (uint32_t v : w)
        for (int s = 24; s >= 0; s -= 8)
            bytes.push_back(static_cast<char>(v >> s));
    static resCmdReq back{};
    xdrmem_create(&x, bytes.data(), static_cast<uint32_t>(bytes.size()), XDR_DECODE);
    EXPECT_FALSE(xdr_resCmdReq(&x, &back, nullptr));
    EXPECT_EQ(back.argv, nullptr);
}

TEST(ResProto, TerminalStateSendsWindowOnlyAndDecodesModes)
{
    resTermState ts{};
    // Set only to show that it does not travel: the four words expected below hold the window
    // alone.
    ts.iflag = 0xffff;
    ts.rows = 24;
    ts.cols = 80;
    char buf[256];
    XDR x;
    xdrmem_create(&x, buf, sizeof buf, XDR_ENCODE);
    ASSERT_TRUE(xdr_resTermState(&x, &ts, nullptr));
    EXPECT_EQ(words(buf, XDR_GETPOS(&x)), (std::vector<uint32_t>{24, 80, 0, 0}));

    // Decoding reads modes, a dropped word, 18 control characters and the window.
    std::vector<uint32_t> in = {(1u << 9) | (1u << 10) | 1u, 0x3f, 0x5, 1u << 7, 0xdead};
    // Each value names its wire position, so 112 below is position 12 and 117 is position 17.
    for (int i = 0; i < 18; ++i)
        in.push_back(static_cast<uint32_t>(100 + i));
    in.insert(in.end(), {50, 132, 7, 9});
    std::vector<char> bytes;
    for (uint32_t v : in)
        for (int s = 24; s >= 0; s -= 8)
            bytes.push_back(static_cast<char>(v >> s));
    resTermState out{};
    xdrmem_create(&x, bytes.data(), static_cast<uint32_t>(bytes.size()), XDR_DECODE);
    ASSERT_TRUE(xdr_resTermState(&x, &out, nullptr));
    // The 0x200 here comes from the other bits sent, 0 and 10, although wire bit 9 has the same
    // value.
    EXPECT_EQ(out.iflag, 0x1u | 0x200u);                       // wire bit 9 has no counterpart
    EXPECT_EQ(out.oflag, 0x1u | 0x2u | 0x10u | 0x20u | 0x40u); // bit 1 none
    EXPECT_EQ(out.cflag, 0x8000u | 0x300u);
    EXPECT_EQ(out.lflag, 0x80000000u);
    EXPECT_EQ(out.cc[8], 100);
    EXPECT_EQ(out.cc[9], 101);
    EXPECT_EQ(out.cc[10], 112);
    EXPECT_EQ(out.cc[0], 117); // the last wire position landing on 0 stays
    // No word sent for the characters is 0xff and the record began zeroed, so the decoder itself
    // fills this slot.
    EXPECT_EQ(out.cc[19], 0xff);
    EXPECT_EQ(out.rows, 50);
    EXPECT_EQ(out.ypixel, 9);
}

TEST(ResProto, EnvironmentListRewritesLocalDisplayOnly)
{
    char a[] = "DISPLAY=:0", b[] = "PATH=/bin";
    char *env[] = {a, b, nullptr};
    // The codec takes the address of the list pointer, because decoding has to store a newly
    // allocated list there.
    char **ep = env;
    char buf[1024];
    XDR x;
    xdrmem_create(&x, buf, sizeof buf, XDR_ENCODE);
    ASSERT_TRUE(xdr_resEnvList(&x, &ep, nullptr));
    char **back = nullptr;
    xdrmem_create(&x, buf, XDR_GETPOS(&x), XDR_DECODE);
    ASSERT_TRUE(xdr_resEnvList(&x, &back, nullptr));
    ASSERT_NE(back, nullptr);
    std::string d = back[0];
    EXPECT_EQ(d.rfind("DISPLAY=", 0), 0u);
    // The inserted text depends on the machine, so only its presence is checked, between the
    // unchanged start and the ":0" at the end.
    EXPECT_GT(d.size(), strlen("DISPLAY=:0"));
    EXPECT_EQ(d.substr(d.size() - 2), ":0");
    EXPECT_STREQ(back[1], "PATH=/bin");
    EXPECT_EQ(back[2], nullptr);
    xdr_freeRecord(xdrCodecOf<xdr_resEnvList>, &back, nullptr);
    EXPECT_EQ(back, nullptr);

    char **empty = nullptr;
    // A list with no entries still sends its count, a single word of 0.
    char *none[] = {nullptr};
    ep = none;
    xdrmem_create(&x, buf, sizeof buf, XDR_ENCODE);
    ASSERT_TRUE(xdr_resEnvList(&x, &ep, nullptr));
    EXPECT_EQ(words(buf, XDR_GETPOS(&x)), std::vector<uint32_t>{0});
    (void)empty;
}

TEST(ResProto, LimitsCodesAndErrorNumbers)
{
    struct {
        uint32_t lo, hi;
        int32_t want;
    } lim[] = {{5, 0, 5},
               {5, 1, RES_RLIM_INFINITY},
               {0x80000000u, 0, RES_RLIM_INFINITY},
               {0xffffffffu, 0x7fffffffu, RES_RLIM_INFINITY}};
    for (const auto &c : lim) {
        resRlimitWire w{{c.lo, c.hi, c.lo, c.hi}};
        resLocalRlimit l;
        rlimitDecode_(&w, &l, 0);
        EXPECT_EQ(l.cur, c.want);
        EXPECT_EQ(l.max, c.want);
    }
    resLocalRlimit v{7, RES_RLIM_INFINITY};
    resRlimitWire w;
    rlimitEncode_(&w, &v, 0);
    EXPECT_EQ(w.words[0], 7u);
    EXPECT_EQ(w.words[1], 0u);
    EXPECT_EQ(w.words[3], 0x7fffffffu);

    // Codes without an entry of their own become 10000 plus the code, as 99 gives 10099. Success
    // also writes qzerrno, setting it to 0.
    int replies[][2] = {{0, 0},    {2, 28},   {6, 33},  {11, 37},   {16, 43},  {19, 55},
                        {34, 106}, {35, 105}, {37, 87}, {1, 10001}, {33, 104}, {99, 10099}};
    for (auto &r : replies) {
        EXPECT_EQ(resReplyToErrno_(r[0]), r[1]) << r[0];
        EXPECT_EQ(qzerrno, r[1]);
    }

    // Numbers such as 100, 3 and -5 pass through unchanged, while 26 becomes 0 in both directions.
    int from[][2] = {{26, 0}, {63, 38}, {100, 100}, {-5, -5}, {35, 10035}, {71, 40}, {3, 3}};
    for (auto &f : from)
        EXPECT_EQ(rfErrnoFromWire_(f[0]), f[1]) << f[0];
    int to[][2] = {{10035, 35}, {38, 63}, {26, 0}, {50, 0}, {0, 0}, {100, 100}, {-3, -3}};
    for (auto &t : to)
        EXPECT_EQ(rfErrnoToWire_(t[0]), t[1]) << t[0];
}

TEST(ResProto, SequenceNumbersWrapToTen)
{
    resSeqReset_(0);
    EXPECT_EQ(resNextSeq_(), 0);
    EXPECT_EQ(resNextSeq_(), 1);
    resSeqReset_(0xfffe);
    // After 0xfffe the counter goes on at 10, so 0 to 9 come up only after a reset to a low value.
    // resCurSeq_ repeats the last number without advancing.
    EXPECT_EQ(resNextSeq_(), 0xfffe);
    EXPECT_EQ(resCurSeq_(), 0xfffe);
    EXPECT_EQ(resNextSeq_(), 10);
    EXPECT_EQ(resNextSeq_(), 11);
    EXPECT_EQ(resCurSeq_(), 11);
    resSeqReset_(0);
}
