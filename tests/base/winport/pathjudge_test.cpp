// The judge of reparse points along a path, fed the system's answers through its seam: every
// form of path is judged from after its root (drive, share, or the device prefixes), and any
// answer but "not found" that leaves a folder unjudged refuses the path.
#include <gtest/gtest.h>

#include <cerrno>
#include <map>
#include <string>
#include <vector>

#include "base/winport/pathjudge.h"

namespace
{

// What the system answers for a name.
enum Answer { Folder, GoodLink, BadLink, NotFound, PathNotFound, Denied, Unreachable };

struct FakeSystem {
    std::map<std::string, Answer> answers; // names not listed are plain folders
    std::vector<std::string> asked;
};
FakeSystem *fake = nullptr;

DWORD fakeAttributes(const char *path)
{
    fake->asked.push_back(path);
    const auto it = fake->answers.find(path);
    switch (it == fake->answers.end() ? Folder : it->second) {
    case Folder:
        return FILE_ATTRIBUTE_DIRECTORY;
    case GoodLink:
    case BadLink:
        return FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT;
    case NotFound:
        SetLastError(ERROR_FILE_NOT_FOUND);
        break;
    case PathNotFound:
        SetLastError(ERROR_PATH_NOT_FOUND);
        break;
    case Denied:
        SetLastError(ERROR_ACCESS_DENIED);
        break;
    case Unreachable:
        SetLastError(ERROR_BAD_NETPATH);
        break;
    }
    return INVALID_FILE_ATTRIBUTES;
}

int fakeMayFollow(const char *path)
{
    const auto it = fake->answers.find(path);
    return it != fake->answers.end() && it->second == BadLink ? 0 : 1;
}

class PathJudge : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        saved = pathJudgeQueries_;
        pathJudgeQueries_.attributes = fakeAttributes;
        pathJudgeQueries_.mayFollow = fakeMayFollow;
        fake = &system;
    }
    void TearDown() override
    {
        pathJudgeQueries_ = saved;
        fake = nullptr;
    }
    FakeSystem system;

  private:
    pathJudgeQueries saved{};
};

// The forms a caller (or whoever wrote its setting) may give, each with its root and the
// separator its folders are written with.
struct Form {
    const char *root;
    const char *sep;
};
const Form forms[] = {
    {"C:\\", "\\"},
    {"C:/", "/"},
    {"\\\\srv\\share\\", "\\"},
    {"//srv/share/", "/"},
    {"\\/srv/share\\", "/"},
    {"\\\\?\\C:\\", "\\"},
    {"\\\\.\\C:\\", "\\"},
    {"//?/C:/", "/"},
    {"\\??\\C:\\", "\\"},
    {"\\\\?\\UNC\\srv\\share\\", "\\"},
    {"\\\\?\\unc\\srv\\share\\", "\\"},
    {"\\\\.\\UNC\\srv\\share\\", "\\"},
    {"//?/UNC/srv/share/", "/"},
    {"\\\\?\\Volume{0d5e1c2a}\\", "\\"},
};

TEST_F(PathJudge, RootsOfEveryForm)
{
    for (const Form &f : forms) {
        const std::string path = std::string(f.root) + "d" + f.sep + "f";
        EXPECT_EQ(pathRootLength_(path.c_str()), strlen(f.root)) << path;
    }
    const struct {
        const char *path;
        size_t root;
    } more[] = {
        {"C:x\\y", 2},     {"\\x\\y", 1},
        {"x\\y", 0},       {"\\\\srv\\share", 11},
        {"\\\\?\\C:", 6},  {"\\\\?\\UNC\\srv\\share", 17},
        {"\\\\?\\UNC", 7}, {"\\??\\UNC\\s\\h\\x", 12},
        {"\\\\?\\", 4},
    };
    for (const auto &m : more)
        EXPECT_EQ(pathRootLength_(m.path), m.root) << m.path;
}

// Per form, the folder "d" and the link or folder "l" in it answer as the case says; the
// verdict on root/d/l/f follows, and nothing of the root (drive, server, share, device) is
// asked about.
TEST_F(PathJudge, VerdictsForEveryFormAndAnswer)
{
    const struct {
        const char *what;
        Answer d;
        Answer l;
        bool may;
    } answers[] = {
        {"plain folders", Folder, Folder, true},
        {"a link that may be followed", Folder, GoodLink, true},
        {"a link that may not", Folder, BadLink, false},
        {"a folder not there yet", NotFound, PathNotFound, true},
        {"a name not there yet", Folder, NotFound, true},
        {"a folder whose attributes are denied", Denied, Folder, false},
        {"a link whose attributes are denied", Folder, Denied, false},
        {"a folder that cannot be reached", Folder, Unreachable, false},
    };
    for (const Form &f : forms) {
        for (const auto &a : answers) {
            SCOPED_TRACE(std::string(f.root) + ": " + a.what);
            const std::string d = std::string(f.root) + "d";
            const std::string l = d + f.sep + "l";
            const std::string path = l + f.sep + "f";
            system.answers = {{d, a.d}, {l, a.l}};
            system.asked.clear();
            errno = 0;
            const int may = linksAlongMayBeFollowed_(path.c_str(), 0);
            EXPECT_EQ(may != 0, a.may);
            if (!a.may) {
                EXPECT_EQ(errno, EACCES);
            }
            for (const std::string &asked : system.asked)
                EXPECT_GT(asked.size(), strlen(f.root)) << "asked about the root: " << asked;
            // A refusal at d ends the walk there; otherwise both folders were judged.
            const std::vector<std::string> judged =
                a.d == Denied ? std::vector<std::string>{d} : std::vector<std::string>{d, l};
            EXPECT_EQ(system.asked, judged);
        }
    }
}

// A folder that is not there ends nothing: what follows it may climb back out ("..") or be
// reached by the system some other way, so it is judged as well.
TEST_F(PathJudge, NamesPastAMissingFolderAreJudgedToo)
{
    system.answers = {{"C:\\gone", NotFound}, {"C:\\gone\\..\\d\\l", BadLink}};
    EXPECT_EQ(linksAlongMayBeFollowed_("C:\\gone\\..\\d\\l\\f", 0), 0);
    system.answers = {{"\\\\?\\GLOBALROOT\\Device", PathNotFound},
                      {"\\\\?\\GLOBALROOT\\Device\\Vol1\\d\\l", BadLink}};
    EXPECT_EQ(linksAlongMayBeFollowed_("\\\\?\\GLOBALROOT\\Device\\Vol1\\d\\l\\f", 0), 0);
}

// The last name is judged only when asked for.
TEST_F(PathJudge, TheLastNameOnlyWhenAsked)
{
    system.answers = {{"C:\\d\\l", BadLink}};
    EXPECT_EQ(linksAlongMayBeFollowed_("C:\\d\\l", 0), 1);
    EXPECT_EQ(linksAlongMayBeFollowed_("C:\\d\\l", 1), 0);
    system.answers = {{"C:\\d\\l", Denied}};
    EXPECT_EQ(linksAlongMayBeFollowed_("C:\\d\\l", 1), 0);
    system.answers = {{"C:\\d\\l", NotFound}};
    EXPECT_EQ(linksAlongMayBeFollowed_("C:\\d\\l", 1), 1);
}

} // namespace
