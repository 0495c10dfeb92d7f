// The resource-usage record's initialiser.
#include <gtest/gtest.h>

#include "base/rexec/rusage.h"

// Checks that the initialiser overwrites a zeroed record with -1.0 in its nineteen fields, reached
// through member pointers.
TEST(QzmRusage, InitMarksAllNineteenNotAvailable)
{
    static_assert(sizeof(qzmRusage) == 19 * sizeof(double));
    qzmRusage r{};
    initQzmRusage_(&r);
    for (double qzmRusage::*f : qzmRusageFields)
        EXPECT_EQ(r.*f, -1.0);
    EXPECT_EQ(r.utime, -1.0);
    EXPECT_EQ(r.exutime, -1.0);
}
