// Log mask names and debug class names: what the configuration's texts switch on.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/runtime/avuswitch.h"
#include "base/runtime/lent.h"
#include "base/runtime/log.h"
#include "base/runtime/util.h"

extern "C" {
// Turns configured names into logger settings: a mask name into a set of level bits, a list of
// class names into the two class globals, and a level name into a system log level. The three
// parsers work by exact, case-sensitive comparison and do not call one another. Only the class
// parser changes the globals, and it rebuilds both from nothing on each call, so classes from an
// earlier call do not add up.
int LogClassBits[2] = {0, 0};
// Tells apart classes that share a bit in word 0: LC_PIM and LC_MEMORY are both 0x4000 there, but
// have positions 16 and 17 here.
char LogClassArray[1024] = {0};
}

namespace
{

struct MaskName {
    const char *name;
    int mask;
};

// Bit n stands for level n, and each mask includes all the more severe levels: LOG_WARNING is
// level 4, so bits 0 to 4 give 0x1f.
const MaskName maskNames[] = {
    {"LOG_EMERG", 0x1},    {"LOG_ALERT", 0x3},    {"LOG_CRIT", 0x7},     {"LOG_ERR", 0xf},
    {"LOG_WARNING", 0x1f}, {"LOG_NOTICE", 0x3f},  {"LOG_INFO", 0x7f},    {"LOG_DEBUG", 0xff},
    {"LOG_DEBUG1", 0x1ff}, {"LOG_DEBUG2", 0x3ff}, {"LOG_DEBUG3", 0x7ff},
};
constexpr int kDefaultMask = 0x1f;

// Shared by all calls of parseLogMask_: the next rejected name overwrites the text a caller still
// points to, and nobody frees it.
char maskMessage[512];

// A class: its bit in word 0 (none for the LC2_-only names) and its position in the array.
struct ClassName {
    const char *suffix; // after "LC_" or "LC2_"
    unsigned bit;
    // Not computable from the bit: LC_COMM is bit 3 at position 4, but LC_FILE is bit 7 at
    // position 9.
    int position;
    bool lc2Only;
};

const ClassName classNames[] = {
    {"SCHED", LC_SCHED, 1, false},
    {"EXEC", LC_EXEC, 2, false},
    {"TRACE", LC_TRACE, 3, false},
    {"COMM", LC_COMM, 4, false},
    {"XDR", LC_XDR, 5, false},
    {"CHKPNT", LC_CHKPNT, 6, false},
    {"FILE", LC_FILE, 9, false},
    {"AFS", LC_AFS, 10, false},
    {"AUTH", LC_AUTH, 11, false},
    {"HANG", LC_HANG, 12, false},
    {"MULTI", LC_MULTI, 13, false},
    {"SIGNAL", LC_SIGNAL, 14, false},
    {"DCE", LC_DCE, 15, false},
    {"PIM", LC_PIM, 16, false},
    {"MEMORY", LC_MEMORY, 17, false},
    {"SYS", LC_SYS, 18, false},
    {"JLIMIT", LC_JLIMIT, 19, false},
    {"FAIR", LC_FAIR, 20, false},
    {"PREEMPT", LC_PREEMPT, 21, false},
    {"PEND", LC_PEND, 22, false},
    {"EEVENTD", LC_EEVENTD, 23, false},
    {"LOADINDX", LC_LOADINDX, 24, false},
    {"RESOURCE", LC_RESOURCE, 25, false},
    {"JGRP", LC_JGRP, 26, false},
    {"JARRAY", LC_JARRAY, 27, false},
    {"MPI", LC_MPI, 28, false},
    {"ELIM", LC_ELIM, 29, false},
    {"M_LOG", LC_M_LOG, 30, false},
    {"PERFM", LC_PERFM, 31, false},
    {"DLOG", LC_DLOG, 32, false},
    {"HPC", LC_HPC, 33, false},
    {"XDRVERSION", LC_XDRVERSION, 35, false},
    {"ADVRSV", LC_ADVRSV, 37, false},
    {"RESREQ", LC_RESREQ, 38, false},
    {"USER1", 0, 39, true},
    {"USER2", 0, 40, true},
    {"SCHMOD_DEFAULT", 0, 41, true},
    {"SCHMOD_FCFS", 0, 42, true},
    {"SCHMOD_FAIRSHARE", 0, 43, true},
    {"SCHMOD_LIMIT", 0, 44, true},
    {"SCHMOD_PARALLEL", 0, 45, true},
    {"SCHMOD_RESERVE", 0, 46, true},
    {"SCHMOD_BX", 0, 47, true},
    {"SCHMOD_PREEMPTION", 0, 48, true},
    {"SCHMOD_ADVRSV", 0, 49, true},
    {"SCHMOD_PS", 0, 50, true},
    {"SCHMOD_APS", 0, 51, true},
    {"SCHMOD_CPUSET", 0, 52, true},
    {"GUARANTEE", 0, 53, true},
    {"INTERNAL_TEST", 0, 54, true},
    {"LIVECONF", 0, 55, true},
    {"PERFTIME", 0, 56, true},
};

// Compares plain characters, so bytes above 127 are just part of a word, whatever the locale.
bool isBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// The word [word, word+len) against "LC_<suffix>" or "LC2_<suffix>".
bool classMatches(const ClassName &c, const char *word, size_t len)
{
    // The word is not terminated, so its length is compared as well: LC_EXE and LC_EXECS both miss
    // EXEC. LC2_EXEC matches like LC_EXEC, while LC_USER1 matches nothing.
    size_t prefix;
    if (len > 4 && strncmp(word, "LC2_", 4) == 0)
        prefix = 4;
    else if (!c.lc2Only && len > 3 && strncmp(word, "LC_", 3) == 0)
        prefix = 3;
    else
        return false;
    return strlen(c.suffix) == len - prefix && strncmp(word + prefix, c.suffix, len - prefix) == 0;
}

// A word that names no class changes nothing and is not reported.
void setClassWord(const char *word, size_t len, unsigned &bits)
{
    for (const ClassName &c : classNames) {
        if (!classMatches(c, word, len))
            continue;
        LogClassArray[c.position] = '1';
        bits |= c.bit;
    }
}

} // namespace

extern "C" {

// A NULL name gives the default mask without a message; an unknown one gives the same mask with a
// message.
int parseLogMask_(char **message, const char *maskName)
{
    if (message != nullptr)
        *message = nullptr;
    if (maskName == nullptr)
        return kDefaultMask;
    for (const MaskName &m : maskNames)
        if (strcmp(maskName, m.name) == 0)
            return m.mask;
    if (strcmp(maskName, "LOG_TRACE") == 0) {
        snprintf(maskMessage, sizeof maskMessage, "%s",
                 "Lim not supported the log mask setting of LOG_TRACE. The log mask has now been "
                 "automatically set to LOG_DEBUG.");
        if (message != nullptr)
            *message = maskMessage;
        return 0xff;
    }
    const char *file = avuEnabled ? "avu.conf" : "qzm.conf";
    const char *key = avuEnabled ? "AVU_LOG_MASK" : "QZM_LOG_MASK";
    // A long name must not push the advice out of the message.
    snprintf(maskMessage, sizeof maskMessage,
             "Invalid log mask %.200s defined in the %s file, system will default to %s. To "
             "change the log mask, modify the %s setting in the %s file.",
             maskName, file, "LOG_WARNING", key, file);
    if (message != nullptr)
        *message = maskMessage;
    return kDefaultMask;
}

// The parameter classNames hides the table of the same name here, which is why the lookup happens
// in setClassWord.
void parseLogClasses_(const char *classNames, const char *timingLevel)
{
    LogClassBits[0] = 0;
    LogClassBits[1] = 0;
    memset(LogClassArray, 0, sizeof LogClassArray);
    // Text that is not an integer leaves the timing level at 0.
    if (timingLevel != nullptr && isIntString_(timingLevel))
        LogClassBits[1] = atoi(timingLevel);
    unsigned bits = 0;
    for (const char *p = classNames; p != nullptr && *p != '\0';) {
        while (isBlank(*p))
            p++;
        const char *word = p;
        while (*p != '\0' && !isBlank(*p))
            p++;
        // Trailing blanks leave an empty word at the end of the list, which is skipped.
        if (p > word)
            setClassWord(word, static_cast<size_t>(p - word), bits);
    }
    // Collected unsigned because LC_XDRVERSION is the top bit; with it set, word 0 is negative as
    // an int, so test it by masking, not by sign.
    LogClassBits[0] = static_cast<int>(bits);
    qzTellLogClasses_(LogClassBits[0]);
}

int logLevelFromName(const char *name)
{
    if (name == nullptr || strcmp(name, "LOG_ERR") == 0)
        return LOG_ERR;
    if (strcmp(name, "LOG_WARNING") == 0)
        return LOG_WARNING;
    if (strcmp(name, "LOG_INFO") == 0)
        return LOG_INFO;
    // Also the value of LOG_EMERG, so the result cannot tell that name from an unknown one.
    return 0;
}
}
