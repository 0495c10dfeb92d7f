// The interactive hand-over around raru: the job id handed to the descriptor JOBID_FD names
// (raru started after a whole exchange, not after a short one), and a job started by the
// caller's own command that gets no raru.
#include <filesystem>
#include <fstream>
#include <thread>

#if !defined(_WIN32)
#include <sys/socket.h>
#include <unistd.h>
#endif

#include "batch/submit/interactive.h"
#include "batch/submit/road.h"
#include "submit_testutil.h"

namespace fs = std::filesystem;

namespace
{

// Submits an interactive job to a test daemon that answers with job 88, and replaces raru with a
// logging one.
class HandOverTest : public subtest::SubmitRoadTest
{
  protected:
    void SetUp() override
    {
        SubmitRoadTest::SetUp();
#if defined(_WIN32)
        GTEST_SKIP() << "raru's socket number is a Windows handle there; shown on Linux";
#else
        log = installRaruHand();
        // The exit code the replaced raru is to end with; the first test expects to read this 5
        // back.
        roadtest::setEnv("RARU_HAND_CODES", "5");
        roadtest::setEnv("DOZO_QUIET", "y");
        p.command = const_cast<char *>("sleep 10");
        // The zero-initialised parameters would otherwise carry 0 for every limit, and so would
        // the migration threshold below; both are set to -1.
        for (int &l : p.rLimits)
            l = -1;
        p.migThreshold = -1;
        p.options |= QZB_SUB_INTERACTIVE;
        mbd.main().setReply(QZBR_SUBMIT, 0, subtest::submitBody(88, 0));
        // Clears the recorded raru exit, so a code left by an earlier test cannot be taken for
        // this one's.
        qzbRaruExitReset_();
#endif
    }
    void TearDown() override
    {
        for (const char *v : {"RARU_HAND_LOG", "RARU_HAND_CODES", "DOZO_QUIET", "JOBID_FD"})
            roadtest::unsetEnv(v);
        releaseSubmitParams_(&p);
        SubmitRoadTest::TearDown();
    }
    // Counts the lines in the log, one for each start of raru. If the file was never created, the
    // loop reads nothing and the result is 0.
    int raruRuns()
    {
        std::ifstream in(log);
        int n = 0;
        for (std::string l; std::getline(in, l);)
            n++;
        return n;
    }
    submitParams p{};
    submitReply reply{};
    std::string log;
};

#if !defined(_WIN32)
// The peer on the other end of JOBID_FD: reads the 8-byte job id, then answers 4 bytes or
// closes without an answer.
struct JobIdPeer {
    // Entry 0 goes to the submitting side through JOBID_FD; entry 1 belongs to the thread, which
    // closes it.
    int fds[2] = {-1, -1};
    long long got = 0;
    std::thread t;
    explicit JobIdPeer(bool answer)
    {
        EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
        t = std::thread([this, answer] {
            char buf[8];
            size_t n = 0;
            // A stream socket may deliver the 8 bytes in pieces, so reading goes on until all are
            // there or the other side ends.
            while (n < sizeof buf) {
                ssize_t r = read(fds[1], buf + n, sizeof buf - n);
                if (r <= 0)
                    break;
                n += static_cast<size_t>(r);
            }
            // Copied only when the id is complete and in the machine's own byte order; otherwise
            // got stays 0.
            if (n == sizeof buf)
                memcpy(&got, buf, sizeof got);
            if (answer) {
                EXPECT_EQ(write(fds[1], "okay", 4), 4);
            }
            // Without an answer this close is what the submitting side sees: the end of the stream
            // in place of the 4 bytes.
            close(fds[1]);
        });
        roadtest::setEnv("JOBID_FD", std::to_string(fds[0]).c_str());
    }
    void wait()
    {
        // A thread can be joined only once, so the test may wait by itself and the destructor's
        // later call does nothing.
        if (t.joinable())
            t.join();
    }
    ~JobIdPeer() { wait(); }
};
#endif

TEST_F(HandOverTest, JobIdHandedOverBeforeRaru)
{
#if !defined(_WIN32)
    {
        JobIdPeer peer(true);
        EXPECT_EQ(qzb_submit(&p, &reply), 88);
        // The thread writes got, so it must be joined before the value is read.
        peer.wait();
        EXPECT_EQ(peer.got, 88);
    }
    int code = -1;
    // A return of 1 means an exit code was recorded, and code then holds it.
    ASSERT_EQ(qzbRaruExitCode_(&code), 1);
    EXPECT_EQ(code, 5);
    EXPECT_EQ(raruRuns(), 1);
#endif
}

TEST_F(HandOverTest, ShortExchangeReturnsTheJobWithoutRaru)
{
#if !defined(_WIN32)
    {
        // The peer takes the id but sends no answer. The job already exists by then, so its id 88
        // is still returned and only the start of raru is left out.
        JobIdPeer peer(false);
        EXPECT_EQ(qzb_submit(&p, &reply), 88);
    }
    int code = -1;
    EXPECT_EQ(qzbRaruExitCode_(&code), 0);
    EXPECT_EQ(raruRuns(), 0);
#endif
}

TEST_F(HandOverTest, StartCommandJobsGetNoRaru)
{
#if !defined(_WIN32)
    // This flag marks a job started by the caller's own command: the submission succeeds, but no
    // raru runs and no exit code is recorded.
    p.options2 |= QZB_SUB2_START_CMD;
    EXPECT_EQ(qzb_submit(&p, &reply), 88);
    int code = -1;
    EXPECT_EQ(qzbRaruExitCode_(&code), 0);
    EXPECT_EQ(raruRuns(), 0);
#endif
}

} // namespace
