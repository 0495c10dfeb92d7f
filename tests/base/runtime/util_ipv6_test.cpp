// IPv6 texts: recognition, IPv4-mapped forms and the writing out of "::".
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "base/runtime/errors.h"
#include "base/runtime/util.h"

namespace
{

TEST(IPv6Text, ColonAndNoDot)
{
    struct Case {
        const char *text;
        int v6;
    } cases[] = {{"fe80::1", 1}, {"::", 1}, {"1.2.3.4", 0}, {"::ffff:1.2.3.4", 0}, {"host", 0}};
    for (const Case &c : cases)
        EXPECT_EQ(isIPv6Text_(c.text), c.v6) << c.text;
    EXPECT_EQ(isIPv6Text_(nullptr), 0);
}

TEST(V4MappedText, LowerCasesAndRefusesNestedPrefixes)
{
    // A match needs the prefix followed by a dotted address, and the prefix is lower-cased within
    // the text itself. A second prefix behind the first is refused, even though a dotted address
    // ends the text.
    struct Case {
        const char *text;
        int mapped;
        const char *after;
    } cases[] = {
        {"::FFFF:1.2.3.4", 1, "::ffff:1.2.3.4"},
        {"::ffff:abcd", 0, "::ffff:abcd"},
        {"::ffff:::ffff:1.2.3.4", 0, "::ffff:::ffff:1.2.3.4"},
        {"1.2.3.4", 0, "1.2.3.4"},
        {"::1", 0, "::1"},
    };
    for (const Case &c : cases) {
        // The function may write into its argument, so it gets a writable copy and not the string
        // literal of the table.
        std::string text = c.text;
        EXPECT_EQ(isV4MappedText_(text.data()), c.mapped) << c.text;
        EXPECT_EQ(text, c.after);
    }
    EXPECT_EQ(isV4MappedText_(nullptr), 0);
}

TEST(ExpandIPv6Text, WritesOutTheGapAsZeroGroups)
{
    // The gap is filled up to eight groups: "1:2::7:8" has four, so four zeros go in, while
    // "1:2:3:4:5:6::8" has seven and gets one. Texts without "::" come back with the same content.
    struct Case {
        const char *text;
        const char *expanded;
    } cases[] = {
        {"fe80::1", "fe80:0:0:0:0:0:0:1"},
        {"::1", "0:0:0:0:0:0:0:1"},
        {"::", "0:0:0:0:0:0:0:0"},
        {"fe80::", "fe80:0:0:0:0:0:0:0"},
        {"1:2::7:8", "1:2:0:0:0:0:7:8"},
        {"1:2:3:4:5:6::8", "1:2:3:4:5:6:0:8"},
        {"1:2:3:4:5:6:7:8", "1:2:3:4:5:6:7:8"},
        {"1.2.3.4", "1.2.3.4"},
    };
    for (const Case &c : cases)
        EXPECT_STREQ(expandIPv6Text_(c.text), c.expanded) << c.text;
    EXPECT_EQ(expandIPv6Text_(nullptr), nullptr);
}

TEST(ExpandIPv6Text, LeavesItsInputAloneAndCutsOverlongResults)
{
    char text[] = "a::b";
    expandIPv6Text_(text);
    EXPECT_STREQ(text, "a::b");
    // The expanded text would be longer than 3000 characters; it is cut to 2047 instead of being
    // refused.
    const std::string longText = std::string(3000, 'f') + "::1";
    EXPECT_EQ(strlen(expandIPv6Text_(longText.c_str())), 2047u);
}

} // namespace
