/* Registered clients of the kernel daemon: registration with an event handler table, the
 * listener thread that reads and dispatches events and keeps the connection alive, and the
 * recovery that reconnects, logs on and registers again after a lost connection and raises the
 * events missed meanwhile from the client's own copy of its allocations, containers and hosts. */
#ifndef QZ_ORCH_CLIENT_VEMEVENTS_H
#define QZ_ORCH_CLIENT_VEMEVENTS_H

#include <time.h>

#include "base/port/api.h"
#include "orch/client/vemclient.h"

QZ_BEGIN_DECLS

typedef struct vemEventHandlers {
    void (*onAllocation)(vemAllocEvent *ev);
    void (*onRelease)(vemReleaseEvent *ev);
    void (*onContainerState)(vemContainerStateEvent *ev);
    void (*onHostState)(vemHostStateEvent *ev);
    void (*onDisconnect)(const char *clientName);
    void (*onReconnect)(const char *clientName);
    void (*onRecoverFailed)(const char *clientName, int result);
    void (*onReleaseEx)(vemReleaseEvent *ev); /* registered with 129 only */
    void (*onType7)(int *word);               /* registration flags bit 8 only */
} vemEventHandlers;

/* code 4, or 129 for the long release layout. pending may be NULL. */
QZ_API int vem_register3(vemHandle *h, vemRegisterReq *req, vemAllocInfoList *allocs,
                         vemContainerList *containers, vemPendingReleases *pending, int code);
QZ_API int vem_registerEx(vemHandle *h, vemRegisterReq *req, vemAllocInfoList *allocs,
                          vemContainerList *containers, vemPendingReleases *pending);
QZ_API int vem_register2(vemHandle *h, vemRegisterReq *req, vemAllocInfoList *allocs,
                         vemContainerList *containers, vemPendingReleases *pending);
QZ_API int vem_register(vemHandle *h, vemRegisterReq *req, vemAllocInfoList *allocs,
                        vemContainerList *containers);
/* 1 when events are queued or the connection is readable within timeoutMs (below 0: the
 * handle's read time-out), 0 when not, -1 on error. */
QZ_API int vem_waitevent(vemHandle *h, int timeoutMs);
/* 0 event read (free it with freeVemEvent), -2 keep-alive reply, -1 error. */
QZ_API int readVemEvent(vemHandle *h, vemEvent *ev);
int dispatchVemEvent(vemHandle *h, int type, void *record);
unsigned eventListener(void *handle);
int recover(vemHandle *h);
int recoverEvents(vemHandle *h, vemAllocInfoList *allocs, vemContainerList *containers);
/* Host/slot differences: same, lost and gained pairs, heap arrays with their counts. */
typedef struct vemSlotDiff {
    int sameCount, lostCount, gainedCount;
    vemHostSlot *same, *lost, *gained; /* names borrowed from the inputs */
} vemSlotDiff;
int diffHostSlots(const vemHostSlot *old, int oldCount, const vemHostSlot *now, int nowCount,
                  vemSlotDiff *diff);
void freeSlotDiff(vemSlotDiff *diff);
int initRecoverData(vemHandle *h, vemAllocInfoList *allocs, vemContainerList *containers);
int addAllocBackup(vemHandle *h, const vemAllocEvent *ev);
int containerStateChgBackup(vemHandle *h, const vemContainerStateEvent *ev);
int hostStateChgBackup(vemHandle *h, const vemHostStateEvent *ev);
int applyOwnRelease(vemHandle *h, const vemReleaseEvent *ev, int longLayout);

/* Tests: the clock of keep-alives and the pause between recovery rounds. */
void vemSetClockForTests_(time_t (*now)(void));
void vemSetRecoverPauseForTests_(int ms);

QZ_END_DECLS

#endif
