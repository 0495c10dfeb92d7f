/* Guaranteed resource pool records: the name list of a pool query (request 135), the pools
 * with their members, the pool list of the reply, their sizes, and the merge of pool figures
 * into the records of the class reply. */
#ifndef QZ_BATCH_API_POOLREC_H
#define QZ_BATCH_API_POOLREC_H

#include <stdint.h>

#include "base/wire/header.h"
#include "base/wire/xdr.h"
#include "base/port/api.h"

QZ_BEGIN_DECLS

/* The request code of the pool query. */
enum { QZBR_POOL_INFO = 135 };

typedef struct poolNameList {
    int32_t numNames;
    char **names;
} poolNameList;

/* One member of a pool; the names of the ints are positional, their meaning the daemon's. */
typedef struct poolMemberEnt {
    char *memberName;
    int32_t member1;
    int32_t member2;
    int32_t member3;
    int32_t member4;
    int32_t member5;
} poolMemberEnt;

typedef struct guaranteedPoolEnt {
    char *poolName;
    char *poolText1;
    int32_t poolInt1;
    char *poolText2;
    int32_t poolInt2;
    int32_t poolInt3;
    int32_t poolInt4;
    int32_t poolInt5;
    int32_t poolInt6;
    int32_t poolInt7;
    int32_t numMembers;
    poolMemberEnt *members;
    char *poolText3;
    char *poolText4;
    int32_t numList1;
    char **list1;
    int32_t poolInt8;
    int32_t poolInt9;
    int32_t numList2;
    char **list2;
} guaranteedPoolEnt;

typedef struct guaranteedPoolList {
    int32_t numPools;
    guaranteedPoolEnt *pools;
} guaranteedPoolList;

/* Codecs: 1 or 0 (0 for a null record); a decoder that cannot allocate sets qzerrno 23. */
int xdr_poolNameList(XDR *xdrs, poolNameList *list, QZMHeader *hdr);
int xdr_poolMemberEnt(XDR *xdrs, poolMemberEnt *member, QZMHeader *hdr);
int xdr_guaranteedPoolEnt(XDR *xdrs, guaranteedPoolEnt *pool, QZMHeader *hdr);
/* A failed decode releases the pools it read and leaves the list empty. */
int xdr_guaranteedPoolList(XDR *xdrs, guaranteedPoolList *list, QZMHeader *hdr);

/* Size estimates in bytes; 0 for a null record. */
int xdrsize_poolNameList(const poolNameList *list);
int xdrsize_poolMemberEnt(const poolMemberEnt *member);
int xdrsize_guaranteedPoolEnt(const guaranteedPoolEnt *pool);
int xdrsize_guaranteedPoolList(const guaranteedPoolList *list);

/* The figures a class record gains from a pool member of its name. */
typedef struct poolFigure {
    char *poolName;
    int32_t poolInt1;
    char *poolText2; /* null when the pool has none */
    int32_t figure1; /* the member's member3 */
    int32_t figure2; /* member5 */
    int32_t figure3; /* member4 */
} poolFigure;

typedef struct classInfoEnt classInfoEnt;

/* Each record with exactly one term, of kind 3, gains a figure for every pool member whose name
 * equals the record's name; a figure that cannot be allocated is skipped. 0, or -1 with nothing
 * added when the figures would number more than four per record and member given (a reply built
 * to multiply its size), or when the name index cannot be allocated. */
int mergeGuaranteedPools(classInfoEnt *recs, int numRecs, const guaranteedPoolEnt *pools,
                         int numPools);

/* The pools of the named list from the master batch daemon: 0, or -1 with qzberrno. The array
 * is the caller's, released with freeGuaranteedPoolList. A success without a body leaves both
 * out-arguments alone. */
QZ_API int qzb_guaranteedResourcePoolInfo(poolNameList *req, guaranteedPoolEnt **pools, int *count);
/* Releases what every entry owns, then the array; nothing for null or a count below 1. */
QZ_API void freeGuaranteedPoolList(guaranteedPoolEnt *pools, int count);

QZ_END_DECLS

#endif
