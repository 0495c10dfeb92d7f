// Look-ups in the readers' results and the live updates applied to them: user groups found and
// revived, hosts added from the cluster, host-group member lists with one owner, queue
// administrators, entries replaced in the working tables.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "base/runtime/util.h"
#include "batch/conf/hostpart.h"
#include "batch/conf/livetables.h"
#include "batch/conf/paramfile.h"
#include "readers_fixture.h"

namespace
{

// The fixture builds by hand what the readers would return, namely user groups, a host group, a
// host partition and a queue, and points the global records at its members. The functions under
// test reach these through the globals and update them together with the working tables. The
// difficult part is ownership: some texts and lists are shared between a result and a working
// table, so the tests mark or replace shared pointers to have each one freed once.
class LiveTables : public ReaderTest
{
  protected:
    void SetUp() override
    {
        ReaderTest::SetUp();
        // The array must be a heap block, because LiC_addGroupInfoEnt extends it from three
        // entries to four.
        users_.groups = static_cast<groupConfEnt *>(calloc(3, sizeof(groupConfEnt)));
        // The name g1 appears twice on purpose; the text "later" on the second one shows which
        // entry a look-up picks.
        const char *names[] = {"g1", "g2", "g1"};
        for (int i = 0; i < 3; i++) {
            initGroupEntry(&users_.groups[i]);
            users_.groups[i].groupName = putstr_(names[i]);
        }
        users_.groups[2].memberText = putstr_("later");
        users_.numGroups = 3;
        userConfRecord = &users_;
        hosts_.hostGroups = static_cast<groupConfEnt *>(calloc(1, sizeof(groupConfEnt)));
        initGroupEntry(&hosts_.hostGroups[0]);
        hosts_.hostGroups[0].groupName = putstr_("hg");
        hosts_.hostGroups[0].memberList = putstr_("hosta ");
        hosts_.numHostGroups = 1;
        hosts_.hostParts = static_cast<hostPartEntry *>(calloc(1, sizeof(hostPartEntry)));
        // The name is an array inside the entry, so it is copied in and needs no free of its own.
        strcpy(hosts_.hostParts[0].hostPartName, "part1");
        hosts_.numHostParts = 1;
        hostConfRecord = &hosts_;
        queues_.queues = static_cast<queueInfoEnt *>(calloc(1, sizeof(queueInfoEnt)));
        queues_.queues[0].queueName = putstr_("normal");
        queues_.numQueues = 1;
        queueConfRecord = &queues_;
    }
    void TearDown() override
    {
        // An entry marked in aliased_ shares its texts with a working table, which releases them;
        // freeing them here too would be a double free.
        for (int i = 0; i < users_.numGroups; i++)
            if (!aliased_[i])
                freeGroupEntry(&users_.groups[i]);
        free(users_.groups);
        freeGroupEntry(&hosts_.hostGroups[0]);
        free(hosts_.hostGroups);
        free(hosts_.hostParts);
        for (int i = 0; i < hosts_.numHosts; i++)
            hosts_.hosts[i] = hostConfEnt{}; // shared with the host table
        // The pointer is still null unless a test added a host, and free accepts null.
        free(hosts_.hosts);
        free(queues_.queues[0].queueName);
        free(queues_.queues[0].administrators);
        free(queues_.queues);
        // The globals point at members of this fixture, so they are cleared before the object goes
        // away and a later test can't follow them.
        userConfRecord = nullptr;
        hostConfRecord = nullptr;
        queueConfRecord = nullptr;
        paramInfoReset_();
        ReaderTest::TearDown();
    }

    userConf users_{};
    hostConf hosts_{};
    queueConf queues_{};
    // The index is the position in users_.groups. With eight flags, a test may let the array grow
    // to eight groups at most.
    bool aliased_[8] = {};
};

TEST_F(LiveTables, LookupsAndRevivedGroups)
{
    EXPECT_STREQ(getUserGroupEnt("g1")->memberText, "later") << "the last of the name";
    EXPECT_EQ(getUserGroupEntAny("g1"), getUserGroupEnt("g1"));
    EXPECT_EQ(getUserGroupEnt(nullptr), nullptr);
    EXPECT_EQ(getUserGroupEnt("G1"), nullptr) << "names compare exactly";
    // The flag hides the group from getUserGroupEnt but leaves it in the array, where
    // getUserGroupEntAny still finds it.
    users_.groups[1].groupFlags |= GRP_REMOVED;
    EXPECT_EQ(getUserGroupEnt("g2"), nullptr);
    EXPECT_EQ(getUserGroupEntAny("g2"), &users_.groups[1]);
    // Adding a name that belongs to a removed group returns the old entry and no new one, so the
    // count is still 3 afterwards.
    EXPECT_EQ(LiC_addGroupInfoEnt("g2"), &users_.groups[1]);
    EXPECT_EQ(getUserGroupEnt("g2"), &users_.groups[1]) << "revived";

    // g3 is unknown, so it is appended at index 3. The array may move when it grows, so pointers
    // to entries taken earlier should not be used after this call.
    groupConfEnt *added = LiC_addGroupInfoEnt("g3");
    ASSERT_NE(added, nullptr);
    aliased_[3] = true; // its texts belong to the working table
    EXPECT_EQ(users_.numGroups, 4);
    EXPECT_STREQ(getUserGroupEnt("g3")->groupName, "g3");

    EXPECT_EQ(getHostGroupEnt("hg"), &hosts_.hostGroups[0]);
    EXPECT_EQ(getHostPartEnt("part1"), &hosts_.hostParts[0]);
    EXPECT_EQ(getHostPartEnt("part2"), nullptr);
}

TEST_F(LiveTables, NewHostsComeFromTheCluster)
{
    clusterHosts({"hosta", "hostb"});
    // The return value tells whether the host was already in the host table, not whether it was
    // added: an added host and an unknown one both give 0. The count in numHosts is what shows the
    // addition.
    EXPECT_EQ(LiC_updateNewHost("hostb"), 0);
    ASSERT_EQ(hosts_.numHosts, 1);
    EXPECT_STREQ(hosts_.hosts[0].hostName, "hostb");
    EXPECT_EQ(LiC_updateNewHost("hostb"), 1) << "already in the host table";
    EXPECT_EQ(hosts_.numHosts, 1);
    EXPECT_EQ(LiC_updateNewHost("hostc"), 0) << "not a host of the cluster";
    EXPECT_EQ(LiC_updateNewHost("nosuchhost"), 0);
    EXPECT_EQ(LiC_updateNewHost(nullptr), 0);
}

TEST_F(LiveTables, MemberListsHaveOneOwner)
{
    // The working group starts without a member list, so the list it has after the refresh can
    // only come from the result.
    hostGroup("hg", nullptr);
    refreshHostGroupMembers(&hosts_);
    // The working entry now points at the result's list.
    char *result = hosts_.hostGroups[0].memberList;
    EXPECT_EQ(findHostGroup("hg")->memberList, result);

    // The list has to be on the heap, because the result and the working entry keep this very
    // pointer. The test must not free pair.members after the call.
    groupMembersPair pair{"hg", putstr_("hostb hostc ")};
    EXPECT_EQ(updateHostGroupMembers(&pair), 1);
    EXPECT_EQ(hosts_.hostGroups[0].memberList, pair.members) << "the result took the list";
    EXPECT_EQ(findHostGroup("hg")->memberList, pair.members);
    // Hand the working entry a list of its own again so both are freed once.
    findHostGroup("hg")->memberList = putstr_("x");
}

TEST_F(LiveTables, QueueAdministratorsAndGetters)
{
    // The queue keeps the text passed in and TearDown frees it, so each call gets a fresh heap
    // string and never a literal.
    setQueueAdmList("normal", putstr_("admin1"));
    EXPECT_STREQ(queues_.queues[0].administrators, "admin1");
    setQueueAdmList("normal", putstr_("admin2"));
    EXPECT_STREQ(queues_.queues[0].administrators, "admin2") << "the old text is freed";
    // No queue has this name, so the administrators of "normal" must stay as they were.
    setQueueAdmList("other", putstr_("nobody"));
    EXPECT_STREQ(queues_.queues[0].administrators, "admin2");

    condenseSeen = 1;
    EXPECT_EQ(anyCondensedHostGroup(), 1);
    // The flag is a global, so it is set back for the tests that follow.
    condenseSeen = 0;
    // No parameter file was read here, so this is the default period of 60 seconds.
    EXPECT_EQ(getSchedMetricSamplePeriod(), 60);
}

TEST_F(LiveTables, ReplacedEntriesFreeWhatTheyDropped)
{
    userGroup("ug", "u1 u2");
    groupConfEnt record;
    // Initialising first gives the fields that are not set below defined values before the record
    // is passed on.
    initGroupEntry(&record);
    record.groupName = putstr_("ug");
    record.memberList = putstr_("u3");
    EXPECT_EQ(replaceUserGroup(&record), 0);
    EXPECT_STREQ(findUserGroup("ug")->memberList, "u3");
    // A null record is accepted and counts as success.
    EXPECT_EQ(replaceUserGroup(nullptr), 0);

    hostPartEntry *p = partition("part9", "hosta");
    ASSERT_NE(p, nullptr);
    hostPartEntry rec;
    initHostPartEntry(&rec);
    strcpy(rec.hostPartName, "part9");
    rec.hostList = putstr_("hostb");
    EXPECT_EQ(replaceHostPartition(&rec), 0);
    EXPECT_STREQ(findHostPartition("part9")->hostList, "hostb");

    userConf *other = static_cast<userConf *>(calloc(1, sizeof(userConf)));
    resetUserConf(&other);
    // The caller's pointer is redirected to the current global record, so the block from calloc is
    // no longer reachable through it.
    EXPECT_EQ(other, userConfRecord);
    // The argument is the global record itself, so it must be left alone. It is the member users_,
    // not a heap block, and TearDown still reads it.
    freeUserConfIfOther(userConfRecord);
}

} // namespace
