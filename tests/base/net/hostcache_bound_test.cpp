// The host-name cache's bound: the size setting, which records make room (stale ones by last
// use, then the oldest), hosts-file names outside it, and a long run that stays under it.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/net/hostcache.h"
#include "base/net/hostcache_internal.h"
#include "base/net/hostrev.h"
#include "base/runtime/util.h"
#include "hostcache_support.h"

namespace
{

using hosttest::addrOf;
using hosttest::dns;
using hosttest::fakeNow;

class HostBoundTest : public hosttest::HostCacheTest
{
  protected:
    void TearDown() override
    {
        setEnvVar_("QZM_HOST_CACHE_SIZE", "");
        HostCacheTest::TearDown();
    }
    // ns_initConfig_ with a size setting.
    void initSized(const char *size, const char *pttl = nullptr, const char *nttl = nullptr)
    {
        setEnvVar_("QZM_HOST_CACHE_SIZE", size);
        init(pttl, nttl);
    }
};

// Whether the forward table holds a looked-up record of exactly this name.
bool held(const char *name)
{
    std::string key(name, strcspn(name, "."));
    HashEntry *e = h_findEnt_(&nscache::state.nameCache, key.c_str());
    auto *data = e != nullptr ? static_cast<nsNameEntry *>(e->data) : nullptr;
    for (int i = 0; data != nullptr && i < data->count; i++)
        if (data->hosts[i] != nullptr && !data->hosts[i]->fromHostsFile &&
            strcmp(data->hosts[i]->name, name) == 0)
            return true;
    return false;
}

bool heldAddr(const char *text)
{
    struct sockaddr_storage a = addrOf(text);
    HashEntry *e = h_findEnt_(&nscache::state.addrCache,
                              nscache::addrKey(reinterpret_cast<struct sockaddr *>(&a)));
    return e != nullptr && e->data != nullptr;
}

void lookUp(const char *name, int options = 0)
{
    freeAddrList(ns_getAddrinfoByNameEx_(name, options));
}

TEST_F(HostBoundTest, SizeSettingTakesAWholeNumberOfOneOrMore)
{
    const struct {
        const char *text;
        int size;
    } cases[] = {{"7", 7},       {"1", 1},        {"", 100000},     {"0", 100000},
                 {"-5", 100000}, {"12x", 100000}, {"many", 100000}, {"99999999999", 100000}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        initSized(c.text);
        EXPECT_EQ(nscache::settings.hostCacheSize, c.size);
    }
}

TEST_F(HostBoundTest, StaleRecordsMakeRoomLeastRecentlyUsedFirst)
{
    initSized("3", "100", "10");
    dns.names["old"] = {"old", {"10.30.0.1"}};
    dns.names["mid"] = {"mid", {"10.30.0.2"}};
    dns.names["new"] = {"new", {"10.30.0.3"}};
    dns.names["next"] = {"next", {"10.30.0.4"}};
    dns.names["last"] = {"last", {"10.30.0.5"}};
    lookUp("old");
    fakeNow += 1;
    lookUp("mid");
    fakeNow += 1;
    lookUp("old");  // used after mid was filled
    lookUp("gone"); // a failure, stale after 10 s
    EXPECT_EQ(nscache::boundCount(nscache::kForward), 3);

    // The stale failure goes first, though it is the newest.
    fakeNow += 20;
    lookUp("new");
    EXPECT_FALSE(held("gone"));
    EXPECT_TRUE(held("old") && held("mid") && held("new"));

    // Both old and mid are stale now: mid was used least recently, though old is older.
    fakeNow += 90;
    lookUp("new", NS_OPT_REFRESH);
    lookUp("next");
    EXPECT_FALSE(held("mid"));
    EXPECT_TRUE(held("old") && held("new") && held("next"));
    EXPECT_EQ(nscache::boundCount(nscache::kForward), 3);
}

TEST_F(HostBoundTest, WithoutStaleRecordsTheOldestGoesAndTheRestKeepTheirLifetimes)
{
    initSized("2", "100");
    dns.names["first"] = {"first", {"10.31.0.1"}};
    dns.names["second"] = {"second", {"10.31.0.2"}};
    dns.names["third"] = {"third", {"10.31.0.3"}};
    lookUp("first");
    fakeNow += 1;
    lookUp("second");
    fakeNow += 1;
    lookUp("first"); // used, but still the oldest
    lookUp("third");
    EXPECT_FALSE(held("first"));
    EXPECT_TRUE(held("second") && held("third"));
    // What is held answers for its whole lifetime and no longer.
    const int calls = dns.nameCalls;
    fakeNow += 98;
    lookUp("second");
    lookUp("third");
    EXPECT_EQ(dns.nameCalls, calls);
    fakeNow += 1;
    lookUp("second");
    EXPECT_EQ(dns.nameCalls, calls + 1);
}

TEST_F(HostBoundTest, HostsFileNamesStayOutsideTheBound)
{
    initSized("2");
    for (int i = 0; i < 10; i++)
        lookUp(("unknown" + std::to_string(i)).c_str());
    EXPECT_EQ(nscache::boundCount(nscache::kForward), 2);
    struct addrinfo *list = ns_getAddrinfoByName_("hosta");
    EXPECT_EQ(hosttest::addrsOf(list), (std::vector<std::string>{"10.0.0.10", "10.0.0.11"}));
    freeAddrList(list);
    EXPECT_EQ(dns.nameCalls, 10);
    // A looked-up record that the hosts file later names leaves the bound and stays.
    setEnvVar_("QZM_HOST_CACHE_SIZE", "2");
    ns_resetForTests_();
    ns_setClockFn_(hosttest::fakeClock);
    ns_setResolverFns_(hosttest::fakeByName, freeAddrList, hosttest::fakeByAddr);
    dns.names["node1.example.com"] = {"node1.example.com", {"10.32.0.1"}};
    lookUp("node1.example.com");
    EXPECT_EQ(nscache::boundCount(nscache::kForward), 1);
    init();
    EXPECT_EQ(nscache::boundCount(nscache::kForward), 0);
    for (int i = 0; i < 5; i++)
        lookUp(("other" + std::to_string(i)).c_str());
    list = ns_getAddrinfoByName_("node1.example.com");
    EXPECT_EQ(hosttest::addrsOf(list), (std::vector<std::string>{"10.32.0.1", "10.0.0.5"}));
    freeAddrList(list);
}

TEST_F(HostBoundTest, ReverseTableIsBoundedToo)
{
    initSized("2", "100");
    for (int i = 1; i <= 4; i++) {
        const std::string addr = "10.33.0." + std::to_string(i);
        dns.reverse[addr] = "r" + std::to_string(i);
        dns.names["r" + std::to_string(i)] = {"r" + std::to_string(i), {addr}};
    }
    char buf[64];
    for (int i = 1; i <= 4; i++) {
        struct sockaddr_storage a = addrOf("10.33.0." + std::to_string(i));
        ASSERT_EQ(getNi(reinterpret_cast<struct sockaddr *>(&a), buf, sizeof buf, 0), 0);
        fakeNow += 1;
    }
    EXPECT_EQ(nscache::boundCount(nscache::kReverse), 2);
    EXPECT_FALSE(heldAddr("10.33.0.1") || heldAddr("10.33.0.2"));
    EXPECT_TRUE(heldAddr("10.33.0.3") && heldAddr("10.33.0.4"));
    // Forward answers name their first address within the same bound.
    lookUp("r1");
    EXPECT_EQ(nscache::boundCount(nscache::kReverse), 2);
    EXPECT_TRUE(heldAddr("10.33.0.1"));
    EXPECT_FALSE(heldAddr("10.33.0.3"));
}

// Names that are never stored leave no entry behind.
TEST_F(HostBoundTest, LookUpsThatStoreNothingLeaveNothing)
{
    initSized("5", "0", "0");
    const int before = nscache::state.nameCache.count;
    dns.names["quick"] = {"quick", {"10.34.0.1"}};
    lookUp("quick");
    lookUp("nowhere");
    EXPECT_EQ(nscache::state.nameCache.count, before);
    char buf[64];
    struct sockaddr_storage a = addrOf("10.34.0.1");
    getNi(reinterpret_cast<struct sockaddr *>(&a), buf, sizeof buf, 0);
    EXPECT_EQ(nscache::state.addrCache.count, 0);
}

// Answers every name "h<n>" with an address made from n, fails every "x<n>".
int countedName(const char *name, struct addrinfo **list)
{
    if (name[0] != 'h')
        return 11001;
    unsigned long n = strtoul(name + 1, nullptr, 10);
    char addr[32];
    snprintf(addr, sizeof addr, "10.%lu.%lu.%lu", (n >> 16) & 255, (n >> 8) & 255, n & 255);
    *list = hosttest::makeList(name, {addr});
    return 0;
}

TEST_F(HostBoundTest, AMillionDistinctNamesStayUnderTheBound)
{
    initSized("64", "100", "10");
    ns_setResolverFns_(countedName, freeAddrList, hosttest::fakeByAddr);
    const long fileEntries = nscache::state.nameCache.count;
    char name[32];
    for (int i = 0; i < 1000000; i++) {
        // Failures and answers, a few of them asked again, and time passing now and then so
        // that both stale and fresh records must make room.
        snprintf(name, sizeof name, "%c%d", i % 16 == 0 ? 'h' : 'x', i);
        lookUp(name);
        if (i % 10 == 0)
            lookUp(name);
        if (i % 1000 == 0)
            fakeNow += 3;
        if (i % 100000 == 0) {
            ASSERT_LE(nscache::boundCount(nscache::kForward), 64) << i;
            ASSERT_LE(nscache::boundCount(nscache::kReverse), 64) << i;
        }
    }
    EXPECT_EQ(nscache::boundCount(nscache::kForward), 64);
    EXPECT_LE(nscache::state.nameCache.count, fileEntries + 64);
    EXPECT_LE(nscache::state.addrCache.count, 64);
    // The newest answers are still held.
    EXPECT_TRUE(held("h999984"));
    EXPECT_TRUE(heldAddr("10.15.66.48"));
}

} // namespace
