// Fake batch daemons on the peer core: the master batch daemon (its ordinary port and its query
// port), the job broker and the slave batch daemon. Each takes the handshake (1024, answered
// with 1023), reads the authentication record ahead of the bodies that carry one, answers from
// replies it is given at the reply version it is told, records what it saw with the header
// bytes as they came, and misbehaves on command.
#ifndef QZ_TESTS_PEERS_FAKEBATCHD_H
#define QZ_TESTS_PEERS_FAKEBATCHD_H

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "tests/peers/peercore.h"

namespace qzpeer
{

// The wire codes the batch daemons and the request road share.
constexpr int kBatchHandshake = 1024;
constexpr int kBatchHandshakeAck = 1023;
// The job broker's answer when it could not reach the master batch daemon.
constexpr int kJbNoMbd = 381;

enum class BatchFault {
    Silent,              // the connection stays open and nothing is answered
    CloseAfterHandshake, // the handshake is acknowledged, then the connection is closed
    HandshakeCode,       // the handshake is answered with code arg
    ReplyCode,           // a header-only answer with code arg
    OversizedLength,     // the reply header announces 0x7ffffff0 bytes, then the close
    TruncatedBody,       // the reply announces arg bytes (64 when 0) more than it sends, then
                         // the close
    Close,               // the connection is closed without an answer
    StallAt,             // the answer stops after arg bytes; the connection stays open
    CutAt,               // the answer stops after arg bytes (below 0: half of it), then the close
    Trickle              // the answer's first message goes out whole, the rest arg bytes at a
                         // time, one piece every 100 ms (a list trickled after its head)
};

// One answer: the batch error number, the header's fourth word and the body.
struct BatchReply {
    int code = 0;
    int reserved = 0;
    std::vector<char> body;
};

// One message as a fake daemon saw it.
struct BatchSeen {
    int opCode = 0;
    unsigned refCode = 0;
    int version = 0;
    int length = 0;
    int reserved = 0;
    std::vector<char> wire; // the header as it came, then the body
    bool hasAuth = false;   // an authentication record was read ahead of the body
    bool authOk = false;
    std::string authUser;
    int authKind = -1;
    std::vector<char> authData;
    std::vector<char> body; // what followed the header and any authentication record
    std::string from;
};

class FakeBatchd
{
  public:
    explicit FakeBatchd(std::string name);
    ~FakeBatchd();
    FakeBatchd(const FakeBatchd &) = delete;
    FakeBatchd &operator=(const FakeBatchd &) = delete;

    bool start(const std::string &host = "127.0.0.1", unsigned short port = 0);
    void stop();
    const std::string &name() const { return name_; }
    const std::string &host() const { return server_.host(); }
    unsigned short port() const { return server_.port(); }

    // The version byte of every reply header (24 unless told otherwise).
    void setVersion(int version);
    // Answers written in pieces of this many bytes, one write each (0: one write).
    void setPieceSize(size_t bytes);
    // The answers to a request code, sent one after the other on the connection (several
    // make a packet stream); unset codes get one empty success.
    void setReplies(int opCode, std::vector<BatchReply> replies);
    void setReply(int opCode, int code, std::vector<char> body = {}, int reserved = 0);
    // Answers worked out from the message for codes without replies set (the information
    // queries' answers); false leaves the default answer. Runs under the fake's lock.
    using Answerer = std::function<bool(const BatchSeen &, std::vector<BatchReply> &)>;
    void setAnswerer(Answerer answerer);

    // The next `times` messages (-1: every one until clear()) with opCode (-1: any, the
    // handshake included) meet the fault; rules apply in the order given.
    void fault(BatchFault f, int times = 1, int arg = 0, int opCode = -1);
    void clear();
    // Connects refused (on) or accepted again (off).
    bool refuse(bool on);

    std::vector<BatchSeen> seen() const;
    int seenCount(int opCode = -1) const;
    void forget();
    int malformed() const { return server_.malformed(); }

  private:
    struct Rule {
        BatchFault f;
        int times;
        int arg;
        int opCode;
    };
    std::vector<Action> answer(const Request &req);
    std::vector<Action> faulty(const Rule &r, const Request &req, std::vector<Action> normal);
    std::vector<char> encodeReply(const BatchReply &reply, int32_t lengthOverride = -1) const;
    void appendReply(const BatchReply &reply, std::vector<char> *out,
                     int32_t lengthOverride = -1) const;

    std::string name_;
    mutable std::mutex mu_;
    int version_ = 24;
    size_t piece_ = 0;
    std::map<int, std::vector<BatchReply>> replies_;
    Answerer answerer_;
    std::deque<Rule> rules_;
    std::vector<BatchSeen> seen_;
    PeerServer server_;
};

// The master batch daemon: its ordinary port and its query port on one host.
class FakeMbd
{
  public:
    FakeMbd() : main_("mbatchd"), query_("mbatchd-query") {}
    bool start(const std::string &host = "127.0.0.1")
    {
        return main_.start(host) && query_.start(host);
    }
    void stop()
    {
        main_.stop();
        query_.stop();
    }
    FakeBatchd &main() { return main_; }
    FakeBatchd &query() { return query_; }
    const std::string &host() const { return main_.host(); }

  private:
    FakeBatchd main_;
    FakeBatchd query_;
};

// The request codes whose bodies carry an authentication record.
bool batchRequestHasAuth(int opCode);

// A header written out byte by byte as the wire carries it (16 bytes, 24 with strict
// checking): what the fakes send, whatever version they are told to claim.
std::vector<char> batchHeaderBytes(int opCode, unsigned refCode, int version, int32_t length,
                                   int32_t reserved);

} // namespace qzpeer

#endif
