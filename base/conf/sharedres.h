/* The resource table of the shared file's cluster configuration record: the built-in
 * resources, the Resource and newindex sections, and the built-in external resources that
 * AVU_PREDEFINED_RESOURCES switches on. The table is sharedQzInfo.resTable (sharedfile.h). */
#ifndef QZ_CONF_SHAREDRES_H
#define QZ_CONF_SHAREDRES_H

#include <stdio.h>

#include "base/conf/sections.h"
#include "base/lim/limrec.h"
#include "base/port/api.h"

QZ_BEGIN_DECLS

/* Rows of the built-in table copied to the front of every new resource table, and how many of
 * them are load indices. */
#define QZ_BUILTIN_RES_COUNT 23
#define QZ_BUILTIN_INDEX_COUNT 11
/* Longest resource name a Resource line may define, and a newindex line. */
#define QZ_RESOURCE_NAME_MAX 38
#define QZ_INDEX_NAME_MAX 39
/* Longest description kept; a longer one is cut. */
#define QZ_RES_DESC_KEPT 255

/* A built-in external resource; enabled switches on for the rest of the process. */
typedef struct extResItem {
    const char *name;
    const char *description;
    int valueType;
    int orderType;
    int flags;
    int interval;
    const char *defaultLocation; /* NULL when none */
    int enabled;
} extResItem;

#define QZ_EXT_RES_COUNT 7
/* tlu, llu, nprocs, ncores, nthreads, setnprocs, setncores. */
extern extResItem extResources[QZ_EXT_RES_COUNT];
/* Set when AVU_PREDEFINED_RESOURCES names setnprocs or setncores. */
extern int procOverrideEnabled;

/* A new table with the built-in rows; 0, or -1 when it cannot be allocated. The previous
 * table must have been freed. */
int initResTable(void);
/* The row whose name equals name exactly, or -1. */
int findResIndex_(const char *name);
/* 0 Boolean, 1 Numeric, 2 String (any case), 3 for "!", else -1. */
int parseResType_(const char *text);

/* Section readers of the shared file (see do_Clusters). */
int do_Resources(FILE *fp, int *lineNo, const char *fileName);
int do_Index(FILE *fp, int *lineNo, const char *fileName);
/* Stores one newindex entry from the table's NAME, INTERVAL, INCREASING and DESCRIPTION
 * values, then frees them; 1 when stored. */
int setIndex(ConfKeyRow *keyTable, const char *fileName, int lineNo);

/* Appends the enabled external rows; 1, or 0 when the table became full. */
int qz_addBuiltInExtRes(void);
/* Switches rows on from AVU_PREDEFINED_RESOURCES; reads the parameter once per process. */
void loadPredefinedRes_(void);
/* 1 when name is an enabled external resource that a Resource section may not redefine. */
int isPredefinedExtRes_(const char *name);
/* 1 when AVU_PREDEFINED_RESOURCES names setnprocs or setncores. */
int hasPredefinedProcRes_(void);
/* Cuts text in place at blanks into at most max words; the number of words (also in *count).
 * An empty text gives one empty word. */
int splitWords_(char *text, int *count, char **words, int max);

/* Tests: every external row back to its first state, and AVU_PREDEFINED_RESOURCES unread. */
void extResourcesReset_(void);

/* The built-in resource table copied to the front of every new resource table, and its row
 * count. */
const resItemInfo *builtInResTable_(int *count);

QZ_END_DECLS

#endif
