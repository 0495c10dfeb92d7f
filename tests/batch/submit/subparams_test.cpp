// The dari key table against the parameter file: every key that a modification file sets or
// resets comes back under the same name when the record is written again.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "dari_testutil.h"

namespace
{

using namespace daritest;

class SubmitParams : public DariTest
{
};

TEST_F(SubmitParams, KeyTableHasItsRowsAndMatchesExactly)
{
    std::set<std::string> keys;
    int rows = 0;
    for (const dariKeyRow *row = dariKeyTab; row->key != nullptr; ++row, ++rows)
        keys.insert(row->key);
    EXPECT_EQ(rows, 74);
    EXPECT_EQ(keys.size(), 74u);
    EXPECT_EQ(dariKeyFind_("QZB_SUB_QUEUE")->kind, DARI_KIND_STR_OPT);
    EXPECT_EQ(dariKeyFind_("QZB_SUB_QUEUEX"), nullptr);
    EXPECT_EQ(dariKeyFind_("qzb_sub_queue"), nullptr);
    EXPECT_EQ(dariKeyFind_(nullptr), nullptr);
}

// What the parameter file says of one key after a modification line "key=value".
std::string expectedLine(const dariKeyRow &row, bool reset)
{
    const std::string key = row.key;
    if (reset) {
        switch (row.kind) {
        case DARI_KIND_HOSTS:     // the list goes, no reset is asked for
        case DARI_KIND_INT_RESET: // 2147483646: not given
        case DARI_KIND_TIME:      // 0: not given
            return "";
        default:
            return key + "=SUB_RESET\n";
        }
    }
    switch (row.kind) {
    case DARI_KIND_STR_OPT:
    case DARI_KIND_STR_OPT2:
    case DARI_KIND_STR_OPT3:
        return key + "=\"v " + key + "\"\n";
    case DARI_KIND_HOSTS:
        return key + "=\"h1 h2\"\n";
    case DARI_KIND_FLAG_OPT:
    case DARI_KIND_FLAG_OPT2:
    case DARI_KIND_FLAG_OPT3:
    case DARI_KIND_RERUN:
        return key + "=Y\n";
    default:
        // A percentage is kept in the top byte.
        return key + "=" + std::to_string(key == "QZB_SUB3_RUNTIME_ESTIMATION_PERC" ? 7 << 24 : 7) +
               "\n";
    }
}

std::string valueFor(const dariKeyRow &row)
{
    switch (row.kind) {
    case DARI_KIND_STR_OPT:
    case DARI_KIND_STR_OPT2:
    case DARI_KIND_STR_OPT3:
        return std::string("\"v ") + row.key + "\"";
    case DARI_KIND_HOSTS:
        return "\"h1 h2\"";
    case DARI_KIND_FLAG_OPT:
    case DARI_KIND_FLAG_OPT2:
    case DARI_KIND_FLAG_OPT3:
    case DARI_KIND_RERUN:
        return "Y";
    default:
        return "7";
    }
}

TEST_F(SubmitParams, EveryKeyComesBackUnderItsName)
{
    for (const dariKeyRow *row = dariKeyTab; row->key != nullptr; ++row) {
        // The command line is written only when the configuration asks for it.
        if (std::string(row->key) == "QZB_SUB_COMMAND_LINE")
            continue;
        for (bool reset : {false, true}) {
            Record r;
            applyModify(r.p, std::string(row->key) + "=" + (reset ? "SUB_RESET" : valueFor(*row)) +
                                 "\n");
            const std::string text = paramText(r.p);
            const std::string line = expectedLine(*row, reset);
            if (line.empty())
                EXPECT_EQ(text.find(std::string(row->key) + "="), std::string::npos)
                    << row->key << "\n"
                    << text;
            else
                EXPECT_NE(text.find(line), std::string::npos)
                    << row->key << " reset " << reset << "\n"
                    << text;
            EXPECT_EQ(logged(), "") << row->key;
        }
    }
}

TEST_F(SubmitParams, ReleaseClearsOnlyWhatTheRecordKeeps)
{
    Record r;
    char callers[] = "caller's";
    r.p.jobName = callers;
    r.p.options = QZB_SUB_JOB_NAME;
    applyModify(r.p, "QZB_SUB_QUEUE=\"q\"\nQZB_SUB2_SLA=\"s\"\nQZB_SUB_HOSTS=\"a\"\n");
    releaseSubmitParams_(&r.p);
    EXPECT_EQ(r.p.jobName, callers);
    EXPECT_EQ(r.p.queue, nullptr);
    EXPECT_EQ(r.p.sla, nullptr);
    EXPECT_EQ(r.p.askedHosts, nullptr);
    EXPECT_EQ(r.p.heap, nullptr);
    // Options stay: the caller decides what a released record still asks for.
    EXPECT_EQ(r.p.options, unsigned{QZB_SUB_JOB_NAME | QZB_SUB_QUEUE | QZB_SUB_HOSTS});
}

} // namespace
