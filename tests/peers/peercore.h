// The core of the test peers: one server on a loopback address that takes datagrams and
// stream connections on the same port, splits each message into the common header and its
// body, and hands it to a pluggable handler whose answers it sends, delays or cuts short.
// The fake daemons (LIM first) are handlers on top of it; qzm-testcluster runs them together.
#ifndef QZ_TESTS_PEERS_PEERCORE_H
#define QZ_TESTS_PEERS_PEERCORE_H

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/wire/header.h"
#include "base/port/sockcompat.h"

namespace qzpeer
{

// One message as the peer received it.
struct Request {
    bool tcp = false;
    QZMHeader hdr{};
    std::vector<char> body; // what followed the header (a datagram: as received)
    std::string from;       // the sender, "address:port"
};

// What to do about a request; a handler returns any number, carried out in order.
struct Action {
    enum Kind { Send, Close } kind = Send;
    std::vector<char> bytes;
    int delayMs = 0; // from the request's arrival
};

using Handler = std::function<std::vector<Action>(const Request &)>;

// Largest body a stream peer reads; a longer announcement closes the connection.
constexpr int kMaxPeerBody = 1 << 20;

class PeerServer
{
  public:
    explicit PeerServer(Handler handler);
    ~PeerServer();
    PeerServer(const PeerServer &) = delete;
    PeerServer &operator=(const PeerServer &) = delete;

    // Binds UDP and TCP on one port of host (0: a free port, the same for both) and serves
    // from a thread of its own. false when the port cannot be had.
    bool start(const std::string &host, unsigned short port = 0);
    // Stops serving, closes every socket and joins the thread; idempotent.
    void stop();
    bool running() const { return thread_.joinable(); }

    const std::string &host() const { return host_; }
    unsigned short port() const { return port_; }

    // Off: the listening socket is closed, so connects are refused; on: listening again.
    // Returns once the serving thread has done it.
    bool setListening(bool on);

    // Messages too short to hold a header, or announcing a body out of bounds.
    int malformed() const { return malformed_.load(); }

  private:
    struct Conn {
        long id;
        QZ_SOCKET sock;
        std::string from;
        std::vector<char> buf;
    };
    // An answer waiting for its time: to a datagram sender, or on a connection.
    struct Pending {
        std::chrono::steady_clock::time_point due;
        sockaddr_storage to; // datagram: the sender
        int toLen;
        long connId; // stream: the connection (0 for a datagram)
        Action action;
    };
    void serve();
    void takeDatagram();
    void takeConnection();
    bool readConn(Conn &c);
    void handle(const Request &req, const sockaddr_storage *to, int toLen, long connId);
    void carryOut(const Pending &p);
    void runDue();
    Conn *findConn(long id);
    void dropConn(long id);
    void applyListening();

    Handler handler_;
    std::string host_;
    unsigned short port_ = 0;
    QZ_SOCKET udp_ = QZ_INVALID_SOCKET;
    QZ_SOCKET listen_ = QZ_INVALID_SOCKET;
    std::vector<Conn> conns_;
    std::vector<Pending> pending_;
    std::vector<char> dgram_ = std::vector<char>(65536);
    long nextConnId_ = 1;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::atomic<int> malformed_{0};

    std::mutex ctlMutex_;
    std::condition_variable ctlCv_;
    bool wantListening_ = true;
    bool listeningApplied_ = true;
};

// Sockets on either build (Windows sockets started once per process).
bool peerNetStart();
// Sends each write as it is made (no coalescing of small writes): an answer cut into pieces on
// purpose arrives in those pieces.
void peerNoDelay(QZ_SOCKET s);

// Sends one datagram from a loopback address of our choosing (and port, any when 0) to
// "address:port": what a forger elsewhere on the machine, or a server bound to the wildcard
// address answering from another of its addresses, does.
bool sendDatagramFrom(const std::string &fromHost, const std::string &to,
                      const std::vector<char> &bytes, unsigned short fromPort = 0);

} // namespace qzpeer

#endif
