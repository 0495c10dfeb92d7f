// The generic information request: its bytes with the extra names, the requirement of older
// peers, counts that the body cannot hold, and the decoder's storage.
#include <gtest/gtest.h>

#include "batch/api/infoquery.h"
#include "batchrec_testutil.h"

namespace
{

using batchrec::Wire;

TEST(InfoReq, BytesWithBothExtraNames)
{
    char q[] = "normal";
    char user[] = "alice";
    char host[] = "hosta";
    char none[] = "";
    char *names[] = {q, user, host};
    infoReq req{0x180 | 0x4000, 1, names, none};
    Encoder e;
    QZMHeader h = peer(24);
    ASSERT_EQ(1, xdr_infoReq(&e.x, &req, &h));
    Bytes expected = Wire().i(0x4180).i(1).s("normal").s("alice").s("hosta").s("").b;
    EXPECT_EQ(hexOf(expected), hexOf(e.bytes()));

    // One extra name: the element right after the listed ones.
    req.options = 0x100;
    names[1] = user;
    Encoder one;
    ASSERT_EQ(1, xdr_infoReq(&one.x, &req, &h));
    EXPECT_EQ(hexOf(Wire().i(0x100).i(1).s("normal").s("alice").s("").b), hexOf(one.bytes()));
}

TEST(InfoReq, EncodeNeedsEveryText)
{
    char q[] = "normal";
    char none[] = "";
    char *names[] = {q, nullptr};
    infoReq req{0x80, 1, names, none};
    QZMHeader h = peer(24);
    Encoder e;
    EXPECT_EQ(0, xdr_infoReq(&e.x, &req, &h));
    req.options = 0;
    req.resReq = nullptr;
    Encoder f;
    EXPECT_EQ(0, xdr_infoReq(&f.x, &req, &h));
}

TEST(InfoReq, DecodeAtPeerVersions)
{
    Bytes body = Wire().i(0x80).i(2).s("a").s("bb").s("local").s("select[mem>1]").b;
    for (int version : {3, 4, 24}) {
        SCOPED_TRACE(version);
        Decoder d(body);
        QZMHeader h = peer(version);
        infoReq req{};
        ASSERT_EQ(1, xdr_infoReq(&d.x, &req, &h));
        EXPECT_EQ(0x80, req.options);
        ASSERT_EQ(2, req.numNames);
        EXPECT_STREQ("a", req.names[0]);
        EXPECT_STREQ("bb", req.names[1]);
        EXPECT_STREQ("local", req.names[2]);
        // A peer before version 4 sends no requirement.
        EXPECT_STREQ(version >= 4 ? "select[mem>1]" : "", req.resReq);
    }
    XDR release{};
    release.x_op = XDR_FREE;
    infoReq req{};
    QZMHeader h = peer(24);
    EXPECT_EQ(1, xdr_infoReq(&release, &req, &h));
}

// Counts are checked against what the body holds before anything is allocated for them.
TEST(InfoReq, CountsBeyondTheBody)
{
    struct Case {
        const char *what;
        Bytes body;
    } cases[] = {
        {"huge count", Wire().i(0).i(0x3fffffff).s("a").b},
        {"negative count", Wire().i(0).i(-1).b},
        {"largest count", Wire().i(0).i(0x7fffffff).b},
        {"extra name missing", Wire().i(0x180).i(1).s("a").s("b").b},
        {"text past the end", Wire().i(0).i(1).i(64).i(0x61616161).b},
        {"requirement missing", Wire().i(0).i(1).s("a").b},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Decoder d(c.body);
        QZMHeader h = peer(24);
        infoReq req{};
        EXPECT_EQ(0, xdr_infoReq(&d.x, &req, &h));
    }
    // The storage of a failed decode goes with the next one.
    Decoder d(Wire().i(0).i(1).s("z").s("").b);
    QZMHeader h = peer(24);
    infoReq req{};
    ASSERT_EQ(1, xdr_infoReq(&d.x, &req, &h));
    EXPECT_STREQ("z", req.names[0]);
}

} // namespace
