// Selects that signals interrupt, and NTSelect's console-wait thread. The handler table is
// process-wide and only grows, so the cases run in order, from no handler to a full table and
// the final clean-up.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "base/net/selectsig.h"
#include "base/runtime/errors.h"
#include "base/winport/ntselect.h"
#include "base/port/port.h"
#include "base/port/port_posix.h"

namespace
{

std::vector<std::string> calls;

int record(int sig)
{
    calls.push_back("a" + std::to_string(sig));
    return 0;
}

int recordB(int sig)
{
    calls.push_back("b" + std::to_string(sig));
    return 0;
}

int stopper(int sig)
{
    calls.push_back("stop" + std::to_string(sig));
    return 1;
}

// A connected pair of test sockets; the first end's data makes the second readable.
struct Pair {
    SOCKET a = INVALID_SOCKET;
    SOCKET b = INVALID_SOCKET;
    Pair()
    {
        portSocketStartup_();
        uintptr_t s[2];
        if (socketpair(AF_INET, SOCK_STREAM, 0, s) == 0) {
            a = s[0];
            b = s[1];
        }
    }
    ~Pair()
    {
        closesocket(a);
        closesocket(b);
    }
    void makeReadable() { send(a, "x", 1, 0); }
};

qzSockSet setOf(std::initializer_list<SOCKET> members)
{
    qzSockSet set;
    set.count = 0;
    for (SOCKET s : members)
        set.members[set.count++] = s;
    return set;
}

struct timeval shortWait()
{
    return {1, 0};
}

// Waits until n messages of signals sent arrived at the signal pair (a generous deadline).
bool messagesArrived(int n)
{
    const DWORD start = GetTickCount();
    while (signalBytesPending_() < 6 * n) {
        if (GetTickCount() - start > 30000)
            return false;
        Sleep(1);
    }
    return true;
}

TEST(SelectWithSignals, WithoutHandlersItIsPlainSelect)
{
    Pair p;
    ASSERT_NE(p.a, INVALID_SOCKET);
    p.makeReadable();
    qzSockSet r = setOf({p.b});
    struct timeval tv = shortWait();
    EXPECT_EQ(selectWithSignals(2048, &r, nullptr, nullptr, &tv), 1);
    EXPECT_EQ(r.count, 1u);
    // Windows' select refuses to wait on nothing; no set is added.
    tv = shortWait();
    EXPECT_EQ(selectWithSignals(2048, nullptr, nullptr, nullptr, &tv), -1);
    EXPECT_EQ(qzerrno, SELECT_FAILED);
}

TEST(SelectWithSignals, SignalWithTwoReadySockets)
{
    ASSERT_EQ(registerSignalHandler(PORT_SIGUSR1, record), 1);
    Pair p1, p2;
    p1.makeReadable();
    p2.makeReadable();
    calls.clear();
    ASSERT_EQ(sendSignalMsg(PORT_SIGUSR1), 1);
    ASSERT_TRUE(messagesArrived(1));
    qzSockSet r = setOf({p1.b, p2.b});
    struct timeval tv = shortWait();
    EXPECT_EQ(selectWithSignals(2048, &r, nullptr, nullptr, &tv), 2);
    EXPECT_EQ(errno, 10004);
    EXPECT_EQ(qzerrno, SELECT_SIGNAL_HANDLED);
    EXPECT_EQ(calls, std::vector<std::string>{"a12"});
    // Only the caller's sockets are left in the set.
    ASSERT_EQ(r.count, 2u);
    EXPECT_TRUE((r.members[0] == p1.b && r.members[1] == p2.b) ||
                (r.members[0] == p2.b && r.members[1] == p1.b));
}

TEST(SelectWithSignals, NoSetAtAllIsRefusedOnceHandlersExist)
{
    struct timeval tv = shortWait();
    errno = 5;
    EXPECT_EQ(selectWithSignals(2048, nullptr, nullptr, nullptr, &tv), -1);
    EXPECT_EQ(qzerrno, SELECT_NO_SET);
    EXPECT_EQ(errno, 0);
}

TEST(SelectWithSignals, MessagesAreDispatchedInOrderToEveryMatchingHandler)
{
    ASSERT_EQ(registerSignalHandler(PORT_SIGUSR2, record), 1);
    ASSERT_EQ(registerSignalHandler(PORT_SIGUSR1, recordB), 1);
    calls.clear();
    sendSignalMsg(PORT_SIGUSR2);
    sendSignalMsg(PORT_SIGUSR1);
    ASSERT_TRUE(messagesArrived(2));
    // The signal socket goes into the first set given: here the write set.
    qzSockSet w = setOf({});
    struct timeval tv = {0, 100000};
    qzSockSet e = setOf({});
    int n = selectWithSignals(2048, nullptr, &w, &e, &tv);
    // Writable is not readable: the messages wait for a select that reads.
    EXPECT_GE(n, 0);
    qzSockSet r = setOf({});
    tv = shortWait();
    EXPECT_EQ(selectWithSignals(2048, &r, nullptr, nullptr, &tv), 0);
    EXPECT_EQ(qzerrno, SELECT_SIGNAL_HANDLED);
    EXPECT_EQ(calls, (std::vector<std::string>{"a13", "a12", "b12"}));
    EXPECT_EQ(r.count, 0u);
}

TEST(SelectWithSignals, HandlerAskingToStopLeavesLaterMessagesForTheNextCall)
{
    ASSERT_EQ(registerSignalHandler(PORT_SIGHUP, stopper), 1);
    calls.clear();
    sendSignalMsg(PORT_SIGHUP);
    sendSignalMsg(PORT_SIGUSR2);
    ASSERT_TRUE(messagesArrived(2));
    qzSockSet r = setOf({});
    struct timeval tv = shortWait();
    EXPECT_EQ(selectWithSignals(2048, &r, nullptr, nullptr, &tv), -1);
    EXPECT_EQ(qzerrno, SELECT_HANDLER_STOP);
    EXPECT_EQ(calls, std::vector<std::string>{"stop4"});
    int status = 0;
    EXPECT_EQ(dispatchSignals(&status), 1);
    EXPECT_EQ(status, WSAEWOULDBLOCK);
    EXPECT_EQ(calls, (std::vector<std::string>{"stop4", "a13"}));
}

TEST(SelectWithSignals, EleventhHandlerIsRefusedAndTheFirstTenKeepWorking)
{
    // Four registered so far.
    for (int i = 0; i < 6; i++)
        ASSERT_EQ(registerSignalHandler(PORT_SIGALRM, recordB), 1);
    EXPECT_EQ(registerSignalHandler(PORT_SIGALRM, record), 0);
    EXPECT_EQ(qzerrno, SELECT_TOO_MANY);
    calls.clear();
    sendSignalMsg(PORT_SIGUSR1);
    ASSERT_TRUE(messagesArrived(1));
    qzSockSet r = setOf({});
    struct timeval tv = shortWait();
    EXPECT_EQ(selectWithSignals(2048, &r, nullptr, nullptr, &tv), 0);
    EXPECT_EQ(calls, (std::vector<std::string>{"a12", "b12"}));
}

TEST(SelectWithSignals, NTSelectWithoutHandlesIsTheSelectCount)
{
    Pair p;
    p.makeReadable();
    qzSockSet handles = setOf({});
    qzSockSet r = setOf({p.b});
    struct timeval tv = shortWait();
    EXPECT_EQ(NTSelect(2048, &handles, nullptr, nullptr, &r, nullptr, nullptr, &tv), 1);
}

TEST(SelectWithSignals, NTSelectWakesOnAReadyHandle)
{
    // Not a console: a ready handle counts as input and stays in the set.
    HANDLE ready = CreateEventA(nullptr, TRUE, TRUE, nullptr);
    qzSockSet handles = setOf({reinterpret_cast<SOCKET>(ready)});
    qzSockSet r = setOf({});
    struct timeval tv = {10, 0};
    DWORD start = GetTickCount();
    EXPECT_EQ(NTSelect(2048, &handles, nullptr, nullptr, &r, nullptr, nullptr, &tv), 1);
    EXPECT_LT(GetTickCount() - start, 5000u);
    EXPECT_EQ(handles.count, 1u);

    // A handle that is not ready leaves the set; the select count alone is the answer.
    HANDLE quiet = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    handles = setOf({reinterpret_cast<SOCKET>(quiet)});
    Pair p;
    p.makeReadable();
    r = setOf({p.b});
    tv = shortWait();
    EXPECT_EQ(NTSelect(2048, &handles, nullptr, nullptr, &r, nullptr, nullptr, &tv), 1);
    EXPECT_EQ(handles.count, 0u);
    CloseHandle(ready);
    CloseHandle(quiet);
}

TEST(SelectWithSignals, CleanupEndsTheThreadAndSelectsArePlainAgain)
{
    cleanupNTSelect();
    Pair p;
    p.makeReadable();
    qzSockSet r = setOf({p.b});
    struct timeval tv = shortWait();
    EXPECT_EQ(selectWithSignals(2048, &r, nullptr, nullptr, &tv), 1);
    EXPECT_EQ(sendSignalMsg(1), 0);
    EXPECT_EQ(qzerrno, SELECT_SEND_FAILED);
}

// NTSelect's events are named after this process; a name another account made first is not
// used. (Wine lets a test give its event a foreign owner; Windows does not, and skips.)
TEST(SelectWithSignals, AnEventNameHeldByAnotherAccountIsRefused)
{
    BYTE guests[SECURITY_MAX_SID_SIZE];
    DWORD size = sizeof guests;
    ASSERT_TRUE(CreateWellKnownSid(WinBuiltinGuestsSid, nullptr, guests, &size));
    SECURITY_DESCRIPTOR sd;
    ASSERT_TRUE(InitializeSecurityDescriptor(&sd, SECURITY_DESCRIPTOR_REVISION));
    ASSERT_TRUE(SetSecurityDescriptorOwner(&sd, guests, FALSE));
    SECURITY_ATTRIBUTES sa{sizeof sa, &sd, FALSE};
    const std::string name = "event0-" + std::to_string(GetCurrentProcessId());
    HANDLE foreign = CreateEventA(&sa, TRUE, FALSE, name.c_str());
    if (foreign == nullptr)
        GTEST_SKIP() << "no event with a foreign owner can be made here";
    Pair p;
    p.makeReadable();
    qzSockSet handles = setOf({});
    qzSockSet r = setOf({p.b});
    struct timeval tv = shortWait();
    EXPECT_EQ(NTSelect(2048, &handles, nullptr, nullptr, &r, nullptr, nullptr, &tv), -1);
    CloseHandle(foreign);
    r = setOf({p.b});
    tv = shortWait();
    EXPECT_EQ(NTSelect(2048, &handles, nullptr, nullptr, &r, nullptr, nullptr, &tv), 1);
    cleanupNTSelect();
}

} // namespace
