// Shared set-up of the LIM query tests: the LIM client tests' fresh client and configuration,
// one fake LIM on 127.0.0.1 answering from the cluster fixture, host names from a fake
// resolver (every fixture host on 127.0.0.1, the local host "hosta"), and a builder of raw
// reply bodies.
#ifndef QZ_TESTS_COMM_LIMQUERY_TESTUTIL_H
#define QZ_TESTS_COMM_LIMQUERY_TESTUTIL_H

#include <memory>
#include <string>
#include <vector>

#include "base/net/hostcache_seam.h"
#include "base/lim/limquery.h"
#include "base/lim/limquery_internal.h"
#include "tests/base/net/hostcache_support.h"
#include "lim_testutil.h"
#include "tests/peers/fakelim_query.h"

namespace querytest
{

// XDR words and texts written out by hand, for replies no encoder would make.
class Wire
{
  public:
    Wire &i(int32_t v)
    {
        uint32_t u = static_cast<uint32_t>(v);
        for (int shift = 24; shift >= 0; shift -= 8)
            bytes_.push_back(static_cast<char>(u >> shift));
        return *this;
    }
    Wire &s(const std::string &text)
    {
        i(static_cast<int32_t>(text.size()));
        bytes_.insert(bytes_.end(), text.begin(), text.end());
        while (bytes_.size() % 4 != 0)
            bytes_.push_back('\0');
        return *this;
    }
    const std::vector<char> &bytes() const { return bytes_; }

  private:
    std::vector<char> bytes_;
};

// A record encoded by the library's encoder at a peer version, as a raw reply body.
inline std::vector<char> encoded(xdrCodec codec, void *rec, int version = QZM_HDR_VERSION)
{
    std::vector<char> buf(1 << 16);
    XDR xs;
    xdrmem_create(&xs, buf.data(), static_cast<uint32_t>(buf.size()), XDR_ENCODE);
    QZMHeader hdr{};
    hdr.version = static_cast<uint8_t>(version);
    EXPECT_NE(0, codec(&xs, rec, &hdr));
    buf.resize(XDR_GETPOS(&xs));
    return buf;
}

constexpr const char *kFixtureHosts[] = {"hosta", "hostb", "hostc", "hostd", "127.0.0.1"};

class QueryTest : public limtest::LimTest
{
  protected:
    void SetUp() override
    {
        ns_resetForTests_();
        hosttest::dns = hosttest::FakeDns();
        for (const char *name : kFixtureHosts)
            hosttest::dns.names[name] = {name, {"127.0.0.1"}};
        hosttest::dns.reverse["127.0.0.1"] = "hosta";
        ns_setResolverFns_(hosttest::fakeByName, freeAddrList, hosttest::fakeByAddr);
        limtest::LimTest::SetUp();
        limQueryReset_();
        limtest::setEnv("VIRTUAL_HOSTNAME", "hosta");
    }

    void TearDown() override
    {
        queries.reset();
        limtest::LimTest::TearDown();
        limQueryReset_();
        setMasterCandidatesMode(0);
        limtest::unsetEnv("VIRTUAL_HOSTNAME");
        ns_resetForTests_();
        ns_setResolverFns_(nullptr, nullptr, nullptr);
    }

    // The fake with the cluster fixture at the given protocol version.
    void startQueries(int version = QZM_HDR_VERSION)
    {
        ASSERT_TRUE(useFakes(1));
        queries = std::make_unique<qzpeer::QueryLim>(fakes[0]);
        ASSERT_TRUE(queries->load(limtest::dataDir() + "/lim/query.lim"));
        queries->setVersion(version);
    }

    qzpeer::FakeLim &lim() { return fakes[0]; }

    std::unique_ptr<qzpeer::QueryLim> queries;
};

inline std::vector<std::string> names(char **list, int count)
{
    std::vector<std::string> out;
    for (int i = 0; list != nullptr && i < count; i++)
        out.emplace_back(list[i]);
    return out;
}

using Names = std::vector<std::string>;

} // namespace querytest

#endif
