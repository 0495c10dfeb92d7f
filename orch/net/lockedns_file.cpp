// The hosts file of the orchestrator cache's configuration directory: loaded once into the
// name table, and searched by name and by address when the cache does not hold an answer.
// Host-name ranges (vm[1-3,7]) are the base library's notation and generator.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/net/addrpref.h"
#include "base/net/hostcache.h"
#include "base/net/hostsfile.h"
#include "base/port/port.h"
#include "base/runtime/log.h"
#include "orch/net/lockedns_internal.h"
#include "base/runtime/pathjoin.h"

namespace orchns
{

namespace
{

// Loads the hosts file into the shared name table and answers single look-ups straight from the
// file. One line reader cuts each line into fields, the address first and then names or ranges,
// and passes them to a callback that says whether to go on. The loader expands the ranges, merges
// the addresses into the table's records and sorts the lists at the end. The two searches read the
// file afresh on each call and leave the table alone. No lock is taken here, so callers must hold
// the cache lock.
std::string hostsPath()
{
    std::string path;
    return qzJoinPath_(st.confDir.c_str(), "hosts", &path) ? path : std::string();
}

// Each line's fields: the text before "#" cut at blanks; CR ends a field too, and a leading
// byte-order mark is skipped.
template <class F> bool forEachLine(const char *caller, F &&fn)
{
    std::string path = hostsPath();
    FILE *f = portFopen_(path.c_str(), "rb");
    if (f == nullptr) {
        if (tracing())
            logMsg(LOG_DEBUG, "%s: failed to open %s", caller, path.c_str());
        return false;
    }
    std::string line;
    bool first = true;
    bool more = true;
    int c = 0;
    // Stops at the end of the file or when fn answers false; a last line without a newline is
    // still handed on.
    while (more && c != EOF) {
        line.clear();
        while ((c = fgetc(f)) != EOF && c != '\n')
            line.push_back(static_cast<char>(c));
        if (first && line.compare(0, 3, "\xEF\xBB\xBF") == 0)
            line.erase(0, 3);
        first = false;
        line = line.substr(0, line.find('#'));
        std::vector<std::string> fields;
        size_t pos = 0;
        static const char blanks[] = " \t\r\v\f";
        while ((pos = line.find_first_not_of(blanks, pos)) != std::string::npos) {
            size_t end = line.find_first_of(blanks, pos);
            fields.push_back(line.substr(pos, end - pos));
            pos = end;
        }
        // Blank and comment-only lines are dropped, so the callbacks may read fields[0] without a
        // check.
        if (!fields.empty())
            more = fn(fields);
    }
    fclose(f);
    return true;
}

// An empty range list (vm[]) stands for no name at all.
bool emptyRange(const std::string &field)
{
    size_t open = field.find('[');
    return open != std::string::npos && open > 0 &&
           field.compare(open, std::string::npos, "[]") == 0;
}

// Calls fn with each name a field stands for, in order, until it answers false. Ranges that
// stand for more names than any cluster has are refused.
template <class F> void forEachName(const std::string &field, F &&fn)
{
    if (emptyRange(field))
        return;
    // The count is checked before the first name is generated, so a huge range costs one log line;
    // a range of exactly HOST_RANGE_MAX_NAMES still passes.
    if (rangeNameCount_(field.c_str()) > HOST_RANGE_MAX_NAMES) {
        logMsg(LOG_ERR, "%s: host range %s stands for more than %d names; ignored",
               "makeNameCacheFromQZMHostFile", field.c_str(), HOST_RANGE_MAX_NAMES);
        return;
    }
    // The buffer starts empty and goes back to the generator on each round, so fn gets a copy of
    // the name and cannot disturb it.
    char name[kMaxName + 1] = "";
    while (nextAlphaNumericRange(name, sizeof name, field.c_str()) != nullptr)
        if (!fn(std::string(name)))
            return;
}

// Stops the generator after one name, so vm[1-3,7] gives vm1. The result is empty when the field
// stands for no name or its range was refused.
std::string firstName(const std::string &field)
{
    std::string out;
    forEachName(field, [&](const std::string &name) {
        out = name;
        return false;
    });
    return out;
}

bool holdsAddress(const HostRecord &rec, const struct sockaddr *addr)
{
    for (const struct addrinfo *ai = rec.addresses.head; ai != nullptr; ai = ai->ai_next)
        if (ai->ai_addr != nullptr && sockaddr_cmpAddr(ai->ai_addr, addr) == 0)
            return true;
    return false;
}

// One address entry of a line, for a copy per name.
struct LineAddress {
    // After a successful parse, node points into addr of the same object, so a LineAddress must
    // not be copied or moved; records take deep copies instead.
    qzSockAddr addr{};
    struct addrinfo node {
    };
    bool parse(const std::string &text)
    {
        if (sockaddr_pton(reinterpret_cast<struct sockaddr *>(&addr), text.c_str()) != 0)
            return false;
        node.ai_family = addr.ss_family;
        node.ai_addr = reinterpret_cast<struct sockaddr *>(&addr);
        node.ai_addrlen = static_cast<socklen_t>(sockaddr_len(node.ai_addr));
        return true;
    }
};

// Hands list over to the record. The first list becomes the head and carries the official name,
// which is also used to ask for the host flags; later ones go to the tail, and the flags are then
// asked with a null name.
void insertCacheEntry(HostRecord &rec, struct addrinfo *list, const std::string &official)
{
    const char *flagsName = nullptr;
    if (rec.addresses.head == nullptr) {
        rec.addresses.reset(list);
        free(list->ai_canonname);
        list->ai_canonname = strdup(unifyOfficialName(official).c_str());
        flagsName = list->ai_canonname;
    } else {
        struct addrinfo *tail = rec.addresses.head;
        while (tail->ai_next != nullptr)
            tail = tail->ai_next;
        tail->ai_next = list;
    }
    rec.error = 0;
    rec.fromHostsFile = 1;
    askHostFlags(flagsName, now(), &rec.flags, &rec.checked);
    if (tracing()) {
        char text[1025];
        if (sockaddr_ntop(list->ai_addr, text, sizeof text, 0) == nullptr)
            strcpy(text, "<unknown>");
        logMsg(LOG_DEBUG, "%s: addrss %s is inserted into namecache  for host %s",
               "insertCacheEntry", text, rec.name.c_str());
    }
}

void loadName(const std::string &produced, const LineAddress &line, const std::string &official)
{
    NameEntry &entry = st.names[shortKey(unifyOfficialName(produced))];
    bool exact = false;
    int failed = 0;
    for (auto &rec : entry.records) {
        if (rec->name == produced)
            exact = true;
        if (hostNameEqNoDomain_(rec->name.c_str(), produced.c_str()) &&
            !holdsAddress(*rec, line.node.ai_addr)) {
            // Each record frees its own list, so each needs a separate copy.
            struct addrinfo *copy = dupAddrinfo(&line.node, &failed);
            if (copy != nullptr)
                insertCacheEntry(*rec, copy, official);
        }
    }
    // The new record waits until the loop is over, because growing entry.records inside it would
    // invalidate the iteration.
    if (!exact) {
        struct addrinfo *copy = dupAddrinfo(&line.node, &failed);
        if (copy != nullptr)
            insertCacheEntry(*appendRecord(entry, produced), copy, official);
    }
}

} // namespace

void makeNameCacheFromQZMHostFile()
{
    static const char fn[] = "makeNameCacheFromQZMHostFile";
    if (tracing())
        logMsg(LOG_DEBUG, "%s: Entering...", fn);
    if (st.hostCacheDisable || st.confDir.empty() || st.hostsFileLoaded)
        return;
    bool opened = forEachLine(fn, [&](const std::vector<std::string> &fields) {
        LineAddress line;
        if (!line.parse(fields[0])) {
            if (tracing())
                logMsg(LOG_INFO, "%s: %s() failed.", fn, "sockaddr_pton");
            return true;
        }
        std::string official;
        for (size_t i = 1; i < fields.size(); i++) {
            bool endLine = false;
            forEachName(fields[i], [&](const std::string &produced) {
                if (i == 1)
                    official = produced;
                // Reached when field 1 gave no name, as with vm[]; the aliases then have no
                // official name, so the rest of the line is dropped.
                if (official.empty()) {
                    endLine = true;
                    return false;
                }
                loadName(produced, line, official);
                return true;
            });
            if (endLine)
                break;
        }
        return true;
    });
    if (!opened)
        return;
    // Sorting waits until the whole file is read, because one record may collect addresses from
    // several lines.
    for (auto &[key, entry] : st.names)
        for (auto &rec : entry.records)
            if (rec->fromHostsFile) {
                sortAddrinfoByMask_(&rec->addresses.head,
                                    st.hasMask ? st.preferredIpMask.c_str() : nullptr);
                sortAddrinfoByFamily_(&rec->addresses.head, st.ipv6Options & 1);
            }
    // Set only after a successful open, so a missing file is tried again on the next call, while
    // an empty one counts as loaded.
    st.hostsFileLoaded = 1;
}

// Builds one node per matching line and links them into a list that belongs to the caller; NULL
// when no line gives a node.
struct addrinfo *getAiFromQZMHostFileByName(const char *name)
{
    static const char fn[] = "getAiFromQZMHostFileByName";
    if (tracing())
        logMsg(LOG_DEBUG, "%s: entering... for <%s>", fn, name != nullptr ? name : "NULL");
    if (name == nullptr || name[0] == '\0' || st.confDir.empty())
        return nullptr;
    std::vector<struct addrinfo *> found;
    forEachLine(fn, [&](const std::vector<std::string> &fields) {
        bool match = false;
        for (size_t i = 1; i < fields.size() && !match; i++)
            match = hostNameEqNoDomain_(fields[i].c_str(), name) ||
                    isInHostRange_(name, fields[i].c_str());
        if (!match || fields.size() < 2)
            return true;
        LineAddress line;
        if (!line.parse(fields[0])) {
            if (tracing())
                logMsg(LOG_ERR, "%s: sockaddr_pton() failed for <%s>", fn, fields[0].c_str());
            return true;
        }
        std::string official = firstName(fields[1]);
        if (official.empty()) {
            logMsg(LOG_ERR, "%s: nextAlphaNumericRange() failed", fn);
            return true;
        }
        int failed = 0;
        struct addrinfo *node = dupAddrinfo(&line.node, &failed);
        if (node == nullptr)
            return true;
        node->ai_canonname = strdup(official.c_str());
        if (node->ai_canonname == nullptr) {
            freeAddrList(node);
            return true;
        }
        found.push_back(node);
        return true;
    });
    if (found.empty())
        return nullptr;
    size_t best = 0;
    for (size_t i = 0; i < found.size(); i++)
        if (hostNameEqNoDomain_(found[i]->ai_canonname, name)) {
            best = i;
            break;
        }
    struct addrinfo *head = found[best];
    struct addrinfo **tail = &head->ai_next;
    for (size_t i = 0; i < found.size(); i++)
        if (i != best) {
            *tail = found[i];
            tail = &found[i]->ai_next;
        }
    *tail = nullptr;
    return head;
}

// Answers 0 with the name in buf, cut to size, or -1 with buf untouched. The first line that has
// the address and yields a name wins; a matching line without a name is logged and the search goes
// on.
int getNiFromQZMHostFileBySockaddr(const struct sockaddr *addr, char *buf, int size)
{
    static const char fn[] = "getNiFromQZMHostFileBySockaddr";
    if (tracing()) {
        char text[1025];
        bool known = addr != nullptr && sockaddr_ntop(addr, text, sizeof text, 0) != nullptr;
        logMsg(LOG_DEBUG, "%s: entering... for <%s>", fn, known ? text : "unknown");
    }
    if (addr == nullptr || (addr->sa_family != AF_INET && addr->sa_family != AF_INET6) ||
        buf == nullptr || size <= 0 || st.confDir.empty())
        return -1;
    int result = -1;
    forEachLine(fn, [&](const std::vector<std::string> &fields) {
        qzSockAddr lineAddr{};
        if (sockaddr_pton(reinterpret_cast<struct sockaddr *>(&lineAddr), fields[0].c_str()) != 0) {
            logMsg(LOG_INFO, "%s: sockaddr_pton() failed", fn);
            return true;
        }
        if (sockaddr_cmpAddrMapped(reinterpret_cast<struct sockaddr *>(&lineAddr), addr) != 0)
            return true;
        if (fields.size() < 2) {
            logMsg(LOG_ERR, "%s: %s() failed, %s", fn, "strtok", "no host name");
            return true;
        }
        std::string name = firstName(fields[1]);
        if (name.empty()) {
            logMsg(LOG_ERR, "%s: nextAlphaNumericRange() failed", fn);
            return true;
        }
        snprintf(buf, static_cast<size_t>(size), "%s", name.c_str());
        result = 0;
        return false;
    });
    return result;
}

} // namespace orchns

// The cache's range test is the base library's: one notation for both caches.
extern "C" int isInHostRange_(const char *name, const char *rangeName)
{
    return isNameInRange_(name, rangeName);
}
