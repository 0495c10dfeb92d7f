// Compute-unit types, the unit and member tables, member checks, live host additions and the
// EXCLUSIVE=CU queue value.
#include "batch/conf/computeunit.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <set>
#include <string>
#include <vector>

#include "base/runtime/log.h"
#include "base/runtime/util.h"
#include "batch/api/qzberr.h"
#include "batch/api/qzbutil.h"
#include "batch/conf/confutil.h"
#include "batch/conf/wordlist.h"

namespace
{

constexpr int kConfError = 98;
// The length test uses >=, so the longest accepted type name has 59 characters.
constexpr int kMaxTypeName = 60;
// Type names may not hold a hyphen, while unit names, checked against kNameSpecial, may. The '!'
// is absent because parseTypes treats it as the default mark.
constexpr const char *kSpecial = "@%()[],'\";:#*-";
constexpr const char *kNameSpecial = "@%()[],'\";:#*";

// State shared by every function here. The types table maps a type name to its level, members maps
// a host, group or unit name to the unit that took it, and names maps a unit name to its level;
// each value is its own heap block. Types are parsed first, then resetCU_members opens the other
// two tables, and after that units and members can be checked and added. Each have flag says
// whether its table is initialised.
struct CuState {
    HashTable types{};
    HashTable members{};
    HashTable names{};
    bool haveTypes = false;
    bool haveMembers = false;
    bool haveNames = false;
    // These pointers die with the type table. Whoever drops that table must also set numTypes to
    // 0, which makes getCU_typeName refuse every level.
    std::vector<const char *> typeNames; // by level - 1; the texts are the type table's keys
    int numTypes = 0;
    int defaultType = 1;
    bool allSeen = false;
    bool allRemoteSeen = false;
};
CuState cu;

// The flag makes a second drop harmless and keeps an uninitialised table from being destroyed.
void dropTable(HashTable &t, bool &have)
{
    if (have)
        h_destroyTabFree_(&t);
    have = false;
}

int levelOf(const groupConfEnt *unit)
{
    return unit != nullptr ? unit->cuTypeIndex : 0;
}

bool isUnit(const groupConfEnt *g)
{
    return g != nullptr && (g->groupFlags & GRP_COMPUTE_UNIT);
}

// The name a member is kept under: its official name when the host cache knows one.
std::string memberKey(const char *name)
{
    // The lookup result is heap memory and is freed once copied. hostCheck, addMemberName and
    // removeCU_host all build their keys here, so a host found under an alias meets the entry
    // stored under its official name.
    char *official = generateHostOfficialName(name);
    std::string key = official != nullptr ? official : name;
    free(official);
    return key;
}

// Returns 0 when the name is free, or the code of the refusal. The taken test applies at every
// level, but the "all" keywords are refused just for level 1 units, the ones that hold hosts.
int hostCheck(const char *name, int level)
{
    if (cu.haveMembers && h_findEnt_(&cu.members, memberKey(name).c_str()) != nullptr)
        return CU_TAKEN;
    if (level == 1) {
        if (strcmp(name, "all") == 0)
            return CU_ALL;
        if (strcmp(name, "allremote") == 0)
            return CU_ALLREMOTE;
        if (strncmp(name, "all@", 4) == 0)
            return CU_ALL_AT;
    }
    return 0;
}

// Turns a refusal of a directly listed name into the one for a name found inside a host group, so
// that the report can show both the group and the member.
int insideGroup(int code)
{
    switch (code) {
    case CU_TAKEN:
        return CU_GROUP_TAKEN;
    case CU_ALL:
        return CU_GROUP_ALL;
    case CU_ALLREMOTE:
        return CU_GROUP_ALLREMOTE;
    case CU_ALL_AT:
        return CU_GROUP_ALL_AT;
    default:
        return code;
    }
}

// Decides whether a group may join a unit of the given level. It walks nested groups depth first
// and stops at the first refusal, leaving the name that caused it in offending.
int groupCheck(const groupConfEnt *g, int level, std::string *offending,
               std::set<const groupConfEnt *> &path)
{
    // Higher units take units of exactly the next lower level. A level 3 unit accepts a unit with
    // cuTypeIndex 2, gets CU_WRONG_LEVEL for one with 1, and refuses a plain host group.
    if (level > 1) {
        if (!isUnit(g))
            return CU_HOST_IN_HIGHER;
        return g->cuTypeIndex == level - 1 ? 0 : CU_WRONG_LEVEL;
    }
    if (isUnit(g)) {
        *offending = g->groupName;
        return CU_CONTAINS_CU;
    }
    // A group met before has been checked or is still being checked further up, so it adds
    // nothing. This also ends the recursion when groups contain each other.
    if (!path.insert(g).second)
        return 0;
    for (const std::string &w : bconf::words(g->memberList)) {
        const groupConfEnt *sub = findHostGroup(w.c_str());
        int rc;
        if (sub != nullptr)
            rc = isUnit(sub) ? CU_CONTAINS_CU : groupCheck(sub, level, offending, path);
        else
            rc = insideGroup(hostCheck(w.c_str(), level));
        if (rc < 0) {
            // Keeps the innermost name. If A holds B and B holds the taken host h1, the inner call
            // stores h1, and the outer call, seeing a plain subgroup and a filled name, does not
            // replace it with B.
            if (offending->empty() || sub == nullptr || isUnit(sub))
                *offending = w;
            return rc;
        }
    }
    return 0;
}

// Runs the whole membership test without changing any table: a name that is no group is judged as
// a host, and a group is judged first by its own name and then by its contents.
int canContain(const groupConfEnt *unit, const char *member, std::string *offending)
{
    const int level = levelOf(unit);
    const groupConfEnt *g = findHostGroup(member);
    if (g == nullptr) {
        *offending = member;
        // A unit above level 1 holds other units, so a lone host is refused before its name is
        // looked up.
        return level > 1 ? CU_HOST_IN_HIGHER : hostCheck(member, level);
    }
    *offending = member;
    // Catches a group or lower unit that already belongs to some unit, which groupCheck would not
    // notice because it looks at the contents.
    if (const int rc = hostCheck(g->groupName, level); rc < 0)
        return rc;
    std::set<const groupConfEnt *> path;
    // Emptied so that groupCheck can tell whether a deeper call has already named the culprit; the
    // member itself is put back if nothing was named.
    offending->clear();
    const int rc = groupCheck(g, level, offending, path);
    if (offending->empty())
        *offending = member;
    return rc;
}

// The first unit to claim a name keeps it: an existing entry is left as it is and still counts as
// success. False means that memory ran out.
bool addMemberName(const groupConfEnt *unit, const char *member)
{
    const std::string key = memberKey(member);
    if (key == "all")
        cu.allSeen = true;
    if (key == "allremote")
        cu.allRemoteSeen = true;
    int isNew = 0;
    HashEntry *e = h_addEnt_(&cu.members, key.c_str(), &isNew);
    if (e == nullptr)
        return false;
    if (isNew) {
        e->data = putstr_(unit->groupName);
        if (e->data == nullptr) {
            // An entry without a unit name must not stay, since it would make the host look taken
            // with no owner to show.
            h_removeEnt_(&cu.members, e);
            return false;
        }
    }
    return true;
}

// Records every name below the group, subgroups as well as hosts, under the same unit. Without
// this a host could join a second unit by being listed there directly. The path set stops cycles,
// as in groupCheck.
bool addGroupMembers(const groupConfEnt *unit, const groupConfEnt *g,
                     std::set<const groupConfEnt *> &path)
{
    if (!path.insert(g).second)
        return true;
    for (const std::string &w : bconf::words(g->memberList)) {
        if (!addMemberName(unit, w.c_str()))
            return false;
        if (const groupConfEnt *sub = findHostGroup(w.c_str()))
            if (!addGroupMembers(unit, sub, path))
                return false;
    }
    return true;
}

// A string of blanks gives an empty result, because the first loop stops at the end and the second
// then has nothing left to cut.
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

void copyWord(char *errBuf, const std::string &w)
{
    if (errBuf == nullptr)
        return;
    // The buffer must have room for 512 bytes even when the word is short, because strncpy pads
    // with zeros up to its limit.
    strncpy(errBuf, w.c_str(), 511);
    errBuf[511] = '\0';
}

// A type's level is its position in the list, from 1. With "enclosure rack! cabinet" the levels
// are 1, 2 and 3, and the default type is 2. A negative result may leave the table half filled;
// parseCU_types then discards it whole.
int parseTypes(const char *value, char *errBuf)
{
    const std::vector<std::string> words = bconf::words(value);
    bool bangSeen = false;
    for (size_t i = 0; i < words.size(); i++) {
        std::string w = words[i];
        const size_t bang = w.find('!');
        if (bang != std::string::npos) {
            // One '!' is allowed in the whole list, and it must be the last character of its word.
            if (bangSeen || bang + 1 != w.size() || w.find('!', bang + 1) != std::string::npos) {
                copyWord(errBuf, words[i]);
                return -5;
            }
            bangSeen = true;
            w.resize(bang);
            cu.defaultType = static_cast<int>(i) + 1;
        }
        // Length is measured after the mark is cut off, so '!' does not use up a character of the
        // name.
        if (w.size() >= static_cast<size_t>(kMaxTypeName)) {
            copyWord(errBuf, w);
            return -4;
        }
        if (w.find_first_of(kSpecial) != std::string::npos) {
            copyWord(errBuf, w);
            return -3;
        }
        int isNew = 0;
        HashEntry *e = h_addEnt_(&cu.types, w.c_str(), &isNew);
        if (e == nullptr)
            return -1;
        // A repeated type would need two levels under one key, so the whole list is refused.
        if (!isNew) {
            copyWord(errBuf, w);
            return -2;
        }
        auto *level = static_cast<int *>(malloc(sizeof(int)));
        if (level == nullptr)
            return -1;
        *level = static_cast<int>(i) + 1;
        e->data = level;
    }
    cu.numTypes = static_cast<int>(words.size());
    // The extra slot stays null and lies above numTypes, so it is not handed out. An empty list
    // leaves numTypes at 0, which the getters treat as no types at all.
    cu.typeNames.assign(words.size() + 1, nullptr);
    HashWalk walk;
    // The walk need not follow the order of the list, so each name is placed by its stored level.
    for (HashEntry *e = h_iterFirst_(&cu.types, &walk); e != nullptr; e = h_iterNext_(&walk))
        cu.typeNames[static_cast<size_t>(*static_cast<int *>(e->data) - 1)] = e->key;
    return 0;
}

// Handles the plain yes and no forms. Yes sets the bit with a compute-unit level of 0, no clears
// the bit, and any other text returns false with the queue unchanged.
bool yesNo(const char *value, queueInfoEnt *queue, int bit)
{
    if (bconf::equalsNoCase(value, "y") || bconf::equalsNoCase(value, "yes")) {
        queue->policyFlags |= bit;
        queue->cuExclusive = 0;
        return true;
    }
    if (bconf::equalsNoCase(value, "n") || bconf::equalsNoCase(value, "no")) {
        queue->policyFlags &= ~bit;
        return true;
    }
    return false;
}

} // namespace

extern "C" {

// Returns 0, or a negative code with the offending word in errBuf where there is one. The old
// types go first, so after a refusal no types are defined rather than the previous ones.
int parseCU_types(const char *value, char *errBuf)
{
    dropTable(cu.types, cu.haveTypes);
    cu.numTypes = 0;
    cu.defaultType = 1;
    if (value == nullptr)
        return -28;
    h_initTab(&cu.types, 5);
    cu.haveTypes = true;
    int rc;
    // Exceptions must not leave a function with C linkage, so running out of memory is turned into
    // a return code here and in the other entry points that catch it.
    try {
        rc = parseTypes(value, errBuf);
    } catch (const std::bad_alloc &) {
        rc = -1;
    }
    if (rc < 0) {
        dropTable(cu.types, cu.haveTypes);
        cu.numTypes = 0;
        cu.typeNames.clear();
        // The other codes describe a bad list and leave qzberrno alone.
        if (rc == -1)
            qzberrno = QZBE_NO_MEM;
    }
    return rc;
}

// Clears types, members and names together. The default type keeps its value until parseCU_types
// sets it back to 1.
void resetCU_all(void)
{
    dropTable(cu.types, cu.haveTypes);
    dropTable(cu.members, cu.haveMembers);
    dropTable(cu.names, cu.haveNames);
    cu.typeNames.clear();
    cu.numTypes = 0;
    cu.allSeen = cu.allRemoteSeen = false;
}

// Starts a fresh round of units while keeping the types. Until it has run, addCU_name and
// addCU_member do nothing, because their tables are not open.
void resetCU_members(void)
{
    cu.allSeen = cu.allRemoteSeen = false;
    dropTable(cu.members, cu.haveMembers);
    dropTable(cu.names, cu.haveNames);
    h_initTab(&cu.members, 4095);
    h_initTab(&cu.names, 4096);
    cu.haveMembers = cu.haveNames = true;
}

HashTable *getCU_typeTable(void)
{
    return cu.haveTypes ? &cu.types : nullptr;
}

HashTable *getCU_memberTable(void)
{
    // Without types there can be no units, so callers get null even when the table is open.
    return cu.haveMembers && cu.numTypes > 0 ? &cu.members : nullptr;
}

HashTable *getCU_nameTable(void)
{
    return cu.haveNames && cu.numTypes > 0 ? &cu.names : nullptr;
}

int getCU_defaultType(void)
{
    return cu.defaultType;
}

int getCU_numTypes(void)
{
    return cu.numTypes;
}

const char *getCU_typeName(int level)
{
    // Level 0 does occur: reportCU_error asks for the type below a level 1 unit.
    if (level < 1 || level > cu.numTypes || static_cast<size_t>(level) > cu.typeNames.size())
        return nullptr;
    return cu.typeNames[static_cast<size_t>(level - 1)];
}

// Returns 1 for a defined type, with blanks around the name ignored. The level is written just on
// success, so a caller's preset value survives an unknown name.
int checkCU_type(const char *typeName, const char *fileName, int /*lineNo*/, int /*options*/,
                 int *level)
{
    if (typeName == nullptr || fileName == nullptr || !cu.haveTypes)
        return 0;
    try {
        HashEntry *e = h_findEnt_(&cu.types, trimmed(typeName).c_str());
        if (e == nullptr)
            return 0;
        if (level != nullptr)
            *level = *static_cast<int *>(e->data);
        return 1;
    } catch (const std::bad_alloc &) {
        qz_logMsg(LOG_ERR, "%s: %s() failed, %m.", "checkCU_type", "strdup");
        qzberrno = 97;
        return 0;
    }
}

// Returns 1 for a usable name, -9 for an empty one or one with a special character, and -10 when a
// host partition already has it.
int checkCU_name(const char *name, const char * /*fileName*/, int /*lineNo*/, int /*options*/)
{
    if (name == nullptr || name[0] == '\0' || strpbrk(name, kNameSpecial) != nullptr)
        return -9;
    if (findHostPartition(name) != nullptr)
        return -10;
    return 1;
}

// Stores the unit's level under its name. A repeated name returns 0 and keeps the first level; -1
// means that memory ran out.
int addCU_name(const groupConfEnt *unit)
{
    if (unit == nullptr || unit->groupName == nullptr || !cu.haveNames)
        return 0;
    int isNew = 0;
    HashEntry *e = h_addEnt_(&cu.names, unit->groupName, &isNew);
    if (e != nullptr && !isNew)
        return 0;
    auto *level = e != nullptr ? static_cast<int *>(calloc(1, sizeof(int))) : nullptr;
    if (level == nullptr) {
        // Removes the entry just added, so that no name stays in the table without a level.
        if (e != nullptr)
            h_removeEnt_(&cu.names, e);
        bconf::noMemoryCall("addCU_name", "calloc");
        return -1;
    }
    *level = unit->cuTypeIndex;
    e->data = level;
    return 0;
}

// Returns 0 when the member may join, and also when an argument is missing. On a refusal offending
// receives a heap copy that the caller must free, so it should be preset to null.
int checkCU_canContain(const groupConfEnt *unit, const char *member, char **offending)
{
    if (unit == nullptr || member == nullptr)
        return 0;
    try {
        std::string what;
        const int rc = canContain(unit, member, &what);
        if (rc < 0 && offending != nullptr)
            *offending = bconf::heapCopy(what);
        return rc;
    } catch (const std::bad_alloc &) {
        qzberrno = QZBE_NO_MEM;
        return CU_NO_MEMORY;
    }
}

// Records a member that has already passed the check; it does not check again. The result is 0 in
// every case, even when memory runs out.
int addCU_member(const groupConfEnt *unit, const char *member)
{
    if (!isUnit(unit) || member == nullptr || !cu.haveMembers)
        return 0;
    try {
        if (!addMemberName(unit, member))
            return 0;
        const groupConfEnt *g = findHostGroup(member);
        // Level 1 units also claim everything inside a host group. A higher unit records just the
        // name of the unit it holds, whose hosts were claimed at their own level.
        if (unit->cuTypeIndex == 1 && g != nullptr) {
            std::set<const groupConfEnt *> path;
            addGroupMembers(unit, g, path);
        }
    } catch (const std::bad_alloc &) {
        qzberrno = QZBE_NO_MEM;
    }
    return 0;
}

// Returns 1 when the member is accepted and 0 otherwise. Bit 1 of options also records it; without
// that bit the call is a pure test.
int checkCU_member(groupConfEnt *unit, const char *member, const char *fileName, int lineNo,
                   int /*unused*/, int options)
{
    if (unit == nullptr || member == nullptr || unit->cuTypeIndex == 0)
        return 0;
    char *offending = nullptr;
    const int rc = checkCU_canContain(unit, member, &offending);
    // The test must come before the recording, since a recorded name would be refused as taken.
    if (rc == 0) {
        if (options & 1)
            addCU_member(unit, member);
        return 1;
    }
    if (fileName != nullptr)
        reportCU_error(fileName, lineNo, "checkCU_member", unit, member, rc, 0, offending);
    // Freed after the report, which may print it.
    free(offending);
    qzberrno = kConfError;
    return 0;
}

// Logs the warning that fits a refusal code and sets qzberrno. A nonzero pattern selects the
// wording for members that came from a regular expression, where the line as a whole is ignored.
// Nothing is reported while no types are defined.
void reportCU_error(const char *fileName, int lineNo, const char *caller, const groupConfEnt *unit,
                    const char *name, int code, int pattern, const char *offending)
{
    if (unit == nullptr || cu.numTypes == 0)
        return;
    // Null texts are replaced because they are passed to %s.
    const char *f = fileName != nullptr ? fileName : "null";
    const char *c = caller != nullptr ? caller : "null";
    const char *n = name != nullptr ? name : "null";
    const char *o = offending != nullptr ? offending : "null";
    const char *below = getCU_typeName(unit->cuTypeIndex - 1);
    const char *own = getCU_typeName(unit->cuTypeIndex);
    below = below != nullptr ? below : "null";
    own = own != nullptr ? own : "null";
    if (pattern) {
        switch (code) {
        case CU_TAKEN:
        case CU_GROUP_TAKEN:
            qz_logMsg(LOG_WARNING,
                      "%s: File %s at line %d: <%s> multiply specified. Ignoring line.", c, f,
                      lineNo, o);
            break;
        case CU_BAD_PATTERN:
            qz_logMsg(LOG_WARNING,
                      "%s: File %s at line %d: Regular expression <%s> not valid; ignoring line.",
                      c, f, lineNo, n);
            break;
        case CU_PATTERN_STAR:
            qz_logMsg(LOG_WARNING,
                      "%s: File %s at line %d: <%s> includes the member \"all\" and cannot be a "
                      "member of any compute unit. Ignoring line.",
                      c, f, lineNo, n);
            break;
        case CU_EXCLUDE_STAR:
            qz_logMsg(LOG_WARNING,
                      "%s: File %s at line %d: <%s> contains \"~*\" which removes all compute unit "
                      "members and leaves the compute unit empty. Ignoring line.",
                      c, f, lineNo, n);
            break;
        // For patterns any other code still gets a general message, unlike the list below, where
        // an unknown code is silent.
        default:
            qz_logMsg(LOG_WARNING,
                      "%s: File %s at line %d: <%s> belonging to the regular expression is not "
                      "valid. Ignoring line.",
                      c, f, lineNo, o);
        }
        qzberrno = kConfError;
        return;
    }
    switch (code) {
    case CU_ALL:
        qz_logMsg(LOG_WARNING,
                  "%s: File %s at line %d: The keyword \"all\" cannot be a member of a compute "
                  "unit. It will be ignored.",
                  c, f, lineNo);
        break;
    case CU_ALLREMOTE:
        qz_logMsg(LOG_WARNING,
                  "%s: File %s at line %d: The keyword \"allremote\" cannot be a member of a "
                  "compute unit. It will be ignored.",
                  c, f, lineNo);
        break;
    case CU_ALL_AT:
        qz_logMsg(LOG_WARNING,
                  "%s: File %s at line %d: <%s> cannot be a member of a compute unit. It will be "
                  "ignored.",
                  c, f, lineNo, n);
        break;
    case CU_CONTAINS_CU:
        qz_logMsg(LOG_WARNING,
                  "%s: File %s at line %d: The compute unit cannot contain compute unit <%s> as a "
                  "member. This compute unit can only contain host or host group. Compute unit "
                  "entry ignored.",
                  c, f, lineNo, o);
        break;
    case CU_HOST_IN_HIGHER:
        qz_logMsg(LOG_WARNING,
                  "%s: File %s at line %d: The compute unit cannot contain host or host group <%s> "
                  "as a member. This compute unit can only contain <%s> type. Host or host group "
                  "entry ignored.",
                  c, f, lineNo, n, below);
        break;
    case CU_WRONG_LEVEL:
        qz_logMsg(LOG_WARNING,
                  "%s: File %s at line %d: The compute unit cannot contain compute unit <%s> as a "
                  "member. This compute unit can only contain <%s> type.",
                  c, f, lineNo, n, below);
        break;
    case CU_TAKEN:
        qz_logMsg(LOG_WARNING,
                  "%s: File %s at line %d: <%s> appears in more than one compute unit of type <%s> "
                  "in qzb.hosts. Ignored after first entry.",
                  c, f, lineNo, n, own);
        break;
    // Here the name is the group listed in the unit and offending is the member inside it.
    case CU_GROUP_TAKEN:
        qz_logMsg(LOG_WARNING,
                  "%s: File %s at line %d: Host group <%s> contains a member <%s> already "
                  "specified in a compute unit. Host group entry ignored.",
                  c, f, lineNo, n, o);
        break;
    case CU_GROUP_ALL:
        qz_logMsg(LOG_WARNING,
                  "%s: File %s at line %d: <%s> contains the member \"all\". The host group with "
                  "member \"all\" cannot be a member of any compute unit. It will be ignored.",
                  c, f, lineNo, n);
        break;
    case CU_GROUP_ALLREMOTE:
        qz_logMsg(LOG_WARNING,
                  "%s: File %s at line %d: <%s> contains a member \"allremote\". The host group "
                  "with member \"allremote\" cannot be a member of any compute units. It will be "
                  "ignored.",
                  c, f, lineNo, n);
        break;
    case CU_GROUP_ALL_AT:
        qz_logMsg(LOG_WARNING,
                  "%s: File %s at line %d: <%s> contains a member <%s>.  The host group with "
                  "member <%s> cannot be a member of any compute units. It will be ignored.",
                  c, f, lineNo, n, o, n);
        break;
    // Returns before the assignment below, so an unknown code leaves qzberrno as it was.
    default:
        return;
    }
    qzberrno = kConfError;
}

// Builds one string with a blank after each name, so hosts h1 and h2 give "h1 h2 ". The caller
// owns the text in out, which is set just when the result is 0.
int expandHostgroup(char **out, const char *name)
{
    if (out == nullptr || name == nullptr)
        return -1;
    int count = 0;
    // A null list can mean several things, so qzberrno is cleared first to tell lack of memory
    // from the rest. The caller's value is put back unless memory ran out.
    const int saved = qzberrno;
    qzberrno = 0;
    char **names = expandGrp(name, &count, GRP_KIND_HOST);
    const bool noMemory = names == nullptr && qzberrno == QZBE_NO_MEM;
    if (!noMemory)
        qzberrno = saved;
    std::string text;
    try {
        for (int i = 0; i < count && names != nullptr; i++)
            text += std::string(names[i]) + " ";
    } catch (const std::bad_alloc &) {
        releaseTextArray(names, count);
        bconf::noMemoryCall("expandHostgroup", "realloc");
        return -1;
    }
    // The names have been copied into text by now, so the list can be released before the result
    // is checked.
    releaseTextArray(names, count);
    char *copy = noMemory ? nullptr : bconf::heapCopy(text);
    if (copy == nullptr) {
        bconf::noMemoryCall("expandHostgroup", "realloc");
        return -1;
    }
    *out = copy;
    return 0;
}

// Returns -1 when the name is not a compute unit, before any membership test.
int checkCU_canContainByName(const char *unitName, const char *member, char **offending)
{
    const groupConfEnt *unit = findHostGroup(unitName);
    return isUnit(unit) ? checkCU_canContain(unit, member, offending) : -1;
}

int addCU_memberByName(const char *unitName, const char *member)
{
    const groupConfEnt *unit = findHostGroup(unitName);
    if (isUnit(unit))
        addCU_member(unit, member);
    return 0;
}

// Checks a host being added to a running group and, if it fits, records it at once, so call it
// when the host is really being added. Returns 0 when it fits or when no unit is involved,
// otherwise an error number.
int checkCU_hostAdd(const groupConfEnt *group, const char *host)
{
    if (!cu.haveTypes || !cu.haveMembers || !cu.haveNames || group == nullptr || host == nullptr)
        return 0;
    const groupConfEnt *unit = group;
    if (!isUnit(group)) {
        // A plain host group matters just when some unit has claimed it. If g1 belongs to encl1,
        // members holds g1 with the value encl1, and the new host is checked against encl1 and
        // recorded under it.
        HashEntry *e = h_findEnt_(&cu.members, group->groupName);
        if (e == nullptr || e->data == nullptr ||
            h_findEnt_(&cu.names, static_cast<const char *>(e->data)) == nullptr)
            return 0;
        unit = findHostGroup(static_cast<const char *>(e->data));
        if (unit == nullptr)
            return 0;
    }
    char *offending = nullptr;
    const int rc = checkCU_canContain(unit, host, &offending);
    free(offending);
    // Each kind of refusal has its own number; keywords, a wrong level and lack of memory share
    // the last one.
    switch (rc) {
    case 0:
        addCU_member(unit, host);
        return 0;
    case CU_TAKEN:
    case CU_GROUP_TAKEN:
        return 390;
    case CU_HOST_IN_HIGHER:
        return 392;
    case CU_CONTAINS_CU:
        return 391;
    default:
        return 232;
    }
}

// Frees the host's name so that another unit can claim it. An unknown host is no error.
int removeCU_host(const char *host)
{
    if (!cu.haveTypes || !cu.haveMembers || !cu.haveNames || host == nullptr)
        return 0;
    try {
        if (HashEntry *e = h_findEnt_(&cu.members, memberKey(host).c_str()))
            h_removeEnt_(&cu.members, e);
    } catch (const std::bad_alloc &) {
    }
    return 0;
}

// Reads a queue's exclusive value: yes, no, CU, or CU with a type in brackets. Returns 0 when it
// was applied and -1 when refused. An absent or empty value returns -1 without touching the queue.
int checkCU_exclusive(const char *fileName, int lineNo, queueInfoEnt *queue, const ConfKeyRow *row,
                      int bit, const char *keyName)
{
    if (queue == nullptr || row == nullptr || row->value == nullptr || row->value[0] == '\0')
        return -1;
    const char *file = fileName != nullptr ? fileName : "";
    const char *key = keyName != nullptr ? keyName : "";
    const char *value = row->value;
    // A refused line also withdraws an earlier setting: the bit and the level are cleared, so the
    // queue ends up not exclusive.
    auto fail = [&]() {
        queue->policyFlags &= ~bit;
        queue->cuExclusive = 0;
        qzberrno = kConfError;
        return -1;
    };
    auto notYesNo = [&]() {
        if (yesNo(value, queue, bit))
            return 0;
        qz_logMsg(LOG_ERR,
                  "%s: File %s in section Queue ending at line %d: %s value <%s> is not valid; "
                  "line ignored",
                  "checkCU_exclusive", file, lineNo, key, value);
        return fail();
    };
    // Reading the second character is within bounds, because the first test fails on anything but
    // a C and the terminator follows at the latest.
    if (!(value[0] == 'C' || value[0] == 'c') || !(value[1] == 'U' || value[1] == 'u'))
        return notYesNo();
    try {
        const char *p = value + 2;
        while (bconf::isBlank(*p))
            p++;
        std::string type;
        bool named = false;
        if (*p != '\0') {
            // For "CU[ rack ]", p stands on the opening bracket and close on the other, and the
            // text between them is trimmed to "rack". Anything but blanks after the closing
            // bracket is an error.
            const char *close = *p == '[' ? strchr(p, ']') : nullptr;
            const char *after = close != nullptr ? close + 1 : nullptr;
            while (after != nullptr && bconf::isBlank(*after))
                after++;
            // The null test comes first, because after is null whenever close is.
            if (close == nullptr || *after != '\0') {
                // With no types defined, a malformed tail is reported as an ordinary bad value,
                // without mention of unit types.
                if (cu.numTypes == 0)
                    return notYesNo();
                if (close == nullptr)
                    qz_logMsg(LOG_WARNING,
                              "%s: File %s in section Queue ending at line %d: Error near \"%s\", "
                              "Expected \"[compute unit type]\". Ignoring line.",
                              "checkCU_exclusive", file, lineNo, p);
                else
                    qz_logMsg(LOG_WARNING,
                              "%s: File %s in section Queue ending at line %d: Error near \"%s\", "
                              "no value expected after ']'. Ignoring line.",
                              "checkCU_exclusive", file, lineNo, close + 1);
                return fail();
            }
            type = trimmed(std::string(p + 1, static_cast<size_t>(close - p - 1)));
            // Empty brackets are refused without a message.
            if (type.empty())
                return fail();
            named = true;
        }
        if (cu.numTypes == 0) {
            qz_logMsg(LOG_WARNING,
                      "%s: File %s at line %d: You cannot set a queue to EXCLUSIVE=CU until you "
                      "have specified COMPUTE_UNIT_TYPES in qzb.params. Ignoring the exclusive "
                      "setting.",
                      "checkCU_exclusive", file, lineNo);
            return fail();
        }
        // A bare "CU" uses the level of the default type; a named type overwrites it in
        // checkCU_type.
        int level = cu.defaultType;
        if (named && !checkCU_type(type.c_str(), file, lineNo, 0, &level)) {
            qz_logMsg(LOG_WARNING,
                      "%s: File %s in section Queue ending at line %d: The type <%s> is not "
                      "defined in COMPUTE_UNIT_TYPES in qzb.params. Ignoring line.",
                      "checkCU_exclusive", file, lineNo, type.c_str());
            return fail();
        }
        char *copy = nullptr;
        if (named) {
            // The copy is made before the queue is changed, so a failure here leaves the earlier
            // setting whole.
            copy = bconf::heapCopy(type);
            if (copy == nullptr) {
                bconf::noMemory("checkCU_exclusive", "malloc", type.size() + 1);
                return -1;
            }
        }
        queue->policyFlags |= bit;
        queue->cuExclusive = level;
        // The queue owns this text, so it must be null or heap memory on entry. A bare "CU" stores
        // null, which drops a type name left by an earlier line.
        free(queue->computeUnitExclusive);
        queue->computeUnitExclusive = copy;
        return 0;
    } catch (const std::bad_alloc &) {
        bconf::noMemoryCall("checkCU_exclusive", "malloc");
        return -1;
    }
}

} // extern "C"
