/* Item look-up and value comparison: an object's item, a key's range and text within it, the
 * object names of a file's sections, and whether two members of a value list are the same. */
#ifndef QZ_BATCH_LIVECONF_LICLOOKUP_H
#define QZ_BATCH_LIVECONF_LICLOOKUP_H

#include "base/port/api.h"
#include "base/runtime/hash.h"
#include "batch/liveconf/licctx.h"
#include "batch/liveconf/licmodel.h"
#include "batch/liveconf/licreq.h"

QZ_BEGIN_DECLS

/* Set when the last key-value query found the key with an empty value. */
extern int LiC_emptyValue;

HashEntry *LiC_findEntryFromHashTbl(int objectType, const char *name);
LiCItem *LiC_findItem(int objectType, const char *name);
/* The name part of an item key into out (LIC_NAME_SIZE bytes): the official host name in
 * "Host" sections. 0, or -1 for a NULL argument or a name that does not fit. */
int LiC_getKeyID4Section(const char *name, const char *sectionName, char *out);
const char *LiC_getSectionName(int objectType);
int LiC_getObjectTypeBySection(const char *sectionName);
char LiC_getSectionKind(const char *name, int objectType);
int LiC_itemExists(const liveConfReq *req);
int LiC_findEntryFromItem(LiCItem *item, const char *key, LiCItemInfo **begin, LiCItemInfo **end);
int LiC_keyExistInItem(const liveConfReq *req, const char *key);
char *LiC_getItemKeyValue(int objectType, const char *name, const char *key);
char **LiC_getKeyList4LinesOfObjectSection(int objectType, int *count);
int LiC_getKeys4LineOfSection(LiCSection *section, char ***names, int *count);
LiCLineEntry *LiC_getFirstSectionLine(ListHead *lines);
void LiC_registerAttrCmpFunc(int objectType, const char *key, LiCAttrCmpFunc func);
const char *LiC_getAttrKey(int objectType, const char *key);
LiCAttrCmpFunc LiC_getAttrCmpFunc(const char *attrKey);
int LiC_defaultAttrCmp(const char *a, const char *b);
int LiC_attrValueEqual(const char *attrKey, const char *a, const char *b);
void LiC_freeAttrCmpEntry(LiCAttrCmpEntry *entry);
int LiC_itemInfoEntryEqual(const char *attrKey, LiCItemInfo *existing, LiCItemInfo *added);
LiCItemInfo *LiC_itemInfoListExist(const char *attrKey, LiCItemInfo *begin, LiCItemInfo *end,
                                   LiCItemInfo *added);
char *LiC_getStringFromItemInfoList(ListHead *list);
int LiC_listStringsEqual(ListHead *a, ListHead *b);
/* 0 when a key name contains "NAME", else -1; 0 for a word or value entry (or NULL), else -1;
 * the total text length of a list's entries. */
int LiC_isNameKey(const char *key);
int LiC_isValueEntry(const LiCItemInfo *entry);
int LiC_listTextLength(ListHead *list);

QZ_END_DECLS

#endif
