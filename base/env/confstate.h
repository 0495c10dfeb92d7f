/* Internal to the configuration environment: row look-ups across the tables being loaded,
 * the registry keys, and the process state shared by its units. */
#ifndef QZ_CONF_CONFSTATE_H
#define QZ_CONF_CONFSTATE_H

#include "base/env/confenv.h"

QZ_BEGIN_DECLS

/* The first row of this name in tableA, then tableB, then baseConfParams; NULL when none. */
ConfParamRow *confFindRow_(const char *name, ConfParamRow *tableA, ConfParamRow *tableB);
/* Every row of this name in both tables gets a copy of value; 0, or -1 with qzerrno 23. */
int confSetInTables_(const char *name, const char *value, ConfParamRow *tableA,
                     ConfParamRow *tableB);
/* The last component of a path (after its last "/" or "\\"). */
const char *confLastComponent_(const char *path);
/* 1 when a row of the table (may be NULL) holds a value. */
int confAnyValueSet_(const ConfParamRow *table);
/* 1 when text equals one letter ("y" or "n") in either case. */
int confIsLetter_(const char *text, char letter);

/* Reads the orchestrator's (avuKey) or the workload manager's registry key into the rows of
 * both tables that it names. */
void confReadRegistryKey_(ConfParamRow *tableA, ConfParamRow *tableB, int avuKey);
void confSetClusterIdFlag_(int on);

/* Returns every table and all state of the configuration environment to its start, as in a
 * new process (tests run many start-ups in one process). */
void confEnvReset_(void);
/* Forgets the configuration file paths found so far. */
void confForgetPaths_(void);

QZ_END_DECLS

#endif
