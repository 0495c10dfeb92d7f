// Token lists rendered back to text, measured, and re-broken into value lines.
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/runtime/log.h"
#include "base/runtime/util.h"
#include "batch/liveconf/licmodel.h"

namespace
{

// Turns token lists back into text, measures them and re-breaks runs of values into lines. Lists
// are circular with the header as end mark, and the exported range functions stop before their end
// entry. renderEntry and renderList call each other, so nested lists flatten into one text, which
// both the string and the width function build on. The line functions go by entry kind: one finds
// the usual number of values per line, one the indent, and LiC_formatValueLines takes two such
// numbers and edits the list in place.
void renderList(const ListHead *list, std::string &out);

void renderEntry(const LiCItemInfo *e, std::string &out)
{
    if (e->isList) {
        if (e->data == nullptr)
            qz_logMsg(LOG_ERR, "%s: null list", "LiC_getStringFromItemInfoList");
        else
            renderList(static_cast<const ListHead *>(e->data), out);
    } else if (e->data != nullptr) {
        out += static_cast<const char *>(e->data);
    }
}

void renderList(const ListHead *list, std::string &out)
{
    // The walk ends when the links come back to the header, so a header linked to itself adds
    // nothing.
    for (auto *e = reinterpret_cast<const LiCItemInfo *>(list->forw);
         e != reinterpret_cast<const LiCItemInfo *>(list); e = e->forw)
        renderEntry(e, out);
}

// The kind of an entry that may be a list's header: its first field after the links is the
// header's name pointer, never a small kind, and reading it stays inside the header.
int kindAt(const LiCItemInfo *e)
{
    int kind;
    memcpy(&kind, reinterpret_cast<const char *>(e) + offsetof(LiCItemInfo, type), sizeof kind);
    return kind;
}

// A tab counts as 8 columns wherever it stands. Other entries count the characters they render to,
// nested lists included, so an entry with null data is 0 wide.
size_t width(const LiCItemInfo *e)
{
    if (e->type == LIC_TOK_TAB)
        return 8;
    std::string text;
    renderEntry(e, text);
    return text.size();
}

bool isWordKind(int kind)
{
    return kind == LIC_TOK_WORD || kind == LIC_TOK_VALUE;
}

} // namespace

extern "C" {

int LiC_entryKind(const LiCItemInfo *entry)
{
    return entry != nullptr ? kindAt(entry) : 0;
}

// The kind is tested before isList is read, so a list header passed in is turned down on its kind
// alone.
int LiC_isWordList(const LiCItemInfo *entry)
{
    return entry != nullptr && isWordKind(kindAt(entry)) && entry->isList ? 1 : 0;
}

int LiC_isWordLike(const LiCItemInfo *entry)
{
    return entry != nullptr && isWordKind(entry->type) ? 1 : 0;
}

// Gives the rendered range as a heap text. Null comes back for an empty range as well as for an
// error, but only the error is logged. end must be reachable from begin along forw; the list
// header as end renders through to the last entry.
char *LiC_getStringFromItemInfoEntry(LiCItemInfo *begin, LiCItemInfo *end)
{
    if (begin == nullptr || end == nullptr) {
        qz_logMsg(LOG_ERR, "%s: null begin or end", "LiC_getStringFromItemInfoEntry");
        return nullptr;
    }
    if (begin == end)
        return nullptr;
    std::string out;
    for (LiCItemInfo *e = begin; e != end; e = e->forw)
        renderEntry(e, out);
    char *text = putstr_(out.c_str());
    if (text == nullptr)
        qz_logMsg(LOG_ERR, "%s: %s() failed.", "LiC_getStringFromItemInfoEntry", "calloc");
    return text;
}

// Moves the first word or value, be it a text or a nested list, out of the list into target and
// returns 0. Target's old data is released, while its kind and links stay. If no entry qualifies,
// -1 comes back and nothing has changed.
int LiC_getFirstValidValue(LiCItemInfo *target, ListHead *list)
{
    if (target == nullptr || list == nullptr)
        return -1;
    for (auto *e = LIC_FIRST(LiCItemInfo, list); e != LIC_END(LiCItemInfo, list); e = e->forw) {
        if (!LiC_isWordLike(e))
            continue;
        if (target->isList)
            LiC_freeItemInfoList(static_cast<ListHead *>(target->data));
        else
            free(target->data);
        target->data = e->data;
        target->isList = e->isList;
        // The data now belongs to target, so the entry must let go of it before it is freed.
        e->data = nullptr;
        e->isList = 0;
        listRemoveEntry(list, reinterpret_cast<ListEntry *>(e));
        LiC_freeItemInfoEntry(e);
        return 0;
    }
    return -1;
}

// Returns the commonest count of values per line, leaving out lines without values; a tie goes to
// the larger count. If no count repeats, the largest is taken. Counts 4, 2, 2 give 2; counts 2, 2,
// 3, 3 give 3; counts 1, 4, 2 give 4.
int LiC_calcPopularNumber(LiCItemInfo *begin, LiCItemInfo *end)
{
    if (begin == nullptr || end == nullptr)
        return 0;
    std::vector<int> perLine(1, 0);
    for (LiCItemInfo *e = begin; e != end; e = e->forw) {
        if (e->type == LIC_TOK_NEWLINE)
            perLine.push_back(0);
        else if (LiC_isWordLike(e))
            perLine.back()++;
    }
    // A single slot means that no newline was met, so there is no line layout to measure.
    if (perLine.size() == 1)
        return 0;
    // (count, occurrences) in order of first appearance.
    std::vector<std::pair<int, int>> table;
    for (int n : perLine) {
        if (n == 0)
            continue;
        bool seen = false;
        for (auto &row : table)
            if (row.first == n) {
                row.second++;
                seen = true;
            }
        if (!seen)
            table.emplace_back(n, 1);
    }
    int best = 0, bestSeen = 0, largest = 0;
    for (const auto &row : table) {
        if (row.first > largest)
            largest = row.first;
        if (row.second > bestSeen || (row.second == bestSeen && row.first > best)) {
            best = row.first;
            bestSeen = row.second;
        }
    }
    return bestSeen > 1 ? best : largest;
}

// Walks back from end to the nearest newline or "(", then adds up widths from the newline to the
// first word, value or bracket. A newline, a tab and two blanks before a word give 8 + 2 = 10. If
// the "(" is met first, the result is 0.
int LiC_calcIndentWidth(LiCItemInfo *begin, LiCItemInfo *end)
{
    if (begin == nullptr || end == nullptr)
        return 0;
    LiCItemInfo *stop = nullptr;
    bool leading = true;
    for (LiCItemInfo *e = end->back;; e = e->back) {
        const int kind = kindAt(e);
        if (leading && isWordKind(kind)) {
            // passed over
        } else {
            leading = false;
            if (kind == LIC_TOK_NEWLINE ||
                (kind == LIC_TOK_BRACKET && !e->isList && e->data != nullptr &&
                 strcmp(static_cast<char *>(e->data), "(") == 0)) {
                stop = e;
                break;
            }
        }
        // Begin itself has been looked at by now, so the entry before it decides. That may be the
        // list header, which is why the test below reads it through kindAt.
        if (e == begin) {
            stop = begin->back;
            break;
        }
    }
    if (kindAt(stop) != LIC_TOK_NEWLINE)
        return 0;
    size_t sum = 0;
    for (LiCItemInfo *e = stop->forw; e != end; e = e->forw) {
        if (LiC_isWordLike(e) || e->type == LIC_TOK_BRACKET)
            break;
        sum += width(e);
    }
    return static_cast<int>(sum);
}

// Puts missing blanks between adjoining values and, with a positive perLine, starts a continuation
// line after that many values: with 2, the values a b c d become a b and c d. A null begin means
// the whole list, with its last entry as end whatever was passed. A return of -1 leaves the edits
// made so far in place.
int LiC_formatValueLines(ListHead *list, LiCItemInfo *begin, LiCItemInfo *end, int perLine,
                         int indent)
{
    // Every edit below links into the list.
    if (list == nullptr)
        return -1;
    if (begin == nullptr) {
        begin = LIC_FIRST(LiCItemInfo, list);
        end = reinterpret_cast<LiCItemInfo *>(list->back);
        if (begin == LIC_END(LiCItemInfo, list))
            return 0;
    }
    if (end == nullptr)
        return -1;
    int count = 0;
    for (LiCItemInfo *cur = begin; cur != end; cur = cur->forw) {
        LiCItemInfo *next = cur->forw;
        if (LiC_isWordLike(cur) && LiC_isWordLike(next)) {
            // Two texts or two lists side by side need a blank, while a text next to a list stays
            // joined. The exception is the run text, list, text, list, where a blank after the
            // first list separates the two pairs.
            bool blank = cur->isList == next->isList;
            if (!blank && cur != begin && cur != end->back) {
                LiCItemInfo *before = cur->back;
                LiCItemInfo *after = next->forw;
                blank = next != end && LiC_isWordLike(before) && LiC_isWordLike(after) &&
                        before->isList == 0 && cur->isList == 1 && next->isList == 0 &&
                        after->isList == 1;
            }
            if (blank) {
                LiCItemInfo *sp = LiC_putTempItemEntry(LIC_TOK_BLANK, " ", nullptr);
                if (sp == nullptr)
                    return -1;
                listInsertEntryBehind(list, reinterpret_cast<ListEntry *>(cur),
                                      reinterpret_cast<ListEntry *>(sp));
            }
        }
        // Pieces that adjoin without a blank count as one value, at the last piece, so a text
        // joined to a list raises the count by one.
        if (perLine <= 0 || !LiC_isWordLike(cur) || LiC_isWordLike(cur->forw))
            continue;
        if (++count < perLine)
            continue;
        LiCItemInfo *stop = cur->forw;
        while (stop != end && !LiC_isWordLike(stop))
            stop = stop->forw;
        // A value as the range's end keeps its blank: removing it would join two values.
        if (stop == end && LiC_isWordLike(end))
            return 0;
        // Blanks, old newlines and other entries up to the next value are dropped, so only the new
        // continuation separates the two.
        while (cur->forw != stop) {
            LiCItemInfo *gone = cur->forw;
            listRemoveEntry(list, reinterpret_cast<ListEntry *>(gone));
            LiC_freeItemInfoEntry(gone);
        }
        if (stop == end)
            return 0;
        LiCItemInfo *last = LiC_insertContinuation(list, cur, indent);
        if (last == nullptr)
            return -1;
        // The scan goes on behind the inserted entries, so they are not counted or broken again.
        cur = last;
        count = 0;
    }
    return 0;
}

} // extern "C"
