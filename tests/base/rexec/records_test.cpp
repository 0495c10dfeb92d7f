// Shared record codecs: golden bytes, round trips with their version gates, size bounds.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <type_traits>

#include "base/wire/framing.h"
#include "base/wire/xdrauth.h"
#include "base/wire/xdrmisc.h"
#include "base/wire/xdrtext.h"
#include "base/rexec/xdrusage.h"
#include "tests/base/wire/xdr_testutil.h"

namespace
{

// Encodes records into a byte buffer and compares them with golden XDR bytes, then decodes those
// or hand-altered bytes into a second record and compares the fields. A QZMHeader built by peer()
// carries the other side's version, which decides whether later fields travel. Decoded records own
// heap memory, so tests release it through the codec's free operation, or the table's own free
// function, and check that the pointers become null. Several targets are filled with junk before
// decoding, which shows that the codec sets the fields itself. The xdrsize functions are checked
// separately, as upper bounds on the encoded length.
template <class T, class F> Bytes encodeRecord(F codec, T &rec, QZMHeader *hdr, size_t cap = 4096)
{
    Encoder e(cap);
    // Codecs come with or without a header parameter; the branch is chosen at compile time, so the
    // call that does not fit the codec's signature is never instantiated.
    if constexpr (std::is_invocable_v<F, XDR *, T *, QZMHeader *>)
        EXPECT_EQ(codec(&e.x, &rec, hdr), 1);
    else
        EXPECT_EQ(codec(&e.x, &rec), 1);
    return e.bytes();
}

// ---- authentication record ----

TEST(AuthRecord, IdentKindGoldenAndOldPeer)
{
    authRecord a{};
    a.uid = 1;
    a.gid = 2;
    strcpy(a.userName, "joe");
    a.kind = AUTH_IDENT;
    a.data.value = 5;
    a.options = 77;
    QZMHeader v24 = peer(24);
    Bytes b = encodeRecord(xdr_authRecord, a, &v24);
    // Encoding writes to the caller's record: the 77 is replaced by 1, and 1 is what ends the
    // golden bytes.
    EXPECT_EQ(a.options, 1);
    const std::string body = "00 00 00 01 00 00 00 02 00 00 00 03 6A 6F 65 00 00 00 00 01 "
                             "00 00 00 08 00 00 00 05";
    EXPECT_EQ(hexOf(b), body + " 00 00 00 01");

    // The same bytes without options decode for a version-5 peer.
    Decoder d(hexBytes(body));
    QZMHeader v5 = peer(5);
    authRecord back{};
    ASSERT_EQ(xdr_authRecord(&d.x, &back, &v5), 1);
    // A version-5 peer sends no options word, so the decoder stops at byte 28, the end of the
    // body, and reports the missing field as -1.
    EXPECT_EQ(back.options, -1);
    EXPECT_EQ(back.data.value, 5);
    EXPECT_STREQ(back.userName, "joe");
    EXPECT_EQ(d.pos(), 28u);
    // This is a bound, not the exact length: the record above took 32 bytes.
    EXPECT_EQ(xdrsize_authRecord(&a), 44);
}

TEST(AuthRecord, CredentialKindsRoundTripWithTheLengthTwice)
{
    for (int kind : {AUTH_COUNTED, AUTH_ZADAZ, AUTH_TOKEN}) {
        authRecord a{};
        a.uid = 1000;
        // The name has 16 characters, a multiple of four, so it travels as a 4-byte length and 16
        // bytes without padding.
        strcpy(a.userName, "a_user_of_twelve");
        a.kind = kind;
        char cred[] = "credential";
        a.data.authBase.len = 10;
        a.data.authBase.bytes = cred;
        QZMHeader v24 = peer(24);
        Bytes b = encodeRecord(xdr_authRecord, a, &v24);
        // uid gid name(4+16) kind len (len bytes+pad) options
        EXPECT_EQ(b.size(), 4u + 4 + 20 + 4 + 4 + 4 + 12 + 4);
        EXPECT_LE(b.size(), static_cast<size_t>(xdrsize_authRecord(&a)));
        // The bound is 72 for a record that encodes to 56 bytes: 4 + 4 + 20 + 4 + 4 + 4 + 12 + 4,
        // where the 10 credential bytes are padded to 12.
        EXPECT_EQ(xdrsize_authRecord(&a), 48 + 16 + 8);

        Decoder d(b);
        authRecord back{};
        ASSERT_EQ(xdr_authRecord(&d.x, &back, &v24), 1);
        EXPECT_EQ(back.kind, kind);
        EXPECT_EQ(back.data.authBase.len, 10);
        EXPECT_STREQ(back.data.authBase.bytes, "credential"); // terminated after len bytes
        EXPECT_EQ(back.options, 1);
        // The decoder allocated the credential bytes, so the record must go back through the codec
        // to release them; the pointer is cleared as well.
        xdr_freeRecord(xdrCodecOf<xdr_authRecord>, &back, &v24);
        EXPECT_EQ(back.data.authBase.bytes, nullptr);
    }
}

TEST(AuthRecord, UserNameFillsItsFieldAtMost)
{
    authRecord a{};
    // The record was zeroed, so byte 40 stays as the terminator after 39 characters.
    memset(a.userName, 'u', 39);
    a.kind = AUTH_NONE;
    QZMHeader v24 = peer(24);
    Bytes b = encodeRecord(xdr_authRecord, a, &v24);
    Decoder d(b);
    authRecord back;
    // With junk in the whole target, the name compares equal only if the decoder writes the
    // terminator itself.
    memset(&back, 0x7F, sizeof back);
    ASSERT_EQ(xdr_authRecord(&d.x, &back, &v24), 1);
    EXPECT_EQ(std::string(back.userName), std::string(39, 'u'));

    // A field with no terminator goes out as 40 characters, which no field of 40 bytes holds.
    memset(a.userName, 'v', 40);
    Bytes b40 = encodeRecord(xdr_authRecord, a, &v24);
    // The name's length word follows uid and gid, at bytes 8 to 11; 0x28 is 40.
    EXPECT_EQ(hexOf(Bytes(b40.begin() + 8, b40.begin() + 12)), "00 00 00 28");
    Decoder d40(b40);
    EXPECT_EQ(xdr_authRecord(&d40.x, &back, &v24), 0);
}

// ---- strings ----

TEST(TextCodecs, VarStringAndStringOrEmpty)
{
    char abc[] = "abc";
    char *p = abc;
    Encoder e;
    ASSERT_EQ(xdr_var_string(&e.x, &p), 1);
    EXPECT_EQ(hexOf(e.bytes()), "00 00 00 03 61 62 63 00");
    char *none = nullptr;
    Encoder refused;
    // The two string codecs differ on a null string: xdr_var_string fails, while xdr_stringOrEmpty
    // sends a zero length.
    EXPECT_EQ(xdr_var_string(&refused.x, &none), 0);
    Encoder empty;
    ASSERT_EQ(xdr_stringOrEmpty(&empty.x, &none), 1);
    EXPECT_EQ(hexOf(empty.bytes()), "00 00 00 00");
    // Only the string may be null; a null address of the string pointer fails here too.
    EXPECT_EQ(xdr_stringOrEmpty(&empty.x, nullptr), 0);

    Decoder d(e.bytes());
    // Starting from null makes the decoder allocate the string, which the XDR_FREE pass below then
    // releases.
    char *back = nullptr;
    ASSERT_EQ(xdr_stringOrEmpty(&d.x, &back), 1);
    EXPECT_STREQ(back, "abc");
    XDR f{};
    // Freeing touches no stream, so a zeroed XDR with just its operation set is enough.
    f.x_op = XDR_FREE;
    EXPECT_EQ(xdr_var_string(&f, &back), 1);
    EXPECT_EQ(back, nullptr);

    // The size is a 4-byte length plus the characters rounded up to four: 5 characters take 8,
    // giving 12. Null counts as an empty string.
    EXPECT_EQ(xdrsize_string(nullptr), 4);
    EXPECT_EQ(xdrsize_string("abc"), 8);
    EXPECT_EQ(xdrsize_string("abcd"), 8);
    EXPECT_EQ(xdrsize_string("abcde"), 12);
}

TEST(TextCodecs, StringArrayRoundTripAndFailureRelease)
{
    char a[] = "one", b[] = "two", c[] = "three";
    char *in[] = {a, b, c};
    Encoder e;
    ASSERT_EQ(xdr_stringArray(&e.x, in, 64, 3), 1);
    // No element count travels, so both sides must pass the same one. The 28 bytes are 8 for
    // "one", 8 for "two" and 12 for "three".
    EXPECT_EQ(e.bytes().size(), 8u + 8 + 12);
    Decoder d(e.bytes());
    char *out[3] = {};
    ASSERT_EQ(xdr_stringArray(&d.x, out, 64, 3), 1);
    EXPECT_STREQ(out[2], "three");
    XDR f{};
    f.x_op = XDR_FREE;
    ASSERT_EQ(xdr_stringArray(&f, out, 64, 3), 1);
    EXPECT_EQ(out[0], nullptr);

    // The third string is cut off: the two decoded ones are released.
    Bytes cut = e.bytes();
    // Of 28 bytes 24 remain: the first two strings whole, then a length of 5 followed by just 4
    // characters.
    cut.resize(cut.size() - 4);
    Decoder dc(cut);
    ASSERT_EQ(xdr_stringArray(&dc.x, out, 64, 3), 0);
    EXPECT_EQ(out[0], nullptr);
    EXPECT_EQ(out[1], nullptr);

    // Strings of an array never exceed 511 characters, whatever the maximum.
    std::string longText(512, 'z');
    char *lp = longText.data();
    Encoder le(1024);
    // The limit of 511 applies on decoding: encoding 512 characters under a maximum of 1000
    // succeeds, and the same bytes are refused below.
    ASSERT_EQ(xdr_stringArray(&le.x, &lp, 1000, 1), 1);
    Decoder ld(le.bytes());
    char *lout = nullptr;
    EXPECT_EQ(xdr_stringArray(&ld.x, &lout, 1000, 1), 0);
}

TEST(TextCodecs, FixedStringDecodesIntoItsBuffer)
{
    char area[8];
    // The second member is the longest text allowed, without its terminator, so the buffer needs
    // one byte more: 8 for 7.
    fixedString fs{area, 7};
    strcpy(area, "seven77");
    Encoder e;
    ASSERT_EQ(xdr_fixedString(&e.x, &fs), 1);
    Decoder d(e.bytes());
    // Overwriting all 8 bytes shows that decoding restores the terminator as well as the text.
    memset(area, 'X', sizeof area);
    ASSERT_EQ(xdr_fixedString(&d.x, &fs), 1);
    EXPECT_STREQ(area, "seven77");
    XDR f{};
    f.x_op = XDR_FREE;
    EXPECT_EQ(xdr_fixedString(&f, &fs), 1); // the buffer is not the codec's to free
    EXPECT_EQ(fs.buf, area);

    // A length of 8 is over the field's maximum of 7, so decoding fails although all 8 characters
    // are present.
    Decoder tooLong(hexBytes("00 00 00 08 61 61 61 61 61 61 61 61"));
    EXPECT_EQ(xdr_fixedString(&tooLong.x, &fs), 0);
}

TEST(TextCodecs, LongFixedStringTravelsInTheOverflowTable)
{
    std::string text(300, 'p');
    std::vector<char> area(4097);
    strcpy(area.data(), text.c_str());
    fixedString fs{area.data(), 4096};
    QZMHeader v24 = peer(24), v16 = peer(16);

    Bytes b24 = encodeRecord(xdr_fixedStringEx, fs, &v24);
    // The field itself goes out empty, followed by a table of one entry: id 0x14, length 0x12C
    // (300), then the text, which needs no padding.
    Bytes want = hexBytes("00 00 00 00 00 00 00 01 00 00 00 14 00 00 01 2C");
    want.insert(want.end(), text.begin(), text.end());
    EXPECT_EQ(hexOf(b24), hexOf(want));
    // A version-16 peer gets neither the table nor the text, just an empty string, so a long text
    // does not reach it.
    EXPECT_EQ(hexOf(encodeRecord(xdr_fixedStringEx, fs, &v16)), "00 00 00 00");

    Decoder d(b24);
    // Emptying the buffer first proves that the text comes from the table and is not left over
    // from encoding.
    area[0] = '\0';
    ASSERT_EQ(xdr_fixedStringEx(&d.x, &fs, &v24), 1);
    EXPECT_EQ(std::string(area.data()), text);

    // A short text to a new peer: the string and an empty table.
    strcpy(area.data(), "short");
    Bytes shortB = encodeRecord(xdr_fixedStringEx, fs, &v24);
    // Length 5, five characters and three pad bytes make 12; the last four bytes are the table's
    // zero count.
    EXPECT_EQ(hexOf(shortB), "00 00 00 05 73 68 6F 72 74 00 00 00 00 00 00 00");
    Decoder sd(shortB);
    ASSERT_EQ(xdr_fixedStringEx(&sd.x, &fs, &v24), 1);
    EXPECT_STREQ(area.data(), "short");

    // The table's text must fit the buffer as any text of the field must.
    char small[101];
    fixedString smallFs{small, 100};
    Decoder sm(b24);
    EXPECT_EQ(xdr_fixedStringEx(&sm.x, &smallFs, &v24), 0);
}

TEST(TextCodecs, OverflowTableHoldsThirtyEntries)
{
    idValueTab tab;
    // Entries need no initialisation before adding; the count does, because it tells which slots
    // are in use.
    tab.count = 0;
    for (int i = 0; i < ID_VALUE_TAB_SIZE; i++)
        ASSERT_EQ(idValueTab_add(&tab, i, "v"), 1);
    // The 31st entry is refused and the count stays at 30, so a full table is left unchanged.
    EXPECT_EQ(idValueTab_add(&tab, 99, "one too many"), 0);
    EXPECT_EQ(tab.count, ID_VALUE_TAB_SIZE);
    Encoder e;
    ASSERT_EQ(xdr_idValueTab(&e.x, &tab), 1);
    idValueTab_free(&tab);
    EXPECT_EQ(tab.entries[0].value, nullptr);
    // Freeing clears the values but keeps the count, so code that reuses a table must set the
    // count to 0 itself.
    EXPECT_EQ(tab.count, ID_VALUE_TAB_SIZE);

    Decoder d(e.bytes());
    idValueTab back;
    ASSERT_EQ(xdr_idValueTab(&d.x, &back), 1);
    EXPECT_EQ(back.count, 30);
    EXPECT_EQ(back.entries[29].id, 29);
    EXPECT_STREQ(back.entries[29].value, "v");
    idValueTab_free(&back);

    idValueTab nullText;
    nullText.count = 0;
    ASSERT_EQ(idValueTab_add(&nullText, 1, nullptr), 1);
    // A null text is stored as an empty string, so readers of an added entry need no null check.
    EXPECT_STREQ(nullText.entries[0].value, "");
    idValueTab_free(&nullText);
}

// ---- key/value lists ----

PKVPList makeList()
{
    // The entries cover the three shapes: value alone, extra alone, and both. Every string is on
    // the heap because the tests hand the list to xdr_freeRecord.
    PKVPList l{};
    l.count = 3;
    l.timeStamp = strdup("Mon Jan  1 00:00:00 2024");
    // The zeroed array leaves the strings not set below null, and null is how an entry marks a
    // missing value or extra.
    l.entries = static_cast<PKVP *>(calloc(3, sizeof(PKVP)));
    l.entries[0].name = strdup("A");
    l.entries[0].value = strdup("1");
    l.entries[1].name = strdup("B");
    l.entries[1].extra = strdup("x");
    l.entries[2].name = strdup("C");
    l.entries[2].value = strdup("3");
    l.entries[2].extra = strdup("y");
    return l;
}

TEST(KeyValueList, RoundTripAndMasks)
{
    PKVPList l = makeList();
    QZMHeader v24 = peer(24);
    Encoder e;
    ASSERT_EQ(xdr_PKVPList(&e.x, &l, &v24, nullptr), 1);
    // Encoding computes the mask and stores it in the caller's entries: 1 for a value, 2 for an
    // extra, 3 for both.
    EXPECT_EQ(l.entries[0].mask, 1);
    EXPECT_EQ(l.entries[1].mask, 2);
    EXPECT_EQ(l.entries[2].mask, 3);
    EXPECT_LE(e.bytes().size(), static_cast<size_t>(xdrsize_PKVPList(&l)));
    // First entry: element length 20, mask 1, "A", "1".
    Bytes b = e.bytes();
    // Offset 32 is the count (4), the stamp's length (4) and its 24 characters. The element length
    // 0x18 is 24 and counts itself: 4 + mask 4 + name 8 + value 8. The slice ends after the
    // value's length word.
    EXPECT_EQ(hexOf(Bytes(b.begin() + 32, b.begin() + 52)),
              "00 00 00 18 00 00 00 01 00 00 00 01 41 00 00 00 00 00 00 01");

    Decoder d(b);
    PKVPList back;
    // Junk pointers in the target show that the decoder sets the strings absent from the mask to
    // null instead of skipping them.
    memset(&back, 0x7F, sizeof back);
    ASSERT_EQ(xdr_PKVPList(&d.x, &back, &v24, nullptr), 1);
    ASSERT_EQ(back.count, 3);
    EXPECT_STREQ(back.timeStamp, l.timeStamp);
    EXPECT_STREQ(back.entries[0].value, "1");
    EXPECT_EQ(back.entries[0].extra, nullptr);
    EXPECT_EQ(back.entries[1].value, nullptr);
    EXPECT_STREQ(back.entries[2].extra, "y");
    // After this the list holds null pointers; the source list built by makeList is released the
    // same way below.
    xdr_freeRecord(xdrCodecOf<xdr_PKVPList>, &back, &v24);
    EXPECT_EQ(back.entries, nullptr);
    EXPECT_EQ(back.timeStamp, nullptr);
    xdr_freeRecord(xdrCodecOf<xdr_PKVPList>, &l, &v24);
}

TEST(KeyValueList, FailedEntryReleasesEverything)
{
    PKVPList l = makeList();
    QZMHeader v24 = peer(24);
    Encoder e;
    ASSERT_EQ(xdr_PKVPList(&e.x, &l, &v24, nullptr), 1);
    Bytes b = e.bytes();
    // Second entry's name length (after count, stamp, first element) made huge.
    size_t second = 4 + 4 + 24 + 24;
    // Skipping the element's length and mask, 8 bytes, reaches the name length at offset 64. Its
    // value changes from 1 to 0x7F000001, far beyond the data left.
    b[second + 8] = 0x7F;
    Decoder d(b);
    PKVPList back{};
    EXPECT_EQ(xdr_PKVPList(&d.x, &back, &v24, nullptr), 0);
    // By now the stamp and the first entry had been decoded, so the failing codec has to release
    // them; the caller gets nothing to free.
    EXPECT_EQ(back.timeStamp, nullptr);
    EXPECT_EQ(back.entries, nullptr);
    xdr_freeRecord(xdrCodecOf<xdr_PKVPList>, &l, &v24);
}

TEST(KeyValueList, SizeBounds)
{
    PKVP entry{0, nullptr, nullptr, nullptr};
    // The mask takes 4 and each null string counts 8, which makes 28.
    EXPECT_EQ(xdrsize_PKVP(&entry), 4 + 8 + 8 + 8);
    char name[] = "NAME";
    entry.name = name;
    // A 4-character name raises its share from 8 to 12, although it takes 8 on the wire.
    EXPECT_EQ(xdrsize_PKVP(&entry), 4 + 12 + 8 + 8);
    PKVPList l{1, nullptr, &entry};
    // The list adds 16 to the entry's 32, giving 48.
    EXPECT_EQ(xdrsize_PKVPList(&l), 4 + 8 + 8 + 12 + 8 + 8);
}

// ---- usage and status ----

TEST(Usage, JobUsageRoundTripAndThreadsGate)
{
    pidInfo pids[2] = {{10, 1, 10, 7}, {11, 10, 10, 7}};
    int32_t pgids[1] = {10};
    jRusage u{100, 200, 3, 4, 2, pids, 1, pgids, 5};
    QZMHeader v13 = peer(13), v12 = peer(12);
    Bytes b = encodeRecord(xdr_jRusageEx, u, &v13);
    // Five leading words, two process elements of 20, the group count, one group element of 8 and
    // the thread count: 76 bytes, equal to the bound below.
    EXPECT_EQ(b.size(), 20u + 2 * 20 + 4 + 8 + 4);
    EXPECT_EQ(xdrsize_jRusage(&u), 28 + 40 + 8);
    // The element length 0x14 is 20: its own 4 bytes plus the four numbers of the first process.
    EXPECT_EQ(hexOf(Bytes(b.begin() + 20, b.begin() + 40)),
              "00 00 00 14 00 00 00 0A 00 00 00 01 00 00 00 0A 00 00 00 07");

    Decoder d(b);
    jRusage back;
    memset(&back, 0x7F, sizeof back);
    ASSERT_EQ(xdr_jRusageEx(&d.x, &back, &v13), 1);
    EXPECT_EQ(back.npids, 2);
    EXPECT_EQ(back.pidInfo[1].ppid, 10);
    EXPECT_EQ(back.pgid[0], 10);
    EXPECT_EQ(back.nthreads, 5);
    xdr_freeRecord(xdrCodecOf<xdr_jRusage>, &back, &v13);
    EXPECT_EQ(back.pidInfo, nullptr);
    EXPECT_EQ(back.pgid, nullptr);

    Bytes old = encodeRecord(xdr_jRusageEx, u, &v12);
    // The thread count travels to version 13 but not to version 12, which is the 4-byte
    // difference; decoding for the old peer sets it to 0.
    EXPECT_EQ(old.size(), b.size() - 4);
    Decoder od(old);
    ASSERT_EQ(xdr_jRusageEx(&od.x, &back, &v12), 1);
    EXPECT_EQ(back.nthreads, 0);
    xdr_freeRecord(xdrCodecOf<xdr_jRusage>, &back, &v12);

    jRusage empty{};
    Bytes eb = encodeRecord(xdr_jRusage, empty, nullptr);
    // Plain xdr_jRusage carries no thread count and needs no header: five words and a zero group
    // count make 24.
    EXPECT_EQ(eb.size(), 24u);
    Decoder ed(eb);
    ASSERT_EQ(xdr_jRusage(&ed.x, &back, nullptr), 1);
    // A zero count decodes to a null array, not to an empty allocation.
    EXPECT_EQ(back.pidInfo, nullptr);
    EXPECT_EQ(xdrsize_jRusage(nullptr), 0);
    jRusage nullArray{0, 0, 0, 0, 3, nullptr, 0, nullptr, 0};
    // With a count of 3 but no array, the bound adds 4 per element in place of 20 and does not
    // follow the null pointer.
    EXPECT_EQ(xdrsize_jRusage(&nullArray), 28 + 12);
}

TEST(Usage, FailedProcessElementDropsTheArray)
{
    // Two processes are announced; the first element is complete, the second ends after its length
    // and first number.
    Decoder d(hexBytes("00 00 00 01 00 00 00 02 00 00 00 03 00 00 00 04 "
                       "00 00 00 02 00 00 00 14 00 00 00 0A 00 00 00 01 00 00 00 0A "
                       "00 00 00 07 00 00 00 14 00 00 00 0B"));
    jRusage u{};
    EXPECT_EQ(xdr_jRusage(&d.x, &u, nullptr), 0);
    EXPECT_EQ(u.pidInfo, nullptr);
    // The count is reset together with the array, so a later loop over npids cannot run through a
    // null pointer.
    EXPECT_EQ(u.npids, 0);
}

TEST(Usage, NineteenDoublesInRecordOrder)
{
    qzmRusage r;
    initQzmRusage_(&r);
    r.utime = 1.0;
    r.exutime = 2.0;
    Bytes b = encodeRecord(xdr_qzmRusage, r, nullptr);
    ASSERT_EQ(b.size(), 19u * 8);
    // The first double is utime, 1.0; the second is still -1.0, the value initQzmRusage_ left in
    // it.
    EXPECT_EQ(hexOf(Bytes(b.begin(), b.begin() + 16)),
              "3F F0 00 00 00 00 00 00 BF F0 00 00 00 00 00 00");
    // exutime travels last, as the nineteenth double.
    EXPECT_EQ(hexOf(Bytes(b.end() - 8, b.end())), "40 00 00 00 00 00 00 00");
    Decoder d(b);
    qzmRusage back{};
    ASSERT_EQ(xdr_qzmRusage(&d.x, &back), 1);
    EXPECT_EQ(memcmp(&back, &r, sizeof r), 0);
}

TEST(Usage, FileStatusWords)
{
    qzFileStat st{};
    st.dev = 3;
    st.ino = 0xFFFF;
    st.mode = 0x81A4;
    st.nlink = 1;
    st.uid = -2;
    st.gid = 5;
    // This value is not sent: its place on the wire holds 0, and 0 is what the decoder returns.
    st.rdev = 99;
    st.size = 4096;
    // Times travel as 32 bits, so this one goes out as FF FF FF FF, the same as the -1 below, and
    // cannot be told from it afterwards.
    st.atime = 0x1FFFFFFFFLL;
    st.mtime = -1;
    st.ctime = 1700000000;
    Bytes b = encodeRecord(xdr_stat, st, nullptr);
    EXPECT_EQ(hexOf(b), "00 00 00 03 00 00 FF FF 00 00 81 A4 00 00 00 01 FF FF FF FE "
                        "00 00 00 05 00 00 00 00 00 00 10 00 FF FF FF FF FF FF FF FF "
                        "65 53 F1 00");
    Decoder d(b);
    qzFileStat back{};
    ASSERT_EQ(xdr_stat(&d.x, &back), 1);
    EXPECT_EQ(back.ino, 0xFFFF);
    EXPECT_EQ(back.mode, 0x81A4);
    EXPECT_EQ(back.uid, -2);
    EXPECT_EQ(back.rdev, 0u);
    EXPECT_EQ(back.atime, -1); // low 32 bits, sign-extended
    EXPECT_EQ(back.mtime, -1);
    EXPECT_EQ(back.ctime, 1700000000);
}

// ---- small codecs ----

TEST(SmallCodecs, CountedBytes)
{
    // The pointer is deliberately not null and not from the heap: at length zero the codec must
    // clear it without reading or freeing it.
    countedBytes none{0, reinterpret_cast<char *>(&none)};
    // The extra void * parameter accepts the header pointer, so encodeRecord takes its
    // three-argument branch.
    Bytes z = encodeRecord([](XDR *x, countedBytes *c, void *) { return xdr_countedBytes(x, c); },
                           none, nullptr);
    EXPECT_EQ(hexOf(z), "00 00 00 00");
    EXPECT_EQ(none.data, nullptr);

    char data[] = "hello";
    countedBytes cb{5, data};
    Encoder e;
    ASSERT_EQ(xdr_countedBytes(&e.x, &cb), 1);
    // The length travels twice, then come the five bytes and three of padding.
    EXPECT_EQ(hexOf(e.bytes()), "00 00 00 05 00 00 00 05 68 65 6C 6C 6F 00 00 00");
    Decoder d(e.bytes());
    countedBytes back{};
    ASSERT_EQ(xdr_countedBytes(&d.x, &back), 1);
    EXPECT_EQ(memcmp(back.data, "hello", 5), 0);
    EXPECT_EQ(xdr_free(xdrProcOf<xdr_countedBytes>, &back), 1);
    EXPECT_EQ(back.data, nullptr);
}

TEST(SmallCodecs, TimesAndWideValues)
{
    Decoder d(hexBytes("FF FF FF FF"));
    // The negative start value shows that the upper half is overwritten; the word is read as
    // unsigned, unlike the times in xdr_stat.
    int64_t t = -5;
    ASSERT_EQ(xdr_time32(&d.x, &t), 1);
    EXPECT_EQ(t, 4294967295LL);

    // Three 64-bit values, high word first: 0x100000000 is above the int32_t range, -4294967297
    // below it, and 0x80000000 exceeds INT32_MAX by one.
    Decoder c(hexBytes("00 00 00 01 00 00 00 00 FF FF FF FE FF FF FF FF 00 00 00 00 80 00 00 00"));
    int32_t v = 0;
    ASSERT_EQ(xdr_int64Clamp(&c.x, &v), 1);
    EXPECT_EQ(v, INT32_MAX);
    ASSERT_EQ(xdr_int64Clamp(&c.x, &v), 1);
    EXPECT_EQ(v, INT32_MIN);
    ASSERT_EQ(xdr_int64Clamp(&c.x, &v), 1);
    EXPECT_EQ(v, INT32_MAX);

    int32_t neg = -3;
    Encoder e;
    ASSERT_EQ(xdr_int64Clamp(&e.x, &neg), 1);
    // Encoding widens with the sign, so -3 fills the high word with ones.
    EXPECT_EQ(hexOf(e.bytes()), "FF FF FF FF FF FF FF FD");

    int64_t wide = 0x0102030405060708LL;
    Encoder w;
    ASSERT_EQ(xdr_int64(&w.x, &wide), 1);
    // xdr_int64 sends the low word first, the reverse of xdr_int64Clamp, so the two cannot read
    // each other's data.
    EXPECT_EQ(hexOf(w.bytes()), "05 06 07 08 01 02 03 04");
    Decoder wd(w.bytes());
    int64_t back = 0;
    ASSERT_EQ(xdr_int64(&wd.x, &back), 1);
    EXPECT_EQ(back, wide);
    EXPECT_EQ(xdr_int64(nullptr, &back), 0);
    EXPECT_EQ(xdr_int64(&wd.x, nullptr), 0);

    int64_t big = 0x100000005LL;
    Encoder te;
    ASSERT_EQ(xdr_time32(&te.x, &big), 1);
    // Bits above the low 32 are dropped without an error: 0x100000005 goes out as 5.
    EXPECT_EQ(hexOf(te.bytes()), "00 00 00 05");
}

TEST(SmallCodecs, ShortFixedFieldsAndWordGroups)
{
    char port[2] = {0x1F, static_cast<char>(0x90)};
    Encoder e;
    ASSERT_EQ(xdr_opaque2(&e.x, port), 1);
    // A two-byte field costs 8 bytes: its length, the bytes and two of padding.
    EXPECT_EQ(hexOf(e.bytes()), "00 00 00 02 1F 90 00 00");
    char addr[4] = {10, 0, 0, 1};
    Encoder e4;
    ASSERT_EQ(xdr_opaque4(&e4.x, addr), 1);
    EXPECT_EQ(hexOf(e4.bytes()), "00 00 00 04 0A 00 00 01");

    // A length of 1, shorter than the field, is accepted; the second byte must then not keep its
    // old value.
    Decoder d(hexBytes("00 00 00 01 AB 00 00 00"));
    char back[2] = {1, 1};
    ASSERT_EQ(xdr_opaque2(&d.x, back), 1);
    EXPECT_EQ(static_cast<unsigned char>(back[0]), 0xAB);
    EXPECT_EQ(back[1], 0); // zeroed first
    XDR f{};
    f.x_op = XDR_FREE;
    EXPECT_EQ(xdr_opaque4(&f, addr), 1); // the field is not the codec's to free

    uint32_t words[4] = {1, 2, 3, 0xFFFFFFFF};
    Encoder fw;
    ASSERT_EQ(xdr_fourUInts(&fw.x, words), 1);
    EXPECT_EQ(hexOf(fw.bytes()), "00 00 00 01 00 00 00 02 00 00 00 03 FF FF FF FF");
    EXPECT_EQ(xdrsize_fourInts(1), 16);
    EXPECT_EQ(xdrsize_fourInts(0), 0);

    float fl = 1.0f;
    Encoder fe;
    ASSERT_EQ(xdr_floatAlias(&fe.x, &fl), 1);
    EXPECT_EQ(hexOf(fe.bytes()), "3F 80 00 00");

    char small[65];
    memset(small, 's', sizeof small);
    char *sp = small;
    uint32_t slen = 65;
    Encoder se;
    // 65 bytes are the most the codec takes. The 66 below is refused with room to spare in the
    // encoder, so the limit decides and not the space.
    ASSERT_EQ(xdr_smallBytes(&se.x, &sp, &slen), 1);
    slen = 66;
    Encoder se2(256);
    EXPECT_EQ(xdr_smallBytes(&se2.x, &sp, &slen), 0);
}

TEST(SmallCodecs, TicketText)
{
    ktext kt{};
    kt.length = 6;
    memcpy(kt.dat, "ticket", 6);
    kt.mbz = 9;
    Encoder e;
    ASSERT_EQ(xdr_ktext(&e.x, &kt), 1);
    // The length appears twice before the padded bytes; mbz is not sent, so its 9 comes back as 0.
    EXPECT_EQ(hexOf(e.bytes()), "00 00 00 06 00 00 00 06 74 69 63 6B 65 74 00 00");
    Decoder d(e.bytes());
    ktext back;
    memset(&back, 0x55, sizeof back);
    ASSERT_EQ(xdr_ktext(&d.x, &back), 1);
    EXPECT_EQ(back.length, 6);
    EXPECT_EQ(memcmp(back.dat, "ticket", 6), 0);
    EXPECT_EQ(back.mbz, 0);

    // One byte over the field's capacity, 1253, is refused on encoding, and the length is reported
    // on stderr.
    kt.length = KTEXT_DATA_SIZE + 1;
    Encoder big(4096);
    testing::internal::CaptureStderr();
    EXPECT_EQ(xdr_ktext(&big.x, &kt), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "xdr_ktext: failed length 1253\n");
}

// ---- the text record ----

TEST(TextRecord, RoundTripWithTheLaterString)
{
    textRecord r{};
    r.values[0] = 1;
    r.values[3] = 4;
    char name[] = "resource";
    r.name = name;
    strcpy(r.text, "some text");
    char further[] = "later";
    r.further = further;
    QZMHeader v24 = peer(24), v23 = peer(23);
    Bytes b = encodeRecord(xdr_textRecord, r, &v24);
    Decoder d(b);
    textRecord back{};
    ASSERT_EQ(xdr_textRecord(&d.x, &back, &v24), 1);
    EXPECT_EQ(back.values[3], 4);
    EXPECT_STREQ(back.name, "resource");
    EXPECT_STREQ(back.text, "some text");
    EXPECT_STREQ(back.further, "later");

    Bytes old = encodeRecord(xdr_textRecord, r, &v23);
    // The 12 bytes missing for version 23 are the string "later": length 4, five characters, three
    // of padding.
    EXPECT_EQ(old.size(), b.size() - 12);
    Decoder od(old);
    ASSERT_EQ(xdr_textRecord(&od.x, &back, &v23), 1);
    // For an older peer the absent string decodes as empty, not null.
    EXPECT_STREQ(back.further, "");

    // 1024 characters do not fit the record's 1024-byte area with its terminator.
    std::string full(1024, 't');
    char *fp = full.data();
    // The record is built field by field because its own text area cannot hold 1024 characters and
    // a terminator. Decoding as version 23 expects no further string, so the text's length is what
    // makes it fail.
    Encoder fe(2048);
    int32_t zero = 0;
    char *np = name;
    for (int i = 0; i < 4; i++)
        ASSERT_EQ(xdr_int(&fe.x, &zero), 1);
    ASSERT_EQ(xdr_string(&fe.x, &np, 64), 1);
    ASSERT_EQ(xdr_string(&fe.x, &fp, 1024), 1);
    Decoder fd(fe.bytes());
    EXPECT_EQ(xdr_textRecord(&fd.x, &back, &v23), 0);
}

} // namespace
