// Fixture of the shared-file tests: files of tests/data/shared or written on the spot, read
// with qz_readshared, and every logged message kept with its level.
#ifndef QZ_TESTS_CONF_SHAREDFILE_FIXTURE_H
#define QZ_TESTS_CONF_SHAREDFILE_FIXTURE_H

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/env/confenv.h"
#include "base/conf/sharedfile.h"
#include "base/conf/sharedres.h"
#include "base/runtime/util.h"
#include "conffiles_fixture.h"

// One captured message. Equality needs both level and text to agree, so a right message at the
// wrong level fails a comparison.
struct Logged {
    int level;
    std::string text;
    bool operator==(const Logged &o) const { return level == o.level && text == o.text; }
};

// Lets googletest print level and text when a comparison of messages fails, instead of raw bytes.
inline std::ostream &operator<<(std::ostream &os, const Logged &l)
{
    return os << "{" << l.level << ", \"" << l.text << "\"}";
}

// A file of tests/data/shared.
inline std::string sharedDataFile(const char *name)
{
    return confDataFile((std::string("../shared/") + name).c_str());
}

class SharedFileTest : public ConfFilesTest
{
  protected:
    // A static inside a function, reachable from capture, which has no object to work on. The list
    // outlives each test, so SetUp has to empty it.
    static std::vector<Logged> &logs()
    {
        static std::vector<Logged> captured;
        return captured;
    }
    static void capture(int level, const char *text) { logs().push_back({level, text}); }

    // The sink is installed after the base set-up and the list emptied after that, so a test
    // starts with no messages. Extra resources and the predefined value are reset because they are
    // global and would leak from one test into the next.
    void SetUp() override
    {
        ConfFilesTest::SetUp();
        logSetSyslogSink_(capture);
        logs().clear();
        setEnvVar_("QZM_CONF_WARNING", "");
        extResourcesReset_();
        setPredefined(nullptr);
    }
    void TearDown() override
    {
        setPredefined(nullptr);
        extResourcesReset_();
        ConfFilesTest::TearDown();
    }

    // Forgets what was logged, the repeat folding included, and the warning switch.
    void restartLog()
    {
        clearLog();
        logSetSyslogSink_(capture);
        logs().clear();
        setEnvVar_("QZM_CONF_WARNING", "");
    }
    // Replaces the value in the global parameter table, or clears it for null. The old value is
    // freed before the new one is copied, so the argument must not point at the row's current
    // value.
    static void setPredefined(const char *value)
    {
        ConfParamRow &row = baseConfParams[AVU_PREDEFINED_RESOURCES];
        free(row.value);
        row.value = value != nullptr ? putstr_(value) : nullptr;
    }
    static std::string confWarning()
    {
        const char *v = getenv("QZM_CONF_WARNING");
        return v != nullptr ? v : "";
    }

    // Reads content written to a new file; path_ names it.
    SharedConf *readText(const std::string &content)
    {
        path_ = write(content);
        return qz_readshared(path_.c_str());
    }
    SharedConf *readData(const char *name)
    {
        path_ = sharedDataFile(name);
        return qz_readshared(path_.c_str());
    }
    // fmt with every "$F" replaced by the path of the file read.
    std::string msg(std::string fmt) const
    {
        // Each search starts at the beginning again, so the path must not contain "$F" itself.
        // With the path /t/a, "$F(3): x" becomes "/t/a(3): x".
        for (size_t at; (at = fmt.find("$F")) != std::string::npos;)
            fmt.replace(at, 2, path_);
        return fmt;
    }
    std::vector<Logged> at(int level) const
    {
        std::vector<Logged> out;
        for (const Logged &l : logs())
            if (l.level == level)
                out.push_back(l);
        return out;
    }
    // Looks for a complete match of level and text at any position, for tests where order and
    // other messages do not matter.
    bool wasLogged(int level, const std::string &text) const
    {
        for (const Logged &l : logs())
            if (l.level == level && l.text == text)
                return true;
        return false;
    }
    // Returns a pointer into the global table, or null for an unknown name. Use it before the next
    // read, which rebuilds that table.
    static const resItemInfo *row(const char *name)
    {
        const int i = findResIndex_(name);
        return i < 0 ? nullptr : &sharedQzInfo.resTable[i];
    }
    static std::vector<std::string> resourceNames()
    {
        std::vector<std::string> out;
        for (int i = 0; i < sharedQzInfo.nRes; i++)
            out.push_back(sharedQzInfo.resTable[i].name);
        return out;
    }

    // Must be set before msg() is used; tests that call qz_readshared themselves assign it by
    // hand.
    std::string path_;
};

#endif
