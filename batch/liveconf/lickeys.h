/* Keyword tables of live-reconfiguration requests with their action tables, and the check of
 * one keyword value against the forms its keyword allows. */
#ifndef QZ_BATCH_LIVECONF_LICKEYS_H
#define QZ_BATCH_LIVECONF_LICKEYS_H

#include "base/port/api.h"
#include "batch/liveconf/licreq.h"

QZ_BEGIN_DECLS

/* One row of an action table: non-zero where action code i may touch the keyword. */
typedef int LiCActionRow[7];

/* Fresh copies of the keyword tables (values NULL; free with LiC_freeKeyList). */
LiCKeyRow *LiC_newUserKeyList(void);
LiCKeyRow *LiC_newUserGroupKeyList(void);
LiCKeyRow *LiC_newHostKeyList(void);
LiCKeyRow *LiC_newHostGroupKeyList(void);
LiCKeyRow *LiC_newQueueKeyList(void);
LiCKeyRow *LiC_newLimitKeyList(void);
LiCKeyRow *LiC_newGpoolKeyList(void);
/* Tables that no object type registers: NAME, ACCESS_CONTROL, AUTO_ATTACH, USER_GROUP; NAME and
 * "-g"; NAME, USERS, HOSTS, TIME_WINDOW; HPART_NAME and USER_SHARES; GROUP_NAME, GROUP_MEMBER,
 * CONDENSE, GROUP_TYPE and ADMIN. */
LiCKeyRow *LiC_newServiceClassKeyList(void);
LiCKeyRow *LiC_newNameGroupOptionKeyList(void);
LiCKeyRow *LiC_newReservationKeyList(void);
LiCKeyRow *LiC_newHostPartitionKeyList(void);
LiCKeyRow *LiC_newGroupWithAdminKeyList(void);
/* The action tables, *count set to the number of rows. */
const LiCActionRow *LiC_getUserActions(int *count);
const LiCActionRow *LiC_getUserGroupActions(int *count);
const LiCActionRow *LiC_getHostActions(int *count);
const LiCActionRow *LiC_getHostGroupActions(int *count);
const LiCActionRow *LiC_getQueueActions(int *count);
const LiCActionRow *LiC_getLimitActions(int *count);
const LiCActionRow *LiC_getGpoolActions(int *count);

/* 1 when the row's value is acceptable, 0 when not (messages in errBuf), -1 without a value or
 * request. */
int LiC_checkValue(LiCKeyRow *keys, int row, const liveConfReq *req, char *errBuf);
void LiC_checkValueForActions(const liveConfReq *req, LiCKeyRow *keys, int row, char *errBuf);
void LiC_checkValue4KeyObj(const liveConfReq *req, LiCKeyRow *keys, int row, char *errBuf);

QZ_END_DECLS

#endif
