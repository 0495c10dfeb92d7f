// Message assembly from a byte stream (header, then exactly the announced body), and the
// header-only and joined-chunk messages.
#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "orch/engine/chanengine.h"
#include "orch/engine/chanmsg.h"

namespace
{

// Drives the message assembler as a socket reader would: ask for a target and its room, copy in no
// more than that, report the count, and take over a message when one comes back. Expected bytes
// are put together here from big-endian words, so the wire layout is checked independently of the
// engine's own header building. The last test covers the two builders that return a finished
// message for the caller to free.
std::string word(int32_t v)
{
    uint32_t u = static_cast<uint32_t>(v);
    return {static_cast<char>(u >> 24), static_cast<char>(u >> 16), static_cast<char>(u >> 8),
            static_cast<char>(u)};
}

// Version, code, length, word, error, two words.
std::string header(int code, int length, int error = 0)
{
    // Seven four-byte words give the 28 bytes the tests count on; the length word covers the body
    // alone.
    return word(5) + word(code) + word(length) + word(0) + word(error) + word(0) + word(0);
}

struct Assembled {
    int rc = 1;
    std::vector<std::string> messages;
};

// Feeds the stream in pieces of at most `piece` bytes, as reads would bring it.
Assembled feed(const std::string &stream, int piece, int maxBody = 1 << 20)
{
    chanMsgAssembly a;
    // Zeroed before the reset because the same reset also ends a partly filled assembly, so it
    // must not meet indeterminate fields.
    memset(&a, 0, sizeof a);
    chanMsgReset_(&a);
    Assembled out;
    size_t at = 0;
    while (at < stream.size()) {
        int room = 0;
        char *target = chanMsgTarget_(&a, &room);
        // The assembler's room caps the read too: with pieces of 100000 the first copy is still
        // just the 28 header bytes. The loop advances only while room is positive.
        int n = static_cast<int>(std::min<size_t>(
            {static_cast<size_t>(room), static_cast<size_t>(piece), stream.size() - at}));
        memcpy(target, stream.data() + at, static_cast<size_t>(n));
        at += static_cast<size_t>(n);
        char *msg = nullptr;
        int len = 0;
        out.rc = chanMsgAdd_(&a, n, maxBody, &msg, &len);
        if (out.rc < 0)
            break;
        // A message is handed over only once complete, and the caller then owns it. It is copied
        // by length since the header contains zero bytes.
        if (msg != nullptr) {
            out.messages.emplace_back(msg, static_cast<size_t>(len));
            free(msg);
        }
    }
    chanMsgReset_(&a);
    return out;
}

TEST(ChanMsg, AssemblesWholeMessagesFromAnyPieces)
{
    std::string body(5000, 'b');
    std::string first = header(7, 5000) + body;
    std::string empty = header(9, 0, 3);
    std::string stream = first + empty + first;
    // 1 and 3 cut through header words, 28 matches the header, 29 is one byte more, and 100000
    // exceeds the whole stream of 10084 bytes.
    for (int piece : {1, 3, 28, 29, 1024, 100000}) {
        SCOPED_TRACE(piece);
        Assembled got = feed(stream, piece);
        EXPECT_EQ(got.rc, 1);
        ASSERT_EQ(got.messages.size(), 3u);
        EXPECT_EQ(got.messages[0], first);
        // A zero-length body is a message of exactly the header.
        EXPECT_EQ(got.messages[1], empty);
        EXPECT_EQ(got.messages[1].size(), 28u);
        EXPECT_EQ(got.messages[2], first);
    }
}

TEST(ChanMsg, ABodyHoldsOnlyWhatArrived)
{
    // A header alone announcing a large body gets a small buffer; a large body that does arrive
    // still comes whole, in any pieces.
    chanMsgAssembly a;
    memset(&a, 0, sizeof a);
    chanMsgReset_(&a);
    std::string h = header(5, 32 << 20);
    int room = 0;
    memcpy(chanMsgTarget_(&a, &room), h.data(), h.size());
    char *msg = nullptr;
    int len = 0;
    ASSERT_EQ(chanMsgAdd_(&a, static_cast<int>(h.size()), 64 << 20, &msg, &len), 1);
    chanMsgTarget_(&a, &room);
    EXPECT_GT(room, 0);
    EXPECT_LE(room, 64 * 1024);
    chanMsgReset_(&a);

    std::string body;
    // The body outgrows the 64 KiB first buffer, and the cycling letters would expose bytes lost
    // or shifted on the way, which a uniform fill would hide.
    for (int i = 0; i < 300000; i++)
        body += static_cast<char>('a' + i % 26);
    std::string big = header(7, static_cast<int>(body.size())) + body;
    for (int piece : {7, 4096, 65536, 100000, 1 << 20}) {
        SCOPED_TRACE(piece);
        Assembled got = feed(big + big, piece);
        EXPECT_EQ(got.rc, 1);
        ASSERT_EQ(got.messages.size(), 2u);
        EXPECT_EQ(got.messages[0], big);
        EXPECT_EQ(got.messages[1], big);
    }
}

TEST(ChanMsg, RefusesLengthsItCannotTrust)
{
    // In the last case the limit allows the length, but INT_MAX - 27 plus the 28 header bytes
    // would overflow an int.
    struct Case {
        const char *what;
        int length;
        int maxBody;
    } cases[] = {
        {"negative", -1, 1 << 20},
        {"most negative", INT_MIN, 1 << 20},
        {"above the limit", (1 << 20) + 1, 1 << 20},
        {"no room for the header", INT_MAX - 27, INT_MAX},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Assembled got = feed(header(1, c.length) + "trailing bytes", 64, c.maxBody);
        EXPECT_EQ(got.rc, -1);
        EXPECT_TRUE(got.messages.empty());
    }
    // At the limit is fine.
    Assembled ok = feed(header(1, 16) + std::string(16, 'x'), 64, 16);
    // The limit applies to the body alone: 16 passes although the whole message is 44 bytes.
    EXPECT_EQ(ok.rc, 1);
    ASSERT_EQ(ok.messages.size(), 1u);
}

TEST(ChanMsg, MoreBytesThanMissingFail)
{
    chanMsgAssembly a;
    memset(&a, 0, sizeof a);
    chanMsgReset_(&a);
    int room = 0;
    chanMsgTarget_(&a, &room);
    EXPECT_EQ(room, 28);
    char *msg = nullptr;
    int len = 0;
    // Only the count is wrong here; nothing was written to the target.
    EXPECT_EQ(chanMsgAdd_(&a, 29, 100, &msg, &len), -1);
    EXPECT_EQ(chanMsgAdd_(&a, -1, 100, &msg, &len), -1);
    EXPECT_EQ(msg, nullptr);
    chanMsgReset_(&a);
}

TEST(ChanMsg, HeaderOnlyAndJoinedChunks)
{
    int len = 0;
    char *h = chanMsgHeaderOnly_(12, 34, &len);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(std::string(h, static_cast<size_t>(len)), header(12, 0, 34));
    free(h);

    dlist *chunks = dlistCreate("chunk");
    chanMsgItem items[3];
    memset(items, 0, sizeof items);
    const char *texts[] = {"abc", "", "defgh"};
    for (int i = 0; i < 3; i++) {
        items[i].buf = const_cast<char *>(texts[i]);
        items[i].len = static_cast<int>(strlen(texts[i]));
        dlistAppend(chunks, &items[i].links);
    }
    // Joined length is 3 + 0 + (5 - 1) = 7, so "defgh" contributes "efgh".
    items[2].offset = 1; // what was already taken off the front
    char *joined = chanMsgJoin_(40, chunks, &len);
    ASSERT_NE(joined, nullptr);
    EXPECT_EQ(std::string(joined, static_cast<size_t>(len)), header(40, 7) + "abcefgh");
    free(joined);
    // The items live on the stack and point at literals, so they are unlinked, not freed.
    while (dlistPopHead(chunks) != nullptr) {
    }
    dlistDestroy(chunks, nullptr);
}

} // namespace
