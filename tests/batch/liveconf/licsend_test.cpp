// The client's live-reconfiguration request: local checks, the fake master batch daemon's
// answers, the settled result and the condensed messages.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "batch/api/liveconfrec.h"
#include "batch/api/road_testutil.h"
#include "batch/liveconf/licsend.h"

namespace
{

// A reply body: the message text as the daemon encodes it.
std::vector<char> replyText(const std::string &text)
{
    return roadtest::textBody(text);
}

// What one call left behind. The text is held as a std::string so that the buffer allocated by the
// call can be freed before returning.
struct Sent {
    int result;
    int err;
    std::string text;
};

// The strings are duplicated and freed here, as the request stays the caller's after sending. A
// null kv leaves keyValueString null, which is how a request without keys is passed.
Sent send(int action, int type, const char *identity, const char *kv)
{
    liveConfReq req{};
    req.action = action;
    req.objectType = type;
    req.identity = strdup(identity);
    req.keyValueString = kv != nullptr ? strdup(kv) : nullptr;
    req.comments = strdup("");
    char *text = nullptr;
    Sent s{qzb_sendLiveConfReq(&req, &text), qzberrno, text != nullptr ? text : "<none>"};
    free(text);
    free(req.identity);
    free(req.keyValueString);
    free(req.comments);
    return s;
}

class SendTest : public roadtest::RoadTest
{
};

// The daemon's code ends up in qzberrno whatever the result. Codes 430 and 431 give 2, 432 still
// counts as success with its text kept, and 77 without a text gives -1. The reply is condensed on
// the way: two unknown users become one sentence, and an exact repeat is dropped.
TEST_F(SendTest, DaemonAnswers)
{
    struct Case {
        int code;
        const char *reply;
        int result, err;
        const char *text;
    } cases[] = {
        {0, nullptr, 0, 0, ""},
        {430, "Unknown user <a> cannot join the group; Unknown user <b> cannot join the group", 2,
         430, "Unknown users <a b> cannot join the group"},
        {431, "x <1> y; x <1> y", 2, 431, "x <1> y"},
        {432, "noted", 0, 432, "noted"},
        {77, nullptr, -1, 77, ""},
    };
    for (const Case &c : cases) {
        mbd.main().setReply(136, c.code,
                            c.reply != nullptr ? replyText(c.reply) : std::vector<char>{});
        const Sent s = send(2, 0, "u1", "MAX_JOBS=10");
        EXPECT_EQ(c.result, s.result) << c.code;
        EXPECT_EQ(c.err, s.err) << c.code;
        EXPECT_EQ(c.text, s.text) << c.code;
    }
    // One request per case must have reached the daemon; otherwise the results above would come
    // from local checks.
    ASSERT_GE(mbd.main().seenCount(136), 5);
    // A disable request is sent without any local check; action 5 travels as 5.
    mbd.main().setReply(136, 0);
    // The identity "-" passes here, while an update with the same identity is refused locally in
    // the next test.
    EXPECT_EQ(0, send(6, 0, "-", nullptr).result);
    EXPECT_EQ(0, send(5, 1, "ug", nullptr).result);
    const auto seen = mbd.main().seen();
    // Zeroed so that the string pointers start out null; the decoded strings are freed one by one
    // at the end.
    liveConfReq got{};
    XDR x;
    // The recorded messages are const and xdrmem_create() takes a writable pointer, so the body of
    // the last one is copied first.
    std::vector<char> body = seen.back().body;
    xdrmem_create(&x, body.data(), static_cast<uint32_t>(body.size()), XDR_DECODE);
    ASSERT_TRUE(xdr_liveConfReq(&x, &got, nullptr));
    EXPECT_EQ(5, got.action);
    free(got.identity);
    free(got.keyValueString);
    free(got.comments);
}

// The result tells the refusals apart: -1 for a bad identity, 1 for an unsupported action, 2 for
// bad key values. All three set qzberrno to 431, and the count of zero at the end shows that none
// was sent.
TEST_F(SendTest, LocalChecksStopBeforeSending)
{
    Sent s = send(2, 0, "-", "MAX_JOBS=1");
    EXPECT_EQ(-1, s.result);
    EXPECT_EQ(431, s.err);
    EXPECT_EQ("<-> is not a vaild value for object <user>", s.text);
    s = send(4, 2, "h1", nullptr);
    EXPECT_EQ(1, s.result);
    EXPECT_EQ(431, s.err);
    EXPECT_EQ("Live reconfiguration does not support <delete> for the object <host> ", s.text);
    s = send(2, 0, "u1", "MAX_JOBS=abc; JL/P=x");
    EXPECT_EQ(2, s.result);
    EXPECT_EQ(431, s.err);
    EXPECT_EQ(0, mbd.main().seenCount(136));
}

// Messages are merged when they differ in a single bracket: <2> and <3> become <2 3>. When two
// brackets differ, as in the second case, both messages stay, because merging would lose which
// values belong together. The host group case also turns the verb and noun to the plural.
TEST(LiveConfCondense, Messages)
{
    struct Case {
        const char *in, *out;
    } cases[] = {
        {"a <1> b <2>; a <1> b <3>", "a <1> b <2 3>"},
        {"a <1> b <2>; a <3> b <4>", "a <1> b <2>; a <3> b <4>"},
        {"plain; other", "plain; other"},
        {"<h1> is not a direct member of host group <g>; <h2> is not a direct member of host group "
         "<g>",
         "<h1 h2> are not direct members of host group <g>"},
        {"no separator <x>", "no separator <x>"},
    };
    for (const Case &c : cases) {
        std::string text(c.in);
        // The text is rewritten in place, so the std::string keeps its old size; c_str() is
        // compared because it ends at the new terminator.
        LiC_condenseReplyMsg(text.data());
        EXPECT_STREQ(c.out, text.c_str()) << c.in;
    }
    liveConfReq del{};
    del.action = 4;
    del.objectType = 1;
    EXPECT_EQ(1, LiC_isUserGroupDelete(&del));
    EXPECT_EQ(1, LiC_isGroupOrHostDelete(&del));
    EXPECT_EQ(0, LiC_isHostDelete(&del));
    // The mode is kept between calls, so it is put back to 0 at the end for other tests.
    EXPECT_EQ(1, LiC_setResultMode(1));
    EXPECT_EQ(0, LiC_reqResultKind("x"));
    LiC_setResultMode(0);
}

} // namespace
