// Number-to-text rules, name tables and host status texts of the web-services model.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>

#include "bridge/hoststatus.h"
#include "bridge/wsconv.h"
#include "bridge/wsqueue.h"

namespace
{

// Returns a std::string because the buffer is local and ends with the call.
std::string thresholdT(float v)
{
    char buf[WS_TEXT_SIZE];
    thresholdText(buf, v);
    return buf;
}

TEST(NumberText, EdgeRules)
{
    // INT_MIN is written one short of its value, so it shares its text with -2147483647 and the
    // two cannot be told apart afterwards.
    EXPECT_EQ(intText(INT_MIN), "-2147483647");
    EXPECT_EQ(intText(INT_MAX), "2147483647");
    EXPECT_EQ(intText(-2147483647), "-2147483647");
    EXPECT_EQ(intText(0), "0");
    EXPECT_EQ(intText(-5), "-5");

    EXPECT_EQ(floatText(2.5f), "2.500000");
    // A magnitude of 2^31 or more is written as 2147483648.000000 and loses its sign: -3000000000
    // and 3000000000 give the same text. Below that bound the sign is kept, as -1.25 shows.
    EXPECT_EQ(floatText(-3000000000.0f), "2147483648.000000");
    EXPECT_EQ(floatText(3000000000.0f), "2147483648.000000");
    EXPECT_EQ(floatText(-2147483648.0f), "2147483648.000000");
    EXPECT_EQ(floatText(2147483648.0f), "2147483648.000000");
    EXPECT_EQ(floatText(-1.25f), "-1.250000");
    // The largest float below the bound is written as it is.
    EXPECT_EQ(floatText(2147483520.0f), "2147483520.000000");

    // Thresholds have two decimals and are padded on the left to ten characters: six blanks before
    // 0.50, five before -1.00. The bound, 2147483648.00, has thirteen characters and is written in
    // full, so ten is a minimum width and not a limit.
    EXPECT_EQ(thresholdT(0.5f), "      0.50");
    EXPECT_EQ(thresholdT(3.0e9f), "2147483648.00");
    EXPECT_EQ(thresholdT(-3.0e9f), "2147483648.00");
    EXPECT_EQ(thresholdT(-1.0f), "     -1.00");
}

TEST(NumberText, HugeFloatFitsTheBuffer)
{
    char buf[WS_TEXT_SIZE];
    // Written out in full, this value would need 39 digits before the point. The bound keeps the
    // text to 17 characters plus the terminator.
    floatToText(buf, 3.4e38f);
    EXPECT_STREQ(buf, "2147483648.000000");
}

TEST(NameTable, FindAndTranslate)
{
    char fs[] = "FS", fsText[] = "Fair share", wait[] = "WAIT", empty[] = "", after[] = "AFTER",
         afterText[] = "after the end";
    // WAIT has a name but no text, and the empty name in the third row ends the table, so AFTER is
    // out of reach although the row count of 4 covers it.
    const stringPair table[] = {
        {fs, fsText}, {wait, nullptr}, {empty, nullptr}, {after, afterText}};
    EXPECT_EQ(findNameRow("FS", table, 4), 0);
    EXPECT_EQ(findNameRow("WAIT", table, 4), 1);
    EXPECT_EQ(findNameRow("AFTER", table, 4), -1) << "the table ends at an empty name";
    EXPECT_EQ(findNameRow("WAIT", table, 1), -1) << "only the rows given are looked at";
    // A null name or a null table is answered like a name that has no row, with -1.
    EXPECT_EQ(findNameRow(nullptr, table, 4), -1);
    EXPECT_EQ(findNameRow("FS", nullptr, 4), -1);

    char buf[8];
    // "Fair share" has ten characters and the buffer eight bytes, so seven characters and the
    // terminator fit.
    translateName(buf, "FS", sizeof buf, table, 4);
    EXPECT_STREQ(buf, "Fair sh") << "cut to size - 1";
    // A name without a row is copied through as it stands.
    translateName(buf, "OTHER", sizeof buf, table, 4);
    EXPECT_STREQ(buf, "OTHER");
    // The marker text shows that neither a size of 0 nor a null name writes to the buffer, not
    // even a terminator.
    strcpy(buf, "keep");
    translateName(buf, "FS", 0, table, 4);
    translateName(buf, nullptr, sizeof buf, table, 4);
    EXPECT_STREQ(buf, "keep");
    // With no destination there is nothing to compare; the check is that the call returns.
    translateName(nullptr, "FS", sizeof buf, table, 4);

    char text[] = "Fs-Mixed9";
    // Works in place, hence the writable array. The hyphen and the digit stay as they are.
    lowerCaseText(text);
    EXPECT_STREQ(text, "fs-mixed9");
    lowerCaseText(nullptr);
}

TEST(QueueStatus, FourTexts)
{
    // Bit 0x1 decides open or closed. Active needs both 0x2 and 0x4: 0x6 is closedActive, while
    // 0x3 and 0x5 each lack one of the two and read openInactive.
    const std::pair<int, const char *> cases[] = {{0x7, "openActive"},
                                                  {0x3, "openInactive"},
                                                  {0x6, "closedActive"},
                                                  {0, "closedInactive"},
                                                  {0x5, "openInactive"}};
    for (const auto &[status, text] : cases) {
        char buf[WS_TEXT_SIZE];
        queueStatusText(buf, status);
        EXPECT_STREQ(buf, text) << status;
    }
}

TEST(HostStatus, LoadManagerNames)
{
    const int32_t ok[] = {0}, unavail[] = {0x10000}, unavail2[] = {0x200000},
                  resDown[] = {0x100000}, trouble[] = {0x2};
    // The two functions differ on the same input. A null status is "OK" here but "unavailable"
    // below, and 0x100000 is "OK" here but "resdown" below.
    EXPECT_STREQ(limStatusName(nullptr), "OK");
    EXPECT_STREQ(limStatusName(ok), "OK");
    EXPECT_STREQ(limStatusName(unavail), "Unavailable");
    EXPECT_STREQ(limStatusName(unavail2), "Unavailable");
    EXPECT_STREQ(limStatusName(resDown), "OK");

    EXPECT_STREQ(hostBaseStatusText(nullptr), "unavailable");
    EXPECT_STREQ(hostBaseStatusText(ok), "ok");
    EXPECT_STREQ(hostBaseStatusText(unavail), "unavailable");
    EXPECT_STREQ(hostBaseStatusText(resDown), "resdown");
    EXPECT_STREQ(hostBaseStatusText(trouble), "unavailable");
    EXPECT_STREQ(hostBaseStatusText(unavail2), "unavailable");
}

// Both batch tables row by row: the host list's names and the model's reason texts.
TEST(HostStatus, BatchTables)
{
    // One status goes through three functions, since the reason is chosen apart from the two
    // names: 0x40 | 0x4 is "Unavailable" by name, yet its reason is still the administrator's.
    struct Case {
        int status;
        const char *name, *batch, *reason;
    };
    // Most rows set two bits to pin which one wins. From 0x40000 | 0x200 on they form a chain:
    // 0x200 beats 0x8, which beats 0x400, then 0x100, 0x2, 0x10 and last 0x1. Bit 0x4 beats 0x100
    // unless 0x4000 or 0x8000 is set as well, and 0x10000 closes the host only together with 0x2.
    const Case cases[] = {
        {-1, "Unavailable", "unavailable", "closedByInactiveLease"},
        {0x40 | 0x4, "Unavailable", "unavailable", "closedByAdministrator"},
        {0x20 | 0x4, "Unreachable", "unreachable", "closedByAdministrator"},
        {0, "OK", "ok", "Unknown"},
        {0x10000, "OK", "ok", "Unknown"},
        {0x10000 | 0x2, "Closed_AVU", "closed", "closedByAVU"},
        {0x1000 | 0x4, "Closed_Inactive", "closed", "closedByInactiveLease"},
        {0x4, "Closed_Adm", "closed", "closedByAdministrator"},
        {0x4 | 0x100, "Closed_Adm", "closed", "closedByAdministrator"},
        {0x4 | 0x100 | 0x4000, "Closed_LIM", "closed", "closedByLIMDown"},
        {0x4 | 0x100 | 0x8000, "Closed_LIM", "closed", "closedByLIMDown"},
        {0x4 | 0x4000, "Closed_Adm", "closed", "closedByAdministrator"},
        {0x40000 | 0x200, "Closed_Cu_Excl", "closed", "closedByComputeUnitExclusiveJobs"},
        {0x200 | 0x8, "Closed_Excl", "closed", "closedByExclusiveJobs"},
        {0x8 | 0x400, "Closed_Lock", "closed", "closedByHostLocked"},
        {0x400 | 0x100, "Closed_LockM", "closed", "closedByMasterHostLocked"},
        {0x100 | 0x2, "Closed_LIM", "closed", "closedByLIMDown"},
        {0x2 | 0x10, "Closed_Wind", "closed", "closedByDispatchWindow"},
        {0x10 | 0x1, "Closed_Full", "closed", "closedByFullJobSlots"},
        {0x1, "Closed_Busy", "closed", "closedByHostBusy"},
        // Bits of the closed mask no row names.
        {0x4000 | 0x1, "Closed_Busy", "closed", "closedByHostBusy"},
    };
    for (const Case &c : cases) {
        EXPECT_STREQ(batchHostStatusName(c.status), c.name) << std::hex << c.status;
        EXPECT_STREQ(hostBatchStatusText(c.status), c.batch) << std::hex << c.status;
        EXPECT_STREQ(hostClosedReasonText(c.status), c.reason) << std::hex << c.status;
    }
}

} // namespace
