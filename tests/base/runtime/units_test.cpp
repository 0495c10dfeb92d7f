// Unit scaling: the configured unit, rounding, saturation and normalisation.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>

#include "base/runtime/errors.h"
#include "base/runtime/units.h"
#include "logsink_fixture.h"

namespace
{

// The largest signed 64-bit value, at which scaling up saturates although the type is unsigned.
constexpr uint64_t max63 = 9223372036854775807ULL;

// Units count powers of 1024, from 1 for K to 7 for Z, with 0 for none. One letter in either case
// is accepted, with an optional B after it; a B alone is refused.
TEST(Units, ParseUnitForLimits)
{
    struct Case {
        const char *text;
        int rc;
        int unit;
    } cases[] = {
        {"MB", 0, 2},   {"kb", 0, 1},   {"K", 0, 1},  {"g", 0, 3},  {"TB", 0, 4},
        {"p", 0, 5},    {"Eb", 0, 6},   {"zB", 0, 7}, {"", 0, 0},   {nullptr, 0, 0},
        {"KiB", -1, 0}, {"MBB", -1, 0}, {"X", -1, 0}, {"B", -1, 0}, {" K", -1, 0},
    };
    for (const Case &c : cases) {
        // -1 marks the unit as not parsed yet. Without this reset, rows after the first would
        // return early and test nothing.
        unitForLimits_ = -1;
        qzerrno = 0;
        EXPECT_EQ(parseUnitForLimits_(c.text), c.rc) << (c.text ? c.text : "NULL");
        EXPECT_EQ(unitForLimits_, c.unit) << (c.text ? c.text : "NULL");
        EXPECT_EQ(qzerrno, c.rc == 0 ? 0 : QZE_BAD_ENV) << (c.text ? c.text : "NULL");
    }
    // Parsed once: later calls change nothing.
    unitForLimits_ = -1;
    // Once G is stored as 3, even the malformed KiB returns 0, because its text is no longer
    // looked at.
    parseUnitForLimits_("G");
    EXPECT_EQ(parseUnitForLimits_("KiB"), 0);
    EXPECT_EQ(parseUnitForLimits_("M"), 0);
    EXPECT_EQ(unitForLimits_, 3);
    // Restore the unparsed state and clear the error number, so that neither leaks into later
    // tests.
    unitForLimits_ = -1;
    qzerrno = 0;
}

// Scaling down rounds at each step of 1024, not once at the end: 600 becomes (600 + 512) >> 10 =
// 1, then (1 + 512) >> 10 = 0. Scaling up saturates at max63, but equal units return the value
// untouched, even when it is above that.
TEST(Units, Scale64RoundsAndSaturates)
{
    struct Case {
        uint64_t value;
        int from, to;
        uint64_t want;
    } cases[] = {
        {1536, 1, 2, 2}, // 1536 + 512 = 2048, then shifted
        {1535, 1, 2, 1},
        {511, 0, 1, 0}, // rounds to nothing: stops at 0
        {512, 0, 1, 1},
        {0x100000 + 1023, 0, 1, 0x400}, // above 0xFFFFF no rounding: cut
        {0xFFFFF, 0, 1, 0x400},
        {3ULL << 30, 0, 3, 3},
        {600, 0, 3, 0},
        {1, 2, 1, 1024},
        {5, 3, 0, 5ULL << 30},
        {1ULL << 63, 2, 1, max63},       // the shifted value leaves nothing
        {(1ULL << 54) + 1, 2, 1, max63}, // past 2^63 - 1 without wrapping to 0
        {1ULL << 53, 2, 1, max63},       // exactly 2^63: one past the largest
        {(1ULL << 53) - 1, 2, 1, ((1ULL << 53) - 1) << 10},
        {1, 6, 0, 1ULL << 60},
        {1, 7, 0, max63},
        {2, 7, 0, max63},
        {0, 1, 5, 0},
        {12345, 4, 4, 12345},
        {~0ULL, 3, 3, ~0ULL},
    };
    for (const Case &c : cases)
        EXPECT_EQ(scaleUnits64_(c.value, c.from, c.to), c.want)
            << c.value << " from " << c.from << " to " << c.to;
}

// The second argument of scaleDownUnits_ is a number of steps; zero or negative steps and negative
// values leave the input as it is.
TEST(Units, ScaleDownAndFloat)
{
    EXPECT_EQ(scaleDownUnits_(1536, 1), 2);
    EXPECT_EQ(scaleDownUnits_(int64_t{3} << 40, 3), 3 << 10);
    EXPECT_EQ(scaleDownUnits_(100, 1), 0);
    EXPECT_EQ(scaleDownUnits_(-5, 2), -5);
    EXPECT_EQ(scaleDownUnits_(4096, 0), 4096);
    EXPECT_EQ(scaleDownUnits_(4096, -1), 4096);
    // Large values are cut, not rounded; adding 512 here would overflow the signed type.
    EXPECT_EQ(scaleDownUnits_(INT64_MAX, 1), INT64_MAX >> 10);

    EXPECT_FLOAT_EQ(scaleUnitsFloat_(1.0f, 2, 1), 1024.0f);
    EXPECT_FLOAT_EQ(scaleUnitsFloat_(1.5f, 3, 1), 1.5f * 1024 * 1024);
    EXPECT_FLOAT_EQ(scaleUnitsFloat_(1024.0f, 1, 2), 1.0f);
    // The float version keeps fractions, where the integer version would round 512 up to 1.
    EXPECT_FLOAT_EQ(scaleUnitsFloat_(512.0f, 1, 2), 0.5f);
    EXPECT_FLOAT_EQ(scaleUnitsFloat_(-8.0f, 1, 2), 0.0f);
    EXPECT_FLOAT_EQ(scaleUnitsFloat_(7.0f, 2, 2), 7.0f);
}

// The log sink fixture supplies logged(), needed because saturation can write a message.
class ConvUnit : public LogSinkTest
{
};

// Each step multiplies by 1024, and the limit stands for infinity: 2 with 4 steps would be 2^41,
// so it comes back as 2^40. A value already at the limit stays there.
TEST_F(ConvUnit, MultipliesUpToTheLimit)
{
    const int64_t limit = INT64_C(1) << 40;
    struct Case {
        int64_t value;
        int steps;
        int64_t want;
    } cases[] = {
        {1, 1, 1024},
        {3, 2, 3 << 20},
        {0, 3, 0},
        {limit, 2, limit},
        {5, 0, 5},
        {5, -1, 5},
        {1, 4, limit}, // reaches the limit exactly
        {2, 4, limit}, // passes it
        {INT64_MAX / 2, 3, limit},
    };
    for (const Case &c : cases)
        EXPECT_EQ(convUnifiedUnit2Bytes(c.value, c.steps, limit), c.want)
            << c.value << " steps " << c.steps;
    // Overflow saturates at the caller's limit, whatever it is.
    EXPECT_EQ(convUnifiedUnit2Bytes(INT64_MAX / 512, 3, INT64_MAX), INT64_MAX);
    EXPECT_EQ(logged(), ""); // the message needs the trace class

    // Enabled only after the check for an empty log, since the saturations before it must have
    // stayed silent.
    LogClassBits[0] |= LC_TRACE;
    EXPECT_EQ(convUnifiedUnit2Bytes(2, 4, limit), limit);
    EXPECT_NE(logged().find("convUnifiedUnit2Bytes: actual value becomes too big, INFINITY will "
                            "be used instead"),
              std::string::npos);
}

// The value is scaled down while it is above 1024 and the unit is below 7. 3 << 20 passes through
// 3072 in unit 1 and ends as 3 in unit 2; INT_MAX in unit 6 takes one step and stops at 7,
// although still large.
TEST(Units, Normalize)
{
    struct Case {
        int value, unit;
        int wantValue, wantUnit;
    } cases[] = {
        {2048, 1, 2, 2},
        {1024, 1, 1024, 1}, // not above 1024
        {1536, 0, 2, 1},    // rounded
        {1025, 0, 1, 1},
        {3 << 20, 0, 3, 2},
        {0x100000 + 1023, 0, 1024, 1}, // cut, and 1024 is not above 1024
        {INT_MAX, 6, INT_MAX / 1024, 7},
        {INT_MAX, 7, INT_MAX, 7},
        {-5, 1, -5, 1},
    };
    for (const Case &c : cases) {
        // No row expects -1 in either result, so an output that was not written shows up as a
        // mismatch.
        int v = -1, u = -1;
        EXPECT_EQ(normalizeUnitInt_(c.value, c.unit, &v, &u), 0);
        EXPECT_EQ(v, c.wantValue) << c.value << " unit " << c.unit;
        EXPECT_EQ(u, c.wantUnit) << c.value << " unit " << c.unit;
    }
    float fv = 0;
    int fu = 0;
    // 1536 stays exact as 1.5 here, while the integer version rounds it to 2.
    EXPECT_EQ(normalizeUnitFloat_(1536.0f, 1, &fv, &fu), 0);
    EXPECT_FLOAT_EQ(fv, 1.5f);
    EXPECT_EQ(fu, 2);
    EXPECT_EQ(normalizeUnitFloat_(1024.0f, 1, &fv, &fu), 0);
    EXPECT_FLOAT_EQ(fv, 1024.0f);
    EXPECT_EQ(fu, 1);
    // Both output pointers are required; a null in either place makes the call fail with -1.
    EXPECT_EQ(normalizeUnitInt_(5, 1, nullptr, &fu), -1);
    EXPECT_EQ(normalizeUnitFloat_(5, 1, &fv, nullptr), -1);
}

} // namespace
