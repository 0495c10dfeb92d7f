// Item look-up and value comparison: items by object, key ranges and texts, section names and
// the member equality that the daemon can refine per key.
#include "batch/liveconf/liclookup.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <strings.h>

#include "base/net/hostcache.h"
#include "base/runtime/log.h"
#include "base/runtime/util.h"
#include "batch/liveconf/lictoken.h"

namespace
{

// Items are looked up by object type and name, and their values are read as text or compared
// member by member. A look-up builds the name@section key that the loader used and asks the
// model's item table; key values are then found as a range of tokens in the item's list. Equality
// of members goes through comparers registered under key@section, with plain strcmp as the
// default. Many functions here return 0 for yes and -1 for no, while the comparers return 1 for
// equal, and LiC_attrValueEqual converts between the two.
char gAttrKey[LIC_NAME_SIZE + 1];

// Null equals nothing, not even another null.
bool sameNoCase(const char *a, const char *b)
{
    return a != nullptr && b != nullptr && strcasecmp(a, b) == 0;
}

bool same(const char *a, const char *b)
{
    return a != nullptr && b != nullptr && strcmp(a, b) == 0;
}

// A list value has no text of its own; the null it gives makes the comparisons above fail.
const char *textOf(const LiCItemInfo *e)
{
    return e->isList ? nullptr : static_cast<const char *>(e->data);
}

// Blanks and backslashes are layout, so values that differ only in spacing or continuation compare
// as equal.
bool skipInCompare(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r' || c == '\b' ||
           c == '\\';
}

std::string itemKey(int objectType, const char *name, bool *good)
{
    *good = false;
    const char *section = LiC_getSectionName(objectType);
    if (section == nullptr || name == nullptr)
        return std::string();
    char idName[LIC_NAME_SIZE];
    if (objectType == LIC_OBJ_HOST) {
        // A host is looked up by its official name, as LiC_putItemToTable stored it, so an alias
        // finds the same item.
        if (LiC_getKeyID4Section(name, "Host", idName) != 0)
            return std::string();
    } else {
        if (strlen(name) >= sizeof idName)
            return std::string();
        strcpy(idName, name);
    }
    *good = true;
    // This is the plain key. Items stored with a trailing underscore or an address are not found
    // by their bare name.
    return std::string(idName) + "@" + section;
}

} // namespace

extern "C" {

// Tells two null results of LiC_getItemKeyValue apart: 1 when the key is there but its value is
// empty, 0 otherwise. Each call resets it, so read it before the next one.
int LiC_emptyValue = 0;

int LiC_getKeyID4Section(const char *name, const char *sectionName, char *out)
{
    if (name == nullptr || sectionName == nullptr || out == nullptr)
        return -1;
    // out must hold LIC_NAME_SIZE bytes; this test makes the plain copy at the end fit.
    if (strlen(name) >= LIC_NAME_SIZE)
        return -1;
    if (strcasecmp(sectionName, "Host") == 0) {
        char official[NS_MAXHOSTNAMELEN + 1];
        // The official name is copied without a length test, which relies on NS_MAXHOSTNAMELEN
        // being below LIC_NAME_SIZE.
        if (ns_getHostNameByName_(name, official, sizeof official) != nullptr) {
            strcpy(out, official);
            return 0;
        }
        if (LiC_debugOn())
            qz_logMsg(LOG_DEBUG, "%s: can not get official name for host <%s>",
                      "LiC_getKeyID4Section", name);
    }
    // A host that cannot be resolved keeps the name given and still counts as success.
    strcpy(out, name);
    return 0;
}

HashEntry *LiC_findEntryFromHashTbl(int objectType, const char *name)
{
    LiCModel *model = LiC_getContext();
    if (name == nullptr || model == nullptr || model->itemTable == nullptr)
        return nullptr;
    bool good;
    const std::string key = itemKey(objectType, name, &good);
    if (!good)
        return nullptr;
    return h_findEnt_(model->itemTable, key.c_str());
}

LiCItem *LiC_findItem(int objectType, const char *name)
{
    HashEntry *e = LiC_findEntryFromHashTbl(objectType, name);
    return e != nullptr ? static_cast<LiCItem *>(e->data) : nullptr;
}

const char *LiC_getSectionName(int objectType)
{
    LiCObjectConf *conf = LiC_getObjectConf(objectType);
    return conf != nullptr ? conf->sectionName : nullptr;
}

int LiC_getObjectTypeBySection(const char *sectionName)
{
    LiCModel *model = LiC_getContext();
    if (sectionName == nullptr || model == nullptr)
        return -1;
    ListHead *list = model->objectConfs;
    // Case is ignored here, which lets the loader map any spelling of a section word to its
    // registered one.
    for (auto *c = LIC_FIRST(LiCObjectConf, list); c != LIC_END(LiCObjectConf, list); c = c->forw)
        if (sameNoCase(c->sectionName, sectionName))
            return c->objectType;
    return -1;
}

char LiC_getSectionKind(const char *name, int objectType)
{
    LiCItem *item = LiC_findItem(objectType, name);
    // 'H' or 'V' as the loader set it, or 0 when the item or its section is missing.
    return item != nullptr && item->section != nullptr ? item->section->kind : 0;
}

int LiC_itemExists(const liveConfReq *req)
{
    if (req == nullptr)
        return -1;
    // 0 means the item exists, so the result must not be used as a truth value.
    return LiC_findItem(req->objectType, req->identity) != nullptr ? 0 : -1;
}

int LiC_findEntryFromItem(LiCItem *item, const char *key, LiCItemInfo **begin, LiCItemInfo **end)
{
    static const char self[] = "LiC_findEntryFromItem";
    // Cleared first, so a caller that gets -1 finds null bounds.
    if (begin != nullptr)
        *begin = nullptr;
    if (end != nullptr)
        *end = nullptr;
    if (item == nullptr || key == nullptr || begin == nullptr || end == nullptr ||
        item->infoList == nullptr || item->section == nullptr) {
        qz_logMsg(LOG_ERR, "%s: null pItem, key, begin or end", self);
        return -1;
    }
    ListHead *list = item->infoList;
    // b and e bound the current range; fb and fe keep the last earlier range that had a value.
    LiCItemInfo *b = nullptr, *e = nullptr, *fb = nullptr, *fe = nullptr;
    if (item->section->kind == 'H') {
        const bool fairshare = strcmp(key, "FAIRSHARE") == 0;
        bool open = false;
        for (auto *t = LIC_FIRST(LiCItemInfo, list); t != LIC_END(LiCItemInfo, list); t = t->forw) {
            if (t->type == LIC_TOK_KEY) {
                if (sameNoCase(textOf(t), key)) {
                    // A repeated key starts a new range, so the last occurrence with a value wins:
                    // after "PRIO = 5" and "PRIO = 7" the range is 7. If the second has no value,
                    // the saved range with 5 is used.
                    if (b != nullptr) {
                        fb = b;
                        fe = e;
                    }
                    b = e = nullptr;
                    open = true;
                } else {
                    open = false;
                }
            } else if (open && t->type == LIC_TOK_VALUE) {
                // For FAIRSHARE the range begins at the first list; the words in front of it are
                // skipped.
                if (fairshare && b == nullptr && !t->isList)
                    continue;
                if (b == nullptr)
                    b = t;
                // Moves on with each value, so the end is the last value itself and not the token
                // behind it.
                e = t;
            }
        }
    } else if (item->section->kind == 'V') {
        // In a row each value carries its column's title, so the range runs from the first to the
        // last value under that title.
        for (auto *t = LIC_FIRST(LiCItemInfo, list); t != LIC_END(LiCItemInfo, list); t = t->forw)
            if (t->type == LIC_TOK_VALUE && sameNoCase(t->title, key)) {
                if (b == nullptr)
                    b = t;
                e = t;
            }
    } else {
        qz_logMsg(LOG_ERR, "%s: section type <%d> is wrong", self, item->section->kind);
        return -1;
    }
    if (b == nullptr) {
        b = fb;
        e = fe;
    }
    if (b == nullptr) {
        if (LiC_debugOn())
            qz_logMsg(LOG_DEBUG, "%s: key named <%s> not found in item", self, key);
        return -1;
    }
    *begin = b;
    *end = e;
    return 0;
}

int LiC_keyExistInItem(const liveConfReq *req, const char *key)
{
    LiCItem *item = req != nullptr ? LiC_findItem(req->objectType, req->identity) : nullptr;
    if (item == nullptr || item->infoList == nullptr || item->section == nullptr) {
        qz_logMsg(LOG_ERR, "%s: invalid hEntPtr", "LiC_keyExistInItem");
        return -1;
    }
    ListHead *list = item->infoList;
    for (auto *t = LIC_FIRST(LiCItemInfo, list); t != LIC_END(LiCItemInfo, list); t = t->forw) {
        // The spelling must match exactly here, while LiC_findEntryFromItem ignores case. A key
        // without a value also counts as present.
        if (item->section->kind == 'H' && t->type == LIC_TOK_KEY && same(textOf(t), key))
            return 0;
        if (item->section->kind == 'V' && t->type == LIC_TOK_VALUE && same(t->title, key))
            return 0;
    }
    return -1;
}

char *LiC_getItemKeyValue(int objectType, const char *name, const char *key)
{
    LiC_emptyValue = 0;
    if (name == nullptr || key == nullptr)
        return nullptr;
    LiCItem *item = LiC_findItem(objectType, name);
    if (item == nullptr || item->section == nullptr)
        return nullptr;
    LiCItemInfo *begin, *end;
    if (LiC_findEntryFromItem(item, key, &begin, &end) != 0)
        return nullptr;
    if (strcmp(key, "FAIRSHARE") == 0) {
        // The text takes in the words between the key and the share list.
        LiCItemInfo *k = begin;
        // Walks back from the share list to its key. The list is circular, so reaching its head
        // means that there is none.
        while (k != LIC_END(LiCItemInfo, item->infoList) && k->type != LIC_TOK_KEY)
            k = k->back;
        if (k != LIC_END(LiCItemInfo, item->infoList)) {
            for (LiCItemInfo *v = k->forw; v != begin; v = v->forw)
                if (v->type == LIC_TOK_VALUE) {
                    begin = v;
                    break;
                }
        }
    }
    // The range's end is inclusive, while the text function takes the entry after the last one.
    char *text = end->forw != begin ? LiC_getStringFromItemInfoEntry(begin, end->forw) : nullptr;
    if (text == nullptr)
        return nullptr;
    int len = 0;
    const char *start = LiC_trimValue(text, &len);
    if (start == nullptr) {
        free(text);
        LiC_emptyValue = 1;
        return nullptr;
    }
    // Copied before text is freed, because start points into it. The caller frees the returned
    // string.
    std::string kept(start, static_cast<size_t>(len));
    free(text);
    return putstr_(kept.c_str());
}

int LiC_getKeys4LineOfSection(LiCSection *section, char ***names, int *count)
{
    if (section == nullptr || names == nullptr || count == nullptr || section->lineList == nullptr)
        return -1;
    ListHead *lines = section->lineList;
    for (auto *l = LIC_FIRST(LiCLineEntry, lines); l != LIC_END(LiCLineEntry, lines); l = l->forw) {
        if (l->type != LIC_LINE_ITEM || l->data == nullptr)
            continue;
        std::string key(static_cast<char *>(l->data));
        // The last '@' divides name and section, so a name may hold one itself: "a@b@Queue" gives
        // "a@b".
        const size_t at = key.rfind('@');
        if (at != std::string::npos)
            key.resize(at);
        // Room for 32 names first, then one more slot per name.
        const int room = *count < 32 ? 32 : *count + 1;
        // With 32 names held, the next call for room asks for 33 slots. names and count may come
        // in filled from earlier sections, and after a failure they still hold what the caller
        // must free.
        if (*names == nullptr || *count >= 32) {
            auto *grown =
                static_cast<char **>(realloc(*names, static_cast<size_t>(room) * sizeof(char *)));
            if (grown == nullptr)
                return -1;
            *names = grown;
        }
        char *copy = putstr_(key.c_str());
        if (copy == nullptr)
            return -1;
        (*names)[(*count)++] = copy;
    }
    return 0;
}

char **LiC_getKeyList4LinesOfObjectSection(int objectType, int *count)
{
    if (count == nullptr)
        return nullptr;
    LiCObjectConf *conf = LiC_getObjectConf(objectType);
    if (conf == nullptr || conf->sectionName == nullptr)
        return nullptr;
    ListHead *lines = LiC_getLineList(conf->fileId);
    if (lines == nullptr)
        return nullptr;
    *count = 0;
    // An empty file gives null with a count of 0.
    if (lines->forw == reinterpret_cast<ListEntry *>(lines))
        return nullptr;
    char **names = nullptr;
    for (auto *l = LIC_FIRST(LiCLineEntry, lines); l != LIC_END(LiCLineEntry, lines); l = l->forw) {
        if (l->type != LIC_LINE_SECTION)
            continue;
        auto *section = static_cast<LiCSection *>(l->data);
        // An exact match is enough, because the loader gives a known section its registered
        // spelling.
        if (section == nullptr || !same(section->name, conf->sectionName))
            continue;
        if (LiC_getKeys4LineOfSection(section, &names, count) != 0) {
            qz_logMsg(LOG_ERR, "%s: %s() failed.", "LiC_getKeyList4LinesOfObjectSection",
                      "LiC_getKeys4LineOfSection");
            for (int i = 0; i < *count; i++)
                free(names[i]);
            free(names);
            *count = 0;
            return nullptr;
        }
    }
    if (*count == 0) {
        free(names);
        return nullptr;
    }
    return names;
}

LiCLineEntry *LiC_getFirstSectionLine(ListHead *lines)
{
    if (lines == nullptr)
        return nullptr;
    for (auto *l = LIC_FIRST(LiCLineEntry, lines); l != LIC_END(LiCLineEntry, lines); l = l->forw)
        if (l->type == LIC_LINE_SECTION)
            return l;
    return nullptr;
}

const char *LiC_getAttrKey(int objectType, const char *key)
{
    if (key == nullptr)
        return nullptr;
    const char *section = "";
    // A type at or beyond LIC_OBJ_COUNT stands for no particular section: key "USERS" gives
    // "USERS@", which LiC_getAttrCmpFunc matches as a prefix of that key in every section.
    if (objectType < LIC_OBJ_COUNT) {
        section = LiC_getSectionName(objectType);
        if (section == nullptr)
            return nullptr;
    }
    if (strlen(key) + 1 + strlen(section) > LIC_NAME_SIZE)
        return nullptr;
    // The text lies in a shared buffer that the next call overwrites, so a caller that keeps it
    // must copy it, as LiC_registerAttrCmpFunc does.
    snprintf(gAttrKey, sizeof gAttrKey, "%s@%s", key, section);
    return gAttrKey;
}

void LiC_registerAttrCmpFunc(int objectType, const char *key, LiCAttrCmpFunc func)
{
    ListHead *list = LiC_getAttrCmpFuncList();
    const char *attrKey = func != nullptr ? LiC_getAttrKey(objectType, key) : nullptr;
    if (list == nullptr || attrKey == nullptr)
        return;
    auto *reg = static_cast<LiCAttrCmpEntry *>(calloc(1, sizeof(LiCAttrCmpEntry)));
    if (reg == nullptr || (reg->key = putstr_(attrKey)) == nullptr) {
        free(reg);
        return;
    }
    reg->cmp = func;
    // Appended at the back, and the search takes the first match, so an earlier registration wins
    // over a later one for the same key.
    listInsertEntryAtBack(list, reinterpret_cast<ListEntry *>(reg));
}

int LiC_defaultAttrCmp(const char *a, const char *b)
{
    return a != nullptr && b != nullptr && strcmp(a, b) == 0 ? 1 : 0;
}

LiCAttrCmpFunc LiC_getAttrCmpFunc(const char *attrKey)
{
    ListHead *list = LiC_getAttrCmpFuncList();
    if (list == nullptr || attrKey == nullptr)
        return LiC_defaultAttrCmp;
    for (auto *r = LIC_FIRST(LiCAttrCmpEntry, list); r != LIC_END(LiCAttrCmpEntry, list);
         r = r->forw)
        if (r->key != nullptr && strncmp(r->key, attrKey, strlen(r->key)) == 0)
            return r->cmp != nullptr ? r->cmp : LiC_defaultAttrCmp;
    return LiC_defaultAttrCmp;
}

int LiC_attrValueEqual(const char *attrKey, const char *a, const char *b)
{
    // Exactly 1 from the comparer counts as equal; any other result becomes -1.
    return LiC_getAttrCmpFunc(attrKey)(a, b) == 1 ? 0 : -1;
}

void LiC_freeAttrCmpEntry(LiCAttrCmpEntry *entry)
{
    // The links are left alone, so the entry must already be out of its list, or the list itself
    // is being destroyed.
    if (entry == nullptr)
        return;
    free(entry->key);
    free(entry);
}

char *LiC_getStringFromItemInfoList(ListHead *list)
{
    if (list == nullptr) {
        qz_logMsg(LOG_ERR, "%s: null list", "LiC_getStringFromItemInfoList");
        return nullptr;
    }
    // An empty list gives an empty string, which the caller frees like any other; null is kept for
    // a missing list.
    if (list->forw == reinterpret_cast<ListEntry *>(list))
        return putstr_("");
    return LiC_getStringFromItemInfoEntry(LIC_FIRST(LiCItemInfo, list), LIC_END(LiCItemInfo, list));
}

int LiC_listStringsEqual(ListHead *a, ListHead *b)
{
    char *sa = a != nullptr ? LiC_getStringFromItemInfoList(a) : nullptr;
    char *sb = b != nullptr ? LiC_getStringFromItemInfoList(b) : nullptr;
    int result = -1;
    // Two values without text count as equal, one alone as different.
    if (sa == nullptr && sb == nullptr) {
        result = 0;
    } else if (sa != nullptr && sb != nullptr) {
        const char *p = sa, *q = sb;
        result = 0;
        for (;;) {
            while (*p != '\0' && skipInCompare(*p))
                p++;
            while (*q != '\0' && skipInCompare(*q))
                q++;
            if (*p == '\0' || *q == '\0')
                break;
            if (*p != *q) {
                result = -1;
                break;
            }
            // One holder's share assignment: the same member whatever its share.
            if (*p == ',')
                break;
            p++;
            q++;
        }
    }
    free(sa);
    free(sb);
    return result;
}

int LiC_itemInfoEntryEqual(const char *attrKey, LiCItemInfo *existing, LiCItemInfo *added)
{
    if (existing == nullptr || added == nullptr)
        return -1;
    // A list and a word are never the same member, whatever their texts.
    if ((existing->isList != 0) != (added->isList != 0))
        return -1;
    if (existing->isList)
        return LiC_listStringsEqual(static_cast<ListHead *>(existing->data),
                                    static_cast<ListHead *>(added->data));
    // A host with its bracketed range is not the plain host.
    if (attrKey != nullptr && strcmp(attrKey, "GROUP_MEMBER@HostGroup") == 0 &&
        (LiC_isWordList(existing->forw) || LiC_isWordList(existing->back)))
        return -1;
    return LiC_attrValueEqual(attrKey, textOf(existing), textOf(added));
}

LiCItemInfo *LiC_itemInfoListExist(const char *attrKey, LiCItemInfo *begin, LiCItemInfo *end,
                                   LiCItemInfo *added)
{
    static const char self[] = "LiC_itemInfoListExist";
    if (begin == nullptr || end == nullptr || added == nullptr) {
        qz_logMsg(LOG_ERR, "%s: null begin, end or existItemInfoEntry", self);
        return nullptr;
    }
    if (!LiC_isWordLike(added))
        return nullptr;
    // end is exclusive here, so for a range from LiC_findEntryFromItem pass the entry after its
    // end. An empty range finds nothing.
    for (LiCItemInfo *e = begin; e != end; e = e->forw)
        if (LiC_isWordLike(e) && LiC_itemInfoEntryEqual(attrKey, e, added) == 0)
            return e;
    if (LiC_debugOn())
        qz_logMsg(LOG_DEBUG, "%s: item not found", self);
    return nullptr;
}

int LiC_isNameKey(const char *key)
{
    // The capitals may stand anywhere in the key: "QUEUE_NAME" gives 0, "queue_name" gives -1.
    return key != nullptr && strstr(key, "NAME") != nullptr ? 0 : -1;
}

int LiC_isValueEntry(const LiCItemInfo *entry)
{
    if (entry == nullptr)
        return 0;
    return LiC_isWordLike(entry) ? 0 : -1;
}

int LiC_listTextLength(ListHead *list)
{
    char *text = list != nullptr ? LiC_getStringFromItemInfoList(list) : nullptr;
    // Counted in bytes of the written-out text; a missing or empty list has length 0.
    const int n = text != nullptr ? static_cast<int>(strlen(text)) : 0;
    free(text);
    return n;
}

} // extern "C"
