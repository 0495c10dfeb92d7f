// Validating number conversions: the integer floor, the bounded parsers and their answers for
// invalid texts.
#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <string>

#include "base/runtime/util.h"

namespace
{

// The answer of parseIntBounded_ for invalid input. It cannot be mistaken for a parsed number: the
// upper bound is excluded, so an accepted value is at most 2147483646.
constexpr int kBadInt = 2147483647;
// Two to the 31st is exactly representable as a float, which is why the tests can compare it with
// EXPECT_EQ.
constexpr float kBadFloat = 2147483648.0f;

TEST(IntString, AcceptsWholeTextsDownToTheFloor)
{
    // The range is lopsided: the largest int is accepted, but the two smallest, -2147483648 and
    // -2147483647, are refused. The whole text must be a number, so even one trailing blank makes
    // it invalid.
    struct Case {
        const char *text;
        int valid;
    } cases[] = {
        {"0", 1},
        {"42", 1},
        {"+7", 1},
        {"2147483647", 1},
        {"-2147483646", 1},
        {"-2147483647", 0},
        {"-2147483648", 0},
        {"2147483648", 0},
        {"12x", 0},
        {"1 ", 0},
        {"", 0},
        {"-", 0},
        {"1.0", 0},
        {"99999999999999999999", 0},
    };
    for (const Case &c : cases)
        EXPECT_EQ(isIntString_(c.text), c.valid) << c.text;
    EXPECT_EQ(isIntString_(nullptr), 0);
}

TEST(IntString, StaleRangeErrorDoesNotSpoilTheNextText)
{
    // The C library does not reset errno on success. A check that looked for ERANGE without
    // clearing it before the conversion would refuse the valid "5" here.
    errno = ERANGE;
    EXPECT_EQ(isIntString_("5"), 1);
    errno = ERANGE;
    EXPECT_EQ(isFloatString_("5.5"), 1);
    errno = ERANGE;
    EXPECT_EQ(atoi64Checked_("5"), 5);
}

TEST(ParseIntBounded, BothBoundsExcluded)
{
    // The upper bound comes before the lower one, both here and in the call. With the widest
    // possible bounds "-2147483647" is still refused, because the floor of isIntString_ applies as
    // well.
    struct Case {
        const char *text;
        int upper, lower, result;
    } cases[] = {
        {"5", 10, 0, 5},
        {"9", 10, 0, 9},
        {"1", 10, 0, 1},
        {"10", 10, 0, kBadInt},
        {"0", 10, 0, kBadInt},
        {"-3", 0, -5, -3},
        {"-2147483646", INT_MAX, INT_MIN, -2147483646},
        {"-2147483647", INT_MAX, INT_MIN, kBadInt},
        {"abc", 10, 0, kBadInt},
        {"", 10, 0, kBadInt},
        {"5 ", 10, 0, kBadInt},
    };
    for (const Case &c : cases)
        EXPECT_EQ(parseIntBounded_(c.text, c.upper, c.lower), c.result) << c.text;
    EXPECT_EQ(parseIntBounded_(nullptr, 10, 0), kBadInt);
}

TEST(FloatString, SinglePrecisionRangeWithTheNegativeBoundExcluded)
{
    // The largest float is valid as a positive number but not as a negative one; the slightly
    // smaller "-3.4028234e38" passes. "1e400" exceeds even a double, and "nan" and "inf" are
    // refused although strtod would read them.
    struct Case {
        const char *text;
        int valid;
    } cases[] = {
        {"1.5", 1},
        {"-1.25", 1},
        {"3.4028234663852886e38", 1},
        {"-3.4028234663852886e38", 0},
        {"-3.4028234e38", 1},
        {"3.5e38", 0},
        {"1e400", 0},
        {"1.5x", 0},
        {"", 0},
        {"nan", 0},
        {"inf", 0},
    };
    for (const Case &c : cases)
        EXPECT_EQ(isFloatString_(c.text), c.valid) << c.text;
    EXPECT_EQ(isFloatString_(nullptr), 0);
}

TEST(ParseFloatBounded, BoundsExcludedAndInvalidGivesTwoToThe31)
{
    EXPECT_FLOAT_EQ(parseFloatBounded_("1.5", 2.0f, 0.0f), 1.5f);
    EXPECT_FLOAT_EQ(parseFloatBounded_("-0.5", 0.0f, -1.0f), -0.5f);
    // "2" and "0" are the bounds themselves, "2.0000001e0x" has a trailing letter, and "3.5e38" is
    // beyond single precision. They all get the same answer.
    for (const char *text : {"2", "0", "2.0000001e0x", "x", "", "3.5e38"})
        EXPECT_EQ(parseFloatBounded_(text, 2.0f, 0.0f), kBadFloat) << text;
    EXPECT_EQ(parseFloatBounded_(nullptr, 2.0f, 0.0f), kBadFloat);
}

TEST(Atoi64Checked, RangeErrorsAndTheFloorGiveZero)
{
    // Invalid input gives 0, which a caller cannot tell from a genuine zero. The smallest accepted
    // value is -9223372036854775806, two above INT64_MIN.
    struct Case {
        const char *text;
        int64_t value;
    } cases[] = {
        {"42", 42},
        {"-17", -17},
        {"9223372036854775807", INT64_MAX},
        {"-9223372036854775806", -9223372036854775806LL},
        {"-9223372036854775807", 0},
        {"9223372036854775808", 0},
        {"", 0},
    };
    for (const Case &c : cases)
        EXPECT_EQ(atoi64Checked_(c.text), c.value) << c.text;
    EXPECT_EQ(atoi64Checked_(nullptr), 0);
}

TEST(DigitStrings, AllDigitsAndDecimal)
{
    // The decimal test takes digits with at most one dot and no sign, and it lets the empty text
    // and a lone dot through. The all-digits test refuses both, so callers cannot swap one for the
    // other.
    struct Case {
        const char *text;
        int allDigits, decimal;
    } cases[] = {
        {"123", 1, 1}, {"12.", 0, 1}, {".5", 0, 1}, {"1.2.3", 0, 0},
        {"", 0, 1},    {".", 0, 1},   {"1a", 0, 0}, {"-1", 0, 0},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(isAllDigits_(c.text), c.allDigits) << c.text;
        EXPECT_EQ(isDecimalString_(c.text), c.decimal) << c.text;
    }
    EXPECT_EQ(isAllDigits_(nullptr), 0);
    EXPECT_EQ(isDecimalString_(nullptr), 0);
}

TEST(ParseShortRange, StoresBothOrNeither)
{
    // The first dash separates the numbers, so "5--10" reads as 5 and -10, while "-5-10" has an
    // empty first part and is refused. Numbers above 32767 wrap: 40000 is stored as -25536. The
    // last two texts are 511 and 512 characters long, and only the shorter one is accepted.
    struct Case {
        std::string text;
        bool stored;
        short low, high;
    } cases[] = {
        {"1000-2000", true, 1000, 2000},
        {"5--10", true, 5, -10},
        {"40000-40010", true, static_cast<short>(40000), static_cast<short>(40010)},
        {"-5-10", false, 0, 0},
        {"5-", false, 0, 0},
        {"5", false, 0, 0},
        {"x-5", false, 0, 0},
        {"1-2-3", false, 0, 0},
        {"1-" + std::string(508, '0') + "2", true, 1, 2},
        {"1-" + std::string(509, '0') + "2", false, 0, 0},
    };
    for (const Case &c : cases) {
        // 77 and 88 occur in none of the ranges, so a refused text that had stored just one of its
        // numbers would be noticed.
        short low = 77, high = 88;
        parseShortRange_(c.text.c_str(), &low, &high);
        EXPECT_EQ(low, c.stored ? c.low : 77) << c.text;
        EXPECT_EQ(high, c.stored ? c.high : 88) << c.text;
    }
    short low = 77, high = 88;
    parseShortRange_(nullptr, &low, &high);
    EXPECT_EQ(low, 77);
}

} // namespace
