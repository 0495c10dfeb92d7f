// The engine's channels without their sockets: the free and active lists, release, the
// receive, send and chunk lists, and the polling of what the worker reported.
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "orch/engine/chanengine_internal.h"
#include "orch/net/clientchan.h"
#include "orch/net/tls.h"

chanEngine chanEng;
int chanStepLogFlag = 0;

namespace
{

constexpr int defaultMaxBody = 64 * 1024 * 1024;

chanMsgItem *newMsgItem(char *buf, int len)
{
    auto *item = static_cast<chanMsgItem *>(calloc(1, sizeof(chanMsgItem)));
    if (item != nullptr) {
        item->buf = buf;
        item->len = len;
    }
    return item;
}

bool isOpen(const chanRecord *chan)
{
    return chan != nullptr && chan->state != CHAN_DORMANT;
}

// Empties a list; accepted connections not yet taken are closed through the worker.
void emptyList(dlist *list)
{
    while (auto *item = reinterpret_cast<chanMsgItem *>(dlistPopHead(list))) {
        if (item->sockCtx != nullptr)
            chanOutQueue_(CHAN_OP_CLOSE, nullptr, 0, item->sockCtx, nullptr);
        _chanFreeMsg_(item);
    }
}

void freeQueue(chanQueue *q)
{
    if (q->list == nullptr)
        return;
    while (chanQueueItem *item = chanQueueGet_(q))
        chanQueueItemFree_(item);
    dlistDestroy(q->list, nullptr);
    q->list = nullptr;
    mutexDestroy(&q->lock);
}

void keepRecord(void *) {}

bool onActiveList(const chanRecord *chan)
{
    for (dlistElem *e = chanEng.active->ring.forw; e != &chanEng.active->ring; e = e->forw)
        if (e == &chan->links)
            return true;
    return false;
}

double seconds(int64_t from, int64_t to)
{
    return static_cast<double>(to - from) / 1000000.0;
}

} // namespace

extern "C" {

int64_t chanNowUs_(void)
{
    using namespace std::chrono;
    return duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count();
}

void chanSetMaxBody_(int bytes)
{
    chanEng.maxBody = bytes > 0 ? bytes : defaultMaxBody;
}

int chanPoolInit_(const chanConfig *settings)
{
    chanPoolReset_();
    if (chanQueueInit_(&chanEng.inQueue, "inQueue") != 0 ||
        chanQueueInit_(&chanEng.outQueue, "outQueue") != 0)
        return -1;
    if (settings != nullptr)
        chanEng.conf = *settings;
    chanEng.inactive = dlistCreate("inactive");
    chanEng.active = dlistCreate("active");
    // The count in the settings is replaced by the built-in maximum.
    chanEng.conf.v[CHAN_CONF_COUNT] = CHAN_MAX_CHANNELS;
    chanEng.count = CHAN_MAX_CHANNELS;
    chanEng.chans = static_cast<chanRecord *>(calloc(CHAN_MAX_CHANNELS, sizeof(chanRecord)));
    if (chanEng.inactive == nullptr || chanEng.active == nullptr || chanEng.chans == nullptr)
        return -1;
    for (int i = 0; i < chanEng.count; i++) {
        chanRecord *chan = &chanEng.chans[i];
        chan->index = i;
        chan->localPort = -1;
        chan->recv = dlistCreate("recv");
        chan->send = dlistCreate("send");
        chan->chunk = dlistCreate("chunk");
        if (chan->recv == nullptr || chan->send == nullptr || chan->chunk == nullptr)
            return -1;
        dlistAppend(chanEng.inactive, &chan->links);
    }
    int low = chanEng.conf.v[CHAN_CONF_PORT_LOW];
    int high = chanEng.conf.v[CHAN_CONF_PORT_HIGH];
    if (low > 0 && high > 0 && chanSetPortRange_(low, high) != 0)
        return -1;
    if (chanEng.wake == nullptr && eventCreate(&chanEng.wake) != 0)
        return -1;
    eventSet(&chanEng.wake); // created signalled
    if (chanEng.maxBody <= 0)
        chanEng.maxBody = defaultMaxBody;
    return 0;
}

void chanPoolReset_(void)
{
    // The lists link the records (one array, freed below): they go first.
    dlistDestroy(chanEng.inactive, keepRecord);
    dlistDestroy(chanEng.active, keepRecord);
    chanEng.inactive = chanEng.active = nullptr;
    if (chanEng.chans != nullptr) {
        for (int i = 0; i < chanEng.count; i++) {
            chanRecord *chan = &chanEng.chans[i];
            for (dlist *list : {chan->recv, chan->send, chan->chunk}) {
                if (list == nullptr)
                    continue;
                while (auto *item = reinterpret_cast<chanMsgItem *>(dlistPopHead(list)))
                    _chanFreeMsg_(item);
                dlistDestroy(list, nullptr);
            }
        }
        free(chanEng.chans);
        chanEng.chans = nullptr;
    }
    chanEng.count = 0;
    freeQueue(&chanEng.inQueue);
    freeQueue(&chanEng.outQueue);
}

chanRecord *chanOfIndex_(int index)
{
    if (chanEng.chans == nullptr || index < 0 || index >= chanEng.count)
        return nullptr;
    return &chanEng.chans[index];
}

chanRecord *chanTakeFree_(void)
{
    if (chanEng.inactive == nullptr)
        return nullptr;
    return reinterpret_cast<chanRecord *>(dlistPopHead(chanEng.inactive));
}

void chanPutBack_(chanRecord *chan)
{
    dlistPush(chanEng.inactive, &chan->links);
}

void chanRelease_(chanRecord *chan)
{
    // Only a channel in use is released; a second release finds it free already.
    if (chan == nullptr || !onActiveList(chan))
        return;
    chan->event = CHAN_EV_NONE;
    chan->flags = 0;
    chan->localPort = -1;
    memset(&chan->peer, 0, sizeof chan->peer);
    chan->peerText[0] = '\0';
    emptyList(chan->send);
    emptyList(chan->recv);
    emptyList(chan->chunk);
    if (chan->tls) {
        if (chan->kind == CHAN_KIND_LISTEN)
            sslCtxFree(static_cast<vemSslCtx *>(chan->tlsObj));
        else
            sslFree(static_cast<vemSsl *>(chan->tlsObj));
    }
    free(chan->tlsParams);
    chan->tls = 0;
    chan->tlsState = 0;
    chan->tlsObj = nullptr;
    chan->tlsParams = nullptr;
    chan->deadlineUs = 0;
    chan->callback = nullptr;
    chan->sockCtx = nullptr;
    chan->state = CHAN_DORMANT;
    dlistRemove(chanEng.active, &chan->links);
    chanPutBack_(chan);
}

int chanPollScan_(void (*check)(chanRecord *chan))
{
    int count = 0;
    dlistElem *next;
    for (dlistElem *e = chanEng.active->ring.forw; e != &chanEng.active->ring; e = next) {
        next = e->forw;
        auto *chan = reinterpret_cast<chanRecord *>(e);
        if (chan->state == CHAN_DORMANT) {
            if (chan->event != CHAN_EV_CLOSING)
                _chanClose_(chan);
            continue;
        }
        if (chan->event == CHAN_EV_MSG)
            count++;
        if (chan->state == CHAN_CONNECTING && check != nullptr)
            check(chan);
    }
    return count;
}

int chanPollDrain_(void)
{
    int count = 0;
    while (chanQueueItem *item = chanQueueGet_(&chanEng.inQueue)) {
        CHAN_TRACE("%s: get event(%d)", "_chanPoll_()", item->op);
        chanRecord *chan = item->chan;
        switch (item->op) {
        case CHAN_IN_ACCEPTED:
        case CHAN_IN_MSG: {
            chanMsgItem *m = newMsgItem(item->buf, item->len);
            if (m == nullptr) {
                // Nothing is lost: the event waits for the next poll.
                VemLockGuard hold(&chanEng.inQueue.lock);
                dlistPush(chanEng.inQueue.list, &item->links);
                return -1;
            }
            item->buf = nullptr;
            if (item->op == CHAN_IN_ACCEPTED) {
                m->sockCtx = item->ctx;
                m->stamps[0] = item->stamp;
                chan->stamps[CHAN_STEP_POLL1] = chanNowUs_();
                m->stamps[1] = chan->stamps[CHAN_STEP_POLL1];
            } else {
                chan->stamps[CHAN_STEP_POLL2] = chanNowUs_();
                chan->recvLen = item->len;
            }
            dlistAppend(chan->recv, &m->links);
            if (chan->state == CHAN_CONNECTED) {
                chan->event = CHAN_EV_MSG;
                count++;
            }
            break;
        }
        case CHAN_IN_FREED:
            chanRelease_(chan);
            break;
        case CHAN_IN_ERROR:
            if (chan != nullptr && chan->state == CHAN_CONNECTED) {
                chan->event = CHAN_EV_ERROR;
                count++;
            }
            break;
        default:
            vem_log(LOG_ERR, "unknown type from elem.");
            break;
        }
        chanQueueItemFree_(item);
    }
    return count;
}

chanMsgItem *_chanDequeue_(chanRecord *chan)
{
    if (chan == nullptr)
        return nullptr;
    auto *item = reinterpret_cast<chanMsgItem *>(dlistPopHead(chan->recv));
    if (chan->recv->count == 0 && chan->event == CHAN_EV_MSG)
        chan->event = CHAN_EV_NONE;
    return item;
}

int _chanFirstMsg_(chanRecord *chan, chanMsgItem **item)
{
    if (chan == nullptr || item == nullptr || chan->recv->count == 0)
        return -1;
    *item = reinterpret_cast<chanMsgItem *>(chan->recv->ring.forw);
    return 0;
}

int _chanHasMsg_(chanRecord *chan)
{
    return chan != nullptr && chan->recv->count > 0 ? 1 : 0;
}

void _chanFreeMsg_(chanMsgItem *item)
{
    if (item == nullptr)
        return;
    free(item->buf);
    free(item);
}

void _chanFreeMsgList_(dlist *list)
{
    if (list == nullptr)
        return;
    while (auto *item = reinterpret_cast<chanMsgItem *>(dlistPopHead(list)))
        _chanFreeMsg_(item);
}

int _chanEnqueue_(chanRecord *chan, char *buf, int len)
{
    if (buf == nullptr)
        return -1;
    // A closed channel's socket context may be gone already.
    if (!isOpen(chan) || chan->kind != CHAN_KIND_CONN || len < 0) {
        free(buf);
        return -1;
    }
    chan->stamps[CHAN_STEP_ENQUEUE] = chanNowUs_();
    if (chan->state == CHAN_CONNECTING || (chan->flags & CHAN_FLAG_CHUNK) != 0) {
        chanMsgItem *item = newMsgItem(buf, len);
        if (item == nullptr) {
            free(buf);
            return -1;
        }
        dlistAppend(chan->state == CHAN_CONNECTING ? chan->send : chan->chunk, &item->links);
        return 0;
    }
    if (chanOutQueue_(CHAN_OP_SEND, buf, len, chan->sockCtx, chan) != 0) {
        free(buf);
        return -1;
    }
    return 0;
}

int chanEnqueHeader(chanRecord *chan, int code, int error)
{
    int len = 0;
    char *buf = chanMsgHeaderOnly_(code, error, &len);
    if (buf == nullptr)
        return -1;
    return _chanEnqueue_(chan, buf, len);
}

int _chanFlushChunks_(chanRecord *chan, int code)
{
    if (chan == nullptr)
        return -1;
    int len = 0;
    char *buf = chanMsgJoin_(code, chan->chunk, &len);
    if (buf == nullptr)
        return -1;
    _chanFreeMsgList_(chan->chunk);
    chan->flags &= ~CHAN_FLAG_CHUNK;
    return _chanEnqueue_(chan, buf, len);
}

int _chanNoDelay_(chanRecord *chan)
{
    if (!isOpen(chan) || chan->sockCtx == nullptr)
        return -1;
    return chanOutQueue_(CHAN_OP_NODELAY, nullptr, 0, chan->sockCtx, chan);
}

void _chanClose_(chanRecord *chan)
{
    if (chan == nullptr || chan->event == CHAN_EV_CLOSING)
        return;
    _printChanStepIntvlLog_(chan);
    CHAN_TRACE("%s: socket(%d)", "_chanClose_()",
               chan->sockCtx != nullptr ? static_cast<int>(chan->sockCtx->sock) : -1);
    chan->state = CHAN_DORMANT;
    if (chan->sockCtx == nullptr) {
        chanRelease_(chan);
        return;
    }
    // Without an item the next poll tries again.
    if (chanOutQueue_(CHAN_OP_CLOSE, nullptr, 0, chan->sockCtx, chan) != 0)
        return;
    chan->event = CHAN_EV_CLOSING;
}

void _printChanStepIntvlLog_(chanRecord *chan)
{
    if (chan == nullptr || chanStepLogFlag != 1)
        return;
    const int64_t *s = chan->stamps;
    auto us = [s](int i) { return static_cast<unsigned>(s[i] % UINT_MAX); };
    vem_log(LOG_WARNING,
            "%s: recv Length <%d>, total acceptLocal-->PostWrite <%f> acceptLocal-->chanPoll1 "
            "<%f> chanPoll1-->chanAccept <%f> chanAccept-->PostRead <%f> PostRead-->ChanPoll2 "
            "<%f> ChanPoll2-->ChanEnque <%f> ChanEnque-->PostWrite <%f> timeAcceptLocal <%u>us "
            "timeChanPoll1 <%u>us timeChanAccept <%u>us timePostRead <%u>us timeChanPoll2 "
            "<%u>us timeChanEnque <%u>us timePostWrite <%u>us",
            "_printChanStepIntvlLog_", chan->recvLen, seconds(s[0], s[6]), seconds(s[0], s[1]),
            seconds(s[1], s[2]), seconds(s[2], s[3]), seconds(s[3], s[4]), seconds(s[4], s[5]),
            seconds(s[5], s[6]), us(0), us(1), us(2), us(3), us(4), us(5), us(6));
    chanStepLogFlag = 0;
}
}
