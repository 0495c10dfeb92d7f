// The calendar-expression parse: driver, error routine and the actions of the grammar's rules
// with their value checks.
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "batch/reserve/calgrammar.h"
#include "batch/reserve/calscan.h"

extern "C" {

// The rules record value errors here without stopping the parse themselves, so a parse that
// returns 0 is good only if this is 0 too. The evaluation reports through it as well.
int calErrno = 0;
char calErrText[CAL_ERR_TEXT_SIZE];
calCalendar *(*calLookupHook)(const char *name) = nullptr;
void (*calReleaseHook)(calCalendar *calendar) = nullptr;
// Set by calParseExpr for the rules, which return null instead of nodes while it is 0.
int calExprBuild = 0;
calExprNode *calExprResult = nullptr;

} // extern "C"

namespace
{

// Set only while calParseCalendar runs, for names that are not found as written.
const char *parseUser = nullptr;
// What a failed parse must give back besides its tracked blocks: date sets from the node pool
// and the calendars whose reference count it raised.
calIntNode *pendingDates = nullptr;
// Lists already handed to a date-set node; pendingDates is the one still growing.
std::vector<calIntNode *> heldDates;
std::vector<calCalendar *> heldCalendars;

void setError(int error, const char *text)
{
    calErrno = error;
    snprintf(calErrText, sizeof calErrText, "%s", text);
}

// Drops the records without releasing anything: after a good parse the tree owns these, and after
// a failed one they have just been given back.
void forgetHeld()
{
    pendingDates = nullptr;
    heldDates.clear();
    heldCalendars.clear();
}

// Can run twice for one failure, from calSyntaxError and again from calParseExpr. forgetHeld
// empties the records in between, so nothing is released twice.
void abandonParse()
{
    calIntListRelease(pendingDates);
    for (calIntNode *list : heldDates)
        calIntListRelease(list);
    if (calReleaseHook != nullptr)
        for (calCalendar *cal : heldCalendars)
            calReleaseHook(cal);
    forgetHeld();
    calTrackRollback(&calExprTrack);
}

// Tries the name as written, then with the parsing user, then with SYS: HOL for user U1 goes HOL,
// HOL@U1, HOL@SYS. The first hit wins, so a user's own calendar hides the one of SYS.
calCalendar *lookupCalendar(const char *name)
{
    if (calLookupHook == nullptr)
        return nullptr;
    calCalendar *cal = calLookupHook(name);
    if (cal == nullptr && parseUser != nullptr)
        cal = calLookupHook((std::string(name) + "@" + parseUser).c_str());
    if (cal == nullptr)
        cal = calLookupHook((std::string(name) + "@SYS").c_str());
    return cal;
}

// Either side may be null. The nodes of left stay in front, and right must not already be part of
// left, or the chain would loop.
template <typename T> T *appendChain(T *left, T *right)
{
    if (left == nullptr)
        return right;
    T *last = left;
    while (last->next != nullptr)
        last = last->next;
    last->next = right;
    return left;
}

} // namespace

extern "C" {

void calSyntaxError(const char *message)
{
    char location[CAL_LOCATION_SIZE];
    // The location is read before the scanner is reset below.
    calErrorLocation(location);
    snprintf(calErrText, sizeof calErrText, "[error %d] %s %s", calExprYynerrs + 1, location,
             message);
    calErrno = CAL_ERR_SYNTAX;
    calScanReset();
    abandonParse();
}

// Returns 1 when the grammar fails, and then leaves *tree unwritten. A value error can give 0 with
// calErrno set, so the caller must test both. calErrno is not cleared here; calParseCalendar does
// that before the call.
int calParseExpr(calExprNode **tree, int mode)
{
    calExprBuild = mode == CAL_PARSE_BUILD;
    calExprResult = nullptr;
    forgetHeld();
    if (calExprYyparse() != 0) {
        abandonParse();
        return 1;
    }
    // A parse that ran out of memory may have dropped nodes on the way: nothing of it is kept.
    if (calErrno == CAL_ERR_NOMEM) {
        abandonParse();
        // The rollback has taken back the blocks of the tree, so its root must not reach the
        // caller.
        calExprResult = nullptr;
    } else {
        // Success hands dates and calendar references over to the tree, so a later failed parse
        // must find no record of them.
        forgetHeld();
        calTrackCommit(&calExprTrack);
    }
    if (calExprBuild && tree != nullptr)
        *tree = calExprResult;
    return 0;
}

calExprNode *calParseCalendar(const char *text, const char *userName)
{
    calScanReset();
    calScanSetInput(text);
    parseUser = userName;
    calErrno = 0;
    calExprNode *tree = nullptr;
    int rc = calParseExpr(&tree, CAL_PARSE_BUILD);
    parseUser = nullptr;
    if (rc == 0 && calErrno == 0)
        return tree;
    // After a syntax error tree is still null. After a value error calParseExpr may have kept a
    // whole tree, which is given back here.
    calFreeTree(tree);
    return nullptr;
}

// Digits beyond the int range stay at INT_MAX rather than wrapping.
int calRuleNumber(void)
{
    // strtoll itself stops at the ends of long long, so still longer digit strings are caught by
    // the same two checks.
    long long v = strtoll(calValueText, nullptr, 10);
    if (v > INT_MAX)
        return INT_MAX;
    if (v < INT_MIN)
        return INT_MIN;
    return static_cast<int>(v);
}

// The three parts are checked even after one has failed, and the last error recorded stands: day
// 40 in month 13 reports the month. A bad date comes back as 0.
int calRuleDate(int year, int month, int day)
{
    bool bad = false;
    char text[64];
    if (day < 1 || day > 31) {
        snprintf(text, sizeof text, " day error <%d>", day);
        setError(CAL_ERR_DAY, text);
        bad = true;
    }
    if (month < 1 || month > 12) {
        snprintf(text, sizeof text, " month error <%d>", month);
        setError(CAL_ERR_MONTH, text);
        bad = true;
    }
    // Two-digit years belong to the 1900s: 99 becomes 1999, while 100 stays the year 100.
    if (year < 100)
        year += 1900;
    // Dates reach back before the years of year specs, as far as dates go (so '-1900/1/1' is no
    // way to year 0); the evaluation's allowance bounds what they cost.
    if (year < 1 || year > CAL_MAX_YEAR) {
        snprintf(text, sizeof text, "Invalid Year spec %d ", year);
        setError(CAL_ERR_YEAR, text);
        bad = true;
    }
    return bad ? 0 : calMakeDate(year, month - 1, day);
}

calIntNode *calRuleDateList(calIntNode *list, int date)
{
    if (!calExprBuild)
        return nullptr;
    if (!calIntListContains(date, list)) {
        list = calIntListInsert(date, list);
        // calIntListInsert returns the list unchanged when it gets no node, so looking again is
        // how the failure is noticed.
        if (!calIntListContains(date, list))
            calErrno = CAL_ERR_NOMEM;
    }
    // Renewed after each date, because an insert in front changes the head that abandonParse must
    // release.
    pendingDates = list;
    return list;
}

calExprNode *calRuleDateSet(calIntNode *list)
{
    if (!calExprBuild)
        return nullptr;
    // The list moves from pending to held, so that a failed parse releases it once and the next
    // date set starts a new one.
    heldDates.push_back(list);
    pendingDates = nullptr;
    return static_cast<calExprNode *>(calNewNode(CAL_EXPR_DATES, list, nullptr));
}

calSelection *calRuleSelection(int first, int last, int step)
{
    return calExprBuild ? calNewSelection(first, last, step) : nullptr;
}

// Positions descend with a negative step ({3,1,-1} is 3, 2, 1). A step of 0 never moves, and
// a step against the direction from first to last visits nothing: both are refused. "*" is
// the last position; a negative end against a positive one has its direction only once the
// count is known, and the walk there stops on its own.
int calSelectionWalks(int first, int last, int step)
{
    if (step == 0)
        return 0;
    // With ends such as -3 and 5 the order depends on the count, so either direction is accepted.
    if ((first < 0) != (last < 0) && first != INT_MAX && last != INT_MAX)
        return 1;
    if (first == last)
        return 1;
    // {-2,*,1} passes because INT_MAX lies above -2 and the step is positive; with a step of -1 it
    // is refused.
    return (last > first) == (step > 0);
}

calNumRange *calRuleNumRange(int low, int high, int checked)
{
    if (checked && high < low) {
        char text[64];
        snprintf(text, sizeof text, " range error <%d-%d>", low, high);
        setError(CAL_ERR_SYNTAX, text);
    }
    if (!calExprBuild)
        return nullptr;
    // next is not set here although calRuleNumChain follows it, so this counts on calTrackedAlloc
    // handing out cleared memory.
    auto *r = static_cast<calNumRange *>(calTrackedAlloc(&calExprTrack, sizeof(calNumRange)));
    if (r == nullptr) {
        calErrno = CAL_ERR_NOMEM;
        return nullptr;
    }
    r->low = low;
    r->high = high;
    return r;
}

calTerm *calRuleTerm(calYearNode *years, calMonthNode *months, calDayNode *days)
{
    if (!calExprBuild)
        return nullptr;
    auto *t = static_cast<calTerm *>(calTrackedAlloc(&calExprTrack, sizeof(calTerm)));
    if (t == nullptr) {
        // Null is also the normal result outside build mode, so the failure has to be told through
        // calErrno.
        calErrno = CAL_ERR_NOMEM;
        return nullptr;
    }
    t->years = years;
    t->months = months;
    t->days = days;
    return t;
}

// Without a selection the node gets kind 3, for which calYearPeriods walks the years of its
// window. With one it gets kind 2, whose years come from the selection. INT_MAX passes the check
// as the open end.
calYearNode *calRuleYearOpt(calSelection *selection)
{
    if (!calExprBuild)
        return nullptr;
    if (selection == nullptr)
        return static_cast<calYearNode *>(calNewNode(3, nullptr, nullptr));
    char text[64];
    for (int bound : {selection->first, selection->last}) {
        if (bound < CAL_MIN_YEAR || (bound > CAL_MAX_YEAR && bound != INT_MAX)) {
            snprintf(text, sizeof text, "Invalid Year spec %d ", bound);
            setError(CAL_ERR_YEAR, text);
        }
    }
    return static_cast<calYearNode *>(calNewNode(2, selection, nullptr));
}

// Turns the kinds of calRuleYearOpt into their fiscal counterparts: 3 becomes 4 and 2 becomes 1.
calYearNode *calRuleFiscal(calYearNode *node)
{
    if (node != nullptr)
        node->kind = node->kind == 3 ? 4 : 1;
    return node;
}

calMonthNode *calRuleMonthRange(int first, int second, int checked)
{
    if (checked && second < first) {
        char text[64];
        snprintf(text, sizeof text, " month error <%d-%d>", first, second);
        setError(CAL_ERR_MONTH, text);
    }
    // Months arrive counted from 0 and are stored counted from 1: 0 to 2, January to March,
    // becomes 1 to 3. A reversed range is still built; calErrno alone tells of it.
    return calExprBuild ? calNewMonthNode(14, calNewSelection(first + 1, second + 1, 1), nullptr)
                        : nullptr;
}

calDayNode *calRuleWeekdayRange(int first, int second, int checked)
{
    if (checked && second < first) {
        char text[64];
        snprintf(text, sizeof text, " week day error <%d-%d>", first, second);
        setError(CAL_ERR_DAY, text);
    }
    return calExprBuild ? calNewDayNode(8, calNewSelection(first + 1, second + 1, 1), nullptr)
                        : nullptr;
}

// Takes over name: it is freed outside build mode and otherwise goes to the node. An unknown
// calendar, or one with status -1, still yields a node, with the error in calErrno.
calDayNode *calRuleCalRef(char *name)
{
    if (!calExprBuild) {
        calTrackedFree(&calExprTrack, name);
        return nullptr;
    }
    if (name == nullptr)
        return nullptr;
    calDayNode *node = calNewDayNode(11, nullptr, nullptr);
    if (node == nullptr)
        return nullptr;
    node->name = name;
    calCalendar *cal = lookupCalendar(name);
    if (cal != nullptr && cal->status != -1) {
        cal->refCount++;
        node->calendar = cal;
        // Recorded so that abandonParse can give back the reference just taken.
        heldCalendars.push_back(cal);
    } else {
        calErrno = CAL_ERR_CALENDAR;
        snprintf(calErrText, sizeof calErrText, "calendar invalid/non-exist <%s>", name);
    }
    return node;
}

calYearNode *calRuleYearChain(calYearNode *left, calYearNode *right)
{
    return appendChain(left, right);
}
calMonthNode *calRuleMonthChain(calMonthNode *left, calMonthNode *right)
{
    return appendChain(left, right);
}
calDayNode *calRuleDayChain(calDayNode *left, calDayNode *right)
{
    return appendChain(left, right);
}
calNumRange *calRuleNumChain(calNumRange *left, calNumRange *right)
{
    return appendChain(left, right);
}

calDayNode *calRuleDaySelect(calDayNode *node, calSelection *selection)
{
    if (node != nullptr)
        node->selection = selection;
    return node;
}

// Joins left and right to left@right, the @ counting towards CAL_NAME_MAX. *tooLong is written
// only when the name is too long, so the caller must clear it first to tell that from a failed
// allocation. left must be a block of list when right is given, because the joined copy replaces
// it.
char *calRuleName(calTrackList *list, const char *left, const char *right, int *tooLong)
{
    if (left == nullptr)
        return nullptr;
    std::string name = left;
    if (right != nullptr)
        name += std::string("@") + right;
    if (name.size() > CAL_NAME_MAX) {
        *tooLong = 1;
        return nullptr;
    }
    auto *copy = static_cast<char *>(calTrackedAlloc(list, name.size() + 1));
    if (copy == nullptr) {
        calErrno = CAL_ERR_NOMEM;
        return nullptr;
    }
    memcpy(copy, name.c_str(), name.size() + 1);
    if (right != nullptr)
        calTrackedFree(list, const_cast<char *>(left));
    return copy;
}

} // extern "C"
