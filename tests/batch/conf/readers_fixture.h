// Fixture of the batch configuration reader tests: empty reader tables, a host-name cache that
// knows only the hosts file of a temporary directory, captured log lines, and helpers that
// fill the tables with groups, hosts, partitions and clusters.
#ifndef QZ_TESTS_BATCH_CONF_READERS_FIXTURE_H
#define QZ_TESTS_BATCH_CONF_READERS_FIXTURE_H

#include <string>
#include <vector>

#include "base/runtime/logsink_fixture.h"
#include "batch/conf/readertables.h"

class ReaderTest : public LogSinkTest
{
  protected:
    void SetUp() override;
    void TearDown() override;

    // The hosts file: hosta, hostb, hostc and hostd, each also known with ".example.com".
    static std::string hostsText();

    groupConfEnt *userGroup(const char *name, const char *members);
    groupConfEnt *hostGroup(const char *name, const char *members,
                            const char *memberText = nullptr);
    hostConfEnt *batchHost(const char *name);
    hostPartEntry *partition(const char *name, const char *hostList);
    // A queue of the queue table with its name and priority.
    queueInfoEnt *queue(const char *name, int priority);
    // The cluster list given to the readers and the local cluster's name.
    void clusters(const std::vector<std::string> &names, const char *local);
    // The cluster's hosts when the batch host table is empty.
    void clusterHosts(const std::vector<std::string> &names);
    // Frees every reader table the tests fill.
    static void clearTables();
    std::string dir() const { return dir_; }

  private:
    std::string dir_;
    ClusterInfo info_{};
    std::vector<char *> clusterNames_;
    std::vector<HostConf> clusterHosts_;
};

#endif
