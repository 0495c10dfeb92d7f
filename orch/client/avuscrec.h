/* Records of the service controller: services with their definition, control policy, detail
 * and instances, the query's list of them, the restart-instance body, the two notices of a
 * subscription and the logon credential; their codecs, size bounds, release routines and the
 * state and start-type texts. */
#ifndef QZ_ORCH_CLIENT_AVUSCREC_H
#define QZ_ORCH_CLIENT_AVUSCREC_H

#include <stdint.h>

#include "base/port/api.h"
#include "orch/client/vemrec.h"
#include "orch/foundation/vemcodec.h"

QZ_BEGIN_DECLS

/* The resource type of the service-definition schema, which error 41's text names. */
#define AVUSC_RESOURCE_TYPE_URI "http://www.kelvatro.com/xmlns/avu/resourcetypes/host"

typedef struct avuscActivityDesc {
    char *name;
    vemActivitySpec *spec;
    char *text;
} avuscActivityDesc;

typedef struct avuscServiceDef {
    char *name;
    char *reserved; /* never on the wire */
    char *description;
    int32_t defInt1;
    int32_t defInt2;
    int32_t maxInstances;
    int32_t defInt4;
    int32_t defInt5;
    int32_t defInt6;
    vemAllocSpec *alloc;
    int32_t activityCount;
    avuscActivityDesc **activities;
} avuscServiceDef;

typedef struct avuscNameList {
    int32_t count;
    char **names;
} avuscNameList;

/* Holds the one pointer to the names a service depends on. */
typedef struct avuscDependHolder {
    avuscNameList *list;
} avuscDependHolder;

typedef struct avuscControlPolicy {
    int32_t startType; /* 0 automatic, 1 manual */
    avuscDependHolder *dependencies;
    int32_t maxRestarts;
    int32_t localCount; /* localCount and localArray never travel */
    void *localArray;
    int32_t policyInt3;
    int32_t policyInt4;
    int32_t failoverInterval; /* seconds */
} avuscControlPolicy;

typedef struct avuscDetailEntry {
    char *text1;
    char *text2;
    int32_t value;
} avuscDetailEntry;

typedef struct avuscServiceDetail {
    char *text;
    int32_t entryCount;
    avuscDetailEntry *entries;
    int32_t nameCount;
    char **names;
} avuscServiceDetail;

typedef struct avuscInstanceInfo {
    int32_t state;
    char *containerId;
    char *host;
    int32_t aux;
} avuscInstanceInfo;

typedef struct avuscServiceInfo {
    avuscServiceDef def;
    avuscControlPolicy policy;
    int32_t state;
    avuscServiceDetail detail;
    char *tailText;
    int32_t instanceCount;
    avuscInstanceInfo *instances;
} avuscServiceInfo;

typedef struct avuscServiceList {
    int32_t count;
    avuscServiceInfo *items;
} avuscServiceList;

/* Which instances a restart acts on; flags: at most one of bits 1, 2 and 4. */
typedef struct avuscInstanceCtl {
    char *instanceId;
    char *serviceName;
    char *host;
    int32_t flags;
} avuscInstanceCtl;

typedef struct avuscNotice20 {
    char *text1;
    int32_t value1;
    int32_t value2;
    char *text2;
} avuscNotice20;

typedef struct avuscNotice21 {
    char *text1;
    int32_t value1;
    char *text2;
    int32_t value2;
    int32_t value3;
    char *text3;
    char *text4;
} avuscNotice21;

typedef struct avuscSubscribeOps {
    void (*onNotice20)(avuscNotice20 *notice);
    void (*onNotice21)(avuscNotice21 *notice);
} avuscSubscribeOps;

/* credential: a heap text or NULL; a successful logon replaces it with a fresh one. */
typedef struct avuscCredential {
    char *user;
    char *password;
    char *credential;
} avuscCredential;

/* Codecs: encode, decode or free by the stream's direction; 1 or 0. */
QZ_API int xdr_avuscServiceList(XDR *xdrs, avuscServiceList *list, vemHeader *hdr);
QZ_API int xdr_avuscServiceInfo(XDR *xdrs, avuscServiceInfo *info, vemHeader *hdr);
QZ_API int xdr_avuscServiceDef(XDR *xdrs, avuscServiceDef *def, vemHeader *hdr);
QZ_API int xdr_avuscActivityDesc(XDR *xdrs, avuscActivityDesc *desc, vemHeader *hdr);
QZ_API int xdr_avuscControlPolicy(XDR *xdrs, avuscControlPolicy *policy, vemHeader *hdr);
QZ_API int xdr_avuscServiceDetail(XDR *xdrs, avuscServiceDetail *detail, vemHeader *hdr);
QZ_API int xdr_avuscDetailEntry(XDR *xdrs, avuscDetailEntry *entry, vemHeader *hdr);
QZ_API int xdr_avuscInstanceInfo(XDR *xdrs, avuscInstanceInfo *inst, vemHeader *hdr);
QZ_API int xdr_avuscNotice20(XDR *xdrs, avuscNotice20 *notice, vemHeader *hdr);
QZ_API int xdr_avuscNotice21(XDR *xdrs, avuscNotice21 *notice, vemHeader *hdr);
QZ_API int xdr_avuscInstanceCtl(XDR *xdrs, avuscInstanceCtl *ctl, int *mode, vemHeader *hdr);

/* Upper bounds of the encodings. */
int xdrsize_avuscServiceList(const avuscServiceList *list);
int xdrsize_avuscServiceInfo(const avuscServiceInfo *info);
int xdrsize_avuscServiceDef(const avuscServiceDef *def);
int xdrsize_avuscActivityDesc(const avuscActivityDesc *desc);
int xdrsize_avuscControlPolicy(const avuscControlPolicy *policy);
int xdrsize_avuscServiceDetail(const avuscServiceDetail *detail);
int xdrsize_avuscDetailEntry(const avuscDetailEntry *entry);
int xdrsize_avuscInstanceInfo(const avuscInstanceInfo *inst);
int xdrsize_avuscNotice20(const avuscNotice20 *notice);
int xdrsize_avuscNotice21(const avuscNotice21 *notice);
int xdrsize_avuscInstanceCtl(const avuscInstanceCtl *ctl, int mode, const vemHeader *hdr);

/* Release routines; all accept NULL. clear keeps the record, free releases it too. */
QZ_API void avusc_freeservicelist(avuscServiceList *list);
QZ_API void clearServiceInfo(avuscServiceInfo *info);
QZ_API void clearServiceDef(avuscServiceDef *def);
QZ_API void clearControlPolicy(avuscControlPolicy *policy);
QZ_API void clearServiceDetail(avuscServiceDetail *detail);
QZ_API void clearDetailEntry(avuscDetailEntry *entry);
QZ_API void clearInstanceCtl(avuscInstanceCtl *ctl);
QZ_API void clearNotice20(avuscNotice20 *notice);
QZ_API void clearNotice21(avuscNotice21 *notice);
QZ_API void freeServiceDef(avuscServiceDef *def);
QZ_API void freeControlPolicy(avuscControlPolicy *policy);
QZ_API void freeActivityDesc(avuscActivityDesc *desc);

/* Constant texts, never NULL. */
QZ_API const char *avusc_strstate(int state);
QZ_API const char *avusc_strinststate(int state);
QZ_API const char *avusc_strstarttype(int type);

QZ_END_DECLS

#endif
