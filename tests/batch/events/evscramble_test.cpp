// Scrambled event lines: the shift over the printable range, the writer and the header reader,
// and the job search reading them.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "batch/api/qzberr.h"
#include "batch/events/evscramble.h"
#include "batch/events/evsearch.h"
#include "evtest_util.h"

namespace
{

using evtest::Rec;
using evtest::scrambledLine;
using evtest::writtenBy;

std::string printable()
{
    std::string text;
    for (int c = 32; c <= 125; c++)
        text += static_cast<char>(c);
    return text;
}

const int kKeys[] = {0, 1, -1, 93, 94, 8388608, 16777216, INT_MIN, INT_MAX, 1700000000, -987654};

TEST(Scramble, EveryPrintableTextComesBackAndHoldsNoBlank)
{
    std::vector<std::string> texts = {printable(), " ", "}", "  \"JOB_NEW\" 12 \"a b\"  "};
    std::string reversed = printable();
    std::reverse(reversed.begin(), reversed.end());
    texts.push_back(reversed);
    std::string runs;
    for (int i = 0; i < 500; i++)
        runs += static_cast<char>(32 + (i * 37) % 94);
    texts.push_back(runs);
    for (const int key : kKeys)
        for (const std::string &text : texts) {
            SCOPED_TRACE("key " + std::to_string(key) + ": " + text);
            std::string s = text;
            ASSERT_EQ(encryptRecord(s.data(), key), 1);
            ASSERT_EQ(s.size(), text.size());
            for (const char c : s) {
                EXPECT_GE(static_cast<unsigned char>(c), 33);
                EXPECT_LE(static_cast<unsigned char>(c), 126);
            }
            ASSERT_EQ(decryptRecord(s.data(), key, static_cast<int>(s.size())), 1);
            EXPECT_EQ(s, text);
        }
}

TEST(Scramble, ShiftFromTheKeyAndTheCharactersItCannotCarry)
{
    // A lone blank shows the shift: key * 256 wrapped to 32 bits, its remainder by 94 made
    // positive, plus the final 1.
    struct Case {
        int key;
        int shift;
    } cases[] = {{0, 0}, {1, 68}, {-1, 68}, {16777216, 0}, {8388608, 68}, {INT_MIN, 0}};
    for (const Case &c : cases) {
        char text[] = " ";
        encryptRecord(text, c.key);
        EXPECT_EQ(text[0], 32 + c.shift + 1) << c.key;
    }
    // '~' is outside the range: it reads back as a blank.
    char tilde[] = "a~b";
    encryptRecord(tilde, 5);
    decryptRecord(tilde, 5, 3);
    EXPECT_STREQ(tilde, "a b");
    // One changed character changes itself and everything after it.
    std::string a = "\"JOB_START\" 101 4 4242";
    std::string b = a;
    b[5] = 'X';
    encryptRecord(a.data(), 77);
    encryptRecord(b.data(), 77);
    EXPECT_EQ(a.substr(0, 5), b.substr(0, 5));
    for (size_t i = 5; i < a.size(); i++)
        EXPECT_NE(a[i], b[i]) << i;
}

TEST(Scramble, EmptyAndNullTexts)
{
    evtest::LogCapture log;
    char empty[] = "";
    EXPECT_EQ(encryptRecord(empty, 3), -1);
    EXPECT_TRUE(log.has("encryptRecord: no record need to be encrypted"));
    EXPECT_EQ(encryptRecord(nullptr, 3), -1);
    EXPECT_EQ(decryptRecord(nullptr, 3, 4), -1);
    EXPECT_TRUE(log.has("decryptRecord: no record need to be decrypted"));
    char text[] = "unchanged";
    EXPECT_EQ(decryptRecord(text, 3, 0), 1);
    EXPECT_STREQ(text, "unchanged");
}

// The record read back from a scrambled line through decryptLine and the type's reader,
// written again as a plain line.
std::string plainAgain(const std::string &scrambled, int *error = nullptr)
{
    std::string line = scrambled;
    char *cursor = line.data();
    logRec rec{};
    qzberrno = 0;
    if (decryptLine(&cursor, &rec) != 1) {
        if (error != nullptr)
            *error = qzberrno;
        return "";
    }
    readEventRecord(cursor, &rec);
    std::string out;
    if (qzberrno == 0)
        out = writtenBy([&](FILE *f) { return qzb_puteventrec(f, &rec); });
    if (error != nullptr)
        *error = qzberrno;
    freeLogRec(&rec);
    return out;
}

TEST(ScrambledLine, EveryGoldenRecordOfAScrambledTypeComesBack)
{
    int scrambledCount = 0;
    for (const auto &[name, line] : evtest::allGoldenLines()) {
        Rec plain(line);
        if (plain.rc != 0)
            continue; // lines kept to show a reader's complaint
        const int type = plain.rec.type;
        const bool scrambledType = (type >= 1 && type <= 30) || type == 32 ||
                                   (type >= 34 && type <= 50) || type == 53 || type == 54;
        if (!scrambledType)
            continue;
        SCOPED_TRACE(name);
        int rc = -1;
        const std::string written =
            writtenBy([&](FILE *f) { return qzb_puteventrec_encrypt(f, &plain.rec); }, &rc);
        ASSERT_EQ(rc, 0);
        const std::string expected =
            writtenBy([&](FILE *f) { return qzb_puteventrec(f, &plain.rec); });
        if (written[0] != '_') {
            EXPECT_EQ(written, expected); // text the scramble cannot carry goes plain
            continue;
        }
        scrambledCount++;
        EXPECT_EQ(std::count(written.begin(), written.end(), ' '), 1);
        // What a plain line of the record reads back as (old versions drop newer fields).
        Rec again(expected.substr(0, expected.size() - 1));
        const std::string readBack =
            writtenBy([&](FILE *f) { return qzb_puteventrec(f, &again.rec); });
        int error = -1;
        EXPECT_EQ(plainAgain(written.substr(0, written.size() - 1), &error), readBack);
        EXPECT_EQ(error, 0);
    }
    EXPECT_GT(scrambledCount, 40);
}

TEST(ScrambledLine, TypesWithoutAScrambledLineAreRefused)
{
    for (const int type : std::vector<int>{EVENT_ADRSV_FINISH, EVENT_HGHOST_CTRL, EVENT_TASK_FINISH,
                                           60, 65, 31, 0, EVENT_JOB_RUN_RUSAGE}) {
        logRec rec{};
        rec.type = type;
        snprintf(rec.version, sizeof rec.version, "8.3");
        int rc = 0;
        const std::string out =
            writtenBy([&](FILE *f) { return qzb_puteventrec_encrypt(f, &rec); }, &rc);
        EXPECT_EQ(rc, -1) << type;
        EXPECT_EQ(qzberrno, QZBE_UNKNOWN_EVENT) << type;
        EXPECT_EQ(out, "") << type;
    }
}

TEST(ScrambledLine, WhatCannotBeScrambledIsWrittenPlainOrNotAtAll)
{
    const std::string queue =
        "\"QUEUE_CTRL\" \"7.06\" 1700002000 2 \"normal\" 500 \"alice\" \"%s\"";
    auto withMessage = [&](const std::string &msg) {
        std::string l = queue;
        l.replace(l.find("%s"), 2, msg);
        return l;
    };
    struct Case {
        std::string line;
        const char *version; // replaces the line's version when set
        int64_t time;        // replaces the event time when not 0
        char first;          // what the written line starts with; 0: nothing written
        int error;
    } cases[] = {
        {withMessage("closed"), nullptr, 0, '_', 0},
        {withMessage("caf\xc3\xa9"), nullptr, 0, '"', 0},      // bytes past the range
        {withMessage("a~b"), nullptr, 0, '"', 0},              // '~' would read back as a blank
        {withMessage("x"), "1234567.9", 1234567, '_', 0},      // a header of 19 characters
        {withMessage("x"), "12345678.9", 1234567, '"', 0},     // 20 would not read back
        {withMessage("x"), nullptr, int64_t{1} << 32, '"', 0}, // past the 32-bit time
        {withMessage("closed"), nullptr, 0, 0, QZBE_BAD_ARG},  // a line break put in below
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.line);
        Rec r(c.line);
        ASSERT_EQ(r.rc, 0);
        if (c.version != nullptr)
            snprintf(r.rec.version, sizeof r.rec.version, "%s", c.version);
        if (c.time != 0)
            r.rec.eventTime = c.time;
        if (c.error != 0)
            snprintf(r.rec.eventLog.queueCtrlLog.message,
                     sizeof r.rec.eventLog.queueCtrlLog.message, "two\nlines");
        int rc = 0;
        const std::string out =
            writtenBy([&](FILE *f) { return qzb_puteventrec_encrypt(f, &r.rec); }, &rc);
        EXPECT_EQ(rc, c.error == 0 ? 0 : -1);
        EXPECT_EQ(qzberrno, c.error);
        if (c.first == 0) {
            EXPECT_EQ(out, "");
            continue;
        }
        ASSERT_FALSE(out.empty());
        EXPECT_EQ(out[0], c.first);
        // Either way the record reads back whole.
        const std::string expected = writtenBy([&](FILE *f) { return qzb_puteventrec(f, &r.rec); });
        if (c.first == '_')
            EXPECT_EQ(plainAgain(out.substr(0, out.size() - 1)), expected);
        else
            EXPECT_EQ(out, expected);
    }
}

TEST(ScrambledLine, AFailedWriteLeavesNothing)
{
    evtest::TempFile file;
    file.append([](FILE *) { return 0; }); // creates it empty
    Rec r("\"QUEUE_CTRL\" \"7.06\" 1700002000 2 \"normal\" 500 \"alice\" \"closed\"");
    FILE *readOnly = fopen(file.path().c_str(), "rb");
    ASSERT_NE(readOnly, nullptr);
    EXPECT_EQ(qzb_puteventrec_encrypt(readOnly, &r.rec), -1);
    EXPECT_EQ(qzberrno, QZBE_SYS_CALL);
    fclose(readOnly);
    EXPECT_EQ(file.contents(), "");
}

TEST(ScrambledLine, HeadersThatDoNotReadBack)
{
    const std::string plain = "\"QUEUE_CTRL\" \"7.06\" 1700002000 2 \"normal\" 500 \"alice\" \"x\"";
    const std::string good = scrambledLine(plain);
    const size_t blank = good.find(' ');
    std::string badVersion;
    {
        Rec r(plain);
        snprintf(r.rec.version, sizeof r.rec.version, "0");
        badVersion = writtenBy([&](FILE *f) { return qzb_puteventrec_encrypt(f, &r.rec); });
        badVersion.pop_back();
    }
    std::string wrongKey;
    {
        // The header key is the format's own: another one reads back as no header.
        std::string header = "\"7.06\" 5";
        std::string body = "\"QUEUE_CTRL\" 1 2";
        encryptRecord(header.data(), 1);
        encryptRecord(body.data(), 5);
        wrongKey = "_" + header + " " + body;
    }
    struct Case {
        std::string line;
        int error;
    } cases[] = {
        {"_" + std::string(21, 'a') + " x", QZBE_EVENT_FORMAT}, // token of 22 characters
        {"_ x", QZBE_EVENT_FORMAT},
        {"_", QZBE_EVENT_FORMAT},
        {badVersion, QZBE_EVENT_FORMAT},
        {wrongKey, QZBE_EVENT_FORMAT},
        {good.substr(0, blank), QZBE_EVENT_FORMAT}, // the body is gone
        {good, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.line);
        int error = -1;
        plainAgain(c.line, &error);
        EXPECT_EQ(error, c.error);
    }
}

// Scrambled bytes whose positions from `from` on unscramble to plain; a position's plain
// character hangs on its own byte and the one before, so earlier bytes are chosen to allow
// later ones (a NUL needs a byte outside the printable range before it).
bool scrambleFrom(std::string &bytes, const std::string &plain, size_t from)
{
    if (from == plain.size())
        return true;
    for (int b = 1; b < 256; b++) {
        if (b == ' ' || b == '\t')
            continue; // the token would end there
        bytes[from] = static_cast<char>(b);
        std::string t = bytes.substr(0, from + 1);
        decryptRecord(t.data(), 0, static_cast<int>(t.size()));
        if (t[from] == plain[from] && scrambleFrom(bytes, plain, from + 1))
            return true;
    }
    return false;
}

TEST(ScrambledLine, AHeaderThatUnscramblesToANulIsMalformed)
{
    // The header's first byte carries the key; the good line's gives the opening quote.
    const std::string good = scrambledLine("\"QUEUE_CTRL\" \"7.06\" 155 2 \"q\" 5 \"a\" \"\"");
    const std::string longName(200, 'N'); // far longer than what precedes the NUL
    const struct {
        std::string plain;
        int time;
    } cases[] = {
        {std::string("\"7.06\" 155\0x", 12), 155},
        {std::string("\"7.06\" 1\0", 10), 1},
        {std::string("\"7.0\0\" 155", 11), 155},
    };
    for (const auto &[plain, time] : cases) {
        SCOPED_TRACE(plain.size());
        std::string body = "\"" + longName + "\" 1 2";
        encryptRecord(body.data(), time);
        std::string header(plain.size(), '\0');
        header[0] = good[1];
        ASSERT_TRUE(scrambleFrom(header, plain, 1));
        std::string check = header;
        ASSERT_EQ(decryptRecord(check.data(), 0, static_cast<int>(check.size())), 1);
        ASSERT_EQ(check.substr(1), plain.substr(1));
        ASSERT_EQ(header.find('\0'), std::string::npos);
        const std::string line = "_" + header + " " + body;
        std::vector<char> text(line.begin(), line.end());
        text.push_back('\0');
        char *cursor = text.data();
        logRec rec{};
        qzberrno = 0;
        EXPECT_EQ(decryptLine(&cursor, &rec), -1);
        EXPECT_EQ(qzberrno, QZBE_EVENT_FORMAT);
        EXPECT_EQ(cursor, text.data());
    }
}

TEST(ScrambledLine, TheSearchReadsScrambledJobLinesAndSkipsUnknownTypes)
{
    std::string unknownType;
    {
        // A header that reads back, with a type name nobody knows.
        const std::string good = scrambledLine("\"JOB_START_ACCEPT\" \"7.06\" 155 7 2 1 0");
        std::string body = "\"NO_SUCH_EVENT\" 7 1";
        encryptRecord(body.data(), 155);
        unknownType = good.substr(0, good.find(' ') + 1) + body;
    }
    evtest::TempFile file;
    file.append([&](FILE *f) {
        const std::string lines[] = {
            unknownType,
            scrambledLine("\"QUEUE_CTRL\" \"7.06\" 150 1 \"q\" 500 \"alice\" \"\""),
            scrambledLine("\"JOB_START_ACCEPT\" \"7.06\" 155 8 2 1 0"),
            scrambledLine("\"JOB_START_ACCEPT\" \"7.06\" 156 7 2 1 0"),
            "_" + std::string(30, 'x') + " y",
            scrambledLine("\"JOB_SWITCH\" \"7.06\" 160 3 7 \"short\" 0 \"u\""),
        };
        for (const auto &l : lines)
            fprintf(f, "%s\r\n", l.c_str());
        return 0;
    });
    FILE *fp = fopen(file.path().c_str(), "rb");
    ASSERT_NE(fp, nullptr);
    const int64_t seven[] = {7};
    int lineNum = 0;
    logRec *r = qzbGetNextJobRecFromFile(fp, &lineNum, 1, seven);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->type, EVENT_JOB_START_ACCEPT);
    EXPECT_EQ(r->eventTime, 156);
    EXPECT_STREQ(r->version, "7.06");
    EXPECT_EQ(r->eventLog.jobStartAcceptLog.jobId, 7);
    EXPECT_EQ(lineNum, 4);
    EXPECT_EQ(qzbGetNextJobRecFromFile(fp, &lineNum, 1, seven), nullptr);
    EXPECT_EQ(qzberrno, QZBE_EVENT_FORMAT); // the long token
    r = qzbGetNextJobRecFromFile(fp, &lineNum, 1, seven);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->type, EVENT_JOB_SWITCH);
    EXPECT_EQ(qzbGetNextJobRecFromFile(fp, &lineNum, 1, seven), nullptr);
    EXPECT_EQ(qzberrno, QZBE_EOF);
    fclose(fp);
}

} // namespace
