// The batch library's error number qzberrno, its table of texts and the printing functions.
#include "batch/api/qzberr.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/runtime/errors.h"

namespace
{

// One number for the whole process, not one per thread. It starts at 0, whose row reads "No
// error". The functions in this file read it and do not reset it, so it keeps the last stored
// value until somebody stores another.
int batchErrno = 0;

// Texts by number. Rows the daemons never send read "Error %d"; they are returned like any
// other row.
const char *const qzbErrMsgTable[QZBE_NERR] = {
    /* 0 */ "No error",
    /* 1 */ "No matching job found",
    /* 2 */ "Job has not started yet",
    /* 3 */ "Job has already started",
    /* 4 */ "Job has already finished",
    /* 5 */ "Error 5",
    /* 6 */ "Dependency condition syntax error",
    /* 7 */ "Queue does not accept EXCLUSIVE jobs",
    /* 8 */ "Root job submission is disabled",
    /* 9 */ "Job is already being migrated",
    /* 10 */ "Job is not checkpointable",
    /* 11 */ "No output so far",
    /* 12 */ "No job Id can be used now",
    /* 13 */ "Queue only accepts interactive jobs",
    /* 14 */ "Queue does not accept interactive jobs",
    /* 15 */ "No user is defined in the qzb.users file",
    /* 16 */ "Unknown user",
    /* 17 */ "User permission denied",
    /* 18 */ "No such queue",
    /* 19 */ "Queue name must be specified",
    /* 20 */ "Queue has been closed",
    /* 21 */ "Not activated because queue windows are closed",
    /* 22 */ "User cannot use the queue",
    /* 23 */ "Bad host name, host group name or cluster name",
    /* 24 */ "Too many processors requested",
    /* 25 */ "No host partition defined in the system",
    /* 26 */ "No such host partition",
    /* 27 */ "No user/host group defined in the system",
    /* 28 */ "No such user/host group",
    /* 29 */ "Host or host group is not used by the queue",
    /* 30 */ "Queue does not have enough per-user job slots",
    /* 31 */ "Current host is more suitable at this time",
    /* 32 */ "Checkpoint log is not found or is corrupted",
    /* 33 */ "Queue does not have enough per-processor job slots",
    /* 34 */ "Request from non-QZM host rejected",
    /* 35 */ "Bad argument",
    /* 36 */ "Bad time specification",
    /* 37 */ "Start time is later than termination time",
    /* 38 */ "Bad CPU limit specification",
    /* 39 */ "Cannot exceed queue's hard limit(s)",
    /* 40 */ "Empty job",
    /* 41 */ "Signal not supported",
    /* 42 */ "Bad job name",
    /* 43 */ "The destination queue has reached its job limit",
    /* 44 */ "Job termination time cannot be in the past",
    /* 45 */ "Unknown event",
    /* 46 */ "Bad event format",
    /* 47 */ "End of file",
    /* 48 */ "Error 48",
    /* 49 */ "Error 49",
    /* 50 */ "Master batch daemon internal error",
    /* 51 */ "Slave batch daemon internal error",
    /* 52 */ "Batch library internal error",
    /* 53 */ "Failed in an QZM library call",
    /* 54 */ "System call failed",
    /* 55 */ "Cannot allocate memory",
    /* 56 */ "Batch service not registered",
    /* 57 */ "QZB_SHAREDIR not defined",
    /* 58 */ "Checkpoint system call failed",
    /* 59 */ "Batch daemon cannot fork",
    /* 60 */ "Batch protocol error",
    /* 61 */ "XDR encode/decode error",
    /* 62 */ "Fail to bind to an appropriate port number",
    /* 63 */ "Contacting batch daemon: Communication timeout",
    /* 64 */ "Timeout on connect call to server",
    /* 65 */ "Connection refused by server",
    /* 66 */ "Server connection already exists",
    /* 67 */ "Server is not connected",
    /* 68 */ "Unable to contact execution host",
    /* 69 */ "Operation is in progress",
    /* 70 */ "User or one of user's groups does not have enough job slots",
    /* 71 */ "Error 71",
    /* 72 */ "Bad specification for an NQS job",
    /* 73 */ "Error 73",
    /* 74 */ "Bad calendar name",
    /* 75 */ "No matching calendar found",
    /* 76 */ "No calendar defined in the system",
    /* 77 */ "Bad time expression",
    /* 78 */ "Calendar already exists",
    /* 79 */ "Calendar feature disabled",
    /* 80 */ "You cannot change the job options of a running job",
    /* 81 */ "Modified parameters have not been used",
    /* 82 */ "Job cannot be run more than once",
    /* 83 */ "Unknown cluster name or cluster master",
    /* 84 */ "Job is repetitive; No action on pending job",
    /* 85 */ "Job is repetitive; Current running turn is being terminated",
    /* 86 */ "Modified parameters are being used",
    /* 87 */ "Fail to get new AFS tokens on server",
    /* 88 */ "No such event",
    /* 89 */ "No matching event found",
    /* 90 */ "No event defined in the system",
    /* 91 */ "Queue does not have enough per-host job slots",
    /* 92 */ "Error 92",
    /* 93 */ "Error 93",
    /* 94 */ "Error 94",
    /* 95 */ "Bad resource requirement syntax",
    /* 96 */ "Not enough host(s) currently eligible",
    /* 97 */ "Error 97",
    /* 98 */ "Error 98",
    /* 99 */ "Calendar used by configuration files cannot be modified",
    /* 100 */ "Calendar created by job cannot be modified",
    /* 101 */ "Can only move to top under FAIRSHARE or HOST PARTITION policy",
    /* 102 */ "No resource defined",
    /* 103 */ "Bad resource name",
    /* 104 */ "Repetitive job cannot be interactive",
    /* 105 */ "Interactive job cannot be rerunnable",
    /* 106 */ "Input file not allowed with pseudo-terminal",
    /* 107 */ "Error 107",
    /* 108 */ "Cannot find restarted or newly submitted job's submission host and host type",
    /* 109 */ "Error 109",
    /* 110 */ "User not in the specified user group",
    /* 111 */ "Operation not supported for a Brindlex job",
    /* 112 */ "Permission denied for a multi-cluster job",
    /* 113 */ "System reserved calendar already exists",
    /* 114 */ "Cannot exceed queue's resource reservation",
    /* 115 */ "Bad host specification",
    /* 116 */ "Calendar specification error",
    /* 117 */ "Calendar in use, changing state to 'void'.",
    /* 118 */ "Cyclic calendar dependency, not modified",
    /* 119 */ "Bad user group name",
    /* 120 */ "Request aborted by dari",
    /* 121 */ "Bad exception handler syntax",
    /* 122 */ "Bad exception condition specification",
    /* 123 */ "Bad or invalid action specification",
    /* 124 */ "Has dependent jobs",
    /* 125 */ "Group exists",
    /* 126 */ "Job group does not exist",
    /* 127 */ "Job group contains jobs",
    /* 128 */ "Unknown job group control signal",
    /* 129 */ "Bad or empty job group name",
    /* 130 */ "Cannot operate on job array",
    /* 131 */ "Operation not supported for a suspended job",
    /* 132 */ "Operation not supported for a forwarded job",
    /* 133 */ "Group is in HOLD",
    /* 134 */ "Job array index error",
    /* 135 */ "Job array index too large",
    /* 136 */ "Job array does not exist",
    /* 137 */ "Void calendar cannot be modified",
    /* 138 */ "Job exists",
    /* 139 */ "Cannot operate on element job",
    /* 140 */ "Bad jobId",
    /* 141 */ "Change job name is not allowed for job array",
    /* 142 */ "Bad frame expression",
    /* 143 */ "Frame index too long",
    /* 144 */ "Frame index syntax error",
    /* 145 */ "Child process died",
    /* 146 */ "Invoker is not in specified project group",
    /* 147 */ "No host group defined in the system",
    /* 148 */ "No user group defined in the system",
    /* 149 */ "Unknown jobid index file format",
    /* 150 */ "Source file for spooling does not exist",
    /* 151 */ "Number of failed spool hosts reached max",
    /* 152 */ "Spool copy failed for this host",
    /* 153 */ "Fork for spooling failed",
    /* 154 */ "Status of spool child is not available",
    /* 155 */ "Spool child terminated with failure",
    /* 156 */ "Unable to find a host for spooling",
    /* 157 */ "Cannot get $JOB_SPOOL_DIR for this host",
    /* 158 */ "Cannot delete spool file for this host",
    /* 159 */ "Bad user priority",
    /* 160 */ "Job priority control undefined",
    /* 161 */ "Job has already been requeued",
    /* 162 */ "Remote job cannot be kill-requeued from the execution cluster",
    /* 163 */ "Array job cannot be submitted to a NQS queue",
    /* 164 */ "No message available",
    /* 165 */ "Not a regular file",
    /* 166 */ "MBD fail to create files in the directory",
    /* 167 */ "Fail to transfer data",
    /* 168 */ "Exceed the limit on data transferring of a msg",
    /* 169 */ "Cannot perform this operation on a running/waiting chunk job",
    /* 170 */ "Another dlogd is already connected",
    /* 171 */ "Multiple first execution hosts specified",
    /* 172 */ "Host group with only \"all\" or \"allremote\" specified as first execution host",
    /* 173 */ "Host partition specified as first execution host",
    /* 174 */ "\"others\" specified as first execution host",
    /* 175 */ "Cannot specify execution host to a remote only queue",
    /* 176 */ "Cannot submit a repetitive job to a remote only queue",
    /* 177 */ "Cannot submit a chkpnt job to a remote only queue",
    /* 178 */ "Cannot submit a job with exceptions to a remote only queue",
    /* 179 */ "Cannot submit a job with time events to a remote only queue",
    /* 180 */ "Too few processors requested",
    /* 181 */
    "Only the following parameters can be used to modify a running job: -c, -M, -W, -o, -e, -r, "
    "-We, -We+, -Wep, -rnc, -v, -oo, -eo",
    /* 182 */ "Cannot modify the parameters of a remote running job",
    /* 183 */ "You must set QZB_JOB_CPULIMIT in qzm.conf to modify the CPU limit of a running job",
    /* 184 */
    "You must set QZB_JOB_MEMLIMIT in qzm.conf to modify the memory limit of a running job",
    /* 185 */
    "No error file specified before job dispatch. Error file does not exist, so error file name "
    "cannot be changed",
    /* 186 */ "The host is locked by master LIM",
    /* 187 */ "The action warning time is not valid",
    /* 188 */ "You must specify both a warning action and an action warning time",
    /* 189 */ "Dependent job arrays must be the same size",
    /* 190 */ "Not enough slots in the specified time window",
    /* 191 */ "Reservation ID is not valid",
    /* 192 */
    "The maximum number of reservation IDs for the 'system' or the specified user or group has "
    "been reached. The QZM administrator must delete some of the reservation IDs",
    /* 193 */ "No hosts exported",
    /* 194 */ "You do not have permission to do this operation",
    /* 195 */
    "The host was closed by the a cluster administrator or a remote host group administrator. The "
    "host can only be re-opened by the remote cluster administrator or remote host group "
    "administrator.",
    /* 196 */ "Suspended by the user",
    /* 197 */ "Suspended by the administrator",
    /* 198 */ "Not a local host",
    /* 199 */ "The host's lease is not active",
    /* 200 */ "The resource reservation specifies hosts that are not accessible from this queue",
    /* 201 */ "None of the specified hosts are exported",
    /* 202 */ "Specified hosts or host groups do not belong to the advance reservation",
    /* 203 */ "Operation failed because there is no connection to the remote cluster",
    /* 204 */ "The operation could exceed configured general resource limits",
    /* 205 */ "Cannot submit a job with special topology requirement to a preemptive queue",
    /* 206 */
    "Cannot submit a job with special topology requirement to a queue with slot reservation",
    /* 207 */ "Cannot submit a job with special topology requirement to a queue with backfill",
    /* 208 */ "The specified reservation policy does not exist",
    /* 209 */ "Only root and QZM administrator can create advance reservations",
    /* 210 */ "You do not have permission to create reservations",
    /* 211 */ "You do not have permission to create reservations on the hosts you specified",
    /* 212 */
    "You do not have permission to create advance reservations for the time window you specified",
    /* 213 */
    "You do not have permission to create advance reservations for the feature is disabled.",
    /* 214 */ "There no general limit defined in qzb.resources",
    /* 215 */ "There no resource usage",
    /* 216 */ "Convert limit data error",
    /* 217 */ "No host meets the requested resource requirements",
    /* 218 */ "Cannot modify job group on element of job array",
    /* 219 */ "Cannot combine modify job group or service class option with others",
    /* 220 */ "Service class does not exist",
    /* 221 */ "Modify job group for job in service class is not supported",
    /* 222 */ "User or user group is not a member of the specified service class",
    /* 223 */ "There is no exceptional host found",
    /* 224 */ "The warning action (signal) is not valid",
    /* 225 */ "Extsched option syntax error",
    /* 226 */ "Remote only queues don't accept SLA submission",
    /* 227 */ "Cannot modify service class on element of job array",
    /* 228 */ "Modify service class for job in job group is not supported",
    /* 229 */ "Pending job threshold reached",
    /* 230 */ "System concurrent query exceeded. Try again later.",
    /* 231 */ "Feature not enabled",
    /* 232 */ "Host is already a member of group.",
    /* 233 */ "Host is not a dynamic host.",
    /* 234 */ "Host was not added with zivara hghostadd.",
    /* 235 */ "Cannot create job info file",
    /* 236 */ "Cannot modify rusage to a new || (or) expression after the job is dispatched",
    /* 237 */ "Bad host group name",
    /* 238 */ "Bad host name",
    /* 239 */ "Operation not supported for desktop cluster",
    /* 240 */
    "The status of its parent marivell job or marivell job group or bvm status is not normal",
    /* 241 */ "Partition has no cpu allocated",
    /* 242 */
    "You cannot submit an online job to this partition. You can only submit online jobs to an "
    "ONLINE type partition",
    /* 243 */
    "You cannot submit a batch job to this partition. You can only submit batch jobs to a BATCH "
    "type partition",
    /* 244 */ "Error 244",
    /* 245 */ "Error 245",
    /* 246 */ "Operation is not allowed for Marivell job",
    /* 247 */ "The begin time is not later than current time",
    /* 248 */ "The end time is not later than current time",
    /* 249 */ "Bad regular expression",
    /* 250 */ "Cannot add/delete host dynamically to a host group having regular expression",
    /* 251 */ "Host group has no member",
    /* 252 */ "No such application profile",
    /* 253 */ "Processor request rejected by application profile",
    /* 254 */ "Application profile proclimit rejected by queue",
    /* 255 */ "Application profile name is too long",
    /* 256 */ "Application profile level limits cannot exceed queue's hard limit(s)",
    /* 257 */ "Cannot remove default application profile",
    /* 258 */ "There is currently no work running. This host will open when workload is submitted",
    /* 259 */ "Host is a remote host. Remote hosts cannot be added to a local host group.",
    /* 260 */ "Exclusive SLA only accepts exclusive job",
    /* 261 */ "Specified SLA only accepts non-exclusive job",
    /* 262 */
    "Performance metric sampling has already been started. Use setperiod to reset sampling period, "
    "or use stop to stop it.",
    /* 263 */ "Performance metric sampling has not been started.",
    /* 264 */ "Current sampling period has already been set to %%s,seconds. Ignored...",
    /* 265 */ "Default Spool Directory is disabled",
    /* 266 */ "Job is in an absolute priority enabled queue.  Cannot btop/bbot.",
    /* 267 */ "Job is not in an absolute priority enabled queue",
    /* 268 */ "Incorrect absolute priority value string",
    /* 269 */ "Either system APS priority or ADMIN factor must be defined for this job",
    /* 270 */ "Jobs cannot belong to both an SLA and an APS queue for which FS is a factor",
    /* 271 */ "Cannot combine -aps with other options",
    /* 272 */ "The ADMIN factor or system APS value specified is out of range",
    /* 273 */ "ADMIN factors and system APS values cannot be set to zero",
    /* 274 */ "RES port number unknown",
    /* 275 */ "RES time out",
    /* 276 */ "RES I/O error",
    /* 277 */ "RES internal failure",
    /* 278 */ "Cannot run outside QZM",
    /* 279 */ "Validation failed due to incorrect job ID or job index",
    /* 280 */ "Validation failed due to incorrect host selection",
    /* 281 */ "Validation failed due to incorrect user",
    /* 282 */ "Failed while executing tasks",
    /* 283 */ "Failed while waiting for tasks to finish",
    /* 284 */ "Error 284",
    /* 285 */ "Integrity check of submitted command failed",
    /* 286 */ "Distributed Application Framework disabled",
    /* 287 */ "Bad runtime specification",
    /* 288 */ "RUNLIMIT: Cannot exceed RUNTIME*JOB_RUNLIMIT_RATIO",
    /* 289 */ "RUNTIME: Cannot exceed the hard runtime limit in the queue",
    /* 290 */ "RUNLIMIT: Is not set by command line",
    /* 291 */ "Current working directory name too long",
    /* 292 */ "Job group limit must be less or equal to the limit of the parent group",
    /* 293 */
    "Cannot set job group limit because there is at least one child group that has higher limit, "
    "or has no limit at all",
    /* 294 */ "You must specify a job array end index",
    /* 295 */ "You must set QZB_MOD_ALL_JOBS=y in qzm.conf to modify the run time of a running job",
    /* 296 */ "QZB_SUCCESS_EXIT_VALUES value should be an integer between 0-255",
    /* 297 */ "QZB_SUCCESS_EXIT_VALUES value is repeated",
    /* 298 */ "QZB_SUCCESS_EXIT_VALUES has no valid values",
    /* 299 */ "Requeue exit value is not an integer between 0-255",
    /* 300 */ "Requeue exit value is repeated",
    /* 301 */ "Requeue exit value with \"all\"",
    /* 302 */ "Requeue exit value without \"all\"",
    /* 303 */ "No valid requeue exit values",
    /* 304 */ "No matching job group found",
    /* 305 */ "Non-consumable resource in the RUSAGE section",
    /* 306 */ "Bad syntax in Advance Reservation -exec option string",
    /* 307 */ "Unknown Advance Reservation event type",
    /* 308 */ "Pre- and Post-Advance Reservation commands cannot have postive offsets",
    /* 309 */
    "In user created Advance Reservations, a pre- command cannot start before the Advance "
    "Reservation start time",
    /* 310 */
    "At most one pre- command and one post- command is permitted for an Advance Reservation",
    /* 311 */ "Advance reservation ID is not valid",
    /* 312 */ "Only recurring advance reservations can be disabled",
    /* 313 */ "Cannot modify an active advance reservation",
    /* 314 */ "Host slots are not available",
    /* 315 */ "Not enough resources are available to modify the time window",
    /* 316 */
    "When using a resource requirement string (-R) to add slots to an advance reservation, you "
    "must also specify the number of slots required (-n)",
    /* 317 */ "An advance reservation must have at least one slot. Cannot remove requested slots.",
    /* 318 */ "Cannot switch between recurring and non-recurring reservations",
    /* 319 */ "Cannot specify -n for a system advance reservation",
    /* 320 */ "The disable string specified by -td is not valid",
    /* 321 */ "The specified reservation name exists in the system",
    /* 322 */ "The specified reservation name is not valid",
    /* 323 */ "Cannot change the start time of an active reservation",
    /* 324 */ "The specified reservation name is referenced by a job",
    /* 325 */ "The reservation is already disabled for the specified period",
    /* 326 */ "A recurring reservation cannot be disabled while it is active",
    /* 327 */
    "None of the specified hosts or host groups belongs to the reservation. Cannot modify the "
    "reservation.",
    /* 328 */ "Resource requirement string is valid",
    /* 329 */ "Resource requirement string is invalid",
    /* 330 */ "Jobs are occupying slots of the advance reservation. Cannot remove requested slots.",
    /* 331 */
    "The checkpoint directory including CHKPNTDIR and jobid is longer than 4094 bytes, the job "
    "will be rejected",
    /* 332 */ "You cannot modify advance reservations in remote clusters",
    /* 333 */ "Requeue exit value must be enclosed in parenthesis following the keyword EXCLUDE",
    /* 334 */ "A reservation cannot be disabled for a date in the past",
    /* 335 */
    "Cannot combine -Un with other options when removing a job from an open advance reservation",
    /* 336 */
    "Cannot remove a started job from an open advance reservation while the reservation is active",
    /* 337 */ "Invalid time expression: must specify day for both start and end time",
    /* 338 */
    "Error in rusage section: Job-level resource requirement values must satisfy limits set by the "
    "queue-level resource requirement values",
    /* 339 */
    "Error in rusage section: Application-level resource requirement values must satisfy limits "
    "set by the queue-level resource requirement values",
    /* 340 */ "All hosts specified in -m are not used by the queue",
    /* 341 */ "An integer must follow an open bracket",
    /* 342 */ "An end index must follow a dash",
    /* 343 */ "Integers must come before and after the comma",
    /* 344 */ "Incorrect condensed host specification",
    /* 345 */ "The start index cannot be greater than the end index",
    /* 346 */ "The index must be fewer than 10 digits",
    /* 347 */ "You specified an end index that has fewer digits than the start index",
    /* 348 */
    "The end index you specified has more prefix numbers (zeroes) than that of the start index",
    /* 349 */ "Index must be an integer or a range",
    /* 350 */
    "When you open or close a host as a host group administrator, you must use the option -C to "
    "add a comment that indicates why you are opening or closing the host.",
    /* 351 */ "The first execution hosts specified by -m are not used by the queue",
    /* 352 */ "Job has not started yet",
    /* 353 */ "Accumulated run time of the job is not available",
    /* 354 */ "SSH feature can only be used for interactive job",
    /* 355 */ "Run time specification is less than the accumulated run time",
    /* 356 */ "Job notify command must be less than 4096",
    /* 357 */ "Job is not resizable",
    /* 358 */ "Incorrect host specified for release",
    /* 359 */ "Error 343",
    /* 360 */ "Cannot release all slots from the first execution host",
    /* 361 */ "Request rejected. There is a resize request in progress",
    /* 362 */ "Incorrect number of slots specified",
    /* 363 */ "No pending resize request",
    /* 364 */ "Specified hosts not part of the job's allocation",
    /* 365 */ "No slots released",
    /* 366 */ "Cannot resize a brun job",
    /* 367 */ "Resizable job feature is disabled in AVU-enabled SLA",
    /* 368 */ "Job's execution host does not support the resizable feature",
    /* 369 */ "Application profile does not allow resizable job",
    /* 370 */ "Cannot add/remove \"lost and found\" hosts",
    /* 371 */ "Cannot resize job while first host is \"lost and found\"",
    /* 372 */ "Invalid host name",
    /* 373 */ "A proper application profile is required by an auto-resizable job",
    /* 374 */ "Cannot resize job because there is a pending resize request",
    /* 375 */
    "You cannot specify a number of hosts with -m option that exceeds the value of "
    "QZB_MAX_ASKED_HOSTS_NUMBER in qzm.conf",
    /* 376 */
    "ENABLE_HOST_INTERSECTION has been enabled but there is no valid intersection among advance "
    "reservation, user-specified hosts (dozo -m), and queue-specified hosts",
    /* 377 */ "The first execution hosts specified by -m are not used by advance reservation",
    /* 378 */ "Jobbroker internal error",
    /* 379 */ "Jobbroker database library internal error",
    /* 380 */ "Jobbroker could not access the database",
    /* 381 */ "Jobbroker could not access the mbatchd",
    /* 382 */ "The BES server returned an error",
    /* 383 */ "This operation is not supported for BES jobs",
    /* 384 */ "You requested feature with an error in the project name",
    /* 385 */ "The end time is not later than start time",
    /* 386 */
    "The host already belongs to a host group. Host groups generated by a host partition cannot "
    "have overlapping hosts.",
    /* 387 */
    "The application level compound resource requirement causes slot requirements conflict",
    /* 388 */ "The queue level compound resource requirement causes slot requirements conflict",
    /* 389 */ "Resizable job cannot have compound resource requirements",
    /* 390 */ "Compute units cannot have overlapping hosts",
    /* 391 */ "The compute unit cannot contain other compute units",
    /* 392 */ "The compute unit cannot contain a host or host group as a member",
    /* 393 */ "Only the lowest level compute units are allowed to add hosts as a member",
    /* 394 */ "You cannot modify a compute unit resource requirement when a job is already running",
    /* 395 */ "A compute unit resource requirement cannot be specified for auto resizable jobs",
    /* 396 */ "No COMPUTE_UNIT_TYPES are specified in qzb.params",
    /* 397 */ "No compute unit defined in qzb.hosts",
    /* 398 */ "No such compute unit defined in qzb.hosts",
    /* 399 */ "The queue must have EXCLUSIVE=CU configured to accept exclusive compute unit jobs",
    /* 400 */
    "The queue is not configured to accept this level of exclusive compute unit jobs in parameter "
    "EXCLUSIVE (qzb.queues)",
    /* 401 */ "Job cannot be switched due to the exclusive compute unit requirement",
    /* 402 */ "Job level compound resource requirement causes slot requirements conflict",
    /* 403 */
    "\"||\" is used in rusage[] for the queue resource requirement. It is in conflict with the job "
    "level compound resource requirement",
    /* 404 */
    "balance and usablecuslots cannot both be used in a compute unit resource requirement",
    /* 405 */ "TS jobs cannot use compound resource requirement (application level)",
    /* 406 */ "TS jobs cannot use compound resource requirement (queue level)",
    /* 407 */
    "Job dependency conditions using a job name or job name wild-card exceed limitation set by "
    "MAX_JOB_NAME_DEP in qzb.params",
    /* 408 */
    "is waiting for the remote cluster to synchronize. This could take approximately 3 minutes.",
    /* 409 */
    "Error in rusage section: The merged job-level and application-level rusage value is outside "
    "the range set by RESRSV_LIMIT defined in qzb.queues",
    /* 410 */ "Job description too long",
    /* 411 */ "-sim simulation submission options cannot be used in non-simulation mode",
    /* 412 */ "The value of runtime simulation job submission option is incorrect",
    /* 413 */ "The value of cputime simulation job submission option is incorrect",
    /* 414 */ "The value of maxmem simulation job submission option is incorrect",
    /* 415 */ "The value of exitstatus simulation job submission option is incorrect",
    /* 416 */ "Incorrect syntax in -sim simulation job submission options",
    /* 417 */ "Include the -sim option when submitting a job using QZM Simulator",
    /* 418 */ "Slot pool queue does not have enough job slots",
    /* 419 */ "Guaranteed resource pool does not exist",
    /* 420 */ "Guarantee SLA and user mismatch",
    /* 421 */ "Guarantee SLA and queue mismatch",
    /* 422 */ "Guarantee SLA and application profile mismatch",
    /* 423 */ "Guarantee SLA and project mismatch",
    /* 424 */ "Guarantee SLA and user fairshare group mismatch",
    /* 425 */ "Guarantee SLA cannot access queue due to queue and user fairshare mismatch",
    /* 426 */ "SLA is not a guarantee type SLA",
    /* 427 */ "Job cannot access guarantee SLA",
    /* 428 */
    "This operation requires changing the attached guarantee type SLA. This is not permitted once "
    "the job has started",
    /* 429 */ "This operation is not allowed for guarantee type SLAs",
    /* 430 */ "verav request partially succeeded",
    /* 431 */ "verav request rejected",
    /* 432 */ "",
    /* 433 */
    "The number of job requests in one pack exceeds the limitation set by QZB_MAX_PACK_JOBS",
    /* 434 */ "Pack submission disabled by QZB_MAX_PACK_JOBS in qzm.conf",
    /* 435 */ "Guarantee SLA and license project mismatch",
    /* 436 */ "Job requests both project mode and cluster mode Tollvane resources",
    /* 437 */ "Performance metrics logging is already enabled",
};

// Shared by every text that has to be composed; the next composing call overwrites it.
char composed[512];

// Common output of the three printing functions. Each of the three pieces can be left out on its
// own: with "submit", "No such queue" and true it writes "submit: No such queue" and ends the
// line. The pieces go out in separate stdio calls, so output of another thread can fall between
// them.
void printText(const char *msg, const char *text, bool newline)
{
    // Only a null msg drops the prefix; an empty one still prints the colon and the blank. The
    // message is passed as an argument and not as the format, so percent signs in it come out as
    // they stand.
    if (msg != nullptr)
        fprintf(stderr, "%s: ", msg);
    // fputs does not interpret the text. That matters because table rows and caller texts may hold
    // percent signs, which a printf format would take for conversions.
    if (text != nullptr)
        fputs(text, stderr);
    if (newline)
        fputc('\n', stderr);
}

} // namespace

extern "C" {

// Code outside this file reaches the number through this address, since the variable itself has
// internal linkage. The pointer stays valid for the life of the process and serves both reading
// and storing. Nothing checks what is stored through it, which is why qzb_sysmsg tests the range
// before it uses the number as an index.
int *qzb_errnoAddr(void)
{
    return &batchErrno;
}

// The text comes from one of three places: a constant table row, a row extended by the reason of a
// system call or base library failure, or a composed line for a number outside the table. The
// result is never null for the composed cases and must not be freed by the caller. Whoever needs a
// text beyond the next call has to copy it, as qzb_errorTextAlloc does.
const char *qzb_sysmsg(void)
{
    // errno has to be read before anything else, because strerror, snprintf and qz_sysmsg may all
    // change it. The saved value is both the one reported and the one put back.
    const int sysErr = errno;
    // Read once, so that the range test, the comparisons and the table index all use the same
    // value even if the number is changed meanwhile.
    const int n = batchErrno;
    // The valid indices run from 0 to QZBE_NERR - 1, so QZBE_NERR itself is already outside. This
    // test must stay ahead of every use of the table below. A stored -1 gives "Unknown batch
    // system error number -1".
    if (n < 0 || n >= QZBE_NERR) {
        // The fixed words take 34 characters and the longest int 11, so the text fits easily in
        // the 512 bytes.
        snprintf(composed, sizeof composed, "Unknown batch system error number %d", n);
        return composed;
    }
    // The row alone would only say that a system call failed; the reason is in errno. The caller
    // must therefore ask for the text before other calls overwrite errno.
    if (n == QZBE_SYS_CALL) {
        // Values of 0 or less are not system error numbers, so strerror is not asked about them
        // and the null pointer selects the second format. A text that strerror does return may sit
        // in a buffer it reuses; it is copied into composed right away.
        const char *sysText = sysErr >= 1 ? strerror(sysErr) : nullptr;
        // On Linux in the C locale, errno 2 yields the row's text followed by ": No such file or
        // directory". With errno 0 the second format yields the row's text followed by ":unknown
        // system error 0", with no blank after the colon. A text longer than 511 characters would
        // be cut, not written past the buffer.
        if (sysText != nullptr)
            snprintf(composed, sizeof composed, "%s: %s", qzbErrMsgTable[n], sysText);
        else
            snprintf(composed, sizeof composed, "%s:%s %d", qzbErrMsgTable[n],
                     "unknown system error", sysErr);
        // Put back so that a second call, or a caller that examines errno afterwards, sees the
        // same reason as this one.
        errno = sysErr;
        return composed;
    }
    // Here the cause lies in the base library, so its own message is appended to the row. As with
    // errno, the text reflects the state at the time of this call and not at the time of the
    // failure, so it should be fetched before further library calls.
    if (n == QZBE_QZMLIB) {
        // The base library's text is copied into composed, so the result does not depend on what
        // later happens to the string that qz_sysmsg returned. The copy ends after 511 characters
        // at the latest.
        snprintf(composed, sizeof composed, "%s: %s", qzbErrMsgTable[n], qz_sysmsg());
        // Asking for an error text should not disturb errno, whatever qz_sysmsg and snprintf did
        // to it.
        errno = sysErr;
        return composed;
    }
    // Plain rows are returned without a copy: number 18 gives "No such queue" and 5 gives "Error
    // 5". These strings are constants, so unlike the composed ones they remain valid and unchanged
    // after later calls.
    return qzbErrMsgTable[n];
}

// Works like the C library's perror, but for the batch error number. With number 18 and msg
// "submit" the line reads "submit: No such queue"; with a null msg it is the error text alone.
void qzb_perror(const char *msg)
{
    // The argument is evaluated before printText starts, so errno is read before any output call
    // can change it. Printing the prefix first and fetching the text afterwards would risk
    // reporting the wrong reason.
    printText(msg, qzb_sysmsg(), true);
}

// Leaves the line open, so that the caller can add details to the same line; ending it is then the
// caller's task.
void qzb_perrorNoNewline(const char *msg)
{
    printText(msg, qzb_sysmsg(), false);
}

// Gives the text that qzb_perror would print, without the newline, as a string of its own. Later
// calls of qzb_sysmsg do not affect it. The caller owns it and must release it with free.
char *qzb_errorTextAlloc(const char *msg)
{
    // Fetched once and used for both measuring and copying. A second call could compose a
    // different text and no longer match the computed size.
    const char *text = qzb_sysmsg();
    // The 2 stands for the colon and the blank, the final 1 for the end byte. For "submit" and "No
    // such queue" that is 6 + 2 + 13 + 1 = 22 bytes; without a message it is 13 + 1 = 14. The
    // parentheses matter, since otherwise the text length would belong to the null branch only.
    const size_t size = (msg != nullptr ? strlen(msg) + 2 : 0) + strlen(text) + 1;
    char *out = static_cast<char *>(malloc(size));
    if (out == nullptr) {
        // The failure is recorded in the base library's error number. The batch error number is
        // left as it was, so the caller can still print the original error with qzb_perror, which
        // needs no allocation of its own here.
        qzerrno = QZE_NO_MEM;
        return nullptr;
    }
    // The two formats mirror the two cases of the size calculation and must be changed together
    // with it. Since the size fits exactly, nothing is cut. An empty message counts as a message
    // and yields a text that begins with the colon.
    if (msg != nullptr)
        snprintf(out, size, "%s: %s", msg, text);
    else
        snprintf(out, size, "%s", text);
    return out;
}

// Prints a text the caller supplies and consults neither the batch error number nor errno. The
// last parameter has no name and no influence on the output; callers still have to pass it.
void qzb_printErrorText(const char *msg, const char *text, int)
{
    // The line is ended only when there is a text. With "submit" and a null text the output is
    // "submit: " on an open line, ready for more output; with both null nothing is written.
    printText(msg, text, text != nullptr);
}

} // extern "C"
