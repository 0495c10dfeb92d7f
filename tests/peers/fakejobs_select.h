// The fake master batch daemon choosing, for each job-information request, the jobs of its
// fixture that the request asks for, as mbatchd does: by job id, user, queue, job name and
// execution host, with its refusals for unknown users and queues.
#ifndef QZ_TESTS_PEERS_FAKEJOBS_SELECT_H
#define QZ_TESTS_PEERS_FAKEJOBS_SELECT_H

#include <cstddef>
#include <vector>

#include "batch/api/jobquery.h"
#include "tests/peers/fakejobs.h"

namespace qzpeer
{

// mbatchd's answers to a selection.
constexpr int kNoMatchingJob = 1;
constexpr int kUnknownUser = 16;
constexpr int kNoSuchQueue = 18;

// What a request selects: the batch error number (0 when jobs match) and the positions of the
// matching jobs in data.jobs, in fixture order.
struct JobSelection {
    int code = 0;
    std::vector<size_t> jobs;
};

// Job id 0 or -1 takes every job, a number with index 0 the job and all its elements; the user
// "all" takes every user; an empty name, queue or host list sets no condition; a host list
// takes the jobs that run on any of its hosts. A refusal of the fixture that names a value of
// the request wins; an unknown user or queue is refused; nothing matching gives code 1.
JobSelection selectJobs(const JobStreamData &data, const jobInfoReq &req);

// Answers request 2 on the query port with the head, one full record per selected job and the
// end packet, or with the selection's error, at the data's version. Records are encoded once,
// when a request first selects them.
void serveJobQueries(FakeBatchd &query, JobStreamData data);

} // namespace qzpeer

#endif
