/* Records of the kernel-daemon protocol that the client's requests and events carry: activity
 * descriptions, containers and their start and signal requests, host information, host
 * control, kernel parameters, and the container and host state events. Each codec runs in the
 * stream's direction (encode, decode, free); a failing decoder leaves nothing allocated. */
#ifndef QZ_ORCH_CLIENT_VEMREC_H
#define QZ_ORCH_CLIENT_VEMREC_H

#include <stdint.h>

#include "base/port/api.h"
#include "orch/foundation/vemcodec.h"

/* Declares the records as plain C structs, next to the functions that encode, size and release
   them. An array is held as a count and a pointer, either to one block of records or to a block of
   pointers, and its release has to follow the same form. A sender takes an upper bound from the
   size function and then runs the codec; a receiver decodes and later passes the record to its
   release function. Several records have a short and a long layout with separate functions, and
   the two sets must not be mixed on one record. */
QZ_BEGIN_DECLS

#define VEM_RLIMIT_COUNT 8

typedef struct vemLimitPair {
    int64_t soft;
    int64_t hard;
} vemLimitPair;

/* What to run and under which conditions. env holds envCount texts, while the limits lie inside
   the record and need no allocation. */
typedef struct vemActivitySpec {
    char *command;
    char *executionUser;
    int umask;
    char *auxText;
    int envCount;
    char **env;
    /* Changing VEM_RLIMIT_COUNT changes the size of this record, which callers of the exported
       functions are compiled against. */
    vemLimitPair limits[VEM_RLIMIT_COUNT]; /* -1: unlimited */
    char *jobController;
    int controlWaitPeriod;
} vemActivitySpec;

/* The spec is a separate record behind a pointer. data has its length in dataLen, unlike the text
   fields, which have none beside them. */
typedef struct vemContainerStartReq {
    char *text1;
    char *text2;
    char *text3;
    vemActivitySpec *spec;
    int flags;
    char *text4;
    int dataLen;
    char *data;
    int word1;
} vemContainerStartReq;

typedef struct vemContainerStartReply {
    char *containerId;
    int word1;
    int word2;
    int word3;
} vemContainerStartReply;

/* containerId has to stay first if this record is given to xdrsize_vemTextPlus16, which reads a
   record through its first field. */
typedef struct vemContainerSignalReq {
    char *containerId;
    int signal;
    int flags;
} vemContainerSignalReq;

/* Wraps a single text so that it can pass through the same kind of codec as the larger records.
   freeContainerSignalReply takes this type too. */
typedef struct vemBoxedText {
    char *text;
} vemBoxedText;

typedef struct vemProcEntry {
    int word1;
    int word2;
    int word3;
    int word4;
} vemProcEntry;

/* Held by value inside vemContainerInfo, so the block itself is never freed apart from it; entries
   and values are separate arrays with their own counts. */
typedef struct vemProcBlock {
    int word1;
    int word2;
    int word3;
    int word4;
    int entryCount;
    vemProcEntry *entries;
    int valueCount;
    int *values;
    int word5;
} vemProcBlock;

/* Fixes the size of vemUsage and, since that is embedded, of vemContainerInfo as well. */
#define VEM_USAGE_COUNT 19
typedef struct vemUsage {
    double values[VEM_USAGE_COUNT];
} vemUsage;

/* procBlock and usage are part of the record, while spec is a pointer to a separate one. */
typedef struct vemContainerInfo {
    char *id;
    int state;
    char *text1;
    char *allocId;
    char *text2;
    int64_t startTime;
    int64_t time2;
    char *host;
    vemActivitySpec *spec;
    int word1;
    int word2;
    char *text3;
    int word3;
    int word4;
    int pid;
    int word5;
    int word6;
    int word7;
    vemProcBlock procBlock;
    vemUsage usage;
    char *text4;
} vemContainerInfo;

/* items is a single block of count records, so one element cannot be freed on its own. */
typedef struct vemContainerList {
    int count;
    vemContainerInfo *items;
} vemContainerList;

typedef struct vemHostInfoReq {
    char *selector;
    int hostCount;
    char **hostNames;
} vemHostInfoReq;

/* values carries no count here. The codec is also given the enclosing reply, which holds
   attrCount. */
typedef struct vemHostInfoEntry {
    char *host;
    int state;
    vemValue *values;
} vemHostInfoEntry;

/* The attribute names stand once for the whole reply rather than in each host's entry. */
typedef struct vemHostInfoReply {
    int attrCount;
    char **attrNames;
    int hostCount;
    vemHostInfoEntry *entries;
} vemHostInfoReply;

typedef struct vemHostCtl {
    char *host;
    int option;
    char *action;
} vemHostCtl;

typedef struct vemParamEntry {
    char *text1;
    char *text2;
    char *assignment; /* NAME=value */
} vemParamEntry;

typedef struct vemParamList {
    int count;
    vemParamEntry *items;
} vemParamList;

typedef struct vemContainerStateEvent {
    char *containerId;
    int state;
    char *allocId;
    char *text1;
    int word1;
    int word2;
} vemContainerStateEvent;

typedef struct vemHostStateEvent {
    char *host;
    int state;
    char *allocId;
    char *text1;
    char *text2;
    int word1;
} vemHostStateEvent;

/* One host and its number of slots. The codec handles the host first, then the number. */
typedef struct vemHostSlot {
    char *host;
    int slots;
} vemHostSlot;

typedef struct vemHostPrefEntry {
    char *text;
    int word1;
    int word2;
} vemHostPrefEntry;

/* A host preference; entryCount and entries belong to the long form only. */
typedef struct vemHostPref {
    int number;
    char *text1;
    char *text2;
    int word1;
    int entryCount;
    /* An array of pointers, unlike the flat arrays of vemHostSlot, so the entries are separate
       from the array itself. */
    vemHostPrefEntry **entries;
} vemHostPref;

/* flags and prefCount have to agree: preferences in prefs are not announced while bit 8 is clear.
   Long ones need both bits, 8 + 0x20 = 0x28. */
typedef struct vemAllocSpec {
    char *consumerId;
    char *resourceGroup;
    char *resourceRequirement;
    char *auxText;
    int minCount;
    int maxCount;
    int flags; /* 8: preferences follow; 0x20: long ones (extended codec) */
    int word1;
    int prefCount;
    vemHostPref **prefs;
} vemAllocSpec;

/* The bit for long preferences is 0x10 here but 0x20 in vemAllocSpec, so flags cannot be copied
   from one record to the other. */
typedef struct vemAllocModReq {
    char *allocId;
    int minCount;
    int maxCount;
    int flags; /* 8: preferences follow; 0x10: long, length-prefixed */
    int prefCount;
    vemHostPref **prefs;
} vemAllocModReq;

/* Has no bit for long preferences, unlike the two requests above. */
typedef struct vemReleaseReq {
    char *allocId;
    int hostCount;
    int flags; /* 8: short preferences follow */
    vemHostSlot *hosts;
    int prefCount;
    vemHostPref **prefs;
} vemReleaseReq;

/* hosts and attrs must both have hostCount elements. For two hosts the codec takes hosts[0],
   attrs[0], hosts[1], attrs[1], and encoding fails if either array is null while the count is
   positive. */
typedef struct vemAllocEvent {
    char *allocId;
    char *consumer;
    int hostCount;
    vemHostSlot *hosts;
    vemAttrList *attrs; /* parallel to hosts */
    char *text1;
} vemAllocEvent;

/* One released allocation; the long layout adds the names. */
typedef struct vemReleaseEntry {
    char *allocId;
    char *text1;
    int pairCount;
    vemHostSlot *pairs;
    int kind; /* 1: the whole allocation */
    /* The short codec neither reads, writes nor frees nameCount and names. */
    int nameCount;
    char **names;
} vemReleaseEntry;

/* Nothing in the record tells which layout entries has, so whoever decoded it must remember. An
   event from xdr_vemReleaseEvent goes to freeReleaseEvent, and one from xdr_vemReleaseEventEx to
   freeReleaseEventEx; crossing them would treat records as pointers or pointers as records. */
typedef struct vemReleaseEvent {
    int count;
    void *entries; /* short layout: vemReleaseEntry[count]; long: vemReleaseEntry *[count] */
    char *text1;
    int word1;
} vemReleaseEvent;

/* hosts and attrs share hostCount as in vemAllocEvent, while names has a count of its own. */
typedef struct vemAllocInfo {
    char *allocId;
    vemAllocSpec *spec;
    int hostCount;
    vemHostSlot *hosts;
    vemAttrList *attrs; /* parallel to hosts */
    int nameCount;
    char **names;
    char *text1;
    char *text2;
} vemAllocInfo;

typedef struct vemAllocInfoList {
    int count;
    vemAllocInfo *items;
} vemAllocInfoList;

/* Releases the daemon still holds for a registering client. */
typedef struct vemPendingReleases {
    int count;
    /* As in vemReleaseEvent, the layout is not recorded, so encoding, sizing and release must all
       use the same form. */
    void *entries; /* short: vemReleaseEntry[count]; long: vemReleaseEntry *[count] */
    int *entryWords;
} vemPendingReleases;

/* Three independent lists of texts, each with its own count. */
typedef struct vemConsumerInfo {
    char *name;
    int count1;
    char **list1;
    int count2;
    char **list2;
    int count3;
    char **list3;
    char *text1;
    int word1;
    int word2;
    /* Encoding the extended form fails if this is null. The plain codec ignores it, also when
       releasing, so a record that has it needs the extended codec. */
    int *ext; /* four words, extended form only */
} vemConsumerInfo;

typedef struct vemRegisterReq {
    char *name;
    char *text;
    /* Releasing the record sets this to null without freeing it, so what it points to stays with
       its supplier. */
    void *handlers; /* not sent */
    int flags;
    int limit;
} vemRegisterReq;

/* Codecs. */
int xdr_vemActivitySpec(XDR *xdrs, vemActivitySpec **spec, vemHeader *hdr);
int xdr_vemLimitPair(XDR *xdrs, vemLimitPair *pair, vemHeader *hdr);
/* The double pointer lets decoding hand back a record that it allocated. */
int xdr_vemContainerStartReq(XDR *xdrs, vemContainerStartReq **req, vemHeader *hdr);
int xdr_vemContainerStartReply(XDR *xdrs, vemContainerStartReply **reply, vemHeader *hdr);
int xdr_vemContainerSignalReq(XDR *xdrs, vemContainerSignalReq **req, vemHeader *hdr);
int xdr_vemBoxedText(XDR *xdrs, vemBoxedText **box, vemHeader *hdr);
int xdr_vemProcEntry(XDR *xdrs, vemProcEntry *entry, vemHeader *hdr);
int xdr_vemProcBlock(XDR *xdrs, vemProcBlock *block, vemHeader *hdr);
int xdr_vemUsage(XDR *xdrs, vemUsage *usage, vemHeader *hdr);
int xdr_vemContainerInfo(XDR *xdrs, vemContainerInfo *info, vemHeader *hdr);
int xdr_vemContainerList(XDR *xdrs, vemContainerList *list, vemHeader *hdr);
int xdr_vemHostInfoReq(XDR *xdrs, vemHostInfoReq *req, vemHeader *hdr);
/* Takes the reply as well, because the entry alone does not say how many values it has. */
int xdr_vemHostInfoEntry(XDR *xdrs, vemHostInfoEntry *entry, vemHeader *hdr,
                         vemHostInfoReply *reply);
int xdr_vemHostInfoReply(XDR *xdrs, vemHostInfoReply *reply, vemHeader *hdr);
int xdr_vemHostCtl(XDR *xdrs, vemHostCtl *ctl, vemHeader *hdr);
int xdr_vemParamEntry(XDR *xdrs, vemParamEntry *entry, vemHeader *hdr);
int xdr_vemParamList(XDR *xdrs, vemParamList *list, vemHeader *hdr);
int xdr_vemContainerStateEvent(XDR *xdrs, vemContainerStateEvent *ev, vemHeader *hdr);
vemContainerStateEvent *xdr_vemContainerStateEventNew(XDR *xdrs, vemHeader *hdr);
int xdr_vemHostStateEvent(XDR *xdrs, vemHostStateEvent *ev, vemHeader *hdr);
vemHostStateEvent *xdr_vemHostStateEventNew(XDR *xdrs, vemHeader *hdr);

int xdr_vemHostSlot(XDR *xdrs, vemHostSlot *slot, vemHeader *hdr);
int xdr_vemAllocEvent(XDR *xdrs, vemAllocEvent *ev, vemHeader *hdr);
/* Decodes only: a null stream or another direction gives null. The caller releases the result with
   freeAllocEvent. */
vemAllocEvent *xdr_vemAllocEventNew(XDR *xdrs, vemHeader *hdr);
int xdr_vemReleaseEntry(XDR *xdrs, vemReleaseEntry *entry, vemHeader *hdr);
/* The long layout is the short one with the counted names added at the end. */
int xdr_vemReleaseEntryEx(XDR *xdrs, vemReleaseEntry *entry, vemHeader *hdr);
vemReleaseEvent *xdr_vemReleaseEvent(XDR *xdrs, vemHeader *hdr);
vemReleaseEvent *xdr_vemReleaseEventEx(XDR *xdrs, vemHeader *hdr);
int xdr_vemHostPrefEntry(XDR *xdrs, vemHostPrefEntry **entry, vemHeader *hdr);
int xdr_vemHostPref(XDR *xdrs, vemHostPref **pref, vemHeader *hdr);
int xdr_vemHostPrefLong(XDR *xdrs, vemHostPref **pref, vemHeader *hdr);
int xdr_vemAllocSpec(XDR *xdrs, vemAllocSpec *spec, vemHeader *hdr);
int xdr_vemAllocSpecEx(XDR *xdrs, vemAllocSpec *spec, vemHeader *hdr);
int xdr_vemAllocModReq(XDR *xdrs, vemAllocModReq *req, vemHeader *hdr);
int xdr_vemReleaseReq(XDR *xdrs, vemReleaseReq *req, vemHeader *hdr);
int xdr_vemAllocInfo(XDR *xdrs, vemAllocInfo *info, vemHeader *hdr);
int xdr_vemAllocInfoEx(XDR *xdrs, vemAllocInfo *info, vemHeader *hdr);
int xdr_vemAllocInfoList(XDR *xdrs, vemAllocInfoList *list, vemHeader *hdr);
int xdr_vemAllocInfoListEx(XDR *xdrs, vemAllocInfoList *list, vemHeader *hdr);
int xdr_vemPendingReleases(XDR *xdrs, vemPendingReleases *p, vemHeader *hdr);
int xdr_vemPendingReleasesEx(XDR *xdrs, vemPendingReleases *p, vemHeader *hdr);
int xdr_vemWord(XDR *xdrs, int *word, vemHeader *hdr);
int *xdr_vemEvent210(XDR *xdrs, vemHeader *hdr);
int xdr_vemConsumerInfo(XDR *xdrs, vemConsumerInfo *info, vemHeader *hdr);
/* Runs the plain codec first and then the four words of ext. */
int xdr_vemConsumerInfoEx(XDR *xdrs, vemConsumerInfo *info, vemHeader *hdr);
int xdr_vemRegisterReq(XDR *xdrs, vemRegisterReq *req, vemHeader *hdr);

/* Upper bounds of the encodings. */
int xdrsize_vemActivitySpec(const vemActivitySpec *spec);
int xdrsize_vemContainerStartReq(const vemContainerStartReq *req);
int xdrsize_vemContainerSignalReq(const vemContainerSignalReq *req);
/* Any record whose first field is a text: that text's size and 16. */
int xdrsize_vemTextPlus16(const void *record);
int xdrsize_vemContainerStartReply(const vemContainerStartReply *reply);
int xdrsize_vemBoxedText(const vemBoxedText *box);
int xdrsize_vemProcBlock(const vemProcBlock *block);
int xdrsize_vemContainerInfo(const vemContainerInfo *info);
int xdrsize_vemContainerList(const vemContainerList *list);
int xdrsize_vemHostInfoReq(const vemHostInfoReq *req);
int xdrsize_vemHostInfoReply(const vemHostInfoReply *reply);
int xdrsize_vemHostCtl(const vemHostCtl *ctl);
int xdrsize_vemParamEntry(const vemParamEntry *entry);
int xdrsize_vemParamList(const vemParamList *list);
int xdrsize_vemContainerStateEvent(const vemContainerStateEvent *ev);
int xdrsize_vemHostStateEvent(const vemHostStateEvent *ev);
/* Like the other size functions of events, releases and consumers, this gives 0 for a null record. */
int xdrsize_vemHostSlot(const vemHostSlot *slot);
int xdrsize_vemAllocEvent(const vemAllocEvent *ev);
/* Leaves the names out; the Ex form below counts them. */
int xdrsize_vemReleaseEntry(const vemReleaseEntry *entry);
int xdrsize_vemReleaseEntryEx(const vemReleaseEntry *entry);
int xdrsize_vemConsumerInfo(const vemConsumerInfo *info);
/* The plain size and 16 bytes for the four words of ext, whether or not ext is set. */
int xdrsize_vemConsumerInfoEx(const vemConsumerInfo *info);
int xdrsize_vemRegisterReq(const vemRegisterReq *req);
int xdrsize_vemHostPref(const vemHostPref *pref);
int xdrsize_vemAllocInfo(const vemAllocInfo *info);
int xdrsize_vemAllocInfoEx(const vemAllocInfo *info);
int xdrsize_vemAllocInfoList(const vemAllocInfoList *list);
int xdrsize_vemAllocInfoListEx(const vemAllocInfoList *list);
int xdrsize_vemPendingReleases(const vemPendingReleases *p);
int xdrsize_vemPendingReleasesEx(const vemPendingReleases *p);
int xdrsize_vemHostPrefLong(const vemHostPref *pref);
int xdrsize_vemAllocSpec(const vemAllocSpec *spec);
int xdrsize_vemAllocSpecEx(const vemAllocSpec *spec);
int xdrsize_vemAllocModReq(const vemAllocModReq *req);
int xdrsize_vemReleaseReq(const vemReleaseReq *req);

/* Set-up and release; all accept NULL. */
QZ_API vemActivitySpec *newActivitySpec(void);
QZ_API void initActivitySpec(vemActivitySpec *spec);
QZ_API void freeActivitySpec(vemActivitySpec *spec);
QZ_API void freeContainerStartReq(vemContainerStartReq *req);
QZ_API void freeContainerStartReply(vemContainerStartReply *reply);
QZ_API void freeContainerSignalReply(vemBoxedText *box);
QZ_API void freeBoxedText(vemBoxedText *box);
QZ_API void clearContainerInfo(vemContainerInfo *info);
QZ_API void freeContainerInfoList(vemContainerList *list);
QZ_API void clearParamEntry(vemParamEntry *entry);
/* Takes an array of pointers and its length, whereas freeParamList takes the list record with its
   flat array. */
QZ_API void freeParamEntries(vemParamEntry **entries, int count);
QZ_API void freeParamList(vemParamList *list);
void freeContainerStateEvent(vemContainerStateEvent *ev);
void freeHostStateEvent(vemHostStateEvent *ev);
void freeAllocEvent(vemAllocEvent *ev);
/* For events from the short decoder only, whose entries are one block of records. */
void freeReleaseEvent(vemReleaseEvent *ev);
/* For events from the long decoder only, whose entries are pointers to separate records. */
void freeReleaseEventEx(vemReleaseEvent *ev);

QZ_END_DECLS

#endif
