// Reservation ids per owner, and the planner's two files: the state file (one line per
// reservation) and the id file (each owner's last number).
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <tuple>
#include <vector>

#include "base/port/port.h"
#include "base/runtime/log.h"
#include "base/runtime/words.h"
#include "batch/api/qzberr.h"
#include "batch/reserve/rsvplan_internal.h"

namespace
{

// Gives out reservation ids of the form owner#number and keeps reservations on disk as text lines.
// One shared table, made on first use, holds the last number of each owner; RsvId_new advances it,
// while RsvId_setCur and initRsvIdTbl load it, which has to happen before new ids are asked for if
// numbering is to carry on. RsvTimeTbl_logStat turns entries into lines with RsvEnt_ToString,
// replaces the state file and then has RsvTimeTbl_logId write the id file. RsvEnt_newByString is
// the reverse of RsvEnt_ToString, so the field order of the two must change together.
HashTable *gIdTbl = nullptr;
constexpr int kIdBuckets = 37;
constexpr char kFileVersion[] = "8.3";
// An empty creator would leave two blanks that read back as the next field.
constexpr char kEmptyCreator[] = "\"\"";

HashTable *idTable()
{
    // Created on demand, so a caller must be ready for NULL when the allocation fails. The table
    // then lives until RsvId_reset.
    if (gIdTbl == nullptr) {
        gIdTbl = static_cast<HashTable *>(rsvplan::alloc(1, sizeof(HashTable), "initRsvIdTbl"));
        if (gIdTbl != nullptr)
            h_initTab(gIdTbl, kIdBuckets);
    }
    return gIdTbl;
}

void setLast(const std::string &owner, int number)
{
    HashTable *t = idTable();
    if (t == nullptr)
        return;
    // The number itself is stored in the data pointer, with no block behind it. That is why the
    // table must be torn down with the variant that keeps the data.
    if (HashEntry *e = h_addEnt_(t, owner.c_str(), nullptr); e != nullptr)
        e->data = intToPtr(number);
}

// The number after the first '#', or -1 without one.
int numberOf(const char *id)
{
    const char *hash = id != nullptr ? strchr(id, '#') : nullptr;
    return hash != nullptr ? atoi(hash + 1) : -1;
}

std::string idText(const char *owner, int number)
{
    return std::string(owner) + "#" + std::to_string(number);
}

bool readLine(FILE *f, std::string &line)
{
    line.clear();
    int c;
    bool any = false;
    // False comes back only when the file ends before a single character is read. A blank line is
    // still a line, and so is a last line without a newline.
    while ((c = fgetc(f)) != EOF) {
        any = true;
        if (c == '\n')
            break;
        line += static_cast<char>(c);
    }
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    return any;
}

void appendRange(std::string &out, const RsvDateRange *r)
{
    char buf[160];
    // Each number brings its own leading blank, so ranges can be appended straight after their
    // count. Eight ints of at most 11 characters with a blank each need 96 characters, well within
    // the buffer. The order is the one the scan in RsvEnt_newByString expects.
    snprintf(buf, sizeof buf, " %d %d %d %d %d %d %d %d", r->start.mday, r->start.wday,
             r->start.mon, r->start.year, r->end.mday, r->end.wday, r->end.mon, r->end.year);
    out += buf;
}

// Moves the cursor past what a scan consumed and the blank after it.
void advance(const char *&p, int consumed)
{
    p += consumed;
    // At the end of the text the cursor stays on the terminator, so the next scan sees an empty
    // string and fails instead of reading beyond it.
    if (*p != '\0')
        ++p;
}

// The file's times are 32-bit: written as their low 32 bits, read back as unsigned, so that
// times past 2038 (negative as written) come back.
int64_t fromStateTime(long long written)
{
    // For example 2147483648 is written as -2147483648 and comes back as 2147483648.
    return static_cast<int64_t>(static_cast<uint32_t>(written));
}

} // namespace

namespace rsvplan
{

int replaceFile(const char *path, const std::string &text)
{
    // A missing or empty path is refused with -1, the same result as a failed write.
    if (path == nullptr || *path == '\0')
        return -1;
    portReplaceFile rf{};
    if (portReplaceBegin_(path, nullptr, 0644, &rf) != 0)
        return -1;
    // Only a complete write is committed; a short one is aborted and reported as -1.
    if (fwrite(text.data(), 1, text.size(), rf.fp) != text.size()) {
        portReplaceAbort_(&rf);
        return -1;
    }
    return portReplaceCommit_(&rf);
}

} // namespace rsvplan

extern "C" {

void RsvId_reset(void)
{
    if (gIdTbl == nullptr)
        return;
    // The data pointers are plain numbers and must not be freed. Clearing gIdTbl afterwards lets
    // idTable build a new, empty table on the next use.
    h_destroyTabKeepData_(gIdTbl);
    rsvplan::release(gIdTbl);
    gIdTbl = nullptr;
}

// Starts from the number after the owner's last one, steps past numbers in use, records the result
// and returns the id as a copy the caller owns. NULL means a missing argument, no memory or an
// owner who has reached the limit.
char *RsvId_new(RsvTimeTbl *table, const rsvAddReq *req)
{
    static const char fn[] = "RsvId_new";
    if (table == nullptr || req == nullptr)
        return nullptr;
    // maxPerOwner keeps this between 1 and 10000, so the remainders below never divide by zero.
    const int limit = rsvplan::maxPerOwner();
    if (rsvplan::advrsv())
        qz_logMsg(LOG_DEBUG, "%s: the max advance reservation for one user or user gropu is %d", fn,
                  limit);
    const char *owner = req->name != nullptr ? req->name : "system";
    HashTable *ids = idTable();
    if (ids == nullptr)
        return nullptr;
    int isNew = 0;
    HashEntry *last = h_addEnt_(ids, owner, &isNew);
    if (last == nullptr)
        return nullptr;
    // With a limit of 100, an owner whose last number was 41 starts at 42, one at 99 wraps to 0,
    // and an unknown owner starts at 0.
    int candidate = isNew ? 0 : (ptrToInt(last->data) + 1) % limit;

    std::vector<int> used;
    int similar = 0;
    const size_t ownerLen = strlen(owner);
    HashWalk walk;
    for (HashEntry *he = h_iterFirst_(&table->rsvTab, &walk); he != nullptr;
         he = h_iterNext_(&walk)) {
        const auto *e = static_cast<const RsvEnt *>(he->data);
        if (rsvplan::advrsv())
            qz_logMsg(LOG_DEBUG2, "%s: tbl:- rsvId: <%s>", fn, he->key);
        if (e == nullptr || e->rsvId == nullptr)
            continue;
        const char *hash = strchr(e->rsvId, '#');
        if (e->name != nullptr && strcmp(e->name, owner) == 0) {
            // A reservation whose id has no '#' adds -1 here: it takes up one of the owner's
            // places without blocking a number.
            used.push_back(numberOf(e->rsvId));
            if (static_cast<int>(used.size()) == limit)
                break;
        } else if (hash != nullptr) {
            // Counts ids of other owners whose text before the '#' is a leading part of this
            // owner's name, or all of it. For owner anna, both ann#3 and anna#3 held under another
            // name count.
            const size_t prefix = static_cast<size_t>(hash - e->rsvId);
            if (prefix <= ownerLen && strncmp(e->rsvId, owner, prefix) == 0)
                ++similar;
        }
    }
    const int count = static_cast<int>(used.size());
    if (count == limit) {
        qz_logMsg(LOG_ERR,
                  "%s: Too many reservations for <%s> in the system; can't accept any new "
                  "reservatoin for the moment",
                  fn, owner);
        return nullptr;
    }
    // The range grows by one number for each similar id, so those cannot use up the owner's own
    // share. With a limit of 100 and two similar ids the candidates run from 0 to 101.
    const int m = limit + similar;
    auto bound = [&](int c) {
        return h_findEnt_(&table->rsvTab, idText(owner, c).c_str()) != nullptr;
    };
    // Each conflict moves the candidate on; there are fewer conflicts than numbers, so the
    // guard only stops a walk that could never end.
    for (int step = 0, pos = 0, guard = 0; step < count && guard <= m * (count + 2); ++guard) {
        // The walk ends once the candidate has passed all used numbers. After a conflict step
        // continues at 1, because the number that just matched cannot match the next candidate.
        // With 3 and 4 in use and candidate 3, the first comparison moves to 4, the second to 5,
        // and 5 then differs from 3, which ends the walk. The table lookup is needed only near the
        // start of a candidate's round, and only when similar ids exist.
        if ((similar > 0 && step <= 1 && bound(candidate)) || used[pos] == candidate) {
            candidate = (candidate + 1) % m;
            step = 0;
        }
        pos = (pos + 1) % count;
        ++step;
    }
    const bool named = (req->options & RSV_OPT_NAMED) != 0;
    auto form = [&](int c) {
        // A system reservation shows system before the '#', yet its number still comes from the
        // counter of the requesting owner.
        return (req->options & RSV_OPT_SYSTEM) != 0 ? idText("system", c) : idText(owner, c);
    };
    // An id bound already (another owner's system id, an owner changed since) is never
    // handed out twice: the new entry would replace the old one.
    for (int tries = 0;
         !named && tries < m && h_findEnt_(&table->rsvTab, form(candidate).c_str()) != nullptr;
         ++tries)
        candidate = (candidate + 1) % m;
    // Recorded for named requests too, so a named reservation also moves its owner's counter on,
    // although its id is the given name.
    last->data = intToPtr(candidate);
    const std::string id = named ? (req->rsvName != nullptr ? req->rsvName : "") : form(candidate);
    return rsvplan::dup(id.c_str());
}

void RsvId_setCur(const char *rsvId)
{
    if (rsvId == nullptr)
        return;
    // At most 522 characters are looked at. The id anna#12 sets anna's last number to 12, and an
    // id without '#' changes nothing.
    const std::string id(rsvId, strnlen(rsvId, 522));
    const size_t hash = id.find('#');
    if (hash == std::string::npos)
        return;
    setLast(id.substr(0, hash), atoi(id.c_str() + hash + 1));
}

char *RsvEnt_ToString(const RsvEnt *entry)
{
    static const char fn[] = "RsvEnt_ToString";
    rsvplan::enter(fn);
    if (entry == nullptr)
        return nullptr;
    std::string line;
    // Building the line can throw; the exception is turned into NULL with qzberrno here so that it
    // does not leave a function with C linkage.
    try {
        char head[160];
        snprintf(head, sizeof head, "%s %d %d ", entry->version != nullptr ? entry->version : "",
                 static_cast<int>(static_cast<uint32_t>(entry->rsvReqTime)), entry->options);
        line = head;
        line += std::string(entry->rsvId != nullptr ? entry->rsvId : "") + " " +
                (entry->name != nullptr ? entry->name : "") + " " +
                (entry->timeWindow != nullptr ? entry->timeWindow : "") + " " +
                std::to_string(entry->numHosts) + " " + std::to_string(entry->uid);
        for (int i = 0; entry->hosts != nullptr && i < entry->numHosts; ++i)
            line += std::string(" ") +
                    (entry->hosts[i].host != nullptr ? entry->hosts[i].host : "") + " " +
                    std::to_string(entry->hosts[i].numSlots);
        line += " ";
        line += entry->creator[0] != '\0' ? std::string(entry->creator, strnlen(entry->creator, 39))
                                          : kEmptyCreator;
        // Quotes doubled so that the reader's quoted-field rule gives them back; a line break
        // would split the line, so it is written as a blank.
        line += " \"";
        // The text a "b" is written as "a ""b""", with the outer quotes marking the field.
        for (const char *c = entry->desc != nullptr ? entry->desc : ""; *c != '\0'; ++c)
            line += *c == '"' ? std::string("\"\"")
                              : std::string(1, *c == '\n' || *c == '\r' ? ' ' : *c);
        line += "\"";
        const ListHead *ranges = entry->disabledDurations;
        line += " " + std::to_string(ranges != nullptr ? ranges->numEnts : 0);
        if (ranges != nullptr)
            for (ListEntry *p = ranges->forw; p != reinterpret_cast<const ListEntry *>(ranges);
                 p = p->forw)
                appendRange(line, reinterpret_cast<const RsvDateRange *>(p));
        line +=
            " " + std::to_string(entry->activeSince > 0
                                     ? static_cast<int>(static_cast<uint32_t>(entry->activeSince))
                                     : 0);
    } catch (const std::bad_alloc &) {
        qz_logMsg(LOG_ERR, "%s: %s() failed.", fn, "calloc");
        qzberrno = QZBE_NO_MEM;
        return nullptr;
    }
    // The buffer starts with room for the owner and id and 512 characters more; a longer line
    // has made it grow.
    const size_t first = strlen(entry->name != nullptr ? entry->name : "") +
                         strlen(entry->rsvId != nullptr ? entry->rsvId : "") + 512;
    // The extra 1 is the terminator. For owner anna and id anna#5 the first size is 4 + 6 + 512 =
    // 522, so a line of 521 characters still fits and one of 522 does not.
    const bool grown = line.size() + 1 > first;
    const size_t size = grown ? line.size() + 1 : first;
    auto *out = static_cast<char *>(rsvplan::alloc(size, 1, fn));
    if (out == nullptr) {
        qz_logMsg(LOG_ERR,
                  grown ? "%s: failed to re-allocate memory (<%d> bytes) for sbuf"
                        : "%s: failed to allocate memory (<%d> bytes) for sbuf",
                  fn, static_cast<int>(size));
        qzberrno = QZBE_NO_MEM;
        return nullptr;
    }
    memcpy(out, line.c_str(), line.size() + 1);
    return out;
}

// Rebuilds an entry from one line, which the caller then owns and frees with RsvEnt_free. A
// malformed line gives NULL, except that a line without a readable description yields the entry
// with what was read up to there.
RsvEnt *RsvEnt_newByString(const char *line)
{
    static const char fn[] = "RsvEnt_newByString";
    if (line == nullptr)
        return nullptr;
    // Starts as a valid entry with empty texts that are replaced below. Its version stays that of
    // RsvEnt_new; the line's version only decides which fields are expected, so the entry is
    // written back in the current format.
    RsvEnt *e = RsvEnt_new(0, "", "");
    if (e == nullptr) {
        qz_logMsg(LOG_ERR, "%s: %s() failed.", fn, "calloc");
        qzberrno = QZBE_NO_MEM;
        return nullptr;
    }
    // Fields are read whole, whatever their length: a field cut at a limit would shift every
    // later one, and the reservation would be lost on its way back.
    const size_t len = strlen(line);
    // No field can be longer than the line it stands in, so the unbounded %s scans below fit these
    // buffers.
    std::vector<char> version(len + 1), id(len + 1), owner(len + 1), window(len + 1), word(len + 1);
    long long reqTime = 0;
    int options = 0, numHosts = 0, uid = 0, n = 0;
    // Every failure after this point has to go through here, because it releases the half-filled
    // entry with all that was attached so far.
    auto fail = [&](const char *at) {
        qz_logMsg(LOG_ERR, "%s: the reservation string <%s> has the wrong format", fn, at);
        RsvEnt_free(e);
        return nullptr;
    };
    int k = sscanf(line, "%s%lld%d%s%s%s%d%d%n", version.data(), &reqTime, &options, id.data(),
                   owner.data(), window.data(), &numHosts, &uid, &n);
    // Eight values are a line with a uid. With seven the uid could not be read, as when a host
    // name follows the host count directly; %n was not reached either, so the line is scanned
    // again without the uid to learn where the hosts begin.
    if (k != 8) {
        if (k != 7)
            return fail(line);
        qz_logMsg(LOG_WARNING, "%s: the reservation string <%s> has the old format", fn, line);
        n = 0;
        uid = 0;
        if (sscanf(line, "%s%lld%d%s%s%s%d%n", version.data(), &reqTime, &options, id.data(),
                   owner.data(), window.data(), &numHosts, &n) != 7)
            return fail(line);
    }
    const char *p = line;
    advance(p, n);
    // Longer than this reader's forebears took: kept whole, and said so.
    for (auto [what, text, max] :
         {std::tuple{"id", id.data(), rsvplan::kStateNameMax},
          std::tuple{"owner", owner.data(), rsvplan::kStateNameMax},
          std::tuple{"time window", window.data(), rsvplan::kStateWindowMax}})
        if (strlen(text) > max)
            qz_logMsg(LOG_WARNING, "%s: the %s of reservation <%s> is longer than %d characters",
                      fn, what, id.data(), static_cast<int>(max));
    e->rsvReqTime = fromStateTime(reqTime);
    e->options = options;
    e->uid = uid;
    for (auto [to, from] : {std::pair{&e->rsvId, id.data()}, std::pair{&e->name, owner.data()},
                            std::pair{&e->timeWindow, window.data()}}) {
        // The empty default is released first. If the copy fails the field is left NULL, which
        // RsvEnt_free accepts.
        rsvplan::release(*to);
        if ((*to = rsvplan::dup(from)) == nullptr) {
            qzberrno = QZBE_NO_MEM;
            return fail(line);
        }
    }
    // Has to follow the copy of the time window, since RsvEnt_new computed the duration from an
    // empty one.
    e->duration = RsvTimeWindow_getDuration(e->timeWindow);
    // Every host takes at least two characters and a blank: a count the line cannot hold is
    // refused before anything is allocated for it.
    if (numHosts < 0 || static_cast<size_t>(numHosts) > len)
        return fail(p);
    if (numHosts > 0) {
        e->hosts = static_cast<ResAlloc *>(
            rsvplan::alloc(static_cast<size_t>(numHosts), sizeof(ResAlloc), fn));
        if (e->hosts == nullptr) {
            qz_logMsg(LOG_ERR, "%s: %s() failed.", fn, "calloc");
            return fail(p);
        }
        // Set only once the array exists, because the cleanup in RsvEnt_free walks numHosts
        // elements. Hosts not yet read have a NULL name, which is skipped.
        e->numHosts = numHosts;
    }
    for (int i = 0; i < numHosts; ++i) {
        int slots = 0;
        if (sscanf(p, "%s%d%n", word.data(), &slots, &n) != 2)
            return fail(p);
        advance(p, n);
        char *name = rsvplan::official(word.data());
        // Without an official name the host is kept as written. Either string now belongs to the
        // entry and is freed through rsvplan::release.
        e->hosts[i].host = name != nullptr ? name : rsvplan::dup(word.data());
        e->hosts[i].numSlots = slots;
        if (e->hosts[i].host == nullptr)
            return fail(p);
    }
    // Later versions append fields: the creator is expected above 5.0, and the description,
    // disabled ranges and active time above 7.02. A line of version 6.0 therefore ends after its
    // creator, while one of 8.3 has them all.
    const double v = atof(version.data());
    if (v > 5.0) {
        if (sscanf(p, "%s%n", word.data(), &n) != 1)
            return fail(p);
        advance(p, n);
        if (strcmp(word.data(), kEmptyCreator) != 0) {
            if (strlen(word.data()) >= sizeof e->creator)
                qz_logMsg(LOG_WARNING,
                          "%s: the creator of reservation <%s> is cut to %d characters", fn,
                          id.data(), static_cast<int>(sizeof e->creator - 1));
            snprintf(e->creator, sizeof e->creator, "%s", word.data());
        }
    }
    if (v > 7.02) {
        // The unquoted text is never longer than what is left of the line, so this size is enough.
        std::vector<char> desc(strlen(p) + 1);
        const int used = getQuotedField_(p, desc.data());
        if (used < 0) {
            qz_logMsg(LOG_WARNING,
                      "%s: missing data for reservation <%s>, initializing the reservation with "
                      "the available data",
                      fn, e->rsvId);
            return e;
        }
        if ((e->desc = rsvplan::dup(desc.data())) == nullptr)
            return fail(p);
        advance(p, used);
        int ranges = 0;
        if (sscanf(p, "%d%n", &ranges, &n) != 1)
            return fail(p);
        advance(p, n);
        // The list is made only when there are ranges. RsvEnt_ToString writes a NULL list as a
        // count of 0, so both directions agree.
        if (ranges > 0 && (e->disabledDurations = listCreate("disabledDurations")) == nullptr) {
            qz_logMsg(LOG_ERR, "%s: %s() failed.", fn, "listCreate");
            return fail(p);
        }
        for (int i = 0; i < ranges; ++i) {
            RsvDate a{}, b{};
            if (sscanf(p, "%d%d%d%d%d%d%d%d%n", &a.mday, &a.wday, &a.mon, &a.year, &b.mday, &b.wday,
                       &b.mon, &b.year, &n) != 8)
                return fail(p);
            advance(p, n);
            // Taken from calloc and not from rsvplan::alloc, because RsvEnt_destroy gives these
            // ranges back with plain free.
            auto *r = static_cast<RsvDateRange *>(calloc(1, sizeof(RsvDateRange)));
            if (r == nullptr) {
                qz_logMsg(LOG_ERR, "%s: %s() failed.", fn, "calloc");
                return fail(p);
            }
            r->start = a;
            r->end = b;
            if (listInsertEntryAtBack(e->disabledDurations, &r->links) < 0) {
                // The range did not get into the list, so freeing the entry would not reach it.
                free(r);
                qz_logMsg(LOG_ERR, "%s: %s() failed.", fn, "listInsertEntryAtBack");
                return fail(p);
            }
        }
        long long since = 0;
        if (sscanf(p, "%lld%n", &since, &n) != 1)
            return fail(p);
        e->activeSince = fromStateTime(since);
    }
    return e;
}

void RsvTimeTbl_logStat(RsvTimeTbl *table)
{
    static const char fn[] = "RsvTimeTbl_logStat";
    rsvplan::enter(fn);
    if (table == nullptr)
        return;
    std::string text;
    HashWalk walk;
    for (HashEntry *he = h_iterFirst_(&table->rsvTab, &walk); he != nullptr;
         he = h_iterNext_(&walk)) {
        const auto *e = static_cast<const RsvEnt *>(he->data);
        // Entries whose id contains '@' are left out of the state file and so are not there when
        // it is read back.
        if (e == nullptr || (e->rsvId != nullptr && strchr(e->rsvId, '@') != nullptr))
            continue;
        char *line = RsvEnt_ToString(e);
        // An entry that cannot be formatted is skipped and the others are still written.
        if (line == nullptr)
            continue;
        text += line;
        text += '\n';
        rsvplan::release(line);
    }
    // The id file is written only after the state file was replaced; on failure both keep to the
    // earlier save.
    if (rsvplan::replaceFile(table->statePath, text) != 0) {
        qz_logMsg(LOG_ERR, "%s: failed to open %s for writing", fn, table->statePath);
        return;
    }
    RsvTimeTbl_logId(table);
}

void RsvTimeTbl_logId(RsvTimeTbl *table)
{
    static const char fn[] = "RsvTimeTbl_logId";
    if (table == nullptr)
        return;
    // The layout is a version line, a count line and one line per owner, for example 8.3, then 2,
    // then anna 5 and ops 0.
    std::string text = std::string(kFileVersion) + "\n";
    // No table means no number was recorded yet; the file is still written, with a count of 0.
    if (gIdTbl == nullptr) {
        text += "0\n";
    } else {
        text += std::to_string(gIdTbl->count) + "\n";
        HashWalk walk;
        for (HashEntry *he = h_iterFirst_(gIdTbl, &walk); he != nullptr; he = h_iterNext_(&walk))
            text += std::string(he->key) + " " + std::to_string(ptrToInt(he->data)) + " \n";
    }
    if (rsvplan::replaceFile(table->idPath, text) != 0)
        qz_logMsg(LOG_ERR, "%s: failed to open %s for writing", fn, table->idPath);
}

void initRsvIdTbl(const char *path)
{
    static const char fn[] = "initRsvIdTbl";
    // Creates the table even when the file turns out to be missing, which is not an error:
    // numbering then starts afresh.
    if (idTable() == nullptr || path == nullptr)
        return;
    FILE *f = portFopen_(path, "rb");
    if (f == nullptr) {
        if (LogClassBits[0] & LC_RESOURCE)
            qz_logMsg(LOG_DEBUG, "%s: failed to open <%s> for reading: ", fn, path);
        return;
    }
    std::string line;
    int count = 0;
    // The version line is read only to get past it. A file with fewer than two lines leaves the
    // count at 0.
    if (readLine(f, line) && readLine(f, line))
        count = atoi(line.c_str());
    // Stops at the count or at the end of the file, whichever comes first. Numbering starts at 3
    // for the messages because two header lines precede the owners, and a skipped line still uses
    // up one of the count.
    for (int i = 0, lineNo = 3; i < count && readLine(f, line); ++i, ++lineNo) {
        std::vector<char> owner(line.size() + 1);
        int number = 0;
        if (sscanf(line.c_str(), "%s %d", owner.data(), &number) != 2) {
            qz_logMsg(LOG_ERR, "%s: failed to convert line %d <%s>, skip the line", fn, lineNo,
                      line.c_str());
            continue;
        }
        // After a line anna 5, the next id for anna is tried from 6.
        setLast(owner.data(), number);
    }
    fclose(f);
}

} // extern "C"
