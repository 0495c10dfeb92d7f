// The record writer and dispatch, and host lists: what each type code writes, the header, and
// grouping and expanding host names.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "batch/api/qzberr.h"
#include "batch/events/evfile.h"
#include "batch/events/hostlist.h"
#include "evtest_util.h"

namespace
{

using evtest::golden;
using evtest::ReadRecord;
using evtest::writtenBy;

// Captures what the event writer puts on a stream and compares it, byte for byte, with the
// expected text: which type codes it refuses or passes over, and how a line read into a record
// comes out again. Reading into a caller's record is checked for a type that has no field reader.
// Host lists are written plain or grouped, and expanded in place through a count and an array that
// the Hosts helper owns. Grouping depends on the global eventOptions and expansion on the global
// eventVersion, so the host list tests set these before the calls.
TEST(PutEventRec, TypesThatWriteNothingAndTypesThatAreRefused)
{
    for (int type : {55, 57, 68, 69, 70, 71}) {
        logRec rec{};
        rec.type = type;
        // Starts nonzero so that the check for 0 proves the call itself clears qzberrno on
        // success.
        qzberrno = 99;
        int rc = -1;
        EXPECT_EQ(writtenBy([&](FILE *f) { return qzb_puteventrec(f, &rec); }, &rc), "") << type;
        EXPECT_EQ(rc, 0) << type;
        EXPECT_EQ(qzberrno, 0) << type;
    }
    // Codes outside 1 to 71 are refused like some within it. Of the codes without a name, 57 alone
    // is passed over with success; 58 has a name and is refused all the same.
    for (int type : {31, 33, 56, 58, 66, 67, 0, 72, -3}) {
        logRec rec{};
        rec.type = type;
        int rc = 0;
        EXPECT_EQ(writtenBy([&](FILE *f) { return qzb_puteventrec(f, &rec); }, &rc), "") << type;
        EXPECT_EQ(rc, -1) << type;
        EXPECT_EQ(qzberrno, 45) << type;
    }
}

TEST(PutEventRec, WholeLineReadsBackThroughTheHeaderAndDispatch)
{
    const std::string line = golden("JOB_MODIFY2", "full-7.06");
    evtest::UnitForLimits none(-1);
    ReadRecord r(line);
    ASSERT_EQ(r.rc, 0) << evtest::errText();
    int rc = -1;
    // The writer ends the line itself, so the expected text is the line as read plus one newline.
    EXPECT_EQ(writtenBy([&](FILE *f) { return qzb_puteventrec(f, &r.rec); }, &rc), line + "\n");
    EXPECT_EQ(rc, 0);

    logRec copy{};
    ASSERT_EQ(qzb_readeventrecord(line.c_str(), &copy), 0);
    EXPECT_STREQ(copy.eventLog.jobModLog.queue, "short");
    // Freeing also clears the pointers it releases, which the check on queue relies on.
    freeLogRec(&copy);
    EXPECT_EQ(copy.eventLog.jobModLog.queue, nullptr);
}

TEST(PutEventRec, AVersionThatWouldBreakTheHeaderIsRefused)
{
    ReadRecord r(golden("JOB_MODIFY2", "zero-7.06"));
    ASSERT_EQ(r.rc, 0);
    // The version stands between quotes on a single line, so a quote or a newline in it would
    // break the framing. The writer refuses with 35 before any text is out.
    for (const char *version : {"7\"06", "7\n"}) {
        strcpy(r.rec.version, version);
        int rc = 0;
        EXPECT_EQ(writtenBy([&](FILE *f) { return qzb_puteventrec(f, &r.rec); }, &rc), "");
        EXPECT_EQ(rc, -1);
        EXPECT_EQ(qzberrno, 35);
    }
    // An empty version is written as it stands, and no reader takes the line.
    r.rec.version[0] = '\0';
    const std::string line = writtenBy([&](FILE *f) { return qzb_puteventrec(f, &r.rec); });
    // With a start position of 0, rfind can match at the front only, which makes this a prefix
    // test.
    EXPECT_EQ(line.rfind("\"JOB_MODIFY2\" \"\" 1700000200 ", 0), 0u) << line;
    logRec back{};
    EXPECT_EQ(qzb_readeventrecord(line.c_str(), &back), -1);
    EXPECT_EQ(qzberrno, 46);
}

TEST(ReadEventRecord, ATypeWithoutReaderLeavesThePartZero)
{
    logRec rec{};
    qzberrno = 0;
    ASSERT_EQ(qzb_readeventrecord("\"JOB_FINISH2\" \"8.3\" 5 1 2 3", &rec), 0);
    EXPECT_EQ(rec.type, EVENT_JOB_FINISH2);
    const logRec zero{};
    // The fields 1 2 3 are accepted without being stored: the header sets the type and the event
    // part stays all zero bytes.
    EXPECT_EQ(memcmp(&rec.eventLog, &zero.eventLog, sizeof rec.eventLog), 0);
}

// A host list as an array of heap texts.
struct Hosts {
    int count = 0;
    char **names = nullptr;
    explicit Hosts(std::vector<std::string> list)
    {
        count = static_cast<int>(list.size());
        // One element more than the names keeps the size nonzero for an empty list and leaves a
        // null behind the last name.
        names = static_cast<char **>(calloc(list.size() + 1, sizeof(char *)));
        for (size_t i = 0; i < list.size(); i++)
            names[i] = strdup(list[i].c_str());
    }
    // Releases whatever count and names hold by then, since expandHostList gets both by address
    // and may change them.
    ~Hosts() { freeStrArray(count, names); }
    std::vector<std::string> get() const
    {
        std::vector<std::string> out;
        for (int i = 0; i < count; i++)
            out.emplace_back(names[i] != nullptr ? names[i] : "<null>");
        return out;
    }
};

TEST(HostList, WrittenGroupedOnlyWhenAskedAndWhenNamesRepeat)
{
    const int saved = eventOptions;
    Hosts hosts({"a", "a", "b", "a"});
    EXPECT_EQ(writtenBy([&](FILE *f) { return writeHostList(f, hosts.count, hosts.names); }),
              " 4 \"a\" \"a\" \"b\" \"a\"");
    setEventOptions(2);
    // Equal names are gathered even when apart: the three a's become "3*a" at the place of the
    // first. The leading count is that of the entries written, 2, not of the 4 hosts.
    EXPECT_EQ(writtenBy([&](FILE *f) { return writeHostList(f, hosts.count, hosts.names); }),
              " 2 \"3*a\" \"b\"");
    Hosts plain({"x", "y"});
    EXPECT_EQ(writtenBy([&](FILE *f) { return writeHostList(f, plain.count, plain.names); }),
              " 2 \"x\" \"y\"");
    EXPECT_EQ(writtenBy([&](FILE *f) { return writeHostList(f, 0, nullptr); }), " 0");
    // A negative count writes nothing, not even the 0 of an empty list.
    EXPECT_EQ(writtenBy([&](FILE *f) { return writeHostList(f, -1, nullptr); }), "");
    setEventOptions(0);
    eventOptions = saved;
}

TEST(HostList, ExpandedAboveVersion51Only)
{
    // An entry expands when a positive number, a star and a name follow one another. The entries
    // with 0, x, no number or no name stay as they are.
    struct Case {
        float version;
        std::vector<std::string> in;
        std::vector<std::string> out;
    } cases[] = {
        {6.1f,
         {"2*hostA", "hostB", "0*hostC", "x*hostD", "*hostE", "3*"},
         {"hostA", "hostA", "hostB", "0*hostC", "x*hostD", "*hostE", "3*"}},
        {5.1f, {"3*a", "b"}, {"3*a", "b"}},
        {5.2f, {"3*a", "b"}, {"a", "a", "a", "b"}},
    };
    for (const Case &c : cases) {
        eventVersion = c.version;
        Hosts h(c.in);
        EXPECT_EQ(expandHostList(&h.count, &h.names), 0);
        EXPECT_EQ(h.get(), c.out) << c.version;
    }
}

TEST(HostList, ExpansionIsBoundedAndBadListsRefused)
{
    eventVersion = 7.0f;
    Hosts huge({"999999999*a", "b"});
    EXPECT_EQ(expandHostList(&huge.count, &huge.names), 35);
    // After a refusal the list is unchanged, so its owner can still read and free it.
    EXPECT_EQ(huge.get(), (std::vector<std::string>{"999999999*a", "b"}));
    Hosts overflow({"99999999999999999999999*a"});
    EXPECT_EQ(expandHostList(&overflow.count, &overflow.names), 35);
    int count = -1;
    char **names = nullptr;
    EXPECT_EQ(expandHostList(&count, &names), 35);
    // A count above zero with no array is refused, while a count of zero needs no array.
    count = 2;
    EXPECT_EQ(expandHostList(&count, &names), 35);
    count = 0;
    EXPECT_EQ(expandHostList(&count, &names), 0);
}

} // namespace
