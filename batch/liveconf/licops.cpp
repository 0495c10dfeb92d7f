// Object operations: requests turned into edits of the configuration files held in memory.
#include "batch/liveconf/licops.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <strings.h>

#include "base/runtime/hash.h"
#include "base/runtime/log.h"
#include "base/runtime/util.h"
#include "batch/liveconf/licctx.h"
#include "batch/liveconf/licedit.h"
#include "batch/liveconf/liclookup.h"
#include "batch/liveconf/licorder.h"
#include "batch/liveconf/lictoken.h"
#include "batch/liveconf/licwrite.h"

namespace
{

// Lines a request adds end as the lines of the object's file do.
void useLineEndOfFile(int objectType)
{
    // An unknown object type hands nullptr to licUseLineEndOf, so callers may run this before they
    // validate the type. Create, update, addmember and rmmember call it first; delete does not, as
    // it adds no lines.
    LiCObjectConf *conf = LiC_getObjectConf(objectType);
    licUseLineEndOf(conf != nullptr ? LiC_getLineList(conf->fileId) : nullptr);
}

void failed(const char *who, const char *call)
{
    qz_logMsg(LOG_ERR, "%s: %s() failed.", who, call);
}

// Keys whose value is a list of members. Update and addmember pass such a value through
// LiC_orderGroup before they edit the item. The match is exact and case-sensitive.
bool isMemberKey(const char *key)
{
    return strcmp(key, "GROUP_MEMBER") == 0 || strcmp(key, "GROUP_ADMIN") == 0 ||
           strcmp(key, "ADMIN") == 0;
}

// Matches by substring, so "NAME" and "GROUP_NAME" both count. Update, addmember and rmmember skip
// these keys, which means an object cannot be renamed through them; create does not filter them.
bool isIdentityKey(const char *key)
{
    return strstr(key, "NAME") != nullptr;
}

// Used by LiC_create when the caller passes neither 'V' nor 'H'. The choice decides placement: a
// 'V' object may join an existing section of the same name, while an 'H' object gets a section of
// its own.
char defaultKind(int objectType)
{
    switch (objectType) {
    case 0:
    case 1:
    case 2:
    case 3:
    case 12:
        return 'V';
    default:
        return 'H';
    }
}

// Key lists end at the first row whose key is null, so a list that starts with such a row is as
// empty as a null pointer.
bool emptyList(const LiCKeyRow *keys)
{
    return keys == nullptr || keys[0].key == nullptr;
}

LiCSection *sectionOfLine(LiCLineEntry *l)
{
    // The data pointer of a line is read as a LiCSection only when the type says so; lines of
    // other types yield nullptr and are passed over by the search.
    return l != nullptr && l->type == LIC_LINE_SECTION ? static_cast<LiCSection *>(l->data)
                                                       : nullptr;
}

// The section line of the file that holds an item of another object type named name.
LiCLineEntry *sectionLineOf(int objectType, const char *name)
{
    // The result is null when the item does not exist, has no section, or its section has no owner
    // line yet. LiC_create reads null as "no ordering constraint".
    LiCItem *item = LiC_findItem(objectType, name);
    return item != nullptr && item->section != nullptr ? item->section->owner : nullptr;
}

// One word of text is "begin" or "end" in any case.
bool hasSectionWord(const char *text)
{
    std::string word;
    for (const char *p = text;; p++) {
        // The terminating null counts as a separator, so the last word is tested too. In "a [End]
        // b" the "]" closes the word "End" and the text is refused, while "beginner" passes
        // because whole words are compared.
        if (*p == '\0' || isspace(static_cast<unsigned char>(*p)) || *p == '(' || *p == ')' ||
            *p == '[' || *p == ']') {
            if (strcasecmp(word.c_str(), "begin") == 0 || strcasecmp(word.c_str(), "end") == 0)
                return true;
            word.clear();
            if (*p == '\0')
                return false;
        } else {
            word += *p;
        }
    }
}

// Returns the reason as a phrase that fits after "holds" in an error message, or nullptr when the
// text may be written. Null text is accepted, since a row may have no value.
const char *unwritable(const char *text)
{
    if (text == nullptr)
        return nullptr;
    if (strpbrk(text, "\r\n#") != nullptr)
        return "a line break or \"#\"";
    const size_t n = strlen(text);
    // Trailing whitespace is skipped before the last character is examined, so a backslash
    // followed by blanks is refused just like one at the very end.
    size_t end = n;
    while (end > 0 && isspace(static_cast<unsigned char>(text[end - 1])))
        end--;
    if (end > 0 && text[end - 1] == '\\')
        return "a trailing backslash";
    if (hasSectionWord(text))
        return "a Begin or End word";
    return nullptr;
}

// The engine's own duplicates of name: keys "name_<address>@section".
bool isDuplicateKey(const char *key, const std::string &name, const std::string &section)
{
    // With name "g1" and section "UserGroup", the key "g1_0x7f3a@UserGroup" matches: the tail is
    // 10 characters, the prefix with "_" is 3, and the 6 left over, "0x7f3a", are hex digits or
    // "x". "g1_admin@UserGroup" does not match, because "m" is neither. The size test demands at
    // least one address character and also keeps the substr arithmetic from underflowing.
    const std::string k(key);
    const std::string tail = "@" + section;
    if (k.size() <= name.size() + 1 + tail.size() || k.compare(0, name.size(), name) != 0 ||
        k[name.size()] != '_' || k.compare(k.size() - tail.size(), tail.size(), tail) != 0)
        return false;
    const std::string addr = k.substr(name.size() + 1, k.size() - tail.size() - name.size() - 1);
    for (char c : addr)
        if (!isxdigit(static_cast<unsigned char>(c)) && c != 'x' && c != 'X')
            return false;
    return true;
}

// Removes one item from the file lines, the section and the hash table. The order matters: the
// item is read through h, so h is removed only after the lines are dealt with, and the record is
// freed last. h and its key must not be used afterwards.
void deleteEntry(HashTable *table, HashEntry *h)
{
    auto *item = static_cast<LiCItem *>(h->data);
    if (item != nullptr) {
        LiCSection *section = item->section;
        if (section != nullptr && item->line != nullptr) {
            listRemoveEntry(section->lineList, reinterpret_cast<ListEntry *>(item->line));
            LiC_freeLineEntry(item->line);
            // A section that loses its last item goes from the file as well, so that no empty
            // section stays behind. The owner line is unlinked from the list before it is freed.
            if (--section->itemCount < 1 && section->owner != nullptr &&
                section->fileLines != nullptr) {
                listRemoveEntry(section->fileLines, reinterpret_cast<ListEntry *>(section->owner));
                LiC_freeFileLineEntry(section->owner);
            }
        }
        // The line was freed above, or there was none to free, so the record must not keep
        // pointing at it when LiC_freeItemRecord runs.
        item->line = nullptr;
    }
    // The table entry gives up the item before it is removed; the item is freed separately below.
    h->data = nullptr;
    h_removeEnt_(table, h);
    LiC_freeItemRecord(item);
}

} // namespace

extern "C" {

// Checks the identity first and then each row, stopping at the first problem, so errBuf describes
// one fault at a time. A null request fails without a message; a null key list passes.
// LiC_applyOperation does not run this check itself, so a caller has to do it beforehand.
int LiC_checkWritableRequest(const LiCKeyRow *keys, const liveConfReq *req, char *errBuf)
{
    static const char self[] = "LiC_checkWritableRequest";
    if (req == nullptr)
        return -1;
    const char *why = unwritable(req->identity);
    if (why != nullptr) {
        LiC_appendErrMsg(LOG_ERR, self, errBuf, "The name <%s> holds %s", req->identity, why);
        return -1;
    }
    for (const LiCKeyRow *r = keys; r != nullptr && r->key != nullptr; r++) {
        // Keys are held to more than values: besides the common rules, a key must not be empty or
        // contain a blank, a tab or "=". A value may contain all of these.
        if ((why = unwritable(r->key)) != nullptr || r->key[0] == '\0' ||
            strpbrk(r->key, " \t=") != nullptr) {
            LiC_appendErrMsg(LOG_ERR, self, errBuf, "The keyword <%s> cannot be written", r->key);
            return -1;
        }
        if ((why = unwritable(r->value)) != nullptr) {
            LiC_appendErrMsg(LOG_ERR, self, errBuf, "The value of <%s> holds %s", r->key, why);
            return -1;
        }
    }
    return 0;
}

// Picks the existing 'V' section that a new item should join, or nullptr if there is none in the
// range. The range runs from first up to but not including stop, and is walked backwards from
// stop->back. First must therefore lie before stop in the list, and stop must not be null; stop
// may be the list head itself.
LiCSection *LiC_findSectionForNewItem(const char *itemKey, LiCLineEntry *first, LiCLineEntry *stop,
                                      const char *sectionName, LiCKeyRow *keys)
{
    LiCModel *model = LiC_getContext();
    if (itemKey == nullptr || first == nullptr || sectionName == nullptr || model == nullptr)
        return nullptr;
    // An item already in the table keeps its section, whatever the range or the keys say.
    HashEntry *h = h_findEnt_(model->itemTable, itemKey);
    if (h != nullptr && h->data != nullptr)
        return static_cast<LiCItem *>(h->data)->section;
    LiCSection *best = nullptr;
    // Starting at -1 lets the first section of the right name win even when none of its titles
    // match a key. It also ensures best is set before the tie test below reads best->titleCount.
    int bestCount = -1;
    for (LiCLineEntry *l = stop->back;; l = l->back) {
        LiCSection *s = sectionOfLine(l);
        if (s != nullptr && s->kind == 'V' && s->name != nullptr &&
            strcasecmp(s->name, sectionName) == 0) {
            // For this section name the titles are not compared: the matching section nearest to
            // stop is taken.
            if (strcmp(sectionName, "UserGroup") == 0)
                return s;
            // Counts the keys with a non-empty value that have a column in this section. For
            // example, with values for A and B, a section titled A B C and one titled A B both
            // score 2, and the tie goes to the second because it has fewer columns to leave
            // unfilled. If the column counts are equal too, the section met first, the one later
            // in the file, stays.
            int count = 0;
            for (LiCKeyRow *r = keys; r != nullptr && r->key != nullptr; r++) {
                if (r->value == nullptr || r->value[0] == '\0')
                    continue;
                for (int i = 0; i < s->titleCount; i++) {
                    const char *t = LiC_getTitleByIndex(s->titleList, i);
                    if (t != nullptr && strcmp(t, r->key) == 0) {
                        count++;
                        break;
                    }
                }
            }
            if (count > bestCount || (count == bestCount && s->titleCount < best->titleCount)) {
                best = s;
                bestCount = count;
            }
        }
        if (l == first)
            break;
    }
    return best;
}

// Adds an object in one of two ways: as a new item in a 'V' section that already exists, or in a
// section built for it. The new section is assembled apart from the file and linked into the line
// list only after every allocation has succeeded.
int LiC_create(LiCKeyRow *keys, liveConfReq *req, char kind)
{
    static const char self[] = "LiC_create";
    if (keys == nullptr || req == nullptr) {
        qz_logMsg(LOG_ERR, "%s: null keyList or liveReq", self);
        return -1;
    }
    useLineEndOfFile(req->objectType);
    LiCObjectConf *conf = LiC_getObjectConf(req->objectType);
    if (conf == nullptr || conf->sectionName == nullptr || req->identity == nullptr) {
        qz_logMsg(LOG_ERR, "%s: object type <%d> of liveReq is wrong", self, req->objectType);
        return -1;
    }
    // The 2 covers the "@" and the terminating null: identity "g1" in section "UserGroup" needs 2
    // + 9 + 2 = 13 characters.
    if (strlen(req->identity) + strlen(conf->sectionName) + 2 > LIC_NAME_SIZE)
        return -1;
    char idName[LIC_NAME_SIZE];
    if (LiC_getKeyID4Section(req->identity, conf->sectionName, idName) != 0)
        return -1;
    const std::string itemKey = std::string(idName) + "@" + conf->sectionName;
    HashTable *table = LiC_getContext()->itemTable;
    // An object that exists is refused: creating it again must not reset it.
    if (h_findEnt_(table, itemKey.c_str()) != nullptr) {
        qz_logMsg(LOG_ERR, "%s: <%s> already exists", self, itemKey.c_str());
        return -1;
    }
    if (kind != 'V' && kind != 'H')
        kind = defaultKind(req->objectType);
    ListHead *lines = LiC_getLineList(conf->fileId);
    if (lines == nullptr) {
        qz_logMsg(LOG_ERR, "%s: fileidentity <%d> is wrong", self, conf->fileId);
        return -1;
    }
    auto *first = LIC_FIRST(LiCLineEntry, lines);
    auto *stop = LIC_END(LiCLineEntry, lines);
    // An object of type 1 is kept ahead of an object of type 0 with the same name. When type 1 is
    // created, the search stops before the section of its type 0 namesake; when type 0 is created,
    // the search starts at the section of its type 1 namesake.
    LiCLineEntry *userSection = nullptr;
    if (req->objectType == 1 && (userSection = sectionLineOf(0, req->identity)) != nullptr)
        stop = userSection;
    LiCLineEntry *groupSection = req->objectType == 0 ? sectionLineOf(1, req->identity) : nullptr;
    if (groupSection != nullptr)
        first = groupSection;
    // The range must not be empty, because the search begins at stop->back and would step past
    // first. This happens when the file has no lines, or when the type 0 namesake's section is the
    // first line.
    if (kind == 'V' && first != LIC_END(LiCLineEntry, lines) && first != stop) {
        LiCSection *section =
            LiC_findSectionForNewItem(itemKey.c_str(), first, stop, conf->sectionName, keys);
        if (section != nullptr) {
            LiCItem *item = LiC_CreateEmptyItemInSection(section, itemKey.c_str());
            if (item == nullptr) {
                failed(self, "LiC_createEmptyItemInSection");
                return -1;
            }
            // A key without a value is still passed on, as an empty string.
            for (LiCKeyRow *r = keys; r->key != nullptr; r++)
                if (LiC_updateOneKeyInItem(item, r->key, r->value != nullptr ? r->value : "") !=
                    0) {
                    failed(self, "LiC_updateOneKeyInItem");
                    return -1;
                }
            return 0;
        }
    }
    LiCSection *section =
        LiC_createTempSection(conf->sectionName, kind, nullptr, nullptr, 1, lines, nullptr);
    if (section == nullptr) {
        failed(self, "LiC_createTempSection");
        return -1;
    }
    // Filled by LiC_createItemInfoFromKeyList and owned here; it is freed once the section's lines
    // have been built from it.
    char *title = nullptr;
    ListHead *info = LiC_createItemInfoFromKeyList(keys, section, &title);
    if (info == nullptr) {
        failed(self, "LiC_createItemInfoFromKeyList");
        LiC_freeSection(section);
        return -1;
    }
    LiC_formatValueLines(info, nullptr, nullptr, 0, 0);
    LiCLineEntry *itemLine = nullptr;
    // From here to h_addEnt_ each step runs only if the one before it succeeded, so the single
    // test below catches a failure anywhere in the chain.
    section->lineList =
        LiC_createEntireSectionLineList(conf->sectionName, itemKey.c_str(), title, &itemLine);
    free(title);
    LiCItem *item =
        section->lineList != nullptr ? LiC_createTempItem(section, itemLine, info) : nullptr;
    LiCLineEntry *owner =
        item != nullptr ? LiC_putTempLineEntry(LIC_LINE_SECTION, nullptr, nullptr) : nullptr;
    LiCLineEntry *gap =
        owner != nullptr ? LiC_putTempLineEntry(LIC_LINE_EMPTY, licLineEnd(), nullptr) : nullptr;
    int isNew = 0;
    HashEntry *h = gap != nullptr ? h_addEnt_(table, itemKey.c_str(), &isNew) : nullptr;
    if (h == nullptr || !isNew) {
        failed(self, h == nullptr && gap == nullptr ? "LiC_putTempLineEntry" : "h_addEnt");
        // Undoes the chain from whatever point it reached. The owner line does not refer to the
        // section yet, so plain free is enough for it. Once an item exists it carries the info
        // list, and the list is freed on its own only when there is no item.
        free(owner);
        if (gap != nullptr)
            LiC_freeLineEntry(gap);
        if (item != nullptr)
            LiC_freeItemRecord(item);
        else
            LiC_freeItemInfoList(info);
        LiC_freeSection(section);
        return -1;
    }
    // These links make the object reachable: the table leads to the item, and section and owner
    // line point at each other. Later calls to sectionLineOf and deleteEntry depend on
    // section->owner.
    h->data = item;
    owner->data = section;
    section->owner = owner;
    // A new type 1 section goes before its type 0 namesake or, without one, before the first
    // section of the file. That keeps it ahead of type 0 sections, which are appended at the end.
    LiCLineEntry *before = userSection;
    if (req->objectType == 1 && before == nullptr)
        before = LiC_getFirstSectionLine(lines);
    if (before != nullptr) {
        // Both entries are inserted before the same line, so the result is section, blank line,
        // following section.
        listInsertEntryBefore(lines, reinterpret_cast<ListEntry *>(before),
                              reinterpret_cast<ListEntry *>(owner));
        listInsertEntryBefore(lines, reinterpret_cast<ListEntry *>(before),
                              reinterpret_cast<ListEntry *>(gap));
    } else {
        // At the end of the file the order is reversed: the blank line comes first and separates
        // the new section from what precedes it.
        listInsertEntryAtBack(lines, reinterpret_cast<ListEntry *>(gap));
        listInsertEntryAtBack(lines, reinterpret_cast<ListEntry *>(owner));
    }
    return 0;
}

// Deleting an object that does not exist succeeds, so the request can be repeated. The key list is
// not used.
int LiC_Delete(LiCKeyRow *keys, liveConfReq *req)
{
    static const char self[] = "LiC_Delete";
    (void)keys;
    if (req == nullptr) {
        qz_logMsg(LOG_ERR, "%s: null keyList or liveReq", self);
        return -1;
    }
    LiCObjectConf *conf = LiC_getObjectConf(req->objectType);
    if (conf == nullptr || conf->sectionName == nullptr || req->identity == nullptr) {
        qz_logMsg(LOG_ERR, "%s: object type <%d> of liveReq", self, req->objectType);
        return -1;
    }
    HashTable *table = LiC_getContext()->itemTable;
    HashEntry *h = LiC_findEntryFromHashTbl(req->objectType, req->identity);
    if (h == nullptr)
        return 0;
    // The key is copied because deleteEntry removes the entry that holds it. The name is cut at
    // the last "@", so a name that contains "@" itself stays whole: "a@b@UserGroup" gives "a@b".
    const std::string key(h->key);
    const std::string name = key.substr(0, key.rfind('@'));
    deleteEntry(table, h);
    // Only the object and the engine's own duplicates of it go; an object whose name merely
    // starts with the same letters stays.
    for (bool again = true; again;) {
        // Removing an entry leaves the walk without a valid position, so it is abandoned after
        // each deletion and started again. The loop ends with a full pass that finds no duplicate.
        again = false;
        HashWalk walk;
        for (HashEntry *e = h_iterFirst_(table, &walk); e != nullptr; e = h_iterNext_(&walk))
            if (isDuplicateKey(e->key, name, conf->sectionName)) {
                deleteEntry(table, e);
                again = true;
                break;
            }
    }
    return 0;
}

// Replaces the values of the given keys in an existing object. The first failure ends the request,
// but keys set before it stay changed in memory, so the caller must not write the file after -1.
int LiC_Update(LiCKeyRow *keys, liveConfReq *req)
{
    static const char self[] = "LiC_Update";
    if (keys == nullptr || req == nullptr) {
        qz_logMsg(LOG_ERR, "%s: null keylist or liveReq", self);
        return -1;
    }
    useLineEndOfFile(req->objectType);
    LiCItem *item = LiC_findItem(req->objectType, req->identity);
    if (item == nullptr) {
        failed(self, "LiC_findItem");
        return -1;
    }
    if (emptyList(keys)) {
        qz_logMsg(LOG_ERR, "%s: nothing in keylist", self);
        return -1;
    }
    for (LiCKeyRow *r = keys; r->key != nullptr; r++) {
        // A null value means "leave this key alone", whereas an empty string is passed on as a
        // value to set.
        if (isIdentityKey(r->key) || r->value == nullptr)
            continue;
        if (isMemberKey(r->key) &&
            LiC_orderGroup(req->identity, r->value, req->objectType, 0) != 0) {
            failed(self, "LiC_orderGroup");
            return -1;
        }
        // A key that cannot be set fails the request: nothing half-edited is written.
        if (LiC_updateOneKeyInItem(LiC_findItem(req->objectType, req->identity), r->key,
                                   r->value) != 0) {
            failed(self, "LiC_updateOneKeyInItem");
            return -1;
        }
    }
    return 0;
}

// Merges the words of each value into the members the object already has. A word already listed
// replaces its old entry in place, and a new one is inserted. Unlike LiC_Update, a list without
// rows is accepted and changes nothing.
int LiC_addMember(LiCKeyRow *keys, liveConfReq *req)
{
    static const char self[] = "LiC_addMember";
    if (keys == nullptr || req == nullptr) {
        qz_logMsg(LOG_ERR, "%s: null keyList or liveReq", self);
        return -1;
    }
    useLineEndOfFile(req->objectType);
    if (LiC_findItem(req->objectType, req->identity) == nullptr) {
        qz_logMsg(LOG_ERR, "%s: invalid hEntPtr", self);
        return -1;
    }
    for (LiCKeyRow *r = keys; r->key != nullptr; r++) {
        if (isIdentityKey(r->key) || r->value == nullptr)
            continue;
        const char *attr = LiC_getAttrKey(req->objectType, r->key);
        const std::string attrKey = attr != nullptr ? attr : "";
        if (isMemberKey(r->key) &&
            LiC_orderGroup(req->identity, r->value, req->objectType, 0) != 0) {
            failed(self, "LiC_orderGroup");
            return -1;
        }
        LiCItem *item = LiC_findItem(req->objectType, req->identity);
        LiCItemInfo *begin = nullptr, *end = nullptr;
        // When the item does not have the key yet there is nothing to merge with, so the whole
        // value is added as it came.
        if (LiC_findEntryFromItem(item, r->key, &begin, &end) != 0) {
            if (LiC_addNewKeyToSection(item, r->key, r->value) != 0) {
                failed(self, "LiC_addNewKeyToSection");
                return -1;
            }
            continue;
        }
        ListHead *list = item->infoList;
        const bool horizontal = item->section->kind == 'H';
        // In a horizontal section the values must follow a key token in the same list; without one
        // the item's tokens are not in the expected shape and the request fails.
        if (horizontal) {
            LiCItemInfo *k = begin->back;
            while (k != LIC_END(LiCItemInfo, list) && k->type != LIC_TOK_KEY)
                k = k->back;
            if (k == LIC_END(LiCItemInfo, list)) {
                qz_logMsg(LOG_ERR, "%s: can't find the key:<%s>", self, r->key);
                return -1;
            }
        }
        // The three cases below settle the list that receives the members and the two entries,
        // first and stop, that bound the existing ones. Values already in a nested list are edited
        // there, a single value in a vertical section is first turned into such a list, and
        // horizontal values stay directly in the item's list.
        ListHead *target = list;
        LiCItemInfo *first = nullptr, *stop = nullptr;
        // LiC_isBracketValue and LiC_isEmptyValue answer yes with 0, while LiC_isWordLike below
        // answers yes with nonzero.
        if (LiC_isBracketValue(r->key, begin) == 0) {
            target = static_cast<ListHead *>(begin->data);
            LiC_removeDashValues(target);
            first = LIC_FIRST(LiCItemInfo, target);
            stop = reinterpret_cast<LiCItemInfo *>(target->back);
        } else if (!horizontal) {
            // Has to be determined before the value is wrapped, because begin then becomes part of
            // the new list. A placeholder is taken out again so that it does not end up as a
            // member.
            const bool placeholder = LiC_isEmptyValue(begin) == 0;
            LiCItemInfo *multi = LiC_createMuliValueList(list, begin, begin);
            if (multi == nullptr) {
                failed(self, "LiC_contructMultiValueEntry");
                return -1;
            }
            target = static_cast<ListHead *>(multi->data);
            if (placeholder) {
                auto *old = LIC_FIRST(LiCItemInfo, target)->forw;
                listRemoveEntry(target, reinterpret_cast<ListEntry *>(old));
                LiC_freeItemInfoEntry(old);
            }
            first = LIC_FIRST(LiCItemInfo, target);
            stop = reinterpret_cast<LiCItemInfo *>(target->back);
        } else {
            first = begin->back;
            stop = end->forw;
        }
        // The layout is measured once, on the existing members, so that every word inserted below
        // follows the same figures.
        const int popular = LiC_calcPopularNumber(first, stop);
        const int indent = LiC_calcIndentWidth(first, stop);
        // A private copy, because LiC_createBracketValue takes a writable buffer and the request's
        // value is to stay unchanged.
        std::string text(r->value);
        ListHead *parsed = LiC_createBracketValue(item->section, text.data());
        if (parsed == nullptr) {
            failed(self, "LiC_createBracketValue");
            return -1;
        }
        for (auto *m = LIC_FIRST(LiCItemInfo, parsed); m != LIC_END(LiCItemInfo, parsed);) {
            // Saved now, because m may be moved to another list or freed before the loop advances.
            LiCItemInfo *next = m->forw;
            // Only words move to the target; the other tokens stay in parsed and are freed with
            // it.
            if (LiC_isWordLike(m)) {
                listRemoveEntry(parsed, reinterpret_cast<ListEntry *>(m));
                LiCItemInfo *same = LiC_itemInfoListExist(attrKey.c_str(), first, stop, m);
                if (same != nullptr) {
                    // The member stands where it stood, as given now.
                    m->type = same->type;
                    listInsertEntryBehind(target, reinterpret_cast<ListEntry *>(same),
                                          reinterpret_cast<ListEntry *>(m));
                    listRemoveEntry(target, reinterpret_cast<ListEntry *>(same));
                    // The old entry is about to be freed, so the lower bound moves to its
                    // replacement; later words are searched for from there.
                    if (first == same)
                        first = m;
                    LiC_freeItemInfoEntry(same);
                } else {
                    // Here the word stands directly in the item's list, where it has to be a value
                    // token.
                    if (horizontal)
                        m->type = LIC_TOK_VALUE;
                    // A nonzero result means the word was not taken into the list, so it still
                    // belongs to this loop and is freed here.
                    if (LiC_insertMember(target, first, stop, popular, indent, m) != 0)
                        LiC_freeItemInfoEntry(m);
                }
            }
            m = next;
        }
        LiC_freeItemInfoList(parsed);
    }
    return 0;
}

// Removes the given members key by key through LiC_rmOneKeyInItem. The first failure stops the
// request, and removals made before it remain in memory.
int LiC_RmMember(LiCKeyRow *keys, liveConfReq *req)
{
    static const char self[] = "LiC_RmMember";
    if (keys == nullptr || req == nullptr) {
        qz_logMsg(LOG_ERR, "%s: null keyList or liveReq", self);
        return -1;
    }
    useLineEndOfFile(req->objectType);
    if (LiC_findItem(req->objectType, req->identity) == nullptr) {
        qz_logMsg(LOG_ERR, "%s: invalid hEntPtr", self);
        return -1;
    }
    for (LiCKeyRow *r = keys; r->key != nullptr; r++) {
        if (isIdentityKey(r->key) || r->value == nullptr)
            continue;
        const char *attr = LiC_getAttrKey(req->objectType, r->key);
        // A key without an attribute name is passed on as an empty string, never as a null
        // pointer.
        const std::string attrKey = attr != nullptr ? attr : "";
        if (LiC_rmOneKeyInItem(LiC_findItem(req->objectType, req->identity), attrKey.c_str(),
                               r->key, r->value) != 0)
            return -1;
    }
    return 0;
}

// Selects the operation by req->action; kind matters for create alone. A null request or an
// unknown action gives -1 and leaves the files in memory unchanged.
int LiC_applyOperation(LiCKeyRow *keys, liveConfReq *req, char kind)
{
    if (req == nullptr)
        return -1;
    switch (req->action) {
    case LIC_ADDMEMBER:
        return LiC_addMember(keys, req);
    case LIC_RMMEMBER:
        return LiC_RmMember(keys, req);
    case LIC_UPDATE:
        return LiC_Update(keys, req);
    case LIC_CREATE:
        return LiC_create(keys, req, kind);
    case LIC_DELETE:
        return LiC_Delete(keys, req);
    default:
        return -1;
    }
}

} // extern "C"
