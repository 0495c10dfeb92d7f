// Shows what the library can do so far: the logger writing into a log directory at several
// levels and masks, and the error texts of a few numbers.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iostream>
#include <string>
#include <vector>

#include "base/runtime/errors.h"
#include "base/runtime/log.h"

namespace
{

void writeLogLines(const char *logDir)
{
    qz_logOpen("qzm-demo.exe", logDir, 0, "LOG_DEBUG");
    qz_logMsg(LOG_ERR, "%s: an error line", "main");
    qz_logMsg(LOG_WARNING, "%s: a warning line", "main");
    qz_logMsg(LOG_INFO, "%s: an info line", "main");
    qz_logMsg(LOG_DEBUG, "%s: a debug line", "main");
    qz_logMsg(LOG_DEBUG1, "%s: not written, LOG_DEBUG1 is above the mask", "main");
    for (int i = 0; i < 4; i++)
        qz_logMsg(LOG_INFO, "%s: the same line four times", "main");
    errno = 10061 + 100000; // a refused connection as the channel layer reports it
    qz_logMsg(LOG_ERR, "%s: connect() failed, %m.", "callLim_");
    qzerrno = QZE_NO_MEM;
    qz_logMsg(LOG_ERR, "%s: malloc failed: %M", "main");
    qzerrno = 0;

    qz_logSetMask(0x1f); // LOG_WARNING and above
    qz_logMsg(LOG_INFO, "%s: not written, the mask is now LOG_WARNING", "main");
    qz_logMsg(LOG_WARNING, "%s: written under the LOG_WARNING mask", "main");

    // An unknown mask name falls back to LOG_WARNING and says so in the log.
    qz_logOpen("qzm-demo", logDir, 0, "log_info");
    qz_logMsg(LOG_INFO, "%s: not written, an unknown mask gives LOG_WARNING", "main");

    qz_logOpenPerf("qzm-demo", logDir, 0, "LOG_INFO");
    qz_logPerfMsg(LOG_INFO, "L%d %s rtime %.2f ms, utime %.2f ms, stime %.2f ms", 1, "qz_demo",
                  1.25, 0.5, 0.25);
    qz_logClose();
}

void printLogFiles(const char *logDir)
{
    std::error_code ec;
    std::vector<std::filesystem::path> files;
    for (const auto &entry : std::filesystem::directory_iterator(logDir, ec))
        if (entry.is_regular_file())
            files.push_back(entry.path());
    if (ec)
        std::cout << "cannot list " << logDir << ": " << ec.message() << "\n";
    std::sort(files.begin(), files.end());
    for (const auto &path : files) {
        std::cout << "== " << path.filename().string() << "\n";
        std::ifstream in(path);
        std::cout << in.rdbuf() << "\n";
    }
}

void printErrorTexts()
{
    std::cout << "== error texts\n";
    for (int n : {0, 5, 23, 42, 65, 93, 124, 10005, -1}) {
        qzerrno = n;
        std::cout << "qzerrno " << n << ": " << qz_sysmsg() << "\n";
    }
    qzerrno = QZE_BAD_ARGS;
    std::cout.flush();
    qz_perror("qzm-demo");
    qzerrno = 0;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: qzm-demo <logdir>\n");
        return 2;
    }
    writeLogLines(argv[1]);
    printLogFiles(argv[1]);
    printErrorTexts();
    return 0;
}
