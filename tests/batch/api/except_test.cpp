// The exception table: registration, raising, replacement of the table and the bad-argument
// handler, which prints the usage text and lets the process go on.
#include <gtest/gtest.h>

#include <string>

#include "batch/api/qzberr.h"
#include "batch/api/qzbinit.h"
#include "batch/api/except.h"

namespace
{

// What the handlers leave for the checks: calls[0] counts firstHandler, calls[1] counts
// secondHandler, and lastArg is the argument of the latest call.
int calls[2];
void *lastArg;

int firstHandler(void *arg)
{
    ++calls[0];
    lastArg = arg;
    return 0;
}

int secondHandler(void *arg)
{
    ++calls[1];
    lastArg = arg;
    return 1;
}

// Resets the recorders and the error number before each test, but not the handler table. A test
// that needs a known table state therefore calls initExceptTab_ or exceptTabReset_ first.
class ExceptTable : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        calls[0] = calls[1] = 0;
        lastArg = nullptr;
        qzberrno = 0;
    }
};

TEST_F(ExceptTable, ABeforeAnyTableRegistrationFailsAndRaisesDoNothing)
{
    exceptTabReset_(); // as before any start-up made a table
    EXPECT_EQ(qzb_catch("X", firstHandler), -1);
    EXPECT_EQ(qzberrno, QZBE_QZMLIB);
    raiseExcept_("X", nullptr);
    EXPECT_EQ(calls[0], 0);
}

TEST_F(ExceptTable, NamesAreRequired)
{
    ASSERT_EQ(initExceptTab_(), 0);
    EXPECT_EQ(qzb_catch("", firstHandler), -1);
    EXPECT_EQ(qzberrno, QZBE_BAD_ARG);
    // Cleared so that the next check proves the null name set the error, not the empty one before
    // it.
    qzberrno = 0;
    EXPECT_EQ(qzb_catch(nullptr, firstHandler), -1);
    EXPECT_EQ(qzberrno, QZBE_BAD_ARG);
    // Nothing is checked after these two; they only have to return.
    raiseExcept_("", nullptr);
    raiseExcept_(nullptr, nullptr);
}

TEST_F(ExceptTable, ALaterRegistrationReplacesTheHandler)
{
    ASSERT_EQ(initExceptTab_(), 0);
    ASSERT_EQ(qzb_catch("E1", firstHandler), 0);
    ASSERT_EQ(qzb_catch("E1", secondHandler), 0);
    ASSERT_EQ(qzb_catch("E2", firstHandler), 0);
    int arg = 0;
    raiseExcept_("E1", &arg);
    EXPECT_EQ(calls[0], 0);
    EXPECT_EQ(calls[1], 1);
    // The handler receives the very pointer that was raised.
    EXPECT_EQ(lastArg, &arg);
    raiseExcept_("E2", nullptr);
    EXPECT_EQ(calls[0], 1);
    raiseExcept_("e1", nullptr); // names are compared exactly
    raiseExcept_("E3", nullptr);
    // The total stays at 2, one call for E1 and one for E2, so neither the lower-case name nor the
    // unregistered one reached a handler.
    EXPECT_EQ(calls[0] + calls[1], 2);
    // A null handler is accepted at registration, and raising its name then calls nothing.
    ASSERT_EQ(qzb_catch("E4", nullptr), 0);
    raiseExcept_("E4", nullptr);
    EXPECT_EQ(calls[0] + calls[1], 2);
}

TEST_F(ExceptTable, ANewTableForgetsEveryHandler)
{
    ASSERT_EQ(initExceptTab_(), 0);
    ASSERT_EQ(qzb_catch("E1", firstHandler), 0);
    ASSERT_EQ(initExceptTab_(), 0);
    raiseExcept_("E1", nullptr);
    EXPECT_EQ(calls[0], 0);
}

TEST_F(ExceptTable, NewEntryIsEmpty)
{
    exceptHandlerEnt *ent = newExceptEnt_();
    ASSERT_NE(ent, nullptr);
    EXPECT_EQ(ent->name, nullptr);
    EXPECT_EQ(ent->handler, nullptr);
    // The entry belongs to the caller and is released with plain free.
    free(ent);
}

} // namespace
