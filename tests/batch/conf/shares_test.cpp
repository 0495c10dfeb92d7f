// Share lists: pairs and their refusals, reserved holders, "@" holders expanded or kept, the
// default list of an empty value, syntax-only and stop-on-error reading, and the error buffer.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "base/runtime/util.h"
#include "batch/api/qzberr.h"
#include "batch/conf/liveconfmsg.h"
#include "batch/conf/shares.h"
#include "readers_fixture.h"

namespace
{

using Shares = std::vector<std::pair<std::string, int>>;

// Feeds share lists to qzb_parseShares and compares the holder and value pairs, the log and the
// error buffer with what is expected. parse() copies the list, makes the call and turns the
// returned arrays into a vector, so that a table row can state its result as plain pairs. A
// negative return becomes the one pair "<failed>" and -1, which keeps a refused list apart from
// one that merely yields no holders. The in-place test calls the parser directly, since it needs
// the text the call leaves behind.
class ShareList : public ReaderTest
{
  protected:
    // The holders taken, or {{"<failed>", -1}}.
    Shares parse(const char *list, int options = 0, char *errBuf = nullptr)
    {
        // The parser writes into its text, so a literal must be copied first; a null list is
        // handed on as null.
        char *text = list != nullptr ? putstr_(list) : nullptr;
        char **names = nullptr;
        int *values = nullptr;
        int line = 8;
        const int n =
            qzb_parseShares(text, "qzb.users", &line, &names, &values, "", errBuf, options);
        // The text can go before the names are read, because each name is an allocation of its own
        // and is freed separately below.
        free(text);
        Shares out;
        // A failed call returns here, before the two arrays are read or freed.
        if (n < 0)
            return {{"<failed>", -1}};
        for (int i = 0; i < n; i++) {
            out.emplace_back(names[i], values[i]);
            free(names[i]);
        }
        free(names);
        free(values);
        return out;
    }
};

TEST_F(ShareList, Table)
{
    // Rows with 0x2 replace "grp@" by its members alice and bob, and a member already listed keeps
    // its first value: "[alice, 9] [grp@, 5]" gives alice 9 and bob 5. With no options the mark is
    // dropped, so in "[grp@, 5] [grp, 7]" the second pair repeats grp and the 5 stays.
    userGroup("grp", "alice bob");
    struct Case {
        const char *list;
        int options;
        // An empty list here means that the call succeeded but no pair was left, which differs
        // from the "<failed>" pair of a list refused as a whole.
        Shares shares;
        const char *message;
    } cases[] = {
        {"[alice, 10] [bob 20]",
         0,
         {{"alice", 10}},
         "Bad share definition <[bob 20]> - expecting ',' but got none; ignored"},
        {"[alice, 0]", 0, {}, "Share value <0> is not a positive integer between 1 and 2147483646"},
        {"[alice, x]", 0, {}, "Share value <x> is not a positive integer"},
        {"[alice, 2147483647]", 0, {}, "Share value <2147483647>"},
        {"[default, 5] [others, 3]",
         0,
         {{"default", 5}},
         "<others> or <default> is multiply defined; ignoring <others>"},
        {"[default, 5] [others, 3]", READOPT_KEEP_AT, {{"default", 5}, {"others", 3}}, ""},
        {"[others, 5]", 0, {}, "Bad share definition as a singleton [others, 5] results, ignored"},
        {"[others, 5]", READOPT_KEEP_SINGLE_OTHERS, {{"others", 5}}, ""},
        {"[alice, 5] [alice, 7]",
         0,
         {{"alice", 5}},
         "User name <alice> cannot be specified more than once; ignoring line."},
        {"[grp@, 5] [grp, 7]", 0, {{"grp", 5}}, ""},
        {"[grp@, 5]", 0x2, {{"alice", 5}, {"bob", 5}}, ""},
        {"[alice, 9] [grp@, 5]", 0x2, {{"alice", 9}, {"bob", 5}}, ""},
        {"[grp@, 5]", 0x1, {{"grp@", 5}}, ""},
        {"[nosuchgrp@, 5]",
         0x1,
         {{"nosuchgrp", 5}},
         "Name <nosuchgrp@> in [user, share] is not a user group name."},
        {"[nosuchgrp@, 5]", 0x1 | READOPT_KEEP_AT, {{"nosuchgrp@", 5}}, ""},
        {"[alice, 1] [bob, 2]", READOPT_SYNTAX_ONLY, {}, ""},
        {"[alice, 0] [bob, 1]", READOPT_STOP_ON_ERROR, {{"<failed>", -1}}, ""},
        {"[alice, 1", 0, {}, "Bad share definition <[alice, 1> - unmatched [; ignored"},
        {"[alice,]",
         0,
         {},
         "Bad share definition <[alice,]> - define one user share for each user."},
        {"alice 1", 0, {}, "Bad share definition <alice 1> - expecting '[' but got none"},
        {"[ghost-of-this-test, 4]",
         0x1,
         {{"ghost-of-this-test", 4}},
         "Unknown name <ghost-of-this-test> in [user, share]; May be a Windows user or of "
         "another domain."},
    };
    for (const Case &c : cases) {
        // Without this, a message logged by an earlier row could satisfy the search of a later
        // one.
        clearLog();
        EXPECT_EQ(parse(c.list, c.options), c.shares) << c.list << " " << c.options;
        // Rows with an empty message compare the pairs alone and make no claim about the log.
        if (c.message[0] != '\0') {
            EXPECT_NE(logged().find(c.message), std::string::npos) << c.list << "\n" << logged();
        }
    }
}

TEST_F(ShareList, HolderLengths)
{
    // The longest holder name allowed has 511 characters. A trailing "@" makes the written word
    // 512 long but does not count, while a real 512th character such as the "x" gets the pair
    // refused.
    const std::string n511(511, 'h');
    EXPECT_EQ(parse(("[" + n511 + ", 1]").c_str()), (Shares{{n511, 1}}));
    EXPECT_EQ(parse(("[" + n511 + "@, 1]").c_str()), (Shares{{n511, 1}}));
    EXPECT_EQ(parse(("[" + n511 + "x, 1]").c_str()), Shares{});
    EXPECT_NE(logged().find("cannot be longer than 511 characters"), std::string::npos);
}

TEST_F(ShareList, EmptyValueGivesTheDefaultList)
{
    // Cleared first, so that the 1 checked below must come from reading the empty value.
    defaultShareFlag = 0;
    EXPECT_EQ(parse(""), (Shares{{"default", 1}}));
    EXPECT_EQ(defaultShareFlag, 1);
    EXPECT_NE(logged().find("qzb_parseShares: File qzb.users Line 8: USER_SHARES not specified. "
                            "All users are eligible and possess the same amount of shares"),
              std::string::npos);
    // The first call logged its notice, which has to go before the log can be compared with an
    // empty text.
    clearLog();
    // A null list is treated like an empty one, and the quiet option drops the notice but not the
    // default pair.
    EXPECT_EQ(parse(nullptr, READOPT_QUIET_SHARES), (Shares{{"default", 1}}));
    EXPECT_EQ(logged(), "");
    char buf[LIC_ERRBUF_SIZE] = "";
    // With these two options an empty value is an error instead of a request for the default list,
    // and the reason goes to the buffer.
    EXPECT_EQ(parse("", READOPT_NEED_SHARES | READOPT_STOP_ON_ERROR, buf),
              (Shares{{"<failed>", -1}}));
    EXPECT_STREQ(buf, "Missing a valid value for keyword <FAIRSHARE>");
}

TEST_F(ShareList, StopOnErrorIsNoAllocationFailure)
{
    char buf[LIC_ERRBUF_SIZE] = "";
    qzberrno = 0;
    // With 0x1 alone the table shows the unknown name kept with a warning; adding the stop option
    // turns the same finding into a failure of the whole list.
    EXPECT_EQ(parse("[ghost-of-this-test, 1] [bob, 2]", 0x1 | READOPT_STOP_ON_ERROR, buf),
              (Shares{{"<failed>", -1}}));
    EXPECT_EQ(qzberrno, 98) << "a refused list is a configuration error, not memory";
    EXPECT_STREQ(buf, "Unknown name <ghost-of-this-test> in [user, share]; May be a Windows user "
                      "or of another domain.");
    EXPECT_EQ(logged().find("Unknown name"), std::string::npos) << "only the buffer is told";
}

TEST_F(ShareList, TextIsChangedInPlace)
{
    // A writable array is needed here, since the parser changes the characters it is given.
    char text[] = "[a, 1] [b, 2]";
    char **names = nullptr;
    int *values = nullptr;
    int line = 1;
    ASSERT_EQ(qzb_parseShares(text, "f", &line, &names, &values, "", nullptr, 0), 2);
    // Each ',' and ']' has become a blank while '[' stays, so the text keeps its 13 characters.
    EXPECT_STREQ(text, "[a  1  [b  2 ");
    // The caller owns each name as well as both arrays, so the names go before the array that
    // points to them.
    free(names[0]);
    free(names[1]);
    free(names);
    free(values);
}

TEST(ErrorBuffer, AppendsWithSemicolons)
{
    // The buffer must begin as an empty string: the first append then adds no separator, and the
    // second puts "; " in front of its text.
    char buf[LIC_ERRBUF_SIZE] = "";
    LiC_appendErrMsg(7, "t", buf, "%s", "a");
    LiC_appendErrMsg(7, "t", buf, "%s", "b");
    EXPECT_STREQ(buf, "a; b");
    LiC_appendErrMsg(7, "t", nullptr, "%s", "c");
    const std::string big(5000, 'x');
    LiC_appendErrMsg(7, "t", buf, "%s", big.c_str());
    // The 5000 characters do not fit behind "a; b", so the text is cut to leave the last byte for
    // the terminator.
    EXPECT_EQ(strlen(buf), static_cast<size_t>(LIC_ERRBUF_SIZE - 1)) << "bounded";
}

} // namespace
