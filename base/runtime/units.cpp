// Unit scaling of resource-limit values and the configured unit for limits.
#include "base/runtime/units.h"

#include <cctype>
#include <cmath>
#include <cstring>

#include "base/runtime/errors.h"
#include "base/runtime/log.h"

extern "C" {
// Converts resource-limit values between units 1024 apart and holds the unit that limits are
// written in, which is parsed once. Integer conversions to a larger unit go through stepDown one
// unit at a time, so rounding happens at each step and not once at the end. Conversions to a
// smaller unit multiply, and the integer ones stop at a ceiling instead of overflowing. The
// normalizing functions pick the unit themselves, moving up while the value is above 1024.
int unitForLimits_ = -1;
}

namespace
{

constexpr uint64_t saturated = 9223372036854775807ULL; // 2^63 - 1
constexpr uint64_t roundingBound = 0xFFFFF;            // values above it are not rounded
constexpr int largestUnit = UNIT_ZB;

// One step towards a larger unit: rounds small values to the nearest, cuts large ones.
uint64_t stepDown(uint64_t value)
{
    // Adding half a step makes the shift round to the nearest: 1535 becomes 2047 and gives 1,
    // while 1536 becomes 2048 and gives 2.
    if (value <= roundingBound)
        value += 512;
    return value < 1024 ? 0 : value >> 10;
}

} // namespace

extern "C" {

int parseUnitForLimits_(const char *value)
{
    if (unitForLimits_ != -1)
        return 0;
    // Set before the text is checked, so a bad text counts as parsed too: that call returns -1,
    // later ones return 0 at once.
    unitForLimits_ = UNIT_NONE;
    if (value == nullptr || *value == '\0')
        return 0;
    static const char letters[] = "KMGTPEZ";
    const char *hit = strchr(letters, toupper(static_cast<unsigned char>(value[0])));
    bool suffixOk = value[1] == '\0' || ((value[1] == 'B' || value[1] == 'b') && value[2] == '\0');
    if (hit == nullptr || !suffixOk) {
        qzerrno = QZE_BAD_ENV;
        return -1;
    }
    // The position in the letters gives the unit: "m" or "MB" is found at 1 and stored as 2,
    // UNIT_MB.
    unitForLimits_ = static_cast<int>(hit - letters) + 1;
    return 0;
}

uint64_t scaleUnits64_(uint64_t value, int from, int to)
{
    if (value == 0 || from == to)
        return value;
    if (to > from) {
        for (int step = from; step < to && value != 0; step++)
            value = stepDown(value);
        return value;
    }
    // Towards a smaller unit; anything beyond 2^63 - 1 saturates there.
    for (int step = to; step < from; step++) {
        // Tested before the shift so that no bits are lost: the largest value let through, 2^53 -
        // 1, becomes 2^63 - 1024.
        if (value > (saturated >> 10))
            return saturated;
        value <<= 10;
    }
    return value;
}

int64_t scaleDownUnits_(int64_t value, int steps)
{
    if (value <= 0 || steps <= 0)
        return value;
    uint64_t v = static_cast<uint64_t>(value);
    for (int i = 0; i < steps && v != 0; i++)
        v = stepDown(v);
    return static_cast<int64_t>(v);
}

float scaleUnitsFloat_(float value, int from, int to)
{
    for (int step = to; step < from && value != 0.0f && !std::isinf(value); step++)
        value *= 1024.0f;
    for (int step = from; step < to; step++) {
        value /= 1024.0f;
        // The negated test also catches NaN, so NaN, negative and underflowed values all end as 0.
        if (!(value > 0.0f))
            return 0.0f;
    }
    return value;
}

int64_t convUnifiedUnit2Bytes(int64_t value, int steps, int64_t limit)
{
    if (value == 0 || value == limit || steps <= 0)
        return value;
    for (int i = 0; i < steps; i++) {
        int64_t next;
        // The product is checked for overflow before it is compared. With value 3, steps 2 and
        // limit 3000000, the first pass gives 3072 and the second 3145728, so the limit is
        // returned.
        if (__builtin_mul_overflow(value, static_cast<int64_t>(1024), &next) || next >= limit) {
            if (LogClassBits[0] & LC_TRACE)
                qz_logMsg(LOG_DEBUG,
                          "%s: actual value becomes too big, INFINITY will be used instead",
                          "convUnifiedUnit2Bytes");
            return limit;
        }
        value = next;
    }
    return value;
}

int normalizeUnitInt_(int value, int unit, int *newValue, int *newUnit)
{
    if (newValue == nullptr || newUnit == nullptr)
        return -1;
    // Exactly 1024 keeps its unit; 1536 KB is rounded up to 2 MB.
    while (value > 1024 && unit < largestUnit) {
        if (value <= static_cast<int>(roundingBound))
            value += 512;
        value /= 1024;
        unit++;
    }
    *newValue = value;
    *newUnit = unit;
    return 0;
}

int normalizeUnitFloat_(float value, int unit, float *newValue, int *newUnit)
{
    if (newValue == nullptr || newUnit == nullptr)
        return -1;
    while (value > 1024.0f && unit < largestUnit) {
        value *= 1.0f / 1024.0f;
        unit++;
    }
    *newValue = value;
    *newUnit = unit;
    return 0;
}

} // extern "C"
