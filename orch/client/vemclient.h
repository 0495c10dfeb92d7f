/* The orchestrator client's handle to the kernel daemon: opening (configuration, master
 * choice with marker files and the master cache, TLS), closing, the message transport with its
 * queued events, and the container, host and parameter requests. */
#ifndef QZ_ORCH_CLIENT_VEMCLIENT_H
#define QZ_ORCH_CLIENT_VEMCLIENT_H

#include <stdint.h>

#include "base/port/api.h"
#include "orch/client/vemrec.h"
#include "orch/foundation/vemcodec.h"

struct addrinfo;

QZ_BEGIN_DECLS

typedef struct vemOpenParams {
    const char *confFile; /* avu.conf, or NULL to locate it */
    int32_t flags;
} vemOpenParams;

typedef struct vemConnParams {
    char *masterList; /* blank-separated host names */
    int32_t port;
    int32_t connectTimeout; /* seconds */
    int32_t readTimeout;    /* seconds */
    char *reserved;
    int32_t reserved2;
    int32_t transportSecurity; /* 1: TLS */
    char *tsParamText;
} vemConnParams;

/* Replies longer than this are refused unless AVU_KD_MAX_BODY says otherwise (the handle keeps
 * the limit: the record above keeps its published layout). */
#define VEM_DEFAULT_MAX_BODY (64 * 1024 * 1024)

typedef struct vemHandle vemHandle;

/* A message that arrived while no one listened: type 1 allocation (27), 2 release in the
 * short layout (26), 3 container state (51), 4 host state (52), 6 release in the long layout
 * (26 after registering for it). */
typedef struct vemEvent {
    int32_t type;
    void *value;
} vemEvent;

QZ_API vemHandle *vem_open(const vemOpenParams *params);
/* Takes conn, also on failure. */
QZ_API vemHandle *vem_open2(vemConnParams *conn);
QZ_API vemHandle *vem_openlist(int count, const vemConnParams *entries);
QZ_API int vem_setversion(int version);
QZ_API void vem_close(vemHandle *h);
void freeVemHandle(vemHandle *h);
QZ_API vemConnParams *readKdConf(const char *path);
void freeConnParams(vemConnParams *conn);
/* Heap copy of one avu.conf value (the caller frees it), or NULL with vemerrno 1 or 48. */
QZ_API char *getConfValue(const char *name, const char *path);
QZ_API uint32_t gethostaddr(const char *name, const char *preferences);
QZ_API int gethostaddrex(void *addr128, const char *name);
/* The host-name cache's list for the name (free it with ns_freeAddrinfoLocked), or NULL. */
QZ_API struct addrinfo *gethostaddrinfo(const char *name);
void getEnvCopy(const char *name, char **result);
QZ_API int vem_libCleanup(void);

/* Transport. */
void initVemHeader(vemHeader *hdr);
int callvemkd_helper(vemHandle *h, const char *msg, int len, vemHeader *hdr, char **body);
int callvemkd(vemHandle *h, const char *msg, int len, vemHeader *hdr, char **body,
              int expectedCode);
int decodeVemEvent(vemHandle *h, vemEvent *ev, const vemHeader *hdr, char *body);
int queueVemEvent(vemHandle *h, const vemHeader *hdr, char *body);
/* Queues the client's own view of a release it requested (event -1 or -2); 0 or -1. */
int queueOwnReleaseEvent(vemHandle *h, const char *msg, int len, int replyCode);
/* The oldest queued event, removed from the queue; 0, or -1 when none is queued. */
int vemTakeEvent_(vemHandle *h, vemEvent *ev);
void freeVemEvent(vemEvent *ev);

/* Container and host requests. */
typedef struct vemHostQuery {
    char *selector;
    char **hostNames; /* NULL-terminated, or NULL */
} vemHostQuery;

QZ_API int vem_querycontainers(vemHandle *h, vemContainerList *list);
QZ_API int vem_startcontainer(vemHandle *h, vemContainerStartReq *req, char **containerId);
QZ_API int vem_signalcontainer(vemHandle *h, vemContainerSignalReq *req);
QZ_API int vem_hostcontrol(vemHandle *h, vemHostCtl *ctl);
QZ_API int vem_getparams(vemHandle *h, const char *name, vemParamEntry **entries);
QZ_API int vem_gethostinfo(vemHandle *h, vemHostQuery *query, vemHostInfoEntry **entries,
                           char ***attrNames);
int getHostInfo(vemHandle *h, vemHostQuery *query, vemHostInfoEntry **entries, char ***attrNames);
int compareContainerIds(const void *a, const void *b);

/* Chunk mode: a thread collects start and signal requests and sends them as one message. */
typedef struct vemChunkResult {
    int32_t unused;
    int32_t error;   /* 118 while queued; then the reply's error word, or 3 */
    const void *tag; /* the request function that queued it */
    void *value;     /* a container start: the container id text */
} vemChunkResult;

typedef struct vemChunkEntry vemChunkEntry;
typedef int (*vemChunkDecoder)(vemChunkEntry *entry, vemHeader *hdr);

struct vemChunkEntry {
    vemChunkDecoder decode;
    int32_t replyCode;
    char *message;
    int32_t messageLength;
    char *replyBody;
    int32_t replyLength;
    vemChunkResult *result;
};

QZ_API int vem_initchunk(vemHandle *h);
QZ_API int vem_startchunk(vemHandle *h);
QZ_API int vem_inchunk(vemHandle *h);
/* Takes the message on success. */
int chunkQueue(vemHandle *h, char *msg, int len, vemChunkDecoder decode, int error, const void *tag,
               int replyCode);
QZ_API int vem_endchunk(vemHandle *h, vemChunkResult ***results, int *count);
QZ_API void freeChunkResults(vemChunkResult **results, int count);

QZ_END_DECLS

#endif
