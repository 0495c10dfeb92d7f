// The value check: one keyword value judged against the forms its keyword allows and the item
// rules of the request's action and object type.
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/runtime/log.h"
#include "batch/liveconf/lickeys.h"
#include "batch/liveconf/licvaluelex.h"
#include "batch/liveconf/licvalueparse.h"

namespace
{

bool is(const char *a, const char *b)
{
    return strcmp(a, b) == 0;
}

// The length test comes first because an empty text has no last character, and text[n - 1] would
// then index far outside it.
bool endsWithAt(const char *text)
{
    const size_t n = strlen(text);
    return n > 0 && text[n - 1] == '@';
}

// Reports and rejects in one step, but does not return for the caller: the loops that use it go
// on, so a value with several bad items gets a message for each.
void fail(const char *who, char *errBuf, const char *fmt, const char *a = nullptr,
          const char *b = nullptr, const char *c = nullptr)
{
    LiC_appendErrMsg(LOG_DEBUG, who, errBuf, fmt, a, b, c);
    LiC_valueErrFlag = 1;
}

} // namespace

extern "C" {

// Rejects whole-set words and exclusions when members are added or removed; other actions pass
// untouched. With "host1 !host2", host1 passes and "!host2" is reported with the prefix '!'. It
// runs before LiC_checkValue4KeyObj, which is skipped once the flag is set here.
void LiC_checkValueForActions(const liveConfReq *req, LiCKeyRow *keys, int row, char *errBuf)
{
    static const char self[] = "LiC_checkValueForActions";
    if (req->action != LIC_ADDMEMBER && req->action != LIC_RMMEMBER)
        return;
    const char *key = keys[row].key;
    const char *action = LiC_getActionName(req->action, req->objectType);
    for (int i = 0; i < LiC_valueItemCount; i++) {
        const char *item = LiC_valueItems[i].text;
        if (is(item, "all") || is(item, "allremote")) {
            LiC_appendErrMsg(LOG_DEBUG, self, errBuf, "<%s> cannot contain \"%s\" with <%s>", key,
                             item, action);
            LiC_valueErrFlag = 1;
        } else if (item[0] == '!' || item[0] == '~') {
            LiC_appendErrMsg(LOG_DEBUG, self, errBuf,
                             "<%s> cannot contain member with prefixed '%c' with <%s>", key,
                             item[0], action);
            LiC_valueErrFlag = 1;
        }
    }
}

// Applies the rules that depend on object type and row. LiC_valueListMode is not reset between
// values, yet it is current whenever there are items, because the grammar sets it just before it
// adds each one.
void LiC_checkValue4KeyObj(const liveConfReq *req, LiCKeyRow *keys, int row, char *errBuf)
{
    static const char self[] = "LiC_checkValue4KeyObj";
    const char *key = keys[row].key;
    const bool queue = req->objectType == LIC_OBJ_QUEUE;
    for (int i = 0; i < LiC_valueItemCount; i++) {
        const char *item = LiC_valueItems[i].text;
        if (LiC_valueListMode == 2) {
            // "[others, 5]" gives a single item and is refused on create or update, while
            // "[others, 5] [u1, 3]" gives two and passes this test.
            if ((req->action == LIC_UPDATE || req->action == LIC_CREATE) && is(item, "others") &&
                LiC_valueItemCount == 1)
                fail(self, errBuf, "Cannot define shares only for <others> in <%s>", key);
            if (queue && (is(item, "others@") || is(item, "default@")))
                fail(self, errBuf, "Cannot change user shares with <%s>", item);
            // Share lists stop here, so the row rules below see plain lists only.
            continue;
        }
        if (queue && (is(item, "others@") || is(item, "default@")))
            fail(self, errBuf, "Cannot change user shares with <%s>", item);
        if (req->objectType != LIC_OBJ_USERGROUP)
            continue;
        // The row index itself selects the rule, so moving a keyword to another row changes which
        // items it refuses.
        if (row == 6) {
            if (endsWithAt(item))
                fail(self, errBuf,
                     "Cannot change user shares for a user or usergroup with the suffix \"@\"");
            if (is(item, "all"))
                fail(self, errBuf, "Unknown user name <all>");
        } else if (row == 5) {
            if (item[0] == '~')
                fail(self, errBuf, "User group members cannot be excluded with \"~\"");
            if (endsWithAt(item))
                fail(self, errBuf, "Cannot change usergroup member with the suffix \"@\"");
        } else if (row == 7 && item[0] == '~') {
            fail(self, errBuf, "User group admin cannot be excluded with \"~\"");
        }
    }
}

// Returns 1 for an acceptable value, 0 for a rejected one and -1 for unusable arguments. The
// stages run in order: parse, forms, duplicates, others against default, then the item rules, and
// a stage that rejects keeps the later ones from running. All of them share global state, so two
// checks must not overlap.
int LiC_checkValue(LiCKeyRow *keys, int row, const liveConfReq *req, char *errBuf)
{
    static const char self[] = "LiC_checkValue";
    if (keys == nullptr || req == nullptr || row < 0 || keys[row].value == nullptr)
        return -1;
    const char *key = keys[row].key;
    const char *value = keys[row].value;
    // The scanner, the grammar and the item rules only set this flag, so a rejection of an earlier
    // value would stick without the reset.
    LiC_valueErrFlag = 0;
    // An empty value is fine except when members are added or removed, which needs something to
    // name. It returns before the scan begins, so there is nothing to free.
    if (value[0] == '\0') {
        if (req->action == LIC_ADDMEMBER || req->action == LIC_RMMEMBER) {
            LiC_appendErrMsg(LOG_DEBUG, self, errBuf, "Missing a valid value for the key <%s>",
                             key);
            LiC_valueErrFlag = 1;
        }
        return LiC_valueErrFlag ? 0 : 1;
    }
    LiC_valueScanBegin(value);
    // Form bits are ORed in during the parse and must start at zero. The kind bits must be in
    // place before the parse too, because the grammar reads bit 128 of them to decide about a
    // share of 0.
    LiC_valueFormBits = 0;
    LiC_valueKindBits = keys[row].flags;
    const char *debug = getenv("QZB_LIVCONF_SYNTAX_DEBUG");
    if (debug != nullptr && strcmp(debug, "Y") == 0)
        LiC_valueSyntaxDebug = 1;
    // The result can be ignored because each failure in the grammar also sets LiC_valueErrFlag.
    // The flag says more than the result: for "a$" the scanner returns 0 at '$', the grammar takes
    // that for the end and accepts, and the flag alone rejects the value.
    LiC_valueParse();
    // Each form found must be allowed by the keyword, and a value without form bits, such as a
    // plain name, needs bit 32768. With kind 16, "5" gives forms 16 and fits; "5 50%" gives 16 |
    // 32 = 48, leaves 32 outside the kind and fails. A kind of 0 takes any form.
    const int kind = LiC_valueKindBits, forms = LiC_valueFormBits;
    const bool formsFit =
        kind == 0 || ((forms & ~kind) == 0 && (forms != 0 || (kind & 32768) != 0));
    if (LiC_valueErrFlag || !formsFit) {
        LiC_appendErrMsg(LOG_DEBUG, self, errBuf, "<%s> is not valid value for the key <%s>", value,
                         key);
        LiC_valueErrFlag = 1;
    } else {
        // The item list holds each text once with a count, so "a b a a" reports "a" a single time.
        // Host groups may repeat items.
        std::string dups;
        if (req->objectType != LIC_OBJ_HOSTGROUP)
            for (int i = 0; i < LiC_valueItemCount; i++)
                if (LiC_valueItems[i].count > 1)
                    dups += (dups.empty() ? "" : " ") + std::string(LiC_valueItems[i].text);
        if (!dups.empty()) {
            LiC_appendErrMsg(LOG_DEBUG, self, errBuf, "<%s> contains duplicate items <%s>", key,
                             dups.c_str());
            LiC_valueErrFlag = 1;
        } else {
            bool others = false, deflt = false;
            for (int i = 0; i < LiC_valueItemCount; i++) {
                const char *item = LiC_valueItems[i].text;
                others = others || is(item, "others") || is(item, "others@");
                deflt = deflt || is(item, "default") || is(item, "default@");
            }
            if (((row == 6 && req->objectType == LIC_OBJ_USERGROUP) ||
                 req->objectType == LIC_OBJ_QUEUE) &&
                others && deflt) {
                LiC_appendErrMsg(LOG_DEBUG, self, errBuf,
                                 "Cannot define both <others> and <default> in user shares");
                LiC_valueErrFlag = 1;
            } else {
                LiC_checkValueForActions(req, keys, row, errBuf);
                if (!LiC_valueErrFlag)
                    LiC_checkValue4KeyObj(req, keys, row, errBuf);
            }
        }
    }
    // The messages above still use the item texts, so freeing comes last. None of these calls
    // touches LiC_valueErrFlag, which is read afterwards for the result.
    LiC_clearValueItems();
    LiC_valueFreeTokenTexts();
    LiC_valueScanEnd();
    return LiC_valueErrFlag ? 0 : 1;
}

} // extern "C"
