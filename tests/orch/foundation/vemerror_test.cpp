// Client error texts: the table's exact rows and the unknown numbers.
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "orch/foundation/vemerror.h"

namespace
{

// Checks the client's error texts as a caller sees them. vem_strerror maps a number to a fixed
// text, vemerrno holds a separate number for each thread, and vem_perror joins a prefix to the
// text for the calling thread's vemerrno and writes the line to stderr. Strings are compared
// exactly, so odd spelling and blanks in them count.
TEST(VemError, TextsOfTheTable)
{
    struct Case {
        int err;
        const char *text;
    } cases[] = {
        {0, ""},
        {1, "Bad arguments for APIs"},
        {38, "Bad resource requirement specification"},
        {58, "No execution user defined "},
        {104, "The specified function is not implemnented by plugin"},
        {111, "Invalid consumer name.The consumer name cannot exceed 40 characters and  must be a "
              "valid character string.Invalid characters are: \"<>&?|*:/"},
        {114, "Authorization libraray initialization failed"},
        {118, "The result of the API call is not ready becuase it is in a chunk"},
        {143, "Consumer Administrator does not have permission to update borrowing policy of root "
              "consumer"},
        {144, "Unknown AVU error"},
        {-1, "Unknown AVU error"},
    };
    for (const Case &c : cases)
        EXPECT_STREQ(vem_strerror(c.err), c.text) << c.err;
}

TEST(VemError, PerThread)
{
    vemerrno = 7;
    int seen = -1;
    // The new thread must start at 0 instead of inheriting 7, and its 9 must not reach the thread
    // that joins it.
    std::thread other([&seen] {
        seen = vemerrno;
        vemerrno = 9;
    });
    other.join();
    EXPECT_EQ(seen, 0);
    EXPECT_EQ(vemerrno, 7);
}

TEST(VemError, Perror)
{
    struct Case {
        const char *prefix;
        int err;
        const char *out;
    } cases[] = {
        {"open", 2, "open: Cannot allocate memory\n"},
        {"", 3, "XDR encode/decode error\n"},
        {nullptr, 0, "\n"},
        {"x", 200, "x: Unknown VEM error 200\n"},
        {"", -5, "Unknown VEM error -5\n"},
    };
    // An empty or null prefix drops the colon too, so null with 0 prints a bare newline.
    for (const Case &c : cases) {
        vemerrno = c.err;
        testing::internal::CaptureStderr();
        vem_perror(c.prefix);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.out);
    }
}

} // namespace
