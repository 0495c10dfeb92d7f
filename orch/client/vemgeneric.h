/* The remaining request families of the kernel-daemon protocol: their records (text lists,
 * five-text records, identifier records and groups, name pairs, slot plans and rules, the
 * server-information, group and request-12 replies), codecs, release routines and one call per
 * request. The client carries these records; their meaning is the kernel daemon's. */
#ifndef QZ_ORCH_CLIENT_VEMGENERIC_H
#define QZ_ORCH_CLIENT_VEMGENERIC_H

#include <stdint.h>

#include "base/port/api.h"
#include "orch/client/vemclient.h"
#include "orch/client/vemrecfree.h"

QZ_BEGIN_DECLS

typedef struct vemTextRec5 {
    char *text1, *text2, *text3, *text4, *text5;
} vemTextRec5;
typedef struct vemTextRec5List {
    int32_t count;
    vemTextRec5 *items;
} vemTextRec5List;

typedef struct vemIdName {
    int32_t id;
    char *name;
} vemIdName;

typedef struct vemIdText3 {
    int32_t id;
    char *text1, *text2, *text3; /* on the wire: id, text2, text1, text3 */
} vemIdText3;
typedef struct vemIdText3List {
    int32_t count;
    vemIdText3 *items;
} vemIdText3List;
typedef struct vemIdText3Group {
    char *name;
    char *text;
    int32_t count;
    vemIdText3 *items;
} vemIdText3Group;
typedef struct vemIdText3GroupList {
    int32_t count;
    vemIdText3Group *items;
} vemIdText3GroupList;

typedef struct vemNamePair {
    char *name;
    char *text;
} vemNamePair;

typedef struct vemStringList {
    int32_t count;
    char **texts;
} vemStringList;
typedef struct vemReply38 {
    char *text1;
    int32_t count;
    char **texts;
} vemReply38;
typedef struct vemIdStringList {
    int32_t word1;
    int32_t count;
    char **texts;
} vemIdStringList;
typedef struct vemNameValueLists {
    int32_t count;
    char **names;
    char **values;
} vemNameValueLists;
typedef struct vemReply42 {
    int32_t word1;
    int32_t count;
    char **texts;
    int32_t *words;
    int32_t count2;
    char **texts2;
    int32_t *words2;
} vemReply42;

typedef struct vemReq127 {
    char *text1;
    int32_t word1;
    int32_t word2;
    char *text2;
} vemReq127;

typedef struct vemReply1 {
    char *text1;
    char *text2;
    float value;
    unsigned short short1; /* from version 4 */
} vemReply1;

typedef struct vemReply13Entry {
    char *text1;
    char *text2;
    int32_t word1, word2, word3;
    char *text3;
    int32_t word4;
} vemReply13Entry;

typedef struct vemSlotItem {
    char *text;
    int32_t word;
} vemSlotItem;
typedef struct vemSlotPlanRec {
    char *text1;
    char *text2;
    int32_t word1;
    int32_t flags; /* 2: text4 follows the items */
    char *text3;
    int32_t itemCount;
    vemSlotItem *items;
    char *text4;
} vemSlotPlanRec;
typedef struct vemSlotPlanEntry {
    char *text1;
    char *text2;
    int32_t word1;
    int32_t word2;
    vemSlotPlanRec *plan;
} vemSlotPlanEntry;
typedef struct vemSlotRulePair {
    char *text1;
    char *text2;
} vemSlotRulePair;
typedef struct vemSlotRuleRec {
    int32_t kind;
    char *text2;
    int32_t word1;
    int32_t word2;
    char *text1;
    char *text3;
    int32_t pairCount;
    vemSlotRulePair *pairs;
} vemSlotRuleRec;

/* A text and a block of byteCount bytes; decoded bytes get a terminating zero byte. */
typedef struct vemTextBlob {
    char *text;
    int32_t byteCount;
    char *bytes;
} vemTextBlob;
/* The nested table's values: outer {text, inner table}, inner {text, word}. */
typedef struct vemNestedOuter {
    char *text;
    struct hashTab *inner;
} vemNestedOuter;
typedef struct vemNestedInner {
    char *text;
    int32_t word;
} vemNestedInner;
/* A roll-up entry of the consumer slots: a path (not owned) and its host table, whose values
 * are vemHostSlot records with their names. */
typedef struct vemSlotTable {
    char *path;
    struct hashTab *hosts;
} vemSlotTable;

/* Codecs. */
int xdr_vemReq67(XDR *xdrs, int32_t *word, vemHeader *hdr);
int xdr_vemText(XDR *xdrs, char **text, vemHeader *hdr);
/* Both texts, each in its own slot; a failed decode frees the first. */
int xdr_vemTextPairSlots(XDR *xdrs, char **text1, char **text2, vemHeader *hdr);
/* Decoding refuses a byteCount of 0 or less, or more than the bytes left. */
int xdr_vemTextBlob(XDR *xdrs, vemTextBlob *blob, vemHeader *hdr);
/* Encodes only (a table, a header): outer count, then per outer value its text, the inner
 * count and each inner value's text and word. Any other direction gives 0. */
int xdr_vemNestedTable(XDR *xdrs, struct hashTab *table, vemHeader *hdr);
/* Kept for the codec table's completeness: each gives 0, the last does nothing. */
int xdr_vemNone1(XDR *xdrs, void *record, vemHeader *hdr);
int xdr_vemNone2(XDR *xdrs, void *record, vemHeader *hdr);
int xdr_vemNone3(XDR *xdrs, void *record, vemHeader *hdr);
void xdr_vemNoneFree(void *record);
int xdr_vemReq111(XDR *xdrs, char **text, vemHeader *hdr);
int xdr_vemReplyText(XDR *xdrs, char **text, vemHeader *hdr);
int xdr_vemReq104(XDR *xdrs, vemTextPair *pair, vemHeader *hdr);
int xdr_vemNamePair(XDR *xdrs, vemNamePair *pair, vemHeader *hdr);
int xdr_vemSlotItem(XDR *xdrs, vemSlotItem *item, vemHeader *hdr);
int xdr_vemStringList(XDR *xdrs, vemStringList *list, vemHeader *hdr);
int xdr_vemReply40(XDR *xdrs, vemStringList *list, vemHeader *hdr);
int xdr_vemReply38(XDR *xdrs, vemReply38 *reply, vemHeader *hdr);
int xdr_vemIdStringList(XDR *xdrs, vemIdStringList *list, vemHeader *hdr);
int xdr_vemReq125(XDR *xdrs, vemNameValueLists *lists, vemHeader *hdr);
int xdr_vemReply42(XDR *xdrs, vemReply42 *reply, vemHeader *hdr);
int xdr_vemTextRec5(XDR *xdrs, vemTextRec5 *rec, vemHeader *hdr);
int xdr_vemTextRec5List(XDR *xdrs, vemTextRec5List *list, vemHeader *hdr);
int xdr_vemIdName(XDR *xdrs, vemIdName *rec, vemHeader *hdr);
int xdr_vemIdText3(XDR *xdrs, vemIdText3 *rec, vemHeader *hdr);
int xdr_vemIdText3List(XDR *xdrs, vemIdText3List *list, vemHeader *hdr);
int xdr_vemIdText3Group(XDR *xdrs, vemIdText3Group *group, vemHeader *hdr);
int xdr_vemIdText3GroupList(XDR *xdrs, vemIdText3GroupList *list, vemHeader *hdr);
int xdr_vemReq127(XDR *xdrs, vemReq127 *req, vemHeader *hdr);
int xdr_vemSlotPlanRec(XDR *xdrs, vemSlotPlanRec *rec, vemHeader *hdr);
int xdr_vemSlotPlanEntry(XDR *xdrs, vemSlotPlanEntry *entry, vemHeader *hdr);
int xdr_vemSlotPlanList(XDR *xdrs, vemSlotPlanEntry **array, int *count, vemHeader *hdr);
int xdr_vemSlotRuleRec(XDR *xdrs, vemSlotRuleRec **rec, vemHeader *hdr);
int xdr_vemGroupStats(XDR *xdrs, vemGroupStats *stats, vemHeader *hdr);
int xdr_vemGroupMembers(XDR *xdrs, vemGroupInfo *group, vemHeader *hdr);
/* Decoders that make their record; NULL on failure, nothing left allocated. */
vemReply1 *xdr_vemReply1(XDR *xdrs, vemHeader *hdr);
vemReply13Entry *xdr_vemReply13(XDR *xdrs, int *count, vemHeader *hdr);
/* A count of 0 gives one empty group. */
vemGroupInfo *xdr_vemGroupInfoList(XDR *xdrs, int *count, vemHeader *hdr);

int xdrsize_vemStringList(const vemStringList *list);
int xdrsize_vemReply38(const vemReply38 *reply);
int xdrsize_vemReply42(const vemReply42 *reply);
int xdrsize_vemTextRec5(const vemTextRec5 *rec);
int xdrsize_vemIdName(const vemIdName *rec);
int xdrsize_vemIdText3(const vemIdText3 *rec);
int xdrsize_vemIdText3Group(const vemIdText3Group *group);
int xdrsize_vemNamePair(const vemNamePair *pair);
int xdrsize_vemNamePair2(const vemNamePair *pair);
int xdrsize_vemReq67(const int32_t *word);
int xdrsize_vemReq111(const char *text);
int xdrsize_vemReq74(const char *text);
int xdrsize_vemTextBlob(const vemTextBlob *blob);
int xdrsize_vemNestedTable(struct hashTab *table);
int xdrsize_vemReq127(const vemReq127 *req);
int xdrsize_vemSlotPlanRec(const vemSlotPlanRec *rec);
int xdrsize_vemSlotRuleRec(const vemSlotRuleRec *rec);
/* Lists: 4 for none (a count of 0 or less), else 4 and each element's size with its length
 * word; reply 85 has no list record, so its elements and count are given apart. */
int xdrsize_vemReply40(const vemStringList *list);
int xdrsize_vemTextRec5List(const vemTextRec5List *list);
int xdrsize_vemIdNameList(const vemIdName *items, int count);
int xdrsize_vemIdText3List(const vemIdText3List *list);
int xdrsize_vemIdText3GroupList(const vemIdText3GroupList *list);
int xdrsize_vemSlotPlanEntry(const vemSlotPlanEntry *entry);

/* Release routines; all accept NULL. */
QZ_API void clearTextRec5(vemTextRec5 *rec);
QZ_API void freeTextRec5List(vemTextRec5List *list);
QZ_API void clearIdName(vemIdName *rec);
QZ_API void freeIdNameArray(vemIdName **array, int count);
QZ_API void clearIdText3(vemIdText3 *rec);
QZ_API void freeIdText3List(vemIdText3List *list);
QZ_API void clearNamePair(vemNamePair *pair);
QZ_API void clearIdText3Group(vemIdText3Group *group);
QZ_API void freeIdText3GroupList(vemIdText3GroupList *list);
QZ_API void clearStringList(vemStringList *list);
/* Named apart from the bridge's release of a plain text array. */
QZ_API void freeVemStringArray(char ***array, int count);
QZ_API void clearIdStringList(vemIdStringList *list);
QZ_API void freeSlotPlanRec(vemSlotPlanRec *rec);
/* Frees the host table with its values and the entry; the path has been handed on. */
QZ_API void freeSlotTable(vemSlotTable *entry);
QZ_API void freeSlotPlanList(vemSlotPlanEntry *array, int count);
QZ_API void clearSlotRuleRec(vemSlotRuleRec *rec);
QZ_API void clearReq127(vemReq127 *req);
QZ_API void clearTextPair16(vemTextPair *pair);
QZ_API void clearReply42(vemReply42 *reply);
QZ_API void clearReply38(vemReply38 *reply);
QZ_API void freeReply1(vemReply1 *reply);
QZ_API void freeReply13(vemReply13Entry *entries, int count);

/* Requests. */
QZ_API int vem_req41(vemHandle *h, vemReply42 *reply);
QZ_API int vem_req37(vemHandle *h, vemReply38 *reply);
QZ_API int vem_req39(vemHandle *h, vemStringList *reply);
QZ_API int vem_req215(vemHandle *h, int value, vemIdStringList *reply);
QZ_API vemReply1 *vem_req0(vemHandle *h);
QZ_API vemGroupInfo *vem_req2(vemHandle *h, int *count);
QZ_API vemReply13Entry *vem_req12(vemHandle *h, int *count);
QZ_API int vem_req82(vemHandle *h, vemTextRec5 **array);
QZ_API int vem_req192(vemHandle *h, int *count, vemTextPair **array);
QZ_API char *vem_req2raw(vemHandle *h);
QZ_API char *vem_req113raw(vemHandle *h);
QZ_API char *vem_req115raw(vemHandle *h);
QZ_API int vem_req22(vemHandle *h);
QZ_API int vem_req24(vemHandle *h);
QZ_API int vem_req65(vemHandle *h, const char *text);
QZ_API int vem_req61(vemHandle *h, const char *text);
QZ_API int vem_req63(vemHandle *h, const char *text, const char *text2);
QZ_API int vem_req59(vemHandle *h, const char *text, char **texts);
QZ_API int vem_req80(vemHandle *h, const char *text);
QZ_API int vem_req138(vemHandle *h, const char *text);
QZ_API int vem_req121(vemHandle *h, const char *text);
QZ_API int vem_req98(vemHandle *h, char **texts);
QZ_API int vem_req67(vemHandle *h, int32_t *value, char **reply);
QZ_API int vem_req102(vemHandle *h, const char *text, char **reply);
QZ_API int vem_req111(vemHandle *h, char **text, char **reply);
QZ_API int vem_req84(vemHandle *h, const char *text, vemIdName **array);
QZ_API int vem_req74(vemHandle *h, char **name, vemSlotPlanEntry **array);
QZ_API int vem_req123(vemHandle *h, const char *text, const char *text2, vemInt4 *reply);
QZ_API int vem_req76(vemHandle *h, vemTextRec5 *rec);
QZ_API int vem_req78(vemHandle *h, vemTextRec5 *rec);
QZ_API int vem_req86(vemHandle *h, vemIdName *rec, char ***texts);
QZ_API int vem_req88(vemHandle *h, vemIdName rec, int32_t value, const char *text);
QZ_API int vem_req90(vemHandle *h, vemIdName rec, int32_t value, const char *text);
QZ_API int vem_req130(vemHandle *h, vemNamePair *pair, vemIdText3 **array);
QZ_API int vem_req132(vemHandle *h, vemNamePair *pair, const char *text, const char *text2);
QZ_API int vem_req134(vemHandle *h, vemIdText3Group *group);
QZ_API int vem_req136(vemHandle *h, vemIdText3Group *group);
QZ_API int vem_req140(vemHandle *h, vemNamePair *pair, vemIdText3Group **array);
QZ_API int vem_req142(vemHandle *h, vemNamePair *pair, vemIdText3Group **array);
QZ_API int vem_req144(vemHandle *h, vemNamePair *pair, char ***texts);
QZ_API int vem_req146(vemHandle *h, vemNamePair *pair, vemStringList *list, int32_t value);
QZ_API int vem_req148(vemHandle *h, vemNamePair *pair, vemStringList *list, int32_t value);
QZ_API int vem_req96(vemHandle *h, vemSlotRuleRec *rec);
QZ_API int vem_req117(vemHandle *h, vemSlotPlanRec *rec);
QZ_API int vem_req119(vemHandle *h, vemSlotPlanRec *rec);
/* The routines behind the pairs of calls above, the request code as selector. */
int idNameTextRequest(vemHandle *h, int code, vemIdName rec, int32_t value, const char *text);
int idText3GroupRequest(vemHandle *h, int code, vemIdText3Group *group);
int namePairGroupQuery(vemHandle *h, int code, vemNamePair *pair, vemIdText3Group **array);
int namePairListRequest(vemHandle *h, int code, vemNamePair *pair, vemStringList *list,
                        int32_t value);
int slotPlanRequest(vemHandle *h, vemSlotPlanRec *rec, int code);
int pairListRequest(vemHandle *h, int code, vemNameValueLists *lists);
QZ_API int vem_req125(vemHandle *h, vemNameValueLists *lists);
QZ_API int vem_req208(vemHandle *h, vemNameValueLists *lists);
QZ_API int vem_req127(vemHandle *h, vemReq127 *req);

QZ_END_DECLS

#endif
