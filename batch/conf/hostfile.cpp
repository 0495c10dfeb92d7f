// The qzb.hosts reader: the section loop over host, hostgroup, ComputeUnit and hostpartition
// sections, and the host configuration it returns.
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/conf/cputime.h"
#include "base/conf/sections.h"
#include "base/runtime/log.h"
#include "batch/api/qzberr.h"
#include "batch/conf/batchhosts.h"
#include "batch/conf/computeunit.h"
#include "batch/conf/confutil.h"
#include "batch/conf/filereaders.h"
#include "batch/conf/loadfirstinfo.h"
#include "batch/conf/groupsection.h"
#include "batch/conf/hostdefaults.h"
#include "batch/conf/hostpart.h"
#include "batch/conf/neghosts.h"

namespace
{

// Reads the host configuration in one pass and hands back the shared record hostConfRecord.
// qzb_readhost clears what an earlier read left, checks its arguments and prepares the tables,
// then rewinds the handle and sends each Begin line to a section reader chosen by name. The
// readers fill global tables, which are copied into the record at the end. A nameless or unknown
// section sets qzberrno and is skipped, while running out of memory in a section or in the final
// copy ends in fatal(), which releases the work and returns null.
constexpr const char *kRoutine = "qzb_readhost";
constexpr int kConfError = 98;
constexpr int kNoResult = 97;

// Times one section reader call when the timing level asks for it.
class SectionTimer
{
  public:
    // The label pointer is kept, not copied, so the text must outlive the timer; the string
    // literals passed in this reader do.
    explicit SectionTimer(const char *label) : label_(label)
    {
        if (LogClassBits[1] > 1) {
            start_ = std::chrono::steady_clock::now();
            processCpuMs_(&user_, &sys_);
        }
    }
    ~SectionTimer()
    {
        // Repeats the constructor's level test, because the start values were taken only when the
        // level was above 1.
        if (LogClassBits[1] <= 1)
            return;
        double user = 0, sys = 0;
        processCpuMs_(&user, &sys);
        const double real =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start_)
                .count();
        qz_logMsg(LOG_INFO, "L%d %s rtime %.2f ms, utime %.2f ms, stime %.2f ms", 1, label_, real,
                  user - user_, sys - sys_);
    }
    // A copy would log the same call a second time when it was destroyed.
    SectionTimer(const SectionTimer &) = delete;
    SectionTimer &operator=(const SectionTimer &) = delete;

  private:
    const char *label_;
    std::chrono::steady_clock::time_point start_;
    double user_ = 0, sys_ = 0;
};

// Replaces the code of the failed call with 97 and returns null, so a caller can end the read with
// a plain return of this call.
hostConf *fatal()
{
    qzberrno = kNoResult;
    releaseHostWork(1);
    releaseHostConf(hostConfRecord, 0);
    return nullptr;
}

} // namespace

extern "C" {

hostConf *qzb_readhost(ConfHandle *conf, const qzInfo *sharedInfo, int options,
                       const ClusterConf *clusterConf)
{
    // State from an earlier read is cleared before the arguments are checked, so a refused call
    // clears it too.
    qzberrno = 0;
    condenseSeen = 0;
    clusterList = readerClusterList{};
    assignHostDefaultValue(nullptr, 1);
    resetHostDefaults();
    resetCU_members();
    if (sharedInfo == nullptr) {
        qz_logMsg(LOG_ERR, "%s: %s is Null", kRoutine, "qzinfo");
        qzberrno = kNoResult;
        return nullptr;
    }
    // With options 0 a null clusterConf is accepted, and an empty ClusterConf takes its place
    // further down.
    if (options != 0 && clusterConf == nullptr) {
        qz_logMsg(LOG_ERR, "%s: %s is Null", kRoutine, "clusterConf");
        // A read that gives no result always says why.
        qzberrno = kNoResult;
        return nullptr;
    }
    if (options != 0 && userConfRecord == nullptr) {
        qz_logMsg(LOG_INFO, "%s: default user will be used.", kRoutine);
        if (setDefaultUser() != 0) {
            qz_logMsg(LOG_ERR, "%s: %s() failed.", kRoutine, "setDefaultUser");
            return nullptr;
        }
    }
    // Lives in this frame for the whole loop, because do_BatchHosts gets a pointer into it.
    LoadFirstInfo info;
    if (!info.make(sharedInfo, kRoutine)) {
        qzberrno = kNoResult;
        return nullptr;
    }
    clusterConfCopy = clusterConf != nullptr ? *clusterConf : ClusterConf{};
    if (conf == nullptr || conf->file == nullptr) {
        qz_logMsg(LOG_ERR, "%s: %s is Null", kRoutine, conf == nullptr ? "conf" : "confhandle");
        qzberrno = kNoResult;
        return nullptr;
    }
    if (handleHostMem() != 0) {
        qzberrno = kNoResult;
        return nullptr;
    }
    const char *file = conf->file->fileName != nullptr ? conf->file->fileName : "";
    // Puts the handle back at the root, so a handle that was read before starts over.
    conf->file->cur = conf->file->root;
    conf->file->lineIdx = 0;
    int lineNo = 0;
    int hostSections = 0;
    for (;;) {
        const char *begin = confGetBeginLine_(conf, &lineNo);
        if (begin == nullptr)
            break;
        char *cursor = const_cast<char *>(begin);
        const std::string name = [&] {
            const std::vector<std::string> w = bconf::words(cursor);
            return w.empty() ? std::string() : w[0];
        }();
        int taken = 1;
        if (name.empty()) {
            qz_logMsg(LOG_ERR,
                      "%s: File %s at line %d: Section name expected after Begin; ignoring "
                      "section",
                      kRoutine, file, lineNo);
            qzberrno = kConfError;
            doSkipSection_conf(conf, &lineNo, file, "unknown");
            continue;
        }
        if (bconf::equalsNoCase(name.c_str(), "host")) {
            SectionTimer t("qzb_readhost/do_Hosts");
            // Only sections that were taken count. If the first host section is refused, the
            // second still gets the plain options; after one success, later ones carry
            // READOPT_MORE_HOST_SECTIONS.
            const int opts = hostSections > 0 ? options | READOPT_MORE_HOST_SECTIONS : options;
            taken = do_BatchHosts(conf, file, &lineNo, &info.info, opts);
            if (taken)
                hostSections++;
        } else if (bconf::equalsNoCase(name.c_str(), "hostgroup")) {
            SectionTimer t("qzb_readhost/do_Groups");
            taken = do_Groups(hostGroupTable, conf, file, &lineNo, &numHostGroups, options);
        } else if (bconf::equalsNoCase(name.c_str(), "ComputeUnit")) {
            SectionTimer t("qzb_readhost/do_CUs");
            // Compute units share the table and the count of the host groups; the added option bit
            // tells do_Groups which kind of section it is reading.
            taken = do_Groups(hostGroupTable, conf, file, &lineNo, &numHostGroups,
                              options | READOPT_COMPUTE_UNIT);
        } else if (bconf::equalsNoCase(name.c_str(), "hostpartition")) {
            taken = do_hPartition(conf, file, &lineNo, options);
        } else {
            qz_logMsg(LOG_ERR,
                      "%s: File %s at line %d: Invalid section name <%s>; ignoring section",
                      kRoutine, file, lineNo, name.c_str());
            qzberrno = kConfError;
            doSkipSection_conf(conf, &lineNo, file, name.c_str());
            continue;
        }
        // A section refused for its content leaves another code, and the loop goes on to the next
        // Begin line. Lost memory ends the read.
        if (!taken && qzberrno == QZBE_NO_MEM)
            return fatal();
    }
    // This does not stop the read: the groups and partitions found are still returned, with
    // qzberrno set to 98. A non-null result therefore does not mean that the file had no errors.
    if (hostSections == 0) {
        qz_logMsg(LOG_ERR, "%s: Host section missing or invalid.", kRoutine);
        qzberrno = kConfError;
    }
    hostConf *out = hostConfRecord;
    // The copies stop at the first one that fails, and fatal() then releases the record along with
    // those already made.
    if (!bconf::copyEntries(&out->hosts, &out->numHosts, hostTable, numHosts, kRoutine) ||
        !bconf::copyEntries(&out->hostGroups, &out->numHostGroups, hostGroupTable, numHostGroups,
                            kRoutine) ||
        !bconf::copyEntries(&out->hostParts, &out->numHostParts, hostPartTable, numHostParts,
                            kRoutine))
        return fatal();
    return out;
}

} // extern "C"
