// Whether the service controller holds a service, as the definitions apply asks it: yes, no,
// and no answer at all.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "bridge/haorch.h"
#include "orch/net/lockedns.h"
#include "orch/net/lockedns_seam.h"
#include "tests/orch/envvar.h"
#include "tests/peers/fakeavusc.h"
#include "tests/scratchname.h"

namespace fs = std::filesystem;

namespace
{

// Unset before and after each test, so that settings of the machine running the tests do not reach
// the client code. AVU_ENVDIR and AVU_CONFDIR are handled apart, because SetUp gives them values.
const char *const kHaServiceEnv[] = {"AVU_MASTER_LIST", "AVU_SC_HOST",         "AVU_SC_PORT",
                                     "AVU_SEC_PLUGIN",  "AVU_CONNECT_TIMEOUT", "AVU_READ_TIMEOUT"};

class HaServiceExists : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        dir = fs::temp_directory_path() / qztest::scratchName("qz_haservice_test", 0);
        fs::remove_all(dir);
        fs::create_directories(dir);
        std::ofstream(dir / "hosts") << "127.0.0.1 schost\n";
        for (const char *n : kHaServiceEnv)
            setEnv(n, nullptr);
        setEnv("AVU_ENVDIR", dir.string().c_str());
        setEnv("AVU_CONFDIR", dir.string().c_str());
        vemNsResetForTests_();
        // The config keeps a bare pointer into this string, so it needs a name: a temporary would
        // be gone before the cache call on the next lines.
        const std::string d = dir.string();
        vemNsCacheConfig c{};
        c.confDir = d.c_str();
        ns_initHostCacheLocked(&c);
        // The port can be read only once the fake is running, hence the two AVU_SC_ settings come
        // last. A failure here skips the test body, but TearDown still runs.
        ASSERT_TRUE(sc.start());
        port = std::to_string(sc.port());
        setEnv("AVU_SC_HOST", "127.0.0.1");
        setEnv("AVU_SC_PORT", port.c_str());
    }
    void TearDown() override
    {
        sc.stop();
        for (const char *n : kHaServiceEnv)
            setEnv(n, nullptr);
        setEnv("AVU_ENVDIR", nullptr);
        setEnv("AVU_CONFDIR", nullptr);
        vemNsResetForTests_();
        std::error_code ec;
        // With an error code, a directory that cannot be removed does not throw out of TearDown.
        fs::remove_all(dir, ec);
    }
    fs::path dir;
    std::string port;
    qzpeer::FakeAvusc sc;
};

TEST_F(HaServiceExists, HeldMissingAndUnanswered)
{
    EXPECT_EQ(ha_service_exists("HRZHA1"), 1);
    EXPECT_EQ(ha_service_exists("NOSUCH"), 0);
    // A controller that cannot be reached says nothing about the service.
    sc.stop();
    EXPECT_EQ(ha_service_exists("HRZHA1"), -1);
}

} // namespace
