/* Object operations: create, delete, update, addmember and rmmember requests applied to the
 * configuration files held in memory. */
#ifndef QZ_BATCH_LIVECONF_LICOPS_H
#define QZ_BATCH_LIVECONF_LICOPS_H

#include "base/port/api.h"
#include "batch/liveconf/licmodel.h"
#include "batch/liveconf/licreq.h"

QZ_BEGIN_DECLS

int LiC_create(LiCKeyRow *keys, liveConfReq *req, char kind);
int LiC_Delete(LiCKeyRow *keys, liveConfReq *req);
int LiC_Update(LiCKeyRow *keys, liveConfReq *req);
int LiC_addMember(LiCKeyRow *keys, liveConfReq *req);
int LiC_RmMember(LiCKeyRow *keys, liveConfReq *req);
int LiC_applyOperation(LiCKeyRow *keys, liveConfReq *req, char kind);
LiCSection *LiC_findSectionForNewItem(const char *itemKey, LiCLineEntry *first, LiCLineEntry *stop,
                                      const char *sectionName, LiCKeyRow *keys);
/* 0 when the identity, keys and values may be written into a configuration file: no line
 * break, carriage return, "#", trailing backslash or Begin/End word; else -1 with a message. */
int LiC_checkWritableRequest(const LiCKeyRow *keys, const liveConfReq *req, char *errBuf);

QZ_END_DECLS

#endif
