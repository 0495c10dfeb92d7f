// The library-call guard: the object's monitor and one lock for the whole process, left on
// every path; a monitor that cannot be entered holds nothing.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "batch/api/qzbinit.h"
#include "bridge/libcall.h"
#include "bridge/load.h"
#include "fakejni.h"

namespace
{

using fakejni::FakeJvm;

// The two objects have separate monitors, so only the lock shared by the whole process can make
// the second call wait.
TEST(LibraryCall, CallsOnDifferentObjectsWaitForEachOther)
{
    FakeJvm jvm;
    jobject first = jvm.object("com/kelvatro/gui/vop/batchservice/QZMService");
    jobject second = jvm.object("com/kelvatro/gui/vop/batchservice/QZMService");
    std::atomic<bool> firstLeft{false};
    std::atomic<bool> secondSawFirstLeft{false};
    std::thread other;
    {
        LibraryCall call(jvm.env(), first);
        // Checked before the thread starts, since returning with an unjoined thread would end the
        // process.
        ASSERT_TRUE(call.entered());
        other = std::thread([&] {
            LibraryCall inner(jvm.env(), second);
            secondSawFirstLeft = inner.entered() && firstLeft.load();
        });
        // Gives the other thread time to reach the guard; if it got in now it would see firstLeft
        // still false.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        firstLeft = true;
    }
    // Must come after the block: joined inside it, the thread would wait for a lock this one still
    // holds.
    other.join();
    EXPECT_TRUE(secondSawFirstLeft.load());
    EXPECT_EQ(2, jvm.monitorEnters.load());
    EXPECT_EQ(2, jvm.monitorExits.load());
}

TEST(LibraryCall, LeavingEarlyLeavesOnce)
{
    FakeJvm jvm;
    jobject service = jvm.object("com/kelvatro/gui/vop/batchservice/QZMService");
    {
        LibraryCall call(jvm.env(), service);
        call.leave();
        EXPECT_FALSE(call.entered());
        // The lock is free again at once.
        LibraryCall next(jvm.env(), service);
        EXPECT_TRUE(next.entered());
    }
    // Two guards give two exits, so the destructor of the one left early adds none.
    EXPECT_EQ(2, jvm.monitorExits.load());
}

TEST(LibraryCall, AMonitorThatCannotBeEnteredHoldsNothing)
{
    FakeJvm jvm;
    jobject service = jvm.object("com/kelvatro/gui/vop/batchservice/QZMService");
    jvm.monitorEnterResult = JNI_ERR;
    {
        LibraryCall call(jvm.env(), service);
        EXPECT_FALSE(call.entered());
        // The failed guard is still in scope here, so the next one can enter only if the failed
        // one kept no lock.
        jvm.monitorEnterResult = JNI_OK;
        LibraryCall next(jvm.env(), service);
        EXPECT_TRUE(next.entered());
    }
    // Only the second guard entered, so only it may exit.
    EXPECT_EQ(1, jvm.monitorExits.load());

    // The start-up then answers -1 without starting the batch library.
    qzbInitReset_();
    jvm.monitorEnterResult = JNI_ERR;
    EXPECT_EQ(-1, Java_com_kelvatro_gui_vop_batchservice_QZMService_QZM_1init(jvm.env(), service));
    EXPECT_EQ(0, qzbInitialised_());
}

} // namespace
