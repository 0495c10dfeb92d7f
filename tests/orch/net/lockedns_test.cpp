// The orchestrator's locked host-name cache: lifetimes and DHCP freshness under a test clock,
// the hosts file with its ranges, reverse look-ups (IPv4-mapped addresses, the local name),
// reverse records after a refresh, numeric texts and the size bound.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/net/hostcache.h"
#include "base/net/sockaddr.h"
#include "tests/orch/envvar.h"
#include "orch/net/lockedns.h"
#include "orch/net/lockedns_seam.h"
#include "tests/scratchname.h"

namespace fs = std::filesystem;

namespace
{

// Stands in for the system resolver. names maps a host name to its canonical name and addresses;
// reverse maps an address text to a name. Each counter goes up on a call whether it succeeds or
// fails, so an unchanged counter after a look-up shows that the answer came from the cache or the
// hosts file.
struct FakeDns {
    std::map<std::string, std::pair<std::string, std::vector<std::string>>> names;
    std::map<std::string, std::string> reverse;
    int nameCalls = 0;
    int addrCalls = 0;
};

FakeDns dns;
// Time moves only where a test adds to it, so lifetimes can be checked to the second without
// sleeping.
time_t fakeNow = 1000000;
std::vector<std::pair<int, std::string>> messages;
int flagsAnswer = -1;

qzSockAddr addrOf(const std::string &text, unsigned short port = 0)
{
    qzSockAddr sa{};
    auto *v4 = reinterpret_cast<struct sockaddr_in *>(&sa);
    auto *v6 = reinterpret_cast<struct sockaddr_in6 *>(&sa);
    if (inet_pton(AF_INET, text.c_str(), &v4->sin_addr) == 1) {
        v4->sin_family = AF_INET;
        v4->sin_port = htons(port);
    } else {
        EXPECT_EQ(inet_pton(AF_INET6, text.c_str(), &v6->sin6_addr), 1) << text;
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(port);
    }
    return sa;
}

const struct sockaddr *sa(const qzSockAddr &a)
{
    return reinterpret_cast<const struct sockaddr *>(&a);
}

// Also forms the key that fakeByAddr searches in dns.reverse, so entries there must be written the
// way sockaddr_ntop prints the address without a port.
std::string textOf(const struct sockaddr *addr)
{
    char buf[128] = "";
    return sockaddr_ntop(addr, buf, sizeof buf, 0) != nullptr ? buf : "?";
}

// Builds a list in the order of addrs. Every node, address and name is its own malloc-family
// block, so the list must go to ns_freeAddrinfoLocked and not to the system's freeaddrinfo.
// Without addresses the result is null and canon is lost.
struct addrinfo *makeList(const std::string &canon, const std::vector<std::string> &addrs)
{
    struct addrinfo *head = nullptr;
    struct addrinfo **tail = &head;
    for (const std::string &a : addrs) {
        auto *node = static_cast<struct addrinfo *>(calloc(1, sizeof(struct addrinfo)));
        qzSockAddr s = addrOf(a);
        int len = sockaddr_len(sa(s));
        node->ai_family = s.ss_family;
        node->ai_socktype = SOCK_STREAM;
        node->ai_addr = static_cast<struct sockaddr *>(malloc(static_cast<size_t>(len)));
        memcpy(node->ai_addr, &s, static_cast<size_t>(len));
        node->ai_addrlen = static_cast<socklen_t>(len);
        // As with getaddrinfo, only the first node carries the canonical name.
        if (head == nullptr)
            node->ai_canonname = strdup(canon.c_str());
        *tail = node;
        // tail points at the link to fill next, so nodes are appended. Tests that compare whole
        // address lists or look at addrs[0] need this order.
        tail = &node->ai_next;
    }
    return head;
}

// The key must match exactly, including case. A test that stores "hosta" and looks up
// "HostA.Example.COM" therefore proves that the name was lowered and stripped before it got here.
// On failure *list is left untouched.
int fakeByName(const char *name, struct addrinfo **list)
{
    dns.nameCalls++;
    auto it = dns.names.find(name);
    if (it == dns.names.end())
        return EAI_NONAME;
    *list = makeList(it->second.first, it->second.second);
    return 0;
}

int fakeByAddr(const struct sockaddr *addr, int, char *host, size_t size, char *, size_t, int)
{
    dns.addrCalls++;
    auto it = dns.reverse.find(textOf(addr));
    if (it == dns.reverse.end())
        return EAI_NONAME;
    snprintf(host, size, "%s", it->second.c_str());
    return 0;
}

time_t fakeClock()
{
    return fakeNow;
}

void captureLog(int level, const char *text)
{
    messages.emplace_back(level, text);
}

int hostFlags(const char *, int)
{
    return flagsAnswer;
}

std::vector<std::string> addrsOf(const struct addrinfo *list)
{
    // A node without an address shows as "-", so it still counts as an entry in a comparison.
    std::vector<std::string> out;
    for (; list != nullptr; list = list->ai_next)
        out.push_back(list->ai_addr != nullptr ? textOf(list->ai_addr) : "-");
    return out;
}

// One look-up's answer, the list freed.
struct Answer {
    std::string canon;
    std::vector<std::string> addrs;
    bool found = false;
};

// Takes ownership of the list: everything is copied out before the free, so the Answer stays valid
// afterwards. A null list gives found == false with an empty name and no addresses.
Answer answer(struct addrinfo *list)
{
    Answer a;
    a.found = list != nullptr;
    if (list != nullptr && list->ai_canonname != nullptr)
        a.canon = list->ai_canonname;
    a.addrs = addrsOf(list);
    ns_freeAddrinfoLocked(list);
    return a;
}

Answer lookup(const char *name)
{
    return answer(ns_getAddrinfoByNameLocked(name));
}

std::string reverseOf(const std::string &addr)
{
    char buf[1025];
    qzSockAddr s = addrOf(addr);
    return ns_getHostNameBySockaddrLocked(sa(s), buf, sizeof buf) != nullptr ? buf : "<none>";
}

class LockedNs : public ::testing::Test
{
  protected:
    // Leaves the cache uninitialised: a test writes its hosts file first and then calls init. The
    // hooks go in after the reset and before any look-up, so no test reaches the real resolver or
    // clock.
    void SetUp() override
    {
        vemNsResetForTests_();
        dns = FakeDns();
        fakeNow = 1000000;
        flagsAnswer = -1;
        messages.clear();
        vemNsSetClockFn_(fakeClock);
        // ns_freeAddrinfoLocked is the matching release for the lists that makeList allocates.
        vemNsSetResolverFns_(fakeByName, ns_freeAddrinfoLocked, fakeByAddr);
        // Tests that run in one process each get a folder of their own, so no hosts file carries
        // over to the next.
        static int serial = 0;
        dir = fs::temp_directory_path() / qztest::scratchName("qz_orch_lockedns_", serial++);
        fs::remove_all(dir);
        fs::create_directories(dir);
        dirText = dir.string();
        // A value inherited from the environment would replace the local name that the loopback
        // test expects.
        setEnv("VIRTUAL_HOSTNAME", nullptr);
    }
    void TearDown() override
    {
        vemNsSetClockFn_(nullptr);
        vemNsSetResolverFns_(nullptr, nullptr, nullptr);
        vemNsResetForTests_();
        std::error_code ec;
        // The error_code form does not throw, so a folder that cannot be removed does not fail the
        // test.
        fs::remove_all(dir, ec);
    }
    void writeHosts(const std::string &content)
    {
        // Binary mode keeps the byte order mark and the "\r\n" endings as written on every
        // platform. The temporary stream closes at the end of the statement, so the content is on
        // disk before init runs.
        std::ofstream(dir / "hosts", std::ios::binary) << content;
    }
    // A null argument leaves that setting unset. The ASSERT inside ends only this helper, not the
    // calling test, which runs on after a failed initialisation.
    void init(const char *pttl = nullptr, const char *nttl = nullptr, const char *disable = nullptr,
              const char *strip = nullptr, const char *dhcp = nullptr, const char *max = nullptr,
              const char *mask = nullptr)
    {
        vemNsCacheConfig c{};
        c.confDir = dirText.c_str();
        c.positiveTtl = pttl;
        c.negativeTtl = nttl;
        c.cacheDisable = disable;
        c.dhcp = dhcp;
        c.stripDomains = strip;
        c.preferredIpMask = mask;
        c.logFn = captureLog;
        c.logMask = 4 | 8;
        c.maxRecords = max;
        ASSERT_EQ(ns_initHostCacheLocked(&c), 0);
    }
    fs::path dir;
    // A member because the configuration gets a pointer into it: the text has to outlive init for
    // as long as the cache might read it.
    std::string dirText;
};

TEST_F(LockedNs, PositiveAndNegativeLifetimesFollowTheClock)
{
    init();
    dns.names["alpha"] = {"alpha.example", {"10.1.0.1"}};
    Answer a = lookup("alpha");
    EXPECT_EQ(a.canon, "alpha.example");
    EXPECT_EQ(a.addrs, std::vector<std::string>{"10.1.0.1"});
    // The positive lifetime is 86400 seconds with an exclusive end: a record made at 1000000 still
    // answers at 1086399.
    fakeNow += 86399;
    EXPECT_EQ(lookup("alpha").addrs, a.addrs);
    EXPECT_EQ(dns.nameCalls, 1);
    // A refresh asks the resolver although the record is still fresh, and starts its lifetime
    // anew. The next expiry is thus 86400 seconds after the refresh, not after the first look-up.
    answer(ns_refreshEntryByNameLocked("alpha"));
    EXPECT_EQ(dns.nameCalls, 2);
    fakeNow += 86400;
    lookup("alpha");
    EXPECT_EQ(dns.nameCalls, 3);

    // A failure is remembered for 20 seconds with its code, then asked again.
    EXPECT_FALSE(lookup("ghost").found);
    EXPECT_EQ(ns_getLastErrorLocked(), EAI_NONAME);
    // The same exclusive end for failures: at 19 seconds the stored code is returned without a
    // call, at 20 the resolver is asked again.
    fakeNow += 19;
    EXPECT_FALSE(lookup("ghost").found);
    EXPECT_EQ(ns_getLastErrorLocked(), EAI_NONAME);
    EXPECT_EQ(dns.nameCalls, 4);
    fakeNow += 1;
    lookup("ghost");
    EXPECT_EQ(dns.nameCalls, 5);
    EXPECT_TRUE(std::any_of(messages.begin(), messages.end(), [](auto &m) {
        return m.second.find("getAi: failed to get address for host ghost") == 0;
    }));
}

TEST_F(LockedNs, LifetimeSettings)
{
    struct Case {
        const char *pttl;
        const char *nttl;
        int callsAfterTwoHits;
        int callsAfterTwoMisses;
    };
    // Zero keeps nothing; text that is no number, or negative, keeps the previous value.
    const Case cases[] = {
        {"0", "0", 2, 2},
        {"60", "5", 1, 1},
        {"abc", "-4", 1, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.pttl);
        // Each case starts from the default lifetimes, so the "previous value" that "abc" and "-4"
        // keep is the default. The hooks are not installed again here: the loop relies on their
        // surviving this reset.
        vemNsResetForTests_();
        dns = FakeDns();
        init(c.pttl, c.nttl);
        dns.names["beta"] = {"beta", {"10.2.0.1"}};
        lookup("beta");
        lookup("beta");
        EXPECT_EQ(dns.nameCalls, c.callsAfterTwoHits);
        dns.nameCalls = 0;
        lookup("nobody");
        lookup("nobody");
        EXPECT_EQ(dns.nameCalls, c.callsAfterTwoMisses);
    }
}

TEST_F(LockedNs, NamesAreUnifiedAndComparedWithoutTheirDomain)
{
    // The empty items before "example.com" are dropped, as the packed form below shows.
    init(nullptr, nullptr, nullptr, "::example.com:other.org");
    dns.names["hosta"] = {"HostA.Example.COM", {"10.3.0.1"}};
    EXPECT_EQ(lookup("HostA.Example.COM").canon, "hosta");
    EXPECT_EQ(dns.nameCalls, 1);
    char *packed = ns_getStripDomainsLocked();
    ASSERT_NE(packed, nullptr);
    // Each domain is packed as a length byte and its text, with a zero byte at the end: 1 + 11 + 1
    // + 9 + 1 = 23 bytes. The explicit length keeps that zero in the comparison. The literal is
    // split after \x0b because the "e" that follows would be read as another hex digit.
    EXPECT_EQ(std::string(packed, 23), std::string("\x0b"
                                                   "example.com\x09other.org\0",
                                                   23));
    free(packed);

    dns.names["host1"] = {"host1", {"10.3.0.2"}};
    dns.names["host10"] = {"host10", {"10.3.0.3"}};
    lookup("host1");
    // "host1.lab" is answered by the record of "host1", while "host10" must not be, although it
    // begins with the same text. The calls are hosta, host1 and host10, three in all.
    EXPECT_EQ(lookup("host1.lab").addrs, std::vector<std::string>{"10.3.0.2"});
    EXPECT_EQ(lookup("host10").addrs, std::vector<std::string>{"10.3.0.3"});
    EXPECT_EQ(dns.nameCalls, 3);
}

TEST_F(LockedNs, DhcpFlagsDecideFreshness)
{
    init(nullptr, nullptr, nullptr, nullptr, "y");
    ns_setHostFlagsFnLocked(hostFlags);
    dns.names["dyn"] = {"dyn", {"10.4.0.1"}};
    dns.reverse["10.4.0.1"] = "dyn";
    flagsAnswer = 0; // neither bit 0 nor bit 3: never fresh
    lookup("dyn");
    lookup("dyn");
    EXPECT_EQ(dns.nameCalls, 2);
    EXPECT_EQ(reverseOf("10.4.0.1"), "dyn");
    // The resolver forgets the address: the cached name still answers.
    dns.reverse.clear();
    int calls = dns.addrCalls;
    EXPECT_EQ(reverseOf("10.4.0.1"), "dyn");
    // The resolver was asked again and failed, so the name above came from the old record and not
    // from one held to be fresh.
    EXPECT_GT(dns.addrCalls, calls);

    flagsAnswer = 1; // normal lifetimes
    dns.names["stable"] = {"stable", {"10.4.0.2"}};
    dns.nameCalls = 0;
    lookup("stable");
    lookup("stable");
    EXPECT_EQ(dns.nameCalls, 1);

    // Bit 1 without bit 3: an unresolvable host keeps a name-only record that is never fresh.
    flagsAnswer = 2;
    EXPECT_FALSE(lookup("offline").found);
    EXPECT_FALSE(lookup("offline").found);
    // One call for "stable" and one for each look-up of "offline": with these flags the failure is
    // not remembered.
    EXPECT_EQ(dns.nameCalls, 3);
}

TEST_F(LockedNs, HostsFileWithRangesAliasesAndRepeats)
{
    // The first line tests the byte order mark and a comment, the others ranges, aliases, a name
    // on several lines and a repeated address. The line without a valid address must not stop the
    // reading: node and loop come after it.
    writeHosts("\xEF\xBB\xBF# cluster hosts\r\n"
               "10.0.0.5 vm[1-3] alias1\r\n"
               "10.0.0.6 db # the database\n"
               "10.0.0.7 db DB.lab\n"
               "10.0.0.6 db\n"
               "bogus notanaddress\n"
               "10.0.0.8 node[1-3,2] loop[1,1]\n"
               "10.0.0.9 empty[] after\n"
               "\n");
    dns.names["vm1"] = {"vm1", {"192.168.9.9"}};
    init();
    for (const char *name : {"vm1", "vm2", "vm3"}) {
        Answer a = lookup(name);
        EXPECT_EQ(a.canon, name);
        EXPECT_EQ(a.addrs, std::vector<std::string>{"10.0.0.5"});
    }
    // The alias carries the last official name its line produced.
    EXPECT_EQ(lookup("alias1").canon, "vm3");
    // Two lines: both addresses in file order, the repeated one once.
    EXPECT_EQ(lookup("db").addrs, (std::vector<std::string>{"10.0.0.6", "10.0.0.7"}));
    // A list that repeats or overlaps itself ends instead of cycling.
    for (const char *name : {"node1", "node2", "node3", "loop1"})
        EXPECT_EQ(lookup(name).addrs, std::vector<std::string>{"10.0.0.8"}) << name;
    EXPECT_EQ(dns.nameCalls, 0);
    // An empty range stands for no name: without an official name the line ends.
    EXPECT_FALSE(lookup("after").found);
    // "after" was not taken from its line, so the search went on to the resolver, the first call
    // of this test.
    EXPECT_EQ(dns.nameCalls, 1);
    // Hosts-file records never expire.
    fakeNow += 10 * 86400;
    EXPECT_EQ(lookup("vm1").addrs, std::vector<std::string>{"10.0.0.5"});
    EXPECT_EQ(dns.nameCalls, 1);
    // A reverse search answers with the first line's name, before the resolver.
    EXPECT_EQ(reverseOf("10.0.0.6"), "db");
    EXPECT_EQ(dns.addrCalls, 0);
}

// The prefix must match exactly, case included, after leading blanks are skipped. Numbers are
// compared by value: "vm07" and "vm7" both lie in [07-09], and "vm12x" counts as 12, which is
// within 10-15.
TEST(LockedNsRange, NamesInAHostRange)
{
    struct Case {
        const char *name;
        const char *range;
        int in;
    } cases[] = {
        // Only the leading number or letter after the prefix counts.
        {"vm12x", "vm[10-15]", 1},
        {"vmab", "vm[a-c]", 1},
        {"vm07", "vm[07-09]", 1},
        {"vm7", "vm[07-09]", 1},
        {"vm3", "vm[1-3,7]", 1},
        {"vm7", "vm[1-3,7]", 1},
        {"vm4", "vm[1-3,7]", 0},
        {"  vm2", "vm[1-3]", 1},
        {"VM2", "vm[1-3]", 0},
        {"vm", "vm[1-3]", 0},
        {"vmd", "vm[a-c]", 0},
        {"vm1", "vm[]", 0},
        // Not range names: they stand for themselves and contain nothing.
        {"host1", "host[1-a]", 0},
        {"hosta", "host[ab]", 0},
        {"host1", "host[1.5]", 0},
        {"1", "[1-3]", 0},
        {"", "vm[1-3]", 0},
        {"vm1", "", 0},
    };
    for (const Case &c : cases)
        EXPECT_EQ(isInHostRange_(c.name, c.range), c.in) << c.name << " in " << c.range;
    EXPECT_EQ(isInHostRange_(nullptr, "vm[1-3]"), 0);
    EXPECT_EQ(isInHostRange_("vm1", nullptr), 0);
}

TEST_F(LockedNs, DisabledCacheSearchesTheFileOnEveryMiss)
{
    writeHosts("10.0.0.20 web alias\n10.0.0.21 www web\n");
    init(nullptr, nullptr, "Yes");
    dns.names["mail"] = {"mail", {"10.0.0.30"}};
    // The alias line and the official-name line: the official one first.
    EXPECT_EQ(lookup("web").addrs, (std::vector<std::string>{"10.0.0.20", "10.0.0.21"}));
    EXPECT_EQ(lookup("alias").canon, "web");
    int names = 0;
    int addrs = 0;
    vemNsRecordCounts_(&names, &addrs);
    EXPECT_EQ(names, 0);
    // Resolver answers are still kept.
    lookup("mail");
    lookup("mail");
    EXPECT_EQ(dns.nameCalls, 1);
    // A file answer to a reverse search is not kept either (the one record is mail's).
    EXPECT_EQ(reverseOf("10.0.0.21"), "www");
    vemNsRecordCounts_(&names, &addrs);
    EXPECT_EQ(addrs, 1);
}

TEST_F(LockedNs, ReverseLookupsShareMappedAddressesAndRememberFailures)
{
    init();
    dns.reverse["10.5.0.1"] = "rev1";
    dns.names["rev1"] = {"rev1", {"10.5.0.1"}};
    // The mapped form is unknown to the resolver and asked again as IPv4.
    EXPECT_EQ(reverseOf("::ffff:10.5.0.1"), "rev1");
    // One call with the mapped form and one with the IPv4 form. The plain address then finds the
    // same record, so the count stays at 2.
    EXPECT_EQ(dns.addrCalls, 2);
    EXPECT_EQ(reverseOf("10.5.0.1"), "rev1");
    EXPECT_EQ(dns.addrCalls, 2);

    EXPECT_EQ(reverseOf("10.5.0.2"), "<none>");
    EXPECT_EQ(reverseOf("10.5.0.2"), "<none>");
    EXPECT_EQ(dns.addrCalls, 3);
    fakeNow += 20;
    reverseOf("10.5.0.2");
    EXPECT_EQ(dns.addrCalls, 4);

    // Two IPv6 addresses that differ in their last bytes are two records.
    dns.reverse["fd00::1"] = "six1";
    dns.reverse["fd00::2"] = "six2";
    dns.names["six1"] = {"six1", {"fd00::1"}};
    dns.names["six2"] = {"six2", {"fd00::2"}};
    EXPECT_EQ(reverseOf("fd00::1"), "six1");
    EXPECT_EQ(reverseOf("fd00::2"), "six2");

    vemNsResetForTests_();
    init(nullptr, "0");
    reverseOf("10.5.0.9");
    reverseOf("10.5.0.9");
    // The count runs on, since the reset does not touch dns: 4 so far, one each for six1 and six2,
    // and two here because a negative lifetime of 0 remembers nothing.
    EXPECT_EQ(dns.addrCalls, 8);
}

TEST_F(LockedNs, LoopbackGivesTheLocalNameAndVirtualHostname)
{
    init();
    char sys[256] = "";
    ASSERT_EQ(gethostname(sys, sizeof sys), 0);
    dns.names[sys] = {"Me.Local", {"10.6.0.1"}};
    // The canonical name comes back in lower case, found by a forward look-up of the system's own
    // name; loopback addresses cause no reverse call.
    EXPECT_EQ(reverseOf("127.0.0.1"), "me.local");
    EXPECT_EQ(dns.addrCalls, 0);
    setEnv("VIRTUAL_HOSTNAME", "Virtual.Host");
    // The variable wins over the local name already found and keeps its upper-case letters. It is
    // cleared again below, so that the last check sees the name set by call alone.
    EXPECT_EQ(reverseOf("127.0.0.1"), "Virtual.Host");
    setEnv("VIRTUAL_HOSTNAME", nullptr);
    ns_setMyHostNameLocked(1, "fixed");
    EXPECT_EQ(reverseOf("::1"), "fixed");
}

TEST_F(LockedNs, RefreshDropsReverseRecordsOfLostAddresses)
{
    init();
    dns.names["web"] = {"web", {"10.1.0.1"}};
    dns.reverse["10.1.0.1"] = "web";
    lookup("web");
    EXPECT_EQ(reverseOf("10.1.0.1"), "web");
    // Ten minutes later web moves and db takes its old address.
    fakeNow += 600;
    dns.names["web"] = {"web", {"10.1.0.2"}};
    dns.names["db"] = {"db", {"10.1.0.1"}};
    dns.reverse["10.1.0.1"] = "db";
    EXPECT_EQ(answer(ns_refreshEntryByNameLocked("web")).addrs,
              std::vector<std::string>{"10.1.0.2"});
    EXPECT_EQ(reverseOf("10.1.0.1"), "db");
}

TEST_F(LockedNs, NumericTextsNeverBecomeReverseNames)
{
    init();
    dns.names["10.7.0.2"] = {"10.7.0.2", {"10.7.0.2"}};
    dns.names["named"] = {"named", {"10.7.0.2"}};
    dns.reverse["10.7.0.2"] = "named";
    // This puts a record into the cache whose name is itself an address text and whose address is
    // 10.7.0.2. The reverse search below must pass it over and give "named".
    EXPECT_EQ(lookup("10.7.0.2").addrs, std::vector<std::string>{"10.7.0.2"});
    EXPECT_EQ(reverseOf("10.7.0.2"), "named");
}

TEST_F(LockedNs, TheBoundDropsStaleRecordsFirstThenTheOldest)
{
    init(nullptr, nullptr, nullptr, nullptr, nullptr, "100");
    dns.names["keep"] = {"keep", {"10.8.0.1"}};
    lookup("keep");
    for (int i = 0; i < 5000; i++) {
        // One failure a second, each fresh for 20 seconds, leaves about 20 fresh ones at a time,
        // well below the bound of 100. The 5000 seconds in all are too short for "keep" to expire.
        fakeNow++;
        lookup(("gone" + std::to_string(i)).c_str());
        if (i % 10 == 0)
            lookup("keep");
        int names = 0;
        int addrs = 0;
        vemNsRecordCounts_(&names, &addrs);
        ASSERT_LE(names, 100);
        ASSERT_LE(addrs, 100);
    }
    // Failures went stale after 20 s and made room: the fresh record is still held.
    int calls = dns.nameCalls;
    lookup("keep");
    EXPECT_EQ(dns.nameCalls, calls);

    // Nothing stale: the oldest record goes first.
    vemNsResetForTests_();
    init(nullptr, nullptr, nullptr, nullptr, nullptr, "10");
    for (int i = 0; i < 11; i++) {
        std::string name = "fresh" + std::to_string(i);
        dns.names[name] = {name, {"10.9.0." + std::to_string(i + 1)}};
        // Gives every record its own age, so that "oldest" is unambiguous: the eleventh insertion
        // exceeds the bound of 10 and pushes out fresh0.
        fakeNow++;
        lookup(name.c_str());
    }
    calls = dns.nameCalls;
    // Checked before fresh0, whose look-up adds a record again and so pushes out another one.
    lookup("fresh10");
    EXPECT_EQ(dns.nameCalls, calls);
    lookup("fresh0");
    EXPECT_EQ(dns.nameCalls, calls + 1);
}

TEST_F(LockedNs, HostAndPortTextsAndKnownHosts)
{
    init();
    dns.names["svc"] = {"svc", {"10.10.0.1"}};
    dns.reverse["10.10.0.1"] = "svc";
    qzSockAddr a = addrOf("10.10.0.1", 7869);
    // The port argument is in network order. It is the default port: the name gets a suffix only
    // when the address's own port differs, and the suffix is the address's port, so 80 against
    // 7869 gives "svc:7869".
    Answer same = answer(ns_gethostbyportLocked(sa(a), nullptr, htons(7869)));
    EXPECT_EQ(same.canon, "svc");
    Answer other = answer(ns_gethostbyportLocked(sa(a), nullptr, htons(80)));
    EXPECT_EQ(other.canon, "svc:7869");
    EXPECT_EQ(ns_isKnownHostLocked(""), 0);
    EXPECT_EQ(ns_isKnownHostLocked("svc"), 1);
    EXPECT_EQ(ns_isKnownHostLocked("unknown"), 0);
    EXPECT_EQ(dns.nameCalls, 2);
    char buf[8];
    EXPECT_STREQ(ns_getHostNameByNameLocked("svc", buf, sizeof buf), "svc");
    // A buffer of size 0 has no room even for the terminator, so the result is null although the
    // name is known.
    EXPECT_EQ(ns_getHostNameByNameLocked("svc", buf, 0), nullptr);

    // A seeded entry answers without the resolver.
    Answer seeded = answer(ns_setHostEntryLocked(nullptr));
    EXPECT_FALSE(seeded.found);
    struct addrinfo *list = makeList("Seeded", {"10.10.0.9"});
    Answer back = answer(ns_setHostEntryLocked(list));
    // The list passed in stays the caller's and the one returned is separate: answer has already
    // freed the latter here.
    ns_freeAddrinfoLocked(list);
    EXPECT_EQ(back.addrs, std::vector<std::string>{"10.10.0.9"});
    EXPECT_EQ(back.canon, "Seeded"); // stored as given
    EXPECT_EQ(dns.nameCalls, 2);
}

TEST_F(LockedNs, InvalidMaskIsDroppedSilentlyAndAddressKeysAreUsed)
{
    messages.clear();
    init(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, "10.0.0.0/33");
    // (The scratch folder's name, which carries the process's id, is not the mask's.)
    EXPECT_TRUE(std::none_of(messages.begin(), messages.end(), [this](auto &m) {
        std::string text = m.second;
        // Each pass erases one occurrence and so shortens the text, which ends the loop.
        for (size_t at; (at = text.find(dirText)) != std::string::npos;)
            text.erase(at, dirText.size());
        return text.find("33") != std::string::npos;
    }));
    vemNsResetForTests_();
    init(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, "10.20.0.0/16");
    dns.names["multi"] = {"multi", {"10.1.0.1", "10.20.3.4"}};
    EXPECT_EQ(lookup("multi").addrs[0], "10.20.3.4");
}

TEST_F(LockedNs, ThreadsShareTheCacheSafely)
{
    init(nullptr, nullptr, nullptr, nullptr, nullptr, "50");
    // Filled before the threads start, because the fakes read these maps without a lock of their
    // own. All 40 names share one address, so forward and reverse look-ups of all threads meet in
    // the same address record.
    for (int i = 0; i < 40; i++)
        dns.names["t" + std::to_string(i)] = {"t" + std::to_string(i), {"10.11.0.1"}};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; t++)
        threads.emplace_back([t] {
            for (int i = 0; i < 500; i++) {
                // Names t0 to t59 are asked for and 40 exist, so hits, failures and evictions mix.
                // The clock stands still, so nothing goes stale and the bound of 50 has to push
                // out fresh records.
                Answer a = lookup(("t" + std::to_string((i + t) % 60)).c_str());
                (void)a;
                reverseOf("10.11.0.1");
            }
        });
    for (auto &th : threads)
        th.join();
    int names = 0;
    int addrs = 0;
    vemNsRecordCounts_(&names, &addrs);
    EXPECT_LE(names, 50);
}

} // namespace
