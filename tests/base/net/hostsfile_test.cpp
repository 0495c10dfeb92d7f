// The hosts file read at every call: look-ups by name and by address, long lines and paths.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/net/hostcache.h"
#include "base/net/hostsfile.h"
#include "hostcache_support.h"

namespace
{

using hosttest::addrOf;
using hosttest::addrsOf;
using hosttest::canonOf;
using hosttest::HostCacheTest;
using hosttest::logged;

using HostsFileTest = HostCacheTest;
using Addrs = std::vector<std::string>;

std::vector<std::string> canonsOf(const struct addrinfo *list)
{
    std::vector<std::string> out;
    for (; list != nullptr; list = list->ai_next)
        out.push_back(list->ai_canonname != nullptr ? list->ai_canonname : "");
    return out;
}

TEST_F(HostsFileTest, ByNamePutsTheLineNamedForTheHostFirst)
{
    writeHosts("10.0.0.1 gw hosta   # hosta as an alias\n"
               "10.0.0.2 hosta\n"
               "10.0.0.3 node[1-4]\n");
    init(nullptr, nullptr, "y");
    struct addrinfo *list = getAiFromQZMHostFileByName("hosta");
    EXPECT_EQ(addrsOf(list), (Addrs{"10.0.0.2", "10.0.0.1"}));
    EXPECT_EQ(canonsOf(list), (std::vector<std::string>{"hosta", "gw"}));
    freeAddrList(list);
    // A range field names the line after its first host.
    list = getAiFromQZMHostFileByName("node3");
    EXPECT_EQ(addrsOf(list), Addrs{"10.0.0.3"});
    EXPECT_EQ(canonOf(list), "node1");
    freeAddrList(list);
    EXPECT_EQ(getAiFromQZMHostFileByName("node5"), nullptr);
    EXPECT_EQ(getAiFromQZMHostFileByName(""), nullptr);
}

TEST_F(HostsFileTest, ByAddressAnswersTheFirstLinesFirstName)
{
    init();
    char buf[64];
    struct Case {
        const char *addr;
        int rc;
        const char *name;
    } cases[] = {
        {"10.0.0.5", 0, "node1"}, {"::ffff:10.0.0.5", 0, "node1"}, {"10.0.0.11", 0, "hosta"},
        {"10.0.0.12", -1, ""},    {"10.99.0.1", -1, ""},
    };
    for (const Case &c : cases) {
        struct sockaddr_storage a = addrOf(c.addr, 6881);
        buf[0] = '\0';
        EXPECT_EQ(getNiFromQZMHostFileBySockaddr(reinterpret_cast<struct sockaddr *>(&a), buf,
                                                 sizeof buf),
                  c.rc)
            << c.addr;
        if (c.rc == 0) {
            EXPECT_STREQ(buf, c.name) << c.addr;
        }
    }
    struct sockaddr_storage a = addrOf("10.0.0.10");
    auto *sa = reinterpret_cast<struct sockaddr *>(&a);
    EXPECT_EQ(getNiFromQZMHostFileBySockaddr(sa, buf, 5), -1);
    EXPECT_EQ(getNiFromQZMHostFileBySockaddr(sa, nullptr, 64), -1);
    EXPECT_EQ(getNiFromQZMHostFileBySockaddr(nullptr, buf, 64), -1);
}

TEST_F(HostsFileTest, LongLinesAreReadWholeNotSplitIntoNewLines)
{
    std::string line = "10.0.0.20";
    for (int i = 0; i < 150; i++)
        line += " alias" + std::to_string(i);
    // Past the first 1023 characters: still names of this line, not a line of their own.
    line += " 10.0.0.66 tailname\n";
    ASSERT_GT(line.size(), 1100u);
    writeHosts(line);
    init();
    for (const char *name : {"tailname", "alias149"}) {
        struct addrinfo *list = ns_getAddrinfoByName_(name);
        EXPECT_EQ(addrsOf(list), Addrs{"10.0.0.20"}) << name;
        freeAddrList(list);
    }
}

TEST_F(HostsFileTest, OverlongNamesAndPathsAreRefusedNotCut)
{
    std::string name(NS_MAXHOSTNAMELEN + 5, 'q');
    writeHosts("10.0.0.21 " + name + " short21\n10.0.0.22 short22\n");
    init();
    // The over-long official name makes the line unusable; the next line still loads.
    struct addrinfo *list = ns_getAddrinfoByName_("short21");
    EXPECT_EQ(list, nullptr);
    freeAddrList(list);
    list = ns_getAddrinfoByName_("short22");
    EXPECT_EQ(addrsOf(list), Addrs{"10.0.0.22"});
    freeAddrList(list);

#ifdef _WIN32
    // Windows paths end at MAX_PATH, so no file lies where a cut path would lead; and wine can
    // spin for minutes on directories this deep.
    GTEST_SKIP() << "no paths of 1023 characters on Windows";
#endif
    // A directory too long for the path: a cut path would open the file at its first 1023
    // characters, so put a hosts file exactly there.
    std::string cut = dirText;
    while (cut.size() + 1 < 1023) {
        size_t room = 1023 - cut.size() - 1;
        size_t n = std::min<size_t>(200, room);
        if (room - n == 1)
            n--; // leave no room for a lone "/"
        cut += "/" + std::string(n, 'd');
    }
    std::error_code ec;
    std::filesystem::create_directories(std::filesystem::path(cut).parent_path(), ec);
    if (cut.size() != 1023 || ec)
        GTEST_SKIP() << "no paths of 1023 characters here";
    {
        std::ofstream out(cut);
        out << "10.0.0.23 decoy\n";
    }
    if (!std::filesystem::exists(cut))
        GTEST_SKIP() << "no paths of 1023 characters here";
    ns_resetForTests_();
    std::string deep = cut + "/more";
    nsCacheConfig config = {};
    config.hostsDir = deep.c_str();
    config.hostCacheDisable = "y";
    ns_initConfig_(&config);
    EXPECT_EQ(getAiFromQZMHostFileByName("decoy"), nullptr);
}

// A range that stands for more names than any cluster has is refused with its file and line,
// not expanded; the lines around it still count.
TEST_F(HostsFileTest, RangeWithoutEndIsRefusedWithItsFileAndLine)
{
    EXPECT_EQ(rangeNameCount_("node[1-2000000000]"), 2000000000LL);
    EXPECT_EQ(rangeNameCount_("rack[1-3,7]"), 4);
    EXPECT_EQ(rangeNameCount_("plain"), 1);
    writeHosts("10.0.0.1 gw\n10.0.0.2 node[1-2000000000]\n10.0.0.3 ok[1-3]\n");
    init();
    makeNameCacheFromQZMHostFile();
    EXPECT_TRUE(logged("(2): host range node[1-2000000000] stands for more than 100000 names"));
    EXPECT_FALSE(logged("ok[1-3]"));
}

TEST_F(HostsFileTest, MissingFileIsTreatedAsEmpty)
{
    std::filesystem::remove(dir / "hosts");
    init();
    EXPECT_EQ(getAiFromQZMHostFileByName("hosta"), nullptr);
    struct sockaddr_storage a = addrOf("10.0.0.10");
    char buf[64];
    EXPECT_EQ(getNiFromQZMHostFileBySockaddr(reinterpret_cast<struct sockaddr *>(&a), buf, 64), -1);
    // The load is tried again by a later set-up once the file exists.
    useFixtureHosts();
    init();
    struct addrinfo *list = ns_getAddrinfoByName_("hosta");
    EXPECT_EQ(canonOf(list), "hosta");
    freeAddrList(list);
}

TEST_F(HostsFileTest, CarriageReturnsAndTabsSeparateFields)
{
    writeHosts("10.0.0.31\thostcr\r\n10.0.0.32 \t hosttab\t\r\n");
    init();
    for (auto [name, addr] :
         {std::pair<const char *, const char *>{"hostcr", "10.0.0.31"}, {"hosttab", "10.0.0.32"}}) {
        struct addrinfo *list = ns_getAddrinfoByName_(name);
        EXPECT_EQ(addrsOf(list), Addrs{addr}) << name;
        EXPECT_EQ(canonOf(list), name);
        freeAddrList(list);
    }
}

} // namespace
