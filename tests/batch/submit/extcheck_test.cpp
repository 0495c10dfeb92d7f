// The external-scheduler option checkers: accept and refuse tables with their codes and
// texts, the block position rule, and what a checker hands back when asked.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>

#include "batch/submit/extcheck.h"

namespace
{

// The parameter table handed to the PSET and RMS checkers, ended by a row of two NULLs. The limit
// 16 is why PTILE=17 is refused below, and 4 why rails=5 is. The empty and the negative entry do
// not shut out ordinary values: ptile=0x8 and nodes=012 still pass.
ConfParamRow limits[] = {{"QZM_ENABLE_EXTSCHEDULER", nullptr},
                         {"QZB_RMS_MAXNUMRAILS", const_cast<char *>("4")},
                         {"QZB_RMS_MAXPTILE", const_cast<char *>("")},
                         {"QZB_RMS_MAXNUMNODES", const_cast<char *>("-3")},
                         {"QZB_PSET_MAXPTILE", const_cast<char *>("16")},
                         {nullptr, nullptr}};

// One row of a checker table. A NULL message skips the text comparison, which some refused rows
// also use when only their code is of interest.
struct Case {
    const char *text;
    int code;
    const char *message; // the checker's text for the code; NULL for 0 and 1
};

// Runs one checker over its table. The function objects hide the differing signatures, such as the
// extra result and limits arguments.
void run(const char *name, const std::function<int(const char *)> &check,
         const std::function<const char *(int)> &message, std::initializer_list<Case> cases)
{
    for (const Case &c : cases) {
        const int code = check(c.text);
        EXPECT_EQ(code, c.code) << name << ": " << c.text;
        // The message is fetched straight after its own check. That order matters for RMS, whose
        // message function takes no code and so can only speak about the latest check.
        if (c.message != nullptr) {
            EXPECT_STREQ(message(code), c.message) << name << ": " << c.text;
        }
    }
}

// The second argument is the index at which the block name starts, 7 in "A[b];  SLURM[x]". A name
// counts at the start of the text or after a semicolon, with blanks allowed in between. A name
// glued to other letters, or following another word without a semicolon, does not count.
TEST(ExtCheck, BlockPositionRule)
{
    EXPECT_EQ(extBlockCounts_("SLURM[x]", 0), 1);
    EXPECT_EQ(extBlockCounts_("A[b];  SLURM[x]", 7), 1);
    EXPECT_EQ(extBlockCounts_("XSLURM[x]", 1), 0);
    EXPECT_EQ(extBlockCounts_("a SLURM[x]", 2), 0);
    EXPECT_EQ(extBlockCounts_(" \t SLURM[x]", 3), 1);
}

// The checker is called with no result structure, so only its verdict is tested: 1 for a good
// block, 0 when no block counts, negative for an error. A repeated nodes gives -52, but a repeated
// constraint gives -57, and mincpus=0 followed by mincpus=3 is accepted. Node lists may hold
// brackets of their own, with ranges that must ascend.
TEST(ExtCheck, Slurm)
{
    run("SLURM", [](const char *t) { return slurmSyntaxCheck(t, nullptr); }, slurmErrMsg,
        {{"SLURM[nodes=2-4;contiguous=yes]", 1, nullptr},
         {"SLURM[nodes=4-2]", -53, "Syntax error, incorrect SLURM option for NODES"},
         {"SLURM[nodes=2;nodes=3]", -52, "Syntax error, duplicated SLURM options specified"},
         {"SLURM[mincpus=0;mincpus=3]", 1, nullptr},
         {"SLURM[mincpus=-1]", -54, "Syntax error, incorrect SLURM option for MINCPUS"},
         {"SLURM[mem=1x]", -55, "Syntax error, incorrect SLURM option for MEM"},
         {"SLURM[tmp=a]", -56, "Syntax error, incorrect SLURM option for TMP"},
         {"SLURM[nodelist=host[1-3,5],other]", 1, nullptr},
         {"SLURM[nodelist=h[1-3]x]", -58, "Syntax error, incorrect SLURM option for NODELIST"},
         {"SLURM[nodelist=1host]", -58, "Syntax error, incorrect SLURM option for NODELIST"},
         {"SLURM[exclude=-a]", -59, "Syntax error, incorrect SLURM option for EXCLUDE"},
         {"SLURM[exclude=h[3-1]]", -59, nullptr},
         {"SLURM[constraint=a|b&c]", 1, nullptr},
         {"SLURM[constraint=a|]", 1, nullptr},
         {"SLURM[constraint=a||b]", -57, "Syntax error, incorrect SLURM option for CONSTRAINT"},
         {"SLURM[constraint=a;constraint=b]", -57, nullptr},
         {"SLURM[contiguous=maybe]", -60, "Syntax error, incorrect SLURM option for CONTIGUOUS"},
         {"SLURM[contiguous=no;contiguous=yes]", -52, nullptr},
         {"SLURM[color=red]", -51, "Syntax error, unknown SLURM option"},
         {"SLURM[nodes]", -6,
          "Syntax error, external scheduler option does not follow \"keyword=value\" format"},
         {"SLURM[nodes=2", -4, "Syntax error, square brackets are mismatched"},
         {"XSLURM[nodes=2]", 0, nullptr},
         {"PSET[cells=1]; SLURM[nodes=1]", 1, nullptr},
         {nullptr, 0, nullptr}});
    // A code that has no text yields an empty string and not NULL, so the result can be printed
    // directly.
    EXPECT_STREQ(slurmErrMsg(7), "");
}

TEST(ExtCheck, SlurmHandsBackItsOptions)
{
    // Zeroed heap memory, because a keyword that is absent leaves its field as it was, and because
    // the structure is handed to freeSlurmExtSchedOpt at the end.
    auto *opt = static_cast<slurmExtSchedOpt *>(calloc(1, sizeof(slurmExtSchedOpt)));
    ASSERT_EQ(slurmSyntaxCheck("SLURM[nodes=2-4;nodelist=;mem=;contiguous=]", opt), 1);
    EXPECT_EQ(opt->nodesMin, 2);
    EXPECT_EQ(opt->nodesMax, 4);
    // A keyword given with an empty value is recorded differently from one left out: mem and
    // contiguous become -1 and nodelist the disable text, while constraint, which is not
    // mentioned, stays NULL.
    EXPECT_EQ(opt->mem, -1);
    EXPECT_EQ(opt->contiguous, -1);
    EXPECT_STREQ(opt->nodelist, EXTSCH_OPTION_DISABLE);
    EXPECT_EQ(opt->constraint, nullptr);
    freeSlurmExtSchedOpt(opt);
}

// Keywords match in either case, and cell ids may be written in hex or as ranges. An empty CELLS
// does not clash with PTILE, yet an empty CELL_LIST still counts as a first use, so a second one
// gives -4. A malformed list gives -10, a well-formed id above 127 gives -11. An unclosed bracket
// after xPSET is an error, although the closed form is merely ignored.
TEST(ExtCheck, Pset)
{
    run("PSET", [](const char *t) { return psetSyntaxCheck(t, nullptr, limits); }, psetErrMsg,
        {{"PSET[CELLS=2]", 1, nullptr},
         {"PSET[ptile=16;cell_list=0x7f,1-3,010]", 1, nullptr},
         {"PSET[PTILE=17]", -7, "Syntax error, value of PSET PTILE is not correct"},
         {"PSET[CELLS=0]", -6, "Syntax error, value of PSET CELLS is not correct"},
         {"PSET[CELLS=2;PTILE=4]", -5,
          "Syntax error, you cannot specify both CELLS and PTILE in the PSET external scheduler "
          "option"},
         {"PSET[CELLS=;PTILE=4]", 1, nullptr},
         {"PSET[CELLS=1;CELLS=2]", -4,
          "Syntax error, you can specify only one PSET external scheduler option"},
         {"PSET[CELL_LIST=;CELL_LIST=1]", -4, nullptr},
         {"PSET[CELL_LIST=3-1]", -10, "Syntax error, value of PSET CELL_LIST is not correct"},
         {"PSET[CELL_LIST=x]", -10, nullptr},
         {"PSET[CELL_LIST=128]", -11,
          "Syntax error, cell id in PSET CELL_LIST must be between 0 and 127"},
         {"PSET[SIZE=1]", -8, "Syntax error, unknown PSET option"},
         {"PSET[CELLS]", -9, "Syntax error, incorrect PSET option format"},
         {"PSET[CELLS=1", -2,
          "Syntax error, square brackets are mismatched in the PSET external scheduler option"},
         {"xPSET[CELLS=1", -100, "External scheduler options syntax error"},
         {"xPSET[CELLS=1]", 0, nullptr}});
}

// X1 options are bare words, so MSP=1 is a format error. Two different modes give -7, while the
// same mode twice gives -4 even when the letter case differs. An empty block is accepted.
TEST(ExtCheck, X1AndCraylinux)
{
    run("X1", [](const char *t) { return x1SyntaxCheck(t, nullptr, nullptr); }, x1ErrMsg,
        {{"X1[MSP]", 1, nullptr},
         {"X1[]", 1, nullptr},
         {"X1[MSP;SSP]", -7,
          "Syntax error, you cannot specify both MSP and SSP in the X1 external scheduler "
          "option"},
         {"X1[MSP=1]", -6, "Syntax error, incorrect X1 option format"},
         {"X1[ssp;SSP]", -4, "Syntax error, you can specify only one X1 external scheduler option"},
         {"X1[VSP]", -5, "Syntax error, unknown X1 option"},
         {"X1[MSP", -2,
          "Syntax error, square brackets are mismatched in the X1 external scheduler option"},
         {"", 0, nullptr}});
    int mode = 0;
    // Given a place to store it, the checker also hands back the chosen mode, which is 2 for ssp.
    ASSERT_EQ(x1SyntaxCheck("X1[ssp]", &mode, nullptr), 1);
    EXPECT_EQ(mode, 2);
    // Nothing inside the CRAYLINUX brackets is examined; only the missing bracket is refused.
    run("CRAYLINUX", [](const char *t) { return craylinuxSyntaxCheck(t, nullptr, nullptr); },
        craylinuxErrMsg,
        {{"CRAYLINUX[anything goes]", 1, nullptr},
         {"CRAYLINUX[", -2,
          "Syntax error, square brackets are mismatched in the CRAYLINUX external scheduler "
          "option"},
         {"NOCRAYLINUX[x]", 0, nullptr}});
    EXPECT_STREQ(craylinuxErrMsg(-42), "Syntax error, Unknown Error <-42>");
    craylinuxExtSchedOpt out{};
    ASSERT_EQ(craylinuxSyntaxCheck("CRAYLINUX[]", &out, nullptr), 1);
    // An empty block comes back as an empty string and not as NULL. The string is heap memory
    // owned by the caller.
    EXPECT_STREQ(out.options, "");
    free(out.options);
}

// The code is dropped in the message function because the RMS text comes from the last check, and
// an accepted check leaves it empty. RMS options may also stand without brackets once a scheme
// word such as RMS_SLOAD is present. There the unknown foo=1 is passed over, whereas inside
// RMS[...] it is refused with -1.
TEST(ExtCheck, Rms)
{
    run(
        "RMS", [](const char *t) { return rmsSyntaxCheck(t, limits); },
        [](int) { return rmsErrMsg(); },
        {{"RMS[RMS_SNODE;ptile=0x8]", 1, ""},
         {"RMS[]", 1, ""},
         {"RMS[rails=2;railmask=3]", -3,
          "rmsSyntaxCheck: Railmask and rails are exclusive to each other in -extsched/-ext."},
         {"RMS[nodes=2;ptile=2]", -2,
          "rmsSyntaxCheck: Cannot use both nodes and ptile options in -extsched/-ext."},
         {"RMS[foo=1]", -1,
          "rmsSyntaxCheck: Illegal external scheduling option enclosed in RMS[]."},
         {"foo=1", 0, ""},
         {"RMS_SLOAD;foo=1;ptile=4", 1, ""},
         {"RMS_SLOAD;RMS_SNODE", -14,
          " rmsSyntaxCheck: Cannot have more than one RMS scheme option in -extsched/-ext. "},
         {"RMS[rails=5]", -6, "rmsSyntaxCheck: invalid value for rails."},
         {"RMS[rails]", -10, "rmsSyntaxCheck: invalid syntax of rails."},
         {"RMS[railmask=x]", -7, "rmsSyntaxCheck: invalid value for railmask."},
         {"RMS[railmask]", -11, "rmsSyntaxCheck: invalid syntax of railmask."},
         {"RMS[ptile=33]", -5, "rmsSyntaxCheck: invalid value for ptile."},
         {"RMS[ptile]", -9, "rmsSyntaxCheck: invalid syntax of ptile."},
         {"RMS[nodes=1025]", -4, "rmsSyntaxCheck: invalid value for nodes."},
         {"RMS[nodes]", -8, "rmsSyntaxCheck: invalid syntax of nodes."},
         {"RMS[base]", -12, "rmsSyntaxCheck: invalid syntax of base."},
         {"RMS[base=0123456789012345678901234567890123456789012345678901234567890123]", -13,
          "rmsSyntaxCheck: RMS base value is too long."},
         {"RMS[ptile=2", -22,
          "rmsSyntaxCheck: syntax error, square brackets are mis-matched in the RMS external "
          "scheduler section."},
         {"RMS[", -22, nullptr}});
    rmsExtSchedOpt opt{};
    // Both the limits table and the result structure are required here, and each has its own code
    // when it is missing.
    EXPECT_EQ(parseRmsOptions("RMS[ptile=1]", &opt, nullptr), -20);
    EXPECT_EQ(parseRmsOptions("RMS[ptile=1]", nullptr, limits), -21);
    ASSERT_EQ(parseRmsOptions("RMS[ALPHASC_MCONT; base = b1; nodes=012]", &opt, limits), 1);
    EXPECT_EQ(opt.scheme, 3);
    // The blank before the equals sign is dropped but the one after it is kept in the value.
    EXPECT_STREQ(opt.base, " b1");
    // A nodes request is stored in the ptile fields, told apart by mode 2. The value 012 is read
    // as octal, giving 10.
    EXPECT_EQ(opt.ptileMode, 2);
    EXPECT_EQ(opt.ptileValue, 10);
}

// Returns the text between the brackets of the named block, under the same position rule as the
// checkers. An unclosed block gives NULL, and so does one of 600 characters, which is refused as a
// whole and not cut short.
TEST(ExtCheck, Extractor)
{
    EXPECT_STREQ(getExtSchedOptions("PSET[a=1]; SLURM[nodes=2]", "SLURM"), "nodes=2");
    EXPECT_EQ(getExtSchedOptions("XSLURM[nodes=2]", "SLURM"), nullptr);
    EXPECT_EQ(getExtSchedOptions("SLURM[nodes=2", "SLURM"), nullptr);
    EXPECT_EQ(getExtSchedOptions("SLURM[", "SLURM"), nullptr);
    EXPECT_EQ(getExtSchedOptions(nullptr, "SLURM"), nullptr);
    const std::string longBlock = "SLURM[" + std::string(600, 'a') + "]";
    EXPECT_EQ(getExtSchedOptions(longBlock.c_str(), "SLURM"), nullptr);
}

} // namespace
