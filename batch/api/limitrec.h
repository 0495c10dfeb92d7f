/* Resource-limit records: resource values and their sets, per-name usage, the table of limit
 * cells, the limit reply that carries them with two group lists and the cluster
 * configuration, and the small kind/name list. */
#ifndef QZ_BATCH_API_LIMITREC_H
#define QZ_BATCH_API_LIMITREC_H

#include <stdint.h>

#include "base/wire/header.h"
#include "base/lim/limrec.h"
#include "base/wire/xdr.h"
#include "base/port/api.h"
#include "batch/api/hostrec.h"

QZ_BEGIN_DECLS

/* Value types of a resource value. */
enum { LIMIT_VALUE_BOOL = 0, LIMIT_VALUE_FLOAT = 1, LIMIT_VALUE_STRING = 2 };

typedef struct Limit_RsrcInfo {
    char *name;
    int32_t attr;
    int32_t valueType;
    union {
        int32_t boolValue; /* 0 or 1 */
        float floatValue;
        char *stringValue;
    } value;
} Limit_RsrcInfo;

typedef struct Limit_RL_ResourceSet {
    int32_t numResources;
    Limit_RsrcInfo *resourceV;
} Limit_RL_ResourceSet;

typedef struct limitUsageItem {
    char *name;
    Limit_RL_ResourceSet *rsrcSet;
} limitUsageItem;

typedef struct Limit_RL_RsrcUsage {
    int32_t numItems;
    limitUsageItem *item;
    int32_t trailer; /* peers of version 24 on */
} Limit_RL_RsrcUsage;

typedef struct limitCell {
    int32_t numNames;
    char **names;
    char *text;
} limitCell;

/* numRows rows of numCols cells and numValues floats. */
typedef struct limitUsageTable {
    int32_t numRows;
    int32_t numCols;
    int32_t numValues;
    char **colNames;
    char **valueNames;
    limitCell **cells;
    float **values;
    char **rowNames;
    char **rowTexts;
} limitUsageTable;

/* The cluster configuration comes from peers of version 15 on; its resource table is the
 * configuration codec's process-wide storage, not the reply's. */
typedef struct limitInfoReply {
    int32_t count;
    limitUsageTable table;
    Limit_RL_RsrcUsage usage;
    groupInfoReply groups1;
    groupInfoReply groups2;
    qzInfo clusterInfo;
} limitInfoReply;

typedef struct kindNameEntry {
    int32_t kind;
    char *entryName;
} kindNameEntry;

typedef struct kindNameList {
    char *name;
    int32_t numEntries;
    kindNameEntry *entries;
} kindNameList;

/* Codecs: 1 or 0; each failing step of the limit codecs is logged. */
int xdr_Limit_RsrcInfo(XDR *xdrs, Limit_RsrcInfo *info, QZMHeader *hdr);
int xdr_Limit_RL_ResourceSet(XDR *xdrs, Limit_RL_ResourceSet *set, QZMHeader *hdr);
int xdr_limitUsageItem(XDR *xdrs, limitUsageItem *item, QZMHeader *hdr);
int xdr_Limit_RL_RsrcUsage(XDR *xdrs, Limit_RL_RsrcUsage *usage, QZMHeader *hdr);
int xdr_limitCell(XDR *xdrs, limitCell *cell, QZMHeader *hdr);
int xdr_limitUsageTable(XDR *xdrs, limitUsageTable *table, QZMHeader *hdr);
int xdr_limitInfoReply(XDR *xdrs, limitInfoReply *reply, QZMHeader *hdr);
int xdr_kindNameEntry(XDR *xdrs, kindNameEntry *entry, QZMHeader *hdr);
int xdr_kindNameList(XDR *xdrs, kindNameList *list, QZMHeader *hdr);

/* Size estimates in bytes. */
int xdrsize_Core_RsrcInfo(const Limit_RsrcInfo *info);
int xdrsize_Limit_RL_ResourceSet(const Limit_RL_ResourceSet *set);
int xdrsize_limitUsageItem(const limitUsageItem *item);
int xdrsize_Limit_RL_RsrcUsage(const Limit_RL_RsrcUsage *usage);
int xdrsize_limitCell(const limitCell *cell);
int xdrsize_limitUsageTable(const limitUsageTable *table);
int xdrsize_groupInfoReply(const groupInfoReply *reply);
int xdrsize_limitInfoReply(const limitInfoReply *reply);
int xdrsize_kindNameEntry(const kindNameEntry *entry);
int xdrsize_kindNameList(const kindNameList *list);

/* Release name and a string value; the record itself stays. */
void freeLimit_RsrcInfo(Limit_RsrcInfo *info);
/* Release every entry, then the array. */
void freeLimit_RL_ResourceSet(Limit_RL_ResourceSet *set);

QZ_END_DECLS

#endif
