/* Key-value strings of live-reconfiguration requests and the keyword registry that ties keyword
 * tables, action tables and validators to object types. */
#ifndef QZ_BATCH_LIVECONF_LICKVSTRING_H
#define QZ_BATCH_LIVECONF_LICKVSTRING_H

#include "base/port/api.h"
#include "batch/liveconf/lickeys.h"

QZ_BEGIN_DECLS

typedef LiCKeyRow *(*LiCKeyListFunc)(void);
typedef const LiCActionRow *(*LiCActionTableFunc)(int *count);
typedef int (*LiCValidatorFunc)(const liveConfReq *req, LiCKeyRow *keys, char *errBuf, int client);

typedef struct LiCKeywordEntry {
    LiCKeyListFunc keyList;
    LiCActionTableFunc actions;
    LiCValidatorFunc validator;
} LiCKeywordEntry;

const LiCKeywordEntry *LiC_getKeywordRegistry(void);
void LiC_readKeyValueString(LiCKeyRow *keys, const char *text, char *errBuf);
int LiC_keyHasValue(const LiCKeyRow *keys, const char *keyword);
void LiC_clearKeyValue(LiCKeyRow *keys, int row);
int LiC_checkKeywordsActions(const LiCActionRow *table, int rows, LiCKeyRow *keys, liveConfReq *req,
                             char *errBuf);
/* 0, or -1 with qzberrno 431; *keysOut receives the filled key list, which the caller frees. */
int LiC_parseCheckKeyValues(liveConfReq *req, LiCKeyRow **keysOut, int client, char *errBuf);
int LiC_objectActionSupported(int objectType, int action);

QZ_END_DECLS

#endif
