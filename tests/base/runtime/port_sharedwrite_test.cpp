// Files in folders other users may write, written by root: a file another user left there is
// never written, whatever fs.protected_regular says (the library opens an existing file without
// O_CREAT, where the kernel's rule does not reach); the caller's own and the folder owner's
// are. A folder its group may write counts as shared unless the group is root's. Reading is
// unchanged.
#include <gtest/gtest.h>

#if !defined(_WIN32)
#include <grp.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "base/port/port.h"
#include "base/port/port_acl.h"
#include "base/port/port_folder.h"
#include "base/runtime/refusal.h"
#include "hiddenproc.h"
#include "posixacl.h"
#include "spareuser.h"

namespace
{
// How the fgetxattr below answers for access lists, anywhere in this program: as the system
// does, or failing for the tests of lists that cannot be read.
enum class ListReader {
    kSystem,  // the system's answer
    kFails,   // -1 with listReadError
    kGrowing, // the system's answer, but each size asked grows the list past it (real writes)
};
std::atomic<ListReader> listReader{ListReader::kSystem};
std::atomic<int> listReadError{EIO};
// Reads of access lists made anywhere in this program (calls, not opens).
std::atomic<int> listReads{0};

// The bytes of a list of n entries: root's own rwx entry then read-only users (ids from
// 60000), under a mask that writes. The kernel takes it.
std::string growingList(size_t n)
{
    std::string blob;
    auto put = [&blob](uint32_t v, int bytes) {
        for (int i = 0; i < bytes; i++)
            blob.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
    };
    auto entry = [&put](unsigned tag, unsigned perm, uint32_t id) {
        put(tag, 2);
        put(perm, 2);
        put(id, 4);
    };
    put(2, 4);
    entry(portacl::kUserObj, 7, 0xffffffffu);
    entry(portacl::kUser, 7, 0);
    for (size_t i = 0; i + 5 < n; i++)
        entry(portacl::kUser, 5, 60000 + static_cast<uint32_t>(i));
    entry(portacl::kGroupObj, 5, 0xffffffffu);
    entry(portacl::kMask, 7, 0xffffffffu);
    entry(portacl::kOther, 5, 0xffffffffu);
    return blob;
}
} // namespace

extern "C" ssize_t fgetxattr(int fd, const char *name, void *value, size_t size) noexcept
{
    const bool list = name != nullptr && strcmp(name, "system.posix_acl_access") == 0;
    if (list)
        ++listReads;
    if (list && listReader == ListReader::kFails) {
        errno = listReadError;
        return -1;
    }
    const long n = syscall(SYS_fgetxattr, fd, name, value, size);
    if (list && listReader == ListReader::kGrowing && n > 0 && size == 0) {
        // Longer by the time the reader asks for what it was told.
        const std::string longer = growingList((static_cast<size_t>(n) - 4) / 8 + 8);
        const int err = errno;
        syscall(SYS_fsetxattr, fd, name, longer.data(), longer.size(), 0);
        errno = err;
    }
    return n;
}

namespace
{

namespace fs = std::filesystem;

constexpr uid_t kThirdUid = qztest::kSpareUid + 1; // a user who owns neither file nor folder
constexpr const char *kTheirs = "theirs\n";

std::string sharedWriteSlurp(const fs::path &p)
{
    std::ifstream in(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

bool sharedWriteClose(FILE *fp, const char *text)
{
    const bool ok = fp != nullptr && fputs(text, fp) >= 0;
    return fp != nullptr && fclose(fp) == 0 && ok;
}

// One writer of the port: true when it wrote text to the path.
struct SharedWriteOp {
    const char *what;
    bool callerOnly; // a log: not even the folder owner's file is used
    std::function<bool(const std::string &)> run;
};

const SharedWriteOp kSharedWriteOps[] = {
    {"append", false,
     [](const std::string &p) { return sharedWriteClose(portFopen_(p.c_str(), "ab"), "ours\n"); }},
    {"write", false,
     [](const std::string &p) { return sharedWriteClose(portFopen_(p.c_str(), "wb"), "ours\n"); }},
    {"update", false,
     [](const std::string &p) { return sharedWriteClose(portFopen_(p.c_str(), "r+b"), "ours\n"); }},
    {"replace", false,
     [](const std::string &p) {
         portReplaceFile rf;
         if (portReplaceBegin_(p.c_str(), nullptr, 0644, &rf) != 0)
             return false;
         fputs("ours\n", rf.fp);
         return portReplaceCommit_(&rf) == 0;
     }},
    {"plain append", true,
     [](const std::string &p) {
         FILE *fp = nullptr;
         int created = 0;
         return portOpenPlainAppend_(p.c_str(), 0, -1, &fp, &created) == 0 &&
                sharedWriteClose(fp, "ours\n");
     }},
};

struct SharedWriteFolder {
    const char *what;
    uid_t owner;
    gid_t group;
    mode_t mode;
    bool shared;
};

const SharedWriteFolder kSharedWriteFolders[] = {
    {"root's sticky folder open to all", 0, 0, 01777, true},
    {"a user's sticky folder open to all", qztest::kSpareUid, qztest::kSpareGid, 01777, true},
    {"root's folder open to all, not sticky", 0, 0, 0777, true},
    {"root's folder its group may write", 0, qztest::kSpareGid, 0775, true},
    {"root's folder its group may write, sticky", 0, qztest::kSpareGid, 01775, true},
    {"root's folder root's group may write", 0, 0, 0775, false},
    {"root's folder closed to others", 0, 0, 0755, false},
};

// fs.protected_regular set for a while where the system lets us, then put back.
class ProtectedRegular
{
  public:
    static constexpr const char *kPath = "/proc/sys/fs/protected_regular";
    ProtectedRegular() { std::ifstream(kPath) >> saved_; }
    ~ProtectedRegular()
    {
        if (!saved_.empty())
            set(saved_);
    }
    ProtectedRegular(const ProtectedRegular &) = delete;
    ProtectedRegular &operator=(const ProtectedRegular &) = delete;
    bool set(const std::string &value)
    {
        {
            std::ofstream out(kPath);
            out << value << "\n";
        }
        std::string now;
        std::ifstream(kPath) >> now;
        return now == value;
    }
    const std::string &saved() const { return saved_; }

  private:
    std::string saved_;
};

class SharedWrite : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        if (!qztest::isRoot())
            GTEST_SKIP() << "needs root to act as another user";
        base = fs::temp_directory_path() / ("qz_port_sharedwrite_" + std::to_string(getpid()));
        fs::remove_all(base);
        fs::create_directories(base);
        chmod(base.c_str(), 0755);
    }
    void TearDown() override
    {
        std::error_code ec;
        fs::remove_all(base, ec);
    }

    // Every writer on a file of each owner in each folder: written exactly where the rule lets
    // it, else the file keeps its text and owner. Reading works everywhere.
    void everyWriterEveryFolder(const std::string &setting)
    {
        for (const SharedWriteFolder &f : kSharedWriteFolders) {
            const fs::path dir = base / "d";
            ASSERT_EQ(chown(dir.c_str(), f.owner, f.group), 0);
            ASSERT_EQ(chmod(dir.c_str(), f.mode), 0);
            const uid_t owners[] = {0, qztest::kSpareUid, kThirdUid};
            for (const uid_t owner : owners) {
                for (const SharedWriteOp &op : kSharedWriteOps) {
                    const std::string what = std::string(op.what) + " in " + f.what +
                                             ", a file of uid " + std::to_string(owner) +
                                             ", protected_regular " + setting;
                    const fs::path file = dir / "file";
                    fs::remove(file);
                    std::ofstream(file, std::ios::binary) << kTheirs;
                    ASSERT_EQ(chown(file.c_str(), owner, owner == 0 ? 0 : qztest::kSpareGid), 0);
                    ASSERT_EQ(chmod(file.c_str(), 0666), 0);
                    const bool mayWrite =
                        !f.shared || owner == 0 || (!op.callerOnly && owner == f.owner);
                    errno = 0;
                    EXPECT_EQ(op.run(file.string()), mayWrite) << what;
                    struct stat st;
                    ASSERT_EQ(stat(file.c_str(), &st), 0) << what;
                    EXPECT_EQ(st.st_uid, owner) << what;
                    if (mayWrite) {
                        EXPECT_NE(sharedWriteSlurp(file).find("ours\n"), std::string::npos) << what;
                        continue;
                    }
                    EXPECT_EQ(errno, op.callerOnly ? EPERM : EACCES) << what;
                    EXPECT_EQ(sharedWriteSlurp(file), kTheirs) << what;
                    FILE *read = portFopen_(file.c_str(), "rb");
                    EXPECT_NE(read, nullptr) << what;
                    if (read != nullptr)
                        fclose(read);
                }
            }
            fs::remove(dir / "file");
        }
    }

    fs::path base;
};

TEST_F(SharedWrite, AnotherUsersFileIsNeverWrittenWhateverTheKernelSays)
{
    fs::create_directories(base / "d");
    ProtectedRegular sysctl;
    everyWriterEveryFolder(sysctl.saved().empty() ? "unknown" : sysctl.saved());
    // The other settings too, where this system lets us change it (it is put back).
    for (const char *other : {"0", "1", "2"}) {
        if (sysctl.saved().empty() || other == sysctl.saved() || !sysctl.set(other))
            continue;
        everyWriterEveryFolder(other);
    }
}

// A new file in a shared folder is ours, and the folder is judged as the loggers judge it.
TEST_F(SharedWrite, FoldersSharedThroughTheirGroupAreSharedFolders)
{
    for (const SharedWriteFolder &f : kSharedWriteFolders) {
        const fs::path dir = base / "d";
        fs::create_directories(dir);
        ASSERT_EQ(chown(dir.c_str(), f.owner, f.group), 0);
        ASSERT_EQ(chmod(dir.c_str(), f.mode), 0);
        EXPECT_EQ(portInSharedDir_((dir / "x.log").c_str()), f.shared ? 1 : 0) << f.what;
        fs::remove_all(dir);
    }
    EXPECT_EQ(portInSharedDir_((base / "absent" / "x.log").c_str()), -1);
}

// A folder root:root 0755 whose access list lets another user or group write reads as 0775 of
// group 0: it is shared all the same. That user's file and link there are never written through
// by any writer; root's own file and link are. A list that lets only root write, or whose mask
// takes write away, shares nothing.
TEST_F(SharedWrite, AFolderSharedThroughItsAccessListIsShared)
{
    const fs::path dir = base / "d";
    fs::create_directories(dir);
    const fs::path secret = base / "secret";
    std::ofstream(secret, std::ios::binary) << kTheirs;
    ASSERT_EQ(chmod(secret.c_str(), 0600), 0);
    const int probe = qztest::shareThroughList(dir.string(), qztest::kAclUser, 0);
    if (probe == EOPNOTSUPP || probe == ENOTSUP)
        GTEST_SKIP() << "this file system keeps no access lists";
    ASSERT_EQ(probe, 0);
    const struct {
        const char *what;
        uint16_t tag;
        uint32_t id;
        uint16_t mask;
        bool shared;
    } lists[] = {
        {"a user's entry", qztest::kAclUser, qztest::kSpareUid, 7, true},
        {"a group's entry", qztest::kAclGroup, qztest::kSpareGid, 7, true},
        {"root's own entry", qztest::kAclUser, 0, 7, false},
        {"root's group's entry", qztest::kAclGroup, 0, 7, false},
        {"a user's entry under a mask without write", qztest::kAclUser, qztest::kSpareUid, 5,
         false},
    };
    for (const auto &l : lists) {
        ASSERT_EQ(qztest::shareThroughList(dir.string(), l.tag, l.id, l.mask), 0) << l.what;
        EXPECT_EQ(portInSharedDir_((dir / "x.log").c_str()), l.shared ? 1 : 0) << l.what;
        for (const SharedWriteOp &op : kSharedWriteOps) {
            for (const uid_t owner : {uid_t{0}, qztest::kSpareUid}) {
                const std::string what =
                    std::string(op.what) + ", " + l.what + ", uid " + std::to_string(owner);
                const bool mayWrite = !l.shared || owner == 0;
                // Their file under the name.
                const fs::path file = dir / "file";
                fs::remove(file);
                std::ofstream(file, std::ios::binary) << kTheirs;
                ASSERT_EQ(chown(file.c_str(), owner, owner == 0 ? 0 : qztest::kSpareGid), 0);
                ASSERT_EQ(chmod(file.c_str(), 0666), 0);
                EXPECT_EQ(op.run(file.string()), mayWrite) << what;
                if (!mayWrite) {
                    EXPECT_EQ(sharedWriteSlurp(file), kTheirs) << what;
                }
                fs::remove(file);
                // Their link under the name, to a file of root's; a plain append never follows.
                fs::create_symlink(secret, file);
                ASSERT_EQ(lchown(file.c_str(), owner, owner == 0 ? 0 : qztest::kSpareGid), 0);
                const bool follows = mayWrite && !op.callerOnly;
                EXPECT_EQ(op.run(file.string()), follows) << what << ", through a link";
                if (!follows) {
                    EXPECT_EQ(sharedWriteSlurp(secret), kTheirs) << what << ", through a link";
                }
                fs::remove(file);
                std::ofstream(secret, std::ios::binary | std::ios::trunc) << kTheirs;
                ASSERT_EQ(chmod(secret.c_str(), 0600), 0);
            }
        }
    }
}

// A folder with a list reads as group-writable whenever its mask writes, whoever the entry
// that writes is. Entries of root and of the folder's owner, and named writers the mask keeps to
// reading, leave it the owner's alone: root updates, replaces and logs to the administrator's
// file there. A named writer the mask lets write shares it, and the refusal names that writer
// and no one else; a group whose own entry writes is named as the group.
TEST_F(SharedWrite, AFolderIsSharedOnlyByWhomItsListReallyLetsWrite)
{
    using qztest::AclEntry;
    using qztest::folderList;
    using qztest::kAclGroup;
    using qztest::kAclUser;
    const fs::path dir = base / "d";
    fs::create_directories(dir);
    const uid_t admin = qztest::kSpareUid;
    const gid_t g = qztest::kSpareGid;
    const std::string third = "user " + std::to_string(kThirdUid) + " (through its access list)";
    const std::string group = "group " + std::to_string(g);
    std::string five = third;
    std::vector<AclEntry> fiveWriters;
    for (uid_t u = kThirdUid; u < kThirdUid + 5; ++u) {
        fiveWriters.push_back({kAclUser, 7, u});
        if (u > kThirdUid && u < kThirdUid + 3)
            five += ", user " + std::to_string(u) + " (through its access list)";
    }
    five += " and 2 more";
    const AclEntry root = {kAclUser, 7, 0};
    const AclEntry thirdWrites = {kAclUser, 7, kThirdUid};
    const struct {
        const char *what;
        uid_t owner;
        std::vector<AclEntry> list;
        const char *writers; // who the refusal names; NULL: not shared
    } folders[] = {
        {"root's, its list naming root", 0, folderList({root}), nullptr},
        {"the administrator's, its list naming them", admin, folderList({{kAclUser, 7, admin}}),
         nullptr},
        {"root's, naming root and root's group", 0, folderList({root, {kAclGroup, 7, 0}}), nullptr},
        {"root's, a third user's writer masked to read", 0, folderList({thirdWrites}, 5), nullptr},
        {"root's, a third user's writer the mask lets write", 0, folderList({root, thirdWrites}),
         third.c_str()},
        {"the administrator's, a third user's writer the mask lets write", admin,
         folderList({thirdWrites}), third.c_str()},
        {"root's, five users' writers", 0, folderList(fiveWriters), five.c_str()},
        {"root's, its group's own entry writing", 0, folderList({root}, 7, 7), group.c_str()},
    };
    for (const auto &f : folders) {
        ASSERT_EQ(chown(dir.c_str(), f.owner, g), 0) << f.what;
        ASSERT_EQ(chmod(dir.c_str(), 0755), 0) << f.what;
        const int rc = qztest::setAccessList(dir.string(), f.list);
        if (rc == EOPNOTSUPP || rc == ENOTSUP)
            GTEST_SKIP() << "this file system keeps no access lists";
        ASSERT_EQ(rc, 0) << f.what;
        const bool shared = f.writers != nullptr;
        EXPECT_EQ(portInSharedDir_((dir / "x.log").c_str()), shared ? 1 : 0) << f.what;
        for (const SharedWriteOp &op : kSharedWriteOps) {
            const std::string what = std::string(op.what) + " in " + f.what;
            const fs::path file = dir / "file";
            fs::remove(file);
            std::ofstream(file, std::ios::binary) << kTheirs;
            ASSERT_EQ(chown(file.c_str(), admin, g), 0) << what;
            const bool mayWrite = !shared || (!op.callerOnly && admin == f.owner);
            qzClearRefusal_();
            EXPECT_EQ(op.run(file.string()), mayWrite) << what;
            const std::string line = qzLastRefusal_();
            if (mayWrite) {
                EXPECT_EQ(line, "") << what;
                continue;
            }
            EXPECT_EQ(sharedWriteSlurp(file), kTheirs) << what;
            // The writer alone: the group is named only where its own entry writes.
            EXPECT_NE(line.find(std::string("may be written by ") + f.writers + ";"),
                      std::string::npos)
                << what << ": " << line;
            EXPECT_EQ(line.find(f.writers == group ? "through" : "group"), std::string::npos)
                << what << ": " << line;
        }
        fs::remove(dir / "file");
    }
}

// The logger opens its file for every message: each open reads the folder's list once at most,
// in one call for an ordinary list, and not at all where the mode shows that no one in the
// group class writes the folder (with a list, its mask). The administrator's file in root's
// folders, by every writer.
TEST_F(SharedWrite, EachOpenReadsTheFoldersListOnceAtMost)
{
    using qztest::folderList;
    using qztest::kAclUser;
    const fs::path dir = base / "d";
    fs::create_directories(dir);
    ASSERT_EQ(chmod(dir.c_str(), 0755), 0);
    const struct {
        const char *what;
        std::vector<qztest::AclEntry> list; // empty: none
        int reads;
    } folders[] = {
        {"no list", {}, 0},
        {"a list letting a third user read", folderList({{kAclUser, 5, kThirdUid}}, 5), 0},
        {"a list naming root as a writer", folderList({{kAclUser, 7, 0}}), 1},
        {"a list letting a third user write", folderList({{kAclUser, 7, kThirdUid}}), 1},
    };
    for (const auto &f : folders) {
        removexattr(dir.c_str(), "system.posix_acl_access");
        if (!f.list.empty()) {
            const int rc = qztest::setAccessList(dir.string(), f.list);
            if (rc == EOPNOTSUPP || rc == ENOTSUP)
                GTEST_SKIP() << "this file system keeps no access lists";
            ASSERT_EQ(rc, 0) << f.what;
        }
        for (const SharedWriteOp &op : kSharedWriteOps) {
            const fs::path file = dir / "file";
            fs::remove(file);
            std::ofstream(file, std::ios::binary) << kTheirs;
            ASSERT_EQ(chown(file.c_str(), qztest::kSpareUid, qztest::kSpareGid), 0);
            listReads = 0;
            op.run(file.string());
            EXPECT_EQ(listReads, f.reads) << op.what << " in a folder with " << f.what;
        }
    }
}

// A list the walk cannot read (the reader fails, or the list keeps growing past the reader's
// tries) counts as sharing the folder wherever its mask writes: root's folder of group g whose
// list names only root (mode 0775, its mask) is not shared when read, and shared when it cannot
// be: root then writes no file of the administrator's there, and the line says the list could
// not be read. Where the mask does not write, the list is not read and nothing changes.
TEST_F(SharedWrite, AListThatCannotBeReadSharesTheFolderWhereItsMaskWrites)
{
    const fs::path dir = base / "d";
    fs::create_directories(dir);
    const gid_t g = qztest::kSpareGid;
    struct Restore {
        ~Restore()
        {
            listReader = ListReader::kSystem;
            listReadError = EIO;
        }
    } restore;
    const struct {
        const char *what;
        gid_t group;
        ListReader reader;
        int error;
        size_t entries; // of the list: root's rwx entry among read-only ones
        unsigned mask;
        bool shared;
        const char *why; // in the line
    } cases[] = {
        {"read as the system reads it", g, ListReader::kSystem, 0, 8, 7, false, nullptr},
        {"read as the system reads it, a long list", g, ListReader::kSystem, 0, 40, 7, false,
         nullptr},
        {"a reader failing with EIO", g, ListReader::kFails, EIO, 8, 7, true, "Input/output error"},
        {"a reader failing with EACCES, group 0", 0, ListReader::kFails, EACCES, 8, 7, true,
         "Permission denied"},
        {"a list that keeps growing past the reader's tries", g, ListReader::kGrowing, 0, 40, 7,
         true, "Numerical result out of range"},
        {"a reader failing under a mask that does not write", g, ListReader::kFails, EIO, 8, 5,
         false, nullptr},
    };
    for (const auto &c : cases) {
        listReader = ListReader::kSystem;
        ASSERT_EQ(chown(dir.c_str(), 0, c.group), 0) << c.what;
        std::string list = growingList(c.entries);
        list[list.size() - 14] = static_cast<char>(c.mask); // the mask's permission
        if (setxattr(dir.c_str(), "system.posix_acl_access", list.data(), list.size(), 0) != 0) {
            if (errno == EOPNOTSUPP || errno == ENOTSUP)
                GTEST_SKIP() << "this file system keeps no access lists";
            FAIL() << c.what << ": " << strerror(errno);
        }
        struct stat st;
        ASSERT_EQ(stat(dir.c_str(), &st), 0);
        ASSERT_EQ(st.st_mode & 0777, c.mask == 7 ? 0775u : 0755u) << c.what;
        listReader = c.reader;
        listReadError = c.error;
        listReads = 0;
        EXPECT_EQ(portInSharedDir_((dir / "x.log").c_str()), c.shared ? 1 : 0) << c.what;
        if (c.mask != 7) {
            EXPECT_EQ(listReads, 0) << c.what;
        }
        for (const SharedWriteOp &op : kSharedWriteOps) {
            const std::string what = std::string(op.what) + ", " + c.what;
            const fs::path file = dir / "file";
            fs::remove(file);
            std::ofstream(file, std::ios::binary) << kTheirs;
            ASSERT_EQ(chown(file.c_str(), qztest::kSpareUid, g), 0) << what;
            // The growing list is read again as it was at first.
            if (c.reader == ListReader::kGrowing) {
                const std::string first = growingList(c.entries);
                ASSERT_EQ(
                    setxattr(dir.c_str(), "system.posix_acl_access", first.data(), first.size(), 0),
                    0);
            }
            qzClearRefusal_();
            errno = 0;
            EXPECT_EQ(op.run(file.string()), !c.shared) << what;
            const std::string line = qzLastRefusal_();
            if (!c.shared) {
                EXPECT_EQ(line, "") << what;
                continue;
            }
            EXPECT_EQ(errno, op.callerOnly ? EPERM : EACCES) << what;
            EXPECT_EQ(sharedWriteSlurp(file), kTheirs) << what;
            EXPECT_NE(line.find(std::string("its access list could not be read: ") + c.why),
                      std::string::npos)
                << what << ": " << line;
            EXPECT_EQ(line.find("group " + std::to_string(g)) != std::string::npos, c.group == g)
                << what << ": " << line;
            EXPECT_EQ(line.find('\n'), std::string::npos) << what;
            EXPECT_LT(line.size(), 1024u) << what;
        }
        fs::remove(dir / "file");
    }
}

// One writer on a file of another user's: ", append written", or ", append refused (may be
// written by ...)" with whom the line names; a refused file that changed all the same says so.
std::string writeVerdict(const SharedWriteOp &op, const fs::path &file)
{
    const std::string before = sharedWriteSlurp(file);
    qzClearRefusal_();
    const bool wrote = op.run(file.string());
    const std::string line = qzLastRefusal_();
    const size_t by = line.find("may be written by ");
    std::string verdict = std::string(", ") + op.what + (wrote ? " written" : " refused");
    if (by != std::string::npos)
        verdict += " (" + line.substr(by, line.find(';', by) - by) + ")";
    if (!wrote && sharedWriteSlurp(file) != before)
        verdict += " but changed";
    return verdict;
}

// The verdicts of the walk on folders shared, or not, through their lists: whether the folder
// is shared, and whether root updates and logs to a file of another user there, with who the
// line names. Asked with /proc and without it (a private mount namespace whose /proc is empty).
std::string sharedVerdicts(const fs::path &dir)
{
    using qztest::folderList;
    using qztest::kAclGroup;
    using qztest::kAclUser;
    const std::vector<qztest::AclEntry> many = [] {
        std::vector<qztest::AclEntry> named;
        for (uid_t u = 0; u < 40; ++u)
            named.push_back({kAclUser, u == 7 ? 7u : 5u, kThirdUid + u});
        return named;
    }();
    const struct {
        const char *what;
        gid_t group;
        mode_t mode;
        std::vector<qztest::AclEntry> list; // empty: none
    } layouts[] = {
        {"group 0, an outsider's writer", 0, 0755, folderList({{kAclUser, 7, kThirdUid}})},
        {"group 0, an outsider's writer among 40 entries", 0, 0755, folderList(many)},
        {"group g, a group's writer", qztest::kSpareGid, 0755,
         folderList({{kAclGroup, 7, kThirdUid}})},
        {"group g, root's writer only", qztest::kSpareGid, 0755, folderList({{kAclUser, 7, 0}})},
        {"group g, its own entry writing", qztest::kSpareGid, 0755,
         folderList({{kAclUser, 7, 0}}, 7, 7)},
        {"group 0, an outsider's writer masked to read", 0, 0755,
         folderList({{kAclUser, 7, kThirdUid}}, 5)},
        {"group g 0775, no list", qztest::kSpareGid, 0775, {}},
        {"group 0 0775, no list", 0, 0775, {}},
    };
    std::string verdicts;
    for (const auto &l : layouts) {
        removexattr(dir.c_str(), "system.posix_acl_access");
        if (chown(dir.c_str(), 0, l.group) != 0 || chmod(dir.c_str(), l.mode) != 0)
            return std::string("could not lay out ") + l.what;
        if (!l.list.empty()) {
            const int rc = qztest::setAccessList(dir.string(), l.list);
            if (rc != 0)
                return std::string("could not lay out ") + l.what + ": " + strerror(rc);
        }
        verdicts += std::string(l.what) + ": shared " +
                    std::to_string(portInSharedDir_((dir / "x.log").c_str()));
        for (const SharedWriteOp &op : kSharedWriteOps) {
            const fs::path file = dir / "file";
            fs::remove(file);
            std::ofstream(file, std::ios::binary) << kTheirs;
            if (chown(file.c_str(), qztest::kSpareUid, qztest::kSpareGid) != 0)
                return "could not give the file away";
            verdicts += writeVerdict(op, file);
        }
        verdicts += "\n";
    }
    fs::remove(dir / "file");
    removexattr(dir.c_str(), "system.posix_acl_access");
    return verdicts;
}

TEST_F(SharedWrite, WithoutProcTheFoldersAreJudgedAsWithIt)
{
    const fs::path dir = base / "d";
    fs::create_directories(dir);
    const int probe = qztest::shareThroughList(dir.string(), qztest::kAclUser, 0);
    if (probe == EOPNOTSUPP || probe == ENOTSUP)
        GTEST_SKIP() << "this file system keeps no access lists";
    ASSERT_EQ(probe, 0);
    const std::string withProc = sharedVerdicts(dir);
    // The outsider's writer shares the folder: root leaves their file alone.
    EXPECT_NE(withProc.find("group 0, an outsider's writer: shared 1, append refused (may be "
                            "written by user " +
                            std::to_string(kThirdUid) + " (through its access list))"),
              std::string::npos)
        << withProc;
    EXPECT_NE(withProc.find("group 0, an outsider's writer among 40 entries: shared 1"),
              std::string::npos)
        << withProc;
    EXPECT_NE(withProc.find("group g, root's writer only: shared 0, append written"),
              std::string::npos)
        << withProc;
    const qztest::HiddenProc without = qztest::withoutProc([&] { return sharedVerdicts(dir); });
    if (without.outcome == qztest::HiddenProc::kCannot)
        GTEST_SKIP() << "no mount namespace with an empty /proc here: " << without.text;
    ASSERT_EQ(without.outcome, qztest::HiddenProc::kRan) << without.text;
    EXPECT_EQ(without.text, withProc);
}

// The text piece gives as user uid of group gid (a member of no other), in a forked child; why
// not where the child could not become that user or ended without a text.
std::string textAsUser(uid_t uid, gid_t gid, const std::function<std::string()> &piece)
{
    int fds[2];
    if (pipe(fds) != 0)
        return std::string("pipe: ") + strerror(errno);
    fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        const bool became = setgroups(0, nullptr) == 0 && setgid(gid) == 0 && setuid(uid) == 0;
        qztest::hiddenproc_detail::writeAll(fds[1], became ? piece() : "could not become them");
        _exit(0);
    }
    close(fds[1]);
    std::string got;
    char buf[4096];
    ssize_t n;
    while ((n = read(fds[0], buf, sizeof buf)) > 0 || (n < 0 && errno == EINTR))
        got.append(buf, static_cast<size_t>(n > 0 ? n : 0));
    close(fds[0]);
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || got.empty())
        return "the child ended without a text: " + got;
    return got;
}

// Folders a user may search but not list (mode 0771: others may only search them), each with
// a file of a third user's (0666) per writer, written by a user who owns neither: the verdict
// is the folder's list, read through /proc's name for the descriptor the walk holds where /proc
// is there; a folder without a list is judged by its mode alone. Such a folder above the user's
// own spool folder is judged the same way (the spool's rule: root's, and no group writes it, not
// even group 0). Where /proc is hidden the list cannot be read: the folder counts as shared, and
// the line says which reads failed.
TEST_F(SharedWrite, FoldersTheCallerMayOnlySearchAreJudgedByTheirLists)
{
    using qztest::AclEntry;
    using qztest::kAclGroupObj;
    using qztest::kAclMask;
    using qztest::kAclOther;
    using qztest::kAclUser;
    using qztest::kAclUserObj;
    const uid_t home = kThirdUid + 1;  // whose home it is
    const uid_t listWriter = home + 1; // whom a list lets write
    const gid_t otherGroup = home + 2; // a group without members
    const std::string homeGroup = "group " + std::to_string(home);
    const std::string rootsGroup = "group " + std::to_string(otherGroup);
    const std::string writer = "user " + std::to_string(listWriter) + " (through its access list)";
    const struct {
        const char *what;
        uid_t owner;
        gid_t group;
        std::vector<AclEntry> list; // empty: none, mode 0771
        const char *writers;        // whom the line names; NULL: not shared
        const std::string *named;   // the group named where the list cannot be read
        bool spool;                 // a spool folder of the user's in it is theirs
    } folders[] = {
        {"root:root 0771, no list", 0, 0, {}, nullptr, nullptr, false},
        {"0751 of root, its list letting only root write",
         0,
         otherGroup,
         {{kAclUserObj, 7, 0},
          {kAclUser, 7, 0},
          {kAclGroupObj, 5, 0},
          {kAclMask, 7, 0},
          {kAclOther, 1, 0}},
         nullptr,
         &rootsGroup,
         true},
        {"another user's 0711 home, its list letting only them write",
         home,
         home,
         {{kAclUserObj, 7, 0},
          {kAclUser, 7, home},
          {kAclGroupObj, 1, 0},
          {kAclMask, 7, 0},
          {kAclOther, 1, 0}},
         nullptr,
         &homeGroup,
         false},
        {"root's folder, its list letting another user write",
         0,
         0,
         {{kAclUserObj, 7, 0},
          {kAclUser, 7, listWriter},
          {kAclGroupObj, 5, 0},
          {kAclMask, 7, 0},
          {kAclOther, 1, 0}},
         writer.c_str(),
         nullptr,
         false},
    };
    // The replacement needs a temporary in the folder, which the caller may not make.
    std::vector<const SharedWriteOp *> ops;
    for (const SharedWriteOp &op : kSharedWriteOps)
        if (std::string(op.what) != "replace")
            ops.push_back(&op);
    auto dirOf = [&](size_t i) { return base / ("f" + std::to_string(i)); };
    auto fileOf = [&](size_t i, size_t k) { return dirOf(i) / ("file" + std::to_string(k)); };
    auto layOut = [&]() -> bool {
        for (size_t i = 0; i < std::size(folders); ++i) {
            const auto &f = folders[i];
            const fs::path dir = dirOf(i);
            fs::remove_all(dir);
            fs::create_directories(dir / "mine");
            if (chown((dir / "mine").c_str(), qztest::kSpareUid, qztest::kSpareGid) != 0 ||
                chmod((dir / "mine").c_str(), 0700) != 0)
                return false;
            for (size_t k = 0; k < ops.size(); ++k) {
                std::ofstream(fileOf(i, k), std::ios::binary) << kTheirs;
                if (chown(fileOf(i, k).c_str(), kThirdUid, kThirdUid) != 0 ||
                    chmod(fileOf(i, k).c_str(), 0666) != 0)
                    return false;
            }
            if (chown(dir.c_str(), f.owner, f.group) != 0 ||
                chmod(dir.c_str(), f.list.empty() ? 0771 : 0755) != 0)
                return false;
            if (!f.list.empty() && qztest::setAccessList(dir.string(), f.list) != 0)
                return false;
            struct stat st;
            if (stat(dir.c_str(), &st) != 0 || (st.st_mode & 0777) != 0771)
                return false;
        }
        return true;
    };
    auto verdicts = [&] {
        std::string text;
        for (size_t i = 0; i < std::size(folders); ++i) {
            text += std::string(folders[i].what) + ": shared " +
                    std::to_string(portInSharedDir_((dirOf(i) / "x.log").c_str()));
            for (size_t k = 0; k < ops.size(); ++k)
                text += writeVerdict(*ops[k], fileOf(i, k));
            procHandle_t spool = -1;
            const bool opened = portOpenOwnFolder_((dirOf(i) / "mine").c_str(), 0, &spool) == 0;
            if (opened)
                portFolderClose_(spool);
            text += opened ? ", spool folder opened\n" : ", spool folder refused\n";
        }
        return text;
    };
    auto expected = [&](const std::string &unread) {
        std::string text;
        for (const auto &f : folders) {
            const bool shared = unread.empty() ? f.writers != nullptr : true;
            const std::string by = !unread.empty()
                                       ? (f.named != nullptr ? *f.named + " or " : std::string()) +
                                             "whoever its access list lets write (its access list "
                                             "could not be read: " +
                                             unread + ")"
                                   : f.writers != nullptr ? f.writers
                                                          : "";
            text += std::string(f.what) + ": shared " + (shared ? "1" : "0");
            for (const SharedWriteOp *op : ops)
                text += std::string(", ") + op->what +
                        (shared ? " refused (may be written by " + by + ")" : " written");
            text +=
                f.spool && unread.empty() ? ", spool folder opened\n" : ", spool folder refused\n";
        }
        return text;
    };
    fs::create_directories(dirOf(0));
    const int probe = qztest::shareThroughList(dirOf(0).string(), kAclUser, 0);
    if (probe == EOPNOTSUPP || probe == ENOTSUP)
        GTEST_SKIP() << "this file system keeps no access lists";
    ASSERT_TRUE(layOut());
    EXPECT_EQ(textAsUser(qztest::kSpareUid, qztest::kSpareGid, verdicts), expected(""));
    ASSERT_TRUE(layOut());
    const qztest::HiddenProc without = qztest::withoutProc(
        [&] { return textAsUser(qztest::kSpareUid, qztest::kSpareGid, verdicts); });
    if (without.outcome == qztest::HiddenProc::kCannot)
        GTEST_SKIP() << "no mount namespace with an empty /proc here: " << without.text;
    ASSERT_EQ(without.outcome, qztest::HiddenProc::kRan) << without.text;
    EXPECT_EQ(without.text, expected(std::string("opening it for reading: ") + strerror(EACCES) +
                                     ", through /proc: " + strerror(ENOENT)));
}

// The spool folders and the privileged files' folders judge a list as the walk does, each
// entry under the mask, but count group 0 too: root's folder whose list names only root (the
// mode reads 0775) is root's alone; an entry of group 0, the group's own entry writing in
// group 0, an outsider's writer, or a list that cannot be read where the mask writes is not.
// Asked of an upper spool folder (portOpenOwnFolder_: EPERM), of the caller's own spool folder
// (EEXIST), of a privileged file's folder and of the file itself (portCheckHeld_).
TEST_F(SharedWrite, SpoolAndPrivilegedFoldersJudgeListsEntryByEntry)
{
    using qztest::AclEntry;
    using qztest::folderList;
    using qztest::kAclGroup;
    using qztest::kAclUser;
    const std::string rootOnly = qztest::rootOnlyDir("qz_sharedwrite_held_");
    if (rootOnly.empty())
        GTEST_SKIP() << "the build tree is not under root-only folders";
    struct Cleanup {
        std::string dir;
        ~Cleanup()
        {
            listReader = ListReader::kSystem;
            std::error_code ec;
            fs::remove_all(dir, ec);
        }
    } cleanup{rootOnly};
    const AclEntry root = {kAclUser, 7, 0};
    const struct {
        const char *what;
        std::vector<AclEntry> list; // empty: none, mode 0775
        ListReader reader;
        bool othersWrite;
    } layouts[] = {
        {"a list naming only root", folderList({root}), ListReader::kSystem, false},
        {"a list naming root and an outsider masked to read",
         folderList({root, {kAclUser, 7, kThirdUid}}, 5), ListReader::kSystem, false},
        {"a list naming an outsider", folderList({{kAclUser, 7, kThirdUid}}), ListReader::kSystem,
         true},
        {"a list naming group 0", folderList({root, {kAclGroup, 7, 0}}), ListReader::kSystem, true},
        {"a list whose group entry writes (group 0)", folderList({root}, 7, 7), ListReader::kSystem,
         true},
        {"no list, 0775 group 0", {}, ListReader::kSystem, true},
        {"a list naming only root that cannot be read", folderList({root}), ListReader::kFails,
         true},
    };
    const fs::path held = fs::path(rootOnly) / "held";
    const fs::path up = base / "up";
    for (const auto &l : layouts) {
        // The layout on a privileged file's folder, on an upper spool folder, on the caller's
        // own spool folder under an upper one of root's alone, and on the privileged file.
        const fs::path own = base / "own";
        const fs::path mine = own / "mine";
        for (const fs::path &dir : {held, up, own, mine})
            fs::create_directories(dir);
        ASSERT_EQ(chmod(own.c_str(), 0755), 0);
        const fs::path file = held / "file";
        std::ofstream(file) << "x\n";
        ASSERT_EQ(chmod(file.c_str(), 0644), 0);
        for (const fs::path &dir : {held, up, mine}) {
            removexattr(dir.c_str(), "system.posix_acl_access");
            ASSERT_EQ(chmod(dir.c_str(), 0775), 0);
            if (!l.list.empty()) {
                const int rc = qztest::setAccessList(dir.string(), l.list);
                if (rc == EOPNOTSUPP || rc == ENOTSUP)
                    GTEST_SKIP() << "this file system keeps no access lists";
                ASSERT_EQ(rc, 0) << l.what;
            }
        }
        listReader = l.reader;
        procHandle_t folder = -1;
        errno = 0;
        EXPECT_EQ(portOpenOwnFolder_((up / "mine").c_str(), 1, &folder), l.othersWrite ? -1 : 0)
            << "an upper spool folder with " << l.what;
        if (l.othersWrite) {
            EXPECT_EQ(errno, EPERM) << l.what;
        } else {
            portFolderClose_(folder);
        }
        errno = 0;
        EXPECT_EQ(portOpenOwnFolder_(mine.c_str(), 0, &folder), l.othersWrite ? -1 : 0)
            << "the caller's own spool folder with " << l.what;
        if (l.othersWrite) {
            EXPECT_EQ(errno, EEXIST) << l.what;
        } else {
            portFolderClose_(folder);
        }
        procHandle_t heldFile = -1;
        ASSERT_EQ(portOpenHeld_(file.c_str(), &heldFile), 0) << l.what;
        EXPECT_EQ(portCheckHeld_(heldFile, file.c_str()), l.othersWrite ? -1 : 0)
            << "a privileged file's folder with " << l.what;
        portHeldClose_(heldFile);
        // The layout on the privileged file itself, in a folder of root's alone.
        listReader = ListReader::kSystem;
        removexattr(held.c_str(), "system.posix_acl_access");
        ASSERT_EQ(chmod(held.c_str(), 0755), 0);
        ASSERT_EQ(chmod(file.c_str(), 0664), 0);
        if (!l.list.empty()) {
            ASSERT_EQ(qztest::setAccessList(file.string(), l.list), 0) << l.what;
        }
        listReader = l.reader;
        ASSERT_EQ(portOpenHeld_(file.c_str(), &heldFile), 0) << l.what;
        EXPECT_EQ(portCheckHeld_(heldFile, file.c_str()), l.othersWrite ? -1 : 0)
            << "a privileged file with " << l.what;
        portHeldClose_(heldFile);
        listReader = ListReader::kSystem;
        fs::remove_all(held);
        fs::remove_all(up);
        fs::remove_all(own);
    }
}

} // namespace
#endif
