// Weekly planners: the slots a window covers (daily, wrapping, weekly, across the week's
// end), disabled days of this and the previous week, new weeks and the recurring replay,
// and the free slots of a host.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "batch/reserve/caldate.h"
#include "tests/batch/reserve/rsvtest.h"

namespace
{

using qzpeer::FakeRsvHost;
using Runs = std::vector<std::pair<int, int>>;

// A fresh dated planner for the week of Sunday 2030-01-13.
struct Week {
    ResWeek key{};
    ResPlanner *p = nullptr;
    Week()
    {
        ResWeek_ofTime(FakeRsvHost::at(2030, 1, 13, 12, 0), &key);
        p = ResPlanner_new("hosta", &key);
    }
    ~Week() { ResPlanner_destroy(p); }
    void add(const char *w, const RsvEnt *e = nullptr)
    {
        ResPlanner_walkWindow(p, w, ResSlot_add, intToPtr(1), e);
    }
};

// A recurring entry with its disabled days (month from 1).
RsvEnt *withDisabled(std::initializer_list<std::array<int, 3>> days)
{
    RsvEnt *e = RsvEnt_new(RSV_OPT_RECURRING, "alice", "22:00-6:00");
    e->disabledDurations = listCreate("disabled durations");
    for (const auto &d : days)
        listInsertEntryAtBack(e->disabledDurations,
                              &rsvtest::range(d[0], d[1], d[2], d[0], d[1], d[2])->links);
    return e;
}

TEST(RsvPlanner, WholeWeekAndTenMinuteBounds)
{
    FakeRsvHost host;
    Week w;
    w.add("0:0:0-6:24:0");
    for (int d = 0; d < 7; ++d)
        EXPECT_EQ((Runs{{0, 144}}), rsvtest::runs(*w.p, d)) << d;
    Week x;
    x.add("3:10:05-3:10:15");
    EXPECT_EQ((Runs{{60, 62}}), rsvtest::runs(*x.p, 3));
    EXPECT_EQ(2u, rsvtest::touched(*x.p).size());
    Week y;
    y.add("3:10:00-3:10:10");
    EXPECT_EQ((Runs{{60, 61}}), rsvtest::runs(*y.p, 3));
    EXPECT_EQ(1u, rsvtest::touched(*y.p).size());
    Week z;
    z.add("0:0:0-0:0:0");
    EXPECT_EQ(7u * 144, rsvtest::touched(*z.p).size());
    // The maximum reads counts as signed.
    y.p->slots[3][60] = 7;
    int m = 0;
    ResPlanner_walkWindow(y.p, "0:0:0-6:24:0", ResSlot_max, &m, nullptr);
    EXPECT_EQ(7, m);
    ResPlanner_walkWindow(y.p, "3:10:00-3:10:10", ResSlot_subtract, intToPtr(7), nullptr);
    EXPECT_EQ(0u, y.p->slots[3][60]);
    // Texts the parser refuses after storing what it read stay within the week.
    for (const char *w : {"1:0:99999999999-2:0:0", "1:99999999999:0-2:0:0", "1:-5:0-1:-1:0"}) {
        Week z;
        z.add(w);
        EXPECT_LE(rsvtest::busiest(z.p), 1) << w;
    }
}

TEST(RsvPlanner, DailyWindowThatWrapsPastMidnight)
{
    FakeRsvHost host;
    Week w;
    w.add("22:00-6:00");
    for (int d = 0; d < 7; ++d)
        EXPECT_EQ((Runs{{0, 36}, {132, 144}}), rsvtest::runs(*w.p, d)) << d;
    // Saturday of the previous week disabled: Sunday morning belongs to that instance.
    RsvEnt *e = withDisabled({{2030, 1, 12}, {2030, 1, 15}});
    Week x;
    x.add("22:00-6:00", e);
    EXPECT_EQ((Runs{{132, 144}}), rsvtest::runs(*x.p, 0));
    EXPECT_EQ((Runs{{0, 36}, {132, 144}}), rsvtest::runs(*x.p, 1));
    EXPECT_EQ((Runs{{0, 36}}), rsvtest::runs(*x.p, 2)); // Tuesday the 15th disabled
    EXPECT_EQ((Runs{{132, 144}}), rsvtest::runs(*x.p, 3));
    // The template planner never has disabled days.
    const ResWeek none{};
    ResPlanner *t = ResPlanner_new("hosta", &none);
    ResPlanner_walkWindow(t, "22:00-6:00", ResSlot_add, intToPtr(1), e);
    EXPECT_EQ((Runs{{0, 36}, {132, 144}}), rsvtest::runs(*t, 0));
    ResPlanner_destroy(t);
    RsvEnt_free(e);
}

TEST(RsvPlanner, WeeklyWindowAcrossTheWeeksEnd)
{
    FakeRsvHost host;
    const char *fri = "5:18:00-1:08:00";
    Week w;
    w.add(fri);
    EXPECT_EQ((Runs{{108, 144}}), rsvtest::runs(*w.p, 5));
    EXPECT_EQ((Runs{{0, 144}}), rsvtest::runs(*w.p, 6));
    EXPECT_EQ((Runs{{0, 144}}), rsvtest::runs(*w.p, 0));
    EXPECT_EQ((Runs{{0, 48}}), rsvtest::runs(*w.p, 1));
    EXPECT_EQ((Runs{}), rsvtest::runs(*w.p, 2));

    RsvEnt *lastFriday = withDisabled({{2030, 1, 11}});
    Week x;
    x.add(fri, lastFriday);
    EXPECT_EQ((Runs{{108, 144}}), rsvtest::runs(*x.p, 5));
    EXPECT_EQ((Runs{{0, 144}}), rsvtest::runs(*x.p, 6));
    EXPECT_EQ((Runs{}), rsvtest::runs(*x.p, 0));
    EXPECT_EQ((Runs{}), rsvtest::runs(*x.p, 1));
    RsvEnt_free(lastFriday);

    RsvEnt *thisFriday = withDisabled({{2030, 1, 18}});
    Week y;
    y.add(fri, thisFriday);
    EXPECT_EQ((Runs{}), rsvtest::runs(*y.p, 5));
    EXPECT_EQ((Runs{}), rsvtest::runs(*y.p, 6));
    EXPECT_EQ((Runs{{0, 144}}), rsvtest::runs(*y.p, 0));
    EXPECT_EQ((Runs{{0, 48}}), rsvtest::runs(*y.p, 1));

    // A weekly window whose start day is disabled this week adds nothing.
    Week z;
    z.add("5:08:00-6:10:00", thisFriday);
    EXPECT_TRUE(rsvtest::touched(*z.p).empty());
    RsvEnt_free(thisFriday);
}

TEST(RsvPlanner, DisabledDaysOfAWeekAndTheWeekBefore)
{
    FakeRsvHost host;
    RsvEnt *e = withDisabled({{2029, 12, 1}, {2030, 1, 7}, {2030, 1, 12}, {2030, 1, 14}});
    ResWeek key{};
    ResWeek_ofTime(FakeRsvHost::at(2030, 1, 16, 0, 0), &key);
    int days[7], prev[7];
    ResWeek_disabledDays(&key, e, days);
    ResWeek_prevDisabledDays(&key, e, prev);
    // A range that ended before the week is passed over, not the end of the marking.
    EXPECT_EQ((std::vector<int>{0, 1, 0, 0, 0, 0, 0}), std::vector<int>(days, days + 7));
    EXPECT_EQ((std::vector<int>{0, 1, 0, 0, 0, 0, 1}), std::vector<int>(prev, prev + 7));
    RsvEnt_free(e);
}

TEST(RsvPlanner, AbsoluteWindowMakesItsWeeksAndRecurringOnesReplay)
{
    FakeRsvHost host;
    RsvTimeTbl *t = RsvTimeTbl_new("x/rsv.state");
    ListHead *list = RsvTimeTbl_getPlannerList(t, "hosta");
    ASSERT_EQ(1, list->numEnts); // the template
    // A recurring reservation on the table, replayed onto every new week.
    RsvEnt *rec = RsvEnt_new(RSV_OPT_RECURRING, "bob", "1:9:00-1:10:00");
    rec->rsvId = strdup("bob#0");
    rec->numHosts = 1;
    rec->hosts = static_cast<ResAlloc *>(calloc(1, sizeof(ResAlloc)));
    rec->hosts[0] = ResAlloc{strdup("hosta"), 3, 0, 0};
    RsvTimeTbl_restoreEntry(t, rec);
    EXPECT_EQ(3, rsvtest::busiest(rsvtest::plannerAt(t, "hosta", 0)));

    const std::string w =
        rsvtest::window(FakeRsvHost::at(2030, 1, 11, 12, 0), FakeRsvHost::at(2030, 1, 22, 12, 0));
    // A walk without keepNew leaves no week behind.
    int m = 0;
    EXPECT_EQ(3, ResPlannerList_walk(list, t, "hosta", w.c_str(), 0, ResSlot_max, &m, 0, nullptr));
    EXPECT_EQ(3, m); // the replayed Monday of the 14th and of the 21st
    EXPECT_EQ(1, list->numEnts);
    EXPECT_EQ(3, ResPlannerList_walk(list, t, "hosta", w.c_str(), 0, ResSlot_add, intToPtr(2), 1,
                                     nullptr));
    EXPECT_EQ(4, list->numEnts);
    EXPECT_EQ(3, rsvtest::busiest(rsvtest::plannerAt(t, "hosta", 0)));
    ResPlanner *mid = rsvtest::plannerAt(t, "hosta", FakeRsvHost::at(2030, 1, 15, 0, 0));
    ASSERT_NE(nullptr, mid);
    EXPECT_EQ(5u, mid->slots[1][54]); // Monday 9:00: replayed 3 and the new 2
    EXPECT_EQ(2u, mid->slots[2][0]);
    ResPlanner *first = rsvtest::plannerAt(t, "hosta", FakeRsvHost::at(2030, 1, 11, 0, 0));
    EXPECT_EQ(0u, first->slots[5][71]);
    EXPECT_EQ(2u, first->slots[5][72]); // Friday 12:00
    int n = 0;
    ResWeek *weeks = ResPlannerList_getWeeks(list, &n);
    EXPECT_EQ(4, n);
    EXPECT_EQ(0, weeks[0].start.year);
    free(weeks);
    RsvTimeTbl_destroy(t);
}

TEST(RsvPlanner, FreeSlotsOfAHost)
{
    FakeRsvHost host;
    host.addHost("hosta", 8, INT_MAX, {"a"});
    host.addHost("hostb", 8, 4);
    RsvTimeTbl *t = RsvTimeTbl_new("x/rsv.state");
    const std::string w =
        rsvtest::window(FakeRsvHost::at(2030, 1, 10, 8, 0), FakeRsvHost::at(2030, 1, 10, 12, 0));
    ListHead *list = RsvTimeTbl_getPlannerList(t, "hosta");
    const std::string part =
        rsvtest::window(FakeRsvHost::at(2030, 1, 10, 11, 0), FakeRsvHost::at(2030, 1, 10, 13, 0));
    ResPlannerList_walk(list, t, "hosta", part.c_str(), 0, ResSlot_add, intToPtr(3), 1, nullptr);
    EXPECT_EQ(5, Rsv_getMaxAvailonHost(t, "a", w.c_str(), 0, nullptr)); // through the alias
    EXPECT_EQ(4, Rsv_getMaxAvailonHost(t, "hostb", w.c_str(), 0, nullptr));
    EXPECT_EQ(0, Rsv_getMaxAvailonHost(t, "nohost", w.c_str(), 0, nullptr));
    EXPECT_EQ(0, Rsv_getMaxAvailonHost(nullptr, "hosta", w.c_str(), 0, nullptr));
    ResPlannerList_walk(RsvTimeTbl_getPlannerList(t, "hostb"), t, "hostb", part.c_str(), 0,
                        ResSlot_add, intToPtr(6), 1, nullptr);
    EXPECT_EQ(-2, Rsv_getMaxAvailonHost(t, "hostb", w.c_str(), 0, nullptr)); // over-reserved
    RsvTimeTbl_destroy(t);
    EXPECT_EQ(0, host.outstanding());
}

} // namespace

namespace
{

// A time zone with daylight saving for one test; the fake host's UTC comes back after it.
struct NewYorkTime {
    NewYorkTime() { set("EST5EDT,M3.2.0,M11.1.0"); }
    ~NewYorkTime() { set("UTC0"); }
    static void set(const char *tz)
    {
#if defined(_WIN32)
        // The Windows runtime reads no rules from TZ: it applies the US ones to EST5EDT.
        _putenv_s("TZ", strncmp(tz, "EST5EDT", 7) == 0 ? "EST5EDT" : tz);
        _tzset();
#else
        setenv("TZ", tz, 1);
        tzset();
#endif
    }
};

int64_t localAt(int date, int hour, int minute)
{
    struct tm tm {
    };
    tm.tm_year = date / 10000 - 1900;
    tm.tm_mon = date / 100 % 100;
    tm.tm_mday = date % 100;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_isdst = -1;
    return static_cast<int64_t>(mktime(&tm));
}

// The days of a year whose local length is not 24 hours.
std::vector<int> clockChanges(int year)
{
    std::vector<int> out;
    for (int day = calMakeDate(year, 0, 1); day < calMakeDate(year, 11, 31);
         day = calAddDays(day, 1))
        if (localAt(calAddDays(day, 1), 0, 0) - localAt(day, 0, 0) != 86400)
            out.push_back(day);
    return out;
}

} // namespace

// Weeks of an absolute window follow the calendar across both daylight-saving changes,
// from a Saturday just before midnight and from a Sunday just after it.
TEST(RsvPlanner, WeeksAcrossDaylightSavingChanges)
{
    FakeRsvHost host;
    NewYorkTime zone;
    const std::vector<int> changes = clockChanges(2030);
    ASSERT_EQ(2u, changes.size());
    for (int change : changes) {
        ASSERT_EQ(0, calDayOfWeek(change % 100, change / 100 % 100, change / 10000)) << change;
        struct {
            const char *what;
            int64_t start, end;
        } cases[] = {
            {"Saturday 23:30", localAt(calAddDays(change, -1), 23, 30),
             localAt(calAddDays(change, 7), 0, 30)},
            {"Sunday 00:30", localAt(calAddDays(change, -7), 0, 30),
             localAt(calAddDays(change, 7), 12, 0)},
            {"Sunday 00:10 to Saturday 23:50", localAt(calAddDays(change, -7), 0, 10),
             localAt(calAddDays(change, 13), 23, 50)},
        };
        for (const auto &c : cases) {
            SCOPED_TRACE(std::string(c.what) + " around " + std::to_string(change));
            const std::string w = rsvtest::window(c.start, c.end);
            int n = 0;
            ResWeek *weeks = RsvTimeWindow_getWeeks(w.c_str(), &n);
            ASSERT_EQ(3, n);
            for (int i = 0; i < n; ++i) {
                EXPECT_EQ(
                    calAddDays(change, 7 * (i - 1)),
                    calMakeDate(weeks[i].start.year, weeks[i].start.mon, weeks[i].start.mday));
                EXPECT_EQ(calAddDays(change, 7 * (i - 1) + 6),
                          calMakeDate(weeks[i].end.year, weeks[i].end.mon, weeks[i].end.mday));
            }
            free(weeks);

            // Booked: the week of the change is covered whole, the weeks on either side in
            // part, and nothing lands on the week after the end.
            RsvTimeTbl *t = RsvTimeTbl_new("x/rsv.state");
            ListHead *list = RsvTimeTbl_getPlannerList(t, "hosta");
            EXPECT_EQ(3, ResPlannerList_walk(list, t, "hosta", w.c_str(), 0, ResSlot_add,
                                             intToPtr(1), 1, nullptr));
            EXPECT_EQ(4, list->numEnts);
            const int64_t noon = localAt(change, 12, 0);
            ResPlanner *before = rsvtest::plannerAt(t, "hosta", noon - 7 * 86400);
            ResPlanner *during = rsvtest::plannerAt(t, "hosta", noon);
            ResPlanner *after = rsvtest::plannerAt(t, "hosta", noon + 7 * 86400);
            ASSERT_NE(nullptr, before);
            ASSERT_NE(nullptr, during);
            ASSERT_NE(nullptr, after);
            EXPECT_EQ(nullptr, rsvtest::plannerAt(t, "hosta", noon + 14 * 86400));
            for (int d = 0; d < 7; ++d)
                EXPECT_EQ((Runs{{0, RSV_DAY_SLOTS}}), rsvtest::runs(*during, d)) << d;
            EXPECT_EQ(1, rsvtest::busiest(before));
            EXPECT_EQ(1, rsvtest::busiest(after));
            // Released over the same weeks, every count is back at zero.
            ResPlannerList_walk(list, t, "hosta", w.c_str(), 0, ResSlot_subtract, intToPtr(1), 0,
                                nullptr);
            for (ResPlanner *p : {before, during, after})
                EXPECT_EQ(0, rsvtest::busiest(p));
            RsvTimeTbl_destroy(t);
        }
    }
}
