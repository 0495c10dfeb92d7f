// A fake service controller for the tests: on the fake kernel daemon's server it answers the
// token exchange (12/13) and logoff (14/15), adds, modifies, starts, stops, removes and queries
// services from a fixture with high-availability services, restarts instances, and sends the
// notices 20 and 21 to subscribers. Replies carry the header version set (1, 2 or 3 and on).
#ifndef QZ_TESTS_PEERS_FAKEAVUSC_H
#define QZ_TESTS_PEERS_FAKEAVUSC_H

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "tests/peers/fakevemkd.h"

namespace qzpeer
{

struct ScInstance {
    int state = 2; // RUN
    std::string containerId;
    std::string host;
};

struct ScService {
    std::string name;
    std::string description;
    int state = 0;
    int startType = 0;
    int maxInstances = 1;
    int maxRestarts = 3;
    int failoverInterval = 0;
    std::vector<std::string> dependencies;
    std::string consumer;
    std::string requirement;
    std::string command;
    std::string jobController;
    std::string executionUser;
    std::vector<std::string> env;
    std::vector<std::string> detailNames;
    std::vector<ScInstance> instances;
};

// The last restart request as the controller decoded it.
struct ScRestart {
    int mode = -1;
    std::string instanceId;
    std::string serviceName;
    std::string host;
    int flags = -1;
};

class FakeAvusc
{
  public:
    FakeAvusc();
    bool start() { return server_.start(); }
    void stop() { server_.stop(); }
    unsigned short port() const { return server_.port(); }
    FakeVemkd &server() { return server_; }

    // The fixture: two HRZ HA services (failover pair, host pool), a custom HA service and a
    // plain one, with instances in the fake kernel daemon's containers.
    static std::vector<ScService> fixture();
    // Sets the services and encodes the reply to a query of them all at once, as a daemon that
    // holds its answer ready would.
    void setServices(std::vector<ScService> services);
    std::vector<ScService> services();
    void setReplyVersion(int v) { server_.setReplyVersion(v); }
    // The next reply to this request code carries this error word.
    void failNext(int code, int error);
    ScRestart lastRestart();
    // Requests seen, by code.
    int count(int code);
    int subscribers();
    // Sends a notice to every subscriber; the number reached.
    int notify20(const std::string &text1, int value1, int value2, const std::string &text2);
    int notify21(const std::string &text1, int value1, const std::string &text2, int value2,
                 int value3, const std::string &text3, const std::string &text4);
    // Sends raw bytes as a message of this code to every subscriber (a malformed notice);
    // announced >= 0 puts that body length in the header (a notice cut short).
    int notifyRaw(int code, const std::vector<char> &body, int announced = -1);

  private:
    std::vector<VemReply> answer(const VemRequest &req);
    std::vector<char> queryReply(const std::string &name, int version);

    FakeVemkd server_;
    std::mutex mutex_;
    std::vector<ScService> services_;
    // The reply to a query of all services at this header version, encoded when the services
    // were set; empty once anything may have changed them.
    std::vector<char> allReply_;
    int allVersion_ = -1;
    std::map<int, int> failNext_;
    std::map<int, int> counts_;
    std::vector<QZ_SOCKET> subscribers_;
    ScRestart lastRestart_;
};

} // namespace qzpeer

#endif
