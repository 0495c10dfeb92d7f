/* Live-reconfiguration requests: object and action names, the support matrix and its table,
 * key lists, and copying, tracing and freeing a request. */
#ifndef QZ_BATCH_LIVECONF_LICREQ_H
#define QZ_BATCH_LIVECONF_LICREQ_H

#include "base/port/api.h"
#include "batch/api/liveconfrec.h"
#include "batch/conf/liveconfmsg.h"

QZ_BEGIN_DECLS

/* Actions. */
enum {
    LIC_ADDMEMBER = 0,
    LIC_RMMEMBER = 1,
    LIC_UPDATE = 2,
    LIC_CREATE = 3,
    LIC_DELETE = 4,
    LIC_DISABLE = 6,
};

/* Object types. */
enum {
    LIC_OBJ_USER = 0,
    LIC_OBJ_USERGROUP = 1,
    LIC_OBJ_HOST = 2,
    LIC_OBJ_HOSTGROUP = 3,
    LIC_OBJ_HOSTPARTITION = 4,
    LIC_OBJ_QUEUE = 5,
    LIC_OBJ_LIMIT = 6,
    LIC_OBJ_COUNT = 15,
};

/* One row of a key list; a list ends with a row whose key is NULL. Heap texts of the list. */
typedef struct LiCKeyRow {
    char *key;
    char *value;
    int flags;
} LiCKeyRow;

/* 1 when the class LC2_LIVECONF is named in the debug-class setting. */
int LiC_debugOn(void);

QZ_API const char *LiC_getObjectTypeName(int objectType);
QZ_API const char *LiC_getActionName(int action, int objectType);
QZ_API int LiC_isActionSupported(int objectType, int action);
/* 1 when the request's action is allowed on its object type; else 0 and, with errBuf, why. */
QZ_API int LiC_checkObjectActions(const liveConfReq *req, char *errBuf);
void dump_liveconfigReq(const liveConfReq *req);
/* A copy with seq 0 and NULL texts made empty; NULL for NULL or no memory. */
QZ_API liveConfReq *copyLiveConfReq(const liveConfReq *req);
QZ_API void freeLiveConfReq(liveConfReq *req);
/* count + 1 rows, copied until the source's terminator. */
LiCKeyRow *copyKeyList(const LiCKeyRow *rows, int count);
void LiC_clearKeyListValues(LiCKeyRow *rows);
void LiC_freeKeyList(LiCKeyRow *rows);
/* The support table as a heap text (caller frees); NULL prefix counts as empty. */
QZ_API char *LiC_getSupportTable(const char *prefix);

QZ_END_DECLS

#endif
