// Configuration services over the parameter table: the temporary directory, privileged ports,
// the master list, the LIM port, the IPv6 switch, the HPC extensions and the user domain.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "base/net/hostcache.h"
#include "base/net/hostcache_seam.h"
#include "base/net/hostrev.h"
#include "base/net/sockaddr.h"
#include "base/env/confenv.h"
#include "base/env/confsvc.h"
#include "base/lim/masterlist.h"
#include "base/runtime/errors.h"
#include "base/runtime/avuswitch.h"
#include "base/runtime/errors.h"
#include "base/runtime/util.h"
#include "base/port/port.h"
#include "tests/scratchname.h"

namespace fs = std::filesystem;

namespace
{

// The resolver the host-name cache asks: name as asked -> canonical name; no network.
std::map<std::string, std::string> knownHosts;

// Looks the name up exactly as given, so it relies on the cache having lowered the case already:
// "hostA" would miss where "hosta" hits. A miss returns the non-zero 11001 and leaves *list unset.
// A hit builds a single heap node, and SetUp installs freeAddrList beside this function to release
// it.
int fakeByName(const char *name, struct addrinfo **list)
{
    auto it = knownHosts.find(name);
    if (it == knownHosts.end())
        return 11001;
    auto *node = static_cast<struct addrinfo *>(calloc(1, sizeof(struct addrinfo)));
    auto *in = static_cast<struct sockaddr_in *>(calloc(1, sizeof(struct sockaddr_in)));
    in->sin_family = AF_INET;
    in->sin_addr.s_addr = htonl(0x0a000001);
    node->ai_family = AF_INET;
    node->ai_socktype = SOCK_STREAM;
    node->ai_addrlen = sizeof(struct sockaddr_in);
    node->ai_addr = reinterpret_cast<struct sockaddr *>(in);
    // A copy of its own, because the list is released separately from the map, which SetUp fills
    // anew for each test.
    node->ai_canonname = strdup(it->second.c_str());
    *list = node;
    return 0;
}

// Runs each test on emptied rows of the global parameter table and puts the old strings back
// afterwards. The services remember what they decided from a row, so changing a row has to go
// together with a reset wherever a test expects a new decision.
class ConfSvc : public ::testing::Test
{
  protected:
    // Row number and original string. The strings belong to this vector while a test runs; the
    // table must not free them.
    std::vector<std::pair<int, char *>> saved;
    int savedAvu = 0;

    void SetUp() override
    {
        savedAvu = avuEnabled;
        for (int row :
             {QZM_TMPDIR, AVU_SIMPLIFIED_WEM, QZM_NON_PRIVILEGED_PORTS, QZM_MASTER_LIST,
              AVU_MASTER_LIST, QZM_LIM_PORT, AVU_LIM_PORT, QZM_USER_DOMAIN, QZM_STRICT_CHECKING}) {
            saved.emplace_back(row, baseConfParams[row].value);
            // Cleared without a free, since the pointer now lives in saved and TearDown hands it
            // back.
            baseConfParams[row].value = nullptr;
        }
        confSvcReset_();
        masterListReset_();
        ns_resetForTests_();
        ns_setResolverFns_(fakeByName, freeAddrList, nullptr);
        // The cache asks in its normal form, lower case.
        knownHosts = {{"hosta", "hosta.example"},
                      {"hosta.example", "hosta.example"},
                      {"hostb", "hostb.example"}};
        setEnvVar_("VIRTUAL_HOSTNAME", "");
    }

    void TearDown() override
    {
        for (auto &[row, value] : saved) {
            // Releases whatever the test or the service left in the row before the original
            // pointer returns to it.
            free(baseConfParams[row].value);
            baseConfParams[row].value = value;
        }
        avuEnabled = savedAvu;
        confSvcReset_();
        masterListReset_();
        setIPv6FromText_(nullptr);
        ns_resetForTests_();
        ns_setResolverFns_(nullptr, nullptr, nullptr);
    }

    // Frees the old string and stores a copy made by putstr_; null empties the row. Never pass the
    // row's own string, because it is freed before it would be copied.
    static void set(int row, const char *value)
    {
        free(baseConfParams[row].value);
        baseConfParams[row].value = value != nullptr ? putstr_(value) : nullptr;
    }

    static const char *value(int row) { return baseConfParams[row].value; }
};

std::string systemTempPath()
{
    char buf[4096];
    size_t n = portTempPath_(buf, sizeof buf);
    // A length of 0 or one that does not fit in the buffer counts as failure and gives an empty
    // string.
    return n > 0 && n < sizeof buf ? std::string(buf, n) : std::string();
}

TEST_F(ConfSvc, TemporaryDirectoryIsFoundOnceAndKept)
{
    fs::path dir = fs::temp_directory_path() / qztest::scratchName("qzconfsvc-tmp", 0);
    fs::create_directories(dir);
    set(QZM_TMPDIR, dir.string().c_str());
    EXPECT_EQ(std::string(getTempDir_()), dir.string());
    set(QZM_TMPDIR, "/elsewhere");
    // The row now names another directory, but the first answer stays until confSvcReset_.
    EXPECT_EQ(std::string(getTempDir_()), dir.string());
    fs::remove_all(dir);

    // A file is not a directory: the system's temporary path serves.
    fs::path file = fs::temp_directory_path() / qztest::scratchName("qzconfsvc-file", 0);
    std::ofstream(file) << "x";
    // Without the reset the directory found above would be returned again and the file never
    // looked at.
    confSvcReset_();
    masterListReset_();
    set(QZM_TMPDIR, file.string().c_str());
    EXPECT_EQ(std::string(getTempDir_()), systemTempPath());
    fs::remove(file);

    confSvcReset_();

    masterListReset_();
    set(QZM_TMPDIR, nullptr);
    EXPECT_EQ(std::string(getTempDir_()), systemTempPath());
}

TEST_F(ConfSvc, NonPrivilegedPortsAnswerIsDecidedOnce)
{
    // One row holding exactly "y" or "Y" is enough, whatever the other says: "n" with "Y" gives 1.
    // Longer words such as "yes" do not count.
    const struct {
        const char *simplified;
        const char *nonPrivileged;
        int answer;
    } rows[] = {
        {nullptr, nullptr, 0}, {"Y", nullptr, 1},   {"y", "n", 1},       {nullptr, "y", 1},
        {"n", "Y", 1},         {"yes", nullptr, 0}, {nullptr, "yes", 0}, {"", "", 0},
    };
    for (const auto &r : rows) {
        confSvcReset_();
        masterListReset_();
        set(AVU_SIMPLIFIED_WEM, r.simplified);
        set(QZM_NON_PRIVILEGED_PORTS, r.nonPrivileged);
        EXPECT_EQ(nonPrivilegedPorts(), r.answer) << (r.simplified ? r.simplified : "-") << " "
                                                  << (r.nonPrivileged ? r.nonPrivileged : "-");
        set(QZM_NON_PRIVILEGED_PORTS, r.answer ? "n" : "y");
        set(AVU_SIMPLIFIED_WEM, nullptr);
        // Both rows have been turned against the first answer. After a 0, for instance, the second
        // row holds "y", which would give 1 if it were read again.
        EXPECT_EQ(nonPrivilegedPorts(), r.answer);
    }
}

TEST_F(ConfSvc, MasterListWithoutUsableNames)
{
    avuEnabled = 0;
    // A list that is not set at all is no error: it succeeds with no entries and the local host
    // counts as a candidate. A list that is set but yields no name fails, as the rows below show.
    EXPECT_EQ(buildMasterList_(), 0);
    EXPECT_EQ(isMasterCandidate_(), 1);
    EXPECT_EQ(masterListCount_(), 0);

    const struct {
        const char *list;
        int err;
    } rows[] = {
        {"localhost", QZE_NO_HOST},
        {"LOCALHOST.example", QZE_NO_HOST},
        {"", QZE_NO_HOST},
        {"\"  \"", QZE_NO_HOST},
    };
    for (const auto &r : rows) {
        confSvcReset_();
        masterListReset_();
        set(QZM_MASTER_LIST, r.list);
        // Cleared first, so that the number checked below comes from this call.
        qzerrno = 0;
        EXPECT_EQ(buildMasterList_(), -1) << r.list;
        EXPECT_EQ(qzerrno, r.err) << r.list;
        EXPECT_EQ(masterListCount_(), 0);
    }
    EXPECT_EQ(masterListEntry_(0), nullptr);
    EXPECT_EQ(masterListEntry_(-1), nullptr);
    EXPECT_EQ(masterListIndex_("hosta"), -1);
    // Index 3 names no entry in the empty list; the call merely has to return.
    masterListFreeEntry_(3);
}

TEST_F(ConfSvc, MasterListKeepsResolvedOfficialNamesOnce)
{
    avuEnabled = 0;
    // Makes the local host the second master of the list, which is why it is a candidate below.
    ns_setMyHostName_(1, "hostb.example");
    set(QZM_MASTER_LIST, "hostA \"hosta.example\" nosuch localhost hostB");
    qzerrno = 0;
    // Five words leave two entries. hostA and the quoted hosta.example share one official name and
    // are kept once, nosuch does not resolve, localhost is never accepted, and hostB becomes
    // hostb.example. Dropping words is not a failure, so the result is still 0.
    ASSERT_EQ(buildMasterList_(), 0);
    // Dropped words leave their number behind.
    EXPECT_EQ(qzerrno, QZE_LIM_IGNORE);
    ASSERT_EQ(masterListCount_(), 2);
    EXPECT_STREQ(masterListEntry_(0), "hosta.example");
    EXPECT_STREQ(masterListEntry_(1), "hostb.example");
    EXPECT_EQ(masterListEntry_(2), nullptr);
    EXPECT_EQ(isMasterCandidate_(), 1);
    // A short name matches the first part of an entry whatever its case, but a full name with
    // another domain, as in hosta.other, does not match.
    EXPECT_EQ(masterListIndex_("HOSTB"), 1);
    EXPECT_EQ(masterListIndex_("HOSTA"), 0);
    EXPECT_EQ(masterListIndex_("hosta.other"), -1);
    EXPECT_EQ(masterListIndex_("hostc"), -1);

    // Built once: a changed setting is not read again.
    set(QZM_MASTER_LIST, "hostA");
    EXPECT_EQ(buildMasterList_(), 0);
    EXPECT_EQ(masterListCount_(), 2);
    masterListFreeEntry_(0);
    // The freed slot reads as null, and the search has to pass over it without a match.
    EXPECT_EQ(masterListEntry_(0), nullptr);
    EXPECT_EQ(masterListIndex_("hosta"), -1);

    // The local host elsewhere: not a candidate.
    confSvcReset_();
    masterListReset_();
    ns_setMyHostName_(1, "hostc.example");
    set(QZM_MASTER_LIST, "hostA hostB");
    ASSERT_EQ(buildMasterList_(), 0);
    EXPECT_EQ(isMasterCandidate_(), 0);

    // No local name to be had.
    confSvcReset_();
    masterListReset_();
    ns_setMyHostName_(0, nullptr);
    qzerrno = 0;
    EXPECT_EQ(buildMasterList_(), -1);
    EXPECT_EQ(qzerrno, QZE_NO_HOST);
}

TEST_F(ConfSvc, FirstMasterCandidateFollowsTheOrchestratorSwitch)
{
    set(QZM_MASTER_LIST, "\"hostA.example.com hostB\"");
    set(AVU_MASTER_LIST, "hostC hostA");
    avuEnabled = 0;
    // Only the first word of the list counts, so hostB in second place gives 0. The short name is
    // enough to match hostA.example.com.
    EXPECT_EQ(isFirstMasterCandidate_("hosta"), 1);
    EXPECT_EQ(isFirstMasterCandidate_("HOSTA.example.com"), 1);
    EXPECT_EQ(isFirstMasterCandidate_("hostb"), 0);
    EXPECT_EQ(isFirstMasterCandidate_(nullptr), 0);
    // The quotes were made blanks in the table itself.
    EXPECT_STREQ(value(QZM_MASTER_LIST), " hostA.example.com hostB ");
    // No reset is needed: the switch and the list are looked at on each call.
    avuEnabled = 1;
    EXPECT_EQ(isFirstMasterCandidate_("hostc"), 1);
    EXPECT_EQ(isFirstMasterCandidate_("hosta"), 0);
    set(AVU_MASTER_LIST, nullptr);
    EXPECT_EQ(isFirstMasterCandidate_("hostc"), 0);
}

TEST_F(ConfSvc, HpcExtensionWords)
{
    // Two known words give two bits, in either case of letters; the unknown word adds nothing and
    // is no error.
    EXPECT_EQ(parseHpcExtensions_("short_pidlist HOST_RUSAGE NO_SUCH_EXTENSION"), 0x8001);
    EXPECT_EQ(parseHpcExtensions_(nullptr), 0);
    EXPECT_EQ(parseHpcExtensions_("  \t "), 0);
    // Words must match whole; a longer word that contains a known one is ignored.
    EXPECT_EQ(parseHpcExtensions_("SHORT_PIDLISTX XSHORT_PIDLIST"), 0);
    // Sixteen words fill sixteen bits, so no two of them share one.
    EXPECT_EQ(parseHpcExtensions_("SHORT_PIDLIST SHORT_EVENTFILE TV_SGIPAM CUMULATIVE_RUSAGE "
                                  "DISP_RES_USAGE_LIMITS RESERVE_BY_STARTTIME BRUN_WITH_TOPOLOGY "
                                  "QZB_POE_AUTHENTICATION QZB_POE_ALLOCATION TASK_SWAPLIMIT "
                                  "TASK_MEMLIMIT SCH_SERIAL_JOB_SAME QZB_HCLOSE_BY_RES "
                                  "PAM_REQUEUE_SELECT_TIMEOUT PAM_RES_PING_ENH HOST_RUSAGE"),
              0xffff);
}

TEST_F(ConfSvc, LimPortIsReconciledThenKept)
{
    avuEnabled = 0;
    // With neither row set the answer is 0 and nothing is written to the table.
    EXPECT_EQ(getLimPortNetOrder_(), 0);
    EXPECT_EQ(value(AVU_LIM_PORT), nullptr);

    set(QZM_LIM_PORT, "6879");
    EXPECT_EQ(getLimPortNetOrder_(), htons(6879));
    // The losing side of the pair is overwritten, so both rows name the same port afterwards.
    EXPECT_STREQ(value(AVU_LIM_PORT), "6879");
    set(QZM_LIM_PORT, "7000");
    EXPECT_EQ(getLimPortNetOrder_(), htons(6879));

    // With the orchestrator enabled the AVU value wins.
    confSvcReset_();
    masterListReset_();
    avuEnabled = 1;
    set(QZM_LIM_PORT, "7000");
    set(AVU_LIM_PORT, "7100");
    EXPECT_EQ(getLimPortNetOrder_(), htons(7100));
    EXPECT_STREQ(value(QZM_LIM_PORT), "7100");

    // The switch is still on from above, so the AVU row decides. 70000 is refused here, not cut
    // down to 16 bits.
    for (const char *bad : {"70000", "0", "port", "-5"}) {
        confSvcReset_();
        masterListReset_();
        set(AVU_LIM_PORT, bad);
        EXPECT_EQ(getLimPortNetOrder_(), 0) << bad;
    }

    setAVULimPort_("7200");
    EXPECT_STREQ(value(AVU_LIM_PORT), "7200");
    // The 0 given for "-5" just before does not stick.
    EXPECT_EQ(getLimPortNetOrder_(), htons(7200));
}

TEST_F(ConfSvc, SmallSettings)
{
    EXPECT_EQ(qzUserDomain_(nullptr), nullptr);
    char *domain = qzUserDomain_("CORP");
    ASSERT_NE(domain, nullptr);
    EXPECT_STREQ(domain, "CORP");
    // Null only asks, and returns the very pointer held in the row. The table owns it, so the test
    // must not free it.
    EXPECT_EQ(qzUserDomain_(nullptr), domain);
    EXPECT_EQ(value(QZM_USER_DOMAIN), domain);

    setStrictChecking_("y");
    EXPECT_STREQ(value(QZM_STRICT_CHECKING), "y");
    // Null leaves the setting as it was.
    setStrictChecking_(nullptr);
    EXPECT_STREQ(value(QZM_STRICT_CHECKING), "y");

    qzSockAddr a;
    setIPv6FromText_("Yes");
    EXPECT_EQ(isIPv6Enabled_(), 1);
    EXPECT_EQ(sockaddr_pton(reinterpret_cast<struct sockaddr *>(&a), "::1"), 0);
    setIPv6FromText_("no");
    EXPECT_EQ(isIPv6Enabled_(), 0);
    // The same text that was accepted above is refused once IPv6 is off.
    EXPECT_EQ(sockaddr_pton(reinterpret_cast<struct sockaddr *>(&a), "::1"), -1);
    setIPv6FromText_(nullptr);
    EXPECT_EQ(isIPv6Enabled_(), 0);
}

} // namespace
