// Group administrators (GROUP_ADMIN entries with their rights) and the shares of user groups.
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "base/runtime/errors.h"
#include "base/runtime/log.h"
#include "base/runtime/util.h"
#include "base/port/port_identity.h"
#include "batch/api/qzberr.h"
#include "batch/conf/confutil.h"
#include "batch/conf/groupsection.h"
#include "batch/conf/liveconfmsg.h"
#include "batch/conf/queueattrs.h"
#include "batch/conf/shares.h"
#include "batch/conf/wordlist.h"

namespace
{

// Takes GROUP_ADMIN entries such as "ann[full]" and the share values of a user group, checks them
// and stores the result in the group's record. An entry first has its bracketed rights checked and
// its name split off; the name is then tested against reserved words, users, groups and earlier
// administrators before the entry joins the blank-separated admin list. Shares are parsed into
// arrays whose names then move into the group's share table. New data is built completely before
// old data is released, so running out of memory leaves the group as it was. The C entry points
// turn allocation exceptions into a result of 0.
constexpr int kConfError = 98;
constexpr int kRejected = 431;

// The comparison is exact, so "Full" is no right; callers trim blanks off first.
bool isRight(const std::string &w)
{
    return w == "usershares" || w == "full";
}

// The look-up may change qzerrno. Since an unknown name is a normal answer for the caller, the
// earlier value is put back.
bool knownUser(const char *name)
{
    const int saved = qzerrno;
    const bool known = getpwqzmuserEnh(name) != nullptr;
    qzerrno = saved;
    return known;
}

std::string trimmed(const std::string &s)
{
    size_t b = 0;
    size_t e = s.size();
    while (b < e && bconf::isBlank(s[b]))
        b++;
    while (e > b && bconf::isBlank(s[e - 1]))
        e--;
    return s.substr(b, e - b);
}

// The entry as stored: no blanks inside its brackets.
std::string storedForm(const std::string &entry)
{
    std::string out;
    bool inside = false;
    for (char c : entry) {
        if (c == '[')
            inside = true;
        else if (c == ']')
            inside = false;
        if (inside && bconf::isBlank(c))
            continue;
        out += c;
    }
    return out;
}

// One refusal, to the log or (buffer mode) to the caller's buffer.
class Refusal
{
  public:
    // Keeps the caller's pointers without copying them, so an object must not outlive the call
    // that made it.
    Refusal(const char *file, int line, bool toBuf, char *buf)
        : file_(file), line_(line), toBuf_(toBuf), buf_(buf)
    {
    }
    // The result is 0 in both modes, so a check can return it directly as its own result. Buffer
    // mode ignores level and logText and sets qzberrno to 431; log mode ignores bufText and sets
    // 98.
    int refuse(int level, const std::string &logText, const std::string &bufText)
    {
        if (toBuf_) {
            LiC_appendErrMsg(LOG_DEBUG, "addAdminMember", buf_, "%s", bufText.c_str());
            qzberrno = kRejected;
        } else {
            qz_logMsg(level, "%s: File %s at line %d: %s", "addAdminMember", file_, line_,
                      logText.c_str());
            qzberrno = kConfError;
        }
        return 0;
    }

  private:
    const char *file_;
    int line_;
    bool toBuf_;
    char *buf_;
};

// Returns 1 when the entry is accepted and 0 when it is refused or memory runs out. The order of
// the tests matters: the group's own name and the reserved words are settled before any user or
// group look-up, and adminList is changed only at the very end.
int addAdmin(groupConfEnt *group, const std::string &entryIn, const char *file, int line,
             bool toBuf, char *errBuf)
{
    Refusal r(file, line, toBuf, errBuf);
    const std::string groupName = group->groupName != nullptr ? group->groupName : "";
    // checkAdminString may cut the entry at its '[', so it gets a writable copy. What is left in
    // this buffer afterwards is what gets stored: "ann[bad]" ends up as "ann".
    std::vector<char> entryBuf(entryIn.begin(), entryIn.end());
    entryBuf.push_back('\0');
    char *namePart = checkAdminString(groupName.c_str(), entryBuf.data(), file, line);
    if (namePart == nullptr) {
        // Neither a memory failure nor, in log mode, a format error is reported a second time, as
        // checkAdminString has done so already. Only buffer mode needs the format error put into
        // the caller's buffer.
        if (qzberrno == QZBE_NO_MEM)
            return 0;
        if (toBuf)
            return r.refuse(LOG_ERR, "", "The format error in group administrator");
        return 0;
    }
    const std::string name = namePart;
    free(namePart);
    const std::string entry = entryBuf.data();
    const std::string allText = "Reserved word <all> is not permitted directly or recursively in "
                                "GROUP_ADMIN of group <" +
                                groupName + ">";
    // A group may administer itself unless its members include "all", directly or through nested
    // groups, for then everybody would be an administrator. In buffer mode an allowed
    // self-reference is answered with 1 here and nothing is stored.
    if (name == groupName) {
        if ((group->memberList != nullptr && strcmp(group->memberList, "all") == 0) ||
            isGroupMember("all", group, GRP_KIND_USER, 0) != 0)
            return r.refuse(LOG_ERR, allText + "; It will be ignored.", allText);
        if (toBuf)
            return 1;
    }
    if (name.find('!') != std::string::npos)
        return r.refuse(LOG_ERR,
                        "The use of egroup is not supported as a group administrator. The "
                        "administrative privileges of <" +
                            name + "> for GROUP <" + groupName + "> are ignored.",
                        "The use of egroup is not supported as a group administrator");
    if (name == "all")
        return r.refuse(LOG_ERR, allText + "; It will be ignored.", allText);
    if (name == "others" || name == "default") {
        const std::string text = "Reserved word <" + name +
                                 "> is not permitted in GROUP_ADMIN of group <" + groupName + ">";
        return r.refuse(LOG_ERR, text + "; It will be ignored.", text);
    }
    const bool isUser = knownUser(name.c_str());
    const groupConfEnt *ug = findUserGroup(name.c_str());
    // A group marked as removed still has its record, but counts as unknown here.
    if (ug != nullptr && (ug->groupFlags & GRP_REMOVED))
        ug = nullptr;
    // A name that is neither user nor user group is tried as an operating-system group, less one
    // trailing '/', so "staff/" is looked up as "staff". The outcome is only reported: an unknown
    // name passes on to the duplicate test and can still be stored.
    if (!isUser && ug == nullptr) {
        std::string osName = name;
        if (osName.size() >= 2 && osName.back() == '/')
            osName.pop_back();
        const struct group *grp = getUnixGrp(osName.c_str());
        if (grp == nullptr) {
            const std::string text =
                "The user or user group  <" + name + "> in group <" + groupName + "> is unknown";
            if (toBuf)
                LiC_appendErrMsg(LOG_DEBUG, "addAdminMember", errBuf, "%s", text.c_str());
            else
                qz_logMsg(LOG_WARNING,
                          "%s: File %s at line %d: %s. If it is a Windows user or belongs to "
                          "another domain, include the domain name in all caps: DOMAIN/user.",
                          "addAdminMember", file, line, text.c_str());
        } else if (toBuf && (grp->gr_mem == nullptr || grp->gr_mem[0] == nullptr)) {
            LiC_appendErrMsg(LOG_DEBUG, file, errBuf, "No valid users in Unix group <%s>",
                             osName.c_str());
        }
    }
    if (adminListHasName(name.c_str(), group)) {
        const std::string what = isUser ? "user" : "group";
        return r.refuse(LOG_ERR,
                        "You specified " + what + " <" + name +
                            "> more than once in the GROUP_ADMIN field for group <" + groupName +
                            ">. The duplicate will be ignored.",
                        "You specified <" + name +
                            "> more than once in the GROUP_ADMIN field for group <" + groupName +
                            ">");
    }
    // The list separates its entries with blanks, so a blank within the brackets would break one
    // entry in two. "ann[full, usershares]" is stored as "ann[full,usershares]".
    const std::string stored = storedForm(entry);
    const std::string joined =
        group->adminList != nullptr ? std::string(group->adminList) + " " + stored : stored;
    // The longer list is allocated before the old one is freed; on failure the group keeps its
    // present administrators.
    char *text = bconf::heapCopy(joined);
    if (text == nullptr) {
        bconf::noMemory("qzb_addAdminMember", group->adminList != nullptr ? "myrealloc" : "malloc",
                        joined.size() + 1);
        return 0;
    }
    free(group->adminList);
    group->adminList = text;
    return 1;
}

} // namespace

extern "C" {

// Returns the name before the '[' as a new string the caller frees, or NULL on a format error or
// lack of memory. Wrong rights do not yield NULL: the name is returned, qzberrno is set to 98 and
// entry itself is shortened to the name, so entry must be writable.
char *checkAdminString(const char *groupName, char *entry, const char *fileName, int lineNo)
{
    if (entry == nullptr)
        return nullptr;
    const char *group = groupName != nullptr ? groupName : "";
    const char *file = fileName != nullptr ? fileName : "";
    char *copy = putstr_(entry);
    if (copy == nullptr) {
        bconf::noMemory("checkAdminString", "putstr_", strlen(entry) + 1);
        return nullptr;
    }
    char *lb = strchr(copy, '[');
    if (lb == nullptr)
        return copy;
    char *rb = strchr(lb, ']');
    // The brackets must follow a name and end the entry: "[full]", "ann[full" and "ann[full]x" all
    // fail here.
    if (lb == copy || rb == nullptr || rb[1] != '\0') {
        qz_logMsg(LOG_ERR,
                  "%s: File %s at line %d: Format error. GROUP_ADMIN rights of <%s> for GROUP <%s> "
                  "ignored.",
                  "checkAdminString", file, lineNo, entry, group);
        qzberrno = kConfError;
        free(copy);
        return nullptr;
    }
    try {
        const std::string inside(lb + 1, rb);
        const std::string bracket(lb, rb + 1);
        // Brackets holding nothing but blanks cost the entry its rights, but the name still
        // stands.
        if (trimmed(inside).empty()) {
            qz_logMsg(LOG_WARNING,
                      "%s: File %s at line %d: GROUP_ADMIN rights <%s> in <%s> for GROUP <%s> is "
                      "not valid syntax. GROUP_ADMIN rights ignored.",
                      "checkAdminString", file, lineNo, bracket.c_str(), entry, group);
            qzberrno = kConfError;
            *strchr(entry, '[') = '\0';
            *lb = '\0';
            return copy;
        }
        bool refused = false;
        size_t start = 0;
        // Using <= lets an empty piece after a last comma be seen: for "full," the text has 5
        // characters, the second round starts at 5, finds "" and refuses it.
        while (start <= inside.size()) {
            size_t comma = inside.find(',', start);
            if (comma == std::string::npos)
                comma = inside.size();
            const std::string right = trimmed(inside.substr(start, comma - start));
            if (!isRight(right)) {
                qz_logMsg(LOG_ERR,
                          "%s: File %s at line %d: GROUP_ADMIN rights <%s> in <%s> for GROUP <%s> "
                          "is not valid. GROUP_ADMIN rights ignored.",
                          "checkAdminString", file, lineNo, right.c_str(), entry, group);
                qzberrno = kConfError;
                refused = true;
            }
            start = comma + 1;
        }
        // One bad right drops them all, so "ann[full,bad]" does not keep "full". The loop runs to
        // its end first so that each bad right is logged.
        if (refused)
            *strchr(entry, '[') = '\0';
    } catch (const std::bad_alloc &) {
        free(copy);
        bconf::noMemoryCall("checkAdminString", "malloc");
        return nullptr;
    }
    *lb = '\0';
    return copy;
}

// With toErrBuf set, refusals go to errBuf instead of the log. The catch keeps C++ exceptions from
// passing through this C interface.
int addAdminMember(groupConfEnt *group, const char *entry, const char *fileName, int lineNo,
                   int toErrBuf, char *errBuf)
{
    if (group == nullptr || entry == nullptr)
        return 0;
    try {
        return addAdmin(group, entry, fileName != nullptr ? fileName : "", lineNo, toErrBuf != 0,
                        errBuf);
    } catch (const std::bad_alloc &) {
        bconf::noMemoryCall("qzb_addAdminMember", "malloc");
        return 0;
    }
}

// Returns 1 when the value is taken and 0 when it is refused or memory runs out. The parser works
// on a copy, because value is const for the caller.
int doUserGroupShares(groupConfEnt *group, const char *value, const char *fileName,
                      const int *lineNo, int options)
{
    if (group == nullptr || value == nullptr)
        return 0;
    char *text = putstr_(value);
    if (text == nullptr) {
        bconf::noMemory("doUserGroupShares", "malloc", strlen(value) + 1);
        return 0;
    }
    char **holders = nullptr;
    int *values = nullptr;
    const int n =
        qzb_parseShares(text, fileName, lineNo, &holders, &values, " UserGroup", nullptr, options);
    free(text);
    if (n < 0)
        return 0;
    // A group holding shares in itself would make the share tree circular, so a single such name
    // refuses the whole value and not just that one share.
    for (int i = 0; i < n; i++)
        if (group->groupName != nullptr && strcmp(holders[i], group->groupName) == 0) {
            qz_logMsg(LOG_ERR,
                      "%s: Recursive user group(%s) reference in user share definition,ignored.",
                      "doUserGroupShares()", group->groupName);
            releaseTextArray(holders, n);
            free(values);
            group->numShares = 0;
            qzberrno = kConfError;
            return 0;
        }
    // No shares parsed is still success, and the group's present table is left alone.
    if (n == 0)
        return 1;
    auto *shares =
        static_cast<userShareEnt *>(calloc(static_cast<size_t>(n), sizeof(userShareEnt)));
    if (shares == nullptr) {
        releaseTextArray(holders, n);
        free(values);
        bconf::noMemory("doUserGroupShares", "calloc",
                        static_cast<size_t>(n) * sizeof(userShareEnt));
        return 0;
    }
    // The names pass from the parser's array to the entries: one owner each.
    for (int i = 0; i < n; i++) {
        shares[i].name = holders[i];
        shares[i].share = values[i];
    }
    // Only the array goes; its strings now belong to the new share entries.
    free(holders);
    free(values);
    // The old count is needed to free the old names, so this runs before numShares takes the new
    // one.
    for (int i = 0; i < group->numShares && group->shares != nullptr; i++)
        free(group->shares[i].name);
    free(group->shares);
    group->shares = shares;
    group->numShares = n;
    return 1;
}

// For callers without a file name: the function's name appears in its place in the messages.
int doUserGroupSharesDefault(groupConfEnt *group, const char *value, const int *lineNo, int options)
{
    return doUserGroupShares(group, value, "doUserGroupShares()", lineNo, options);
}

} // extern "C"
