// Address-range patterns: field comparison and validation, pattern lists and families.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "base/runtime/addrrange.h"
#include "logsink_fixture.h"

namespace
{

// Drives the address-pattern functions through tables of inputs and expected results, with each
// loop naming the row that failed. Single fields are covered first, by compareAddrValues and
// validateAddrField_, then whole blank-separated lists, by validateAddrRange and
// matchAddrRangeList_, and last the family and text checks. The tests built on AddrRangeLog also
// read back what was logged, so there the exact message wording is part of the contract.
TEST(AddrRange, CompareAddrValues)
{
    struct Case {
        const char *field;
        const char *value;
        // Kind 1 reads both texts as decimal, kind 2 as hexadecimal in either case. With kind 2,
        // "a-ff" covers 10 to 255, so "fe" (254) matches and "9" does not.
        int kind;
        int want;
    } cases[] = {
        {"10-20", "20", 1, 1}, {"10-20", "10", 1, 1},  {"10-20", "21", 1, 0}, {"10-20", "9", 1, 0},
        {"*", "0", 1, 1},      {"*", "65535", 2, 1},   {"7", "7", 1, 1},      {"7", "8", 1, 0},
        {"*-5", "5", 1, 1},    {"5-*", "99999", 1, 1}, {"-5", "3", 1, 1}, // an empty low bound is 0
        {"5-", "5", 1, 0}, // an empty high bound is 0
        {"a-ff", "fe", 2, 1},  {"a-ff", "FF", 2, 1},   {"a-ff", "9", 2, 0},   {"10", "10", 2, 1},
        {"10", "16", 2, 0},                         // hexadecimal on both sides
        {"10", "16", 1, 0},    {"1-3", "-1", 1, 0}, // negative value
        {"1-3", "2", 3, 0},    {"1-3", "2", 0, 0},  // unknown field kinds
    };
    for (const Case &c : cases)
        EXPECT_EQ(compareAddrValues(c.field, c.value, c.kind), c.want)
            << c.field << " ~ " << c.value << " kind " << c.kind;
    EXPECT_EQ(compareAddrValues(nullptr, "1", 1), 0);
    EXPECT_EQ(compareAddrValues("1", nullptr, 1), 0);
}

// Adds nothing to LogSinkTest; it only gives the logging tests a suite name of their own.
class AddrRangeLog : public LogSinkTest
{
};

TEST_F(AddrRangeLog, CompareDebugMessagesNeedTheCommClass)
{
    // The class bit is still clear here, so even a successful comparison must leave the log empty.
    compareAddrValues("1-3", "2", 1);
    EXPECT_EQ(logged(), "");
    LogClassBits[0] |= LC_COMM;
    compareAddrValues("1-3", "2", 1);
    compareAddrValues("1-3", "-4", 1);
    // The field is split at its first dash, which leaves "-3" as the high bound; the message
    // quotes that remainder, not the whole field.
    compareAddrValues("1--3", "2", 1);
    EXPECT_EQ(logged(), "compareAddrValues: Low <1> High <3> Value <2>\n"
                        "compareAddrValues: Bad address value <-4>\n"
                        "compareAddrValues: Bad high range value <-3>\n");
}

TEST(AddrRange, ValidateAddrField)
{
    struct Case {
        const char *field;
        // Kind 1 allows values up to 255, kind 2 up to ffff. The bounds must also be in order,
        // with an empty bound counting as 0: "7-" is 7 to 0 and fails, while "-" is 0 to 0 and
        // passes. Leading zeros do not matter, since the value is what is limited, not the length.
        int kind;
        int want;
    } cases[] = {
        {"0", 1, 1},
        {"255", 1, 1},
        {"256", 1, 0},
        {"*", 1, 1},
        {"1-2", 1, 1},
        {"2-1", 1, 0},
        {"*-7", 1, 1},
        {"7-*", 1, 1},
        {"-7", 1, 1},
        {"7-", 1, 0},
        {"-", 1, 1},
        {"a", 1, 0},
        {"", 1, 0},
        {"1-2-3", 1, 0},
        {"**", 1, 0},
        {"ffff", 2, 1},
        {"FFFF", 2, 1},
        {"10000", 2, 0},
        {"fe80-fe8f", 2, 1},
        {"g", 2, 0},
        {"00000000000001", 1, 1},
        {"99999999999999999999", 1, 0},
        {"1", 3, 0},
    };
    for (const Case &c : cases)
        EXPECT_EQ(validateAddrField_(c.field, c.kind), c.want) << c.field << " kind " << c.kind;
    EXPECT_EQ(validateAddrField_(nullptr, 1), 0);
}

TEST_F(AddrRangeLog, ValidateAddrRange)
{
    struct Case {
        // Patterns are separated by one or more blanks, and one bad pattern rejects the list.
        // Empty pieces count as fields: "1::3:4:5:6:7:8" has eight and passes, and one more field
        // is too many.
        const char *list;
        int want;
        const char *message; // a substring of what is logged, "" for nothing
    } cases[] = {
        {nullptr, 1, ""},
        {"", 1, ""},
        {"10.1.*.* 192.168.0-10.1-254  fe80::*  * ::FFFF:10.1.2.3 1:2:3:4:5:6:7:8", 1, ""},
        {"1.2.3.4.5", 0, "validateAddrRange: too many fields in address range <1.2.3.4.5>"},
        {"1.2.300.4", 0, "validateAddrRange: invalid address range <1.2.300.4>\n"},
        {"10.0.0.1 1.2.300.4", 0, "<1.2.300.4>"},
        {"a::b::c", 0, ""},
        {"1:2:3:4:5:6:7:8:9", 0, "too many fields in address range <1:2:3:4:5:6:7:8:9>"},
        {"1::3:4:5:6:7:8", 1, ""},
        {"1::3:4:5:6:7:8:9", 0, "too many fields"},
        {"::2:3:4:5:6:7:8:9", 1, ""}, // "::" at the start keeps the limit at 8
        {"...", 0, "invalid address range <...>"},
        {"zz", 0, "invalid address range <zz>"},
        {"ffff", 1, ""},
        {"::ffff:1.2.3.999", 0, "invalid address range <::ffff:1.2.3.999>"},
    };
    for (const Case &c : cases) {
        // The sink keeps collecting across rows, so without this a row that expects silence would
        // see the message of an earlier one.
        clearLog();
        EXPECT_EQ(validateAddrRange(c.list), c.want) << (c.list ? c.list : "NULL");
        // An empty message demands silence even when the list is refused: "a::b::c" returns 0 and
        // logs nothing.
        if (*c.message == '\0') {
            EXPECT_EQ(logged(), "") << (c.list ? c.list : "NULL");
        } else {
            EXPECT_NE(logged().find(c.message), std::string::npos) << logged();
        }
    }
}

TEST(AddrRange, MatchAddrRangeList)
{
    struct Case {
        const char *list;
        const char *address;
        int want;
    } cases[] = {
        {nullptr, "10.1.2.3", 1},
        {"", "10.1.2.3", 0},
        {"10.*", nullptr, 0},
        {"10.*", "", 0},
        {"10.1.*.*", "10.1.2.3", 1},
        {"10.1.*.*", "10.2.2.3", 0},
        {"10.1", "10.1.200.3", 1},
        {"10.1.2.3.4", "10.1.2.3", 1}, // the address ran out after matching fields
        {"*", "10.1.2.3", 1},
        {"*", "fe80::1", 1},
        {"10", "10.9.9.9", 1},
        {"11", "10.9.9.9", 0},
        {"10-20.*", "15.0.0.1", 1},
        {"9.9.9.9   10.1.*", "10.1.0.0", 1}, // any pattern of the list
        {"10.1.*.*", "::ffff:10.1.2.3", 1},
        {"::ffff:10.1.*.*", "10.1.2.3", 1},
        {"fe80::*", "fe80::1", 1},
        {"fe80::1", "fe80:0:0:0:0:0:0:1", 1},
        {"fe80::2", "FE80::2", 1},
        {"fe80::*", "fe81::1", 0},
        {"fe80:*", "10.1.2.3", 0}, // an IPv6 pattern never matches an IPv4 address
        {"10.*", "fe80::1", 0},
        {"ff", "10.1.2.3", 0}, // a field valid only in hexadecimal: IPv6 addresses only
        {"ff", "ff::1", 1},
        {"zz", "10.1.2.3", 0},
        {"10.*", "host.example", 0},
        {"10.*", "plainname", 0},
    };
    for (const Case &c : cases)
        EXPECT_EQ(matchAddrRangeList_(c.list, c.address), c.want)
            << (c.list ? c.list : "NULL") << " ~ " << (c.address ? c.address : "NULL");
}

TEST(AddrRange, LongListsAreCut)
{
    std::string filler;
    // Each round adds 8 characters, so the loop ends at 2104, just past the 2047 that are looked
    // at.
    while (filler.size() < 2100)
        filler += "1.1.1.1 ";
    EXPECT_EQ(matchAddrRangeList_(("10.* " + filler).c_str(), "10.0.0.1"), 1);
    // A pattern past the first 2047 characters is never looked at.
    EXPECT_EQ(matchAddrRangeList_((filler + " 10.*").c_str(), "10.0.0.1"), 0);
    EXPECT_EQ(validateAddrRange((filler + " 1.2.300.4").c_str()), 1);
    std::string longAddress(5000, '1');
    EXPECT_EQ(matchAddrRangeList_("*", longAddress.c_str()), 0);
    EXPECT_EQ(matchAddrRangeList_("*", (longAddress + ".1").c_str()), 0); // cut before its "."
    // Here the dot comes before the cut, so the text still counts as an address: "1" matches the
    // first field and "*" the shortened rest.
    EXPECT_EQ(matchAddrRangeList_("1.*", ("1." + longAddress).c_str()), 1);
}

TEST(AddrRange, AddrListHasFamily)
{
    struct Case {
        const char *list;
        // In these rows 2 goes with IPv4 patterns and 23 with IPv6 ones. A host name counts for
        // both, an IPv4 address behind "::ffff:" only for 2, and family 7 finds nothing.
        int family;
        int want;
    } cases[] = {
        {"10.0.0.1", 2, 1},
        {"fe80::1", 2, 0},
        {"fe80::1 10.0.0.1", 2, 1},
        {"hostname", 2, 1},
        {"::ffff:1.2.3.4", 2, 1},
        {"fe80::1", 23, 1},
        {"10.0.0.1", 23, 0},
        {"10.0.0.1 hostname", 23, 1},
        {"::ffff:1.2.3.4", 23, 0},
        {"10.0.0.1", 7, 0},
        {"", 2, 0},
        {"   ", 23, 0},
        {nullptr, 2, 0},
    };
    for (const Case &c : cases)
        EXPECT_EQ(addrListHasFamily_(c.list, c.family), c.want)
            << (c.list ? c.list : "NULL") << " family " << c.family;
}

TEST(AddrRange, IsIPv4Text)
{
    struct Case {
        const char *text;
        int want;
        const char *after;
    } cases[] = {
        {"10.1.2.3", 1, "10.1.2.3"},
        {"Host.Example", 1, "host.example"},
        {"::ffff:10.1.2.3", 0, "::ffff:10.1.2.3"},
        {"::FFFF:10.1.2.3", 0, "::ffff:10.1.2.3"},
        {"fe80::1", 0, "fe80::1"},
        {"plain", 0, "plain"},
    };
    for (const Case &c : cases) {
        char buf[64];
        // isIPv4Text_ lower-cases its argument in place, so it needs a writable copy; the table's
        // literals must not be modified.
        strcpy(buf, c.text);
        EXPECT_EQ(isIPv4Text_(buf), c.want) << c.text;
        EXPECT_STREQ(buf, c.after);
    }
    EXPECT_EQ(isIPv4Text_(nullptr), 0);
}

} // namespace
