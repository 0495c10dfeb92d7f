// The fake batch daemons' answers: the handshake, the replies they were given, and the faults
// they are told to show; every message recorded with its header bytes and authentication record.
#include "tests/peers/fakebatchd.h"

#include <algorithm>
#include <utility>

#include "base/wire/xdr.h"
#include "base/wire/xdrauth.h"
#include "tests/peers/fakembd_rsv.h"
#include "tests/peers/fakembd_pack.h"

namespace qzpeer
{

namespace
{

// Every request goes through answer(), which holds mu_ while it records the message, builds the
// normal answer as a list of actions and then lets the first matching fault rule replace or
// reshape that list. The setters take the same lock, so a change applies to whole messages and
// never to half of one. The encoding helpers read version_ without locking and rely on answer()
// holding the lock. Headers are written word by word here, while the authentication record is
// decoded by the library's codec.
constexpr int32_t kOversized = 0x7ffffff0;
constexpr int32_t kTruncatedExtra = 64;
constexpr int kTrickleMs = 100;

// What the actions send, as one run of bytes (taken from them).
std::vector<char> sentBytes(std::vector<Action> &actions)
{
    // A lone Send gives up its buffer without a copy, so the caller must not use the actions
    // afterwards. Otherwise the Send bytes are joined in order and other kinds are dropped.
    if (actions.size() == 1 && actions[0].kind == Action::Send)
        return std::move(actions[0].bytes);
    std::vector<char> bytes;
    for (const Action &a : actions)
        if (a.kind == Action::Send)
            bytes.insert(bytes.end(), a.bytes.begin(), a.bytes.end());
    return bytes;
}

// The length of the first message of bytes, header and body (0 when there is none).
size_t firstMessageSize(const std::vector<char> &bytes)
{
    const size_t size = static_cast<size_t>(getHdrSize_());
    QZMHeader h{};
    if (bytes.size() < size)
        return 0;
    XDR xs;
    // Decoding only reads the buffer, which is why the const can be cast away. The result may
    // exceed the bytes present, so the caller has to cap it.
    xdrmem_create(&xs, const_cast<char *>(bytes.data()), static_cast<uint32_t>(size), XDR_DECODE);
    return xdr_AVUHeader(&xs, &h) && h.length >= 0 ? size + static_cast<size_t>(h.length) : 0;
}

// What the fake answers to an authentication record that does not decode.
constexpr int kProtocolError = 60;
constexpr int kAuthCodes[] = {1, 37, 45, 46, 50, 125, 134, 136};

void putWord(std::vector<char> &out, uint32_t v)
{
    // Most significant byte first, as XDR orders its words: 1024 goes out as 00 00 04 00.
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(static_cast<char>((v >> shift) & 0xff));
}

std::vector<char> headerBytes(const QZMHeader &h)
{
    std::vector<char> out;
    // The operation code fills the upper half of the first word and the reference code the lower:
    // 1024 with reference 5 gives 04 00 00 05.
    putWord(out, (static_cast<uint32_t>(static_cast<uint16_t>(h.opCode)) << 16) | h.refCode);
    putWord(out, (uint32_t{h.version} << 24) | (uint32_t{h.reserved8} << 16) | h.reserved16);
    putWord(out, static_cast<uint32_t>(h.length));
    putWord(out, static_cast<uint32_t>(h.reserved));
    // The last two words exist only when the library uses the strict header size. The count
    // written here must agree with getHdrSize_(), which the size sums elsewhere in this file rely
    // on.
    if (getHdrSize_() == QZM_HDR_SIZE_STRICT) {
        putWord(out, static_cast<uint32_t>(h.extra));
        putWord(out, static_cast<uint32_t>(h.checksum));
    }
    return out;
}

// Reads the authentication record at the front of a body; the rest stays in seen.body.
void readAuth(const Request &req, BatchSeen &seen)
{
    seen.hasAuth = true;
    // The XDR stream wants a writable buffer and the request is const, so a copy is decoded.
    std::vector<char> copy = req.body;
    XDR xs;
    xdrmem_create(&xs, copy.data(), static_cast<uint32_t>(copy.size()), XDR_DECODE);
    authRecord auth{};
    QZMHeader hdr = req.hdr;
    if (!xdr_authRecord(&xs, &auth, &hdr)) {
        // The whole body is kept and authOk stays false, which makes answer() reply with
        // kProtocolError.
        seen.body = req.body;
        return;
    }
    seen.authOk = true;
    seen.authUser = auth.userName;
    seen.authKind = auth.kind;
    if (auth.kind == AUTH_COUNTED || auth.kind == AUTH_ZADAZ || auth.kind == AUTH_TOKEN) {
        const char *bytes = auth.data.authBase.bytes;
        if (bytes != nullptr && auth.data.authBase.len > 0)
            seen.authData.assign(bytes, bytes + auth.data.authBase.len);
    }
    // The stream position tells how many bytes the record took; what follows is the request's own
    // body.
    size_t used = XDR_GETPOS(&xs);
    seen.body.assign(req.body.begin() + static_cast<long>(used), req.body.end());
    // A pass in XDR_FREE mode releases what decoding allocated. It must come after the user name
    // and data have been copied into seen.
    XDR release;
    xdrmem_create(&release, nullptr, 0, XDR_FREE);
    xdr_authRecord(&release, &auth, &hdr);
}

} // namespace

bool batchRequestHasAuth(int opCode)
{
    return std::find(std::begin(kAuthCodes), std::end(kAuthCodes), opCode) != std::end(kAuthCodes);
}

std::vector<char> batchHeaderBytes(int opCode, unsigned refCode, int version, int32_t length,
                                   int32_t reserved)
{
    QZMHeader h{};
    h.opCode = static_cast<int16_t>(opCode);
    h.refCode = static_cast<uint16_t>(refCode);
    // Only the low eight bits fit the header's version byte, so 280 would be sent as 24.
    h.version = static_cast<uint8_t>(version);
    h.length = length;
    h.reserved = reserved;
    // Called last, once the other fields hold their final values.
    hdrSetChecksum_(&h);
    return headerBytes(h);
}

// The server's handler captures this, so the object must stay at one address for as long as the
// server runs.
FakeBatchd::FakeBatchd(std::string name)
    : name_(std::move(name)), server_([this](const Request &req) { return answer(req); })
{
}

FakeBatchd::~FakeBatchd()
{
    // Stops the server while the lock, rules and records that answer() uses still exist.
    stop();
}

bool FakeBatchd::start(const std::string &host, unsigned short port)
{
    return server_.start(host, port);
}

void FakeBatchd::stop()
{
    server_.stop();
}

void FakeBatchd::setVersion(int version)
{
    std::lock_guard<std::mutex> lock(mu_);
    version_ = version;
}

void FakeBatchd::setPieceSize(size_t bytes)
{
    std::lock_guard<std::mutex> lock(mu_);
    piece_ = bytes;
}

void FakeBatchd::setReplies(int opCode, std::vector<BatchReply> replies)
{
    std::lock_guard<std::mutex> lock(mu_);
    // Replaces any earlier list for the code. An empty list still counts as set: the request then
    // gets a Send without bytes, not the default success.
    replies_[opCode] = std::move(replies);
}

void FakeBatchd::setReply(int opCode, int code, std::vector<char> body, int reserved)
{
    BatchReply r;
    r.code = code;
    r.reserved = reserved;
    r.body = std::move(body);
    // setReplies() takes the lock itself; holding it here as well would deadlock, since the mutex
    // is not recursive.
    setReplies(opCode, {r});
}

void FakeBatchd::setAnswerer(Answerer answerer)
{
    std::lock_guard<std::mutex> lock(mu_);
    answerer_ = std::move(answerer);
}

void FakeBatchd::fault(BatchFault f, int times, int arg, int opCode)
{
    std::lock_guard<std::mutex> lock(mu_);
    // Rules queue up behind earlier ones. One added with times 0 never matches and stays until
    // clear().
    rules_.push_back(Rule{f, times, arg, opCode});
}

void FakeBatchd::clear()
{
    std::lock_guard<std::mutex> lock(mu_);
    rules_.clear();
}

bool FakeBatchd::refuse(bool on)
{
    return server_.setListening(!on);
}

std::vector<BatchSeen> FakeBatchd::seen() const
{
    // Returns a copy made under the lock, so the caller can walk it while more messages arrive.
    std::lock_guard<std::mutex> lock(mu_);
    return seen_;
}

int FakeBatchd::seenCount(int opCode) const
{
    std::lock_guard<std::mutex> lock(mu_);
    return static_cast<int>(std::count_if(seen_.begin(), seen_.end(), [&](const BatchSeen &s) {
        return opCode < 0 || s.opCode == opCode;
    }));
}

void FakeBatchd::forget()
{
    std::lock_guard<std::mutex> lock(mu_);
    seen_.clear();
}

std::vector<char> FakeBatchd::encodeReply(const BatchReply &reply, int32_t lengthOverride) const
{
    std::vector<char> out;
    appendReply(reply, &out, lengthOverride);
    return out;
}

void FakeBatchd::appendReply(const BatchReply &reply, std::vector<char> *out,
                             int32_t lengthOverride) const
{
    // A negative override means the body's true size. The faults pass another value to announce a
    // length that differs from what is sent.
    int32_t length = lengthOverride >= 0 ? lengthOverride : static_cast<int32_t>(reply.body.size());
    std::vector<char> head = batchHeaderBytes(reply.code, 0, version_, length, reply.reserved);
    out->insert(out->end(), head.begin(), head.end());
    out->insert(out->end(), reply.body.begin(), reply.body.end());
}

std::vector<Action> FakeBatchd::answer(const Request &req)
{
    std::lock_guard<std::mutex> lock(mu_);
    BatchSeen s;
    s.opCode = req.hdr.opCode;
    s.refCode = req.hdr.refCode;
    s.version = req.hdr.version;
    s.length = req.hdr.length;
    s.reserved = req.hdr.reserved;
    // The header part is written again from the decoded fields, with the same routine the replies
    // use.
    s.wire = headerBytes(req.hdr);
    s.wire.insert(s.wire.end(), req.body.begin(), req.body.end());
    s.from = req.from;
    if (batchRequestHasAuth(s.opCode))
        readAuth(req, s);
    else
        s.body = req.body;
    // Recorded before any fault is chosen, so a message that is met with silence or a close still
    // shows up in seen().
    seen_.push_back(s);

    std::vector<Action> normal;
    // The handshake is settled before replies_ is looked at, so replies set for its code have no
    // effect; only a fault rule can change this answer.
    if (s.opCode == kBatchHandshake) {
        normal.push_back(Action{Action::Send, encodeReply(BatchReply{kBatchHandshakeAck, 0, {}})});
    } else if (s.hasAuth && !s.authOk) {
        normal.push_back(Action{Action::Send, encodeReply(BatchReply{kProtocolError, 0, {}})});
    } else {
        auto it = replies_.find(s.opCode);
        std::vector<BatchReply> worked;
        // The sources are tried in order and the first to return true ends the search. Replies set
        // for the code skip them all; if every source declines, one default reply with code 0 and
        // no body is sent.
        if (it == replies_.end() && !(answerer_ && answerer_(s, worked)) &&
            !answerRsvRequest(s, version_, worked) && !answerPack(s, worked))
            worked.push_back(BatchReply{});
        // One write for the whole answer, as a daemon streaming many packets does: a write
        // per packet would time this fake rather than its reader. Built in one buffer, so a
        // list of thousands of jobs is answered promptly on a loaded machine too.
        const std::vector<BatchReply> &replies = it != replies_.end() ? it->second : worked;
        size_t total = 0;
        for (const BatchReply &r : replies)
            total += static_cast<size_t>(getHdrSize_()) + r.body.size();
        Action all{Action::Send, {}};
        all.bytes.reserve(total);
        for (const BatchReply &r : replies)
            appendReply(r, &all.bytes);
        if (piece_ == 0 || all.bytes.size() <= piece_) {
            normal.push_back(std::move(all));
        } else {
            // Pieces ignore message boundaries: 25 bytes with a piece size of 10 go out as 10, 10
            // and 5.
            for (size_t off = 0; off < all.bytes.size(); off += piece_) {
                size_t n = std::min(piece_, all.bytes.size() - off);
                normal.push_back(
                    Action{Action::Send,
                           std::vector<char>(all.bytes.begin() + static_cast<long>(off),
                                             all.bytes.begin() + static_cast<long>(off + n))});
            }
        }
    }

    // The earliest rule that has uses left and fits the code wins, and one message meets at most
    // one rule.
    auto rule = std::find_if(rules_.begin(), rules_.end(), [&](const Rule &r) {
        return r.times != 0 && (r.opCode < 0 || r.opCode == s.opCode);
    });
    if (rule == rules_.end())
        return normal;
    // Copied first because the erase below would leave a reference dangling.
    Rule r = *rule;
    // A rule with times 2 drops to 1 and stays, then to 0 and goes. A negative count is never
    // decremented, so it lasts until clear().
    if (rule->times > 0 && --rule->times == 0)
        rules_.erase(rule);
    return faulty(r, req, std::move(normal));
}

std::vector<Action> FakeBatchd::faulty(const Rule &r, const Request &req,
                                       std::vector<Action> normal)
{
    Action close;
    close.kind = Action::Close;
    switch (r.f) {
    case BatchFault::Silent:
        return {};
    case BatchFault::Close:
        return {close};
    // Only the handshake gets the close added. Any other message that meets this rule uses it up
    // and is answered normally.
    case BatchFault::CloseAfterHandshake:
        if (req.hdr.opCode == kBatchHandshake)
            normal.push_back(close);
        return normal;
    case BatchFault::HandshakeCode:
    case BatchFault::ReplyCode:
        // Both faults do the same work; which message they hit depends on the rule's opCode.
        return {Action{Action::Send, encodeReply(BatchReply{r.arg, 0, {}})}};
    case BatchFault::OversizedLength:
        return {Action{Action::Send, encodeReply(BatchReply{}, kOversized)}, close};
    case BatchFault::TruncatedBody: {
        BatchReply body;
        body.body.assign(16, 'x');
        // With arg 0 the header announces 80 bytes while 16 follow.
        int32_t extra = r.arg > 0 ? r.arg : kTruncatedExtra;
        return {Action{Action::Send, encodeReply(body, static_cast<int32_t>(16 + extra))}, close};
    }
    case BatchFault::StallAt:
    case BatchFault::CutAt: {
        std::vector<char> bytes = sentBytes(normal);
        // A negative arg means half the answer for CutAt but nothing at all for StallAt.
        size_t keep = r.arg < 0 && r.f == BatchFault::CutAt
                          ? bytes.size() / 2
                          : static_cast<size_t>(std::max(r.arg, 0));
        // The cap matters because resize() would otherwise pad a short answer with zero bytes: 40
        // bytes with arg 100 stay 40.
        bytes.resize(std::min(bytes.size(), keep));
        std::vector<Action> out{Action{Action::Send, std::move(bytes)}};
        if (r.f == BatchFault::CutAt)
            out.push_back(close);
        return out;
    }
    case BatchFault::Trickle: {
        std::vector<char> bytes = sentBytes(normal);
        // At least one byte per piece, or the loop below would never advance.
        const size_t piece = static_cast<size_t>(std::max(r.arg, 1));
        // If no header decodes, this is 0 and the whole answer is trickled.
        const size_t first = std::min(bytes.size(), firstMessageSize(bytes));
        std::vector<Action> out{
            Action{Action::Send,
                   std::vector<char>(bytes.begin(), bytes.begin() + static_cast<long>(first))}};
        for (size_t off = first; off < bytes.size(); off += piece) {
            size_t n = std::min(piece, bytes.size() - off);
            // Delays grow with the position in the list. With 40 bytes, a first message of 16 and
            // arg 10, pieces of 10, 10 and 4 carry 100, 200 and 300 ms.
            out.push_back(Action{Action::Send,
                                 std::vector<char>(bytes.begin() + static_cast<long>(off),
                                                   bytes.begin() + static_cast<long>(off + n)),
                                 static_cast<int>(out.size()) * kTrickleMs});
        }
        return out;
    }
    }
    return normal;
}

} // namespace qzpeer
