/* Further batch protocol records that no operation of the library sends or reads: job-id
 * lists, string lists, job-keyed entries with texts and counters, named statistics that travel
 * with reservations, and job notes with their links. Field names are positional. */
#ifndef QZ_BATCH_API_FURTHERREC_H
#define QZ_BATCH_API_FURTHERREC_H

#include <stdint.h>

#include "base/wire/header.h"
#include "base/wire/xdr.h"
#include "base/port/api.h"
#include "batch/api/jobrec.h"
#include "batch/api/queuerec.h"
#include "batch/api/qzbutil.h"
#include "batch/api/rsvrec.h"

QZ_BEGIN_DECLS

typedef struct jobIdList {
    int32_t numIds;
    jobId64 *ids;
} jobIdList;

typedef struct jobIdListExt {
    int32_t val1;
    int32_t numIds;
    jobId64 *ids;
    int32_t val2;
} jobIdListExt;

typedef struct jobIdRec {
    jobId64 jobId;
} jobIdRec;

typedef struct jobIdTwoInts {
    jobId64 jobId;
    int32_t val1;
    int32_t val2;
} jobIdTwoInts;

typedef struct fourInts {
    int32_t vals[4];
} fourInts;

typedef struct intTime {
    int32_t val;
    int64_t time;
} intTime;

/* text travels only when bit 0 of flags is set. */
typedef struct flaggedString {
    int32_t flags;
    char *text;
} flaggedString;

typedef struct strListRec {
    int32_t val;
    char *head;
    int32_t numStrs;
    char **strs;
    char *tail;
} strListRec;

typedef struct strIntListRec {
    int32_t numStrs;
    int32_t numPairs;
    char **strs;
    char **pairStrs;
    int32_t *pairInts;
} strIntListRec;

typedef struct jobStrEnt {
    jobId64 jobId;
    int32_t val;
    int32_t numItems;
    char **itemStrs;
    int32_t *itemInts;
    char *tail;
} jobStrEnt;

typedef struct intStr {
    int32_t val;
    char *text;
} intStr;

typedef struct jobTripleEnt {
    jobId64 jobId;
    intStr parts[3];
} jobTripleEnt;

typedef struct jobTripleList {
    int32_t numEnts;
    jobTripleEnt *ents;
} jobTripleList;

typedef struct jobTextSub {
    char *text1;
    int32_t int1;
    char *text2;
    char *text3;
    char *text4;
} jobTextSub;

typedef struct jobTextEnt {
    jobId64 jobId;
    int32_t val;
    jobTextSub sub;
    int32_t numStrs;
    char **strs;
    char *tail;
} jobTextEnt;

typedef struct jobTextList {
    int32_t numEnts;
    jobTextEnt *ents;
} jobTextList;

typedef struct quadStrEnt {
    char *str1;
    uint32_t word1;
    uint32_t word2;
    uint32_t word3;
    uint32_t word4;
    char *str2;
} quadStrEnt;

typedef struct quadStrList {
    int32_t numEnts;
    quadStrEnt *ents;
    int32_t val;
    int64_t time1;
    int64_t time2;
} quadStrList;

typedef struct nameStatsEnt {
    char *name;
    int32_t stat1;
    int32_t stat2;
    int32_t stat3;
    int32_t stat4;
    int32_t stat5;
    int32_t stat6;
    int32_t stat7;
    int32_t stat8;
    int32_t numPairs;
    intTime *pairs;
    int32_t stat9; /* peers of version 24 on */
} nameStatsEnt;

typedef struct statsRsvReply {
    int64_t time;
    int32_t numEnts;
    nameStatsEnt *ents;
    int32_t numRsvs;
    RsvInfoEnt *rsvs;
} statsRsvReply;

typedef struct jobNoteEnt {
    jobId64 jobId;
    char *text;
    int32_t val;
} jobNoteEnt;

typedef struct jobLinkEnt {
    jobId64 jobId;
    char *text1;
    int32_t int1;
    int32_t int2;
    int32_t int4;
    char *text2;
    int32_t int3;
    jobId64 jobId2;
} jobLinkEnt;

/* A reply without notes is refused (qzberrno 61). */
typedef struct jobNoteReply {
    int32_t val1;
    int32_t numNotes;
    jobNoteEnt *notes;
    int32_t val2;
    int32_t numLinks;
    jobLinkEnt *links;
} jobNoteReply;

/* Codecs: 1 or 0. */
int xdr_jobIdList(XDR *xdrs, jobIdList *list, QZMHeader *hdr);
int xdr_jobIdListExt(XDR *xdrs, jobIdListExt *list, QZMHeader *hdr);
int xdr_jobIdRec(XDR *xdrs, jobIdRec *rec, QZMHeader *hdr);
int xdr_jobIdTwoInts(XDR *xdrs, jobIdTwoInts *rec, QZMHeader *hdr);
int xdr_fourInts(XDR *xdrs, fourInts *rec, QZMHeader *hdr);
int xdr_intTime(XDR *xdrs, intTime *rec, QZMHeader *hdr);
int xdr_flaggedString(XDR *xdrs, flaggedString *rec, QZMHeader *hdr);
int xdr_strListRec(XDR *xdrs, strListRec *rec, QZMHeader *hdr);
int xdr_strIntListRec(XDR *xdrs, strIntListRec *rec, QZMHeader *hdr);
int xdr_jobStrEnt(XDR *xdrs, jobStrEnt *ent, QZMHeader *hdr);
int xdr_intStr(XDR *xdrs, intStr *rec, QZMHeader *hdr);
int xdr_jobTripleEnt(XDR *xdrs, jobTripleEnt *ent, QZMHeader *hdr);
int xdr_jobTripleList(XDR *xdrs, jobTripleList *list, QZMHeader *hdr);
int xdr_jobTextSub(XDR *xdrs, jobTextSub *sub, QZMHeader *hdr);
int xdr_jobTextEnt(XDR *xdrs, jobTextEnt *ent, QZMHeader *hdr);
int xdr_jobTextList(XDR *xdrs, jobTextList *list, QZMHeader *hdr);
int xdr_quadStrEnt(XDR *xdrs, quadStrEnt *ent, QZMHeader *hdr);
int xdr_quadStrList(XDR *xdrs, quadStrList *list, QZMHeader *hdr);
int xdr_nameStatsEnt(XDR *xdrs, nameStatsEnt *ent, QZMHeader *hdr);
int xdr_statsRsvReply(XDR *xdrs, statsRsvReply *reply, QZMHeader *hdr);
int xdr_jobNoteEnt(XDR *xdrs, jobNoteEnt *ent, QZMHeader *hdr);
int xdr_jobLinkEnt(XDR *xdrs, jobLinkEnt *ent, QZMHeader *hdr);
int xdr_jobNoteReply(XDR *xdrs, jobNoteReply *reply, QZMHeader *hdr);

/* Size estimates in bytes. */
int xdrsize_jobIdList(const jobIdList *list);
int xdrsize_flaggedString(const flaggedString *rec);
int xdrsize_intTime(const intTime *rec);
int xdrsize_jobStrEnt(const jobStrEnt *ent);
int xdrsize_intStr(const intStr *rec);
int xdrsize_jobTripleEnt(const jobTripleEnt *ent);
int xdrsize_jobTripleList(const jobTripleList *list);
int xdrsize_jobTextSub(const jobTextSub *sub);
int xdrsize_jobTextEnt(const jobTextEnt *ent);
int xdrsize_jobTextList(const jobTextList *list);
int xdrsize_quadStrEnt(const quadStrEnt *ent);
int xdrsize_quadStrList(const quadStrList *list);
int xdrsize_nameStatsEnt(const nameStatsEnt *ent);
int xdrsize_statsRsvReply(const statsRsvReply *reply);
int xdrsize_jobNoteReply(const jobNoteReply *reply);
/* An allowance for an encoded queue reply: every queue's fixed part for the reply's number of
 * load indices, its texts, share accounts, factors and key/value part. */
int xdrsize_queueInfoReply(const queueInfoReply *reply);

/* Estimates of records whose codecs are not in the library. */

/* An allowance for one encoded job (the record read from a job-information stream): its fixed
 * part, lists, texts, usage, submission and per-host usage. */
int xdrsize_jobInfoEntRec(jobInfoReply rec);

/* An entry of listsRec's second list: a name, two ints and its members. */
typedef struct listsEnt {
    char *name;
    int32_t val1;
    int32_t val2;
    int32_t numMembers;
    char **members;
} listsEnt;

typedef struct listsRec {
    int32_t vals[12];
    int32_t numIds;
    jobId64 *ids;
    int32_t numStrs;
    char **strs;
    int32_t numEnts;
    listsEnt *ents;
} listsRec;

typedef struct threeStrRec {
    char *str1;
    char *str2;
    char *str3;
    int32_t vals[10];
} threeStrRec;

typedef struct twoStrRec {
    char *str1;
    char *str2;
    int32_t vals[10];
} twoStrRec;

/* The nested record: a text and an optional sub-list of entries, each with three texts, ints
 * and sub-entries of a text and ints. */
typedef struct nestedRecSub {
    char *text;
    int32_t vals[5];
} nestedRecSub;

typedef struct nestedRecEnt {
    char *str1;
    char *str2;
    char *str3;
    int32_t vals[18];
    int32_t numSubs;
    nestedRecSub *subs;
} nestedRecEnt;

typedef struct nestedRecList {
    int32_t vals[4];
    int32_t numEnts;
    nestedRecEnt *ents;
} nestedRecList;

typedef struct nestedRec {
    char *text;
    int32_t vals[4];
    nestedRecList *sub; /* null for none */
} nestedRec;

/* -1 for a null record. */
int xdrsize_listsRec(const listsRec *rec);
int xdrsize_threeStrRec(const threeStrRec *rec);
int xdrsize_twoStrRec(const twoStrRec *rec);
int xdrsize_nestedRec(const nestedRec *rec);

QZ_END_DECLS

#endif
