// Group order: a group's member groups are moved in front of it, recursively, and a group that
// would contain itself is refused.
#include "batch/liveconf/licorder.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <strings.h>

#include "base/runtime/hash.h"
#include "base/runtime/log.h"
#include "base/runtime/util.h"
#include "batch/liveconf/licctx.h"
#include "batch/liveconf/liclookup.h"
#include "batch/liveconf/lictoken.h"

namespace
{

// Titles must match whole and in exact case. Admin columns count too, so a group named as an
// administrator is put in front just as a member is.
bool isMemberColumn(const char *title)
{
    return title != nullptr && (strcmp(title, "GROUP_MEMBER") == 0 ||
                                strcmp(title, "GROUP_ADMIN") == 0 || strcmp(title, "ADMIN") == 0);
}

// Keys have the form name@section. A missing model, a null key and an unknown key all give null.
LiCItem *itemOfKey(const char *key)
{
    LiCModel *model = LiC_getContext();
    HashEntry *h = model != nullptr && key != nullptr ? h_findEnt_(model->itemTable, key) : nullptr;
    return h != nullptr ? static_cast<LiCItem *>(h->data) : nullptr;
}

} // namespace

extern "C" {

// Gives the first match, or -1. The pointer test is a shortcut for a name taken from the array
// itself; entries with a null name are passed over.
int LiC_findOrderName(const memberOrderEntry *array, int count, const char *name)
{
    if (array == nullptr || name == nullptr)
        return -1;
    for (int i = 0; i < count; i++)
        if (array[i].name == name || (array[i].name != nullptr && strcmp(array[i].name, name) == 0))
            return i;
    return -1;
}

// Takes the entry at end out and puts it at start; those in between move one place back and keep
// their order. With A B C D, start 1 and end 3 the result is A D B C. The value mark travels with
// its name.
int LiC_moveOrderEntry(memberOrderEntry *array, int count, int start, int end)
{
    if (array == nullptr || start >= end || start < 0 || end >= count)
        return -1;
    const memberOrderEntry moved = array[end];
    memmove(&array[start + 1], &array[start], static_cast<size_t>(end - start) * sizeof *array);
    array[start] = moved;
    return 0;
}

// Names already handed over to lines are null here, which free accepts.
void LiC_freeOrderArray(memberOrderEntry *array, int count)
{
    if (array == nullptr)
        return;
    for (int i = 0; i < count; i++)
        free(array[i].name);
    free(array);
}

// Copies the keys of the section's item lines, in line order. Their number must equal itemCount
// exactly: a section that says 3 but has 2 or 4 such lines is refused. On success the caller frees
// the array with LiC_freeOrderArray.
int LiC_initGroupInfo(memberOrderEntry **out, int *count, LiCSection *section)
{
    static const char self[] = "LiC_initGroupInfo";
    if (out == nullptr || count == nullptr || section == nullptr || section->lineList == nullptr)
        return -1;
    const int saved = section->itemCount;
    *out = nullptr;
    *count = 0;
    // At least one slot, so that an empty section yields a real array with count 0. Zeroed memory
    // also leaves the value marks unset, which the ring test needs.
    auto *array = static_cast<memberOrderEntry *>(
        calloc(static_cast<size_t>(saved > 0 ? saved : 1), sizeof(memberOrderEntry)));
    if (array == nullptr) {
        qz_logMsg(LOG_ERR, "%s: %s() failed.", self, "calloc");
        return -1;
    }
    int n = 0;
    for (auto *l = LIC_FIRST(LiCLineEntry, section->lineList);
         l != LIC_END(LiCLineEntry, section->lineList); l = l->forw) {
        if (l->type != LIC_LINE_ITEM)
            continue;
        if (n >= saved) {
            qz_logMsg(LOG_ERR, "actual item num more than item num<%d> saved in section", saved);
            LiC_freeOrderArray(array, n);
            return -1;
        }
        if ((array[n].name = putstr_(static_cast<char *>(l->data))) == nullptr) {
            qz_logMsg(LOG_ERR, "%s: %s() failed.", self, "putstr_");
            LiC_freeOrderArray(array, n);
            return -1;
        }
        n++;
    }
    if (n < saved) {
        qz_logMsg(LOG_ERR, "actual item num less than item num<%d> saved in section", saved);
        LiC_freeOrderArray(array, n);
        return -1;
    }
    *out = array;
    *count = n;
    return 0;
}

// Treats the entries from begin up to end as members of the group at index and moves those
// standing behind it to just in front, then has LiC_reOrderGroup place their own members. Names
// unknown to the model or absent from the array are skipped. A failure may leave the array half
// reordered, so the caller must drop it.
int LiC_orderMember(LiCItemInfo *begin, LiCItemInfo *end, memberOrderEntry *array, int count,
                    int index, const char *sectionName, int checkOnly)
{
    static const char self[] = "LiC_orderMember";
    if (array == nullptr || index < 0 || index >= count || sectionName == nullptr)
        return -1;
    // Moves copy entries, not the strings they point to, so this pointer stays good while the
    // group's index changes.
    const char *current = array[index].name;
    for (LiCItemInfo *e = begin; e != nullptr && e != end; e = e->forw) {
        if (!LiC_isWordLike(e) || e->isList || e->data == nullptr)
            continue;
        const char *member = static_cast<char *>(e->data);
        if (strlen(sectionName) + strlen(member) + 1 > LIC_NAME_SIZE) {
            if (!checkOnly)
                qz_logMsg(LOG_ERR, "%s: name<%s@%s> too long", self, member, sectionName);
            return -1;
        }
        // An excluded host group still depends on that group.
        if (strcasecmp(sectionName, "HostGroup") == 0 && member[0] == '~')
            member++;
        const std::string key = std::string(member) + "@" + sectionName;
        if (itemOfKey(key.c_str()) == nullptr)
            continue;
        // A group among its own members is the smallest ring.
        if (key == current) {
            if (!checkOnly)
                qz_logMsg(LOG_ERR, "%s: group<%s> is in a ring", "LiC_reOrderGroup", current);
            return -1;
        }
        // Looked up again for each member, because a member moved earlier has pushed the group
        // back.
        const int at = LiC_findOrderName(array, count, current);
        const int pos = LiC_findOrderName(array, count, key.c_str());
        if (pos < 0) {
            if (!checkOnly)
                qz_logMsg(LOG_WARNING, "%s: group<%s> not in the same section", self, key.c_str());
            continue;
        }
        // A member already in front stays put and is not followed further. For the order A B C
        // where A holds C, C goes to 0 and A to 1; the call then places C's own members, with null
        // text so that they come from the model.
        if (pos > at) {
            LiC_moveOrderEntry(array, count, at, pos);
            if (LiC_reOrderGroup(array, count, at, sectionName, nullptr, checkOnly) != 0) {
                if (!checkOnly)
                    qz_logMsg(LOG_ERR, "%s: %s() failed.", self, "LiC_reOrderGroup");
                return -1;
            }
        }
    }
    return 0;
}

// Marks the group at index and orders its members, which may lead back here. memberText, when
// given, stands in for the stored members of this group alone; groups reached from it use what the
// model holds.
int LiC_reOrderGroup(memberOrderEntry *array, int count, int index, const char *sectionName,
                     char *memberText, int checkOnly)
{
    static const char self[] = "LiC_reOrderGroup";
    if (array == nullptr || index < 0 || index >= count)
        return -1;
    const char *name = array[index].name;
    LiCModel *model = LiC_getContext();
    HashEntry *h = model != nullptr ? h_findEnt_(model->itemTable, name) : nullptr;
    if (h == nullptr) {
        if (!checkOnly)
            qz_logMsg(LOG_ERR, "%s: group named <%s> not found", self, name);
        return -1;
    }
    auto *item = static_cast<LiCItem *>(h->data);
    if (item == nullptr || item->infoList == nullptr) {
        if (!checkOnly)
            qz_logMsg(LOG_ERR, "%s: invalid hEntPtr", self);
        return -1;
    }
    // The mark is not cleared: a finished group already stands in front of the one that asked for
    // it and is not visited again, so meeting a mark means the path has come back. With A holding
    // B and B holding A, the visit goes A, B, A and stops here.
    if (array[index].value == 1) {
        if (!checkOnly)
            qz_logMsg(LOG_ERR, "%s: group<%s> is in a ring", self, name);
        return -1;
    }
    array[index].value = 1;
    int rc = 0;
    if (memberText != nullptr) {
        std::string text(memberText);
        ListHead *parsed = LiC_createBracketValue(nullptr, text.data());
        rc = parsed == nullptr
                 ? -1
                 : LiC_orderMember(LIC_FIRST(LiCItemInfo, parsed), LIC_END(LiCItemInfo, parsed),
                                   array, count, index, sectionName, checkOnly);
        LiC_freeItemInfoList(parsed);
    } else {
        for (auto *e = LIC_FIRST(LiCItemInfo, item->infoList);
             rc == 0 && e != LIC_END(LiCItemInfo, item->infoList); e = e->forw) {
            if (e->type != LIC_TOK_VALUE || !isMemberColumn(e->title))
                continue;
            // The index passed in may be stale once an earlier column has moved entries in front
            // of this group.
            const int at = LiC_findOrderName(array, count, name);
            if (e->isList) {
                auto *sub = static_cast<ListHead *>(e->data);
                rc = LiC_orderMember(LIC_FIRST(LiCItemInfo, sub), LIC_END(LiCItemInfo, sub), array,
                                     count, at, sectionName, checkOnly);
            } else {
                rc = LiC_orderMember(e, e->forw, array, count, at, sectionName, checkOnly);
            }
        }
    }
    if (rc != 0 && !checkOnly)
        qz_logMsg(LOG_ERR, "%s: %s() failed.", self, "LiC_orderMember");
    return rc;
}

// Works on a copy of the section's order and touches the lines at the very end, so a refusal
// leaves them as they were. memberText, if not null, gives the members the group is to have.
int LiC_orderGroup(const char *groupName, const char *memberText, int objectType, int checkOnly)
{
    static const char self[] = "LiC_orderGroup";
    LiCObjectConf *conf = LiC_getObjectConf(objectType);
    if (conf == nullptr || conf->sectionName == nullptr || groupName == nullptr) {
        qz_logMsg(LOG_ERR, "%s: object type <%d> of liveReq is wrong", self, objectType);
        return -1;
    }
    HashEntry *h = LiC_findEntryFromHashTbl(objectType, groupName);
    auto *item = h != nullptr ? static_cast<LiCItem *>(h->data) : nullptr;
    if (item == nullptr || item->section == nullptr) {
        if (!checkOnly)
            qz_logMsg(LOG_ERR, "%s: invalid hEntPtr", self);
        return -1;
    }
    memberOrderEntry *array = nullptr;
    int count = 0;
    if (LiC_initGroupInfo(&array, &count, item->section) != 0) {
        qz_logMsg(LOG_ERR, "%s: %s() failed.", self, "LiC_initGroupInfo");
        return -1;
    }
    const std::string key(h->key);
    const int before = LiC_findOrderName(array, count, key.c_str());
    std::string text(memberText != nullptr ? memberText : "");
    // The exclusion mark becomes a blank, so that ~g1 in the request counts as the member g1
    // whatever the object type.
    for (char &c : text)
        if (c == '~')
            c = ' ';
    if (before < 0 ||
        LiC_reOrderGroup(array, count, before, conf->sectionName,
                         memberText != nullptr ? text.data() : nullptr, checkOnly) != 0) {
        if (!checkOnly)
            qz_logMsg(LOG_ERR, "%s: %s() failed.", self, "LiC_reOrderGroup");
        LiC_freeOrderArray(array, count);
        return -1;
    }
    // The first move puts something in front of this group and nothing brings it forward again, so
    // an unchanged index means an unchanged order. The refusal below holds for a check run as
    // well.
    const int after = LiC_findOrderName(array, count, key.c_str());
    if (after != before && LiC_isTimeBasedConf(conf->fileId)) {
        if (objectType == 3) {
            LiC_setPersistFailFlag(LIC_PERSIST_HG_TIMEBASED, nullptr);
            qz_logMsg(LOG_ERR,
                      "%s: hostgroup need to be reordered to handle the request but qzb.hosts file "
                      "with time-based configuration does not support reorder.",
                      self);
        } else {
            LiC_setPersistFailFlag(LIC_PERSIST_UG_TIMEBASED, nullptr);
            qz_logMsg(LOG_ERR,
                      "%s: usergroup need to be reordered to handle the request but qzb.users file "
                      "with time-based configuration does not support reorder.",
                      self);
        }
        LiC_freeOrderArray(array, count);
        return -1;
    }
    if (checkOnly) {
        LiC_freeOrderArray(array, count);
        return 0;
    }
    // The rows take the array's order: each item line in turn holds the next key.
    int next = 0;
    for (auto *l = LIC_FIRST(LiCLineEntry, item->section->lineList);
         l != LIC_END(LiCLineEntry, item->section->lineList) && next < count; l = l->forw) {
        if (l->type != LIC_LINE_ITEM)
            continue;
        // The line takes over the string, and the slot is emptied so that LiC_freeOrderArray does
        // not free it a second time.
        free(l->data);
        l->data = array[next].name;
        array[next].name = nullptr;
        // The item's pointer to its line must follow, since its key may now sit on another row.
        LiCItem *moved = itemOfKey(static_cast<char *>(l->data));
        if (moved != nullptr)
            moved->line = l;
        next++;
    }
    LiC_freeOrderArray(array, count);
    return 0;
}

// A check run: it tells whether the order can be made and changes no line. A kind other than 'U'
// is taken as object type 3.
int LiC_orderGroupBySectionKind(const char *groupName, const char *memberText, char kind)
{
    return LiC_orderGroup(groupName, memberText, kind == 'U' ? 1 : 3, 1);
}

} // extern "C"
