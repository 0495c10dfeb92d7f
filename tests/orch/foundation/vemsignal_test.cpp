// The wire signal table and the small utilities: retrying rename, kept environment strings,
// address lookup by port.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "orch/foundation/vemmisc.h"
#include "orch/foundation/vemsignal.h"
#include "base/net/sockaddr.h"
#include "textfile_fixture.h"
#include "vemlog_capture.h"

namespace
{

// Checks the signal number conversions and a few system helpers. Local and wire signal numbers
// differ, so sigToWireNum and wireToSigNum translate in opposite directions, while sigNameToNum
// yields local numbers and wireSigName expects wire numbers. The rename tests capture the log to
// count attempts; the others look only at results, the environment or the returned address.
TEST(VemSignal, Conversions)
{
    struct Case {
        int local;
        int wire;
    } toWire[] = {{7, 9}, {11, 5}, {20, 0}, {40, 40}, {-1, -1}, {0, 0}, {12, 31}, {13, 32}};
    // Local 7 is wire 9. Local 20 has no wire number and gives 0, whereas numbers outside the
    // table, such as 40 and -1, pass through unchanged.
    for (const Case &c : toWire)
        EXPECT_EQ(sigToWireNum(c.local), c.wire) << c.local;
    struct Back {
        int wire;
        int local;
    } toLocal[] = {{9, 7}, {15, 11}, {32, 13}, {0, 0}, {33, 33}, {-4, -4}};
    for (const Back &c : toLocal)
        EXPECT_EQ(wireToSigNum(c.wire), c.local) << c.wire;
    struct Name {
        const char *text;
        int local;
    } names[] = {{"TERM", 11},  {"SIGTERM", 11}, {"15", 15},      {"sigterm", -1},     {"", -1},
                 {nullptr, -1}, {"KILL", 7},     {"SIGUSR2", 13}, {"99999999999", -1}, {"1x", -1},
                 {"-1", -1}};
    // Names are case-sensitive and may omit "SIG". Digits are taken as a local number without
    // conversion, so "15" stays 15; a sign, trailing text or a number too large gives -1.
    for (const Name &n : names)
        EXPECT_EQ(sigNameToNum(n.text), n.local) << (n.text ? n.text : "null");
    EXPECT_STREQ(wireSigName(9), "SIGKILL");
    EXPECT_STREQ(wireSigName(0), "");
    EXPECT_STREQ(wireSigName(33), "UNKNOWN");
    EXPECT_STREQ(wireSigName(-1), "UNKNOWN");
    EXPECT_EQ(miscNoop(), 0);
}

// Restores the pause to 100 after each test, since the setting outlives the fixture, then lets the
// base class remove its log writer.
class SafeRename : public VemLogCapture
{
  protected:
    void TearDown() override
    {
        saferenameSetPause_(100);
        VemLogCapture::TearDown();
    }
};

TEST_F(SafeRename, ReplacesTheTarget)
{
    auto dir = std::filesystem::temp_directory_path();
    std::string from = (dir / "qz_orch_rename_from.txt").string();
    std::string target = (dir / "qz_orch_rename_to.txt").string();
    // Closed before the move: Windows refuses to move a file that is open.
    std::ofstream(from, std::ios::binary) << "new";
    std::ofstream(target, std::ios::binary) << "old";
    ASSERT_EQ(saferename(from.c_str(), target.c_str()), 0);
    std::string got;
    {
        // The inner block closes the stream before the target is removed, which Windows needs.
        std::ifstream in(target, std::ios::binary);
        got.assign((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }
    EXPECT_EQ(got, "new");
    EXPECT_FALSE(std::filesystem::exists(from));
    EXPECT_TRUE(lines().empty());
    std::filesystem::remove(target);
}

TEST_F(SafeRename, GivesUpAfterFiftyAttempts)
{
    // Without a pause the fifty failing attempts finish quickly.
    saferenameSetPause_(0);
    std::string missing =
        (std::filesystem::temp_directory_path() / "qz_orch_no_such_file").string();
    std::string target = missing + ".to";
    EXPECT_EQ(saferename(missing.c_str(), target.c_str()), -1);
    // One line for each of the 50 attempts plus the closing summary, which is therefore at index
    // 50.
    ASSERT_EQ(lines().size(), 51u);
    EXPECT_EQ(lines()[0].level, LOG_ERR);
    EXPECT_EQ(lines()[0].text.rfind("saferename: MoveFileEx() failed (", 0), 0u);
    EXPECT_EQ(lines()[50].text.rfind("saferename: MoveFileEx() failed after 50 attempts (", 0), 0u);
}

TEST(SetenvKept, ReplacesAndKeepsTheValue)
{
    EXPECT_EQ(setenvKept("QZ_ORCH_KEPT_TEST", "one"), 0);
    ASSERT_NE(getenv("QZ_ORCH_KEPT_TEST"), nullptr);
    EXPECT_STREQ(getenv("QZ_ORCH_KEPT_TEST"), "one");
    // The first string is freed (the sanitizer would see a leak or a use after free).
    EXPECT_EQ(setenvKept("QZ_ORCH_KEPT_TEST", "two"), 0);
    EXPECT_STREQ(getenv("QZ_ORCH_KEPT_TEST"), "two");
    EXPECT_EQ(setenvKept("QZ_ORCH_KEPT_TEST_LONGER", "x"), 0);
    // Names must be compared whole: setting the longer name must not replace the value kept for
    // its prefix.
    EXPECT_STREQ(getenv("QZ_ORCH_KEPT_TEST"), "two");
    EXPECT_EQ(setenvKept(nullptr, "x"), -1);
}

TEST(AddrByPort, NumericLookup)
{
    struct addrinfo *res = nullptr;
    ASSERT_EQ(getaddrinfoByPort("127.0.0.1", 7869, 0, AF_INET, SOCK_STREAM, &res, nullptr, 0), 0);
    ASSERT_NE(res, nullptr);
    auto *sin = reinterpret_cast<struct sockaddr_in *>(res->ai_addr);
    EXPECT_EQ(ntohs(sin->sin_port), 7869);
    freeaddrinfo(res);
    // Cleared so that the check below cannot pass on the pointer just freed.
    res = nullptr;
    ASSERT_EQ(getaddrinfoByPort("127.0.0.1", -1, 0, AF_INET, SOCK_STREAM, &res, nullptr, 0), 0);
    ASSERT_NE(res, nullptr);
    // A port of -1 means none was given and leaves 0 in the address.
    EXPECT_EQ(ntohs(reinterpret_cast<struct sockaddr_in *>(res->ai_addr)->sin_port), 0);
    freeaddrinfo(res);
}

} // namespace
