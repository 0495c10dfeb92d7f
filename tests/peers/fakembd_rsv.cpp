// The fake master batch daemon's reservation requests: bodies decoded with the batch
// library's codecs, a book of reservations, and replies encoded at the fake's version.
#include "tests/peers/fakembd_rsv.h"

#include <cstdlib>
#include <cstring>
#include <mutex>

#include "base/wire/framing.h"
#include "batch/api/infoquery.h"
#include "batch/api/rsvrec.h"
#include "tests/peers/fakembd_info.h"

namespace qzpeer
{

namespace
{

// Answers the reservation requests from one process-wide book. A handler that needs the request
// body decodes it at the request's version, copies what it needs, releases the decoded record, and
// only then consults the book; reply bodies are encoded at the fake's version. The book, the last
// modification and the serial share one mutex, taken by the public entry points. The handlers rely
// on that lock being held, and since it is not recursive they must not call FakeRsvBook
// themselves.
constexpr int kAdd = 45, kRemove = 46, kInfo = 47, kPolicies = 48, kModify = 125;
constexpr int kXdrError = 61, kBadRsvId = 191, kBadPolicy = 208, kBadRsvName = 322;
constexpr int kBadModId = 311;

std::mutex gMu;
std::vector<FakeReservation> gBook;
FakeRsvMod gLastMod;
int gSerial = 0;

// The body copy is gone on return, so this suits only codecs that allocate what they decode.
// Callers pass a zeroed record, because XDR decoders allocate where they find a null pointer.
template <class T> bool decode(const BatchSeen &seen, int (*codec)(XDR *, T *, QZMHeader *), T *rec)
{
    std::vector<char> body = seen.body;
    XDR xs;
    xdrmem_create(&xs, body.data(), static_cast<uint32_t>(body.size()), XDR_DECODE);
    QZMHeader hdr{};
    hdr.version = static_cast<uint8_t>(seen.version);
    return codec(&xs, rec, &hdr) != 0;
}

// Takes the version the record was decoded with, so that the codec walks the same fields when
// freeing.
template <class T> void release(int (*codec)(XDR *, T *, QZMHeader *), T *rec, int version)
{
    QZMHeader hdr{};
    hdr.version = static_cast<uint8_t>(version);
    XDR xs;
    xdrmem_create(&xs, nullptr, 0, XDR_FREE);
    codec(&xs, rec, &hdr);
}

BatchReply replyOf(int code, std::vector<char> body = {})
{
    BatchReply r;
    r.code = code;
    r.body = std::move(body);
    return r;
}

std::string text(const char *t)
{
    return t != nullptr ? t : "";
}

BatchReply add(const BatchSeen &seen, int version)
{
    rsvAddReq req{};
    if (!decode(seen, xdr_rsvAddReq, &req))
        return replyOf(kXdrError);
    FakeReservation r;
    r.owner = text(req.name);
    r.window = text(req.timeWindow);
    r.desc = text(req.desc);
    r.options = req.options;
    r.procs = req.minNumProcs;
    for (int i = 0; i < req.numAskedHosts; ++i)
        r.hosts.push_back(text(req.askedHosts[i]));
    // With bit 0x80000 the request names its own id. Otherwise the id is built from the owner, or
    // "system" with bit 0x4, and a serial shared by both: owner "u1" first gets "u1#0", and a
    // system reservation after it "system#1".
    if ((req.options & 0x80000) != 0)
        r.id = text(req.rsvName);
    else
        r.id = ((req.options & 0x4) != 0 ? std::string("system") : r.owner) + "#" +
               std::to_string(gSerial++);
    release(xdr_rsvAddReq, &req, seen.version);
    // The check covers generated ids too, since a requested name or a directly added entry may
    // already hold the same text. A refused request still uses up its serial.
    for (const FakeReservation &have : gBook)
        if (have.id == r.id)
            return replyOf(kBadRsvName);
    gBook.push_back(r);
    char *id = const_cast<char *>(r.id.c_str());
    return replyOf(0, encodeInfoBody(version, &id, xdrCodecOf<xdr_rsvId>));
}

BatchReply remove(const BatchSeen &seen)
{
    char *id = nullptr;
    if (!decode(seen, xdr_rsvId, &id))
        return replyOf(kXdrError);
    const std::string want = text(id);
    free(id);
    for (auto it = gBook.begin(); it != gBook.end(); ++it) {
        if (it->id == want) {
            gBook.erase(it);
            return replyOf(0);
        }
    }
    return replyOf(kBadRsvId);
}

// Lists the whole book in order, without looking at the request. The records borrow their texts
// from the book's strings and their arrays from locals, so the book must not change until encoding
// is done.
BatchReply info(int version)
{
    std::vector<RsvInfoEnt> ents(gBook.size());
    std::vector<std::vector<rsvHostEnt>> hosts(gBook.size());
    // The id is 3 * 2^32 + 1001 = 12884902889, which a 32-bit field could not carry. Every
    // reservation reports this same job.
    std::vector<jobId64> ids = {(int64_t{3} << 32) | 1001};
    std::vector<int32_t> status = {4};
    char state[] = "Mon Jan 5 2009";
    char *durations[] = {state, nullptr};
    for (size_t i = 0; i < gBook.size(); ++i) {
        FakeReservation &r = gBook[i];
        RsvInfoEnt &e = ents[i];
        e.options = r.options;
        e.rsvId = r.id.data();
        e.name = r.owner.data();
        e.timeWindow = r.window.data();
        e.desc = r.desc.data();
        for (std::string &h : r.hosts)
            hosts[i].push_back(rsvHostEnt{h.data(), 8, 8, r.procs, 1, 0});
        e.numRsvHosts = static_cast<int32_t>(hosts[i].size());
        // Taken after the inner loop, because adding a host may move the array.
        e.rsvHosts = hosts[i].data();
        e.numRsvJobs = 1;
        e.jobIds = ids.data();
        e.jobStatus = status.data();
        e.disabledDurations = durations;
        e.state = 4;
    }
    rsvInfoReply reply{static_cast<int32_t>(ents.size()), ents.data()};
    return replyOf(0, encodeInfoBody(version, &reply, xdrCodecOf<xdr_rsvInfoReply>));
}

// Bit 0x1 asks for all known policies; otherwise the names are checked up to the first unknown
// one. For "p1", "x", "p2" the reply has code 208, bad index 1 and no records. Unlike the other
// errors here, this one carries a body.
BatchReply policies(const BatchSeen &seen, int version)
{
    infoReq req{};
    if (!decode(seen, xdr_infoReq, &req))
        return replyOf(kXdrError);
    static const char *known[] = {"p1", "p2"};
    std::vector<std::string> names;
    int bad = -1;
    if ((req.options & 0x1) != 0) {
        names.assign(std::begin(known), std::end(known));
    } else {
        for (int i = 0; i < req.numNames && bad < 0; ++i) {
            const std::string n = text(req.names[i]);
            if (n != "p1" && n != "p2")
                bad = i;
            names.push_back(n);
        }
    }
    release(xdr_infoReq, &req, seen.version);
    // Each name takes four consecutive texts, so the second policy uses entries 4 to 7. The list
    // is completed before any pointer into it is taken.
    std::vector<std::string> texts;
    for (const std::string &n : names)
        for (const char *suffix : {"", "-users", "-hosts", "-window"})
            texts.push_back(n + suffix);
    std::vector<rsvPolicyEnt> ents;
    for (size_t i = 0; bad < 0 && i < names.size(); ++i)
        ents.push_back(rsvPolicyEnt{texts[i * 4].data(), texts[i * 4 + 1].data(),
                                    texts[i * 4 + 2].data(), texts[i * 4 + 3].data()});
    rsvPolicyReply reply{bad < 0 ? 0 : bad, static_cast<int32_t>(ents.size()), ents.data()};
    return replyOf(bad < 0 ? 0 : kBadPolicy,
                   encodeInfoBody(version, &reply, xdrCodecOf<xdr_rsvPolicyReply>));
}

// Records what the request carried even when its id is unknown, and leaves the reservation in the
// book unchanged.
BatchReply modify(const BatchSeen &seen)
{
    rsvModReq req{};
    if (!decode(seen, xdr_rsvModReq, &req))
        return replyOf(kXdrError);
    gLastMod = FakeRsvMod{text(req.rsvId), text(req.modArg), req.addReq.options,
                          text(req.addReq.desc), req.addReq.minNumProcs};
    release(xdr_rsvModReq, &req, seen.version);
    for (const FakeReservation &have : gBook)
        if (have.id == gLastMod.rsvId)
            return replyOf(0);
    return replyOf(kBadModId);
}

} // namespace

// Restarting the serial makes generated ids begin at "#0" again.
void FakeRsvBook::reset()
{
    std::lock_guard<std::mutex> lock(gMu);
    gBook.clear();
    gLastMod = FakeRsvMod{};
    gSerial = 0;
}

std::vector<FakeReservation> FakeRsvBook::reservations()
{
    std::lock_guard<std::mutex> lock(gMu);
    return gBook;
}

// Stores the entry as given, with no id generated and no duplicate check; with equal ids, a remove
// request takes out the earliest.
void FakeRsvBook::add(const FakeReservation &r)
{
    std::lock_guard<std::mutex> lock(gMu);
    gBook.push_back(r);
}

FakeRsvMod FakeRsvBook::lastMod()
{
    std::lock_guard<std::mutex> lock(gMu);
    return gLastMod;
}

bool answerRsvRequest(const BatchSeen &seen, int version, std::vector<BatchReply> &out)
{
    // Held through encoding as well, because the information reply points straight into the book.
    std::lock_guard<std::mutex> lock(gMu);
    switch (seen.opCode) {
    case kAdd:
        out.push_back(add(seen, version));
        return true;
    case kRemove:
        out.push_back(remove(seen));
        return true;
    case kInfo:
        out.push_back(info(version));
        return true;
    case kPolicies:
        out.push_back(policies(seen, version));
        return true;
    case kModify:
        out.push_back(modify(seen));
        return true;
    default:
        return false;
    }
}

} // namespace qzpeer
