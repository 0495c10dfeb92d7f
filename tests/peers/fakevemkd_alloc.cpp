// The fake kernel daemon's registered clients: registration replies from its allocations and
// containers, host states, keep-alives, allocation and consumer requests, and pushed events.
#include "tests/peers/fakevemkd_alloc.h"

#include <cstring>
#include <memory>

#include "orch/client/vemallocreq.h"
#include "orch/client/vemrec.h"

namespace qzpeer
{

namespace
{

// Plays the scripted side of the fake daemon: tests load fixtures through the setters, and
// answer() turns them into wire messages as requests arrive. The constructor installs answer() as
// the daemon's handler, so handler and test may touch the fixtures at the same time and both go
// through one mutex. Replies are built by pointing the client's C structs into the fixture strings
// and encoding them before those strings can change. The push functions bypass the fixtures and
// send an event straight to the open connections. Request codes without a case here fall through
// to the daemon's default answers.
char *text(const std::string &s)
{
    return const_cast<char *>(s.c_str());
}

// An allocation as the client's records hold it, pointing into the fixture's strings.
struct AllocRecord {
    vemAllocSpec spec{};
    std::vector<vemHostSlot> hosts;
    std::vector<vemAttrList> attrs;
    // Points into spec, hosts and attrs of this same object, so a record must stay where it was
    // built: a copy would still name the old one's members. Lists of records therefore hold them
    // by unique_ptr.
    vemAllocInfo info{};
    explicit AllocRecord(const KdAlloc &a)
    {
        spec.consumerId = text(a.consumer);
        spec.resourceGroup = text(a.group);
        spec.maxCount = 1;
        for (const auto &h : a.hosts)
            hosts.push_back({text(h.first), h.second});
        // One empty attribute list per host, so that attrs runs parallel to hosts under the single
        // hostCount: two hosts give two lists.
        attrs.resize(hosts.size());
        info.allocId = text(a.id);
        info.spec = &spec;
        info.hostCount = static_cast<int>(hosts.size());
        info.hosts = hosts.empty() ? nullptr : hosts.data();
        info.attrs = attrs.empty() ? nullptr : attrs.data();
    }
};

// Lets a lambda serve as the element codec of xdr_vemLenRecord, which takes a plain function and
// an untyped record pointer: the callable's own address travels as the record, and elem casts it
// back to call it.
template <class F> int framed(XDR *x, vemHeader *h, F body)
{
    // Must capture nothing, or it would not convert to a function pointer; its state comes in
    // through r.
    auto elem = [](XDR *xx, void *r, vemHeader *hh, void *) -> int {
        return (*static_cast<F *>(r))(xx, hh);
    };
    return xdr_vemLenRecord(x, &body, h, elem, nullptr);
}

std::string decodeText(const VemRequest &req)
{
    // xdrmem_create wants a writable buffer, and the request is const.
    std::vector<char> body = req.body;
    XDR x;
    xdrmem_create(&x, body.data(), static_cast<uint32_t>(body.size()), XDR_DECODE);
    // Starts null so that the decoder allocates the text, which is freed below whether or not
    // decoding worked. A body that does not decode gives an empty result, the same as an empty
    // name.
    char *s = nullptr;
    std::string out;
    if (xdr_vemString(&x, &s) && s != nullptr)
        out = s;
    free(s);
    XDR_DESTROY(&x);
    return out;
}

} // namespace

// The handler keeps a bare this, so the cluster must outlive the serving of requests by kd.
FakeKdCluster::FakeKdCluster(FakeVemkd &kd) : kd_(kd)
{
    kd_.setHandler([this](const VemRequest &r) { return answer(r); });
}

void FakeKdCluster::setAllocs(std::vector<KdAlloc> a)
{
    std::lock_guard<std::mutex> hold(mutex_);
    allocs_ = std::move(a);
}

void FakeKdCluster::setContainers(std::vector<KdContainer> c)
{
    std::lock_guard<std::mutex> hold(mutex_);
    containers_ = std::move(c);
}

void FakeKdCluster::setHostStates(std::map<std::string, int> s)
{
    std::lock_guard<std::mutex> hold(mutex_);
    hostStates_ = std::move(s);
}

void FakeKdCluster::setConsumerSlots(std::vector<KdSlots> s)
{
    std::lock_guard<std::mutex> hold(mutex_);
    slots_ = std::move(s);
}

void FakeKdCluster::setSilentKeepAlive(bool on)
{
    std::lock_guard<std::mutex> hold(mutex_);
    silentKeepAlive_ = on;
}

// Works once per call: answer() erases the entry when it uses it. With failNext(8, 5) the next
// request 8 gets a bare header with code 9 and error 5, and the one after it the normal answer. A
// second call before that request replaces the error.
void FakeKdCluster::failNext(int code, int error)
{
    std::lock_guard<std::mutex> hold(mutex_);
    failNext_[code] = error;
}

// Includes requests that were failed on purpose or left unanswered. A code not seen yet gives 0.
int FakeKdCluster::count(int code)
{
    std::lock_guard<std::mutex> hold(mutex_);
    return counts_[code];
}

std::vector<char> FakeKdCluster::lastBody(int code)
{
    std::lock_guard<std::mutex> hold(mutex_);
    return bodies_[code];
}

// Encodes on the spot from a local record, so the arguments need to live only for this call. The
// allocation is not added to allocs_: later replies list it only if setAllocs names it too.
void FakeKdCluster::pushAlloc(const KdAlloc &a, const std::string &client)
{
    AllocRecord r(a);
    vemAllocEvent ev{r.info.allocId, text(a.group), r.info.hostCount,
                     r.info.hosts,   r.info.attrs,  text(client)};
    kd_.sendToAll(vemMessage(27, 0, [&](XDR *x) { return xdr_vemAllocEvent(x, &ev, nullptr); }));
}

void FakeKdCluster::pushContainer(const KdContainer &c, const std::string &client)
{
    vemContainerStateEvent ev{text(c.id), c.state, text(c.allocId), text(client), 0, 0};
    kd_.sendToAll(
        vemMessage(51, 0, [&](XDR *x) { return xdr_vemContainerStateEvent(x, &ev, nullptr); }));
}

void FakeKdCluster::pushHostState(const std::string &host, int state, const std::string &allocId)
{
    vemHostStateEvent ev{text(host), state, text(allocId), nullptr, nullptr, 1};
    kd_.sendToAll(
        vemMessage(52, 0, [&](XDR *x) { return xdr_vemHostStateEvent(x, &ev, nullptr); }));
}

void FakeKdCluster::pushWord210(int word)
{
    kd_.sendToAll(vemMessage(210, 0, [&](XDR *x) { return xdr_int(x, &word); }));
}

// The caller must hold mutex_, since this reads allocs_ and containers_. The body is a chain of
// framed records: the decoded request echoed back, the allocations, the containers and, from
// version 4 on, a zeroed pending-releases record. Version 3 thus gets three records and version 4
// gets four.
std::vector<char> FakeKdCluster::registerReply(const VemRequest &req, int version)
{
    std::vector<char> body = req.body;
    XDR in;
    xdrmem_create(&in, body.data(), static_cast<uint32_t>(body.size()), XDR_DECODE);
    vemRegisterReq reg{};
    xdr_vemRegisterReq(&in, &reg, nullptr);
    XDR_DESTROY(&in);
    if (reg.name == nullptr || reg.name[0] == '\0') {
        free(reg.name);
        // Has to be a heap copy like a decoded name, because it is released along with the rest of
        // reg below.
        reg.name = strdup("client1");
    }
    std::vector<std::unique_ptr<AllocRecord>> records;
    for (const KdAlloc &a : allocs_)
        records.push_back(std::make_unique<AllocRecord>(a));
    std::vector<vemAllocInfo> infos;
    // These copies are shallow and still point into records, which has to stay alive until the
    // message is encoded.
    for (auto &r : records)
        infos.push_back(r->info);
    std::vector<vemContainerInfo> cs;
    for (const KdContainer &c : containers_) {
        vemContainerInfo ci{};
        ci.id = text(c.id);
        ci.state = c.state;
        ci.allocId = text(c.allocId);
        ci.word1 = 7;
        ci.word2 = 8;
        cs.push_back(ci);
    }
    vemAllocInfoList al{static_cast<int>(infos.size()), infos.empty() ? nullptr : infos.data()};
    vemContainerList cl{static_cast<int>(cs.size()), cs.empty() ? nullptr : cs.data()};
    vemPendingReleases pending{};
    const bool ex = req.hdr.code == 129;
    std::vector<char> msg = vemMessage(
        5, 0,
        [&](XDR *x) {
            // Carries the reply's version to the inner codecs. The && chain stops at the first
            // record that fails to encode.
            vemHeader h{};
            h.version = version;
            return framed(
                       x, &h,
                       [&](XDR *xx, vemHeader *hh) { return xdr_vemRegisterReq(xx, &reg, hh); }) &&
                   framed(
                       x, &h,
                       [&](XDR *xx, vemHeader *hh) { return xdr_vemAllocInfoList(xx, &al, hh); }) &&
                   framed(
                       x, &h,
                       [&](XDR *xx, vemHeader *hh) { return xdr_vemContainerList(xx, &cl, hh); }) &&
                   (version < 4 || framed(x, &h, [&](XDR *xx, vemHeader *hh) {
                        return ex ? xdr_vemPendingReleasesEx(xx, &pending, hh)
                                  : xdr_vemPendingReleases(xx, &pending, hh);
                    }));
        },
        version);
    // Comes after the encoding, which reads from reg.
    xdr_vemFree(vemCodecOf<xdr_vemRegisterReq>, &reg, nullptr);
    return msg;
}

// Holds mutex_ until the message is finished, because the structs point into fixture strings that
// a setter could replace meanwhile. The request is recorded first; then an error set by failNext
// wins over the normal answer, even over silent keep-alives.
std::vector<VemReply> FakeKdCluster::answer(const VemRequest &req)
{
    const int code = req.hdr.code;
    const int v = kd_.replyVersion();
    std::lock_guard<std::mutex> hold(mutex_);
    counts_[code]++;
    bodies_[code] = req.body;
    auto failed = failNext_.find(code);
    if (failed != failNext_.end()) {
        int err = failed->second;
        failNext_.erase(failed);
        return {{vemMessage(code == 106 ? 107 : code + 1, err, {}, v)}};
    }
    switch (code) {
    case 4:
    case 129:
        return {{registerReply(req, v)}};
    case 106:
        if (silentKeepAlive_)
            return {};
        return {{vemMessage(107, 0, {}, v)}};
    // Acknowledged by a bare header with error 0 and the next code, so 45 is answered by 46.
    case 6:
    case 10:
    case 45:
    case 47:
    case 53:
    case 55:
    case 57:
    case 104:
    case 150:
    case 152:
        return {{vemMessage(code + 1, 0, {}, v)}};
    case 8: {
        // The same single slot on hosta whatever the request asked for; it does not enter allocs_.
        vemHostSlot slot{const_cast<char *>("hosta"), 1};
        vemAttrList attrs{0, nullptr};
        vemAllocEvent ev{const_cast<char *>("a-new"), const_cast<char *>("grp"), 1, &slot, &attrs,
                         const_cast<char *>("tail")};
        return {{vemMessage(
            9, 0, [&](XDR *x) { return xdr_vemAllocEvent(x, &ev, nullptr); }, v)}};
    }
    case 100:
    case 217: {
        std::string name = decodeText(req);
        std::vector<std::unique_ptr<AllocRecord>> records;
        // An empty name selects every allocation. With consumers q1 and q2, a request naming q1
        // gets only the first.
        for (const KdAlloc &a : allocs_)
            if (name.empty() || a.consumer == name)
                records.push_back(std::make_unique<AllocRecord>(a));
        std::vector<vemAllocInfo> infos;
        for (auto &r : records)
            infos.push_back(r->info);
        vemAllocInfoList l{static_cast<int>(infos.size()), infos.empty() ? nullptr : infos.data()};
        return {{vemMessage(
            code + 1, 0,
            [&](XDR *x) {
                vemHeader h{};
                h.version = v;
                return code == 100 ? xdr_vemAllocInfoList(x, &l, &h)
                                   : xdr_vemAllocInfoListEx(x, &l, &h);
            },
            v)}};
    }
    case 35: {
        // Sized up front because entries keeps pointers to its elements, and growing it in the
        // loop could move them.
        std::vector<vemValue> values(hostStates_.size());
        std::vector<vemHostInfoEntry> entries;
        size_t i = 0;
        for (auto &kv : hostStates_) {
            values[i].kind = VEM_VALUE_INT;
            values[i].v.i = 4;
            entries.push_back({text(kv.first), kv.second, &values[i]});
            i++;
        }
        // One zeroed entry behind the counted ones: two hosts give three entries and a count of 2.
        entries.push_back({});
        char *names[] = {const_cast<char *>("ncpus"), nullptr};
        vemHostInfoReply r{1, names, static_cast<int>(hostStates_.size()), entries.data()};
        return {{vemMessage(
            36, 0,
            [&](XDR *x) {
                vemHeader h{};
                return xdr_vemHostInfoReply(x, &r, &h);
            },
            v)}};
    }
    case 72: {
        std::vector<std::vector<vemHostSlot>> pairs;
        std::vector<vemNameSlotList> lists;
        for (const KdSlots &s : slots_) {
            pairs.emplace_back();
            for (const auto &h : s.hosts)
                pairs.back().push_back({text(h.first), h.second});
        }
        // A second pass, made once pairs is complete, so that the pointers taken here stay valid.
        for (size_t k = 0; k < slots_.size(); k++)
            lists.push_back({text(slots_[k].path), static_cast<int>(pairs[k].size()),
                             pairs[k].empty() ? nullptr : pairs[k].data()});
        int n = static_cast<int>(lists.size());
        vemNameSlotList *arr = lists.empty() ? nullptr : lists.data();
        return {{vemMessage(
            73, 0, [&](XDR *x) { return xdr_vemNameSlotListArray(x, &arr, &n, nullptr); }, v)}};
    }
    default:
        break;
    }
    // The request is already counted by now, so count() and lastBody() cover these codes too.
    return kd_.defaultAnswer(req);
}

} // namespace qzpeer
