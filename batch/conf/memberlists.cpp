// Queue and partition member lists.
#include "batch/conf/memberlists.h"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "base/net/hostcache.h"
#include "base/runtime/errors.h"
#include "base/runtime/log.h"
#include "base/port/port_identity.h"
#include "batch/api/qzberr.h"
#include "batch/conf/confutil.h"
#include "batch/conf/groupmember.h"
#include "batch/conf/listbuilder.h"
#include "batch/conf/queueattrs.h"
#include "batch/conf/queuelists.h"
#include "batch/conf/wordlist.h"

namespace
{

constexpr const char *kRoutine = "parseGroups";
constexpr int kConfError = 98;
constexpr int kNameSize = 1025;

bool knownUser(const char *name)
{
    // The look-up may change qzerrno for an unknown name, which is no error here, so the caller's
    // value is put back.
    const int saved = qzerrno;
    const bool known = getpwqzmuserEnh(name) != nullptr;
    qzerrno = saved;
    return known;
}

// Thrown when memory runs out: the list ends with NULL.
struct NoMemory {
};

// The list as written, kept in step with refusals.
class Written
{
  public:
    explicit Written(char **ref) : ref_(ref) {}
    void remove(const std::string &word)
    {
        // Without a written list there is nothing to keep in step, and refusals then affect just
        // the parsed list.
        if (ref_ != nullptr && *ref_ != nullptr)
            removeListWord(ref_, word.c_str(), 0);
    }

  private:
    char **ref_;
};

// "+N" (and "++..N") preference suffixes; false when the suffix is bad. name is cut.
bool cutPreference(std::string &name, bool *hadPlus)
{
    *hadPlus = false;
    const size_t n = name.size();
    // The one-digit form: "h1+2" becomes "h1", while "h1++2" is refused by the check on the
    // character before the plus.
    if (n > 2 && name[n - 2] == '+' && isdigit(static_cast<unsigned char>(name[n - 1]))) {
        *hadPlus = true;
        if (name[n - 3] == '+')
            return false;
        name.resize(n - 2);
        return true;
    }
    // The search starts at index 1, so a leading "+" is not taken for a suffix and the name cannot
    // be cut to nothing.
    const size_t plus = name.find('+', 1);
    if (plus == std::string::npos)
        return true;
    *hadPlus = true;
    // The general form takes a run of plus signs and then digits, either of which may end the
    // word: "h1+12", "h1++12" and "h1+" all become "h1". Something else after them, as in "h1+x",
    // makes the suffix bad.
    size_t i = plus;
    while (i < n && name[i] == '+')
        i++;
    while (i < n && isdigit(static_cast<unsigned char>(name[i])))
        i++;
    if (i != n)
        return false;
    name.resize(plus);
    return true;
}

// Checks one list word by word. Accepted words go without their decorations into scratch_, which
// serves the duplicate checks; a queue's host list is also built in result_ with the words as
// written. Refused words are logged and mostly dropped while the list goes on; a false from word()
// or a NoMemory ends it. Call run() before the first word() and finish() after the last.
class ListCheck
{
  public:
    ListCheck(const char *file, const char *suffix, int line, int kind, int options,
              char **writtenRef)
        : file_(file), suffix_(suffix), line_(line), kind_(kind), options_(options),
          writtenRef_(writtenRef), written_(writtenRef)
    {
        // The scratch group must be set up before the first word, since the duplicate check
        // already reads it.
        initGroupEntry(&scratch_);
    }
    // Frees the scratch group's members, which is why finish() hands out a copy of its member
    // list.
    ~ListCheck() { freeGroupEntry(&scratch_); }
    // A copy would hold the same scratch pointers and free them a second time.
    ListCheck(const ListCheck &) = delete;
    ListCheck &operator=(const ListCheck &) = delete;

    // false when the whole check ends with NULL.
    bool word(const std::string &w)
    {
        const bool asWritten = (options_ & READOPT_AS_WRITTEN) != 0;
        // With READOPT_AS_WRITTEN, "~h1" gives the name "h1" for look-ups and keeps "~h1" in
        // written for storing. Without it the name is the whole word and written stays empty.
        std::string name = asWritten && w[0] == '~' ? w.substr(1) : w;
        std::string written = asWritten ? w : std::string();
        // A duplicate is dropped but does not end the list, hence true.
        if (isDuplicate(name, written, w))
            return true;
        if (kind_ == MEMBERS_USERS)
            return userWord(w, name);
        if (kind_ == MEMBERS_PARTITION_HOSTS && numHostParts > 0 && inOtherPartition(name))
            return true;
        if (kind_ == MEMBERS_QUEUE_HOSTS) {
            // The length is that of the whole word, decorations included. Unlike other bad words,
            // an overlong one ends the check and the caller gets NULL.
            if (w.size() > QUEUE_HOST_WORD_MAX) {
                qzberrno = QZBE_BAD_HOST;
                qzb_perror(name.c_str());
                return false;
            }
            if (!decorations(w, name, written))
                return true;
            // Just noted here, because its effect depends on the other words; finish() settles it.
            if (name == "none") {
                none_ = true;
                return true;
            }
            if (name == "others")
                return others(w);
        }
        // Words with "@" never count as plain hosts and go with the group, partition and remote
        // names.
        if (name.find('@') != std::string::npos || !isHostName(name.c_str()))
            return nonHostWord(w, name, written);
        return hostWord(w, name, written);
    }

    // Words of one list go to one scratch group: addMember may keep what it knows between them.
    MemberRunScope run()
    {
        // User lists pass no written list to the run.
        return MemberRunScope(&scratch_, memberKind(),
                              kind_ == MEMBERS_USERS ? nullptr : writtenRef_);
    }

    char *finish(const char *list)
    {
        if (kind_ != MEMBERS_QUEUE_HOSTS) {
            // Nothing was accepted, which the caller sees as NULL rather than as an empty text.
            if (scratch_.memberList == nullptr)
                return nullptr;
            char *copy = bconf::heapCopy(scratch_.memberList);
            if (copy == nullptr)
                bconf::noMemory(kRoutine, "malloc", strlen(scratch_.memberList) + 1);
            return copy;
        }
        // "none" wins wherever it stands: "h1 none" logs an error, drops h1 and returns "none".
        if (none_) {
            if (!result_.empty()) {
                qz_logMsg(LOG_ERR,
                          "%s: file <%s> line <%d> host names <%s> should not be specified "
                          "together with \"none\", ignored",
                          kRoutine, file_, line_, list);
                qzberrno = kConfError;
            }
            return bconf::heapCopy("none");
        }
        // "others" goes into result_ but not into the scratch group, so a list with nothing else
        // accepted yields NULL.
        if (scratch_.memberList == nullptr)
            return nullptr;
        return result_.release();
    }

  private:
    int memberKind() const { return kind_ == MEMBERS_USERS ? GRP_KIND_USER : GRP_KIND_HOST; }

    void refuse(const std::string &w, const char *fmt, const char *what)
    {
        // Each fmt must take routine, file, suffix, line and what, in that order. w is the word as
        // it stood in the list, which the written list needs for the removal, while what is the
        // name shown in the message.
        qz_logMsg(LOG_ERR, fmt, kRoutine, file_, suffix_, line_, what);
        qzberrno = kConfError;
        written_.remove(w);
    }

    bool isDuplicate(const std::string &name, const std::string &written, const std::string &w)
    {
        if (kind_ == MEMBERS_USERS && skipUserDupCheck)
            return false;
        // Queue hosts are tested by name unless READOPT_AS_WRITTEN is set; all other cases use the
        // written form. That form is empty without the option, so user and partition lists then
        // get no check here. A queue word still has its suffix at this point, so "h1+2" after "h1"
        // is left for hostWord to catch.
        const bool byName = kind_ == MEMBERS_QUEUE_HOSTS && !(options_ & READOPT_AS_WRITTEN);
        const std::string &test = byName ? name : written;
        if (test.empty() || test == "~")
            return false;
        const int r = isGroupMember(test.c_str(), &scratch_, memberKind(),
                                    kind_ == MEMBERS_QUEUE_HOSTS ? 0 : 1);
        // 1 reports a repeated member and 2 a repeated cluster; they differ in the message, and
        // both drop the word.
        if (r == 1) {
            qz_logMsg(LOG_ERR,
                      "%s: File %s%s at line %d: %s group <%s> is multiply defined; ignored",
                      kRoutine, file_, suffix_, line_,
                      kind_ == MEMBERS_USERS ? "User/User" : "Host/Host", name.c_str());
            qzberrno = kConfError;
            written_.remove(w);
            return true;
        }
        if (r == 2) {
            refuse(w, "%s: File %s%s at line %d: cluster <%s> is multiply defined; ignored",
                   name.c_str());
            return true;
        }
        return false;
    }

    void addToResult(const std::string &w)
    {
        // The other kinds return the scratch group's member list and need no second text.
        if (kind_ != MEMBERS_QUEUE_HOSTS)
            return;
        if (!result_.add(w.c_str(), "in queue's HOSTS list")) {
            qz_logMsg(LOG_ERR, "%s: %s(%d) failed, %m.", kRoutine, "malloc",
                      static_cast<int>(w.size() + 1));
            qzberrno = QZBE_NO_MEM;
            // Unwinds to parseGroups, which returns NULL; a partial list is never handed out.
            throw NoMemory{};
        }
    }

    // Hands a word to the scratch group; false when it was refused.
    bool add(const std::string &word, char **textRef)
    {
        if (addMember(&scratch_, word.c_str(), memberKind(), file_, line_, "", options_, 1,
                      textRef))
            return true;
        // addMember reports refusal and lack of memory alike, so qzberrno tells them apart: a
        // refusal costs one word, lack of memory the whole list.
        if (qzberrno == QZBE_NO_MEM)
            throw NoMemory{};
        return false;
    }

    bool userWord(const std::string &w, const std::string &name)
    {
        // With options 0 no name is looked up and the word goes straight to addMember. Otherwise a
        // Unix group is sought only when the name is neither a user nor a known user group.
        if (options_ != 0 && !knownUser(name.c_str()) && findUserGroup(name.c_str()) == nullptr) {
            std::string osName = name;
            // The system knows the group without the trailing slash: "staff/" is looked up as
            // "staff". The size test keeps a lone "/" from becoming empty. name retains the slash
            // for the group made from it.
            if (osName.size() >= 2 && osName.back() == '/')
                osName.pop_back();
            struct group *grp = copyUnixGrp(getUnixGrp(osName.c_str()));
            if (grp != nullptr && (options_ & READOPT_EXPAND)) {
                const int saved = qzberrno;
                // Cleared so that QZBE_NO_MEM afterwards can only come from addUnixGrp and not
                // from an earlier word. The earlier value is put back below.
                qzberrno = 0;
                const groupConfEnt *made = addUnixGrp(grp, name.c_str(), file_, line_, "", 0);
                // Freed before the check that may throw, so the copy is not lost on that path.
                freeUnixGrp(grp);
                if (made == nullptr && qzberrno == QZBE_NO_MEM)
                    throw NoMemory{};
                qzberrno = saved;
                if (made == nullptr) {
                    qz_logMsg(LOG_WARNING,
                              "%s: File %s at line %d: No valid users defined in Unix group <%s>; "
                              "ignoring",
                              kRoutine, file_, line_, name.c_str());
                    qzberrno = kConfError;
                    // A Unix group without valid users is left out of the list.
                    return true;
                }
            } else if (grp == nullptr && name != "all") {
                qz_logMsg(LOG_WARNING,
                          "%s: File %s%s at line %d: Unknown user or user group <%s>; Maybe a "
                          "windows user or of another domain",
                          kRoutine, file_, suffix_, line_, name.c_str());
                // Just a warning: the unknown name is still added below, as it may belong to
                // another domain.
                qzberrno = kConfError;
            }
            // The expanding branch has already freed grp, so NULL is passed in that case to avoid
            // a second free. Without READOPT_EXPAND the copy is released here.
            freeUnixGrp(grp == nullptr || !(options_ & READOPT_EXPAND) ? grp : nullptr);
        }
        // The result is not needed: a refused user is skipped and lack of memory throws.
        add(w, nullptr);
        return true;
    }

    bool inOtherPartition(const std::string &name)
    {
        const groupConfEnt *g = findHostGroup(name.c_str());
        // A group of all hosts overlaps whatever partition exists, and word() calls this only when
        // there is at least one.
        if (g != nullptr && g->memberList != nullptr && strcmp(g->memberList, "all") == 0) {
            qz_logMsg(LOG_ERR,
                      "%s: File %s%s at line %d: Some hosts of host group <%s> is defined in more "
                      "than one host partition; ignoring second definition",
                      kRoutine, file_, suffix_, line_, name.c_str());
            qzberrno = kConfError;
            return true;
        }
        // One overlapping partition is enough to drop the whole word, even if it names a group
        // that overlaps just in part.
        for (int i = 0; i < numHostParts; i++)
            if (overlapsHostPart(name.c_str(), hostPartTable[i])) {
                qz_logMsg(LOG_ERR,
                          "%s: File %s%s at line %d: Host /Host group <%s> is defined in more "
                          "than one host partition; ignoring second definition",
                          kRoutine, file_, suffix_, line_, name.c_str());
                qzberrno = kConfError;
                return true;
            }
        return false;
    }

    // Preference levels and first-execution marks; false when the word is left out.
    bool decorations(const std::string &w, std::string &name, std::string &written)
    {
        bool hadPlus = false;
        if (!cutPreference(name, &hadPlus)) {
            qz_logMsg(LOG_ERR,
                      "%s: File %s%s at line %d: Host <%s> is specified with bad host preference "
                      "expression; ignored",
                      kRoutine, file_, suffix_, line_, w.c_str());
            return false;
        }
        // The "!" mark is examined only on words without a preference suffix.
        if (!hadPlus) {
            // checkFirstExecHost cuts the "!" in place and frees the word when it refuses it, so
            // it needs a heap copy of its own.
            char *copy = bconf::heapCopy(name);
            if (copy == nullptr)
                throw NoMemory{};
            // On refusal the copy is already freed and must not be touched again.
            if (checkFirstExecHost(copy, kRoutine, &line_, file_, suffix_) != 0)
                return false;
            // Takes over the cut form: "h1!" is now "h1", while the caller's w keeps the mark for
            // the result.
            name = copy;
            free(copy);
        }
        // The written form is trimmed the same way, so that the scratch group stores bare members:
        // "~h1+2" becomes "~h1".
        if (!written.empty()) {
            bool plus = false;
            if (!cutPreference(written, &plus))
                return false;
            if (!plus && !written.empty() && written.back() == '!')
                written.pop_back();
        }
        return true;
    }

    bool others(const std::string &w)
    {
        // The flag is shared with checkRepeatedAll, so a host group holding "all" and the word
        // "others" exclude each other, whichever comes first.
        if (othersSeen_) {
            qz_logMsg(LOG_ERR,
                      "%s: File %s%s at line %d: More than one <others> or host group with <all> "
                      "as its member specified; <%s> is ignored",
                      kRoutine, file_, suffix_, line_, w.c_str());
            written_.remove(w);
            return true;
        }
        addToResult(w);
        // Leaves the written list even when accepted; "others" survives in the result alone.
        written_.remove(w);
        othersSeen_ = 1;
        return true;
    }

    bool nonHostWord(const std::string &w, const std::string &name, const std::string &written)
    {
        // Look-ups use the bare name, but the stored member keeps a leading "~" if there is a
        // written form.
        const std::string &member = written.empty() ? name : written;
        if (findHostGroup(name.c_str()) != nullptr || findHostPartition(name.c_str()) != nullptr ||
            name == "all") {
            // The plain word "all" is exempt; the check concerns groups and partitions that stand
            // for all hosts.
            if (kind_ == MEMBERS_QUEUE_HOSTS && name != "all" &&
                checkRepeatedAll(name.c_str(), &othersSeen_) == -1) {
                refuse(w,
                       "%s: File %s%s at line %d: More than one host group with <all> as its "
                       "members or <others> specified; <%s> is ignored",
                       name.c_str());
                return true;
            }
            // The two lists get different forms: for "g1+2" the scratch group receives "g1" and
            // the result "g1+2". The result grows only after addMember accepted the word, which
            // keeps them in step.
            if (add(member, writtenRef_))
                addToResult(w);
            return true;
        }
        if (isRemoteHostWord(name.c_str())) {
            // The earlier duplicate check ran before the suffix was cut, so the bare remote name
            // is tested again.
            if (isGroupMember(name.c_str(), &scratch_, GRP_KIND_HOST, 0) != 0) {
                refuse(w, "%s: File %s%s at line %d: cluster <%s> is multiply defined; ignored",
                       name.c_str());
                return true;
            }
            if (add(member, writtenRef_))
                addToResult(w);
            return true;
        }
        refuse(w,
               "%s: File %s%s at line %d: Unknown host, host group or host partition <%s>; "
               "ignored",
               name.c_str());
        return true;
    }

    bool hostWord(const std::string &w, const std::string &name, const std::string &written)
    {
        char official[kNameSize];
        // The official name serves the server check only; the list keeps the name the user wrote.
        if (ns_getHostNameByName_(name.c_str(), official, sizeof official) == nullptr) {
            refuse(w, "%s: File %s%s at line %d: Host name <%s> cannot be found; ignored",
                   name.c_str());
            return true;
        }
        // Kind 1 goes on, kind 2 is refused with a message, and other kinds vanish from the
        // written list without a message or an error code.
        switch (getHostServerKind(official)) {
        case 1:
            break;
        case 2:
            refuse(w, "%s: File %s%s at line %d: Host <%s> is not a static server; ignored",
                   name.c_str());
            return true;
        default:
            written_.remove(w);
            return true;
        }
        const std::string &member = written.empty() ? name : written;
        // Sees the bare name, so "h1 h1+2" is caught here: the second word has become "h1", which
        // the scratch group already holds.
        if (isGroupMember(member.c_str(), &scratch_, GRP_KIND_HOST,
                          kind_ == MEMBERS_QUEUE_HOSTS ? 0 : 1) != 0) {
            refuse(w, "%s: File %s%s at line %d: Host name <%s> is multiply defined; ignored",
                   name.c_str());
            return true;
        }
        if (add(member, writtenRef_))
            addToResult(w);
        return true;
    }

    const char *file_;
    const char *suffix_;
    int line_;
    int kind_;
    int options_;
    char **writtenRef_;
    // Works on the same caller's pointer as writtenRef_, which is kept separately to be passed on
    // to addMember.
    Written written_;
    groupConfEnt scratch_;
    bconf::ListBuilder result_{REMOTE_QUEUE_ROOM};
    bool none_ = false;
    // An int rather than a bool because checkRepeatedAll gets its address.
    int othersSeen_ = 0;
};

} // namespace

extern "C" {

// Returns a new text that the caller owns, or NULL when there is no list, nothing was accepted or
// the check was broken off. Refused words do not show in the return value, only in the log,
// qzberrno and the written list.
char *parseGroups(const char *list, const char *fileName, const int *lineNo, const char *fileSuffix,
                  int kind, int options, char **writtenRef)
{
    const char *file = fileName != nullptr ? fileName : "";
    const char *suffix = fileSuffix != nullptr ? fileSuffix : "";
    const int line = lineNo != nullptr ? *lineNo : 0;
    if (list == nullptr)
        return nullptr;
    // At the limit the whole user list is given up, before a single word is examined.
    if (kind == MEMBERS_USERS && numUserGroups >= MAX_GROUPS) {
        qz_logMsg(LOG_ERR,
                  "%s: File %s%s at line %d: number of %s group <%d> is equal to or greater than "
                  "MAX_GROUPS <%d>; ignored the group <%s>",
                  kRoutine, file, suffix, line, "user", numUserGroups, MAX_GROUPS, list);
        qzberrno = kConfError;
        return nullptr;
    }
    try {
        ListCheck check(file, suffix, line, kind, options, writtenRef);
        // Declared after check so that it is destroyed first, while the scratch group it refers to
        // still exists.
        MemberRunScope run = check.run();
        for (const std::string &w : bconf::words(list))
            if (!check.word(w))
                return nullptr;
        return check.finish(list);
    } catch (const NoMemory &) {
        return nullptr;
    } catch (const std::bad_alloc &) {
        bconf::noMemoryCall(kRoutine, "malloc");
        return nullptr;
    }
}

int overlapsHostPart(const char *name, const hostPartEntry *partition)
{
    if (name == nullptr || partition == nullptr || partition->hostList == nullptr)
        return 0;
    const bool remote = strcmp(name, "allremote") == 0;
    // A partition of "all" overlaps with each name except "allremote", so no expansion is needed.
    if (strcmp(partition->hostList, "all") == 0)
        return remote ? 0 : 1;
    int count = 0;
    char **names = expandGrp(name, &count, GRP_KIND_HOST);
    if (names == nullptr)
        return 0;
    // A group that expands to "all" overlaps at once, and the loop below then stops at its first
    // word.
    int overlap = count > 0 && strcmp(names[0], "all") == 0 ? !remote : 0;
    try {
        for (const std::string &w : bconf::words(partition->hostList)) {
            // A partition's word may be a host or a group: each expanded name is compared with it
            // directly and, if it is a group, looked up among its members.
            const groupConfEnt *g = findHostGroup(w.c_str());
            for (int i = 0; !overlap && i < count; i++)
                overlap = hostNameEqNoDomain_(w.c_str(), names[i]) ||
                          (g != nullptr && isGroupMember(names[i], g, GRP_KIND_HOST, 1) != 0);
            if (overlap)
                break;
        }
    } catch (const std::bad_alloc &) {
    }
    // Also reached when splitting the list ran out of memory; overlap then still holds what was
    // found until then.
    releaseTextArray(names, count);
    return overlap;
}

// Cuts a trailing "!" in place and returns 1 if there was one. *unknown is cleared for a known
// host or a word with "@" and otherwise left alone, so the caller must set it to 1 beforehand.
int stripFirstExecMark(char *word, int *unknown)
{
    if (word == nullptr)
        return 0;
    const size_t n = strlen(word);
    if (n == 0 || word[n - 1] != '!')
        return 0;
    word[n - 1] = '\0';
    if (unknown != nullptr && (strchr(word, '@') != nullptr || findHostEntry(word) != nullptr))
        *unknown = 0;
    return 1;
}

// Returns 0 with word still the caller's, its mark cut, or 1 after logging, setting qzberrno and
// freeing word. The word must therefore be a heap text and must not be used after a 1.
int checkFirstExecHost(char *word, const char *caller, const int *lineNo, const char *fileName,
                       const char *fileSuffix)
{
    if (word == nullptr)
        return 0;
    int unknown = 1;
    // A word without the mark, or one naming a known host, needs no further check.
    if (!stripFirstExecMark(word, &unknown) || unknown == 0)
        return 0;
    const char *c = caller != nullptr ? caller : "";
    const char *f = fileName != nullptr ? fileName : "";
    const char *s = fileSuffix != nullptr ? fileSuffix : "";
    const int line = lineNo != nullptr ? *lineNo : 0;
    // Refusal is the default; only a word that expands to a list of hosts can clear it.
    bool refused = true;
    if (strcmp(word, "others") == 0) {
        qz_logMsg(LOG_ERR,
                  "%s: File %s%s at line %d : \"others\" specified as first execution host; "
                  "ignored.",
                  c, f, s, line);
    } else if (strcmp(word, "all") == 0) {
        qz_logMsg(LOG_ERR,
                  "%s: File %s%s at line %d : \"all\" specified as first execution host; ignored.",
                  c, f, s, line);
    } else if (findHostPartition(word) != nullptr) {
        qz_logMsg(LOG_ERR,
                  "%s: File %s%s at line %d : host partition <%s> specified as first execution "
                  "host; ignored.",
                  c, f, s, line, word);
    } else {
        int count = 0;
        char **names = expandGrp(word, &count, GRP_KIND_HOST);
        if (names == nullptr) {
            qz_logMsg(LOG_ERR,
                      "%s: File %s%s at line %d : Invalid first execution host <%s>, not a valid "
                      "host name; ignored.",
                      c, f, s, line, word);
        } else {
            refused = false;
            // A single "all" or "allremote" among the expanded names refuses the group, since it
            // names no particular host to start on.
            for (int i = 0; i < count && !refused; i++)
                refused = strcmp(names[i], "all") == 0 || strcmp(names[i], "allremote") == 0;
            if (refused)
                qz_logMsg(LOG_ERR,
                          "%s: File %s%s at line %d : host group <%s> with only \"all\" or "
                          "\"allremote\" specified as first execution host; ignored.",
                          c, f, s, line, word);
        }
        releaseTextArray(names, count);
    }
    if (!refused)
        return 0;
    qzberrno = kConfError;
    free(word);
    return 1;
}

} // extern "C"
