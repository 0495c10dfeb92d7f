// Files no child inherits, exclusive creation and whole-file replacement, as both builds do them.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "base/port/port.h"

#if defined(_WIN32)
#include <io.h>
#include <windows.h>

#include <aclapi.h>
#include <sddl.h>
#else
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

#include "doneintime.h"
#include "spareuser.h"
#endif

namespace
{

namespace fs = std::filesystem;

// A file that cannot be opened reads as an empty string, the same as an empty file, so the tests
// compare with text that is not empty. Binary mode keeps Windows from turning line ends, so the
// comparison is byte for byte.
std::string slurp(const fs::path &p)
{
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The unnamed stream is destroyed at the end of the statement, so the text is flushed and the file
// closed before the caller's next step. An existing file is cut to nothing first, and a link at
// the name is written through.
void spit(const fs::path &p, const std::string &text)
{
    std::ofstream(p, std::ios::binary) << text;
}

bool inherited(FILE *fp)
{
#if defined(_WIN32)
    DWORD flags = 0;
    GetHandleInformation(reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(fp))), &flags);
    return (flags & HANDLE_FLAG_INHERIT) != 0;
#else
    // On POSIX a descriptor survives exec unless FD_CLOEXEC is set on it, so a clear bit means a
    // child would inherit the file.
    return (fcntl(fileno(fp), F_GETFD) & FD_CLOEXEC) == 0;
#endif
}

// Gives each test an empty directory of its own, so that a test can count the entries in it and
// tell a leftover temporary from its own files.
class PortFile : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        // The seed is the same for all the tests of one pass, so it is the test's name that keeps
        // their directories apart.
        dir = fs::temp_directory_path() /
              ("qz_port_file_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
               "_" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // A run that died before TearDown may have left this directory behind; its files would
        // upset the counts of strayFiles.
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override
    {
        // The overload with an error code does not throw, so a directory that cannot be removed
        // does not fail a test that has passed.
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
    // Files in the directory other than those named.
    int strayFiles(std::initializer_list<const char *> known)
    {
        // Counts links and folders as well as files, but does not look into folders. A known name
        // that is absent changes nothing: with "conf" and "conf.tmp" present, strayFiles({"conf"})
        // gives 1, and with neither it gives 0.
        int n = 0;
        for (const auto &e : fs::directory_iterator(dir)) {
            bool isKnown = false;
            for (const char *k : known)
                isKnown = isKnown || e.path().filename() == k;
            n += isKnown ? 0 : 1;
        }
        return n;
    }
    fs::path dir;
};

TEST_F(PortFile, OpenedAndCreatedFilesAreNotInherited)
{
    const fs::path p = dir / "a";
    spit(p, "x");
    // The file must exist before this loop, since "r", "rb" and "r+b" do not create one. The modes
    // cover reading, updating and appending.
    for (const char *mode : {"r", "rb", "r+b", "a"}) {
        FILE *fp = portFopen_(p.string().c_str(), mode);
        ASSERT_NE(fp, nullptr) << mode;
        EXPECT_FALSE(inherited(fp)) << mode;
        fclose(fp);
    }
    FILE *fp = portCreateNew_((dir / "b").string().c_str(), 0600);
    ASSERT_NE(fp, nullptr);
    EXPECT_FALSE(inherited(fp));
    fclose(fp);
    EXPECT_EQ(portFopen_((dir / "missing").string().c_str(), "r"), nullptr);
}

TEST_F(PortFile, CreateNewRefusesAnExistingName)
{
    const fs::path p = dir / "marker";
    spit(p, "kept");
    // errno is cleared first so that a value left by an earlier call cannot pass for this refusal.
    errno = 0;
    EXPECT_EQ(portCreateNew_(p.string().c_str(), 0600), nullptr);
    EXPECT_EQ(errno, EEXIST);
    EXPECT_EQ(slurp(p), "kept");
}

TEST_F(PortFile, ReplacementWritesWholeAndLeavesNoTemporary)
{
    const fs::path p = dir / "conf";
    spit(p, "old contents\n");
    portReplaceFile rf;
    ASSERT_EQ(portReplaceBegin_(p.string().c_str(), nullptr, 0644, &rf), 0);
    EXPECT_EQ(slurp(p), "old contents\n") << "the old file stays until the commit";
    fputs("new contents\n", rf.fp);
    ASSERT_EQ(portReplaceCommit_(&rf), 0);
    EXPECT_EQ(slurp(p), "new contents\n");
    // The commit clears the stream pointer, so the structure no longer refers to a closed stream
    // and can be given to another begin, as happens below.
    EXPECT_EQ(rf.fp, nullptr);
    EXPECT_EQ(strayFiles({"conf"}), 0);

    // A new file, an abort, and a commit without a begin.
    const fs::path q = dir / "fresh";
    // With no old file there is nothing to fall back on: an abort must leave neither the final
    // name nor a temporary.
    ASSERT_EQ(portReplaceBegin_(q.string().c_str(), nullptr, 0600, &rf), 0);
    fputs("abandoned", rf.fp);
    portReplaceAbort_(&rf);
    EXPECT_FALSE(fs::exists(q));
    EXPECT_EQ(strayFiles({"conf"}), 0);
    // The abort has ended the replacement, so a commit now has nothing to put in place and must
    // say so with -1. A second abort must do no harm, which lets error paths call it without
    // tracking the state.
    EXPECT_EQ(portReplaceCommit_(&rf), -1);
    portReplaceAbort_(&rf);
}

TEST_F(PortFile, FailedWriteLeavesTheOldContents)
{
    const fs::path p = dir / "index";
    spit(p, "complete index\n");
    portReplaceFile rf;
    ASSERT_EQ(portReplaceBegin_(p.string().c_str(), nullptr, 0644, &rf), 0);
    // The row is meant to be larger than a stream's buffer, so that writing has begun before the
    // descriptor is closed and the second row has to be written to a descriptor that is gone.
    const std::string row(100000, 'r');
    fputs(row.c_str(), rf.fp);
    // The stream's own descriptor goes away: the rest of the data cannot reach the file.
    ASSERT_EQ(close(fileno(rf.fp)), 0);
    fputs(row.c_str(), rf.fp);
    // The commit must notice the failed writing before it touches the final name; otherwise a
    // shortened index would take the place of the complete one. The temporary has to go as well,
    // though its stream can no longer be closed normally.
    EXPECT_EQ(portReplaceCommit_(&rf), -1);
    EXPECT_EQ(slurp(p), "complete index\n");
    EXPECT_EQ(strayFiles({"index"}), 0);
}

TEST_F(PortFile, NamedTemporaryIsCreatedExclusively)
{
    const fs::path p = dir / "state";
    const fs::path tmp = dir / "state.tmp";
    spit(p, "state");
    spit(tmp, "someone else's");
    portReplaceFile rf;
    errno = 0;
    // A caller may name the temporary itself. A file already there belongs to someone else, so
    // begin fails and neither empties nor removes it.
    EXPECT_EQ(portReplaceBegin_(p.string().c_str(), tmp.string().c_str(), 0644, &rf), -1);
    EXPECT_EQ(errno, EEXIST);
    EXPECT_EQ(slurp(tmp), "someone else's");
    fs::remove(tmp);
    // The same call succeeds once the name is free, which shows that the existing file was the
    // only obstacle.
    ASSERT_EQ(portReplaceBegin_(p.string().c_str(), tmp.string().c_str(), 0644, &rf), 0);
    fputs("next", rf.fp);
    ASSERT_EQ(portReplaceCommit_(&rf), 0);
    EXPECT_EQ(slurp(p), "next");
    EXPECT_FALSE(fs::exists(tmp));
}

#if defined(_WIN32)
// The file's owner and access list in SDDL, or "" when they cannot be read.
std::string portFileSecurityText(const fs::path &p)
{
    // The system allocates the descriptor, and later the text, as two separate blocks; each is
    // released with LocalFree, the text after it has been copied into the result.
    PSECURITY_DESCRIPTOR sd = nullptr;
    if (GetNamedSecurityInfoA(p.string().c_str(), SE_FILE_OBJECT,
                              OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, nullptr,
                              nullptr, nullptr, nullptr, &sd) != ERROR_SUCCESS)
        return "";
    LPSTR text = nullptr;
    std::string out;
    if (ConvertSecurityDescriptorToStringSecurityDescriptorA(
            sd, SDDL_REVISION_1, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &text,
            nullptr)) {
        out = text;
        LocalFree(text);
    }
    LocalFree(sd);
    return out;
}

// The process's own user as an SDDL SID text, or "".
std::string portFileOwnSid()
{
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token))
        return "";
    // The call writes a TOKEN_USER and, behind it, the SID it points to, so the buffer must
    // outlive the conversion. A SID takes at most 8 + 15 * 4 = 68 bytes, so 256 is enough for
    // both.
    char buf[256];
    DWORD size = 0;
    std::string out;
    LPSTR text = nullptr;
    if (GetTokenInformation(token, TokenUser, buf, sizeof buf, &size) &&
        ConvertSidToStringSidA(reinterpret_cast<TOKEN_USER *>(buf)->User.Sid, &text)) {
        out = text;
        LocalFree(text);
    }
    CloseHandle(token);
    return out;
}

// A file whose own access list lets only its owner and the system in keeps that list after a
// rewrite (a fresh file in the same folder gets more); the temporary is not shared while it is
// written.
TEST_F(PortFile, ReplacementKeepsTheAccessList)
{
    const fs::path p = dir / "avu.conf";
    spit(p, "AVU_A=1\n");
    const std::string self = portFileOwnSid();
    ASSERT_NE(self, "");
    PSECURITY_DESCRIPTOR sd = nullptr;
    // "D:P" starts an access list that takes no entries from the folder above. The two entries
    // give full access to the local system (SY) and to the user running the test, who needs it to
    // rewrite the file.
    ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorA(
        ("D:P(A;;FA;;;SY)(A;;FA;;;" + self + ")").c_str(), SDDL_REVISION_1, &sd, nullptr));
    ASSERT_TRUE(SetFileSecurityA(p.string().c_str(), DACL_SECURITY_INFORMATION, sd));
    LocalFree(sd);
    const std::string before = portFileSecurityText(p);
    // A fresh file shows what the folder hands out by itself. Were that equal to the explicit
    // list, a replacement that lost the list would still pass.
    spit(dir / "fresh", "");
    const std::string fresh = portFileSecurityText(dir / "fresh");
    fs::remove(dir / "fresh");
    ASSERT_NE(before, "");
    ASSERT_NE(before, fresh) << "the explicit list did not take";

    // A replacement whose owner and bits the caller settles is the same here.
    for (const bool own : {false, true}) {
        // Both ways to begin work on the same file in turn, so the second pass starts from the
        // file the first one committed and the list has to survive two replacements.
        portReplaceFile rf;
        portReplacedFile old;
        ASSERT_EQ(own ? portReplaceBeginOwn_(p.string().c_str(), nullptr, 0644, &rf, &old)
                      : portReplaceBegin_(p.string().c_str(), nullptr, 0644, &rf),
                  0);
        if (own) {
            EXPECT_EQ(old.exists, 1);
        }
        // This open asks only to read and shares everything itself, so it does not bring about a
        // sharing conflict by its own demands.
        HANDLE other = CreateFileA(rf.tmpPath, GENERIC_READ,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                   OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        EXPECT_EQ(other, INVALID_HANDLE_VALUE) << "the temporary is opened for others to read";
        if (other != INVALID_HANDLE_VALUE)
            CloseHandle(other);
        fputs("AVU_A=2\n", rf.fp);
        ASSERT_EQ(portReplaceCommit_(&rf), 0);
        EXPECT_EQ(slurp(p), "AVU_A=2\n");
        EXPECT_EQ(portFileSecurityText(p), before) << own;
        EXPECT_EQ(strayFiles({"avu.conf"}), 0);
    }
}
#endif

#if !defined(_WIN32)
TEST_F(PortFile, LinksAreNeverFollowedWhenCreatingAndWrittenThroughWhenReplacing)
{
    const fs::path victim = dir / "victim";
    spit(victim, "precious");
    fs::create_symlink(victim, dir / "planted");
    // Exclusive creation counts a link as an existing name, whatever it points to, so the victim
    // is neither opened nor emptied.
    EXPECT_EQ(portCreateNew_((dir / "planted").string().c_str(), 0600), nullptr);
    portReplaceFile rf;
    EXPECT_EQ(portReplaceBegin_((dir / "x").string().c_str(), (dir / "planted").string().c_str(),
                                0644, &rf),
              -1);
    EXPECT_EQ(slurp(victim), "precious");

    // The administrator's link at the file's own name stays a link; its target gets the text.
    const fs::path real = dir / "real.conf";
    spit(real, "v1");
    fs::create_symlink(real, dir / "link.conf");
    // The link is resolved first and the target replaced. Renaming the temporary onto the link's
    // own name would turn the link into a plain file and leave real.conf at "v1".
    ASSERT_EQ(portReplaceBegin_((dir / "link.conf").string().c_str(), nullptr, 0644, &rf), 0);
    fputs("v2", rf.fp);
    ASSERT_EQ(portReplaceCommit_(&rf), 0);
    EXPECT_TRUE(fs::is_symlink(dir / "link.conf"));
    EXPECT_EQ(slurp(real), "v2");

    fs::create_symlink(dir / "nowhere", dir / "dangling");
    // A link to nothing is refused rather than treated as a new file, so no file appears at the
    // place it points to.
    EXPECT_EQ(portReplaceBegin_((dir / "dangling").string().c_str(), nullptr, 0644, &rf), -1);
    EXPECT_FALSE(fs::exists(dir / "nowhere"));
}

// Another user's link in a shared directory, pointing at a root-only file: the writer running as
// root must not follow it unless the kernel's rule for such links would.
TEST_F(PortFile, LinksAreWrittenThroughOnlyWhereTheKernelWouldFollowThem)
{
    if (!qztest::isRoot())
        GTEST_SKIP() << "needs root to act as another user";
    const fs::path vault = dir / "vault";
    fs::create_directories(vault);
    ASSERT_EQ(chmod(vault.c_str(), 0700), 0);
    const fs::path secret = vault / "secret";
    const uid_t other = qztest::kSpareUid;
    // A link is refused when others may write its directory and its owner is neither the user
    // running the test nor the directory's owner. The second row has no sticky bit and is refused
    // all the same; in the last, mode 0755 lets only root place names there, so the link counts as
    // root's doing although another user owns it.
    const struct {
        const char *what;
        mode_t dirMode;
        uid_t dirOwner;
        uid_t linkOwner;
        bool followed;
    } cases[] = {
        {"another user's link in a sticky shared directory", 01777, 0, other, false},
        {"another user's link in a shared directory", 0777, 0, other, false},
        {"our own link in a sticky shared directory", 01777, 0, 0, true},
        {"the directory owner's link in its shared directory", 01777, other, other, true},
        {"another user's link in a directory only root writes", 0755, 0, other, true},
    };
    for (const auto &c : cases) {
        const fs::path shared = dir / "shared";
        fs::remove_all(shared);
        fs::create_directories(shared);
        ASSERT_EQ(chown(shared.c_str(), c.dirOwner, c.dirOwner), 0);
        // The mode is set explicitly because create_directories is subject to the umask, which
        // would usually take away the write bits these cases depend on.
        ASSERT_EQ(chmod(shared.c_str(), c.dirMode), 0);
        spit(secret, "root only\n");
        ASSERT_EQ(chmod(secret.c_str(), 0600), 0);
        const fs::path link = shared / "state";
        fs::create_symlink(secret, link);
        // lchown changes the link itself; chown would follow it and give the secret file away
        // instead.
        ASSERT_EQ(lchown(link.c_str(), c.linkOwner, c.linkOwner), 0);

        // A plain open judges the link alike.
        errno = 0;
        // errno is also compared after a success, so the open must leave it at 0 when the link may
        // be followed.
        FILE *read = portFopen_(link.c_str(), "rb");
        EXPECT_EQ(read != nullptr, c.followed) << c.what;
        EXPECT_EQ(errno, c.followed ? 0 : EACCES) << c.what;
        if (read != nullptr)
            fclose(read);

        portReplaceFile rf;
        errno = 0;
        const int rc = portReplaceBegin_(link.c_str(), nullptr, 0644, &rf);
        if (c.followed) {
            ASSERT_EQ(rc, 0) << c.what;
            fputs("rewritten\n", rf.fp);
            ASSERT_EQ(portReplaceCommit_(&rf), 0) << c.what;
            EXPECT_EQ(slurp(secret), "rewritten\n") << c.what;
        } else {
            // Only an unexpected success gets here with a replacement under way; ending it keeps
            // its temporary out of the counts below.
            if (rc == 0)
                portReplaceAbort_(&rf);
            EXPECT_EQ(rc, -1) << c.what;
            EXPECT_EQ(errno, EACCES) << c.what;
            EXPECT_EQ(slurp(secret), "root only\n") << c.what;
        }
        struct stat st;
        ASSERT_EQ(lstat(link.c_str(), &st), 0) << c.what;
        EXPECT_TRUE(S_ISLNK(st.st_mode)) << c.what;
        EXPECT_EQ(st.st_uid, c.linkOwner) << c.what;
        ASSERT_EQ(stat(secret.c_str(), &st), 0);
        // The bits stay 0600 even where the file was rewritten, although begin was given 0644:
        // that mode is for new files only.
        EXPECT_EQ(st.st_mode & 07777, 0600u) << c.what;
        EXPECT_EQ(std::distance(fs::directory_iterator(vault), fs::directory_iterator()), 1)
            << c.what << ": no temporary beside the target";
        EXPECT_EQ(std::distance(fs::directory_iterator(shared), fs::directory_iterator()), 1)
            << c.what << ": no temporary beside the link";
    }

    // A chain is judged link by link: our own link leading to another user's planted one.
    const fs::path shared = dir / "shared";
    fs::remove_all(shared);
    fs::create_directories(shared);
    ASSERT_EQ(chmod(shared.c_str(), 01777), 0);
    spit(secret, "root only\n");
    // The chain is dir/ours, then shared/planted, then the secret. The first link is root's own
    // and may be followed; the second is another user's in a sticky shared directory. Judging only
    // the first would let the writer reach the secret.
    fs::create_symlink(secret, shared / "planted");
    ASSERT_EQ(lchown((shared / "planted").c_str(), other, other), 0);
    fs::create_symlink(shared / "planted", dir / "ours");
    portReplaceFile rf;
    EXPECT_EQ(portReplaceBegin_((dir / "ours").c_str(), nullptr, 0644, &rf), -1);
    EXPECT_EQ(slurp(secret), "root only\n");
}

TEST_F(PortFile, FifosAreRefusedWithoutWaitingForAWriter)
{
    const fs::path fifo = dir / "fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0666), 0);
    // The link shows that the kind of file is judged at the end of the links, not at the name
    // given.
    fs::create_symlink(fifo, dir / "to-fifo");
    for (const char *name : {"fifo", "to-fifo"}) {
        const std::string path = (dir / name).string();
        // A plain open of a FIFO for reading waits until a writer comes, and one for appending
        // until a reader comes, so the calls run under a time limit: a wait then fails the test
        // instead of hanging it.
        EXPECT_TRUE(qztest::doneInTime(20, [&] {
            for (const char *mode : {"r", "rb", "r+b", "ab"}) {
                errno = 0;
                FILE *fp = portFopen_(path.c_str(), mode);
                if (fp != nullptr || errno == 0)
                    return false;
            }
            portReplaceFile rf;
            return portReplaceBegin_(path.c_str(), nullptr, 0644, &rf) == -1;
        })) << name;
    }
    // A directory is no file to read either.
    errno = 0;
    // The C library can open a directory for reading and fail only at the first read; here the
    // refusal must come from the open itself.
    EXPECT_EQ(portFopen_(dir.c_str(), "r"), nullptr);
    EXPECT_EQ(errno, EISDIR);
}

// Someone who can write the directory creates the names a counter would give next.
TEST_F(PortFile, TemporaryNamesCannotBeTakenInAdvance)
{
    const fs::path p = dir / "index";
    spit(p, "v1");
    for (int n = 0; n < 1200; ++n)
        spit(dir / ("index." + std::to_string(getpid()) + "." + std::to_string(n) + ".tmp"), "");
    // The planted names stay in place, so the later counts are compared with this number, 1200,
    // and not with zero.
    const int planted = strayFiles({"index"});
    portReplaceFile rf;
    ASSERT_EQ(portReplaceBegin_(p.c_str(), nullptr, 0644, &rf), 0);
    // The name is copied while the replacement is under way, before the commit ends it.
    const std::string tmp = rf.tmpPath;
    EXPECT_EQ(tmp.find("." + std::to_string(getpid()) + "."), std::string::npos) << tmp;
    fputs("v2", rf.fp);
    ASSERT_EQ(portReplaceCommit_(&rf), 0);
    EXPECT_EQ(slurp(p), "v2");
    EXPECT_EQ(strayFiles({"index"}), planted);

    // Two replacements at once get different temporaries.
    portReplaceFile a;
    portReplaceFile b;
    // Both replacements are open at once, so the second has to find a name while the first one's
    // temporary still exists.
    ASSERT_EQ(portReplaceBegin_(p.c_str(), nullptr, 0644, &a), 0);
    ASSERT_EQ(portReplaceBegin_(p.c_str(), nullptr, 0644, &b), 0);
    EXPECT_STRNE(a.tmpPath, b.tmpPath);
    portReplaceAbort_(&a);
    portReplaceAbort_(&b);
    EXPECT_EQ(strayFiles({"index"}), planted);
}

TEST_F(PortFile, ReplacementKeepsModeAndOwner)
{
    const fs::path p = dir / "private";
    spit(p, "secret");
    // 0640 differs from the 0644 given to begin, so the final mode shows which of the two was
    // used.
    ASSERT_EQ(chmod(p.c_str(), 0640), 0);
    // Only root can give a file to another user, so the owner and group are checked only when the
    // test runs as root.
    const bool root = geteuid() == 0;
    if (root) {
        ASSERT_EQ(chown(p.c_str(), 1000, 1000), 0);
    }
    portReplaceFile rf;
    ASSERT_EQ(portReplaceBegin_(p.c_str(), nullptr, 0644, &rf), 0);
    fputs("secret2", rf.fp);
    ASSERT_EQ(portReplaceCommit_(&rf), 0);
    struct stat st;
    ASSERT_EQ(stat(p.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    if (root) {
        EXPECT_EQ(st.st_uid, 1000u);
        EXPECT_EQ(st.st_gid, 1000u);
    }
    ASSERT_EQ(portReplaceBegin_((dir / "new").c_str(), nullptr, 0600, &rf), 0);
    ASSERT_EQ(portReplaceCommit_(&rf), 0);
    ASSERT_EQ(stat((dir / "new").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
}

// A replacement whose owner and bits the caller settles: its temporary is the caller's and
// 0600 from the start, whatever the file it replaces (another user's 0644 one, or none) and
// whatever new mode is given; it is told the old file's owner, group and bits.
TEST_F(PortFile, AnOwnReplacementIsTheCallersUntilSettled)
{
    const fs::path p = dir / "theirs";
    spit(p, "old");
    if (geteuid() == 0) {
        ASSERT_EQ(chown(p.c_str(), 1000, 1000), 0);
    }
    ASSERT_EQ(chmod(p.c_str(), 02644), 0);
    struct stat before;
    // The expected values are read back rather than assumed: without root the file keeps the test
    // user's ids, and the system may drop the set-group-ID bit.
    ASSERT_EQ(stat(p.c_str(), &before), 0);
    // Under this umask the given mode 0644 would come out as 0644, so 0600 below cannot be the
    // work of a strict umask. The umask belongs to the whole process and is put back after the
    // loop.
    const mode_t mask = umask(022);
    for (const fs::path &to : {p, dir / "new"}) {
        const bool exists = to == p;
        portReplaceFile rf;
        portReplacedFile old;
        ASSERT_EQ(portReplaceBeginOwn_(to.c_str(), nullptr, 0644, &rf, &old), 0) << to;
        struct stat st;
        ASSERT_EQ(fstat(fileno(rf.fp), &st), 0);
        EXPECT_EQ(st.st_uid, geteuid()) << to;
        EXPECT_EQ(st.st_mode & 07777, 0600u) << to;
        EXPECT_EQ(old.exists, exists ? 1 : 0) << to;
        EXPECT_EQ(old.uid, exists ? before.st_uid : 0u) << to;
        EXPECT_EQ(old.gid, exists ? before.st_gid : 0u) << to;
        // The bits reported include the set-group-ID bit where the file has it, not just the nine
        // permission bits. With no old file, owner, group and mode are all 0.
        EXPECT_EQ(old.mode, exists ? before.st_mode & 07777 : 0u) << to;
        fputs("new", rf.fp);
        ASSERT_EQ(portReplaceCommit_(&rf), 0) << to;
        EXPECT_EQ(slurp(to), "new");
        ASSERT_EQ(stat(to.c_str(), &st), 0);
        // The commit does not bring back the old owner or bits, unlike a replacement begun with
        // portReplaceBegin_; what the caller has not settled stays the caller's own and 0600.
        EXPECT_EQ(st.st_uid, geteuid()) << to;
        EXPECT_EQ(st.st_mode & 07777, 0600u) << to;
    }
    umask(mask);
    EXPECT_EQ(strayFiles({"theirs", "new"}), 0);
}

// Every writer replaces a file whose name is as long as the system takes (255 bytes), or
// nearly, a name of two-byte characters included: the temporary lies beside it, within a
// name's bytes and never cut inside a character, and two at once differ.
TEST_F(PortFile, TheLongestNamesAreReplacedBesideThemselves)
{
    // One byte and 127 characters of two bytes make 1 + 254 = 255. The leading "x" puts the
    // characters at odd offsets, so a cut at an even offset from 2 on would fall inside one.
    std::string twoByte = "x";
    for (int i = 0; i < 127; ++i)
        twoByte += "\xc3\xa9";
    for (const std::string &name : {std::string(200, 'n'), std::string(238, 'n'),
                                    std::string(239, 'n'), std::string(255, 'n'), twoByte}) {
        const fs::path p = dir / name;
        spit(p, "v1");
        portReplaceFile a;
        portReplaceFile b;
        ASSERT_EQ(portReplaceBegin_(p.c_str(), nullptr, 0644, &a), 0) << name.size();
        ASSERT_EQ(portReplaceBegin_(p.c_str(), nullptr, 0644, &b), 0) << name.size();
        EXPECT_STRNE(a.tmpPath, b.tmpPath);
        const fs::path tmp = a.tmpPath;
        EXPECT_EQ(tmp.parent_path(), dir) << tmp;
        const std::string tmpName = tmp.filename().string();
        EXPECT_LE(tmpName.size(), 255u) << tmp;
        // The search starts before a four-byte ending such as ".tmp" and finds the dot ahead of
        // the part that makes the name unique. In "index.ab12.tmp", 14 bytes long, it starts at 9
        // and stops at 5, so the first 5 bytes are what was kept of the name.
        const size_t dot = tmpName.rfind('.', tmpName.size() - 5);
        ASSERT_NE(dot, std::string::npos) << tmp;
        EXPECT_EQ(name.compare(0, dot, tmpName, 0, dot), 0) << tmp;
        // name[dot] is the first byte left out. In UTF-8 a byte inside a character has 10 as its
        // top bits: 0xa9 & 0xc0 is 0x80, a cut inside, while 0xc3 & 0xc0 is 0xc0, a clean cut
        // before a character.
        EXPECT_TRUE(dot == name.size() || (static_cast<unsigned char>(name[dot]) & 0xc0) != 0x80)
            << tmp;
        // Ending one replacement must remove only its own temporary; the other, still open, then
        // commits normally.
        portReplaceAbort_(&b);
        fputs("v2", a.fp);
        ASSERT_EQ(portReplaceCommit_(&a), 0) << name.size();
        EXPECT_EQ(slurp(p), "v2") << name.size();
        EXPECT_EQ(strayFiles({name.c_str()}), 0) << name.size();
        // The finished file is removed so that it does not count as a stray in the round for the
        // next name.
        fs::remove(p);
    }
}
#endif

} // namespace
