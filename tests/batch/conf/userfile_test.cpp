// The user file reader: the section loop, user sections with limits and group-wide lines,
// usermap sections with their limit and cluster-qualified remote users.
#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "base/conf/condconf.h"
#include "batch/api/qzberr.h"
#include "batch/conf/filereaders.h"
#include "readers_fixture.h"

namespace
{

// Writes small user files to disk, reads them through qz_getconf and qzb_readuser_ex, and checks
// the resulting userConf together with the log. The fixture keeps the configuration handle and the
// list of known clusters, and read() frees the handle of the last file before it opens the next.
// Tests use the returned userConf without freeing it, and TearDown does the clean-up. Most files
// mix good and bad lines, to show that a refused line or section leaves the rest of the file in
// use.
constexpr float kInf = 2147483648.0f;

class UserFile : public ReaderTest
{
  protected:
    // The reader's own clean-up comes first and the base fixture's last, the reverse of the order
    // in which they were set up.
    void TearDown() override
    {
        confHandleFree_(conf_);
        handleUserMem();
        ReaderTest::TearDown();
    }
    userConf *read(const std::string &text, int options = 0)
    {
        const std::string path = dir() + "/qzb.users";
        // Binary mode keeps the line ends as the test wrote them, so "\r\n" and "\n" can be mixed
        // in one file.
        FILE *fp = fopen(path.c_str(), "wb");
        fwrite(text.data(), 1, text.size(), fp);
        fclose(fp);
        // The handle is still null on the first read, so this call has to accept null.
        confHandleFree_(conf_);
        conf_ = qz_getconf(path.c_str());
        return qzb_readuser_ex(conf_, options, &cluster_, &clusters_);
    }
    // Gives the first entry of that name, as a pointer into the array of c, or null if there is
    // none; callers check for null where a missing entry is possible.
    static const userInfoEnt *user(const userConf *c, const char *name)
    {
        for (int i = 0; i < c->numUsers; i++)
            if (strcmp(c->users[i].userName, name) == 0)
                return &c->users[i];
        return nullptr;
    }

    ClusterConf cluster_{};
    char *names_[2] = {const_cast<char *>("east"), const_cast<char *>("west")};
    // Only east and west are known clusters, which is why a remote user at south is refused below.
    // The count must match the size of names_.
    readerClusterList clusters_{2, names_};
    ConfHandle *conf_ = nullptr;
};

TEST_F(UserFile, WholeFile)
{
    userConf *c = read("Begin UserGroup\r\n"
                       "GROUP_NAME GROUP_MEMBER\r\n"
                       "g1 (u1 u2 u3)\r\n"
                       "End UserGroup\r\n"
                       "Begin\n"
                       "End\n"
                       "Begin USER\n"
                       "USER_NAME MAX_JOBS JL/P MAX_PEND_JOBS\n"
                       "u2 7 - -\n"
                       "g1@ 3 1.5 10\n"
                       "u3 9 - -\n"
                       "default 0 - -\n"
                       "bad -1 -1 2147483647\n"
                       "big 2147483647 - -\n"
                       "u2 1 - -\n"
                       "End USER\n"
                       "Begin Strange\nEnd Strange\n"
                       "Begin USERMAP\n"
                       "LOCAL REMOTE DIRECTION\n"
                       "u2 (r1@east r2 r3@ r4@south) export\n"
                       "u2 (r5) import\n"
                       "u2 r6@west sideways\n"
                       "End USERMAP\n");
    ASSERT_NE(c, nullptr) << logged();
    ASSERT_EQ(c->numGroups, 1);
    EXPECT_STREQ(c->groups[0].groupName, "g1");
    const userInfoEnt *u1 = user(c, "u1");
    const userInfoEnt *u2 = user(c, "u2");
    const userInfoEnt *u3 = user(c, "u3");
    ASSERT_TRUE(u1 && u2 && u3);
    // u1 has no line of its own, so all three limits come from the "g1@" line.
    EXPECT_EQ(u1->maxJobs, 3);
    EXPECT_FLOAT_EQ(u1->jlPerProcessor, 1.5f);
    EXPECT_EQ(u1->maxPendJobs, 10);
    // u2 is met three times: its own line gives 7, the group line's 3 does not replace it, and the
    // later line with 1 is refused as a repeat.
    EXPECT_EQ(u2->maxJobs, 7) << "a member's own earlier line wins";
    EXPECT_EQ(u3->maxJobs, 9) << "a member line after the group line wins too";
    // Zero is a real limit and is kept; it does not turn into INT_MAX as a refused value does.
    EXPECT_EQ(user(c, "default")->maxJobs, 0);
    const userInfoEnt *bad = user(c, "bad");
    ASSERT_NE(bad, nullptr);
    // The -1 is refused with a message and the field falls back to INT_MAX. JL/P falls back to
    // kInf in the same way.
    EXPECT_EQ(bad->maxJobs, INT_MAX);
    EXPECT_FLOAT_EQ(bad->jlPerProcessor, kInf);
    EXPECT_EQ(bad->maxPendJobs, INT_MAX);
    EXPECT_EQ(user(c, "big")->maxJobs, INT_MAX);
    ASSERT_EQ(c->numUserMaps, 1);
    // The kept names are stored as a word list in which each word is followed by a blank, even the
    // last.
    EXPECT_STREQ(c->userMaps[0].localUsers, "u2 ");
    EXPECT_STREQ(c->userMaps[0].remoteUsers, "r1@east ");
    EXPECT_STREQ(c->userMaps[0].direction, "export");
    const std::string f = dir() + "/qzb.users";
    for (const std::string &m : {
             "qzb_readuser: File " + f + " at line 5: Section name expected after Begin",
             "do_Users: File " + f + " at line 13: Invalid value <-1> for key <MAX_JOBS>; ignored.",
             "do_Users: File " + f + " at line 13: Invalid value <-1> for key JL/P; ignored.",
             "do_Users: File " + f +
                 " at line 13: Invalid value <2147483647> for key MAX_PEND_JOBS; ignored.",
             "do_Users: File " + f +
                 " at line 15: User name <u2> cannot be specified more than once; ignoring line.",
             "qzb_readuser: File " + f + " at line 17: Invalid section name Strange",
             "checkUMapUserEntry: File " + f + " at line 21: invalid entry: r2",
             "checkUMapUserEntry: File " + f + " at line 21: invalid entry: r3@",
             "checkUMapUserEntry: File " + f +
                 " UserMap at line 21: south is not a recognizable cluster name",
             "do_UserMapping: File " + f +
                 " at line 23: sideways is an unknown direction specifier, should either be "
                 "import or export",
         })
        EXPECT_NE(logged().find(m), std::string::npos) << m << "\n" << logged();
    EXPECT_EQ(qzberrno, 98);
}

TEST_F(UserFile, RefusedSectionsAndHeaders)
{
    // The first section has no USER_NAME column and the second is written as key = value. Both are
    // skipped, and the third is still read, so the only user is u9 with a limit of 4.
    userConf *c = read("Begin User\nMAX_JOBS\n5\nEnd User\n"
                       "Begin User\nUSER_NAME = x\nEnd User\n"
                       "Begin User\nUSER_NAME MAX_JOBS\nu9 4\nEnd User\n");
    ASSERT_NE(c, nullptr);
    ASSERT_EQ(c->numUsers, 1);
    EXPECT_EQ(c->users[0].maxJobs, 4);
    EXPECT_NE(logged().find("User name required for User section; ignoring section"),
              std::string::npos);
    EXPECT_NE(logged().find("Horizontal user section not implemented yet"), std::string::npos);
    // A null handle gives null and error number 97, not the 98 of a bad file.
    EXPECT_EQ(qzb_readuser(nullptr, 0, nullptr), nullptr);
    EXPECT_EQ(qzberrno, 97);
}

// A short file of legal lines whose groups each name both groups of the level below: the
// group-wide line must cost one visit per group, not one per route.
TEST_F(UserFile, LayeredGroupsAreExpandedOnce)
{
    std::string text = "Begin UserGroup\nGROUP_NAME GROUP_MEMBER\na0 (u0)\nb0 (u1)\n";
    // Each level doubles the routes to the bottom, so 40 levels give 2 to the power of 40 of them,
    // but only 81 groups can be reached from a40: itself and two on each of the 40 levels below.
    const int levels = 40;
    for (int k = 1; k <= levels; k++) {
        const std::string below = "(a" + std::to_string(k - 1) + " b" + std::to_string(k - 1) + ")";
        text +=
            "a" + std::to_string(k) + " " + below + "\nb" + std::to_string(k) + " " + below + "\n";
    }
    // Only the top group gets a line, so all users found must come through the layers.
    text += "End UserGroup\nBegin User\nUSER_NAME MAX_JOBS\na" + std::to_string(levels) +
            "@ 5\nEnd User\n";
    userConf *c = read(text);
    ASSERT_NE(c, nullptr) << logged();
    std::vector<std::string> names;
    for (int i = 0; i < c->numUsers; i++)
        names.emplace_back(c->users[i].userName);
    // Both users appear once and in this order, although each is reached by a huge number of
    // routes.
    EXPECT_EQ(names, (std::vector<std::string>{"u0", "u1"})) << logged();
}

TEST_F(UserFile, AsWrittenKeepsTheGroupLine)
{
    userConf *c = read("Begin UserGroup\nGROUP_NAME GROUP_MEMBER\ng1 (u1 u2)\nEnd UserGroup\n"
                       "Begin User\nUSER_NAME MAX_JOBS\ng1@ 3\nEnd User\n",
                       READOPT_AS_WRITTEN);
    ASSERT_NE(c, nullptr) << logged();
    // Without the option the line would be replaced by entries for u1 and u2, as the "g1@" line is
    // in WholeFile.
    ASSERT_EQ(c->numUsers, 1);
    EXPECT_STREQ(c->users[0].userName, "g1@");
}

TEST_F(UserFile, UserMapLimit)
{
    std::string body =
        "Begin User\nUSER_NAME\nu1\nEnd User\nBegin UserMap\nLOCAL REMOTE DIRECTION\n";
    // Two lines more than the limit of 128, so that a report for each refused line can be told
    // from a single report.
    for (int i = 0; i < 130; i++)
        body += "u1 r" + std::to_string(i) + "@east export\n";
    userConf *c = read(body + "End UserMap\n");
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->numUserMaps, 128);
    size_t reports = 0;
    // Counts the log lines, since a plain search would not show how often the message came.
    for (const std::string &l : lines())
        if (l.find("the number of configured UserMapping reaches the limit <128>") !=
            std::string::npos)
            reports++;
    EXPECT_EQ(reports, 2u) << "the 129th line and every line after it";
}

} // namespace
