// The fake master batch daemon's description of the cluster: the fixture reader and the
// records built from its entries.
#include "tests/peers/fakembd_infodata.h"
#include "tests/peers/fakembd_pools.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <new>
#include <sstream>
#include <type_traits>
#include <utility>

namespace qzpeer
{

namespace
{

// The words of a line; a value in double quotes keeps its blanks.
std::vector<std::string> wordsOf(const std::string &line)
{
    // Quotes are removed wherever they stand, so desc="a b" becomes the one word desc=a b. An
    // unclosed quote runs to the end of the line.
    std::vector<std::string> words;
    std::string word;
    bool quoted = false;
    // Tells whether a word has begun, apart from its length, so that "" counts as an empty word
    // while a run of blanks yields none.
    bool any = false;
    for (char c : line) {
        if (c == '"') {
            quoted = !quoted;
            any = true;
        } else if (!quoted && (c == ' ' || c == '\t')) {
            if (any)
                words.push_back(word);
            word.clear();
            any = false;
        } else {
            word += c;
            any = true;
        }
    }
    if (any)
        words.push_back(word);
    return words;
}

// "name:n" into its two halves.
std::pair<std::string, int32_t> namedOf(const std::string &item)
{
    // Splits at the last colon, so a:b:3 gives a:b and 3. Without a colon the whole item is the
    // name and the number is 0.
    size_t colon = item.rfind(':');
    if (colon == std::string::npos)
        return {item, 0};
    return {item.substr(0, colon), intOf(item.substr(colon + 1))};
}

// Null when the attribute is missing, so callers can tell that from one given empty. The pointer
// goes into the entry's own map.
const std::string *attr(const InfoEntry &e, const char *key)
{
    auto it = e.attrs.find(key);
    return it != e.attrs.end() ? &it->second : nullptr;
}

// A record's fields by their names.
template <class T> struct FieldTable {
    // Pairs each fixture key with the record member it sets. The same table serves twice: knows
    // checks the keys while the fixture is read, and apply fills the record when a reply is built.
    std::vector<std::pair<std::string, int32_t T::*>> ints;
    std::vector<std::pair<std::string, float T::*>> floats;
    std::vector<std::pair<std::string, char * T::*>> texts;
    // Keys that are accepted but not set by apply, because the build functions handle them on
    // their own: lists, fixed-room texts and members of another type.
    std::vector<std::string> others;

    bool knows(const std::string &key) const
    {
        auto named = [&key](const auto &p) { return p.first == key; };
        return std::any_of(ints.begin(), ints.end(), named) ||
               std::any_of(floats.begin(), floats.end(), named) ||
               std::any_of(texts.begin(), texts.end(), named) ||
               std::find(others.begin(), others.end(), key) != others.end();
    }

    // Every text of the table (empty unless given) and the numbers given.
    void apply(const InfoEntry &e, InfoArena &arena, T &rec) const
    {
        // A text missing from the entry is still set, to an empty string, so these members are not
        // left null. This overwrites whatever the caller put there before.
        for (const auto &[key, field] : texts) {
            const std::string *v = attr(e, key.c_str());
            rec.*field = arena.text(v != nullptr ? *v : "");
        }
        // A number missing from the entry leaves the member as it is, so a default set before
        // apply survives.
        for (const auto &[key, field] : ints) {
            if (const std::string *v = attr(e, key.c_str()))
                rec.*field = intOf(*v);
        }
        for (const auto &[key, field] : floats) {
            if (const std::string *v = attr(e, key.c_str()))
                rec.*field = strtof(v->c_str(), nullptr);
        }
    }
};

// Built on first use and shared afterwards. The four lists follow the order of FieldTable's
// members: whole numbers, floats, texts and the keys handled elsewhere. A new key has to be
// entered here, or load rejects the fixture that uses it.
const FieldTable<queueInfoEnt> &queueFields()
{
    using Q = queueInfoEnt;
    static const FieldTable<Q> table = {
        {{"priority", &Q::priority},
         {"jlPerUser", &Q::jlPerUser},
         {"policyFlags", &Q::policyFlags},
         {"status", &Q::status},
         {"maxNumJobSlots", &Q::maxNumJobSlots},
         {"numJob", &Q::numJob},
         {"numPend", &Q::numPend},
         {"numRun", &Q::numRun},
         {"numSsusp", &Q::numSsusp},
         {"numUsusp", &Q::numUsusp},
         {"scheduleDelay", &Q::scheduleDelay},
         {"acceptInterval", &Q::acceptInterval},
         {"processorsLimit", &Q::processorsLimit},
         {"jlPerHost", &Q::jlPerHost},
         {"numReserve", &Q::numReserve},
         {"chunkJobSize", &Q::chunkJobSize},
         {"minProcessorsLimit", &Q::minProcessorsLimit},
         {"defaultProcessorsLimit", &Q::defaultProcessorsLimit},
         {"slotShare", &Q::slotShare},
         {"maxJobPreempt", &Q::maxJobPreempt},
         {"cuExclusive", &Q::cuExclusive},
         {"preemptDelayTime", &Q::preemptDelayTime}},
        {{"jlPerProcessor", &Q::jlPerProcessor}},
        {{"queueDescription", &Q::queueDescription},
         {"users", &Q::users},
         {"hosts", &Q::hosts},
         {"runWindowTime", &Q::runWindowTime},
         {"dispatchWindowTime", &Q::dispatchWindowTime},
         {"nqsQueues", &Q::nqsQueues},
         {"userShares", &Q::userShares},
         {"defaultHostSpecification", &Q::defaultHostSpecification},
         {"administrators", &Q::administrators},
         {"preExecutionCmd", &Q::preExecutionCmd},
         {"postExecutionCmd", &Q::postExecutionCmd},
         {"requeueExitValues", &Q::requeueExitValues},
         {"resourceRequirement", &Q::resourceRequirement},
         {"resumeThresholdConditions", &Q::resumeThresholdConditions},
         {"stopThresholdConditions", &Q::stopThresholdConditions},
         {"sendJobsTo", &Q::sendJobsTo},
         {"receiveJobsFrom", &Q::receiveJobsFrom},
         {"jobStarter", &Q::jobStarter},
         {"suspendAction", &Q::suspendAction},
         {"resumeAction", &Q::resumeAction},
         {"terminateAction", &Q::terminateAction},
         {"preemption", &Q::preemption},
         {"checkPointDirectory", &Q::checkPointDirectory},
         {"fairShareQueues", &Q::fairShareQueues},
         {"defaultExternalSchedule", &Q::defaultExternalSchedule},
         {"mandatoryExternalSchedule", &Q::mandatoryExternalSchedule},
         {"slotPool", &Q::slotPool},
         {"jobWarningAction", &Q::jobWarningAction},
         {"adminActionComment", &Q::adminActionComment},
         {"aceptResourceRequest", &Q::aceptResourceRequest},
         {"servicePartition", &Q::servicePartition},
         {"serviceInstancePreemptionPolicy", &Q::serviceInstancePreemptionPolicy},
         {"queueGroup", &Q::queueGroup},
         {"resourceReservationLimit", &Q::resourceReservationLimit}},
        {"hostSpecification", "nice", "limits", "defLimits", "loadSched", "loadStop", "shares"}};
    return table;
}

// The fixture's key comment sets adminActionComment. The windows text and the four load lists are
// left to buildHost.
const FieldTable<hostInfoEnt> &hostFields()
{
    using H = hostInfoEnt;
    static const FieldTable<H> table = {
        {{"status", &H::status},
         {"jlPerUser", &H::jlPerUser},
         {"numSlots", &H::numSlots},
         {"numJobs", &H::numJobs},
         {"numRun", &H::numRun},
         {"numSsusp", &H::numSsusp},
         {"numUsusp", &H::numUsusp},
         {"migrationThreshold", &H::migrationThreshold},
         {"attrWord", &H::attrWord},
         {"numReserved", &H::numReserved}},
        {{"cpuFactor", &H::cpuFactor}, {"maxAvail", &H::maxAvail}},
        {{"comment", &H::adminActionComment}},
        {"windows", "loadSched", "loadStop", "realLoad", "loadUsed"}};
    return table;
}

// Users have numbers only, so the last two lists are empty and any other key makes load fail.
const FieldTable<userInfoEnt> &userFields()
{
    using U = userInfoEnt;
    static const FieldTable<U> table = {{{"maxJobs", &U::maxJobs},
                                         {"numStartJobs", &U::numStartJobs},
                                         {"numJobs", &U::numJobs},
                                         {"numPend", &U::numPend},
                                         {"numRun", &U::numRun},
                                         {"numSsusp", &U::numSsusp},
                                         {"numUsusp", &U::numUsusp},
                                         {"numReserve", &U::numReserve},
                                         {"maxPendJobs", &U::maxPendJobs}},
                                        {{"jlPerProcessor", &U::jlPerProcessor}},
                                        {},
                                        {}};
    return table;
}

// For kinds without a field table: true if every attribute's key is in allowed, which includes an
// entry with no attributes.
bool keysKnown(const InfoEntry &e, const std::vector<std::string> &allowed)
{
    return std::all_of(e.attrs.begin(), e.attrs.end(), [&](const auto &kv) {
        return std::find(allowed.begin(), allowed.end(), kv.first) != allowed.end();
    });
}

template <class T> bool keysKnown(const InfoEntry &e, const FieldTable<T> &table)
{
    return std::all_of(e.attrs.begin(), e.attrs.end(),
                       [&](const auto &kv) { return table.knows(kv.first); });
}

// n numbers of a list, the rest fill.
template <class N> void fillList(N *dst, int n, const std::string *list, N fill)
{
    // With n 4, fill -1 and the list 1,2 the result is 1, 2, -1, -1. Items beyond n are ignored,
    // and a null list gives fill throughout.
    std::vector<std::string> items =
        list != nullptr ? split(*list, ',') : std::vector<std::string>{};
    for (int i = 0; i < n; i++) {
        if (i >= static_cast<int>(items.size()))
            dst[i] = fill;
        else if constexpr (std::is_same_v<N, float>)
            dst[i] = strtof(items[i].c_str(), nullptr);
        else
            dst[i] = static_cast<N>(intOf(items[i]));
    }
}

// Gives exactly n values, with 0 for those not listed, to match the nIdx stored in the record.
// Without any index there is no array and the pointer is null.
float *floatList(const InfoEntry &e, const char *key, int n, InfoArena &arena)
{
    if (n <= 0)
        return nullptr;
    float *values = arena.items<float>(static_cast<size_t>(n));
    fillList(values, n, attr(e, key), 0.0f);
    return values;
}

} // namespace

// Reads one entry per line and stops with false at the first line it cannot take. Entries read
// before that stay in the object, so a caller should drop it on failure, as InfoMbd::load does.
bool MbdInfoData::load(const std::string &path)
{
    std::ifstream in(path);
    if (!in)
        return false;
    std::string line;
    while (std::getline(in, line)) {
        // Fixtures with CRLF line ends leave a carriage return that would otherwise stick to the
        // last word.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        std::vector<std::string> words = wordsOf(line);
        // A comment must be the line's first word. A # further on is an ordinary word.
        if (words.empty() || words[0][0] == '#')
            continue;
        InfoEntry e;
        e.kind = words[0];
        if (e.kind == "indices") {
            // A later indices line replaces an earlier one, as cutext and extra do, while the
            // other kinds add an entry per line. The number of names here sets how long the load
            // lists are.
            indices.assign(words.begin() + 1, words.end());
            continue;
        }
        if (e.kind == "cutext") {
            cuText = words.size() > 1 ? words[1] : "";
            continue;
        }
        // Every kind but extra has its name as second word, so the attributes start at word 2, or
        // at word 1 for extra.
        size_t first = e.kind == "extra" ? 1 : 2;
        if (first == 2) {
            if (words.size() < 2)
                return false;
            e.name = words[1];
        }
        for (size_t i = first; i < words.size(); i++) {
            // Splits at the first equals sign, so a value may contain others. A key given twice
            // keeps its last value.
            size_t eq = words[i].find('=');
            if (eq == std::string::npos)
                return false;
            e.attrs[words[i].substr(0, eq)] = words[i].substr(eq + 1);
        }
        // Keys are checked against what the kind's record can hold, so a misspelt key makes the
        // load fail instead of being dropped silently.
        bool known;
        if (e.kind == "queue") {
            known = keysKnown(e, queueFields());
            queues.push_back(e);
        } else if (e.kind == "host") {
            known = keysKnown(e, hostFields());
            hosts.push_back(e);
        } else if (e.kind == "user") {
            known = keysKnown(e, userFields());
            users.push_back(e);
        } else if (e.kind == "hostgroup" || e.kind == "usergroup" || e.kind == "cu") {
            // The three group kinds share one list and are told apart later by the entry's kind.
            known = keysKnown(e, {"members", "admins", "shares", "kind", "type"});
            groups.push_back(e);
        } else if (e.kind == "remote") {
            known = keysKnown(e, {"items", "pairs"});
            remotes.push_back(e);
        } else if (e.kind == "pool") {
            known = keysKnown(e, poolKeys());
            pools.push_back(e);
        } else if (e.kind == "extra") {
            known = keysKnown(e, {"value", "namedA", "namedB"});
            extra = e;
        } else {
            known = false;
        }
        if (!known)
            return false;
    }
    return true;
}

// Empty items in the middle are kept, but a separator at the end adds none: a,,b gives three
// items, a,b, gives two, and an empty text gives none.
std::vector<std::string> split(const std::string &text, char sep)
{
    std::vector<std::string> out;
    std::stringstream in(text);
    std::string item;
    while (std::getline(in, item, sep))
        out.push_back(item);
    return out;
}

// Base 0 lets fixtures write flags in hexadecimal: 0x10 is 16. A leading zero means octal, so 010
// is 8. Text that does not start with a number gives 0.
int32_t intOf(const std::string &text)
{
    return static_cast<int32_t>(strtol(text.c_str(), nullptr, 0));
}

// Frees every block at once, so records built from the arena must not be used, nor released
// through a codec, after or besides this.
InfoArena::~InfoArena()
{
    for (void *b : blocks_)
        free(b);
}

// Blocks are zero-filled. At least one byte is requested because calloc may return null for zero
// bytes, which would look like running out of memory.
void *InfoArena::block(size_t bytes)
{
    void *b = calloc(1, bytes > 0 ? bytes : 1);
    if (b == nullptr)
        throw std::bad_alloc();
    blocks_.push_back(b);
    return b;
}

// room is a minimum size, for texts whose buffer has to be a fixed length. With room 10, abc takes
// 10 bytes, the last six zeros after the terminator; a longer text gets the space it needs.
char *InfoArena::text(const std::string &t, size_t room)
{
    char *copy = static_cast<char *>(block(std::max(room, t.size() + 1)));
    memcpy(copy, t.c_str(), t.size() + 1);
    return copy;
}

void buildQueue(const InfoEntry &e, int nIdx, InfoArena &arena, queueInfoEnt &q)
{
    q = queueInfoEnt{};
    q.queueName = arena.text(e.name, QZB_QUEUE_NAME_MAX + 1);
    // Set here rather than through the field table because it needs a buffer of fixed room, which
    // apply does not give.
    const std::string *spec = attr(e, "hostSpecification");
    q.hostSpecification = arena.text(spec != nullptr ? *spec : "", QZB_HOST_SPEC_MAX + 1);
    // Has to come before apply, which overwrites it only if the entry gives a value. After the
    // reset it would otherwise be 0.
    q.preemptDelayTime = -1;
    queueFields().apply(e, arena, q);
    // The member is 16 bits wide, so it does not fit the table of 32-bit members.
    if (const std::string *nice = attr(e, "nice"))
        q.nice = static_cast<int16_t>(intOf(*nice));
    // Limits not listed are -1, unlike the load lists, which are filled up with 0.
    fillList(q.limits, QZB_LIMIT_COUNT, attr(e, "limits"), -1);
    fillList(q.defLimits, QZB_LIMIT_COUNT, attr(e, "defLimits"), -1);
    q.nIdx = nIdx;
    q.loadSched = floatList(e, "loadSched", nIdx, arena);
    q.loadStop = floatList(e, "loadStop", nIdx, arena);
    // Without the attribute the reset record keeps a count of 0 and a null list. For shares=a:3,b
    // the record gets two accounts, a with 3 and b with 0.
    if (const std::string *shares = attr(e, "shares")) {
        std::vector<std::string> items = split(*shares, ',');
        q.numShareAccts = static_cast<int32_t>(items.size());
        q.shareAccts = arena.items<shareAcctEnt>(items.size());
        for (size_t i = 0; i < items.size(); i++) {
            auto [name, n] = namedOf(items[i]);
            q.shareAccts[i].name = arena.text(name);
            q.shareAccts[i].shares = n;
        }
    }
}

// Resets h first, so any earlier contents are lost. All its pointers go into the arena, which must
// outlive the record's encoding.
void buildHost(const InfoEntry &e, int nIdx, InfoArena &arena, hostInfoEnt &h)
{
    h = hostInfoEnt{};
    h.hostName = arena.text(e.name, QZB_HOST_NAME_MAX + 1);
    const std::string *windows = attr(e, "windows");
    h.dispatchWindows = arena.text(windows != nullptr ? *windows : "", QZB_WINDOWS_MAX + 1);
    hostFields().apply(e, arena, h);
    // The four lists below are built with this same count; the record's count and its arrays have
    // to agree.
    h.nIdx = nIdx;
    h.loadSched = floatList(e, "loadSched", nIdx, arena);
    h.loadStop = floatList(e, "loadStop", nIdx, arena);
    h.realLoad = floatList(e, "realLoad", nIdx, arena);
    h.loadUsed = floatList(e, "loadUsed", nIdx, arena);
}

// The name is the only text of a user record; the numbers not given stay 0 from the reset.
void buildUser(const InfoEntry &e, InfoArena &arena, userInfoEnt &u)
{
    u = userInfoEnt{};
    u.userName = arena.text(e.name, QZB_USER_NAME_MAX + 1);
    userFields().apply(e, arena, u);
}

void buildCluster(const InfoEntry &e, InfoArena &arena, rmbCluInfoEnt &c)
{
    c = rmbCluInfoEnt{};
    c.clusterName = arena.text(e.name);
    if (const std::string *items = attr(e, "items")) {
        std::vector<std::string> list = split(*items, ',');
        c.numItems = static_cast<int32_t>(list.size());
        c.items = arena.items<rmbCluItem>(list.size());
        for (size_t i = 0; i < list.size(); i++) {
            std::vector<std::string> parts = split(list[i], '/');
            // Brings every item to four parts so the reads below stay in range. For a/b the values
            // are empty texts, which intOf turns into 0; parts after the fourth are dropped.
            parts.resize(4);
            c.items[i].name1 = arena.text(parts[0]);
            c.items[i].name2 = arena.text(parts[1]);
            c.items[i].value1 = intOf(parts[2]);
            c.items[i].value2 = intOf(parts[3]);
        }
    }
    if (const std::string *pairs = attr(e, "pairs")) {
        std::vector<std::string> list = split(*pairs, ',');
        c.numPairs = static_cast<int32_t>(list.size());
        c.pairs = arena.items<stringPair>(list.size());
        for (size_t i = 0; i < list.size(); i++) {
            std::vector<std::string> parts = split(list[i], '/');
            // As above with two parts: a pair without a slash gets an empty second text.
            parts.resize(2);
            c.pairs[i].first = arena.text(parts[0]);
            c.pairs[i].second = arena.text(parts[1]);
        }
    }
}

void buildExtra(const InfoEntry &e, InfoArena &arena, rmbCluExtra &x)
{
    x = rmbCluExtra{};
    if (const std::string *value = attr(e, "value"))
        x.extraValue = intOf(*value);
    // Fills one counted list of name:number items. A missing attribute leaves the count 0 and the
    // list null from the reset.
    auto named = [&](const char *key, int32_t *count, namedCount **list) {
        const std::string *text = attr(e, key);
        if (text == nullptr)
            return;
        std::vector<std::string> items = split(*text, ',');
        *count = static_cast<int32_t>(items.size());
        *list = arena.items<namedCount>(items.size());
        for (size_t i = 0; i < items.size(); i++) {
            auto [name, n] = namedOf(items[i]);
            (*list)[i].name = arena.text(name);
            (*list)[i].count = n;
        }
    };
    named("namedA", &x.numNamedA, &x.namedA);
    named("namedB", &x.numNamedB, &x.namedB);
}

// Allocates with calloc and strdup instead of an arena, because the callers release the list
// through its codec with XDR_FREE, which frees each pointer separately. Pointers from an arena
// must therefore not be put in here.
void buildGroups(const std::vector<const InfoEntry *> &entries, groupInfoReply &list)
{
    list.numGroups = static_cast<int32_t>(entries.size());
    // One element more than needed, so an empty list still gets a real block and null always means
    // failure. The zero fill leaves members not set below at 0 or null.
    list.groups = static_cast<groupInfoEnt *>(calloc(entries.size() + 1, sizeof(groupInfoEnt)));
    if (list.groups == nullptr)
        throw std::bad_alloc();
    for (size_t i = 0; i < entries.size(); i++) {
        const InfoEntry &e = *entries[i];
        groupInfoEnt &g = list.groups[i];
        // Gives each member its own copy, even of a fallback text, so that it can be freed on its
        // own.
        auto dup = [](const std::string *t, const char *fallback) {
            char *copy = strdup(t != nullptr ? t->c_str() : fallback);
            if (copy == nullptr)
                throw std::bad_alloc();
            return copy;
        };
        g.groupName = dup(&e.name, "");
        // A group without members is sent as "-", while missing administrators are sent as an
        // empty text.
        g.memberList = dup(attr(e, "members"), "-");
        g.administrators = dup(attr(e, "admins"), "");
        // The default kind follows from the entry's kind, and compute units get the host value. A
        // kind attribute replaces it as a whole number rather than adding bits.
        g.groupKind = e.kind == "usergroup" ? 0x1 : GROUP_KIND_HOST;
        if (const std::string *kind = attr(e, "kind"))
            g.groupKind = intOf(*kind);
        if (const std::string *type = attr(e, "type"))
            g.unitType = intOf(*type);
        // Without shares the list stays null and its count 0. The count is the number of items,
        // not counting the spare element allocated after them.
        if (const std::string *shares = attr(e, "shares")) {
            std::vector<std::string> items = split(*shares, ',');
            g.numUserShares = static_cast<int32_t>(items.size());
            g.userShareList =
                static_cast<userShareEnt *>(calloc(items.size() + 1, sizeof(userShareEnt)));
            if (g.userShareList == nullptr)
                throw std::bad_alloc();
            for (size_t k = 0; k < items.size(); k++) {
                auto [name, n] = namedOf(items[k]);
                g.userShareList[k].name = dup(&name, "");
                g.userShareList[k].share = n;
            }
        }
    }
}

} // namespace qzpeer
