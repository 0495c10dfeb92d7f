// The logger's cost per message, its file opened and closed for each: a log given to another
// owner (the configuration's, as the logger gives a new one), against root's own file in the
// same folder; in a plain folder, in one whose access list lets another user read (its mask does
// not write: the list is never read), and in one of the administrators' group whose list names
// root as a writer (its mask writes, so the walk reads the list at each open of the other
// owner's file, and finds the folder not shared). Root only: only root can give a file away.
// And a rotation's cost, in an empty folder and in one of 100,000 other files.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "base/runtime/lent.h"
#include "base/runtime/log.h"
#include "base/runtime/log_internal.h"
#include "tests/posixacl.h"

namespace
{

namespace fs = std::filesystem;

constexpr int kMessages = 10000; // per iteration
constexpr uid_t kOtherOwner = 54321;
constexpr gid_t kAdmins = 54321; // the administrators' group

enum Folder { kPlain, kReadOnlyList, kWritingMask };

// The folders, made once and removed at exit; empty when one could not be made.
fs::path folderOf(Folder folder)
{
    static const fs::path base =
        fs::temp_directory_path() / ("qz-bench-logger-" + std::to_string(getpid()));
    static struct Made {
        bool ok = false;
        Made()
        {
            std::error_code ec;
            fs::create_directories(base / "plain", ec);
            fs::create_directories(base / "listed", ec);
            fs::create_directories(base / "masked", ec);
            // The list lets one more user read: the mode still reads 0755.
            // root:<admins> 0755 with root's own rwx entry: the mode reads 0775 (its mask).
            ok = !ec && chmod(base.c_str(), 0755) == 0 &&
                 chmod((base / "plain").c_str(), 0755) == 0 &&
                 chmod((base / "listed").c_str(), 0755) == 0 &&
                 qztest::setAccessList(
                     (base / "listed").string(),
                     qztest::folderList({{qztest::kAclUser, 5, kOtherOwner}}, 5)) == 0 &&
                 chown((base / "masked").c_str(), 0, kAdmins) == 0 &&
                 chmod((base / "masked").c_str(), 0755) == 0 &&
                 qztest::setAccessList((base / "masked").string(),
                                       qztest::folderList({{qztest::kAclUser, 7, 0}})) == 0;
        }
        ~Made()
        {
            std::error_code ec;
            fs::remove_all(base, ec);
        }
    } made;
    static const char *const names[] = {"plain", "listed", "masked"};
    return made.ok ? base / names[folder] : fs::path();
}

void logMessages(benchmark::State &state, bool othersFile)
{
    if (geteuid() != 0) {
        state.SkipWithError("needs root to give the log to another owner");
        return;
    }
    const fs::path dir = folderOf(static_cast<Folder>(state.range(0)));
    if (dir.empty()) {
        state.SkipWithError("the folders (one with an access list) could not be made");
        return;
    }
    // Lines offered to the system log go nowhere: the file is what is measured.
    logResetState_();
    logSetSyslogSink_([](int, const char *) {});
    qzLendLocalHostName_([]() -> const char * { return "benchhost"; });
    const std::string program = othersFile ? "others" : "own";
    qz_logOpen(program.c_str(), dir.c_str(), 0, "LOG_ERR");
    const std::string path = qz_logGetPath_();
    qz_logMsg(LOG_ERR, "first");
    if (qz_logGetMode_() != 1 || path.empty() ||
        chown(path.c_str(), othersFile ? kOtherOwner : 0, othersFile ? kOtherOwner : 0) != 0) {
        state.SkipWithError("the log file could not be used");
        return;
    }
    long n = 0;
    for (auto _ : state)
        for (int i = 0; i < kMessages; i++)
            qz_logMsg(LOG_ERR, "message %ld", ++n);
    if (qz_logGetMode_() != 1)
        state.SkipWithError("the log went to the system log");
    state.SetItemsProcessed(state.iterations() * kMessages);
    unlink(path.c_str());
    logResetState_();
}

void BM_LogToOthersFile(benchmark::State &state)
{
    logMessages(state, true);
}

void BM_LogToOwnFile(benchmark::State &state)
{
    logMessages(state, false);
}

// One message that turns ten generations: the live file is made past its size (extended, so
// nothing is written but the message) and the clock moves a second. Rotation renames and looks
// up the generations by name and lists no folder, so 100,000 other files in the folder cost
// nothing more.
void BM_Rotate(benchmark::State &state)
{
    const int others = static_cast<int>(state.range(0));
    const fs::path dir =
        fs::temp_directory_path() /
        ("qz-bench-rotate-" + std::to_string(getpid()) + "-" + std::to_string(others));
    std::error_code ec;
    fs::remove_all(dir, ec);
    fs::create_directories(dir, ec);
    for (int i = 0; i < others && !ec; i++) {
        const int fd = open((dir / ("other." + std::to_string(i))).c_str(),
                            O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd < 0 || close(fd) != 0)
            ec = std::make_error_code(std::errc::io_error);
    }
    if (ec) {
        state.SkipWithError("the folder could not be made");
        fs::remove_all(dir, ec);
        return;
    }
    static time_t fakeNow = 1700000000;
    logResetState_();
    logSetSyslogSink_([](int, const char *) {});
    logSetClock_([]() { return fakeNow; });
    qzLendLocalHostName_([]() -> const char * { return "benchhost"; });
    qz_logSetRotation(1, 10);
    qz_logOpen("rotate", dir.c_str(), 0, "LOG_ERR");
    const std::string path = qz_logGetPath_();
    qz_logMsg(LOG_ERR, "first");
    for (auto _ : state) {
        if (truncate(path.c_str(), 1048577) != 0) {
            state.SkipWithError("the live file could not be extended");
            break;
        }
        fakeNow++;
        qz_logMsg(LOG_ERR, "turn");
    }
    // The last message turned the chain: it is alone in a new live file.
    struct stat st;
    if (qz_logGetMode_() != 1 || stat(path.c_str(), &st) != 0 || st.st_size >= 1048576 ||
        stat((dir / "rotate.log.benchhost.1.txt").c_str(), &st) != 0)
        state.SkipWithError("the log did not rotate");
    logResetState_();
    logSetClock_(nullptr);
    fs::remove_all(dir, ec);
}

} // namespace

BENCHMARK(BM_Rotate)->Arg(0)->Arg(100000)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_LogToOthersFile)
    ->Arg(kPlain)
    ->Arg(kReadOnlyList)
    ->Arg(kWritingMask)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_LogToOwnFile)
    ->Arg(kPlain)
    ->Arg(kReadOnlyList)
    ->Arg(kWritingMask)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The repetitions of the eight runs are interleaved and each lasts a second: a file system or a
// machine busy for a while then weighs on each run alike, not on whichever ran then. Flags given
// on the command line come later and win.
int main(int argc, char **argv)
{
    std::vector<char *> args(argv, argv + argc);
    char interleave[] = "--benchmark_enable_random_interleaving=true";
    char minTime[] = "--benchmark_min_time=1";
    args.insert(args.begin() + 1, {interleave, minTime});
    int n = static_cast<int>(args.size());
    benchmark::Initialize(&n, args.data());
    if (benchmark::ReportUnrecognizedArguments(n, args.data()))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
