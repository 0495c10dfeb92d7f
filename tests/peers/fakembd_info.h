// The fake master batch daemon's answers to the information queries (requests 5, 6, 7, 17
// and 24) from a fixture, at a chosen reply version, encoded with the library's own codecs;
// it records every request it decoded.
#ifndef QZ_TESTS_PEERS_FAKEMBD_INFO_H
#define QZ_TESTS_PEERS_FAKEMBD_INFO_H

#include <mutex>
#include <string>
#include <vector>

#include "tests/peers/fakebatchd.h"
#include "tests/peers/fakembd_infodata.h"

namespace qzpeer
{

// One information request as the fake decoded it.
struct InfoSeen {
    int opCode = -1;
    int options = 0;
    std::vector<std::string> names;  // the listed names (request 24: the cluster names)
    std::vector<std::string> extras; // the names after them, in wire order
    std::string resReq;
};

class InfoMbd
{
  public:
    // Answers for mbd from now until destroyed.
    explicit InfoMbd(FakeBatchd &mbd);
    ~InfoMbd();
    InfoMbd(const InfoMbd &) = delete;
    InfoMbd &operator=(const InfoMbd &) = delete;

    bool load(const std::string &path);
    // The reply header's version and the version the bodies are encoded for.
    void setVersion(int version);

    std::vector<InfoSeen> requests() const;
    InfoSeen last(int opCode) const;
    int count(int opCode) const;

  private:
    bool answer(const BatchSeen &seen, std::vector<BatchReply> &replies);
    BatchReply answerOp(const BatchSeen &seen, InfoSeen &info);
    BatchReply queues(const InfoSeen &info);
    BatchReply hosts(const InfoSeen &info);
    BatchReply groups(const InfoSeen &info);
    BatchReply users(const InfoSeen &info);
    BatchReply clusters(const InfoSeen &info);

    FakeBatchd &mbd_;
    mutable std::mutex mu_;
    MbdInfoData data_;
    int version_ = 24;
    std::vector<InfoSeen> seen_;
};

// A reply body: the record encoded for a peer of that version.
std::vector<char> encodeInfoBody(int version, void *record, xdrCodec codec);

} // namespace qzpeer

#endif
