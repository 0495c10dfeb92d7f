// Configuration-history lines: one line of 4,000 to 32,000 results read into its record. A
// reader whose cost per field is flat reads eight times the results in about eight times the
// time.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

#include "batch/events/histrec.h"

namespace
{

std::string historyLine(int results)
{
    std::string line = "\"1.0\" 1700000000 \"admin\" 2 5 \"normal\" \"PRIORITY=40\" \"bench\" 1 " +
                       std::to_string(results);
    for (int i = 0; i < results; i++)
        line += " 5 \"queue" + std::to_string(i) + "\" 2 \"PRIORITY=40\" \"qzb.queues\"";
    return line + " \"\"";
}

void BM_ReadHistRecord(benchmark::State &state)
{
    const int results = static_cast<int>(state.range(0));
    const std::string line = historyLine(results);
    char *msg = static_cast<char *>(calloc(4096, 1));
    for (auto _ : state) {
        veravHistRec *rec = nullptr;
        if (readVeravHistRecord(line.c_str(), &rec, msg) != 0 || rec->numResult != results) {
            state.SkipWithError("the line was not read");
            break;
        }
        freeVeravHistRec(rec);
        free(rec);
    }
    free(msg);
    state.SetItemsProcessed(state.iterations() * results);
}

} // namespace

BENCHMARK(BM_ReadHistRecord)->Arg(4000)->Arg(32000)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
