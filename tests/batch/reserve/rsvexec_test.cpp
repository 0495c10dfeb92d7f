// The -exec option of a reservation: parsing, copying and the errors of bad texts.
#include <gtest/gtest.h>

#include <cstdlib>

#include "batch/api/qzberr.h"
#include "batch/reserve/rsvexec.h"

namespace
{

TEST(RsvExec, EventsShiftsAndTheCommand)
{
    rsvExecCmd *cmd = nullptr;
    // The text carries blanks after the comma and around the equals sign. The checks below show
    // that none of them end up in the command, and that the shift stays with its own event.
    ASSERT_EQ(0, parseRsvExecCmd("pre[shift=-10], post = cleanup.sh", &cmd));
    ASSERT_NE(nullptr, cmd);
    EXPECT_STREQ("cleanup.sh", cmd->command);
    ASSERT_EQ(2, cmd->numEvents);
    EXPECT_EQ(RSV_EXEC_PRE, cmd->events[0].kind);
    ASSERT_EQ(1, cmd->events[0].hasShift);
    EXPECT_EQ(-10, *cmd->events[0].shift);
    EXPECT_EQ(RSV_EXEC_POST, cmd->events[1].kind);
    EXPECT_EQ(0, cmd->events[1].hasShift);
    EXPECT_EQ(nullptr, cmd->events[1].shift);

    rsvExecCmd *copy = copyRsvExecCmd(cmd);
    ASSERT_NE(nullptr, copy);
    EXPECT_STREQ("cleanup.sh", copy->command);
    // Different pointers for the command and the shift show a deep copy. That matters because both
    // records are freed separately below.
    EXPECT_NE(cmd->command, copy->command);
    ASSERT_EQ(2, copy->numEvents);
    EXPECT_EQ(-10, *copy->events[0].shift);
    EXPECT_NE(cmd->events[0].shift, copy->events[0].shift);
    EXPECT_EQ(0, freeRsvExecCmd(&copy));
    EXPECT_EQ(nullptr, copy);

    // An out that already holds a record is refused.
    EXPECT_EQ(QZBE_QZMLIB, parseRsvExecCmd("pre = x", &cmd));
    EXPECT_EQ(QZBE_QZMLIB, parseRsvExecCmd("pre = x", nullptr));
    EXPECT_EQ(0, freeRsvExecCmd(&cmd));
}

TEST(RsvExec, BadTextsAreRefusedWithNothingMade)
{
    // Among the refused texts are an empty or blank command, an unknown event, a second equals
    // sign, a missing comma, an empty event after a comma, an unclosed bracket and a shift equal
    // to the largest 32-bit int.
    const char *bad[] = {"pre = ",          "during = x",       "pre[shift=abc] = x",
                         "pre = a=b",       "pre =    ",        "x",
                         "pre post = x",    "pre, = x",         "pre[shift=5 = x",
                         "pre[shif=5] = x", "pre[shift 5] = x", "pre[shift=2147483647] = x"};
    for (const char *text : bad) {
        rsvExecCmd *cmd = nullptr;
        EXPECT_EQ(306, parseRsvExecCmd(text, &cmd)) << text;
        EXPECT_EQ(nullptr, cmd) << text;
    }
    rsvExecCmd *none = nullptr;
    // A null text is no error: it gives 0 and no record, and freeing through a pointer to null
    // also gives 0.
    EXPECT_EQ(0, parseRsvExecCmd(nullptr, &none));
    EXPECT_EQ(nullptr, none);
    EXPECT_EQ(0, freeRsvExecCmd(&none));
}

TEST(RsvExec, ShiftArgumentsAndUnknownKinds)
{
    int32_t has = 0;
    int32_t *shift = nullptr;
    const char *text = "[ shift = 7 ] rest";
    const char *p = text;
    // Kind 3 is refused without moving p, so the valid call further down can still start at the
    // bracket.
    EXPECT_EQ(QZBE_QZBLIB, parseRsvExecShift(&p, 3, &has, &shift));
    EXPECT_EQ(QZBE_QZBLIB, parseRsvExecShift(nullptr, 1, &has, &shift));
    const char *notAtBracket = "shift=1]";
    EXPECT_EQ(QZBE_QZBLIB, parseRsvExecShift(&notAtBracket, 1, &has, &shift));
    ASSERT_EQ(0, parseRsvExecShift(&p, RSV_EXEC_POST, &has, &shift));
    EXPECT_EQ(1, has);
    EXPECT_EQ(7, *shift);
    // On success p stands just behind the closing bracket, where a caller goes on reading.
    EXPECT_STREQ(" rest", p);
    const char *atEnd = "[shift=7";
    int32_t *none = nullptr;
    EXPECT_EQ(306, parseRsvExecShift(&atEnd, 1, &has, &none));

    // A copy refuses an event with a shift of an unknown kind.
    rsvExecEvent ev{5, 1, shift};
    // This record borrows a literal and the parsed shift, so it must not go to freeRsvExecCmd; the
    // shift alone is freed by hand.
    rsvExecCmd cmd{const_cast<char *>("c"), 1, &ev};
    qzberrno = 0;
    EXPECT_EQ(nullptr, copyRsvExecCmd(&cmd));
    EXPECT_EQ(307, qzberrno);
    free(shift);
}

} // namespace
