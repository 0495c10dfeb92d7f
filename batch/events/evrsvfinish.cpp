// Advance-reservation finish event lines: the reservation's request time, options, owner,
// window and creator, how long it was in effect, and each host with its slots.
#include "batch/events/rsvfinish.h"

#include <array>
#include <cstdlib>
#include <cstring>

#include "base/runtime/util.h"
#include "batch/events/eventrec.h"
#include "batch/events/evline_internal.h"
#include "batch/events/evtypes_internal.h"
#include "batch/events/jobfields_internal.h"

using evline::EventLine;
using evline::FieldReader;

namespace
{

// An entry takes at least a quoted empty name, a blank and a digit.
constexpr size_t kMinEntry = 4;

} // namespace

namespace evline
{

// Field order here is the format: readRsvFinish takes the fields back in this same sequence, so a
// change to one needs the same change in the other. The count goes out before its name and slot
// pairs, so two hosts a and b with 4 and 8 slots end the line as 2 "a" 4 "b" 8.
void buildRsvFinish(EventLine &l, const rsvFinishLog *p)
{
    l.addLow32(p->rsvReqTime);
    l.addInt(p->options);
    l.addInt(p->uid);
    for (const char *t : {p->rsvId, p->name, p->timeWindow, p->creator})
        l.addQuoted(t);
    l.addLow32(p->duration);
    l.addInt(p->numReses);
    // A positive count with no array would announce pairs that never follow, and the reader would
    // then fail on the line.
    if (p->numReses > 0 && p->alloc == nullptr)
        l.refuse();
    for (int i = 0; p->alloc != nullptr && i < p->numReses; ++i) {
        l.addQuoted(p->alloc[i].resName);
        l.addInt(p->alloc[i].count);
    }
    l.end();
}

} // namespace evline

extern "C" {

int writeRsvFinish(FILE *file, const rsvFinishLog *p)
{
    if (file == nullptr || p == nullptr)
        return 54;
    return evline::buildAndWrite(file, [&](EventLine &l) { evline::buildRsvFinish(l, p); });
}

// Stops at the first field that fails and returns its code, leaving in p what was already read.
// The caller still has to release that with freeRsvFinishLog, so p should start zeroed.
int readRsvFinish(const char *fields, rsvFinishLog *p)
{
    if (fields == nullptr || p == nullptr)
        return 54;
    FieldReader r(fields);
    int rc =
        r.nums({&p->rsvReqTime, &p->options, &p->uid}, ": First 3 fields: rsvReqTime options uid");
    if (rc == 0)
        rc = r.text(&p->rsvId, "rsvId");
    if (rc == 0)
        rc = r.text(&p->name, "name");
    if (rc == 0)
        rc = r.text(&p->timeWindow, "timeWindow");
    if (rc == 0)
        rc = r.text(&p->creator, "creator");
    if (rc == 0)
        rc = r.nums({&p->duration, &p->numReses}, ": duration numReses");
    // A zero or negative count is a complete record: rc is 0 here and alloc keeps the value it
    // came in with.
    if (rc != 0 || p->numReses <= 0)
        return rc;
    // A count the rest of the line cannot hold is refused before anything is allocated.
    if (!r.fits(p->numReses, kMinEntry))
        return r.failHere(": %s", "resName");
    // Zeroed because numReses already holds the full count: if entry 2 of 5 fails, entries 3 and 4
    // have null names, not garbage, when freeRsvFinishLog walks all five.
    p->alloc =
        static_cast<rsvFinishRes *>(calloc(static_cast<size_t>(p->numReses), sizeof(rsvFinishRes)));
    if (p->alloc == nullptr)
        return 55;
    for (int i = 0; i < p->numReses; ++i) {
        if ((rc = r.text(&p->alloc[i].resName, "resName")) != 0)
            return rc;
        if ((rc = r.nums({&p->alloc[i].count}, ": alloc[%d].count", i)) != 0)
            return rc;
    }
    return 0;
}

// Makes a deep copy with its own array and texts, so either record can be freed first. The type is
// copied too, which freeRsvFinishLogRec needs to accept the copy.
logRec *copyRsvFinishLogRec(const logRec *rec)
{
    if (rec == nullptr)
        return nullptr;
    auto *copy = static_cast<logRec *>(calloc(1, sizeof(logRec)));
    if (copy == nullptr)
        return nullptr;
    memcpy(copy->version, rec->version, sizeof copy->version);
    copy->type = rec->type;
    copy->eventTime = rec->eventTime;
    const rsvFinishLog &from = rec->eventLog.rsvFinishLog;
    rsvFinishLog &to = copy->eventLog.rsvFinishLog;
    to.rsvReqTime = from.rsvReqTime;
    to.options = from.options;
    to.uid = from.uid;
    to.duration = from.duration;
    to.numReses = from.numReses;
    if (from.numReses > 0) {
        to.alloc = static_cast<rsvFinishRes *>(
            calloc(static_cast<size_t>(from.numReses), sizeof(rsvFinishRes)));
        // No text has been duplicated yet, so freeing the bare record is enough here.
        if (to.alloc == nullptr) {
            free(copy);
            return nullptr;
        }
        for (int i = 0; i < from.numReses; ++i) {
            // A source with a count but no array still yields that many entries, each with a count
            // of 0.
            const rsvFinishRes *src = from.alloc != nullptr ? &from.alloc[i] : nullptr;
            to.alloc[i].resName = putstr_(src != nullptr ? src->resName : nullptr);
            to.alloc[i].count = src != nullptr ? src->count : 0;
        }
    }
    to.rsvId = putstr_(from.rsvId);
    to.name = putstr_(from.name);
    to.timeWindow = putstr_(from.timeWindow);
    to.creator = putstr_(from.creator);
    return copy;
}

// Frees the record itself as well, so it must come from the heap; a record of another type is left
// untouched.
void freeRsvFinishLogRec(logRec *rec)
{
    if (rec == nullptr || rec->type != EVENT_ADRSV_FINISH)
        return;
    freeRsvFinishLog(&rec->eventLog.rsvFinishLog);
    free(rec);
}

void freeRsvFinishLog(rsvFinishLog *p)
{
    if (p == nullptr)
        return;
    // Names are reached through the array, so they go before it.
    if (p->numReses > 0 && p->alloc != nullptr)
        for (int i = 0; i < p->numReses; ++i)
            evline::releaseText(p->alloc[i].resName);
    free(p->alloc);
    // numReses keeps its value, so this null is what stops a second call from walking freed
    // entries.
    p->alloc = nullptr;
    evline::freeTexts(std::array<char **, 4>{&p->rsvId, &p->name, &p->timeWindow, &p->creator});
}

} // extern "C"
