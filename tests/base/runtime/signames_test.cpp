// Signal names: index and local-number columns, names and numbers as text.
#include <gtest/gtest.h>

#include <string>

#include "base/runtime/signames.h"

namespace
{

// sigIndexToLocal_ is a plain table look-up inside the table and the identity outside it, so an
// index that is out of range comes back unchanged instead of giving an error.
TEST(SigNames, DeliveredAsColumn)
{
    // The position is the index and the entry is the expected local number. Several indices share
    // 11, so the mapping cannot be undone: index 5 gives 11, and local 11 goes back to index 15,
    // not 5.
    const int want[SIGNAME_TABLE_SIZE] = {0,  4,  6,  9,  5,  11, 11, 11, 3,  7,  11,
                                          10, 11, 8,  2,  11, 16, 17, 15, 14, 18, 19,
                                          11, 11, 11, 11, 11, 11, 11, 11, 12, 13};
    for (int i = 0; i < SIGNAME_TABLE_SIZE; i++)
        EXPECT_EQ(sigIndexToLocal_(i), want[i]) << "index " << i;
    for (int outside : {-1, -40, 32, 1000})
        EXPECT_EQ(sigIndexToLocal_(outside), outside);
}

// The reverse direction has its own column and is not the inverse of the one above. For instance,
// index 18 is delivered as 15 and 15 leads back to 18, but index 7 is delivered as 11, which leads
// to 15.
TEST(SigNames, RecognisedFromColumn)
{
    struct Case {
        int local;
        int index;
    };
    const Case recognised[] = {{0, 0},   {2, 14},  {3, 8},   {4, 1},   {5, 4},   {6, 2},   {7, 9},
                               {8, 13},  {9, 3},   {10, 11}, {11, 15}, {12, 30}, {13, 31}, {14, 19},
                               {15, 18}, {16, 16}, {17, 17}, {18, 20}, {19, 21}};
    // Numbers not recognised give 0 below the table size, else themselves.
    const Case others[] = {{1, 0}, {20, 0}, {31, 0}, {32, 32}, {500, 500}, {-1, -1}, {-7, -7}};
    for (const Case &c : recognised)
        EXPECT_EQ(sigLocalToIndex_(c.local), c.index) << "local " << c.local;
    for (const Case &c : others)
        EXPECT_EQ(sigLocalToIndex_(c.local), c.index) << "local " << c.local;
}

// Text goes through as a decimal number from 0 to 20 or as a case-sensitive name with at most one
// SIG prefix. A name is found by index and then mapped to its local number: VTALRM is index 25,
// whose local number is 11.
TEST(SigNames, NamesAndNumbersAsText)
{
    struct Case {
        const char *text;
        int local;
    } cases[] = {
        {"9", 9},        {"20", 20},         {"0", 0},          {"21", -1},
        {"100", -1},     {"SIGKILL", 7},     {"KILL", 7},       {"SIGTERM", 11},
        {"TERM", 11},    {"SIGUSR2", 13},    {"SIGVTALRM", 11}, {"STOP", 16},
        {"kill", -1},    {"SIGkill", -1},    {"SIG", 0}, // the empty name of index 0
        {"SIGABRT", -1}, // listed as supported, but not in the table
        {"BOGUS", -1},   {"SIGSIGKILL", -1}, {"", -1},          {nullptr, -1},
    };
    for (const Case &c : cases)
        EXPECT_EQ(sigNameToLocal_(c.text), c.local) << (c.text != nullptr ? c.text : "NULL");
}

// An index inside the table may have an empty name, as 29 does; UNKNOWN is kept for indices
// outside it.
TEST(SigNames, IndexToName)
{
    struct Case {
        int index;
        const char *name;
    } cases[] = {{0, ""},  {1, "HUP"},   {15, "TERM"},    {25, "VTALRM"},
                 {29, ""}, {31, "USR2"}, {-1, "UNKNOWN"}, {32, "UNKNOWN"}};
    for (const Case &c : cases)
        EXPECT_STREQ(sigIndexToName_(c.index), c.name) << c.index;
}

TEST(SigNames, SupportedListAndStubs)
{
    EXPECT_STREQ(sigSupportedList_(),
                 "SIGABRT SIGALRM SIGFPE SIGHUP SIGILL SIGINT SIGKILL SIGPIPE SIGQUIT SIGSEGV "
                 "SIGTERM SIGUSR1 SIGUSR2 SIGCHLD SIGCONT SIGSTOP SIGTSTP SIGTTIN SIGTTOU ");
    EXPECT_STREQ(sigSupportedList_(), sigSupportedList_()); // rebuilt the same each time

    // A lambda without captures converts to a plain function pointer, so the returned handler can
    // be compared with it.
    SigHandlerStub handler = [](int) {};
    EXPECT_EQ(sigSetHandlerStub_(15, handler), handler);
    EXPECT_EQ(sigSetHandlerStub_(2, nullptr), nullptr);
    EXPECT_EQ(sigMaskStub_(1, nullptr), 0);
}

} // namespace
