// Access lists judged as the kernel judges them: the owning group by its own entry under the
// mask, never by the mode's group bits (the mask); and the mode a copy without a list may have
// so that it lets no one in whom the list shut out. On Linux, lists read from folders, long ones
// too.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "base/port/port_acl.h"

#if !defined(_WIN32)
#include <sys/stat.h>
#include <sys/xattr.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>

#include "base/posix/acl.h"
#include "hiddenproc.h"
#include "posixacl.h"
#endif

namespace
{

using portacl::AccessList;

struct AclCase {
    const char *what;
    std::vector<portacl::Entry> entries;
    unsigned mode;
    unsigned groupBits;
    unsigned plainMode;
};

constexpr uint32_t kListOwner = 1000, kListUser = 1001, kListGroup = 2001;

// The attribute's bytes as the kernel keeps them.
std::vector<unsigned char> aclBytes(const std::vector<portacl::Entry> &entries)
{
    std::vector<unsigned char> b;
    auto put = [&b](uint32_t v, int n) {
        for (int i = 0; i < n; i++)
            b.push_back(static_cast<unsigned char>(v >> (8 * i)));
    };
    put(2, 4);
    for (const portacl::Entry &e : entries) {
        put(e.tag, 2);
        put(e.perm, 2);
        put(e.id, 4);
    }
    return b;
}

void takeBytes(AccessList *list, const std::vector<unsigned char> &b)
{
    unsigned char *room = list->room(b.size());
    if (!b.empty())
        memcpy(room, b.data(), b.size());
    list->took(b.size());
}

TEST(AccessList, IsJudgedAsTheKernelJudgesIt)
{
    using namespace portacl;
    const AclCase cases[] = {
        {"no list", {}, 0754, 5, 0754},
        {"a reader the group is kept from",
         {{kUserObj, 6, 0},
          {kUser, 4, kListUser},
          {kGroupObj, 0, 0},
          {kMask, 4, 0},
          {kOther, 0, 0}},
         0640,
         0,
         0600},
        {"root's writer: the mask writes, the group does not",
         {{kUserObj, 7, 0}, {kUser, 7, 0}, {kGroupObj, 5, 0}, {kMask, 7, 0}, {kOther, 5, 0}},
         0775,
         5,
         0755},
        {"the group's writing under a mask that reads",
         {{kUserObj, 7, 0},
          {kUser, 7, kListUser},
          {kGroupObj, 7, 0},
          {kMask, 5, 0},
          {kOther, 5, 0}},
         0755,
         5,
         0755},
        {"a user shut out while everyone reads",
         {{kUserObj, 6, 0},
          {kUser, 0, kListUser},
          {kGroupObj, 4, 0},
          {kMask, 4, 0},
          {kOther, 4, 0}},
         0644,
         4,
         0600},
        {"the owner's and root's own entries limit nothing",
         {{kUserObj, 6, 0},
          {kUser, 0, 0},
          {kUser, 0, kListOwner},
          {kGroupObj, 4, 0},
          {kMask, 4, 0},
          {kOther, 4, 0}},
         0644,
         4,
         0644},
        {"a group shut out while everyone reads",
         {{kUserObj, 6, 0},
          {kGroupObj, 4, 0},
          {kGroup, 0, kListGroup},
          {kMask, 4, 0},
          {kOther, 4, 0}},
         0644,
         4,
         0640},
        {"a user's write masked to reading",
         {{kUserObj, 6, 0},
          {kUser, 6, kListUser},
          {kGroupObj, 6, 0},
          {kMask, 4, 0},
          {kOther, 4, 0}},
         0644,
         4,
         0644},
    };
    for (const AclCase &c : cases) {
        AccessList list;
        takeBytes(&list, aclBytes(c.entries));
        EXPECT_EQ(list.present(), !c.entries.empty()) << c.what;
        EXPECT_EQ(list.groupBits(c.mode), c.groupBits) << c.what;
        EXPECT_EQ(list.plainMode(c.mode, kListOwner), c.plainMode) << c.what;
    }
}

// Bytes that are no list leave the mode as it reads; a list longer than the room for ordinary
// ones is kept whole.
TEST(AccessList, MalformedBytesAreNoListAndLongListsAreWhole)
{
    using namespace portacl;
    std::vector<unsigned char> good =
        aclBytes({{kUserObj, 6, 0}, {kGroupObj, 0, 0}, {kMask, 0, 0}, {kOther, 0, 0}});
    std::vector<unsigned char> oldVersion = good;
    oldVersion[0] = 1;
    const std::vector<std::vector<unsigned char>> bad = {
        {}, {2, 0, 0}, oldVersion, std::vector<unsigned char>(good.begin(), good.end() - 1)};
    for (const auto &b : bad) {
        AccessList list;
        takeBytes(&list, b);
        EXPECT_FALSE(list.present()) << b.size() << " bytes";
        EXPECT_EQ(list.groupBits(0640), 4u) << b.size() << " bytes";
    }
    std::vector<Entry> many = {{kUserObj, 6, 0}};
    for (uint32_t id = 0; id < 60; id++)
        many.push_back({kUser, 4, 5000 + id});
    many.push_back({kGroupObj, 4, 0});
    many.push_back({kMask, 4, 0});
    many.push_back({kOther, 0, 0});
    const std::vector<unsigned char> b = aclBytes(many);
    ASSERT_GT(b.size(), AccessList::kInPlace);
    AccessList list;
    takeBytes(&list, b);
    ASSERT_EQ(list.count(), many.size());
    EXPECT_EQ(list.entry(60).id, 5059u);
    EXPECT_EQ(list.groupBits(0640), 4u);
}

#if !defined(_WIN32)
// Lists read from a folder through a read descriptor of it: none, an ordinary one, and one too
// long for the room of ordinary lists. An O_PATH descriptor cannot be read: the reader fails
// (EBADF) and leaves no entries, as for every failure but "no list".
TEST(AccessListRead, ReadsWhatTheFolderHolds)
{
    namespace fs = std::filesystem;
    const fs::path dir = fs::temp_directory_path() / ("qz_acl_read_" + std::to_string(getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    const int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    AccessList list;
    EXPECT_EQ(portacl::portReadAccessList_(fd, &list), 0);
    EXPECT_FALSE(list.present());
    std::vector<qztest::AclEntry> named;
    for (uint32_t id = 0; id < 60; id++)
        named.push_back({qztest::kAclUser, 5, 5000 + id});
    const std::vector<qztest::AclEntry> entries = qztest::folderList(named);
    const int rc = qztest::setAccessList(dir.string(), entries);
    if (rc == EOPNOTSUPP || rc == ENOTSUP) {
        close(fd);
        fs::remove_all(dir);
        GTEST_SKIP() << "this file system keeps no access lists";
    }
    ASSERT_EQ(rc, 0);
    ASSERT_EQ(portacl::portReadAccessList_(fd, &list), 0);
    ASSERT_EQ(list.count(), entries.size());
    EXPECT_EQ(list.entry(60).id, 5059u);
    EXPECT_EQ(list.mask(), 7u);
    EXPECT_EQ(list.groupBits(0775), 5u);
    // An ordinary one after it, into the same list.
    ASSERT_EQ(qztest::shareThroughList(dir.string(), qztest::kAclUser, 0, 5), 0);
    ASSERT_EQ(portacl::portReadAccessList_(fd, &list), 0);
    EXPECT_EQ(list.count(), 5u);
    EXPECT_EQ(list.mask(), 5u);
    close(fd);
    const int pathFd = open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(pathFd, 0);
    errno = 0;
    EXPECT_EQ(portacl::portReadAccessList_(pathFd, &list), -1);
    EXPECT_EQ(errno, EBADF);
    EXPECT_FALSE(list.present());
    close(pathFd);
    errno = 0;
    EXPECT_EQ(portacl::portReadAccessList_(-1, &list), -1);
    EXPECT_EQ(errno, EBADF);
    fs::remove_all(dir);
}

// A folder held with O_PATH (all a caller that may only search it can hold) is read through
// /proc's name for the descriptor: none where it has none, else its entries. Without /proc
// that road fails (ENOENT), and no entries are left: a list not known is never taken for none.
TEST(AccessListRead, AHeldFolderIsReadThroughProc)
{
    namespace fs = std::filesystem;
    const fs::path dir = fs::temp_directory_path() / ("qz_acl_held_" + std::to_string(getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    const int fd = open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    auto read = [fd] {
        AccessList list;
        errno = 0;
        const int rc = posixacl::readThroughProc(fd, &list);
        return std::to_string(rc) + " " + (rc == 0 ? "" : strerror(errno)) + ", " +
               std::to_string(list.count()) + " entries";
    };
    EXPECT_EQ(read(), "0 , 0 entries");
    const int rc = qztest::setAccessList(dir.string(),
                                         qztest::folderList({{qztest::kAclUser, 7, 5001}}, 7, 5));
    if (rc == EOPNOTSUPP || rc == ENOTSUP) {
        close(fd);
        fs::remove_all(dir);
        GTEST_SKIP() << "this file system keeps no access lists";
    }
    ASSERT_EQ(rc, 0);
    EXPECT_EQ(read(), "0 , 5 entries");
    const qztest::HiddenProc without = qztest::withoutProc(read);
    close(fd);
    fs::remove_all(dir);
    if (without.outcome == qztest::HiddenProc::kCannot)
        GTEST_SKIP() << "no mount namespace with an empty /proc here: " << without.text;
    ASSERT_EQ(without.outcome, qztest::HiddenProc::kRan) << without.text;
    EXPECT_EQ(without.text, std::string("-1 ") + strerror(ENOENT) + ", 0 entries");
}

// What the reader gives for a file and a folder, as text.
std::string listsOf(const std::string &dir, const std::string &file)
{
    std::string text;
    for (const std::string &path : {dir, file}) {
        const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | (path == dir ? O_DIRECTORY : 0));
        if (fd < 0)
            return path + ": " + strerror(errno);
        AccessList list;
        const int rc = portacl::portReadAccessList_(fd, &list);
        close(fd);
        text += path + ": " + std::to_string(rc) + ", " + std::to_string(list.count()) +
                " entries, mask " + std::to_string(list.mask()) + ", group " +
                std::to_string(list.groupBits(0770)) + "\n";
    }
    return text;
}

// Without /proc (a private mount namespace whose /proc is empty) the reader reads what it reads
// with it: it reads through the descriptor itself.
TEST(AccessListRead, ReadsWithoutProc)
{
    namespace fs = std::filesystem;
    const fs::path dir = fs::temp_directory_path() / ("qz_acl_noproc_" + std::to_string(getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    const fs::path file = dir / "f";
    {
        std::ofstream(file) << "x";
    }
    const int rc = qztest::setAccessList(dir.string(),
                                         qztest::folderList({{qztest::kAclUser, 7, 5001}}, 7, 5));
    if (rc == EOPNOTSUPP || rc == ENOTSUP) {
        fs::remove_all(dir);
        GTEST_SKIP() << "this file system keeps no access lists";
    }
    ASSERT_EQ(rc, 0);
    ASSERT_EQ(qztest::setAccessList(file.string(), {{qztest::kAclUserObj, 6, 0},
                                                    {qztest::kAclUser, 4, 5001},
                                                    {qztest::kAclGroupObj, 0, 0},
                                                    {qztest::kAclMask, 4, 0},
                                                    {qztest::kAclOther, 0, 0}}),
              0);
    const std::string withProc = listsOf(dir.string(), file.string());
    EXPECT_NE(withProc.find(": 0, 5 entries, mask 7, group 5\n"), std::string::npos) << withProc;
    EXPECT_NE(withProc.find(": 0, 5 entries, mask 4, group 0\n"), std::string::npos) << withProc;
    const qztest::HiddenProc without =
        qztest::withoutProc([&] { return listsOf(dir.string(), file.string()); });
    fs::remove_all(dir);
    if (without.outcome == qztest::HiddenProc::kCannot)
        GTEST_SKIP() << "no mount namespace with an empty /proc here: " << without.text;
    ASSERT_EQ(without.outcome, qztest::HiddenProc::kRan) << without.text;
    EXPECT_EQ(without.text, withProc);
}
#endif

} // namespace
