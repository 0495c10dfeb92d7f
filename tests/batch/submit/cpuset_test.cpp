// The cpuset checker: the block and the older keywords, each keyword once, the type rules and
// the rules between the memory options, with the texts of every refusal.
#include <gtest/gtest.h>

#include <string>

#include "batch/submit/cpuset.h"

namespace
{

// Owns one option object for the length of a scope. The checker writes into the object it is
// handed, so each parsed text gets an Opt of its own and nothing carries over from an earlier
// parse. The destructor frees the object on every way out, a failed ASSERT included. Keep it a
// local and never copy it: a copy would hold the same pointer and free it a second time.
struct Opt {
    cpusetExtSchedOpt *p = createCpusetExtSchedOptObj();
    ~Opt() { freeCpusetExtSchedOptObj(p); }
};

// Pins the return code together with the whole message. Most refusals name the routine that raised
// them, so a row also fixes which stage catches the mistake: a keyword repeated inside the block
// is reported by checkNewSyntax, one repeated behind the block by checkOldSyntax.
TEST(Cpuset, AcceptsAndRefuses)
{
    // An empty message is a demand too: accepted rows follow refused ones, so a successful check
    // has to clear the text the previous refusal left.
    struct Case {
        const char *text;
        int rc;
        const char *message;
    };
    // The same value can fare differently inside and outside the block. MAX_CPU_PER_NODE=0 is
    // refused in CPUSET[...] but accepted as an older keyword, and an unknown keyword is refused
    // in the block while other=1 outside it passes. The last row shows that the block name must
    // match as a whole: XCPUSET is somebody else's option, so its bogus type is not judged.
    const Case cases[] = {
        {"CPUSET[CPUSET_TYPE=static;CPUSET_NAME=set1]", 0, ""},
        {"CPUSET[CPUSET_TYPE=static]", -1,
         "cpusetSyntaxCheck(): CPUSET_NAME parameter must be defined, if CPUSET_TYPE=static."},
        {"CPUSET[CPUSET_TYPE=static;CPUSET_NAME=set1;CPU_LIST=0-3]", -1,
         "cpusetSyntaxCheck(): CPUSET_TYPE=static cannot coexist with CPU_LIST, CPUSET_OPTIONS, "
         "MAX_RADIUS, RESUME_OPTION, NODE_EX, MEM_LIST, and MAX_CPU_PER_NODE."},
        {"CPUSET[CPUSET_NAME=set1;CPU_LIST=0-3]", -1,
         "cpusetSyntaxCheck(): CPUSET_NAME cannot coexist with CPU_LIST, CPUSET_OPTIONS, "
         "MAX_CPU_PER_NODE, MAX_RADIUS, MEM_LIST and RESUME_OPTION. "},
        {"CPUSET[CPUSET_TYPE=dynamic;CPUSET_NAME=x]", -1,
         "cpusetSyntaxCheck(): CPUSET_NAME parameter cannot coexist with CPUSET_TYPE=dynamic."},
        {"CPUSET[CPUSET_TYPE=none;MAX_RADIUS=2]", -1,
         "cpusetSyntaxCheck(): CPUSET_TYPE=none cannot coexist with other parameters."},
        {"CPUSET[CPUSET_TYPE=dynamic;CPUSET_TYPE=static]", -1,
         "checkNewSyntax(): syntax error, CPUSET_TYPE has been previously defined."},
        {"CPUSET[CPU_LIST=1];CPU_LIST=2", -1,
         "checkOldSyntax(): syntax error, CPU_LIST has been previously defined."},
        {"CPUSET[CPUSET_OPTIONS=CPUSET_POLICY_KILL]", -1,
         "cpusetSyntaxCheck(): CPUSET_POLICY_PAGE or CPUSET_POLICY_KILL require "
         "CPUSET_MEMORY_MANDATORY."},
        {"CPUSET[CPUSET_OPTIONS=CPUSET_POLICY_KILL|CPUSET_MEMORY_MANDATORY;NODE_EX=n]", -1,
         "cpusetSyntaxCheck(): NODE_EX must be y|Y if CPUSET_MEMORY_MANDATORY is specified."},
        {"CPUSET[CPUSET_OPTIONS=CPUSET_POLICY_KILL|CPUSET_MEMORY_MANDATORY;MAX_CPU_PER_NODE=2]", -1,
         "cpusetSyntaxCheck(): MAX_CPU_PER_NODE and CPUSET_MEMORY_MANDATORY cannot be used "
         "together."},
        {"CPUSET[CPUSET_OPTIONS=CPUSET_POLICY_KILL|CPUSET_MEMORY_MANDATORY;NODE_EX=y]", 0, ""},
        {"CPUSET[NODE_EX=y;MAX_CPU_PER_NODE=2]", -1,
         "cpusetSyntaxCheck(): NODE_EX cannot coexist with MAX_CPU_PER_NODE."},
        {"CPUSET[CPUSET_OPTIONS=cpuset_memory_mandatory|CPUSET_POLICY_PAGE]", -1,
         "cpusetSyntaxCheck(): CPUSET_POLICY_PAGE or CPUSET_POLICY_KILL require "
         "CPUSET_MEMORY_MANDATORY."},
        {"CPUSET[MAX_CPU_PER_NODE=0]", -1,
         "checkNewSyntax(): syntax error, the value of MAX_CPU_PER_NODE should be a positive "
         "integer."},
        {"MAX_CPU_PER_NODE=0", 0, ""},
        {"MAX_CPU_PER_NODE=x", -1,
         "checkOldSyntax(): syntax error, the value of MAX_CPU_PER_NODE should be a positive "
         "integer or 0."},
        {"CPUSET[MAX_RADIUS=-1]", -1,
         "checkNewSyntax(): syntax error, the value of MAX_RADIUS should be a positive integer "
         "or 0."},
        {"CPUSET[CPU_LIST=1-x]", -1,
         "checkCpuList(): The CPU ID after '-' must be a positive integer or 0"},
        {"CPUSET[CPU_LIST=a]", -1, "checkCpuList(): The CPU ID must be a positive integer or 0"},
        {"CPUSET[MEM_LIST=2-y]", -1,
         "checkMemList(): The MEM NODE ID after '-' must be a positive integer or 0"},
        {"CPUSET[CPUSET_OPTIONS=CPUSET_CPU_EXCLUSIVE||CPUSET_MEMORY_LOCAL]", -1,
         "checkCpusetOptions(): empty option in front of '|'."},
        {"CPUSET[CPUSET_OPTIONS=FAST]", -1,
         "checkCpusetOptions(): FAST is not a valid CPUSET option"},
        {"CPUSET[CPUSET_TYPE=huge]", -1, "checkCpusetType(): unknown CPUSET_TYPE huge."},
        {"CPUSET[RESUME_OPTION=later]", -1, "checkResumeOption(): unknown RESUME_OPTION later."},
        {"CPUSET[NODE_EX=maybe]", -1, "checkNodeexOption(): unknown NODE_EX maybe."},
        {"CPUSET[COLOR=red]", -1, "checkNewSyntax(): syntax error, unknown keyword COLOR."},
        {"CPUSET[justaword]", -1,
         "checkNewSyntax(): syntax error, justaword does not follow 'keyword = value' format."},
        {"CPUSET[", -1,
         "cpusetSyntaxCheck(): syntax error, [] are not matched in cpuset external scheduling "
         "option."},
        {"CPUSET[CPU_LIST=1", -1,
         "cpusetSyntaxCheck(): syntax error, [] are not matched in cpuset external scheduling "
         "option."},
        {"SLURM[nodes=2]; other=1; justaword", 0, ""},
        {"XCPUSET[CPUSET_TYPE=bogus]", 0, ""},
    };
    for (const Case &c : cases) {
        Opt o;
        EXPECT_EQ(cpusetSyntaxCheck(c.text, o.p), c.rc) << c.text;
        // The message belongs to the latest check, so it has to be read before the next row runs.
        EXPECT_STREQ(cpusetErrMsg(), c.message) << c.text;
    }
}

TEST(Cpuset, FillsTheCallersObject)
{
    Opt o;
    // Also covers the SGI_CPUSET spelling of the block, an option word in lower case, and a CPU
    // list with a loose end: "0-3,8, " must be stored as "0-3,8".
    ASSERT_EQ(cpusetSyntaxCheck("SGI_CPUSET[CPUSET_TYPE=dynamic;CPU_LIST=0-3,8, ;"
                                "CPUSET_OPTIONS=CPUSET_CPU_EXCLUSIVE|cpuset_memory_local;"
                                "MAX_RADIUS=2]",
                                o.p),
              0);
    EXPECT_EQ(o.p->type, 2);
    EXPECT_STREQ(o.p->cpuList, "0-3,8");
    // Each of the two option words adds one bit, so the field holds 3.
    EXPECT_EQ(o.p->options, 0x1 | 0x2);
    EXPECT_EQ(o.p->maxRadius, 2);
    // Compared for equality, so a flag for a keyword that was not given fails as well.
    EXPECT_EQ(o.p->flags,
              CPUSET_F_TYPE | CPUSET_F_CPU_LIST | CPUSET_F_OPTIONS | CPUSET_F_MAX_RADIUS);
    Opt n;
    ASSERT_EQ(cpusetSyntaxCheck("CPUSET[CPUSET_NAME=set1]", n.p), 0);
    // A name alone settles the type: it becomes 1 and CPUSET_F_TYPE is set, although the text has
    // no CPUSET_TYPE.
    EXPECT_EQ(n.p->type, 1);
    EXPECT_STREQ(n.p->name, "set1");
    EXPECT_EQ(n.p->flags, CPUSET_F_TYPE | CPUSET_F_NAME);
    // The text was accepted just above, so the refusal here comes from the null object alone.
    EXPECT_EQ(cpusetSyntaxCheck("CPUSET[CPUSET_NAME=set1]", nullptr), -1);
}

} // namespace
