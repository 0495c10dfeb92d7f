// The value grammar: accepted and refused values with their items, form bits and list mode,
// and the order of the reductions.
#include <gtest/gtest.h>

#include <string>

#include "batch/liveconf/licvaluelex.h"
#include "batch/liveconf/licvalueparse.h"

namespace
{

struct Outcome {
    // In the cases below 0 is accepted, 1 is a value that breaks the grammar, and -1 is the
    // refusal of "[a, 0]" under kind 128.
    int result;
    int err;
    std::string items; // "text*count ..." and "/mode"
    // Bits joined with OR: "USER_SHARES[[a, 10] [b, 20%]]" gives 1 | 4 | 8.
    int forms;
};

// Scanner, parser and item list share global state, so it is reset before the scan begins and
// cleared again after it. The outcome is copied out in between, because the item texts must be
// read before the clean-up.
Outcome parse(const std::string &value, int kindBits = 0)
{
    LiC_valueErrFlag = 0;
    LiC_valueFormBits = 0;
    LiC_valueKindBits = kindBits;
    LiC_clearValueItems();
    LiC_valueScanBegin(value.c_str());
    Outcome o{};
    o.result = LiC_valueParse();
    o.err = LiC_valueErrFlag;
    for (int i = 0; i < LiC_valueItemCount; i++)
        o.items += (i > 0 ? " " : "") + std::string(LiC_valueItems[i].text) + "*" +
                   std::to_string(LiC_valueItems[i].count);
    // The mode is added only when there are items, so rows without items say nothing about it.
    if (LiC_valueItemCount > 0)
        o.items += "/" + std::to_string(LiC_valueListMode);
    o.forms = LiC_valueFormBits;
    LiC_valueScanEnd();
    LiC_valueFreeTokenTexts();
    LiC_clearValueItems();
    return o;
}

// A refused value keeps the items and bits gathered before the error: "[a, 10] b" fails at b but
// still reports a*1/2 and bit 4. Repeated names share one item, so "(a b a)" gives a*2 b*1. The
// two "[a, 0]" rows differ only in their kind, which alone decides whether a zero share is
// refused.
TEST(LiveConfValueGrammar, AcceptAndRefuse)
{
    struct Case {
        const char *value;
        int kind;
        int result, err;
        const char *items;
        int forms;
    } cases[] = {
        {"USER_SHARES[]", 0, 0, 0, "", 1},
        {"[]", 0, 0, 0, "", 2},
        {"[a, 0]", 128, -1, 1, "", 0},
        {"[a, 0]", 0, 0, 0, "a*1/2", 2 | 4},
        {"USER_SHARES[[a, 10] [b, 20%]]", 0, 0, 0, "a*1 b*1/2", 1 | 4 | 8},
        {"admin[full] other", 0, 0, 0, "admin*1 other*1/1", 64},
        {"admin[full, usershares]", 0, 0, 0, "admin*1/1", 64},
        {"h[1-3,5,7-9]", 0, 0, 0, "h*1/1", 0},
        {"10 20%", 0, 0, 0, "10*1 20%*1/1", 16 | 32},
        {"-", 0, 0, 0, "", 16},
        {"!", 0, 0, 0, "", 16},
        {"- a", 0, 1, 1, "", 16},
        {"[a, 10] b", 0, 1, 1, "a*1/2", 4},
        {"(a b a)", 0, 0, 0, "a*2 b*1/1", 0},
        {"()", 0, 0, 0, "", 0},
        {"a [b, 1]", 0, 1, 1, "", 0},
        {"[] [a, 1]", 0, 1, 1, "", 2},
        {"(a", 0, 1, 1, "a*1/1", 0},
        {"a, b", 0, 1, 1, "", 0},
        {"@a", 0, 1, 1, "", 0},
    };
    for (const Case &c : cases) {
        const Outcome o = parse(c.value, c.kind);
        EXPECT_EQ(c.result, o.result) << c.value;
        EXPECT_EQ(c.err, o.err) << c.value;
        EXPECT_EQ(c.items, o.items) << c.value;
        EXPECT_EQ(c.forms, o.forms) << c.value;
    }
}

// The trace goes to stdout, so it is captured around the one parse. It shows h reduced to an item
// before its bracket is read, the ranges joined from left to right, and the whole value reduced
// last.
TEST(LiveConfValueGrammar, TraceOrder)
{
    LiC_valueSyntaxDebug = 1;
    testing::internal::CaptureStdout();
    parse("h[1-3,5] USER");
    const std::string trace = testing::internal::GetCapturedStdout();
    // The flag is global; left on, it would make later tests print their traces.
    LiC_valueSyntaxDebug = 0;
    EXPECT_EQ("str_value:NORMALWORD\nnormal_item:str_value\nrang: RANGE\nrang: INTVAL\n"
              "rang: recursion\nrang_value\nnormal_item:rang_value\n"
              "normal_def_string:normal_item\nstr_value:NORMALWORD\nnormal_item:str_value\n"
              "normal_def_string:recursion\ndef_string:normal_def_string\nvalue:def_string\n",
              trace);
}

// The trace ends after the bracket list with no closing "value" line, because b may not follow
// such a list.
TEST(LiveConfValueGrammar, RejectedValuesStopAtTheBadToken)
{
    LiC_valueSyntaxDebug = 1;
    testing::internal::CaptureStdout();
    const Outcome o = parse("[a, 10] b");
    const std::string trace = testing::internal::GetCapturedStdout();
    LiC_valueSyntaxDebug = 0;
    EXPECT_EQ(1, o.result);
    EXPECT_EQ("str_value:NORMALWORD\nnormal_item:str_value\nencap_item:INT\n"
              "encap_item_list: encap_item\n",
              trace);
}

TEST(LiveConfValueGrammar, StacksStopAtTenThousandEntries)
{
    // Each further range takes two entries; a list of n ranges needs 2n + 2.
    auto ranges = [](int n) {
        // The first range is already in the text, so the loop adds n - 1 more: n = 3 gives
        // "h[1,1,1]".
        std::string value = "h[1";
        for (int i = 1; i < n; i++)
            value += ",1";
        return value + "]";
    };
    // 4999 ranges need 2 * 4999 + 2 = 10000 entries and just fit; 5000 would need 10002.
    EXPECT_EQ(0, parse(ranges(4999)).result);
    const Outcome o = parse(ranges(5000));
    EXPECT_EQ(1, o.result);
    EXPECT_EQ(1, o.err);
    // A short list parses right after the overflow, so the failed parse leaves nothing behind that
    // hinders the next.
    EXPECT_EQ(0, parse("h[1,2,3]").result);
    // A long plain list is read without growing the stacks.
    std::string names;
    for (int i = 0; i < 20000; i++)
        names += "n" + std::to_string(i) + " ";
    EXPECT_EQ(0, parse(names).result);
}

} // namespace
