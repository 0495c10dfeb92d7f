// The load-index name table without a load information manager: the built-in names, filled
// once.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "base/lim/limclient.h"
#include "base/env/confstate.h"
#include "base/runtime/util.h"
#include "bridge/loadindex.h"

namespace
{

// The environment variable wins over the compiled-in macro, and an empty value counts as unset, so
// clearing the variable falls back to QZ_TEST_DATA_DIR.
std::string dataDir()
{
    const char *env = getenv("QZ_TEST_DATA_DIR");
    return env != nullptr && env[0] != '\0' ? env : QZ_TEST_DATA_DIR;
}

class LoadIndex : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        // A configuration that names no LIM port: the cluster configuration cannot be had.
        setEnvVar_("QZM_ENVDIR", (dataDir() + "/lim/conf").c_str());
        confEnvReset_();
        limClientReset_();
        loadIndexReset_();
    }
    void TearDown() override
    {
        // The resets run in the reverse of the SetUp order, and the directory name is blanked
        // last.
        loadIndexReset_();
        limClientReset_();
        confEnvReset_();
        setEnvVar_("QZM_ENVDIR", "");
    }
};

std::vector<std::string> names(const loadIndexLog *t)
{
    // Reads exactly nIdx entries and copies them, so a list taken earlier would not follow later
    // changes to the table.
    return std::vector<std::string>(t->name, t->name + t->nIdx);
}

TEST_F(LoadIndex, WithoutTheClusterConfigurationTheBuiltInNamesServeOnce)
{
    char *extras[] = {const_cast<char *>("ext1")};
    loadIndexLog *table = initLoadIndex(1, extras);
    ASSERT_NE(nullptr, table);
    const std::vector<std::string> builtin = {"r15s", "r1m", "r15m", "ut",  "pg", "io",
                                              "ls",   "it",  "swp",  "mem", "tmp"};
    EXPECT_EQ(builtin, names(table));
    // A second call with a count of -1 and no extras must hand back the same pointer with its
    // names unchanged. The "ext1" of the first call is absent from both comparisons.
    EXPECT_EQ(table, initLoadIndex(-1, nullptr));
    EXPECT_EQ(builtin, names(table));
}

} // namespace
