// The resource table of the shared file: the built-in rows, the Resource section's rules and
// flags, newindex entries, the external resources of AVU_PREDEFINED_RESOURCES and a full
// table.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/runtime/log.h"
#include "sharedfile_fixture.h"

namespace
{

using SharedRes = SharedFileTest;

// The smallest shared file these tests read: one Cluster section and no Resource lines, for cases
// that need a successful read and nothing added to the table.
const char *const kClusterOnly = "Begin Cluster\nCLUSTERNAME\nalpha\nEnd Cluster\n";

// Compares the table with literal numbers instead of the RES_ and ORDER_ names, so a change in a
// constant's value fails here too. Row order matters because other tests address rows by index,
// for example 0 for "r15s" and 22 for "hname".
TEST_F(SharedRes, BuiltInRowsComeFirstInTheirOrder)
{
    // The fields follow the order of the columns below. The first eleven rows have an interval
    // above 0; the twelve from "ncpus" on have flags 0x105 and interval 0.
    struct Row {
        const char *name;
        int valueType;
        int orderType;
        int flags;
        int interval;
    } rows[] = {
        {"r15s", 1, 0, 0x47, 15},   {"r1m", 1, 0, 0x47, 15},    {"r15m", 1, 0, 0x47, 15},
        {"ut", 1, 0, 0x7, 15},      {"pg", 1, 0, 0x7, 15},      {"io", 1, 0, 0x7, 15},
        {"ls", 1, 0, 0x7, 30},      {"it", 1, 1, 0x7, 30},      {"tmp", 1, 1, 0x7, 120},
        {"swp", 1, 1, 0x7, 15},     {"mem", 1, 1, 0x7, 15},     {"ncpus", 1, 1, 0x105, 0},
        {"ndisks", 1, 1, 0x105, 0}, {"maxmem", 1, 1, 0x105, 0}, {"maxswp", 1, 1, 0x105, 0},
        {"maxtmp", 1, 1, 0x105, 0}, {"cpuf", 1, 1, 0x105, 0},   {"type", 2, 2, 0x105, 0},
        {"model", 2, 2, 0x105, 0},  {"status", 2, 2, 0x105, 0}, {"rexpri", 1, 2, 0x105, 0},
        {"server", 0, 2, 0x105, 0}, {"hname", 2, 2, 0x105, 0},
    };
    // The table is released and its pointer cleared first, so that the rows checked below can only
    // come from this call of initResTable() and no freed pointer is left if the call fails.
    free(sharedQzInfo.resTable);
    sharedQzInfo.resTable = nullptr;
    ASSERT_EQ(initResTable(), 0);
    // An ASSERT, because the loop below indexes 23 rows and must not run on a shorter table.
    ASSERT_EQ(sharedQzInfo.nRes, 23);
    // The eleven load indices are the rows "r15s" to "mem". Indices defined by the user are
    // counted in both counters, so the second starts at 0.
    EXPECT_EQ(sharedQzInfo.numIndices, 11);
    EXPECT_EQ(sharedQzInfo.numUserIndices, 0);
    for (int i = 0; i < 23; i++) {
        const resItemInfo &r = sharedQzInfo.resTable[i];
        SCOPED_TRACE(rows[i].name);
        EXPECT_STREQ(r.name, rows[i].name);
        EXPECT_EQ(r.valueType, rows[i].valueType);
        EXPECT_EQ(r.orderType, rows[i].orderType);
        EXPECT_EQ(r.flags, rows[i].flags);
        EXPECT_EQ(r.interval, rows[i].interval);
    }
    EXPECT_STREQ(sharedQzInfo.resTable[1].description,
                 "1-minute CPU run queue length (alias: cpu)");
    EXPECT_STREQ(sharedQzInfo.resTable[21].description, "QZM server host");
}

// Resource names are matched with their case, type names without it: "R15S" is not found, while
// "BOOLEAN" and "numeric" are both accepted.
TEST_F(SharedRes, LookUpsAndTypeNames)
{
    ASSERT_NE(readText(kClusterOnly), nullptr);
    EXPECT_EQ(findResIndex_("r15s"), 0);
    EXPECT_EQ(findResIndex_("hname"), 22);
    EXPECT_EQ(findResIndex_("R15S"), -1);
    EXPECT_EQ(findResIndex_(nullptr), -1);

    // The whole text must match: "!" is type 3 but "!!" is refused, and "Bool" does not pass as a
    // short form. Empty and NULL text give -1 instead of a default type.
    const std::pair<const char *, int> typeNames[] = {
        {"Boolean", 0}, {"BOOLEAN", 0}, {"numeric", 1}, {"String", 2}, {"!", 3},
        {"!!", -1},     {"Bool", -1},   {"", -1},       {nullptr, -1}};
    for (const auto &[text, type] : typeNames)
        EXPECT_EQ(parseResType_(text), type) << (text != nullptr ? text : "NULL");
}

TEST_F(SharedRes, SplitWordsCutsAtBlanksUpToMax)
{
    // Runs of blanks, tabs and newlines separate words, and leading or trailing ones add no empty
    // word. Empty text is the exception and gives one empty word. With max 2, "a b c d" stops
    // after "b"; with max 0 nothing is returned.
    struct Case {
        const char *text;
        int max;
        std::vector<std::string> words;
    } cases[] = {
        {"tlu  llu\tnprocs\n", 256, {"tlu", "llu", "nprocs"}},
        {"", 256, {""}},
        {"  a b c d", 2, {"a", "b"}},
        {"a", 0, {}},
    };
    for (const Case &c : cases) {
        // A fresh writable copy for each case, as the function takes a char pointer and the
        // literal must not be modified. It has to outlive the words, which are read in the
        // comparison below.
        std::string buf = c.text;
        // Room for eight pointers although some cases pass 256 as the limit: a new case must not
        // yield more than eight words.
        char *words[8];
        // Starts at -1, a value no word count can have, so a call that leaves the count unset
        // fails the comparison with n.
        int count = -1;
        const int n = splitWords_(buf.data(), &count, words, c.max);
        EXPECT_EQ(n, count);
        EXPECT_EQ(std::vector<std::string>(words, words + n), c.words) << c.text;
    }
}

TEST_F(SharedRes, ResourceLinesAreKeptOrRefusedByTheFirstRuleTheyBreak)
{
    // The numbers in the messages below, such as $F(6), are line numbers of this data file. Adding
    // or moving a line there shifts them.
    ASSERT_NE(readData("resources.shared"), nullptr);
    // The five accepted resources in file order. "os" and "fast" are kept although their
    // INCREASING value is reported, whereas the resources in the later messages are dropped.
    // "load5" is the one entry with an interval, which makes it dynamic.
    struct Kept {
        const char *name;
        int valueType;
        int orderType;
        int flags;
        int interval;
        const char *description;
    } kept[] = {
        {"licA", RES_NUMERIC, ORDER_DECREASING, RES_PER_HOST | RES_RELEASE, 0, "Licenses of A"},
        {"bigmem", RES_BOOLEAN, ORDER_NONE, RES_PER_HOST | RES_NOT_CONSUMABLE, 0,
         "Large memory host"},
        {"os", RES_STRING, ORDER_NONE, RES_PER_HOST | RES_NOT_CONSUMABLE, 0, "Operating system"},
        {"fast", RES_BOOLEAN, ORDER_NONE, RES_PER_HOST | RES_NOT_CONSUMABLE, 0, ""},
        {"load5", RES_NUMERIC, ORDER_INCREASING, RES_PER_HOST | RES_DYNAMIC | RES_NOT_CONSUMABLE,
         60, "User load index"},
    };
    for (int i = 0; i < 5; i++) {
        SCOPED_TRACE(kept[i].name);
        // Resources from the section are appended behind the 23 built-in rows, so the first,
        // "licA", is at index 23 and "load5" at 27.
        const resItemInfo &r = sharedQzInfo.resTable[23 + i];
        EXPECT_STREQ(r.name, kept[i].name);
        EXPECT_EQ(r.valueType, kept[i].valueType);
        EXPECT_EQ(r.orderType, kept[i].orderType);
        EXPECT_EQ(r.flags, kept[i].flags);
        EXPECT_EQ(r.interval, kept[i].interval);
        EXPECT_STREQ(r.description, kept[i].description);
    }
    // Three further rows follow the five from the file, which makes 31.
    EXPECT_EQ(sharedQzInfo.nRes, 23 + 5 + 3);
    // Just "load5" raises the index counts, from 11 to 12 and from 0 to 1. The resources without
    // an interval are not load indices.
    EXPECT_EQ(sharedQzInfo.numIndices, 12);
    EXPECT_EQ(sharedQzInfo.numUserIndices, 1);

    const std::vector<Logged> expected = {
        {LOG_ERR, msg("do_Resources: $F(6): INCREASING <Y> is not used by the resource <os> with "
                      "type <STRING>; ignoring INCREASING")},
        {LOG_ERR, msg("do_Resources: $F(7): INCREASING <Y> is not used by the resource <fast> "
                      "with type <BOOLEAN>; ignoring INCREASING")},
        {LOG_ERR,
         msg("do_Resources: $F(9): Resource name swap reserved or previously defined. Ignoring "
             "line")},
        {LOG_ERR,
         msg("do_Resources: $F(10): Resource name r15s reserved or previously defined. Ignoring "
             "line")},
        {LOG_ERR,
         msg("do_Resources: $F(11): Resource name licA reserved or previously defined. Ignoring "
             "line")},
        {LOG_ERR, msg("do_Resources: $F(12): Resource name <2fast> begun with a digit is "
                      "illegal; ignored")},
        {LOG_ERR, msg("do_Resources: $F(13): illegal character (one of .!-=+*/[]@:&|{}'`\"): in "
                      "resource name:bad@name, section resource, ignoring line")},
        {LOG_ERR, msg("do_Resources: $F(14): No INCREASING specified for a numeric resource "
                      "<noorder>; ignoring resource <noorder> in section resource")},
        {LOG_ERR, msg("do_Resources: $F(15): resource type <Float> for resource <badtype> is not "
                      "valid; ignoring resource <badtype> in section resource")},
        {LOG_ERR, msg("do_Resources: $F(16): INTERVAL <0> for resource <badint> should be a "
                      "integer greater than 0; ignoring resource <badint> in section resource")},
        {LOG_ERR, msg("doresources:$F(17): RELEASE cannot be defined for resource <strrel> which "
                      "isn't a numeric resource; ignoring resource <strrel> in section resource")},
        {LOG_ERR, msg("doresources: $F(18): CONSUMABLE cannot be defined for resource <strcons>. "
                      "CONSUMABLE must be a numeric resource; ignoring resource <strcons> in "
                      "section Resource")},
        {LOG_ERR, msg("doresources:$F(19): RELEASE defined for resource <badrel> should be 'Y', "
                      "'y', 'N' or 'n' not <maybe>; ignoring resource <badrel> in section "
                      "resource")},
        {LOG_ERR, msg("do_Resources: $F(20): CONSUMABLE defined for resource <badcons> should be "
                      "'Y', 'y', 'N' or 'n' not <maybe>; ignoring resource <badcons> in section "
                      "Resource")},
        {LOG_ERR, msg("$F: HostModel section missing or invalid")},
        {LOG_ERR, msg("$F: HostType section missing or invalid")},
        {LOG_ERR, msg("$F: Cluster section missing or invalid")},
    };
    // The complete list is compared, so an additional message or a different order fails as well.
    EXPECT_EQ(logs(), expected);
    EXPECT_EQ(confWarning(), "y");
}

TEST_F(SharedRes, ResourceNamesUpTo38CharactersAndTheSectionFaults)
{
    const std::string name38(38, 'r');
    ASSERT_NE(readText("Begin Resource\nRESOURCENAME TYPE\n" + name38 + " Boolean\n" + name38 +
                       "x Boolean\nEnd Resource\n"
                       "Begin Resource\nRESOURCENAME = x\nEnd Resource\n"
                       "Begin Resource\nRESOURCENAME SIZE\nEnd Resource\n"
                       "Begin Resource\nTYPE\nBoolean\nEnd Resource\n"
                       "Begin Resource\nRESOURCENAME\na b\nEnd Resource\n"),
              nullptr);
    EXPECT_GE(findResIndex_(name38.c_str()), 0);
    const std::vector<Logged> expected = {
        {LOG_ERR, msg("do_Resources: $F(4): Resource name " + name38 +
                      "x too long in section resource. Should be less than 39 characters,  "
                      "ignoring line")},
        {LOG_ERR, msg("do_Resources: File $F at line 7: Horizontal resource section not "
                      "implemented yet; use vertical format; section ignored")},
        {LOG_ERR, msg("do_Resources: $F(10): keyword line format error for section resource, "
                      "ignoring section")},
        {LOG_ERR, "do_Resources: RESOURCENAME SIZE"},
        {LOG_ERR,
         msg("do_Resources: $F(14): No RESOURCENAME specified in section resource, ignoring line")},
        {LOG_ERR,
         msg("do_Resources: $F(18): values do not match keys for section resource, ignoring line")},
    };
    // Other errors follow these six, so just the beginning of the list is compared. The size check
    // before it keeps begin() + 6 inside the vector.
    const std::vector<Logged> errors = at(LOG_ERR);
    ASSERT_GE(errors.size(), expected.size());
    EXPECT_EQ(std::vector<Logged>(errors.begin(), errors.begin() + 6), expected);
}

// An index that already exists is changed in its own row, and a new one is appended. A built-in
// row that is not dynamic, such as "ncpus", cannot be redefined.
TEST_F(SharedRes, NewindexRedefinesLoadIndicesAndAddsNewOnes)
{
    ASSERT_NE(readData("newindex.shared"), nullptr);
    const resItemInfo *r15s = row("r15s");
    ASSERT_NE(r15s, nullptr);
    // Still index 0: the redefinition replaces the contents of the row and does not move it, so
    // stored indices remain valid.
    EXPECT_EQ(findResIndex_("r15s"), 0);
    EXPECT_EQ(r15s->flags, RES_DYNAMIC | RES_PER_HOST);
    EXPECT_EQ(r15s->interval, 30);
    EXPECT_EQ(r15s->orderType, ORDER_DECREASING);
    EXPECT_STREQ(r15s->description, "Redefined run queue");
    // The refused line must leave the row untouched, so "ncpus" keeps the flags that it has in the
    // built-in table.
    EXPECT_EQ(row("ncpus")->flags, 0x105);

    ASSERT_NE(row("scratch"), nullptr);
    EXPECT_EQ(findResIndex_("scratch"), 23);
    EXPECT_EQ(row("scratch")->orderType, ORDER_INCREASING);
    EXPECT_EQ(row("scratch")->valueType, RES_NUMERIC);
    ASSERT_NE(row("gpus"), nullptr);
    EXPECT_EQ(findResIndex_("gpus"), 24);
    EXPECT_EQ(row("gpus")->interval, 10);
    EXPECT_EQ(row("gpus")->orderType, ORDER_INCREASING);
    EXPECT_STREQ(row("gpus")->description, "GPU load");
    // Two new rows and three further ones behind them: 23 + 2 + 3 = 28. The redefined "r15s" takes
    // no row, and it does not count below either, where 11 + 2 = 13.
    EXPECT_EQ(sharedQzInfo.nRes, 23 + 2 + 3);
    EXPECT_EQ(sharedQzInfo.numIndices, 13);
    EXPECT_EQ(sharedQzInfo.numUserIndices, 2);

    // Logged as an error although the new definition takes effect, unlike the one for "ncpus" on
    // the next line of the file, which is ignored.
    EXPECT_TRUE(wasLogged(LOG_ERR, msg("setIndex: $F(5): Name r15s reserved or previously "
                                       "defined; overriding previous index definition")));
    EXPECT_TRUE(wasLogged(LOG_ERR, msg("setIndex: $F(6): Name ncpus is not a dynamic resource; "
                                       "ignored")));
}

TEST_F(SharedRes, NewindexFaults)
{
    // One character over the maximum of 39 that the message names. Load index names may thus be
    // one character longer than the resource names of the Resource section.
    const std::string name40(40, 'n');
    // Five sections, each with its own fault: no lines at all, a keyword line without DESCRIPTION,
    // three bad rows, the "key = value" form without INTERVAL, and a Begin that is never closed.
    // The read as a whole still succeeds.
    ASSERT_NE(readText("Begin newindex\nEnd newindex\n"
                       "Begin newindex\nNAME INTERVAL INCREASING\nEnd newindex\n"
                       "Begin newindex\nNAME INTERVAL INCREASING DESCRIPTION\n" +
                       name40 +
                       " 10 y ()\nbad-idx 10 y ()\nshort 10\nEnd newindex\n"
                       "Begin newindex\nNAME = late\nEnd newindex\n"
                       "Begin newindex\n"),
              nullptr);
    const std::vector<Logged> expected = {
        {LOG_WARNING, msg("do_Index: $F(2): empty section")},
        {LOG_ERR, msg("do_Index: $F(4): keyword line format error for section newindex; ignoring "
                      "section")},
        {LOG_ERR, msg("setIndex: $F(8): Name " + name40 +
                      " is too long (maximum is 39 chars); ignoring index")},
        {LOG_ERR, msg("setIndex: $F(9): illegal character (one of .!-=+*/[]@:&|{}'`\"), "
                      "ignoring index bad-idx")},
        {LOG_ERR, msg("do_Index: $F(10): values do not match keys for section newindex; "
                      "ignoring line")},
    };
    EXPECT_EQ(std::vector<Logged>(logs().begin(), logs().begin() + 5), expected);
    EXPECT_TRUE(wasLogged(LOG_ERR, msg("readHvalues: $F(14): required keyword INTERVAL is "
                                       "missing in section newindex, ignoring the section")));
    EXPECT_TRUE(wasLogged(LOG_ERR, msg("do_Index: $F(15): Premature EOF in section index")));
    EXPECT_EQ(findResIndex_("late"), -1);
    // None of the sections added a row: 23 built-in rows and the 3 that follow them.
    EXPECT_EQ(sharedQzInfo.nRes, 26);
}

TEST_F(SharedRes, PredefinedResourcesAreSwitchedOnOncePerProcess)
{
    // Upper case is deliberate: "TLU" has to switch on the resource "tlu".
    setPredefined("TLU setnprocs");
    EXPECT_EQ(hasPredefinedProcRes_(), 1);
    // The two lines meet opposite rules. The line for "tlu" is dropped and the predefined resource
    // stays, while the line for "setnprocs" is kept and takes the place of the predefined one,
    // which sets procOverrideEnabled.
    ASSERT_NE(readText("Begin Resource\nRESOURCENAME TYPE INCREASING\ntlu Numeric Y\n"
                       "setnprocs Numeric N\nEnd Resource\n"),
              nullptr);
    EXPECT_TRUE(wasLogged(LOG_WARNING, msg("do_Resource: $F(3): Predefined external resource "
                                           "<tlu> cannot be overridden. Ignoring line")));
    EXPECT_TRUE(wasLogged(LOG_WARNING, "qz_addBuiltInExtRes: resource setnprocs has defined in "
                                       "external resource, elim will override predefined "
                                       "external resource"));
    EXPECT_EQ(procOverrideEnabled, 1);

    const resItemInfo *tlu = row("tlu");
    ASSERT_NE(tlu, nullptr);
    EXPECT_EQ(tlu->flags, RES_PER_HOST | RES_DYNAMIC);
    EXPECT_EQ(tlu->interval, 15);
    ASSERT_NE(row("setnprocs"), nullptr);
    // The row from the file comes first at 23 and the predefined "tlu" after it at 24, so
    // predefined resources are added once the sections have been read. "INCREASING N" became
    // ORDER_DECREASING.
    EXPECT_EQ(findResIndex_("setnprocs"), 23);
    EXPECT_EQ(row("setnprocs")->orderType, ORDER_DECREASING);
    EXPECT_EQ(findResIndex_("tlu"), 24);
    EXPECT_EQ(resourceNames().back(), "nthreads");
    // "tlu" is the index added to the eleven built-in ones. "setnprocs" has no interval in the
    // file and does not count.
    EXPECT_EQ(sharedQzInfo.numIndices, 12);
    EXPECT_EQ(sharedQzInfo.numUserIndices, 1);
    // "setnprocs" no longer counts as predefined because the file overrides it. "nprocs" does
    // count although the parameter does not name it, and "llu" does not because it was not
    // switched on.
    EXPECT_EQ(isPredefinedExtRes_("tlu"), 1);
    EXPECT_EQ(isPredefinedExtRes_("setnprocs"), 0);
    EXPECT_EQ(isPredefinedExtRes_("nprocs"), 1);
    EXPECT_EQ(isPredefinedExtRes_("llu"), 0);

    // The parameter is not read again: llu stays off, tlu stays on.
    setPredefined("llu");
    ASSERT_NE(readText(kClusterOnly), nullptr);
    EXPECT_NE(row("tlu"), nullptr);
    EXPECT_EQ(row("llu"), nullptr);
    EXPECT_EQ(hasPredefinedProcRes_(), 0);
}

TEST_F(SharedRes, NoValidPredefinedWordIsTracedUnderTheExecClass)
{
    // The trace below depends on this class bit; without it the message is not expected.
    LogClassBits[0] |= LC_EXEC;
    setPredefined("nothing here");
    loadPredefinedRes_();
    EXPECT_TRUE(wasLogged(LOG_DEBUG, "There is no valid predefined resource in "
                                     "AVU_PREDEFINED_RESOURCES"));
    EXPECT_EQ(procOverrideEnabled, 0);
}

TEST_F(SharedRes, AWordCutAtTheLengthLimitNamesNothing)
{
    // "tluX" cut after "tlu" would otherwise switch tlu on.
    setPredefined((std::string(1020, ' ') + "tluX").c_str());
    loadPredefinedRes_();
    EXPECT_EQ(extResources[0].enabled, 0);
    EXPECT_TRUE(wasLogged(LOG_WARNING, "loadPredefinedRes_: AVU_PREDEFINED_RESOURCES is longer "
                                       "than 1023 characters; the rest is ignored"));
}

TEST_F(SharedRes, AFullTableRefusesFurtherRows)
{
    std::string text = "Begin Resource\nRESOURCENAME TYPE\n";
    for (int i = 1; i <= 978; i++)
        text += "res" + std::to_string(i) + " Boolean\n";
    text += "End Resource\nBegin newindex\nNAME INTERVAL INCREASING DESCRIPTION\n"
            "late 10 y ()\nEnd newindex\n";
    ASSERT_NE(readText(text), nullptr);
    EXPECT_EQ(sharedQzInfo.nRes, 1000);
    // "res977" is at index 23 + 976 = 999, the last row.
    EXPECT_STREQ(sharedQzInfo.resTable[999].name, "res977");
    // The three ways to add a row, the Resource section, newindex and the predefined resources,
    // each check for space and report it separately.
    EXPECT_TRUE(wasLogged(LOG_WARNING, msg("do_Resources: $F(980): resource table has no space to "
                                           "save the resource information; ignored")));
    EXPECT_TRUE(wasLogged(LOG_WARNING, msg("setIndex: $F(984): resource table has no space to "
                                           "save the resource information; ignored")));
    EXPECT_TRUE(wasLogged(LOG_ERR, "qz_addBuiltInExtRes: resource table has no space to save "
                                   "the resource information"));
    // A full table is reported in the log but is not a failure for the caller, so the read above
    // could succeed.
    EXPECT_EQ(qz_addBuiltInExtRes(), 0);
}

} // namespace
