// The hosts file of the configuration directory: loaded into the host-name cache, or read by
// name and by address at every call.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/net/hostcache_internal.h"
#include "base/net/hostsfile.h"
#include "base/runtime/lines.h"
#include "base/runtime/log.h"
#include "base/port/port.h"
#include "base/runtime/pathjoin.h"

using namespace nscache;

namespace
{

constexpr char kFieldSeparators[] = " \t\r\v\f";
constexpr size_t kPathSize = 1024;

// The file's path; empty when there is no directory or the path would not fit, so that a
// cut path never opens another file.
std::string hostsPath()
{
    if (settings.hostsDir == nullptr || settings.hostsDir[0] == '\0')
        return std::string();
    std::string path;
    if (!qzJoinPath_(settings.hostsDir, "hosts", &path))
        return std::string();
    return path.size() < kPathSize ? path : std::string();
}

// Closes the file however the reader leaves.
struct FileCloser {
    FILE *f;
    ~FileCloser()
    {
        if (f != nullptr)
            fclose(f);
    }
};

FILE *openHosts(const char *fn)
{
    std::string path = hostsPath();
    FILE *f = path.empty() ? nullptr : portFopen_(path.c_str(), "r");
    if (f == nullptr && traceOn())
        logMsg(LOG_DEBUG, "%s: failed to open %s", fn,
               path.empty() ? (settings.hostsDir != nullptr ? settings.hostsDir : "")
                            : path.c_str());
    skipByteOrderMark_(f);
    return f;
}

// The next line, whole however long, without its newline; false at the end of the file.
bool readLine(FILE *f, std::string *line)
{
    line->clear();
    char piece[1024];
    while (fgets(piece, sizeof piece, f) != nullptr) {
        line->append(piece);
        if (!line->empty() && line->back() == '\n')
            return true;
    }
    return !line->empty();
}

// The fields of a line: cut at the newline or "#", split at runs of blanks.
std::vector<std::string> lineFields(const std::string &line)
{
    std::string text = line.substr(0, line.find_first_of("\n#"));
    std::vector<std::string> fields;
    size_t pos = text.find_first_not_of(kFieldSeparators);
    while (pos != std::string::npos) {
        size_t end = text.find_first_of(kFieldSeparators, pos);
        fields.push_back(text.substr(pos, end == std::string::npos ? end : end - pos));
        pos = end == std::string::npos ? end : text.find_first_not_of(kFieldSeparators, end);
    }
    return fields;
}

// A one-node list holding the line's address (and a copy of name, when given).
struct addrinfo *makeNode(const struct sockaddr_storage &addr, const char *name, const char *fn)
{
    auto *node = static_cast<struct addrinfo *>(calloc(1, sizeof(struct addrinfo)));
    int len = sockaddr_len(reinterpret_cast<const struct sockaddr *>(&addr));
    void *block = len > 0 ? malloc(static_cast<size_t>(len)) : nullptr;
    if (node == nullptr || block == nullptr) {
        logMsg(LOG_ERR, "%s: %s() failed, %s", fn, "calloc", strerror(errno));
        free(node);
        free(block);
        return nullptr;
    }
    memcpy(block, &addr, static_cast<size_t>(len));
    node->ai_family = addr.ss_family;
    node->ai_addr = static_cast<struct sockaddr *>(block);
    node->ai_addrlen = static_cast<decltype(node->ai_addrlen)>(len);
    if (name != nullptr) {
        node->ai_canonname = strdup(name);
        if (node->ai_canonname == nullptr) {
            logMsg(LOG_ERR, "%s: %s() failed, %s", fn, "strdup", strerror(errno));
            freeAddrList(node);
            return nullptr;
        }
    }
    return node;
}

bool listHasAddr(const struct addrinfo *list, const struct sockaddr *addr)
{
    for (; list != nullptr; list = list->ai_next)
        if (list->ai_addr != nullptr && sockaddr_cmpAddr(list->ai_addr, addr) == 0)
            return true;
    return false;
}

// The address field of a line into a zeroed socket address.
bool lineAddress(const std::string &field, struct sockaddr_storage *addr)
{
    memset(addr, 0, sizeof *addr);
    return sockaddr_pton(reinterpret_cast<struct sockaddr *>(addr), field.c_str()) == 0;
}

enum class NameResult { Next, SkipField, StopLoad };

// The records under the short names a load meets, by their names in lower case. The records a
// name matches by hostNameEqNoDomain_ are those named by the name itself or by the name cut
// before one of its dots, and those whose names go on from it with a dot, which sort together:
// each set is found by a look-up, not by walking every record under the short name (a range
// gives thousands). A record is held once, under its own name, however many dots it has.
class NameIndex
{
  public:
    struct Held {
        size_t order; // the record's place in its entry, so matches come in the entry's order
        nsHostRec *rec;
    };

    // The records of data that match name, in the entry's order, and whether one of them
    // spells it exactly; valid until the next call.
    const std::vector<Held> &matches(nsNameEntry *data, const char *name, bool *exact)
    {
        matched_.clear();
        *exact = false;
        ByName &names = of(data);
        const std::string folded = fold(name);
        auto take = [&](const std::vector<Held> &held) {
            for (const Held &h : held) {
                matched_.push_back(h);
                if (strcmp(h.rec->name, name) == 0)
                    *exact = true;
            }
        };
        const std::string_view whole(folded);
        for (size_t i = 0; i <= whole.size(); i++) {
            if (i < whole.size() && whole[i] != '.')
                continue;
            auto it = names.find(whole.substr(0, i));
            if (it != names.end())
                take(it->second);
        }
        // Names that go on with a dot sort from name + "." up to name + "/".
        const std::string to = folded + static_cast<char>('.' + 1);
        for (auto it = names.lower_bound(folded + '.'); it != names.end() && it->first < to; ++it)
            take(it->second);
        std::sort(matched_.begin(), matched_.end(),
                  [](const Held &a, const Held &b) { return a.order < b.order; });
        return matched_;
    }

    // rec, just appended to data.
    void added(nsNameEntry *data, nsHostRec *rec)
    {
        of(data)[fold(rec->name)].push_back({static_cast<size_t>(data->count) - 1, rec});
    }

  private:
    using ByName = std::map<std::string, std::vector<Held>, std::less<>>;

    static std::string fold(const char *name)
    {
        std::string folded(name);
        for (char &c : folded)
            c = static_cast<char>(asciiLower(static_cast<unsigned char>(c)));
        return folded;
    }

    // The index of data, made from the records it holds when the load first meets it.
    ByName &of(nsNameEntry *data)
    {
        auto [it, isNew] = entries_.try_emplace(data);
        if (isNew)
            for (int i = 0; i < data->count; i++)
                if (data->hosts[i] != nullptr)
                    it->second[fold(data->hosts[i]->name)].push_back(
                        {static_cast<size_t>(i), data->hosts[i]});
        return it->second;
    }

    std::unordered_map<const nsNameEntry *, ByName> entries_;
    std::vector<Held> matched_;
};

// One name of the file into the forward table: every record it matches gets the line's
// address; a name no record spells exactly gets a record of its own.
NameResult loadName(NameIndex &index, const char *name, const struct sockaddr_storage &addr,
                    const char *official)
{
    static const char fn[] = "makeNameCacheFromQZMHostFile";
    char shortKey[NS_MAXHOSTNAMELEN + 1];
    if (!shortName(name, shortKey, sizeof shortKey))
        return NameResult::Next;
    char *key = unifyOfficialName(shortKey);
    if (key == nullptr)
        return NameResult::StopLoad;
    int isNew = 0;
    HashEntry *entry = h_addEnt_(&state.nameCache, key, &isNew);
    free(key);
    if (entry == nullptr) {
        logMsg(LOG_ERR, "%s: %s() failed.", fn, "h_addEnt_");
        return NameResult::SkipField;
    }
    if (isNew || entry->data == nullptr) {
        entry->data = calloc(1, sizeof(nsNameEntry));
        if (entry->data == nullptr) {
            int err = errno;
            h_removeEnt_(&state.nameCache, entry);
            logMsg(LOG_ERR, "%s: %s() failed, %s.", fn, "calloc", strerror(err));
            return NameResult::Next;
        }
    }
    auto *data = static_cast<nsNameEntry *>(entry->data);
    const auto *sa = reinterpret_cast<const struct sockaddr *>(&addr);
    bool exact = false;
    for (const NameIndex::Held &h : index.matches(data, name, &exact)) {
        if (listHasAddr(h.rec->addrs, sa))
            continue;
        struct addrinfo *copy = makeNode(addr, nullptr, fn);
        if (copy != nullptr)
            insertCacheEntry(h.rec, copy, official);
    }
    if (exact)
        return NameResult::Next;
    struct addrinfo *copy = makeNode(addr, nullptr, fn);
    if (copy == nullptr)
        return NameResult::Next;
    const char *failedCall = nullptr;
    nsHostRec *rec = appendHostRec(data, name, &failedCall);
    if (rec == nullptr) {
        int err = errno;
        freeAddrList(copy);
        logMsg(LOG_ERR, "%s: %s() failed, %s.", fn, failedCall, strerror(err));
        return NameResult::Next;
    }
    index.added(data, rec);
    insertCacheEntry(rec, copy, official);
    return NameResult::Next;
}

// Orders the address list of every record once the whole file is in.
void orderAllRecords()
{
    HashWalk walk;
    for (HashEntry *e = h_iterFirst_(&state.nameCache, &walk); e != nullptr;
         e = h_iterNext_(&walk)) {
        auto *data = static_cast<nsNameEntry *>(e->data);
        for (int i = 0; data != nullptr && i < data->count; i++)
            if (data->hosts[i] != nullptr)
                orderList(&data->hosts[i]->addrs);
    }
}

} // namespace

void nscache::insertCacheEntry(nsHostRec *rec, struct addrinfo *node, const char *official)
{
    // A name of the file is held for good, outside the bound.
    boundLeave(&rec->bound);
    if (rec->addrs == nullptr) {
        rec->addrs = node;
        free(node->ai_canonname);
        node->ai_canonname = unifyOfficialName(official);
    } else {
        struct addrinfo *last = rec->addrs;
        while (last->ai_next != nullptr)
            last = last->ai_next;
        last->ai_next = node;
    }
    rec->err = 0;
    rec->fromHostsFile = 1;
    askHostFlags(rec->addrs->ai_canonname, now(), &rec->flags, &rec->flagsStamp);
    if (traceOn()) {
        char text[128];
        const char *addr = sockaddr_ntop(node->ai_addr, text, sizeof text, 1);
        logMsg(LOG_DEBUG, "%s: addrss %s is inserted into namecache  for host %s",
               "insertCacheEntry", addr != nullptr ? addr : "<unknown>", rec->name);
    }
}

namespace
{

void loadHostsFile()
{
    static const char fn[] = "makeNameCacheFromQZMHostFile";
    if (traceOn())
        logMsg(LOG_DEBUG, "%s: Entering...", fn);
    if (settings.hostCacheDisable || settings.hostsDir == nullptr || settings.hostsDir[0] == '\0' ||
        state.hostsFileLoaded)
        return;
    FileCloser file{openHosts(fn)};
    if (file.f == nullptr)
        return;
    ensureTables();
    NameIndex index;
    std::string line;
    const std::string path = hostsPath();
    for (int lineNo = 1; readLine(file.f, &line); lineNo++) {
        std::vector<std::string> fields = lineFields(line);
        if (fields.size() < 2)
            continue;
        bool tooLarge = false;
        for (size_t j = 1; j < fields.size() && !tooLarge; j++)
            tooLarge = rangeTooLarge_(fields[j].c_str(), path.c_str(), lineNo) != 0;
        if (tooLarge)
            continue;
        struct sockaddr_storage addr;
        if (!lineAddress(fields[0], &addr)) {
            if (traceOn())
                logMsg(LOG_INFO, "%s: %s() failed.", fn, "sockaddr_pton");
            continue;
        }
        // The official name follows the first field's names, so a range there names each
        // of its hosts after itself.
        char official[NS_MAXHOSTNAMELEN + 1] = "";
        for (size_t j = 1; j < fields.size(); j++) {
            char name[NS_MAXHOSTNAMELEN + 1] = "";
            while (nextAlphaNumericRange(name, sizeof name, fields[j].c_str()) != nullptr) {
                if (j == 1)
                    copyWhole(official, sizeof official, name);
                NameResult r = loadName(index, name, addr, official);
                if (r == NameResult::StopLoad)
                    return;
                if (r == NameResult::SkipField)
                    break;
            }
            if (official[0] == '\0')
                break;
        }
    }
    orderAllRecords();
    state.hostsFileLoaded = 1;
}

struct addrinfo *hostsFileByName(const char *name)
{
    static const char fn[] = "getAiFromQZMHostFileByName";
    if (traceOn())
        logMsg(LOG_DEBUG, "%s: entering... for <%s>", fn, name != nullptr ? name : "NULL");
    if (name == nullptr || name[0] == '\0' || settings.hostsDir == nullptr ||
        settings.hostsDir[0] == '\0')
        return nullptr;
    FileCloser file{openHosts(fn)};
    if (file.f == nullptr)
        return nullptr;
    // Owned here until handed out, so that nothing is lost if the reading fails.
    std::unique_ptr<struct addrinfo, void (*)(struct addrinfo *)> list(nullptr, freeAddrList);
    struct addrinfo *head = nullptr;
    struct addrinfo **tail = &head;
    std::string line;
    while (readLine(file.f, &line)) {
        std::vector<std::string> fields = lineFields(line);
        bool match = false;
        for (size_t j = 1; j < fields.size() && !match; j++)
            match = hostNameEqNoDomain_(name, fields[j].c_str()) ||
                    isNameInRange_(name, fields[j].c_str());
        if (!match)
            continue;
        struct sockaddr_storage addr;
        if (!lineAddress(fields[0], &addr)) {
            if (traceOn())
                logMsg(LOG_ERR, "%s: sockaddr_pton() failed for <%s>", fn, fields[0].c_str());
            continue;
        }
        char first[NS_MAXHOSTNAMELEN + 1] = "";
        if (nextAlphaNumericRange(first, sizeof first, fields[1].c_str()) == nullptr) {
            logMsg(LOG_ERR, "%s: nextAlphaNumericRange() failed", fn);
            continue;
        }
        struct addrinfo *node = makeNode(addr, first, fn);
        if (node == nullptr)
            continue;
        *tail = node;
        tail = &node->ai_next;
        if (list == nullptr)
            list.reset(head);
    }
    head = list.release();
    // The line whose own name is the one asked for goes first.
    struct addrinfo **best = &head;
    for (struct addrinfo **p = &head; *p != nullptr; p = &(*p)->ai_next)
        if (hostNameEqNoDomain_(name, (*p)->ai_canonname)) {
            best = p;
            break;
        }
    if (*best != head) {
        struct addrinfo *node = *best;
        *best = node->ai_next;
        node->ai_next = head;
        head = node;
    }
    return head;
}

int hostsFileBySockaddr(const struct sockaddr *addr, char *buf, int size)
{
    static const char fn[] = "getNiFromQZMHostFileBySockaddr";
    if (traceOn()) {
        char text[128];
        const char *shown = addr != nullptr ? sockaddr_ntop(addr, text, sizeof text, 1) : nullptr;
        logMsg(LOG_DEBUG, "%s: entering... for <%s>", fn, shown != nullptr ? shown : "unknown");
    }
    if (addr == nullptr || (addr->sa_family != AF_INET && addr->sa_family != AF_INET6) ||
        buf == nullptr || size <= 0 || settings.hostsDir == nullptr || settings.hostsDir[0] == '\0')
        return -1;
    FileCloser file{openHosts(fn)};
    if (file.f == nullptr)
        return -1;
    std::string line;
    while (readLine(file.f, &line)) {
        std::vector<std::string> fields = lineFields(line);
        if (fields.empty())
            continue;
        struct sockaddr_storage lineAddr;
        if (!lineAddress(fields[0], &lineAddr)) {
            logMsg(LOG_INFO, "%s: sockaddr_pton() failed", fn);
            continue;
        }
        if (sockaddr_cmpAddrMapped(addr, reinterpret_cast<struct sockaddr *>(&lineAddr)) != 0)
            continue;
        if (fields.size() < 2) {
            logMsg(LOG_ERR, "%s: %s() failed, %s", fn, "strtok", "no host name");
            continue;
        }
        char first[NS_MAXHOSTNAMELEN + 1] = "";
        if (nextAlphaNumericRange(first, sizeof first, fields[1].c_str()) == nullptr) {
            logMsg(LOG_ERR, "%s: nextAlphaNumericRange() failed", fn);
            continue;
        }
        // Whole or not at all: a cut name would be another host's.
        return copyWhole(buf, static_cast<size_t>(size), first) ? 0 : -1;
    }
    return -1;
}

} // namespace

extern "C" {

void makeNameCacheFromQZMHostFile(void)
{
    guarded(0, [] {
        loadHostsFile();
        return 0;
    });
}

struct addrinfo *getAiFromQZMHostFileByName(const char *name)
{
    return guarded<struct addrinfo *>(nullptr, [&] { return hostsFileByName(name); });
}

int getNiFromQZMHostFileBySockaddr(const struct sockaddr *addr, char *buf, int size)
{
    return guarded(-1, [&] { return hostsFileBySockaddr(addr, buf, size); });
}
}
