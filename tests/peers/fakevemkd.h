// A fake orchestrator kernel daemon for the tests: a TCP server on loopback that reads the
// 28-byte header and its body, and answers through a handler (by default: reply code = request
// code + 1 from fixture data). Faults on command: silence, a cut connection, a huge announced
// length, an event before the reply, a flood of notices in place of the reply, the reply's
// version.
#ifndef QZ_TESTS_PEERS_FAKEVEMKD_H
#define QZ_TESTS_PEERS_FAKEVEMKD_H

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/port/sockcompat.h"
#include "orch/foundation/vemcodec.h"

namespace qzpeer
{

struct VemRequest {
    vemHeader hdr{};
    std::vector<char> body;
    QZ_SOCKET conn = QZ_INVALID_SOCKET; // the connection it came on, for sendTo
};

// One message to send back; close drops the connection after it (or at once when empty).
struct VemReply {
    std::vector<char> bytes;
    bool close = false;
};

using VemHandler = std::function<std::vector<VemReply>(const VemRequest &)>;

// A message with the given header words and a body written by encode (may be empty) into at
// most room bytes.
std::vector<char> vemMessage(int code, int error, const std::function<int(XDR *)> &encode = {},
                             int version = VEM_PROTOCOL_VERSION, size_t room = 1 << 16);
// A header of this code that announces length bytes of body, and the first `came` of them
// (zeros) behind it.
std::vector<char> vemAnnouncing(int code, int32_t length, int32_t came = 0);

class FakeVemkd
{
  public:
    // Flood: each request is answered only by notices (210), back to back, until the
    // connection goes or the fault changes; after a minute the connection is dropped, so that
    // a client it catches still comes back.
    enum Fault { None, Silent, CloseAtOnce, HugeLength, EventFirst, Flood };

    FakeVemkd();
    ~FakeVemkd();
    FakeVemkd(const FakeVemkd &) = delete;
    FakeVemkd &operator=(const FakeVemkd &) = delete;

    // Listens on 127.0.0.1 (port 0: any free one). false when it cannot.
    bool start(unsigned short port = 0);
    void stop();
    unsigned short port() const { return port_; }

    void setHandler(VemHandler handler);
    void setFault(Fault f) { fault_ = f; }
    // The version word of the replies.
    void setReplyVersion(int v) { version_ = v; }
    int replyVersion() const { return version_.load(); }
    int requests() const { return requests_.load(); }
    int lastCode() const { return lastCode_.load(); }
    int connections() const { return connections_.load(); }
    // The answers written whole so far (not the messages sent unasked).
    int answersWritten() const { return answersWritten_.load(); }

    // Sends a message unasked on one open connection (false when it is gone), or on all.
    bool sendTo(QZ_SOCKET conn, const std::vector<char> &bytes);
    int sendToAll(const std::vector<char> &bytes);
    // Cuts every open connection, as a daemon that went away; it keeps listening.
    void dropConnections();

    // The answers go out at this many bytes a second, as over a slow link; 0: at once.
    void setReplyRate(int bytesPerSecond) { rate_ = bytesPerSecond; }

    // Runs before each answer (a slow daemon waits in it); empty: none.
    void setBeforeAnswer(std::function<void()> wait);

    // "host:port" of the service controller that parameter requests (49) name.
    void setServiceController(const std::string &hostPort);

    // The answers of the default handler.
    std::vector<VemReply> defaultAnswer(const VemRequest &req);

  private:
    void acceptLoop();
    void serve(QZ_SOCKET s);

    QZ_SOCKET listen_ = QZ_INVALID_SOCKET;
    unsigned short port_ = 0;
    std::thread acceptor_;
    std::vector<std::thread> workers_;
    std::vector<QZ_SOCKET> open_;
    std::string scAddress_ = "127.0.0.1:7870";
    std::mutex mutex_;
    std::mutex writeMutex_; // one message at a time on the wire, asked or not
    VemHandler handler_;
    std::function<void()> beforeAnswer_;
    std::atomic<bool> stop_{false};
    std::atomic<Fault> fault_{None};
    std::atomic<int> version_{VEM_PROTOCOL_VERSION};
    std::atomic<int> rate_{0};
    std::atomic<int> requests_{0};
    std::atomic<int> lastCode_{0};
    std::atomic<int> connections_{0};
    std::atomic<int> answersWritten_{0};
};

} // namespace qzpeer

#endif
