// Network drives and UNC paths through fake network calls, the command processor's UNC switch
// in a private registry branch, and pipe requests answered by a pipe server in the test.
#include <gtest/gtest.h>

#include <windows.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "base/runtime/log.h"
#include "base/runtime/logsink_fixture.h"
#include "base/winport/netdrive_seam.h"
#include "base/port/port_netdrive.h"

namespace
{

// What the fake network calls saw and answer.
struct FakeNet {
    int useCalls = 0;
    std::string remote;
    // Anything but NO_ERROR makes fakeUse return before it touches its output arguments, as a
    // failed connection does.
    DWORD useResult = NO_ERROR;
    std::string local = "Z:";
    int cancelCalls = 0;
    std::string cancelled;
    DWORD cancelFlags = 0;
    BOOL cancelForce = FALSE;
    int universalCalls = 0;
    std::string asked;
    std::string unc; // empty: not a network drive
};
// Shared by the three fakes, which are plain function pointers with no context argument;
// NetDriveTest::SetUp replaces it, so no counts or answers carry over between tests.
FakeNet net;

DWORD WINAPI fakeUse(HWND, LPNETRESOURCEA resource, LPCSTR, LPCSTR, DWORD flags, LPSTR access,
                     LPDWORD accessSize, LPDWORD result)
{
    net.useCalls++;
    net.remote = resource->lpRemoteName;
    EXPECT_EQ(resource->dwType, static_cast<DWORD>(RESOURCETYPE_DISK));
    EXPECT_EQ(resource->lpLocalName, nullptr);
    EXPECT_EQ(flags, static_cast<DWORD>(CONNECT_REDIRECT));
    // Leaves access and result unwritten, so a caller that used them after an error would show up
    // in its path.
    if (net.useResult != NO_ERROR)
        return net.useResult;
    EXPECT_EQ(*accessSize, 1024u);
    strcpy(access, net.local.c_str());
    *result = CONNECT_LOCALDRIVE;
    return NO_ERROR;
}

// The answer is neither 0 nor 1, so DrivesDisconnect can tell a code handed through from one
// chosen without a network call.
DWORD WINAPI fakeCancel(LPCSTR name, DWORD flags, WINBOOL force)
{
    net.cancelCalls++;
    net.cancelled = name;
    net.cancelFlags = flags;
    net.cancelForce = force;
    return 2250; // ERROR_NOT_CONNECTED: handed back as it is
}

DWORD WINAPI fakeUniversal(LPCSTR path, DWORD level, LPVOID buffer, LPDWORD size)
{
    net.universalCalls++;
    net.asked = path;
    EXPECT_EQ(level, static_cast<DWORD>(UNIVERSAL_NAME_INFO_LEVEL));
    if (net.unc.empty())
        return ERROR_NOT_CONNECTED;
    auto *info = static_cast<UNIVERSAL_NAME_INFOA *>(buffer);
    // The text goes right behind the structure in the caller's own buffer, and lpUniversalName
    // points into it, so it is valid only as long as that buffer is.
    char *text = static_cast<char *>(buffer) + sizeof(UNIVERSAL_NAME_INFOA);
    // The extra byte is for the terminator: an 18-character UNC form needs the structure's size
    // plus 19.
    if (*size < sizeof(UNIVERSAL_NAME_INFOA) + net.unc.size() + 1)
        return ERROR_MORE_DATA;
    strcpy(text, net.unc.c_str());
    info->lpUniversalName = text;
    return NO_ERROR;
}

class NetDriveTest : public LogSinkTest
{
  protected:
    void SetUp() override
    {
        LogSinkTest::SetUp();
        net = FakeNet();
        netDriveSetFns_(fakeUse, fakeCancel, fakeUniversal);
    }
    void TearDown() override
    {
        // The fakes go before the base class is torn down, so tests outside this fixture do not
        // run into them.
        netDriveSetFns_(nullptr, nullptr, nullptr);
        LogSinkTest::TearDown();
    }
};

// The path is split behind the share: of \\srv\share\dir\file, \\srv\share goes to the network
// call, Z: comes back, and the kept rest makes Z:\dir\file. Leading blanks and tabs are dropped. A
// server without a share, a drive path or forward slashes give 1 with no call and an unchanged
// path.
TEST_F(NetDriveTest, SharesMapToADrive)
{
    struct Case {
        const char *path;
        int result;
        const char *after;
        const char *remote; // nullptr: no connection attempt
    } cases[] = {
        {"\\\\srv\\share\\dir\\file", 0, "Z:\\dir\\file", "\\\\srv\\share"},
        {"\\\\srv\\share", 0, "Z:", "\\\\srv\\share"},
        {"\\\\srv\\share\\", 0, "Z:\\", "\\\\srv\\share"},
        {" \t\\\\srv\\share\\x", 0, "Z:\\x", "\\\\srv\\share"},
        {"\\\\srv", 1, "\\\\srv", nullptr},
        {"C:\\x", 1, "C:\\x", nullptr},
        {"/srv/share", 1, "/srv/share", nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path);
        // Only the count is reset for a case; net.remote keeps its last value, which is why it is
        // compared only where a call is expected.
        net.useCalls = 0;
        // The path is rewritten in place, so the call needs a writable copy of the literal.
        char path[UNC_PATH_SIZE];
        strcpy(path, c.path);
        EXPECT_EQ(getNetUseConnection(path), c.result);
        EXPECT_STREQ(path, c.after);
        EXPECT_EQ(net.useCalls, c.remote != nullptr ? 1 : 0);
        if (c.remote != nullptr) {
            EXPECT_EQ(net.remote, c.remote);
        }
    }
    EXPECT_EQ(getNetUseConnection(nullptr), 1);
    EXPECT_NE(logged().find("getNetUseConnection: NULL input"), std::string::npos);

    // A failed connection gives its error and leaves the path.
    net.useResult = ERROR_BAD_NET_NAME;
    char path[] = "\\\\srv\\missing\\x";
    EXPECT_EQ(getNetUseConnection(path), ERROR_BAD_NET_NAME);
    EXPECT_STREQ(path, "\\\\srv\\missing\\x");
    EXPECT_NE(logged().find("getNetUseConnection: WNetUseConnection failed: "), std::string::npos);

    // A local name longer than the path it would replace is not written over the caller's
    // buffer.
    net.useResult = NO_ERROR;
    net.local = std::string(40, 'L');
    char small[] = "\\\\s\\t\\u";
    EXPECT_EQ(getNetUseConnection(small), ERROR_MORE_DATA);
    EXPECT_STREQ(small, "\\\\s\\t\\u");
}

TEST_F(NetDriveTest, DrivesDisconnect)
{
    // Leading blanks are skipped and only the drive part, Z:, is passed on, without the folder
    // behind it.
    EXPECT_EQ(cancelNetUseConnection("  Z:\\data"), 2250);
    EXPECT_EQ(net.cancelled, "Z:");
    EXPECT_EQ(net.cancelFlags, static_cast<DWORD>(CONNECT_UPDATE_PROFILE));
    EXPECT_TRUE(net.cancelForce);
    EXPECT_EQ(cancelNetUseConnection("\\\\srv\\share"), 0);
    EXPECT_EQ(cancelNetUseConnection(""), 0);
    EXPECT_EQ(cancelNetUseConnection(nullptr), 1);
    // One call after four requests: the share, the empty string and the null pointer were answered
    // without reaching the network function.
    EXPECT_EQ(net.cancelCalls, 1);
}

TEST_F(NetDriveTest, PathsOnNetworkDrivesTakeTheirUncForm)
{
    net.unc = "\\\\srv\\share\\data\\x";
    char path[UNC_PATH_SIZE] = "Z:/data/x";
    // On char pointers this compares addresses: the result is the caller's own buffer, rewritten
    // in place. The text is checked separately below.
    EXPECT_EQ(getUNCPath(path), path);
    // The question is asked with backslashes, yet the C:/local/x case below must come back with
    // its slashes, so the converted form may reach the caller only on success.
    EXPECT_EQ(net.asked, "Z:\\data\\x");
    EXPECT_STREQ(path, "\\\\srv\\share\\data\\x");

    // Not on a network drive: left exactly as it was.
    net.unc.clear();
    strcpy(path, "C:/local/x");
    EXPECT_STREQ(getUNCPath(path), "C:/local/x");
    EXPECT_EQ(getUNCPath(nullptr), nullptr);

    // Over-long paths and UNC forms that would not fit are left alone.
    net.unc = std::string(UNC_PATH_SIZE, 'u');
    // A UNC form of UNC_PATH_SIZE characters has no room left for its terminator in a buffer of
    // that size.
    strcpy(path, "Z:\\x");
    EXPECT_STREQ(getUNCPath(path), "Z:\\x");
    std::string longPath(UNC_PATH_SIZE, 'p');
    int calls = net.universalCalls;
    std::vector<char> buf(longPath.begin(), longPath.end());
    buf.push_back('\0');
    getUNCPath(buf.data());
    // An unchanged count shows that the over-long path was turned away before the network function
    // was asked.
    EXPECT_EQ(net.universalCalls, calls);

    net.unc = "\\\\srv\\share\\cwd";
    char cwd[UNC_CURDIR_SIZE] = "";
    EXPECT_STREQ(getUNCCurrentDir(cwd), "\\\\srv\\share\\cwd");
    net.unc.clear();
    char plain[UNC_CURDIR_SIZE] = "";
    char expected[UNC_CURDIR_SIZE] = "";
    GetCurrentDirectoryA(sizeof expected, expected);
    EXPECT_STREQ(getUNCCurrentDir(plain), expected);
}

// Uses no fixture, so no fakes are installed. It expects drive C: and the current directory to be
// local.
TEST(NetDriveSystem, LocalPathsStayWithTheSystemCalls)
{
    char path[UNC_PATH_SIZE] = "C:/windows";
    EXPECT_STREQ(getUNCPath(path), "C:/windows");
    char cwd[UNC_CURDIR_SIZE] = "";
    char expected[UNC_CURDIR_SIZE] = "";
    GetCurrentDirectoryA(sizeof expected, expected);
    EXPECT_STREQ(getUNCCurrentDir(cwd), expected);
}

// HKEY_CURRENT_USER is redirected to a private key for the test.
class UncCheckTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        // The process id keeps test runs that overlap out of each other's keys.
        name = "Software\\QzmTests\\UncCheck" + std::to_string(GetCurrentProcessId());
        ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, name.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                                  nullptr, &root, nullptr),
                  ERROR_SUCCESS);
        // From here on HKEY_CURRENT_USER means root in this process, so setDisableUNCCheck cannot
        // change the user's real setting.
        ASSERT_EQ(RegOverridePredefKey(HKEY_CURRENT_USER, root), ERROR_SUCCESS);
    }
    void TearDown() override
    {
        // This must come first: the deletions below name their keys through HKEY_CURRENT_USER and
        // would otherwise search inside the private key.
        RegOverridePredefKey(HKEY_CURRENT_USER, nullptr);
        RegCloseKey(root);
        RegDeleteTreeA(HKEY_CURRENT_USER, name.c_str());
        // RegDeleteKeyA refuses a key that still has subkeys, so the parent stays while another
        // run has its own key there.
        RegDeleteKeyA(HKEY_CURRENT_USER, "Software\\QzmTests");
    }
    static LONG readValue(DWORD *value)
    {
        DWORD size = sizeof *value;
        return RegGetValueA(HKEY_CURRENT_USER, "Software\\Microsoft\\Command Processor",
                            "DisableUNCCheck", RRF_RT_REG_DWORD, nullptr, value, &size);
    }
    std::string name;
    HKEY root = nullptr;
};

TEST_F(UncCheckTest, SetOnceAndNeverChanged)
{
    // Neither 0 nor 1, so a value left over from here cannot pass for one that was read.
    DWORD value = 7;
    ASSERT_NE(readValue(&value), ERROR_SUCCESS);
    setDisableUNCCheck();
    ASSERT_EQ(readValue(&value), ERROR_SUCCESS);
    EXPECT_EQ(value, 1u);

    // A value that is already there wins, even 0: the second call must not turn it back into 1.
    DWORD zero = 0;
    ASSERT_EQ(RegSetKeyValueA(HKEY_CURRENT_USER, "Software\\Microsoft\\Command Processor",
                              "DisableUNCCheck", REG_DWORD, &zero, sizeof zero),
              ERROR_SUCCESS);
    setDisableUNCCheck();
    ASSERT_EQ(readValue(&value), ERROR_SUCCESS);
    EXPECT_EQ(value, 0u);
}

// A pipe server of one instance in the test: it answers one request with a given reply.
class PipeServer
{
  public:
    // The pipe exists once the constructor returns, so a client can open it before the serving
    // thread runs. The timeout applies to clients that wait with the pipe's default.
    PipeServer(const std::string &name, DWORD defaultTimeoutMs = 2000)
    {
        pipe_ = CreateNamedPipeA(name.c_str(), PIPE_ACCESS_DUPLEX,
                                 PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT, 1, 4096,
                                 4096, defaultTimeoutMs, nullptr);
    }
    ~PipeServer()
    {
        // The thread uses pipe_ and request, so it must end before the handle is closed. After
        // serve() a client has to connect, or this join does not return.
        if (thread_.joinable())
            thread_.join();
        if (pipe_ != INVALID_HANDLE_VALUE)
            CloseHandle(pipe_);
    }
    bool ok() const { return pipe_ != INVALID_HANDLE_VALUE; }
    HANDLE handle() const { return pipe_; }
    // Serves one client: reads its request and writes reply (nothing when withReply is false).
    void serve(const std::string &reply, bool withReply = true)
    {
        // The reply is captured by value because the thread may still run after the caller's
        // string is gone.
        thread_ = std::thread([this, reply, withReply] {
            // ERROR_PIPE_CONNECTED means that the client opened the pipe before this call, which
            // counts as connected.
            if (!ConnectNamedPipe(pipe_, nullptr) && GetLastError() != ERROR_PIPE_CONNECTED)
                return;
            char buf[4096];
            DWORD got = 0;
            if (ReadFile(pipe_, buf, sizeof buf, &got, nullptr))
                request.assign(buf, got);
            DWORD put = 0;
            if (withReply)
                WriteFile(pipe_, reply.data(), static_cast<DWORD>(reply.size()), &put, nullptr);
            // Waits until the client has read the reply; disconnecting discards whatever is still
            // unread.
            FlushFileBuffers(pipe_);
            DisconnectNamedPipe(pipe_);
        });
    }
    // Call this before reading request, which the thread writes without a lock. The destructor may
    // then find nothing left to join.
    void join()
    {
        if (thread_.joinable())
            thread_.join();
    }
    std::string request;

  private:
    HANDLE pipe_ = INVALID_HANDLE_VALUE;
    std::thread thread_;
};

std::string uniqueService(const char *base)
{
    // The x keeps process 12 with serial 34 apart from process 123 with serial 4.
    static int serial = 0;
    return std::string(base) + std::to_string(GetCurrentProcessId()) + "x" +
           std::to_string(++serial);
}

// A good reply starts with 4 and then a status: 8 is returned as 0, while 5 and -3 come back
// unchanged. Another first number, a missing or overflowing status, or plain text gives
// PIPE_BAD_REPLY, and an empty reply PIPE_IO_FAILED.
TEST(PipeRequest, RepliesOfTheServer)
{
    struct Case {
        int type;
        std::string reply;
        int result;
    } cases[] = {
        {30, "4 8", 0},
        {3, "4 5", 5},
        {1, "4 8", 0},
        {1, "3 8", PIPE_BAD_REPLY},
        {1, "4", PIPE_BAD_REPLY},
        {1, "garbage", PIPE_BAD_REPLY},
        {1, "4 -3", -3},
        {1, " 4\t8 and more", 0},
        {1, "4 99999999999999999999", PIPE_BAD_REPLY},
        {1, std::string("4 8\0hidden", 10), 0},
        {1, "", PIPE_IO_FAILED},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.reply);
        std::string service = uniqueService("qzsvc");
        // Request types 3 and 30 go to a different pipe from the other types used here, so the
        // server must listen under the matching name.
        const char *suffix = c.type == 3 || c.type == 30 ? ".passwdnpp" : ".srvnpp";
        PipeServer server("\\\\.\\pipe\\" + service + suffix);
        ASSERT_TRUE(server.ok());
        server.serve(c.reply);
        char reply[PIPE_REPLY_SIZE + 16];
        memset(reply, 'G', sizeof reply);
        EXPECT_EQ(callPipeServer(nullptr, service.c_str(), c.type, "user data", reply), c.result);
        server.join();
        // The request's terminator travels too, so type 30 arrives as "30 user data" and a null
        // byte.
        EXPECT_EQ(server.request, std::to_string(c.type) + " user data" + std::string(1, '\0'));
        // c_str() cuts the expected text at its first null byte, so the row with hidden text
        // compares as "4 8".
        EXPECT_EQ(std::string(reply), std::string(c.reply.c_str()));
        // The byte just past PIPE_REPLY_SIZE still holds its filler, so nothing was written beyond
        // the promised size.
        EXPECT_EQ(reply[PIPE_REPLY_SIZE], 'G');
    }
}

TEST(PipeRequest, ServiceNamesWithBlanksAndHosts)
{
    std::string service = uniqueService("qz svc");
    std::string pipeName = service;
    // Only the pipe's name gets underscores; the client is given the service name with its blank
    // and must do the same replacement.
    for (char &ch : pipeName)
        if (ch == ' ')
            ch = '_';
    PipeServer server("\\\\.\\pipe\\" + pipeName + ".srvnpp");
    ASSERT_TRUE(server.ok());
    server.serve("4 8");
    EXPECT_EQ(callPipeServer(".", service.c_str(), 2, "", nullptr), 0);
    server.join();
    EXPECT_EQ(server.request, std::string("2 \0", 3));
}

TEST(PipeRequest, LongRepliesAreCutToTheCallersBuffer)
{
    // Exactly the largest reply, and one the pipe cannot hand over in one read.
    for (size_t size : {static_cast<size_t>(PIPE_REPLY_SIZE), static_cast<size_t>(2000)}) {
        SCOPED_TRACE(size);
        std::string service = uniqueService("qzlong");
        PipeServer server("\\\\.\\pipe\\" + service + ".srvnpp");
        ASSERT_TRUE(server.ok());
        // The three characters of "4 8" are taken off the filler, so the reply is exactly size
        // bytes long.
        std::string reply = "4 8" + std::string(size - 3, 'x');
        server.serve(reply);
        char buf[PIPE_REPLY_SIZE + 16];
        memset(buf, 'G', sizeof buf);
        int result = callPipeServer(nullptr, service.c_str(), 1, "q", buf);
        server.join();
        // The 2000-byte reply fails, yet its beginning is still delivered; in both cases the last
        // byte of the buffer goes to the terminator.
        EXPECT_EQ(result, size == PIPE_REPLY_SIZE ? 0 : PIPE_IO_FAILED);
        EXPECT_EQ(strlen(buf), static_cast<size_t>(PIPE_REPLY_SIZE - 1));
        EXPECT_EQ(std::string(buf), reply.substr(0, PIPE_REPLY_SIZE - 1));
        EXPECT_EQ(buf[PIPE_REPLY_SIZE], 'G');
    }
}

TEST(PipeRequest, LocalFailures)
{
    std::string longest(PIPE_REQUEST_MAX, 'r');
    std::string tooLong(PIPE_REQUEST_MAX + 1, 'r');
    EXPECT_EQ(callPipeServer(nullptr, "qzsvc", 1, tooLong.c_str(), nullptr), PIPE_REQUEST_TOO_LONG);
    // A null request shares the code of one that is too long.
    EXPECT_EQ(callPipeServer(nullptr, "qzsvc", 1, nullptr, nullptr), PIPE_REQUEST_TOO_LONG);
    // Nobody serves the pipe.
    EXPECT_EQ(callPipeServer(nullptr, uniqueService("qznone").c_str(), 1, longest.c_str(), nullptr),
              PIPE_OPEN_FAILED);
    EXPECT_EQ(callPipeServer(nullptr, nullptr, 1, "x", nullptr), PIPE_OPEN_FAILED);

    // The server goes away without a reply.
    std::string service = uniqueService("qzmute");
    PipeServer mute("\\\\.\\pipe\\" + service + ".srvnpp");
    ASSERT_TRUE(mute.ok());
    mute.serve("", false);
    char buf[PIPE_REPLY_SIZE];
    EXPECT_EQ(callPipeServer(nullptr, service.c_str(), 1, longest.c_str(), buf), PIPE_IO_FAILED);
    mute.join();
    // The 3 extra bytes are the type digit, the blank and the terminator around the longest
    // request.
    EXPECT_EQ(mute.request.size(), PIPE_REQUEST_MAX + 3);
    // buf was never initialised, so the empty string must have been written by the failing call.
    EXPECT_STREQ(buf, "");
}

TEST(PipeRequest, BusyPipeThatStaysBusy)
{
    std::string service = uniqueService("qzbusy");
    std::string path = "\\\\.\\pipe\\" + service + ".srvnpp";
    // The short default timeout is there for a client waiting on the busy instance. serve() is not
    // called, so there is no thread to join.
    PipeServer server(path, 100);
    ASSERT_TRUE(server.ok());
    // Another client holds the only instance.
    HANDLE other = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                               OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(other, INVALID_HANDLE_VALUE);
    EXPECT_EQ(callPipeServer(nullptr, service.c_str(), 1, "x", nullptr), PIPE_OPEN_FAILED);
    CloseHandle(other);
}

} // namespace
