// Threads, events, critical sections, thread-local slots and one-time lock set-up.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "orch/foundation/vemthread.h"

namespace
{

// Tests the thread wrappers by letting real threads meet at events, locks and joins. Relay carries
// the first exchange: the test sets go, relayThread records that it ran and sets done, and only
// then does the test read seen. The events order those accesses, so seen needs no lock, and the
// Relay must stay alive until the thread is joined.
struct Relay {
    vemEventHandle go = nullptr;
    vemEventHandle done = nullptr;
    int seen = 0;
};

unsigned relayThread(void *arg)
{
    auto *r = static_cast<Relay *>(arg);
    eventWait(&r->go);
    r->seen = 1;
    // Set after seen is written, since the waiting test reads seen as soon as it wakes.
    eventSet(&r->done);
    return 42;
}

TEST(VemThread, EventHandsOverBetweenThreadsAndJoinGivesExitCode)
{
    Relay r;
    ASSERT_EQ(eventCreate(&r.go), 0);
    ASSERT_EQ(eventCreate(&r.done), 0);
    vemThreadHandle t = nullptr;
    ASSERT_EQ(threadCreate(&t, relayThread, &r), 0);
    EXPECT_EQ(eventSet(&r.go), 0);
    EXPECT_EQ(eventWait(&r.done), 0);
    EXPECT_EQ(r.seen, 1);
    unsigned code = 0;
    EXPECT_EQ(threadJoin(t, &code), 0);
    EXPECT_EQ(code, 42u);
    EXPECT_EQ(eventClose(&r.go), 0);
    EXPECT_EQ(r.go, nullptr);
    EXPECT_EQ(eventClose(&r.done), 0);
    EXPECT_EQ(eventClose(&r.done), 0); // closing a cleared handle is harmless
}

unsigned exitEarly(void *)
{
    // Ends the thread here, so the join must report 7 and not the 1 from the return below.
    threadExit(7);
    return 1;
}

TEST(VemThread, ThreadExitSetsTheExitCode)
{
    vemThreadHandle t = nullptr;
    ASSERT_EQ(threadCreate(&t, exitEarly, nullptr), 0);
    unsigned code = 0;
    EXPECT_EQ(threadJoin(t, &code), 0);
    EXPECT_EQ(code, 7u);
}

TEST(VemThread, EventIsAutoResetAndKeepsASignalSetBeforeTheWait)
{
    vemEventHandle ev = nullptr;
    ASSERT_EQ(eventCreate(&ev), 0);
    eventSet(&ev);
    eventSet(&ev); // a second set before any wait is one signal
    EXPECT_EQ(eventWait(&ev), 0);
    // The signal was consumed: a thread now waits until the next set.
    std::atomic<bool> woke{false};
    std::thread waiter([&] {
        eventWait(&ev);
        woke = true;
    });
    EXPECT_FALSE(woke.load());
    // Releases the waiter whether or not it has reached its wait yet, because the event keeps a
    // signal that comes early.
    eventSet(&ev);
    waiter.join();
    EXPECT_TRUE(woke.load());
    eventClose(&ev);
}

TEST(VemThread, CriticalSectionIsReentrantAndExcludesOthers)
{
    vemCritSec cs;
    ASSERT_EQ(mutexInit(&cs), 0);
    EXPECT_EQ(mutexLock(&cs), 0);
    EXPECT_EQ(mutexLock(&cs), 0); // the holder enters again
    // Each lock needs its own unlock; the section is free for others only after the second.
    EXPECT_EQ(mutexUnlock(&cs), 0);
    EXPECT_EQ(mutexUnlock(&cs), 0);

    long counter = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; t++) {
        threads.emplace_back([&] {
            for (int i = 0; i < 10000; i++) {
                VemLockGuard g(&cs);
                // A plain long, so increments lost through missing exclusion would leave the total
                // below 4 x 10000.
                counter++;
            }
        });
    }
    for (auto &t : threads)
        t.join();
    EXPECT_EQ(counter, 40000);
    EXPECT_EQ(mutexDestroy(&cs), 0);
}

TEST(VemThread, ThreadLocalSlotsAreSeparatePerThread)
{
    vemTlsKey key = 0;
    ASSERT_EQ(tlsKeyCreate(&key), 0);
    int mine = 1;
    int theirs = 2;
    EXPECT_EQ(tlsSet(&key, &mine), 0);
    // Starts as non-null, so the null seen later must have been written by tlsGet for a slot this
    // thread never set.
    void *seenFirst = &mine;
    void *seenAfterSet = nullptr;
    std::thread other([&] {
        tlsGet(&key, &seenFirst);
        tlsSet(&key, &theirs);
        tlsGet(&key, &seenAfterSet);
    });
    other.join();
    EXPECT_EQ(seenFirst, nullptr);
    EXPECT_EQ(seenAfterSet, &theirs);
    void *v = nullptr;
    EXPECT_EQ(tlsGet(&key, &v), 0);
    // The other thread's tlsSet must not have changed this thread's slot.
    EXPECT_EQ(v, &mine);
    EXPECT_EQ(tlsKeyDelete(&key), 0);
}

TEST(VemThread, InitLockOnceInitialisesOnceUnderRaces)
{
    // Lock and flag are static and so start zeroed, with no set-up before the threads race for
    // them.
    static vemCritSec cs;
    static int once = 0;
    std::vector<std::thread> threads;
    std::atomic<int> results{0};
    for (int t = 0; t < 8; t++)
        threads.emplace_back([&] { results += initLockOnce(&once, &cs); });
    for (auto &t : threads)
        t.join();
    // Each of the eight calls returns 1, including those that find the lock already set up.
    EXPECT_EQ(results.load(), 8);
    EXPECT_EQ(once, 1);
    VemLockGuard g(&cs); // initialised: usable
}

TEST(VemThread, BadArgumentsFailWithoutTouchingAnything)
{
    EXPECT_EQ(eventCreate(nullptr), -1);
    vemEventHandle none = nullptr;
    EXPECT_EQ(eventWait(&none), -1);
    EXPECT_EQ(eventSet(&none), -1);
    vemThreadHandle t = nullptr;
    // A missing thread function must be refused before a thread starts; the test asks only for a
    // nonzero result here, not for -1.
    EXPECT_NE(threadCreate(&t, nullptr, nullptr), 0);
    EXPECT_EQ(threadJoin(nullptr, nullptr), -1);
}

} // namespace
