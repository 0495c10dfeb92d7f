// Shared set-up of the external-program and authentication tests: a server directory of the
// test's own as QZM_SERVERDIR, the stub programs copied into it under the site's names,
// scripts, environment and parameter helpers, and an owner test that accepts the stubs.
#ifndef QZ_TESTS_COMM_EXTPROG_TESTUTIL_H
#define QZ_TESTS_COMM_EXTPROG_TESTUTIL_H

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <utility>

#include "base/ext/extprog.h"
#include "base/ext/extprog_seam.h"
#include "base/env/confenv.h"
#include "base/runtime/errors.h"
#include "base/runtime/pathjoin.h"
#include "base/runtime/logsink_fixture.h"
#include "base/runtime/util.h"
#include "tests/base/lim/lim_testutil.h"

namespace exttest
{

namespace fs = std::filesystem;

// A stub as built; under wine the build tree is on drive Z:.
inline std::string built(const char *path)
{
#if defined(_WIN32)
    return std::string("Z:") + path;
#else
    return path;
#endif
}

using limtest::setEnv;
using limtest::setParam;
using limtest::unsetEnv;

inline std::string readFile(const fs::path &path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Without the line ends and blanks that scripts add.
inline std::string trimmed(const char *data)
{
    std::string s = data != nullptr ? data : "";
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' '))
        s.pop_back();
    return s;
}

inline int acceptAll(const char *)
{
    return 0;
}

// Environment variables the tests and stubs use; all unset after each test.
inline const char *const testVars[] = {
    "QZB_SUB_ABORT_VALUE", "QZB_MANAGERID",       "DARI_STUB_MODE",   "DARI_STUB_MARK",
    "EEXEC_STUB_OUT",      "EEXEC_STUB_NOREAD",   "ZADAZ_STUB_LOG",   "ZADAZ_STUB_EMPTY",
    "ZADAZ_STUB_ANSWER",   "ZADAZ_STUB_MAX",      "QZM_ZADAZ_CLIENT", "QZM_ZADAZ_SERVER",
    "QZM_ZADAZ_AUX_DATA",  "QZM_ZADAZ_AUX_STATUS"};

class ServerDirTest : public LogSinkTest
{
  protected:
    void SetUp() override
    {
        LogSinkTest::SetUp();
        dir = freshDir();
        savedServerDir = baseConfParams[QZM_SERVERDIR].value;
        savedAuth = baseConfParams[QZM_AUTH].value;
        baseConfParams[QZM_SERVERDIR].value = putstr_(dir.string().c_str());
        baseConfParams[QZM_AUTH].value = nullptr;
        extprogSetFileCheck_(acceptAll);
    }
    void TearDown() override
    {
        zadazServerReset_();
        extprogSetFileCheck_(nullptr);
        extprogSetGateStep_(nullptr);
        free(baseConfParams[QZM_SERVERDIR].value);
        free(baseConfParams[QZM_AUTH].value);
        baseConfParams[QZM_SERVERDIR].value = savedServerDir;
        baseConfParams[QZM_AUTH].value = savedAuth;
        for (const char *name : testVars)
            unsetEnv(name);
        std::error_code ec;
        for (const fs::path &p : made)
            fs::remove_all(p, ec);
        LogSinkTest::TearDown();
    }
    // getEData of argv with the log cleared first: its status and what the program printed.
    static std::pair<int, std::string> dariData(char **argv)
    {
        dariOutput out{0, nullptr};
        clearLog();
        const int rc = getEData(&out, argv);
        std::string text = trimmed(out.data);
        free(out.data);
        return {rc, text};
    }

    // An empty directory that the test removes at its end.
    fs::path freshDir()
    {
        std::random_device rd;
        fs::path p = fs::temp_directory_path() / ("qzext-" + std::to_string(rd()));
        fs::create_directories(p);
        made.push_back(p);
        return p;
    }
    // A stub copied into a directory (the server directory by default) under a site's name.
    fs::path install(const char *stub, const char *name, const fs::path &where = {})
    {
        const fs::path to = (where.empty() ? dir : where) / name;
        fs::copy_file(built(stub), to, fs::copy_options::overwrite_existing);
        return to;
    }
    // A command script that prints its text and then its arguments.
    fs::path script(const char *name, const char *text)
    {
        const fs::path to = dir / name;
        std::ofstream out(to, std::ios::binary);
#if defined(_WIN32)
        out << "@echo " << text << " %*\r\n";
#else
        out << "#!/bin/sh\necho " << text << " \"$@\"\n";
#endif
        out.close();
        fs::permissions(to, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                fs::perms::others_read | fs::perms::others_exec);
        return to;
    }
    void clearDir()
    {
        std::error_code ec;
        for (const auto &entry : fs::directory_iterator(dir))
            fs::remove(entry.path(), ec);
    }

    fs::path dir;
    std::vector<fs::path> made;
    char *savedServerDir = nullptr;
    char *savedAuth = nullptr;
};

} // namespace exttest

#endif
