// Codecs and size estimates of the further batch protocol records: job-id lists, string
// lists, job-keyed entries, named statistics with reservations, job notes and links.
#include "batch/api/furtherrec.h"

#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "base/runtime/errors.h"
#include "batch/api/queuerec_internal.h"
#include "batch/api/qzberr.h"
#include "batch/api/submitrec.h"
#include "batch/api/subrec_internal.h"

using namespace subrec;

namespace
{

// Goes into qzerrno for the string-list records; the quad list and the note reply report lack of
// memory as QZBE_NO_MEM in qzberrno instead.
constexpr int kNoMemory = 23;
constexpr int kStat9Version = 24;
// Smallest elements on the wire (length word included).
constexpr uint32_t kIntStrWire = 12;
// Length word, two-int job id and three parts of 12 bytes each: 4 + 8 + 36 = 48.
constexpr uint32_t kTripleWire = 4 + 8 + 3 * kIntStrWire;
constexpr uint32_t kTextEntWire = 40;
// Length word, four words and two string length words: 4 + 16 + 8 = 28.
constexpr uint32_t kQuadWire = 28;
// Length word, name length, eight statistics and the pair count: 4 + 4 + 32 + 4 = 44. The ninth
// statistic is left out, as peers before version 24 do not send it.
constexpr uint32_t kStatsWire = 44;
constexpr uint32_t kRsvWire = 24;
constexpr uint32_t kNoteWire = 20;
// Length word, two job ids of 8 bytes, four ints and two string length words: 4 + 16 + 16 + 8 =
// 44.
constexpr uint32_t kLinkWire = 44;

// A job id on the wire: the number, then the index.
bool codeJobId(XDR *x, jobId64 *id)
{
    int number = 0;
    int index = 0;
    if (encoding(x))
        splitJobId64(*id, &number, &index);
    if (!codeInt(x, &number) || !codeInt(x, &index))
        return false;
    // Joined once both halves have arrived, so a failed read leaves *id as it was.
    if (decoding(x))
        joinJobId64(id, number, index);
    return true;
}

// Ids follow one another with no length word of their own, 8 bytes each, unlike the record lists
// that go through xdr_arrayElement.
bool codeIds(XDR *x, int32_t count, jobId64 *ids)
{
    for (int32_t i = 0; i < count; i++) {
        if (!codeJobId(x, &ids[i]))
            return false;
    }
    return true;
}

// The ids behind a count just coded; a failed decode releases them (count 0).
bool codeIdArray(XDR *x, int32_t &count, jobId64 *&ids)
{
    if (!allocCounted(x, count, ids, 8))
        return false;
    if (codeIds(x, count, ids))
        return true;
    // On encode the ids are the caller's and must survive a failure.
    if (decoding(x)) {
        free(ids);
        ids = nullptr;
        count = 0;
    }
    return false;
}

// count var strings into strs (already allocated when decoding).
bool codeStrs(XDR *x, int32_t count, char **strs)
{
    // Stops at the first failure and releases nothing; the strings read so far are for the caller
    // to free.
    for (int32_t i = 0; i < count; i++) {
        if (!xdr_var_string(x, &strs[i]))
            return false;
    }
    return true;
}

// Frees texts but neither the itemStrs nor the itemInts array, and leaves numItems alone. Whoever
// holds the entry frees the arrays afterwards.
void freeJobStrEntStrings(jobStrEnt *e)
{
    for (int32_t i = 0; e->itemStrs != nullptr && i < e->numItems; i++)
        freeText(&e->itemStrs[i]);
    freeText(&e->tail);
}

void freeTripleStrings(jobTripleEnt *e)
{
    for (intStr &p : e->parts)
        freeText(&p.text);
}

void freeSubStrings(jobTextSub *s)
{
    // The list holds the fields' addresses, so freeText works on the record's own pointers and not
    // on copies of them.
    for (char **t : {&s->text1, &s->text2, &s->text3, &s->text4})
        freeText(t);
}

// The strs array itself stays allocated; just the texts in it, the sub-record's texts and the tail
// go.
void freeTextEntStrings(jobTextEnt *e)
{
    freeSubStrings(&e->sub);
    for (int32_t i = 0; e->strs != nullptr && i < e->numStrs; i++)
        freeText(&e->strs[i]);
    freeText(&e->tail);
}

void freeQuad(quadStrEnt *e)
{
    freeText(&e->str1);
    freeText(&e->str2);
}

// upTo is how many leading entries to release, walked from the last to the first. The array is
// freed and the count zeroed whatever upTo says.
void freeQuadList(quadStrList *l, int32_t upTo)
{
    for (int32_t i = upTo; l->ents != nullptr && i > 0; i--)
        freeQuad(&l->ents[i - 1]);
    free(l->ents);
    l->ents = nullptr;
    l->numEnts = 0;
}

void freeStats(nameStatsEnt *e)
{
    freeText(&e->name);
    // Pairs hold a number and a time and own no memory, so one free is enough.
    free(e->pairs);
    e->pairs = nullptr;
    e->numPairs = 0;
}

// The numbers of entries to walk are passed in and not read from the record, so a caller can free
// an array without walking entries it has already released. Both arrays are freed and both counts
// zeroed in any case.
void freeStatsReply(statsRsvReply *r, int32_t ents, int32_t rsvs)
{
    for (int32_t i = ents; r->ents != nullptr && i > 0; i--)
        freeStats(&r->ents[i - 1]);
    free(r->ents);
    r->ents = nullptr;
    r->numEnts = 0;
    XDR release{};
    release.x_op = XDR_FREE;
    for (int32_t i = rsvs; r->rsvs != nullptr && i > 0; i--)
        xdr_RsvInfoEnt(&release, &r->rsvs[i - 1], nullptr);
    free(r->rsvs);
    r->rsvs = nullptr;
    r->numRsvs = 0;
}

// Entries are walked by the record's own counts, so these must match the arrays. A null array is
// skipped whatever its count says, which makes a half-decoded reply fit to be freed.
void freeNotes(jobNoteReply *r)
{
    for (int32_t i = 0; r->notes != nullptr && i < r->numNotes; i++)
        freeText(&r->notes[i].text);
    free(r->notes);
    r->notes = nullptr;
    r->numNotes = 0;
    for (int32_t i = 0; r->links != nullptr && i < r->numLinks; i++) {
        freeText(&r->links[i].text1);
        freeText(&r->links[i].text2);
    }
    free(r->links);
    r->links = nullptr;
    r->numLinks = 0;
}

// A list whose free pass releases each entry's texts and leaves the arrays to the holder.
template <class T, auto Codec, void (*FreeTexts)(T *)>
bool codeHeldList(XDR *x, QZMHeader *hdr, int32_t *count, T **ents, uint32_t minWire)
{
    // The free pass does not change *count or *ents, so the holder must still free the array
    // itself.
    if (freeing(x)) {
        for (int32_t i = 0; *ents != nullptr && i < *count; i++)
            FreeTexts(&(*ents)[i]);
        return true;
    }
    return qzbrec::codeCountedElements<T, Codec>(x, hdr, count, ents, minWire) != 0;
}

// A text element of a job text entry: the text as a lenient string.
int xdr_textElem(XDR *xdrs, char **text, QZMHeader *)
{
    // Gives the string codec the three-argument shape that xdrElemOf is used with here; the header
    // is not needed.
    return xdr_VAR_stringA(xdrs, text);
}

} // namespace

extern "C" {

int xdr_jobIdList(XDR *xdrs, jobIdList *list, QZMHeader *hdr)
{
    (void)hdr;
    if (list == nullptr)
        return 0;
    if (freeing(xdrs)) {
        free(list->ids);
        list->ids = nullptr;
        list->numIds = 0;
        return 1;
    }
    // The count has to come first, since codeIdArray sizes and checks the array by it.
    return codeInt(xdrs, &list->numIds) && codeIdArray(xdrs, list->numIds, list->ids) ? 1 : 0;
}

int xdr_jobIdListExt(XDR *xdrs, jobIdListExt *list, QZMHeader *hdr)
{
    (void)hdr;
    if (list == nullptr)
        return 0;
    if (freeing(xdrs)) {
        free(list->ids);
        // Unlike xdr_jobIdList, numIds keeps its old value here; a null ids is what marks the list
        // as released.
        list->ids = nullptr;
        return 1;
    }
    // Three ints are read before the array is made. Without this reset, a failure among them would
    // leave a stale pointer for a later free.
    if (decoding(xdrs))
        list->ids = nullptr;
    // val2 sits between the count and the ids on the wire, so the count cannot be coded together
    // with its array.
    return codeInt(xdrs, &list->val1) && codeInt(xdrs, &list->numIds) &&
                   codeInt(xdrs, &list->val2) && codeIdArray(xdrs, list->numIds, list->ids)
               ? 1
               : 0;
}

int xdr_jobIdRec(XDR *xdrs, jobIdRec *rec, QZMHeader *hdr)
{
    (void)hdr;
    if (rec == nullptr)
        return 0;
    // A job id owns no memory, so the free direction succeeds without touching the stream.
    return freeing(xdrs) || codeJobId(xdrs, &rec->jobId) ? 1 : 0;
}

int xdr_jobIdTwoInts(XDR *xdrs, jobIdTwoInts *rec, QZMHeader *hdr)
{
    (void)hdr;
    if (rec == nullptr)
        return 0;
    if (freeing(xdrs))
        return 1;
    return codeJobId(xdrs, &rec->jobId) && codeInt(xdrs, &rec->val1) && codeInt(xdrs, &rec->val2)
               ? 1
               : 0;
}

int xdr_fourInts(XDR *xdrs, fourInts *rec, QZMHeader *hdr)
{
    (void)hdr;
    if (xdrs == nullptr || rec == nullptr)
        return 0;
    for (int32_t &v : rec->vals) {
        if (!codeInt(xdrs, &v))
            return 0;
    }
    return 1;
}

int xdr_intTime(XDR *xdrs, intTime *rec, QZMHeader *hdr)
{
    (void)hdr;
    if (rec == nullptr)
        return 0;
    return codeInt(xdrs, &rec->val) && codeTime(xdrs, &rec->time) ? 1 : 0;
}

int xdr_flaggedString(XDR *xdrs, flaggedString *rec, QZMHeader *hdr)
{
    (void)hdr;
    if (rec == nullptr)
        return 0;
    if (freeing(xdrs)) {
        freeText(&rec->text);
        return 1;
    }
    if (!codeInt(xdrs, &rec->flags))
        return 0;
    // Bit 0 of the flags says whether a text follows: flags 2 ends the record after 4 bytes, flags
    // 3 goes on with the string. Without the bit a decode leaves rec->text as it was, so the
    // caller should hand in a null text.
    if ((rec->flags & 1) == 0)
        return 1;
    return xdr_var_string(xdrs, &rec->text);
}

int xdr_strListRec(XDR *xdrs, strListRec *rec, QZMHeader *hdr)
{
    (void)hdr;
    if (rec == nullptr)
        return 0;
    if (freeing(xdrs)) {
        freeText(&rec->head);
        freeTexts(rec->numStrs, rec->strs);
        rec->numStrs = 0;
        freeText(&rec->tail);
        return 1;
    }
    // Zeroed first, so that the free direction can be run on the record after a failure at any
    // later step.
    if (decoding(xdrs))
        memset(rec, 0, sizeof *rec);
    if (!codeInt(xdrs, &rec->val) || !xdr_var_string(xdrs, &rec->head) ||
        !codeInt(xdrs, &rec->numStrs))
        return 0;
    // Separates lack of memory from a count that was refused; the former alone sets qzerrno.
    bool noMem = false;
    if (!allocCounted(xdrs, rec->numStrs, rec->strs, 4, &noMem)) {
        if (decoding(xdrs)) {
            rec->numStrs = 0;
            if (noMem)
                qzerrno = kNoMemory;
        }
        return 0;
    }
    // A failure here drops the strings but not the head, and a failed tail below keeps both. After
    // a 0 the caller still runs the free direction.
    if (!codeStrs(xdrs, rec->numStrs, rec->strs)) {
        if (decoding(xdrs)) {
            freeTexts(rec->numStrs, rec->strs);
            rec->numStrs = 0;
        }
        return 0;
    }
    return xdr_var_string(xdrs, &rec->tail);
}

int xdr_strIntListRec(XDR *xdrs, strIntListRec *rec, QZMHeader *hdr)
{
    (void)hdr;
    if (rec == nullptr)
        return 0;
    if (freeing(xdrs)) {
        freeTexts(rec->numStrs, rec->strs);
        // numPairs covers two parallel arrays, the pair strings and the pair ints, so it is zeroed
        // after both are gone.
        freeTexts(rec->numPairs, rec->pairStrs);
        free(rec->pairInts);
        rec->pairInts = nullptr;
        rec->numStrs = rec->numPairs = 0;
        return 1;
    }
    if (decoding(xdrs))
        memset(rec, 0, sizeof *rec);
    if (!codeInt(xdrs, &rec->numStrs) || !codeInt(xdrs, &rec->numPairs))
        return 0;
    // Encoding has nothing to unwind. The arrays are checked against their counts and then written
    // in wire order: strings, pair strings, pair ints.
    if (!decoding(xdrs)) {
        if (!allocCounted(xdrs, rec->numStrs, rec->strs, 4) ||
            !allocCounted(xdrs, rec->numPairs, rec->pairStrs, 8) ||
            !allocCounted(xdrs, rec->numPairs, rec->pairInts, 4))
            return 0;
        return codeStrs(xdrs, rec->numStrs, rec->strs) &&
                       codeStrs(xdrs, rec->numPairs, rec->pairStrs) &&
                       qzbrec::codeInts(xdrs, rec->pairInts, rec->numPairs)
                   ? 1
                   : 0;
    }
    // Counts name only the arrays that were made; the array being decoded goes on a failure.
    int32_t nStrs = rec->numStrs, nPairs = rec->numPairs;
    // Take 3 strings and 2 pairs with the second pair string failing: the pair strings are
    // released, numPairs stays 0, and numStrs is already 3, so a later free still finds the
    // strings.
    rec->numStrs = rec->numPairs = 0;
    bool noMem = false;
    if (!allocCounted(xdrs, nStrs, rec->strs, 4, &noMem) || !codeStrs(xdrs, nStrs, rec->strs)) {
        freeTexts(nStrs, rec->strs);
        if (noMem)
            qzerrno = kNoMemory;
        return 0;
    }
    rec->numStrs = nStrs;
    if (!allocCounted(xdrs, nPairs, rec->pairStrs, 8, &noMem) ||
        !codeStrs(xdrs, nPairs, rec->pairStrs)) {
        freeTexts(nPairs, rec->pairStrs);
        if (noMem)
            qzerrno = kNoMemory;
        return 0;
    }
    rec->numPairs = nPairs;
    // numPairs already stands for the pair strings by now. A failure here frees the ints alone and
    // leaves those strings to the caller's free.
    if (!allocCounted(xdrs, nPairs, rec->pairInts, 4, &noMem) ||
        !qzbrec::codeInts(xdrs, rec->pairInts, nPairs)) {
        free(rec->pairInts);
        rec->pairInts = nullptr;
        if (noMem)
            qzerrno = kNoMemory;
        return 0;
    }
    return 1;
}

int xdr_jobStrEnt(XDR *xdrs, jobStrEnt *ent, QZMHeader *hdr)
{
    (void)hdr;
    if (ent == nullptr)
        return 0;
    if (freeing(xdrs)) {
        freeJobStrEntStrings(ent);
        return 1;
    }
    // Cleared before the job id is read, because the early return below skips the clean-up and
    // would otherwise leave stale pointers.
    if (decoding(xdrs)) {
        ent->itemStrs = nullptr;
        ent->itemInts = nullptr;
        ent->tail = nullptr;
    }
    if (!codeJobId(xdrs, &ent->jobId) || !codeInt(xdrs, &ent->val) ||
        !codeInt(xdrs, &ent->numItems))
        return 0;
    // One count sizes both arrays. An item takes at least a 4-byte string length and a 4-byte int,
    // hence 8 in the first check; by the second check the same count has already passed.
    bool ok = allocCounted(xdrs, ent->numItems, ent->itemStrs, 8) &&
              allocCounted(xdrs, ent->numItems, ent->itemInts, 4) &&
              codeStrs(xdrs, ent->numItems, ent->itemStrs) &&
              qzbrec::codeInts(xdrs, ent->itemInts, ent->numItems) &&
              xdr_var_string(xdrs, &ent->tail);
    // freeJobStrEntStrings and freeTexts both walk itemStrs, so this order depends on freeText
    // leaving null behind. On encode nothing is released, as the entry is the caller's.
    if (!ok && decoding(xdrs)) {
        freeJobStrEntStrings(ent);
        freeTexts(ent->numItems, ent->itemStrs);
        free(ent->itemInts);
        ent->itemInts = nullptr;
        ent->numItems = 0;
    }
    return ok ? 1 : 0;
}

int xdr_intStr(XDR *xdrs, intStr *rec, QZMHeader *hdr)
{
    (void)hdr;
    if (rec == nullptr)
        return 0;
    // The number owns nothing, so the free direction goes straight to the text.
    if (freeing(xdrs))
        return xdr_VAR_stringA(xdrs, &rec->text);
    return codeInt(xdrs, &rec->val) && xdr_VAR_stringA(xdrs, &rec->text) ? 1 : 0;
}

int xdr_jobTripleEnt(XDR *xdrs, jobTripleEnt *ent, QZMHeader *hdr)
{
    if (ent == nullptr)
        return 0;
    if (freeing(xdrs)) {
        freeTripleStrings(ent);
        return 1;
    }
    // All the parts are cleared up front: if the second fails to decode, the third is already null
    // when freeTripleStrings walks them.
    if (decoding(xdrs)) {
        for (intStr &p : ent->parts)
            p.text = nullptr;
    }
    if (!codeJobId(xdrs, &ent->jobId))
        return 0;
    // The number of parts is fixed by the type and not sent, so both ends must agree on it.
    for (intStr &p : ent->parts) {
        if (!xdr_arrayElement(xdrs, &p, hdr, xdrElemOf<xdr_intStr>, nullptr))
            return 0;
    }
    return 1;
}

// The free direction releases the texts of the entries and leaves list->ents and numEnts to the
// holder.
int xdr_jobTripleList(XDR *xdrs, jobTripleList *list, QZMHeader *hdr)
{
    return list != nullptr && codeHeldList<jobTripleEnt, xdr_jobTripleEnt, freeTripleStrings>(
                                  xdrs, hdr, &list->numEnts, &list->ents, kTripleWire)
               ? 1
               : 0;
}

int xdr_jobTextSub(XDR *xdrs, jobTextSub *sub, QZMHeader *hdr)
{
    (void)hdr;
    if (sub == nullptr)
        return 0;
    if (freeing(xdrs)) {
        freeSubStrings(sub);
        return 1;
    }
    // Texts are not cleared here before a decode; xdr_jobTextEnt does that for its sub-record, and
    // any other caller must do the same. text1 and text4 use the lenient string codec, the middle
    // two do not.
    return xdr_VAR_stringA(xdrs, &sub->text1) && codeInt(xdrs, &sub->int1) &&
                   xdr_var_string(xdrs, &sub->text2) && xdr_var_string(xdrs, &sub->text3) &&
                   xdr_VAR_stringA(xdrs, &sub->text4)
               ? 1
               : 0;
}

int xdr_jobTextEnt(XDR *xdrs, jobTextEnt *ent, QZMHeader *hdr)
{
    if (ent == nullptr)
        return 0;
    if (freeing(xdrs)) {
        freeTextEntStrings(ent);
        return 1;
    }
    if (decoding(xdrs)) {
        // Clears the texts of the sub-record, which its own codec expects to be done already.
        ent->sub = jobTextSub{};
        ent->strs = nullptr;
        ent->tail = nullptr;
    }
    if (!codeJobId(xdrs, &ent->jobId) || !codeInt(xdrs, &ent->val) ||
        !xdr_jobTextSub(xdrs, &ent->sub, hdr) || !codeInt(xdrs, &ent->numStrs))
        return 0;
    // Each string travels as an element with its own length word before the string's length, so 8
    // bytes is the least, against 4 for the plain strings of codeStrs.
    if (!allocCounted(xdrs, ent->numStrs, ent->strs, 8))
        return 0;
    for (int32_t i = 0; i < ent->numStrs; i++) {
        if (!xdr_arrayElement(xdrs, &ent->strs[i], hdr, xdrElemOf<xdr_textElem>, nullptr))
            return 0;
    }
    return xdr_VAR_stringA(xdrs, &ent->tail);
}

int xdr_jobTextList(XDR *xdrs, jobTextList *list, QZMHeader *hdr)
{
    return list != nullptr && codeHeldList<jobTextEnt, xdr_jobTextEnt, freeTextEntStrings>(
                                  xdrs, hdr, &list->numEnts, &list->ents, kTextEntWire)
               ? 1
               : 0;
}

int xdr_quadStrEnt(XDR *xdrs, quadStrEnt *ent, QZMHeader *hdr)
{
    (void)hdr;
    if (ent == nullptr)
        return 0;
    // There is no free branch here: codeOwned gets freeQuad as the release step, and the lambda
    // states just the wire order.
    return codeOwned(
        xdrs, ent,
        [&] {
            return xdr_u_int(xdrs, &ent->word1) && xdr_u_int(xdrs, &ent->word2) &&
                   xdr_u_int(xdrs, &ent->word3) && xdr_u_int(xdrs, &ent->word4) &&
                   xdr_var_string(xdrs, &ent->str1) && xdr_var_string(xdrs, &ent->str2);
        },
        freeQuad);
}

int xdr_quadStrList(XDR *xdrs, quadStrList *list, QZMHeader *hdr)
{
    if (list == nullptr)
        return 0;
    if (freeing(xdrs)) {
        freeQuadList(list, list->numEnts);
        return 1;
    }
    // Four fields are read before the array is made; a null pointer keeps the free direction
    // harmless if one of them fails.
    if (decoding(xdrs))
        list->ents = nullptr;
    if (!codeInt(xdrs, &list->numEnts) || !codeInt(xdrs, &list->val) ||
        !codeTime(xdrs, &list->time1) || !codeTime(xdrs, &list->time2))
        return 0;
    bool noMem = false;
    // Any failed allocation or refused count returns 0, but qzberrno changes for lack of memory
    // alone.
    if (!allocCounted(xdrs, list->numEnts, list->ents, kQuadWire, &noMem)) {
        if (noMem)
            qzberrno = QZBE_NO_MEM;
        return 0;
    }
    return codeElements<quadStrEnt, xdr_quadStrEnt>(xdrs, hdr, list->numEnts, list->ents, freeQuad)
               ? 1
               : 0;
}

int xdr_nameStatsEnt(XDR *xdrs, nameStatsEnt *ent, QZMHeader *hdr)
{
    if (ent == nullptr)
        return 0;
    if (freeing(xdrs)) {
        freeStats(ent);
        return 1;
    }
    if (decoding(xdrs))
        memset(ent, 0, sizeof *ent);
    // From here on ok carries the result and later steps are skipped once it is false, so each
    // failure reaches the one clean-up at the end.
    bool ok = xdr_var_string(xdrs, &ent->name);
    for (int32_t *s : {&ent->stat1, &ent->stat2, &ent->stat3, &ent->stat4, &ent->stat5, &ent->stat6,
                       &ent->stat7, &ent->stat8})
        ok = ok && codeInt(xdrs, s);
    ok = ok && codeInt(xdrs, &ent->numPairs);
    if (ok) {
        // 12 bytes is the least a pair takes as an element, so 5 pairs ask for 60 bytes of body.
        bool noMem = false;
        ok = allocCounted(xdrs, ent->numPairs, ent->pairs, 12, &noMem);
    }
    for (int32_t i = 0; ok && i < ent->numPairs; i++)
        ok = xdr_arrayElement(xdrs, &ent->pairs[i], hdr, xdrElemOf<xdr_intTime>, nullptr);
    // Comes after the pairs, so that the earlier layout is unchanged. With an older peer it is not
    // sent, and a decode leaves the 0 from the memset.
    if (ok && peerVersion(hdr) >= kStat9Version)
        ok = codeInt(xdrs, &ent->stat9);
    // Releases the name and the pairs and resets the pair count; the plain statistics keep
    // whatever was read.
    if (!ok && decoding(xdrs))
        freeStats(ent);
    return ok ? 1 : 0;
}

int xdr_statsRsvReply(XDR *xdrs, statsRsvReply *reply, QZMHeader *hdr)
{
    if (reply == nullptr)
        return 0;
    if (freeing(xdrs)) {
        freeStatsReply(reply, reply->numEnts, reply->numRsvs);
        return 1;
    }
    if (decoding(xdrs))
        memset(reply, 0, sizeof *reply);
    if (!codeTime(xdrs, &reply->time) ||
        !codeElementsUnwound<nameStatsEnt, xdr_nameStatsEnt>(xdrs, hdr, reply->numEnts, reply->ents,
                                                             kStatsWire, freeStats))
        return 0;
    // The lambda below holds this stream by reference, so it must live until the reservations are
    // coded.
    XDR release{};
    release.x_op = XDR_FREE;
    // Reservations are released through their own codec in the free direction, which makes the
    // lambda the counterpart of freeStats above.
    auto freeRsv = [&release](RsvInfoEnt *r) { xdr_RsvInfoEnt(&release, r, nullptr); };
    if (codeElementsUnwound<RsvInfoEnt, xdr_RsvInfoEnt>(xdrs, hdr, reply->numRsvs, reply->rsvs,
                                                        kRsvWire, freeRsv))
        return 1;
    // The named statistics were complete, so they are walked and freed here. The 0 keeps the
    // reservation entries from being walked, as freeRsv was given to the codec for them.
    if (decoding(xdrs))
        freeStatsReply(reply, reply->numEnts, 0);
    return 0;
}

int xdr_jobNoteEnt(XDR *xdrs, jobNoteEnt *ent, QZMHeader *hdr)
{
    (void)hdr;
    if (ent == nullptr)
        return 0;
    if (freeing(xdrs)) {
        freeText(&ent->text);
        return 1;
    }
    // Wire order is id, text, value; together with the element's length word this gives the 20
    // bytes of kNoteWire.
    return codeJobId(xdrs, &ent->jobId) && xdr_var_string(xdrs, &ent->text) &&
                   codeInt(xdrs, &ent->val)
               ? 1
               : 0;
}

int xdr_jobLinkEnt(XDR *xdrs, jobLinkEnt *ent, QZMHeader *hdr)
{
    (void)hdr;
    if (ent == nullptr)
        return 0;
    if (freeing(xdrs)) {
        freeText(&ent->text1);
        freeText(&ent->text2);
        return 1;
    }
    // The second job id is last on the wire, after both texts, and has to stay there for the peer
    // to read it.
    return codeJobId(xdrs, &ent->jobId) && xdr_var_string(xdrs, &ent->text1) &&
                   codeInt(xdrs, &ent->int1) && codeInt(xdrs, &ent->int2) &&
                   codeInt(xdrs, &ent->int3) && codeInt(xdrs, &ent->int4) &&
                   xdr_var_string(xdrs, &ent->text2) && codeJobId(xdrs, &ent->jobId2)
               ? 1
               : 0;
}

int xdr_jobNoteReply(XDR *xdrs, jobNoteReply *reply, QZMHeader *hdr)
{
    if (reply == nullptr)
        return 0;
    if (freeing(xdrs)) {
        freeNotes(reply);
        return 1;
    }
    if (decoding(xdrs))
        memset(reply, 0, sizeof *reply);
    if (!codeInt(xdrs, &reply->val1) || !codeInt(xdrs, &reply->numNotes))
        return 0;
    // A reply with no notes counts as malformed, in both directions, whereas one with no links is
    // fine.
    if (reply->numNotes == 0) {
        qzberrno = QZBE_XDR;
        return 0;
    }
    bool noMem = false;
    if (!allocCounted(xdrs, reply->numNotes, reply->notes, kNoteWire, &noMem)) {
        if (decoding(xdrs)) {
            reply->numNotes = 0;
            if (noMem)
                qzberrno = QZBE_NO_MEM;
        }
        return 0;
    }
    // A note that fails leaves the notes already read in the record. The caller frees them with
    // the free direction, which goes by numNotes and relies on it matching the array.
    for (int32_t i = 0; i < reply->numNotes; i++) {
        if (!xdr_arrayElement(xdrs, &reply->notes[i], hdr, xdrElemOf<xdr_jobNoteEnt>, nullptr))
            return 0;
    }
    if (!codeInt(xdrs, &reply->val2) || !codeInt(xdrs, &reply->numLinks))
        return 0;
    // Skips the allocation for an empty list; after a decode links is then still null from the
    // memset.
    if (reply->numLinks == 0)
        return 1;
    // noMem can be used again because a failure of the first allocation has already returned.
    if (!allocCounted(xdrs, reply->numLinks, reply->links, kLinkWire, &noMem)) {
        if (decoding(xdrs)) {
            reply->numLinks = 0;
            if (noMem)
                qzberrno = QZBE_NO_MEM;
        }
        return 0;
    }
    for (int32_t i = 0; i < reply->numLinks; i++) {
        if (!xdr_arrayElement(xdrs, &reply->links[i], hdr, xdrElemOf<xdr_jobLinkEnt>, nullptr))
            return 0;
    }
    return 1;
}

int xdrsize_jobIdList(const jobIdList *list)
{
    if (list == nullptr)
        return 0;
    // Exact for this record: the count and 8 bytes an id, so 3 ids give 28. A negative count is
    // sized as empty.
    return 4 + 8 * (list->numIds > 0 ? list->numIds : 0);
}

int xdrsize_flaggedString(const flaggedString *rec)
{
    // Follows the codec: without bit 0 the flags word is all that is sent, even if the record
    // holds a text. rec must not be null here.
    if ((rec->flags & 1) == 0)
        return 4;
    return 12 + (rec->text != nullptr ? roundedLen(rec->text) : 0);
}

int xdrsize_intTime(const intTime *rec)
{
    (void)rec;
    return 12;
}

// An estimate on the high side: with no items and no tail it gives 16 + 0 + 16 = 32, while the job
// id, value, count and tail length take 20.
int xdrsize_jobStrEnt(const jobStrEnt *ent)
{
    if (ent == nullptr)
        return 0;
    int n = ent->numItems > 0 ? ent->numItems : 0;
    int strs = 16;
    for (int i = 0; ent->itemStrs != nullptr && i < n; i++)
        strs += textSize(ent->itemStrs[i]) + 4;
    return 16 + 4 * n + round4(strs) + (ent->tail != nullptr ? roundedLen(ent->tail) : 0);
}

int xdrsize_intStr(const intStr *rec)
{
    return 12 + (rec->text != nullptr ? roundedLen(rec->text) : 0);
}

// With three empty parts this comes to 8 + 3 * (12 + 4) = 56; the extra 4 per part is its element
// length word.
int xdrsize_jobTripleEnt(const jobTripleEnt *ent)
{
    int size = 8;
    for (const intStr &p : ent->parts)
        size += xdrsize_intStr(&p) + 4;
    return size;
}

int xdrsize_jobTripleList(const jobTripleList *list)
{
    // Starts with the count word, so an empty list is 4 bytes; each entry then adds its own size
    // and its length word.
    int size = 4;
    for (int32_t i = 0; list->ents != nullptr && i < list->numEnts; i++)
        size += xdrsize_jobTripleEnt(&list->ents[i]) + 4;
    return size;
}

int xdrsize_jobTextSub(const jobTextSub *sub)
{
    return textSize(sub->text1) + textSize(sub->text2) + textSize(sub->text3) + 12 +
           (sub->text4 != nullptr ? roundedLen(sub->text4) : 0);
}

int xdrsize_jobTextEnt(const jobTextEnt *ent)
{
    // The 16 matches the job id (8), the value (4) and the string count (4); the sub-record brings
    // its own fixed part.
    int size = xdrsize_jobTextSub(&ent->sub) + textSize(ent->tail) + 16;
    for (int32_t i = 0; ent->strs != nullptr && i < ent->numStrs; i++)
        size += textSize(ent->strs[i]) + 4;
    return size;
}

int xdrsize_jobTextList(const jobTextList *list)
{
    int size = 4;
    for (int32_t i = 0; list->ents != nullptr && i < list->numEnts; i++)
        size += xdrsize_jobTextEnt(&list->ents[i]) + 4;
    return size;
}

int xdrsize_quadStrEnt(const quadStrEnt *ent)
{
    return textSize(ent->str1) + textSize(ent->str2) + 24;
}

int xdrsize_quadStrList(const quadStrList *list)
{
    int size = 24;
    // A null array adds nothing whatever numEnts says, so a list whose decode failed early can
    // still be sized.
    for (int32_t i = 0; list->ents != nullptr && i < list->numEnts; i++)
        size += xdrsize_quadStrEnt(&list->ents[i]) + 4;
    return size;
}

int xdrsize_nameStatsEnt(const nameStatsEnt *ent)
{
    // 36 is the eight statistics and the pair count, and each pair takes 12 bytes and its length
    // word, so 2 pairs add 32. The last 4 leave room for the ninth statistic whatever the peer, as
    // no header is passed in to tell.
    return textSize(ent->name) + 36 + 16 * (ent->numPairs > 0 ? ent->numPairs : 0) + 4;
}

int xdrsize_statsRsvReply(const statsRsvReply *reply)
{
    int size = 16;
    for (int32_t i = 0; reply->ents != nullptr && i < reply->numEnts; i++)
        size += xdrsize_nameStatsEnt(&reply->ents[i]) + 4;
    for (int32_t i = 0; reply->rsvs != nullptr && i < reply->numRsvs; i++)
        size += xdrsize_RsvInfoEnt(&reply->rsvs[i]) + 4;
    return size;
}

// Rounded up at the end and given 4 bytes more, so a reply without notes or links is sized at
// round4(32) + 4 = 36.
int xdrsize_jobNoteReply(const jobNoteReply *reply)
{
    int size = 32;
    for (int32_t i = 0; reply->notes != nullptr && i < reply->numNotes; i++)
        size += 28 + textSize(reply->notes[i].text) + 4;
    for (int32_t i = 0; reply->links != nullptr && i < reply->numLinks; i++)
        size += 60 + textSize(reply->links[i].text1) + textSize(reply->links[i].text2) + 8;
    return round4(size) + 4;
}

int xdrsize_queueInfoReply(const queueInfoReply *reply)
{
    int nIdx = reply->nIdx > 0 ? reply->nIdx : 0;
    int size = 28;
    for (int32_t q = 0; reply->queues != nullptr && q < reply->numQueues; q++) {
        const queueInfoEnt &e = reply->queues[q];
        // nIdx belongs to the reply, so each queue gets the same fixed part: with nIdx 3 it is 4 +
        // 4 * (237 + 6) = 976 bytes, before its texts. A negative nIdx was turned into 0 above.
        size += 4 + 4 * (237 + 2 * nIdx) + qzbrec::queueTextsSize(&e);
        for (int32_t a = 0; e.shareAccts != nullptr && a < e.numShareAccts; a++)
            size += 44 + xdrsize_string(e.shareAccts[a].name);
        // factorSubNames and factorTexts run parallel to factors and are indexed by the same f, so
        // when present they must hold numFactors entries. Each may be null on its own.
        for (int32_t f = 0; e.factors != nullptr && f < e.numFactors; f++) {
            size += 68 + xdrsize_string(e.factors[f].name);
            if (e.factorSubNames != nullptr)
                size += xdrsize_string(e.factorSubNames[f].first) +
                        xdrsize_string(e.factorSubNames[f].second);
            if (e.factorTexts != nullptr)
                size += xdrsize_string(e.factorTexts[f].first) +
                        xdrsize_string(e.factorTexts[f].second);
        }
        size += xdrsize_postQZM80_queueInfoEnt(&e);
    }
    return size;
}
}
