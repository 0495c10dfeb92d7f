// The fake remote execution server and its file server.
#include "tests/peers/fakeres.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#if defined(_WIN32)
#include <io.h>
// The Windows runtime spells these calls with a leading underscore. One set of names lets
// serveOne() be written once for both platforms.
#define QZ_OPEN _open
#define QZ_READ _read
#define QZ_WRITE _write
#define QZ_LSEEK _lseek
#define QZ_CLOSE _close
#define QZ_UNLINK _unlink
// Windows opens files in text mode unless told otherwise and would translate line ends, so the
// byte counts sent back would no longer match the data.
#define QZ_BINARY O_BINARY
#else
#include <unistd.h>
#define QZ_OPEN open
#define QZ_READ read
#define QZ_WRITE write
#define QZ_LSEEK lseek
#define QZ_CLOSE close
#define QZ_UNLINK unlink
#define QZ_BINARY 0
#endif

#include "base/rexec/resproto.h"
#include "base/rexec/rfile.h"
#include "base/wire/xdrtext.h"

namespace qzpeer
{

namespace
{

// Packs each integer as four bytes, high byte first, which is how XDR lays out an int: {0, 77}
// becomes 00 00 00 00 00 00 00 4d.
std::vector<char> wordsOf(std::initializer_list<int32_t> ints)
{
    std::vector<char> out;
    for (int32_t v : ints)
        for (int s = 24; s >= 0; s -= 8)
            out.push_back(static_cast<char>(static_cast<uint32_t>(v) >> s));
    return out;
}

Action send(std::vector<char> bytes)
{
    Action a;
    a.bytes = std::move(bytes);
    return a;
}

// A stream socket may hand over fewer bytes than asked, hence the loop. False means the peer
// closed or the read failed part way; with n at 0 the result is true and the socket is not
// touched, so empty bodies pass.
bool readAll(QZ_SOCKET s, char *buf, int n)
{
    while (n > 0) {
        int k = qzSockRecv_(s, buf, n);
        if (k <= 0)
            return false;
        buf += k;
        n -= k;
    }
    return true;
}

// The sending side of the same rule: one send may take only part of the buffer.
bool sendAll(QZ_SOCKET s, const char *buf, int n)
{
    while (n > 0) {
        int k = qzSockSend_(s, buf, n);
        if (k <= 0)
            return false;
        buf += k;
        n -= k;
    }
    return true;
}

// The decoded request carries the runtime's _open numbering; this host's may differ.
int localFlags(int flags)
{
    // Read-only has no bit of its own to test: a request with neither the write-only nor the
    // read-write flag stays at O_RDONLY, which is 0.
    int f = QZ_BINARY;
    if (flags & RF_O_WRONLY)
        f |= O_WRONLY;
    if (flags & RF_O_RDWR)
        f |= O_RDWR;
    if (flags & RF_O_APPEND)
        f |= O_APPEND;
    if (flags & RF_O_CREAT)
        f |= O_CREAT;
    if (flags & RF_O_TRUNC)
        f |= O_TRUNC;
    if (flags & RF_O_EXCL)
        f |= O_EXCL;
    return f;
}

// The record's fields are narrower than the host's, so large values lose their high bits: inode
// 70000 goes out as 4464.
void toWireStat(const struct stat &st, qzFileStat &out)
{
    out = qzFileStat{};
    out.dev = static_cast<uint32_t>(st.st_dev);
    out.ino = static_cast<uint16_t>(st.st_ino);
    out.mode = static_cast<uint16_t>(st.st_mode);
    out.nlink = static_cast<int16_t>(st.st_nlink);
    out.size = static_cast<int32_t>(st.st_size);
    out.atime = st.st_atime;
    out.mtime = st.st_mtime;
    out.ctime = st.st_ctime;
}

} // namespace

// A negative length means the body's own size. A length of 0 or more goes into the header as given
// while the body is appended unchanged, so a reply can carry a bare count there: a write of 10
// bytes is answered with length 10 and no body.
std::vector<char> resMessage(int op, int ref, const std::vector<char> &body, int32_t reserved,
                             uint16_t field, int length)
{
    QZMHeader h{};
    h.opCode = static_cast<int16_t>(op);
    h.refCode = static_cast<uint16_t>(ref);
    h.version = QZM_HDR_VERSION;
    h.reserved16 = field;
    h.length = length >= 0 ? length : static_cast<int32_t>(body.size());
    h.reserved = reserved;
    std::vector<char> out(static_cast<size_t>(getHdrSize_()));
    encodeHdrToBuf_(out.data(), &h);
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

std::vector<char> resTaskDataMsg(int taskId, const std::string &data)
{
    return resMessage(resTaskData, taskId, std::vector<char>(data.begin(), data.end()));
}

std::vector<char> resTaskEndMsg(int taskId)
{
    // The -1 in the reserved field is what marks the end; resTaskDataMsg() with an empty string
    // also has no body but carries 0 there.
    return resMessage(resTaskData, taskId, {}, -1);
}

FakeRes::FakeRes() : server_([this](const Request &r) { return handle(r); }) {}

FakeRes::~FakeRes()
{
    // Stopped here while the mutex and the maps that handle() uses still exist: server_ is
    // declared before them and would otherwise be destroyed after them.
    server_.stop();
}

bool FakeRes::start()
{
    peerNetStart();
    return server_.start("127.0.0.1");
}

void FakeRes::setReply(int code, int reply)
{
    std::lock_guard<std::mutex> g(mu_);
    replies_[code] = reply;
}

void FakeRes::inject(int code, std::vector<Action> actions)
{
    std::lock_guard<std::mutex> g(mu_);
    // Replaces whatever was still waiting for this code; actions from two calls do not add up.
    inject_[code] = std::move(actions);
}

std::vector<ResSeen> FakeRes::seen() const
{
    std::lock_guard<std::mutex> g(mu_);
    return seen_;
}

int FakeRes::count(int code) const
{
    std::lock_guard<std::mutex> g(mu_);
    int n = 0;
    for (const ResSeen &s : seen_)
        n += s.hdr.opCode == code;
    return n;
}

int FakeRes::connections() const
{
    std::lock_guard<std::mutex> g(mu_);
    // Senders are noted when their first request is handled, so a client that connects and sends
    // nothing is not counted, and several requests from one sender count once.
    return static_cast<int>(froms_.size());
}

FakeFileServer *FakeRes::fileServer(size_t i)
{
    std::lock_guard<std::mutex> g(mu_);
    // The pointer stays good when files_ grows, because the vector moves its unique_ptrs and not
    // the servers. The servers live until the FakeRes is destroyed.
    return i < files_.size() ? files_[i].get() : nullptr;
}

size_t FakeRes::fileServers() const
{
    std::lock_guard<std::mutex> g(mu_);
    return files_.size();
}

std::vector<Action> FakeRes::handle(const Request &req)
{
    // Requests that did not come over TCP are neither answered nor recorded.
    if (!req.tcp)
        return {};
    ResSeen s;
    s.hdr = req.hdr;
    s.body = req.body;
    QZMHeader peer = req.hdr;
    // The XDR stream reads from this copy and keeps a pointer to it, so it must live as long as x.
    std::vector<char> body = req.body;
    XDR x;
    xdrmem_create(&x, body.data(), static_cast<uint32_t>(body.size()), XDR_DECODE);
    int code = req.hdr.opCode;
    std::vector<Action> out;
    // Held to the end of the request, so the replies, the injected actions and the record belong
    // together. Nothing below may call the public methods that take mu_, as it is not recursive.
    std::lock_guard<std::mutex> g(mu_);
    froms_[req.from]++;
    auto it = inject_.find(code);
    if (it != inject_.end()) {
        // Injected actions go in front of the real answer and are erased at once, so the next
        // request of this code gets none.
        out = std::move(it->second);
        inject_.erase(it);
    }
    int reply = replies_.count(code) ? replies_[code] : 0;
    auto ack = [&] { out.push_back(send(resMessage(reply, req.hdr.refCode))); };
    switch (code) {
    case resReqConnect:
        ack();
        break;
    case resReqExec:
    case resReqExecAlt: {
        // Being static, it would still hold the last request's values, so it is cleared before
        // each decode.
        static resCmdReq cmd;
        memset(&cmd, 0, sizeof cmd);
        if (xdr_resCmdReq(&x, &cmd, &peer)) {
            for (char **a = cmd.argv; a != nullptr && *a != nullptr; ++a)
                s.argv.push_back(*a);
            s.taskId = cmd.taskId;
            s.options = cmd.options;
            s.cwd = cmd.cwd;
            XDR f;
            // With XDR_FREE the same filter walks the structure again and frees what decoding
            // allocated. The strings have been copied into s by then.
            f.x_op = XDR_FREE;
            xdr_resCmdReq(&f, &cmd, &peer);
        }
        // Without this option bit an execute request is recorded but gets no answer of its own.
        // With it the port travels in the reply's op code, a signed 16-bit field: port 40000 goes
        // out as -25536, the same bits.
        if (s.options & 4) {
            int port = cbPort_;
            if (!s.argv.empty() && s.argv[0] == "_rf_Server_") {
                auto fs = std::make_unique<FakeFileServer>();
                // A file server that does not start leaves the ordinary call-back port in the
                // answer, yet it still takes its place in files_.
                if (fs->start())
                    port = fs->port();
                files_.push_back(std::move(fs));
            }
            out.push_back(send(resMessage(port, req.hdr.refCode)));
        }
        break;
    }
    case resReqSetEnv:
    case resReqSetEnvNoAck: {
        // Starts as null so that decoding allocates the list; the loop below relies on the null
        // pointer that ends it.
        char **env = nullptr;
        if (xdr_resEnvList(&x, &env, &peer)) {
            for (char **e = env; *e != nullptr; ++e)
                s.env.push_back(*e);
            XDR f;
            f.x_op = XDR_FREE;
            xdr_resEnvList(&f, &env, &peer);
        }
        // The two environment requests differ only here: the other one is recorded without a
        // reply.
        if (code == resReqSetEnv)
            ack();
        break;
    }
    case resReqChdir: {
        char path[RES_PATH_MAX + 1];
        if (xdr_resPath256(&x, path, &peer))
            s.path = path;
        ack();
        break;
    }
    case resReqTermState:
        ack();
        break;
    case resReqSignal:
    case resReqUsage:
    case resReqTaskQuery: {
        // Zeroed because the decode result is not checked and all three words are recorded either
        // way.
        int32_t v[3] = {};
        xdr_resSmallReq3(&x, v, &peer);
        s.ints.assign(v, v + 3);
        if (code == resReqSignal) {
            ack();
        } else if (code == resReqTaskQuery) {
            out.push_back(send(resMessage(reply, req.hdr.refCode, wordsOf({0, 77}))));
        } else {
            jRusage u{};
            u.mem = 100;
            u.swap = 200;
            u.utime = 3;
            u.stime = 4;
            u.nthreads = 5;
            // Room to encode into; the buffer is cut back below to the bytes really written, since
            // its size becomes the header's length.
            std::vector<char> b(256);
            XDR e;
            xdrmem_create(&e, b.data(), static_cast<uint32_t>(b.size()), XDR_ENCODE);
            xdr_jRusageEx(&e, &u, nullptr);
            b.resize(XDR_GETPOS(&e));
            out.push_back(send(resMessage(reply, req.hdr.refCode, b)));
        }
        break;
    }
    case resTaskData:
        ack();
        break;
    // Unknown codes get no answer but are still recorded below.
    default:
        break;
    }
    // Recorded before the answer is returned for sending, so a test that has its answer already
    // finds the request in seen().
    seen_.push_back(std::move(s));
    // Injected messages and the answer are joined into one run of bytes before the cut, so the
    // limit covers them together: with two 20-byte messages and a limit of 25, the second is cut
    // after 5 bytes. A shorter run is sent as it is, without padding.
    const int keep = truncate_;
    if (keep >= 0) {
        std::vector<char> all;
        for (const Action &a : out)
            all.insert(all.end(), a.bytes.begin(), a.bytes.end());
        all.resize(std::min(all.size(), static_cast<size_t>(keep)));
        out.clear();
        if (!all.empty())
            out.push_back(send(std::move(all)));
    }
    return out;
}

FakeFileServer::FakeFileServer() = default;

FakeFileServer::~FakeFileServer()
{
    // Set first, so that the loops in serve() leave at their next look, which comes within 100 ms
    // while they wait for a request. After a start() that failed there is no thread to join.
    stop_ = true;
    if (listen_ != QZ_INVALID_SOCKET)
        qzSockClose_(listen_);
    if (thread_.joinable())
        thread_.join();
}

bool FakeFileServer::start()
{
    listen_ = socket(AF_INET, SOCK_STREAM, 0);
    if (listen_ == QZ_INVALID_SOCKET)
        return false;
    // The port stays 0, so the system picks a free one and getsockname() tells which.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(0x7f000001);
    socklen_t len = sizeof a;
    if (bind(listen_, reinterpret_cast<sockaddr *>(&a), len) != 0 || listen(listen_, 4) != 0 ||
        getsockname(listen_, reinterpret_cast<sockaddr *>(&a), &len) != 0)
        return false;
    // Known before the thread starts, so port() can be used as soon as start() returns. A failure
    // above leaves the socket for the destructor to close.
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] { serve(); });
    return true;
}

bool FakeFileServer::terminated() const
{
    std::lock_guard<std::mutex> g(mu_);
    return terminated_;
}

std::vector<int> FakeFileServer::codes() const
{
    std::lock_guard<std::mutex> g(mu_);
    return codes_;
}

std::vector<std::string> FakeFileServer::paths() const
{
    std::lock_guard<std::mutex> g(mu_);
    return paths_;
}

void FakeFileServer::serve()
{
    // Connections are served one after another on this thread; a second client waits in the listen
    // queue until the first is done.
    while (!stop_) {
        if (qzSockWaitReadable_(listen_, 100) <= 0)
            continue;
        QZ_SOCKET c = qzSockAccept_(listen_, nullptr, nullptr);
        if (c == QZ_INVALID_SOCKET)
            continue;
        while (!stop_) {
            // A result of 0 is only the timeout and leads back to the look at stop_. An error, or
            // a request after which serveOne() gives up, ends the connection.
            int r = qzSockWaitReadable_(c, 100);
            if (r < 0 || (r > 0 && !serveOne(c)))
                break;
        }
        qzSockClose_(c);
    }
}

void FakeFileServer::refuseNextWithBody(int code, int wireErr, int bodyBytes)
{
    // Set together under the lock, so serveOne() cannot see a half-changed refusal. There is one
    // slot: a second call before the first was used replaces it.
    std::lock_guard<std::mutex> g(mu_);
    refuseCode_ = code;
    refuseErr_ = wireErr;
    refuseBody_ = bodyBytes;
}

// Reads one request and answers it. True keeps the connection for the next one; false makes
// serve() close it, without a reply in the cases where the request could not be read or decoded.
bool FakeFileServer::serveOne(QZ_SOCKET c)
{
    int hs = getHdrSize_();
    char hb[QZM_HDR_SIZE_STRICT];
    if (!readAll(c, hb, hs))
        return false;
    QZMHeader h{};
    XDR x;
    xdrmem_create(&x, hb, static_cast<uint32_t>(hs), XDR_DECODE);
    // Checked before the length is used as a size: a negative value would turn into a huge
    // allocation.
    if (!xdr_QZMHeader(&x, &h) || h.length < 0 || h.length > (1 << 20))
        return false;
    std::vector<char> body(static_cast<size_t>(h.length));
    if (h.opCode != rfReqTerminate && !readAll(c, body.data(), h.length))
        return false;
    {
        // The code is noted before the request is carried out, so codes() also lists those that
        // fail. A terminate request gets no reply, but serve() goes on accepting afterwards.
        std::lock_guard<std::mutex> g(mu_);
        codes_.push_back(h.opCode);
        if (h.opCode == rfReqTerminate) {
            terminated_ = true;
            return false;
        }
    }
    xdrmem_create(&x, body.data(), static_cast<uint32_t>(body.size()), XDR_DECODE);
    // The result goes into the op code and the request's reference is echoed, so the client can
    // match the two.
    auto reply = [&](int result, const std::vector<char> &payload = {}, int length = -1) {
        std::vector<char> m = resMessage(result, h.refCode, payload, 0, 0, length);
        return sendAll(c, m.data(), static_cast<int>(m.size()));
    };
    // Reads errno, so it has to be called straight after the failed call, before anything else can
    // change it.
    auto err = [&] { return -rfErrnoToWire_(errno); };
    // Notes the path as soon as it is decoded, so paths() also holds those whose operation then
    // fails.
    auto pathOf = [&](std::string &p) {
        static char buf[RF_PATH_BUF];
        fixedString fs{buf, 4096};
        if (!xdr_fixedStringEx(&x, &fs, &h))
            return false;
        p = buf;
        std::lock_guard<std::mutex> g(mu_);
        paths_.push_back(p);
        return true;
    };
    int refuse = 0;
    int refuseBody = 0;
    {
        std::lock_guard<std::mutex> g(mu_);
        if (refuseCode_ == h.opCode) {
            refuse = refuseErr_;
            refuseBody = refuseBody_;
            // Disarmed as it is taken, so exactly one matching request is refused. An error number
            // of 0 uses the slot up too, but the request is then served as usual.
            refuseCode_ = -1;
        }
    }
    if (refuse != 0) {
        // A write's data follows the body and is not counted in the header's length. It has to be
        // taken off the socket, or its bytes would be read as the next header.
        if (h.opCode == rfReqWrite) {
            int32_t v[2];
            if (!xdr_resSmallReq2(&x, v, &h) || v[1] < 0 || v[1] > (1 << 21))
                return false;
            std::vector<char> data(static_cast<size_t>(v[1]));
            if (!readAll(c, data.data(), v[1]))
                return false;
        }
        return reply(-refuse, std::vector<char>(static_cast<size_t>(refuseBody), '\x7f'));
    }
    switch (h.opCode) {
    case rfReqOpen: {
        static char buf[RF_PATH_BUF];
        rfOpenReq req{buf, 0, 0};
        if (!xdr_rfOpenReq(&x, &req, &h))
            return false;
        {
            std::lock_guard<std::mutex> g(mu_);
            paths_.push_back(buf);
        }
        if (failOpen_ != 0)
            return reply(-failOpen_);
        // The server's own descriptor is the result, and the client sends it back in later reads,
        // writes, seeks and closes. Negative results are errors.
        int fd = QZ_OPEN(buf, localFlags(req.flags), req.mode);
        return reply(fd >= 0 ? fd : err());
    }
    case rfReqRead: {
        int32_t v[2];
        if (!xdr_resSmallReq2(&x, v, &h) || v[1] < 0 || v[1] > (1 << 20))
            return false;
        std::vector<char> data(static_cast<size_t>(v[1]));
        int n = static_cast<int>(QZ_READ(v[0], data.data(), static_cast<unsigned>(v[1])));
        if (n < 0)
            return reply(err());
        int extra = overRead_;
        // Asked for 10 bytes with 4 left in the file and 5 extra, the reply has 15: the 4 real
        // ones, 6 zeros from the buffer and 5 of 'x'.
        if (extra > 0) // more than was asked for
            n = v[1] + extra;
        data.resize(static_cast<size_t>(n), 'x');
        return reply(0, data, n);
    }
    case rfReqWrite: {
        int32_t v[2];
        if (!xdr_resSmallReq2(&x, v, &h) || v[1] < 0 || v[1] > (1 << 21))
            return false;
        std::vector<char> data(static_cast<size_t>(v[1]));
        if (!readAll(c, data.data(), v[1]))
            return false;
        int n = static_cast<int>(QZ_WRITE(v[0], data.data(), static_cast<unsigned>(v[1])));
        // The count written goes into the length field and no body follows.
        return n < 0 ? reply(err()) : reply(0, {}, n);
    }
    case rfReqClose: {
        int32_t fd;
        if (!xdr_int(&x, &fd))
            return false;
        return reply(QZ_CLOSE(fd) == 0 ? 0 : err());
    }
    case rfReqSeek: {
        int32_t v[3];
        if (!xdr_rfSeekReq(&x, v, &h))
            return false;
        // The request has the origin before the offset, lseek() wants them the other way round.
        long pos = QZ_LSEEK(v[0], v[2], v[1]);
        return pos < 0 ? reply(err()) : reply(0, {}, static_cast<int>(pos));
    }
    case rfReqStat:
    case rfReqFstat: {
        struct stat st;
        int cc;
        if (h.opCode == rfReqStat) {
            std::string p;
            if (!pathOf(p))
                return false;
            cc = stat(p.c_str(), &st);
        } else {
            int32_t fd;
            if (!xdr_int(&x, &fd))
                return false;
            cc = fstat(fd, &st);
        }
        if (cc != 0)
            return reply(err());
        qzFileStat w;
        toWireStat(st, w);
        // The file must really be found first: a failed stat has already been answered above with
        // its own error and no body.
        const int failWith = failStat_;
        std::vector<char> b(64);
        XDR e;
        xdrmem_create(&e, b.data(), static_cast<uint32_t>(b.size()), XDR_ENCODE);
        xdr_stat(&e, &w);
        b.resize(XDR_GETPOS(&e));
        return reply(failWith != 0 ? -failWith : 0, b);
    }
    // Both requests answer with the same text. A failed unlink turns the result negative, but the
    // text is sent all the same.
    case rfReqPathQuery:
    case rfReqUnlink: {
        std::string p;
        if (!pathOf(p))
            return false;
        std::string text = pathAnswer_;
        int result = 0;
        if (h.opCode == rfReqUnlink && QZ_UNLINK(p.c_str()) != 0)
            result = err();
        // An XDR string adds four length bytes and up to three of padding, so 16 is enough: "ok"
        // takes 4 + 2 + 2 = 8 bytes.
        std::vector<char> b(text.size() + 16);
        XDR e;
        xdrmem_create(&e, b.data(), static_cast<uint32_t>(b.size()), XDR_ENCODE);
        char *tp = text.data();
        xdr_string(&e, &tp, 4096);
        b.resize(XDR_GETPOS(&e));
        return reply(result, b);
    }
    default:
        return false;
    }
}

} // namespace qzpeer
