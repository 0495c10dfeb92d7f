// Blocks of one parse recorded so that a failed parse frees them all, and the builders of
// calendar tree nodes that allocate through the calendar grammar's record.
#include <climits>
#include <cstdio>
#include <cstdlib>

#include "batch/reserve/calgrammar.h"

// Lists the heap blocks a parse has allocated, so that the parse can end in two ways: a commit
// drops the records and leaves the blocks to their new owner, a rollback frees both. The node
// builders allocate through calExprTrack and turn number ranges into chains of day, month and year
// nodes. They report trouble through calErrno, with calErrText for bad ranges, and the conversion
// goes on, so a returned chain alone does not prove success.
struct calTrackRec {
    void *block;
    calTrackRec *next;
};

extern "C" {

calTrackList calExprTrack = {nullptr};

// Gives a zeroed block, or null with nothing recorded. Records go in front, so the newest blocks
// are found first.
void *calTrackedAlloc(calTrackList *list, size_t size)
{
    auto *rec = static_cast<calTrackRec *>(malloc(sizeof(calTrackRec)));
    void *block = calloc(1, size);
    if (rec == nullptr || block == nullptr) {
        free(rec);
        free(block);
        return nullptr;
    }
    rec->block = block;
    rec->next = list->first;
    list->first = rec;
    return block;
}

void calTrackedFree(calTrackList *list, void *block)
{
    if (block == nullptr)
        return;
    // link is the address of the pointer leading to the record, so the head is unlinked like any
    // other. A record left behind would make a later rollback free the block a second time.
    for (calTrackRec **link = &list->first; *link != nullptr; link = &(*link)->next) {
        if ((*link)->block == block) {
            calTrackRec *rec = *link;
            *link = rec->next;
            free(rec);
            break;
        }
    }
    // A block that is not in the list, for example after a commit, is freed all the same.
    free(block);
}

void calTrackCommit(calTrackList *list)
{
    while (list->first != nullptr) {
        calTrackRec *rec = list->first;
        list->first = rec->next;
        free(rec);
    }
}

void calTrackRollback(calTrackList *list)
{
    // Each record frees just its own block. Pointers inside the blocks are not followed, so the
    // order of freeing does not matter.
    while (list->first != nullptr) {
        calTrackRec *rec = list->first;
        list->first = rec->next;
        free(rec->block);
        free(rec);
    }
}

} // extern "C"

namespace
{

template <typename T> T *newBlock()
{
    auto *block = static_cast<T *>(calTrackedAlloc(&calExprTrack, sizeof(T)));
    if (block == nullptr)
        calErrno = CAL_ERR_NOMEM;
    return block;
}

// Message of a numeric range check: one number when both ends are the same.
void rangeMessage(int error, const char *one, const char *two, const calNumRange *r)
{
    calErrno = error;
    // A lone day 32 gives " day error <32>", the range 30 to 40 gives " day error <30-40>".
    if (r->low == r->high)
        snprintf(calErrText, sizeof calErrText, one, r->low);
    else
        snprintf(calErrText, sizeof calErrText, two, r->low, r->high);
}

// Converts each number range with make (new head in front: the output is reversed), freeing
// the ranges.
template <typename Node, typename Make, typename Check>
Node *convertRanges(calNumRange *ranges, Check check, Make make)
{
    Node *out = nullptr;
    while (ranges != nullptr) {
        // Has to be read before the range is freed below.
        calNumRange *next = ranges->next;
        // A failed check records its error without stopping the walk, so the remaining ranges are
        // still freed and the last bad one leaves its message.
        check(ranges);
        Node *node = make(ranges, out);
        // If the node could not be allocated, the chain built so far is kept.
        if (node != nullptr)
            out = node;
        calTrackedFree(&calExprTrack, ranges);
        ranges = next;
    }
    return out;
}

} // namespace

extern "C" {

calSelection *calNewSelection(int first, int last, int step)
{
    calSelection *s = newBlock<calSelection>();
    if (s != nullptr) {
        s->first = first;
        s->last = last;
        s->step = step;
    }
    return s;
}

void *calNewNode(int kind, void *left, void *right)
{
    calExprNode *n = newBlock<calExprNode>();
    if (n != nullptr) {
        n->kind = kind;
        n->left = left;
        n->right = right;
    }
    return n;
}

calMonthNode *calNewMonthNode(int kind, calSelection *selection, calMonthNode *next)
{
    calMonthNode *n = newBlock<calMonthNode>();
    if (n != nullptr) {
        n->kind = kind;
        n->selection = selection;
        n->next = next;
    }
    return n;
}

calDayNode *calNewDayNode(int kind, calSelection *selection, calDayNode *next)
{
    calDayNode *n = newBlock<calDayNode>();
    if (n != nullptr) {
        n->kind = kind;
        n->selection = selection;
        n->next = next;
    }
    return n;
}

calDayNode *calDayRanges(calNumRange *ranges)
{
    return convertRanges<calDayNode>(
        ranges,
        [](const calNumRange *r) {
            // An open high end (INT_MAX) is an error here, unlike for months and years. A range of
            // 5 to 3 fails the last test.
            if (r->low < 1 || r->low > 31 || r->high < 1 || r->high > 31 || r->high < r->low)
                rangeMessage(CAL_ERR_DAY, " day error <%d>", " day error <%d-%d>", r);
        },
        [](const calNumRange *r, calDayNode *out) {
            // A failed selection leaves null in the node, and newBlock has then set calErrno.
            return calNewDayNode(7, calNewSelection(r->low, r->high, 1), out);
        });
}

// Numbered months run 1 (January) to 12; an open high end means through December.
calMonthNode *calMonthRanges(calNumRange *ranges)
{
    return convertRanges<calMonthNode>(
        ranges,
        [](const calNumRange *r) {
            // The open end goes into the selection as INT_MAX; it is not replaced by 12.
            bool highOk = (r->high >= 1 && r->high <= 12) || r->high == INT_MAX;
            if (r->low < 1 || r->low > 12 || !highOk || r->high < r->low)
                rangeMessage(CAL_ERR_MONTH, " month error <%d>", " month error <%d-%d>", r);
        },
        [](const calNumRange *r, calMonthNode *out) {
            return calNewMonthNode(14, calNewSelection(r->low, r->high, 1), out);
        });
}

calYearNode *calYearRanges(calNumRange *ranges)
{
    return convertRanges<calYearNode>(
        ranges,
        [](const calNumRange *r) {
            bool tooLate = r->low > CAL_MAX_YEAR || (r->high > CAL_MAX_YEAR && r->high != INT_MAX);
            if (r->low < CAL_MIN_YEAR || r->high < CAL_MIN_YEAR || tooLate) {
                calErrno = CAL_ERR_YEAR;
                snprintf(calErrText, sizeof calErrText, "Invalid Year spec %d-%d \n", r->low,
                         r->high);
            }
        },
        [](const calNumRange *r, calYearNode *out) {
            // A year is a general tree node of kind 2, with the selection in left and the rest of
            // the chain in right.
            return static_cast<calYearNode *>(
                calNewNode(2, calNewSelection(r->low, r->high, 1), out));
        });
}

} // extern "C"
