// The fake LIM's query handlers: each request is decoded with the library's decoder and
// recorded, and answered from the cluster fixture with the library's encoders at the version
// the fake speaks.
#include "tests/peers/fakelim_query.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "base/wire/framing.h"
#include "base/lim/limclient.h"
#include "base/lim/limquery.h"
#include "base/net/sockaddr.h"
#include "base/wire/xdrtext.h"

namespace qzpeer
{

namespace
{

// Turns a request into a recorded entry and an encoded reply. The callback set in the constructor
// hands it to answer, which takes the lock and lets answerOp decode it, note its fields, pick
// fixture records and lay them out as wire records for encodeLimReplyAt. Those wire records hold
// bare pointers into local vectors, strings or the fixture itself, so that storage has to stay in
// place until encoding is done. The fixture, the host index, the raw bodies and the request log
// share one mutex, held for the whole of an answer. An empty reply means the request was not
// answered, and it is then not logged.
constexpr size_t kReplyBuf = 1 << 20;
// The room doubles from 1 MiB to this limit inclusive, so a body that keeps failing is tried at
// seven sizes: 1, 2, 4, 8, 16, 32 and 64 MiB.
constexpr size_t kReplyBufMax = 64u << 20;
constexpr int kUnknownModel = 12;  // reply code of an unknown host model
constexpr size_t kVersionByte = 4; // top byte of the header's second word

// The wire records take writable char pointers, so this lends out the string's own storage. The
// pointer goes stale when the string is changed, moved or destroyed; a short string may keep its
// characters inside the object, so even a vector growing around it can break the pointer.
char *text(std::string &s)
{
    return s.data();
}

// A null array gives an empty list, and a null entry becomes an empty string instead of being
// dropped, so positions in the copy still match the request. The copies let the handlers free the
// decoded record afterwards.
std::vector<std::string> copyTexts(char **texts, int count)
{
    std::vector<std::string> out;
    for (int i = 0; texts != nullptr && i < count; i++)
        out.emplace_back(texts[i] != nullptr ? texts[i] : "");
    return out;
}

// Decodes the request's body with codec into rec; false when it does not decode.
bool decodeRequest(const Request &req, xdrCodec codec, void *rec)
{
    // The body and the header are copied because the decoder takes writable pointers to both,
    // while the request is const. Records whose pointers the decoder fills must come in zeroed:
    // XDR decoding allocates where it finds a null pointer and writes through any other.
    std::vector<char> body = req.body;
    XDR xs;
    xdrmem_create(&xs, body.empty() ? nullptr : body.data(), static_cast<uint32_t>(body.size()),
                  XDR_DECODE);
    QZMHeader hdr = req.hdr;
    return codec(&xs, rec, &hdr) != 0;
}

// Runs the same codec in XDR_FREE mode, which releases what decoding allocated inside rec and
// leaves rec itself to the caller. No bytes are read, so the stream has no buffer. Anything still
// needed from the record must be copied out first.
void freeRequest(xdrCodec codec, void *rec)
{
    XDR xs;
    xdrmem_create(&xs, nullptr, 0, XDR_FREE);
    codec(&xs, rec, nullptr);
}

// Cuts the text to fit and always ends it with a zero byte: with size 8, "longhostname" becomes
// its first 7 characters and the terminator. size must be at least 1, since size - 1 would wrap
// around at 0.
void copyText(char *dst, size_t size, const std::string &src)
{
    size_t n = src.size() < size - 1 ? src.size() : size - 1;
    memcpy(dst, src.data(), n);
    dst[n] = '\0';
}

// The hosts a load or host-information request selects: the listed ones (a listed cluster
// stands for every host), or all; at most numHosts when that is positive.
std::vector<const QHost *>
selectHosts(const LimQueryData &d, const std::unordered_map<std::string, std::vector<size_t>> &at,
            const loadReq &req)
{
    std::vector<const QHost *> out;
    bool all = req.ofWhat != LOADREQ_LISTED;
    // Entry 0 of hostNames is not used for the selection, here or in the lookup below; the names
    // that count start at 1.
    for (int i = 1; !all && req.hostNames != nullptr && i < req.numPrefs; i++)
        for (const QCluster &c : d.clusters)
            all = all || c.name == req.hostNames[i];
    if (all) {
        for (const QHost &h : d.hosts)
            out.push_back(&h);
    } else {
        // The listed hosts in the order of the description, each once.
        std::vector<size_t> picked;
        for (int i = 1; req.hostNames != nullptr && i < req.numPrefs; i++) {
            auto it = req.hostNames[i] != nullptr ? at.find(req.hostNames[i]) : at.end();
            if (it != at.end())
                picked.insert(picked.end(), it->second.begin(), it->second.end());
        }
        // Positions are sorted and made unique because a request may repeat a name and a name may
        // stand for several hosts. Names found at positions 4, 1 and 4 give hosts 1 and 4. Names
        // missing from the index are passed over.
        std::sort(picked.begin(), picked.end());
        picked.erase(std::unique(picked.begin(), picked.end()), picked.end());
        for (size_t k : picked)
            if (k < d.hosts.size())
                out.push_back(&d.hosts[k]);
    }
    // The limit is applied last, so it keeps the first hosts in fixture order, not the first ones
    // named. Zero or a negative number means no limit.
    if (req.numHosts > 0 && out.size() > static_cast<size_t>(req.numHosts))
        out.resize(static_cast<size_t>(req.numHosts));
    return out;
}

// Records behind a reply and the storage they point into.
struct HostReplyParts {
    std::unique_ptr<NameTable> table;
    std::vector<shortHInfo> hosts;
    std::vector<std::vector<int32_t>> bits;
    std::vector<std::vector<float>> thresholds;
    std::vector<std::string> windows;
    hostInfoReply reply{};
};

// Expects a fresh p: the reserves below count only this selection, and rows left from an earlier
// call would use up that room.
void buildHostReply(const LimQueryData &d, const std::vector<const QHost *> &sel, HostReplyParts &p)
{
    p.table = std::make_unique<NameTable>(d);
    const int nRes = static_cast<int>(d.resources.size());
    const int nIndices = static_cast<int>(d.indices.size());
    p.hosts.resize(sel.size());
    p.bits.reserve(sel.size() * 2);
    p.thresholds.reserve(sel.size());
    // This reserve is needed for correctness. Each runWindow points at the characters of a string
    // in this vector, and growth would move short strings along with the characters stored inside
    // them, leaving earlier hosts with dangling pointers.
    p.windows.reserve(sel.size());
    for (size_t i = 0; i < sel.size(); i++) {
        const QHost &q = *sel[i];
        shortHInfo &h = p.hosts[i];
        h = shortHInfo{};
        copyText(h.hostName, sizeof h.hostName, q.name);
        h.hostType = d.typeIndex(q);
        h.hostModel = d.modelIndex(q);
        // The byte count comes from the reply record, so the fixture's array must have the same
        // element width and be at least as long.
        memcpy(h.staticValues, q.statics, sizeof h.staticValues);
        std::vector<int32_t> b1 = bitWords(nRes), b2 = bitWords(nRes);
        for (const std::string &r : q.res) {
            int k = d.resIndex(r);
            setBit(b1, k);
            // The mask repeats only the first 32 resources, while the bit words cover them all.
            // Resource 33 sets bit 1 of word 1 and leaves the mask alone. An unknown resource has
            // index -1 and sets nothing in either place.
            if (k >= 0 && k < 32)
                h.resourceMask |= static_cast<int32_t>(1u << k);
        }
        for (const std::string &r : q.res2)
            setBit(b2, d.resIndex(r));
        p.bits.push_back(b1);
        p.bits.push_back(b2);
        h.nResWords = static_cast<int32_t>(b1.size());
        // Each host adds two rows, so the last but one is its res row and the last its res2 row.
        // Both are sized from the same resource count, which is why one word count serves for
        // both.
        h.resBits = p.bits[p.bits.size() - 2].data();
        h.resBits2 = p.bits.back().data();
        p.windows.push_back(q.window);
        h.runWindow = p.windows.back().data();
        std::vector<float> th;
        // Thresholds are not taken from the fixture: index k gets k + 0.5, so the first three are
        // 0.5, 1.5 and 2.5 on every host. A test can tell from the value which column it is
        // looking at.
        for (int k = 0; k < nIndices; k++)
            th.push_back(static_cast<float>(k) + 0.5f);
        p.thresholds.push_back(th);
        h.loadThresholds = p.thresholds.back().data();
        h.hostFlags = q.flags;
        h.auxValue1 = q.aux[0];
        h.auxValue2 = q.aux[1];
        h.auxValue3 = q.aux[2];
        h.auxValue4 = q.aux[3];
        h.auxValue5 = q.aux[4];
        h.auxValue6 = q.aux[5];
        h.auxValue7 = q.aux[6];
        // A host with no address in the fixture keeps the zeroed address of the fresh record.
        if (!q.addr.empty())
            sockaddr_pton(reinterpret_cast<struct sockaddr *>(&h.addr), q.addr.c_str());
    }
    p.reply.nHosts = static_cast<int32_t>(sel.size());
    p.reply.nIndices = nIndices;
    p.reply.table = p.table->get();
    p.reply.hosts = p.hosts.empty() ? nullptr : p.hosts.data();
}

} // namespace

// The body is encoded before the header, because the header carries the body's length and that is
// known only afterwards. The codec is given the header with the chosen version, so it can lay out
// the body for that version. Returns an empty vector when the body fails at every size or the
// header cannot be written.
std::vector<char> encodeLimReplyAt(int version, int code, uint16_t ref, void *body, xdrCodec codec)
{
    // Large clusters: a reply that does not fit is encoded again in twice the room.
    for (size_t room = kReplyBuf; room <= kReplyBufMax; room *= 2) {
        std::vector<char> buf(room);
        XDR xs;
        xdrmem_create(&xs, buf.data(), static_cast<uint32_t>(buf.size()), XDR_ENCODE);
        QZMHeader hdr{};
        resetAVUHeader_(&hdr);
        hdr.opCode = static_cast<int16_t>(code);
        hdr.refCode = ref;
        hdr.version = static_cast<uint8_t>(version);
        const uint32_t start = static_cast<uint32_t>(getHdrSize_());
        // Skipping the header's room first leaves space to fill it in later. Any codec failure
        // leads to another try, since a full buffer and a bad record look the same here; each try
        // starts with a new buffer and header.
        if (!XDR_SETPOS(&xs, start) || (body != nullptr && !codec(&xs, body, &hdr)))
            continue;
        const uint32_t end = XDR_GETPOS(&xs);
        // The length leaves out the header itself, so a reply without a body has length 0. The end
        // position is taken before the stream is wound back to 0, and later also trims the buffer.
        hdr.length = static_cast<int32_t>(end - start);
        if (!XDR_SETPOS(&xs, 0) || !xdr_AVUHeader(&xs, &hdr))
            return {};
        buf.resize(end);
        // The header encoder always writes our own version: the peer's goes in afterwards.
        buf[kVersionByte] = static_cast<char>(version);
        return buf;
    }
    return {};
}

// The callback holds a bare pointer to this object. lim must outlive it, because the destructor
// goes back to lim to take the callback out.
QueryLim::QueryLim(FakeLim &lim) : lim_(lim)
{
    lim_.setExtraAnswer([this](const Request &req) { return answer(req); });
}

QueryLim::~QueryLim()
{
    lim_.setExtraAnswer(nullptr);
}

bool QueryLim::load(const std::string &path)
{
    // The file is read into a local description before the lock is taken, so a failed load leaves
    // the current cluster as it was and handlers do not wait on file reading. A successful load
    // replaces everything in the description, including a version chosen earlier with setVersion.
    LimQueryData d;
    if (!d.load(path))
        return false;
    std::lock_guard<std::mutex> lock(mu_);
    data_ = d;
    indexHosts();
    return true;
}

void QueryLim::edit(const std::function<void(LimQueryData &)> &change)
{
    std::lock_guard<std::mutex> lock(mu_);
    // The change runs with the mutex held, and the mutex is not recursive: calling other locking
    // methods of this object from inside the change, such as requests or setVersion, would
    // deadlock. The index is rebuilt afterwards because the change may add, remove or rename
    // hosts.
    change(data_);
    indexHosts();
}

// The caller holds the mutex. The index stores positions, so it has to be rebuilt whenever the
// host list changes. A name used by several hosts keeps all their positions, in rising order.
void QueryLim::indexHosts()
{
    hostAt_.clear();
    for (size_t i = 0; i < data_.hosts.size(); i++)
        hostAt_[data_.hosts[i].name].push_back(i);
}

void QueryLim::setVersion(int version)
{
    std::lock_guard<std::mutex> lock(mu_);
    data_.version = version;
}

void QueryLim::setRawBody(int opCode, const std::vector<char> &body)
{
    std::lock_guard<std::mutex> lock(mu_);
    // A second body for the same operation replaces the first. Raw bodies are kept apart from the
    // cluster description, so a later load does not clear them.
    raw_[opCode] = body;
}

void QueryLim::clearRaw()
{
    std::lock_guard<std::mutex> lock(mu_);
    raw_.clear();
}

std::vector<QueryRequest> QueryLim::requests() const
{
    std::lock_guard<std::mutex> lock(mu_);
    return requests_;
}

QueryRequest QueryLim::last(int opCode) const
{
    std::lock_guard<std::mutex> lock(mu_);
    // Searches from the newest entry back, so repeated requests yield the latest one. With no
    // match the caller gets a default entry, recognisable by its opCode of -1.
    for (auto it = requests_.rbegin(); it != requests_.rend(); ++it)
        if (it->opCode == opCode)
            return *it;
    return QueryRequest{};
}

int QueryLim::count(int opCode) const
{
    std::lock_guard<std::mutex> lock(mu_);
    int n = 0;
    for (const QueryRequest &r : requests_)
        n += r.opCode == opCode ? 1 : 0;
    return n;
}

// The lock covers decoding, selection and encoding together, because the records being encoded may
// point straight into the fixture. The entry is logged only if a reply came out, so a request that
// does not decode is absent from requests, last and count.
std::vector<char> QueryLim::answer(const Request &req)
{
    std::lock_guard<std::mutex> lock(mu_);
    QueryRequest seen;
    seen.opCode = req.hdr.opCode;
    seen.tcp = req.tcp;
    std::vector<char> reply = answerOp(req, seen);
    if (!reply.empty())
        requests_.push_back(seen);
    auto raw = raw_.find(req.hdr.opCode);
    // A raw body takes the place of a normal reply only when there was one, so the request must
    // still decode and is still logged.
    if (raw != raw_.end() && !reply.empty()) {
        reply = encodeLimReplyAt(data_.version, LIME_NO_ERR, req.hdr.refCode, nullptr, nullptr);
        reply.insert(reply.end(), raw->second.begin(), raw->second.end());
        const uint32_t len = static_cast<uint32_t>(raw->second.size());
        // The reply was encoded without a body and so says length 0. The real length is written
        // over bytes 8 to 11, the most significant byte first: 300 bytes, or 0x012C, become 0, 0,
        // 1, 44.
        reply[8] = static_cast<char>(len >> 24);
        reply[9] = static_cast<char>(len >> 16);
        reply[10] = static_cast<char>(len >> 8);
        reply[11] = static_cast<char>(len);
    }
    return reply;
}

// Runs with the mutex already held by answer. Each case copies what it wants to log into seen
// before it frees the decoded record, and encodes its reply while the local storage behind it is
// still alive. An empty result stands for a body that does not decode or an operation not listed
// here.
std::vector<char> QueryLim::answerOp(const Request &req, QueryRequest &seen)
{
    LimQueryData &d = data_;
    const int v = d.version;
    const uint16_t ref = req.hdr.refCode;
    auto ok = [&](void *body, xdrCodec codec) {
        return encodeLimReplyAt(v, LIME_NO_ERR, ref, body, codec);
    };
    switch (req.hdr.opCode) {
    case LIM_OP_LOAD:
    case LIM_OP_HOST_INFO:
    case LIM_OP_WIN_HOSTS: {
        // LIM_OP_WIN_HOSTS skips decoding, so its request stays zeroed: no names and no limit on
        // the number of hosts.
        loadReq lr{};
        if (req.hdr.opCode != LIM_OP_WIN_HOSTS) {
            if (!decodeRequest(req, xdrCodecOf<xdr_loadReq>, &lr))
                return {};
            seen.ofWhat = lr.ofWhat;
            seen.options = lr.options;
            seen.numHosts = lr.numHosts;
            seen.text = lr.resReq;
            seen.names = copyTexts(lr.hostNames, lr.numPrefs);
        }
        std::vector<const QHost *> sel = selectHosts(d, hostAt_, lr);
        // The record can go already: the selection points at hosts in the fixture, and the logged
        // names are copies.
        freeRequest(xdrCodecOf<xdr_loadReq>, &lr);
        if (req.hdr.opCode != LIM_OP_LOAD) {
            HostReplyParts parts;
            buildHostReply(d, sel, parts);
            return ok(&parts.reply, xdrCodecOf<xdr_hostInfoReply>);
        }
        const int nIdx = static_cast<int>(d.indices.size());
        std::vector<std::string> idx = d.indices;
        std::vector<char *> idxNames;
        for (std::string &s : idx)
            idxNames.push_back(text(s));
        // The name list ends with a null pointer that nIndices does not count.
        idxNames.push_back(nullptr);
        std::vector<hostLoad> loads(sel.size());
        std::vector<std::vector<int32_t>> status(sel.size());
        std::vector<std::vector<float>> li(sel.size());
        for (size_t i = 0; i < sel.size(); i++) {
            copyText(loads[i].hostName, sizeof loads[i].hostName, sel[i]->name);
            // Word 0 holds the host's status and the words after it have room for one bit per
            // index. With 11 indices that is 2 words, with 40 it is 3. The words after the first
            // stay zero.
            status[i].assign(static_cast<size_t>(nIdx / 32 + 2), 0);
            status[i][0] = sel[i]->status;
            li[i] = sel[i]->load;
            // Fits the fixture's values to the number of indices: 2 values against 11 indices gain
            // 9 zeros, and surplus values are cut off. The pointer is taken only after this, since
            // resizing may move the array.
            li[i].resize(static_cast<size_t>(nIdx), 0.0f);
            loads[i].status = status[i].data();
            loads[i].li = li[i].empty() ? nullptr : li[i].data();
        }
        loadReply r{};
        r.nHosts = static_cast<int32_t>(sel.size());
        r.nIndices = nIdx;
        r.indexNames = idxNames.data();
        r.hostLoads = loads.empty() ? nullptr : loads.data();
        r.flags = 5;
        r.flags2 = 13;
        return ok(&r, xdrCodecOf<xdr_loadReply>);
    }
    case LIM_OP_LOAD_ADJ: {
        loadAdjReq a{};
        if (!decodeRequest(req, xdrCodecOf<xdr_loadAdjReq>, &a))
            return {};
        seen.count = a.count;
        seen.text = a.resReq;
        for (int i = 0; i < a.count; i++) {
            seen.names.emplace_back(a.entries[i].hostName);
            seen.values.push_back(std::to_string(a.entries[i].count));
        }
        return ok(nullptr, nullptr);
    }
    case LIM_OP_MODEL_FACTOR: {
        // This record decodes into a buffer of our own, so there is nothing to free. The buffer is
        // zeroed and one byte longer than the size given to the decoder, which leaves room for the
        // terminator.
        char name[QZ_NAME_MAX + 1] = "";
        fixedString fs{name, QZ_NAME_MAX};
        if (!decodeRequest(req, xdrCodecOf<xdr_fixedString>, &fs))
            return {};
        seen.text = name;
        for (QModel &m : d.models)
            if (m.name == name)
                return ok(&m.factor, xdrCodecOf<xdr_float>);
        return encodeLimReplyAt(v, kUnknownModel, ref, nullptr, nullptr);
    }
    case LIM_OP_CLUSTER_CONF: {
        // Allocated zeroed on the heap, which keeps the record's fixed tables off the stack and
        // leaves unused entries zero. The request's body is not looked at, so the log entry shows
        // only the operation and the transport.
        auto info = std::make_unique<qzInfo>();
        std::vector<resItemInfo> rows(d.resources.size());
        for (size_t i = 0; i < rows.size(); i++) {
            const QResource &r = d.resources[i];
            copyText(rows[i].name, sizeof rows[i].name, r.name);
            copyText(rows[i].description, sizeof rows[i].description, r.desc);
            rows[i].valueType = r.valueType;
            rows[i].orderType = r.orderType;
            rows[i].flags = r.flags;
            rows[i].interval = r.interval;
        }
        info->nRes = static_cast<int32_t>(rows.size());
        info->resTable = rows.empty() ? nullptr : rows.data();
        info->nTypes = static_cast<int32_t>(d.types.size());
        for (size_t i = 0; i < d.types.size(); i++)
            copyText(info->hostTypes[i], sizeof info->hostTypes[i], d.types[i]);
        info->nModels = static_cast<int32_t>(d.models.size());
        for (size_t i = 0; i < d.models.size(); i++) {
            copyText(info->hostModels[i], sizeof info->hostModels[i], d.models[i].name);
            copyText(info->hostArchs[i], sizeof info->hostArchs[i], d.models[i].arch);
            info->modelRefs[i] = d.models[i].ref;
            info->cpuFactors[i] = d.models[i].factor;
        }
        info->numIndices = static_cast<int32_t>(d.indices.size());
        return ok(info.get(), xdrCodecOf<xdr_qzInfo>);
    }
    case LIM_OP_CLUSTER_INFO: {
        clusterInfoReq cr{};
        if (!decodeRequest(req, xdrCodecOf<xdr_clusterInfoReq>, &cr))
            return {};
        seen.text = cr.resReq != nullptr ? cr.resReq : "";
        seen.count = cr.count;
        seen.options = cr.options;
        seen.names = copyTexts(cr.clusterNames, cr.count);
        freeRequest(xdrCodecOf<xdr_clusterInfoReq>, &cr);
        NameTable table(d);
        std::vector<const QCluster *> sel;
        for (const QCluster &c : d.clusters) {
            // A request that names no clusters selects them all; one that names only unknown
            // clusters gets an empty list.
            bool wanted = seen.names.empty();
            for (const std::string &n : seen.names)
                wanted = wanted || n == c.name;
            if (wanted)
                sel.push_back(&c);
        }
        std::vector<clusterInfoRec> recs(sel.size());
        std::vector<std::vector<int32_t>> bits;
        // Each cluster adds four rows: the manager ids, then the bits for resources, types and
        // models.
        bits.reserve(sel.size() * 4);
        std::vector<std::vector<char *>> mgrNames(sel.size());
        std::vector<std::vector<std::string>> mgrTexts(sel.size());
        for (size_t i = 0; i < sel.size(); i++) {
            const QCluster &c = *sel[i];
            clusterInfoRec &r = recs[i];
            copyText(r.clusterName, sizeof r.clusterName, c.name);
            copyText(r.masterName, sizeof r.masterName, c.master);
            copyText(r.auxName0, sizeof r.auxName0, c.aux0);
            copyText(r.auxText, sizeof r.auxText, c.auxText);
            copyText(r.auxName1, sizeof r.auxName1, c.aux1);
            copyText(r.auxName2, sizeof r.auxName2, c.aux2);
            r.status = c.status;
            r.numServers = c.servers;
            r.numClients = c.clients;
            r.auxValue1 = c.auxValue1;
            r.auxValue5 = c.auxValue5;
            r.nManagers = static_cast<int32_t>(c.managers.size());
            bits.emplace_back();
            for (const auto &m : c.managers) {
                mgrTexts[i].push_back(m.first);
                bits.back().push_back(m.second);
            }
            // The name pointers are collected in a second pass, once all the strings are in place,
            // because adding a string could move the earlier ones.
            for (std::string &t : mgrTexts[i])
                mgrNames[i].push_back(text(t));
            r.managerNames = mgrNames[i].empty() ? nullptr : mgrNames[i].data();
            r.managerIds = bits.back().empty() ? nullptr : bits.back().data();
            // Describes one name list of a cluster and the three reply fields it fills, so that
            // resources, types and models can share one loop. The index function returns -1 for an
            // unknown name.
            struct Vec {
                int32_t *n;
                int32_t **words;
                int32_t *mask;
                const std::vector<std::string> *names;
                int count;
                std::function<int(const std::string &)> index;
            };
            const int nTypes = static_cast<int>(d.types.size());
            const int nModels = static_cast<int>(d.models.size());
            Vec vecs[] = {
                {&r.nResBits, &r.resBits, &r.resMask, &c.res, static_cast<int>(d.resources.size()),
                 [&](const std::string &n) { return d.resIndex(n); }},
                {&r.nTypeBits, &r.typeBits, &r.typeMask, &c.types, nTypes,
                 [&](const std::string &n) {
                     for (int k = 0; k < nTypes; k++)
                         if (d.types[static_cast<size_t>(k)] == n)
                             return k;
                     return -1;
                 }},
                {&r.nModelBits, &r.modelBits, &r.modelMask, &c.models, nModels,
                 [&](const std::string &n) {
                     for (int k = 0; k < nModels; k++)
                         if (d.models[static_cast<size_t>(k)].name == n)
                             return k;
                     return -1;
                 }},
            };
            for (Vec &vec : vecs) {
                // The count stored with each row is the number of names, not of words: 40
                // resources give a count of 40 and 2 words. As with hosts, the mask repeats the
                // first 32 bits and unknown names set nothing.
                bits.push_back(bitWords(vec.count));
                for (const std::string &n : *vec.names) {
                    int k = vec.index(n);
                    setBit(bits.back(), k);
                    if (k >= 0 && k < 32)
                        *vec.mask |= static_cast<int32_t>(1u << k);
                }
                *vec.n = vec.count;
                *vec.words = bits.back().data();
            }
        }
        clusterInfoReply reply{};
        reply.nClusters = static_cast<int32_t>(recs.size());
        reply.table = table.get();
        reply.clusters = recs.empty() ? nullptr : recs.data();
        return ok(&reply, xdrCodecOf<xdr_clusterInfoReply>);
    }
    case LIM_OP_CLUSTER_LIST: {
        std::vector<std::string> names;
        for (const QCluster &c : d.clusters)
            names.push_back(c.name);
        std::vector<char *> ptrs;
        for (std::string &n : names)
            ptrs.push_back(text(n));
        clusterNameList list{static_cast<int32_t>(ptrs.size()),
                             ptrs.empty() ? nullptr : ptrs.data()};
        return ok(&list, xdrCodecOf<xdr_clusterNameList>);
    }
    case LIM_OP_SHARED_RES: {
        sharedResReq sr{};
        if (!decodeRequest(req, xdrCodecOf<xdr_sharedResReq>, &sr))
            return {};
        seen.count = sr.numResources;
        seen.names = copyTexts(sr.resourceNames, sr.numResources);
        seen.text = sr.hostName != nullptr ? sr.hostName : "";
        freeRequest(xdrCodecOf<xdr_sharedResReq>, &sr);
        std::vector<QShared *> sel;
        for (QShared &s : d.shared) {
            bool wanted = false;
            // An empty name selects every shared resource, and a null name was logged as empty, so
            // it does the same. Unlike the cluster request, a request with no names at all selects
            // nothing.
            for (const std::string &n : seen.names)
                wanted = wanted || n.empty() || n == s.name;
            if (wanted)
                sel.push_back(&s);
        }
        std::vector<sharedResInfo> infos(sel.size());
        std::vector<std::vector<sharedResInstance>> insts(sel.size());
        std::vector<std::vector<char *>> hostPtrs;
        hostPtrs.reserve(64);
        for (size_t i = 0; i < sel.size(); i++) {
            infos[i].resourceName = text(sel[i]->name);
            for (auto &in : sel[i]->instances) {
                sharedResInstance inst{};
                inst.value = text(in.first);
                // When hostPtrs grows, its inner vectors are moved and keep their heap arrays, so
                // the hostNames pointers handed out earlier remain valid.
                hostPtrs.emplace_back();
                for (std::string &h : in.second)
                    hostPtrs.back().push_back(text(h));
                inst.nHosts = static_cast<int32_t>(in.second.size());
                inst.hostNames = hostPtrs.back().empty() ? nullptr : hostPtrs.back().data();
                insts[i].push_back(inst);
            }
            infos[i].nInstances = static_cast<int32_t>(insts[i].size());
            infos[i].instances = insts[i].empty() ? nullptr : insts[i].data();
        }
        sharedResReply reply{static_cast<int32_t>(infos.size()),
                             infos.empty() ? nullptr : infos.data(), 0};
        return ok(&reply, xdrCodecOf<xdr_sharedResReply>);
    }
    case LIM_OP_GET_CONF: {
        limConfReply cr{};
        if (!decodeRequest(req, xdrCodecOf<xdr_limConfReply>, &cr))
            return {};
        seen.text = cr.name;
        freeRequest(xdrCodecOf<xdr_limConfReply>, &cr);
        // Request and reply share one record type. The decoded one is freed and a separate reply
        // is built, because the reply points at local strings that must not go through the freeing
        // codec. The requested name is sent back in it.
        limConfReply reply{};
        copyText(reply.name, sizeof reply.name, seen.text);
        std::string conf = d.confText;
        std::string extra = "unused";
        char *values[1] = {text(extra)};
        reply.textFlag = d.confHasText ? 1 : 0;
        reply.text = d.confHasText ? text(conf) : nullptr;
        reply.count = 1;
        reply.values = values;
        return ok(&reply, xdrCodecOf<xdr_limConfReply>);
    }
    case LIM_OP_STRING_REQ: {
        char buf[513] = "";
        fixedString fs{buf, 512};
        if (!decodeRequest(req, xdrCodecOf<xdr_fixedString>, &fs))
            return {};
        seen.text = buf;
        return ok(nullptr, nullptr);
    }
    case LIM_OP_MGMT_KEYVALUES:
    case LIM_OP_MGMT_NAMED: {
        namedKeyValueList nl{};
        keyValueList kl{};
        bool named = req.hdr.opCode == LIM_OP_MGMT_NAMED;
        if (named ? !decodeRequest(req, xdrCodecOf<xdr_namedKeyValueList>, &nl)
                  : !decodeRequest(req, xdrCodecOf<xdr_keyValueList>, &kl))
            return {};
        if (named) {
            seen.text = nl.name != nullptr ? nl.name : "";
            // From here kl shares the arrays decoded into nl, so both operations use the same code
            // below. The arrays are then freed once, through kl, and only the name is left to free
            // through nl.
            kl = keyValueList{nl.count, nl.keys, nl.values};
        }
        seen.count = kl.count;
        seen.names = copyTexts(kl.keys, kl.count);
        seen.values = copyTexts(kl.values, kl.count);
        for (int i = 0; i < kl.count; i++) {
            free(kl.keys[i]);
            free(kl.values[i]);
        }
        if (named)
            free(nl.name);
        free(kl.keys);
        free(kl.values);
        return ok(nullptr, nullptr);
    }
    case LIM_OP_MGMT_STRINGS: {
        stringList sl{};
        if (!decodeRequest(req, xdrCodecOf<xdr_stringList>, &sl))
            return {};
        seen.count = sl.count;
        seen.names = copyTexts(sl.strings, sl.count);
        for (int i = 0; i < sl.count; i++)
            free(sl.strings[i]);
        free(sl.strings);
        return ok(nullptr, nullptr);
    }
    case LIM_OP_MGMT_TEXT: {
        varStringField f{};
        if (!decodeRequest(req, xdrCodecOf<xdr_varStringField>, &f))
            return {};
        seen.text = f.text != nullptr ? f.text : "";
        free(f.text);
        return ok(nullptr, nullptr);
    }
    case LIM_OP_MGMT_QUERY: {
        // The string codec takes the address of a char pointer, hence the extra variable. It
        // points into the fixture, which the lock keeps still.
        char *t = text(d.mgmtText);
        return ok(&t, xdrCodecOf<xdr_var_string>);
    }
    case LIM_OP_MGMT_MASTER: {
        hostAddrRec rec{};
        copyText(rec.hostName, sizeof rec.hostName, lim_.host());
        struct sockaddr_storage addr {
        };
        // The fake's host serves as both name and address. If it does not parse as an address, the
        // four address bytes stay zero.
        if (sockaddr_pton(reinterpret_cast<struct sockaddr *>(&addr), lim_.host().c_str()) == 0)
            memcpy(rec.addr, &reinterpret_cast<struct sockaddr_in *>(&addr)->sin_addr, 4);
        // The record holds the port as raw bytes, so it is put into network byte order before the
        // copy: port 8080, or 0x1F90, is stored as 0x1F, 0x90.
        unsigned short port = htons(lim_.port());
        memcpy(rec.port, &port, 2);
        return ok(&rec, xdrCodecOf<xdr_hostAddrRec>);
    }
    case LIM_OP_NAME_QUERY: {
        nameList nl{};
        if (!decodeRequest(req, xdrCodecOf<xdr_nameList>, &nl))
            return {};
        seen.names = copyTexts(nl.names, nl.count);
        seen.count = nl.count;
        freeRequest(xdrCodecOf<xdr_nameList>, &nl);
        std::vector<std::string> texts;
        // Each name adds three strings, and the items point into them as they are added. Without
        // the full reserve, growth would move the strings and break the pointers of earlier items.
        texts.reserve(seen.names.size() * 3);
        std::vector<nameQueryItem> items(seen.names.size());
        std::vector<nameQueryItem *> ptrs;
        for (size_t i = 0; i < seen.names.size(); i++) {
            texts.push_back(seen.names[i]);
            items[i].name = text(texts.back());
            texts.push_back("text-" + seen.names[i]);
            items[i].text = text(texts.back());
            texts.push_back("note");
            items[i].note = text(texts.back());
            // The numbers follow from the request, so a test can work out the expected reply:
            // "abc" as the second name gives "text-abc", "note", 1 and 3.
            items[i].num1 = static_cast<int32_t>(i);
            items[i].num2 = static_cast<int32_t>(seen.names[i].size());
            ptrs.push_back(&items[i]);
        }
        nameQueryReply reply{7, static_cast<int32_t>(ptrs.size()),
                             ptrs.empty() ? nullptr : ptrs.data()};
        return ok(&reply, xdrCodecOf<xdr_nameQueryReply>);
    }
    case LIM_OP_INT_QUERY: {
        int32_t arg = 0;
        if (!decodeRequest(req, xdrCodecOf<xdr_intArg>, &arg))
            return {};
        seen.count = arg;
        // The argument comes back in both the item and the reply, and everything else is fixed.
        // The strings are named locals because the records only point at them until encoding is
        // done.
        std::string t[6] = {"a", "b", "c", "d", "e", "f"};
        intQueryItem item{text(t[0]), text(t[1]), 1700000000, arg, 2,
                          text(t[2]), text(t[3]), text(t[4]), 3,   text(t[5])};
        std::string name = "int", t1 = "t1", t2 = "t2", t3 = "t3";
        intQueryReply reply{arg, text(name), text(t1), text(t2), text(t3), 1, &item, 0, nullptr};
        return ok(&reply, xdrCodecOf<xdr_intQueryReply>);
    }
    default:
        return {};
    }
}

} // namespace qzpeer
