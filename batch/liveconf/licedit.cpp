// Value-list editing primitives: value kinds, parenthesised lists, member insertion, removals
// and the tidy-up that keeps no empty continuation line behind.
#include "batch/liveconf/licedit.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <strings.h>

#include "base/runtime/log.h"
#include "base/runtime/util.h"
#include "batch/liveconf/liclookup.h"
#include "batch/liveconf/lictoken.h"

namespace
{

// Edits configuration values held as a ring of token entries whose list head doubles as the end
// marker, so walks compare against the head cast to an entry. Those casts need the links of
// LiCItemInfo to lie where ListEntry has them. Callers test a value, wrap it as a nested list, or
// add and remove entries; LiC_tidyAfterRemoval then drops a line or continuation mark left without
// a value. The exported tests answer 0 for yes and -1 for no.
bool isKind(const LiCItemInfo *e, int kind)
{
    return LiC_entryKind(e) == kind;
}

bool bracketText(const LiCItemInfo *e, const char *text)
{
    return isKind(e, LIC_TOK_BRACKET) && !e->isList && e->data != nullptr &&
           strcmp(static_cast<char *>(e->data), text) == 0;
}

void insertAfter(ListHead *list, LiCItemInfo *pos, LiCItemInfo *e)
{
    listInsertEntryBehind(list, reinterpret_cast<ListEntry *>(pos),
                          reinterpret_cast<ListEntry *>(e));
}

void unlinkAndFree(ListHead *list, LiCItemInfo *e)
{
    listRemoveEntry(list, reinterpret_cast<ListEntry *>(e));
    LiC_freeItemInfoEntry(e);
}

// A newline that a continuation mark precedes, over blanks and tabs.
bool continuedNewline(const LiCItemInfo *nl, const ListHead *list)
{
    for (const LiCItemInfo *p = nl->back; p != reinterpret_cast<const LiCItemInfo *>(list);
         p = p->back) {
        if (p->type == LIC_TOK_BLANK || p->type == LIC_TOK_TAB)
            continue;
        return p->type == LIC_TOK_CONT;
    }
    return false;
}

// A blank or tab entry of list (not its head).
bool isSpacing(const LiCItemInfo *e, const ListHead *list)
{
    return e != reinterpret_cast<const LiCItemInfo *>(list) &&
           (e->type == LIC_TOK_BLANK || e->type == LIC_TOK_TAB);
}

void putFailed(const char *who)
{
    qz_logMsg(LOG_ERR, "%s: %s() failed.", who, "LiC_putTempItemEntry");
}

} // namespace

extern "C" {

// Answers 0 when the nested list holds an opening parenthesis or a further nested list, otherwise
// -1; a square bracket counts only under the exact key FAIRSHARE.
int LiC_isBracketValue(const char *key, LiCItemInfo *entry)
{
    if (entry == nullptr || !entry->isList || entry->data == nullptr)
        return -1;
    auto *sub = static_cast<ListHead *>(entry->data);
    const bool fairshare = key != nullptr && strcmp(key, "FAIRSHARE") == 0;
    for (auto *e = LIC_FIRST(LiCItemInfo, sub); e != LIC_END(LiCItemInfo, sub); e = e->forw) {
        if (bracketText(e, "(") || (fairshare && bracketText(e, "[")) || e->isList)
            return 0;
    }
    return -1;
}

// Renders the entry to text, trims it and answers 0 if nothing, a lone - or a lone ! is left. A
// null entry or text also gives -1, so -1 does not prove that a value is there.
int LiC_isEmptyValue(LiCItemInfo *entry)
{
    if (entry == nullptr)
        return -1;
    // The entry alone, linked or not.
    char *text = entry->isList
                     ? LiC_getStringFromItemInfoList(static_cast<ListHead *>(entry->data))
                     : putstr_(entry->data != nullptr ? static_cast<char *>(entry->data) : "");
    if (text == nullptr)
        return -1;
    int len = 0;
    const char *start = LiC_trimValue(text, &len);
    // Copied before text is freed, because start may point into it.
    const std::string kept = start != nullptr ? std::string(start, static_cast<size_t>(len)) : "";
    free(text);
    return kept.empty() || kept == "-" || kept == "!" ? 0 : -1;
}

// Counts up to but not including to, which must lie ahead of from in the ring.
int LiC_countValues(LiCItemInfo *from, LiCItemInfo *to)
{
    int n = 0;
    for (LiCItemInfo *e = from; e != nullptr && e != to; e = e->forw)
        n += LiC_isWordLike(e);
    return n;
}

// Wraps begin to end, both included, into a new list entry that takes their place. With begin or
// list null it returns an unlinked entry holding just the two brackets. Both brackets are made
// before list is touched, so a null return leaves it as it was.
LiCItemInfo *LiC_createMuliValueList(ListHead *list, LiCItemInfo *begin, LiCItemInfo *end)
{
    static const char self[] = "LiC_createMuliValueList";
    LiCItemInfo *value = LiC_putTempItemEntry(LIC_TOK_VALUE, nullptr, nullptr);
    if (value == nullptr) {
        putFailed(self);
        return nullptr;
    }
    value->isList = 1;
    ListHead *sub = listCreate("multiValue");
    if (sub == nullptr) {
        qz_logMsg(LOG_ERR, "%s: %s() failed.", self, "listCreate");
        LiC_freeItemInfoEntry(value);
        return nullptr;
    }
    value->data = sub;
    if (LiC_putTempItemEntry(LIC_TOK_BRACKET, "(", sub) == nullptr) {
        putFailed(self);
        LiC_freeItemInfoEntry(value);
        return nullptr;
    }
    LiCItemInfo *closing = LiC_putTempItemEntry(LIC_TOK_BRACKET, ")", nullptr);
    if (closing == nullptr) {
        putFailed(self);
        LiC_freeItemInfoEntry(value);
        return nullptr;
    }
    if (begin != nullptr && list != nullptr) {
        listInsertEntryBefore(list, reinterpret_cast<ListEntry *>(begin),
                              reinterpret_cast<ListEntry *>(value));
        if (end == nullptr)
            end = begin;
        LiCItemInfo *last = nullptr;
        for (LiCItemInfo *e = begin;;) {
            // Read before the entry is relinked into sub, which changes its forw.
            LiCItemInfo *next = e->forw;
            listRemoveEntry(list, reinterpret_cast<ListEntry *>(e));
            listInsertEntryAtBack(sub, reinterpret_cast<ListEntry *>(e));
            last = e;
            if (e == end)
                break;
            e = next;
        }
        // The moved value hands its column to the list that now holds it.
        value->title = last->title;
        last->title = nullptr;
        if (last->type == LIC_TOK_VALUE)
            last->type = LIC_TOK_WORD;
    }
    listInsertEntryAtBack(sub, reinterpret_cast<ListEntry *>(closing));
    return value;
}

// Puts added behind the last value of the range, after a blank, or on a new continuation line once
// the last line holds popular values; popular 0 never breaks. A null begin means the whole list.
// On -1 added was not linked and stays with the caller.
int LiC_insertMember(ListHead *list, LiCItemInfo *begin, LiCItemInfo *end, int popular, int indent,
                     LiCItemInfo *added)
{
    if (list == nullptr || added == nullptr)
        return -1;
    if (begin == nullptr) {
        begin = LIC_FIRST(LiCItemInfo, list);
        end = LIC_END(LiCItemInfo, list);
    }
    if (end == begin) {
        insertAfter(list, begin, added);
        return 0;
    }
    LiCItemInfo *anchor = nullptr;
    int members = 0;
    bool bracketSeen = false;
    // Walking backwards, the first word-like entry met becomes the anchor, and members counts the
    // values on its line. The first bracket met is taken for the closing one; the second ends the
    // walk and is the anchor if no value stood between, so () becomes ( x).
    for (LiCItemInfo *e = end->back; e != reinterpret_cast<LiCItemInfo *>(list); e = e->back) {
        if (isKind(e, LIC_TOK_BRACKET)) {
            if (bracketSeen) {
                if (anchor == nullptr)
                    anchor = e;
                break;
            }
            bracketSeen = true;
        } else if (isKind(e, LIC_TOK_NEWLINE) && members > 0) {
            break;
        } else if (LiC_isWordLike(e)) {
            if (anchor == nullptr)
                anchor = e;
            members++;
        }
        if (e == begin)
            break;
    }
    if (anchor == nullptr) {
        insertAfter(list, begin, added);
        return 0;
    }
    // With popular 3, a last line of a b c sends the next value to a new line, while a b still
    // takes it.
    if (popular != 0 && members >= popular) {
        LiCItemInfo *last = LiC_insertContinuation(list, anchor, indent);
        if (last == nullptr)
            return -1;
        insertAfter(list, last, added);
        return 0;
    }
    LiCItemInfo *blank = LiC_putTempItemEntry(LIC_TOK_BLANK, " ", nullptr);
    if (blank == nullptr)
        return -1;
    insertAfter(list, anchor, blank);
    insertAfter(list, blank, added);
    return 0;
}

// Removes from up to but not including to, stopping at the head as well. With freeFn null only the
// entry itself is released, not what its data points to.
void LiC_removeEntries(ListHead *list, LiCItemInfo *from, LiCItemInfo *to, LiCEntryFree freeFn)
{
    if (list == nullptr || from == nullptr || to == nullptr)
        return;
    for (LiCItemInfo *e = from; e != to && e != reinterpret_cast<LiCItemInfo *>(list);) {
        LiCItemInfo *next = e->forw;
        listRemoveEntry(list, reinterpret_cast<ListEntry *>(e));
        if (freeFn != nullptr)
            freeFn(e);
        else
            free(e);
        e = next;
    }
}

// Removes lines whose key matches, ignoring case, together with the continuation lines of the
// value.
void LiC_removeKeyLine(ListHead *list, const char *key)
{
    if (list == nullptr || key == nullptr)
        return;
    auto *sentinel = reinterpret_cast<LiCItemInfo *>(list);
    for (LiCItemInfo *k = LIC_FIRST(LiCItemInfo, list); k != sentinel;) {
        if (k->type != LIC_TOK_KEY || k->isList || k->data == nullptr ||
            strcasecmp(static_cast<char *>(k->data), key) != 0) {
            k = k->forw;
            continue;
        }
        LiCItemInfo *stop = nullptr;
        for (LiCItemInfo *e = k->forw; e != sentinel; e = e->forw)
            if (e->type == LIC_TOK_NEWLINE && !continuedNewline(e, list)) {
                stop = e;
                break;
            }
        if (stop == nullptr)
            return;
        LiCItemInfo *from = k;
        while (from->back != sentinel && from->back->type != LIC_TOK_NEWLINE)
            from = from->back;
        LiCItemInfo *next = stop->forw;
        // With A=1, B=2 and C=3 on three lines, removing B takes the break after A up to the one
        // after B, which then ends A's line.
        if (from->back != sentinel) {
            // The line break in front goes; the one that ended the value stays.
            LiC_removeEntries(list, from->back, stop, LiC_freeItemInfoEntry);
            next = stop;
        } else {
            LiC_removeEntries(list, from, stop->forw, LiC_freeItemInfoEntry);
        }
        k = next;
    }
}

void LiC_removeDashValues(ListHead *list)
{
    if (list == nullptr)
        return;
    for (LiCItemInfo *e = LIC_FIRST(LiCItemInfo, list); e != LIC_END(LiCItemInfo, list);) {
        LiCItemInfo *next = e->forw;
        if (LiC_isWordLike(e) && !e->isList && e->data != nullptr &&
            strcmp(static_cast<char *>(e->data), "-") == 0)
            unlinkAndFree(list, e);
        e = next;
    }
}

// Finds the stretch around before that holds no value, from lineStart up to end, and frees it. A
// word-like entry met on either side ends the call with nothing changed. start, if met, bounds the
// backward search and stays.
void LiC_tidyAfterRemoval(ListHead *list, LiCItemInfo *before, LiCItemInfo *start)
{
    if (list == nullptr || before == nullptr)
        return;
    auto *sentinel = reinterpret_cast<LiCItemInfo *>(list);
    LiCItemInfo *lineStart = nullptr;
    bool afterEqOrBracket = false;
    for (LiCItemInfo *e = before;; e = e->back) {
        if (e == sentinel) {
            lineStart = LIC_FIRST(LiCItemInfo, list);
            break;
        }
        if (e == start) {
            lineStart = e->forw;
            break;
        }
        if (LiC_isWordLike(e))
            return;
        if (e->type == LIC_TOK_EQUALS || e->type == LIC_TOK_BRACKET) {
            lineStart = e->forw;
            afterEqOrBracket = true;
            break;
        }
        if (e->type == LIC_TOK_NEWLINE) {
            // A continued break stays, as it still carries the value on; an ordinary one goes, so
            // the emptied line vanishes with it.
            lineStart = continuedNewline(e, list) ? e->forw : e;
            break;
        }
    }
    bool continuation = false;
    LiCItemInfo *end = before->forw;
    for (; end != sentinel; end = end->forw) {
        if (LiC_isWordLike(end))
            return;
        if (end->type == LIC_TOK_NEWLINE || end->type == LIC_TOK_BRACKET)
            break;
        if (end->type == LIC_TOK_CONT)
            continuation = true;
    }
    // The emptied line is itself continued, so its break goes too and the line before runs on into
    // the next: with a, b and c on continued lines, dropping b leaves a continued by c.
    if (end != sentinel && end->type == LIC_TOK_NEWLINE && continuedNewline(end, list)) {
        end = end->forw;
        continuation = true;
    }
    // Behind an equals sign or bracket the next value is pulled up, even over line breaks; a key,
    // a bracket or the head met first means there is none, and end stays.
    if (afterEqOrBracket) {
        LiCItemInfo *w = end;
        while (w != sentinel && !LiC_isWordLike(w) && w->type != LIC_TOK_BRACKET &&
               w->type != LIC_TOK_KEY)
            w = w->forw;
        if (w != sentinel && LiC_isWordLike(w))
            end = w;
    }
    // The emptied line was the last of its value, so the mark on the line before would now join it
    // to whatever follows. With a continued by b, dropping b also takes that mark and its break,
    // leaving a and the final line break.
    if (!continuation) {
        for (LiCItemInfo *p = lineStart->back; p != sentinel; p = p->back) {
            if (p->type == LIC_TOK_EQUALS || p->type == LIC_TOK_BRACKET)
                break;
            if (p->type == LIC_TOK_CONT) {
                // The blanks that set the mark off the last value go with it.
                lineStart = p;
                while (isSpacing(lineStart->back, list) && lineStart->back->back != sentinel &&
                       LiC_isWordLike(lineStart->back->back))
                    lineStart = lineStart->back;
                break;
            }
        }
    }
    if (lineStart != end)
        LiC_removeEntries(list, lineStart, end, LiC_freeItemInfoEntry);
}

// Works in place and keeps the length; a zero c matches nothing, because the loop ends there.
int LiC_replaceChar(char *text, char c)
{
    if (text == nullptr)
        return -1;
    for (char *p = text; *p != '\0'; p++)
        if (*p == c)
            *p = ' ';
    return 0;
}

} // extern "C"
