/* Group order: member-order arrays, and groups moved in front of the groups that use them, with
 * rings refused. */
#ifndef QZ_BATCH_LIVECONF_LICORDER_H
#define QZ_BATCH_LIVECONF_LICORDER_H

#include <stdint.h>

#include "base/port/api.h"
#include "batch/liveconf/licmodel.h"

QZ_BEGIN_DECLS

typedef struct memberOrderEntry {
    char *name;
    int64_t value;
} memberOrderEntry;

int LiC_findOrderName(const memberOrderEntry *array, int count, const char *name);
int LiC_moveOrderEntry(memberOrderEntry *array, int count, int start, int end);
void LiC_freeOrderArray(memberOrderEntry *array, int count);

int LiC_orderGroup(const char *groupName, const char *memberText, int objectType, int checkOnly);
int LiC_orderGroupBySectionKind(const char *groupName, const char *memberText, char kind);
int LiC_initGroupInfo(memberOrderEntry **out, int *count, LiCSection *section);
int LiC_reOrderGroup(memberOrderEntry *array, int count, int index, const char *sectionName,
                     char *memberText, int checkOnly);
int LiC_orderMember(LiCItemInfo *begin, LiCItemInfo *end, memberOrderEntry *array, int count,
                    int index, const char *sectionName, int checkOnly);

/* One place that refers to a group. */
typedef struct LiCRefInfo {
    struct LiCRefInfo *forw;
    struct LiCRefInfo *back;
    int objectType;
    char *identity;
    char *keyName; /* upper case */
    char *matched;
    char *valueString;
} LiCRefInfo;

/* Every place that refers to the group: a list "refList" the caller frees record by record
 * with LiC_freeRefInfoEntry (then the list), or NULL. */
ListHead *LiC_getReferenceInfo(const char *groupName);
int LiC_reGetRefInfo(ListHead *refs, LiCItemInfo *begin, LiCItemInfo *end, const LiCRefInfo *tmpl,
                     char **forms, int formCount);
LiCRefInfo *LiC_createTempRefInfoEntry(int objectType, const char *identity, const char *keyName,
                                       const char *matched, const char *valueString);
int LiC_makeRefForms(const char *groupName, char ***forms, int *count);
int LiC_refInfoEqual(const LiCRefInfo *a, const LiCRefInfo *b);
void LiC_freeRefInfoEntry(LiCRefInfo *ref);
void LiC_freeStringArray(char **array, int count);

QZ_END_DECLS

#endif
