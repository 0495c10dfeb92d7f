// The resource table of qzm.shared: the built-in rows, the Resource and newindex sections, and
// the built-in external resources switched on by AVU_PREDEFINED_RESOURCES.
#include "base/conf/sharedres.h"

#include <climits>
#include <cstdlib>
#include <cstring>

#include "base/env/confenv.h"
#include "base/env/confwords.h"
#include "base/conf/sharedfile.h"
#include "base/conf/sharedsect.h"
#include "base/runtime/log.h"
#include "base/runtime/util.h"
#include "base/runtime/words.h"

namespace
{

namespace cw = confwords;
using sharedsect::confFault;
using sharedsect::First;
using sharedsect::Spec;

// Builds the resource table in sharedQzInfo and extends it from three sources. initResTable
// allocates the table and copies the fixed rows to its front; do_Resources and do_Index then check
// section lines and append rows, or in the index case may overwrite one; qz_addBuiltInExtRes
// appends the external resources whose enabled flag is set. nRes is both the number of rows in use
// and the position of the next free one, so a row is filled first and counted afterwards. The
// enabled flags come from loadPredefinedRes_, which has to run before the external rows are
// appended; checking a Resource name triggers it as well.
constexpr int kLoadIndex = RES_BUILTIN | RES_DYNAMIC | RES_PER_HOST;
constexpr int kLoadIndexRel = kLoadIndex | RES_RELEASE;
// No RES_DYNAMIC here, which is what makes indexRow refuse a newindex entry named after one of
// these rows, for example ncpus.
constexpr int kStatic = RES_BUILTIN | RES_PER_HOST | RES_NOT_CONSUMABLE;

// The first 11 rows carry RES_DYNAMIC and the other 12 do not, which gives the 23 rows of
// QZ_BUILTIN_RES_COUNT. initResTable counts the load indices from that flag, so a new dynamic row
// also changes QZ_BUILTIN_INDEX_COUNT.
constexpr resItemInfo builtInResources[QZ_BUILTIN_RES_COUNT] = {
    {"r15s", "15-second CPU run queue length", RES_NUMERIC, ORDER_INCREASING, kLoadIndexRel, 15},
    {"r1m", "1-minute CPU run queue length (alias: cpu)", RES_NUMERIC, ORDER_INCREASING,
     kLoadIndexRel, 15},
    {"r15m", "15-minute CPU run queue length", RES_NUMERIC, ORDER_INCREASING, kLoadIndexRel, 15},
    {"ut", "1-minute CPU utilization (0.0 to 1.0)", RES_NUMERIC, ORDER_INCREASING, kLoadIndex, 15},
    {"pg", "Paging rate (pages/second)", RES_NUMERIC, ORDER_INCREASING, kLoadIndex, 15},
    {"io", "Disk IO rate (Kbytes/second)", RES_NUMERIC, ORDER_INCREASING, kLoadIndex, 15},
    {"ls", "Number of login sessions (alias: login)", RES_NUMERIC, ORDER_INCREASING, kLoadIndex,
     30},
    {"it", "Idle time (minutes) (alias: idle)", RES_NUMERIC, ORDER_DECREASING, kLoadIndex, 30},
    {"tmp", "Disk space in /tmp (Mbytes)", RES_NUMERIC, ORDER_DECREASING, kLoadIndex, 120},
    {"swp", "Available swap space (Mbytes) (alias: swap)", RES_NUMERIC, ORDER_DECREASING,
     kLoadIndex, 15},
    {"mem", "Available memory (Mbytes)", RES_NUMERIC, ORDER_DECREASING, kLoadIndex, 15},
    {"ncpus", "Number of CPUs", RES_NUMERIC, ORDER_DECREASING, kStatic, 0},
    {"ndisks", "Number of local disks", RES_NUMERIC, ORDER_DECREASING, kStatic, 0},
    {"maxmem", "Maximum memory (Mbytes)", RES_NUMERIC, ORDER_DECREASING, kStatic, 0},
    {"maxswp", "Maximum swap space (Mbytes)", RES_NUMERIC, ORDER_DECREASING, kStatic, 0},
    {"maxtmp", "Maximum /tmp space (Mbytes)", RES_NUMERIC, ORDER_DECREASING, kStatic, 0},
    {"cpuf", "CPU factor", RES_NUMERIC, ORDER_DECREASING, kStatic, 0},
    {"type", "Host type", RES_STRING, ORDER_NONE, kStatic, 0},
    {"model", "Host model", RES_STRING, ORDER_NONE, kStatic, 0},
    {"status", "Host status", RES_STRING, ORDER_NONE, kStatic, 0},
    {"rexpri", "Remote execution priority", RES_NUMERIC, ORDER_NONE, kStatic, 0},
    {"server", "QZM server host", RES_BOOLEAN, ORDER_NONE, kStatic, 0},
    {"hname", "Host name", RES_STRING, ORDER_NONE, kStatic, 0},
};

constexpr int kExtDynamic = RES_DYNAMIC | RES_PER_HOST | RES_NOT_CONSUMABLE;
constexpr int kExtStatic = RES_BUILTIN | RES_PER_HOST | RES_NOT_CONSUMABLE;
// RES_OVERRIDABLE exempts a row from isPredefinedExtRes_, so a Resource line may define setnprocs
// or setncores even while they are enabled.
constexpr int kExtOverridable = kExtStatic | RES_OVERRIDABLE;

// The unchanging first state of the external rows. The working copy is extResources, whose enabled
// fields are switched on at run time; extResourcesReset_ copies these rows back over it. nprocs,
// ncores and nthreads start enabled, the other four start disabled.
constexpr extResItem initialExtResources[QZ_EXT_RES_COUNT] = {
    {"tlu", "Time span since last update (Seconds)", RES_NUMERIC, ORDER_INCREASING, kExtDynamic, 15,
     "[default]", 0},
    {"llu", "Last date and time of LIM update (Seconds)", RES_NUMERIC, ORDER_INCREASING,
     kExtDynamic, 15, "[default]", 0},
    {"nprocs", "Number of physical processors", RES_NUMERIC, ORDER_DECREASING, kExtStatic, 0,
     nullptr, 1},
    {"ncores", "Number of cores per physical processor", RES_NUMERIC, ORDER_DECREASING, kExtStatic,
     0, nullptr, 1},
    {"nthreads", "Number of threads per processor core", RES_NUMERIC, ORDER_DECREASING, kExtStatic,
     0, nullptr, 1},
    {"setnprocs", "Set the number of processors", RES_NUMERIC, ORDER_DECREASING, kExtOverridable, 0,
     nullptr, 0},
    {"setncores", "Set the total number of cores", RES_NUMERIC, ORDER_DECREASING, kExtOverridable,
     0, nullptr, 0},
};

// AVU_PREDEFINED_RESOURCES is read once per process.
bool predefinedLoaded = false;

// The most of AVU_PREDEFINED_RESOURCES that is read, and how many words of it.
constexpr size_t kPredefinedChars = 1023;
// Words past this number are dropped by splitWords_, so the word arrays on the stack cannot
// overflow.
constexpr int kPredefinedWords = 256;

// Names that have no row of their own, so findResIndex_ would not find them, yet must not be
// defined by a Resource line. Most of them are the aliases mentioned in the built-in descriptions.
// The comparison is case-sensitive.
const char *const kReservedNames[] = {"login", "logins", "swap", "idle", "cpu"};

bool isProcOverride(const char *name)
{
    return cw::equalsNoCase(name, "setnprocs") || cw::equalsNoCase(name, "setncores");
}

// The first kPredefinedChars characters of AVU_PREDEFINED_RESOURCES in buf; a word cut at that
// limit is dropped so that it cannot name another resource. False when the parameter is unset.
bool predefinedText(char (&buf)[kPredefinedChars + 1])
{
    // Read straight from the parameter table on each call; the once-per-process rule is kept by
    // loadPredefinedRes_, not here.
    const char *value = baseConfParams[AVU_PREDEFINED_RESOURCES].value;
    if (value == nullptr)
        return false;
    strncpyTerminated_(buf, value, sizeof buf);
    // The character just past the limit tells whether a word was cut. If it is a blank, the last
    // word in buf is whole and stays.
    if (strlen(value) > kPredefinedChars && !isBlankChar_(value[kPredefinedChars])) {
        // Steps back to just after the last blank and ends the text there. With text ending in
        // "tlu setnpr" at the limit, "setnpr" goes and "tlu " stays. A single word longer than the
        // whole buffer leaves an empty text.
        char *p = buf + kPredefinedChars;
        while (p > buf && !isBlankChar_(p[-1]))
            p--;
        *p = '\0';
        qz_logMsg(LOG_WARNING,
                  "%s: AVU_PREDEFINED_RESOURCES is longer than %d characters; the rest is "
                  "ignored",
                  "loadPredefinedRes_", static_cast<int>(kPredefinedChars));
    }
    return true;
}

// The leading-digits conversion of atoi, saturated instead of undefined on overflow.
int leadingInt(const char *text)
{
    if (text == nullptr)
        return 0;
    // Trailing text is ignored and text without leading digits gives 0: "60s" becomes 60 and "abc"
    // becomes 0. Callers that need a positive number have to test the result themselves.
    const long v = strtol(text, nullptr, 10);
    // Matters where long is wider than int: 99999999999 becomes INT_MAX instead of wrapping to an
    // unrelated number.
    if (v > INT_MAX)
        return INT_MAX;
    if (v < INT_MIN)
        return INT_MIN;
    return static_cast<int>(v);
}

// Accepts the single letter in either case; "yes" is not a yes. A value can therefore fail both
// this and isNo, and the Resource checks use that to detect invalid input.
bool isYes(const char *value)
{
    return cw::equalsNoCase(value, "y");
}

bool isNo(const char *value)
{
    return cw::equalsNoCase(value, "n");
}

// The limit is the row count that initResTable allocated; the table does not grow. Test this
// before writing to the row at nRes.
bool tableFull(const qzInfo *info)
{
    return info->nRes >= QZ_RESTABLE_ROWS;
}

// The copy is limited to the name field, so length checks belong before this call if a cut name is
// not acceptable.
void setName(resItemInfo *row, const char *name)
{
    strncpyTerminated_(row->name, name, sizeof row->name);
}

// Descriptions are cut to what the field keeps.
void setDescription(resItemInfo *row, const char *text)
{
    // strnlen stops at the limit, so a long text is not scanned to its end. A null text gives
    // length 0 and is replaced by "" so that memcpy does not receive a null pointer. The
    // terminator may land at position QZ_RES_DESC_KEPT, so the field needs one byte more than
    // that.
    const size_t n = text != nullptr ? strnlen(text, QZ_RES_DESC_KEPT) : 0;
    memcpy(row->description, text != nullptr ? text : "", n);
    row->description[n] = '\0';
}

// Call once for each index row that is added, not for one that is overwritten. The built-in
// indices are counted in numIndices alone, so the difference between the two counters stays at the
// built-in count.
void countIndex(qzInfo *info)
{
    info->numIndices++;
    info->numUserIndices++;
}

// ---- Resource section ----

const Spec kResourceSpec = {
    "do_Resources",
    "resource",
    "resource",
    "resource",
    "%s: %s(%d): keyword line format error for section resource, ignoring section",
    "%s: %s(%d): values do not match keys for section resource, ignoring line",
    "do_Resources: %s",
    false,
    true,
};

// Checks 1 to 6 of a Resource line: the name and the room left.
bool resourceNameOk(const char *name, const char *fileName, int lineNo)
{
    const char *func = kResourceSpec.func;
    // Has to come first, since the checks below read the name.
    if (name == nullptr) {
        confFault(LOG_ERR,
                  "%s: %s(%d): No RESOURCENAME specified in section resource, ignoring line", func,
                  fileName, lineNo);
        return false;
    }
    // The longest accepted name has 38 characters; the message prints 39 because it says "less
    // than".
    if (strlen(name) > QZ_RESOURCE_NAME_MAX) {
        confFault(LOG_ERR,
                  "%s: %s(%d): Resource name %s too long in section resource. Should be less "
                  "than %d characters,  ignoring line",
                  func, fileName, lineNo, name, QZ_RESOURCE_NAME_MAX + 1);
        return false;
    }
    // The first call here also reads AVU_PREDEFINED_RESOURCES, so the enabled flags are settled
    // before a Resource line is judged.
    if (isPredefinedExtRes_(name)) {
        confFault(LOG_WARNING,
                  "%s: %s(%d): Predefined external resource <%s> cannot be overridden. Ignoring "
                  "line",
                  "do_Resource", fileName, lineNo, name);
        return false;
    }
    // The search covers the rows added so far as well as the built-in ones, so of two Resource
    // lines with the same name the first is kept and the second is dropped. newindex differs: it
    // may overwrite a dynamic row.
    bool reserved = findResIndex_(name) >= 0;
    for (const char *r : kReservedNames)
        reserved = reserved || strcmp(name, r) == 0;
    if (reserved) {
        confFault(LOG_ERR,
                  "%s: %s(%d): Resource name %s reserved or previously defined. Ignoring line",
                  func, fileName, lineNo, name);
        return false;
    }
    if (sharedsect::hasForbiddenChar(name)) {
        confFault(LOG_ERR,
                  "%s: %s(%d): illegal character (one of %s): in resource name:%s, section "
                  "resource, ignoring line",
                  func, fileName, lineNo, sharedsect::kForbiddenChars, name);
        return false;
    }
    if (name[0] >= '0' && name[0] <= '9') {
        confFault(LOG_ERR, "%s: %s(%d): Resource name <%s> begun with a digit is illegal; ignored",
                  func, fileName, lineNo, name);
        return false;
    }
    if (tableFull(&sharedQzInfo)) {
        confFault(LOG_WARNING,
                  "%s: %s(%d): resource table has no space to save the resource information; "
                  "ignored",
                  func, fileName, lineNo);
        return false;
    }
    return true;
}

// Checks 8 to 13 of a Resource line, filling row; false drops the line.
bool resourceValuesOk(const ConfKeyRow *t, resItemInfo *row, const char *fileName, int lineNo)
{
    const char *func = kResourceSpec.func;
    const char *name = row->name;
    // Without a TYPE value the row keeps the Boolean type that resourceRow gave it. The type has
    // to be settled first, because the checks for INCREASING, RELEASE and CONSUMABLE depend on it.
    const char *type = sharedsect::valueOf(t, "TYPE");
    if (sharedsect::hasValue(type)) {
        const int vt = parseResType_(type);
        if (vt < 0) {
            confFault(LOG_ERR,
                      "%s: %s(%d): resource type <%s> for resource <%s> is not valid; ignoring "
                      "resource <%s> in section resource",
                      func, fileName, lineNo, type, name, name);
            return false;
        }
        row->valueType = vt;
    }
    const bool numeric = row->valueType == RES_NUMERIC;

    const char *interval = sharedsect::valueOf(t, "INTERVAL");
    if (sharedsect::hasValue(interval)) {
        // "30x" is accepted as 30, while "0", "-5" and "abc" all fail the test and drop the line.
        const int secs = leadingInt(interval);
        if (secs < 1) {
            confFault(LOG_ERR,
                      "%s: %s(%d): INTERVAL <%s> for resource <%s> should be a integer greater "
                      "than 0; ignoring resource <%s> in section resource",
                      func, fileName, lineNo, interval, name, name);
            return false;
        }
        row->interval = secs;
        // Set for a resource of whatever type once it has an interval. Being counted as an index
        // additionally needs the numeric type, see resourceRow.
        row->flags |= RES_DYNAMIC;
    }

    const char *increasing = sharedsect::valueOf(t, "INCREASING");
    if (sharedsect::hasValue(increasing)) {
        // The stray value is reported but the line is kept, unlike RELEASE and CONSUMABLE on a
        // non-numeric resource, which drop it.
        if (!numeric) {
            confFault(LOG_ERR,
                      "%s: %s(%d): INCREASING <%s> is not used by the resource <%s> with type "
                      "<%s>; ignoring INCREASING",
                      func, fileName, lineNo, increasing, name,
                      row->valueType == RES_BOOLEAN ? "BOOLEAN" : "STRING");
        } else if (isYes(increasing)) {
            row->orderType = ORDER_INCREASING;
        } else if (isNo(increasing)) {
            row->orderType = ORDER_DECREASING;
        } else {
            confFault(LOG_ERR,
                      "%s: %s(%d): INCREASING <%s> for resource <%s> is not valid; ignoring "
                      "resource <%s> in section resource",
                      func, fileName, lineNo, increasing, name, name);
            return false;
        }
    } else if (numeric) {
        // INCREASING has no default for a numeric resource, so one that passes this point has a
        // definite order.
        confFault(LOG_ERR,
                  "%s: %s(%d): No INCREASING specified for a numeric resource <%s>; ignoring "
                  "resource <%s> in section resource",
                  func, fileName, lineNo, name, name);
        return false;
    }

    const char *release = sharedsect::valueOf(t, "RELEASE");
    if (sharedsect::hasValue(release)) {
        if (!numeric) {
            confFault(LOG_ERR,
                      "doresources:%s(%d): RELEASE cannot be defined for resource <%s> which "
                      "isn't a numeric resource; ignoring resource <%s> in section resource",
                      fileName, lineNo, name, name);
            return false;
        }
        if (isYes(release)) {
            row->flags |= RES_RELEASE;
        } else if (!isNo(release)) {
            confFault(LOG_ERR,
                      "doresources:%s(%d): RELEASE defined for resource <%s> should be 'Y', "
                      "'y', 'N' or 'n' not <%s>; ignoring resource <%s> in section resource",
                      fileName, lineNo, name, release, name);
            return false;
        }
    } else if (numeric) {
        // A numeric resource is released by default; RELEASE has to say N to prevent it.
        row->flags |= RES_RELEASE;
    }

    const char *consumable = sharedsect::valueOf(t, "CONSUMABLE");
    if (sharedsect::hasValue(consumable)) {
        if (!numeric) {
            confFault(LOG_ERR,
                      "%s: %s(%d): CONSUMABLE cannot be defined for resource <%s>. CONSUMABLE "
                      "must be a numeric resource; ignoring resource <%s> in section Resource",
                      "doresources", fileName, lineNo, name, name);
            return false;
        }
        if (isNo(consumable)) {
            row->flags |= RES_NOT_CONSUMABLE;
        } else if (!isYes(consumable)) {
            confFault(LOG_ERR,
                      "%s: %s(%d): CONSUMABLE defined for resource <%s> should be 'Y', 'y', "
                      "'N' or 'n' not <%s>; ignoring resource <%s> in section Resource",
                      func, fileName, lineNo, name, consumable, name);
            return false;
        }
    } else if (!numeric || row->orderType == ORDER_NONE) {
        // The default depends on the type: a numeric resource has its order from INCREASING by now
        // and stays consumable, the others are marked as not consumable.
        row->flags |= RES_NOT_CONSUMABLE;
    }

    // No DESCRIPTION leaves the empty text of the zeroed row.
    const char *description = sharedsect::valueOf(t, "DESCRIPTION");
    if (description != nullptr)
        setDescription(row, description);
    return true;
}

void resourceRow(const ConfKeyRow *t, const char *fileName, int lineNo)
{
    const char *name = sharedsect::valueOf(t, "RESOURCENAME");
    if (!resourceNameOk(name, fileName, lineNo))
        return;
    // The row is built in a local copy and stored after its last check, so a refused line leaves
    // the table as it was.
    resItemInfo row{};
    setName(&row, name);
    row.valueType = RES_BOOLEAN;
    row.orderType = ORDER_NONE;
    row.flags = RES_PER_HOST;
    if (!resourceValuesOk(t, &row, fileName, lineNo))
        return;
    qzInfo *info = &sharedQzInfo;
    info->resTable[info->nRes] = row;
    // A numeric resource with INTERVAL 60 and INCREASING N, for instance, ends up decreasing,
    // dynamic, released by default and counted as a user index. A Boolean one with an interval is
    // dynamic but not counted.
    if (row.valueType == RES_NUMERIC && row.interval > 0)
        countIndex(info);
    info->nRes++;
}

// ---- newindex section ----

const Spec kIndexSpec = {
    "do_Index",
    "index",
    "newindex",
    "newindex",
    "%s: %s(%d): keyword line format error for section newindex; ignoring section",
    "%s: %s(%d): values do not match keys for section newindex; ignoring line",
    nullptr,
    true,
    true,
};

// Where a newindex entry goes: an existing dynamic row, a new row, or nowhere (-1, logged).
int indexRow(const char *name, const char *fileName, int lineNo)
{
    const char *func = "setIndex";
    qzInfo *info = &sharedQzInfo;
    const int found = findResIndex_(name);
    if (found >= 0) {
        // A newindex entry may replace mem, which is dynamic, but not maxmem, which is static.
        if (!(info->resTable[found].flags & RES_DYNAMIC)) {
            confFault(LOG_ERR, "%s: %s(%d): Name %s is not a dynamic resource; ignored", func,
                      fileName, lineNo, name);
            return -1;
        }
        confFault(LOG_ERR,
                  "%s: %s(%d): Name %s reserved or previously defined; overriding previous "
                  "index definition",
                  func, fileName, lineNo, name);
        return found;
    }
    // do_Index does not test for a missing table the way do_Resources does, and findResIndex_
    // answers -1 for it, so the test is needed before a new row is handed out.
    if (info->resTable == nullptr || tableFull(info)) {
        confFault(LOG_WARNING,
                  "%s: %s(%d): resource table has no space to save the resource information; "
                  "ignored",
                  func, fileName, lineNo);
        return -1;
    }
    // Returns the free position without claiming it. setIndex recognizes a new row by this value
    // and raises nRes once the row is filled.
    return info->nRes;
}

} // namespace

// The elements are listed one by one, so raising QZ_EXT_RES_COUNT needs another entry here; a
// forgotten one would be left zeroed with a null name.
extResItem extResources[QZ_EXT_RES_COUNT] = {
    initialExtResources[0], initialExtResources[1], initialExtResources[2], initialExtResources[3],
    initialExtResources[4], initialExtResources[5], initialExtResources[6],
};
int procOverrideEnabled = 0;

extern "C" {

int initResTable(void)
{
    qzInfo *info = &sharedQzInfo;
    // calloc leaves the rows behind the built-in ones zeroed. On failure sharedQzInfo is not
    // touched. An earlier table is not freed here, and its pointer is overwritten below.
    auto *table = static_cast<resItemInfo *>(calloc(QZ_RESTABLE_ROWS, sizeof(resItemInfo)));
    if (table == nullptr)
        return -1;
    // Needs QZ_RESTABLE_ROWS to be at least QZ_BUILTIN_RES_COUNT.
    memcpy(table, builtInResources, sizeof builtInResources);
    info->resTable = table;
    info->nRes = QZ_BUILTIN_RES_COUNT;
    info->numIndices = 0;
    for (const resItemInfo &row : builtInResources)
        if (row.flags & RES_DYNAMIC)
            info->numIndices++;
    info->numUserIndices = 0;
    return 0;
}

int findResIndex_(const char *name)
{
    const qzInfo *info = &sharedQzInfo;
    if (name == nullptr || info->resTable == nullptr)
        return -1;
    // Looks at the first nRes rows, so a row being filled at position nRes is not found until it
    // is counted. Case matters: "MEM" does not find mem.
    for (int i = 0; i < info->nRes; i++)
        if (strcmp(info->resTable[i].name, name) == 0)
            return i;
    return -1;
}

int parseResType_(const char *text)
{
    if (text == nullptr)
        return -1;
    if (cw::equalsNoCase(text, "Boolean"))
        return RES_BOOLEAN;
    if (cw::equalsNoCase(text, "String"))
        return RES_STRING;
    if (cw::equalsNoCase(text, "Numeric"))
        return RES_NUMERIC;
    if (strcmp(text, "!") == 0)
        return RES_EXTERNAL_TYPE;
    return -1;
}

int do_Resources(FILE *fp, int *lineNo, const char *fileName)
{
    // Returns before anything is read, so the section's lines are still ahead in the file.
    if (fp == nullptr || lineNo == nullptr || sharedQzInfo.resTable == nullptr)
        return 0;
    // The empty last entry ends the table. Values are fetched by keyword later, so resourceRow
    // does not depend on this order.
    ConfKeyRow keys[] = {{"RESOURCENAME", nullptr, -1}, {"TYPE", nullptr, -1},
                         {"INTERVAL", nullptr, -1},     {"INCREASING", nullptr, -1},
                         {"RELEASE", nullptr, -1},      {"CONSUMABLE", nullptr, -1},
                         {"DESCRIPTION", nullptr, -1},  {}};
    return sharedsect::readVertical(keys, fp, lineNo, fileName, kResourceSpec,
                                    [&](ConfKeyRow *t, int row) {
                                        resourceRow(t, fileName, row);
                                        // True even for a refused line, so that one bad line does
                                        // not end the section.
                                        return true;
                                    });
}

// Handles both forms of the section itself because readVertical refuses the horizontal one:
// keyword = value lines describe a single index, a keyword header is followed by one index per
// line.
int do_Index(FILE *fp, int *lineNo, const char *fileName)
{
    const Spec &spec = kIndexSpec;
    if (fp == nullptr || lineNo == nullptr)
        return 0;
    char *line;
    switch (sharedsect::firstLine(fp, lineNo, fileName, spec, &line)) {
    case First::Eof:
        return 0;
    case First::End:
        confFault(LOG_WARNING, "%s: %s(%d): empty section", spec.func, fileName, *lineNo);
        return 0;
    case First::Line:
        break;
    }
    ConfKeyRow keys[] = {{"INTERVAL", nullptr, -1},
                         {"INCREASING", nullptr, -1},
                         {"DESCRIPTION", nullptr, -1},
                         {"NAME", nullptr, -1},
                         {}};
    sharedsect::KeyValues guard(keys);
    if (sharedsect::isHorizontal(line)) {
        if (readHvalues(keys, line, fp, fileName, lineNo, 1, spec.name) != 0)
            return 0;
        // The result is not passed on: the section was read correctly and returns 1 even if
        // setIndex refused the entry.
        setIndex(keys, fileName, *lineNo);
        return 1;
    }
    if (!sharedsect::readHeader(keys, line, fp, lineNo, fileName, spec))
        return 0;
    return sharedsect::readRows(keys, fp, lineNo, fileName, spec, [&](ConfKeyRow *t, int row) {
        setIndex(t, fileName, row);
        return true;
    });
}

int setIndex(ConfKeyRow *keyTable, const char *fileName, int lineNo)
{
    const char *func = "setIndex";
    if (keyTable == nullptr)
        return 0;
    // Releases the table's values on each return below. name points at one of those values, so it
    // must not be used after this function ends.
    sharedsect::KeyValues guard(keyTable);
    const char *name = sharedsect::valueOf(keyTable, "NAME");
    if (name == nullptr)
        return 0;
    // One character more than a Resource line may use: 39 here, 38 there.
    if (strlen(name) > QZ_INDEX_NAME_MAX) {
        confFault(LOG_ERR, "%s: %s(%d): Name %s is too long (maximum is %d chars); ignoring index",
                  func, fileName, lineNo, name, QZ_INDEX_NAME_MAX);
        return 0;
    }
    if (sharedsect::hasForbiddenChar(name)) {
        confFault(LOG_ERR, "%s: %s(%d): illegal character (one of %s), ignoring index %s", func,
                  fileName, lineNo, sharedsect::kForbiddenChars, name);
        return 0;
    }
    const int i = indexRow(name, fileName, lineNo);
    if (i < 0)
        return 0;
    qzInfo *info = &sharedQzInfo;
    resItemInfo *row = &info->resTable[i];
    // A missing INTERVAL or one without leading digits is stored as 0; this section has no lower
    // limit like the one for Resource lines.
    row->interval = leadingInt(sharedsect::valueOf(keyTable, "INTERVAL"));
    row->orderType =
        isYes(sharedsect::valueOf(keyTable, "INCREASING")) ? ORDER_INCREASING : ORDER_DECREASING;
    setDescription(row, sharedsect::valueOf(keyTable, "DESCRIPTION"));
    setName(row, name);
    row->valueType = RES_NUMERIC;
    // Replaces the flags rather than adding to them. An entry that overrides r1m therefore drops
    // its RES_BUILTIN and RES_RELEASE flags.
    row->flags = RES_DYNAMIC | RES_PER_HOST;
    // True for a new row alone. An overridden one keeps its position, and the counters stay as
    // they are.
    if (i == info->nRes) {
        info->nRes++;
        countIndex(info);
    }
    return 1;
}

int qz_addBuiltInExtRes(void)
{
    const char *func = "qz_addBuiltInExtRes";
    qzInfo *info = &sharedQzInfo;
    if (info->resTable == nullptr)
        return 0;
    // Relies on the enabled flags as they stand and does not read AVU_PREDEFINED_RESOURCES, so
    // loadPredefinedRes_ has to have run before this call.
    for (const extResItem &ext : extResources) {
        if (!ext.enabled)
            continue;
        // An existing row of that name wins, for example a setnprocs defined in the Resource
        // section. It also means that a second call does not append the same rows twice.
        if (findResIndex_(ext.name) >= 0) {
            qz_logMsg(LOG_WARNING,
                      "%s: resource %s has defined in external resource, elim will override "
                      "predefined external resource",
                      func, ext.name);
            continue;
        }
        if (tableFull(info)) {
            qz_logMsg(LOG_ERR, "%s: resource table has no space to save the resource information",
                      func);
            // Rows appended before the table filled up stay in it.
            return 0;
        }
        resItemInfo *row = &info->resTable[info->nRes];
        *row = resItemInfo{};
        setName(row, ext.name);
        setDescription(row, ext.description);
        row->valueType = ext.valueType;
        row->orderType = ext.orderType;
        row->interval = ext.interval;
        // The flags are put together here and not taken from the external entry. tlu and llu have
        // an interval of 15, so they become dynamic and are counted as indices; nprocs has
        // interval 0 and gets RES_PER_HOST alone.
        row->flags = RES_PER_HOST;
        if (ext.valueType == RES_NUMERIC && ext.interval > 0) {
            row->flags |= RES_DYNAMIC;
            countIndex(info);
        }
        info->nRes++;
    }
    return 1;
}

void loadPredefinedRes_(void)
{
    if (predefinedLoaded)
        return;
    // Set before the parameter is looked at, so an unset parameter also counts as read and a value
    // that appears later has no effect.
    predefinedLoaded = true;
    char text[kPredefinedChars + 1];
    if (!predefinedText(text))
        return;
    char *words[kPredefinedWords];
    int count = 0;
    splitWords_(text, &count, words, kPredefinedWords);
    bool matched = false;
    for (int w = 0; w < count; w++) {
        for (extResItem &ext : extResources) {
            // Case is ignored here, while isPredefinedExtRes_ compares exactly. "TLU setncores"
            // enables tlu and setncores and sets procOverrideEnabled. Words that match no row are
            // passed over, and naming a row can enable it but not disable it.
            if (!cw::equalsNoCase(ext.name, words[w]))
                continue;
            ext.enabled = 1;
            matched = true;
            if (isProcOverride(ext.name))
                procOverrideEnabled = 1;
            break;
        }
    }
    if (!matched && (LogClassBits[0] & LC_EXEC))
        qz_logMsg(LOG_DEBUG, "There is no valid predefined resource in AVU_PREDEFINED_RESOURCES");
}

int isPredefinedExtRes_(const char *name)
{
    // Loads the flags on first use, so callers need not call loadPredefinedRes_ themselves.
    loadPredefinedRes_();
    if (name == nullptr)
        return 0;
    for (const extResItem &ext : extResources)
        if (ext.enabled && !(ext.flags & RES_OVERRIDABLE) && strcmp(ext.name, name) == 0)
            return 1;
    return 0;
}

// Parses the parameter afresh and changes no flags, so its answer does not depend on whether
// loadPredefinedRes_ has run.
int hasPredefinedProcRes_(void)
{
    char text[kPredefinedChars + 1];
    if (!predefinedText(text))
        return 0;
    char *words[kPredefinedWords];
    int count = 0;
    splitWords_(text, &count, words, kPredefinedWords);
    for (int w = 0; w < count; w++)
        if (isProcOverride(words[w]))
            return 1;
    return 0;
}

int splitWords_(char *text, int *count, char **words, int max)
{
    int n = 0;
    if (text != nullptr && words != nullptr && max > 0) {
        char *p = text;
        // Leading blanks are skipped before the first word is recorded, without testing for the
        // end. That is why a text that is empty or all blanks yields one empty word.
        while (isBlankChar_(static_cast<unsigned char>(*p)))
            p++;
        words[n++] = p;
        for (;;) {
            while (*p != '\0' && !isBlankChar_(static_cast<unsigned char>(*p)))
                p++;
            if (*p == '\0')
                break;
            *p++ = '\0';
            while (isBlankChar_(static_cast<unsigned char>(*p)))
                p++;
            // Tested after the current word was terminated, so the last word kept is whole and
            // clean of what follows. "a b c" with max 2 gives "a" and "b"; trailing blanks add no
            // empty word.
            if (*p == '\0' || n == max)
                break;
            words[n++] = p;
        }
    }
    // Written for null text too, with 0.
    if (count != nullptr)
        *count = n;
    return n;
}

void extResourcesReset_(void)
{
    // Affects the external entries alone; rows already appended to the resource table remain
    // there.
    for (int i = 0; i < QZ_EXT_RES_COUNT; i++)
        extResources[i] = initialExtResources[i];
    procOverrideEnabled = 0;
    predefinedLoaded = false;
}

// Points at constant storage that the caller must not free or change. count may be null.
const resItemInfo *builtInResTable_(int *count)
{
    if (count != nullptr)
        *count = QZ_BUILTIN_RES_COUNT;
    return builtInResources;
}

} // extern "C"
