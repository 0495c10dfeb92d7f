// Release, copy and set-up routines of the client's records: events and release entries, the
// registration and pending releases, groups, host information, small text records and values,
// and the activity resource block.
#include "orch/client/vemrecfree.h"

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "orch/client/vemrec_util.h"

using namespace vemrec;

namespace
{

// Keeps null as null, so a null result means failure only when the source had a text; lost makes
// that distinction.
char *dup(const char *s)
{
    return s != nullptr ? strdup(s) : nullptr;
}

// A duplicate that failed: the source had a text and the copy has none.
bool lost(const char *src, const char *copy)
{
    return src != nullptr && copy == nullptr;
}

void freeTexts(char ***texts, int32_t *count)
{
    // The count is trusted only when there is an array, so a null array with a leftover count is
    // simply reset.
    if (*texts != nullptr)
        for (int i = 0; i < *count; i++)
            free((*texts)[i]);
    free(*texts);
    *texts = nullptr;
    *count = 0;
}

// Returns null both for an empty source and for lack of memory. Callers must test for a filled
// source first, as copyAllocEvent and copyReleaseEntry do, so that null means failure to them.
vemHostSlot *copyPairs(const vemHostSlot *src, int count)
{
    if (src == nullptr || count <= 0)
        return nullptr;
    auto *out =
        static_cast<vemHostSlot *>(vemCalloc_(static_cast<size_t>(count), sizeof(vemHostSlot)));
    if (out == nullptr)
        return nullptr;
    for (int i = 0; i < count; i++) {
        out[i].slots = src[i].slots;
        out[i].host = dup(src[i].host);
        if (lost(src[i].host, out[i].host)) {
            // Host i has no text, so only the ones before it are freed: a failure at i = 2 frees
            // hosts 0 and 1.
            for (int j = 0; j < i; j++)
                free(out[j].host);
            free(out);
            return nullptr;
        }
    }
    return out;
}

// The own-release entries hold only an id and pairs (and, long, names): the entry codecs
// release every one of them.
void clearEntry(vemReleaseEntry *e, bool longLayout)
{
    if (e == nullptr)
        return;
    // The layout must be the one the entry was filled with: the short codec knows nothing of the
    // names.
    if (longLayout)
        releaseWith(xdr_vemReleaseEntryEx, e, nullptr);
    else
        releaseWith(xdr_vemReleaseEntry, e, nullptr);
    e->pairCount = 0;
    e->nameCount = 0;
}

// The entries pointer means two things: an array of pointers to heap entries in the long layout,
// an array of entries in the short one. A wrong longLayout would read pointers as records or
// records as pointers. The event itself is not freed.
void clearEntries(vemReleaseEvent *ev, bool longLayout)
{
    if (ev == nullptr || ev->entries == nullptr) {
        if (ev != nullptr)
            ev->count = 0;
        return;
    }
    for (int i = 0; i < ev->count; i++) {
        if (longLayout) {
            // A reference to the array slot, so that the null stored below lands in the array and
            // not in a copy.
            vemReleaseEntry *&e = static_cast<vemReleaseEntry **>(ev->entries)[i];
            clearEntry(e, true);
            free(e);
            e = nullptr;
        } else {
            clearEntry(&static_cast<vemReleaseEntry *>(ev->entries)[i], false);
        }
    }
    free(ev->entries);
    ev->entries = nullptr;
    ev->count = 0;
}

// Resets the pointers but keeps the member, which lives inside its owner's array. The argument
// must not be null.
void clearMember(vemGroupMember *m)
{
    free(m->name);
    free(m->text);
    free(m->stats);
    m->name = m->text = nullptr;
    m->stats = nullptr;
}

} // namespace

extern "C" {

// For an entry inside a short-layout array: the contents go, the entry stays, since it is not a
// block of its own.
void clearReleaseEntry(vemReleaseEntry *entry)
{
    clearEntry(entry, false);
}

// For the long layout, where each entry is a separate heap block and has to be freed as well.
void freeReleaseEntryEx(vemReleaseEntry *entry)
{
    clearEntry(entry, true);
    free(entry);
}

void clearContainerStateEvent(vemContainerStateEvent *ev)
{
    if (ev == nullptr)
        return;
    releaseWith(xdr_vemContainerStateEvent, ev, nullptr);
}

void clearHostStateEvent(vemHostStateEvent *ev)
{
    if (ev == nullptr)
        return;
    releaseWith(xdr_vemHostStateEvent, ev, nullptr);
}

void clearOwnRelease(vemReleaseEvent *ev)
{
    clearEntries(ev, false);
}

void clearOwnReleaseEx(vemReleaseEvent *ev)
{
    clearEntries(ev, true);
}

// Use this only for an event that is itself on the heap; for an embedded one clearOwnRelease is
// the right call.
void freeOwnRelease(vemReleaseEvent *ev)
{
    clearOwnRelease(ev);
    free(ev);
}

void freeOwnReleaseEx(vemReleaseEvent *ev)
{
    clearOwnReleaseEx(ev);
    free(ev);
}

// Releases the value through freeVemEvent for the listed types only. For another type, 5 for
// example, the pointer is merely dropped, so this call is not what releases such a value.
void clearVemEvent(vemEvent *ev)
{
    if (ev == nullptr)
        return;
    switch (ev->type) {
    case 1:
    case 2:
    case 3:
    case 4:
    case 6:
    case 7:
    case -1:
    case -2:
        freeVemEvent(ev);
        break;
    default:
        break;
    }
    // Type 0 is not among the cases above, so clearing the same event again releases nothing.
    ev->type = 0;
    ev->value = nullptr;
}

void freeNothing(void *) {}

void freeRegistrationRecord(vemRegisterReq *reg)
{
    if (reg == nullptr)
        return;
    // The handler table is freed and its pointer reset before the codec runs, so the codec cannot
    // meet a dangling pointer in the record.
    free(reg->handlers);
    reg->handlers = nullptr;
    releaseWith(xdr_vemRegisterReq, reg, nullptr);
    free(reg);
}

// Fits only blocks decoded with the plain codec. In the extended layout the entries are pointers,
// and clearPendingReleasesEx has to be used.
void clearPendingReleases(vemPendingReleases *p)
{
    if (p == nullptr)
        return;
    releaseWith(xdr_vemPendingReleases, p, nullptr);
    p->count = 0;
}

void clearPendingReleasesEx(vemPendingReleases *p)
{
    if (p == nullptr)
        return;
    releaseWith(xdr_vemPendingReleasesEx, p, nullptr);
    p->count = 0;
}

void freeGroupMemberList(vemGroupMember *members, int count)
{
    if (members == nullptr)
        return;
    for (int i = 0; i < count; i++)
        clearMember(&members[i]);
    free(members);
}

// Each group owns its member array as a separate block, so members are released before the group
// array that holds their pointers.
void freeGroupList(vemGroupInfo *groups, int count)
{
    if (groups == nullptr)
        return;
    for (int i = 0; i < count; i++) {
        free(groups[i].name);
        free(groups[i].text);
        freeGroupMemberList(groups[i].members, groups[i].memberCount);
    }
    free(groups);
}

void freeTextPair(vemTextPair *pair)
{
    if (pair == nullptr)
        return;
    free(pair->text1);
    free(pair->text2);
    free(pair);
}

// All pairs share one block, so only their texts are freed one by one; calling freeTextPair on an
// element would free an address inside the block.
void freeTextPairArray(vemTextPair *pairs, int count)
{
    if (pairs == nullptr)
        return;
    for (int i = 0; i < count; i++) {
        free(pairs[i].text1);
        free(pairs[i].text2);
    }
    free(pairs);
}

void clearText(char **text)
{
    if (text == nullptr)
        return;
    free(*text);
    *text = nullptr;
}

void clearTextInt(vemTextInt *record)
{
    if (record == nullptr)
        return;
    clearText(&record->text);
    record->word = 0;
}

void clearTextList(vemTextList *list)
{
    if (list != nullptr)
        freeTexts(&list->texts, &list->count);
}

void clearNamedTextList(vemNamedTextList *list)
{
    if (list == nullptr)
        return;
    clearText(&list->name);
    freeTexts(&list->texts, &list->count);
}

// The two text lists are freed element by element, while block1 and block2 are each freed as one
// piece.
void clearTwoTextLists(vemTwoTextLists *lists)
{
    if (lists == nullptr)
        return;
    freeTexts(&lists->texts1, &lists->count1);
    freeTexts(&lists->texts2, &lists->count2);
    free(lists->block1);
    free(lists->block2);
    lists->block1 = lists->block2 = nullptr;
}

// Releases the items through their codec and then empties the list. copyAttrList also relies on
// this to undo a half-made copy.
void clearValueList(vemAttrList *list)
{
    if (list == nullptr)
        return;
    releaseWith(xdr_vemAttrList, list, nullptr);
    list->count = 0;
    list->items = nullptr;
}

// attrNames ends with a null pointer, and its length is also the number of values in every entry.
// With three names, values 0 to 2 of each entry are examined, so the list must be the one that
// belongs to these entries.
void freeHostInfo(vemHostInfoEntry *entries, int count, char **attrNames)
{
    int names = 0;
    if (attrNames != nullptr) {
        // Counting and freeing happen together; names has to be complete before the entries are
        // walked.
        while (attrNames[names] != nullptr)
            free(attrNames[names++]);
        free(attrNames);
    }
    if (entries == nullptr)
        return;
    for (int i = 0; i < count; i++) {
        free(entries[i].host);
        for (int v = 0; entries[i].values != nullptr && v < names; v++)
            if (entries[i].values[v].kind == VEM_VALUE_STRING)
                free(entries[i].values[v].v.str);
        free(entries[i].values);
    }
    free(entries);
}

void freeVemValue(vemValue *value)
{
    if (value == nullptr)
        return;
    // v.str is an owned pointer only for the string kind; for other kinds it must not be passed to
    // free.
    if (value->kind == VEM_VALUE_STRING)
        free(value->v.str);
    free(value);
}

void vemFreeIfSet(void *block)
{
    if (block != nullptr)
        free(block);
}

void vemFreeMem(void *block)
{
    vemFreeIfSet(block);
}

// For a container allocated by itself. Items of a container list share one block and go through
// freeContainerInfoList.
void freeContainerInfo(vemContainerInfo *info)
{
    if (info == nullptr)
        return;
    clearContainerInfo(info);
    free(info);
}

// Makes a deep copy or returns null. The copy starts zeroed, so it can be released at any stage of
// a failure.
vemAllocEvent *copyAllocEvent(const vemAllocEvent *ev)
{
    if (ev == nullptr)
        return nullptr;
    auto *c = static_cast<vemAllocEvent *>(vemCalloc_(1, sizeof(vemAllocEvent)));
    if (c == nullptr)
        return nullptr;
    c->allocId = dup(ev->allocId);
    c->consumer = dup(ev->consumer);
    c->text1 = dup(ev->text1);
    bool ok = !lost(ev->allocId, c->allocId) && !lost(ev->consumer, c->consumer) &&
              !lost(ev->text1, c->text1);
    if (ok && ev->hostCount > 0 && ev->hosts != nullptr) {
        c->hosts = copyPairs(ev->hosts, ev->hostCount);
        c->attrs = static_cast<vemAttrList *>(
            vemCalloc_(static_cast<size_t>(ev->hostCount), sizeof(vemAttrList)));
        ok = c->hosts != nullptr && c->attrs != nullptr;
        if (ok) {
            // The count is set only once both arrays exist, so it never promises hosts that are
            // not there.
            c->hostCount = ev->hostCount;
            for (int i = 0; ev->attrs != nullptr && i < ev->hostCount; i++) {
                copyAttrList(&c->attrs[i], &ev->attrs[i]);
                // copyAttrList returns nothing, but it leaves a count of 0 when it fails: a source
                // with 3 items against a copy with 0 marks the whole copy as failed.
                ok = ok && c->attrs[i].count == ev->attrs[i].count;
            }
        } else {
            // hostCount is still 0 in the copy, so the host texts are freed here, while the number
            // is known from the source.
            if (c->hosts != nullptr)
                for (int i = 0; i < ev->hostCount; i++)
                    free(c->hosts[i].host);
            free(c->hosts);
            free(c->attrs);
            c->hosts = nullptr;
            c->attrs = nullptr;
        }
    }
    if (!ok) {
        freeAllocEvent(c);
        return nullptr;
    }
    return c;
}

// Reads the entries as one array of records, so it accepts short-layout events only. The long
// layout keeps pointers there.
vemReleaseEvent *copyReleaseEvent(const vemReleaseEvent *ev)
{
    if (ev == nullptr)
        return nullptr;
    auto *c = static_cast<vemReleaseEvent *>(vemCalloc_(1, sizeof(vemReleaseEvent)));
    if (c == nullptr)
        return nullptr;
    c->word1 = ev->word1;
    c->text1 = dup(ev->text1);
    bool ok = !lost(ev->text1, c->text1);
    if (ok && ev->count > 0 && ev->entries != nullptr) {
        auto *entries = static_cast<vemReleaseEntry *>(
            vemCalloc_(static_cast<size_t>(ev->count), sizeof(vemReleaseEntry)));
        ok = entries != nullptr;
        if (ok) {
            c->entries = entries;
            c->count = ev->count;
            for (int i = 0; i < ev->count; i++) {
                const vemReleaseEntry &src = static_cast<const vemReleaseEntry *>(ev->entries)[i];
                copyReleaseEntry(&entries[i], &src);
                // copyReleaseEntry reports failure only through its result. If four pairs could
                // not be copied, pairCount is 0 instead of 4; a missing id is caught separately.
                ok = ok && entries[i].pairCount == src.pairCount &&
                     !lost(src.allocId, entries[i].allocId);
            }
        }
    }
    if (!ok) {
        freeReleaseEvent(c);
        return nullptr;
    }
    return c;
}

vemContainerStateEvent *copyContainerStateEvent(const vemContainerStateEvent *ev)
{
    if (ev == nullptr)
        return nullptr;
    auto *c = static_cast<vemContainerStateEvent *>(vemCalloc_(1, sizeof(vemContainerStateEvent)));
    if (c == nullptr)
        return nullptr;
    *c = *ev;
    // The structure assignment has just made these pointers refer to the source's texts. All three
    // are replaced before the check, because releasing the copy earlier would free texts that the
    // source still owns.
    c->containerId = dup(ev->containerId);
    c->allocId = dup(ev->allocId);
    c->text1 = dup(ev->text1);
    if (lost(ev->containerId, c->containerId) || lost(ev->allocId, c->allocId) ||
        lost(ev->text1, c->text1)) {
        freeContainerStateEvent(c);
        return nullptr;
    }
    return c;
}

vemHostStateEvent *copyHostStateEvent(const vemHostStateEvent *ev)
{
    if (ev == nullptr)
        return nullptr;
    auto *c = static_cast<vemHostStateEvent *>(vemCalloc_(1, sizeof(vemHostStateEvent)));
    if (c == nullptr)
        return nullptr;
    *c = *ev;
    // As in copyContainerStateEvent, every borrowed pointer is replaced before the first possible
    // release.
    c->host = dup(ev->host);
    c->allocId = dup(ev->allocId);
    c->text1 = dup(ev->text1);
    c->text2 = dup(ev->text2);
    if (lost(ev->host, c->host) || lost(ev->allocId, c->allocId) || lost(ev->text1, c->text1) ||
        lost(ev->text2, c->text2)) {
        freeHostStateEvent(c);
        return nullptr;
    }
    return c;
}

int copyOpenParams(vemOpenParams *dest, const vemOpenParams *src)
{
    if (dest == nullptr || src == nullptr)
        return -1;
    // The text is duplicated before dest is touched, so a failure leaves dest as it was. An
    // earlier dest->confFile is overwritten, not freed.
    char *path = dup(src->confFile);
    if (lost(src->confFile, path))
        return -1;
    dest->confFile = path;
    dest->flags = src->flags;
    return 0;
}

// dest is overwritten without a release, so it must own nothing. If the text cannot be duplicated,
// dest is left as a string with a null pointer, which the caller can still release.
int copyVemValue(vemValue *dest, const vemValue *src)
{
    if (dest == nullptr || src == nullptr)
        return -1;
    *dest = *src;
    if (src->kind == VEM_VALUE_STRING) {
        dest->v.str = dup(src->v.str);
        if (lost(src->v.str, dest->v.str))
            return -1;
    }
    return 0;
}

// dest is zeroed without being freed first. The names of the long layout are not copied, so
// nameCount stays 0.
void copyReleaseEntry(vemReleaseEntry *dest, const vemReleaseEntry *src)
{
    if (dest == nullptr || src == nullptr)
        return;
    memset(dest, 0, sizeof *dest);
    dest->allocId = dup(src->allocId);
    dest->text1 = dup(src->text1);
    dest->kind = src->kind;
    if (src->pairCount > 0 && src->pairs != nullptr) {
        dest->pairs = copyPairs(src->pairs, src->pairCount);
        // Takes back the texts as well, so that a failed entry shows a null id and no pairs, which
        // copyReleaseEvent looks for.
        if (dest->pairs == nullptr) {
            free(dest->allocId);
            free(dest->text1);
            dest->allocId = dest->text1 = nullptr;
            return;
        }
        dest->pairCount = src->pairCount;
    }
}

// On failure dest is an empty list, so a caller detects it by comparing counts. dest must not own
// items beforehand.
void copyAttrList(vemAttrList *dest, const vemAttrList *src)
{
    if (dest == nullptr || src == nullptr)
        return;
    dest->count = 0;
    dest->items = nullptr;
    if (src->count <= 0 || src->items == nullptr)
        return;
    auto *items = static_cast<vemNamedValue *>(
        vemCalloc_(static_cast<size_t>(src->count), sizeof(vemNamedValue)));
    if (items == nullptr)
        return;
    for (int i = 0; i < src->count; i++) {
        items[i].name = dup(src->items[i].name);
        if (lost(src->items[i].name, items[i].name) ||
            copyVemValue(&items[i].value, &src->items[i].value) != 0) {
            // Item i is included because its name may already be copied when its value fails: a
            // failure at i = 2 releases three items.
            vemAttrList partial{i + 1, items};
            clearValueList(&partial);
            return;
        }
    }
    dest->items = items;
    dest->count = src->count;
}

// dest must be initialised, for instance by initProcBlock, because its counts decide whether its
// old arrays are freed. A result of -1 can leave a mixture: the five words are already new while
// an array is still the old one.
int copyProcBlock(vemProcBlock *dest, const vemProcBlock *src)
{
    if (dest == nullptr || src == nullptr)
        return -1;
    dest->word1 = src->word1;
    dest->word2 = src->word2;
    dest->word3 = src->word3;
    dest->word4 = src->word4;
    dest->word5 = src->word5;
    int rc = 0;
    if (src->entryCount > 0 && src->entries != nullptr) {
        auto *e = static_cast<vemProcEntry *>(
            vemCalloc_(static_cast<size_t>(src->entryCount), sizeof(vemProcEntry)));
        // The old entries and their count stay together when memory runs out, and the values are
        // still attempted.
        if (e == nullptr) {
            rc = -1;
        } else {
            // The old array is freed before the source is read, so dest and src must not share an
            // array.
            if (dest->entryCount != 0)
                free(dest->entries);
            memcpy(e, src->entries, static_cast<size_t>(src->entryCount) * sizeof *e);
            dest->entries = e;
            dest->entryCount = src->entryCount;
        }
    } else {
        if (dest->entryCount != 0)
            free(dest->entries);
        dest->entries = nullptr;
        dest->entryCount = 0;
    }
    if (src->valueCount > 0 && src->values != nullptr) {
        auto *v = static_cast<int *>(vemCalloc_(static_cast<size_t>(src->valueCount), sizeof(int)));
        if (v == nullptr)
            return -1;
        if (dest->valueCount != 0)
            free(dest->values);
        memcpy(v, src->values, static_cast<size_t>(src->valueCount) * sizeof *v);
        dest->values = v;
        dest->valueCount = src->valueCount;
    } else {
        if (dest->valueCount != 0)
            free(dest->values);
        dest->values = nullptr;
        dest->valueCount = 0;
    }
    return rc;
}

// Fills in -1.0 and not 0, so a value that was never set can be told from a zero.
void initUsage(vemUsage *usage)
{
    if (usage == nullptr)
        return;
    for (double &v : usage->values)
        v = -1.0;
}

// Drops the pointers without freeing them. word5 stays 0 while the other four words become -1, and
// the zero counts make the block a valid target for copyProcBlock.
void initProcBlock(vemProcBlock *block)
{
    if (block == nullptr)
        return;
    memset(block, 0, sizeof *block);
    block->word1 = block->word2 = block->word3 = block->word4 = -1;
}

// Requires text1, text2 and a spec with a non-empty command. The remaining texts and the data are
// not examined.
int checkStartRequest(const vemContainerStartReq *req)
{
    if (req == nullptr || req->text1 == nullptr || req->text2 == nullptr || req->spec == nullptr ||
        req->spec->command == nullptr || req->spec->command[0] == '\0')
        return -1;
    // Only the soft value is tested: -1, unlimited, passes and -2 is refused.
    for (const vemLimitPair &p : req->spec->limits)
        if (p.soft < -1)
            return -1;
    return 0;
}

// Comparison function in the style of qsort, called with pointers to the array's char pointers.
// Shorter ids come first, so ids ending in 9 and 10 with the same prefix keep their numeric order,
// where plain text order would put 10 first.
int compareIdByLength(const void *a, const void *b)
{
    const char *x = *static_cast<const char *const *>(a);
    const char *y = *static_cast<const char *const *>(b);
    // Null sorts before any text: with only x null this gives 0 - 1 = -1, and two nulls are equal.
    if (x == nullptr || y == nullptr)
        return (x != nullptr) - (y != nullptr);
    size_t lx = strlen(x);
    size_t ly = strlen(y);
    if (lx != ly)
        return lx < ly ? -1 : 1;
    int c = memcmp(x, y, lx);
    return c < 0 ? -1 : c > 0 ? 1 : 0;
}

int xdrsizeTextPair16(const char *text1, const char *text2)
{
    if (text1 == nullptr)
        return 0;
    return clampSize(
        static_cast<long long>((strlen(text1) + 1) & ~size_t{3}) +
        static_cast<long long>(text2 != nullptr ? (strlen(text2) + 1) & ~size_t{3} : 0) + 16);
}

int xdr_vemWords4(XDR *xdrs, vemInt4 *record, vemHeader *)
{
    if (xdrs == nullptr || record == nullptr)
        return 0;
    // Zeroed first, so if reading stops after word2, word3 and word4 are 0 and not leftovers.
    if (xdrs->x_op == XDR_DECODE)
        memset(record, 0, sizeof *record);
    return xdr_int(xdrs, &record->word1) && xdr_int(xdrs, &record->word2) &&
           xdr_int(xdrs, &record->word3) && xdr_int(xdrs, &record->word4);
}

// Passing a null header is fine, as xdr_vemWords4 does not use it.
int xdr_vemInt4(XDR *xdrs, vemInt4 *record)
{
    return xdr_vemWords4(xdrs, record, nullptr);
}

int vemSleep(int ms)
{
    // A negative time is treated as 0.
    std::this_thread::sleep_for(std::chrono::milliseconds(ms > 0 ? ms : 0));
    return 0;
}

// Plain malloc: the block is not zeroed, and vemFreeMem or free gives it back.
void *vemMalloc(size_t size)
{
    return malloc(size);
}
}
