// The host-entry cache: replacement of the least recently used of 6000 entries, lifetimes in
// normal and DHCP mode, the hosts file and its hash cache, the address filter, reverse
// look-ups, the wrappers and the port of a host text.
#include <gtest/gtest.h>

#include <cstdio>

#include <array>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "base/net/hostent.h"
#include "base/net/hostent_seam.h"
#include "base/conf/startup.h"
#include "base/conf/startup.h"
#include "base/env/confenv.h"
#include "base/env/confstate.h"
#include "base/runtime/errors.h"
#include "base/runtime/logsink_fixture.h"
#include "base/runtime/util.h"
#include "base/port/port.h"
#include "tests/base/net/hostcache_support.h"

namespace
{

using Addr = std::array<unsigned char, 4>;

// The parts go in as written, first octet first, which is network byte order, so the array can be
// copied into a sin_addr as it stands. The casts keep the low eight bits of a part.
Addr addr(unsigned a, unsigned b, unsigned c, unsigned d)
{
    return {static_cast<unsigned char>(a), static_cast<unsigned char>(b),
            static_cast<unsigned char>(c), static_cast<unsigned char>(d)};
}

// The pointer leads into the argument itself. With a temporary, as in raw(addr(10, 0, 0, 9)), it
// holds until the end of the full expression, so it must not be stored for a later statement.
const char *raw(const Addr &a)
{
    return reinterpret_cast<const char *>(a.data());
}

// Reads exactly four bytes and has no check for null. The unsigned view matters where char is
// signed: octet 192 would otherwise print as -64.
std::string dottedOf(const char *a)
{
    const auto *b = reinterpret_cast<const unsigned char *>(a);
    return std::to_string(b[0]) + "." + std::to_string(b[1]) + "." + std::to_string(b[2]) + "." +
           std::to_string(b[3]);
}

// A null list and an empty list both give an empty vector, so a test that has to tell them apart
// must look at the pointer itself.
std::vector<std::string> addrsOf(char **list)
{
    std::vector<std::string> out;
    for (; list != nullptr && *list != nullptr; list++)
        out.push_back(dottedOf(*list));
    return out;
}

std::vector<std::string> textsOf(char **list)
{
    std::vector<std::string> out;
    for (; list != nullptr && *list != nullptr; list++)
        out.emplace_back(*list);
    return out;
}

// The system resolver as the tests want it; "genN" names resolve to 10.N's bytes.
struct FakeHost {
    // The tests fill this type by position, as {name, aliases, addrs}, so the order of the fields
    // must stay.
    std::string name;
    std::vector<std::string> aliases;
    std::vector<Addr> addrs;
};

// Stands in for the resolver with answers from two tables. Like gethostbyname it returns a pointer
// to one record of its own, so each answer overwrites the one before.
struct FakeResolver {
    // The key is the name asked for, which may differ from the name in the answer: "gen7" can lead
    // to a host called "Gen7.Example".
    std::map<std::string, FakeHost> byName;
    std::map<std::string, FakeHost> byAddr; // dotted address -> host
    // Both counters also count calls that find nothing. A count that stays the same after a
    // look-up shows that the resolver was not asked.
    int nameCalls = 0;
    int addrCalls = 0;

    // What the last answer points into.
    FakeHost held;
    // These vectors hold pointers into the strings and arrays of held, so they are good until held
    // is assigned again.
    std::vector<char *> aliasPtrs;
    std::vector<char *> addrPtrs;
    struct hostent rec = {};

    // Builds the hostent over held, so the record and all it points to stay valid until the next
    // answer or until dns itself is reassigned.
    struct hostent *answer(const FakeHost &h)
    {
        // The copy comes before any pointer is taken: h may be a temporary, as for the "genN"
        // hosts, or a table entry that a test later changes or erases.
        held = h;
        aliasPtrs.clear();
        for (std::string &a : held.aliases)
            aliasPtrs.push_back(a.data());
        // Both pointer lists end with a null pointer, which is how a reader of a hostent finds
        // their end.
        aliasPtrs.push_back(nullptr);
        addrPtrs.clear();
        for (Addr &a : held.addrs)
            addrPtrs.push_back(reinterpret_cast<char *>(a.data()));
        addrPtrs.push_back(nullptr);
        rec.h_name = held.name.data();
        rec.h_aliases = aliasPtrs.data();
        rec.h_addrtype = AF_INET;
        rec.h_length = 4;
        rec.h_addr_list = addrPtrs.data();
        return &rec;
    }
};

// The resolver hooks are plain function pointers without a context argument, so what the fakes
// answer from has to live at namespace scope. SetUp puts it back for each test.
FakeResolver dns;
// Time stands still unless a test moves it, which makes the checks of exact ages repeatable.
time_t fakeNow = 1000000;
std::map<std::string, int> hostFlags;

// The table is asked first, so a test can override a "genN" name, as NameWrappers does with
// "gen7". The table compares case-sensitively.
struct hostent *fakeByName(const char *name)
{
    dns.nameCalls++;
    auto it = dns.byName.find(name);
    if (it != dns.byName.end())
        return dns.answer(it->second);
    if (strncmp(name, "gen", 3) == 0) {
        // The number is spread over the last three octets: gen6000 gives 6000 >> 16 = 0, 6000 >> 8
        // = 23 and 6000 & 255 = 112, hence 10.0.23.112.
        unsigned n = static_cast<unsigned>(atoi(name + 3));
        return dns.answer({name, {}, {addr(10, n >> 16, (n >> 8) & 255, n & 255)}});
    }
    return nullptr;
}

// There is no rule for made-up hosts here: an address without a table entry gets no answer, even
// that of a "genN" host.
struct hostent *fakeByAddr(const char *a)
{
    dns.addrCalls++;
    auto it = dns.byAddr.find(dottedOf(a));
    return it != dns.byAddr.end() ? dns.answer(it->second) : nullptr;
}

time_t fakeClock()
{
    return fakeNow;
}

// A null name is answered before the map is searched, since a std::string key cannot be built from
// null. A host without an entry gives -1, which differs from an entry with no bits set.
int fakeFlags(const char *name, int, int, int)
{
    if (name == nullptr)
        return 0;
    auto it = hostFlags.find(name);
    return it != hostFlags.end() ? it->second : -1;
}

// The old value is released with free, so whatever is stored in the table must come from the
// malloc family; a literal could not be put there directly. A null value clears the parameter.
void setParam(int pos, const char *value)
{
    free(baseConfParams[pos].value);
    baseConfParams[pos].value = value != nullptr ? putstr_(value) : nullptr;
}

// Gives each test an empty host cache, fake resolver and clock, no flags function, no address
// filter and a configuration directory of its own without a hosts file.
class HostEntTest : public LogSinkTest
{
  protected:
    // The order counts: the environment is set before initenv_ runs, and setParam comes after it,
    // so that the test's own directory is the last value written to QZM_CONFDIR.
    void SetUp() override
    {
        LogSinkTest::SetUp();
        setEnvVar_("DISABLE_HNAME_SERVER", "");
        setEnvVar_("VIRTUAL_HOSTNAME", "");
        confEnvReset_();
        setEnvVar_("QZM_ENVDIR", (hosttest::dataDir() + "/hostent/conf").c_str());
        // A failure returns from SetUp at once. GoogleTest then skips the test body but still runs
        // TearDown, with dir still empty.
        ASSERT_EQ(0, initenv_(nullptr, nullptr));
        hostNSResetForTests_();
        hostNSSetResolverFns_(fakeByName, fakeByAddr);
        hostNSSetClockFn_(fakeClock);
        hostNSSetFlagsFn_(nullptr);
        hostNSSetNetFilter_(0, nullptr);
        // Assigning a fresh object empties the tables and sets both call counters to zero, so the
        // counts in a test are its own.
        dns = FakeResolver();
        hostFlags.clear();
        fakeNow = 1000000;
        // The serial number separates the tests of one process, the random number separates
        // processes running at the same time.
        static int serial = 0;
        dir = std::filesystem::temp_directory_path() /
              ("qzhostent-" + std::to_string(std::random_device{}()) + "-" +
               std::to_string(++serial));
        std::filesystem::create_directories(dir);
        // No hosts file unless a test uses one.
        setParam(QZM_CONFDIR, dir.string().c_str());
    }
    // The hooks, the filter, the parameters and the environment belong to the whole process, so
    // they are undone here, or the next test would start with them.
    void TearDown() override
    {
        hostNSResetForTests_();
        hostNSSetResolverFns_(nullptr, nullptr);
        hostNSSetClockFn_(nullptr);
        hostNSSetFlagsFn_(nullptr);
        hostNSSetNetFilter_(0, nullptr);
        virtualClusterMode = 0;
        // LocalHostName leaves a name in this buffer and relies on its being emptied here.
        virtualHostName[0] = '\0';
        setEnvVar_("DISABLE_HNAME_SERVER", "");
        setEnvVar_("VIRTUAL_HOSTNAME", "");
        setEnvVar_("QZM_ENVDIR", "");
        confEnvReset_();
        // With an error code remove_all reports a failure instead of throwing, so the base class's
        // TearDown still runs when the directory cannot be removed.
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
        LogSinkTest::TearDown();
    }
    // Changes the directory without resetting the cache. LookupsByAddressConfirmTheNameForward
    // calls it after other look-ups and expects the file to be used from then on.
    void useFixtureHosts() { setParam(QZM_CONFDIR, (hosttest::dataDir() + "/hostent").c_str()); }
    void writeHosts(const std::string &text)
    {
        // The temporary stream is closed at the end of the statement, so the file is complete
        // before the next look-up. Binary mode keeps the line ends as given.
        std::ofstream(dir / "hosts", std::ios::binary) << text;
    }
    std::filesystem::path dir;
};

// Compares entry pointers to see which slot a host landed in, and the resolver's call count to see
// whether it was loaded anew.
TEST_F(HostEntTest, TheNextHostReplacesTheLeastRecentlyUsedEntry)
{
    std::vector<hostNSEntry *> slots;
    for (int i = 0; i < HOSTNS_CACHE_SIZE; i++) {
        // One second per host gives every entry its own time of use, so there is a single oldest
        // one and no tie to break.
        fakeNow++;
        hostNSEntry *e = getHostNSEntByName(("gen" + std::to_string(i)).c_str(), 0);
        ASSERT_NE(e, nullptr) << i;
        slots.push_back(e);
    }
    EXPECT_EQ(dns.nameCalls, HOSTNS_CACHE_SIZE);
    // gen0, the oldest, is asked again and keeps its slot; gen1 is now the oldest.
    fakeNow++;
    // gen0 is 6000 seconds old by now. The unchanged call count below therefore also needs
    // HOSTNS_EXPIRE to be no shorter than that.
    EXPECT_EQ(getHostNSEntByName("gen0", 0), slots[0]);
    EXPECT_EQ(dns.nameCalls, HOSTNS_CACHE_SIZE);
    fakeNow++;
    hostNSEntry *next = getHostNSEntByName("gen6000", 0);
    ASSERT_EQ(next, slots[1]);
    EXPECT_STREQ(next->name, "gen6000");
    EXPECT_EQ(addrsOf(next->addrs), std::vector<std::string>{"10.0.23.112"});
    EXPECT_EQ(dns.nameCalls, HOSTNS_CACHE_SIZE + 1);
    // These two hits renew the time of use of gen0 and gen2. That is why the last step takes the
    // slot of gen3 and not of gen2.
    EXPECT_EQ(getHostNSEntByName("gen0", 0), slots[0]);
    EXPECT_EQ(getHostNSEntByName("gen2", 0), slots[2]);
    EXPECT_EQ(dns.nameCalls, HOSTNS_CACHE_SIZE + 1);
    // gen1 is gone: asking it resolves again and takes the slot of the oldest, gen3.
    EXPECT_EQ(getHostNSEntByName("gen1", 0), slots[3]);
    EXPECT_EQ(dns.nameCalls, HOSTNS_CACHE_SIZE + 2);
}

TEST_F(HostEntTest, LifetimesOutsideDhcpMode)
{
    ASSERT_NE(getHostNSEntByName("gen1", 0), nullptr);
    // An entry exactly HOSTNS_EXPIRE seconds old is still good; one second more makes it stale.
    fakeNow += HOSTNS_EXPIRE;
    ASSERT_NE(getHostNSEntByName("gen1", 0), nullptr);
    EXPECT_EQ(dns.nameCalls, 1);
    // The hit just before did not extend the lifetime: the age runs from loading, not from the
    // last use. Otherwise the entry would be one second old here and not be resolved again.
    fakeNow += 1;
    ASSERT_NE(getHostNSEntByName("gen1", 0), nullptr);
    EXPECT_EQ(dns.nameCalls, 2);
    // The entry was loaded at this very second, so the third call comes from the option and not
    // from age.
    ASSERT_NE(getHostNSEntByName("gen1", HOSTNS_OPT_RELOAD), nullptr);
    EXPECT_EQ(dns.nameCalls, 3);
    // A failed reload keeps the entry as it was.
    dns.byName["gone"] = {"gone", {}, {addr(10, 9, 9, 9)}};
    ASSERT_NE(getHostNSEntByName("gone", 0), nullptr);
    // "gone" does not start with "gen", so with the table empty the fake has no answer for it and
    // the reload fails.
    dns.byName.clear();
    hostNSEntry *kept = getHostNSEntByName("gone", HOSTNS_OPT_RELOAD);
    ASSERT_NE(kept, nullptr);
    EXPECT_EQ(addrsOf(kept->addrs), std::vector<std::string>{"10.9.9.9"});
}

TEST_F(HostEntTest, DhcpModeReloadsByAgeOnlyWhenAskedTo)
{
    // The parameter and the trace bit are set before the first look-up, because that is when the
    // mode is expected to be taken up and logged.
    setParam(QZM_DHCP_ENV, "y");
    LogClassBits[0] |= LC_TRACE;
    ASSERT_NE(getHostNSEntByName("gen1", 0), nullptr);
    EXPECT_EQ(hostNSGetDhcpMode_(), 1);
    EXPECT_NE(logged().find("initHostNSCache: Enable DHCP support"), std::string::npos);
    fakeNow += 10;
    // Option 0 accepts the ten-second-old entry; the wrapper below finds the same entry at the
    // same age and has it resolved again.
    ASSERT_NE(getHostNSEntByName("gen1", 0), nullptr);
    EXPECT_EQ(dns.nameCalls, 1);
    // The name wrappers pass option 2.
    ASSERT_NE(Gethostbyname_("gen1"), nullptr);
    EXPECT_EQ(dns.nameCalls, 2);
    // A host with a fixed flag keeps the full lifetime even then.
    hostNSSetFlagsFn_(fakeFlags);
    hostFlags["gen2"] = 1;
    ASSERT_NE(getHostNSEntByName("gen2", 0), nullptr);
    fakeNow += 10;
    // Loading gen2 was the third call; the wrapper adds none, although the entry is as old as
    // gen1's was when it was reloaded.
    ASSERT_NE(Gethostbyname_("gen2"), nullptr);
    EXPECT_EQ(dns.nameCalls, 3);
}

TEST_F(HostEntTest, DhcpClientsWithoutAddress)
{
    hostNSSetFlagsFn_(fakeFlags);
    hostFlags["laptop"] = 2;
    // The two hosts differ in bit 8 alone: in DHCP mode 2 gives an entry without addresses, 2 | 8
    // leaves the host unknown.
    hostFlags["fixedlaptop"] = 2 | 8;
    // Outside DHCP mode an unknown host is unknown whatever its flags.
    EXPECT_EQ(getHostNSEntByName("laptop", 0), nullptr);
    EXPECT_EQ(qzerrno, 46);

    // Starts the cache over so that the mode is worked out again. The installed fakes outlast the
    // reset, as the flags of "laptop" below show.
    hostNSResetForTests_();
    setParam(QZM_DHCP_ENV, "y");
    LogClassBits[0] |= LC_TRACE;
    hostNSEntry *e = getHostNSEntByName("laptop", 0);
    ASSERT_NE(e, nullptr);
    EXPECT_STREQ(e->name, "laptop");
    EXPECT_EQ(e->flags, 2);
    EXPECT_TRUE(addrsOf(e->addrs).empty());
    // The entry exists, yet the wrapper returns null for it because it has no address.
    // getHostFirstAddr_ does the same.
    EXPECT_EQ(Gethostbyname_("laptop"), nullptr);
    EXPECT_NE(logged().find("Gethostbyname_ex_: host <laptop> is a DHCP client without addr"),
              std::string::npos);
    EXPECT_EQ(getHostFirstAddr_("laptop"), nullptr);
    EXPECT_EQ(getHostNSEntByName("fixedlaptop", 0), nullptr);
    EXPECT_EQ(qzerrno, 46);

    // The daily flag refresh asks the function again for every entry, once a day.
    hostFlags["laptop"] = 2 | 4;
    hostNSRefreshFlags_();
    EXPECT_EQ(e->flags, 2 | 4);
    hostFlags["laptop"] = 2;
    // Only 100 seconds have passed, so the second refresh must not ask again: the flags stay 6
    // although the function would now give 2.
    fakeNow += 100;
    hostNSRefreshFlags_();
    EXPECT_EQ(e->flags, 2 | 4);
}

TEST_F(HostEntTest, NoSystemResolverWhenForbidden)
{
    useFixtureHosts();
    setEnvVar_("DISABLE_HNAME_SERVER", "1");
    // The fake would answer "gen5", so a null result shows that it was not asked. "nodea" is still
    // found, since it comes from the hosts file.
    EXPECT_EQ(getHostNSEntByName("gen5", 0), nullptr);
    EXPECT_EQ(qzerrno, 46);
    ASSERT_NE(getHostNSEntByName("nodea", 0), nullptr);
    setEnvVar_("DISABLE_HNAME_SERVER", "");
    EXPECT_EQ(getHostNSEntByName("gen5", HOSTNS_OPT_HOSTS_ONLY), nullptr);
    EXPECT_EQ(qzerrno, 46);
    EXPECT_EQ(dns.nameCalls, 0);
    // The two refusals before were not remembered: without the ban and without the option the same
    // name resolves.
    EXPECT_NE(getHostNSEntByName("gen5", 0), nullptr);
    EXPECT_EQ(dns.nameCalls, 1);
}

TEST_F(HostEntTest, HostsFileHashCache)
{
    useFixtureHosts();
    LogClassBits[0] |= LC_TRACE;
    // The name asked for is one of those the range nodeb[1-2] stands for; the hash cache holds the
    // expanded names and joins the host's addresses from the file.
    struct hostent *rec = my_gethostbyname("nodeb2");
    ASSERT_NE(rec, nullptr);
    EXPECT_STREQ(rec->h_name, "nodea");
    EXPECT_EQ(textsOf(rec->h_aliases), (std::vector<std::string>{"nodeb1", "nodeb2"}));
    EXPECT_EQ(addrsOf(rec->h_addr_list), (std::vector<std::string>{"10.0.0.7", "10.0.0.8"}));
    // The pointers must be equal: the official name and its aliases lead to one shared record.
    // nodeb1 is defined twice in the file, and the first definition counts.
    EXPECT_EQ(gethashCacheEnt("nodea"), rec);
    EXPECT_EQ(gethashCacheEnt("nodeb1"), rec);
    EXPECT_STREQ(gethashCacheEnt("nodec")->h_name, "nodec");
    EXPECT_EQ(gethashCacheEnt("nodez"), nullptr);
    EXPECT_NE(logged().find("mkHashCache(): Host alias nodeb1 has duplicate definition"),
              std::string::npos);
    EXPECT_NE(logged().find("mkHashCache(): host nodea addr 10.0.0.7 added to hashCache"),
              std::string::npos);

    // The entry of an alias is the official host's, from the file alone.
    hostNSEntry *e = getHostNSEntByName("nodeb1", 0);
    ASSERT_NE(e, nullptr);
    EXPECT_STREQ(e->name, "nodea");
    EXPECT_EQ(getHostNSEntByName("nodea", 0), e);
    EXPECT_EQ(dns.nameCalls, 0);
}

// An alias range that stands for more names than any cluster has is refused, not expanded;
// the other lines still count.
TEST_F(HostEntTest, HostsFileRangeWithoutEndIsRefused)
{
    writeHosts("10.1.1.1 big node[1-2000000000]\n10.1.1.2 small ok[1-2]\n");
    ASSERT_NE(my_gethostbyname("small"), nullptr);
    // The whole line is dropped, its official name "big" included, and not just the range.
    EXPECT_EQ(gethashCacheEnt("node1"), nullptr);
    EXPECT_EQ(gethashCacheEnt("big"), nullptr);
    ASSERT_NE(gethashCacheEnt("ok2"), nullptr);
    EXPECT_STREQ(gethashCacheEnt("ok2")->h_name, "small");
}

// The direct reader returns one line of the file, so unlike the hash cache it gives a single
// address here and leaves the range unexpanded, though it still matches names within it.
TEST_F(HostEntTest, HostsFileReadDirectlyWhenTheCacheIsDisabled)
{
    useFixtureHosts();
    setParam(QZM_HOST_CACHE_DISABLE, "y");
    struct hostent *rec = my_gethostbyname("nodeb2");
    ASSERT_NE(rec, nullptr);
    EXPECT_EQ(gethashCacheEnt("nodea"), nullptr);
    // The first line naming the host, as it is written.
    EXPECT_STREQ(rec->h_name, "nodea");
    EXPECT_EQ(textsOf(rec->h_aliases), std::vector<std::string>{"nodeb[1-2]"});
    EXPECT_EQ(addrsOf(rec->h_addr_list), std::vector<std::string>{"10.0.0.7"});
    EXPECT_EQ(my_gethostbyname("nodez"), nullptr);
    EXPECT_EQ(my_gethostbyname("unknown"), nullptr);

    struct hostent *back = my_gethostbyaddr(raw(addr(10, 0, 0, 9)));
    ASSERT_NE(back, nullptr);
    EXPECT_STREQ(back->h_name, "nodec");
    // By address the line of nodec is found and its alias shown as written, although by name
    // nodeb1 belongs to nodea in the hash cache.
    EXPECT_EQ(textsOf(back->h_aliases), std::vector<std::string>{"nodeb1"});
    EXPECT_EQ(my_gethostbyaddr(raw(addr(10, 0, 0, 99))), nullptr);
}

TEST_F(HostEntTest, OverlongHostsLinesAreCutNotOverrun)
{
    // 600 names: the hash cache keeps 511 further names, the direct reader 1023 characters.
    std::string line = "10.1.1.1 big";
    for (int i = 0; i < 600; i++)
        line += " alias" + std::to_string(i);
    writeHosts(line + "\n10.1.1.2 after\n");
    LogClassBits[0] |= LC_TRACE;
    struct hostent *rec = my_gethostbyname("big");
    ASSERT_NE(rec, nullptr);
    // The 511 names kept are alias0 to alias510, so alias511 is the first one dropped.
    EXPECT_EQ(textsOf(rec->h_aliases).size(), 511u);
    EXPECT_NE(gethashCacheEnt("alias510"), nullptr);
    EXPECT_EQ(gethashCacheEnt("alias511"), nullptr);
    EXPECT_NE(logged().find("mkHashCache(): some aliases have been ignore from reading "
                            "$QZM_CONFDIR/hosts"),
              std::string::npos);

    // Drops the hash cache built above, so that the same file is now read directly.
    hostNSResetForTests_();
    setParam(QZM_HOST_CACHE_DISABLE, "y");
    rec = my_gethostbyname("alias5");
    ASSERT_NE(rec, nullptr);
    EXPECT_STREQ(rec->h_name, "big");
    // The rest of the long line is no line of its own; the next line is.
    EXPECT_EQ(my_gethostbyname("alias590"), nullptr);
    ASSERT_NE(my_gethostbyname("after"), nullptr);
    EXPECT_EQ(addrsOf(my_gethostbyname("after")->h_addr_list),
              std::vector<std::string>{"10.1.1.2"});
}

TEST_F(HostEntTest, NetFilterOrdersAndChoosesAddresses)
{
    // Without a filter an address gets order 0, while an empty text is refused even then.
    EXPECT_EQ(matchAddrWithQzmHostNetFilter("10.1.1.1"), 0);
    EXPECT_EQ(matchAddrWithQzmHostNetFilter(""), -1);
    const char *filters[] = {"10.*.*.*", "192.168.*.*"};
    hostNSSetNetFilter_(2, filters);
    struct Case {
        const char *addr;
        int order;
    } cases[] = {{"10.1.1.1", 0}, {"192.168.3.4", 1}, {"172.16.0.1", -1}, {"", -1}};
    // The order is the index of the matching pattern, and -1 means that none matches.
    for (const Case &c : cases)
        EXPECT_EQ(matchAddrWithQzmHostNetFilter(c.addr), c.order) << c.addr;

    // The hash cache keeps the addresses in preference order and drops unmatched ones.
    char **list = nullptr;
    int count = 0;
    // A dropped address still returns 0, so success does not mean that the count grew. Addresses
    // of equal order keep the order in which they were added.
    for (const Addr &a : {addr(192, 168, 0, 1), addr(172, 16, 0, 1), addr(10, 0, 0, 1),
                          addr(192, 168, 0, 2), addr(10, 0, 0, 2)})
        ASSERT_EQ(addHashCacheAddr_(&list, &count, raw(a)), 0);
    EXPECT_EQ(count, 4);
    EXPECT_EQ(addrsOf(list),
              (std::vector<std::string>{"10.0.0.1", "10.0.0.2", "192.168.0.1", "192.168.0.2"}));
    // The list and each address in it belong to the caller and are released with free.
    for (int i = 0; i < count; i++)
        free(list[i]);
    free(list);

    useFixtureHosts();
    EXPECT_EQ(addrsOf(my_gethostbyname("multi")->h_addr_list),
              (std::vector<std::string>{"10.5.0.1", "192.168.5.1"}));
    hostNSResetForTests_();
    setParam(QZM_HOST_CACHE_DISABLE, "y");
    EXPECT_EQ(addrsOf(my_gethostbyname("multi")->h_addr_list),
              std::vector<std::string>{"10.5.0.1"});
}

TEST_F(HostEntTest, FilteredResolverRecords)
{
    dns.byName["wide"] = {"wide", {"w1", "w2"}, {addr(172, 16, 0, 1), addr(192, 168, 1, 9)}};
    const char *filters[] = {"10.*.*.*", "192.168.*.*"};
    hostNSSetNetFilter_(2, filters);
    struct hostent *rec = filteredGetHostByName("wide");
    ASSERT_NE(rec, nullptr);
    EXPECT_EQ(addrsOf(rec->h_addr_list), std::vector<std::string>{"192.168.1.9"});
    EXPECT_EQ(textsOf(rec->h_aliases), (std::vector<std::string>{"w1", "w2"}));

    // With its one address filtered out the host counts as not found, rather than being returned
    // with an empty list.
    dns.byName["outside"] = {"outside", {}, {addr(172, 16, 0, 2)}};
    EXPECT_EQ(filteredGetHostByName("outside"), nullptr);

    // The static copy holds names of up to 127 characters and 35 aliases.
    FakeHost big{std::string(127, 'n'), {std::string(128, 'a')}, {addr(10, 0, 0, 5)}};
    // Together with the overlong one this makes 41 aliases. The overlong alias is passed over
    // without using a place, so the 35 kept are al0 to al34.
    for (int i = 0; i < 40; i++)
        big.aliases.push_back("al" + std::to_string(i));
    dns.byName["big"] = big;
    rec = filteredGetHostByName("big");
    ASSERT_NE(rec, nullptr);
    EXPECT_EQ(strlen(rec->h_name), 127u);
    std::vector<std::string> aliases = textsOf(rec->h_aliases);
    ASSERT_EQ(aliases.size(), 35u);
    EXPECT_EQ(aliases.front(), "al0");
    // One character more in the official name refuses the whole record, where an overlong alias
    // merely drops out.
    dns.byName["big"].name = std::string(128, 'n');
    EXPECT_EQ(filteredGetHostByName("big"), nullptr);
}

TEST_F(HostEntTest, LookupsByAddressConfirmTheNameForward)
{
    dns.byAddr["10.3.3.3"] = {"svr", {}, {addr(10, 3, 3, 3)}};
    // The forward record deliberately lacks the address asked for, so that the appended one can be
    // told apart.
    dns.byName["svr"] = {"svr", {"svr-alias"}, {addr(10, 3, 3, 4)}};
    hostNSEntry *e = getHostNSEntByAddr(raw(addr(10, 3, 3, 3)), 0);
    ASSERT_NE(e, nullptr);
    EXPECT_STREQ(e->name, "svr");
    // The forward record, with the asked address appended.
    EXPECT_EQ(addrsOf(e->addrs), (std::vector<std::string>{"10.3.3.4", "10.3.3.3"}));
    EXPECT_EQ(getHostOfficialByAddr_(raw(addr(10, 3, 3, 4))), e->name);
    EXPECT_EQ(dns.addrCalls, 1);

    // No reverse answer, or no forward one: unknown.
    EXPECT_EQ(getHostNSEntByAddr(raw(addr(10, 3, 3, 9)), 0), nullptr);
    EXPECT_EQ(qzerrno, 46);
    // The reverse table names "lost", but byName has no such host, so the forward check fails.
    dns.byAddr["10.3.3.8"] = {"lost", {}, {addr(10, 3, 3, 8)}};
    EXPECT_EQ(getHostNSEntByAddr(raw(addr(10, 3, 3, 8)), 0), nullptr);
    EXPECT_EQ(qzerrno, 46);

    // The hosts file answers both ways without the resolver.
    useFixtureHosts();
    e = getHostEntryByAddr_(raw(addr(10, 0, 0, 8)));
    ASSERT_NE(e, nullptr);
    EXPECT_STREQ(e->name, "nodea");
    EXPECT_EQ(dns.addrCalls, 3);

    // A stale entry whose reload fails stays, with a warning.
    dns.byAddr.erase("10.3.3.3");
    fakeNow += HOSTNS_EXPIRE + 1;
    hostNSEntry *kept = getHostNSEntByAddr(raw(addr(10, 3, 3, 3)), 0);
    ASSERT_NE(kept, nullptr);
    EXPECT_STREQ(kept->name, "svr");
    EXPECT_NE(logged().find("getHostNSEntByAddr: failed to update expired cache for host <svr>.  "
                            "Keeping old cache entry."),
              std::string::npos);
}

TEST_F(HostEntTest, NameWrappers)
{
    dns.byName["gen7"] = {"Gen7.Example", {}, {addr(10, 0, 0, 7)}};
    // The fake's table knows "gen7" in lower case only, so the name must be lowered before the
    // resolver is asked. The official name is stored in lower case too.
    hostNSEntry *e = Gethostbyname_("GEN7");
    ASSERT_NE(e, nullptr);
    EXPECT_STREQ(e->name, "gen7.example");
    EXPECT_EQ(isValidHost_("gen7"), 1);
    EXPECT_EQ(isValidHost_("nohost"), 0);
    EXPECT_STREQ(getHostOfficialByName_("gen7"), "gen7.example");
    EXPECT_EQ(getHostOfficialByName_("nohost"), nullptr);
    EXPECT_EQ(dottedOf(getHostFirstAddr_("gen7")), "10.0.0.7");
    EXPECT_EQ(getHostEntryByName_("gen7"), e);
    dns.byName["gen7"].addrs = {addr(10, 0, 0, 17)};
    // The refresh resolves again although the entry is fresh. The reverse table is empty, so the
    // look-up by the new address below must be answered from the updated entry.
    EXPECT_EQ(dottedOf(refreshHostAddr_("gen7")), "10.0.0.17");
    EXPECT_EQ(getHostEntryByAddr_(raw(addr(10, 0, 0, 17))), e);

    std::string longest(127, 'h');
    int calls = dns.nameCalls;
    // 127 characters are still allowed: the name reaches the resolver, which does not know it. The
    // error is 46 in both cases, so the call count is what tells this one from the refused name
    // below.
    EXPECT_EQ(Gethostbyname_ex_(longest.c_str(), 0), nullptr);
    EXPECT_EQ(qzerrno, 46);
    EXPECT_EQ(dns.nameCalls, calls + 1);
    // A name of 128 characters is refused before any look-up.
    std::string tooLong(128, 'h');
    EXPECT_EQ(Gethostbyname_ex_(tooLong.c_str(), 0), nullptr);
    EXPECT_EQ(qzerrno, 46);
    EXPECT_EQ(dns.nameCalls, calls + 1);

    EXPECT_EQ(getHostNSEntByName(nullptr, 0), nullptr);
    EXPECT_EQ(qzerrno, 3);
    EXPECT_EQ(getHostNSEntByAddr(nullptr, 0), nullptr);
    EXPECT_EQ(qzerrno, 3);
    // The second argument is the address length: 2 is refused, 4 finds the entry.
    EXPECT_EQ(Gethostbyaddr_(raw(addr(10, 0, 0, 17)), 2), nullptr);
    EXPECT_EQ(Gethostbyaddr_(raw(addr(10, 0, 0, 17)), 4), e);
}

TEST_F(HostEntTest, PortOfAHostText)
{
    // The service ID is added to the port in the text: 6878 with ID 2 gives 6880. An ID of 0, -1
    // or 7 leaves the port as it is, and a text without a port, or a null one, gives -1.
    struct Case {
        const char *text;
        int id;
        int port;
    } cases[] = {{"hosta:6878", 2, 6880}, {"hosta:6878", 0, 6878},  {"hosta:6878", 3, 6881},
                 {"hosta:6878", 7, 6878}, {"hosta:6878", -1, 6878}, {"hosta", 1, -1},
                 {nullptr, 1, -1}};
    for (const Case &c : cases)
        EXPECT_EQ(Getportbyhost_(c.text, c.id), c.port) << (c.text ? c.text : "NULL") << c.id;
    EXPECT_NE(logged().find("Getportbyhost_(): Invalid service ID 7"), std::string::npos);

    struct sockaddr_in sin = {};
    sin.sin_family = AF_INET;
    sin.sin_port = htons(6878);
    memcpy(&sin.sin_addr, raw(addr(10, 1, 2, 3)), 4);
    EXPECT_STREQ(addrPortText_(&sin), "10.1.2.3:6878");
}

TEST_F(HostEntTest, EntryNamedWithItsPort)
{
    dns.byAddr["10.4.4.4"] = {"porthost", {}, {addr(10, 4, 4, 4)}};
    // The name must also resolve forward, or the look-up by address would fail.
    dns.byName["porthost"] = dns.byAddr["10.4.4.4"];
    struct sockaddr_in sin = {};
    sin.sin_family = AF_INET;
    sin.sin_port = htons(6881);
    memcpy(&sin.sin_addr, raw(addr(10, 4, 4, 4)), 4);
    // The last argument is the usual port in network byte order. The socket's port 6881 differs
    // from it and is therefore appended to the name.
    hostNSEntry *e = Gethostbyport_(&sin, nullptr, htons(6878));
    ASSERT_NE(e, nullptr);
    EXPECT_STREQ(e->name, "porthost:6881");
    // The address's own port leaves the plain name.
    EXPECT_STREQ(Gethostbyport_(&sin, nullptr, htons(6881))->name, "porthost");
    struct servent service = {};
    service.s_port = htons(6878);
    EXPECT_STREQ(Gethostbyport_(&sin, &service, htons(6878))->name, "porthost");
    // When a service is given, its port takes the place of the socket's: 6878 is compared and
    // appended here, not 6881.
    EXPECT_STREQ(Gethostbyport_(&sin, &service, htons(7000))->name, "porthost:6878");
    memcpy(&sin.sin_addr, raw(addr(10, 4, 4, 5)), 4);
    EXPECT_EQ(Gethostbyport_(&sin, nullptr, htons(6878)), nullptr);
}

TEST_F(HostEntTest, StoredRecordsAnswerWithoutTheResolver)
{
    // Writable arrays are used because the fields of a hostent are pointers to non-const char.
    char name[] = "Stored";
    char alias[] = "stored-alias";
    char *aliases[] = {alias, nullptr};
    Addr a = addr(10, 8, 8, 8);
    char *addrs[] = {reinterpret_cast<char *>(a.data()), nullptr};
    struct hostent rec = {};
    rec.h_name = name;
    rec.h_aliases = aliases;
    rec.h_addrtype = AF_INET;
    rec.h_length = 4;
    rec.h_addr_list = addrs;
    hostNSEntry *e = setHostEntry_(&rec);
    ASSERT_NE(e, nullptr);
    EXPECT_STREQ(e->name, "stored");
    // The stored host is found by alias and by address; the resolver has no entry for it, so a
    // miss could not be covered up.
    EXPECT_EQ(getHostNSEntByName("stored-alias", 0), e);
    EXPECT_EQ(getHostNSEntByAddr(raw(a), 0), e);
    EXPECT_EQ(dns.nameCalls, 0);

    // A record without addresses makes an address-less entry in the same slot.
    char *none[] = {nullptr};
    rec.h_addr_list = none;
    EXPECT_EQ(setHostEntry_(&rec), e);
    EXPECT_TRUE(addrsOf(e->addrs).empty());
    // A record of another family is refused.
    rec.h_addr_list = addrs;
    // The address type stays AF_INET; the length alone gets the record refused.
    rec.h_length = 16;
    EXPECT_EQ(setHostEntry_(&rec), nullptr);
    EXPECT_EQ(qzerrno, 3);
    EXPECT_EQ(setHostEntry_(nullptr), nullptr);
}

TEST_F(HostEntTest, LocalHostName)
{
    setEnvVar_("VIRTUAL_HOSTNAME", "virt1");
    EXPECT_STREQ(Getmyhostname_(), "virt1");
    snprintf(virtualHostName, sizeof virtualHostName, "%s", "hosta:6881");
    // VIRTUAL_HOSTNAME is still set to "virt1", so this shows that the cluster name goes before
    // it.
    virtualClusterMode = 1;
    EXPECT_STREQ(Getmyhostname_(), "hosta:6881");
    virtualClusterMode = 0;
    setEnvVar_("VIRTUAL_HOSTNAME", "");

    char system[HOSTNS_NAME_SIZE];
    ASSERT_EQ(portHostName_(system, sizeof system), 0);
    // The fake does not know the machine's name, so there is no official name to return. The
    // failure is not kept: once the name resolves, the next call succeeds.
    EXPECT_EQ(Getmyhostname_(), nullptr);
    dns.byName[system] = {"me.official", {}, {addr(10, 0, 0, 1)}};
    EXPECT_STREQ(Getmyhostname_(), "me.official");
    dns.byName.clear();
    // The name once found is still returned after the table has been emptied.
    EXPECT_STREQ(Getmyhostname_(), "me.official");
}

TEST_F(HostEntTest, SmallHelpers)
{
    char text[] = "node1.example.com";
    EXPECT_STREQ(cutAtDot_(text), "node1");
    EXPECT_EQ(cutAtDot_(nullptr), nullptr);
    EXPECT_EQ(hostNSGetUnused_(), 0);
    // With no flags function installed the call gives -1.
    EXPECT_EQ(hostNSCallFlagsFn_("x", 1, 0, 0), -1);
    hostNSSetFlagsFn_(fakeFlags);
    hostFlags["x"] = 5;
    EXPECT_EQ(hostNSCallFlagsFn_("x", 1, 0, 0), 5);
    // Name look-ups count the slots they inspect; a hit stops the scan.
    ASSERT_NE(getHostNSEntByName("gen1", 0), nullptr);
    // Loading gen1 may have inspected slots as well, so the count is taken as a difference around
    // the single hit.
    long before = hostNSGetProbes_();
    ASSERT_NE(getHostNSEntByName("gen1", 0), nullptr);
    EXPECT_EQ(hostNSGetProbes_() - before, 1);
}

} // namespace
