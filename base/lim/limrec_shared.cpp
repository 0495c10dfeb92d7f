// LIM codecs of the shared-resource request and reply, the configuration exchange, the
// host-management lists and the name and number queries, with their size estimates.
#include <cstdlib>
#include <cstring>

#include "base/wire/framing.h"
#include "base/lim/limrec.h"
#include "base/lim/limrec_codec.h"
#include "base/wire/xdrmisc.h"
#include "base/runtime/errors.h"

using namespace limrec;

namespace
{

// Peers below this version send no count and no values in a configuration reply, so
// xdr_limConfReply stops reading earlier for them.
constexpr int kConfValuesVersion = 18;

// Frees each record with its three strings, then the pointer array. Null slots are skipped, so a
// decode that stopped halfway can pass the full count as long as the slots it did not reach are
// null.
void releaseNameItems(nameQueryReply *reply, int32_t count)
{
    // A decode that fails before the array exists also ends up here, whatever its count says.
    if (reply->items == nullptr)
        return;
    for (int32_t i = 0; i < count; i++) {
        nameQueryItem *item = reply->items[i];
        if (item == nullptr)
            continue;
        free(item->name);
        free(item->text);
        free(item->note);
        free(item);
    }
    free(reply->items);
    reply->items = nullptr;
}

// The order of the operands is the wire order for both directions: name, text, num1, num2, note.
// Three length words and two integers make the 20-byte minimum that xdr_nameQueryReply checks.
// After a failure the strings already decoded stay in the item for releaseNameItems.
int codeNameItem(XDR *xdrs, nameQueryItem *item)
{
    return codeVarText(xdrs, &item->name) && codeVarText(xdrs, &item->text) &&
           xdr_int(xdrs, &item->num1) && xdr_int(xdrs, &item->num2) &&
           codeVarText(xdrs, &item->note);
}

// Takes the address of the array pointer so that it can null the owner's field, which makes a
// second release harmless.
void releaseIntItems(intQueryItem **items, int32_t count)
{
    if (*items == nullptr)
        return;
    // The caller may be in the middle of a failed decode, whose stream still has the decode
    // direction, so the items get a stream of their own set to free. It needs no buffer, because
    // the free branch of xdr_intQueryItem only releases texts.
    XDR release{};
    release.x_op = XDR_FREE;
    for (int32_t i = 0; i < count; i++)
        xdr_intQueryItem(&release, &(*items)[i], nullptr);
    free(*items);
    *items = nullptr;
}

// Nulls what it frees but leaves both counts alone. They must describe the arrays when this runs,
// since they bound the walk over the items.
void releaseIntReply(intQueryReply *reply)
{
    free(reply->name);
    free(reply->text1);
    free(reply->text2);
    free(reply->text3);
    reply->name = reply->text1 = reply->text2 = reply->text3 = nullptr;
    releaseIntItems(&reply->items1, reply->count1);
    releaseIntItems(&reply->items2, reply->count2);
}

// Stops at the first element that fails and releases nothing; xdr_intQueryReply cleans up both
// arrays together. A count of zero succeeds without touching items, which may then be null.
int codeIntItems(XDR *xdrs, intQueryItem *items, int32_t count, QZMHeader *hdr)
{
    for (int32_t i = 0; i < count; i++) {
        if (!xdr_arrayElement(xdrs, &items[i], hdr, xdrElemOf<xdr_intQueryItem>, nullptr))
            return 0;
    }
    return 1;
}

// Rounds the length with its terminator down to a multiple of four and adds eight, which makes up
// for the rounding and leaves room for a length word. "abc" gives 4 + 8 = 12, "abcd" gives (5
// rounded to 4) + 8 = 12, and an empty or null text gives 8.
int textSize(const char *text)
{
    return text == nullptr ? 8 : static_cast<int>((strlen(text) + 1) & ~size_t{3}) + 8;
}

// The item must not be null. With six null texts the sum is 6 * 8 = 48.
int itemTextsSize(const intQueryItem *item)
{
    return textSize(item->text1) + textSize(item->text2) + textSize(item->text3) +
           textSize(item->text4) + textSize(item->text5) + textSize(item->text6);
}

} // namespace

extern "C" {

// The count travels first because the array codec needs it, and hostName travels last. A decode
// that fails at hostName therefore already holds the names and has to give them back.
int xdr_sharedResReq(XDR *xdrs, sharedResReq *req, QZMHeader *)
{
    if (freeing(xdrs)) {
        free(req->hostName);
        req->hostName = nullptr;
        // This call still reads numResources to know how many names to release, so the count is
        // cleared after it.
        codeTextArray(xdrs, &req->resourceNames, req->numResources, -1, false);
        req->numResources = 0;
        return 1;
    }
    // The decode can fail before it reaches hostName; a null here keeps a later free pass from
    // releasing a stray pointer.
    if (decoding(xdrs))
        req->hostName = nullptr;
    if (!xdr_int(xdrs, &req->numResources) || !xdr_int(xdrs, &req->options) ||
        !codeTextArray(xdrs, &req->resourceNames, req->numResources, -1, true))
        return 0;
    if (codeVarText(xdrs, &req->hostName))
        return 1;
    // When encoding, the names belong to the caller and stay untouched.
    if (decoding(xdrs))
        freeTextArray(&req->resourceNames, req->numResources);
    return 0;
}

// Value first, then the host count and the names. In the free direction the result is that of the
// array codec, and nHosts keeps its value.
int xdr_sharedResInstance(XDR *xdrs, sharedResInstance *inst, QZMHeader *)
{
    if (freeing(xdrs)) {
        free(inst->value);
        inst->value = nullptr;
        return codeTextArray(xdrs, &inst->hostNames, inst->nHosts, QZ_HOSTNAME_MAX, true);
    }
    // xdr_sharedResInfo runs the free branch on an instance that failed, so hostNames has to be
    // null even if the decode ends at value.
    if (decoding(xdrs))
        inst->hostNames = nullptr;
    if (!codeVarText(xdrs, &inst->value))
        return 0;
    if (xdr_int(xdrs, &inst->nHosts) &&
        codeTextArray(xdrs, &inst->hostNames, inst->nHosts, QZ_HOSTNAME_MAX, true))
        return 1;
    // The pointer is nulled as well as freed, because xdr_sharedResInfo releases the failed
    // instance once more.
    if (decoding(xdrs)) {
        free(inst->value);
        inst->value = nullptr;
    }
    return 0;
}

// Doubles as its own cleanup: a failed decode calls the function again with a free stream, which
// takes the first branch and cannot recurse further.
int xdr_sharedResInfo(XDR *xdrs, sharedResInfo *info, QZMHeader *hdr)
{
    XDR release{};
    release.x_op = XDR_FREE;
    if (freeing(xdrs)) {
        free(info->resourceName);
        info->resourceName = nullptr;
        for (int32_t i = 0; info->instances != nullptr && i < info->nInstances; i++)
            xdr_sharedResInstance(&release, &info->instances[i], hdr);
        free(info->instances);
        info->instances = nullptr;
        info->nInstances = 0;
        return 1;
    }
    // Set before the name is read, so a return on a bad name leaves no stray array pointer for the
    // release in xdr_sharedResReply.
    if (decoding(xdrs))
        info->instances = nullptr;
    if (!codeVarText(xdrs, &info->resourceName))
        return 0;
    bool ok = xdr_int(xdrs, &info->nInstances);
    // The count comes off the wire, so it is checked against the data before it sizes an
    // allocation.
    if (ok && decoding(xdrs)) {
        // An instance is at least its length word, a value length and a host count.
        ok = countFits(xdrs, info->nInstances, 12);
        if (ok)
            info->instances = static_cast<sharedResInstance *>(
                callocRecords(info->nInstances, sizeof(sharedResInstance), true, &ok));
    } else if (ok) {
        // A positive count without an array cannot be encoded; a zero or negative count passes and
        // writes no instances.
        ok = info->nInstances <= 0 || info->instances != nullptr;
    }
    // Declared outside the loop because the cleanup needs it. The increment runs after a failure
    // too: if the instance at index 2 fails, done becomes 3 and indexes 0 to 2 are released. If
    // the count or the allocation failed, it stays 0.
    int32_t done = 0;
    for (; ok && done < info->nInstances; done++)
        ok = xdr_arrayElement(xdrs, &info->instances[done], hdr, xdrElemOf<xdr_sharedResInstance>,
                              nullptr);
    if (!ok && decoding(xdrs)) {
        // The failed instance is released too: its element may have failed after it decoded.
        info->nInstances = done;
        xdr_sharedResInfo(&release, info, hdr);
    }
    return ok ? 1 : 0;
}

// A failed decode keeps the resources finished so far and sets count to match, so the caller still
// has to run the free direction. xdr_sharedResInfo, in contrast, releases all it decoded when it
// fails.
int xdr_sharedResReply(XDR *xdrs, sharedResReply *reply, QZMHeader *hdr)
{
    if (freeing(xdrs)) {
        for (int32_t i = 0; reply->resources != nullptr && i < reply->count; i++)
            xdr_sharedResInfo(xdrs, &reply->resources[i], hdr);
        free(reply->resources);
        reply->resources = nullptr;
        reply->count = 0;
        return 1;
    }
    if (decoding(xdrs))
        reply->resources = nullptr;
    if (!xdr_int(xdrs, &reply->count) || !xdr_int(xdrs, &reply->extra))
        return 0;
    bool ok = true;
    if (decoding(xdrs)) {
        // A resource is at least its length word, a name length and an instance count.
        if (!countFits(xdrs, reply->count, 12)) {
            // Count and array are kept in step: there is no array yet, so the count must not claim
            // elements.
            reply->count = 0;
            return 0;
        }
        reply->resources = static_cast<sharedResInfo *>(
            callocRecords(reply->count, sizeof(sharedResInfo), true, &ok));
        if (!ok) {
            reply->count = 0;
            return 0;
        }
    } else if (reply->count > 0 && reply->resources == nullptr) {
        return 0;
    }
    for (int32_t i = 0; i < reply->count; i++) {
        if (!xdr_arrayElement(xdrs, &reply->resources[i], hdr, xdrElemOf<xdr_sharedResInfo>,
                              nullptr)) {
            // The failed resource is released here, and count is cut to the finished ones. A
            // failure at index 3 leaves count at 3, with resources 0 to 2 for the caller's free
            // pass. Releasing a resource that already cleaned up after itself is harmless, as its
            // pointers are null.
            if (decoding(xdrs)) {
                XDR release{};
                release.x_op = XDR_FREE;
                xdr_sharedResInfo(&release, &reply->resources[i], hdr);
                reply->count = i;
            }
            return 0;
        }
    }
    return 1;
}

// The text is on the wire only when textFlag is positive, and the values only when count is
// positive. A decoded count of -1 can mean that the peer is too old to send values, while 0 means
// an empty list.
int xdr_limConfReply(XDR *xdrs, limConfReply *reply, QZMHeader *hdr)
{
    if (freeing(xdrs)) {
        free(reply->text);
        reply->text = nullptr;
        if (reply->count > 0)
            freeTextArray(&reply->values, reply->count);
        reply->values = nullptr;
        return 1;
    }
    // Several paths return success without reading the text or the values, so both pointers must
    // be null beforehand.
    if (decoding(xdrs)) {
        reply->text = nullptr;
        reply->values = nullptr;
    }
    if (!codeText(xdrs, reply->name, QZ_CONFNAME_MAX) || !xdr_int(xdrs, &reply->textFlag))
        return 0;
    if (reply->textFlag > 0 && !codeVarText(xdrs, &reply->text))
        return 0;
    // Applies to decoding alone; an encode writes the count whatever the peer's version.
    if (decoding(xdrs) && peerVersion(hdr) < kConfValuesVersion) {
        reply->count = -1;
        return 1;
    }
    bool ok = xdr_int(xdrs, &reply->count) &&
              (reply->count <= 0 || codeTextArray(xdrs, &reply->values, reply->count, -1, false));
    // The text was allocated before the count was read, so a failure in the values has to release
    // it.
    if (!ok && decoding(xdrs)) {
        free(reply->text);
        reply->text = nullptr;
    }
    return ok ? 1 : 0;
}

int xdr_keyValueList(XDR *xdrs, keyValueList *list, QZMHeader *)
{
    return codeKeyValues(xdrs, &list->count, &list->keys, &list->values);
}

// A single free releases the list, so the strings must not have blocks of their own. The lists
// that pass false as the last argument to codeTextArray are released through freeTextArray
// instead.
int xdr_stringList(XDR *xdrs, stringList *list, QZMHeader *)
{
    if (freeing(xdrs)) {
        free(list->strings);
        list->strings = nullptr;
        list->count = 0;
        return 1;
    }
    return xdr_int(xdrs, &list->count) &&
           codeTextArray(xdrs, &list->strings, list->count, -1, true);
}

int xdr_namedKeyValueList(XDR *xdrs, namedKeyValueList *list, QZMHeader *)
{
    if (freeing(xdrs))
        return codeKeyValues(xdrs, &list->count, &list->keys, &list->values);
    if (!codeVarText(xdrs, &list->name))
        return 0;
    if (codeKeyValues(xdrs, &list->count, &list->keys, &list->values))
        return 1;
    // The name was decoded ahead of the pairs and would be left behind when they fail.
    if (decoding(xdrs)) {
        free(list->name);
        list->name = nullptr;
    }
    return 0;
}

int xdr_varStringField(XDR *xdrs, varStringField *field, QZMHeader *)
{
    // The text belongs to the caller: free direction leaves it.
    return freeing(xdrs) ? 1 : codeVarText(xdrs, &field->text);
}

int xdr_nameList(XDR *xdrs, nameList *list, QZMHeader *)
{
    if (freeing(xdrs)) {
        // The release needs the count, so it is cleared afterwards.
        freeTextArray(&list->names, list->count);
        list->count = 0;
        return 1;
    }
    return xdr_int(xdrs, &list->count) && codeTextArray(xdrs, &list->names, list->count, -1, false);
}

// Each record is a separate allocation reached through a pointer array. The records are coded back
// to back without a length word of their own, unlike the elements that go through
// xdr_arrayElement, so a reader cannot skip fields it does not know.
int xdr_nameQueryReply(XDR *xdrs, nameQueryReply *reply, QZMHeader *)
{
    if (freeing(xdrs)) {
        releaseNameItems(reply, reply->count);
        reply->count = 0;
        return 1;
    }
    if (decoding(xdrs))
        reply->items = nullptr;
    if (!xdr_int(xdrs, &reply->value) || !xdr_int(xdrs, &reply->count))
        return 0;
    const int32_t n = reply->count;
    if (encoding(xdrs)) {
        if (n > 0 && reply->items == nullptr)
            return 0;
        for (int32_t i = 0; i < n; i++) {
            // The count is already written by now, so a null slot has to fail the encode; skipping
            // it would leave fewer records than announced.
            if (reply->items[i] == nullptr || !codeNameItem(xdrs, reply->items[i]))
                return 0;
        }
        return 1;
    }
    // A record is at least five words.
    bool ok = countFits(xdrs, n, 20);
    if (ok)
        reply->items =
            static_cast<nameQueryItem **>(callocRecords(n, sizeof(nameQueryItem *), true, &ok));
    for (int32_t i = 0; ok && i < n; i++) {
        // Zeroed memory matters here: if the item fails partway, the strings it did not reach are
        // null when releaseNameItems frees them.
        reply->items[i] = static_cast<nameQueryItem *>(calloc(1, sizeof(nameQueryItem)));
        if (reply->items[i] == nullptr) {
            qzerrno = QZE_NO_MEM;
            ok = false;
        } else {
            ok = codeNameItem(xdrs, reply->items[i]);
        }
    }
    // Passes the full n although the loop may have stopped early, relying on the skipped null
    // slots. The array pointer is null afterwards, so a later free pass finds nothing to do.
    if (!ok)
        releaseNameItems(reply, n);
    return ok ? 1 : 0;
}

int xdr_intArg(XDR *xdrs, int32_t *value, QZMHeader *)
{
    return xdr_int(xdrs, value);
}

// On the wire the two values, the time and value3 come before the six texts. The table of
// addresses gives the texts one order for clearing, coding and releasing; changing it changes the
// wire format.
int xdr_intQueryItem(XDR *xdrs, intQueryItem *item, QZMHeader *)
{
    char **texts[] = {&item->text1, &item->text2, &item->text3,
                      &item->text4, &item->text5, &item->text6};
    if (freeing(xdrs)) {
        for (char **t : texts) {
            free(*t);
            *t = nullptr;
        }
        return 1;
    }
    if (decoding(xdrs)) {
        for (char **t : texts)
            *t = nullptr;
    }
    bool ok = xdr_int(xdrs, &item->value1) && xdr_int(xdrs, &item->value2) &&
              xdr_time32(xdrs, &item->time) && xdr_int(xdrs, &item->value3);
    // After the first failure the remaining texts are not read, and on a decode they keep their
    // null.
    for (char **t : texts)
        ok = ok && codeVarText(xdrs, t);
    if (!ok && decoding(xdrs)) {
        for (char **t : texts) {
            free(*t);
            *t = nullptr;
        }
    }
    return ok ? 1 : 0;
}

// Both counts precede both arrays, and all of items1 precedes items2. A failed decode releases
// everything, so the caller gets no partial reply.
int xdr_intQueryReply(XDR *xdrs, intQueryReply *reply, QZMHeader *hdr)
{
    if (freeing(xdrs)) {
        releaseIntReply(reply);
        return 1;
    }
    if (decoding(xdrs)) {
        reply->name = reply->text1 = reply->text2 = reply->text3 = nullptr;
        reply->items1 = reply->items2 = nullptr;
    }
    bool ok = codeVarText(xdrs, &reply->name) && codeVarText(xdrs, &reply->text1) &&
              codeVarText(xdrs, &reply->text2) && codeVarText(xdrs, &reply->text3) &&
              xdr_int(xdrs, &reply->value) && xdr_int(xdrs, &reply->count1) &&
              xdr_int(xdrs, &reply->count2);
    // The two arrays share the remaining data, so their counts are checked as one sum, in 64 bits
    // because two large counts would overflow 32. The separate sign checks are needed too: -5 and
    // 10 add up to a plausible 5. The 44 bytes are 4 + 4 * 4 + 6 * 4.
    if (ok && decoding(xdrs)) {
        // An item is at least its length word, four values and six text lengths.
        ok = countFits(xdrs, int64_t{reply->count1} + reply->count2, 44) && reply->count1 >= 0 &&
             reply->count2 >= 0;
        // Each allocation reports through its own flag, so the result of the second cannot hide a
        // failure of the first.
        bool ok1 = ok, ok2 = ok;
        if (ok) {
            reply->items1 = static_cast<intQueryItem *>(
                callocRecords(reply->count1, sizeof(intQueryItem), true, &ok1));
            reply->items2 = static_cast<intQueryItem *>(
                callocRecords(reply->count2, sizeof(intQueryItem), true, &ok2));
        }
        ok = ok1 && ok2;
    } else if (ok) {
        ok = reply->count1 >= 0 && reply->count2 >= 0 &&
             (reply->count1 == 0 || reply->items1 != nullptr) &&
             (reply->count2 == 0 || reply->items2 != nullptr);
    }
    ok = ok && codeIntItems(xdrs, reply->items1, reply->count1, hdr) &&
         codeIntItems(xdrs, reply->items2, reply->count2, hdr);
    // The decode may have ended before the counts were read or the arrays made. A count without an
    // array becomes zero, so the release walks only items that exist.
    if (!ok && decoding(xdrs)) {
        if (reply->count1 < 0 || reply->items1 == nullptr)
            reply->count1 = 0;
        if (reply->count2 < 0 || reply->items2 == nullptr)
            reply->count2 = 0;
        releaseIntReply(reply);
    }
    return ok ? 1 : 0;
}

// A null list takes 0 bytes and an empty one 8. A list of "abc" and a null string gives 8 + 12 + 8
// = 28.
int xdrsize_stringList(const stringList *list)
{
    if (list == nullptr)
        return 0;
    int size = 8;
    for (int32_t i = 0; list->strings != nullptr && i < list->count; i++)
        size += textSize(list->strings[i]);
    return size;
}

// The 20 bytes cover the four 4-byte values and leave one word over. An item without texts comes
// to 48 + 20 = 68.
int xdrsize_intQueryItem(const intQueryItem *item)
{
    return item == nullptr ? 0 : itemTextsSize(item) + 20;
}

// The 12 bytes are value and the two counts. Each item adds 24, four more than
// xdrsize_intQueryItem, for the length word of an array element. Without texts or items the reply
// comes to 4 * 8 + 12 = 44.
int xdrsize_intQueryReply(const intQueryReply *reply)
{
    if (reply == nullptr)
        return 0;
    int size = textSize(reply->name) + textSize(reply->text1) + textSize(reply->text2) +
               textSize(reply->text3) + 12;
    for (int32_t i = 0; reply->items1 != nullptr && i < reply->count1; i++)
        size += 24 + itemTextsSize(&reply->items1[i]);
    for (int32_t i = 0; reply->items2 != nullptr && i < reply->count2; i++)
        size += 24 + itemTextsSize(&reply->items2[i]);
    return size;
}

// The size does not depend on the value, so the pointer is not read and may be null.
int xdrsize_int(const int32_t *)
{
    return 4;
}
}
