// The front of the external-scheduler option check and the -ext option of a command line.
#include "batch/submit/extfront.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/env/confenv.h"
#include "base/runtime/log.h"
#include "base/runtime/util.h"
#include "batch/submit/cpuset.h"
#include "batch/submit/extcheck.h"
#include "batch/submit/extcheck_internal.h"

namespace
{

using namespace extsched;

// Checks external-scheduler option text in stages and takes the -ext option out of a command line.
// extOptHandle passes the text it finds to extSyntaxChk, which tests length, feature switch and
// brackets, strips enclosing quotes, then runs the cpuset checker and, through integrationsPass,
// the others, ending at the first refusal. The reason stays in one process-wide buffer that
// extSyntaxErrMsg exposes, so it has to be read before the next check overwrites it.
char errMsg[kMsgSize];
// The option text the current command line gave; each call starts without one.
char *savedOption = nullptr;

bool trace()
{
    return (LogClassBits[0] & LC_TRACE) != 0;
}

bool yes(const char *value)
{
    return value != nullptr && (sameNoCase(value, "y") || sameNoCase(value, "yes"));
}

// The configuration rows of one check, released at its end.
struct Params {
    // extSyntaxChk reads the feature switch as row 0, so that row has to stay first.
    ConfParamRow rows[6] = {{"QZM_ENABLE_EXTSCHEDULER", nullptr}, {"QZB_RMS_MAXNUMRAILS", nullptr},
                            {"QZB_RMS_MAXPTILE", nullptr},        {"QZB_RMS_MAXNUMNODES", nullptr},
                            {"QZB_PSET_MAXPTILE", nullptr},       {nullptr, nullptr}};
    // Runs on every return path of extSyntaxChk once the rows exist; rows that were never filled
    // hold null, which free accepts.
    ~Params()
    {
        for (ConfParamRow &r : rows) {
            free(r.value);
            r.value = nullptr;
        }
    }
};

// The checkers after cpuset, in order: 1 or 0 passes, a negative code refuses with its text.
bool integrationsPass(char *text, ConfParamRow *params)
{
    int rc = rmsSyntaxCheck(text, params);
    if (rc < 0) {
        setMsg(errMsg, "%s", rmsErrMsg());
        return false;
    }
    // The null result argument means only the verdict is used here; the parsed values are not
    // kept.
    if ((rc = psetSyntaxCheck(text, nullptr, params)) < 0) {
        setMsg(errMsg, "%s", psetErrMsg(rc));
        return false;
    }
    if ((rc = slurmSyntaxCheck(text, nullptr)) < 0) {
        setMsg(errMsg, "%s", slurmErrMsg(rc));
        return false;
    }
    if ((rc = x1SyntaxCheck(text, nullptr, params)) < 0) {
        setMsg(errMsg, "%s", x1ErrMsg(rc));
        return false;
    }
    if ((rc = craylinuxSyntaxCheck(text, nullptr, params)) < 0) {
        setMsg(errMsg, "%s", craylinuxErrMsg(rc));
        return false;
    }
    return true;
}

bool isExtWord(const char *word)
{
    // Compares the prefix only, so text glued to the option, as in -extSLURM[], is found too.
    return strncmp(word, "-ext", 4) == 0;
}

} // namespace

extern "C" {

char *extSyntaxErrMsg(void)
{
    return errMsg;
}

// Tracks nesting depth and stops at the first closing character without an opener. Thus "][" fails
// with depth -1 although its counts are equal. Null or empty text passes.
int chkBrackets(const char *text, char open, char close)
{
    if (text == nullptr || *text == '\0')
        return 1;
    int depth = 0;
    for (const char *c = text; *c != '\0'; ++c) {
        if (*c == open)
            ++depth;
        else if (*c == close && --depth < 0)
            break;
    }
    if (depth == 0)
        return 1;
    setMsg(errMsg, "%s: \"%c\" and \"%c\" are not properly matched in \"%s\".", "chkBrackets", open,
           close, text);
    return 0;
}

void removeQuotes(char *text)
{
    if (text == nullptr)
        return;
    char *first = strchr(text, '"');
    if (first == nullptr)
        return;
    // Anything but blanks before the first quote means the quotes do not enclose the text, which
    // is then left unchanged.
    for (const char *c = text; c < first; ++c)
        if (!isBlank(*c))
            return;
    char *last = strrchr(text, '"');
    // The closing quote is cut only when nothing but blanks follows it: "a" becomes a, while "a" b
    // becomes a" b. The cut comes before the move, because last points at the old position.
    if (last != first) {
        const char *c = last + 1;
        while (isBlank(*c))
            ++c;
        if (*c == '\0')
            *last = '\0';
    }
    memmove(text, first + 1, strlen(first + 1) + 1);
}

int extSyntaxChk(char *text)
{
    static const char fn[] = "extSyntaxChk";
    if (trace())
        qz_logMsg(LOG_DEBUG, "%s, Entering this routine ...", fn);
    errMsg[0] = '\0';
    if (text != nullptr && strlen(text) > EXTSCHED_TEXT_MAX) {
        setMsg(errMsg, "%s: extsched option is too long.", fn);
        return 0;
    }
    Params params;
    if (initenv_(params.rows, getenv("QZM_ENVDIR")) != 0) {
        setMsg(errMsg, "%s: Unable to open file qzm.conf.", fn);
        return 0;
    }
    // A missing row counts as not enabled, since yes refuses null.
    if (!yes(params.rows[0].value)) {
        setMsg(errMsg, "     %s: QZM_ENABLE_EXTSCHEDULER not enabled in qzm.conf.", fn);
        return 0;
    }
    if (!chkBrackets(text, '[', ']'))
        return 0;
    // Has to precede the checkers: a block key counts only at the start or after a ';', blanks
    // aside, so a leading quote would hide the first block.
    removeQuotes(text);
    cpusetExtSchedOpt *cpuset = createCpusetExtSchedOptObj();
    if (cpuset == nullptr) {
        qz_logMsg(LOG_ERR, "%s: %s() failed.", fn, "createCpusetExtSchedOptObj()");
        return 0;
    }
    const int rc = cpusetSyntaxCheck(text, cpuset);
    freeCpusetExtSchedOptObj(cpuset);
    if (rc < 0) {
        setMsg(errMsg, "%s", cpusetErrMsg());
        return 0;
    }
    return integrationsPass(text, params.rows) ? 1 : 0;
}

int extOptHandle(int *argc, char **argv, char **optText)
{
    if (trace())
        qz_logMsg(LOG_DEBUG, "%s, Entering this routine ...", "extOptHandle");
    if (argc == nullptr || argv == nullptr || optText == nullptr)
        return -1;
    // Text the caller already has wins: the words stay in argv, and a repeated option gives only
    // one warning.
    if (*optText != nullptr) {
        for (int i = 1; i < *argc - 1; ++i)
            if (isExtWord(argv[i])) {
                fprintf(stderr, "%s.\n",
                        "\"-extsched\" options are defined both in command line and script "
                        "file. \"-extsched\" options in the script file will be ignored");
                break;
            }
        return 0;
    }
    // Ends the life of the text handed out by the previous call. A caller still holding it in
    // *optText has already returned above.
    free(savedOption);
    savedOption = nullptr;
    // The index moves only past other words; after a removal the next word has slid into the same
    // position. The bound is read afresh because *argc shrinks.
    for (int i = 1; i < *argc - 1;) {
        const char *word = argv[i];
        if (!isExtWord(word)) {
            ++i;
            continue;
        }
        if (savedOption != nullptr) {
            fprintf(stderr, ". %s.\n",
                    "The -extsched/-ext option was used more than once. Job not submitted");
            return -1;
        }
        const char *text;
        int taken = 1;
        // Glued form. The longer prefix is tried first, otherwise -extschedX would yield schedX
        // instead of X.
        if (strcmp(word, "-extsched") != 0 && strcmp(word, "-ext") != 0) {
            text = word + (strncmp(word, "-extsched", 9) == 0 ? 9 : 4);
        } else {
            // The loop bound guarantees that this next word exists.
            text = argv[i + 1];
            taken = 2;
            if (text[0] == '-') {
                fprintf(stderr, ". %s.\n",
                        "-extsched/-ext: Missing external scheduling definition. Job not "
                        "submitted.");
                return -1;
            }
        }
        if ((savedOption = putstr_(text)) == nullptr)
            return -1;
        if (!extSyntaxChk(savedOption)) {
            fprintf(stderr, "%s\n", errMsg);
            fprintf(stderr, "Extsched option syntax error");
            return -1;
        }
        // Closes the gap, moving the entry at argv[*argc] as well. With four words and taken 2 at
        // index 1, word 3 moves to 1, entry 4 to 2, and the count becomes 2.
        for (int j = i; j + taken <= *argc; ++j)
            argv[j] = argv[j + taken];
        *argc -= taken;
    }
    *optText = savedOption;
    // Without an option in the words, *optText is null here.
    return 0;
}

} // extern "C"
