// Advance-reservation finish lines: written and read back, the readers' complaints, copies
// and releases of whole records.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "batch/events/rsvfinish.h"
#include "evtest_util.h"

namespace
{

using evtest::complaint;
using evtest::errText;
using evtest::Rec;
using evtest::writtenBy;

// Type, version and event time come first on each line; the complaints below name a record by its
// type and this time, "EVENT_ADRSV_FINISH 5".
const std::string kHead = "\"EVENT_ADRSV_FINISH\" \"8.3\" 5";
// After creator come duration and numReses, then one name and count pair per entry, here 2 pairs.
// A quote inside a quoted text is doubled, so the second name reads back as host "b".
const std::string kFull = kHead + " 1893456000 9 1001 \"alice#4\" \"alice\" \"100-200\" \"admin\" "
                                  "3600 2 \"hosta\" 2 \"host \"\"b\"\"\" 1";

TEST(RsvFinish, WrittenAndReadBack)
{
    Rec r(kFull);
    ASSERT_EQ(0, r.rc) << errText();
    const rsvFinishLog &p = r.rec.eventLog.rsvFinishLog;
    EXPECT_EQ(1893456000, p.rsvReqTime);
    EXPECT_EQ(9, p.options);
    EXPECT_EQ(1001, p.uid);
    EXPECT_STREQ("alice#4", p.rsvId);
    EXPECT_STREQ("admin", p.creator);
    EXPECT_EQ(3600, p.duration);
    ASSERT_EQ(2, p.numReses);
    EXPECT_STREQ("host \"b\"", p.alloc[1].resName);
    EXPECT_EQ(1, p.alloc[1].count);
    // Writing the parsed record must give the same bytes, with the inner quotes doubled again,
    // plus the newline that ends a record.
    EXPECT_EQ(kFull + "\n", writtenBy([&](FILE *f) { return qzb_puteventrec(f, &r.rec); }));

    // No hosts: no entries written, none read.
    Rec none(kHead + " 1 0 0 \"a#0\" \"a\" \"1-2\" \"c\" 0 0");
    ASSERT_EQ(0, none.rc) << errText();
    EXPECT_EQ(nullptr, none.rec.eventLog.rsvFinishLog.alloc);
    // A negative count reads no entries and allocates nothing.
    Rec negative(kHead + " 1 0 0 \"a#0\" \"a\" \"1-2\" \"c\" 0 -3 \"x\" 1");
    ASSERT_EQ(0, negative.rc) << errText();
    // The count stays as read even though alloc is null, so code that walks alloc must not take a
    // nonzero count as proof of entries.
    EXPECT_EQ(-3, negative.rec.eventLog.rsvFinishLog.numReses);
    EXPECT_EQ(nullptr, negative.rec.eventLog.rsvFinishLog.alloc);
}

TEST(RsvFinish, ComplaintsOfBadLines)
{
    const std::string afterCreator = kHead + " 1 0 0 \"a#0\" \"a\" \"1-2\" \"c\"";
    // The second entry has its name but no count. The reader fails with 46, yet "h2" is already
    // stored in alloc[1], so a failed read can leave a partly filled record.
    const std::string noCount = kHead + " 1 0 0 \"a#0\" \"a\" \"1-2\" \"c\" 0 2 \"h1\" 1 \"h2\"";
    const std::string short3 = kHead + " 1 0";
    const std::string noCreator = kHead + " 1 0 0 \"a#0\" \"a\" \"1-2\"";
    // 2000000000 still fits a 32-bit int, so the number itself parses; it is refused because one
    // pair follows it.
    const std::string huge = kHead + " 1 0 0 \"a#0\" \"a\" \"1-2\" \"c\" 0 2000000000 \"h\" 1";
    // Positions count from 1, so a line that runs out is reported one past its last character. The
    // first three fields are read as a group: short3 is reported where that group starts, past the
    // head and a blank, hence size + 2.
    const int end = static_cast<int>(afterCreator.size()) + 1;
    evtest::runReaderCases({
        {afterCreator, 46, complaint("EVENT_ADRSV_FINISH 5", end, 1, ": duration numReses"),
         nullptr},
        {noCount, 46,
         complaint("EVENT_ADRSV_FINISH 5", static_cast<int>(noCount.size()) + 1, 1,
                   ": alloc[1].count"),
         [](const logRec &r) { EXPECT_STREQ("h2", r.eventLog.rsvFinishLog.alloc[1].resName); }},
        {short3, 46,
         complaint("EVENT_ADRSV_FINISH 5", static_cast<int>(kHead.size()) + 2, 3,
                   ": First 3 fields: rsvReqTime options uid"),
         nullptr},
        {noCreator, 46, "", nullptr},
        // A count the line cannot hold is refused before anything is allocated for it.
        {huge, 46, "", [](const logRec &r) { EXPECT_EQ(nullptr, r.eventLog.rsvFinishLog.alloc); }},
    });
    rsvFinishLog p{};
    // A null argument gives 54, distinct from the 46 of a malformed line.
    EXPECT_EQ(54, readRsvFinish(nullptr, &p));
    EXPECT_EQ(54, readRsvFinish(" 1 2 3", nullptr));
}

TEST(RsvFinish, WriterTruncatesWideTimesAndRefusesBrokenLines)
{
    logRec rec{};
    rec.type = EVENT_ADRSV_FINISH;
    strcpy(rec.version, "8.3");
    rec.eventTime = 5;
    rsvFinishLog &p = rec.eventLog.rsvFinishLog;
    // String literals stand in for heap texts here, so this record must not be passed to a release
    // function.
    p.rsvId = const_cast<char *>("a#0");
    // Only the low 32 bits are written: 4294967296 + 7 comes out as 7.
    p.duration = (int64_t{1} << 32) + 7;
    const std::string line = writtenBy([&](FILE *f) { return qzb_puteventrec(f, &rec); });
    EXPECT_EQ(kHead + " 0 0 0 \"a#0\" \"\" \"\" \"\" 7 0\n", line);
    // A newline inside a text would split the record over two lines, so the writer returns 35 and
    // leaves nothing in the file.
    p.creator = const_cast<char *>("two\nlines");
    int rc = 0;
    EXPECT_EQ("", writtenBy([&](FILE *f) { return writeRsvFinish(f, &p); }, &rc));
    EXPECT_EQ(35, rc);
    p.creator = nullptr;
    p.numReses = 1; // an array missing for its count
    EXPECT_EQ("", writtenBy([&](FILE *f) { return writeRsvFinish(f, &p); }, &rc));
    EXPECT_EQ(35, rc);
    EXPECT_EQ(54, writeRsvFinish(nullptr, &p));
    writtenBy([&](FILE *f) { return writeRsvFinish(f, nullptr); }, &rc);
    EXPECT_EQ(54, rc);
}

TEST(RsvFinish, CopiesAndReleases)
{
    Rec r(kFull);
    ASSERT_EQ(0, r.rc);
    free(r.rec.eventLog.rsvFinishLog.creator);
    // Cleared after the free, so that neither the copy nor a later release touches the freed text.
    r.rec.eventLog.rsvFinishLog.creator = nullptr;
    logRec *copy = copyRsvFinishLogRec(&r.rec);
    ASSERT_NE(nullptr, copy);
    const rsvFinishLog &c = copy->eventLog.rsvFinishLog;
    EXPECT_STREQ("", c.creator); // a missing text copies as an empty one
    EXPECT_STREQ("alice#4", c.rsvId);
    // The copy owns its own texts; releasing it leaves the source record intact.
    EXPECT_NE(r.rec.eventLog.rsvFinishLog.rsvId, c.rsvId);
    EXPECT_STREQ("hosta", c.alloc[0].resName);
    EXPECT_EQ(EVENT_ADRSV_FINISH, copy->type);
    EXPECT_STREQ("8.3", copy->version);
    freeRsvFinishLogRec(copy);
    EXPECT_EQ(nullptr, copyRsvFinishLogRec(nullptr));

    logRec other{};
    other.type = EVENT_JOB_FINISH;
    freeRsvFinishLogRec(&other); // another type: left alone (it is not even on the heap)
    freeRsvFinishLogRec(nullptr);
    freeRsvFinishLog(nullptr);
}

} // namespace
