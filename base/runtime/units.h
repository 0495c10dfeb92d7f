/* Scaling of resource-limit values between byte units (K, M, G, T, P, E, Z; 1024 apart) and
 * the unit in which the configuration writes limits. */
#ifndef QZ_RUNTIME_UNITS_H
#define QZ_RUNTIME_UNITS_H

#include <stdint.h>

#include "base/port/api.h"

QZ_BEGIN_DECLS

/* Unit indexes: 0 none, then one per step of 1024. */
enum {
    UNIT_NONE = 0,
    UNIT_KB = 1,
    UNIT_MB = 2,
    UNIT_GB = 3,
    UNIT_TB = 4,
    UNIT_PB = 5,
    UNIT_EB = 6,
    UNIT_ZB = 7,
};

/* The unit of QZM_UNIT_FOR_LIMITS: -1 until parsed, then 0 (none) or a unit index. */
extern int unitForLimits_;

int parseUnitForLimits_(const char *value);
uint64_t scaleUnits64_(uint64_t value, int from, int to);
int64_t scaleDownUnits_(int64_t value, int steps);
float scaleUnitsFloat_(float value, int from, int to);
int64_t convUnifiedUnit2Bytes(int64_t value, int steps, int64_t limit);
int normalizeUnitInt_(int value, int unit, int *newValue, int *newUnit);
int normalizeUnitFloat_(float value, int unit, float *newValue, int *newUnit);

QZ_END_DECLS

#endif
