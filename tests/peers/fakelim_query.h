// The fake LIM's answers to the cluster, host, load, shared-resource, configuration and
// host-management requests, from a cluster fixture and at a chosen protocol version, encoded
// with the library's own codecs; it records every request it decoded.
#ifndef QZ_TESTS_PEERS_FAKELIM_QUERY_H
#define QZ_TESTS_PEERS_FAKELIM_QUERY_H

#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "tests/peers/fakelim.h"
#include "tests/peers/fakelim_querydata.h"

namespace qzpeer
{

// One request as the query handlers decoded it.
struct QueryRequest {
    int opCode = -1;
    bool tcp = false;
    int ofWhat = 0;
    int options = 0;
    int numHosts = 0;
    int count = 0;
    std::string text; // requirement, file, model, name or text of the request
    std::vector<std::string> names;
    std::vector<std::string> values;
};

class QueryLim
{
  public:
    // Answers for lim from now until destroyed.
    explicit QueryLim(FakeLim &lim);
    ~QueryLim();
    QueryLim(const QueryLim &) = delete;
    QueryLim &operator=(const QueryLim &) = delete;

    bool load(const std::string &path);
    // Changes the cluster description under the handlers' lock.
    void edit(const std::function<void(LimQueryData &)> &change);
    // The protocol version of the answers (the reply header's version).
    void setVersion(int version);
    // opCode is answered with success and these body bytes (a malformed reply) until cleared.
    void setRawBody(int opCode, const std::vector<char> &body);
    void clearRaw();

    std::vector<QueryRequest> requests() const;
    QueryRequest last(int opCode) const;
    int count(int opCode) const;

  private:
    std::vector<char> answer(const Request &req);
    std::vector<char> answerOp(const Request &req, QueryRequest &seen);

    void indexHosts();

    FakeLim &lim_;
    mutable std::mutex mu_;
    LimQueryData data_;
    // Where each host name stands in data_.hosts: a cluster of 10,000 hosts answers one host
    // without a search through all of them.
    std::unordered_map<std::string, std::vector<size_t>> hostAt_;
    std::map<int, std::vector<char>> raw_;
    std::vector<QueryRequest> requests_;
};

// A reply with the code, reference and protocol version, its body by codec (none when body
// is null).
std::vector<char> encodeLimReplyAt(int version, int code, uint16_t ref, void *body, xdrCodec codec);

} // namespace qzpeer

#endif
