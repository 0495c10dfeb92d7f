// Field reading of event lines (where a complaint points), and host lists condensed on writing
// and expanded on reading.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "batch/events/evframe.h"
#include "batch/events/evline_internal.h"
#include "batch/events/hostlist.h"
#include "evtest_util.h"

namespace
{

using evline::FieldReader;
using evtest::writtenBy;

// The reading state of a line whose fields start at column at; the error text starts "T 5".
class LineState
{
  public:
    LineState(const std::string &line, float version = 8.3f) : line_(line)
    {
        savedVersion_ = eventVersion;
        eventVersion = version;
        eventCurLine = line_.c_str();
        strcpy(eventErrText, "T 5");
    }
    ~LineState()
    {
        eventVersion = savedVersion_;
        eventCurLine = nullptr;
    }
    const char *at(int column) const { return line_.c_str() + column - 1; }

  private:
    std::string line_;
    float savedVersion_;
};

// A list of names as a heap array, the way a reader leaves it.
char **heapList(const std::vector<std::string> &names)
{
    auto **a = static_cast<char **>(calloc(names.size() + 1, sizeof(char *)));
    for (size_t i = 0; i < names.size(); i++)
        a[i] = strdup(names[i].c_str());
    return a;
}

std::vector<std::string> listOf(int count, char **names)
{
    std::vector<std::string> out;
    for (int i = 0; i < count; i++)
        out.emplace_back(names[i] != nullptr ? names[i] : "(null)");
    return out;
}

TEST(FieldReader, NumberRunsReportTheirColumnAndThePositionThatFailed)
{
    // The run of four starts at column 30; its third value is no number.
    struct Case {
        const char *rest;
        const char *complaint;
    } cases[] = {
        {"1 2 x 4", "T 5 offset[30:3]: a b c d"},
        {"", "T 5 offset[30:1]: a b c d"},
        {"1 2 3", "T 5 offset[30:4]: a b c d"},
        {"  -1 +2 3 4", nullptr},
        {"1 2 99999999999 4", "T 5 offset[30:3]: a b c d"}, // beyond int
    };
    for (const Case &c : cases) {
        const std::string l = std::string(29, 'x') + c.rest;
        LineState st(l);
        FieldReader r(st.at(30));
        int a = 0, b = 0, cc = 0, d = 0;
        const int rc = r.nums({&a, &b, &cc, &d}, ": a b c d");
        if (c.complaint == nullptr) {
            EXPECT_EQ(rc, 0) << c.rest;
            EXPECT_EQ(a + b + cc + d, 8);
        } else {
            EXPECT_EQ(rc, 46) << c.rest;
            EXPECT_EQ(evtest::errText(), c.complaint) << c.rest;
        }
    }
}

TEST(FieldReader, QuotedFieldsReportWhereTheyFailed)
{
    struct Case {
        std::string line;
        int fieldColumn;
        size_t size; // 0: a heap text
        size_t minLen;
        const char *complaint; // nullptr: read
    } cases[] = {
        // At the end of the line: the line's length.
        {"\"T\" \"8.3\" 5 1", 14, 0, 0, "T 5 offset[13:1]: name"},
        // No closing quote, or no quote: the column of the read point.
        {"\"T\" \"8.3\" 5 1 \"abc", 15, 0, 0, "T 5 offset[15:1]: name"},
        {"\"T\" \"8.3\" 5 1 abc", 15, 0, 0, "T 5 offset[15:1]: name"},
        // Too long for its array, or empty where it may not be: the next field's column.
        {"\"T\" \"8.3\" 5 1 \"abcd\" 7", 15, 4, 1, "T 5 offset[22:1]: name"},
        {"\"T\" \"8.3\" 5 1 \"\" 7", 15, 4, 1, "T 5 offset[18:1]: name"},
        {"\"T\" \"8.3\" 5 1 \"abc\" 7", 15, 4, 1, nullptr},
        {"\"T\" \"8.3\" 5 1 \"a \"\"b\"\"\" 7", 15, 0, 0, nullptr},
    };
    for (const Case &c : cases) {
        LineState st(c.line);
        FieldReader r(st.at(c.fieldColumn));
        char fixed[8] = {};
        char *heap = nullptr;
        const int rc =
            c.size == 0 ? r.text(&heap, "name") : r.fixed(fixed, c.size, c.minLen, "name");
        if (c.complaint == nullptr) {
            EXPECT_EQ(rc, 0) << c.line;
            if (heap != nullptr)
                EXPECT_STREQ(heap, "a \"b\"");
            else
                EXPECT_STREQ(fixed, "abc");
        } else {
            EXPECT_EQ(rc, 46) << c.line;
            EXPECT_EQ(evtest::errText(), c.complaint) << c.line;
        }
        free(heap);
    }
}

TEST(FieldReader, WordsLongerThanTheirLimitDoNotConvert)
{
    const std::string word(64, 'h');
    LineState st("\"T\" \"8.3\" 5 " + word + " 1");
    FieldReader r(st.at(13));
    std::string w;
    int n = 0;
    EXPECT_EQ(r.nums({&w, &n}, ": host"), 46);
    EXPECT_EQ(evtest::errText(), "T 5 offset[13:1]: host");
    FieldReader wide(st.at(13));
    EXPECT_EQ(wide.nums({evline::wordUpTo(&w, 511), &n}, ": host"), 0);
    EXPECT_EQ(w, word);
    EXPECT_EQ(n, 1);
}

TEST(FieldReader, NumbersAreReadAsTheirFieldsTypeReadsThem)
{
    // Each value alone on the line after the header; nullptr: the line is refused (46).
    struct Case {
        const char *text;
        char kind; // f float, d double, i int, l 64-bit
        const char *value;
    } cases[] = {
        // A float field rounds once, as "%f" does: through a double it would round twice.
        {"16777217.0000000001", 'f', "16777218"},
        {"16777217.000001", 'f', "16777218"},
        {"16777217", 'f', "16777216"}, // half way: to even
        {"0.1", 'f', "0.1"},
        {"-2.25", 'f', "-2.25"},
        {"+3", 'f', "3"},
        {"1e3", 'f', "1000"},
        {"3.4028235e38", 'f', "3.40282347e+38"},
        {"x", 'f', nullptr},
        {"0.1", 'd', "0.1"},
        {"16777217.0000000001", 'd', "16777217"},
        {"2147483647", 'i', "2147483647"},
        {"-2147483648", 'i', "-2147483648"},
        // Out of the int range: refused rather than wrapped.
        {"2147483648", 'i', nullptr},
        {"99999999999999999999", 'i', nullptr},
        {"9223372036854775807", 'l', "9223372036854775807"},
        {"9223372036854775808", 'l', nullptr},
    };
    for (const Case &c : cases) {
        LineState st(std::string("\"T\" \"8.3\" 5 ") + c.text + " 1");
        FieldReader r(st.at(12));
        float f = 0;
        double d = 0;
        int i = 0;
        int64_t l = 0;
        int last = 0;
        const evline::Num target = c.kind == 'f'   ? evline::Num(&f)
                                   : c.kind == 'd' ? evline::Num(&d)
                                   : c.kind == 'i' ? evline::Num(&i)
                                                   : evline::Num(&l);
        const int rc = r.nums({target, &last}, ": v");
        if (c.value == nullptr) {
            EXPECT_EQ(rc, 46) << c.text;
            continue;
        }
        ASSERT_EQ(rc, 0) << c.text;
        EXPECT_EQ(last, 1) << c.text;
        if (c.kind == 'f')
            EXPECT_EQ(f, strtof(c.value, nullptr)) << c.text;
        else if (c.kind == 'd')
            EXPECT_EQ(d, strtod(c.value, nullptr)) << c.text;
        else if (c.kind == 'i')
            EXPECT_EQ(i, strtol(c.value, nullptr, 10)) << c.text;
        else
            EXPECT_EQ(l, strtoll(c.value, nullptr, 10)) << c.text;
    }
}

TEST(HostList, WrittenPlainOrCondensed)
{
    const int saved = eventLogFlags;
    char *names[] = {const_cast<char *>("hostA"), const_cast<char *>("hostB"),
                     const_cast<char *>("hostA"), const_cast<char *>("hostA")};
    char *distinct[] = {const_cast<char *>("hostA"), const_cast<char *>("hostB")};
    struct Case {
        int flags;
        int count;
        char **names;
        const char *written;
    } cases[] = {
        {0, 4, names, " 4 \"hostA\" \"hostB\" \"hostA\" \"hostA\""},
        {2, 4, names, " 2 \"3*hostA\" \"hostB\""},
        {2, 2, distinct, " 2 \"hostA\" \"hostB\""},
        {2, 0, nullptr, " 0"},
        {0, 0, nullptr, " 0"},
    };
    for (const Case &c : cases) {
        setEventLogFlags(c.flags);
        EXPECT_EQ(writtenBy([&](FILE *f) { return writeHostList(f, c.count, c.names); }),
                  c.written);
    }
    setEventLogFlags(2);
    int outCount = 7;
    char **out = names;
    EXPECT_EQ(condenseHostList(2, distinct, &outCount, &out), 0);
    EXPECT_EQ(outCount, 0);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(condenseHostList(-1, names, &outCount, &out), -1);
    EXPECT_EQ(condenseHostList(1, nullptr, &outCount, &out), -1);
    EXPECT_EQ(condenseHostList(1, names, nullptr, &out), -1);
    EXPECT_EQ(writeHostList(nullptr, 1, names), -1);
    EXPECT_EQ(writeHostList(stdout, -1, names), -1);
    // A negative value leaves the word alone.
    setEventLogFlags(-1);
    EXPECT_EQ(eventLogFlags, 2);
    eventLogFlags = saved;
}

TEST(HostList, ExpandedOnlyAfterVersion51)
{
    struct Case {
        float version;
        std::vector<std::string> in;
        std::vector<std::string> out;
    } cases[] = {
        {6.1f,
         {"2*hostA", "hostB", "0*hostC", "x*hostD", "*hostE"},
         {"hostA", "hostA", "hostB", "0*hostC", "x*hostD", "*hostE"}},
        {5.1f, {"2*hostA", "hostB"}, {"2*hostA", "hostB"}},
        {5.2f, {"3*host", "3*", "a*host"}, {"host", "host", "host", "3*", "a*host"}},
        {8.3f, {"1*h"}, {"h"}},
        // The count's value decides, not how many digits write it.
        {8.3f, {"0000000000000000003*hA", "00*hB"}, {"hA", "hA", "hA", "00*hB"}},
    };
    for (const Case &c : cases) {
        LineState st("x", c.version);
        int count = static_cast<int>(c.in.size());
        char **names = heapList(c.in);
        EXPECT_EQ(expandHostList(&count, &names), 0);
        EXPECT_EQ(listOf(count, names), c.out) << c.version;
        freeStrArray(count, names);
    }
    LineState st("x", 8.3f);
    int count = 2;
    char **names = heapList({"hostA", "99999999999999999999*h"});
    EXPECT_EQ(expandHostList(&count, &names), 35); // more than a list can hold
    EXPECT_EQ(listOf(count, names), (std::vector<std::string>{"hostA", "99999999999999999999*h"}));
    freeStrArray(count, names);
    // A short entry of long names is bounded by bytes as well: a bad line, the list untouched.
    const std::string longName(400, 'h');
    count = 1;
    names = heapList({"100000*" + longName});
    eventErrText[0] = '\0';
    EXPECT_EQ(expandHostList(&count, &names), 46);
    EXPECT_NE(std::string(eventErrText).find("host list expands past"), std::string::npos);
    ASSERT_EQ(count, 1);
    EXPECT_EQ(names[0], "100000*" + longName);
    freeStrArray(count, names);
    count = 1;
    names = heapList({"1000*" + longName});
    EXPECT_EQ(expandHostList(&count, &names), 0);
    EXPECT_EQ(count, 1000);
    freeStrArray(count, names);
    // So is a whole line asking for it.
    logRec rec{};
    const std::string start = "\"JOB_START\" \"7.06\" 1700003200 101 4 4242 4242 1.0 1 \"100000*" +
                              longName + "\" \"\" \"\" 0 \"\" 0 \"\" 2147483647 0";
    EXPECT_EQ(qzb_readeventrecord(start.c_str(), &rec), -1);
    EXPECT_EQ(qzberrno, 46);
    freeLogRec(&rec);
    int negative = -1;
    char **none = nullptr;
    EXPECT_EQ(expandHostList(&negative, &none), 35);
    EXPECT_EQ(expandHostList(nullptr, &none), 35);
    int zero = 0;
    EXPECT_EQ(expandHostList(&zero, &none), 0);
    freeStrArray(3, nullptr); // nothing to do
}

TEST(HostList, ARecordSlotKeepsAtMostABoundAfterLongLists)
{
    // A slot's blocks serve its next record, but a short line of long expanded lists, or a long
    // list read first, leaves no more than a bound behind for the life of the process.
    struct Case {
        const char *what;
        bool longList, expansion;
    } cases[] = {{"an expansion", false, true},
                 {"one long list", true, false},
                 {"a long list, then an expansion", true, true}};
    for (const Case &c : cases) {
        evline::TextArena arena;
        {
            LineState st("x", 8.3f);
            evline::ArenaScope scope(arena);
            if (c.longList) {
                ASSERT_NE(evline::newBlock(size_t{4} << 20), nullptr);
            }
            if (c.expansion) {
                int count = 1;
                auto **names = static_cast<char **>(evline::newBlock(sizeof(char *)));
                ASSERT_NE(names, nullptr);
                names[0] = evline::newText("1000000*h", 9);
                ASSERT_EQ(expandHostList(&count, &names), 0);
                ASSERT_EQ(count, 1000000);
                EXPECT_STREQ(names[count - 1], "h");
                freeStrArray(count, names);
            }
        }
        arena.reset();
        const char *lo = nullptr;
        const char *hi = nullptr;
        arena.firstBlock(&lo, &hi);
        EXPECT_LE(static_cast<size_t>(hi - lo), evline::TextArena::kKeptMax) << c.what;
        // What is kept serves the next record.
        evline::ArenaScope scope(arena);
        const char *text = evline::newText("hostB", 5);
        EXPECT_TRUE(text >= lo && text < hi) << c.what;
    }
}

} // namespace
