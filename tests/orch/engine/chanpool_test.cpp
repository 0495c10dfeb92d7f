// The channel pool without sockets: the lists of chanInit, what polling makes of the worker's
// reports, taking received messages, queueing sends while connecting or in chunk mode, close
// and release.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "orch/engine/chanengine.h"
#include "orch/engine/chanengine_internal.h"
#include "orch/foundation/vemlog.h"

namespace
{

std::mutex logLock;
std::vector<std::string> logged;

void capture(int, const char *format, va_list args)
{
    char buf[512];
    vsnprintf(buf, sizeof buf, format, args);
    std::lock_guard<std::mutex> hold(logLock);
    logged.emplace_back(buf);
}

char *copyOf(const std::string &s)
{
    char *p = static_cast<char *>(malloc(s.size() + 1));
    memcpy(p, s.data(), s.size() + 1);
    return p;
}

class ChanPool : public testing::Test
{
  protected:
    void SetUp() override
    {
        chanConfig conf;
        memset(&conf, 0, sizeof conf);
        conf.v[CHAN_CONF_COUNT] = 10;
#ifdef _WIN32
        // One engine per process: the Windows build starts the real one.
        ASSERT_EQ(chanInit(&conf), 0);
#else
        ASSERT_EQ(chanPoolInit_(&conf), 0);
#endif
        {
            std::lock_guard<std::mutex> hold(logLock);
            logged.clear();
        }
        vemLogSetWriter_(capture);
    }
    void TearDown() override
    {
        vemLogSetWriter_(nullptr);
        for (chanRecord *c : taken_) {
            free(c->sockCtx);
            c->sockCtx = nullptr;
            chanRelease_(c);
        }
        // Leaves the queues empty for the next test.
        while (chanQueueItem *item = chanQueueGet_(&chanEng.inQueue))
            chanQueueItemFree_(item);
    }
    // A channel in use with a socket context that no worker knows.
    chanRecord *open(int state = CHAN_CONNECTED)
    {
        chanRecord *c = chanTakeFree_();
        c->state = state;
        c->kind = CHAN_KIND_CONN;
        c->sockCtx = static_cast<PER_SOCKET_CONTEXT *>(calloc(1, sizeof(PER_SOCKET_CONTEXT)));
        c->sockCtx->chan = c;
        dlistAppend(chanEng.active, &c->links);
        taken_.push_back(c);
        return c;
    }
    static bool workerRuns()
    {
        return chanEng.ready != 0;
    }
    // Out-queue items, taken; only where no worker takes them first.
    static std::vector<chanQueueItem *> outItems()
    {
        std::vector<chanQueueItem *> items;
        while (chanQueueItem *item = chanQueueGet_(&chanEng.outQueue))
            items.push_back(item);
        return items;
    }
    std::vector<chanRecord *> taken_;
};

TEST_F(ChanPool, InitMakesTheBuiltInCountAllFree)
{
    EXPECT_EQ(chanEng.count, CHAN_MAX_CHANNELS);
    EXPECT_EQ(chanEng.conf.v[CHAN_CONF_COUNT], CHAN_MAX_CHANNELS);
    EXPECT_EQ(chanEng.inactive->count + chanEng.active->count, CHAN_MAX_CHANNELS);
    ASSERT_NE(chanOfIndex_(CHAN_MAX_CHANNELS - 1), nullptr);
    EXPECT_EQ(chanOfIndex_(CHAN_MAX_CHANNELS - 1)->index, CHAN_MAX_CHANNELS - 1);
    EXPECT_EQ(chanOfIndex_(CHAN_MAX_CHANNELS), nullptr);
    EXPECT_EQ(chanOfIndex_(-1), nullptr);
}

TEST_F(ChanPool, PollingTurnsReportsIntoEventWords)
{
    chanRecord *a = open();
    chanRecord *b = open();
    chanRecord *closing = open();
    closing->state = CHAN_DORMANT;
    closing->event = CHAN_EV_CLOSING;
    ASSERT_EQ(chanInQueue_(CHAN_IN_MSG, copyOf("first"), 5, a->sockCtx, a), 0);
    ASSERT_EQ(chanInQueue_(CHAN_IN_MSG, copyOf("second"), 6, a->sockCtx, a), 0);
    ASSERT_EQ(chanInQueue_(CHAN_IN_ERROR, nullptr, 0, b->sockCtx, b), 0);
    // A message for a channel being closed is kept for its release, not counted.
    ASSERT_EQ(chanInQueue_(CHAN_IN_MSG, copyOf("late"), 4, closing->sockCtx, closing), 0);
    ASSERT_EQ(chanInQueue_(42, nullptr, 0, nullptr, nullptr), 0);
    EXPECT_EQ(chanPollDrain_(), 3);
    EXPECT_EQ(a->event, CHAN_EV_MSG);
    EXPECT_EQ(b->event, CHAN_EV_ERROR);
    EXPECT_EQ(closing->event, CHAN_EV_CLOSING);
    EXPECT_EQ(_chanHasMsg_(closing), 1);
    {
        std::lock_guard<std::mutex> hold(logLock);
        ASSERT_FALSE(logged.empty());
        EXPECT_EQ(logged.back(), "unknown type from elem.");
    }
    // The channel that holds messages counts at the next scan as well.
    EXPECT_EQ(chanPollScan_(nullptr), 1);

    chanMsgItem *first = nullptr;
    ASSERT_EQ(_chanFirstMsg_(a, &first), 0);
    EXPECT_EQ(std::string(first->buf, 5), "first");
    chanMsgItem *m = _chanDequeue_(a);
    EXPECT_EQ(m, first);
    _chanFreeMsg_(m);
    EXPECT_EQ(a->event, CHAN_EV_MSG);
    m = _chanDequeue_(a);
    EXPECT_EQ(std::string(m->buf, 6), "second");
    _chanFreeMsg_(m);
    EXPECT_EQ(a->event, CHAN_EV_NONE);
    EXPECT_EQ(_chanDequeue_(a), nullptr);
    EXPECT_EQ(_chanFirstMsg_(a, &first), -1);
}

TEST_F(ChanPool, AnErrorOutlivesTheLastMessage)
{
    chanRecord *a = open();
    chanInQueue_(CHAN_IN_MSG, copyOf("m"), 1, a->sockCtx, a);
    chanInQueue_(CHAN_IN_ERROR, nullptr, 0, a->sockCtx, a);
    EXPECT_EQ(chanPollDrain_(), 2);
    _chanFreeMsg_(_chanDequeue_(a));
    EXPECT_EQ(a->event, CHAN_EV_ERROR);
}

TEST_F(ChanPool, ReleaseFreesWhatTheChannelHeld)
{
    chanRecord *c = open();
    int freeBefore = chanEng.inactive->count;
    chanInQueue_(CHAN_IN_MSG, copyOf("kept"), 4, c->sockCtx, c);
    EXPECT_EQ(chanPollDrain_(), 1);
    free(c->sockCtx);
    c->sockCtx = nullptr;
    taken_.clear();
    chanInQueue_(CHAN_IN_FREED, nullptr, 0, nullptr, c);
    EXPECT_EQ(chanPollDrain_(), 0);
    EXPECT_EQ(c->state, CHAN_DORMANT);
    EXPECT_EQ(c->event, CHAN_EV_NONE);
    EXPECT_EQ(c->recv->count, 0);
    EXPECT_EQ(chanEng.inactive->count, freeBefore + 1);
    // Back in front: the next open takes it again.
    EXPECT_EQ(chanTakeFree_(), c);
    chanPutBack_(c);
    // A second release changes nothing.
    chanRelease_(c);
    EXPECT_EQ(chanEng.inactive->count, freeBefore + 1);
}

TEST_F(ChanPool, SendsWaitWhileConnectingAndInChunkMode)
{
    chanRecord *c = open(CHAN_CONNECTING);
    EXPECT_EQ(_chanEnqueue_(c, nullptr, 3), -1);
    EXPECT_EQ(_chanEnqueue_(c, copyOf("one"), 3), 0);
    EXPECT_EQ(_chanEnqueue_(c, copyOf("two"), 3), 0);
    ASSERT_EQ(c->send->count, 2);
    EXPECT_EQ(std::string(reinterpret_cast<chanMsgItem *>(c->send->ring.forw)->buf, 3), "one");

    chanRecord *k = open(CHAN_CONNECTING);
    k->state = CHAN_CONNECTED;
    k->flags |= CHAN_FLAG_CHUNK;
    if (workerRuns()) {
        // The worker would take the flushed message for a context it does not know.
        k->state = CHAN_CONNECTING;
        k->flags = CHAN_FLAG_CHUNK;
    }
    EXPECT_EQ(_chanEnqueue_(k, copyOf("ab"), 2), 0);
    EXPECT_EQ(_chanEnqueue_(k, copyOf("cde"), 3), 0);
    if (!workerRuns()) {
        ASSERT_EQ(k->chunk->count, 2);
        ASSERT_EQ(_chanFlushChunks_(k, 77), 0);
        EXPECT_EQ(k->flags & CHAN_FLAG_CHUNK, 0);
        EXPECT_EQ(k->chunk->count, 0);
        std::vector<chanQueueItem *> items = outItems();
        ASSERT_EQ(items.size(), 1u);
        EXPECT_EQ(items[0]->op, CHAN_OP_SEND);
        EXPECT_EQ(items[0]->ctx, k->sockCtx);
        ASSERT_EQ(items[0]->len, 33);
        EXPECT_EQ(std::string(items[0]->buf + 28, 5), "abcde");
        EXPECT_EQ(items[0]->buf[11], 5); // body length
        chanQueueItemFree_(items[0]);
    }
}

TEST_F(ChanPool, ClosedChannelsTakeNoSends)
{
    chanRecord *c = open();
    c->state = CHAN_DORMANT;
    c->event = CHAN_EV_CLOSING;
    // The buffer passes to the engine even when refused: freed here (ASan checks).
    EXPECT_EQ(_chanEnqueue_(c, copyOf("x"), 1), -1);
    EXPECT_EQ(chanEnqueHeader(c, 1, 0), -1);
    EXPECT_EQ(_chanNoDelay_(c), -1);
}

TEST_F(ChanPool, HeaderOnlyAndCloseGoToTheWorker)
{
    if (workerRuns())
        GTEST_SKIP() << "the worker takes the out-queue here";
    chanRecord *c = open();
    ASSERT_EQ(chanEnqueHeader(c, 1023, 5), 0);
    ASSERT_EQ(_chanNoDelay_(c), 0);
    _chanClose_(c);
    EXPECT_EQ(c->state, CHAN_DORMANT);
    EXPECT_EQ(c->event, CHAN_EV_CLOSING);
    _chanClose_(c); // once is enough
    std::vector<chanQueueItem *> items = outItems();
    ASSERT_EQ(items.size(), 3u);
    EXPECT_EQ(items[0]->op, CHAN_OP_SEND);
    EXPECT_EQ(items[0]->len, 28);
    EXPECT_EQ(items[1]->op, CHAN_OP_NODELAY);
    EXPECT_EQ(items[2]->op, CHAN_OP_CLOSE);
    EXPECT_EQ(items[2]->ctx, c->sockCtx);
    for (chanQueueItem *item : items)
        chanQueueItemFree_(item);
    // A closing channel neither counts nor is closed again by the scan.
    EXPECT_EQ(chanPollScan_(nullptr), 0);
    EXPECT_TRUE(outItems().empty());

    // A dormant channel still listed whose close did not go out is closed by the scan.
    chanRecord *d = open();
    d->state = CHAN_DORMANT;
    EXPECT_EQ(chanPollScan_(nullptr), 0);
    EXPECT_EQ(d->event, CHAN_EV_CLOSING);
    items = outItems();
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0]->op, CHAN_OP_CLOSE);
    chanQueueItemFree_(items[0]);
}

} // namespace
