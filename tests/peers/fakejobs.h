// The fake master batch daemon's job-information answers: a job fixture read from a file,
// encoded with the library's own job codecs as the head, one packet per job (full, brief or
// selected fields) and the end packet; the job usage of request 80; the helpers that put them
// on a fake daemon, with the concurrent-query refusal (230).
#ifndef QZ_TESTS_PEERS_FAKEJOBS_H
#define QZ_TESTS_PEERS_FAKEJOBS_H

#include <cstdint>
#include <string>
#include <vector>

#include "tests/peers/fakebatchd.h"

namespace qzpeer
{

// Request codes of the job-information source.
constexpr int kJobInfo = 2;
constexpr int kJobNameCount = 37;
constexpr int kJobUsage = 80;
constexpr int kJobInfoFields = 91;
// mbatchd's answer while it runs as many queries as it takes.
constexpr int kQueryLimit = 230;

struct FakeJob {
    int number = 0;
    int index = 0;
    std::string user = "user1";
    int userId = 1000;
    int status = 1;
    int reasons = 0;
    int subreasons = 0;
    std::vector<int> reasonTb;
    std::string queue = "normal";
    std::string name;
    std::string command;
    std::string fromHost = "hosta";
    std::string cwd;
    std::vector<std::string> exHosts;
    std::vector<std::string> jobHosts;
    int64_t submitTime = 0;
    int64_t startTime = 0;
    int64_t endTime = 0;
    float cpuTime = 0;
    int exitStatus = 0;
    std::string reasonText;
    std::vector<int> limits; // resource limits by index, -1 for the rest
    // Job usage answered to request 80.
    int usageMem = 0;
    int usageSwap = 0;
    int usageUtime = 0;
    int usageStime = 0;
    // The running job's processes.
    std::vector<int> pids;
    std::vector<int> pgids;
    // The rest of a full record.
    int type = 1;
    int priority = -1;
    std::vector<int> counters; // the job-array counters by index
    unsigned options = 0;      // the submission's option bits
    std::string jobGroup;
    std::string project;
    std::string app;
    std::string userGroup;
    std::string resReq;
    std::string inFile;
    std::string outFile;
    std::vector<std::string> askedHosts;
    int minProcessors = 0;
    int maxProcessors = 0;
    std::string execHome;
    std::string execUser;                // empty: the user
    std::string execCwd;                 // empty: cwd
    std::string message;                 // the text of the first external message
    std::vector<std::string> indexNames; // further load-index names
    int runTime = 0;
};

// A request field ("job", "user", "queue" or "name") whose value mbatchd refuses with code.
struct FakeRefusal {
    std::string key;
    std::string value;
    int code = 0;
};

struct FakeGroup {
    std::string name;
    int kind = 2;
    std::string members; // blank-separated, "-" for none
};

struct JobStreamData {
    int version = 24;
    std::vector<std::string> hosts;
    std::vector<FakeGroup> groups;
    std::vector<FakeJob> jobs;
    // Users and queues mbatchd knows besides those of the jobs.
    std::vector<std::string> users;
    std::vector<std::string> queues;
    std::vector<FakeRefusal> refusals;
    // The head's job count when above the list's own: the extra ids are numbered on.
    int announcedJobs = 0;

    // Lines "version N", "host NAME", "group NAME kind=K members=a,b",
    // "job NUMBER[INDEX] key=value ...", "bulk COUNT FIRST key=value ..." (COUNT jobs numbered
    // from FIRST), "user NAME", "queue NAME" and "refuse KEY=VALUE code=N" ('#' starts a
    // comment). false when the file cannot be read or a line is not understood.
    bool load(const std::string &path);
};

enum class JobForm { Full, Brief };

// Reply bodies as mbatchd encodes them for a peer of the given version.
std::vector<char> encodeJobHead(const JobStreamData &data, int version, bool withGroups);
std::vector<char> encodeJob(const FakeJob &job, JobForm form, int version);
// The fields of rows (indexes of the library's field handler table), in their order.
std::vector<char> encodeJobFields(const FakeJob &job, const std::vector<int> &rows, int version);
std::vector<char> encodeJobUsage(const std::vector<FakeJob> &jobs, int version);

// The packets of one stream: the head, one per job with the number of jobs still to come as
// the fourth word, then the end packet.
std::vector<BatchReply> jobStreamReplies(const JobStreamData &data, JobForm form, int version);
std::vector<BatchReply> jobFieldReplies(const JobStreamData &data, const std::vector<int> &rows,
                                        int version, bool withGroups);

// Puts the answers on the daemon (its query port for 2 and 91), at the data's version.
void serveJobStream(FakeBatchd &query, const JobStreamData &data, JobForm form);
void serveJobFields(FakeBatchd &query, const JobStreamData &data, const std::vector<int> &rows,
                    bool withGroups);
void serveJobUsage(FakeBatchd &mbd, const JobStreamData &data);
// The next `times` requests of code (2 or 91) meet the concurrent-query refusal.
void refuseQueries(FakeBatchd &query, int times, int code = kJobInfo);

} // namespace qzpeer

#endif
