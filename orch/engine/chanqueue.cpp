// The engine's two queues between the caller threads and the worker, each under its own lock.
#include <cstdlib>

#include "orch/engine/chanengine_internal.h"

extern "C" {

int chanQueueInit_(chanQueue *q, const char *name)
{
    q->list = dlistCreate(name);
    if (q->list == nullptr)
        return -1;
    mutexInit(&q->lock);
    return 0;
}

chanQueueItem *chanQueueItemNew_(int op, char *buf, int len, PER_SOCKET_CONTEXT *ctx,
                                 chanRecord *chan)
{
    auto *item = static_cast<chanQueueItem *>(calloc(1, sizeof(chanQueueItem)));
    if (item == nullptr)
        return nullptr;
    item->op = op;
    item->buf = buf;
    item->len = len;
    item->ctx = ctx;
    item->chan = chan;
    item->stamp = chanNowUs_();
    return item;
}

void chanQueuePut_(chanQueue *q, chanQueueItem *item)
{
    VemLockGuard hold(&q->lock);
    dlistAppend(q->list, &item->links);
}

chanQueueItem *chanQueueGet_(chanQueue *q)
{
    VemLockGuard hold(&q->lock);
    return reinterpret_cast<chanQueueItem *>(dlistPopHead(q->list));
}

void chanQueueItemFree_(chanQueueItem *item)
{
    if (item == nullptr)
        return;
    free(item->buf);
    free(item);
}

int chanOutQueue_(int op, char *buf, int len, PER_SOCKET_CONTEXT *ctx, chanRecord *chan)
{
    chanQueueItem *item = chanQueueItemNew_(op, buf, len, ctx, chan);
    if (item == nullptr)
        return -1;
    chanQueuePut_(&chanEng.outQueue, item);
    return 0;
}

int chanInQueue_(int kind, char *buf, int len, PER_SOCKET_CONTEXT *ctx, chanRecord *chan)
{
    chanQueueItem *item = chanQueueItemNew_(kind, buf, len, ctx, chan);
    if (item == nullptr)
        return -1;
    chanQueuePut_(&chanEng.inQueue, item);
    eventSet(&chanEng.wake);
    return 0;
}
}
