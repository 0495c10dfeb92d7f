// The configuration from the master: the "lim" log opened for the fetch, the fetch itself over
// LIM request 19 (filling only what this host leaves unset), and the parameter listing as
// name and value lists with their index, printing and sorting.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>

#include "base/net/channel.h"
#include "base/wire/framing.h"
#include "base/lim/limclient.h"
#include "base/lim/limquery.h"
#include "base/env/confnet.h"
#include "base/env/confstate.h"
#include "base/lim/masterconf.h"
#include "base/runtime/errors.h"
#include "base/runtime/lines.h"
#include "base/runtime/log.h"
#include "base/runtime/util.h"

namespace
{

constexpr int kNoMasterConf = 109;    // "no master list or server hosts, or no answer"
constexpr int kNoAvuMasterConf = 116; // the same on an orchestrator daemon
constexpr int kIndexBuckets = 277;
constexpr int kSortChunk = 100;
constexpr int kDebugToStderr = 2;
// The wait between two fetch attempts, in milliseconds. It is not a constant because
// setMasterConfRetryDelay_ changes it for the whole process.
int retryDelayMs = 10000;

// A row that exists but holds an empty text counts as unset, the same as a row that was not found.
bool hasText(const ConfParamRow *row)
{
    return row != nullptr && row->value != nullptr && row->value[0] != '\0';
}

// The value must be exactly one letter: "N" and "n" match, while "NO" and "no" do not.
bool isLetterN(const char *value)
{
    return value != nullptr && (value[0] == 'N' || value[0] == 'n') && value[1] == '\0';
}

// The orchestrator's value wins while it is enabled, the workload manager's otherwise; the set
// side is copied to the unset one.
void reconcile(ConfParamRow *avu, ConfParamRow *qzm)
{
    // readlimconfenv passes lookup results straight in, so either row may be null. With one side
    // missing there is nothing to bring into line.
    if (avu == nullptr || qzm == nullptr)
        return;
    if (avuEnabled)
        syncStrValue_(&qzm->value, &avu->value);
    else
        syncStrValue_(&avu->value, &qzm->value);
}

// The same code answers both a missing master list and a fetch that never succeeded, so qzerrno
// alone does not tell a caller which of the two happened.
int noMasterError()
{
    return avuEnabled && isAVUDaemonMode_() ? kNoAvuMasterConf : kNoMasterConf;
}

// The reply's texts, released with its codec and header on every path.
struct ConfReply {
    limConfReply rec{};
    QZMHeader hdr{};
    ~ConfReply() { xdr_freeRecord(xdrCodecOf<xdr_limConfReply>, &rec, &hdr); }
};

// One line of the master's text applied to the unset rows; 0, or the line's error.
int applyLine(char *line, ConfParamRow *tableA, ConfParamRow *tableB)
{
    char *key = nullptr;
    char *value = nullptr;
    // The error of a malformed line is taken from qzerrno. The caller notes it and goes on with
    // the next line.
    if (splitKeyValueLine_(line, &key, &value) != 0)
        return qzerrno;
    // The flag is only cleared here, never set. A text without this key, or with "Y", leaves it as
    // it was before the fetch, and readlimconfenv compares it once all lines are applied.
    if (strcmp(key, "QZM_ENABLE_AVU") == 0 && isLetterN(value))
        masterAvuEnabled = 0;
    // The same pair is offered to both tables. A zero result is taken as lack of memory, and when
    // tableA fails tableB is not tried.
    if (!confParamSetIfUnset_(key, value, tableA, 0) ||
        !confParamSetIfUnset_(key, value, tableB, 0))
        return QZE_NO_MEM;
    return 0;
}

void logMismatch()
{
    // The first word and the final letter follow the master, the second word follows this host.
    // With the master on and the host off it reads "has enabled AVU", "cannot disable AVU" and
    // QZM_ENABLE_AVU=Y.
    qz_logMsg(LOG_ERR,
              "readlimconfenv(): The administrator has %s AVU for this cluster. You cannot %s AVU "
              "on a compute host only. Modify QZM_ENABLE_AVU in qzm.conf on this host to match "
              "what is set on the master host for this cluster (QZM_ENABLE_AVU=%s).",
              masterAvuEnabled ? "enabled" : "disabled", avuEnabled ? "enable" : "disable",
              masterAvuEnabled ? "Y" : "N");
}

// The position must be one of the row constants of baseConfParams. The result is the row's own
// text, null while the row is unset, and it must not be kept across a change of that row.
const char *valueAt(int pos)
{
    return baseConfParams[pos].value;
}

void printEntry(const PKVP *entry)
{
    // Null texts print as empty ones, since handing a null pointer to %s is undefined.
    printf("\t%s = %s\n", entry->name != nullptr ? entry->name : "",
           entry->value != nullptr ? entry->value : "");
}

int sortCompare(const void *a, const void *b)
{
    // qsort passes pointers to the array's elements, and these are themselves PKVP pointers, hence
    // the double indirection. The casts only drop the const that comparePKVPByName_ does not
    // accept.
    return comparePKVPByName_(const_cast<PKVP **>(static_cast<PKVP *const *>(a)),
                              const_cast<PKVP **>(static_cast<PKVP *const *>(b)));
}

} // namespace

extern "C" {

void setMasterConfRetryDelay_(int ms)
{
    // A negative delay is stored as 0.
    retryDelayMs = ms >= 0 ? ms : 0;
}

void openLimConfLog_(void)
{
    // Daemon mode alone is not enough, the orchestrator must be enabled as well. The result picks
    // both the directory row and the mask row, so the two come from the same side.
    const bool daemon = avuEnabled && isAVUDaemonMode_();
    const int dirPos = daemon ? AVU_LOGDIR : QZM_LOGDIR;
    // The environment variable has the same name as the parameter row it overrides.
    const char *envDir = getenv(baseConfParams[dirPos].name);

    // These three pairs must be brought into line before the reads below, which look only at the
    // AVU_ rows even when the workload manager is in charge.
    reconcile(&baseConfParams[AVU_DEBUG_LIM], &baseConfParams[QZM_DEBUG_LIM]);
    reconcile(&baseConfParams[AVU_TIME_LIM], &baseConfParams[QZM_TIME_LIM]);
    reconcile(&baseConfParams[AVU_LIM_DEBUG], &baseConfParams[QZM_LIM_DEBUG]);
    parseLogClasses_(valueAt(AVU_DEBUG_LIM), valueAt(AVU_TIME_LIM));

    const char *mask = valueAt(daemon ? AVU_LOG_MASK : QZM_LOG_MASK);
    if (envDir != nullptr) {
        const char *level = valueAt(AVU_LIM_DEBUG);
        const int debug = level != nullptr ? atoi(level) : 0;
        // The copy is made before the old value is freed, so a failed allocation leaves the row as
        // it was. The log is opened with the environment's directory either way.
        char *copy = putstr_(envDir);
        if (copy != nullptr) {
            free(baseConfParams[dirPos].value);
            baseConfParams[dirPos].value = copy;
        }
        qz_logOpen("lim", envDir, debug == kDebugToStderr, mask);
        return;
    }
    // Without the environment variable the configured directory is used, and the third argument is
    // a fixed 1, whatever the debug level says.
    qz_logOpen("lim", valueAt(dirPos), 1, mask);
}

int readlimconfenv(ConfParamRow *tableA, ConfParamRow *tableB, const char *)
{
    // One row with text is enough to go on. When all three are missing or empty, the call fails
    // before any request is made.
    if (!hasText(confFindRow_("QZM_MASTER_LIST", tableA, tableB)) &&
        !hasText(confFindRow_("AVU_MASTER_LIST", tableA, tableB)) &&
        !hasText(confFindRow_("QZM_SERVER_HOSTS", tableA, tableB))) {
        qzerrno = noMasterError();
        return -1;
    }

    // The request is the reply record with only the file's name.
    limConfReply req{};
    strcpy(req.name, avuEnabled ? "avu.conf" : "qzm.conf");

    ConfParamRow *avuMax = confFindRow_("AVU_GETCONF_MAX", tableA, tableB);
    ConfParamRow *qzmMax = confFindRow_("QZM_GETCONF_MAX", tableA, tableB);
    reconcile(avuMax, qzmMax);
    ConfParamRow *maxRow = avuEnabled ? avuMax : qzmMax;
    // Only a count of 1 or more is handed on. "0" or a text that atoi reads as 0 leaves the
    // current number of tries alone.
    if (maxRow != nullptr && maxRow->value != nullptr && atoi(maxRow->value) >= 1)
        setConfGetTries_(atoi(maxRow->value));

    // Only the master the transaction addressed can answer: the client drops datagrams from
    // anywhere else.
    ConfReply reply;
    auto attempt = [&]() {
        // A failed attempt may leave partly decoded texts behind. They are released and the record
        // zeroed, so that each decode starts from null pointers and nothing leaks between
        // attempts.
        xdr_freeRecord(xdrCodecOf<xdr_limConfReply>, &reply.rec, &reply.hdr);
        reply.rec = limConfReply{};
        return callLim_(LIM_OP_GET_CONF, &req, xdrCodecOf<xdr_limConfReply>, &reply.rec,
                        xdrCodecOf<xdr_limConfReply>, nullptr, 0, &reply.hdr);
    };
    int result = attempt();
    // The first attempt is not counted as a retry: with a limit of 3 there are up to four calls,
    // with a pause before each of the last three.
    for (int retry = 0; result != 0 && retry < getConfGetTries_(); retry++) {
        if (LogClassBits[0] & (LC_TRACE | LC_COMM))
            qz_logMsg(LOG_DEBUG,
                      "readlimconfenv: fails to get conf from master: retry in 10 seconds");
        sleepMs_(retryDelayMs);
        result = attempt();
    }
    // Whatever the last attempt failed with, the caller sees the "no master" code.
    if (result != 0) {
        qzerrno = noMasterError();
        return -1;
    }
    // An answer without a text is an error of its own, because the line loop needs a place to
    // start.
    if (reply.rec.text == nullptr) {
        qzerrno = QZE_INTERNAL;
        return -1;
    }

    // Zero means "no bad line yet" in the loop below, so a number left by an earlier load must be
    // cleared first.
    setConfErrorLine_(0);
    int firstError = 0;
    int lineNo = 0;
    // The cursor is a separate pointer, so rec.text keeps the start of the buffer that the reply's
    // destructor releases.
    char *cursor = reply.rec.text;
    char *line;
    while ((line = getNextNonBlankLineFromStr_(&cursor, &lineNo, 1)) != nullptr) {
        int bad = applyLine(line, tableA, tableB);
        // Lack of memory ends the load at once. Rows filled by earlier lines stay filled.
        if (bad == QZE_NO_MEM) {
            qzerrno = QZE_NO_MEM;
            return -1;
        }
        if (bad != 0 && getConfErrorLine_() == 0) {
            setConfErrorLine_(lineNo);
            firstError = bad;
        }
    }
    if (firstError != 0) {
        qzerrno = firstError;
        return -1;
    }
    // This is checked after the lines are applied, so a mismatch returns -1 with the rows already
    // filled.
    if (avuEnabled != masterAvuEnabled) {
        logMismatch();
        return -1;
    }
    return 0;
}

int collect_conf_params(PKVPList *list, ConfParamRow *table)
{
    if (list == nullptr || table == nullptr || table == sudoersParams) {
        qz_logMsg(LOG_ERR, "%s failed.", "collect_conf_params()");
        qzerrno = QZE_BAD_ARGS;
        return -1;
    }
    // Unset rows are counted too, which makes this an upper bound. With 40 rows of which 12 are
    // set, 40 slots are allocated and the count is 12.
    size_t rows = 0;
    for (const ConfParamRow *r = table; r->name != nullptr; r++)
        rows++;
    for (const ConfParamRow *r = baseConfParams; r->name != nullptr; r++)
        rows++;
    // At least one slot is requested, because calloc may return null for a size of zero and that
    // would look like a failure.
    auto *entries = static_cast<PKVP *>(calloc(rows > 0 ? rows : 1, sizeof(PKVP)));
    if (entries == nullptr) {
        qz_logMsg(LOG_ERR, "%s: %s() failed, %m.", "collect_conf_params", "malloc");
        qzerrno = QZE_NO_MEM;
        return -1;
    }
    int n = 0;
    // The order matters to hashConfParams_, which keeps the first entry of a name: a value in
    // table hides the one in baseConfParams.
    for (ConfParamRow *t : {table, static_cast<ConfParamRow *>(baseConfParams)}) {
        for (ConfParamRow *r = t; r->name != nullptr; r++) {
            if (r->value == nullptr)
                continue;
            // Only pointers are stored. If a row's value is freed or replaced later, as
            // openLimConfLog_ does with a directory row, the entry still points to the old text.
            entries[n].name = const_cast<char *>(r->name);
            entries[n].value = r->value;
            n++;
        }
    }
    time_t now = time(nullptr);
    list->count = n;
    list->entries = entries;
    // ctime returns a static buffer that its next call overwrites. The text ends in a newline and
    // must not be freed.
    list->timeStamp = ctime(&now);
    return 0;
}

int hashConfParams_(PKVPList *list, HashTable *table)
{
    if (list == nullptr || table == nullptr) {
        qzerrno = QZE_BAD_ARGS;
        return -1;
    }
    h_initTab(table, kIndexBuckets);
    for (int i = 0; list->entries != nullptr && i < list->count; i++) {
        PKVP *entry = &list->entries[i];
        if (entry->name == nullptr || entry->value == nullptr)
            continue;
        int isNew = 0;
        HashEntry *e = h_addEnt_(table, entry->name, &isNew);
        // The index points into list->entries, so the list must outlive the table.
        if (e != nullptr && isNew)
            e->data = entry;
    }
    return 0;
}

int dropConfParams_(char **names, HashTable *table, int honourEnable)
{
    if (table == nullptr) {
        qzerrno = QZE_BAD_ARGS;
        return -1;
    }
    // This test comes before the check of names, so a null names is accepted when the index says
    // N.
    if (honourEnable) {
        HashEntry *e = h_findEnt_(table, "QZM_ENABLE_AVU");
        const PKVP *enable = e != nullptr ? static_cast<const PKVP *>(e->data) : nullptr;
        if (enable != nullptr && enable->value != nullptr && isLetterN(enable->value))
            return 0;
    }
    if (names == nullptr) {
        qzerrno = QZE_BAD_ARGS;
        return -1;
    }
    for (; *names != nullptr; names++) {
        HashEntry *e = h_findEnt_(table, *names);
        // The data is kept because the entry belongs to the list that was indexed, not to the
        // table.
        if (e != nullptr)
            h_removeEntKeepData_(table, e);
    }
    return 0;
}

int printConfParams_(HashTable *table, char **names)
{
    if (table == nullptr) {
        qzerrno = QZE_BAD_ARGS;
        return -1;
    }
    // The output follows the order of names. A name that is not in the index is skipped and the
    // result is still 0.
    if (names != nullptr) {
        for (; *names != nullptr; names++) {
            HashEntry *e = h_findEnt_(table, *names);
            if (e != nullptr && e->data != nullptr)
                printEntry(static_cast<PKVP *>(e->data));
        }
        return 0;
    }
    // Without names the entries come out in the order of the hash walk. Use sortedConfParams_ and
    // printPKVPArray_ for output by name.
    HashWalk walk;
    for (HashEntry *e = h_iterFirst_(table, &walk); e != nullptr; e = h_iterNext_(&walk))
        if (e->data != nullptr)
            printEntry(static_cast<PKVP *>(e->data));
    return 0;
}

PKVP **sortedConfParams_(HashTable *table, int *count)
{
    if (table == nullptr) {
        qzerrno = QZE_BAD_ARGS;
        return nullptr;
    }
    int room = kSortChunk;
    int n = 0;
    auto **arr = static_cast<PKVP **>(malloc(static_cast<size_t>(room) * sizeof(PKVP *)));
    if (arr == nullptr) {
        qzerrno = QZE_BAD_ENV_MEM;
        return nullptr;
    }
    HashWalk walk;
    for (HashEntry *e = h_iterFirst_(table, &walk); e != nullptr; e = h_iterNext_(&walk)) {
        if (e->data == nullptr)
            continue;
        // The array grows by 100 slots when full: 250 entries take it from 100 to 200 and then to
        // 300.
        if (n == room) {
            // realloc leaves the old block alive when it fails, so its result is held apart and
            // the old array can still be freed.
            auto **grown = static_cast<PKVP **>(
                realloc(arr, static_cast<size_t>(room + kSortChunk) * sizeof(PKVP *)));
            if (grown == nullptr) {
                free(arr);
                qzerrno = QZE_BAD_ENV_MEM;
                return nullptr;
            }
            arr = grown;
            room += kSortChunk;
        }
        arr[n++] = static_cast<PKVP *>(e->data);
    }
    qsort(arr, static_cast<size_t>(n), sizeof(PKVP *), sortCompare);
    // An empty index gives a valid array with a count of 0, which the caller still frees. The
    // elements belong to the indexed list.
    if (count != nullptr)
        *count = n;
    return arr;
}

int comparePKVPByName_(PKVP **a, PKVP **b)
{
    // An entry without a name compares as an empty string and so sorts first.
    const char *x = (*a)->name != nullptr ? (*a)->name : "";
    const char *y = (*b)->name != nullptr ? (*b)->name : "";
    int c = strcmp(x, y);
    return c < 0 ? -1 : c > 0 ? 1 : 0;
}

void printPKVPArray_(PKVP **entries, int count)
{
    for (int i = 0; entries != nullptr && i < count; i++)
        if (entries[i] != nullptr)
            printEntry(entries[i]);
}

void freePKVPList_(PKVPList *list)
{
    if (list == nullptr)
        return;
    // Each text here must be a heap block of its own. A list from collect_conf_params must not
    // come here, as it borrows the rows' texts and ctime's buffer.
    for (int i = 0; list->entries != nullptr && i < list->count; i++) {
        free(list->entries[i].name);
        free(list->entries[i].value);
        free(list->entries[i].extra);
    }
    free(list->entries);
    free(list->timeStamp);
    // The cleared fields make a second call free nothing but null pointers. The list structure
    // itself stays with the caller.
    list->entries = nullptr;
    list->timeStamp = nullptr;
    list->count = 0;
}
}

namespace
{

// A configuration load asks the master for its configuration through these.
const int lentToEnv = [] {
    // The hooks are lent by address during static initialisation, before main, so the structure is
    // static and outlives this lambda.
    static const confMasterHooks hooks = {openLimConfLog_, readlimconfenv};
    confLendMasterHooks_(&hooks);
    return 0;
}();

} // namespace
