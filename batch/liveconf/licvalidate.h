/* Object value validators of live-reconfiguration requests: limits, host names, types, models
 * and load thresholds, host-group members and limit amounts. */
#ifndef QZ_BATCH_LIVECONF_LICVALIDATE_H
#define QZ_BATCH_LIVECONF_LICVALIDATE_H

#include "base/port/api.h"
#include "batch/liveconf/licreq.h"

QZ_BEGIN_DECLS

int LiC_checkULimits(LiCKeyRow *keys, char *errBuf);
int LiC_checkQLimits(LiCKeyRow *keys, char *errBuf);
int LiC_checkHLimits(LiCKeyRow *keys, char *errBuf);
int LiC_checkLoadThreshold(LiCKeyRow *keys, int row, double lower, double upper, char *errBuf);
int LiC_checkHostBaseParams(LiCKeyRow *keys, char *errBuf);
int LiC_checkHostBatchParams(LiCKeyRow *keys, char *errBuf);
int LiC_parseCheckKeyValues4Host(const liveConfReq *req, LiCKeyRow *keys, char *errBuf, int client);
int LiC_checkHostGroupMember(const liveConfReq *req, LiCKeyRow *keys, char *errBuf);
int LiC_parseCheckKeyValues4Limit(const liveConfReq *req, LiCKeyRow *keys, char *errBuf,
                                  int client);

QZ_END_DECLS

#endif
