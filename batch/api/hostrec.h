/* Host, user and group records of the batch protocol: the host reply, the user reply, the group
 * list, the compute-unit reply and the host reply with its group list. */
#ifndef QZ_BATCH_API_HOSTREC_H
#define QZ_BATCH_API_HOSTREC_H

#include <stdint.h>

#include "base/wire/header.h"
#include "base/wire/xdr.h"
#include "base/port/api.h"

QZ_BEGIN_DECLS

/* Longest host name, dispatch windows and user name; their buffers hold one byte more. */
#define QZB_HOST_NAME_MAX 64
#define QZB_WINDOWS_MAX 512
#define QZB_USER_NAME_MAX 512
/* User names this long or longer travel in the user reply's second group (version 22). */
#define QZB_USER_SHORT_NAME 60

/* Host status bits. */
#define HOST_STAT_BUSY 0x1
#define HOST_STAT_WIND 0x2
#define HOST_STAT_DISABLED 0x4
#define HOST_STAT_LOCKED 0x8
#define HOST_STAT_FULL 0x10
#define HOST_STAT_UNREACH 0x20
#define HOST_STAT_UNAVAIL 0x40
#define HOST_STAT_NO_LIM 0x100
#define HOST_STAT_EXCLUSIVE 0x200
#define HOST_STAT_LOCKED_MASTER 0x400
#define HOST_STAT_INACTIVE 0x1000
#define HOST_STAT_ORCH_CLOSED 0x10000
#define HOST_STAT_CU_EXCLUSIVE 0x40000
/* The bits that count a host as closed. */
#define HOST_STAT_CLOSED_MASK 0x4171e

/* groupKind bit of a host group. */
#define GROUP_KIND_HOST 0x2

typedef struct hostInfoEnt {
    char *hostName; /* buffer of QZB_HOST_NAME_MAX + 1 bytes */
    int32_t status;
    int32_t *loadSchedBits; /* nIdx / 32 + 1 words each */
    int32_t *loadStopBits;
    float cpuFactor;
    int32_t nIdx;
    float *realLoad; /* nIdx values each; null from peers before version 4 */
    float *loadSched;
    float *loadStop;
    char *dispatchWindows; /* buffer of QZB_WINDOWS_MAX + 1 bytes */
    int32_t jlPerUser;
    int32_t numSlots;
    int32_t numJobs;
    int32_t numRun;
    int32_t numSsusp;
    int32_t numUsusp;
    int32_t migrationThreshold;
    int32_t attrWord;
    float *loadUsed; /* null from peers before version 4 */
    int32_t numReserved;
    float extraFloatsA[4];
    float maxAvail;
    float extraFloatsB[2];
    char *adminActionComment;
} hostInfoEnt;

/* The batch host reply; the load manager has a hostInfoReply of its own. */
typedef struct batchHostInfoReply {
    int32_t badHost;
    int32_t numHosts;
    int32_t nIdx;
    hostInfoEnt *hosts;
    int32_t flags;
} batchHostInfoReply;

typedef struct userInfoEnt {
    char *userName; /* buffer of QZB_USER_NAME_MAX + 1 bytes */
    float jlPerProcessor;
    int32_t maxJobs;
    int32_t numStartJobs;
    int32_t numJobs;
    int32_t numPend;
    int32_t numRun;
    int32_t numSsusp;
    int32_t numUsusp;
    int32_t numReserve;
    int32_t maxPendJobs;
} userInfoEnt;

typedef struct userInfoReply {
    int32_t badUser;
    int32_t numUsers;
    userInfoEnt *users;
} userInfoReply;

typedef struct userShareEnt {
    char *name;
    int32_t share;
} userShareEnt;

typedef struct groupInfoEnt {
    char *groupName;
    char *memberList; /* blank-separated; "-" for none */
    char *administrators;
    int32_t numUserShares;
    userShareEnt *userShareList;
    int32_t groupKind;
    int32_t unitType;
} groupInfoEnt;

typedef struct groupInfoReply {
    int32_t numGroups;
    groupInfoEnt *groups;
} groupInfoReply;

typedef struct computeUnitReply {
    groupInfoReply *groupList; /* the caller's list */
    char *text;
} computeUnitReply;

typedef struct hostInfoGroupReply {
    batchHostInfoReply *hostReply; /* both allocated by decoding */
    groupInfoReply *groupList;
} hostInfoGroupReply;

/* One host; nIdx is the reply's number of load indices. Decoding needs the record's two text
 * buffers and its arrays. Free releases the comment. */
int xdr_hostInfoEnt(XDR *xdrs, hostInfoEnt *hp, QZMHeader *hdr, int32_t *nIdx);
/* The host reply. Decoding fills process-wide storage that the next decode reuses and that the
 * free direction releases (qzberrno 55 when it cannot be had). */
int xdr_batchHostInfoReply(XDR *xdrs, batchHostInfoReply *reply, QZMHeader *hdr);
int xdr_hostInfoGroupReply(XDR *xdrs, hostInfoGroupReply *reply, QZMHeader *hdr);

int xdr_userInfoEnt(XDR *xdrs, userInfoEnt *up, QZMHeader *hdr);
/* The user reply. Encoding reorders the caller's records: short names first. Decoding fills
 * process-wide storage, as the host reply does. */
int xdr_userInfoReply(XDR *xdrs, userInfoReply *reply, QZMHeader *hdr);

int xdr_userShareEnt(XDR *xdrs, userShareEnt *share, QZMHeader *hdr);
int xdr_groupInfoEnt(XDR *xdrs, groupInfoEnt *gp, QZMHeader *hdr);
/* The group list: decoding allocates the records; free releases them. */
int xdr_groupInfoReply(XDR *xdrs, groupInfoReply *reply, QZMHeader *hdr);
int xdr_computeUnitReply(XDR *xdrs, computeUnitReply *reply, QZMHeader *hdr);

QZ_END_DECLS

#endif
