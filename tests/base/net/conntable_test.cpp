// The connection table: entries by official name, the socket-to-host list, removal, the
// listings and the ownership test; and the file-system shims.
#include <gtest/gtest.h>

#include <fcntl.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <set>
#include <string>

#if defined(_WIN32)
#include <io.h>
#else
#include <unistd.h>
#endif

#include "base/net/conntable.h"
#include "base/runtime/errors.h"
#include "hostcache_support.h"

namespace
{

// Checks the connection table by adding hosts under official names, then finding them again by
// short name, socket, sequence number or listing. The calls take no table argument, so every test
// works on one shared table that the fixture empties before and after. The fixture also supplies
// resolver answers, which tie hosta and hostb to their official names. kNone, all 64 bits set,
// stands for a socket or handle that is not set. A second fixture tries the file calls inside a
// temporary directory of its own.
constexpr uint64_t kNone = ~static_cast<uint64_t>(0);

class ConnTableTest : public hosttest::HostCacheTest
{
  protected:
    void SetUp() override
    {
        HostCacheTest::SetUp();
        writeHosts("");
        init();
        // Each host is entered under both its short and its official name, so that either spelling
        // resolves to the same official name.
        hosttest::dns.names["hosta"] = {"hosta.example.com", {"10.0.0.1"}};
        hosttest::dns.names["hosta.example.com"] = {"hosta.example.com", {"10.0.0.1"}};
        hosttest::dns.names["hostb"] = {"hostb.example.com", {"10.0.0.2"}};
        hosttest::dns.names["hostb.example.com"] = {"hostb.example.com", {"10.0.0.2"}};
        connTableInit_();
        connListReset_();
    }
    void TearDown() override
    {
        connTableInit_();
        HostCacheTest::TearDown();
    }
    static std::string hostOf(uint64_t sock)
    {
        char buf[CONN_HOSTNAME_SIZE];
        // The return code can be dropped here: for an unknown socket the call still fills buf,
        // with QZM_HOST_NULL, so the helper has text to return either way.
        connHostBySock_(sock, buf);
        return buf;
    }
};

TEST_F(ConnTableTest, NewHostWithNothingSet)
{
    ASSERT_EQ(connAddHost_("hosta.example.com", kNone, kNone, -1), 0);
    // The entry was added as hosta.example.com; the short name finds it because the lookup
    // resolves it first.
    ConnEntry *e = connEntryByHost_("hosta");
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->socket, kNone);
    EXPECT_EQ(e->handle2, kNone);
    EXPECT_EQ(e->seq, -1);
    EXPECT_EQ(connSeqByHost_("hosta"), -1);
    EXPECT_EQ(connHasHost_("hosta"), 1);
    // No socket, no record.
    EXPECT_EQ(connRemoveSock_(kNone), -1);
    EXPECT_EQ(connRemoveSock_(7), -1);
}

TEST_F(ConnTableTest, LookupsGoThroughTheOfficialName)
{
    ASSERT_EQ(connAddHost_("hosta.example.com", 7, 8, 3), 0);
    uint64_t socks[2] = {0, 0};
    EXPECT_EQ(connSocksByHost_("hosta", socks), 1);
    EXPECT_EQ(socks[0], 7u);
    EXPECT_EQ(socks[1], 8u);
    EXPECT_EQ(connSeqByHost_("HOSTA"), 3);
    connSetSeqByHost_("hosta", 12);
    EXPECT_EQ(connSeqByHost_("hosta.example.com"), 12);
    // A host without an entry, and a name the cache cannot resolve.
    EXPECT_EQ(connSocksByHost_("hostb", socks), 0);
    EXPECT_EQ(connSocksByHost_("nosuch", socks), 0);
    EXPECT_EQ(connSeqByHost_("nosuch"), -1);
    // Setting a number for a host without an entry must not create one, which the next check
    // confirms.
    connSetSeqByHost_("hostb", 5);
    EXPECT_EQ(connHasHost_("hostb"), 0);
    EXPECT_EQ(connRemoveHost_("nosuch"), kNone);
    // A later add changes only what it sets.
    ASSERT_EQ(connAddHost_("hosta.example.com", kNone, 9, -1), 0);
    // In the add above, kNone and -1 mean "leave as it is": socket 7 and sequence 12 survive,
    // while the second handle goes from 8 to 9.
    EXPECT_EQ(connEntryByHost_("hosta")->socket, 7u);
    EXPECT_EQ(connEntryByHost_("hosta")->handle2, 9u);
    EXPECT_EQ(connEntryByHost_("hosta")->seq, 12);
}

TEST_F(ConnTableTest, SocketsLeadBackToTheirHost)
{
    ASSERT_EQ(connAddHost_("hosta.example.com", 5, kNone, 0), 0);
    // The second add makes 6 the entry's current socket, but the record for 5 stays in the socket
    // list, so both lead to the same host.
    ASSERT_EQ(connAddHost_("hosta.example.com", 6, kNone, -1), 0);
    EXPECT_EQ(hostOf(5), "hosta.example.com");
    EXPECT_EQ(hostOf(6), "hosta.example.com");
    char buf[CONN_HOSTNAME_SIZE];
    // The filler shows how far the call writes: QZM_HOST_NULL is 13 characters plus the
    // terminator, so bytes 0 to 13 change and byte 14 must still be 'x'.
    memset(buf, 'x', sizeof buf);
    EXPECT_EQ(connHostBySock_(99, buf), -1);
    EXPECT_EQ(memcmp(buf, "QZM_HOST_NULL", 14), 0);
    EXPECT_EQ(buf[14], 'x');
    EXPECT_EQ(connHostBySock_(5, nullptr), -1);

    // Removal takes the current socket's record; the older socket's record stays but no
    // longer names the freed host.
    EXPECT_EQ(connRemoveHost_("hosta"), 6u);
    EXPECT_EQ(connHasHost_("hosta"), 0);
    EXPECT_EQ(hostOf(6), "QZM_HOST_NULL");
    EXPECT_EQ(hostOf(5), "QZM_HOST_NULL");
    EXPECT_EQ(connRemoveSock_(6), -1);
    // The record for 5 outlived its host, so the first removal succeeds and only the second finds
    // nothing.
    EXPECT_EQ(connRemoveSock_(5), 0);
    EXPECT_EQ(connRemoveSock_(5), -1);

    // A socket number may come back for another host; the lookup must then give the new host, not
    // the one removed earlier.
    ASSERT_EQ(connAddHost_("hostb.example.com", 5, kNone, -1), 0);
    EXPECT_EQ(hostOf(5), "hostb.example.com");
    EXPECT_EQ(connRemoveSock_(5), 0);
    EXPECT_EQ(hostOf(5), "QZM_HOST_NULL");
}

TEST_F(ConnTableTest, ListingsAndOwnership)
{
    ConnListEntry *list = nullptr;
    EXPECT_EQ(connListAll_(&list), 0);
    // Even an empty table yields a real array holding just the closing null pointer, so a caller
    // can walk it without testing for null first.
    ASSERT_NE(connHostNames_(), nullptr);
    EXPECT_EQ(connHostNames_()[0], nullptr);

    // More hosts than the old fixed arrays held are all listed.
    for (int i = 0; i < 300; i++)
        ASSERT_EQ(connAddHost_(("h" + std::to_string(i)).c_str(), 1000 + i, 5000 + i, -1), 0);
    ASSERT_EQ(connListAll_(&list), 300);
    std::set<std::string> names;
    for (int i = 0; i < 300; i++) {
        // The digits after the 'h' recover the loop index, so the check holds in whatever order
        // the entries are listed: h7 must carry 1007 and 5007.
        int n = atoi(list[i].hostName + 1);
        EXPECT_EQ(list[i].socket, 1000u + n);
        EXPECT_EQ(list[i].handle2, 5000u + n);
        names.insert(list[i].hostName);
    }
    // The set drops duplicates, so 300 names mean that no host was listed twice in place of
    // another.
    EXPECT_EQ(names.size(), 300u);
    char **hostNames = connHostNames_();
    int count = 0;
    while (hostNames[count] != nullptr)
        count++;
    EXPECT_EQ(count, 300);

    // Both columns count as owned: 1007 is the socket of h7 and 5299 the second handle of h299,
    // while 999 lies just below the first socket.
    EXPECT_EQ(connTableOwnsSocket_(static_cast<QZ_SOCKET>(1007)), 1);
    EXPECT_EQ(connTableOwnsSocket_(static_cast<QZ_SOCKET>(5299)), 1);
    EXPECT_EQ(connTableOwnsSocket_(static_cast<QZ_SOCKET>(999)), 0);
    // An entry with neither socket nor handle holds only "not set" values; asking about the
    // invalid socket must not match them.
    ASSERT_EQ(connAddHost_("lonely", kNone, kNone, -1), 0);
    EXPECT_EQ(connTableOwnsSocket_(QZ_INVALID_SOCKET), 0);
}

TEST_F(ConnTableTest, NamesThatCannotBeStoredAreRefused)
{
    // A name of CONN_HOSTNAME_SIZE characters leaves no room for the terminator, so it is refused;
    // one character less, tried below, is the longest that fits.
    std::string tooLong(CONN_HOSTNAME_SIZE, 'h');
    EXPECT_EQ(connAddHost_(tooLong.c_str(), 5, kNone, -1), -1);
    EXPECT_EQ(qzerrno, 3);
    EXPECT_EQ(connAddHost_(nullptr, 5, kNone, -1), -1);
    EXPECT_EQ(hostIndex_(nullptr, 5), -1);
    std::string longest(CONN_HOSTNAME_SIZE - 1, 'h');
    ASSERT_EQ(connAddHost_(longest.c_str(), 5, kNone, -1), 0);
    EXPECT_EQ(hostOf(5), longest);
}

class FsShimTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        // The random number keeps test runs that overlap from sharing a directory.
        dir = std::filesystem::temp_directory_path() /
              ("qzshim-" + std::to_string(std::random_device{}()));
        std::filesystem::create_directories(dir);
    }
    void TearDown() override
    {
        std::error_code ec;
        // The error_code form reports a failed removal through ec instead of throwing out of the
        // clean-up.
        std::filesystem::remove_all(dir, ec);
    }
    std::filesystem::path dir;
};

TEST_F(FsShimTest, NullDeviceAndPaths)
{
    FILE *null = fopenNullMapped_("/dev/null", "w");
    ASSERT_NE(null, nullptr);
    EXPECT_GE(fputs("discarded", null), 0);
    fclose(null);
    int fd = myopen_("/dev/null", O_RDONLY, 0);
    ASSERT_GE(fd, 0);
    char c;
    // Reading the null device gives end of file at once, hence 0 and not an error.
    EXPECT_EQ(read(fd, &c, 1), 0);
    close(fd);

    std::string sub = (dir / "made").string();
    EXPECT_EQ(mymkdir_(sub.c_str()), 0);
    struct stat st;
    ASSERT_EQ(mystat_(sub.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    std::string file = (dir / "data.bin").string();
    FILE *f = fopenNullMapped_(file.c_str(), "w");
    ASSERT_NE(f, nullptr);
    fclose(f);
    // Binary mode: a line end stays one byte.
    fd = myopen_(file.c_str(), O_WRONLY | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(write(fd, "\n", 1), 1);
    close(fd);
    // If the line end were translated to carriage return and line feed, the size would be 2.
    EXPECT_EQ(std::filesystem::file_size(file), 1u);
    EXPECT_EQ(myunlink_(file.c_str()), 0);
    EXPECT_FALSE(std::filesystem::exists(file));

    // As many characters as the path buffer has bytes, which leaves none for the terminator. The
    // calls must refuse such a path, not cut it short and act on another name.
    std::string tooLong(FS_SHIM_PATH_SIZE, 'p');
    errno = 0;
    EXPECT_EQ(fopenNullMapped_(tooLong.c_str(), "r"), nullptr);
    EXPECT_EQ(errno, ENAMETOOLONG);
    EXPECT_EQ(myopen_(tooLong.c_str(), O_RDONLY, 0), -1);
    EXPECT_EQ(mymkdir_(tooLong.c_str()), -1);
    EXPECT_EQ(mystat_(tooLong.c_str(), &st), -1);
    EXPECT_EQ(fopenNullMapped_(nullptr, "r"), nullptr);
    // The directory sub exists, so only the null result pointer can be the cause of this failure.
    EXPECT_EQ(mystat_(sub.c_str(), nullptr), -1);
    EXPECT_EQ(myunlink_(nullptr), -1);
}

} // namespace
