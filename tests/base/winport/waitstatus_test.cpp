// Exit codes as wait statuses: exceptions as deaths by the port layer's signals.
#include <gtest/gtest.h>

#include "base/winport/winport.h"

namespace
{

// Checks exceptionToWaitStatus against a table of exit codes and expected statuses.
TEST(WaitStatus, ExceptionsBecomeSignalsAndOtherCodesNormalExits)
{
    struct Case {
        DWORD code;
        int status;
    };
    // Ordinary codes move up one byte, so 3 becomes 3 * 256 = 768. Exception codes give a bare
    // signal number in the low bits: 0xC0000005 becomes 10, and 0x01000007 becomes 7.
    const Case cases[] = {
        {0, 0},           {3, 768},         {255, 255 << 8},  {0x01000007, 7},  {0x80000001, 11},
        {0x80000002, 11}, {0x80000003, 11}, {0x80000004, 11}, {0xC0000006, 11}, {0xC0000025, 11},
        {0xC0000026, 11}, {0xC000008C, 11}, {0xC0000005, 10}, {0xC0000094, 10}, {0xC0000095, 10},
        {0xC00000FD, 10}, {0xC00002C9, 10}, {0xC000001D, 5},  {0xC0000096, 5},  {0xC000008D, 3},
        {0xC0000090, 3},  {0xC0000093, 3},  {0xC00002B4, 3},  {0xC00002B5, 3},  {0xC000013A, 6},
    };
    for (const Case &c : cases)
        EXPECT_EQ(exceptionToWaitStatus(c.code), c.status) << std::hex << c.code;
}

} // namespace
