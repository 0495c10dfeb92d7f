// The usage record's integer form, accumulation and text form.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "base/rexec/rusage.h"

namespace
{

// Prints a record to a temporary file and reads the text back, checking that the returned count
// equals its length. The tests below cover the conversion to integers and back, the adding of
// records, and the text form, where -1 stands for a value not available. Most go through
// qzmRusageFields, so a field's index there is also its place in the text.
std::string printed(const qzmRusage &u)
{
    FILE *f = tmpfile();
    int n = printQzmRusage_(f, &u);
    rewind(f);
    char buf[1024] = {};
    size_t len = fread(buf, 1, sizeof buf - 1, f);
    fclose(f);
    std::string s(buf, len);
    EXPECT_EQ(n, static_cast<int>(s.size()));
    return s;
}

} // namespace

TEST(OsRusage, NotAvailableConvertsWithTheMicrosecondFraction)
{
    osRusage os;
    initOsRusage_(&os);
    qzmRusage q;
    osRusageToQzm_(&os, &q);
    // Seconds and microseconds are both -1 and are added together: -1 + -1/1000000.
    EXPECT_DOUBLE_EQ(q.utime, -1.000001);
    EXPECT_DOUBLE_EQ(q.stime, -1.000001);
    for (int i = 2; i < 19; ++i)
        EXPECT_EQ(q.*qzmRusageFields[i], -1.0) << i;
}

TEST(OsRusage, ToIntegerClampsAndTruncates)
{
    struct {
        double in;
        int32_t sec, usec;
    } cases[] = {{3e10, 2147483647, 2147483647},
                 {1.9, 1, 900000},
                 {-2.7, -2, -700000},
                 {2.5, 2, 500000},
                 {-1.0, -1, 0}};
    for (const auto &c : cases) {
        qzmRusage q;
        initQzmRusage_(&q);
        q.utime = c.in;
        q.maxrss = c.in;
        osRusage os;
        qzmRusageToOs_(&q, &os);
        EXPECT_EQ(os.utimeSec, c.sec) << c.in;
        EXPECT_NEAR(os.utimeUsec, c.usec, 1) << c.in;
        EXPECT_EQ(os.maxrss, c.sec) << c.in;
        EXPECT_EQ(os.stimeSec, -1);
    }
}

TEST(QzmRusage, AddKeepsKnownValuesAndSumsKnownPairs)
{
    qzmRusage a, none, b;
    initQzmRusage_(&none);
    for (int i = 0; i < 19; ++i) {
        a.*qzmRusageFields[i] = i + 1;
        // Field 4 is unknown in b, so adding b leaves the 5 already in a, while utime becomes 1 +
        // 10.
        b.*qzmRusageFields[i] = i == 4 ? -1.0 : 10.0;
    }
    addQzmRusage_(&a, &none);
    for (int i = 0; i < 19; ++i)
        EXPECT_EQ(a.*qzmRusageFields[i], i + 1);
    addQzmRusage_(&a, &b);
    EXPECT_EQ(a.utime, 11.0);
    EXPECT_EQ(a.ismrss, 5.0);
    qzmRusage c = none;
    addQzmRusage_(&c, &none);
    EXPECT_EQ(c.exutime, -1.0);
    c.utime = -1;
    b.utime = 5;
    addQzmRusage_(&c, &b);
    EXPECT_EQ(c.utime, 5.0);
}

TEST(QzmRusage, TextFormPrintsAndScansBack)
{
    qzmRusage none;
    initQzmRusage_(&none);
    std::string all = " -1.000000 -1.000000";
    for (int i = 0; i < 17; ++i)
        all += " -1";
    EXPECT_EQ(printed(none), all);

    qzmRusage u;
    for (int i = 0; i < 19; ++i)
        u.*qzmRusageFields[i] = i * 1.25 + 0.1234567;
    std::string text = printed(u) + " rest";
    qzmRusage back;
    int consumed = -7;
    ASSERT_EQ(scanQzmRusage_(text.c_str(), &back, &consumed), 19);
    EXPECT_EQ(text.substr(static_cast<size_t>(consumed)), " rest");
    EXPECT_NEAR(back.utime, u.utime, 1e-6);
    EXPECT_NEAR(back.stime, u.stime, 1e-6);
    // Fields after the first two are printed without decimals, so half a unit may be lost.
    for (int i = 2; i < 19; ++i)
        EXPECT_NEAR(back.*qzmRusageFields[i], u.*qzmRusageFields[i], 0.5) << i;

    consumed = -7;
    EXPECT_EQ(scanQzmRusage_("1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18", &back, &consumed), 18);
    // The count is written only when the 19 fields are complete; after 18 it keeps its old value.
    EXPECT_EQ(consumed, -7);
    EXPECT_LT(scanQzmRusage_("", &back, &consumed), 0);
}
