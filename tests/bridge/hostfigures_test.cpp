// Host objects from library records: the Host constructor's arguments, the resources text, the
// web-services model's static resources and load values, and the dashboard's figures.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "bridge/clusterqueries.h"
#include "bridge/dashboard.h"
#include "bridge/wshost.h"

namespace
{

// Makes a distinct non-null handle to be compared by address only, such as 0x1003 for 3. It points
// at no Java object, so nothing may dereference it or hand it to a JVM.
jstring fakeString(int n)
{
    return reinterpret_cast<jstring>(static_cast<uintptr_t>(0x1000 + n));
}

// Starts from an all-zero record, so pointers are null and counts are 0 until a test sets them.
// The name is cut to fit its field. The host is a server by default, since the dashboard counts
// processors of servers only.
qzHostInfo hostInfo(const char *name)
{
    qzHostInfo h;
    memset(&h, 0, sizeof h);
    snprintf(h.hostName, sizeof h.hostName, "%s", name);
    h.isServer = 1;
    return h;
}

// Every argument of the constructor carries a value of its own.
TEST(HostConstructor, ThirtyArgumentsInOrder)
{
    float li[12];
    for (int i = 0; i < 12; i++)
        li[i] = 1.5f + i; // 1.5 .. 12.5; the twelfth is never read
    hostLoad load;
    memset(&load, 0, sizeof load);
    load.li = li;
    qzHostInfo info = hostInfo("h1");
    info.cpuFactor = 13.25f;
    const int32_t statics[] = {14, 15, 16, 17, 18};
    // The first of these, 14, is expected in none of the arguments: slot 14 takes auxValue5, which
    // is 19, and slots 16 to 19 take the remaining four, 15 to 18.
    memcpy(info.staticValues, statics, sizeof statics);
    info.auxValue5 = 19;
    info.auxValue6 = 20;
    hostInfoEnt batch;
    memset(&batch, 0, sizeof batch);
    batch.numJobs = 21;
    batch.numSlots = 22;
    batch.numRun = 23;
    batch.numSsusp = 24;
    batch.numUsusp = 25;
    batch.numReserved = 26;
    // The six texts land in slots 0, 12, 13, 20, 21 and 24, in this order.
    const hostCtorTexts texts = {fakeString(1), fakeString(2), fakeString(3),
                                 fakeString(4), fakeString(5), fakeString(6)};
    jvalue args[HOST_CTOR_ARGS];
    // Twelve load values are offered but only eleven have slots, 1 to 11. A twelfth would run into
    // slot 12, which holds a text.
    hostConstructorArgs(&load, 12, &info, &batch, &texts, args);

    EXPECT_EQ(args[0].l, fakeString(1));
    // These values are exact in binary, so widening from float to double leaves nothing to round.
    for (int i = 0; i < 11; i++)
        EXPECT_DOUBLE_EQ(args[1 + i].d, 1.5 + i) << "load value " << i;
    EXPECT_EQ(args[12].l, fakeString(2));
    EXPECT_EQ(args[13].l, fakeString(3));
    EXPECT_EQ(args[14].i, 19) << "first value of the later protocol versions";
    EXPECT_FLOAT_EQ(args[15].f, 13.25f);
    EXPECT_EQ(args[16].i, 15);
    EXPECT_EQ(args[17].i, 16);
    EXPECT_EQ(args[18].i, 17);
    EXPECT_EQ(args[19].i, 18);
    EXPECT_EQ(args[20].l, fakeString(4));
    EXPECT_EQ(args[21].l, fakeString(5));
    // The batch counts are split over two places: jobs and slots go in slots 22 and 23, then
    // running, the two suspended kinds and reserved in 26 to 29.
    EXPECT_EQ(args[22].i, 21);
    EXPECT_EQ(args[23].i, 22);
    EXPECT_EQ(args[24].l, fakeString(6));
    EXPECT_EQ(args[25].i, 20) << "second value of the later protocol versions";
    EXPECT_EQ(args[26].i, 23);
    EXPECT_EQ(args[27].i, 24);
    EXPECT_EQ(args[28].i, 25);
    EXPECT_EQ(args[29].i, 26);
}

// No host record, no batch record, fewer load values than the constructor takes.
TEST(HostConstructor, MissingRecordsGiveDefaults)
{
    float li[3] = {1, 2, 3};
    hostLoad load;
    memset(&load, 0, sizeof load);
    load.li = li;
    const hostCtorTexts texts = {fakeString(1), nullptr,       nullptr,
                                 fakeString(4), fakeString(5), fakeString(6)};
    jvalue args[HOST_CTOR_ARGS];
    // Three values fill slots 1 to 3. Slots 4 to 11 must be written as 0.0 and not left as they
    // were, since args is not initialised here.
    hostConstructorArgs(&load, 3, nullptr, nullptr, &texts, args);
    EXPECT_DOUBLE_EQ(args[3].d, 3.0);
    for (int i = 4; i <= 11; i++)
        EXPECT_DOUBLE_EQ(args[i].d, 0.0) << i;
    // A null text is passed on as a null reference, not turned into an empty string.
    EXPECT_EQ(args[12].l, nullptr);
    for (int i : {14, 16, 17, 18, 19, 25})
        EXPECT_EQ(args[i].i, 0) << i;
    EXPECT_FLOAT_EQ(args[15].f, 0.0f);
    // Without a batch record the counts are -1, which keeps "not known" apart from a real count of
    // 0. The fields of the missing host record above are 0 instead.
    for (int i : {22, 23, 26, 27, 28, 29})
        EXPECT_EQ(args[i].i, -1) << i;

    // The count still claims eleven values, so the pointer has to be checked as well as the count.
    load.li = nullptr;
    hostConstructorArgs(&load, 11, nullptr, nullptr, &texts, args);
    EXPECT_DOUBLE_EQ(args[1].d, 0.0);
}

TEST(HostResourcesText, TenNamesAtMostAndNothingPast1022)
{
    std::vector<std::string> names;
    for (int i = 0; i < 12; i++)
        names.push_back("res" + std::to_string(i));
    // These point into the strings of names, which must not grow or change while the host record
    // uses them.
    std::vector<char *> ptrs;
    for (auto &n : names)
        ptrs.push_back(n.data());
    qzHostInfo h = hostInfo("h");
    h.nRes = 12;
    h.resources = ptrs.data();
    EXPECT_EQ(hostResourcesText(&h), "res0 res1 res2 res3 res4 res5 res6 res7 res8 res9");

    std::string a(600, 'a'), b(421, 'b'), c(422, 'c'), d(1, 'd');
    // After 600 + 1 + 421 = 1022 the text is full, so the one-letter third name, which needs two
    // more characters, is left out.
    char *fits[] = {a.data(), b.data(), d.data()};
    h.nRes = 3;
    h.resources = fits;
    EXPECT_EQ(hostResourcesText(&h).size(), 1022u) << "600 + blank + 421 is exactly 1022";
    // Here 600 + 1 + 422 = 1023 is one too many. The third name would still fit after the first,
    // at 602, but is not tried.
    char *over[] = {a.data(), c.data(), d.data()};
    h.resources = over;
    EXPECT_EQ(hostResourcesText(&h), a) << "the joining stops at the first name that overflows";
    EXPECT_EQ(hostResourcesText(nullptr), "");
}

// A resource table of five entries, of which the first three are load indices. The info record
// points into the items of the same object, so a copied Conf would still refer to the table of the
// one it was copied from.
struct Conf {
    resItemInfo items[5];
    qzInfo info;
    Conf()
    {
        memset(items, 0, sizeof items);
        // Bit 0x1 is what the tests expect to see as built in: r15s, ut and linux have it, mem
        // (0x6) and gpu (0x0) do not.
        const std::pair<const char *, int> rows[] = {
            {"r15s", 0x7}, {"ut", 0x7}, {"mem", 0x6}, {"linux", 0x1}, {"gpu", 0x0}};
        for (int i = 0; i < 5; i++) {
            strcpy(items[i].name, rows[i].first);
            items[i].flags = rows[i].second;
        }
        memset(&info, 0, sizeof info);
        info.nRes = 5;
        info.resTable = items;
        info.numIndices = 3;
    }
};

// Writes one line per value as name|type|value|builtin, with "|missing" added when that mark is
// set, so a whole list can be compared as one text.
std::string show(const std::vector<WsHostValue> &values)
{
    std::string out;
    for (const auto &v : values)
        out += v.name + "|" + v.type + "|" + v.value + "|" + std::to_string(v.builtin) +
               (v.missing ? "|missing" : "") + "\n";
    return out;
}

TEST(HostStaticResources, TwelveValuesThenKnownBooleans)
{
    Conf conf;
    qzHostInfo h = hostInfo("h1");
    // The field is a plain char pointer; the cast is sound only as long as nothing writes through
    // it, because string literals are read-only.
    h.hostType = const_cast<char *>("LINUX64");
    h.hostModel = const_cast<char *>("X86");
    h.cpuFactor = 60.0f;
    const int32_t statics[] = {8, 16000, 4000, 20000, 2};
    memcpy(h.staticValues, statics, sizeof statics);
    h.auxValue1 = 3;  // remote execution priority
    h.auxValue4 = 16; // cores
    h.auxValue5 = 2;  // processors
    h.auxValue6 = 8;  // cores per processor
    // The smallest int is expected in the output as -2147483647, one above what is stored here.
    h.auxValue7 = INT_MIN;
    char linux_[] = "linux", gpu[] = "gpu", unknown[] = "nowhere";
    // The middle name is not in the resource table and gets no line, while the other two keep
    // their order.
    char *res[] = {linux_, unknown, gpu};
    h.nRes = 3;
    h.resources = res;
    EXPECT_EQ(show(hostStaticResourceList(&h, &conf.info)), "hostType|string|LINUX64|1\n"
                                                            "hostModel|string|X86|1\n"
                                                            "cpuFactor|float|60.000000|1\n"
                                                            "nCpus|int|8|1\n"
                                                            "nDisks|int|2|1\n"
                                                            "maxMem|int|16000|1\n"
                                                            "maxSwap|int|4000|1\n"
                                                            "maxTmp|int|20000|1\n"
                                                            "rexPriority|int|3|1\n"
                                                            "nprocs|int|2|1\n"
                                                            "ncores|int|16|1\n"
                                                            "nthreads|int|-2147483647|1\n"
                                                            "linux|boolean|yes|1\n"
                                                            "gpu|boolean|yes|0\n");
    h.hostType = nullptr;
    // A value without text keeps its place in the list but loses its name and type. The 18
    // characters compared are that line with its newline, 13, and the first five of the next.
    EXPECT_EQ(show(hostStaticResourceList(&h, &conf.info)).substr(0, 18), "|||1|missing\nhostM");
    EXPECT_TRUE(hostStaticResourceList(nullptr, &conf.info).empty());
    EXPECT_TRUE(hostStaticResourceList(&h, nullptr).empty());
}

TEST(HostLoadValues, OnlyWhileBothANameAndAValueRemain)
{
    Conf conf;
    char r15s[] = "r15s", ut[] = "ut", mem[] = "mem", linux_[] = "linux", other[] = "other";
    char *names[] = {r15s, ut, mem, linux_, other, nullptr};
    // The sixth value, 99, is paired with the null that ends the names and must not appear,
    // although the count passed is 6.
    const float values[] = {0.5f, 0.25f, 100.0f, 1.0f, 2.0f, 99.0f};
    EXPECT_EQ(show(hostLoadValueList(values, 6, &conf.info, names)),
              "r15s||0.500000|1\nut||0.250000|1\nmem||100.000000|0\n"
              "linux||1.000000|0\nother||2.000000|0\n")
        << "a resource past the load indices and an unknown name are not built in";
    EXPECT_EQ(show(hostLoadValueList(values, 2, &conf.info, names)),
              "r15s||0.500000|1\nut||0.250000|1\n")
        << "the record's count ends the list before the names do";
    EXPECT_TRUE(hostLoadValueList(nullptr, 3, &conf.info, names).empty());
    EXPECT_TRUE(hostLoadValueList(values, 3, &conf.info, nullptr).empty());
    // Without a resource table the name and value are still listed, but nothing can be marked as
    // built in.
    EXPECT_EQ(show(hostLoadValueList(values, 1, nullptr, names)), "r15s||0.500000|0\n");

    EXPECT_EQ(findResourceIndex("mem", &conf.info), 2);
    EXPECT_EQ(findResourceIndex("none", &conf.info), -1);
    EXPECT_EQ(findResourceIndex(nullptr, &conf.info), -1);
    EXPECT_EQ(findResourceIndex("mem", nullptr), -1);
    int count = 0;
    // The table covers the load indices only, so the count is 3 and not the 5 resources of the
    // configuration.
    char **table = loadIndexNameTable(&conf.info, &count);
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(count, 3);
    EXPECT_STREQ(table[2], "mem");
    EXPECT_EQ(loadIndexNameTable(nullptr, &count), nullptr);
}

TEST(HostLoadValues, ReservedLoad)
{
    const float load[] = {5.0f, 1.0f, 2.0f};
    const float real[] = {3.5f, -1.0f, 4.0f};
    const std::vector<float> reserved = reservedLoads(load, real, 3);
    // The result is the size of the difference: 5 and 3.5 give 1.5, and 2 and 4 give 2, not -2.
    // The pair 1 and -1 gives 0 rather than 2.
    EXPECT_EQ(reserved, (std::vector<float>{1.5f, 0.0f, 2.0f}));
    EXPECT_TRUE(reservedLoads(load, nullptr, 3).empty());
}

// Builds load records together with the arrays they point to, and owns all of it. The pointers are
// set in done() and not in add(), because a growing vector may move its elements; after a further
// add(), done() has to be called again.
struct Loads {
    std::vector<hostLoad> records;
    std::vector<std::vector<float>> values;
    std::vector<int32_t> statuses;
    void add(const char *name, float ut, int32_t status)
    {
        hostLoad l;
        memset(&l, 0, sizeof l);
        snprintf(l.hostName, sizeof l.hostName, "%s", name);
        records.push_back(l);
        // The utilisation is the fourth value, index 3, so a record needs at least four values for
        // it to count.
        values.push_back({0, 0, 0, ut});
        statuses.push_back(status);
    }
    // The array returned belongs to this object and is good until the next add() or the end of its
    // life.
    hostLoad *done()
    {
        for (size_t i = 0; i < records.size(); i++) {
            records[i].li = values[i].data();
            records[i].status = &statuses[i];
        }
        return records.data();
    }
};

// getHostListC's maximum as the portal may pass it: n > 0 stops at n - 1 hosts, 0 and anything
// below 1 never stop the list, the extremes included.
TEST(HostListCount, AnyMaximumWithoutOverflow)
{
    struct Case {
        int added, maxCount;
        bool full;
    };
    // With a maximum of 3 the list is full at 2 hosts, and with 1 it is full before the first.
    // Subtracting 1 from INT_MIN would overflow, so the maximum has to be tested before the
    // subtraction.
    const Case cases[] = {
        {0, 0, false},
        {5, 0, false},
        {0, 1, true},
        {1, 1, false},
        {2, 3, true},
        {1, 3, false},
        {0, -1, false},
        {0, INT_MIN, false},
        {100, INT_MIN, false},
        {0, INT_MAX, false},
        {INT_MAX - 1, INT_MAX, true},
    };
    for (const Case &k : cases)
        EXPECT_EQ(k.full, hostListFull(k.added, k.maxCount)) << k.added << " of " << k.maxCount;
}

TEST(Dashboard, HostFigures)
{
    Loads loads;
    loads.add("a", 0.25f, 0);
    loads.add("b", 0.75f, 0);
    loads.add("c", 0.9f, 0x10000);
    qzHostInfo infos[3] = {hostInfo("a"), hostInfo("b"), hostInfo("c")};
    infos[0].auxValue5 = 2;
    infos[0].auxValue6 = 4;
    infos[1].isServer = 0; // a client: no processors
    infos[1].auxValue5 = 100;
    infos[1].auxValue6 = 100;
    infos[2].auxValue5 = 7;
    infos[2].auxValue6 = 7;
    dashboardFigures fig;
    memset(&fig, 0, sizeof fig);
    // Hosts a and b are available, c is not. Utilisation is the mean of 0.25 and 0.75, so c's 0.9
    // stays out. Processors are 2 * 4 = 8 from a alone: b is no server, and c is unavailable.
    dashboardHostFigures(loads.done(), 3, 4, infos, 3, &fig);
    EXPECT_EQ(fig.availableHosts, 2);
    EXPECT_EQ(fig.unavailableHosts, 1);
    // Two of three hosts is 66.67 percent, cut to tenths and not rounded up to 66.7.
    EXPECT_EQ(fig.availablePercent, 66.6) << "666 tenths, as a decimal: not a float widened";
    EXPECT_STREQ(fig.utilisation, "50.00");
    EXPECT_EQ(fig.processors, 8) << "only the available server hosts";
}

TEST(Dashboard, NoHostsNoDivisionByZero)
{
    dashboardFigures fig;
    memset(&fig, 0, sizeof fig);
    dashboardHostFigures(nullptr, 0, 0, nullptr, 0, &fig);
    EXPECT_EQ(fig.availableHosts, 0);
    EXPECT_EQ(fig.availablePercent, 0.0);
    EXPECT_STREQ(fig.utilisation, "0.00");
    dashboardSlotFigures(nullptr, 0, &fig);
    EXPECT_STREQ(fig.slotUsage, "0.00");
    EXPECT_EQ(fig.totalSlots, 0);

    // Only unavailable hosts, and a load record without status words counts as available.
    Loads loads;
    loads.add("x", 0.5f, 0x10000);
    // There is a host, but the number available, by which utilisation is divided, is still 0.
    dashboardHostFigures(loads.done(), 1, 4, nullptr, 0, &fig);
    EXPECT_EQ(fig.availableHosts, 0);
    EXPECT_EQ(fig.unavailableHosts, 1);
    EXPECT_STREQ(fig.utilisation, "0.00");
    loads.records[0].status = nullptr;
    // Passes the records directly, since done() would point the status back at its word. The load
    // pointer set by the earlier done() is still valid.
    dashboardHostFigures(loads.records.data(), 1, 4, nullptr, 0, &fig);
    EXPECT_EQ(fig.availableHosts, 1);
    EXPECT_EQ(fig.availablePercent, 100.0);
    // Fewer than four values: no "ut" to add.
    dashboardHostFigures(loads.records.data(), 1, 3, nullptr, 0, &fig);
    EXPECT_STREQ(fig.utilisation, "0.00");
}

TEST(Dashboard, SlotFigures)
{
    hostInfoEnt hosts[4];
    memset(hosts, 0, sizeof hosts);
    const int slots[] = {4, INT_MAX, 100, 100};
    // The first two hosts count; the last two carry a status that takes them out of every total.
    const int status[] = {0, 0, 0x40, 0x100};
    for (int i = 0; i < 4; i++) {
        hosts[i].numSlots = slots[i];
        hosts[i].status = status[i];
        hosts[i].numRun = 1;
        hosts[i].numSsusp = 1;
        hosts[i].numUsusp = 1;
        hosts[i].numReserved = 1;
    }
    dashboardFigures fig;
    memset(&fig, 0, sizeof fig);
    dashboardSlotFigures(hosts, 4, &fig);
    // The sum is 2147483651, beyond an int, so both the total and this expression need 64 bits.
    EXPECT_EQ(fig.totalSlots, 4 + int64_t{INT_MAX}) << "unlimited adds 2147483647; 0x40 and "
                                                       "0x100 hosts add nothing";
    // Each of the two counted hosts has 1 running, 1 + 1 suspended and 1 reserved, 4 in all.
    EXPECT_EQ(fig.usedSlots, 8);
    EXPECT_EQ(fig.runningJobs, 2);
    // The suspended figure is all used slots that are not running, 8 - 2 = 6, so reserved slots
    // are in it.
    EXPECT_EQ(fig.suspendedJobs, 6);
    char expected[64];
    snprintf(expected, sizeof expected, "%.2f",
             static_cast<float>(8) / static_cast<float>(4 + int64_t{INT_MAX}) * 100.0f);
    EXPECT_STREQ(fig.slotUsage, expected);

    // One host uses 4 of its 4 slots. The same figures are passed again, so this also needs the
    // earlier totals to be replaced, not added to.
    dashboardSlotFigures(hosts, 1, &fig);
    EXPECT_STREQ(fig.slotUsage, "100.00");
}

} // namespace
