// POSIX calls with fixed answers on Windows: limits, identity, process groups and times.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "base/winport/winport.h"

namespace
{

TEST(PosixNames, SysconfAnswersItsThreeNamesAndReportsTheRest)
{
    struct Case {
        int name;
        long value;
        const char *printed;
    };
    const Case cases[] = {
        {_SC_CLK_TCK, 1, ""},
        {_SC_OPEN_MAX, 2048, ""},
        {_SC_JOB_CONTROL, 0, ""},
        {4, 0, "sysconf 4 not done.\n"},
        {-1, 0, "sysconf -1 not done.\n"},
    };
    for (const Case &c : cases) {
        ::testing::internal::CaptureStdout();
        const long value = sysconf(c.name);
        fflush(stdout);
        EXPECT_EQ(::testing::internal::GetCapturedStdout(), c.printed) << c.name;
        EXPECT_EQ(value, c.value) << c.name;
    }
}

TEST(PosixNames, ProcessAlwaysLeadsItsGroupAndCannotFork)
{
    const int self = static_cast<int>(GetCurrentProcessId());
    EXPECT_EQ(getpgrp(), self);
    EXPECT_EQ(tcgetpgrp(0), self);
    errno = 0;
    EXPECT_EQ(fork(), -1);
    EXPECT_NE(errno, 0);
}

TEST(PosixNames, TimesClearsTheRecord)
{
    struct tms t;
    memset(&t, 0x5a, sizeof t);
    EXPECT_EQ(times(&t), 0);
    EXPECT_EQ(t.tms_utime, 0);
    EXPECT_EQ(t.tms_stime, 0);
    EXPECT_EQ(t.tms_cutime, 0);
    EXPECT_EQ(t.tms_cstime, 0);
    EXPECT_EQ(times(nullptr), 0);
}

TEST(PosixNames, OwnershipChangeIsReportedAsFailed)
{
    errno = 0;
    EXPECT_EQ(chown("C:\\nowhere", 1, 1), -1);
    EXPECT_NE(errno, 0);
}

// Identity cannot be switched: only a "switch" to the caller's own ids is no change.
TEST(PosixNames, IdentitySwitchesNeverClaimAChangeThatDidNotHappen)
{
    EXPECT_EQ(getgid(), 0);
    const qz_uid_t own = getuid();
    const qz_uid_t other = own == 500 ? 501 : 500;
    errno = 0;
    EXPECT_EQ(setuid(other), -1);
    EXPECT_EQ(errno, EPERM);
    EXPECT_EQ(seteuid(other), -1);
    EXPECT_EQ(setreuid(other, -1), -1);
    EXPECT_EQ(setreuid(-1, other), -1);
    // Asking for no change at all is no switch.
    EXPECT_EQ(setreuid(-1, -1), 0);
    // Without a known id of its own (no user mapping) nothing can be confirmed.
    const int expected = own == -1 ? -1 : 0;
    EXPECT_EQ(setuid(own), expected);
    EXPECT_EQ(seteuid(own), expected);
    if (own != -1) {
        EXPECT_EQ(setreuid(own, own), 0);
    }
}

TEST(PosixNames, SignalMasksAreLeftAlone)
{
    sigset_t set = 0x1234;
    sigset_t old = 0x5678;
    EXPECT_EQ(sigemptyset(&set), 0);
    EXPECT_EQ(sigaddset(&set, 3), 0);
    EXPECT_EQ(sigprocmask(0, &set, &old), 0);
    EXPECT_EQ(set, 0x1234u);
    EXPECT_EQ(old, 0x5678u);
    EXPECT_EQ(tcgetattr(0, nullptr), 0);
}

TEST(PosixNames, SleepWaitsWholeSeconds)
{
    const ULONGLONG before = GetTickCount64();
    EXPECT_EQ(port_sleep(1), 0u);
    EXPECT_GE(GetTickCount64() - before, 900u);
    EXPECT_EQ(port_sleep(0), 0u);
}

} // namespace
