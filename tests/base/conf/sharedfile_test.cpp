// The shared file reader: the file loop and its reports, the Cluster, HostType and HostModel
// sections, their limits, and reading again over an earlier result.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "base/runtime/errors.h"
#include "base/runtime/log.h"
#include "sharedfile_fixture.h"

namespace
{

using Shared = SharedFileTest;

// Joins the two parallel arrays, in which index i means the same cluster. A cluster without
// servers shows as "beta=", so its server entry has to be an empty string and not null.
std::vector<std::string> clusters(const SharedConf *conf)
{
    std::vector<std::string> out;
    for (int i = 0; i < conf->clusterCount; i++)
        out.push_back(std::string(conf->clusterNames[i]) + "=" + conf->servers[i]);
    return out;
}

std::vector<std::string> types()
{
    std::vector<std::string> out;
    for (int i = 0; i < sharedQzInfo.nTypes; i++)
        out.push_back(sharedQzInfo.hostTypes[i]);
    return out;
}

// Writes each model as name/architecture/factor from three parallel arrays. The %g format drops
// trailing zeros, so 2.5 stays "2.5" and 1.0 becomes "1"; an empty architecture leaves two slashes
// together, as in "Generic//1".
std::vector<std::string> models()
{
    std::vector<std::string> out;
    char factor[32];
    for (int i = 0; i < sharedQzInfo.nModels; i++) {
        snprintf(factor, sizeof factor, "%g", sharedQzInfo.cpuFactors[i]);
        out.push_back(std::string(sharedQzInfo.hostModels[i]) + "/" + sharedQzInfo.hostArchs[i] +
                      "/" + factor);
    }
    return out;
}

TEST_F(Shared, NoPathOrNoFileFailsTheRead)
{
    EXPECT_EQ(qz_readshared(nullptr), nullptr);
    EXPECT_EQ(qzerrno, QZE_NO_FILE);
    EXPECT_TRUE(wasLogged(LOG_ERR, "qz_readshared: filename is NULL"));

    // Both failures set the same error number, so the message is what tells them apart. path_ is
    // filled by hand here because the read does not go through readText or readData.
    path_ = (dir_ / "absent.shared").string();
    EXPECT_EQ(qz_readshared(path_.c_str()), nullptr);
    EXPECT_EQ(qzerrno, QZE_NO_FILE);
    EXPECT_TRUE(wasLogged(LOG_ERR, msg("qz_readshared: Can't open configuration file <$F>.")));
}

TEST_F(Shared, OnlyAClusterSectionGivesTheBuiltInRowsAndThreeReports)
{
    // Missing sections are reported but do not fail the read: a result is returned and qzerrno
    // says no error. Its info member points at the global sharedQzInfo, which is why the helpers
    // above can read that directly.
    SharedConf *conf = readData("cluster_only.shared");
    ASSERT_NE(conf, nullptr);
    EXPECT_EQ(qzerrno, QZE_NO_ERR);
    EXPECT_EQ(conf->info, &sharedQzInfo);
    EXPECT_EQ(clusters(conf), (std::vector<std::string>{"alpha=hostA hostB", "beta="}));

    // The order matters as well as the names, since the whole list is compared. These are the 26
    // rows present when the file defines no resource of its own.
    const std::vector<std::string> expected = {
        "r15s",  "r1m",    "r15m",   "ut",     "pg",     "io",     "ls",     "it",      "tmp",
        "swp",   "mem",    "ncpus",  "ndisks", "maxmem", "maxswp", "maxtmp", "cpuf",    "type",
        "model", "status", "rexpri", "server", "hname",  "nprocs", "ncores", "nthreads"};
    EXPECT_EQ(resourceNames(), expected);
    EXPECT_EQ(sharedQzInfo.nRes, 26);
    EXPECT_EQ(sharedQzInfo.numIndices, 11);
    EXPECT_EQ(sharedQzInfo.numUserIndices, 0);
    EXPECT_EQ(sharedQzInfo.nTypes, 0);
    EXPECT_EQ(sharedQzInfo.nModels, 0);

    // Comparing the complete log fixes the order of the closing reports, HostModel, Resource,
    // HostType, and shows that nothing else was logged.
    const std::vector<Logged> reports = {
        {LOG_ERR, msg("$F: HostModel section missing or invalid")},
        {LOG_ERR, msg("$F: Resource section missing or invalid")},
        {LOG_ERR, msg("$F: HostType section missing or invalid")},
    };
    EXPECT_EQ(logs(), reports);
    EXPECT_EQ(confWarning(), "y");
}

TEST_F(Shared, FileLoopReportsAndPassesOverWhatItCannotRead)
{
    SharedConf *conf = readData("sections.shared");
    ASSERT_NE(conf, nullptr);
    EXPECT_EQ(clusters(conf), (std::vector<std::string>{"alpha="}));
    EXPECT_EQ(sharedQzInfo.nTypes, 0);

    // Each fault costs its own section and reading goes on behind it. The obsolete Host section is
    // logged at LOG_INFO, the others as errors. The horizontal HostType section is reported twice,
    // once at its line and once at the end as missing.
    const std::vector<Logged> expected = {
        {LOG_ERR, msg("qz_readshared: $F(3): Section name expected after Begin; ignoring section")},
        {LOG_INFO,
         msg("qz_readshared: $F(6): section Host no longer needed in this version, ignored")},
        {LOG_ERR, msg("qz_readshared: $F(10): Invalid section name Queues; ignoring section")},
        {LOG_ERR, msg("do_HostTypes: File $F at line 14: Horizontal HostType section not "
                      "implemented yet; use vertical format; section ignored")},
        {LOG_ERR, msg("$F: HostModel section missing or invalid")},
        {LOG_ERR, msg("$F: Resource section missing or invalid")},
        {LOG_ERR, msg("$F: HostType section missing or invalid")},
    };
    EXPECT_EQ(logs(), expected);
    EXPECT_EQ(confWarning(), "y");
}

// Faults of the section level: each row's file and the first message it gives; valid tells
// whether the section still counts (no "missing or invalid" report for it).
TEST_F(Shared, SectionFaultsAreReportedWithFileAndLine)
{
    // In these rows a bad header or layout makes the section invalid, while a bad row costs one
    // line and leaves it valid. A missing end line after a row depends on the section: Cluster
    // becomes invalid, HostType and HostModel stay valid. Reports of a premature end carry the
    // number of the last line read, such as 3 after three lines.
    struct Case {
        const char *content;
        const char *message;
        bool valid;
    } cases[] = {
        {"Begin Cluster\n", "do_Clusters: $F(1): Premature EOF in section cluster", false},
        {"Begin Cluster\nCLUSTERNAME\nalpha\n",
         "do_Clusters: $F(3): Premature EOF in section cluster", false},
        {"Begin Cluster\nCLUSTERNAME = alpha\nEnd Cluster\n",
         "do_Clusters: File $F at line 2: Horizontal cluster section not implemented yet; use "
         "vertical format; section ignored",
         false},
        {"Begin Cluster\nCLUSTERNAME SERVERS SERVERS\nalpha a b\nEnd Cluster\n",
         "do_Clusters: $F(2): keyword line format error for section cluster; ignoring section",
         false},
        {"Begin Cluster\nSERVERS\nhostA\nEnd Cluster\n",
         "do_Clusters: $F(2): keyword line: key CLUSTERNAME is missing in section cluster; "
         "ignoring section",
         false},
        {"Begin Cluster\nCLUSTERNAME\nalpha extra\nEnd Cluster\n",
         "do_Clusters: $F(3): values do not match keys for section cluster, ignoring line", true},
        {"Begin Cluster\nCLUSTERNAME\nalpha\nalpha\nEnd Cluster\n",
         "do_Clusters: Ignoring duplicate cluster alpha", true},
        {"Begin HostType\n", "do_HostTypes: $F(1): Premature EOF in section hostType", false},
        {"Begin HostType\nTYPENAME\nlinux\n",
         "do_HostTypes: $F(3): Premature EOF in section hostType", true},
        {"Begin HostType\nTYPENAME MODEL\nEnd HostType\n",
         "do_HostTypes: $F(2): keyword line format error for section HostType, ignoring section",
         false},
        {"Begin HostType\nTYPENAME\nlinux extra\nEnd HostType\n",
         "do_HostTypes: $F(3): values do not match keys for section HostType, ignoring line", true},
        {"Begin HostModel\n", "do_HostModels: $F(1): Premature EOF in section hostModel", false},
        {"Begin HostModel\nMODELNAME CPUFACTOR\nPC 1\n",
         "do_HostModels: $F(3): Premature EOF in section HostModel", true},
        {"Begin HostModel\nMODELNAME = PC\nEnd HostModel\n",
         "do_HostModels: File $F at line 2: Horizontal HostModel section not implemented yet; "
         "use vertical format; section ignored",
         false},
        {"Begin HostModel\nMODELNAME SPEED\nEnd HostModel\n",
         "do_HostModels: $F(2): keyword line format error for section hostmodel, ignoring section",
         false},
        {"Begin HostModel\nMODELNAME CPUFACTOR\nPC\nEnd HostModel\n",
         "do_HostModels: $F(3): values do not match keys for section hostmodel, ignoring line",
         true},
        {"Begin HostModel\nCPUFACTOR\n2.0\nEnd HostModel\n",
         "do_HostModels: $F(3): No MODELNAME specified in section hostmodel, ignoring line", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.content);
        // Needed in each round, because the check below looks at the first message and would
        // otherwise find one from the previous content.
        restartLog();
        ASSERT_NE(readText(c.content), nullptr);
        // Stops the test if nothing was logged, since logs()[0] on an empty list would be
        // undefined.
        ASSERT_FALSE(logs().empty());
        EXPECT_EQ(logs()[0], (Logged{LOG_ERR, msg(c.message)}));
        EXPECT_EQ(confWarning(), "y");
        // Takes the section name from the content, which works because each content holds a single
        // kind of section; what is neither Cluster nor HostType is HostModel.
        const std::string section = strstr(c.content, "Cluster")    ? "Cluster"
                                    : strstr(c.content, "HostType") ? "HostType"
                                                                    : "HostModel";
        // Checks both directions: an invalid section must get the closing report and a valid one
        // must not.
        EXPECT_EQ(wasLogged(LOG_ERR, msg("$F: " + section + " section missing or invalid")),
                  !c.valid);
    }
}

TEST_F(Shared, HostTypesRefuseIllegalRepeatedAndOverlongNames)
{
    const std::string name39(39, 't');
    ASSERT_NE(readText("Begin HostType\nTYPENAME\nlinux\nLINUX\nlinux\nwin.64\n" + name39 + "\n" +
                       name39 + "x\nEnd HostType\n"),
              nullptr);
    EXPECT_EQ(types(), (std::vector<std::string>{"linux", "LINUX", name39}));
    EXPECT_TRUE(wasLogged(LOG_ERR, "addHostType: host type linux multiply defined"));
    EXPECT_TRUE(wasLogged(LOG_ERR, msg("do_HostTypes: $F(6): illegal character (one of "
                                       ".!-=+*/[]@:&|{}'`\"), ignoring type win.64")));
    EXPECT_TRUE(wasLogged(LOG_ERR, msg("do_HostTypes: $F(8): Name " + name39 +
                                       "x is too long (maximum is 39 chars); ignoring type")));
    EXPECT_FALSE(addHostType(nullptr));
}

TEST_F(Shared, The129thHostTypeIsRefused)
{
    std::string text = "Begin HostType\nTYPENAME\n";
    // One more than fits. The first 128 names stay, with type128 at index 127, and the refusal of
    // type129 is the first error, ahead of the reports on missing sections.
    for (int i = 1; i <= 129; i++)
        text += "type" + std::to_string(i) + "\n";
    ASSERT_NE(readText(text + "End HostType\n"), nullptr);
    EXPECT_EQ(sharedQzInfo.nTypes, 128);
    EXPECT_STREQ(sharedQzInfo.hostTypes[127], "type128");
    EXPECT_EQ(at(LOG_ERR).front(),
              (Logged{LOG_ERR, "addHostType: Too many host types defined in section HostType. You "
                               "can only define up to 128 host types; host type type129 ignored"}));
}

TEST_F(Shared, HostModelsTakeOneEntryPerArchitecture)
{
    ASSERT_NE(readData("hostmodels.shared"), nullptr);
    // PC200 fills two entries, one per architecture, with the same factor. A name may repeat, but
    // an architecture may not, so PC300 is refused. An empty architecture is exempt, which lets
    // Generic appear twice with different factors.
    EXPECT_EQ(models(), (std::vector<std::string>{"PC200/x86_64_a/2.5", "PC200/x86_64_b/2.5",
                                                  "Generic//1", "Generic//1.5"}));
    const std::vector<Logged> expected = {
        {LOG_ERR, "addHostModel: Duplicate host architecture type found in section HostModel. "
                  "Architecture type must be unique; host model PC300 ignored"},
        {LOG_ERR, msg("do_HostModels: $F(9): Bad cpuFactor for host model Slow, ignoring line")},
        {LOG_ERR, msg("do_HostModels: $F(10): Bad cpuFactor for host model Fast, ignoring line")},
        {LOG_ERR, msg("do_HostModels: $F(11): illegal character (one of .!-=+*/[]@:&|{}'`\"), "
                      "ignoring model Bad.Model")},
    };
    const std::vector<Logged> errors = at(LOG_ERR);
    // Guards the iterator arithmetic on the next line, which takes the first four errors. Reports
    // on the missing sections may follow them and are not compared here.
    ASSERT_GE(errors.size(), expected.size());
    EXPECT_EQ(std::vector<Logged>(errors.begin(), errors.begin() + 4), expected);
    EXPECT_EQ(confWarning(), "y");
}

TEST_F(Shared, The1027thHostModelIsRefusedNaming1024)
{
    // The header has no ARCHITECTURE column, so these models all have an empty architecture and
    // are not refused as duplicates. The last one kept is m1026 at index 1025.
    std::string text = "Begin HostModel\nMODELNAME CPUFACTOR\n";
    for (int i = 1; i <= 1027; i++)
        text += "m" + std::to_string(i) + " 1.0\n";
    ASSERT_NE(readText(text + "End HostModel\n"), nullptr);
    EXPECT_EQ(sharedQzInfo.nModels, 1026);
    EXPECT_STREQ(sharedQzInfo.hostModels[1025], "m1026");
    EXPECT_EQ(at(LOG_ERR).front(),
              (Logged{LOG_ERR, "addHostModel: Too many host models defined in section HostModel. "
                               "You can only define up to 1024 host models; host model m1027 "
                               "ignored"}));
}

TEST_F(Shared, OverlongModelNamesAndArchitecturesAreRefused)
{
    // Both limits are tried at the boundary: 39 characters for a name and 127 for an architecture.
    // The first row lists two architectures, and the one with 128 characters is dropped while the
    // model keeps the other. A name of 40 characters loses its whole row.
    const std::string name39(39, 'm');
    const std::string arch127(127, 'a');
    ASSERT_NE(readText("Begin HostModel\nMODELNAME CPUFACTOR ARCHITECTURE\n" + name39 + " 1 (" +
                       arch127 + " " + arch127 + "b)\n" + name39 + "x 1 -\nEnd HostModel\n"),
              nullptr);
    EXPECT_EQ(models(), (std::vector<std::string>{name39 + "/" + arch127 + "/1"}));
    EXPECT_TRUE(
        wasLogged(LOG_ERR, msg("do_HostModels: $F(3): Architecture of host model " + name39 +
                               " is too long (maximum is 127 chars); ignoring it")));
    EXPECT_TRUE(wasLogged(LOG_ERR, msg("do_HostModels: $F(4): Name " + name39 +
                                       "x is too long (maximum is 39 chars); ignoring model")));
    // The limit also holds when addHostModel is called directly, not just through the section
    // reader. A null name is refused with false too.
    EXPECT_FALSE(addHostModel(name39.c_str(), (arch127 + "b").c_str(), 1.0f));
    EXPECT_FALSE(addHostModel(nullptr, nullptr, 1.0f));
}

TEST_F(Shared, ReadingAgainRebuildsTheResult)
{
    SharedConf *first = readText("Begin Cluster\nCLUSTERNAME\none\ntwo\nEnd Cluster\n"
                                 "Begin HostType\nTYPENAME\nlinux\nEnd HostType\n"
                                 "Begin HostModel\nMODELNAME CPUFACTOR\nPC 2\nEnd HostModel\n"
                                 "Begin Resource\nRESOURCENAME TYPE\nbig Boolean\nEnd Resource\n");
    // These checks have to come before the second read, which changes the object that first points
    // to. The count of 27 is the 26 built-in rows plus "big", and the log is empty because all
    // four sections are present.
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->clusterCount, 2);
    EXPECT_EQ(sharedQzInfo.nRes, 27);
    EXPECT_EQ(sharedQzInfo.nTypes, 1);
    EXPECT_EQ(sharedQzInfo.nModels, 1);
    EXPECT_EQ(logs(), std::vector<Logged>{});

    SharedConf *second = readData("cluster_only.shared");
    // The same address comes back, so an earlier result does not survive another read: whoever
    // keeps the pointer sees the new clusters. Resources, types and models from the first file are
    // gone as well.
    EXPECT_EQ(second, first);
    EXPECT_EQ(clusters(second), (std::vector<std::string>{"alpha=hostA hostB", "beta="}));
    EXPECT_EQ(sharedQzInfo.nRes, 26);
    EXPECT_EQ(findResIndex_("big"), -1);
    EXPECT_EQ(sharedQzInfo.nTypes, 0);
    EXPECT_EQ(sharedQzInfo.nModels, 0);
}

TEST_F(Shared, RepeatedSectionsAddToEachOther)
{
    ASSERT_NE(readText("Begin HostType\nTYPENAME\nlinux\nEnd HostType\n"
                       "Begin HostType\nTYPENAME\nwin\nlinux\nEnd HostType\n"),
              nullptr);
    // The second section adds "win" behind the type already there, and duplicates are checked
    // across both sections, so its "linux" is reported and not added again.
    EXPECT_EQ(types(), (std::vector<std::string>{"linux", "win"}));
    EXPECT_TRUE(wasLogged(LOG_ERR, "addHostType: host type linux multiply defined"));
}

TEST_F(Shared, HandleLinesComeWithACounterOfTheirOwn)
{
    // One physical line with a comment and one logical line split by a backslash. The comment goes
    // together with the blank before it.
    const std::string path = write("Begin Cluster # note\nCLUSTERNAME \\\n  SERVERS\n");
    ConfHandle *handle = qz_getconf(path.c_str());
    ASSERT_NE(handle, nullptr);
    char *line = confGetNextLineUncounted_(handle, 1);
    ASSERT_NE(line, nullptr);
    EXPECT_STREQ(line, "Begin Cluster");
    line = confGetNextLineUncounted_(handle, 1);
    ASSERT_NE(line, nullptr);
    // The three blanks are the one before the backslash and the two that indent the next line;
    // joining removes just the backslash and the line break.
    EXPECT_STREQ(line, "CLUSTERNAME   SERVERS");
    // The two joined lines came back as one, so the third call finds the end of the file and
    // returns null.
    EXPECT_EQ(confGetNextLineUncounted_(handle, 1), nullptr);
    confHandleFree_(handle);
}

} // namespace
