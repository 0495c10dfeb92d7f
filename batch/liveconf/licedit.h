/* Value-list editing: value kinds, parenthesised lists, member insertion with the file's line
 * breaking, removals, and the new rows, new keys and defaults of configuration sections. */
#ifndef QZ_BATCH_LIVECONF_LICEDIT_H
#define QZ_BATCH_LIVECONF_LICEDIT_H

#include "base/port/api.h"
#include "batch/liveconf/licmodel.h"

QZ_BEGIN_DECLS

typedef void (*LiCEntryFree)(LiCItemInfo *entry);

int LiC_isBracketValue(const char *key, LiCItemInfo *entry);
int LiC_isEmptyValue(LiCItemInfo *entry);
int LiC_countValues(LiCItemInfo *from, LiCItemInfo *to);
LiCItemInfo *LiC_createMuliValueList(ListHead *list, LiCItemInfo *begin, LiCItemInfo *end);
int LiC_insertMember(ListHead *list, LiCItemInfo *begin, LiCItemInfo *end, int popular, int indent,
                     LiCItemInfo *added);
void LiC_removeEntries(ListHead *list, LiCItemInfo *from, LiCItemInfo *to, LiCEntryFree freeFn);
void LiC_removeKeyLine(ListHead *list, const char *key);
void LiC_removeDashValues(ListHead *list);
void LiC_tidyAfterRemoval(ListHead *list, LiCItemInfo *before, LiCItemInfo *start);
int LiC_replaceChar(char *text, char c);

int LiC_set2DefaultValue(LiCSection *section, LiCItemInfo *entry, const char *keyName);
LiCItem *LiC_CreateEmptyItemInSection(LiCSection *section, const char *itemKey);
int LiC_addNewKeyToSection(LiCItem *item, const char *key, const char *value);

/* Sets one key of an item: 0, also for a NULL argument; -1 on failure. */
int LiC_updateOneKeyInItem(LiCItem *item, const char *key, const char *value);
/* Removes members from one key: 0, also when the key is missing; -1 on failure. */
int LiC_rmOneKeyInItem(LiCItem *item, const char *attrKey, const char *key, const char *values);

QZ_END_DECLS

#endif
