// Resource-requirement sections: the split of one requirement, and several requirements of a
// submission combined section by section, each parse starting afresh.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "base/runtime/util.h"
#include "batch/api/qzberr.h"
#include "batch/submit/ressect.h"

namespace
{

// Checks how requirement text is cut into sections, merged again and multiplied out. Split keeps
// the result of one splitSections call, while combined() runs several texts through one
// accumulator and returns the merged string; the later tests call the rusage multiplier and the
// small predicates directly. The members of Split must keep their order: s and counts are cleared
// before the initializer of rc fills them, and with rc first their own initializers would wipe the
// result.
struct Split {
    char *s[RES_SECT_COUNT] = {};
    int counts[RES_SECT_COUNT] = {};
    int rc;
    explicit Split(const char *text) : rc(splitSections(text, s, counts)) {}
};

TEST(ResSections, Split)
{
    Split a("select[] order[mem]");
    ASSERT_EQ(a.rc, 0);
    // An empty select[] gives a single blank and a count of 1, which tells it from a section that
    // was not written: "" with a count of 0.
    EXPECT_STREQ(a.s[RES_SECT_SELECT], " ");
    EXPECT_EQ(a.counts[RES_SECT_SELECT], 1);
    EXPECT_STREQ(a.s[RES_SECT_ORDER], "mem");
    EXPECT_STREQ(a.s[RES_SECT_RUSAGE], "");
    EXPECT_EQ(a.counts[RES_SECT_RUSAGE], 0);

    Split b("type==any ");
    ASSERT_EQ(b.rc, 0);
    // Text outside brackets goes to the select section without its trailing blank, and the count
    // stays 0 because no section was named.
    EXPECT_STREQ(b.s[RES_SECT_SELECT], "type==any");
    EXPECT_EQ(b.counts[RES_SECT_SELECT], 0);

    Split c("xorder[mem]");
    ASSERT_EQ(c.rc, 0);
    // A section name is found even inside a word, so the x before it becomes select text.
    EXPECT_STREQ(c.s[RES_SECT_SELECT], "x");
    EXPECT_STREQ(c.s[RES_SECT_ORDER], "mem");

    EXPECT_EQ(Split("order[mem").rc, -1);
    EXPECT_EQ(Split(nullptr).rc, -1);
    // A text longer than any earlier one grows the work buffer.
    const std::string longText = "select[" + std::string(5000, 'a') + "]";
    Split d(longText.c_str());
    ASSERT_EQ(d.rc, 0);
    EXPECT_EQ(strlen(d.s[RES_SECT_SELECT]), 5000u);
}

// Combines the requirements of one parse; the merged requirement, or "" on a failure.
std::string combined(std::initializer_list<const char *> reqs, int *failure = nullptr)
{
    sectionAcc acc;
    initSectionAcc_(&acc);
    for (const char *r : reqs) {
        const int rc = sortBySections(r, acc.texts, acc.single, acc.counts);
        if (rc != 0) {
            // The error number is copied before the accumulator is freed, so the cleanup cannot
            // change it.
            if (failure != nullptr)
                *failure = qzberrno;
            freeSectionAcc_(&acc);
            return "";
        }
    }
    char *merged = mergeSections(acc.texts, acc.counts);
    // A null merge becomes "<null>" so that it cannot pass for the "" of a failed parse.
    std::string result = merged != nullptr ? merged : "<null>";
    free(merged);
    freeSectionAcc_(&acc);
    return result;
}

TEST(ResSections, CombinedSectionBySection)
{
    EXPECT_EQ(combined({"select[type==A] order[mem] rusage[mem=100]",
                        "select[type==B] rusage[swap=50||swap=20]"}),
              " select[(type==A)&&(type==B)] order[mem] rusage[mem=100,swap=50||mem=100,swap=20]");
    EXPECT_EQ(combined({"a", "b"}), " select[(a)&&(b)]");
    EXPECT_EQ(combined({"a", "b", "c"}), " select[(a)&&(b)&&(c)]");
    // The alternatives of the second requirement vary slowest: both x values are paired with y=1,
    // then both with y=2, 2 * 2 = 4 in all.
    EXPECT_EQ(combined({"rusage[x=1||x=2]", "rusage[y=1||y=2]"}),
              " rusage[x=1,y=1||x=2,y=1||x=1,y=2||x=2,y=2]");
    EXPECT_EQ(combined({"order[a] same[s]", "order[b] same[t]"}), " order[a:b] same[s:t]");
    EXPECT_EQ(combined({"rusage[a=1]", "rusage[b=2]"}), " rusage[a=1,b=2]");
    EXPECT_EQ(combined({"order[]"}), " order[]");
    // Each second text repeats a section the first one has; these three are refused when repeated,
    // not joined as select and order are.
    for (const char *second : {"span[hosts=1]", "filter[x]", "cu[type=rack]"}) {
        int err = 0;
        EXPECT_EQ(combined({"span[hosts=2] filter[y] cu[type=enclosure]", second}, &err), "")
            << second;
        EXPECT_EQ(err, QZBE_BAD_RESREQ) << second;
    }
}

TEST(ResSections, EachParseStartsWithNoAlternatives)
{
    // Two parses in one process give the same answer.
    const std::string first = combined({"rusage[x=1||x=2]", "rusage[y=1]"});
    EXPECT_EQ(first, " rusage[x=1,y=1||x=2,y=1]");
    EXPECT_EQ(combined({"rusage[x=1||x=2]", "rusage[y=1]"}), first);
}

TEST(ResSections, AlternativesAreMultipliedOut)
{
    char **list = nullptr;
    int count = 0;
    char a[] = "a=1||a=2||";
    ASSERT_EQ(combineRusageAlternatives(a, &list, &count), 0);
    ASSERT_EQ(count, 3);
    EXPECT_STREQ(list[0], "a=1");
    // The trailing || leaves a third, empty alternative held as one blank; adding b=1 below drops
    // the blank and leaves ",b=1".
    EXPECT_STREQ(list[2], " ");
    char b[] = "b=1";
    ASSERT_EQ(combineRusageAlternatives(b, &list, &count), 0);
    ASSERT_EQ(count, 3);
    EXPECT_STREQ(list[0], "a=1,b=1");
    EXPECT_STREQ(list[2], ",b=1");
    // The refused call leaves list and count as they were, so the loop below can still free the
    // three strings and then the array.
    EXPECT_EQ(combineRusageAlternatives(nullptr, &list, &count), -1);
    for (int i = 0; i < count; ++i)
        free(list[i]);
    free(list);
}

TEST(ResSections, CompoundAndMultiPhaseRequirements)
{
    EXPECT_EQ(hasCompoundResReq("{select[a]} + {select[b]}"), 1);
    EXPECT_EQ(hasCompoundResReq("select[a]"), 0);
    EXPECT_EQ(hasMultiPhaseRusage("rusage[mem=(100 50):duration=(10)]"), 1);
    EXPECT_EQ(hasMultiPhaseRusage("rusage[mem=100] select[(a)]"), 0);
    char buf[OPT_WORD_MSG_SIZE] = "";
    char *msg = buf;
    // A return of 0 means refused, with the reason written through msg, and 1 means accepted. When
    // both kinds apply, the compound message is the one given.
    EXPECT_EQ(checkMultiResReq(1, 1, 1, &msg), 0);
    EXPECT_STREQ(buf, "Compound resource requirement cannot work with multiple -R options");
    EXPECT_EQ(checkMultiResReq(1, 0, 1, &msg), 0);
    EXPECT_STREQ(buf, "Multi-phase resource requirement cannot work with multiple -R options");
    EXPECT_EQ(checkMultiResReq(0, 1, 1, &msg), 1);
    EXPECT_EQ(isAllBlank(" \t\r\n"), 1);
    EXPECT_EQ(isAllBlank("x"), 0);
}

} // namespace
