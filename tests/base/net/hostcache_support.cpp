// Fakes and the fixture shared by the host-name cache tests.
#include "hostcache_support.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>

#include "base/runtime/util.h"

namespace hosttest
{

// The fakes below read and write these globals directly, so a test steers the cache by changing
// them between look-ups. HostCacheTest::SetUp puts them back to their starting values, which keeps
// one test's counts and messages out of the next.
FakeDns dns;
time_t fakeNow = 1000000;
std::vector<std::pair<int, std::string>> messages;

void captureLog(int level, const char *fmt, ...)
{
    // Longer messages are cut at 2047 characters, so a search through logged() sees only that much
    // of one.
    char text[2048];
    va_list args;
    va_start(args, fmt);
    vsnprintf(text, sizeof text, fmt, args);
    va_end(args);
    messages.emplace_back(level, text);
}

time_t fakeClock()
{
    return fakeNow;
}

int fakeByName(const char *name, struct addrinfo **list)
{
    // Counted before the search, so failed look-ups show in the count as well. Tests compare this
    // number to tell a cached answer from a resolved one.
    dns.nameCalls++;
    auto it = dns.names.find(name);
    // The key must match exactly, case included. On a miss the caller's list pointer is left
    // untouched and only the code is returned.
    if (it == dns.names.end())
        return dns.failCode;
    *list = makeList(it->second.first.c_str(), it->second.second);
    return 0;
}

int fakeByAddr(const struct sockaddr *addr, int, char *host, size_t hostSize, char *, size_t, int)
{
    dns.addrCalls++;
    auto it = dns.reverse.find(addrText(addr));
    // A name as long as the buffer fails too, because the terminator needs a byte: "r1" needs a
    // hostSize of at least 3.
    if (it == dns.reverse.end() || it->second.size() >= hostSize)
        return dns.failCode;
    memcpy(host, it->second.c_str(), it->second.size() + 1);
    return 0;
}

struct sockaddr_storage addrOf(const std::string &text, unsigned short port)
{
    struct sockaddr_storage ss;
    memset(&ss, 0, sizeof ss);
    // Text without a colon is taken as dotted IPv4.
    if (text.find(':') == std::string::npos) {
        auto *in = reinterpret_cast<struct sockaddr_in *>(&ss);
        unsigned a, b, c, d;
        EXPECT_EQ(sscanf(text.c_str(), "%u.%u.%u.%u", &a, &b, &c, &d), 4) << text;
        in->sin_family = AF_INET;
        in->sin_port = htons(port);
        // Bytes go in as written in the text, which is already network order, so no swap is needed
        // on any host.
        auto *bytes = reinterpret_cast<unsigned char *>(&in->sin_addr);
        bytes[0] = static_cast<unsigned char>(a);
        bytes[1] = static_cast<unsigned char>(b);
        bytes[2] = static_cast<unsigned char>(c);
        bytes[3] = static_cast<unsigned char>(d);
        return ss;
    }
    auto *in6 = reinterpret_cast<struct sockaddr_in6 *>(&ss);
    in6->sin6_family = AF_INET6;
    in6->sin6_port = htons(port);
    auto *bytes = reinterpret_cast<unsigned char *>(&in6->sin6_addr);
    // The mapped form reuses the IPv4 branch for the text after the 7-character prefix. Bytes 0 to
    // 9 stay zero from the memset, 10 and 11 become 0xff, and the last four hold the IPv4 address.
    // The port set above is kept.
    if (text.rfind("::ffff:", 0) == 0) {
        struct sockaddr_storage v4 = addrOf(text.substr(7));
        bytes[10] = bytes[11] = 0xff;
        memcpy(bytes + 12, &reinterpret_cast<struct sockaddr_in *>(&v4)->sin_addr, 4);
        return ss;
    }
    // All eight groups must be spelled out; a shortened form such as "::1" fails the expectation.
    unsigned g[8];
    EXPECT_EQ(sscanf(text.c_str(), "%x:%x:%x:%x:%x:%x:%x:%x", &g[0], &g[1], &g[2], &g[3], &g[4],
                     &g[5], &g[6], &g[7]),
              8)
        << text;
    for (int i = 0; i < 8; i++) {
        // High byte first: group 0x2001 becomes 0x20, 0x01.
        bytes[2 * i] = static_cast<unsigned char>(g[i] >> 8);
        bytes[2 * i + 1] = static_cast<unsigned char>(g[i] & 0xff);
    }
    return ss;
}

// Node, address and canonical name are separate allocations, and the caller owns the whole list.
struct addrinfo *makeList(const char *canon, const std::vector<std::string> &addrs)
{
    struct addrinfo *head = nullptr;
    // Points at the link to fill next, so nodes are appended in the order of addrs without a
    // special case for the first.
    struct addrinfo **tail = &head;
    for (const std::string &text : addrs) {
        struct sockaddr_storage ss = addrOf(text);
        auto *node = static_cast<struct addrinfo *>(calloc(1, sizeof(struct addrinfo)));
        int len = sockaddr_len(reinterpret_cast<struct sockaddr *>(&ss));
        node->ai_family = ss.ss_family;
        node->ai_socktype = SOCK_STREAM;
        node->ai_addrlen = static_cast<decltype(node->ai_addrlen)>(len);
        node->ai_addr = static_cast<struct sockaddr *>(malloc(static_cast<size_t>(len)));
        memcpy(node->ai_addr, &ss, static_cast<size_t>(len));
        *tail = node;
        tail = &node->ai_next;
    }
    // Without addresses the list is still one zeroed node, which gives the canonical name a place
    // to go and lets a test tell it from no list at all.
    if (head == nullptr)
        head = static_cast<struct addrinfo *>(calloc(1, sizeof(struct addrinfo)));
    // Only the first node carries the canonical name.
    if (canon != nullptr && canon[0] != '\0')
        head->ai_canonname = strdup(canon);
    return head;
}

std::string addrText(const struct sockaddr *addr)
{
    char buf[128];
    const char *text = addr != nullptr ? sockaddr_ntop(addr, buf, sizeof buf, 0) : nullptr;
    return text != nullptr ? text : "";
}

std::vector<std::string> addrsOf(const struct addrinfo *list)
{
    std::vector<std::string> out;
    for (; list != nullptr; list = list->ai_next)
        out.push_back(addrText(list->ai_addr));
    return out;
}

std::string canonOf(const struct addrinfo *list)
{
    return list != nullptr && list->ai_canonname != nullptr ? list->ai_canonname : "";
}

bool logged(const std::string &part)
{
    for (const auto &m : messages)
        if (m.second.find(part) != std::string::npos)
            return true;
    return false;
}

std::string dataDir()
{
    const char *env = getenv("QZ_TEST_DATA_DIR");
    // An empty variable counts as unset and falls back to the directory compiled in.
    return env != nullptr && env[0] != '\0' ? env : QZ_TEST_DATA_DIR;
}

void HostCacheTest::SetUp()
{
    ns_resetForTests_();
    ns_setClockFn_(fakeClock);
    ns_setResolverFns_(fakeByName, freeAddrList, fakeByAddr);
    dns = FakeDns();
    messages.clear();
    fakeNow = 1000000;
    static int serial = 0;
    std::ostringstream name;
    // Test programs run side by side: the name must differ between processes too.
    name << "qzhosts-" << std::random_device{}() << "-" << time(nullptr) << "-" << ++serial;
    dir = std::filesystem::temp_directory_path() / name.str();
    std::filesystem::create_directories(dir);
    // Kept as a member because init() passes its c_str() in the configuration, and a temporary
    // string would be gone by then.
    dirText = dir.string();
    useFixtureHosts();
}

void HostCacheTest::TearDown()
{
    ns_resetForTests_();
    ns_setClockFn_(nullptr);
    ns_setResolverFns_(nullptr, nullptr, nullptr);
    setEnvVar_("VIRTUAL_HOSTNAME", "");
    std::error_code ec;
    // The error_code overload does not throw, so a directory that cannot be removed does not fail
    // the test.
    std::filesystem::remove_all(dir, ec);
}

void HostCacheTest::writeHosts(const std::string &content)
{
    // Replaces the whole file. The stream closes on return, so the next read by the cache sees the
    // complete content.
    std::ofstream out(dir / "hosts", std::ios::trunc);
    out << content;
}

void HostCacheTest::useFixtureHosts()
{
    std::ifstream in(dataDir() + "/hosts/hosts");
    // A fatal failure leaves only this method, but googletest then skips the test body when it
    // happened during SetUp.
    ASSERT_TRUE(in.good()) << dataDir();
    std::ostringstream content;
    content << in.rdbuf();
    writeHosts(content.str());
}

void HostCacheTest::init(const char *pttl, const char *nttl, const char *disable, const char *strip,
                         const char *mask, const char *dhcp, int classes)
{
    // Zeroed first, so a setting not passed in reaches the cache as null. Tests call init()
    // repeatedly to change settings over the same cache, without a reset in between.
    nsCacheConfig config = {};
    config.hostsDir = dirText.c_str();
    config.hostCachePttl = pttl;
    config.hostCacheNttl = nttl;
    config.hostCacheDisable = disable;
    config.dhcpEnv = dhcp;
    config.stripDomains = strip;
    config.preferredIpMask = mask;
    config.logFn = captureLog;
    config.logClassMask = classes;
    ns_initConfig_(&config);
}

} // namespace hosttest
