/* Records exchanged with the load information manager (LIM) and their XDR codecs, and the
 * records the cluster, host, load and shared-resource queries hand to their callers.
 *
 * Every codec has the record-codec form (stream, record, peer header) -> 1 or 0; element codecs
 * run through xdr_arrayElement. A text field whose wire maximum is N holds N + 1 bytes so that
 * a text of the full length keeps its terminator. Decoders refuse counts that do not fit the
 * inline arrays or the bytes left in the stream. */
#ifndef QZ_COMM_LIMREC_H
#define QZ_COMM_LIMREC_H

#include <stdint.h>

#include "base/wire/header.h"
#include "base/net/sockaddr.h"
#include "base/wire/xdr.h"
#include "base/port/api.h"

QZ_BEGIN_DECLS

/* Wire maxima of the texts. */
#define QZ_HOSTNAME_MAX 64 /* host names */
#define QZ_NAME_MAX 40     /* resource, host type, host model, cluster and index names */
#define QZ_RESREQ_MAX 512  /* resource requirements */
#define QZ_RESDESC_MAX 256 /* resource descriptions */
#define QZ_ARCH_MAX 128    /* architecture texts of host models */
#define QZ_RUNWIN_MAX 512  /* run windows */
#define QZ_AUXTEXT_MAX 512
#define QZ_CONFNAME_MAX 256
#define QZ_CELLNAME_MAX 512
#define QZ_ADDRTEXT_SIZE 65 /* numeric address text with its terminator */

/* Inline table sizes. */
#define QZ_MAXTYPES 128       /* host types; index 128 means an unknown type */
#define QZ_MAXMODELS 1026     /* host models; index 1026 or more means an unknown model */
#define QZ_RESTABLE_ROWS 1000 /* rows of the resource table the shared-file reader builds */
#define QZ_NSTATIC_VALUES 5

/* Value types of a resource. */
enum { RES_BOOLEAN = 0, RES_NUMERIC = 1, RES_STRING = 2, RES_EXTERNAL_TYPE = 3 };
/* Order types of a resource. */
enum { ORDER_INCREASING = 0, ORDER_DECREASING = 1, ORDER_NONE = 2 };
/* Resource flags. */
#define RES_BUILTIN 0x001
#define RES_DYNAMIC 0x002 /* has an update interval; a numeric one is a load index */
#define RES_PER_HOST 0x004
#define RES_BY_LOCATION 0x008
#define RES_RELEASE 0x040
#define RES_NOT_CONSUMABLE 0x100
#define RES_OVERRIDABLE 0x200

/* ---- Master location (replies of codes 5 and 26) ---- */

typedef struct hostAddrRec {
    char hostName[QZ_HOSTNAME_MAX + 1];
    char addr[4]; /* IPv4, network order */
    char port[2]; /* the master's TCP port, network order */
} hostAddrRec;

/* ---- Load and host-information requests (codes 2 and 6) ---- */

enum { LOADREQ_ALL = 0, LOADREQ_LISTED = 1 };

typedef struct loadReq {
    int32_t ofWhat;
    int32_t options;
    char spareName[QZ_NAME_MAX + 1]; /* always a single blank */
    int32_t numHosts;                /* load: 99999 for no limit; host information: 0 */
    char resReq[QZ_RESREQ_MAX + 1];  /* a single blank when none */
    int32_t numPrefs;
    char **hostNames; /* numPrefs names: the requesting host first */
} loadReq;

/* ---- Load reply (code 2) ---- */

typedef struct hostLoad {
    char hostName[QZ_HOSTNAME_MAX + 1];
    int32_t *status; /* nIndices / 32 + 2 words: the host's status, then one bit per index */
    float *li;       /* nIndices values in the order of indexNames */
} hostLoad;

typedef struct loadReply {
    int32_t nHosts;
    int32_t nIndices;
    char **indexNames; /* nIndices names and a null entry */
    hostLoad *hostLoads;
    int32_t flags;   /* from version 5 */
    uint32_t flags2; /* from version 13 */
} loadReply;

/* ---- Host counts (code 3) ---- */

typedef struct hostCountEntry {
    char hostName[QZ_HOSTNAME_MAX + 1];
    int32_t count;
} hostCountEntry;

typedef struct hostCountList {
    int32_t count;
    hostCountEntry *entries;
} hostCountList;

typedef struct loadAdjReq {
    int32_t count;
    char resReq[QZ_RESREQ_MAX + 1];
    hostCountEntry *entries;
} loadAdjReq;

/* ---- Name table in front of host and cluster information ---- */

typedef struct shortInfoTable {
    int32_t nRes;
    char **resNames;
    int32_t nTypes;
    char *typeNames[QZ_MAXTYPES];
    int32_t nModels;
    char *modelNames[QZ_MAXMODELS];
    float cpuFactors[QZ_MAXMODELS];
} shortInfoTable;

/* ---- Host-information reply (codes 6 and 24) ---- */

typedef struct shortHInfo {
    char hostName[QZ_HOSTNAME_MAX + 1];
    int32_t hostType;  /* index into typeNames; 128 for an unknown type */
    int32_t hostModel; /* index into modelNames; 1026 or more for an unknown model */
    int32_t staticValues[QZ_NSTATIC_VALUES];
    int32_t resourceMask; /* the first 32 resources, used when nResWords is 0 */
    char *runWindow;      /* "-" when none */
    float *loadThresholds;
    int32_t hostFlags; /* bit 0 and bit 3 server, bit 1 status not ok */
    int32_t auxValue1;
    int32_t nResWords;
    int32_t *resBits;
    int32_t *resBits2;
    int32_t auxValue2;
    int32_t auxValue3; /* 2 from peers before version 15 */
    int32_t auxValue4; /* 1 from peers before version 15 */
    qzSockAddr addr;   /* cleared from peers before version 16 */
    int32_t auxValue5; /* -1 from peers before version 18 */
    int32_t auxValue6; /* auxValue4 from peers before version 18 */
    int32_t auxValue7; /* -1 from peers before version 18 */
} shortHInfo;

typedef struct hostInfoReply {
    int32_t nHosts;
    int32_t nIndices;
    shortInfoTable *table; /* the caller's storage, filled by the decoder */
    shortHInfo *hosts;
} hostInfoReply;

/* Discriminant 0: a host-information reply; otherwise a text. */
typedef struct hostInfoChoice {
    int32_t choice;
    hostInfoReply *reply; /* decoding allocates it and a zeroed table */
    char *text;
} hostInfoChoice;

/* ---- Cluster configuration (code 8) ---- */

typedef struct resItemInfo {
    char name[QZ_NAME_MAX + 1];
    char description[QZ_RESDESC_MAX + 1];
    int32_t valueType;
    int32_t orderType;
    int32_t flags;
    int32_t interval;
} resItemInfo;

typedef struct qzInfo {
    int32_t nRes;
    resItemInfo *resTable;
    int32_t nTypes;
    char hostTypes[QZ_MAXTYPES][QZ_NAME_MAX + 1];
    int32_t nModels;
    char hostModels[QZ_MAXMODELS][QZ_NAME_MAX + 1];
    char hostArchs[QZ_MAXMODELS][QZ_ARCH_MAX + 1];
    int32_t modelRefs[QZ_MAXMODELS];
    float cpuFactors[QZ_MAXMODELS];
    int32_t numIndices;
    int32_t numUserIndices;
} qzInfo;

/* ---- Cluster information (codes 9 and 12) ---- */

typedef struct clusterInfoReq {
    char *resReq;
    int32_t count;
    int32_t options;
    char **clusterNames;
} clusterInfoReq;

typedef struct clusterInfoRec {
    char clusterName[QZ_NAME_MAX + 1];
    char masterName[QZ_HOSTNAME_MAX + 1];
    char auxName0[QZ_NAME_MAX + 1];
    int32_t auxValue1;
    int32_t status;
    int32_t resMask;
    int32_t typeMask;
    int32_t modelMask;
    int32_t auxValue2;
    int32_t auxValue3;
    int32_t auxValue4;
    int32_t numServers;
    int32_t numClients;
    int32_t nManagers;
    int32_t *managerIds;
    char **managerNames;
    int32_t nResBits;
    int32_t *resBits;
    int32_t nTypeBits; /* at most 128 */
    int32_t *typeBits;
    int32_t nModelBits; /* at most 1026 */
    int32_t *modelBits;
    int32_t auxValue5;
    char auxText[QZ_AUXTEXT_MAX + 1];
    char auxName1[QZ_NAME_MAX + 1];
    char auxName2[QZ_NAME_MAX + 1];
} clusterInfoRec;

typedef struct clusterInfoReply {
    int32_t nClusters;
    shortInfoTable *table; /* the caller's storage */
    clusterInfoRec *clusters;
} clusterInfoReply;

/* The cluster record with its name table inline. */
typedef struct clusterInfoFull {
    char clusterName[QZ_NAME_MAX + 1];
    char masterName[QZ_HOSTNAME_MAX + 1];
    char auxName0[QZ_NAME_MAX + 1];
    int32_t status;
    int32_t numServers;
    int32_t numClients;
    int32_t auxValue1;
    int32_t resMask;
    int32_t typeMask;
    int32_t modelMask;
    int32_t nTypeNames;
    int32_t auxValue2;
    int32_t auxValue3;
    int32_t nManagers;
    int32_t *managerIds;
    char **managerNames;
    int32_t nResBits;
    int32_t *resBits;
    int32_t auxValue5;
    shortInfoTable table;
    char **typeNames; /* nTypeNames allocated texts */
    int32_t nTypeBits;
    int32_t *typeBits;
    int32_t nModelBits;
    int32_t *modelBits;
    char auxName1[QZ_NAME_MAX + 1];
    char auxName2[QZ_NAME_MAX + 1];
} clusterInfoFull;

typedef struct clusterNameList {
    int32_t count;
    char **names;
} clusterNameList;

/* ---- Shared resources (code 14) ---- */

typedef struct sharedResReq {
    int32_t numResources;
    char **resourceNames;
    char *hostName;
    int32_t options;
} sharedResReq;

typedef struct sharedResInstance {
    char *value;
    int32_t nHosts;
    char **hostNames;
} sharedResInstance;

typedef struct sharedResInfo {
    char *resourceName;
    int32_t nInstances;
    sharedResInstance *instances;
} sharedResInfo;

typedef struct sharedResReply {
    int32_t count;
    sharedResInfo *resources;
    int32_t extra;
} sharedResReply;

/* ---- Configuration exchange (code 19) ---- */

typedef struct limConfReply {
    char name[QZ_CONFNAME_MAX + 1];
    char *text;
    int32_t textFlag; /* positive when text follows */
    int32_t count;    /* -1 from peers before version 18 */
    char **values;
} limConfReply;

/* ---- Host management (codes 20 to 23) ---- */

typedef struct keyValueList {
    int32_t count;
    char **keys;
    char **values;
} keyValueList;

typedef struct stringList {
    int32_t count;
    char **strings;
} stringList;

typedef struct namedKeyValueList {
    char *name;
    int32_t count;
    char **keys;
    char **values;
} namedKeyValueList;

typedef struct varStringField {
    char *text;
} varStringField;

/* ---- Name and number queries (codes 37 and 38) ---- */

typedef struct nameList {
    int32_t count;
    char **names;
} nameList;

typedef struct nameQueryItem {
    char *name;
    char *text;
    int32_t num1;
    int32_t num2;
    char *note;
} nameQueryItem;

typedef struct nameQueryReply {
    int32_t value;
    int32_t count;
    nameQueryItem **items;
} nameQueryReply;

typedef struct intQueryItem {
    char *text1;
    char *text2;
    int64_t time;
    int32_t value1;
    int32_t value2;
    char *text3;
    char *text4;
    char *text5;
    int32_t value3;
    char *text6;
} intQueryItem;

typedef struct intQueryReply {
    int32_t value;
    char *name;
    char *text1;
    char *text2;
    char *text3;
    int32_t count1;
    intQueryItem *items1;
    int32_t count2;
    intQueryItem *items2;
} intQueryReply;

/* ---- Live configuration ---- */

typedef struct limLiveConfReq {
    int32_t action;
    int32_t target;
    char *text;
    int32_t count;
    char **keys;
    char **values;
} limLiveConfReq;

/* ---- AFS tokens of batch and remote execution requests ---- */

/* blob has the layout of an AFS get-token result: secret length L, L secret bytes, clear
 * length 24, clear token {handle, 8-byte key, user id, begin, end}, primary flag, cell name;
 * its 32-bit words are in host order. */
typedef struct afsToken {
    int32_t blobLen;
    char *blob;
    int32_t dataLen;
    char *data;
} afsToken;

typedef struct afsTokenList {
    int32_t count;
    afsToken *tokens;
} afsTokenList;

/* ---- Records without a sender in the library ---- */

typedef struct userTimeRec {
    int32_t uid;
    int32_t value;
    int64_t time;
    char userName[QZ_NAME_MAX + 1];
} userTimeRec;

#define QZ_NAMEBLOCK_MAX 64

struct authRecord;
typedef struct nameBlockPair {
    char *name;
    char *block1;
    char *block2;
    struct authRecord *auth; /* xdr_nameBlockPairAuth only */
    uint32_t len1;
    uint32_t len2;
} nameBlockPair;

typedef struct countFieldRec {
    int32_t head[2];
    int32_t count;
} countFieldRec;

typedef struct stringPairField {
    void *head;
    char *text1;
    char *text2;
} stringPairField;

#define QZ_LOADVEC_SIZE 31
#define QZ_LOADVEC_SENT 30

typedef struct loadVectorPair {
    int32_t value1;
    int32_t value2;
    float li1[QZ_LOADVEC_SIZE];
    float li2[QZ_LOADVEC_SIZE];
} loadVectorPair;

typedef struct loadVectorRec {
    int32_t value1;
    int32_t value2;
    float li1[QZ_LOADVEC_SIZE];
    float li2[QZ_LOADVEC_SIZE];
    int32_t triples[3][3];
    char text1[QZ_HOSTNAME_MAX + 1];
    char text2[QZ_HOSTNAME_MAX + 1];
    char text3[QZ_RESDESC_MAX + 1];
} loadVectorRec;

typedef struct stringListExt {
    int32_t count;
    char **strings;
    int32_t extra;
} stringListExt;

/* ---- What the queries hand to their callers ---- */

typedef struct qzHostInfo {
    char hostName[QZ_HOSTNAME_MAX + 1];
    char *hostType;  /* "unknown" for an unknown type */
    char *hostModel; /* "unknown" for an unknown model */
    float cpuFactor; /* 1.0 for an unknown model */
    int32_t staticValues[QZ_NSTATIC_VALUES];
    int32_t nRes;
    char **resources;
    int32_t nRes2;
    char **resources2;
    char *runWindow;
    int32_t nIndices;
    float *loadThresholds;
    unsigned char isServer; /* 1 for flag bit 0, 2 for flag bit 3, else 0 */
    unsigned char statusOk; /* 1 when flag bit 1 is clear */
    int32_t auxValue1;
    int32_t auxValue2;
    int32_t auxValue3;
    int32_t auxValue4;
    char addrText[QZ_ADDRTEXT_SIZE];
    int32_t auxValue5;
    int32_t auxValue6;
    int32_t auxValue7;
} qzHostInfo;

typedef struct qzClusterInfo {
    char clusterName[QZ_NAME_MAX + 1];
    int32_t status;
    char masterName[QZ_HOSTNAME_MAX + 1];
    char auxName0[QZ_NAME_MAX + 1];
    int32_t auxValue1;
    int32_t numServers;
    int32_t numClients;
    int32_t nResources;
    char **resources;
    int32_t nHostTypes;
    char **hostTypes;
    int32_t nHostModels;
    char **hostModels;
    int32_t nManagers;
    int32_t *managerIds;
    char **managerNames;
    int32_t auxValue5;
    char auxText[QZ_AUXTEXT_MAX + 1];
    char auxName1[QZ_NAME_MAX + 1];
    char auxName2[QZ_NAME_MAX + 1];
} qzClusterInfo;

/* ---- Codecs ----
 * Decode storage: the loadReply block, the shortInfoTable name block, the qzInfo resource
 * table, the hostInfoReply block, the clusterInfoReply records and the hostCountList and
 * loadAdjReq entry arrays live in process-wide storage that the next decode of the same kind
 * releases; callers never free them. */

int xdr_hostAddrRec(XDR *xdrs, hostAddrRec *rec, QZMHeader *hdr);
int xdr_loadReq(XDR *xdrs, loadReq *req, QZMHeader *hdr);
/* Decoding writes into the status and value vectors that the reply supplies. */
int xdr_hostLoad(XDR *xdrs, hostLoad *load, QZMHeader *hdr, int32_t *nIndices);
int xdr_loadReply(XDR *xdrs, loadReply *reply, QZMHeader *hdr);
int xdr_hostCountEntry(XDR *xdrs, hostCountEntry *entry, QZMHeader *hdr);
int xdr_hostCountList(XDR *xdrs, hostCountList *list, QZMHeader *hdr);
int xdr_loadAdjReq(XDR *xdrs, loadAdjReq *req, QZMHeader *hdr);
int xdr_shortInfoTable(XDR *xdrs, shortInfoTable *table, QZMHeader *hdr);
/* Decoding writes into the thresholds, resource vectors and run-window buffer (at least
 * QZ_RUNWIN_MAX + 1 bytes) that the reply supplies; nResWords on entry gives the room of each
 * resource vector. */
int xdr_shortHInfo(XDR *xdrs, shortHInfo *host, QZMHeader *hdr, int32_t *nIndices);
int xdr_hostInfoReply(XDR *xdrs, hostInfoReply *reply, QZMHeader *hdr);
int xdr_hostInfoChoice(XDR *xdrs, hostInfoChoice *choice, QZMHeader *hdr);
int xdr_resItemInfo(XDR *xdrs, resItemInfo *item, QZMHeader *hdr);
int xdr_qzInfo(XDR *xdrs, qzInfo *info, QZMHeader *hdr);
int xdr_clusterInfoReq(XDR *xdrs, clusterInfoReq *req, QZMHeader *hdr);
int xdr_clusterInfoRec(XDR *xdrs, clusterInfoRec *rec, QZMHeader *hdr);
int xdr_clusterInfoReply(XDR *xdrs, clusterInfoReply *reply, QZMHeader *hdr);
int xdr_clusterInfoFull(XDR *xdrs, clusterInfoFull *rec, QZMHeader *hdr);
int xdr_clusterNameList(XDR *xdrs, clusterNameList *list, QZMHeader *hdr);
int xdr_sharedResReq(XDR *xdrs, sharedResReq *req, QZMHeader *hdr);
int xdr_sharedResInstance(XDR *xdrs, sharedResInstance *inst, QZMHeader *hdr);
int xdr_sharedResInfo(XDR *xdrs, sharedResInfo *info, QZMHeader *hdr);
int xdr_sharedResReply(XDR *xdrs, sharedResReply *reply, QZMHeader *hdr);
int xdr_limConfReply(XDR *xdrs, limConfReply *reply, QZMHeader *hdr);
int xdr_keyValueList(XDR *xdrs, keyValueList *list, QZMHeader *hdr);
int xdr_stringList(XDR *xdrs, stringList *list, QZMHeader *hdr);
int xdr_namedKeyValueList(XDR *xdrs, namedKeyValueList *list, QZMHeader *hdr);
int xdr_varStringField(XDR *xdrs, varStringField *field, QZMHeader *hdr);
int xdr_nameList(XDR *xdrs, nameList *list, QZMHeader *hdr);
int xdr_nameQueryReply(XDR *xdrs, nameQueryReply *reply, QZMHeader *hdr);
int xdr_intArg(XDR *xdrs, int32_t *value, QZMHeader *hdr);
int xdr_intQueryItem(XDR *xdrs, intQueryItem *item, QZMHeader *hdr);
int xdr_intQueryReply(XDR *xdrs, intQueryReply *reply, QZMHeader *hdr);
int xdr_limLiveConfReq(XDR *xdrs, limLiveConfReq *req, QZMHeader *hdr);
int xdr_limLiveConfReqAuth(XDR *xdrs, limLiveConfReq *req, QZMHeader *hdr);
int xdr_afsToken(XDR *xdrs, afsToken *token, QZMHeader *hdr);
int xdr_afstokens(XDR *xdrs, afsTokenList *list, QZMHeader *hdr);
int xdr_userTimeRec(XDR *xdrs, userTimeRec *rec, QZMHeader *hdr);
int xdr_nameBlockPair(XDR *xdrs, nameBlockPair *rec, QZMHeader *hdr);
int xdr_nameBlockPairAuth(XDR *xdrs, nameBlockPair *rec, QZMHeader *hdr);
int xdr_countField(XDR *xdrs, countFieldRec *rec, QZMHeader *hdr);
int xdr_stringPairField(XDR *xdrs, stringPairField *rec, QZMHeader *hdr);
int xdr_loadVectorPair(XDR *xdrs, loadVectorPair *rec, QZMHeader *hdr);
int xdr_loadVectorRec(XDR *xdrs, loadVectorRec *rec, QZMHeader *hdr);
int xdr_stringListExt(XDR *xdrs, stringListExt *list, QZMHeader *hdr);

/* Size estimates: a text counts ((length + 1) & ~3) + 8, a null text 8. */
int xdrsize_afstokens(const afsTokenList *list);
/* Releases every token and the array; the list is left empty. */
void freeAfsTokens_(afsTokenList *list);
int xdrsize_stringList(const stringList *list);
int xdrsize_intQueryItem(const intQueryItem *item);
int xdrsize_intQueryReply(const intQueryReply *reply);
int xdrsize_int(const int32_t *value);

/* Releases text, every key and value and both arrays (when count is positive). */
void freeupQzmLiveConf(limLiveConfReq *req);
/* Releases the bit vectors, manager names and manager arrays of the first count records,
 * then the array. */
void freeClusterInfoRecs_(clusterInfoRec *recs, int count);

QZ_END_DECLS

#endif
