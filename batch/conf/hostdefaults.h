/* What the host section keeps of its host type, host model and "default" rows: the MXJ of
 * each type or model row, a copy of each such row's record, and the default record. */
#ifndef QZ_BATCH_CONF_HOSTDEFAULTS_H
#define QZ_BATCH_CONF_HOSTDEFAULTS_H

#include <stdint.h>

#include "base/port/api.h"
#include "batch/conf/readertables.h"

QZ_BEGIN_DECLS

/* Selectors of a type or model row. */
#define PTILE_TYPE 0x200
#define PTILE_MODEL 0x400

/* Actions. */
#define PTILE_ADD 1
#define PTILE_GET 2
#define PTILE_CLEAR 4
#define PTILE_UPDATE 16
#define TM_ADD 1
#define TM_GET 2
#define TM_CLEAR 3
#define TM_MERGE 4
#define TM_COUNT 5

typedef struct predefinedPtile {
    char *name;
    int32_t value;
} predefinedPtile;

typedef struct predefinedThreshold {
    char *name;
    hostConfEnt *record;
} predefinedThreshold;

/* The count of the selected table (the model table when PTILE_MODEL is set). The get action
 * hands a new array of copies back through entry->name (a predefinedPtile array); the caller
 * frees its names and the array. */
int handlePredefinedPtile(predefinedPtile *entry, int action, int selector);
/* Add, get (an index, or -1), clear, merge (0) or count. The get action fills entry with
 * copies that the caller owns. */
int predefinedThresholdTypeModel(predefinedThreshold *entry, int action, const char *typeName,
                                 const char *modelName);
/* store: keep a copy of record as the default (NULL forgets it). Otherwise copy the default
 * into record (when given); 0 when a default is stored, -1 when none is. */
int assignHostDefaultValue(hostConfEnt *record, int store);

QZ_END_DECLS

#endif
