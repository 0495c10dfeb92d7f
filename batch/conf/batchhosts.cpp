// The host section of qzb.hosts: host, host type, host model and default lines.
#include "batch/conf/batchhosts.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "base/conf/hostsection.h"
#include "base/conf/sections.h"
#include "base/conf/timewindow.h"
#include "base/net/hostcache.h"
#include "base/runtime/errors.h"
#include "base/runtime/log.h"
#include "base/runtime/util.h"
#include "batch/api/qzberr.h"
#include "batch/conf/confutil.h"
#include "batch/conf/hostdefaults.h"
#include "batch/conf/hostrecord.h"
#include "batch/conf/neghosts.h"
#include "batch/conf/readertables.h"

namespace
{

constexpr const char *kRoutine = "do_Hosts";
constexpr int kConfError = 98;
constexpr int kMigMax = 35791394; // INT_MAX / 60
// Upper limit for the room reserved ahead, so a very long file block cannot ask for huge tables.
constexpr int kReserveMax = 1 << 16;
// Same order as the enum Fixed below, whose values index this array; a new key needs a place in
// both, before FIXED, which is the count.
constexpr const char *kFixedKeys[] = {"HOST_NAME", "MXJ",  "RUN_WINDOW", "MIG",
                                      "CHKPNT",    "JL/U", "EXIT_RATE",  "DISPATCH_WINDOW"};
enum Fixed { HOST_NAME, MXJ, RUN_WINDOW, MIG, CHKPNT, JLU, EXIT_RATE, DISPATCH_WINDOW, FIXED };

// Decides which cluster hosts a line reaches: one named host, all servers, or the servers of one
// type or model.
enum class Kind { Host, Default, TypeModel };

struct Fail {
};

std::string lowered(const char *s)
{
    std::string out;
    out.reserve(strlen(s));
    // The cast to unsigned char is needed because tolower is undefined for negative values other
    // than EOF.
    for (; *s != '\0'; s++)
        out += static_cast<char>(tolower(static_cast<unsigned char>(*s)));
    return out;
}

// The names a section has taken: copies packed in large blocks, and an open-addressed table of
// hashes and positions, so that a host line costs no allocation of its own.
class NameSet
{
  public:
    void reserve(size_t names)
    {
        names_.reserve(names);
        growTo(names);
    }

    // false when the name is already there.
    bool insert(std::string_view name)
    {
        // Growing comes before probing: it guarantees an empty slot, so the search below ends, and
        // it keeps the found index i valid until the slot is filled.
        growTo(names_.size() + 1);
        const uint32_t hash = static_cast<uint32_t>(std::hash<std::string_view>{}(name));
        // The table size is a power of two, so the mask replaces a modulo and also wraps the probe
        // from the last slot to the first.
        const size_t mask = slots_.size() - 1;
        size_t i = hash & mask;
        for (; slots_[i].place != 0; i = (i + 1) & mask)
            if (slots_[i].hash == hash && names_[slots_[i].place - 1] == name)
                return false;
        // Stored first, so the new size of names_ is exactly the position plus one that the slot
        // needs.
        names_.push_back(keep(name));
        slots_[i] = Slot{hash, static_cast<uint32_t>(names_.size())};
        return true;
    }

  private:
    static constexpr size_t kBlock = 64 * 1024;

    struct Slot {
        uint32_t hash;
        uint32_t place; // position in names_ plus one; 0 for an empty slot
    };

    void growTo(size_t names)
    {
        size_t room = slots_.empty() ? 64 : slots_.size();
        // Doubles until at most three quarters are used: 64 slots hold 48 names (3 * 64 = 4 * 48),
        // and the 49th makes it 128.
        while (3 * room < 4 * names)
            room *= 2;
        if (room == slots_.size())
            return;
        std::vector<Slot> old(room, Slot{0, 0});
        // After the swap slots_ is the new empty table and old holds the previous slots.
        old.swap(slots_);
        const size_t mask = room - 1;
        for (const Slot &s : old) {
            if (s.place == 0)
                continue;
            // The stored hash is enough to place a slot again. Names need no comparison, since
            // those in the table already differ.
            size_t i = s.hash & mask;
            while (slots_[i].place != 0)
                i = (i + 1) & mask;
            slots_[i] = s;
        }
    }

    std::string_view keep(std::string_view name)
    {
        // A name is never split over two blocks; what is left of the current one is given up
        // instead. The blocks stay where they are when the vector of pointers grows, so the views
        // in names_ remain valid.
        if (blocks_.empty() || used_ + name.size() > blockSize_) {
            // A name longer than a normal block gets a block of its own size.
            blockSize_ = std::max(kBlock, name.size());
            blocks_.push_back(std::make_unique<char[]>(blockSize_));
            used_ = 0;
        }
        char *at = blocks_.back().get() + used_;
        if (!name.empty())
            memcpy(at, name.data(), name.size());
        used_ += name.size();
        return std::string_view(at, name.size());
    }

    std::vector<Slot> slots_; // a power of two in size, at most three quarters full
    std::vector<std::string_view> names_;
    std::vector<std::unique_ptr<char[]>> blocks_;
    size_t used_ = 0;
    size_t blockSize_ = 0;
};

// Reads one host section. header() matches the columns, then each line goes through oneLine(),
// which resolves the name and fills record_, and enter(), which applies record_ to the cluster
// hosts it stands for. Faulty lines are reported and skipped; running out of memory ends the
// reading.
class HostSection
{
  public:
    HostSection(ConfHandle *conf, const char *file, int *lineNo, const qzInfo *info, int options)
        : conf_(conf), file_(file), lineNo_(lineNo), info_(info), options_(options),
          checks_((options & ~READOPT_MORE_HOST_SECTIONS) != 0)
    {
        // Both numbers limit the load index columns, so the smaller one is used and a negative
        // count becomes zero.
        nIdx_ = info->numIndices < info->nRes ? info->numIndices : info->nRes;
        if (nIdx_ < 0)
            nIdx_ = 0;
        // Done here so that the destructor can free the record even when read() is never reached.
        initHostEntry(&record_);
    }
    ~HostSection()
    {
        // The key table is empty until read() sizes it, and then there is no row to pass on.
        if (!keys_.empty())
            keyTableFreeValues_(keys_.data());
        freeHostEntry(&record_);
    }
    HostSection(const HostSection &) = delete;
    HostSection &operator=(const HostSection &) = delete;

    // Returns 1 when the section end is reached, and also when the file ends after the header.
    // Returns 0 when the header is refused or memory runs out.
    int read()
    {
        // Rows are the load indices, then the fixed keys, then a null row that ends the table.
        // With 11 indices there are 11 + 8 + 1 = 20 rows, and MXJ is row 12.
        keys_.resize(static_cast<size_t>(nIdx_) + FIXED + 1);
        initLoadIndexKeys_(keys_.data(), nIdx_, nIdx_, info_);
        for (int k = 0; k < FIXED; k++)
            keys_[static_cast<size_t>(nIdx_ + k)] = ConfKeyRow{kFixedKeys[k], nullptr, -1};
        keys_.back() = ConfKeyRow{nullptr, nullptr, -1};
        if (!header())
            return 0;
        reserve();
        for (;;) {
            // The values of the previous line are released only now, because oneLine() and enter()
            // still point into them while they work.
            keyTableFreeValues_(keys_.data());
            const char *line = confGetNextLine_(conf_, lineNo_, 1);
            if (line == nullptr) {
                report(LOG_ERR, "%s: File %s at line %d, premature EOF");
                return 1;
            }
            // Each line starts from a fresh record, so a column left empty cannot inherit the
            // value of the line before.
            freeHostEntry(&record_);
            initHostEntry(&record_);
            if (checkSectionEnd_(line, file_, lineNo_, "host"))
                return 1;
            if (!oneLine(line))
                return 0;
        }
    }

  private:
    // The routine, file and line number are always passed first, so each format has to begin with
    // those three. qzberrno is set for warnings too.
    void report(int level, const char *fmt, const char *a = nullptr, const char *b = nullptr)
    {
        qz_logMsg(level, fmt, kRoutine, file_, *lineNo_, a, b);
        qzberrno = kConfError;
    }
    // Fixed keys lie behind the load indices in the table, hence the offset.
    const char *value(Fixed f) const { return keys_[static_cast<size_t>(nIdx_ + f)].value; }
    static bool given(const char *v) { return v != nullptr && v[0] != '\0'; }

    // Room for as many hosts as lines are left in the file's current block, so that the
    // tables do not grow host by host.
    void reserve()
    {
        const ConfFileState *f = conf_->file;
        // Without a current block, or with none of its lines left, there is nothing to estimate
        // from and the tables simply grow as needed.
        if (f->cur == nullptr || f->lineIdx >= f->cur->nLines)
            return;
        // A block of 5000 lines read up to 10 reserves 4990. This is only an estimate, since blank
        // room costs little and the tables can still grow.
        const int left = std::min(f->cur->nLines - f->lineIdx, kReserveMax);
        seen_.reserve(static_cast<size_t>(left));
        reserveHostIndex(left);
    }

    // Always returns 0, which header() passes on as false.
    int skip()
    {
        doSkipSection_conf(conf_, lineNo_, file_, "host");
        return 0;
    }

    bool header()
    {
        const char *line = confGetNextLine_(conf_, lineNo_, 1);
        if (line == nullptr) {
            report(LOG_ERR, "%s: File %s at line %d, premature EOF");
            return false;
        }
        // The end line directly after the start means an empty section, and no skipping is needed
        // because the end has just been read.
        if (checkSectionEnd_(line, file_, lineNo_, "host")) {
            report(LOG_WARNING, "%s: File %s at line %d: Empty %s section", "host");
            return false;
        }
        // An '=' in the first line marks the horizontal form, with one key per line, instead of a
        // row of column names.
        if (strchr(line, '=') != nullptr) {
            report(LOG_ERR,
                   "%s: File %s at line %d: Horizontal %s section not implemented yet; use "
                   "vertical format; section ignored",
                   "host");
            return skip();
        }
        if (!matchKeyColumns_(keys_.data(), line, 0)) {
            report(LOG_ERR, "%s: File %s at line %d: Keyword line format error for Host section; "
                            "ignoring section");
            return skip();
        }
        // A position below 0 means the column is absent. Only HOST_NAME is required; the other
        // columns may be left out.
        if (keys_[static_cast<size_t>(nIdx_ + HOST_NAME)].position < 0) {
            report(LOG_ERR, "%s: File %s at line %d: Hostname required for Host section; "
                            "ignoring section");
            return skip();
        }
        return true;
    }

    // The resolved name, or false when the line is dropped.
    bool resolve(const char *written, std::string *name, Kind *kind, int *selector)
    {
        *kind = Kind::Host;
        // Tested before the name lookup, so a host that is really called "default" cannot be
        // configured by that name.
        if (strcmp(written, "default") == 0) {
            *kind = Kind::Default;
            *name = written;
            return true;
        }
        char official[1024];
        // The order matters: a name that resolves is a host even if a type or model is called the
        // same. Without checks, an unresolved name is taken as written and never tried as a type
        // or model.
        if (ns_getHostNameByName_(written, official, sizeof official) != nullptr) {
            *name = official;
        } else if (!checks_) {
            *name = written;
        } else {
            for (int m = 0; m < info_->nModels && m < QZ_MAXMODELS; m++)
                if (strcmp(info_->hostModels[m], written) == 0)
                    *selector = PTILE_MODEL;
            // Runs only while no model has matched, so a name that is both model and type counts
            // as a model.
            for (int t = 0; *selector == 0 && t < info_->nTypes && t < QZ_MAXTYPES; t++)
                if (strcmp(info_->hostTypes[t], written) == 0)
                    *selector = PTILE_TYPE;
            if (*selector == 0) {
                report(LOG_ERR,
                       "%s: File %s at line %d: Invalid host/type/model name <%s>; ignoring line",
                       written);
                return false;
            }
            *kind = Kind::TypeModel;
            *name = written;
            // Collects the servers of that type or model for enter(). Hosts that are not servers
            // are left out without a message.
            for (int i = 0; i < clusterConfCopy.hostCount && clusterConfCopy.hosts != nullptr;
                 i++) {
                const HostConf &h = clusterConfCopy.hosts[i];
                const char *attr = *selector == PTILE_MODEL ? h.hostModel : h.hostType;
                if (h.isServer != 0 && attr != nullptr && strcmp(attr, written) == 0)
                    scratch_.push_back(&h);
            }
        }
        // The record's name buffer holds 63 characters: a longer name cannot be kept whole.
        if (name->size() > BATCH_HOST_NAME_MAX) {
            report(LOG_ERR,
                   "%s: File %s at line %d: Host name <%s> is longer than 63 characters; "
                   "ignoring line",
                   name->c_str());
            // The hosts collected for the refused name are dropped with it.
            scratch_.clear();
            return false;
        }
        return true;
    }

    // INT_MAX stands for both an empty column and a refused value, so callers cannot tell them
    // apart; only the refused value is reported.
    int intValue(Fixed f, int upper)
    {
        const char *v = value(f);
        if (!given(v))
            return INT_MAX;
        const int n = parseIntBounded_(v, upper, -1);
        if (n == INT_MAX)
            report(LOG_ERR, "%s: File %s at line %d: Invalid value <%s> for key <%s>; ignored.", v,
                   kFixedKeys[f]);
        return n;
    }

    void windows()
    {
        // Both columns fill the same field. DISPATCH_WINDOW is handled second, so when both are
        // given its result replaces that of RUN_WINDOW.
        for (Fixed f : {RUN_WINDOW, DISPATCH_WINDOW}) {
            const char *v = value(f);
            if (!given(v))
                continue;
            char *w = validWindow(v, file_, lineNo_, "Host");
            free(record_.windows);
            record_.windows = w;
            // The error is moved to qzberrno and qzerrno is cleared, so the next window is not
            // blamed for it.
            if (qzerrno == 68) {
                qzerrno = 0;
                qzberrno = kConfError;
            }
        }
    }

    bool thresholds()
    {
        // No load indices means no arrays to fill, which is not an error.
        if (nIdx_ <= 0)
            return true;
        const size_t bytes = static_cast<size_t>(nIdx_) * sizeof(float);
        record_.loadSched = static_cast<float *>(malloc(bytes));
        record_.loadStop = static_cast<float *>(malloc(bytes));
        if (record_.loadSched == nullptr || record_.loadStop == nullptr) {
            bconf::noMemory(kRoutine, "malloc", bytes);
            return false;
        }
        getThresh(info_, keys_.data(), record_.loadSched, record_.loadStop, file_, lineNo_,
                  " in section Host ending");
        // Set once both arrays exist and are filled, so the count never promises more than is
        // there.
        record_.numLoadIndices = nIdx_;
        return true;
    }

    // The factor belongs to the host's model. NO_THRESHOLD means that the host has no model or the
    // model is not in the list, and enter() then uses the factor of the line.
    float cpuFactorOf(const HostConf *h) const
    {
        for (int m = 0; h->hostModel != nullptr && m < info_->nModels && m < QZ_MAXMODELS; m++)
            if (strcmp(info_->hostModels[m], h->hostModel) == 0)
                return info_->cpuFactors[m];
        return NO_THRESHOLD;
    }

    // True means go on with the next line, even when this one was refused. False is returned only
    // when the line could not be stored and reading must stop.
    bool oneLine(const char *line)
    {
        if (keyTableReadValues_(keys_.data(), line) != 0) {
            report(LOG_ERR,
                   "%s: File %s at line %d: Values do not match keys in Host section; ignoring "
                   "line");
            return true;
        }
        const char *written = value(HOST_NAME);
        if (written == nullptr || written[0] == '\0') {
            report(LOG_ERR,
                   "%s: File %s at line %d: Invalid host/type/model name <%s>; ignoring line",
                   written != nullptr ? written : "");
            return true;
        }
        std::string name;
        Kind kind;
        int selector = 0;
        // Emptied for each line, because resolve() only appends to it.
        scratch_.clear();
        if (!resolve(written, &name, &kind, &selector))
            return true;
        // The resolved name is compared, so two aliases of one host count as the same. A name
        // stays taken even if its line is refused further on.
        if (!seen_.insert(name)) {
            report(LOG_ERR,
                   "%s: File %s at line %d: Host name <%s> multiply specified; ignoring "
                   "line",
                   written);
            return true;
        }
        const char *mxj = value(MXJ);
        // "!" is stored as -1, distinct from INT_MAX, which intValue() returns for an empty or
        // refused column.
        if (given(mxj) && strcmp(mxj, "!") == 0) {
            record_.mxj = -1;
        } else {
            record_.mxj = intValue(MXJ, INT_MAX);
            // A slot value on a type or model line is also registered under the type or model name
            // itself, in addition to the hosts it is applied to.
            if (kind == Kind::TypeModel && given(mxj)) {
                predefinedPtile p{const_cast<char *>(written), record_.mxj};
                handlePredefinedPtile(&p, PTILE_ADD, selector);
            }
        }
        record_.jlPerUser = intValue(JLU, INT_MAX);
        // The default line also sets the general job limit here, and the exit rate below, apart
        // from the record that enter() hands on.
        if (kind == Kind::Default)
            setDefaultHostJobLimit(record_.jlPerUser);
        windows();
        if (const char *v = value(CHKPNT); given(v)) {
            // Only the exact text "C" is accepted; with anything else the field keeps its initial
            // value.
            if (strcmp(v, "C") == 0)
                record_.chkpnt = -2;
            else
                report(LOG_ERR, "%s: File %s at line %d: Invalid value <%s> for key <%s>", v,
                       "CHKPNT");
        }
        if (const char *v = value(MIG); given(v)) {
            record_.migThreshold = parseIntBounded_(v, kMigMax, -1);
            // The refused value stays INT_MAX, and the rest of the line is still used.
            if (record_.migThreshold == INT_MAX)
                report(LOG_ERR,
                       "%s: File %s at line %d: Invalid value <%s> for key <%s>; no MIG "
                       "threshold is assumed",
                       v, "MIG");
        }
        if (const char *v = value(EXIT_RATE); given(v)) {
            record_.exitRate = parseFloatBounded_(v, NO_THRESHOLD, 0.0f);
            if (record_.exitRate == NO_THRESHOLD)
                report(LOG_ERR,
                       "%s: File %s at line %d: Invalid value <%s> for key <%s>; no job exit "
                       "rate threshold is assumed",
                       v, "EXIT_RATE");
        }
        if (kind == Kind::Default)
            setDefaultHostExitRate(record_.exitRate);
        if (!thresholds())
            return false;
        return enter(name, kind, written);
    }

    // Turns one line into records: picks the hosts, keeps the default record if this is the
    // default line, adds record_ once per host, and finally registers a type or model under its
    // own name.
    bool enter(const std::string &name, Kind kind, const char *written)
    {
        std::vector<const HostConf *> hosts;
        int replace = 1;
        bool alone = false;
        if (!checks_) {
            // Without checks no type or model line is taken, so nothing asks explicit_.
            alone = true;
        } else if (kind == Kind::Default) {
            for (int i = 0; i < clusterConfCopy.hostCount && clusterConfCopy.hosts != nullptr; i++)
                if (clusterConfCopy.hosts[i].isServer != 0)
                    hosts.push_back(&clusterConfCopy.hosts[i]);
            // The default line passes 0 to addBatchHost where the other lines pass 1.
            replace = 0;
        } else if (kind == Kind::TypeModel) {
            hosts = scratch_;
        } else {
            const HostConf *found = nullptr;
            // Names are compared without their domain, and the first match is used.
            for (int i = 0; i < clusterConfCopy.hostCount && clusterConfCopy.hosts != nullptr; i++)
                if (hostNameEqNoDomain_(clusterConfCopy.hosts[i].hostName, name.c_str())) {
                    found = &clusterConfCopy.hosts[i];
                    break;
                }
            if (found == nullptr || found->isServer == 0) {
                report(LOG_ERR,
                       found == nullptr
                           ? "%s: File %s at line %d: Can't find the information of host <%s>"
                           : "%s: File %s at line %d: Host <%s> is not a server;ignoring",
                       name.c_str());
                // The line is dropped but reading goes on, as with other faulty lines.
                return true;
            }
            hosts.push_back(found);
            // Remembered so that a later type or model line passes over this host. Lower case is
            // used here and at the lookup, so spelling does not matter.
            explicit_.insert(lowered(found->hostName));
        }
        if (kind == Kind::Default) {
            // seen_ knows only the names of this section. When more sections are read, this call
            // tells whether an earlier one already gave the default line.
            if ((options_ & READOPT_MORE_HOST_SECTIONS) &&
                assignHostDefaultValue(nullptr, 0) == 0) {
                report(LOG_ERR,
                       "%s: File %s at line %d: Host name <%s> multiply specified; ignoring line",
                       "default");
                return true;
            }
            record_.hostName = bconf::heapCopy(name);
            if (record_.hostName == nullptr || assignHostDefaultValue(&record_, 1) != 0) {
                // Only the failed copy is reported here; a failure of assignHostDefaultValue just
                // ends the reading.
                if (record_.hostName == nullptr)
                    bconf::noMemory(kRoutine, "malloc", name.size() + 1);
                return false;
            }
        }
        if (alone) {
            free(record_.hostName);
            record_.hostName = bconf::heapCopy(name);
            if (record_.hostName == nullptr) {
                bconf::noMemory(kRoutine, "malloc", name.size() + 1);
                return false;
            }
            // There is no cluster host to go with the record, hence the null.
            if (!addBatchHost(&record_, nullptr, replace))
                return false;
        }
        // Kept because the loop overwrites cpuFactor for each host. Otherwise a host without a
        // known model would get the factor of the host before it.
        const float lineFactor = record_.cpuFactor;
        for (const HostConf *h : hosts) {
            // A host with a line of its own keeps it: if hostA is listed first and its model
            // afterwards, the model's values reach the other hosts only.
            if (kind == Kind::TypeModel && explicit_.count(lowered(h->hostName)) != 0)
                continue;
            // The same record serves every host, with just the name and CPU factor exchanged.
            free(record_.hostName);
            record_.hostName = putstr_(h->hostName);
            if (record_.hostName == nullptr) {
                bconf::noMemory(kRoutine, "malloc", strlen(h->hostName) + 1);
                return false;
            }
            const float factor = cpuFactorOf(h);
            record_.cpuFactor = factor != NO_THRESHOLD ? factor : lineFactor;
            if (!addBatchHost(&record_, h, replace))
                return false;
        }
        // Restored so that the type or model record below carries the line's own factor and not
        // that of the last host.
        record_.cpuFactor = lineFactor;
        if (kind == Kind::TypeModel) {
            free(record_.hostName);
            record_.hostName = putstr_(written);
            predefinedThreshold t{const_cast<char *>(written), &record_};
            // Other failures are let pass; only a lack of memory stops the section.
            if (predefinedThresholdTypeModel(&t, TM_ADD, nullptr, nullptr) < 0 &&
                qzberrno == QZBE_NO_MEM)
                return false;
        }
        return true;
    }

    ConfHandle *conf_;
    const char *file_;
    int *lineNo_;
    const qzInfo *info_;
    int options_;
    // The mark of a later section alone asks for no checks against the cluster.
    bool checks_;
    int nIdx_ = 0;
    std::vector<ConfKeyRow> keys_;
    hostConfEnt record_;
    // Resolved names of this section; the first line for a name wins.
    NameSet seen_;
    // Lower-case names of hosts that had a line of their own, asked only by type and model lines.
    std::unordered_set<std::string> explicit_;
    // Servers matched by the current type or model line. These point into clusterConfCopy.hosts,
    // which must not be moved while a line is handled.
    std::vector<const HostConf *> scratch_;
};

} // namespace

extern "C" {

int do_BatchHosts(ConfHandle *conf, const char *fileName, int *lineNo, const qzInfo *sharedInfo,
                  int options)
{
    // A null argument gives the same 0 as a refused header, without a message.
    if (conf == nullptr || lineNo == nullptr || sharedInfo == nullptr)
        return 0;
    try {
        HostSection section(conf, fileName != nullptr ? fileName : "", lineNo, sharedInfo, options);
        return section.read();
    } catch (const std::bad_alloc &) {
        // The containers here may throw, and the exception must not cross the C interface. The
        // section is already destroyed at this point, so its record and key values have been
        // released.
        qz_logMsg(LOG_ERR, "%s: %s() failed, %m.", fileName != nullptr ? fileName : "", "malloc");
        qzberrno = QZBE_NO_MEM;
        return 0;
    }
}

} // extern "C"
