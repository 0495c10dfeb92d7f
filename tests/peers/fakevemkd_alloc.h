// The kernel daemon's view of registered clients for the fake: allocations, containers and
// host states it reports on registration (4 and 129) and host queries (35), keep-alives (106),
// the allocation requests (8, 10, 45, 47, 100, 217), unregistration (6), the consumer requests
// and events pushed to the connected clients. Everything else goes to the default answers.
#ifndef QZ_TESTS_PEERS_FAKEVEMKD_ALLOC_H
#define QZ_TESTS_PEERS_FAKEVEMKD_ALLOC_H

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "tests/peers/fakevemkd.h"

namespace qzpeer
{

struct KdAlloc {
    std::string id;
    std::string consumer;
    std::string group;
    std::vector<std::pair<std::string, int>> hosts;
};

struct KdContainer {
    std::string id;
    int state = 2;
    std::string allocId;
};

struct KdSlots {
    std::string path;
    std::vector<std::pair<std::string, int>> hosts;
};

class FakeKdCluster
{
  public:
    explicit FakeKdCluster(FakeVemkd &kd);

    void setAllocs(std::vector<KdAlloc> a);
    void setContainers(std::vector<KdContainer> c);
    void setHostStates(std::map<std::string, int> s);
    void setConsumerSlots(std::vector<KdSlots> s);
    // Keep-alives go unanswered while set.
    void setSilentKeepAlive(bool on);
    // The next reply to this request code carries this error word.
    void failNext(int code, int error);
    int count(int code);
    // The body of the last request of this code.
    std::vector<char> lastBody(int code);

    // Events to every connected client.
    void pushAlloc(const KdAlloc &a, const std::string &client);
    void pushContainer(const KdContainer &c, const std::string &client);
    void pushHostState(const std::string &host, int state, const std::string &allocId);
    void pushWord210(int word);

    std::vector<VemReply> answer(const VemRequest &req);

  private:
    std::vector<char> registerReply(const VemRequest &req, int version);
    FakeVemkd &kd_;
    std::mutex mutex_;
    std::vector<KdAlloc> allocs_;
    std::vector<KdContainer> containers_;
    std::map<std::string, int> hostStates_;
    std::vector<KdSlots> slots_;
    bool silentKeepAlive_ = false;
    std::map<int, int> failNext_;
    std::map<int, int> counts_;
    std::map<int, std::vector<char>> bodies_;
};

} // namespace qzpeer

#endif
