// Shared set-up of the submission road tests: the remote execution fixture (host names that
// resolve to loopback, the fake remote execution server, the stub raru) with the fake master
// batch daemon behind the request road, and the daemon's answers encoded by the library's own
// codecs.
#ifndef QZ_TESTS_BATCH_SUBMIT_SUBMIT_TESTUTIL_H
#define QZ_TESTS_BATCH_SUBMIT_SUBMIT_TESTUTIL_H

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "batch/api/paramrec.h"
#include "batch/api/submitrec.h"
#include "base/port/port_identity.h"
#include "batch/submit/spool.h"
#include "batch/submit/suberr.h"
#include "batch/submit/subreq.h"
#include "tests/base/rexec/res_support.h"
#include "tests/batch/api/road_testutil.h"

namespace subtest
{

inline std::vector<char> encoded(const std::function<int(XDR *)> &codec)
{
    std::vector<char> buf(1 << 16);
    XDR xs;
    xdrmem_create(&xs, buf.data(), static_cast<uint32_t>(buf.size()), XDR_ENCODE);
    EXPECT_EQ(1, codec(&xs));
    buf.resize(XDR_GETPOS(&xs));
    return buf;
}

// A batch parameter answer naming the job spool directory.
inline std::vector<char> paramBody(const char *spoolDir)
{
    parameterInfo p{};
    char text[] = "text";
    for (char *parameterInfo::*f :
         {&parameterInfo::DEFAULT_QUEUE, &parameterInfo::DEFAULT_HOST_SPEC,
          &parameterInfo::DEFAULT_PROJECT, &parameterInfo::JOB_SPOOL_DIR,
          &parameterInfo::JOB_ATTA_DIR, &parameterInfo::SYSTEM_MAPPING_ACCOUNT,
          &parameterInfo::PREEMPTABLE_RESOURCES, &parameterInfo::ACCT_ARCHIVE_TIME,
          &parameterInfo::DEFAULT_APPLICATION, &parameterInfo::EVENT_STREAM_FILE,
          &parameterInfo::ENABLE_DEFAULT_AVU_SLA, &parameterInfo::MBD_QUERY_CPUS,
          &parameterInfo::EXIT_RATE_TYPE})
        p.*f = text;
    std::string dir = spoolDir;
    p.JOB_SPOOL_DIR = dir.data();
    QZMHeader h{};
    h.version = QZM_HDR_VERSION;
    PKVPList list{};
    EXPECT_EQ(1, collectPost80Params(&p, &list));
    std::vector<char> body = encoded([&](XDR *x) { return xdr_parameterInfo(x, &p, &list, &h); });
    XDR x{};
    x.x_op = XDR_FREE;
    xdr_PKVPList(&x, &list, nullptr, nullptr);
    return body;
}

// A submission answer.
inline std::vector<char> submitBody(jobId64 id, int badIndex, const char *queue = "normal",
                                    const char *name = "job1")
{
    submitMbdReply r{};
    r.jobId = id;
    r.badReqIndx = badIndex;
    std::string q = queue, n = name;
    r.queue = q.data();
    r.badJobName = n.data();
    QZMHeader h{};
    h.version = QZM_HDR_VERSION;
    return encoded([&](XDR *x) { return xdr_submitMbdReply(x, &r, &h); });
}

// The remote execution fixture with the master batch daemon's fake behind the request road;
// this host is "localbox.example.com".
class SubmitRoadTest : public ResTest
{
  protected:
    void SetUp() override
    {
        ResTest::SetUp();
        setEnvVar_("VIRTUAL_HOSTNAME", "localbox.example.com");
        for (const char *n : {"localbox", "localbox.example.com"})
            hosttest::dns.names[n] = {"localbox.example.com", {"127.0.0.1"}};
        qzbInitReset_();
        callmasterReset_();
        masterNameReset_();
        roadAuthReset_();
        roadtest::setEnv("QZB_NTRIES", "2");
        roadtest::lim() = roadtest::LimAnswers{};
        roadtest::lim().master = "localbox";
        static const roadLimFns fns = {roadtest::fakeMasterName, roadtest::fakeClusterName,
                                       roadtest::fakeClusterInfo, roadtest::noFactor,
                                       roadtest::noFactor};
        setRoadLimFns_(&fns);
        qzbConnTimeout = 1;
        qzbRecvTimeout = 5;
        qzberrno = 0;
        ASSERT_TRUE(mbd.start("127.0.0.1"));
        roadtest::setParam(BP_QZB_MBD_PORT, std::to_string(mbd.main().port()).c_str());
        roadtest::setParam(BP_QZB_QUERY_PORT, std::to_string(mbd.query().port()).c_str());
        callmasterReset_();
        spoolReset_();
        subReqReset_();
    }
    void TearDown() override
    {
        spoolReset_();
        subReqReset_();
        mbd.stop();
        setRoadLimFns_(nullptr);
        roadtest::unsetEnv("QZB_NTRIES");
        masterNameReset_();
        roadAuthReset_();
        callmasterReset_();
        qzbInitReset_();
        setEnvVar_("VIRTUAL_HOSTNAME", "");
        ResTest::TearDown();
    }
    // The raru stand-in that notes its runs, as raru of the server directory: its log's path.
    std::string installRaruHand()
    {
        std::filesystem::path serverDir = dir / "raruserver";
        std::filesystem::create_directories(serverDir);
#if defined(_WIN32)
        std::filesystem::copy_file(QZ_RARUHAND_STUB, serverDir / "raru.exe");
#else
        std::filesystem::copy_file(QZ_RARUHAND_STUB, serverDir / "raru");
#endif
        roadtest::setParam(BP_QZM_SERVERDIR, serverDir.string().c_str());
        std::string log = (dir / "hand.log").string();
        roadtest::setEnv("RARU_HAND_LOG", log.c_str());
        return log;
    }
    // A submission request the daemon got, decoded, handed to check and released.
    template <class F> static void decoded(qzpeer::BatchSeen &s, F check)
    {
        submitReq got{};
        ASSERT_EQ(submitReqAllocFixed_(&got), 0);
        XDR xs;
        xdrmem_create(&xs, s.body.data(), static_cast<uint32_t>(s.body.size()), XDR_DECODE);
        QZMHeader h{};
        h.version = QZM_HDR_VERSION;
        ASSERT_EQ(xdr_submitReq(&xs, &got, &h), 1);
        check(got);
        xdrmem_create(&xs, nullptr, 0, XDR_FREE);
        xdr_submitReq(&xs, &got, &h);
        submitReqFreeHeld_(&got);
        submitReqFreeFixed_(&got);
    }
    // Each submission request the daemon got, decoded, handed to check.
    template <class F> void sent(F check)
    {
        for (auto &s : mbd.main().seen())
            if (s.opCode == QZBR_SUBMIT)
                decoded(s, check);
    }
    void answerSpoolDir(const char *dir)
    {
        mbd.main().setReply(QZBR_PARAM_INFO, 0, paramBody(dir));
    }
    qzpeer::FakeMbd mbd;
};

// A record and a request with its buffers, the caller as the authenticated user.
class RequestTest : public SubmitRoadTest
{
  protected:
    void SetUp() override
    {
        SubmitRoadTest::SetUp();
        ASSERT_EQ(getQZMUser_(auth.userName, sizeof auth.userName), 0);
        auth.kind = AUTH_NONE;
        auth.options = 1;
        p = fresh();
        subReqLendBuffers_(&req, &buffers);
    }
    void TearDown() override
    {
        freeRequeueExitValues_(&req);
        releaseSubmitParams_(&p);
        SubmitRoadTest::TearDown();
    }
    static submitParams fresh()
    {
        submitParams s{};
        s.command = const_cast<char *>("sleep 10");
        for (int &l : s.rLimits)
            l = -1;
        s.migThreshold = -1;
        return s;
    }
    int common() { return getCommonParams(&p, &req, &reply); }
    int other() { return getOtherParams(&p, &req, &reply, &auth, &spooled); }
    submitParams p{};
    submitReq req{};
    subReqBuffers buffers;
    spoolNames spooled;
    submitReply reply{};
    authRecord auth{};
};

} // namespace subtest

#endif
