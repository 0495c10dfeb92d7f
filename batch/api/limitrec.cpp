// Resource-limit record codecs, their size estimates and release routines; and the kind/name
// list that lies beside them.
#include "batch/api/limitrec.h"

#include <cstdlib>
#include <cstring>

#include "base/runtime/log.h"
#include "batch/api/subrec_internal.h"

using namespace subrec;

namespace
{

// Encodes, decodes, frees and sizes resource-limit records, which nest: a reply holds a usage
// table, a list of usage items and two group lists, an item owns a resource set, and a set owns
// typed resources. A decode first clears the record or its pointers, so that a partial result can
// be released by the same routines as a full one. Counts bound those release loops, so a count and
// its array have to change together. The size functions estimate the encoded length from the same
// fields, with some bytes to spare.
constexpr int kTrailerVersion = 24;
constexpr int kClusterInfoVersion = 15;
// Smallest elements: a resource (length word, empty name, attr, type), a usage item (length
// word, empty name, resource count), a cell (length word, name count, empty text), a kind/name
// entry (length word, kind, empty name).
constexpr uint32_t kRsrcWire = 16;
constexpr uint32_t kItemWire = 12;
constexpr uint32_t kCellWire = 12;
constexpr uint32_t kKindWire = 12;

void logFailed(const char *codec, const char *step)
{
    qz_logMsg(LOG_ERR, "%s: %s() failed.", codec, step);
}

void logFailed(const char *codec, const char *step, const char *array)
{
    qz_logMsg(LOG_ERR, "%s: %s() failed, %s.", codec, step, array);
}

// count var strings into a fresh array (decode) or from the record's; the array is the
// record's to release with its count.
bool codeNames(XDR *x, int32_t count, char **&names)
{
    return codeTexts(x, count, names);
}

// Frees what the item owns, including the separately allocated set struct; the item itself is an
// element of its array.
void freeItem(limitUsageItem *item)
{
    freeText(&item->name);
    if (item->rsrcSet != nullptr) {
        freeLimit_RL_ResourceSet(item->rsrcSet);
        free(item->rsrcSet);
        item->rsrcSet = nullptr;
    }
}

// A count without an array is accepted and just cleared.
void freeUsage(Limit_RL_RsrcUsage *usage)
{
    for (int32_t i = 0; usage->item != nullptr && i < usage->numItems; i++)
        freeItem(&usage->item[i]);
    free(usage->item);
    usage->item = nullptr;
    usage->numItems = 0;
}

void freeCell(limitCell *cell)
{
    freeTexts(cell->numNames, cell->names);
    cell->numNames = 0;
    freeText(&cell->text);
}

// Copes with a half-built table: a missing array or row is skipped. The row and column counts
// bound the loops over several arrays, so they are cleared after the last of them.
void freeTable(limitUsageTable *t)
{
    freeTexts(t->numCols, t->colNames);
    freeTexts(t->numValues, t->valueNames);
    for (int32_t r = 0; t->cells != nullptr && r < t->numRows; r++) {
        for (int32_t c = 0; t->cells[r] != nullptr && c < t->numCols; c++)
            freeCell(&t->cells[r][c]);
        free(t->cells[r]);
    }
    free(t->cells);
    t->cells = nullptr;
    for (int32_t r = 0; t->values != nullptr && r < t->numRows; r++)
        free(t->values[r]);
    free(t->values);
    t->values = nullptr;
    freeTexts(t->numRows, t->rowNames);
    freeTexts(t->numRows, t->rowTexts);
    t->numRows = t->numCols = t->numValues = 0;
}

void freeKindList(kindNameList *list)
{
    for (int32_t i = 0; list->entries != nullptr && i < list->numEntries; i++)
        freeText(&list->entries[i].entryName);
    free(list->entries);
    list->entries = nullptr;
    list->numEntries = 0;
    freeText(&list->name);
}

// The table's arrays for counts just decoded, checked against what the stream still holds.
bool allocTable(XDR *x, limitUsageTable *t)
{
    // Counts come from the stream, so they are held against the bytes left before memory is taken:
    // 4 for each column name, value name or value, 8 for a row's name and text, 12 for a cell.
    // With 120 bytes left, 3 rows of 4 columns are refused, since 12 cells exceed 120 / 12 = 10.
    // Counts below 2^31 keep the 64-bit products from overflowing.
    uint64_t left = xdrRemaining_(x);
    uint64_t rows = static_cast<uint64_t>(t->numRows);
    if (t->numRows < 0 || t->numCols < 0 || t->numValues < 0 ||
        static_cast<uint64_t>(t->numCols) > left / 4 ||
        static_cast<uint64_t>(t->numValues) > left / 4 || rows > left / 8 ||
        rows * static_cast<uint64_t>(t->numCols) > left / kCellWire ||
        rows * static_cast<uint64_t>(t->numValues) > left / 4)
        return false;
    // The name arrays are made as their names are read.
    if (!allocItems(t->cells, t->numRows) || !allocItems(t->values, t->numRows))
        return false;
    for (int32_t r = 0; r < t->numRows; r++) {
        if (!allocItems(t->cells[r], t->numCols) || !allocItems(t->values[r], t->numValues))
            return false;
    }
    return true;
}

// Wire order is the three counts, column names, value names, cells row by row, values row by row,
// row names, row texts. Decode and encode share the one path after the counts, so a changed order
// here changes both.
bool codeTable(XDR *x, limitUsageTable *t, QZMHeader *hdr)
{
    if (!codeInt(x, &t->numRows) || !codeInt(x, &t->numCols) || !codeInt(x, &t->numValues))
        return false;
    if (decoding(x)) {
        int32_t rows = t->numRows, cols = t->numCols, vals = t->numValues;
        // Until the arrays stand, the counts name nothing a release could walk.
        t->numRows = t->numCols = t->numValues = 0;
        // The arrays are built in a separate table that has the real counts, so a failure can free
        // exactly what was made while t stays empty.
        limitUsageTable fresh{};
        fresh.numRows = rows;
        fresh.numCols = cols;
        fresh.numValues = vals;
        if (!allocTable(x, &fresh)) {
            freeTable(&fresh);
            return false;
        }
        *t = fresh;
    } else if (t->numRows < 0 || t->numCols < 0 || t->numValues < 0) {
        return false;
    }
    if (!codeNames(x, t->numCols, t->colNames) || !codeNames(x, t->numValues, t->valueNames))
        return false;
    for (int32_t r = 0; r < t->numRows; r++) {
        if (t->numCols > 0 && (t->cells == nullptr || t->cells[r] == nullptr))
            return false;
        for (int32_t c = 0; c < t->numCols; c++) {
            if (!xdr_arrayElement(x, &t->cells[r][c], hdr, xdrElemOf<xdr_limitCell>, nullptr))
                return false;
        }
    }
    for (int32_t r = 0; r < t->numRows; r++) {
        if (t->numValues > 0 && (t->values == nullptr || t->values[r] == nullptr))
            return false;
        for (int32_t v = 0; v < t->numValues; v++) {
            if (!codeFloat(x, &t->values[r][v]))
                return false;
        }
    }
    return codeNames(x, t->numRows, t->rowNames) && codeNames(x, t->numRows, t->rowTexts);
}

} // namespace

extern "C" {

// valueType must still match the value, since it decides whether the union holds a text to free.
void freeLimit_RsrcInfo(Limit_RsrcInfo *info)
{
    if (info == nullptr)
        return;
    freeText(&info->name);
    if (info->valueType == LIMIT_VALUE_STRING)
        freeText(&info->value.stringValue);
}

void freeLimit_RL_ResourceSet(Limit_RL_ResourceSet *set)
{
    if (set == nullptr)
        return;
    for (int32_t i = 0; set->resourceV != nullptr && i < set->numResources; i++)
        freeLimit_RsrcInfo(&set->resourceV[i]);
    free(set->resourceV);
    set->resourceV = nullptr;
    set->numResources = 0;
}

int xdr_Limit_RsrcInfo(XDR *xdrs, Limit_RsrcInfo *info, QZMHeader *hdr)
{
    (void)hdr;
    static const char kName[] = "xdr_Limit_RsrcInfo";
    if (info == nullptr)
        return freeing(xdrs) ? 1 : 0;
    if (freeing(xdrs)) {
        freeLimit_RsrcInfo(info);
        return 1;
    }
    // Clearing first lets the failure paths free the record whether or not name and text were
    // reached.
    if (decoding(xdrs))
        memset(info, 0, sizeof *info);
    if (!xdr_var_string(xdrs, &info->name) || !codeInt(xdrs, &info->attr) ||
        !xdr_enum(xdrs, &info->valueType)) {
        logFailed(kName, "xdr_STRING");
        if (decoding(xdrs))
            freeLimit_RsrcInfo(info);
        return 0;
    }
    bool ok = true;
    const char *step = nullptr;
    // valueType selects the union member, so on decode it has to be read before the value.
    switch (info->valueType) {
    case LIMIT_VALUE_BOOL:
        ok = xdr_bool(xdrs, &info->value.boolValue) != 0;
        step = "xdr_BOOL";
        break;
    case LIMIT_VALUE_FLOAT:
        ok = codeFloat(xdrs, &info->value.floatValue);
        step = "xdr_FLOAT32";
        break;
    case LIMIT_VALUE_STRING:
        ok = xdr_var_string(xdrs, &info->value.stringValue) != 0;
        step = "xdr_STRING";
        break;
    default:
        break; // a type of no known kind carries no value
    }
    if (!ok) {
        logFailed(kName, step);
        if (decoding(xdrs))
            freeLimit_RsrcInfo(info);
        return 0;
    }
    return 1;
}

int xdr_Limit_RL_ResourceSet(XDR *xdrs, Limit_RL_ResourceSet *set, QZMHeader *hdr)
{
    static const char kName[] = "xdr_Limit_RL_ResourceSet";
    if (set == nullptr)
        return 0;
    if (freeing(xdrs)) {
        freeLimit_RL_ResourceSet(set);
        return 1;
    }
    // A stale pointer must not survive here: the count is about to be overwritten and would no
    // longer fit the array.
    if (decoding(xdrs))
        set->resourceV = nullptr;
    if (!codeInt(xdrs, &set->numResources)) {
        logFailed(kName, "xdr_int");
        return 0;
    }
    if (!prepareItems(xdrs, set->numResources, set->resourceV, kRsrcWire)) {
        logFailed(kName, "calloc");
        return 0;
    }
    // On a failed decode the elements read so far are freed together with the array, and the count
    // returns to 0.
    for (int32_t i = 0; i < set->numResources; i++) {
        if (!xdr_arrayElement(xdrs, &set->resourceV[i], hdr, xdrElemOf<xdr_Limit_RsrcInfo>,
                              nullptr)) {
            logFailed(kName, "xdr_CoreArrayElement", "resourceV");
            if (decoding(xdrs))
                freeLimit_RL_ResourceSet(set);
            return 0;
        }
    }
    return 1;
}

int xdr_limitUsageItem(XDR *xdrs, limitUsageItem *item, QZMHeader *hdr)
{
    if (freeing(xdrs)) {
        freeItem(item);
        return 1;
    }
    // The set struct is made here on decode and belongs to the item; an encoder must supply one,
    // even if it has no resources.
    if (decoding(xdrs)) {
        memset(item, 0, sizeof *item);
        item->rsrcSet =
            static_cast<Limit_RL_ResourceSet *>(calloc(1, sizeof(Limit_RL_ResourceSet)));
        if (item->rsrcSet == nullptr)
            return 0;
    } else if (item->rsrcSet == nullptr) {
        return 0;
    }
    if (xdr_var_string(xdrs, &item->name) && xdr_Limit_RL_ResourceSet(xdrs, item->rsrcSet, hdr))
        return 1;
    if (decoding(xdrs))
        freeItem(item);
    return 0;
}

int xdr_Limit_RL_RsrcUsage(XDR *xdrs, Limit_RL_RsrcUsage *usage, QZMHeader *hdr)
{
    static const char kName[] = "xdr_Limit_RL_RsrcUsage";
    if (usage == nullptr)
        return 0;
    if (freeing(xdrs)) {
        freeUsage(usage);
        return 1;
    }
    if (decoding(xdrs))
        memset(usage, 0, sizeof *usage);
    if (!codeInt(xdrs, &usage->numItems)) {
        logFailed(kName, "xdr_INT32");
        return 0;
    }
    if (!prepareItems(xdrs, usage->numItems, usage->item, kItemWire)) {
        logFailed(kName, "calloc");
        return 0;
    }
    bool ok = true;
    // The loop stops at the first failure and the trailer is then skipped, so the single release
    // below serves both.
    for (int32_t i = 0; ok && i < usage->numItems; i++) {
        ok = xdr_arrayElement(xdrs, &usage->item[i], hdr, xdrElemOf<xdr_limitUsageItem>, nullptr);
        if (!ok)
            logFailed(kName, "xdr_arrayElement", "item");
    }
    // Both sides go by the peer's version, so the trailer travels exactly when it is expected.
    if (ok && peerVersion(hdr) >= kTrailerVersion) {
        // With a version 23 peer the trailer is not on the stream and a decode leaves it 0.
        ok = codeInt(xdrs, &usage->trailer);
        if (!ok)
            logFailed(kName, "xdr_INT32");
    }
    if (!ok && decoding(xdrs))
        freeUsage(usage);
    return ok ? 1 : 0;
}

int xdr_limitCell(XDR *xdrs, limitCell *cell, QZMHeader *hdr)
{
    (void)hdr;
    if (freeing(xdrs)) {
        freeCell(cell);
        return 1;
    }
    if (decoding(xdrs))
        memset(cell, 0, sizeof *cell);
    if (!codeInt(xdrs, &cell->numNames))
        return 0;
    if (!codeNames(xdrs, cell->numNames, cell->names)) {
        // Without an array the count must not stay set. If the array was kept, it stays in the
        // cell with its count, and the table's release frees it.
        if (decoding(xdrs) && cell->names == nullptr)
            cell->numNames = 0;
        return 0;
    }
    return xdr_var_string(xdrs, &cell->text);
}

int xdr_limitUsageTable(XDR *xdrs, limitUsageTable *table, QZMHeader *hdr)
{
    if (table == nullptr)
        return 0;
    if (freeing(xdrs)) {
        freeTable(table);
        return 1;
    }
    // Drops any pointers the record held without freeing them, so an earlier decode has to be
    // released first.
    if (decoding(xdrs))
        memset(table, 0, sizeof *table);
    if (codeTable(xdrs, table, hdr))
        return 1;
    if (decoding(xdrs))
        freeTable(table);
    return 0;
}

int xdr_limitInfoReply(XDR *xdrs, limitInfoReply *reply, QZMHeader *hdr)
{
    if (reply == nullptr)
        return 0;
    // Releases the table, the usage and both group lists; the count and clusterInfo stay as they
    // are.
    if (freeing(xdrs)) {
        freeTable(&reply->table);
        freeUsage(&reply->usage);
        xdr_groupInfoReply(xdrs, &reply->groups1, hdr);
        xdr_groupInfoReply(xdrs, &reply->groups2, hdr);
        return 1;
    }
    if (decoding(xdrs))
        memset(reply, 0, sizeof *reply);
    // The parts must be coded in this order. If a later one fails, the earlier ones stay decoded
    // in reply until a free pass releases them.
    if (!codeInt(xdrs, &reply->count) || !xdr_limitUsageTable(xdrs, &reply->table, hdr) ||
        !xdr_Limit_RL_RsrcUsage(xdrs, &reply->usage, hdr) ||
        !xdr_groupInfoReply(xdrs, &reply->groups1, hdr) ||
        !xdr_groupInfoReply(xdrs, &reply->groups2, hdr))
        return 0;
    // A version 14 peer sends no cluster part, so a decode ends here with clusterInfo still
    // zeroed.
    if (decoding(xdrs) && peerVersion(hdr) < kClusterInfoVersion)
        return 1;
    return xdr_qzInfo(xdrs, &reply->clusterInfo, hdr);
}

int xdr_kindNameEntry(XDR *xdrs, kindNameEntry *entry, QZMHeader *hdr)
{
    (void)hdr;
    if (freeing(xdrs)) {
        freeText(&entry->entryName);
        return 1;
    }
    if (decoding(xdrs))
        entry->entryName = nullptr;
    return xdr_enum(xdrs, &entry->kind) && xdr_var_string(xdrs, &entry->entryName);
}

int xdr_kindNameList(XDR *xdrs, kindNameList *list, QZMHeader *hdr)
{
    if (list == nullptr)
        return 0;
    if (freeing(xdrs)) {
        freeKindList(list);
        return 1;
    }
    if (decoding(xdrs))
        memset(list, 0, sizeof *list);
    return xdr_var_string(xdrs, &list->name) &&
                   codeElementsUnwound<kindNameEntry, xdr_kindNameEntry>(
                       xdrs, hdr, list->numEntries, list->entries, kKindWire,
                       [](kindNameEntry *e) { freeText(&e->entryName); })
               ? 1
               : 0;
}

// Fixed bytes are 12 for the name's length word, attr and type, 16 with a bool or float, and 20
// for a string, whose length word is counted even when it is NULL. The length word in front of an
// array element is added by the set's size function.
int xdrsize_Core_RsrcInfo(const Limit_RsrcInfo *info)
{
    if (info == nullptr) {
        qz_logMsg(LOG_DEBUG, "%s: Input entry is NULL.", "xdrsize_Core_RsrcInfo");
        return 0;
    }
    switch (info->valueType) {
    case LIMIT_VALUE_BOOL:
    case LIMIT_VALUE_FLOAT:
        return round4(textSize(info->name) + 16);
    case LIMIT_VALUE_STRING:
        if (info->value.stringValue == nullptr)
            return round4(textSize(info->name) + 16) + 4;
        return round4(textSize(info->name)) + 20 + roundedLen(info->value.stringValue);
    default:
        return round4(textSize(info->name) + 12);
    }
}

int xdrsize_Limit_RL_ResourceSet(const Limit_RL_ResourceSet *set)
{
    if (set == nullptr) {
        qz_logMsg(LOG_DEBUG, "%s: Input entry is NULL.", "xdrsize_Limit_RL_ResourceSet");
        return 0;
    }
    // Starts with the count word and adds one length word per resource; an empty set gives 4 + 4 =
    // 8.
    int size = 4;
    for (int32_t i = 0; set->resourceV != nullptr && i < set->numResources; i++)
        size += xdrsize_Core_RsrcInfo(&set->resourceV[i]) + 4;
    return round4(size) + 4;
}

// Returns -1 for NULL, where the set's size is 0. An item without a set is counted with its name
// and 12 bytes.
int xdrsize_limitUsageItem(const limitUsageItem *item)
{
    if (item == nullptr)
        return -1;
    return round4(textSize(item->name) + xdrsize_Limit_RL_ResourceSet(item->rsrcSet)) + 12;
}

int xdrsize_Limit_RL_RsrcUsage(const Limit_RL_RsrcUsage *usage)
{
    if (usage == nullptr)
        return -1;
    // An empty usage gives 4 + 8 = 12, enough for the count and the trailer with 4 bytes to spare,
    // so the peer's version need not be known.
    int size = 4;
    for (int32_t i = 0; usage->item != nullptr && i < usage->numItems; i++)
        size += xdrsize_limitUsageItem(&usage->item[i]) + 4;
    return round4(size) + 8;
}

// A cell without names or text gives 4 + 16 = 20, above the 12 bytes of the smallest cell on the
// wire, so the table adds no length word of its own per cell.
int xdrsize_limitCell(const limitCell *cell)
{
    int size = 4;
    for (int32_t i = 0; cell->names != nullptr && i < cell->numNames; i++)
        size += textSize(cell->names[i]) + 4;
    size = round4(size) + 16;
    return cell->text != nullptr ? size + roundedLen(cell->text) : size;
}

int xdrsize_limitUsageTable(const limitUsageTable *t)
{
    int size = 12;
    for (int32_t c = 0; t->colNames != nullptr && c < t->numCols; c++)
        size += textSize(t->colNames[c]) + 4;
    for (int32_t v = 0; t->valueNames != nullptr && v < t->numValues; v++)
        size += textSize(t->valueNames[v]) + 4;
    for (int32_t r = 0; r < t->numRows; r++) {
        for (int32_t c = 0; t->cells != nullptr && t->cells[r] != nullptr && c < t->numCols; c++)
            size += xdrsize_limitCell(&t->cells[r][c]);
        // Values count by number, not by array: 3 values add 12 bytes to each row even when values
        // is NULL.
        size += 4 * t->numValues;
        size += textSize(t->rowNames != nullptr ? t->rowNames[r] : nullptr) +
                textSize(t->rowTexts != nullptr ? t->rowTexts[r] : nullptr) + 8;
    }
    return round4(size) + 4;
}

int xdrsize_groupInfoReply(const groupInfoReply *reply)
{
    int size = 20;
    for (int32_t g = 0; reply->groups != nullptr && g < reply->numGroups; g++) {
        const groupInfoEnt &e = reply->groups[g];
        size += 84 + roundedLen(e.groupName) + roundedLen(e.memberList) + 8;
        for (int32_t m = 0; e.userShareList != nullptr && m < e.numUserShares; m++)
            size += roundedLen(e.userShareList[m].name) + 28;
    }
    return round4(size) + 4;
}

int xdrsize_limitInfoReply(const limitInfoReply *reply)
{
    if (reply == nullptr)
        return 0;
    int size = 4 + xdrsize_limitUsageTable(&reply->table) +
               xdrsize_Limit_RL_RsrcUsage(&reply->usage) + xdrsize_groupInfoReply(&reply->groups1) +
               xdrsize_groupInfoReply(&reply->groups2);
    // A negative nRes counts as 0. Otherwise 10 resources add 3120 bytes to the fixed 185728 +
    // 10000 = 195728.
    size += 312 * (reply->clusterInfo.nRes > 0 ? reply->clusterInfo.nRes : 0) + 185728 + 10000;
    return round4(size) + 4;
}

int xdrsize_kindNameEntry(const kindNameEntry *entry)
{
    return textSize(entry->entryName) + 12;
}

// Starts with the name's length word and the entry count. A list without entries adds nothing more
// than the rounding and the last 4 bytes.
int xdrsize_kindNameList(const kindNameList *list)
{
    int size = textSize(list->name) + 8;
    for (int32_t i = 0; list->entries != nullptr && i < list->numEntries; i++)
        size += xdrsize_kindNameEntry(&list->entries[i]) + 4;
    return round4(size) + 4;
}
}
