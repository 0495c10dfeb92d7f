// Host-name ranges: the syntax errors by the state that meets them, counts, the names with
// their zero padding, the limit and the list the caller owns.
#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <string>
#include <vector>

#include "batch/api/hostrange.h"
#include "batch/api/qzberr.h"

namespace
{

std::vector<std::string> take(char **list, int count)
{
    std::vector<std::string> out(list, list + count);
    for (int i = 0; i < count; i++)
        free(list[i]);
    free(list);
    return out;
}

std::vector<std::string> expand(const char *word, int limit = 1000)
{
    int count = 0;
    int err = 0;
    char **list = expandHostRange(word, &count, limit, &err);
    EXPECT_NE(nullptr, list) << word << " error " << err;
    return list != nullptr ? take(list, count) : std::vector<std::string>{};
}

using Names = std::vector<std::string>;

TEST(HostRange, CountsAndRefusals)
{
    struct Case {
        const char *word;
        int count; // -1: refused with err
        int err;
    } cases[] = {
        {"hosta", 1, 0},
        {"host[1-3]", 3, 0},
        {"host[01-10]", 10, 0},
        {"host[1,3,5-6]", 4, 0},
        {"[1-2]", 2, 0},
        {"host[1-10]", 10, 0},
        {"host[0-2]x", 3, 0},
        {"host[001-5]", -1, 347},
        {"host[098-100]", 3, 0},
        {"host[00-05]", 6, 0},
        {"host[3-1]", -1, 345},
        {"host[1-]", -1, 342},
        {"host[]", -1, 341},
        {"host[a]", -1, 341},
        {"host[1,]", -1, 343},
        {"host[1a]", -1, 349},
        {"host[1-2a]", -1, 349},
        {"host[1", -1, 344},
        {"host[", -1, 344},
        {"", -1, 344},
        {"host]", -1, 344},
        {"host[10-1]", -1, 347},
        {"host[1-01]", -1, 348},
        {"host[0-00]", -1, 348},
        {"host[1234567890]", -1, 346},
        {"host[1-1234567890]", -1, 346},
        {"host[0000000001-2]", -1, 346},
        {"host[123456789]", 1, 0},
        {"host[1-2]x[3]", -1, 344},
        {"host[1-2]]", -1, 344},
        {"host[3-1]]", -1, 345},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.word);
        int err = 0;
        EXPECT_EQ(c.count, countHostRange_(c.word, &err));
        EXPECT_EQ(c.err, err);
    }
    int err = 0;
    EXPECT_EQ(-1, countHostRange_(nullptr, &err));
    EXPECT_EQ(QZBE_BAD_ARG, err);
}

// Elements that together stand for more names than an int holds count as 2147483647.
TEST(HostRange, TotalSaturates)
{
    int err = 0;
    EXPECT_EQ(INT_MAX, countHostRange_("n[0-999999999,0-999999999,0-999999999]", &err));
    EXPECT_EQ(0, err);
    int count = 0;
    EXPECT_EQ(nullptr,
              expandHostRange("n[0-999999999,0-999999999,0-999999999]", &count, INT_MAX - 1, &err));
    EXPECT_EQ(375, err);
}

TEST(HostRange, NamesKeepTheWidthTheyWereWrittenIn)
{
    EXPECT_EQ((Names{"host1", "host2", "host3"}), expand("host[1-3]"));
    EXPECT_EQ((Names{"host01", "host02", "host03", "host04", "host05", "host06", "host07", "host08",
                     "host09", "host10"}),
              expand("host[01-10]"));
    EXPECT_EQ((Names{"host001", "host002", "host003", "host004", "host005", "host006", "host007",
                     "host008", "host009", "host010"}),
              expand("host[001-010]"));
    EXPECT_EQ((Names{"host0x", "host1x", "host2x"}), expand("host[0-2]x"));
    EXPECT_EQ((Names{"host1", "host3", "host5", "host6"}), expand("host[1,3,5-6]"));
    EXPECT_EQ((Names{"h8", "h9", "h10", "h11"}), expand("h[8-11]"));
    // A start written with more zeros than the end keeps its width.
    EXPECT_EQ((Names{"n098", "n099", "n100"}), expand("n[098-100]"));
    EXPECT_EQ((Names{"n00", "n01", "n02"}), expand("n[00-02]"));
    EXPECT_EQ((Names{"r07.a", "r007.a"}), expand("r[07,007].a"));
    EXPECT_EQ((Names{"hosta"}), expand("hosta"));
}

TEST(HostRange, ListGrowsUntilTheLimit)
{
    int count = 0;
    int err = 0;
    char **list = expandHostRange("a[1-2]", &count, 3, &err);
    ASSERT_NE(nullptr, list);
    EXPECT_EQ(2, count);
    // Two names in the list and a limit of 3: two more are refused and the count reset.
    EXPECT_EQ(nullptr, expandHostRange("host[1-2]", &count, 3, &err));
    EXPECT_EQ(375, err);
    EXPECT_EQ(0, count);
    take(list, 2);

    // One more name fits; the list is extended in place of a new one.
    list = expandHostRange("a[1-2]", &count, 3, &err);
    ASSERT_NE(nullptr, list);
    list = expandHostRange("b", &count, 3, &err);
    ASSERT_NE(nullptr, list);
    EXPECT_EQ((Names{"a1", "a2", "b"}), take(list, count));

    // A refused word leaves the list and its count alone.
    count = 0;
    list = expandHostRange("c", &count, 3, &err);
    ASSERT_NE(nullptr, list);
    EXPECT_EQ(nullptr, expandHostRange("d[2-1]", &count, 3, &err));
    EXPECT_EQ(345, err);
    EXPECT_EQ(1, count);
    EXPECT_EQ((Names{"c"}), take(list, count));
}

TEST(HostRange, CallersOwnList)
{
    char **list = nullptr;
    int count = 0;
    int err = 0;
    ASSERT_EQ(0, expandHostRangeInto_("x[9-10]", &count, 10, &err, &list));
    ASSERT_EQ(0, expandHostRangeInto_("y", &count, 10, &err, &list));
    EXPECT_EQ(-1, expandHostRangeInto_("z[1-8]", &count, 10, &err, &list));
    EXPECT_EQ(375, err);
    EXPECT_EQ(0, count);
    EXPECT_EQ((Names{"x9", "x10", "y"}), take(list, 3));

    // A count without a list is a caller's mistake, not a list to extend.
    list = nullptr;
    count = 2;
    EXPECT_EQ(-1, expandHostRangeInto_("y", &count, 10, &err, &list));
    EXPECT_EQ(QZBE_BAD_ARG, err);
}

} // namespace
