// External authentication: the record's kind as QZM_AUTH asks, the credential of zadaz in
// client mode, and the checks by a zadaz server that stays for refusals and is replaced when
// it ends; claims that would break the check line and credentials in the log.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include "base/ext/extauth.h"
#include "base/lim/limrec.h"
#include "base/net/sockaddr.h"
#include "base/wire/xdrauth.h"
#include "base/port/port_identity.h"
#include "base/port/port_posix.h"
#include "base/port/port_wait.h"
#include "extprog_testutil.h"

using namespace exttest;

namespace
{

class ExtAuthTest : public ServerDirTest
{
  protected:
    void SetUp() override
    {
        ServerDirTest::SetUp();
        install(QZ_ZADAZ_STUB, "zadaz.exe");
        zadazLog = dir / "zadaz.log";
        setEnv("ZADAZ_STUB_LOG", zadazLog.string());
    }
    void TearDown() override
    {
        // What zadaz was asked, beside what the library logged, when the test failed.
        const std::string asked = stubLog();
        if (HasFailure() && !asked.empty())
            std::printf("[   LOG    ] the zadaz stand-in's log:\n%s\n", asked.c_str());
        ServerDirTest::TearDown();
    }
    std::string stubLog() { return readFile(zadazLog); }
    // Counts the places where what occurs in text. The search moves on by one character, so
    // overlapping occurrences count too; what must not be empty.
    static int count(const std::string &text, const std::string &what)
    {
        int n = 0;
        for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
            ++n;
        return n;
    }

    fs::path zadazLog;
};

// Frees what getAuth allocated inside the record, by running its XDR routine in XDR_FREE mode. No
// stream is needed for that, so the rest of the handle stays zero. The record itself belongs to
// the caller.
void release(authRecord *auth)
{
    XDR x;
    memset(&x, 0, sizeof x);
    x.x_op = XDR_FREE;
    xdr_authRecord(&x, auth, nullptr);
}

TEST_F(ExtAuthTest, RecordKindFollowsQzmAuth)
{
    char me[AUTH_USERNAME_SIZE];
    ASSERT_EQ(getQZMUser_(me, sizeof me), 0);
    setZadazClient_("user");
    setZadazServer_("lim");
    struct Case {
        const char *qzmAuth;
        int kind;
        const char *credential;
    };
    // The value is matched with its case: "ZADAZ" gives AUTH_NONE, just like an unset or unknown
    // value. None of these is an error; getAuth still returns 0.
    const Case cases[] = {
        {nullptr, AUTH_NONE, nullptr},
        {"ident", AUTH_IDENT, nullptr},
        {"zadaz", AUTH_ZADAZ, "cred:hostA:user:lim"},
        {"ZADAZ", AUTH_NONE, nullptr},
        {"kerberos", AUTH_NONE, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.qzmAuth != nullptr ? c.qzmAuth : "unset");
        setParam(QZM_AUTH, c.qzmAuth);
        // Each row needs its own log: one left by an earlier row would hide whether zadaz ran in
        // this one.
        fs::remove(zadazLog);
        authRecord auth;
        // Filled with junk so that a field getAuth leaves unset shows up, such as data.value,
        // which must be 0 when there is no credential.
        memset(&auth, 0x5a, sizeof auth);
        ASSERT_EQ(getAuth(&auth, "hostA"), 0);
        EXPECT_EQ(auth.uid, static_cast<int32_t>(getuid()));
        EXPECT_EQ(auth.gid, static_cast<int32_t>(getgid()));
        EXPECT_STREQ(auth.userName, me);
        EXPECT_EQ(auth.kind, c.kind);
        if (c.credential != nullptr) {
            // The length leaves out the terminating NUL: 19 for "cred:hostA:user:lim". The bytes
            // are terminated all the same, as the next check relies on.
            EXPECT_EQ(auth.data.authBase.len, static_cast<int32_t>(strlen(c.credential)));
            EXPECT_STREQ(auth.data.authBase.bytes, c.credential);
            EXPECT_EQ(stubLog(), "client hostA\n");
        } else {
            EXPECT_EQ(auth.data.value, 0);
            EXPECT_FALSE(fs::exists(zadazLog)) << "zadaz ran";
        }
        release(&auth);
    }
}

// Two ways to get no credential, a zadaz that prints nothing and a zadaz that is not there, must
// both fail with QZE_EAUTH rather than yield a record without proof.
TEST_F(ExtAuthTest, NoCredentialIsAFailure)
{
    setParam(QZM_AUTH, "zadaz");
    authRecord auth{};
    setEnv("ZADAZ_STUB_EMPTY", "1");
    qzerrno = 0;
    EXPECT_EQ(getAuth(&auth, "hostA"), -1);
    EXPECT_EQ(qzerrno, QZE_EAUTH);
    EXPECT_EQ(auth.data.authBase.bytes, nullptr);
    EXPECT_EQ(stubLog(), "client hostA\n");

    unsetEnv("ZADAZ_STUB_EMPTY");
    fs::remove(dir / "zadaz.exe");
    qzerrno = 0;
    EXPECT_EQ(getAuth(&auth, "hostA"), -1);
    EXPECT_EQ(qzerrno, QZE_EAUTH);
}

TEST_F(ExtAuthTest, RecordForANamedUser)
{
    setParam(QZM_AUTH, "ident");
    authRecord auth{};
    ASSERT_EQ(getQZMUser_(auth.userName, sizeof auth.userName), 0);
    // A wrong id on purpose: getAuthUser_ has to replace it with the one it looks up by userName.
    auth.uid = -5;
    ASSERT_EQ(getAuthUser_(&auth, "hostA"), 0);
    EXPECT_EQ(auth.uid, static_cast<int32_t>(getuid()));
    EXPECT_EQ(auth.kind, AUTH_IDENT);

    strcpy(auth.userName, "no-such-user-qzext");
    EXPECT_EQ(getAuthUser_(&auth, "hostA"), -1);
}

// A received credential and the peer it came from.
struct Claim {
    authRecord auth{};
    sockaddr_storage peer{};
    Claim(const char *user, const char *credential)
    {
        auth.uid = 1001;
        auth.gid = 0;
        // auth is zeroed beforehand and the last byte is never written, so a cut name still ends
        // in a NUL.
        strncpy(auth.userName, user, sizeof auth.userName - 1);
        auth.kind = AUTH_ZADAZ;
        auth.data.authBase.len = static_cast<int32_t>(strlen(credential));
        auth.data.authBase.bytes = strdup(credential);
        auto *in = reinterpret_cast<sockaddr_in *>(&peer);
        in->sin_family = AF_INET;
        in->sin_port = htons(4242);
        in->sin_addr.s_addr = htonl(0x7f000001);
    }
    ~Claim() { free(auth.data.authBase.bytes); }
    Claim(const Claim &) = delete;
    Claim &operator=(const Claim &) = delete;
    int verify() { return verifyZAdaz(&auth, reinterpret_cast<sockaddr *>(&peer)); }
};

// Checks twice and expects one "pid" line followed by two identical requests: the server started
// for the first check also answers the second.
TEST_F(ExtAuthTest, CheckLineCarriesTheClaimAndTheCredential)
{
    setParam(QZM_AUTH, "zadaz");
    setZadazClient_("user");
    setZadazServer_("mbatchd@clusterA");
    setZadazAuxStatus_("st");
    Claim claim("alice", "s3cret");
    ASSERT_EQ(claim.verify(), 0);
    const int pid = zadazServerPid_();
    EXPECT_NE(pid, 0);
    ASSERT_EQ(claim.verify(), 0);
    EXPECT_EQ(zadazServerPid_(), pid);
    // In order: uid, gid, user, peer address and port, the credential's length (6 for "s3cret"),
    // client, server, auxiliary data and auxiliary status. The auxiliary data is not set here, so
    // the word NULL holds its place and the field count stays the same.
    const std::string one =
        "line 1001 0 alice 127.0.0.1 4242 6 user mbatchd@clusterA NULL st\ncred s3cret\n";
    EXPECT_EQ(stubLog(), "pid " + std::to_string(pid) + "\n" + one + one);
}

TEST_F(ExtAuthTest, RefusalKeepsTheServer)
{
    setParam(QZM_AUTH, "zadaz");
    setEnv("ZADAZ_STUB_ANSWER", "0");
    Claim claim("alice", "wrong");
    EXPECT_EQ(claim.verify(), -1);
    const int pid = zadazServerPid_();
    EXPECT_NE(pid, 0);
    EXPECT_EQ(claim.verify(), -1);
    EXPECT_EQ(zadazServerPid_(), pid);
    EXPECT_EQ(count(stubLog(), "pid "), 1);
    EXPECT_EQ(count(stubLog(), "line "), 2);
    EXPECT_NE(logged().find("rc=0"), std::string::npos);
}

TEST_F(ExtAuthTest, EndedServerIsReplaced)
{
    setParam(QZM_AUTH, "zadaz");
    setEnv("ZADAZ_STUB_MAX", "1");
    Claim claim("alice", "s3cret");
    ASSERT_EQ(claim.verify(), 0);
    const int first = zadazServerPid_();
    ASSERT_NE(first, 0);
    // Waits up to 10 seconds (500 times 20 ms) for the process to go; procIsAlive_ gives 0 while
    // it lives. Asking sooner could still reach the old server.
    for (int i = 0; i < 500 && procIsAlive_(first) == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_NE(procIsAlive_(first), 0) << "the server did not end";
    ASSERT_EQ(claim.verify(), 0);
    EXPECT_NE(zadazServerPid_(), first);
    EXPECT_EQ(count(stubLog(), "pid "), 2);
    EXPECT_EQ(count(stubLog(), "line "), 2);
}

TEST_F(ExtAuthTest, ClaimsThatWouldBreakTheLineAreRefused)
{
    setParam(QZM_AUTH, "zadaz");
    // The request is one line of fields parted by blanks. A blank or tab in the name would shift
    // the fields, a newline would start a second line ("1001 0 root"), and an empty name would
    // drop a field. Other control characters are refused as well.
    for (const char *user :
         {"al ice", "al\tice", "alice\n1001 0 root", "al\x01ice", "al\x7fice", ""}) {
        SCOPED_TRACE(user);
        Claim claim(user, "s3cret");
        EXPECT_EQ(claim.verify(), -1);
    }
    // The auxiliary data goes into the same line, so a blank there is refused too, although this
    // claim is sound in itself.
    setZadazAuxData_("two words");
    Claim claim("alice", "s3cret");
    EXPECT_EQ(claim.verify(), -1);
    // No pid and no log: the refusals came before any server was started.
    EXPECT_EQ(zadazServerPid_(), 0);
    EXPECT_FALSE(fs::exists(zadazLog)) << "zadaz was asked";

    // Only while QZM_AUTH asks for zadaz.
    setZadazAuxData_(nullptr);
    // With the auxiliary data cleared, the setting alone is now what makes the same claim fail.
    setParam(QZM_AUTH, "ident");
    EXPECT_EQ(claim.verify(), -1);
    EXPECT_EQ(zadazServerPid_(), 0);
}

TEST_F(ExtAuthTest, CredentialsAreNeverLogged)
{
    // Turns on the trace and authentication log classes, because a secret's absence proves little
    // while those lines are off. The length checks below confirm that the lines were written.
    LogClassBits[0] |= LC_TRACE | LC_AUTH;
    setParam(QZM_AUTH, "zadaz");
    authRecord auth{};
    ASSERT_EQ(getAuth(&auth, "hostA"), 0);
    release(&auth);
    Claim claim("alice", "s3cret");
    ASSERT_EQ(claim.verify(), 0);
    const std::string log = logged();
    EXPECT_NE(log.find("got len="), std::string::npos);
    EXPECT_NE(log.find("zadaz.len=6"), std::string::npos);
    EXPECT_EQ(log.find("cred:"), std::string::npos);
    EXPECT_EQ(log.find("s3cret"), std::string::npos);
}

TEST_F(ExtAuthTest, ZadazVariables)
{
    // Each setter stores its value in an environment variable, and NULL removes the variable
    // instead of leaving it empty.
    struct Case {
        void (*set)(const char *);
        const char *name;
    };
    const Case cases[] = {{setZadazClient_, "QZM_ZADAZ_CLIENT"},
                          {setZadazServer_, "QZM_ZADAZ_SERVER"},
                          {setZadazAuxData_, "QZM_ZADAZ_AUX_DATA"},
                          {setZadazAuxStatus_, "QZM_ZADAZ_AUX_STATUS"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        c.set("value1");
        ASSERT_NE(getenv(c.name), nullptr);
        EXPECT_STREQ(getenv(c.name), "value1");
        c.set(nullptr);
        EXPECT_EQ(getenv(c.name), nullptr);
    }
}

} // namespace
