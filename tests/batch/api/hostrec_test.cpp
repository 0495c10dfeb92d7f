// Host, user and group records: round trips at the versions that gate their fields, byte
// vectors of older peers, the user reply's two groups and the replies' storage.
#include <algorithm>
#include <memory>

#include "batchrec_testutil.h"

using namespace batchrec;

namespace
{

Bytes encodeHosts(std::vector<hostInfoEnt *> hosts, int32_t nIdx, int version)
{
    std::vector<hostInfoEnt> recs;
    for (hostInfoEnt *h : hosts)
        recs.push_back(*h);
    batchHostInfoReply reply{4, static_cast<int32_t>(recs.size()), nIdx, recs.data(), 0x55};
    return encodeAt(xdr_batchHostInfoReply, &reply, version);
}

batchHostInfoReply decodeHosts(const Bytes &in, int version)
{
    batchHostInfoReply reply{};
    EXPECT_EQ(decodeAt(xdr_batchHostInfoReply, &reply, in, version), 1);
    return reply;
}

void expectHostEqual(const hostInfoEnt &got, const hostInfoEnt &sent, int version)
{
    EXPECT_STREQ(got.hostName, sent.hostName);
    EXPECT_STREQ(got.dispatchWindows, sent.dispatchWindows);
    EXPECT_EQ(got.cpuFactor, sent.cpuFactor);
    for (auto f :
         {&hostInfoEnt::status, &hostInfoEnt::jlPerUser, &hostInfoEnt::numSlots,
          &hostInfoEnt::numJobs, &hostInfoEnt::numRun, &hostInfoEnt::numSsusp,
          &hostInfoEnt::numUsusp, &hostInfoEnt::migrationThreshold, &hostInfoEnt::attrWord})
        EXPECT_EQ(got.*f, sent.*f);
    ASSERT_EQ(got.nIdx, sent.nIdx);
    for (int i = 0; i <= got.nIdx / 32; i++) {
        EXPECT_EQ(got.loadSchedBits[i], sent.loadSchedBits[i]);
        EXPECT_EQ(got.loadStopBits[i], sent.loadStopBits[i]);
    }
    for (int i = 0; i < got.nIdx; i++) {
        EXPECT_EQ(got.loadSched[i], sent.loadSched[i]);
        EXPECT_EQ(got.loadStop[i], sent.loadStop[i]);
    }
    if (version >= 4) {
        EXPECT_EQ(got.numReserved, sent.numReserved);
        for (int i = 0; i < got.nIdx; i++) {
            EXPECT_EQ(got.loadUsed[i], sent.loadUsed[i]);
            EXPECT_EQ(got.realLoad[i], sent.realLoad[i]);
        }
    } else {
        EXPECT_EQ(got.numReserved, 0);
        EXPECT_EQ(got.loadUsed, nullptr);
        EXPECT_EQ(got.realLoad, nullptr);
    }
    if (version >= 11) {
        EXPECT_EQ(got.maxAvail, sent.maxAvail);
        EXPECT_EQ(got.extraFloatsA[3], sent.extraFloatsA[3]);
    }
    if (version >= 13) {
        EXPECT_EQ(got.extraFloatsB[1], sent.extraFloatsB[1]);
        EXPECT_STREQ(got.adminActionComment, sent.adminActionComment);
    } else {
        EXPECT_EQ(got.adminActionComment, nullptr);
    }
}

} // namespace

// Hosts with 33 load indices (two bit words per array) at the versions that add fields.
TEST(HostReply, RoundTripsWith33LoadIndices)
{
    for (int version : {3, 4, 5, 11, 13, 24}) {
        SCOPED_TRACE(version);
        OwnedHost a(33, 1), b(33, 2);
        batchHostInfoReply reply = decodeHosts(encodeHosts({&a.h, &b.h}, 33, version), version);
        EXPECT_EQ(reply.badHost, 4);
        EXPECT_EQ(reply.flags, version >= 5 ? 0x55 : 0);
        ASSERT_EQ(reply.numHosts, 2);
        ASSERT_EQ(reply.nIdx, 33);
        expectHostEqual(reply.hosts[0], a.h, version);
        expectHostEqual(reply.hosts[1], b.h, version);
    }
}

// A version-3 reply as that peer writes it: no used or real loads, no reserved count, no
// extra floats, no comment, no flags; two bit words for 33 indices.
TEST(HostReply, Version3PeerBytes)
{
    Wire w;
    w.i(1).i(0).i(33).elem([](Wire &e) {
        e.s("hostA").f(2.0f).s("9:00-17:00");
        e.i(1).i(8).i(3).i(2).i(0).i(1); // jlPerUser, numSlots, numJobs, numRun, suspended
        e.i(0x1).i(0).i(5);              // status, attrWord, migrationThreshold
        e.i(0x11).i(0x22).i(0x33).i(0x44);
        for (int j = 0; j < 33; j++)
            e.f(static_cast<float>(j)).f(static_cast<float>(-j));
    });
    batchHostInfoReply reply = decodeHosts(w.b, 3);
    ASSERT_EQ(reply.numHosts, 1);
    const hostInfoEnt &h = reply.hosts[0];
    EXPECT_STREQ(h.hostName, "hostA");
    EXPECT_STREQ(h.dispatchWindows, "9:00-17:00");
    EXPECT_EQ(h.numSlots, 8);
    EXPECT_EQ(h.status, 1);
    EXPECT_EQ(h.migrationThreshold, 5);
    EXPECT_EQ(h.loadSchedBits[0], 0x11);
    EXPECT_EQ(h.loadStopBits[0], 0x22);
    EXPECT_EQ(h.loadSchedBits[1], 0x33);
    EXPECT_EQ(h.loadStopBits[1], 0x44);
    EXPECT_EQ(h.loadSched[32], 32.0f);
    EXPECT_EQ(h.loadStop[32], -32.0f);
    EXPECT_EQ(h.loadUsed, nullptr);
    EXPECT_EQ(h.realLoad, nullptr);
    EXPECT_EQ(h.numReserved, 0);
    EXPECT_EQ(h.adminActionComment, nullptr);
    EXPECT_EQ(reply.flags, 0);
}

// The longest name and windows fill their buffers; the record array and the threshold arrays
// are kept for a reply of the same size.
TEST(HostReply, LongestTextsAndReusedStorage)
{
    OwnedHost a(2, 1);
    std::string name(QZB_HOST_NAME_MAX, 'h');
    std::string windows(QZB_WINDOWS_MAX, 'w');
    memcpy(a.name, name.c_str(), name.size() + 1);
    memcpy(a.windows, windows.c_str(), windows.size() + 1);
    Bytes bytes = encodeHosts({&a.h}, 2, 24);
    // Storage of exactly one host, so that a text past its buffer is past the block.
    batchHostInfoReply released{};
    freeAt(xdr_batchHostInfoReply, &released, 24);
    batchHostInfoReply first = decodeHosts(bytes, 24);
    EXPECT_EQ(std::string(first.hosts[0].hostName), name);
    EXPECT_EQ(std::string(first.hosts[0].dispatchWindows), windows);
    hostInfoEnt *records = first.hosts;
    float *sched = records[0].loadSched;
    batchHostInfoReply second = decodeHosts(bytes, 24);
    EXPECT_EQ(second.hosts, records);
    EXPECT_EQ(second.hosts[0].loadSched, sched);
    expectHostEqual(second.hosts[0], a.h, 24);
}

TEST(HostReply, EntryFreeThenReplyFree)
{
    OwnedHost a(1, 1);
    batchHostInfoReply reply = decodeHosts(encodeHosts({&a.h}, 1, 24), 24);
    XDR x{};
    x.x_op = XDR_FREE;
    QZMHeader h = peer(24);
    EXPECT_EQ(xdr_hostInfoEnt(&x, &reply.hosts[0], &h, &reply.nIdx), 1);
    EXPECT_EQ(reply.hosts[0].adminActionComment, nullptr);
    freeAt(xdr_batchHostInfoReply, &reply, 24);
    EXPECT_EQ(reply.hosts, nullptr);
    EXPECT_EQ(reply.numHosts, 0);
}

TEST(HostReply, NoHosts)
{
    Wire w;
    w.i(0).i(0).i(12).i(7);
    batchHostInfoReply reply = decodeHosts(w.b, 24);
    EXPECT_EQ(reply.numHosts, 0);
    EXPECT_EQ(reply.hosts, nullptr);
    EXPECT_EQ(reply.flags, 7);
}

namespace
{

struct OwnedUser {
    userInfoEnt u{};
    char name[QZB_USER_NAME_MAX + 1] = {};
    OwnedUser(const std::string &userName, int seed)
    {
        memcpy(name, userName.c_str(), userName.size() + 1);
        u.userName = name;
        u.jlPerProcessor = 0.5f + seed;
        int32_t v = seed * 10;
        for (int32_t *p : {&u.maxJobs, &u.numStartJobs, &u.numJobs, &u.numPend, &u.numRun,
                           &u.numSsusp, &u.numUsusp, &u.numReserve, &u.maxPendJobs})
            *p = v++;
    }
};

userInfoReply decodeUsers(const Bytes &in, int version)
{
    userInfoReply reply{};
    EXPECT_EQ(decodeAt(xdr_userInfoReply, &reply, in, version), 1);
    return reply;
}

std::vector<std::string> namesOf(const userInfoReply &reply)
{
    std::vector<std::string> names;
    for (int i = 0; i < reply.numUsers; i++)
        names.emplace_back(reply.users[i].userName);
    return names;
}

} // namespace

// A name of 60 characters travels only to a peer of version 22, in the second group; the
// encoder puts the caller's records in that order.
TEST(UserReply, LongNamesInTheSecondGroup)
{
    std::string long60(60, 'L');
    std::string short59(59, 's');
    for (int version : {21, 22}) {
        SCOPED_TRACE(version);
        OwnedUser a(long60, 1), b("bob", 2), c(short59, 3);
        std::vector<userInfoEnt> recs = {a.u, b.u, c.u};
        userInfoReply out{6, 3, recs.data()};
        Bytes bytes = encodeAt(xdr_userInfoReply, &out, version);
        EXPECT_STREQ(recs[0].userName, "bob");
        EXPECT_EQ(std::string(recs[2].userName), long60);
        // The first count, then badUser.
        EXPECT_EQ(hexOf(Bytes(bytes.begin(), bytes.begin() + 8)), "00 00 00 02 00 00 00 06");
        userInfoReply in = decodeUsers(bytes, version);
        EXPECT_EQ(in.badUser, 6);
        std::vector<std::string> expected = {"bob", short59};
        if (version >= 22)
            expected.push_back(long60);
        EXPECT_EQ(namesOf(in), expected);
        if (version >= 22) {
            EXPECT_EQ(in.users[2].maxPendJobs, a.u.maxPendJobs);
            EXPECT_EQ(in.users[2].jlPerProcessor, a.u.jlPerProcessor);
        }
    }
}

// Counters a peer before versions 2, 4 and 14 does not send.
TEST(UserReply, OlderPeerCounters)
{
    const int32_t older = -2147483647;
    for (int version : {1, 2, 4, 13, 14}) {
        SCOPED_TRACE(version);
        OwnedUser a("ann", 1);
        userInfoReply out{0, 1, &a.u};
        userInfoReply in = decodeUsers(encodeAt(xdr_userInfoReply, &out, version), version);
        ASSERT_EQ(in.numUsers, 1);
        const userInfoEnt &u = in.users[0];
        EXPECT_EQ(u.maxJobs, a.u.maxJobs);
        EXPECT_EQ(u.numStartJobs, a.u.numStartJobs);
        EXPECT_EQ(u.numUsusp, version >= 2 ? a.u.numUsusp : older);
        EXPECT_EQ(u.numPend, version >= 2 ? a.u.numPend : older);
        EXPECT_EQ(u.numReserve, version >= 4 ? a.u.numReserve : older);
        EXPECT_EQ(u.maxPendJobs, version >= 14 ? a.u.maxPendJobs : older);
    }
}

// A larger reply grows the storage and every name still reads right after the name block
// moved; the longest name fits its buffer.
TEST(UserReply, StorageGrowsWithNames)
{
    std::vector<std::unique_ptr<OwnedUser>> owned;
    std::vector<userInfoEnt> recs;
    for (int i = 0; i < 300; i++) {
        std::string name =
            i == 299 ? std::string(QZB_USER_NAME_MAX, 'x') : "user" + std::to_string(i);
        owned.push_back(std::make_unique<OwnedUser>(name, i));
        recs.push_back(owned.back()->u);
    }
    userInfoReply small{0, 2, recs.data()};
    EXPECT_EQ(decodeUsers(encodeAt(xdr_userInfoReply, &small, 24), 24).numUsers, 2);
    userInfoReply large{0, 300, recs.data()};
    userInfoReply in = decodeUsers(encodeAt(xdr_userInfoReply, &large, 24), 24);
    ASSERT_EQ(in.numUsers, 300);
    for (int i = 0; i < 299; i++)
        EXPECT_EQ(std::string(in.users[i].userName), "user" + std::to_string(i));
    EXPECT_EQ(std::string(in.users[299].userName), std::string(QZB_USER_NAME_MAX, 'x'));
    EXPECT_EQ(in.users[150].maxPendJobs, recs[150].maxPendJobs);
    freeAt(xdr_userInfoReply, &in, 24);
    EXPECT_EQ(in.users, nullptr);
    EXPECT_EQ(in.numUsers, 0);
}

namespace
{

// A group with heap texts and two shares.
groupInfoEnt makeGroup(const std::string &name, int32_t kind)
{
    groupInfoEnt g{};
    g.groupName = dup(name);
    g.memberList = dup("a b c");
    g.administrators = dup("admin1 admin2[full]");
    g.numUserShares = 2;
    g.userShareList = static_cast<userShareEnt *>(calloc(2, sizeof(userShareEnt)));
    g.userShareList[0] = {dup("a"), 10};
    g.userShareList[1] = {dup("default"), 1};
    g.groupKind = kind;
    g.unitType = 3;
    return g;
}

struct OwnedList {
    groupInfoReply list{};
    OwnedList()
    {
        list.numGroups = 2;
        list.groups = static_cast<groupInfoEnt *>(calloc(2, sizeof(groupInfoEnt)));
        list.groups[0] = makeGroup("hg1", GROUP_KIND_HOST);
        list.groups[1] = makeGroup("ug1", 1);
    }
    ~OwnedList() { freeAt(xdr_groupInfoReply, &list, 24); }
};

} // namespace

TEST(GroupList, RoundTripsAtTheGates)
{
    for (int version : {15, 20, 21, 22, 24}) {
        SCOPED_TRACE(version);
        OwnedList sent;
        groupInfoReply got{};
        ASSERT_EQ(decodeAt(xdr_groupInfoReply, &got,
                           encodeAt(xdr_groupInfoReply, &sent.list, version), version),
                  1);
        ASSERT_EQ(got.numGroups, 2);
        const groupInfoEnt &g = got.groups[0];
        EXPECT_STREQ(g.groupName, "hg1");
        EXPECT_STREQ(g.memberList, "a b c");
        EXPECT_EQ(g.groupKind, GROUP_KIND_HOST);
        ASSERT_EQ(g.numUserShares, 2);
        EXPECT_STREQ(g.userShareList[1].name, "default");
        EXPECT_EQ(g.userShareList[0].share, 10);
        // A peer before version 21 sends no administrators, before 22 no unit type.
        EXPECT_STREQ(g.administrators, version >= 21 ? "admin1 admin2[full]" : "");
        EXPECT_EQ(g.unitType, version >= 22 ? 3 : 0);
        freeAt(xdr_groupInfoReply, &got, version);
        EXPECT_EQ(got.groups, nullptr);
    }
}

// A version-14 peer sends no group list at all.
TEST(GroupList, Version14IsEmpty)
{
    groupInfoReply got{};
    got.numGroups = 9;
    EXPECT_EQ(decodeAt(xdr_groupInfoReply, &got, Bytes{}, 14), 1);
    EXPECT_EQ(got.numGroups, 0);
    EXPECT_EQ(got.groups, nullptr);
    OwnedList sent;
    EXPECT_TRUE(encodeAt(xdr_groupInfoReply, &sent.list, 14).empty());
    EXPECT_EQ(sent.list.numGroups, 0);
}

// Missing administrators travel as the empty text.
TEST(GroupList, MissingAdministratorsSentEmpty)
{
    groupInfoEnt g = makeGroup("g", 1);
    free(g.administrators);
    g.administrators = nullptr;
    groupInfoEnt got{};
    ASSERT_EQ(decodeAt(xdr_groupInfoEnt, &got, encodeAt(xdr_groupInfoEnt, &g, 24), 24), 1);
    EXPECT_STREQ(got.administrators, "");
    EXPECT_EQ(g.administrators, nullptr);
    freeAt(xdr_groupInfoEnt, &got, 24);
    freeAt(xdr_groupInfoEnt, &g, 24);
    EXPECT_EQ(g.userShareList, nullptr);
}

TEST(ComputeUnitReply, TextAndListFromVersion22)
{
    OwnedList sent;
    computeUnitReply out{&sent.list, dup("enclosure rack")};
    Bytes bytes = encodeAt(xdr_computeUnitReply, &out, 22);
    groupInfoReply list{};
    computeUnitReply in{&list, nullptr};
    ASSERT_EQ(decodeAt(xdr_computeUnitReply, &in, bytes, 22), 1);
    EXPECT_STREQ(in.text, "enclosure rack");
    ASSERT_EQ(list.numGroups, 2);
    EXPECT_STREQ(list.groups[1].groupName, "ug1");
    freeAt(xdr_computeUnitReply, &in, 22);
    EXPECT_EQ(in.text, nullptr);
    EXPECT_EQ(list.groups, nullptr);
    free(out.text);

    // Before version 22 nothing travels and the list is empty.
    list.numGroups = 5;
    EXPECT_EQ(decodeAt(xdr_computeUnitReply, &in, Bytes{}, 21), 1);
    EXPECT_EQ(list.numGroups, 0);
    EXPECT_EQ(in.text, nullptr);
}

TEST(ComputeUnitReply, MissingTextSentEmpty)
{
    groupInfoReply empty{};
    computeUnitReply out{&empty, nullptr};
    Bytes bytes = encodeAt(xdr_computeUnitReply, &out, 24);
    // The empty text, then the list as one element: its length word and a count of 0.
    EXPECT_EQ(hexOf(bytes), "00 00 00 00 00 00 00 08 00 00 00 00");
    groupInfoReply list{};
    computeUnitReply in{&list, nullptr};
    ASSERT_EQ(decodeAt(xdr_computeUnitReply, &in, bytes, 24), 1);
    EXPECT_STREQ(in.text, "");
    freeAt(xdr_computeUnitReply, &in, 24);
}

// The host reply followed by the group list; a peer before version 15 sends hosts only.
TEST(HostInfoGroupReply, HostsAndGroups)
{
    for (int version : {14, 24}) {
        SCOPED_TRACE(version);
        OwnedHost a(2, 1);
        OwnedList groups;
        std::vector<hostInfoEnt> recs = {a.h};
        batchHostInfoReply hosts{0, 1, 2, recs.data(), 0};
        hostInfoGroupReply out{&hosts, &groups.list};
        Bytes bytes = encodeAt(xdr_hostInfoGroupReply, &out, version);
        hostInfoGroupReply in{};
        ASSERT_EQ(decodeAt(xdr_hostInfoGroupReply, &in, bytes, version), 1);
        ASSERT_NE(in.hostReply, nullptr);
        ASSERT_NE(in.groupList, nullptr);
        ASSERT_EQ(in.hostReply->numHosts, 1);
        expectHostEqual(in.hostReply->hosts[0], a.h, version);
        EXPECT_EQ(in.groupList->numGroups, version >= 15 ? 2 : 0);
        freeAt(xdr_hostInfoGroupReply, &in, version);
        EXPECT_EQ(in.hostReply, nullptr);
        EXPECT_EQ(in.groupList, nullptr);
    }
}

// A peer that sends a long name in the first group; re-encoding that reply reorders the
// decoded records in place, and the next decode still gives every record its own name.
TEST(UserReply, ReencodedRepliesKeepNamesApart)
{
    std::string long70(70, 'L');
    Wire w;
    w.i(2).i(0);
    for (const std::string &name : {long70, std::string("short")})
        w.elem([&](Wire &e) { e.s(name).f(1.0f).i(1).i(2).ints(5, 0).i(0).i(0); });
    w.i(0);
    userInfoReply in = decodeUsers(w.b, 24);
    EXPECT_EQ(namesOf(in), (std::vector<std::string>{long70, "short"}));
    encodeAt(xdr_userInfoReply, &in, 24);
    EXPECT_EQ(namesOf(in), (std::vector<std::string>{"short", long70}));
    // Two short names decoded into the reordered records, then a second group that grows the
    // storage.
    std::vector<std::unique_ptr<OwnedUser>> owned;
    std::vector<userInfoEnt> recs;
    std::vector<std::string> expected;
    for (int i = 0; i < 42; i++) {
        std::string name =
            i < 2 ? "u" + std::to_string(i) : std::string(60, 'a' + i % 26) + std::to_string(i);
        expected.push_back(name);
        owned.push_back(std::make_unique<OwnedUser>(name, i));
        recs.push_back(owned.back()->u);
    }
    userInfoReply out{0, 42, recs.data()};
    userInfoReply next = decodeUsers(encodeAt(xdr_userInfoReply, &out, 24), 24);
    EXPECT_EQ(namesOf(next), expected);
}
