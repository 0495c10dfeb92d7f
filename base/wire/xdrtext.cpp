// Shared text codecs: strings, string arrays, the overflow table, key/value lists.
#include "base/wire/xdrtext.h"

#include <cstdlib>
#include <cstring>

#include "base/wire/framing.h"
#include "base/runtime/util.h"

namespace
{

// Strings of string arrays never exceed the original 512-byte work buffer.
constexpr uint32_t kArrayStringMax = 511;
// Texts of this length or more travel in the overflow table.
constexpr size_t kLongText = 256;
// First peer version that exchanges the overflow table after a fixed string. Both directions test
// it, since the table's count word is on the wire even when the table is empty.
constexpr int kTabVersion = 17;
// First peer version whose text record ends with the further string.
constexpr int kFurtherVersion = 24;
constexpr uint32_t kTextName = 64;

int codeEmpty(XDR *xdrs, uint32_t maximum)
{
    char empty[1] = {'\0'};
    char *p = empty;
    return xdr_string(xdrs, &p, maximum);
}

// Clearing the pointer lets cleanup paths overlap, since a second release then frees null.
void freeText(char **sp)
{
    free(*sp);
    *sp = nullptr;
}

// Size bound of a text in a key/value list.
int pkvpTextSize(const char *text)
{
    // An upper bound: "abc" counts as 8 + 4 = 12 though it encodes in 8 bytes, and "abcde" as 12,
    // which is exact. A null text still counts 8.
    return text == nullptr ? 8 : 8 + (static_cast<int>(strlen(text) + 1) & ~3);
}

// A text in a fixed area; an area without a terminator does not encode.
int encodeFixedArea(XDR *xdrs, char *area, size_t size)
{
    // strnlen returns the full size only when no terminator was found, and xdr_string would then
    // read past the area.
    if (strnlen(area, size) == size)
        return 0;
    char *p = area;
    return xdr_string(xdrs, &p, static_cast<uint32_t>(size));
}

} // namespace

extern "C" {

// Encoding refuses a null string; callers that may hold one use xdr_stringOrEmpty. Decoding
// allocates the text, and the caller releases it with an XDR_FREE pass or free.
int xdr_var_string(XDR *xdrs, char **sp)
{
    switch (xdrs->x_op) {
    case XDR_ENCODE:
        return *sp != nullptr && xdr_string(xdrs, sp, UINT32_MAX);
    case XDR_DECODE:
        *sp = nullptr;
        // xdr_string may have allocated before it failed, so the partial text is released and the
        // caller is left with null.
        if (!xdr_string(xdrs, sp, UINT32_MAX)) {
            freeText(sp);
            return 0;
        }
        return 1;
    case XDR_FREE:
        freeText(sp);
        return 1;
    default:
        return 0;
    }
}

int xdr_stringOrEmpty(XDR *xdrs, char **sp)
{
    if (sp == nullptr)
        return 0;
    // A null goes out as an empty string, so the receiver gets "" and cannot tell the two apart.
    if (xdrs->x_op == XDR_ENCODE && *sp == nullptr)
        return codeEmpty(xdrs, UINT32_MAX);
    return xdr_var_string(xdrs, sp);
}

// The count is not sent, so both sides must already agree on it. The maximum limits each string,
// and decoding lowers it to 511 where it is larger.
int xdr_stringArray(XDR *xdrs, char **array, int32_t maximum, int32_t count)
{
    if (xdrs->x_op == XDR_FREE) {
        for (int32_t i = 0; i < count; i++)
            freeText(&array[i]);
        return 1;
    }
    if (maximum < 0)
        return 0;
    uint32_t max = static_cast<uint32_t>(maximum);
    for (int32_t i = 0; i < count; i++) {
        if (xdrs->x_op != XDR_DECODE) {
            if (!xdr_string(xdrs, &array[i], max))
                return 0;
            continue;
        }
        // A null pointer makes xdr_string allocate; a stale one would be taken as a buffer to
        // write into.
        array[i] = nullptr;
        if (!xdr_string(xdrs, &array[i], max < kArrayStringMax ? max : kArrayStringMax)) {
            // Undo includes element i, which may be partly decoded. Later elements were not
            // touched and keep whatever they held.
            for (int32_t j = 0; j <= i; j++)
                freeText(&array[j]);
            return 0;
        }
    }
    return 1;
}

int xdr_fixedString(XDR *xdrs, fixedString *fs)
{
    if (xdrs->x_op == XDR_FREE)
        return 1;
    if (fs->buf == nullptr || fs->maximum < 0)
        return 0;
    if (xdrs->x_op == XDR_DECODE)
        fs->buf[0] = '\0';
    // As buf is not null, decoding writes straight into the caller's buffer, where a text of
    // maximum characters needs one more byte for its terminator.
    return xdr_string(xdrs, &fs->buf, static_cast<uint32_t>(fs->maximum));
}

// A text of 255 characters travels in the field itself; one of 256 leaves the field empty and
// travels as a table entry. Decoding reverses this, and the table lives only for the length of the
// call.
int xdr_fixedStringEx(XDR *xdrs, fixedString *fs, QZMHeader *hdr)
{
    if (xdrs->x_op == XDR_FREE)
        return 1;
    if (fs->buf == nullptr || fs->maximum < 0)
        return 0;
    uint32_t max = static_cast<uint32_t>(fs->maximum);
    bool withTab = hdrPeerVersion_(hdr) >= kTabVersion;
    idValueTab tab;
    // The count must be 0 before the first exit from coding, because the table is freed at the end
    // even when the field failed and the entries were never set.
    tab.count = 0;
    int ok;
    if (xdrs->x_op == XDR_ENCODE) {
        if (strlen(fs->buf) < kLongText) {
            ok = xdr_string(xdrs, &fs->buf, max);
        } else {
            ok = codeEmpty(xdrs, kLongText) && idValueTab_add(&tab, ID_VALUE_LONG_TEXT, fs->buf);
        }
        ok = ok && (!withTab || xdr_idValueTab(xdrs, &tab));
    } else {
        fs->buf[0] = '\0';
        ok = xdr_string(xdrs, &fs->buf, max) && (!withTab || xdr_idValueTab(xdrs, &tab));
        // Only the first entry is looked at, which is where the encoder puts the long text.
        if (ok && tab.count > 0 && tab.entries[0].id == ID_VALUE_LONG_TEXT) {
            // The long text must fit the buffer like any other text of this field.
            const char *text = tab.entries[0].value;
            size_t len = strlen(text);
            ok = len <= max;
            if (ok)
                memcpy(fs->buf, text, len + 1);
        }
    }
    idValueTab_free(&tab);
    return ok;
}

int xdr_idValueTab(XDR *xdrs, idValueTab *tab)
{
    if (xdrs->x_op == XDR_FREE) {
        idValueTab_free(tab);
        return 1;
    }
    if (!xdr_int(xdrs, &tab->count))
        return 0;
    // The count is checked against the 30 slots before any entry is used. Resetting it on decoding
    // keeps a later idValueTab_free from walking entries that were never filled.
    if (tab->count < 0 || tab->count > ID_VALUE_TAB_SIZE) {
        if (xdrs->x_op == XDR_DECODE)
            tab->count = 0;
        return 0;
    }
    if (xdrs->x_op == XDR_DECODE) {
        // All pointers are cleared before the first is read, so that after a failure halfway each
        // counted entry is either null or allocated.
        for (int32_t i = 0; i < tab->count; i++)
            tab->entries[i].value = nullptr;
    }
    for (int32_t i = 0; i < tab->count; i++) {
        if (!xdr_int(xdrs, &tab->entries[i].id) || !xdr_var_string(xdrs, &tab->entries[i].value))
            return 0;
    }
    return 1;
}

int idValueTab_add(idValueTab *tab, int32_t id, const char *text)
{
    if (tab->count < 0 || tab->count >= ID_VALUE_TAB_SIZE)
        return 0;
    idValueEnt &e = tab->entries[tab->count++];
    e.id = id;
    e.value = putstr_(text);
    return e.value != nullptr;
}

void idValueTab_free(idValueTab *tab)
{
    // The second bound keeps the walk inside the array whatever the count says. The count itself
    // stays, with null values behind it.
    for (int32_t i = 0; i < tab->count && i < ID_VALUE_TAB_SIZE; i++)
        freeText(&tab->entries[i].value);
}

int xdr_PKVP(XDR *xdrs, PKVP *entry)
{
    switch (xdrs->x_op) {
    case XDR_FREE:
        freeText(&entry->name);
        freeText(&entry->value);
        freeText(&entry->extra);
        return 1;
    case XDR_DECODE:
        // Members that the mask leaves out stay null, which a later free pass relies on.
        memset(entry, 0, sizeof *entry);
        break;
    case XDR_ENCODE:
        // The mask is rebuilt from the pointers and stored in the caller's entry: a value without
        // extra gives 1, both give 3.
        entry->mask = (entry->value != nullptr ? 1 : 0) | (entry->extra != nullptr ? 2 : 0);
        break;
    default:
        return 0;
    }
    return xdr_int(xdrs, &entry->mask) && xdr_var_string(xdrs, &entry->name) &&
           (!(entry->mask & 1) || xdr_var_string(xdrs, &entry->value)) &&
           (!(entry->mask & 2) || xdr_var_string(xdrs, &entry->extra));
}

// The wire order is count, time stamp, then the entries, each through xdr_arrayElement. A failed
// decode releases all it had allocated, so the caller has nothing to free.
int xdr_PKVPList(XDR *xdrs, PKVPList *list, QZMHeader *hdr, void *)
{
    if (xdrs->x_op == XDR_FREE) {
        for (int32_t i = 0; list->entries != nullptr && i < list->count; i++)
            xdr_freeRecord(xdrCodecOf<xdr_PKVP>, &list->entries[i], hdr);
        freeText(&list->timeStamp);
        free(list->entries);
        list->entries = nullptr;
        return 1;
    }
    if (xdrs->x_op == XDR_DECODE)
        memset(list, 0, sizeof *list);
    if (!xdr_int(xdrs, &list->count) || !xdr_var_string(xdrs, &list->timeStamp))
        return 0;
    if (xdrs->x_op == XDR_DECODE) {
        // Every entry takes at least its length word: a count the buffer cannot hold is a lie.
        if (list->count < 0 || static_cast<uint32_t>(list->count) > xdrRemaining_(xdrs) / 4) {
            freeText(&list->timeStamp);
            return 0;
        }
        if (list->count > 0) {
            // Zeroed entries matter on failure, since the cleanup frees the pointers of an entry
            // whose decoding may not have got as far as setting them.
            list->entries =
                static_cast<PKVP *>(calloc(static_cast<size_t>(list->count), sizeof(PKVP)));
            if (list->entries == nullptr) {
                freeText(&list->timeStamp);
                return 0;
            }
        }
    }
    for (int32_t i = 0; i < list->count; i++) {
        if (xdr_arrayElement(xdrs, &list->entries[i], hdr, xdrElemOf<xdr_PKVP>, nullptr))
            continue;
        if (xdrs->x_op == XDR_DECODE) {
            for (int32_t j = i; j >= 0; j--)
                xdr_freeRecord(xdrCodecOf<xdr_PKVP>, &list->entries[j], hdr);
            freeText(&list->timeStamp);
            free(list->entries);
            list->entries = nullptr;
        }
        return 0;
    }
    return 1;
}

int xdrsize_PKVP(const PKVP *entry)
{
    // The mask word plus three texts; absent ones still count 8, so a lone name "abc" gives 4 + 12
    // + 8 + 8 = 32.
    return 4 + pkvpTextSize(entry->name) + pkvpTextSize(entry->value) + pkvpTextSize(entry->extra);
}

int xdrsize_PKVPList(const PKVPList *list)
{
    int size = 4 + pkvpTextSize(list->timeStamp);
    for (int32_t i = 0; list->entries != nullptr && i < list->count; i++)
        size += 4 + xdrsize_PKVP(&list->entries[i]);
    return size;
}

int xdrsize_string(const char *text)
{
    // Exact for a string: "abcde" gives (5 + 7) & ~3 = 12, the length word and 5 characters padded
    // to 8. A null counts as an empty string's length word.
    return text == nullptr ? 4 : static_cast<int>((strlen(text) + 7) & ~size_t{3});
}

int xdr_textRecord(XDR *xdrs, textRecord *rec, QZMHeader *hdr)
{
    // Decoded names and further strings live here until the next decode.
    static char nameBuf[kTextName + 1];
    // Being shared by all calls, this storage allows only one decode at a time, and a record's
    // strings must be copied to outlive the next one.
    static char *further = nullptr;
    if (xdrs->x_op == XDR_FREE)
        return 1;
    for (int32_t &v : rec->values) {
        if (!xdr_int(xdrs, &v))
            return 0;
    }
    if (xdrs->x_op == XDR_ENCODE) {
        if (!xdr_string(xdrs, &rec->name, kTextName) ||
            !encodeFixedArea(xdrs, rec->text, TEXT_RECORD_SIZE))
            return 0;
        // For a peer that takes the further string, a null one makes the encoding fail.
        return hdrPeerVersion_(hdr) < kFurtherVersion || xdr_var_string(xdrs, &rec->further);
    }
    if (xdrs->x_op != XDR_DECODE)
        return 0;
    rec->text[0] = '\0';
    // Pointing name at the static buffer makes xdr_string decode in place, and the buffer has one
    // byte beyond the 64 allowed.
    rec->name = nameBuf;
    char *text = rec->text;
    if (!xdr_string(xdrs, &rec->name, kTextName) || !xdr_string(xdrs, &text, TEXT_RECORD_SIZE - 1))
        return 0;
    // From here the further string of the previously decoded record is gone, even if this decode
    // fails.
    freeText(&further);
    rec->further = nullptr;
    if (hdrPeerVersion_(hdr) >= kFurtherVersion) {
        if (!xdr_var_string(xdrs, &further))
            return 0;
    } else {
        // An older peer sends no further string; an empty copy keeps the pointer non-null after
        // each successful decode, and it is freed like a received one.
        further = putstr_("");
        if (further == nullptr)
            return 0;
    }
    rec->further = further;
    return 1;
}
}
