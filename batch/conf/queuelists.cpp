// Remote queues, NQS destinations and queue administrators.
#include "batch/conf/queuelists.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "base/net/hostcache.h"
#include "base/runtime/errors.h"
#include "base/runtime/log.h"
#include "base/runtime/util.h"
#include "base/port/port_identity.h"
#include "batch/api/qzberr.h"
#include "batch/conf/confutil.h"
#include "batch/conf/listbuilder.h"
#include "batch/conf/queueattrs.h"
#include "batch/conf/readertables.h"
#include "batch/conf/wordlist.h"

namespace
{

constexpr int kConfError = 98;
// Bit of the options of parseRemoteQ() and parseAdmins(): "allclusters" and group names are
// replaced by their members instead of being kept as words.
constexpr int kExpandAll = 2;
constexpr int kNameSize = 1025;
constexpr const char *kRemoteContext = "in queue's SEND_TO or RCV_FROM list";
constexpr const char *kAdminContext = "in queue's administrator list";

// The local cluster of the readers' cluster configuration.
const char *localCluster()
{
    return clusterConfCopy.info != nullptr ? clusterConfCopy.info->clusterName : "";
}

using ListText = bconf::ListBuilder;

// A repeat is logged but is no error: qzberrno is not set and the list stays as it is.
void repeated(const char *name, const char *context)
{
    qz_logMsg(LOG_ERR, "%s: %s is repeatedly specified %s; ignoring", "putIntoList", name,
              context != nullptr ? context : "");
}

// Appends name and a blank to *text, whose first have bytes are in use; false with the text
// freed when memory runs out.
bool appendName(char **text, int *room, size_t have, const char *name)
{
    // Counts the blank and the terminator: with "abc " in use, have is 4, and adding "de" needs 8
    // bytes.
    const size_t need = have + strlen(name) + 2;
    size_t fresh = *room > 0 ? static_cast<size_t>(*room) : 1;
    // Doubles until there is more room than needed: room 8 with need 8 grows to 16. It stops past
    // half of INT_MAX because *room is an int; if that is still too little, no allocation is tried
    // and the call fails below.
    while (need >= fresh && fresh <= static_cast<size_t>(INT_MAX) / 2)
        fresh *= 2;
    if (*text == nullptr || fresh != static_cast<size_t>(*room)) {
        char *grown = need < fresh ? static_cast<char *>(myrealloc(*text, fresh)) : nullptr;
        if (grown == nullptr) {
            bconf::noMemory("putIntoList", "myrealloc", fresh);
            // The old text is given up together with the failed growth, so the caller is not left
            // with a list that looks complete but lacks a name.
            free(*text);
            *text = nullptr;
            return false;
        }
        if (*text == nullptr)
            grown[0] = '\0';
        *text = grown;
        *room = static_cast<int>(fresh);
    }
    // The copy starts on the old terminator, so have must be the exact length of the text; a wrong
    // value would leave a gap or overwrite a name.
    memcpy(*text + have, name, strlen(name));
    (*text)[need - 2] = ' ';
    (*text)[need - 1] = '\0';
    return true;
}

// Builds "queue@cluster" words. For a queue named short, the word "c2" gives "short@c2" and
// "q1@c2" stays "q1@c2". A bad word is reported and skipped, and null comes back when no word was
// good or memory ran out.
char *remoteQueues(const char *queue, const char *value, const char *file, int line,
                   const char *section, int options)
{
    ListText list(REMOTE_QUEUE_ROOM);
    bool added = false;
    for (const std::string &w : bconf::words(value)) {
        const size_t at = w.find('@');
        const std::string q = at == std::string::npos ? queue : w.substr(0, at);
        const std::string cluster = at == std::string::npos ? w : w.substr(at + 1);
        std::vector<std::string> names;
        if (cluster == "allclusters") {
            if (options & kExpandAll) {
                for (int i = 0; i < clusterList.numClusters; i++)
                    names.push_back(q + "@" + clusterList.clusterNames[i]);
            } else {
                names.push_back(q + "@allclusters");
            }
        } else {
            // The name that findCluster() returns is the one stored and compared, not the text of
            // the word.
            const char *known = findCluster(cluster.c_str());
            if (known == nullptr) {
                qz_logMsg(LOG_ERR, "%s:File %s %s at line %d: %s is not a recognized cluster name",
                          "parseRemoteQ", file, section, line, cluster.c_str());
                qzberrno = kConfError;
                continue;
            }
            // A queue cannot have its own cluster as a remote one, so the word is dropped like an
            // unknown cluster.
            if (strcmp(known, localCluster()) == 0) {
                qz_logMsg(LOG_ERR, "%s:File %s %s at line %d: %s is my cluster.", "parseRemoteQ",
                          file, section, line, cluster.c_str());
                qzberrno = kConfError;
                continue;
            }
            names.push_back(q + "@" + known);
        }
        for (const std::string &n : names) {
            if (!list.add(n.c_str(), kRemoteContext)) {
                bconf::noMemoryCall("parseRemoteQ", "putIntoList");
                return nullptr;
            }
            // Also set for a repeated name, because add() answers true for it; the list then holds
            // that name already.
            added = true;
        }
    }
    if (!added) {
        qz_logMsg(LOG_ERR, "%s:File %s %s at line %d: No valid remote queues <%s>", "parseRemoteQ",
                  file, section, line, value);
        return nullptr;
    }
    return list.release();
}

void refuseAll(const char *file, int line)
{
    qz_logMsg(LOG_ERR,
              "%s: File %s at line %d: Reserved word <all> is not permitted in the administrator "
              "list of a queue; It will be ignored.",
              "parseAdmins", file, line);
    qzberrno = kConfError;
}

// Adds the names of a word; false when memory runs out.
bool addAdmin(ListText &list, const std::string &w, int options, const char *file, int line)
{
    // Names are tried in a fixed order: the reserved word, a user, a user group, a Unix group. A
    // user therefore hides a group of the same name.
    if (w == "all") {
        refuseAll(file, line);
        return true;
    }
    // The look-up may fail simply because the word is a group, so the error code it leaves behind
    // is undone.
    const int savedErrno = qzerrno;
    const struct passwd *pw = getpwqzmuserEnh(w.c_str());
    qzerrno = savedErrno;
    if (pw != nullptr)
        return list.add(pw->pw_name, kAdminContext);
    if (findUserGroup(w.c_str()) != nullptr) {
        if (!(options & kExpandAll))
            return list.add(w.c_str(), kAdminContext);
        int count = 0;
        const int saved = qzberrno;
        // Cleared first so that a QZBE_NO_MEM seen after the call belongs to this expansion and
        // not to something earlier.
        qzberrno = 0;
        char **names = expandGrp(w.c_str(), &count, GRP_KIND_USER);
        if (names == nullptr && qzberrno == QZBE_NO_MEM)
            return false;
        // Restored before the loop and not after it, so that the error refuseAll() sets for a
        // member called "all" is kept.
        qzberrno = saved;
        bool ok = true;
        for (int i = 0; i < count && ok; i++) {
            if (strcmp(names[i], "all") == 0)
                refuseAll(file, line);
            else
                ok = list.add(names[i], kAdminContext);
        }
        // Reached also when add() has failed, since the loop ends through ok instead of returning;
        // the array is freed either way.
        releaseTextArray(names, count);
        return ok;
    }
    if (const struct group *grp = getUnixGrp(w.c_str())) {
        if (!(options & kExpandAll))
            return list.add(w.c_str(), kAdminContext);
        // The record is overwritten by the next look-up: the members are copied first.
        std::vector<std::string> members;
        for (size_t i = 0; grp->gr_mem != nullptr && grp->gr_mem[i] != nullptr; i++)
            members.emplace_back(grp->gr_mem[i]);
        for (const std::string &m : members)
            if (!list.add(m.c_str(), kAdminContext))
                return false;
        return true;
    }
    qz_logMsg(LOG_WARNING,
              "%s: File %s at line %d: Unknown user or user group name <%s>; Maybe a windows user "
              "or of another domain.",
              "parseAdmins", file, line, w.c_str());
    // With options the unknown name is left out and qzberrno is set; with options 0 it is kept as
    // written and the warning is all that happens.
    if (options != 0) {
        qzberrno = kConfError;
        return true;
    }
    return list.add(w.c_str(), kAdminContext);
}

} // namespace

// After release() or a failed add() text_ is null, so nothing is freed twice.
bconf::ListBuilder::~ListBuilder()
{
    free(text_);
}

// names_ mirrors the words in text_, so a repeat is found without searching the text. An empty
// name bypasses the set and is appended as a lone blank, matching putIntoList(), for which an
// empty name is not a repeat either.
bool bconf::ListBuilder::add(const char *name, const char *context)
{
    if (name == nullptr)
        return true;
    // Names are words: no blank inside, so a repeat is an equal name.
    if (name[0] != '\0' && !names_.insert(name).second) {
        repeated(name, context);
        return true;
    }
    // appendName() has freed the text by now, so length and names are reset to match; otherwise
    // later names would be written at an offset that no longer exists.
    if (!appendName(&text_, &room_, length_, name)) {
        length_ = 0;
        names_.clear();
        return false;
    }
    // The extra 1 is the blank: after "ab" and "cd" the length is 6, the same as strlen of the
    // text.
    length_ += strlen(name) + 1;
    return true;
}

// Hands the text to the caller, who frees it, and leaves an empty builder. The result is null when
// nothing was added.
char *bconf::ListBuilder::release()
{
    char *t = text_;
    text_ = nullptr;
    length_ = 0;
    names_.clear();
    return t;
}

extern "C" {

int isInList(const char *text, const char *name)
{
    if (text == nullptr || name == nullptr || text[0] == '\0' || name[0] == '\0')
        return 0;
    return bconf::hasWord(text, name) ? 1 : 0;
}

// The form of ListBuilder::add() for callers that hold the text themselves; it searches and
// measures the whole text at each call. The text may move when it grows, so older pointers into it
// must not be used. After a failure *text is null.
char *putIntoList(char **text, int *room, const char *name, const char *context)
{
    if (text == nullptr || room == nullptr)
        return nullptr;
    if (name == nullptr)
        return *text;
    if (isInList(*text, name)) {
        repeated(name, context);
        return *text;
    }
    return appendName(text, room, *text != nullptr ? strlen(*text) : 0, name) ? *text : nullptr;
}

char *parseRemoteQ(char **queueName, const char *value, const char *fileName, int lineNo,
                   const char *sectionText, int options)
{
    const char *file = fileName != nullptr ? fileName : "";
    const char *section = sectionText != nullptr ? sectionText : "";
    // The strings and vectors used below can throw, and the exception is turned into a null result
    // so that it does not leave a function with C linkage.
    try {
        if (value == nullptr || bconf::words(value).empty()) {
            qz_logMsg(LOG_ERR, "%s:File %s %s at line %d: No remote queues defined", "parseRemoteQ",
                      file, section, lineNo);
            return nullptr;
        }
        const char *queue = queueName != nullptr && *queueName != nullptr ? *queueName : "";
        return remoteQueues(queue, value, file, lineNo, section, options);
    } catch (const std::bad_alloc &) {
        bconf::noMemoryCall("parseRemoteQ", "malloc");
        return nullptr;
    }
}

int parseNqsQueues(queueInfoEnt *queue, const char *value, const char *fileName, const int *lineNo)
{
    if (queue == nullptr || value == nullptr)
        return 0;
    const char *file = fileName != nullptr ? fileName : "";
    const int line = lineNo != nullptr ? *lineNo : 0;
    try {
        std::string kept;
        int count = 0;
        for (const std::string &w : bconf::words(value)) {
            const size_t at = w.find('@');
            // Both sides of the '@' must be there: "q1", "@h1" and "q1@" are refused, and the
            // remaining words are still read.
            if (at == std::string::npos || at == 0 || at + 1 == w.size()) {
                qz_logMsg(LOG_ERR,
                          "%s: File %s in section Queue ending at line %d: Bad destination word "
                          "definition <%s>; ignored",
                          "parseNqsQueues", file, line, w.c_str());
                qzberrno = kConfError;
                continue;
            }
            char official[kNameSize];
            // The host is stored under its official name, so the text in the queue can differ from
            // the word in the file.
            if (ns_getHostNameByName_(w.c_str() + at + 1, official, sizeof official) == nullptr) {
                qz_logMsg(LOG_ERR,
                          "%s: File %s in section Queue ending at line %d: Bad host name in "
                          "destination word definition <%s>; ignored",
                          "parseNqsQueues", file, line, w.c_str());
                qzberrno = kConfError;
                continue;
            }
            kept += w.substr(0, at) + "@" + official + " ";
            count++;
        }
        // Without a good destination the queue keeps its former list, and Q_ATTRIB_NQS is not set.
        if (count == 0)
            return 0;
        // Copied before the old list is freed, so running out of memory leaves the queue
        // unchanged.
        char *text = bconf::heapCopy(kept);
        if (text == nullptr) {
            bconf::noMemory("parseNqsQueues", "malloc", kept.size() + 1);
            return -1;
        }
        free(queue->nqsQueues);
        queue->nqsQueues = text;
        queue->policyFlags |= Q_ATTRIB_NQS;
        return count;
    } catch (const std::bad_alloc &) {
        bconf::noMemoryCall("parseNqsQueues", "malloc");
        return -1;
    }
}

char *parseAdmins(const char *value, int options, const char *fileName, const int *lineNo)
{
    if (value == nullptr) {
        qz_logMsg(LOG_ERR, "%s: %s is Null", "parseAdmins", "admins");
        return nullptr;
    }
    const char *file = fileName != nullptr ? fileName : "";
    const int line = lineNo != nullptr ? *lineNo : 0;
    try {
        ListText list(ADMIN_LIST_ROOM);
        for (const std::string &w : bconf::words(value))
            if (!addAdmin(list, w, options, file, line)) {
                qz_logMsg(LOG_ERR, "%s: %s() failed.", "parseAdmins", "expandGrp");
                // Set here for every failed addAdmin(), so the caller sees lack of memory
                // whichever step failed.
                qzberrno = QZBE_NO_MEM;
                return nullptr;
            }
        // An empty list, as when "all" was the one word, gives an empty heap text and not null;
        // null is kept for a missing value or lack of memory. The caller frees either text.
        if (list.empty()) {
            char *none = static_cast<char *>(calloc(1, 1));
            if (none == nullptr)
                bconf::noMemory("parseAdmins", "malloc", 1);
            return none;
        }
        return list.release();
    } catch (const std::bad_alloc &) {
        bconf::noMemoryCall("parseAdmins", "malloc");
        return nullptr;
    }
}

} // extern "C"
