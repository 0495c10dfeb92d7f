// The texts of a submission that come from users and site programs: external-scheduler option
// blocks, resource-requirement sections, requeue exit values, times and the dari modification
// file. Whatever they hold, they are read without a crash, an overrun or a leak.
//
// The first byte chooses the reader; the rest is the text (split at its first NUL byte where
// a reader takes two).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/runtime/log.h"
#include "base/runtime/log_internal.h"
#include "batch/submit/jobcontrols.h"
#include "batch/submit/requeue.h"
#include "batch/submit/cpuset.h"
#include "batch/submit/darimod.h"
#include "batch/submit/extcheck.h"
#include "batch/submit/extfront.h"
#include "batch/submit/ressect.h"
#include "batch/submit/subparams.h"
#include "batch/submit/datetime.h"

namespace
{

// Given to logSetSyslogSink_ by the entry point, so messages logged about refused texts are
// dropped instead of flooding the fuzzer's run.
void quiet(int, const char *) {}

// Each named limit has a null value, so the checkers run with no limit configured; the row with a
// null name closes the table.
ConfParamRow limits[] = {{"QZB_RMS_MAXNUMRAILS", nullptr},
                         {"QZB_RMS_MAXPTILE", nullptr},
                         {"QZB_RMS_MAXNUMNODES", nullptr},
                         {"QZB_PSET_MAXPTILE", nullptr},
                         {nullptr, nullptr}};

// Runs one text through each option reader in turn. The text is taken by value because
// removeQuotes gets a writable buffer; it comes last, so the readers before it see the text as it
// was given.
void extsched(std::string text)
{
    slurmExtSchedOpt *slurm = static_cast<slurmExtSchedOpt *>(calloc(1, sizeof *slurm));
    slurmSyntaxCheck(text.c_str(), slurm);
    freeSlurmExtSchedOpt(slurm);
    psetExtSchedOpt pset{};
    // Only a return of 1 hands over cellList. On any other return nothing is freed here, so the
    // checker must have left nothing allocated; cray.options below follows the same rule.
    if (psetSyntaxCheck(text.c_str(), &pset, limits) == 1)
        free(pset.cellList);
    rmsSyntaxCheck(text.c_str(), limits);
    int mode = 0;
    x1SyntaxCheck(text.c_str(), &mode, limits);
    craylinuxExtSchedOpt cray{};
    if (craylinuxSyntaxCheck(text.c_str(), &cray, limits) == 1)
        free(cray.options);
    cpusetExtSchedOpt *cpuset = createCpusetExtSchedOptObj();
    cpusetSyntaxCheck(text.c_str(), cpuset);
    freeCpusetExtSchedOptObj(cpuset);
    getExtSchedOptions(text.c_str(), "SLURM");
    chkBrackets(text.c_str(), '[', ']');
    removeQuotes(text.data());
}

void sections(const std::string &first, const std::string &second)
{
    // Both texts are sorted into the same accumulator, so the second call meets what the first one
    // stored. The merge runs only when both return 0, while freeSectionAcc_ runs either way and so
    // also covers a sort that stopped halfway.
    sectionAcc acc;
    initSectionAcc_(&acc);
    if (sortBySections(first.c_str(), acc.texts, acc.single, acc.counts) == 0 &&
        sortBySections(second.c_str(), acc.texts, acc.single, acc.counts) == 0)
        free(mergeSections(acc.texts, acc.counts));
    freeSectionAcc_(&acc);
    hasMultiPhaseRusage(first.c_str());
    std::string copy = first;
    free(replaceMathOPwithLogicOP(copy.data()));
}

void requeue(const std::string &text)
{
    for (int mode = REQUEUE_MODE_QUEUE; mode <= REQUEUE_MODE_PARAMS; ++mode) {
        char *out = nullptr;
        if (mode == REQUEUE_MODE_SUBMIT)
            continue; // it writes to the standard error stream
        requeueEValuesCheck(&out, text.c_str(), "f", "q", 1, mode);
        free(out);
        requeueExitValue *entries = nullptr;
        int error = 0;
        // The entries are freed only for a positive count; a return of zero or less must leave
        // nothing allocated.
        if (parseRequeueEValues(&entries, text.c_str(), &error, mode) > 0)
            free(entries);
    }
}

// A constant clock makes times relative to now come out the same on each run, so a saved input
// reproduces its result.
int64_t fixedNow()
{
    return 1700000000;
}

void times(const std::string &text)
{
    setTimeSpecClock_(fixedNow);
    int64_t t = 0;
    // The parsers take writable text, so each gets its own copy and none sees another's changes.
    std::string a = text, b = text, c = text, d = text;
    parseTimeSpec_(a.data(), &t);
    parseDateTime_(b.data(), &t);
    parseDateTimeAhead_(c.data(), &t);
    parseDuration(d.data());
}

void modifications(const std::string &text)
{
    // Must come before the getenv, which looks up the path of the file that modifyJobInformation
    // is to find filled.
    setDariModifyFiles();
    const char *path = getenv("QZB_SUB_MODIFY_FILE");
    if (path == nullptr)
        return;
    if (FILE *f = fopen(path, "wb")) {
        fwrite(text.data(), 1, text.size(), f);
        fclose(f);
    }
    submitParams p;
    memset(&p, 0, sizeof p);
    modifyJobInformation(&p);
    releaseSubmitParams_(&p);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const bool once = [] {
        logSetSyslogSink_(quiet);
        return true;
    }();
    (void)once;
    if (size == 0)
        return 0;
    const std::string all(reinterpret_cast<const char *>(data + 1), size - 1);
    // For the bytes 0x01 "ab" NUL "c", all is "ab" NUL "c", text is "ab" and second is "c".
    // Without a NUL, find gives npos, so text is the whole rest and second is empty.
    const std::string text = all.substr(0, all.find('\0'));
    const size_t nul = all.find('\0');
    const std::string second = nul == std::string::npos ? std::string() : all.substr(nul + 1);
    switch (data[0] % 5) {
    case 0:
        extsched(text);
        break;
    case 1:
        sections(text, second.substr(0, second.find('\0')));
        break;
    case 2:
        requeue(text);
        break;
    case 3:
        times(text);
        break;
    default:
        modifications(all);
        break;
    }
    return 0;
}
