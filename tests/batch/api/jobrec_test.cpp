// Job-information records: the head, job records across reply versions, the brief form, the
// selected-field reply, host usage entries and malformed packets.
#include <gtest/gtest.h>

#include <cstddef>
#include <string>

#include "batch/api/hostrec.h"
#include "batch/api/jobrec.h"
#include "subrec_testutil.h"

using namespace subtest;

namespace
{

// A job with something in every part, owning what it points to.
struct Job : Submission {
    jobInfoReply r{};
    // Both arrays are as long as the single count numLoadThresholds, so they have to grow
    // together.
    float sched[2] = {1.5f, 2.5f}, stop[2] = {3.5f, 4.5f};
    int reasonTb[3] = {7, 8, 9};
    char *exHosts[2];
    jobUserEnt user0{}, user1{};
    jobUserEnt *users[2] = {&user0, &user1};
    char *jobTexts[2];
    float floats[3] = {0.5f, 1.0f, 2.0f};
    jobFloatEnt floatEnt{};
    char *jobHosts[1];
    HostRusage usage[3] = {};
    pidInfo pids[1] = {{100, 1, 100, 5}};
    int pgids[1] = {100};

    Job()
    {
        // The high 32 bits hold the array index and the low 32 bits the job number: index 4,
        // number 321. A version 4 reply keeps only the low half and gives back 321.
        r.jobId = (int64_t{4} << 32) | 321;
        r.type = 1;
        r.groupText1 = own("g1");
        r.groupText2 = own("g2");
        // Each counter gets a value of its own, 10 for the first and 23 for counter[13], so a lost
        // or shifted counter shows up in the comparisons.
        for (int i = 0; i < JOBINFO_COUNTERS; i++)
            r.counter[i] = 10 + i;
        r.status = 4;
        r.reasons = 0x11;
        r.subreasons = 2;
        r.startTime = 1000;
        r.endTime = 2000;
        r.cpuTime = 1.25f;
        exHosts[0] = own("ex1");
        exHosts[1] = own("ex2");
        r.numExHosts = 2;
        r.exHosts = exHosts;
        r.numLoadThresholds = 2;
        r.loadSched = sched;
        r.loadStop = stop;
        r.numReasons = 3;
        r.reasonTb = reasonTb;
        r.userId = 501;
        strcpy(r.user, "alice");
        req.jobName = own("myjob");
        req.queue = own("normal");
        req.submitTime = 900;
        put(req.fromHost, "subhost");
        put(req.cwd, "/work");
        req.rLimits[1] = 4096;
        req.rLimits[9] = 60;
        r.submit = req;
        r.exitStatus = 256;
        r.execUid = 502;
        r.execHome = own("/home/a");
        r.execCwd = own("/tmp");
        r.execUsername = own("alice2");
        r.jobTimeA = 11;
        r.jobIntA = 12;
        r.usageTime = 13;
        // The third value, utime, is negative on purpose: the copy into a jobInfoEnt has to turn
        // -5 into 0 while stime stays 7.
        r.runRusage = {100, 200, -5, 7, 1, pids, 1, pgids, 0};
        r.jobTimeB = 14;
        r.jobTimeC = 15;
        r.jobIntB = 16;
        r.jobTimeD = 17;
        // All 16 bits are set, so a codec that widened the value with its sign would give -1
        // instead of 65535.
        r.jobShort = 0xFFFF;
        r.priority = 50;
        user0 = {own("msg0"), 1, 0, 2, 3, 4, own("u0")};
        user1 = {own("msg1"), 5, 0, 6, 7, 8, own("u1")};
        r.numUserEntries = 2;
        r.userEntries = users;
        r.jobIntC = 18;
        r.reasonText = own("why");
        r.jobIntD = 19;
        r.jobFloatA = 2.5f;
        r.jobIntE = 20;
        r.jobTextA = own("ta");
        r.jobTextB = own("tb");
        r.jobTimeE = 21;
        jobTexts[0] = own("jt0");
        jobTexts[1] = own("jt1");
        r.numJobTexts = 2;
        r.jobTexts = jobTexts;
        r.jobFloatB = 3.0f;
        r.jobFloatC = 4.0f;
        r.jobFloatD = 5.0f;
        r.runTime = 22;
        floatEnt = {own("mem"), 3, 9, floats};
        r.numFloatEntries = 1;
        r.floatEntries = &floatEnt;
        r.jobIntF = 23;
        r.jobIntG = 24;
        r.jobTimeF = 25;
        r.jobTimeG = 26;
        jobHosts[0] = own("jh0");
        r.numJobHosts = 1;
        r.jobHosts = jobHosts;
        r.jobTextC = own("tc");
        r.jobIntH = 27;
        // Only the first entry is fit to travel. The second is spoilt by its host name alone and
        // the third by its -1 alone, so each reason for dropping an entry is tried separately.
        usage[0] = {own("h1"), 5, 6, 7, 8, {0, own("stamp"), nullptr}};
        usage[1] = {own("NULL"), 5, 6, 7, 8, {0, own("stamp"), nullptr}};
        usage[2] = {own("h3"), -1, 6, 7, 8, {0, own("stamp"), nullptr}};
        r.numHostRusage = 3;
        r.hostRusage = usage;
    }
};

// A process-wide style record a test decodes into, released whole at the end.
struct Reader {
    jobInfoReply r{};
    // Holds the version of the latest read, because the destructor needs a header to release the
    // record with.
    QZMHeader hdr = peer(24);
    // The submission inside the reply needs its fixed parts before anything is decoded into it.
    // EXPECT is used because the ASSERT macros return from the function, which a constructor does
    // not allow.
    Reader() { EXPECT_EQ(submitReqAllocFixed_(&r.submit), 0); }
    ~Reader()
    {
        // The decoded record goes first and the fixed parts after it, the reverse of the order in
        // which they were set up.
        xdr_freeRecord(xdrCodecOf<xdr_jobInfoReply>, &r, &hdr);
        submitReqFreeFixed_(&r.submit);
    }
    // A copy would hold the same pointers, and both destructors would free them.
    Reader(const Reader &) = delete;
    Reader &operator=(const Reader &) = delete;
    int read(const Bytes &wire, int version)
    {
        // Set before decoding, so that even a read that fails is released at the version it was
        // tried with.
        hdr = peer(version);
        return decodeFrom(xdr_jobInfoReply, wire, &r, version);
    }
};

// Encodes a full job at version 24 and decodes it into a separate record, then samples fields from
// the start of the reply to its end, so a codec step out of order shifts what follows and is
// noticed.
TEST(JobInfoReply, CurrentVersionCarriesEveryPart)
{
    Job j;
    Bytes wire = encodeOf(xdr_jobInfoReply, &j.r, 24);
    Reader rd;
    // Stops the test here on failure, since the checks below index lists that a failed read leaves
    // null.
    ASSERT_EQ(rd.read(wire, 24), 1);
    const jobInfoReply &r = rd.r;
    EXPECT_EQ(r.jobId, j.r.jobId);
    EXPECT_STREQ(r.user, "alice");
    EXPECT_STREQ(r.exHosts[1], "ex2");
    EXPECT_EQ(r.loadStop[1], 4.5f);
    EXPECT_EQ(r.reasonTb[2], 9);
    EXPECT_STREQ(r.submit.jobName, "myjob");
    EXPECT_STREQ(r.submit.fromHost, "subhost");
    EXPECT_EQ(r.execUid, 502);
    EXPECT_EQ(r.runRusage.pidInfo[0].pid, 100);
    EXPECT_EQ(r.jobShort, 0xFFFF);
    EXPECT_STREQ(r.userEntries[1]->userName, "u1");
    EXPECT_EQ(r.userEntries[1]->time, 7);
    EXPECT_STREQ(r.jobTexts[1], "jt1");
    EXPECT_EQ(r.counter[13], 23);
    EXPECT_EQ(r.floatEntries[0].values[2], 2.0f);
    EXPECT_STREQ(r.jobHosts[0], "jh0");
    EXPECT_STREQ(r.jobTextC, "tc");
    EXPECT_EQ(r.jobIntH, 27);
    // "NULL" and a negative memory value are not sent; the count says so.
    ASSERT_EQ(r.numHostRusage, 1);
    EXPECT_STREQ(r.hostRusage[0].host, "h1");
}

// Encodes and decodes the same full job at versions 4, 2 and 18. Each version has a fresh Reader,
// so no value can be left over from another one; the job itself has other values in these fields,
// so a default can only come from the older form.
TEST(JobInfoReply, OlderRepliesGetTheDefaults)
{
    Job j;
    {
        Reader rd;
        ASSERT_EQ(rd.read(encodeOf(xdr_jobInfoReply, &j.r, 4), 4), 1);
        const jobInfoReply &r = rd.r;
        EXPECT_EQ(r.type, 1);
        EXPECT_EQ(r.groupText1, nullptr);
        EXPECT_EQ(r.groupText2, nullptr);
        for (int c : r.counter)
            EXPECT_EQ(c, 0);
        // The job says 50. Defaults of -1 and "" also prove that the decoder writes them, as the
        // Reader starts out zeroed.
        EXPECT_EQ(r.priority, -1);
        EXPECT_EQ(r.jobId, 321); // index 0
        EXPECT_EQ(r.jobTimeB, 0);
        EXPECT_EQ(r.jobTimeC, 0);
        EXPECT_EQ(r.jobTimeD, 0);
        EXPECT_EQ(r.jobTimeA, 11);
        EXPECT_EQ(r.exitStatus, 256);
        EXPECT_EQ(r.jobFloatA, -1.0f);
        EXPECT_EQ(r.jobIntE, -1);
        EXPECT_EQ(r.jobIntH, -1);
        EXPECT_STREQ(r.jobTextC, "");
    }
    {
        Reader rd;
        ASSERT_EQ(rd.read(encodeOf(xdr_jobInfoReply, &j.r, 2), 2), 1);
        EXPECT_EQ(rd.r.exitStatus, 0);
        // Version 2 carries no separate execution user: the result is the submitting user's id
        // 501, not the 502 set in the job.
        EXPECT_EQ(rd.r.execUid, 501);
        EXPECT_STREQ(rd.r.execHome, "");
        EXPECT_STREQ(rd.r.execCwd, "");
        EXPECT_STREQ(rd.r.execUsername, "");
        EXPECT_EQ(rd.r.jobTimeA, 0);
    }
    {
        Reader rd;
        ASSERT_EQ(rd.read(encodeOf(xdr_jobInfoReply, &j.r, 18), 18), 1);
        // At version 18 eight counters travel: counter[7] arrives as 17, while counter[8] is 0
        // although the job holds 18.
        for (int i = 0; i < JOBINFO_COUNTERS; i++)
            EXPECT_EQ(rd.r.counter[i], i < 8 ? 10 + i : 0) << i;
        EXPECT_EQ(rd.r.jobFloatD, 5.0f);
        EXPECT_EQ(rd.r.numHostRusage, 0);
        jobInfoEnt ent{};
        // The marker 99 shows which counters the copy writes. For a version 18 reply it stores the
        // first eight and leaves the rest as the caller had them, so a caller wanting zeros must
        // clear the entry beforehand.
        for (int &c : ent.counter)
            c = 99;
        ASSERT_EQ(jobInfoReplyToEnt_(&ent, &rd.r, 18, 0), 0);
        for (int i = 0; i < JOBINFO_COUNTERS; i++)
            EXPECT_EQ(ent.counter[i], i < 8 ? 10 + i : 99) << i;
        freeJobInfoEnt_(&ent);
    }
}

// At version 8 a user entry carries a numeric id that the reader has to turn into a name. The ids
// are chosen so that the lookup finds no account; on a machine that had both, the test would not
// hold.
TEST(JobInfoReply, VersionEightMapsUserEntryIdsToNames)
{
    Job j;
    j.user0.userId = 2147480000; // nobody's
    j.user1.userId = 2147480001;
    Bytes wire = encodeOf(xdr_jobInfoReply, &j.r, 8);
    Reader rd;
    // One id without a name fails the whole reply, and the entry list is released and left null
    // rather than half filled.
    EXPECT_EQ(rd.read(wire, 8), 0);
    EXPECT_EQ(rd.r.userEntries, nullptr);
    // From version 9 the names travel.
    Reader named;
    // The same unknown ids do no harm here, because no lookup is needed.
    ASSERT_EQ(named.read(encodeOf(xdr_jobInfoReply, &j.r, 9), 9), 1);
    EXPECT_STREQ(named.r.userEntries[0]->userName, "u0");
}

// The type field selects the form: the same xdr_jobInfoReply call writes and reads the shorter
// layout once type is JOBINFO_TYPE_BRIEF.
TEST(JobInfoReply, BriefFormCarriesOnlyItsFields)
{
    Job j;
    j.r.type = JOBINFO_TYPE_BRIEF;
    j.r.submit.dependCond = j.own("done(1)");
    j.r.submit.timeEvent = j.own("te");
    Bytes wire = encodeOf(xdr_jobInfoReply, &j.r, 24);
    Reader rd;
    ASSERT_EQ(rd.read(wire, 24), 1);
    const jobInfoReply &r = rd.r;
    EXPECT_EQ(r.type, JOBINFO_TYPE_BRIEF);
    EXPECT_EQ(r.jobId, j.r.jobId);
    EXPECT_EQ(r.jobTimeD, 17);
    // The count arrives without its list, so in a brief reply numExHosts must not be used to index
    // exHosts, which is null.
    EXPECT_EQ(r.numExHosts, 2);
    EXPECT_EQ(r.exHosts, nullptr);
    EXPECT_STREQ(r.user, "alice");
    EXPECT_STREQ(r.submit.dependCond, "done(1)");
    EXPECT_STREQ(r.submit.jobName, "myjob");
    EXPECT_EQ(r.submit.submitTime, 900);
    EXPECT_EQ(r.execHome, nullptr);
    EXPECT_EQ(r.runRusage.pidInfo, nullptr);
    EXPECT_EQ(r.numHostRusage, 0);

    // The brief codec alone is the part after the type and counters.
    Bytes alone = encodeOf(xdr_jobInfoBrief, &j.r, 24);
    // Compares the last alone.size() bytes of the full reply with the output of the brief codec,
    // which leaves the type and counters in front out of the comparison.
    EXPECT_EQ(Bytes(wire.end() - static_cast<long>(alone.size()), wire.end()), alone);
}

// Cuts the reply at each length from 0 to one byte short of complete. One Reader serves all the
// reads, so pointers left behind by a failed read would be met again by the next read or by the
// destructor.
TEST(JobInfoReply, EveryTruncationFailsAndReleasesWhatItRead)
{
    Job j;
    Bytes wire = encodeOf(xdr_jobInfoReply, &j.r, 24);
    Reader rd;
    for (size_t n = 0; n < wire.size(); n++) {
        ASSERT_EQ(rd.read(Bytes(wire.begin(), wire.begin() + static_cast<long>(n)), 24), 0) << n;
        // Lists must be null and counts zero after a failure, or a later release would walk freed
        // or unread entries.
        EXPECT_EQ(rd.r.exHosts, nullptr);
        EXPECT_EQ(rd.r.numUserEntries, 0);
    }
    // The uncut reply still decodes into the same record, so the failures have not spoilt it.
    ASSERT_EQ(rd.read(wire, 24), 1);
}

// Overwrites list counts inside a valid reply, so that all bytes before the count decode normally
// and the refusal comes from the count itself.
TEST(JobInfoReply, CountsBeyondTheBodyAreRefused)
{
    Job j;
    Bytes wire = encodeOf(xdr_jobInfoReply, &j.r, 24);
    // numExHosts, numLoadThresholds, numReasons follow cpuTime; the user-entry count follows
    // the priority.
    Bytes counts = words({2, 2, 3, 501});
    // The priority 50 is included only to make the pattern easier to find; the count of 2 is the
    // word after it.
    Bytes entries = words({50, 2});
    for (const Bytes &pattern : {counts, entries}) {
        size_t at = find(wire, pattern);
        ASSERT_NE(at, std::string::npos);
        // For the first pattern the words at 0, 4 and 8 are the three counts, and the limit of 12
        // keeps the user id 501 untouched. For the second, the shift of 4 below skips the
        // priority, so the count and then the word following it are overwritten.
        for (size_t word = 0; word + 4 <= pattern.size() && word < 12; word += 4) {
            // The largest positive int, a value that is -1 when read as int, and 1048576, which is
            // a plausible int but still more entries than the body can hold.
            for (uint32_t huge : {0x7FFFFFFFu, 0xFFFFFFFFu, 0x00100000u}) {
                Bytes bad = wire;
                size_t p = at + word + (pattern == entries ? 4 : 0);
                // XDR integers have their highest byte first, so 0x00100000 is stored as 00 10 00
                // 00.
                for (int k = 0; k < 4; k++)
                    bad[p + static_cast<size_t>(k)] = static_cast<uint8_t>(huge >> (24 - 8 * k));
                Reader rd;
                EXPECT_EQ(rd.read(bad, 24), 0);
            }
        }
    }
}

TEST(JobInfoReply, HostNamesLongerThanTheirBuffersAreRefused)
{
    Job j;
    std::string host65(65, 'x');
    j.exHosts[1] = j.own(host65);
    // The encoder is called directly because the return value of a refused encode is what matters
    // here.
    Encoder e(1 << 16);
    QZMHeader h = peer(24);
    EXPECT_EQ(xdr_jobInfoReply(&e.x, &j.r, &h), 0); // the encoder keeps the bound too
    // Written by hand: the wire says 65 characters.
    j.exHosts[1] = j.own("ex2");
    Bytes wire = encodeOf(xdr_jobInfoReply, &j.r, 24);
    Bytes ex2 = xstr("ex2");
    size_t at = find(wire, ex2);
    ASSERT_NE(at, std::string::npos);
    // Splices the long name in place of "ex2": the bytes before it, the new string, then the bytes
    // after the old one. The 8 bytes of "ex2" (length and padded text) become 72, and everything
    // else stays valid.
    Bytes bad(wire.begin(), wire.begin() + static_cast<long>(at));
    append(bad, xstr(host65));
    bad.insert(bad.end(), wire.begin() + static_cast<long>(at + ex2.size()), wire.end());
    Reader rd;
    EXPECT_EQ(rd.read(bad, 24), 0);
}

// Fills a jobInfoEnt from a version 4 reply and then from a version 24 one. The version passed
// must be the one the reply was decoded at, since it decides whether limits are scaled: 4096
// becomes 4 at version 4 and stays 4096 at 24.
TEST(JobInfoEnt, CopyScalesOldLimitsAndOwnsItsLists)
{
    Job j;
    Reader rd;
    ASSERT_EQ(rd.read(encodeOf(xdr_jobInfoReply, &j.r, 4), 4), 1);
    jobInfoEnt ent{};
    ASSERT_EQ(jobInfoReplyToEnt_(&ent, &rd.r, 4, 1), 0);
    EXPECT_EQ(ent.submit.rLimits[1], 4);  // size limit in KB
    EXPECT_EQ(ent.submit.rLimits[9], 60); // run limit untouched
    EXPECT_EQ(ent.runRusage.utime, 0);    // negative becomes 0
    EXPECT_EQ(ent.runRusage.stime, 7);
    EXPECT_EQ(ent.submitTime, 900);
    EXPECT_STREQ(ent.cwd, "/work");
    EXPECT_EQ(ent.numJobTexts, 0);
    EXPECT_EQ(ent.jobTexts, nullptr);

    Reader now;
    ASSERT_EQ(now.read(encodeOf(xdr_jobInfoReply, &j.r, 24), 24), 1);
    // Refills the same entry with no release in between, so values from the older reply must be
    // replaced, not kept.
    ASSERT_EQ(jobInfoReplyToEnt_(&ent, &now.r, 24, 1), 0);
    EXPECT_EQ(ent.submit.rLimits[1], 4096);
    ASSERT_EQ(ent.numJobTexts, 2);
    // The entry has its own array, but the strings in it are those of the reply. The reply must
    // therefore outlive the entry, and freeJobInfoEnt_ must leave the strings to the Reader.
    EXPECT_NE(ent.jobTexts, now.r.jobTexts);
    EXPECT_EQ(ent.jobTexts[1], now.r.jobTexts[1]);
    EXPECT_EQ(ent.numFloatEntries, 1);
    EXPECT_EQ(ent.runRusage.pidInfo[0].pgid, 100);
    EXPECT_NE(ent.runRusage.pidInfo, now.r.runRusage.pidInfo);
    EXPECT_EQ(ent.jobIntH, 27);
    freeJobInfoEnt_(&ent);
}

// The list of row numbers decides which fields are coded and in what order. It is not sent itself,
// so both sides must hold the same list.
TEST(JobInfoQueryReply, HandlersRunInTheListsOrder)
{
    Job j;
    const int all[] = {0, 1, 2, 3, 4, 5, 6};
    // Row 3, the submission, differs between these versions: 23 sends it whole, 24 sends a shorter
    // form.
    for (int version : {23, 24}) {
        jobInfoQueryReply out{7, all, &j.r};
        Bytes wire = encodeOf(xdr_jobInfoQueryReply, &out, version);
        Reader rd;
        jobInfoQueryReply in{7, all, &rd.r};
        ASSERT_EQ(decodeFrom(xdr_jobInfoQueryReply, wire, &in, version), 1) << version;
        EXPECT_EQ(rd.r.jobId, j.r.jobId);
        EXPECT_EQ(rd.r.status, 4);
        EXPECT_STREQ(rd.r.user, "alice");
        EXPECT_STREQ(rd.r.submit.jobName, "myjob");
        EXPECT_STREQ(rd.r.submit.fromHost, "subhost");
        ASSERT_EQ(rd.r.numExHosts, 2);
        EXPECT_STREQ(rd.r.exHosts[0], "ex1");
        EXPECT_EQ(rd.r.reasons, 0x11);
        // Only the whole submission carries the working directory.
        EXPECT_STREQ(rd.r.submit.cwd, version == 23 ? "/work" : "");
    }
    // Row 6 is reasons and row 1 is status, so the output is 0x11 and then 4, with nothing else
    // around them.
    const int reversed[] = {6, 1};
    jobInfoQueryReply out{2, reversed, &j.r};
    EXPECT_EQ(hexOf(encodeOf(xdr_jobInfoQueryReply, &out, 24)), hexOf(words({0x11, 4})));
    // The rows end at 6. Row 7 is refused even though the body has a word left for it.
    const int seven[] = {1, 7};
    Reader rd;
    jobInfoQueryReply bad{2, seven, &rd.r};
    EXPECT_EQ(decodeFrom(xdr_jobInfoQueryReply, words({4, 0}), &bad, 24), 0);
    // Host names without their count first, a repeated count, and a count beyond the body.
    const int hostsTwice[] = {4, 5, 4, 5};
    jobInfoQueryReply twice{4, hostsTwice, &rd.r};
    // Row 4 is the host count and row 5 the names. The body reads 1, "a", 2, "b", "c": the second
    // count has to replace the one-entry list, or "c" would be written past its end.
    Bytes two = words({1});
    append(two, xstr("a"));
    append(two, words({2}));
    append(two, xstr("b"));
    append(two, xstr("c"));
    ASSERT_EQ(decodeFrom(xdr_jobInfoQueryReply, two, &twice, 24), 1);
    EXPECT_STREQ(rd.r.exHosts[1], "c");
    const int hosts[] = {4, 5};
    jobInfoQueryReply huge{2, hosts, &rd.r};
    // The count claims 268435456 names while the body holds just "A". On refusal numExHosts drops
    // from the 2 of the previous read to 0.
    EXPECT_EQ(decodeFrom(xdr_jobInfoQueryReply, words({0x10000000, 1, 0x41000000}), &huge, 24), 0);
    EXPECT_EQ(rd.r.numExHosts, 0);
}

// A field is looked up by its offset in jobInfoReply, and the result is the row number used in the
// lists above. A field without a row, such as cpuTime, gives -1.
TEST(JobInfoQueryReply, FieldKeysFindTheirRows)
{
    EXPECT_EQ(findJobFieldIndex_(static_cast<int>(offsetof(jobInfoReply, jobId))), 0);
    EXPECT_EQ(findJobFieldIndex_(static_cast<int>(offsetof(jobInfoReply, submit))), 3);
    EXPECT_EQ(findJobFieldIndex_(static_cast<int>(offsetof(jobInfoReply, reasons))), 6);
    EXPECT_EQ(findJobFieldIndex_(static_cast<int>(offsetof(jobInfoReply, cpuTime))), -1);
}

struct Head {
    // Job 10 with index 3 and job 11 without an index, so the two halves of an id can be told
    // apart on the wire.
    jobId64 ids[2] = {(int64_t{3} << 32) | 10, 11};
    char h1[8] = "hostA", h2[8] = "hostB";
    // These pointers lead into the same object, so a Head must be used in place; a copy would
    // still point at the original.
    char *hosts[2] = {h1, h2};
    char c1[8] = "clu1", ch1[8] = "m1", ch2[8] = "m2";
    char *clusterNames[1] = {c1};
    int numClusterHosts[1] = {2};
    char *cluHosts[2] = {ch1, ch2};
    char **clusterHosts[1] = {cluHosts};
    jobInfoHead head{2, ids, 2, hosts, 1, clusterNames, numClusterHosts, clusterHosts};
};

TEST(JobInfoHead, WireOrderAndVersionGates)
{
    Head h;
    Bytes v24 = encodeOf(xdr_jobInfoHead, &h.head, 24);
    // The job count and host count come first, then the low halves of the job ids.
    Bytes expect = words({2, 2, 10, 11});
    append(expect, xstr("hostA"));
    append(expect, xstr("hostB"));
    // The high halves, 3 and 0, follow the host names, and then the cluster count of 1. An older
    // reader can thus stop before them.
    append(expect, words({3, 0, 1}));
    append(expect, xstr("clu1"));
    append(expect, words({2}));
    append(expect, xstr("m1"));
    append(expect, xstr("m2"));
    EXPECT_EQ(hexOf(v24), hexOf(expect));

    jobInfoHead got{};
    QZMHeader hdr = peer(24);
    ASSERT_EQ(decodeFrom(xdr_jobInfoHead, v24, &got, 24), 1);
    EXPECT_EQ(got.jobIds[0], h.ids[0]);
    EXPECT_STREQ(got.hostNames[1], "hostB");
    EXPECT_STREQ(got.clusterHosts[0][1], "m2");
    xdr_freeRecord(xdrCodecOf<xdr_jobInfoHead>, &got, &hdr);

    // At version 7 neither the high halves nor the clusters are carried: job 10 loses its index 3
    // and the cluster count is 0.
    Bytes v7 = encodeOf(xdr_jobInfoHead, &h.head, 7);
    ASSERT_EQ(decodeFrom(xdr_jobInfoHead, v7, &got, 7), 1);
    EXPECT_EQ(got.jobIds[0], 10);
    EXPECT_EQ(got.numClusters, 0);

    for (size_t n = 0; n < v24.size(); n++) {
        jobInfoHead cut{};
        EXPECT_EQ(decodeFrom(xdr_jobInfoHead,
                             Bytes(v24.begin(), v24.begin() + static_cast<long>(n)), &cut, 24),
                  0);
        // A head cut short may already own some lists, so it is released after the failed decode
        // as well.
        xdr_freeRecord(xdrCodecOf<xdr_jobInfoHead>, &cut, &hdr);
    }
    jobInfoHead huge{};
    EXPECT_EQ(decodeFrom(xdr_jobInfoHead, words({0x7FFFFFFF, 0}), &huge, 24), 0);
    // No jobs and one host, whose name of 65 characters is refused.
    Bytes longHost = words({0, 1});
    append(longHost, xstr(std::string(65, 'h')));
    EXPECT_EQ(decodeFrom(xdr_jobInfoHead, longHost, &huge, 24), 0);
}

// The decoder starts from two null pointers and allocates the head and the groups itself; the
// release has to free both and clear the pointers.
TEST(JobInfoHead, WithGroupsAllocatesBothParts)
{
    Head h;
    groupInfoReply groups{0, nullptr};
    jobInfoHeadGroups out{&h.head, &groups};
    Bytes wire = encodeOf(xdr_jobInfoHeadGroups, &out, 24);
    jobInfoHeadGroups in{};
    ASSERT_EQ(decodeFrom(xdr_jobInfoHeadGroups, wire, &in, 24), 1);
    ASSERT_NE(in.head, nullptr);
    ASSERT_NE(in.groups, nullptr);
    EXPECT_EQ(in.head->numJobs, 2);
    EXPECT_EQ(in.groups->numGroups, 0);
    QZMHeader hdr = peer(24);
    xdr_freeRecord(xdrCodecOf<xdr_jobInfoHeadGroups>, &in, &hdr);
    EXPECT_EQ(in.head, nullptr);
}

} // namespace
