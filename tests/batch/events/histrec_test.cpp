// Configuration-history lines read back into records, with the exact messages of bad lines.
#include <gtest/gtest.h>

#include <string>

#include "batch/api/qzberr.h"
#include "batch/conf/liveconfmsg.h"
#include "batch/events/histrec.h"
#include "evtest_util.h"

namespace
{

using evtest::colOf;

// In order: version, time, user, action and object type, three texts, done, numResult, the one
// result's five fields, and the empty reserved text. A doubled quote inside a text stands for one
// quote.
const std::string kGood =
    "\"1.0\" -1 \"admin\" 2 5 \"normal\" \"PRIORITY=40\" \"say \"\"hi\"\"\" 1 1 "
    "5 \"normal\" 2 \"PRIORITY=40\" \"qzb.queues\" \"\"";

// The message a line leaves, or "" when it reads.
std::string messageOf(const std::string &line, veravHistRec **out = nullptr)
{
    char msg[LIC_ERRBUF_SIZE] = {};
    // Must be null before the call, since the reader refuses a slot that already holds a pointer.
    veravHistRec *rec = nullptr;
    const int rc = readVeravHistRecord(line.c_str(), &rec, msg);
    // With out given, the record passes to the caller, who has to release it in the same two steps
    // as below.
    if (rc == 0 && out != nullptr)
        *out = rec;
    else if (rc == 0) {
        // Frees what the record holds but not the record itself, hence the free after it.
        freeVeravHistRec(rec);
        free(rec);
    }
    return rc == 0 ? std::string() : std::string(msg);
}

TEST(HistoryRecord, ALineReadsIntoItsRecord)
{
    veravHistRec *rec = nullptr;
    ASSERT_EQ(messageOf(kGood, &rec), "");
    ASSERT_NE(rec, nullptr);
    EXPECT_EQ(rec->time, -1);
    EXPECT_STREQ(rec->user, "admin");
    EXPECT_EQ(rec->request->objectType, 5);
    EXPECT_STREQ(rec->request->comments, "say \"hi\"");
    EXPECT_EQ(rec->request->seq, 0);
    EXPECT_EQ(rec->done, 1);
    ASSERT_EQ(rec->numResult, 1);
    EXPECT_STREQ(rec->results[0].impactedFile, "qzb.queues");
    EXPECT_STREQ(rec->reserved, "");
    freeVeravHistRec(rec);
    free(rec);
}

TEST(HistoryRecord, BadLinesAndTheirMessages)
{
    const std::string zero = "\"1.0\" 5 \"admin\" 2 5 \"q\" \"k=v\" \"\" 1 0 \"\"";
    const std::string oneInt = "\"1.0\" 5 \"admin\" 2 \"q\" \"k=v\" \"\" 1 1";
    // Cuts the last three characters, the blank and the empty quotes, so the line ends right
    // before its last field.
    const std::string noReserved = kGood.substr(0, kGood.size() - 3);
    const struct {
        std::string line;
        std::string message;
    } cases[] = {
        {zero, "Offset[" + std::to_string(colOf(zero, " 0 \"\"") + 1) + ":2]: numResult"},
        {oneInt, "Offset[" + std::to_string(colOf(oneInt, "\"q\"")) + ":2]: actions object_type"},
        {noReserved, "Offset[" + std::to_string(noReserved.size()) + ":1]: reserved"},
        {"\"1.0\" x", "Offset[7:1]: time"},
        {"", "Offset[0:1]: version"},
        // Line ends are not the field's, but an unclosed quote reads on through them.
        {"\"" + std::string(40, 'v') + "\r\n\r\n\r\n", "Offset[1:1]: version"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(messageOf(c.line), c.message) << c.line;
    char msg[LIC_ERRBUF_SIZE] = {};
    // Any non-null pointer will do here; it is never followed, as both calls must give 35 before
    // using it.
    veravHistRec *held = reinterpret_cast<veravHistRec *>(msg);
    EXPECT_EQ(readVeravHistRecord(kGood.c_str(), &held, msg), 35);
    EXPECT_EQ(readVeravHistRecord(nullptr, &held, msg), 35);
}

TEST(HistoryRecord, FileReaderSkipsCommentsAndCountsCalls)
{
    evtest::TempFile file;
    file.append([](FILE *f) { return fputs(("# comment\n" + kGood + "\r\n# end\n").c_str(), f); });
    FILE *fp = fopen(file.path().c_str(), "rb");
    ASSERT_NE(fp, nullptr);
    int lineNum = 0;
    char *msg = nullptr;
    veravHistRec *rec = qzb_getVeravHistRec(fp, &lineNum, &msg);
    ASSERT_NE(rec, nullptr) << msg;
    EXPECT_EQ(qzberrno, 0);
    freeVeravHistRec(rec);
    free(rec);
    free(msg);
    // The second call meets only the closing comment and then the end of the file: null, error 47
    // and an empty message, which sets it apart from a bad line.
    EXPECT_EQ(qzb_getVeravHistRec(fp, &lineNum, &msg), nullptr);
    EXPECT_EQ(qzberrno, 47);
    EXPECT_STREQ(msg, "");
    // Two calls give 2, although the file has three lines.
    EXPECT_EQ(lineNum, 2);
    free(msg);
    fclose(fp);
}

} // namespace
