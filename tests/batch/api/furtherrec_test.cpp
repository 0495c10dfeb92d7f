// The further batch protocol records: wire order of the job-id lists, the flagged string, the
// version gate of the named statistics, the refused note reply, and round trips of the lists.
#include "batch/api/furtherrec.h"
#include "batch/api/qzberr.h"
#include "batchrec_testutil.h"

using namespace batchrec;

namespace
{

// Lets string literals fill the char * fields of records that are only encoded or measured. Such a
// record must never go to freeAt, which would try to release the literal.
char *cstr(const char *t)
{
    return const_cast<char *>(t);
}

// A job id with both halves in use: high word 3, low word 102. The int64_t matters, as a plain int
// cannot be shifted by 32 bits. The distinct halves make a swapped word order visible on the wire.
constexpr jobId64 kElement = (int64_t{3} << 32) | 102;

TEST(FurtherRecords, JobIdListsOnTheWire)
{
    jobIdList empty{0, nullptr};
    EXPECT_EQ("00 00 00 00", hexOf(encodeAt(xdr_jobIdList, &empty, 24)));
    // An empty list still takes its count word, while a null list has size 0.
    EXPECT_EQ(4, xdrsize_jobIdList(&empty));
    EXPECT_EQ(0, xdrsize_jobIdList(nullptr));

    jobId64 ids[2] = {101, kElement};
    jobIdList list{2, ids};
    Bytes wire = encodeAt(xdr_jobIdList, &list, 24);
    // Each id travels as two words, the low one first: 101 becomes 101, 0 and kElement becomes
    // 102, 3.
    EXPECT_EQ(hexOf(Wire().i(2).i(101).i(0).i(102).i(3).b), hexOf(wire));
    jobIdList got{};
    ASSERT_EQ(1, decodeAt(xdr_jobIdList, &got, wire, 24));
    EXPECT_EQ(kElement, got.ids[1]);
    freeAt(xdr_jobIdList, &got, 24);

    jobIdListExt ext{7, 2, ids, 9};
    wire = encodeAt(xdr_jobIdListExt, &ext, 24);
    // The wire order differs from the member order: val2, the 9, stands last in the record but is
    // sent before the ids.
    EXPECT_EQ(hexOf(Wire().i(7).i(2).i(9).i(101).i(0).i(102).i(3).b), hexOf(wire));
    jobIdListExt gotExt{};
    ASSERT_EQ(1, decodeAt(xdr_jobIdListExt, &gotExt, wire, 24));
    EXPECT_EQ(9, gotExt.val2);
    freeAt(xdr_jobIdListExt, &gotExt, 24);

    // More ids than the body holds are refused before anything is allocated.
    EXPECT_EQ(0, decodeAt(xdr_jobIdList, &got, Wire().i(0x10000000).b, 24));
    // The word claims 268435456 ids and nothing follows it, so the count must not stay in the
    // record.
    EXPECT_EQ(0, got.numIds);

    jobIdTwoInts two{kElement, 5, 6};
    EXPECT_EQ(hexOf(Wire().i(102).i(3).i(5).i(6).b), hexOf(encodeAt(xdr_jobIdTwoInts, &two, 24)));
    fourInts four{{1, 2, 3, 4}};
    EXPECT_EQ(hexOf(Wire().i(1).i(2).i(3).i(4).b), hexOf(encodeAt(xdr_fourInts, &four, 24)));
    // A null stream is answered with failure.
    EXPECT_EQ(0, xdr_fourInts(nullptr, &four, nullptr));
}

TEST(FurtherRecords, FlaggedStringTravelsByItsFlag)
{
    flaggedString off{0, cstr("ignored")};
    // With flag 0 the text is not sent even though the record holds one.
    EXPECT_EQ("00 00 00 00", hexOf(encodeAt(xdr_flaggedString, &off, 24)));
    EXPECT_EQ(4, xdrsize_flaggedString(&off));
    flaggedString on{1, cstr("abc")};
    EXPECT_EQ(hexOf(Wire().i(1).s("abc").b), hexOf(encodeAt(xdr_flaggedString, &on, 24)));
    // The size is room to reserve, not the exact length: "abc" encodes here to 12 bytes, flag,
    // length and one padded word, while the size function answers 16.
    EXPECT_EQ(16, xdrsize_flaggedString(&on));
}

TEST(FurtherRecords, NameStatisticsByVersion)
{
    intTime pairs[2] = {{1, 1000}, {2, 2000}};
    nameStatsEnt e{cstr("stats"), 1, 2, 3, 4, 5, 6, 7, 8, 2, pairs, 9};
    for (int v : {23, 24}) {
        SCOPED_TRACE(v);
        Bytes wire = encodeAt(xdr_nameStatsEnt, &e, v);
        nameStatsEnt got{};
        // The decoder is kept in the test, not hidden in decodeAt, because the check after the
        // decode asks the stream how many bytes are left.
        Decoder d(wire);
        QZMHeader h = peer(v);
        ASSERT_EQ(1, xdr_nameStatsEnt(&d.x, &got, &h));
        EXPECT_EQ(0u, xdrRemaining_(&d.x));
        // stat9 travels from version 24 on; from a version 23 peer it comes back as 0, and the
        // remaining count of 0 shows that the decoder did not look for it.
        EXPECT_EQ(v >= 24 ? 9 : 0, got.stat9);
        EXPECT_EQ(2000, got.pairs[1].time);
        EXPECT_EQ(8, got.stat8);
        freeAt(xdr_nameStatsEnt, &got, v);
    }
    // The size function takes no version, so the one total, 84 bytes, stands for both peers.
    EXPECT_EQ(12 + 36 + 32 + 4, xdrsize_nameStatsEnt(&e)); // S("stats") is 12
}

TEST(FurtherRecords, StatisticsWithReservations)
{
    intTime pair{1, 5};
    nameStatsEnt ent{cstr("n"), 1, 2, 3, 4, 5, 6, 7, 8, 1, &pair, 9};
    RsvInfoEnt rsv{};
    rsv.rsvId = cstr("r#1");
    rsv.name = cstr("o");
    rsv.timeWindow = cstr("w");
    statsRsvReply reply{77, 1, &ent, 1, &rsv};
    Bytes wire = encodeAt(xdr_statsRsvReply, &reply, 24);
    statsRsvReply got{};
    ASSERT_EQ(1, decodeAt(xdr_statsRsvReply, &got, wire, 24));
    EXPECT_EQ(77, got.time);
    EXPECT_STREQ("r#1", got.rsvs[0].rsvId);
    EXPECT_EQ(5, got.ents[0].pairs[0].time);
    freeAt(xdr_statsRsvReply, &got, 24);
    // The reply is cut at every word boundary, the empty input included. Each cut must fail and
    // leave both arrays null, which is why the partial records need no freeAt.
    for (size_t cut = 0; cut < wire.size(); cut += 4) {
        statsRsvReply part{};
        EXPECT_EQ(0, decodeAt(xdr_statsRsvReply, &part,
                              Bytes(wire.begin(), wire.begin() + static_cast<ptrdiff_t>(cut)), 24));
        EXPECT_EQ(nullptr, part.ents);
        EXPECT_EQ(nullptr, part.rsvs);
    }
}

TEST(FurtherRecords, NoteReplyWithoutNotesIsRefused)
{
    Wire links;
    // One link but a note count of 0. The decode must refuse it and set the error number, and the
    // record must still be fit for the free that follows.
    links.i(1).i(0).i(5).i(1).elem(
        [](Wire &e) { e.i(1).i(0).s("a").i(1).i(2).i(3).i(4).s("b").i(2).i(0); });
    jobNoteReply got{};
    qzberrno = 0;
    EXPECT_EQ(0, decodeAt(xdr_jobNoteReply, &got, links.b, 24));
    EXPECT_EQ(QZBE_XDR, qzberrno);
    freeAt(xdr_jobNoteReply, &got, 24);

    jobNoteEnt note{kElement, cstr("note"), 4};
    // The values follow the member order, in which int4 comes before the second text and int3
    // after it; hence 4 stands ahead of 3 here.
    jobLinkEnt link{101, cstr("t1"), 1, 2, 4, cstr("t2"), 3, kElement};
    jobNoteReply reply{8, 1, &note, 9, 1, &link};
    Bytes wire = encodeAt(xdr_jobNoteReply, &reply, 24);
    got = jobNoteReply{};
    ASSERT_EQ(1, decodeAt(xdr_jobNoteReply, &got, wire, 24));
    EXPECT_STREQ("note", got.notes[0].text);
    EXPECT_EQ(kElement, got.links[0].jobId2);
    EXPECT_EQ(3, got.links[0].int3);
    EXPECT_EQ(4, got.links[0].int4);
    freeAt(xdr_jobNoteReply, &got, 24);

    // The opposite case is allowed: notes without links decode, and the link array stays null.
    reply.numLinks = 0;
    wire = encodeAt(xdr_jobNoteReply, &reply, 24);
    got = jobNoteReply{};
    ASSERT_EQ(1, decodeAt(xdr_jobNoteReply, &got, wire, 24));
    EXPECT_EQ(nullptr, got.links);
    freeAt(xdr_jobNoteReply, &got, 24);
}

TEST(FurtherRecords, TextAndTripleListsRoundTrip)
{
    char *strs[2] = {nullptr, cstr("s2")};
    // Null texts are placed in the nested part, in the string array and at the tail, so that each
    // place is encoded from a null pointer.
    jobTextEnt ent{kElement, 3, {nullptr, 4, cstr("b"), cstr("c"), nullptr}, 2, strs, nullptr};
    jobTextList list{1, &ent};
    Bytes wire = encodeAt(xdr_jobTextList, &list, 24);
    jobTextList got{};
    ASSERT_EQ(1, decodeAt(xdr_jobTextList, &got, wire, 24));
    EXPECT_STREQ("", got.ents[0].sub.text1); // lenient texts come back empty
    EXPECT_STREQ("s2", got.ents[0].strs[1]);
    EXPECT_STREQ("", got.ents[0].tail);
    freeAt(xdr_jobTextList, &got, 24);
    // The free direction released the texts but left the arrays. strs has to go before ents,
    // because its pointer is stored inside ents[0].
    free(got.ents[0].strs); // the arrays are the holder's
    free(got.ents);

    jobTripleEnt triple{kElement, {{1, cstr("x")}, {2, nullptr}, {3, cstr("z")}}};
    jobTripleList tl{1, &triple};
    wire = encodeAt(xdr_jobTripleList, &tl, 24);
    jobTripleList gotTl{};
    ASSERT_EQ(1, decodeAt(xdr_jobTripleList, &gotTl, wire, 24));
    EXPECT_EQ(3, gotTl.ents[0].parts[2].val);
    EXPECT_STREQ("", gotTl.ents[0].parts[1].text);
    // Eight bytes for the id and 16 for each part, 56 in all; the null text counts as much as a
    // one-letter one.
    EXPECT_EQ(8 + (12 + 4) + (12 + 4) + (12 + 4), xdrsize_jobTripleEnt(&triple));
    freeAt(xdr_jobTripleList, &gotTl, 24);
    // The parts lie inside the entry itself, so the entry array is the only one left to free.
    free(gotTl.ents);
}

TEST(FurtherRecords, StringListsAndEntries)
{
    char *strs[2] = {cstr("a"), cstr("b")};
    int32_t ints[1] = {7};
    char *pairStrs[1] = {cstr("p")};
    // The two counts come first: two plain strings, then one pair made of "p" and 7.
    strIntListRec sil{2, 1, strs, pairStrs, ints};
    strIntListRec gotSil{};
    ASSERT_EQ(1, decodeAt(xdr_strIntListRec, &gotSil, encodeAt(xdr_strIntListRec, &sil, 24), 24));
    EXPECT_EQ(7, gotSil.pairInts[0]);
    EXPECT_STREQ("b", gotSil.strs[1]);
    freeAt(xdr_strIntListRec, &gotSil, 24);

    strListRec sl{5, cstr("h"), 2, strs, cstr("t")};
    strListRec gotSl{};
    ASSERT_EQ(1, decodeAt(xdr_strListRec, &gotSl, encodeAt(xdr_strListRec, &sl, 24), 24));
    EXPECT_STREQ("t", gotSl.tail);
    freeAt(xdr_strListRec, &gotSl, 24);

    // An entry without items must come back with null arrays.
    jobStrEnt none{kElement, 1, 0, nullptr, nullptr, cstr("tail")};
    jobStrEnt gotNone{};
    ASSERT_EQ(1, decodeAt(xdr_jobStrEnt, &gotNone, encodeAt(xdr_jobStrEnt, &none, 24), 24));
    EXPECT_EQ(nullptr, gotNone.itemStrs);
    EXPECT_EQ(nullptr, gotNone.itemInts);
    freeAt(xdr_jobStrEnt, &gotNone, 24);

    quadStrEnt quads[2] = {{cstr("q1"), 1, 2, 3, 4, cstr("r1")},
                           {cstr("q2"), 5, 6, 7, 8, cstr("r2")}};
    quadStrList ql{2, quads, 9, 100, 200};
    Bytes wire = encodeAt(xdr_quadStrList, &ql, 24);
    quadStrList gotQl{};
    ASSERT_EQ(1, decodeAt(xdr_quadStrList, &gotQl, wire, 24));
    EXPECT_EQ(8u, gotQl.ents[1].word4);
    EXPECT_EQ(200, gotQl.time2);
    freeAt(xdr_quadStrList, &gotQl, 24);
    gotQl = quadStrList{};
    // Only the last word is missing, so the failure comes late in the decode, and the record must
    // still end up without entries.
    EXPECT_EQ(0, decodeAt(xdr_quadStrList, &gotQl, Bytes(wire.begin(), wire.end() - 4), 24));
    EXPECT_EQ(nullptr, gotQl.ents);
}

} // namespace

namespace
{

TEST(FurtherRecords, QueueReplySizeGrowsWithItsQueues)
{
    queueInfoReply none{0, 0, 2, nullptr};
    EXPECT_EQ(28, xdrsize_queueInfoReply(&none));
    OwnedQueue q(2, 1);
    // The 2 passed here agrees with the nIdx the queue was built with.
    queueInfoReply one{0, 1, 2, &q.q};
    int before = xdrsize_queueInfoReply(&one);
    // A lower bound: the 28 bytes of a reply without queues, 4 + 4 * 241 = 968 more, and the
    // queue's own size.
    EXPECT_GE(before, 28 + 4 + 4 * (237 + 4) + xdrsize_postQZM80_queueInfoEnt(&q.q));
    char *old = q.q.queueDescription;
    int oldSize = xdrsize_string(old);
    // The record takes over the new text, which OwnedQueue's destructor releases; the old one is
    // no longer reachable from it, so the test frees that itself.
    q.q.queueDescription = dup(std::string(100, 'd'));
    // Changing one text must move the total by exactly the difference of the two string sizes.
    EXPECT_EQ(before - oldSize + xdrsize_string(q.q.queueDescription),
              xdrsize_queueInfoReply(&one));
    free(old);
}

} // namespace
