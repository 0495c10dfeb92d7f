// Group members: the checks of each member word, operating-system groups made user groups,
// whole member values, pattern members and compute-unit member texts.
#include "batch/conf/groupmember.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <new>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/net/hostcache.h"
#include "base/runtime/errors.h"
#include "base/runtime/log.h"
#include "base/runtime/util.h"
#include "base/port/port_identity.h"
#include "batch/api/qzberr.h"
#include "batch/conf/computeunit.h"
#include "batch/conf/confutil.h"
#include "batch/conf/hostpattern.h"
#include "batch/conf/queueattrs.h"
#include "batch/conf/wordlist.h"

namespace
{

// Turns the words of a group's member value into its member list, checking each as a user, host or
// nested group on the way. A group has two texts: the member text, from which refused words are
// struck, and the member list, to which accepted words are appended. A run object remembers
// lengths and an index of the list between words, and a thread-local pointer lets single-word
// calls share the run opened for a whole value. An operating-system group met as a member can
// become a user group itself, which leads back into the same code with a nested run. Pattern words
// are compiled separately.
constexpr int kConfError = 98;
constexpr int kNameSize = 1025;
constexpr size_t kMaxUserName = 512;

const char *orEmpty(const char *s)
{
    return s != nullptr ? s : "";
}

bool knownUser(const char *name)
{
    // A name the database does not know is an answer here, not an error.
    const int saved = qzerrno;
    const bool known = getpwqzmuserEnh(name) != nullptr;
    qzerrno = saved;
    return known;
}

// What addMember knows of one group between its words: whether the member text is already
// written as its words, the member list's length and room, and its words for the duplicate test.
// Without it each word re-splits both texts and a value of n words costs n * n. A run lives for
// one call, or for a whole member value (MemberRunScope); it is checked against the group at
// every word and starts afresh when something else changed the texts. The member text's words
// are never kept: others rewrite that text between words, and the new text may be given the old
// one's address.
} // namespace

class MemberRun
{
  public:
    // The run owns neither the group nor the text. It keeps the address of the text pointer, so it
    // sees when somebody replaces the text.
    MemberRun(groupConfEnt *group, int kind, char **textRef)
        : group_(group), kind_(kind), textRef_(textRef)
    {
    }
    bool serves(const groupConfEnt *group, int kind, char **textRef) const
    {
        return group == group_ && kind == kind_ && textRef == textRef_;
    }
    // To be called before the other methods at every word. It compares pointers rather than
    // contents and so costs almost nothing while nobody else has replaced the texts.
    void sync()
    {
        const char *text = textRef_ != nullptr ? *textRef_ : nullptr;
        if (!synced_ || text != textSeen_) {
            textSeen_ = text;
            // Others rewrite it as its words too: met again at the same address, it still is.
            textJoined_ = text != nullptr && text == joined(bconf::words(text));
        }
        if (synced_ && group_->memberList == listSeen_)
            return;
        index_.clear();
        groupWords_.clear();
        // The group words are not looked up here; -1 makes groupWords() find them when first
        // asked.
        groupsSeen_ = -1;
        listLen_ = listRoom_ = 0;
        allRemote_ = false;
        if (const char *list = group_->memberList) {
            listLen_ = strlen(list);
            // How much was really allocated is not known for a list written elsewhere, so only its
            // own size is relied on.
            listRoom_ = listLen_ + 1;
            for (const std::string &w : bconf::words(list))
                indexWord(w);
            allRemote_ = strstr(list, "allremote") != nullptr;
        }
        listSeen_ = group_->memberList;
        synced_ = true;
    }

    // The duplicate test of a direct member: 0, 1, or 2 for a remote name in a group open to
    // every remote host.
    int directMember(const char *name, int allMatches) const
    {
        const char *list = group_->memberList;
        // A negated word is not tested, so it is never taken for a duplicate.
        if (list == nullptr || name[0] == '~')
            return 0;
        // A list that is exactly "all" already covers any further name, but only when the caller
        // asks for that reading.
        if (allMatches == 1 && listLen_ == 3 && memcmp(list, "all", 3) == 0)
            return 1;
        if (hasWord(name))
            return 1;
        return openToRemote(name) ? 2 : 0;
    }
    bool openToRemote(const char *name) const
    {
        // "allremote" covers remote host words only, and user groups have no such notion.
        return kind_ != GRP_KIND_USER && allRemote_ && isRemoteHostWord(name);
    }

    bool append(const std::string &stored)
    {
        // Counts the separating blank and the closing zero: "ab" plus "cd" needs 2 + 1 + 2 + 1 = 6
        // bytes, and the list length becomes 5.
        const size_t need = (group_->memberList == nullptr ? 0 : listLen_ + 1) + stored.size() + 1;
        if (group_->memberList == nullptr) {
            group_->memberList = bconf::heapCopy(stored);
            if (group_->memberList == nullptr) {
                bconf::noMemory("addMember", "malloc", need);
                return false;
            }
            listRoom_ = need;
        } else {
            if (need > listRoom_) {
                // Doubling keeps a long value from reallocating at every word. From 6 bytes, a
                // need of 8 gives 12, and the words after it fit until 12 is passed.
                const size_t room = std::max(need, listRoom_ * 2);
                auto *grown = static_cast<char *>(myrealloc(group_->memberList, room));
                if (grown == nullptr) {
                    bconf::noMemory("addMember", "myrealloc", room);
                    return false;
                }
                group_->memberList = grown;
                listRoom_ = room;
            }
            group_->memberList[listLen_] = ' ';
            memcpy(group_->memberList + listLen_ + 1, stored.c_str(), stored.size() + 1);
        }
        listLen_ = need - 1;
        // Recording the new address keeps the next sync() from treating this change as somebody
        // else's and indexing the list again.
        listSeen_ = group_->memberList;
        indexWord(stored);
        allRemote_ = allRemote_ || stored.find("allremote") != std::string::npos;
        return true;
    }

    // Takes the first word equal to `word` out of the member text, which is written anew.
    void remove(const char *word)
    {
        std::vector<std::string> words = textWords();
        if (words.empty())
            return;
        std::vector<char *> ptrs;
        for (std::string &w : words)
            ptrs.push_back(w.data());
        // Only one occurrence is removed. For the text "h1 h2 h1" the repeated h1 takes out the
        // first one and leaves "h2 h1".
        const int at = findWord(ptrs.data(), static_cast<int>(ptrs.size()), word, 0);
        if (at >= 0)
            words.erase(words.begin() + at);
        write(words);
    }
    // The member text written as its words, each followed by one blank.
    void rebuild()
    {
        // Nothing is written when this same text is known to be in joined form already, which
        // spares a rewrite for each host added.
        if (textRef_ == nullptr || (*textRef_ == textSeen_ && textJoined_))
            return;
        std::vector<std::string> words = textWords();
        if (!words.empty())
            write(words);
    }

    // For look-ups that do not know which member text the run was opened with.
    bool serves(const groupConfEnt *group, int kind) const
    {
        return group == group_ && kind == kind_;
    }
    // Whether name is a word of the member list, by the kind's comparison.
    bool hasWord(const char *name) const
    {
        // User names are their own keys; host names keep the word beside its key.
        auto [from, to] = index_.equal_range(key(name));
        // Sharing a key only makes host names candidates: "Node1.east" and "node1.west" both have
        // the key "node1", and hostNameEqNoDomain_ decides whether they are equal. For users the
        // key is the entire name, so a hit is already a match.
        for (auto it = from; it != to; ++it)
            if (kind_ == GRP_KIND_USER || hostNameEqNoDomain_(it->second.c_str(), name) != 0)
                return true;
        return false;
    }
    // The member words that name groups of the run's kind, looked up as each word is added;
    // again from the list when groups were added or removed since.
    const std::vector<std::string> &groupWords()
    {
        // A change in the number of groups means a word may have become, or ceased to be, a group
        // name, so all words are looked up again.
        if (groupsSeen_ != groupCount()) {
            groupsSeen_ = groupCount();
            groupWords_.clear();
            for (const std::string &w : bconf::words(group_->memberList))
                if (isGroup(w.c_str()))
                    groupWords_.push_back(w);
        }
        return groupWords_;
    }

  private:
    static std::string joined(const std::vector<std::string> &words)
    {
        std::string out;
        for (const std::string &w : words)
            out += w + " ";
        return out;
    }
    // The member text's words as it stands now.
    std::vector<std::string> textWords() const
    {
        if (textRef_ == nullptr || *textRef_ == nullptr)
            return {};
        return bconf::words(*textRef_);
    }
    void write(std::vector<std::string> &words)
    {
        // The pointers lead into the strings of words, which must therefore stay unchanged until
        // joinWords is done.
        std::vector<char *> ptrs;
        for (std::string &w : words)
            ptrs.push_back(w.data());
        joinWords(textRef_, ptrs.data(), static_cast<int>(ptrs.size()));
        textSeen_ = *textRef_;
        textJoined_ = true;
    }
    // Host names that may be equal without their domains share the key of their first label.
    std::string key(const char *name) const
    {
        if (kind_ == GRP_KIND_USER)
            return name;
        // Lower case and a stop at the first dot: "Node1.Site" gives "node1".
        std::string k;
        for (const char *p = name; *p != '\0' && *p != '.'; p++)
            k += static_cast<char>(tolower(static_cast<unsigned char>(*p)));
        return k;
    }
    void indexWord(const std::string &w)
    {
        index_.emplace(key(w.c_str()), kind_ == GRP_KIND_USER ? std::string() : w);
        // Adds to the group words only while they are up to date. Otherwise groupWords() will
        // collect them anew from the list, this word included, and adding it here would be wasted.
        if (groupsSeen_ == groupCount() && isGroup(w.c_str()))
            groupWords_.push_back(w);
    }
    int groupCount() const { return kind_ == GRP_KIND_USER ? numUserGroups : numHostGroups; }
    bool isGroup(const char *w) const
    {
        return (kind_ == GRP_KIND_USER ? findUserGroup(w) : findHostGroup(w)) != nullptr;
    }

    groupConfEnt *group_;
    int kind_;
    char **textRef_;
    bool synced_ = false;
    const char *textSeen_ = nullptr;
    const char *listSeen_ = nullptr;
    bool textJoined_ = false; // the text at textSeen_ is its words, each followed by one blank
    size_t listLen_ = 0;
    size_t listRoom_ = 0;
    bool allRemote_ = false;
    std::unordered_multimap<std::string, std::string> index_;
    std::vector<std::string> groupWords_;
    int groupsSeen_ = -1; // the group count groupWords_ was found with; -1 not yet
};

namespace
{

// The run of the member value being added on this thread, if any.
thread_local MemberRun *activeRun = nullptr;

// Refuse and NoMemory both make the word fail, but NoMemory tells apart a failure of the machine
// from a fault in the word.
enum class Verdict { Accept, Refuse, NoMemory };

// Accepts user groups and known users at once. Other names are tried as operating-system groups,
// and a name that is unknown there too is only warned about and still accepted, though qzberrno
// becomes 98.
Verdict checkUser(groupConfEnt *group, const std::string &name, const char *file, int line,
                  const char *section, int options)
{
    groupConfEnt *ug = findUserGroup(name.c_str());
    if (ug == group) {
        qz_logMsg(LOG_ERR, "%s: File %s at line %d: Recursive member in Unix group <%s>; ignored",
                  "addMember", file, line, name.c_str());
        qzberrno = kConfError;
        return Verdict::Refuse;
    }
    if (ug != nullptr || knownUser(name.c_str()))
        return Verdict::Accept;
    std::string osName = name;
    if (osName.size() >= 2 && osName.back() == '/')
        osName.pop_back();
    // The look-up's record is overwritten by the next look-up, and addUnixGrp makes many, so the
    // record is copied and freed at the end.
    struct group *grp = copyUnixGrp(getUnixGrp(osName.c_str()));
    if (grp == nullptr) {
        if (group->groupName != nullptr)
            qz_logMsg(LOG_WARNING,
                      "%s: File %s%s at line %d: Unknown user <%s> in group <%s>; Maybe a windows "
                      "user or of another domain.",
                      "addMember", file, section, line, name.c_str(), group->groupName);
        else
            qz_logMsg(LOG_WARNING,
                      "%s: File %s%s at line %d: Unknown user or group <%s>; Maybe a windows user "
                      "or of another domain.",
                      "addMember", file, section, line, name.c_str());
        qzberrno = kConfError;
        return Verdict::Accept;
    }
    Verdict v = Verdict::Accept;
    if (options & READOPT_EXPAND) {
        // Clearing qzberrno first makes sure that a memory error seen after the call comes from
        // this call. On success the earlier value returns, so an expansion leaves no trace in it.
        const int saved = qzberrno;
        qzberrno = 0;
        if (addUnixGrp(grp, name.c_str(), file, line, section, 1) == nullptr) {
            if (qzberrno == QZBE_NO_MEM) {
                v = Verdict::NoMemory;
            } else {
                qz_logMsg(LOG_WARNING,
                          "%s: File %s at line %d: No valid users defined in Unix group <%s>; "
                          "ignored",
                          "addMember", file, line, name.c_str());
                qzberrno = kConfError;
                v = Verdict::Refuse;
            }
        } else {
            qzberrno = saved;
        }
    }
    freeUnixGrp(grp);
    return v;
}

// Unlike checkUser it also strikes a refused word from the member text. It takes both forms of the
// word: name, possibly without its '~', for look-ups, and word as written for finding it in the
// text.
Verdict checkHost(groupConfEnt *group, const std::string &name, const char *word, const char *file,
                  int line, const char *section, int options, bool *skipDup, MemberRun &list)
{
    auto refuse = [&]() {
        list.remove(word);
        qzberrno = kConfError;
        return Verdict::Refuse;
    };
    groupConfEnt *hg = findHostGroup(name.c_str());
    if (hg == group) {
        qz_logMsg(LOG_ERR, "%s: File %s at line %d: Recursive member in Unix group <%s>; ignored",
                  "addMember", file, line, name.c_str());
        return refuse();
    }
    if (hg != nullptr)
        return Verdict::Accept;
    // Once host partitions are configured, every name that is not a host group is accepted here
    // and the host checks below are not reached. A partition name also skips the duplicate test.
    if (numHostParts > 0) {
        *skipDup = findHostPartition(name.c_str()) != nullptr;
        return Verdict::Accept;
    }
    // These words do not name one host that could be resolved, or the caller has asked for no
    // check.
    if (hasRemoteHostWord(name.c_str()) || isRegExpName(name.c_str()) ||
        (options & READOPT_NO_HOST_CHECK))
        return Verdict::Accept;
    char official[kNameSize];
    if (ns_getHostNameByName_(name.c_str(), official, sizeof official) == nullptr) {
        qz_logMsg(LOG_ERR,
                  "%s: File %s%s at line %d: Bad host/group name <%s> in group <%s>; entry <%s> "
                  "ignored",
                  "addMember", file, section, line, name.c_str(), orEmpty(group->groupName),
                  name.c_str());
        return refuse();
    }
    // With no hosts loaded there is nothing to compare with, so the test applies only when
    // numHosts is above 0.
    if (numHosts > 0 && findHostEntry(official) == nullptr) {
        qz_logMsg(LOG_ERR,
                  "%s: File %s%s at line %d: Host <%s> is not used by the batch system; ignored",
                  "addMember", file, section, line, official);
        return refuse();
    }
    switch (getHostServerKind(official)) {
    case 1:
        return Verdict::Accept;
    // This kind is dropped quietly: the word leaves the text, but there is no message and qzberrno
    // keeps its value.
    case 2:
        list.remove(word);
        return Verdict::Refuse;
    default:
        qz_logMsg(LOG_ERR, "%s: File %s%s at line %d: Host <%s> is not a static server; ignored",
                  "addMember", file, section, line, official);
        return refuse();
    }
}

// Adds one word, returning 1 when it was appended and 0 otherwise. The steps run from checks to
// change: name check, duplicate test, compute-unit check, then the append, so a failing word never
// reaches the member list.
int member(groupConfEnt *group, const char *word, int kind, const char *file, int line,
           const char *section, int options, int allMatches, char **memberTextRef)
{
    MemberRun own(group, kind, memberTextRef);
    // The shared run is used only if it was opened for the same group, kind and text; a call
    // outside such a run pays for a fresh index of its own.
    MemberRun &list =
        activeRun != nullptr && activeRun->serves(group, kind, memberTextRef) ? *activeRun : own;
    list.sync();
    const char *bare = word[0] == '~' ? word + 1 : word;
    // With READOPT_AS_WRITTEN, "~h1" is looked up as "h1" but stored as "~h1"; without it the
    // look-up keeps the '~'.
    const std::string lookup = (options & READOPT_AS_WRITTEN) ? bare : word;
    const std::string stored = word;
    bool skipDup = false;
    // With options at 0 names are taken unchecked, and "all" is no name to look up.
    if (options != 0 && lookup != "all") {
        Verdict v = Verdict::Accept;
        if (kind == GRP_KIND_USER)
            v = checkUser(group, lookup, file, line, section, options);
        else
            v = checkHost(group, lookup, word, file, line, section, options, &skipDup, list);
        if (v == Verdict::NoMemory)
            return 0;
        if (v == Verdict::Refuse)
            return 0;
    }
    const bool dupTest = !(options & READOPT_NO_HOST_CHECK) && !skipDup &&
                         !(kind == GRP_KIND_USER && skipUserDupCheck);
    if (dupTest) {
        const std::string &name = (options & READOPT_AS_WRITTEN) ? stored : lookup;
        // A duplicate is struck from the text and answered with 0, but qzberrno is not set:
        // callers adding many words tell it from a memory failure and go on.
        if (list.directMember(name.c_str(), allMatches) != 0) {
            list.remove(word);
            return 0;
        }
    }
    if ((options & READOPT_COMPUTE_UNIT) && (group->groupFlags & GRP_COMPUTE_UNIT) &&
        !checkCU_member(group, lookup.c_str(), file, line, options, 1)) {
        list.remove(word);
        return 0;
    }
    if (!list.append(stored))
        return 0;
    // Host texts are brought into the form of one blank after each word; user texts stay as they
    // are.
    if (kind == GRP_KIND_HOST)
        list.rebuild();
    return 1;
}

// Takes a group out of the user-group table and its index, restoring the order of the rest.
void dropUserGroup(groupConfEnt *g)
{
    // The index must let go of the entry before it is freed.
    unindexGroup(g);
    // The group need not be the last one, as it may have been inserted before the last. Taking N
    // out of A, N, B moves B down and clears the third slot.
    for (int i = 0; i < numUserGroups; i++) {
        if (userGroupTable[i] != g)
            continue;
        for (int j = i + 1; j < numUserGroups; j++)
            userGroupTable[j - 1] = userGroupTable[j];
        userGroupTable[--numUserGroups] = nullptr;
        break;
    }
    freeGroupEntry(g);
    free(g);
}

// A copy with texts of its own for the user configuration read last.
bool publish(const groupConfEnt *g)
{
    // A group of that name is already in the result, so nothing is added and this counts as
    // success.
    for (int i = 0; i < userConfResult.numGroups; i++)
        if (userConfResult.groups[i].groupName != nullptr &&
            strcmp(userConfResult.groups[i].groupName, g->groupName) == 0)
            return true;
    const size_t size = static_cast<size_t>(userConfResult.numGroups + 1) * sizeof(groupConfEnt);
    auto *grown = static_cast<groupConfEnt *>(realloc(userConfResult.groups, size));
    if (grown == nullptr) {
        bconf::noMemory("addUnixGrp", "malloc", size);
        return false;
    }
    // Stored at once because realloc may have moved the array. The count rises only when the copy
    // is complete, so a failure below leaves an unused slot and no half-filled group.
    userConfResult.groups = grown;
    groupConfEnt &copy = grown[userConfResult.numGroups];
    initGroupEntry(&copy);
    copy.groupFlags = g->groupFlags;
    copy.cuTypeIndex = g->cuTypeIndex;
    copy.groupName = putstr_(g->groupName);
    copy.memberList = g->memberList != nullptr ? putstr_(g->memberList) : nullptr;
    copy.memberText = g->memberText != nullptr ? putstr_(g->memberText) : nullptr;
    if (copy.groupName == nullptr || (g->memberList != nullptr && copy.memberList == nullptr) ||
        (g->memberText != nullptr && copy.memberText == nullptr)) {
        freeGroupEntry(&copy);
        bconf::noMemory("addUnixGrp", "malloc", size);
        return false;
    }
    userConfResult.numGroups++;
    return true;
}

} // namespace

// Scopes nest: the run active before is kept and comes back when this one ends, as happens when a
// member of one group is itself expanded into a group.
MemberRunScope::MemberRunScope(groupConfEnt *group, int groupKind, char **memberTextRef)
    : run_(new MemberRun(group, groupKind, memberTextRef)), saved_(activeRun)
{
    activeRun = run_;
}

MemberRunScope::~MemberRunScope()
{
    activeRun = saved_;
    delete run_;
}

// Answers from the active run without splitting the list again: -1 when no run serves this group
// and kind, 1 for a direct member, 2 for a remote host covered by "allremote", else 0. Except with
// -1, groupWords receives the list's words that name groups, for a search through nested groups.
int memberRunLookup(const groupConfEnt *group, int groupKind, const char *name,
                    std::vector<std::string> *groupWords)
{
    MemberRun *run = activeRun;
    if (run == nullptr || !run->serves(group, groupKind))
        return -1;
    run->sync();
    *groupWords = run->groupWords();
    if (run->hasWord(name))
        return 1;
    return run->openToRemote(name) ? 2 : 0;
}

extern "C" {

// Returns 1 when the word was appended, 0 when it was refused, repeated or not stored for lack of
// memory; qzberrno distinguishes the last case. Exceptions stop here because callers use the C
// interface.
int addMember(groupConfEnt *group, const char *word, int groupKind, const char *fileName,
              int lineNo, const char *sectionText, int options, int allMatches,
              char **memberTextRef)
{
    if (group == nullptr || word == nullptr)
        return 0;
    try {
        return member(group, word, groupKind, orEmpty(fileName), lineNo, orEmpty(sectionText),
                      options, allMatches, memberTextRef);
    } catch (const std::bad_alloc &) {
        bconf::noMemory("addMember", "malloc", strlen(word) + 1);
        return 0;
    }
}

// Makes a user group under the written name from an operating-system group, then copies it to the
// user configuration. NULL means no group: the table is full, no member was usable, or memory ran
// out.
groupConfEnt *addUnixGrp(const struct group *osGroup, const char *writtenName, const char *fileName,
                         int lineNo, const char *sectionText, int insertBeforeLast)
{
    if (osGroup == nullptr)
        return nullptr;
    const char *file = orEmpty(fileName);
    const char *section = orEmpty(sectionText);
    const char *name = writtenName != nullptr ? writtenName : osGroup->gr_name;
    if (numUserGroups >= MAX_GROUPS) {
        qz_logMsg(LOG_ERR,
                  "addUnixGrp: File %s at line %d: numofugroups <%d> is equal to or greater than "
                  "MAX_GROUPS <%d>; ignoring the group <%s>",
                  file, lineNo, numUserGroups, MAX_GROUPS, orEmpty(osGroup->gr_name));
        return nullptr;
    }
    try {
        // The record is the look-up's and is overwritten by the next one.
        std::vector<std::string> members;
        for (size_t i = 0; osGroup->gr_mem != nullptr && osGroup->gr_mem[i] != nullptr; i++)
            members.emplace_back(osGroup->gr_mem[i]);
        groupConfEnt *g = addGroup(userGroupTable, name, &numUserGroups, insertBeforeLast);
        if (g == nullptr)
            return nullptr;
        // Held in an optional so that it can be closed before the function returns; all members
        // then share one index.
        std::optional<MemberRunScope> run(std::in_place, g, GRP_KIND_USER, &g->memberText);
        for (const std::string &m : members) {
            if (!knownUser(m.c_str())) {
                qz_logMsg(LOG_ERR,
                          "addUnixGrp: File %s%s at line %d: Bad user name <%s> in group <%s>; "
                          "ignored",
                          file, section, lineNo, m.c_str(), orEmpty(name));
                qzberrno = kConfError;
                continue;
            }
            if (!addMember(g, m.c_str(), GRP_KIND_USER, file, lineNo, section, READOPT_EXPAND, 1,
                           &g->memberText)) {
                if (qzberrno == QZBE_NO_MEM) {
                    // The run points at the group and is the active one, so it must end before the
                    // group is freed.
                    run.reset();
                    dropUserGroup(g);
                    return nullptr;
                }
                continue;
            }
            if (LogClassBits[0] & LC_TRACE)
                qz_logMsg(LOG_DEBUG, "addUnixGrp: addMember %s successful", m.c_str());
        }
        run.reset();
        // Unknown members were skipped one by one; if none is left, an empty group is taken back
        // rather than kept.
        if (g->memberList == nullptr) {
            dropUserGroup(g);
            return nullptr;
        }
        if (!publish(g))
            return nullptr;
        return g;
    } catch (const std::bad_alloc &) {
        bconf::noMemoryCall("addUnixGrp", "malloc");
        return nullptr;
    }
}

// Returns -1 only when memory runs out; refused words do not fail the value. Pattern words are
// passed over here and belong to handleRegMember.
int addAllMembers(groupConfEnt *group, const char *memberValue, const char *fileName,
                  const int *lineNo, int groupKind, int options, int allRemoteOnly,
                  int negationResult)
{
    if (group == nullptr || memberValue == nullptr)
        return 0;
    const int line = lineNo != nullptr ? *lineNo : 0;
    const bool tilde = strchr(memberValue, '~') != nullptr;
    // For hosts a '~' anywhere in the value prevents the short cut, since "all ~h1" must keep its
    // exception. "h1 all" has none and becomes simply "all".
    const bool meansAll = bconf::hasWord(memberValue, "all") &&
                          (groupKind == GRP_KIND_USER || (groupKind == GRP_KIND_HOST && !tilde));
    const bool everyHost = hasStarWord(memberValue) && !tilde;
    // True for a refused word as well, so that one bad name does not end the value; false only for
    // a memory failure.
    auto add = [&](const char *word) {
        return addMember(group, word, groupKind, fileName, line, "", options, 1,
                         &group->memberText) ||
               qzberrno != QZBE_NO_MEM;
    };
    // Copies before freeing, so a failure keeps the old text. The open run notices the new pointer
    // at its next sync().
    auto setText = [&](const char *text) {
        char *copy = putstr_(text);
        if (copy == nullptr)
            return false;
        free(group->memberText);
        group->memberText = copy;
        return true;
    };
    try {
        MemberRunScope run(group, groupKind, &group->memberText);
        if (meansAll || everyHost) {
            if (!setText(everyHost ? "* " : "all "))
                return -1;
            // "allremote" has to go in before "all": once the list is just "all", the duplicate
            // test regards every further word as covered and would strike it.
            if (bconf::hasWord(memberValue, "allremote")) {
                group->memberText = appendAllocString(group->memberText, "allremote ");
                if (!add("allremote"))
                    return -1;
            }
            return add("all") ? 0 : -1;
        }
        if (allRemoteOnly)
            return setText("allremote ") && add("allremote") ? 0 : -1;
        if (negationResult == -3)
            return 0;
        for (const std::string &w : bconf::words(memberValue)) {
            if (isRegExpName(w.c_str()))
                continue;
            // Names of 512 characters or more are left out without a message; 511 still pass.
            if (groupKind == GRP_KIND_USER && w.size() >= kMaxUserName)
                continue;
            if (!add(w.c_str()))
                return -1;
        }
        return 0;
    } catch (const std::bad_alloc &) {
        bconf::noMemoryCall("addAllMembers", "malloc");
        return -1;
    }
}

// Sorts the pattern words into those to include and those written with '~', and compiles each set
// into one expression. The caller frees the results; an output stays NULL when its set is empty or
// could not be converted. Returns -1 for null outputs or lack of memory.
int handleRegMember(const char *memberValue, char **includeOut, char **excludeOut)
{
    if (includeOut == nullptr || excludeOut == nullptr)
        return -1;
    *includeOut = *excludeOut = nullptr;
    if (memberValue == nullptr)
        return 0;
    try {
        std::string include;
        std::string exclude;
        for (const std::string &w : bconf::words(memberValue)) {
            if (!isRegExpName(w.c_str()))
                continue;
            const bool negated = w[0] == '~';
            const std::string word = negated ? w.substr(1) : w;
            const auto commas = std::count(word.begin(), word.end(), ',');
            std::string piece = " " + word;
            // A list of n commas has n + 1 items: "h[1,5]" has one comma and passes 2. If the
            // expansion yields nothing, the word is used as written.
            if (commas > 0) {
                char *list = expandBracketList(word.c_str(), static_cast<int>(commas) + 1);
                if (list != nullptr)
                    piece = list;
                free(list);
            }
            (negated ? exclude : include) += piece;
        }
        // Succeeds unless memory ran out. A text that cannot be converted leaves its output NULL
        // and whatever qzberrno the conversion set, while a successful one restores the earlier
        // value.
        auto compile = [](const std::string &text, char **out) {
            if (bconf::words(text.c_str()).empty())
                return true;
            const int saved = qzberrno;
            qzberrno = 0;
            *out = convertToRegExp(text.c_str());
            if (*out == nullptr && qzberrno == QZBE_NO_MEM)
                return false;
            if (*out != nullptr)
                qzberrno = saved;
            return true;
        };
        // The exclusions are compiled first, so when the inclusions fail it is the exclusion
        // result that must be freed; the caller then gets two NULLs.
        if (!compile(exclude, excludeOut) || !compile(include, includeOut)) {
            free(*excludeOut);
            *excludeOut = nullptr;
            return -1;
        }
        return 0;
    } catch (const std::bad_alloc &) {
        qz_logMsg(LOG_ERR, "%s: %s(%d) failed, %m.", "handleRegMember", "realloc",
                  static_cast<int>(2 * strlen(memberValue) + 1));
        qzberrno = 97;
        return -1;
    }
}

// Builds the text aside and swaps it in at the end, so an allocation exception leaves the group's
// old text in place. The result is 0 in every case and tells the caller nothing.
int buildCUMemberText(groupConfEnt *group, const char *memberValue)
{
    if (group == nullptr || memberValue == nullptr)
        return 0;
    char *text = nullptr;
    try {
        for (const std::string &w : bconf::words(memberValue)) {
            if (isRegExpName(w.c_str()))
                continue;
            // Words without '~' are copied unchecked; only exclusions are examined here.
            if (w[0] != '~') {
                addListWord(&text, w.c_str(), 0);
                continue;
            }
            const std::string name = w.substr(1);
            if (findHostGroup(name.c_str()) != nullptr) {
                addListWord(&text, w.c_str(), 0);
                continue;
            }
            char official[kNameSize];
            // An excluded host is written under its official name, so "~h1" may become "~h1.site".
            // One that does not resolve, is not among the loaded hosts or is not of server kind 1
            // is left out without a message.
            if (ns_getHostNameByName_(name.c_str(), official, sizeof official) != nullptr &&
                (numHosts == 0 || findHostEntry(official) != nullptr) &&
                getHostServerKind(official) == 1)
                addListWord(&text, (std::string("~") + official).c_str(), 0);
        }
    } catch (const std::bad_alloc &) {
        free(text);
        bconf::noMemoryCall("buildCUMemberText", "malloc");
        return 0;
    }
    free(group->memberText);
    // May be NULL when no word was kept.
    group->memberText = text;
    return 0;
}

} // extern "C"
