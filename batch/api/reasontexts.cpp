// Pending-reason texts: the fixed texts by code and the texts generated for codes that name a
// load index or resource.
#include <cstddef>
#include <string>

#include "batch/api/reasons_internal.h"

namespace
{

// Maps a pending reason code to its text. pendCodeText tries the code ranges first, whose texts
// are built around the name of a load index or resource, then the JOBS limit and customized codes,
// and last the fixed rows; a code found nowhere gets an unknown-code text. Within a range, the
// code less the range's base is an index: generatedText takes the wording for indices below 11
// from tables here and looks up higher ones in the caller's loadIndexNames. All tables are
// constant and no state is kept between calls. Several tables are tied together by position, so
// their order is part of the logic.
struct ReasonRow {
    // The first row with a matching code wins. A new row needs a code outside codeRanges, the JOBS
    // limit codes and the customized codes, because those are answered before the rows are
    // searched.
    int code;
    // Stored without the closing semicolon and newline, which the line builders in pendReasonLines
    // and appendHostLine add.
    const char *text;
};

// Searched front to back; codes that fall in a generated range never reach it.
constexpr ReasonRow reasonRows[] = {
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

// The values do two jobs. They subscript categoryFrames, so a new category needs a frame at the
// same position, and their order matters to isLimit, which treats everything from UserLimit on as
// a limit except SlaReserved.
enum Category {
    // The one category with a wording of its own for each built-in index, taken from
    // builtinBeyondTexts. Code 2009 is index 8 and gives "The available /tmp space (tmp) is low".
    BeyondThreshold,
    // All built-in indices have a text here: code 2305 is index 4 and gives "Queue requirements
    // for reserving resource (pg) not satisfied".
    QueueReserve,
    // Built-in indices read "Job requirements", external ones "Job's requirements", because only
    // the latter go through the frame.
    JobReserve,
    // First of the limit categories; isLimit compares against this value, so a category placed
    // before it is not taken for a limit.
    UserLimit,
    QueueLimit,
    ProjectLimit,
    ClusterLimit,
    HostLimit,
    // Stands among the limits but is not one: its built-in indices have no text, so code 6000
    // yields an empty string, while an external index with a known name is framed as usual.
    SlaReserved,
    // Comes after SlaReserved and is still a limit, which is why isLimit excludes that one value
    // and does not end its range there.
    LicenseLimit,
};

// A category's codes: the index is the code less base (the second range of a category goes on
// from index 300).
struct CodeRange {
    // Both ends belong to the range: 2300 is still a threshold code, and 2301 is the first code of
    // the queue reservations.
    int first;
    int last;
    Category category;
    // Equal to first in a range that starts at index 0. In a range that carries a category on it
    // is first less 300, so 10001 - 9701 gives index 300, right after index 299 of code 2300.
    int base;
};

// The ranges do not overlap, so their order does not affect the result. No base is above its
// range's first code, so an index computed from them is never negative.
constexpr CodeRange codeRanges[] = {
    {2001, 2300, BeyondThreshold, 2001}, {10001, 11000, BeyondThreshold, 9701},
    {2301, 2600, QueueReserve, 2301},    {2601, 2900, JobReserve, 2601},
    {12001, 13000, JobReserve, 11701},   {3201, 3500, UserLimit, 3201},
    {13001, 14000, UserLimit, 12701},    {3501, 3800, QueueLimit, 3501},
    {14001, 15000, QueueLimit, 13701},   {3801, 4100, ProjectLimit, 3801},
    {15001, 16000, ProjectLimit, 14701}, {4101, 4400, ClusterLimit, 4101},
    {16001, 17000, ClusterLimit, 15701}, {4401, 4700, HostLimit, 4401},
    {17001, 18000, HostLimit, 16701},    {6000, 6299, SlaReserved, 6000},
    {18001, 19000, SlaReserved, 17701},  {6400, 6699, LicenseLimit, 6400},
    {19001, 20000, LicenseLimit, 18701},
};

// The text of a category around the index's name.
struct NameFrame {
    // The two parts include the brackets around the name, so framed only has to join the three
    // pieces.
    const char *before;
    const char *after;
};

// One frame per Category in the order of the enum. Swapping two rows would still compile but give
// codes the wording of another category.
constexpr NameFrame categoryFrames[] = {
    {"External load index (", ") is beyond threshold"},
    {"Queue requirements for reserving resource (", ") not satisfied"},
    {"Job's requirements for reserving resource (", ") not satisfied"},
    {"Resource (", ") limit defined on user or user group has been reached"},
    {"Resource (", ") limit defined on queue has been reached"},
    {"Resource (", ") limit defined on project has been reached"},
    {"Resource (", ") limit defined cluster-wide has been reached"},
    {"Resource (", ") limit defined on host(s) and/or host group has been reached"},
    {"Resource (", ") reserved for SLA guarantees, or not enough resources available"},
    {"Resource (", ") limit defined on license project has been reached"},
};

// Used for an external index whose name is not known. generatedText returns it whatever the
// category is, so it does not tell a limit from a threshold.
constexpr const char *noNameText = "External load index is beyond threshold";

// The border between the indices worded here and those that need the caller's table; index 10 is
// the last built-in one and index 11 the first external one. reasons.h states the same border, and
// the load lines of qzb_suspreason rely on it too.
constexpr int numBuiltinIndices = 11;

// The position is the load index, so the order must agree with builtinBeyondTexts and with the
// positions that lastPaddedQueueReserve and firstLimitedBuiltin refer to.
constexpr const char *builtinNames[numBuiltinIndices] = {"r15s", "r1m", "r15m", "ut",  "pg", "io",
                                                         "ls",   "it",  "tmp",  "swp", "mem"};

// Whole sentences instead of a frame, since the wording differs by index: some values are too
// high, others too low.
constexpr const char *builtinBeyondTexts[numBuiltinIndices] = {
    "The 15s effective CPU queue length (r15s) is beyond threshold",
    "The 1 min effective CPU queue length (r1m) is beyond threshold",
    "The 15 min effective CPU queue length (r15m) is beyond threshold",
    "The CPU utilization (ut) is beyond threshold",
    "The paging rate (pg) is beyond threshold",
    "The disk IO rate (io) is beyond threshold",
    "There are too many login users (ls)",
    "The idle time (it) is not long enough",
    "The available /tmp space (tmp) is low",
    "The available swap space (swp) is low",
    "The available memory (mem) is low",
};

// Code of the first entry in jobsLimitTexts; the following codes go on without gaps, so 4703 is
// the third entry, the project limit.
constexpr int jobsLimitFirst = 4701;
// The length of this table sets the last code that is recognized, at present 4706. Adding an entry
// at the end therefore claims the next code as well, and inserting one in the middle shifts the
// meaning of the codes after it.
constexpr const char *jobsLimitTexts[] = {
    "JOBS limit defined for the user or user group has been reached",
    "JOBS limit defined for the queue has been reached",
    "JOBS limit defined for the project has been reached",
    "JOBS limit defined cluster-wide has been reached",
    "JOBS limit defined on host or host group has been reached",
    "JOBS limit defined for the license project has been reached",
};

// Both ends are included. The first code follows directly on 20000, the last code of the license
// limits, so moving it down would have no effect on codes that codeRanges already answers.
constexpr int customFirst = 20001;
constexpr int customLast = 25000;

// Built-in index 0 is the job slot in the limit texts.
constexpr int slotIndex = 0;
// Compared with the index inclusively: code 2304 is index 3 (ut) and gets the blank, code 2305 is
// index 4 (pg) and does not.
constexpr int lastPaddedQueueReserve = 3; // r15s to ut end with a blank
// The limit categories use it as a lower bound, so apart from the slot at index 0 the built-in
// indices below 8 have no limit text.
constexpr int firstLimitedBuiltin = 8;    // tmp, swp and mem have limit texts

// name must not be null, because it is appended to a std::string. The callers pass a built-in
// name, a literal or a name they have tested.
std::string framed(Category category, const char *name)
{
    const NameFrame &f = categoryFrames[category];
    return std::string(f.before) + name + f.after;
}

// Covers the user, queue, project, cluster, host and license limits. It rests on the order of the
// enum, so check it whenever a category is added or moved.
bool isLimit(Category category)
{
    return category >= UserLimit && category != SlaReserved;
}

// Indices 0 to 10; empty where the category has no text for the index.
std::string builtinText(Category category, int index)
{
    // index is used as a subscript without a test. generatedText comes here only for indices below
    // 11, and codeRanges yields none below 0.
    switch (category) {
    case BeyondThreshold:
        return builtinBeyondTexts[index];
    case QueueReserve: {
        std::string text = framed(category, builtinNames[index]);
        // The blank is part of the text, so in a finished line it stands between "satisfied" and
        // what the line builder puts after it.
        if (index <= lastPaddedQueueReserve)
            text += ' ';
        return text;
    }
    case JobReserve:
        // Written out because the frame of this category begins with "Job's". Code 2601 is index 0
        // and gives "Job requirements for reserving resource (r15s) not satisfied".
        return std::string("Job requirements for reserving resource (") + builtinNames[index] +
               ") not satisfied";
    default:
        break;
    }
    // The reservation and threshold categories have returned by now, so this catches SlaReserved.
    if (!isLimit(category))
        return std::string();
    // In a limit, index 0 means the job slot and not r15s, the name that builtinNames has there:
    // code 3501 gives "Resource (slot) limit defined on queue has been reached".
    if (index == slotIndex)
        return framed(category, "slot");
    // Code 3509 is index 8 of the queue limits and gives "Resource (tmp) limit defined on queue
    // has been reached".
    if (index >= firstLimitedBuiltin)
        return framed(category, builtinNames[index]);
    // Limit indices 1 to 7, such as codes 3502 to 3508. The empty text is a signal to the caller;
    // appendHostLine replaces it with an unknown-code text.
    return std::string();
}

// Returns the table's own string, not a copy, or null if there is no table, the index lies past
// its end or the entry itself is null. Only the upper bound is tested, so index must not be
// negative; the callers in these files pass 11 or more.
const char *externalName(int index, const loadIndexNames *indexNames)
{
    if (indexNames == nullptr || indexNames->names == nullptr || index >= indexNames->nIdx)
        return nullptr;
    // The table counts from the first built-in index, so the first external name is names[11] and
    // needs nIdx of at least 12.
    return indexNames->names[index];
}

// Chooses the wording by index. With names[11] set to "scratch", code 2012 is index 11 and gives
// "External load index (scratch) is beyond threshold"; without that name it gives noNameText.
std::string generatedText(Category category, int index, const loadIndexNames *indexNames)
{
    // Built-in indices are settled before the caller's table is looked at, so their texts do not
    // depend on it and also work when indexNames is null.
    if (index < numBuiltinIndices)
        return builtinText(category, index);
    const char *name = externalName(index, indexNames);
    if (name == nullptr)
        return noNameText;
    return framed(category, name);
}

} // namespace

namespace qzbreason
{

// Serves the suspension line, where loadLine calls it for indices from 11 on. Unlike generatedText
// it has no branch for built-in indices: a lower index would be looked up in the caller's table
// too.
std::string externalBeyondText(int index, const loadIndexNames *indexNames)
{
    const char *name = externalName(index, indexNames);
    return name == nullptr ? std::string(noNameText) : framed(BeyondThreshold, name);
}

// The order of the steps is a matter of precedence: a code in a generated range takes its text
// from there even if reasonRows has a row for it. fromTable tells pendReasonLines whether to put a
// blank before a line without hosts.
ReasonText pendCodeText(int code, const loadIndexNames *indexNames)
{
    for (const CodeRange &r : codeRanges) {
        if (code >= r.first && code <= r.last)
            return {generatedText(r.category, code - r.base, indexNames), false};
    }
    const int numJobsLimits = static_cast<int>(std::size(jobsLimitTexts));
    // The upper bound is exclusive: with six texts the codes 4701 to 4706 match and 4707 goes on
    // to the next steps.
    if (code >= jobsLimitFirst && code < jobsLimitFirst + numJobsLimits)
        return {jobsLimitTexts[code - jobsLimitFirst], false};
    if (code >= customFirst && code <= customLast)
        return {"Customized pending reason number " + std::to_string(code), false};
    // A plain search from the front, so the rows need not be sorted for the lookup to work.
    for (const ReasonRow &row : reasonRows) {
        if (row.code == code)
            return {row.text, true};
    }
    // Marked as coming from the table although no row matched, so that it gets the same leading
    // blank as the fixed texts. Code 16 has no row and ends here as "Unknown pending reason code
    // <16>".
    return {"Unknown pending reason code <" + std::to_string(code) + ">", true};
}

} // namespace qzbreason
