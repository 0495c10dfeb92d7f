// Registry values: keys made by the system's reg program read back, values written and
// deleted, the configuration environment's reads, and the product key's local-account switch.
#include <gtest/gtest.h>

#include <string>

#include "base/env/confenv.h"
#include "winport_testutil.h"

namespace
{

using winport_test::LogCapture;
using winport_test::runReg;

// SetUp and several tests spell this path out again behind HKCU in their reg commands. The
// spellings must stay equal, or TearDown would delete another key than the one that was filled.
const char kTestKey[] = "Software\\QzPortTest";

class Registry : public ::testing::Test
{
  protected:
    // The /f switch makes reg overwrite without asking, so values left by an aborted run neither
    // block the command nor survive it. A failed ASSERT here keeps the test body from running.
    void SetUp() override
    {
        ASSERT_EQ(runReg("add HKCU\\Software\\QzPortTest /v Text /t REG_SZ /d hello /f"), 0u);
        ASSERT_EQ(runReg("add HKCU\\Software\\QzPortTest /v Number /t REG_DWORD /d 42 /f"), 0u);
    }
    // Removes the whole tree, so subkeys that a test creates below the key go too. It also runs
    // after a failed assertion in the test body.
    void TearDown() override { RegDeleteTreeA(HKEY_CURRENT_USER, kTestKey); }
};

TEST_F(Registry, ReadsValuesMadeByReg)
{
    char buf[64] = {};
    DWORD type = 0;
    // Goes in as the buffer's capacity and comes back as the number of bytes stored, so it has to
    // be set again before each query.
    DWORD size = sizeof buf;
    ASSERT_EQ(queryRegKeyValue(HKEY_CURRENT_USER, kTestKey, "Text", &type, buf, &size), 0);
    EXPECT_EQ(type, static_cast<DWORD>(REG_SZ));
    EXPECT_STREQ(buf, "hello");
    // Five letters and the terminating null.
    EXPECT_EQ(size, 6u);

    DWORD number = 0;
    // The text query left 6 here, which is more than the four bytes that number can take.
    size = sizeof number;
    ASSERT_EQ(queryRegKeyValue(HKEY_CURRENT_USER, kTestKey, "Number", &type, &number, &size), 0);
    EXPECT_EQ(type, static_cast<DWORD>(REG_DWORD));
    EXPECT_EQ(number, 42u);

    // No value name: the key's existence alone.
    EXPECT_EQ(queryRegKeyValue(HKEY_CURRENT_USER, kTestKey, nullptr, nullptr, nullptr, nullptr), 0);
}

TEST_F(Registry, ShortBufferGivesTheSizeNeeded)
{
    char buf[2];
    DWORD type = 0;
    DWORD size = sizeof buf;
    LogCapture log(LC_TRACE);
    // Two bytes cannot hold the six of "hello" with its null. The call fails with ERROR_MORE_DATA,
    // the 234 in the log line, yet still sets size to 6, from which a caller can allocate and ask
    // again.
    EXPECT_EQ(queryRegKeyValue(HKEY_CURRENT_USER, kTestKey, "Text", &type, buf, &size),
              ERROR_MORE_DATA);
    EXPECT_EQ(size, 6u);
    const auto lines = log.messages();
    EXPECT_EQ(LogCapture::count(lines, "queryRegKeyValue: RegQueryValueEx 2 failed, error 234"),
              1u);
}

TEST_F(Registry, MissingKeysAndValuesAreTracedOnlyUnderTheTraceClass)
{
    char buf[16];
    DWORD type = 0;
    DWORD size = sizeof buf;
    {
        // The inner block ends this capture before the next one starts; without the trace class
        // the same failed lookup must log nothing.
        LogCapture log;
        EXPECT_EQ(queryRegKeyValue(HKEY_CURRENT_USER, "Software\\QzPortTest\\None", "Text", &type,
                                   buf, &size),
                  ERROR_FILE_NOT_FOUND);
        EXPECT_TRUE(log.messages().empty());
    }
    LogCapture log(LC_TRACE);
    EXPECT_EQ(queryRegKeyValue(HKEY_CURRENT_USER, "Software\\QzPortTest\\None", "Text", &type, buf,
                               &size),
              ERROR_FILE_NOT_FOUND);
    // Restores the capacity, so that the second lookup does not depend on what the failed one left
    // in size.
    size = sizeof buf;
    EXPECT_EQ(queryRegKeyValue(HKEY_CURRENT_USER, kTestKey, "None", &type, buf, &size),
              ERROR_FILE_NOT_FOUND);
    const auto lines = log.messages();
    // Both failures return error 2, ERROR_FILE_NOT_FOUND. Only the message tells them apart: a
    // missing key stops at the open step, while a missing value gets as far as the value query.
    EXPECT_EQ(LogCapture::count(lines, "queryRegKeyValue: RegOpenKeyEx failed, error 2"), 1u);
    EXPECT_EQ(LogCapture::count(lines, "queryRegKeyValue: RegQueryValueEx 2 failed, error 2"), 1u);
}

TEST_F(Registry, WritesAndDeletesValuesCreatingTheKey)
{
    const char sub[] = "Software\\QzPortTest\\New\\Deeper";
    const char text[] = "C:\\qzm";
    // The fourth argument selects the action: 1 writes the value, 0 deletes it. Neither New nor
    // Deeper exists yet, so the write has to create both levels. The size passed is 7, the six
    // characters and the null.
    ASSERT_EQ(qzmSetKeyValue(HKEY_CURRENT_USER, sub, "Dir", 1, REG_EXPAND_SZ, text, sizeof text),
              0);
    char buf[32] = {};
    DWORD type = 0;
    DWORD size = sizeof buf;
    ASSERT_EQ(queryRegKeyValue(HKEY_CURRENT_USER, sub, "Dir", &type, buf, &size), 0);
    EXPECT_EQ(type, static_cast<DWORD>(REG_EXPAND_SZ));
    EXPECT_STREQ(buf, text);
    // A separate program confirms the value, so the check does not rest on the port's own reading
    // code. reg exits with 0 when it finds the value and with another code when it does not.
    EXPECT_EQ(runReg("query HKCU\\Software\\QzPortTest\\New\\Deeper /v Dir"), 0u);

    EXPECT_EQ(qzmSetKeyValue(HKEY_CURRENT_USER, sub, "Dir", 0, 0, nullptr, 0), 0);
    EXPECT_NE(runReg("query HKCU\\Software\\QzPortTest\\New\\Deeper /v Dir"), 0u);
    LogCapture log;
    // The first delete removed the value but left its key, so this one fails at the deletion
    // itself and returns that error instead of counting as done.
    EXPECT_EQ(qzmSetKeyValue(HKEY_CURRENT_USER, sub, "Dir", 0, 0, nullptr, 0),
              ERROR_FILE_NOT_FOUND);
    const auto lines = log.messages();
    EXPECT_EQ(LogCapture::count(lines, "qzmSetKeyValue: RegDeleteValue failed, error 2"), 1u);
}

TEST_F(Registry, CreationFailureIsLoggedWithTheRegistryError)
{
    const DWORD one = 1;
    LogCapture log;
    // The root is a made-up number that is no open key, so creation fails before anything is
    // stored. ERROR_INVALID_HANDLE is 6, the number expected in the log line.
    const LONG rc = qzmSetKeyValue(reinterpret_cast<HKEY>(0x12345), "Sub", "One", 1, REG_DWORD,
                                   &one, sizeof one);
    EXPECT_EQ(rc, ERROR_INVALID_HANDLE);
    const auto lines = log.messages();
    EXPECT_EQ(LogCapture::count(lines, "qzmSetKeyValue: RegCreateKeyEx failed, error 6"), 1u);
}

// The configuration environment reads a key once and its values by name or all at once.
TEST_F(Registry, ConfigurationReadsThroughTheSameValues)
{
    portRegKey *key = portRegOpen_(PORT_REG_CURRENT_USER, kTestKey, PORT_REG_READ);
    ASSERT_NE(key, nullptr);
    char buf[16];
    // The result is the size including the null, as in the direct query above.
    EXPECT_EQ(portRegQueryText_(key, "Text", buf, sizeof buf), 6);
    EXPECT_STREQ(buf, "hello");
    char small[4];
    // When the text does not fit, the result is -1 and the buffer becomes an empty string, so a
    // caller never sees a cut-off value such as "hel".
    EXPECT_EQ(portRegQueryText_(key, "Text", small, sizeof small), -1);
    EXPECT_STREQ(small, "");

    int texts = 0;
    int others = 0;
    // The loop has no upper bound of its own: 1 means a value was delivered, 0 that the index is
    // past the last one, and anything else ends the test.
    for (unsigned i = 0;; i++) {
        char name[32];
        char data[32];
        int isText = -1;
        const int rc = portRegEnumValue_(key, i, name, sizeof name, data, sizeof data, &isText);
        if (rc == 0)
            break;
        ASSERT_EQ(rc, 1);
        // The order of enumeration is not assumed; the type flag decides which of the two names to
        // expect, and the counters show that each came exactly once.
        if (isText) {
            EXPECT_STREQ(name, "Text");
            EXPECT_STREQ(data, "hello");
            texts++;
        } else {
            EXPECT_STREQ(name, "Number");
            others++;
        }
    }
    EXPECT_EQ(texts, 1);
    EXPECT_EQ(others, 1);
    portRegClose_(key);
    // Opening does not create: a key that is not there gives a null pointer.
    EXPECT_EQ(portRegOpen_(PORT_REG_CURRENT_USER, "Software\\QzPortTest\\None", PORT_REG_QUERY),
              nullptr);
}

// Cluster ids of the base table, restored afterwards.
class ClusterIds
{
  public:
    // Saves avuEnabled before the body changes it. Objects of this class must not overlap, since
    // they all write the same two table rows and the same flag.
    ClusterIds(const char *qzm, const char *avu, int avuOn) : savedAvu(avuEnabled)
    {
        set(QZM_CLUSTER_ID, qzm);
        set(AVU_CLUSTER_ID, avu);
        avuEnabled = avuOn;
    }
    // Both ids end up null, whatever they were before; only avuEnabled gets its earlier value
    // back.
    ~ClusterIds()
    {
        set(QZM_CLUSTER_ID, nullptr);
        set(AVU_CLUSTER_ID, nullptr);
        avuEnabled = savedAvu;
    }
    // The row owns its string on the heap, so the old one is freed and the new one is a copy.
    // Storing a literal directly would make the next free fail.
    static void set(int row, const char *value)
    {
        free(baseConfParams[row].value);
        baseConfParams[row].value = value != nullptr ? strdup(value) : nullptr;
    }

  private:
    int savedAvu;
};

class LocalNT : public ::testing::Test
{
  protected:
    void TearDown() override
    {
        RegDeleteTreeA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Kelvatro\\QZM\\qzporttest1");
        RegDeleteTreeA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Kelvatro\\QZM\\qzporttest2");
    }
    // A failed ASSERT leaves only this helper, not the calling test, which then goes on with the
    // value unset.
    static void setSwitch(const char *cluster, const char *value)
    {
        const std::string cmd = std::string("add HKLM\\SOFTWARE\\Kelvatro\\QZM\\") + cluster +
                                " /v QZM_USE_LOCAL_NT /t REG_SZ /d " + value + " /f";
        ASSERT_EQ(runReg(cmd), 0u);
    }
};

TEST_F(LocalNT, SwitchOfTheClusterKeyBeginsWithY)
{
    struct Case {
        const char *value;
        int result;
    };
    const Case cases[] = {{"Yes", 1}, {"y", 1}, {"no", 0}, {"N", 0}, {"\"\"", 0}, {"ja", 0}};
    // With the flag on, the AVU id names the key to read, so the other id can stay null.
    ClusterIds ids(nullptr, "qzporttest1", 1);
    for (const Case &c : cases) {
        setSwitch("qzporttest1", c.value);
        EXPECT_EQ(useLocalNT(), c.result) << c.value;
    }
}

TEST_F(LocalNT, ClusterIdsAreReconciledFirst)
{
    setSwitch("qzporttest1", "Yes");
    setSwitch("qzporttest2", "no");
    {
        // Orchestrator off: the workload manager's id wins and is copied over.
        ClusterIds ids("qzporttest1", "qzporttest2", 0);
        // The two keys hold opposite answers, so the result shows which was read: 1 can only come
        // from qzporttest1, although the AVU row started with qzporttest2.
        EXPECT_EQ(useLocalNT(), 1);
        EXPECT_STREQ(baseConfParams[AVU_CLUSTER_ID].value, "qzporttest1");
    }
    {
        ClusterIds ids("qzporttest1", "qzporttest2", 1);
        // With the flag on, the copy goes the other way: qzporttest2 wins, its "no" gives 0, and
        // its id lands in the QZM row.
        EXPECT_EQ(useLocalNT(), 0);
        EXPECT_STREQ(baseConfParams[QZM_CLUSTER_ID].value, "qzporttest2");
    }
    {
        // Only the other id set: it fills the one that is read.
        ClusterIds ids("qzporttest1", nullptr, 1);
        EXPECT_EQ(useLocalNT(), 1);
    }
}

TEST_F(LocalNT, MissingKeyOrValueMeansNo)
{
    ClusterIds ids(nullptr, "qzporttest-none", 1);
    LogCapture log(LC_TRACE);
    // No key exists for this id, so the lookup ends at the open step with error 2, and the answer
    // falls back to 0.
    EXPECT_EQ(useLocalNT(), 0);
    const auto lines = log.messages();
    EXPECT_EQ(LogCapture::count(lines, "useLocalNT: RegOpenKeyEx failed, error 2"), 1u);
}

} // namespace
