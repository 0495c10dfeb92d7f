/* Further batch records of the information codecs: the name-count body of request 37, and
 * job-keyed records, lists of entries with texts, counters and times, nested name lists and
 * a second share-account list that the library carries for its peers. */
#ifndef QZ_BATCH_API_INFOREC_MORE_H
#define QZ_BATCH_API_INFOREC_MORE_H

#include <stdint.h>

#include "base/wire/header.h"
#include "base/wire/xdr.h"
#include "base/wire/xdrtext.h"
#include "base/port/api.h"
#include "batch/api/qzbcodec_small.h"
#include "batch/api/queuerec.h"
#include "batch/api/qzbutil.h"

QZ_BEGIN_DECLS

/* Body of request 37: names with counts, a name with a count above 0 sent as "name#count". */
typedef struct jobNameCountReq {
    jobId64 jobId;
    int count;
    char **names;
    int mode;
    int *counts;
} jobNameCountReq;
int xdr_jobNameCountReq(XDR *xdrs, jobNameCountReq *req, QZMHeader *hdr);

typedef struct textStatsEnt {
    char *text1;
    char *text2;
    int stat1, stat2, stat3, stat4, stat5, stat6, stat7, stat8;
    int numPairs;
    stringPair *pairs;
} textStatsEnt;
typedef struct textStatsList {
    int numEnts;
    textStatsEnt *ents;
} textStatsList;
/* A failed decode releases the whole record. */
int xdr_textStatsEnt(XDR *xdrs, textStatsEnt *ent, QZMHeader *hdr);
int xdr_textStatsList(XDR *xdrs, textStatsList *list, QZMHeader *hdr);
int xdrsize_textStatsEnt(const textStatsEnt *ent);
int xdrsize_textStatsList(const textStatsList *list);
/* The text record of the base library (leading text, 1024-byte text, trailing text). */
int xdrsize_textRecord(const textRecord *rec);

#define SHARE_GROUP_NAME_SIZE 64
typedef struct shareAcctGroupEnt {
    char name[SHARE_GROUP_NAME_SIZE];
    char *text;
    int numAccts;
    shareAcctEnt *accts;
} shareAcctGroupEnt;
/* Decoded entries live in process-wide storage that the next decode releases. */
typedef struct shareAcctGroupList {
    int val;
    int numEnts;
    shareAcctGroupEnt *ents;
} shareAcctGroupList;
/* The account form of these groups: numReserveJobs and runTime from version 4. */
int xdr_shareAcctGroupAcct(XDR *xdrs, shareAcctEnt *acct, QZMHeader *hdr);
int xdr_shareAcctGroupEnt(XDR *xdrs, shareAcctGroupEnt *ent, QZMHeader *hdr);
int xdr_shareAcctGroupList(XDR *xdrs, shareAcctGroupList *list, QZMHeader *hdr);

/* A job id alone, with the index from version 8 (the record is its jobId64). */
int xdr_jobIdRecGated(XDR *xdrs, jobId64 *jobId, QZMHeader *hdr);

/* Records whose bounded texts a decode points at process-wide buffers, valid until the next
 * decode of the same kind. */
typedef struct twoTextRec {
    char *text1; /* at most 256 characters */
    char *text2;
} twoTextRec;
int xdr_twoTextRec(XDR *xdrs, twoTextRec *rec, QZMHeader *hdr);

typedef struct intNameTextRec {
    int val;
    char *name; /* at most 64 characters */
    char *text;
} intNameTextRec;
int xdr_intNameTextRec(XDR *xdrs, intNameTextRec *rec, QZMHeader *hdr);

#define JOBNAME_REC_SIZE 64
typedef struct jobNameRec {
    jobId64 jobId;
    char name[JOBNAME_REC_SIZE]; /* at most 60 characters */
} jobNameRec;
int xdr_jobNameRec(XDR *xdrs, jobNameRec *rec, QZMHeader *hdr);

typedef struct intJobIntRec {
    int val1;
    jobId64 jobId;
    int val2;
} intJobIntRec;
int xdr_intJobIntRec(XDR *xdrs, intJobIntRec *rec, QZMHeader *hdr);

/* Names of at most 62 characters travel in list order, longer ones apart with their
 * positions (from version 22). Decoding gives every name its own heap text. */
typedef struct jobNameListRec {
    jobId64 jobId;
    int val;
    int numNames;
    char **names;
} jobNameListRec;
int xdr_jobNameListRec(XDR *xdrs, jobNameListRec *rec, QZMHeader *hdr);

typedef struct textListRec {
    int val1;
    int val2;
    char *text1;
    int numStrs;
    char **strs;
    char *text2;
    char *text3;
    int val3;
    int val4;
} textListRec;
int xdr_textListRec(XDR *xdrs, textListRec *rec, QZMHeader *hdr);

typedef struct quadTextTimesEnt {
    char *s1;
    char *s2;
    char *s4;
    char *s3;
    int i1, i2, i3, i4;
    int64_t t1;
    int64_t t2;
} quadTextTimesEnt;
typedef struct quadTextTimesList {
    int val;
    int numEnts;
    quadTextTimesEnt *ents;
} quadTextTimesList;
int xdr_quadTextTimesEnt(XDR *xdrs, quadTextTimesEnt *ent, QZMHeader *hdr);
int xdr_quadTextTimesList(XDR *xdrs, quadTextTimesList *list, QZMHeader *hdr);

/* A counted list of ints (named apart from the sorted int list of the batch utilities). */
typedef struct intListRec {
    int numInts;
    int *ints;
} intListRec;
int xdr_intListRec(XDR *xdrs, intListRec *rec, QZMHeader *hdr);

typedef struct oneText {
    char *text;
} oneText;
int xdr_oneText(XDR *xdrs, oneText *rec, QZMHeader *hdr);

typedef struct textStrList {
    int val;
    char *text;
    int numStrs;
    char **strs;
} textStrList;
int xdr_textStrList(XDR *xdrs, textStrList *rec, QZMHeader *hdr);

typedef struct jobTextTimesEnt {
    char *s1;
    int i1;
    int i2;
    char *s2;
    char *s3;
    int i3;
    int64_t t1;
    jobId64 jobId;
    int64_t t2;
} jobTextTimesEnt;
typedef struct jobTextTimesList {
    int val;
    int numEnts;
    jobTextTimesEnt *ents;
} jobTextTimesList;
int xdr_jobTextTimesEnt(XDR *xdrs, jobTextTimesEnt *ent, QZMHeader *hdr);
int xdr_jobTextTimesList(XDR *xdrs, jobTextTimesList *list, QZMHeader *hdr);

typedef struct intsNamesRec {
    int i1, i2, i3;
    char *name2; /* at most 64 */
    int i4;
    char *name3; /* at most 60 */
    char *name1; /* at most 64 */
} intsNamesRec;
int xdr_intsNamesRec(XDR *xdrs, intsNamesRec *rec, QZMHeader *hdr);

/* The caller gives the seven buffers: 65 bytes for name1, 61 for name2 and name3, 513 for
 * the four texts. */
typedef struct timeNamesRec {
    char *name1;
    char *name2;
    int64_t t;
    char *text1;
    char *text2;
    char *name3;
    int val;
    char *text4;
    char *text3;
} timeNamesRec;
int xdr_timeNamesRec(XDR *xdrs, timeNamesRec *rec, QZMHeader *hdr);

/* Nested name lists; an allocation failure sets qzerrno 23. */
#define NESTED_NAME_MAX 64
typedef struct nestedSub {
    char *s1;
    char *s2;
    int numNames;
    char **names;
} nestedSub;
typedef struct nestedEnt {
    char *name;
    int numSubs;
    nestedSub *subs;
} nestedEnt;
typedef struct nestedList {
    int numEnts;
    nestedEnt *ents;
    int val;
} nestedList;
int xdr_nestedSub(XDR *xdrs, nestedSub *sub, QZMHeader *hdr);
int xdr_nestedEnt(XDR *xdrs, nestedEnt *ent, QZMHeader *hdr);
int xdr_nestedList(XDR *xdrs, nestedList *list, QZMHeader *hdr);

typedef struct timedTextsEnt {
    char *s1;
    char *s4;
    char *s2;
    char *s3;
    char *s5;
    int64_t t;
    int i1;
    int i2;
    int i3;
} timedTextsEnt;
int xdr_timedTextsEnt(XDR *xdrs, timedTextsEnt *ent, QZMHeader *hdr);

typedef struct nameListRec {
    char *name;
    int numStrs;
    char **strs;
} nameListRec;
int xdr_nameListRec(XDR *xdrs, nameListRec *rec, QZMHeader *hdr);

typedef struct twoTextTwoInt {
    char *text1;
    char *text2;
    int val1;
    int val2;
} twoTextTwoInt;
int xdr_twoTextTwoInt(XDR *xdrs, twoTextTwoInt *rec, QZMHeader *hdr);

#define JOBCODE_NAME_SIZE 65
typedef struct jobCodeNameRec {
    jobId64 jobId;
    uint16_t code;
    char name[JOBCODE_NAME_SIZE]; /* at most 64 characters */
} jobCodeNameRec;
int xdr_jobCodeNameRec(XDR *xdrs, jobCodeNameRec *rec, QZMHeader *hdr);

typedef struct jobUserRec {
    int val1;
    jobId64 jobId;
    char *text1;
    int val2;
    char *text2;
    int uid;
    int val3;
    int64_t t;
    char *user;
} jobUserRec;
int xdr_jobUserRec(XDR *xdrs, jobUserRec *rec, QZMHeader *hdr);

typedef struct jobUserRec2 {
    jobId64 jobId;
    int val1;
    char *text;
    int uid;
    int val2;
    int64_t t;
    int val3;
    char *user;
} jobUserRec2;
int xdr_jobUserRec2(XDR *xdrs, jobUserRec2 *rec, QZMHeader *hdr);

QZ_END_DECLS

#endif
