// Object operations, group order and the request driver with its history: input files and the
// files the engine writes, history lines read back.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/port/port.h"
#include "batch/api/qzberr.h"
#include "batch/events/histrec.h"
#include "batch/liveconf/lichist.h"
#include "batch/liveconf/liclookup.h"
#include "batch/liveconf/licops.h"
#include "batch/liveconf/licorder.h"
#include "liveconf_support.h"

namespace
{

namespace fs = std::filesystem;
using livetest::readFile;
using livetest::writeFile;

// A key list from "KEY=value" texts; freed with LiC_freeKeyList.
LiCKeyRow *keyList(const std::vector<std::string> &pairs)
{
    // One row more than there are pairs: calloc leaves its key null, and that marks the end for
    // LiC_freeKeyList, which gets no count.
    auto *rows = static_cast<LiCKeyRow *>(calloc(pairs.size() + 1, sizeof(LiCKeyRow)));
    for (size_t i = 0; i < pairs.size(); i++) {
        // The split is at the first '=', so a value may hold more of them, and "USERS=" gives an
        // empty value, not a null one. A text without '=' would land whole in both key and value.
        const size_t eq = pairs[i].find('=');
        rows[i].key = strdup(pairs[i].substr(0, eq).c_str());
        rows[i].value = strdup(pairs[i].substr(eq + 1).c_str());
    }
    return rows;
}

// Holds one request in the two forms the engine takes, key rows and a joined string such as
// "A=1;B=2". It owns both through raw pointers that the destructor frees, so it must not be
// copied.
struct Request {
    liveConfReq req{};
    LiCKeyRow *keys;
    Request(int action, int type, const char *identity, const std::vector<std::string> &pairs)
        : keys(keyList(pairs))
    {
        // The tests use action 0 to add members, 1 to remove them, 2 to update, 3 to create and 4
        // to delete. The type is one of the numbers registered in SetUp.
        req.action = action;
        req.objectType = type;
        req.identity = strdup(identity);
        std::string kv;
        for (const auto &p : pairs)
            kv += (kv.empty() ? "" : ";") + p;
        req.keyValueString = strdup(kv.c_str());
        // The line break is deliberate: a history record is one line, so the writer has to escape
        // it.
        req.comments = strdup("a comment\nover two lines");
    }
    ~Request()
    {
        free(req.identity);
        free(req.keyValueString);
        free(req.comments);
        LiC_freeKeyList(keys);
    }
};

std::vector<std::string> gHistory;
// Nonzero makes historyWriter fail without touching the file. SetUp clears it, so a test that sets
// it does not disturb the next one.
int gWriterFails = 0;
// The writer is a plain function with no context argument, so it finds the current test's path
// here.
std::string gHistoryFile;

// The callback through which the engine hands over a finished record. It opens the file for
// appending, so the records of several requests collect in order, and reports -1 when the file
// cannot be opened.
int historyWriter(const liveConfReq *req, const char *user, int64_t time, const char *version,
                  const liveConfResult *results, int numResult, int status)
{
    if (gWriterFails)
        return -1;
    FILE *fp = fopen(gHistoryFile.c_str(), "ab");
    if (fp == nullptr)
        return -1;
    // The result is kept until the stream is closed, so a failed write does not leak the file.
    const int rc = LiC_writeHistoryLine(fp, req, user, time, version, results, numResult, status);
    fclose(fp);
    return rc;
}

class OpsTest : public livetest::EngineTest
{
  protected:
    void SetUp() override
    {
        EngineTest::SetUp();
        // The history queue and the writer outlive a test, so they are cleared before the engine
        // starts.
        LiC_historyReset_();
        gWriterFails = 0;
        gHistoryFile = (dir_ / "history").string();
        ASSERT_EQ(0, start());
        // The arguments are the type number, its name, the file number and the file name. Users
        // and groups share file 1, hosts and host groups file 2; the tests pass the same numbers
        // to file() and to Request.
        addObject(0, "User", 1, "qzb.users");
        addObject(1, "UserGroup", 1, "qzb.users");
        addObject(2, "Host", 2, "qzb.hosts");
        addObject(3, "HostGroup", 2, "qzb.hosts");
        addObject(5, "Queue", 3, "qzb.queues");
        // The history reset also drops the writer, so it has to be installed after that call.
        LiC_setHistoryWriter(historyWriter);
    }
    void TearDown() override
    {
        LiC_historyReset_();
        EngineTest::TearDown();
    }
    // Writes the text as the configured source, loads it and returns the model's lines, which
    // written() turns back into text for comparison. The sums are taken last because they need the
    // loaded file.
    ListHead *file(int fileId, const char *name, const std::string &text)
    {
        writeFile(conf_ / name, text);
        ListHead *l = load(fileId, name);
        LiC_createControlSums(nullptr);
        return l;
    }
    // One request recorded and applied whole by the driver (phase 1).
    static int apply(int action, int type, const char *identity,
                     const std::vector<std::string> &pairs)
    {
        // The request must be recorded first: the driver fails when it finds no history entry for
        // it, as MissingRecordIsAFailure shows.
        Request r(action, type, identity, pairs);
        LiC_recordReq(&r.req);
        return LiC_confMappingReq(r.keys, nullptr, &r.req, 0, 1);
    }
    // The history file's records.
    std::vector<veravHistRec *> history()
    {
        std::vector<veravHistRec *> out;
        // A history file that was never created reads as no records, not as a failure.
        FILE *fp = fopen(gHistoryFile.c_str(), "rb");
        if (fp == nullptr)
            return out;
        int line = 0;
        for (;;) {
            char *msg = nullptr;
            // A null record ends the loop. With qzberrno at 47 that is the expected finish; with
            // another value the test fails and shows the parser's message. The message is freed on
            // both paths.
            veravHistRec *rec = qzb_getVeravHistRec(fp, &line, &msg);
            EXPECT_TRUE(rec != nullptr || qzberrno == 47) << msg;
            free(msg);
            if (rec == nullptr)
                break;
            out.push_back(rec);
        }
        fclose(fp);
        return out;
    }
    static void release(std::vector<veravHistRec *> &recs)
    {
        // Two steps for a record: freeVeravHistRec releases what it holds, free the record itself.
        // The vector is then cleared so that no dead pointers remain in it.
        for (veravHistRec *r : recs) {
            freeVeravHistRec(r);
            free(r);
        }
        recs.clear();
    }
};

TEST_F(OpsTest, CreateAndDeleteQueues)
{
    ListHead *lines = file(3, "qzb.queues", "Begin Queue\nQUEUE_NAME = normal\nEnd Queue\n");
    // USERS has an empty value, and the expected text shows that no line is written for such a
    // key.
    Request create(3, 5, "night", {"QUEUE_NAME=night", "PRIORITY=20", "USERS="});
    ASSERT_EQ(0, LiC_create(create.keys, &create.req, 0));
    const std::string both = "Begin Queue\nQUEUE_NAME = normal\nEnd Queue\n\nBegin Queue\n"
                             "QUEUE_NAME=night\nPRIORITY=20\nEnd Queue\n";
    EXPECT_EQ(both, written(lines));
    // A queue that exists is refused, and nothing changes.
    EXPECT_EQ(-1, LiC_create(create.keys, &create.req, 0));
    EXPECT_EQ(both, written(lines));
    Request del(4, 5, "night", {});
    ASSERT_EQ(0, LiC_Delete(del.keys, &del.req));
    // Create put a blank line in front of the new section. Delete removes the section alone, so
    // that blank line stays.
    EXPECT_EQ("Begin Queue\nQUEUE_NAME = normal\nEnd Queue\n\n", written(lines));
    // Deleting a queue that is already gone answers 0, so a delete can be repeated, unlike a
    // create.
    EXPECT_EQ(0, LiC_Delete(del.keys, &del.req));
}

TEST_F(OpsTest, DeleteKeepsObjectsThatShareAPrefix)
{
    ListHead *lines =
        file(2, "qzb.hosts",
             "Begin HostGroup\nGROUP_NAME GROUP_MEMBER\nhg (a)\nhg001 (b)\nEnd HostGroup\n"
             "Begin HostGroup\nGROUP_NAME GROUP_MEMBER\nhg (c)\nEnd HostGroup\n");
    Request del(4, 3, "hg", {});
    ASSERT_EQ(0, LiC_Delete(del.keys, &del.req));
    // Both rows of hg (the second under the engine's own key) go; hg001 and its section stay,
    // the emptied section goes.
    EXPECT_EQ("Begin HostGroup\nGROUP_NAME GROUP_MEMBER\nhg001 (b)\nEnd HostGroup\n",
              written(lines));
}

TEST_F(OpsTest, CreateRowsInVerticalSections)
{
    ListHead *hosts = file(2, "qzb.hosts",
                           "Begin Host\nHOST_NAME MXJ\nhosta 2\nEnd Host\n\n"
                           "Begin Host\nHOST_NAME MXJ r1m\nhostb 1 ()\n\nEnd Host\n");
    // Both keys are titles of the second section but just one is a title of the first, so the row
    // goes to the second. MXJ was not given and becomes "()", and the row lands after hostb, ahead
    // of the blank line.
    Request create(3, 2, "hostc", {"HOST_NAME=hostc", "r1m=3.5"});
    ASSERT_EQ(0, LiC_create(create.keys, &create.req, 0));
    // The section whose titles match the keys best takes the row; other columns get defaults.
    EXPECT_EQ("Begin Host\nHOST_NAME MXJ\nhosta 2\nEnd Host\n\n"
              "Begin Host\nHOST_NAME MXJ r1m\nhostb 1 ()\nhostc\t()\t3.5\n\nEnd Host\n",
              written(hosts));

    ListHead *users =
        file(1, "qzb.users", "# users\nBegin User\nUSER_NAME MAX_JOBS\nu1 2\nEnd User\n");
    // The file has no UserGroup section, so one is made with the request's keys as titles. It goes
    // behind the leading comment and in front of the User section, whose lines stay untouched.
    Request group(3, 1, "ug1", {"GROUP_NAME=ug1", "GROUP_MEMBER=u1 u2"});
    ASSERT_EQ(0, LiC_create(group.keys, &group.req, 0));
    EXPECT_EQ(
        "# users\nBegin UserGroup\nGROUP_NAME\tGROUP_MEMBER\nug1\t(u1 u2)\t\nEnd UserGroup\n\n"
        "Begin User\nUSER_NAME MAX_JOBS\nu1 2\nEnd User\n",
        written(users));
}

// gb names gc, which stands behind it, so the starting order already breaks the rule that member
// groups come first.
const std::string kGroups = "Begin UserGroup\nGROUP_NAME GROUP_MEMBER\nga (u1)\ngb (gc)\ngc (u2)\n"
                            "End UserGroup\n";

TEST_F(OpsTest, MemberGroupsMoveInFront)
{
    ListHead *lines = file(1, "qzb.users", kGroups);
    // Adding gb to ga means gb must stand before ga, and gc before gb because gb holds it. The
    // whole chain is sorted, giving gc, gb, ga.
    Request add(0, 1, "ga", {"GROUP_MEMBER=gb"});
    ASSERT_EQ(0, LiC_addMember(add.keys, &add.req));
    EXPECT_EQ("Begin UserGroup\nGROUP_NAME GROUP_MEMBER\ngc (u2)\ngb (gc)\nga (u1 gb)\n"
              "End UserGroup\n",
              written(lines));
    // A ring is refused before anything changes.
    Request ring(2, 1, "gc", {"GROUP_MEMBER=ga"});
    EXPECT_EQ(-1, LiC_Update(ring.keys, &ring.req));
    // The shortest ring is a group that names itself.
    Request self(2, 1, "gc", {"GROUP_MEMBER=gc"});
    EXPECT_EQ(-1, LiC_Update(self.keys, &self.req));
    EXPECT_EQ("Begin UserGroup\nGROUP_NAME GROUP_MEMBER\ngc (u2)\ngb (gc)\nga (u1 gb)\n"
              "End UserGroup\n",
              written(lines));
    // u9 is no group of this file, so there is nothing to put in order and the answer is 0.
    EXPECT_EQ(0, LiC_orderGroupBySectionKind("gc", "u9", 'U'));
}

TEST_F(OpsTest, TimeBasedFilesCannotReorder)
{
    // The conditional holds nothing but a comment, yet its presence makes the whole file
    // time-based.
    writeFile(conf_ / "qzb.users", "#if night\n# nothing\n#endif\n" + kGroups);
    load(1, "qzb.users");
    ASSERT_TRUE(LiC_isTimeBasedConf(1));
    // ga already stands in front of gb, so no row has to move and the edit is accepted. That gb's
    // old member gc stands behind it does not matter here.
    Request inFront(0, 1, "gb", {"GROUP_MEMBER=ga"});
    EXPECT_EQ(0, LiC_addMember(inFront.keys, &inFront.req));
    // gc stands behind ga and would have to be moved, which a time-based file does not allow. The
    // flag names user groups as the reason.
    Request later(0, 1, "ga", {"GROUP_MEMBER=gc"});
    EXPECT_EQ(-1, LiC_addMember(later.keys, &later.req));
    EXPECT_EQ(LIC_PERSIST_UG_TIMEBASED, LiC_getPersistFailFlag());
}

TEST_F(OpsTest, AddAndRemoveMembers)
{
    ListHead *lines =
        file(2, "qzb.hosts",
             "Begin HostGroup\nGROUP_NAME GROUP_MEMBER\nhg1 (a b)\nhg2 -\nEnd HostGroup\n");
    // b is a member already, so just c is appended. In hg2 the "-" stands for no members and gives
    // way to the bracketed list.
    Request add1(0, 3, "hg1", {"GROUP_MEMBER=b c"});
    Request add2(0, 3, "hg2", {"GROUP_MEMBER=x"});
    ASSERT_EQ(0, LiC_addMember(add1.keys, &add1.req));
    ASSERT_EQ(0, LiC_addMember(add2.keys, &add2.req));
    EXPECT_EQ("Begin HostGroup\nGROUP_NAME GROUP_MEMBER\nhg1 (a b c)\nhg2 (x)\nEnd HostGroup\n",
              written(lines));
    // NOKEY is no column of the section; it is passed over and does not make the request fail.
    Request rm(1, 3, "hg1", {"GROUP_MEMBER=a", "NOKEY=z"});
    ASSERT_EQ(0, LiC_RmMember(rm.keys, &rm.req));
    EXPECT_EQ("Begin HostGroup\nGROUP_NAME GROUP_MEMBER\nhg1 (b c)\nhg2 (x)\nEnd HostGroup\n",
              written(lines));
    // Removing a member from an unknown group is an error, whereas deleting an unknown object is
    // not.
    Request none(1, 3, "nogroup", {"GROUP_MEMBER=a"});
    EXPECT_EQ(-1, LiC_RmMember(none.keys, &none.req));
}

TEST_F(OpsTest, UnwritableValuesAreRefused)
{
    // Each case would change how the file is read back: a line break could end the section early,
    // '#' starts a comment, a last backslash joins the next line, and a lone begin or end looks
    // like a section line in either case of letters.
    struct Case {
        const char *identity;
        std::vector<std::string> pairs;
    } cases[] = {
        {"q", {"USERS=a\nEnd Queue"}}, {"q", {"USERS=a # b"}}, {"q", {"USERS=a \\"}},
        {"End", {"PRIORITY=1"}},       {"q", {"USERS=begin"}}, {"q\r", {"PRIORITY=1"}},
    };
    for (const Case &c : cases) {
        Request r(2, 5, c.identity, c.pairs);
        // The buffer starts out empty, so a first character other than zero proves that a message
        // was written.
        char buf[LIC_ERRBUF_SIZE] = {0};
        EXPECT_EQ(-1, LiC_checkWritableRequest(r.keys, &r.req, buf)) << c.identity;
        EXPECT_NE('\0', buf[0]);
    }
    // "ends here" begins with the letters of End but is not that word, so it passes. A null buffer
    // is accepted when no message is wanted.
    Request fine(2, 5, "q", {"USERS=a b", "DESCRIPTION=ends here"});
    EXPECT_EQ(0, LiC_checkWritableRequest(fine.keys, &fine.req, nullptr));
}

TEST_F(OpsTest, DriverWritesFileBackupAndHistory)
{
    file(3, "qzb.queues", "Begin Queue\nQUEUE_NAME = normal\nPRIORITY = 3\nEnd Queue\n");
    // User, time and version are set before the driver runs, so the record's header has values the
    // test knows.
    LiC_setRequestUser("admin");
    LiC_setRequestTime(1700000000);
    // The version has 18 characters and the record keeps the first 15, so "xyz" is cut off.
    LiC_setHistoryVersion("123456789012345xyz");
    Request update(2, 5, "normal", {"PRIORITY=5", "QUEUE_NAME=normal"});
    ASSERT_NE(nullptr, LiC_recordReq(&update.req));
    // One recorded request is driven twice, in phase 0 and then in phase 1, which completes it.
    // History therefore holds a single record with two results, one for each call.
    ASSERT_EQ(0, LiC_confMappingReq(update.keys, nullptr, &update.req, 0, 0));
    ASSERT_EQ(0, LiC_confMappingReq(update.keys, nullptr, &update.req, 0, 1));
    EXPECT_EQ("Begin Queue\nQUEUE_NAME = normal\nPRIORITY = 5\nEnd Queue\n",
              readFile(work_ / "qzb.queues"));
    // The backup still holds the old priority of 3 after both calls, so the second one did not
    // replace it with the already edited text.
    EXPECT_EQ("Begin Queue\nQUEUE_NAME = normal\nPRIORITY = 3\nEnd Queue\n",
              readFile(work_ / "qzb.queues.bak"));
    auto recs = history();
    ASSERT_EQ(1u, recs.size());
    EXPECT_STREQ("123456789012345", recs[0]->version);
    EXPECT_STREQ("admin", recs[0]->user);
    EXPECT_EQ(1700000000, recs[0]->time);
    EXPECT_EQ(1, recs[0]->done);
    ASSERT_EQ(2, recs[0]->numResult);
    // QUEUE_NAME=normal was part of the request but changes nothing, and it does not appear among
    // the result's key values.
    EXPECT_STREQ("PRIORITY=5", recs[0]->results[0].keyValues);
    EXPECT_STREQ("qzb.queues", recs[0]->results[0].impactedFile);
    // The line break comes back as a backslash and an n: the reader does not undo the escape.
    EXPECT_STREQ("a comment\\nover two lines", recs[0]->request->comments);
    release(recs);
    // A hand edit of the working copy is seen before the next request.
    EXPECT_EQ(0, LiC_CheckObjectConfControlSum(nullptr));
}

TEST_F(OpsTest, FailedRequestKeepsTheLastGoodCopy)
{
    file(3, "qzb.queues", "Begin Queue\nQUEUE_NAME = normal\nEnd Queue\n");
    Request good(2, 5, "normal", {"PRIORITY=5"});
    LiC_recordReq(&good.req);
    ASSERT_EQ(0, LiC_confMappingReq(good.keys, nullptr, &good.req, 0, 1));
    const std::string kept = readFile(work_ / "qzb.queues");
    // The queue exists, so this create must fail after a good request has already left a working
    // copy.
    Request bad(3, 5, "normal", {"QUEUE_NAME=normal"});
    LiC_recordReq(&bad.req);
    // A failure closes the record even in phase 0, with no later call needed: the second record is
    // there with done at 2, where success is 1.
    EXPECT_EQ(-1, LiC_confMappingReq(bad.keys, nullptr, &bad.req, 0, 0));
    EXPECT_EQ(kept, readFile(work_ / "qzb.queues"));
    EXPECT_EQ(LIC_PERSIST_INTERNAL, LiC_getPersistFailFlag());
    auto recs = history();
    ASSERT_EQ(2u, recs.size());
    EXPECT_EQ(2, recs[1]->done);
    release(recs);
    // Disabled persistence: every call answers 0 and changes nothing.
    LiC_disablePersist();
    EXPECT_EQ(0, LiC_confMappingReq(bad.keys, nullptr, &bad.req, 0, 1));
}

TEST_F(OpsTest, HistoryFailures)
{
    file(3, "qzb.queues", "Begin Queue\nQUEUE_NAME = normal\nEnd Queue\n");
    Request r(2, 5, "normal", {"PRIORITY=5"});
    // Phase 3 adds a row without an edit; phase 4 completes it.
    LiC_recordReq(&r.req);
    ASSERT_EQ(0, LiC_confMappingReq(r.keys, nullptr, &r.req, 0, 3));
    ASSERT_EQ(0, LiC_confMappingReq(r.keys, nullptr, &r.req, 0, 4));
    auto recs = history();
    ASSERT_EQ(1u, recs.size());
    EXPECT_EQ(1, recs[0]->numResult);
    release(recs);
    // The failing writer makes the whole request fail, even though the edit itself is fine.
    gWriterFails = 1;
    LiC_recordReq(&r.req);
    EXPECT_EQ(-1, LiC_confMappingReq(r.keys, nullptr, &r.req, 0, 1));
    // The writer works again, but the earlier failure sticks: the next request and an explicit
    // flush still answer -1.
    gWriterFails = 0;
    LiC_recordReq(&r.req);
    EXPECT_EQ(-1, LiC_confMappingReq(r.keys, nullptr, &r.req, 0, 1));
    EXPECT_EQ(-1, LiC_flushHistory(1));
}

TEST_F(OpsTest, MissingRecordIsAFailure)
{
    // SetUp installed a writer and the reset drops it; what matters is that no request is recorded
    // afterwards. With a recorded one the same call succeeds, as
    // NoHistoryWriterStillAppliesRequests shows.
    LiC_historyReset_();
    file(3, "qzb.queues", "Begin Queue\nQUEUE_NAME = normal\nEnd Queue\n");
    Request r(2, 5, "normal", {"PRIORITY=5"});
    EXPECT_EQ(-1, LiC_confMappingReq(r.keys, nullptr, &r.req, 0, 1));
    EXPECT_EQ(1, LiC_getHistoryFailFlag());
}

TEST(LiveConfHistory, QueueEntries)
{
    // This test runs without the fixture, so it clears the shared context and history itself,
    // before and after.
    LiC_contextReset_();
    LiC_historyReset_();
    liveConfReq req{};
    req.action = 0;
    req.objectType = 1;
    liveConfHistEntry *e = LiC_recordReq(&req);
    ASSERT_NE(nullptr, e);
    // The request's identity is null, and the entry stores an empty string for it.
    EXPECT_STREQ("", e->request->identity);
    // Phase 1 marks success and status 1, phase 5 failure and status 2. The exact comparison of
    // the flags shows that the later mark leaves no other bit behind.
    LiC_markHistPhase(e, 1);
    EXPECT_EQ(1, LiC_histStatus(e));
    LiC_markHistPhase(e, 5);
    EXPECT_EQ(2, LiC_histStatus(e));
    EXPECT_EQ(LIC_HIST_DONE_FAILED, e->flags);
    char *text = nullptr;
    // The text grows with each call, so its pointer is passed by address and may change. Starting
    // from null it becomes "A=1" and then "A=1; B=2"; a null key is refused.
    EXPECT_EQ(0, LiC_setKeyValues(&text, "A", "1"));
    EXPECT_EQ(0, LiC_setKeyValues(&text, "B", "2"));
    EXPECT_STREQ("A=1; B=2", text);
    EXPECT_EQ(-1, LiC_setKeyValues(&text, nullptr, "x"));
    free(text);
    // No engine: the result cannot name its file.
    EXPECT_EQ(-1, LiC_logHistory(e, &req, nullptr, 100, "u"));
    // The result row is added even though logging failed, so the record can still tell of the
    // attempt.
    EXPECT_EQ(LIC_HIST_FAILED, e->flags & LIC_HIST_FAILED);
    EXPECT_EQ(1, e->numResult);
    EXPECT_EQ(2, e->results[0].action);
    // The phase is an optional filter passed by pointer, and null means no filter. A null entry
    // starts the search at the front, and nothing follows e.
    const int phase = 2;
    EXPECT_EQ(e, LiC_nextHistEntry(nullptr, &phase));
    EXPECT_EQ(nullptr, LiC_nextHistEntry(e, nullptr));
    LiC_dropLastHistEntry();
    // The list is circular, so it is empty when the head's forward link points back to the head.
    EXPECT_EQ(LiC_getHistoryQueue()->forw, reinterpret_cast<ListEntry *>(LiC_getHistoryQueue()));
    LiC_historyReset_();
    LiC_contextReset_();
}

TEST(LiveConfOrder, Arrays)
{
    // The array and its names come from the heap because LiC_freeOrderArray releases both.
    auto *a = static_cast<memberOrderEntry *>(calloc(4, sizeof(memberOrderEntry)));
    const char *names[] = {"a", "b", "c", "b"};
    for (int i = 0; i < 4; i++) {
        a[i].name = strdup(names[i]);
        // The value keeps the starting index, so the two entries named b can be told apart after
        // the move.
        a[i].value = i;
    }
    // The first of two equal names is found. A count of 0 finds nothing, whatever the array holds.
    EXPECT_EQ(1, LiC_findOrderName(a, 4, "b"));
    EXPECT_EQ(-1, LiC_findOrderName(a, 0, "a"));
    // The third argument is the place to move to and the fourth the entry to move. They must
    // differ, and 4 lies outside an array of four.
    EXPECT_EQ(-1, LiC_moveOrderEntry(a, 4, 2, 2));
    EXPECT_EQ(-1, LiC_moveOrderEntry(a, 4, 1, 4));
    // Entry 3 goes to place 1 and the entries from 1 to 2 each shift back by one: a0 b1 c2 b3
    // becomes a0 b3 b1 c2.
    ASSERT_EQ(0, LiC_moveOrderEntry(a, 4, 1, 3));
    std::string order;
    for (int i = 0; i < 4; i++)
        order += a[i].name + std::to_string(a[i].value);
    EXPECT_EQ("a0b3b1c2", order);
    LiC_freeOrderArray(a, 4);
    LiC_freeOrderArray(nullptr, 0);
}

} // namespace

namespace
{

TEST_F(OpsTest, ReferencesToAGroup)
{
    // ug10 and ug10x merely start with ug1 and must not be found. ug3 names ug1 twice but is
    // expected once.
    file(1, "qzb.users",
         "Begin UserGroup\nGROUP_NAME GROUP_MEMBER\nug1 (u1)\nug2 (ug1 u3)\n"
         "ug3 (ug1 ug1)\nug10 (ug10x)\nEnd UserGroup\n");
    file(3, "qzb.queues",
         "Begin Queue\nQUEUE_NAME = q\nUSERS = ~ug1 u1\n"
         "FAIRSHARE = USER_SHARES[[ug1@, 10] [u2, 5]]\nEnd Queue\n");
    // The blanks, the leading ~ and the trailing @ are stripped first, so the search is for ug1 in
    // all the forms a value may use.
    ListHead *refs = LiC_getReferenceInfo(" ~ug1@ ");
    ASSERT_NE(nullptr, refs);
    std::vector<std::string> found;
    for (auto *r = LIC_FIRST(LiCRefInfo, refs); r != LIC_END(LiCRefInfo, refs); r = r->forw)
        found.push_back(std::to_string(r->objectType) + " " + r->identity + " " + r->keyName + " " +
                        r->matched + " | " + (r->valueString != nullptr ? r->valueString : ""));
    // The entries own strings of their own, so the list is destroyed with a callback that frees
    // each entry as a reference.
    listDestroy(refs,
                [](ListEntry *e) { LiC_freeRefInfoEntry(reinterpret_cast<LiCRefInfo *>(e)); });
    // Sorting makes the comparison independent of the order in which files and objects are
    // searched.
    std::sort(found.begin(), found.end());
    // The group's own row names it too.
    EXPECT_EQ((std::vector<std::string>{
                  "1 ug1 GROUP_NAME ug1 | ug1",
                  "1 ug2 GROUP_MEMBER ug1 | ug1 u3",
                  "1 ug3 GROUP_MEMBER ug1 | ug1 ug1",
                  "5 q FAIRSHARE [ug1@, 10] | USER_SHARES[[ug1@, 10] [u2, 5]]",
                  "5 q USERS ~ug1 | ~ug1 u1",
              }),
              found);
    EXPECT_EQ(nullptr, LiC_getReferenceInfo(nullptr));
    char **forms = nullptr;
    int count = 0;
    // The forms come back as an allocated array with its count, and both are needed to free it. An
    // empty name has no forms and is refused.
    ASSERT_EQ(0, LiC_makeRefForms("g", &forms, &count));
    EXPECT_STREQ("~g", forms[3]);
    LiC_freeStringArray(forms, count);
    EXPECT_EQ(-1, LiC_makeRefForms("", &forms, &count));
}

} // namespace

namespace
{

TEST_F(OpsTest, HostGroupReorderInTimeBasedFile)
{
    writeFile(conf_ / "qzb.hosts", "#if night\n# nothing\n#endif\nBegin HostGroup\n"
                                   "GROUP_NAME GROUP_MEMBER\nha (h1)\nhb (h2)\nEnd HostGroup\n");
    load(2, "qzb.hosts");
    // hb stands behind ha, so making it a member calls for a reorder. Here the request goes
    // through the driver, which must also produce the message and the failed history record.
    Request later(2, 3, "ha", {"GROUP_MEMBER=hb"});
    LiC_recordReq(&later.req);
    EXPECT_EQ(-1, LiC_confMappingReq(later.keys, nullptr, &later.req, 0, 1));
    EXPECT_EQ(LIC_PERSIST_HG_TIMEBASED, LiC_getPersistFailFlag());
    EXPECT_NE(nullptr,
              strstr(LiC_getPersistMsg(), "remove time-based configuration from qzb.hosts"));
    // Nothing was written, and the record says the request failed.
    EXPECT_FALSE(fs::exists(work_ / "qzb.hosts"));
    auto recs = history();
    ASSERT_EQ(1u, recs.size());
    EXPECT_EQ(2, recs[0]->done);
    release(recs);
}

TEST_F(OpsTest, PhaseMinusOneAppliesWithoutHistory)
{
    file(3, "qzb.queues", "Begin Queue\nQUEUE_NAME = normal\nEnd Queue\n");
    Request r(2, 5, "normal", {"PRIORITY=5"});
    LiC_recordReq(&r.req);
    // Phase -1 edits and writes the file but adds no result row and completes nothing: the entry
    // stays queued with zero results and the history file is never made.
    ASSERT_EQ(0, LiC_confMappingReq(r.keys, nullptr, &r.req, 0, -1));
    EXPECT_EQ("Begin Queue\nQUEUE_NAME = normal\nPRIORITY=5\nEnd Queue\n",
              readFile(work_ / "qzb.queues"));
    liveConfHistEntry *e = LiC_nextHistEntry(nullptr, nullptr);
    ASSERT_NE(nullptr, e);
    EXPECT_EQ(0, e->numResult);
    EXPECT_FALSE(fs::exists(gHistoryFile));
}

} // namespace

namespace
{

TEST_F(OpsTest, FailedRequestLeavesNothingInTheModel)
{
    const std::string users = "Begin UserGroup\nGROUP_NAME GROUP_MEMBER MAX_JOBS\n"
                              "g1 (u1) 10\ng2 (g1) 20\nEnd UserGroup\n";
    file(1, "qzb.users", users);
    // Builds the whole expected file from g2's limit alone. g1 stays fixed at 10, so a leftover of
    // a failed request on g1 shows up as a difference.
    auto expected = [](const char *g2) {
        return "Begin UserGroup\nGROUP_NAME GROUP_MEMBER MAX_JOBS\ng1 (u1) 10\ng2 (g1) " +
               std::string(g2) + "\nEnd UserGroup\n";
    };
    // The first key is applied, the second would make a ring: the request fails as a whole.
    EXPECT_EQ(-1, apply(2, 1, "g1", {"MAX_JOBS=99", "GROUP_MEMBER=g2"}));
    // g2 already holds g1, so the new member closes a ring. No copy is written; the next good
    // request writes the whole model and would reveal a stray 99.
    EXPECT_FALSE(fs::exists(work_ / "qzb.users"));
    ASSERT_EQ(0, apply(2, 1, "g2", {"MAX_JOBS=5"}));
    EXPECT_EQ(expected("5"), readFile(work_ / "qzb.users"));
    // A request that fails in its write is taken back too.
    fs::remove_all(work_);
    // A plain file in place of the working directory makes the write fail after the model has been
    // edited, and it does so even for root.
    writeFile(work_, "a file where the directory was");
    EXPECT_EQ(-1, apply(2, 1, "g1", {"MAX_JOBS=77"}));
    fs::remove(work_);
    fs::create_directories(work_);
    ASSERT_EQ(0, apply(2, 1, "g2", {"MAX_JOBS=6"}));
    // g1 still has 10 and not 77, while g2 went from 5 to 6.
    EXPECT_EQ(expected("6"), readFile(work_ / "qzb.users"));
}

TEST_F(OpsTest, NoHistoryWriterStillAppliesRequests)
{
    // The reset takes away the writer that SetUp installed. The request is still recorded and
    // applied, and its entry is dropped from the queue instead of piling up.
    LiC_historyReset_();
    file(3, "qzb.queues", "Begin Queue\nQUEUE_NAME = normal\nEnd Queue\n");
    Request r(2, 5, "normal", {"PRIORITY=5"});
    LiC_recordReq(&r.req);
    EXPECT_EQ(0, LiC_confMappingReq(r.keys, nullptr, &r.req, 0, 1));
    EXPECT_EQ(0, LiC_getHistoryFailFlag());
    EXPECT_EQ(nullptr, LiC_nextHistEntry(nullptr, nullptr));
    EXPECT_EQ("Begin Queue\nQUEUE_NAME = normal\nPRIORITY=5\nEnd Queue\n",
              readFile(work_ / "qzb.queues"));
}

} // namespace

namespace
{

// A queue file with a definition, a day-time branch and a queue that exists only at night.
const std::string kTimeBasedQueues = "#define DAY time(8:00-18:00)\n"
                                     "Begin Queue\n"
                                     "QUEUE_NAME = normal\n"
                                     "#if DAY\n"
                                     "PRIORITY = 30\n"
                                     "#else\n"
                                     "PRIORITY = 20\n"
                                     "#endif\n"
                                     "End Queue\n"
                                     "#if time(0:00-1:00)\n"
                                     "Begin Queue\n"
                                     "QUEUE_NAME = night\n"
                                     "End Queue\n"
                                     "#endif\n";

// The parameter is the truth of the day-time condition, 1 or 0, so both branches of the file get a
// turn as the inactive one.
class TimeBasedTest : public OpsTest, public ::testing::WithParamInterface<int>
{
};

TEST_P(TimeBasedTest, FileIsWrittenBackWhole)
{
    writeFile(conf_ / "qzb.queues", kTimeBasedQueues);
    // The third argument fixes the outcome of the condition, so the test does not depend on the
    // clock.
    load(3, "qzb.queues", {{"time(8:00-18:00)", GetParam()}});
    LiC_createControlSums(nullptr);
    ASSERT_TRUE(LiC_isTimeBasedConf(3));
    ASSERT_EQ(0, apply(2, 5, "normal", {"UJOB_LIMIT=4"}));
    std::string expected = kTimeBasedQueues;
    // The first "End Queue" closes the normal queue, so the new line is expected behind the #endif
    // and outside the conditional block.
    expected.insert(expected.find("End Queue"), "UJOB_LIMIT=4\n");
    EXPECT_EQ(expected, readFile(work_ / "qzb.queues"));
    // An edit inside a conditional block is refused and leaves the model as it was.
    EXPECT_EQ(-1, apply(2, 5, "normal", {"PRIORITY=40"}));
    EXPECT_EQ(expected, readFile(work_ / "qzb.queues"));
    // This write puts out the whole model again, so a 40 left over from the refused edit would
    // appear in it.
    ASSERT_EQ(0, apply(2, 5, "normal", {"UJOB_LIMIT=5"}));
    // 12 is the length of "UJOB_LIMIT=4".
    expected.replace(expected.find("UJOB_LIMIT=4"), 12, "UJOB_LIMIT=5");
    EXPECT_EQ(expected, readFile(work_ / "qzb.queues"));
}

INSTANTIATE_TEST_SUITE_P(DayAndNight, TimeBasedTest, ::testing::Values(1, 0));

TEST_F(OpsTest, LinesOutsideSectionsSurviveAnEdit)
{
    // The text collects lines that belong to no complete section: a byte order mark before a
    // comment, a stray End, and a queue whose last backslash joins its End line to the value. All
    // must come back unchanged.
    const std::string text = "\xEF\xBB\xBF# queues\nEnd\n"
                             "Begin Queue\nQUEUE_NAME = normal\nEnd Queue\n"
                             "Begin Queue\nQUEUE_NAME = broken\nPRIORITY = 3 \\\nEnd Queue\n"
                             "# a comment after it\n";
    file(3, "qzb.queues", text);
    Request r(2, 5, "normal", {"PRIORITY=5"});
    LiC_recordReq(&r.req);
    ASSERT_EQ(0, LiC_confMappingReq(r.keys, nullptr, &r.req, 0, 1));
    std::string expected = text;
    // The stray "End" does not match this search, so the line goes in at the end of the normal
    // queue.
    expected.insert(expected.find("End Queue"), "PRIORITY=5\n");
    EXPECT_EQ(expected, readFile(work_ / "qzb.queues"));
}

} // namespace

#if !defined(_WIN32)
#include <grp.h>
#include <sys/wait.h>

namespace
{

// Uses stat, which follows links, so a link yields the mode and owner of the file it names. If the
// call fails, the test is marked as failed and a zeroed result is returned.
struct stat statOf(const fs::path &p)
{
    struct stat st {
    };
    EXPECT_EQ(0, stat(p.c_str(), &st)) << p;
    return st;
}

// A first working copy and the backup go to group 0: of a source whose group is another, they
// keep no group bits beyond what the source lets everyone, so no member of group 0 reads what
// that group's members alone could.
TEST_F(OpsTest, AFirstWorkingCopyOfAnotherGroupsSourceKeepsNoGroupBits)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to hand files to groups";
    file(3, "qzb.queues", "Begin Queue\nQUEUE_NAME = normal\nEnd Queue\n");
    ASSERT_EQ(0, chown((conf_ / "qzb.queues").c_str(), 0, 54321));
    // The source lets its group read and others do nothing. Group 0 may get no more than others
    // have, so 0640 becomes 0600.
    ASSERT_EQ(0, chmod((conf_ / "qzb.queues").c_str(), 0640));
    ASSERT_EQ(0, apply(2, 5, "normal", {"PRIORITY=1"}));
    for (const char *name : {"qzb.queues", "qzb.queues.bak"}) {
        const struct stat st = statOf(work_ / name);
        EXPECT_EQ(0u, st.st_gid) << name;
        // The mask keeps the permission and special bits and drops the file type.
        EXPECT_EQ(0600u, st.st_mode & 07777) << name;
    }
}

// First working copies and backups of sources of the administrator's own group: made by the
// administrator (no root, so group 0 cannot be had), they keep that group and what it may do
// on the source; made by root, they are handed to group 0, which then reads no more than the
// source lets everyone.
struct FirstCopyCase {
    bool byAdmin;
    mode_t source;
    // The group and mode expected on the working copy and on the backup alike.
    gid_t group;
    mode_t mode;
};

class FirstWorkingCopy : public OpsTest, public ::testing::WithParamInterface<FirstCopyCase>
{
};

TEST_P(FirstWorkingCopy, KeepsWhatTheGroupMayDoOnTheSource)
{
    const FirstCopyCase &c = GetParam();
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to act as the administrator";
    constexpr uid_t admin = 54321;
    constexpr gid_t g = 54321;
    file(3, "qzb.queues", "Begin Queue\nQUEUE_NAME = normal\nEnd Queue\n");
    ASSERT_EQ(0, chown((conf_ / "qzb.queues").c_str(), admin, g));
    ASSERT_EQ(0, chmod((conf_ / "qzb.queues").c_str(), c.source));
    // The child has given up root and must be able to pass through this directory to reach the
    // files below it.
    ASSERT_EQ(0, chmod(dir_.c_str(), 0755));
    // The child may not create files in this directory, so the history file is made beforehand and
    // handed to it.
    writeFile(gHistoryFile, "");
    if (c.byAdmin) {
        ASSERT_EQ(0, chown(work_.c_str(), admin, g));
        ASSERT_EQ(0, chown(gHistoryFile.c_str(), admin, g));
        // Giving up root cannot be undone, so it happens in a child and the parent keeps its
        // rights for the checks and the cleanup.
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            // The order matters: once the user is changed, the process may no longer change its
            // groups. Exit code 98 tells a failed switch from a failed request, which gives 1.
            if (setgroups(0, nullptr) != 0 || setgid(g) != 0 || setuid(admin) != 0)
                _exit(98);
            // _exit ends the child without running the test program's own teardown or exit
            // handlers. The exit code is how the result reaches the parent.
            _exit(apply(2, 5, "normal", {"PRIORITY=1"}) == 0 ? 0 : 1);
        }
        int status = -1;
        ASSERT_EQ(pid, waitpid(pid, &status, 0));
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    } else {
        ASSERT_EQ(0, apply(2, 5, "normal", {"PRIORITY=1"}));
    }
    for (const char *name : {"qzb.queues", "qzb.queues.bak"}) {
        const struct stat st = statOf(work_ / name);
        EXPECT_EQ(c.byAdmin ? admin : 0u, st.st_uid) << name;
        EXPECT_EQ(c.group, st.st_gid) << name;
        EXPECT_EQ(c.mode, st.st_mode & 07777) << name << " " << std::oct << st.st_mode;
    }
}

// The set-group bit is not carried over, so 02755 gives 0755. For root, 0664 gives 0644: the group
// falls to 0 and keeps just the read bit that others have.
INSTANTIATE_TEST_SUITE_P(OpsTest, FirstWorkingCopy,
                         ::testing::Values(FirstCopyCase{true, 0644, 54321, 0644},
                                           FirstCopyCase{true, 0664, 54321, 0664},
                                           FirstCopyCase{true, 02755, 54321, 0755},
                                           FirstCopyCase{false, 0644, 0, 0644},
                                           FirstCopyCase{false, 0664, 0, 0644}),
                         [](const ::testing::TestParamInfo<FirstCopyCase> &info) {
                             // Test names must be unique and alphanumeric, so they join the actor
                             // and the octal mode, as in "Administrator2755" or "Root0644".
                             char name[32];
                             snprintf(name, sizeof name, "%s%04o",
                                      info.param.byAdmin ? "Administrator" : "Root",
                                      static_cast<unsigned>(info.param.source));
                             return std::string(name);
                         });

TEST_F(OpsTest, WorkingCopyKeepsModeOwnerAndLink)
{
    file(3, "qzb.queues", "Begin Queue\nQUEUE_NAME = normal\nEnd Queue\n");
    ASSERT_EQ(0, chmod((conf_ / "qzb.queues").c_str(), 0600));
    int n = 0;
    // A new priority for each call makes sure there is a change to write; the third call gives the
    // 3 expected below.
    auto update = [&]() { return apply(2, 5, "normal", {"PRIORITY=" + std::to_string(++n)}); };
    // The first copy is no more open than its source, and so is the backup.
    ASSERT_EQ(0, update());
    EXPECT_EQ(0600u, statOf(work_ / "qzb.queues").st_mode & 07777);
    EXPECT_EQ(0600u, statOf(work_ / "qzb.queues.bak").st_mode & 07777);
    // A later write keeps the copy's mode and owner where they open up nothing the source keeps
    // closed (it is opened to all now); its group becomes 0.
    ASSERT_EQ(0, chmod((conf_ / "qzb.queues").c_str(), 0644));
    ASSERT_EQ(0, chmod((work_ / "qzb.queues").c_str(), 0640));
    // Changing the owner needs root, so without it the test checks the mode alone.
    const bool root = geteuid() == 0;
    if (root) {
        ASSERT_EQ(0, chown((work_ / "qzb.queues").c_str(), 1000, 1000));
    }
    ASSERT_EQ(0, update());
    struct stat st = statOf(work_ / "qzb.queues");
    EXPECT_EQ(0640u, st.st_mode & 07777);
    if (root) {
        EXPECT_EQ(1000u, st.st_uid);
        EXPECT_EQ(0u, st.st_gid);
    }
    // A copy that is a link is written through: the link stays, the file it names changes.
    fs::rename(work_ / "qzb.queues", dir_ / "real.queues");
    fs::create_symlink(dir_ / "real.queues", work_ / "qzb.queues");
    ASSERT_EQ(0, update());
    EXPECT_TRUE(fs::is_symlink(work_ / "qzb.queues"));
    EXPECT_EQ("Begin Queue\nQUEUE_NAME = normal\nPRIORITY=3\nEnd Queue\n",
              readFile(dir_ / "real.queues"));
    EXPECT_EQ(0640u, statOf(dir_ / "real.queues").st_mode & 07777);
    // A link that names nothing is refused, and nothing is created where it points.
    fs::remove(work_ / "qzb.queues");
    fs::create_symlink(dir_ / "nowhere", work_ / "qzb.queues");
    // The dangling link makes the write fail, and the flag names the write as the cause.
    EXPECT_EQ(-1, update());
    EXPECT_FALSE(fs::exists(dir_ / "nowhere"));
    EXPECT_EQ(LIC_PERSIST_WRITE, LiC_getPersistFailFlag());
}

TEST_F(OpsTest, PlantedLinksAreNeverFollowed)
{
    // The planted links below all lead to this file, so any write through one of them would change
    // its text.
    const fs::path victim = dir_ / "victim";
    writeFile(victim, "precious");
    file(3, "qzb.queues", "Begin Queue\nQUEUE_NAME = normal\nEnd Queue\n");
    // The probe's name.
    ASSERT_EQ(0, LiC_checkWorkingDir(work_.string().c_str()));
    fs::create_symlink(victim, work_ / ".test");
    EXPECT_EQ(1, LiC_dirWritable(work_.string().c_str()));
    EXPECT_EQ(0, LiC_checkWorkingDir(work_.string().c_str()));
    // symlink_status looks at the link itself. A plain exists would follow it and find the victim.
    EXPECT_FALSE(fs::exists(fs::symlink_status(work_ / ".test")));
    EXPECT_EQ("precious", readFile(victim));
    // The temporaries' names: the next ones this process would take for the copy and backup.
    portReplaceFile rf;
    const fs::path scratch = work_ / "scratch";
    // A replacement is begun and at once aborted, just to learn how this process names its
    // temporaries.
    ASSERT_EQ(0, portReplaceBegin_(scratch.c_str(), nullptr, 0644, &rf));
    std::string tmp = fs::path(rf.tmpPath).filename().string();
    portReplaceAbort_(&rf);
    // The search starts at the last character before ".tmp" and finds the dot in front of the
    // counter. For "scratch.12.7.tmp" that is the dot before 7, so head is ".12." and next is 8.
    const size_t dot = tmp.rfind('.', tmp.size() - 5);
    const std::string head = tmp.substr(strlen("scratch"), dot + 1 - strlen("scratch"));
    const int next = atoi(tmp.c_str() + dot + 1) + 1;
    // Twenty names in a row are taken for each of the two files, so the links are met even if some
    // numbers are used up in between.
    for (const char *name : {"qzb.queues", "qzb.queues.bak"})
        for (int i = next; i < next + 20; i++)
            fs::create_symlink(victim, work_ / (name + head + std::to_string(i) + ".tmp"));
    Request r(2, 5, "normal", {"PRIORITY=5"});
    LiC_recordReq(&r.req);
    ASSERT_EQ(0, LiC_confMappingReq(r.keys, nullptr, &r.req, 0, 1));
    EXPECT_EQ("precious", readFile(victim));
    EXPECT_EQ("Begin Queue\nQUEUE_NAME = normal\nPRIORITY=5\nEnd Queue\n",
              readFile(work_ / "qzb.queues"));
    EXPECT_FALSE(fs::is_symlink(work_ / "qzb.queues"));
}

} // namespace
#endif
