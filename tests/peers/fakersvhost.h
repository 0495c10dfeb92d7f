// A fake host program of the reservation planner: its hosts (with aliases), jobs and
// reservation-name table behind the planner's callbacks, a counting allocator, a fixed clock
// and a fixed time zone.
#ifndef QZ_TESTS_PEERS_FAKERSVHOST_H
#define QZ_TESTS_PEERS_FAKERSVHOST_H

#include <cstdint>
#include <map>
#include <string>

#include "batch/reserve/rsvplan.h"

namespace qzpeer
{

class FakeRsvHost
{
  public:
    // Installs the callbacks, the clock (Wednesday 2030-01-09 10:00 UTC) and TZ=UTC0.
    FakeRsvHost();
    // Uninstalls everything and forgets the planner's id table.
    ~FakeRsvHost();
    FakeRsvHost(const FakeRsvHost &) = delete;
    FakeRsvHost &operator=(const FakeRsvHost &) = delete;

    // A host known under its official name and any aliases.
    RsvHostRec &addHost(const std::string &name, int numCPUs, int maxSlots = INT32_MAX,
                        std::initializer_list<std::string> aliases = {});
    void removeHost(const std::string &name);
    RsvHostRec *host(const std::string &name);
    RsvJobRec &addJob(jobId64 id, int status);
    // Attaches a job to an entry as the host program does.
    void attachJob(RsvEnt *entry, jobId64 id);

    void setMaxPerOwner(int n) { maxPerOwner_ = n; }
    HashTable *names() { return &names_; }

    // The clock, local time (UTC) as people write it (month from 1).
    void setNow(int year, int month, int day, int hour, int minute);
    void setNowSeconds(int64_t t) { now() = t; }
    int64_t nowSeconds() const { return now(); }
    static int64_t at(int year, int month, int day, int hour, int minute);

    // Blocks handed out minus blocks handed back through the release callback.
    long outstanding() const { return allocated_ - released_; }
    long released() const { return released_; }

  private:
    static int64_t &now();
    static FakeRsvHost *current_;
    static void *allocate(size_t count, size_t size, const char *tag);
    static char *dupString(const char *text);
    static RsvJobRec *jobById(jobId64 id);
    static RsvHostRec *hostByName(const char *name);
    static char *officialName(const char *name);
    static HashTable *nameTable();
    static int maxRsv();
    static void release(void *block);

    std::map<std::string, RsvHostRec> hosts_;
    std::map<std::string, std::string> official_;
    std::map<jobId64, RsvJobRec> jobs_;
    HashTable names_{};
    int maxPerOwner_ = 0;
    long allocated_ = 0;
    long released_ = 0;
};

} // namespace qzpeer

#endif
