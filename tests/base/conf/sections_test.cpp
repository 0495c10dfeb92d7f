// Section readers: header columns and rows with parenthesised values, horizontal sections,
// end lines, skipped sections, stray lines before "Begin", and user lists.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/conf/condconf.h"
#include "base/conf/sections.h"
#include "base/runtime/errors.h"
#include "base/runtime/lines.h"
#include "base/runtime/util.h"
#include "base/runtime/words.h"
#include "conffiles_fixture.h"

namespace
{

// Lets the tests compare the warning switch as a string. An unset variable gives a null pointer
// from getenv, from which no std::string may be built, so unset and empty both come back as "".
std::string confWarning()
{
    const char *v = getenv("QZM_CONF_WARNING");
    return v != nullptr ? v : "";
}

// Keeps two states apart that the tests rely on: a null value, shown as "<null>", means the
// keyword holds nothing, while "" is a real but empty value, such as the one "-" gives.
std::string valueOf(const ConfKeyRow &row)
{
    return row.value != nullptr ? row.value : "<null>";
}

// Fixture with one keyword table and a list of open streams. A test matches a header against
// table_, reads rows into it, and compares through values() and positions(); whatever is left in
// the table or still open is released in TearDown.
class Sections : public ConfFilesTest
{
  protected:
    void SetUp() override
    {
        ConfFilesTest::SetUp();
        setEnvVar_("QZM_CONF_WARNING", "");
    }
    // Frees the values and closes the streams before the base class tears down, the reverse of the
    // order in SetUp.
    void TearDown() override
    {
        keyTableFreeValues_(table_);
        for (FILE *fp : files_)
            fclose(fp);
        ConfFilesTest::TearDown();
    }
    // The fixture owns the stream, so a test must not close it itself. A failed open is returned
    // to the caller but not recorded, because TearDown passes each recorded stream to fclose,
    // which must not get a null pointer.
    FILE *openFile(const std::string &path)
    {
        FILE *fp = fopen(path.c_str(), "r");
        if (fp != nullptr)
            files_.push_back(fp);
        return fp;
    }
    FILE *stream(const std::string &content) { return openFile(write(content)); }
    // Lists values in table order, not in the column order of the header, so HOSTNAME comes first
    // whatever the header says. The walk stops at the first row with a null key, which gives three
    // entries for table_.
    std::vector<std::string> values() const
    {
        std::vector<std::string> out;
        for (const ConfKeyRow *row = table_; row->key != nullptr; row++)
            out.push_back(valueOf(*row));
        return out;
    }
    std::vector<int> positions() const
    {
        std::vector<int> out;
        for (const ConfKeyRow *row = table_; row->key != nullptr; row++)
            out.push_back(row->position);
        return out;
    }

    // Each row holds keyword, value and column position. A position of -1 means the keyword has no
    // column in the header, and a null key ends the table for the loops that walk it.
    ConfKeyRow table_[5] = {{"HOSTNAME", nullptr, -1},
                            {"MODEL", nullptr, -1},
                            {"RESOURCES", nullptr, -1},
                            {nullptr, nullptr, -1},
                            {nullptr, nullptr, -1}};
    std::vector<FILE *> files_;
};

TEST_F(Sections, HeaderWordsGiveColumnsInAnyOrderAndCase)
{
    // Positions are listed per keyword in table order: with "model hostname", HOSTNAME is word 1,
    // MODEL is word 0 and RESOURCES is absent, hence {1, 0, -1}. The two results are for the last
    // argument as 0, where keywords may be missing, and as 1, where a header lacking one is
    // refused.
    struct Case {
        const char *header;
        std::vector<int> positions;
        int result, resultAllRequired;
    } cases[] = {
        {"model hostname", {1, 0, -1}, 1, 0},
        {"RESOURCES  Hostname", {1, -1, 0}, 1, 0},
        {"Model resources HOSTNAME", {2, 0, 1}, 1, 1},
        {"", {-1, -1, -1}, 1, 0},
    };
    // The same table serves all the cases, so a -1 also shows that a position from the case before
    // was cleared: MODEL is 0 after the first header and must be -1 after the second.
    for (const Case &c : cases) {
        EXPECT_EQ(matchKeyColumns_(table_, c.header, 0), c.result) << c.header;
        EXPECT_EQ(positions(), c.positions) << c.header;
        EXPECT_EQ(matchKeyColumns_(table_, c.header, 1), c.resultAllRequired) << c.header;
    }
    // A keyword named twice, or a word that is no keyword, never fits.
    for (const char *bad : {"hostname model HOSTNAME", "hostname speed", "hostname=x"})
        EXPECT_EQ(matchKeyColumns_(table_, bad, 0), 0) << bad;
}

TEST_F(Sections, VerticalSectionRowsFillTheirColumns)
{
    // The calls follow the order a section reader needs: find the Begin line, take the section
    // name, read the header, match it, then read rows. One lineNo goes through all of them, so it
    // counts lines of the file and not of the section.
    FILE *fp = openFile(confDataFile("columns.conf"));
    ASSERT_NE(fp, nullptr);
    int lineNo = 0;
    char *rest = fileGetBeginLine_(fp, &lineNo);
    ASSERT_NE(rest, nullptr);
    EXPECT_STREQ(nextWord_(&rest), "Host");
    EXPECT_EQ(lineNo, 3);

    const char *header = getNextLineNumbered_(fp, &lineNo, 1);
    ASSERT_EQ(matchKeyColumns_(table_, header, 1), 1);
    EXPECT_EQ(positions(), (std::vector<int>{1, 0, 2}));

    std::vector<std::vector<std::string>> rows;
    std::vector<int> results;
    // Each line is tested as an end line before it is read as a row; otherwise "End Host" would go
    // to keyTableReadValues_ as two values. The loop also stops when the reader returns null at
    // the end of the file.
    for (char *line; (line = getNextLineNumbered_(fp, &lineNo, 1)) != nullptr;) {
        if (checkSectionEnd_(line, "columns.conf", &lineNo, "Host"))
            break;
        results.push_back(keyTableReadValues_(table_, line));
        rows.push_back(values());
    }
    // The refused third row does not end the loop, so its result and its values are recorded like
    // the others, and the end line is still found behind it.
    EXPECT_EQ(results, (std::vector<int>{0, 0, -1}));
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0], (std::vector<std::string>{"hostA", "PC200", "linux bigmem fast"}));
    EXPECT_EQ(rows[1], (std::vector<std::string>{"hostB", "", "win"}));
    // A fourth value leaves every value unset.
    EXPECT_EQ(rows[2], (std::vector<std::string>{"<null>", "<null>", "<null>"}));
    EXPECT_EQ(lineNo, 8);
    EXPECT_EQ(logged(), "");
}

TEST_F(Sections, RowsThatDoNotFitLeaveNoValue)
{
    ASSERT_EQ(matchKeyColumns_(table_, "hostname model resources", 1), 1);
    // The rows fail for different reasons: too few values, a parenthesis left open, text directly
    // after a closing parenthesis, an empty line, and one value too many.
    for (const char *row : {"a b", "a b (c d", "a b (c)d", "", "a b c d"}) {
        // A good row is read first so that the table holds x, y and z. The nulls expected
        // afterwards then prove that a refused row clears old values, not just that it stores
        // none.
        ASSERT_EQ(keyTableReadValues_(table_, "x y z"), 0);
        EXPECT_EQ(keyTableReadValues_(table_, row), -1) << row;
        EXPECT_EQ(values(), (std::vector<std::string>{"<null>", "<null>", "<null>"})) << row;
    }
    // "(-)" and "( a )" are values in parentheses like any other.
    ASSERT_EQ(keyTableReadValues_(table_, "(-) ( a ) (b  c )"), 0);
    // A lone minus becomes the empty string even inside parentheses. Blanks next to the
    // parentheses are dropped and a run of blanks between words shrinks to one, so "(b  c )" gives
    // "b c".
    EXPECT_EQ(values(), (std::vector<std::string>{"", "a", "b c"}));
}

TEST_F(Sections, OverlongValuesAreRefusedNotCut)
{
    ASSERT_EQ(matchKeyColumns_(table_, "hostname model", 0), 1);
    const std::string longWord(5000, 'v');
    // Tries both forms of a value, a bare word of 5000 characters and a parenthesised one of 5002.
    // Log and warning switch are reset for each row, so the second cannot pass on what the first
    // left behind.
    for (const std::string &row : {"a " + longWord, "a (x " + longWord + ")"}) {
        clearLog();
        setEnvVar_("QZM_CONF_WARNING", "");
        EXPECT_EQ(keyTableReadValues_(table_, row.c_str()), -1);
        EXPECT_EQ(logged(),
                  "keyTableReadValues_: value longer than 4095 characters; row ignored.\n");
        EXPECT_EQ(confWarning(), "y");
    }
    // The boundary itself: 4095 characters are accepted and stored in full, so the refusal starts
    // at 4096.
    const std::string fits(4095, 'v');
    ASSERT_EQ(keyTableReadValues_(table_, ("a " + fits).c_str()), 0);
    EXPECT_EQ(valueOf(table_[1]), fits);
}

TEST_F(Sections, HorizontalSectionKeepsGoodLinesAndReportsBadOnes)
{
    // A local table, which TearDown does not know about, so the test frees its values itself at
    // the end.
    ConfKeyRow params[] = {{"NAME", nullptr, -1}, {"LIST", nullptr, -1},    {"EMPTY", nullptr, -1},
                           {"DASH", nullptr, -1}, {"NOEQUAL", nullptr, -1}, {nullptr, nullptr, -1}};
    FILE *fp = openFile(confDataFile("horizontal.conf"));
    ASSERT_NE(fp, nullptr);
    int lineNo = 0;
    char *rest = fileGetBeginLine_(fp, &lineNo);
    ASSERT_NE(rest, nullptr);
    const char *first = getNextLineNumbered_(fp, &lineNo, 1);
    // readHvalues expects the first line of the section to have been read already and takes it as
    // text; it reads the rest from the stream. Faulty lines are logged and passed over, and the
    // result is still 0.
    EXPECT_EQ(readHvalues(params, first, fp, "h.conf", &lineNo, 0, "Parameters"), 0);
    EXPECT_EQ(valueOf(params[0]), "second");
    EXPECT_EQ(valueOf(params[1]), "a b (c)");
    // Nothing after the '=' is a fault and leaves the value null, whereas the DASH keyword ends
    // with an empty string, which counts as a value.
    EXPECT_EQ(valueOf(params[2]), "<null>");
    EXPECT_EQ(valueOf(params[3]), "");
    EXPECT_EQ(valueOf(params[4]), "<null>");
    EXPECT_EQ(lineNo, 10);
    EXPECT_EQ(
        logged(),
        "readHvalues: h.conf(6): null value after keyword EMPTY, section Parameters "
        "ignoring the line\n"
        "readHvalues: h.conf(7): missing '=' after keyword NOEQUAL, section Parameters "
        "ignoring the line\n"
        "readHvalues: h.conf(8): bad keyword WHAT in section Parameters, ignoring the line\n");
    EXPECT_EQ(confWarning(), "y");
    keyTableFreeValues_(params);
}

TEST_F(Sections, HorizontalSectionWithEveryKeywordRequired)
{
    ConfKeyRow keys[] = {{"A", nullptr, -1}, {"B", nullptr, -1}, {nullptr, nullptr, -1}};
    // The stream starts after the first line, since "A=1" is passed in as text. Blanks around '='
    // are optional, and the line counter may be null.
    FILE *fp = stream("B = 2\nEnd sec\n");
    EXPECT_EQ(readHvalues(keys, "A=1", fp, "r.conf", nullptr, 1, "sec"), 0);
    EXPECT_EQ(valueOf(keys[0]), "1");
    EXPECT_EQ(valueOf(keys[1]), "2");

    // Emptied before the table is used again, so the null expected for A below cannot be confused
    // with the "1" of the first read.
    keyTableFreeValues_(keys);
    int lineNo = 0;
    fp = stream("\nEnd sec\n");
    // With every keyword required, a missing B fails the whole section and A is left without a
    // value. The counter starts at 0 and the passed line is not counted, so the blank line is 1
    // and the end line is 2.
    EXPECT_EQ(readHvalues(keys, "a = (x y", fp, "r.conf", &lineNo, 1, "sec"), -1);
    EXPECT_EQ(valueOf(keys[0]), "<null>");
    EXPECT_EQ(logged(), "readHvalues: r.conf(2): required keyword B is missing in section sec, "
                        "ignoring the section\n");
    EXPECT_EQ(confWarning(), "y");

    // Without the requirement a missing keyword is fine; a section without its end is not.
    clearLog();
    fp = stream("\n");
    lineNo = 0;
    EXPECT_EQ(readHvalues(keys, "A = 1", fp, "r.conf", &lineNo, 0, "sec"), -1);
    EXPECT_EQ(valueOf(keys[0]), "1");
    EXPECT_EQ(logged(), "readHvalues: r.conf(1): Premature EOF in section sec\n");
    keyTableFreeValues_(keys);
}

TEST_F(Sections, EndLinesCloseTheSectionWithOrWithoutAMessage)
{
    // The result is 1 when the first word is "End" in any case, even if the section name is absent
    // or wrong; those cases just add a message. The word must match as a whole and come first, so
    // "Ending Host" and "host End" give 0.
    struct Case {
        const char *line;
        int result;
        const char *message;
    } cases[] = {
        {"End", 1,
         "f(7): section Host ended without section name. Section should end with 'End Host'. "
         "Missing section name ignored, creating Host\n"},
        {"  end   host  ", 1, ""},
        {"END HOST", 1, ""},
        {"End Hosts x", 1,
         "f(7): section Host ended with wrong section name, Hosts. Section should end with "
         "'End Host'. Incorrect section name ignored, creating Host.\n"},
        {"Ending Host", 0, ""},
        {"", 0, ""},
        {"host End", 0, ""},
    };
    for (const Case &c : cases) {
        clearLog();
        setEnvVar_("QZM_CONF_WARNING", "");
        int lineNo = 7;
        EXPECT_EQ(checkSectionEnd_(c.line, "f", &lineNo, "Host"), c.result) << c.line;
        EXPECT_EQ(logged(), c.message) << c.line;
        // The warning switch goes together with the message: "y" where one is expected, untouched
        // where the expected text is empty.
        EXPECT_EQ(confWarning(), c.message[0] != '\0' ? "y" : "") << c.line;
    }
}

TEST_F(Sections, SkippedSectionsEndAtTheirEndLine)
{
    FILE *fp = openFile(confDataFile("sectionends.conf"));
    ASSERT_NE(fp, nullptr);
    int lineNo = 0;
    std::vector<std::string> names;
    // doSkipSection reads up to and including the end line, so the next search for "Begin" starts
    // behind the section. The name is copied into names first, and the pointer passed on belongs
    // to that copy.
    for (char *rest; (rest = fileGetBeginLine_(fp, &lineNo)) != nullptr;) {
        names.emplace_back(nextWord_(&rest));
        doSkipSection(fp, &lineNo, "s.conf", names.back().c_str());
    }
    EXPECT_EQ(names, (std::vector<std::string>{"Cluster", "resource", "HostType", "Unknown"}));
    EXPECT_EQ(logged(), "s.conf(3): Section ended without section name, ignored\n"
                        "s.conf(7): Section HostType ended with wrong section name: HostModel, "
                        "ignored\n");
    EXPECT_EQ(confWarning(), "y");

    clearLog();
    // Without an end line the skip runs to the end of the file and reports the number of the last
    // line read, here 2.
    fp = stream("a\nb\n");
    lineNo = 0;
    doSkipSection(fp, &lineNo, "t.conf", "Host");
    EXPECT_EQ(logged(), "doSkipSection: t.conf(2): Premature EOF in section Host\n");
}

TEST_F(Sections, StrayLinesBeforeBeginAreReportedOrPassedOver)
{
    const std::string text = "stray one\n\n# comment\n begin  Host \nafter\n";
    int lineNo = 0;
    char *rest = fileGetBeginLine_(stream(text), &lineNo);
    ASSERT_NE(rest, nullptr);
    EXPECT_STREQ(rest, "  Host");
    EXPECT_EQ(logged(), "");
    EXPECT_EQ(confWarning(), "");

    lineNo = 0;
    ASSERT_NE(getBeginLineWarning(stream(text), &lineNo, "w.conf"), nullptr);
    EXPECT_EQ(logged(),
              "getBeginLineWarning: line 1 at file w.conf: section begin expected, ignore line.\n");
    EXPECT_EQ(confWarning(), "y");
    EXPECT_EQ(fileGetBeginLine_(stream("no begin\n"), &lineNo), nullptr);
}

TEST_F(Sections, HandleReadersGoThroughTheChosenBranches)
{
    const std::string path =
        write("junk here\n#if on\nBegin Host\n#else\nBegin Other\n#endif\nmodel x\n"
              "End Host\nBegin Skip\na\nEnd Skipped\nBegin Last\n");
    ConfHandle *h = qz_getconf(path.c_str());
    ASSERT_NE(h, nullptr);
    // Turns the "#if on" condition true. This has to happen before the first line is read, because
    // the reader picks the branch as it goes; "Begin Other" in the #else branch is then never
    // returned.
    h->condValues[0] = 1;
    int lineNo = 0;
    char *rest = confGetBeginLine_(h, &lineNo);
    ASSERT_NE(rest, nullptr);
    EXPECT_STREQ(nextWord_(&rest), "Host");
    EXPECT_EQ(lineNo, 3);
    EXPECT_EQ(logged(), "Line 1 file " + path +
                            " <junk here> is incorrect, expect 'Begin' keyword, ignored.\n");
    doSkipSection_conf(h, &lineNo, "c.conf", "Host");
    EXPECT_EQ(lineNo, 8);

    clearLog();
    rest = confGetBeginLine_(h, &lineNo);
    ASSERT_NE(rest, nullptr);
    doSkipSection_conf(h, &lineNo, "c.conf", "Skip");
    EXPECT_EQ(logged(), "c.conf(11): Section Skip ended with wrong section name: Skipped, "
                        "ignored\n");
    clearLog();
    ASSERT_NE(confGetBeginLine_(h, &lineNo), nullptr);
    doSkipSection_conf(h, &lineNo, "c.conf", "Last");
    EXPECT_EQ(logged(), "doSkipSection_conf: c.conf(12): Premature EOF in section Last\n");
    EXPECT_EQ(confGetBeginLine_(h, &lineNo), nullptr);
    confHandleFree_(h);

    clearLog();
    // A null handle and a zeroed one without content both give no line, and the skip returns at
    // once; none of these calls logs a message.
    EXPECT_EQ(confGetBeginLine_(nullptr, &lineNo), nullptr);
    ConfHandle bare{};
    EXPECT_EQ(confGetBeginLine_(&bare, &lineNo), nullptr);
    doSkipSection_conf(nullptr, &lineNo, "c.conf", "X");
    EXPECT_EQ(logged(), "");
}

TEST_F(Sections, KeyLookUpsIgnoreCaseAndMinusIsEmpty)
{
    // Finding returns the row index or -1. Setting goes by the same keywords, replaces an earlier
    // value, so "h2" wins over "h1", and returns -1 for an unknown keyword without touching the
    // table.
    EXPECT_EQ(keyTableFind_(table_, "model"), 1);
    EXPECT_EQ(keyTableFind_(table_, "speed"), -1);
    EXPECT_EQ(keyTableSetValue_(table_, "Resources", "-"), 0);
    EXPECT_EQ(keyTableSetValue_(table_, "hostname", "h1"), 0);
    EXPECT_EQ(keyTableSetValue_(table_, "HOSTNAME", "h2"), 0);
    EXPECT_EQ(keyTableSetValue_(table_, "speed", "1"), -1);
    EXPECT_EQ(values(), (std::vector<std::string>{"h2", "<null>", ""}));
}

TEST_F(Sections, UserListsRefuseDuplicatesAndDoubleWhenFull)
{
    int capacity = 2;
    // The arrays come from malloc, to match the free calls at the end and to let putInLists
    // enlarge them. The count starts at 0 and the capacity is kept outside the struct.
    UserList list{0, static_cast<int *>(malloc(2 * sizeof(int))),
                  static_cast<int *>(malloc(2 * sizeof(int))),
                  static_cast<char **>(malloc(2 * sizeof(char *)))};
    LogClassBits[0] |= LC_TRACE;
    EXPECT_EQ(putInLists("alice", &list, &capacity, "for QZM administrator"), 0);
    // A duplicate is not an error for the caller: the result is again 0, but count stays 1 and a
    // message is logged.
    EXPECT_EQ(putInLists("alice", &list, &capacity, "for QZM administrator"), 0);
    EXPECT_EQ(list.count, 1);
    EXPECT_EQ(capacity, 2);
    EXPECT_EQ(putInLists("bob", &list, &capacity, "x"), 0);
    // The capacity doubles from 2 to 4 as the second name fills the list, before a third one
    // arrives.
    EXPECT_EQ(capacity, 4);
    EXPECT_EQ(putInLists("Bob", &list, &capacity, "x"), 0);
    EXPECT_EQ(list.count, 3);
    // A name without an account on this host is still listed, with -1 as both user and group id.
    // The test therefore needs a host that does not know these names.
    EXPECT_EQ(list.uids[1], -1);
    EXPECT_EQ(list.gids[1], -1);
    EXPECT_EQ(strInArray_(list.names, "Bob", list.count), 1);
    EXPECT_EQ(strInArray_(list.names, "BOB", list.count), 0);
    // The last argument limits the search: "Bob" is at index 2, so looking at the first two names
    // misses it. The comparison respects case, which is also why "bob" and "Bob" are separate
    // entries.
    EXPECT_EQ(strInArray_(list.names, "Bob", 2), 0);
    EXPECT_NE(logged().find("putInLists: <alice> is not a valid user on this host\n"),
              std::string::npos);
    EXPECT_NE(logged().find("putInLists: Duplicate user name <alice> for QZM administrator; "
                            "ignored\n"),
              std::string::npos);

    // A list handed in without room gets room rather than being overrun.
    UserList empty{0, nullptr, nullptr, nullptr};
    int none = 0;
    EXPECT_EQ(putInLists("carol", &empty, &none, "x"), 0);
    EXPECT_EQ(empty.count, 1);
    EXPECT_GT(none, 1);
    // Each name is freed singly up to count, and then the three arrays. The slots beyond count
    // were never filled and must not be freed.
    for (UserList *l : {&list, &empty}) {
        for (int i = 0; i < l->count; i++)
            free(l->names[i]);
        free(l->uids);
        free(l->gids);
        free(l->names);
    }
}

TEST_F(Sections, ParenthesisedValuesAtACursor)
{
    char text[] = "one (two  three) (four)";
    // The cursor moves forward with each call until null marks the end. The text is a writable
    // array because the function takes a pointer to non-const characters.
    char *cursor = text;
    std::vector<std::string> got;
    for (char *v; (v = nextParenValue_(&cursor)) != nullptr;)
        got.emplace_back(v);
    EXPECT_EQ(got, (std::vector<std::string>{"one", "two three", "four"}));
}

} // namespace
