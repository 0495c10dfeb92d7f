// Task lists: the remote tasks with their resource requirements and the local tasks, read
// once from the cluster's and the user's task files, changed, listed and written back.
#include "base/conf/tasklist.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/env/confenv.h"
#include "base/lim/limquery.h"
#include "base/port/port_process.h"
#include "base/runtime/errors.h"
#include "base/runtime/lines.h"
#include "base/runtime/words.h"
#include "base/port/port.h"
#include "base/runtime/pathjoin.h"

namespace
{

// Keeps two process-wide hash tables, one of remote and one of local tasks, keyed by task name
// with the requirement text as data. The first public call loads them through ensureLoaded and
// loadTaskLists_, which reads each file line by line into insertTask_ and deleteTask_; the add,
// drop, list and look-up calls then work on the tables in memory. Changes reach a file only
// through writeTaskFile_. Failures are told by the return value and qzerrno. The tables, the
// listed array and the requirement buffer are shared without a lock, so callers must not run at
// the same time.
constexpr size_t kEntryMax = TASK_ENTRY_SIZE - 1;

HashTable remoteTasks;
HashTable localTasks;
// Tells loadTaskLists_ whether the tables have been initialised and must be destroyed before a
// reload. It stays true after a failed load, unlike taskListsLoaded.
bool tablesMade = false;
int taskListsLoaded = 0;
// The array last handed out by listTasks_. It belongs to this code: the next listing, remote or
// local, frees it with its texts.
char **listed = nullptr;
// Holds the result of qz_remotetaskreq; the next call overwrites it.
char requirement[TASK_ENTRY_SIZE];

enum class Section { None, Local, Remote };

// The task separator: the first character of QZM_TRS, '/' without it; an empty QZM_TRS gives
// none ('\0').
char separator()
{
    // The environment is read on each call, so an entry is split and joined with the separator in
    // force at that moment.
    const char *trs = getenv("QZM_TRS");
    return trs != nullptr ? trs[0] : '/';
}

// The name a look-up uses: the base name while QZM_TRS is not set.
const char *lookupName(const char *task)
{
    // With the default '/' a path would be split at its first slash, so look-ups use the part
    // after the last one: "/usr/bin/sort" is looked up as "sort". Once QZM_TRS is set, even to an
    // empty text, the whole task text is the key.
    if (getenv("QZM_TRS") != nullptr)
        return task;
    const char *slash = strrchr(task, '/');
    return slash != nullptr ? slash + 1 : task;
}

// An entry's name and requirement (empty when it has none).
void splitEntry(const std::string &text, std::string *name, std::string *req)
{
    char sep = separator();
    // Only the first separator splits: "sort/type==any/x" gives the name "sort" and the
    // requirement "type==any/x". Without a separator at is npos, and substr(0, npos) takes the
    // whole text.
    size_t at = sep != '\0' ? text.find(sep) : std::string::npos;
    *name = text.substr(0, at);
    *req = at != std::string::npos ? text.substr(at + 1) : std::string();
}

bool equalNoCase(const std::string &a, const char *b)
{
    size_t n = strlen(b);
    if (a.size() != n)
        return false;
    for (size_t i = 0; i < n; i++) {
        // Folds only A to Z, so the result does not depend on the locale.
        char x = a[i] >= 'A' && a[i] <= 'Z' ? static_cast<char>(a[i] - 'A' + 'a') : a[i];
        char y = b[i] >= 'A' && b[i] <= 'Z' ? static_cast<char>(b[i] - 'A' + 'a') : b[i];
        if (x != y)
            return false;
    }
    return true;
}

// The next entry of a line: a word, or with quotes a text between double quotation marks.
// 1 with the entry, 0 when the line has none left, -1 for a quotation that is not closed.
int nextEntry(const char **cursor, bool quotes, std::string *out)
{
    // The cursor moves past the entry only on success, so a line can be read entry by entry. With
    // quotes false a quotation mark is an ordinary character and a blank inside it ends the word.
    const char *p = *cursor;
    while (isBlankChar_(static_cast<unsigned char>(*p)))
        p++;
    if (*p == '\0')
        return 0;
    const char *end;
    if (quotes && *p == '"') {
        end = strchr(p + 1, '"');
        if (end == nullptr)
            return -1;
        // An empty pair of quotation marks gives 1 with an empty entry; sectionLine refuses it.
        out->assign(p + 1, end);
        *cursor = end + 1;
        return 1;
    }
    for (end = p; *end != '\0' && !isBlankChar_(static_cast<unsigned char>(*end)); end++) {
    }
    out->assign(p, end);
    *cursor = end;
    return 1;
}

// "Begin LocalTasks" or "Begin RemoteTasks"; Section::None for anything else.
Section sectionOf(const char *line)
{
    std::string begin, name;
    // Works on its own copy of the line pointer. Case is ignored, and anything after the section
    // name is not looked at.
    if (nextEntry(&line, false, &begin) != 1 || nextEntry(&line, false, &name) != 1 ||
        !equalNoCase(begin, "Begin"))
        return Section::None;
    if (equalNoCase(name, "LocalTasks"))
        return Section::Local;
    return equalNoCase(name, "RemoteTasks") ? Section::Remote : Section::None;
}

// The target tables of one read, passed down to sectionLine. The pointers are borrowed; the
// deleted tables may be null, and deletions of unknown tasks are then not recorded.
struct FileTables {
    HashTable *localDeleted;
    HashTable *remoteDeleted;
    HashTable *localTasks;
    HashTable *remoteTasks;
    bool recordDeletes;
};

// Deletes the task from the section's list, or records the deletion; the read goes on.
void deleteInSection(const std::string &task, HashTable *tasks, HashTable *deleted,
                     bool recordDeletes)
{
    if (deleteTask_(task.c_str(), tasks) == 0)
        return;
    // The task is not in this list, but may stand in another file's. Keeping the deletion lets
    // writeTaskFile_ write it back as a "-" line.
    if (recordDeletes && deleted != nullptr)
        insertTask_(task.c_str(), deleted);
    qzerrno = QZE_BAD_ARGS;
}

// One line inside a section: 0, 1 when it ends the section, or -1 with qzerrno 21 (or 23).
int sectionLine(const char *line, Section section, const FileTables &t)
{
    bool remote = section == Section::Remote;
    HashTable *tasks = remote ? t.remoteTasks : t.localTasks;
    HashTable *deleted = remote ? t.remoteDeleted : t.localDeleted;
    const char *p = line;
    while (isBlankChar_(static_cast<unsigned char>(*p)))
        p++;
    char sign = '\0';
    std::string task;
    int rc;
    // Two spellings of a sign are accepted. "+sort" is handled here; "+ sort" falls to the other
    // branch, where the word "+" is read first and the task after it. A line without a sign adds
    // the task.
    if ((*p == '+' || *p == '-') && p[1] != '\0' &&
        !isBlankChar_(static_cast<unsigned char>(p[1]))) {
        // A signed word: the rest of it is the task, quoted or not.
        sign = *p++;
        rc = nextEntry(&p, remote, &task);
    } else {
        const char *wordStart = p;
        rc = nextEntry(&p, remote, &task);
        // Remembered before the test for "End", because nextEntry strips the quotation marks. A
        // remote task that is really called End can thus be written in quotes, or after a sign.
        bool quoted = *wordStart == '"';
        if (rc == 1 && !quoted && equalNoCase(task, "End")) {
            std::string name;
            // "End" must name the section that is open: "End LocalTasks" inside RemoteTasks is a
            // bad entry and fails the read.
            if (nextEntry(&p, false, &name) != 1 ||
                !equalNoCase(name, remote ? "RemoteTasks" : "LocalTasks")) {
                qzerrno = QZE_BAD_XDR_RESREQ;
                return -1;
            }
            return 1;
        }
        if (rc == 1 && !quoted && (task == "+" || task == "-")) {
            sign = task[0];
            rc = nextEntry(&p, remote, &task);
        }
    }
    // Catches a line with a sign but no task, an open quotation, an empty quotation and an entry
    // over 511 characters.
    if (rc != 1 || task.empty() || task.size() > kEntryMax) {
        qzerrno = QZE_BAD_XDR_RESREQ;
        return -1;
    }
    if (sign == '-') {
        deleteInSection(task, tasks, deleted, t.recordDeletes);
        return 0;
    }
    return insertTask_(task.c_str(), tasks) == 0 ? 0 : -1;
}

int readFile(FILE *file, const FileTables &t)
{
    Section section = Section::None;
    int lineNum = 0;
    const char *line;
    while ((line = getNextLineNumbered_(file, &lineNum, 1)) != nullptr) {
        if (section == Section::None) {
            section = sectionOf(line);
            // Outside a section only a "Begin" line is accepted; anything else fails the whole
            // file.
            if (section == Section::None) {
                qzerrno = QZE_BAD_TASKF;
                return -1;
            }
            continue;
        }
        int rc = sectionLine(line, section, t);
        if (rc < 0)
            return -1;
        // Back to no section, so a file may hold several sections, also of the same kind.
        if (rc == 1)
            section = Section::None;
    }
    if (qzerrno == QZE_NO_MEM)
        return -1;
    // The file ended before its "End" line. Entries already read stay in the tables; nothing is
    // rolled back here.
    if (section != Section::None) {
        qzerrno = QZE_BAD_TASKF;
        return -1;
    }
    return 0;
}

// "name" or "name<separator>requirement" of each entry, sorted byte by byte when asked.
std::vector<std::string> entryTexts(HashTable *table, bool sorted)
{
    std::vector<std::string> texts;
    char sep = separator();
    HashWalk walk;
    for (HashEntry *e = h_iterFirst_(table, &walk); e != nullptr; e = h_iterNext_(&walk)) {
        std::string text = e->key;
        // An entry without a requirement is just its name. With an empty QZM_TRS there is no
        // character to join with, so the requirement is left out.
        if (e->data != nullptr && sep != '\0')
            text += sep + std::string(static_cast<const char *>(e->data));
        texts.push_back(text.substr(0, kEntryMax));
    }
    if (sorted)
        std::sort(texts.begin(), texts.end());
    return texts;
}

void freeListed()
{
    // Relies on the null pointer that ends the array. A null listed skips the loop, and free
    // accepts it.
    for (char **p = listed; p != nullptr && *p != nullptr; p++)
        free(*p);
    free(listed);
    listed = nullptr;
}

bool readable(const std::string &path)
{
    portFileInfo info;
    return portFileInfo_(path.c_str(), &info) == 0 && info.isRegular;
}

// Reads one task file of the loader into the lists; true on success.
bool loadFile(const std::string &path)
{
    // The trailing 0 turns off the recording of deletions, so a "-" line only takes away what
    // earlier files or lines added.
    return readable(path) &&
           readTaskFile_(path.c_str(), nullptr, nullptr, &localTasks, &remoteTasks, 0) == 0;
}

int ensureLoaded()
{
    // After a failed load the flag is still 0, so the next public call tries the files again.
    return taskListsLoaded ? 0 : loadTaskLists_();
}

// Runs body and gives its result; a memory shortage inside it gives failure instead, so that
// no exception leaves a C entry.
template <class R, class F> R guarded(R failure, F &&body) noexcept
{
    // The function is noexcept and catches everything, since an exception must not cross the
    // extern "C" entries. body must return something that converts to R.
    try {
        return body();
    } catch (...) {
        qzerrno = QZE_NO_MEM;
        return failure;
    }
}

} // namespace

extern "C" {

int loadTaskLists_(void)
{
    return guarded(-1, [] {
        // A reload starts from empty tables, so changes made in memory by the add and drop calls
        // are lost.
        if (tablesMade) {
            h_destroyTab_(&remoteTasks, nullptr);
            h_destroyTab_(&localTasks, nullptr);
        }
        h_initTab(&remoteTasks, 0);
        h_initTab(&localTasks, 0);
        tablesMade = true;
        // Cleared before anything can fail, so that a failed reload does not leave the emptied
        // tables marked as loaded.
        taskListsLoaded = 0;
        if (initenv_(nullptr, nullptr) != 0)
            return -1;
        const char *confDir = baseConfParams[QZM_CONFDIR].value;
        if (confDir != nullptr) {
            std::string path;
            // The order of the files decides: general, then cluster, then the user's. A later file
            // replaces the requirement of a task or deletes it with "-", so the user's file has
            // the last word. One good file is enough for success.
            if (qzJoinPath_(confDir, "qzm.task", &path) && loadFile(path))
                taskListsLoaded = 1;
            const char *cluster = qz_getclustername();
            if (cluster != nullptr &&
                qzJoinPath_(confDir, (std::string("qzm.task.") + cluster).c_str(), &path) &&
                loadFile(path))
                taskListsLoaded = 1;
        }
        const char *home = getHomeDrivePath();
        std::string homeTasks;
        if (home != nullptr && qzJoinPath_(home, ".qzmtask", &homeTasks) && loadFile(homeTasks)) {
            taskListsLoaded = 1;
            return 0;
        }
        // A missing or bad user file is no failure when one of the cluster's files was read.
        if (taskListsLoaded)
            return 0;
        qzerrno = QZE_BAD_TASKF;
        return -1;
    });
}

int readTaskFile_(const char *path, HashTable *localDeleted, HashTable *remoteDeleted,
                  HashTable *localTasks, HashTable *remoteTasks, int recordDeletes)
{
    if (path == nullptr || localTasks == nullptr || remoteTasks == nullptr) {
        qzerrno = QZE_BAD_ARGS;
        return -1;
    }
    FILE *file = portFopen_(path, "r");
    if (file == nullptr) {
        qzerrno = QZE_FILE_SYS;
        return -1;
    }
    // Inside this function the parameters localTasks and remoteTasks hide the process-wide tables
    // of the same names; only loadFile passes those in.
    FileTables tables{localDeleted, remoteDeleted, localTasks, remoteTasks, recordDeletes != 0};
    int rc = guarded(-1, [&] { return readFile(file, tables); });
    // The error of the read is kept across the release of the line reader's buffer, so that the
    // caller sees why the read failed.
    int err = qzerrno;
    // Releases the line reader's buffer.
    getNextLineNumbered_(nullptr, nullptr, 1);
    qzerrno = err;
    fclose(file);
    return rc;
}

int writeTaskFile_(const char *path, HashTable *localDeleted, HashTable *remoteDeleted,
                   HashTable *localTasks, HashTable *remoteTasks)
{
    // Written whole beside the old list and renamed over it: a failed write keeps the old one.
    portReplaceFile rf{};
    if (path == nullptr || portReplaceBegin_(path, nullptr, 0644, &rf) != 0) {
        qzerrno = QZE_FILE_SYS;
        return -1;
    }
    FILE *file = rf.fp;
    bool written = guarded(false, [&] {
        // A null table writes no lines, but its section's "Begin" and "End" still appear, which
        // readFile accepts as an empty section.
        auto lines = [&](HashTable *table, const char *fmt) {
            if (table != nullptr)
                for (const std::string &text : entryTexts(table, true))
                    fprintf(file, fmt, text.c_str());
        };
        fputs("Begin LocalTasks\n", file);
        lines(localTasks, "+ %s\n");
        lines(localDeleted, "- %s\n");
        fputs("End LocalTasks\n\nBegin RemoteTasks\n", file);
        // Remote entries are quoted because a requirement may hold blanks, as in "sort/mem > 10".
        // sectionLine reads quotations only in the remote section, so local entries are written
        // bare.
        lines(remoteTasks, "+ \"%s\"\n");
        lines(remoteDeleted, "- %s\n");
        fputs("End RemoteTasks\n\n", file);
        return true;
    });
    if (!written) {
        portReplaceAbort_(&rf);
        qzerrno = QZE_FILE_SYS;
        return -1;
    }
    if (portReplaceCommit_(&rf) != 0) {
        qzerrno = QZE_FILE_SYS;
        return -1;
    }
    return 0;
}

int insertTask_(const char *text, HashTable *table)
{
    // 511 characters still fit an entry; 512 are refused, which leaves room for the terminator in
    // buffers of TASK_ENTRY_SIZE.
    if (text == nullptr || table == nullptr || strlen(text) > kEntryMax) {
        qzerrno = QZE_BAD_ARGS;
        return -1;
    }
    std::string name, req;
    if (!guarded(false, [&] {
            splitEntry(text, &name, &req);
            return true;
        }))
        return -1;
    char *data = nullptr;
    // The copy is made before the table is touched, so a memory shortage here leaves the old entry
    // as it was. An empty requirement is stored as null.
    if (!req.empty() && (data = strdup(req.c_str())) == nullptr) {
        qzerrno = QZE_NO_MEM;
        return -1;
    }
    HashEntry *e = h_addEnt_(table, name.c_str(), nullptr);
    if (e == nullptr) {
        free(data);
        qzerrno = QZE_NO_MEM;
        return -1;
    }
    // For a task already listed this drops the former requirement: adding "sort" after
    // "sort/mem>10" leaves "sort" without one.
    free(e->data);
    e->data = data;
    return 0;
}

int deleteTask_(const char *text, HashTable *table)
{
    if (text == nullptr || table == nullptr) {
        qzerrno = QZE_BAD_ARGS;
        return -1;
    }
    std::string name, req;
    HashEntry *e = guarded<HashEntry *>(nullptr, [&] {
        // Only the name decides, so "sort/mem>10" deletes the entry "sort" whatever its
        // requirement is.
        splitEntry(text, &name, &req);
        return h_findEnt_(table, name.c_str());
    });
    if (e == nullptr) {
        qzerrno = QZE_BAD_ARGS;
        return -1;
    }
    h_removeEnt_(table, e);
    return 0;
}

int listTasks_(char ***entries, HashTable *table, int sorted)
{
    // The former array is freed even when the table is empty or the call then fails, so texts from
    // an earlier listing must not be used after this.
    freeListed();
    if (table == nullptr || table->count == 0)
        return 0;
    return guarded(-1, [&] {
        std::vector<std::string> texts = entryTexts(table, sorted != 0);
        // One slot more than the entries: two tasks take three pointers, the last one null. calloc
        // clears them all, so a half-filled array ends at its first unfilled slot.
        auto *array = static_cast<char **>(calloc(texts.size() + 1, sizeof(char *)));
        for (size_t i = 0; array != nullptr && i < texts.size(); i++) {
            array[i] = strdup(texts[i].c_str());
            if (array[i] == nullptr) {
                // Handing the partial array to listed lets freeListed release the texts copied so
                // far.
                listed = array;
                freeListed();
                array = nullptr;
            }
        }
        if (array == nullptr) {
            qzerrno = QZE_NO_MEM;
            return -1;
        }
        listed = array;
        if (entries != nullptr)
            *entries = array;
        return static_cast<int>(texts.size());
    });
}

int qz_addremotetask(const char *text)
{
    if (ensureLoaded() != 0)
        return -1;
    if (text == nullptr) {
        qzerrno = QZE_BAD_ARGS;
        return -1;
    }
    char sep = separator();
    const char *at = sep != '\0' ? strchr(text, sep) : nullptr;
    // The requirement is checked before the insertion, so a refused one leaves the list unchanged.
    // For "sort/mem>10" the text checked is "mem>10"; a task without a separator skips the check.
    if (at != nullptr && limStringRequest_(at + 1) != 0)
        return -1;
    return insertTask_(text, &remoteTasks);
}

int qz_addlocaltask(const char *text)
{
    return ensureLoaded() != 0 ? -1 : insertTask_(text, &localTasks);
}

int qz_dropremotetask(const char *text)
{
    return ensureLoaded() != 0 ? -1 : deleteTask_(text, &remoteTasks);
}

int qz_droplocaltask(const char *text)
{
    return ensureLoaded() != 0 ? -1 : deleteTask_(text, &localTasks);
}

int qz_listremotetasks(char ***entries, int sorted)
{
    return ensureLoaded() != 0 ? -1 : listTasks_(entries, &remoteTasks, sorted);
}

int qz_listlocaltasks(char ***entries, int sorted)
{
    return ensureLoaded() != 0 ? -1 : listTasks_(entries, &localTasks, sorted);
}

int lookupTaskResReq_(const char *task, char *resReqOut, int mode)
{
    // The output is emptied before anything can return, so the caller never reads an old
    // requirement.
    if (resReqOut != nullptr)
        resReqOut[0] = '\0';
    if (ensureLoaded() != 0)
        return 0;
    // Clears what the load may have left behind: it can succeed although one of the files failed
    // and set qzerrno.
    qzerrno = 0;
    if (task == nullptr)
        return 0;
    const char *name = lookupName(task);
    // The local list wins in this mode, even over an entry in the remote list. In other modes the
    // local list is not consulted.
    if (mode == TASK_LOOKUP_NOT_LOCAL && h_findEnt_(&localTasks, name) != nullptr)
        return 0;
    HashEntry *e = h_findEnt_(&remoteTasks, name);
    if (e != nullptr && e->data != nullptr && resReqOut != nullptr)
        snprintf(resReqOut, TASK_ENTRY_SIZE, "%s", static_cast<const char *>(e->data));
    // A task in neither list gives 1 under TASK_LOOKUP_NOT_LOCAL and 0 otherwise; its requirement
    // stays empty.
    return e != nullptr || mode == TASK_LOOKUP_NOT_LOCAL ? 1 : 0;
}

char *qz_remotetaskreq(const char *task)
{
    requirement[0] = '\0';
    if (ensureLoaded() != 0 || task == nullptr)
        return nullptr;
    // Set to 0 so that a null result for a task that is not remote can be told from a failed load,
    // which returned above.
    qzerrno = 0;
    HashEntry *e = h_findEnt_(&remoteTasks, lookupName(task));
    if (e == nullptr)
        return nullptr;
    if (e->data != nullptr)
        snprintf(requirement, sizeof requirement, "%s", static_cast<const char *>(e->data));
    return requirement;
}
}
