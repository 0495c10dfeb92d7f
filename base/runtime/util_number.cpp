// Validating number conversions used by the configuration and option readers.
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "base/runtime/strtime.h"
#include "base/runtime/util.h"

namespace
{

// The lowest integer a text may give; -2147483647 and below are refused.
constexpr long long kIntFloor = -2147483646LL;
constexpr long long kInt64Floor = -9223372036854775806LL;
// Answers of the bounded parsers for anything invalid.
constexpr int kBadInt = 2147483647;
constexpr float kBadFloat = 2147483648.0f;
// The largest single-precision value.
constexpr double kFloatMax = 3.4028234663852886e38;
// parseShortRange_ takes texts of at most this many characters.
constexpr size_t kRangeTextMax = 511;

void clearRangeError()
{
    if (errno == ERANGE)
        errno = 0;
}

// A base-10 integer that uses the whole text, fits 32 bits and is not below the floor.
bool parseInt(const char *text, int *value)
{
    if (text == nullptr)
        return false;
    clearRangeError();
    char *end = nullptr;
    const long long v = strtoll(text, &end, 10);
    if (end == text || *end != '\0' || errno == ERANGE || v > INT_MAX || v < kIntFloor)
        return false;
    *value = static_cast<int>(v);
    return true;
}

// A floating-point number that uses the whole text and lies within the single-precision range.
bool parseFloat(const char *text, double *value)
{
    if (text == nullptr)
        return false;
    clearRangeError();
    char *end = nullptr;
    const double v = strtod(text, &end);
    // Written so that a NaN fails too.
    if (end == text || *end != '\0' || errno == ERANGE || !(v <= kFloatMax && v > -kFloatMax))
        return false;
    *value = v;
    return true;
}

} // namespace

extern "C" {

int isAllDigits_(const char *text)
{
    if (text == nullptr || *text == '\0')
        return 0;
    for (; *text != '\0'; text++) {
        if (*text < '0' || *text > '9')
            return 0;
    }
    return 1;
}

int isDecimalString_(const char *text)
{
    if (text == nullptr)
        return 0;
    int dots = 0;
    for (; *text != '\0'; text++) {
        if (*text == '.') {
            if (++dots > 1)
                return 0;
        } else if (*text < '0' || *text > '9') {
            return 0;
        }
    }
    return 1;
}

int isIntString_(const char *text)
{
    int v;
    return parseInt(text, &v) ? 1 : 0;
}

int isFloatString_(const char *text)
{
    double v;
    return parseFloat(text, &v) ? 1 : 0;
}

int64_t atoi64Checked_(const char *text)
{
    if (text == nullptr || *text == '\0')
        return 0;
    clearRangeError();
    const long long v = strtoll(text, nullptr, 10);
    if (errno == ERANGE || v < kInt64Floor)
        return 0;
    return v;
}

int parseIntBounded_(const char *text, int upper, int lower)
{
    int v;
    if (!parseInt(text, &v) || v <= lower || v >= upper)
        return kBadInt;
    return v;
}

float parseFloatBounded_(const char *text, float upper, float lower)
{
    double v;
    if (!parseFloat(text, &v) || v <= lower || v >= upper)
        return kBadFloat;
    return static_cast<float>(v);
}

void parseShortRange_(const char *text, short *low, short *high)
{
    if (text == nullptr || low == nullptr || high == nullptr || strlen(text) > kRangeTextMax)
        return;
    char copy[kRangeTextMax + 1];
    memcpy(copy, text, strlen(text) + 1);
    char *dash = mbStrchr_(copy, '-');
    if (dash == nullptr)
        return;
    *dash = '\0';
    int first, second;
    if (!parseInt(copy, &first) || !parseInt(dash + 1, &second))
        return;
    // Port numbers above 32767 keep their 16 bits.
    *low = static_cast<short>(first);
    *high = static_cast<short>(second);
}
}
