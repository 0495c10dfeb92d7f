// The host-name cache's bound: how many records each table keeps from look-ups, and which
// record makes room for a new one (the least recently used stale record, else the oldest).
#include <map>

#include "base/net/hostcache_internal.h"

namespace nscache
{

namespace
{

// A zeroed link is in no list and no bound, so a record fresh from calloc needs no set-up.
constexpr int kNone = 0;
constexpr int kAnswers = 1;
constexpr int kFailures = 2;
constexpr int kStale = 3;

// Each list holds records of one lifetime in the order they were filled, so the stale ones
// of a list are its oldest; the stale pool orders the records found stale by their last use.
struct Bound {
    nsBoundLink *oldest[3]; // by list; [kNone] unused
    nsBoundLink *newest[3];
    std::map<unsigned long long, nsBoundLink *> stale;
    long count;
};

Bound bounds[2];
unsigned long long useTick;

// The link's table counts from 1; 0 is none.
bool isForward(const nsBoundLink *link)
{
    return link->table == kForward + 1;
}

Bound &boundOf(const nsBoundLink *link)
{
    return bounds[link->table - 1];
}

time_t filledAt(const nsBoundLink *link)
{
    if (isForward(link))
        return reinterpret_cast<const nsHostRec *>(link)->resolvedAt;
    return reinterpret_cast<const nsAddrRec *>(link)->resolvedAt;
}

// The same lifetimes the look-ups apply.
bool isStale(const nsBoundLink *link, time_t t)
{
    time_t life;
    if (isForward(link)) {
        const auto *rec = reinterpret_cast<const nsHostRec *>(link);
        bool dhcpHost = settings.dhcpEnv && (rec->flags & 2) != 0 && (rec->flags & 8) == 0;
        life = dhcpHost                ? 0
               : rec->addrs != nullptr ? settings.hostCachePttl
                                       : settings.hostCacheNttl;
        return t >= rec->resolvedAt + life;
    }
    const auto *rec = reinterpret_cast<const nsAddrRec *>(link);
    bool dhcpAddr = settings.dhcpEnv && (rec->flags & (1 | 8)) == 0;
    life = dhcpAddr ? 0 : rec->name[0] != '\0' ? settings.hostCachePttl : settings.hostCacheNttl;
    return t >= rec->resolvedAt + life;
}

void unlinkList(Bound &b, nsBoundLink *link)
{
    (link->older != nullptr ? link->older->newer : b.oldest[link->list]) = link->newer;
    (link->newer != nullptr ? link->newer->older : b.newest[link->list]) = link->older;
    link->older = link->newer = nullptr;
}

void appendList(Bound &b, nsBoundLink *link, int list)
{
    link->list = list;
    link->older = b.newest[list];
    link->newer = nullptr;
    (b.newest[list] != nullptr ? b.newest[list]->newer : b.oldest[list]) = link;
    b.newest[list] = link;
}

void detach(nsBoundLink *link)
{
    Bound &b = boundOf(link);
    if (link->list == kStale)
        b.stale.erase(link->lastUse);
    else if (link->list != kNone)
        unlinkList(b, link);
    link->list = kNone;
}

// Moves a record from its list into the stale pool; false (left where it was) without memory.
bool toStalePool(Bound &b, nsBoundLink *link)
{
    bool added = guarded(false, [&] { return b.stale.emplace(link->lastUse, link).second; });
    if (added) {
        unlinkList(b, link);
        link->list = kStale;
    }
    return added;
}

void collectStale(Bound &b, time_t t)
{
    for (int list : {kAnswers, kFailures})
        while (b.oldest[list] != nullptr && isStale(b.oldest[list], t))
            if (!toStalePool(b, b.oldest[list]))
                return;
}

nsBoundLink *oldestBut(nsBoundLink *head, const nsBoundLink *keep)
{
    return head == keep ? head->newer : head;
}

nsBoundLink *victim(Bound &b, const nsBoundLink *keep)
{
    for (auto &[use, link] : b.stale)
        if (link != keep)
            return link;
    nsBoundLink *answer = b.oldest[kAnswers] ? oldestBut(b.oldest[kAnswers], keep) : nullptr;
    nsBoundLink *failure = b.oldest[kFailures] ? oldestBut(b.oldest[kFailures], keep) : nullptr;
    if (answer == nullptr || failure == nullptr)
        return answer != nullptr ? answer : failure;
    // A failure is cheaper to learn again than an answer of the same age.
    return filledAt(failure) <= filledAt(answer) ? failure : answer;
}

void evict(nsBoundLink *link)
{
    if (isForward(link))
        dropHostRec(reinterpret_cast<nsHostRec *>(link));
    else
        removeAddrEntry(link->entry);
}

} // namespace

void boundFilled(nsBoundLink *link, int table, HashEntry *entry, bool failure)
{
    if (link->table != table + 1) {
        boundLeave(link);
        link->table = table + 1;
        bounds[table].count++;
    } else {
        detach(link);
    }
    link->entry = entry;
    link->lastUse = ++useTick;
    appendList(bounds[table], link, failure ? kFailures : kAnswers);
    // A record without a lifetime (a DHCP one) is stale from the start.
    if (isStale(link, now()))
        toStalePool(bounds[table], link);
}

void boundUsed(nsBoundLink *link)
{
    if (link->table == 0)
        return;
    Bound &b = boundOf(link);
    unsigned long long use = ++useTick;
    if (link->list == kStale) {
        // Re-keyed in place: no allocation.
        auto node = b.stale.extract(link->lastUse);
        node.key() = use;
        b.stale.insert(std::move(node));
    }
    link->lastUse = use;
}

void boundLeave(nsBoundLink *link)
{
    if (link->table == 0)
        return;
    detach(link);
    boundOf(link).count--;
    link->table = 0;
    link->entry = nullptr;
}

void boundTrim(int table, const nsBoundLink *keep)
{
    Bound &b = bounds[table];
    if (b.count <= settings.hostCacheSize)
        return;
    collectStale(b, now());
    while (b.count > settings.hostCacheSize) {
        nsBoundLink *link = victim(b, keep);
        if (link == nullptr)
            return;
        evict(link);
    }
}

long boundCount(int table)
{
    return bounds[table].count;
}

void boundReset()
{
    for (Bound &b : bounds) {
        b.stale.clear();
        for (int list : {kAnswers, kFailures})
            b.oldest[list] = b.newest[list] = nullptr;
        b.count = 0;
    }
    useTick = 0;
}

} // namespace nscache
