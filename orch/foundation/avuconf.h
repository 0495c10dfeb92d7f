/* The orchestrator client's configuration reader: avu.conf lines "KEY=value" fill a caller's
 * table of names, directory settings from the registry win over the file, and environment
 * variables of the same names win over both. Also rewrites one key of such a file. */
#ifndef QZ_ORCH_AVUCONF_H
#define QZ_ORCH_AVUCONF_H

#include "base/port/api.h"

QZ_BEGIN_DECLS

/* A table ends with a row whose name is null; values are heap copies owned by the table. */
typedef struct confParam {
    const char *name;
    char *value;
} confParam;

/* File and registry, then environment; 0. */
int readConfEnv(const char *path, confParam *table);
/* File and registry; 0, or -1 with vemerrno 1 (bad table, values not all null), 2 or 31. */
int readConfFile(const char *path, confParam *table);
/* Environment only; 0, or -1 with vemerrno 2. */
int overrideConfFromEnv(confParam *table);
/* Heap path of avu.conf: under AVU_ENVDIR, else AVU_CONFDIR, else the system root directory,
 * the first where the file exists (the last in any case); null when out of memory. */
char *findConfFile(void);
/* key and value must each hold strlen(line) + 1 bytes. 0, or -1 with vemerrno 41. */
int parseConfLine(const char *line, char *key, char *value);
/* Every row of that name gets a copy of value (null clears); 0 or -1 (vemerrno 1 or 2). */
int setConfParam(confParam *table, const char *name, const char *value);
void freeConfParams(confParam *table);
/* Replaces (or appends) the line KEY="arg arg ", or drops it when argc is 0, through a
 * temporary file; 0 or -1. Arguments with a double quote, a line break or '#' are refused. */
int updateConfKey(const char *path, const char *key, int argc, char **argv);

QZ_END_DECLS

#endif
