// Every file open and replacement of the port, run as root on paths another user steered at a
// root-only file: links at folders on the way and at the name, second names, and names swapped
// while the call runs. Nothing of the secret changes or leaks; the administrator's own links
// are still written through. Also the privileged-file test and the held plug-in loads.
#include <gtest/gtest.h>

#if !defined(_WIN32)
#include <dlfcn.h>
#include <fcntl.h>
#include <link.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "base/ext/extprog.h"
#include "base/port/port.h"
#include "base/runtime/errors.h"
#include "plantedpath.h"
#include "spareuser.h"

namespace
{

namespace fs = std::filesystem;

std::string plantedReadAll(FILE *fp)
{
    std::string text;
    char buf[256];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, fp)) > 0)
        text.append(buf, n);
    return text;
}

bool plantedWriteAndClose(FILE *fp, const char *text)
{
    const bool ok = fputs(text, fp) >= 0;
    return fclose(fp) == 0 && ok;
}

std::string plantedBeside(const std::string &path, const char *name)
{
    return path.substr(0, path.rfind('/') + 1) + name;
}

// One call of the library on a path: true when it did its work; what it read goes to *read.
struct PlantedOp {
    const char *what;
    bool followsLink; // follows a link at the last name where the rule lets it
    bool oneLinkOnly; // refuses any file with a second name, wherever it lies
    std::function<bool(const std::string &, std::string *)> run;
};

const PlantedOp kOps[] = {
    {"read", true, false,
     [](const std::string &p, std::string *read) {
         FILE *fp = portFopen_(p.c_str(), "rb");
         if (fp == nullptr)
             return false;
         *read = plantedReadAll(fp);
         fclose(fp);
         return true;
     }},
    {"append", true, false,
     [](const std::string &p, std::string *) {
         FILE *fp = portFopen_(p.c_str(), "ab");
         return fp != nullptr && plantedWriteAndClose(fp, "appended\n");
     }},
    {"write", true, false,
     [](const std::string &p, std::string *) {
         FILE *fp = portFopen_(p.c_str(), "wb");
         return fp != nullptr && plantedWriteAndClose(fp, "written\n");
     }},
    {"update", true, false,
     [](const std::string &p, std::string *read) {
         FILE *fp = portFopen_(p.c_str(), "r+b");
         if (fp == nullptr)
             return false;
         *read = plantedReadAll(fp);
         return plantedWriteAndClose(fp, "updated\n");
     }},
    {"replace, reading the old text", true, false,
     [](const std::string &p, std::string *read) {
         portReplaceFile rf;
         if (portReplaceBegin_(p.c_str(), nullptr, 0644, &rf) != 0)
             return false;
         if (FILE *old = portReplaceOld_(&rf)) {
             *read = plantedReadAll(old);
             fclose(old);
         }
         fputs("replaced\n", rf.fp);
         return portReplaceCommit_(&rf) == 0;
     }},
    {"create beside", false, false,
     [](const std::string &p, std::string *) {
         FILE *fp = portCreateNew_(plantedBeside(p, "fresh").c_str(), 0644);
         return fp != nullptr && plantedWriteAndClose(fp, "fresh\n");
     }},
    {"plain append", false, true,
     [](const std::string &p, std::string *) {
         FILE *fp = nullptr;
         int created = 0;
         return portOpenPlainAppend_(p.c_str(), 1, -1, &fp, &created) == 0 &&
                plantedWriteAndClose(fp, "logged\n");
     }},
    {"plain append to a new log beside", false, false,
     [](const std::string &p, std::string *) {
         FILE *fp = nullptr;
         int created = 0;
         return portOpenPlainAppend_(plantedBeside(p, "log").c_str(), 1, -1, &fp, &created) == 0 &&
                plantedWriteAndClose(fp, "logged\n");
     }},
};

class PortPlanted : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        if (!qztest::isRoot())
            GTEST_SKIP() << "needs root to act as another user";
        base = fs::temp_directory_path() / ("qz_port_planted_" + std::to_string(getpid()));
    }
    fs::path base;
};

TEST_F(PortPlanted, NoWriterOrReaderIsSteeredAtARootOnlyFile)
{
    for (const PlantedOp &op : kOps) {
        qztest::PlantedPaths scene(base);
        ASSERT_TRUE(scene.ready());
        for (const auto &plant : scene.plants()) {
            std::string read;
            const bool done = op.run(plant.path, &read);
            const std::string what = std::string(op.what) + ": " + plant.what;
            // A call that never follows a link at the name works beside it, or refuses it.
            const bool reaches = op.followsLink || !plant.atName;
            if (plant.through) {
                if (reaches && !op.oneLinkOnly) {
                    EXPECT_TRUE(done) << what;
                }
                scene.resetSecret();
                continue;
            }
            if (reaches) {
                EXPECT_FALSE(done) << what;
            }
            EXPECT_NE(read, qztest::PlantedPaths::kSecret) << what;
            EXPECT_TRUE(scene.untouched()) << what;
            scene.resetSecret();
        }
    }
}

TEST_F(PortPlanted, NamesSwappedWhileTheCallRunsNeverLeadToTheSecret)
{
    constexpr int kTries = 200;
    for (const PlantedOp &op : kOps) {
        qztest::PlantedPaths scene(base);
        ASSERT_TRUE(scene.ready());
        for (const auto &race : scene.races()) {
            const std::string what = std::string(op.what) + ": " + race.what;
            qztest::PlantedPaths::Swapping swapping(race.a, race.b);
            ASSERT_TRUE(swapping.running()) << what;
            int leaks = 0;
            for (int i = 0; i < kTries; ++i) {
                std::string read;
                op.run(race.path, &read);
                leaks += read == qztest::PlantedPaths::kSecret ? 1 : 0;
            }
            EXPECT_EQ(leaks, 0) << what;
            EXPECT_TRUE(scene.untouched()) << what;
            scene.resetSecret();
        }
    }
}

// A program path through another user's link in a shared folder: they would choose which of
// root's programs runs under the name. The administrator's own link is judged as before.
TEST_F(PortPlanted, ProgramChecksJudgeTheLinksOnTheWay)
{
    const std::string root = qztest::rootOnlyDir("qz_planted_prog_");
    if (root.empty())
        GTEST_SKIP() << "the build tree is not under root-only folders";
    const fs::path bin = fs::path(root) / "bin";
    fs::create_directories(bin);
    chmod(bin.c_str(), 0755);
    std::ofstream(bin / "prog") << "#!/bin/sh\n";
    chmod((bin / "prog").c_str(), 0755);
    const fs::path shared = fs::path(root) / "shared";
    fs::create_directories(shared);
    chmod(shared.c_str(), 01777);
    fs::create_symlink(bin, shared / "theirs");
    ASSERT_EQ(lchown((shared / "theirs").c_str(), qztest::kSpareUid, qztest::kSpareGid), 0);
    fs::create_symlink(bin, shared / "ours");

    const struct {
        const char *what;
        fs::path dir;
        bool accepted;
    } cases[] = {
        {"the program's own folder", bin, true},
        {"through the administrator's own link", shared / "ours", true},
        {"through another user's link in a shared folder", shared / "theirs", false},
    };
    for (const auto &c : cases) {
        const std::string prog = (c.dir / "prog").string();
        procHandle_t held;
        qzerrno = 0;
        int rc = portOpenHeld_(prog.c_str(), &held);
        if (rc == 0) {
            rc = portCheckHeld_(held, prog.c_str());
            portHeldClose_(held);
        }
        EXPECT_EQ(rc == 0, c.accepted) << c.what;
        if (!c.accepted) {
            EXPECT_EQ(qzerrno, QZE_SUDOERS_ROOT) << c.what;
        }
        // A link the walk refuses leaves the folder untold: the refusal is said, not that the
        // folder is another.
        EXPECT_EQ(extprogSameDir_(c.dir.c_str(), bin.c_str()), c.accepted ? 1 : -1) << c.what;
    }
    fs::remove_all(root);
}

// The path of a library that dlopen finds by its name, or "" when it has none.
std::string plantedLibraryPath(const char *name)
{
    void *h = dlopen(name, RTLD_NOW | RTLD_LOCAL);
    struct link_map *map = nullptr;
    std::string path;
    if (h != nullptr && dlinfo(h, RTLD_DI_LINKMAP, &map) == 0 && map != nullptr)
        path = map->l_name;
    if (h != nullptr)
        dlclose(h);
    return path;
}

// The loader knows a library loaded through /proc/self/fd/<n> by that name: a second library
// held at the same number while the first is loaded must still be the one loaded.
TEST(HeldLibrary, ASecondLibraryHeldAtTheSameNumberIsTheOneLoaded)
{
    const std::string first = plantedLibraryPath("libm.so.6");
    const std::string second = plantedLibraryPath("libz.so.1");
    if (first.empty() || second.empty())
        GTEST_SKIP() << "no two system libraries to load";
    const int slot = open("/dev/null", O_RDONLY | O_CLOEXEC); // a number for both to take
    ASSERT_GE(slot, 0);
    auto holdAt = [&](const std::string &path) {
        const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
        const bool moved = fd >= 0 && dup3(fd, slot, O_CLOEXEC) == slot;
        if (fd >= 0)
            close(fd);
        return moved;
    };
    ASSERT_TRUE(holdAt(first));
    void *a = extprogLoadHeld_(slot, first.c_str());
    ASSERT_NE(a, nullptr) << dlerror();
    ASSERT_TRUE(holdAt(second));
    void *b = extprogLoadHeld_(slot, second.c_str());
    ASSERT_NE(b, nullptr) << dlerror();
    EXPECT_NE(dlsym(b, "zlibVersion"), nullptr) << "the first library came back";
    dlclose(b);
    dlclose(a);
    close(slot);
}

// true when the library behind handle is mapped from the file of that device and inode.
bool plantedMappedFrom(void *handle, const struct stat &want)
{
    struct link_map *map = nullptr;
    if (dlinfo(handle, RTLD_DI_LINKMAP, &map) != 0 || map == nullptr)
        return false;
    const auto at = reinterpret_cast<uintptr_t>(map->l_ld);
    std::ifstream maps("/proc/self/maps");
    std::string line;
    while (std::getline(maps, line)) {
        uintptr_t lo = 0;
        uintptr_t hi = 0;
        unsigned major = 0;
        unsigned minor = 0;
        unsigned long long inode = 0;
        if (sscanf(line.c_str(), "%" SCNxPTR "-%" SCNxPTR " %*s %*s %x:%x %llu", &lo, &hi, &major,
                   &minor, &inode) == 5 &&
            at >= lo && at < hi)
            return makedev(major, minor) == want.st_dev && inode == want.st_ino;
    }
    return false;
}

// Plug-ins held and loaded one after another in one process, each while the others stay
// loaded and at the descriptor numbers the earlier ones had: every one loads, and each is the
// very file that was held.
TEST(HeldLibrary, ManyPluginsLoadEachFromTheFileHeld)
{
    if (!qztest::isRoot())
        GTEST_SKIP() << "plug-ins are loaded only from root's files";
    const std::string root = qztest::rootOnlyDir("qz_held_plugins_");
    if (root.empty())
        GTEST_SKIP() << "the build tree is not under root-only folders";
    constexpr int kPlugins = 40;
    std::vector<void *> loaded;
    for (int i = 0; i < kPlugins; ++i) {
        const std::string copy = root + "/plugin" + std::to_string(i) + ".so";
        fs::copy_file(std::string(QZ_SEC_PLUGIN_DIR) + "/sec_test.so", copy);
        ASSERT_EQ(chmod(copy.c_str(), 0755), 0);
        procHandle_t held;
        ASSERT_EQ(portOpenHeld_(copy.c_str(), &held), 0) << copy;
        ASSERT_EQ(portCheckHeld_(held, copy.c_str()), 0) << copy;
        struct stat want;
        ASSERT_EQ(fstat(static_cast<int>(held), &want), 0);
        void *lib = extprogLoadHeld_(held, copy.c_str());
        portHeldClose_(held);
        ASSERT_NE(lib, nullptr) << "plug-in " << i << ": " << dlerror();
        EXPECT_TRUE(plantedMappedFrom(lib, want)) << "plug-in " << i;
        EXPECT_EQ(std::count(loaded.begin(), loaded.end(), lib), 0) << "plug-in " << i;
        EXPECT_NE(dlsym(lib, "sec_plugin_initialize"), nullptr) << "plug-in " << i;
        loaded.push_back(lib);
    }
    for (void *lib : loaded)
        dlclose(lib);
    fs::remove_all(root);
}

} // namespace
#endif
