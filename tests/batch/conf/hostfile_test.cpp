// The host file reader: host sections with type, model and default rows, host partitions,
// the section loop and its result, the stores of type and model rows, and the queue table.
#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "base/conf/condconf.h"
#include "base/runtime/util.h"
#include "batch/api/qzberr.h"
#include "batch/conf/filereaders.h"
#include "batch/conf/hostdefaults.h"
#include "batch/conf/hostpart.h"
#include "batch/conf/hostrecord.h"
#include "batch/conf/readerwork.h"
#include "readers_fixture.h"

namespace
{

// The value of a float field with no threshold set. It equals 2 to the power of 31, which is also
// what INT_MAX becomes when rounded to float.
constexpr float kInf = 2147483648.0f;

// Supplies what the host reader needs besides the file: a table of resources, types and models,
// and a cluster of three hosts that differ in model and server state.
class HostFile : public ReaderTest
{
  protected:
    void SetUp() override
    {
        ReaderTest::SetUp();
        // make_unique zeroes the structure, so fields not set below are zero or null.
        info_ = std::make_unique<qzInfo>();
        res_[0] = resItemInfo{};
        snprintf(res_[0].name, sizeof res_[0].name, "%s", "static1");
        res_[1] = resItemInfo{};
        snprintf(res_[1].name, sizeof res_[1].name, "%s", "r1m");
        // The two resources with this flag are the load indices that numIndices counts. static1
        // stands before them without it, so the place in the table differs from the index number:
        // r1m is entry 1 here but index 0 in loadSched.
        res_[1].flags = 0x2;
        res_[2] = resItemInfo{};
        snprintf(res_[2].name, sizeof res_[2].name, "%s", "mem");
        res_[2].flags = 0x2;
        // This marks mem as a decreasing index, for which more is better, so an unset scheduling
        // threshold becomes -kInf instead of kInf.
        res_[2].orderType = 1;
        info_->nRes = 3;
        info_->resTable = res_;
        info_->numIndices = 2;
        info_->nTypes = 1;
        snprintf(info_->hostTypes[0], sizeof info_->hostTypes[0], "%s", "LINUX");
        info_->nModels = 1;
        snprintf(info_->hostModels[0], sizeof info_->hostModels[0], "%s", "M1");
        info_->cpuFactors[0] = 7.5f;
        hosts_[0] = HostConf{};
        snprintf(hosts_[0].hostName, sizeof hosts_[0].hostName, "%s", "hosta.example.com");
        hosts_[0].hostType = const_cast<char *>("LINUX");
        hosts_[0].hostModel = const_cast<char *>("M1");
        hosts_[0].isServer = 1;
        hosts_[1] = HostConf{};
        snprintf(hosts_[1].hostName, sizeof hosts_[1].hostName, "%s", "hostb.example.com");
        hosts_[1].hostType = const_cast<char *>("LINUX");
        // M9 is missing from hostModels on purpose, so no CPU factor can be found for hostb.
        hosts_[1].hostModel = const_cast<char *>("M9");
        hosts_[1].isServer = 1;
        hosts_[2] = HostConf{};
        snprintf(hosts_[2].hostName, sizeof hosts_[2].hostName, "%s", "hostc.example.com");
        hosts_[2].hostType = const_cast<char *>("LINUX");
        // hostc is the host that a checked read must refuse because it is not a server.
        hosts_[2].isServer = 0;
        cluster_.hostCount = 3;
        cluster_.hosts = hosts_;
    }
    void TearDown() override
    {
        confHandleFree_(conf_);
        conf_ = nullptr;
        handleHostMem();
        handleUserMem();
        // The default record, the type and model rows and the ptile rows live in stores outside
        // the tables, so each is emptied here; otherwise one test's rows would apply to the hosts
        // of the next.
        assignHostDefaultValue(nullptr, 1);
        predefinedThresholdTypeModel(nullptr, TM_CLEAR, nullptr, nullptr);
        handlePredefinedPtile(nullptr, PTILE_CLEAR, PTILE_TYPE | PTILE_MODEL);
        ReaderTest::TearDown();
    }
    hostConf *read(const std::string &text, int options = 0)
    {
        const std::string path = dir() + "/qzb.hosts";
        FILE *fp = fopen(path.c_str(), "wb");
        fwrite(text.data(), 1, text.size(), fp);
        fclose(fp);
        confHandleFree_(conf_);
        conf_ = qz_getconf(path.c_str());
        // The cluster is passed on every read, but a host that is not in it is refused only when
        // options ask for validation.
        return qzb_readhost(conf_, info_.get(), options, &cluster_);
    }
    static const hostConfEnt *host(const hostConf *c, const char *name)
    {
        // Names are compared exactly, so a cluster host must be looked up by its full name even
        // when the file gives the short one.
        for (int i = 0; i < c->numHosts; i++)
            if (strcmp(c->hosts[i].hostName, name) == 0)
                return &c->hosts[i];
        return nullptr;
    }
    static const hostPartEntry *part(const hostConf *c, const char *name)
    {
        for (int i = 0; i < c->numHostParts; i++)
            if (strcmp(c->hostParts[i].hostPartName, name) == 0)
                return &c->hostParts[i];
        return nullptr;
    }

    std::unique_ptr<qzInfo> info_;
    resItemInfo res_[3];
    HostConf hosts_[3];
    ClusterConf cluster_{};
    ConfHandle *conf_ = nullptr;
};

TEST_F(HostFile, WholeFileWithHostsGroupsAndPartitions)
{
    // The text starts with a UTF-8 byte order mark and changes from CRLF to plain line ends
    // halfway, so both must be skipped without hurting the first Begin or the last value of a
    // line.
    hostConf *c = read("\xEF\xBB\xBF# batch hosts\r\n"
                       "Begin Host\r\n"
                       "HOST_NAME MXJ r1m mem\r\n"
                       "hosta 4 0.5/1.5 ()\r\n"
                       "default ! () ()\r\n"
                       "End Host\r\n"
                       "Begin\n"
                       "End\n"
                       "Begin HostGroup\n"
                       "GROUP_NAME GROUP_MEMBER\n"
                       "grp1 (hosta)\n"
                       "End HostGroup\n"
                       "Begin Mystery\n"
                       "x\n"
                       "End Mystery\n"
                       "Begin HostPartition\n"
                       "HPART_NAME = part1\n"
                       "HOSTS = hosta\n"
                       "USER_SHARES = [alice, 10]\n"
                       "End HostPartition\n");
    ASSERT_NE(c, nullptr) << logged();
    ASSERT_EQ(c->numHosts, 2);
    const hostConfEnt *a = host(c, "hosta.example.com");
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->mxj, 4);
    ASSERT_EQ(a->numLoadIndices, 2);
    // In "0.5/1.5" the part before the slash is the scheduling threshold and the part after it the
    // stop threshold.
    EXPECT_FLOAT_EQ(a->loadSched[0], 0.5f);
    EXPECT_FLOAT_EQ(a->loadStop[0], 1.5f);
    EXPECT_FLOAT_EQ(a->loadSched[1], -kInf) << "no threshold on the decreasing index";
    const hostConfEnt *d = host(c, "default");
    ASSERT_NE(d, nullptr) << "with options 0 the default line is a host record too";
    // The exclamation mark in the MXJ column is stored as -1, which differs from the INT_MAX of a
    // column left open.
    EXPECT_EQ(d->mxj, -1);
    // With a null record and 0 the call only asks whether a default is stored; 0 means yes, so the
    // default line went to the store as well.
    EXPECT_EQ(assignHostDefaultValue(nullptr, 0), 0);
    ASSERT_EQ(c->numHostGroups, 1);
    EXPECT_STREQ(c->hostGroups[0].groupName, "grp1");
    ASSERT_EQ(c->numHostParts, 1) << logged();
    EXPECT_STREQ(c->hostParts[0].hostPartName, "part1");
    ASSERT_EQ(c->hostParts[0].numUserShares, 1);
    EXPECT_STREQ(c->hostParts[0].userShares[0].shareHolder, "alice");
    EXPECT_EQ(c->hostParts[0].userShares[0].share, 10);
    EXPECT_NE(logged().find("qzb_readhost: File "), std::string::npos);
    EXPECT_NE(logged().find("Section name expected after Begin; ignoring section"),
              std::string::npos);
    EXPECT_NE(logged().find("Invalid section name <Mystery>; ignoring section"), std::string::npos);
    // The unnamed and the unknown section are skipped with a report, and the rest of the file is
    // still read. A non-null result can therefore come with qzberrno 98.
    EXPECT_EQ(qzberrno, 98);
}

TEST_F(HostFile, NoHostSectionStillGivesAResult)
{
    hostConf *c = read("Begin HostGroup\nGROUP_NAME GROUP_MEMBER\ng1 (hosta)\nEnd HostGroup\n");
    ASSERT_NE(c, nullptr);
    // A missing Host section is reported, but the group section is still returned, so callers must
    // cope with a result that has no hosts.
    EXPECT_EQ(c->numHosts, 0);
    EXPECT_EQ(c->numHostGroups, 1);
    EXPECT_NE(logged().find("qzb_readhost: Host section missing or invalid."), std::string::npos);
    EXPECT_EQ(qzberrno, 98);
}

TEST_F(HostFile, RefusedInputsGiveNullWithAnErrorNumber)
{
    EXPECT_EQ(qzb_readhost(nullptr, info_.get(), 0, nullptr), nullptr);
    EXPECT_EQ(qzberrno, 97);
    EXPECT_EQ(qzb_readhost(nullptr, nullptr, 0, nullptr), nullptr);
    EXPECT_NE(logged().find("qzb_readhost: qzinfo is Null"), std::string::npos);
    EXPECT_EQ(qzberrno, 97);
    // The earlier calls left 97 behind, so it is cleared to show that this refusal sets the number
    // itself.
    qzberrno = 0;
    EXPECT_EQ(qzb_readhost(nullptr, info_.get(), READOPT_VALIDATE, nullptr), nullptr);
    EXPECT_NE(logged().find("qzb_readhost: clusterConf is Null"), std::string::npos);
    EXPECT_EQ(qzberrno, 97) << "a read without a result always sets the error number";
}

TEST_F(HostFile, ColumnValues)
{
    // INT_MAX and kInf stand for an unset column. The largest accepted MIG is 35791393; one more
    // is refused and leaves the field unset. In the last row the windows field takes the
    // DISPATCH_WINDOW value and not the RUN_WINDOW before it.
    struct Case {
        const char *line;
        int mxj, mig, chkpnt;
        float exitRate;
        const char *windows;
        const char *message;
    } cases[] = {
        {"hosta ! - - - - -", -1, INT_MAX, INT_MAX, kInf, nullptr, nullptr},
        {"hosta - - - - - -", INT_MAX, INT_MAX, INT_MAX, kInf, nullptr, nullptr},
        {"hosta -1 - - - - -", INT_MAX, INT_MAX, INT_MAX, kInf, nullptr,
         "Invalid value <-1> for key <MXJ>; ignored."},
        {"hosta - 35791393 - - - -", INT_MAX, 35791393, INT_MAX, kInf, nullptr, nullptr},
        {"hosta - 35791394 - - - -", INT_MAX, INT_MAX, INT_MAX, kInf, nullptr,
         "Invalid value <35791394> for key <MIG>; no MIG threshold is assumed"},
        {"hosta - - C 0.5 - -", INT_MAX, INT_MAX, -2, 0.5f, nullptr, nullptr},
        {"hosta - - X 0 - -", INT_MAX, INT_MAX, INT_MAX, kInf, nullptr,
         "Invalid value <0> for key <EXIT_RATE>; no job exit rate threshold is assumed"},
        {"hosta - - - - 8:00-18:00 20:00-22:00", INT_MAX, INT_MAX, INT_MAX, kInf, "20:00-22:00",
         nullptr},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.line);
        lines().clear();
        hostConf *c = read(std::string("Begin Host\n"
                                       "HOST_NAME MXJ MIG CHKPNT EXIT_RATE RUN_WINDOW "
                                       "DISPATCH_WINDOW\n") +
                           k.line + "\nEnd Host\n");
        ASSERT_NE(c, nullptr);
        // A bad column value costs only that column: each row still gives a host record.
        ASSERT_EQ(c->numHosts, 1);
        EXPECT_EQ(c->hosts[0].mxj, k.mxj);
        EXPECT_EQ(c->hosts[0].migThreshold, k.mig);
        EXPECT_EQ(c->hosts[0].chkpnt, k.chkpnt);
        EXPECT_FLOAT_EQ(c->hosts[0].exitRate, k.exitRate);
        EXPECT_STREQ(c->hosts[0].windows, k.windows);
        if (k.message != nullptr) {
            EXPECT_NE(logged().find(std::string("do_Hosts: File ") + dir() +
                                    "/qzb.hosts at line 3: " + k.message),
                      std::string::npos)
                << logged();
        }
    }
}

TEST_F(HostFile, RepeatedHostsAndDefaults)
{
    hostConf *c = read("Begin Host\nHOST_NAME MXJ\nhosta 1\nhosta 2\ndefault 3\nEnd Host\n"
                       "Begin Host\nHOST_NAME MXJ\nhosta 5\ndefault 6\nEnd Host\n");
    ASSERT_NE(c, nullptr);
    const hostConfEnt *a = host(c, "hosta.example.com");
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->mxj, 5) << "a later host section replaces the host";
    EXPECT_NE(logged().find("at line 4: Host name <hosta> multiply specified; ignoring line"),
              std::string::npos);
    EXPECT_NE(logged().find("at line 10: Host name <default> multiply specified; ignoring line"),
              std::string::npos)
        << logged();
}

TEST_F(HostFile, TypeRowsAndHostRowsWithClusterChecks)
{
    // The type row applies to the hosts of that type; an explicit earlier host line wins.
    hostConf *c = read("Begin Host\nHOST_NAME MXJ\nhostb 2\nLINUX 8\nhosta 3\nnowhere 1\n"
                       "hostc 1\nEnd Host\n",
                       READOPT_VALIDATE);
    ASSERT_NE(c, nullptr) << logged();
    const hostConfEnt *a = host(c, "hosta.example.com");
    const hostConfEnt *b = host(c, "hostb.example.com");
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    // The rows are applied in file order: LINUX first gives hosta the limit 8, and its own line
    // then lowers it to 3.
    EXPECT_EQ(a->mxj, 3) << "the host line after the type line is applied last";
    EXPECT_EQ(b->mxj, 2) << "the type line passes over a host named before it";
    // The factor comes from the entry for model M1 in the shared information, not from a column of
    // the file.
    EXPECT_FLOAT_EQ(a->cpuFactor, 7.5f);
    EXPECT_EQ(host(c, "hostc.example.com"), nullptr);
    EXPECT_NE(logged().find("Invalid host/type/model name <nowhere>; ignoring line"),
              std::string::npos);
    EXPECT_NE(logged().find("Host <hostc.example.com> is not a server;ignoring"), std::string::npos)
        << logged();
    EXPECT_EQ(predefinedThresholdTypeModel(nullptr, TM_COUNT, nullptr, nullptr), 1);
    predefinedPtile get{};
    // The result array is handed back through the name field, which is why it is cast before use.
    // The MXJ of the type row, 8, is the stored value.
    ASSERT_EQ(handlePredefinedPtile(&get, PTILE_GET, PTILE_TYPE), 1);
    auto *rows = reinterpret_cast<predefinedPtile *>(get.name);
    EXPECT_STREQ(rows[0].name, "LINUX");
    EXPECT_EQ(rows[0].value, 8);
    // The caller owns both the array and the name in each row, and the names have to go first.
    free(rows[0].name);
    free(rows);
}

TEST_F(HostFile, LongHostNamesAreRefused)
{
    // The first name has 64 characters and is refused; the second, cut by one, has 63 and just
    // fits. The limit of 2 on the only record shows which line was kept.
    const std::string name(64, 'h');
    hostConf *c =
        read("Begin Host\nHOST_NAME MXJ\n" + name + " 1\n" + name.substr(1) + " 2\nEnd Host\n");
    ASSERT_NE(c, nullptr);
    ASSERT_EQ(c->numHosts, 1);
    EXPECT_EQ(c->hosts[0].mxj, 2);
    EXPECT_NE(logged().find("is longer than 63 characters; ignoring line"), std::string::npos);
}

TEST_F(HostFile, HostPartitionNames)
{
    // A name of 59 characters is the longest accepted and 60 is refused. Shares need their square
    // brackets, but extra blanks before the first one do no harm.
    struct Case {
        std::string body;
        const char *message; // nullptr: accepted
    } cases[] = {
        {"HPART_NAME = all\nHOSTS = hosta\n",
         "Host partition name <all> conflicts whith reserved word <all/default/others>"},
        {"HPART_NAME = p[1]\nHOSTS = hosta\n",
         "Invalid character <[> is used in partation name <p[1]>. Ignoring line."},
        {"HPART_NAME = " + std::string(59, 'p') + "\nHOSTS = hosta\n", nullptr},
        {"HPART_NAME = " + std::string(60, 'p') + "\nHOSTS = hosta\n",
         "too long; ignoring section"},
        {"HOSTS = hosta\n", "Host partition name is not given; ignoring section"},
        {"HPART_NAME = p1\nHOSTS = hosta\nUSER_SHARES = alice, 10\n",
         "USER_SHARES syntax not valid. <alice, 10> in USER_SHARES has missing or mismatched "
         "square brackets"},
        {"HPART_NAME = p1\nHOSTS = hosta\nUSER_SHARES =    [alice, 10]\n", nullptr},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.body);
        lines().clear();
        hostConf *c = read("Begin Host\nHOST_NAME MXJ\nhosta 1\nEnd Host\n"
                           "Begin HostPartition\n" +
                           k.body + "End HostPartition\n");
        ASSERT_NE(c, nullptr);
        // A refused partition does not fail the read: the result is there with no partition in it.
        EXPECT_EQ(c->numHostParts, k.message == nullptr ? 1 : 0);
        if (k.message != nullptr) {
            EXPECT_NE(logged().find(k.message), std::string::npos) << logged();
        }
    }
}

TEST_F(HostFile, HostPartitionHostsAndShares)
{
    hostConf *c = read("Begin HostPartition\nHPART_NAME = whole\nEnd HostPartition\n"
                       "Begin HostPartition\nHPART_NAME = again\nHOSTS = all\n"
                       "End HostPartition\n");
    ASSERT_NE(c, nullptr);
    ASSERT_EQ(c->numHostParts, 1);
    const hostPartEntry *w = part(c, "whole");
    ASSERT_NE(w, nullptr);
    // A partition without HOSTS takes all hosts, and without USER_SHARES it gets a single share of
    // 1 for "default".
    EXPECT_STREQ(w->hostList, "all");
    EXPECT_STREQ(w->hostsWritten, "all");
    ASSERT_EQ(w->numUserShares, 1);
    EXPECT_STREQ(w->userShares[0].shareHolder, "default");
    EXPECT_EQ(w->userShares[0].share, 1);
    // The second partition also asks for all hosts, which the first already holds, so the whole
    // section is dropped.
    EXPECT_NE(logged().find("Hosts are repeatedly used; ignoring section"), std::string::npos);

    lines().clear();
    // Each read starts afresh: p1 may take hosta although the partition "whole" held every host in
    // the read before. Within this read p2 loses its only host to p1 and is not kept.
    c = read("Begin Host\nHOST_NAME MXJ\nhosta 1\nhostb 1\nEnd Host\n"
             "Begin HostPartition\nHPART_NAME = p1\nHOSTS = hosta\nEnd HostPartition\n"
             "Begin HostPartition\nHPART_NAME = p2\nHOSTS = hosta\nEnd HostPartition\n");
    ASSERT_NE(c, nullptr);
    ASSERT_EQ(c->numHostParts, 1);
    EXPECT_NE(logged().find("Host /Host group <hosta> is defined in more than one host partition"),
              std::string::npos)
        << logged();
}

TEST_F(HostFile, TypeModelStores)
{
    hostConfEnt r;
    initHostEntry(&r);
    r.mxj = 4;
    predefinedThreshold t{const_cast<char *>("LINUX"), &r};
    ASSERT_EQ(predefinedThresholdTypeModel(&t, TM_ADD, nullptr, nullptr), 0);
    // The record is changed and used again at once, so the store must keep a copy of its own for
    // each row.
    r.mxj = 6;
    t.name = const_cast<char *>("M1");
    ASSERT_EQ(predefinedThresholdTypeModel(&t, TM_ADD, nullptr, nullptr), 0);
    predefinedThreshold got{};
    // The return value is the position of the row found: LINUX is row 0 and M1 is row 1. When both
    // the type and the model match, the later row wins.
    EXPECT_EQ(predefinedThresholdTypeModel(&got, TM_GET, "LINUX", "M1"), 1) << "the last row";
    EXPECT_STREQ(got.name, "M1");
    EXPECT_EQ(got.record->mxj, 6);
    free(got.name);
    // The caller owns what TM_GET returns. freeHostEntry releases only what the record holds, so
    // the record itself needs a free of its own.
    freeHostEntry(got.record);
    free(got.record);
    EXPECT_EQ(predefinedThresholdTypeModel(&got, TM_GET, nullptr, nullptr), -1);

    // In a record to be merged, -2 means "not given". As there is no row called NEW yet, the merge
    // adds one as row 2, and the fields not given become the usual unset values, INT_MAX and kInf.
    r.mxj = -2;
    r.jlPerUser = -2;
    r.exitRate = -2.0f;
    t.name = const_cast<char *>("NEW");
    predefinedThresholdTypeModel(&t, TM_MERGE, nullptr, nullptr);
    ASSERT_EQ(predefinedThresholdTypeModel(&got, TM_GET, "NEW", nullptr), 2);
    EXPECT_EQ(got.record->mxj, INT_MAX);
    EXPECT_FLOAT_EQ(got.record->exitRate, kInf);
    free(got.name);
    freeHostEntry(got.record);
    free(got.record);
    // The two stores answer an unknown action differently: this one returns -1, the other logs the
    // action and returns 0.
    EXPECT_EQ(predefinedThresholdTypeModel(nullptr, 9, nullptr, nullptr), -1);
    EXPECT_EQ(handlePredefinedPtile(nullptr, 3, PTILE_TYPE), 0);
    EXPECT_NE(logged().find("handlePredefinedPtile:Bad action(3), ignored."), std::string::npos);

    // With no default stored the query gives -1. After the call with 1 has stored r, the same
    // query gives 0.
    EXPECT_EQ(assignHostDefaultValue(nullptr, 0), -1);
    r.mxj = 9;
    ASSERT_EQ(assignHostDefaultValue(&r, 1), 0);
    EXPECT_EQ(assignHostDefaultValue(nullptr, 0), 0);
    hostConfEnt out;
    initHostEntry(&out);
    // A record passed with 0 is filled from the store. out and r are then released separately, so
    // neither may share memory with the other.
    ASSERT_EQ(assignHostDefaultValue(&out, 0), 0);
    EXPECT_EQ(out.mxj, 9);
    freeHostEntry(&out);
    freeHostEntry(&r);
}

TEST_F(HostFile, QueueTableGrowsAndDefaultHosts)
{
    for (int i = 0; i < 6; i++) {
        queueInfoEnt q;
        initQueueRecord(&q);
        q.queueName = putstr_(("q" + std::to_string(i)).c_str());
        ASSERT_EQ(addQueue(&q, "qzb.queues", 1), 1);
        // The capacity grows in steps of five: the first five queues fit into 5, and the sixth
        // raises it to 10.
        EXPECT_EQ(queueCapacity, i < 5 ? 5 : 10);
    }
    EXPECT_STREQ(queueTable[5]->queueName, "q5");
    // The values set by initQueueRecord reach the table unchanged when nothing overrides them.
    EXPECT_EQ(queueTable[5]->nice, 32767);
    EXPECT_EQ(queueTable[5]->taskStopGracePeriod, 250);
    queueInfoEnt q;
    initQueueRecord(&q);
    // The release empties the record but does not free it, so it also works for one on the stack,
    // and it returns the same pointer.
    EXPECT_EQ(releaseQueueRecord(&q), &q);
    EXPECT_EQ(q.queueName, nullptr);
    releaseQueueWork(1);
    EXPECT_EQ(numQueues, 0);

    // This copies only the pointer to the hosts, so the cluster copy refers to the fixture's own
    // array.
    clusterConfCopy = cluster_;
    ASSERT_EQ(setDefaultHost(info_.get()), 0);
    // Every cluster host gets an entry, even hostc, which is not a server.
    ASSERT_EQ(numHosts, 3);
    EXPECT_FLOAT_EQ(findHostEntry("hosta")->cpuFactor, 7.5f);
    EXPECT_FLOAT_EQ(findHostEntry("hostb")->cpuFactor, kInf)
        << "an unknown model keeps the default";
    releaseHostWork(1);
}

} // namespace
