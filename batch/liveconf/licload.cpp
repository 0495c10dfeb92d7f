// The configuration loader: conditional blocks replayed to a line listener that rebuilds the
// file as line entries, sections and items.
#include "batch/liveconf/licload.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/runtime/log.h"
#include "base/runtime/util.h"
#include "batch/liveconf/liclookup.h"
#include "batch/liveconf/licreadextra.h"
#include "batch/liveconf/lictoken.h"

namespace
{

// Parsed conditional blocks are replayed here as single lines, and the sections and items of the
// configuration model are built from them. LiC_feedConfLines walks the blocks and hands each line
// to LiC_lineListenerFunc, which joins continued lines, classifies the result and collects a
// section's raw lines until its End. LiC_createSectionEntry then turns those lines into line
// entries, and LiC_putItemToTable enters the items under name@section keys, which the line entries
// hold as text. The steps share gListener, so one file has to be finished, by finishFile or
// LiC_loaderReset, before another is fed.
constexpr char kNoNameOutOfTime[] = "#NO_NAME_OUTOFTIME";

// The listener's state: one file at a time.
struct Listener {
    int fileId = 0;
    bool havePending = false;
    // A logical line whose continuation is still awaited; havePending tells whether one is open.
    std::string pending;
    // Taken from the first physical line of the logical line; continuation lines do not change it.
    int pendingActive = 1;
    bool inSection = false;
    std::string sectionName;
    // Owned here and created with the first line of a section. It is a bare pointer, so it must go
    // through dropSectionLines before the struct is overwritten.
    ListHead *sectionLines = nullptr; // "sectionOrgLineList"
    // Lines of the file being fed that its blocks do not hold, and the next one to place.
    LicReadExtras extras;
    // Index into extras.lines. The entries have to stand in ascending line order, since
    // placeExtras stops at the first one that is not yet due.
    size_t nextExtra = 0;
};

Listener gListener;

bool quiet()
{
    return LiC_getPersistCheckMode() != 0;
}

bool traceOn()
{
    return !quiet() && LiC_debugOn();
}

// Callback for listDestroy. The cast holds only while a LiCRawLine begins with the list links.
void freeRawLink(ListEntry *entry)
{
    LiC_freeRawLine(reinterpret_cast<LiCRawLine *>(entry));
}

void dropSectionLines()
{
    if (gListener.sectionLines != nullptr)
        listDestroy(gListener.sectionLines, freeRawLink);
    // Cleared so that the next section line creates a new list and a repeated call does nothing.
    gListener.sectionLines = nullptr;
}

// Makes a raw line with its own copy of the text. The caller owns it until it is put in a list; on
// failure nothing is left allocated.
LiCRawLine *newRawLine(const std::string &text, int active, int kind)
{
    auto *raw = static_cast<LiCRawLine *>(calloc(1, sizeof(LiCRawLine)));
    if (raw == nullptr)
        return nullptr;
    if ((raw->text = putstr_(text.c_str())) == nullptr) {
        free(raw);
        return nullptr;
    }
    raw->active = active;
    raw->kind = kind;
    return raw;
}

int noMemory(const char *who)
{
    if (!quiet())
        qz_logMsg(LOG_ERR, "%s: %s() failed.", who, "calloc");
    return -1;
}

// The second word of a Begin line.
std::string secondWord(const char *text)
{
    const char *p = text;
    // A backslash counts as blank, so a continuation mark is not taken into the word.
    auto blank = [](char c) {
        return c == ' ' || c == '\t' || c == '\b' || c == '\f' || c == '\r' || c == '\n' ||
               c == '\\';
    };
    while (*p != '\0' && blank(*p))
        p++;
    while (*p != '\0' && !blank(*p))
        p++;
    while (*p != '\0' && blank(*p))
        p++;
    const char *w = p;
    while (*p != '\0' && !blank(*p))
        p++;
    // "Begin Queue\n" gives "Queue"; a line of a single word gives an empty string.
    return std::string(w, static_cast<size_t>(p - w));
}

// The section's name from its Begin line. The batch readers take section words in any case:
// a registered section is known by its registered spelling, which its items' keys use.
std::string sectionNameOf(const char *beginLine)
{
    const std::string word = secondWord(beginLine);
    const int objectType = LiC_getObjectTypeBySection(word.c_str());
    // An unregistered section has type -1 and keeps the word as the file spells it.
    const char *registered = objectType >= 0 ? LiC_getSectionName(objectType) : nullptr;
    return registered != nullptr ? registered : word;
}

// Lines the loader cannot make a section of (a section never ended, an End or a row outside
// any section) stay in the file where they stand, as comment lines.
int keepAsComments(LiCLineListReg *reg, ListHead *rawLines)
{
    // With no destination list the lines are passed over and the result is still success.
    if (rawLines == nullptr || reg == nullptr || reg->lines == nullptr)
        return 0;
    for (auto *raw = LIC_FIRST(LiCRawLine, rawLines); raw != LIC_END(LiCRawLine, rawLines);
         raw = raw->forw)
        if (LiC_putLineEntry(reg->lines, LIC_LINE_COMMENT, raw->text) != 0)
            return -1;
    return 0;
}

// The directive lines that stand before physical line number lineNo.
int placeExtras(int fileId, int lineNo)
{
    auto &lines = gListener.extras.lines;
    while (gListener.nextExtra < lines.size() && lines[gListener.nextExtra].first < lineNo) {
        // The index moves on before the listener runs, so a line is not offered twice even if the
        // listener fails.
        const std::string &text = lines[gListener.nextExtra++].second;
        // text refers into gListener.extras, which a change of file would reset during the call.
        // That does not happen because LiC_feedConfLines has already set this fileId.
        const int rc = LiC_lineListenerFunc(fileId, text.c_str(), 1);
        if (rc != 0)
            return rc;
    }
    return 0;
}

int feed(int fileId, ConfHandle *conf, ConfBlock *block, int active)
{
    // This value survives only for a block with no branch, no line and no successor.
    int result = -1;
    // A branch is active when its own condition holds and the level around it is active.
    const bool hasCond = block->condition != nullptr;
    const bool holds = hasCond && LiC_isConditionTrue(conf, block->condition);
    if (block->thenBranch != nullptr) {
        // A branch that does not hold is fed too, marked inactive, so that its lines are kept in
        // the model. In an inactive level both branches are inactive whatever the condition says.
        result = feed(fileId, conf, block->thenBranch, active && hasCond && holds);
        if (result != 0)
            return result;
    }
    if (block->elseBranch != nullptr) {
        result = feed(fileId, conf, block->elseBranch, active && hasCond && !holds);
        if (result != 0)
            return result;
    }
    for (int i = 0; i < block->nLines; i++) {
        // Line i of the block is physical line firstLineNo + i: with firstLineNo 10 and i 2, the
        // extras numbered below 12 are placed first.
        if ((result = placeExtras(fileId, block->firstLineNo + i)) != 0)
            return result;
        result = LiC_lineListenerFunc(fileId, block->lines[i], active ? 1u : 0u);
        if (result != 0)
            return result;
    }
    // The next block is a sibling, so it gets the activity of this level and not that of a branch.
    if (block->next != nullptr)
        return feed(fileId, conf, block->next, active);
    return result;
}

// The end of the file being fed: what is still open stays in the file as it stood.
int finishFile()
{
    // Looked up by the listener's own file id, so callers run this before they switch to a new
    // one.
    LiCLineListReg *reg = LiC_getLineListRegistration(gListener.fileId);
    int rc = 0;
    // The file ended on a continued line. It cannot be completed or classified any more, so it is
    // kept as comment text.
    if (gListener.havePending) {
        const std::string text = gListener.pending;
        gListener.havePending = false;
        LiCRawLine *raw = newRawLine(text, gListener.pendingActive, LIC_LINE_COMMENT);
        if (raw == nullptr)
            return noMemory("LiC_lineListenerFunc");
        if (!gListener.inSection) {
            rc = reg != nullptr && reg->lines != nullptr
                     ? LiC_putLineEntry(reg->lines, LIC_LINE_COMMENT, raw->text)
                     : 0;
            LiC_freeRawLine(raw);
        } else if (gListener.sectionLines == nullptr &&
                   (gListener.sectionLines = listCreate("sectionOrgLineList")) == nullptr) {
            LiC_freeRawLine(raw);
            return noMemory("LiC_lineListenerFunc");
        } else {
            // Appended behind the section's other lines, so that keepAsComments below puts them
            // all back in file order.
            listInsertEntryAtBack(gListener.sectionLines, reinterpret_cast<ListEntry *>(raw));
        }
    }
    if (rc == 0 && gListener.inSection)
        rc = keepAsComments(reg, gListener.sectionLines);
    // Comes last, because the steps above still read the section's lines. It also sets the file id
    // back to 0, so callers that go on with a file must set theirs afterwards.
    LiC_loaderReset();
    return rc;
}

// The file's last line had no newline: its entry keeps none, so that it is written back so.
void leaveLastLineOpen(ListHead *lines)
{
    // An empty list is one whose back link points to the list head itself.
    if (lines == nullptr || lines->back == reinterpret_cast<ListEntry *>(lines))
        return;
    auto *last = reinterpret_cast<LiCLineEntry *>(lines->back);
    // When the file ends with a section, its last line is the last entry of the section's own
    // list.
    if (last->type == LIC_LINE_SECTION) {
        auto *section = static_cast<LiCSection *>(last->data);
        ListHead *own = section != nullptr ? section->lineList : nullptr;
        if (own == nullptr || own->back == reinterpret_cast<ListEntry *>(own))
            return;
        last = reinterpret_cast<LiCLineEntry *>(own->back);
    }
    // An item's line is its key; only lines kept as text are written from their text.
    if (last->type == LIC_LINE_ITEM || last->type == LIC_LINE_SECTION || last->data == nullptr)
        return;
    auto *text = static_cast<char *>(last->data);
    const size_t n = strlen(text);
    // Shortened in place. A carriage return before the newline stays: "End Queue\r\n" becomes "End
    // Queue\r".
    if (n > 0 && text[n - 1] == '\n')
        text[n - 1] = '\0';
}

// The line end a raw line closes with: a CRLF file's lines keep theirs.
const char *lineEndOf(const std::string &text)
{
    // The result is a string literal, so it stays valid after text is gone, and its strlen is the
    // number of characters to cut from the line.
    const size_t n = text.size();
    if (n >= 2 && text.compare(n - 2, 2, "\r\n") == 0)
        return "\r\n";
    return n >= 1 && text[n - 1] == '\n' ? "\n" : "";
}

// Tells a row that names nothing: the name is empty or a lone dash.
bool emptyOrDash(const char *name)
{
    return name[0] == '\0' || strcmp(name, "-") == 0;
}

// A line entry turned into a comment line holding text.
LiCLineEntry *storeAsComment(LiCLineEntry *entry, const char *text)
{
    // The old data is freed before text is copied, so text must not point into it. If the copy
    // fails the entry itself is freed, and the caller may only pass the null on.
    free(entry->data);
    entry->data = putstr_(text);
    entry->type = LIC_LINE_COMMENT;
    if (entry->data == nullptr) {
        free(entry);
        return nullptr;
    }
    return entry;
}

} // namespace

extern "C" {

void LiC_loaderReset(void)
{
    // Must precede the assignment below, which would otherwise overwrite the only pointer to the
    // section's lines.
    dropSectionLines();
    gListener = Listener();
    LiC_resetClassifier();
}

void LiC_normalizeCondition(char *text)
{
    if (text == nullptr || text[0] == '\0')
        return;
    char *hash = strchr(text, '#');
    // The comment is cut before the trim, so blanks in front of the '#' go as well: "night  #
    // late" becomes "night". Leading blanks stay.
    if (hash != nullptr)
        *hash = '\0';
    size_t n = strlen(text);
    while (n > 0 && strchr(" \t\n\v\f\r", text[n - 1]) != nullptr)
        text[--n] = '\0';
}

// Brings the reader's condition names into the form LiC_isConditionTrue compares with. That
// function normalizes only the condition it is given, so a name with a trailing blank would not
// match unless this ran first.
void LiC_normalizeConfConditions(ConfHandle *conf)
{
    if (conf == nullptr)
        return;
    for (int i = 0; i < conf->nConds; i++)
        if (conf->condNames[i] != nullptr && conf->condNames[i][0] != '\0')
            LiC_normalizeCondition(conf->condNames[i]);
}

int LiC_isConditionTrue(ConfHandle *conf, char *condition)
{
    if (conf == nullptr || condition == nullptr)
        return 0;
    // Changes the caller's text in place, so the block's own condition string is shortened.
    LiC_normalizeCondition(condition);
    for (int i = 0; i < conf->nConds; i++)
        if (conf->condNames[i] != nullptr && strcmp(conf->condNames[i], condition) == 0)
            return conf->condValues[i] != 0 ? 1 : 0;
    return 0;
}

int LiC_feedConfLines(int fileId, ConfHandle *conf, ConfBlock *block, int active)
{
    if (conf == nullptr || block == nullptr)
        return -1;
    // Taken before the persist test, so the extras are taken from conf even when nothing is going
    // to be fed.
    LicReadExtras extras = licTakeReadExtras(conf);
    if (!LiC_isPersistEnabled())
        return 0;
    if (fileId != gListener.fileId || gListener.havePending || gListener.inSection) {
        // Whatever an unfinished feed left belongs to its own file.
        finishFile();
        // Has to be set before the extras are stored: the first line would otherwise look like a
        // change of file to the listener, whose reset would drop them.
        gListener.fileId = fileId;
    }
    gListener.extras = std::move(extras);
    gListener.nextExtra = 0;
    LiCLineListReg *reg = LiC_getLineListRegistration(fileId);
    // The UTF-8 byte order mark becomes an entry of its own, ahead of all lines, and so does not
    // stick to the first line and disturb its classification.
    if (gListener.extras.byteOrderMark && reg != nullptr && reg->lines != nullptr &&
        LiC_putLineEntry(reg->lines, LIC_LINE_COMMENT, "\xEF\xBB\xBF") != 0)
        return -1;
    // Copied now because finishFile resets the listener together with its extras.
    const bool lastLineOpen = gListener.extras.lastLineOpen;
    int result = feed(fileId, conf, block, active);
    // No block line follows to trigger the remaining extras, so the highest bound flushes them.
    if (result == 0)
        result = placeExtras(fileId, INT_MAX);
    // Run even after a failed feed, so that a half-read section does not carry over to the next
    // file.
    const int rc = finishFile();
    if (lastLineOpen && result == 0 && rc == 0 && reg != nullptr)
        leaveLastLineOpen(reg->lines);
    // An error of the feed itself comes before one of the closing step.
    return result != 0 ? result : rc;
}

int LiC_lineListenerFunc(int fileId, const char *line, unsigned active)
{
    static const char self[] = "LiC_lineListenerFunc";
    if (fileId != gListener.fileId) {
        // A new file: what an unfinished one left stays in that file.
        finishFile();
        gListener.fileId = fileId;
    }
    LiCLineListReg *reg = LiC_getLineListRegistration(fileId);
    if (LiC_debugOn())
        qz_logMsg(LOG_DEBUG3, "%s: Flag:<%d> Line:<%s>", self, static_cast<int>(active),
                  line != nullptr ? line : "");
    if (line == nullptr)
        return -1;
    // One inactive line is enough to mark the whole file as depending on its conditions.
    if (active == 0 && reg != nullptr)
        reg->timeBased = 1;
    std::string text(line);
    // A bare End completes the open section's; outside a section it is kept as it stands.
    if ((text == "End" || text == "End\r") && gListener.inSection)
        text = "End " + gListener.sectionName + (text.size() > 3 ? "\r" : "");
    if (!gListener.havePending) {
        gListener.havePending = true;
        gListener.pending.clear();
        gListener.pendingActive = active != 0 ? 1 : 0;
    }
    // Lines arrive without their newline, so each gets one here, the last line included;
    // leaveLastLineOpen takes that one off again where the file had none.
    gListener.pending += text;
    gListener.pending += "\n";
    // Only the physical line just added decides whether the logical line goes on. If so, nothing
    // is classified yet.
    if (LiC_isContinuedLine(text.c_str()) != nullptr)
        return 0;

    std::string logical;
    // Moves the text out and leaves pending empty before the line is handled.
    logical.swap(gListener.pending);
    gListener.havePending = false;
    const int lineActive = gListener.pendingActive;
    int kind = LiC_classifyLine(logical.data());
    // Inactive wins over the kind found, so a Begin or End in an inactive branch neither opens nor
    // closes a section. Comments stay comments.
    if (lineActive == 0 && kind != LIC_LINE_COMMENT)
        kind = LIC_LINE_INACTIVE;

    if (kind == LIC_LINE_BEGIN) {
        // The earlier section never met its End. Its lines are put back as comments before the new
        // Begin starts a fresh list.
        if (gListener.inSection) {
            const int rc = keepAsComments(reg, gListener.sectionLines);
            dropSectionLines();
            if (rc != 0)
                return rc;
        }
        gListener.inSection = true;
        // Everything after the first six characters, the length of "Begin " with its blank: "Begin
        // Queue\n" leaves "Queue" once the line end is stripped. This text completes a bare End;
        // the model's section name comes from sectionNameOf.
        std::string name = logical.size() > 6 ? logical.substr(6) : std::string();
        while (!name.empty() && (name.back() == '\n' || name.back() == '\r'))
            name.pop_back();
        gListener.sectionName = name;
    }
    if (!gListener.inSection) {
        // Rows, titles and End lines outside any section stay as comment lines.
        if (kind != LIC_LINE_EMPTY && kind != LIC_LINE_INACTIVE)
            kind = LIC_LINE_COMMENT;
        ListHead *lines = reg != nullptr ? reg->lines : nullptr;
        // A file without a registered line list has its lines outside sections ignored without an
        // error.
        if (lines != nullptr && LiC_putLineEntry(lines, kind, logical.c_str()) != 0)
            return -1;
        return 0;
    }
    if (gListener.sectionLines == nullptr &&
        (gListener.sectionLines = listCreate("sectionOrgLineList")) == nullptr)
        return noMemory(self);
    LiCRawLine *raw = newRawLine(logical, lineActive, kind);
    if (raw == nullptr)
        return noMemory(self);
    listInsertEntryAtBack(gListener.sectionLines, reinterpret_cast<ListEntry *>(raw));
    if (kind == LIC_LINE_END) {
        // The section counts as closed and its raw lines are dropped whether or not the entry
        // could be built, so the next line starts outside any section.
        gListener.inSection = false;
        const int rc = LiC_putSectionEntry(reg, LIC_LINE_SECTION, gListener.sectionLines);
        dropSectionLines();
        if (rc != 0)
            return rc;
    }
    return 0;
}

int LiC_putSectionEntry(LiCLineListReg *reg, int kind, ListHead *rawLines)
{
    static const char self[] = "LiC_putSectionEntry";
    (void)kind;
    if (reg == nullptr || reg->lines == nullptr) {
        if (!quiet())
            qz_logMsg(LOG_ERR, "%s: destination line list is NULL.", self);
        return -1;
    }
    LiCLineEntry *entry = LiC_createSectionEntry(rawLines, reg);
    if (entry == nullptr) {
        if (!quiet())
            qz_logMsg(LOG_ERR, "%s: %s() failed.", self, "LiC_createSectionEntry");
        return -1;
    }
    // Linked only once the section is complete, so a failed build adds no entry to the file's
    // list.
    listInsertEntryAtBack(reg->lines, reinterpret_cast<ListEntry *>(entry));
    return 0;
}

LiCLineEntry *LiC_createSectionEntry(ListHead *rawLines, LiCLineListReg *reg)
{
    static const char self[] = "LiC_createSectionEntry";
    if (rawLines == nullptr || reg == nullptr)
        return nullptr;
    auto *section = static_cast<LiCSection *>(calloc(1, sizeof(LiCSection)));
    if (section == nullptr) {
        if (!quiet())
            qz_logMsg(LOG_ERR, "%s: section list is NULL.", self);
        return nullptr;
    }
    // Every section starts as 'H', where the lines together describe one item. A title line turns
    // it into 'V', where each row is an item.
    section->kind = 'H';
    auto *owner = static_cast<LiCLineEntry *>(calloc(1, sizeof(LiCLineEntry)));
    section->lineList = owner != nullptr ? listCreate("section->lineList") : nullptr;
    if (owner == nullptr || section->lineList == nullptr) {
        if (!quiet())
            qz_logMsg(LOG_ERR, "%s: %s() failed.", self,
                      owner == nullptr ? "calloc" : "listCreate");
        // The section is not yet attached to its owner, so the two are released separately.
        free(owner);
        LiC_freeSection(section);
        return nullptr;
    }
    owner->type = LIC_LINE_SECTION;
    owner->data = section;
    section->owner = owner;
    section->fileLines = reg->lines;
    // From here on the section hangs on its owner, so the failure paths hand over the owner alone.
    auto fail = [&]() -> LiCLineEntry * {
        LiC_freeFileLineEntry(owner);
        return nullptr;
    };

    // Set in an 'H' section once an item line has been seen: its single item is still to be built
    // when End comes.
    bool pending = false;
    int previousKind = LIC_LINE_COMMENT;
    int count = 0;
    // An item line entry for text, counted when it became an item (not a comment line).
    auto addItem = [&](char *text, int kind) {
        LiCLineEntry *item = LiC_createItemEntry(text, kind, section, rawLines, reg->fileId);
        if (item == nullptr)
            return false;
        listInsertEntryAtBack(section->lineList, reinterpret_cast<ListEntry *>(item));
        // A row that could not be parsed comes back as a comment line and is not counted.
        count += item->type == LIC_LINE_ITEM;
        pending = false;
        return true;
    };
    for (auto *raw = LIC_FIRST(LiCRawLine, rawLines); raw != LIC_END(LiCRawLine, rawLines);
         raw = raw->forw) {
        const int k = raw->kind;
        // The 'H' item is built from all raw lines at once, and before the End line is stored, so
        // that its entry stands in front of End.
        if (k == LIC_LINE_END && pending && !addItem(raw->text, previousKind))
            return fail();
        // In an 'H' section everything from the first item line up to End is absorbed into the one
        // item. Begin, comment, item, blank, item, End therefore gives four entries: Begin,
        // comment, item, End. In a 'V' section Begin, title and two rows before End give five
        // entries and an itemCount of 2.
        if (k == LIC_LINE_ITEM || k == LIC_LINE_INACTIVE || (pending && k != LIC_LINE_END)) {
            if (section->kind == 'V') {
                if (!addItem(raw->text, k))
                    return fail();
            } else {
                pending = true;
            }
        } else {
            if (k == LIC_LINE_BEGIN) {
                free(section->name);
                // The name has to be there before any item is made, since the item keys are built
                // from it.
                if ((section->name = putstr_(sectionNameOf(raw->text).c_str())) == nullptr)
                    return fail();
            } else if (k == LIC_LINE_TITLE) {
                // The titles are stored before the rows that follow are split against them.
                section->kind = 'V';
                if (LiC_createSectionTitleList(raw->text, section) != 0) {
                    if (!quiet())
                        qz_logMsg(LOG_ERR, "%s: %s() failed.", self, "LiC_createSectionTitleList");
                    return fail();
                }
            }
            LiCLineEntry *line = LiC_createSectionLineEntry(raw->text, k);
            if (line == nullptr) {
                if (!quiet())
                    qz_logMsg(LOG_ERR, "%s: %s() failed.", self, "LiC_createSectionLineEntry");
            } else {
                listInsertEntryAtBack(section->lineList, reinterpret_cast<ListEntry *>(line));
            }
        }
        previousKind = k;
    }
    section->itemCount = count;
    return owner;
}

LiCLineEntry *LiC_createItemEntry(char *text, int kind, LiCSection *section, ListHead *rawLines,
                                  int fileId)
{
    static const char self[] = "LiC_createItemEntry";
    if (text == nullptr || section == nullptr)
        return nullptr;
    auto *entry = static_cast<LiCLineEntry *>(calloc(1, sizeof(LiCLineEntry)));
    if (entry == nullptr) {
        qz_logMsg(LOG_ERR, "%s: %s() failed.", self, "calloc");
        return nullptr;
    }
    entry->type = LIC_LINE_ITEM;
    char nameBuf[LIC_NAME_SIZE];
    // Zeroed so that a row which supplies no name leaves an empty one, as tested below.
    memset(nameBuf, 0, sizeof nameBuf);
    LiCItem *item = nullptr;
    if (section->kind == 'V') {
        // The row is parsed from a writable copy, because the original text is still needed if it
        // ends up as a comment line.
        std::string copy(text);
        item = LiC_createItemElementV(copy.data(), entry, section, nameBuf);
        if (item == nullptr) {
            if (traceOn())
                qz_logMsg(LOG_DEBUG, "%s: format error: <%s>", self, text);
            return storeAsComment(entry, text);
        }
        // Without a registered name function a nameless row cannot get a key, so it is kept as
        // text.
        if (emptyOrDash(nameBuf) && LiC_getLimitNameFunc() == nullptr) {
            if (LiC_debugOn())
                qz_logMsg(LOG_DEBUG, "%s: LiC_Psis_getName4LimitV is not registered.", self);
            LiC_freeItemRecord(item);
            return storeAsComment(entry, text);
        }
        // An inactive row gives up its own name for this shared one, so it cannot hide or be found
        // as the active item. LiC_putItemToTable keeps several such rows apart by their addresses.
        if (kind == LIC_LINE_INACTIVE)
            snprintf(nameBuf, sizeof nameBuf, "%s", kNoNameOutOfTime);
        if (emptyOrDash(nameBuf)) {
            int *first = LiC_firstNameFlag();
            // The function makes a name from the section and the flag that marks the first
            // request; the flag is cleared after use.
            LiC_getLimitNameFunc()(section->name, *first, nameBuf);
            nameBuf[sizeof nameBuf - 1] = '\0';
            if (*first == 1)
                *first = 0;
        }
    } else {
        // The item comes from rawLines; text serves only as the comment kept when that fails.
        item = LiC_createItemElementH(text, entry, section, nameBuf, rawLines);
        if (item == nullptr) {
            if (!quiet())
                qz_logMsg(LOG_WARNING, "%s: Create item failed.", self);
            return storeAsComment(entry, text);
        }
    }
    (void)fileId;
    char *key = LiC_putItemToTable(nameBuf, section->name, item, fileId);
    if (key == nullptr) {
        if (!quiet())
            qz_logMsg(LOG_ERR, "%s: %s() failed.", self, "LiC_putItemToTable");
        LiC_freeItemRecord(item);
        free(entry);
        return nullptr;
    }
    // The entry holds the table key and not the item, so whoever goes from a line to its item
    // looks the key up in the item table.
    entry->data = key;
    return entry;
}

LiCItem *LiC_createItemElementV(char *text, LiCLineEntry *entry, LiCSection *section, char *nameBuf)
{
    ListHead *list = listCreate("itemInfoList");
    LiCItem *item = list != nullptr ? LiC_createTempItem(section, entry, list) : nullptr;
    if (item == nullptr) {
        // Without an item the list is still loose and is freed directly. Once the item exists, the
        // failure path below frees the item instead.
        LiC_freeItemInfoList(list);
        return nullptr;
    }
    if (LiC_fillListWithOneItem(text, list, section, 0, nameBuf) != 0) {
        if (traceOn())
            qz_logMsg(LOG_DEBUG, "%s: %s() failed.", "LiC_createItemElementV",
                      "LiC_fillListWithOneItem");
        LiC_freeItemRecord(item);
        return nullptr;
    }
    return item;
}

LiCItem *LiC_createItemElementH(char *text, LiCLineEntry *entry, LiCSection *section, char *nameBuf,
                                ListHead *rawLines)
{
    (void)text;
    if (rawLines == nullptr)
        return nullptr;
    ListHead *list = listCreate("itemInfoList");
    LiCItem *item = list != nullptr ? LiC_createTempItem(section, entry, list) : nullptr;
    if (item == nullptr) {
        LiC_freeItemInfoList(list);
        return nullptr;
    }
    // Comments and empty lines before the first item line already have entries of their own in the
    // section, so taking them in here would write them twice.
    bool started = false;
    // Splits a line into a comment token and a newline token: "# x\r\n" gives "# x" and "\r\n",
    // which keeps the file's line ends.
    auto commentLine = [&](const char *lineText) {
        std::string body(lineText);
        const char *end = lineEndOf(body);
        body.resize(body.size() - strlen(end));
        return LiC_putTempItemEntry(LIC_TOK_COMMENT, body.c_str(), list) != nullptr &&
               LiC_putTempItemEntry(LIC_TOK_NEWLINE, end, list) != nullptr;
    };
    // Begin, title and End lines match none of the branches and add nothing to the item.
    for (auto *raw = LIC_FIRST(LiCRawLine, rawLines); raw != LIC_END(LiCRawLine, rawLines);
         raw = raw->forw) {
        bool good = true;
        if (raw->kind == LIC_LINE_ITEM) {
            started = true;
            std::string line(raw->text);
            if (LiC_fillListWithOneItem(line.data(), list, section, 0, nameBuf) != 0) {
                if (traceOn())
                    qz_logMsg(LOG_DEBUG, "%s: %s() failed.", "LiC_createItemElementH",
                              "LiC_fillListWithOneItem");
                // The tokenizer took its partial entries back: the raw line stands alone.
                good = LiC_putTempItemEntry(LIC_TOK_COMMENT, raw->text, list) != nullptr;
            }
        } else if (raw->kind == LIC_LINE_INACTIVE) {
            // A line of an inactive branch belongs to the item wherever it stands.
            started = true;
            good = commentLine(raw->text);
        } else if (raw->kind == LIC_LINE_COMMENT && started) {
            good = commentLine(raw->text);
        } else if (raw->kind == LIC_LINE_EMPTY && started) {
            // Whatever blanks the line holds stay with it when the item is written anew.
            std::string body(raw->text);
            const char *end = lineEndOf(body);
            body.resize(body.size() - strlen(end));
            good = (body.empty() ||
                    LiC_putTempItemEntry(LIC_TOK_BLANK, body.c_str(), list) != nullptr) &&
                   LiC_putTempItemEntry(LIC_TOK_NEWLINE, end, list) != nullptr;
        }
        if (!good) {
            // One bad line gives up the whole item, with the tokens gathered so far.
            LiC_freeItemRecord(item);
            return nullptr;
        }
    }
    return item;
}

char *LiC_putItemToTable(const char *name, const char *sectionName, LiCItem *item, int fileId)
{
    static const char self[] = "LiC_putItemToTable";
    LiCModel *model = LiC_getContext();
    if (name == nullptr || sectionName == nullptr || item == nullptr || model == nullptr ||
        model->itemTable == nullptr)
        return nullptr;
    char idName[LIC_NAME_SIZE];
    // The length is tested again after LiC_getKeyID4Section, because a host's official name can be
    // longer than the name in the file.
    if (strlen(sectionName) + strlen(name) + 72 > LIC_NAME_SIZE ||
        LiC_getKeyID4Section(name, sectionName, idName) != 0 ||
        strlen(sectionName) + strlen(idName) + 72 > LIC_NAME_SIZE) {
        qz_logMsg(LOG_ERR, "%s: name <%s@%s> too long", self, name, sectionName);
        LiC_setPersistFailFlag(LIC_PERSIST_INTERNAL, nullptr);
        return nullptr;
    }
    std::string itemName(idName);
    const int objectType = LiC_getObjectTypeBySection(sectionName);
    LiCObjectConf *conf = objectType >= 0 ? LiC_getObjectConf(objectType) : nullptr;
    // An item read from a file other than its section's own gets a trailing underscore: "normal"
    // becomes "normal_@Queue". The plain key thus stays free for the section's own file. An
    // unregistered section has file 0 as its own.
    if (fileId != (conf != nullptr ? conf->fileId : 0))
        itemName += "_";
    std::string key = itemName + "@" + sectionName;
    char addr[48];
    HashEntry *held = h_findEnt_(model->itemTable, key.c_str());
    if (held != nullptr) {
        // Outside users and hosts the first item keeps the plain key and a later duplicate gets
        // its address in the key. For users and hosts the newest takes the plain key and the older
        // one moves, so a look-up by name finds the last definition.
        if (objectType != LIC_OBJ_USER && objectType != LIC_OBJ_HOST) {
            snprintf(addr, sizeof addr, "%p", static_cast<void *>(item));
            key = itemName + "_" + addr + "@" + sectionName;
        } else {
            auto *old = static_cast<LiCItem *>(held->data);
            snprintf(addr, sizeof addr, "%p", static_cast<void *>(old));
            const std::string oldKey = itemName + "_" + addr + "@" + sectionName;
            char *oldText = putstr_(oldKey.c_str());
            HashEntry *moved =
                oldText != nullptr ? h_addEnt_(model->itemTable, oldKey.c_str(), nullptr) : nullptr;
            // The new text and table entry are made before the old item is touched, so a failure
            // here leaves its key and line as they were.
            if (moved == nullptr) {
                free(oldText);
                qz_logMsg(LOG_ERR, "%s: %s() failed.", self, "h_addEnt_");
                return nullptr;
            }
            // h_addEnt_ may have grown the table: look the plain key up again.
            held = h_findEnt_(model->itemTable, key.c_str());
            moved->data = old;
            // The older item's line must carry the new key, or it would lead to the item that
            // replaces it.
            if (old != nullptr && old->line != nullptr) {
                free(old->line->data);
                old->line->data = oldText;
            } else {
                free(oldText);
            }
            if (LiC_debugOn())
                qz_logMsg(LOG_DEBUG3,
                          "%s: Item key=<%s> with address <%p> reinserted into item table.", self,
                          oldKey.c_str(), static_cast<void *>(old));
            held->data = item;
            if (LiC_debugOn())
                qz_logMsg(LOG_DEBUG3,
                          "%s: Item key=<%s> with address <%p> inserted into item table.", self,
                          key.c_str(), static_cast<void *>(item));
            return putstr_(key.c_str());
        }
    }
    HashEntry *entry = h_addEnt_(model->itemTable, key.c_str(), nullptr);
    char *keyText = entry != nullptr ? putstr_(key.c_str()) : nullptr;
    // If the key text could not be copied, the entry just added is taken out again, so the table
    // keeps no entry without an item.
    if (keyText == nullptr) {
        if (entry != nullptr)
            h_removeEnt_(model->itemTable, entry);
        return nullptr;
    }
    entry->data = item;
    if (LiC_debugOn())
        qz_logMsg(LOG_DEBUG3, "%s: Item key=<%s> with address <%p> inserted into item table.", self,
                  key.c_str(), static_cast<void *>(item));
    // The caller owns the returned text; LiC_createItemEntry stores it as the data of the item's
    // line.
    return keyText;
}

} // extern "C"
