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

QZ_END_DECLS

#endif
