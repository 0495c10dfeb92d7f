// The cluster file reader: the section loop, the administrator sections and their merge, the
// Parameters section, and what fails a read.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "base/conf/clusterfile.h"
#include "base/runtime/errors.h"
#include "cluster_fixture.h"

#if !defined(_WIN32)
#include <grp.h>
#include <pwd.h>
#endif

namespace
{

const char kOneHost[] = "Begin Host\n"
                        "HOSTNAME MODEL TYPE RESOURCES\n"
                        "hosta    fast  LINUX ()\n"
                        "End Host\n";

// Copies the names in their stored order, which the merge tests depend on. conf is not checked for
// null, so callers assert the read first.
std::vector<std::string> admins(const ClusterConf *conf)
{
    std::vector<std::string> out;
    for (int i = 0; i < conf->info->adminCount; i++)
        out.emplace_back(conf->info->adminNames[i]);
    return out;
}

class ClusterFile : public ClusterTest
{
};

TEST_F(ClusterFile, ManagersComeFirstWhicheverSectionComesFirst)
{
    ClusterConf *conf = readData("admins_merge.cluster");
    ASSERT_NE(conf, nullptr) << all();
    EXPECT_EQ(admins(conf), (std::vector<std::string>{"mgr", "admin1", "admin2"}));
    // adminIds runs parallel to adminNames, so index 0 is the id of mgr; -1 marks a name for which
    // no account was found.
    EXPECT_EQ(conf->info->adminIds[0], -1) << "not an account of this host";

    // In the first case admin1 stands in both sections and is kept once, at its place among the
    // managers. The second drops a repeat within one list. The third has a lower-case section name
    // and the horizontal form without parentheses.
    struct Case {
        const char *sections;
        std::vector<std::string> expected;
    } cases[] = {
        {"Begin ClusterManager\nMANAGER\n(mgr admin1)\nEnd ClusterManager\n"
         "Begin ClusterAdmins\nADMINISTRATORS\n(admin1 admin2)\nEnd ClusterAdmins\n",
         {"mgr", "admin1", "admin2"}},
        {"Begin ClusterAdmins\nADMINISTRATORS\n(admin1 admin2 admin1)\nEnd ClusterAdmins\n",
         {"admin1", "admin2"}},
        {"Begin clustermanager\nMANAGER = mgr other\nEnd clustermanager\n", {"mgr", "other"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.sections);
        // Clears the reader's state between cases, so the administrators of one file cannot show
        // up in the next result.
        clusterFileResetForTests_();
        conf = readText(std::string(c.sections) + kOneHost);
        ASSERT_NE(conf, nullptr) << all();
        EXPECT_EQ(admins(conf), c.expected);
    }
}

// Windows editors start the file with a UTF-8 byte-order mark: the first section still counts.
TEST_F(ClusterFile, ByteOrderMarkBeforeTheFirstSection)
{
    const std::string sections =
        "Begin ClusterManager\nMANAGER\n(mgr admin1)\nEnd ClusterManager\n";
    // The mark must stay a literal of its own: written directly before "Begin", the last escape
    // would go on and take "B" and "e" as hexadecimal digits.
    ClusterConf *conf = readText("\xEF\xBB\xBF" + sections + kOneHost);
    ASSERT_NE(conf, nullptr) << all();
    EXPECT_EQ(admins(conf), (std::vector<std::string>{"mgr", "admin1"}));
}

TEST_F(ClusterFile, SecondSectionOfOneNameIsRefused)
{
    ClusterConf *conf = readText("Begin ClusterManager\nMANAGER\nmgr\nEnd ClusterManager\n"
                                 "Begin CLUSTERMANAGER\nMANAGER\nother\nEnd CLUSTERMANAGER\n" +
                                 std::string(kOneHost));
    ASSERT_NE(conf, nullptr) << all();
    EXPECT_EQ(admins(conf), std::vector<std::string>{"mgr"});
    EXPECT_TRUE(logged(LOG_ERR, "qz_readcluster: " + path_ +
                                    "(5): More than one CLUSTERMANAGER section defined; ignored."))
        << all();
    // A read that succeeds despite an ignored section leaves this sign in the environment; SetUp
    // had blanked it.
    EXPECT_TRUE(confWarning());
}

TEST_F(ClusterFile, AdministratorSectionOutcomes)
{
    struct Case {
        const char *section;
        bool readOk;
        int adminCount;
        const char *message;
    } cases[] = {
        // A header and then the end of the file sets nobody and is valid.
        {"Begin ClusterManager\nMANAGER\n", true, 0, nullptr},
        {"Begin ClusterManager\n", false, 0,
         "do_Manager: %s(5): Premature EOF in section clustermanager"},
        {"Begin ClusterManager\nEnd ClusterManager\n", false, 0, nullptr},
        {"Begin ClusterManager\nUSERS\nmgr\nEnd ClusterManager\n", false, 0,
         "do_Manager: %s(6): keyword line format error for section clustermanager, ignoring "
         "section"},
        {"Begin ClusterAdmins\nADMINISTRATORS\na b\nEnd ClusterAdmins\n", false, 0,
         "do_Manager: %s(7): values do not match keys for section clusteradmins, ignoring section"},
        {"Begin ClusterAdmins\nADMINISTRATORS\n-\nEnd ClusterAdmins\n", false, 0,
         "getClusAdmUsers_: %s(7): No valid user for section clusteradmins: "},
        {"Begin ClusterAdmins\nADMINISTRATORS\nEnd ClusterAdmins\n", false, 0, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.section);
        // Without this, a message of an earlier case could satisfy the check of a later one.
        messages().clear();
        ClusterConf *conf = readText(kOneHost + std::string(c.section));
        EXPECT_EQ(conf != nullptr, c.readOk) << all();
        if (conf != nullptr) {
            EXPECT_EQ(conf->info->adminCount, c.adminCount);
        }
        if (c.message != nullptr) {
            // A very long path would cut the text at 511 characters; the check still works,
            // because logged looks for a part of a message.
            char text[512];
            snprintf(text, sizeof text, c.message, path_.c_str());
            EXPECT_TRUE(logged(LOG_ERR, text)) << all();
        }
    }
}

TEST_F(ClusterFile, FailedAdministratorSectionIsForgivenAfterAGoodOne)
{
    // Both files hold the same three sections and differ only in the order of the last two. An
    // empty administrator section is tolerated once an earlier one has set somebody, but when it
    // comes first, the good one after it does not rescue the read.
    const std::string good = "Begin ClusterManager\nMANAGER\nmgr\nEnd ClusterManager\n";
    const std::string bad = "Begin ClusterAdmins\nEnd ClusterAdmins\n";
    EXPECT_NE(readText(kOneHost + good + bad), nullptr) << all();
    EXPECT_EQ(readText(kOneHost + bad + good), nullptr) << all();
}

TEST_F(ClusterFile, ParametersAreHorizontalOnly)
{
    // An empty section and an unknown keyword leave the read successful. The vertical form, with
    // keywords on one line and values on the next, fails it, and so does a missing End line.
    struct Case {
        const char *section;
        bool readOk;
    } cases[] = {
        {"Begin Parameters\nEXINTERVAL = 15\nPROBE_TIMEOUT = 2\nEnd Parameters\n", true},
        {"Begin Parameters\nEnd Parameters\n", true},
        {"Begin Parameters\nEXINTERVAL PROBE_TIMEOUT\n15 2\nEnd Parameters\n", false},
        {"Begin Parameters\nNOSUCH = 1\nEnd Parameters\n", true},
        {"Begin Parameters\nEXINTERVAL = 15\n", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.section);
        messages().clear();
        EXPECT_EQ(readText(kOneHost + std::string(c.section)) != nullptr, c.readOk) << all();
    }
    EXPECT_TRUE(
        logged(LOG_ERR, "readHvalues: " + path_ + "(6): Premature EOF in section parameters"))
        << all();
    messages().clear();
    readText(kOneHost + std::string("Begin Parameters\nEXINTERVAL\n15\nEnd Parameters\n"));
    EXPECT_TRUE(logged(LOG_ERR, "do_Clparams: " + path_ +
                                    "(6): vertical section not supported, ignoring section"));
}

TEST_F(ClusterFile, WithoutHostsTheRecordComesBackEvenAfterAFailedSection)
{
    ClusterConf *conf = readData("no_hosts.cluster");
    ASSERT_NE(conf, nullptr);
    // A non-null result does not mean that there are hosts: here the Parameters section failed
    // too, and the caller still gets a record, with a count of 0.
    EXPECT_EQ(conf->hostCount, 0);
    EXPECT_TRUE(logged(LOG_ERR, "do_Clparams: " + path_ + "(3): vertical section not supported"));
    EXPECT_TRUE(logged(LOG_ERR, "qz_readcluster: " + path_ + "(10): No hosts configured."))
        << all();
    // The RemoteClusters section is passed over without a word.
    EXPECT_EQ(messages().size(), 2u) << all();
}

TEST_F(ClusterFile, SectionNamesAndUnknownSections)
{
    ClusterConf *conf = readText("Begin\nfoo\nEnd unknown\n"
                                 "Begin Bogus\nX\nEnd Bogus\n"
                                 "Begin RemoteClusters\nCLUSTERNAME\nfar\nEnd RemoteClusters\n" +
                                 std::string(kOneHost));
    ASSERT_NE(conf, nullptr) << all();
    EXPECT_EQ(conf->hostCount, 1);
    EXPECT_TRUE(logged(LOG_ERR, "qz_readclusterfname: " + path_ +
                                    "(1): Keyword expected after Begin. Ignoring section"));
    // This message has a blank, not a colon, after the function name, and the comparison is exact.
    EXPECT_TRUE(logged(LOG_ERR, "qz_readcluster " + path_ +
                                    "(4): Invalid section name Bogus, ignoring section"));
    EXPECT_TRUE(confWarning());
}

TEST_F(ClusterFile, FailuresOfTheWholeRead)
{
    // qzerrno is zeroed before each of these calls so that the code seen comes from that call. A
    // null name, null information and a missing file share QZE_NO_FILE; only the message tells
    // them apart.
    qzerrno = 0;
    EXPECT_EQ(qz_readcluster(nullptr, shared_->info), nullptr);
    EXPECT_EQ(qzerrno, QZE_NO_FILE);
    EXPECT_TRUE(logged(LOG_ERR, "qz_readcluster: filename is NULL"));
    qzerrno = 0;
    EXPECT_EQ(qz_readcluster(dataFile("admins_merge.cluster").c_str(), nullptr), nullptr);
    EXPECT_EQ(qzerrno, QZE_NO_FILE);
    EXPECT_TRUE(logged(LOG_ERR, "qz_readcluster: QZM information is NULL"));
    qzerrno = 0;
    const std::string missing = (dir_ / "qzm.cluster.none").string();
    EXPECT_EQ(qz_readcluster(missing.c_str(), shared_->info), nullptr);
    EXPECT_EQ(qzerrno, QZE_NO_FILE);
    EXPECT_FALSE(logged(LOG_DEBUG, "fopen"));
    // The failed open is reported at debug level and only with this class on, which is why the
    // same call was silent just before.
    LogClassBits[0] |= LC_EXEC;
    EXPECT_EQ(qz_readcluster(missing.c_str(), shared_->info), nullptr);
    EXPECT_TRUE(logged(LOG_DEBUG, "qz_readcluster: fopen(" + missing + ") failed."));
    // A failed section of a file that has hosts fails the read; a good read sets no error.
    EXPECT_EQ(readText(kOneHost + std::string("Begin ResourceMap\nEnd ResourceMap\n")), nullptr);
    EXPECT_NE(readText(kOneHost), nullptr);
    // The missing file had left QZE_NO_FILE here, so 0 shows that reading clears the old error.
    EXPECT_EQ(qzerrno, 0);
}

TEST_F(ClusterFile, EachReadStartsAfresh)
{
    // This file sets administrators, so the zero count after the second read shows that they were
    // dropped and not merged.
    ClusterConf *conf = readData("admins_merge.cluster");
    ASSERT_NE(conf, nullptr);
    conf = readText("Begin Host\nHOSTNAME MODEL TYPE RESOURCES\nhostb fast LINUX ()\n"
                    "hostc fast LINUX ()\nEnd Host\n");
    ASSERT_NE(conf, nullptr);
    ASSERT_EQ(conf->hostCount, 2);
    EXPECT_STREQ(conf->hosts[0].hostName, "hostb");
    EXPECT_EQ(conf->info->adminCount, 0);
    EXPECT_EQ(conf->shareResCount, 0);
}

TEST_F(ClusterFile, MergeModes)
{
    // Current administrators a, b; the list b, c.
    struct Case {
        // Mode 1 appends the names that are new: a, b and then c. Mode 2 puts the given list first
        // and the remaining current names after it: b, c and then a. Mode 3 replaces: b, c.
        int mode;
        std::vector<std::string> expected;
    } cases[] = {{1, {"a", "b", "c"}}, {2, {"b", "c", "a"}}, {3, {"b", "c"}}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.mode);
        // setAdmUsers_ works on the record that clusterConf_ returns, so a read has to create one
        // first; this one has no administrators.
        ASSERT_NE(readText(kOneHost), nullptr);
        UserList *first = getAdmUsers_("a b", 0);
        // Mode 3 makes the starting list exactly a, b.
        ASSERT_EQ(setAdmUsers_(first, 3), 0);
        UserList *second = getAdmUsers_("b c", 0);
        ASSERT_EQ(second->count, 2);
        ASSERT_EQ(setAdmUsers_(second, c.mode), 0);
        EXPECT_EQ(strings(clusterConf_()->info->adminNames, clusterConf_()->info->adminCount),
                  c.expected);
    }
}

TEST_F(ClusterFile, GroupsStandForTheirMembersOnRequest)
{
#if defined(_WIN32)
    GTEST_SKIP() << "groups of the test machine are Linux groups";
#else
    // A group of this host that is no user and has members.
    const struct group *grp = nullptr;
    std::string name;
    std::vector<std::string> members;
    // Starts the walk over the group database at its first entry, wherever an earlier walk
    // stopped.
    setgrent();
    while ((grp = getgrent()) != nullptr) {
        if (grp->gr_mem == nullptr || grp->gr_mem[0] == nullptr ||
            getpwnam(grp->gr_name) != nullptr)
            continue;
        // getgrent returns storage that later group calls may overwrite, so name and members are
        // copied before getAdmUsers_ runs. Repeated members are dropped, as the expected list
        // holds each name once.
        name = grp->gr_name;
        for (char **m = grp->gr_mem; *m != nullptr; m++)
            if (std::find(members.begin(), members.end(), *m) == members.end())
                members.emplace_back(*m);
        break;
    }
    endgrent();
    if (name.empty())
        GTEST_SKIP() << "no group with members that is not also a user";
    // With the flag set, the members take the place of the group name, and "extra" follows in its
    // own position.
    UserList *list = getAdmUsers_((name + " extra").c_str(), 1);
    members.emplace_back("extra");
    EXPECT_EQ(strings(list->names, list->count), members);
    list = getAdmUsers_((name + " extra").c_str(), 0);
    EXPECT_EQ(strings(list->names, list->count), (std::vector<std::string>{name, "extra"}));
#endif
}

TEST_F(ClusterFile, ClusterInfoIsClearedAndFreed)
{
    ClusterInfo info;
    // The fill pattern makes a checked field that initClusterInfo_ leaves alone show up as
    // nonzero.
    memset(&info, 0x5a, sizeof info);
    initClusterInfo_(&info);
    EXPECT_EQ(info.adminCount, 0);
    EXPECT_EQ(info.adminNames, nullptr);
    EXPECT_EQ(info.clusterName[0], '\0');
    info.adminCount = 1;
    // Arrays and strings come from the heap because freeClusterInfo_ releases them; afterwards the
    // count is 0 and the pointer null, so the record holds no stale reference.
    info.adminIds = static_cast<int *>(malloc(sizeof(int)));
    info.adminNames = static_cast<char **>(malloc(sizeof(char *)));
    info.adminNames[0] = putstr_("x");
    info.resCount = 1;
    info.resources = static_cast<char **>(malloc(sizeof(char *)));
    info.resources[0] = putstr_("r");
    freeClusterInfo_(&info);
    EXPECT_EQ(info.adminCount, 0);
    EXPECT_EQ(info.resources, nullptr);
    // A null record is accepted and ignored.
    freeClusterInfo_(nullptr);
}

} // namespace
