// Container, activity, host and parameter records: byte vectors, version gates, limit counts
// that differ from the record's, and decodes that fail cleanly.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <vector>

#include "orch/client/vemgeneric.h"
#include "orch/client/vemrec.h"
#include "orch/client/vemrecfree.h"
#include "tests/orch/client/wirebytes.h"

namespace
{

// An encoded record opens with a length that counts its own four bytes, so two 64-bit limits give
// 4 + 16 = 20. Each limit is split into two words, low half first: 1 becomes 1, 0 and 4294967296,
// which is 2 to the 32nd, becomes 0, 1. The second value is chosen so that swapped halves would
// show.
TEST(VemRecords, LimitPairIsLengthPrefixedLowWordFirst)
{
    vemLimitPair p{1, 4294967296LL};
    Bytes b = encodeWith([&](XDR *x, vemHeader *h) {
        return xdr_vemLenRecord(
            x, &p, h,
            [](XDR *xx, void *r, vemHeader *hh, void *) {
                // The length-prefix helper hands its element over as void pointer, so this lambda
                // restores the type before calling the real codec. The last argument, passed as
                // nullptr below, is not needed here.
                return xdr_vemLimitPair(xx, static_cast<vemLimitPair *>(r), hh);
            },
            nullptr);
    });
    EXPECT_EQ(b, words({20, 1, 0, 0, 1}));
}

TEST(VemRecords, StartRequestCarriesItsLastWordFromVersionFive)
{
    // Only the spec and its command are on the heap, because they end in freeActivitySpec. The
    // request itself lives on the stack and borrows string literals, so it must never go to
    // freeContainerStartReq.
    vemActivitySpec *spec = newActivitySpec();
    spec->command = strdup("sleep 1");
    vemContainerStartReq req{};
    req.text1 = const_cast<char *>("a");
    req.text2 = const_cast<char *>("b");
    req.spec = spec;
    req.word1 = 7;
    // The codec takes the address of a pointer, not of the record. That lets the same signature
    // serve decoding, where the pointer starts null and the codec supplies the record.
    vemContainerStartReq *p = &req;
    auto enc = [&](XDR *x, vemHeader *h) { return xdr_vemContainerStartReq(x, &p, h); };
    Bytes v4 = encodeWith(enc, 4);
    Bytes v5 = encodeWith(enc, 5);
    // One XDR word is four bytes, so version 5 must be exactly that much longer. The next check
    // pins the extra word to the very end, where a version 4 reader would not expect it.
    ASSERT_EQ(v5.size(), v4.size() + 4);
    EXPECT_EQ(Bytes(v5.end() - 4, v5.end()), words({7}));
    // The size function gives an upper bound for a buffer, so the encoding may be shorter but not
    // longer.
    EXPECT_LE(static_cast<int>(v5.size()), xdrsize_vemContainerStartReq(&req));
    // Round trip: the decoded spec keeps command and limits.
    vemContainerStartReq *back = nullptr;
    ASSERT_TRUE(decodeWith(
        v5, [&](XDR *x, vemHeader *h) { return xdr_vemContainerStartReq(x, &back, h); }));
    EXPECT_STREQ(back->spec->command, "sleep 1");
    // No limit was set by hand, so the -1 comes from newActivitySpec and has to survive the trip
    // as a signed 64-bit value. Index 7 is the last of the eight, which shows the whole array was
    // carried.
    EXPECT_EQ(back->spec->limits[7].hard, -1);
    EXPECT_EQ(back->word1, 7);
    freeContainerStartReq(back);
    freeActivitySpec(spec);
}

// A spec on the wire with the given limit count and pairs valued i+1.
Bytes specWithLimits(uint32_t count)
{
    Bytes b = words({0, 0, 0, 0, 0, 0, 0, 0}); // command ... envCount, all empty
    // command "", jobController "", period 0, user "", umask 0, aux "", envCount 0: seven
    // fields; the eighth word above is the limit count's place, set below.
    b.resize(7 * 4);
    // The count lands at byte 28, straight after the seven empty fields. The oversized case in the
    // test below patches that same offset, so a change to the leading fields has to be made in
    // both places.
    Bytes c = words({count});
    b.insert(b.end(), c.begin(), c.end());
    for (uint32_t i = 0; i < count; i++) {
        // One limit pair as sent: length 20, then soft and hard, each with its low word first. For
        // i = 2 this is 20, 3, 0, 3, 0, so both limits read back as 3.
        Bytes p = words({20, i + 1, 0, i + 1, 0});
        b.insert(b.end(), p.begin(), p.end());
    }
    return b;
}

// With a count of 3, slots 0 to 2 take 1 to 3 and the other five keep -1. With 11, the first eight
// pairs fill the array and the three surplus ones have no slot, yet the decode still succeeds.
// 0x7fffffff must be turned down.
TEST(VemRecords, LimitCountsOtherThanEight)
{
    struct Case {
        uint32_t count;
        bool ok;
    };
    for (Case c : {Case{3, true}, Case{8, true}, Case{11, true}, Case{0x7fffffff, false}}) {
        SCOPED_TRACE(c.count);
        vemActivitySpec *spec = nullptr;
        // The huge count is not passed to the helper, which would try to build over two billion
        // pairs of 20 bytes. A body with no pairs is built instead and its count word is
        // overwritten afterwards, giving a count with no data behind it.
        Bytes b = specWithLimits(c.count > 100 ? 0 : c.count);
        if (c.count > 100)
            memcpy(&b[28], words({c.count}).data(), 4);
        bool ok =
            decodeWith(b, [&](XDR *x, vemHeader *h) { return xdr_vemActivitySpec(x, &spec, h); });
        EXPECT_EQ(ok, c.ok);
        // After a failed decode the pointer must still be null, so there is nothing to free, and
        // the limit checks below would dereference null without the continue.
        if (!ok) {
            EXPECT_EQ(spec, nullptr);
            continue;
        }
        // Slots the sender filled hold i + 1; those beyond its count hold -1, the same default a
        // new spec has.
        for (uint32_t i = 0; i < VEM_RLIMIT_COUNT; i++)
            EXPECT_EQ(spec->limits[i].soft, i < c.count ? static_cast<int64_t>(i + 1) : -1) << i;
        freeActivitySpec(spec);
    }
}

TEST(VemRecords, EmptyContainerListAndCutReplies)
{
    vemContainerList empty{0, nullptr};
    Bytes b = encodeWith([&](XDR *x, vemHeader *h) { return xdr_vemContainerList(x, &empty, h); });
    EXPECT_EQ(b, words({0}));
    // The count starts at 5 so that a decoder which returned success without storing the zero
    // would be noticed.
    vemContainerList back{5, nullptr};
    ASSERT_TRUE(
        decodeWith(b, [&](XDR *x, vemHeader *h) { return xdr_vemContainerList(x, &back, h); }));
    EXPECT_EQ(back.count, 0);
    EXPECT_EQ(back.items, nullptr);

    // A start reply cut after its id fails and leaves nothing behind (the sanitizer checks).
    Bytes cut = words({3, 0x31303100});
    // The cut bytes are one complete text, length 3 and "101", with no field after it. The decoder
    // has therefore already taken in a text when it fails, and has to release it along with the
    // record.
    vemContainerStartReply *r = nullptr;
    EXPECT_FALSE(decodeWith(
        cut, [&](XDR *x, vemHeader *h) { return xdr_vemContainerStartReply(x, &r, h); }));
    EXPECT_EQ(r, nullptr);

    // A list announcing more containers than bytes can carry is refused before allocating.
    vemContainerList big{};
    EXPECT_FALSE(decodeWith(words({100000000}), [&](XDR *x, vemHeader *h) {
        return xdr_vemContainerList(x, &big, h);
    }));
}

TEST(VemRecords, ContainerListRoundTrip)
{
    // The second item sets only its id, so its null host goes through the encoder as well. Neither
    // item has a spec.
    vemContainerInfo items[2] = {};
    items[0].id = const_cast<char *>("12");
    items[0].state = 2;
    items[0].host = const_cast<char *>("hosta");
    items[0].startTime = 1700000000;
    items[0].pid = 77;
    items[1].id = const_cast<char *>("3");
    vemContainerList l{2, items};
    Bytes b = encodeWith([&](XDR *x, vemHeader *h) { return xdr_vemContainerList(x, &l, h); });
    EXPECT_LE(static_cast<int>(b.size()), xdrsize_vemContainerList(&l));
    vemContainerList back{};
    ASSERT_TRUE(
        decodeWith(b, [&](XDR *x, vemHeader *h) { return xdr_vemContainerList(x, &back, h); }));
    ASSERT_EQ(back.count, 2);
    EXPECT_STREQ(back.items[0].host, "hosta");
    EXPECT_EQ(back.items[0].startTime, 1700000000);
    EXPECT_EQ(back.items[0].pid, 77);
    // The item was sent with a null spec, yet the decoded one has a real record filled with -1
    // limits. Readers of a decoded list can follow the pointer in this case without a null check.
    EXPECT_EQ(back.items[0].spec->limits[0].soft, -1);
    // The list struct is on the stack, so this call releases what hangs from it and resets items
    // to null, leaving no stale pointer behind.
    freeContainerInfoList(&back);
    EXPECT_EQ(back.items, nullptr);
}

TEST(VemRecords, HostInfoRequestAndReply)
{
    // The array ends in a null pointer that is not sent: the wire carries a count of 2 and two
    // texts. The decoder puts the terminator back itself, which the check on hostNames[2]
    // confirms.
    char *names[] = {const_cast<char *>("h1"), const_cast<char *>("h2"), nullptr};
    vemHostInfoReq req{const_cast<char *>(""), 2, names};
    Bytes b = encodeWith([&](XDR *x, vemHeader *h) { return xdr_vemHostInfoReq(x, &req, h); });
    EXPECT_EQ(b, words({0, 2, 2, 0x68310000, 2, 0x68320000}));
    vemHostInfoReq back{};
    ASSERT_TRUE(
        decodeWith(b, [&](XDR *x, vemHeader *h) { return xdr_vemHostInfoReq(x, &back, h); }));
    EXPECT_EQ(back.hostNames[2], nullptr);
    XDR fx;
    // Decoded records are released by running their own codec in the XDR_FREE direction. No bytes
    // are read or written then, so the stream has a null buffer of size zero and the header may be
    // null.
    xdrmem_create(&fx, nullptr, 0, XDR_FREE);
    xdr_vemHostInfoReq(&fx, &back, nullptr);
    XDR_DESTROY(&fx);

    char *attrs[] = {const_cast<char *>("a"), const_cast<char *>("b"), nullptr};
    vemValue vals[2] = {};
    vals[0].kind = VEM_VALUE_INT;
    vals[0].v.i = 4;
    vals[1].kind = VEM_VALUE_STRING;
    vals[1].v.str = const_cast<char *>("x");
    // An entry has no value count of its own; it holds one value per attribute name in the reply,
    // here two. The trailing empty entry lies outside the count of 1 and is not sent.
    vemHostInfoEntry e[] = {{const_cast<char *>("h"), 1, vals}, {}};
    vemHostInfoReply r{2, attrs, 1, e};
    b = encodeWith([&](XDR *x, vemHeader *h) { return xdr_vemHostInfoReply(x, &r, h); });
    // 2, "a", "b", 1, then one length-prefixed entry: host, state, two bare values.
    Bytes expect =
        words({2, 1, 0x61000000, 1, 0x62000000, 1, 36, 1, 0x68000000, 1, 5, 4, 13, 1, 0x78000000});
    EXPECT_EQ(b, expect);
    // The entry length of 36 in the expected bytes is 4 for itself, 8 for the host "h", 4 for the
    // state, 8 for the integer value and 12 for the string value. A value is a kind word followed
    // by its content, with no length of its own.
    vemHostInfoReply rb{};
    ASSERT_TRUE(
        decodeWith(b, [&](XDR *x, vemHeader *h) { return xdr_vemHostInfoReply(x, &rb, h); }));
    EXPECT_STREQ(rb.entries[0].values[1].v.str, "x");
    EXPECT_EQ(rb.attrNames[2], nullptr);
    xdrmem_create(&fx, nullptr, 0, XDR_FREE);
    xdr_vemHostInfoReply(&fx, &rb, nullptr);
    XDR_DESTROY(&fx);
}

TEST(VemRecords, FourWordsBothWays)
{
    // Both names of the codec: the record codec's form and the plain one.
    using Codec = std::function<int(XDR *, vemInt4 *, vemHeader *)>;
    // The two functions differ only in whether they take a header, so the lambda drops it and one
    // loop can hold both to the same bytes.
    const Codec codecs[] = {xdr_vemWords4,
                            [](XDR *x, vemInt4 *r, vemHeader *) { return xdr_vemInt4(x, r); }};
    for (const Codec &codec : codecs) {
        vemInt4 four{1, -2, 3, 4};
        Bytes b = encodeWith([&](XDR *x, vemHeader *h) { return codec(x, &four, h); });
        EXPECT_EQ(b, words({1, static_cast<uint32_t>(-2), 3, 4}));
        // Starting from nines makes a word that the decoder skipped stand out from one it really
        // read.
        vemInt4 back{9, 9, 9, 9};
        ASSERT_TRUE(decodeWith(b, [&](XDR *x, vemHeader *h) { return codec(x, &back, h); }));
        EXPECT_EQ(back.word1, 1);
        EXPECT_EQ(back.word2, -2);
        EXPECT_EQ(back.word3, 3);
        EXPECT_EQ(back.word4, 4);
        // Twelve bytes hold three of the four words, so the decode fails on the last one. The
        // caller's old 9 must not survive that failure in word4.
        b.resize(12);
        back = vemInt4{9, 9, 9, 9};
        EXPECT_FALSE(decodeWith(b, [&](XDR *x, vemHeader *h) { return codec(x, &back, h); }));
        EXPECT_EQ(back.word4, 0); // cleared before the words were read
    }
}

// Each size bound against what its codec writes, with every text of the record of one length:
// lengths of 1 and 2 modulo 4 leave a text's size no slack over its encoding.
TEST(VemRecords, SizeBoundsHoldTheirEncodings)
{
    auto idNameElem = [](XDR *x, void *r, vemHeader *h, void *) -> int {
        return xdr_vemIdName(x, static_cast<vemIdName *>(r), h);
    };
    // A text takes a length word plus its bytes rounded up to a multiple of four: "" takes 4
    // bytes, "a" to "abcd" take 8, "abcde" takes 12 and "abcdefghi" takes 16. The lengths cover
    // every remainder modulo 4, and some cross into a further word.
    for (const char *c : {"", "a", "ab", "abc", "abcd", "abcde", "abcdefghi"}) {
        SCOPED_TRACE(std::string("texts \"") + c + "\"");
        char *tx = const_cast<char *>(c);
        struct Case {
            const char *what;
            Bytes encoded;
            int size;
        };
        // Encodings are made as each case is added, while the records they come from are in scope,
        // and are compared together at the end of the pass.
        std::vector<Case> cases;

        vemContainerSignalReq sig{tx, 9, 1};
        cases.push_back({"signal request", encodeWith([&](XDR *x, vemHeader *h) {
                             vemContainerSignalReq *p = &sig;
                             return xdr_vemContainerSignalReq(x, &p, h);
                         }),
                         xdrsize_vemTextPlus16(&sig)});

        char *attrs[] = {tx, tx, nullptr};
        vemValue vals[2] = {};
        vals[0].kind = VEM_VALUE_INT;
        vals[0].v.i = 4;
        vals[1].kind = VEM_VALUE_STRING;
        vals[1].v.str = tx;
        vemHostInfoEntry e[] = {{tx, 1, vals}, {tx, 2, vals}, {}};
        vemHostInfoReply hr{2, attrs, 2, e};
        cases.push_back({"host information reply", encodeWith([&](XDR *x, vemHeader *h) {
                             return xdr_vemHostInfoReply(x, &hr, h);
                         }),
                         xdrsize_vemHostInfoReply(&hr)});

        char *texts[] = {tx, tx, tx};
        vemStringList sl{3, texts};
        cases.push_back({"reply 40", encodeWith([&](XDR *x, vemHeader *h) {
                             return xdr_vemReply40(x, &sl, h);
                         }),
                         xdrsize_vemReply40(&sl)});

        // The second record mixes null and present texts, since a null text still costs a length
        // word on the wire and the size function has to count it without reading through the
        // pointer.
        vemTextRec5 r5[] = {{tx, tx, tx, tx, tx}, {tx, nullptr, tx, nullptr, tx}};
        vemTextRec5List l5{2, r5};
        cases.push_back({"five-text list", encodeWith([&](XDR *x, vemHeader *h) {
                             return xdr_vemTextRec5List(x, &l5, h);
                         }),
                         xdrsize_vemTextRec5List(&l5)});

        vemIdName ids[] = {{1, tx}, {2, tx}};
        // The list is put together by hand here: a count word, then each record with its own
        // length prefix. The bound for the whole list must cover all of those prefixes too.
        cases.push_back({"identifier/name list", encodeWith([&](XDR *x, vemHeader *h) {
                             int32_t n = 2;
                             return xdr_int(x, &n) &&
                                    xdr_vemLenRecord(x, &ids[0], h, idNameElem, nullptr) &&
                                    xdr_vemLenRecord(x, &ids[1], h, idNameElem, nullptr);
                         }),
                         xdrsize_vemIdNameList(ids, 2)});

        vemIdText3 i3[] = {{1, tx, tx, tx}, {2, tx, nullptr, tx}};
        vemIdText3List l3{2, i3};
        cases.push_back({"identifier/three-text list", encodeWith([&](XDR *x, vemHeader *h) {
                             return xdr_vemIdText3List(x, &l3, h);
                         }),
                         xdrsize_vemIdText3List(&l3)});

        // The second group has a null text and no members, so the size function meets an empty
        // inner list beside a filled one. The first group reuses the two records from the case
        // above.
        vemIdText3Group groups[] = {{tx, tx, 2, i3}, {tx, nullptr, 0, nullptr}};
        vemIdText3GroupList gl{2, groups};
        cases.push_back({"group list", encodeWith([&](XDR *x, vemHeader *h) {
                             return xdr_vemIdText3GroupList(x, &gl, h);
                         }),
                         xdrsize_vemIdText3GroupList(&gl)});

        vemSlotItem items[] = {{tx, 1}, {tx, 2}};
        vemSlotPlanRec plan{tx, tx, 1, 2, tx, 2, items, tx};
        // The entry points to a plan, which in turn points to its items, so the bound has to
        // follow both levels and add the texts found at each.
        vemSlotPlanEntry pe{tx, tx, 3, 4, &plan};
        cases.push_back({"slot-plan entry", encodeWith([&](XDR *x, vemHeader *h) {
                             return xdr_vemSlotPlanEntry(x, &pe, h);
                         }),
                         xdrsize_vemSlotPlanEntry(&pe)});

        for (const Case &k : cases)
            EXPECT_LE(static_cast<int>(k.encoded.size()), k.size) << k.what;
    }

    // Empty and missing records.
    vemTextRec5List none5{0, nullptr};
    // A negative count is to be sized like an empty list, at one count word, rather than
    // multiplied into a negative or wrapped size.
    vemIdText3List none3{-1, nullptr};
    vemIdText3GroupList noneG{0, nullptr};
    const int sizes[] = {xdrsize_vemTextPlus16(nullptr),       xdrsize_vemHostInfoReply(nullptr),
                         xdrsize_vemTextRec5List(nullptr),     xdrsize_vemIdText3List(nullptr),
                         xdrsize_vemIdText3GroupList(nullptr), xdrsize_vemSlotPlanEntry(nullptr)};
    // A null record has size 0, whereas a list that exists but is empty has size 4 for its count,
    // as the checks after this loop show.
    for (int size : sizes)
        EXPECT_EQ(size, 0);
    EXPECT_EQ(xdrsize_vemTextRec5List(&none5), 4);
    EXPECT_EQ(xdrsize_vemIdText3List(&none3), 4);
    EXPECT_EQ(xdrsize_vemIdText3GroupList(&noneG), 4);
    EXPECT_EQ(xdrsize_vemIdNameList(nullptr, 0), 4);
}

// Replies cut inside an element: each decode fails and keeps nothing of what it read before the
// cut (the leak check at exit shows it).
TEST(VemRecords, RepliesCutInsideAnElementKeepNothing)
{
    using Decode = std::function<bool(XDR *, vemHeader *)>;
    // Each decode lambda owns its record and drops it on return without freeing it. Anything the
    // codec failed to release is then unreachable, which is what lets a leak checker see it.
    struct Case {
        const char *what;
        Bytes bytes;
        Decode decode;
    } cases[] = {
        {"parameter entry cut after its second text", words({1, 0x61000000, 1, 0x62000000}),
         [](XDR *x, vemHeader *h) {
             vemParamEntry e{};
             return xdr_vemParamEntry(x, &e, h) != 0;
         }},
        {"parameter list, its entry cut after the first text", words({1, 12, 1, 0x61000000}),
         [](XDR *x, vemHeader *h) {
             // The entry's length of 12 covers itself and the 8-byte text "a", so it agrees with
             // the bytes present. The failure therefore comes from the missing second text inside
             // the entry, not from a wrong length.
             vemParamList l{};
             return xdr_vemParamList(x, &l, h) != 0;
         }},
        {"release event, its second pair cut after the host",
         words({1, 1, 0x61000000, 0, 1, 2, 1, 0x68000000, 3, 1, 0x68000000}),
         [](XDR *x, vemHeader *h) { return xdr_vemReleaseEvent(x, h) != nullptr; }},
        {"pending releases, the entry's word missing", words({1, 1, 0x61000000, 0, 0, 0}),
         [](XDR *x, vemHeader *h) {
             // The six words are a count of 1, the id "a", an empty text, kind 0 and a pair count
             // of 0. The entry is thus complete and only the word that belongs to it is absent.
             vemPendingReleases p{};
             return xdr_vemPendingReleases(x, &p, h) != 0;
         }},
        {"host information, the entry cut inside its value",
         words({1, 1, 0x61000000, 1, 24, 1, 0x68000000, 1, 13, 1}),
         [](XDR *x, vemHeader *h) {
             // The entry length of 24 matches what is there: 4 + 8 for the host, 4 for the state
             // and 8 for a string kind and its length. The string claims one byte and the data
             // ends, after the attribute names and the host have been read.
             vemHostInfoReply r{};
             return xdr_vemHostInfoReply(x, &r, h) != 0;
         }},
        {"host information entry cut before its state", words({1, 0x68000000}),
         [](XDR *x, vemHeader *h) {
             vemHostInfoReply r{};
             // The entry codec learns from the reply how many values to read, so a direct call has
             // to set attrCount first. With 0 there would be no value to be cut in the next case.
             r.attrCount = 1;
             vemHostInfoEntry e{};
             return xdr_vemHostInfoEntry(x, &e, h, &r) != 0;
         }},
        {"host information entry cut inside its value", words({1, 0x68000000, 1, 13, 1}),
         [](XDR *x, vemHeader *h) {
             vemHostInfoReply r{};
             r.attrCount = 1;
             vemHostInfoEntry e{};
             return xdr_vemHostInfoEntry(x, &e, h, &r) != 0;
         }},
        {"registration cut after its texts", words({1, 0x61000000, 1, 0x62000000}),
         [](XDR *x, vemHeader *h) {
             vemRegisterReq r{};
             return xdr_vemRegisterReq(x, &r, h) != 0;
         }},
        {"registration cut after its name", words({1, 0x61000000}),
         [](XDR *x, vemHeader *h) {
             // Here the second text is missing, while in the case above both texts arrive and the
             // number words after them are missing.
             vemRegisterReq r{};
             return xdr_vemRegisterReq(x, &r, h) != 0;
         }},
    };
    for (const Case &c : cases)
        EXPECT_FALSE(decodeWith(c.bytes, c.decode)) << c.what;
}

TEST(VemRecords, ParamListOfNoEntriesIsOneWord)
{
    vemParamList l{0, nullptr};
    Bytes b = encodeWith([&](XDR *x, vemHeader *h) { return xdr_vemParamList(x, &l, h); });
    EXPECT_EQ(b, words({0}));
}

} // namespace

namespace
{

TEST(VemRecords, AllocationEventAlternatesPairsAndLists)
{
    // Each pair is 16 bytes: 4 for the length, 8 for the two-letter host and 4 for the slots. An
    // empty attribute list is 8: its length and a zero count. They go out as pair, list, pair,
    // list, so a host's list follows it directly.
    vemHostSlot slots[2] = {{const_cast<char *>("h1"), 1}, {const_cast<char *>("h2"), 2}};
    vemAttrList attrs[2] = {{0, nullptr}, {0, nullptr}};
    vemAllocEvent ev{const_cast<char *>("a"), const_cast<char *>("c"), 2, slots, attrs, nullptr};
    Bytes b = encodeWith([&](XDR *x, vemHeader *h) { return xdr_vemAllocEvent(x, &ev, h); });
    Bytes expect = words({1, 0x61000000, 1, 0x63000000, 2, 16, 2, 0x68310000, 1, 8, 0, 16, 2,
                          0x68320000, 2, 8, 0, 0});
    EXPECT_EQ(b, expect);
    EXPECT_LE(static_cast<int>(b.size()), xdrsize_vemAllocEvent(&ev));
    vemAllocEvent *back = nullptr;
    ASSERT_TRUE(decodeWith(b, [&](XDR *x, vemHeader *h) {
        // This decoder allocates the record and returns it, with null as its only sign of failure,
        // so the lambda turns the pointer into the success flag.
        back = xdr_vemAllocEventNew(x, h);
        return back != nullptr;
    }));
    EXPECT_EQ(back->hosts[1].slots, 2);
    freeAllocEvent(back);
    // Cut short, it gives nothing and keeps nothing.
    b.resize(b.size() - 12);
    EXPECT_FALSE(
        decodeWith(b, [&](XDR *x, vemHeader *h) { return xdr_vemAllocEventNew(x, h) != nullptr; }));
}

TEST(VemRecords, ReleaseEventsInBothLayouts)
{
    // One entry: id "a", text1 "", kind 1, one pair (h, 3); the long layout adds names.
    Bytes shortB = words({1, 1, 0x61000000, 0, 1, 1, 1, 0x68000000, 3, 0, 9});
    vemReleaseEvent *ev = nullptr;
    ASSERT_TRUE(decodeWith(shortB, [&](XDR *x, vemHeader *h) {
        ev = xdr_vemReleaseEvent(x, h);
        return ev != nullptr;
    }));
    // The entries field is untyped because the layouts store it differently: an array of records
    // in the short one, an array of pointers to records in the long one. The cast and the free
    // function must both match the decoder that was used.
    auto *entries = static_cast<vemReleaseEntry *>(ev->entries);
    EXPECT_EQ(entries[0].kind, 1);
    EXPECT_EQ(entries[0].pairs[0].slots, 3);
    EXPECT_EQ(ev->word1, 9);
    freeReleaseEvent(ev);

    // Read in order: one entry, id "a", empty text1, kind 0, one pair of "h" and 3, then the part
    // the short layout lacks, one name "n". The last two words, 0 and 9, close the event as in the
    // short form.
    Bytes longB = words({1, 1, 0x61000000, 0, 0, 1, 1, 0x68000000, 3, 1, 1, 0x6e000000, 0, 9});
    ASSERT_TRUE(decodeWith(longB, [&](XDR *x, vemHeader *h) {
        ev = xdr_vemReleaseEventEx(x, h);
        return ev != nullptr;
    }));
    auto **longEntries = static_cast<vemReleaseEntry **>(ev->entries);
    EXPECT_STREQ(longEntries[0]->names[0], "n");
    freeReleaseEventEx(ev);
}

TEST(VemRecords, ConsumerAndRegistrationRecords)
{
    char *names[] = {const_cast<char *>("u")};
    int ext[4] = {1, 2, 3, 4};
    // The two zero counts and the null text each cost one zero word, which gives the three zeros
    // between the name "u" and 5 in the expected bytes.
    vemConsumerInfo c{
        const_cast<char *>("c"), 1, names, 0, nullptr, 0, nullptr, nullptr, 5, 6, ext};
    Bytes plain = encodeWith([&](XDR *x, vemHeader *h) { return xdr_vemConsumerInfo(x, &c, h); });
    Bytes extended =
        encodeWith([&](XDR *x, vemHeader *h) { return xdr_vemConsumerInfoEx(x, &c, h); });
    EXPECT_EQ(plain, words({1, 0x63000000, 1, 1, 0x75000000, 0, 0, 0, 5, 6}));
    // The extended form must add its four words strictly at the end, after the 40 bytes of the
    // plain one. The tail is cut at the plain size to check just that.
    Bytes tail(extended.begin() + static_cast<long>(plain.size()), extended.end());
    EXPECT_EQ(tail, words({1, 2, 3, 4}));
    vemConsumerInfo back{};
    ASSERT_TRUE(decodeWith(
        extended, [&](XDR *x, vemHeader *h) { return xdr_vemConsumerInfoEx(x, &back, h); }));
    EXPECT_EQ(back.ext[3], 4);
    // The record was read with the extended codec and is freed with the same one, so that the
    // separately held ext words are released too.
    XDR fx;
    xdrmem_create(&fx, nullptr, 0, XDR_FREE);
    xdr_vemConsumerInfoEx(&fx, &back, nullptr);
    XDR_DESTROY(&fx);

    // The request points to a consumer record, but none of it appears in the expected bytes: just
    // the text "n", a zero length for the null text, and the words 2 and 7.
    vemRegisterReq r{const_cast<char *>("n"), nullptr, &c, 2, 7};
    EXPECT_EQ(encodeWith([&](XDR *x, vemHeader *h) { return xdr_vemRegisterReq(x, &r, h); }),
              words({1, 0x6e000000, 0, 2, 7}));
}

} // namespace

namespace
{

TEST(VemRecords, PreferenceFormsFollowTheFlags)
{
    // The first preference has one nested entry and the second has none. The short form leaves
    // nested entries out altogether, so this entry shows up only in the long form.
    vemHostPrefEntry entry{const_cast<char *>("e"), 1, 2};
    vemHostPrefEntry *entries[] = {&entry};
    vemHostPref p1{3, const_cast<char *>("a"), nullptr, 4, 1, entries};
    vemHostPref p2{5, nullptr, nullptr, 6, 0, nullptr};
    vemHostPref *prefs[] = {&p1, &p2};
    vemAllocSpec spec{};
    spec.flags = 8;
    spec.prefCount = 2;
    spec.prefs = prefs;
    // Nine words, 36 bytes: the flags are the seventh and the preference count the last. The
    // offset of 36 used further down comes from here.
    Bytes shortHead = words({0, 0, 0, 0, 0, 0, 8, 0, 2});
    // The length of 24 is 4 for itself, 4 for the number 3, 8 for "a", 4 for the null text and 4
    // for the last number. The second preference has no text, so it comes to 20.
    Bytes p1Short = words({24, 3, 1, 0x61000000, 0, 4});
    Bytes p2Short = words({20, 5, 0, 0, 6});
    Bytes expect = shortHead;
    expect.insert(expect.end(), p1Short.begin(), p1Short.end());
    expect.insert(expect.end(), p2Short.begin(), p2Short.end());
    EXPECT_EQ(encodeWith([&](XDR *x, vemHeader *h) { return xdr_vemAllocSpec(x, &spec, h); }),
              expect);

    // 0x28: the extended codec sends long preferences, the plain one still short ones.
    spec.flags = 0x28;
    Bytes plain = encodeWith([&](XDR *x, vemHeader *h) { return xdr_vemAllocSpec(x, &spec, h); });
    Bytes ext = encodeWith([&](XDR *x, vemHeader *h) { return xdr_vemAllocSpecEx(x, &spec, h); });
    // Only the sizes are compared, because the flags word now holds 0x28 where the expected bytes
    // hold 8.
    EXPECT_EQ(plain.size(), expect.size());
    // The long form is the 24 bytes of the short one plus an entry count and a 20-byte entry,
    // which makes 48. The entry has its own length: 4 + 8 for "e" + 4 + 4.
    Bytes p1Long = words({48, 3, 1, 0x61000000, 0, 4, 1, 20, 1, 0x65000000, 1, 2});
    EXPECT_EQ(Bytes(ext.begin() + 36, ext.begin() + 36 + static_cast<long>(p1Long.size())), p1Long);
    EXPECT_LE(static_cast<int>(ext.size()), xdrsize_vemAllocSpecEx(&spec));
    vemAllocSpec back{};
    ASSERT_TRUE(
        decodeWith(ext, [&](XDR *x, vemHeader *h) { return xdr_vemAllocSpecEx(x, &back, h); }));
    ASSERT_EQ(back.prefCount, 2);
    EXPECT_STREQ(back.prefs[0]->entries[0]->text, "e");
    XDR fx;
    xdrmem_create(&fx, nullptr, 0, XDR_FREE);
    xdr_vemAllocSpecEx(&fx, &back, nullptr);
    XDR_DESTROY(&fx);

    // Without bit 8 the description ends after its fourth word.
    spec.flags = 0;
    // The spec still holds two preferences, but with the flag clear not even their count is sent,
    // so a reader must look at the flags before expecting one.
    EXPECT_EQ(encodeWith([&](XDR *x, vemHeader *h) { return xdr_vemAllocSpec(x, &spec, h); }),
              words({0, 0, 0, 0, 0, 0, 0, 0}));

    // The modify request: 0x18 long and length-prefixed, 8 short and bare.
    vemAllocModReq mod{nullptr, 1, 2, 0x18, 1, prefs};
    Bytes longMod =
        encodeWith([&](XDR *x, vemHeader *h) { return xdr_vemAllocModReq(x, &mod, h); });
    EXPECT_EQ(Bytes(longMod.begin() + 20, longMod.end()), p1Long);
    mod.flags = 8;
    Bytes shortMod =
        encodeWith([&](XDR *x, vemHeader *h) { return xdr_vemAllocModReq(x, &mod, h); });
    // The short form in a modify request has no length word, so the expected bytes skip the first
    // four of p1Short. A reader cannot step over such a preference without decoding it.
    EXPECT_EQ(Bytes(shortMod.begin() + 20, shortMod.end()),
              Bytes(p1Short.begin() + 4, p1Short.end()));
}

TEST(VemRecords, ReleaseRequestPairsAndAFailedPair)
{
    vemHostSlot hosts[] = {{const_cast<char *>("h"), 2}};
    // The expected bytes end with the pair, so the zero count and null pointer at the end of this
    // record leave no trace on the wire here.
    vemReleaseReq r{const_cast<char *>("a"), 1, 0, hosts, 0, nullptr};
    Bytes b = encodeWith([&](XDR *x, vemHeader *h) { return xdr_vemReleaseReq(x, &r, h); });
    EXPECT_EQ(b, words({1, 0x61000000, 1, 0, 16, 1, 0x68000000, 2}));
    EXPECT_LE(static_cast<int>(b.size()), xdrsize_vemReleaseReq(&r));
    // Two pairs announced, one sent: the whole record is released.
    Bytes cut = words({1, 0x61000000, 2, 0, 16, 1, 0x68000000, 2});
    vemReleaseReq back{};
    EXPECT_FALSE(
        decodeWith(cut, [&](XDR *x, vemHeader *h) { return xdr_vemReleaseReq(x, &back, h); }));
    // The first pair and the id were decoded before the second pair was found missing. The
    // caller's record must come back with null pointers, so that freeing it again could do no
    // harm.
    EXPECT_EQ(back.allocId, nullptr);
    EXPECT_EQ(back.hosts, nullptr);
}

} // namespace

namespace
{

TEST(VemRecords, AllocationRecordsPairsBeforeListsAndPendingReleases)
{
    vemAllocSpec spec{};
    vemHostSlot hosts[2] = {{const_cast<char *>("h1"), 1}, {const_cast<char *>("h2"), 2}};
    vemAttrList attrs[2] = {{0, nullptr}, {0, nullptr}};
    char *names[] = {const_cast<char *>("n")};
    // The struct order is not the wire order: both texts come last here but are sent right after
    // the id, ahead of the spec.
    vemAllocInfo a{
        const_cast<char *>("a"), &spec, 2, hosts, attrs, 1, names, const_cast<char *>("t1"),
        const_cast<char *>("t2")};
    Bytes b = encodeWith([&](XDR *x, vemHeader *h) { return xdr_vemAllocInfo(x, &a, h); });
    // id, text1, text2, spec (36 bytes with its length), count 2, both pairs, both lists, names.
    Bytes tail =
        words({2, 16, 2, 0x68310000, 1, 16, 2, 0x68320000, 2, 8, 0, 8, 0, 1, 1, 0x6e000000});
    // Unlike the allocation event, this record sends both pairs first and then both attribute
    // lists, so the two layouts cannot share one loop. Comparing from the end avoids spelling out
    // the texts and the spec.
    EXPECT_EQ(Bytes(b.end() - static_cast<long>(tail.size()), b.end()), tail);
    EXPECT_LE(static_cast<int>(b.size()), xdrsize_vemAllocInfo(&a));
    vemAllocInfoList list{1, &a};
    Bytes lb = encodeWith([&](XDR *x, vemHeader *h) { return xdr_vemAllocInfoList(x, &list, h); });
    vemAllocInfoList back{};
    ASSERT_TRUE(
        decodeWith(lb, [&](XDR *x, vemHeader *h) { return xdr_vemAllocInfoList(x, &back, h); }));
    ASSERT_EQ(back.count, 1);
    EXPECT_STREQ(back.items[0].text2, "t2");
    EXPECT_EQ(back.items[0].hosts[1].slots, 2);
    // The free direction leaves nothing behind, texts included (the sanitizer checks).
    XDR fx;
    xdrmem_create(&fx, nullptr, 0, XDR_FREE);
    xdr_vemAllocInfoList(&fx, &back, nullptr);
    XDR_DESTROY(&fx);
    EXPECT_EQ(back.items, nullptr);

    // The pointers start with a value that cannot be followed or freed, and the count with 7. A
    // decode of an empty list must overwrite all three fields without looking at what was there.
    vemPendingReleases p{7, reinterpret_cast<void *>(1), reinterpret_cast<int *>(1)};
    ASSERT_TRUE(decodeWith(words({0}),
                           [&](XDR *x, vemHeader *h) { return xdr_vemPendingReleases(x, &p, h); }));
    EXPECT_EQ(p.count, 0);
    EXPECT_EQ(p.entries, nullptr);
    EXPECT_EQ(p.entryWords, nullptr);
    // One long entry and its word.
    Bytes pb = words({1, 1, 0x61000000, 0, 0, 0, 1, 1, 0x6e000000, 42});
    ASSERT_TRUE(
        decodeWith(pb, [&](XDR *x, vemHeader *h) { return xdr_vemPendingReleasesEx(x, &p, h); }));
    // The extra word is not part of the release entry; it goes into a parallel array where index i
    // belongs to entry i.
    EXPECT_EQ(p.entryWords[0], 42);
    EXPECT_STREQ(static_cast<vemReleaseEntry **>(p.entries)[0]->names[0], "n");
    xdrmem_create(&fx, nullptr, 0, XDR_FREE);
    xdr_vemPendingReleasesEx(&fx, &p, nullptr);
    XDR_DESTROY(&fx);
    // Cut before the word: nothing stays.
    pb.resize(pb.size() - 4);
    EXPECT_FALSE(
        decodeWith(pb, [&](XDR *x, vemHeader *h) { return xdr_vemPendingReleasesEx(x, &p, h); }));
    EXPECT_EQ(p.entries, nullptr);
}

} // namespace
