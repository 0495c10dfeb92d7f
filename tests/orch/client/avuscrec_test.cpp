// Service-controller records: version gates of the service record and its detail, dependency
// lists, empty and cut lists, the restart body by mode, and the state texts.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "orch/client/avuscrec.h"
#include "tests/orch/client/wirebytes.h"

namespace
{

// Drops const so that literals fit the records' plain char * fields. The texts stay read-only and
// are not heap memory, so a record built with s() may be encoded or sized but must not go to the
// clear or free functions. The tests that release records use decoded or separately allocated
// ones.
char *s(const char *t)
{
    return const_cast<char *>(t);
}

// One service with every part filled, pointing at static texts.
struct Sample {
    vemAllocSpec alloc{};
    vemActivitySpec spec{};
    char *env[2] = {s("AVU_APP_TYPE=HRZ_HA"), s("AVU_SERVICE_VER=2.0")};
    avuscActivityDesc act{};
    // Holds the address of this object's own member, as other initializers here do. A copied
    // Sample would still point into the original, so each test builds its samples in place and
    // keeps them alive while their info is in use.
    avuscActivityDesc *acts[1] = {&act};
    char *deps[2] = {s("DB"), s("WEB")};
    avuscNameList depList{2, deps};
    avuscDependHolder holder{&depList};
    avuscDetailEntry entry{s("e1"), s("e2"), 7};
    char *names[1] = {s("n1")};
    // In order: state, container id, host and aux. The second entry is the one read back in the
    // version test.
    avuscInstanceInfo inst[2] = {{2, s("101"), s("hosta"), 5}, {4, s("102"), s("hostb"), 6}};
    avuscServiceInfo info{};
    Sample(const char *name)
    {
        alloc.consumerId = s("/ManagementServices/QZMManagementServices");
        alloc.resourceRequirement = s("select('a' || 'b') order('b')");
        alloc.maxCount = 1;
        // Runs before the assignments below, so nothing it writes can overwrite them.
        initActivitySpec(&spec);
        spec.command = s("run.exe");
        spec.envCount = 2;
        spec.env = env;
        // Assigned in place, so the address already stored in acts stays valid.
        act = {s("act"), &spec, s("acttext")};
        info.def.name = s(name);
        info.def.description = s("desc");
        info.def.maxInstances = 3;
        info.def.defInt6 = -6;
        info.def.alloc = &alloc;
        info.def.activityCount = 1;
        info.def.activities = acts;
        // In order: start type, dependency holder, restart limit, local count and array, two plain
        // integers, failover interval. The dependencies are second in the struct but last on the
        // wire.
        info.policy = {1, &holder, 4, 0, nullptr, 33, 44, 30};
        info.state = 3;
        info.detail = {s("dt"), 1, &entry, 1, names};
        info.tailText = s("tail");
        info.instanceCount = 2;
        info.instances = inst;
    }
};

// Takes the records by value, but the copies are shallow: their pointers still lead into the
// Sample objects, which must outlive the call. The list struct borrows the vector's storage and is
// used only until encodeWith returns.
Bytes encodeList(std::vector<avuscServiceInfo> items, int version = VEM_PROTOCOL_VERSION)
{
    avuscServiceList l{static_cast<int>(items.size()), items.data()};
    return encodeWith([&](XDR *x, vemHeader *h) { return xdr_avuscServiceList(x, &l, h); },
                      version);
}

TEST(AvuscRecords, ServiceListByVersion)
{
    Sample a("A");
    Sample b("B");
    // Changes only this info record, so one reply carries a service with dependencies and one
    // without.
    b.info.policy.dependencies = nullptr;
    // Encoded once at the default version; the loop then decodes these same bytes under three
    // header versions. A lower version must therefore succeed and find the fields it knows even
    // though the bytes also hold parts it leaves out.
    const Bytes wire = encodeList({a.info, b.info});
    for (int version : {1, 2, 3}) {
        SCOPED_TRACE(version);
        avuscServiceList l{};
        ASSERT_TRUE(decodeWith(
            wire, [&](XDR *x, vemHeader *h) { return xdr_avuscServiceList(x, &l, h); }, version));
        // ASSERT is used where later lines index or dereference the result, so a wrong count or
        // null pointer ends the test instead of reading out of bounds.
        ASSERT_EQ(l.count, 2);
        const avuscServiceInfo &i = l.items[0];
        // Definition, state and instances at every version.
        EXPECT_STREQ(i.def.name, "A");
        EXPECT_STREQ(i.def.description, "desc");
        EXPECT_EQ(i.def.maxInstances, 3);
        EXPECT_EQ(i.def.defInt6, -6);
        // Sample never sets this field; it must come back as null, not as an allocated empty
        // string.
        EXPECT_EQ(i.def.reserved, nullptr);
        ASSERT_NE(i.def.alloc, nullptr);
        EXPECT_STREQ(i.def.alloc->consumerId, "/ManagementServices/QZMManagementServices");
        ASSERT_EQ(i.def.activityCount, 1);
        EXPECT_STREQ(i.def.activities[0]->name, "act");
        EXPECT_STREQ(i.def.activities[0]->text, "acttext");
        ASSERT_EQ(i.def.activities[0]->spec->envCount, 2);
        EXPECT_STREQ(i.def.activities[0]->spec->env[1], "AVU_SERVICE_VER=2.0");
        EXPECT_EQ(i.state, 3);
        ASSERT_EQ(i.instanceCount, 2);
        EXPECT_EQ(i.instances[1].state, 4);
        EXPECT_EQ(i.instances[1].aux, 6);
        EXPECT_STREQ(i.instances[1].containerId, "102");
        EXPECT_STREQ(i.instances[1].host, "hostb");
        if (version == 1) {
            // Policy, detail and the last text stay empty.
            EXPECT_EQ(i.policy.failoverInterval, 0);
            EXPECT_EQ(i.policy.dependencies, nullptr);
            EXPECT_EQ(i.detail.text, nullptr);
            EXPECT_EQ(i.tailText, nullptr);
        } else {
            EXPECT_EQ(i.policy.startType, 1);
            EXPECT_EQ(i.policy.maxRestarts, 4);
            EXPECT_EQ(i.policy.policyInt3, 33);
            EXPECT_EQ(i.policy.policyInt4, 44);
            EXPECT_EQ(i.policy.failoverInterval, 30);
            ASSERT_NE(i.policy.dependencies, nullptr);
            ASSERT_EQ(i.policy.dependencies->list->count, 2);
            EXPECT_STREQ(i.policy.dependencies->list->names[1], "WEB");
            EXPECT_EQ(l.items[1].policy.dependencies, nullptr); // count 0: no holder
            EXPECT_STREQ(i.detail.text, "dt");
            ASSERT_EQ(i.detail.entryCount, 1);
            EXPECT_EQ(i.detail.entries[0].value, 7);
            EXPECT_STREQ(i.tailText, "tail");
            // Detail names from version 3 only.
            if (version == 2) {
                EXPECT_EQ(i.detail.nameCount, 0);
                EXPECT_EQ(i.detail.names, nullptr);
            } else {
                ASSERT_EQ(i.detail.nameCount, 1);
                EXPECT_STREQ(i.detail.names[0], "n1");
            }
        }
        // Must come after the last use of i, which refers into l.items. The list struct itself is
        // a local, so only its contents are released and its fields reset.
        avusc_freeservicelist(&l);
        EXPECT_EQ(l.count, 0);
        EXPECT_EQ(l.items, nullptr);
    }
}

TEST(AvuscRecords, DependencyCountsAndEmptyLists)
{
    // A holder without a list, like no holder, sends a count of 0.
    avuscDependHolder empty{nullptr};
    avuscControlPolicy p{0, &empty, 1, 0, nullptr, 2, 3, 4};
    // The words are start type 0, restart limit 1, integers 2 and 3, failover interval 4, then
    // dependency count 0. The local count and array are not sent.
    EXPECT_EQ(encodeWith([&](XDR *x, vemHeader *h) { return xdr_avuscControlPolicy(x, &p, h); }),
              words({0, 1, 2, 3, 4, 0}));
    // Six words of 4 bytes give exactly 24; the other size checks in these tests ask only for an
    // upper bound.
    EXPECT_EQ(xdrsize_avuscControlPolicy(&p), 24);

    // A list of count 0: no items, and releasing it changes nothing.
    avuscServiceList l{};
    ASSERT_TRUE(decodeWith(words({0}),
                           [&](XDR *x, vemHeader *h) { return xdr_avuscServiceList(x, &l, h); }));
    EXPECT_EQ(l.count, 0);
    EXPECT_EQ(l.items, nullptr);
    avusc_freeservicelist(&l);
    avusc_freeservicelist(nullptr);

    // Counts that the body cannot hold fail without allocating for them.
    EXPECT_FALSE(decodeWith(words({0x7fffffff}),
                            [&](XDR *x, vemHeader *h) { return xdr_avuscServiceList(x, &l, h); }));
    avuscControlPolicy q{};
    // 0x40000000 entries of 4 bytes come to 2^32, which wraps to 0 in 32-bit arithmetic, so a size
    // check done that way would let this count through.
    EXPECT_FALSE(decodeWith(words({0, 1, 2, 3, 4, 0x40000000}), [&](XDR *x, vemHeader *h) {
        return xdr_avuscControlPolicy(x, &q, h);
    }));
    // Null after the failure means nothing is left to release, and q can be reused for the next
    // decode.
    EXPECT_EQ(q.dependencies, nullptr);
    // As a signed 32-bit integer this count is -1, so a test against an upper limit alone would
    // not reject it.
    EXPECT_FALSE(decodeWith(words({0, 1, 2, 3, 4, 0xffffffff}), [&](XDR *x, vemHeader *h) {
        return xdr_avuscControlPolicy(x, &q, h);
    }));
}

TEST(AvuscRecords, ACutReplyFailsAsAWhole)
{
    Sample a("A"), b("B"), c("C");
    Bytes wire = encodeList({a.info, b.info, c.info});
    Bytes two = encodeList({a.info, b.info});
    // Cut inside the third service, and at a few other places; all fail and leave nothing.
    for (size_t cut : {two.size() + 20, two.size() + 4, wire.size() - 1, size_t{9}}) {
        SCOPED_TRACE(cut);
        avuscServiceList l{};
        // XDR data comes in 4-byte units. The cuts at 9 and at one byte short of the end split a
        // unit, while the two based on two.size() end on a unit boundary, so both kinds of short
        // input are tried.
        Bytes part(wire.begin(), wire.begin() + static_cast<long>(cut));
        EXPECT_FALSE(
            decodeWith(part, [&](XDR *x, vemHeader *h) { return xdr_avuscServiceList(x, &l, h); }));
        // No release call follows, so the decoder itself has to free the services it had already
        // read before it reached the cut.
        EXPECT_EQ(l.count, 0);
        EXPECT_EQ(l.items, nullptr);
    }
    // The size bound holds for the whole list.
    std::vector<avuscServiceInfo> items{a.info, b.info, c.info};
    avuscServiceList l{3, items.data()};
    // The computed size may exceed the encoded length but never fall below it, or a buffer sized
    // from it would be too small.
    EXPECT_GE(static_cast<size_t>(xdrsize_avuscServiceList(&l)), wire.size());
}

TEST(AvuscRecords, RestartBodyByMode)
{
    avuscInstanceCtl ctl{s("i1"), s("svc"), s("h"), 4};
    struct Case {
        int mode;
        Bytes wire;
    };
    // "i1" is 2 bytes: length 2, padded to 4; "svc" 3; "h" 1.
    const Bytes id = words({2, 0x69310000});
    // 0x73766300 is 's', 'v', 'c' and one zero byte of padding; the length word counts only the 3
    // real bytes.
    const Bytes svc = words({3, 0x73766300});
    const Bytes host = words({1, 0x68000000});
    auto cat = [](std::initializer_list<Bytes> parts) {
        Bytes out;
        for (const Bytes &p : parts)
            out.insert(out.end(), p.begin(), p.end());
        return out;
    };
    // The mode word comes first and selects the fields after it: 0 sends instance id and flags, 1
    // and 4 add the service name between them, 2 sends the service name alone, and 3 sends
    // service, host and flags. An unlisted mode such as 9 sends just its own word. The final 4 in
    // a body is ctl.flags.
    const Case cases[] = {
        {0, cat({words({0}), id, words({4})})},
        {1, cat({words({1}), id, svc, words({4})})},
        {2, cat({words({2}), svc})},
        {3, cat({words({3}), svc, host, words({4})})},
        {4, cat({words({4}), id, svc, words({4})})},
        {9, words({9})},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.mode);
        // The codec takes the mode by pointer because decoding writes it, so the const case value
        // needs a modifiable copy.
        int mode = c.mode;
        Bytes got = encodeWith(
            [&](XDR *x, vemHeader *h) { return xdr_avuscInstanceCtl(x, &ctl, &mode, h); });
        EXPECT_EQ(got, c.wire);
        vemHeader v5{};
        // The size depends on the header version. Version 5 matches the bodies above, where mode 3
        // includes the flag word.
        v5.version = 5;
        EXPECT_GE(static_cast<size_t>(xdrsize_avuscInstanceCtl(&ctl, c.mode, &v5)), got.size());
        avuscInstanceCtl back{};
        // Starts at a value no case uses, so a match proves that the decoder stored the mode.
        int backMode = -1;
        ASSERT_TRUE(decodeWith(got, [&](XDR *x, vemHeader *h) {
            return xdr_avuscInstanceCtl(x, &back, &backMode, h);
        }));
        EXPECT_EQ(backMode, c.mode);
        // Runs for every mode, so it must cope with strings that were never decoded, as in mode 9.
        clearInstanceCtl(&back);
        EXPECT_EQ(back.instanceId, nullptr);
        EXPECT_EQ(back.flags, 0);
    }
    // Mode 3 from a version-4 header carries no flags: the flag word stays unread.
    avuscInstanceCtl back{};
    int mode = -1;
    // 4 + 8 + 8 = 20 bytes, with no word left for flags; a decoder that still expected one would
    // run out of input.
    Bytes v4 = cat({words({3}), svc, host});
    ASSERT_TRUE(decodeWith(
        v4, [&](XDR *x, vemHeader *h) { return xdr_avuscInstanceCtl(x, &back, &mode, h); }, 4));
    EXPECT_STREQ(back.host, "h");
    EXPECT_EQ(back.flags, 0);
    clearInstanceCtl(&back);
}

TEST(AvuscRecords, NoticesRoundTripAndCutNoticesLeaveNothing)
{
    avuscNotice21 n{s("a"), 1, s("b"), 2, 3, s("c"), s("d")};
    Bytes wire = encodeWith([&](XDR *x, vemHeader *h) { return xdr_avuscNotice21(x, &n, h); });
    // Three integers of 4 bytes, and four one-letter strings of 8 bytes each (length word plus
    // padded text): 12 + 32 = 44.
    EXPECT_EQ(static_cast<int>(wire.size()), 4 * 3 + 4 * 8);
    EXPECT_LE(wire.size(), static_cast<size_t>(xdrsize_avuscNotice21(&n)));
    avuscNotice21 back{};
    ASSERT_TRUE(
        decodeWith(wire, [&](XDR *x, vemHeader *h) { return xdr_avuscNotice21(x, &back, h); }));
    EXPECT_STREQ(back.text4, "d");
    EXPECT_EQ(back.value3, 3);
    // Needed before back is decoded into again; otherwise the first result's strings would leak,
    // and the null checks below would prove nothing.
    clearNotice21(&back);
    // Leaves 40 of the 44 bytes, so the decode fails only after earlier fields were read, and
    // those have to be released.
    wire.resize(wire.size() - 4);
    EXPECT_FALSE(
        decodeWith(wire, [&](XDR *x, vemHeader *h) { return xdr_avuscNotice21(x, &back, h); }));
    EXPECT_EQ(back.text1, nullptr);
    EXPECT_EQ(back.text3, nullptr);
}

TEST(AvuscRecords, SeparatelyAllocatedRecordsAreReleasedWhole)
{
    // Built with calloc and strdup to pair with free, and zeroed so that fields not set below are
    // null or 0.
    auto *def = static_cast<avuscServiceDef *>(calloc(1, sizeof(avuscServiceDef)));
    def->name = strdup("x");
    def->reserved = strdup("r");
    def->activityCount = 1;
    def->activities = static_cast<avuscActivityDesc **>(calloc(1, sizeof(avuscActivityDesc *)));
    def->activities[0] = static_cast<avuscActivityDesc *>(calloc(1, sizeof(avuscActivityDesc)));
    def->activities[0]->spec = newActivitySpec();
    def->activities[0]->spec->command = strdup("cmd");
    def->alloc = static_cast<vemAllocSpec *>(calloc(1, sizeof(vemAllocSpec)));
    def->alloc->consumerId = strdup("/c");
    // Releases the whole tree: strings, activity array, each activity with its spec, the
    // allocation spec and def itself, which must not be used afterwards.
    freeServiceDef(def);
    auto *policy = static_cast<avuscControlPolicy *>(calloc(1, sizeof(avuscControlPolicy)));
    // The count matches the two integers allocated for the array, which the policy owns and which
    // is freed with it.
    policy->localCount = 2;
    policy->localArray = calloc(2, sizeof(int));
    freeControlPolicy(policy);
    freeServiceDef(nullptr);
    freeControlPolicy(nullptr);
    freeActivityDesc(nullptr);
    clearServiceInfo(nullptr);
    clearDetailEntry(nullptr);
    // AddressSanitizer reports anything left behind.
}

TEST(AvuscRecords, StateAndStartTypeTexts)
{
    struct Case {
        int n;
        const char *state, *inst, *start;
    };
    // Each number goes through all three lookups, because the same value means different things in
    // each: 7 is unknown as a service state but ERROR as an instance state. Values outside a
    // table, including negative ones, yield a fixed text, not null.
    const Case cases[] = {
        {0, "DEFINED", "NULL", "AUTOMATIC"},
        {1, "INIT", "START", "MANUAL"},
        {2, "ALLOCATING", "RUN", "unknown service start type"},
        {4, "DEALLOCATING", "FINISH", "unknown service start type"},
        {6, "HANG", "HANG", "unknown service start type"},
        {7, "unknown state", "ERROR", "unknown service start type"},
        {-1, "unknown state", "unknown state", "unknown service start type"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.n);
        EXPECT_STREQ(avusc_strstate(c.n), c.state);
        EXPECT_STREQ(avusc_strinststate(c.n), c.inst);
        EXPECT_STREQ(avusc_strstarttype(c.n), c.start);
    }
}

} // namespace
