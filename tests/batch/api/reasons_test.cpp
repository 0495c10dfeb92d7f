// Pending and suspending reason texts: every fixed text, the generated load-index and limit
// texts, the host forms with and without a job-information head, and the suspension lines.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/runtime/logsink_fixture.h"
#include "batch/api/jobrec.h"
#include "batch/api/qzberr.h"
#include "batch/api/reasons.h"

namespace
{

// One input code and the text expected for it. In the pending table the text stands without the
// blank before it and the semicolon and newline after it. In the suspension tests it is the
// complete line, because there the beginnings and endings differ from row to row.
struct CodeText {
    int code;
    const char *text;
};

// Every fixed text by code, as the system words them.
const CodeText fixedTexts[] = {
    {1, "New job is waiting for scheduling"},
    {2, "Job has a specified start time"},
    {3, "Job dependency condition not satisfied"},
    {4, "Dependency condition invalid or never satisfied"},
    {5, "Migrating job is waiting for rescheduling"},
    {6, "Job's pre-exec command exited with non-zero status"},
    {7, "Unable to access job file"},
    {8, "Unable to set job's environment variables"},
    {9, "Unable to determine job's home/working directories"},
    {10, "Unable to open job's I/O buffers"},
    {11, "Job execution initialization failed"},
    {12, "Unable to copy restarting job's checkpoint files"},
    {13, "The schedule of the job is postponed for a while"},
    {14, "Waiting for rescheduling after switching queue"},
    {15, "Event is rejected by eeventd due to syntax error"},
    {17, "Failed to get user password"},
    {18, "Failed to logon user with password"},
    {19, "Waiting for rescheduling after parameters have been changed"},
    {20, "Time event is invalid"},
    {21, "Job time event expired"},
    {23, "Requeue the job for the next run"},
    {24, "Waiting for the next time event"},
    {25, "The parent group is held"},
    {26, "The parent group is inactive"},
    {27, "Dependency conditions satisfied, waiting for scheduling"},
    {28, "Remote clusters are unreachable"},
    {29, "SNDJOBS_TO queue rejected by remote cluster(s)"},
    {30, "Waiting for remote scheduling session"},
    {31, "Waiting for allocation replies from remote cluster(s)"},
    {32, "Job forwarded to a remote cluster"},
    {33, "Job running remotely is in a zombie state"},
    {34, "Job's enforced user group share account not selected"},
    {35, "System is unable to schedule the job"},
    {36, "The parent group has just been released"},
    {37, "Job has been run since the parent group was active"},
    {38, "Job array has reached its running element limit"},
    {39, "Checkpoint directory is invalid"},
    {41, "Optimum number of running jobs for SLA has been reached, or the SLA is currently "
         "releasing the resource"},
    {42, "Specified application profile does not exist"},
    {43, "Job no longer satisfies application profile PROCLIMIT configuration"},
    {44, "No hosts are available from AVU "},
    {45, "The specified job group has reached its job limit"},
    {46, "Job has reached its pre-execution retry limit"},
    {47, "Job has reached its requeue limit"},
    {48, "Incorrect resource requirement syntax"},
    {49, "Job is waiting for advance reservation to become active"},
    {50, "Waiting for user to resume job after correcting resource requirement syntax"},
    {51, "Job slot request conflicts with total slots of compound resource requirement"},
    {301, "The queue is inactivated by the administrator"},
    {302, "The queue is inactivated by its time windows"},
    {303, "The queue has reached its job slot limit"},
    {304, "User has reached the per-user job slot limit of the queue"},
    {305, "Not enough per-user job slots of the queue for the parallel job"},
    {306, "The queue's pre-exec command exited with non-zero status"},
    {307, "Job was not accepted by the NQS host"},
    {308, "Unable to send the job to an NQS host"},
    {309, "Unable to contact NQS host"},
    {310, "System is not ready for scheduling after reconfiguration"},
    {311, "Requeued job is waiting for rescheduling"},
    {312, "Not enough hosts to meet the job's spanning requirement"},
    {313, "Not enough hosts to meet the queue's spanning requirement"},
    {314, "The queue has not enough job slots for the parallel job"},
    {315, "Job will not finish before queue's run window is closed"},
    {316, "Job no longer satisfies queue PROCLIMIT configuration"},
    {317, "Job requeued due to plug-in failure"},
    {318, "Job is waiting for lease to be signed"},
    {319, "Job is waiting for scheduling due to SLOT_SHARE configured in queue"},
    {601, "The user has reached his/her job slot limit"},
    {602, "One of the user's groups has reached its job slot limit"},
    {603, "The user has not enough job slots for the parallel job"},
    {604, "One of user's groups has not enough job slots for the parallel job"},
    {605, "Waiting for scheduling after resumed by administrator or user"},
    {607, "Job was suspended by the user while pending"},
    {608, "Unable to determine user account for execution"},
    {609, "The user has no permission to run the job on remote host/cluster"},
    {610, "Job was suspended by QZM admin or root while pending"},
    {611, "Requested label is not valid"},
    {612, "Requested label is above user allowed range"},
    {613, "Requested label rejected by /etc/rhost.conf"},
    {614, "Requested label doesn't dominate current label"},
    {615, "Requested label problem"},
    {616, "Job was suspended by the user while pending"},
    {1001, "Job's resource requirements not satisfied"},
    {1002, "Job's requirement for exclusive execution not satisfied"},
    {1003, "Higher or equal priority jobs suspended by host load"},
    {1004, "Job failed to compete with other jobs on host partition"},
    {1005, "Unable to get the PID of the restarting job"},
    {1006, "Unable to lock host for exclusively executing the job"},
    {1007, "Cleaning up zombie job"},
    {1008, "Can't run jobs submitted by root"},
    {1009, "Job will not finish on the host before queue's run window is closed"},
    {1010, "Job will not finish on the host before job's termination deadline"},
    {1011, "The specified first execution host is not eligible for this job at this time"},
    {1012, "An exclusive job has reserved the host"},
    {1013, "First execution candidate hosts cannot be used later in the job allocation"},
    {1301, "Closed by QZM administrator"},
    {1302, "Host is locked by QZM administrator"},
    {1303, "Not enough job slot(s)"},
    {1304, "Dispatch windows closed"},
    {1305, "Job slot limit reached"},
    {1306, "Queue's per-CPU job slot limit reached"},
    {1307, "Queue's per-host job slot limit reached"},
    {1308, "User's per-CPU job slot limit reached"},
    {1309, "Host's per-user job slot limit reached"},
    {1310, "Not usable to the queue"},
    {1311, "Not specified in job submission"},
    {1312, "User has no access to the host partition"},
    {1313, "There is no such user account"},
    {1314, "Just started a job recently"},
    {1315, "Load information unavailable"},
    {1316, "LIM is unreachable now"},
    {1318, "Queue's resource requirements not satisfied"},
    {1319, "Not the same type as the submission host"},
    {1320, "Not enough processors to meet the job's spanning requirement"},
    {1321, "Not enough processors to meet the queue's spanning requirement"},
    {1322, "Running an exclusive job"},
    {1324, "User group's per-CPU job slot limit reached"},
    {1325, "Bad host name, host group name or cluster name"},
    {1326, "Host or host group is not used by the queue"},
    {1327, "Host is locked by master LIM"},
    {1328, "Not enough reserved job slots at this time for specified reservation ID"},
    {1329, "Not enough slots or resources for whole duration of the job"},
    {1330, "No hosts available for the specified reservation"},
    {1331, "The host is closed due to lease is inactive"},
    {1332, "Not enough job slot(s) while advance reservation is active"},
    {1333, "This queue is not configured to send jobs to the cluster specified in the advance "
           "reservation."},
    {1334, "Individual host based reasons"},
    {1335, "Host does not belong to the specified advance reservation"},
    {1336, "Host is not a member of a compute unit of the required type"},
    {1337, "Host is a member of a compute unit being used exclusively"},
    {1338, "Host is in a compute unit not available for exclusive use"},
    {1339, "Host is a member of a compute unit that does not satisfy 'usablecuslots'"},
    {1340,
     "All first execution hosts are members of compute units that do not satisfy 'usablecuslots'"},
    {1341, "Host is a member of a compute unit with an exclusive reservation"},
    {1342, "Job's 'maxcus' requirement not satisfied"},
    {1343, "Job's 'balance' requirement not satisfied"},
    {1344, "Hosts using QZM HPC system integrations do not support compute unit requirements"},
    {1345, "Excluded from rescheduling (PRE_EXEC unsuccessful)"},
    {1346, "Job cannot run on hosts with \"vnode\""},
    {1601, "Unable to reach slave batch server"},
    {1602, "Number of jobs exceeds quota"},
    {1603, "Failed in talking to server to start the job"},
    {1604, "Failed in receiving the reply from server when starting the job"},
    {1605, "Unable to allocate memory to run job"},
    {1606, "Unable to fork process to run job"},
    {1607, "Unable to communicate with job process"},
    {1608, "Slave batch server failed to accept job"},
    {1610, "Failed to restart job from last checkpoint"},
    {2001, "Load threshold reached"},
    {2301, "Queue's requirements for resource reservation not satisfied"},
    {2601, "Job's requirements for resource reservation not satisfied"},
    {2901, "Remote job not recongized by remote cluster, waiting for rescheduling"},
    {2902, "Remote import limit reached, waiting for rescheduling"},
    {2903, "Remote schedule time reached, waiting for rescheduling"},
    {2904, "Remote pre-exec retry limit reached, waiting for rescheduling"},
    {2905, "Remote queue is closed"},
    {2906, "Remote queue is inactive"},
    {2907, "Remote queue is congested"},
    {2908, "Remote queue is disconnected"},
    {2909, "Remote queue is not configured to accept jobs from this cluster"},
    {2910, "Job's termination time exceeds the job creation time on remote cluster"},
    {2911, "Permission denied on the execution cluster"},
    {2912, "Job's required on number of processors cannot be satisfied on the remote cluster"},
    {2913, "User is not defined in the fairshare policy of the remote queue"},
    {2914, "Remote queue is a non-interactive queue"},
    {2915, "Remote queue is an interactive-only queue"},
    {2916, "Job's required maximum number of processors is less then the minimum number of "
           "processors defined on the remote queue"},
    {2917, "Job's required resource limit exceeds that of the remote queue"},
    {2918, "Job's resource requirements do not match with those of the remote queue"},
    {2919, "Job failed to be created on the remote cluster"},
    {2920, "Job is requeued for rerun on the execution cluster"},
    {2921, "Job is requeued on the execution cluster due to exit value"},
    {2922, "Job was killed and requeued on the execution cluster"},
    {2923, "Job was forwarded to remote cluster"},
    {2924,
     "Remote import queue defined for the job in qzb.queues is either not ready or not valid"},
    {2925, "Remote queue is a non-exclusive queue"},
    {2926, "Job was rejected; submitter does not belong to the specified User Group in the remote "
           "cluster or the user group does not exist in the remote cluster."},
    {2927, "Remote queue is rerunnable: can not accept interactive jobs"},
    {2928, "Remote cluster failed in talking to server to start the job"},
    {2930, "Job was rejected; submitter does not belong to the specified User Group in the remote "
           "cluster or the user group does not exist in the remote cluster."},
    {2931, "Specified remote reservation has expired or has been deleted"},
    {2932, "Application profile could not be found in the remote cluster"},
    {2933, "Job's required RUNLIMIT exceeds RUNTIME * JOB_RUNLIMIT_RATIO of the remote cluster"},
    {2934, "Job's required RUNTIME exceeds the hard runtime limit in the remote queue"},
    {2935, "No slots are available among remote queues"},
    {4900, "RMS scheduler plugin internal error"},
    {4901, "RLA communication failure"},
    {4902, "RMS is not available"},
    {4903, "Cannot satisfy the topology requirement"},
    {4904, "Cannot allocate an RMS resource"},
    {4905, "RMS job with special topology requirements cannot be preemptive or backfill job"},
    {4906, "RMS job with special topology requirements cannot reserve slots"},
    {4907, "RLA internal error"},
    {4908, "Not enough slots for job. Job with RMS topology requirements cannot reserve slots, be "
           "preemptive, or be a backfill job"},
    {4909, "User account does not exist on the execution host"},
    {4910, "Unknown host and/or partition unavailable"},
    {4911, "Cannot schedule chunk jobs to RMS hosts"},
    {4912, "RLA protocol mismatch"},
    {4913, "Contradictory topology requirements specified"},
    {4914, "Not enough slots to satisfy manditory contiguous requirement"},
    {4915, "Not enough slots to satisfy RMS ptile requirement"},
    {4916, "Not enough slots to satisfy RMS nodes requirement"},
    {4917, "Cannot satisfy RMS base node requirement"},
    {4918, "Cannot satisfy RMS rails requirement"},
    {4919, "Cannot satisfy RMS railmask requirement"},
    {5000, "Unable to communicate with external Maui scheduler"},
    {5001, "Job is pending at external Maui scheduler"},
    {5030, "External Maui scheduler sets detail reason:"},
    {5200, "CPUSET attach failed. Job requeued"},
    {5201, "Not a cpuset host"},
    {5202, "Topd initialization failed"},
    {5203, "Topd communication timeout"},
    {5204, "Cannot satisfy the cpuset allocation requirement"},
    {5205, "Bad cpuset allocation request"},
    {5206, "Topd internal error"},
    {5207, "Cpuset system API failure"},
    {5208, "Specified static cpuset does not exist on the host"},
    {5209, "Cpuset is already allocated for this job"},
    {5210, "Topd malloc failure"},
    {5211, "User account does not exist on the cpuset host"},
    {5212, "User does not have permission to run job within cpuset"},
    {5213, "Topd is not available"},
    {5214, "Topd communication failure"},
    {5215, "CPUSET Scheduler Plugin internal error"},
    {5216, "Cannot schedule chunk jobs to cpuset hosts"},
    {5217, "Cannot satisfy CPUSET CPU_LIST requirement"},
    {5218, "Cannot satisfy CPUSET MAX_RADIUS requirement"},
    {5300, "Node allocation failed"},
    {5400, "RMS resource is not available"},
    {5450, "Not enough free cpus to satisfy job requirements"},
    {5451, "Topology unknown or recently changed"},
    {5452, "Contradictory topology requirement specified"},
    {5453, "RLA communications failure"},
    {5454, "User account does not exist on execution host"},
    {5455, "RLA internal error"},
    {5456, "Unknown host and/or partition unavailable"},
    {5457, "Too few slots for specified topology requirement"},
    {5500, "PSET scheduler plugin internal error"},
    {5501, "Cannot satisfy PSET ptile requirement"},
    {5502, "Cannot satisfy PSET cells requirement"},
    {5503, "Cannot schedule chunk jobs to PSET hosts"},
    {5504, "Host does not support processor set functionality"},
    {5505, "PSET bind failed. Job requeued"},
    {5506, "Cannot satisfy PSET CELL_LIST requirement"},
    {5550, "SLURM scheduler plugin internal error"},
    {5551, "Not enough resource to satisfy SLURM nodes requirment"},
    {5552, "Not enough resource to satisfy SLURM node attributes requirment"},
    {5553, "Not enough resource to satisfy SLURM exclude requirment"},
    {5554, "Not enough resource to satisfy SLURM nodelist requirment"},
    {5555, "Not enough resource to satisfy SLURM contiguous requirment"},
    {5556, "SLURM allocation is not available. Job requeued"},
    {5557, "Invalid grammar in SLURM constraints option, job will never run"},
    {5600, "Not enough SSPs for job"},
    {5601, "Not enough MSPs for job"},
    {5602, "Unable to pass job limit information to psched"},
    {5650, " Cannot create/confirm a reservation by apbasil/catnip"},
    {5700, "BG/L: Scheduler plug-in internal error"},
    {5701, "BG/L: Allocation is not available. Job requeued"},
    {5702, "BG/L: No free base partitions available for a full block allocation"},
    {5703, "BG/L: No free quarters available for a small block allocation"},
    {5704, "BG/L: No free node cards available for a small block allocation"},
    {5705, "Job's first execution host is unavailable"},
    {5706, "The job is not in the RUN state"},
    {5707, "Host does not satisfy job's 'same' requirement"},
    {5708, "Job's 'span' requirement prevents getting additional slots"},
    {5709, "Job can only get slots on the first execution host due to 'span' requirement"},
    {5710, "Additional slots can only be allocated on local hosts"},
    {5750, "Host does not have enough slots for this SLA job"},
    {5751, "AVU SLA: Failed to synchronize resource with MBD"},
    {5800, "BX lease hosts running QZM 7 Update 4 or earlier do not satisfy compound resource "
           "requirements"},
    {5801, "Hosts using QZM HPC system integrations do not support compound resource requirements"},
    {5900, "Brindlex leased hosts running QZM Version 7 Update 5 or earlier do not satisfy "
           "multiple phase resource reservation requirements"},
    {5950, "Queue has reached job slot limit of slot pool"},
    {6300, "Slot limit on host(s) within guaranteed resource pool has been reached"},
    {6301, "Host is reserved to honor SLA guarantees"},
    {6302, "Per-host slot limit is reached for host in guaranteed slot pool"},
    {6303, "Remaining slots on host are reserved for SLA guarantees"},
    {6304, "Per-host slot limit on host(s) within guaranteed resource pool has been reached"},
    {6701, "The preemptive job is allowing a grace period before preemption"},
    {6702, "Job requests both project mode and cluster mode Tollvane resources"},
    {6703, "External scheduler reason:"},
};

// Builds one reason word, with the host number above the low 16 bits and the reason code in them.
// word(1301, 2) is 2 * 65536 + 1301 = 132373, the number that the trace test expects. Host 0
// stands for a reason tied to no host. A code must stay within 65535, or it would spill into the
// host number.
int word(int code, int host = 0)
{
    return (host << 16) | code;
}

// Calls qzb_pendreason with defaults for the plain case: no head, no index names and cluster id
// -1, with which hosts are looked up among the head's local ones. The result is copied into a
// string at once, so a test can compare several calls without relying on how long the returned
// pointer stays good.
std::string pend(const std::vector<int> &words, jobInfoHead *head = nullptr,
                 loadIndexNames *names = nullptr, int clusterId = -1)
{
    return qzb_pendreason(static_cast<int>(words.size()), words.data(), head, names, clusterId);
}

// Load-index names "n0", "n1", ... owned by the object.
class IndexNames
{
  public:
    // Builds the pointer table in two passes. A string may keep short text inside the string
    // object itself, so a pointer taken while texts_ is still growing could dangle after a
    // reallocation. The pointers are therefore taken once the vector is complete.
    explicit IndexNames(int count)
    {
        // The number in a name equals its index, so an expected text such as (n11) shows exactly
        // which slot of the table was read.
        for (int i = 0; i < count; i++)
            texts_.push_back("n" + std::to_string(i));
        for (auto &t : texts_)
            ptrs_.push_back(t.data());
        // The count is the bound of the table: with 20 names the last usable index is 19, and the
        // cases that lead to index 20 expect the text without a name.
        table_.nIdx = count;
        table_.names = ptrs_.data();
    }
    // The table points into the strings of this object, so it is usable while the object lives,
    // and the caller frees nothing.
    loadIndexNames *get() { return &table_; }

  private:
    std::vector<std::string> texts_;
    std::vector<char *> ptrs_;
    loadIndexNames table_{};
};

// A head with local hosts and, optionally, one remote cluster of its own hosts.
class Head
{
  public:
    // Moves the names into members first and then builds the C view of pointers over them. An
    // empty cluster name gives a head without remote clusters. The host list may be empty too,
    // which gives numHosts 0.
    explicit Head(std::vector<std::string> hosts, std::string cluster = "",
                  std::vector<std::string> clusterHosts = {})
        : hosts_(std::move(hosts)), cluster_(std::move(cluster)),
          clusterHosts_(std::move(clusterHosts))
    {
        // The string vectors do not change size from here on, so the character pointers taken from
        // their elements stay valid for the life of the object.
        for (auto &h : hosts_)
            hostPtrs_.push_back(h.data());
        for (auto &h : clusterHosts_)
            clusterHostPtrs_.push_back(h.data());
        // There is at most one cluster, so arrays of one element serve as the per-cluster tables,
        // and cluster id 0 selects this slot.
        clusterHostLists_[0] = clusterHostPtrs_.data();
        clusterNames_[0] = cluster_.data();
        numClusterHosts_[0] = static_cast<int>(clusterHosts_.size());
        head_.numHosts = static_cast<int>(hosts_.size());
        head_.hostNames = hostPtrs_.data();
        // The slot is filled in even without a cluster; the count of 0 is what marks it as absent.
        head_.numClusters = cluster_.empty() ? 0 : 1;
        head_.clusterNames = clusterNames_;
        head_.numClusterHosts = numClusterHosts_;
        head_.clusterHosts = clusterHostLists_;
    }
    // head_ holds pointers into the object's own strings and arrays. A copy would still point into
    // the source object and outlast it, so copying is ruled out.
    Head(const Head &) = delete;
    Head &operator=(const Head &) = delete;
    jobInfoHead *get() { return &head_; }

  private:
    // These three members own the characters; the pointer vectors and arrays below merely refer to
    // them.
    std::vector<std::string> hosts_;
    std::string cluster_;
    std::vector<std::string> clusterHosts_;
    std::vector<char *> hostPtrs_;
    std::vector<char *> clusterHostPtrs_;
    // One element per cluster, and each element is itself an array of host names, hence the two
    // levels of pointers.
    char **clusterHostLists_[1] = {};
    char *clusterNames_[1] = {};
    int numClusterHosts_[1] = {};
    jobInfoHead head_{};
};

// The codes of the generated ranges whose fixed rows are never reached.
bool inGeneratedRange(int code)
{
    // These are the first codes of three ranges whose text is built from a load index. Code 2001,
    // for instance, gives the r15s text and not the table's "Load threshold reached", so the loop
    // over the fixed texts has to pass over them.
    return code == 2001 || code == 2301 || code == 2601;
}

// Runs each row twice, without a host and with host 3. With no head there is no name for the host,
// so the line ends in a count. The texts must come through character for character, odd blanks
// included: the text of 5650 begins with a blank of its own, so its line starts with two.
TEST(PendReason, EveryFixedTextWithAndWithoutHost)
{
    for (const CodeText &row : fixedTexts) {
        if (inGeneratedRange(row.code))
            continue;
        // Some codes share one text, such as 607 and 616, so the failure message needs the code to
        // tell the rows apart.
        SCOPED_TRACE(row.code);
        EXPECT_EQ(pend({word(row.code)}), std::string(" ") + row.text + ";\n");
        EXPECT_EQ(pend({word(row.code, 3)}), std::string(" ") + row.text + ": 1 host;\n");
    }
}

TEST(PendReason, GeneratedTexts)
{
    // 20 names end at n19, just enough to show index 19 found and index 20 missing.
    IndexNames names(20);
    // 400 names reach past index 299, where the codes continue in a second range.
    IndexNames many(400);
    // The name table is part of the row because the same code reads differently with and without
    // it: 2012 has no name in its text with null and shows (n11) with 20 names.
    struct Case {
        int code;
        loadIndexNames *names;
        const char *text; // without its ";\n"
    };
    // The index is the distance from the first code of the range: 2012 - 2001 = 11 gives n11, and
    // 4700 - 4401 = 299 gives n299. Indices from 300 on have ranges of their own, so 10001 gives
    // n300 and 14002 gives n301. The ranges at 6000 and 6400 start at index 0 as well, which makes
    // 6012 n12 and 6411 n11. An external index without a table, or past the end of it, falls back
    // to the general load index text, in the limit and reservation ranges too.
    const Case cases[] = {
        // Beyond threshold: the built-in indices, then external ones by name or without.
        {2001, nullptr, "The 15s effective CPU queue length (r15s) is beyond threshold"},
        {2002, nullptr, "The 1 min effective CPU queue length (r1m) is beyond threshold"},
        {2003, nullptr, "The 15 min effective CPU queue length (r15m) is beyond threshold"},
        {2004, nullptr, "The CPU utilization (ut) is beyond threshold"},
        {2005, nullptr, "The paging rate (pg) is beyond threshold"},
        {2006, nullptr, "The disk IO rate (io) is beyond threshold"},
        {2007, nullptr, "There are too many login users (ls)"},
        {2008, nullptr, "The idle time (it) is not long enough"},
        {2009, nullptr, "The available /tmp space (tmp) is low"},
        {2010, nullptr, "The available swap space (swp) is low"},
        {2011, nullptr, "The available memory (mem) is low"},
        {2012, nullptr, "External load index is beyond threshold"},
        {2012, names.get(), "External load index (n11) is beyond threshold"},
        {2020, names.get(), "External load index (n19) is beyond threshold"},
        {2021, names.get(), "External load index is beyond threshold"},
        {2300, many.get(), "External load index (n299) is beyond threshold"},
        {10001, many.get(), "External load index (n300) is beyond threshold"},
        {10001, names.get(), "External load index is beyond threshold"},
        // Queue's reservation: r15s to ut end with a blank.
        {2301, nullptr, "Queue requirements for reserving resource (r15s) not satisfied "},
        {2302, nullptr, "Queue requirements for reserving resource (r1m) not satisfied "},
        {2303, nullptr, "Queue requirements for reserving resource (r15m) not satisfied "},
        {2304, nullptr, "Queue requirements for reserving resource (ut) not satisfied "},
        {2305, nullptr, "Queue requirements for reserving resource (pg) not satisfied"},
        {2311, nullptr, "Queue requirements for reserving resource (mem) not satisfied"},
        {2312, names.get(), "Queue requirements for reserving resource (n11) not satisfied"},
        {2312, nullptr, "External load index is beyond threshold"},
        // Job's reservation: without the possessive for built-in indices.
        {2601, nullptr, "Job requirements for reserving resource (r15s) not satisfied"},
        {2611, nullptr, "Job requirements for reserving resource (mem) not satisfied"},
        {2612, names.get(), "Job's requirements for reserving resource (n11) not satisfied"},
        {12001, many.get(), "Job's requirements for reserving resource (n300) not satisfied"},
        // Limits: slot, tmp, swp and mem among the built-in indices.
        {3201, nullptr, "Resource (slot) limit defined on user or user group has been reached"},
        {3209, nullptr, "Resource (tmp) limit defined on user or user group has been reached"},
        {13001, many.get(), "Resource (n300) limit defined on user or user group has been reached"},
        {3501, nullptr, "Resource (slot) limit defined on queue has been reached"},
        {3510, nullptr, "Resource (swp) limit defined on queue has been reached"},
        {14002, many.get(), "Resource (n301) limit defined on queue has been reached"},
        {3801, nullptr, "Resource (slot) limit defined on project has been reached"},
        {15001, many.get(), "Resource (n300) limit defined on project has been reached"},
        {4101, nullptr, "Resource (slot) limit defined cluster-wide has been reached"},
        {4111, nullptr, "Resource (mem) limit defined cluster-wide has been reached"},
        {16001, many.get(), "Resource (n300) limit defined cluster-wide has been reached"},
        {4401, nullptr,
         "Resource (slot) limit defined on host(s) and/or host group has been reached"},
        {4700, many.get(),
         "Resource (n299) limit defined on host(s) and/or host group has been reached"},
        {17001, many.get(),
         "Resource (n300) limit defined on host(s) and/or host group has been reached"},
        {6012, names.get(),
         "Resource (n12) reserved for SLA guarantees, or not enough resources available"},
        {18001, many.get(),
         "Resource (n300) reserved for SLA guarantees, or not enough resources available"},
        {6299, nullptr, "External load index is beyond threshold"},
        {6400, nullptr, "Resource (slot) limit defined on license project has been reached"},
        {6411, names.get(), "Resource (n11) limit defined on license project has been reached"},
        {6699, many.get(), "Resource (n299) limit defined on license project has been reached"},
        {20000, many.get(), "External load index is beyond threshold"},
        // JOBS limits and customized reasons.
        {4701, nullptr, "JOBS limit defined for the user or user group has been reached"},
        {4702, nullptr, "JOBS limit defined for the queue has been reached"},
        {4703, nullptr, "JOBS limit defined for the project has been reached"},
        {4704, nullptr, "JOBS limit defined cluster-wide has been reached"},
        {4705, nullptr, "JOBS limit defined on host or host group has been reached"},
        {4706, nullptr, "JOBS limit defined for the license project has been reached"},
        {20001, nullptr, "Customized pending reason number 20001"},
        {25000, nullptr, "Customized pending reason number 25000"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.code);
        // Generated texts stand without a leading blank when no host is named.
        EXPECT_EQ(pend({word(c.code)}, nullptr, c.names), std::string(c.text) + ";\n");
        // With a host the same text gets a leading blank and, as no head is given, a host count.
        EXPECT_EQ(pend({word(c.code, 1)}, nullptr, c.names),
                  std::string(" ") + c.text + ": 1 host;\n");
    }
}

TEST(PendReason, UnknownCodes)
{
    // The codes lie in gaps or just past known ones: 16 is between the fixed texts 15 and 17, 4707
    // follows the JOBS limits, 25001 follows the customized reasons, and 65535 is the largest code
    // the low 16 bits can hold.
    for (int code : {12000, 16, 4707, 25001, 65535}) {
        SCOPED_TRACE(code);
        // Unlike the generated texts, this line has its leading blank even when no host is given.
        EXPECT_EQ(pend({word(code)}),
                  " Unknown pending reason code <" + std::to_string(code) + ">;\n");
    }
}

// A category without a text of its own for the index shows an empty text, never the text of
// the reason before it.
TEST(PendReason, CategoryWithoutTextIsEmpty)
{
    // 3202 is index 1 of the user limits and 6000 is index 0 of the SLA range, and neither has
    // wording, so their lines shrink to the ending. Each follows a reason that does have a text,
    // so a text buffer carried over from the word before would show up here.
    EXPECT_EQ(pend({word(3209), word(3202), word(2003), word(6000)}),
              "Resource (tmp) limit defined on user or user group has been reached;\n"
              ";\n"
              "The 15 min effective CPU queue length (r15m) is beyond threshold;\n"
              ";\n");
    // Tied to a host, such a reason is named by its code.
    EXPECT_EQ(pend({word(3209, 1), word(3202, 2)}),
              " Resource (tmp) limit defined on user or user group has been reached: 1 host;\n"
              " Unknown suspending reason code <3202>: 1 host;\n");
}

TEST(PendReason, HostsNamedByTheHead)
{
    // Host numbers in the words start at 1: host 1 is hostA and host 4 is hostD, since 0 is taken
    // by reasons without a host.
    Head head({"hostA", "hostB", "hostC", "hostD"});
    // Host 5 is not in the head: left out of the line.
    EXPECT_EQ(pend({word(1301, 1), word(1301, 2), word(1301, 5)}, head.get()),
              " Closed by QZM administrator: hostA, hostB;\n");
    // As the first word it is skipped and the next word starts the line.
    EXPECT_EQ(pend({word(1301, 5), word(1301, 1), word(1301, 2)}, head.get()),
              " Closed by QZM administrator: hostA, hostB;\n");
    // Lines in the order of each code's first word; hostless words between them.
    EXPECT_EQ(
        pend({word(1303, 4), word(1), word(1301, 3), word(1303, 2), word(1301, 1), word(2003, 4)},
             head.get()),
        " Not enough job slot(s): hostD, hostB;\n"
        " New job is waiting for scheduling;\n"
        " Closed by QZM administrator: hostC, hostA;\n"
        " The 15 min effective CPU queue length (r15m) is beyond threshold: hostD;\n");
    // Index names and host names are resolved together here: 6012 leads to n12 and host number 2
    // to hostB.
    IndexNames names(20);
    EXPECT_EQ(pend({word(6012, 2)}, head.get(), names.get()),
              " Resource (n12) reserved for SLA guarantees, or not enough resources available: "
              "hostB;\n");
}

TEST(PendReason, HostsCountedWithoutHeadHosts)
{
    // Without names there is nothing to check a host number against, so host 5, which a head of
    // four hosts would leave out, counts like the rest. Three words with 1301 make "3 hosts", and
    // a single word gives the singular "1 host".
    const std::vector<int> words = {word(1301, 1), word(1301, 2), word(1301, 5), word(1, 9)};
    const std::string expected = " Closed by QZM administrator: 3 hosts;\n"
                                 " New job is waiting for scheduling: 1 host;\n";
    EXPECT_EQ(pend(words), expected);
    // A head without hosts must behave like no head at all: the hosts are counted, and no lookup
    // into the empty table takes place.
    Head empty({});
    EXPECT_EQ(pend(words, empty.get()), expected);
}

TEST(PendReason, HostsOfARemoteCluster)
{
    // Local hosts are present too, so a lookup in the wrong table would show: host 2 is hostB
    // locally but e2 in the cluster.
    Head head({"hostA", "hostB"}, "east", {"e1", "e2", "e3"});
    // The cluster id counts from 0 while host numbers count from 1, so id 0 is east and host 2 is
    // the second of its hosts.
    EXPECT_EQ(pend({word(1301, 2)}, head.get(), nullptr, 0),
              " Closed by QZM administrator: e2@east;\n");
    // Further hosts count; the line keeps the first host's name.
    EXPECT_EQ(pend({word(1301, 2), word(1301, 1), word(1301, 3)}, head.get(), nullptr, 0),
              " Closed by QZM administrator: 3 e2@east;\n");
    // East has three hosts, so number 7 has no name there. A general word stands in for it,
    // whereas an unknown local host is left out of its line.
    EXPECT_EQ(pend({word(1301, 7)}, head.get(), nullptr, 0),
              " Closed by QZM administrator: remoteHost@east;\n");
    // The head has one cluster, so id 1 is already out of range. Two hosts still put their count
    // in front; the next call has a single host and shows no number.
    EXPECT_EQ(pend({word(1301, 1), word(1301, 2)}, head.get(), nullptr, 1),
              " Closed by QZM administrator: 2 unknown cluster;\n");
    EXPECT_EQ(pend({word(1301, 1)}, head.get(), nullptr, 4),
              " Closed by QZM administrator: unknown cluster;\n");
}

TEST(PendReason, SkippedWordsAndBadArguments)
{
    // A word whose code is 0 carries no reason and is passed over, with or without a host number
    // in its upper half.
    EXPECT_EQ(pend({0, word(0, 3), word(1)}), " New job is waiting for scheduling;\n");
    // A list in which every word is passed over is no error: the text is empty and qzberrno keeps
    // the 0 set here. The argument errors below return the same empty text, so qzberrno is what
    // tells the two apart.
    qzberrno = 0;
    EXPECT_EQ(pend({0, word(0, 2)}), "");
    EXPECT_EQ(qzberrno, 0);

    // A valid word, so that in the calls with counts 0 and -3 the count is the one bad argument.
    const int one = word(1);
    qzberrno = 0;
    EXPECT_STREQ(qzb_pendreason(0, &one, nullptr, nullptr, -1), "");
    EXPECT_EQ(qzberrno, QZBE_BAD_ARG);
    // Cleared again before the next call, as the code left by the previous failure would satisfy
    // the check by itself.
    qzberrno = 0;
    EXPECT_STREQ(qzb_pendreason(1, nullptr, nullptr, nullptr, -1), "");
    EXPECT_EQ(qzberrno, QZBE_BAD_ARG);
    qzberrno = 0;
    EXPECT_STREQ(qzb_pendreason(-3, &one, nullptr, nullptr, -1), "");
    EXPECT_EQ(qzberrno, QZBE_BAD_ARG);
}

TEST(PendReason, CallerWordsUntouchedAndResultKept)
{
    Head head({"hostA", "hostB"});
    const std::vector<int> words = {word(1301, 1), word(1301, 2), word(1)};
    // Grouping has to keep track of the words it has already used. This copy shows that it does
    // not do so by marking them in the caller's array.
    const std::vector<int> before = words;
    // Called directly and not through pend, because the returned pointer itself is looked at again
    // after a later call.
    const char *text = qzb_pendreason(3, words.data(), head.get(), nullptr, -1);
    EXPECT_EQ(words, before);
    // Keeps the characters as they are now; comparing the buffer with itself afterwards would
    // prove nothing.
    const std::string copy = text;
    // A suspension line of a pending reason leaves the pending text alone.
    EXPECT_STREQ(qzb_suspreason(0x200000, word(2, 1), nullptr),
                 " Job has a specified start time: 1 host;\n");
    EXPECT_EQ(copy, text);
}

// Thousands of hosts and reasons: the text grows as far as it must.
TEST(PendReason, ThousandsOfHostsAndReasons)
{
    // The names are 65 to 68 characters long. Joined by a comma and a blank, the 6000 of them take
    // 418888 characters in a single line.
    std::vector<std::string> hosts;
    for (int i = 0; i < 6000; i++)
        hosts.push_back("host" + std::to_string(i) + std::string(60, 'x'));
    Head head(hosts);
    std::vector<int> words;
    // Starts at 1 because 0 would mean no host, so host number i belongs to hosts[i - 1].
    for (int i = 1; i <= 6000; i++)
        words.push_back(word(1301, i));
    // One thousand further codes with one host apiece. Code 10001 gets host number 1 + 4001 =
    // 4002, which is hosts[4001], and the remainder keeps the numbers within 1 to 6000.
    for (int code = 10001; code <= 11000; code++)
        words.push_back(word(code, 1 + code % 6000));
    // The highest code, 11000, stands for index 1299, so 1300 names are just enough.
    IndexNames names(1300);

    const std::string text = pend(words, head.get(), names.get());
    std::string expected = " Closed by QZM administrator: " + hosts[0];
    for (int i = 1; i < 6000; i++)
        expected += ", " + hosts[i];
    expected += ";\n";
    // Repeats the mapping for the expected text: 10001 - 9701 = 300 gives n300. The host is
    // hosts[code % 6000], without the 1 that was added to form the host number.
    for (int code = 10001; code <= 11000; code++)
        expected += " External load index (n" + std::to_string(code - 9701) +
                    ") is beyond threshold: " + hosts[code % 6000] + ";\n";
    // Compared as a whole, so that a lost, doubled or cut piece anywhere in the long text is
    // caught.
    EXPECT_EQ(text, expected);

    // The same without a head: counted.
    EXPECT_EQ(pend(std::vector<int>(words.begin(), words.begin() + 6000)),
              " Closed by QZM administrator: 6000 hosts;\n");
}

// The first argument is a set of bits from which one line is chosen; the subreason is 0 and there
// are no index names. The bits 0x40, 0x20000, 0x200000 and 0x800000 are absent here because their
// lines depend on the subreason, and the tests further down cover them.
TEST(SuspReason, OneLinePerBit)
{
    // Complete lines are listed because the forms vary: some have no semicolon, and the 0x400000
    // line has no leading blank. The rows with several bits fix the order of the tests. 0x82 is
    // 0x80 and 0x2, and 0x2 wins. In 0x1000080 the bit 0x1000000 wins over 0x80, but once 0x100 is
    // added, as in 0x1000180, that one wins. A different order in qzb_suspreason would change the
    // line shown for such combinations.
    const CodeText cases[] = {
        {0x400000, "The job was preempted by the Tollvane;\n"},
        {0x2, " Job was suspended by user;\n"},
        {0x4000, " Job was suspended by an administrator or root;\n"},
        {0x8, " The run windows of the queue are closed;\n"},
        {0x80, " Job was preempted by a higher priority job;\n"},
        {0x100, " Job limit of the host/user has been reached;\n"},
        {0x10, " The system needs to re-allocate CPU by job priority;\n"},
        {0x20, " The execution host is locked by QZM administrator now;\n"},
        {0x80000, " The execution host is locked by master LIM now;\n"},
        {0x1, " Waiting for rescheduling after being resumed by the administrator or the user;\n"},
        {0x200, " STOP_COND is true with current host load;\n"},
        {0x400, " RESUME_COND is false with current host load;\n"},
        {0x8000, " Job's requirements for resource reservation not satisfied;\n"},
        {0x800, " Job was suspended due to paging rate (pg) and the host is not idle yet\n"},
        {0x2000, " Load information on execution host(s) is unavailable\n"},
        {0x100000, " Job was suspended to yield slots to an advance reservation\n"},
        {0x1000000, " Job was suspended when its advance reservation expired or was deleted;\n"},
        {0, " Unknown pending reason code: 0\n"},
        {0x4, " Unknown pending reason code: 4\n"},
        // The first matching test decides.
        {0x82, " Job was suspended by user;\n"},
        {0x400002, "The job was preempted by the Tollvane;\n"},
        {0x100080, " Job was suspended to yield slots to an advance reservation\n"},
        {0x1000080, " Job was suspended when its advance reservation expired or was deleted;\n"},
        {0x1000180, " Job limit of the host/user has been reached;\n"},
        {0x8800, " Job's requirements for resource reservation not satisfied;\n"},
    };
    for (const CodeText &c : cases) {
        // The code appears in decimal in a failure message, so the row 0x82 is reported as 130.
        SCOPED_TRACE(c.code);
        EXPECT_STREQ(qzb_suspreason(c.code, 0, nullptr), c.text);
    }
}

TEST(SuspReason, LoadLine)
{
    // Listed by subreason, which is the index itself and counts from 0: 0 is r15s and 10 is mem,
    // while the matching pending codes run from 2001 to 2011. The wording is separate from that of
    // the pending texts as well.
    const char *builtins[] = {
        "15-second CPU run queue length (r15s)",
        "1-minute CPU run queue length (r1m)",
        "15-minute CPU run queue length (r15m)",
        "1-minute CPU utilization (ut)",
        "Paging rate (pg)",
        "Disk IO rate (io)",
        "Number of login sessions (ls)",
        "Idle time (it)",
        "Available /tmp space (tmp)",
        "Available swap space (swp)",
        "Available memory (mem)",
    };
    for (int i = 0; i < 11; i++) {
        SCOPED_TRACE(i);
        // The prefix ends in two blanks before a built-in index, and the line closes with a
        // newline but no semicolon.
        EXPECT_EQ(std::string(qzb_suspreason(0x40, i, nullptr)),
                  std::string(" Host load exceeded threshold:  ") + builtins[i] + "\n");
    }
    IndexNames names(20);
    // Index 11 is the first without built-in wording, and with no table there is no name for it
    // either.
    EXPECT_STREQ(qzb_suspreason(0x40, 11, nullptr),
                 " Host load exceeded threshold:   External load index is beyond threshold\n");
    EXPECT_STREQ(qzb_suspreason(0x40, 20, nullptr),
                 " Host load exceeded threshold:   External load index is beyond threshold\n");
    // The subreason is used as the table index directly, so 15 is n15; no first code is subtracted
    // as it is for a pending code.
    EXPECT_STREQ(qzb_suspreason(0x40, 15, names.get()),
                 " Host load exceeded threshold:   External load index (n15) is beyond "
                 "threshold\n");
    // The table ends at index 19, so 20 is the first value that must not be read from it. The text
    // is then the same as without a table.
    EXPECT_STREQ(qzb_suspreason(0x40, 20, names.get()),
                 " Host load exceeded threshold:   External load index is beyond threshold\n");
    // An index below 0 names no load index.
    EXPECT_STREQ(qzb_suspreason(0x40, -1, names.get()), " Host load exceeded threshold: ");
}

TEST(SuspReason, LimitAndPostedLines)
{
    // With reason 0x20000 the subreason is a set of bits too, and again one line is chosen. 0x7f
    // has all seven limits set and reports the run limit. 0x28 is 0x20 and 0x8 and reports the
    // thread limit, and 0x18 is 0x10 and 0x8 and reports the CPU limit. With no known bit, as for
    // 0 and 0x80, the text is empty and not a line about an unknown code.
    const CodeText limits[] = {
        {0x1, " RUNLIMIT was reached;\n"},
        {0x2, " DEADLINE was reached;\n"},
        {0x4, " PROCESSLIMIT was reached;\n"},
        {0x20, " THREADLIMIT was reached;\n"},
        {0x8, " CPULIMIT was reached;\n"},
        {0x10, " MEMLIMIT was reached;\n"},
        {0x40, " SWAPLIMIT was reached;\n"},
        {0x28, " THREADLIMIT was reached;\n"},
        {0x7f, " RUNLIMIT was reached;\n"},
        {0x18, " CPULIMIT was reached;\n"},
        {0, ""},
        {0x80, ""},
    };
    for (const CodeText &c : limits) {
        SCOPED_TRACE(c.code);
        EXPECT_STREQ(qzb_suspreason(0x20000, c.code, nullptr), c.text);
    }
    // Ordered by bit number: element 0 belongs to 0x1 and element 14 to 0x4000, so the order of
    // the array must not change.
    const char *posted[] = {
        "account ID does not match those allowed by the gate",
        "attribute does not match those allowed by the gate",
        "blocked by one or more gates",
        "application is in the process of being restarted and it is under the control of CPR",
        "depth does not match those allowed by the gate",
        "GID does not match those allowed by the gate",
        "no GASID is available",
        "hard label does not match those allowed by the gate",
        "limit exceeded in regions or domains",
        "memory size does not match those allowed by the gate",
        "soft label does not match those allowed by the gate",
        "size gate (width times depth larger than gate allows)",
        "time limit does not match those allowed by the gate",
        "UID does not match those allowed by the gate",
        "width does not match those allowed by the gate",
    };
    for (int bit = 0; bit < 15; bit++) {
        SCOPED_TRACE(bit);
        // Bit 20 is outside the known ones and is set along with each of them. It must not change
        // the text, so the subreason has to be tested bit by bit and not compared as a whole.
        EXPECT_EQ(std::string(qzb_suspreason(0x800000, (1 << bit) | (1 << 20), nullptr)),
                  std::string(" Cray X1 job 'posted', ") + posted[bit] + ";\n");
    }
    // 0x8000 is bit 15, the first one past the list. Here an unknown bit does get a line, unlike
    // an unknown limit bit.
    EXPECT_STREQ(qzb_suspreason(0x800000, 0x8000, nullptr),
                 " Cray X1 job 'posted', unknown reason;\n");
}

// For reason 0x200000 the subreason is a packed reason word as word() builds it, and the line has
// the form qzb_pendreason gives for a list of that one word.
TEST(SuspReason, PendingReasonOfTheSubreason)
{
    IndexNames names(20);
    EXPECT_STREQ(qzb_suspreason(0x200000, word(1), nullptr),
                 " New job is waiting for scheduling;\n");
    // 0x208000 also contains 0x8000, which alone gives the line about resource reservation; the
    // pending reason comes first. The generated text has no leading blank because the word names
    // no host.
    EXPECT_STREQ(qzb_suspreason(0x208000, word(2003), nullptr),
                 "The 15 min effective CPU queue length (r15m) is beyond threshold;\n");
    // qzb_suspreason takes no head, so host 4 can be counted but not named, while the index names
    // do reach the pending text.
    EXPECT_STREQ(qzb_suspreason(0x200000, word(6012, 4), names.get()),
                 " Resource (n12) reserved for SLA guarantees, or not enough resources "
                 "available: 1 host;\n");
    // A word of 0 holds no reason, so the text is empty, just as in a list whose words are all
    // passed over.
    EXPECT_STREQ(qzb_suspreason(0x200000, 0, nullptr), "");
}

using ReasonTrace = LogSinkTest;

// Makes the same two calls with one log class switched on at a time and expects identical lines,
// so that any one of the three classes is enough to get the trace.
TEST_F(ReasonTrace, TracedUnderTheSchedulingExecutionAndTraceClasses)
{
    for (int bits : {LC_SCHED, LC_EXEC, LC_TRACE}) {
        // An assignment, so the class of the pass before is switched off and the lines below are
        // owed to this class alone.
        LogClassBits[0] = bits;
        // Without this the second pass would still hold the lines of the first and the comparison
        // would fail.
        clearLog();
        // Two of the three words have the same code. The one at index 0 opens a group, and the
        // scan meets its partner at index 2, which is the j=2 in the trace. The word at index 1
        // then opens a group of its own, and index 2 is not reported a second time.
        pend({word(1301, 2), word(1), word(1301, 3)});
        qzb_suspreason(0x20000, 1, nullptr);
        // The words are traced as plain numbers: 132373 is 2 * 65536 + 1301 and 197909 is 3 *
        // 65536 + 1301. The suspension line prints its reasons in hexadecimal without a prefix, so
        // 0x20000 reads as 20000.
        EXPECT_EQ(lines(), (std::vector<std::string>{
                               "qzb_pendreason: numReasons=3",
                               "qzb_pendreason: hostId=2, reason=1301 reasonTb[0]=132373",
                               "qzb_pendreason: reasonJ=1301 reasonTb[j]=197909",
                               "qzb_pendreason: j=2, hostIdJ=3",
                               "qzb_pendreason: hostId=0, reason=1 reasonTb[1]=1",
                               "qzb_suspreason: reasons=20000, subreasons=1",
                           }));
    }
    // The counterpart: with a class outside the three switched on, the same function must log
    // nothing.
    LogClassBits[0] = LC_COMM;
    clearLog();
    pend({word(1)});
    EXPECT_TRUE(lines().empty());
}

} // namespace
