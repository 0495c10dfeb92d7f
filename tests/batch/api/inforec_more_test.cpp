// Further records of the information codecs: request 37's names with counts, long names kept
// apart, share-account groups, job-keyed records with their gates, lists and nested lists.
#include <gtest/gtest.h>

#include <string>

#include "base/runtime/errors.h"
#include "batch/api/inforec_more.h"
#include "subrec_testutil.h"

using namespace subtest;

namespace
{

// A count travels as a suffix of its name, so "jobA" with 4 goes out as "jobA#4" and a count of 0
// adds nothing. The 64-bit job id is split: its low half, 9, is the second word, and its high
// half, 2, comes after the names.
TEST(JobNameCountReq, CountsTravelBehindAHash)
{
    char a[] = "jobA", b[] = "jobB";
    char *names[2] = {a, b};
    int counts[2] = {4, 0};
    jobNameCountReq req{(int64_t{2} << 32) | 9, 2, names, 1, counts};
    Bytes wire = encodeOf(xdr_jobNameCountReq, &req, 24);
    Bytes expect = words({2, 9, 1});
    append(expect, xstr("jobA#4"));
    append(expect, xstr("jobB"));
    append(expect, words({2}));
    EXPECT_EQ(hexOf(wire), hexOf(expect));

    jobNameCountReq got{};
    // Decoding strips the suffix again and fills counts alongside names, with 0 for the name that
    // had none.
    ASSERT_EQ(decodeFrom(xdr_jobNameCountReq, wire, &got, 24), 1);
    EXPECT_EQ(got.jobId, req.jobId);
    EXPECT_STREQ(got.names[0], "jobA");
    EXPECT_EQ(got.counts[0], 4);
    EXPECT_STREQ(got.names[1], "jobB");
    EXPECT_EQ(got.counts[1], 0);
    QZMHeader h = peer(24);
    xdr_freeRecord(xdrCodecOf<xdr_jobNameCountReq>, &got, &h);
    // Freeing also resets the count, which lets the same record take the next decode.
    EXPECT_EQ(got.count, 0);

    // A "#" with nothing numeric after it: the text before the last "#" and count 0.
    Bytes odd = words({1, 9, 1});
    append(odd, xstr("a#b#x"));
    // Version 7 carries no high half of the job id, so the body may end with the name.
    ASSERT_EQ(decodeFrom(xdr_jobNameCountReq, odd, &got, 7), 1);
    EXPECT_STREQ(got.names[0], "a#b");
    EXPECT_EQ(got.counts[0], 0);
    xdr_freeRecord(xdrCodecOf<xdr_jobNameCountReq>, &got, &h);

    // Tries each proper prefix of the body, from empty to one byte short. A failed decode must
    // also leave names null, so that a caller has no half-built list to free or read.
    for (size_t n = 0; n < wire.size(); n++) {
        jobNameCountReq cut{};
        ASSERT_EQ(decodeFrom(xdr_jobNameCountReq,
                             Bytes(wire.begin(), wire.begin() + static_cast<long>(n)), &cut, 24),
                  0);
        EXPECT_EQ(cut.names, nullptr);
    }
}

// Names too long for the plain list are held back and sent at the end, each with its zero-based
// position. Here n0 and n2 go first under a count of 2. Then come the high half of the job id, 1,
// the number of long names, 1, and n1 behind its position, 1. The decoder must merge both groups
// into the original order.
TEST(JobNameListRec, LongNamesTravelApartAndComeBackInOrder)
{
    std::string n0(10, 'a'), n1(70, 'b'), n2(20, 'c');
    char *names[3] = {n0.data(), n1.data(), n2.data()};
    jobNameListRec rec{(int64_t{1} << 32) | 5, 3, 3, names};
    Bytes wire = encodeOf(xdr_jobNameListRec, &rec, 22);
    Bytes expect = words({5, 3, 2});
    append(expect, xstr(n0));
    append(expect, xstr(n2));
    append(expect, words({1, 1, 1}));
    append(expect, xstr(n1));
    EXPECT_EQ(hexOf(wire), hexOf(expect));

    jobNameListRec got{};
    ASSERT_EQ(decodeFrom(xdr_jobNameListRec, wire, &got, 22), 1);
    ASSERT_EQ(got.numNames, 3);
    EXPECT_EQ(std::string(got.names[0]), n0);
    EXPECT_EQ(std::string(got.names[1]), n1);
    EXPECT_EQ(std::string(got.names[2]), n2);
    QZMHeader h = peer(22);
    xdr_freeRecord(xdrCodecOf<xdr_jobNameListRec>, &got, &h);

    // Before version 22 the long name stays behind.
    ASSERT_EQ(decodeFrom(xdr_jobNameListRec, encodeOf(xdr_jobNameListRec, &rec, 21), &got, 21), 1);
    // The 70-character name is dropped and the count shrinks to 2; the record is not refused.
    EXPECT_EQ(got.numNames, 2);
    xdr_freeRecord(xdrCodecOf<xdr_jobNameListRec>, &got, &h);

    // Positions outside the list or given twice are refused.
    for (uint32_t pos : {1u, 4u, 0xFFFFFFFFu}) {
        // Two short and two long names make four places, 0 to 3. The first long name takes 1, so a
        // second 1 is a duplicate, 4 is one past the end, and 0xFFFFFFFF is -1 when read as a
        // signed number.
        Bytes bad = words({5, 3, 2});
        append(bad, xstr(n0));
        append(bad, xstr(n2));
        append(bad, words({1, 2, 1}));
        append(bad, xstr(n1));
        append(bad, words({pos}));
        append(bad, xstr(n1));
        EXPECT_EQ(decodeFrom(xdr_jobNameListRec, bad, &got, 22), 0) << pos;
        EXPECT_EQ(got.names, nullptr);
        // The same with a position that fits decodes.
        if (pos == 1u) {
            // Words are big-endian, so the byte just before the last string is the low byte of its
            // position. Changing it from 1 to 3 fills the one free place and gives n0, n1, n2, n1.
            bad[bad.size() - xstr(n1).size() - 1] = 3;
            ASSERT_EQ(decodeFrom(xdr_jobNameListRec, bad, &got, 22), 1);
            EXPECT_EQ(std::string(got.names[3]), n1);
            xdr_freeRecord(xdrCodecOf<xdr_jobNameListRec>, &got, &h);
        }
    }
    for (size_t n = 0; n < wire.size(); n++) {
        jobNameListRec cut{};
        ASSERT_EQ(decodeFrom(xdr_jobNameListRec,
                             Bytes(wire.begin(), wire.begin() + static_cast<long>(n)), &cut, 22),
                  0);
    }
}

TEST(ShareAcctGroupList, OlderPeersGetNoReserveJobsOrRunTime)
{
    char an[] = "userA", text[] = "t";
    shareAcctEnt accts[1] = {{an, 10, 1.5f, 2, 3.5f, 4, 5, 0.25f}};
    shareAcctGroupEnt ents[1] = {};
    strcpy(ents[0].name, "grp");
    ents[0].text = text;
    ents[0].numAccts = 1;
    ents[0].accts = accts;
    shareAcctGroupList list{7, 1, ents};
    for (int version : {4, 22}) {
        // The bytes are those of version 24 in both passes and the reader's version changes. Read
        // as version 4, the adjustment is ignored and comes back as 0, while the reserved jobs are
        // already present.
        Bytes wire = encodeOf(xdr_shareAcctGroupList, &list, 24);
        shareAcctGroupList got{};
        ASSERT_EQ(decodeFrom(xdr_shareAcctGroupList, wire, &got, version), 1) << version;
        ASSERT_EQ(got.numEnts, 1);
        EXPECT_EQ(got.val, 7);
        EXPECT_STREQ(got.ents[0].name, "grp");
        EXPECT_EQ(got.ents[0].accts[0].numReserveJobs, 4);
        EXPECT_EQ(got.ents[0].accts[0].adjustment, version >= 22 ? 0.25f : 0.0f);
    }
    // Built by hand: a version-3 account without the two words.
    Bytes acct = xstr("u");
    // The two integers come before the floats on the wire: 10 shares and 2, then the IEEE bit
    // patterns of 1.5 and 3.5. The words for reserved jobs and run time are absent.
    append(acct, words({10, 2, 0x3FC00000, 0x40600000}));
    Bytes ent = xstr("grp");
    append(ent, xstr("t"));
    // The length word in front of an account counts itself, hence the 4 added to the account's
    // size. The entry's length below follows the same rule.
    append(ent, words({1, static_cast<uint32_t>(acct.size() + 4)}));
    append(ent, acct);
    Bytes wire = words({1, 7, static_cast<uint32_t>(ent.size() + 4)});
    append(wire, ent);
    shareAcctGroupList got{};
    ASSERT_EQ(decodeFrom(xdr_shareAcctGroupList, wire, &got, 3), 1);
    // Fields that the peer did not send get -2147483647, which a reader can tell from a real 0.
    EXPECT_EQ(got.ents[0].accts[0].numReserveJobs, -2147483647);
    EXPECT_EQ(got.ents[0].accts[0].runTime, -2147483647);
    EXPECT_EQ(got.ents[0].accts[0].priority, 1.5f);
    QZMHeader h = peer(3);
    xdr_freeRecord(xdrCodecOf<xdr_shareAcctGroupList>, &got, &h);
    // Reuses the record freed above; each cut body must fail and leave ents null.
    for (size_t n = 0; n < wire.size(); n++) {
        ASSERT_EQ(decodeFrom(xdr_shareAcctGroupList,
                             Bytes(wire.begin(), wire.begin() + static_cast<long>(n)), &got, 3),
                  0);
        EXPECT_EQ(got.ents, nullptr);
    }
}

// The user id 2147480000 is picked so that no account is likely to have it. A peer of version 8
// sends no name, and the decoder then has to look it up from the id. The two record forms differ
// in what they do when the lookup finds nothing.
TEST(JobUserRec, OlderPeersNameTheUserFromItsId)
{
    char t1[] = "a", t2[] = "b", user[] = "named";
    jobUserRec rec{1, 77, t1, 2, t2, 2147480000, 3, 99, user};
    jobUserRec got{};
    ASSERT_EQ(decodeFrom(xdr_jobUserRec, encodeOf(xdr_jobUserRec, &rec, 24), &got, 24), 1);
    EXPECT_STREQ(got.user, "named");
    // Version 8: no name on the wire; an unknown id gives the empty name here ...
    Bytes v8 = encodeOf(xdr_jobUserRec, &rec, 8);
    // The encoder still writes the name for version 8, as the last field. Cutting off its 12
    // bytes, a length word and "named" padded to 8, gives the body of an older peer.
    v8.resize(v8.size() - xstr("named").size());
    ASSERT_EQ(decodeFrom(xdr_jobUserRec, v8, &got, 8), 1);
    EXPECT_STREQ(got.user, "");
    QZMHeader h = peer(8);
    xdr_freeRecord(xdrCodecOf<xdr_jobUserRec>, &got, &h);

    // ... and a failure in the second form.
    jobUserRec2 rec2{77, 1, t1, 2147480000, 2, 99, 3, user};
    Bytes w2 = encodeOf(xdr_jobUserRec2, &rec2, 8);
    w2.resize(w2.size() - xstr("named").size());
    jobUserRec2 got2{};
    EXPECT_EQ(decodeFrom(xdr_jobUserRec2, w2, &got2, 8), 0);
    // The record is freed after the failed decode as well, because got2 is used again for the next
    // one.
    xdr_freeRecord(xdrCodecOf<xdr_jobUserRec2>, &got2, &h);
    // Version 9 has the name on the wire, so the unknown id no longer matters.
    ASSERT_EQ(decodeFrom(xdr_jobUserRec2, encodeOf(xdr_jobUserRec2, &rec2, 9), &got2, 9), 1);
    EXPECT_STREQ(got2.user, "named");
    xdr_freeRecord(xdrCodecOf<xdr_jobUserRec2>, &got2, &h);
}

TEST(InfoRecords, GatedFieldsAndDefaults)
{
    char s1[] = "s1", s2[] = "s2", s3[] = "s3", s4[] = "s4", s5[] = "s5";
    // The initialiser follows the order of the members, where s4 is second. The wire order is s1,
    // s2, s3, s4, as the expected bytes show.
    timedTextsEnt t{s1, s4, s2, s3, s5, 100, 1, 2, 3};
    // Version 18: i2 travels (any direction from 8), s5 always, i3 not (any direction from 19).
    Bytes w18 = encodeOf(xdr_timedTextsEnt, &t, 18);
    Bytes expect = words({100, 1});
    for (const char *s : {"s1", "s2", "s3", "s4"})
        append(expect, xstr(s));
    append(expect, words({2}));
    append(expect, xstr("s5"));
    EXPECT_EQ(hexOf(w18), hexOf(expect));
    timedTextsEnt got{};
    ASSERT_EQ(decodeFrom(xdr_timedTextsEnt, w18, &got, 18), 1);
    // A field the peer's version does not carry gets a default, and for i3 this is -1 and not 0.
    EXPECT_EQ(got.i3, -1);
    EXPECT_STREQ(got.s5, "s5");
    QZMHeader h = peer(18);
    xdr_freeRecord(xdrCodecOf<xdr_timedTextsEnt>, &got, &h);
    ASSERT_EQ(decodeFrom(xdr_timedTextsEnt, encodeOf(xdr_timedTextsEnt, &t, 16), &got, 16), 1);
    // For a reader at version 16 s5 becomes the empty string, not null, so it can still be used as
    // text.
    EXPECT_STREQ(got.s5, "");
    xdr_freeRecord(xdrCodecOf<xdr_timedTextsEnt>, &got, &h);

    // 0xFFFF is the largest 16-bit value and must come back as 65535, not as -1. The id's low half
    // leads the record and its high half, 3, ends it.
    jobCodeNameRec code{(int64_t{3} << 32) | 8, 0xFFFF, "name"};
    Bytes wc = encodeOf(xdr_jobCodeNameRec, &code, 24);
    Bytes ec = words({8, 0xFFFF});
    append(ec, xstr("name"));
    append(ec, words({3}));
    EXPECT_EQ(hexOf(wc), hexOf(ec));
    jobCodeNameRec gc{};
    ASSERT_EQ(decodeFrom(xdr_jobCodeNameRec, wc, &gc, 24), 1);
    EXPECT_EQ(gc.code, 0xFFFF);
    EXPECT_EQ(gc.jobId, code.jobId);
    Bytes longName = words({8, 1});
    append(longName, xstr(std::string(65, 'n')));
    // Version 7 expects no high half after the name, so the body is complete and the 65 characters
    // are what gets it refused.
    EXPECT_EQ(decodeFrom(xdr_jobCodeNameRec, longName, &gc, 7), 0);

    char n1[] = "n1", n2[] = "n2", n3[] = "n3";
    // Members and wire differ in order here too: the initialiser gives n2, 4, n3, n1, while the
    // wire has the four integers first and then n1, n2, n3.
    intsNamesRec names{1, 2, 3, n2, 4, n3, n1};
    Bytes wn = encodeOf(xdr_intsNamesRec, &names, 24);
    Bytes en = words({1, 2, 3, 4});
    for (const char *s : {"n1", "n2", "n3"})
        append(en, xstr(s));
    EXPECT_EQ(hexOf(wn), hexOf(en));
    intsNamesRec gn{};
    ASSERT_EQ(decodeFrom(xdr_intsNamesRec, wn, &gn, 24), 1);
    EXPECT_STREQ(gn.name3, "n3");

    char tx[] = "x";
    twoTextTwoInt tt{tx, tx, 5, 6};
    twoTextTwoInt gt{};
    Bytes w19 = encodeOf(xdr_twoTextTwoInt, &tt, 19);
    ASSERT_EQ(decodeFrom(xdr_twoTextTwoInt, w19, &gt, 19), 1);
    // At version 19 the second text is not passed on and reads as empty, although the sender had
    // "x" in it.
    EXPECT_STREQ(gt.text2, "");
    xdr_freeRecord(xdrCodecOf<xdr_twoTextTwoInt>, &gt, &h);

    char *strs[2] = {s1, s2};
    nameListRec nl{n1, 2, strs};
    nameListRec gl{};
    ASSERT_EQ(decodeFrom(xdr_nameListRec, encodeOf(xdr_nameListRec, &nl, 19), &gl, 19), 1);
    // The list starts at version 20. One version earlier the record still decodes, but with no
    // strings.
    EXPECT_EQ(gl.numStrs, 0);
    xdr_freeRecord(xdrCodecOf<xdr_nameListRec>, &gl, &h);
    ASSERT_EQ(decodeFrom(xdr_nameListRec, encodeOf(xdr_nameListRec, &nl, 20), &gl, 20), 1);
    EXPECT_STREQ(gl.strs[1], "s2");
    xdr_freeRecord(xdrCodecOf<xdr_nameListRec>, &gl, &h);

    jobId64 id = (int64_t{5} << 32) | 6;
    // The high half of the id travels from version 8; a version 7 peer gets the low word alone.
    EXPECT_EQ(hexOf(encodeOf(xdr_jobIdRecGated, &id, 8)), hexOf(words({6, 5})));
    EXPECT_EQ(hexOf(encodeOf(xdr_jobIdRecGated, &id, 7)), hexOf(words({6})));
}

// This record holds pointers to buffers that the caller provides, and decoding writes into them.
// Each array is one byte larger than its bound (64, 60 and 512 characters) to hold the terminator.
TEST(InfoRecords, TimeNamesUseTheCallersBuffersWithinTheirBounds)
{
    char name1[65], name2[61], name3[61], t1[513], t2[513], t3[513], t4[513];
    // Stores addresses only, so the buffers can be filled afterwards. Note the member order: t4
    // stands before t3.
    timeNamesRec in{name1, name2, 5, t1, t2, name3, 9, t4, t3};
    strcpy(name1, std::string(64, 'a').c_str());
    strcpy(name2, "b");
    strcpy(name3, "c");
    strcpy(t1, std::string(512, 't').c_str());
    strcpy(t2, "");
    strcpy(t3, "3");
    strcpy(t4, "4");
    Bytes wire = encodeOf(xdr_timeNamesRec, &in, 24);
    char o1[65], o2[61], o3[61], u1[513], u2[513], u3[513], u4[513];
    timeNamesRec out{o1, o2, 0, u1, u2, o3, 0, u4, u3};
    ASSERT_EQ(decodeFrom(xdr_timeNamesRec, wire, &out, 24), 1);
    EXPECT_EQ(std::string(o1), std::string(64, 'a'));
    EXPECT_EQ(std::string(u1), std::string(512, 't'));
    EXPECT_STREQ(u4, "4");
    // Exactly 60 characters, the most that name2 can take.
    strcpy(name2, std::string(60, 'b').c_str());
    Bytes fits = encodeOf(xdr_timeNamesRec, &in, 24);
    ASSERT_EQ(decodeFrom(xdr_timeNamesRec, fits, &out, 24), 1);
    // One character over the bound of name2 is refused.
    Bytes bad = words({5, 9});
    append(bad, xstr(std::string(64, 'a')));
    append(bad, xstr(std::string(61, 'b')));
    EXPECT_EQ(decodeFrom(xdr_timeNamesRec, bad, &out, 24), 0);
    // The bytes are the good ones from above; the missing buffer for name2 alone must make the
    // decode fail.
    timeNamesRec missing{o1, nullptr, 0, u1, u2, o3, 0, u4, u3};
    EXPECT_EQ(decodeFrom(xdr_timeNamesRec, wire, &missing, 24), 0);
}

TEST(InfoRecords, ListsRoundTripAndFailCleanly)
{
    char a[] = "a", b[] = "b", c[] = "c", d[] = "d";
    stringPair pairs[1] = {{a, b}};
    textStatsEnt ents[1] = {{a, b, 1, 2, 3, 4, 5, 6, 7, 8, 1, pairs}};
    textStatsList stats{1, ents};
    // The list's count takes 4 bytes. In the entry, "a" and "b" take 8 each (a length word and
    // padded text), and the eight statistics with the pair count take 36. The pair needs 16 for
    // its strings and 4 more, and the entry itself 4 more, which makes 80 in all.
    EXPECT_EQ(xdrsize_textStatsList(&stats), 4 + (8 + 8 + 36 + (16 + 4)) + 4);
    Bytes ws = encodeOf(xdr_textStatsList, &stats, 24);
    textStatsList gs{};
    ASSERT_EQ(decodeFrom(xdr_textStatsList, ws, &gs, 24), 1);
    EXPECT_EQ(gs.ents[0].stat8, 8);
    EXPECT_STREQ(gs.ents[0].pairs[0].second, "b");
    QZMHeader h = peer(24);
    xdr_freeRecord(xdrCodecOf<xdr_textStatsList>, &gs, &h);

    // The third and fourth strings are swapped in the member order, so "c" in the last text place
    // is s3. The decode below checks this.
    quadTextTimesEnt q[1] = {{a, b, d, c, 1, 2, 3, 4, 10, 20}};
    quadTextTimesList ql{9, 1, q};
    Bytes wq = encodeOf(xdr_quadTextTimesList, &ql, 24);
    // The count is written before the value, although the structure has the value first.
    EXPECT_EQ(wordAt(wq, 0), 1u);
    EXPECT_EQ(wordAt(wq, 4), 9u);

    jobTextTimesEnt jt[1] = {{a, 1, 2, b, c, 3, 10, (int64_t{2} << 32) | 4, 20}};
    jobTextTimesList jl{8, 1, jt};
    Bytes wj = encodeOf(xdr_jobTextTimesList, &jl, 24);

    char *names[2] = {a, b};
    nestedSub subs[1] = {{c, d, 2, names}};
    nestedEnt nents[1] = {{a, 1, subs}};
    nestedList nested{1, nents, 5};
    Bytes wn = encodeOf(xdr_nestedList, &nested, 24);

    quadTextTimesList gq{};
    ASSERT_EQ(decodeFrom(xdr_quadTextTimesList, wq, &gq, 24), 1);
    EXPECT_STREQ(gq.ents[0].s3, "c");
    EXPECT_EQ(gq.ents[0].t2, 20);
    xdr_freeRecord(xdrCodecOf<xdr_quadTextTimesList>, &gq, &h);
    jobTextTimesList gj{};
    ASSERT_EQ(decodeFrom(xdr_jobTextTimesList, wj, &gj, 24), 1);
    EXPECT_EQ(gj.ents[0].jobId, jt[0].jobId);
    xdr_freeRecord(xdrCodecOf<xdr_jobTextTimesList>, &gj, &h);
    nestedList gn{};
    ASSERT_EQ(decodeFrom(xdr_nestedList, wn, &gn, 24), 1);
    EXPECT_STREQ(gn.ents[0].subs[0].names[1], "b");
    EXPECT_EQ(gn.val, 5);
    xdr_freeRecord(xdrCodecOf<xdr_nestedList>, &gn, &h);

    // The four bodies have the same type, so the address of the body selects the matching decoder.
    // Every proper prefix has to fail and leave a null array, whatever the depth at which the cut
    // falls.
    for (const Bytes *w : {&ws, &wq, &wj, &wn}) {
        for (size_t n = 0; n < w->size(); n++) {
            Bytes cut(w->begin(), w->begin() + static_cast<long>(n));
            if (w == &ws) {
                textStatsList r{};
                ASSERT_EQ(decodeFrom(xdr_textStatsList, cut, &r, 24), 0);
                EXPECT_EQ(r.ents, nullptr);
            } else if (w == &wq) {
                quadTextTimesList r{};
                ASSERT_EQ(decodeFrom(xdr_quadTextTimesList, cut, &r, 24), 0);
                EXPECT_EQ(r.ents, nullptr);
            } else if (w == &wj) {
                jobTextTimesList r{};
                ASSERT_EQ(decodeFrom(xdr_jobTextTimesList, cut, &r, 24), 0);
                EXPECT_EQ(r.ents, nullptr);
            } else {
                nestedList r{};
                ASSERT_EQ(decodeFrom(xdr_nestedList, cut, &r, 24), 0);
                EXPECT_EQ(r.ents, nullptr);
            }
        }
    }
}

// The size is computed without encoding. "abc" needs a length word and 4 bytes, "hello" a length
// word and 8 after padding, and the rest makes up the 48. The further text is optional: "f" adds 8
// bytes, and null adds nothing.
TEST(InfoRecords, TextRecordSize)
{
    textRecord rec{};
    char name[] = "abc";
    rec.name = name;
    strcpy(rec.text, "hello");
    EXPECT_EQ(xdrsize_textRecord(&rec), 12 + 12 + 24);
    char further[] = "f";
    rec.further = further;
    EXPECT_EQ(xdrsize_textRecord(&rec), 12 + 12 + 24 + 8);
    rec.name = nullptr;
    rec.further = nullptr;
    // A null name still costs the 4 bytes of an empty string's length word, so the total drops by
    // 4 to 44.
    EXPECT_EQ(xdrsize_textRecord(&rec), 8 + 12 + 24);
}

} // namespace
