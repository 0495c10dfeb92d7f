// Test support for the cluster file readers: the resource table of tests/data/cluster/qzm.shared,
// a host-name resolver that knows a few hosts and nothing else, captured log messages with
// their levels, and cluster files written into a directory of the test's own.
#ifndef QZ_TESTS_CONF_CLUSTER_FIXTURE_H
#define QZ_TESTS_CONF_CLUSTER_FIXTURE_H

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "base/net/hostcache.h"
#include "base/net/hostcache_seam.h"
#include "base/net/sockaddr.h"
#include "base/conf/clusterfile.h"
#include "base/conf/sharedfile.h"
#include "base/conf/sharedres.h"
#include "base/runtime/errors.h"
#include "base/runtime/log.h"
#include "base/runtime/log_internal.h"
#include "base/runtime/util.h"

#if defined(_WIN32)
#include <process.h>
#define QZ_CLUSTER_TEST_PID _getpid
#else
#include <unistd.h>
#define QZ_CLUSTER_TEST_PID getpid
#endif

// Gives each test a known process-wide state and an own directory before it reads a cluster file.
// SetUp resets logging, resolver, environment and reader state, loads the resource table into
// shared_ and creates dir_. The read helpers then note the file in path_, because the expected
// messages contain it, and read it against shared_->info. What the readers log goes through sink
// into one static list, which count, logged and all search. TearDown puts back the saved log class
// bits and removes the directory.
class ClusterTest : public testing::Test
{
  protected:
    using Message = std::pair<int, std::string>;

    static std::vector<Message> &messages()
    {
        // sink and resolve are static functions with no test object at hand, so the messages and
        // the known hosts live in statics that outlast a test; SetUp has to empty or replace them.
        static std::vector<Message> captured;
        return captured;
    }
    static void sink(int level, const char *text) { messages().emplace_back(level, text); }

    // Names the resolver knows; each is its own official name.
    static std::set<std::string> &knownHosts()
    {
        static std::set<std::string> hosts;
        return hosts;
    }
    // Answers from knownHosts alone and compares the exact spelling, so a test never depends on
    // the name service of its machine. On failure the result is nonzero.
    static int resolve(const char *name, struct addrinfo **list)
    {
        if (knownHosts().count(name) == 0)
            return 11001;
        *list = makeAiStructWithoutAddr(name);
        return *list != nullptr ? 0 : 11001;
    }

    void SetUp() override
    {
        logResetState_();
        qz_logSetMask(0x7ff);
        // The sink goes in after the reset, so the reset cannot undo it.
        logSetSyslogSink_(sink);
        messages().clear();
        // Tests switch on classes such as LC_EXEC in these bits; TearDown needs the old values to
        // keep that from reaching the next test.
        savedClasses_ = LogClassBits[0];
        savedTiming_ = LogClassBits[1];
        ns_resetForTests_();
        ns_setResolverFns_(resolve, freeAddrList, nullptr);
        knownHosts() = {"hosta", "hostb", "hostc", "hostd", "hosta.corp"};
        setEnvVar_("QZM_CONF_WARNING", "");
        clusterFileResetForTests_();
        extResourcesReset_();
        shared_ = qz_readshared(dataFile("qzm.shared").c_str());
        ASSERT_NE(shared_, nullptr);
        // The process id separates test programs running at once and the serial separates tests
        // within one, as in "qz-cluster-4711-1" and then "qz-cluster-4711-2".
        static int serial = 0;
        dir_ = std::filesystem::temp_directory_path() /
               ("qz-cluster-" + std::to_string(QZ_CLUSTER_TEST_PID()) + "-" +
                std::to_string(++serial));
        std::filesystem::create_directories(dir_);
        // Drops whatever the read of qzm.shared logged, because some tests check the exact number
        // of messages.
        messages().clear();
    }

    void TearDown() override
    {
        LogClassBits[0] = savedClasses_;
        LogClassBits[1] = savedTiming_;
        logSetSyslogSink_(nullptr);
        logResetState_();
        ns_resetForTests_();
        ns_setResolverFns_(nullptr, nullptr, nullptr);
        setEnvVar_("QZM_CONF_WARNING", "");
        extResourcesReset_();
        // With an error code remove_all does not throw, so a failed removal does not fail the
        // test.
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }

    static std::string dataFile(const char *name)
    {
        const char *env = getenv("QZ_TEST_DATA_DIR");
        std::string dir = env != nullptr && env[0] != '\0' ? env : QZ_TEST_DATA_DIR;
        return dir + "/cluster/" + name;
    }

    // Writes content into a file of the test's directory; its path.
    std::string write(const std::string &name, const std::string &content)
    {
        std::string path = (dir_ / name).string();
        // Binary mode keeps line ends and a byte-order mark as given. The temporary stream closes
        // at the end of the statement, so the content is on disk before a reader opens it.
        std::ofstream(path, std::ios::binary) << content;
        return path;
    }

    ClusterConf *readText(const std::string &content, int expandGroups = 0)
    {
        path_ = write("qzm.cluster.test", content);
        return qz_readcluster_ex(path_.c_str(), shared_->info, expandGroups);
    }
    ClusterConf *readData(const char *name)
    {
        path_ = dataFile(name);
        return qz_readcluster_ex(path_.c_str(), shared_->info, 0);
    }

    // Messages at level holding every part, in order.
    static int count(int level, const std::string &part)
    {
        // Counts messages, not occurrences: one that holds the part twice adds 1.
        int n = 0;
        for (const Message &m : messages())
            n += m.first == level && m.second.find(part) != std::string::npos;
        return n;
    }
    static bool logged(int level, const std::string &part) { return count(level, part) > 0; }
    static std::string all()
    {
        std::string text;
        for (const Message &m : messages())
            text += std::to_string(m.first) + " " + m.second + "\n";
        return text;
    }
    static bool confWarning()
    {
        const char *v = getenv("QZM_CONF_WARNING");
        return v != nullptr && strcmp(v, "y") == 0;
    }

    static const resItemInfo &res(const char *name)
    {
        // An unknown name yields this zeroed record, so the caller's comparison fails instead of
        // the table being indexed with a negative number.
        static const resItemInfo none{};
        const int idx = findResIndex_(name);
        return idx >= 0 ? sharedQzInfo.resTable[idx] : none;
    }

    static std::vector<std::string> strings(char **array, int n)
    {
        std::vector<std::string> out;
        for (int i = 0; i < n; i++)
            out.emplace_back(array[i] != nullptr ? array[i] : "<null>");
        return out;
    }
    // The instances of a resource-map entry as "value@host host".
    static std::vector<std::string> instances(const ShareRes &entry)
    {
        // A value "2" shared by hosta and hostb becomes "2@hosta hostb".
        std::vector<std::string> out;
        for (int i = 0; i < entry.instanceCount; i++) {
            std::string text = std::string(entry.instances[i].value) + "@";
            for (int j = 0; j < entry.instances[i].hostCount; j++)
                text += (j > 0 ? " " : "") + std::string(entry.instances[i].hostNames[j]);
            out.push_back(text);
        }
        return out;
    }
    static const HostConf *host(const ClusterConf *conf, const char *name)
    {
        // A null conf ends the loop at once and gives null, like an unknown name.
        for (int i = 0; conf != nullptr && i < conf->hostCount; i++)
            if (strcmp(conf->hosts[i].hostName, name) == 0)
                return &conf->hosts[i];
        return nullptr;
    }

    SharedConf *shared_ = nullptr;
    std::filesystem::path dir_;
    std::string path_;
    int savedClasses_ = 0;
    int savedTiming_ = 0;
};

#endif
