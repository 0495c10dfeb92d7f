/* Allocation and consumer requests of a registered client: ask for, change and release slots,
 * list allocations, end the registration; add, change, remove and list consumers, with the
 * per-host slot sums rolled up the consumer tree. */
#ifndef QZ_ORCH_CLIENT_VEMALLOCREQ_H
#define QZ_ORCH_CLIENT_VEMALLOCREQ_H

#include "base/port/api.h"
#include "orch/client/vemclient.h"

QZ_BEGIN_DECLS

QZ_API int vem_alloc(vemHandle *h, vemAllocSpec *spec, char **allocId);
QZ_API int vem_modifyalloc(vemHandle *h, vemAllocModReq *req);
QZ_API int vem_releaseslots(vemHandle *h, vemReleaseReq *req);
QZ_API int vem_release(vemHandle *h, char **allocId);
/* The number of records, with the array stored (free it with freeAllocInfoArray), or -1. */
QZ_API int vem_queryallocs(vemHandle *h, char **name, vemAllocInfo **out);
QZ_API int vem_queryallocsex(vemHandle *h, char **name, vemAllocInfo **out);
QZ_API int vem_unregister(vemHandle *h);

QZ_API void freeAllocSpec(vemAllocSpec *spec);
QZ_API void clearAllocInfo(vemAllocInfo *info);
QZ_API void freeAllocInfoArray(vemAllocInfo **array, int count);
QZ_API void freeAllocInfoList(vemAllocInfoList *list);

/* A consumer path with the host/slot pairs used below it. */
typedef struct vemNameSlotList {
    char *name;
    int count;
    vemHostSlot *items;
} vemNameSlotList;

QZ_API int vem_addconsumer(vemHandle *h, vemConsumerInfo *info, const char *parent);
QZ_API int vem_addconsumerex(vemHandle *h, vemConsumerInfo *info, const char *parent);
QZ_API int vem_modifyconsumer(vemHandle *h, vemConsumerInfo *info, const char *path);
QZ_API int vem_modifyconsumerex(vemHandle *h, vemConsumerInfo *info, const char *path);
QZ_API int vem_removeconsumer(vemHandle *h, const char *path);
/* Removes one trailing '/' from path in place. */
QZ_API int vem_consumerop(vemHandle *h, char *path, const char *text);
/* The number of entries, with the rolled-up array stored (freeNameSlotListArray), or -1. */
QZ_API int vem_consumerslots(vemHandle *h, char **path, vemNameSlotList **out);
int compareConsumerPaths(const void *a, const void *b);

int xdr_vemNameSlotList(XDR *xdrs, vemNameSlotList *list, vemHeader *hdr);
/* count, then that many lists; decoding allocates the array. */
int xdr_vemNameSlotListArray(XDR *xdrs, vemNameSlotList **array, int *count, vemHeader *hdr);
QZ_API void clearNameSlotList(vemNameSlotList *list);
QZ_API void freeNameSlotListArray(vemNameSlotList **array, int count);
QZ_API void clearConsumerInfo(vemConsumerInfo *info);
QZ_API void clearConsumerInfoEx(vemConsumerInfo *info);

QZ_END_DECLS

#endif
