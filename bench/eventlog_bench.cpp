// Event log reading: a file of mixed event lines read into records, against the same lines
// read alone, from 10,000 to 1,000,000 lines.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "batch/events/evfile.h"

namespace
{

// One line of each kind that a busy log holds most of.
const char *const kLines[] = {
    "\"JOB_NEW\" \"7.06\" 1700000005 101 500 67108864 2 1700000000 0 0 0 0 0 \"alice\" -1 -1 "
    "102400 -1 -1 -1 -1 -1 -1 -1 -1 \"\"   1.00 18 \"normal\" \"select[mem>100]\" \"hostA\" "
    "\"/home/alice\" \"\" \"\" \"out.%J\" \"\" \"/home/alice\" \"1700000000.101\" 2 \"hostA\" "
    "\"hostB\" \"\" \"\" \"say \"\"hi\"\"\" \"echo hi\" 1 \"in.dat\" \"/tmp/in.dat\" 1 \"\" "
    "\"default\" 7001 4 \"\" \"\" \"\" \"\" \"\" 2129920 0 \"\" \"\" \"\" -1 \"alice#1\" -1 -1 "
    "\"lp1\" 0 \"\" \"\" -1 \"\" 0 -1 \"\" \"nightly\" 1 5 \"v5\"",
    "\"JOB_START\" \"7.06\" 1700003200 101 4 4242 4242 1.0 2 \"hostA\" \"hostB\" \"\" \"\" 0 "
    "\"\" 0 \"\" 2147483647 0",
    "\"JOB_EXECUTE\" \"7.06\" 1700003400 101 500 4242 \"/home/alice/work\" \"/home/alice\" "
    "\"alice\" 4242 0 \"\" -1 \"\" 0 2147483647",
    "\"JOB_STATUS\" \"7.06\" 1700003500 101 64 0 0 12.7500 1700003500 1 12.500000 0.250000 2048 "
    "0 0 0 0 100 2 0 0 0 0 0 0 0 10 5 30 0 0 0 0",
    "\"JOB_FINISH\" \"8.3\" 1700000100 101 500 0 2 1700000000 0 0 1700000010 \"alice\" "
    "\"normal\" \"select[mem>100]\" \"\" \"\" \"hostA\" \"/home/alice\" \"\" \"out.%J\" \"\" "
    "\"1700000000.101\" 0 2 \"hostA\" \"hostB\" 64 1.0 \"job1\" \"echo hi\" 12.500000 0.250000 "
    "2048 0 0 0 0 100 2 0 0 0 0 0 0 0 10 5 30 \"\" \"default\" 0 2 \"\" \"\" 0 2048 0 \"\" \"\" "
    "\"alice#1\" \"\" 0 \"\" 0 \"\" -1 \"\" \"\" \"\" \"\" -1 \"\" \"\" 0 \"\" 0 \"\" \"\" 0 1 "
    "hostA 2048 0 12 0 0 0 0",
    "\"JOB_SIGNAL\" \"7.06\" 1700000800 101 500 1 \"KILL\" 0 \"alice\"",
    "\"QUEUE_CTRL\" \"7.06\" 1700002000 2 \"normal\" 500 \"alice\" \"closed\"",
    "\"JOB_MODIFY2\" \"7.06\" 1700000200 \"102\" 0 0 0 500 \"alice\" 1700000000 18 1 0 0 0 0 -1 "
    "-1 -1 -1 -1 -1 -1 -1 -1 -1 -1 \"/home/alice\" \"1700000000.102\" \"hostA\" \"/tmp\" 0 1 "
    "\"\" 0 0 0 -1 \"\" \"\" 0",
};

// A file of n mixed lines, written once per size.
std::string eventFile(int n)
{
    // The name carries only the line count, and a file already there is used as it stands. After a
    // change to kLines, the old files must be removed for the new lines to be measured.
    const auto path =
        std::filesystem::temp_directory_path() / ("qz_eventlog_bench_" + std::to_string(n));
    if (!std::filesystem::exists(path)) {
        // Binary mode keeps each line end a single byte on every platform.
        std::ofstream out(path, std::ios::binary);
        // Takes the eight kinds in turn, so 10,000 lines hold 1,250 of each and every size has the
        // same mix.
        for (int i = 0; i < n; i++)
            out << kLines[i % (sizeof kLines / sizeof kLines[0])] << '\n';
    }
    return path.string();
}

// Each iteration opens the file again and restarts the line number, so opening and closing are
// part of the time, as they are in BM_ReadLines. A null record ends the loop whatever its cause,
// so the count is compared with n to tell a full read from one that stopped early.
void BM_ReadRecords(benchmark::State &state)
{
    const int n = static_cast<int>(state.range(0));
    const std::string path = eventFile(n);
    for (auto _ : state) {
        FILE *fp = fopen(path.c_str(), "rb");
        int lineNum = 0;
        int records = 0;
        while (qzb_geteventrec_nocopy(fp, &lineNum) != nullptr)
            records++;
        fclose(fp);
        if (records != n)
            state.SkipWithError("not every line read");
    }
    state.SetItemsProcessed(state.iterations() * n);
}

// The floor for BM_ReadRecords: it finds the line ends and gathers each line's text but parses no
// fields.
void BM_ReadLines(benchmark::State &state)
{
    const int n = static_cast<int>(state.range(0));
    const std::string path = eventFile(n);
    for (auto _ : state) {
        FILE *fp = fopen(path.c_str(), "rb");
        std::string line;
        char chunk[4096];
        int lines = 0;
        // fgets stores at most 4095 characters at a time, so a longer line arrives in pieces:
        // 5,000 bytes come as 4,095 and then 905. The line is complete only once its last
        // character is a newline, and until then the pieces collect in the string.
        while (fgets(chunk, sizeof chunk, fp) != nullptr) {
            line.append(chunk);
            if (line.back() == '\n') {
                benchmark::DoNotOptimize(line.data());
                line.clear();
                lines++;
            }
        }
        fclose(fp);
        // A final line without a newline would not be counted. eventFile ends every line with one,
        // so the count must equal n.
        if (lines != n)
            state.SkipWithError("not every line read");
    }
    state.SetItemsProcessed(state.iterations() * n);
}

} // namespace

// Each size is ten times the one before, so a reader with a flat cost per line shows times that
// grow about tenfold.
BENCHMARK(BM_ReadRecords)->Arg(10000)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadLines)->Arg(10000)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
