// The search path: components, look-ups and putting a directory first in PATH.
#include <gtest/gtest.h>

#include <string>

#include "winport_testutil.h"

namespace
{

using winport_test::LogCapture;
using winport_test::SystemEnv;

// The text is a writable array because both functions change it in place. The null calls at the
// end pass if they simply return.
TEST(PathSearch, SlashesTurnBothWays)
{
    char path[] = "C:/a\\b/c";
    toBackslashes(path);
    EXPECT_STREQ(path, "C:\\a\\b\\c");
    toForwardSlashes(path);
    EXPECT_STREQ(path, "C:/a/b/c");
    toBackslashes(nullptr);
    toForwardSlashes(nullptr);
}

TEST(PathSearch, ComponentsSplitAtSemicolonsWithoutOneTrailingBackslash)
{
    struct Case {
        const char *text;
        int length;
        // Counted from the start of text, so the expected pointer is text plus this number.
        int nextOffset; // -1: no next component
    };
    // In "C:\bin\;D" the component has 7 characters before the semicolon; one backslash is
    // dropped, giving length 6, and the next component starts at 8. "C:\bin\\" loses one of its
    // two backslashes and keeps 7. A lone backslash shrinks to length 0.
    const Case cases[] = {
        {"C:\\bin;D:\\x", 6, 7}, {"C:\\bin\\;D", 6, 8}, {"C:\\bin\\\\", 7, -1},
        {"D:\\x", 4, -1},        {";x", 0, 1},          {"", 0, -1},
        {"\\", 0, -1},
    };
    for (const Case &c : cases) {
        const char *start = nullptr;
        // The length starts at -1, which no row expects, so a call that leaves it unset fails even
        // where the component is empty.
        int length = -1;
        const char *next = nextPathComponent(c.text, &start, &length);
        EXPECT_EQ(start, c.text) << c.text;
        EXPECT_EQ(length, c.length) << c.text;
        EXPECT_EQ(next, c.nextOffset < 0 ? nullptr : c.text + c.nextOffset) << c.text;
    }
}

TEST(PathSearch, ComponentLookupIgnoresCaseAndOneTrailingBackslash)
{
    // "D:\x;" takes 5 characters, so the second component starts at 5; "c:\BIN\;" takes 8 more, so
    // the third starts at 13.
    const char path[] = "D:\\x;c:\\BIN\\;E:\\bin2";
    EXPECT_EQ(DoesPathComponentExist("C:\\bin", 6, path), path + 5);
    // The length 7 leaves out the eighth character, the closing backslash, so the text compared is
    // "E:\bin2".
    EXPECT_EQ(DoesPathComponentExist("E:\\bin2\\", 7, path), path + 13);
    // A match must cover the whole component: "E:\bin" is just the beginning of "E:\bin2", and
    // "D:\x\y" in the next check goes on past "D:\x".
    EXPECT_EQ(DoesPathComponentExist("E:\\bin", 6, path), nullptr);
    EXPECT_EQ(DoesPathComponentExist("D:\\x\\y", 6, path), nullptr);
}

// The directory is not in the given path, so the line is expected for a look-up that finds nothing
// too.
TEST(PathSearch, LookupIsTracedUnderTheTraceClass)
{
    LogCapture log(LC_TRACE);
    DoesPathComponentExist("C:\\bin", 6, "D:\\x");
    const auto lines = log.messages();
    EXPECT_EQ(LogCapture::count(lines, "DoesPathComponentExist: Looking for C:\\bin in PATH"), 1u);
}

struct PrependCase {
    const char *dir;
    const char *before; // NULL: PATH unset
    const char *after;
    // 1 where PATH was changed, 0 where the directory already stood first and PATH was left as it
    // was.
    int result;
};

class Prepend : public ::testing::TestWithParam<PrependCase>
{
};

TEST_P(Prepend, PutsTheDirectoryFirstOnce)
{
    const PrependCase &c = GetParam();
    SystemEnv path("PATH", c.before);
    EXPECT_EQ(PrependPathIfNotAlreadyExists(c.dir), c.result);
    EXPECT_EQ(SystemEnv::get("PATH"), c.after);
}

// The first row keeps the existing spelling c:\BIN because nothing is written; in the rows that
// move a component, the caller's spelling without its closing backslash replaces the old one.
// C:\binary is not taken for C:\bin. An unset PATH becomes the directory followed by a semicolon.
INSTANTIATE_TEST_SUITE_P(
    Cases, Prepend,
    ::testing::Values(PrependCase{"C:\\bin\\", "c:\\BIN;D:\\x", "c:\\BIN;D:\\x", 0},
                      PrependCase{"C:\\bin\\", "D:\\x;C:\\bin", "C:\\bin;D:\\x", 1},
                      PrependCase{"C:\\bin", "D:\\x;c:\\bin\\;E:\\y", "C:\\bin;D:\\x;E:\\y", 1},
                      PrependCase{"C:\\bin", "D:\\x;E:\\y", "C:\\bin;D:\\x;E:\\y", 1},
                      PrependCase{"C:\\bin", "C:\\binary;D:\\x", "C:\\bin;C:\\binary;D:\\x", 1},
                      PrependCase{"C:\\bin", nullptr, "C:\\bin;", 1}));

TEST(PathSearch, LongPathValuesAreReadWhole)
{
    std::string longValue;
    // Stops once the value has reached 5000 characters; each piece ends in a semicolon, so
    // C:\tools can be appended directly as the last component.
    for (int i = 0; longValue.size() < 5000; i++)
        longValue += "D:\\dir" + std::to_string(i) + ";";
    const std::string before = longValue + "C:\\tools";
    SystemEnv path("PATH", before.c_str());
    LogCapture log(LC_TRACE);
    EXPECT_EQ(PrependPathIfNotAlreadyExists("C:\\tools"), 1);
    const std::string after = SystemEnv::get("PATH");
    // Moving the last component to the front leaves nothing behind the final semicolon, so the
    // expected value drops it.
    const std::string want = "C:\\tools;" + longValue.substr(0, longValue.size() - 1);
    EXPECT_EQ(after.size(), want.size());
    // The values are compared inside EXPECT_TRUE so that a failure prints 80 characters instead of
    // two texts of over 5000.
    EXPECT_TRUE(after == want) << "PATH begins " << after.substr(0, 80);
    const auto lines = log.messages();
    // What was captured, shortened, should a line be missing.
    std::string seen;
    for (const std::string &line : lines)
        seen += "\n[" + std::to_string(line.size()) + "] " + line.substr(0, 120);
    EXPECT_EQ(LogCapture::count(lines, "PrependPathIfNotAlreadyExists: PATH was updated"), 1u)
        << seen;
    // Looks for the beginning of the new value only, as the whole of it runs past 5000 characters.
    EXPECT_EQ(LogCapture::count(lines, "PrependPathIfNotAlreadyExists: PATH = C:\\tools;D:\\dir0;"),
              1u)
        << seen;
}

} // namespace
