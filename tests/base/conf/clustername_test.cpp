// The search for the local host's cluster among the cluster files of the configuration
// directories.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "base/net/hostrev.h"
#include "base/conf/clusterfile.h"
#include "base/env/confenv.h"
#include "base/env/confstate.h"
#include "base/runtime/pathjoin.h"
#include "cluster_fixture.h"
#include "tests/folderforms.h"

namespace
{

// Checks which of several candidate names getmyclustername returns for a given local host, and
// what it reports on the way. The fixture builds on ClusterTest: it writes an alpha file with
// hosta and hostc and a beta file with nosuch and hostb, and points QZM_ENVDIR at their directory.
// A test writes its qzm.conf first and then calls find, which sets the local host name, clears the
// log and runs the search. In a section built here the first host stands on the third line, and
// the expected line numbers count from that.
std::string hostSection(const std::string &hosts)
{
    return "Begin Host\nHOSTNAME MODEL TYPE RESOURCES\n" + hosts + "End Host\n";
}

class ClusterName : public ClusterTest
{
  protected:
    void SetUp() override
    {
        // Has to come first: it creates dir_, which the files below are written to, and loads
        // shared_.
        ClusterTest::SetUp();
        savedAvu_ = avuEnabled;
        for (const char *name : kEnv)
            setEnvVar_(name, "");
        // Follows the blanking of the variables so that no setting read under an earlier
        // environment is kept.
        confEnvReset_();
        dirText_ = dir_.string();
        setEnvVar_("QZM_ENVDIR", dirText_.c_str());
        write("qzm.cluster.alpha", hostSection("hosta fast LINUX ()\nhostc fast LINUX ()\n"));
        write("qzm.cluster.beta", "Begin Parameters\nEnd Parameters\n" +
                                      hostSection("nosuch fast LINUX ()\nhostb fast LINUX ()\n"));
    }
    void TearDown() override
    {
        for (const char *name : kEnv)
            setEnvVar_(name, "");
        confEnvReset_();
        avuEnabled = savedAvu_;
        // Comes last because it deletes the directory that the variables above referred to.
        ClusterTest::TearDown();
    }

    void writeConf(const std::string &lines)
    {
        // Replaces the whole file, so a second call does not add to the lines of the first.
        write("qzm.conf", "QZM_CONFDIR=" + dirText_ + "\nQZM_SERVERDIR=" + dirText_ + "\n" + lines);
    }

    char *find(const char *localHost, std::vector<const char *> names)
    {
        ns_setMyHostName_(1, localHost);
        messages().clear();
        // The cast only fits the char ** parameter. The vector ends with this call, but the
        // strings belong to the caller and live on.
        return getmyclustername(const_cast<char **>(names.data()), static_cast<int>(names.size()),
                                shared_->info);
    }

    static constexpr const char *kEnv[] = {"QZM_ENVDIR", "AVU_ENVDIR", "AVU_CONFDIR",
                                           "QZM_ENABLE_AVU", "QZM_CONFDIR"};
    std::string dirText_;
    int savedAvu_ = 0;
};

TEST_F(ClusterName, FirstClusterThatListsTheLocalHost)
{
    writeConf("QZM_ENABLE_AVU=n\n");
    // gamma has no file, which is reported and does not stop the search; alpha does not list
    // hostb, so beta is the answer.
    char *found = find("hostb", {"gamma", "alpha", "beta"});
    ASSERT_NE(found, nullptr) << all();
    EXPECT_STREQ(found, "beta");
    EXPECT_TRUE(logged(LOG_ERR, "getmyclustername: Can't open file <" + dirText_ +
                                    QZ_PATH_SEP "qzm.cluster.gamma>, ignored."))
        << all();
    EXPECT_TRUE(logged(LOG_ERR, "getmyclustername: " + dirText_ +
                                    QZ_PATH_SEP
                                    "qzm.cluster.beta(5): Invalid hostname nosuch in section "
                                    "host, host ignored"));

    // The local name matches hostc regardless of case. The search ends at alpha and never gets to
    // the bad host in beta, so the log stays empty.
    found = find("HOSTC", {"alpha", "beta"});
    EXPECT_STREQ(found, "alpha");
    EXPECT_EQ(messages().size(), 0u) << all();

    EXPECT_EQ(find("hostd", {"alpha", "beta"}), nullptr);
    EXPECT_TRUE(logged(LOG_ERR, "getmyclustername: unable to find the cluster file containing "
                                "local host hostd"));
}

// The configuration folder in every form an administrator may write it: the cluster file is
// found there, and a missing one is named with one separator.
TEST_F(ClusterName, AConfigurationFolderInEveryFormFindsItsClusterFile)
{
    // given is the spelling put into the environment, base the folder text expected in the message
    // before the single separator.
    for (const auto &[given, base] : folderForms(dirText_)) {
        SCOPED_TRACE(given);
        // Drops the settings read for the previous form; otherwise the new value might not be
        // looked at.
        confEnvReset_();
        // From the environment: in qzm.conf a '\\' that ends a line continues it.
        writeConf("QZM_ENABLE_AVU=n\n");
        setEnvVar_("QZM_CONFDIR", given.c_str());
        EXPECT_STREQ(find("hostb", {"gamma", "beta"}), "beta") << all();
        EXPECT_TRUE(logged(LOG_ERR, "getmyclustername: Can't open file <" + base +
                                        QZ_PATH_SEP "qzm.cluster.gamma>, ignored."))
            << all();
    }
}

TEST_F(ClusterName, TraceOfTheSearch)
{
    writeConf("QZM_ENABLE_AVU=n\n");
    LogClassBits[0] |= LC_EXEC;
    EXPECT_STREQ(find("hostb", {"alpha", "beta"}), "beta");
    // One such line for each file opened, alpha and beta.
    EXPECT_EQ(count(LOG_DEBUG, "getmyclustername: searching cluster files ..."), 2) << all();
    EXPECT_TRUE(
        logged(LOG_DEBUG, "getmyclustername: Local host hostb not defined in cluster file " +
                              dirText_ + QZ_PATH_SEP "qzm.cluster.alpha"));
    EXPECT_TRUE(logged(LOG_DEBUG, "getmyclustername: local host hostb belongs to cluster beta"));
}

TEST_F(ClusterName, LocalHostInTwoSectionsOfTheMatchingFile)
{
    writeConf("QZM_ENABLE_AVU=n\n");
    write("qzm.cluster.delta", hostSection("hostd fast LINUX ()\n") + "Begin\n" +
                                   hostSection("hostd fast LINUX ()\n") +
                                   "Begin Host\nHOSTNAME = x\nEnd Host\n");
    EXPECT_STREQ(find("hostd", {"delta"}), "delta");
    EXPECT_TRUE(logged(LOG_ERR, "getmyclustername: " + dirText_ +
                                    QZ_PATH_SEP
                                    "qzm.cluster.delta(8): local host hostd defined in more than "
                                    "one cluster file. Previous definition was in "
                                    "qzm.cluster.delta, ignoring current definition"))
        << all();
    // Faults after the match are not reported.
    EXPECT_FALSE(logged(LOG_ERR, "Section name expected after Begin"));
    EXPECT_FALSE(logged(LOG_ERR, "Horizontal"));
}

TEST_F(ClusterName, HostSectionFaultsWhileSearching)
{
    writeConf("QZM_ENABLE_AVU=n\n");
    write("qzm.cluster.bad", "Begin\nBegin Host\nHOSTNAME = hostd\nEnd Host\n"
                             "Begin Host\nNOSUCH\nEnd Host\n"
                             "Begin Host\nMODEL TYPE\nEnd Host\n"
                             "Begin Host\nHOSTNAME MODEL\nhostd\nEnd Host\n"
                             "Begin Host\n");
    EXPECT_EQ(find("hostd", {"bad"}), nullptr);
    const std::string file = "getmyclustername: " + dirText_ + QZ_PATH_SEP "qzm.cluster.bad";
    for (const std::string &text :
         {file + "(1): Section name expected after Begin; section ignored.",
          "getmyclustername: File " + dirText_ +
              QZ_PATH_SEP
              "qzm.cluster.bad at line 3: Horizontal host section not implemented yet; use "
              "vertical format; section ignored",
          file + "(6): keyword line format error for section Host, section ignored",
          file + "(9): key HOSTNAME is missing in section host, section ignored",
          file + "(13): values do not match keys for section Host, section ignored",
          file + "(15): Premature EOF in section host"})
        EXPECT_TRUE(logged(LOG_ERR, text)) << text << "\n" << all();
}

TEST_F(ClusterName, OverlongPathIsRefused)
{
    writeConf("QZM_ENABLE_AVU=n\n");
    // The path is refused before any open, hence no "Can't open file". The message quotes just the
    // first 64 characters of the name, and the search continues with beta.
    const std::string name(1100, 'x');
    EXPECT_STREQ(find("hostb", {name.c_str(), "beta"}), "beta");
    EXPECT_TRUE(logged(LOG_ERR, "getmyclustername: path of the cluster file of <" +
                                    name.substr(0, 64) + "...> is too long; ignored."))
        << all();
    EXPECT_FALSE(logged(LOG_ERR, "Can't open file"));
}

TEST_F(ClusterName, OrchestratorDirectoryIsSearchedFirst)
{
    writeConf("");
    write("avu.conf", "");
    setEnvVar_("AVU_CONFDIR", dirText_.c_str());
    // Only this file puts hostb into alpha; the qzm files alone would give beta, so the answer
    // shows which file was read first.
    write("avu.cluster.alpha", hostSection("hostb fast LINUX ()\n"));
    EXPECT_STREQ(find("hostb", {"alpha", "beta"}), "alpha") << all();
}

} // namespace
