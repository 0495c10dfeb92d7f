// The reader-table fixture: set-up, teardown and table fillers.
#include "readers_fixture.h"

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "base/net/hostcache.h"
#include "base/net/hostcache_seam.h"
#include "base/runtime/util.h"
#include "batch/api/qzberr.h"
#include "batch/conf/hostpattern.h"
#include "batch/conf/hostrecord.h"
#include "batch/conf/neghosts.h"

#if defined(_WIN32)
#include <process.h>
#define QZ_TEST_PID _getpid
#else
#include <unistd.h>
#define QZ_TEST_PID getpid
#endif

namespace
{

// No name is known beyond the hosts file.
int unknownName(const char *, struct addrinfo **)
{
    // The result pointer stays unwritten, so the caller has to go by the non-zero return, as with
    // getaddrinfo.
    return 11001;
}

int unknownAddr(const struct sockaddr *, int, char *, size_t, char *, size_t, int)
{
    return 11001;
}

// Frees the entries but not the array that holds them. Slots are nulled and the count set to zero,
// so a second call finds nothing to do.
void freeGroups(groupConfEnt **table, int *count)
{
    for (int i = 0; i < *count; i++) {
        freeGroupEntry(table[i]);
        free(table[i]);
        table[i] = nullptr;
    }
    *count = 0;
}

} // namespace

std::string ReaderTest::hostsText()
{
    return "10.1.0.1 hosta.example.com hosta\n"
           "10.1.0.2 hostb.example.com hostb\n"
           "10.1.0.3 hostc.example.com hostc\n"
           "10.1.0.4 hostd.example.com hostd\n";
}

// Builds the test's surroundings in dependency order: empty tables, then the directory with its
// hosts file, then a reset name cache that gets the failing resolvers before it is pointed at that
// directory.
void ReaderTest::SetUp()
{
    LogSinkTest::SetUp();
    // The tables are globals and outlive a test, so entries left by an earlier one in the same
    // process go first.
    clearTables();
    static int serial = 0;
    // The process id keeps parallel test processes apart and the serial keeps tests of one process
    // apart: the third set-up in process 4711 uses qz-bconf-4711-3.
    const auto path =
        std::filesystem::temp_directory_path() /
        ("qz-bconf-" + std::to_string(QZ_TEST_PID()) + "-" + std::to_string(++serial));
    std::filesystem::create_directories(path);
    dir_ = path.string();
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // the cache is configured.
    std::ofstream(path / "hosts", std::ios::binary) << hostsText();
    ns_resetForTests_();
    ns_setResolverFns_(unknownName, nullptr, unknownAddr);
    nsCacheConfig config = {};
    // Only a pointer is stored here; dir_ is a member, so its text outlives the local config.
    config.hostsDir = dir_.c_str();
    ns_initConfig_(&config);
    qzberrno = 0;
}

void ReaderTest::TearDown()
{
    clearTables();
    setRegExpCompileHook(nullptr);
    setRegExpMatchHook(nullptr);
    setRegExpGroupHook(nullptr);
    // clusterList pointed at these strings; clearTables has already reset it, so nothing global
    // refers to them when they go.
    for (char *n : clusterNames_)
        free(n);
    ns_resetForTests_();
    ns_setResolverFns_(nullptr, nullptr, nullptr);
    std::error_code ec;
    // The overload with an error code keeps a failed removal from throwing out of the teardown.
    std::filesystem::remove_all(dir_, ec);
    LogSinkTest::TearDown();
}

void ReaderTest::clearTables()
{
    freeGroups(userGroupTable, &numUserGroups);
    freeGroups(hostGroupTable, &numHostGroups);
    for (int i = 0; i < numHosts; i++) {
        freeHostEntry(hostTable[i]);
        free(hostTable[i]);
    }
    free(hostTable);
    hostTable = nullptr;
    // The index goes together with the table it describes, so a later look-up cannot be led to a
    // freed host.
    resetHostIndex();
    numHosts = hostCapacity = 0;
    for (int i = 0; i < numHostParts; i++) {
        free(hostPartTable[i]->hostList);
        free(hostPartTable[i]);
    }
    free(hostPartTable);
    hostPartTable = nullptr;
    numHostParts = hostPartCapacity = 0;
    for (int i = 0; i < numUsers; i++) {
        freeUserEntry(userTable[i]);
        free(userTable[i]);
    }
    free(userTable);
    userTable = nullptr;
    numUsers = userCapacity = 0;
    for (int i = 0; i < numQueues; i++) {
        free(queueTable[i]->queueName);
        free(queueTable[i]->preemption);
        free(queueTable[i]->nqsQueues);
        free(queueTable[i]);
    }
    free(queueTable);
    queueTable = nullptr;
    numQueues = queueCapacity = 0;
    resetQueueIndex();
    // These groups lie by value in one array: each gives up its own texts, then the array is freed
    // as a whole.
    for (int i = 0; i < userConfResult.numGroups; i++)
        freeGroupEntry(&userConfResult.groups[i]);
    free(userConfResult.groups);
    userConfResult = userConf{};
    // These structures point into members of the fixture, so they are overwritten, not freed.
    clusterConfCopy = ClusterConf{};
    clusterList = readerClusterList{};
}

groupConfEnt *ReaderTest::userGroup(const char *name, const char *members)
{
    groupConfEnt *g = addGroup(userGroupTable, name, &numUserGroups, 0);
    if (g != nullptr && members != nullptr)
        g->memberList = putstr_(members);
    return g;
}

groupConfEnt *ReaderTest::hostGroup(const char *name, const char *members, const char *memberText)
{
    groupConfEnt *g = addGroup(hostGroupTable, name, &numHostGroups, 0);
    if (g != nullptr && members != nullptr)
        g->memberList = putstr_(members);
    if (g != nullptr && memberText != nullptr)
        g->memberText = putstr_(memberText);
    return g;
}

// The local record's texts are freed before returning, so the result is the table's own entry,
// fetched by name.
hostConfEnt *ReaderTest::batchHost(const char *name)
{
    hostConfEnt record;
    initHostEntry(&record);
    record.hostName = putstr_(name);
    addBatchHost(&record, nullptr, 0);
    freeHostEntry(&record);
    return findHostEntry(name);
}

// Grows the pointer array by one slot. Entries are allocated singly, so pointers returned earlier
// stay valid when the array moves.
hostPartEntry *ReaderTest::partition(const char *name, const char *hostList)
{
    auto **grown = static_cast<hostPartEntry **>(
        realloc(hostPartTable, static_cast<size_t>(numHostParts + 1) * sizeof(hostPartEntry *)));
    hostPartTable = grown;
    auto *p = static_cast<hostPartEntry *>(calloc(1, sizeof(hostPartEntry)));
    // calloc zeroed the field and the last byte is never copied to, so a name that is too long is
    // cut but still terminated.
    strncpy(p->hostPartName, name, sizeof p->hostPartName - 1);
    p->hostList = putstr_(hostList);
    hostPartTable[numHostParts++] = p;
    hostPartCapacity = numHostParts;
    return p;
}

queueInfoEnt *ReaderTest::queue(const char *name, int priority)
{
    queueTable = static_cast<queueInfoEnt **>(
        realloc(queueTable, static_cast<size_t>(numQueues + 1) * sizeof(queueInfoEnt *)));
    auto *q = static_cast<queueInfoEnt *>(calloc(1, sizeof(queueInfoEnt)));
    q->queueName = putstr_(name);
    q->priority = priority;
    queueTable[numQueues++] = q;
    queueCapacity = numQueues;
    return q;
}

// A second call adds to the names of the first. The array's address is taken only after the loop,
// because push_back may move it.
void ReaderTest::clusters(const std::vector<std::string> &names, const char *local)
{
    for (const std::string &n : names)
        clusterNames_.push_back(putstr_(n.c_str()));
    clusterList.numClusters = static_cast<int>(clusterNames_.size());
    clusterList.clusterNames = clusterNames_.data();
    strncpy(info_.clusterName, local, sizeof info_.clusterName - 1);
    clusterConfCopy.info = &info_;
}

// A second call replaces the hosts of the first. The vector gets its full size before its address
// is handed out.
void ReaderTest::clusterHosts(const std::vector<std::string> &names)
{
    clusterHosts_.assign(names.size(), HostConf{});
    for (size_t i = 0; i < names.size(); i++)
        strncpy(clusterHosts_[i].hostName, names[i].c_str(), sizeof clusterHosts_[i].hostName - 1);
    clusterConfCopy.hostCount = static_cast<int>(clusterHosts_.size());
    clusterConfCopy.hosts = clusterHosts_.data();
}
