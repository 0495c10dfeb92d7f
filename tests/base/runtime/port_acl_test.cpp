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

#include <filesystem>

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
// Lists read from a folder through its O_PATH descriptor: none, an ordinary one, and one too
// long for the room of ordinary lists.
TEST(AccessListRead, ReadsWhatTheFolderHolds)
{
    namespace fs = std::filesystem;
    const fs::path dir = fs::temp_directory_path() / ("qz_acl_read_" + std::to_string(getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    const int fd = open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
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
    fs::remove_all(dir);
}
#endif

} // namespace
