// A deep copy of the model, kept while a request runs and put back when it fails.
#include "batch/liveconf/licsnapshot.h"

#include <cstdlib>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/runtime/util.h"
#include "batch/liveconf/licctx.h"
#include "batch/liveconf/licmodel.h"

// Copies the live-reconfiguration model, puts such a copy back, and picks the guarded blocks out
// of a file's text. licTakeModelSnapshot runs one Copier first over the line lists and then over
// the item table, because items point at sections and lines whose copies must already be in the
// Copier's map. licRestoreModelSnapshot empties the current lists and table and moves the copied
// contents in; LicModelCopyFree frees what the copy still holds. haveItems tells whether the copy
// owns its table, both when a snapshot breaks off early and after a restore. licGuardedBlocks
// works on plain text and shares no state with the rest.
struct LicModelCopy {
    // One copied line list per registration, in the registry's order.
    std::vector<std::pair<LiCLineListReg *, ListHead *>> files;
    HashTable items{};
    bool haveItems = false;
};

namespace
{

void freeFileLink(ListEntry *entry)
{
    LiC_freeFileLineEntry(reinterpret_cast<LiCLineEntry *>(entry));
}

void freeItemData(void *data)
{
    LiC_freeItemRecord(static_cast<LiCItem *>(data));
}

char *copyText(const void *text)
{
    return text != nullptr ? putstr_(static_cast<const char *>(text)) : nullptr;
}

// One Copier serves a whole snapshot, since item needs the addresses that fileLines recorded. A
// failed allocation sets failed and leaves a partly filled structure, which licTakeModelSnapshot
// throws away as a whole.
class Copier
{
  public:
    ListHead *infoList(ListHead *from);
    ListHead *fileLines(ListHead *from, ListHead *owner);
    LiCItem *item(const LiCItem *from);
    bool failed = false;

  private:
    LiCLineEntry *lineEntry(const LiCLineEntry *from, ListHead *fileHead);
    LiCSection *section(const LiCSection *from, LiCLineEntry *owner, ListHead *fileHead);

    std::unordered_map<const void *, void *> moved_; // old section or line entry -> its copy
};

ListHead *Copier::infoList(ListHead *from)
{
    if (from == nullptr)
        return nullptr;
    ListHead *to = listCreate(from->name != nullptr ? from->name : "itemInfoList");
    if (to == nullptr) {
        failed = true;
        return nullptr;
    }
    for (auto *e = LIC_FIRST(LiCItemInfo, from); e != LIC_END(LiCItemInfo, from); e = e->forw) {
        auto *c = static_cast<LiCItemInfo *>(calloc(1, sizeof(LiCItemInfo)));
        if (c == nullptr) {
            failed = true;
            break;
        }
        c->type = e->type;
        c->isList = e->isList;
        c->title = copyText(e->title);
        // A list value is copied by recursion, so nested groups get lists of their own.
        c->data = e->isList ? static_cast<void *>(infoList(static_cast<ListHead *>(e->data)))
                            : static_cast<void *>(copyText(e->data));
        // Inserted before the check, so that an entry with a missing text still hangs on the list
        // and goes away with it.
        listInsertEntryAtBack(to, reinterpret_cast<ListEntry *>(c));
        if ((e->title != nullptr && c->title == nullptr) ||
            (e->data != nullptr && c->data == nullptr))
            failed = true;
    }
    return to;
}

// section and lineEntry call each other: a section's own lines may hold further sections, and each
// level gets the same file head.
LiCSection *Copier::section(const LiCSection *from, LiCLineEntry *owner, ListHead *fileHead)
{
    auto *s = static_cast<LiCSection *>(calloc(1, sizeof(LiCSection)));
    if (s == nullptr) {
        failed = true;
        return nullptr;
    }
    moved_[from] = s;
    s->name = copyText(from->name);
    s->kind = from->kind;
    s->titleList = infoList(from->titleList);
    s->itemCount = from->itemCount;
    s->titleCount = from->titleCount;
    s->fileLines = fileHead;
    s->owner = owner;
    if (from->lineList != nullptr) {
        s->lineList = listCreate(from->lineList->name);
        if (s->lineList == nullptr) {
            failed = true;
            return s;
        }
        for (auto *l = LIC_FIRST(LiCLineEntry, from->lineList);
             l != LIC_END(LiCLineEntry, from->lineList); l = l->forw) {
            LiCLineEntry *c = lineEntry(l, fileHead);
            // failed is already set; the section keeps the lines copied so far and is still
            // returned, so its owner can hold it until the cleanup.
            if (c == nullptr)
                break;
            listInsertEntryAtBack(s->lineList, reinterpret_cast<ListEntry *>(c));
        }
    }
    return s;
}

LiCLineEntry *Copier::lineEntry(const LiCLineEntry *from, ListHead *fileHead)
{
    auto *c = static_cast<LiCLineEntry *>(calloc(1, sizeof(LiCLineEntry)));
    if (c == nullptr) {
        failed = true;
        return nullptr;
    }
    c->type = from->type;
    moved_[from] = c;
    if (from->type == LIC_LINE_SECTION) {
        if (from->data != nullptr)
            c->data = section(static_cast<const LiCSection *>(from->data), c, fileHead);
    } else if (from->data != nullptr && (c->data = copyText(from->data)) == nullptr) {
        failed = true;
    }
    return c;
}

ListHead *Copier::fileLines(ListHead *from, ListHead *owner)
{
    ListHead *to = listCreate(from->name != nullptr ? from->name : "lineList");
    if (to == nullptr) {
        failed = true;
        return nullptr;
    }
    for (auto *l = LIC_FIRST(LiCLineEntry, from); l != LIC_END(LiCLineEntry, from); l = l->forw) {
        // Sections point at the daemon's list head, which the copy's entries move back into.
        LiCLineEntry *c = lineEntry(l, owner);
        if (c == nullptr)
            break;
        listInsertEntryAtBack(to, reinterpret_cast<ListEntry *>(c));
    }
    return to;
}

LiCItem *Copier::item(const LiCItem *from)
{
    auto *c = static_cast<LiCItem *>(calloc(1, sizeof(LiCItem)));
    if (c == nullptr) {
        failed = true;
        return nullptr;
    }
    // An address with no entry in the map is kept as it is, which also lets a null pointer stay
    // null.
    auto mapped = [&](const void *old) {
        auto it = moved_.find(old);
        return it != moved_.end() ? it->second : const_cast<void *>(old);
    };
    c->section = static_cast<LiCSection *>(mapped(from->section));
    c->line = static_cast<LiCLineEntry *>(mapped(from->line));
    c->infoList = infoList(from->infoList);
    return c;
}

} // namespace

// After a restore only the emptied list heads are left to free here. The registrations belong to
// the model and are left alone.
void LicModelCopyFree::operator()(LicModelCopy *copy) const
{
    if (copy == nullptr)
        return;
    for (auto &f : copy->files)
        if (f.second != nullptr)
            listDestroy(f.second, freeFileLink);
    if (copy->haveItems)
        h_destroyTab_(&copy->items, freeItemData);
    delete copy;
}

LicModelSnapshot licTakeModelSnapshot()
{
    LiCModel *model = LiC_getContext();
    if (model == nullptr || model->lineLists == nullptr || model->itemTable == nullptr)
        return nullptr;
    LicModelSnapshot copy(new LicModelCopy);
    Copier copier;
    for (auto *reg = LIC_FIRST(LiCLineListReg, model->lineLists);
         reg != LIC_END(LiCLineListReg, model->lineLists); reg = reg->forw) {
        if (reg->lines == nullptr)
            continue;
        // The pair is stored even when the copy is partial, so the deleter finds what was made so
        // far. The same head is passed twice: as the list to read and as the head the copied
        // sections refer to.
        copy->files.emplace_back(reg, copier.fileLines(reg->lines, reg->lines));
    }
    h_initTab(&copy->items, model->itemTable->size);
    copy->haveItems = true;
    HashWalk walk;
    for (HashEntry *h = h_iterFirst_(model->itemTable, &walk); h != nullptr && !copier.failed;
         h = h_iterNext_(&walk)) {
        HashEntry *c = h_addEnt_(&copy->items, h->key, nullptr);
        if (c == nullptr) {
            copier.failed = true;
            break;
        }
        // An entry without data is still added under its key, with a null value.
        if (h->data != nullptr)
            c->data = copier.item(static_cast<const LiCItem *>(h->data));
    }
    // Returning here drops copy, and its deleter frees the partial lists and table.
    if (copier.failed)
        return nullptr;
    return copy;
}

// The registrations recorded in the copy must still exist, because the lists to refill are reached
// through them. Pointers into the old lines, sections or items are no longer valid afterwards.
void licRestoreModelSnapshot(LicModelSnapshot copy)
{
    LiCModel *model = LiC_getContext();
    if (copy == nullptr || model == nullptr || model->itemTable == nullptr)
        return;
    for (auto &f : copy->files) {
        ListHead *lines = f.first->lines;
        // The ring is empty when the head's forw points back at the head. Each entry is unlinked
        // before it is freed, since the loop reads the head again.
        while (lines->forw != reinterpret_cast<ListEntry *>(lines)) {
            ListEntry *e = lines->forw;
            listRemoveEntry(lines, e);
            LiC_freeFileLineEntry(reinterpret_cast<LiCLineEntry *>(e));
        }
        listMoveAllToBack(lines, f.second);
    }
    // The old items must go before the assignment overwrites the table struct that leads to them.
    h_destroyTab_(model->itemTable, freeItemData);
    *model->itemTable = copy->items;
    // The struct was copied, so both tables now refer to the same contents. Clearing the flag
    // leaves them to the model and keeps the deleter from freeing them.
    copy->haveItems = false;
}

namespace
{

enum class Directive { None, Define, If, Middle, Endif };

// What a conditional reader would make of the line: its first word "#" and a directive name.
Directive directiveOf(const std::string &line)
{
    size_t b = 0;
    while (b < line.size() && (line[b] == ' ' || line[b] == '\t'))
        b++;
    size_t e = b;
    while (e < line.size() && line[e] != ' ' && line[e] != '\t' && line[e] != '\r' &&
           line[e] != '\n')
        e++;
    // A lone "#" is too short, so "# if" gives None, while "  #IF x" gives If once the word is
    // lowered. "#ifdef" matches none of the names below.
    if (e - b < 2 || line[b] != '#')
        return Directive::None;
    std::string word = line.substr(b + 1, e - b - 1);
    for (char &c : word)
        c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    if (word == "define")
        return Directive::Define;
    if (word == "if")
        return Directive::If;
    if (word == "elif" || word == "else")
        return Directive::Middle;
    if (word == "endif")
        return Directive::Endif;
    return Directive::None;
}

} // namespace

// depth counts the open "#if" lines. For the lines "#if a", "x", "#if b", "#endif", "#endif",
// "#define z" it goes 1, 1, 2, 1, 0, 0, and the result is one block of five lines, then the define
// alone. An "#if" with no "#endif" takes in the rest of the text.
std::vector<std::string> licGuardedBlocks(const std::string &text)
{
    std::vector<std::string> blocks;
    int depth = 0;
    size_t at = 0;
    while (at < text.size()) {
        size_t stop = text.find('\n', at);
        // The newline stays with its line, so a block is an exact slice of the text.
        stop = stop == std::string::npos ? text.size() : stop + 1;
        const std::string line = text.substr(at, stop - at);
        at = stop;
        const Directive d = directiveOf(line);
        // A stray "#endif" is handled here, so depth cannot fall below 0.
        if (depth == 0 && d != Directive::If) {
            // Outside a block only definitions (and stray directives) are kept whole.
            if (d != Directive::None)
                blocks.push_back(line);
            continue;
        }
        if (depth == 0)
            blocks.emplace_back();
        blocks.back() += line;
        if (d == Directive::If)
            depth++;
        else if (d == Directive::Endif)
            depth--;
    }
    return blocks;
}
