// Queue USERS and HOSTS lists and partition host lists: preference levels, first-execution
// marks, "others" and "none", long words, overlapping partitions and unknown users.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "base/runtime/util.h"
#include "batch/api/qzberr.h"
#include "batch/conf/memberlists.h"
#include "readers_fixture.h"

namespace
{

// Takes over the string a parser returned: the text is copied before the buffer is freed, and null
// becomes "<null>" so that a refused list differs from an empty one.
std::string take(char *p)
{
    std::string s = p != nullptr ? p : "<null>";
    free(p);
    return s;
}

// parseGroups goes through a list word by word, drops the words it refuses with a log message and
// returns the rest as a new string. The fixture gives it three batch hosts with short names and a
// cluster that knows them by their full names, so both spellings can meet in one list. The tests
// compare the returned string, including its trailing blank, and look for the message. Some also
// pass the list as written, which the parser replaces with a cleaned version.
class MemberLists : public ReaderTest
{
  protected:
    void SetUp() override
    {
        ReaderTest::SetUp();
        for (const char *h : {"hosta", "hostb", "hostc"})
            batchHost(h);
        clusterHosts({"hosta.example.com", "hostb.example.com", "hostc.example.com"});
        clusterConfCopy.hosts[0].isServer = 1;
        clusterConfCopy.hosts[1].isServer = 1;
        // hostc is a server of another kind than the other two, which gives the table a known host
        // that is still refused as "not a static server".
        clusterConfCopy.hosts[2].isServer = 2;
    }
    std::string hosts(const char *list, int kind = MEMBERS_QUEUE_HOSTS, char **written = nullptr)
    {
        int line = 14;
        return take(parseGroups(list, "qzb.queues", &line, "", kind, 0x1, written));
    }
};

TEST_F(MemberLists, QueueHosts)
{
    // Accepted words keep their "+2" level or '!' mark. "hosta" and "hosta.example.com" are one
    // host, so the second is a duplicate. "none" wins over whatever is listed with it, and
    // "others" alone gives null because no host stands beside it. In the remaining rows a bad word
    // costs only itself and the good ones are kept.
    struct Case {
        const char *list;
        const char *result;
        const char *message;
    } cases[] = {
        {"hosta+2 hostb", "hosta+2 hostb ", ""},
        {"hosta++2 hostb", "hostb ",
         "parseGroups: File qzb.queues at line 14: Host <hosta++2> is specified with bad host "
         "preference expression; ignored"},
        {"hosta+x hostb", "hostb ", "Host <hosta+x> is specified with bad host preference"},
        {"hosta! hostb", "hosta! hostb ", ""},
        {"all! hosta", "hosta ", "\"all\" specified as first execution host; ignored."},
        {"others! hosta", "hosta ", "\"others\" specified as first execution host; ignored."},
        {"none hosta", "none",
         "host names <none hosta> should not be specified together with "
         "\"none\", ignored"},
        {"none", "none", ""},
        {"others", "<null>", ""},
        {"others others hosta", "others hosta ",
         "More than one <others> or host group with <all> as its member specified; <others> is "
         "ignored"},
        {"hosta hosta.example.com", "hosta ",
         "Host/Host group <hosta.example.com> is multiply defined; ignored"},
        {"hostc hosta", "hosta ", "Host <hostc> is not a static server; ignored"},
        {"nosuch hosta", "hosta ", "Unknown host, host group or host partition <nosuch>; ignored"},
    };
    for (const Case &c : cases) {
        clearLog();
        EXPECT_EQ(hosts(c.list), c.result) << c.list;
        // An empty message means that the log is not looked at, not that it has to be empty.
        if (c.message[0] != '\0') {
            EXPECT_NE(logged().find(c.message), std::string::npos) << c.list << "\n" << logged();
        }
    }
}

// Hosts of another cluster: each word once, none after "allremote", none of the local cluster.
TEST_F(MemberLists, QueueHostsOfOtherClusters)
{
    // "east" is the local cluster. That is why hosta@east is refused as unknown, while the same
    // host name with @west is kept.
    clusters({"east", "west"}, "east");
    struct Case {
        const char *list;
        const char *result;
        const char *message;
    } cases[] = {
        {"hosta@west hostb@west hostc@west", "hosta@west hostb@west hostc@west ", ""},
        {"hosta@west hostb@west hosta@west", "hosta@west hostb@west ",
         "parseGroups: File qzb.queues at line 14: Host/Host group <hosta@west> is multiply "
         "defined; ignored"},
        {"allremote hosta@west hosta", "allremote hosta ",
         "parseGroups: File qzb.queues at line 14: cluster <hosta@west> is multiply defined; "
         "ignored"},
        {"hosta@east hostb@west", "hostb@west ",
         "Unknown host, host group or host partition <hosta@east>; ignored"},
    };
    for (const Case &c : cases) {
        clearLog();
        EXPECT_EQ(hosts(c.list), c.result) << c.list;
        if (c.message[0] != '\0') {
            EXPECT_NE(logged().find(c.message), std::string::npos) << c.list << "\n" << logged();
        }
    }
}

TEST_F(MemberLists, RefusedWordsLeaveTheWrittenList)
{
    // The parser may replace this string, so it must come from the heap, and the test frees
    // whatever pointer is there after the call.
    char *written = putstr_("hosta nosuch hostb");
    EXPECT_EQ(hosts("hosta nosuch hostb", MEMBERS_QUEUE_HOSTS, &written), "hosta hostb ");
    EXPECT_STREQ(written, "hosta hostb ");
    free(written);

    // Refusals in a row, then one that addMember makes (hg comes after "all"): the text
    // written anew between them often lands where an earlier one was freed.
    hostGroup("hg", "hostb");
    // The unknown words are dropped one by one and hg is refused because "all" already covers it,
    // so just "all" is left of each list.
    for (const char *list : {"all n1 n2 hg", "all x y hg", "all nosuch1 nosuch2 hg"}) {
        written = putstr_(list);
        EXPECT_EQ(hosts(list, MEMBERS_PARTITION_HOSTS, &written), "all") << list;
        // The rewritten list ends with a blank, while the returned list of the same call does not.
        EXPECT_STREQ(written, "all ") << list;
        free(written);
    }
}

TEST_F(MemberLists, LongQueueHostWords)
{
    qzberrno = 0;
    // 63 characters fail the length test, which ends the whole list with null and an error code.
    // One character fewer is merely an unknown host, so the next word is still read and "hosta "
    // comes back.
    EXPECT_EQ(hosts(std::string(63, 'h').c_str()), "<null>");
    EXPECT_EQ(qzberrno, QZBE_BAD_HOST);
    clearLog();
    EXPECT_EQ(hosts((std::string(62, 'h') + " hosta").c_str()), "hosta ");
    EXPECT_NE(logged().find("Unknown host, host group or host partition"), std::string::npos)
        << "62 characters pass the length test";
}

TEST_F(MemberLists, Partitions)
{
    partition("p1", "hosta hostb");
    // hosta already belongs to p1, so the new partition loses its single word and the result is
    // null.
    EXPECT_EQ(hosts("hosta", MEMBERS_PARTITION_HOSTS), "<null>");
    EXPECT_NE(logged().find("Host /Host group <hosta> is defined in more than one host partition; "
                            "ignoring second definition"),
              std::string::npos);
    hostGroup("hg", "hostb");
    // The overlap is found through the members: hg is not named in p1, but its host hostb is.
    EXPECT_EQ(overlapsHostPart("hg", hostPartTable[0]), 1);
    // The tables are emptied to get rid of p1, so the hosts and the cluster have to be set up
    // again before the next partition.
    clearTables();
    for (const char *h : {"hosta", "hostb"})
        batchHost(h);
    clusterHosts({"hosta.example.com", "hostb.example.com"});
    clusterConfCopy.hosts[0].isServer = 1;
    clusterConfCopy.hosts[1].isServer = 1;
    // A partition of "all" claims each host, so no second partition can keep one. "allremote"
    // still does not overlap with it.
    partition("everything", "all");
    EXPECT_EQ(hosts("hosta hostb", MEMBERS_PARTITION_HOSTS), "<null>");
    EXPECT_EQ(overlapsHostPart("allremote", hostPartTable[0]), 0);
}

TEST_F(MemberLists, Users)
{
    userGroup("ug", "u1");
    int line = 3;
    // An unknown user is logged but kept, unlike an unknown host, which is dropped from its list.
    EXPECT_EQ(take(parseGroups("ghost-user-of-this-test ug", "qzb.queues", &line, "", MEMBERS_USERS,
                               0x1, nullptr)),
              "ghost-user-of-this-test ug");
    EXPECT_NE(logged().find("parseGroups: File qzb.queues at line 3: Unknown user or user group "
                            "<ghost-user-of-this-test>; Maybe a windows user or of another domain"),
              std::string::npos)
        << logged();
    // The second "a" is a duplicate and is left out, so three words give "a b".
    EXPECT_EQ(take(parseGroups("a b a", "qzb.queues", &line, "", MEMBERS_USERS, 0, nullptr)),
              "a b");
}

TEST_F(MemberLists, FirstExecutionMarks)
{
    // Starting from 1 proves that the call writes the flag and does not merely leave it at zero.
    int unknown = 1;
    // The mark is cut off inside the buffer, so the word is a writable array.
    char word[] = "hosta!";
    EXPECT_EQ(stripFirstExecMark(word, &unknown), 1);
    EXPECT_STREQ(word, "hosta");
    EXPECT_EQ(unknown, 0);
    char plain[] = "hosta";
    EXPECT_EQ(stripFirstExecMark(plain, &unknown), 0);
    hostGroup("hgall", "all");
    int line = 2;
    // The '!' is refused because hgall stands for "all", which names no single host. The return
    // value 1 means refused.
    EXPECT_EQ(checkFirstExecHost(putstr_("hgall!"), "parseGroups", &line, "f", ""), 1);
    EXPECT_NE(logged().find("host group <hgall> with only \"all\" or \"allremote\" specified as "
                            "first execution host; ignored."),
              std::string::npos);
    char *ok = putstr_("hosta!");
    EXPECT_EQ(checkFirstExecHost(ok, "parseGroups", &line, "f", ""), 0);
    EXPECT_STREQ(ok, "hosta");
    // After a return value of 0 the word, now without its mark, still belongs to the caller.
    free(ok);
}

} // namespace
