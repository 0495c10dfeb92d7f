// Directory listing: every entry once, "." and ".." included, and the refusals.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

#include "winport_testutil.h"

namespace
{

using winport_test::ScratchDir;

// Reads scratch directories through port_opendir, port_readdir and port_closedir and compares what
// comes back. listAll walks one directory to its end and sorts the names, so a case can compare
// whole lists whatever order the entries came in; a refused open gives the single entry
// "<refused>". The remaining cases call the three functions directly to check refusals and the
// state of a new handle.
std::vector<std::string> listAll(const std::string &path)
{
    std::vector<std::string> names;
    dirHandle *dir = port_opendir(path.c_str());
    if (dir == nullptr)
        return {"<refused>"};
    for (char *name = port_readdir(dir); name != nullptr; name = port_readdir(dir))
        names.push_back(name);
    // Past the end it stays at the end.
    if (port_readdir(dir) != nullptr)
        names.push_back("<more>");
    EXPECT_EQ(port_closedir(dir), 0);
    std::sort(names.begin(), names.end());
    return names;
}

TEST(DirList, EmptyDirectoryGivesOnlyDotAndDotDot)
{
    ScratchDir scratch;
    EXPECT_EQ(listAll(scratch.path), (std::vector<std::string>{".", ".."}));
}

TEST(DirList, EveryEntryComesOnce)
{
    ScratchDir scratch;
    scratch.file("b.txt");
    scratch.file("a");
    scratch.file(std::string(200, 'n'));
    EXPECT_EQ(listAll(scratch.path),
              (std::vector<std::string>{".", "..", "a", "b.txt", std::string(200, 'n')}));
}

TEST(DirList, RefusesFilesMissingPathsAndOverlongPatterns)
{
    ScratchDir scratch;
    const std::string file = scratch.file("plain");
    struct Case {
        std::string path;
        int err;
    };
    const Case cases[] = {
        {file, ERROR_DIRECTORY},
        {scratch.path + "\\missing", ERROR_FILE_NOT_FOUND},
        {scratch.path + "\\missing\\deeper", ERROR_PATH_NOT_FOUND},
    };
    for (const Case &c : cases) {
        // Cleared so that an error left by the previous case cannot pass for this one's.
        errno = 0;
        EXPECT_EQ(port_opendir(c.path.c_str()), nullptr) << c.path;
        EXPECT_EQ(errno, c.err) << c.path;
    }
    // The pattern must fit the record: the directory itself exists.
    std::string deep = scratch.path;
    // Each "\." adds two characters and still names the same directory, so the length ends at 252
    // or 253. With "\*.*" appended the pattern has 256 or 257 characters.
    while (deep.size() < 252)
        deep += "\\.";
    errno = 0;
    EXPECT_EQ(port_opendir(deep.c_str()), nullptr);
    EXPECT_EQ(errno, ENAMETOOLONG);
    EXPECT_EQ(port_opendir(nullptr), nullptr);
    EXPECT_EQ(port_readdir(nullptr), nullptr);
    EXPECT_EQ(port_closedir(nullptr), -1);
}

TEST(DirList, ClosingBeforeReadingNeedsNoSearch)
{
    ScratchDir scratch;
    dirHandle *dir = port_opendir(scratch.path.c_str());
    ASSERT_NE(dir, nullptr);
    EXPECT_EQ(std::string(dir->name), scratch.path + "\\*.*");
    // No search is open yet, so the close has to cope with a null find.
    EXPECT_EQ(dir->find, nullptr);
    EXPECT_EQ(port_closedir(dir), 0);
}

} // namespace
