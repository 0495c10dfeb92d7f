// The hostpartition section: a named set of hosts shared among users.
#include "batch/conf/hostpart.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "base/conf/sections.h"
#include "base/runtime/log.h"
#include "base/runtime/util.h"
#include "batch/api/qzberr.h"
#include "batch/conf/confutil.h"
#include "batch/conf/hvalues.h"
#include "batch/conf/memberlists.h"
#include "batch/conf/neghosts.h"
#include "batch/conf/shares.h"

namespace
{

// Reads one hostpartition section into a hostPartEntry and moves that entry into the global
// partition table. do_hPartition builds a Partition on the stack, whose read() takes the key
// values, checks the name, resolves the host list, parses the shares and last calls addHpart. The
// entry owns its heap texts until addHpart hands them to the table; on any earlier return the
// destructor frees them. Refusals log a message, set qzberrno to 98 and give 0, so the caller can
// go on with the next section.
constexpr const char *kRoutine = "do_hPartition";
constexpr int kConfError = 98;
constexpr const char *kSuffix = " in section Hostpartition ending";

// Indexes into keys_, so the order here must stay that of the first three rows there.
enum { NAME, HOSTS, SHARES };

// Frees a heap text on every path.
struct HeapText {
    char *p = nullptr;
    ~HeapText() { free(p); }
};

// Looks for a space or a tab; other white space is not tested.
bool hasBlank(const char *s)
{
    return strchr(s, ' ') != nullptr || strchr(s, '\t') != nullptr;
}

// The tests run in order and the first that fails decides the message. The null and empty test has
// to come first, because the later ones read the name's characters.
bool checkName(const char *name, const char *file, int line)
{
    // The name is passed even to a format that has no place for it; printf-style calls ignore
    // surplus arguments. Returning false lets each test end with a single return.
    auto refuse = [&](const char *fmt, const char *arg = nullptr) {
        qz_logMsg(LOG_ERR, fmt, kRoutine, file, line, arg);
        qzberrno = kConfError;
        return false;
    };
    if (name == nullptr || name[0] == '\0')
        return refuse("%s: File %s in section HostPartition ending at line %d: Host partition "
                      "name is not given; ignoring section");
    if (hasBlank(name))
        return refuse("%s: File <%s> in section <HostPartition> ending at line <%d>: Host "
                      "partition name <%s> has a space; ignoring section",
                      name);
    // Reserved words are compared with exact case.
    if (strcmp(name, "all") == 0 || strcmp(name, "default") == 0 || strcmp(name, "others") == 0)
        return refuse("%s: File <%s> in section <HostPartition> ending at line <%d>: Host "
                      "partition name <%s> conflicts whith reserved word <all/default/others>; "
                      "ignoring section",
                      name);
    // Handled apart from refuse() because the message needs the offending character as well as the
    // name.
    if (const char *bad = strpbrk(name, "[]")) {
        qz_logMsg(LOG_ERR,
                  "%s: File %s at line %d:  Invalid character <%c> is used in partation name "
                  "<%s>. Ignoring line.",
                  kRoutine, file, line, *bad, name);
        qzberrno = kConfError;
        return false;
    }
    if (isHostName(name) || findHostGroup(name) != nullptr)
        return refuse("%s: File %s in section HostPartition ending at line %d: Host partition "
                      "name <%s> conflicts with host name or other group name; ignoring section",
                      name);
    // A name of 59 characters passes and one of 60 is refused.
    if (strlen(name) > HPART_NAME_MAX)
        return refuse("%s: File %s in section HostPartition ending at line %d: Host partion "
                      "name <%s> too long; ignoring section",
                      name);
    // The partition read first keeps the name; the later section is dropped.
    if (findHostPartition(name) != nullptr)
        return refuse("%s: File %s at line %d: Host partition name <%s> multiply specified; "
                      "ignoring line",
                      name);
    // Partitions and host groups share one limit, so many groups leave less room for partitions.
    // The test runs before the add, so the sum can reach MAX_GROUPS but a partition cannot take it
    // beyond.
    if (numHostParts + numHostGroups >= MAX_GROUPS) {
        qz_logMsg(LOG_ERR,
                  "%s: File %s at line %d: Number of host group and host partition  <%d> is "
                  "equal to or greater than MAX_GROUPS <%d>; ignoring host partition <%s>",
                  kRoutine, file, line, numHostParts + numHostGroups, MAX_GROUPS, name);
        qzberrno = kConfError;
        return false;
    }
    return true;
}

class Partition
{
  public:
    Partition(ConfHandle *conf, const char *file, int *lineNo, int options)
        : conf_(conf), file_(file), lineNo_(lineNo), options_(options)
    {
        // The entry must be zeroed before read() can return early, since the destructor frees its
        // pointers whatever was filled in.
        initHostPartEntry(&entry_);
    }
    ~Partition()
    {
        // After a successful addHpart the entry holds no pointers, so this frees nothing that the
        // table now owns. After a refusal it frees the texts and shares gathered so far.
        keyTableFreeValues_(keys_);
        freeHostPartEntry(&entry_);
    }
    // Two copies would free the same key values and entry texts twice.
    Partition(const Partition &) = delete;
    Partition &operator=(const Partition &) = delete;

    // Returns 1 once the partition is in the table, else 0. The line counter belongs to the caller
    // and moves on as lines are read, so messages show where reading stood.
    int read()
    {
        const char *line = confGetNextLine_(conf_, lineNo_, 1);
        if (line == nullptr)
            return refuse(LOG_ERR, "%s: File %s at line %d, premature EOF");
        // An End line straight after Begin means there is nothing to add; it is logged as a
        // warning but still sets qzberrno to 98.
        if (checkSectionEnd_(line, file_, lineNo_, "hostpartition"))
            return refuse(LOG_WARNING, "%s: File %s at line %d: Empty %s section", "hostpartition");
        if (strchr(line, '=') == nullptr)
            return refuse(LOG_ERR, "%s: File %s at line %d: Vertical format not supported; use "
                                   "horizontal format; section ignored");
        if (readHvalues_conf(keys_, line, conf_, file_, lineNo_, 0, "hostpartition") < 0) {
            // Returns without refuse(), which would overwrite the out-of-memory code with 98 and
            // let the caller carry on as after a bad section.
            if (qzberrno == QZBE_NO_MEM)
                return 0;
            return refuse(LOG_ERR, "%s: File <%s> in section <HostPartition> ending at line "
                                   "<%d>: Incorrect section; ignored");
        }
        if (!checkName(keys_[NAME].value, file_, *lineNo_))
            return 0;
        // Copied before the hosts are handled, because resolveExclusions names the partition in
        // its messages.
        snprintf(entry_.hostPartName, sizeof entry_.hostPartName, "%s", keys_[NAME].value);
        // A section without HOSTS covers all hosts.
        std::string hosts = keys_[HOSTS].value != nullptr ? keys_[HOSTS].value : "all";
        // Stays null unless exclusions are resolved; then it holds the text from before the
        // replacement, used for hostsWritten below.
        HeapText written;
        // With READOPT_AS_WRITTEN the "~" words stay in the list and go on to parseGroups
        // unresolved.
        if (hosts.find('~') != std::string::npos && !(options_ & READOPT_AS_WRITTEN)) {
            int r = resolveExclusions(hosts, &written);
            // Results of -2 or lower were already logged and given a code; -1 still needs its
            // out-of-memory code set here.
            if (r <= -2)
                return 0;
            if (r == -1) {
                qzberrno = QZBE_NO_MEM;
                return 0;
            }
        }
        // A list with "all" and no exclusion is stored as it stands, without parseGroups. It is
        // accepted only while the table is empty, since a partition of all hosts would overlap one
        // read earlier.
        if (listHasAll(hosts.c_str()) && hosts.find('~') == std::string::npos) {
            if (numHostParts > 0)
                return refuse(LOG_ERR, "%s: File %s in section HostPartition ending at line %d: "
                                       "Hosts are repeatedly used; ignoring section");
            entry_.hostList = bconf::heapCopy(hosts);
            entry_.hostsWritten = putstr_("all");
            // If just one of the two copies succeeded, the destructor still frees it.
            if (entry_.hostList == nullptr || entry_.hostsWritten == nullptr) {
                bconf::noMemoryCall(kRoutine, "malloc");
                return 0;
            }
        } else {
            // Keeps the user's own wording, exclusions included, where hostList gets the resolved
            // names. It must be set before parseGroups, which receives its address.
            entry_.hostsWritten = putstr_(written.p != nullptr ? written.p : hosts.c_str());
            if (entry_.hostsWritten == nullptr) {
                bconf::noMemoryCall(kRoutine, "malloc");
                return 0;
            }
            entry_.hostList = parseGroups(hosts.c_str(), file_, lineNo_, kSuffix,
                                          MEMBERS_PARTITION_HOSTS, options_, &entry_.hostsWritten);
            if (entry_.hostList == nullptr) {
                if (qzberrno == QZBE_NO_MEM)
                    qz_logMsg(LOG_ERR, "%s: %s() failed, %m.", kRoutine, "malloc");
                return 0;
            }
        }
        // Shares come first because addHpart empties the entry; a section whose shares are refused
        // never reaches the table.
        return shares() ? addHpart(&entry_, file_, *lineNo_) : 0;
    }

  private:
    // Gives 0 so that read() can log, set the code and leave in one statement.
    int refuse(int level, const char *fmt, const char *arg = nullptr)
    {
        qz_logMsg(level, fmt, kRoutine, file_, *lineNo_, arg);
        qzberrno = kConfError;
        return 0;
    }

    // The "~" words resolved; the text as written is kept in *written. The resolver's result.
    int resolveExclusions(std::string &hosts, HeapText *written)
    {
        const char *name = entry_.hostPartName;
        qz_logMsg(LOG_DEBUG, "resolveBatchNegHosts in do_hPartition: '%s':the string is '%s'", name,
                  hosts.c_str());
        // The copy is made before the call because the resolver is given the address of this text
        // as well as the list.
        written->p = bconf::heapCopy(hosts);
        if (written->p == nullptr)
            return -1;
        char *out = nullptr;
        const int r = resolveBatchNegHosts(hosts.c_str(), &out, 0, &written->p);
        if (r > 0) {
            qz_logMsg(LOG_DEBUG,
                      "resolveBatchNegHosts in do_hPartition: '%s':the string is replaced with "
                      "'%s'",
                      name, out);
        } else if (r == 0) {
            // Nothing matched the exclusion, yet the list is still replaced and the partition can
            // still be added; the 98 in qzberrno only records the warning.
            qz_logMsg(LOG_WARNING,
                      "%s: File %s at line %d: there are no hosts found to exclude, replaced "
                      "with '%s'",
                      kRoutine, file_, *lineNo_, out);
            qzberrno = kConfError;
        } else if (r != -1) {
            // For -3 this line gives the particular cause and the general message follows; the
            // other failures log just the general one.
            if (r == -3)
                qz_logMsg(LOG_WARNING,
                          "%s: '%s': '%s' The result is that all the hosts are to be excluded.",
                          kRoutine, name, hosts.c_str());
            qz_logMsg(LOG_WARNING,
                      "%s: File %s at line %d: No valid member in group <%s>; ignoring line",
                      kRoutine, file_, *lineNo_, name);
            qzberrno = kConfError;
            return -2;
        }
        if (r >= 0) {
            // The caller's list changes only when the resolver succeeded, and a null result
            // becomes an empty list.
            hosts = out != nullptr ? out : "";
            free(out);
        }
        return r;
    }

    // Fills the entry's userShares from USER_SHARES, or from a default when the key is missing.
    // False means the section must not be added.
    bool shares()
    {
        const char *value = keys_[SHARES].value;
        if (value != nullptr) {
            // Only the first non-blank character is checked here: "  [u1, 2]" passes and "u1, 2"
            // is refused. A blank value passes too and is left to the parser.
            const char *p = value;
            while (*p == ' ' || *p == '\t')
                p++;
            if (*p != '\0' && *p != '[') {
                refuse(LOG_ERR,
                       "%s: File %s in section HostPartition ending at line %d: USER_SHARES "
                       "syntax not valid. <%s> in USER_SHARES has missing or mismatched square "
                       "brackets; ignoring section",
                       value);
                return false;
            }
        }
        // Without USER_SHARES the default holder gets one share. The std::string gives the parser
        // a writable buffer of its own.
        std::string text = value != nullptr ? value : "[default, 1]";
        char **holders = nullptr;
        int *values = nullptr;
        const int n = qzb_parseShares(text.data(), file_, lineNo_, &holders, &values, kSuffix,
                                      nullptr, options_);
        if (n < 0 && qzberrno == QZBE_NO_MEM)
            return false;
        // Frees the parser's two arrays and the holder names still in them on each return below. A
        // negative n becomes 0, so the loop then frees no names.
        struct Lists {
            char **h;
            int *v;
            int n;
            ~Lists()
            {
                for (int i = 0; i < n; i++)
                    free(h[i]);
                free(h);
                free(v);
            }
        } lists{holders, values, n > 0 ? n : 0};
        if (n <= 0 || entry_.hostList == nullptr) {
            refuse(LOG_ERR, "%s: File %s in section HostPartition ending at line %d: No valid "
                            "host and/or user are defined; ignoring section");
            return false;
        }
        // Used just for the size in the failure message.
        const size_t bytes = static_cast<size_t>(n) * sizeof(hostPartShare);
        entry_.userShares =
            static_cast<hostPartShare *>(calloc(static_cast<size_t>(n), sizeof(hostPartShare)));
        if (entry_.userShares == nullptr) {
            bconf::noMemory(kRoutine, "malloc", bytes);
            return false;
        }
        // Each name moves from the parser's array to the entry. Nulling the old slot stops Lists
        // from freeing it, and raising numUserShares in step keeps the count equal to the names
        // the entry owns.
        for (int i = 0; i < n; i++) {
            entry_.userShares[i].shareHolder = holders[i];
            entry_.userShares[i].share = values[i];
            holders[i] = nullptr;
            entry_.numUserShares = i + 1;
        }
        return true;
    }

    ConfHandle *conf_;
    const char *file_;
    int *lineNo_;
    int options_;
    hostPartEntry entry_;
    // The last row, with a null name, ends the table, which is passed to the key functions without
    // a length.
    ConfKeyRow keys_[4] = {{"HPART_NAME", nullptr, -1},
                           {"HOSTS", nullptr, -1},
                           {"USER_SHARES", nullptr, -1},
                           {nullptr, nullptr, -1}};
};

} // namespace

extern "C" {

// Zero bytes give null pointers and a count of 0, a state that freeHostPartEntry accepts.
void initHostPartEntry(hostPartEntry *entry)
{
    if (entry == nullptr)
        return;
    memset(entry, 0, sizeof *entry);
}

// Clears the pointers and the count after freeing, so a second call on the same entry does no
// harm. The partition name is left in place.
hostPartEntry *freeHostPartEntry(hostPartEntry *entry)
{
    if (entry == nullptr)
        return nullptr;
    free(entry->hostList);
    for (int i = 0; i < entry->numUserShares && entry->userShares != nullptr; i++)
        free(entry->userShares[i].shareHolder);
    free(entry->userShares);
    free(entry->hostsWritten);
    entry->hostList = entry->hostsWritten = nullptr;
    entry->userShares = nullptr;
    entry->numUserShares = 0;
    return entry;
}

// Moves the contents by a shallow copy, so afterwards the texts have one owner, the table. If
// memory runs out the entry's contents are freed here and the count of partitions stays as it was.
int addHpart(hostPartEntry *entry, const char *, int)
{
    if (entry == nullptr)
        return 0;
    if (numHostParts >= hostPartCapacity) {
        // The capacity goes 5, 10, 20 and so on, so adding many partitions needs few
        // reallocations.
        const int capacity = hostPartCapacity == 0 ? 5 : hostPartCapacity * 2;
        const size_t bytes = static_cast<size_t>(capacity) * sizeof(hostPartEntry *);
        auto **grown = static_cast<hostPartEntry **>(myrealloc(hostPartTable, bytes));
        if (grown == nullptr) {
            bconf::noMemory("addHpart", "myrealloc", bytes);
            freeHostPartEntry(entry);
            return 0;
        }
        // Stored only after the growth succeeded, so that pointer and capacity always change
        // together.
        hostPartTable = grown;
        hostPartCapacity = capacity;
    }
    auto *added = static_cast<hostPartEntry *>(malloc(sizeof(hostPartEntry)));
    if (added == nullptr) {
        bconf::noMemory("addHpart", "malloc", sizeof(hostPartEntry));
        freeHostPartEntry(entry);
        return 0;
    }
    *added = *entry;
    // The table's entry owns the texts now.
    initHostPartEntry(entry);
    // Zeroing also wiped the name; it is put back from the table's copy, so the caller's entry
    // still tells which partition was added.
    snprintf(entry->hostPartName, sizeof entry->hostPartName, "%s", added->hostPartName);
    // The count goes up together with the store, so slots below numHostParts hold complete
    // entries.
    hostPartTable[numHostParts++] = added;
    return 1;
}

// The result of read() is fixed before p is destroyed, so the cleanup cannot change it. Null conf
// or lineNo gives 0 without a message.
int do_hPartition(ConfHandle *conf, const char *fileName, int *lineNo, int options)
{
    if (conf == nullptr || lineNo == nullptr)
        return 0;
    Partition p(conf, fileName != nullptr ? fileName : "", lineNo, options);
    return p.read();
}

} // extern "C"
