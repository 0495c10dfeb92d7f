// Reverse look-ups through the cache and the hosts file, names with ports, and the local
// host's name.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "base/net/hostcache.h"
#include "base/net/hostrev.h"
#include "base/runtime/log.h"
#include "base/runtime/util.h"
#include "base/port/port.h"
#include "hostcache_support.h"

namespace
{

using hosttest::addrOf;
using hosttest::addrsOf;
using hosttest::canonOf;
using hosttest::dns;
using hosttest::fakeNow;
using hosttest::HostCacheTest;

using HostRevTest = HostCacheTest;

// The host name of an address, "" when none.
std::string nameOf(const char *addr, int options = 0, unsigned short port = 0)
{
    struct sockaddr_storage a = addrOf(addr, port);
    char buf[NS_MAXHOSTNAMELEN + 1];
    // The result is turned into a string before the local buffer goes away.
    const char *name = ns_getHostNameBySockaddrEx_(reinterpret_cast<struct sockaddr *>(&a), buf,
                                                   sizeof buf, options);
    return name != nullptr ? name : "";
}

// Teaches the fake resolver the system's name for this host.
void resolveLocalHostAs(const char *canon)
{
    char sys[NS_MAXHOSTNAMELEN + 1];
    ASSERT_EQ(portHostName_(sys, sizeof sys), 0);
    // The cache asks the resolver under the unified spelling, so the fake must list the name under
    // it too. The unified text is the caller's to free.
    char *unified = unifyOfficialName(sys);
    dns.names[unified] = {canon, {"10.25.0.1"}};
    free(unified);
}

TEST_F(HostRevTest, ForwardAnswerServesTheReverseLookUp)
{
    init();
    dns.names["hostr"] = {"hostr", {"10.20.0.5"}};
    struct addrinfo *list = ns_getAddrinfoByName_("hostr");
    freeAddrList(list);
    EXPECT_EQ(nameOf("10.20.0.5"), "hostr");
    EXPECT_EQ(nameOf("::ffff:10.20.0.5"), "hostr");
    EXPECT_EQ(dns.addrCalls, 0);
    // After the positive lifetime the system is asked.
    dns.reverse["10.20.0.5"] = "hostr";
    fakeNow += 86400;
    EXPECT_EQ(nameOf("10.20.0.5"), "hostr");
    EXPECT_EQ(dns.addrCalls, 1);
}

TEST_F(HostRevTest, ReverseAnswersAndFailuresAreCachedWithTheirLifetimes)
{
    // Answers are kept for 100 and failures for 10 on the fake clock.
    init("100", "10");
    dns.reverse["10.21.0.1"] = "Far.Host";
    // The forward entry is needed as well, because a reverse name is accepted only if it resolves.
    // It is listed in lower case, the form in which Far.Host is looked up and returned.
    dns.names["far.host"] = {"far.host", {"10.21.0.1"}};
    EXPECT_EQ(nameOf("10.21.0.1"), "far.host");
    EXPECT_EQ(nameOf("10.21.0.1"), "far.host");
    EXPECT_EQ(dns.addrCalls, 1);
    // The refresh option passes over the fresh entry and asks again.
    EXPECT_EQ(nameOf("10.21.0.1", NS_OPT_REFRESH), "far.host");
    EXPECT_EQ(dns.addrCalls, 2);

    dns.failCode = 11004;
    EXPECT_EQ(nameOf("10.21.0.9"), "");
    EXPECT_EQ(ns_getLastError_(), 11004);
    // At age 9 the failure still comes from the cache, together with its error code. At age 10 it
    // has expired, so the limit itself no longer counts as fresh.
    fakeNow += 9;
    EXPECT_EQ(nameOf("10.21.0.9"), "");
    EXPECT_EQ(dns.addrCalls, 3);
    EXPECT_EQ(ns_getLastError_(), 11004);
    fakeNow += 1;
    EXPECT_EQ(nameOf("10.21.0.9"), "");
    EXPECT_EQ(dns.addrCalls, 4);
}

TEST_F(HostRevTest, ReverseNameMustResolveForward)
{
    init();
    dns.reverse["10.22.0.1"] = "orphan";
    EXPECT_EQ(nameOf("10.22.0.1"), "");
    // The resolver did answer with orphan; the name is dropped because it has no forward entry.
    EXPECT_EQ(dns.addrCalls, 1);
}

TEST_F(HostRevTest, HostsFileAnswersAndIsNotStoredWhenCachingIsOff)
{
    init();
    EXPECT_EQ(nameOf("10.0.0.9"), "hostx");
    EXPECT_EQ(nameOf("::ffff:10.0.0.5"), "node1");
    EXPECT_EQ(dns.addrCalls, 0);

    // The reset clears the first set-up, so the second one starts with no cached names and can
    // turn caching off through its third argument.
    ns_resetForTests_();
    init(nullptr, nullptr, "y");
    EXPECT_EQ(nameOf("10.0.0.9"), "hostx");
    // With caching off the file is read at each question, so the rewrite shows at once without a
    // new set-up.
    writeHosts("10.0.0.9 renamed\n");
    EXPECT_EQ(nameOf("10.0.0.9"), "renamed");
    EXPECT_EQ(dns.addrCalls, 0);
}

TEST_F(HostRevTest, LoopbackIsTheLocalHost)
{
    init();
    setEnvVar_("VIRTUAL_HOSTNAME", "MyVip");
    // The virtual name keeps its capitals, unlike a name that comes from the resolver.
    EXPECT_EQ(nameOf("127.0.0.1"), "MyVip");
    EXPECT_EQ(nameOf("::ffff:127.0.0.1"), "MyVip");
    EXPECT_EQ(dns.addrCalls, 0);
    char small[3];
    struct sockaddr_storage lo = addrOf("127.0.0.1");
    // MyVip needs six bytes; the look-up fails rather than return a cut name.
    EXPECT_EQ(ns_getHostNameBySockaddr_(reinterpret_cast<struct sockaddr *>(&lo), small, 3),
              nullptr);
}

TEST_F(HostRevTest, OtherFamiliesAndMissingArgumentsFail)
{
    init();
    struct sockaddr_storage odd = {};
    // Neither IPv4 nor IPv6, so each function has to give up before it reads an address or asks
    // the resolver; the count at the end checks the latter.
    odd.ss_family = 1;
    char buf[64];
    auto *sa = reinterpret_cast<struct sockaddr *>(&odd);
    EXPECT_EQ(ns_getHostNameBySockaddr_(sa, buf, sizeof buf), nullptr);
    EXPECT_EQ(ns_getAddrinfoBySockaddr_(sa), nullptr);
    EXPECT_EQ(ns_refreshEntryBySockaddr_(nullptr), nullptr);
    EXPECT_EQ(getNi(sa, buf, sizeof buf, 0), -1);
    struct sockaddr_storage a = addrOf("10.0.0.9");
    EXPECT_EQ(ns_getHostNameBySockaddr_(reinterpret_cast<struct sockaddr *>(&a), nullptr, 64),
              nullptr);
    EXPECT_EQ(dns.addrCalls, 0);
}

TEST_F(HostRevTest, DhcpAddressesAskAgainAndFallBackToTheLastName)
{
    // The sixth argument turns on the DHCP handling: an address may change hands, so the cached
    // name does not spare the resolver call, and two questions make two calls.
    init(nullptr, nullptr, nullptr, nullptr, nullptr, "y", LC_COMM);
    dns.reverse["10.23.0.1"] = "mobile";
    dns.names["mobile"] = {"mobile", {"10.23.0.1"}};
    EXPECT_EQ(nameOf("10.23.0.1"), "mobile");
    EXPECT_EQ(nameOf("10.23.0.1"), "mobile");
    EXPECT_EQ(dns.addrCalls, 2);
    // Now the resolver has no answer, and the name stored by the earlier call is used instead of
    // reporting a failure.
    dns.reverse.clear();
    char buf[64];
    struct sockaddr_storage a = addrOf("10.23.0.1");
    EXPECT_EQ(getNi(reinterpret_cast<struct sockaddr *>(&a), buf, sizeof buf, 0), 0);
    EXPECT_STREQ(buf, "mobile");
    EXPECT_TRUE(hosttest::logged("using cached entry for DHCP enviroment"));
}

TEST_F(HostRevTest, AddressListOfAnAddressAndPortsInNames)
{
    init();
    struct sockaddr_storage a = addrOf("10.0.0.10", 6881);
    auto *sa = reinterpret_cast<struct sockaddr *>(&a);
    struct addrinfo *list = ns_getAddrinfoBySockaddr_(sa);
    EXPECT_EQ(addrsOf(list), (std::vector<std::string>{"10.0.0.10", "10.0.0.11"}));
    freeAddrList(list);

    // The port is added to the name only when it differs from the third argument, which is in
    // network order. The address carries 6881, so 6878 gives hosta:6881 and 6881 gives plain
    // hosta.
    list = ns_gethostbyport_(sa, nullptr, htons(6878));
    EXPECT_EQ(canonOf(list), "hosta:6881");
    freeAddrList(list);
    list = ns_gethostbyport_(sa, nullptr, htons(6881));
    EXPECT_EQ(canonOf(list), "hosta");
    freeAddrList(list);
    // A service entry takes the place of the address's own port: 6878 is now compared and shown,
    // and the 6881 in the address no longer matters.
    struct servent service = {};
    service.s_port = 6878;
    list = ns_gethostbyport_(sa, &service, htons(6878));
    EXPECT_EQ(canonOf(list), "hosta");
    freeAddrList(list);
    list = ns_gethostbyport_(sa, &service, htons(7000));
    EXPECT_EQ(canonOf(list), "hosta:6878");
    freeAddrList(list);

    struct sockaddr_storage unknown = addrOf("10.24.0.1", 1);
    EXPECT_EQ(ns_gethostbyport_(reinterpret_cast<struct sockaddr *>(&unknown), nullptr, 1),
              nullptr);
    EXPECT_TRUE(hosttest::logged("ns_gethostbyport_: ns_getAddrinfoBySockaddr_() failed, for "
                                 "address 10.24.0.1:1"));
}

TEST_F(HostRevTest, LocalNameComesFromOverrideVirtualNameOrTheSystem)
{
    init();
    setEnvVar_("VIRTUAL_HOSTNAME", "MyVip");
    const char *first = qz_getmyhostname2();
    // The virtual name wins over the system's name, and the override set below wins over both.
    EXPECT_STREQ(first, "MyVip");
    // The same value keeps the same text, so a name already handed out stays valid.
    EXPECT_EQ(qz_getmyhostname2(), first);
    ns_setMyHostName_(1, "Override");
    EXPECT_STREQ(qz_getmyhostname2(), "Override");
    ns_setMyHostName_(0, nullptr);
    // An empty variable counts as unset, so the next call goes on to the system's name.
    setEnvVar_("VIRTUAL_HOSTNAME", "");

    // The system's name, made official through the cache once and then kept.
    resolveLocalHostAs("me.cluster");
    EXPECT_STREQ(qz_getmyhostname2(), "me.cluster");
    EXPECT_STREQ(qz_getmyhostname2(), "me.cluster");
    EXPECT_EQ(dns.nameCalls, 1);
}

TEST_F(HostRevTest, LocalNameIsAskedAgainAfterAFailure)
{
    // A failure lifetime of 0 keeps the cache from answering the second question with the stored
    // failure.
    init("100", "0");
    // The fake does not know this host yet. The failed attempt must not be remembered as the local
    // name, or the later success would never be seen.
    EXPECT_EQ(qz_getmyhostname2(), nullptr);
    resolveLocalHostAs("me.later");
    EXPECT_STREQ(qz_getmyhostname2(), "me.later");
    EXPECT_EQ(dns.nameCalls, 2);
}

// A host that moved: its old address now belongs to another host.
TEST_F(HostRevTest, RefreshDropsTheReverseNamesOfAddressesTheHostLeft)
{
    init();
    dns.names["web"] = {"web", {"10.1.0.1", "10.1.0.3"}};
    dns.names["db"] = {"db", {"10.1.0.1"}};
    dns.names["mail"] = {"mail", {"10.1.0.7"}};
    dns.reverse["10.1.0.3"] = "web";
    dns.reverse["10.1.0.7"] = "mail";
    freeAddrList(ns_getAddrinfoByName_("web"));
    EXPECT_EQ(nameOf("10.1.0.3"), "web");
    EXPECT_EQ(nameOf("10.1.0.7"), "mail");
    EXPECT_EQ(dns.addrCalls, 2);

    // Still within the default lifetime, so the old reverse names would go on being served if the
    // refresh did not remove them.
    fakeNow += 600;
    dns.names["web"] = {"web", {"10.1.0.2", "10.1.0.3"}};
    dns.reverse["10.1.0.1"] = "db";
    dns.reverse["10.1.0.2"] = "web";
    struct addrinfo *list = ns_refreshEntryByName_("web");
    EXPECT_EQ(addrsOf(list), (std::vector<std::string>{"10.1.0.2", "10.1.0.3"}));
    freeAddrList(list);
    // The address it left asks the resolver; the new one and the one it kept, and another
    // host's, answer from the cache.
    EXPECT_EQ(nameOf("10.1.0.1"), "db");
    EXPECT_EQ(dns.addrCalls, 3);
    EXPECT_EQ(nameOf("10.1.0.2"), "web");
    EXPECT_EQ(nameOf("10.1.0.3"), "web");
    EXPECT_EQ(nameOf("10.1.0.7"), "mail");
    EXPECT_EQ(dns.addrCalls, 3);

    // A host that is gone leaves no address answering with its name.
    dns.names.erase("web");
    dns.reverse.erase("10.1.0.2");
    // A failed refresh has no new list, so the address that web gained last time loses its name
    // too.
    EXPECT_EQ(ns_refreshEntryByName_("web"), nullptr);
    EXPECT_EQ(nameOf("10.1.0.2"), "");
    EXPECT_EQ(dns.addrCalls, 4);
}

// The same holds when a stale answer is replaced by a plain look-up.
TEST_F(HostRevTest, ReplacedStaleAnswerDropsTheOldReverseName)
{
    init("100");
    dns.names["app"] = {"app", {"10.1.1.1"}};
    freeAddrList(ns_getAddrinfoByName_("app"));
    // The address is learned again later, so its name is still fresh when the forward answer
    // goes stale.
    fakeNow += 60;
    dns.reverse["10.1.1.1"] = "app";
    char buf[64];
    struct sockaddr_storage a = addrOf("10.1.1.1");
    // The first look-up already named this address, so only the refresh option forces a new
    // reverse entry, stamped 60.
    ASSERT_EQ(getNi(reinterpret_cast<struct sockaddr *>(&a), buf, sizeof buf, NS_OPT_REFRESH), 0);
    // The clock is at 110: the forward answer is 110 old and past its 100, while the reverse entry
    // is only 50 old and would still be served.
    fakeNow += 50;
    dns.names["app"] = {"app", {"10.1.1.2"}};
    dns.names["cache"] = {"cache", {"10.1.1.1"}};
    dns.reverse["10.1.1.1"] = "cache";
    freeAddrList(ns_getAddrinfoByName_("app"));
    // One call at the start and one for the stale answer. The forward check during the reverse
    // refresh at 60 was met from the cache.
    EXPECT_EQ(dns.nameCalls, 2);
    EXPECT_EQ(nameOf("10.1.1.1"), "cache");
    EXPECT_EQ(dns.addrCalls, 2);
}

// The numeric text of an address as the resolver shows it.
std::string shownOf(const char *text)
{
    // The detour through the binary address gives one spelling for both sides, since an IPv6
    // address can be written in several ways and the fake's tables are keyed by text.
    struct sockaddr_storage a = addrOf(text);
    return hosttest::addrText(reinterpret_cast<struct sockaddr *>(&a));
}

// A numeric text is answered, even from the cache, but never names its address.
TEST_F(HostRevTest, NumericTextsNeverBecomeReverseNames)
{
    init();
    struct Case {
        std::string text;
        const char *addr;
    };
    // The last text is a whole IPv4 address as one number: 10 * 16777216 + 2 * 256 + 2 =
    // 167772674, which is 10.0.2.2. A check that looks only for dots or colons would take it for a
    // host name.
    const Case cases[] = {{"10.1.0.2", "10.1.0.2"},
                          {shownOf("2001:db8:0:0:0:0:0:5"), "2001:db8:0:0:0:0:0:5"},
                          {"167772674", "10.0.2.2"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        const std::string shown = shownOf(c.addr);
        // A new fake sets the call counts back to zero, but the cache lives on, so each case needs
        // an address of its own.
        dns = hosttest::FakeDns();
        dns.names[c.text] = {c.text, {c.addr}};
        dns.names["box"] = {"box", {c.addr}};
        dns.reverse[shown] = "box";
        // The second round has to come from the cache. The count is read before the reverse
        // look-up, which makes a forward call for box.
        for (int i = 0; i < 2; i++) {
            struct addrinfo *list = ns_getAddrinfoByName_(c.text.c_str());
            EXPECT_EQ(canonOf(list), c.text);
            EXPECT_EQ(addrsOf(list), std::vector<std::string>{shown});
            freeAddrList(list);
        }
        EXPECT_EQ(dns.nameCalls, 1);
        EXPECT_EQ(nameOf(c.addr), "box");
        // One call proves that the numeric text left no reverse name behind; otherwise the cache
        // would have answered with it.
        EXPECT_EQ(dns.addrCalls, 1);
    }
    // A name the address already has stays.
    dns = hosttest::FakeDns();
    dns.names["box2"] = {"box2", {"10.1.0.9"}};
    dns.names["10.1.0.9"] = {"10.1.0.9", {"10.1.0.9"}};
    freeAddrList(ns_getAddrinfoByName_("box2"));
    // The refresh stores a numeric entry for an address that box2 already names, and it must
    // neither replace nor remove that name.
    freeAddrList(ns_refreshEntryByName_("10.1.0.9"));
    EXPECT_EQ(nameOf("10.1.0.9"), "box2");
    EXPECT_EQ(dns.addrCalls, 0);
}

TEST(NbGetnameinfo, NumericAnswerAndShortBuffer)
{
    // This test runs without the fixture, so it starts the sockets itself, which Windows requires
    // before any resolver call.
    ASSERT_EQ(portSocketStartup_(), 0);
    struct sockaddr_storage a = addrOf("127.0.0.1");
    auto *sa = reinterpret_cast<struct sockaddr *>(&a);
    char host[64];
    EXPECT_EQ(nb_getnameinfo(sa, sockaddr_len(sa), host, sizeof host, nullptr, 0, NI_NUMERICHOST),
              0);
    EXPECT_STREQ(host, "127.0.0.1");
    // The text needs ten bytes with its terminator, so a size of 4 must be reported as an error.
    EXPECT_NE(nb_getnameinfo(sa, sockaddr_len(sa), host, 4, nullptr, 0, NI_NUMERICHOST), 0);
    char text[256];
    EXPECT_NE(portResolverMessage_(11001, text, sizeof text), nullptr);
    // The wording differs between platforms, so only a non-empty text is required.
    EXPECT_GT(strlen(text), 0u);
}

} // namespace
