// A fake load information manager (LIM) on the peer core: answers the client's requests over
// UDP and TCP on one loopback port from fixture data, encoded with the library's own codecs,
// records what it was asked, and misbehaves on command.
#ifndef QZ_TESTS_PEERS_FAKELIM_H
#define QZ_TESTS_PEERS_FAKELIM_H

#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "base/wire/xdr.h"
#include "tests/peers/peercore.h"

namespace qzpeer
{

enum class Misbehaviour {
    Drop,            // no answer
    WrongRef,        // an answer with another reference; with arg, the right one arg ms later
    Delay,           // the answer comes arg milliseconds late
    Redirect,        // LIME_WRONG_MASTER naming the given master with TCP port arg
    ShortDatagram,   // fewer bytes than a header
    TruncatedBody,   // the header announces 64 bytes more than the body (TCP: then closes;
                     // UDP: half the body is sent)
    OversizedLength, // the header announces 0x7ffffff0 bytes (TCP: then closes)
    ReplyCode        // a header-only answer with reply code arg
};

// One request as the fake saw it.
struct Seen {
    bool tcp;
    int opCode;
    unsigned refCode;
    int reserved;
    std::string from;
    std::chrono::steady_clock::time_point at;
};

class FakeLim
{
  public:
    FakeLim();
    ~FakeLim();

    bool start(const std::string &host = "127.0.0.1", unsigned short port = 0);
    void stop();
    const std::string &host() const { return server_.host(); }
    unsigned short port() const { return server_.port(); }

    // Fixture data: "key=value" lines, "#" comments. Keys: clustername, master (the master
    // host the fake names, itself when unset), isvmode (the text of request 18), isvrequired
    // ("y": requests of the vendor-mode set without the vendor bit get reply code 27).
    bool loadFixture(const std::string &path);
    void set(const std::string &key, const std::string &value);

    // The next `times` requests (-1: every one until clear()) with opCode (-1: any) are
    // answered with the misbehaviour; rules apply in the order given.
    void misbehave(Misbehaviour m, int times = 1, int arg = 0, int opCode = -1);
    void redirect(const std::string &master, unsigned short tcpPort, int times = -1,
                  int opCode = -1);
    void clear();
    // TCP connects refused (on) or accepted again (off).
    bool refuse(bool on);

    // Answers of further operation codes (the query handlers): the encoded reply, or nothing
    // for the default answer. Runs on the serving thread under the fake's lock.
    void setExtraAnswer(std::function<std::vector<char>(const Request &)> extra);

    std::vector<Seen> seen() const;
    int seenCount(int opCode = -1, int tcp = -1) const;
    void forget();
    int malformed() const { return server_.malformed(); }

  private:
    struct Rule {
        Misbehaviour m;
        int times;
        int arg;
        int opCode;
        std::string host;
    };
    std::vector<Action> answer(const Request &req);
    std::vector<char> normalAnswer(const Request &req);
    std::vector<char> masterLocation(int code, uint16_t ref, const std::string &host,
                                     unsigned short tcpPort);
    std::string value(const std::string &key, const std::string &fallback) const;

    mutable std::mutex mu_;
    std::map<std::string, std::string> data_;
    std::deque<Rule> rules_;
    std::vector<Seen> seen_;
    std::function<std::vector<char>(const Request &)> extra_;
    PeerServer server_;
};

// The encoded reply: header with the code and reference, then the body by codec (none when
// body is null).
std::vector<char> encodeLimReply(int code, uint16_t ref, void *body, xdrCodec codec);

} // namespace qzpeer

#endif
