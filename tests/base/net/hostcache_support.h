// Test support for the host-name cache: fake resolvers that count their calls, a clock the
// tests move, captured messages, and a temporary configuration directory with a hosts file.
#ifndef QZ_TESTS_HOSTCACHE_SUPPORT_H
#define QZ_TESTS_HOSTCACHE_SUPPORT_H

#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "base/net/hostcache.h"
#include "base/net/hostcache_seam.h"
#include "base/net/sockaddr.h"

namespace hosttest
{

// What the fake system resolver knows.
struct FakeDns {
    // name as asked -> canonical name and addresses
    std::map<std::string, std::pair<std::string, std::vector<std::string>>> names;
    // numeric address -> name
    std::map<std::string, std::string> reverse;
    int nameCalls = 0;
    int addrCalls = 0;
    int failCode = 11001;
};

extern FakeDns dns;
extern time_t fakeNow;
extern std::vector<std::pair<int, std::string>> messages;

void captureLog(int level, const char *fmt, ...);
time_t fakeClock();
int fakeByName(const char *name, struct addrinfo **list);
int fakeByAddr(const struct sockaddr *addr, int addrLen, char *host, size_t hostSize, char *serv,
               size_t servSize, int flags);

// A list in the cache's own allocation, freed with freeAddrList.
struct addrinfo *makeList(const char *canon, const std::vector<std::string> &addrs);
// IPv4 text, or IPv6 text with "::ffff:" or a full 8-group form, into a socket address.
struct sockaddr_storage addrOf(const std::string &text, unsigned short port = 0);
// Numeric text of a node's address (no port).
std::string addrText(const struct sockaddr *addr);
std::vector<std::string> addrsOf(const struct addrinfo *list);
std::string canonOf(const struct addrinfo *list);
bool logged(const std::string &part);
std::string dataDir();

// A fresh cache over a temporary configuration directory; the hosts file starts as the
// fixture unless a test writes its own.
class HostCacheTest : public ::testing::Test
{
  protected:
    void SetUp() override;
    void TearDown() override;
    void writeHosts(const std::string &content);
    void useFixtureHosts();
    // ns_initConfig_ with the temporary directory and the given settings.
    void init(const char *pttl = nullptr, const char *nttl = nullptr, const char *disable = nullptr,
              const char *strip = nullptr, const char *mask = nullptr, const char *dhcp = nullptr,
              int classes = 0);
    std::filesystem::path dir;
    std::string dirText;
};

} // namespace hosttest

#endif
