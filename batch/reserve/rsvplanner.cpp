// Weekly resource planners: per host one list of week grids of ten-minute slot counts, the
// walk of a window over one week and over all weeks, the replay of recurring reservations
// onto new weeks, disabled days, and the free slots of a host over a window.
#include <algorithm>
#include <climits>
#include <cstring>
#include <ctime>
#include <string>

#include "base/runtime/log.h"
#include "batch/api/qzberr.h"
#include "batch/reserve/caldate.h"
#include "batch/reserve/caltimes.h"
#include "batch/reserve/rsvplan_internal.h"

namespace
{

constexpr char kWholeWeek[] = "0:0:0-0:0:0";
// The same text means opposite ends of the week on the two sides: as a start it is day 0, slot 0,
// as an end it is the close of day 6. Without that split a window ending at the week's edge would
// end where the week begins.
constexpr char kWeekEdge[] = "0:0:0";

// For a start, slot is the first slot covered; for an end, it is one past the last. The hour and
// minute stay beside it because rounding to slots can hide which side is later when both lie
// within the same ten minutes.
struct Bound {
    int day = 0;
    int slot = 0;
    int hour = 0;
    int minute = 0;
};

int clampSlot(int slot)
{
    return std::clamp(slot, 0, RSV_DAY_SLOTS);
}

// One side of a week window; the parser's partial results are used even when it refuses.
Bound parseSide(const std::string &side, bool isEnd)
{
    // An end of 9:31 gives 54 + (40 * 6) / 60 = 58, so slot 57 is the last one covered, while 9:30
    // gives 57 and stops at slot 56. A start of 9:35 rounds down to 54 + 3 = 57.
    Bound b;
    if (side == kWeekEdge) {
        b.day = isEnd ? 6 : 0;
        b.slot = isEnd ? RSV_DAY_SLOTS : 0;
        return b;
    }
    std::string copy = side;
    float minutes = 0, hours = 0;
    int weekday = 0;
    calParseTimeOfDay(copy.data(), &minutes, &hours, &weekday);
    b.day = std::clamp(weekday, 0, 7);
    // The parser keeps what it read before refusing it: any number may come back.
    b.hour = static_cast<int>(std::clamp(hours, 0.0f, 1000.0f));
    b.minute = static_cast<int>(std::clamp(minutes, 0.0f, 1000.0f));
    // The end rounds up so that the slot holding the end minute is included.
    b.slot = clampSlot(isEnd ? b.hour * 6 + ((b.minute + 9) * 6) / 60
                             : b.hour * 6 + (b.minute * 6) / 60);
    return b;
}

// Runs op on the slots from up to but not including to. Both are clamped to the day, so no slot
// outside the day's row is touched, and an empty or reversed range does nothing. The day itself is
// not checked and must be 0 to 6.
void apply(ResPlanner *p, int day, int from, int to, ResSlotOp op, void *arg)
{
    from = clampSlot(from);
    to = clampSlot(to);
    for (int s = from; s < to; ++s)
        op(&p->slots[day][s], arg);
}

// Year 0 marks the planner that stands for no calendar week. It is the first one put in each
// host's list.
bool isTemplate(const ResPlanner *p)
{
    return p->week.start.year == 0;
}

// The days of the week starting at key that lie in the entry's disabled ranges.
void markDays(const ResWeek &key, const RsvEnt *entry, int days[7])
{
    for (int i = 0; i < 7; ++i)
        days[i] = 0;
    if (entry == nullptr || entry->disabledDurations == nullptr)
        return;
    ListHead *list = entry->disabledDurations;
    auto *sentinel = reinterpret_cast<ListEntry *>(list);
    ListEntry *cur = list->forw;
    // The cursor into the ranges is not reset between days, so one pass serves the whole week.
    // This holds only while the list is in date order: a range passed over for one day is not
    // looked at again for a later one.
    for (int i = 0; i < 7 && cur != sentinel; ++i) {
        struct tm tm {
        };
        tm.tm_year = key.start.year - 1900;
        tm.tm_mon = key.start.mon;
        // A day past the month's end is normalised by makeTime, so 30 January plus 3 becomes 2
        // February. Noon keeps a clock change around midnight from moving the result to a
        // neighbouring day.
        tm.tm_mday = key.start.mday + i;
        tm.tm_hour = 12;
        tm.tm_isdst = -1;
        rsvplan::makeTime(&tm);
        const RsvDate day{tm.tm_mday, tm.tm_wday, tm.tm_mon, tm.tm_year + 1900};
        while (cur != sentinel) {
            auto *r = reinterpret_cast<RsvDateRange *>(cur);
            if (RsvDate_before(&day, &r->start, 0))
                break;
            if (RsvDate_before(&day, &r->end, 1)) {
                days[i] = 1;
                break;
            }
            cur = cur->forw;
        }
    }
}

void releaseWeeks(ResWeek *weeks)
{
    rsvplan::release(weeks);
}

void freeDupPlanner(ListEntry *entry)
{
    Rsv_free(entry);
}

} // namespace

namespace rsvplan
{

void walkHost(RsvTimeTbl *table, const char *host, const char *window, int recurring, ResSlotOp op,
              int slots, int keepNew, const RsvEnt *entry)
{
    // The slot count travels inside the argument pointer itself, as ResSlot_add and
    // ResSlot_subtract expect. ResSlot_max takes its argument as the address of an int and must
    // not be passed through here.
    ListHead *list = RsvTimeTbl_getPlannerList(table, host);
    if (list != nullptr)
        ResPlannerList_walk(list, table, host, window, recurring, op, intToPtr(slots), keepNew,
                            entry);
}

} // namespace rsvplan

extern "C" {

void ResSlot_add(uint32_t *slot, void *arg)
{
    *slot += static_cast<uint32_t>(ptrToInt(arg));
}

void ResSlot_subtract(uint32_t *slot, void *arg)
{
    *slot -= static_cast<uint32_t>(ptrToInt(arg));
}

// Keeps the largest count seen in the int behind arg, which the caller sets to its starting value.
// The count is compared as a signed number, so one that was taken below zero does not wrap round
// to a huge peak.
void ResSlot_max(uint32_t *slot, void *arg)
{
    int *acc = static_cast<int *>(arg);
    const int count = static_cast<int>(*slot);
    if (count > *acc)
        *acc = count;
}

// Finds the host's list or creates it on first use. A new list starts with a template planner of
// week zero, so a recurring walk has a grid to work on even before any calendar week has its own.
// The list stays with the table.
ListHead *RsvTimeTbl_getPlannerList(RsvTimeTbl *table, const char *host)
{
    if (table == nullptr || host == nullptr)
        return nullptr;
    if (HashEntry *e = h_findEnt_(&table->plannerTab, host); e != nullptr)
        return static_cast<ListHead *>(e->data);
    const std::string name = std::string("Planner list for host <") + host + ">";
    ListHead *list = listCreate(name.c_str());
    if (list == nullptr)
        return nullptr;
    const ResWeek none{};
    ResPlanner *tmpl = ResPlanner_new(host, &none);
    // The key is added only once both the list and its template exist, so running out of memory
    // for either leaves no entry without data in the table.
    HashEntry *e = tmpl != nullptr ? h_addEnt_(&table->plannerTab, host, nullptr) : nullptr;
    if (e == nullptr) {
        ResPlanner_destroy(tmpl);
        listDestroy(list, nullptr);
        return nullptr;
    }
    listInsertEntryAtBack(list, &tmpl->links);
    e->data = list;
    return list;
}

ResPlanner *ResPlanner_new(const char *host, const ResWeek *week)
{
    auto *p = static_cast<ResPlanner *>(rsvplan::alloc(1, sizeof(ResPlanner), "ResPlanner_new"));
    if (p == nullptr)
        return nullptr;
    char name[512];
    snprintf(name, sizeof name, "Resource Weekly Planner for host <%s>",
             host != nullptr ? host : "");
    p->name = rsvplan::dup(name);
    if (week != nullptr)
        p->week = *week;
    return p;
}

void ResPlanner_destroy(ResPlanner *planner)
{
    if (planner == nullptr)
        return;
    rsvplan::release(planner->name);
    rsvplan::release(planner);
}

int ResPlanner_isWeek(void *planner, void *week, int)
{
    if (planner == nullptr || week == nullptr)
        return 0;
    return ResWeek_equal(&static_cast<ResPlanner *>(planner)->week, static_cast<ResWeek *>(week));
}

// Copies the week keys out of the list, so that the caller can go through them without holding a
// position in it. The array is the caller's to release; NULL comes with a count of 0.
ResWeek *ResPlannerList_getWeeks(ListHead *list, int *count)
{
    if (count != nullptr)
        *count = 0;
    if (list == nullptr || count == nullptr || list->numEnts <= 0)
        return nullptr;
    auto *keys = static_cast<ResWeek *>(rsvplan::alloc(static_cast<size_t>(list->numEnts),
                                                       sizeof(ResWeek), "ResPlannerList_getWeeks"));
    if (keys == nullptr)
        return nullptr;
    int n = 0;
    for (ListEntry *e = list->forw; e != reinterpret_cast<ListEntry *>(list) && n < list->numEnts;
         e = e->forw)
        keys[n++] = reinterpret_cast<ResPlanner *>(e)->week;
    *count = n;
    return keys;
}

void ResPlannerList_destroy(ListHead *list)
{
    if (list != nullptr)
        listDestroy(list, freeDupPlanner);
}

// Turns the window into slot ranges of this one week and runs op on each. A window is daily when
// both sides have day 0, otherwise it runs from one weekday to another. Days on which a recurring
// entry is disabled are judged by the day an occurrence starts, not by the days it reaches.
void ResPlanner_walkWindow(ResPlanner *planner, const char *window, ResSlotOp op, void *arg,
                           const RsvEnt *entry)
{
    if (planner == nullptr || window == nullptr || op == nullptr)
        return;
    Bound s, e;
    if (strcmp(window, kWholeWeek) == 0) {
        s = Bound{0, 0, 0, 0};
        e = Bound{6, RSV_DAY_SLOTS, 0, 0};
    } else {
        std::string a, b;
        if (!rsvplan::splitWindow(window, a, b))
            return;
        s = parseSide(a, false);
        e = parseSide(b, true);
    }

    int thisWeek[7] = {0}, prevWeek[7] = {0};
    // The template has no dates to compare with the disabled ranges, so it takes the full window.
    // The previous week is needed too, because an occurrence opened there may run on into this
    // one.
    if (!isTemplate(planner) && entry != nullptr && (entry->options & RSV_OPT_RECURRING) != 0 &&
        entry->disabledDurations != nullptr && entry->disabledDurations->numEnts > 0) {
        ResWeek_disabledDays(&planner->week, entry, thisWeek);
        ResWeek_prevDisabledDays(&planner->week, entry, prevWeek);
    }

    if (s.day == 0 && e.day == 0) {
        // Rounding can make a wrapping window overlap itself. For 10:05 to 10:02 the start slot is
        // 60 and the end slot 61, so slot 60 would be counted in both halves of the day; cutting
        // the end to 60 leaves each slot counted once.
        const bool wraps = s.hour > e.hour || (s.hour == e.hour && s.minute > e.minute);
        if (wraps && e.slot > s.slot)
            e.slot = s.slot;
        for (int day = 0; day < 7; ++day) {
            if (!wraps) {
                if (!thisWeek[day])
                    apply(planner, day, s.slot, e.slot, op, arg);
                continue;
            }
            if (!thisWeek[day])
                apply(planner, day, s.slot, RSV_DAY_SLOTS, op, arg);
            // The morning part belongs to the occurrence that opened the day before. With 22:00 to
            // 2:00 and Tuesday disabled, Tuesday loses its slots from 132 on and Wednesday its
            // slots 0 to 11, while Tuesday's own morning stays.
            const bool prevDisabled = day == 0 ? prevWeek[6] != 0 : thisWeek[day - 1] != 0;
            if (!prevDisabled)
                apply(planner, day, 0, e.slot, op, arg);
        }
        return;
    }

    // Day 7 folds onto 0 only here, after the daily test, so 7 on both sides means one weekday and
    // 0 on both sides means every day.
    const int startDay = s.day % 7, endDay = e.day % 7;
    auto range = [&](int day) {
        apply(planner, day, day == startDay ? s.slot : 0, day == endDay ? e.slot : RSV_DAY_SLOTS,
              op, arg);
    };
    if (startDay <= endDay) {
        if (thisWeek[startDay])
            return;
        for (int day = startDay; day <= endDay; ++day)
            range(day);
        return;
    }
    const bool thisDisabled = thisWeek[startDay] != 0, prevDisabled = prevWeek[startDay] != 0;
    const int stop = (endDay + 1) % 7;
    // A window over the week's edge meets this week twice. From day 5 to day 1, days 5 and 6
    // belong to the occurrence opening this week, and days 0 and 1 to the one opened last week. A
    // disabled start this week skips straight to day 0, and one last week stops the loop there.
    for (int day = thisDisabled ? 0 : startDay, steps = 0; steps < 7;
         day = (day + 1) % 7, ++steps) {
        if (day == 0 && prevDisabled)
            break;
        range(day);
        if ((day + 1) % 7 == stop)
            break;
    }
}

// A recurring window is applied as it stands to every week in the list, the template included. A
// one-time window is cut into a piece for each week it touches. The result is the number of weeks
// considered, also counting those skipped.
int ResPlannerList_walk(ListHead *list, RsvTimeTbl *table, const char *host, const char *window,
                        int recurring, ResSlotOp op, void *arg, int keepNew, const RsvEnt *entry)
{
    if (list == nullptr || window == nullptr)
        return 0;
    int count = 0;
    ResWeek *weeks = recurring != 0 ? ResPlannerList_getWeeks(list, &count)
                                    : RsvTimeWindow_getWeeks(window, &count);
    for (int i = 0; i < count; ++i) {
        char *perWeek = recurring != 0 ? nullptr : RsvTimeWindow_inWeek(&weeks[i], window);
        const char *text = recurring != 0 ? window : perWeek;
        if (text == nullptr)
            continue;
        auto *planner =
            reinterpret_cast<ResPlanner *>(listSearchEntry(list, &weeks[i], ResPlanner_isWeek, 0));
        bool made = false;
        if (planner == nullptr) {
            planner = ResPlanner_new(host, &weeks[i]);
            if (planner == nullptr) {
                rsvplan::release(perWeek);
                continue;
            }
            made = true;
            // A fresh week must first take up the recurring reservations, or op would see the host
            // as free. With keepNew at 0 the week serves this walk alone and is destroyed after
            // it, so a mere query does not lengthen the list.
            ResPlanner_addRecurring(planner, table, host);
            if (keepNew != 0)
                listInsertEntryAtBack(list, &planner->links);
        }
        ResPlanner_walkWindow(planner, text, op, arg, entry);
        if (made && keepNew == 0)
            ResPlanner_destroy(planner);
        rsvplan::release(perWeek);
    }
    releaseWeeks(weeks);
    return count;
}

void ResPlanner_addRecurring(ResPlanner *planner, RsvTimeTbl *table, const char *host)
{
    if (planner == nullptr || table == nullptr || host == nullptr)
        return;
    HashWalk walk;
    for (HashEntry *he = h_iterFirst_(&table->rsvTab, &walk); he != nullptr;
         he = h_iterNext_(&walk)) {
        const auto *e = static_cast<const RsvEnt *>(he->data);
        if (e == nullptr || (e->options & RSV_OPT_RECURRING) == 0 || e->hosts == nullptr)
            continue;
        // The names are compared exactly, so host must be spelled as in the entries. Passing the
        // entry along lets the walk leave out its disabled days in this week.
        for (int j = 0; j < e->numHosts; ++j)
            if (e->hosts[j].host != nullptr && strcmp(e->hosts[j].host, host) == 0)
                ResPlanner_walkWindow(planner, e->timeWindow, ResSlot_add,
                                      intToPtr(e->hosts[j].numSlots), e);
    }
}

void ResWeek_disabledDays(const ResWeek *key, const RsvEnt *entry, int days[7])
{
    if (days == nullptr)
        return;
    for (int i = 0; i < 7; ++i)
        days[i] = 0;
    if (key != nullptr)
        markDays(*key, entry, days);
}

void ResWeek_prevDisabledDays(const ResWeek *key, const RsvEnt *entry, int days[7])
{
    if (days == nullptr)
        return;
    for (int i = 0; i < 7; ++i)
        days[i] = 0;
    if (key == nullptr)
        return;
    ResWeek prev{};
    // An hour before the week's first midnight lies in its predecessor, whatever the clock did in
    // between, and that is enough to find the earlier week.
    ResWeek_ofTime(rsvplan::midnightOf(key->start) - 3600, &prev);
    markDays(prev, entry, days);
}

int Rsv_getMaxAvailonHost(RsvTimeTbl *table, const char *host, const char *window, int recurring,
                          const RsvEnt *entry)
{
    static const char fn[] = "Rsv_getMaxAvailonHost";
    rsvplan::enter(fn);
    if (table == nullptr || host == nullptr)
        return 0;
    const RsvHostRec *rec = rsvplan::hostRec(host);
    if (rec == nullptr)
        return 0;
    // Planner lists are looked up under the official name where there is one, so that an alias
    // does not get a separate, empty list.
    char *name = rsvplan::official(host);
    int busiest = 0;
    ListHead *list = RsvTimeTbl_getPlannerList(table, name != nullptr ? name : host);
    if (list != nullptr)
        ResPlannerList_walk(list, table, name != nullptr ? name : host, window, recurring,
                            ResSlot_max, &busiest, 0, entry);
    rsvplan::release(name);
    // The busiest slot decides, since the slots must be free throughout the window. A capacity of
    // 16 with counts of 4 and 10 leaves 6. The result is negative when more is reserved than the
    // host holds.
    return rsvplan::capacity(rec) - busiest;
}

} // extern "C"
