// The queue file reader's key families read through whole sections: windows, watch limits and
// job control, checkpoints, retries, load thresholds, scheduling policies and fairshare,
// reservation and preemption.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "base/runtime/errors.h"
#include "base/runtime/util.h"
#include "batch/api/qzberr.h"
#include "batch/conf/computeunit.h"
#include "batch/conf/liveconfmsg.h"
#include "batch/conf/liveconfshares.h"
#include "batch/conf/queueattrs.h"
#include "queuefile_fixture.h"

namespace
{

// Feeds short queue sections through the whole queue file reader and checks what each key leaves
// in the queue and in the log. Most tests are tables: run() wraps each row's key lines in a
// section for a queue named q, reads it and hands the resulting queue to the row's check. Cases
// that need several messages, several queues or other tables prepared first call one() or read()
// directly. Resource and compute unit tables must be in place before the read that depends on
// them. The last test needs no file and calls the share list helpers on plain strings.
constexpr float kNoFloat = 2147483648.0f;

using Check = std::function<void(const queueInfoEnt &)>;

// One section's key lines, what its queue holds (no check: the queue is dropped) and a text
// the log must hold (empty: none asked for).
struct KeyCase {
    std::string lines;
    // A check that does nothing is not the same as no check: with an empty lambda the queue must
    // still exist, and only the message matters.
    Check check;
    std::string message;
};

class QueueKeys : public QueueFile
{
  protected:
    // one() clears the log before each row, so a message cannot be credited to a later one. A
    // failed ASSERT leaves only this function: the remaining rows are skipped, but the calling
    // test goes on.
    void run(const std::vector<KeyCase> &cases, int options = 0)
    {
        for (const KeyCase &k : cases) {
            const queueInfoEnt *q = one(k.lines, options);
            if (k.check) {
                ASSERT_NE(q, nullptr) << k.lines << logged();
                k.check(*q);
            } else {
                EXPECT_EQ(q, nullptr) << k.lines;
            }
            // An empty text would be found in any log, so it is skipped here. It does not claim
            // that nothing was logged.
            if (!k.message.empty()) {
                EXPECT_TRUE(has(k.message)) << k.lines << "\n" << logged();
            }
        }
    }
};

// Left empty on purpose, since run() takes a Check that converts to false as "no queue expected".
// Assigning to it would change the meaning of every row that uses it.
Check dropped;

// Refused values put the field back to its unset value and keep the queue. JOB_IDLE excludes both
// ends, so 0 and 1 are refused alike. Of two run windows only the invalid one is removed. MIG must
// stay below 35791394, which is INT_MAX / 60 rounded down, while CHKPNT in the next test accepts
// that very number.
TEST_F(QueueKeys, WatchLimitsWindowsAndWarnings)
{
    run({
        {"JOB_IDLE = 0.5\n", [](auto &q) { EXPECT_FLOAT_EQ(q.idleThreshold, 0.5f); }, ""},
        {"JOB_IDLE = 1\n", [](auto &q) { EXPECT_EQ(q.idleThreshold, kNoFloat); },
         "JOB_IDLE value <1> is not a positive float between 0 and 1; ignored"},
        {"JOB_IDLE = 0\n", [](auto &q) { EXPECT_EQ(q.idleThreshold, kNoFloat); },
         "JOB_IDLE value <0>"},
        {"JOB_OVERRUN = 5\nJOB_UNDERRUN = 0\n",
         [](auto &q) {
             // The valid key keeps its value although its neighbour is refused and falls back to
             // INT_MAX.
             EXPECT_EQ(q.overRunThreshold, 5);
             EXPECT_EQ(q.underRunThreshold, INT_MAX);
         },
         "JOB_UNDERRUN value <0> is not a positive integer between 1 and 2147483646; ignored"},
        {"RUN_WINDOW = 8:00-18:00 25:00-26:00\n",
         [](auto &q) { EXPECT_STREQ(q.runWindowTime, "8:00-18:00"); }, ""},
        {"DISPATCH_WINDOW = 25:00-26:00\n",
         [](auto &q) { EXPECT_EQ(q.dispatchWindowTime, nullptr); }, ""},
        {"JOB_WARNING_ACTION = USR1\nJOB_ACTION_WARNING_TIME = 1:30\n",
         [](auto &q) {
             EXPECT_STREQ(q.jobWarningAction, "USR1");
             // 1:30 is read as hours and minutes and stored in seconds: (60 + 30) * 60 = 5400.
             EXPECT_EQ(q.jobActionWarningTime, 5400);
         },
         ""},
        {"JOB_ACTION_WARNING_TIME = 0:30\n", [](auto &q) { EXPECT_EQ(q.jobActionWarningTime, -1); },
         "Value <0:30> of JOB_WARN_TIME_PERIOD can't be converted to a positive integer between 1 "
         "and 35791394; ignored."},
        {"MIG = 35791393\n", [](auto &q) { EXPECT_EQ(q.migrationThreshold, 35791393); }, ""},
        {"MIG = 35791394\n", [](auto &q) { EXPECT_EQ(q.migrationThreshold, INT_MAX); },
         "Invalid value <35791394> for MIG; no MIG threshold is assumed"},
        {"JOB_ACCEPT_INTERVAL = 0\nNEW_JOB_SCHED_DELAY = -1\n",
         [](auto &q) {
             // Zero is a real setting for this interval, whereas the delay of -1 is refused and
             // becomes INT_MAX.
             EXPECT_EQ(q.acceptInterval, 0);
             EXPECT_EQ(q.scheduleDelay, INT_MAX);
         },
         "NEW_JOB_SCHED_DELAY value <-1> is not an integer greater than -1; ignored"},
    });
    // Read outside the table because the error numbers have to be examined straight after this one
    // section. With no valid window left the field is null, yet the queue itself is kept.
    EXPECT_EQ(one("RUN_WINDOW = 25:00-26:00\n")->runWindowTime, nullptr);
    EXPECT_EQ(qzberrno, 98);
    EXPECT_EQ(qzerrno, 0) << "the window reader's error number is taken over";
}

// The CHKPNT period is given in minutes and stored in seconds. Letters after the number are
// ignored, so "10min" is 600, and text with no number gives 0. The largest period, 35791394,
// becomes 2147483640, only 7 below INT_MAX; one minute more would overflow, and the queue is
// dropped. INTERACTIVE values Y, ONLY and the refused "some" all leave 0x4000000 set, so the exact
// comparisons include it.
TEST_F(QueueKeys, CheckpointRerunAndInteractive)
{
    const int chk = QUEUE_POLICY_CHKPNT;
    run({
        {"CHKPNT = /ckpt\n",
         [=](auto &q) {
             // A directory without a period still turns the policy on. The period is then 0, not
             // the -1 seen when the whole value is refused.
             EXPECT_STREQ(q.checkPointDirectory, "/ckpt");
             EXPECT_EQ(q.checkPointPeriod, 0);
             EXPECT_NE(q.policyFlags & chk, 0);
         },
         ""},
        {"CHKPNT = /ckpt 10\n", [](auto &q) { EXPECT_EQ(q.checkPointPeriod, 600); }, ""},
        {"CHKPNT = /ckpt 10min\n", [](auto &q) { EXPECT_EQ(q.checkPointPeriod, 600); }, ""},
        {"CHKPNT = /ckpt x\n", [](auto &q) { EXPECT_EQ(q.checkPointPeriod, 0); }, ""},
        // The largest period whose seconds fit, and one beyond.
        {"CHKPNT = /ckpt 35791394\n", [](auto &q) { EXPECT_EQ(q.checkPointPeriod, 2147483640); },
         ""},
        {"CHKPNT = /ckpt 35791395\n", dropped, "invalid checkpoint period"},
        {"CHKPNT = /ckpt 99999999999999999999999999\n", dropped, "invalid checkpoint period"},
        {"CHKPNT = /ckpt -5\n", dropped,
         ":  options for CHKPNT of the queue <q> is invalid ; ignoring"},
        {"CHKPNT = /" + std::string(4000, 'd') + " 5\n",
         [=](auto &q) {
             // The slash and 4000 letters make a directory of 4001 characters. It stays in the
             // queue even though the value is refused, so the policy bit, not the directory, tells
             // whether checkpointing is on.
             EXPECT_EQ(q.checkPointPeriod, -1);
             EXPECT_EQ(q.policyFlags & chk, 0);
             EXPECT_EQ(strlen(q.checkPointDirectory), 4001u);
         },
         "CHKPNT of the queue <q> is too long"},
        {"RERUNNABLE = YES\n",
         [](auto &q) { EXPECT_NE(q.policyFlags & QUEUE_POLICY_RERUNNABLE, 0); }, ""},
        {"RERUNNABLE = maybe\n",
         [](auto &q) { EXPECT_EQ(q.policyFlags & QUEUE_POLICY_RERUNNABLE, 0); },
         "ending at line 4: :  options for RERUNNABLE of the queue <q> is not y|yes|n|no; "
         "ignoring"},
        {"USE_PAM_CREDS = n\n", [](auto &q) { EXPECT_EQ(q.usePamCreds, 0); }, ""},
        {"USE_PAM_CREDS = -\n", [](auto &q) { EXPECT_EQ(q.usePamCreds, -1); },
         "options for USE_PAM_CREDS of the queue <q>"},
        {"INTERACTIVE = ONLY\n",
         [](auto &q) { EXPECT_EQ(q.policyFlags, QUEUE_POLICY_ONLY_INTERACTIVE | 0x4000000); }, ""},
        {"INTERACTIVE = Y\n", [](auto &q) { EXPECT_EQ(q.policyFlags, 0x4000000); }, ""},
        {"INTERACTIVE = no\n",
         [](auto &q) { EXPECT_NE(q.policyFlags & QUEUE_POLICY_NO_INTERACTIVE, 0); }, ""},
        {"INTERACTIVE = some\n", [](auto &q) { EXPECT_EQ(q.policyFlags, 0x4000000); },
         "INTERACTIVE value <some> is not one of 'Y', 'y', 'N', 'n' or 'ONLY'; ignored"},
    });
    // A table row can ask for one message only, and a negative period logs two, so the section is
    // read again for the second.
    EXPECT_EQ(one("CHKPNT = /ckpt -5\n"), nullptr);
    EXPECT_TRUE(has("do_Queues: invalid checkpoint period")) << logged();
}

TEST_F(QueueKeys, ExecutionControlsAndRetries)
{
    // These lengths lie on the two sides of the command limit: 4094 characters are stored whole,
    // and 4095 are refused without being cut to fit.
    const std::string pre4094(4094, 'p'), pre4095(4095, 'p');
    // An overlong command or exit value list costs only that key, but a bad JOB_CONTROLS or
    // TERMINATE_WHEN entry drops the whole queue. CHUNK_JOB_SIZE keeps two states apart: 0 when
    // the key is absent and -1 when its value is refused.
    run({
        {"PRE_EXEC = " + pre4094 + "\nPOST_EXEC = /bin/post\n",
         [](auto &q) {
             EXPECT_EQ(strlen(q.preExecutionCmd), 4094u);
             EXPECT_STREQ(q.postExecutionCmd, "/bin/post");
         },
         ""},
        {"PRE_EXEC = " + pre4095 + "\n", [](auto &q) { EXPECT_EQ(q.preExecutionCmd, nullptr); },
         "PRE_EXEC of the queue <q> is too long <ppp"},
        {"REQUEUE_EXIT_VALUES = 3 7\n", [](auto &q) { EXPECT_NE(q.requeueExitValues, nullptr); },
         ""},
        {"REQUEUE_EXIT_VALUES = " + std::string(512, '1') + "\n",
         [](auto &q) { EXPECT_EQ(q.requeueExitValues, nullptr); },
         "REQUEUE_EXIT_VALUES  of the queue <q> is too long"},
        {"RESUME_COND = r1m<1\nSTOP_COND = r1m>3\nJOB_STARTER = nice\n",
         [](auto &q) {
             EXPECT_STREQ(q.resumeThresholdConditions, "r1m<1");
             EXPECT_STREQ(q.stopThresholdConditions, "r1m>3");
             EXPECT_STREQ(q.jobStarter, "nice");
         },
         ""},
        {"JOB_CONTROLS = SUSPEND[CHKPNT] RESUME [ SIGCONT ]\n",
         [](auto &q) {
             // CHKPNT is accepted for SUSPEND and stored as SIG_CHKPNT, while the same word under
             // RESUME drops the queue. Blanks before an action are removed, but the one before the
             // closing bracket is kept, hence "SIGCONT ".
             EXPECT_STREQ(q.suspendAction, "SIG_CHKPNT");
             EXPECT_STREQ(q.resumeAction, "SIGCONT ");
         },
         ""},
        {"JOB_CONTROLS = suspend[X]\n", dropped, ""},
        {"JOB_CONTROLS = RESUME[CHKPNT]\n", dropped, ""},
        {"TERMINATE_WHEN = LOAD PREEMPT\n",
         [](auto &q) {
             // The two conditions named here put -10 in entries 5 and 6, and entry 4 keeps its 0.
             // A single unknown word beside a valid one is enough to lose the queue.
             EXPECT_EQ(q.controlWords[5], -10);
             EXPECT_EQ(q.controlWords[6], -10);
             EXPECT_EQ(q.controlWords[4], 0);
         },
         ""},
        {"TERMINATE_WHEN = LOAD OTHER\n", dropped, "LOAD, WINDOW or PREEMPT is missing"},
        {"CHUNK_JOB_SIZE = 4\n", [](auto &q) { EXPECT_EQ(q.chunkJobSize, 4); }, ""},
        {"CHUNK_JOB_SIZE = 1\n", [](auto &q) { EXPECT_EQ(q.chunkJobSize, -1); },
         "CHUNK_JOB_SIZE value <1> should be greater than 1; ignored"},
        {"", [](auto &q) { EXPECT_EQ(q.chunkJobSize, 0); }, ""},
        {"MAX_PREEXEC_RETRY = 3\nREMOTE_MAX_PREEXEC_RETRY = 5\nLOCAL_MAX_PREEXEC_RETRY = 2\n"
         "MAX_JOB_REQUEUE = 9\n",
         [](auto &q) {
             // REMOTE_MAX_PREEXEC_RETRY takes precedence over MAX_PREEXEC_RETRY, so 5 replaces 3.
             // The next row shows that this holds even for a refused remote value: the result is
             // INT_MAX, with no return to the 3.
             EXPECT_EQ(q.maxPreExecRetry, 5);
             EXPECT_EQ(q.localMaxPreExecRetry, 2);
             EXPECT_EQ(q.maxJobRequeue, 9);
         },
         ""},
        {"MAX_PREEXEC_RETRY = 3\nREMOTE_MAX_PREEXEC_RETRY = 0\n",
         [](auto &q) { EXPECT_EQ(q.maxPreExecRetry, INT_MAX); },
         "REMOTE_MAX_PREEXEC_RETRY must be an integer greater than 0 and less than 2147483647"},
        {"MAX_JOB_REQUEUE = -\nMAX_JOB_PREEMPT = -\n",
         [](auto &q) {
             // Both keys are refused and both fields become INT_MAX; the row's message names only
             // the second of them.
             EXPECT_EQ(q.maxJobRequeue, INT_MAX);
             EXPECT_EQ(q.maxJobPreempt, INT_MAX);
         },
         "MAX_JOB_PREEMPT must be an integer greater than 0 and less than 2147483647"},
    });
}

TEST_F(QueueKeys, LoadThresholds)
{
    // These two reads must come before info_ is filled: with no resource table there are no load
    // indices and no threshold arrays.
    EXPECT_EQ(one("")->nIdx, 0);
    EXPECT_EQ(one("")->loadSched, nullptr);
    // The first entry has no 0x2 flag and must not take up a threshold slot. It comes first in the
    // table so that a slot number copied from the table position would show up as wrong.
    resItemInfo res[3] = {};
    snprintf(res[0].name, sizeof res[0].name, "%s", "static1");
    snprintf(res[1].name, sizeof res[1].name, "%s", "r1m");
    res[1].flags = 0x2;
    snprintf(res[2].name, sizeof res[2].name, "%s", "mem");
    res[2].flags = 0x2;
    // This turns the comparison round for mem: 100/20 is kept as written below, while the same
    // falling order for r1m, 3/1, is swapped.
    res[2].orderType = 1;
    info_.nRes = 3;
    // The array is local and only lent to info_, so nothing may read the resource table once the
    // test body has ended.
    info_.resTable = res;
    // Counts just the two flagged entries, whereas nRes counts all three.
    info_.numIndices = 2;
    // Load indices come first in the key table, whatever the resource table's order.
    const queueInfoEnt *q = one("r1m = 0.5/2.5\nMEM = 100/20\n");
    ASSERT_NE(q, nullptr) << logged();
    ASSERT_EQ(q->nIdx, 2);
    // Slot 0 belongs to r1m although it is second in the resource table, and slot 1 to mem, which
    // the file spells in capitals.
    EXPECT_FLOAT_EQ(q->loadSched[0], 0.5f);
    EXPECT_FLOAT_EQ(q->loadStop[0], 2.5f);
    EXPECT_FLOAT_EQ(q->loadSched[1], 100.0f);
    EXPECT_FLOAT_EQ(q->loadStop[1], 20.0f);
    q = one("r1m = 3/1\n");
    ASSERT_NE(q, nullptr);
    // The file says 3/1, so loadSched would be 3 and loadStop 1. For r1m the stop value may not be
    // the lower one, so the two change places and a message gives the values as written.
    EXPECT_FLOAT_EQ(q->loadSched[0], 1.0f);
    EXPECT_FLOAT_EQ(q->loadStop[0], 3.0f);
    // mem has no line in this section. Its unset scheduling threshold is the negative extreme, as
    // its order is reversed. The constant is 2 to the power 31 because a float cannot hold INT_MAX
    // exactly.
    EXPECT_FLOAT_EQ(q->loadSched[1], -kNoFloat);
    EXPECT_TRUE(has("in section Queue ending at line 4: For load index <r1m>, loadStop <1.00> is "
                    "lower than loadSched <3.00>; swapped"))
        << logged();
}

// Fairshare can be switched on by POLICIES or by FAIRSHARE with a list inside it. USER_SHARES
// alone does not switch it on and is ignored with a message. Most malformed FAIRSHARE rows check
// that the policy bit stays off; the rows with empty checks look at the message only.
TEST_F(QueueKeys, PoliciesAndFairshare)
{
    const int fs = QUEUE_POLICY_FAIRSHARE;
    run({
        {"POLICIES = FAIRSHARE BOGUS EXCLUSIVE preemptive\n",
         [=](auto &q) {
             // An unknown word is skipped without harm to the words around it, and "preemptive" is
             // accepted in small letters. The mask keeps bits set for other reasons out of the
             // comparison.
             EXPECT_EQ(q.policyFlags & (fs | QUEUE_POLICY_EXCLUSIVE | Q_ATTRIB_PREEMPTIVE),
                       fs | QUEUE_POLICY_EXCLUSIVE | Q_ATTRIB_PREEMPTIVE);
             // No share list: the one share "default".
             EXPECT_STREQ(q.userShares, "[default, 1] ");
             EXPECT_EQ(q.status & 0x40, 0x40);
         },
         "POLICIES value <BOGUS> unrecognizable; ignored"},
        {"FAIRSHARE = USER_SHARES[[u1, 10] [default, 1]]\n",
         [=](auto &q) {
             // The keyword and its outer brackets are cut off, and each inner pair is written back
             // followed by a blank. Status bit 0x40, set in the row above where the share was made
             // up, is clear for a list that was written out.
             EXPECT_STREQ(q.userShares, "[u1, 10] [default, 1] ");
             EXPECT_NE(q.policyFlags & fs, 0);
             EXPECT_EQ(q.status & 0x40, 0);
         },
         ""},
        {"POLICIES = FAIRSHARE\nUSER_SHARES = [u2, 3]\n",
         [](auto &q) { EXPECT_STREQ(q.userShares, "[u2, 3] "); }, ""},
        {"FAIRSHARE = x USER_SHARES[[u1,1]]\n",
         [=](auto &q) {
             // A stray word before USER_SHARES makes the whole key void, even though the list
             // behind it is well formed.
             EXPECT_EQ(q.policyFlags & fs, 0);
             EXPECT_EQ(q.userShares, nullptr);
         },
         "USER_SHARES must follow the equal sign after keyword FAIRSHARE; ignoring <FAIRSHARE>"},
        {"FAIRSHARE = [u1, 1]\n", [=](auto &q) { EXPECT_EQ(q.policyFlags & fs, 0); },
         "No USER_SHARES defined in FAIRSHARE parameter; ignoring FAIRSHARE"},
        {"FAIRSHARE = USER_SHARES u1\n", [=](auto &q) { EXPECT_EQ(q.policyFlags & fs, 0); },
         "<USER_SHARES u1> in FAIRSHARE parameter doesn't have '[' at beginning"},
        {"FAIRSHARE = USER_SHARES[[a, 1]] x\n", [=](auto &q) { EXPECT_EQ(q.policyFlags & fs, 0); },
         "<USER_SHARES[[a, 1]] x> in FAIRSHARE parameter syntax error; ignoring FAIRSHARE"},
        {"FAIRSHARE = USER_SHARES[[a, 1] x [b, 2]]\n", [](auto &) {},
         "parameter user share must in square brackets"},
        {"FAIRSHARE = USER_SHARES[[a, 1]\n", [](auto &) {},
         "doesn't have the correct pairs of square brackets"},
        {"USER_SHARES = [u1, 1]\n", [](auto &q) { EXPECT_EQ(q.userShares, nullptr); },
         "Fairshare policy is not defined; ignoring <USER_SHARES>"},
    });
}

TEST_F(QueueKeys, HostPartitionsRefuseFairshareAndAps)
{
    // The partition must exist before the section is read, because its presence alone rules out
    // both policies. The queue survives with the two bits clear and one message for each, which is
    // why this is not a table row.
    partition("hp", "hosta hostb");
    const queueInfoEnt *q = one("POLICIES = FAIRSHARE\nAPS_PRIORITY = WEIGHT[[MEM, 1]]\n");
    ASSERT_NE(q, nullptr);
    EXPECT_EQ(q->policyFlags & (QUEUE_POLICY_FAIRSHARE | QUEUE_POLICY_APS_PRIORITY), 0);
    EXPECT_TRUE(has("Fairshare policy cannot be specified when a host partition is defined in "
                    "the system; ignoring <FAIRSHARE>"));
    EXPECT_TRUE(has("Absolute Priority Scheduling policy cannot be specified when a host "
                    "partition is defined in the system. Ignoring <APS_PRIORITY>"));
}

// Absolute priority scheduling gives way to queue-level fairshare and to DISPATCH_ORDER, but only
// when the other key's value was accepted. QUEUE_GROUP in turn wins over FAIRSHARE_QUEUES, and an
// APS queue does not take FAIRSHARE_QUEUES at all.
TEST_F(QueueKeys, ApsQueueGroupsAndSlots)
{
    const int aps = QUEUE_POLICY_APS_PRIORITY;
    const int ib = QUEUE_POLICY_INTERRUPTIBLE_BACKFILL;
    run({
        {"APS_PRIORITY = WEIGHT[[MEM, 1]]\nSLOT_SHARE = 50\n",
         [=](auto &q) {
             // A valid SLOT_SHARE of 50 is enough to cancel the APS policy. In the next row 500 is
             // refused and leaves 0, so there is no conflict and the APS bit and its one factor
             // remain.
             EXPECT_EQ(q.policyFlags & aps, 0);
             EXPECT_EQ(q.slotShare, 50);
         },
         "when queue-level fairshare is defined. Ignoring <APS_PRIORITY>"},
        {"APS_PRIORITY = WEIGHT[[MEM, 1]]\nSLOT_SHARE = 500\n",
         [=](auto &q) {
             EXPECT_NE(q.policyFlags & aps, 0);
             EXPECT_EQ(q.numFactors, 1);
             EXPECT_EQ(q.slotShare, 0);
         },
         "do_Queues: invalid value 500 for SLOT_SHARE ignored"},
        {"APS_PRIORITY = WEIGHT[[MEM, 1]]\nDISPATCH_ORDER = Queue\n",
         [=](auto &q) {
             EXPECT_EQ(q.policyFlags & aps, 0);
             EXPECT_NE(q.policyFlags & QUEUE_POLICY_FS_QUEUE_ORDER, 0);
         },
         "when DISPATCH_ORDER in queue is defined. Ignoring <APS_PRIORITY>"},
        {"APS_PRIORITY = WEIGHT[[MEM, 1]]\nFAIRSHARE_QUEUES = q3\n",
         [](auto &q) { EXPECT_EQ(q.fairShareQueues, nullptr); },
         "Parameter FAIRSHARE_QUEUES cannot be used for an APS queue. Use QUEUE_GROUP instead.  "
         "FAIRSHARE_QUEUES ignored"},
        {"QUEUE_GROUP = q1 q2\nFAIRSHARE_QUEUES = q3\n",
         [](auto &q) {
             EXPECT_STREQ(q.queueGroup, "q1 q2");
             // The group is also stored as the fairshare queue list, so the q3 from the file is
             // lost.
             EXPECT_STREQ(q.fairShareQueues, "q1 q2");
         },
         "Parameter QUEUE_GROUP is defined. FAIRSHARE_QUEUES ignored"},
        {"FAIRSHARE_QUEUES = q3\n", [](auto &q) { EXPECT_STREQ(q.fairShareQueues, "q3"); }, ""},
        {"INTERRUPTIBLE_BACKFILL = 5\n",
         [=](auto &q) {
             // The time is stored although the policy is refused for want of BACKFILL and
             // RUNLIMIT. Code that uses it has to test the policy bit, since a non-zero time
             // proves nothing.
             EXPECT_EQ(q.minimalTimeForInterruptibleResourceUsage, 5);
             EXPECT_EQ(q.policyFlags & ib, 0);
         },
         "INTERRUPTIBLE_BACKFILL policy requires both BACKFILL and RUNLIMIT parameters to be "
         "defined; ignored"},
        {"INTERRUPTIBLE_BACKFILL = 5\nBACKFILL = y\nRUNLIMIT = 10\n",
         [=](auto &q) { EXPECT_NE(q.policyFlags & ib, 0); }, ""},
        {"INTERRUPTIBLE_BACKFILL = -1\n",
         [](auto &q) { EXPECT_EQ(q.minimalTimeForInterruptibleResourceUsage, 0); },
         "INTERRUPTIBLE_BACKFILL value <-1> is not an integer between 1 and 2147483646; ignored"},
        {"DISPATCH_ORDER = user\n", [](auto &) {},
         "<user> is not supported for DISPATCH_ORDER; ignored"},
        {"SLOT_SHARE = 0\n", [](auto &q) { EXPECT_EQ(q.slotShare, 0); },
         "invalid value 0 for SLOT_SHARE"},
        {"SLOT_SHARE = 100\nSLOT_POOL = pool1\nMAX_SLOTS_IN_POOL = 0\nUSE_PRIORITY_IN_POOL = Y\n",
         [](auto &q) {
             // 100 is accepted as a share while 0 and 500 are refused. For the pool limit, on the
             // other hand, 0 is a valid setting that stays distinct from the unset INT_MAX.
             EXPECT_EQ(q.slotShare, 100);
             EXPECT_STREQ(q.slotPool, "pool1");
             EXPECT_EQ(q.maxSlotsInPool, 0);
             EXPECT_EQ(q.usePriorityInPool, 1);
         },
         ""},
        {"MAX_SLOTS_IN_POOL = -1\nUSE_PRIORITY_IN_POOL = yes\n",
         [](auto &q) {
             EXPECT_EQ(q.maxSlotsInPool, INT_MAX);
             // This key takes single letters only, so "yes" is refused and leaves -1, although
             // BACKFILL accepts YES.
             EXPECT_EQ(q.usePriorityInPool, -1);
         },
         ":  USE_PRIORITY_IN_POOL value <yes> is not one of valid values y|Y|n|N. Parameter "
         "ignored."},
    });
}

TEST_F(QueueKeys, AttributesAndFactors)
{
    run({
        {"EXCLUSIVE = y\nBACKFILL = YES\nIGNORE_DEADLINE = n\nENQUE_INTERACTIVE_AHEAD = y\n"
         "SLA_GUARANTEES_IGNORE = y\n",
         [](auto &q) {
             // IGNORE_DEADLINE is in the mask but not in the expected value, so the comparison
             // also proves that "n" left its bit clear.
             EXPECT_EQ(
                 q.policyFlags & (QUEUE_POLICY_EXCLUSIVE | Q_ATTRIB_BACKFILL |
                                  Q_ATTRIB_IGNORE_DEADLINE | Q_ATTRIB_ENQUE_INTERACTIVE_AHEAD),
                 QUEUE_POLICY_EXCLUSIVE | Q_ATTRIB_BACKFILL | Q_ATTRIB_ENQUE_INTERACTIVE_AHEAD);
             // SLA_GUARANTEES_IGNORE is kept in this second flag word, apart from the other
             // attributes of the section.
             EXPECT_EQ(q.extraPolicyFlags, 1);
         },
         ""},
        {"BACKFILL = maybe\n", [](auto &q) { EXPECT_EQ(q.policyFlags & Q_ATTRIB_BACKFILL, 0); },
         "BACKFILL value <maybe> is not one of 'Y', 'y', 'n' or 'N'; ignored"},
        {"HIST_HOURS = 5\nRUN_TIME_FACTOR = 0\nCPU_TIME_FACTOR = 0.7\nRUN_TIME_DECAY = y\n",
         [](auto &q) {
             EXPECT_FLOAT_EQ(q.histHours, 5.0f);
             // Zero is a legal factor and has to stay apart from -1, which marks a factor the
             // section does not set, as with runJobFactor below.
             EXPECT_FLOAT_EQ(q.runTimeFactor, 0.0f);
             EXPECT_FLOAT_EQ(q.cpuTimeFactor, 0.7f);
             EXPECT_EQ(q.runTimeDecay, 1);
             EXPECT_FLOAT_EQ(q.runJobFactor, -1.0f);
         },
         ""},
        {"HIST_HOURS = 5.5\n", [](auto &q) { EXPECT_FLOAT_EQ(q.histHours, -1.0f); },
         "HIST_HOURS <5.5> is not a non-negative integer; Parameter ignored."},
        {"FAIRSHARE_ADJUSTMENT_FACTOR = -1\nENABLE_HIST_RUN_TIME = maybe\n",
         [](auto &q) {
             // The refused value and the unset value are both -1 here, so only the logged message
             // shows that the key was turned down. The row after this one repeats
             // ENABLE_HIST_RUN_TIME alone to look for its own message.
             EXPECT_FLOAT_EQ(q.fairshareAdjustmentFactor, -1.0f);
             EXPECT_EQ(q.enableHistRunTime, -1);
         },
         "FAIRSHARE_ADJUSTMENT_FACTOR <-1> is not a positive number; Parameter ignored."},
        {"ENABLE_HIST_RUN_TIME = maybe\n", [](auto &) {},
         "ENABLE_HIST_RUN_TIME <maybe> is not one of the valid values y|Y|n|N; Parameter "
         "ignored."},
    });
}

// Zero is valid for NO_PREEMPT_INTERVAL and PREEMPT_DELAY but not for MAX_TOTAL_TIME_PREEMPT.
// Refused values leave -1, including 99999999999, which does not fit an int and is not cut down to
// one. Unlike POLICIES, PREEMPTION does not accept its keyword in small letters.
TEST_F(QueueKeys, ReservationAndPreemptionKeys)
{
    const int rr = Q_ATTRIB_RESOURCE_RESERVE;
    run({
        {"SLOT_RESERVE = MAX_RESERVE_TIME[20]\nRESOURCE_RESERVE = -\n",
         [=](auto &q) {
             // A lone "-" for RESOURCE_RESERVE counts as not given, so the time from SLOT_RESERVE
             // stands.
             EXPECT_EQ(q.maxReservationTime, 20);
             EXPECT_EQ(q.policyFlags & rr, 0);
         },
         ""},
        {"SLOT_RESERVE = MAX_RESERVE_TIME[20]\nRESOURCE_RESERVE = MAX_RESERVE_TIME[30] BACKFILL\n",
         [=](auto &q) {
             // With both keys valid RESOURCE_RESERVE wins: the time is 30, not 20 and not a mix of
             // the two. The BACKFILL word inside the value sets the backfill bit without a
             // BACKFILL key.
             EXPECT_EQ(q.maxReservationTime, 30);
             EXPECT_EQ(q.policyFlags & (rr | Q_ATTRIB_BACKFILL), rr | Q_ATTRIB_BACKFILL);
         },
         "RESOURCE_RESERVE has been specified; ignoring SLOT_RESERVE"},
        {"PREEMPTION = preemptive[low]\n", [](auto &q) { EXPECT_EQ(q.preemption, nullptr); },
         "No valid options specified in <preemptive[low]> for PREEMPTION; ignored"},
        {"NO_PREEMPT_INTERVAL = 0\nMAX_TOTAL_TIME_PREEMPT = 5\nPREEMPT_DELAY = 0\n",
         [](auto &q) {
             EXPECT_EQ(q.noPreemptInterval, 0);
             EXPECT_EQ(q.maxTotalTimePreempt, 5);
             EXPECT_EQ(q.preemptDelayTime, 0);
         },
         ""},
        {"NO_PREEMPT_INTERVAL = abc\nMAX_TOTAL_TIME_PREEMPT = 0\nPREEMPT_DELAY = -3\n",
         [](auto &q) {
             EXPECT_EQ(q.noPreemptInterval, -1);
             EXPECT_EQ(q.maxTotalTimePreempt, -1);
             EXPECT_EQ(q.preemptDelayTime, -1);
         },
         "MAX_TOTAL_TIME_PREEMPT must be a positive integer; setting to the default value "
         "(largest allowed integer)."},
        {"NO_PREEMPT_INTERVAL = 99999999999\n", [](auto &q) { EXPECT_EQ(q.noPreemptInterval, -1); },
         "NO_PREEMPT_INTERVAL must be 0 or a positive integer; setting to the default value (0)."},
        {"PREEMPT_DELAY = -\n", [](auto &q) { EXPECT_EQ(q.preemptDelayTime, -1); },
         "PREEMPT_DELAY must be a non-negative integer. Parameter ignored"},
    });
}

TEST_F(QueueKeys, ComputeUnitExclusiveWithPreemptionWarns)
{
    // The type list has to be in place before the read so that CU[rack] can name one of its types.
    ASSERT_EQ(parseCU_types("enclosure rack! cabinet", nullptr), 0);
    const queueInfoEnt *q = one("EXCLUSIVE = CU[rack]\nPREEMPTION = PREEMPTIVE\n");
    ASSERT_NE(q, nullptr) << logged();
    EXPECT_STREQ(q->computeUnitExclusive, "rack");
    EXPECT_STREQ(q->preemption, "PREEMPTIVE ");
    EXPECT_TRUE(has("do_Queues: File " + dir() +
                    "/qzb.queues in section Queue: Both EXCLUSIVE=CU and PREEMPTION are "
                    "configured in the queue <q>. No change needs to be made, however note that "
                    "CU-level exclusive jobs cannot preempt or be preempted."))
        << logged();
    // The same key without PREEMPTION is the counter-case. one() has cleared the log, so the
    // warning of the first section cannot be found here by mistake.
    q = one("EXCLUSIVE = CU[rack]\n");
    ASSERT_NE(q, nullptr);
    EXPECT_FALSE(has("Both EXCLUSIVE=CU and PREEMPTION"));
    // The types were set up outside the fixture's own members, so they are taken back here to keep
    // them from reaching a later test.
    resetCU_all();
}

TEST_F(QueueKeys, PreemptionIsRewrittenAgainstTheQueuesRead)
{
    // The first queue names two that are defined further down. Its list can therefore be checked
    // only after every section has been read, when their priorities, 10 and 20 against 50, are
    // known.
    queueConf *c = read("Begin Queue\nQUEUE_NAME = high\nPRIORITY = 50\n"
                        "PREEMPTION = PREEMPTIVE[low mid+2 nosuch]\nEnd Queue\n"
                        "Begin Queue\nQUEUE_NAME = low\nPRIORITY = 10\n"
                        "PREEMPTION = PREEMPTABLE\nEnd Queue\n"
                        "Begin Queue\nQUEUE_NAME = mid\nPRIORITY = 20\nEnd Queue\n");
    ASSERT_NE(c, nullptr);
    ASSERT_EQ(c->numQueues, 3);
    const queueInfoEnt *high = queue(c, "high");
    // The unknown name is removed, while mid keeps its "+2" suffix in the rewritten text.
    EXPECT_STREQ(high->preemption, "PREEMPTIVE[low mid+2]  ");
    EXPECT_NE(high->policyFlags & Q_ATTRIB_PREEMPTIVE, 0);
    EXPECT_STREQ(queue(c, "low")->preemption, "PREEMPTABLE ");
    EXPECT_NE(queue(c, "low")->policyFlags & Q_ATTRIB_PREEMPTABLE, 0);
    EXPECT_TRUE(has("Bad queue name <nosuch> in PREEMPTION for queue <high>; ignored"));
}

TEST_F(QueueKeys, WindowsFileWithPoliciesReadWhole)
{
    // A byte-order mark, CRLF line ends and a continued line.
    queueConf *c = read(fixture("qzb.queues.crlf"));
    ASSERT_NE(c, nullptr) << logged();
    ASSERT_EQ(c->numQueues, 2) << logged();
    const queueInfoEnt *o = queue(c, "owners");
    ASSERT_NE(o, nullptr);
    EXPECT_STREQ(o->userShares, "[alice, 10] [default, 1] ");
    EXPECT_EQ(o->policyFlags &
                  (QUEUE_POLICY_EXCLUSIVE | QUEUE_POLICY_FAIRSHARE | QUEUE_POLICY_CHKPNT |
                   QUEUE_POLICY_RERUNNABLE | Q_ATTRIB_PREEMPTIVE),
              QUEUE_POLICY_EXCLUSIVE | QUEUE_POLICY_FAIRSHARE | QUEUE_POLICY_CHKPNT |
                  QUEUE_POLICY_RERUNNABLE | Q_ATTRIB_PREEMPTIVE);
    EXPECT_STREQ(o->runWindowTime, "8:00-18:00");
    EXPECT_STREQ(o->checkPointDirectory, "/var/ckpt");
    // Stored in seconds, so this is a period of 15 minutes.
    EXPECT_EQ(o->checkPointPeriod, 900);
    EXPECT_STREQ(o->suspendAction, "SIG_CHKPNT");
    EXPECT_STREQ(o->terminateAction, "SIGKILL");
    EXPECT_EQ(o->controlWords[7], -10);
    EXPECT_STREQ(o->preExecutionCmd, "/usr/local/bin/prepare");
    EXPECT_NE(o->requeueExitValues, nullptr);
    // The two queues name each other, owners as the one that preempts and night as the one that
    // gives way. Both entries can survive only if owners has the higher priority.
    EXPECT_STREQ(o->preemption, "PREEMPTIVE[night]  ");
    EXPECT_EQ(o->chunkJobSize, 4);
    EXPECT_EQ(o->maxPreExecRetry, 3);
    EXPECT_EQ(o->noPreemptInterval, 10);

    const queueInfoEnt *n = queue(c, "night");
    ASSERT_NE(n, nullptr);
    EXPECT_STREQ(n->dispatchWindowTime, "20:00-6:00");
    EXPECT_STREQ(n->preemption, "PREEMPTABLE[owners]  ");
    EXPECT_EQ(n->maxReservationTime, 60);
    EXPECT_NE(n->policyFlags & QUEUE_POLICY_NO_INTERACTIVE, 0);
    EXPECT_FLOAT_EQ(n->histHours, 5.0f);
    // Together with the count of 2 above, this shows that no queue of that name was kept and that
    // the others were read regardless.
    EXPECT_EQ(queue(c, "broken"), nullptr);
}

// The codes tell the faults apart: -1 for no bracket after the keyword, -2 for text after the
// outer pair has closed, -3 for a stray word between the inner pairs and -4 for a bracket left
// open. In "[[a, 1]] [b, 2]]" the outer pair closes after the first share, so the rest counts as
// trailing text and gives -2.
TEST(LiveConfShares, BracketCheckAndCut)
{
    struct {
        const char *text;
        int result;
        int code;
    } cases[] = {
        {"USER_SHARES[[a, 1] [b, 2]]", 1, 1},
        {"USER_SHARES  [[a, 1]]  ", 1, 1},
        {"USER_SHARES[[a, 1] x [b, 2]]", 0, -3},
        {"USER_SHARES[[a, 1]", 0, -4},
        {"USER_SHARES[[a, 1]] x", 0, -2},
        {"USER_SHARES a", 0, -1},
        {"USER_SHARES[[a, 1]] [b, 2]]", 0, -2},
        {"USER_SHARES[[a, 1] [b, 2] y]", 0, -3},
        {"USER", 0, -1},
    };
    for (const auto &tc : cases) {
        // Zero is not among the expected codes, so a call that forgot to set the code would be
        // noticed.
        int code = 0;
        EXPECT_EQ(LiC_checkQueueFairShare(tc.text, nullptr, &code), tc.result) << tc.text;
        EXPECT_EQ(code, tc.code) << tc.text;
    }
    // A null text passes as correct, and the 7 shows that the code is not written in that case.
    int code = 7;
    EXPECT_EQ(LiC_checkQueueFairShare(nullptr, nullptr, &code), 1);
    EXPECT_EQ(code, 7);
    char buffer[LIC_ERRBUF_SIZE] = "";
    // Given a buffer, the helper describes the fault there and leaves the code alone: it is still
    // 7, where the same text gave -4 without a buffer.
    EXPECT_EQ(LiC_checkQueueFairShare("USER_SHARES[[a, 1]", buffer, &code), 0);
    EXPECT_STREQ(buffer, " <USER_SHARES[[a, 1]> in FAIRSHARE has missing or mismatched square "
                         "brackets");
    EXPECT_EQ(code, 7);

    // The helper gets the address of the pointer because it may change it, so the text must be a
    // heap copy that the caller frees afterwards.
    char *text = putstr_("USER_SHARES[[u1, 10] [default, 1]] ");
    EXPECT_EQ(LiC_stripUserShares(&text), 1);
    EXPECT_STREQ(text, "[u1, 10] [default, 1]");
    free(text);
    text = putstr_("USER_SHARES u1");
    // On failure the pointer is set to null, which leaves the caller nothing to free. Passing that
    // null in again counts as success.
    EXPECT_EQ(LiC_stripUserShares(&text), 0);
    EXPECT_EQ(text, nullptr);
    EXPECT_EQ(LiC_stripUserShares(&text), 1);
}

} // namespace
