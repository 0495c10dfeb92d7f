// The administrator password a high-availability call uses, and avush runs: exit codes, the
// texts that mean failure, a run that never ends, a flood of output, and passwords kept out
// of the standard output stream.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#if !defined(_WIN32)
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "bridge/aescipher.h"
#include "bridge/base64.h"
#include "bridge/hacommand.h"
#include "bridge/hasettings.h"
#include "orch/envvar.h"

namespace
{

const char kKeyHex[] = "000102030405060708090a0b0c0d0e0f";

std::string encrypt(const char *plain, const uint8_t key[16])
{
    uint8_t *buf = nullptr;
    uint32_t len = 0;
    EXPECT_EQ(0, aes_encrypt_buffer(reinterpret_cast<const uint8_t *>(plain),
                                    static_cast<int32_t>(strlen(plain)), &buf, &len, key));
    std::string text(4 * ((len + 2) / 3), '\0');
    b64_encode(text.data(), buf, static_cast<int>(len));
    free(buf);
    return text;
}

TEST(HaSettingsTest, KeyAndPasswordResolution)
{
    std::string why;
    {
        HaSettings s;
        EXPECT_FALSE(haSettingsFrom(&s, "admin", "dflt", "0011", &why));
        EXPECT_FALSE(s.hasKey);
        EXPECT_FALSE(haSettingsFrom(&s, "admin", "dflt", std::string(32, 'g').c_str(), &why));
        EXPECT_FALSE(s.hasKey);
    }
    HaSettings s;
    ASSERT_TRUE(haSettingsFrom(&s, "admin", "dflt", kKeyHex, &why));
    ASSERT_TRUE(s.hasKey);
    EXPECT_EQ(0x0f, s.key[15]);

    struct Case {
        const char *what;
        std::string given;
        bool withDefault;
        bool ok;
        const char *password;
        bool usedDefault;
    };
    const std::string good = encrypt("s3cret", s.key);
    const Case cases[] = {
        {"decrypted", good, true, true, "s3cret", false},
        {"the default as it is", "dflt", true, true, "dflt", false},
        {"undecryptable gives way to the default", "garbage", true, true, "dflt", true},
        {"undecryptable without a default fails", "garbage", false, false, "", false},
        {"decrypted without a default", good, false, true, "s3cret", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        HaSettings t;
        ASSERT_TRUE(haSettingsFrom(&t, "admin", c.withDefault ? "dflt" : nullptr, kKeyHex, &why));
        std::string pw;
        bool usedDefault = true;
        why.clear();
        EXPECT_EQ(c.ok, haResolvePassword(t, c.given.c_str(), &pw, &usedDefault, &why));
        EXPECT_EQ(c.password, pw);
        EXPECT_EQ(c.usedDefault, usedDefault);
        if (!c.ok) {
            EXPECT_NE(std::string::npos, why.find("Decrypt Password Failed"));
        }
    }
    // No key: nothing decrypts; the default serves where there is one.
    HaSettings noKey;
    ASSERT_TRUE(haSettingsFrom(&noKey, "admin", nullptr, nullptr, &why));
    std::string pw;
    bool usedDefault = false;
    EXPECT_FALSE(haResolvePassword(noKey, good.c_str(), &pw, &usedDefault, &why));
    EXPECT_NE(std::string::npos, why.find(HA_PASSWD_KEY_KEY));
}

class AvushRun : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        log_ = ::testing::TempDir() + "avush_stub.log";
        std::remove(log_.c_str());
        setEnv("AVU_BINDIR", QZ_AVUSH_DIR);
        setEnv("AVUSH_STUB_LOG", log_.c_str());
        setEnv("AVUSH_STUB_MODE", nullptr);
    }
    void TearDown() override
    {
        setEnv("AVUSH_STUB_MODE", nullptr);
        setEnv("AVUSH_STUB_LOG", nullptr);
        setEnv("AVU_BINDIR", nullptr);
        haSetCommandTimeout_(0);
    }
    std::string seen() const
    {
        std::ifstream in(log_);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    int setPasswords(std::string *why)
    {
        return ha_set_passwords("/nonexistent", "CLUSTER\\runner", "user-pw", "Admin", "admin-pw",
                                why);
    }
    std::string log_;
};

TEST_F(AvushRun, BothCommandsWithTheirPasswords)
{
    std::string why;
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(0, setPasswords(&why));
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ("user logon -u Admin -x admin-pw\navu execpasswd -u CLUSTER\\runner -x user-pw\n",
              seen());
    // The passwords reach the shell's command line only, never our output.
    EXPECT_EQ(std::string::npos, out.find("admin-pw")) << out;
    EXPECT_EQ(std::string::npos, out.find("user-pw")) << out;
    EXPECT_NE(std::string::npos, out.find("DEBUG: running cmd: ")) << out;
    EXPECT_NE(std::string::npos, out.find("-x ********")) << out;
    EXPECT_NE(std::string::npos,
              out.find("DEBUG: Exit code 0. Output from the command: Password set"))
        << out;
}

TEST_F(AvushRun, APasswordIsMaskedWholeAndNothingElseIs)
{
    struct Case {
        const char *admin;
        const char *user;
    } cases[] = {
        {"xyz", "abcxyz"}, // the user's password holds the administrator's
        {"abcxyz", "xyz"}, // and the other way round
        {"logon", "avu"},  // passwords equal to words of the command lines
        {"Admin", "-x"},   // equal to the user name, and to the option itself
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.admin) + " / " + c.user);
        std::string why;
        ::testing::internal::CaptureStdout();
        EXPECT_EQ(0, ha_set_passwords("/nonexistent", "runner", c.user, "Admin", c.admin, &why));
        const std::string out = ::testing::internal::GetCapturedStdout();
        EXPECT_NE(std::string::npos,
                  out.find(" user logon -u Admin -x ********DEBUG: Creating Child"))
            << out;
        EXPECT_NE(std::string::npos,
                  out.find(" avu execpasswd -u runner -x ********DEBUG: Creating Child"))
            << out;
        // No part of a password around a mask.
        EXPECT_EQ(std::string::npos, out.find("abc")) << out;
        EXPECT_EQ(std::string::npos, out.find("********xyz")) << out;
    }
}

#if !defined(_WIN32)
// A shell that echoes its command line, as a failing one may: both passwords are masked in what
// it printed, the longer one first, so that no piece of either shows beside a mask.
TEST_F(AvushRun, EchoedPasswordsAreMaskedLongestFirst)
{
    // Beside the stubs (a folder programs run from), one of its own for this run.
    std::string dir = std::string(QZ_AVUSH_DIR) + "/echo-avush-XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(dir.data()));
    const std::string shell = dir + "/" + haShellName_();
    std::ofstream(shell) << "#!/bin/sh\necho \"avush: $*\"\n";
    ASSERT_EQ(0, chmod(shell.c_str(), 0700));
    setEnv("AVU_BINDIR", dir.c_str());
    const char *const pairs[][2] = {{"xyz", "abcxyz"}, {"abcxyz", "xyz"}};
    for (const auto &p : pairs) {
        SCOPED_TRACE(std::string(p[0]) + " / " + p[1]);
        std::string why;
        ::testing::internal::CaptureStdout();
        EXPECT_EQ(0, ha_set_passwords("/nonexistent", "runner", p[1], "Admin", p[0], &why));
        const std::string out = ::testing::internal::GetCapturedStdout();
        EXPECT_NE(std::string::npos,
                  out.find("Output from the command: avush: user logon -u Admin -x ********\n"))
            << out;
        EXPECT_NE(
            std::string::npos,
            out.find("Output from the command: avush: avu execpasswd -u runner -x ********\n"))
            << out;
        EXPECT_EQ(std::string::npos, out.find("abc")) << out;
        EXPECT_EQ(std::string::npos, out.find("xyz")) << out;
    }
    std::remove(shell.c_str());
    rmdir(dir.c_str());
}
#endif

TEST_F(AvushRun, FailuresByTextExitCodeAndTimeOut)
{
    struct Case {
        const char *mode;
        bool failed;
        const char *why;
        int commands; // lines in the stub's log
    };
    const Case cases[] = {
        {"badlogon", true, "Cannot logon", 1},
        {"badverify", true, "Cannot verify password", 2},
        {"exit3", true, "avush failed", 1},
        {"hang", true, "avush did not run to its end", 1},
        {"flood", false, "", 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.mode);
        // Only the run that never ends meets the bound; the others finish whatever the load.
        haSetCommandTimeout_(std::string(c.mode) == "hang" ? 1500 : 0);
        std::remove(log_.c_str());
        setEnv("AVUSH_STUB_MODE", c.mode);
        std::string why;
        ::testing::internal::CaptureStdout();
        const int rc = setPasswords(&why);
        const std::string out = ::testing::internal::GetCapturedStdout();
        EXPECT_EQ(c.failed, rc != 0);
        EXPECT_EQ(c.why, why);
        const std::string lines = seen();
        EXPECT_EQ(c.commands, std::count(lines.begin(), lines.end(), '\n'));
        if (std::string(c.mode) == "hang") {
            EXPECT_NE(std::string::npos, out.find("DEBUG: set password timeout.")) << out;
        }
    }
}

TEST_F(AvushRun, MissingShellOrDirectory)
{
    setEnv("AVU_BINDIR", nullptr);
    std::string why;
    EXPECT_NE(0, setPasswords(&why));
    EXPECT_EQ("AVU_BINDIR is not set: avush cannot be found", why);
    setEnv("AVU_BINDIR", "/nonexistent/bin");
    ::testing::internal::CaptureStdout();
    EXPECT_NE(0, setPasswords(&why));
    ::testing::internal::GetCapturedStdout();

    // A direct run keeps at most 1023 bytes of a flood.
    std::string output;
    setEnv("AVUSH_STUB_MODE", "flood");
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(0, run_command(std::string(QZ_AVUSH_DIR) + "/" + haShellName_(),
                             {"user", "logon", "-u", "a", "-x", "b"}, &output));
    ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(1023u, output.size());
}

} // namespace
