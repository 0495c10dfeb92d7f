// The fake master batch daemon's choice of jobs for each job-information request: the request
// decoded with the library's codec, the fixture's jobs matched against it, and the stream of
// the chosen ones.
#include "tests/peers/fakejobs_select.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <sstream>
#include <string>
#include <utility>

namespace qzpeer
{

namespace
{

// mbatchd's answer to a request it cannot read.
constexpr int kProtocolError = 60;

// Turns a null string pointer of the decoded request into "", since building a std::string from
// null is undefined behaviour.
const char *textOf(const char *t)
{
    return t != nullptr ? t : "";
}

bool contains(const std::vector<std::string> &list, const std::string &item)
{
    return std::find(list.begin(), list.end(), item) != list.end();
}

// A user listed in data.users but owning no job passes here, so its request ends in kNoMatchingJob
// rather than kUnknownUser.
bool knownUser(const JobStreamData &data, const std::string &user)
{
    return user == "all" || contains(data.users, user) ||
           std::any_of(data.jobs.begin(), data.jobs.end(),
                       [&](const FakeJob &j) { return j.user == user; });
}

bool knownQueue(const JobStreamData &data, const std::string &queue)
{
    return contains(data.queues, queue) ||
           std::any_of(data.jobs.begin(), data.jobs.end(),
                       [&](const FakeJob &j) { return j.queue == queue; });
}

// The request's value of a refusal's key.
std::string requestValue(const jobInfoReq &req, const std::string &key)
{
    // Only the job number is compared, as decimal text: a refusal of job 7 also meets a request
    // for element 7[3].
    if (key == "job") {
        int number = 0;
        int index = 0;
        splitJobId64(req.jobId, &number, &index);
        return std::to_string(number);
    }
    if (key == "user")
        return textOf(req.userName);
    if (key == "queue")
        return textOf(req.queue);
    if (key == "name")
        return textOf(req.jobName);
    return {};
}

bool idMatches(const FakeJob &job, jobId64 id)
{
    // Both wildcard ids must be caught before the split, which would otherwise yield a number to
    // compare.
    if (id == 0 || id == -1)
        return true;
    int number = 0;
    int index = 0;
    splitJobId64(id, &number, &index);
    // A request for 7 with index 0 takes 7[1] and 7[2] alike; one for 7[2] takes that element
    // alone.
    return job.number == number && (index == 0 || job.index == index);
}

bool hostMatches(const FakeJob &job, const std::vector<std::string> &hosts)
{
    // One common host is enough. A job without execution hosts fails as soon as the request names
    // a host.
    return hosts.empty() || std::any_of(hosts.begin(), hosts.end(), [&](const std::string &h) {
               return contains(job.exHosts, h);
           });
}

// Splits at white space; null or blank text gives an empty list, which hostMatches reads as no
// condition.
std::vector<std::string> words(const char *text)
{
    std::vector<std::string> out;
    std::stringstream in(textOf(text));
    std::string w;
    while (in >> w)
        out.push_back(w);
    return out;
}

// The fixture and the records encoded so far, shared by the daemon's answers.
struct JobQueryState {
    JobStreamData data;
    // Parallel to data.jobs, as is haveEncoded: position i means the same job in all three, so
    // they must keep equal sizes.
    std::vector<std::vector<char>> encoded;
    std::vector<bool> haveEncoded;

    // Encodes job i on first use and keeps the bytes. It takes no lock while filling the cache, so
    // calls must not overlap.
    const std::vector<char> &record(size_t i)
    {
        if (!haveEncoded[i]) {
            encoded[i] = encodeJob(data.jobs[i], JobForm::Full, data.version);
            haveEncoded[i] = true;
        }
        return encoded[i];
    }

    std::vector<BatchReply> answer(const BatchSeen &seen)
    {
        // xdrmem_create wants a writable buffer and seen is const, hence the copy.
        std::vector<char> body = seen.body;
        XDR xs;
        xdrmem_create(&xs, body.data(), static_cast<uint32_t>(body.size()), XDR_DECODE);
        QZMHeader hdr{};
        // The request is decoded at the version its sender used, while the replies below are
        // encoded at the fixture's version.
        hdr.version = static_cast<uint8_t>(seen.version);
        jobInfoReq req{};
        const bool decoded = xdr_jobInfoReq(&xs, &req, &hdr) != 0;
        JobSelection chosen;
        // Selection has to run before the free pass below, because req's strings belong to the
        // decoder; the result holds only positions and a code, so it outlives them.
        if (decoded)
            chosen = selectJobs(data, req);
        // Releases what decoding allocated. It runs before either early return, so a refused or
        // half-decoded request is freed too.
        XDR xf;
        xdrmem_create(&xf, nullptr, 0, XDR_FREE);
        xdr_jobInfoReq(&xf, &req, &hdr);
        if (!decoded)
            return {BatchReply{kProtocolError, 0, {}}};
        if (chosen.code != 0)
            return {BatchReply{chosen.code, 0, {}}};

        // The head names the chosen jobs only.
        JobStreamData head;
        head.hosts = data.hosts;
        head.jobs.resize(chosen.jobs.size());
        for (size_t i = 0; i < chosen.jobs.size(); i++) {
            head.jobs[i].number = data.jobs[chosen.jobs[i]].number;
            head.jobs[i].index = data.jobs[chosen.jobs[i]].index;
        }
        std::vector<BatchReply> out;
        out.reserve(chosen.jobs.size() + 2);
        out.push_back(BatchReply{0, 0, encodeJobHead(head, data.version, false)});
        // Counts down to the jobs still to come: three chosen jobs carry 2, 1 and 0.
        int left = static_cast<int>(chosen.jobs.size());
        for (size_t i : chosen.jobs)
            out.push_back(BatchReply{0, --left, record(i)});
        out.push_back(BatchReply{});
        return out;
    }
};

} // namespace

JobSelection selectJobs(const JobStreamData &data, const jobInfoReq &req)
{
    JobSelection out;
    // The first matching refusal in fixture order wins, even for a user or queue the checks below
    // would reject with another code.
    for (const FakeRefusal &r : data.refusals) {
        if (requestValue(req, r.key) == r.value) {
            out.code = r.code;
            return out;
        }
    }
    const std::string user = textOf(req.userName);
    const std::string queue = textOf(req.queue);
    const std::string name = textOf(req.jobName);
    // The user is checked before the queue, so a request with both unknown gets kUnknownUser.
    if (!knownUser(data, user)) {
        out.code = kUnknownUser;
        return out;
    }
    if (!queue.empty() && !knownQueue(data, queue)) {
        out.code = kNoSuchQueue;
        return out;
    }
    const std::vector<std::string> hosts = words(req.hostList);
    for (size_t i = 0; i < data.jobs.size(); i++) {
        const FakeJob &j = data.jobs[i];
        if (idMatches(j, req.jobId) && (user == "all" || j.user == user) &&
            (queue.empty() || j.queue == queue) && (name.empty() || j.name == name) &&
            hostMatches(j, hosts))
            out.jobs.push_back(i);
    }
    if (out.jobs.empty())
        out.code = kNoMatchingJob;
    return out;
}

void serveJobQueries(FakeBatchd &query, JobStreamData data)
{
    // Shared ownership keeps the fixture and cache alive after this function returns and lets
    // copies of the answerer use one cache.
    auto state = std::make_shared<JobQueryState>();
    state->data = std::move(data);
    // Sizes come from state->data, as the parameter has been moved from. record() indexes both
    // vectors without growing them.
    state->encoded.resize(state->data.jobs.size());
    state->haveEncoded.assign(state->data.jobs.size(), false);
    query.setVersion(state->data.version);
    query.setAnswerer([state](const BatchSeen &seen, std::vector<BatchReply> &out) {
        if (seen.opCode != kJobInfo)
            return false;
        out = state->answer(seen);
        return true;
    });
}

} // namespace qzpeer
