// Reservation records: the add and modify requests, the information and policy replies with
// their unwinding, the -exec record and its release, the planner's host slots and the sizes.
#include "batch/api/rsvrec.h"
#include "batchrec_testutil.h"

using namespace batchrec;

namespace
{

// Casts const away so that literals can fill the char * fields of the records. A record filled
// this way must not go to a release function, which would free a literal; the tests release
// decoded or heap-built records instead.
char *cstr(const char *t)
{
    return const_cast<char *>(t);
}

TEST(RsvRecords, AddRequestSendsMissingTextsEmpty)
{
    char *hosts[] = {cstr("h1")};
    rsvAddReq req{};
    req.options = RSV_OPT_SYSTEM;
    req.name = cstr("u1");
    req.minNumProcs = 2;
    req.maxNumProcs = 3;
    req.numAskedHosts = 1;
    req.askedHosts = hosts;
    req.timeWindow = cstr("8:00-9:00");
    Bytes wire = encodeAt(xdr_rsvAddReq, &req, 24);
    // The text fields left null (resReq, desc and rsvName) appear here as empty strings, a lone
    // length word of 0. The bytes add up to 60, while the size checked below is 72, so that size
    // is room to reserve and not the exact length.
    Wire want;
    want.i(4).s("u1").i(2).i(3).i(1).s("h1").s("").s("8:00-9:00").s("").s("");
    EXPECT_EQ(hexOf(want.b), hexOf(wire));
    // name 0, 24, host 0, 8, resReq 8, desc 8, window 8, rsvName 0, 16.
    EXPECT_EQ(0 + 24 + 0 + 8 + 8 + 8 + 8 + 0 + 16, xdrsize_rsvAddReq(&req));

    // A peer of version 19 sends neither description nor name.
    Bytes v19(wire.begin(), wire.end() - 8);
    // Starts zeroed, so the null desc and rsvName below show that decoding at version 19 left them
    // unset. resReq did travel, as a zero length, and so comes back as an empty string and not as
    // null.
    rsvAddReq got{};
    Decoder d(v19);
    QZMHeader h = peer(19);
    ASSERT_EQ(1, xdr_rsvAddReq(&d.x, &got, &h));
    // Nothing may be left over: the eight bytes cut off above were exactly the two empty trailing
    // texts.
    EXPECT_EQ(0u, xdrRemaining_(&d.x));
    EXPECT_EQ(2, got.minNumProcs);
    EXPECT_EQ(3, got.maxNumProcs);
    EXPECT_STREQ("h1", got.askedHosts[0]);
    EXPECT_STREQ("", got.resReq);
    EXPECT_EQ(nullptr, got.desc);
    EXPECT_EQ(nullptr, got.rsvName);
    freeAt(xdr_rsvAddReq, &got, 19);
}

TEST(RsvRecords, ModifyRequestHeadComesFirst)
{
    rsvModReq req{};
    req.rsvId = cstr("u1#3");
    req.addReq.name = cstr("u1");
    req.addReq.timeWindow = cstr("w");
    req.addReq.minNumProcs = 1;
    req.addReq.maxNumProcs = 1;
    Bytes wire = encodeAt(xdr_rsvModReq, &req, 24);
    Wire head;
    // The head is 16 bytes: a four-byte word put in front by elem, four for the empty modArg and
    // eight for "u1#3". The size check below keeps the fixed begin() + 16 inside the buffer.
    head.elem([](Wire &w) { w.s("").s("u1#3"); });
    ASSERT_GE(wire.size(), head.b.size());
    EXPECT_EQ(hexOf(head.b), hexOf(Bytes(wire.begin(), wire.begin() + 16)));
    rsvModReq got{};
    ASSERT_EQ(1, decodeAt(xdr_rsvModReq, &got, wire, 24));
    EXPECT_STREQ("u1#3", got.rsvId);
    EXPECT_STREQ("", got.modArg);
    EXPECT_STREQ("w", got.addReq.timeWindow);
    freeAt(xdr_rsvModReq, &got, 24);
    // Release also clears the pointer, so the record holds no dangling id afterwards.
    EXPECT_EQ(nullptr, got.rsvId);
}

// A reservation with two hosts, two jobs and two disabled periods.
struct OwnedRsv {
    rsvHostEnt hosts[2] = {{cstr("ha"), 4, 8, 2, 1, 1}, {cstr("hb"), 2, 2, 2, 2, 0}};
    // The second id has bits above the low 32: 3 * 2^32 + 102 = 12884901990. A codec that dropped
    // the upper half would give back 102 and fail the comparison.
    jobId64 ids[2] = {101, (int64_t{3} << 32) | 102};
    int32_t status[2] = {4, 1};
    // The list carries no count and ends at the null pointer; the decoded copy is checked for the
    // same ending.
    char *durations[3] = {cstr("1/1-1/2"), cstr("2/1-2/2"), nullptr};
    // Points into the arrays of this same object. A copied entry still refers to them, so the
    // OwnedRsv must outlive each copy, and a copied OwnedRsv would keep pointing at the arrays of
    // its source.
    RsvInfoEnt e{};
    OwnedRsv()
    {
        e.options = RSV_OPT_RECURRING;
        e.rsvId = cstr("rsv#1");
        e.name = cstr("owner");
        e.numRsvHosts = 2;
        e.rsvHosts = hosts;
        e.timeWindow = cstr("8:00-18:00");
        e.numRsvJobs = 2;
        e.jobIds = ids;
        e.jobStatus = status;
        e.desc = cstr("maintenance");
        e.disabledDurations = durations;
        e.state = 7;
        e.timeDuration = cstr("10h");
        e.windowSpec = cstr("spec");
    }
};

TEST(RsvRecords, InformationEntryByPeerVersion)
{
    OwnedRsv src;
    // Expected contents by peer version: at 14 neither jobs nor the later fields, at 19 the two
    // jobs, at 24 also the description, disabled periods, state and duration.
    struct Case {
        int version;
        int jobs;
        bool later;
    } cases[] = {{14, 0, false}, {19, 2, false}, {24, 2, true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.version);
        Bytes wire = encodeAt(xdr_RsvInfoEnt, &src.e, c.version);
        RsvInfoEnt got{};
        ASSERT_EQ(1, decodeAt(xdr_RsvInfoEnt, &got, wire, c.version));
        EXPECT_STREQ("rsv#1", got.rsvId);
        ASSERT_EQ(2, got.numRsvHosts);
        EXPECT_STREQ("hb", got.rsvHosts[1].host);
        EXPECT_EQ(2, got.rsvHosts[0].numRsvSlots);
        // Used slots are expected from version 20 on, so rounds 14 and 19 must leave the zero and
        // round 24 must deliver the 1.
        EXPECT_EQ(c.version >= 20 ? 1 : 0, got.rsvHosts[0].numUsedSlots);
        EXPECT_EQ(c.jobs, got.numRsvJobs);
        if (c.jobs > 0) {
            EXPECT_EQ(src.ids[1], got.jobIds[1]);
            EXPECT_EQ(1, got.jobStatus[1]);
        }
        if (c.later) {
            EXPECT_STREQ("maintenance", got.desc);
            ASSERT_NE(nullptr, got.disabledDurations);
            EXPECT_STREQ("2/1-2/2", got.disabledDurations[1]);
            EXPECT_EQ(nullptr, got.disabledDurations[2]);
            EXPECT_EQ(7, got.state);
            EXPECT_STREQ("10h", got.timeDuration);
        } else {
            EXPECT_EQ(nullptr, got.desc);
            EXPECT_EQ(nullptr, got.disabledDurations);
            EXPECT_EQ(0, got.state);
        }
        freeAt(xdr_RsvInfoEnt, &got, c.version); // host names too: the leak check watches
    }
}

TEST(RsvRecords, ReplyWhoseThirdEntryFailsIsUnwound)
{
    OwnedRsv a, b, c;
    // A marker text that can be found again in the encoded bytes, to damage the third entry and
    // leave the first two intact.
    c.e.rsvId = cstr("BROKEN");
    RsvInfoEnt ents[3] = {a.e, b.e, c.e};
    rsvInfoReply reply{3, ents};
    Bytes wire = encodeAt(xdr_rsvInfoReply, &reply, 24);
    rsvInfoReply got{};
    // Decoding the undamaged bytes first shows that the later failure comes from the altered
    // length alone.
    ASSERT_EQ(1, decodeAt(xdr_rsvInfoReply, &got, wire, 24));
    EXPECT_EQ(3, got.numReservations);
    freeAt(xdr_rsvInfoReply, &got, 24);

    Wire len;
    len.i(0x7fffffff);
    // The search leaves out the literal's terminating zero and looks for the six letters. The
    // length word lies in the four bytes before them, hence at - 4 for the overwrite with
    // 2147483647, far more than the buffer holds.
    auto at = std::search(wire.begin(), wire.end(), std::begin("BROKEN"), std::end("BROKEN") - 1);
    ASSERT_NE(wire.end(), at);
    std::copy(len.b.begin(), len.b.end(), at - 4);
    got = rsvInfoReply{};
    EXPECT_EQ(0, decodeAt(xdr_rsvInfoReply, &got, wire, 24));
    // No freeAt follows, so the decoder itself must have released the two entries it had
    // completed, and it must leave neither an array nor a count behind.
    EXPECT_EQ(nullptr, got.reservations);
    EXPECT_EQ(0, got.numReservations);
}

TEST(RsvRecords, PolicyReplyCarriesTheBadIndex)
{
    Wire w;
    w.i(1).i(2).elem([](Wire &e) { e.s("p1").s("a").s("b").s("c"); });
    rsvPolicyReply got{};
    ASSERT_EQ(1, decodeAt(xdr_rsvPolicyReply, &got, w.b, 24));
    EXPECT_EQ(2, got.badPolicyIndx);
    ASSERT_EQ(1, got.numPolicies);
    EXPECT_STREQ("c", got.policies[0].text3);
    EXPECT_EQ(8 + 4 * 8 + 4, xdrsize_rsvPolicyReply(&got));
    freeAt(xdr_rsvPolicyReply, &got, 24);

    // Two entries, the second cut short: the first is released, the array once.
    Wire bad;
    // The second element announces 20 but just the eight bytes of "p2" follow.
    bad.i(2).i(0).elem([](Wire &e) { e.s("p1").s("a").s("b").s("c"); }).i(20).s("p2");
    got = rsvPolicyReply{};
    EXPECT_EQ(0, decodeAt(xdr_rsvPolicyReply, &got, bad.b, 24));
    EXPECT_EQ(nullptr, got.policies);
}

TEST(RsvRecords, ExecCommandEvents)
{
    int32_t shift = -10;
    rsvExecEvent events[2] = {{RSV_EXEC_PRE, 1, &shift}, {7, 0, nullptr}};
    rsvExecCmd cmd{cstr("cleanup.sh"), 2, events};
    // The codec takes the address of the pointer, which lets decoding allocate the record and
    // release set the pointer to null.
    rsvExecCmd *p = &cmd;
    Bytes wire = encodeAt(xdr_rsvExecCmd, &p, 24);
    Wire want;
    // Per event the kind, a flag for the shift, and the shift itself if the flag is 1. Kind 7
    // passes because it carries no shift. The total is 4 + 16 + 12 + 8 = 40 bytes, equal to the
    // size checked below.
    want.i(2).s("cleanup.sh").i(1).i(1).i(-10).i(7).i(0);
    EXPECT_EQ(hexOf(want.b), hexOf(wire));
    EXPECT_EQ(16 + 8 * 2 + 4 + 4, xdrsize_rsvExecCmd(&cmd));

    rsvExecCmd *got = nullptr;
    ASSERT_EQ(1, decodeAt(xdr_rsvExecCmd, &got, wire, 24));
    ASSERT_NE(nullptr, got);
    EXPECT_EQ(-10, *got->events[0].shift);
    EXPECT_EQ(nullptr, got->events[1].shift);
    freeAt(xdr_rsvExecCmd, &got, 24);
    EXPECT_EQ(nullptr, got);

    // A shift on an event of no known kind fails both ways.
    events[1] = {3, 1, &shift};
    Encoder e;
    QZMHeader h = peer(24);
    EXPECT_EQ(0, xdr_rsvExecCmd(&e.x, &p, &h));
    Wire bad;
    // The first event is valid and has its shift decoded before kind 3 fails, so the failure has
    // to undo a partly built record.
    bad.i(2).s("x").i(1).i(1).i(5).i(3).i(1).i(5);
    got = nullptr;
    EXPECT_EQ(0, decodeAt(xdr_rsvExecCmd, &got, bad.b, 24));
    EXPECT_EQ(nullptr, got);

    // No record and no command both travel as a count of 0; a count of 0 decodes to none.
    rsvExecCmd *none = nullptr;
    EXPECT_EQ("00 00 00 00", hexOf(encodeAt(xdr_rsvExecCmd, &none, 24)));
    rsvExecCmd noCommand{nullptr, 2, events};
    rsvExecCmd *q = &noCommand;
    EXPECT_EQ("00 00 00 00", hexOf(encodeAt(xdr_rsvExecCmd, &q, 24)));
    // Aims at a record on the stack: a count of 0 must overwrite the pointer with null and must
    // not try to free what it pointed to.
    got = &cmd;
    ASSERT_EQ(1, decodeAt(xdr_rsvExecCmd, &got, hexBytes("00 00 00 00"), 24));
    EXPECT_EQ(nullptr, got);
}

TEST(RsvRecords, ExecCommandRelease)
{
    EXPECT_EQ(0, freeRsvExecCmd(nullptr));
    rsvExecCmd *none = nullptr;
    EXPECT_EQ(0, freeRsvExecCmd(&none));

    // Built from separate heap blocks, since freeRsvExecCmd releases the command, the shifts, the
    // event array and the record.
    auto *c = static_cast<rsvExecCmd *>(calloc(1, sizeof(rsvExecCmd)));
    c->command = dup("x");
    c->numEvents = 2;
    c->events = static_cast<rsvExecEvent *>(calloc(2, sizeof(rsvExecEvent)));
    c->events[0] = {RSV_EXEC_POST, 1, static_cast<int32_t *>(calloc(1, sizeof(int32_t)))};
    c->events[1] = {9, 1, static_cast<int32_t *>(calloc(1, sizeof(int32_t)))};
    rsvExecCmd *held = c;
    // Kind 9 with a shift stops the release midway. The caller keeps the record, and the shift
    // already freed is set to null, so a second call after the kind is corrected can finish
    // without freeing it twice.
    EXPECT_EQ(-1, freeRsvExecCmd(&held));
    EXPECT_EQ(c, held);
    EXPECT_EQ(nullptr, c->events[0].shift);
    EXPECT_NE(nullptr, c->events[1].shift); // the bad event and what follows stay
    c->events[1].kind = RSV_EXEC_PRE;
    EXPECT_EQ(0, freeRsvExecCmd(&held));
    EXPECT_EQ(nullptr, held);
}

TEST(RsvRecords, PolicyEntryRelease)
{
    // One text is null on purpose: release has to cope with a partly filled entry.
    rsvPolicyEnt e{dup("a"), dup("b"), nullptr, dup("d")};
    freeRsvPolicyEnt(&e);
    EXPECT_EQ(nullptr, e.name);
    EXPECT_EQ(nullptr, e.text3);
    freeRsvPolicyEnt(nullptr);
}

TEST(RsvRecords, HostSlotAndIdByVersion)
{
    rsvHostSlot slot{cstr("hostz"), 4, 2, 1};
    Bytes wire = encodeAt(xdr_rsvHostSlot, &slot, 24);
    EXPECT_EQ(hexOf(Wire().s("hostz").i(4).i(2).i(1).b), hexOf(wire));
    EXPECT_EQ(8 + 4 + 12, xdrsize_rsvHostSlot(&slot));
    rsvHostSlot got{};
    // Dropping the last four bytes gives the version 19 form, which ends before extraUsedSlots;
    // the field then stays 0 where version 24 sent 1.
    ASSERT_EQ(1, decodeAt(xdr_rsvHostSlot, &got, Bytes(wire.begin(), wire.end() - 4), 19));
    EXPECT_EQ(0, got.extraUsedSlots);
    freeAt(xdr_rsvHostSlot, &got, 19);

    char *id = cstr("u1#12");
    EXPECT_EQ(hexOf(Wire().s("u1#12").b), hexOf(encodeAt(xdr_rsvId, &id, 24)));
    // The five letters count as 4, rounded down to a multiple of four, and the fixed 8 covers the
    // length word and the padded rest. A null id still costs the 8.
    EXPECT_EQ(8 + 4, xdrsize_rsvId(id));
    EXPECT_EQ(8, xdrsize_rsvId(nullptr));
}

} // namespace
