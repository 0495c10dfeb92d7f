// Spool-file copying: the host list, the spool directory from the batch parameters, copies on
// this host and on a spool host through the fake remote execution server, the spool host of a
// copy, removal.
#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "batch/submit/spool.h"
#include "base/env/confsvc.h"
#include "batch/submit/dariwork.h"
#include "submit_testutil.h"

#if !defined(_WIN32)
#include <unistd.h>
#endif

namespace fs = std::filesystem;

namespace
{

std::string slurp(const fs::path &p)
{
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

int sleeps = 0;
void countSleep(int)
{
    sleeps++;
}

class SpoolTest : public subtest::SubmitRoadTest
{
  protected:
    void SetUp() override
    {
        SubmitRoadTest::SetUp();
        sleeps = 0;
        spoolSetSleep_(countSleep);
        spoolRoot = dir / "spool";
        fs::create_directories(spoolRoot);
        source = dir / "data.in";
        std::ofstream(source, std::ios::binary) << "line 1\nline 2\n";
    }
    void TearDown() override
    {
        spoolSetSleep_(nullptr);
        SubmitRoadTest::TearDown();
    }
    fs::path spoolRoot;
    fs::path source;
};

TEST(StrList, PushRemoveCursorAndFree)
{
    strList *l = strListCreate();
    ASSERT_NE(l, nullptr);
    EXPECT_EQ(strListCurrent(l), nullptr);
    strListNode *a = strListPush(l, "a");
    strListNode *b = strListPush(l, "b");
    EXPECT_EQ(l->head, b); // new nodes in front
    EXPECT_EQ(strListCurrent(l), b);
    strListSetCursor(l, a);
    EXPECT_EQ(strListCurrent(l), a);
    EXPECT_EQ(strListRemove(l, a), 0);
    EXPECT_EQ(l->cursor, nullptr);
    EXPECT_EQ(strListCurrent(l), b);
    strListNode *stray = strNodeCreate("x");
    EXPECT_EQ(strListRemove(l, stray), -1);
    EXPECT_EQ(strNodeFree(stray), 0);
    EXPECT_EQ(strListPush(l, nullptr), nullptr);
    EXPECT_EQ(strNodeCreate(nullptr), nullptr);
    EXPECT_EQ(strListFree(l), -1); // not empty
    EXPECT_EQ(strListDestroy(l), 0);
    EXPECT_EQ(strListDestroy(nullptr), -1);
    strList *empty = strListCreate();
    EXPECT_EQ(strListRemove(empty, nullptr), 0);
    EXPECT_EQ(strListFree(empty), 0);
}

TEST_F(SpoolTest, LocalCopyIsLaidOutByKindHostsTimeAndProcess)
{
    answerSpoolDir(("/unix/spool|  " + spoolRoot.string() + "\t").c_str());
    for (int option : {SPOOL_INPUT_FILE, SPOOL_COMMAND_FILE}) {
        time_t before = time(nullptr);
        spoolResult *r = copySpoolFile(source.string().c_str(), option);
        ASSERT_NE(r, nullptr) << qzberrno;
        EXPECT_EQ(r->srcPath, source.string());
        fs::path copy = r->spoolPath;
        EXPECT_EQ(slurp(copy), "line 1\nline 2\n");
        EXPECT_EQ(copy.filename(), "data.in");
        EXPECT_EQ(copy.parent_path().parent_path(),
                  spoolRoot / (option == SPOOL_INPUT_FILE ? "qzm_indir" : "qzm_cmddir"));
        std::string d = copy.parent_path().filename().string();
        std::string prefix = "localbox.example.com.localbox.example.com.";
        ASSERT_EQ(d.compare(0, prefix.size(), prefix), 0) << d;
        long long stamp = std::stoll(d.substr(prefix.size()));
        EXPECT_GE(stamp, before);
        EXPECT_EQ(d.substr(d.rfind('.') + 1), std::to_string(dariPid_()));
#if !defined(_WIN32)
        EXPECT_EQ(fs::status(copy).permissions() & fs::perms::all, fs::perms::owner_all);
#endif

        char *host = getSpoolHostBySpoolFile(r->spoolPath);
        ASSERT_NE(host, nullptr);
        EXPECT_STREQ(host, "localbox.example.com");
        std::string spooledDir = copy.parent_path().string();
        EXPECT_EQ(removeSpoolFile(host, spooledDir.c_str()), 0);
        EXPECT_FALSE(fs::exists(copy.parent_path()));
    }
    EXPECT_EQ(mbd.main().seenCount(QZBR_PARAM_INFO), 2);
}

#if !defined(_WIN32)
// Removing a copy that failed to submit: a link put in the copy's place is removed itself, never
// what it points to.
TEST_F(SpoolTest, RemovalOfALinkInTheCopysPlaceRemovesOnlyTheLink)
{
    const fs::path keep = dir / "keep";
    fs::create_directories(keep);
    std::ofstream(keep / "precious") << "x";
    const fs::path spooled = spoolRoot / "qzm_cmddir" / "localbox.example.com.h.1.2";
    fs::create_directories(spooled.parent_path());
    fs::create_directory_symlink(keep, spooled);
    EXPECT_EQ(removeSpoolFile("localbox", spooled.string().c_str()), 0);
    EXPECT_FALSE(fs::exists(fs::symlink_status(spooled)));
    EXPECT_TRUE(fs::exists(keep / "precious"));
}

// While a failed submission's copy is removed, another thread keeps swapping its folder for a
// link to a folder of the test's own and back: whichever it meets, nothing outside the spool
// folder goes.
TEST_F(SpoolTest, RemovalRacingALinkSwapTakesNothingOutsideTheFolder)
{
    const fs::path keep = dir / "keep";
    fs::create_directories(keep);
    const fs::path upper = spoolRoot / "qzm_cmddir";
    fs::create_directories(upper);
    const fs::path spooled = upper / "localbox.example.com.localbox.example.com.1.2";
    const fs::path aside = upper / "aside";
    const std::vector<std::string> kept = {"a", "b", "c", "d"};
    for (int round = 0; round < 300; round++) {
        for (const auto &name : kept)
            std::ofstream(keep / name) << "keep";
        fs::create_directory(spooled);
        for (const auto &name : kept)
            std::ofstream(spooled / name) << "spooled";
        std::atomic<bool> stop{false};
        std::thread swapper([&] {
            while (!stop) {
                if (rename(spooled.c_str(), aside.c_str()) != 0) {
                    std::this_thread::yield();
                    continue;
                }
                (void)!symlink(keep.c_str(), spooled.c_str());
                for (int i = 0; i < 20; i++)
                    std::this_thread::yield();
                unlink(spooled.c_str());
                (void)!rename(aside.c_str(), spooled.c_str());
            }
        });
        removeSpoolFile("localbox", spooled.c_str());
        stop = true;
        swapper.join();
        for (const auto &name : kept)
            ASSERT_EQ(slurp(keep / name), "keep") << name << " removed in round " << round;
        fs::remove_all(spooled);
        fs::remove_all(aside);
    }
}
#endif

TEST_F(SpoolTest, SourceChecksAndArguments)
{
    answerSpoolDir(spoolRoot.string().c_str());
    EXPECT_EQ(copySpoolFile(nullptr, 0), nullptr);
    EXPECT_EQ(qzberrno, QZBE_BAD_ARG);
    EXPECT_EQ(copySpoolFile("", 0), nullptr);
    EXPECT_EQ(copySpoolFile(source.string().c_str(), 2), nullptr);
    EXPECT_EQ(qzberrno, QZBE_BAD_ARG);
    EXPECT_EQ(copySpoolFile((dir / "missing").string().c_str(), 0), nullptr);
    EXPECT_EQ(qzberrno, QZBE_SPOOL_NO_SOURCE);
    EXPECT_EQ(copySpoolFile(dir.string().c_str(), 0), nullptr);
    EXPECT_EQ(qzberrno, QZBE_SPOOL_COPY);
    EXPECT_FALSE(fs::exists(spoolRoot / "qzm_indir"));

    // A relative path is taken from the current directory.
    fs::path was = fs::current_path();
    fs::current_path(dir);
    spoolResult *r = copySpoolFile("data.in", SPOOL_INPUT_FILE);
    fs::current_path(was);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(fs::path(r->srcPath), source);
}

TEST_F(SpoolTest, SpoolDirectoryFallsBackToDefaultThenTemporary)
{
    answerSpoolDir("");
    EXPECT_STREQ(findSpoolDir("any"), getTempDir_());
    EXPECT_NE(getParamInfo_(nullptr, nullptr, 0), nullptr) << qzberrno << " " << qzerrno;
    defaultSpoolDirPath = strdup(" /share/cluster ");
    EXPECT_STREQ(findSpoolDir("any"), "/share/cluster");
    answerSpoolDir("/only/unix");
    EXPECT_STREQ(findSpoolDir("any"), "/only/unix");
    // A failed query keeps the directory found before.
    mbd.main().fault(qzpeer::BatchFault::Close, -1, 0, QZBR_PARAM_INFO);
    EXPECT_STREQ(findSpoolDir("other"), "/only/unix");
    mbd.main().clear();
    answerSpoolDir("/u|/w");
    EXPECT_STREQ(findSpoolDir("any"), "/w");
    // A warning answer (16) is still a reply.
    mbd.main().setReply(QZBR_PARAM_INFO, QZBE_PARAM_WARNING, subtest::paramBody("/x|/y"));
    EXPECT_STREQ(findSpoolDir("any"), "/y");
}

TEST_F(SpoolTest, NameLengthLimitAndDroppedHost)
{
    answerSpoolDir(spoolRoot.string().c_str());
    std::string d = (spoolRoot / "x").string();
    std::string atLimit(SPOOL_NAME_MAX - d.size() - 1, 'n');
    testing::internal::CaptureStderr();
    EXPECT_EQ(
        copyFileToHost(source.string().c_str(), "localbox", d.c_str(), (atLimit + "n").c_str()),
        SPOOL_COPY_FAILURE);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Spool file name too long. The MAX length is 4094\n");
    // 4094 characters pass the length test (the file system may still refuse the name).
    testing::internal::CaptureStderr();
    copyFileToHost(source.string().c_str(), "localbox", d.c_str(), atLimit.c_str());
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");

    // The only host fails (no spool directory can be made under a file): dropped, and the next
    // copies give up at once until the list is rebuilt.
    std::ofstream(dir / "plainfile") << "x";
    answerSpoolDir((dir / "plainfile").string().c_str());
    EXPECT_EQ(copySpoolFile(source.string().c_str(), 0), nullptr);
    EXPECT_EQ(qzberrno, QZBE_SPOOL_COPY);
    int asked = mbd.main().seenCount(QZBR_PARAM_INFO);
    answerSpoolDir(spoolRoot.string().c_str());
    EXPECT_EQ(copySpoolFile(source.string().c_str(), 0), nullptr);
    EXPECT_EQ(mbd.main().seenCount(QZBR_PARAM_INFO), asked);
}

TEST_F(SpoolTest, TargetThatKeepsExistingIsRetriedABoundedNumberOfTimes)
{
    answerSpoolDir(spoolRoot.string().c_str());
    fs::path target = spoolRoot / "fixed" / "data.in";
    fs::create_directories(target.parent_path());
    std::ofstream(target) << "old";
    EXPECT_EQ(cpLocalFiles(source.string().c_str(), target.string().c_str()), SPOOL_COPY_EXISTS);
    EXPECT_EQ(slurp(target), "old");
    // Through the whole copy: a name that exists every time (same second, same process) is
    // tried again a bounded number of times, then the host is given up.
    time_t now = time(nullptr);
    for (time_t t = now; t < now + 40; t++) {
        fs::path d = spoolRoot / "qzm_indir" /
                     ("localbox.example.com.localbox.example.com." + std::to_string(t) + "." +
                      std::to_string(dariPid_()));
        fs::create_directories(d);
        std::ofstream(d / "data.in") << "taken";
    }
    EXPECT_EQ(copySpoolFile(source.string().c_str(), 0), nullptr);
    EXPECT_EQ(sleeps, SPOOL_EXISTS_RETRIES);
}

TEST_F(SpoolTest, SpoolHostOfACopyIsStoredNotGuessed)
{
    EXPECT_EQ(getSpoolHostBySpoolFile(nullptr), nullptr);
    EXPECT_EQ(qzberrno, QZBE_BAD_ARG);
    EXPECT_EQ(getSpoolHostBySpoolFile("nodir"), nullptr);
    // A directory this host named, with a spool host of a different number of dots.
    EXPECT_STREQ(
        getSpoolHostBySpoolFile("/s/qzm_indir/localbox.example.com.spool.b.c.d.1700000000.77/f"),
        "spool.b.c.d");
    EXPECT_EQ(getSpoolHostBySpoolFile("/s/qzm_indir/a.b.c.a.b.c.1700000000.77/f"), nullptr);
    EXPECT_EQ(qzberrno, QZBE_BAD_ARG);
}

TEST_F(SpoolTest, CopyToAnotherHostThroughItsFileServer)
{
    QZ_NEEDS_RARU();
    fs::path remoteDir = dir / "remote" / "qzm_indir" / "d1";
    std::string target = (remoteDir / "data.in").string();
    fs::create_directories(remoteDir); // the fake file server makes no directories
    int rc =
        copyFileToHost(source.string().c_str(), "hostb", remoteDir.string().c_str(), "data.in");
    ASSERT_EQ(rc, SPOOL_COPY_SUCCESS) << qzberrno;
    EXPECT_EQ(slurp(target), "line 1\nline 2\n");
    // A target that is already there is reported, not overwritten.
    EXPECT_EQ(
        cpRemoteFiles(source.string().c_str(), "hostb", remoteDir.string().c_str(), target.c_str()),
        SPOOL_COPY_EXISTS);
    // A target outside the named directory is refused at once.
    EXPECT_EQ(cpRemoteFiles(source.string().c_str(), "hostb", "/elsewhere", target.c_str()),
              SPOOL_COPY_FAILURE);
    EXPECT_EQ(removeSpoolFile("hostb", target.c_str()), 0);
    EXPECT_FALSE(fs::exists(target));
    EXPECT_EQ(removeSpoolFile("hostb", target.c_str()), -1);
    EXPECT_EQ(qzberrno, QZBE_SPOOL_REMOVE);
}

} // namespace

#if !defined(_WIN32)
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace
{

// An unprivileged user made for one test and removed with it.
struct TempUser {
    std::string name;
    uid_t uid = 0;
    gid_t gid = 0;
    bool made = false;
    explicit TempUser(const std::string &n) : name(n)
    {
        std::string cmd = "useradd -M -N -s /usr/sbin/nologin " + name + " >/dev/null 2>&1";
        made = system(cmd.c_str()) == 0;
        struct passwd *pw = made ? getpwnam(name.c_str()) : nullptr;
        if (pw != nullptr) {
            uid = pw->pw_uid;
            gid = pw->pw_gid;
        } else {
            made = false;
        }
    }
    ~TempUser()
    {
        if (made)
            (void)!system(("userdel " + name + " >/dev/null 2>&1").c_str());
    }
};

// Runs fn as the user in a child process: its result, or -1 when the child failed otherwise.
// With err, what the child wrote on its standard error stream.
int asUser(uid_t uid, gid_t gid, int (*fn)(const char *, const char *), const std::string &a,
           const std::string &b, std::string *err = nullptr)
{
    int out[2] = {-1, -1};
    if (err != nullptr && pipe(out) != 0)
        return -1;
    pid_t pid = fork();
    if (pid == 0) {
        if (err != nullptr && dup2(out[1], 2) < 0)
            _exit(99);
        if (setgroups(0, nullptr) != 0 || setgid(gid) != 0 || setuid(uid) != 0)
            _exit(99);
        umask(022);
        _exit(fn(a.c_str(), b.c_str()));
    }
    if (err != nullptr) {
        close(out[1]);
        err->clear();
        char buf[512];
        for (ssize_t n; pid > 0 && (n = read(out[0], buf, sizeof buf)) > 0;)
            err->append(buf, static_cast<size_t>(n));
        close(out[0]);
    }
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

int asUser(const TempUser &u, int (*fn)(const char *, const char *), const std::string &a,
           const std::string &b, std::string *err = nullptr)
{
    return asUser(u.uid, u.gid, fn, a, b, err);
}

// A fresh folder under the temporary directory for one test, removed with it.
struct SpoolSite {
    fs::path root;
    explicit SpoolSite(const std::string &name) : root(fs::temp_directory_path() / name)
    {
        fs::remove_all(root);
        fs::create_directories(root);
    }
    ~SpoolSite()
    {
        std::error_code ec;
        fs::remove_all(root, ec);
    }
};

// cpLocalFiles' result plus one, as an exit status.
int copyResultAsUser(const char *src, const char *dst)
{
    return cpLocalFiles(src, dst) + 1;
}

// A folder open to all and sticky, as a user who got there first would make it.
int makeStickyFolder(const char *path, const char *)
{
    return mkdir(path, 0700) == 0 && chmod(path, 01777) == 0 ? 0 : 1;
}

// A folder anyone may write, as another user would leave it for a victim's next copy.
int makeOpenFolder(const char *path, const char *)
{
    return mkdir(path, 0777) == 0 && chmod(path, 0777) == 0 ? 0 : 1;
}

int makeLink(const char *target, const char *link)
{
    return symlink(target, link) == 0 ? 0 : 1;
}

// 0 when the rename is refused.
int renameRefused(const char *from, const char *to)
{
    return rename(from, to) != 0 && (errno == EPERM || errno == EACCES) ? 0 : 1;
}

} // namespace

// The shared command folder of an ordinary user, made by hand open to all and sticky or made
// by that user's first copy where none existed, still takes that user's own copies, but root
// and a third user refuse it with a message that tells the site how to make it. A shared folder
// that root made serves every user side by side, each in a folder of the user's own.
TEST(SharedSpoolFolder, OnlyARootOwnedSharedFolderServesEveryone)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to create two unprivileged users";
    const std::string tag = std::to_string(getpid() % 100000);
    TempUser second("qzsp2_" + tag), third("qzsp3_" + tag);
    ASSERT_TRUE(second.made && third.made) << "useradd failed";
    const SpoolSite site("qzshared." + tag);
    const fs::path &root = site.root;
    // The site's spool folders, writable by everyone as the administrator sets them up.
    for (const char *spool : {"spool", "spool2", "spool3"}) {
        fs::create_directories(root / spool);
        ASSERT_EQ(chmod((root / spool).c_str(), 01777), 0);
    }
    ASSERT_EQ(chmod(root.c_str(), 0755), 0);
    const fs::path src = root / "job.sh";
    std::ofstream(src) << "echo spooled\n";
    ASSERT_EQ(chmod(src.c_str(), 0644), 0);

    const fs::path byHand = root / "spool" / "qzm_cmddir";
    const fs::path byCopy = root / "spool2" / "qzm_cmddir";
    ASSERT_EQ(asUser(second, makeStickyFolder, byHand.string(), ""), 0);
    for (const fs::path &upper : {byHand, byCopy}) {
        EXPECT_EQ(
            asUser(second, copyResultAsUser, src.string(), (upper / "own.1" / "job.sh").string()),
            SPOOL_COPY_SUCCESS + 1)
            << upper;
        EXPECT_EQ(slurp(upper / "own.1" / "job.sh"), "echo spooled\n") << upper;
    }
    // Made for the user alone where it was missing.
    struct stat st;
    ASSERT_EQ(lstat(byCopy.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, second.uid);
    EXPECT_EQ(st.st_mode & 07777, 0700u);

    const struct {
        const char *who;
        uid_t uid;
        gid_t gid;
    } later[] = {{"root", 0, 0}, {"third", third.uid, third.gid}};
    for (const fs::path &upper : {byHand, byCopy}) {
        for (const auto &u : later) {
            const fs::path leaf = upper / (std::string(u.who) + ".2");
            std::string err;
            EXPECT_EQ(asUser(u.uid, u.gid, copyResultAsUser, src.string(),
                             (leaf / "job.sh").string(), &err),
                      SPOOL_COPY_FAILURE + 1)
                << u.who << " in " << upper;
            EXPECT_FALSE(fs::exists(fs::symlink_status(leaf))) << u.who << " in " << upper;
            EXPECT_NE(err.find("<" + upper.string() + ">"), std::string::npos) << err;
            EXPECT_NE(err.find("owned by root with mode 01777"), std::string::npos) << err;
        }
    }

    // Root's first copy makes the shared folder open to all and sticky; then everyone spools.
    const fs::path shared = root / "spool3" / "qzm_cmddir";
    const struct {
        const char *who;
        uid_t uid;
        gid_t gid;
    } everyone[] = {
        {"root", 0, 0}, {"second", second.uid, second.gid}, {"third", third.uid, third.gid}};
    for (const auto &u : everyone)
        EXPECT_EQ(asUser(u.uid, u.gid, copyResultAsUser, src.string(),
                         (shared / (std::string(u.who) + ".3") / "job.sh").string()),
                  SPOOL_COPY_SUCCESS + 1)
            << u.who;
    ASSERT_EQ(lstat(shared.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 0u);
    EXPECT_EQ(st.st_mode & 07777, 01777u);
    for (const auto &u : everyone) {
        const fs::path leaf = shared / (std::string(u.who) + ".3");
        ASSERT_EQ(lstat(leaf.c_str(), &st), 0) << leaf;
        EXPECT_TRUE(S_ISDIR(st.st_mode)) << leaf;
        EXPECT_EQ(st.st_mode & 07777, 0700u) << leaf;
        EXPECT_EQ(st.st_uid, u.uid) << leaf;
        EXPECT_EQ(slurp(leaf / "job.sh"), "echo spooled\n") << leaf;
    }
    // The sticky shared folder: the third user cannot move the second one's folder away.
    EXPECT_EQ(
        asUser(third, renameRefused, (shared / "second.3").string(), (shared / "moved").string()),
        0);
    EXPECT_TRUE(fs::exists(shared / "second.3"));
}
#endif

#if !defined(_WIN32)
// Another user prepares the places a victim's command file would go: a folder under the
// victim's next name, a link in its place, a shared folder open to all but not sticky. None
// of them is used, nothing lands there, and both users still spool side by side.
TEST(SharedSpoolFolder, AnotherUsersPlacesAreNeverUsed)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to create two unprivileged users";
    const std::string tag = std::to_string(getpid() % 100000);
    TempUser victim("qzsv1_" + tag), other("qzsv2_" + tag);
    ASSERT_TRUE(victim.made && other.made) << "useradd failed";
    const SpoolSite site("qzplaces." + tag);
    const fs::path &root = site.root;
    for (const char *spool : {"spool", "spool2"}) {
        fs::create_directories(root / spool);
        ASSERT_EQ(chmod((root / spool).c_str(), 01777), 0);
    }
    ASSERT_EQ(chmod(root.c_str(), 0755), 0);
    const fs::path src = root / "job.sh";
    std::ofstream(src) << "echo mine\n";
    ASSERT_EQ(chmod(src.c_str(), 0644), 0);
    const fs::path shared = root / "spool" / "qzm_cmddir";
    const fs::path mine = shared / ("h.h.100." + tag);
    // The shared folder as the site makes it.
    fs::create_directories(shared);
    ASSERT_EQ(chmod(shared.c_str(), 01777), 0);
    ASSERT_EQ(asUser(victim, copyResultAsUser, src.string(), (mine / "job.sh").string()), 1);

    const fs::path premade = shared / ("h.h.101." + tag);
    const fs::path linked = shared / ("h.h.102." + tag);
    const fs::path lure = shared / ("lure." + tag);
    ASSERT_EQ(asUser(other, makeOpenFolder, premade.string(), ""), 0);
    ASSERT_EQ(asUser(other, makeOpenFolder, lure.string(), ""), 0);
    ASSERT_EQ(asUser(other, makeLink, lure.string(), linked.string()), 0);
    // Where the shared folder did not exist yet, the other user made it open and not sticky.
    const fs::path open = root / "spool2" / "qzm_cmddir";
    ASSERT_EQ(asUser(other, makeOpenFolder, open.string(), ""), 0);
    struct {
        fs::path target;
        int result; // cpLocalFiles' result
    } cases[] = {
        {premade / "job.sh", SPOOL_COPY_EXISTS},
        {linked / "job.sh", SPOOL_COPY_EXISTS},
        {open / ("h.h.103." + tag) / "job.sh", SPOOL_COPY_FAILURE},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(asUser(victim, copyResultAsUser, src.string(), c.target.string()), c.result + 1)
            << c.target;
        EXPECT_FALSE(fs::exists(fs::symlink_status(c.target))) << c.target;
    }
    EXPECT_TRUE(fs::is_empty(lure));
    EXPECT_TRUE(fs::is_empty(open));

    // Side by side in the good shared folder, each in a folder of the user's own.
    const fs::path theirs = shared / ("h.h.104." + tag);
    const fs::path mineNext = shared / ("h.h.105." + tag);
    EXPECT_EQ(asUser(other, copyResultAsUser, src.string(), (theirs / "job.sh").string()), 1);
    EXPECT_EQ(asUser(victim, copyResultAsUser, src.string(), (mineNext / "job.sh").string()), 1);
    for (const auto &[d, user] :
         {std::pair{mine, &victim}, std::pair{theirs, &other}, std::pair{mineNext, &victim}}) {
        struct stat st;
        ASSERT_EQ(lstat(d.c_str(), &st), 0) << d;
        EXPECT_TRUE(S_ISDIR(st.st_mode)) << d;
        EXPECT_EQ(st.st_mode & 07777, 0700u) << d;
        EXPECT_EQ(st.st_uid, user->uid) << d;
        EXPECT_EQ(slurp(d / "job.sh"), "echo mine\n") << d;
    }
}
#endif
