// Test support for live reconfiguration: an engine over a temporary configuration and working
// directory, files loaded through the conditional reader, and the model written back.
#ifndef QZ_TESTS_LIVECONF_SUPPORT_H
#define QZ_TESTS_LIVECONF_SUPPORT_H

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>

#include "base/conf/condconf.h"
#include "batch/liveconf/licctx.h"
#include "batch/liveconf/licload.h"
#include "batch/liveconf/licmodel.h"

namespace livetest
{

std::string dataDir();
std::string readFile(const std::filesystem::path &path);
void writeFile(const std::filesystem::path &path, const std::string &bytes);
// Switches the debug class LIVECONF on or off.
void liveDebug(bool on);

class EngineTest : public ::testing::Test
{
  protected:
    void SetUp() override;
    void TearDown() override;
    // Starts the engine over work_ and registers the hooks and the path callback.
    int start(const char *daemon = "mbd");
    // Registers an object type held in fileName (file id fileId).
    void addObject(int objectType, const char *section, int fileId, const char *fileName);
    // Copies a fixture into the configuration directory.
    void useFixture(const std::string &name, const std::string &as = std::string());
    // Reads a configuration file with its conditions set and loads it under fileId.
    ListHead *load(int fileId, const std::string &fileName,
                   const std::map<std::string, int> &conditions = {});
    // The line list written to a file, read back.
    std::string written(ListHead *lines);

    std::filesystem::path dir_, conf_, work_;
    std::map<int, ListHead *> loaded_;
};

// What the daemon's callbacks saw.
extern int enterCalls, leaveCalls, pathEndCalls;

} // namespace livetest

#endif
