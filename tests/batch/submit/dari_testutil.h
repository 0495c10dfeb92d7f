// Shared set-up of the dari tests: a server directory and a configuration directory of the
// test's own, the zavoz stub installed on request, a cleared submission record, and helpers
// for files and the environment.
#ifndef QZ_TESTS_BATCH_SUBMIT_DARI_TESTUTIL_H
#define QZ_TESTS_BATCH_SUBMIT_DARI_TESTUTIL_H

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "base/ext/extprog_seam.h"
#include "base/env/confenv.h"
#include "base/env/confstate.h"
#include "base/runtime/logsink_fixture.h"
#include "base/runtime/util.h"
#include "batch/api/qzbinit.h"
#include "batch/submit/darifile.h"
#include "batch/submit/darimod.h"
#include "batch/submit/dariwork.h"
#include "batch/submit/subparams.h"

namespace daritest
{

namespace fs = std::filesystem;

inline std::string readFile(const fs::path &path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

inline void writeFile(const fs::path &path, const std::string &text)
{
    std::ofstream out(path, std::ios::binary);
    out << text;
}

// A text file written on Windows has CRLF line ends.
inline std::string withoutCR(std::string text)
{
    std::string out;
    for (char c : text)
        if (c != '\r')
            out += c;
    return out;
}

inline std::string env(const char *name)
{
    const char *v = getenv(name);
    return v != nullptr ? v : "<unset>";
}

inline int acceptAll(const char *)
{
    return 0;
}

// A cleared record with every limit not set; what modifications kept is released at the end.
struct Record {
    submitParams p;
    Record()
    {
        memset(&p, 0, sizeof p);
        for (int &l : p.rLimits)
            l = -1;
    }
    ~Record() { releaseSubmitParams_(&p); }
    Record(const Record &) = delete;
    Record &operator=(const Record &) = delete;
};

// What writeDariParams_ writes for a record.
inline std::string paramText(const submitParams &p)
{
    FILE *f = tmpfile();
    if (f == nullptr)
        return "<no tmpfile>";
    const int rc = writeDariParams_(f, &p);
    std::string text;
    rewind(f);
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0)
        text.append(buf, n);
    fclose(f);
    return rc == 0 ? text : "<failed>";
}

// The environment variables that the tests and the stub use; unset after each test.
inline const char *const testVars[] = {
    "QZB_SUB_ABORT_VALUE", "QZB_SUB_PARM_FILE", "QZB_SUB_MODIFY_FILE", "QZB_SUB_MODIFY_ENVFILE",
    "ZAVOZ_STUB_COPY",     "ZAVOZ_STUB_MODIFY", "ZAVOZ_STUB_ENVMOD",   "ZAVOZ_STUB_SHOW",
    "ZAVOZ_STUB_PRINT",    "ZAVOZ_STUB_EXIT",   "QZ_DARI_TEST_A",      "QZ_DARI_TEST_B",
    "QZ_DARI_TEST_C",      "QZ_DARI_TEST_D",    "QZM_ENVDIR"};

class DariTest : public LogSinkTest
{
  protected:
    void SetUp() override
    {
        LogSinkTest::SetUp();
        dir = freshDir();
        confDir = freshDir();
        writeFile(confDir / "qzm.conf", "QZM_DEBUG_LOG=N\n");
        setEnvVar_("QZM_ENVDIR", confDir.string().c_str());
        confForgetPaths_();
        savedBase = baseConfParams[QZM_SERVERDIR].value;
        savedBatch = batchConfParams[BP_QZM_SERVERDIR].value;
        baseConfParams[QZM_SERVERDIR].value = putstr_(dir.string().c_str());
        batchConfParams[BP_QZM_SERVERDIR].value = putstr_(dir.string().c_str());
        extprogSetFileCheck_(acceptAll);
    }
    void TearDown() override
    {
        dariWorkEnd_();
        extprogSetFileCheck_(nullptr);
        free(baseConfParams[QZM_SERVERDIR].value);
        free(batchConfParams[BP_QZM_SERVERDIR].value);
        baseConfParams[QZM_SERVERDIR].value = savedBase;
        batchConfParams[BP_QZM_SERVERDIR].value = savedBatch;
        for (const char *name : testVars)
            setEnvVar_(name, "");
        confForgetPaths_();
        free(subAdditionalText);
        subAdditionalText = nullptr;
        inJobPack = 0;
        std::error_code ec;
        for (const fs::path &p : made)
            fs::remove_all(p, ec);
        LogSinkTest::TearDown();
    }

    fs::path freshDir()
    {
        std::random_device rd;
        fs::path p = fs::temp_directory_path() / ("qzdari-" + std::to_string(rd()));
        fs::create_directories(p);
        made.push_back(p);
        return p;
    }

    // The stub as the site's zavoz.exe in the server directory.
    void installZavoz()
    {
#if defined(_WIN32)
        const std::string built = std::string("Z:") + QZ_ZAVOZ_STUB;
#else
        const std::string built = QZ_ZAVOZ_STUB;
#endif
        fs::copy_file(built, dir / "zavoz.exe", fs::copy_options::overwrite_existing);
    }

    // Declares QZB_SUB_COMMANDNAME in qzm.conf.
    void enableCommandName()
    {
        writeFile(confDir / "qzm.conf", "QZB_SUB_COMMANDNAME=y\n");
        confForgetPaths_();
    }

    // Writes text into the modification file that setDariModifyFiles named.
    static void writeModify(const std::string &text)
    {
        writeFile(env("QZB_SUB_MODIFY_FILE"), text);
    }
    static void writeEnvModify(const std::string &text)
    {
        writeFile(env("QZB_SUB_MODIFY_ENVFILE"), text);
    }
    // Applies the modification lines to the record as a dari run would leave them.
    static void applyModify(submitParams &p, const std::string &text)
    {
        setDariModifyFiles();
        writeModify(text);
        modifyJobInformation(&p);
    }

    fs::path dir;
    fs::path confDir;
    std::vector<fs::path> made;
    char *savedBase = nullptr;
    char *savedBatch = nullptr;
};

} // namespace daritest

#endif
