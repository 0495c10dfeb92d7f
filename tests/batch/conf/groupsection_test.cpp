// Group sections: names and reserved words, members, CONDENSE, shares, administrators with
// rights, compute-unit lines and a section read from a configuration handle.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include <filesystem>
#include <fstream>

#include "base/ext/extprog_seam.h"
#include "base/conf/condconf.h"
#include "base/env/confenv.h"
#include "base/runtime/util.h"
#include "batch/api/qzberr.h"
#include "batch/conf/computeunit.h"
#include "batch/conf/groupsection.h"
#include "batch/conf/liveconfmsg.h"
#include "readers_fixture.h"

namespace
{

// Writes a section to a real file and hands it to do_Groups from an open handle. The group tables
// are not emptied between two reads of the same test, so a later section sees the groups of the
// earlier ones.
class GroupSection : public ReaderTest
{
  protected:
    void TearDown() override
    {
        // Handle and compute-unit state are released here because the base class is not given
        // either of them.
        confHandleFree_(conf_);
        resetCU_all();
        ReaderTest::TearDown();
    }
    // Reads one section: the text after "Begin <name>" up to and with its End line.
    int read(const std::string &section, const std::string &body, groupConfEnt **table, int *count,
             int options)
    {
        const std::string path = dir() + "/qzb.groups";
        FILE *fp = fopen(path.c_str(), "wb");
        const std::string text = "Begin " + section + "\n" + body + "End " + section + "\n";
        fwrite(text.data(), 1, text.size(), fp);
        fclose(fp);
        // The handle of the previous read is released only now, so it stays open until the next
        // read or TearDown. On the first read the pointer is still null.
        confHandleFree_(conf_);
        conf_ = qz_getconf(path.c_str());
        lineNo_ = 0;
        // This consumes the Begin line and moves lineNo_ on, so that do_Groups starts at the
        // keyword line.
        confGetBeginLine_(conf_, &lineNo_);
        // The file name passed here is only a label for messages; the text itself comes from the
        // handle.
        return do_Groups(table, conf_, "qzb.users", &lineNo_, count, options);
    }
    int users(const std::string &body, int options = 0)
    {
        return read("UserGroup", body, userGroupTable, &numUserGroups, options);
    }
    int hosts(const std::string &body, int options = 0)
    {
        return read("HostGroup", body, hostGroupTable, &numHostGroups, options);
    }
    static std::string text(const char *p) { return p != nullptr ? p : "<null>"; }

    ConfHandle *conf_ = nullptr;
    int lineNo_ = 0;
};

TEST_F(GroupSection, UserGroupLines)
{
    ASSERT_EQ(users("GROUP_NAME GROUP_MEMBER CONDENSE USER_SHARES\n"
                    "others (u1 u2) Y ()\n"
                    "Others (u1 u2) y ([u1, 2] [u2, 3])\n"
                    "bad/name (u1) N ()\n"
                    "u1 (x) N ()\n"
                    "flat (u5) maybe ()\n"
                    "dash (u6) - ()\n"
                    "self (u7) n ([self, 1])\n"),
              1);
    // Only "Others" and "self" are kept. Reserved words are matched with case, so "others" is
    // refused and "Others" is not. A bad CONDENSE value costs "flat" and "dash" their whole line,
    // and not just the one value.
    EXPECT_EQ(numUserGroups, 2);
    groupConfEnt *g = findUserGroup("Others");
    ASSERT_NE(g, nullptr);
    EXPECT_STREQ(g->memberList, "u1 u2");
    // Lower-case y is accepted. The lower-case n of "self" sets a flag of its own, so an explicit
    // no differs from a CONDENSE that was not given.
    EXPECT_EQ(g->groupFlags & GRP_CONDENSE, GRP_CONDENSE);
    ASSERT_EQ(g->numShares, 2);
    EXPECT_STREQ(g->shares[1].name, "u2");
    EXPECT_EQ(g->shares[1].share, 3);
    groupConfEnt *self = findUserGroup("self");
    ASSERT_NE(self, nullptr) << "a share naming the group itself keeps the group, without shares";
    EXPECT_EQ(self->numShares, 0);
    EXPECT_EQ(self->groupFlags & GRP_CONDENSE_NO, GRP_CONDENSE_NO);
    const std::string log = logged();
    EXPECT_NE(log.find("do_Groups: File qzb.users at line 3: Group name <others> conflicts with "
                       "reserved word <all/default/others/allremote>; ignoring line"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("User group name <bad/name> cannot contain '/'."), std::string::npos);
    EXPECT_NE(log.find("You specified a user group with the same name as a group member"),
              std::string::npos)
        << "u1 is a member of an earlier group, even with options 0";
    EXPECT_NE(log.find("Invalid value <maybe> for key CONDENSE; ignored."), std::string::npos);
    // A lone dash stands for an empty value, which is why the message shows nothing between the
    // brackets.
    EXPECT_NE(log.find("Invalid value <> for key CONDENSE; ignored."), std::string::npos);
    EXPECT_NE(log.find("Recursive user group(self) reference in user share definition,ignored."),
              std::string::npos);
}

// A new group's name is checked against the members and administrators of every group read
// before it: in an earlier section, earlier in its own section, and however many there are.
TEST_F(GroupSection, NamesOfEarlierMembersAndAdministrators)
{
    ASSERT_EQ(users("GROUP_NAME GROUP_MEMBER GROUP_ADMIN\n"
                    "g1 (m1 m2) (boss)\n"),
              1);
    ASSERT_EQ(users("GROUP_NAME GROUP_MEMBER GROUP_ADMIN\n"
                    "m2 (x) ()\n"
                    "boss (y) ()\n"
                    "g3 (z w) ()\n"
                    "w (v) ()\n"
                    "ok (m1 z) ()\n"),
              1);
    // m2 and boss were used in the first section, as member and administrator, while w was used
    // one line earlier in the same section.
    for (const char *refused : {"m2", "boss", "w"}) {
        EXPECT_EQ(findUserGroup(refused), nullptr) << refused;
        EXPECT_NE(logged().find("the name of user group <" + std::string(refused) + ">"),
                  std::string::npos)
            << refused;
    }
    EXPECT_NE(findUserGroup("g3"), nullptr);
    // m1 is a member of g1 and z one of g3. The rule concerns only the name of a new group, so
    // using them again as members is fine.
    EXPECT_NE(findUserGroup("ok"), nullptr) << "a member may be in several groups";
    EXPECT_EQ(numUserGroups, 3);

    // Host groups: found by name while the section is read (a name given twice, a member
    // word), and still found once the section is done.
    ASSERT_EQ(hosts("GROUP_NAME GROUP_MEMBER\n"
                    "hg1 (hosta)\n"
                    "hg1 (hostb)\n"
                    "hg2 (hg1 hostb)\n"
                    "hg1x (hostb)\n"
                    "hg1 (hosta)\n"
                    "hostb (hosta)\n",
                    READOPT_NO_HOST_CHECK),
              1);
    const std::string log = logged();
    EXPECT_NE(log.find("line 4: Group name <hg1> cannot be specified more than once"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("line 7: Group name <hg1> cannot be specified more than once"),
              std::string::npos)
        << log;
    ASSERT_NE(findHostGroup("hg1"), nullptr);
    // The first definition stays as it was; neither of the later hg1 lines replaces or extends it.
    EXPECT_STREQ(findHostGroup("hg1")->memberList, "hosta");
    ASSERT_NE(findHostGroup("hg2"), nullptr);
    EXPECT_STREQ(findHostGroup("hg2")->memberList, "hg1 hostb");
    EXPECT_NE(log.find("line 8: You specified a user group with the same name as a group member"),
              std::string::npos)
        << log;
    // hg1x begins with the name hg1 but is a different group, so the lookup must compare whole
    // names.
    EXPECT_NE(findHostGroup("hg1x"), nullptr);
    EXPECT_EQ(numHostGroups, 3);
}

// Past the group limit a line is refused before anything else is looked at: the limit is
// reported once, and a name that is also an earlier group's member gets no other message.
TEST_F(GroupSection, LinesPastTheLimitAreRefusedFirst)
{
    std::string body = "GROUP_NAME GROUP_MEMBER\n";
    // Each group gets a member name of its own, so none of these lines can fail for another reason
    // and the table is exactly full afterwards.
    for (int i = 0; i < MAX_GROUPS; i++)
        body += "g" + std::to_string(i) + " (m" + std::to_string(i) + ")\n";
    // m1 and m2 are members of g1 and g2, so on their own they would bring the message about
    // member names. "late" has no such conflict and would be accepted below the limit.
    body += "m1 (x)\nm2 (x)\nlate (y)\n";
    ASSERT_EQ(users(body), 1);
    EXPECT_EQ(numUserGroups, MAX_GROUPS);
    EXPECT_EQ(qzberrno, 98);
    const std::string log = logged();
    const std::string limit = "The number of configured groups reaches the limit <4096>";
    const size_t first = log.find(limit);
    ASSERT_NE(first, std::string::npos) << log;
    EXPECT_NE(log.find("File qzb.users at line " + std::to_string(MAX_GROUPS + 3) + ": " + limit),
              std::string::npos)
        << "reported for the first line past it";
    // Searching from one character past the first hit finds any second report.
    EXPECT_EQ(log.find(limit, first + 1), std::string::npos) << "reported once";
    EXPECT_EQ(log.find("same name as a group member"), std::string::npos) << log;
}

TEST_F(GroupSection, HeaderProblems)
{
    EXPECT_EQ(users(""), 0);
    EXPECT_NE(logged().find("Empty usergroup section"), std::string::npos);
    // A keyword line with an equals sign is taken for the horizontal form, which gets its own
    // message rather than the format error.
    EXPECT_EQ(users("GROUP_NAME = x\n"), 0);
    EXPECT_NE(logged().find("Horizontal usergroup section not implemented yet"), std::string::npos);
    EXPECT_EQ(users("GROUP_NAME NOSUCH\n"), 0);
    EXPECT_NE(logged().find("Keyword line format error for section <usergroup>; ignoring section"),
              std::string::npos);
    // A fault in a value line costs only that line: the section still returns 1, while the header
    // faults above return 0. Here three values meet two keys.
    EXPECT_EQ(users("GROUP_NAME GROUP_MEMBER\ng1 (a b) extra\n"), 1);
    EXPECT_NE(logged().find("Values do not match keys in usergroup section; ignoring line"),
              std::string::npos);
    EXPECT_EQ(numUserGroups, 0);
}

TEST_F(GroupSection, Administrators)
{
    ASSERT_EQ(users("GROUP_NAME GROUP_MEMBER GROUP_ADMIN\n"
                    "g1 (u1 u2) (boss[ usershares , full ] aide[bogus] mate[ ] odd[full]x lone "
                    "lone)\n"
                    "g2 (all) (g2 helper)\n"),
              1);
    groupConfEnt *g1 = findUserGroup("g1");
    ASSERT_NE(g1, nullptr);
    // Blanks inside the brackets of boss are removed. Bad or empty rights cost aide and mate only
    // their rights, while text after the closing bracket loses the whole odd entry. The second
    // lone is dropped.
    EXPECT_EQ(text(g1->adminList), "boss[usershares,full] aide mate lone");
    const std::string log = logged();
    EXPECT_NE(log.find("GROUP_ADMIN rights <bogus> in <aide[bogus]> for GROUP <g1> is not valid. "
                       "GROUP_ADMIN rights ignored."),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("GROUP_ADMIN rights <[]> in <mate[]> for GROUP <g1> is not valid syntax."),
              std::string::npos);
    EXPECT_NE(log.find("Format error. GROUP_ADMIN rights of <odd[full]x> for GROUP <g1> ignored."),
              std::string::npos);
    EXPECT_NE(log.find("You specified group <lone> more than once in the GROUP_ADMIN field for "
                       "group <g1>. The duplicate will be ignored."),
              std::string::npos);
    groupConfEnt *g2 = findUserGroup("g2");
    ASSERT_NE(g2, nullptr);
    EXPECT_EQ(text(g2->adminList), "helper") << "a group of all cannot administer itself";
    EXPECT_NE(log.find("Reserved word <all> is not permitted directly or recursively in "
                       "GROUP_ADMIN of group <g2>; It will be ignored."),
              std::string::npos);
}

TEST_F(GroupSection, AdministratorsInBufferMode)
{
    // With a buffer passed in, the message is delivered there, and the caller tells a refusal from
    // the return of 0 and from qzberrno.
    groupConfEnt *g = userGroup("g", "u1");
    char buf[LIC_ERRBUF_SIZE] = "";
    qzberrno = 0;
    EXPECT_EQ(addAdminMember(g, "others", "liveconf", 0, 1, buf), 0);
    EXPECT_EQ(qzberrno, 431);
    EXPECT_STREQ(buf, "Reserved word <others> is not permitted in GROUP_ADMIN of group <g>");
    EXPECT_EQ(addAdminMember(g, "g", "liveconf", 0, 1, buf), 1) << "accepted, not stored";
    EXPECT_EQ(g->adminList, nullptr);
}

TEST_F(GroupSection, HostGroupsWithAllGetNoAdministrators)
{
    // Both hosts are cluster servers and known to the batch system, because the sections are read
    // with host checks on and would lose their members otherwise.
    clusterHosts({"hosta.example.com", "hostb.example.com"});
    clusterConfCopy.hosts[0].isServer = 1;
    clusterConfCopy.hosts[1].isServer = 1;
    batchHost("hosta");
    batchHost("hostb");
    ASSERT_EQ(hosts("GROUP_NAME GROUP_MEMBER GROUP_ADMIN\n"
                    "everyone (all) (boss)\n"
                    "pair (hosta hostb) (boss)\n"
                    "nota (all ~hosta) ()\n"
                    "bad[1] (hosta) ()\n",
                    0x1),
              1);
    groupConfEnt *all = findHostGroup("everyone");
    ASSERT_NE(all, nullptr);
    EXPECT_STREQ(all->memberList, "all");
    // The group itself stays and only its administrator is dropped. The keyword decides this and
    // not the number of hosts: "pair" names every host one by one and keeps boss.
    EXPECT_EQ(all->adminList, nullptr);
    EXPECT_NE(logged().find("You defined the keyword \"all\" as the group member for group "
                            "<everyone>."),
              std::string::npos);
    EXPECT_EQ(text(findHostGroup("pair")->adminList), "boss");
    groupConfEnt *nota = findHostGroup("nota");
    ASSERT_NE(nota, nullptr);
    // The list holds the worked-out hosts, hosta and hostb less hosta, while the text keeps the
    // exclusion as it was written.
    EXPECT_EQ(text(nota->memberList), "hostb") << "all hosts but hosta";
    EXPECT_EQ(text(nota->memberText), "all ~hosta ");
    EXPECT_NE(logged().find("Invalid character <[> is used in group name <bad[1]>."),
              std::string::npos);
}

TEST_F(GroupSection, ExternalGroupNamesAreCheckedFirst)
{
    // The exclamation mark asks for members from egroup, which receives the group name as an
    // argument. The first two names are refused for their characters; the third passes that check
    // and fails only for lack of members.
    ASSERT_EQ(users("GROUP_NAME GROUP_MEMBER\n"
                    "bad;rm (!)\n"
                    "-u (!)\n"
                    "eg (!)\n"),
              1);
    const std::string log = logged();
    EXPECT_NE(log.find("do_Groups: File qzb.users at line 3: Group name <bad;rm> cannot be passed "
                       "to egroup; ignoring line"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("Group name <-u> cannot be passed to egroup"), std::string::npos)
        << "a name is never taken for an option of the program";
    EXPECT_NE(log.find("No valid member in group <eg>; ignoring line"), std::string::npos)
        << "no egroup here: the group has no members";
    EXPECT_EQ(numUserGroups, 0);
}

// A result of 0 accepts the program file, so the script made by the next test may be run.
int acceptAll(const char *)
{
    return 0;
}

// The members come from the site's egroup: here a script of the test's own in a server
// directory of its own, which prints two members made from the group name it was given.
TEST_F(GroupSection, ExternalGroupMembers)
{
    namespace fs = std::filesystem;
    const fs::path server = fs::path(dir()) / "server";
    fs::create_directories(server);
#if defined(_WIN32)
    const fs::path program = server / "egroup.bat";
    // The script uses its second argument, the group name; expecting "x-eg y-eg" therefore checks
    // that the name arrives in that place.
    std::ofstream(program, std::ios::binary) << "@echo x-%2 y-%2\r\n";
#else
    const fs::path program = server / "egroup.exe";
    // The temporary stream closes at the end of this statement, so the script is complete on disk
    // before its permissions change and it is run.
    std::ofstream(program, std::ios::binary) << "#!/bin/sh\necho \"x-$2 y-$2\"\n";
    // The file needs the execute permission before it can be started.
    fs::permissions(program, fs::perms::owner_all);
#endif
    // The old pointer is put aside, not copied, and goes back unchanged later. Only the temporary
    // text from putstr_ is freed.
    char *saved = baseConfParams[QZM_SERVERDIR].value;
    baseConfParams[QZM_SERVERDIR].value = putstr_(server.string().c_str());
    extprogSetFileCheck_(acceptAll);
    // The result is kept in a variable so that the file check and the directory are restored
    // before the first ASSERT. A failing ASSERT leaves the test at once and would otherwise leave
    // both changed for later tests.
    const int rc = users("GROUP_NAME GROUP_MEMBER\neg (!)\n");
    extprogSetFileCheck_(nullptr);
    free(baseConfParams[QZM_SERVERDIR].value);
    baseConfParams[QZM_SERVERDIR].value = saved;
    ASSERT_EQ(rc, 1);
    groupConfEnt *g = findUserGroup("eg");
    ASSERT_NE(g, nullptr) << logged();
    EXPECT_STREQ(g->memberList, "x-eg y-eg");
    EXPECT_EQ(g->groupFlags & GRP_EGROUP, GRP_EGROUP);
}

TEST_F(GroupSection, ComputeUnitSection)
{
    // The section is refused as a whole because no types are defined yet; the same kind of section
    // is read successfully further down.
    EXPECT_EQ(read("ComputeUnit", "NAME MEMBER TYPE\ne1 (hosta) enclosure\n", hostGroupTable,
                   &numHostGroups, READOPT_COMPUTE_UNIT),
              0);
    EXPECT_NE(logged().find("You must define COMPUTE_UNIT_TYPES in qzb.params before you can "
                            "specify a ComputeUnit section in qzb.hosts."),
              std::string::npos);
    // The order of the names gives the levels: enclosure comes first and gets index 1, as checked
    // on e2, and rack is the level above it.
    ASSERT_EQ(parseCU_types("enclosure rack", nullptr), 0);
    resetCU_members();
    clusterHosts(
        {"hosta.example.com", "hostb.example.com", "hostc.example.com", "hostd.example.com"});
    for (int i = 0; i < 4; i++)
        clusterConfCopy.hosts[i].isServer = 1;
    // Lines depend on those before them: e1 takes hostb away from e2, and r1 needs e1 and e2 to
    // exist. No accepted unit uses hostd, so "bad@" and e3 fail for their name and type and not
    // for a host already taken.
    ASSERT_EQ(read("ComputeUnit",
                   "NAME MEMBER TYPE\n"
                   "e1 (hosta hostb) enclosure\n"
                   "e2 (hostb hostc) enclosure\n"
                   "r1 (e1 e2) rack\n"
                   "bad@ (hostd) enclosure\n"
                   "e3 (hostd) shelf\n",
                   hostGroupTable, &numHostGroups, READOPT_COMPUTE_UNIT),
              1);
    groupConfEnt *e2 = findHostGroup("e2");
    ASSERT_NE(e2, nullptr);
    EXPECT_STREQ(e2->memberList, "hostc") << "hostb already belongs to e1";
    EXPECT_EQ(e2->cuTypeIndex, 1);
    groupConfEnt *r1 = findHostGroup("r1");
    ASSERT_NE(r1, nullptr);
    EXPECT_STREQ(r1->memberList, "e1 e2");
    EXPECT_EQ(findHostGroup("bad@"), nullptr);
    EXPECT_EQ(findHostGroup("e3"), nullptr);
    EXPECT_NE(logged().find("The type <shelf> in the ComputeUnit section is not found in "
                            "COMPUTE_UNIT_TYPES (qzb.params). Ignoring line."),
              std::string::npos);
}

} // namespace
