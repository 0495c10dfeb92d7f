// Control pipes: the protocol as the owner serves it in job and process mode (raw requests and
// their exact answers), the usage exchange, strangers refused, the pipe's access list, and the
// requester's side.
#include <gtest/gtest.h>

#include <aclapi.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "base/rexec/xdrusage.h"
#include "base/winport/ctrlpipe.h"
#include "base/winport/proctable.h"
#include "proc_testutil.h"

namespace
{

std::string myUser()
{
    char name[256] = "";
    DWORD len = sizeof name;
    GetUserNameA(name, &len);
    return name;
}

// A control pipe served on a thread of its own until the test ends.
class PipeServer
{
  public:
    PipeServer(int id, int mode) : mode_(mode)
    {
        cntlPipeName_(name_, sizeof name_, nullptr,
                      mode == CNTL_MODE_JOB ? CNTL_PIPE_JOB : CNTL_PIPE_PROCESS, id);
        const std::string me = myUser();
        pipe_ = createCntlPipe_(name_, me.c_str(), nullptr);
        if (pipe_ != nullptr)
            thread_ = std::thread([this] {
                while (!stop_)
                    if (sigCntlPipeWait_(pipe_, mode_, 50) > 0)
                        ++ended_;
            });
    }
    ~PipeServer()
    {
        stop_ = true;
        if (thread_.joinable())
            thread_.join();
        if (pipe_ != nullptr)
            CloseHandle(pipe_);
    }
    HANDLE pipe() const { return pipe_; }
    const char *name() const { return name_; }
    int ended() const { return ended_; }

    // One raw request and the owner's first answer.
    std::string ask(const std::string &request, HANDLE *keep = nullptr)
    {
        HANDLE h = INVALID_HANDLE_VALUE;
        const DWORD start = GetTickCount();
        while (h == INVALID_HANDLE_VALUE && GetTickCount() - start < 30000) {
            h = CreateFileA(name_, CNTL_PIPE_ACCESS, 0, nullptr, OPEN_EXISTING, 0, nullptr);
            if (h == INVALID_HANDLE_VALUE)
                WaitNamedPipeA(name_, 100);
        }
        if (h == INVALID_HANDLE_VALUE)
            return "<no pipe>";
        DWORD mode = PIPE_READMODE_MESSAGE;
        SetNamedPipeHandleState(h, &mode, nullptr, nullptr);
        DWORD n = 0;
        WriteFile(h, request.c_str(), static_cast<DWORD>(request.size() + 1), &n, nullptr);
        char reply[65] = "";
        if (!ReadFile(h, reply, 64, &n, nullptr))
            n = 0;
        reply[n] = '\0';
        if (keep != nullptr)
            *keep = h;
        else
            CloseHandle(h);
        return reply;
    }

  private:
    int mode_;
    char name_[CNTL_PIPE_NAME_MAX] = "";
    HANDLE pipe_ = nullptr;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::atomic<int> ended_{0};
};

// Waits until done() holds (a generous deadline): false when it never did.
template <typename Done> bool waitUntil(Done done)
{
    const DWORD start = GetTickCount();
    while (!done()) {
        if (GetTickCount() - start > 30000)
            return false;
        Sleep(5);
    }
    return true;
}

class CntlPipe : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        ASSERT_EQ(initWinLib(), 0);
        saved = jobState_;
        memset(&jobState_, 0, sizeof jobState_);
        jobState_.idUpg = static_cast<int>(GetCurrentProcessId());
        jobState_.state = JOB_RUNNING;
        const std::string me = myUser();
        strcpy(jobState_.cntlUser1, me.c_str());
    }
    void TearDown() override { jobState_ = saved; }
    jobCntlState saved;
};

TEST_F(CntlPipe, JobModeAnswers)
{
    PipeServer server(900001, CNTL_MODE_JOB);
    ASSERT_NE(server.pipe(), nullptr);
    struct Case {
        int stateBefore;
        const char *request;
        const char *answer;
        int stateAfter;
    } cases[] = {
        {JOB_RUNNING, "1024 15 0", "1025 1027", JOB_RUNNING},
        {JOB_STOPPED, "1024 15 0", "1025 15", JOB_RUNNING},
        {JOB_RUNNING, "1024 16 0", "1025 16", JOB_STOPPED},
        {JOB_STOPPED, "1024 16 0", "1025 1027", JOB_STOPPED},
        {JOB_RUNNING, "hello", "1025 1030", JOB_RUNNING},
        {JOB_RUNNING, "1024 15", "1025 1030", JOB_RUNNING},
        {JOB_RUNNING, "1033 6 0 1234", "1025 1029", JOB_RUNNING},
        {JOB_RUNNING, "1033 7 0 1234", "1025 7", JOB_RUNNING},
        {JOB_RUNNING, "1024 6 0", "1025 6", JOB_RUNNING},
        {JOB_RUNNING, "1024 20 0", "1025 1029", JOB_RUNNING},
        {JOB_RUNNING, "1024 0 0", "1025 1029", JOB_RUNNING},
    };
    for (const Case &c : cases) {
        jobState_.state = c.stateBefore;
        EXPECT_EQ(server.ask(c.request), c.answer) << c.request;
        EXPECT_EQ(jobState_.state, c.stateAfter) << c.request;
    }
}

TEST_F(CntlPipe, StrangersAreRefusedEveryRequest)
{
    strcpy(jobState_.cntlUser1, "qz-nobody-1");
    strcpy(jobState_.cntlUser2, "qz-nobody-2");
    PipeServer server(900002, CNTL_MODE_JOB);
    ASSERT_NE(server.pipe(), nullptr);
    jobState_.state = JOB_STOPPED;
    // Malformed requests and an exception without a kill get the same answer as any other:
    // who asks is checked first.
    for (const char *request :
         {"1024 15 0", "1024 7 0", "1024 1026 0", "1024 12 0", "x", "1033 15 0 3221225477"})
        EXPECT_EQ(server.ask(request), "1025 1028") << request;
    EXPECT_EQ(jobState_.state, JOB_STOPPED);
}

TEST_F(CntlPipe, UsageExchange)
{
    // The requester believes only the process the pipe's name gives: this one.
    const int self = static_cast<int>(GetCurrentProcessId());
    PipeServer server(self, CNTL_MODE_JOB);
    ASSERT_NE(server.pipe(), nullptr);
    // Raw: the owner answers 1026, waits for the go-ahead, then sends length and record.
    HANDLE h = nullptr;
    ASSERT_EQ(server.ask("1024 1026 0", &h), "1025 1026");
    DWORD n = 0;
    ASSERT_TRUE(WriteFile(h, "1025 1031", 10, &n, nullptr));
    char buf[256];
    ASSERT_TRUE(ReadFile(h, buf, sizeof buf, &n, nullptr));
    CloseHandle(h);
    uint32_t len = 0;
    memcpy(&len, buf, 4);
    EXPECT_EQ(len, 16u * 1 + 60); // one entry: the starting process
    ASSERT_EQ(n, 4 + len);
    int32_t words[10];
    memcpy(words, buf + 4, sizeof words);
    EXPECT_EQ(words[4], 1);               // npids
    EXPECT_EQ(words[5], jobState_.idUpg); // pid
    EXPECT_EQ(words[6], jobState_.idUpg); // its group
    EXPECT_EQ(words[7], 1);               // npgids
    EXPECT_EQ(words[8], jobState_.idUpg); // the group
    EXPECT_EQ(words[9], 1);               // threads
    // Through the requester.
    jRusage usage{};
    EXPECT_EQ(sigCntlRequest_(nullptr, self, 0, CNTL_USAGE, &usage, 0, PROC_OPT_JOB), 0);
    EXPECT_EQ(usage.npids, 1);
    ASSERT_NE(usage.pidInfo, nullptr);
    EXPECT_EQ(usage.pidInfo[0].pid, jobState_.idUpg);
    EXPECT_EQ(usage.nthreads, 1);
    free(usage.pidInfo);
    free(usage.pgid);
    EXPECT_EQ(sigCntlRequest_(nullptr, self, 0, CNTL_USAGE, nullptr, 0, PROC_OPT_JOB),
              CNTL_BAD_REQUEST);
}

// A client that connects and says nothing is dropped after the serving time-out with the
// failure answer; the next client is served.
TEST_F(CntlPipe, SilentClientIsDroppedAndTheNextServed)
{
    PipeServer server(900008, CNTL_MODE_JOB);
    ASSERT_NE(server.pipe(), nullptr);
    HANDLE silent = INVALID_HANDLE_VALUE;
    const DWORD start = GetTickCount();
    while (silent == INVALID_HANDLE_VALUE && GetTickCount() - start < 30000) {
        silent =
            CreateFileA(server.name(), CNTL_PIPE_ACCESS, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        if (silent == INVALID_HANDLE_VALUE)
            WaitNamedPipeA(server.name(), 100);
    }
    ASSERT_NE(silent, INVALID_HANDLE_VALUE);
    // Blocks until the owner gives up on it: the answer, then the disconnect.
    char buf[65] = "";
    DWORD n = 0;
    if (ReadFile(silent, buf, 64, &n, nullptr))
        buf[n] = '\0';
    EXPECT_STREQ(buf, "1025 1029");
    EXPECT_FALSE(ReadFile(silent, buf, 64, &n, nullptr));
    CloseHandle(silent);
    jobState_.state = JOB_STOPPED;
    EXPECT_EQ(server.ask("1024 15 0"), "1025 15");
    EXPECT_EQ(jobState_.state, JOB_RUNNING);
}

TEST_F(CntlPipe, RequesterResults)
{
    const int self = static_cast<int>(GetCurrentProcessId());
    PipeServer server(self, CNTL_MODE_JOB);
    ASSERT_NE(server.pipe(), nullptr);
    jobState_.state = JOB_STOPPED;
    EXPECT_EQ(sigCntlRequest_(nullptr, self, 0, PORT_SIGCONT, nullptr, 0, PROC_OPT_JOB), 0);
    EXPECT_EQ(jobState_.state, JOB_RUNNING);
    EXPECT_EQ(sigCntlRequest_(nullptr, self, 0, PORT_SIGCONT, nullptr, 0, PROC_OPT_JOB),
              CNTL_REPLY); // already running: answered 1027
    EXPECT_EQ(sigCntlRequest_(nullptr, self, 0, 0, nullptr, 0, PROC_OPT_JOB), 0);
    // Nobody listens on the process pipe of that id.
    EXPECT_EQ(sigCntlRequest_(nullptr, 900004, 0, PORT_SIGTERM, nullptr, 0, 0), -1);
}

// Whoever creates a job's pipe name first, here a plain pipe that answers every request as
// done, hears no request and is not believed: the job's pipe is served by the job's process.
TEST_F(CntlPipe, AnImpostorPipeIsRefused)
{
    const int fake = 515151;
    char name[CNTL_PIPE_NAME_MAX];
    ASSERT_EQ(cntlPipeName_(name, sizeof name, nullptr, CNTL_PIPE_JOB, fake), 0);
    HANDLE pipe = CreateNamedPipeA(name, PIPE_ACCESS_DUPLEX,
                                   PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT, 1, 64, 64,
                                   30000, nullptr);
    ASSERT_NE(pipe, INVALID_HANDLE_VALUE);
    std::atomic<bool> done{false};
    std::string heard;
    std::thread impostor([&] {
        if (ConnectNamedPipe(pipe, nullptr) || GetLastError() == ERROR_PIPE_CONNECTED) {
            char msg[65] = "";
            DWORD n = 0;
            if (ReadFile(pipe, msg, 64, &n, nullptr)) {
                heard.assign(msg, n);
                int code = 0;
                int sig = 0;
                sscanf(msg, "%d %d", &code, &sig);
                const std::string reply = "1025 " + std::to_string(sig);
                WriteFile(pipe, reply.c_str(), static_cast<DWORD>(reply.size() + 1), &n, nullptr);
                FlushFileBuffers(pipe);
            }
        }
        done = true;
    });
    EXPECT_EQ(sigCntlRequest_(nullptr, fake, 0, PORT_SIGKILL, nullptr, 0, PROC_OPT_JOB), -1);
    if (!done) { // release the impostor if no request ever connected
        HANDLE h = CreateFileA(name, CNTL_PIPE_ACCESS, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        if (h != INVALID_HANDLE_VALUE)
            CloseHandle(h);
    }
    impostor.join();
    EXPECT_EQ(heard, "");
    CloseHandle(pipe);
}

TEST_F(CntlPipe, KillEndsEveryProcessOfTheJob)
{
    if (!proctest::haveStub())
        GTEST_SKIP() << "the stub child program is not built";
    proctest::Argv argv = proctest::stubArgv({"sleep", "30000"});
    procInfo info{};
    ASSERT_EQ(procStart_(argv.get(), nullptr, PROC_UNMANAGED, nullptr, &info), 0);
    jobProcEnt proc{static_cast<DWORD>(info.pid), info.hProcess};
    jobThreadEnt thread{static_cast<DWORD>(info.tid), info.hThread};
    jobState_.procs = &proc;
    jobState_.numProcs = 1;
    jobState_.threads = &thread;
    jobState_.numThreads = 1;
    PipeServer server(900005, CNTL_MODE_JOB);
    ASSERT_NE(server.pipe(), nullptr);
    EXPECT_EQ(server.ask("1024 7 0"), "1025 7");
    EXPECT_EQ(jobState_.state, JOB_KILLED);
    EXPECT_EQ(jobState_.numProcs, 0);
    ASSERT_TRUE(waitUntil([&] { return server.ended() != 0; }));
    EXPECT_EQ(server.ended(), 1); // the serving thread learns the job is over
    // The handles went with the job; look at the process anew.
    HANDLE h = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_INFORMATION, FALSE, info.pid);
    if (h != nullptr) {
        EXPECT_EQ(WaitForSingleObject(h, 10000), WAIT_OBJECT_0);
        DWORD code = 0;
        GetExitCodeProcess(h, &code);
        EXPECT_EQ(code, static_cast<DWORD>(PORT_KILL_CODE));
        CloseHandle(h);
    }
}

std::atomic<int> usr1Calls{0};
void onUsr1(int sig)
{
    if (sig == PORT_SIGUSR1)
        ++usr1Calls;
}

TEST_F(CntlPipe, ProcessModeAnswers)
{
    const std::string me = myUser();
    // The process's own pipe (when an earlier case made it) keeps its users afterwards.
    char savedUser1[PROC_USER_MAX];
    char savedUser2[PROC_USER_MAX];
    EnterCriticalSection(&procTable_.lock);
    memcpy(savedUser1, procTable_.procUser1, sizeof savedUser1);
    memcpy(savedUser2, procTable_.procUser2, sizeof savedUser2);
    strcpy(procTable_.procUser1, me.c_str());
    procTable_.procUser2[0] = '\0';
    procTable_.handlers[PORT_SIGUSR1] = onUsr1;
    LeaveCriticalSection(&procTable_.lock);
    usr1Calls = 0;
    PipeServer server(900006, CNTL_MODE_PROCESS);
    ASSERT_NE(server.pipe(), nullptr);
    EXPECT_EQ(server.ask("1024 12 0"), "1025 12");
    ASSERT_TRUE(waitUntil([] { return usr1Calls != 0; }));
    EXPECT_EQ(usr1Calls.load(), 1);
    // The process hosting the library is never ended through its pipe.
    EXPECT_EQ(server.ask("1024 7 0"), "1025 1030");
    EXPECT_EQ(server.ask("1024 15 0"), "1025 1030");
    EXPECT_EQ(server.ask("1024 1026 0"), "1025 1030");
    EXPECT_EQ(server.ask("1024 40 0"), "1025 1030");
    EXPECT_EQ(server.ask("1024 13 0"), "1025 13"); // default handler: nothing done
    EnterCriticalSection(&procTable_.lock);
    strcpy(procTable_.procUser1, "qz-nobody-1");
    LeaveCriticalSection(&procTable_.lock);
    EXPECT_EQ(server.ask("1024 12 0"), "1025 1028");
    EnterCriticalSection(&procTable_.lock);
    memcpy(procTable_.procUser1, savedUser1, sizeof savedUser1);
    memcpy(procTable_.procUser2, savedUser2, sizeof savedUser2);
    procTable_.handlers[PORT_SIGUSR1] = PROC_SIG_DFL;
    LeaveCriticalSection(&procTable_.lock);
}

TEST_F(CntlPipe, PipeHasAnExplicitAccessList)
{
    char name[CNTL_PIPE_NAME_MAX];
    ASSERT_EQ(cntlPipeName_(name, sizeof name, nullptr, CNTL_PIPE_JOB, 900007), 0);
    EXPECT_STREQ(name, "\\\\.\\pipe\\QZMJobCntl.900007");
    ASSERT_EQ(cntlPipeName_(name, sizeof name, "hostA", CNTL_PIPE_PROCESS, 12), 0);
    EXPECT_STREQ(name, "\\\\hostA\\pipe\\QZMPTCntl.12");
    ASSERT_EQ(cntlPipeName_(name, sizeof name, nullptr, CNTL_PIPE_JOB, 900007), 0);
    HANDLE pipe = createCntlPipe_(name, "qz-nobody-1", nullptr);
    ASSERT_NE(pipe, nullptr);
    // One instance only: a second owner of the name is refused (wine does not enforce it).
    if (!proctest::underWine()) {
        EXPECT_EQ(createCntlPipe_(name, nullptr, nullptr), nullptr);
    }
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR sd = nullptr;
    ASSERT_EQ(GetSecurityInfo(pipe, SE_KERNEL_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr,
                              &dacl, nullptr, &sd),
              static_cast<DWORD>(ERROR_SUCCESS));
    ASSERT_NE(dacl, nullptr); // never "everyone may"
    ACL_SIZE_INFORMATION info{};
    ASSERT_TRUE(GetAclInformation(dacl, &info, sizeof info, AclSizeInformation));
    EXPECT_EQ(info.AceCount, 3u); // the owner, SYSTEM, administrators (the unknown user: none)
    bool system = false;
    bool admins = false;
    for (DWORD i = 0; i < info.AceCount; ++i) {
        void *ace = nullptr;
        ASSERT_TRUE(GetAce(dacl, i, &ace));
        PSID sid = &static_cast<ACCESS_ALLOWED_ACE *>(ace)->SidStart;
        // Read and write data, never another instance of the name.
        const ACCESS_MASK mask = static_cast<ACCESS_ALLOWED_ACE *>(ace)->Mask;
        EXPECT_EQ(mask & (FILE_CREATE_PIPE_INSTANCE | GENERIC_WRITE | GENERIC_ALL), 0u) << i;
        EXPECT_EQ(mask & (FILE_READ_DATA | FILE_WRITE_DATA), FILE_READ_DATA | FILE_WRITE_DATA) << i;
        system = system || IsWellKnownSid(sid, WinLocalSystemSid);
        admins = admins || IsWellKnownSid(sid, WinBuiltinAdministratorsSid);
    }
    EXPECT_TRUE(system);
    EXPECT_TRUE(admins);
    LocalFree(sd);
    CloseHandle(pipe);
}

} // namespace
