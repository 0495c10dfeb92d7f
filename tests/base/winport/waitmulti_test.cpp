// The wait on any number of handles and the thread helpers.
#include <gtest/gtest.h>

#include <vector>

#include "base/runtime/errors.h"
#include "base/winport/winproc.h"
#include "proc_testutil.h"

namespace
{

// Owns unnamed manual-reset events, all unset at first, for the tests of WaitForMultipleObjects_.
// Those tests go past the 64 handles that one system wait accepts, and compare thread counts to
// see that no helper thread is left behind. The last test passes values through threads and reads
// them back as exit codes.
struct Events {
    std::vector<HANDLE> h;
    explicit Events(int n)
    {
        for (int i = 0; i < n; ++i)
            h.push_back(CreateEventA(nullptr, TRUE, FALSE, nullptr));
    }
    ~Events()
    {
        for (HANDLE e : h)
            CloseHandle(e);
    }
};

TEST(WaitMany, IndexCountsOverTheWholeArray)
{
    struct Case {
        int count;
        // Index 64 is the first past a full system wait and 63 the last inside one; 129 ends an
        // array that needs more than two.
        int signalled;
    } cases[] = {{130, 129}, {130, 64}, {130, 0}, {65, 64}, {64, 63}, {3, 1}};
    for (const Case &c : cases) {
        Events ev(c.count);
        SetEvent(ev.h[c.signalled]);
        const int threads = proctest::threadCount();
        EXPECT_EQ(WaitForMultipleObjects_(c.count, ev.h.data(), 5000),
                  static_cast<DWORD>(c.signalled))
            << c.count << " " << c.signalled;
        EXPECT_EQ(proctest::threadCount(), threads);
    }
}

TEST(WaitMany, TimeOutLeavesNoWorker)
{
    Events ev(65);
    const int threads = proctest::threadCount();
    EXPECT_EQ(WaitForMultipleObjects_(65, ev.h.data(), 50), static_cast<DWORD>(WAIT_TIMEOUT));
    EXPECT_EQ(proctest::threadCount(), threads);
}

TEST(WaitMany, FailureCarriesTheSystemError)
{
    Events ev(70);
    // The real handle is kept and put back below, because the destructor closes whatever the array
    // holds.
    HANDLE bad = ev.h[67];
    // Position 67 puts the bad handle beyond the first 64, and its error must still reach the
    // calling thread.
    ev.h[67] = reinterpret_cast<HANDLE>(static_cast<intptr_t>(0x7ffff0));
    EXPECT_EQ(WaitForMultipleObjects_(70, ev.h.data(), 1000), static_cast<DWORD>(WAIT_FAILED));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    ev.h[67] = bad;
}

unsigned long threadBody(void *arg)
{
    return static_cast<unsigned long>(reinterpret_cast<uintptr_t>(arg));
}

TEST(Threads, StartAndWait)
{
    procHandle_t h = nullptr;
    thrdAttr attr{THREAD_PRIORITY_BELOW_NORMAL, 64 * 1024};
    ASSERT_EQ(thrdStart_(threadBody, reinterpret_cast<void *>(42), &attr, &h), 0);
    unsigned long code = 0;
    EXPECT_EQ(thrdWait_(h, &code), h);
    EXPECT_EQ(code, 42ul);
    CloseHandle(h);

    ASSERT_EQ(thrdStart_(threadBody, reinterpret_cast<void *>(7), nullptr, &h), 0);
    EXPECT_EQ(thrdWait_(h, &code), h);
    EXPECT_EQ(code, 7ul);
    CloseHandle(h);

    // Cleared first, so that the value checked below must come from the failing call.
    qzerrno = 0;
    EXPECT_EQ(thrdStart_(nullptr, nullptr, nullptr, &h), -1);
    EXPECT_EQ(qzerrno, QZE_BAD_ARGS);
    // With a null handle the error arrives through the code argument, not as a thread's exit code.
    EXPECT_EQ(thrdWait_(nullptr, &code), nullptr);
    EXPECT_EQ(code, static_cast<unsigned long>(QZE_BAD_ARGS));

    HANDLE raw = startThread_(threadBody, 4096, reinterpret_cast<void *>(5));
    ASSERT_NE(raw, INVALID_HANDLE_VALUE);
    EXPECT_EQ(thrdWait_(raw, &code), raw);
    EXPECT_EQ(code, 5ul);
    CloseHandle(raw);
}

} // namespace
