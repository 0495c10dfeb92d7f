/*
 * Passes only while qzerrno still reads 0 in the test process.
 */
#include <gtest/gtest.h>

#include "base/runtime/errors.h"

TEST(Smoke, ErrnoStartsClear) { EXPECT_EQ(qzerrno, 0); }
