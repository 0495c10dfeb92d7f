// The host-name cache: lifetimes, the hosts file before the resolver, name unification, the
// address key, deep-copied lists and the settings.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/net/hostcache.h"
#include "base/net/hostcache_internal.h"
#include "base/net/hostrev.h"
#include "base/runtime/log.h"
#include "hostcache_support.h"

namespace
{

using hosttest::addrOf;
using hosttest::addrsOf;
using hosttest::canonOf;
using hosttest::dns;
using hosttest::fakeNow;
using hosttest::HostCacheTest;
using hosttest::logged;

using Addrs = std::vector<std::string>;

// Looks a name up and keeps only what a caller sees: canonical name and addresses.
struct Answer {
    // Tells a null list, meaning a failed look-up, from a list that merely has no canonical name
    // or addresses.
    bool found;
    std::string canon;
    Addrs addrs;
};

// The strings are copied out before the list is freed, so an Answer can be kept across later
// look-ups and deletions.
Answer lookUp(const char *name, int options = 0)
{
    struct addrinfo *list = ns_getAddrinfoByNameEx_(name, options);
    Answer a{list != nullptr, canonOf(list), addrsOf(list)};
    freeAddrList(list);
    return a;
}

TEST_F(HostCacheTest, AnswerLivesForThePositiveLifetime)
{
    // The lifetime ends at its exact age: a record stored at second 1000000 with 100 seconds still
    // answers at 1000099 and is stale at 1000100. The count of resolver calls shows which of the
    // two happened.
    init("100");
    dns.names["far"] = {"far.example.com", {"10.1.0.1"}};
    EXPECT_EQ(lookUp("far").addrs, Addrs{"10.1.0.1"});
    fakeNow += 99;
    EXPECT_EQ(lookUp("far").canon, "far.example.com");
    EXPECT_EQ(dns.nameCalls, 1);
    // Stale: the resolver is asked again and its new answer replaces the old one.
    fakeNow += 1;
    dns.names["far"] = {"far.example.com", {"10.1.0.2"}};
    EXPECT_EQ(lookUp("far").addrs, Addrs{"10.1.0.2"});
    EXPECT_EQ(dns.nameCalls, 2);
    // A refresh ignores the fresh record.
    struct addrinfo *list = ns_refreshEntryByName_("far");
    freeAddrList(list);
    EXPECT_EQ(dns.nameCalls, 3);
}

TEST_F(HostCacheTest, FailureLivesForTheNegativeLifetimeWithItsCode)
{
    // No negative lifetime is given, so the default of 20 seconds applies.
    init();
    dns.failCode = 11001;
    EXPECT_FALSE(lookUp("unknown").found);
    EXPECT_EQ(ns_getLastError_(), 11001);
    // The resolver's code changes while the first failure is still cached. Seeing 11001 again
    // therefore shows that the code came from the record, not from a new call.
    dns.failCode = 11002;
    fakeNow += 19;
    EXPECT_FALSE(lookUp("unknown").found);
    EXPECT_EQ(dns.nameCalls, 1);
    EXPECT_EQ(ns_getLastError_(), 11001);
    // A refresh asks again; so does a look-up once the 20 seconds are over.
    EXPECT_EQ(ns_refreshEntryByName_("unknown"), nullptr);
    EXPECT_EQ(dns.nameCalls, 2);
    EXPECT_EQ(ns_getLastError_(), 11002);
    // The refresh stored the failure anew at age 19, so the 20 seconds run from there: refreshed
    // at 1000019, stale at 1000039.
    fakeNow += 20;
    EXPECT_FALSE(lookUp("unknown").found);
    EXPECT_EQ(dns.nameCalls, 3);
}

// A lifetime of 0 is a valid setting that switches storing off, separately for answers and for
// failures. Two look-ups in a row must then reach the resolver twice.
TEST_F(HostCacheTest, LifetimeOfZeroStoresNothing)
{
    struct Case {
        const char *pttl;
        const char *nttl;
        bool known;
    } cases[] = {{"0", nullptr, true}, {nullptr, "0", false}};
    for (const Case &c : cases) {
        // Both the cache and the call count start over, so the cases do not affect each other.
        ns_resetForTests_();
        dns = hosttest::FakeDns();
        init(c.pttl, c.nttl);
        if (c.known)
            dns.names["h1"] = {"h1", {"10.2.0.1"}};
        lookUp("h1");
        lookUp("h1");
        EXPECT_EQ(dns.nameCalls, 2) << (c.known ? "answers" : "failures");
    }
    // Without a stored answer there is no reverse record either: the reverse resolver is asked.
    struct sockaddr_storage a = addrOf("10.2.0.1");
    dns.reverse["10.2.0.1"] = "h1";
    char buf[64];
    // The loop's last case ran with negative lifetime 0, so the cache starts over here with only
    // the positive lifetime at 0.
    ns_resetForTests_();
    init("0");
    dns.names["h1"] = {"h1", {"10.2.0.1"}};
    lookUp("h1");
    EXPECT_NE(ns_getHostNameBySockaddr_(reinterpret_cast<struct sockaddr *>(&a), buf, 64), nullptr);
    EXPECT_EQ(dns.addrCalls, 1);
}

// Each text is applied on top of the value left by the one before, so the order of the list
// matters. "-5", "word" and "" leave 300 alone, "45abc" is read up to its digits as 45, and the
// eleven-digit number does not fit and leaves 45.
TEST_F(HostCacheTest, BadLifetimeTextKeepsThePreviousValue)
{
    // Reads the setting back from the logged options. Old messages are cleared first, or the value
    // from an earlier round would be found.
    auto pttl = []() {
        hosttest::messages.clear();
        ns_logIPv6Options();
        for (const auto &m : hosttest::messages) {
            size_t at = m.second.find("hostCachePttl = <");
            // The searched text is 17 characters long, so the number starts right after the "<". A
            // result of -1 means the line was not logged.
            if (at != std::string::npos)
                return atoi(m.second.c_str() + at + 17);
        }
        return -1;
    };
    const char *texts[] = {"300", "-5", "word", "", "45abc", "99999999999"};
    int expected[] = {300, 300, 300, 300, 45, 45};
    for (size_t i = 0; i < sizeof texts / sizeof texts[0]; i++) {
        init(texts[i], nullptr, nullptr, nullptr, nullptr, nullptr, LC_TRACE);
        EXPECT_EQ(pttl(), expected[i]) << "\"" << texts[i] << "\"";
    }
    // A null setting, unlike a bad text, goes back to the default of one day.
    init(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, LC_TRACE);
    EXPECT_EQ(pttl(), 86400);
}

TEST_F(HostCacheTest, HostsFileEntriesNeverExpireNorRefresh)
{
    // Both lifetimes are 10 seconds, yet neither a jump of a billion seconds nor the refresh
    // option sends a hosts-file name to the resolver.
    init("10", "10");
    Answer a = lookUp("hosta");
    EXPECT_EQ(a.canon, "hosta");
    EXPECT_EQ(a.addrs, (Addrs{"10.0.0.10", "10.0.0.11"}));
    fakeNow += 1000000000;
    EXPECT_EQ(lookUp("hosta", NS_OPT_REFRESH).addrs, (Addrs{"10.0.0.10", "10.0.0.11"}));
    // The longer spelling finds the same record: case is ignored and "hosta" ends where the other
    // goes on with a dot.
    EXPECT_EQ(lookUp("HOSTA.example.com").addrs, (Addrs{"10.0.0.10", "10.0.0.11"}));
    EXPECT_EQ(dns.nameCalls, 0);
}

TEST_F(HostCacheTest, HostsFileRangesAndAliasesBecomeRecords)
{
    // Aliases answer with the canonical name of their line, as "hosta-ib" gives "hosta". A bracket
    // text that is not a valid range, such as "bad[1-2,a]", is kept whole as a plain name.
    init();
    struct Case {
        const char *name;
        const char *canon;
        Addrs addrs;
    } cases[] = {
        {"node1", "node1", {"10.0.0.5"}},
        {"node3", "node3", {"10.0.0.5"}},
        {"hostx1", "hostx", {"10.0.0.9"}},
        {"hostx", "hostx", {"10.0.0.9"}},
        {"hosta-ib", "hosta", {"10.0.0.10"}},
        {"rackc", "rackc", {"10.0.0.20"}},
        {"bad[1-2,a]", "bad[1-2,a]", {"10.0.0.30"}},
        {"loop1", "loop1", {"10.0.0.40"}},
    };
    for (const Case &c : cases) {
        Answer a = lookUp(c.name);
        EXPECT_EQ(a.canon, c.canon) << c.name;
        EXPECT_EQ(a.addrs, c.addrs) << c.name;
    }
    // Checked before the next loop, whose names are not in the file and may reach the resolver.
    EXPECT_EQ(dns.nameCalls, 0);
    // Nothing for comments, address-only lines, bad addresses or names a range does not hold.
    for (const char *name : {"node4", "ghost", "loop2", "bad1"})
        EXPECT_FALSE(lookUp(name).found) << name;
}

// Every record a short name holds, in its order: the name as spelled, its canonical name and
// its addresses.
std::vector<std::string> recordsUnder(const char *shortName)
{
    // Reads the table itself instead of looking names up, since a look-up shows one record while
    // the order and the split into records matter here. An absent entry or one without data gives
    // an empty result.
    std::vector<std::string> out;
    HashEntry *e = h_findEnt_(&nscache::state.nameCache, shortName);
    const auto *data = e != nullptr ? static_cast<const nsNameEntry *>(e->data) : nullptr;
    for (int i = 0; data != nullptr && i < data->count; i++) {
        const nsHostRec *rec = data->hosts[i];
        std::string text = std::string(rec->name) + " (" + canonOf(rec->addrs) + ")";
        for (const std::string &a : addrsOf(rec->addrs))
            text += " " + a;
        out.push_back(text);
    }
    return out;
}

TEST_F(HostCacheTest, HostsFileNamesMatchAcrossCaseAndAtDots)
{
    // A name adds its address to every record it matches ignoring case, where one of the two
    // ends and the other goes on with a dot; a record is new only when none spells it exactly.
    writeHosts("10.1.0.1 k.a.b\n"
               "10.1.0.2 K.A\n"
               "10.1.0.3 k\n"
               "10.1.0.4 k.a.c\n"
               "10.1.0.5 k.ab\n"
               "10.1.0.6 k.a.b K.a.b\n"
               "10.1.0.7 k.10[1-3] k.\n"
               "10.1.0.8 K.102 k.a\n");
    init();
    EXPECT_EQ(recordsUnder("k"), (std::vector<std::string>{
                                     "k.a.b (k.a.b) 10.1.0.1 10.1.0.2 10.1.0.3 10.1.0.6 10.1.0.8",
                                     "K.A (k.a) 10.1.0.2 10.1.0.3 10.1.0.4 10.1.0.6 10.1.0.8",
                                     "k (k) 10.1.0.3 10.1.0.4 10.1.0.5 10.1.0.6 10.1.0.7 10.1.0.8",
                                     "k.a.c (k.a.c) 10.1.0.4 10.1.0.8",
                                     "k.ab (k.ab) 10.1.0.5",
                                     "K.a.b (k.a.b) 10.1.0.6 10.1.0.8",
                                     "k.101 (k.101) 10.1.0.7",
                                     "k.102 (k.102) 10.1.0.7 10.1.0.8",
                                     "k.103 (k.103) 10.1.0.7",
                                     "k. (k.103) 10.1.0.7",
                                     "K.102 (k.102) 10.1.0.8",
                                     "k.a (k.102) 10.1.0.8",
                                 }));
}

TEST_F(HostCacheTest, DisabledCacheReadsTheFileAtEveryLookUpAndStoresNothing)
{
    // With the cache disabled, the rewritten file takes effect without another init().
    init(nullptr, nullptr, "y");
    EXPECT_EQ(lookUp("node2").addrs, Addrs{"10.0.0.5"});
    writeHosts("10.0.0.77 node2\n");
    EXPECT_EQ(lookUp("node2").addrs, Addrs{"10.0.0.77"});
    EXPECT_EQ(dns.nameCalls, 0);
    // Names the file lacks go to the resolver as usual.
    dns.names["other"] = {"other", {"10.3.0.1"}};
    EXPECT_EQ(lookUp("other").addrs, Addrs{"10.3.0.1"});
}

// The suffix is cut wherever the text matches, not only at a dot: "ample.com" turns
// "hosta.example.com" into "hosta.ex". A dot left at the end goes too, so "example.com" gives
// "hosta". Empty items between colons are skipped, and a name equal to the suffix stays whole, so
// no name is stripped to nothing.
TEST_F(HostCacheTest, DomainSuffixesAreStrippedAsPlainTextAndNamesLowerCased)
{
    struct Case {
        const char *strip;
        const char *name;
        const char *unified;
    } cases[] = {
        {"example.com", "HostA.Example.COM", "hosta"},
        {"ample.com", "hosta.example.com", "hosta.ex"},
        {"example.com:other.org", "h.other.org", "h"},
        {"::example.com:", "H.EXAMPLE.COM", "h"},
        {"example.com", "example.com", "example.com"},
        {nullptr, "MiXed.Case.Org", "mixed.case.org"},
    };
    for (const Case &c : cases) {
        init(nullptr, nullptr, nullptr, c.strip);
        // The returned string belongs to the caller and is released with free().
        char *u = unifyOfficialName(c.name);
        EXPECT_STREQ(u, c.unified) << c.name << " with " << (c.strip ? c.strip : "none");
        free(u);
    }
    init(nullptr, nullptr, nullptr, "example.com");
    // The fake matches keys exactly, so this entry is found only if the cache asks for the unified
    // "hostq" and not for the spelling the caller used. The canonical name that comes back is
    // unified as well.
    dns.names["hostq"] = {"HostQ.Example.COM", {"10.4.0.1"}};
    EXPECT_EQ(lookUp("HostQ.Example.COM").canon, "hostq");
    EXPECT_EQ(dns.nameCalls, 1);
}

TEST_F(HostCacheTest, StripListIsKeptPackedAndOverlongSuffixesAreDropped)
{
    std::string longSuffix(200, 'x');
    std::string text = "::a.b:" + longSuffix + "::cd:";
    init(nullptr, nullptr, nullptr, text.c_str());
    char *packed = ns_getStripDomains_();
    ASSERT_NE(packed, nullptr);
    // Each suffix is one length byte followed by its text. Octal escapes end after three digits,
    // so the "a" and "c" behind them stay letters. The comparison covers 8 bytes, including the
    // closing zero that marks the end of the list.
    const char expected[] = "\003a.b\002cd";
    EXPECT_EQ(memcmp(packed, expected, sizeof expected), 0);
    free(packed);
    // Configuring without suffixes drops the earlier list, and an empty list is returned as null.
    init();
    EXPECT_EQ(ns_getStripDomains_(), nullptr);
}

// Entries are keyed by the text before the first dot, and each holds several records. A plain
// "hosty" record also answers for "hosty.example.com", so only one call is made. "hostz.a.com" and
// "hostz.b.com" differ after the dot and need a record each.
TEST_F(HostCacheTest, NamesSharingAShortNameShareOrSplitRecords)
{
    init();
    dns.names["hosty"] = {"hosty", {"10.5.0.1"}};
    dns.names["hosty.example.com"] = {"hosty", {"10.5.0.1"}};
    dns.names["hostz.a.com"] = {"hostz.a.com", {"10.5.1.1"}};
    dns.names["hostz.b.com"] = {"hostz.b.com", {"10.5.2.1"}};
    lookUp("hosty");
    EXPECT_EQ(lookUp("hosty.example.com").addrs, Addrs{"10.5.0.1"});
    EXPECT_EQ(dns.nameCalls, 1);
    EXPECT_EQ(lookUp("hostz.a.com").addrs, Addrs{"10.5.1.1"});
    EXPECT_EQ(lookUp("hostz.b.com").addrs, Addrs{"10.5.2.1"});
    // Asked again after its sibling was stored, to show that the second record did not replace the
    // first.
    EXPECT_EQ(lookUp("hostz.a.com").addrs, Addrs{"10.5.1.1"});
    EXPECT_EQ(dns.nameCalls, 3);
    // Numeric texts are names too: 10.0.0.1 and 10.0.0.2 both live under "10".
    dns.names["10.6.0.1"] = {"10.6.0.1", {"10.6.0.1"}};
    dns.names["10.6.0.2"] = {"10.6.0.2", {"10.6.0.2"}};
    EXPECT_EQ(lookUp("10.6.0.1").addrs, Addrs{"10.6.0.1"});
    EXPECT_EQ(lookUp("10.6.0.2").addrs, Addrs{"10.6.0.2"});
    EXPECT_EQ(lookUp("10.6.0.1").addrs, Addrs{"10.6.0.1"});
    EXPECT_EQ(dns.nameCalls, 5);
}

TEST_F(HostCacheTest, AddressKeyFollowsTheFamily)
{
    struct sockaddr_storage v4 = addrOf("10.0.0.1");
    struct sockaddr_storage mapped = addrOf("::ffff:10.0.0.1", 99);
    struct sockaddr_storage a6 = addrOf("2001:db8:0:0:0:0:0:1");
    struct sockaddr_storage b6 = addrOf("2001:db8:0:0:0:0:0:2");
    // Copied into strings so that the expectations below compare the key texts rather than
    // pointers.
    auto key = [](const struct sockaddr_storage &ss) {
        return std::string(nscache::addrKey(reinterpret_cast<const struct sockaddr *>(&ss)));
    };
    EXPECT_EQ(key(v4), "_ADDR_=16777226");
    EXPECT_EQ(key(mapped), "_ADDR_=16777226");
    // An IPv6 key has four such numbers: bytes 20 01 0d b8 read as 0xb80d0120 are 3087860000, and
    // the final 00 00 00 01 is 16777216.
    EXPECT_EQ(key(a6), "_ADDR_=3087860000 0 0 16777216");
    EXPECT_NE(key(a6), key(b6));
    struct sockaddr_storage other = {};
    // A family other than the two IP ones has no key, shown by an empty string. A null address
    // gets the same.
    other.ss_family = 1;
    EXPECT_EQ(key(other), "");
    EXPECT_STREQ(nscache::addrKey(nullptr), "");
}

TEST_F(HostCacheTest, ListsHandedOutAreDeepCopies)
{
    init();
    struct addrinfo *first = ns_getAddrinfoByName_("hosta");
    ASSERT_NE(first, nullptr);
    // Spoiling the caller's copy leaves the cache's own list alone.
    first->ai_canonname[0] = 'X';
    // The name and the address are separate allocations, so both are changed before the list is
    // freed.
    reinterpret_cast<struct sockaddr_in *>(first->ai_addr)->sin_port = htons(1);
    freeAddrList(first);
    Answer again = lookUp("hosta");
    EXPECT_EQ(again.canon, "hosta");

    struct addrinfo *src = hosttest::makeList("copy", {"10.7.0.1", "10.7.0.2"});
    // Starts at -1 so that the 0 expected below must have been written by dupAddrinfo.
    int failed = -1;
    struct addrinfo *copy = dupAddrinfo(src, &failed);
    EXPECT_EQ(failed, 0);
    ASSERT_NE(copy, nullptr);
    // Equal content at different places is what makes the copy deep. Freeing both lists afterwards
    // would release memory twice if they shared any of it.
    EXPECT_NE(copy->ai_addr, src->ai_addr);
    EXPECT_NE(copy->ai_canonname, src->ai_canonname);
    EXPECT_EQ(addrsOf(copy), addrsOf(src));
    EXPECT_EQ(canonOf(copy), "copy");
    EXPECT_EQ(copy->ai_next->ai_canonname, nullptr);
    freeAddrList(src);
    freeAddrList(copy);
    // A null list copies to null with no failure reported, so callers need the flag to tell this
    // from a copy that failed.
    EXPECT_EQ(dupAddrinfo(nullptr, &failed), nullptr);
    EXPECT_EQ(failed, 0);
    freeAddrList(nullptr);
    struct addrinfo *named = makeAiStructWithoutAddr("lonely");
    ASSERT_NE(named, nullptr);
    EXPECT_EQ(named->ai_addr, nullptr);
    EXPECT_EQ(canonOf(named), "lonely");
    freeAddrList(named);
}

TEST_F(HostCacheTest, MissingEmptyOrOverlongNamesAreRefusedWithoutResolving)
{
    init();
    // The limit itself is allowed: a name of NS_MAXHOSTNAMELEN characters is resolved, one
    // character more is refused.
    std::string longName(NS_MAXHOSTNAMELEN + 1, 'a');
    std::string longest(NS_MAXHOSTNAMELEN, 'b');
    dns.names[longest] = {longest, {"10.8.0.1"}};
    char buf[NS_MAXHOSTNAMELEN + 1];
    EXPECT_EQ(ns_getAddrinfoByName_(nullptr), nullptr);
    EXPECT_EQ(ns_getAddrinfoByName_(""), nullptr);
    EXPECT_EQ(ns_refreshEntryByName_(""), nullptr);
    EXPECT_EQ(ns_getAddrinfoByName_(longName.c_str()), nullptr);
    EXPECT_EQ(ns_getHostNameByName_(nullptr, buf, sizeof buf), nullptr);
    EXPECT_EQ(ns_getHostNameByName_("hosta", nullptr, 10), nullptr);
    EXPECT_EQ(ns_getHostNameByName_("hosta", buf, 0), nullptr);
    EXPECT_EQ(ns_isValidHost_(""), 0);
    EXPECT_EQ(ns_isSameHost_(nullptr, "a"), 0);
    // None of the refused calls may have reached the resolver, so this comes before the look-up of
    // the longest name.
    EXPECT_EQ(dns.nameCalls, 0);
    EXPECT_EQ(lookUp(longest.c_str()).addrs, Addrs{"10.8.0.1"});
    // A canonical name longer than the caller's buffer is refused, not cut.
    EXPECT_EQ(ns_getHostNameByName_("hosta-ib", buf, 5), nullptr);
    // "hosta" needs 6 bytes with its terminator, which makes this the smallest buffer that works.
    EXPECT_STREQ(ns_getHostNameByName_("hosta-ib", buf, 6), "hosta");
}

TEST_F(HostCacheTest, SameHostComparesCanonicalNames)
{
    init();
    dns.names["alias"] = {"hosta", {"10.0.0.10"}};
    // Identical texts count as the same host without any look-up, even for a name nobody knows.
    // Different texts are compared by canonical name, and an unknown one among them gives 0.
    EXPECT_EQ(ns_isSameHost_("nowhere", "nowhere"), 1);
    EXPECT_EQ(dns.nameCalls, 0);
    EXPECT_EQ(ns_isSameHost_("hosta", "hosta-ib"), 1);
    EXPECT_EQ(ns_isSameHost_("hosta", "alias"), 1);
    EXPECT_EQ(ns_isSameHost_("hosta", "node1"), 0);
    EXPECT_EQ(ns_isSameHost_("hosta", "nowhere"), 0);
    EXPECT_EQ(ns_isValidHost_("node2"), 1);
    EXPECT_EQ(ns_isValidHost_("nowhere"), 0);
}

TEST_F(HostCacheTest, PreferredMaskOrdersAnswersAndABadOneIsDropped)
{
    // The resolver gives the address outside the mask first, so the swapped order below can only
    // come from the preference. The other address is kept, only moved back.
    dns.names["multi"] = {"multi", {"10.9.0.5", "192.168.1.5"}};
    init(nullptr, nullptr, nullptr, nullptr, "192.168.1.0/24");
    EXPECT_EQ(lookUp("multi").addrs, (Addrs{"192.168.1.5", "10.9.0.5"}));
    EXPECT_EQ(ns_getConfigError_(), nullptr);
    // Clears the stored answer, whose order already follows the first mask, so that "multi" is
    // resolved again under the new setting.
    ns_resetForTests_();
    // The mask has only three address parts. It is reported through ns_getConfigError_ and then
    // ignored, so the addresses keep the resolver's order.
    init(nullptr, nullptr, nullptr, nullptr, "10.0.0/8");
    EXPECT_STREQ(ns_getConfigError_(), "AVU_PREFERRED_IP_MASK is malformed/not valid");
    EXPECT_EQ(lookUp("multi").addrs, (Addrs{"10.9.0.5", "192.168.1.5"}));
}

TEST_F(HostCacheTest, StoredEntriesCanBeSetAndDeleted)
{
    init();
    struct addrinfo *given = hosttest::makeList("Given.Host", {"10.10.0.1"});
    struct addrinfo *answer = ns_setHostEntry_(given);
    // Freed before the answer is checked, since neither the stored record nor the returned list
    // may borrow from it. The caller owns both lists.
    freeAddrList(given);
    EXPECT_EQ(canonOf(answer), "given.host");
    EXPECT_EQ(addrsOf(answer), Addrs{"10.10.0.1"});
    freeAddrList(answer);
    EXPECT_EQ(dns.nameCalls, 0);
    // Deleting by the short name also removes the record stored as "given.host", so the look-up
    // after it has to ask the resolver.
    ns_deleteEntryByName_("given");
    EXPECT_FALSE(lookUp("given.host").found);
    EXPECT_EQ(dns.nameCalls, 1);
    ns_deleteEntryByName_("never-there");
    EXPECT_TRUE(logged("ns_deleteEntryByName_: entry for host never-there doesn't exist in cache"));
    // A list without a canonical name has nothing to be stored under and is refused with null.
    struct addrinfo *nameless = hosttest::makeList(nullptr, {"10.10.0.2"});
    EXPECT_EQ(ns_setHostEntry_(nameless), nullptr);
    freeAddrList(nameless);
}

TEST_F(HostCacheTest, ResolutionFailuresAreLoggedOnlyWithTheCommClass)
{
    init();
    lookUp("quiet");
    EXPECT_FALSE(logged("failed to get address"));
    // Changes only the log classes; the cache keeps its records. The failure for "quiet" is still
    // stored, so a new name is needed to make the resolver fail again.
    init(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, LC_COMM);
    lookUp("noisy");
    EXPECT_TRUE(logged("getAi: failed to get address for host noisy, "));
}

TEST_F(HostCacheTest, MessagesReachTheLogFunctionAsText)
{
    // A name holding a conversion must come out as written, not be taken as a format.
    init(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, LC_TRACE);
    lookUp("odd%s%n");
    EXPECT_TRUE(logged("ns_getAddrinfoByNameEx_: entering...for odd%s%n"));
}

// Ignores its arguments and returns a fixed value, so a 2 seen by the test shows that the
// installed function was called.
int dhcpFlags(const char *, int, int, int)
{
    return 2;
}

TEST_F(HostCacheTest, DhcpHostsNeverCountAsFresh)
{
    init(nullptr, nullptr, nullptr, nullptr, nullptr, "y");
    ns_setHostFlagsFn_(dhcpFlags);
    EXPECT_EQ(ns_getDhcpEnv_(), 1);
    EXPECT_EQ(ns_callHostFlagsFn_("x", 1, 0, 0), 2);
    dns.names["roam"] = {"roam", {"10.11.0.1"}};
    // The clock does not move between the two look-ups, so the second call to the resolver comes
    // from the DHCP setting and not from an expired lifetime.
    lookUp("roam");
    lookUp("roam");
    EXPECT_EQ(dns.nameCalls, 2);
    // With no function installed the call returns -1 instead.
    ns_setHostFlagsFn_(nullptr);
    EXPECT_EQ(ns_callHostFlagsFn_("x", 1, 0, 0), -1);
}

} // namespace
