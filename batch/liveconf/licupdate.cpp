// Key update and member removal inside one item, keeping the file's layout.
#include <cstdlib>
#include <cstring>
#include <string>
#include <strings.h>

#include "base/runtime/log.h"
#include "base/runtime/util.h"
#include "batch/liveconf/licedit.h"
#include "batch/liveconf/liclookup.h"
#include "batch/liveconf/lictoken.h"

namespace
{

// Logs at error level that call, made on behalf of who, did not succeed. It changes no result, so
// the caller still has to return its own failure code.
void failed(const char *who, const char *call)
{
    qz_logMsg(LOG_ERR, "%s: %s() failed.", who, call);
}

// Item entries are linked through the generic list calls by casting them to ListEntry. The new
// entry belongs to list from here on and is released with it.
void insertAfter(ListHead *list, LiCItemInfo *pos, LiCItemInfo *e)
{
    listInsertEntryBehind(list, reinterpret_cast<ListEntry *>(pos),
                          reinterpret_cast<ListEntry *>(e));
}

// The data of an entry is a list head when isList is set and a character string otherwise, so the
// flag has to be tested before the cast. The answer is null for a plain word.
ListHead *subOf(LiCItemInfo *e)
{
    return e != nullptr && e->isList ? static_cast<ListHead *>(e->data) : nullptr;
}

// The end of a line of values: its line end, the list's closing bracket or the list's end.
bool endsLine(const LiCItemInfo *e, const ListHead *list)
{
    // The comparison with the list head comes first because the head is no item entry and has no
    // type to read.
    if (e == reinterpret_cast<const LiCItemInfo *>(list) || e->type == LIC_TOK_NEWLINE)
        return true;
    // Only closing brackets count. After an opening "(" or "[" values may still follow on the same
    // line.
    return e->type == LIC_TOK_BRACKET && !e->isList && e->data != nullptr &&
           (strcmp(static_cast<const char *>(e->data), ")") == 0 ||
            strcmp(static_cast<const char *>(e->data), "]") == 0);
}

// Lays out the whole nested list of an entry, with no range and no measured widths. An entry
// without a nested list needs no layout and counts as success.
int formatInside(LiCItemInfo *listEntry)
{
    ListHead *sub = subOf(listEntry);
    return sub != nullptr ? LiC_formatValueLines(sub, nullptr, nullptr, 0, 0) : 0;
}

// The parsed values, one by one, as value entries after pos in list: the last one inserted.
LiCItemInfo *insertValues(ListHead *list, LiCItemInfo *pos, ListHead *parsed, LiCItemInfo **first)
{
    // The messages carry the name of the public function, since this helper runs on its behalf.
    static const char self[] = "LiC_updateOneKeyInItem";
    *first = nullptr;
    // The loop ends when LiC_getFirstValidValue finds no further value in parsed. For "u1 u2"
    // after an entry that is no word, it inserts u1, a blank and u2, sets first to u1 and returns
    // u2. If there was no value at all, pos comes back unchanged and first stays null, which the
    // caller must tell apart from the null returned on failure.
    for (;;) {
        LiCItemInfo *value = LiC_putTempItemEntry(LIC_TOK_VALUE, nullptr, nullptr);
        if (value == nullptr) {
            failed(self, "LiC_putTempItemEntry");
            return nullptr;
        }
        if (LiC_getFirstValidValue(value, parsed) != 0) {
            // The entry made for this round was not linked in yet, so it has to be freed here.
            LiC_freeItemInfoEntry(value);
            return pos;
        }
        // A word directly followed by a list (USER_SHARES and its shares) stays joined.
        if (LiC_isWordLike(pos) && pos->isList == value->isList) {
            LiCItemInfo *blank = LiC_putTempItemEntry(LIC_TOK_BLANK, " ", nullptr);
            if (blank == nullptr) {
                // value is still outside the list at this point and would leak. Values inserted in
                // earlier rounds stay in the list.
                LiC_freeItemInfoEntry(value);
                failed(self, "LiC_putTempItemEntry");
                return nullptr;
            }
            insertAfter(list, pos, blank);
            pos = blank;
        }
        insertAfter(list, pos, value);
        pos = value;
        if (*first == nullptr)
            *first = value;
    }
}

} // namespace

extern "C" {

// Replaces the value of key in item, or adds the key when the item lacks it. The layout of the old
// value is measured first, then the new text is parsed and put in its place, then the result is
// formatted with those measures. Returns 0 when done or when an argument is missing, -1 on
// failure. After a failure the item may already have lost the old value, because nothing is rolled
// back.
int LiC_updateOneKeyInItem(LiCItem *item, const char *key, const char *value)
{
    static const char self[] = "LiC_updateOneKeyInItem";
    if (item == nullptr || key == nullptr || value == nullptr || item->section == nullptr ||
        item->infoList == nullptr)
        return 0;
    const bool fairshare = strcmp(key, "FAIRSHARE") == 0;
    const char kind = item->section->kind;
    std::string text(value);
    if (text.empty()) {
        // An empty value means something different by layout. In an 'H' section the key's line is
        // removed, except in a "Limit" section, which keeps the key with "-". A 'V' section gets
        // "-" too, because its row still needs something in that column. An empty FAIRSHARE in an
        // 'H' section goes on and becomes "[]".
        if (kind == 'H' && !fairshare) {
            if (item->section->name == nullptr || strcasecmp(item->section->name, "Limit") != 0) {
                LiC_removeKeyLine(item->infoList, key);
                return 0;
            }
            text = "-";
        } else if (kind == 'V') {
            text = "-";
        }
    }
    // FAIRSHARE is stored inside an outer pair of brackets that the caller does not pass:
    // USER_SHARES[[u1, 5]] becomes [USER_SHARES[[u1, 5]]]. This must precede both the adding and
    // the parsing below, which use the wrapped text.
    if (fairshare)
        text = "[" + text + "]";
    LiCItemInfo *begin = nullptr, *end = nullptr;
    if (LiC_findEntryFromItem(item, key, &begin, &end) != 0) {
        if (LiC_addNewKeyToSection(item, key, text.c_str()) != 0) {
            failed(self, "LiC_addNewKeyToSection");
            return -1;
        }
        // Adding the key created new entries, so begin and end have to be looked up again before
        // the formatting can use them.
        if (LiC_findEntryFromItem(item, key, &begin, &end) != 0)
            return 0;
        if ((kind == 'V' && begin->isList) || fairshare)
            return formatInside(begin) == 0 ? 0 : -1;
        return LiC_formatValueLines(item->infoList, begin, end->forw, 0, 0) == 0 ? 0 : -1;
    }
    int popular, indent;
    // An answer of 0 means that the value is a bracketed one, so the measures are taken inside its
    // nested list and not along the item's own list. They must be taken now, because the old
    // entries are freed before the new ones are formatted.
    if (LiC_isBracketValue(key, begin) == 0) {
        ListHead *sub = subOf(begin);
        popular = LiC_calcPopularNumber(LIC_FIRST(LiCItemInfo, sub), LIC_END(LiCItemInfo, sub));
        indent = LiC_calcIndentWidth(LIC_FIRST(LiCItemInfo, sub), LIC_END(LiCItemInfo, sub));
    } else {
        popular = LiC_calcPopularNumber(begin, end->forw);
        indent = LiC_calcIndentWidth(begin, end->forw);
    }
    // The tokenizer takes a writable buffer, and text is needed unchanged further down for
    // LiC_isMultiValueText.
    std::string copy(text);
    ListHead *parsed = LiC_createBracketValue(item->section, copy.data());
    if (parsed == nullptr) {
        failed(self, "LiC_createBracketValue");
        return -1;
    }
    int rc = 0;
    if (kind == 'H') {
        // begin is freed by the removal on the next line, so the place for the new values is
        // remembered by the entry before it. The removal ends before end->forw, which keeps what
        // follows the old value.
        LiCItemInfo *prev = begin->back;
        LiC_removeEntries(item->infoList, begin, end->forw, LiC_freeItemInfoEntry);
        LiCItemInfo *first = nullptr;
        LiCItemInfo *last = insertValues(item->infoList, prev, parsed, &first);
        // A null last is a failure, while a null first with a valid last means that the text held
        // no values and nothing needs formatting.
        if (last == nullptr) {
            rc = -1;
        } else if (first != nullptr) {
            if (strcasecmp(key, "FAIRSHARE") == 0) {
                // The inserted values may begin with a word such as USER_SHARES, so the first
                // nested list among them is looked for. The search stops at last->forw, so it
                // cannot run on into the next key. Inside that list the first and last entries are
                // left out of the range to format.
                LiCItemInfo *shares = first;
                while (shares != last->forw && !shares->isList)
                    shares = shares->forw;
                ListHead *sub = shares != last->forw ? subOf(shares) : nullptr;
                if (sub != nullptr)
                    rc = LiC_formatValueLines(sub, LIC_FIRST(LiCItemInfo, sub)->forw,
                                              reinterpret_cast<LiCItemInfo *>(sub->back), popular,
                                              indent);
            } else {
                rc = LiC_formatValueLines(item->infoList, first, last->forw, popular, indent);
            }
        }
    } else {
        // A single value is written into the existing entry begin, so the row keeps its entry and
        // its place among the columns. Several values turn the same entry into a nested list
        // instead.
        if (LiC_isMultiValueText(text.c_str()) != 0) {
            if (LiC_getFirstValidValue(begin, parsed) != 0) {
                failed(self, "LiC_getFirstValidValue");
                rc = -1;
            }
        } else {
            // The old content is released according to isList before data is overwritten, since
            // afterwards nothing would point to it.
            if (begin->isList)
                LiC_freeItemInfoList(subOf(begin));
            else
                free(begin->data);
            begin->data = parsed;
            begin->isList = 1;
            // The entry now owns the parsed list. Clearing the pointer keeps the release at the
            // end from freeing a list that the item still uses.
            parsed = nullptr;
            rc = formatInside(begin);
        }
    }
    LiC_freeItemInfoList(parsed);
    return rc;
}

// Takes the members listed in values out of the value of key. It first settles the range of
// entries that holds the members, then finds and unlinks one match after another, and treats the
// last remaining member separately. A missing key and a member that is not there both count as
// done and give 0.
int LiC_rmOneKeyInItem(LiCItem *item, const char *attrKey, const char *key, const char *values)
{
    static const char self[] = "LiC_rmOneKeyInItem";
    if (item == nullptr || key == nullptr || values == nullptr || item->section == nullptr)
        return 0;
    LiCItemInfo *begin = nullptr, *end = nullptr;
    if (LiC_findEntryFromItem(item, key, &begin, &end) != 0) {
        if (LiC_debugOn())
            qz_logMsg(LOG_DEBUG, "%s: can't find the key:<%s>", self, key);
        return 0;
    }
    ListHead *list = item->infoList;
    const char kind = item->section->kind;
    const bool fairshare = strcmp(key, "FAIRSHARE") == 0;
    ListHead *rangeList = list;
    LiCItemInfo *first = nullptr, *stop = nullptr;
    // Depending on the layout, the members lie inside a bracketed value's nested list, along the
    // item's own list, or in a single column entry that is first turned into a nested list.
    // rangeList names the list that holds them, and the removals must go through it.
    if (LiC_isBracketValue(key, begin) == 0) {
        rangeList = subOf(begin);
        first = LIC_FIRST(LiCItemInfo, rangeList);
        stop = reinterpret_cast<LiCItemInfo *>(rangeList->back);
    } else if (kind == 'H') {
        // first is the entry before the first value. It is not a member itself, so it remains a
        // usable start of the range after the first value has been removed and freed.
        first = begin->back;
        stop = end->forw;
    } else {
        LiCItemInfo *multi = LiC_createMuliValueList(list, begin, begin);
        if (multi == nullptr) {
            failed(self, "LiC_contructMultiValueEntry");
            return -1;
        }
        // The wrapped entry stands for the column from here on, so begin and end must both follow
        // it.
        begin = end = multi;
        rangeList = subOf(multi);
        LiCItemInfo *only = LIC_FIRST(LiCItemInfo, rangeList)->forw;
        // An entry that LiC_isEmptyValue answers with 0 is taken out beforehand, so that it is not
        // counted as a member. first and stop are read only after this.
        if (LiC_isWordLike(only) && LiC_isEmptyValue(only) == 0) {
            listRemoveEntry(rangeList, reinterpret_cast<ListEntry *>(only));
            LiC_freeItemInfoEntry(only);
        }
        first = LIC_FIRST(LiCItemInfo, rangeList);
        stop = reinterpret_cast<LiCItemInfo *>(rangeList->back);
    }
    // The list head serves as the end mark. stop moves on to the next bracket or newline, or to
    // the head, so blanks after the last value fall inside the range.
    auto *rangeEnd = reinterpret_cast<LiCItemInfo *>(rangeList);
    while (stop != rangeEnd && stop->type != LIC_TOK_BRACKET && stop->type != LIC_TOK_NEWLINE)
        stop = stop->forw;

    // A horizontal key: the newline that ends its value, and its key entry.
    LiCItemInfo *lineEnd = nullptr, *keyEntry = nullptr;
    // Both entries are looked up before anything is removed, because removing the first value of
    // an unbracketed key frees begin. They are needed when the last member goes and the key's
    // whole line with it.
    if (kind == 'H') {
        // With a bracketed value first lies in the nested list, where the key's newline cannot be
        // found, so the walk starts at begin in the item's own list.
        LiCItemInfo *from = rangeList == list ? first : begin;
        for (LiCItemInfo *e = from; e != reinterpret_cast<LiCItemInfo *>(list); e = e->forw) {
            if (e->type == LIC_TOK_KEY && e != from)
                break;
            if (e->type == LIC_TOK_NEWLINE) {
                // A value may run over several lines, so the last newline before the next key
                // wins. The walk stops early at a newline followed by a comment, so that removing
                // the key does not take that comment along.
                lineEnd = e;
                if (e->forw != reinterpret_cast<LiCItemInfo *>(list) &&
                    e->forw->type == LIC_TOK_COMMENT)
                    break;
            }
        }
        if (lineEnd == nullptr || from->type == LIC_TOK_KEY) {
            qz_logMsg(LOG_ERR, "%s: the value of the key <%s> doesn't contain the line feed", self,
                      key);
            return -1;
        }
        // The nearest key entry before the value is the one that owns it.
        for (LiCItemInfo *e = begin->back; e != reinterpret_cast<LiCItemInfo *>(list); e = e->back)
            if (e->type == LIC_TOK_KEY) {
                keyEntry = e;
                break;
            }
        if (keyEntry == nullptr) {
            qz_logMsg(LOG_ERR, "%s: can't find the key:<%s>", self, key);
            return -1;
        }
    }
    std::string text(values);
    ListHead *parsed = LiC_createBracketValue(item->section, text.data());
    if (parsed == nullptr) {
        failed(self, "LiC_createBracketValue");
        return -1;
    }
    bool done = false;
    // done stops the outer loop too, because the entries that begin, first and stop refer to may
    // be freed once the last member is gone.
    for (auto *want = LIC_FIRST(LiCItemInfo, parsed); !done && want != LIC_END(LiCItemInfo, parsed);
         want = want->forw) {
        if (!LiC_isWordLike(want))
            continue;
        // The search repeats for the same word until nothing matches, so duplicates go as well:
        // taking u1 from "u1 u2 u1" leaves "u2".
        for (;;) {
            LiCItemInfo *found = LiC_itemInfoListExist(attrKey, first, stop, want);
            if (found == nullptr)
                break;
            // The count is taken before the removal, so 1 means that found is the only value left.
            if (LiC_countValues(first, stop) <= 1) {
                // The key's last member goes.
                if (kind == 'V') {
                    if (begin->isList)
                        LiC_freeItemInfoList(subOf(begin));
                    else
                        free(begin->data);
                    // The column may not become empty, so the entry turns back into a plain word
                    // "-". The text is a heap copy because entry data is released with free().
                    begin->isList = 0;
                    begin->data = putstr_("-");
                } else if (fairshare) {
                    // FAIRSHARE keeps its line and its outer brackets: only what lies between the
                    // first and last entries of the nested list goes.
                    ListHead *sub = subOf(begin);
                    if (sub != nullptr)
                        LiC_removeEntries(sub, LIC_FIRST(LiCItemInfo, sub)->forw,
                                          reinterpret_cast<LiCItemInfo *>(sub->back),
                                          LiC_freeItemInfoEntry);
                } else {
                    // Going back to the entry after the previous newline, or to the start of the
                    // list, takes the key's indentation along. Removing up to lineEnd->forw
                    // includes the newline itself, so no blank line remains.
                    LiCItemInfo *from = keyEntry;
                    while (from->back != reinterpret_cast<LiCItemInfo *>(list) &&
                           from->back->type != LIC_TOK_NEWLINE)
                        from = from->back;
                    LiC_removeEntries(list, from, lineEnd->forw, LiC_freeItemInfoEntry);
                }
                done = true;
                break;
            }
            // The neighbours are read before found is freed, and the clean-up below works from
            // them.
            LiCItemInfo *before = found->back;
            LiCItemInfo *after = found->forw;
            listRemoveEntry(rangeList, reinterpret_cast<ListEntry *>(found));
            LiC_freeItemInfoEntry(found);
            // An administrator may be followed directly by a bracketed list, as in u1[full]. That
            // list belongs to the name and has to go with it, or it would attach to the member
            // before.
            if ((strcmp(key, "GROUP_ADMIN") == 0 || strcmp(key, "ADMIN") == 0) &&
                after != rangeEnd && LiC_isWordList(after)) {
                LiCItemInfo *next = after->forw;
                listRemoveEntry(rangeList, reinterpret_cast<ListEntry *>(after));
                LiC_freeItemInfoEntry(after);
                after = next;
            }
            // Removing the blanks behind the member leaves those in front as the separator: "a b
            // c" without b becomes "a c".
            while (after != rangeEnd && after->type == LIC_TOK_BLANK) {
                LiCItemInfo *next = after->forw;
                listRemoveEntry(rangeList, reinterpret_cast<ListEntry *>(after));
                LiC_freeItemInfoEntry(after);
                after = next;
            }
            // The last value of its line takes the blanks that set it off from the one before.
            if (endsLine(after, rangeList)) {
                // Taking b from "a b" at a line's end would leave a blank behind a. The walk goes
                // back over blanks and tabs, and they are removed only if a word precedes them, so
                // the indentation of a line stays. before may be one of the freed blanks and is
                // therefore moved to that word.
                LiCItemInfo *word = before;
                while (word != rangeEnd &&
                       (word->type == LIC_TOK_BLANK || word->type == LIC_TOK_TAB))
                    word = word->back;
                if (word != before && word != rangeEnd && LiC_isWordLike(word)) {
                    LiC_removeEntries(rangeList, word->forw, after, LiC_freeItemInfoEntry);
                    before = word;
                }
            }
            if (first == nullptr || first == rangeEnd)
                first = LIC_FIRST(LiCItemInfo, rangeList);
            LiC_tidyAfterRemoval(rangeList, before, first);
        }
    }
    LiC_freeItemInfoList(parsed);
    return 0;
}

} // extern "C"
