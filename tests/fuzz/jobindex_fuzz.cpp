// Job-id index rows and scrambled event lines from any bytes: the row search and the scrambled
// header reader take whatever a file holds without a crash, an overrun, a leak or an allocation
// sized by a count; a scrambled line read back writes out again as one line or not at all.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

#include "batch/events/evscramble.h"
#include "batch/events/jobidindex.h"

namespace
{

const std::string &indexPath()
{
    static const std::string path = "/tmp/qz_jobindex_fuzz_" + std::to_string(getpid());
    return path;
}

void searchRows(const std::string &text)
{
    FILE *f = fopen(indexPath().c_str(), "wb");
    if (f == nullptr)
        return;
    fwrite(text.data(), 1, text.size(), f);
    fclose(f);
    jobIdIndexCursor cursor{};
    if (openJobIdIndexCursor(indexPath().c_str(), nullptr, &cursor) != 0)
        return;
    const int64_t ids[] = {7, -1, (int64_t{3} << 32) | 12, 2147483647};
    for (int guard = 0; guard < 1000 && findNextIndexedEventFile(&cursor, 4, ids) > 0; guard++)
        ;
    closeJobIdIndexCursor(&cursor);
}

void readScrambled(std::string line)
{
    line.insert(line.begin(), '_');
    char *cursor = line.data();
    logRec rec{};
    if (decryptLine(&cursor, &rec) == 1) {
        readEventRecord(cursor, &rec);
        FILE *sink = tmpfile();
        if (sink != nullptr) {
            if (qzb_puteventrec_encrypt(sink, &rec) == 0) {
                std::string out;
                rewind(sink);
                for (int c; (c = fgetc(sink)) != EOF;)
                    out.push_back(static_cast<char>(c));
                if (!out.empty() && out.find('\n') != out.size() - 1)
                    __builtin_trap();
            } else if (ftell(sink) != 0) {
                __builtin_trap(); // a refused record left something behind
            }
            fclose(sink);
        }
    }
    freeLogRec(&rec);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::string text(reinterpret_cast<const char *>(data), size);
    // The first byte chooses: index rows behind a valid header, or a scrambled line.
    if (size > 0 && (data[0] & 1) == 0)
        searchRows("#QZM_JOBID_INDEX_FILE 8.3 " + std::to_string(data[0] >> 1) + " 1\n" +
                   text.substr(1));
    else
        readScrambled(text.substr(size > 0 ? 1 : 0));
    return 0;
}
