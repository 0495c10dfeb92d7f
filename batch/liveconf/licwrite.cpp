// The model written back to a file token by token, and its debug dumps.
#include <cstdio>
#include <cstring>
#include <string>

#include "base/runtime/hash.h"
#include "base/runtime/log.h"
#include "batch/liveconf/licctx.h"
#include "batch/liveconf/licmodel.h"
#include "batch/liveconf/licplat.h"
#include "batch/liveconf/licreq.h"

namespace
{

void writeText(const char *text, FILE *out)
{
    if (text == nullptr)
        return;
    const size_t n = strlen(text);
    if (n > 0 && fwrite(text, 1, n, out) != n)
        LiC_writeError = 1;
}

bool dumping()
{
    return LiC_debugOn() != 0;
}

void dumpList(ListHead *list)
{
    if (list == nullptr)
        return;
    for (auto *e = LIC_FIRST(LiCItemInfo, list); e != LIC_END(LiCItemInfo, list); e = e->forw)
        LiC_writeItemInfoEntry(e, nullptr);
}

void walkLines(ListHead *list, FILE *out)
{
    if (list == nullptr)
        return;
    for (auto *e = LIC_FIRST(LiCLineEntry, list); e != LIC_END(LiCLineEntry, list); e = e->forw)
        LiC_writeLineEntry(e, out);
}

} // namespace

extern "C" {

void LiC_writeItemInfoEntry(LiCItemInfo *entry, FILE *out)
{
    if (entry == nullptr)
        return;
    if (out == nullptr && dumping()) {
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
            LiC_writeItemInfoEntry(e, out);
    } else if (out != nullptr) {
        writeText(static_cast<char *>(entry->data), out);
    }
}

void LiC_writeItemLine(LiCLineEntry *entry, FILE *out)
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
        LiC_writeItemInfoEntry(e, out);
}

void LiC_writeLineEntry(LiCLineEntry *entry, FILE *out)
{
    if (entry == nullptr)
        return;
    const char *text = static_cast<const char *>(entry->data);
    switch (entry->type) {
    case LIC_LINE_SECTION: {
        auto *section = static_cast<LiCSection *>(entry->data);
        if (section == nullptr)
            return;
        if (out == nullptr && dumping()) {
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
        if (out == nullptr && dumping()) {
            qz_logMsg(LOG_DEBUG3, "item name:%d", entry->type);
            qz_logMsg(LOG_DEBUG3, "item data:%s", text != nullptr ? text : "");
        }
        LiC_writeItemLine(entry, out);
        return;
    default:
        if (out != nullptr) {
            writeText(text, out);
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

int LiC_writeLineList(const char *path, ListHead *lines)
{
    if (path == nullptr || lines == nullptr)
        return -1;
    LiC_writeError = 0;
    // Written beside the file and renamed over it: a failed write leaves the old contents.
    const std::string tmp = licTempPathFor(path);
    FILE *out = fopen(tmp.c_str(), "wb");
    if (out == nullptr)
        return -1;
    walkLines(lines, out);
    if (licFlushToDisk(out) != 0)
        LiC_writeError = 1;
    if (fclose(out) != 0)
        LiC_writeError = 1;
    if (LiC_writeError == 0 && licReplaceFile(tmp.c_str(), path) != 0)
        LiC_writeError = 1;
    if (LiC_writeError != 0) {
        remove(tmp.c_str());
        return -1;
    }
    return 0;
}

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
