// Shared set-up of the request road tests: a fresh road and batch table per test, the fake
// master batch daemon on 127.0.0.1 (ordinary and query ports), the LIM's answers from a table
// the test fills, requests encoded by the library's framing, and the standard error stream
// captured around a call.
#ifndef QZ_TESTS_BATCH_API_ROAD_TESTUTIL_H
#define QZ_TESTS_BATCH_API_ROAD_TESTUTIL_H

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <deque>
#include <string>
#include <vector>

#include "base/net/channel.h"
#include "base/wire/framing.h"
#include "tests/base/lim/lim_testutil.h"
#include "base/wire/xdrtext.h"
#include "base/wire/xdrauth.h"
#include "base/env/confenv.h"
#include "base/runtime/errors.h"
#include "base/runtime/log.h"
#include "base/runtime/util.h"
#include "batch/api/callmaster.h"
#include "batch/api/mastername.h"
#include "batch/api/qzberr.h"
#include "batch/api/qzbinit.h"
#include "batch/api/roadauth.h"
#include "tests/peers/fakebatchd.h"

#if defined(_WIN32)
#include <windows.h>
#endif

// wine does not always refuse a connect to a loopback port whose listener was just closed: it
// may half accept it. Tests whose point is a refused connection run on Linux only there.
inline bool refusedConnectsUnreliable()
{
#if defined(_WIN32)
    HMODULE ntdll = GetModuleHandleA("ntdll.dll");
    return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
#else
    return false;
#endif
}
#define QZ_SKIP_IF_REFUSALS_UNRELIABLE()                                                        \
    do {                                                                                       \
        if (refusedConnectsUnreliable())                                                       \
            GTEST_SKIP() << "wine does not refuse a connect to a closed listener reliably";   \
    } while (0)

namespace roadtest
{

// What the fake LIM questions answer.
struct LimAnswers {
    std::string master = "127.0.0.1";
    std::deque<int> masterFailures; // qzerrno of the next failing master questions
    int masterCalls = 0;
    std::string cluster = "clusterA";
    bool clusterKnown = true;
    int clusterStatus = 1;
    std::string remoteMaster = "127.0.0.1";
    std::vector<std::string> clustersAsked;
};

inline LimAnswers &lim()
{
    static LimAnswers answers;
    return answers;
}

inline char *fakeMasterName()
{
    static std::string name;
    lim().masterCalls++;
    if (!lim().masterFailures.empty()) {
        qzerrno = lim().masterFailures.front();
        lim().masterFailures.pop_front();
        return nullptr;
    }
    name = lim().master;
    return name.data();
}

inline char *fakeClusterName()
{
    static std::string name;
    if (lim().cluster.empty()) {
        qzerrno = QZE_LIM_DOWN;
        return nullptr;
    }
    name = lim().cluster;
    return name.data();
}

inline qzClusterInfo *fakeClusterInfo(const char *, int *numClusters, char **list, int listSize,
                                      int)
{
    static qzClusterInfo info;
    if (listSize > 0 && list != nullptr && list[0] != nullptr)
        lim().clustersAsked.emplace_back(list[0]);
    if (!lim().clusterKnown) {
        *numClusters = 0;
        qzerrno = QZE_BAD_CLUSTER;
        return nullptr;
    }
    info = qzClusterInfo{};
    snprintf(info.clusterName, sizeof info.clusterName, "%s", list[0]);
    snprintf(info.masterName, sizeof info.masterName, "%s", lim().remoteMaster.c_str());
    info.status = lim().clusterStatus;
    *numClusters = 1;
    return &info;
}

inline float *noFactor(const char *)
{
    qzerrno = QZE_UNKWN_HOST;
    return nullptr;
}

using limtest::setEnv;
using limtest::unsetEnv;

inline void setParam(int row, const char *value)
{
    free(batchConfParams[row].value);
    batchConfParams[row].value = value != nullptr ? putstr_(value) : nullptr;
}

// An encoded request: header with the code, the authentication record when the code carries
// one, a text as the body.
inline std::vector<char> request(int code, const std::string &text = "body")
{
    std::vector<char> buf(4096);
    XDR xs;
    xdrmem_create(&xs, buf.data(), static_cast<uint32_t>(buf.size()), XDR_ENCODE);
    QZMHeader hdr{};
    hdr.opCode = static_cast<int16_t>(code);
    authRecord auth{};
    authRecord *withAuth = nullptr;
    if (qzpeer::batchRequestHasAuth(code)) {
        snprintf(auth.userName, sizeof auth.userName, "%s", "alice");
        auth.kind = AUTH_NONE;
        auth.options = 1;
        withAuth = &auth;
    }
    char *body = const_cast<char *>(text.c_str());
    EXPECT_EQ(1, xdr_encodeMsg(&xs, &body, &hdr, xdrCodecOf<xdr_var_string>, 0, withAuth));
    buf.resize(XDR_GETPOS(&xs));
    return buf;
}

// The XDR text of a reply body.
inline std::vector<char> textBody(const std::string &text)
{
    std::vector<char> out;
    uint32_t n = static_cast<uint32_t>(text.size());
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(static_cast<char>((n >> shift) & 0xff));
    out.insert(out.end(), text.begin(), text.end());
    while (out.size() % 4 != 0)
        out.push_back('\0');
    return out;
}

inline std::vector<char> handshakeBytes()
{
    std::vector<char> h = {0x04, 0x00, 0x00, 0x00, 0x18, 0x00, 0x00, 0x00,
                           0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
    if (getHdrSize_() == QZM_HDR_SIZE_STRICT) {
        // extra 0, then the checksum (word1 ^ word3) | (word0 ^ word2 ^ extra).
        std::vector<char> tail = {0x00, 0x00, 0x00, 0x00, 0x1c, 0x00, 0x00, 0x00};
        h.insert(h.end(), tail.begin(), tail.end());
    }
    return h;
}

// One call of the road with its result, reply and what it wrote on stderr.
struct Call {
    int rc = 0;
    int err = 0;
    int baseErr = 0;
    QZMHeader hdr{};
    std::vector<char> body;
    bool bodyNull = true;
    std::string stderrText;
    double seconds = 0;
    int chfd = -1;
};

enum class Road { Master, Mbd };

inline Call call(const std::vector<char> &req, const char *cluster = nullptr, bool keep = false,
                 Road road = Road::Master)
{
    Call c;
    std::vector<char> copy = req;
    char *reply = nullptr;
    testing::internal::CaptureStderr();
    auto start = std::chrono::steady_clock::now();
    int *chfd = keep ? &c.chfd : nullptr;
    if (road == Road::Master)
        c.rc = callmaster(cluster, copy.data(), static_cast<int>(copy.size()), &reply, &c.hdr, chfd,
                          0, nullptr);
    else
        c.rc = callmbd(cluster, copy.data(), static_cast<int>(copy.size()), &reply, &c.hdr, chfd, 0,
                       nullptr);
    c.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    c.err = qzberrno;
    c.baseErr = qzerrno;
    c.stderrText = testing::internal::GetCapturedStderr();
    c.bodyNull = reply == nullptr;
    if (reply != nullptr && c.rc > 0)
        c.body.assign(reply, reply + c.rc);
    free(reply);
    return c;
}

// A fresh road per test: batch table cleared, five tries, connect time-out 1 s, receive
// time-out 2 s, the LIM answering from lim(), the fake master batch daemon on 127.0.0.1.
class RoadTest : public testing::Test
{
  protected:
    void SetUp() override
    {
        qzbInitReset_();
        callmasterReset_();
        masterNameReset_();
        roadAuthReset_();
        // Bounded unless a test says otherwise: a fault never keeps a test waiting for long.
        setEnv("QZB_NTRIES", "5");
        setEnv("JB_NTRIES", "5");
        lim() = LimAnswers{};
        static const roadLimFns fns = {fakeMasterName, fakeClusterName, fakeClusterInfo, noFactor,
                                       noFactor};
        setRoadLimFns_(&fns);
        qzbConnTimeout = 1;
        qzbRecvTimeout = 2;
        qzberrno = 0;
        savedClasses = LogClassBits[0];
        ASSERT_TRUE(mbd.start("127.0.0.1"));
        aimAtMbd();
    }

    void TearDown() override
    {
        mbd.stop();
        LogClassBits[0] = savedClasses;
        setRoadLimFns_(nullptr);
        unsetEnv("QZB_NTRIES");
        unsetEnv("JB_NTRIES");
        masterNameReset_();
        roadAuthReset_();
        callmasterReset_();
        qzbInitReset_();
        if (strictSet) {
            limtest::setParam(QZM_STRICT_CHECKING, nullptr);
            hdrForgetSwitch_();
        }
    }

    void aimAtMbd()
    {
        setParam(BP_QZB_MBD_PORT, std::to_string(mbd.main().port()).c_str());
        setParam(BP_QZB_QUERY_PORT, std::to_string(mbd.query().port()).c_str());
        callmasterReset_();
    }

    // Headers of 24 bytes with their checksum, on both sides of the wire.
    void useStrictHeaders()
    {
        limtest::setParam(QZM_STRICT_CHECKING, "y");
        hdrForgetSwitch_();
        strictSet = true;
    }

    qzpeer::FakeMbd mbd;
    int savedClasses = 0;
    bool strictSet = false;
};

} // namespace roadtest

#endif
