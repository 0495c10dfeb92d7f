// Writing event lines: no field can start a second record, and a failed write leaves no half
// line behind.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#if !defined(_WIN32)
#include <csignal>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "batch/events/eventrec.h"
#include "evtest_util.h"

namespace
{

using evtest::TempFile;
using evtest::writtenBy;

char *text(const char *t)
{
    return const_cast<char *>(t);
}

jobModLog smallModify()
{
    jobModLog p{};
    p.jobIdStr = text("7");
    p.userName = text("u");
    p.subHomeDir = text("/h");
    p.jobFile = text("f");
    p.fromHost = text("h");
    p.cwd = text("/");
    return p;
}

TEST(EventWrite, LineBreaksInsideATextAreRefusedAndNothingIsWritten)
{
    TempFile file;
    ASSERT_EQ(file.append([](FILE *f) { return fputs("before\n", f) < 0 ? -1 : 0; }), 0);
    for (const char *bad : {"two\nlines", "cr\rhere", "\r\n"}) {
        jobModLog p = smallModify();
        p.cwd = text(bad);
        EXPECT_EQ(file.append([&](FILE *f) { return writeJobModify2(f, &p); }), 35) << bad;
        jobModLog q = smallModify();
        q.options = QZB_SUB_JOB_NAME;
        q.jobName = text(bad);
        EXPECT_EQ(file.append([&](FILE *f) { return writeJobModify2(f, &q); }), 35) << bad;
        jobNewLog n{};
        strcpy(n.userName, "u");
        n.numAskedHosts = 1;
        char *hosts[1] = {text(bad)};
        n.askedHosts = hosts;
        EXPECT_EQ(file.append([&](FILE *f) { return writeJobNew(f, &n); }), 35) << bad;
    }
    EXPECT_EQ(file.contents(), "before\n");
}

TEST(EventWrite, FlattenedTextsLoseTheirBreaksInTheLineOnly)
{
    jobNewLog n{};
    strcpy(n.userName, "u");
    n.command = text("line1\r\nline2\n");
    n.resReq = text("select[\nmem>1]");
    int rc = -1;
    const std::string line = writtenBy([&](FILE *f) { return writeJobNew(f, &n); }, &rc);
    EXPECT_EQ(rc, 0);
    EXPECT_NE(line.find(" \"line1line2\" "), std::string::npos) << line;
    EXPECT_NE(line.find(" \"select[mem>1]\" "), std::string::npos) << line;
    EXPECT_EQ(line.find('\n'), line.size() - 1);
    EXPECT_STREQ(n.command, "line1\r\nline2\n");
}

TEST(EventWrite, MissingPartOrFileIsAnError)
{
    jobModLog p = smallModify();
    EXPECT_EQ(writeJobModify2(nullptr, &p), 54);
    EXPECT_EQ(writeJobNew(nullptr, nullptr), 35);
}

#if !defined(_WIN32)
TEST(EventWrite, AFullDeviceIsReported)
{
    FILE *f = fopen("/dev/full", "w");
    if (f == nullptr)
        GTEST_SKIP() << "no /dev/full";
    jobModLog p = smallModify();
    EXPECT_EQ(writeJobModify2(f, &p), 54);
    fclose(f);
}

TEST(EventWrite, AWriteCutShortLeavesTheFileAsItWas)
{
    // A child process with a file-size limit just past what the file holds: the line cannot
    // be written whole, and the file must end where it did.
    TempFile file;
    ASSERT_EQ(file.append([](FILE *f) { return fputs("first line\n", f) < 0 ? -1 : 0; }), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        signal(SIGXFSZ, SIG_IGN);
        struct rlimit lim {
            20, 20
        };
        setrlimit(RLIMIT_FSIZE, &lim);
        jobModLog p = smallModify();
        p.cwd = text("/a/directory/name/longer/than/the/limit");
        const int rc = file.append([&](FILE *f) { return writeJobModify2(f, &p); });
        _exit(rc == 54 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(file.contents(), "first line\n");
}
#endif

} // namespace
