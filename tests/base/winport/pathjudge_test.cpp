// The judge of reparse points along a path, fed the system's answers through its seam: every
// form of path is judged from after its root (drive, share, the device prefixes, an object
// manager's device, a pipe), any answer but "not found" that leaves a folder unjudged refuses
// the path with the system's reason, and every refusal notes one line naming what it refused.
#include <gtest/gtest.h>

#include <cerrno>
#include <map>
#include <string>
#include <vector>

#include "base/ext/extprog.h"
#include "base/ext/extprog_seam.h"
#include "base/port/port.h"
#include "base/runtime/lent.h"
#include "base/runtime/log.h"
#include "base/runtime/log_internal.h"
#include "base/runtime/refusal.h"
#include "base/winport/pathjudge.h"
#include "winport_testutil.h"

namespace
{

size_t countOf(const std::string &text, const std::string &part)
{
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

// What the system answers for a name.
enum Answer {
    Folder,
    GoodLink,
    BadLink,
    NotFound,
    PathNotFound,
    Denied,
    Unreachable,
    BadDevType,
    TooLong,
    NotReady
};

std::string narrowed(const wchar_t *w)
{
    std::string s;
    for (; *w != L'\0'; ++w)
        s += static_cast<char>(*w);
    return s;
}

struct FakeSystem {
    std::map<std::string, Answer> answers; // names not listed are plain folders
    std::vector<std::string> asked;
};
FakeSystem *fake = nullptr;

DWORD fakeAttributes(const wchar_t *wide)
{
    const std::string path = narrowed(wide);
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
    case BadDevType:
        SetLastError(ERROR_BAD_DEV_TYPE);
        break;
    case TooLong:
        SetLastError(ERROR_FILENAME_EXCED_RANGE);
        break;
    case NotReady:
        SetLastError(ERROR_NOT_READY);
        break;
    }
    return INVALID_FILE_ATTRIBUTES;
}

int fakeOwnerName(const wchar_t *, char *buf, size_t size)
{
    snprintf(buf, size, "%s", "HOST\\mallory");
    return 0;
}

int fakeMayFollow(const wchar_t *path)
{
    const auto it = fake->answers.find(narrowed(path));
    return it != fake->answers.end() && it->second == BadLink ? 0 : 1;
}

std::vector<std::string> saidToSystem;

void systemLine(int, const char *text)
{
    saidToSystem.push_back(text);
}

class PathJudge : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        saved = pathJudgeQueries_;
        pathJudgeQueries_.attributes = fakeAttributes;
        pathJudgeQueries_.mayFollow = fakeMayFollow;
        pathJudgeQueries_.ownerName = fakeOwnerName;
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
    {"\\\\?\\GLOBALROOT\\Device\\HarddiskVolume3\\", "\\"},
    {"\\\\?\\globalroot\\device\\HarddiskVolumeShadowCopy12\\", "\\"},
    {"//./GLOBALROOT/Device/HarddiskVolume3/", "/"},
    {"\\\\?\\GLOBALROOT\\??\\C:\\", "\\"},
    {"\\\\?\\GLOBALROOT\\GLOBAL??\\UNC\\srv\\share\\", "\\"},
    {"\\??\\GLOBALROOT\\Device\\HarddiskVolume3\\", "\\"},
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
        {"C:x\\y", 2},
        {"\\x\\y", 1},
        {"x\\y", 0},
        {"\\\\srv\\share", 11},
        {"\\\\?\\C:", 6},
        {"\\\\?\\UNC\\srv\\share", 17},
        {"\\\\?\\UNC", 7},
        {"\\??\\UNC\\s\\h\\x", 12},
        {"\\\\?\\", 4},
        {"\\\\.\\pipe\\a\\b", 12},
        {"\\\\srv\\pipe\\a\\b", 14},
        {"\\\\?\\GLOBALROOT\\Device\\Vol", 25},
    };
    for (const auto &m : more)
        EXPECT_EQ(pathRootLength_(m.path), m.root) << m.path;
}

// A name ending in separators is the folder before them; a root stays whole, never turned into
// a drive-relative or broken name.
TEST_F(PathJudge, EndSeparatorsGoButTheRootStays)
{
    const auto wide = [](const std::string &s) { return std::wstring(s.begin(), s.end()); };
    for (const Form &f : forms) {
        const std::string root = f.root;
        EXPECT_EQ(withoutEndSeparators_(wide(root)), wide(root)) << root;
        EXPECT_EQ(withoutEndSeparators_(wide(root + "d")), wide(root + "d")) << root;
        EXPECT_EQ(withoutEndSeparators_(wide(root + "d" + f.sep + f.sep)), wide(root + "d"))
            << root;
    }
    // After "\\?\" a '/' at the end goes as its '\' would.
    EXPECT_EQ(withoutEndSeparators_(L"\\\\?\\C:\\d/"), L"\\\\?\\C:\\d");
    for (const wchar_t *root : {L"C:", L"\\", L"\\\\?\\C:", L""})
        EXPECT_EQ(withoutEndSeparators_(root), root);
}

// The folder a name is directly in keeps its root whole, with its separator, in every form.
TEST_F(PathJudge, TheFolderOfANameKeepsItsRoot)
{
    const auto wide = [](const std::string &s) { return std::wstring(s.begin(), s.end()); };
    for (const Form &f : forms) {
        const std::string root = f.root;
        const struct {
            std::string path;
            std::string folder;
        } cases[] = {
            {root + "f", root},
            {root + "d" + f.sep + "f", root + "d"},
            {root + "d" + f.sep + f.sep + "f", root + "d"},
            {root + "d" + f.sep, root + "d"},
        };
        for (const auto &c : cases) {
            EXPECT_EQ(c.path.substr(0, portFolderPartLength_(c.path.c_str())), c.folder) << c.path;
            EXPECT_EQ(pathFolderLengthW_(wide(c.path).c_str()), c.folder.size()) << c.path;
        }
    }
}

// In a double-byte code page a character's second byte 0x5C is no separator.
TEST(CodePageFolderPart, ASecondByteIsNoSeparator)
{
    if (!IsDBCSLeadByte(0x95))
        GTEST_SKIP() << "code page " << GetACP() << " has no double-byte characters";
    // U+8868 is 0x95 0x5C in code page 932.
    EXPECT_EQ(portFolderPartLength_("C:\\d\x95\x5c\\f"), 6u);
    EXPECT_EQ(portFolderPartLength_("C:\\d\x95\x5c"), 3u);
    EXPECT_EQ(portFolderPartLength_("\\\\srv\\\x95\x5c\\f"), 9u);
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
        int err; // errno of a refusal: the system's reason
    } answers[] = {
        {"plain folders", Folder, Folder, true, 0},
        {"a link that may be followed", Folder, GoodLink, true, 0},
        {"a link that may not", Folder, BadLink, false, EACCES},
        {"a folder not there yet", NotFound, PathNotFound, true, 0},
        {"a name not there yet", Folder, NotFound, true, 0},
        {"a folder whose attributes are denied", Denied, Folder, false, EACCES},
        {"a link whose attributes are denied", Folder, Denied, false, EACCES},
        {"a folder that cannot be reached", Folder, Unreachable, false, ENOENT},
        {"a name too long for the system", Folder, TooLong, false, ENAMETOOLONG},
        {"a drive not ready", NotReady, Folder, false, ENODEV},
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
                EXPECT_EQ(errno, a.err);
            }
            for (const std::string &asked : system.asked)
                EXPECT_GT(asked.size(), strlen(f.root)) << "asked about the root: " << asked;
            // A refusal at d ends the walk there; otherwise both folders were judged.
            const bool stopsAtD = a.d != Folder && a.d != NotFound;
            const std::vector<std::string> judged =
                stopsAtD ? std::vector<std::string>{d} : std::vector<std::string>{d, l};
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
    system.answers = {{"\\\\?\\GLOBALROOT\\Device\\Vol1\\gone", NotFound},
                      {"\\\\?\\GLOBALROOT\\Device\\Vol1\\gone\\..\\d\\l", BadLink}};
    EXPECT_EQ(linksAlongMayBeFollowed_("\\\\?\\GLOBALROOT\\Device\\Vol1\\gone\\..\\d\\l\\f", 0), 0);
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

// What the system answers for the names of the object manager and of the pipe file system,
// which are no folders: error 66 (ERROR_BAD_DEV_TYPE) for the object directories, the device
// objects and the pipe file system's names, as wine and the system give it.
const char *const objectNames[] = {
    "\\\\?\\GLOBALROOT",
    "\\\\?\\GLOBALROOT\\Device",
    "\\\\?\\GLOBALROOT\\Device\\HarddiskVolume3",
    "\\\\?\\GLOBALROOT\\Device\\HarddiskVolumeShadowCopy12",
    "\\\\?\\GLOBALROOT\\??",
    "\\\\?\\GLOBALROOT\\??\\C:",
    "\\\\.\\pipe",
    "\\\\.\\pipe\\a",
    "\\\\.\\pipe\\a\\b",
    "\\\\srv\\pipe\\a",
    "\\\\srv\\pipe\\a\\b",
};

// Volumes and shadow copies reached through the object manager, and named pipes, are judged
// from after their device: the device's own names are never asked about (the system answers
// 66 for them), so such paths are taken as the open takes them; a link in a folder after the
// device is still judged.
TEST_F(PathJudge, DeviceRootsAreJudgedFromAfterTheDevice)
{
    const struct {
        const char *path;
        std::vector<std::string> asked; // with withLast
    } cases[] = {
        {"\\\\?\\GLOBALROOT\\Device\\HarddiskVolume3\\d\\f",
         {"\\\\?\\GLOBALROOT\\Device\\HarddiskVolume3\\d",
          "\\\\?\\GLOBALROOT\\Device\\HarddiskVolume3\\d\\f"}},
        {"\\\\?\\GLOBALROOT\\Device\\HarddiskVolumeShadowCopy12\\f",
         {"\\\\?\\GLOBALROOT\\Device\\HarddiskVolumeShadowCopy12\\f"}},
        {"\\\\?\\GLOBALROOT\\??\\C:\\f", {"\\\\?\\GLOBALROOT\\??\\C:\\f"}},
        {"\\\\?\\GLOBALROOT\\Device\\HarddiskVolume3", {}},
        {"\\\\.\\pipe\\a\\b", {}},
        {"\\\\?\\pipe\\a", {}},
        {"\\\\srv\\pipe\\a\\b", {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.path);
        system.answers.clear();
        for (const char *name : objectNames)
            system.answers[name] = BadDevType;
        for (int withLast = 0; withLast < 2; ++withLast) {
            system.asked.clear();
            EXPECT_EQ(linksAlongMayBeFollowed_(c.path, withLast), 1) << qzLastRefusal_();
            EXPECT_STREQ(qzLastRefusal_(), "");
            std::vector<std::string> expected = c.asked;
            if (!withLast && !expected.empty())
                expected.pop_back();
            EXPECT_EQ(system.asked, expected);
        }
    }
    // A link after the device is judged as anywhere else.
    system.answers["\\\\?\\GLOBALROOT\\Device\\HarddiskVolume3\\d"] = BadLink;
    EXPECT_EQ(linksAlongMayBeFollowed_("\\\\?\\GLOBALROOT\\Device\\HarddiskVolume3\\d\\f", 0), 0);
    EXPECT_EQ(errno, EACCES);
    // An object directory the judge does not know is asked about, and its 66 refuses.
    system.answers["\\\\?\\GLOBALROOT\\Other"] = BadDevType;
    EXPECT_EQ(linksAlongMayBeFollowed_("\\\\?\\GLOBALROOT\\Other\\x\\f", 0), 0);
    EXPECT_EQ(errno, ENODEV);
}

// Each refusal notes one line that names the path, the name on it that was refused and the
// system's error with its number once; errno is the system's reason. A judge that passes leaves
// no line of an earlier refusal behind.
TEST_F(PathJudge, EveryRefusalNamesThePathTheNameAndTheError)
{
    const std::string path = "C:\\d\\l\\f";
    const struct {
        const char *what;
        Answer answer;
        int err;
        const char *line; // a part of the line besides the names
    } cases[] = {
        {"attributes denied", Denied, EACCES, "error 5: "},
        {"share unreachable", Unreachable, ENOENT, "error 53: "},
        {"name too long", TooLong, ENAMETOOLONG, "error 206: "},
        {"drive not ready", NotReady, ENODEV, "error 21: "},
        {"no folder but a device", BadDevType, ENODEV, "error 66: "},
        {"another user's link", BadLink, EACCES, "belongs to HOST\\mallory"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        system.answers = {{"C:\\d\\l", c.answer}};
        errno = 0;
        EXPECT_EQ(linksAlongMayBeFollowed_(path.c_str(), 0), 0);
        EXPECT_EQ(errno, c.err);
        const std::string line = qzLastRefusal_();
        EXPECT_NE(line.find("<C:\\d\\l>"), std::string::npos) << line;
        EXPECT_NE(line.find("<" + path + "> refused"), std::string::npos) << line;
        EXPECT_NE(line.find(c.line), std::string::npos) << line;
        EXPECT_LE(countOf(line, "error "), 1u) << line;
        EXPECT_EQ(line.find('\n'), std::string::npos);
        system.answers.clear();
        EXPECT_EQ(linksAlongMayBeFollowed_(path.c_str(), 0), 1);
        EXPECT_STREQ(qzLastRefusal_(), "");
    }
    // The name judged is the path itself: named once.
    system.answers = {{path, Denied}};
    EXPECT_EQ(linksAlongMayBeFollowed_(path.c_str(), 1), 0);
    EXPECT_EQ(countOf(qzLastRefusal_(), path), 1u) << qzLastRefusal_();
    // Longer than any name the system takes: refused before anything is asked.
    const std::string huge = "\\\\?\\C:\\" + std::string(PATH_WIDE_MAX, 'x');
    system.asked.clear();
    EXPECT_EQ(linksAlongMayBeFollowed_(huge.c_str(), 1), 0);
    EXPECT_EQ(errno, ENAMETOOLONG);
    EXPECT_TRUE(system.asked.empty());
    EXPECT_NE(std::string(qzLastRefusal_()).find("longer than the system's 32767"),
              std::string::npos);
}

int acceptAll(const char *)
{
    return 0;
}

// Paths refused for a name on their way that cannot be judged: every caller refuses with the
// system's reason, the program check says the judge's one line (the path, the name, the error
// once) and nothing that claims another cause, and the log's opener leaves the line noted for
// the logger.
TEST_F(PathJudge, RefusedPathsGiveOneLineThatNamesTheirCause)
{
    const std::string name = "C:\\qzjudged\\d";
    const std::string path = name + "\\prog.exe";
    const struct {
        const char *what;
        Answer answer;
        int err;
        const char *error;
    } cases[] = {
        {"attributes that cannot be read", Denied, EACCES, "error 5: "},
        {"a name too long for the system", TooLong, ENAMETOOLONG, "error 206: "},
        {"a share that cannot be reached", Unreachable, ENOENT, "error 53: "},
    };
    extprogSetFileCheck_(acceptAll);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        system.answers = {{name, c.answer}};
        std::vector<std::string> lines;
        procHandle_t held = nullptr;
        {
            winport_test::LogCapture log;
            EXPECT_EQ(extprogHoldTrusted_(path.c_str(), "judgeTest", &held), -1);
            lines = log.messages();
        }
        ASSERT_EQ(lines.size(), 1u) << ::testing::PrintToString(lines);
        const std::string &line = lines[0];
        EXPECT_NE(line.find("judgeTest: the "), std::string::npos) << line;
        EXPECT_NE(line.find("<" + name + ">"), std::string::npos) << line;
        // The verdict once: the program is not run.
        EXPECT_TRUE(line.size() > path.size() + 10 &&
                    line.compare(line.size() - path.size() - 10, std::string::npos,
                                 "<" + path + "> not run") == 0)
            << line;
        EXPECT_NE(line.find(c.error), std::string::npos) << line;
        EXPECT_EQ(countOf(line, "error "), 1u) << line;
        EXPECT_EQ(line.find("administrators"), std::string::npos) << line;

        errno = 0;
        EXPECT_EQ(portFopen_(path.c_str(), "rb"), nullptr);
        EXPECT_EQ(errno, c.err);
        EXPECT_NE(std::string(qzLastRefusal_()).find(c.error), std::string::npos);
        errno = 0;
        EXPECT_EQ(portCreateNew_(path.c_str(), 0644), nullptr);
        EXPECT_EQ(errno, c.err);
        FILE *fp = nullptr;
        int created = 0;
        EXPECT_EQ(portOpenPlainAppend_(path.c_str(), 1, 0644, &fp, &created), 1);
        EXPECT_EQ(fp, nullptr);
        EXPECT_NE(std::string(qzLastRefusal_()).find("<" + path + "> refused"), std::string::npos);

        // The logger refused its folder the same way: its lines go to the system log, which
        // hears the judge's line once, whatever errno the system's reason maps to.
        logResetState_();
        saidToSystem.clear();
        logSetSyslogSink_(systemLine);
        qzLendLocalHostName_([]() -> const char * { return "node7"; });
        qz_logOpen("judgeTest", name.c_str(), 0, "LOG_ERR");
        qz_logMsg(LOG_ERR, "first");
        qz_logMsg(LOG_ERR, "second");
        logSetSyslogSink_(nullptr);
        logResetState_();
        std::vector<std::string> said;
        for (const std::string &l : saidToSystem)
            if (l.find(c.error) != std::string::npos)
                said.push_back(l);
        ASSERT_EQ(said.size(), 1u) << ::testing::PrintToString(saidToSystem);
        EXPECT_NE(said[0].find("<" + name + ">"), std::string::npos) << said[0];
        EXPECT_EQ(countOf(said[0], "error "), 1u) << said[0];
        EXPECT_EQ(said[0].find("another user"), std::string::npos) << said[0];
    }
    extprogSetFileCheck_(nullptr);
}

class CodePageJudge : public PathJudge
{
};

// In a double-byte code page the second byte of a character may be 0x5C, the backslash's byte:
// the judge splits the path's characters, not its bytes, and asks about the names the open
// will meet.
TEST_F(CodePageJudge, ATrailByteIsNoSeparator)
{
    if (GetACP() != 932)
        GTEST_SKIP() << "needs code page 932, this is " << GetACP();
    // U+8868, 0x95 0x5C in code page 932.
    const std::string path = "C:\\d\\\x95\x5C\\f";
    std::vector<std::wstring> asked;
    static std::vector<std::wstring> *seen = nullptr;
    seen = &asked;
    pathJudgeQueries_.attributes = [](const wchar_t *p) -> DWORD {
        seen->push_back(p);
        return FILE_ATTRIBUTE_DIRECTORY;
    };
    EXPECT_EQ(linksAlongMayBeFollowed_(path.c_str(), 1), 1);
    EXPECT_EQ(asked, (std::vector<std::wstring>{L"C:\\d", L"C:\\d\\\x8868", L"C:\\d\\\x8868\\f"}));
    seen = nullptr;
}

} // namespace
