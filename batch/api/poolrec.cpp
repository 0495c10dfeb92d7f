// Guaranteed resource pool codecs, their size estimates, the release of a pool array and the
// merge of pool figures into the class reply's records.
#include "batch/api/poolrec.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <unordered_map>

#include "base/runtime/errors.h"
#include "batch/api/classindex.h"
#include "batch/api/classrec.h"
#include "batch/api/subrec_internal.h"

using namespace subrec;

namespace
{

constexpr int kNoMemory = 23;
// Only a record with exactly one term, and that term of this kind, takes part in the merge.
constexpr int kMergedKind = 3;
// A merge adds at most this many figures per record and pool member it is given, so that what a
// reply makes the library allocate stays within a fixed multiple of the reply's own size.
constexpr long long kFiguresPerItem = 4;
// Smallest elements: a member (length word, empty name, five ints) and a pool (length word,
// three empty texts, seven ints, the member count, two texts, two counts and two ints).
constexpr uint32_t kMemberWire = 28;
// In wire order: 4 + 12 + 28 + 4 + 8 + 8 + 8 = 72. A field added to codePool changes this sum.
constexpr uint32_t kPoolWire = 72;

// count var strings into a new array; on failure what was read is released (count 0).
bool decodeNames(XDR *x, int32_t &count, char **&names)
{
    names = nullptr;
    if (count <= 0)
        return true;
    // Even an empty string takes its 4-byte length word, so 4 is the smallest element. The test
    // comes before the allocation because the count is taken from the wire.
    if (!countFits(x, count, 4)) {
        count = 0;
        return false;
    }
    if (!allocItems(names, count)) {
        qzerrno = kNoMemory;
        count = 0;
        return false;
    }
    for (int32_t i = 0; i < count; i++) {
        if (!xdr_var_string(x, &names[i])) {
            // Only the strings before the failed one are handed over: a failure at i = 2 releases
            // names[0] and names[1].
            freeTexts(i, names);
            count = 0;
            return false;
        }
    }
    return true;
}

// The caller codes the count just before this call, so only the strings themselves are handled
// here. When encoding, a positive count without an array is refused, while a count of 0 or less
// writes nothing and succeeds.
bool codeNames(XDR *x, int32_t &count, char **&names)
{
    if (decoding(x))
        return decodeNames(x, count, names);
    if (count > 0 && names == nullptr)
        return false;
    for (int32_t i = 0; i < count; i++) {
        if (!xdr_var_string(x, &names[i]))
            return false;
    }
    return true;
}

// Clearing the pointer and the count makes a second release of the same pool harmless.
void freeMembers(guaranteedPoolEnt *p)
{
    for (int32_t i = 0; p->members != nullptr && i < p->numMembers; i++)
        freeText(&p->members[i].memberName);
    free(p->members);
    p->members = nullptr;
    p->numMembers = 0;
}

void freeLists(guaranteedPoolEnt *p)
{
    // freeTexts needs the count to find the strings, so each count is cleared only after its list
    // is released.
    freeTexts(p->numList1, p->list1);
    p->numList1 = 0;
    freeTexts(p->numList2, p->list2);
    p->numList2 = 0;
}

// Releases what the pool owns but not the pool itself, which is an element of an array that
// freeGuaranteedPoolList frees as a whole.
void freePool(guaranteedPoolEnt *p)
{
    freeText(&p->poolName);
    freeText(&p->poolText2);
    freeText(&p->poolText1);
    freeMembers(p);
    freeText(&p->poolText3);
    freeText(&p->poolText4);
    freeLists(p);
}

bool codeMembers(XDR *x, guaranteedPoolEnt *p, QZMHeader *hdr)
{
    if (!codeInt(x, &p->numMembers))
        return false;
    if (decoding(x)) {
        // Cleared before the count is looked at, so a pool without members ends up with a null
        // array.
        p->members = nullptr;
        if (p->numMembers > 0) {
            if (!countFits(x, p->numMembers, kMemberWire)) {
                p->numMembers = 0;
                return false;
            }
            if (!allocItems(p->members, p->numMembers)) {
                qzerrno = kNoMemory;
                // With no array behind it the count must not stay positive, or later loops would
                // index a null pointer.
                p->numMembers = 0;
                return false;
            }
        }
    } else if (p->numMembers > 0 && p->members == nullptr) {
        return false;
    }
    for (int32_t i = 0; i < p->numMembers; i++) {
        // A member that fails to decode leaves the array in place; xdr_guaranteedPoolEnt then
        // releases it through freeMembers.
        if (!xdr_arrayElement(x, &p->members[i], hdr, xdrElemOf<xdr_poolMemberEnt>, nullptr))
            return false;
    }
    return true;
}

// The order of this chain is the wire format, for encoding and decoding alike. poolText1 comes
// before poolText2, each count directly before its list, and poolInt8 and poolInt9 between the two
// lists. The first failure stops the chain.
bool codePool(XDR *x, guaranteedPoolEnt *p, QZMHeader *hdr)
{
    return xdr_var_string(x, &p->poolName) && xdr_var_string(x, &p->poolText1) &&
           codeInt(x, &p->poolInt1) && xdr_var_string(x, &p->poolText2) &&
           codeInt(x, &p->poolInt2) && codeInt(x, &p->poolInt3) && codeInt(x, &p->poolInt4) &&
           codeInt(x, &p->poolInt5) && codeInt(x, &p->poolInt6) && codeInt(x, &p->poolInt7) &&
           codeMembers(x, p, hdr) && xdr_var_string(x, &p->poolText3) &&
           xdr_var_string(x, &p->poolText4) && codeInt(x, &p->numList1) &&
           codeNames(x, p->numList1, p->list1) && codeInt(x, &p->poolInt8) &&
           codeInt(x, &p->poolInt9) && codeInt(x, &p->numList2) &&
           codeNames(x, p->numList2, p->list2);
}

// The figure rec gains from the member of pool, in room made beforehand; false when its texts
// cannot be copied (the member is then skipped).
bool addFigure(classInfoEnt *rec, const guaranteedPoolEnt &pool, const poolMemberEnt &member)
{
    poolFigure fig{};
    fig.poolName = putstr_(pool.poolName);
    fig.poolInt1 = pool.poolInt1;
    // A pool without this text gives a figure without it; the test below tells that null from a
    // copy that failed.
    fig.poolText2 = pool.poolText2 != nullptr ? putstr_(pool.poolText2) : nullptr;
    fig.figure1 = member.member3;
    // The numbers cross over here: figure2 comes from member5 and figure3 from member4.
    fig.figure2 = member.member5;
    fig.figure3 = member.member4;
    if (fig.poolName == nullptr || (pool.poolText2 != nullptr && fig.poolText2 == nullptr)) {
        free(fig.poolName);
        free(fig.poolText2);
        return false;
    }
    // The record takes over the copied texts with the struct. There is no bounds check, so merge
    // must have grown the array first.
    rec->poolFigures[rec->numPoolFigures++] = fig;
    return true;
}

// Calls each(pool, member, record) for every member and every merged record of its name.
template <class Each>
void eachMatch(const classidx::ByName &index, const guaranteedPoolEnt *pools, int numPools,
               Each each)
{
    for (int p = 0; p < numPools; p++) {
        const guaranteedPoolEnt &pool = pools[p];
        for (int32_t m = 0; pool.members != nullptr && m < pool.numMembers; m++) {
            // A null result means no merged record has this name. If two records share it, each is
            // called for both.
            const std::vector<classInfoEnt *> *recs =
                classidx::find(index, pool.members[m].memberName);
            for (size_t r = 0; recs != nullptr && r < recs->size(); r++)
                each(pool, pool.members[m], (*recs)[r]);
        }
    }
}

// Works in passes over the same matches: count them all, count them per record, grow each array
// once, then fill. A result of -1 for too many matches comes before any record is changed.
int merge(classInfoEnt *recs, int numRecs, const guaranteedPoolEnt *pools, int numPools)
{
    const classidx::ByName index = classidx::byName(recs, numRecs, [](const classInfoEnt &c) {
        return c.numTerms == 1 && c.terms != nullptr && c.terms[0].kind == kMergedKind;
    });
    // Summed as long long, so that many pools with large member counts cannot overflow an int.
    long long items = numRecs;
    for (int p = 0; p < numPools; p++)
        items += pools[p].members != nullptr && pools[p].numMembers > 0 ? pools[p].numMembers : 0;
    // Counted first, one lookup per member: a reply is refused whole before anything is
    // allocated for it.
    long long total = 0;
    for (int p = 0; p < numPools; p++) {
        for (int32_t m = 0; pools[p].members != nullptr && m < pools[p].numMembers; m++) {
            const std::vector<classInfoEnt *> *named =
                classidx::find(index, pools[p].members[m].memberName);
            total += named != nullptr ? static_cast<long long>(named->size()) : 0;
        }
    }
    // Shared names multiply: 10 records and 10 members all of one name make 100 matches, but the
    // limit is 4 * (10 + 10) = 80, so the merge is refused. With 5 of each, 25 matches stay within
    // 40.
    if (total > kFiguresPerItem * items)
        return -1;
    // Keyed by the record's address, so records that share a name keep separate gains.
    std::unordered_map<classInfoEnt *, int32_t> gains;
    eachMatch(
        index, pools, numPools,
        [&](const guaranteedPoolEnt &, const poolMemberEnt &, classInfoEnt *rec) { gains[rec]++; });
    // Each record's array is sized once; a record whose room cannot be had gains nothing.
    for (auto &[rec, gain] : gains) {
        // Figures already in the record are kept: 2 present and 3 gained make room for 5.
        size_t n = static_cast<size_t>(rec->numPoolFigures) + static_cast<size_t>(gain);
        auto *grown = static_cast<poolFigure *>(realloc(rec->poolFigures, n * sizeof(poolFigure)));
        if (grown == nullptr) {
            // A failed realloc leaves the old array valid, so the record keeps its earlier
            // figures; the zero gain makes the fill pass below skip it.
            gain = 0;
            continue;
        }
        rec->poolFigures = grown;
    }
    eachMatch(index, pools, numPools,
              [&](const guaranteedPoolEnt &pool, const poolMemberEnt &member, classInfoEnt *rec) {
                  int32_t &room = gains[rec];
                  if (room > 0) {
                      // Room is used up even when addFigure skips the member. That only leaves a
                      // spare slot at the end, as numPoolFigures counts stored figures alone.
                      room--;
                      addFigure(rec, pool, member);
                  }
              });
    return 0;
}

} // namespace

extern "C" {

int xdr_poolNameList(XDR *xdrs, poolNameList *list, QZMHeader *hdr)
{
    (void)hdr;
    if (list == nullptr)
        return 0;
    if (freeing(xdrs)) {
        // Releases the strings only; the names array and numNames are left as they are.
        for (int32_t i = 0; list->names != nullptr && i < list->numNames; i++)
            freeText(&list->names[i]);
        return 1;
    }
    return codeInt(xdrs, &list->numNames) && codeNames(xdrs, list->numNames, list->names) ? 1 : 0;
}

int xdr_poolMemberEnt(XDR *xdrs, poolMemberEnt *member, QZMHeader *hdr)
{
    (void)hdr;
    if (member == nullptr)
        return 0;
    if (freeing(xdrs)) {
        freeText(&member->memberName);
        return 1;
    }
    // An old pointer is dropped here, not released, so a member that is decoded again must be
    // freed first.
    if (decoding(xdrs))
        member->memberName = nullptr;
    return xdr_var_string(xdrs, &member->memberName) && codeInt(xdrs, &member->member1) &&
                   codeInt(xdrs, &member->member2) && codeInt(xdrs, &member->member3) &&
                   codeInt(xdrs, &member->member4) && codeInt(xdrs, &member->member5)
               ? 1
               : 0;
}

int xdr_guaranteedPoolEnt(XDR *xdrs, guaranteedPoolEnt *pool, QZMHeader *hdr)
{
    if (pool == nullptr)
        return 0;
    if (freeing(xdrs)) {
        freePool(pool);
        return 1;
    }
    if (decoding(xdrs)) {
        // These two texts are released, not just dropped, so on entry they must be null or heap
        // strings; a pool in uninitialized memory must not be decoded into.
        freeText(&pool->poolName);
        freeText(&pool->poolText1);
        // What a failed decode releases is only ever what it read itself.
        pool->poolText2 = pool->poolText3 = pool->poolText4 = nullptr;
        pool->members = nullptr;
        pool->numMembers = 0;
        pool->list1 = pool->list2 = nullptr;
        pool->numList1 = pool->numList2 = 0;
    }
    if (codePool(xdrs, pool, hdr))
        return 1;
    if (decoding(xdrs)) {
        // Only the arrays are undone here. The texts read so far stay in the pool, and the list
        // decoder passes freePool along to release them.
        freeMembers(pool);
        freeLists(pool);
    }
    return 0;
}

int xdr_guaranteedPoolList(XDR *xdrs, guaranteedPoolList *list, QZMHeader *hdr)
{
    if (list == nullptr)
        return 0;
    if (freeing(xdrs)) {
        freeGuaranteedPoolList(list->pools, list->numPools);
        // Cleared because the array is gone, so freeing the same list twice does no harm.
        list->pools = nullptr;
        list->numPools = 0;
        return 1;
    }
    // A partly read list is released here, so that no caller has to know how far it got.
    bool noMem = false;
    bool ok = codeElementsUnwound<guaranteedPoolEnt, xdr_guaranteedPoolEnt>(
        xdrs, hdr, list->numPools, list->pools, kPoolWire, freePool, &noMem);
    // Sets memory failure apart from a malformed reply, which also returns 0 but leaves qzerrno
    // alone here.
    if (noMem)
        qzerrno = kNoMemory;
    return ok ? 1 : 0;
}

int xdrsize_poolNameList(const poolNameList *list)
{
    if (list == nullptr)
        return 0;
    // Starts with the word for the count; a list without names is therefore 4 bytes.
    int size = 4;
    for (int32_t i = 0; list->names != nullptr && i < list->numNames; i++)
        size += textSize(list->names[i]) + 4;
    return size;
}

int xdrsize_poolMemberEnt(const poolMemberEnt *member)
{
    if (member == nullptr)
        return 0;
    if (member->memberName == nullptr)
        return 32;
    // The text is counted with its terminating null and rounded up to whole words: "abc" gives 4 +
    // 32 = 36, "abcd" gives 8 + 32 = 40.
    return round4(static_cast<int>(strlen(member->memberName)) + 1) + 32;
}

int xdrsize_guaranteedPoolEnt(const guaranteedPoolEnt *pool)
{
    if (pool == nullptr)
        return 0;
    // The 32 bytes are eight words: poolInt1 to poolInt7 and the member count. The additions below
    // follow codePool too, so both must change together.
    int size =
        textSize(pool->poolName) + textSize(pool->poolText2) + textSize(pool->poolText1) + 32;
    for (int32_t i = 0; pool->members != nullptr && i < pool->numMembers; i++)
        size += xdrsize_poolMemberEnt(&pool->members[i]) + 4;
    size += textSize(pool->poolText3) + textSize(pool->poolText4) + 4;
    for (int32_t i = 0; pool->list1 != nullptr && i < pool->numList1; i++)
        size += textSize(pool->list1[i]) + 4;
    // Three words: poolInt8, poolInt9 and the count of the second list.
    size += 12;
    for (int32_t i = 0; pool->list2 != nullptr && i < pool->numList2; i++)
        size += textSize(pool->list2[i]) + 4;
    return size;
}

int xdrsize_guaranteedPoolList(const guaranteedPoolList *list)
{
    if (list == nullptr)
        return 0;
    int size = 4;
    // The extra 4 bytes per pool are the length word in front of each array element.
    for (int32_t i = 0; list->pools != nullptr && i < list->numPools; i++)
        size += xdrsize_guaranteedPoolEnt(&list->pools[i]) + 4;
    return size;
}

void freeGuaranteedPoolList(guaranteedPoolEnt *pools, int count)
{
    if (pools == nullptr || count <= 0)
        return;
    // Each pool's contents go first, since the pointers to them lie in the array freed afterwards.
    for (int i = 0; i < count; i++)
        freePool(&pools[i]);
    free(pools);
}

int mergeGuaranteedPools(classInfoEnt *recs, int numRecs, const guaranteedPoolEnt *pools,
                         int numPools)
{
    // Nothing to merge counts as success, and the records stay as they are.
    if (recs == nullptr || pools == nullptr || numRecs <= 0 || numPools <= 0)
        return 0;
    // The index and the gains map can throw when memory runs out; the exception is turned into -1
    // here so that it does not leave a function with C linkage.
    try {
        return merge(recs, numRecs, pools, numPools);
    } catch (const std::bad_alloc &) {
        return -1;
    }
}
}
