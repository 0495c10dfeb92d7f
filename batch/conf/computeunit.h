/* Compute units: host groups arranged in levels named by COMPUTE_UNIT_TYPES, the tables of
 * units and of the members they hold, the checks of each member a unit is given, and the
 * queue value EXCLUSIVE=CU[type]. Process-wide; one reader at a time. */
#ifndef QZ_BATCH_CONF_COMPUTEUNIT_H
#define QZ_BATCH_CONF_COMPUTEUNIT_H

#include "base/conf/sections.h"
#include "base/port/api.h"
#include "base/runtime/hash.h"
#include "batch/api/queuerec.h"
#include "batch/conf/readertables.h"

QZ_BEGIN_DECLS

/* Result codes of the checks. */
#define CU_NO_MEMORY (-1)
#define CU_ALL (-11)
#define CU_ALLREMOTE (-12)
#define CU_ALL_AT (-13)
#define CU_CONTAINS_CU (-14)
#define CU_HOST_IN_HIGHER (-15)
#define CU_WRONG_LEVEL (-16)
#define CU_TAKEN (-17)
#define CU_GROUP_TAKEN (-18)
#define CU_GROUP_ALL (-19)
#define CU_GROUP_ALLREMOTE (-20)
#define CU_GROUP_ALL_AT (-21)
#define CU_BAD_PATTERN (-25)
#define CU_PATTERN_STAR (-26)
#define CU_EXCLUDE_STAR (-27)

/* Types. 0, or -1 (memory), -2 (repeated), -3 (special character), -4 (60 characters or
 * more), -5 (misplaced or second "!"), -28 (NULL value); errBuf (512 bytes) names the word. */
int parseCU_types(const char *value, char *errBuf);
void resetCU_all(void);
void resetCU_members(void);
HashTable *getCU_typeTable(void);
HashTable *getCU_memberTable(void);
HashTable *getCU_nameTable(void);
int getCU_defaultType(void);
int getCU_numTypes(void);
/* The name of a level (1 = finest), or NULL. */
const char *getCU_typeName(int level);
/* 1 with *level when the trimmed name is a type, else 0. */
int checkCU_type(const char *typeName, const char *fileName, int lineNo, int options, int *level);

/* Units. */
int checkCU_name(const char *name, const char *fileName, int lineNo, int options);
int addCU_name(const groupConfEnt *unit);
int checkCU_member(groupConfEnt *unit, const char *member, const char *fileName, int lineNo,
                   int unused, int options);
int checkCU_canContain(const groupConfEnt *unit, const char *member, char **offending);
int addCU_member(const groupConfEnt *unit, const char *member);
/* Resolves the pattern and "~" members of a unit into a plain member text (*memberText). */
int checkCU_memberRegExp(char **memberText, groupConfEnt *unit, const char *fileName, int lineNo,
                         hostConfEnt **hosts, int numHostEnts, groupConfEnt **groups,
                         int numGroups);
void reportCU_error(const char *fileName, int lineNo, const char *caller, const groupConfEnt *unit,
                    const char *name, int code, int pattern, const char *offending);
/* *out: the members of a host group, each followed by a blank (the name itself when it is no
 * group). 0, or -1 with qzberrno 55. */
int expandHostgroup(char **out, const char *name);

/* Live reconfiguration. */
int checkCU_canContainByName(const char *unitName, const char *member, char **offending);
int addCU_memberByName(const char *unitName, const char *member);
/* 0, or the batch error of a host the unit cannot take: 390, 391, 392 or 232. */
int checkCU_hostAdd(const groupConfEnt *group, const char *host);
int removeCU_host(const char *host);

/* EXCLUSIVE = Y | N | CU | CU[type] of a queue; 0 when taken. */
int checkCU_exclusive(const char *fileName, int lineNo, queueInfoEnt *queue, const ConfKeyRow *row,
                      int bit, const char *keyName);

QZ_END_DECLS

#endif
