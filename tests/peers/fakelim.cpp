// The fake LIM's answers: cluster name, master location and vendor mode from its fixture
// data, success with no body for anything else, and the misbehaviours it is told to show.
#include "tests/peers/fakelim.h"

#include <algorithm>
#include <cstring>
#include <fstream>

#include "base/wire/framing.h"
#include "base/lim/limclient.h"
#include "base/net/sockaddr.h"
#include "base/wire/xdrtext.h"

namespace qzpeer
{

namespace
{

// Upper bound of an encoded reply, header included; the buffer is cut to the bytes used
// afterwards.
constexpr size_t kReplyBuf = 65536;
// Ends inside the header's length field, which setLength writes at bytes 8 to 11.
constexpr size_t kShortDatagram = 10;
constexpr int32_t kTruncatedExtra = 64;
// Still positive as a signed 32-bit number, 15 below the maximum.
constexpr int32_t kOversized = 0x7ffffff0;
constexpr int kVendorOps[] = {1, 2, 4, 5, 6, 8, 15, 16, 102};

// Overwrites the length in an already encoded header, high byte first: 300 becomes 00 00 01 2c. A
// message too short to hold the field, such as the empty result of a failed encoding, stays as it
// is.
void setLength(std::vector<char> &msg, int32_t length)
{
    if (msg.size() < 12)
        return;
    uint32_t v = static_cast<uint32_t>(length);
    msg[8] = static_cast<char>(v >> 24);
    msg[9] = static_cast<char>(v >> 16);
    msg[10] = static_cast<char>(v >> 8);
    msg[11] = static_cast<char>(v);
}

std::string trim(const std::string &s)
{
    size_t b = s.find_first_not_of(" \t\r\n");
    size_t e = s.find_last_not_of(" \t\r\n");
    // Blank text must be caught here, since substr from npos would throw.
    return b == std::string::npos ? "" : s.substr(b, e - b + 1);
}

} // namespace

// Encodes into a fixed buffer and shrinks it to the position XDR reached. A failed encoding gives
// an empty vector; a null body also drops the codec, leaving a bare header.
std::vector<char> encodeLimReply(int code, uint16_t ref, void *body, xdrCodec codec)
{
    std::vector<char> buf(kReplyBuf);
    XDR xs;
    xdrmem_create(&xs, buf.data(), static_cast<uint32_t>(buf.size()), XDR_ENCODE);
    QZMHeader hdr{};
    resetAVUHeader_(&hdr);
    hdr.opCode = static_cast<int16_t>(code);
    hdr.refCode = ref;
    if (!avuEncodeMsg_(&xs, body, &hdr, body != nullptr ? codec : nullptr, 0, nullptr))
        return {};
    buf.resize(XDR_GETPOS(&xs));
    return buf;
}

// The server calls back into answer(), which uses the mutex, data and rules; server_ is declared
// after them, so they are constructed before it and destroyed after it.
FakeLim::FakeLim() : server_([this](const Request &req) { return answer(req); }) {}

FakeLim::~FakeLim()
{
    stop();
}

bool FakeLim::start(const std::string &host, unsigned short port)
{
    return server_.start(host, port);
}

void FakeLim::stop()
{
    server_.stop();
}

// Merges the file into the present data, a later key replacing an earlier one. Lines without '='
// are skipped silently; false means only that the file could not be opened.
bool FakeLim::loadFixture(const std::string &path)
{
    std::ifstream in(path);
    if (!in)
        return false;
    std::string line;
    std::lock_guard<std::mutex> lock(mu_);
    while (std::getline(in, line)) {
        line = trim(line);
        // The first '=' splits the line, so a value may itself contain one: "a=b=c" stores "b=c"
        // under "a".
        size_t eq = line.find('=');
        if (line.empty() || line[0] == '#' || eq == std::string::npos)
            continue;
        data_[trim(line.substr(0, eq))] = trim(line.substr(eq + 1));
    }
    return true;
}

void FakeLim::set(const std::string &key, const std::string &value)
{
    std::lock_guard<std::mutex> lock(mu_);
    data_[key] = value;
}

void FakeLim::misbehave(Misbehaviour m, int times, int arg, int opCode)
{
    std::lock_guard<std::mutex> lock(mu_);
    rules_.push_back(Rule{m, times, arg, opCode, ""});
}

// The rule carries the port in arg and the master in host; answer() casts arg back to a port.
void FakeLim::redirect(const std::string &master, unsigned short tcpPort, int times, int opCode)
{
    std::lock_guard<std::mutex> lock(mu_);
    rules_.push_back(Rule{Misbehaviour::Redirect, times, tcpPort, opCode, master});
}

void FakeLim::clear()
{
    std::lock_guard<std::mutex> lock(mu_);
    rules_.clear();
}

bool FakeLim::refuse(bool on)
{
    return server_.setListening(!on);
}

// The function is called with mu_ held, and the mutex is not recursive: calling set(), seen() or
// another locking method from it would deadlock.
void FakeLim::setExtraAnswer(std::function<std::vector<char>(const Request &)> extra)
{
    std::lock_guard<std::mutex> lock(mu_);
    extra_ = std::move(extra);
}

std::vector<Seen> FakeLim::seen() const
{
    std::lock_guard<std::mutex> lock(mu_);
    return seen_;
}

// A negative argument sets no condition; tcp 0 counts UDP and a positive value TCP, so (-1, 1)
// counts TCP requests of any code.
int FakeLim::seenCount(int opCode, int tcp) const
{
    std::lock_guard<std::mutex> lock(mu_);
    return static_cast<int>(std::count_if(seen_.begin(), seen_.end(), [&](const Seen &s) {
        return (opCode < 0 || s.opCode == opCode) && (tcp < 0 || s.tcp == (tcp != 0));
    }));
}

void FakeLim::forget()
{
    std::lock_guard<std::mutex> lock(mu_);
    seen_.clear();
}

// Takes no lock itself: it is reached through answer(), which already holds mu_.
std::string FakeLim::value(const std::string &key, const std::string &fallback) const
{
    auto it = data_.find(key);
    return it != data_.end() ? it->second : fallback;
}

std::vector<char> FakeLim::masterLocation(int code, uint16_t ref, const std::string &host,
                                          unsigned short tcpPort)
{
    hostAddrRec rec{};
    // The record starts zeroed and its last byte is never written, so a name that is too long is
    // cut but stays terminated.
    strncpy(rec.hostName, host.c_str(), sizeof rec.hostName - 1);
    sockaddr_storage addr{};
    // If the host does not convert to an IPv4 address, the address bytes stay zero and the name
    // alone is given.
    if (sockaddr_pton(reinterpret_cast<struct sockaddr *>(&addr), host.c_str()) == 0 &&
        addr.ss_family == AF_INET)
        memcpy(rec.addr, &reinterpret_cast<struct sockaddr_in *>(&addr)->sin_addr, 4);
    unsigned short portNet = htons(tcpPort);
    memcpy(rec.port, &portNet, 2);
    return encodeLimReply(code, ref, &rec, xdrCodecOf<xdr_hostAddrRec>);
}

std::vector<char> FakeLim::normalAnswer(const Request &req)
{
    const int op = req.hdr.opCode;
    const uint16_t ref = req.hdr.refCode;
    bool vendorOp =
        std::find(std::begin(kVendorOps), std::end(kVendorOps), op) != std::end(kVendorOps);
    // Comes before the switch, so a refused request never reaches extra_.
    if (vendorOp && value("isvrequired", "n") == "y" && (req.hdr.reserved & 1) == 0)
        return encodeLimReply(LIME_ISV_REQUIRED, ref, nullptr, nullptr);
    switch (op) {
    case LIM_OP_CLUSTER_NAME: {
        std::string name = value("clustername", "cluster1");
        // The string codec takes the address of a char pointer, and name must live until the
        // encoding is done.
        char *text = name.data();
        return encodeLimReply(LIME_NO_ERR, ref, &text, xdrCodecOf<xdr_var_string>);
    }
    case LIM_OP_MASTER_INFO:
        // The port is the fake's own even when the fixture names another master; redirect() is the
        // way to name a different port.
        return masterLocation(LIME_NO_ERR, ref, value("master", host()), port());
    case LIM_OP_ISV_MODE: {
        std::string mode = value("isvmode", "");
        char *text = mode.data();
        return encodeLimReply(LIME_NO_ERR, ref, &text, xdrCodecOf<xdr_var_string>);
    }
    default:
        if (extra_) {
            std::vector<char> extra = extra_(req);
            if (!extra.empty())
                return extra;
        }
        return encodeLimReply(LIME_NO_ERR, ref, nullptr, nullptr);
    }
}

std::vector<Action> FakeLim::answer(const Request &req)
{
    std::lock_guard<std::mutex> lock(mu_);
    // Recorded before any rule applies, so dropped requests are counted too.
    seen_.push_back(Seen{req.tcp, req.hdr.opCode, req.hdr.refCode, req.hdr.reserved, req.from,
                         std::chrono::steady_clock::now()});

    Action reply;
    // Built even when a rule then discards it, so extra_ also runs for requests that get no
    // answer.
    reply.bytes = normalAnswer(req);
    auto rule = std::find_if(rules_.begin(), rules_.end(), [&](const Rule &r) {
        return r.times != 0 && (r.opCode < 0 || r.opCode == req.hdr.opCode);
    });
    if (rule == rules_.end())
        return {reply};
    // Copied because the erase below invalidates the iterator. A count of 2 serves two requests
    // and then goes; -1 is never decremented and stays until clear().
    Rule r = *rule;
    if (rule->times > 0 && --rule->times == 0)
        rules_.erase(rule);

    const uint16_t ref = req.hdr.refCode;
    Action close;
    close.kind = Action::Close;
    switch (r.m) {
    case Misbehaviour::Drop:
        return {};
    case Misbehaviour::WrongRef: {
        Action wrong;
        // The cast wraps reference 65535 to 0, which still differs from the one asked.
        wrong.bytes = encodeLimReply(LIME_NO_ERR, static_cast<uint16_t>(ref + 1), nullptr, nullptr);
        if (r.arg <= 0)
            return {wrong};
        reply.delayMs = r.arg;
        return {wrong, reply};
    }
    case Misbehaviour::Delay:
        reply.delayMs = r.arg;
        return {reply};
    case Misbehaviour::Redirect:
        reply.bytes =
            masterLocation(LIME_WRONG_MASTER, ref, r.host, static_cast<unsigned short>(r.arg));
        return {reply};
    case Misbehaviour::ShortDatagram:
        // The minimum keeps resize from padding a shorter reply with zeros.
        reply.bytes.resize(std::min(reply.bytes.size(), kShortDatagram));
        break;
    case Misbehaviour::TruncatedBody: {
        // A stream gets the whole body but is closed before the bytes announced beyond it; a
        // datagram loses the second half of its body.
        int32_t body = static_cast<int32_t>(reply.bytes.size()) - getHdrSize_();
        // With a 20-byte body the header announces 84; TCP sends all 20 bytes, UDP the header and
        // 10.
        setLength(reply.bytes, body + kTruncatedExtra);
        if (!req.tcp)
            reply.bytes.resize(static_cast<size_t>(getHdrSize_() + body / 2));
        break;
    }
    case Misbehaviour::OversizedLength:
        setLength(reply.bytes, kOversized);
        break;
    case Misbehaviour::ReplyCode:
        reply.bytes = encodeLimReply(r.arg, ref, nullptr, nullptr);
        return {reply};
    }
    // Only the cases that break out of the switch get here. Over TCP the close ends the stream, so
    // a client waiting for the announced bytes sees the end; a datagram has no connection to
    // close.
    if (req.tcp)
        return {reply, close};
    return {reply};
}

} // namespace qzpeer
