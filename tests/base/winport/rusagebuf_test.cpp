// The usage buffer of the control pipes: its size and byte order, round trips, and decoding
// that never reads past what arrived.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "base/winport/procwait.h"

namespace
{

std::vector<int32_t> words(const std::vector<char> &buf)
{
    // Whole words only: up to three bytes at the end of an uneven buffer are dropped. Copying
    // avoids reading integers through a char pointer that may not be aligned for them.
    std::vector<int32_t> w(buf.size() / 4);
    memcpy(w.data(), buf.data(), w.size() * 4);
    return w;
}

// A job of two processes and the starting process: three entries, one group.
jRusage threeProcessJob(pidInfo *pids, int32_t *group)
{
    for (int i = 0; i < 3; i++)
        pids[i] = {100 + i, 0, 77, 0};
    group[0] = 77;
    jRusage u{};
    u.mem = 2048;
    u.swap = 3072;
    u.utime = 5;
    u.stime = 1;
    u.npids = 3;
    // The structure only borrows the caller's arrays, so they must outlive it and must not be
    // freed through it.
    u.pidInfo = pids;
    u.npgids = 1;
    u.pgid = group;
    u.nthreads = 9;
    return u;
}

TEST(UsageBuffer, ThreeEntriesTakeFiftySixBytesInTableOrder)
{
    pidInfo pids[3];
    int32_t group[1];
    jRusage u = threeProcessJob(pids, group);
    // Fourteen words of four bytes: four totals, the process count, three pairs of pid and group,
    // the group count, one group and the thread count.
    ASSERT_EQ(jRusageBufSize_(&u), 56);
    std::vector<char> buf(56);
    EXPECT_EQ(setJRusageToBuf(&u, buf.data()), 0);
    EXPECT_EQ(words(buf),
              (std::vector<int32_t>{2048, 3072, 5, 1, 3, 100, 77, 101, 77, 102, 77, 1, 77, 9}));

    jRusage back{};
    ASSERT_EQ(setBufToJRusage(buf.data(), 56, &back), 0);
    EXPECT_EQ(back.mem, 2048);
    EXPECT_EQ(back.swap, 3072);
    ASSERT_EQ(back.npids, 3);
    for (int i = 0; i < 3; i++) {
        EXPECT_EQ(back.pidInfo[i].pid, 100 + i);
        EXPECT_EQ(back.pidInfo[i].pgid, 77);
        // The buffer carries only pid and pgid for a process, so ppid and jobid come back as zero.
        EXPECT_EQ(back.pidInfo[i].ppid, 0);
        EXPECT_EQ(back.pidInfo[i].jobid, 0);
    }
    ASSERT_EQ(back.npgids, 1);
    EXPECT_EQ(back.pgid[0], 77);
    EXPECT_EQ(back.nthreads, 9);
    // Decoding allocates both arrays, and the caller has to free them.
    free(back.pidInfo);
    free(back.pgid);
}

TEST(UsageBuffer, EveryShortBufferIsRefused)
{
    pidInfo pids[3];
    int32_t group[1];
    jRusage u = threeProcessJob(pids, group);
    std::vector<char> buf(56);
    setJRusageToBuf(&u, buf.data());
    // Even at 52 bytes, where only the thread count is missing, decoding must fail. The pointer
    // stays null, so a refused buffer leaves no process array to free.
    for (int len = 0; len < 56; len++) {
        // A copy of exactly len bytes, so that reading past it is caught.
        std::vector<char> cut(buf.begin(), buf.begin() + len);
        jRusage back{};
        EXPECT_EQ(setBufToJRusage(cut.data(), len, &back), -1) << len;
        EXPECT_EQ(back.pidInfo, nullptr);
    }
}

TEST(UsageBuffer, CountsThatDoNotFitAreRefused)
{
    struct Case {
        const char *what;
        std::vector<int32_t> w;
    } cases[] = {
        {"huge npids", {1, 2, 3, 4, 0x7fffffff, 0, 0}},
        {"negative npids", {1, 2, 3, 4, -1, 0, 0}},
        {"huge npgids", {1, 2, 3, 4, 0, 0x40000000, 0}},
        {"negative npgids", {1, 2, 3, 4, 0, -3, 0}},
    };
    for (const Case &c : cases) {
        jRusage back{};
        EXPECT_EQ(setBufToJRusage(reinterpret_cast<const char *>(c.w.data()),
                                  static_cast<int>(c.w.size() * 4), &back),
                  -1)
            << c.what;
    }
}

TEST(UsageBuffer, NoProcessesNoArrays)
{
    // The shortest complete buffer: four totals, two zero counts and the thread count, 28 bytes.
    // Zero counts leave both pointers null, so there is nothing to free.
    std::vector<int32_t> w = {0, 0, 0, 0, 0, 0, 4};
    jRusage back{};
    ASSERT_EQ(setBufToJRusage(reinterpret_cast<const char *>(w.data()), 28, &back), 0);
    EXPECT_EQ(back.pidInfo, nullptr);
    EXPECT_EQ(back.pgid, nullptr);
    EXPECT_EQ(back.nthreads, 4);
}

} // namespace
