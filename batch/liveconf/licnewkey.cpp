// New rows and new keys of configuration sections, and the default values that fill them.
#include <cstdlib>
#include <cstring>
#include <string>
#include <strings.h>

#include "base/runtime/hash.h"
#include "base/runtime/log.h"
#include "base/runtime/util.h"
#include "batch/liveconf/licctx.h"
#include "batch/liveconf/licedit.h"
#include "batch/liveconf/lictoken.h"
#include "batch/liveconf/licwrite.h"

namespace
{

// A key name and the text that a cell gets when no value was given for it.
struct DefaultValue {
    const char *key;
    const char *value;
};

// Searched without regard to case by defaultFor. The text "()" is special: LiC_set2DefaultValue
// turns it into a sub-list, while the others are stored as plain text.
const DefaultValue kDefaults[] = {
    {"MXJ", "()"},         {"model", "!"},   {"type", "!"},    {"server", "1"},
    {"r1m", "()"},         {"mem", "()"},    {"swp", "()"},    {"RESOURCES", "()"},
    {"nd", "()"},          {"REXPRI", "()"}, {"CHKPNT", "()"}, {"DISPATCH_WINDOW", "()"},
    {"EXIT_RATE", "()"},   {"JL/U", "()"},   {"MIG", "()"},    {"io", "()"},
    {"it", "()"},          {"ls", "()"},     {"pg", "()"},     {"r15s", "()"},
    {"r15m", "()"},        {"tmp", "()"},    {"ut", "()"},     {"USER_SHARES", "()"},
    {"GROUP_ADMIN", "()"},
};

// Picks the default text for a key. In a Host section everything but model, type and server gets
// "()", listed or not. Elsewhere an unlisted key gets "-", so a key "foo" yields "()" in Host and
// "-" in other sections. A section without a name counts as not Host.
const char *defaultFor(const LiCSection *section, const char *keyName)
{
    const bool host = section->name != nullptr && strcasecmp(section->name, "Host") == 0;
    if (host && strcasecmp(keyName, "model") != 0 && strcasecmp(keyName, "type") != 0 &&
        strcasecmp(keyName, "server") != 0)
        return "()";
    const char *value = "-";
    for (const DefaultValue &d : kDefaults)
        if (strcasecmp(d.key, keyName) == 0)
            value = d.value;
    return value;
}

void failed(const char *who, const char *call)
{
    qz_logMsg(LOG_ERR, "%s: %s() failed.", who, call);
}

void insertAfter(ListHead *list, LiCItemInfo *pos, LiCItemInfo *e)
{
    listInsertEntryBehind(list, reinterpret_cast<ListEntry *>(pos),
                          reinterpret_cast<ListEntry *>(e));
}

// Searches backwards, so the line end and other tokens behind the row's last value are passed
// over. Returns NULL for a row without a value token.
LiCItemInfo *lastValue(ListHead *list)
{
    for (auto *e = reinterpret_cast<LiCItemInfo *>(list->back); e != LIC_END(LiCItemInfo, list);
         e = e->back)
        if (e->type == LIC_TOK_VALUE)
            return e;
    return nullptr;
}

// The parsed value text into entry: one word as its text, several as its sub-list.
int setParsedValue(LiCSection *section, LiCItemInfo *entry, const char *value, const char *who)
{
    // The parser takes a writable buffer, so it works on a copy and the caller's value stays as it
    // is.
    std::string text(value);
    ListHead *parsed = LiC_createBracketValue(section, text.data());
    if (parsed == nullptr)
        return -1;
    // Nonzero means a single word here: "4" has its text put into entry and the parsed list is
    // dropped, while "a b" keeps the list.
    if (LiC_isMultiValueText(value) != 0) {
        const int rc = LiC_getFirstValidValue(entry, parsed);
        LiC_freeItemInfoList(parsed);
        if (rc != 0)
            failed(who, "LiC_getFirstValidValue");
        return rc;
    }
    // The old content must be released according to the old isList, before data and isList are
    // replaced. From here on entry owns parsed.
    if (entry->isList)
        LiC_freeItemInfoList(static_cast<ListHead *>(entry->data));
    else
        free(entry->data);
    entry->data = parsed;
    entry->isList = 1;
    return 0;
}

// Adds a column to a table-like section: first the title, then one cell in each item row, so that
// titles and cells stay aligned. The row that is item gets value and the others get the key's
// default. item must be the very record the item table holds, because rows are matched by pointer.
int addVerticalKey(LiCItem *item, const char *key, const char *value)
{
    static const char self[] = "LiC_addNewKeyToSection";
    LiCSection *section = item->section;
    ListHead *titles = section->titleList;
    LiCItemInfo *lastTitle = nullptr;
    // Looks for the last title word from the back, so the new title lands before a trailing line
    // end or comment.
    for (auto *e = titles != nullptr ? reinterpret_cast<LiCItemInfo *>(titles->back) : nullptr;
         e != nullptr && e != LIC_END(LiCItemInfo, titles); e = e->back)
        if (e->type == LIC_TOK_WORD) {
            lastTitle = e;
            break;
        }
    if (lastTitle == nullptr) {
        failed(self, "LiC_putTempItemEntry");
        return -1;
    }
    LiCItemInfo *tab = LiC_putTempItemEntry(LIC_TOK_BLANK, "\t", nullptr);
    LiCItemInfo *title = LiC_putTempItemEntry(LIC_TOK_WORD, key, nullptr);
    if (tab == nullptr || title == nullptr) {
        // Neither token is in a list yet, so both are freed by hand; LiC_freeItemInfoEntry accepts
        // the one that may be NULL.
        LiC_freeItemInfoEntry(tab);
        LiC_freeItemInfoEntry(title);
        failed(self, "LiC_putTempItemEntry");
        return -1;
    }
    insertAfter(titles, lastTitle, tab);
    insertAfter(titles, tab, title);
    section->titleCount++;
    HashTable *items = LiC_getContext()->itemTable;
    // The title tokens must already hold the new key when this walk starts, since the title line's
    // text is rendered from them. With titles "A B" and key "C" the line becomes "A B", a tab and
    // "C", followed by whatever stood behind "B".
    for (auto *l = LIC_FIRST(LiCLineEntry, section->lineList);
         l != LIC_END(LiCLineEntry, section->lineList); l = l->forw) {
        if (l->type == LIC_LINE_TITLE) {
            char *text = LiC_getStringFromItemInfoEntry(LIC_FIRST(LiCItemInfo, titles),
                                                        LIC_END(LiCItemInfo, titles));
            if (text == nullptr) {
                failed(self, "LiC_getStringFromItemInfoList");
                return -1;
            }
            // The old text is freed only after the new one has been rendered, so a failed
            // rendering leaves the line with its previous text.
            free(l->data);
            l->data = text;
            continue;
        }
        if (l->type != LIC_LINE_ITEM)
            continue;
        if (l->data == nullptr) {
            qz_logMsg(LOG_ERR, "%s: lineEntry->data null", self);
            return -1;
        }
        // An item line holds only the item's key; the row's tokens live in the record found under
        // that key in the item table.
        HashEntry *h = h_findEnt_(items, static_cast<char *>(l->data));
        if (h == nullptr) {
            qz_logMsg(LOG_ERR, "%s: can't find the <%s>", self, static_cast<char *>(l->data));
            return -1;
        }
        auto *row = static_cast<LiCItem *>(h->data);
        if (row == nullptr || row->infoList == nullptr) {
            qz_logMsg(LOG_ERR, "%s: inValid hEntPtr", self);
            return -1;
        }
        LiCItemInfo *last = lastValue(row->infoList);
        if (last == nullptr) {
            qz_logMsg(LOG_ERR, "%s: not valid value", self);
            return -1;
        }
        LiCItemInfo *gap = LiC_putTempItemEntry(LIC_TOK_BLANK, "\t", nullptr);
        LiCItemInfo *cell = LiC_putTempItemEntry(LIC_TOK_VALUE, nullptr, nullptr);
        // The cell gets its title before it is linked, so a failed copy can still be undone by
        // freeing the two loose tokens.
        if (gap == nullptr || cell == nullptr || (cell->title = putstr_(key)) == nullptr) {
            LiC_freeItemInfoEntry(gap);
            LiC_freeItemInfoEntry(cell);
            failed(self, "LiC_putTempItemEntry");
            return -1;
        }
        // Placed right behind the last value, which puts the cell under the new last title and
        // ahead of the row's line end.
        insertAfter(row->infoList, last, gap);
        insertAfter(row->infoList, gap, cell);
        // The cell is already linked and has no data yet; both calls fill it in place and leave
        // its title alone.
        const int rc = row == item ? setParsedValue(section, cell, value, self)
                                   : LiC_set2DefaultValue(section, cell, key);
        if (rc != 0) {
            if (row != item)
                failed(self, "LiC_set2DefaultValue");
            return -1;
        }
    }
    return 0;
}

} // namespace

extern "C" {

// Replaces the entry's data with the default for keyName: "server" gives the text "1", "MXJ" a
// sub-list made from "()". The title is not set, so the caller has to do that. Returns -1 for a
// NULL argument or a failure.
int LiC_set2DefaultValue(LiCSection *section, LiCItemInfo *entry, const char *keyName)
{
    static const char self[] = "LiC_set2DefaultValue";
    if (section == nullptr || entry == nullptr || keyName == nullptr)
        return -1;
    const char *value = defaultFor(section, keyName);
    if (entry->isList)
        LiC_freeItemInfoList(static_cast<ListHead *>(entry->data));
    else
        free(entry->data);
    // Reset before anything can fail, so that on an error return the entry holds no freed pointer
    // and can still be freed normally.
    entry->data = nullptr;
    entry->isList = 0;
    if (strcmp(value, "()") == 0) {
        ListHead *sub = listCreate("multiValueList");
        if (sub == nullptr) {
            failed(self, "listCreate");
            return -1;
        }
        std::string text(value);
        if (LiC_fillListWithOneItem(text.data(), sub, section, 1, nullptr) != 0) {
            LiC_freeItemInfoList(sub);
            failed(self, "listCreate");
            return -1;
        }
        // Ownership of sub passes to entry only once it has been filled; until then the error path
        // above frees it.
        entry->data = sub;
        entry->isList = 1;
        return 0;
    }
    if ((entry->data = putstr_(value)) == nullptr) {
        failed(self, "putstr_");
        return -1;
    }
    return 0;
}

// Creates the row for itemKey in a 'V' section, or resets an existing one, with a default cell
// under each title word. Outside Host, titles "type foo MXJ" give "!", "-" and the sub-list for
// "()", separated by tabs. The returned record belongs to the item table; NULL means a wrong
// argument or a failure.
LiCItem *LiC_CreateEmptyItemInSection(LiCSection *section, const char *itemKey)
{
    static const char self[] = "LiC_CreateEmptyItemInSection";
    LiCModel *model = LiC_getContext();
    if (section == nullptr || itemKey == nullptr || section->kind != 'V' || model == nullptr ||
        section->lineList == nullptr)
        return nullptr;
    // After the last comment, title or item line: trailing empty lines and End stay behind.
    LiCLineEntry *at = nullptr;
    // The search for the insertion point runs from the back, so the first match is the last such
    // line of the section.
    for (auto *l = reinterpret_cast<LiCLineEntry *>(section->lineList->back);
         l != LIC_END(LiCLineEntry, section->lineList); l = l->back)
        if (l->type == LIC_LINE_COMMENT || l->type == LIC_LINE_TITLE || l->type == LIC_LINE_ITEM) {
            at = l;
            break;
        }
    int isNew = 0;
    HashEntry *h = h_addEnt_(model->itemTable, itemKey, &isNew);
    if (h == nullptr) {
        failed(self, "h_addEnt");
        return nullptr;
    }
    LiCLineEntry *line = nullptr;
    // Pointers to the old record that a caller still holds become invalid here. Only the line is
    // carried over, which keeps the object's place in the file.
    if (!isNew && h->data != nullptr) {
        // The object keeps its line; its row starts again from the defaults.
        auto *old = static_cast<LiCItem *>(h->data);
        line = old->line;
        LiC_freeItemRecord(old);
        // The table must not keep pointing at the freed record if one of the next allocations
        // fails.
        h->data = nullptr;
    }
    ListHead *list = listCreate("itemInfoList");
    if (list == nullptr) {
        failed(self, "listCreate");
        return nullptr;
    }
    LiCItem *item = LiC_createTempItem(section, line, list);
    if (item == nullptr) {
        LiC_freeItemInfoList(list);
        failed(self, "calloc");
        return nullptr;
    }
    // From here on the table owns the item, so the error returns below do not free it or its list.
    h->data = item;
    bool first = true;
    for (auto *t = LIC_FIRST(LiCItemInfo, section->titleList);
         section->titleList != nullptr && t != LIC_END(LiCItemInfo, section->titleList);
         t = t->forw) {
        // Blanks, line ends and comments among the title tokens get no cell; only plain words name
        // a column.
        if (t->type != LIC_TOK_WORD || t->isList)
            continue;
        // The separator goes before each cell except the first, so the row has no leading or
        // trailing tab.
        if (!first && LiC_putTempItemEntry(LIC_TOK_BLANK, "\t", list) == nullptr) {
            failed(self, "LiC_putTempItemEntry");
            return nullptr;
        }
        first = false;
        LiCItemInfo *cell = LiC_putTempItemEntry(LIC_TOK_VALUE, nullptr, list);
        if (cell == nullptr) {
            failed(self, "LiC_putTempItemEntry");
            return nullptr;
        }
        if (LiC_set2DefaultValue(section, cell, static_cast<char *>(t->data)) != 0) {
            failed(self, "LiC_set2DefaultValue");
            return nullptr;
        }
        if ((cell->title = putstr_(static_cast<char *>(t->data))) == nullptr) {
            failed(self, "putstr_");
            return nullptr;
        }
    }
    // The line end has to be the last token of the row; addVerticalKey later inserts new cells
    // ahead of it.
    if (LiC_putTempItemEntry(LIC_TOK_NEWLINE, licLineEnd(), list) == nullptr) {
        failed(self, "LiC_putTempItemEntry");
        return nullptr;
    }
    // Only a row without an earlier line gets a new one, and only then does itemCount grow; a
    // reset row must not be counted twice.
    if (line == nullptr) {
        // The line's text is the item key, by which addVerticalKey finds the row again in the item
        // table.
        line = LiC_putTempLineEntry(LIC_LINE_ITEM, itemKey, nullptr);
        if (line == nullptr) {
            failed(self, "LiC_putTempLineEntry");
            return nullptr;
        }
        if (at != nullptr)
            listInsertEntryBehind(section->lineList, reinterpret_cast<ListEntry *>(at),
                                  reinterpret_cast<ListEntry *>(line));
        else
            listInsertEntryAtHead(section->lineList, reinterpret_cast<ListEntry *>(line));
        section->itemCount++;
    }
    item->line = line;
    return item;
}

// Adds a key the item does not have yet, in the form its section uses: a key=value line for 'H', a
// new column for 'V'. It does not look for an existing key, so the caller has to check that first.
// Returns 0 or -1.
int LiC_addNewKeyToSection(LiCItem *item, const char *key, const char *value)
{
    static const char self[] = "LiC_addNewKeyToSection";
    if (item == nullptr || item->section == nullptr || key == nullptr || value == nullptr) {
        qz_logMsg(LOG_ERR, "%s: null pItem, key or value", self);
        return -1;
    }
    // An empty value counts as success and changes nothing, so not even a title is added.
    if (value[0] == '\0')
        return 0;
    // A FAIRSHARE value is written with USER_SHARES in front and no separator: "[a,1]" becomes
    // "USER_SHARES[a,1]". The comparison is case-sensitive.
    const std::string written =
        strcmp(key, "FAIRSHARE") == 0 ? "USER_SHARES" + std::string(value) : std::string(value);
    if (item->section->kind == 'H') {
        ListHead *pair = listCreate("new key-value pair");
        if (pair == nullptr) {
            failed(self, "listCreate");
            return -1;
        }
        // The pair is written out as a file line, for example "MXJ=4" plus the line end, and then
        // tokenized, so the new tokens come from the tokenizer like any others.
        std::string line = std::string(key) + "=" + written + licLineEnd();
        // Tokenizing into a separate list means that a failure leaves the item's own tokens
        // unchanged.
        if (LiC_fillListWithOneItem(line.data(), pair, item->section, 0, nullptr) != 0) {
            LiC_freeItemInfoList(pair);
            failed(self, "LiC_fillListWithOneItem");
            return -1;
        }
        listMoveAllToBack(item->infoList, pair);
        // The tokens must have left pair by now, because this frees whatever is still on it.
        LiC_freeItemInfoList(pair);
        return 0;
    }
    // Passes the adjusted text, not value, so the USER_SHARES prefix applies in both section
    // forms.
    if (item->section->kind == 'V')
        return addVerticalKey(item, key, written.c_str());
    qz_logMsg(LOG_ERR, "%s: wrong section type <%c>", self, item->section->kind);
    return -1;
}

} // extern "C"
