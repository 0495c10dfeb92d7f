// Calendar evaluation: a year of a long expression (a hundred terms of every kind joined by
// "||", "&&" and "!") against walking the year's days once per day node of the expression,
// which is the work the evaluation cannot avoid; and a calendar's status over its four years.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "batch/reserve/calexpr.h"

namespace
{

// Times the evaluation of one generated calendar expression over 2024 and sets beside it a
// baseline that merely lists the same days once per day node, so the gap between them is the
// evaluator's own overhead. A third benchmark updates a calendar's status from the same
// expression. Each parsed tree is made before its loop and freed by the function that asked for
// it, while date lists are released within each iteration. Months count from 0 in calMakeDate, so
// 0 is January and 11 is December.
const int kFrom = calMakeDate(2024, 0, 1), kTo = calMakeDate(2024, 11, 31);

const char *const kTerms[] = {
    "2024:*:mon(1)",
    "*:mar-may:1-5",
    "*:week(2,50,3):tue-thu",
    "fy(2024):quarter(2):day(-1)",
    "range(2024/2/1,2024/11/30):fri(-1)",
    "! sat,sun",
    "yy(2023,2025,1):month(12,1,-2):day(3,1,-1)",
    "(2024/1/15, 2024/7/4, 2024/12/25)",
    "range(1990/1/1):10-20",
    "*:*:wed(2),thu(-2)",
};
constexpr int kTermCount = 100;

// Cycles through the ten terms ten times. Terms 7, 14 and so on up to 98 are joined by "&&", which
// makes 14 of them among 85 "||". The parentheses keep a term's own commas and "!" from mixing
// with the joining operators.
const std::string &longExpression()
{
    static const std::string text = [] {
        std::string t;
        const int kinds = sizeof kTerms / sizeof kTerms[0];
        for (int i = 0; i < kTermCount; ++i) {
            if (i > 0)
                t += i % 7 == 0 ? " && " : " || ";
            t += std::string("(") + kTerms[i % kinds] + ")";
        }
        return t;
    }();
    return text;
}

// The kind decides what left points to, a calTerm for a term and another expression node for an
// operator, so it must be tested before the cast. A null child counts as 0, which covers an
// operator with one operand.
int dayNodes(const calExprNode *node)
{
    if (node == nullptr)
        return 0;
    switch (node->kind) {
    case CAL_EXPR_TERM: {
        int n = 0;
        for (const calDayNode *d = static_cast<const calTerm *>(node->left)->days; d != nullptr;
             d = d->next)
            ++n;
        return n;
    }
    case CAL_EXPR_NOT:
    case CAL_EXPR_AND:
    case CAL_EXPR_OR:
    case CAL_EXPR_DIFF:
        return dayNodes(static_cast<const calExprNode *>(node->left)) +
               dayNodes(static_cast<const calExprNode *>(node->right));
    default:
        return 0;
    }
}

// Ends the program if parsing fails, so callers need no null check. The caller owns the tree.
calExprNode *parsed()
{
    calExprNode *tree = calParseCalendar(longExpression().c_str(), "bench");
    if (tree == nullptr) {
        fprintf(stderr, "calendar_bench: %s\n", calErrText);
        abort();
    }
    return tree;
}

void BM_YearOfLongExpression(benchmark::State &state)
{
    calExprNode *tree = parsed();
    for (auto _ : state) {
        calIntNode *dates = calEvalExpr(kFrom, kTo, tree);
        benchmark::DoNotOptimize(dates);
        calIntListRelease(dates);
    }
    if (calErrno != 0)
        state.SkipWithError(calErrText);
    calFreeTree(tree);
}

// The floor: every day of the year listed once per day node.
void BM_YearOfDaysPerNode(benchmark::State &state)
{
    calExprNode *tree = parsed();
    const int nodes = dayNodes(tree);
    // Only the count is needed, so the tree goes before timing starts.
    calFreeTree(tree);
    state.counters["dayNodes"] = nodes;
    for (auto _ : state) {
        for (int i = 0; i < nodes; ++i) {
            calIntNode *days = calDaysInRange(kFrom, kTo);
            benchmark::DoNotOptimize(days);
            calIntListRelease(days);
        }
    }
}

void BM_StatusOfLongExpression(benchmark::State &state)
{
    // Everything but the expression starts zeroed. The date passed below is 15 June 2024, as month
    // 5 counts from 0.
    calCalendar cal{};
    cal.expression = parsed();
    for (auto _ : state) {
        calUpdateStatus(&cal, calMakeDate(2024, 5, 15));
        benchmark::DoNotOptimize(cal.status);
    }
    if (calErrno != 0)
        state.SkipWithError(calErrText);
    calFreeTree(cal.expression);
}

} // namespace

BENCHMARK(BM_YearOfLongExpression)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_YearOfDaysPerNode)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StatusOfLongExpression)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
