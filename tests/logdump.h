// A failed test prints the log lines it captured, after its failure messages: a red run then
// says what the library did.
#pragma once
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

// Prints the lines (text of each through text()) when the running test has failed.
template <typename Line, typename Text>
void printLogIfFailed(const std::vector<Line> &lines, Text text, const char *whose = "library")
{
    if (!::testing::Test::HasFailure() || lines.empty())
        return;
    std::printf("[   LOG    ] the %s's log, %zu lines, as the test read it:\n", whose,
                lines.size());
    for (const Line &line : lines)
        std::printf("[   LOG    ] %s\n", text(line).c_str());
    std::fflush(stdout);
}

inline void printLogIfFailed(const std::vector<std::string> &lines, const char *whose = "library")
{
    printLogIfFailed(
        lines, [](const std::string &l) { return l; }, whose);
}
