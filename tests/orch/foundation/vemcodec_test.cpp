// Record codec framework: byte layouts, message assembly, length-prefixed records, typed
// values, named-value lists, size bounds and malformed input.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "orch/foundation/vemcodec.h"

namespace
{

using Bytes = std::vector<unsigned char>;

// Runs an encoding into a buffer of the given size; the bytes written, or failure.
template <class F> bool encodeWith(F f, Bytes &out, size_t size = 1024)
{
    // The stream gets exactly this size as its limit, so an encoding that needs more fails instead
    // of running over. On failure out keeps its earlier contents.
    std::vector<char> buf(size, 0);
    XDR x;
    xdrmem_create(&x, buf.data(), static_cast<uint32_t>(size), XDR_ENCODE);
    if (!f(&x))
        return false;
    out.assign(buf.begin(), buf.begin() + XDR_GETPOS(&x));
    return true;
}

// Holds its own copy of the bytes because the stream points into buf. Do not resize buf or copy a
// Decoder: the stream would still point at the old storage. Empty input gives a null buffer of
// size 0, so the first read fails.
struct Decoder {
    std::vector<char> buf;
    XDR x;
    explicit Decoder(const Bytes &b) : buf(b.begin(), b.end())
    {
        xdrmem_create(&x, buf.empty() ? nullptr : buf.data(), static_cast<uint32_t>(buf.size()),
                      XDR_DECODE);
    }
    uint32_t pos() { return XDR_GETPOS(&x); }
};

// Writes each word with its most significant byte first, as XDR does, whatever the host's byte
// order: 0x01020304 becomes 01 02 03 04.
Bytes words(std::initializer_list<uint32_t> ws)
{
    Bytes b;
    for (uint32_t w : ws) {
        b.push_back(static_cast<unsigned char>(w >> 24));
        b.push_back(static_cast<unsigned char>(w >> 16));
        b.push_back(static_cast<unsigned char>(w >> 8));
        b.push_back(static_cast<unsigned char>(w));
    }
    return b;
}

// The left side is taken by value, so a chain of pieces can be joined in one expression without
// changing any of them.
Bytes operator+(Bytes a, const Bytes &b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

TEST(VemCodec, SixtyFourBitValuesTravelLowWordFirst)
{
    Bytes out;
    // The high word is 1 and the low word 2, so the wire holds 2, then 1. The standard XDR hyper
    // sends the high word first, so xdr_hyper could not stand in for these codecs.
    int64_t v = 0x0000000100000002LL;
    ASSERT_TRUE(encodeWith([&](XDR *x) { return xdr_vemInt64(x, &v); }, out));
    EXPECT_EQ(out, (words({2, 1})));
    uint64_t u = 0xFFFFFFFE00000003ULL;
    ASSERT_TRUE(encodeWith([&](XDR *x) { return xdr_vemUInt64(x, &u); }, out));
    EXPECT_EQ(out, (words({3, 0xFFFFFFFE})));
    int64_t t = -2;
    ASSERT_TRUE(encodeWith([&](XDR *x) { return xdr_vemTime64(x, &t); }, out));
    EXPECT_EQ(out, (words({0xFFFFFFFE, 0xFFFFFFFF})));

    Decoder d(words({2, 1}));
    int64_t back = 0;
    ASSERT_TRUE(xdr_vemInt64(&d.x, &back));
    EXPECT_EQ(back, 0x0000000100000002LL);
    EXPECT_EQ(xdr_vemInt64(nullptr, &back), 0);
    EXPECT_EQ(xdr_vemInt64(&d.x, nullptr), 0);
}

struct Body40 {
    int32_t w[10];
};

// The same loop encodes and decodes, since xdr_int acts by the stream's direction. Ten ints of 4
// bytes make the 40 that the message test expects as its length.
int xdr_body40(XDR *x, Body40 *b, vemHeader *)
{
    for (int32_t &w : b->w) {
        if (!xdr_int(x, &w))
            return 0;
    }
    return 1;
}

TEST(VemCodec, MessageIsAssembledBodyFirst)
{
    Body40 body;
    for (int i = 0; i < 10; i++)
        body.w[i] = i + 1;
    vemHeader hdr{};
    hdr.code = 35;
    hdr.version = 1; // overwritten: every message goes out as version 5
    std::vector<char> buf(28 + 40, 0);
    XDR x;
    xdrmem_create(&x, buf.data(), static_cast<uint32_t>(buf.size()), XDR_ENCODE);
    ASSERT_EQ(xdr_vemEncodeMsg(&x, &body, &hdr, vemCodecOf<xdr_body40>), 1);
    EXPECT_EQ(XDR_GETPOS(&x), 68u);
    // The length counts the body without the header: 68 bytes written less 28 for the seven header
    // words.
    EXPECT_EQ(hdr.length, 40);
    EXPECT_EQ(hdr.version, 5);
    Bytes got(buf.begin(), buf.end());
    EXPECT_EQ(got, (words({5, 35, 40, 0, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10})));

    // No body: a 28-byte message with length 0.
    xdrmem_create(&x, buf.data(), 28, XDR_ENCODE);
    ASSERT_EQ(xdr_vemEncodeMsg(&x, nullptr, &hdr, nullptr), 1);
    EXPECT_EQ(XDR_GETPOS(&x), 28u);
    // The header still held 40 from the message before, so the 0 shows that the length is set anew
    // for each message.
    EXPECT_EQ(hdr.length, 0);

    // A buffer one byte short fails; so do a null stream or header.
    xdrmem_create(&x, buf.data(), 67, XDR_ENCODE);
    EXPECT_EQ(xdr_vemEncodeMsg(&x, &body, &hdr, vemCodecOf<xdr_body40>), 0);
    EXPECT_EQ(xdr_vemEncodeMsg(nullptr, &body, &hdr, vemCodecOf<xdr_body40>), 0);
    // 68 bytes are enough for the whole message, so only the null header can make this call fail.
    xdrmem_create(&x, buf.data(), 68, XDR_ENCODE);
    EXPECT_EQ(xdr_vemEncodeMsg(&x, &body, nullptr, vemCodecOf<xdr_body40>), 0);

    Decoder d(got);
    vemHeader back{};
    ASSERT_EQ(xdr_vemHeader(&d.x, &back), 1);
    EXPECT_EQ(back.code, 35);
    EXPECT_EQ(back.length, 40);
}

TEST(VemCodec, NullStringsArriveEmpty)
{
    char *none = nullptr;
    Bytes out;
    ASSERT_TRUE(encodeWith([&](XDR *x) { return xdr_vemString(x, &none); }, out));
    EXPECT_EQ(out, (words({0})));
    char *abc = const_cast<char *>("abcde");
    ASSERT_TRUE(encodeWith([&](XDR *x) { return xdr_vemString(x, &abc); }, out));
    // XDR pads strings to a multiple of four, so the five characters are followed by three zero
    // bytes that the length does not count.
    EXPECT_EQ(out, (words({5}) + Bytes{'a', 'b', 'c', 'd', 'e', 0, 0, 0}));

    Decoder d(words({0}));
    // A plain xdr_string would take a non-null pointer as a buffer to fill. This codec must ignore
    // what the pointer held and allocate, so callers may pass a record that was never initialised.
    char *s = reinterpret_cast<char *>(1); // overwritten before anything is read
    ASSERT_EQ(xdr_vemString(&d.x, &s), 1);
    ASSERT_NE(s, nullptr);
    EXPECT_STREQ(s, "");
    XDR fx;
    // Freeing reads no input, so a stream without a buffer will do.
    xdrmem_create(&fx, nullptr, 0, XDR_FREE);
    EXPECT_EQ(xdr_vemString(&fx, &s), 1);
    EXPECT_EQ(s, nullptr);

    // A length beyond the bytes received fails before anything is allocated.
    Decoder big(words({0x7FFFFFF0}) + Bytes{'a', 'b', 'c', 'd'});
    s = nullptr;
    EXPECT_EQ(xdr_vemString(&big.x, &s), 0);
    EXPECT_EQ(s, nullptr);
}

TEST(VemCodec, Tokens)
{
    vemToken tok{5, const_cast<char *>("hello")};
    Bytes out;
    ASSERT_TRUE(encodeWith([&](XDR *x) { return xdr_vemToken(x, &tok); }, out));
    // The length travels twice, first as the token's own field and then as the count in front of
    // the bytes.
    EXPECT_EQ(out, (words({5, 5}) + Bytes{'h', 'e', 'l', 'l', 'o', 0, 0, 0}));
    EXPECT_LE(static_cast<int>(out.size()), xdrsize_vemToken(&tok));
    EXPECT_EQ(xdrsize_vemToken(nullptr), 0);

    Decoder d(out);
    vemToken back{};
    ASSERT_EQ(xdr_vemToken(&d.x, &back), 1);
    ASSERT_EQ(back.length, 5);
    EXPECT_EQ(std::string(back.data, 5), "hello");
    // The token codec takes no header, so the lambda gives it the three-argument form that
    // xdr_vemFree calls.
    EXPECT_EQ(xdr_vemFree([](XDR *x, void *r,
                             vemHeader *) { return xdr_vemToken(x, static_cast<vemToken *>(r)); },
                          &back, nullptr),
              1);
    EXPECT_EQ(back.data, nullptr);
    EXPECT_EQ(back.length, 0);

    // In the first row all the data is present, so only the disagreement between 2 and 6 can fail
    // it; in the last the lengths agree but four of the eight bytes are missing. After each
    // failure the token must be empty, so the caller has nothing to release.
    struct Bad {
        const char *what;
        Bytes bytes;
    } bad[] = {
        {"second length above the first",
         words({2, 6}) + Bytes{'a', 'b', 'c', 'd', 'e', 'f', 0, 0}},
        {"negative length", words({0xFFFFFFFF, 0})},
        {"length past the end", words({100, 100}) + Bytes{'a', 'b', 'c', 'd'}},
        {"bytes cut off", words({8, 8}) + Bytes{'a', 'b', 'c', 'd'}},
    };
    for (const Bad &b : bad) {
        Decoder db(b.bytes);
        vemToken t{};
        EXPECT_EQ(xdr_vemToken(&db.x, &t), 0) << b.what;
        EXPECT_EQ(t.data, nullptr) << b.what;
        EXPECT_EQ(t.length, 0) << b.what;
    }
    EXPECT_EQ(xdr_vemToken(&d.x, nullptr), 0);
}

vemValue valueOf(int kind)
{
    vemValue v{};
    v.kind = kind;
    return v;
}

TEST(VemCodec, ValuesByKindAndTheirSizes)
{
    // The size is what the size function reports, an upper bound and not always the encoded
    // length: the null string counts 12 but takes 8 bytes on the wire.
    struct Case {
        vemValue value;
        Bytes wire;
        int size;
    };
    vemValue c = valueOf(1), uc = valueOf(2), sh = valueOf(3), us = valueOf(4), i = valueOf(5),
             ui = valueOf(6), i64 = valueOf(7), u64 = valueOf(8), f = valueOf(9), d = valueOf(10),
             b = valueOf(11), t = valueOf(12), s = valueOf(13), sNull = valueOf(13);
    c.v.c = -2;
    // 200 is 0xC8, which read as a signed byte is -56, hence 0xFFFFFFC8 in the table.
    uc.v.uc = 200;
    sh.v.s = -3;
    us.v.us = 65000;
    i.v.i = -5;
    ui.v.ui = 4000000000u;
    i64.v.i64 = 0x0000000100000002LL;
    u64.v.u64 = 7;
    f.v.f = 1.0f;
    d.v.d = 1.0;
    // A bool travels as 0 or 1, so this 5 goes out as 1 and comes back as 1. It is therefore
    // checked apart from the other kinds below.
    b.v.b = 5;
    t.v.t = 0x0000000300000004LL;
    s.v.str = const_cast<char *>("abc");
    Case cases[] = {
        {c, words({1, 0xFFFFFFFE}), 8},
        {uc, words({2, 0xFFFFFFC8}), 8}, // bytes travel sign-extended
        {sh, words({3, 0xFFFFFFFD}), 8},
        {us, words({4, 65000}), 8},
        {i, words({5, 0xFFFFFFFB}), 8},
        {ui, words({6, 4000000000u}), 8},
        {i64, words({7, 2, 1}), 12},
        {u64, words({8, 7, 0}), 12},
        {f, words({9, 0x3F800000}), 12}, // counted 12, encoded 8
        {d, words({10, 0x3FF00000, 0}), 12},
        {b, words({11, 1}), 8},
        {t, words({12, 4, 3}), 12},
        {s, words({13, 3}) + Bytes{'a', 'b', 'c', 0}, 16},
        {sNull, words({13, 0}), 12},
    };
    for (Case &k : cases) {
        Bytes out;
        ASSERT_TRUE(encodeWith([&](XDR *x) { return xdr_vemValue(x, &k.value); }, out))
            << k.value.kind;
        EXPECT_EQ(out, k.wire) << "kind " << k.value.kind;
        EXPECT_EQ(xdrsize_vemValue(&k.value), k.size) << "kind " << k.value.kind;
        EXPECT_LE(out.size(), static_cast<size_t>(k.size));
        Decoder dec(out);
        vemValue back{};
        ASSERT_EQ(xdr_vemValue(&dec.x, &back), 1) << k.value.kind;
        EXPECT_EQ(back.kind, k.value.kind);
        // Equal positions show that decoding consumed exactly what encoding wrote, so a value that
        // follows would be read from the right place.
        EXPECT_EQ(dec.pos(), out.size());
        if (back.kind == VEM_VALUE_STRING) {
            EXPECT_STREQ(back.v.str, k.value.v.str != nullptr ? k.value.v.str : "");
            // A decoded string is allocated, even when it is empty, and belongs to the caller.
            free(back.v.str);
        } else if (back.kind == VEM_VALUE_BOOL) {
            EXPECT_EQ(back.v.b, 1);
        } else if (back.kind >= 7 && back.kind != 9 && back.kind != 10) {
            // Only kinds 7, 8 and 12 get here. They are 64 bits wide, so one comparison through
            // i64 serves them all.
            EXPECT_EQ(back.v.i64, k.value.v.i64);
        }
    }
    // Unknown kinds: counted 4, fail in every direction.
    for (int kind : {0, 14, -1}) {
        vemValue v = valueOf(kind);
        EXPECT_EQ(xdrsize_vemValue(&v), 4);
        Bytes out;
        EXPECT_FALSE(encodeWith([&](XDR *x) { return xdr_vemValue(x, &v); }, out));
        // Two spare words follow the kind, so the failure comes from the kind and not from running
        // out of input.
        Decoder dec(words({static_cast<uint32_t>(kind), 0, 0}));
        vemValue back{};
        EXPECT_EQ(xdr_vemValue(&dec.x, &back), 0);
        XDR fx;
        xdrmem_create(&fx, nullptr, 0, XDR_FREE);
        EXPECT_EQ(xdr_vemValue(&fx, &v), 0);
    }
    EXPECT_EQ(xdrsize_vemValue(nullptr), 0);
}

// A record as a newer peer might send it: two ints, of which this side knows the first.
struct Known {
    int32_t a;
    char *name;
};

// The && stops at the first field that fails, so a cut in the int leaves name untouched. The
// fourth parameter belongs to the form that vemElemOf adapts, where vemCodecOf takes functions
// with three.
int xdr_known(XDR *x, Known *k, vemHeader *, void *)
{
    return xdr_int(x, &k->a) && xdr_vemString(x, &k->name);
}

TEST(VemCodec, LengthPrefixSkipsANewerPeersExtraBytes)
{
    Known k{7, const_cast<char *>("ab")};
    Bytes out;
    ASSERT_TRUE(encodeWith(
        [&](XDR *x) { return xdr_vemLenRecord(x, &k, nullptr, vemElemOf<xdr_known>, nullptr); },
        out));
    // The prefix counts itself: 4 for the prefix, 4 for the int, 4 for the string's length and 4
    // for the padded "ab" make 16.
    EXPECT_EQ(out, (words({16, 7, 2}) + Bytes{'a', 'b', 0, 0}));

    // Eight more bytes inside the record, then a word after it.
    Bytes newer = words({24, 7, 2}) + Bytes{'a', 'b', 0, 0} + words({0xAA, 0xBB}) + words({99});
    Decoder d(newer);
    Known back{};
    ASSERT_EQ(xdr_vemLenRecord(&d.x, &back, nullptr, vemElemOf<xdr_known>, nullptr), 1);
    EXPECT_EQ(back.a, 7);
    EXPECT_STREQ(back.name, "ab");
    // The stream must stand at the end given by the prefix, 24, and not at 16, where xdr_known
    // stopped reading. Otherwise the next int would be 0xAA instead of 99.
    EXPECT_EQ(d.pos(), 24u);
    int32_t after = 0;
    ASSERT_EQ(xdr_int(&d.x, &after), 1);
    EXPECT_EQ(after, 99);
    free(back.name);
}

TEST(VemCodec, MalformedLengthPrefixesFailCleanly)
{
    // A whole record takes 16 bytes with its prefix. So 8 and 4 are too small for what xdr_known
    // reads, and 17 claims one byte more than the buffer holds.
    struct Case {
        const char *what;
        Bytes bytes;
    } cases[] = {
        {"length smaller than what the record read", words({8, 7, 2}) + Bytes{'a', 'b', 0, 0}},
        {"length covering only itself", words({4, 7, 2}) + Bytes{'a', 'b', 0, 0}},
        {"zero length", words({0, 7, 2}) + Bytes{'a', 'b', 0, 0}},
        {"negative length", words({0xFFFFFFF0, 7, 2}) + Bytes{'a', 'b', 0, 0}},
        {"length past the end", words({400, 7, 2}) + Bytes{'a', 'b', 0, 0}},
        {"length one past the end", words({17, 7, 2}) + Bytes{'a', 'b', 0, 0}},
        {"record cut off", words({16, 7, 2}) + Bytes{'a'}},
        {"no length at all", Bytes{0, 0}},
    };
    for (const Case &c : cases) {
        Decoder d(c.bytes);
        Known back{};
        EXPECT_EQ(xdr_vemLenRecord(&d.x, &back, nullptr, vemElemOf<xdr_known>, nullptr), 0)
            << c.what;
        EXPECT_EQ(back.name, nullptr) << c.what; // what was decoded is released
        EXPECT_GE(d.pos(), 0u);
    }
}

TEST(VemCodec, NamedValueListsRoundTripWithinTheirSize)
{
    vemNamedValue items[3] = {};
    items[0].name = const_cast<char *>("cpu");
    items[0].value = valueOf(VEM_VALUE_DOUBLE);
    items[0].value.v.d = 2.5;
    // The null name and the string value are there to cover both kinds of text an element can own,
    // next to two values of fixed width.
    items[1].name = nullptr;
    items[1].value = valueOf(VEM_VALUE_STRING);
    items[1].value.v.str = const_cast<char *>("a longer string value");
    items[2].name = const_cast<char *>("when");
    items[2].value = valueOf(VEM_VALUE_TIME64);
    items[2].value.v.t = 1700000000;
    vemAttrList list{3, items};
    Bytes out;
    ASSERT_TRUE(encodeWith([&](XDR *x) { return xdr_vemAttrList(x, &list, nullptr); }, out));
    EXPECT_LE(static_cast<int>(out.size()), xdrsize_vemAttrList(&list));

    Decoder d(out);
    vemAttrList back{};
    ASSERT_EQ(xdr_vemAttrList(&d.x, &back, nullptr), 1);
    ASSERT_EQ(back.count, 3);
    EXPECT_STREQ(back.items[0].name, "cpu");
    EXPECT_EQ(back.items[0].value.v.d, 2.5);
    EXPECT_STREQ(back.items[1].name, ""); // a null name arrives empty
    EXPECT_STREQ(back.items[1].value.v.str, "a longer string value");
    EXPECT_EQ(back.items[2].value.v.t, 1700000000);
    EXPECT_EQ(d.pos(), out.size());
    // The codec that decoded the list also releases it. It has to reset items and count too, so
    // that the record no longer refers to freed memory.
    EXPECT_EQ(xdr_vemFree(vemCodecOf<xdr_vemAttrList>, &back, nullptr), 1);
    EXPECT_EQ(back.items, nullptr);
    EXPECT_EQ(back.count, 0);

    vemAttrList empty{0, nullptr};
    ASSERT_TRUE(encodeWith([&](XDR *x) { return xdr_vemAttrList(x, &empty, nullptr); }, out));
    EXPECT_EQ(out, (words({0})));
    EXPECT_EQ(xdrsize_vemAttrList(&empty), 4);

    // A count no buffer could carry fails before anything is allocated; a list cut in its
    // third element fails and leaves nothing behind.
    Decoder huge(words({0x10000000}) + out);
    vemAttrList h{};
    EXPECT_EQ(xdr_vemAttrList(&huge.x, &h, nullptr), 0);
    EXPECT_EQ(h.items, nullptr);
    ASSERT_TRUE(encodeWith([&](XDR *x) { return xdr_vemAttrList(x, &list, nullptr); }, out));
    // The third element takes more than six bytes, so the cut falls inside it, after two elements
    // that already own decoded strings which must be released.
    Bytes cut(out.begin(), out.end() - 6);
    Decoder dc(cut);
    vemAttrList partial{};
    EXPECT_EQ(xdr_vemAttrList(&dc.x, &partial, nullptr), 0);
    EXPECT_EQ(partial.items, nullptr);
    EXPECT_EQ(partial.count, 0);
}

// A counted list of strings written the way the record codecs write theirs.
struct StrList {
    // While decoding, this is the number of strings read so far, which is what the free branch
    // relies on to know how many entries to release.
    int count;
    char **texts;
};

// One function serves three directions. Freeing returns early, encoding writes the count and then
// the strings, and decoding allocates the array and raises the count string by string.
int xdr_strList(XDR *x, StrList *l, vemHeader *)
{
    if (x->x_op == XDR_FREE) {
        for (int i = 0; i < l->count; i++)
            xdr_vemString(x, &l->texts[i]);
        free(l->texts);
        l->texts = nullptr;
        l->count = 0;
        return 1;
    }
    // The count goes through a local, so an unchecked number from the wire never reaches the
    // record.
    int32_t count = l->count;
    if (!xdr_int(x, &count))
        return 0;
    if (x->x_op == XDR_DECODE) {
        // Both fields are cleared before the count is judged, so a failure from here on leaves a
        // list that can be freed.
        l->count = 0;
        l->texts = nullptr;
        // Each string needs at least its 4-byte length word, so with 40 bytes left no more than 10
        // strings can follow, and a larger count fails before calloc. A count of 0 succeeds
        // without an array, and a negative one fails.
        if (count <= 0 || static_cast<uint32_t>(count) > xdrRemaining_(x) / 4)
            return count == 0;
        l->texts = static_cast<char **>(calloc(static_cast<size_t>(count), sizeof(char *)));
        if (l->texts == nullptr)
            return 0;
    }
    for (int i = 0; i < count; i++) {
        if (!xdr_vemString(x, &l->texts[i])) {
            if (x->x_op == XDR_DECODE) {
                // Entries 0 to i - 1 are decoded and the failed one owns nothing, so the count is
                // set to i before releasing. The stream is still in decoding mode, so the release
                // goes through xdr_vemFree, which calls this function again to free.
                l->count = i;
                xdr_vemFree(vemCodecOf<xdr_strList>, l, nullptr);
            }
            return 0;
        }
        if (x->x_op == XDR_DECODE)
            l->count = i + 1;
    }
    return 1;
}

TEST(VemCodec, AListCutInItsFourthStringLeavesNothing)
{
    char *texts[5] = {const_cast<char *>("one"), const_cast<char *>("two"),
                      const_cast<char *>("three"), const_cast<char *>("four"),
                      const_cast<char *>("five")};
    StrList l{5, texts};
    Bytes out;
    ASSERT_TRUE(encodeWith([&](XDR *x) { return xdr_strList(x, &l, nullptr); }, out));
    int size = 4;
    for (char *t : texts)
        size += xdrsize_vemString(t);
    EXPECT_LE(static_cast<int>(out.size()), size);
    // Up to the middle of the fourth string.
    size_t fourth = 4 + 8 + 8 + 12;
    // The count takes 4 bytes, "one" and "two" 8 each and "three" 12, so the fourth string starts
    // at 32. Six more bytes keep its length word and two of its four characters.
    Bytes cut(out.begin(), out.begin() + static_cast<long>(fourth + 6));
    Decoder d(cut);
    StrList back{};
    EXPECT_EQ(xdr_strList(&d.x, &back, nullptr), 0);
    EXPECT_EQ(back.count, 0);
    EXPECT_EQ(back.texts, nullptr);
}

// Size functions against real encodings: each bound holds, and is never more than a word of
// padding per item above.
TEST(VemCodec, SizesAreUpperBounds)
{
    // The short texts run through each remainder of a division by four, where padding changes. The
    // long ones do the same check at a size where an error per character would show.
    std::vector<std::string> texts = {
        "", "a", "ab", "abc", "abcd", "abcde", std::string(1000, 'x'), std::string(1023, 'y')};
    for (const std::string &t : texts) {
        char *p = const_cast<char *>(t.c_str());
        Bytes out;
        // The default buffer of 1024 would be too small for the longest text, which takes 4 + 1024
        // = 1028 bytes. The named value below carries that text twice and so needs more than 2048.
        ASSERT_TRUE(encodeWith([&](XDR *x) { return xdr_vemString(x, &p); }, out, 2048));
        EXPECT_LE(static_cast<int>(out.size()), xdrsize_vemString(p)) << t.size();
        EXPECT_LE(xdrsize_vemString(p) - static_cast<int>(out.size()), 4) << t.size();
        vemToken tok{static_cast<int>(t.size()), p};
        ASSERT_TRUE(encodeWith([&](XDR *x) { return xdr_vemToken(x, &tok); }, out, 2048));
        EXPECT_LE(static_cast<int>(out.size()), xdrsize_vemToken(&tok)) << t.size();
        vemNamedValue nv{p, valueOf(VEM_VALUE_STRING)};
        nv.value.v.str = p;
        ASSERT_TRUE(encodeWith(
            [&](XDR *x) {
                return xdr_vemLenRecord(x, &nv, nullptr, vemElemOf<xdr_vemNamedValue>, nullptr);
            },
            out, 4096));
        // The size of a named value leaves out the length prefix that xdr_vemLenRecord puts in
        // front, so its 4 bytes are added here.
        EXPECT_LE(static_cast<int>(out.size()), 4 + xdrsize_vemNamedValue(&nv)) << t.size();
        // A buffer of exactly the bound is enough.
        size_t bound = static_cast<size_t>(xdrsize_vemString(p));
        EXPECT_TRUE(encodeWith([&](XDR *x) { return xdr_vemString(x, &p); }, out, bound));
    }
    // A null string takes only 4 bytes on the wire, so 8 is a bound here as well.
    EXPECT_EQ(xdrsize_vemString(nullptr), 8);
    EXPECT_EQ(xdrsize_vemPresent16(1), 16);
    EXPECT_EQ(xdrsize_vemPresent16(0), 0);
    // The argument only says whether the item is present: 3 gives the same 4 bytes as 1 would, not
    // three times as many.
    EXPECT_EQ(xdrsize_vemPresent4(3), 4);
    EXPECT_EQ(xdrsize_vemPresent4(0), 0);
}

} // namespace
