// External programs: where dari, zavoz, eexec and egroup are found, what they are given and
// what is collected from them, abort values, and the gate that keeps every other program out.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/port/port.h"
#include "base/port/port_posix.h"
#include "base/ext/extauth.h"
#include "base/runtime/errors.h"
#include "extprog_testutil.h"

#if !defined(_WIN32)
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>

#include "spareuser.h"
#else
#include <windows.h>
#include <winternl.h>

#include "base/runtime/refusal.h"
#include "tests/codepagetext.h"
#include "tests/scratchroots.h"
#endif

using namespace exttest;

namespace
{

struct RunResult {
    int rc;
    std::string out;
    int32_t length;
    bool hasData;
};

RunResult run(int (*runner)(dariOutput *, const char *), const char *dir)
{
    dariOutput out{-1, nullptr};
    RunResult r;
    r.rc = runner(&out, dir);
    r.out = trimmed(out.data);
    r.length = out.length;
    r.hasData = out.data != nullptr;
    free(out.data);
    return r;
}

// What the gate's steps do in a test: the change each step makes to the program's way.
std::function<void(int)> atGateStep;
void gateStep(int step, const char *)
{
    if (atGateStep)
        atGateStep(step);
}

class ExtProgTest : public ServerDirTest
{
  protected:
    // A change of the way to a program at the gate's steps: where it is led once the program's
    // folder is judged and once the program is opened (NULL: left), and whether the server
    // folder's program then runs.
    template <class Place> struct WayChange {
        const char *what;
        const Place *atJudged;
        const Place *atOpened;
        bool runs;
    };

    // Starts program (the server folder's dari; a decoy elsewhere prints "zavoz") while lead
    // leads the way to it as change says: the decoy never runs; where it runs, the server
    // folder's program does, and nothing is said; else one line says that the name no longer
    // leads to the file opened.
    template <class Place>
    void expectStartWithWayChanged(std::string program,
                                   const std::function<bool(const Place &)> &lead,
                                   const WayChange<Place> &change)
    {
        const bool runs = change.runs;
        atGateStep = [&](int step) {
            const Place *to = step == EXTPROG_FOLDER_JUDGED ? change.atJudged : change.atOpened;
            if (to != nullptr) {
                ASSERT_TRUE(lead(*to));
            }
        };
        extprogSetGateStep_(gateStep);
        char *argv[] = {program.data(), nullptr};
        const auto [rc, text] = dariData(argv);
        atGateStep = nullptr;
        EXPECT_NE(text, "zavoz") << "the decoy ran";
        EXPECT_EQ(rc, runs ? 0 : -1) << logged();
        if (runs) {
            EXPECT_EQ(text, "dari");
            EXPECT_EQ(lines().size(), 0u) << logged();
            return;
        }
        ASSERT_EQ(lines().size(), 2u) << logged();
        EXPECT_EQ(lines()[0],
                  "createPipes: <" + program + "> no longer leads to the file opened; not run");
        expectGateFailureLine();
    }
    // Asks for dari's data by the program named, with the server folder set; the start must
    // fail. Gives what was logged. A system error left by an earlier call must not be said as
    // the failure's.
    std::string failedStartOf(const std::string &serverDir, std::string program)
    {
        setParam(QZM_SERVERDIR, serverDir.c_str());
        char *argv[] = {program.data(), nullptr};
        dariOutput out{0, nullptr};
        clearLog();
        portSetLastError_(kStaleError);
        EXPECT_EQ(getEData(&out, argv), -1);
        free(out.data);
        EXPECT_EQ(logged().find(qzSysErrText_(kStaleError)), std::string::npos) << logged();
        return logged();
    }
    // getEData of program, which must fail.
    int failedStart(std::string program)
    {
        char *argv[] = {program.data(), nullptr};
        dariOutput out{0, nullptr};
        const int rc = getEData(&out, argv);
        free(out.data);
        return rc;
    }
    // The line of the start's failure after the gate refused: the gate's line said why, and no
    // system error is the cause.
    void expectGateFailureLine()
    {
        const std::string after =
            "getEData: createPipes() failed. Unable to access dari/eexec file.";
        bool found = false;
        for (const std::string &line : lines())
            found = found || line == after;
        EXPECT_TRUE(found) << logged();
    }
#if defined(_WIN32)
    static constexpr unsigned kStaleError = ERROR_ALREADY_EXISTS;
#else
    static constexpr unsigned kStaleError = EEXIST;
    // A folder of the test's own that only root may change, and the system's own owner test in
    // place of the one that takes the stubs: empty, with why, where none can be had.
    std::string rootOnlyServerDir(const char *prefix, std::string *why)
    {
        if (!qztest::isRoot()) {
            *why = "needs root: the system's owner test takes only root's programs";
            return std::string();
        }
        const std::string base = qztest::rootOnlyDir(prefix);
        if (base.empty()) {
            *why = "the build tree is not in directories only root may change";
            return base;
        }
        made.push_back(base);
        extprogSetFileCheck_(nullptr);
        return base;
    }
#endif
};

enum DirArg { NO_DIR, EMPTY_DIR, SERVER_DIR };

TEST_F(ExtProgTest, SubmitProgramsFollowTheirSearchOrder)
{
    struct Case {
        const char *label;
        bool dari;
        std::vector<const char *> exes;
        std::vector<const char *> scripts;
        DirArg dirArg;
        int rc;
        const char *out;
    };
    const Case cases[] = {
        {"dari.exe, no directory: no arguments", true, {"dari.exe"}, {}, NO_DIR, 0, "dari"},
        // The bare names of an empty directory are looked for in QZM_SERVERDIR only.
        {"dari.exe, empty directory", true, {"dari.exe"}, {}, EMPTY_DIR, 0, "dari -r"},
        {"dari.exe, the server directory", true, {"dari.exe"}, {}, SERVER_DIR, 0, "dari -r"},
        {"dari.exe before dari.bat", true, {"dari.exe"}, {"dari.bat"}, NO_DIR, 0, "dari"},
        {"only dari.bat", true, {}, {"dari.bat"}, EMPTY_DIR, 0, "dari.bat -r"},
        {"no dari", true, {}, {}, NO_DIR, -1, ""},
        {"zavoz.exe first", false, {"zavoz.exe"}, {"zavoz.bat", "zavoz.cmd"}, NO_DIR, 0, "zavoz"},
        {"zavoz.bat before zavoz.cmd",
         false,
         {},
         {"zavoz.bat", "zavoz.cmd"},
         NO_DIR,
         0,
         "zavoz.bat"},
        {"only zavoz.cmd", false, {}, {"zavoz.cmd"}, NO_DIR, 0, "zavoz.cmd"},
        {"only zavoz.cmd, empty directory", false, {}, {"zavoz.cmd"}, EMPTY_DIR, 0, "zavoz.cmd -r"},
        {"no zavoz", false, {}, {}, SERVER_DIR, -1, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        clearDir();
        for (const char *exe : c.exes)
            install(c.dari ? QZ_DARI_STUB : QZ_ZAVOZ_STUB, exe);
        for (const char *s : c.scripts)
            script(s, s);
        const std::string serverDir = dir.string();
        const char *dirArg = c.dirArg == NO_DIR      ? nullptr
                             : c.dirArg == EMPTY_DIR ? ""
                                                     : serverDir.c_str();
        qzerrno = 0;
        const RunResult r = run(c.dari ? runDari : runZAvoz_, dirArg);
        EXPECT_EQ(r.rc, c.rc);
        EXPECT_EQ(r.out, c.out);
        if (c.rc == -1) {
            EXPECT_EQ(qzerrno, QZE_ESUB);
        }
    }
}

TEST_F(ExtProgTest, OutputIsCollectedWholeOrNotAtAll)
{
    install(QZ_DARI_STUB, "dari.exe");
    setEnv("DARI_STUB_MODE", "big");
    dariOutput out{0, nullptr};
    ASSERT_EQ(runDari(&out, nullptr), 0);
    ASSERT_EQ(out.length, 20000);
    ASSERT_NE(out.data, nullptr);
    for (int i = 0; i < 20000; ++i)
        ASSERT_EQ(out.data[i], 'a' + i % 26) << "byte " << i;
    EXPECT_EQ(out.data[20000], '\0');
    free(out.data);

    // A program that prints nothing leaves no buffer.
    setEnv("DARI_STUB_MODE", "empty");
    const RunResult r = run(runDari, nullptr);
    EXPECT_EQ(r.rc, 0);
    EXPECT_EQ(r.length, 0);
    EXPECT_FALSE(r.hasData);
}

TEST_F(ExtProgTest, AbortValueAndKilledProgramsDiscardTheOutput)
{
    install(QZ_DARI_STUB, "dari.exe");
    struct Case {
        const char *abortValue;
        const char *mode;
        int rc;
        const char *out;
    };
    const Case cases[] = {
        {"97", "abort", -2, ""}, {"97", "", 0, "dari"},         {"97", "killed", -2, ""},
        {"0", "", -2, ""},       {nullptr, "abort", 0, "dari"}, {nullptr, "killed", 0, "dari"},
        {"abc", "", 0, "dari"},  {"abc", "killed", -2, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.abortValue != nullptr ? c.abortValue : "unset") + " / " +
                     c.mode);
        if (c.abortValue != nullptr)
            setEnv("QZB_SUB_ABORT_VALUE", c.abortValue);
        else
            unsetEnv("QZB_SUB_ABORT_VALUE");
        setEnv("DARI_STUB_MODE", c.mode);
        const RunResult r = run(runDari, nullptr);
        EXPECT_EQ(r.rc, c.rc);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.hasData, c.rc == 0);
    }
}

TEST_F(ExtProgTest, ProgramsRunOnlyFromTheServerDirectory)
{
    const fs::path mark = dir / "ran";
    setEnv("DARI_STUB_MARK", mark.string());
    install(QZ_DARI_STUB, "dari.exe");

    // Another directory's program is never started.
    const fs::path other = freshDir();
    install(QZ_DARI_STUB, "dari.exe", other);
    EXPECT_EQ(run(runDari, other.string().c_str()).rc, -2);
    EXPECT_FALSE(fs::exists(mark));

    // Nor a program named without a full path, even the very file.
    char bare[] = "dari.exe";
    char *argv[] = {bare, nullptr};
    dariOutput out{0, nullptr};
    EXPECT_EQ(getEData(&out, argv), -1);
    EXPECT_EQ(qzerrno, QZE_PIPE);
    // A relative QZM_SERVERDIR would depend on the current directory.
    const fs::path here = fs::current_path() / dir.filename();
    fs::create_directory(here);
    made.push_back(here);
    install(QZ_DARI_STUB, "dari.exe", here);
    setParam(QZM_SERVERDIR, dir.filename().string().c_str());
    EXPECT_EQ(run(runDari, nullptr).rc, -2);
    EXPECT_FALSE(fs::exists(mark));
    EXPECT_NE(logged().find("not run"), std::string::npos);

    setParam(QZM_SERVERDIR, dir.string().c_str());
    EXPECT_EQ(run(runDari, nullptr).rc, 0);
    EXPECT_TRUE(fs::exists(mark));
}

// A folder setting that names no folder (a blank after the name is part of it) finds no program:
// each runner says so in one line that names the setting and the program looked for. A folder
// that is there but holds no such program is the plain absence, traced only.
TEST_F(ExtProgTest, AFolderSettingThatNamesNoFolderIsSaid)
{
    const std::string blank = dir.string() + " ";
    const std::string absent = (dir / "absent").string();
    const fs::path empty = freshDir();
    char data[] = "x";
    const dariOutput in{1, data};
    const struct {
        const char *what;
        std::string serverDir;
        std::string given; // the folder the runner is given, "" for none
        std::function<int()> runner;
        std::string named; // the setting as the line names it; "" for no line
        const char *program;
    } cases[] = {
        {"dari, a blank after the server folder", blank, "",
         [] { return run(runDari, nullptr).rc; }, "QZM_SERVERDIR <" + blank + ">", "dari.exe"},
        {"zavoz, a blank after the server folder", blank, "",
         [] { return run(runZAvoz_, nullptr).rc; }, "QZM_SERVERDIR <" + blank + ">", "zavoz.exe"},
        {"eexec, a blank after the server folder", blank, "",
         [&] { return runEexec(nullptr, 7, &in, nullptr); }, "QZM_SERVERDIR <" + blank + ">",
         "eexec.exe"},
        {"dari, a server folder not there", absent, "", [] { return run(runDari, nullptr).rc; },
         "QZM_SERVERDIR <" + absent + ">", "dari.exe"},
        {"dari, a given folder with a blank", dir.string(), blank,
         [&] { return run(runDari, blank.c_str()).rc; }, "<" + blank + ">", "dari.exe"},
        {"eexec, a given folder with a blank", dir.string(), blank,
         [&] { return runEexec("-r", 7, &in, blank.c_str()); }, "<" + blank + ">", "eexec.exe"},
        {"dari, a folder without it", empty.string(), "", [] { return run(runDari, nullptr).rc; },
         "", "dari.exe"},
        // Set but empty: no folder at all, not the root's.
        {"dari, an empty server folder", "", "", [] { return run(runDari, nullptr).rc; },
         "QZM_SERVERDIR <>", "dari.exe"},
        {"zavoz, an empty server folder, given an empty folder", "", "",
         [] { return run(runZAvoz_, "").rc; }, "QZM_SERVERDIR <>", "zavoz.exe"},
        {"eexec, an empty server folder", "", "",
         [&] { return runEexec(nullptr, 7, &in, nullptr); }, "QZM_SERVERDIR <>", "eexec.exe"},
    };
    const fs::path mark = dir / "ran";
    setEnv("DARI_STUB_MARK", mark.string());
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        setParam(QZM_SERVERDIR, c.serverDir.c_str());
        clearLog();
        EXPECT_EQ(c.runner(), -1);
        EXPECT_FALSE(fs::exists(mark));
        if (c.named.empty()) {
            EXPECT_EQ(lines().size(), 0u) << logged();
            continue;
        }
        ASSERT_EQ(lines().size(), 1u) << logged();
        EXPECT_NE(lines()[0].find(c.named), std::string::npos) << lines()[0];
        EXPECT_NE(lines()[0].find(c.program), std::string::npos) << lines()[0];
    }
}

// A server folder that is a file, or that is not there, is said as such in the gate's one line,
// before anything about the program, wherever the program is named.
TEST_F(ExtProgTest, AServerFolderThatIsNoFolderIsSaidBeforeTheProgram)
{
    const std::string file = (dir / "plain").string();
    std::ofstream(file) << "x";
    const std::string absent = (dir / "absent").string();
    const std::string own = (dir / "dari.exe").string();
    install(QZ_DARI_STUB, "dari.exe");
    const fs::path mark = dir / "ran";
    setEnv("DARI_STUB_MARK", mark.string());
    const struct {
        std::string serverDir;
        std::string program;
        const char *said;
    } cases[] = {
        {file, file + QZ_PATH_SEP "dari.exe", "is not a folder"},
        {file, own, "is not a folder"},
        {absent, absent + QZ_PATH_SEP "dari.exe", "is not there"},
        {absent, own, "is not there"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.serverDir + " " + c.program);
        failedStartOf(c.serverDir, c.program);
        ASSERT_EQ(lines().size(), 2u) << logged();
        const std::string &line = lines()[0];
        const std::string head =
            "createPipes: QZM_SERVERDIR <" + c.serverDir + "> " + c.said + " (";
        const std::string tail = "); <" + c.program + "> not run";
        EXPECT_EQ(line.compare(0, head.size(), head), 0) << line;
        EXPECT_TRUE(line.size() > head.size() + tail.size() &&
                    line.compare(line.size() - tail.size(), tail.size(), tail) == 0)
            << line;
        expectGateFailureLine();
    }
    EXPECT_FALSE(fs::exists(mark));
}

// A failure's text quotes the system error that failure met, and none where it met none: not
// the "no error" of a refusal before it under another number, nor a refusal's "none" for a later
// failure under the refusal's number.
TEST_F(ExtProgTest, AFailureQuotesTheSystemErrorItMetAndNoOther)
{
#if defined(_WIN32)
    const unsigned notFound = ERROR_FILE_NOT_FOUND;
#else
    const unsigned notFound = ENOENT;
#endif
    const std::string access = "Unable to access dari/eexec file";
    const std::string noFile = access + ": " + qzSysErrText_(notFound);
    const fs::path other = freshDir();
    const std::string stranger = install(QZ_DARI_STUB, "dari.exe", other).string();
    const std::string absent = (dir / "dari.exe").string();
    const struct {
        const char *what;
        std::function<int()> fails;
        int number;
        std::string text;
    } steps[] = {
        {"a refused program", [&] { return failedStart(stranger); }, QZE_PIPE,
         "Failed to setup pipe"},
        {"then zavoz not found", [] { return run(runZAvoz_, nullptr).rc; }, QZE_ESUB, noFile},
        {"then a refused program again", [&] { return failedStart(stranger); }, QZE_PIPE,
         "Failed to setup pipe"},
        {"then eexec not found", [] { return runEexec(nullptr, 7, nullptr, nullptr); }, QZE_ESUB,
         noFile},
        {"then dari not found", [] { return run(runDari, nullptr).rc; }, QZE_ESUB, noFile},
        // Named in the server folder, where it is not: the gate's open met the error.
        {"then a program of the folder that is not there", [&] { return failedStart(absent); },
         QZE_PIPE, "Failed to setup pipe: " + std::string(qzSysErrText_(notFound))},
        {"then a refused program once more", [&] { return failedStart(stranger); }, QZE_PIPE,
         "Failed to setup pipe"},
    };
    for (const auto &s : steps) {
        SCOPED_TRACE(s.what);
        clearLog();
        portSetLastError_(kStaleError);
        EXPECT_EQ(s.fails(), -1);
        EXPECT_EQ(qzerrno, s.number);
        // Built late, after other calls left their own last error: the failure's still.
        portSetLastError_(kStaleError);
        EXPECT_EQ(std::string(qz_sysmsg()), s.text);
        EXPECT_EQ(logged().find("error 0"), std::string::npos) << logged();
    }
}

#if !defined(_WIN32)
// The root as the server folder is a folder like any other: a program directly in it passes
// the gate (none is there, so its open is what refuses it), one below it does not; nor does a
// file of the folder above whose name holds a '\\', which is no separator here.
TEST_F(ExtProgTest, TheRootIsAServerFolderLikeAnyOther)
{
    const std::string absent = "/qz-gate-" + std::to_string(getpid()) + ".exe";
    const fs::path sub = dir / "a";
    ASSERT_TRUE(fs::create_directory(sub));
    const fs::path mark = dir / "ran";
    setEnv("DARI_STUB_MARK", mark.string());
    install(QZ_DARI_STUB, "a\\dari.exe");
    const struct {
        std::string serverDir;
        std::string program;
        bool gatePasses;
    } cases[] = {
        {"/", absent, true},
        {"//", "/" + absent, true},
        {"/", dir.string() + "/dari.exe", false},
        {"/", sub.string() + absent, false},
        {sub.string(), dir.string() + "/a\\dari.exe", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.serverDir + " " + c.program);
        const std::string said = failedStartOf(c.serverDir, c.program);
        const bool refusedByGate = said.find("is not a program of QZM_SERVERDIR <" + c.serverDir +
                                             ">") != std::string::npos;
        EXPECT_EQ(refusedByGate, !c.gatePasses) << logged();
        if (!c.gatePasses)
            expectGateFailureLine();
        if (c.gatePasses) {
            EXPECT_NE(logged().find("<" + c.program + "> cannot be opened"), std::string::npos)
                << logged();
        }
    }
    EXPECT_FALSE(fs::exists(mark));
}
#endif

#if !defined(_WIN32)
// A server folder below a folder its user may pass through but not list (0711) runs its
// program for that user: no name above the folder is listed.
TEST_F(ExtProgTest, AServerFolderBelowAFolderClosedToListingRunsItsPrograms)
{
    if (!qztest::isRoot())
        GTEST_SKIP() << "needs root to act as another user";
    const fs::path parent = dir / "closed";
    const fs::path bin = parent / "bin";
    ASSERT_TRUE(fs::create_directories(bin));
    install(QZ_DARI_STUB, "dari.exe", bin);
    ASSERT_EQ(chmod(dir.c_str(), 0755), 0);
    ASSERT_EQ(chmod(parent.c_str(), 0711), 0);
    ASSERT_EQ(chmod(bin.c_str(), 0755), 0);
    for (const std::string &serverDir : {bin.string(), bin.string() + "/"}) {
        SCOPED_TRACE(serverDir);
        setParam(QZM_SERVERDIR, serverDir.c_str());
        std::string program = (bin / "dari.exe").string();
        const int rc = qztest::asSpareUser([&] {
            char *argv[] = {program.data(), nullptr};
            dariOutput out{0, nullptr};
            clearLog();
            const bool ran = getEData(&out, argv) == 0 && trimmed(out.data) == "dari";
            if (!ran)
                fprintf(stderr, "%s", logged().c_str());
            return ran;
        });
        EXPECT_EQ(rc, 0);
    }
}

// What a start with its descriptors nearly used up came to, from a forked child.
struct StartedWithFew {
    int rc = -2;
    bool ran = false;
    std::string log;
};

// Runs start in a forked child whose descriptors are used up but for spare; start gives its
// result and what was logged, ran whether the program ran.
StartedWithFew startWithSpare(int spare, const std::function<int(std::string *)> &start,
                              const std::function<bool()> &ran)
{
    int report[2];
    StartedWithFew got;
    if (pipe2(report, O_CLOEXEC) != 0) // no program the child starts keeps the report open
        return got;
    const pid_t pid = fork();
    if (pid == 0) {
        close(report[0]);
        struct rlimit lim;
        getrlimit(RLIMIT_NOFILE, &lim);
        lim.rlim_cur = std::min<rlim_t>(lim.rlim_max, 256);
        setrlimit(RLIMIT_NOFILE, &lim);
        std::vector<int> filler;
        for (int fd; (fd = open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;)
            filler.push_back(fd);
        for (int i = 0; i < spare && !filler.empty(); ++i) {
            close(filler.back());
            filler.pop_back();
        }
        std::string log;
        const int rc = start(&log);
        const std::string text = std::to_string(rc) + (ran() ? " ran\n" : " not\n") + log;
        for (size_t at = 0; at < text.size();) {
            const ssize_t n = write(report[1], text.data() + at, text.size() - at);
            if (n <= 0)
                break;
            at += static_cast<size_t>(n);
        }
        _exit(0);
    }
    close(report[1]);
    std::string text;
    char buf[4096];
    for (ssize_t n; (n = read(report[0], buf, sizeof buf)) > 0;)
        text.append(buf, static_cast<size_t>(n));
    close(report[0]);
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid || text.find('\n') == std::string::npos)
        return got;
    const size_t eol = text.find('\n');
    got.rc = atoi(text.c_str());
    got.ran = text.compare(0, eol, std::to_string(got.rc) + " ran") == 0;
    got.log = text.substr(eol + 1);
    return got;
}

// With its descriptors nearly used up, a program of the server folder (root's, in folders only
// root may change, checked by the system's own owner test) runs, or nothing runs and the line
// says the system's error, never that it is another folder's program or may be changed by
// others: a walk that could not be made judged nothing.
TEST_F(ExtProgTest, ADescriptorShortageIsSaidAsSuchNotAsAnotherFolderOrOwner)
{
    std::string why;
    const std::string base = rootOnlyServerDir("qzfew-", &why);
    if (base.empty())
        GTEST_SKIP() << why;
    fs::copy_file(built(QZ_DARI_STUB), base + "/dari.exe");
    fs::copy_file(built(QZ_EEXEC_STUB), base + "/eexec.exe");
    ASSERT_EQ(chmod((base + "/dari.exe").c_str(), 0755), 0);
    ASSERT_EQ(chmod((base + "/eexec.exe").c_str(), 0755), 0);
    setParam(QZM_SERVERDIR, base.c_str());
    const fs::path mark = dir / "ran";
    const fs::path eexecOut = dir / "eexec.out";
    setEnv("DARI_STUB_MARK", mark.string());
    setEnv("EEXEC_STUB_OUT", eexecOut.string());
    const std::string emfile = strerror(EMFILE);
    const struct {
        const char *what;
        std::function<int(std::string *)> start;
        fs::path ran;
    } runners[] = {
        {"getEData",
         [&](std::string *log) {
             std::string program = base + "/dari.exe";
             char *argv[] = {program.data(), nullptr};
             dariOutput out{0, nullptr};
             clearLog();
             const int rc = getEData(&out, argv);
             *log = logged();
             free(out.data);
             return rc;
         },
         mark},
        {"runEexec",
         [&](std::string *log) {
             char data[] = "x";
             const dariOutput in{1, data};
             clearLog();
             const int rc = runEexec(nullptr, 7, &in, nullptr);
             *log = logged();
             return rc;
         },
         eexecOut},
    };
    for (const auto &r : runners) {
        bool everRan = false;
        for (int spare = 0; spare <= 8; ++spare) {
            SCOPED_TRACE(std::string(r.what) + " with " + std::to_string(spare) + " to spare");
            fs::remove(r.ran);
            const StartedWithFew got =
                startWithSpare(spare, r.start, [&] { return fs::exists(r.ran); });
            std::printf("%s, %d descriptors to spare: %s\n", r.what, spare,
                        got.rc == 0 ? "ran" : got.log.substr(0, got.log.find('\n')).c_str());
            ASSERT_NE(got.rc, -2) << "the child gave no report";
            EXPECT_EQ(got.rc == 0, got.ran) << got.log;
            everRan = everRan || got.ran;
            if (got.rc == 0)
                continue;
            EXPECT_EQ(got.log.find("is not a program of QZM_SERVERDIR"), std::string::npos)
                << got.log;
            EXPECT_EQ(got.log.find("may be changed by others"), std::string::npos) << got.log;
            // The failure's lines name the cause (the pipe's own line gives its number only).
            EXPECT_NE(got.log.find(emfile), std::string::npos) << got.log;
        }
        EXPECT_TRUE(everRan) << r.what << " never ran";
    }
}
#endif

int refuseAll(const char *)
{
    qzerrno = QZE_SUDOERS_ROOT;
    return -1;
}

// A judge's line that ends with its verdict is said with the gate's alone.
TEST_F(ExtProgTest, TheGateSaysItsVerdictOnce)
{
    const struct {
        const char *why;
        const char *line;
    } cases[] = {
        {"the path is not valid text in code page 932: <C:\\x>; refused",
         "getEData: the path is not valid text in code page 932: <C:\\x>; not run"},
        {"the attributes of <C:\\x> cannot be read (error 5); <C:\\x\\dari.exe> refused",
         "getEData: the attributes of <C:\\x> cannot be read (error 5); <C:\\x\\dari.exe> not run"},
        {"a reason of its own", "getEData: a reason of its own; not run"},
    };
    for (const auto &c : cases) {
        clearLog();
        extprogSayNotRun_("getEData", c.why);
        ASSERT_EQ(lines().size(), 1u);
        EXPECT_EQ(lines()[0], c.line);
    }
}

TEST_F(ExtProgTest, ProgramsThatFailTheOwnerTestDoNotRun)
{
    const fs::path mark = dir / "ran";
    setEnv("DARI_STUB_MARK", mark.string());
    install(QZ_DARI_STUB, "dari.exe");
    install(QZ_EGROUP_STUB, "egroup.exe");
    install(QZ_EEXEC_STUB, "eexec.exe");
    const fs::path eexecOut = dir / "eexec.out";
    setEnv("EEXEC_STUB_OUT", eexecOut.string());

    extprogSetFileCheck_(refuseAll);
    EXPECT_EQ(run(runDari, nullptr).rc, -2);
    EXPECT_EQ(runEGroup("-u", "grp", nullptr), nullptr);
    char data[] = "x";
    const dariOutput in{1, data};
    EXPECT_EQ(runEexec("-r", 1, &in, ""), -1);
    EXPECT_FALSE(fs::exists(mark));
    EXPECT_FALSE(fs::exists(eexecOut));

#if !defined(_WIN32)
    // The system's own test: a file others may write is refused whoever owns it.
    extprogSetFileCheck_(nullptr);
    fs::permissions(dir / "dari.exe", fs::perms::all);
    EXPECT_EQ(run(runDari, nullptr).rc, -2);
    EXPECT_FALSE(fs::exists(mark));
#endif
}

TEST_F(ExtProgTest, EexecGetsItsDataOnStandardInput)
{
    install(QZ_EEXEC_STUB, "eexec.exe");
    const fs::path outFile = dir / "eexec.out";
    setEnv("EEXEC_STUB_OUT", outFile.string());
    const std::string serverDir = dir.string();
    const std::string other = freshDir().string();
    struct Case {
        const char *option;
        const char *dirArg;
        const char *args;
    };
    const Case cases[] = {
        {"-r", "", "args: -r\n"},
        {"-r", serverDir.c_str(), "args: -r\n"},
        // Other options take QZM_SERVERDIR's eexec whatever directory is given.
        {"-x", other.c_str(), "args:\n"},
        {"", nullptr, "args:\n"},
    };
    std::string payload("job data\n");
    payload += std::string("\0\x01\xff", 3);
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.option) + " " + (c.dirArg != nullptr ? c.dirArg : "(null)"));
        const dariOutput in{static_cast<int32_t>(payload.size()), payload.data()};
        ASSERT_EQ(runEexec(c.option, 7, &in, c.dirArg), 0);
        EXPECT_EQ(readFile(outFile), c.args + payload);
    }

    clearDir();
    EXPECT_EQ(runEexec("-r", 7, nullptr, ""), -1);
    EXPECT_EQ(qzerrno, QZE_ESUB);
}

TEST_F(ExtProgTest, EexecThatDoesNotReadLeavesTheWriterFree)
{
    install(QZ_EEXEC_STUB, "eexec.exe");
    setEnv("EEXEC_STUB_OUT", (dir / "eexec.out").string());
    setEnv("EEXEC_STUB_NOREAD", "1");
    std::string big(1 << 20, 'x');
    const dariOutput in{static_cast<int32_t>(big.size()), big.data()};
    // "-p" writes silently; any other option reports the broken write.
    EXPECT_EQ(runEexec("-p", 3, &in, nullptr), 0);
    EXPECT_EQ(logged().find("b_write_fix"), std::string::npos);
    EXPECT_EQ(runEexec("-s", 3, &in, nullptr), 0);
    EXPECT_NE(logged().find("runEexec: b_write_fix(1048576) failed"), std::string::npos);
}

TEST_F(ExtProgTest, EGroupPrintsTheMembers)
{
    install(QZ_EGROUP_STUB, "egroup.exe");
    char *members = runEGroup("-u", "grp1", nullptr);
    ASSERT_NE(members, nullptr);
    EXPECT_STREQ(members, "member-u-grp1");
    free(members);
    // A program is given any text; only scripts are protected from command characters.
    members = runEGroup("-m", "a&b|c", nullptr);
    ASSERT_NE(members, nullptr);
    EXPECT_STREQ(members, "member-m-a&b|c");
    free(members);
}

TEST_F(ExtProgTest, MissingEGroupExplainsWhy)
{
    const std::string path = dir.string() + QZ_PATH_SEP "egroup.exe";
    char *why = nullptr;
    EXPECT_EQ(runEGroup("-u", "grp1", &why), nullptr);
    ASSERT_NE(why, nullptr);
    EXPECT_EQ(std::string(why), "Checking file " + path + ", " + strerror(ENOENT));
    free(why);

    EXPECT_EQ(runEGroup("-u", "grp1", nullptr), nullptr);
    EXPECT_NE(logged().find("runEGroup: <" + path + "> failed"), std::string::npos);
}

TEST_F(ExtProgTest, ScriptsGetNoCommandCharacters)
{
    script("egroup.bat", "egroup.bat");
    char *members = runEGroup("-u", "grp1", nullptr);
    ASSERT_NE(members, nullptr);
    EXPECT_EQ(trimmed(members), "egroup.bat -u grp1");
    free(members);
    for (const char *bad : {"a&calc", "a|b", "a>out", "a<in", "%PATH%", "a^b", "a\"b", "(a)", "a,b",
                            "a;b", "a=b", "a!b", "a\nb", "a\rb"}) {
        SCOPED_TRACE(bad);
        clearLog();
        EXPECT_EQ(runEGroup("-u", bad, nullptr), nullptr);
        EXPECT_NE(logged().find("holds characters a command script interprets"), std::string::npos);
    }
}

TEST_F(ExtProgTest, EGroupForTheManagerNeedsAKnownManager)
{
    install(QZ_EGROUP_STUB, "egroup.exe");
    if (getuid() != 0)
        GTEST_SKIP() << "the manager's id is consulted only for the super-user";
    setEnv("QZB_MANAGERID", "not-a-number");
    EXPECT_EQ(runEGroup("-u", "grp1", nullptr), nullptr);
    EXPECT_NE(logged().find("getQZMUserByUid_"), std::string::npos);
    setEnv("QZB_MANAGERID", "0");
    char *members = runEGroup("-u", "grp1", nullptr);
    EXPECT_NE(members, nullptr);
    free(members);
}

#if !defined(_WIN32)
// What starts is the file opened and tested, even when its name names another file by then: a
// program and a script with its interpreter alike.
TEST_F(ExtProgTest, StartRunsTheFileHeldNotWhatItsNameNamesLater)
{
    const struct {
        const char *what;
        bool scripts;
        const char *out;
    } cases[] = {{"program", false, "dari"}, {"script", true, "held"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        clearDir();
        const fs::path prog =
            c.scripts ? script("prog.bat", "held") : install(QZ_DARI_STUB, "prog");
        procHandle_t held;
        ASSERT_EQ(portOpenHeld_(prog.c_str(), &held), 0);
        const fs::path other =
            c.scripts ? script("other.bat", "other") : install(QZ_EGROUP_STUB, "other");
        fs::rename(other, prog);

        procHandle_t readEnd;
        procHandle_t writeEnd;
        ASSERT_EQ(extprogPipe_(&readEnd, &writeEnd, 0), 0);
        int fds[1] = {PROC_FD_STDOUT};
        procHandle_t handles[1] = {writeEnd};
        procStartInfo si{};
        si.count = 1;
        si.fds = fds;
        si.handles = handles;
        si.imageSet = 1;
        si.image = held;
        std::string path = prog.string();
        char *argv[] = {path.data(), nullptr};
        procInfo info;
        const int rc = procStart_(argv, nullptr, 0, &si, &info);
        portHeldClose_(held);
        extprogClose_(writeEnd);
        ASSERT_EQ(rc, 0);
        std::string out;
        char buf[256];
        for (int n; (n = extprogRead_(readEnd, buf, sizeof buf)) > 0;)
            out.append(buf, static_cast<size_t>(n));
        extprogClose_(readEnd);
        int status = 0;
        procWaitChld_(info.pid, &status, nullptr, 0);
        EXPECT_EQ(trimmed(out.c_str()), c.out);
    }
}

// As root, with the system's own test: a program runs only when it is root's file, under its
// own name, in directories only root may change. A link to a shell planted there earlier would
// otherwise run the caller's text as root.
TEST_F(ExtProgTest, LinkedSwappedOrExposedProgramsDoNotRun)
{
    std::string why;
    const std::string base = rootOnlyServerDir("qzserver-", &why);
    if (base.empty())
        GTEST_SKIP() << why;
    const std::string real = base + "/real.exe";
    fs::copy_file(built(QZ_EGROUP_STUB), real);
    ASSERT_EQ(chmod(real.c_str(), 0755), 0);
    const std::string mark = base + "/mark";
    const std::string command = "touch " + mark;
    enum Plant { ROOT_PROGRAM, SHELL_LINK, USER_PROGRAM, HARD_LINK };
    const struct {
        const char *what;
        Plant plant;
        mode_t dirMode;
        mode_t parentMode;
        bool runs;
    } cases[] = {
        {"root's program", ROOT_PROGRAM, 0755, 0755, true},
        {"a link to a shell planted by another user", SHELL_LINK, 0755, 0755, false},
        {"another user's program swapped in", USER_PROGRAM, 0755, 0755, false},
        {"a second name of root's program", HARD_LINK, 0755, 0755, false},
        {"root's program in a directory all may write", ROOT_PROGRAM, 0777, 0755, false},
        {"root's program below a directory its group may write", ROOT_PROGRAM, 0755, 0775, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const std::string parent = base + "/p";
        const std::string serverDir = parent + "/bin";
        const std::string path = serverDir + "/egroup.exe";
        fs::remove_all(parent);
        ASSERT_TRUE(fs::create_directories(serverDir));
        ASSERT_EQ(chmod(parent.c_str(), 0755), 0);
        ASSERT_EQ(chmod(serverDir.c_str(), 0777), 0);
        free(baseConfParams[QZM_SERVERDIR].value);
        baseConfParams[QZM_SERVERDIR].value = putstr_(serverDir.c_str());
        switch (c.plant) {
        case ROOT_PROGRAM:
            fs::copy_file(real, path);
            break;
        case SHELL_LINK:
            ASSERT_EQ(qztest::asSpareUser([&] { return symlink("/bin/sh", path.c_str()) == 0; }),
                      0);
            break;
        case USER_PROGRAM:
            fs::copy_file(real, path);
            ASSERT_EQ(chown(path.c_str(), qztest::kSpareUid, qztest::kSpareGid), 0);
            break;
        case HARD_LINK:
            ASSERT_EQ(link(real.c_str(), path.c_str()), 0);
            break;
        }
        ASSERT_EQ(chmod(serverDir.c_str(), c.dirMode), 0);
        ASSERT_EQ(chmod(parent.c_str(), c.parentMode), 0);
        char *out = runEGroup("-c", command.c_str(), nullptr);
        EXPECT_EQ(out != nullptr, c.runs);
        if (out != nullptr) {
            EXPECT_EQ(std::string(out), "member-c-" + command);
        }
        free(out);
        EXPECT_FALSE(fs::exists(mark));
    }
}
#endif

#if !defined(_WIN32)
// The server folder's program and a decoy of root's (another program under the same name), each
// in a folder only root may change, and the spare user's folder whose link "lnk", the user's
// own, leads to either: the program is named through the link, which the owner rule follows.
class LinkedServerFolder
{
  public:
    LinkedServerFolder(const std::string &base, const fs::path &program, const fs::path &decoy)
        : srv_(base + "/srv"), decoy_(base + "/decoy"), home_(base + "/home"), link_(home_ + "/lnk")
    {
        ready_ = true;
        for (const std::string &d : {srv_, decoy_, home_})
            ready_ = ready_ && fs::create_directory(d) && chmod(d.c_str(), 0755) == 0;
        fs::copy_file(program, srv_ + "/dari.exe");
        fs::copy_file(decoy, decoy_ + "/dari.exe");
        ready_ = ready_ && chmod((srv_ + "/dari.exe").c_str(), 0755) == 0 &&
                 chmod((decoy_ + "/dari.exe").c_str(), 0755) == 0 &&
                 chown(home_.c_str(), qztest::kSpareUid, qztest::kSpareGid) == 0 && pointAt(srv_);
    }
    bool ready() const { return ready_; }
    const std::string &serverFolder() const { return srv_; }
    const std::string &decoyFolder() const { return decoy_; }
    const std::string &home() const { return home_; }
    std::string program() const { return link_ + "/dari.exe"; }
    // A fresh link of the spare user's renamed over "lnk", as that user would replace it.
    bool pointAt(const std::string &folder) const
    {
        const std::string fresh = home_ + "/lnk.new";
        unlink(fresh.c_str());
        return symlink(folder.c_str(), fresh.c_str()) == 0 &&
               lchown(fresh.c_str(), qztest::kSpareUid, qztest::kSpareGid) == 0 &&
               rename(fresh.c_str(), link_.c_str()) == 0;
    }

  private:
    std::string srv_;
    std::string decoy_;
    std::string home_;
    std::string link_;
    bool ready_ = false;
};

// As root, with the system's own owner test: the program's link is pointed at the decoy's folder
// between the check of the program's folder and the program's open, or after the open, or there
// and back. The decoy never runs: the program is opened in the folder judged, and the server
// folder's runs where its name still leads there; otherwise one line says that the name no
// longer leads to the file opened.
TEST_F(ExtProgTest, AProgramIsOpenedInTheFolderJudgedWhereverItsLinkLeadsAfter)
{
    std::string why;
    const std::string base = rootOnlyServerDir("qzjudged-", &why);
    if (base.empty())
        GTEST_SKIP() << why;
    const LinkedServerFolder layout(base, built(QZ_DARI_STUB), built(QZ_ZAVOZ_STUB));
    ASSERT_TRUE(layout.ready());
    setParam(QZM_SERVERDIR, layout.serverFolder().c_str());
    std::string program = layout.program();
    const std::string &srv = layout.serverFolder();
    const std::string &decoy = layout.decoyFolder();
    const WayChange<std::string> cases[] = {
        {"left alone", nullptr, nullptr, true},
        {"led to the decoy's folder after the check", &decoy, nullptr, false},
        {"led there and back before the file's check", &decoy, &srv, true},
        {"led to the decoy's folder after the open", nullptr, &decoy, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(layout.pointAt(srv));
        expectStartWithWayChanged<std::string>(
            program, [&](const std::string &to) { return layout.pointAt(to); }, c);
    }
}

// As root, the spare user renaming fresh links over the one the program is named through, to the
// server folder and to the decoy's in turn, while 2,000 starts ask for it: the decoy never runs,
// and a start that runs nothing says why in one line.
TEST_F(ExtProgTest, ALinkItsOwnerFlipsNeverRunsAnotherFoldersProgram)
{
    std::string why;
    const std::string base = rootOnlyServerDir("qzflip-", &why);
    if (base.empty())
        GTEST_SKIP() << why;
    // Programs of the system that start at once (the stubs, built with the sanitizers, take a
    // good part of a second each on a loaded machine): the server folder's prints nothing, the
    // decoy its system's name.
    const LinkedServerFolder layout(base, "/usr/bin/true", "/usr/bin/uname");
    ASSERT_TRUE(layout.ready());
    setParam(QZM_SERVERDIR, layout.serverFolder().c_str());
    std::string program = layout.program();
    const std::string fresh = layout.home() + "/lnk.fresh";
    const std::string link = layout.home() + "/lnk";
    const std::string targets[] = {layout.serverFolder(), layout.decoyFolder()};
    int turn = 0;
    const qztest::SpareUserLoop flipper([&] {
        unlink(fresh.c_str());
        if (symlink(targets[turn++ % 2].c_str(), fresh.c_str()) == 0)
            rename(fresh.c_str(), link.c_str());
    });
    ASSERT_TRUE(flipper.running());
    const std::string elsewhere =
        "createPipes: <" + program + "> no longer leads to the file opened; not run";
    const std::string another = "createPipes: <" + program +
                                "> is not a program of QZM_SERVERDIR <" + layout.serverFolder() +
                                ">; not run";
    int ran = 0;
    int decoy = 0;
    int refused = 0;
    std::string otherwise; // the first refusal said in other words than these
    for (int i = 0; i < 2000; ++i) {
        char *argv[] = {program.data(), nullptr};
        const auto [rc, text] = dariData(argv);
        if (rc == 0) {
            decoy += text.empty() ? 0 : 1;
            ran += text.empty() ? 1 : 0;
            continue;
        }
        ++refused;
        if (otherwise.empty() &&
            (lines().size() != 2 || (lines()[0] != elsewhere && lines()[0] != another)))
            otherwise = logged();
    }
    std::printf("2000 starts through a flipped link: %d ran the server folder's program, %d "
                "refused, %d the decoy\n",
                ran, refused, decoy);
    EXPECT_EQ(otherwise, "");
    EXPECT_EQ(decoy, 0);
    EXPECT_GT(ran, 0);
}
#endif

#if defined(_WIN32)
// egroup's stand-in, a script that echoes its name and arguments, in a folder (any form the wide
// calls take).
void writeEGroupScript(const std::wstring &folder)
{
    HANDLE h = CreateFileW((folder + L"\\egroup.bat").c_str(), GENERIC_WRITE, 0, nullptr,
                           CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    const char text[] = "@echo egroup.bat %*\r\n";
    DWORD n = 0;
    WriteFile(h, text, sizeof text - 1, &n, nullptr);
    CloseHandle(h);
}

// The gate in the process's code page (the suite runs in the prefix's own code page and, from
// the test set-up, in 65001): a program path, or QZM_SERVERDIR, that is not valid text there is
// refused for that cause, in one line, and the line after it ends with one period; the same
// folder named in the code page's own text runs.
class CodePageGate : public ExtProgTest
{
  protected:
    // The code page the run was set up for must be the one in use, or no row means anything.
    void SetUp() override
    {
        ExtProgTest::SetUp();
        const char *expect = getenv("QZ_EXPECT_ACP");
        if (expect != nullptr) {
            ASSERT_EQ(GetACP(), strtoul(expect, nullptr, 10))
                << "the set-up's locale is not in use";
        }
    }
    // What was logged, led by why a program that should have run did not: the start's own
    // failure (wine refuses a start now and then under load), said apart from a refusal by the
    // gate.
    static std::string whyNotRun()
    {
        for (const std::string &line : lines())
            if (line.rfind("procStart_: ", 0) == 0 && line.find("; not run") == std::string::npos)
                return "its start failed, not the gate: " + line + "\n" + logged();
        for (const std::string &line : lines())
            if (line.find("; not run") != std::string::npos)
                return "the gate refused it: " + line + "\n" + logged();
        return logged();
    }
    static std::string inCodePage(const std::wstring &w)
    {
        const int n = WideCharToMultiByte(CP_ACP, 0, w.data(), static_cast<int>(w.size()), nullptr,
                                          0, nullptr, nullptr);
        std::string out(static_cast<size_t>(n), '\0');
        WideCharToMultiByte(CP_ACP, 0, w.data(), static_cast<int>(w.size()), out.data(), n, nullptr,
                            nullptr);
        return out;
    }

    // dari, egroup (where a script may run) and zadaz all run from the server folder set, and
    // nothing is logged.
    void expectSiteProgramsRun(bool script = true)
    {
        clearLog();
        const RunResult r = run(runDari, nullptr);
        char *members = script ? runEGroup("-u", "grp1", nullptr) : nullptr;
        const std::string got = script ? trimmed(members) : "egroup.bat -u grp1";
        free(members);
        authRecord auth{};
        const int zadazRc = runZAdaz(&auth, "hostA");
        const auto authLen = auth.data.authBase.len;
        free(auth.data.authBase.bytes);
        EXPECT_EQ(r.rc, 0) << whyNotRun();
        EXPECT_EQ(r.out, "dari");
        EXPECT_EQ(got, "egroup.bat -u grp1") << whyNotRun();
        EXPECT_EQ(zadazRc, 0) << whyNotRun();
        EXPECT_GT(authLen, 0);
        EXPECT_EQ(lines().size(), 0u) << logged();
    }

    // dari, zadaz and (where a script may run) egroup's script, each named in folder, run from
    // the server folder set, and nothing is logged; dari alone where only the folder's name is
    // in question.
    void expectProgramsNamedInRun(const std::string &folder, bool script, bool dariAlone = false)
    {
        const struct {
            const char *name;
            const char *first;
            const char *second;
            const char *printed; // the start of what it prints
        } programs[] = {
            {"dari.exe", nullptr, nullptr, "dari"},
            {"zadaz.exe", "-c", "hostA", ""},
            {"egroup.bat", "-u", "grp1", "egroup.bat -u grp1"},
        };
        for (const auto &p : programs) {
            if ((!script || dariAlone) && strcmp(p.name, "egroup.bat") == 0)
                continue;
            if (dariAlone && strcmp(p.name, "zadaz.exe") == 0)
                continue;
            SCOPED_TRACE(p.name);
            std::string path = folder + p.name;
            char *argv[] = {path.data(), const_cast<char *>(p.first), const_cast<char *>(p.second),
                            nullptr};
            const auto [rc, got] = dariData(argv);
            EXPECT_EQ(rc, 0) << whyNotRun();
            EXPECT_FALSE(got.empty());
            EXPECT_EQ(got.rfind(p.printed, 0), 0u) << got;
            EXPECT_EQ(lines().size(), 0u) << logged();
        }
    }
};

TEST_F(CodePageGate, APathNotValidInTheCodePageIsRefusedForThatCause)
{
    if (GetACP() != 1252 && GetACP() != CP_UTF8)
        GTEST_SKIP() << "code page " << GetACP() << " has no table here";
    const fs::path folder = dir / L"caf\u00e9";
    fs::create_directory(folder);
    install(QZ_DARI_STUB, "dari.exe", folder);
    const std::string good = inCodePage(folder.wstring());
    // Latin-1 bytes: "caf\xe9" is this folder in 1252 and no text at all in 65001.
    const std::string latin1 = dir.string() + "\\caf\xe9";
    const bool utf8 = GetACP() == CP_UTF8;
    const struct {
        const char *what;
        std::string serverDir;
        std::string program;
        bool runs;
        std::string named; // the text the refusal names
    } cases[] = {
        {"the code page's own text", good, good + "/dari.exe", true, ""},
        {"Latin-1 server directory and program", latin1, latin1 + "/dari.exe", !utf8, latin1},
        {"Latin-1 program folder", good, latin1 + "/dari.exe", !utf8, latin1},
        {"Latin-1 server directory", latin1, good + "/dari.exe", !utf8, latin1},
        {"Latin-1 program name", good, good + "/dari\xe9.exe", false, good + "/dari\xe9.exe"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        if (!utf8 && !c.runs)
            continue; // every byte is text in 1252: the name is simply not there
        setParam(QZM_SERVERDIR, c.serverDir.c_str());
        std::string program = c.program;
        char *argv[] = {program.data(), nullptr};
        const auto [rc, text] = dariData(argv);
        if (c.runs) {
            EXPECT_EQ(rc, 0) << whyNotRun();
            EXPECT_EQ(text, "dari");
            continue;
        }
        EXPECT_EQ(rc, -1);
        EXPECT_EQ(qzerrno, QZE_PIPE);
        const std::vector<std::string> &all = lines();
        ASSERT_EQ(all.size(), 2u) << logged();
        // The cause, in the gate's one line, with the text it could not take.
        EXPECT_NE(all[0].find("createPipes: the path is not valid text in code page 65001: <" +
                              c.named + ">"),
                  std::string::npos)
            << all[0];
        EXPECT_EQ(logged().find("is not a program of QZM_SERVERDIR"), std::string::npos);
        // The judge's verdict is said as the gate's, once.
        EXPECT_EQ(all[0].find("refused"), std::string::npos) << all[0];
        EXPECT_EQ(all[0].compare(all[0].size() - 9, 9, "; not run"), 0) << all[0];
        EXPECT_NE(all[1].find("getEData: createPipes() failed."), std::string::npos) << all[1];
        for (const std::string &line : all) {
            EXPECT_EQ(line.find(".."), std::string::npos) << line;
        }
    }
    // The runners that look for their program first find none there, and say why.
    if (!utf8)
        return;
    setParam(QZM_SERVERDIR, latin1.c_str());
    clearLog();
    EXPECT_EQ(run(runDari, nullptr).rc, -1);
    char data[] = "x";
    const dariOutput in{1, data};
    EXPECT_EQ(runEexec(nullptr, 7, &in, nullptr), -1);
    ASSERT_EQ(lines().size(), 2u) << logged();
    EXPECT_NE(lines()[0].find("runDari: stat(" + latin1 + "\\dari.exe) failed: "),
              std::string::npos)
        << lines()[0];
    EXPECT_NE(lines()[1].find("runEexec: Job/task <7> eexec will not be run, stat(" + latin1 +
                              "\\eexec.exe) failed: "),
              std::string::npos)
        << lines()[1];
}

// QZM_SERVERDIR as an administrator writes it (as it is, with '\' or '/' at its end, given with
// "\\?\" with or without its '\' or '/'), in plain and the code page's own folders: dari,
// egroup's script and zadaz run from it. A folder that is no text in the code page, or ends in
// a lead byte alone (whose second byte the separator would be), runs nothing, not even a file
// that name would read as, and each runner says so in one line.
TEST_F(CodePageGate, EveryFormOfTheServerFolderRunsItsPrograms)
{
    const struct {
        const char *what;
        std::wstring name;
    } folders[] = {
        {"plain", L"srv"},
        {"with a blank", L"site progs"},
        {"accented", L"caf\u00e9"},
        {"CJK", L"\u65e5\u5fd7"},
        {"CJK whose last second byte in code page 932 is 0x5C", L"\u80fd\u8868"},
    };
    const struct {
        const char *what;
        bool prefixed;
        const char *end;
    } forms[] = {
        {"as it is", false, ""},
        {"with '\\' at its end", false, "\\"},
        {"with '/' at its end", false, "/"},
        {"prefixed", true, ""},
        {"prefixed, with '\\' at its end", true, "\\"},
        {"prefixed, with '/' at its end", true, "/"},
    };
    int ran = 0;
    for (const auto &f : folders) {
        SCOPED_TRACE(f.what);
        const fs::path folder = dir / f.name;
        const std::string plain = inCodePageOrNone(folder.wstring());
        if (plain.empty()) {
            std::printf("code page %u has no characters for %s\n", GetACP(), f.what);
            continue;
        }
        ASSERT_TRUE(fs::create_directory(folder));
        install(QZ_DARI_STUB, "dari.exe", folder);
        install(QZ_ZADAZ_STUB, "zadaz.exe", folder);
        writeEGroupScript(folder.wstring());
        for (const auto &form : forms) {
            SCOPED_TRACE(form.what);
            const std::string given = (form.prefixed ? "\\\\?\\" : "") + plain + form.end;
            setParam(QZM_SERVERDIR, given.c_str());
            expectSiteProgramsRun();
            ran++;
        }
    }
    std::printf("%d server folders in code page %u\n", ran, GetACP());

    // No text: a lead byte alone in 932 (beside a decoy the added separator would name), Latin-1
    // in 65001; every byte is a character in 1252.
    std::string bad;
    if (GetACP() == 932) {
        bad = inCodePageOrNone(dir.wstring()) + "\\x\x81";
        fs::copy_file(built(QZ_DARI_STUB), dir / L"x\uff3cdari.exe");
        fs::copy_file(built(QZ_ZADAZ_STUB), dir / L"x\uff3czadaz.exe");
    } else if (GetACP() == CP_UTF8) {
        bad = dir.string() + "\\caf\xe9";
    } else {
        return;
    }
    // In 932 the folder "x\x81\\" is text (x and U+FF3C): only 65001 has no text there too.
    // Each runner says it in one line that names the folder (zadaz's start then fails in the
    // words of its own, which name no path).
    auto namingLines = [&]() {
        int n = 0;
        for (const std::string &line : lines())
            n += line.find(bad) != std::string::npos ? 1 : 0;
        return n;
    };
    for (const char *end : {"", GetACP() == CP_UTF8 ? "\\" : ""}) {
        SCOPED_TRACE(std::string("no text, ending in '") + end + "'");
        const std::string given = "\\\\?\\" + bad + end;
        for (const std::string &form : {bad + end, given}) {
            setParam(QZM_SERVERDIR, form.c_str());
            clearLog();
            EXPECT_EQ(run(runDari, nullptr).rc, -1);
            EXPECT_EQ(namingLines(), 1) << logged();
            clearLog();
            EXPECT_EQ(runEGroup("-u", "grp1", nullptr), nullptr);
            EXPECT_EQ(namingLines(), 1) << logged();
            clearLog();
            authRecord auth{};
            EXPECT_EQ(runZAdaz(&auth, "hostA"), -1);
            EXPECT_EQ(namingLines(), 1) << logged();
            free(auth.data.authBase.bytes);
        }
    }
}

// A program of the site's in a folder: dari, zadaz and egroup's script, and dari again below.
void installSitePrograms(const std::wstring &folder)
{
    ASSERT_TRUE(CopyFileW(fs::path(built(QZ_DARI_STUB)).wstring().c_str(),
                          (folder + L"\\dari.exe").c_str(), FALSE));
    ASSERT_TRUE(CopyFileW(fs::path(built(QZ_ZADAZ_STUB)).wstring().c_str(),
                          (folder + L"\\zadaz.exe").c_str(), FALSE));
    writeEGroupScript(folder);
    ASSERT_TRUE(CreateDirectoryW((folder + L"\\sub").c_str(), nullptr));
    ASSERT_TRUE(CopyFileW(fs::path(built(QZ_DARI_STUB)).wstring().c_str(),
                          (folder + L"\\sub\\dari.exe").c_str(), FALSE));
}

// The current folder for the length of a scope.
class CurrentFolder
{
  public:
    explicit CurrentFolder(const std::wstring &folder)
    {
        std::wstring was(MAX_PATH, L'\0');
        was.resize(GetCurrentDirectoryW(MAX_PATH, was.data()));
        was_ = was;
        EXPECT_TRUE(SetCurrentDirectoryW(folder.c_str()));
    }
    ~CurrentFolder() { SetCurrentDirectoryW(was_.c_str()); }
    CurrentFolder(const CurrentFolder &) = delete;
    CurrentFolder &operator=(const CurrentFolder &) = delete;

  private:
    std::wstring was_;
};

// The root of a drive and of a share as QZM_SERVERDIR, written with its separator, plain and
// with "\\?\": each runs its programs, with the current folder below the drive's root too
// ("M:" alone is the drive's current folder). A program below the root, above it through "..",
// on another drive or share, or in the root while QZM_SERVERDIR is the current folder below it,
// is none of its programs. A folder in them is one folder in either form and by its long or its
// short name, whichever names it.
TEST_F(CodePageGate, ARootAsTheServerFolderRunsItsPrograms)
{
    const fs::path driveFolder = dir / L"drive";
    ASSERT_TRUE(fs::create_directory(driveFolder));
    installSitePrograms(driveFolder.wstring());
    const qztest::ScratchDrive drive(driveFolder.wstring());
    ASSERT_NE(drive.letter(), 0) << "no drive letter could be had";
    const std::string m(1, static_cast<char>(drive.letter()));
    // Two shares: one plain, one in the code page's own characters (the second byte of the
    // last in 932 is 0x5C, beside the separator after it).
    const std::wstring id = std::to_wstring(GetCurrentProcessId());
    const qztest::ScratchShare share(L"qzgate" + id, (dir / L"share").wstring());
    std::wstring otherName = L"qzgate" + id + L"\u80fd\u8868";
    if (inCodePageOrNone(otherName).empty())
        otherName = L"qzgate" + id + L"\u00e9";
    const qztest::ScratchShare other(otherName, (dir / L"other").wstring());
    if (share.root().empty() || other.root().empty())
        GTEST_SKIP() << "no share of this host could be made";
    installSitePrograms(share.folder());
    installSitePrograms(other.folder());
    const std::string s = inCodePageOrNone(share.root().substr(2));
    const std::string o = inCodePageOrNone(other.root().substr(2));
    ASSERT_FALSE(o.empty());

    const CurrentFolder below(std::wstring(1, drive.letter()) + L":\\sub");
    const struct {
        const char *what;
        std::string serverDir;
        bool share;
    } roots[] = {
        {"drive root", m + ":\\", false},
        {"drive root with '/'", m + ":/", false},
        {"prefixed drive root", "\\\\?\\" + m + ":\\", false},
        {"prefixed drive root with '/'", "\\\\?\\" + m + ":/", false},
        {"prefixed drive, as it is", "\\\\?\\" + m + ":", false},
        {"share root, as it is", "\\\\" + s, true},
        {"share root", "\\\\" + s + "\\", true},
        {"share root in '/'", "//localhost/" + s.substr(10) + "/", true},
        {"share root in its own characters", "\\\\" + o + "\\", true},
        {"prefixed share root, as it is", "\\\\?\\UNC\\" + s, true},
        {"prefixed share root", "\\\\?\\UNC\\" + s + "\\", true},
        {"prefixed share root with '/'", "\\\\?\\UNC\\" + s + "/", true},
        {"prefixed share root in its own characters", "\\\\?\\UNC\\" + o + "\\", true},
    };
    for (const auto &r : roots) {
        SCOPED_TRACE(std::string(r.what) + ": " + r.serverDir);
        setParam(QZM_SERVERDIR, r.serverDir.c_str());
        // Wine's command interpreter takes no script on a share.
        expectSiteProgramsRun(!r.share || !qztest::isWine());
    }

    // A folder, a drive root and a share root, set in one form and its programs named in the
    // other: one folder.
    const std::string plainFolder = inCodePageOrNone(driveFolder.wstring());
    ASSERT_FALSE(plainFolder.empty());
    const struct {
        const char *what;
        std::string serverDir;
        std::string programFolder;
        bool share;
    } bothForms[] = {
        {"folder set prefixed", "\\\\?\\" + plainFolder, plainFolder + "\\", false},
        {"folder set plain", plainFolder, "\\\\?\\" + plainFolder + "\\", false},
        {"drive root set prefixed", "\\\\?\\" + m + ":\\", m + ":\\", false},
        {"drive root set plain", m + ":\\", "\\\\?\\" + m + ":\\", false},
        {"share root set prefixed", "\\\\?\\UNC\\" + s + "\\", "\\\\" + s + "\\", true},
        {"share root set plain", "\\\\" + s, "\\\\?\\UNC\\" + s + "\\", true},
        {"share root in its own characters set prefixed", "\\\\?\\UNC\\" + o, "\\\\" + o + "\\",
         true},
        {"share root in its own characters set plain", "\\\\" + o + "\\", "\\\\?\\UNC\\" + o + "\\",
         true},
    };
    for (const auto &f : bothForms) {
        SCOPED_TRACE(std::string(f.what) + ": " + f.serverDir + " " + f.programFolder);
        setParam(QZM_SERVERDIR, f.serverDir.c_str());
        expectProgramsNamedInRun(f.programFolder, !f.share || !qztest::isWine());
    }

    // A folder of a long name (not 8.3), known by its short name too, on the drive and on the
    // share: set by either name, plain or prefixed, its programs named by the other name in
    // either form run; so do they with the case changed and '/' for separators.
    std::vector<std::wstring> longNames = {L"Long Server Folder"};
    for (const wchar_t *name : {L"\u80fd\u8868 server folder", L"caf\u00e9 server folder"})
        if (!inCodePageOrNone(name).empty()) {
            longNames.push_back(name);
            break;
        }
    std::string longFolder; // of the drive's root, in its long name and its short name
    std::string shortFolder;
    for (const std::wstring &name : longNames) {
        const std::wstring onDrive = driveFolder.wstring() + L"\\" + name;
        ASSERT_TRUE(CreateDirectoryW(onDrive.c_str(), nullptr));
        installSitePrograms(onDrive);
        for (const std::wstring &shared : {share.folder(), other.folder()}) {
            ASSERT_TRUE(CreateDirectoryW((shared + L"\\" + name).c_str(), nullptr));
            installSitePrograms(shared + L"\\" + name);
        }
        std::wstring shortPath(MAX_PATH, L'\0');
        shortPath.resize(GetShortPathNameW(onDrive.c_str(), shortPath.data(), MAX_PATH));
        const std::wstring shortName = shortPath.substr(shortPath.find_last_of(L'\\') + 1);
        ASSERT_NE(shortName, name) << "no short name for the folder";
        const std::string l = inCodePageOrNone(name);
        const std::string n = inCodePageOrNone(shortName);
        ASSERT_FALSE(l.empty() || n.empty());
        if (longFolder.empty()) {
            longFolder = l;
            shortFolder = n;
        }
        const struct {
            const char *what;
            std::string plain;
            std::string prefixed;
            bool share;
        } roots[] = {
            {"on the drive", m + ":\\", "\\\\?\\" + m + ":\\", false},
            {"on the share", "\\\\" + s + "\\", "\\\\?\\UNC\\" + s + "\\", true},
        };
        for (const auto &r : roots) {
            if (r.share && name != longNames[0])
                continue; // the code page's characters on the drive only
            for (const bool setLong : {true, false})
                for (const bool setPrefixed : {false, true})
                    for (const bool namedPrefixed : {false, true}) {
                        const std::string set =
                            (setPrefixed ? r.prefixed : r.plain) + (setLong ? l : n);
                        const std::string named =
                            (namedPrefixed ? r.prefixed : r.plain) + (setLong ? n : l) + "\\";
                        SCOPED_TRACE(std::string(r.what) + ": " + set + " " + named);
                        setParam(QZM_SERVERDIR, set.c_str());
                        expectProgramsNamedInRun(named, false, true);
                    }
        }
    }
    std::string upper = longFolder;
    for (char &c : upper)
        c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
    std::string lower = shortFolder;
    for (char &c : lower)
        c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    const struct {
        std::string serverDir;
        std::string programFolder;
    } cased[] = {
        {m + ":/" + upper + "/", m + ":\\" + lower + "\\"},
        {"\\\\?\\" + m + ":\\" + lower, m + ":/" + upper + "/"},
        {"//localhost/" + s.substr(10) + "/" + lower, "\\\\?\\UNC\\" + s + "\\" + upper + "\\"},
    };
    for (const auto &c : cased) {
        SCOPED_TRACE(c.serverDir + " " + c.programFolder);
        setParam(QZM_SERVERDIR, c.serverDir.c_str());
        expectProgramsNamedInRun(c.programFolder, false, true);
    }

    const fs::path mark = dir / "ran";
    setEnv("DARI_STUB_MARK", mark.string());
    const std::string longOnDrive = m + ":\\" + longFolder;
    const std::string shortOnDrive = m + ":\\" + shortFolder;
    const struct {
        const char *what;
        std::string serverDir;
        std::string program;
    } strangers[] = {
        {"below a drive root", m + ":\\", m + ":\\sub\\dari.exe"},
        {"below a prefixed drive root", "\\\\?\\" + m + ":\\", "\\\\?\\" + m + ":\\sub\\dari.exe"},
        {"above a prefixed drive root", "\\\\?\\" + m + ":\\", "\\\\?\\" + m + ":\\..\\dari.exe"},
        {"on another drive", m + ":\\", "C:\\dari.exe"},
        {"in the root of the current folder's drive", m + ":\\sub", m + ":\\dari.exe"},
        {"in the root of the current folder's drive, prefixed", "\\\\?\\" + m + ":\\sub",
         "\\\\?\\" + m + ":\\dari.exe"},
        {"below a share root", "\\\\" + s + "\\", "\\\\" + s + "\\sub\\dari.exe"},
        {"below a prefixed share root", "\\\\?\\UNC\\" + s + "\\",
         "\\\\?\\UNC\\" + s + "\\sub\\dari.exe"},
        {"on another share", "\\\\" + s + "\\", "\\\\" + o + "\\dari.exe"},
        {"on another share, prefixed", "\\\\?\\UNC\\" + s + "\\",
         "\\\\?\\UNC\\" + s + "\\..\\" + o.substr(10) + "\\dari.exe"},
        // The forms mixed. After "\\?\" the system changes no name: "..", "." and a name ending
        // in a dot or a blank are names of their own there, whatever the plain form makes of them.
        {"below a drive root, named prefixed", m + ":\\", "\\\\?\\" + m + ":\\sub\\dari.exe"},
        {"below a prefixed drive root, named plain", "\\\\?\\" + m + ":\\", m + ":\\sub\\dari.exe"},
        {"a prefixed '..' out of a folder of the root", m + ":\\",
         "\\\\?\\" + m + ":\\sub\\..\\dari.exe"},
        {"a prefixed '.' in the root", m + ":\\", "\\\\?\\" + m + ":\\.\\dari.exe"},
        {"a prefixed name with a dot at its end", m + ":\\sub",
         "\\\\?\\" + m + ":\\sub.\\dari.exe"},
        {"a prefixed name with a blank at its end", m + ":\\sub",
         "\\\\?\\" + m + ":\\sub \\dari.exe"},
        {"the current folder's drive root, forms mixed", "\\\\?\\" + m + ":\\sub",
         m + ":\\dari.exe"},
        {"below a share root, named prefixed", "\\\\" + s + "\\",
         "\\\\?\\UNC\\" + s + "\\sub\\dari.exe"},
        {"on another share, forms mixed", "\\\\?\\UNC\\" + s + "\\", "\\\\" + o + "\\dari.exe"},
        {"a prefixed '..' out of a share", "\\\\" + o + "\\",
         "\\\\?\\UNC\\" + s + "\\..\\" + o.substr(10) + "\\dari.exe"},
        // Long and short names: a name is no pattern, and what only a literal path keeps is
        // no short name's.
        {"below a long folder, named by its short name", longOnDrive,
         shortOnDrive + "\\sub\\dari.exe"},
        {"below a short folder, named by its long name, prefixed", shortOnDrive,
         "\\\\?\\" + longOnDrive + "\\sub\\dari.exe"},
        {"a prefixed '..' out of a short folder's sub", longOnDrive,
         "\\\\?\\" + shortOnDrive + "\\sub\\..\\dari.exe"},
        {"a prefixed short name with a dot at its end", longOnDrive,
         "\\\\?\\" + shortOnDrive + ".\\dari.exe"},
        {"a pattern of the long name", longOnDrive,
         longOnDrive.substr(0, longOnDrive.size() - 2) + "*\\dari.exe"},
        {"a pattern of the short name, prefixed", longOnDrive,
         "\\\\?\\" + shortOnDrive.substr(0, shortOnDrive.size() - 1) + "?\\dari.exe"},
        {"the short name on another share", "\\\\" + s + "\\" + longFolder,
         "\\\\" + o + "\\" + shortFolder + "\\dari.exe"},
    };
    for (const auto &c : strangers) {
        SCOPED_TRACE(std::string(c.what) + ": " + c.serverDir + " " + c.program);
        const std::string said = failedStartOf(c.serverDir, c.program);
        EXPECT_NE(said.find("<" + c.program + "> is not a program of QZM_SERVERDIR <" +
                            c.serverDir + ">; not run"),
                  std::string::npos)
            << logged();
        expectGateFailureLine();
    }
    EXPECT_FALSE(fs::exists(mark));

    // Spellings that the names took for other folders, which the system opens as the drive's
    // root: its programs. Where the system gives a folder no identity it can read (wine, through
    // the global root), nothing runs and the line says so with the system's error.
    const struct {
        const char *what;
        std::string serverDir;
        std::string program;
    } sameFolder[] = {
        {"a device path of the drive", m + ":\\", "\\\\.\\" + m + ":\\dari.exe"},
        {"the drive through the global root", "\\\\?\\" + m + ":\\",
         "\\\\?\\GLOBALROOT\\??\\" + m + ":\\dari.exe"},
    };
    for (const auto &c : sameFolder) {
        SCOPED_TRACE(std::string(c.what) + ": " + c.serverDir + " " + c.program);
        setParam(QZM_SERVERDIR, c.serverDir.c_str());
        std::string program = c.program;
        char *argv[] = {program.data(), nullptr};
        const auto [rc, text] = dariData(argv);
        std::printf("%s: %s\n", c.what,
                    rc == 0           ? "runs"
                    : lines().empty() ? ""
                                      : lines()[0].c_str());
        if (rc == 0) {
            EXPECT_EQ(text, "dari");
            continue;
        }
        EXPECT_EQ(logged().find("is not a program of"), std::string::npos) << logged();
        EXPECT_NE(logged().find("cannot be told: the folder <"), std::string::npos) << logged();
    }
    // A share's root is the same folder written with its separator or without.
    EXPECT_EQ(extprogSameDir_(("\\\\" + s).c_str(), ("\\\\" + s + "\\").c_str()), 1);
    EXPECT_EQ(extprogSameDir_(("\\\\?\\UNC\\" + s).c_str(), ("\\\\?\\UNC\\" + s + "\\").c_str()),
              1);
}

// Runs a command of the Unix shell under wine (wine runs a Unix program by its path), and waits
// for it where wine gives a handle to wait on: false when it did not start. A start wine fails
// on a loaded machine is said, with its error, and tried again (ten tries, 300 ms apart).
bool runUnixShell(const std::wstring &command)
{
    std::wstring line = L"sh -c \"" + command + L"\"";
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    for (int tries = 1;; ++tries) {
        std::wstring cmd = line; // the call may write into its command line
        if (CreateProcessW(L"Z:\\bin\\sh", cmd.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                           &si, &pi))
            break;
        const DWORD err = GetLastError();
        std::fprintf(stderr, "the Unix shell did not start (try %d): error %lu\n", tries,
                     static_cast<unsigned long>(err));
        if (tries == 10)
            return false;
        Sleep(300);
    }
    if (pi.hProcess != nullptr) {
        WaitForSingleObject(pi.hProcess, 30000);
        CloseHandle(pi.hProcess);
        CloseHandle(pi.hThread);
    }
    return true;
}

// Whether folder lists an entry of exactly that name.
bool listsExactly(const std::wstring &folder, const std::wstring &name)
{
    WIN32_FIND_DATAW entry;
    HANDLE h = FindFirstFileW((folder + L"\\*").c_str(), &entry);
    if (h == INVALID_HANDLE_VALUE)
        return false;
    bool found = false;
    do
        found = found || name == entry.cFileName;
    while (!found && FindNextFileW(h, &entry));
    FindClose(h);
    return found;
}

// Makes a folder by its name exactly, beside one whose name differs only in case, as a folder
// that keeps case holds them. Under wine, whose every open finds a name without case, it is
// made on the Unix side (wine runs a Unix program by its path; the name goes as octal escapes,
// whatever the Unix locale); on Windows it is opened with case in a folder set case-sensitive.
// True when the folder lists it.
bool makeFolderAsNamed(const std::wstring &folder, const std::wstring &name)
{
    if (qztest::isWine()) {
        const std::wstring unixFolder = qztest::unixName(folder);
        std::string utf8(static_cast<size_t>(name.size() * 4), '\0');
        utf8.resize(static_cast<size_t>(
            WideCharToMultiByte(CP_UTF8, 0, name.data(), static_cast<int>(name.size()), utf8.data(),
                                static_cast<int>(utf8.size()), nullptr, nullptr)));
        std::wstring escaped;
        for (const unsigned char c : utf8) {
            wchar_t octal[8];
            swprintf(octal, 8, L"\\%03o", c);
            escaped += c < 0x80 && iswalnum(c) ? std::wstring(1, c) : std::wstring(octal);
        }
        if (!runUnixShell(L"mkdir -- '" + unixFolder + L"'/$(printf '" + escaped + L"')"))
            return false;
        // A Unix program gives no handle to wait on: its folder is looked for.
        for (int i = 0; i < 300 && !listsExactly(folder, name); ++i)
            Sleep(100);
        return listsExactly(folder, name);
    }
    using NtCreateFileFn = LONG(NTAPI *)(PHANDLE, ACCESS_MASK, POBJECT_ATTRIBUTES, PIO_STATUS_BLOCK,
                                         PLARGE_INTEGER, ULONG, ULONG, ULONG, ULONG, PVOID, ULONG);
    static const auto ntCreateFile = reinterpret_cast<NtCreateFileFn>(
        reinterpret_cast<void *>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtCreateFile")));
    const std::wstring path = folder + L"\\" + name;
    std::wstring nt = L"\\??\\" + (path.compare(0, 4, L"\\\\?\\") == 0 ? path.substr(4) : path);
    UNICODE_STRING text;
    text.Buffer = nt.data();
    text.Length = static_cast<USHORT>(nt.size() * sizeof(wchar_t));
    text.MaximumLength = text.Length;
    OBJECT_ATTRIBUTES attrs;
    InitializeObjectAttributes(&attrs, &text, 0, nullptr, nullptr); // with case
    IO_STATUS_BLOCK io;
    HANDLE h = nullptr;
    const LONG status =
        ntCreateFile(&h, FILE_LIST_DIRECTORY | SYNCHRONIZE, &attrs, &io, nullptr,
                     FILE_ATTRIBUTE_NORMAL, FILE_SHARE_READ | FILE_SHARE_WRITE, FILE_CREATE,
                     FILE_DIRECTORY_FILE | FILE_SYNCHRONOUS_IO_NONALERT, nullptr, 0);
    if (status < 0)
        return false;
    CloseHandle(h);
    return listsExactly(folder, name);
}

// Sets a folder case-sensitive where the system can (Windows with that feature); under wine
// every folder on the Unix side keeps case already.
bool keepsCase(const std::wstring &folder)
{
    if (qztest::isWine())
        return true;
    HANDLE h = CreateFileW(folder.c_str(), FILE_WRITE_ATTRIBUTES,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return false;
    ULONG flags = 1; // FILE_CS_FLAG_CASE_SENSITIVE_DIR
    const BOOL done =
        SetFileInformationByHandle(h, static_cast<FILE_INFO_BY_HANDLE_CLASS>(71), &flags,
                                   sizeof flags); // FileCaseSensitiveInfo
    CloseHandle(h);
    return done != 0;
}

// What the system gives the folder at path as its identity, for the record: the volume's serial
// number and the file index (GetFileInformationByHandle), and FileIdInfo's 64-bit serial and
// 128-bit id or its error.
std::string identityText(const std::wstring &path)
{
    HANDLE h = CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return "cannot be opened: error " + std::to_string(GetLastError());
    char text[256];
    BY_HANDLE_FILE_INFORMATION info{};
    std::string out;
    if (GetFileInformationByHandle(h, &info)) {
        snprintf(text, sizeof text, "serial %08lx index %08lx%08lx",
                 static_cast<unsigned long>(info.dwVolumeSerialNumber),
                 static_cast<unsigned long>(info.nFileIndexHigh),
                 static_cast<unsigned long>(info.nFileIndexLow));
        out = text;
    } else {
        out = "GetFileInformationByHandle: error " + std::to_string(GetLastError());
    }
    // FILE_ID_INFO and FileIdInfo, which the Windows 7 headers lack.
    struct {
        ULONGLONG serial;
        BYTE id[16];
    } wide{};
    if (GetFileInformationByHandleEx(h, static_cast<FILE_INFO_BY_HANDLE_CLASS>(18), &wide,
                                     sizeof wide)) {
        snprintf(text, sizeof text, "; FileIdInfo serial %016llx id ",
                 static_cast<unsigned long long>(wide.serial));
        out += text;
        for (int i = 15; i >= 0; --i) {
            snprintf(text, sizeof text, "%02x", wide.id[i]);
            out += text;
        }
    } else {
        out += "; FileIdInfo: error " + std::to_string(GetLastError());
    }
    CloseHandle(h);
    return out;
}

// Two folders whose names differ only in case (ASCII, and the code page's own letters), side by
// side in a folder that keeps case, on a drive and on a share: each is its own, and a program of
// the one never runs as the other's, whatever the form of either name. The server folder's own
// program runs.
TEST_F(CodePageGate, FoldersThatDifferOnlyInCaseAreTwo)
{
    const fs::path driveFolder = dir / L"drive";
    ASSERT_TRUE(fs::create_directory(driveFolder));
    if (!keepsCase(driveFolder.wstring()))
        GTEST_SKIP() << "no folder here keeps case";
    const qztest::ScratchDrive drive(driveFolder.wstring());
    ASSERT_NE(drive.letter(), 0) << "no drive letter could be had";
    const std::string m(1, static_cast<char>(drive.letter()));
    const std::wstring id = std::to_wstring(GetCurrentProcessId());
    const qztest::ScratchShare share(L"qzcase" + id, (dir / L"share").wstring());
    const bool shared = !share.root().empty() && keepsCase(share.folder());
    const std::string s = shared ? inCodePageOrNone(share.root().substr(2)) : "";

    const struct {
        const char *what;
        std::wstring upper;
        std::wstring lower;
    } pairs[] = {
        {"ASCII", L"CasePairA", L"casepaira"},
        {"E acute", L"CasePair\u00c9", L"CasePair\u00e9"},
        {"sigma", L"CasePair\u03a3", L"CasePair\u03c3"},
        {"zhe", L"CasePair\u0416", L"CasePair\u0436"},
    };
    const fs::path mark = dir / "ran";
    setEnv("DARI_STUB_MARK", mark.string());
    int tried = 0;
    for (const auto &p : pairs) {
        const std::string upper = inCodePageOrNone(p.upper);
        const std::string lower = inCodePageOrNone(p.lower);
        if (upper.empty() || lower.empty())
            continue;
        SCOPED_TRACE(p.what);
        struct Place {
            std::wstring folder; // where the pair is made, as the test's own calls name it
            std::string plain;   // its root, as the site names it
            std::string prefixed;
        };
        std::vector<Place> places = {
            {driveFolder.wstring(), m + ":\\", "\\\\?\\" + m + ":\\"},
        };
        if (shared)
            places.push_back({share.folder(), "\\\\" + s + "\\", "\\\\?\\UNC\\" + s + "\\"});
        for (const Place &place : places) {
            for (const std::wstring &name : {p.upper, p.lower}) {
                ASSERT_TRUE(makeFolderAsNamed(place.folder, name))
                    << "the folder keeps no second name that differs only in case";
                fs::copy_file(built(QZ_DARI_STUB),
                              fs::path(place.folder + L"\\" + name) / "dari.exe");
            }
            ASSERT_NE(identityText(place.folder + L"\\" + p.upper),
                      identityText(place.folder + L"\\" + p.lower))
                << "the system opens one folder by both names";
            for (const bool serverUpper : {true, false})
                for (const bool setPrefixed : {false, true})
                    for (const bool namedPrefixed : {false, true}) {
                        const std::string server = serverUpper ? upper : lower;
                        const std::string decoy = serverUpper ? lower : upper;
                        const std::string set =
                            (setPrefixed ? place.prefixed : place.plain) + server;
                        const std::string own =
                            (namedPrefixed ? place.prefixed : place.plain) + server + "\\dari.exe";
                        const std::string other =
                            (namedPrefixed ? place.prefixed : place.plain) + decoy + "\\dari.exe";
                        SCOPED_TRACE(set + " " + other);
                        setParam(QZM_SERVERDIR, set.c_str());
                        fs::remove(mark);
                        const std::string said = failedStartOf(set, other);
                        EXPECT_FALSE(fs::exists(mark)) << "the decoy ran";
                        EXPECT_NE(said.find("<" + other + "> is not a program of QZM_SERVERDIR <" +
                                            set + ">; not run"),
                                  std::string::npos)
                            << said;
                        std::string program = own;
                        char *argv[] = {program.data(), nullptr};
                        dariOutput out{0, nullptr};
                        clearLog();
                        EXPECT_EQ(getEData(&out, argv), 0) << whyNotRun();
                        EXPECT_EQ(trimmed(out.data), "dari");
                        free(out.data);
                        tried++;
                    }
        }
    }
    std::printf("%d folder pairs and forms in code page %u\n", tried, GetACP());
}

// A server folder's name in the code page's own characters, with blanks in it.
std::wstring serverFolderName()
{
    for (const wchar_t *name : {L"Dossier \u00c9lev\u00e9 Serveur", L"\u80fd\u8868 Serveur"})
        if (!inCodePageOrNone(name).empty())
            return name;
    return L"Dossier Serveur";
}

// A folder link of the test's own: under wine a Unix link (which wine follows as a folder link;
// its names are ASCII), on Windows a junction. Removed at its end: a tree's removal would go
// through it.
class FolderLink
{
  public:
    explicit FolderLink(const std::wstring &at) : at_(at) {}
    ~FolderLink()
    {
        if (qztest::isWine())
            runUnixShell(L"rm -f -- '" + qztest::unixName(at_) + L"'");
        else
            RemoveDirectoryW(at_.c_str());
        // A Unix program gives no handle to wait on: the link is looked for until it is gone.
        for (int i = 0; i < 300 && GetFileAttributesW(at_.c_str()) != INVALID_FILE_ATTRIBUTES; ++i)
            Sleep(100);
    }
    FolderLink(const FolderLink &) = delete;
    FolderLink &operator=(const FolderLink &) = delete;
    const std::wstring &path() const { return at_; }

    // Points the link at target: true once it leads there.
    bool pointAt(const std::wstring &target) const
    {
        if (qztest::isWine()) {
            if (!runUnixShell(L"ln -sfn -- '" + qztest::unixName(target) + L"' '" +
                              qztest::unixName(at_) + L"'"))
                return false;
        } else if (!junction(target)) {
            return false;
        }
        // A Unix program gives no handle to wait on: where the link leads is looked at.
        for (int i = 0; i < 300 && identityText(at_) != identityText(target); ++i)
            Sleep(100);
        return identityText(at_) == identityText(target);
    }

  private:
    bool junction(const std::wstring &target) const
    {
        CreateDirectoryW(at_.c_str(), nullptr);
        HANDLE h = CreateFileW(at_.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                               FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
        if (h == INVALID_HANDLE_VALUE)
            return false;
        // A mount point's reparse data: its tag and length, then the offsets and lengths of the
        // substitute and print names, and the two names, each ended by a null.
        const std::wstring sub = L"\\??\\" + target;
        const size_t subBytes = sub.size() * sizeof(wchar_t);
        const size_t printBytes = target.size() * sizeof(wchar_t);
        std::vector<BYTE> data(16 + subBytes + printBytes + 2 * sizeof(wchar_t), 0);
        const DWORD tag = IO_REPARSE_TAG_MOUNT_POINT;
        const USHORT sizes[] = {static_cast<USHORT>(data.size() - 8),
                                0,
                                0,
                                static_cast<USHORT>(subBytes),
                                static_cast<USHORT>(subBytes + sizeof(wchar_t)),
                                static_cast<USHORT>(printBytes)};
        memcpy(data.data(), &tag, sizeof tag);
        memcpy(data.data() + 4, sizes, sizeof sizes);
        memcpy(data.data() + 16, sub.c_str(), subBytes + sizeof(wchar_t));
        memcpy(data.data() + 16 + subBytes + sizeof(wchar_t), target.c_str(),
               printBytes + sizeof(wchar_t));
        DWORD got = 0;
        const BOOL done =
            DeviceIoControl(h, FSCTL_SET_REPARSE_POINT, data.data(),
                            static_cast<DWORD>(data.size()), nullptr, 0, &got, nullptr);
        CloseHandle(h);
        return done != 0;
    }

    std::wstring at_;
};

// The server folder's name in two folders a and b, its programs in a's and decoys of the same
// names in b's (dari.exe, run.bat and run.cmd: the decoys print "zavoz"), and two ways to a's on
// the caller's spelling that can be led to b's: a drive letter mapped at a, and a folder link
// pointed at a.
class TwoFolders
{
  public:
    explicit TwoFolders(const fs::path &dir)
        : name_(serverFolderName()), a(holding(dir / L"a", name_)), b(holding(dir / L"b", name_)),
          drive_(a.wstring()), link_((dir / L"lnk2").wstring())
    {
        fs::copy_file(built(QZ_DARI_STUB), a / name_ / L"dari.exe");
        fs::copy_file(built(QZ_ZAVOZ_STUB), b / name_ / L"dari.exe");
        for (const wchar_t *script : {L"run.bat", L"run.cmd"}) {
            writeScript(a / name_ / script, "dari");
            writeScript(b / name_ / script, "zavoz");
        }
        if (drive_.letter() == 0 || !link_.pointAt(a.wstring()))
            return;
        const std::string n = inCodePageOrNone(name_);
        const std::string m(1, static_cast<char>(drive_.letter()));
        ways = {
            {"a drive letter", m + ":\\" + n, m + ":\\" + n,
             [this](const fs::path &to) { return drive_.repoint(to.wstring()); }},
            {"a folder link", inCodePageOrNone((a / name_).wstring()),
             inCodePageOrNone(link_.path()) + "\\" + n,
             [this](const fs::path &to) { return link_.pointAt(to.wstring()); }},
        };
    }
    TwoFolders(const TwoFolders &) = delete;
    TwoFolders &operator=(const TwoFolders &) = delete;

    struct Way {
        const char *what;
        std::string serverDir;
        std::string folder; // the programs', through the way
        std::function<bool(const fs::path &)> pointAt;
    };

  private:
    // root, made with the folder name in it.
    static fs::path holding(const fs::path &root, const std::wstring &name)
    {
        fs::create_directories(root / name);
        return root;
    }

    const std::wstring name_;

  public:
    const fs::path a;
    const fs::path b;
    std::vector<Way> ways; // empty where no drive letter or folder link could be had

  private:
    // A command script that prints its word and then its arguments.
    static void writeScript(const fs::path &at, const char *word)
    {
        std::ofstream out(at, std::ios::binary);
        out << "@echo " << word << " %*\r\n";
    }

    qztest::ScratchDrive drive_;
    FolderLink link_;
};

// Between the check of the program's folder and the program's open, the way to it is led to
// another folder that holds a decoy under the program's name: the drive letter mapped there, or
// a folder link on the way pointed there (as the one who may change either could). The decoy
// never runs: the program is opened in the folder judged and started as the file held, so the
// server folder's program runs wherever the way leads by then.
TEST_F(CodePageGate, AWayChangedAfterTheCheckRunsNothingFromElsewhere)
{
    TwoFolders folders(dir);
    ASSERT_FALSE(folders.ways.empty()) << "no drive letter or folder link could be had";
    const fs::path &a = folders.a;
    const fs::path &b = folders.b;
    const WayChange<fs::path> cases[] = {
        {"led to another folder after the check", &b, nullptr, true},
        {"led there and back before the program's check", &b, &a, true},
        {"led to another folder after the open", nullptr, &b, true},
    };
    for (const auto &w : folders.ways)
        for (const auto &c : cases) {
            SCOPED_TRACE(std::string(w.what) + ", " + c.what);
            ASSERT_TRUE(w.pointAt(a));
            setParam(QZM_SERVERDIR, w.serverDir.c_str());
            expectStartWithWayChanged<fs::path>(w.folder + "\\dari.exe", w.pointAt, c);
        }
}

// Once the gate has passed a program or a command script, the way to it on the caller's spelling
// is led to another folder that holds a decoy under each name (the drive letter mapped there, a
// folder link on the way pointed there): before the start, and there and back around the
// system's creation of the process. A program is started by the caller's name where it still
// leads to the held file, else by the system's name of that file, and the process is checked
// against the held file by the file it runs, so the decoy never runs: the server folder's runs, or
// one line says that what was started is not that file. A script is read by the caller's name,
// which the start looks at last: one that leads elsewhere then is refused in one line.
TEST_F(CodePageGate, AWayChangedAroundTheStartRunsNothingFromElsewhere)
{
    TwoFolders folders(dir);
    ASSERT_FALSE(folders.ways.empty()) << "no drive letter or folder link could be had";
    const fs::path &a = folders.a;
    const fs::path &b = folders.b;
    const struct {
        const char *what;
        int away; // the step after which the way leads to the other folder
        int back; // and the step after which it leads back (0: it stays)
        bool scripts;
    } changes[] = {
        {"led elsewhere after the gate's last check", EXTPROG_GATE_PASSED, 0, true},
        {"led there and back around the start", EXTPROG_GATE_PASSED, EXTPROG_PROCESS_CREATED, true},
        {"led there and back between the start's name and the process", EXTPROG_PROCESS_STARTING,
         EXTPROG_PROCESS_CREATED, false},
    };
    extprogSetGateStep_(gateStep);
    for (const auto &w : folders.ways)
        for (const auto &c : changes)
            for (const char *program : {"dari.exe", "run.bat", "run.cmd"}) {
                const bool script = strcmp(program, "dari.exe") != 0;
                if (!c.scripts && script)
                    continue;
                std::string path = w.folder + "\\" + program;
                SCOPED_TRACE(std::string(w.what) + ", " + c.what + ": " + path);
                ASSERT_TRUE(w.pointAt(a));
                setParam(QZM_SERVERDIR, w.serverDir.c_str());
                atGateStep = [&](int step) {
                    if (step == c.away) {
                        ASSERT_TRUE(w.pointAt(b));
                    } else if (step == c.back) {
                        ASSERT_TRUE(w.pointAt(a));
                    }
                };
                char *argv[] = {path.data(), nullptr};
                const auto [rc, text] = dariData(argv);
                atGateStep = nullptr;
                std::printf("%s, %s: %s: %s\n", w.what, c.what, program,
                            rc == 0           ? text.c_str()
                            : lines().empty() ? "failed, nothing said"
                                              : lines()[0].c_str());
                EXPECT_EQ(text.find("zavoz"), std::string::npos) << "the decoy ran";
                if (script) {
                    EXPECT_NE(rc, 0);
                    ASSERT_FALSE(lines().empty());
                    EXPECT_NE(lines()[0].find("no longer leads to the script held; start refused"),
                              std::string::npos)
                        << logged();
                    continue;
                }
                if (rc == 0) {
                    EXPECT_EQ(text, "dari");
                    EXPECT_EQ(lines().size(), 0u) << logged();
                    continue;
                }
                ASSERT_FALSE(lines().empty());
                EXPECT_NE(lines()[0].find("is not the program file that was checked; not run"),
                          std::string::npos)
                    << whyNotRun();
            }
}

// What remains for scripts (the README says so): a script is read by its interpreter by the
// caller's name, so a way led elsewhere once the start has looked at that name last, as the
// interpreter is started, runs the script it then names. A program is checked by the file it
// runs: the other folder's is ended before any of its code runs.
TEST_F(CodePageGate, AScriptsWayChangedAfterItsLastLookRunsWhatItThenNames)
{
    TwoFolders folders(dir);
    ASSERT_FALSE(folders.ways.empty()) << "no drive letter or folder link could be had";
    extprogSetGateStep_(gateStep);
    for (const auto &w : folders.ways)
        for (const char *program : {"dari.exe", "run.bat"}) {
            std::string path = w.folder + "\\" + program;
            SCOPED_TRACE(std::string(w.what) + ": " + path);
            ASSERT_TRUE(w.pointAt(folders.a));
            setParam(QZM_SERVERDIR, w.serverDir.c_str());
            atGateStep = [&](int step) {
                if (step == EXTPROG_PROCESS_STARTING) {
                    ASSERT_TRUE(w.pointAt(folders.b));
                }
            };
            char *argv[] = {path.data(), nullptr};
            const auto [rc, text] = dariData(argv);
            atGateStep = nullptr;
            if (strcmp(program, "run.bat") == 0) {
                EXPECT_EQ(rc, 0) << logged();
                EXPECT_EQ(text, "zavoz");
                continue;
            }
            EXPECT_NE(rc, 0);
            EXPECT_EQ(text.find("zavoz"), std::string::npos) << "the decoy ran";
            ASSERT_FALSE(lines().empty());
            EXPECT_NE(lines()[0].find("is not the program file that was checked; not run"),
                      std::string::npos)
                << whyNotRun();
        }
}

// The server folder as a site installs it, a link to the version it runs ("app\srv" leads to
// "ver\v1\srv") with the site's files beside the link ("app\etc\conf.txt"), named through that
// link on a drive, through a mapped letter and through a share: a program that looks for
// "..\etc\conf.txt" from its own module name, and a script from its "%~dp0", find it there, as
// they are started by the names the caller gave.
TEST_F(CodePageGate, AProgramBehindALinkFindsItsNeighbours)
{
    const fs::path site = dir / L"site";
    const qztest::ScratchShare share(L"qzsite" + std::to_wstring(GetCurrentProcessId()),
                                     (dir / L"share").wstring());
    // A layout in root (as the test's own calls name it); its link removed at the scope's end.
    std::vector<std::unique_ptr<FolderLink>> links;
    auto layout = [&](const std::wstring &root) {
        fs::create_directories(fs::path(root) / L"ver" / L"v1" / L"srv");
        fs::create_directories(fs::path(root) / L"app" / L"etc");
        std::ofstream(fs::path(root) / L"app" / L"etc" / L"conf.txt") << "conf\n";
        const fs::path srv = fs::path(root) / L"ver" / L"v1" / L"srv";
        fs::copy_file(built(QZ_DARI_STUB), srv / L"dari.exe");
        for (const wchar_t *script : {L"run.bat", L"run.cmd"})
            std::ofstream(srv / script, std::ios::binary)
                << "@if exist \"%~dp0..\\etc\\conf.txt\" (echo conf %~dp0) else (echo no conf "
                   "%~dp0)\r\n";
        links.push_back(std::make_unique<FolderLink>(root + L"\\app\\srv"));
        return links.back()->pointAt(srv.wstring());
    };
    ASSERT_TRUE(layout(site.wstring())) << "no folder link could be made";
    const qztest::ScratchDrive drive(site.wstring());
    std::vector<std::pair<const char *, std::string>> ways = {
        {"a drive's folder", inCodePageOrNone((site / L"app" / L"srv").wstring())}};
    if (drive.letter() != 0)
        ways.push_back(
            {"a mapped letter", std::string(1, static_cast<char>(drive.letter())) + ":\\app\\srv"});
    if (!share.root().empty() && layout(share.folder()))
        ways.push_back({"a share", inCodePageOrNone(share.root()) + "\\app\\srv"});
    setEnv("DARI_STUB_MODE", "beside");
    for (const auto &[what, serverDir] : ways) {
        setParam(QZM_SERVERDIR, serverDir.c_str());
        for (const char *program : {"dari.exe", "run.bat", "run.cmd"}) {
            // Wine names a program started from a share "UNC\..." to itself, held or not.
            const bool script = strcmp(program, "dari.exe") != 0;
            if (!script && qztest::isWine() && strcmp(what, "a share") == 0)
                continue;
            std::string path = serverDir + "\\" + program;
            SCOPED_TRACE(std::string(what) + ": " + path);
            char *argv[] = {path.data(), nullptr};
            const auto [rc, text] = dariData(argv);
            EXPECT_EQ(rc, 0) << whyNotRun();
            const std::string expected =
                strcmp(program, "dari.exe") == 0 ? path + " conf" : "conf " + serverDir + "\\";
            EXPECT_EQ(text, expected);
        }
    }
}

// QZM_SERVERDIR with a blank, or a dot and a blank, at its end, which the system drops from a
// path's last name, on a drive's folder and through a drive letter: the folder the system opens
// for it is the server folder, and its programs named in it run. Named through the name with the
// blank before a separator, which the system keeps, they are another folder's.
TEST_F(CodePageGate, ASettingEndingInABlankRunsTheProgramsOfTheFolderItOpens)
{
    const std::wstring name = serverFolderName();
    const fs::path folder = dir / name;
    ASSERT_TRUE(fs::create_directory(folder));
    installSitePrograms(folder.wstring());
    const qztest::ScratchDrive drive(dir.wstring());
    ASSERT_NE(drive.letter(), 0) << "no drive letter could be had";
    const std::string n = inCodePageOrNone(name);
    const std::string m(1, static_cast<char>(drive.letter()));
    for (const std::string &base : {inCodePageOrNone(folder.wstring()), m + ":\\" + n})
        for (const char *end : {" ", ". "}) {
            const std::string setting = base + end;
            SCOPED_TRACE(setting);
            setParam(QZM_SERVERDIR, setting.c_str());
            expectProgramsNamedInRun(base + "\\", true);
            const std::string said = failedStartOf(setting, base + " \\dari.exe");
            EXPECT_NE(said.find("is not a program of QZM_SERVERDIR <" + setting + ">; not run"),
                      std::string::npos)
                << said;
        }
}

// One folder reached through a drive letter and through a share (and the drive that holds the
// share's folder) is one folder: the system gives it one identity. The figures are printed for
// the record.
TEST_F(CodePageGate, OneFolderByItsDriveAndItsShareIsOne)
{
    const std::wstring id = std::to_wstring(GetCurrentProcessId());
    const qztest::ScratchShare share(L"qzboth" + id, (dir / L"share").wstring());
    if (share.root().empty())
        GTEST_SKIP() << "no share of this host could be made";
    installSitePrograms(share.folder());
    const qztest::ScratchDrive drive(share.folder());
    ASSERT_NE(drive.letter(), 0) << "no drive letter could be had";
    const std::string m(1, static_cast<char>(drive.letter()));
    const std::string s = inCodePageOrNone(share.root());
    const std::string held = inCodePageOrNone(share.folder());
    ASSERT_FALSE(s.empty() || held.empty());
    const std::string forms[] = {m + ":\\", s + "\\", held + "\\",
                                 "\\\\?\\UNC\\" + s.substr(2) + "\\"};
    for (const std::string &f : forms) {
        std::wstring w(f.size(), L'\0');
        w.resize(MultiByteToWideChar(CP_ACP, 0, f.data(), static_cast<int>(f.size()), w.data(),
                                     static_cast<int>(w.size())));
        std::printf("%s: %s\n", f.c_str(), identityText(w).c_str());
    }
    for (const std::string &set : forms)
        for (const std::string &named : forms) {
            SCOPED_TRACE(set + " " + named);
            EXPECT_EQ(extprogSameDir_(named.c_str(), set.c_str()), 1) << qzLastRefusal_();
            // (Wine's command interpreter takes no script on a share: dari and zadaz.)
            setParam(QZM_SERVERDIR, set.c_str());
            expectProgramsNamedInRun(named, false);
        }
    // A folder below it is another.
    EXPECT_EQ(extprogSameDir_((m + ":\\sub").c_str(), (s + "\\").c_str()), 0);
}

// A server directory given with "\\?\", the only way past 260 characters, short and long and in
// the code page's own text: its command script is found and run with its arguments, and so is
// its program where the system starts one (under wine CreateProcess takes none past 260).
TEST_F(CodePageGate, APrefixedServerDirectoryRunsItsPrograms)
{
    const std::wstring prefix = L"\\\\?\\";
    const std::wstring stub = fs::path(built(QZ_DARI_STUB)).wstring();
    for (const size_t length : {60, 300, 600}) {
        SCOPED_TRACE(length);
        std::wstring folder = (dir / (L"caf\u00e9" + std::to_wstring(length))).wstring();
        ASSERT_TRUE(CreateDirectoryW((prefix + folder).c_str(), nullptr));
        while (folder.size() + 101 <= length) {
            folder += L"\\" + std::wstring(100, L'd');
            ASSERT_TRUE(CreateDirectoryW((prefix + folder).c_str(), nullptr));
        }
        const std::wstring server = prefix + folder;
        writeEGroupScript(server);
        const std::string given = inCodePageOrNone(server);
        if (given.empty())
            GTEST_SKIP() << "code page " << GetACP() << " has no characters for the folder";
        setParam(QZM_SERVERDIR, given.c_str());
        clearLog();
        char *members = runEGroup("-u", "grp1", nullptr);
        EXPECT_EQ(trimmed(members), "egroup.bat -u grp1") << whyNotRun();
        free(members);
        if (folder.size() + sizeof "\\dari.exe" > MAX_PATH)
            continue;
        ASSERT_TRUE(CopyFileW(stub.c_str(), (server + L"\\dari.exe").c_str(), FALSE));
        const RunResult r = run(runDari, nullptr);
        EXPECT_EQ(r.rc, 0) << whyNotRun();
        EXPECT_EQ(r.out, "dari");
    }
}
#endif

} // namespace
