// Remote queues, NQS destinations, administrator lists and the list builder.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "base/runtime/util.h"
#include "batch/api/qzberr.h"
#include "batch/conf/queueattrs.h"
#include "batch/conf/queuelists.h"
#include "readers_fixture.h"

#if !defined(_WIN32)
#include <pwd.h>
#include <unistd.h>
#endif

namespace
{

// Checks the parsers that turn queue file values into lists of names, where every kept name is
// followed by one space. They return a heap string the caller must free, or store the list in the
// queue record; take() copies and frees such a string and shows null as "<null>", so that no list
// and an empty list compare as different. Rejected words are left out and reported in the log. The
// fixture declares three clusters with clusterA as the local one, which decides what parseRemoteQ
// accepts.
std::string take(char *p)
{
    std::string s = p != nullptr ? p : "<null>";
    free(p);
    return s;
}

class QueueLists : public ReaderTest
{
  protected:
    void SetUp() override
    {
        ReaderTest::SetUp();
        clusters({"clusterA", "clusterB", "clusterC"}, "clusterA");
    }
    // The queue name q1 is what parseRemoteQ falls back on when a word names just a cluster:
    // "clusterB" becomes "q1@clusterB ".
    std::string remote(const char *value, int options = 0)
    {
        char *queue = const_cast<char *>("q1");
        return take(
            parseRemoteQ(&queue, value, "qzb.queues", 30, " in section Queue ending", options));
    }
};

// Option 2 expands allclusters to the declared clusters, the local one included, although a plain
// q2@clusterA is refused. Without the option the word is kept as written. If no word survives, the
// result is null and not an empty string.
TEST_F(QueueLists, RemoteQueues)
{
    struct Case {
        const char *value;
        int options;
        const char *text;
    } cases[] = {
        {"q2@clusterB", 0, "q2@clusterB "},
        {"clusterB", 0, "q1@clusterB "},
        {"q2@allclusters", 2, "q2@clusterA q2@clusterB q2@clusterC "},
        {"q2@allclusters", 0, "q2@allclusters "},
        {"q2@clusterB q2@clusterB", 0, "q2@clusterB "},
        {"q2@clusterA", 0, "<null>"},
        {"q2@nosuch q3@clusterC", 0, "q3@clusterC "},
        {"   ", 0, "<null>"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(remote(c.value, c.options), c.text) << c.value;
    // The log is not cleared between the rows, so one copy taken here holds the messages of them
    // all.
    const std::string log = logged();
    EXPECT_NE(log.find("parseRemoteQ:File qzb.queues  in section Queue ending at line 30: "
                       "clusterA is my cluster."),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("No valid remote queues <q2@clusterA>"), std::string::npos);
    EXPECT_NE(log.find("nosuch is not a recognized cluster name"), std::string::npos);
    EXPECT_NE(log.find("putIntoList: q2@clusterB is repeatedly specified in queue's SEND_TO or "
                       "RCV_FROM list; ignoring"),
              std::string::npos);
    EXPECT_NE(log.find("No remote queues defined"), std::string::npos);
}

TEST_F(QueueLists, ListBuilderGrowsItsRoom)
{
    char *text = nullptr;
    // The builder gets the text and its room by pointer because growing may move the buffer. It
    // also starts from a null text, so no first allocation is needed here.
    int room = REMOTE_QUEUE_ROOM;
    const std::string big(600, 'n');
    ASSERT_NE(putIntoList(&text, &room, big.c_str(), "ctx"), nullptr);
    // The 600 characters need 602 bytes with the trailing space and the terminator, and the room
    // grows to 1024.
    EXPECT_EQ(room, 1024);
    EXPECT_EQ(std::string(text), big + " ");
    ASSERT_NE(putIntoList(&text, &room, "x", "ctx"), nullptr);
    // A null word leaves the list as it is and returns it, whereas a null list pointer, tried
    // last, gives null.
    EXPECT_EQ(putIntoList(&text, &room, nullptr, "ctx"), text);
    EXPECT_EQ(std::string(text), big + " x ");
    EXPECT_EQ(isInList(text, "x"), 1);
    // Matching is by whole word: the list contains 600 letters n, yet "n" is not in it.
    EXPECT_EQ(isInList(text, "n"), 0);
    EXPECT_EQ(isInList("", "x"), 0);
    free(text);
    EXPECT_EQ(putIntoList(nullptr, &room, "x", "ctx"), nullptr);
}

// An accepted destination is stored with the full host name and sets Q_ATTRIB_NQS. When no word is
// usable, the function returns 0 and both the list and the flags stay untouched.
TEST_F(QueueLists, NqsDestinations)
{
    queueInfoEnt *q = queue("nqs", 1);
    int line = 9;
    EXPECT_EQ(parseNqsQueues(q, "nq@hosta", "qzb.queues", &line), 1);
    EXPECT_STREQ(q->nqsQueues, "nq@hosta.example.com ");
    EXPECT_EQ(q->policyFlags, Q_ATTRIB_NQS);
    queueInfoEnt *r = queue("other", 1);
    // Four ways to fail: no queue, no host, an unknown host, and no @ at all.
    EXPECT_EQ(parseNqsQueues(r, "@hosta nq@ nq@nosuchhost plain", "qzb.queues", &line), 0);
    EXPECT_EQ(r->nqsQueues, nullptr);
    EXPECT_EQ(r->policyFlags, 0);
    EXPECT_NE(logged().find("parseNqsQueues: File qzb.queues in section Queue ending at line 9: "
                            "Bad destination word definition <@hosta>; ignored"),
              std::string::npos);
    EXPECT_NE(logged().find("Bad host name in destination word definition <nq@nosuchhost>"),
              std::string::npos);
    const std::string longQueue(200, 'q');
    EXPECT_EQ(parseNqsQueues(r, (longQueue + "@hostb").c_str(), "qzb.queues", &line), 1)
        << "a long destination is kept whole";
    EXPECT_EQ(std::string(r->nqsQueues), longQueue + "@hostb.example.com ");
}

// Option 2 replaces a group by its members, so "ug" becomes "u1 u2 ", and option 0 keeps the group
// name.
TEST_F(QueueLists, AdministratorsNeverIncludeAll)
{
    userGroup("ug", "u1 u2");
    userGroup("everyone", "all");
    int line = 5;
    qzberrno = 0;
    EXPECT_EQ(take(parseAdmins("all ug", 2, "qzb.queues", &line)), "u1 u2 ");
    EXPECT_EQ(qzberrno, 98);
    EXPECT_NE(logged().find("parseAdmins: File qzb.queues at line 5: Reserved word <all> is not "
                            "permitted in the administrator list of a queue; It will be ignored."),
              std::string::npos);
    // The reserved word is also dropped when it comes out of a group. What remains is an empty
    // list, not null; null is the answer to a null value.
    EXPECT_EQ(take(parseAdmins("everyone", 2, "qzb.queues", &line)), "");
    EXPECT_EQ(take(parseAdmins("ug", 0, "qzb.queues", &line)), "ug ");
    EXPECT_EQ(take(parseAdmins(nullptr, 0, "qzb.queues", &line)), "<null>");
}

TEST_F(QueueLists, UnknownAdministratorsAreRefusedWhenChecked)
{
    int line = 5;
    EXPECT_EQ(take(parseAdmins("ghost-user-of-this-test", 0, "qzb.queues", &line)),
              "ghost-user-of-this-test ")
        << "without checks names stay as written";
    qzberrno = 0;
    // Option 1 turns on the check of names, and an unknown one is dropped with error 98.
    EXPECT_EQ(take(parseAdmins("ghost-user-of-this-test", 1, "qzb.queues", &line)), "");
    EXPECT_EQ(qzberrno, 98);
    EXPECT_NE(logged().find("parseAdmins: File qzb.queues at line 5: Unknown user or user group "
                            "name <ghost-user-of-this-test>; Maybe a windows user or of another "
                            "domain."),
              std::string::npos);
#if !defined(_WIN32)
    // The check needs a name that exists on the machine, so the account running the test is used,
    // and the part is skipped if it has no passwd entry. Giving the name twice shows that
    // duplicates are merged.
    if (struct passwd *pw = getpwuid(getuid())) {
        const std::string me = pw->pw_name;
        EXPECT_EQ(take(parseAdmins((me + " " + me).c_str(), 1, "qzb.queues", &line)), me + " ");
    }
#endif
}

} // namespace
