// Response-time measurement: the agent absent (the usual case), present as our stub library,
// refused for its owner, for its access list or when it cannot be examined, lacking an entry
// point; the calls' states; correlators as text and back; the parent variable of a job.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#include "base/port/port_identity.h"
#include "base/runtime/errors.h"
#include "base/runtime/util.h"
#include "batch/submit/arm4.h"

namespace fs = std::filesystem;

namespace
{

// Drives the response-time calls against a stub agent library, a partial one and paths where there
// is none. What has been loaded is kept in the global armApi for the whole process, so the fixture
// resets it around each test and useStub must come before the first call that may load. The loader
// is told both a path and the owner the file must have; ownerOf supplies the real owner, or an
// empty text when the file cannot be examined. From there the tests walk the records through
// initialize, start, stop and destroy and check the answer in each state.
std::string ownerOf(const char *path)
{
    std::unique_ptr<secDescInfo, void (*)(secDescInfo *)> sd(
        getQZSecurityDescriptor(nullptr, path, SD_KIND_FILE), freeSecurityDescInfo);
    return sd != nullptr ? sd->owner : "";
}

// Both records start zeroed for each test, so measurement is off until a test sets app.enabled.
class ArmTest : public testing::Test
{
  protected:
    void SetUp() override { armReset_(); }
    void TearDown() override
    {
        armSetLibForTest_(nullptr, nullptr);
        armReset_();
        // Teardown also runs after a failed ASSERT, so a failure requested from the stub cannot
        // leak into the next test.
        setEnvVar_("ARM4STUB_FAIL", "");
    }
    void useStub(const char *path, const char *owner = nullptr)
    {
        std::string o = owner != nullptr ? owner : ownerOf(path);
        armSetLibForTest_(path, o.c_str());
    }
    armAppRecord app{};
    armTranRecord tran{};
};

TEST_F(ArmTest, NotEnabledAnswersUnavailableAndLoadsNothing)
{
    // A usable library is in place, so the refusals below come from app.enabled being 0 and not
    // from a missing agent. The calls that take no application record answer the same, since
    // nothing has been loaded.
    useStub(QZ_ARM4_STUB);
    EXPECT_EQ(armInitialize(&app, "app", "tran"), ARM_UNAVAILABLE);
    EXPECT_EQ(armStart(&app, &tran), ARM_UNAVAILABLE);
    EXPECT_EQ(armStop(&tran, 0), ARM_UNAVAILABLE);
    EXPECT_EQ(armDestroy(&app), ARM_UNAVAILABLE);
    int16_t len = 0;
    EXPECT_EQ(armGetCorrelatorLength(tran.current, &len), ARM_UNAVAILABLE);
    EXPECT_EQ(armApi.loadTried, 0);
    EXPECT_EQ(armApi.module, nullptr);
}

TEST_F(ArmTest, AbsentAgentLeavesArmUnavailable)
{
    // The usual case: nothing at the system path.
    armSetLibForTest_((fs::temp_directory_path() / "no-such-dir" / "libarm4").string().c_str(),
                      nullptr);
    app.enabled = 1;
    EXPECT_EQ(armInitialize(&app, "app", nullptr), ARM_UNAVAILABLE);
    EXPECT_EQ(armApi.module, nullptr);
    EXPECT_EQ(qzerrno, 83);
}

TEST_F(ArmTest, StubAgentThroughAWholeTransaction)
{
    useStub(QZ_ARM4_STUB);
    app.enabled = 1;
    ASSERT_EQ(armInitialize(&app, "app", "tran"), ARM_DONE);
    EXPECT_EQ(app.registered, 1);
    EXPECT_EQ(app.startHandle, 41);
    EXPECT_EQ(app.appId[0], 0xA1);
    EXPECT_EQ(app.tranId[15], 0xB2);
    // Stop needs a started transaction and start needs one that is not running, so both calls are
    // tried out of turn around the valid pair.
    EXPECT_EQ(armStop(&tran, 0), ARM_WRONG_STATE);
    ASSERT_EQ(armStart(&app, &tran), ARM_DONE);
    EXPECT_EQ(tran.current[511], 'c');
    EXPECT_EQ(armStart(&app, &tran), ARM_WRONG_STATE);
    EXPECT_EQ(armStop(&tran, 0), ARM_DONE);
    EXPECT_EQ(armStop(&tran, 0), ARM_WRONG_STATE);
    int16_t len = 0;
    EXPECT_EQ(armGetCorrelatorLength(tran.current, &len), ARM_DONE);
    EXPECT_EQ(len, 512);
    setEnvVar_("ARM4STUB_FAIL", "arm_destroy_application");
    // The variable names the entry point that the stub shall fail. A failed destroy must leave the
    // application registered, otherwise the retry below would not answer ARM_DONE.
    EXPECT_EQ(armDestroy(&app), ARM_DESTROY_APP_FAILED);
    setEnvVar_("ARM4STUB_FAIL", "");
    EXPECT_EQ(armDestroy(&app), ARM_DONE);
    EXPECT_EQ(app.registered, 0);
    EXPECT_EQ(armStart(&app, &tran), ARM_WRONG_STATE);
    setEnvVar_("ARM4STUB_FAIL", "arm_register_application");
    EXPECT_EQ(armInitialize(&app, "app", nullptr), ARM_REGISTER_APP_FAILED);
}

TEST_F(ArmTest, UntrustedOrIncompleteAgentsAreRefusedForTheProcess)
{
    struct {
        const char *name;
        const char *path;
        const char *owner; // nullptr: the file's own
        bool missing;
    } cases[] = {
        {"another owner", QZ_ARM4_STUB, "someoneelse", false},
        {"cannot be examined", "/no/such/libarm4", nullptr, true},
        {"lacks an entry", QZ_ARM4_STUB_PARTIAL, nullptr, false},
    };
    for (auto &c : cases) {
        // A refusal holds until the reset, so without this line the later cases would only repeat
        // the first one's answer.
        armReset_();
        useStub(c.path, c.owner);
        app = armAppRecord{};
        app.enabled = 1;
        EXPECT_EQ(armInitialize(&app, "app", nullptr), ARM_UNAVAILABLE) << c.name;
        // Even the library that lacks just one entry must leave no entry point behind from a
        // half-finished load.
        EXPECT_EQ(armApi.arm_register_application, nullptr) << c.name;
        EXPECT_EQ(armApi.loadTried, 1) << c.name;
        // Final for the process: no second load.
        qzerrno = 0;
        EXPECT_EQ(isArmAvailable(&armApi), 0) << c.name;
        // The error number was cleared just before, so 83 comes from the repeated question and is
        // not left over from the first attempt.
        EXPECT_EQ(qzerrno, 83) << c.name;
    }
}

TEST_F(ArmTest, CorrelatorTextAndParentVariable)
{
    char corr[ARM_CORRELATOR_SIZE];
    // Since 7 is odd, the 512 bytes run through all 256 values twice, zero and negative ones
    // included, so treating the correlator as a string would show.
    for (int i = 0; i < ARM_CORRELATOR_SIZE; i++)
        corr[i] = static_cast<char>(i * 7);
    char *text = nullptr;
    ASSERT_GT(armBase64EncodeCorrelator(corr, &text), 0);
    // Base64 turns each group of 3 bytes into 4 characters: 512 bytes make 171 groups, the last
    // one padded, and 171 * 4 = 684.
    EXPECT_EQ(strlen(text), 684u);
    char back[ARM_CORRELATOR_SIZE];
    EXPECT_EQ(armBase64DecodeCorrelator(text, back), 512);
    EXPECT_EQ(memcmp(back, corr, sizeof corr), 0);
    free(text);
    // One group more than a correlator needs: 688 characters decode to 516 bytes, four past the
    // end of the buffer, so the decoder must refuse.
    std::string big(684 + 4, 'A'); // 516 bytes
    EXPECT_EQ(armBase64DecodeCorrelator(big.c_str(), back), -1);
    EXPECT_EQ(armBase64DecodeCorrelator("!!", back), -1);
    EXPECT_EQ(armBase64DecodeCorrelator(nullptr, back), -1);

    setEnvVar_("QZM_ARM4_PARENT", "untouched");
    submitParams p{};
    // With no correlator in the parameters the variable keeps its value; it is not cleared.
    setArmParentEnv(&p);
    EXPECT_STREQ(getenv("QZM_ARM4_PARENT"), "untouched");
    p.armCorrelator = corr;
    setArmParentEnv(&p);
    ASSERT_NE(getenv("QZM_ARM4_PARENT"), nullptr);
    EXPECT_EQ(strlen(getenv("QZM_ARM4_PARENT")), 684u);
    // The fixture does not know this variable, so the test empties it itself.
    setEnvVar_("QZM_ARM4_PARENT", "");
}

} // namespace
