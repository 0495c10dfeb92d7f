// Remote copy: copy arguments, copies local to remote, remote to local and local to local
// through the fake file server, failures that must not pass for success, and the directory
// helpers.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "base/net/hostrev.h"
#include "base/port/port_identity.h"
#include "base/rexec/rcopy.h"
#include "base/rexec/rfile.h"
#include "base/runtime/errors.h"
#include "base/runtime/util.h"
#include "res_support.h"

#if !defined(_WIN32)
#include <unistd.h>

#include "tests/spareuser.h"
#endif

namespace
{

std::string slurp(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

class CopyTest : public ResTest
{
  protected:
    void SetUp() override
    {
        ResTest::SetUp();
        setEnvVar_("VIRTUAL_HOSTNAME", "localbox.example.com");
        for (const char *n : {"localbox", "localbox.example.com"})
            hosttest::dns.names[n] = {"localbox.example.com", {"127.0.0.1"}};
        const char *me = qz_getmyhostname2();
        ASSERT_NE(me, nullptr);
        local = me;
        hosttest::dns.names[local] = {local, {"127.0.0.1"}};
        buf.resize(XFER_BLOCK);
    }
    // A request from two copy arguments.
    int copy(const std::string &from, const std::string &to, int options = 0, int copyOpts = 0)
    {
        xferFileReq req{};
        initXferFileReq(&req);
        req.options = options;
        req.srcArg = strdup(from.c_str());
        req.dstArg = strdup(to.c_str());
        EXPECT_EQ(parseXferArg(from.c_str(), &req.srcUser, &req.srcHost, &req.srcPath), 0);
        EXPECT_EQ(parseXferArg(to.c_str(), &req.dstUser, &req.dstHost, &req.dstPath), 0);
        int cc = copyFile(&req, buf.data(), copyOpts);
        freeXferFileReq(&req);
        return cc;
    }
    std::string local;
    std::vector<char> buf;
};

} // namespace

TEST_F(CopyTest, CopyArgumentsSplitIntoUserHostAndPath)
{
    char me[40];
    ASSERT_EQ(getQZMUser_(me, sizeof me), 0);
    struct {
        const char *arg;
        const char *user, *host, *path;
    } cases[] = {
        {"hosta:/tmp/x", me, "hosta.example.com", "/tmp/x"},
        {"joe@hosta:/tmp/x", "joe", "hosta.example.com", "/tmp/x"},
        {"@hosta:/tmp/x", me, "hosta.example.com", "/tmp/x"},
        {"C:\\temp\\x", me, nullptr, "C:\\temp\\x"},
        {"hosta:\\\\srv\\share\\x", me, "hosta.example.com", "\\\\srv\\share\\x"},
        {"hosta:", me, nullptr, "hosta:"},
        {":x", me, nullptr, ":x"},
        {"unknown:/p", me, "unknown", "/p"},
    };
    for (const auto &c : cases) {
        char *u = nullptr, *h = nullptr, *p = nullptr;
        ASSERT_EQ(parseXferArg(c.arg, &u, &h, &p), 0) << c.arg;
        EXPECT_STREQ(u, c.user) << c.arg;
        EXPECT_STREQ(h, c.host != nullptr ? c.host : local.c_str()) << c.arg;
        EXPECT_STREQ(p, c.path) << c.arg;
        free(u);
        free(h);
        free(p);
    }
    char *u, *h, *p;
    EXPECT_EQ(parseXferArg("", &u, &h, &p), -1);
    EXPECT_EQ(parseXferArg(nullptr, &u, &h, &p), -1);
}

TEST_F(CopyTest, CopiesBothWaysAndLocally)
{
    QZ_NEEDS_RARU();
    std::string src = tmp("src.txt"), mid = tmp("mid.txt"), back = tmp("back.txt");
    std::string data(3 * XFER_BLOCK / 2, 'd');
    data += "end";
    std::ofstream(src, std::ios::binary) << data;
    ASSERT_EQ(copy(src, "hosta:" + mid), 0) << qzerrno;
    EXPECT_EQ(slurp(mid), data);
    std::ofstream(back) << "old contents";
    ASSERT_EQ(copy("hosta:" + mid, back), 0) << qzerrno;
    EXPECT_EQ(slurp(back), data);
    // Append to an existing destination.
    std::ofstream(back, std::ios::trunc) << "head:";
    ASSERT_EQ(copy("hosta:" + mid, back, XFER_APPEND), 0);
    EXPECT_EQ(slurp(back), "head:" + data);
    // Local to local, replacing and appending; no temporary file stays behind.
    std::string loc = tmp("loc.txt");
    std::ofstream(loc) << "x";
    ASSERT_EQ(copy(src, loc), 0);
    EXPECT_EQ(slurp(loc), data);
    ASSERT_EQ(copy(src, loc, XFER_APPEND), 0);
    EXPECT_EQ(slurp(loc), data + data);
    for (const auto &e : std::filesystem::directory_iterator(dir))
        EXPECT_EQ(e.path().filename().string().find(".qzrcp"), std::string::npos);
    // The same file on the local host: nothing copied, success.
    ASSERT_EQ(copy(src, src), 0);
    EXPECT_EQ(slurp(src), data);
}

TEST_F(CopyTest, FailuresAreFailures)
{
    QZ_NEEDS_RARU();
    std::string src = tmp("s.txt"), dst = tmp("d.txt");
    std::ofstream(src) << "payload";
    // A third host on both ends.
    EXPECT_EQ(copy("hosta:" + src, "hostb:" + dst), -1);
    EXPECT_EQ(qzerrno, QZE_FILE_SYS);
    // A read that fails half way leaves the destination as it was.
    std::ofstream(dst) << "keep me";
    ASSERT_GE(qz_ropen("hosta", src.c_str(), 0, 0), 0); // start the server
    fake.fileServer(0)->overRead(1);
    EXPECT_EQ(copy("hosta:" + src, dst), -1);
    EXPECT_EQ(slurp(dst), "keep me");
    fake.fileServer(0)->overRead(0);
    // Two users.
    EXPECT_EQ(copy(src, "joe@hosta:" + dst), -1);
    // A spool copy creates its destination exclusively.
    EXPECT_EQ(copy(src, "hosta:" + dst, 0, XFER_COPY_SPOOL), -1);
    EXPECT_EQ(qzerrno, QZE_FILE_SYS);
    xferFileReq req{};
    initXferFileReq(&req);
    EXPECT_EQ(doXferRcp(&req, 0), -1);
    EXPECT_EQ(doXferRcp(&req, XFER_COPY_SPOOL), -1);
}

TEST_F(CopyTest, ParentDirectoriesAndDirectoryRemoval)
{
    std::string a = tmp("a");
    EXPECT_EQ(makeParentDirs((a + "/b/c/file").c_str()), -1); // a is missing: two levels only
    std::filesystem::create_directories(a);
    EXPECT_EQ(makeParentDirs((a + "/b/c/file").c_str()), 0);
    EXPECT_TRUE(std::filesystem::is_directory(a + "/b/c"));
#if !defined(_WIN32)
    // Root makes the upper folder shared (sticky, open to all); anyone else makes it for
    // itself, as it would be refused to others anyway. The folder itself is its creator's only.
    using std::filesystem::perms;
    EXPECT_EQ(std::filesystem::status(a + "/b").permissions(),
              geteuid() == 0 ? perms::all | perms::sticky_bit : perms::owner_all);
    EXPECT_EQ(std::filesystem::status(a + "/b/c").permissions(), perms::owner_all);
#endif
    EXPECT_EQ(makeParentDirs((a + "/b/c/d/file").c_str()), 0);
    EXPECT_EQ(makeParentDirs("file"), 0);
    EXPECT_EQ(makeParentDirs(nullptr), -1);

    std::string r = tmp("r");
    std::filesystem::create_directories(r + "/empty");
    std::ofstream(r + "/f") << "x";
    EXPECT_EQ(removeDir(r.c_str()), 0);
    EXPECT_FALSE(std::filesystem::exists(r));
    std::filesystem::create_directories(r + "/full");
    std::ofstream(r + "/full/f") << "x";
    EXPECT_EQ(removeDir(r.c_str()), -1);
    EXPECT_EQ(removeDir(tmp("none").c_str()), -1);
#if !defined(_WIN32)
    // A link in the folder's place is no folder to empty: what it names stays whole.
    std::filesystem::create_directory_symlink(r + "/full", tmp("link"));
    EXPECT_EQ(removeDir(tmp("link").c_str()), -1);
    EXPECT_EQ(isFileExist((r + "/full/f").c_str()), 0);
    // Nor is another user's folder ours to empty.
    if (qztest::isRoot()) {
        ASSERT_EQ(chown((r + "/full").c_str(), qztest::kSpareUid, qztest::kSpareGid), 0);
        errno = 0;
        EXPECT_EQ(removeDir((r + "/full").c_str()), -1);
        EXPECT_EQ(errno, EPERM);
        EXPECT_EQ(isFileExist((r + "/full/f").c_str()), 0);
    }
#endif
    EXPECT_EQ(isFileExist((r + "/full/f").c_str()), 0);
    EXPECT_EQ(isFileExist(tmp("none").c_str()), -1);
}

#if !defined(_WIN32)
#include <sys/stat.h>
#include <unistd.h>

#include "tests/spareuser.h"

// A folder that another user made, could change or points to elsewhere is never taken for the
// caller's own; an upper folder of another user (sticky or not), or one that others may change
// without the sticky bit, is not used.
TEST_F(CopyTest, ParentFoldersOfOthersAreRefused)
{
    const bool root = qztest::isRoot();
    const uid_t other = root ? qztest::kSpareUid : geteuid();
    enum Kind { Missing, Dir, Link, File };
    struct {
        const char *what;
        Kind upper;
        mode_t upperMode;
        bool upperOthers;
        Kind leaf;
        mode_t leafMode;
        bool leafOthers;
        int rc;
        int err;
    } cases[] = {
        {"both made", Missing, 0, false, Missing, 0, false, 0, 0},
        {"own folder kept", Dir, 01777, false, Dir, 0700, false, 0, 0},
        {"folder open to others", Dir, 01777, false, Dir, 0777, false, -1, EEXIST},
        {"folder open to its group", Dir, 01777, false, Dir, 0770, false, -1, EEXIST},
        {"another user's folder", Dir, 01777, false, Dir, 0700, true, -1, EEXIST},
        {"a link in the folder's place", Dir, 01777, false, Link, 0, false, -1, EEXIST},
        {"a file in the folder's place", Dir, 01777, false, File, 0, false, -1, EEXIST},
        {"upper closed to others", Dir, 0755, false, Missing, 0, false, 0, 0},
        {"upper of another user, sticky", Dir, 01777, true, Missing, 0, false, -1, EPERM},
        {"upper of another user, sticky, own folder", Dir, 01777, true, Dir, 0700, false, -1,
         EPERM},
        {"upper of another user, open", Dir, 0777, true, Missing, 0, false, -1, EPERM},
        {"upper of another user, closed", Dir, 0755, true, Missing, 0, false, -1, EPERM},
        {"own upper open, not sticky", Dir, 0777, false, Missing, 0, false, -1, EPERM},
        {"a link in the upper's place", Link, 0, false, Missing, 0, false, -1, EPERM},
    };
    int n = 0;
    for (const auto &c : cases) {
        if ((c.upperOthers || c.leafOthers) && !root)
            continue; // giving a folder away needs root
        const std::string base = tmp("pf" + std::to_string(n++));
        const std::string upper = base + "/qzm_cmddir";
        const std::string leaf = upper + "/h.h.1.2";
        const std::string elsewhere = base + "/elsewhere";
        std::filesystem::create_directories(elsewhere);
        chmod(elsewhere.c_str(), 0700);
        auto place = [&](const std::string &path, Kind kind, mode_t mode, bool others) {
            if (kind == Dir) {
                ASSERT_EQ(mkdir(path.c_str(), 0700), 0);
                ASSERT_EQ(chmod(path.c_str(), mode), 0);
                if (others) {
                    ASSERT_EQ(chown(path.c_str(), other, other), 0);
                }
            } else if (kind == Link) {
                ASSERT_EQ(symlink(elsewhere.c_str(), path.c_str()), 0);
            } else if (kind == File) {
                std::ofstream(path) << "x";
            }
        };
        place(upper, c.upper, c.upperMode, c.upperOthers);
        place(leaf, c.leaf, c.leafMode, c.leafOthers);
        errno = 0;
        EXPECT_EQ(makeParentDirs((leaf + "/job").c_str()), c.rc) << c.what;
        if (c.rc != 0) {
            EXPECT_EQ(errno, c.err) << c.what;
            continue;
        }
        struct stat st;
        ASSERT_EQ(lstat(leaf.c_str(), &st), 0) << c.what;
        EXPECT_TRUE(S_ISDIR(st.st_mode)) << c.what;
        EXPECT_EQ(st.st_uid, geteuid()) << c.what;
        EXPECT_EQ(st.st_mode & 07777, 0700u) << c.what;
    }
}
#endif
