// A TLS front for the fake daemons: accepts TLS (1.3 when the client offers it, so session
// tickets follow the handshake) on loopback and relays each connection to a plain peer. What
// goes back to the client can be cut: nothing at all, the first bytes only, or one byte per TLS
// record. Hostile too: in place of any answer, KeyUpdate messages in batches (records without
// application data), or a front that stops reading what the client sends.
#ifndef QZ_TESTS_PEERS_TLSFRONT_H
#define QZ_TESTS_PEERS_TLSFRONT_H

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/port/sockcompat.h"

#ifndef _WIN32
#include <pthread.h>
#include <signal.h>
#endif

namespace qzpeer
{

// A server thread of a test: the client may close first, and this thread's writes must not
// raise a broken pipe.
inline void ignoreBrokenPipe()
{
#ifndef _WIN32
    sigset_t pipeOnly;
    sigemptyset(&pipeOnly);
    sigaddset(&pipeOnly, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipeOnly, nullptr);
#endif
}

class TlsFront
{
  public:
    // KeyUpdates and NeverRead hold the connection for a minute at the most, so that a client
    // they catch still comes back.
    enum Mode { Relay, Silent, FirstBytes, ByteAtATime, KeyUpdates, NeverRead };

    TlsFront() = default;
    ~TlsFront();
    TlsFront(const TlsFront &) = delete;
    TlsFront &operator=(const TlsFront &) = delete;

    // Listens on 127.0.0.1 with the PEM certificate and key; each connection is relayed to
    // 127.0.0.1:backendPort. false when it cannot.
    bool start(const std::string &cert, const std::string &key, unsigned short backendPort);
    void stop();
    unsigned short port() const { return port_; }
    int connections() const { return connections_.load(); }

    // FirstBytes: that many bytes of what the peer answers go through, then nothing.
    // ByteAtATime: each byte in a record of its own, pauseMs apart.
    void setMode(Mode m, int bytes = 0, int pauseMs = 0);

  private:
    void acceptLoop();
    void relay(QZ_SOCKET client);
    // The hostile modes, on a connection after its handshake; returns when it is to be closed.
    void hold(void *ssl, QZ_SOCKET client, Mode m);

    void *ctx_ = nullptr;
    QZ_SOCKET listen_ = QZ_INVALID_SOCKET;
    unsigned short port_ = 0;
    unsigned short backend_ = 0;
    std::thread acceptor_;
    std::vector<std::thread> workers_;
    std::vector<QZ_SOCKET> open_;
    std::mutex mutex_;
    std::atomic<bool> stop_{false};
    std::atomic<Mode> mode_{Relay};
    std::atomic<int> budget_{0};
    std::atomic<int> pauseMs_{0};
    std::atomic<int> connections_{0};
};

} // namespace qzpeer

#endif
