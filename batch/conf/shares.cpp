// Share lists of user groups, host partitions and queues.
#include "batch/conf/shares.h"

#include <cstdarg>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <new>
#include <set>
#include <string>
#include <vector>

#include "base/runtime/errors.h"
#include "base/runtime/log.h"
#include "base/runtime/util.h"
#include "base/port/port_identity.h"
#include "batch/api/qzberr.h"
#include "batch/conf/confutil.h"
#include "batch/conf/groupmember.h"
#include "batch/conf/liveconfmsg.h"
#include "batch/conf/queueattrs.h"
#include "batch/conf/readertables.h"
#include "batch/conf/wordlist.h"

extern "C" {
// Set to 1 by defaultList just before it succeeds. Nothing in this file sets it back, so it must
// be cleared before a call whose outcome is to be read from it.
int defaultShareFlag = 0;
}

namespace
{

constexpr const char *kRoutine = "qzb_parseShares";
// Goes into qzberrno for a refused or doubtful pair even when parsing carries on, so a count of 0
// or more can come with qzberrno 98.
constexpr int kConfError = 98;
constexpr size_t kPairMax = 1023;
// A pair text over 1023 characters is cut to 1018 and closed with "...]", 1022 in all. This
// shortens what messages show, not what is parsed.
constexpr size_t kPairCut = 1018;

// Thrown to end the call: memory ran out, or a problem under READOPT_STOP_ON_ERROR.
struct Stop {
    int err;
};

bool isReserved(const std::string &h)
{
    return h == "others" || h == "default" || h == "others@" || h == "default@";
}

// Leaves the cursor just behind the word, so repeated calls walk the text. At the end of the text
// the result is false and *word keeps its old content.
bool nextWord(char **cursor, std::string *word)
{
    char *p = *cursor;
    while (*p != '\0' && bconf::isBlank(*p))
        p++;
    if (*p == '\0') {
        *cursor = p;
        return false;
    }
    char *start = p;
    while (*p != '\0' && !bconf::isBlank(*p))
        p++;
    word->assign(start, static_cast<size_t>(p - start));
    *cursor = p;
    return true;
}

bool knownUser(const char *name)
{
    // A name that is no user is a normal answer here, so whatever the look-up does to qzerrno is
    // undone.
    const int saved = qzerrno;
    const bool known = getpwqzmuserEnh(name) != nullptr;
    qzerrno = saved;
    return known;
}

// Holds the state of one call. run cuts the text into pairs and onePair takes holder and share
// from each; checkHolder looks the holder up, and add or addMembers appends to names_ and values_.
// finish must come after run, since it judges the complete list, and handOut then copies the
// result to the heap. A Stop thrown on the way passes through run to qzb_parseShares, which drops
// the partial lists with the object.
class Parser
{
  public:
    Parser(const char *file, const char *suffix, int line, char *errBuf, int options)
        : file_(file), suffix_(suffix), line_(line), errBuf_(errBuf), options_(options)
    {
    }

    // Works in place. For "[ann, 3] [ops@, 5]" the first round blanks the comma and "]" and sets
    // cur behind the "[", at "ann  3  [ops@, 5]". onePair reads "ann" and "3" as plain words and
    // moves cur past them, so the next search for "[" finds the second pair.
    void run(char *text)
    {
        char *cur = text;
        for (;;) {
            char *lb = strchr(cur, '[');
            if (lb == nullptr) {
                const std::vector<std::string> rest = bconf::words(cur);
                // Blanks after the last pair are fine, other text is reported. The false keeps
                // this from ending the call under READOPT_STOP_ON_ERROR, so pairs already taken
                // stand.
                if (!rest.empty())
                    problem(false, nullptr,
                            "%s: File %s%s at line %d: Bad share definition <%s> - expecting '[' "
                            "but got none; ignored",
                            kRoutine, file_, suffix_, line_, cur);
                return;
            }
            char *rb = strchr(lb, ']');
            char *comma = strchr(lb, ',');
            // Without a "]" there is no place to resume, so the list ends with the pairs taken so
            // far.
            if (rb == nullptr) {
                problem(true, nullptr,
                        "%s: File %s%s at line %d: Bad share definition <%s> - unmatched [; "
                        "ignored",
                        kRoutine, file_, suffix_, line_, lb);
                return;
            }
            // A comma behind the "]" belongs to a later pair: in "[ann] [bob, 2]" the message
            // shows "[ann]" and parsing resumes after its bracket. With no comma left, no later
            // pair can be complete either, so the list ends.
            if (comma == nullptr || comma > rb) {
                const std::string shown =
                    comma == nullptr ? std::string(lb) : std::string(lb, rb + 1);
                problem(true, nullptr,
                        "%s: File %s%s at line %d: Bad share definition <%s> - expecting ',' but "
                        "got none; ignored",
                        kRoutine, file_, suffix_, line_, shown.c_str());
                if (comma == nullptr)
                    return;
                cur = rb + 1;
                continue;
            }
            // Must be copied before the comma and bracket are blanked, or messages would show a
            // damaged pair.
            std::string pair(lb, rb + 1);
            if (pair.size() > kPairMax)
                pair = pair.substr(0, kPairCut) + "...]";
            *comma = ' ';
            *rb = ' ';
            cur = lb + 1;
            if (!onePair(&cur, pair))
                return;
        }
    }

    // "[others, 5]" alone gives an empty result and a count of 0 unless READOPT_KEEP_SINGLE_OTHERS
    // is set. It is logged without throwing, even under READOPT_STOP_ON_ERROR.
    void finish()
    {
        if (!(options_ & READOPT_KEEP_SINGLE_OTHERS) && names_.size() == 1 &&
            names_[0] == "others") {
            qz_logMsg(LOG_ERR,
                      "%s: File %s%s at line %d: Bad share definition as a singleton [others, %d] "
                      "results, ignored",
                      kRoutine, file_, suffix_, line_, values_[0]);
            qzberrno = kConfError;
            names_.clear();
            values_.clear();
        }
    }

    // Parallel to values_: entry i of both belongs to one holder, so they must grow and be cleared
    // together.
    std::vector<std::string> names_;
    std::vector<int> values_;

  private:
    // Reports one problem; under READOPT_STOP_ON_ERROR a stopping one ends the call with only
    // its buffer message.
    void problem(bool stops, const char *bufferText, const char *fmt, ...)
    {
        if (stops && (options_ & READOPT_STOP_ON_ERROR)) {
            if (bufferText != nullptr)
                LiC_appendErrMsg(LOG_DEBUG, kRoutine, errBuf_, "%s", bufferText);
            throw Stop{kConfError};
        }
        if (bufferText != nullptr)
            LiC_appendErrMsg(LOG_DEBUG, kRoutine, errBuf_, "%s", bufferText);
        // A message of more than 4095 characters is cut here by vsnprintf.
        char msg[4096];
        va_list args;
        va_start(args, fmt);
        vsnprintf(msg, sizeof msg, fmt, args);
        va_end(args);
        qz_logMsg(level_, "%s", msg);
        // The lower level set by warn holds for one message; the next direct call of problem logs
        // as an error again.
        level_ = LOG_ERR;
        qzberrno = kConfError;
    }
    // Formats first because a variable argument list cannot be passed on to the "..." of problem.
    // The finished text goes through "%s", so a percent sign in a name is not taken as a format.
    void warn(bool stops, const char *bufferText, const char *fmt, ...)
    {
        char msg[4096];
        va_list args;
        va_start(args, fmt);
        vsnprintf(msg, sizeof msg, fmt, args);
        va_end(args);
        level_ = LOG_WARNING;
        problem(stops, bufferText, "%s", msg);
    }

    // The first share of a name wins. With READOPT_EXPAND, "[ann, 3] [ops@, 5]" leaves ann at 3
    // even when she is a member of ops.
    void add(const std::string &name, int value)
    {
        if (!added_.insert(name).second)
            return;
        names_.push_back(name);
        values_.push_back(value);
    }

    // false when the list ends here.
    bool onePair(char **cur, const std::string &pair)
    {
        std::string holder;
        nextWord(cur, &holder);
        // The reserved names share one slot: after "[default, 1]" a "[others, 2]" is refused.
        // READOPT_KEEP_AT skips this test, and just the check for equal holders below remains.
        if (!(options_ & READOPT_KEEP_AT) && isReserved(holder)) {
            if (reservedSeen_) {
                problem(true, nullptr,
                        "%s: File %s%s at line %d: <others> or <default> is multiply defined; "
                        "ignoring <%s>",
                        kRoutine, file_, suffix_, line_, holder.c_str());
                // The share word of the refused pair is still unread. Going on with no further "["
                // would make run report it as stray text, so the list ends instead.
                return strchr(*cur, '[') != nullptr;
            }
            reservedSeen_ = true;
        }
        std::string share;
        if (!nextWord(cur, &share)) {
            problem(false, nullptr,
                    "%s: File %s%s at line %d: Bad share definition <%s> - define one user share "
                    "for each user. User shares ignored.",
                    kRoutine, file_, suffix_, line_, pair.c_str());
            return false;
        }
        const int value = parseIntBounded_(share.c_str(), INT_MAX, 0);
        // INT_MAX is read as the sign of a refused number, so it cannot be a share itself; the
        // message therefore names INT_MAX - 1 as the top.
        if (value == INT_MAX) {
            problem(true, nullptr,
                    "%s: File %s%s at line %d: Share value <%s> is not a positive integer between "
                    "1 and %d; ignored",
                    kRoutine, file_, suffix_, line_, share.c_str(), INT_MAX - 1);
            return true;
        }
        // A lone "@" has no name before it and is kept as an ordinary holder.
        const bool atHolder = holder.size() >= 2 && holder.back() == '@';
        const std::string name = atHolder ? holder.substr(0, holder.size() - 1) : holder;
        // The length is taken without the "@", so 511 characters followed by "@" still pass.
        if (name.size() > SHARE_HOLDER_MAX) {
            warn(true, nullptr,
                 "%s: File %s at line %d: The user/group name <%s> in USER_SHARES cannot be "
                 "longer than %d characters. Ignoring the user/group.",
                 kRoutine, file_, line_, name.c_str(), SHARE_HOLDER_MAX);
            return true;
        }
        // Compares holders as written, so "ops" and "ops@" are different here. If both end up as
        // the same result name, add keeps the first.
        if (!seen_.insert(holder).second) {
            problem(true, nullptr,
                    "%s: File %s at line %d: User name <%s> cannot be specified more than once; "
                    "ignoring line.",
                    kRoutine, file_, line_, holder.c_str());
            return true;
        }
        // The pair has passed the checks that need no look-up. Nothing is added, so a syntax-only
        // call returns 0 for a good list.
        if (options_ & READOPT_SYNTAX_ONLY)
            return true;
        bool groupFound = false;
        // With options 0 no name is looked up: groupFound stays false, no warning is given, and
        // "[ops@, 5]" is stored as "ops".
        if (options_ != 0 && !checkHolder(holder, name, &groupFound))
            return true;
        const bool groupHolder = atHolder && groupFound;
        if (groupHolder && (options_ & READOPT_EXPAND))
            return addMembers(name, value);
        // The pair is kept after this warning, unless READOPT_STOP_ON_ERROR ends the call.
        if (atHolder && !groupHolder && options_ != 0) {
            const std::string text = "Name <" + name +
                                     "@> in [user, share] is not a user group name. To use the "
                                     "\"@\" syntax for user shares, you must specify a user group "
                                     "name.";
            warn(true, text.c_str(), "%s: File %s at line %d: %s", kRoutine, file_, line_,
                 text.c_str());
        }
        // The "@" survives for a found group or under READOPT_KEEP_AT. Otherwise "ops@" is stored
        // as "ops".
        add(groupHolder || (atHolder && (options_ & READOPT_KEEP_AT)) ? name + "@" : name, value);
        return true;
    }

    // The holder checks; false when the pair is dropped.
    bool checkHolder(const std::string &holder, const std::string &name, bool *groupFound)
    {
        // A trailing "/" asks for an operating-system group: "staff/" is looked up there as
        // "staff", while the user group and user look-ups still get "staff/".
        const bool slash = holder.size() >= 2 && holder.back() == '/';
        const std::string lookup = slash ? holder.substr(0, holder.size() - 1) : name;
        const groupConfEnt *ug = findUserGroup(name.c_str());
        // A group marked as removed counts as absent, so the name may still match a user or an
        // operating-system group.
        if (ug != nullptr && (ug->groupFlags & GRP_REMOVED))
            ug = nullptr;
        const bool isUser = holder != "default" && knownUser(name.c_str());
        *groupFound = ug != nullptr;
        // Without a "/", a configured group, a known user or a reserved name settles the matter,
        // so a user hides an operating-system group of the same name.
        if (ug != nullptr || !(slash || (!isUser && name != "default" && name != "others")))
            return true;
        struct group *grp = copyUnixGrp(getUnixGrp(lookup.c_str()));
        if (grp != nullptr) {
            *groupFound = true;
            if (options_ & READOPT_EXPAND) {
                const int saved = qzberrno;
                // Cleared so that a null result can be told apart: QZBE_NO_MEM ends the call,
                // other values mean a group without valid users. After success the earlier value
                // returns.
                qzberrno = 0;
                const groupConfEnt *made = addUnixGrp(grp, lookup.c_str(), file_, line_, "", 0);
                const bool noMemory = made == nullptr && qzberrno == QZBE_NO_MEM;
                if (made != nullptr)
                    qzberrno = saved;
                // Freed before the throw below, which would otherwise leak the copy.
                freeUnixGrp(grp);
                if (noMemory)
                    throw Stop{QZBE_NO_MEM};
                if (made == nullptr) {
                    // The dropped holder is forgotten, so a later pair with the same name is
                    // examined afresh and not refused as a duplicate.
                    seen_.erase(holder);
                    warn(true, nullptr,
                         "%s: File %s at line %d: No valid users defined in Unix group <%s>; "
                         "ignoring",
                         kRoutine, file_, line_, lookup.c_str());
                    return false;
                }
                return true;
            }
            freeUnixGrp(grp);
            return true;
        }
        // An unknown name is kept with its share; the option silences just the warning.
        if (!(options_ & READOPT_NO_UNKNOWN_WARN)) {
            const std::string text = "Unknown name <" + holder +
                                     "> in [user, share]; May be a Windows user or of another "
                                     "domain.";
            warn(true, text.c_str(), "%s: File %s at line %d: %s", kRoutine, file_, line_,
                 text.c_str());
        }
        return true;
    }

    // Members get the full value, not a part of it: "[ops@, 5]" with ann and bob gives 5 to both.
    bool addMembers(const std::string &name, int value)
    {
        int count = 0;
        const int saved = qzberrno;
        qzberrno = 0;
        char **members = expandGrp(name.c_str(), &count, GRP_KIND_USER);
        // A null result without this error is an empty group, handled below.
        if (members == nullptr && qzberrno == QZBE_NO_MEM)
            throw Stop{QZBE_NO_MEM};
        qzberrno = saved;
        std::vector<std::string> list;
        for (int i = 0; members != nullptr && i < count; i++)
            list.emplace_back(members[i]);
        releaseTextArray(members, count);
        // A group that expands to just "all" is refused like an empty one. Parsing goes on with
        // the next pair.
        if (list.empty() || (list.size() == 1 && list[0] == "all")) {
            const std::string text = "User group <" + name + "> with no members is ignored.";
            problem(true, text.c_str(),
                    "%s: File %s at line %d: user group <%s> with no members is ignored", kRoutine,
                    file_, line_, name.c_str());
            return true;
        }
        for (const std::string &m : list)
            add(m, value);
        return true;
    }

    const char *file_;
    const char *suffix_;
    int line_;
    char *errBuf_;
    int options_;
    int level_ = LOG_ERR;
    bool reservedSeen_ = false;
    // Holders as written, "@" included, to refuse repeated pairs.
    std::set<std::string> seen_;
    // Names already in names_, after expansion and the choice of suffix.
    std::set<std::string> added_;
};

// Hands the result out as malloc'ed arrays; false when memory runs out.
bool handOut(const Parser &p, char ***holdersOut, int **valuesOut)
{
    *holdersOut = nullptr;
    *valuesOut = nullptr;
    const size_t n = p.names_.size();
    // An empty list is a success with both outputs null.
    if (n == 0)
        return true;
    // Zeroed so that after a failed copy the unfilled slots are null when the array is released.
    auto **names = static_cast<char **>(calloc(n, sizeof(char *)));
    auto *values = static_cast<int *>(malloc(n * sizeof(int)));
    bool ok = names != nullptr && values != nullptr;
    for (size_t i = 0; ok && i < n; i++) {
        names[i] = bconf::heapCopy(p.names_[i]);
        values[i] = p.values_[i];
        ok = names[i] != nullptr;
    }
    if (!ok) {
        releaseTextArray(names, static_cast<int>(n));
        free(values);
        bconf::noMemory(kRoutine, "malloc", n * sizeof(char *));
        return false;
    }
    *holdersOut = names;
    *valuesOut = values;
    return true;
}

// Gives the single holder "default" with share 1 and returns 1.
int defaultList(const char *file, int line, char ***holdersOut, int **valuesOut, char *errBuf,
                int options)
{
    if (options & READOPT_NEED_SHARES) {
        LiC_appendErrMsg(LOG_DEBUG, kRoutine, errBuf, "%s",
                         "Missing a valid value for keyword <FAIRSHARE>");
        // Without this option the missing list is noted in errBuf and the default list is still
        // handed out.
        if (options & READOPT_STOP_ON_ERROR) {
            qzberrno = kConfError;
            return -1;
        }
    }
    if (!(options & READOPT_QUIET_SHARES))
        qz_logMsg(LOG_INFO,
                  "%s: File %s Line %d: USER_SHARES not specified. All users are eligible and "
                  "possess the same amount of shares",
                  kRoutine, file, line);
    auto **names = static_cast<char **>(malloc(sizeof(char *)));
    auto *values = static_cast<int *>(malloc(sizeof(int)));
    char *name = putstr_("default");
    // The three allocations are tested together; free accepts null for those that failed.
    if (names == nullptr || values == nullptr || name == nullptr) {
        free(names);
        free(values);
        free(name);
        bconf::noMemory(kRoutine, "malloc", sizeof(char *));
        return -1;
    }
    names[0] = name;
    values[0] = 1;
    *holdersOut = names;
    *valuesOut = values;
    defaultShareFlag = 1;
    return 1;
}

} // namespace

// The exceptions used inside end here and become -1, so none reaches a C caller. Null output
// pointers also give -1, with qzberrno left alone.
extern "C" int qzb_parseShares(char *text, const char *fileName, const int *lineNo,
                               char ***holdersOut, int **valuesOut, const char *fileSuffix,
                               char *errBuf, int options)
{
    if (holdersOut == nullptr || valuesOut == nullptr)
        return -1;
    const char *file = fileName != nullptr ? fileName : "";
    const int line = lineNo != nullptr ? *lineNo : 0;
    if (text == nullptr || text[0] == '\0')
        return defaultList(file, line, holdersOut, valuesOut, errBuf, options);
    try {
        Parser p(file, fileSuffix != nullptr ? fileSuffix : "", line, errBuf, options);
        p.run(text);
        p.finish();
        if (!handOut(p, holdersOut, valuesOut))
            return -1;
        return static_cast<int>(p.names_.size());
    } catch (const Stop &stop) {
        qzberrno = stop.err;
        // A stop for a bad list is not logged here, because problem already put its text, if it
        // had one, into errBuf.
        if (stop.err == QZBE_NO_MEM)
            qz_logMsg(LOG_ERR, "%s: %s(%d) failed, %m.", kRoutine, "myrealloc", 0);
        return -1;
    } catch (const std::bad_alloc &) {
        bconf::noMemoryCall(kRoutine, "malloc");
        return -1;
    }
}
