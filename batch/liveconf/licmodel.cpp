// The configuration file model's records: constructors, temporary records and destructors.
#include "batch/liveconf/licmodel.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/runtime/log.h"
#include "base/runtime/util.h"
#include "batch/liveconf/licctx.h"
#include "batch/liveconf/licwrite.h"

namespace
{

// A nonzero persist check mode silences the failure logs of the comment, empty-line and
// LiC_putLineEntry paths. The return values stay the same, so callers must still test them.
bool quiet()
{
    return LiC_getPersistCheckMode() != 0;
}

void failed(const char *who, const char *call)
{
    qz_logMsg(LOG_ERR, "%s: %s() failed.", who, call);
}

// A record of type T with a copy of text (none for NULL); NULL when memory runs out, after
// the log line that names who and the call that failed.
template <typename T> T *newWithText(const char *who, const char *text, char *T::*field)
{
    // calloc leaves the remaining fields zero, so a record dropped half-built can go through the
    // free functions: NULL pointers and an isList of 0 need no special handling there.
    auto *rec = static_cast<T *>(calloc(1, sizeof(T)));
    if (rec == nullptr) {
        failed(who, "calloc");
        return nullptr;
    }
    if (text != nullptr && (rec->*field = putstr_(text)) == nullptr) {
        failed(who, "putstr_");
        free(rec);
        return nullptr;
    }
    return rec;
}

// Adapter for listDestroy, which hands over generic ListEntry pointers. The cast relies on forw
// and back being the first members of the record, in ListEntry's order.
void freeItemInfoLink(ListEntry *entry)
{
    LiC_freeItemInfoEntry(reinterpret_cast<LiCItemInfo *>(entry));
}

// For the lines inside a section, whose data is plain text. Lines of a file's list need
// freeFileLineLink instead, because their data may be a whole section.
void freeLineLink(ListEntry *entry)
{
    LiC_freeLineEntry(reinterpret_cast<LiCLineEntry *>(entry));
}

void freeFileLineLink(ListEntry *entry)
{
    LiC_freeFileLineEntry(reinterpret_cast<LiCLineEntry *>(entry));
}

// Newline is not in this set, so a line end counts as part of a word for LiC_isMultiValueText.
bool isBlankLike(char c)
{
    return c == ' ' || c == '\t' || c == '\b' || c == '\f';
}

// Shared by the three creators below. With logAlways false a failure is logged only when quiet()
// allows it; NULL text is accepted and leaves data NULL.
LiCLineEntry *lineEntry(const char *who, const char *text, int kind, bool logAlways)
{
    auto *e = static_cast<LiCLineEntry *>(calloc(1, sizeof(LiCLineEntry)));
    if (e != nullptr && text != nullptr && (e->data = putstr_(text)) == nullptr) {
        free(e);
        e = nullptr;
    }
    if (e == nullptr) {
        if (logAlways || !quiet())
            failed(who, "calloc");
        return nullptr;
    }
    e->type = kind;
    return e;
}

} // namespace

extern "C" {

int LiC_writeError = 0;

LiCLineEntry *LiC_createSectionLineEntry(const char *text, int kind)
{
    return lineEntry("LiC_createSectionLineEntry", text, kind, true);
}

LiCLineEntry *LiC_createCommentsEntry(const char *text)
{
    return lineEntry("LiC_createCommentsEntry", text, LIC_LINE_COMMENT, false);
}

LiCLineEntry *LiC_createEmptyEntry(const char *text)
{
    return lineEntry("LiC_createEmptyEntry", text, LIC_LINE_EMPTY, false);
}

// Appends a comment, inactive or empty line to list. Returns -1 for a NULL list, a failed
// allocation or another kind, since e then stays NULL.
int LiC_putLineEntry(ListHead *list, int kind, const char *text)
{
    static const char self[] = "LiC_putLineEntry";
    if (list == nullptr) {
        if (!quiet())
            qz_logMsg(LOG_ERR, "%s: destination line list is NULL.", self);
        return -1;
    }
    LiCLineEntry *e = nullptr;
    // An inactive line goes through the comment creator and is therefore stored with type
    // LIC_LINE_COMMENT; the distinction is lost from here on.
    if (kind == LIC_LINE_COMMENT || kind == LIC_LINE_INACTIVE)
        e = LiC_createCommentsEntry(text);
    else if (kind == LIC_LINE_EMPTY)
        e = LiC_createEmptyEntry(text);
    if (e == nullptr) {
        if (!quiet())
            qz_logMsg(
                LOG_ERR,
                "%s: lineEntry by LiC_createCommentsEntry or LiC_createEmptyEntry or is NULL.",
                self);
        return -1;
    }
    listInsertEntryAtBack(list, reinterpret_cast<ListEntry *>(e));
    return 0;
}

// Builds the lines of a new section in file order: Begin, the title if titleText is given, the
// item, End. For "Host" the first text is "Begin Host" plus the line end. The caller owns the
// list; *itemOut points into it and is written only on success.
ListHead *LiC_createEntireSectionLineList(const char *sectionName, const char *itemText,
                                          const char *titleText, LiCLineEntry **itemOut)
{
    static const char self[] = "LiC_createEntireSectionLineList";
    // The 8 leaves room for "Begin ", which is 6 characters, the terminating zero and one more.
    // The longest name accepted is thus LIC_NAME_SIZE - 8 = 4344 characters.
    if (sectionName == nullptr || strlen(sectionName) + 8 > LIC_NAME_SIZE)
        return nullptr;
    ListHead *list = listCreate("sectionLineList");
    if (list == nullptr) {
        failed(self, "listCreate");
        return nullptr;
    }
    const std::string begin = std::string("Begin ") + sectionName + licLineEnd();
    const std::string end = std::string("End ") + sectionName + licLineEnd();
    LiCLineEntry *item = nullptr;
    // Each step runs only if the one before it succeeded, so a single cleanup below frees whatever
    // lines were already appended.
    bool good = LiC_putTempLineEntry(LIC_LINE_BEGIN, begin.c_str(), list) != nullptr;
    if (good && titleText != nullptr)
        good = LiC_putTempLineEntry(LIC_LINE_TITLE, titleText, list) != nullptr;
    if (good)
        good = (item = LiC_putTempLineEntry(LIC_LINE_ITEM, itemText, list)) != nullptr;
    if (good)
        good = LiC_putTempLineEntry(LIC_LINE_END, end.c_str(), list) != nullptr;
    if (!good) {
        failed(self, "LiC_putTempLineEntry");
        listDestroy(list, freeLineLink);
        return nullptr;
    }
    if (itemOut != nullptr)
        *itemOut = item;
    return list;
}

// Creates a token and appends it to list, or returns it detached for a NULL list, in which case
// the caller must insert or free it. NULL text gives a token without data, to be filled later as
// LiC_CreateEmptyItemInSection does.
LiCItemInfo *LiC_putTempItemEntry(int kind, const char *text, ListHead *list)
{
    // Used here only for a zeroed record: the helper copies text into char * fields, while data is
    // a void *, so the text is copied separately below.
    auto *e = newWithText<LiCItemInfo>("LiC_putTempItemEntry", nullptr, &LiCItemInfo::title);
    if (e == nullptr)
        return nullptr;
    if (text != nullptr) {
        char *copy = putstr_(text);
        if (copy == nullptr) {
            failed("LiC_putTempItemEntry", "putstr_");
            free(e);
            return nullptr;
        }
        e->data = copy;
    }
    e->type = kind;
    if (list != nullptr)
        listInsertEntryAtBack(list, reinterpret_cast<ListEntry *>(e));
    return e;
}

// Same contract as LiC_putTempItemEntry, for lines: a NULL list leaves the new entry with the
// caller. Failures are logged whatever the persist check mode.
LiCLineEntry *LiC_putTempLineEntry(int kind, const char *text, ListHead *list)
{
    auto *e = static_cast<LiCLineEntry *>(calloc(1, sizeof(LiCLineEntry)));
    if (e == nullptr) {
        failed("LiC_putTempLineEntry", "calloc");
        return nullptr;
    }
    if (text != nullptr && (e->data = putstr_(text)) == nullptr) {
        failed("LiC_putTempLineEntry", "putstr_");
        free(e);
        return nullptr;
    }
    e->type = kind;
    if (list != nullptr)
        listInsertEntryAtBack(list, reinterpret_cast<ListEntry *>(e));
    return e;
}

// Copies only the name; the lists and owner are stored as given. LiC_freeSection later frees
// titleList and lineList, so both pass to the section on success and stay with the caller when
// NULL is returned. titleCount starts at 0.
LiCSection *LiC_createTempSection(const char *name, int kind, ListHead *titleList,
                                  ListHead *lineList, int itemCount, ListHead *fileLines,
                                  LiCLineEntry *owner)
{
    auto *s = newWithText<LiCSection>("LiC_createTempSection", name, &LiCSection::name);
    if (s == nullptr)
        return nullptr;
    s->kind = static_cast<char>(kind);
    s->titleList = titleList;
    s->lineList = lineList;
    s->itemCount = itemCount;
    s->fileLines = fileLines;
    s->owner = owner;
    return s;
}

// The record takes over infoList, which LiC_freeItemRecord frees, but merely refers to section and
// line.
LiCItem *LiC_createTempItem(LiCSection *section, LiCLineEntry *line, ListHead *infoList)
{
    auto *item = static_cast<LiCItem *>(calloc(1, sizeof(LiCItem)));
    if (item == nullptr) {
        failed("LiC_createTempItem", "calloc");
        return nullptr;
    }
    item->section = section;
    item->line = line;
    item->infoList = infoList;
    return item;
}

int LiC_isMultiValueText(const char *text)
{
    if (text == nullptr)
        return -1;
    // Trims both ends first, so that padding around one word does not count as a separator. For "
    // a b " the range becomes 2 to 5, and the blank at index 3 gives 0; " abc " has no inner blank
    // and gives -1.
    size_t b = 0, e = strlen(text);
    while (b < e && isBlankLike(text[b]))
        b++;
    while (e > b && isBlankLike(text[e - 1]))
        e--;
    for (size_t i = b; i < e; i++)
        if (isBlankLike(text[i]) || text[i] == '[')
            return 0;
    return -1;
}

// Breaks a logical line behind after by adding a blank, a backslash, a line end and, for a
// positive indent, that many spaces. Returns the last token added, where the caller can go on
// inserting: the padding for indent 4, the line end for indent 0.
LiCItemInfo *LiC_insertContinuation(ListHead *list, LiCItemInfo *after, int indent)
{
    if (list == nullptr || after == nullptr)
        return nullptr;
    const std::string pad(indent > 0 ? static_cast<size_t>(indent) : 0, ' ');
    struct Piece {
        int kind;
        const char *text;
    } pieces[] = {{LIC_TOK_BLANK, " "},
                  {LIC_TOK_CONT, "\\"},
                  {LIC_TOK_NEWLINE, licLineEnd()},
                  {LIC_TOK_BLANK, pad.c_str()}};
    const int count = indent > 0 ? 4 : 3;
    LiCItemInfo *last = after;
    for (int i = 0; i < count; i++) {
        LiCItemInfo *e = LiC_putTempItemEntry(pieces[i].kind, pieces[i].text, nullptr);
        if (e == nullptr)
            return nullptr;
        // Inserting behind last, not behind after, keeps the pieces in order; otherwise they would
        // come out reversed.
        listInsertEntryBehind(list, reinterpret_cast<ListEntry *>(last),
                              reinterpret_cast<ListEntry *>(e));
        last = e;
    }
    return last;
}

void LiC_freeRawLine(LiCRawLine *line)
{
    if (line == nullptr)
        return;
    free(line->text);
    free(line);
}

void LiC_freeLineEntry(LiCLineEntry *entry)
{
    if (entry == nullptr)
        return;
    free(entry->data);
    free(entry);
}

// Drops the text but keeps the entry linked in its list. data must be text here, not a section.
void LiC_clearLineEntryText(LiCLineEntry *entry)
{
    if (entry == nullptr)
        return;
    free(entry->data);
    entry->data = nullptr;
}

// Frees a token with its title and data. isList decides how data is released, so it must change
// together with data. Sub-lists come back here through LiC_freeItemInfoList, which handles nesting
// to any depth.
void LiC_freeItemInfoEntry(LiCItemInfo *entry)
{
    if (entry == nullptr)
        return;
    free(entry->title);
    if (entry->isList)
        LiC_freeItemInfoList(static_cast<ListHead *>(entry->data));
    else
        free(entry->data);
    free(entry);
}

void LiC_freeItemInfoList(ListHead *list)
{
    if (list != nullptr)
        listDestroy(list, freeItemInfoLink);
}

// Leaves the section and the line alone, because the line belongs to the section's lineList.
// LiC_CreateEmptyItemInSection depends on this when it reuses the line of a replaced row.
void LiC_freeItemRecord(LiCItem *item)
{
    if (item == nullptr)
        return;
    LiC_freeItemInfoList(item->infoList);
    free(item);
}

// Frees the titles, lines and name, but not fileLines or owner, which only refer to the
// surrounding file. Item records are not touched either: an item line holds just the key.
void LiC_freeSection(LiCSection *section)
{
    if (section == nullptr)
        return;
    LiC_freeItemInfoList(section->titleList);
    if (section->lineList != nullptr)
        listDestroy(section->lineList, freeLineLink);
    free(section->name);
    free(section);
}

// The type check guards the cast, as data is a section only for LIC_LINE_SECTION. Clearing data
// afterwards keeps the entry usable and prevents a second free of the same section.
void LiC_freeSectionOfEntry(LiCLineEntry *entry)
{
    if (entry == nullptr || entry->type != LIC_LINE_SECTION)
        return;
    LiC_freeSection(static_cast<LiCSection *>(entry->data));
    entry->data = nullptr;
}

// Frees a line of a file's list, including the whole section when the line stands for one.
void LiC_freeFileLineEntry(LiCLineEntry *entry)
{
    if (entry == nullptr)
        return;
    if (entry->type == LIC_LINE_SECTION)
        LiC_freeSectionOfEntry(entry);
    else
        free(entry->data);
    free(entry);
}

void LiC_freeFileLineList(ListHead *list)
{
    if (list != nullptr)
        listDestroy(list, freeFileLineLink);
}

} // extern "C"
