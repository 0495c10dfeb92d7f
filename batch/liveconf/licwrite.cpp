// The model written back to a file token by token, and its debug dumps.
#include <cstdio>
#include <cstring>
#include <string>

#include "base/port/port.h"
#include "base/runtime/hash.h"
#include "base/runtime/log.h"
#include "base/runtime/refusal.h"
#include "batch/liveconf/licctx.h"
#include "batch/liveconf/licmodel.h"
#include "batch/liveconf/licplat.h"
#include "batch/liveconf/licreq.h"
#include "batch/liveconf/licwrite.h"

namespace
{

// Shared by all writes in the process until licUseLineEndOf() changes it. In this rendering code
// it is used just for an owed line end; other line ends come with the stored texts.
const char *gLineEnd = "\n";

// True when the text is nothing but the mark. Such an entry has no newline, yet the first line
// must follow it directly, so it must not count as an unfinished line.
bool isByteOrderMark(const char *text)
{
    return strcmp(text, "\xEF\xBB\xBF") == 0;
}

// Where rendered text goes: a stream, or a string (comparisons of a file before and after).
struct Out {
    FILE *fp = nullptr;
    std::string *text = nullptr;
    // A last line kept without its newline, which is owed once anything follows it.
    bool *lineEndOwed = nullptr;
    // With no target the writers below turn into dumpers, which log the entries when debugging is
    // on.
    bool any() const { return fp != nullptr || text != nullptr; }
};

// A failed write is remembered in LiC_writeError and the walk goes on, so the caller has to reset
// the flag before and test it after.
void writeBytes(const char *text, size_t n, const Out &out)
{
    if (out.text != nullptr)
        out.text->append(text, n);
    else if (n > 0 && fwrite(text, 1, n, out.fp) != n)
        LiC_writeError = 1;
}

// Empty text returns before the owed line end is looked at, so an empty entry after the last line
// does not add a newline to the file.
void writeText(const char *text, const Out &out)
{
    if (text == nullptr || text[0] == '\0')
        return;
    if (out.lineEndOwed != nullptr && *out.lineEndOwed) {
        *out.lineEndOwed = false;
        writeBytes(gLineEnd, strlen(gLineEnd), out);
    }
    writeBytes(text, strlen(text), out);
}

// A line's text that lacks its newline: only a file's last line is kept so.
void writeLineText(const char *text, const Out &out)
{
    writeText(text, out);
    const size_t n = text != nullptr ? strlen(text) : 0;
    // With "a=1" lacking its newline, a following "b=2" yields "a=1", a line end and "b=2"; with
    // nothing after it, "a=1" stays as it was.
    if (n > 0 && text[n - 1] != '\n' && out.lineEndOwed != nullptr && !isByteOrderMark(text))
        *out.lineEndOwed = true;
}

// Declared ahead because the list walkers call these two, and they call the walkers back for
// nested lists and sections.
void writeInfo(LiCItemInfo *entry, const Out &out);
void writeLine(LiCLineEntry *entry, const Out &out);

bool dumping()
{
    return LiC_debugOn() != 0;
}

void dumpList(ListHead *list)
{
    if (list == nullptr)
        return;
    for (auto *e = LIC_FIRST(LiCItemInfo, list); e != LIC_END(LiCItemInfo, list); e = e->forw)
        writeInfo(e, Out());
}

void walkLines(ListHead *list, const Out &out)
{
    if (list == nullptr)
        return;
    for (auto *e = LIC_FIRST(LiCLineEntry, list); e != LIC_END(LiCLineEntry, list); e = e->forw)
        writeLine(e, out);
}

// A whole file: a last line without its newline stays so unless a line follows it.
void walkFile(ListHead *list, Out out)
{
    // The flag lives for one walk, and sections reached during it share it through the pointer. If
    // it is still set at the end, the newline is simply not written, which keeps the file's last
    // line as it was.
    bool owed = false;
    out.lineEndOwed = &owed;
    walkLines(list, out);
}

// Writes an item's pieces depth first. isList decides what data is, a ListHead to descend into or
// a text, so the two must agree. Types and titles go to the debug log alone.
void writeInfo(LiCItemInfo *entry, const Out &out)
{
    if (entry == nullptr)
        return;
    if (!out.any() && dumping()) {
        qz_logMsg(LOG_DEBUG3, "Item name:%d", entry->type);
        if (entry->title != nullptr)
            qz_logMsg(LOG_DEBUG3, "Item title name:%s", entry->title);
        if (!entry->isList)
            qz_logMsg(LOG_DEBUG3, "Item data:%s",
                      entry->data != nullptr ? static_cast<char *>(entry->data) : "");
    }
    if (entry->isList) {
        auto *sub = static_cast<ListHead *>(entry->data);
        if (sub == nullptr)
            return;
        for (auto *e = LIC_FIRST(LiCItemInfo, sub); e != LIC_END(LiCItemInfo, sub); e = e->forw)
            writeInfo(e, out);
    } else if (out.any()) {
        writeText(static_cast<char *>(entry->data), out);
    }
}

// The line holds just the item's key, and the text comes from the current model's item table. An
// item changed there is thus written in its old place, while a key no longer in the table writes
// nothing.
void writeItemLine(LiCLineEntry *entry, const Out &out)
{
    LiCModel *model = LiC_getContext();
    if (entry == nullptr || entry->data == nullptr || model == nullptr ||
        model->itemTable == nullptr)
        return;
    HashEntry *h = h_findEnt_(model->itemTable, static_cast<char *>(entry->data));
    if (h == nullptr || h->data == nullptr)
        return;
    auto *item = static_cast<LiCItem *>(h->data);
    if (item->infoList == nullptr)
        return;
    for (auto *e = LIC_FIRST(LiCItemInfo, item->infoList);
         e != LIC_END(LiCItemInfo, item->infoList); e = e->forw)
        writeInfo(e, out);
}

// The type decides what data points to: a section, an item key or the line's own text. Sections
// recurse through walkLines(), so their lines come out in place among the lines around them.
void writeLine(LiCLineEntry *entry, const Out &out)
{
    if (entry == nullptr)
        return;
    const char *text = static_cast<const char *>(entry->data);
    switch (entry->type) {
    case LIC_LINE_SECTION: {
        auto *section = static_cast<LiCSection *>(entry->data);
        if (section == nullptr)
            return;
        if (!out.any() && dumping()) {
            qz_logMsg(LOG_DEBUG3, "Section Entry:");
            qz_logMsg(LOG_DEBUG3, "name:%d", entry->type);
            qz_logMsg(LOG_DEBUG3, "Section Name:%s", section->name != nullptr ? section->name : "");
            qz_logMsg(LOG_DEBUG3, "Section TitleList:");
            dumpList(section->titleList);
            qz_logMsg(LOG_DEBUG3, "Section LineList:");
        }
        walkLines(section->lineList, out);
        return;
    }
    case LIC_LINE_ITEM:
        if (!out.any() && dumping()) {
            qz_logMsg(LOG_DEBUG3, "item name:%d", entry->type);
            qz_logMsg(LOG_DEBUG3, "item data:%s", text != nullptr ? text : "");
        }
        writeItemLine(entry, out);
        return;
    default:
        if (out.any()) {
            // Lines stored as plain text are the ones that can leave a line end owed; item pieces
            // go through writeText() and can settle the debt but not create one.
            writeLineText(text, out);
        } else if (dumping()) {
            if (entry->type == LIC_LINE_COMMENT) {
                qz_logMsg(LOG_DEBUG3, "Comments Entry:");
                qz_logMsg(LOG_DEBUG3, "name:%d", entry->type);
                qz_logMsg(LOG_DEBUG3, "data:%s", text != nullptr ? text : "");
            } else if (entry->type == LIC_LINE_EMPTY) {
                qz_logMsg(LOG_DEBUG3, "EmptyLine Entry:");
                qz_logMsg(LOG_DEBUG3, "name:%d\n", entry->type);
            } else {
                qz_logMsg(LOG_DEBUG3, "Common Entry:");
                qz_logMsg(LOG_DEBUG3, "name:%d", entry->type);
                qz_logMsg(LOG_DEBUG3, "data:%s", text != nullptr ? text : "");
            }
        }
        return;
    }
}

Out toStream(FILE *fp)
{
    Out out;
    out.fp = fp;
    return out;
}

} // namespace

// Uses the same walk as the file writer, last-line handling included, so the string can be
// compared with what a write would produce.
std::string licRenderLineList(ListHead *lines)
{
    std::string text;
    Out out;
    out.text = &text;
    walkFile(lines, out);
    return text;
}

const char *licLineEnd()
{
    return gLineEnd;
}

// The first newline decides for the whole file: "a\r\nb\n" selects "\r\n". Text without a newline,
// or with one as its very first character, selects "\n".
void licUseLineEndOf(ListHead *lines)
{
    const std::string text = licRenderLineList(lines);
    const size_t nl = text.find('\n');
    gLineEnd = nl != std::string::npos && nl > 0 && text[nl - 1] == '\r' ? "\r\n" : "\n";
}

// Passes an empty function, which means that no check is made before the commit.
int licWriteLineFile(const char *path, ListHead *lines, unsigned newMode, bool group0)
{
    return licWriteLineFile(path, lines, newMode, group0, std::function<bool()>());
}

// Replaces the file with the rendered lines. Returns 0 when done, -1 on failure, and -2 when
// stillSame reports a change; in that last case LiC_writeError stays 0, so a caller can tell a
// conflict from a failed write.
int licWriteLineFile(const char *path, ListHead *lines, unsigned newMode, bool group0,
                     const std::function<bool()> &stillSame, const LicSource *source)
{
    static const char self[] = "LiC_writeLineList";
    if (path == nullptr || lines == nullptr)
        return -1;
    LiC_writeError = 0;
    // Written beside the file, ours and 0600 until its owner, group and bits are settled, and
    // renamed over it: a failed write leaves the old contents.
    portReplaceFile rf;
    portReplacedFile old;
    qzClearRefusal_(); // a refusal said after this write is this write's
    if (portReplaceBeginOwn_(path, nullptr, static_cast<int>(newMode), &rf, &old) != 0) {
        licSayFailed(self, "portReplaceBeginOwn_", path);
        LiC_writeError = 1;
        return -1;
    }
    // With a source, a later file is judged as a copy, and opens up nothing its old bits kept.
    LicCopyPlan plan;
    plan.old = &old;
    plan.source = source;
    plan.noWiderThanOld = true;
    plan.group0 = group0;
    plan.newMode = newMode;
    // Settled before the first byte is written, so the contents are not put into a file whose
    // access is still undecided.
    if (!licSettleCopy(self, rf.fp, rf.destPath, plan)) {
        portReplaceAbort_(&rf);
        LiC_writeError = 1;
        return -1;
    }
    walkFile(lines, toStream(rf.fp));
    // Write errors gathered during the walk are judged here, before the commit, so a partly
    // written file does not replace the old one.
    if (LiC_writeError != 0) {
        portReplaceAbort_(&rf);
        return -1;
    }
    // Asked only now, so that a file saved while the new one was written is still seen.
    if (stillSame && !stillSame()) {
        portReplaceAbort_(&rf);
        return -2;
    }
    if (portReplaceCommit_(&rf) != 0) {
        qz_logMsg(LOG_ERR, "%s: %s(%s) failed, %m.", self, "portReplaceCommit_", path);
        LiC_writeError = 1;
        return -1;
    }
    return 0;
}

extern "C" {

// A null stream makes this a dump to the debug log. Like the two functions after it, it writes
// outside walkFile(), so a missing last newline is not tracked and a following line gets none
// added.
void LiC_writeItemInfoEntry(LiCItemInfo *entry, FILE *out)
{
    writeInfo(entry, toStream(out));
}

void LiC_writeItemLine(LiCLineEntry *entry, FILE *out)
{
    writeItemLine(entry, toStream(out));
}

void LiC_writeLineEntry(LiCLineEntry *entry, FILE *out)
{
    writeLine(entry, toStream(out));
}

// The plain entry for C callers: mode 0644 for a new file, and no check for changes before the
// commit.
int LiC_writeLineList(const char *path, ListHead *lines)
{
    return licWriteLineFile(path, lines, 0644, false);
}

// Returns before the walk when debugging is off, since dumpList() would then visit each entry
// without logging anything.
void LiC_dumpItemTable(HashTable *itemTable)
{
    if (itemTable == nullptr || !dumping())
        return;
    qz_logMsg(LOG_DEBUG3, "Item Table:");
    HashWalk walk;
    for (HashEntry *h = h_iterFirst_(itemTable, &walk); h != nullptr; h = h_iterNext_(&walk)) {
        qz_logMsg(LOG_DEBUG3, "Item Entry:");
        qz_logMsg(LOG_DEBUG3, "key:%s", h->key);
        auto *item = static_cast<LiCItem *>(h->data);
        if (item != nullptr)
            dumpList(item->infoList);
    }
}

} // extern "C"
