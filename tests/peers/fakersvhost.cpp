// The fake reservation host program: callbacks over maps of hosts and jobs, a counting
// allocator and a fixed clock in a fixed time zone.
#include "tests/peers/fakersvhost.h"

#include <cstdlib>
#include <cstring>
#include <ctime>

#include "batch/reserve/caldate.h"
#include "tests/batch/reserve/caltest.h"

namespace qzpeer
{

FakeRsvHost *FakeRsvHost::current_ = nullptr;

// A function static, so that the captureless clock hook can reach it. It outlives each host, and
// the constructor sets it afresh.
int64_t &FakeRsvHost::now()
{
    static int64_t t = 0;
    return t;
}

FakeRsvHost::FakeRsvHost()
{
    // Must come before setNow(), whose mktime() reads the time in the current zone.
    caltest::useUtc();
    // The callbacks are plain functions without a context argument and find their host through
    // this pointer, so one host can be active at a time.
    current_ = this;
    h_initTab(&names_, 17);
    setNow(2030, 1, 9, 10, 0);
    calNowHook = [] { return now(); };
    RsvPlannerCallbacks cb{};
    cb.allocate = allocate;
    cb.dupString = dupString;
    cb.jobById = jobById;
    cb.hostByName = hostByName;
    cb.officialHostName = officialName;
    cb.rsvNameTable = nameTable;
    cb.maxRsvPerOwner = maxRsv;
    cb.release = release;
    Rsv_setCallbacks(&cb);
    RsvId_reset();
}

FakeRsvHost::~FakeRsvHost()
{
    RsvId_reset();
    HashWalk walk;
    // The entries are freed while the callbacks are still installed. Only the data goes, not the
    // hash entry, so the walk can continue; the table is then destroyed without touching the data
    // again.
    for (HashEntry *e = h_iterFirst_(&names_, &walk); e != nullptr; e = h_iterNext_(&walk))
        RsvEnt_free(static_cast<RsvEnt *>(e->data));
    h_destroyTabKeepData_(&names_);
    Rsv_setCallbacks(nullptr);
    calNowHook = nullptr;
    current_ = nullptr;
}

RsvHostRec &FakeRsvHost::addHost(const std::string &name, int numCPUs, int maxSlots,
                                 std::initializer_list<std::string> aliases)
{
    RsvHostRec &h = hosts_[name];
    // Adding a name twice resets the record in place, so earlier references stay valid, and older
    // aliases remain.
    h = RsvHostRec{numCPUs, maxSlots, 0, 0};
    // The official name maps to itself, so one lookup serves names and aliases: host "hosta" with
    // alias "a" gives hosta to hosta and a to hosta.
    official_[name] = name;
    for (const std::string &a : aliases)
        official_[a] = name;
    return h;
}

void FakeRsvHost::removeHost(const std::string &name)
{
    hosts_.erase(name);
    for (auto it = official_.begin(); it != official_.end();)
        it = it->second == name ? official_.erase(it) : std::next(it);
}

RsvHostRec *FakeRsvHost::host(const std::string &name)
{
    auto it = hosts_.find(name);
    return it != hosts_.end() ? &it->second : nullptr;
}

RsvJobRec &FakeRsvHost::addJob(jobId64 id, int status)
{
    RsvJobRec &j = jobs_[id];
    j = RsvJobRec{status, 0, nullptr, 0};
    return j;
}

void FakeRsvHost::attachJob(RsvEnt *entry, jobId64 id)
{
    if (entry->jobs == nullptr)
        entry->jobs = listCreate("jobs");
    // Taken from the counting allocator, so the block shows up in outstanding().
    auto *j = static_cast<RsvJobEntry *>(allocate(1, sizeof(RsvJobEntry), "attachJob"));
    j->jobId = id;
    listInsertEntryAtBack(entry->jobs, &j->links);
    entry->numJobs++;
}

int64_t FakeRsvHost::at(int year, int month, int day, int hour, int minute)
{
    struct tm tm {
    };
    // The tm structure counts years from 1900 and months from 0: 2030-01-09 becomes 130, 0, 9.
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_isdst = 0;
    return static_cast<int64_t>(mktime(&tm));
}

void FakeRsvHost::setNow(int year, int month, int day, int hour, int minute)
{
    now() = at(year, month, day, hour, minute);
}

void *FakeRsvHost::allocate(size_t count, size_t size, const char *)
{
    void *p = calloc(count, size);
    // A failed allocation is not counted, as there is no block to hand back.
    if (p != nullptr && current_ != nullptr)
        current_->allocated_++;
    return p;
}

char *FakeRsvHost::dupString(const char *text)
{
    const size_t n = strlen(text) + 1;
    auto *p = static_cast<char *>(allocate(n, 1, "dupString"));
    if (p != nullptr)
        memcpy(p, text, n);
    return p;
}

RsvJobRec *FakeRsvHost::jobById(jobId64 id)
{
    if (current_ == nullptr)
        return nullptr;
    auto it = current_->jobs_.find(id);
    return it != current_->jobs_.end() ? &it->second : nullptr;
}

RsvHostRec *FakeRsvHost::hostByName(const char *name)
{
    if (current_ == nullptr || name == nullptr)
        return nullptr;
    auto it = current_->official_.find(name);
    // Two steps: any known name to the official one, then that to the record.
    return it != current_->official_.end() ? current_->host(it->second) : nullptr;
}

char *FakeRsvHost::officialName(const char *name)
{
    if (current_ == nullptr || name == nullptr)
        return nullptr;
    auto it = current_->official_.find(name);
    // A fresh counted copy, which has to come back through release() for outstanding() to fall
    // again.
    return it != current_->official_.end() ? dupString(it->second.c_str()) : nullptr;
}

HashTable *FakeRsvHost::nameTable()
{
    return current_ != nullptr ? &current_->names_ : nullptr;
}

int FakeRsvHost::maxRsv()
{
    return current_ != nullptr ? current_->maxPerOwner_ : 0;
}

void FakeRsvHost::release(void *block)
{
    if (current_ != nullptr)
        current_->released_++;
    free(block);
}

} // namespace qzpeer
