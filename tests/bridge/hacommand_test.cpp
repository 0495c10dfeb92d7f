// The administrator password a high-availability call uses, and avush runs: exit codes, the
// texts that mean failure, a run that never ends, a flood of output, and passwords kept out
// of the standard output stream.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#if !defined(_WIN32)
#include <sys/stat.h>
#include <unistd.h>

#include "tests/spareuser.h"
#endif

#include "base/ext/extprog_seam.h"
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

// The stubs are built by whoever runs the tests: the owner test accepts them, except where a
// test puts the system's own back.
int acceptAvushStubs(const char *)
{
    return 0;
}

class AvushRun : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        extprogSetFileCheck_(acceptAvushStubs);
        // One log per test process: other runs of this program may share the folder.
        log_ =
            ::testing::TempDir() + "avush_stub." + std::to_string(std::random_device{}()) + ".log";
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
        extprogSetFileCheck_(nullptr);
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
#if !defined(_WIN32)
    // A shell script of this test's own as avush, in a folder of its own beside the stubs (a
    // folder programs run from), made AVU_BINDIR: the folder, or empty when it cannot be made.
    std::string shellOfItsOwn(const char *tag, const std::string &script)
    {
        std::string dir = std::string(QZ_AVUSH_DIR) + "/" + tag + "-avush-XXXXXX";
        if (mkdtemp(dir.data()) == nullptr)
            return std::string();
        const std::string shell = dir + "/" + haShellName_();
        std::ofstream(shell) << "#!/bin/sh\n" << script;
        if (chmod(shell.c_str(), 0700) != 0)
            return std::string();
        setEnv("AVU_BINDIR", dir.c_str());
        return dir;
    }
#endif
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
    const std::string dir = shellOfItsOwn("echo", "echo \"avush: $*\"\n");
    ASSERT_FALSE(dir.empty());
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
    std::filesystem::remove_all(dir);
}
#endif

TEST(HaMaskSecrets, EverySecretCoveredWholeAndCutSecretsToo)
{
    struct Case {
        const char *what;
        std::string text;
        std::vector<std::string> secrets;
        size_t bound;
        std::string shown;
    } cases[] = {
        {"a password across the cut", "out: secr", {"secret"}, 9, "out: ********"},
        {"the cut after one character", "out: s", {"secret", "other"}, 6, "out: ********"},
        {"a whole password at the cut", "out: secret", {"secret"}, 11, "out: ********"},
        {"no cut: a word that begins one stays", "out: secr", {"secret"}, 100, "out: secr"},
        {"overlapping passwords as one span",
         "id abcdef ok",
         {"abcd", "cdef"},
         100,
         "id ******** ok"},
        {"overlapping, the other order", "id abcdef ok", {"cdef", "abcd"}, 100, "id ******** ok"},
        {"one inside another", "x abcxyz y", {"xyz", "abcxyz"}, 100, "x ******** y"},
        {"touching passwords", "abcdef", {"abc", "def"}, 100, "********"},
        {"a password equal to a word", "user logon failed", {"logon"}, 100, "user ******** failed"},
        {"every occurrence", "pw pw pw", {"pw"}, 100, "******** ******** ********"},
        {"repeated within itself", "aaaa", {"aa"}, 100, "********"},
        {"overlapping ones across the cut", "id abcde", {"abcd", "cdefg"}, 8, "id ********"},
        {"an empty password masks nothing", "text", {"", "zz"}, 4, "text"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(haMaskSecrets(c.text, c.secrets, c.bound), c.shown) << c.what;
}

#if !defined(_WIN32)
// The shell prints enough before echoing its command line that the administrator's password
// straddles the bound of the output kept: none of it shows in the debug line.
TEST_F(AvushRun, APasswordAcrossTheOutputBoundIsMasked)
{
    // 988 dots and "avush: user logon -u Admin -x " (30) leave the cut 5 characters in.
    const std::string dir =
        shellOfItsOwn("long", "printf '%0988d' 0 | tr 0 .\necho \"avush: $*\"\n");
    ASSERT_FALSE(dir.empty());
    std::string why;
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(0, ha_set_passwords("/nonexistent", "runner", "user-secret", "Admin",
                                  "straddling-secret", &why));
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_NE(std::string::npos, out.find("-u Admin -x ********DEBUG: Creating Pipe")) << out;
    EXPECT_EQ(std::string::npos, out.find("strad")) << out;
    std::filesystem::remove_all(dir);
}

// avush is given the passwords: one that others may change, or that is not found by its full
// path, is not run.
TEST_F(AvushRun, AnAvushOthersCanChangeIsNotRun)
{
    std::string why;
    setEnv("AVU_BINDIR", "relative/bin");
    EXPECT_NE(0, setPasswords(&why));
    EXPECT_EQ(0u, why.find("avush refused: relative/bin/avush")) << why;
    EXPECT_EQ("", seen());

    if (!qztest::isRoot())
        GTEST_SKIP() << "the owner test accepts only files of root";
    extprogSetFileCheck_(nullptr);
    const std::string dir = qztest::rootOnlyDir("avubin");
    if (dir.empty())
        GTEST_SKIP() << "the build tree is not in folders of root only";
    const std::string shell = dir + "/" + haShellName_();
    std::filesystem::copy_file(std::string(QZ_AVUSH_DIR) + "/" + haShellName_(), shell);
    setEnv("AVU_BINDIR", dir.c_str());
    struct {
        mode_t mode;
        bool runs;
    } cases[] = {{0757, false}, {0775, false}, {0755, true}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.mode);
        ASSERT_EQ(0, chmod(shell.c_str(), c.mode));
        std::remove(log_.c_str());
        why.clear();
        ::testing::internal::CaptureStdout();
        const int rc = setPasswords(&why);
        ::testing::internal::GetCapturedStdout();
        EXPECT_EQ(c.runs, rc == 0) << why;
        EXPECT_EQ(c.runs, !seen().empty());
    }
    // run_command alone keeps to the same rule.
    ASSERT_EQ(0, chmod(shell.c_str(), 0777));
    std::string output;
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(-1, run_command(shell, {"user", "logon"}, &output));
    ::testing::internal::GetCapturedStdout();
    std::filesystem::remove_all(dir);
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
