// The size estimates of records without a codec of their own, each checked against the length
// of the record written field by field in declared order (through the codecs of its parts
// where they exist) over a table of cases: null, empty and long texts, empty and long lists.
#include <string>
#include <vector>

#include "batch/api/furtherrec.h"
#include "batch/api/inforec_more.h" // the nested name lists, in one unit with the nested record
#include "batch/api/qzbcodec_small.h"
#include "batch/api/rsvrec.h"
#include "batch/api/submitrec.h"
#include "batch/api/subrec_internal.h"
#include "batchrec_testutil.h"
#include "tests/peers/fakejobs.h"

using namespace batchrec;
using subrec::codeInt;
using subrec::codeTime;

namespace
{

// Texts of every length class around the rounding, and none.
const std::vector<const char *> kTexts = {nullptr, "",     "a",     "ab",
                                          "abc",   "abcd", "abcde", "a text of twenty-six chars"};

// One line of the plain XDR of a record: ints, times and texts (a null one sent empty).
struct Writer {
    Encoder e{1 << 14};
    // Latches the first failure: each writer tests ok before it codes, so after one failed write
    // the rest are skipped and a single check at the end covers the whole chain.
    bool ok = true;
    Writer &i(int32_t v)
    {
        ok = ok && codeInt(&e.x, &v);
        return *this;
    }
    Writer &ints(const int32_t *v, int n)
    {
        for (int k = 0; k < n; k++)
            i(v[k]);
        return *this;
    }
    Writer &t(int64_t v)
    {
        ok = ok && codeTime(&e.x, &v);
        return *this;
    }
    Writer &s(const char *text)
    {
        char *p = const_cast<char *>(text);
        ok = ok && xdr_varStringOrEmpty(&e.x, &p) != 0;
        return *this;
    }
    // Bytes written so far. After a failed write this is only the part before it, so the tests
    // check ok first; otherwise a cut record could make a short estimate look long enough.
    int length() { return static_cast<int>(XDR_GETPOS(&e.x)); }
};

// Eight texts, three slot counts and commands present or absent give 48 entries. The estimate may
// exceed the written length but must not fall below it, hence the greater-or-equal check.
TEST(SizeEstimates, PlannerReservationEntry)
{
    QZMHeader h = peer(24);
    std::vector<rsvHostSlot> slots;
    for (const char *t : kTexts) // the slot codec sends host names only
        slots.push_back(rsvHostSlot{const_cast<char *>(t != nullptr ? t : ""), 1, 2, 3});
    rsvInstance instances[2] = {{1, 1700000000}, {2, 1700003600}};
    rsvDisabledPeriod periods[2] = {{1, 2, 3, 4}, {5, 6, 7, 8}};
    int32_t shift = 30;
    // The middle event has 0 and a null pointer where the other two have 1 and the address of
    // shift, so both forms of the optional value add to the size.
    rsvExecEvent events[3] = {
        {RSV_EXEC_PRE, 1, &shift}, {RSV_EXEC_POST, 0, nullptr}, {RSV_EXEC_POST, 1, &shift}};
    rsvExecCmd cmd{const_cast<char *>("/bin/prepare"), 3, events};
    for (const char *text : kTexts) {
        // n is the slot count and also picks the other counts: 0, 1 and 8 slots go with 0, 1 and 2
        // instances and periods, which stays within the two-element arrays.
        for (int n : {0, 1, static_cast<int>(slots.size())}) {
            for (rsvExecCmd *c : {static_cast<rsvExecCmd *>(nullptr), &cmd}) {
                SCOPED_TRACE(std::string(text != nullptr ? text : "(null)") + " " +
                             std::to_string(n) + (c != nullptr ? " with commands" : ""));
                char *t = const_cast<char *>(text);
                rsvEntry ent{t, t, t, t, n, slots.data(), n % 3, instances, c, n % 3, periods};
                Writer w;
                w.s(ent.rsvId).s(ent.name).s(ent.timeWindow).s(ent.desc).i(n);
                for (int k = 0; k < n; k++)
                    w.ok = w.ok && xdr_rsvHostSlot(&w.e.x, &slots[static_cast<size_t>(k)], &h);
                w.i(ent.numInstances);
                for (int k = 0; k < ent.numInstances; k++)
                    w.i(instances[k].state).t(instances[k].start);
                w.ok = w.ok && xdr_rsvExecCmd(&w.e.x, &ent.execCmd, &h);
                w.i(ent.numDisabled);
                for (int k = 0; k < ent.numDisabled; k++)
                    w.t(periods[k].start).t(periods[k].end).t(periods[k].time3).t(periods[k].time4);
                ASSERT_TRUE(w.ok);
                EXPECT_GE(xdrsize_rsvEntry(&ent), w.length());
            }
        }
    }
}

TEST(SizeEstimates, StringRecords)
{
    // The records' own integers stay zero while these run from 1 to 10. That does not matter,
    // since only the length is compared and an XDR int takes four bytes whatever it holds.
    int32_t vals[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    for (const char *a : kTexts) {
        for (const char *b : kTexts) {
            char *pa = const_cast<char *>(a), *pb = const_cast<char *>(b);
            twoStrRec two{pa, pb, {}};
            Writer w2;
            // With a = abcde and b null this is 12 bytes (length word, five characters, three of
            // padding), 4 for the empty text and 40 for the ints, 56 in all.
            w2.s(a).s(b).ints(vals, 10);
            ASSERT_TRUE(w2.ok);
            EXPECT_GE(xdrsize_twoStrRec(&two), w2.length());
            threeStrRec three{pa, pb, pa, {}};
            Writer w3;
            w3.s(a).s(b).s(a).ints(vals, 10);
            ASSERT_TRUE(w3.ok);
            EXPECT_GE(xdrsize_threeStrRec(&three), w3.length());
        }
    }
    EXPECT_EQ(-1, xdrsize_twoStrRec(nullptr));
    EXPECT_EQ(-1, xdrsize_threeStrRec(nullptr));
}

TEST(SizeEstimates, ListsRecord)
{
    std::vector<char *> texts;
    for (const char *t : kTexts)
        texts.push_back(const_cast<char *>(t));
    std::vector<jobId64> ids = {1, 2, 3};
    std::vector<listsEnt> ents;
    // Entry k has the first k texts as its members, all from the one texts array. The entries keep
    // its address, so texts must not grow after this.
    for (size_t k = 0; k < texts.size(); k++)
        ents.push_back(listsEnt{texts[k], 1, 2, static_cast<int32_t>(k), texts.data()});
    for (int n : {0, 1, 3, static_cast<int>(texts.size())}) {
        SCOPED_TRACE(n);
        listsRec rec{};
        // There are only three ids, so their count stops at 3 while the strings and entries go up
        // to 8.
        rec.numIds = n < 3 ? n : 3;
        rec.ids = ids.data();
        rec.numStrs = n;
        rec.strs = texts.data();
        rec.numEnts = n;
        rec.ents = ents.data();
        Writer w;
        w.ints(rec.vals, 12).i(rec.numIds);
        // A 64-bit id is counted as two words. The second can be 0 because the ids are small, and
        // only the eight bytes matter here.
        for (int k = 0; k < rec.numIds; k++)
            w.i(static_cast<int32_t>(ids[static_cast<size_t>(k)])).i(0);
        w.i(n);
        for (int k = 0; k < n; k++)
            w.s(texts[static_cast<size_t>(k)]);
        w.i(n);
        for (int k = 0; k < n; k++) {
            const listsEnt &e = ents[static_cast<size_t>(k)];
            w.s(e.name).i(e.val1).i(e.val2).i(e.numMembers);
            for (int m = 0; m < e.numMembers; m++)
                w.s(e.members[m]);
        }
        ASSERT_TRUE(w.ok);
        EXPECT_GE(xdrsize_listsRec(&rec), w.length());
    }
    EXPECT_EQ(-1, xdrsize_listsRec(nullptr));
}

TEST(SizeEstimates, NestedRecord)
{
    std::vector<nestedRecSub> subs;
    for (const char *t : kTexts)
        subs.push_back(nestedRecSub{const_cast<char *>(t), {1, 2, 3, 4, 5}});
    std::vector<nestedRecEnt> ents;
    // Entry k takes the first k of the eight subs, so the last one has seven; subs is complete by
    // now and its address stays valid.
    for (size_t k = 0; k < kTexts.size(); k++) {
        char *t = const_cast<char *>(kTexts[k]);
        nestedRecEnt e{};
        e.str1 = e.str2 = e.str3 = t;
        e.numSubs = static_cast<int32_t>(k);
        e.subs = subs.data();
        ents.push_back(e);
    }
    for (const char *text : kTexts) {
        // -1 stands for a record without the nested list: rec.sub is then null and list goes
        // unused.
        for (int n : {-1, 0, 1, static_cast<int>(ents.size())}) {
            SCOPED_TRACE(std::to_string(n) + " " + (text != nullptr ? text : "(null)"));
            nestedRecList list{{}, n, ents.data()};
            nestedRec rec{const_cast<char *>(text), {}, n < 0 ? nullptr : &list};
            Writer w;
            // The flag word tells whether the list follows. For a null text and no list the record
            // is 4 + 16 + 4 = 24 bytes.
            w.s(rec.text).ints(rec.vals, 4).i(rec.sub != nullptr ? 1 : 0);
            if (rec.sub != nullptr) {
                w.ints(list.vals, 4).i(n);
                for (int k = 0; k < n; k++) {
                    const nestedRecEnt &e = ents[static_cast<size_t>(k)];
                    w.s(e.str1).s(e.str2).s(e.str3).ints(e.vals, 18).i(e.numSubs);
                    for (int m = 0; m < e.numSubs; m++)
                        w.s(e.subs[m].text).ints(e.subs[m].vals, 5);
                }
            }
            ASSERT_TRUE(w.ok);
            EXPECT_GE(xdrsize_nestedRec(&rec), w.length());
        }
    }
    EXPECT_EQ(-1, xdrsize_nestedRec(nullptr));
}

// Jobs as the stream carries them, from the bare record to one with every list filled and long
// texts: each decoded job's estimate covers its packet.
TEST(SizeEstimates, JobRecordCoversItsPacket)
{
    std::vector<qzpeer::FakeJob> jobs(3);
    jobs[0].number = 1;
    // The reference stays good because the vector already has its three elements and does not
    // grow.
    qzpeer::FakeJob &full = jobs[1];
    full.number = 2;
    full.index = 7;
    full.name = "sim[1-100]";
    full.command = std::string(300, 'c');
    full.cwd = "/home/user1/work";
    full.exHosts = {"hosta", "hostb", "a-much-longer-host-name.example.com"};
    full.jobHosts = {"hostb", "hostc"};
    full.reasonTb = {65539, 7, 9};
    full.reasonText = "waiting";
    full.limits = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
    full.pids = {100, 101, 102};
    full.pgids = {100};
    full.counters = {1, 2, 3, 4, 5, 6, 7, 8};
    full.jobGroup = "/grp/sub";
    full.project = "proj";
    full.app = "app";
    full.userGroup = "ug";
    full.resReq = "select[mem>100] rusage[mem=10]";
    full.inFile = "in";
    full.outFile = "out";
    full.askedHosts = {"hosta", "hostb"};
    full.message = "external message";
    full.indexNames = {"idx1", "idx2"};
    // Copied only once every list is set, so that the third job differs just by its number and two
    // much longer lists, 50 exHosts and 40 reasonTb entries.
    jobs[2] = full;
    jobs[2].number = 3;
    jobs[2].exHosts.assign(50, "hostx");
    jobs[2].reasonTb.assign(40, 3);
    for (const qzpeer::FakeJob &job : jobs) {
        SCOPED_TRACE(job.number);
        std::vector<char> body = qzpeer::encodeJob(job, qzpeer::JobForm::Full, 24);
        jobInfoReply reply{};
        // The submission's fixed buffers are set up before the decode and go back through
        // submitReqFreeFixed_ at the end, separately from what the codec allocates.
        ASSERT_EQ(0, submitReqAllocFixed_(&reply.submit));
        Decoder d(Bytes(body.begin(), body.end()));
        QZMHeader h = peer(24);
        ASSERT_EQ(1, xdr_jobInfoReply(&d.x, &reply, &h));
        EXPECT_GE(xdrsize_jobInfoEntRec(reply), static_cast<int>(body.size()));
        XDR f;
        // In free mode the codec walks the record and releases what the decode allocated; it needs
        // no bytes, so the stream has neither buffer nor length, and no header is passed.
        xdrmem_create(&f, nullptr, 0, XDR_FREE);
        xdr_jobInfoReply(&f, &reply, nullptr);
        submitReqFreeFixed_(&reply.submit);
    }
}

} // namespace
