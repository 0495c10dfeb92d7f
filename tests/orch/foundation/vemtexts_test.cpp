// Limit, state and reason texts, ports from address texts, same-host comparison.
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "orch/foundation/vemtexts.h"

namespace
{

// Checks the lookups that turn numbers into texts and back, along with two address helpers. The
// indexed tables share one signature, so a single case list drives them all, with rows just inside
// and just outside their bounds. The host reasons are a bit mask instead of an index, and their
// joined text belongs to the calling thread.
TEST(VemTexts, IndexedTables)
{
    struct Case {
        const char *(*fn)(int);
        int index;
        const char *text;
    } cases[] = {
        {vem_strlimit, 0, "VEM_RLIMIT_CPU"},
        {vem_strlimit, 7, "VEM_RLIMIT_AS"},
        {vem_strlimit, 8, "unknown limit"},
        {vem_strlimit, -1, "unknown limit"},
        {vem_strcontainerstate, 0, "NULL"},
        {vem_strcontainerstate, 6, "ZOMBIE"},
        {vem_strcontainerstate, 7, "unknown state"},
        {vem_strhoststate, 4, "INACTIVE"},
        {vem_strhoststate, 5, "UNKNOWN"},
        {vem_strhoststate, -1, "UNKNOWN"},
        {vem_strexitreason, 0, "None"},
        {vem_strexitreason, 11, "Pem doesn't synchronize with vemkd"},
        {vem_strexitreason, 21, "Failed to set container priority"},
        {vem_strexitreason, 22, "UNKNOWN REASON"},
        {vem_strexitreason, -3, "UNKNOWN REASON"},
    };
    for (const Case &c : cases)
        EXPECT_STREQ(c.fn(c.index), c.text) << c.index;
}

TEST(VemTexts, LimitByName)
{
    EXPECT_EQ(vem_limitbyname("VEM_RLIMIT_NOFILE"), 6);
    EXPECT_EQ(vem_limitbyname("VEM_RLIMIT_CPU"), 0);
    EXPECT_EQ(vem_limitbyname("vem_rlimit_nofile"), -1);
    EXPECT_EQ(vem_limitbyname(nullptr), -1);
    EXPECT_EQ(vem_limitbyname(""), -1);
    // Each of the eight limit names must lead back to its own index, which ties the two functions
    // to the same order.
    for (int i = 0; i < 8; i++)
        EXPECT_EQ(vem_limitbyname(vem_strlimit(i)), i);
}

TEST(VemTexts, HostReasons)
{
    struct Case {
        uint32_t mask;
        const char *text;
    } cases[] = {
        {0, "None"},
        {0x10000, "None"},
        {0x2 | 0x80000000u, "Pem is unavailable; Host is being removed from the cluster"},
        {0x40000000u | 0x80000000u,
         "Host is being removed from the cluster; Host is being restarted"},
        {0x100, "Host is busy due to load and workload was not reclaimed "},
        {0x4000 | 0x1,
         "Lim is unavailable; Closed by harvesting agent due to close process running"},
    };
    // Texts follow the table's order, not the bit order: 0x80000000 comes before 0x40000000. A
    // mask whose bits have no text, such as 0x10000, reads "None", just like 0.
    for (const Case &c : cases)
        EXPECT_STREQ(vem_strhostreasons(c.mask), c.text) << std::hex << c.mask;
    // Every row joined still fits.
    std::string all = vem_strhostreasons(0xFFFFFFFFu);
    EXPECT_EQ(all.substr(0, 20), "Lim is unavailable; ");
    EXPECT_EQ(all.substr(all.size() - 28), "due to close process running");
    // Each thread reads its own text.
    std::string other;
    // The assignment copies the text while the thread that owns it is still running.
    std::thread t([&other] { other = vem_strhostreasons(0x1); });
    t.join();
    EXPECT_EQ(other, "Lim is unavailable");
    EXPECT_EQ(std::string(vem_strhostreasons(0xFFFFFFFFu)), all);
}

TEST(VemTexts, PortByKind)
{
    struct Case {
        const char *addr;
        int kind;
        int def;
        int port;
    } cases[] = {
        {"hostA:100", 0, 7869, 100},
        {"hostA:100", 1, 7869, 103},
        {"hostA", 0, 7869, 7869},
        {"hostA", 1, 7869, 7872},
        {"hostA:100", 2, 7869, -1},
        {"hostA:x", 0, 7869, 0},
        {nullptr, 0, 5, 5},
        {"h:1:2", 0, 9, 1},
        {"h:99999999999", 0, 1, 2147483647},
    };
    // Kind 0 gives the port itself and kind 1 adds 3, also to the default: 100 becomes 103 and
    // 7869 becomes 7872. Other kinds give -1. The default is used only without a colon or an
    // address; otherwise digits after the first colon are read, so "x" gives 0, "1:2" gives 1, and
    // an oversized number stops at 2147483647.
    for (const Case &c : cases)
        EXPECT_EQ(vem_portbykind(c.addr, c.kind, c.def), c.port) << (c.addr ? c.addr : "null");
}

TEST(VemTexts, SameHost)
{
    EXPECT_EQ(isSameHost("a.b.c", "A"), 1);
    EXPECT_EQ(isSameHost("", "a"), 0);
    EXPECT_EQ(isSameHost("hostA.x", "hostA.y"), 0);
    EXPECT_EQ(isSameHost("hostA", "hostAB"), 0);
    // Two null names are not the same host, although the pointers are equal.
    EXPECT_EQ(isSameHost(nullptr, nullptr), 0);
}

} // namespace
