// Remote files through the fake file server: shared servers, descriptors, the file
// requests, server errors, over-long replies, eviction and long paths.
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "base/rexec/resproto.h"
#include "base/rexec/rfile.h"
#include "base/runtime/errors.h"
#include "res_support.h"

namespace
{

// The file server notes a terminate on its own thread: wait for it with a generous deadline.
bool terminatedSoon(qzpeer::FakeFileServer *fs)
{
    // The steady clock keeps the deadline right even if the system time is changed during the
    // wait.
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < end) {
        if (fs->terminated())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

} // namespace

TEST_F(ResTest, FileRoundTripThroughOneSharedServer)
{
    QZ_NEEDS_RARU();
    std::string path = tmp("remote.txt");
    // The first open for a host also starts its file server, which later calls share.
    int fd = qz_ropen("hosta", path.c_str(), RF_O_WRONLY | RF_O_CREAT | RF_O_TRUNC, 0600);
    ASSERT_GE(fd, 0) << qzerrno << " " << errno;
    EXPECT_EQ(qz_rwrite(fd, "hello world", 11), 11);
    EXPECT_EQ(qz_rclose(fd), 0);
    EXPECT_EQ(qz_rread(fd, nullptr, 1), -1); // closed
    EXPECT_EQ(qzerrno, QZE_BAD_ARGS);

    // The longer spelling of the host name leads to the same server, so the count stays at 1.
    int rd = qz_ropen("hosta.example.com", path.c_str(), 0, 0);
    ASSERT_GE(rd, 0) << qzerrno;
    EXPECT_EQ(fake.fileServers(), 1u);
    EXPECT_EQ(rfServerCount_(), 1);
    char buf[32] = {};
    EXPECT_EQ(qz_rread(rd, buf, 5), 5);
    EXPECT_EQ(std::string(buf, 5), "hello");
    EXPECT_EQ(qz_rseek(rd, 6, 0), 6);
    // Only 5 of the 11 bytes lie after offset 6, so a larger buffer gives a short read, and the
    // next read returns 0 for end of file.
    EXPECT_EQ(qz_rread(rd, buf, sizeof buf), 5);
    EXPECT_EQ(std::string(buf, 5), "world");
    EXPECT_EQ(qz_rread(rd, buf, sizeof buf), 0);
    qzFileStat st{};
    EXPECT_EQ(qz_rfstat(rd, &st), 0);
    EXPECT_EQ(st.size, 11);
    EXPECT_EQ(qz_rstat("hosta", path.c_str(), &st), 0);
    EXPECT_EQ(st.size, 11);
    EXPECT_EQ(qz_rclose(rd), 0);
    EXPECT_STREQ(qz_rpathquery("hosta", path.c_str()), "ok");
    EXPECT_EQ(qz_runlink("hosta", path.c_str()), 0);
    EXPECT_FALSE(std::filesystem::exists(path));
    EXPECT_EQ(qz_rstat("hosta", path.c_str(), &st), -1);
    // Errors come in two layers: qzerrno says that the file system refused, errno holds the
    // reason.
    EXPECT_EQ(qzerrno, QZE_FILE_SYS);
    EXPECT_EQ(errno, ENOENT);
    EXPECT_EQ(fake.fileServers(), 1u);
    auto execs = seenOf(resReqExec);
    // One execution started the server; the opens, reads and path requests then used its
    // connection and executed nothing more.
    ASSERT_EQ(execs.size(), 1u);
    EXPECT_EQ(execs[0].argv, std::vector<std::string>{"_rf_Server_"});
    EXPECT_EQ(execs[0].options & 0x4, 0x4);
}

TEST_F(ResTest, ServerErrorsAndOverlongReadsAreRefused)
{
    QZ_NEEDS_RARU();
    EXPECT_EQ(qz_rread(0, nullptr, 1), -1);
    EXPECT_EQ(qzerrno, QZE_BAD_ARGS);
    std::string path = tmp("data.bin");
    std::ofstream(path) << "0123456789";
    int fd = qz_ropen("hosta", path.c_str(), 0, 0);
    ASSERT_GE(fd, 0) << qzerrno;
    qzpeer::FakeFileServer *fs = fake.fileServer(0);
    ASSERT_NE(fs, nullptr);
    // Only opens fail from here, so fd stays usable for the read further down.
    fs->failOpens(2);
    EXPECT_EQ(qz_ropen("hosta", path.c_str(), 0, 0), -1);
    EXPECT_EQ(qzerrno, QZE_FILE_SYS);
    EXPECT_EQ(errno, 2);
    fs->failOpens(0);
    fs->overRead(3);
    char buf[4];
    // The buffer is exactly as large as the request, so a longer reply has no room. It is reported
    // as a protocol error, not cut to fit.
    EXPECT_EQ(qz_rread(fd, buf, 4), -1);
    EXPECT_EQ(qzerrno, QZE_PROTOCOL);
}

// A server's error reply that carries a status record all the same: the caller's record is
// left alone, the error is reported, and the connection stays framed for the next request.
TEST_F(ResTest, StatErrorWithABodyLeavesTheCallersRecord)
{
    QZ_NEEDS_RARU();
    std::string path = tmp("st.txt");
    std::ofstream(path) << "0123456789";
    int fd = qz_ropen("hosta", path.c_str(), 0, 0);
    ASSERT_GE(fd, 0) << qzerrno;
    // The fake sends wire numbers, so the local EACCES is translated first; the client turns it
    // back before setting errno.
    fake.fileServer(0)->failStatsWithBody(rfErrnoToWire_(EACCES));
    qzFileStat st{};
    // Values no real file status would give here, so any write into the record shows.
    st.size = -7;
    st.mode = 0x1234;
    EXPECT_EQ(qz_rfstat(fd, &st), -1);
    EXPECT_EQ(qzerrno, QZE_FILE_SYS);
    EXPECT_EQ(errno, EACCES);
    EXPECT_EQ(st.size, -7);
    EXPECT_EQ(st.mode, 0x1234);
    EXPECT_EQ(qz_rstat("hosta", path.c_str(), &st), -1);
    EXPECT_EQ(st.size, -7);
    fake.fileServer(0)->failStatsWithBody(0);
    // The size 10 can come only from a fresh reply, which shows that the refused bodies were read
    // off the connection.
    EXPECT_EQ(qz_rfstat(fd, &st), 0);
    EXPECT_EQ(st.size, 10);
}

// A refusal that carries a body: the body is read off whatever the request, so the next
// request on the same connection gets the server's own answer, not the refusal's leftovers.
TEST_F(ResTest, RefusalBodiesAreReadOffOnEveryRequest)
{
    QZ_NEEDS_RARU();
    std::string path = tmp("refused.bin");
    // The size 999 and the letter r mark a genuine answer, so leftover bytes of a refusal would
    // not pass for one.
    std::ofstream(path) << std::string(999, 'r');
    // One request to refuse: the trace label, the request code, and a call that sends it. The
    // lambdas capture nothing, so they convert to plain function pointers, and each uses just the
    // argument it needs.
    struct Case {
        const char *name;
        int code;
        int (*call)(int fd, const char *path);
    };
    const Case cases[] = {
        {"open", rfReqOpen, [](int, const char *p) { return qz_ropen("hosta", p, RF_O_RDWR, 0); }},
        {"read", rfReqRead,
         [](int fd, const char *) {
             char buf[16];
             return qz_rread(fd, buf, sizeof buf);
         }},
        {"write", rfReqWrite, [](int fd, const char *) { return qz_rwrite(fd, "abc", 3); }},
        {"seek", rfReqSeek, [](int fd, const char *) { return qz_rseek(fd, 5, 0); }},
        {"close", rfReqClose, [](int fd, const char *) { return qz_rclose(fd); }},
    };
    for (const Case &k : cases) {
        // One short body and one far longer than the 16-byte buffer of the read case.
        for (int bodyBytes : {12, 5000}) {
            SCOPED_TRACE(std::string(k.name) + " " + std::to_string(bodyBytes));
            // Opened anew in each round, because the close case uses the descriptor up.
            int fd = qz_ropen("hosta", path.c_str(), RF_O_RDWR, 0);
            ASSERT_GE(fd, 0) << qzerrno;
            // The refusal is meant for the next request with this code only, so the later open and
            // read succeed even in their own cases.
            fake.fileServer(0)->refuseNextWithBody(k.code, rfErrnoToWire_(EACCES), bodyBytes);
            // Cleared so that EACCES must come from this call and not from the round before.
            errno = 0;
            EXPECT_EQ(k.call(fd, path.c_str()), -1);
            EXPECT_EQ(qzerrno, QZE_FILE_SYS);
            EXPECT_EQ(errno, EACCES);

            qzFileStat st{};
            // After a refused close the descriptor is not used again, neither here nor at the end
            // of the round.
            if (k.code != rfReqClose) {
                EXPECT_EQ(qz_rfstat(fd, &st), 0) << qzerrno;
                EXPECT_EQ(st.size, 999);
            }
            int again = qz_ropen("hosta", path.c_str(), 0, 0);
            ASSERT_GE(again, 0) << qzerrno;
            // Emptied so that the 999 of the first status cannot satisfy the second check.
            st = qzFileStat{};
            EXPECT_EQ(qz_rfstat(again, &st), 0) << qzerrno;
            EXPECT_EQ(st.size, 999);
            char buf[8] = {};
            EXPECT_EQ(qz_rread(again, buf, 4), 4);
            EXPECT_EQ(std::string(buf, 4), "rrrr");
            EXPECT_EQ(qz_rclose(again), 0);
            if (k.code != rfReqClose) {
                EXPECT_EQ(qz_rclose(fd), 0);
            }
        }
    }
    // Ten rounds of refusals ran over the same server; a client that dropped the connection and
    // started another would raise this count.
    EXPECT_EQ(fake.fileServers(), 1u);
}

TEST_F(ResTest, DescriptorTableGrowsBy64)
{
    QZ_NEEDS_RARU();
    std::string path = tmp("many.txt");
    std::ofstream(path) << "x";
    int last = -1;
    // Numbers start at 0, so the 65th open gets 64, the first number that does not fit a table of
    // 64.
    for (int i = 0; i < 65; ++i) {
        last = qz_ropen("hosta", path.c_str(), 0, 0);
        ASSERT_GE(last, 0) << i << " " << qzerrno;
    }
    EXPECT_EQ(last, 64);
    EXPECT_EQ(rfDescTableSize_(), 128);
}

TEST_F(ResTest, IdleOlderServerMakesRoomAndStoppedDescriptorsStayRetired)
{
    QZ_NEEDS_RARU();
    std::string path = tmp("f.txt");
    std::ofstream(path) << "abc";
    // Parameter 0 is the maximum number of servers. It must be at least 1, and parameter 1 is not
    // accepted.
    ASSERT_EQ(qz_rfsetparam(0, 1), 0);
    EXPECT_EQ(qz_rfsetparam(0, 0), -1);
    EXPECT_EQ(qz_rfsetparam(1, 5), -1);
    int a = qz_ropen("hosta", path.c_str(), 0, 0);
    ASSERT_GE(a, 0);
    // Busy: hostb's server is added beyond the maximum.
    int b = qz_ropen("hostb", path.c_str(), 0, 0);
    ASSERT_GE(b, 0);
    EXPECT_EQ(rfServerCount_(), 2);
    EXPECT_EQ(qz_rclose(a), 0); // idle now, and more servers than the maximum: stopped
    EXPECT_TRUE(terminatedSoon(fake.fileServer(0)));
    EXPECT_EQ(rfServerCount_(), 1);

    // A server stopped under an open descriptor: the number stays taken until closed.
    ASSERT_EQ(qz_rfsetparam(0, 5), 0);
    EXPECT_EQ(rfTerminate_("hostb"), 0);
    EXPECT_TRUE(terminatedSoon(fake.fileServer(1)));
    EXPECT_EQ(rfTerminate_("hostb"), -1);
    EXPECT_EQ(qzerrno, QZE_BAD_HOST);
    char buf[4];
    EXPECT_EQ(qz_rread(b, buf, 3), -1);
    EXPECT_EQ(qzerrno, QZE_BAD_ARGS);
    int c = qz_ropen("hostc", path.c_str(), 0, 0);
    ASSERT_GE(c, 0);
    // The number of b is still taken, so the new file must get another one.
    EXPECT_NE(c, b);
    // Closing fails because the server is gone.
    EXPECT_EQ(qz_rclose(b), -1);
    EXPECT_EQ(qz_rclose(c), 0);
}

TEST_F(ResTest, NewestServerIsNeverStopped)
{
    QZ_NEEDS_RARU();
    std::string path = tmp("g.txt");
    std::ofstream(path) << "abc";
    ASSERT_EQ(qz_rfsetparam(0, 2), 0);
    ASSERT_GE(qz_ropen("hosta", path.c_str(), 0, 0), 0); // stays open
    int b = qz_ropen("hostb", path.c_str(), 0, 0);
    ASSERT_GE(b, 0);
    ASSERT_EQ(qz_rclose(b), 0); // the newest, idle
    // With two servers at a maximum of 2, neither can make room: hosta has an open file and hostb
    // is the newest. The third server is therefore added beyond the maximum.
    ASSERT_GE(qz_ropen("hostc", path.c_str(), 0, 0), 0);
    EXPECT_EQ(rfServerCount_(), 3);
    EXPECT_FALSE(fake.fileServer(1)->terminated());
}

TEST_F(ResTest, LongPathsTravelInTheOverflowTable)
{
    QZ_NEEDS_RARU();
    std::filesystem::path deep = dir / std::string(120, 'a') / std::string(120, 'b');
    std::filesystem::create_directories(deep);
    // Two names of 120, one of 64 and the separators come to 306 characters, so the path passes
    // 300 wherever the test directory lies.
    std::string path = (deep / (std::string(60, 'c') + ".txt")).string();
    ASSERT_GT(path.size(), 300u);
    std::ofstream(path) << "long";
    qzFileStat st{};
    ASSERT_EQ(qz_rstat("hosta", path.c_str(), &st), 0) << qzerrno;
    EXPECT_EQ(st.size, 4);
    int fd = qz_ropen("hosta", path.c_str(), 0, 0);
    ASSERT_GE(fd, 0) << qzerrno;
    char buf[8];
    EXPECT_EQ(qz_rread(fd, buf, sizeof buf), 4);
    auto paths = fake.fileServer(0)->paths();
    // The status request and the open each carried the path; the read names only its descriptor
    // and adds none.
    ASSERT_EQ(paths.size(), 2u);
    EXPECT_EQ(paths[0], path);
    EXPECT_EQ(paths[1], path);
}
