// Configuration fixtures of the section and conditional reader tests: the data files, and
// files written into a temporary directory of the test's own.
#ifndef QZ_TESTS_CONF_CONFFILES_FIXTURE_H
#define QZ_TESTS_CONF_CONFFILES_FIXTURE_H

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "base/runtime/logsink_fixture.h"

#if defined(_WIN32)
#include <process.h>
#define QZ_TEST_PID _getpid
#else
#include <unistd.h>
#define QZ_TEST_PID getpid
#endif

// A file of tests/data/conf.
inline std::string confDataFile(const char *name)
{
    const char *env = getenv("QZ_TEST_DATA_DIR");
    std::string dir = env != nullptr && env[0] != '\0' ? env : QZ_TEST_DATA_DIR;
    return dir + "/conf/" + name;
}

class ConfFilesTest : public LogSinkTest
{
  protected:
    void SetUp() override
    {
        LogSinkTest::SetUp();
        static int serial = 0;
        dir_ = std::filesystem::temp_directory_path() /
               ("qz-conffiles-" + std::to_string(QZ_TEST_PID()) + "-" + std::to_string(++serial));
        std::filesystem::create_directories(dir_);
    }
    void TearDown() override
    {
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
        LogSinkTest::TearDown();
    }
    // Writes content as it is into a new file; its path.
    std::string write(const std::string &content)
    {
        std::string path = (dir_ / ("f" + std::to_string(++files_) + ".conf")).string();
        std::ofstream(path, std::ios::binary) << content;
        return path;
    }

    std::filesystem::path dir_;
    int files_ = 0;
};

#endif
