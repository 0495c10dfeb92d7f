// The usergroup, hostgroup and ComputeUnit sections: one group per line.
#include "batch/conf/groupsection.h"

#include <cctype>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <unordered_set>
#include <vector>

#include "base/ext/extprog.h"
#include "base/conf/cputime.h"
#include "base/conf/sections.h"
#include "base/runtime/errors.h"
#include "base/runtime/log.h"
#include "base/runtime/util.h"
#include "base/port/port_identity.h"
#include "batch/api/qzberr.h"
#include "batch/conf/computeunit.h"
#include "batch/conf/confutil.h"
#include "batch/conf/groupmember.h"
#include "batch/conf/hostpattern.h"
#include "batch/conf/neghosts.h"

namespace
{

// Reads one usergroup, hostgroup or ComputeUnit section and adds a group to the caller's table for
// each line that passes its checks. do_Groups builds a Section, which matches the keyword line and
// then takes each line through name, limit and table checks, creates the group and fills it,
// taking it out again if a later check refuses it. A refused line sets qzberrno and reading goes
// on; running out of memory is thrown and ends the section. The column values in keys_ last only
// until the next line is read, so whatever a group keeps must be copied.
constexpr const char *kRoutine = "do_Groups";
constexpr int kConfError = 98;
constexpr size_t kMaxName = 511;

// Each value is an index into keys_, and COLUMNS is the row after the last column, which holds the
// null key that ends the table.
enum Column { NAME, MEMBER, SHARES, CONDENSE, ADMIN, TYPE, COLUMNS };

// Tells whether the user database knows the name, without disturbing qzerrno: a lookup that fails
// may set it, and here an unknown name is the normal answer, not an error.
bool knownUser(const char *name)
{
    const int saved = qzerrno;
    const bool known = getpwqzmuserEnh(name) != nullptr;
    qzerrno = saved;
    return known;
}

// A name handed to egroup as one argument: letters, digits and "_", "-", ".".
bool safeForEGroup(const std::string &name)
{
    // The cast matters: isalnum is undefined for a negative char, which a byte above 127 can be.
    for (char c : name)
        if (!isalnum(static_cast<unsigned char>(c)) && c != '_' && c != '-' && c != '.')
            return false;
    // A leading "-" is refused because egroup could take the name for an option. The empty test
    // comes first, so name[0] is only looked at when there is a character.
    return !name.empty() && name[0] != '-';
}

// Totals over the egroup runs of one section, in milliseconds: real is elapsed time, user and sys
// are CPU time. They stay zero unless timing is logged.
struct EGroupTiming {
    double real = 0;
    double user = 0;
    double sys = 0;
    int runs = 0;
};

// Thrown when the section reading must stop with false.
struct Fail {
};

// The member words of the groups in the table, and the administrator words of user groups:
// a new group's name is checked against them at once, not against every earlier group's lists.
// Groups are indexed between lines, once their line is done: a group is only changed while its
// own line is read, and groups made meanwhile (from operating-system groups) come after the
// slots indexed before.
class EarlierWords
{
  public:
    explicit EarlierWords(int kind) : kind_(kind) {}
    // Brings the index up to date, then looks the name up. It has to be called before the current
    // line's group is added, as tableChecks does; otherwise a half-filled group would be indexed
    // and its later members missed.
    bool has(const std::string &name)
    {
        groupConfEnt **table = kind_ == GRP_KIND_USER ? userGroupTable : hostGroupTable;
        const int count = kind_ == GRP_KIND_USER ? numUserGroups : numHostGroups;
        // A table shorter than what was indexed means slots have gone, so the words no longer
        // match it and are collected again from slot 0.
        if (count < indexed_) {
            words_.clear();
            indexed_ = 0;
        }
        for (; indexed_ < count; indexed_++) {
            const groupConfEnt *g = table[indexed_];
            if (g == nullptr)
                continue;
            // Administrator words count for user groups only; a host group's administrators are
            // users, whose names cannot clash with a host group's name.
            add(g->memberList);
            if (kind_ == GRP_KIND_USER)
                add(g->adminList);
        }
        return words_.count(name) != 0;
    }

  private:
    void add(const char *list)
    {
        for (std::string &w : bconf::words(list))
            words_.insert(std::move(w));
    }
    int kind_;
    // Number of leading table slots whose words are already in words_. It only moves forward,
    // apart from the reset in has(), so each group's lists are split once rather than once per new
    // line.
    int indexed_ = 0;
    std::unordered_set<std::string> words_;
};

// The state and steps for reading one section. It borrows the table, count, line number and file
// name from the caller, and owns the values in keys_ and, for host kinds, possibly the host group
// index. Use it once: construct, call read(), destroy.
class Section
{
  public:
    Section(groupConfEnt **table, ConfHandle *conf, const char *file, int *lineNo, int *count,
            int options)
        : table_(table), conf_(conf), file_(file), lineNo_(lineNo), count_(count),
          options_(options), earlier_(table == userGroupTable ? GRP_KIND_USER : GRP_KIND_HOST)
    {
        // The table pointer alone decides the kind: userGroupTable gives user groups, any other
        // table is handled as host groups. The compute unit option only has an effect for the
        // latter.
        kind_ = table == userGroupTable ? GRP_KIND_USER : GRP_KIND_HOST;
        cu_ = kind_ == GRP_KIND_HOST && (options & READOPT_COMPUTE_UNIT);
        name_ = kind_ == GRP_KIND_USER ? "usergroup" : cu_ ? "ComputeUnit" : "hostgroup";
        // Each row is key, value, position; position -1 means that the column is not in the
        // keyword line. The optional columns are tested for that before their values are used.
        keys_[NAME] = {cu_ ? "NAME" : "GROUP_NAME", nullptr, -1};
        keys_[MEMBER] = {cu_ ? "MEMBER" : "GROUP_MEMBER", nullptr, -1};
        keys_[SHARES] = {"USER_SHARES", nullptr, -1};
        keys_[CONDENSE] = {"CONDENSE", nullptr, -1};
        keys_[ADMIN] = {cu_ ? "ADMIN" : "GROUP_ADMIN", nullptr, -1};
        // Outside compute units this key is null, so TYPE is no column there and the row ends the
        // table early, ahead of COLUMNS.
        keys_[TYPE] = {cu_ ? "TYPE" : nullptr, nullptr, -1};
        keys_[COLUMNS] = {nullptr, nullptr, -1};
        // Only a call that returned 0 obliges the destructor to drop the index again. Otherwise
        // the index is left alone.
        if (kind_ == GRP_KIND_HOST)
            ownsHostIndex_ = indexHostGroups() == 0;
    }
    // Runs on the thrown exits too, since do_Groups holds the Section inside its try block, so
    // values and index are released however reading ends.
    ~Section()
    {
        keyTableFreeValues_(keys_);
        if (ownsHostIndex_)
            dropHostGroupIndex();
    }
    Section(const Section &) = delete;
    Section &operator=(const Section &) = delete;

    // Returns 0 when the header refuses the section and 1 once lines have been read, even if some
    // or all were refused or the file ended early. Problems with single lines show only in
    // qzberrno and the log.
    int read()
    {
        if (!header())
            return 0;
        for (;;) {
            // Frees the previous line's values before the next are stored, which also clears them
            // for a line that is refused halfway.
            keyTableFreeValues_(keys_);
            const char *line = confGetNextLine_(conf_, lineNo_, 1);
            if (line == nullptr) {
                qz_logMsg(LOG_WARNING, "%s: File %s at line %d, premature EOF", kRoutine, file_,
                          *lineNo_);
                qzberrno = kConfError;
                return 1;
            }
            if (checkSectionEnd_(line, file_, lineNo_, name_)) {
                egroupTiming();
                return 1;
            }
            oneLine(line);
        }
    }

  private:
    // Logs and sets qzberrno to 98. The format always receives the routine, file and line first
    // and then up to two strings; messages that need a number or a single character call qz_logMsg
    // directly and set qzberrno themselves.
    void warn(int level, const char *fmt, const char *a = nullptr, const char *b = nullptr)
    {
        qz_logMsg(level, fmt, kRoutine, file_, *lineNo_, a, b);
        qzberrno = kConfError;
    }
    const char *value(Column c) const { return keys_[c].value; }

    // Reads the keyword line and decides whether the section can be used. At end of file or at the
    // section's end line there is nothing left to skip; the other refusals go through skip(), so
    // that the caller continues after this section and not in the middle of it.
    bool header()
    {
        const char *line = confGetNextLine_(conf_, lineNo_, 1);
        if (line == nullptr) {
            warn(LOG_ERR, "%s: File %s at line %d, premature EOF");
            return false;
        }
        if (checkSectionEnd_(line, file_, lineNo_, name_)) {
            warn(LOG_WARNING, "%s: File %s at line %d: Empty %s section", name_);
            return false;
        }
        // Without types no TYPE value could be matched and every line would fail, so the section
        // is passed over with one message.
        if (cu_ && getCU_numTypes() == 0) {
            qz_logMsg(LOG_WARNING,
                      "%s: You must define COMPUTE_UNIT_TYPES in qzb.params before you can "
                      "specify a ComputeUnit section in qzb.hosts. ComputeUnit section ignored.",
                      kRoutine);
            return skip();
        }
        // An "=" in the first line marks the horizontal key = value layout, while this reader
        // expects a line of column names followed by lines of values.
        if (strchr(line, '=') != nullptr) {
            warn(LOG_WARNING,
                 "%s: File %s at line %d: Horizontal %s section not implemented yet; use "
                 "vertical format; section ignored",
                 name_);
            return skip();
        }
        if (!matchKeyColumns_(keys_, line, 0)) {
            warn(LOG_ERR,
                 "%s: File %s at line %d: Keyword line format error for section <%s>; ignoring "
                 "section",
                 name_);
            return skip();
        }
        return true;
    }
    // Always returns false, so header() can return its result directly.
    bool skip()
    {
        doSkipSection_conf(conf_, lineNo_, file_, name_);
        qzberrno = kConfError;
        return false;
    }

    // Takes a group made for a refused line out of the table again.
    void discard(groupConfEnt *g)
    {
        // The group leaves the index before it is freed, so that no later lookup by name can reach
        // released memory.
        unindexGroup(g);
        // The slot is searched for rather than taken as the last one, because filling the group
        // may have added groups made from operating-system groups to the same table.
        for (int i = 0; i < *count_; i++) {
            if (table_[i] != g)
                continue;
            // Closing the gap keeps the order of the remaining groups, and the emptied last slot
            // is set to null so that no stale pointer stays behind the count.
            for (int j = i + 1; j < *count_; j++)
                table_[j - 1] = table_[j];
            table_[--*count_] = nullptr;
            break;
        }
        // freeGroupEntry releases what the entry holds; the entry itself is freed separately.
        freeGroupEntry(g);
        free(g);
    }

    // Asks egroup for the members of the named group, with "-u" for user groups and "-m" for host
    // groups. No output at all becomes an empty member value, which the later checks treat like
    // any other.
    std::string runEgroup(const std::string &group)
    {
        // The same threshold as in egroupTiming(), so that totals are gathered exactly when they
        // will be logged.
        const bool timed = LogClassBits[1] >= 2;
        double u0 = 0;
        double s0 = 0;
        if (timed)
            processCpuMs_(&u0, &s0);
        const auto start = std::chrono::steady_clock::now();
        char *out = runEGroup(kind_ == GRP_KIND_USER ? "-u" : "-m", group.c_str(), nullptr);
        std::string members = out != nullptr ? out : "";
        free(out);
        if (timed) {
            double u1 = 0;
            double s1 = 0;
            processCpuMs_(&u1, &s1);
            timing_.real +=
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                    .count();
            timing_.user += u1 - u0;
            timing_.sys += s1 - s0;
            timing_.runs++;
        }
        // Output on several lines is joined into one: "u1\nu2" becomes "u1 u2" and can be split
        // into words like a value written in the section.
        for (char &c : members)
            if (c == '\n' || c == '\r')
                c = ' ';
        return members;
    }

    void egroupTiming()
    {
        if (LogClassBits[1] <= 1)
            return;
        qz_logMsg(LOG_INFO, "L%d %s rtime %.2f ms, utime %.2f ms, stime %.2f ms, count %d %s", 1,
                  "do_Groups/runEGroup", timing_.real, timing_.user, timing_.sys, timing_.runs,
                  kind_ == GRP_KIND_USER ? "user egroup" : "host egroup");
    }

    // Name checks; false when the line is refused.
    bool nameChecks(const std::string &name)
    {
        const char *n = name.c_str();
        if (name.empty()) {
            warn(LOG_WARNING, "%s: File %s at line %d: Group name is mandatory; ignoring line");
            return false;
        }
        if (name == "all" || name == "default" || name == "others" || name == "allremote") {
            warn(LOG_WARNING,
                 "%s: File %s at line %d: Group name <%s> conflicts with reserved word "
                 "<all/default/others/allremote>; ignoring line",
                 n);
            return false;
        }
        // A name of 511 characters passes and one of 512 is refused.
        if (name.size() > kMaxName) {
            qz_logMsg(LOG_WARNING,
                      "%s: File %s at line %d: %s <%s> cannot be longer than %d characters. "
                      "Ignoring line.",
                      kRoutine, file_, *lineNo_, cu_ ? "The compute unit name" : "The group name",
                      n, static_cast<int>(kMaxName));
            qzberrno = kConfError;
            return false;
        }
        if (kind_ == GRP_KIND_USER && name.find('/') != std::string::npos) {
            warn(LOG_WARNING,
                 "%s: File %s at line %d: User group name <%s> cannot contain '/'. Ignoring line.",
                 n);
            return false;
        }
        // The position is kept so that the message can show the offending character. User groups
        // are not held to this rule.
        const size_t bad = name.find_first_of("[]");
        if (kind_ == GRP_KIND_HOST && bad != std::string::npos) {
            qz_logMsg(LOG_WARNING,
                      "%s: File %s at line %d:  Invalid character <%c> is used in group name <%s>. "
                      "Ignoring line.",
                      kRoutine, file_, *lineNo_, name[bad], n);
            qzberrno = kConfError;
            return false;
        }
        return true;
    }

    // The group limits, checked before anything that costs more: a line past them is refused
    // at once, however many such lines follow.
    bool limits()
    {
        // The message is logged once per section, but qzberrno is set for each refused line, so
        // the result does not depend on which line came last.
        if (*count_ >= MAX_GROUPS) {
            if (!limitReported_)
                qz_logMsg(LOG_WARNING,
                          "%s: File %s at line %d: The number of configured groups reaches the "
                          "limit <%d>; ignoring the rest of groups defined",
                          kRoutine, file_, *lineNo_, MAX_GROUPS);
            limitReported_ = true;
            qzberrno = kConfError;
            return false;
        }
        // Host groups and host partitions share one limit: were it 100, then 60 groups and 40
        // partitions would leave no room for another group.
        if (kind_ == GRP_KIND_HOST && numHostGroups + numHostParts >= MAX_GROUPS) {
            qz_logMsg(LOG_ERR,
                      "%s: File %s at line %d: The number of configured host groups and host "
                      "partitions reaches the limit <%d>; ignoring the rest of groups defined",
                      kRoutine, file_, *lineNo_, MAX_GROUPS);
            qzberrno = kConfError;
            return false;
        }
        return true;
    }

    // Checks the name against users, hosts, groups already in the table and words used by earlier
    // groups. The first three are skipped when options_ is 0; the last is made regardless.
    bool tableChecks(const std::string &name)
    {
        const char *n = name.c_str();
        if (options_ != 0) {
            if (kind_ == GRP_KIND_USER && knownUser(n)) {
                warn(LOG_WARNING,
                     "%s: File %s at line %d: Group name <%s> conflicts with user login name; "
                     "ignoring line",
                     n);
                return false;
            }
            if (kind_ == GRP_KIND_HOST && isHostName(n)) {
                warn(LOG_WARNING,
                     "%s: File %s at line %d: Group name <%s> conflicts with host name; ignoring "
                     "line",
                     n);
                return false;
            }
            if (findGroupInTable(table_, n, *count_) != nullptr) {
                warn(LOG_WARNING,
                     "%s: File %s at line %d: Group name <%s> cannot be specified more than once; "
                     "ignoring line.",
                     n);
                return false;
            }
        }
        // A group must be defined before others name it: if an earlier group's member list holds
        // g2, a later line that defines g2 is refused.
        if (earlier_.has(name)) {
            warn(LOG_WARNING,
                 "%s: File %s at line %d: You specified a user group with the same name as a "
                 "group member that may be an unknown user account or windows user account. This "
                 "user group will be ignored until you changed the name of user group <%s> to "
                 "resolve this problem. ",
                 n);
            return false;
        }
        return true;
    }

    // The member value of one line as it is worked on. It owns the two compiled patterns until
    // fillGroup moves them into the group, so pass it by reference: a copy would free them twice.
    struct Members {
        std::string value;
        std::string kept; // the value before its exclusions were resolved
        bool haveKept = false;
        bool allRemoteOnly = false;
        // The result of resolveBatchNegHosts, handed on to addAllMembers; 0 also when no resolving
        // was done.
        int negation = 0;
        char *include = nullptr;
        char *exclude = nullptr;
        ~Members()
        {
            free(include);
            free(exclude);
        }
    };

    // Patterns and exclusions of host kinds; false when the line is refused.
    bool hostMembers(const std::string &group, Members &m)
    {
        // Looks for member words that name a host group built from patterns. A "~" is stripped
        // first, so excluding such a group is refused as well. Names of hosts and patterns are
        // tested before the group lookup and are not taken for groups.
        for (const std::string &w : bconf::words(m.value.c_str())) {
            const std::string bare = w[0] == '~' ? w.substr(1) : w;
            const groupConfEnt *sub = nullptr;
            if (!isHostName(bare.c_str()) && !isRegExpName(bare.c_str()) &&
                (sub = findHostGroup(bare.c_str())) != nullptr &&
                (sub->groupFlags & GRP_HAS_PATTERN)) {
                warn(LOG_ERR,
                     "%s: File %s at line %d: sub-group member %s in group <%s> defines regular "
                     "expression; ignoring line",
                     bare.c_str(), group.c_str());
                return false;
            }
        }
        const bool patterns = isRegExpName(m.value.c_str()) != 0;
        if (patterns) {
            // qzberrno is cleared so that 249 can only come from this call, and put back
            // afterwards so that an error left by an earlier line is not lost when this one
            // succeeds.
            const int saved = qzberrno;
            qzberrno = 0;
            if (handleRegMember(m.value.c_str(), &m.include, &m.exclude) != 0)
                throw Fail{};
            if (qzberrno == 249) {
                warn(LOG_WARNING,
                     "%s: File %s at line %d: Invalid regular expression <%s>; ignoring line",
                     m.value.c_str());
                return false;
            }
            qzberrno = saved;
        }
        // Compute units keep their "~" words for buildCUMemberText, and READOPT_AS_WRITTEN asks
        // for the value unresolved. In both cases haveKept stays false.
        if (cu_ || m.value.find('~') == std::string::npos || (options_ & READOPT_AS_WRITTEN))
            return true;
        qz_logMsg(LOG_DEBUG, "resolveBatchNegHosts in do_Groups '%s':the string is '%s'",
                  group.c_str(), m.value.c_str());
        // Passed by address because resolving may replace the string, so the pointer is read back
        // and freed only after the call.
        char *kept = bconf::heapCopy(m.value);
        if (kept == nullptr)
            throw std::bad_alloc();
        char *out = nullptr;
        m.negation = resolveBatchNegHosts(m.value.c_str(), &out, 0, &kept);
        m.kept = kept != nullptr ? kept : "";
        m.haveKept = true;
        free(kept);
        if (m.negation == -1) {
            qzberrno = QZBE_NO_MEM;
            throw Fail{};
        }
        // A negative result other than -1 means that no host was left. The line still stands if it
        // has "allremote" or a star word, since these can bring members that the resolved list
        // does not show; m.value then stays as written.
        if (m.negation < 0) {
            if (bconf::hasWord(m.value.c_str(), "allremote")) {
                m.allRemoteOnly = true;
                return true;
            }
            if (hasStarWord(m.value.c_str()))
                return true;
            if (m.negation == -3)
                qz_logMsg(LOG_WARNING,
                          "%s: '%s': '%s' The result is that all the hosts are to be excluded.",
                          kRoutine, group.c_str(), m.value.c_str());
            warn(LOG_WARNING,
                 "%s: File %s at line %d: No valid member in group <%s>; ignoring line",
                 group.c_str());
            return false;
        }
        // Above 0 the exclusions changed the list; at 0 nothing was excluded, which is worth a
        // warning unless patterns are present, as those are handled apart from the resolved list.
        if (m.negation > 0)
            qz_logMsg(LOG_DEBUG,
                      "resolveBatchNegHosts in do_Groups '%s' the string is replaced "
                      "with '%s'",
                      group.c_str(), out);
        else if (!patterns)
            warn(LOG_WARNING,
                 "%s: File %s at line %d: there are no hosts found to exclude, replaced with '%s'",
                 out);
        m.value = out;
        free(out);
        return true;
    }

    // The compute-unit part of a line; false when the group is refused.
    bool unitChecks(groupConfEnt *g, const std::string &name, Members &m)
    {
        const int rc = checkCU_name(name.c_str(), file_, *lineNo_, options_);
        if (rc == -10 || rc == -9) {
            warn(LOG_WARNING,
                 rc == -10 ? "%s: File %s at line %d: The compute unit name <%s> is not valid. No "
                             "host partition name is allowed. Ignoring line."
                           : "%s: File %s at line %d: The compute unit name <%s> is not valid. No "
                             "special characters are allowed. Ignoring line.",
                 name.c_str());
            return false;
        }
        // Other negative results are refused without a further message here.
        if (rc < 0)
            return false;
        const char *type = value(TYPE);
        if (type == nullptr || type[0] == '\0') {
            warn(LOG_WARNING, "%s: File %s at line %d: The type column in the ComputeUnit section "
                              "is not specified. Ignoring line.");
            return false;
        }
        int level = 0;
        if (!checkCU_type(type, file_, *lineNo_, options_, &level)) {
            warn(LOG_WARNING,
                 "%s: File %s at line %d: The type <%s> in the ComputeUnit section is not found "
                 "in COMPUTE_UNIT_TYPES (qzb.params). Ignoring line.",
                 type);
            return false;
        }
        // Flag, type level and member text are set on the group before checkCU_memberRegExp
        // receives it.
        g->groupFlags |= GRP_COMPUTE_UNIT;
        g->cuTypeIndex = level;
        buildCUMemberText(g, m.value.c_str());
        // The check may replace the text, so it gets a heap copy of its own, and whatever it
        // leaves becomes the value that addAllMembers reads later.
        char *text = bconf::heapCopy(m.value);
        if (text == nullptr)
            throw std::bad_alloc();
        const int checked = checkCU_memberRegExp(&text, g, file_, *lineNo_, hostTable, numHosts,
                                                 hostGroupTable, numHostGroups);
        m.value = text != nullptr ? text : "";
        free(text);
        if (checked == CU_NO_MEMORY) {
            qzberrno = QZBE_NO_MEM;
            throw Fail{};
        }
        return checked >= 0;
    }

    // Only the first letter counts, so "Y", "yes" and "Yes" are the same. A missing column or
    // value sets neither flag, which keeps "not given" apart from an explicit no.
    bool condense(groupConfEnt *g)
    {
        if (keys_[CONDENSE].position < 0 || value(CONDENSE) == nullptr)
            return true;
        const char c = value(CONDENSE)[0];
        if (c == 'Y' || c == 'y') {
            g->groupFlags |= GRP_CONDENSE;
            condenseSeen = 1;
            return true;
        }
        if (c == 'N' || c == 'n') {
            g->groupFlags |= GRP_CONDENSE_NO;
            return true;
        }
        qz_logMsg(LOG_WARNING, "%s: File %s at line %d: Invalid value <%s> for key %s; ignored.",
                  kRoutine, file_, *lineNo_, value(CONDENSE), "CONDENSE");
        qzberrno = kConfError;
        return false;
    }

    // The GROUP_ADMIN entries: a bracket of rights may hold blanks.
    std::vector<std::string> adminEntries(const char *text)
    {
        std::vector<std::string> entries;
        const std::vector<std::string> words = bconf::words(text);
        for (size_t i = 0; i < words.size(); i++) {
            std::string entry = words[i];
            const size_t lb = entry.find('[');
            if (lb != std::string::npos && entry.find(']', lb) == std::string::npos) {
                while (++i < words.size()) {
                    const std::string &w = words[i];
                    // No blank is put back next to a comma or bracket; between two plain words one
                    // blank is kept, so "u1[a b]" comes out unchanged.
                    const bool glue =
                        w[0] == ',' || w[0] == ']' || entry.back() == ',' || entry.back() == '[';
                    entry += glue ? w : " " + w;
                    if (w.find(']') != std::string::npos)
                        break;
                }
            }
            entries.push_back(entry);
        }
        return entries;
    }

    // Adds the administrators of a finished group. It reads memberList and memberText, so it must
    // run after the members are added. Refusals here cost the administrators, not the group.
    void admins(groupConfEnt *g)
    {
        if (keys_[ADMIN].position < 0 || value(ADMIN) == nullptr || value(ADMIN)[0] == '\0')
            return;
        const char *n = g->groupName;
        if (kind_ == GRP_KIND_HOST) {
            // "all" is looked for both in the resulting member list and in the member text,
            // because it may be reached through a sub-group or be implied without standing there
            // as a word.
            const bool all = (g->memberList != nullptr && strcmp(g->memberList, "all") == 0) ||
                             membersReachAll(g->memberList, GRP_KIND_HOST) != 0 ||
                             membersImplyAll(g->memberText, GRP_KIND_HOST) != 0;
            if (all) {
                warn(LOG_WARNING,
                     "%s: FILE %s at line %d: You defined the keyword \"all\" as the group member "
                     "for group <%s>. For security reasons, you cannot assign an administrator "
                     "when a group is defined with \"all\". The administrative privileges for "
                     "this group will be ignored.",
                     n);
                return;
            }
            if (listHasAllRemote(g->memberText, GRP_KIND_HOST)) {
                warn(LOG_WARNING,
                     "%s: FILE %s at line %d: You defined the keyword \"allremote\" as the group "
                     "member for group <%s>. For security reasons, you cannot assign an "
                     "administrator when a group is defined with \"allremote\". The "
                     "administrative privileges for this group will be ignored.",
                     n);
                return;
            }
        }
        // One asterisk anywhere in the value drops every administrator of the line, not just the
        // entry that holds it.
        if (strchr(value(ADMIN), '*') != nullptr) {
            warn(LOG_WARNING,
                 "%s: FILE %s at line %d: You cannot use an asterisk (*) wildcard character in the "
                 "GROUP_ADMIN in group <%s>. The administrative privileges for this group will be "
                 "ignored.",
                 n);
            return;
        }
        for (const std::string &entry : adminEntries(value(ADMIN))) {
            // Only the part before the bracket is measured: for "u1[a b]" that is "u1". Without a
            // bracket, find gives npos and the whole entry is taken.
            const std::string namePart = entry.substr(0, entry.find('['));
            if (namePart.size() > kMaxName) {
                qz_logMsg(LOG_WARNING,
                          "%s: File %s at line %d: The user/group name <%s> in GROUP_ADMIN cannot "
                          "be longer than %d characters. Ignoring.",
                          kRoutine, file_, *lineNo_, namePart.c_str(), static_cast<int>(kMaxName));
                qzberrno = kConfError;
                continue;
            }
            // An entry refused for another reason is passed over and the next one is tried; only
            // lack of memory stops the section.
            if (!addAdminMember(g, entry.c_str(), file_, *lineNo_, 0, nullptr) &&
                qzberrno == QZBE_NO_MEM)
                throw Fail{};
        }
    }

    // Takes one line from text to finished group. The group is created only after the checks that
    // do not need it, so most refusals leave the table untouched; past addGroup, a refusal has to
    // go through discard().
    void oneLine(const char *line)
    {
        if (keyTableReadValues_(keys_, line) != 0) {
            warn(LOG_ERR,
                 "%s: File %s at line %d: Values do not match keys in %s section; ignoring line",
                 name_);
            return;
        }
        const std::string name = value(NAME) != nullptr ? value(NAME) : "";
        // The limits come before egroup is run, so lines beyond them do not start a program each.
        if (!nameChecks(name) || !limits())
            return;
        Members m;
        m.value = value(MEMBER) != nullptr ? value(MEMBER) : "";
        bool egroup = false;
        // A value of just "!" means that egroup supplies the members. Its output replaces m.value
        // before hostMembers runs, so it passes the same pattern and exclusion checks as a written
        // value.
        if (m.value == "!") {
            if (!safeForEGroup(name)) {
                warn(LOG_WARNING,
                     "%s: File %s at line %d: Group name <%s> cannot be passed to egroup; "
                     "ignoring line",
                     name.c_str());
                return;
            }
            m.value = runEgroup(name);
            egroup = true;
        }
        if (!tableChecks(name))
            return;
        if (kind_ == GRP_KIND_HOST && !hostMembers(name, m))
            return;
        groupConfEnt *g = addGroup(table_, name.c_str(), count_, 0);
        // Any failure other than lack of memory drops just this line.
        if (g == nullptr) {
            if (qzberrno == QZBE_NO_MEM)
                throw Fail{};
            return;
        }
        if (egroup)
            g->groupFlags |= GRP_EGROUP;
        if (!fillGroup(g, name, m))
            discard(g);
    }

    // The rest of a line once its group exists; false when the group is refused.
    bool fillGroup(groupConfEnt *g, const std::string &name, Members &m)
    {
        // Unit checks come first because they may rewrite m.value, which the member text and
        // member list below are made from.
        if (cu_ && !unitChecks(g, name, m))
            return false;
        if (!condense(g))
            return false;
        if (kind_ == GRP_KIND_HOST && !cu_) {
            g->memberPattern = m.include;
            g->excludePattern = m.exclude;
            // Clearing both pointers completes the move: the group now owns the patterns, and the
            // Members destructor finds nothing to free. For a compute unit they are not moved and
            // are freed with m.
            m.include = m.exclude = nullptr;
            if (g->memberPattern != nullptr || g->excludePattern != nullptr)
                g->groupFlags |= GRP_HAS_PATTERN;
        }
        if (kind_ == GRP_KIND_HOST && g->memberText == nullptr) {
            // memberText keeps the exclusions, while memberList is built from the resolved
            // m.value. A compute unit usually has its text from buildCUMemberText by now and is
            // not overwritten.
            g->memberText = bconf::heapCopy(m.haveKept ? m.kept : m.value);
            if (g->memberText == nullptr)
                throw std::bad_alloc();
        }
        // This loop only reports over-long names; the words stay in m.value and go on to
        // addAllMembers. Patterns are not measured.
        if (kind_ == GRP_KIND_USER)
            for (const std::string &w : bconf::words(m.value.c_str()))
                if (!isRegExpName(w.c_str()) && w.size() > kMaxName) {
                    qz_logMsg(LOG_WARNING,
                              "%s: File %s at line %d: The user/group name <%s> in GROUP_MEMBER "
                              "cannot be longer than %d characters. Ignoring the user/group.",
                              kRoutine, file_, *lineNo_, w.c_str(), static_cast<int>(kMaxName));
                    qzberrno = kConfError;
                }
        if (addAllMembers(g, m.value.c_str(), file_, lineNo_, kind_, options_,
                          m.allRemoteOnly ? 1 : 0, m.negation) != 0)
            throw Fail{};
        if (g->memberList == nullptr) {
            // A host group made of patterns alone is valid without a single listed member. It gets
            // an empty list instead of null, which tells it apart from a group with no valid
            // member.
            if (kind_ == GRP_KIND_HOST && !cu_ && (g->groupFlags & GRP_HAS_PATTERN)) {
                g->memberList = bconf::heapCopy("");
                if (g->memberList == nullptr)
                    throw std::bad_alloc();
            } else {
                warn(LOG_WARNING,
                     "%s: File %s at line %d: No valid member in group <%s>; ignoring line",
                     name.c_str());
                return false;
            }
        }
        // Done once nothing below can refuse the group any more, so the name of a discarded unit
        // is not registered.
        if (cu_ && addCU_name(g) != 0) {
            qz_logMsg(LOG_WARNING, "%s: %s() failed, %m.", file_, "addCU_name");
            throw Fail{};
        }
        const char *shares = value(SHARES);
        // If the shares are refused, the group and its members stay, but the line ends here and
        // its administrators are not added.
        if (shares != nullptr && shares[0] != '\0' &&
            !doUserGroupShares(g, shares, file_, lineNo_, options_)) {
            if (qzberrno == QZBE_NO_MEM) {
                qz_logMsg(LOG_WARNING, "%s: %s() failed.", file_, "doUserShares");
                throw Fail{};
            }
            return true;
        }
        admins(g);
        return true;
    }

    groupConfEnt **table_;
    ConfHandle *conf_;
    const char *file_;
    int *lineNo_;
    int *count_;
    int options_;
    int kind_;
    bool cu_;
    const char *name_;
    // One row per column plus the closing row with the null key.
    ConfKeyRow keys_[COLUMNS + 1];
    bool limitReported_ = false;
    bool ownsHostIndex_ = false;
    EarlierWords earlier_;
    EGroupTiming timing_;
};

} // namespace

// Returns 1 when the section's lines were read, 0 for missing arguments, a refused header or lack
// of memory. A result of 1 does not mean that every line was accepted; qzberrno tells of refused
// ones.
extern "C" int do_Groups(groupConfEnt **table, ConfHandle *conf, const char *fileName, int *lineNo,
                         int *count, int options)
{
    if (table == nullptr || conf == nullptr || conf->file == nullptr || count == nullptr)
        return 0;
    int line = 0;
    // A caller without a line counter gets a local one, so the rest of the code can use the
    // pointer without testing it. It is declared outside the try block and outlives the Section.
    int *lineRef = lineNo != nullptr ? lineNo : &line;
    // Both exceptions are turned into a return value here, since a C caller could not handle them.
    // The Section is already destroyed when a handler runs, so setting qzberrno there comes after
    // its cleanup.
    try {
        Section s(table, conf, fileName != nullptr ? fileName : "", lineRef, count, options);
        return s.read();
    } catch (const Fail &) {
        if (qzberrno != QZBE_NO_MEM)
            qzberrno = QZBE_NO_MEM;
        return 0;
    } catch (const std::bad_alloc &) {
        bconf::noMemoryCall(kRoutine, "malloc");
        return 0;
    }
}
