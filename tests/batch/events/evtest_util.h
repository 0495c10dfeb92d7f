// Helpers of the event-log tests: the golden line corpus, temporary files and reading a
// whole line into a record.
#ifndef QZ_TESTS_BATCH_EVENTS_EVTEST_UTIL_H
#define QZ_TESTS_BATCH_EVENTS_EVTEST_UTIL_H

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "base/runtime/log.h"
#include "base/runtime/log_internal.h"
#include "base/runtime/units.h"
#include "batch/api/qzberr.h"
#include "batch/events/eventrec.h"
#include "batch/events/evfile.h"
#include "batch/events/evscramble.h"
#include "tests/scratchname.h"

namespace evtest
{

inline std::string dataDir()
{
    const char *env = getenv("QZ_TEST_DATA_DIR");
    return std::string(env != nullptr && env[0] != '\0' ? env : QZ_TEST_DATA_DIR) + "/events";
}

// The named lines of tests/data/events/<type>.lines: each line takes the name of the last
// "# name: text" comment before it.
inline std::map<std::string, std::string> goldenLines(const std::string &type)
{
    std::map<std::string, std::string> lines;
    std::ifstream in(dataDir() + "/" + type + ".lines", std::ios::binary);
    EXPECT_TRUE(in.good()) << "no corpus for " << type;
    std::string line;
    std::string name;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.rfind("# ", 0) == 0) {
            const auto colon = line.find(':');
            if (colon != std::string::npos && line.find(' ', 2) > colon)
                name = line.substr(2, colon - 2);
        } else if (!line.empty() && line[0] != '#') {
            if (!name.empty())
                lines[name] = line;
            name.clear();
        }
    }
    return lines;
}

// Every golden line of the corpus, keyed "<type>/<name>".
inline std::map<std::string, std::string> allGoldenLines()
{
    std::map<std::string, std::string> all;
    for (const auto &entry : std::filesystem::directory_iterator(dataDir())) {
        if (entry.path().extension() != ".lines")
            continue;
        const std::string type = entry.path().stem().string();
        for (const auto &[name, line] : goldenLines(type))
            all[type + "/" + name] = line;
    }
    return all;
}

inline std::string golden(const std::string &type, const std::string &name)
{
    auto lines = goldenLines(type);
    auto it = lines.find(name);
    EXPECT_NE(it, lines.end()) << type << ": no golden line " << name;
    return it != lines.end() ? it->second : std::string();
}

// The fields of a golden line as a field writer puts them: what follows the header's time,
// from the blank before the first field.
inline std::string fieldsOf(const std::string &line)
{
    size_t at = 0;
    for (int quotes = 0; quotes < 4 && at < line.size(); at++)
        if (line[at] == '"')
            quotes++;
    const size_t blank = line.find(' ', at + 1);
    return blank == std::string::npos ? std::string() : line.substr(blank);
}

// A file in the temporary directory, removed at the end.
class TempFile
{
  public:
    TempFile()
    {
        static int serial;
        path_ = std::filesystem::temp_directory_path() /
                (qztest::scratchName("qzev_", this) + "_" +
                 std::to_string(++serial));
    }
    ~TempFile() { std::filesystem::remove(path_); }
    std::string path() const { return path_.string(); }
    std::string contents() const
    {
        std::ifstream in(path_, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    // Runs write on the file opened for appending and gives its result.
    int append(const std::function<int(FILE *)> &write) const
    {
        FILE *f = fopen(path().c_str(), "ab");
        if (f == nullptr)
            return -999;
        const int rc = write(f);
        fclose(f);
        return rc;
    }

  private:
    std::filesystem::path path_;
};

// What a writer puts in a file.
inline std::string writtenBy(const std::function<int(FILE *)> &write, int *rc = nullptr)
{
    TempFile file;
    const int result = file.append(write);
    if (rc != nullptr)
        *rc = result;
    return file.contents();
}

// The unit for limits, put back at the end.
class UnitForLimits
{
  public:
    explicit UnitForLimits(int unit) : saved_(unitForLimits_) { unitForLimits_ = unit; }
    ~UnitForLimits() { unitForLimits_ = saved_; }

  private:
    int saved_;
};

// A whole line read into a record: the header, then the fields by type.
struct ReadRecord {
    logRec rec{};
    int rc = -1;
    explicit ReadRecord(const std::string &line) : text(line)
    {
        const char *fields = nullptr;
        rc = readEventHeader_(text.c_str(), &rec, &fields);
        if (rc != 0)
            return;
        if (rec.type == EVENT_JOB_NEW || rec.type == EVENT_JOB_MODIFY)
            rc = readJobNew(fields, &rec.eventLog.jobNewLog);
        else if (rec.type == EVENT_JOB_MODIFY2)
            rc = readJobModify2(fields, &rec.eventLog.jobModLog);
    }
    ~ReadRecord()
    {
        if (rec.type == EVENT_JOB_NEW || rec.type == EVENT_JOB_MODIFY)
            freeJobNewLog(&rec.eventLog.jobNewLog);
        else if (rec.type == EVENT_JOB_MODIFY2)
            freeJobModLog(&rec.eventLog.jobModLog);
    }
    ReadRecord(const ReadRecord &) = delete;
    ReadRecord &operator=(const ReadRecord &) = delete;
    jobNewLog &jobNew() { return rec.eventLog.jobNewLog; }
    jobModLog &jobMod() { return rec.eventLog.jobModLog; }
    std::string text;
};

// A whole line read through the header and the type dispatch, released at the end.
struct Rec {
    logRec rec{};
    int rc;
    explicit Rec(const std::string &line) { rc = qzb_readeventrecord(line.c_str(), &rec); }
    ~Rec() { freeLogRec(&rec); }
    Rec(const Rec &) = delete;
    Rec &operator=(const Rec &) = delete;
};

inline std::string errText()
{
    return eventErrText;
}

// The 1-based column of the first needle in line at or after from (0 when missing).
inline int colOf(const std::string &line, const std::string &needle, size_t from = 0)
{
    const size_t at = line.find(needle, from);
    return at == std::string::npos ? 0 : static_cast<int>(at) + 1;
}

// One row of a reader's table: a whole line, the error number it gives (0: read), the error
// text it leaves (empty: not looked at) and what the record holds after a read.
struct ReaderCase {
    std::string line;
    int error;
    std::string errText;
    std::function<void(const logRec &)> check;
};

inline void runReaderCases(const std::vector<ReaderCase> &cases)
{
    for (const ReaderCase &c : cases) {
        SCOPED_TRACE(c.line);
        logRec rec{};
        qzberrno = 0;
        const int rc = qzb_readeventrecord(c.line.c_str(), &rec);
        EXPECT_EQ(rc, c.error == 0 ? 0 : -1);
        EXPECT_EQ(qzberrno, c.error);
        if (!c.errText.empty()) {
            EXPECT_EQ(errText(), c.errText);
        }
        if (c.check)
            c.check(rec);
        freeLogRec(&rec); // also after a read that failed half way
    }
}

// The line with its version text replaced.
inline std::string atVersion(std::string line, const std::string &version)
{
    const size_t open = line.find("\" \"") + 3;
    line.replace(open, line.find('"', open) - open, version);
    return line;
}

// "<prefix> offset[col:pos]<tail>", the complaint a reader appends.
inline std::string complaint(const std::string &prefix, int col, int pos, const std::string &tail)
{
    return prefix + " offset[" + std::to_string(col) + ":" + std::to_string(pos) + "]" + tail;
}

// The plain line written again as a scrambled line, without its line end.
inline std::string scrambledLine(const std::string &plain)
{
    Rec r(plain);
    EXPECT_EQ(r.rc, 0) << plain;
    int rc = -1;
    std::string out = writtenBy([&](FILE *f) { return qzb_puteventrec_encrypt(f, &r.rec); }, &rc);
    EXPECT_EQ(rc, 0) << plain;
    if (!out.empty() && out.back() == '\n')
        out.pop_back();
    return out;
}

// Every message the logger offers while it lives, all levels on.
struct LogCapture {
    static std::vector<std::string> &lines()
    {
        static std::vector<std::string> l;
        return l;
    }
    static void sink(int, const char *text) { lines().push_back(text); }
    LogCapture()
    {
        logResetState_();
        lines().clear();
        qz_logSetMask(0x7FF);
        logSetSyslogSink_(sink);
    }
    ~LogCapture()
    {
        logSetSyslogSink_(nullptr);
        logResetState_();
    }
    LogCapture(const LogCapture &) = delete;
    LogCapture &operator=(const LogCapture &) = delete;
    bool has(const std::string &text) const
    {
        for (const auto &l : lines())
            if (l == text)
                return true;
        return false;
    }
};

} // namespace evtest

#endif
