// Fixed-length and timed I/O against a loopback peer that closes early or stalls: exact
// counts, the lost-connection (10054) and time-out (10060) conventions, pipes.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "base/net/fixio.h"
#include "base/port/sockcompat.h"
#include "base/env/confenv.h"
#include "base/runtime/errors.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>
#endif

namespace
{

using Clock = std::chrono::steady_clock;

#if defined(_WIN32)
// Winsock must be started before the first socket call and released after the last, so this is
// tied to the whole test run and not to a fixture.
struct WinsockEnv : ::testing::Environment {
    void SetUp() override
    {
        WSADATA data;
        WSAStartup(MAKEWORD(2, 2), &data);
    }
    void TearDown() override { WSACleanup(); }
};
// The initializer registers the environment before main runs the tests. GoogleTest takes ownership
// of the object, so nothing here deletes it.
const auto *winsock = ::testing::AddGlobalTestEnvironment(new WinsockEnv);

// Tells how many received bytes are still unread, without taking them. The count stays 0 if the
// query fails.
long bytesWaiting(QZ_SOCKET s)
{
    u_long n = 0;
    ioctlsocket(s, FIONREAD, &n);
    return static_cast<long>(n);
}

// A pipe as two handles carried in the socket type, as the I/O calls take them.
bool makePipe(QZ_SOCKET *readEnd, QZ_SOCKET *writeEnd)
{
    HANDLE r = nullptr;
    HANDLE w = nullptr;
    if (!CreatePipe(&r, &w, nullptr, 0))
        return false;
    *readEnd = reinterpret_cast<QZ_SOCKET>(r);
    *writeEnd = reinterpret_cast<QZ_SOCKET>(w);
    return true;
}
void closeHandle(QZ_SOCKET h)
{
    CloseHandle(reinterpret_cast<HANDLE>(h));
}
#else
// Same contract as the Windows form: the unread byte count, or 0 if the query fails. The
// byte-by-byte sender relies on it to see when its last byte was taken.
long bytesWaiting(QZ_SOCKET s)
{
    int n = 0;
    ioctl(s, FIONREAD, &n);
    return n;
}

// pipe() puts the read end in fds[0] and the write end in fds[1]. On failure the caller's two
// values are left untouched.
bool makePipe(QZ_SOCKET *readEnd, QZ_SOCKET *writeEnd)
{
    int fds[2];
    if (pipe(fds) != 0)
        return false;
    *readEnd = fds[0];
    *writeEnd = fds[1];
    return true;
}
void closeHandle(QZ_SOCKET h)
{
    close(h);
}
#endif

// Uses the steady clock, so a change of the system time during a test cannot upset the measured
// wait.
double secondsSince(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// A connected pair over 127.0.0.1 on an ephemeral port: client and the accepted peer.
class Loopback : public ::testing::Test
{
  protected:
    static void SetUpTestSuite()
    {
        // The I/O time-out is decided once per process: 1 second for these tests.
        if (baseConfParams[QZM_IO_TIMEOUT].value == nullptr)
            confParamSet_("QZM_IO_TIMEOUT", "1", baseConfParams);
    }

    void SetUp() override
    {
        QZ_SOCKET listener = socket(AF_INET, SOCK_STREAM, 0);
        ASSERT_NE(listener, QZ_INVALID_SOCKET);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // Port 0 lets the system pick a free port; getsockname below reads the choice back into
        // addr, which the client then connects to.
        addr.sin_port = 0;
        ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr *>(&addr), sizeof addr), 0);
        // Listening has to start before the connect. The system then completes the connection in
        // the backlog, so one thread can connect first and accept afterwards.
        ASSERT_EQ(listen(listener, 1), 0);
        socklen_t len = sizeof addr;
        ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr *>(&addr), &len), 0);
        client_ = socket(AF_INET, SOCK_STREAM, 0);
        ASSERT_EQ(connectSock_(client_, reinterpret_cast<sockaddr *>(&addr), sizeof addr), 0);
        sockaddr_in from{};
        int fromLen = sizeof from;
        peer_ = acceptSync_(listener, reinterpret_cast<sockaddr *>(&from), &fromLen);
        ASSERT_NE(peer_, QZ_INVALID_SOCKET);
        EXPECT_EQ(from.sin_addr.s_addr, htonl(INADDR_LOOPBACK));
        // The accepted socket lives on its own, so the listener can go as soon as the pair exists.
        qzSockClose_(listener);
    }

    void TearDown() override
    {
        // The join comes before the closes because the thread may still be using either socket.
        // Destroying a std::thread that was never joined would also end the process.
        if (sender_.joinable())
            sender_.join();
        closeClient();
        closePeer();
    }

    void closePeer()
    {
        if (peer_ != QZ_INVALID_SOCKET)
            qzSockClose_(peer_);
        // Marking the socket invalid makes a second call harmless: a test may have closed the peer
        // already when TearDown calls this again.
        peer_ = QZ_INVALID_SOCKET;
    }
    void closeClient()
    {
        if (client_ != QZ_INVALID_SOCKET)
            qzSockClose_(client_);
        // Reset for the same reason as the peer, so that no socket number is closed twice.
        client_ = QZ_INVALID_SOCKET;
    }

    // The peer sends count bytes, then optionally closes.
    void peerSends(int count, bool thenClose)
    {
        std::vector<char> data(count, 'p');
        // A failed ASSERT leaves only this helper, not the calling test, and then the close below
        // is skipped as well.
        ASSERT_EQ(b_send_fix(peer_, data.data(), count), count);
        if (thenClose)
            closePeer();
    }

    QZ_SOCKET client_ = QZ_INVALID_SOCKET;
    QZ_SOCKET peer_ = QZ_INVALID_SOCKET;
    std::thread sender_;
};

TEST(IoTimeout, FromText)
{
    // Text is taken as whole seconds: "3" gives 3000 ms. A missing, zero, negative or not purely
    // numeric value falls back to 20000. 99999999 seconds would be 99999999000 ms, more than an
    // int holds, so the result is capped at 2147483647.
    struct Case {
        const char *text;
        int ms;
    } cases[] = {{nullptr, 20000},        {"3", 3000},    {"0", 20000},
                 {"-5", 20000},           {"abc", 20000}, {"3s", 20000},
                 {"99999999", 2147483647}};
    for (const Case &c : cases)
        EXPECT_EQ(ioTimeoutFromText_(c.text), c.ms) << (c.text ? c.text : "NULL");
}

TEST_F(Loopback, BlockingReadOfExactCount)
{
    peerSends(6, false);
    peerSends(4, false);
    char buf[10];
    // The ten bytes come from two sends, 6 and 4, and the call has to go on reading until it has
    // them all.
    EXPECT_EQ(b_read_fix(client_, buf, sizeof buf), 10);
    // A count of 0 returns at once; with the peer still open and nothing left to read, a real
    // receive would block here.
    EXPECT_EQ(b_read_fix(client_, buf, 0), 0);
}

TEST_F(Loopback, BlockingReadFromPeerThatClosesEarly)
{
    peerSends(4, true);
    char buf[10];
    errno = 0;
    // Four of the ten bytes do arrive, but a short read counts as failure: the result is -1, not
    // 4.
    EXPECT_EQ(b_read_fix(client_, buf, sizeof buf), -1);
    EXPECT_EQ(errno, 10054);
}

TEST_F(Loopback, BlockingReadOfLargeBodyInManyPieces)
{
    const int piece = 800;
    const int pieces = 5000;
    // The 5000 pieces of 800 bytes make 4,000,000 bytes, which socket buffers may not hold, so
    // sending and reading must run at the same time.
    sender_ = std::thread([this] {
        std::vector<char> data(piece, 'x');
        for (int i = 0; i < pieces; i++)
            if (b_send_fix(peer_, data.data(), piece) != piece)
                return;
    });
    std::vector<char> buf(piece * pieces);
    EXPECT_EQ(b_read_fix(client_, buf.data(), static_cast<int>(buf.size())), piece * pieces);
}

// The peer hands over one byte per receive: it sends the next only when the last was taken.
TEST_F(Loopback, BlockingReadAllowsThreeThousandReceives)
{
    // Both sides of the limit: 3000 one-byte receives still complete the read, while a read that
    // needs 3001 gives up with -1.
    for (int count : {3000, 3001}) {
        SCOPED_TRACE(count);
        // The thread holds a reference to stop, so it has to be joined before this loop body ends.
        std::atomic<bool> stop{false};
        sender_ = std::thread([this, count, &stop] {
            for (int i = 0; i < count && !stop; i++) {
                // Waiting until the client's buffer is empty keeps two bytes from merging into one
                // receive, which would spoil the count.
                while (bytesWaiting(client_) != 0 && !stop)
                    std::this_thread::yield();
                if (qzSockSend_(peer_, "b", 1) != 1)
                    return;
            }
        });
        std::vector<char> buf(count);
        int got = b_read_fix(client_, buf.data(), count);
        // Once the read has given up, nobody takes the last byte, and the sender would wait for
        // that forever without this flag.
        stop = true;
        sender_.join();
        EXPECT_EQ(got, count == 3000 ? 3000 : -1);
        // Drop what the short read left behind.
        char rest[16];
        // Non-blocking mode lets the drain loop end when the buffer is empty; in blocking mode it
        // would hang, as the peer is still open.
        qzSockSetNonBlocking_(client_, 1);
        while (qzSockRecv_(client_, rest, sizeof rest) > 0) {
        }
        qzSockSetNonBlocking_(client_, 0);
    }
}

TEST_F(Loopback, BlockingReadGivesUpOnEmptyNonBlockingReceives)
{
    peerSends(5, false);
    // With only 5 of 10 bytes there and the peer silent, further receives come back empty. The
    // read must end with -1, but not as a lost connection, since the peer is still there.
    ASSERT_EQ(qzSockSetNonBlocking_(client_, 1), 0);
    char buf[10];
    errno = 0;
    EXPECT_EQ(b_read_fix(client_, buf, sizeof buf), -1);
    EXPECT_NE(errno, 10054);
}

TEST_F(Loopback, NonBlockingReadWithIoTimeout)
{
    // The setting of 1 second made in SetUpTestSuite, in milliseconds.
    ASSERT_EQ(getIoTimeout_(), 1000);
    ASSERT_EQ(qzSockSetNonBlocking_(client_, 1), 0);
    // 3 bytes, a pause of 200 ms, then 5 more: the pause is well under the 1000 ms limit, so the
    // read must bridge it and return all 8.
    sender_ = std::thread([this] {
        peerSends(3, false);
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        peerSends(5, false);
    });
    char buf[8];
    EXPECT_EQ(nb_read_fix(client_, buf, sizeof buf), 8);
    sender_.join();

    // A silent peer: about one time-out, then 10060.
    auto start = Clock::now();
    errno = 0;
    EXPECT_EQ(nb_read_fix(client_, buf, sizeof buf), -1);
    EXPECT_EQ(errno, 10060);
    // The lower bound leaves a little room for timer rounding, the upper one for a slow machine.
    EXPECT_GE(secondsSince(start), 0.9);
    EXPECT_LT(secondsSince(start), 3.0);
}

TEST_F(Loopback, NonBlockingReadsFromPeerThatCloses)
{
    ASSERT_EQ(qzSockSetNonBlocking_(client_, 1), 0);
    peerSends(2, true);
    char buf[8];
    errno = 0;
    // Two of eight bytes come before the close, so the call must notice the end of the stream and
    // report 10054 rather than wait out its 2000 ms.
    EXPECT_EQ(nb_read_fix_timeout_(client_, buf, sizeof buf, 2000), -1);
    EXPECT_EQ(errno, 10054);
    errno = 0;
    // The end of the stream has been reached already, so this call meets it on its first receive
    // and must report it the same way.
    EXPECT_EQ(nb_recv_fix_(client_, buf, sizeof buf), -1);
    EXPECT_EQ(errno, 10054);
}

TEST_F(Loopback, NonBlockingReadWithCallersTimeout)
{
    ASSERT_EQ(qzSockSetNonBlocking_(client_, 1), 0);
    peerSends(3, false);
    char buf[8];
    auto start = Clock::now();
    errno = 0;
    // Three of eight bytes arrive and then nothing, so the caller's 400 ms run out. The partial
    // data does not turn the time-out into a success.
    EXPECT_EQ(nb_read_fix_timeout_(client_, buf, sizeof buf, 400), -1);
    EXPECT_EQ(errno, 10060);
    EXPECT_GE(secondsSince(start), 0.35);
    EXPECT_LT(secondsSince(start), 2.0);
}

// A full send buffer is waited out, not taken for a failure.
TEST_F(Loopback, NonBlockingWriteToSlowReader)
{
    ASSERT_EQ(qzSockSetNonBlocking_(client_, 1), 0);
    // 8 << 20 is 8388608 bytes, meant to fill the send buffer while the reader sleeps for its
    // first 200 ms.
    const int size = 8 << 20;
    sender_ = std::thread([this, size] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        std::vector<char> buf(size);
        b_read_fix(peer_, buf.data(), size);
    });
    std::vector<char> data(size, 'w');
    EXPECT_EQ(nb_write_fix_timeout_(client_, data.data(), size, 5000), size);
    sender_.join();
    EXPECT_EQ(nb_send_fix_(client_, data.data(), 100), 100);
}

TEST_F(Loopback, NonBlockingSendToResetPeer)
{
    closePeer();
    // Gives the close time to reach the client's side before the first send.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::vector<char> data(1 << 16, 's');
    int rc = 0;
    // The first sends may still be taken before the reset arrives.
    for (int i = 0; i < 50 && rc >= 0; i++)
        rc = nb_send_fix_(client_, data.data(), static_cast<int>(data.size()));
    EXPECT_EQ(rc, -1);
    EXPECT_EQ(errno, 32);
    EXPECT_EQ(qzerrno, 42);
}

TEST_F(Loopback, TimedReadAndWaits)
{
    char buf[8];
    auto start = Clock::now();
    // The two wait calls report differently: this one gives 0 for readable and -1 with qzerrno set
    // on time-out, while waitReadable_ gives 1 for readable and 0 on time-out.
    EXPECT_EQ(waitReadableSecs_(client_, 1), -1);
    EXPECT_EQ(qzerrno, QZE_TIME_OUT);
    EXPECT_GE(secondsSince(start), 0.9);
    struct timeval none = {0, 0};
    EXPECT_EQ(waitReadable_(client_, &none), 0);

    peerSends(3, false);
    // A null time limit means waiting without end, which is harmless here because the three bytes
    // have been sent.
    EXPECT_EQ(waitReadable_(client_, nullptr), 1);
    EXPECT_EQ(waitReadableSecs_(client_, 0), 0);
    qzerrno = 0;
    // The three bytes received before the time-out are used up, not put back. That is why, after
    // the next five are sent and read, the last one-byte read finds only the closed connection.
    EXPECT_EQ(readFixTimeout_(client_, buf, sizeof buf, 1), -1);
    EXPECT_EQ(qzerrno, QZE_TIME_OUT);

    peerSends(5, true);
    EXPECT_EQ(readFixTimeout_(client_, buf, 5, 1), 5);
    errno = 0;
    EXPECT_EQ(readFixTimeout_(client_, buf, 1, 1), -1);
    EXPECT_EQ(errno, 10054);
}

TEST_F(Loopback, ConnectToClosedPort)
{
    // Binding finds a free port; the socket never listens and is closed before the connect, so the
    // connection is refused.
    QZ_SOCKET probe = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(probe, reinterpret_cast<sockaddr *>(&addr), sizeof addr), 0);
    socklen_t len = sizeof addr;
    ASSERT_EQ(getsockname(probe, reinterpret_cast<sockaddr *>(&addr), &len), 0);
    qzSockClose_(probe);
    QZ_SOCKET s = socket(AF_INET, SOCK_STREAM, 0);
    errno = 0;
    EXPECT_EQ(connectSock_(s, reinterpret_cast<sockaddr *>(&addr), sizeof addr), -1);
    EXPECT_EQ(errno, 10061);
    qzSockClose_(s);
}

TEST_F(Loopback, WriteFixOnSocketAndPipe)
{
    EXPECT_EQ(b_write_fix(client_, "hello", 5), 5);
    char buf[5];
    EXPECT_EQ(b_read_fix(peer_, buf, 5), 5);
    EXPECT_EQ(memcmp(buf, "hello", 5), 0);

    QZ_SOCKET r = QZ_INVALID_SOCKET;
    QZ_SOCKET w = QZ_INVALID_SOCKET;
    ASSERT_TRUE(makePipe(&r, &w));
    // A pipe end must be recognized as no socket, since the same calls serve both kinds of handle.
    EXPECT_EQ(qzSockIsSocket_(r), 0);
    EXPECT_EQ(b_write_fix(w, "abc", 3), 3);
    // Returns the 3 bytes that are there although the buffer takes 5; unlike the fixed-length
    // reads, this call does not wait to fill it.
    EXPECT_EQ(readHandle_(r, buf, sizeof buf), 3);
    EXPECT_EQ(nb_write_fix(w, "defg", 4), 4);
    EXPECT_EQ(nb_read_fix(r, buf, 4), 4);
    EXPECT_EQ(memcmp(buf, "defg", 4), 0);
    closeHandle(w);
    errno = 0;
    // With the write end closed and the pipe empty, end of file is reported as a lost connection,
    // like a socket whose peer has closed.
    EXPECT_EQ(readHandle_(r, buf, sizeof buf), -1);
    EXPECT_EQ(errno, 10054);
    closeHandle(r);
}

TEST(Pipes, WriteAfterReaderHasGone)
{
    QZ_SOCKET r = QZ_INVALID_SOCKET;
    QZ_SOCKET w = QZ_INVALID_SOCKET;
    ASSERT_TRUE(makePipe(&r, &w));
    closeHandle(r);
    errno = 0;
    qzerrno = 0;
    // No signal may reach the process: the call reports the broken pipe instead.
    EXPECT_EQ(nb_write_fix_timeout_(w, "x", 1, 500), -1);
    // The same pair of codes as for a send to a reset socket peer, so callers can treat both
    // alike.
    EXPECT_EQ(errno, 32);
    EXPECT_EQ(qzerrno, 42);
    errno = 0;
    EXPECT_EQ(b_write_fix(w, "x", 1), -1);
    closeHandle(w);
}

TEST(Requests, BadArgumentsNeverCrash)
{
    EXPECT_EQ(b_read_fix(QZ_INVALID_SOCKET, nullptr, 4), -1);
    EXPECT_EQ(qzerrno, QZE_BAD_ARGS);
    EXPECT_EQ(nb_write_fix_timeout_(QZ_INVALID_SOCKET, nullptr, 4, 10), -1);
    // Nothing to send counts as done, so 0 comes back even though the socket is invalid; a
    // negative count, checked next, is an error.
    EXPECT_EQ(b_send_fix(QZ_INVALID_SOCKET, "x", 0), 0);
    EXPECT_EQ(b_read_fix(QZ_INVALID_SOCKET, nullptr, -1), -1);
}

#if !defined(_WIN32)
TEST(Signals, BlockOneSignalInThisThread)
{
    sigset_t before;
    // With a null set the call changes nothing and only reads the current mask.
    pthread_sigmask(SIG_SETMASK, nullptr, &before);
    ASSERT_EQ(blockSignal_(SIGUSR2), 0);
    sigset_t now;
    pthread_sigmask(SIG_SETMASK, nullptr, &now);
    EXPECT_EQ(sigismember(&now, SIGUSR2), 1);
    // SIGUSR1 keeps its earlier state, which shows that the call adds to the mask instead of
    // replacing it.
    EXPECT_EQ(sigismember(&now, SIGUSR1), sigismember(&before, SIGUSR1));
    // Restores the mask, so that later tests on this thread do not run with SIGUSR2 blocked.
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    EXPECT_EQ(blockSignal_(-1), -1);
}
#else
TEST(Signals, MaskTouchesNothing)
{
    EXPECT_EQ(blockSignal_(2), 0);
}
#endif

} // namespace
