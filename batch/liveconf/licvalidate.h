/* Object value validators of live-reconfiguration requests: limits, host names, types, models
 * and load thresholds, host-group members and limit amounts. */
#ifndef QZ_BATCH_LIVECONF_LICVALIDATE_H
#define QZ_BATCH_LIVECONF_LICVALIDATE_H

#include "batch/conf/liveconfshares.h"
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

int LiC_parseCheckKeyValues4UserGrp(const liveConfReq *req, LiCKeyRow *keys, char *errBuf,
                                    int client);
int LiC_parseCheckKeyValues4Queue(const liveConfReq *req, LiCKeyRow *keys, char *errBuf,
                                  int client);

/* One consumer's share of a guaranteed resource pool: kind 1 absolute, 2 a percentage. */
typedef struct poolShare {
    char *name;
    int share;
    int kind;
} poolShare;

/* The number of distribution entries (in *out when given, freed with LiC_freePoolShares), 0
 * after a message. */
int LiC_checkGuarPoolDistribution(LiCKeyRow *keys, char *errBuf, poolShare **out);
void LiC_freePoolShares(poolShare *shares, int count);
int LiC_parseCheckKeyValues4GuarPool(const liveConfReq *req, LiCKeyRow *keys, char *errBuf,
                                     int client);

/* 1 when a user-group name is usable: no reserved word, no "@" at its end or "*", no user's
 * login name, no operating-system group; else 0 with a message. */
int LiC_checkUGnameValid(const char *name, char *errBuf);

QZ_END_DECLS

#endif
