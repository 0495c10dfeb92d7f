// Shared set-up of the LIM client tests: a fresh client and configuration per test, fakes on
// 127.0.0.1 to 127.0.0.3 sharing one port, parameter and environment helpers, the log capture.
#ifndef QZ_TESTS_COMM_LIM_TESTUTIL_H
#define QZ_TESTS_COMM_LIM_TESTUTIL_H

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "base/lim/limclient.h"
#include "base/net/sockaddr.h"
#include "base/wire/xdrtext.h"
#include "base/env/confenv.h"
#include "base/env/confstate.h"
#include "base/runtime/errors.h"
#include "base/runtime/avuswitch.h"
#include "base/runtime/errors.h"
#include "base/runtime/logsink_fixture.h"
#include "base/runtime/util.h"
#include "tests/peers/fakelim.h"

namespace limtest
{

inline std::string dataDir()
{
    const char *env = getenv("QZ_TEST_DATA_DIR");
    return env != nullptr && env[0] != '\0' ? env : QZ_TEST_DATA_DIR;
}

inline void setEnv(const char *name, const std::string &value)
{
    setEnvVar_(name, value.c_str());
}

inline void unsetEnv(const char *name)
{
    setEnvVar_(name, "");
}

inline void setParam(int pos, const char *value)
{
    free(baseConfParams[pos].value);
    baseConfParams[pos].value = value != nullptr ? putstr_(value) : nullptr;
}

inline unsigned short portOf(const struct sockaddr *addr)
{
    return ntohs(sockaddr_getPort(addr));
}

inline std::string hostOf(const struct sockaddr *addr)
{
    char text[128];
    const char *t = sockaddr_ntop(addr, text, sizeof text, 0);
    return t != nullptr ? t : "";
}

// Every variable the client or its configuration reads.
constexpr const char *kEnvUsed[] = {"QZM_ENVDIR",
                                    "QZM_LIM_PORT",
                                    "AVU_LIM_PORT",
                                    "QZM_LIM_DEBUG",
                                    "AVU_LIM_DEBUG",
                                    "QZM_SERVER_HOSTS",
                                    "QZM_MASTER_LIST",
                                    "AVU_MASTER_LIST",
                                    "QZM_ISV_MODE",
                                    "QZM_LIM_API_NTRIES",
                                    "QZM_API_CONNTIMEOUT",
                                    "QZM_API_RECVTIMEOUT",
                                    "VIRTUAL_HOSTNAME",
                                    "QZM_ENABLE_AVU",
                                    "AVU_ENVDIR",
                                    "AVU_CONFDIR",
                                    "QZM_DUALSTACK_PREFER_IPV6"};

// Fakes on 127.0.0.1, 127.0.0.2, ... on one port: the client asks every host on the LIM port.
// Some systems (wine) bind a datagram socket to every address of its interface, so that one
// port cannot serve several loopback addresses: that is told apart from a plain failure.
class Fakes
{
  public:
    enum Started { kStarted, kNoSharedPort, kFailed };

    Started start(int count, const std::string &fixture = "cluster.lim")
    {
        Started result = kFailed;
        for (int attempt = 0; attempt < 10 && result != kStarted; attempt++) {
            lims_.clear();
            result = kStarted;
            for (int i = 0; i < count && result == kStarted; i++) {
                auto lim = std::make_unique<qzpeer::FakeLim>();
                lim->loadFixture(dataDir() + "/lim/" + fixture);
                if (!lim->start("127.0.0." + std::to_string(i + 1), i == 0 ? 0 : port()))
                    result = i == 0 ? kFailed : kNoSharedPort;
                else
                    lims_.push_back(std::move(lim));
            }
        }
        if (result != kStarted)
            lims_.clear();
        return result;
    }
    void stop() { lims_.clear(); }
    qzpeer::FakeLim &operator[](size_t i) { return *lims_.at(i); }
    unsigned short port() const { return lims_.empty() ? 0 : lims_[0]->port(); }
    size_t size() const { return lims_.size(); }

  private:
    std::vector<std::unique_ptr<qzpeer::FakeLim>> lims_;
};

// A fresh client and configuration for every test; the fakes stop with the test.
class LimTest : public LogSinkTest
{
  protected:
    void SetUp() override
    {
        LogSinkTest::SetUp();
        for (const char *name : kEnvUsed)
            unsetEnv(name);
        confEnvReset_();
        limClientReset_();
        limMasterDown_ = 0;
        // The configuration is read first, as in a process, so that tests may set rows.
        setEnv("QZM_ENVDIR", dataDir() + "/lim/conf");
        ASSERT_EQ(0, initenv_(nullptr, nullptr));
    }

    void TearDown() override
    {
        virtualClusterMode = 0;
        limClientReset_();
        fakes.stop();
        for (const char *name : kEnvUsed)
            unsetEnv(name);
        confEnvReset_();
        LogSinkTest::TearDown();
    }

    // The client aimed at the fakes' port with short time-outs (seconds). False when this
    // system cannot give several loopback addresses one port (the caller skips).
    bool useFakes(int count, const std::string &fixture = "cluster.lim")
    {
        Fakes::Started started = fakes.start(count, fixture);
        EXPECT_NE(Fakes::kFailed, started);
        if (started != Fakes::kStarted)
            return false;
        setParam(QZM_LIM_PORT, std::to_string(fakes.port()).c_str());
        setParam(QZM_API_RECVTIMEOUT, "1");
        setParam(QZM_API_CONNTIMEOUT, "2");
        return true;
    }

    // The cluster-name question (request 4) on the given road; its result, the name in *name.
    static int askName(int options, std::string *name = nullptr, const char *host = nullptr)
    {
        char *text = nullptr;
        int rc = callLim_(LIM_OP_CLUSTER_NAME, nullptr, nullptr, &text, xdrCodecOf<xdr_var_string>,
                          host, options, nullptr);
        if (name != nullptr)
            *name = text != nullptr ? text : "";
        free(text);
        return rc;
    }

    // Sets the client up with one question to the primary fake (forgotten by every fake
    // afterwards).
    void firstCall()
    {
        ASSERT_EQ(0, askName(LIM_OPT_PRIMARY));
        for (size_t i = 0; i < fakes.size(); i++)
            fakes[i].forget();
    }

    // Aims the client's master addresses at a fake (MASTER keeps the LIM port; TCP gets the
    // fake's port), as a master request would.
    void aimMasterAt(qzpeer::FakeLim &lim)
    {
        firstCall();
        qzSockAddr addr{};
        ASSERT_EQ(0, sockaddr_pton(reinterpret_cast<struct sockaddr *>(&addr), lim.host().c_str()));
        unsigned short port = htons(lim.port());
        limAimMaster_(reinterpret_cast<struct sockaddr *>(&addr), reinterpret_cast<char *>(&port),
                      1);
    }

    Fakes fakes;
};

} // namespace limtest

// Starts the fakes of a test, or skips it where they cannot share a port.
#define LIM_FAKES_OR_SKIP(...)                                                                     \
    do {                                                                                           \
        if (!useFakes(__VA_ARGS__))                                                                \
            GTEST_SKIP() << "this system cannot serve several loopback addresses on one port";     \
    } while (0)

#endif
