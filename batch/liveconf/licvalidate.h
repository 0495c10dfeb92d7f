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

/* 1 after removing everything up to the first '[' and from the last ']'; 0 (the text freed and
 * set to NULL) when a bracket is missing; 1 for NULL. */
int LiC_stripUserShares(char **text);
/* 1 when a queue's FAIRSHARE text has its brackets right; else 0 with a message, or without a
 * buffer the code -1 to -4. */
int LiC_checkQueueFairShare(const char *text, char *errBuf, int *code);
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
