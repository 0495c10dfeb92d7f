// Pattern and "~" members of compute units resolved into plain member texts.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <set>
#include <string>
#include <vector>

#include "base/runtime/log.h"
#include "batch/api/qzberr.h"
#include "batch/conf/computeunit.h"
#include "batch/conf/confutil.h"
#include "batch/conf/hostpattern.h"
#include "batch/conf/wordlist.h"

namespace
{

using Path = std::set<const groupConfEnt *>;

// The member words of a unit sorted by kind, each kind kept as blank-separated text. tildeSeen is
// separate from exclusions because a plain "~h9" compiles no pattern, yet resolve must still
// filter the members for it.
struct Split {
    std::string plain;
    std::string patterns;
    std::string exclusions;
    bool tildeSeen = false;
};

// A word with commas in its bracket becomes one word per item.
std::string expandedWord(const std::string &w)
{
    const auto commas = std::count(w.begin(), w.end(), ',');
    if (commas == 0)
        return " " + w;
    // The bracket items are at most one more than the commas, so "h[1,3]" passes 2. A NULL list
    // falls back to the word unexpanded.
    char *list = expandCU_bracketList(w.c_str(), static_cast<int>(commas) + 1);
    std::string out = list != nullptr ? std::string(list) : " " + w;
    free(list);
    return out;
}

Split splitMembers(const char *text)
{
    Split s;
    for (const std::string &w : bconf::words(text)) {
        // The "~" test comes first, so "~h*" lands among the exclusions and not among the
        // patterns. Of "h1 h[2-3] ~h9", plain gets "h1 ", patterns " h[2-3]" and exclusions " h9".
        if (w[0] == '~') {
            s.tildeSeen = true;
            s.exclusions += expandedWord(w.substr(1));
        } else if (isRegExpName(w.c_str())) {
            s.patterns += expandedWord(w);
        } else {
            s.plain += w + " ";
        }
    }
    return s;
}

bool isUnitGroup(const groupConfEnt *g)
{
    return g != nullptr && (g->groupFlags & GRP_COMPUTE_UNIT);
}

// The members of the host groups that an exclusion list names or matches.
int negGroups(std::string &list)
{
    // Matches are gathered before the list grows, so members appended below are not themselves
    // looked up as groups. Units are skipped: only ordinary host groups are opened here.
    std::vector<const groupConfEnt *> matched;
    if (list.find_first_of("*[") != std::string::npos) {
        char *compiled = convertToRegExp(list.c_str());
        // When the list does not compile, nothing matches and the list stays as it was; the caller
        // compiles it again through compilePattern, which has the error codes.
        for (int i = 0; compiled != nullptr && i < numHostGroups; i++) {
            const groupConfEnt *g = hostGroupTable[i];
            if (g != nullptr && !isUnitGroup(g) && matchRegExp(compiled, g->groupName) == 1)
                matched.push_back(g);
        }
        free(compiled);
    } else {
        for (const std::string &w : bconf::words(list.c_str())) {
            const groupConfEnt *g = findHostGroup(w.c_str());
            if (g != nullptr && !isUnitGroup(g))
                matched.push_back(g);
        }
    }
    for (const groupConfEnt *g : matched) {
        char *members = nullptr;
        if (expandHostgroup(&members, g->groupName) != 0)
            return CU_NO_MEMORY;
        list += " ";
        list += members;
        free(members);
    }
    return 0;
}

// Puts the compiled list into *slot. An empty compiled text gives emptyCode, which lets the member
// and exclusion sides report different errors. The old pattern is freed only once its replacement
// is ready, so a failure leaves *slot unchanged.
int compilePattern(const std::string &list, char **slot, int emptyCode)
{
    const int saved = qzberrno;
    // Cleared so that QZBE_NO_MEM seen after the call belongs to this call and not to an earlier
    // failure. The saved value returns on each path except out of memory, where the error must
    // stay visible.
    qzberrno = 0;
    char *compiled = getCU_regExp(list.c_str());
    if (compiled == nullptr) {
        if (qzberrno == QZBE_NO_MEM) {
            qz_logMsg(LOG_ERR, "%s: %s() failed, %m.", "parseCU_memberRegExp", "getCU_regExp");
            return CU_NO_MEMORY;
        }
        qzberrno = saved;
        return CU_BAD_PATTERN;
    }
    qzberrno = saved;
    if (compiled[0] == '\0') {
        free(compiled);
        return emptyCode;
    }
    free(*slot);
    *slot = compiled;
    return 0;
}

// Compiles the exclusions and patterns into the unit and cuts *memberText down to its plain words.
// The text is replaced last, so any failure leaves the caller's text intact, though the unit may
// already have a new excludePattern and GRP_HAS_PATTERN.
int parseMembers(char **memberText, groupConfEnt *unit, bool *tildeSeen)
{
    Split s = splitMembers(*memberText);
    *tildeSeen = s.tildeSeen;
    // Exclusions without a pattern are not compiled; isExcluded finds those through isHostNegated.
    if (!s.exclusions.empty() && isRegExpName(s.exclusions.c_str())) {
        if (const int rc = negGroups(s.exclusions); rc != 0)
            return rc;
        if (const int rc = compilePattern(s.exclusions, &unit->excludePattern, CU_EXCLUDE_STAR))
            return rc;
        unit->groupFlags |= GRP_HAS_PATTERN;
    }
    if (!bconf::words(s.patterns.c_str()).empty()) {
        if (const int rc = compilePattern(s.patterns, &unit->memberPattern, CU_PATTERN_STAR))
            return rc;
        unit->groupFlags |= GRP_HAS_PATTERN;
    }
    char *plain = bconf::heapCopy(s.plain);
    if (plain == nullptr) {
        bconf::noMemoryCall("parseCU_memberRegExp", "strdup");
        return CU_NO_MEMORY;
    }
    free(*memberText);
    *memberText = plain;
    return 0;
}

// Two sources count: the names negated in unit->memberText, and the compiled exclusion pattern if
// there is one.
bool isExcluded(const groupConfEnt *unit, const char *name)
{
    return isHostNegated(unit->memberText, name) ||
           (unit->excludePattern != nullptr && matchRegExp(unit->excludePattern, name) == 1);
}

// The member words of a group, a pattern group filled through the group hook.
std::vector<std::string> groupWords(groupConfEnt *g)
{
    // A pattern group may not have its memberList yet. The hook runs only while the list is empty,
    // and the list is read again afterwards; if it is still NULL, the group simply has no words.
    if ((g->memberList == nullptr || g->memberList[0] == '\0') &&
        (g->groupFlags & GRP_HAS_PATTERN) && regExpGroupHook != nullptr)
        regExpGroupHook(g, 0);
    return bconf::words(g->memberList);
}

// Depth-first search for an exclusion in the name itself or anywhere below it. With "~h2" and g1 =
// "h1 h2", g1 gives true. The path holds each group already entered, so groups that contain each
// other end the search instead of recursing forever.
bool hasExcludedPart(const groupConfEnt *unit, const char *name, Path &path)
{
    if (isExcluded(unit, name))
        return true;
    groupConfEnt *g = findHostGroup(name);
    if (g == nullptr || !path.insert(g).second)
        return false;
    for (const std::string &w : groupWords(g))
        if (hasExcludedPart(unit, w.c_str(), path))
            return true;
    return false;
}

// Gathers the resolved member text, each word followed by a blank. After a negative result,
// offending names the word to report.
struct Builder {
    groupConfEnt *unit;
    std::string text;
    std::string offending;

    // Appends a name that the unit may contain. A name already in the text counts as success
    // without a second copy, so a host reached by pattern and by name appears once.
    int copyChecked(const char *name)
    {
        char *what = nullptr;
        const int rc = checkCU_canContain(unit, name, &what);
        // Set on success too, so it means something only after a negative return.
        offending = what != nullptr ? what : name;
        free(what);
        if (rc < 0)
            return rc;
        if (!bconf::hasWord(text.c_str(), name))
            text += std::string(name) + " ";
        return 0;
    }
    // Replaces a group by what is left of it. With "~h2", g1 = "h1 h2 g2" and g2 = "h2 h3", the
    // text gains "h1 h3 ". An excluded subgroup is skipped whole, and a group met again adds
    // nothing.
    int expandGroupWithout(groupConfEnt *g, Path &path)
    {
        if (!path.insert(g).second)
            return 0;
        for (const std::string &w : groupWords(g)) {
            if (isExcluded(unit, w.c_str()))
                continue;
            groupConfEnt *sub = findHostGroup(w.c_str());
            const int rc = sub != nullptr ? expandGroupWithout(sub, path) : copyChecked(w.c_str());
            if (rc < 0)
                return rc;
        }
        return 0;
    }
    // A member with no excluded part is kept under its own name, so a clean group stays a group.
    // Otherwise a level 1 unit takes the group's remaining members, while a host, or any member of
    // a higher level, is dropped with result 0.
    int copyMember(const char *name)
    {
        Path path;
        if (!hasExcludedPart(unit, name, path))
            return copyChecked(name);
        groupConfEnt *g = findHostGroup(name);
        if (unit->cuTypeIndex > 1 || g == nullptr)
            return 0;
        // A fresh set is needed: the search above has already put g into path, and
        // expandGroupWithout would return at once.
        Path seen;
        return expandGroupWithout(g, seen);
    }
};

// Adds what memberPattern matches: at level 1 the given groups and then hosts, above it the units
// exactly one level lower. The first refusal ends the walk, and a unit never matches its own name.
int patternWalk(Builder &b, hostConfEnt **hosts, int numHostEnts, groupConfEnt **groups,
                int numGroups)
{
    groupConfEnt *unit = b.unit;
    if (unit->cuTypeIndex == 1) {
        for (int i = 0; groups != nullptr && i < numGroups; i++) {
            groupConfEnt *g = groups[i];
            if (g == nullptr || g == unit || g->groupName == nullptr ||
                matchRegExp(unit->memberPattern, g->groupName) != 1)
                continue;
            if (const int rc = b.copyMember(g->groupName); rc < 0)
                return rc;
        }
        for (int i = 0; hosts != nullptr && i < numHostEnts; i++) {
            const hostConfEnt *h = hosts[i];
            if (h == nullptr || h->hostName == nullptr ||
                strcmp(h->hostName, unit->groupName) == 0 ||
                matchRegExp(unit->memberPattern, h->hostName) != 1)
                continue;
            if (const int rc = b.copyMember(h->hostName); rc < 0)
                return rc;
        }
        return 0;
    }
    HashTable *names = getCU_nameTable();
    // With no units known, a higher level has nothing to match, so the unit itself is reported.
    if (names == nullptr || h_isEmpty_(names)) {
        b.offending = unit->groupName;
        return CU_HOST_IN_HIGHER;
    }
    // Names are collected and sorted first, so the member order and the first error do not depend
    // on the hash table's order.
    std::vector<std::string> below;
    HashWalk walk;
    for (HashEntry *e = h_iterFirst_(names, &walk); e != nullptr; e = h_iterNext_(&walk))
        if (e->data != nullptr && *static_cast<int *>(e->data) == unit->cuTypeIndex - 1 &&
            matchRegExp(unit->memberPattern, e->key) == 1 && !isExcluded(unit, e->key))
            below.emplace_back(e->key);
    std::sort(below.begin(), below.end());
    for (const std::string &n : below)
        if (const int rc = b.copyChecked(n.c_str()); rc < 0)
            return rc;
    return 0;
}

// Pattern matches go in first, then the plain words: "h5 h[1-2]" gives "h1 h2 h5 " when the hosts
// are listed in that order.
int resolve(char **memberText, groupConfEnt *unit, const char *fileName, int lineNo,
            hostConfEnt **hosts, int numHostEnts, groupConfEnt **groups, int numGroups)
{
    // Kept for the reports, which quote the member text as it was given.
    const std::string whole = *memberText;
    bool tildeSeen = false;
    if (const int rc = parseMembers(memberText, unit, &tildeSeen); rc != 0) {
        if (rc != CU_NO_MEMORY)
            reportCU_error(fileName, lineNo, "checkCU_memberRegExp", unit, whole.c_str(), rc, 1,
                           whole.c_str());
        return rc;
    }
    if (unit->memberPattern == nullptr && unit->excludePattern == nullptr && !tildeSeen)
        return 0;
    Builder b{unit, {}, {}};
    if (unit->memberPattern != nullptr) {
        // A refusal here fails the whole unit, and *memberText by then holds only the plain words.
        if (const int rc = patternWalk(b, hosts, numHostEnts, groups, numGroups); rc < 0) {
            if (rc != CU_NO_MEMORY)
                reportCU_error(fileName, lineNo, "checkCU_memberRegExp", unit, b.offending.c_str(),
                               rc, 1, b.offending.c_str());
            return rc;
        }
    }
    // A refused plain word is reported and left out while the others go on; only lack of memory
    // ends the loop.
    for (const std::string &w : bconf::words(*memberText)) {
        const int rc = b.copyMember(w.c_str());
        if (rc == CU_NO_MEMORY)
            return rc;
        if (rc < 0)
            reportCU_error(fileName, lineNo, "checkCU_memberRegExp", unit, w.c_str(), rc, 0,
                           b.offending.c_str());
    }
    // When everything was excluded, this is an empty text and not NULL.
    char *text = bconf::heapCopy(b.text);
    if (text == nullptr) {
        bconf::noMemoryCall("checkCU_memberRegExp", "realloc");
        return CU_NO_MEMORY;
    }
    free(*memberText);
    *memberText = text;
    return 0;
}

} // namespace

extern "C" int checkCU_memberRegExp(char **memberText, groupConfEnt *unit, const char *fileName,
                                    int lineNo, hostConfEnt **hosts, int numHostEnts,
                                    groupConfEnt **groups, int numGroups)
{
    if (memberText == nullptr || *memberText == nullptr || unit == nullptr)
        return 0;
    // Text without any of these characters returns as it is, without the containment checks or the
    // removal of duplicates done in resolve.
    if (strpbrk(*memberText, "*[]~") == nullptr)
        return 0;
    // The strings and vectors below can throw, and C callers cannot handle an exception, so
    // running out of memory becomes a return code.
    try {
        return resolve(memberText, unit, fileName, lineNo, hosts, numHostEnts, groups, numGroups);
    } catch (const std::bad_alloc &) {
        bconf::noMemoryCall("checkCU_memberRegExp", "realloc");
        return CU_NO_MEMORY;
    }
}
