// A fake remote execution server on the peer core: acknowledges connects and control
// requests, records execute requests, answers usage and task queries, and sends task data,
// stray replies or a closed connection when a test asks; with a file server on the call-back
// port of every "_rf_Server_" task.
#ifndef QZ_TESTS_PEERS_FAKERES_H
#define QZ_TESTS_PEERS_FAKERES_H

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "tests/peers/peercore.h"

namespace qzpeer
{

class FakeFileServer;

// One request the fake saw.
struct ResSeen {
    QZMHeader hdr{};
    std::vector<char> body;
    std::vector<std::string> argv; // execute requests
    int taskId = 0;
    int options = 0;
    std::string cwd;
    std::vector<std::string> env; // environment requests
    std::vector<int32_t> ints;    // small requests
    std::string path;             // directory change
};

// A whole message: the header (our encoder, getHdrSize_ bytes) and the raw body.
std::vector<char> resMessage(int op, int ref, const std::vector<char> &body = {},
                             int32_t reserved = 0, uint16_t field = 0, int length = -1);
// Task data for a task, and its end-of-data marker.
std::vector<char> resTaskDataMsg(int taskId, const std::string &data);
std::vector<char> resTaskEndMsg(int taskId);

class FakeRes
{
  public:
    FakeRes();
    ~FakeRes();
    bool start();
    unsigned short port() const { return server_.port(); }

    // The reply code of a request code (default 0).
    void setReply(int code, int reply);
    // Messages sent before the answer to the next request of that code (once).
    void inject(int code, std::vector<Action> actions);
    // From now on only the first `bytes` bytes of each answer are sent, and then nothing
    // (0: a server that accepts and falls silent); -1 answers whole again.
    void truncateAnswers(int bytes) { truncate_ = bytes; }
    // The call-back port answered to execute requests with option 4 (not "_rf_Server_").
    void setCallbackPort(int port) { cbPort_ = port; }

    std::vector<ResSeen> seen() const;
    int count(int code) const;
    int connections() const;
    FakeFileServer *fileServer(size_t i);
    size_t fileServers() const;

  private:
    std::vector<Action> handle(const Request &req);
    PeerServer server_;
    mutable std::mutex mu_;
    std::vector<ResSeen> seen_;
    std::map<int, int> replies_;
    std::map<int, std::vector<Action>> inject_;
    std::map<std::string, int> froms_;
    std::vector<std::unique_ptr<FakeFileServer>> files_;
    int cbPort_ = 4321;
    std::atomic<int> truncate_{-1};
};

// The per-host file server: one connection, requests served on the local file system.
class FakeFileServer
{
  public:
    FakeFileServer();
    ~FakeFileServer();
    bool start();
    unsigned short port() const { return port_; }
    bool terminated() const;
    std::vector<int> codes() const;
    // The error number (server numbering) answered to every open from now on (0: none).
    void failOpens(int wireErr) { failOpen_ = wireErr; }
    // Stat requests are answered with this error number (server numbering) and, all the same,
    // a whole status record as body (0: answered as usual).
    void failStatsWithBody(int wireErr) { failStat_ = wireErr; }
    // Read replies announce this many more bytes than asked.
    void overRead(int extra) { overRead_ = extra; }
    // The next request of code is refused with this error number (server numbering) and a body
    // of bodyBytes bytes all the same (a write's data is taken first).
    void refuseNextWithBody(int code, int wireErr, int bodyBytes);
    // The path query's answer.
    void setPathAnswer(const std::string &t) { pathAnswer_ = t; }
    std::vector<std::string> paths() const;

  private:
    void serve();
    bool serveOne(QZ_SOCKET c);
    QZ_SOCKET listen_ = QZ_INVALID_SOCKET;
    unsigned short port_ = 0;
    std::thread thread_;
    mutable std::mutex mu_;
    std::vector<int> codes_;
    std::vector<std::string> paths_;
    bool terminated_ = false;
    std::atomic<bool> stop_{false};
    std::atomic<int> failOpen_{0};
    std::atomic<int> overRead_{0};
    std::atomic<int> failStat_{0};
    int refuseCode_ = -1; // guarded by mu_, as the two below
    int refuseErr_ = 0;
    int refuseBody_ = 0;
    std::string pathAnswer_ = "ok";
};

} // namespace qzpeer

#endif
