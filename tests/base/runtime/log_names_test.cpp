// Log mask names, debug class names and the error directives of log formats.
#include <gtest/gtest.h>

#include <cerrno>
#include <clocale>
#include <cstring>
#include <string>

#include "base/runtime/errors.h"
#include "base/runtime/avuswitch.h"
#include "base/runtime/errors.h"
#include "base/runtime/log.h"
#include "base/port/port.h"

namespace
{

// Checks how logging settings and error formats are turned into masks, class bits and finished
// text. A level name becomes a mask of every level up to it, so LOG_INFO, level 6, gives 0x7f, and
// a null name gives the LOG_WARNING mask. Class names fill both LogClassBits and LogClassArray,
// which each parse rebuilds from nothing. The format tests expand one error directive into a
// buffer and leave the rest of the format ready for a later printf. Much of this state is global,
// so tests that change avuEnabled, qzerrno, the locale or the mask put a value back.
TEST(LogMask, NamesSelectEveryLevelUpToTheirs)
{
    const struct {
        const char *name;
        int mask;
    } cases[] = {
        {"LOG_EMERG", 0x1},    {"LOG_ALERT", 0x3},    {"LOG_CRIT", 0x7},     {"LOG_ERR", 0xf},
        {"LOG_WARNING", 0x1f}, {"LOG_NOTICE", 0x3f},  {"LOG_INFO", 0x7f},    {"LOG_DEBUG", 0xff},
        {"LOG_DEBUG1", 0x1ff}, {"LOG_DEBUG2", 0x3ff}, {"LOG_DEBUG3", 0x7ff}, {nullptr, 0x1f},
    };
    for (const auto &c : cases) {
        char *message = reinterpret_cast<char *>(&message); // must be cleared
        EXPECT_EQ(parseLogMask_(&message, c.name), c.mask) << (c.name ? c.name : "(null)");
        EXPECT_EQ(message, nullptr);
    }
}

// LOG_TRACE is recognised but has no mask of its own: the caller gets the LOG_DEBUG mask and a
// message, not the LOG_WARNING fallback used for unknown names.
TEST(LogMask, TraceBecomesDebugWithAMessage)
{
    char *message = nullptr;
    EXPECT_EQ(parseLogMask_(&message, "LOG_TRACE"), 0xff);
    ASSERT_NE(message, nullptr);
    EXPECT_STREQ(message, "Lim not supported the log mask setting of LOG_TRACE. The log mask has "
                          "now been automatically set to LOG_DEBUG.");
}

TEST(LogMask, UnknownNamesGiveWarningAndNameTheFile)
{
    // The flag is global and chooses which configuration file and setting the message names, so
    // both values are tried and the old one is restored.
    const int saved = avuEnabled;
    char *message = nullptr;
    avuEnabled = 1;
    // Names are case-sensitive: the lower-case spelling falls back to the LOG_WARNING mask.
    EXPECT_EQ(parseLogMask_(&message, "log_info"), 0x1f);
    ASSERT_NE(message, nullptr);
    EXPECT_STREQ(message, "Invalid log mask log_info defined in the avu.conf file, system will "
                          "default to LOG_WARNING. To change the log mask, modify the "
                          "AVU_LOG_MASK setting in the avu.conf file.");
    avuEnabled = 0;
    // Blanks are not trimmed, so one trailing space makes the name unknown, and the message
    // repeats it with that space.
    EXPECT_EQ(parseLogMask_(&message, "LOG_INFO "), 0x1f);
    EXPECT_STREQ(message, "Invalid log mask LOG_INFO  defined in the qzm.conf file, system will "
                          "default to LOG_WARNING. To change the log mask, modify the "
                          "QZM_LOG_MASK setting in the qzm.conf file.");
    // A huge name is cut so that the advice still fits.
    std::string huge(5000, 'x');
    EXPECT_EQ(parseLogMask_(&message, huge.c_str()), 0x1f);
    // With its terminator the message fits in 512 bytes. The next check shows that the name was
    // shortened and not the advice after it.
    EXPECT_LT(strlen(message), 512u);
    EXPECT_NE(strstr(message, "setting in the qzm.conf file."), nullptr);
    avuEnabled = saved;
    // A caller with no use for the message may pass null for it.
    EXPECT_EQ(parseLogMask_(nullptr, "LOG_ERR"), 0xf);
}

// One expected result: the name without its LC_ or LC2_ prefix, the bit it sets in LogClassBits[0]
// and the index it sets in LogClassArray.
struct ClassCase {
    const char *suffix;
    unsigned bit;
    int position;
};

// Some names share a bit but not a position: PIM and MEMORY both set bit 14, at positions 16 and
// 17. Only the array can tell such classes apart, so both results are checked.
const ClassCase classCases[] = {
    {"SCHED", 1u << 0, 1},      {"EXEC", 1u << 1, 2},         {"TRACE", 1u << 2, 3},
    {"COMM", 1u << 3, 4},       {"XDR", 1u << 4, 5},          {"CHKPNT", 1u << 5, 6},
    {"FILE", 1u << 7, 9},       {"AFS", 1u << 8, 10},         {"AUTH", 1u << 9, 11},
    {"HANG", 1u << 10, 12},     {"MULTI", 1u << 11, 13},      {"SIGNAL", 1u << 12, 14},
    {"DCE", 1u << 13, 15},      {"PIM", 1u << 14, 16},        {"MEMORY", 1u << 14, 17},
    {"SYS", 1u << 15, 18},      {"JLIMIT", 1u << 16, 19},     {"FAIR", 1u << 17, 20},
    {"PREEMPT", 1u << 18, 21},  {"PEND", 1u << 19, 22},       {"EEVENTD", 1u << 20, 23},
    {"LOADINDX", 1u << 21, 24}, {"RESOURCE", 1u << 21, 25},   {"JGRP", 1u << 22, 26},
    {"JARRAY", 1u << 23, 27},   {"MPI", 1u << 24, 28},        {"ELIM", 1u << 25, 29},
    {"M_LOG", 1u << 26, 30},    {"PERFM", 1u << 27, 31},      {"DLOG", 1u << 28, 32},
    {"HPC", 1u << 29, 33},      {"XDRVERSION", 1u << 31, 35}, {"ADVRSV", 1u << 28, 37},
    {"RESREQ", 1u << 26, 38},
};

// These names exist only with the LC2_ prefix and set no bit, so the array position is the only
// trace they leave.
const ClassCase lc2OnlyCases[] = {
    {"USER1", 0, 39},
    {"USER2", 0, 40},
    {"SCHMOD_DEFAULT", 0, 41},
    {"SCHMOD_FCFS", 0, 42},
    {"SCHMOD_FAIRSHARE", 0, 43},
    {"SCHMOD_LIMIT", 0, 44},
    {"SCHMOD_PARALLEL", 0, 45},
    {"SCHMOD_RESERVE", 0, 46},
    {"SCHMOD_BX", 0, 47},
    {"SCHMOD_PREEMPTION", 0, 48},
    {"SCHMOD_ADVRSV", 0, 49},
    {"SCHMOD_PS", 0, 50},
    {"SCHMOD_APS", 0, 51},
    {"SCHMOD_CPUSET", 0, 52},
    {"GUARANTEE", 0, 53},
    {"INTERNAL_TEST", 0, 54},
    {"LIVECONF", 0, 55},
    {"PERFTIME", 0, 56},
};

// Positions of the array that are set, in order.
std::string setPositions()
{
    std::string out;
    // A set position that holds something other than the character '1' gets a question mark, so a
    // wrong marker fails the string comparison instead of passing as set.
    for (int i = 0; i < 1024; i++)
        if (LogClassArray[i] != 0)
            out += std::to_string(i) + (LogClassArray[i] == '1' ? " " : "? ");
    return out;
}

TEST(LogClasses, EveryNameAndItsTwin)
{
    for (const ClassCase &c : classCases) {
        for (const char *prefix : {"LC_", "LC2_"}) {
            std::string name = std::string(prefix) + c.suffix;
            parseLogClasses_(name.c_str(), nullptr);
            // Compared as unsigned because XDRVERSION uses bit 31, the sign bit of a 32-bit int.
            EXPECT_EQ(static_cast<unsigned>(LogClassBits[0]), c.bit) << name;
            EXPECT_EQ(setPositions(), std::to_string(c.position) + " ") << name;
        }
    }
    for (const ClassCase &c : lc2OnlyCases) {
        std::string name = std::string("LC2_") + c.suffix;
        parseLogClasses_(name.c_str(), nullptr);
        EXPECT_EQ(LogClassBits[0], 0) << name;
        EXPECT_EQ(setPositions(), std::to_string(c.position) + " ") << name;
        // The name parsed just before set a position, so an empty result also shows that an
        // unknown name clears the old state.
        parseLogClasses_((std::string("LC_") + c.suffix).c_str(), nullptr);
        EXPECT_EQ(setPositions(), "") << "LC_" << c.suffix << " is no name";
    }
}

// Spaces, tabs, line ends, vertical tabs and form feeds all separate words. The lower-case lc_exec
// and the longer LC_EXECX match nothing, which leaves positions 3, 4, 17, 35 and 39.
TEST(LogClasses, WordsAreSplitOnBlanksAndMatchedExactly)
{
    parseLogClasses_(
        " LC_TRACE\tLC2_COMM\r\nlc_exec LC_EXECX LC_MEMORY\v\fLC2_USER1 LC_XDRVERSION ", "12");
    EXPECT_EQ(static_cast<unsigned>(LogClassBits[0]),
              static_cast<unsigned>(LC_TRACE | LC_COMM | LC_MEMORY) | LC_XDRVERSION);
    // The second word of LogClassBits holds the timing level, parsed from the second argument.
    EXPECT_EQ(LogClassBits[1], 12);
    EXPECT_EQ(qz_logGetClassWord_(), LogClassBits[0]);
    EXPECT_EQ(setPositions(), "3 4 17 35 39 ");

    // Every call starts from nothing; a timing level that is no whole number gives 0.
    parseLogClasses_(nullptr, "12x");
    EXPECT_EQ(LogClassBits[0], 0);
    EXPECT_EQ(LogClassBits[1], 0);
    EXPECT_EQ(setPositions(), "");
    parseLogClasses_("", "-3");
    // A negative level is still a whole number and is kept as given.
    EXPECT_EQ(LogClassBits[1], -3);
}

class ErrDirectives : public ::testing::Test
{
  protected:
    // The exact size matters to the cutting tests: 4096 bytes leave 4095 characters before the
    // terminator.
    char buf[4096];
    // %M takes its text from the global qzerrno, so it is cleared for the next test.
    void TearDown() override { qzerrno = 0; }
    std::string expand(int err, int lastError, const char *fmt)
    {
        // Returning a string copies the result, so the next expansion into the same buffer cannot
        // change it.
        return expandErrFmt_(err, lastError, fmt, buf, sizeof buf);
    }
};

// One directive is expanded, chosen by kind and not by position: %M before %N, %N before %k, %k
// before %m. The others are doubled, so %m becomes %%m and a later printf prints it literally
// instead of reading an argument.
TEST_F(ErrDirectives, OnlyOneIsExpandedInOrderMNkm)
{
    qzerrno = QZE_NO_MEM;
    EXPECT_EQ(expand(110061, 10054, "a %M b %m c %N"), "a Memory allocation failed b %%m c %%N");
    EXPECT_EQ(expand(110061, 10054, "a %m b %k c %N"), "a %%m b %%k c Connection reset by peer");
    EXPECT_EQ(expand(110061, 10054, "a %m b %k"), "a %%m b Connection reset by peer");
    EXPECT_EQ(expand(110061, 10054, "%s: connect() failed, %m."),
              "%s: connect() failed, Connection refused.");
    EXPECT_EQ(expand(ENOENT, 0, "open %s: %m"), std::string("open %s: ") + strerror(ENOENT));
    // Socket errors are passed with 100000 added. A code without a text of its own is shown by its
    // number with the offset removed.
    EXPECT_EQ(expand(100000 + 10047, 0, "%m"), "winsock error 10047");
    // %% is a literal percent sign, never the start of a directive.
    EXPECT_EQ(expand(110061, 0, "100%%m %m"), "100%%m Connection refused");
}

TEST_F(ErrDirectives, ATextWithItsOwnPeriodEndsTheLineWithOne)
{
    qzerrno = QZE_BAD_AVU_ENV;
    const std::string text = qz_sysmsg();
    // The next checks make sense only if this text ends in a period, so the test stops here if it
    // does not.
    ASSERT_EQ(text.back(), '.');
    // The period after the directive is swallowed because the text brings its own; "Memory
    // allocation failed" below has none and keeps the one from the format.
    EXPECT_EQ(expand(0, 0, "%s: %s() failed. %M."), "%s: %s() failed. " + text);
    EXPECT_EQ(expand(0, 0, "%M. next"), text + " next");
    qzerrno = QZE_NO_MEM;
    EXPECT_EQ(expand(0, 0, "%s() failed. %M."), "%s() failed. Memory allocation failed.");
}

#if !defined(_WIN32)
// The full stop that ends a text is the locale's own character (the Windows code pages have
// their own suite): here UTF-8's ideographic and fullwidth full stops, never bytes alone.
TEST(TextFullStop, IsTheLocalesOwnCharacter)
{
    const char *saved = setlocale(LC_CTYPE, nullptr);
    // Copied at once, because a later setlocale call may overwrite the string that the query
    // returned.
    const std::string before = saved != nullptr ? saved : "C";
    if (setlocale(LC_CTYPE, "C.UTF-8") == nullptr)
        GTEST_SKIP() << "no C.UTF-8 locale here";
    // The result is the length in bytes of the closing full stop, or 0 if the text does not end in
    // one.
    EXPECT_EQ(textFullStop_("done."), 1u);
    EXPECT_EQ(textFullStop_("\xe5\xae\x8c\xe4\xba\x86\xe3\x80\x82"), 3u);
    EXPECT_EQ(textFullStop_("\xef\xbc\x8e"), 3u);
    EXPECT_EQ(textFullStop_("x\xe3\x80"), 0u); // cut inside the character
    EXPECT_EQ(textFullStop_("done"), 0u);
    setlocale(LC_CTYPE, "C");
    EXPECT_EQ(textFullStop_("\xe3\x80\x82"), 0u); // not a character of this locale
    // The locale is shared by the whole process, so the earlier one is put back for later tests.
    setlocale(LC_CTYPE, before.c_str());
}
#endif

TEST_F(ErrDirectives, FormatsWithoutDirectivesAreReturnedAsGiven)
{
    const char *fmt = "%s: %d%% done %-5s";
    // Compares pointers, not text: with nothing to expand, the caller's own format comes back and
    // the buffer is not the result.
    EXPECT_EQ(expandErrFmt_(0, 0, fmt, buf, sizeof buf), fmt);
    EXPECT_EQ(expandErrFmt_(0, 0, nullptr, buf, sizeof buf), nullptr);
}

TEST_F(ErrDirectives, LongFormatsAreCutBetweenDirectives)
{
    // Inserted text is cut anywhere; a directive is kept whole or dropped whole.
    std::string fmt = std::string(4093, 'a') + "%m%s";
    // After 4093 letters two characters are left, so the error text is cut to "Co" and the %s
    // behind it is dropped.
    EXPECT_EQ(expand(110061, 0, fmt.c_str()), std::string(4093, 'a') + "Co");
    fmt = "%m" + std::string(4075, 'a') + "%-20s tail";
    // The text's 18 characters and 4075 letters make 4093, leaving room for two. Since %-20s needs
    // five it is dropped whole, and output ends there, without the tail.
    EXPECT_EQ(expand(110061, 0, fmt.c_str()), "Connection refused" + std::string(4075, 'a'));
    char small[8];
    // Eight bytes hold seven characters: the four of ab%d and the first three of the error text.
    EXPECT_STREQ(expandErrFmt_(110061, 0, "ab%d%m", small, sizeof small), "ab%dCon");
}

// A level is enabled only if its bit and all lower ones are set. Mask 0x7f covers levels 0 to 6,
// so LOG_DEBUG at 7 is off; 40 is out of range and off, while -5 counts as on.
TEST(LogAccessors, LevelEnabledMeansEveryLevelUpToIt)
{
    qz_logSetMask(0x7f);
    EXPECT_EQ(qz_logLevelEnabled_(LOG_INFO), 1);
    EXPECT_EQ(qz_logLevelEnabled_(LOG_EMERG), 1);
    EXPECT_EQ(qz_logLevelEnabled_(LOG_DEBUG), 0);
    EXPECT_EQ(qz_logLevelEnabled_(40), 0);
    EXPECT_EQ(qz_logLevelEnabled_(-5), 1);
    qz_logSetMask(0x40); // LOG_INFO alone is not "every level up to LOG_INFO"
    EXPECT_EQ(qz_logLevelEnabled_(LOG_INFO), 0);
    // The mask outlives the test, so it is set to 0 rather than left at the odd value used above.
    qz_logSetMask(0);
}

} // namespace
