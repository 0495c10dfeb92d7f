// The queue file read with a non-zero options word: host lists with "~" exclusions resolved
// against the batch hosts, and the queues of other clusters checked against the cluster list.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>

#include "batch/api/qzberr.h"
#include "queuefile_fixture.h"

namespace
{

constexpr int kCheck = 0x1;

class QueueFileChecked : public QueueFile
{
  protected:
    void SetUp() override
    {
        QueueFile::SetUp();
        // User and host configurations already read: no defaults are made.
        userConfRecord = &users_;
        hostConfRecord = &hosts_;
        batchHost("hosta");
        batchHost("hostb");
        batchHost("hostc");
        clusters({"clusterA", "clusterB"}, "clusterA");
        clusterHosts({"hosta.example.com", "hostb.example.com", "hostc.example.com"});
        for (int i = 0; i < clusterConfCopy.hostCount; i++)
            clusterConfCopy.hosts[i].isServer = 1;
    }
    void TearDown() override
    {
        userConfRecord = nullptr;
        hostConfRecord = nullptr;
        QueueFile::TearDown();
    }
    std::string hostsOf(const std::string &lines, int options = kCheck)
    {
        const queueInfoEnt *q = one(lines, options);
        if (q == nullptr)
            return "<dropped>";
        return q->hosts != nullptr ? q->hosts : "<null>";
    }
    static bool holds(const std::string &list, const char *word)
    {
        return (" " + list + " ").find(std::string(" ") + word + " ") != std::string::npos;
    }

    userConf users_{};
    hostConf hosts_{};
};

TEST_F(QueueFileChecked, HostExclusions)
{
    std::string hosts = hostsOf("HOSTS = all ~hosta\n");
    EXPECT_FALSE(holds(hosts, "hosta")) << hosts;
    EXPECT_TRUE(holds(hosts, "hostb") && holds(hosts, "hostc")) << hosts;
    EXPECT_TRUE(has("resolveBatchNegHosts: for do_Queues the string is 'all ~hosta'")) << logged();

    // Written as is, the exclusion is left to the list reader.
    hosts = hostsOf("HOSTS = hostb ~hosta\n", kCheck | 0x8);
    EXPECT_FALSE(has("resolveBatchNegHosts: for do_Queues")) << logged();

    // Every host excluded: the queue goes, unless CPU_REQ lets it run on "none".
    EXPECT_EQ(hostsOf("HOSTS = all ~hosta ~hostb ~hostc\n"), "<dropped>");
    EXPECT_TRUE(has("No valid hosts or host group specified in HOSTS for <q>; ignoring the queue"))
        << logged();
    EXPECT_EQ(hostsOf("HOSTS = all ~hosta ~hostb ~hostc\nCPU_REQ = 2\n"), "none");

    // Exclusions cannot reach into a group defined by a pattern.
    groupConfEnt *g = hostGroup("gp", "hostb hostc");
    g->groupFlags |= GRP_HAS_PATTERN;
    EXPECT_EQ(hostsOf("HOSTS = all ~gp\n"), "<dropped>");
    EXPECT_TRUE(has("not operator (~) cannot be used with group <gp> which defines regular "
                    "expression; ignoring the queue"))
        << logged();
    EXPECT_EQ(hostsOf("HOSTS = gp ~hosta\n"), "<dropped>");
}

// The queue keeps HOSTS as written beside the resolved list, less exclusions nobody knows.
TEST_F(QueueFileChecked, HostsAsWritten)
{
    const queueInfoEnt *q = one("HOSTS = all ~hosta ~nosuch\n", kCheck);
    ASSERT_NE(q, nullptr) << logged();
    ASSERT_NE(q->hostsText, nullptr);
    const std::string text = q->hostsText;
    EXPECT_TRUE(holds(text, "all") && holds(text, "~hosta")) << text;
    EXPECT_FALSE(holds(text, "~nosuch")) << text;
    EXPECT_FALSE(holds(q->hosts, "hosta")) << q->hosts;

    q = one("HOSTS = hosta hostb\n", kCheck);
    ASSERT_NE(q, nullptr) << logged();
    EXPECT_EQ(q->hostsText, nullptr) << "nothing to resolve: no written copy";
}

TEST_F(QueueFileChecked, RemoteQueues)
{
    const queueInfoEnt *q =
        one("HOSTS = hosta\nSNDJOBS_TO = q2@clusterB\nMAX_RSCHED_TIME = 0\n", kCheck);
    ASSERT_NE(q, nullptr) << logged();
    EXPECT_NE(q->sendJobsTo, nullptr);
    EXPECT_NE(strstr(q->sendJobsTo, "q2@clusterB"), nullptr);
    EXPECT_EQ(q->maxRschedTime, 0);
    EXPECT_TRUE(has("Invalid value <0> for MAX_RSCHED_TIME;ignoring"));

    q = one("HOSTS = hosta\nSNDJOBS_TO = q2@clusterB\nMAX_RSCHED_TIME = INFINIT\n", kCheck);
    ASSERT_NE(q, nullptr);
    EXPECT_EQ(q->maxRschedTime, INT_MAX);

    q = one("HOSTS = hosta\nMAX_RSCHED_TIME = 5\n", kCheck);
    ASSERT_NE(q, nullptr);
    EXPECT_TRUE(has("MAX_RSCHED_TIME cannot be specified for a queue without SEND_TO; ignored"));

    q = one("HOSTS = hosta\nSNDJOBS_TO = q2@nosuch\n", kCheck);
    ASSERT_NE(q, nullptr);
    EXPECT_EQ(q->sendJobsTo, nullptr);

    // A queue without local hosts that cannot send anywhere has nothing to do: whether it
    // names no remote queue at all or none that is valid.
    for (const char *text : {"HOSTS = none\nSNDJOBS_TO = q2@nosuch\n", "HOSTS = none\n"}) {
        clearLog();
        EXPECT_EQ(one(text, kCheck), nullptr) << text;
        EXPECT_TRUE(has("\"none\" specified but the queue does not have any SNDJOBS_TO "
                        "specification, queue ignored"))
            << text << "\n"
            << logged();
    }

    q = one("HOSTS = none\nSNDJOBS_TO = q2@clusterB\nRCVJOBS_FROM = clusterB\n", kCheck);
    ASSERT_NE(q, nullptr) << logged();
    EXPECT_EQ(q->receiveJobsFrom, nullptr);
    EXPECT_TRUE(has("does not have any local host attempts to receive jobs from remote queues "
                    "<clusterB>; RCVJOBS_FROM specification ignored"));
    EXPECT_FALSE(has("No valid remote clusters"));

    q = one("HOSTS = hosta\nRCVJOBS_FROM = clusterB\nIMPT_JOBBKLG = 10\n", kCheck);
    ASSERT_NE(q, nullptr) << logged();
    EXPECT_NE(q->receiveJobsFrom, nullptr);
    EXPECT_EQ(q->maximumNumOfRemotePendingJobs, 10);

    q = one("HOSTS = hosta\nIMPT_JOBBKLG = 10\nEXCL_RMTJOB = y\n", kCheck);
    ASSERT_NE(q, nullptr);
    EXPECT_EQ(q->maximumNumOfRemotePendingJobs, -1);
    EXPECT_TRUE(has("IMPT_JOBBKLG value <10> does not apply to a local or sent queue; ignored"));
    EXPECT_TRUE(has("EXCL_RMTJOB is obsolete. This parameter will be ignored."));

    q = one("HOSTS = hosta\nIMPT_JOBBKLG = infinit\n", kCheck);
    ASSERT_NE(q, nullptr);
    EXPECT_EQ(q->maximumNumOfRemotePendingJobs, INT_MAX);
}

TEST_F(QueueFileChecked, WrittenAsIsWithoutChecks)
{
    const queueInfoEnt *q = one("SNDJOBS_TO = q2@nosuch\nRCVJOBS_FROM = anywhere\n");
    ASSERT_NE(q, nullptr);
    EXPECT_STREQ(q->sendJobsTo, "q2@nosuch");
    EXPECT_STREQ(q->receiveJobsFrom, "anywhere");
}

} // namespace
