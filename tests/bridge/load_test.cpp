// The portal's start-up: the library it starts never waits without bound, and a start that
// failed on a broken configuration succeeds once the file is fixed, without a restart.
#include <gtest/gtest.h>

#include <unistd.h>

#include <climits>
#include <filesystem>
#include <fstream>
#include <string>

#include "base/env/confstate.h"
#include "base/runtime/errors.h"
#include "base/runtime/log.h"
#include "base/runtime/log_internal.h"
#include "base/runtime/util.h"
#include "batch/api/callmaster.h"
#include "batch/api/qzberr.h"
#include "batch/api/qzbinit.h"
#include "bridge/load.h"
#include "fakejni.h"

namespace
{

namespace fs = std::filesystem;
using fakejni::FakeJvm;

const char *const kEnvUsed[] = {"QZM_ENVDIR", "QZB_NTRIES", "QZB_JVM_NTRIES", "QZB_JVM_RECVTIMEOUT",
                                "QZB_API_RECVTIMEOUT"};

class PortalStart : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        dir_ = fs::temp_directory_path() / ("qzportal-" + std::to_string(getpid()));
        fs::create_directories(dir_);
        reset();
        setEnvVar_("QZM_ENVDIR", dir_.string().c_str());
    }
    void TearDown() override
    {
        reset();
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
    static void reset()
    {
        for (const char *name : kEnvUsed)
            setEnvVar_(name, "");
        qzbInitReset_();
        callmasterReset_();
        confEnvReset_();
        logResetState_();
    }
    void writeConf(const std::string &lines)
    {
        std::ofstream(dir_ / "qzm.conf", std::ios::binary)
            << "QZM_ENABLE_AVU=n\nQZM_CONFDIR=" << dir_.string()
            << "\nQZM_SERVERDIR=" << dir_.string() << "\n"
            << lines;
    }
    int init()
    {
        return Java_com_kelvatro_gui_vop_batchservice_QZMService_QZM_1init(jvm_.env(), service_);
    }

    fs::path dir_;
    FakeJvm jvm_;
    jobject service_ = jvm_.object("com/kelvatro/gui/vop/batchservice/QZMService");
};

TEST_F(PortalStart, BrokenConfigurationFailsThenTheFixedOneStarts)
{
    writeConf("QZB_SHAREDIR=" + dir_.string() + "\nBAD LINE\n");
    EXPECT_EQ(-1, init());
    EXPECT_EQ(-1, init()) << "still broken: the file is read again";
    writeConf("QZB_SHAREDIR=" + dir_.string() + "\n");
    EXPECT_EQ(0, init()) << "qzberrno " << qzberrno << " qzerrno " << qzerrno;
    EXPECT_EQ(0, init());
}

// Inside the portal an unset retry count and a receive time-out of 0 are finite; the two
// settings change them, an explicit receive time-out still wins and the environment's retry
// count only below the JVM's bound.
TEST_F(PortalStart, RetriesAndReadsAreBounded)
{
    writeConf("QZB_SHAREDIR=" + dir_.string() + "\n");
    ASSERT_EQ(0, init());
    EXPECT_EQ(3, getQzbNtries_());
    EXPECT_EQ(60, roadRecvTimeout_());

    setEnvVar_("QZB_JVM_NTRIES", "5");
    setEnvVar_("QZB_JVM_RECVTIMEOUT", "9");
    ASSERT_EQ(0, init());
    EXPECT_EQ(5, getQzbNtries_());
    EXPECT_EQ(9, roadRecvTimeout_());

    // The process environment's count is capped by the JVM's own bound; a smaller one wins.
    setEnvVar_("QZB_JVM_NTRIES", "-2");
    setEnvVar_("QZB_NTRIES", "2147483647");
    ASSERT_EQ(0, init());
    EXPECT_EQ(3, getQzbNtries_());
    setEnvVar_("QZB_NTRIES", "2");
    ASSERT_EQ(0, init());
    EXPECT_EQ(2, getQzbNtries_());
    qzbRecvTimeout = 4;
    EXPECT_EQ(4, roadRecvTimeout_());
    qzbRecvTimeout = 0;
}

} // namespace
