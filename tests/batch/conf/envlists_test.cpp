// ALLOW_EVENT_TYPE lists, ENV_VARS values and the administrator id list.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "base/runtime/logsink_fixture.h"
#include "batch/api/qzberr.h"
#include "batch/conf/envlists.h"

namespace
{

// Gives the tests a name lookup of their own: two names are known, and -1 marks any other name as
// unknown, which is what makes NOT_AN_EVENT a refused word below.
int eventCode(const char *name)
{
    if (strcmp(name, "JOB_NEW") == 0)
        return 1;
    if (strcmp(name, "JOB_FINISH") == 0)
        return 10;
    return -1;
}

class EnvLists : public LogSinkTest
{
  protected:
    void SetUp() override
    {
        LogSinkTest::SetUp();
        // The hook outlives a test, so TearDown clears it again before the base class cleans up.
        setEventTypeByNameHook(eventCode);
    }
    void TearDown() override
    {
        setEventTypeByNameHook(nullptr);
        LogSinkTest::TearDown();
    }
};

TEST_F(EnvLists, EventTypes)
{
    // A duplicate is reported but not refused: the result is still nullptr, while the log and
    // qzberrno 98 tell of it. The message prints the word with a leading blank, as in "<
    // JOB_NEW>".
    EXPECT_EQ(checkEventTypes("JOB_NEW JOB_FINISH JOB_NEW", "qzb.params", 4), nullptr);
    EXPECT_NE(logged().find("checkEventTypes: File qzb.params in section Parameters ending at "
                            "line 4: Value <JOB_NEW JOB_FINISH JOB_NEW> of ALLOW_EVENT_TYPE "
                            "contains duplicate event < JOB_NEW>. Ignoring duplicate event."),
              std::string::npos)
        << logged();
    EXPECT_EQ(qzberrno, 98);
    // For an unknown event the return value is the offending word itself, so a caller can name it
    // in a message.
    const char *unknown = checkEventTypes("JOB_NEW NOT_AN_EVENT", "qzb.params", 4);
    ASSERT_NE(unknown, nullptr);
    EXPECT_STREQ(unknown, "NOT_AN_EVENT");
    EXPECT_EQ(checkEventTypes("  \"JOB_NEW JOB_FINISH\"", "qzb.params", 4), nullptr);
}

TEST_F(EnvLists, EnvVarsTable)
{
    // A row with rc -1 is a refused value. A row with rc 0 and a null out is a value that was
    // ignored because nothing was left of it, such as TEMP alone.
    struct Case {
        const char *value;
        int rc;
        const char *out;
        const char *message;
    } cases[] = {
        {"\"A='1', B='2'\"", 0, "\"A='1',B='2'\"", nullptr},
        {"\"A= '1'\"", -1, nullptr, "must have no space around ="},
        {"\"A ='1'\"", -1, nullptr, "must have no space around ="},
        {"\"A=1\"", -1, nullptr, "must have no space around ="},
        {"\"A='1'2'\"", -1, nullptr, "contains too many ', parameter ENV_VARS ignored."},
        {"\"='1'\"", -1, nullptr, "did not contain a name, parameter ENV_VARS ignored."},
        {"\"A='1',TEMP='x'\"", 0, "\"A='1'\"",
         "Ignoring QZM internal/local specific environment variable TEMP='x'"},
        {"\"TEMP='x'\"", 0, nullptr,
         "The value for ENV_VARS is empty in the application profile <p1>, ignoring ENV_VARS."},
        {"\"   \"", 0, nullptr,
         "The value for ENV_VARS is empty in the application profile <p1>. Ignoring ENV_VARS."},
        {"A='1'", -1, nullptr, "is not defined inside \"\", parameter ENV_VARS ignored."},
        {"\"A='\"1'\"", -1, nullptr,
         "ENV_VARS  <\"A='\"1'\"> in the application profile <p1> "
         "contains too many \""},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.value);
        lines().clear();
        // checkEnvVars takes a writable buffer and may shorten it, so each literal is copied
        // first.
        std::string v = k.value;
        char *out = nullptr;
        EXPECT_EQ(checkEnvVars(v.data(), "p1", &out), k.rc);
        // EXPECT_STREQ treats two null pointers as equal, so this also checks that a refused value
        // stores nothing.
        EXPECT_STREQ(out, k.out);
        free(out);
        if (k.message != nullptr) {
            EXPECT_NE(logged().find(k.message), std::string::npos) << logged();
        }
    }
    // The caller's buffer is edited in place: the five characters shrink to the two quotes.
    std::string blanks = "\"   \"";
    char *out = nullptr;
    checkEnvVars(blanks.data(), "p1", &out);
    EXPECT_STREQ(blanks.c_str(), "\"\"");
}

TEST_F(EnvLists, AdministratorIds)
{
    ClusterInfo info{};
    int ids[] = {500, 501};
    info.adminCount = 2;
    info.adminIds = ids;
    ASSERT_EQ(setClusterAdmIds(&info), 0);
    ASSERT_NE(clusterAdmIds, nullptr);
    EXPECT_EQ(clusterAdmIds[1], 501);
    // A null cluster is no error; it empties the global list, so the ids set above do not stay
    // behind.
    EXPECT_EQ(setClusterAdmIds(nullptr), 0);
    EXPECT_EQ(clusterAdmIds, nullptr);
}

} // namespace
