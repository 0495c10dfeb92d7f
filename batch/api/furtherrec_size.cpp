// Size estimates of batch records whose codecs are not in the library: a job as the stream
// carries it, and four records known only by their shape.
#include "batch/api/furtherrec.h"

#include <initializer_list>

#include "base/rexec/xdrusage.h"
#include "base/wire/xdrtext.h"
#include "batch/api/qzbcodec_small.h"
#include "batch/api/submitsize.h"
#include "batch/api/subrec_internal.h"

using namespace subrec;

namespace
{

// A negative count adds nothing, so it can never lower the sum it enters.
int count(int32_t n)
{
    return n > 0 ? n : 0;
}

// An execution-host name in the job record's fixed-size form.
constexpr int kHostUnit = 68;

int nestedRecListSize(const nestedRecList *list)
{
    // The first 20 bytes are the four vals and numEnts at 4 bytes each. The 84 per entry is
    // charged from the count alone: two entries with a null ents still give 20 + 168 = 188, while
    // their texts and subs are skipped.
    int size = 20 + 84 * count(list->numEnts);
    for (int32_t e = 0; list->ents != nullptr && e < list->numEnts; e++) {
        const nestedRecEnt &ent = list->ents[e];
        size += roundedLen(ent.str1) + roundedLen(ent.str2) + textSize(ent.str3) + 8;
        for (int32_t k = 0; ent.subs != nullptr && k < ent.numSubs; k++)
            size += 28 + roundedLen(ent.subs[k].text);
    }
    return size;
}

} // namespace

extern "C" {

int xdrsize_jobInfoEntRec(jobInfoReply rec)
{
    // These counts are charged without looking at the arrays: 2 reasons, 1 execution host and 3
    // load thresholds give 536 + 8 + 68 + 24 + 44 = 680 before any text is added.
    int size = 536 + 4 * count(rec.numReasons) + kHostUnit * count(rec.numExHosts) +
               8 * count(rec.numLoadThresholds) + 44;
    for (const char *t :
         {rec.groupText1, rec.groupText2, rec.execHome, rec.execCwd, rec.execUsername})
        size += textSize(t);
    size += xdrsize_jRusage(&rec.runRusage) + static_cast<int>(xdrsize_submitReq(&rec.submit));
    // The job record carries no token list: its allowance is that of none.
    for (int32_t i = 0; rec.userEntries != nullptr && i < rec.numUserEntries; i++) {
        const jobUserEnt *u = rec.userEntries[i];
        // A null entry still takes 56 + 16 = 72 bytes, since it counts among numUserEntries.
        size += 56 + (u != nullptr ? textSize(u->text) + textSize(u->userName) : 16);
    }
    size += 4;
    for (const char *t : {rec.reasonText, rec.jobTextA, rec.jobTextB})
        size += textSize(t);
    for (int32_t i = 0; rec.jobTexts != nullptr && i < rec.numJobTexts; i++)
        size += textSize(rec.jobTexts[i]);
    for (int32_t i = 0; rec.floatEntries != nullptr && i < rec.numFloatEntries; i++)
        size += textSize(rec.floatEntries[i].name) + 4 * count(rec.floatEntries[i].count) + 8;
    size += kHostUnit * count(rec.numJobHosts) + textSize(rec.jobTextC) + 4;
    for (int32_t i = 0; rec.hostRusage != nullptr && i < rec.numHostRusage; i++)
        size += 56 + textSize(rec.hostRusage[i].host) + xdrsize_PKVPList(&rec.hostRusage[i].ext);
    return size;
}

int xdrsize_listsRec(const listsRec *rec)
{
    if (rec == nullptr)
        return -1;
    // Three ids start the sum at 64 + 24 = 88; strings and entries add to it only when their
    // arrays are present.
    int size = 64 + 8 * count(rec->numIds);
    for (int32_t i = 0; rec->strs != nullptr && i < rec->numStrs; i++)
        size += xdrsize_string(rec->strs[i]);
    for (int32_t i = 0; rec->ents != nullptr && i < rec->numEnts; i++) {
        const listsEnt &e = rec->ents[i];
        size += xdrsize_string(e.name) + 12;
        for (int32_t m = 0; e.members != nullptr && m < e.numMembers; m++)
            size += 8 + xdrsize_string(e.members[m]);
    }
    return size;
}

int xdrsize_threeStrRec(const threeStrRec *rec)
{
    // The 40 equals the ten vals at 4 bytes each. A caller that adds this to a larger size must
    // test for -1 first.
    return rec == nullptr ? -1
                          : 40 + textSize(rec->str1) + textSize(rec->str2) + textSize(rec->str3);
}

int xdrsize_twoStrRec(const twoStrRec *rec)
{
    return rec == nullptr ? -1 : 40 + textSize(rec->str1) + textSize(rec->str2);
}

int xdrsize_nestedRec(const nestedRec *rec)
{
    if (rec == nullptr)
        return -1;
    // Without a sub-list only the text is rounded; the 24 is added after round4.
    return round4(textSize(rec->text) + (rec->sub != nullptr ? nestedRecListSize(rec->sub) : 0)) +
           24;
}
}
