// A remote execution client against the fake server: hosts that resolve to loopback, the
// server's port and a server directory holding the stub raru, and a clean slate per test.
#ifndef QZ_TESTS_REXEC_RES_SUPPORT_H
#define QZ_TESTS_REXEC_RES_SUPPORT_H

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/base/net/hostcache_support.h"
#include "tests/peers/fakeres.h"

// The remote file server and qz_rexecv need the stub raru, which takes its control socket
// by inheritance: the Windows build under wine does not hand it over.
#if defined(_WIN32)
#define QZ_NEEDS_RARU()                                                                            \
    GTEST_SKIP() << "raru's control socket is not inherited by the stub under wine"
#else
#define QZ_NEEDS_RARU() (void)0
#endif

class ResTest : public hosttest::HostCacheTest
{
  protected:
    void SetUp() override;
    void TearDown() override;
    // The fake's records of one request code, once the client has read a reply after it.
    std::vector<qzpeer::ResSeen> seenOf(int code) const;
    std::vector<std::string> raruLog() const;
    std::string tmp(const std::string &name) const;
    // QZM_RES_TIMEOUT for this test (unset again at its end).
    void setResTimeoutForTest(int seconds);
    qzpeer::FakeRes fake;
    std::string raruLogPath;
};

#endif
