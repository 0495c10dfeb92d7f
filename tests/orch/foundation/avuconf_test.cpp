// avu.conf: line syntax, tables filled from the file, registry and environment, the file's
// location, and the rewrite of one key.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "tests/orch/envvar.h"
#include "orch/foundation/avuconf.h"
#include "orch/foundation/vemerror.h"
#include "tests/scratchname.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace
{

namespace fs = std::filesystem;

// Tests the avu.conf functions on real files: parsing a line, filling a table, finding the file,
// setting values in memory and rewriting one key. ConfDir writes exact bytes into a directory of
// its own, and slurp reads them back unchanged for comparison. Tables end with a row whose name is
// null and own their values, so freeConfParams has to run before a table is filled from a file
// again. Environment variables belong to the whole process, so each test that sets one removes it
// again.
std::string slurp(const fs::path &p)
{
    std::ifstream in(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// A directory of its own with an avu.conf of the given bytes.
class ConfDir
{
  public:
    explicit ConfDir(const std::string &bytes)
    {
        // Counts the directories made in this process, as one test may hold two at a time.
        static int serial;
        dir_ = fs::temp_directory_path() / qztest::scratchName("qz_orch_avuconf_", serial++);
        fs::create_directories(dir_);
        // The temporary stream closes at the end of the statement, so the bytes are on file before
        // the constructor returns. Binary mode keeps CRLF and the leading mark as given on Windows
        // too.
        std::ofstream(file(), std::ios::binary) << bytes;
    }
    ~ConfDir()
    {
        std::error_code ec;
        // The error_code form does not throw, which matters in a destructor.
        fs::remove_all(dir_, ec);
    }
    fs::path file() const { return dir_ / "avu.conf"; }
    std::string dir() const { return dir_.string(); }

  private:
    fs::path dir_;
};

TEST(AvuConf, LineSyntax)
{
    // Blanks around the whole line are dropped, but one on either side of the equals sign is an
    // error. An unquoted value is a single word and nothing may follow a closing quote, yet a
    // quote left open runs to the end of the line. An empty value is accepted, an empty key is
    // not.
    struct Case {
        const char *line;
        int rc;
        const char *key;
        const char *value;
    } cases[] = {
        {"KEY=value", 0, "KEY", "value"}, {"  KEY=value  ", 0, "KEY", "value"},
        {"KEY=\"a b\"", 0, "KEY", "a b"}, {"KEY=", 0, "KEY", ""},
        {"KEY =value", -1, "", ""},       {"KEY= value", -1, "", ""},
        {"=value", -1, "", ""},           {"KEY", -1, "", ""},
        {"KEY=a b", -1, "", ""},          {"KEY=\"a b\" tail", -1, "", ""},
        {"KEY=\"open", 0, "KEY", "open"},
    };
    for (const Case &c : cases) {
        char key[64] = "";
        char value[64] = "";
        vemerrno = 0;
        // No buffer sizes are passed, so the caller must provide room for the longest key and
        // value; 64 bytes covers every case here.
        EXPECT_EQ(parseConfLine(c.line, key, value), c.rc) << c.line;
        if (c.rc == 0) {
            EXPECT_STREQ(key, c.key) << c.line;
            EXPECT_STREQ(value, c.value) << c.line;
        } else {
            EXPECT_EQ(vemerrno, VEME_BAD_CONF_LINE) << c.line;
        }
    }
}

TEST(AvuConf, FileThenEnvironment)
{
    // The bytes mix a leading mark, CRLF and LF endings, a comment after a value and a malformed
    // line. The keys after "BAD =x" are still expected in the table, so a bad line does not stop
    // the read.
    ConfDir d("\xEF\xBB\xBF# comment\r\n"
              "AVU_MASTER_LIST=\"hostA hostB\" # masters\r\n"
              "AVU_KD_PORT=7870\n"
              "AVU_KD_PORT=7871\n"
              "BAD =x\n"
              "AVU_JOINED=one\\\n"
              "\n"
              "AVU_EMPTY=\n"
              "AVU_ENV_ONLY=file\n");
    confParam table[] = {{"AVU_MASTER_LIST", nullptr},
                         {"AVU_KD_PORT", nullptr},
                         {"AVU_JOINED", nullptr},
                         {"AVU_EMPTY", nullptr},
                         {"AVU_ENV_ONLY", nullptr},
                         {"AVU_UNSET", nullptr},
                         {nullptr, nullptr}};
    setEnv("AVU_ENV_ONLY", "env");
    EXPECT_EQ(readConfEnv(d.file().string().c_str(), table), 0);
    // Removed straight after the read and before any check, so the variable does not reach later
    // tests.
    setEnv("AVU_ENV_ONLY", nullptr);
    EXPECT_STREQ(table[0].value, "hostA hostB");
    // The key stands in the file twice, 7870 and then 7871; the later line wins.
    EXPECT_STREQ(table[1].value, "7871");
    // The backslash joins "one" to the empty line after it, which adds nothing.
    EXPECT_STREQ(table[2].value, "one");
    // "AVU_EMPTY=" leaves the row null, so a caller cannot tell an empty value from a missing key.
    EXPECT_EQ(table[3].value, nullptr);
    EXPECT_STREQ(table[4].value, "env");
    EXPECT_EQ(table[5].value, nullptr);

    // A table that still holds values is refused.
    vemerrno = 0;
    EXPECT_EQ(readConfFile(d.file().string().c_str(), table), -1);
    EXPECT_EQ(vemerrno, VEME_BAD_ARGS);
    freeConfParams(table);
    EXPECT_EQ(table[0].value, nullptr);
    EXPECT_EQ(readConfFile(nullptr, nullptr), -1);
}

TEST(AvuConf, LocatesTheFile)
{
    // The two files give A different values, so the value read tells which file was used: 1 from
    // AVU_ENVDIR, 2 from AVU_CONFDIR.
    ConfDir env("A=1\n");
    ConfDir conf("A=2\n");
    setEnv("AVU_ENVDIR", env.dir().c_str());
    setEnv("AVU_CONFDIR", conf.dir().c_str());
    char *p = findConfFile();
    ASSERT_NE(p, nullptr);
    // With both variables set, AVU_ENVDIR comes first. The path returned is the caller's to free.
    EXPECT_EQ(fs::path(p), env.file());
    free(p);
    confParam table[] = {{"A", nullptr}, {nullptr, nullptr}};
    EXPECT_EQ(readConfFile(nullptr, table), 0);
    EXPECT_STREQ(table[0].value, "1");
    // Needed before the next read, which would refuse a table that still holds a value.
    freeConfParams(table);
    // A path that does not open falls back to the located file.
    EXPECT_EQ(readConfFile("/no/such/dir/avu.conf", table), 0);
    EXPECT_STREQ(table[0].value, "1");
    freeConfParams(table);

    // A directory without an avu.conf does not end the search; it moves on to AVU_CONFDIR.
    setEnv("AVU_ENVDIR", "/no/such/dir");
    p = findConfFile();
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(fs::path(p), conf.file());
    free(p);
    setEnv("AVU_CONFDIR", "/no/such/dir");
    vemerrno = 0;
    EXPECT_EQ(readConfFile("/no/such/dir/avu.conf", table), -1); // nothing under the root either
    EXPECT_EQ(vemerrno, VEME_SYSTEM);
    setEnv("AVU_ENVDIR", nullptr);
    setEnv("AVU_CONFDIR", nullptr);
}

TEST(AvuConf, SetAndFree)
{
    // A appears in two rows on purpose: setting it must fill both and leave B alone.
    confParam table[] = {{"A", nullptr}, {"B", nullptr}, {"A", nullptr}, {nullptr, nullptr}};
    EXPECT_EQ(setConfParam(table, "A", "x"), 0);
    EXPECT_STREQ(table[0].value, "x");
    EXPECT_STREQ(table[2].value, "x");
    EXPECT_EQ(table[1].value, nullptr);
    // A null value clears the key and counts as success, unlike a null table or name.
    EXPECT_EQ(setConfParam(table, "A", nullptr), 0);
    EXPECT_EQ(table[0].value, nullptr);
    vemerrno = 0;
    EXPECT_EQ(setConfParam(nullptr, "A", "x"), -1);
    EXPECT_EQ(vemerrno, VEME_BAD_ARGS);
    EXPECT_EQ(setConfParam(table, nullptr, "x"), -1);
    freeConfParams(table);
}

TEST(AvuConf, UpdateOneKey)
{
    // Only one line here is really AVU_B. The commented line and the longer name AVU_BB must not
    // match, and the last line has no newline.
    ConfDir d("\xEF\xBB\xBF"
              "AVU_A=1\r\n"
              "# AVU_B=2\n"
              "AVU_B=2\n"
              "AVU_BB=3");
    std::string path = d.file().string();
    char a1[] = "x", a2[] = "y";
    char *args[] = {a1, a2};
    EXPECT_EQ(updateConfKey(path.c_str(), "AVU_B", 2, args), 0);
    // Each argument is written with a blank after it, so x and y become "x y ". All other bytes
    // stay, including the first line's CRLF and the missing newline at the end.
    EXPECT_EQ(slurp(d.file()), "\xEF\xBB\xBF"
                               "AVU_A=1\r\n# AVU_B=2\nAVU_B=\"x y \"\nAVU_BB=3");
    EXPECT_EQ(updateConfKey(path.c_str(), "AVU_A", 2, args), 0); // the first key, after the mark
    // The rewritten line ends in a plain LF although the old one ended in CRLF.
    EXPECT_EQ(slurp(d.file()), "\xEF\xBB\xBF"
                               "AVU_A=\"x y \"\n# AVU_B=2\nAVU_B=\"x y \"\nAVU_BB=3");
    // A key not in the file is added at the end. AVU_BB=3 had no newline, so it gets one first, or
    // the two lines would run together.
    EXPECT_EQ(updateConfKey(path.c_str(), "AVU_NEW", 1, args), 0);
    // With no arguments the key's line is removed altogether.
    EXPECT_EQ(updateConfKey(path.c_str(), "AVU_B", 0, nullptr), 0);
    EXPECT_EQ(slurp(d.file()), "\xEF\xBB\xBF"
                               "AVU_A=\"x y \"\n# AVU_B=2\nAVU_BB=3\nAVU_NEW=\"x \"\n");
    // No temporary file stays behind after the rewrites.
    EXPECT_FALSE(fs::exists(path + ".tmp"));

    // Values that would break the line or the quoting are refused; the file stays.
    std::string before = slurp(d.file());
    for (const char *bad : {"a\"b", "a\nb", "a#b", "a\rb"}) {
        char *one[] = {const_cast<char *>(bad)};
        EXPECT_EQ(updateConfKey(path.c_str(), "AVU_A", 1, one), -1) << bad;
    }
    EXPECT_EQ(updateConfKey(path.c_str(), "", 1, args), -1);
    EXPECT_EQ(updateConfKey(nullptr, "AVU_A", 1, args), -1);
    EXPECT_EQ(updateConfKey((path + ".none").c_str(), "AVU_A", 1, args), -1);
    // One comparison covers every refused call above, the bad values as well as the empty key,
    // null path and missing file.
    EXPECT_EQ(slurp(d.file()), before);
}

#ifdef _WIN32
// The registry's directory settings win over the file unless the file says not to use them;
// the cluster id picks the sub-key.
TEST(AvuConf, RegistryDirectories)
{
    const char *base = "SOFTWARE\\Kelvatro\\AVU";
    HKEY key;
    ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, "SOFTWARE\\Kelvatro\\AVU\\c1", 0, nullptr, 0,
                              KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    const char logDir[] = "C:\\reg\\logs";
    // sizeof counts the terminating null, which the data of a REG_SZ value has to include.
    RegSetValueExA(key, "AVU_LOGDIR", 0, REG_SZ, reinterpret_cast<const BYTE *>(logDir),
                   sizeof logDir);
    RegCloseKey(key);

    ConfDir d("AVU_CLUSTER_ID=c1\nAVU_LOGDIR=/file/logs\n");
    confParam table[] = {{"AVU_LOGDIR", nullptr}, {nullptr, nullptr}};
    EXPECT_EQ(readConfFile(d.file().string().c_str(), table), 0);
    EXPECT_STREQ(table[0].value, logDir);
    // The same table serves all four reads, so it is emptied after each one.
    freeConfParams(table);

    ConfDir off("AVU_CLUSTER_ID=c1\nAVU_LOGDIR=/file/logs\navu_logdir_use_win_reg=n\n");
    EXPECT_EQ(readConfFile(off.file().string().c_str(), table), 0);
    EXPECT_STREQ(table[0].value, "/file/logs");
    freeConfParams(table);

    ConfDir noId("AVU_LOGDIR=/file/logs\n"); // the base key has no such value
    EXPECT_EQ(readConfFile(noId.file().string().c_str(), table), 0);
    EXPECT_STREQ(table[0].value, "/file/logs");
    freeConfParams(table);

    setEnv("AVU_LOGDIR", "/env/logs");
    // The environment is applied last and wins over the registry, just as it wins over the file.
    EXPECT_EQ(readConfEnv(d.file().string().c_str(), table), 0);
    EXPECT_STREQ(table[0].value, "/env/logs");
    setEnv("AVU_LOGDIR", nullptr);
    freeConfParams(table);
    // RegDeleteKeyA does not delete a key that still has sub-keys, so c1 goes before its parent.
    RegDeleteKeyA(HKEY_CURRENT_USER, "SOFTWARE\\Kelvatro\\AVU\\c1");
    RegDeleteKeyA(HKEY_CURRENT_USER, base);
}
#endif

} // namespace
