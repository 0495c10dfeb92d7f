// The qzb.queues reader: the section loop, the Queue section's key table, and the checks of its
// keys in the order they depend on each other.
#include "batch/conf/queuefile.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "base/conf/hostsection.h"
#include "base/conf/sections.h"
#include "base/runtime/log.h"
#include "base/runtime/util.h"
#include "batch/api/qzberr.h"
#include "batch/conf/confutil.h"
#include "batch/conf/hvalues.h"
#include "batch/conf/loadfirstinfo.h"
#include "batch/conf/memberlists.h"
#include "batch/conf/neghosts.h"
#include "batch/conf/queueattrs.h"
#include "batch/conf/queuekeys.h"
#include "batch/conf/queuelimits.h"
#include "batch/conf/queuelists.h"

using namespace bqueue;

namespace
{

// Reads a queue configuration from an open handle into the shared record queueConfRecord, which is
// also the result. readQueueFile checks the inputs, fills in default users and hosts if needed,
// and walks the Begin lines. Each Queue section goes through do_Queues to readSection, which
// collects the values in a KeyTable, checks them into a record and hands that to addQueue. After
// the last section the collected records pass the PREEMPTION check and are copied into one array.
// Because the working tables and the result are shared, reads must not overlap, and a new read
// releases the contents of the previous result.
constexpr const char *kReader = "qzb_readqueue";
constexpr int kNoResult = 97;

// The section's key table: load-index rows, then the fixed keys; values freed on every path.
class KeyTable
{
  public:
    // info must not be null; a negative index count is taken as 0.
    explicit KeyTable(const qzInfo *info) : indices_(info->numIndices > 0 ? info->numIndices : 0)
    {
        // The extra row keeps its null key and closes the table. With 11 indices, rows 0 to 10
        // hold the thresholds and the fixed keys start at row 11. The size is final here, so the
        // pointers given out by rows() stay valid.
        rows_.assign(static_cast<size_t>(indices_) + kNumQueueKeys + 1,
                     ConfKeyRow{nullptr, nullptr, -1});
        initLoadIndexKeys_(rows_.data(), indices_, indices_, info);
        // A horizontal section has no columns: every threshold row counts as present.
        for (int i = 0; i < indices_; i++)
            rows_[static_cast<size_t>(i)].position = 0;
        for (size_t i = 0; i < kNumQueueKeys; i++)
            rows_[static_cast<size_t>(indices_) + i] = ConfKeyRow{kQueueKeys[i], nullptr, -1};
    }
    ~KeyTable() { keyTableFreeValues_(rows_.data()); }
    // A copy would hold the same value pointers, and both destructors would free them.
    KeyTable(const KeyTable &) = delete;
    KeyTable &operator=(const KeyTable &) = delete;
    ConfKeyRow *rows() { return rows_.data(); }
    int indices() const { return indices_; }

  private:
    int indices_;
    std::vector<ConfKeyRow> rows_;
};

// Ends a read for good: drops the working tables and the result's contents, and returns null so
// that callers can return it directly.
queueConf *fatal()
{
    qzberrno = kNoResult;
    releaseQueueWork(1);
    releaseQueueConf(queueConfRecord, 0);
    return nullptr;
}

// Returns non-zero only when addQueue has taken the queue; 0 covers every refusal, with the reason
// in the log and in qzberrno.
int readSection(ConfHandle *conf, const char *fileName, int *lineNo, const qzInfo *qzinfo,
                int options)
{
    if (conf == nullptr || lineNo == nullptr || qzinfo == nullptr)
        return 0;
    const char *file = fileName != nullptr ? fileName : "";
    KeyTable table(qzinfo);
    const char *line = confGetNextLine_(conf, lineNo, 1);
    if (line == nullptr) {
        qz_logMsg(LOG_ERR, "%s: File %s at line %d, premature EOF", kRoutine, file, *lineNo);
        qzberrno = kConfError;
        return 0;
    }
    if (checkSectionEnd_(line, file, lineNo, "Queue")) {
        qz_logMsg(LOG_WARNING, "%s: File %s at line %d: Empty %s section", kRoutine, file, *lineNo,
                  "queue");
        qzberrno = kConfError;
        return 0;
    }
    // A horizontal section has "key = value" lines, so a first line without "=" is taken as a row
    // of column names. The rest has to be skipped, or the section loop would go on in the middle
    // of it.
    if (strchr(line, '=') == nullptr) {
        qz_logMsg(LOG_ERR,
                  "%s: File %s at line %d: Vertical Queue section not implented yet; use "
                  "horizontal format; ignoring section",
                  kRoutine, file, *lineNo);
        qzberrno = kConfError;
        doSkipSection_conf(conf, lineNo, file, "Queue");
        return 0;
    }
    // The line already read is passed along, since it holds the first key.
    if (readHvalues_conf(table.rows(), line, conf, file, lineNo, 0, "Queue") < 0) {
        // This code must reach readQueueFile unchanged, because there it decides between ending
        // the read and going on.
        if (qzberrno == QZBE_NO_MEM)
            return 0;
        qz_logMsg(LOG_ERR, "%s: File %s at line %d: Incorrect section; ignoring this Queue section",
                  kRoutine, file, *lineNo);
        qzberrno = kConfError;
        return 0;
    }
    queueInfoEnt record;
    initQueueRecord(&record);
    QCtx ctx{&record, file, lineNo, table.rows(), table.indices(), qzinfo, options};
    bool kept = false;
    try {
        kept = checkQueueKeys(ctx);
    } catch (const std::bad_alloc &) {
        // The record is a plain structure without a destructor, so its texts must be released by
        // hand before the exception goes on to do_Queues.
        releaseQueueRecord(&record);
        throw;
    }
    if (!kept) {
        releaseQueueRecord(&record);
        return 0;
    }
    // addQueue releases the record itself when it fails.
    return addQueue(&record, file, *lineNo);
}

queueConf *readQueueFile(ConfHandle *conf, const qzInfo *qzinfo, int options,
                         const readerClusterList *sharedConf, const ClusterConf *clusterConf)
{
    // Cleared first, so that a later value belongs to this read.
    qzberrno = 0;
    if (qzinfo == nullptr) {
        qz_logMsg(LOG_ERR, "%s: %s is Null", kReader, "qzinfo");
        qzberrno = kNoResult;
        return nullptr;
    }
    // With options 0 the cluster, user and host data are not required, and the next checks are
    // skipped too.
    if (options != 0 && sharedConf == nullptr) {
        qz_logMsg(LOG_ERR, "%s: %s is Null", kReader, "sharedConf");
        qzberrno = kNoResult;
        return nullptr;
    }
    // A missing user configuration is logged but not fatal; the read stops only if the defaults
    // can't be set up. The host configuration below follows the same rule.
    if (options != 0 && userConfRecord == nullptr) {
        qz_logMsg(LOG_ERR, "%s: %s is Null", kReader, "uConf");
        if (setDefaultUser() != 0) {
            qz_logMsg(LOG_ERR, "%s: %s() failed.", kReader, "setDefaultUser");
            qzberrno = kNoResult;
            return nullptr;
        }
    }
    if (options != 0 && hostConfRecord == nullptr) {
        qz_logMsg(LOG_ERR, "%s: %s is Null", kReader, "hConf");
        if (setDefaultHost(qzinfo) != 0) {
            qz_logMsg(LOG_ERR, "%s: %s() failed.", kReader, "setDefaultHost");
            qzberrno = kNoResult;
            return nullptr;
        }
    }
    // The sections are read with the index information prepared here, not with qzinfo itself.
    LoadFirstInfo info;
    if (!info.make(qzinfo, kReader)) {
        qzberrno = kNoResult;
        return nullptr;
    }
    // A NULL cluster input with options 0 reads as an empty one.
    clusterList = sharedConf != nullptr ? *sharedConf : readerClusterList{};
    clusterConfCopy = clusterConf != nullptr ? *clusterConf : ClusterConf{};
    if (conf == nullptr || conf->file == nullptr) {
        qz_logMsg(LOG_ERR, "%s: %s is Null", kReader, conf == nullptr ? "conf" : "confhandle");
        qzberrno = kNoResult;
        return nullptr;
    }
    if (queueConfRecord != nullptr) {
        // The record itself stays in use below; only its old contents go.
        releaseQueueConf(queueConfRecord, 1);
    } else {
        // Zeroed, so a read that finds no queue returns a record with no queues.
        queueConfRecord = static_cast<queueConf *>(calloc(1, sizeof(queueConf)));
        if (queueConfRecord == nullptr) {
            qz_logMsg(LOG_ERR, "%s: %s(%d) failed, %m.", kReader, "malloc",
                      static_cast<int>(sizeof(queueConf)));
            qzberrno = kNoResult;
            return nullptr;
        }
    }
    releaseQueueWork(0);
    clearFastestHost();
    const char *file = conf->file->fileName != nullptr ? conf->file->fileName : "";
    // Goes back to the start, so a handle that has been read before can be read again.
    conf->file->cur = conf->file->root;
    conf->file->lineIdx = 0;
    int lineNo = 0;
    bool anyQueue = false;
    for (;;) {
        const char *begin = confGetBeginLine_(conf, &lineNo);
        if (begin == nullptr)
            break;
        const std::vector<std::string> w = bconf::words(begin);
        if (w.empty()) {
            qz_logMsg(LOG_ERR,
                      "%s: File %s at line %d: Section name expected after Begin; ignoring "
                      "section",
                      kReader, file, lineNo);
            qzberrno = kConfError;
            doSkipSection_conf(conf, &lineNo, file, "unknown");
            continue;
        }
        if (!bconf::equalsNoCase(w[0].c_str(), "Queue")) {
            qz_logMsg(LOG_ERR,
                      "%s: File %s at line %d: Invalid section name <%s>; ignoring section",
                      kReader, file, lineNo, w[0].c_str());
            qzberrno = kConfError;
            doSkipSection_conf(conf, &lineNo, file, w[0].c_str());
            continue;
        }
        if (do_Queues(conf, file, &lineNo, &info.info, options)) {
            anyQueue = true;
            continue;
        }
        // Only lack of memory ends the read. Any other failed section is passed over, and since
        // later successes don't clear qzberrno, a usable result can come back with kConfError set.
        if (qzberrno == QZBE_NO_MEM)
            return fatal();
        qzberrno = kConfError;
    }
    if (!anyQueue) {
        qz_logMsg(LOG_ERR, "%s: Queue section missing or invalid.", kReader);
        qzberrno = kConfError;
    }
    queueConf *out = queueConfRecord;
    if (numQueues > 0) {
        const size_t bytes = static_cast<size_t>(numQueues) * sizeof(queueInfoEnt);
        auto *array = static_cast<queueInfoEnt *>(malloc(bytes));
        if (array == nullptr) {
            qz_logMsg(LOG_ERR, "%s: %s(%d) failed, %m.", kReader, "malloc",
                      static_cast<int>(bytes));
            qzberrno = kNoResult;
            // The array was never filled, so the texts still belong to the working table and are
            // released with it.
            releaseQueueWork(1);
            out->numQueues = 0;
            return nullptr;
        }
        // PREEMPTION is checked only now because a list may name a queue that stands later in the
        // file.
        for (int i = 0; i < numQueues; i++) {
            initQueueRecord(&array[i]);
            // Must come before the copy: it frees and replaces the preemption text, and a record
            // copied earlier would keep the old pointer. The result is not needed, as a queue with
            // a bad list stays, only without its PREEMPTION.
            checkPreemptQueues(queueTable[i]);
            array[i] = *queueTable[i];
        }
        out->queues = array;
        out->numQueues = numQueues;
        // The result alone owns the queues' texts from here on.
        releaseQueueWork(0);
    }
    return out;
}

} // namespace

extern "C" {

// Memory that runs out inside a container ends the reading like any other allocation failure.
int do_Queues(ConfHandle *conf, const char *fileName, int *lineNo, const qzInfo *qzinfo,
              int options)
{
    try {
        return readSection(conf, fileName, lineNo, qzinfo, options);
    } catch (const std::bad_alloc &) {
        // The 0 returned here looks like a refused section, and readQueueFile tells the two apart
        // by qzberrno.
        bconf::noMemoryCall(kRoutine, "malloc");
        return 0;
    }
}

queueConf *qzb_readqueue(ConfHandle *conf, const qzInfo *qzinfo, int options,
                         const readerClusterList *sharedConf, const ClusterConf *clusterConf)
{
    // Catches what is thrown outside the sections, such as while splitting a Begin line.
    try {
        return readQueueFile(conf, qzinfo, options, sharedConf, clusterConf);
    } catch (const std::bad_alloc &) {
        bconf::noMemoryCall(kReader, "malloc");
        return fatal();
    }
}

} // extern "C"
