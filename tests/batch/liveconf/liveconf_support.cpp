// Test support for live reconfiguration.
#include "liveconf_support.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "base/net/hostcache.h"
#include "base/net/hostcache_seam.h"
#include "base/net/hostcache_support.h"
#include "base/runtime/log.h"
#include "batch/liveconf/lictoken.h"

namespace fs = std::filesystem;

namespace livetest
{

// Raised by the callbacks below and set to zero in SetUp, so each test counts only its own calls.
int enterCalls = 0, leaveCalls = 0, pathEndCalls = 0;

namespace
{

// Global because confPath is a plain function pointer with no argument through which the fixture
// could be passed.
std::string gConfDir;
std::string gPath;

void onEnter(const char *)
{
    enterCalls++;
}

void onLeave(const char *)
{
    leaveCalls++;
}

// A null name is counted and answered with null. Otherwise the result points into gPath and holds
// only until the next call with a name, which overwrites it.
const char *confPath(const char *fileName)
{
    if (fileName == nullptr) {
        pathEndCalls++;
        return nullptr;
    }
    gPath = gConfDir + "/" + fileName;
    return gPath.c_str();
}

} // namespace

// The environment variable wins over the compiled-in directory; set but empty, it counts as unset.
std::string dataDir()
{
    const char *env = getenv("QZ_TEST_DATA_DIR");
    return std::string(env != nullptr && env[0] != '\0' ? env : QZ_TEST_DATA_DIR) + "/liveconf";
}

// A file that cannot be opened reads as an empty string, with no error raised.
std::string readFile(const fs::path &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void writeFile(const fs::path &path, const std::string &bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

void liveDebug(bool on)
{
    LogClassArray[55] = on ? '1' : '\0';
}

void EngineTest::SetUp()
{
    // Process id and serial together give each test its own directory, also when several test
    // processes run at once.
    static int serial;
    // Host names resolve through a resolver of the test's own: no look-up leaves the machine.
    ns_resetForTests_();
    ns_setClockFn_(hosttest::fakeClock);
    ns_setResolverFns_(hosttest::fakeByName, freeAddrList, hosttest::fakeByAddr);
    hosttest::dns = hosttest::FakeDns();
    hosttest::dns.names["hosta"] = {"hosta", {"10.0.0.1"}};
    // The alias answers with the canonical name hosta and the same address.
    hosttest::dns.names["hosta-alias"] = {"hosta", {"10.0.0.1"}};
    LiC_contextReset_();
    LiC_loaderReset();
    enterCalls = leaveCalls = pathEndCalls = 0;
    dir_ = fs::temp_directory_path() /
           ("qz_liveconf_" + std::to_string(getpid()) + "_" + std::to_string(serial++));
    conf_ = dir_ / "conf";
    work_ = dir_ / "work";
    // Only the configuration directory is made here; work_ is passed to start without having been
    // created.
    fs::create_directories(conf_);
    gConfDir = conf_.string();
}

void EngineTest::TearDown()
{
    LiC_contextReset_();
    LiC_loaderReset();
    liveDebug(false);
    ns_resetForTests_();
    ns_setClockFn_(nullptr);
    ns_setResolverFns_(nullptr, nullptr, nullptr);
    std::error_code ec;
    // The overload with an error code keeps a failed removal from throwing out of the teardown.
    fs::remove_all(dir_, ec);
}

// SetUp does not call this; a test that needs the mapping starts it itself. Hooks and path
// callback go in first, so they are in place while the mapping is set up.
int EngineTest::start(const char *daemon)
{
    LiC_setFileAccessHooks(onEnter, onLeave);
    LiC_setConfPathFunc(confPath);
    return LiC_confMappingInit(work_.string().c_str(), 0, daemon);
}

void EngineTest::addObject(int objectType, const char *section, int fileId, const char *fileName)
{
    auto *conf = static_cast<LiCObjectConf *>(calloc(1, sizeof(LiCObjectConf)));
    conf->objectType = objectType;
    conf->sectionName = strdup(section);
    conf->fileId = fileId;
    conf->fileName = strdup(fileName);
    // ASSERT returns only from this helper, so the calling test runs on after a failed
    // registration.
    ASSERT_EQ(0, LiC_registerObjectConf(conf));
}

void EngineTest::useFixture(const std::string &name, const std::string &as)
{
    fs::copy_file(dataDir() + "/" + name, conf_ / (as.empty() ? name : as),
                  fs::copy_options::overwrite_existing);
}

// Returns the list and also keeps it in loaded_ under its file id. As the function returns a value
// it cannot use ASSERT, hence the explicit return of null for an unreadable file.
ListHead *EngineTest::load(int fileId, const std::string &fileName,
                           const std::map<std::string, int> &conditions)
{
    ConfHandle *handle = LiC_readConfFile((conf_ / fileName).string().c_str());
    EXPECT_NE(nullptr, handle) << fileName;
    if (handle == nullptr)
        return nullptr;
    for (int i = 0; i < handle->nConds; i++) {
        auto it = conditions.find(handle->condNames[i]);
        // A condition the test does not name counts as false.
        handle->condValues[i] = it != conditions.end() ? it->second : 0;
    }
    ListHead *lines = listCreate("lineList");
    // Must come before the feed, which is given only the file id and not the list.
    EXPECT_EQ(0, LiC_registerLineList(fileId, lines));
    // Comes after the loop above, so that it works on the values the test chose.
    LiC_normalizeConfConditions(handle);
    if (handle->file->root != nullptr) {
        EXPECT_EQ(0, LiC_feedConfLines(fileId, handle, handle->file->root, 1));
    }
    confHandleFree_(handle);
    loaded_[fileId] = lines;
    return lines;
}

std::string EngineTest::written(ListHead *lines)
{
    const fs::path out = dir_ / "written";
    EXPECT_EQ(0, LiC_writeLineList(out.string().c_str(), lines));
    return readFile(out);
}

} // namespace livetest
