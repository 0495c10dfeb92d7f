// The master's operating-system family, when no LIM answers.
#include <gtest/gtest.h>

#include "base/lim/limquery.h"
#include "base/runtime/errors.h"

namespace
{

TEST(MasterCrossSystem, FailingQueryAnswersZero)
{
    // No LIM answers: the master is unknown.
    limQueryReset_();
    EXPECT_EQ(isMasterCrossSystem(), 0);
    EXPECT_EQ(isMasterCrossSystem(), 0);
    // The failed query's number is of no interest to the other tests of this program.
    qzerrno = 0;
}

} // namespace
