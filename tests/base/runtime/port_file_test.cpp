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
#else
#include <unistd.h>
#endif

namespace
{

namespace fs = std::filesystem;

std::string slurp(const fs::path &p)
{
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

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
    return (fcntl(fileno(fp), F_GETFD) & FD_CLOEXEC) == 0;
#endif
}

class PortFile : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        dir = fs::temp_directory_path() /
              ("qz_port_file_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
               "_" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override
    {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
    // Files in the directory other than those named.
    int strayFiles(std::initializer_list<const char *> known)
    {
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
    EXPECT_EQ(rf.fp, nullptr);
    EXPECT_EQ(strayFiles({"conf"}), 0);

    // A new file, an abort, and a commit without a begin.
    const fs::path q = dir / "fresh";
    ASSERT_EQ(portReplaceBegin_(q.string().c_str(), nullptr, 0600, &rf), 0);
    fputs("abandoned", rf.fp);
    portReplaceAbort_(&rf);
    EXPECT_FALSE(fs::exists(q));
    EXPECT_EQ(strayFiles({"conf"}), 0);
    EXPECT_EQ(portReplaceCommit_(&rf), -1);
    portReplaceAbort_(&rf);
}

TEST_F(PortFile, FailedWriteLeavesTheOldContents)
{
    const fs::path p = dir / "index";
    spit(p, "complete index\n");
    portReplaceFile rf;
    ASSERT_EQ(portReplaceBegin_(p.string().c_str(), nullptr, 0644, &rf), 0);
    const std::string row(100000, 'r');
    fputs(row.c_str(), rf.fp);
    // The stream's own descriptor goes away: the rest of the data cannot reach the file.
    ASSERT_EQ(close(fileno(rf.fp)), 0);
    fputs(row.c_str(), rf.fp);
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
    EXPECT_EQ(portReplaceBegin_(p.string().c_str(), tmp.string().c_str(), 0644, &rf), -1);
    EXPECT_EQ(errno, EEXIST);
    EXPECT_EQ(slurp(tmp), "someone else's");
    fs::remove(tmp);
    ASSERT_EQ(portReplaceBegin_(p.string().c_str(), tmp.string().c_str(), 0644, &rf), 0);
    fputs("next", rf.fp);
    ASSERT_EQ(portReplaceCommit_(&rf), 0);
    EXPECT_EQ(slurp(p), "next");
    EXPECT_FALSE(fs::exists(tmp));
}

#if !defined(_WIN32)
TEST_F(PortFile, LinksAreNeverFollowedWhenCreatingAndWrittenThroughWhenReplacing)
{
    const fs::path victim = dir / "victim";
    spit(victim, "precious");
    fs::create_symlink(victim, dir / "planted");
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
    ASSERT_EQ(portReplaceBegin_((dir / "link.conf").string().c_str(), nullptr, 0644, &rf), 0);
    fputs("v2", rf.fp);
    ASSERT_EQ(portReplaceCommit_(&rf), 0);
    EXPECT_TRUE(fs::is_symlink(dir / "link.conf"));
    EXPECT_EQ(slurp(real), "v2");

    fs::create_symlink(dir / "nowhere", dir / "dangling");
    EXPECT_EQ(portReplaceBegin_((dir / "dangling").string().c_str(), nullptr, 0644, &rf), -1);
    EXPECT_FALSE(fs::exists(dir / "nowhere"));
}

TEST_F(PortFile, ReplacementKeepsModeAndOwner)
{
    const fs::path p = dir / "private";
    spit(p, "secret");
    ASSERT_EQ(chmod(p.c_str(), 0640), 0);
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
#endif

} // namespace
