// Submission record codecs: long texts through the overflow table, version gates and field
// order, limits, transfers, packs, modifications and the daemon's answers, malformed input.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "batch/api/requeuerec.h"
#include "batch/api/submitrec.h"
#include "subrec_testutil.h"

using namespace subtest;

namespace
{

// One row of the long-text table. field gives the address of the same string pointer in either
// record, the sent and the decoded. fixed says how the text is placed: copied into a buffer the
// record already has, or by pointing the field at a new string.
struct LongField {
    const char *name;
    std::function<char **(submitReq &)> field;
    bool fixed;
    size_t length;
    int id; // 0: travels in its own place
};

class SubmitLongText : public ::testing::TestWithParam<LongField>
{
};

// A text of the given length that does not repeat a shorter text of the same test.
std::string textOf(size_t length, char c = 'a')
{
    std::string t(length, c);
    if (length > 3)
        t[0] = '/', t[length - 1] = 'z';
    return t;
}

TEST_P(SubmitLongText, TravelsInItsPlaceOrThroughTheTableAndComesBackWhole)
{
    const LongField &p = GetParam();
    Submission s;
    std::string text = textOf(p.length);
    char **f = p.field(s.req);
    if (p.fixed)
        s.put(*f, text);
    else
        *f = s.own(text);
    Bytes wire = encodeOf(xdr_submitReq, &s.req, 24);
    // An entry on the wire is its id and then the text. Looking for both together shows that the
    // text went under the right id, not merely that it was sent.
    Bytes entry = words({static_cast<uint32_t>(p.id)});
    append(entry, xstr(text));
    if (p.id != 0)
        EXPECT_NE(find(wire, entry), std::string::npos) << "table entry " << p.id;
    else
        EXPECT_NE(find(wire, xstr(text)), std::string::npos);
    Decoded d;
    ASSERT_EQ(decodeFrom(xdr_submitReq, wire, &d.req, 24), 1);
    EXPECT_EQ(std::string(*p.field(d.req)), text);
}

// Rows on both sides of a limit pin it down: inFile travels in place at 255 characters and as
// entry 1 at 256, userGroup in place at 59 and as entry 23 at 60.
INSTANTIATE_TEST_SUITE_P(
    Fields, SubmitLongText,
    ::testing::Values(
        LongField{"inFile255", [](submitReq &r) { return &r.inFile; }, true, 255, 0},
        LongField{"inFile256", [](submitReq &r) { return &r.inFile; }, true, 256, 1},
        LongField{"outFile300", [](submitReq &r) { return &r.outFile; }, true, 300, 2},
        LongField{"errFile256", [](submitReq &r) { return &r.errFile; }, true, 256, 3},
        LongField{"cwd300", [](submitReq &r) { return &r.cwd; }, true, 300, 4},
        LongField{"command300", [](submitReq &r) { return &r.command; }, false, 300, 10},
        LongField{"jobName300", [](submitReq &r) { return &r.jobName; }, false, 300, 11},
        LongField{"inSpool256", [](submitReq &r) { return &r.inFileSpool; }, true, 256, 12},
        LongField{"cmdSpool400", [](submitReq &r) { return &r.commandSpool; }, true, 400, 13},
        LongField{"chkpntDir300", [](submitReq &r) { return &r.chkpntDir; }, true, 300, 22},
        LongField{"userGroup59", [](submitReq &r) { return &r.userGroup; }, false, 59, 0},
        LongField{"userGroup60", [](submitReq &r) { return &r.userGroup; }, false, 60, 23}),
    [](const ::testing::TestParamInfo<LongField> &i) { return std::string(i.param.name); });

TEST(SubmitReq, LongTransferNamesWithBlanksComeBackThroughEntriesEightAndNine)
{
    Submission s;
    // Both names contain blanks on purpose: an entry's text is the transfer's index, one blank and
    // the name, so only the first blank may be taken as the separator.
    std::string longSub = "C:\\my dir\\" + std::string(290, 's');
    std::string longExec = "/exec dir/" + std::string(295, 'e');
    xFile xf[2] = {{s.own(longSub), s.own("short"), 3}, {s.own("in"), s.own(longExec), 4}};
    s.req.nxf = 2;
    s.req.xf = xf;
    Bytes wire = encodeOf(xdr_submitReq, &s.req, 24);
    // The index tells which transfer the text belongs to: 0 for the subFn in entry 8, 1 for the
    // execFn in entry 9.
    Bytes e8 = words({8});
    append(e8, xstr("0 " + longSub));
    Bytes e9 = words({9});
    append(e9, xstr("1 " + longExec));
    EXPECT_NE(find(wire, e8), std::string::npos);
    EXPECT_NE(find(wire, e9), std::string::npos);
    Decoded d;
    ASSERT_EQ(decodeFrom(xdr_submitReq, wire, &d.req, 24), 1);
    ASSERT_EQ(d.req.nxf, 2);
    EXPECT_EQ(std::string(d.req.xf[0].subFn), longSub);
    EXPECT_EQ(std::string(d.req.xf[0].execFn), "short");
    EXPECT_EQ(d.req.xf[0].options, 3);
    EXPECT_EQ(std::string(d.req.xf[1].subFn), "in");
    EXPECT_EQ(std::string(d.req.xf[1].execFn), longExec);
}

TEST(SubmitReq, TransferEntryTableFromVersionSeventeenOnly)
{
    // A version-16 entry: names and options; a version-17 entry adds its own table, whose
    // entry 8 replaces the name.
    Bytes v16 = words({0});
    append(v16, xstr("a"));
    append(v16, xstr("b"));
    append(v16, words({7}));
    Bytes v17 = v16;
    append(v17, words({1, 8}));
    append(v17, xstr("replaced"));
    for (int version : {16, 17}) {
        const Bytes &body = version == 16 ? v16 : v17;
        Bytes in = body;
        // The length counts its own word too: 24 bytes for version 16 (4 + 8 + 8 + 4) and 44 for
        // version 17, both small enough for the last byte of the big-endian word.
        in[3] = static_cast<uint8_t>(body.size()); // the element's length word
        xFile xf{};
        idValueTab tab;
        // The record's table is left empty, so the replaced name can only come from the table
        // inside the entry.
        tab.count = 0;
        xFileCtx ctx{0, &tab};
        Decoder d(in);
        QZMHeader h = peer(version);
        ASSERT_EQ(xdr_arrayElement(&d.x, &xf, &h, xdrElemOf<xdr_xFile>, &ctx), 1) << version;
        EXPECT_EQ(std::string(xf.subFn), version == 16 ? "a" : "replaced");
        EXPECT_EQ(std::string(xf.execFn), "b");
        EXPECT_EQ(xf.options, 7);
        free(xf.subFn);
        free(xf.execFn);
    }
}

TEST(SubmitReq, CheckpointDirectoryOrderFollowsThePeerVersion)
{
    Submission s;
    s.put(s.req.subHomeDir, "/home/u");
    s.put(s.req.chkpntDir, "/ckpt");
    for (int hint : {20, -1}) {
        // The hint is shared state that outlives the call, so it is set to match the version being
        // encoded and put back to -1 after the loop for the tests that follow.
        setSubmitPeerVersion(hint);
        Bytes wire = encodeOf(xdr_submitReq, &s.req, hint == 20 ? 20 : 21);
        size_t home = find(wire, xstr("/home/u")), ckpt = find(wire, xstr("/ckpt"));
        ASSERT_NE(home, std::string::npos);
        ASSERT_NE(ckpt, std::string::npos);
        EXPECT_EQ(ckpt < home, hint == 20);
        Decoded d;
        ASSERT_EQ(decodeFrom(xdr_submitReq, wire, &d.req, hint == 20 ? 20 : 21), 1);
        EXPECT_STREQ(d.req.subHomeDir, "/home/u");
        EXPECT_STREQ(d.req.chkpntDir, "/ckpt");
        // Read with the other order, the two swap places.
        Decoded other;
        // Both directories are coded as strings, so the wrong order does not make the decode fail;
        // it only shows in the contents.
        ASSERT_EQ(decodeFrom(xdr_submitReq, wire, &other.req, hint == 20 ? 21 : 20), 1);
        EXPECT_STREQ(other.req.subHomeDir, "/ckpt");
    }
    setSubmitPeerVersion(-1);
}

TEST(SubmitReq, ExtraLimitsAreDroppedAndMissingOnesAreUnset)
{
    Submission s;
    for (int i = 0; i < QZB_RLIM_COUNT; i++)
        s.req.rLimits[i] = 1001 + i;
    Bytes wire = encodeOf(xdr_submitReq, &s.req, 24);
    Bytes block = words({12});
    for (int i = 0; i < QZB_RLIM_COUNT; i++)
        append(block, words({static_cast<uint32_t>(1001 + i)}));
    size_t at = find(wire, block);
    ASSERT_NE(at, std::string::npos);
    for (int count : {14, 10}) {
        // The block of limits is cut out and replaced by one with a different count. With 14 the
        // last two values must be read and thrown away, or every later field would be read eight
        // bytes too early; with 10 the last two limits become -1.
        Bytes in(wire.begin(), wire.begin() + static_cast<long>(at));
        append(in, words({static_cast<uint32_t>(count)}));
        for (int i = 0; i < count; i++)
            append(in, words({static_cast<uint32_t>(1001 + i)}));
        in.insert(in.end(), wire.begin() + static_cast<long>(at + block.size()), wire.end());
        Decoded d;
        ASSERT_EQ(decodeFrom(xdr_submitReq, in, &d.req, 24), 1) << count;
        for (int i = 0; i < QZB_RLIM_COUNT; i++)
            EXPECT_EQ(d.req.rLimits[i], i < count ? 1001 + i : -1) << count << " " << i;
    }
}

TEST(SubmitReq, OlderPeersGetTheDefaultsOfLaterFields)
{
    Submission s;
    // 0x4 is a bit with no field of this test behind it; at version 22 it shows that only the bit
    // of a field left out is cleared, not the whole word.
    s.req.options3 = SUB3_NOTIFY_CMD | SUB3_JOB_DESCRIPTION | 0x4;
    s.req.app = s.own("app1");
    s.req.notifyCmd = s.own("notify");
    s.req.jobDescription = s.own("described");
    s.req.numProcessors = 3;
    s.req.maxNumProcessors = 8;
    Bytes v16 = encodeOf(xdr_submitReq, &s.req, 16);
    Decoded d;
    // At version 16 options3 is not delivered at all, so the texts behind its bits come back empty
    // and the unset numbers as -1, not as zero.
    ASSERT_EQ(decodeFrom(xdr_submitReq, v16, &d.req, 16), 1);
    EXPECT_EQ(d.req.options3, 0);
    EXPECT_STREQ(d.req.app, "");
    EXPECT_STREQ(d.req.jobDescription, "");
    EXPECT_STREQ(d.req.notifyCmd, "");
    EXPECT_EQ(d.req.requeue.numValues, 0);
    EXPECT_EQ(d.req.migThreshold, -1);
    EXPECT_EQ(d.req.runtimeEstimation, -1);

    Bytes v3 = encodeOf(xdr_submitReq, &s.req, 3);
    Decoded old;
    ASSERT_EQ(decodeFrom(xdr_submitReq, v3, &old.req, 3), 1);
    EXPECT_EQ(old.req.maxNumProcessors, 3); // the minimum stands in
    EXPECT_EQ(old.req.userPriority, -1);
    EXPECT_EQ(old.req.warningTimePeriod, -1);
    EXPECT_STREQ(old.req.rsvId, "");

    // A version-22 peer sends options3 but no description: its bit goes.
    Bytes v22 = encodeOf(xdr_submitReq, &s.req, 22);
    Decoded mid;
    ASSERT_EQ(decodeFrom(xdr_submitReq, v22, &mid.req, 22), 1);
    EXPECT_EQ(mid.req.options3, SUB3_NOTIFY_CMD | 0x4);
    EXPECT_STREQ(mid.req.notifyCmd, "notify");
    EXPECT_STREQ(mid.req.app, "app1");

    Decoded now;
    ASSERT_EQ(decodeFrom(xdr_submitReq, encodeOf(xdr_submitReq, &s.req, 24), &now.req, 24), 1);
    EXPECT_EQ(now.req.options3, s.req.options3);
    EXPECT_STREQ(now.req.jobDescription, "described");
}

TEST(SubmitReq, ExtensionPairsAreSentAndNotRebuilt)
{
    Submission s;
    valuePairList *ext = nullptr;
    // The list starts null and the first pair creates it; the test keeps ownership, since s.req
    // only borrows the pointer, and frees it at the end.
    ASSERT_EQ(valuePairList_set(&ext, 1003, "ext value"), 0);
    s.req.submitExt = ext;
    Bytes wire = encodeOf(xdr_submitReq, &s.req, 24);
    Bytes pair = words({1003});
    append(pair, xstr("ext value"));
    EXPECT_NE(find(wire, pair), std::string::npos);
    Decoded d;
    ASSERT_EQ(decodeFrom(xdr_submitReq, wire, &d.req, 24), 1);
    // Null, not an empty list: the decode leaves no trace of the pairs in the record although they
    // were on the wire.
    EXPECT_EQ(d.req.submitExt, nullptr);
    valuePairList_free(&ext);
}

TEST(SubmitReq, TheOverflowTableHoldsThirtyEntries)
{
    Submission s;
    valuePairList *ext = nullptr;
    for (int i = 0; i < 29; i++)
        ASSERT_EQ(valuePairList_set(&ext, 2000 + i, "v"), 0);
    s.req.submitExt = ext;
    // The description and 29 pairs fill the table.
    Bytes full = encodeOf(xdr_submitReq, &s.req, 24);
    Decoded d;
    ASSERT_EQ(decodeFrom(xdr_submitReq, full, &d.req, 24), 1);

    // One long name more cannot be sent.
    s.put(s.req.cwd, textOf(300));
    // The codec is called directly because encodeOf gives back bytes, and here its return value is
    // what counts. The long cwd needs an entry of its own, the 31st.
    Encoder e(1 << 16);
    QZMHeader h = peer(24);
    EXPECT_EQ(xdr_submitReq(&e.x, &s.req, &h), 0);
    valuePairList_free(&ext);

    // A table that claims 31 entries is refused before anything is read into it.
    Bytes table = words({30, 24});
    // The table begins with its count, 30, and the description's entry: id 24 with an empty text.
    // Raising the last byte of the count to 31 leaves the rest of the body as it was.
    append(table, xstr(""));
    size_t at = find(full, table);
    ASSERT_NE(at, std::string::npos);
    Bytes bad = full;
    bad[at + 3] = 31;
    Decoded refused;
    EXPECT_EQ(decodeFrom(xdr_submitReq, bad, &refused.req, 24), 0);
}

// The table entry {id, text} of an encoding, with text changed in place.
Bytes withEntryText(const Bytes &wire, int id, const std::string &text, const std::string &to)
{
    // Id and old text together locate the entry. The tail is taken from behind it, so the new text
    // may have another length, and xstr pads it to fit.
    Bytes entry = words({static_cast<uint32_t>(id)});
    append(entry, xstr(text));
    size_t at = find(wire, entry);
    EXPECT_NE(at, std::string::npos);
    Bytes out(wire.begin(), wire.begin() + static_cast<long>(at));
    append(out, words({static_cast<uint32_t>(id)}));
    append(out, xstr(to));
    out.insert(out.end(), wire.begin() + static_cast<long>(at + entry.size()), wire.end());
    return out;
}

TEST(SubmitReq, MalformedTableEntriesFailCleanly)
{
    Submission s;
    std::string longName = std::string(300, 'n');
    xFile xf{s.own(longName), s.own("x"), 0};
    s.req.nxf = 1;
    s.req.xf = &xf;
    s.req.chkpntDir = s.ownBuffer(8192);
    s.put(s.req.chkpntDir, textOf(300));
    Bytes wire = encodeOf(xdr_submitReq, &s.req, 24);
    const std::string entry = "0 " + longName;
    // The record has one transfer, so only index 0 is valid. The bad texts give an index past the
    // end, a negative one, one too large for 32 bits, a number with no blank after it, and no
    // number at all.
    const std::vector<std::string> badTransfers = {"1 " + longName, "-1 " + longName,
                                                   "99999999999 n", "0" + longName, "x n"};
    for (const std::string &bad : badTransfers) {
        Decoded d;
        EXPECT_EQ(decodeFrom(xdr_submitReq, withEntryText(wire, 8, entry, bad), &d.req, 24), 0)
            << bad.substr(0, 12);
    }
    // A checkpoint directory longer than its buffer is refused, not cut.
    Decoded fits, tooLong;
    // With the terminator, QZB_CHKPNTDIR_SIZE - 1 characters fill the buffer exactly; one more has
    // no room.
    EXPECT_EQ(decodeFrom(xdr_submitReq,
                         withEntryText(wire, 22, textOf(300), textOf(QZB_CHKPNTDIR_SIZE - 1)),
                         &fits.req, 24),
              1);
    EXPECT_EQ(strlen(fits.req.chkpntDir), QZB_CHKPNTDIR_SIZE - 1u);
    EXPECT_EQ(decodeFrom(xdr_submitReq,
                         withEntryText(wire, 22, textOf(300), textOf(QZB_CHKPNTDIR_SIZE)),
                         &tooLong.req, 24),
              0);
}

TEST(SubmitReq, AShortTableTextKeepsTheBufferRoom)
{
    Submission s;
    s.put(s.req.inFile, textOf(300));
    Bytes wire = withEntryText(encodeOf(xdr_submitReq, &s.req, 24), 1, textOf(300), "abc");
    Decoded d;
    char *buffer = d.req.inFile;
    ASSERT_EQ(decodeFrom(xdr_submitReq, wire, &d.req, 24), 1);
    EXPECT_STREQ(d.req.inFile, "abc");
    // The same pointer must come back. Had the decode put a four-byte copy of abc in the field,
    // the 255 characters decoded next would run past its end.
    EXPECT_EQ(d.req.inFile, buffer);
    // The next decode still has room for the longest text of the place.
    s.put(s.req.inFile, textOf(255));
    ASSERT_EQ(decodeFrom(xdr_submitReq, encodeOf(xdr_submitReq, &s.req, 24), &d.req, 24), 1);
    EXPECT_EQ(std::string(d.req.inFile), textOf(255));
}

// A submission with something in every part: hosts, transfers, tokens aside, edata, requeue
// values, long texts.
struct FullSubmission : Submission {
    // The arrays are members because req holds pointers into them: they have to live as long as
    // the record is in use.
    xFile xf[2];
    char *hosts[2];
    requeueExitValue values[2] = {{0, 3, 1}, {1, 4, 1}};
    // Four data bytes and the literal's terminator; the length 4 given below keeps the terminator
    // off the wire.
    char edata[5] = "\x01\x02\x03\x04";
    FullSubmission()
    {
        req.jobName = own(textOf(280, 'j'));
        req.queue = own("normal");
        put(req.inFile, textOf(270, 'i'));
        put(req.fromHost, "hostA");
        hosts[0] = own("h1");
        hosts[1] = own("h2");
        req.numAskedHosts = 2;
        req.askedHosts = hosts;
        xf[0] = {own("a b"), own(textOf(260, 'x')), 1};
        xf[1] = {own("c"), own("d"), 2};
        req.nxf = 2;
        req.xf = xf;
        req.edata = {4, edata};
        req.requeue = {2, values};
        req.requeueEValues = own("3 EXCLUDE(4)");
    }
};

TEST(SubmitReq, EveryTruncationOfAFullRecordFailsCleanly)
{
    FullSubmission s;
    Bytes wire = encodeOf(xdr_submitReq, &s.req, 24);
    // Cuts at each byte, not just at word ends, and starts with an empty body. A new record per
    // cut keeps the leftovers of one failed decode out of the next.
    for (size_t n = 0; n < wire.size(); n++) {
        Decoded d;
        Bytes cut(wire.begin(), wire.begin() + static_cast<long>(n));
        ASSERT_EQ(decodeFrom(xdr_submitReq, cut, &d.req, 24), 0) << n;
    }
    Decoded d;
    ASSERT_EQ(decodeFrom(xdr_submitReq, wire, &d.req, 24), 1);
    EXPECT_EQ(d.req.requeue.numValues, 2);
    EXPECT_EQ(d.req.requeue.valueList[1].exclude, 1);
    EXPECT_EQ(d.req.edata.length, 4);
    EXPECT_EQ(memcmp(d.req.edata.data, "\x01\x02\x03\x04", 4), 0);
    ASSERT_EQ(d.req.numAskedHosts, 2);
    EXPECT_STREQ(d.req.askedHosts[1], "h2");
    EXPECT_EQ(std::string(d.req.xf[0].execFn), textOf(260, 'x'));
}

TEST(SubmitReq, CountsBeyondTheBodyAreRefusedBeforeAllocating)
{
    FullSubmission s;
    Bytes wire = encodeOf(xdr_submitReq, &s.req, 24);
    // The asked-host count, the transfer count and the edata length, each made huge.
    Bytes hosts = words({2});
    append(hosts, xstr("h1"));
    Bytes edata = words({4, 0x01020304});
    // Each pattern starts with its count, followed by the first data, so at is the position of the
    // count word itself.
    for (const Bytes &pattern : {hosts, edata}) {
        size_t at = find(wire, pattern);
        ASSERT_NE(at, std::string::npos);
        // The largest positive int, a value that is negative when read as signed, and 0x10000000,
        // which times 16 is 2 to the 32nd and so wraps to 0 in 32-bit arithmetic. A size check
        // done after such a multiplication would miss the last.
        for (uint32_t huge : {0x7FFFFFFFu, 0x80000000u, 0x10000000u}) {
            Bytes bad = wire;
            bad[at] = static_cast<uint8_t>(huge >> 24);
            bad[at + 1] = static_cast<uint8_t>(huge >> 16);
            bad[at + 2] = static_cast<uint8_t>(huge >> 8);
            bad[at + 3] = static_cast<uint8_t>(huge);
            Decoded d;
            EXPECT_EQ(decodeFrom(xdr_submitReq, bad, &d.req, 24), 0);
        }
    }
}

TEST(SubmitReq, ADecodeWithoutFixedBuffersFails)
{
    Submission s;
    Bytes wire = encodeOf(xdr_submitReq, &s.req, 24);
    // All pointers are null, and the decode has to return 0 instead of writing through them.
    submitReq bare{};
    EXPECT_EQ(decodeFrom(xdr_submitReq, wire, &bare, 24), 0);
}

TEST(SubmitReq, BriefFormKeepsTheHostBuffer)
{
    Submission s;
    s.req.jobName = s.own("job1");
    s.req.queue = s.own("q");
    s.put(s.req.fromHost, "hostB");
    s.req.submitTime = 1700000000;
    Bytes wire = encodeOf(xdr_submitReqBrief, &s.req, 24);
    // The brief form is just these four fields, 8 + 8 + 12 + 4 = 32 bytes, so the whole encoding
    // can be compared.
    Bytes expect = xstr("job1");
    append(expect, xstr("q"));
    append(expect, xstr("hostB"));
    append(expect, words({1700000000}));
    EXPECT_EQ(hexOf(wire), hexOf(expect));

    Decoded d;
    char *buffer = d.req.fromHost;
    ASSERT_EQ(decodeFrom(xdr_submitReqBrief, wire, &d.req, 24), 1);
    EXPECT_EQ(d.req.fromHost, buffer);
    EXPECT_STREQ(d.req.fromHost, "hostB");
    EXPECT_STREQ(d.req.jobName, "job1");
    EXPECT_EQ(d.req.submitTime, 1700000000);

    submitReq bare{};
    // Unlike xdr_submitReq, this form accepts a record without buffers and supplies the host
    // buffer itself. The free that follows the record's release gives that buffer back.
    ASSERT_EQ(decodeFrom(xdr_submitReqBrief, wire, &bare, 24), 1);
    ASSERT_NE(bare.fromHost, nullptr);
    QZMHeader h = peer(24);
    xdr_freeRecord(xdrCodecOf<xdr_submitReqBrief>, &bare, &h);
    free(bare.fromHost);

    // 65 characters do not fit the host field and must be refused, not cut.
    s.put(s.req.fromHost, std::string(65, 'h'));
    Bytes longHost = encodeOf(xdr_submitReqBrief, &s.req, 24);
    Decoded refused;
    EXPECT_EQ(decodeFrom(xdr_submitReqBrief, longHost, &refused.req, 24), 0);
}

TEST(SubmitReq, LenientStringSendsNullAsEmpty)
{
    char *none = nullptr;
    Bytes wire = encodeOf<char *>(
        [](XDR *x, char **s, QZMHeader *) { return xdr_VAR_stringA(x, s); }, &none, 24);
    EXPECT_EQ(hexOf(wire), "00 00 00 00");
    char *text = nullptr;
    ASSERT_EQ(
        decodeFrom<char *>([](XDR *x, char **s, QZMHeader *) { return xdr_VAR_stringA(x, s); },
                           xstr("abcde"), &text, 24),
        1);
    EXPECT_STREQ(text, "abcde");
    free(text);
    LogCapture log;
    text = nullptr;
    // The length word claims nine characters but only four bytes follow. The failed decode must
    // leave the pointer null, so the caller has nothing to free.
    EXPECT_EQ(
        decodeFrom<char *>([](XDR *x, char **s, QZMHeader *) { return xdr_VAR_stringA(x, s); },
                           words({9, 0x41424344}), &text, 24),
        0);
    EXPECT_EQ(text, nullptr);
}

TEST(PackSubmitReq, EmptyPackIsOneWord)
{
    packSubmitReq pack{0, nullptr};
    EXPECT_EQ(hexOf(encodeOf(xdr_packSubmitReq, &pack, 24)), "00 00 00 00");
}

TEST(PackSubmitReq, EachDecodedRequestKeepsItsOwnBuffersAndHosts)
{
    FullSubmission a;
    Submission b;
    char *hostsB[1] = {b.own("hb")};
    b.req.numAskedHosts = 1;
    b.req.askedHosts = hostsB;
    b.put(b.req.cwd, textOf(300, 'c'));
    submitReq *reqs[2] = {&a.req, &b.req};
    packSubmitReq pack{2, reqs};
    Bytes wire = encodeOf(xdr_packSubmitReq, &pack, 24);

    // Starts empty: the decode allocates the array and each request with its buffers, unlike the
    // single record, whose buffers the caller supplies.
    packSubmitReq got{};
    ASSERT_EQ(decodeFrom(xdr_packSubmitReq, wire, &got, 24), 1);
    ASSERT_EQ(got.numReqs, 2);
    ASSERT_EQ(got.reqs[0]->numAskedHosts, 2);
    EXPECT_STREQ(got.reqs[0]->askedHosts[0], "h1");
    EXPECT_STREQ(got.reqs[1]->askedHosts[0], "hb");
    EXPECT_EQ(std::string(got.reqs[1]->cwd), textOf(300, 'c'));
    EXPECT_EQ(std::string(got.reqs[0]->inFile), textOf(270, 'i'));
    QZMHeader h = peer(24);
    xdr_freeRecord(xdrCodecOf<xdr_packSubmitReq>, &got, &h);
    EXPECT_EQ(got.numReqs, 0);

    // Any truncation fails and leaves nothing behind.
    for (size_t n = 0; n < wire.size(); n += 7) {
        packSubmitReq cut{};
        ASSERT_EQ(decodeFrom(xdr_packSubmitReq,
                             Bytes(wire.begin(), wire.begin() + static_cast<long>(n)), &cut, 24),
                  0);
        EXPECT_EQ(cut.reqs, nullptr);
    }
}

TEST(ModifyReq, JobIdTextAndIndexFollowTheVersion)
{
    Submission s;
    modifyReq req{};
    // The upper half, 5, is lost below version 8, where only the low 32 bits, 1234, travel.
    req.jobId = (int64_t{5} << 32) | 1234;
    req.jobIdStr = s.own("1234[5]");
    req.delOptions = 1;
    req.delOptions2 = 2;
    req.delOptions3 = 3;
    // A plain struct copy: req shares the pointers of s, which stays their owner, so only got is
    // released below.
    req.submitReq = s.req;
    // Versions on either side of the gates: 5 has no text, so the decode writes the number as
    // 1234; 6 has the text 1234[5] but still the short id; 8 adds the full id and delOptions2; 17
    // adds delOptions3.
    for (int version : {5, 6, 8, 17}) {
        modifyReq got{};
        ASSERT_EQ(submitReqAllocFixed_(&got.submitReq), 0);
        ASSERT_EQ(decodeFrom(xdr_modifyReq, encodeOf(xdr_modifyReq, &req, version), &got, version),
                  1);
        EXPECT_EQ(got.jobId, version >= 8 ? req.jobId : 1234);
        EXPECT_STREQ(got.jobIdStr, version >= 6 ? "1234[5]" : "1234");
        EXPECT_EQ(got.delOptions2, version >= 8 ? 2 : 0);
        EXPECT_EQ(got.delOptions3, version >= 17 ? 3 : 0);
        QZMHeader h = peer(version);
        xdr_freeRecord(xdrCodecOf<xdr_modifyReq>, &got, &h);
        submitReqFreeHeld_(&got.submitReq);
        submitReqFreeFixed_(&got.submitReq);
    }
}

TEST(SubmitMbdReply, DecodesIntoSharedBuffersThatTheNextDecodeOverwrites)
{
    char q1[] = "normal", q2[] = "short", bad[] = "";
    submitMbdReply a{(int64_t{2} << 32) | 77, q1, 0, bad};
    submitMbdReply b{88, q2, 1, bad};
    submitMbdReply ra{}, rb{};
    ASSERT_EQ(decodeFrom(xdr_submitMbdReply, encodeOf(xdr_submitMbdReply, &a, 24), &ra, 24), 1);
    EXPECT_EQ(ra.jobId, a.jobId);
    EXPECT_STREQ(ra.queue, "normal");
    ASSERT_EQ(decodeFrom(xdr_submitMbdReply, encodeOf(xdr_submitMbdReply, &b, 24), &rb, 24), 1);
    // ra was not decoded again, yet its queue now reads short, because both replies point at one
    // buffer. A caller who wants to keep a reply has to copy it first.
    EXPECT_STREQ(ra.queue, "short");
    EXPECT_EQ(ra.queue, rb.queue);
    EXPECT_EQ(xdrsize_submitMbdReply(&a), ((12 + 8 + 12) & ~3) + 4);
}

TEST(SubmitMbdReply, ALongBadJobNameComesFromTheTableWithinItsBuffer)
{
    std::string name(300, 'b');
    char q[] = "q";
    submitMbdReply r{1, q, 0, nullptr};
    r.badJobName = name.data();
    Bytes wire = encodeOf(xdr_submitMbdReply, &r, 24);
    submitMbdReply got{};
    ASSERT_EQ(decodeFrom(xdr_submitMbdReply, wire, &got, 24), 1);
    EXPECT_EQ(std::string(got.badJobName), name);
    // Below version 19 there is no table: the name stays empty.
    ASSERT_EQ(decodeFrom(xdr_submitMbdReply, encodeOf(xdr_submitMbdReply, &r, 18), &got, 18), 1);
    EXPECT_STREQ(got.badJobName, "");
    // One character too many for the buffer once the terminator is counted, so the decode fails
    // and does not cut the name.
    std::string huge(SUBREPLY_BADNAME_SIZE, 'h');
    r.badJobName = huge.data();
    EXPECT_EQ(decodeFrom(xdr_submitMbdReply, encodeOf(xdr_submitMbdReply, &r, 24), &got, 24), 0);
}

TEST(PackSubmitMbdReply, EntriesAreCopiedOutOfTheSharedBuffers)
{
    char q1[] = "q1", q2[] = "q2", n1[] = "", n2[] = "name2";
    submitMbdReply entries[2] = {{10, q1, 0, n1}, {11, q2, 3, n2}};
    int errors[2] = {0, 302};
    packSubmitMbdReply reply{2, entries, errors};
    Bytes wire = encodeOf(xdr_packSubmitMbdReply, &reply, 24);
    packSubmitMbdReply got{};
    ASSERT_EQ(decodeFrom(xdr_packSubmitMbdReply, wire, &got, 24), 1);
    ASSERT_EQ(got.numReplies, 2);
    // Had the pack kept the pointers of the single-reply decode, both entries would show the last
    // one decoded, q2.
    EXPECT_STREQ(got.replies[0].queue, "q1");
    EXPECT_STREQ(got.replies[1].badJobName, "name2");
    EXPECT_EQ(got.errors[1], 302);
    QZMHeader h = peer(24);
    xdr_freeRecord(xdrCodecOf<xdr_packSubmitMbdReply>, &got, &h);
    for (size_t n = 0; n < wire.size(); n++) {
        packSubmitMbdReply cut{};
        ASSERT_EQ(decodeFrom(xdr_packSubmitMbdReply,
                             Bytes(wire.begin(), wire.begin() + static_cast<long>(n)), &cut, 24),
                  0);
        EXPECT_EQ(cut.replies, nullptr);
    }
    int one = xdrsize_submitMbdReply(&entries[0]), two = xdrsize_submitMbdReply(&entries[1]);
    // Built from the single estimates, so the two stay in step. Clearing the low two bits and
    // adding 4 gives more than the sum itself: 61 becomes 64.
    EXPECT_EQ(xdrsize_packSubmitMbdReply(&reply), ((4 + 8 + one + 4 + 8 + two + 4) & ~3) + 4);
}

} // namespace
