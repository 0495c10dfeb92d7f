// References to a group: every item value that names the group, plain, with "@" or "!" after
// it or "~" before it, or inside a share assignment.
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>
#include <strings.h>

#include "base/runtime/hash.h"
#include "base/runtime/log.h"
#include "base/runtime/util.h"
#include "batch/liveconf/licctx.h"
#include "batch/liveconf/liclookup.h"
#include "batch/liveconf/licorder.h"

namespace
{

// Two nulls are equal, while null and an empty string differ.
bool sameText(const char *a, const char *b)
{
    if (a == nullptr || b == nullptr)
        return a == b;
    return strcmp(a, b) == 0;
}

// The cast holds because LiCRefInfo starts with the two list links; the insertion in
// LiC_reGetRefInfo relies on the same layout.
void freeRefLink(ListEntry *e)
{
    LiC_freeRefInfoEntry(reinterpret_cast<LiCRefInfo *>(e));
}

// An empty range, or no text coming back, gives an empty string. The C string has to be freed
// here, hence the copy.
std::string renderRange(LiCItemInfo *begin, LiCItemInfo *end)
{
    char *t = begin != end ? LiC_getStringFromItemInfoEntry(begin, end) : nullptr;
    std::string out = t != nullptr ? t : "";
    free(t);
    return out;
}

// The references of one value entry under key.
int searchValue(ListHead *refs, LiCItemInfo *e, LiCRefInfo &tmpl, char **forms, int count)
{
    if (e->isList) {
        auto *sub = static_cast<ListHead *>(e->data);
        return LiC_reGetRefInfo(refs, LIC_FIRST(LiCItemInfo, sub), LIC_END(LiCItemInfo, sub), &tmpl,
                                forms, count);
    }
    return LiC_reGetRefInfo(refs, e, e->forw, &tmpl, forms, count);
}

} // namespace

extern "C" {

// The record holds its own copies, so the caller may free its arguments afterwards. A null text
// stays null and is not a failure; one failed copy releases the whole record and gives null.
LiCRefInfo *LiC_createTempRefInfoEntry(int objectType, const char *identity, const char *keyName,
                                       const char *matched, const char *valueString)
{
    auto *ref = static_cast<LiCRefInfo *>(calloc(1, sizeof(LiCRefInfo)));
    if (ref == nullptr)
        return nullptr;
    ref->objectType = objectType;
    bool good = true;
    auto copy = [&good](const char *text) -> char * {
        if (text == nullptr)
            return nullptr;
        char *c = putstr_(text);
        good = good && c != nullptr;
        return c;
    };
    ref->identity = copy(identity);
    ref->keyName = copy(keyName);
    ref->matched = copy(matched);
    ref->valueString = copy(valueString);
    if (!good) {
        LiC_freeRefInfoEntry(ref);
        return nullptr;
    }
    LiC_toUpper(ref->keyName);
    return ref;
}

void LiC_freeRefInfoEntry(LiCRefInfo *ref)
{
    if (ref == nullptr)
        return;
    free(ref->identity);
    free(ref->keyName);
    free(ref->matched);
    free(ref->valueString);
    free(ref);
}

void LiC_freeStringArray(char **array, int count)
{
    if (array == nullptr)
        return;
    for (int i = 0; i < count; i++)
        free(array[i]);
    free(array);
}

// Leaves out the list links, so a fresh record can be compared with listed ones. A null record
// equals nothing, not even another null.
int LiC_refInfoEqual(const LiCRefInfo *a, const LiCRefInfo *b)
{
    if (a == nullptr || b == nullptr)
        return 0;
    return a->objectType == b->objectType && sameText(a->identity, b->identity) &&
                   sameText(a->keyName, b->keyName) && sameText(a->matched, b->matched) &&
                   sameText(a->valueString, b->valueString)
               ? 1
               : 0;
}

// For grpA the forms are grpA, grpA@, grpA! and ~grpA. An empty name is refused, as its forms
// would be bare marks. The outputs are written on success alone, and the caller then frees them
// with LiC_freeStringArray.
int LiC_makeRefForms(const char *groupName, char ***forms, int *count)
{
    if (groupName == nullptr || forms == nullptr || count == nullptr || groupName[0] == '\0')
        return -1;
    const std::string name(groupName);
    const std::string texts[] = {name, name + "@", name + "!", "~" + name};
    auto *out = static_cast<char **>(calloc(4, sizeof(char *)));
    if (out == nullptr)
        return -1;
    for (int i = 0; i < 4; i++)
        if ((out[i] = putstr_(texts[i].c_str())) == nullptr) {
            LiC_freeStringArray(out, i);
            return -1;
        }
    *forms = out;
    *count = 4;
    return 0;
}

// Adds a record to refs for values that equal one of the forms, going down into nested lists with
// the same template. Records added before a failure stay in refs for the caller to release.
int LiC_reGetRefInfo(ListHead *refs, LiCItemInfo *begin, LiCItemInfo *end, const LiCRefInfo *tmpl,
                     char **forms, int formCount)
{
    static const char self[] = "LiC_reGetRefInfo";
    if (refs == nullptr || tmpl == nullptr || forms == nullptr)
        return -1;
    for (LiCItemInfo *e = begin; e != nullptr && e != end; e = e->forw) {
        if (!LiC_isWordLike(e))
            continue;
        if (e->isList) {
            auto *sub = static_cast<ListHead *>(e->data);
            if (LiC_reGetRefInfo(refs, LIC_FIRST(LiCItemInfo, sub), LIC_END(LiCItemInfo, sub), tmpl,
                                 forms, formCount) != 0)
                return -1;
            continue;
        }
        if (e->data == nullptr)
            continue;
        // A share after a comma and a preference after a plus sign still name the group.
        const std::string text(static_cast<char *>(e->data));
        // The comma is cut first, then the plus within what is left: grpA+2,5 gives the name grpA
        // and the plus part +2, while grpA,5+2 gives grpA and no plus part.
        std::string cut = text.substr(0, text.find(','));
        const size_t plus = cut.find('+');
        const std::string plusPart = plus != std::string::npos ? cut.substr(plus) : "";
        cut = cut.substr(0, plus);
        for (int i = 0; i < formCount; i++) {
            if (cut != forms[i])
                continue;
            // The preference is kept in the matched text, the share is not. For the two share keys
            // the text of the whole range is kept instead, so two hits in one range render alike
            // and the second is dropped below.
            std::string matched = cut + plusPart;
            if (tmpl->keyName != nullptr && (strcasecmp(tmpl->keyName, "FAIRSHARE") == 0 ||
                                             strcasecmp(tmpl->keyName, "USER_SHARES") == 0))
                matched = renderRange(begin, end);
            LiCRefInfo *ref =
                LiC_createTempRefInfoEntry(tmpl->objectType, tmpl->identity, tmpl->keyName,
                                           matched.c_str(), tmpl->valueString);
            if (ref == nullptr) {
                qz_logMsg(LOG_ERR, "%s: %s() failed.", self, "LiC_createTempRefInfoEntry");
                return -1;
            }
            // A group named twice in the same way under one key of an item gives equal records, of
            // which one is kept. Once inserted, the record belongs to refs.
            bool known = false;
            for (auto *r = LIC_FIRST(LiCRefInfo, refs); r != LIC_END(LiCRefInfo, refs); r = r->forw)
                known = known || LiC_refInfoEqual(r, ref);
            if (known)
                LiC_freeRefInfoEntry(ref);
            else
                listInsertEntryAtBack(refs, reinterpret_cast<ListEntry *>(ref));
            // The forms all differ, so a value can match no more than one.
            break;
        }
    }
    return 0;
}

// Walks every item in the model. Null means a failure or a name that is empty after trimming; a
// group that nothing refers to gives an empty list.
ListHead *LiC_getReferenceInfo(const char *groupName)
{
    static const char self[] = "LiC_getReferenceInfo";
    if (groupName == nullptr) {
        qz_logMsg(LOG_ERR, "%s: null groupName", self);
        return nullptr;
    }
    std::string name(groupName);
    auto cut = [](char c) {
        return c == ' ' || c == '\t' || c == '\n' || c == '\b' || c == '\f' || c == '\\';
    };
    while (!name.empty() && cut(name.front()))
        name.erase(0, 1);
    while (!name.empty() && cut(name.back()))
        name.pop_back();
    // One mark comes off at each end, so ~grpA@ searches for grpA. A trailing ! stays part of the
    // name.
    if (!name.empty() && name.front() == '~')
        name.erase(0, 1);
    if (!name.empty() && name.back() == '@')
        name.pop_back();
    char **forms = nullptr;
    int count = 0;
    LiCModel *model = LiC_getContext();
    if (model == nullptr || LiC_makeRefForms(name.c_str(), &forms, &count) != 0)
        return nullptr;
    ListHead *refs = listCreate("refList");
    if (refs == nullptr) {
        qz_logMsg(LOG_ERR, "%s: %s() failed.", self, "listCreate");
        LiC_freeStringArray(forms, count);
        return nullptr;
    }
    bool good = true;
    HashWalk walk;
    for (HashEntry *h = h_iterFirst_(model->itemTable, &walk); good && h != nullptr;
         h = h_iterNext_(&walk)) {
        auto *item = static_cast<LiCItem *>(h->data);
        if (item == nullptr || item->section == nullptr || item->infoList == nullptr)
            continue;
        // The template borrows its texts from this loop. LiC_createTempRefInfoEntry copies them,
        // so they need not outlive the search.
        LiCRefInfo tmpl{};
        tmpl.objectType = LiC_getObjectTypeBySection(item->section->name);
        std::string identity(h->key);
        // The cut is at the last @: grpA@HostGroup gives grpA, and a name with an @ of its own
        // keeps it. Without an @ the key stays whole.
        identity.resize(identity.rfind('@') != std::string::npos ? identity.rfind('@')
                                                                 : identity.size());
        tmpl.identity = identity.data();
        // A single section of another kind fails the whole search, and the references found so far
        // are thrown away.
        if (item->section->kind != 'H' && item->section->kind != 'V') {
            qz_logMsg(LOG_ERR, "%s: section type<%c> is wrong", self, item->section->kind);
            good = false;
            break;
        }
        // In an H section a key token sets this for the values after it; in a V section each value
        // brings its column title. Values without a key are skipped.
        std::string key;
        for (auto *e = LIC_FIRST(LiCItemInfo, item->infoList);
             good && e != LIC_END(LiCItemInfo, item->infoList); e = e->forw) {
            if (item->section->kind == 'H' && e->type == LIC_TOK_KEY && !e->isList) {
                key = static_cast<char *>(e->data);
                continue;
            }
            if (!LiC_isWordLike(e))
                continue;
            if (item->section->kind == 'V')
                key = e->title != nullptr ? e->title : "";
            if (key.empty())
                continue;
            char *value = LiC_getItemKeyValue(tmpl.objectType, identity.c_str(), key.c_str());
            tmpl.keyName = key.data();
            tmpl.valueString = value;
            good = searchValue(refs, e, tmpl, forms, count) == 0;
            free(value);
        }
    }
    LiC_freeStringArray(forms, count);
    if (!good) {
        listDestroy(refs, freeRefLink);
        return nullptr;
    }
    return refs;
}

} // extern "C"
