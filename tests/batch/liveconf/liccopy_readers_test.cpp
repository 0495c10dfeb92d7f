// Live reconfiguration's copies never let read anyone their source kept out: not through the
// group of a file they replace or of a setgid folder, nor through the mode of something that
// is not a regular file. A refused copy says why in the library's log and the error text.
#include <gtest/gtest.h>

#if !defined(_WIN32)
#include <pwd.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <iterator>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "base/runtime/log.h"
#include "base/runtime/log_internal.h"
#include "batch/liveconf/licctx.h"
#include "batch/liveconf/lichist.h"
#include "hiddenproc.h"
#include "liveconf_support.h"
#include "posixacl.h"
#include "spareuser.h"

namespace
{
// The file whose access list reads fail in this program, and with which errno (0: none).
struct {
    dev_t dev = 0;
    ino_t ino = 0;
    int err = 0;
} failedList;

bool listFails(const struct stat &st, const char *name)
{
    return failedList.err != 0 && name != nullptr && strcmp(name, "system.posix_acl_access") == 0 &&
           st.st_dev == failedList.dev && st.st_ino == failedList.ino;
}
} // namespace

extern "C" ssize_t fgetxattr(int fd, const char *name, void *value, size_t size) noexcept
{
    struct stat st;
    if (fstat(fd, &st) == 0 && listFails(st, name)) {
        errno = failedList.err;
        return -1;
    }
    return syscall(SYS_fgetxattr, fd, name, value, size);
}

namespace
{

namespace fs = std::filesystem;

// From now on every read of path's access list fails with err; an empty path, none.
void failListReadsOf(const fs::path &path, int err)
{
    struct stat st;
    failedList.err = 0;
    if (path.empty() || stat(path.c_str(), &st) != 0)
        return;
    failedList.dev = st.st_dev;
    failedList.ino = st.st_ino;
    failedList.err = err;
}

constexpr const char *kText = "Begin Host\nEnd Host\n";

std::vector<std::string> logSeen;
void logSink(int, const char *text)
{
    logSeen.push_back(text);
}

// True when user uid, a member of group gid only, can open path for reading.
bool readsAs(uid_t uid, gid_t gid, const fs::path &path)
{
    return qztest::asUser(uid, gid, [&] {
               FILE *f = fopen(path.c_str(), "r");
               if (f != nullptr)
                   fclose(f);
               return f != nullptr;
           }) == 0;
}

// The same for the spare user, a member of the spare group.
bool spareUserReads(const fs::path &path)
{
    return readsAs(qztest::kSpareUid, qztest::kSpareGid, path);
}

// Who a copy in the administrator's working folder is judged for.
struct Reader {
    const char *who;
    uid_t uid;
    gid_t gid;
};
std::vector<Reader> readersOf(uid_t admin, gid_t admins, uid_t named, uid_t outsider)
{
    return {{"the administrator", admin, admins},
            {"another administrator", qztest::kSpareUid, admins},
            {"the named reader", named, named},
            {"an outsider", outsider, outsider}};
}

// An engine run by root in a folder others may search.
class RootEngineTest : public livetest::EngineTest
{
  protected:
    void SetUp() override
    {
        if (!qztest::isRoot())
            GTEST_SKIP() << "needs root to act as another user";
        EngineTest::SetUp();
        ASSERT_EQ(chmod(dir_.c_str(), 0755), 0);
    }
};

class LicCopyReaders : public RootEngineTest
{
  protected:
    void SetUp() override
    {
        RootEngineTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        from_ = dir_ / "qzb.hosts";
        livetest::writeFile(from_, kText);
        ASSERT_EQ(chown(from_.c_str(), 0, 0), 0);
        ASSERT_EQ(chmod(from_.c_str(), 0640), 0);
        ASSERT_FALSE(spareUserReads(from_));
    }

    // A source of owner's whose list lets named read and keeps its group out (user::rw-
    // user:named:r-- group::--- mask::r-- other::---; the mode reads 0640): 0, else the errno
    // of setting the list.
    static int restrictedSource(const fs::path &source, uid_t owner, gid_t group, uid_t named)
    {
        livetest::writeFile(source, kText);
        if (chown(source.c_str(), owner, group) != 0)
            return errno;
        return qztest::setAccessList(source.string(), {{qztest::kAclUserObj, 6, 0},
                                                       {qztest::kAclUser, 4, named},
                                                       {qztest::kAclGroupObj, 0, 0},
                                                       {qztest::kAclMask, 4, 0},
                                                       {qztest::kAclOther, 0, 0}});
    }

    fs::path from_;
};

// Onto a file of the spare group, and into a setgid folder of that group (a new file and an
// existing one): the group's members read nothing. Root's copy keeps the source's group.
TEST_F(LicCopyReaders, AnotherGroupNeverReadsTheCopy)
{
    const fs::path plain = dir_ / "plain";
    const fs::path setgid = dir_ / "setgid";
    fs::create_directories(plain);
    fs::create_directories(setgid);
    ASSERT_EQ(chown(setgid.c_str(), 0, qztest::kSpareGid), 0);
    ASSERT_EQ(chmod(setgid.c_str(), 02755), 0);
    const fs::path onto = plain / "onto";
    livetest::writeFile(onto, "old\n");
    ASSERT_EQ(chown(onto.c_str(), 0, qztest::kSpareGid), 0);
    ASSERT_EQ(chmod(onto.c_str(), 0644), 0);
    const struct {
        const char *what;
        fs::path to;
    } cases[] = {{"onto a file of another group", onto},
                 {"new in a setgid folder of another group", setgid / "new"},
                 {"again in that setgid folder", setgid / "new"}};
    for (const auto &c : cases) {
        ASSERT_EQ(LiC_copyFile(from_.c_str(), c.to.c_str()), 0) << c.what;
        EXPECT_EQ(livetest::readFile(c.to), kText) << c.what;
        struct stat st;
        ASSERT_EQ(stat(c.to.c_str(), &st), 0) << c.what;
        EXPECT_TRUE(st.st_gid == 0 || (st.st_mode & 070) == 0) << c.what;
        EXPECT_EQ(st.st_mode & 07, 0u) << c.what;
        EXPECT_FALSE(spareUserReads(c.to)) << c.what;
    }
}

// A link to the null device is a configuration file on purpose; its copy gets a new private
// file's bits, not the device's 0666.
TEST_F(LicCopyReaders, ACopyOfTheNullDeviceIsPrivate)
{
    const fs::path link = dir_ / "qzb.users";
    fs::create_symlink("/dev/null", link);
    const fs::path to = dir_ / "qzb.users.copy";
    ASSERT_EQ(LiC_copyFile(link.c_str(), to.c_str()), 0);
    struct stat st;
    ASSERT_EQ(lstat(to.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_size, 0);
    EXPECT_EQ(st.st_mode & 077, 0u);
    EXPECT_FALSE(spareUserReads(to));
}

// Root working on the administrator's files in the administrator's own 0755 folder: the copy of
// a source they may read is made, stays the administrator's, and is readable by them.
TEST_F(LicCopyReaders, TheAdministratorsOwnFolderStillWorks)
{
    ASSERT_EQ(chmod(from_.c_str(), 0644), 0);
    const fs::path admin = dir_ / "admin";
    fs::create_directories(admin);
    ASSERT_EQ(chown(admin.c_str(), qztest::kSpareUid, qztest::kSpareGid), 0);
    const fs::path theirs = admin / "qzb.hosts";
    livetest::writeFile(theirs, "old\n");
    ASSERT_EQ(chown(theirs.c_str(), qztest::kSpareUid, qztest::kSpareGid), 0);
    ASSERT_EQ(chmod(theirs.c_str(), 0644), 0);
    ASSERT_EQ(LiC_copyFile(from_.c_str(), theirs.c_str()), 0);
    EXPECT_EQ(livetest::readFile(theirs), kText);
    struct stat st;
    ASSERT_EQ(stat(theirs.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, qztest::kSpareUid);
    EXPECT_TRUE(spareUserReads(theirs));
}

// A source of the administrator's whose list lets one named user read and keeps its group out
// (user::rw- user:x:r-- group::--- mask::r-- other::---; the mode reads 0640, the mask's r):
// no member of the group reads a copy or a backup, root's or the administrator's. The named
// reader is not carried over.
TEST_F(LicCopyReaders, AGroupItsListShutsOutReadsNoCopy)
{
    const uid_t admin = qztest::kSpareUid + 1;
    const uid_t named = qztest::kSpareUid + 2;
    const gid_t g = qztest::kSpareGid; // the spare user is a member
    ASSERT_EQ(0, start());
    const fs::path source = conf_ / "qzb.hosts";
    const int rc = restrictedSource(source, admin, g, named);
    if (rc == EOPNOTSUPP || rc == ENOTSUP)
        GTEST_SKIP() << "this file system keeps no access lists";
    ASSERT_EQ(rc, 0);
    struct stat st;
    ASSERT_EQ(stat(source.c_str(), &st), 0);
    ASSERT_EQ(st.st_mode & 0777, 0640u);
    ASSERT_FALSE(spareUserReads(source));
    const fs::path theirs = dir_ / "admin";
    fs::create_directories(theirs);
    ASSERT_EQ(chown(theirs.c_str(), admin, g), 0);
    const fs::path onto = dir_ / "onto";
    livetest::writeFile(onto, "old\n");
    ASSERT_EQ(chown(onto.c_str(), 0, g), 0);
    ASSERT_EQ(chmod(onto.c_str(), 0644), 0);
    const fs::path bak = work_ / "qzb.hosts.bak";
    auto copy = [&](const fs::path &to) { return LiC_copyFile(source.c_str(), to.c_str()) == 0; };
    auto backup = [&] { return LiC_backupConfFile("qzb.hosts") == 0; };
    const struct {
        const char *what;
        bool byAdmin;
        std::function<bool()> make;
        fs::path made;
    } cases[] = {
        {"root's copy", false, [&] { return copy(dir_ / "copy"); }, dir_ / "copy"},
        {"root's copy onto a file of the group", false, [&] { return copy(onto); }, onto},
        {"root's backup", false, backup, bak},
        {"the administrator's copy", true, [&] { return copy(theirs / "copy"); }, theirs / "copy"},
        {"the administrator's backup", true, backup, bak},
    };
    for (const auto &c : cases) {
        fs::remove(bak);
        ASSERT_EQ(chown(work_.c_str(), c.byAdmin ? admin : 0, c.byAdmin ? g : 0), 0);
        if (c.byAdmin) {
            ASSERT_EQ(qztest::asUser(admin, g, c.make), 0) << c.what;
        } else {
            ASSERT_TRUE(c.make()) << c.what;
        }
        EXPECT_EQ(livetest::readFile(c.made), kText) << c.what;
        ASSERT_EQ(stat(c.made.c_str(), &st), 0) << c.what;
        EXPECT_EQ(st.st_mode & 077, 0u) << c.what << ": " << std::oct << st.st_mode;
        EXPECT_FALSE(spareUserReads(c.made)) << c.what;
        EXPECT_FALSE(readsAs(named, named, c.made)) << c.what;
    }
}

// Root's copy onto the administrator's own file (theirs, of their own group): the file keeps
// its group where that group reads nothing beyond what the source lets everyone read, and takes
// the source's group where it would read more. Either way nobody reads more than on the source.
// It stays theirs where they surely read the source: the spare user has no account, so a group
// that reads less than others (0604) may be theirs.
TEST_F(LicCopyReaders, ACopyKeepsAGroupItWidensNothingFor)
{
    const fs::path theirs = dir_ / "admin";
    fs::create_directories(theirs);
    ASSERT_EQ(chown(theirs.c_str(), qztest::kSpareUid, qztest::kSpareGid), 0);
    const fs::path onto = theirs / "qzb.hosts";
    const struct {
        mode_t source;
        gid_t group;
        mode_t mode;
        uid_t owner;
    } cases[] = {
        {0644, qztest::kSpareGid, 0644, qztest::kSpareUid},
        {0600, qztest::kSpareGid, 0600, 0},
        {0640, 0, 0640, 0},
        {0664, 0, 0664, qztest::kSpareUid},
        {0604, 0, 0604, 0},
    };
    for (const auto &c : cases) {
        ASSERT_EQ(chmod(from_.c_str(), c.source), 0);
        livetest::writeFile(onto, "old\n");
        ASSERT_EQ(chown(onto.c_str(), qztest::kSpareUid, qztest::kSpareGid), 0);
        ASSERT_EQ(chmod(onto.c_str(), 0640), 0);
        ASSERT_EQ(LiC_copyFile(from_.c_str(), onto.c_str()), 0) << std::oct << c.source;
        struct stat st;
        ASSERT_EQ(stat(onto.c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, c.owner) << std::oct << c.source;
        EXPECT_EQ(st.st_gid, c.group) << std::oct << c.source;
        EXPECT_EQ(st.st_mode & 07777, c.mode) << std::oct << c.source;
    }
}

// A folder shared through its access list: the spare user's link there is not written
// through, and the refusal is said in the library's log and the error text with the file, its
// owner and who else may write the folder. Root's own link there still is.
TEST_F(LicCopyReaders, ABackupRefusedInAListSharedFolderSaysWhy)
{
    ASSERT_EQ(0, start());
    livetest::writeFile(conf_ / "qzb.hosts", kText);
    const int probe = qztest::shareThroughList(work_.string(), qztest::kAclUser, qztest::kSpareUid);
    if (probe == EOPNOTSUPP || probe == ENOTSUP)
        GTEST_SKIP() << "this file system keeps no access lists";
    ASSERT_EQ(probe, 0);
    const fs::path secret = dir_ / "secret";
    livetest::writeFile(secret, "root only\n");
    ASSERT_EQ(chmod(secret.c_str(), 0600), 0);
    const fs::path bak = work_ / "qzb.hosts.bak";
    const std::string spare = "user " + std::to_string(qztest::kSpareUid);
    for (const bool link : {true, false}) {
        const char *what = link ? "their link" : "their file";
        fs::remove(bak);
        if (link)
            fs::create_symlink(secret, bak);
        else
            livetest::writeFile(bak, "theirs\n");
        ASSERT_EQ(lchown(bak.c_str(), qztest::kSpareUid, qztest::kSpareGid), 0);
        logResetState_();
        qz_logSetMask(0xff);
        logSetSyslogSink_(logSink);
        logSeen.clear();
        LiC_setPersistFailFlag(0, nullptr);
        EXPECT_EQ(-1, LiC_backupConfFile("qzb.hosts")) << what;
        logSetSyslogSink_(nullptr);
        logResetState_();
        EXPECT_EQ(livetest::readFile(secret), "root only\n") << what;
        if (!link) {
            EXPECT_EQ(livetest::readFile(bak), "theirs\n") << what;
        }
        // One line in the library's log, and the error text, name the file, its owner and
        // the one the list lets write.
        std::string said;
        for (const std::string &l : logSeen)
            if (l.find(bak.string()) != std::string::npos && l.find(spare) != std::string::npos)
                said += l + "\n";
        EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << what << ": " << said;
        EXPECT_NE(said.find(spare + " (through its access list)"), std::string::npos) << said;
        const std::string msg = LiC_getPersistMsg();
        EXPECT_NE(msg.find(bak.string()), std::string::npos) << msg;
        EXPECT_NE(msg.find(spare + " (through its access list)"), std::string::npos) << msg;
    }

    // Root's own link there is followed.
    fs::remove(bak);
    const fs::path mine = dir_ / "mine";
    livetest::writeFile(mine, "");
    fs::create_symlink(mine, bak);
    LiC_setPersistFailFlag(0, nullptr);
    EXPECT_EQ(0, LiC_backupConfFile("qzb.hosts"));
    EXPECT_EQ(livetest::readFile(mine), kText);
}

// The README's working-folder layout: the administrator's own folder (<admin>:<admins> 0755),
// where root may write the administrator's files. The administrator made the copy's and the
// backup's names beforehand; root's copy and backup replace them. The file stays the
// administrator's only where they may read the source, and nobody reads it who could not read
// the source. The administrator's own copies are theirs.
TEST_F(LicCopyReaders, ACopyOverTheAdministratorsFileIsTheirsOnlyWhereTheyReadTheSource)
{
    const uid_t admin = qztest::kSpareUid + 1;    // no account: judged whatever their groups
    const gid_t admins = qztest::kSpareGid;       // the spare user is another member
    const uid_t named = qztest::kSpareUid + 2;    // a reader some lists name
    const uid_t outsider = qztest::kSpareUid + 3; // in none of these groups
    ASSERT_EQ(0, start());
    ASSERT_EQ(chown(work_.c_str(), admin, admins), 0);
    ASSERT_EQ(chmod(work_.c_str(), 0755), 0);
    const fs::path source = conf_ / "qzb.hosts";
    const fs::path copyTo = work_ / "qzb.hosts.copy", bak = work_ / "qzb.hosts.bak";
    enum Named { kNoList, kAdmin, kOther };
    const struct {
        mode_t mode;
        Named list;
        bool adminReads;
    } sources[] = {
        {0600, kNoList, false}, {0640, kNoList, false}, {0644, kNoList, true},
        {0600, kAdmin, true},   {0640, kAdmin, true},   {0644, kAdmin, true},
        {0600, kOther, false},  {0640, kOther, false},  {0644, kOther, true},
    };
    const std::vector<Reader> readers = readersOf(admin, admins, named, outsider);
    bool listsKept = true;
    for (const auto &s : sources) {
        livetest::writeFile(source, kText);
        ASSERT_EQ(chown(source.c_str(), 0, 0), 0);
        ASSERT_EQ(chmod(source.c_str(), s.mode), 0);
        if (s.list != kNoList) {
            const int rc = qztest::setAccessList(
                source.string(), {{qztest::kAclUserObj, 6, 0},
                                  {qztest::kAclUser, 4, s.list == kAdmin ? admin : named},
                                  {qztest::kAclGroupObj, (s.mode >> 3) & 7, 0},
                                  {qztest::kAclMask, 4, 0},
                                  {qztest::kAclOther, s.mode & 7, 0}});
            if (rc == EOPNOTSUPP || rc == ENOTSUP) {
                listsKept = false;
                continue;
            }
            ASSERT_EQ(rc, 0);
        }
        ASSERT_EQ(readsAs(admin, admins, source), s.adminReads) << std::oct << s.mode;
        const struct {
            const char *what;
            bool byAdmin;
            fs::path made;
            std::function<bool()> make;
        } roads[] = {
            {"root's copy", false, copyTo,
             [&] { return LiC_copyFile(source.c_str(), copyTo.c_str()) == 0; }},
            {"root's backup", false, bak, [] { return LiC_backupConfFile("qzb.hosts") == 0; }},
            {"the administrator's copy", true, copyTo,
             [&] { return LiC_copyFile(source.c_str(), copyTo.c_str()) == 0; }},
            {"the administrator's backup", true, bak,
             [] { return LiC_backupConfFile("qzb.hosts") == 0; }},
        };
        for (const auto &r : roads) {
            std::ostringstream what;
            what << r.what << " of a 0" << std::oct << s.mode
                 << (s.list == kAdmin   ? " source whose list names the administrator"
                     : s.list == kOther ? " source whose list names another reader"
                                        : " source");
            if (r.byAdmin && !s.adminReads)
                continue; // nothing the administrator can copy
            livetest::writeFile(r.made, "the administrator's\n");
            ASSERT_EQ(chown(r.made.c_str(), admin, admins), 0);
            ASSERT_EQ(chmod(r.made.c_str(), 0644), 0);
            if (r.byAdmin) {
                ASSERT_EQ(qztest::asUser(admin, admins, r.make), 0) << what.str();
            } else {
                ASSERT_TRUE(r.make()) << what.str();
            }
            EXPECT_EQ(livetest::readFile(r.made), kText) << what.str();
            struct stat st;
            ASSERT_EQ(stat(r.made.c_str(), &st), 0) << what.str();
            EXPECT_EQ(st.st_uid, s.adminReads ? admin : 0) << what.str();
            for (const auto &reader : readers) {
                if (readsAs(reader.uid, reader.gid, r.made)) {
                    EXPECT_TRUE(readsAs(reader.uid, reader.gid, source))
                        << what.str() << ": " << reader.who << " reads the copy, mode 0" << std::oct
                        << (st.st_mode & 07777) << " " << std::dec << st.st_uid << ":" << st.st_gid;
                }
            }
        }
    }
    if (!listsKept)
        GTEST_SKIP() << "this file system keeps no access lists: only the sources without one";
}

// The same judgement for an administrator with an account, a member of groups the system
// knows (nobody, of nogroup): a member of the source's group reads it through the group, and
// a group whose bits are less than others' keeps its members out, as the kernel judges.
TEST_F(LicCopyReaders, AnAdministratorWithAnAccountIsJudgedByTheirGroups)
{
    struct passwd *pw = getpwnam("nobody");
    if (pw == nullptr || pw->pw_uid == 0)
        GTEST_SKIP() << "no account nobody here";
    const uid_t admin = pw->pw_uid;
    const gid_t admins = pw->pw_gid;
    const fs::path theirs = dir_ / "admin";
    fs::create_directories(theirs);
    ASSERT_EQ(chown(theirs.c_str(), admin, admins), 0);
    const fs::path onto = theirs / "qzb.hosts";
    const struct {
        gid_t group;
        mode_t mode;
        bool adminReads;
    } cases[] = {
        {admins, 0640, true}, {admins, 0604, false}, {0, 0604, true},
        {0, 0640, false},     {admins, 0600, false},
    };
    for (const auto &c : cases) {
        ASSERT_EQ(chown(from_.c_str(), 0, c.group), 0);
        ASSERT_EQ(chmod(from_.c_str(), c.mode), 0);
        ASSERT_EQ(readsAs(admin, admins, from_), c.adminReads) << std::oct << c.mode;
        livetest::writeFile(onto, "old\n");
        ASSERT_EQ(chown(onto.c_str(), admin, admins), 0);
        ASSERT_EQ(chmod(onto.c_str(), 0644), 0);
        ASSERT_EQ(LiC_copyFile(from_.c_str(), onto.c_str()), 0) << std::oct << c.mode;
        struct stat st;
        ASSERT_EQ(stat(onto.c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, c.adminReads ? admin : 0) << c.group << " 0" << std::oct << c.mode;
        EXPECT_EQ(readsAs(admin, admins, onto), c.adminReads)
            << c.group << " 0" << std::oct << c.mode;
    }
}

// A source whose list cannot be read (it keeps changing size, or the read fails): its mode's
// group bits are only the list's mask, and the list may keep out a group or a user that the
// other bits let in, so the copy's group and others read nothing, and the administrator whose
// file it replaces is not judged a reader.
TEST_F(LicCopyReaders, ASourceWhoseListCannotBeReadLetsGroupAndOthersReadNothing)
{
    const uid_t admin = qztest::kSpareUid + 1;
    const gid_t g = qztest::kSpareGid; // the spare user is a member
    const fs::path theirs = dir_ / "admin";
    fs::create_directories(theirs);
    ASSERT_EQ(chown(theirs.c_str(), admin, g), 0);
    const fs::path onto = theirs / "copy";
    const struct {
        mode_t mode; // with a list: what the mode reads, its group bits the mask
        bool list;
        int err;
    } cases[] = {
        {0640, true, ERANGE}, {0640, true, EIO}, {0640, false, EACCES}, {0660, true, ENOMEM},
        {0644, true, ERANGE}, {0664, true, EIO}, {0644, false, EIO},
    };
    for (const auto &c : cases) {
        std::ostringstream what;
        what << "0" << std::oct << c.mode << (c.list ? " with a list" : "") << ", "
             << strerror(c.err);
        livetest::writeFile(from_, kText);
        ASSERT_EQ(chown(from_.c_str(), 0, g), 0);
        ASSERT_EQ(chmod(from_.c_str(), c.mode), 0);
        if (c.list) {
            // The group's own entry reads nothing: on the source, g's members read nothing.
            const int rc =
                qztest::setAccessList(from_.string(), {{qztest::kAclUserObj, 6, 0},
                                                       {qztest::kAclUser, (c.mode >> 3) & 7, admin},
                                                       {qztest::kAclGroupObj, 0, 0},
                                                       {qztest::kAclMask, (c.mode >> 3) & 7, 0},
                                                       {qztest::kAclOther, c.mode & 7, 0}});
            if (rc == EOPNOTSUPP || rc == ENOTSUP)
                continue;
            ASSERT_EQ(rc, 0) << what.str();
        }
        for (const bool over : {false, true}) {
            const fs::path to = over ? onto : dir_ / "copy";
            fs::remove(to);
            if (over) {
                livetest::writeFile(onto, "the administrator's\n");
                ASSERT_EQ(chown(onto.c_str(), admin, g), 0);
                ASSERT_EQ(chmod(onto.c_str(), 0644), 0);
            }
            failListReadsOf(from_, c.err);
            const int rc = LiC_copyFile(from_.c_str(), to.c_str());
            failListReadsOf(fs::path(), 0);
            ASSERT_EQ(rc, 0) << what.str();
            EXPECT_EQ(livetest::readFile(to), kText) << what.str();
            struct stat st;
            ASSERT_EQ(stat(to.c_str(), &st), 0) << what.str();
            EXPECT_EQ(st.st_mode & 07777, 0600u) << what.str() << (over ? ", over theirs" : "");
            EXPECT_EQ(st.st_uid, 0u) << what.str() << (over ? ", over theirs" : "");
            if (c.list) {
                EXPECT_FALSE(spareUserReads(to)) << what.str() << (over ? ", over theirs" : "");
            }
        }
    }
}

// A source of the administrator's whose list keeps its group out and lets one named user read
// (<admin>:<admins> 0640, user:x:r-- group::--- mask::r--): copies, a backup and copies over
// existing files of the named reader and of another administrator come out the same where no
// /proc is mounted as where it is. The list is read through the source itself.
TEST_F(LicCopyReaders, AListRestrictedSourceCopiesAlikeWithoutProc)
{
    const uid_t admin = qztest::kSpareUid + 1;
    const gid_t admins = qztest::kSpareGid; // the spare user is another member
    const uid_t named = qztest::kSpareUid + 2;
    ASSERT_EQ(0, start());
    const fs::path source = conf_ / "qzb.hosts";
    const int rc = restrictedSource(source, admin, admins, named);
    if (rc == EOPNOTSUPP || rc == ENOTSUP)
        GTEST_SKIP() << "this file system keeps no access lists";
    ASSERT_EQ(rc, 0);
    const fs::path copy = dir_ / "copy", ofNamed = dir_ / "named", ofMate = dir_ / "mate";
    const fs::path bak = work_ / "qzb.hosts.bak";
    // Who owns each copy, its mode, and whether the spare user and the named reader read it.
    auto verdict = [&]() -> std::string {
        std::ostringstream out;
        const struct {
            fs::path to;
            uid_t owner; // of the file there beforehand, if any
        } targets[] = {{copy, 0}, {ofNamed, named}, {ofMate, qztest::kSpareUid}};
        for (const auto &t : targets) {
            fs::remove(t.to);
            if (t.owner != 0) {
                livetest::writeFile(t.to, "old\n");
                if (chown(t.to.c_str(), t.owner, admins) != 0 || chmod(t.to.c_str(), 0644) != 0)
                    return "cannot make " + t.to.string();
            }
            if (LiC_copyFile(source.c_str(), t.to.c_str()) != 0)
                return "no copy to " + t.to.string();
        }
        fs::remove(bak);
        if (LiC_backupConfFile("qzb.hosts") != 0)
            return "no backup";
        for (const fs::path &made : {copy, ofNamed, ofMate, bak}) {
            struct stat st;
            if (stat(made.c_str(), &st) != 0)
                return "no " + made.string();
            out << made.filename().string() << ": 0" << std::oct << (st.st_mode & 07777) << std::dec
                << " " << st.st_uid << ":" << st.st_gid
                << (spareUserReads(made) ? ", the group reads" : "")
                << (readsAs(named, named, made) ? ", the named reader reads" : "") << "\n";
        }
        return out.str();
    };
    const qztest::HiddenProc run = qztest::withoutProc(verdict);
    if (run.outcome == qztest::HiddenProc::kCannot)
        GTEST_SKIP() << run.text;
    ASSERT_EQ(run.outcome, qztest::HiddenProc::kRan) << run.text;
    const std::string withProc = verdict();
    EXPECT_EQ(run.text, withProc);
    // The group reads none of them; the named reader keeps their own file.
    EXPECT_EQ(withProc.find("the group reads"), std::string::npos) << withProc;
    EXPECT_NE(withProc.find("named: 0600 " + std::to_string(named) + ":"), std::string::npos)
        << withProc;
    EXPECT_NE(withProc.find("mate: 0600 0:"), std::string::npos) << withProc;
}

class LicWorkingCopyReaders : public RootEngineTest
{
};

// A later working copy is judged as a copy: written over the working copy there, by root or by
// the administrator whose working folder it is (<admin>:<admins> 0755), after the source was
// tightened (its mode or its list) or the working copy opened by hand. It keeps the existing
// owner only where that owner may read the source, and its bits are no wider than its own and
// than what the source lets each class read: nobody but its writer reads it whom the source
// keeps out, and an administrator's copy of a source they read stays theirs with its bits.
TEST_F(LicWorkingCopyReaders, NobodyReadsALaterWorkingCopyWhomTheSourceKeepsOut)
{
    const uid_t admin = qztest::kSpareUid + 1;    // no account
    const gid_t admins = qztest::kSpareGid;       // the spare user is another member
    const uid_t named = qztest::kSpareUid + 2;    // a reader some lists name
    const uid_t outsider = qztest::kSpareUid + 3; // in none of these groups
    constexpr const char *kQueues = "Begin Queue\nQUEUE_NAME = night\nEnd Queue\n";
    ASSERT_EQ(0, start());
    addObject(5, "Queue", 3, "qzb.queues");
    const fs::path source = conf_ / "qzb.queues", copy = work_ / "qzb.queues";
    livetest::writeFile(source, kQueues);
    ASSERT_NE(load(3, "qzb.queues"), nullptr);
    ASSERT_EQ(chown(work_.c_str(), admin, admins), 0);
    ASSERT_EQ(chmod(work_.c_str(), 0755), 0);
    auto dump = [] { return LiC_dumpConfFile(LiC_getObjectConf(5)) == 0; };

    enum List { kNoList, kAdminReads, kNamedReads };
    struct Source {
        mode_t mode; // without a list; with one, its group bits are the group's own entry
        gid_t group;
        List list;
    };
    bool listsKept = true;
    // The source as s says, root's: false where the file system keeps no lists.
    auto setSource = [&](const Source &s) {
        EXPECT_EQ(chown(source.c_str(), 0, s.group), 0);
        EXPECT_EQ(chmod(source.c_str(), s.mode), 0);
        removexattr(source.c_str(), "system.posix_acl_access");
        if (s.list == kNoList)
            return true;
        const int rc = qztest::setAccessList(
            source.string(), {{qztest::kAclUserObj, 6, 0},
                              {qztest::kAclUser, 4, s.list == kAdminReads ? admin : named},
                              {qztest::kAclGroupObj, (s.mode >> 3) & 7, 0},
                              {qztest::kAclMask, 4, 0},
                              {qztest::kAclOther, s.mode & 7, 0}});
        EXPECT_TRUE(rc == 0 || rc == EOPNOTSUPP || rc == ENOTSUP) << strerror(rc);
        return rc == 0;
    };
    const Source open = {0644, 0, kNoList}, rootOnly = {0600, 0, kNoList},
                 adminsRead = {0640, admins, kNoList}, adminsOut = {0600, admins, kNoList},
                 listAdmin = {0600, 0, kAdminReads}, listGroupAdmin = {0640, 0, kAdminReads},
                 listNamed = {0600, 0, kNamedReads}, listGroupNamed = {0640, 0, kNamedReads};
    const struct {
        const char *what;
        Source first, later; // the source at the first working copy (root's) and at the later
        bool handedOver;     // the working copy given to <admin>:<admins> in between
        mode_t byHand;       // and its bits set by hand then (0: left alone)
        bool byAdmin;        // the later working copy is the administrator's
        uid_t owner;         // the later working copy's owner and bits
        mode_t mode;
    } cases[] = {
        {"root's, the source tightened", open, rootOnly, false, 0, false, 0, 0600},
        {"root's, opened by hand", rootOnly, rootOnly, false, 0644, false, 0, 0600},
        {"root's, handed to the administrator and opened, of a root-only source", rootOnly,
         rootOnly, true, 0644, false, 0, 0600},
        {"root's, handed to the administrator, of a source they read", open, open, true, 0640,
         false, admin, 0640},
        {"root's, handed to the administrator and opened, the list lets them read", listAdmin,
         listAdmin, true, 0644, false, admin, 0600},
        {"root's, handed to the administrator, the list tightened", listAdmin, listNamed, true,
         0644, false, 0, 0600},
        {"root's, the source tightened by a list", open, listGroupNamed, false, 0, false, 0, 0640},
        {"the administrator's, the source tightened", adminsRead, adminsOut, true, 0640, true,
         admin, 0600},
        {"the administrator's, opened by hand", adminsRead, adminsRead, true, 0644, true, admin,
         0640},
        {"the administrator's, of a source they read", open, open, true, 0640, true, admin, 0640},
        {"the administrator's, opened by hand, the list lets them read", listGroupAdmin,
         listGroupAdmin, true, 0644, true, admin, 0600},
        {"the administrator's, the list tightened", listGroupAdmin, listGroupNamed, true, 0644,
         true, admin, 0600},
    };
    const std::vector<Reader> readers = readersOf(admin, admins, named, outsider);
    for (const auto &c : cases) {
        fs::remove(copy);
        if (!setSource(c.first)) {
            listsKept = false;
            continue;
        }
        ASSERT_TRUE(dump()) << c.what << ": the first working copy";
        if (c.handedOver) {
            ASSERT_EQ(chown(copy.c_str(), admin, admins), 0) << c.what;
        }
        if (c.byHand != 0) {
            ASSERT_EQ(chmod(copy.c_str(), c.byHand), 0) << c.what;
        }
        if (!setSource(c.later)) {
            listsKept = false;
            continue;
        }
        if (c.byAdmin) {
            ASSERT_EQ(qztest::asUser(admin, admins, dump), 0) << c.what;
        } else {
            ASSERT_TRUE(dump()) << c.what;
        }
        EXPECT_EQ(livetest::readFile(copy), kQueues) << c.what;
        struct stat st;
        ASSERT_EQ(stat(copy.c_str(), &st), 0) << c.what;
        EXPECT_EQ(st.st_uid, c.owner) << c.what;
        EXPECT_EQ(st.st_mode & 07777, c.mode)
            << c.what << ": 0" << std::oct << (st.st_mode & 07777);
        for (const auto &r : readers) {
            if (c.byAdmin && r.uid == admin)
                continue; // its writer's own file
            if (readsAs(r.uid, r.gid, copy)) {
                EXPECT_TRUE(readsAs(r.uid, r.gid, source))
                    << c.what << ": " << r.who << " reads the copy, 0" << std::oct
                    << (st.st_mode & 07777) << " " << std::dec << st.st_uid << ":" << st.st_gid;
            }
        }
    }
    if (!listsKept)
        GTEST_SKIP() << "this file system keeps no access lists: only the sources without one";
}

// A copy to a name as long as the system takes (255 bytes) is made, and nothing else is left.
TEST_F(LicCopyReaders, ACopyToTheLongestNameIsMade)
{
    const fs::path folder = dir_ / "long";
    fs::create_directories(folder);
    const fs::path to = folder / std::string(255, 'n');
    ASSERT_EQ(LiC_copyFile(from_.c_str(), to.c_str()), 0);
    EXPECT_EQ(livetest::readFile(to), kText);
    EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1);
}

} // namespace
#endif
