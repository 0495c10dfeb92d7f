// Disabled durations of recurring reservations: day texts and ranges parsed and described,
// the sorted list of ranges with its merging, re-planning when a range is added, the days of
// the next instance, and the clean-up of past ranges.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "base/runtime/log.h"
#include "base/runtime/util.h"
#include "batch/api/qzberr.h"
#include "batch/reserve/caldate.h"
#include "batch/reserve/rsvplan_internal.h"

namespace
{

// An unreadable day, unequal colon counts and a range that ends before it starts share 320. A
// range already covered by a listed one gives 325, and a day before today gives 334 when the
// caller asks for that check.
constexpr int kBadDisable = 320;
constexpr int kAlreadyDisabled = 325;
constexpr int kPastDate = 334;

bool isPositiveInt(const std::string &s)
{
    return isIntString_(s.c_str()) && atoi(s.c_str()) > 0;
}

int colonsIn(const std::string &s)
{
    return static_cast<int>(std::count(s.begin(), s.end(), ':'));
}

RsvDate todayOf()
{
    RsvDate d{};
    RsvDate_fromTime(Rsv_now(), &d);
    return d;
}

// The list is a ring that runs through its own head, so a walk is over when it comes back to the
// head seen as an entry.
ListEntry *sentinelOf(ListHead *list)
{
    return reinterpret_cast<ListEntry *>(list);
}

void freeRange(ListEntry *entry)
{
    free(entry);
}

// The entry's slots taken from or given back to its hosts' planners.
void walkEntry(RsvTimeTbl *table, RsvEnt *entry, ResSlotOp op)
{
    for (int i = 0; entry->hosts != nullptr && i < entry->numHosts; ++i)
        rsvplan::walkHost(table, entry->hosts[i].host, entry->timeWindow, 1, op,
                          entry->hosts[i].numSlots, 0, entry);
}

} // namespace

extern "C" {

// The colon count picks the form: 0 is a day, 1 is month:day, 2 is year:month:day. Parts left out
// come from today, so "15" read in March 2024 means 15 March 2024. *day is written only after the
// last check, so a failed call leaves it as it was.
int RsvDate_parse(const char *text, RsvDate *day, int colons, int pastCheck)
{
    if (text == nullptr || day == nullptr || colons < 0 || colons > 2) {
        qzberrno = kBadDisable;
        return -1;
    }
    auto bad = [](int code = kBadDisable) {
        qzberrno = code;
        return -1;
    };
    std::string rest = text;
    const RsvDate today = todayOf();
    // RsvDate counts months from 0 and the text counts them from 1. The working values follow the
    // text until the tm is filled.
    int year = today.year, month = today.mon + 1;
    auto takePart = [&](std::string &part) {
        const size_t colon = rest.find(':');
        part = rest.substr(0, colon);
        rest = colon == std::string::npos ? std::string() : rest.substr(colon + 1);
    };
    std::string part;
    if (colons == 2) {
        takePart(part);
        if (!isPositiveInt(part) || atoi(part.c_str()) < 1900)
            return bad();
        year = atoi(part.c_str());
    }
    if (colons >= 1) {
        takePart(part);
        if (!isPositiveInt(part))
            return bad();
        month = atoi(part.c_str());
    }
    if (!isIntString_(rest.c_str()) || atoi(rest.c_str()) == 0)
        return bad();
    const int mday = atoi(rest.c_str());
    struct tm tm {
    };
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = mday;
    tm.tm_isdst = -1;
    if (rsvplan::makeTime(&tm) < 0)
        return bad();
    // Normalizing can carry an impossible day into the next month, as 2023:2:30 would become 2
    // March 2023, and month 13 into the next year. Comparing the result with the parts asked for
    // refuses such dates.
    if (tm.tm_mday != mday || tm.tm_mon != month - 1 || tm.tm_year != year - 1900)
        return bad();
    const RsvDate parsed{tm.tm_mday, tm.tm_wday, tm.tm_mon, tm.tm_year + 1900};
    if (pastCheck != 0 && RsvDate_before(&parsed, &today, 0))
        return bad(kPastDate);
    *day = parsed;
    return 0;
}

// Without a dash the same text serves as both start and end, giving one day. Each side fills its
// missing parts from today, so "12:30-1:5" puts both days in the current year, the end falls
// before the start and the range is refused with 320. The caller owns the result, which comes from
// calloc.
RsvDateRange *RsvDateRange_parse(const char *text, int pastCheck)
{
    if (text == nullptr) {
        qzberrno = QZBE_BAD_ARG;
        return nullptr;
    }
    const char *dash = strchr(text, '-');
    const std::string a = dash != nullptr ? std::string(text, dash) : std::string(text);
    const std::string b = dash != nullptr ? std::string(dash + 1) : std::string(text);
    if (colonsIn(a) != colonsIn(b)) {
        qzberrno = kBadDisable;
        return nullptr;
    }
    RsvDate start{}, end{};
    if (RsvDate_parse(a.c_str(), &start, colonsIn(a), pastCheck) != 0 ||
        RsvDate_parse(b.c_str(), &end, colonsIn(b), pastCheck) != 0)
        return nullptr;
    if (RsvDate_before(&end, &start, 0)) {
        qzberrno = kBadDisable;
        return nullptr;
    }
    auto *r = static_cast<RsvDateRange *>(calloc(1, sizeof(RsvDateRange)));
    if (r == nullptr) {
        qzberrno = QZBE_NO_MEM;
        return nullptr;
    }
    r->start = start;
    r->end = end;
    return r;
}

// Returns 2 when the display text has a dash and is split into two halves, 1 when it is a single
// day and *start and *end get the same text, and -1 on failure with qzberrno set. *normal always
// spells out year:month:day on both sides, so a short input can be parsed again later with the
// same meaning. The caller frees the three strings.
int RsvDateRange_describe(const char *text, char **start, char **end, char **normal)
{
    if (start == nullptr || end == nullptr || normal == nullptr) {
        qzberrno = QZBE_QZBLIB;
        return -1;
    }
    *start = *end = *normal = nullptr;
    if (text == nullptr) {
        qzberrno = QZBE_BAD_ARG;
        return -1;
    }
    RsvDateRange *r = RsvDateRange_parse(text, 0);
    if (r == nullptr)
        return -1;
    char *display = nullptr;
    RsvDateRange_toText(&r->start, &r->end, &display);
    char buf[512];
    snprintf(buf, sizeof buf, "%d:%d:%d-%d:%d:%d", r->start.year, r->start.mon + 1, r->start.mday,
             r->end.year, r->end.mon + 1, r->end.mday);
    free(r);
    if (display == nullptr)
        return -1;
    std::string shown = display;
    rsvplan::release(display);
    int answer = 1;
    std::string first = shown, second = shown;
    if (const size_t dash = shown.find('-'); dash != std::string::npos) {
        first = shown.substr(0, dash);
        second = shown.substr(dash + 1);
        first.erase(first.find_last_not_of(' ') + 1);
        second.erase(0, second.find_first_not_of(' '));
        answer = 2;
    }
    *start = putstr_(first.c_str());
    *end = putstr_(second.c_str());
    *normal = putstr_(buf);
    if (*start == nullptr || *end == nullptr || *normal == nullptr) {
        // A partial result is not handed out: whichever copies succeeded are freed and all three
        // pointers go back to null.
        for (char **t : {start, end, normal}) {
            free(*t);
            *t = nullptr;
        }
        qzberrno = QZBE_NO_MEM;
        return -1;
    }
    return answer;
}

// Takes over the range whatever the outcome: it is either linked into the list, where a later
// merge may free it, or freed here on failure. The caller must not touch it after the call. The
// casts between entries and ranges need links to be the first member of RsvDateRange.
int addDurationToDisabledList(RsvEnt *entry, RsvDateRange *range)
{
    static const char fn[] = "addDurationToDisabledList";
    rsvplan::enter(fn);
    if (entry == nullptr || (entry->options & RSV_OPT_RECURRING) == 0 || range == nullptr) {
        free(range);
        qzberrno = QZBE_QZBLIB;
        return -1;
    }
    if (rsvplan::tracing())
        qz_logMsg(LOG_DEBUG, "%s: adding a disabled duration %d/%d/%d-%d/%d/%d to reservation %s",
                  fn, range->start.year, range->start.mon, range->start.mday, range->end.year,
                  range->end.mon, range->end.mday, entry->rsvId != nullptr ? entry->rsvId : "");
    if (entry->disabledDurations == nullptr &&
        (entry->disabledDurations = listCreate("disabled durations")) == nullptr) {
        free(range);
        qzberrno = QZBE_NO_MEM;
        return -1;
    }
    ListHead *list = entry->disabledDurations;
    ListEntry *end = sentinelOf(list);
    bool placed = false;
    for (ListEntry *p = list->forw; p != end; p = p->forw) {
        auto *q = reinterpret_cast<RsvDateRange *>(p);
        if (RsvDate_before(&q->start, &range->start, 1) &&
            RsvDate_before(&range->end, &q->end, 1)) {
            free(range);
            qzberrno = kAlreadyDisabled;
            return -1;
        }
        // The new range goes before the first one that starts after it with at least one free day
        // between. Overlapping or touching ranges therefore end up in front of it, where the
        // backward loop absorbs them. With 3-5, 10-12 and 20-22 listed, adding 6-9 inserts it
        // before 20-22, takes in 10-12 to make 6-12, then 3-5 to make 3-12.
        if (RsvDate_before(&range->end, &q->start, 0) &&
            !RsvDate_isDayBefore(&q->start, &range->end)) {
            listInsertEntryBefore(list, p, &range->links);
            placed = true;
            break;
        }
    }
    if (!placed)
        listInsertEntryAtBack(list, &range->links);
    // Ranges before the new one that overlap or touch it become part of it.
    for (ListEntry *p = range->links.back; p != end; p = range->links.back) {
        auto *prev = reinterpret_cast<RsvDateRange *>(p);
        if (RsvDate_before(&prev->end, &range->start, 0) &&
            !RsvDate_isDayBefore(&range->start, &prev->end))
            break;
        if (RsvDate_before(&range->end, &prev->end, 0))
            range->end = prev->end;
        if (RsvDate_before(&prev->start, &range->start, 0))
            range->start = prev->start;
        // The entry is unlinked before it is freed, and the loop then reads range->links.back
        // afresh, which is now the next older neighbour.
        listRemoveEntry(list, p);
        free(prev);
    }
    return 0;
}

// Also takes over the range in every outcome, including refused arguments.
int RsvTimeTbl_addDurationToDisabledList(RsvTimeTbl *table, RsvEnt *entry, RsvDateRange *range)
{
    rsvplan::enter("RsvTimeTbl_addDurationToDisabledList");
    if (table == nullptr || entry == nullptr || range == nullptr ||
        (entry->options & RSV_OPT_RECURRING) == 0) {
        free(range);
        qzberrno = QZBE_QZBLIB;
        return -1;
    }
    // The slots come out of the planners while the entry still has its old disabled days and go
    // back in after the list has changed. Swapping these steps would subtract a different plan
    // from the one that was added. The adding step runs even when the range was refused, which
    // puts the old plan back.
    walkEntry(table, entry, ResSlot_subtract);
    const int rc = addDurationToDisabledList(entry, range);
    walkEntry(table, entry, ResSlot_add);
    return rc;
}

// The order of the arguments matters: the answer is 1 when b is the day just before a. Packed
// dates are compared after calendar arithmetic, so 1 March and the last day of February count as
// neighbours.
int RsvDate_isDayBefore(const RsvDate *a, const RsvDate *b)
{
    if (a == nullptr || b == nullptr)
        return 0;
    return calAddDays(rsvplan::packed(*a), -1) == rsvplan::packed(*b) ? 1 : 0;
}

void RsvTimeTbl_cleanDisabledDurations(RsvTimeTbl *table)
{
    static const char fn[] = "RsvTimeTbl_cleanDisabledDurations";
    if (table == nullptr) {
        qz_logMsg(LOG_DEBUG, "%s: function called with NULL input", fn);
        return;
    }
    const RsvDate today = todayOf();
    struct tm tm {
    };
    tm.tm_year = today.year - 1900;
    tm.tm_mon = today.mon;
    // Goes back to the Sunday that began the previous week. On Wednesday the 15th this is 15 - 3 -
    // 7 = 5, so ranges that ended on the 4th or earlier go and one ending on the 5th stays. Zero
    // or negative days are carried into the month before by the time conversion.
    tm.tm_mday = today.mday - today.wday - 7;
    // Noon keeps a clock change of an hour from moving the result to another day.
    tm.tm_hour = 12;
    tm.tm_isdst = -1;
    rsvplan::makeTime(&tm);
    const RsvDate cutoff{tm.tm_mday, tm.tm_wday, tm.tm_mon, tm.tm_year + 1900};
    HashWalk walk;
    for (HashEntry *he = h_iterFirst_(&table->rsvTab, &walk); he != nullptr;
         he = h_iterNext_(&walk)) {
        auto *e = static_cast<RsvEnt *>(he->data);
        if (e == nullptr || e->disabledDurations == nullptr)
            continue;
        ListHead *list = e->disabledDurations;
        for (ListEntry *p = list->forw; p != sentinelOf(list);) {
            // The successor is read first because the entry may be freed below.
            ListEntry *next = p->forw;
            if (RsvDate_before(&reinterpret_cast<RsvDateRange *>(p)->end, &cutoff, 0)) {
                listRemoveEntry(list, p);
                free(p);
            }
            p = next;
        }
        // An emptied list is dropped, so the entry goes back to a null pointer, and
        // addDurationToDisabledList creates a new list when one is needed.
        if (list->numEnts == 0) {
            listDestroy(list, freeRange);
            e->disabledDurations = nullptr;
        }
    }
}

RsvDateRange *RsvEnt_getNextInstanceDates(const RsvEnt *entry)
{
    rsvplan::enter("RsvEnt_getNextInstanceDates");
    if (entry == nullptr || (entry->options & RSV_OPT_RECURRING) == 0 ||
        entry->timeWindow == nullptr || strchr(entry->timeWindow, '-') == nullptr) {
        qzberrno = QZBE_QZBLIB;
        return nullptr;
    }
    int64_t start = 0, end = 0;
    RsvEnt_getNextInstance(entry, 1, &start, &end);
    auto *r = static_cast<RsvDateRange *>(calloc(1, sizeof(RsvDateRange)));
    if (r == nullptr) {
        qzberrno = QZBE_NO_MEM;
        return nullptr;
    }
    RsvDate_fromTime(start, &r->start);
    // Four colons mean that both sides of the window name a day, as in "1:8:0-3:17:0", so the
    // instance may end on another day. With fewer colons the instance counts as the single day it
    // starts on.
    if (colonsIn(entry->timeWindow) == 4)
        RsvDate_fromTime(end, &r->end);
    else
        r->end = r->start;
    return r;
}

} // extern "C"
