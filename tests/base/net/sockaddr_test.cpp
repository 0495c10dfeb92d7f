// Socket addresses of both families: lengths, kinds, numeric text with and without port,
// comparisons across the mapped form, the IPv6 switch, the resolver with a port, the IPv6
// address classes and plug-in loading.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "base/net/sockaddr.h"
#include "base/port/port.h"
#include "sock_testutil.h"

using socktest::addr;
using socktest::sa;

namespace
{

// The IPv6 switch keeps its value from one test to the next, so the tests here share this fixture
// and its clean-up. A test that needs the switch in a given position sets it itself before the
// calls that depend on it.
class SockAddr : public ::testing::Test
{
  protected:
    // TearDown runs even when a failed ASSERT leaves the test body early, so a test that turned
    // the switch on cannot pass that on to the next one.
    void TearDown() override { setIPv6Enabled_(0); }
};

TEST_F(SockAddr, TableOfFamiliesKindsAndTexts)
{
    const struct {
        const char *text;
        unsigned short port;
        int len;
        int loopback;
        int any;
        const char *plain;
        const char *withPort;
    } rows[] = {
        {"192.168.1.5", 80, 16, 0, 0, "192.168.1.5", "192.168.1.5:80"},
        {"192.168.1.5", 0, 16, 0, 0, "192.168.1.5", "192.168.1.5"},
        {"127.0.0.1", 7000, 16, 1, 0, "127.0.0.1", "127.0.0.1:7000"},
        {"127.0.0.2", 0, 16, 0, 0, "127.0.0.2", "127.0.0.2"},
        {"0.0.0.0", 0, 16, 0, 1, "0.0.0.0", "0.0.0.0"},
        {"::1", 443, 28, 1, 0, "::1", "::1:443"},
        {"::", 0, 28, 0, 1, "::", "::"},
        {"2001:db8::5", 6881, 28, 0, 0, "2001:db8::5", "2001:db8::5:6881"},
        {"::ffff:127.0.0.1", 0, 28, 1, 0, "::ffff:127.0.0.1", "::ffff:127.0.0.1"},
        {"::ffff:10.1.2.3", 7, 28, 0, 0, "::ffff:10.1.2.3", "::ffff:10.1.2.3:7"},
    };
    for (const auto &r : rows) {
        qzSockAddr a = addr(r.text, r.port);
        EXPECT_EQ(sockaddr_len(sa(a)), r.len) << r.text;
        EXPECT_EQ(sockaddr_isKind(sa(a), SOCKADDR_LOOPBACK), r.loopback) << r.text;
        EXPECT_EQ(sockaddr_isKind(sa(a), SOCKADDR_ANY), r.any) << r.text;
        // A kind that is neither loopback nor any must match no address, not even the rows that
        // are one of the two.
        EXPECT_EQ(sockaddr_isKind(sa(a), 3), 0) << r.text;
        // The port comes back in network order, so the host-order number of the table is converted
        // before the comparison.
        EXPECT_EQ(sockaddr_getPort(sa(a)), htons(r.port)) << r.text;
        char buf[80];
        ASSERT_NE(sockaddr_ntop(sa(a), buf, sizeof buf, 0), nullptr) << r.text;
        EXPECT_STREQ(buf, r.plain);
        ASSERT_EQ(sockaddr_ntop(sa(a), buf, sizeof buf, 1), buf) << r.text;
        EXPECT_STREQ(buf, r.withPort);
    }
}

TEST_F(SockAddr, OtherFamiliesAndNullAreRefused)
{
    qzSockAddr other;
    memset(&other, 0, sizeof other);
    other.ss_family = AF_UNSPEC;
    char buf[64];
    EXPECT_EQ(sockaddr_len(sa(other)), -1);
    EXPECT_EQ(sockaddr_len(nullptr), -1);
    // A missing port is reported as 0xffff and not as -1, because the result is compared as an
    // unsigned 16-bit value.
    EXPECT_EQ(sockaddr_getPort(sa(other)), 0xffff);
    EXPECT_EQ(sockaddr_getPort(nullptr), 0xffff);
    EXPECT_EQ(sockaddr_setPort(sa(other), 80), -1);
    EXPECT_EQ(sockaddr_setKind(sa(other), SOCKADDR_ANY), -1);
    EXPECT_EQ(sockaddr_isKind(nullptr, SOCKADDR_ANY), 0);
    EXPECT_EQ(sockaddr_ntop(sa(other), buf, sizeof buf, 0), nullptr);
    EXPECT_EQ(sockaddr_unmap4(sa(other)), nullptr);
    EXPECT_EQ(sockaddr_map6(nullptr), nullptr);

    qzSockAddr v4 = addr("10.0.0.1", 5);
    // A refused port must leave the address as it was: port 5 is still there after the attempt to
    // set -1.
    EXPECT_EQ(sockaddr_setPort(sa(v4), -1), -1);
    EXPECT_EQ(sockaddr_getPort(sa(v4)), htons(5));
    EXPECT_EQ(sockaddr_setPort(nullptr, 80), -1);
    EXPECT_EQ(sockaddr_ntop(sa(v4), nullptr, 10, 0), nullptr);
    EXPECT_EQ(sockaddr_ntop(sa(v4), buf, 0, 0), nullptr);
}

TEST_F(SockAddr, PortSuffixGoesOnOnlyWhole)
{
    qzSockAddr a = addr("192.168.1.5", 80);
    char buf[32];
    // "192.168.1.5:80" is 14 characters.
    EXPECT_STREQ(sockaddr_ntop(sa(a), buf, 15, 1), "192.168.1.5:80");
    // The full text needs 15 bytes with its terminator. With 14 the suffix is dropped as a whole
    // instead of being cut to ":8", and the call still succeeds with the bare address.
    EXPECT_STREQ(sockaddr_ntop(sa(a), buf, 14, 1), "192.168.1.5");
    EXPECT_STREQ(sockaddr_ntop(sa(a), buf, 12, 1), "192.168.1.5");
    // The bare address has 11 characters, so 11 bytes leave no room for the terminator and the
    // call fails.
    EXPECT_EQ(sockaddr_ntop(sa(a), buf, 11, 0), nullptr);
}

TEST_F(SockAddr, SetKindGivesAnyAndLoopbackOfTheFamily)
{
    for (const char *start : {"10.9.8.7", "2001:db8::1"}) {
        qzSockAddr a = addr(start, 99);
        ASSERT_EQ(sockaddr_setKind(sa(a), SOCKADDR_LOOPBACK), 0);
        EXPECT_EQ(sockaddr_isKind(sa(a), SOCKADDR_LOOPBACK), 1) << start;
        ASSERT_EQ(sockaddr_setKind(sa(a), SOCKADDR_ANY), 0);
        EXPECT_EQ(sockaddr_isKind(sa(a), SOCKADDR_ANY), 1) << start;
        // Changing the kind twice rewrites only the address part; port 99 set at the start must
        // survive both changes.
        EXPECT_EQ(sockaddr_getPort(sa(a)), htons(99)) << start;
        EXPECT_EQ(sockaddr_setKind(sa(a), 0), -1);
    }
}

TEST_F(SockAddr, ComparisonsIgnorePortsAndSeeThroughTheMappedForm)
{
    qzSockAddr mapped = addr("::ffff:10.1.2.3", 7);
    qzSockAddr v4 = addr("10.1.2.3", 9);
    qzSockAddr v4other = addr("10.1.2.4", 9);
    qzSockAddr v6 = addr("2001:db8::5", 9);
    qzSockAddr v6same = addr("2001:db8::5", 1);

    EXPECT_EQ(sockaddr_cmpAddrMapped(sa(mapped), sa(v4)), 0);
    EXPECT_EQ(sockaddr_cmpAddrMapped(sa(v4), sa(mapped)), 0);
    EXPECT_NE(sockaddr_cmpAddrMapped(sa(mapped), sa(v4other)), 0);
    // A real IPv6 address has no IPv4 form to compare, so the answer is -1 and not an ordinary
    // difference.
    EXPECT_EQ(sockaddr_cmpAddrMapped(sa(v6), sa(v4)), -1);
    EXPECT_EQ(sockaddr_cmpAddrMapped(nullptr, sa(v4)), -1);

    // The plain comparison does not look through the mapped form: different families give -1 even
    // where both name the same host.
    EXPECT_EQ(sockaddr_cmpAddr(sa(mapped), sa(v4)), -1);
    EXPECT_EQ(sockaddr_cmpAddr(sa(v6), sa(v6same)), 0);
    EXPECT_NE(sockaddr_cmpAddr(sa(v4), sa(v4other)), 0);
    // The value -1 is kept for addresses that cannot be compared. These two differ by one in the
    // last byte (3 against 4), where a bare memcmp result could be -1 too, so the difference must
    // be reported as another value.
    EXPECT_NE(sockaddr_cmpAddr(sa(v4), sa(v4other)), -1);

    EXPECT_EQ(sockaddr_cmpPort(sa(v4), sa(v4other)), 0);
    // Ports 9 and 1 differ, which gives 1. The next check has port 9 on both sides but different
    // families, and that gives -1.
    EXPECT_EQ(sockaddr_cmpPort(sa(v6), sa(v6same)), 1);
    EXPECT_EQ(sockaddr_cmpPort(sa(v6), sa(v4)), -1);
}

TEST_F(SockAddr, MappingBothWaysKeepsThePort)
{
    qzSockAddr v4 = addr("10.1.2.3", 9);
    struct sockaddr *m = sockaddr_map6(sa(v4));
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->sa_family, AF_INET6);
    EXPECT_EQ(socktest::text(m), "::ffff:10.1.2.3");
    EXPECT_EQ(sockaddr_getPort(m), htons(9));

    struct sockaddr *back = sockaddr_unmap4(m);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->sa_family, AF_INET);
    EXPECT_EQ(socktest::text(back), "10.1.2.3");
    EXPECT_EQ(sockaddr_getPort(back), htons(9));
    // Each conversion takes only its own input form: unmapping refuses an address that is already
    // IPv4, and mapping refuses one that is already IPv6.
    EXPECT_EQ(sockaddr_unmap4(sa(v4)), nullptr);
    EXPECT_EQ(sockaddr_map6(m), nullptr);
}

TEST_F(SockAddr, TextParsingFollowsTheIPv6Switch)
{
    qzSockAddr a;
    // The buffer is filled with garbage first, so the port of 0 checked below must have been
    // written by the parser; an untouched port field would read 0xabab.
    memset(&a, 0xab, sizeof a);
    ASSERT_EQ(sockaddr_pton(sa(a), "10.0.0.1"), 0);
    EXPECT_EQ(a.ss_family, AF_INET);
    EXPECT_EQ(sockaddr_getPort(sa(a)), 0);
    EXPECT_EQ(socktest::text(sa(a)), "10.0.0.1");

    setIPv6Enabled_(0);
    EXPECT_EQ(sockaddr_pton(sa(a), "::1"), -1);
    setIPv6Enabled_(1);
    ASSERT_EQ(sockaddr_pton(sa(a), "::1"), 0);
    EXPECT_EQ(a.ss_family, AF_INET6);
    EXPECT_EQ(sockaddr_isKind(sa(a), SOCKADDR_LOOPBACK), 1);

    // The switch is on at this point, so these texts are refused for their form and not because
    // IPv6 is off.
    for (const char *bad : {"", "host.example", "10.0.0.256", "1.2.3.4.5", "::1::2"})
        EXPECT_EQ(sockaddr_pton(sa(a), bad), -1) << bad;
    EXPECT_EQ(sockaddr_pton(sa(a), nullptr), -1);
    EXPECT_EQ(sockaddr_pton(nullptr, "10.0.0.1"), -1);
}

TEST_F(SockAddr, NumericTextTests)
{
    // Only complete numeric forms count: three parts or a trailing blank are refused, and the
    // mapped form is IPv6 text although it ends in a dotted quad.
    const struct {
        const char *text;
        int v4;
        int v6;
    } rows[] = {
        {"10.0.0.1", 1, 0},  {"255.255.255.255", 1, 0}, {"10.0.0", 0, 0}, {"::1", 0, 1},
        {"fe80::1:2", 0, 1}, {"::ffff:1.2.3.4", 0, 1},  {"hosta", 0, 0},  {"", 0, 0},
        {"1.2.3.4 ", 0, 0},
    };
    for (const auto &r : rows) {
        EXPECT_EQ(sockaddr_isIPv4Text(r.text), r.v4) << r.text;
        EXPECT_EQ(sockaddr_isIPv6Text(r.text), r.v6) << r.text;
    }
    EXPECT_EQ(sockaddr_isIPv4Text(nullptr), 0);
}

TEST_F(SockAddr, ResolverTakesAPortOrNone)
{
    struct addrinfo *list = nullptr;
    // A port of -1 asks without a service, and the address then carries port 0. AI_NUMERICHOST
    // keeps the call from any name lookup.
    ASSERT_EQ(getaddrinfoPort_("127.0.0.1", -1, AI_NUMERICHOST, AF_INET, SOCK_STREAM, &list), 0);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(sockaddr_getPort(list->ai_addr), 0);
    freeaddrinfo(list);

    ASSERT_EQ(getaddrinfoPort_("127.0.0.1", 8080, AI_NUMERICHOST, AF_INET, SOCK_STREAM, &list), 0);
    EXPECT_EQ(sockaddr_getPort(list->ai_addr), htons(8080));
    freeaddrinfo(list);

    // While the switch is off every question is an IPv4 question.
    setIPv6Enabled_(0);
    EXPECT_NE(getaddrinfoPort_("::1", 80, AI_NUMERICHOST, AF_INET6, SOCK_STREAM, &list), 0);
    // The variable still held the list freed above, so a failed call has to set it to null itself;
    // otherwise a caller could free the old list again.
    EXPECT_EQ(list, nullptr);
    setIPv6Enabled_(1);
    ASSERT_EQ(getaddrinfoPort_("::1", 80, AI_NUMERICHOST, AF_INET6, SOCK_STREAM, &list), 0);
    EXPECT_EQ(list->ai_family, AF_INET6);
    freeaddrinfo(list);
}

TEST_F(SockAddr, IPv6AddressClasses)
{
    const struct {
        const char *text;
        int loopback;
        int compat;
        int global;
    } rows[] = {
        {"::1", 1, 0, 0},
        {"::", 0, 0, 0},
        {"::0.0.0.1", 1, 0, 0},
        {"::10.1.2.3", 0, 1, 0},
        {"::ffff:10.1.2.3", 0, 0, 0},
        {"fe80::1", 0, 0, 0},
        {"fec0::1", 0, 0, 0},
        {"ff02::1", 0, 0, 0},
        {"2001:db8::5", 0, 0, 1},
        {"fc00::1", 0, 0, 1},
    };
    for (const auto &r : rows) {
        qzSockAddr a = addr(r.text);
        const unsigned char *b = reinterpret_cast<struct sockaddr_in6 *>(&a)->sin6_addr.s6_addr;
        EXPECT_EQ(in6IsLoopback_(b), r.loopback) << r.text;
        EXPECT_EQ(in6IsV4Compat_(b), r.compat) << r.text;
        EXPECT_EQ(in6IsGlobal_(b), r.global) << r.text;
    }
}

TEST_F(SockAddr, ProbesOfTheFamilies)
{
    EXPECT_EQ(ipv4Usable_(), 1);
    // The second call checks that asking again gives the same answer as the first.
    EXPECT_EQ(ipv4Usable_(), 1);
    setIPv6Enabled_(0);
    EXPECT_EQ(ipv6Usable_(), 0);
    setIPv6Enabled_(1);
    int v6 = ipv6Usable_();
    // With the switch on, the answer depends on the machine, so only the set of possible values is
    // checked. With the switch off it must be 0 everywhere.
    EXPECT_TRUE(v6 == -1 || v6 == 0 || v6 == 1);
}

TEST(PluginLibrary, LoadLookUpAndUnload)
{
#if defined(_WIN32)
    // Library and entry point are ones that the platform itself provides, so the test needs no
    // plug-in of its own.
    const char *lib = "kernel32.dll";
    const char *entry = "GetCurrentProcessId";
#else
    const char *lib = "libc.so.6";
    const char *entry = "strlen";
#endif
    void *h = libOpen_(lib);
    ASSERT_NE(h, nullptr);
    EXPECT_NE(libSym_(h, entry), nullptr);
    EXPECT_EQ(libSym_(h, "noSuchEntryPoint_"), nullptr);
    EXPECT_EQ(libSym_(nullptr, entry), nullptr);
    libClose_(h);
    // Closing a null handle must be harmless, so that a caller can close without first asking
    // whether the load succeeded.
    libClose_(nullptr);
    EXPECT_EQ(libOpen_("no-such-plugin-library.xyz"), nullptr);
    EXPECT_EQ(libOpen_(nullptr), nullptr);
}

} // namespace
