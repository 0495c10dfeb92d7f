// List records of the information codecs: request 37's names with counts, text statistics,
// share-account groups, job name lists with long names apart, text-and-time lists and nested
// name lists.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "base/runtime/errors.h"
#include "base/runtime/strtime.h"
#include "batch/api/inforec_more.h"
#include "batch/api/qzberr.h"
#include "batch/api/subrec_internal.h"

using namespace subrec;

namespace
{

constexpr int kIndexVersion = 8;
// Peers from this version on exchange long names in a second part of the job name list; for older
// ones that part is left out.
constexpr int kLongNamesVersion = 22;
// A name of 62 characters is still short; one of 63 goes with the long names.
constexpr size_t kShortName = 62;
constexpr uint32_t kNameMax = 64;
// Put into fields that an older peer does not send, so that they differ from a real 0.
constexpr int kNoValue = -2147483647;

// The shape of a record codec given as a template argument. One function encodes, decodes or
// frees, depending on the operation in the XDR handle, and returns 0 on failure.
template <class T> using RecCodec = int (*)(XDR *, T *, QZMHeader *);

// Entries behind a count the caller codes, each one length-prefixed element. The nested
// lists report memory shortage in qzerrno (23).
template <class T, RecCodec<T> Codec>
bool codeEntries(XDR *x, QZMHeader *hdr, int count, T *&items, uint32_t minBytes,
                 bool noMemErrno = false)
{
    // A decoded count comes from the peer, so it is checked against minBytes, the least an element
    // can take, before memory is asked for. For a stringPair that is 12: the length prefix and two
    // empty strings of 4 bytes each.
    if (decoding(x)) {
        if (!countFits(x, count, minBytes))
            return false;
        if (!allocItems(items, count)) {
            if (noMemErrno)
                qzerrno = 23;
            return false;
        }
    } else if (count > 0 && items == nullptr) {
        return false;
    }
    // Stops at the first bad element and leaves those already read in items; releasing them is up
    // to the caller.
    for (int i = 0; i < count; i++) {
        if (!xdr_arrayElement(x, &items[i], hdr, xdrElemOf<Codec>, nullptr))
            return false;
    }
    return true;
}

// Frees each element's contents through its codec, then the array. Pointer and count are cleared,
// so a second release finds nothing to do, and a NULL array with a count left over from a failed
// decode is harmless.
template <class T, RecCodec<T> Codec> void releaseEntries(int &count, T *&items, QZMHeader *hdr)
{
    for (int i = 0; items != nullptr && i < count; i++)
        xdr_freeRecord(xdrCodecOf<Codec>, &items[i], hdr);
    free(items);
    items = nullptr;
    count = 0;
}

// "count, val" lists: a failed decode releases what it read.
template <class L, class T, RecCodec<T> Codec>
int codeCountValList(XDR *x, L *list, QZMHeader *hdr, uint32_t minBytes, bool noMemErrno = false)
{
    if (freeing(x)) {
        releaseEntries<T, Codec>(list->numEnts, list->ents, hdr);
        return 1;
    }
    // The old pointer is dropped, not freed, so a list that still owns entries must be released
    // before it is decoded into again. Starting from NULL keeps the failure path below from
    // freeing a stray pointer.
    if (decoding(x))
        list->ents = nullptr;
    if (!codeInt(x, &list->numEnts) || !codeInt(x, &list->val))
        return 0;
    if (codeEntries<T, Codec>(x, hdr, list->numEnts, list->ents, minBytes, noMemErrno))
        return 1;
    // Only a decode owns the entries. When encoding fails they are still the caller's and stay
    // untouched.
    if (decoding(x))
        releaseEntries<T, Codec>(list->numEnts, list->ents, hdr);
    return 0;
}

void releaseNameCounts(jobNameCountReq *req)
{
    // freeTexts needs the count to find the strings, so count is cleared last.
    freeTexts(req->count, req->names);
    free(req->counts);
    req->counts = nullptr;
    req->count = 0;
}

// Packs name and count into one string: "sim" with 3 is sent as "sim#3", while a count below 1
// sends the bare name. splitNameCount undoes this on the receiving side.
bool encodeNameCount(XDR *x, const char *name, int count)
{
    if (name == nullptr)
        return false;
    if (count < 1) {
        char *p = const_cast<char *>(name);
        return xdr_var_string(x, &p) != 0;
    }
    // The 102 bytes beyond the name are ample for "#", the digits of an int and the terminator.
    size_t size = strlen(name) + 102;
    char *work = static_cast<char *>(malloc(size));
    if (work == nullptr)
        return false;
    snprintf(work, size, "%s#%d", name, count);
    bool ok = xdr_var_string(x, &work) != 0;
    free(work);
    return ok;
}

// The name keeps what comes before the last "#", the count is the number after it.
void splitNameCount(char *text, int *count)
{
    // "a#b#4" becomes "a#b" with count 4. Text without "#" stays whole with count 0, and so does
    // the count when no number follows the "#". The cut is made in place, so the string keeps its
    // allocation.
    char *hash = mbStrrchr_(text, '#');
    *count = 0;
    if (hash == nullptr)
        return;
    *hash = '\0';
    *count = atoi(hash + 1);
}

// Process-wide entries of the last decoded share-account group list.
struct ShareGroups {
    // These entries belong to the process, not to the list record that points at them, so two
    // decoded lists cannot exist side by side: reading or freeing one releases the other's
    // entries.
    int count = 0;
    shareAcctGroupEnt *ents = nullptr;
} shareGroups;

void releaseShareGroups(QZMHeader *hdr)
{
    releaseEntries<shareAcctGroupEnt, xdr_shareAcctGroupEnt>(shareGroups.count, shareGroups.ents,
                                                             hdr);
}

// A name with its index in the full list, which lets mergeNames put it back where it stood.
struct LongName {
    int position;
    char *name;
};

void freeLongNames(int count, LongName *longs)
{
    for (int i = 0; longs != nullptr && i < count; i++)
        free(longs[i].name);
    free(longs);
}

// Sends the job id's number, val, the short names behind their count, the job id's index and, for
// peers from version 22, the long names with their positions. decodeNameList reads in the same
// order, so the two must change together.
bool encodeNameList(XDR *x, jobNameListRec *rec, QZMHeader *hdr, JobIdHalves &id)
{
    if (rec->numNames < 0 || (rec->numNames > 0 && rec->names == nullptr))
        return false;
    // The short names are counted first because their number goes out ahead of them. Names of 5,
    // 70 and 8 characters give 2 shorts and, further down, 1 long.
    int shorts = 0;
    for (int i = 0; i < rec->numNames; i++) {
        if (rec->names[i] == nullptr)
            return false;
        shorts += strlen(rec->names[i]) <= kShortName ? 1 : 0;
    }
    if (!id.number_(x) || !codeInt(x, &rec->val) || !codeInt(x, &shorts))
        return false;
    for (int i = 0; i < rec->numNames; i++) {
        if (strlen(rec->names[i]) <= kShortName && !xdr_string(x, &rec->names[i], kNameMax))
            return false;
    }
    if (!id.index_(x, hdr, kIndexVersion))
        return false;
    // An older peer knows no second part; it gets the short names alone, and the count sent before
    // them matches.
    if (peerVersion(hdr) < kLongNamesVersion)
        return true;
    int longs = rec->numNames - shorts;
    if (!codeInt(x, &longs))
        return false;
    // The position sent is the index in the whole list, not among the long names: for lengths 5,
    // 70 and 8 it is 1.
    for (int i = 0; i < rec->numNames; i++) {
        if (strlen(rec->names[i]) > kShortName &&
            (!codeInt(x, &i) || !xdr_var_string(x, &rec->names[i])))
            return false;
    }
    return true;
}

// Short names in list order and long names by position back into one list.
bool mergeNames(jobNameListRec *rec, int numShort, char **shorts, int numLong, LongName *longs)
{
    rec->numNames = numShort + numLong;
    if (!allocItems(rec->names, rec->numNames)) {
        rec->numNames = 0;
        return false;
    }
    int nextShort = 0;
    for (int pos = 0; pos < rec->numNames; pos++) {
        for (int j = 0; j < numLong && rec->names[pos] == nullptr; j++) {
            if (longs[j].position == pos && longs[j].name != nullptr) {
                // The pointer moves into the list and is cleared at its source. decodeNameList
                // frees both source arrays afterwards, and without this the name would be freed
                // while still in use.
                rec->names[pos] = longs[j].name;
                longs[j].name = nullptr;
            }
        }
        if (rec->names[pos] != nullptr)
            continue;
        // A position outside the list or given twice leaves the short names short.
        if (nextShort == numShort)
            return false;
        rec->names[pos] = shorts[nextShort];
        shorts[nextShort++] = nullptr;
    }
    return true;
}

bool decodeNameList(XDR *x, jobNameListRec *rec, QZMHeader *hdr, JobIdHalves &id)
{
    int numShort = 0, numLong = 0;
    char **shorts = nullptr;
    LongName *longs = nullptr;
    // Each step runs only while ok holds, so a failure skips straight to the two releases at the
    // end, which run on success as well.
    bool ok = id.number_(x) && codeInt(x, &rec->val) && codeInt(x, &numShort) &&
              countFits(x, numShort, 4) && allocItems(shorts, numShort);
    for (int i = 0; ok && i < numShort; i++) {
        // xdr_string decodes into a buffer it is given, so the buffer must hold the longest name
        // it accepts, 64 characters, and the terminator.
        shorts[i] = static_cast<char *>(calloc(kNameMax + 1, 1));
        ok = shorts[i] != nullptr && xdr_string(x, &shorts[i], kNameMax);
    }
    ok = ok && id.index_(x, hdr, kIndexVersion);
    if (ok && peerVersion(hdr) >= kLongNamesVersion) {
        ok = codeInt(x, &numLong) && countFits(x, numLong, 8) && allocItems(longs, numLong);
        for (int i = 0; ok && i < numLong; i++)
            ok = codeInt(x, &longs[i].position) && xdr_var_string(x, &longs[i].name);
    }
    // For a peer below version 22 numLong is still 0 and the merge yields the short names alone.
    // What a failed merge has already moved into rec is released by xdr_jobNameListRec.
    ok = ok && mergeNames(rec, numShort, shorts, numLong, longs);
    freeTexts(numShort, shorts);
    freeLongNames(numLong, longs);
    return ok;
}

} // namespace

extern "C" {

// The count goes first, then the job id's number, mode, the names with their counts packed in, and
// the job id's index. Decoding overwrites both array pointers without freeing them.
int xdr_jobNameCountReq(XDR *xdrs, jobNameCountReq *req, QZMHeader *hdr)
{
    if (freeing(xdrs)) {
        releaseNameCounts(req);
        return 1;
    }
    JobIdHalves id(xdrs, &req->jobId);
    if (decoding(xdrs)) {
        req->names = nullptr;
        req->counts = nullptr;
    } else if (req->count > 0 && (req->names == nullptr || req->counts == nullptr)) {
        return 0;
    }
    if (!codeInt(xdrs, &req->count))
        return 0;
    if (decoding(xdrs)) {
        if (!countFits(xdrs, req->count, 4) || !allocItems(req->names, req->count) ||
            !allocItems(req->counts, req->count)) {
            // No string has been read yet, so freeing the array itself is enough.
            free(req->names);
            req->names = nullptr;
            req->count = 0;
            return 0;
        }
    }
    bool ok = id.number_(xdrs) && codeInt(xdrs, &req->mode);
    for (int i = 0; ok && i < req->count; i++) {
        if (!decoding(xdrs)) {
            ok = encodeNameCount(xdrs, req->names[i], req->counts[i]);
            continue;
        }
        ok = xdr_var_string(xdrs, &req->names[i]) != 0;
        if (ok)
            splitNameCount(req->names[i], &req->counts[i]);
    }
    ok = ok && id.index_(xdrs, hdr, kIndexVersion);
    // Releases the names read so far; a failed encode leaves the caller's arrays alone.
    if (!ok && decoding(xdrs))
        releaseNameCounts(req);
    return ok ? 1 : 0;
}

int xdr_textStatsEnt(XDR *xdrs, textStatsEnt *ent, QZMHeader *hdr)
{
    if (freeing(xdrs)) {
        freeText(&ent->text1);
        freeText(&ent->text2);
        releaseEntries<stringPair, xdr_stringPair>(ent->numPairs, ent->pairs, hdr);
        return 1;
    }
    // Clearing the whole record lets the failure path below free it from any point, as whatever
    // was not reached is NULL or 0.
    if (decoding(xdrs))
        memset(ent, 0, sizeof *ent);
    // The pointers fix the order of the eight numbers for encoding and decoding alike.
    int *stats[] = {&ent->stat1, &ent->stat2, &ent->stat3, &ent->stat4,
                    &ent->stat5, &ent->stat6, &ent->stat7, &ent->stat8};
    bool ok = xdr_var_string(xdrs, &ent->text1) && xdr_var_string(xdrs, &ent->text2);
    for (int *s : stats)
        ok = ok && codeInt(xdrs, s);
    ok = ok && codeInt(xdrs, &ent->numPairs) &&
         codeEntries<stringPair, xdr_stringPair>(xdrs, hdr, ent->numPairs, ent->pairs, 12);
    if (!ok && decoding(xdrs)) {
        // The count may have been read although no array was made; it is cleared before this same
        // codec is run in free mode.
        if (ent->pairs == nullptr)
            ent->numPairs = 0;
        xdr_freeRecord(xdrCodecOf<xdr_textStatsEnt>, ent, hdr);
    }
    return ok ? 1 : 0;
}

int xdr_textStatsList(XDR *xdrs, textStatsList *list, QZMHeader *hdr)
{
    if (freeing(xdrs)) {
        releaseEntries<textStatsEnt, xdr_textStatsEnt>(list->numEnts, list->ents, hdr);
        return 1;
    }
    if (decoding(xdrs))
        memset(list, 0, sizeof *list);
    // 48 is the least an entry can take: 4 for its length prefix, 8 for two empty texts, 32 for
    // the eight numbers and 4 for the pair count.
    bool ok = codeInt(xdrs, &list->numEnts) &&
              codeEntries<textStatsEnt, xdr_textStatsEnt>(xdrs, hdr, list->numEnts, list->ents, 48);
    if (!ok && decoding(xdrs))
        releaseEntries<textStatsEnt, xdr_textStatsEnt>(list->numEnts, list->ents, hdr);
    return ok ? 1 : 0;
}

int xdrsize_textStatsEnt(const textStatsEnt *ent)
{
    if (ent == nullptr)
        return 0;
    // The 36 bytes are the eight numbers and the pair count, 4 each. Each pair adds 4 for its
    // length prefix, so this must follow any change to the fields in xdr_textStatsEnt.
    int size = textSize(ent->text1) + textSize(ent->text2) + 36;
    for (int i = 0; ent->pairs != nullptr && i < ent->numPairs; i++)
        size += xdrsize_stringPair(&ent->pairs[i]) + 4;
    return size;
}

int xdrsize_textStatsList(const textStatsList *list)
{
    if (list == nullptr)
        return 0;
    // 4 bytes for the count, and 4 for the length prefix of each entry.
    int size = 4;
    for (int i = 0; list->ents != nullptr && i < list->numEnts; i++)
        size += xdrsize_textStatsEnt(&list->ents[i]) + 4;
    return size;
}

int xdrsize_textRecord(const textRecord *rec)
{
    if (rec == nullptr)
        return 0;
    int size = textSize(rec->name) + textSize(rec->text) + 24;
    return rec->further != nullptr ? size + textSize(rec->further) : size;
}

int xdr_shareAcctGroupAcct(XDR *xdrs, shareAcctEnt *acct, QZMHeader *hdr)
{
    if (freeing(xdrs)) {
        freeText(&acct->name);
        return 1;
    }
    int v = peerVersion(hdr);
    if (!xdr_var_string(xdrs, &acct->name) || !codeInt(xdrs, &acct->shares) ||
        !codeInt(xdrs, &acct->numStartJobs) || !codeFloat(xdrs, &acct->priority) ||
        !codeFloat(xdrs, &acct->histCpuTime))
        return 0;
    // A peer below version 4 does not send these two numbers. Reading them anyway would take bytes
    // that belong to whatever follows.
    if (decoding(xdrs) && v < 4) {
        acct->numReserveJobs = kNoValue;
        acct->runTime = kNoValue;
    } else if (!codeInt(xdrs, &acct->numReserveJobs) || !codeInt(xdrs, &acct->runTime)) {
        return 0;
    }
    // adjustment is likewise read only from peers of version 22 or later; otherwise it is 0.
    if (decoding(xdrs) && v < 22) {
        acct->adjustment = 0.0f;
        return 1;
    }
    return codeFloat(xdrs, &acct->adjustment);
}

int xdr_shareAcctGroupEnt(XDR *xdrs, shareAcctGroupEnt *ent, QZMHeader *hdr)
{
    // Decoding first frees what the record holds, so it must be zeroed or hold an earlier result;
    // uninitialized memory would be freed as if it were text.
    if (!encoding(xdrs)) {
        freeText(&ent->text);
        releaseEntries<shareAcctEnt, xdr_shareAcctGroupAcct>(ent->numAccts, ent->accts, hdr);
    }
    if (freeing(xdrs))
        return 1;
    char *name = ent->name;
    // strnlen reaching the full size means that the name has no terminator inside its array; such
    // a record is not sent.
    if (encoding(xdrs) && strnlen(name, SHARE_GROUP_NAME_SIZE) == SHARE_GROUP_NAME_SIZE)
        return 0;
    bool ok =
        codeFixed(xdrs, &name, 60) && xdr_var_string(xdrs, &ent->text) &&
        codeInt(xdrs, &ent->numAccts) &&
        codeEntries<shareAcctEnt, xdr_shareAcctGroupAcct>(xdrs, hdr, ent->numAccts, ent->accts, 28);
    if (!ok && decoding(xdrs)) {
        freeText(&ent->text);
        releaseEntries<shareAcctEnt, xdr_shareAcctGroupAcct>(ent->numAccts, ent->accts, hdr);
    }
    return ok ? 1 : 0;
}

int xdr_shareAcctGroupList(XDR *xdrs, shareAcctGroupList *list, QZMHeader *hdr)
{
    // Decoding and freeing both drop the process-wide entries. list->ents may point at them, or at
    // those of an earlier decode, and is cleared rather than freed.
    if (!encoding(xdrs)) {
        releaseShareGroups(hdr);
        list->ents = nullptr;
        if (freeing(xdrs)) {
            list->numEnts = 0;
            return 1;
        }
    }
    if (!codeInt(xdrs, &list->numEnts) || !codeInt(xdrs, &list->val))
        return 0;
    if (!decoding(xdrs))
        return codeEntries<shareAcctGroupEnt, xdr_shareAcctGroupEnt>(xdrs, hdr, list->numEnts,
                                                                     list->ents, 16);
    if (!countFits(xdrs, list->numEnts, 16)) {
        list->numEnts = 0;
        return 0;
    }
    if (!allocItems(shareGroups.ents, list->numEnts)) {
        qzberrno = QZBE_NO_MEM;
        list->numEnts = 0;
        return 0;
    }
    // The count is set before the first entry is read, so releaseShareGroups can free a partly
    // decoded list.
    shareGroups.count = list->numEnts;
    for (int i = 0; i < list->numEnts; i++) {
        if (!xdr_arrayElement(xdrs, &shareGroups.ents[i], hdr, xdrElemOf<xdr_shareAcctGroupEnt>,
                              nullptr)) {
            releaseShareGroups(hdr);
            list->numEnts = 0;
            return 0;
        }
    }
    // Set only once all entries are read, so a failed decode leaves the list with NULL. The
    // entries stay the property of shareGroups, and the caller must not free them.
    list->ents = shareGroups.ents;
    return 1;
}

int xdr_jobNameListRec(XDR *xdrs, jobNameListRec *rec, QZMHeader *hdr)
{
    // As in xdr_shareAcctGroupEnt, decoding frees the previous names first, so the record must be
    // zeroed or hold an earlier result.
    if (!encoding(xdrs)) {
        freeTexts(rec->numNames, rec->names);
        rec->numNames = 0;
    }
    if (freeing(xdrs))
        return 1;
    JobIdHalves id(xdrs, &rec->jobId);
    if (encoding(xdrs))
        return encodeNameList(xdrs, rec, hdr, id) ? 1 : 0;
    if (decodeNameList(xdrs, rec, hdr, id))
        return 1;
    // mergeNames may have filled part of the list before it failed.
    freeTexts(rec->numNames, rec->names);
    rec->numNames = 0;
    return 0;
}

int xdr_quadTextTimesEnt(XDR *xdrs, quadTextTimesEnt *ent, QZMHeader *)
{
    if (freeing(xdrs)) {
        for (char **s : {&ent->s1, &ent->s2, &ent->s3, &ent->s4})
            freeText(s);
        return 1;
    }
    // A decode that fails midway leaves the texts read so far in the entry. They are freed when
    // codeCountValList releases the list, which needs the unread ones to be NULL.
    if (decoding(xdrs))
        ent->s1 = ent->s2 = ent->s3 = ent->s4 = nullptr;
    return xdr_var_string(xdrs, &ent->s1) && xdr_var_string(xdrs, &ent->s2) &&
           xdr_var_string(xdrs, &ent->s3) && xdr_var_string(xdrs, &ent->s4) &&
           codeInt(xdrs, &ent->i1) && codeInt(xdrs, &ent->i2) && codeInt(xdrs, &ent->i3) &&
           codeInt(xdrs, &ent->i4) && codeTime(xdrs, &ent->t1) && codeTime(xdrs, &ent->t2);
}

int xdr_quadTextTimesList(XDR *xdrs, quadTextTimesList *list, QZMHeader *hdr)
{
    return codeCountValList<quadTextTimesList, quadTextTimesEnt, xdr_quadTextTimesEnt>(xdrs, list,
                                                                                       hdr, 44);
}

int xdr_jobTextTimesEnt(XDR *xdrs, jobTextTimesEnt *ent, QZMHeader *hdr)
{
    if (freeing(xdrs)) {
        for (char **s : {&ent->s1, &ent->s2, &ent->s3})
            freeText(s);
        return 1;
    }
    if (decoding(xdrs))
        ent->s1 = ent->s2 = ent->s3 = nullptr;
    // The job id goes last, its number and then its index, unlike in the name lists, where other
    // fields lie between the two.
    JobIdHalves id(xdrs, &ent->jobId);
    return xdr_var_string(xdrs, &ent->s1) && xdr_var_string(xdrs, &ent->s2) &&
           xdr_var_string(xdrs, &ent->s3) && codeInt(xdrs, &ent->i1) && codeInt(xdrs, &ent->i2) &&
           codeInt(xdrs, &ent->i3) && codeTime(xdrs, &ent->t1) && codeTime(xdrs, &ent->t2) &&
           id.number_(xdrs) && id.index_(xdrs, hdr, kIndexVersion);
}

int xdr_jobTextTimesList(XDR *xdrs, jobTextTimesList *list, QZMHeader *hdr)
{
    return codeCountValList<jobTextTimesList, jobTextTimesEnt, xdr_jobTextTimesEnt>(xdrs, list, hdr,
                                                                                    40);
}

int xdr_nestedSub(XDR *xdrs, nestedSub *sub, QZMHeader *)
{
    if (freeing(xdrs)) {
        freeText(&sub->s1);
        freeText(&sub->s2);
        freeTexts(sub->numNames, sub->names);
        sub->numNames = 0;
        return 1;
    }
    if (decoding(xdrs)) {
        sub->s1 = sub->s2 = nullptr;
        sub->names = nullptr;
    }
    if (!xdr_var_string(xdrs, &sub->s1) || !xdr_var_string(xdrs, &sub->s2) ||
        !codeInt(xdrs, &sub->numNames))
        return 0;
    if (decoding(xdrs)) {
        if (!countFits(xdrs, sub->numNames, 4)) {
            // The count is cleared whenever no array goes with it, so a later free does not look
            // for names.
            sub->numNames = 0;
            return 0;
        }
        if (!allocItems(sub->names, sub->numNames)) {
            qzerrno = 23;
            sub->numNames = 0;
            return 0;
        }
    } else if (sub->numNames > 0 && sub->names == nullptr) {
        return 0;
    }
    // An empty list ends after its count; otherwise each name may have up to 64 characters.
    if (sub->numNames == 0 ||
        xdr_stringArray(xdrs, sub->names, static_cast<int32_t>(kNameMax), sub->numNames))
        return 1;
    if (decoding(xdrs)) {
        free(sub->names);
        sub->names = nullptr;
        sub->numNames = 0;
    }
    return 0;
}

int xdr_nestedEnt(XDR *xdrs, nestedEnt *ent, QZMHeader *hdr)
{
    if (freeing(xdrs)) {
        freeText(&ent->name);
        releaseEntries<nestedSub, xdr_nestedSub>(ent->numSubs, ent->subs, hdr);
        return 1;
    }
    if (decoding(xdrs)) {
        ent->name = nullptr;
        ent->subs = nullptr;
    }
    if (!xdr_var_string(xdrs, &ent->name) || !codeInt(xdrs, &ent->numSubs))
        return 0;
    if (codeEntries<nestedSub, xdr_nestedSub>(xdrs, hdr, ent->numSubs, ent->subs, 16, true))
        return 1;
    // Releases the subs here and leaves them NULL with count 0. name stays in the entry and is
    // freed when the enclosing list is released, which then finds no subs to free again.
    if (decoding(xdrs))
        releaseEntries<nestedSub, xdr_nestedSub>(ent->numSubs, ent->subs, hdr);
    return 0;
}

int xdr_nestedList(XDR *xdrs, nestedList *list, QZMHeader *hdr)
{
    // The final true makes a memory shortage show in qzerrno for this list, as xdr_nestedEnt does
    // for its subs. 12 is the prefix, an empty name and the sub count.
    return codeCountValList<nestedList, nestedEnt, xdr_nestedEnt>(xdrs, list, hdr, 12, true);
}
}
