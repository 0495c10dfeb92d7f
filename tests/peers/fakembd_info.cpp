// The fake master batch daemon's answers to the information queries: the request decoded, the
// records it names picked from the fixture, the reply encoded for the chosen version, and the
// daemon's errors with the index of the first name it does not know.
#include "tests/peers/fakembd_info.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <new>
#include <sstream>
#include <utility>

#include "batch/api/infoquery.h"
#include "batch/api/poolrec.h"
#include "tests/peers/fakembd_pools.h"

namespace qzpeer
{

namespace
{

// Error codes sent as the reply's code. Each query uses its own code for a name it does not know;
// kErrProtocol answers a request that does not decode, and kErrNoMem answers memory running out
// while a reply is built.
constexpr int kErrBadUser = 16;
constexpr int kErrBadQueue = 18;
constexpr int kErrBadHost = 23;
constexpr int kErrNoGroup = 28;
constexpr int kErrNoMem = 55;
constexpr int kErrProtocol = 60;
constexpr int kErrBadCluster = 83;
constexpr int kErrNoMember = 251;
constexpr int kErrNoComputeUnit = 398;

// The request decoders keep their names in process-wide storage: one decode at a time, also
// with several fakes.
std::mutex &decodeMutex()
{
    // Function-local, so it is built on first use and shared by every InfoMbd in the process, as
    // the storage it guards is.
    static std::mutex mu;
    return mu;
}

// The first entry with that name wins when the fixture lists it twice. The pointer goes into list
// itself, so it holds only while that list is neither changed nor destroyed.
const InfoEntry *find(const std::vector<InfoEntry> &list, const std::string &name)
{
    auto it =
        std::find_if(list.begin(), list.end(), [&](const InfoEntry &e) { return e.name == name; });
    return it != list.end() ? &*it : nullptr;
}

// Keeps fixture order. The result points into list, so the caller's list must outlive it.
std::vector<const InfoEntry *> all(const std::vector<InfoEntry> &list)
{
    std::vector<const InfoEntry *> out;
    for (const InfoEntry &e : list)
        out.push_back(&e);
    return out;
}

// The listed names looked up: false with the index of the first unknown name.
bool lookUp(const std::vector<InfoEntry> &list, const std::vector<std::string> &names,
            std::vector<const InfoEntry *> &out, int *bad)
{
    // With names a, zz and b where zz is unknown, a is dropped from out again, bad becomes 1 and b
    // is not looked at. On success bad is left alone, so callers start it at 0. A name listed
    // twice yields its entry twice.
    for (size_t i = 0; i < names.size(); i++) {
        const InfoEntry *e = find(list, names[i]);
        if (e == nullptr) {
            out.clear();
            *bad = static_cast<int>(i);
            return false;
        }
        out.push_back(e);
    }
    return true;
}

// A missing attribute and an empty one look the same here.
std::string attrOf(const InfoEntry &e, const char *key)
{
    auto it = e.attrs.find(key);
    return it != e.attrs.end() ? it->second : "";
}

BatchReply replyOf(int code, std::vector<char> body = {})
{
    BatchReply r;
    r.code = code;
    r.body = std::move(body);
    return r;
}

// Decodes the message's body with codec, hands the record to take and releases it.
template <class R, class Take>
bool decodeRequest(const BatchSeen &seen, int (*codec)(XDR *, R *, QZMHeader *), Take take)
{
    // Held until the record is released at the end, so take must copy whatever it wants to keep
    // out of the record.
    std::lock_guard<std::mutex> lock(decodeMutex());
    // xdrmem_create wants a writable buffer, while the recorded message is const.
    std::vector<char> copy = seen.body;
    XDR xs;
    xdrmem_create(&xs, copy.data(), static_cast<uint32_t>(copy.size()), XDR_DECODE);
    QZMHeader hdr{};
    hdr.version = static_cast<uint8_t>(seen.version);
    R rec{};
    bool ok = codec(&xs, &rec, &hdr) != 0;
    if (ok)
        take(rec);
    // Freeing needs only the operation set, no buffer. It runs after a failed decode too, so that
    // fields filled before the failure are released as well.
    XDR release{};
    release.x_op = XDR_FREE;
    codec(&release, &rec, &hdr);
    return ok;
}

bool decodeInfoReq(const BatchSeen &seen, InfoSeen &info)
{
    return decodeRequest(seen, xdr_infoReq, [&info](const infoReq &req) {
        info.options = req.options;
        // The names array holds numNames listed names and then one more for each of the two flags
        // set. With numNames 2 and both flags, entries 0 and 1 go to names, and 2 and 3 to extras.
        int extras = ((req.options & INFO_EXTRA_HOST) != 0 ? 1 : 0) +
                     ((req.options & INFO_EXTRA_USER) != 0 ? 1 : 0);
        for (int i = 0; i < req.numNames + extras; i++)
            (i < req.numNames ? info.names : info.extras).emplace_back(req.names[i]);
        info.resReq = req.resReq;
    });
}

// Only the names are filled in; options and resReq keep their defaults for this request.
bool decodeClusterNames(const BatchSeen &seen, InfoSeen &info)
{
    return decodeRequest(seen, xdr_rmbCluNameList, [&info](const clusterNameList &list) {
        for (int i = 0; i < list.count; i++)
            info.names.emplace_back(list.names[i]);
    });
}

// The hosts a host group's members name ("all": every host).
std::vector<const InfoEntry *> membersOf(const InfoEntry &group,
                                         const std::vector<InfoEntry> &hosts)
{
    // The members attribute is split at blanks, so the fixture has to quote a list of several. A
    // word that matches no host adds nothing, and a host named twice, or by "all" and by name,
    // comes out twice.
    std::vector<const InfoEntry *> out;
    std::istringstream members(attrOf(group, "members"));
    std::string word;
    while (members >> word) {
        for (const InfoEntry &h : hosts) {
            if (word == "all" || word == h.name)
                out.push_back(&h);
        }
    }
    return out;
}

} // namespace

// Tries rooms of 1 MiB, 2 MiB and so on up to 64 MiB. Any codec failure counts as lack of room, so
// a record that cannot be encoded goes through all seven sizes and ends as an empty body.
std::vector<char> encodeInfoBody(int version, void *record, xdrCodec codec)
{
    // Large clusters: a body that does not fit is encoded again in twice the room.
    for (size_t room = 1 << 20; room <= (64u << 20); room *= 2) {
        std::vector<char> buf(room);
        XDR xs;
        xdrmem_create(&xs, buf.data(), static_cast<uint32_t>(buf.size()), XDR_ENCODE);
        QZMHeader hdr{};
        hdr.version = static_cast<uint8_t>(version);
        if (codec(&xs, record, &hdr)) {
            // Cuts the buffer to the bytes really written, since the body's size is its length in
            // the reply.
            buf.resize(XDR_GETPOS(&xs));
            return buf;
        }
    }
    return {};
}

// The registered callback holds this object's address, which is why the class cannot be copied and
// the destructor has to take the callback back.
InfoMbd::InfoMbd(FakeBatchd &mbd) : mbd_(mbd)
{
    mbd_.setAnswerer(
        [this](const BatchSeen &seen, std::vector<BatchReply> &out) { return answer(seen, out); });
}

InfoMbd::~InfoMbd()
{
    mbd_.setAnswerer(nullptr);
}

// The fixture is read into a local object without the lock. A file that fails to load leaves the
// earlier data answering, and a good one replaces it whole rather than adding to it.
bool InfoMbd::load(const std::string &path)
{
    MbdInfoData data;
    if (!data.load(path))
        return false;
    std::lock_guard<std::mutex> lock(mu_);
    data_ = std::move(data);
    return true;
}

void InfoMbd::setVersion(int version)
{
    {
        // The lock covers only version_ and is released before the daemon is called, so mu_ is not
        // held while the call runs in FakeBatchd.
        std::lock_guard<std::mutex> lock(mu_);
        version_ = version;
    }
    mbd_.setVersion(version);
}

std::vector<InfoSeen> InfoMbd::requests() const
{
    std::lock_guard<std::mutex> lock(mu_);
    return seen_;
}

// Searches from the newest request back. If there is none with that code, the result has opCode
// -1.
InfoSeen InfoMbd::last(int opCode) const
{
    std::lock_guard<std::mutex> lock(mu_);
    for (auto it = seen_.rbegin(); it != seen_.rend(); ++it) {
        if (it->opCode == opCode)
            return *it;
    }
    return InfoSeen{};
}

int InfoMbd::count(int opCode) const
{
    std::lock_guard<std::mutex> lock(mu_);
    return static_cast<int>(std::count_if(seen_.begin(), seen_.end(),
                                          [&](const InfoSeen &s) { return s.opCode == opCode; }));
}

// Returns false, with replies untouched, for a request that is not an information query. Otherwise
// it decodes the request, records it and adds exactly one reply.
bool InfoMbd::answer(const BatchSeen &seen, std::vector<BatchReply> &replies)
{
    static const int kCodes[] = {QZBR_HOST_INFO, QZBR_QUEUE_INFO,  QZBR_GROUP_INFO,
                                 QZBR_USER_INFO, QZBR_RMBCLU_INFO, QZBR_POOL_INFO};
    if (std::find(std::begin(kCodes), std::end(kCodes), seen.opCode) == std::end(kCodes))
        return false;
    // Held through picking and encoding, so load and setVersion cannot change the fixture or
    // version halfway through a reply. The decode lock is taken inside this one; keep that order.
    std::lock_guard<std::mutex> lock(mu_);
    InfoSeen info;
    info.opCode = seen.opCode;
    if (seen.opCode == QZBR_POOL_INFO) {
        // answerPools is called directly rather than through decodeRequest, so the decode lock is
        // taken here. It receives info.names to fill in, which is why the request is recorded
        // after the call.
        std::lock_guard<std::mutex> decoding(decodeMutex());
        replies.push_back(answerPools(seen, data_.pools, version_, info.names));
        seen_.push_back(info);
        return true;
    }
    bool decoded = seen.opCode == QZBR_RMBCLU_INFO ? decodeClusterNames(seen, info)
                                                   : decodeInfoReq(seen, info);
    // A request that does not decode is answered but not recorded, so count and last do not see
    // it.
    if (!decoded) {
        replies.push_back(replyOf(kErrProtocol));
        return true;
    }
    seen_.push_back(info);
    try {
        replies.push_back(answerOp(seen, info));
    } catch (const std::bad_alloc &) {
        replies.push_back(replyOf(kErrNoMem));
    }
    return true;
}

BatchReply InfoMbd::answerOp(const BatchSeen &seen, InfoSeen &info)
{
    switch (seen.opCode) {
    case QZBR_QUEUE_INFO:
        return queues(info);
    case QZBR_HOST_INFO:
        return hosts(info);
    case QZBR_GROUP_INFO:
        return groups(info);
    case QZBR_USER_INFO:
        return users(info);
    // answer lets only the listed codes through and handles pools itself, so what is left here is
    // the remote cluster query.
    default:
        return clusters(info);
    }
}

BatchReply InfoMbd::queues(const InfoSeen &info)
{
    int code = 0;
    int bad = 0;
    std::vector<const InfoEntry *> picked;
    bool defaultOnly = (info.options & INFO_DEFAULT_QUEUE) != 0;
    // Either flag overrides the names. With neither flag and no names, lookUp succeeds on nothing
    // and the reply has code 0 and no queues.
    if ((info.options & (INFO_ALL_QUEUES | INFO_DEFAULT_QUEUE)) != 0)
        picked = all(data_.queues);
    else if (!lookUp(data_.queues, info.names, picked, &bad))
        code = kErrBadQueue;
    // Owns the texts and arrays the records point to, so it has to live until the body is encoded.
    // Copying a record into recs copies only the pointers.
    InfoArena arena;
    std::vector<queueInfoEnt> recs;
    for (const InfoEntry *e : picked) {
        queueInfoEnt q;
        buildQueue(*e, data_.nIdx(), arena, q);
        // The default flag is tested on the built record, because policyFlags comes from the
        // fixture's attributes.
        if (!defaultOnly || (q.policyFlags & QUEUE_POLICY_DEFAULT) != 0)
            recs.push_back(q);
    }
    queueInfoReply r{bad, static_cast<int32_t>(recs.size()), data_.nIdx(), recs.data()};
    return replyOf(code, encodeInfoBody(version_, &r, xdrCodecOf<xdr_queueInfoReply>));
}

BatchReply InfoMbd::hosts(const InfoSeen &info)
{
    int code = 0;
    int bad = 0;
    std::vector<const InfoEntry *> picked;
    if (info.names.empty())
        picked = all(data_.hosts);
    // Each name is tried as a host first and then as a host group, so a host hides a group of the
    // same name. The loop ends at the first name that yields no host.
    for (size_t i = 0; i < info.names.size() && code == 0; i++) {
        const InfoEntry *host = find(data_.hosts, info.names[i]);
        const InfoEntry *group = find(data_.groups, info.names[i]);
        std::vector<const InfoEntry *> members;
        bool isGroup = host == nullptr && group != nullptr && group->kind == "hostgroup";
        if (host != nullptr)
            members.push_back(host);
        else if (isGroup)
            members = membersOf(*group, data_.hosts);
        if (members.empty()) {
            // A known group without any matching host gets its own code, apart from a name that is
            // neither host nor group. Either way the reply carries the name's index and no hosts.
            code = isGroup ? kErrNoMember : kErrBadHost;
            bad = static_cast<int>(i);
            picked.clear();
        }
        picked.insert(picked.end(), members.begin(), members.end());
    }
    InfoArena arena;
    std::vector<hostInfoEnt> recs(picked.size());
    for (size_t i = 0; i < picked.size(); i++)
        buildHost(*picked[i], data_.nIdx(), arena, recs[i]);
    batchHostInfoReply r{bad, static_cast<int32_t>(recs.size()), data_.nIdx(), recs.data(), 0};
    if ((info.options & INFO_GROUP_SUMMARY) == 0)
        return replyOf(code, encodeInfoBody(version_, &r, xdrCodecOf<xdr_batchHostInfoReply>));
    groupInfoReply list{};
    buildGroups(all(data_.groups), list);
    hostInfoGroupReply pair{&r, &list};
    std::vector<char> body = encodeInfoBody(version_, &pair, xdrCodecOf<xdr_hostInfoGroupReply>);
    // The group list was allocated piece by piece for the codec to free. The host records belong
    // to the arena, so only list is released here, not the pair.
    XDR release{};
    release.x_op = XDR_FREE;
    xdr_groupInfoReply(&release, &list, nullptr);
    return replyOf(code, std::move(body));
}

BatchReply InfoMbd::groups(const InfoSeen &info)
{
    // Compute units take precedence over user groups when both flags are set; with neither, host
    // groups are meant.
    bool units = (info.options & INFO_COMPUTE_UNITS) != 0;
    const char *kind = units                                    ? "cu"
                       : (info.options & INFO_USER_GROUPS) != 0 ? "usergroup"
                                                                : "hostgroup";
    // Copies of the groups of the wanted kind. picked points into this vector, so it must not
    // change until buildGroups has copied the texts.
    std::vector<InfoEntry> candidates;
    std::copy_if(data_.groups.begin(), data_.groups.end(), std::back_inserter(candidates),
                 [&](const InfoEntry &e) { return e.kind == kind; });
    int code = 0;
    std::vector<const InfoEntry *> picked;
    if (info.names.empty() || (info.options & INFO_ALL_GROUPS) != 0) {
        picked = all(candidates);
    } else {
        for (const std::string &name : info.names) {
            // An unknown name does not end the search: the groups found are still sent, along with
            // the error code. This reply gives no index of the bad name.
            if (const InfoEntry *e = find(candidates, name))
                picked.push_back(e);
            else
                code = units ? kErrNoComputeUnit : kErrNoGroup;
        }
    }
    groupInfoReply list{};
    buildGroups(picked, list);
    XDR release{};
    release.x_op = XDR_FREE;
    if (!units) {
        std::vector<char> body = encodeInfoBody(version_, &list, xdrCodecOf<xdr_groupInfoReply>);
        xdr_groupInfoReply(&release, &list, nullptr);
        return replyOf(code, std::move(body));
    }
    // The text is duplicated because the codec's release below frees it together with the group
    // list.
    computeUnitReply reply{&list, strdup(data_.cuText.c_str())};
    if (reply.text == nullptr)
        throw std::bad_alloc();
    std::vector<char> body = encodeInfoBody(version_, &reply, xdrCodecOf<xdr_computeUnitReply>);
    xdr_computeUnitReply(&release, &reply, nullptr);
    return replyOf(code, std::move(body));
}

// No names means every user. An unknown name gives its index and an empty list.
BatchReply InfoMbd::users(const InfoSeen &info)
{
    int code = 0;
    int bad = 0;
    std::vector<const InfoEntry *> picked;
    if (info.names.empty())
        picked = all(data_.users);
    else if (!lookUp(data_.users, info.names, picked, &bad))
        code = kErrBadUser;
    InfoArena arena;
    std::vector<userInfoEnt> recs(picked.size());
    for (size_t i = 0; i < picked.size(); i++)
        buildUser(*picked[i], arena, recs[i]);
    userInfoReply r{bad, static_cast<int32_t>(recs.size()), recs.data()};
    return replyOf(code, encodeInfoBody(version_, &r, xdrCodecOf<xdr_userInfoReply>));
}

BatchReply InfoMbd::clusters(const InfoSeen &info)
{
    int bad = 0;
    std::vector<const InfoEntry *> picked;
    if (info.names.empty())
        picked = all(data_.remotes);
    else if (!lookUp(data_.remotes, info.names, picked, &bad))
        return replyOf(kErrBadCluster);
    InfoArena arena;
    std::vector<rmbCluInfoEnt> recs(picked.size());
    for (size_t i = 0; i < picked.size(); i++)
        buildCluster(*picked[i], arena, recs[i]);
    rmbCluInfoReplyEx r{};
    r.reply.numClusters = static_cast<int32_t>(recs.size());
    r.reply.clusters = recs.data();
    // The fixture's extra part goes with every successful reply, whichever clusters were asked
    // for.
    buildExtra(data_.extra, arena, r.extra);
    return replyOf(0, encodeInfoBody(version_, &r, xdrCodecOf<xdr_rmbCluInfoReplyEx>));
}

} // namespace qzpeer
