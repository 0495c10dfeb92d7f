// Malformed LIM replies and requests: counts above the inline arrays, bit counts above the name
// tables, lengths that cannot be there and truncated buffers are refused, never read or written
// out of bounds (each input sits in a heap block of exactly its size) and leave nothing behind.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "base/wire/framing.h"
#include "base/lim/limrec.h"
#include "tests/base/wire/xdr_testutil.h"

namespace
{

// Builds wire bytes word by word.
struct Wire {
    Bytes b;
    // Writes the most significant byte first, the byte order of XDR: the shift runs 24, 16, 8, 0,
    // so 0x00030005 becomes 00 03 00 05. A negative count is passed as its unsigned pattern,
    // 0xFFFFFFFF for -1.
    Wire &word(uint32_t w)
    {
        for (int s = 24; s >= 0; s -= 8)
            b.push_back(static_cast<uint8_t>(w >> s));
        return *this;
    }
    Wire &words(int n, uint32_t w)
    {
        for (int i = 0; i < n; i++)
            word(w);
        return *this;
    }
    // Writes a length word that matches the text, then its bytes, then zeros up to a four-byte
    // boundary; "h1" becomes 00 00 00 02 68 31 00 00. A false length needs word() instead, because
    // this method can't announce more than it writes.
    Wire &text(const std::string &t)
    {
        word(static_cast<uint32_t>(t.size()));
        b.insert(b.end(), t.begin(), t.end());
        // The padding test looks at the whole buffer, not at this text. That works while the
        // buffer held whole words before the call; bytes of another length added through append()
        // would shift the padding of later texts.
        while (b.size() % 4 != 0)
            b.push_back(0);
        return *this;
    }
    Wire &texts(int n, const std::string &t)
    {
        for (int i = 0; i < n; i++)
            text(t);
        return *this;
    }
    Wire &append(const Bytes &more)
    {
        b.insert(b.end(), more.begin(), more.end());
        return *this;
    }
    // An element: its length word counts itself.
    Wire &element(const Wire &body)
    {
        // The 4 is the length word itself: the 12 bytes of emptyTable() go out behind a length of
        // 16.
        word(static_cast<uint32_t>(body.b.size() + 4));
        return append(body.b);
    }
};

// The wrappers below decode and release with this one header. At version 24 the fields that older
// peers don't send are expected on the wire, so the builders have to write them.
QZMHeader h24 = peer(24);

// Runs the codec's free direction over a record. The wrappers that use it call it whether the
// decode succeeded or not, so a record refused halfway gives back what it had already allocated.
// They zero the record first, which leaves null in pointers the decoder never reached.
void release(xdrCodec codec, void *rec)
{
    xdr_freeRecord(codec, rec, &h24);
}

int hostAddr(XDR *x)
{
    hostAddrRec r;
    return xdr_hostAddrRec(x, &r, &h24);
}

int table(XDR *x)
{
    shortInfoTable t{};
    return xdr_shortInfoTable(x, &t, &h24);
}

int info(XDR *x)
{
    // Static, which keeps the record with its inline type and model arrays off the stack. What one
    // case leaves in it is still there for the next, so the decoder can't count on a zeroed
    // record.
    static qzInfo i;
    return xdr_qzInfo(x, &i, &h24);
}

int clusterRec(XDR *x)
{
    clusterInfoRec r{};
    int ok = xdr_clusterInfoRec(x, &r, &h24);
    release(xdrCodecOf<xdr_clusterInfoRec>, &r);
    return ok;
}

int clusterReply(XDR *x)
{
    shortInfoTable t{};
    clusterInfoReply r{};
    // The reply holds only a pointer to its name table, so the table has to be attached before
    // decoding. It is decoded ahead of the clusters, and its type and model counts then limit
    // their bit counts: one type in the table and two type bits in a cluster is refused.
    r.table = &t;
    return xdr_clusterInfoReply(x, &r, &h24);
}

int clusterFull(XDR *x)
{
    clusterInfoFull r{};
    int ok = xdr_clusterInfoFull(x, &r, &h24);
    release(xdrCodecOf<xdr_clusterInfoFull>, &r);
    return ok;
}

int hostReply(XDR *x)
{
    shortInfoTable t{};
    hostInfoReply r{};
    r.table = &t;
    return xdr_hostInfoReply(x, &r, &h24);
}

int hostChoice(XDR *x)
{
    // No reply and no table are supplied here, unlike in hostReply(): the decoder allocates what
    // the chosen arm needs, and release() takes it back.
    hostInfoChoice c{};
    int ok = xdr_hostInfoChoice(x, &c, &h24);
    release(xdrCodecOf<xdr_hostInfoChoice>, &c);
    return ok;
}

int loadReplyDecode(XDR *x)
{
    loadReply r{};
    return xdr_loadReply(x, &r, &h24);
}

int loadReqDecode(XDR *x)
{
    loadReq r{};
    int ok = xdr_loadReq(x, &r, &h24);
    release(xdrCodecOf<xdr_loadReq>, &r);
    return ok;
}

int countList(XDR *x)
{
    hostCountList l{};
    return xdr_hostCountList(x, &l, &h24);
}

int sharedReply(XDR *x)
{
    sharedResReply r{};
    int ok = xdr_sharedResReply(x, &r, &h24);
    release(xdrCodecOf<xdr_sharedResReply>, &r);
    return ok;
}

int nameQuery(XDR *x)
{
    nameQueryReply r{};
    int ok = xdr_nameQueryReply(x, &r, &h24);
    release(xdrCodecOf<xdr_nameQueryReply>, &r);
    return ok;
}

int intQuery(XDR *x)
{
    intQueryReply r{};
    int ok = xdr_intQueryReply(x, &r, &h24);
    release(xdrCodecOf<xdr_intQueryReply>, &r);
    return ok;
}

int keyValues(XDR *x)
{
    keyValueList l{};
    int ok = xdr_keyValueList(x, &l, &h24);
    // The free direction of this record releases the two arrays but not the texts in them, so the
    // texts go first, while the arrays can still be reached. After a refusal the loop is skipped,
    // because the count and the arrays may not match.
    for (int32_t i = 0; ok && i < l.count; i++) {
        free(l.keys[i]);
        free(l.values[i]);
    }
    release(xdrCodecOf<xdr_keyValueList>, &l);
    return ok;
}

int confReply(XDR *x)
{
    limConfReply r{};
    int ok = xdr_limConfReply(x, &r, &h24);
    release(xdrCodecOf<xdr_limConfReply>, &r);
    return ok;
}

int clusterReq(XDR *x)
{
    clusterInfoReq r{};
    int ok = xdr_clusterInfoReq(x, &r, &h24);
    release(xdrCodecOf<xdr_clusterInfoReq>, &r);
    return ok;
}

int afs(XDR *x)
{
    afsTokenList l{};
    int ok = xdr_afstokens(x, &l, &h24);
    release(xdrCodecOf<xdr_afstokens>, &l);
    return ok;
}

// Pieces of valid replies.
Wire emptyTable()
{
    return Wire().words(3, 0);
}

// Words behind a bit count; none for a count the decoder must refuse anyway.
int bitWords(uint32_t bits)
{
    // A vector of n bits takes n / 32 + 1 words when n is not zero: 31 bits take one, 32 take two,
    // 128 take five. From 0x80000000 the count is negative as a signed number; without the guard
    // 0xFFFFFFFF would add 134217728 words.
    return bits > 0 && bits < 0x80000000u ? static_cast<int>(bits / 32 + 1) : 0;
}

// Writes the fields in the order a version 24 peer sends them. Counts just over a limit still get
// their words, 129 type bits five of them, so the refusal is due to the count and not to a short
// buffer.
Wire clusterBody(uint32_t typeBits, uint32_t modelBits)
{
    Wire w;
    w.text("c1").text("m1").text("a");
    w.words(10, 0); // status to auxValue4
    w.word(0);      // no managers
    w.word(0);      // no resource bits
    w.word(0);      // auxValue5
    w.word(typeBits).words(bitWords(typeBits), 1);
    w.word(modelBits).words(bitWords(modelBits), 1);
    w.text("").text("").text("");
    return w;
}

Wire hostBody(uint32_t nResWords)
{
    const int n = nResWords < 100 ? static_cast<int>(nResWords) : 0;
    Wire w;
    // Word A holds the type in its upper half and the model in its lower: type 3, model 5. Its top
    // bit is clear, so no run window text follows, and there are no thresholds because the reply
    // announces zero indices.
    w.text("h1").word(0x00030005).word(0).word(0); // name, word A, word B, mask
    w.words(5, 0);                                 // flags, auxValue1, static values
    w.word(nResWords).words(n, 0).word(0);
    w.words(n, 0); // the second vector from version 24
    return w;
}

// One host behind an empty name table, which leaves room for two resource words.
Wire hostReplyWith(uint32_t nResWords, const std::string &addr)
{
    const int n = nResWords < 100 ? static_cast<int>(nResWords) : 0;
    Wire w;
    w.word(1).word(0).append(emptyTable().b).element(hostBody(nResWords));
    w.word(0);                 // static value 1
    w.words(n, 0);             // the second resource vector
    w.word(2).word(1);         // auxValue3, auxValue4
    w.text(addr);              // address
    w.word(0).word(0).word(0); // auxValue5 to 7
    return w;
}

// The first word is the length of the token's blob as the receiver rebuilds it, not of the bytes
// sent. Its fixed part is 36 bytes, to which the secret, the cell name and a terminator are added:
// an empty cell needs 37, "cell" 41 and "cellname" 45, which is why 40 is refused for it.
Wire afsToken(uint32_t blobLen, uint32_t secretLen, uint32_t clearLen, const std::string &cell,
              uint32_t dataLen)
{
    Wire t;
    t.word(blobLen).word(secretLen).word(clearLen).word(1).word(8).words(2, 0x41414141);
    t.words(4, 0).text(cell).word(dataLen);
    // Data goes out as a second length and padded bytes, 3 bytes in one word, and is absent when
    // the length is zero. Lengths of 1000 and more are announced without data.
    if (dataLen != 0 && dataLen < 1000)
        t.word(dataLen).words(static_cast<int>((dataLen + 3) / 4), 0);
    return Wire().word(1).element(t);
}

struct BadInput {
    const char *name;
    Bytes wire;
    std::function<int(XDR *)> decode;
};

TEST(LimMalformed, EveryBadInputIsRefused)
{
    const std::string long65(65, 'a');
    // Limits are tried just above their last accepted value (129 types, 1027 models, 41 characters
    // of a resource name). Counts are also tried with the sign bit set and at sizes no buffer here
    // could back, such as 0x7FFFFFFF, where a decoder must compare with the bytes left before it
    // allocates or loops.
    const BadInput cases[] = {
        {"host name of 65 characters", Wire().text(long65).word(4).word(0).word(2).word(0).b,
         hostAddr},
        {"host name length 0xFFFFFFFF", Wire().word(0xFFFFFFFF).words(8, 0).b, hostAddr},
        {"table with 129 host types", Wire().word(0).word(129).word(0).texts(129, "t").b, table},
        {"table with 1027 host models",
         Wire().word(0).word(0).word(1027).texts(1027, "m").words(1027, 0).b, table},
        {"table with a negative resource count", Wire().word(0xFFFFFFFF).word(0).word(0).b, table},
        {"table with more resources than bytes", Wire().word(0x7FFFFFFF).word(0).word(0).b, table},
        {"table name of 41 characters", Wire().word(1).word(0).word(0).text(std::string(41, 'r')).b,
         table},
        {"configuration with 129 host types", Wire().word(0).word(129).texts(129, "t").b, info},
        {"configuration with 1027 host models",
         Wire().word(0).word(0).word(1027).texts(1027, "m").b, info},
        {"configuration with more load indices than resources",
         Wire().word(0).word(0).word(0).word(0).word(1).b, info},
        {"configuration with a huge resource count", Wire().word(0x7FFFFFFF).b, info},
        {"cluster with 129 type bits", clusterBody(129, 0).b, clusterRec},
        {"cluster with 1027 model bits", clusterBody(0, 1027).b, clusterRec},
        {"cluster with a negative bit count", clusterBody(0xFFFFFFFF, 0).b, clusterRec},
        {"cluster type bits above the reply's table",
         Wire()
             .word(1)
             .element(Wire().word(0).word(1).word(0).text("LINUX"))
             .element(clusterBody(2, 0))
             .b,
         clusterReply},
        {"cluster model bits above the reply's table",
         Wire().word(1).element(emptyTable()).element(clusterBody(0, 1)).b, clusterReply},
        {"cluster managers 0xFFFFFFFF",
         Wire().text("c").text("m").text("a").words(10, 0).word(0xFFFFFFFF).b, clusterRec},
        {"cluster count above the bytes", Wire().word(0x10000000).element(emptyTable()).b,
         clusterReply},
        {"inline-table cluster with 129 host types",
         Wire().text("c").text("m").text("a").words(10, 0).words(3, 0).word(0).word(129).b,
         clusterFull},
        {"host resource words above the room", hostReplyWith(3, "").b, hostReply},
        {"host resource words negative", hostReplyWith(0xFFFFFFFF, "").b, hostReply},
        {"host address text that does not convert", hostReplyWith(1, "not-an-address").b,
         hostReply},
        {"host count above the bytes", Wire().word(0x01000000).word(0).append(emptyTable().b).b,
         hostReply},
        {"host index count above the bytes",
         Wire().word(1).word(0x7FFFFFFF).append(emptyTable().b).b, hostReply},
        {"host choice with a bad reply", Wire().word(0).append(hostReplyWith(5, "").b).b,
         hostChoice},
        {"load reply index count 0x7FFFFFFF", Wire().word(0).word(0x7FFFFFFF).b, loadReplyDecode},
        {"load reply host count 0xFFFFFFFF", Wire().word(0xFFFFFFFF).word(0).b, loadReplyDecode},
        {"load reply hosts above the bytes", Wire().word(0x00100000).word(64).texts(64, "i").b,
         loadReplyDecode},
        {"load request names 0xFFFFFFFF",
         Wire().word(0).word(0).text(" ").word(0).text(" ").word(0xFFFFFFFF).b, loadReqDecode},
        {"host counts above the bytes", Wire().word(0x7FFFFFFF).b, countList},
        {"shared resources 0x7FFFFFFF", Wire().word(0x7FFFFFFF).word(0).b, sharedReply},
        {"shared instance hosts 0xFFFFFFFF",
         Wire()
             .word(1)
             .word(0)
             .element(Wire().text("lic").word(1).element(Wire().text("1").word(0xFFFFFFFF)))
             .b,
         sharedReply},
        {"shared resource failing in its second element",
         Wire()
             .word(2)
             .word(0)
             .element(Wire().text("a").word(0))
             .element(Wire().text("b").word(1).element(Wire().text("1").word(1).text(long65)))
             .b,
         sharedReply},
        {"name query count 0x7FFFFFFF", Wire().word(0).word(0x7FFFFFFF).b, nameQuery},
        {"name query truncated record", Wire().word(0).word(1).text("n").text("t").word(1).b,
         nameQuery},
        {"number query negative count", Wire().texts(4, "").word(0).word(0xFFFFFFFF).word(0).b,
         intQuery},
        {"number query counts above the bytes",
         Wire().texts(4, "").word(0).word(0x40000000).word(0x40000000).b, intQuery},
        {"key-value count above the bytes", Wire().word(0x20000000).text("k").b, keyValues},
        {"key-value list missing its last value", Wire().word(2).text("k").text("v").text("k").b,
         keyValues},
        {"configuration values above the bytes",
         Wire().text("qzm.conf").word(1).text("x").word(0x7FFFFFFF).b, confReply},
        {"configuration text length 0xFFFFFFFF", Wire().text("qzm.conf").word(1).word(0xFFFFFFFF).b,
         confReply},
        {"configuration name of 257 characters", Wire().text(std::string(257, 'f')).word(0).b,
         confReply},
        {"cluster request names above the bytes", Wire().text("").word(0x7FFFFFFF).word(0).b,
         clusterReq},
        {"cluster request name of 41 characters",
         Wire().text("").word(1).word(0).text(std::string(41, 'c')).b, clusterReq},
        {"AFS clear length 25", afsToken(64, 0, 25, "c", 0).b, afs},
        {"AFS blob length 0x7FFFFFFF", afsToken(0x7FFFFFFF, 0, 24, "c", 0).b, afs},
        {"AFS blob length below its fixed part", afsToken(20, 0, 24, "c", 0).b, afs},
        {"AFS secret past the blob", afsToken(64, 40, 24, "c", 0).b, afs},
        {"AFS negative secret", afsToken(64, 0xFFFFFFF0, 24, "c", 0).b, afs},
        {"AFS cell name past the blob", afsToken(40, 0, 24, "cellname", 0).b, afs},
        {"AFS negative data length", afsToken(64, 0, 24, "c", 0xFFFFFFFF).b, afs},
        {"AFS data above the bytes", afsToken(64, 0, 24, "c", 0x01000000).b, afs},
        {"AFS count 0xFFFFFFFF", Wire().word(0xFFFFFFFF).b, afs},
        {"AFS count above the bytes", Wire().word(0x00100000).b, afs},
    };
    for (const BadInput &c : cases) {
        SCOPED_TRACE(c.name);
        Decoder d(c.wire);
        EXPECT_EQ(0, c.decode(&d.x));
    }
}

// The same shapes, well formed, decode: the refusals above come from the one bad field.
TEST(LimMalformed, WellFormedNeighboursDecode)
{
    // The limits themselves are accepted: 128 types, 1026 models, two resource words. The blob of
    // 41 bytes is an exact fit for its cell, 36 + 4 + 1, and the 64 of the last row exceed the 36
    // + 20 + 1 + 1 = 58 it needs.
    const std::pair<Bytes, std::function<int(XDR *)>> cases[] = {
        {Wire().word(0).word(128).word(0).texts(128, "t").b, table},
        {Wire().word(0).word(0).word(1026).texts(1026, "m").words(1026, 0).b, table},
        {clusterBody(128, 1026).b, clusterRec},
        {Wire()
             .word(1)
             .element(Wire().word(0).word(2).word(0).texts(2, "T"))
             .element(clusterBody(2, 0))
             .b,
         clusterReply},
        {hostReplyWith(2, "").b, hostReply},
        {hostReplyWith(1, "10.0.0.1").b, hostReply},
        {afsToken(37 + 4, 0, 24, "cell", 0).b, afs},
        {afsToken(37, 0, 24, "", 0).b, afs}, // the smallest token: 56 bytes
        {afsToken(64, 20, 24, "c", 3).b, afs},
    };
    for (const auto &[wire, decode] : cases) {
        Decoder d(wire);
        EXPECT_EQ(1, decode(&d.x));
    }
}

// Every strict prefix of a valid message is refused.
TEST(LimMalformed, TruncatedMessagesAreRefused)
{
    // The messages carry entries in their lists, so that cuts fall inside nested elements and
    // texts as well as between top-level fields.
    const std::pair<const char *, std::pair<Bytes, std::function<int(XDR *)>>> cases[] = {
        {"host reply", {hostReplyWith(1, "10.0.0.1").b, hostReply}},
        {"cluster reply",
         {Wire()
              .word(1)
              .element(
                  Wire().word(1).word(1).word(1).text("r").text("T").text("M").word(0x3F800000))
              .element(clusterBody(1, 1))
              .b,
          clusterReply}},
        {"load reply",
         {Wire()
              .word(1)
              .word(2)
              .texts(2, "ix")
              .element(Wire().text("h").words(2, 0).words(2, 0x3F800000))
              .word(0)
              .word(0)
              .b,
          loadReplyDecode}},
        {"configuration",
         {Wire()
              .word(1)
              .element(Wire().text("r15s").text("d").words(4, 0))
              .word(1)
              .text("T")
              .word(1)
              .text("M")
              .word(0)
              .word(1)
              .word(0)
              .text("x86")
              .word(1)
              .b,
          info}},
        {"AFS tokens", {afsToken(64, 20, 24, "c", 3).b, afs}},
        {"shared resources",
         {Wire()
              .word(1)
              .word(0)
              .element(Wire().text("lic").word(1).element(Wire().text("1").word(1).text("h1")))
              .b,
          sharedReply}},
        {"number query",
         {Wire().texts(4, "t").word(0).word(1).word(0).element(Wire().words(4, 0).texts(6, "x")).b,
          intQuery}},
        {"name query",
         {Wire().word(0).word(1).text("n").text("t").word(1).word(2).text("o").b, nameQuery}},
        {"configuration exchange",
         {Wire().text("qzm.conf").word(1).text("K=1").word(1).text("v").b, confReply}},
    };
    for (const auto &[name, c] : cases) {
        SCOPED_TRACE(name);
        const auto &[wire, decode] = c;
        {
            Decoder whole(wire);
            // Without this check a message that was wrong from the start would pass the prefix
            // loop for the wrong reason.
            ASSERT_EQ(1, decode(&whole.x));
        }
        // Starts at the empty buffer and grows byte by byte, stopping one short of the whole. Cuts
        // inside a word or its padding are covered too, so a decoder must find the padding
        // present, not just the text.
        for (size_t len = 0; len < wire.size(); len++) {
            // A copy of the prefix, so the decoder's buffer ends at the cut and a read past it
            // doesn't land in the rest of the message.
            Decoder d(Bytes(wire.begin(), wire.begin() + static_cast<long>(len)));
            EXPECT_EQ(0, decode(&d.x)) << "prefix of " << len;
        }
    }
}

} // namespace
