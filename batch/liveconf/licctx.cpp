// The live-reconfiguration engine's context: start and end, registrations, hooks and the
// persist-fail and history-fail states with their texts.
#include "batch/liveconf/licctx.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/runtime/log.h"
#include "base/runtime/util.h"
#include "batch/liveconf/licmodel.h"
#include "batch/liveconf/licreq.h"

namespace
{

constexpr int kItemTableSize = 10949;
constexpr int kControlSumTableSize = 23;

// The initial values double as the reset state, since LiC_contextReset_ assigns a fresh Engine.
// controlSums, model, attrCmpFuncs and workDir are owned and released by teardown; the hooks, the
// daemon kind and the fail states outlive it.
struct Engine {
    HashTable *controlSums = nullptr;
    LiCModel *model = nullptr;
    LiCFileHook enter = nullptr;
    LiCFileHook leave = nullptr;
    LiCConfPathFunc confPath = nullptr;
    LiCLimitNameFunc limitName = nullptr;
    // Built when a state is set, not when it is asked for, so it keeps the path and daemon kind of
    // that moment.
    char message[LIC_MSG_SIZE] = {0};
    ListHead *attrCmpFuncs = nullptr;
    int firstName = 0;
    char *workDir = nullptr;
    int persistFail = 0;
    int historyFail = 0;
    int daemonKind = LIC_DAEMON_UNKNOWN;
    int checkMode = 0;
    int persistEnabled = 1;
};

// Getters below hand out pointers into this one object or to what it owns. Those to owned data end
// with the next teardown.
Engine gEngine;

// The state number is the index, so entries cannot be moved or removed; 0 and 6 are empty to keep
// the places. Texts without a full stop are completed by a path: state 4 with /a gives "Live
// reconfiguration cannot access </a>."
const char *const kFailTexts[] = {
    "",
    "Live reconfiguration disabled because of internal persistence failure.",
    "Live reconfiguration disabled because QZM_LIVE_CONFDIR parameter is not defined in "
    "qzm.conf.",
    "Live reconfiguration disabled because QZM_LIVE_CONFDIR directory does not exist.",
    "Live reconfiguration cannot access",
    "Live reconfiguration disabled due to error writing configuration file",
    "",
    "Live reconfiguration cannot create",
    "Live reconfiguration disabled due to manual change in configuration file",
    "Live reconfiguration disabled by incomplete operation.",
    "Live reconfiguration disabled by primary QZM administrator",
    "Live reconfiguration disabled because request was made to reorder user group, but "
    "qzb.users contains time-based configuration.",
    "Live reconfiguration disabled because request was made to reorder host group, but "
    "qzb.hosts contains time-based configuration.",
};
constexpr int kNumFailTexts = sizeof kFailTexts / sizeof kFailTexts[0];

// States that a later failure cannot overwrite, so the first such cause stays visible. 3, 4 and 7
// are not among them and give way to whatever is set next.
bool isSticky(int state)
{
    switch (state) {
    case 1:
    case 2:
    case 5:
    case 8:
    case 9:
    case 10:
    case 11:
    case 12:
        return true;
    default:
        return false;
    }
}

const char *failText(int state)
{
    // The bounds test lets a caller set a number beyond the table: it is stored, but its text is
    // empty.
    return state >= 0 && state < kNumFailTexts ? kFailTexts[state] : "";
}

// The commands to run depend on the daemon, so each state has two texts and an unknown daemon gets
// none. The states with an empty fail text, 0 and 6, fall to the default and give none either.
const char *guidance(int state, int kind)
{
    const bool lim = kind == LIC_DAEMON_LIM;
    if (kind != LIC_DAEMON_LIM && kind != LIC_DAEMON_MBD)
        return "";
    switch (state) {
    case 1:
    case 8:
    case 9:
    case 10:
        return lim ? "You must run qzadmin limrestart or qzadmin reconfig to use verav."
                   : "You must run zivara mbdrestart or zivara reconfig to use verav.";
    case 2:
        return lim ? "You must configure QZM_LIVE_CONFDIR and run qzadmin limrestart or qzadmin "
                     "reconfig to use verav."
                   : "You must configure QZM_LIVE_CONFDIR, run qzadmin reconfig and zivara "
                     "mbdrestart to use verav.";
    case 3:
    case 4:
    case 5:
    case 7:
        return lim ? "You must make QZM_LIVE_CONFDIR accessible and run qzadmin limrestart or "
                     "qzadmin reconfig to use verav."
                   : "You must make QZM_LIVE_CONFDIR accessible and run zivara mbdrestart or "
                     "zivara reconfig to use verav.";
    // States 11 and 12 concern qzb files and are answered with mbd commands; for lim the text is
    // empty.
    case 11:
        return lim ? ""
                   : "To complete this request, remove time-based configuration from qzb.users "
                     "and run zivara mbdrestart or zivara reconfig. After removing time-based "
                     "configuration, run verav again.";
    case 12:
        return lim ? ""
                   : "To complete this request, remove time-based configuration from qzb.hosts "
                     "and run zivara mbdrestart or zivara reconfig. After removing time-based "
                     "configuration, run verav again.";
    default:
        return "";
    }
}

// Must be called before the flag is assigned, or the old value in the trace would already be the
// new one.
void traceState(int from, int to)
{
    if (LiC_debugOn())
        qz_logMsg(LOG_DEBUG, "Set persist fail flag %d->%d", from, to);
}

// State 0 set directly, whatever the current state: a message of two empty texts.
void clearState()
{
    traceState(gEngine.persistFail, 0);
    gEngine.persistFail = 0;
    // The result is a single newline, not an empty string, the same shape LiC_setPersistFailFlag
    // gives for state 0.
    snprintf(gEngine.message, sizeof gEngine.message, "%s\n%s", "", guidance(0, 0));
}

void freeItemData(void *data)
{
    LiC_freeItemRecord(static_cast<LiCItem *>(data));
}

void freeControlSumData(void *data)
{
    LiC_freeControlSum(static_cast<LiCControlSum *>(data));
}

// The cast relies on the registration starting with the list links, as do the casts for object
// configurations and comparison entries.
void freeRegEntry(ListEntry *entry)
{
    LiC_freeLineListRegistration(reinterpret_cast<LiCLineListReg *>(entry));
}

void freeConfEntry(ListEntry *entry)
{
    LiC_freeObjectConf(reinterpret_cast<LiCObjectConf *>(entry));
}

void freeCmpEntry(ListEntry *entry)
{
    auto *reg = reinterpret_cast<LiCAttrCmpEntry *>(entry);
    free(reg->key);
    free(reg);
}

// Everything the context holds; the states are the caller's business.
void teardown()
{
    // The item table goes first because LiC_destroyItemTable finds it through the model; once the
    // model is freed it would return early and the table would be lost. Each part is tested for
    // null, so a half-built engine can be torn down too.
    LiC_destroyItemTable();
    if (gEngine.model != nullptr) {
        if (gEngine.model->lineLists != nullptr)
            listDestroy(gEngine.model->lineLists, freeRegEntry);
        if (gEngine.model->objectConfs != nullptr)
            listDestroy(gEngine.model->objectConfs, freeConfEntry);
        free(gEngine.model);
        gEngine.model = nullptr;
    }
    free(gEngine.workDir);
    gEngine.workDir = nullptr;
    if (gEngine.attrCmpFuncs != nullptr) {
        listDestroy(gEngine.attrCmpFuncs, freeCmpEntry);
        gEngine.attrCmpFuncs = nullptr;
    }
    LiC_destroyControlSums();
}

// Start-up failure for lack of memory: internal failure.
int noMemory(const char *call)
{
    // What was built so far stays in place; the next teardown releases it.
    qz_logMsg(LOG_ERR, "%s: %s() failed.", "LiC_confMappingInit", call);
    LiC_setPersistFailFlag(LIC_PERSIST_INTERNAL, nullptr);
    return -1;
}

} // namespace

extern "C" {

// Rebuilds the engine from nothing, but the fail states are not reset: a blocking state set
// earlier survives a new start until LiC_confMappingEnd or a direct set to 0 clears it.
int LiC_confMappingInit(const char *workDir, int reserved, const char *daemonName)
{
    static const char self[] = "LiC_confMappingInit";
    (void)reserved;
    // Any other name, or none, leaves the daemon kind as it was before the call.
    if (daemonName != nullptr && strcmp(daemonName, "lim") == 0)
        gEngine.daemonKind = LIC_DAEMON_LIM;
    else if (daemonName != nullptr && strcmp(daemonName, "mbd") == 0)
        gEngine.daemonKind = LIC_DAEMON_MBD;
    // A second start replaces the first engine's model.
    teardown();

    gEngine.controlSums = static_cast<HashTable *>(calloc(1, sizeof(HashTable)));
    if (gEngine.controlSums == nullptr)
        return noMemory("calloc");
    h_initTab(gEngine.controlSums, kControlSumTableSize);
    gEngine.model = static_cast<LiCModel *>(calloc(1, sizeof(LiCModel)));
    if (gEngine.model == nullptr)
        return noMemory("calloc");
    // The lists and tables hang on the zeroed model, so if a later step fails, teardown can tell
    // what exists from what does not.
    gEngine.model->lineLists = listCreate("listOfLineList");
    gEngine.model->objectConfs = listCreate("listOfOperationTable");
    if (gEngine.model->lineLists == nullptr || gEngine.model->objectConfs == nullptr)
        return noMemory("listCreate");
    gEngine.model->itemTable = static_cast<HashTable *>(calloc(1, sizeof(HashTable)));
    if (gEngine.model->itemTable == nullptr)
        return noMemory("calloc");
    h_initTab(gEngine.model->itemTable, kItemTableSize);
    // The result of h_initTab is not tested where it is called; a table without buckets shows here
    // that it could not be set up.
    if (gEngine.model->itemTable->buckets == nullptr || gEngine.controlSums->buckets == nullptr)
        return noMemory("calloc");
    gEngine.attrCmpFuncs = listCreate("attrCmpFunc list");
    if (gEngine.attrCmpFuncs == nullptr)
        return -1;

    if (workDir == nullptr || workDir[0] == '\0') {
        // The flag is set first because that builds the message logged on the next line.
        LiC_setPersistFailFlag(LIC_PERSIST_NO_CONFDIR, nullptr);
        qz_logMsg(LOG_DEBUG, "%s: %s", self, gEngine.message);
        return -1;
    }
    int result = -1;
    if (gEngine.daemonKind != LIC_DAEMON_LIM)
        result = LiC_checkWorkingDir(workDir) < 0 ? -1 : 0;
    // The engine keeps its own copy, and does so even when the directory check failed, so
    // LiC_getWorkDir still answers.
    gEngine.workDir = putstr_(workDir);
    if (gEngine.workDir == nullptr)
        return noMemory("calloc");
    gEngine.firstName = 1;
    return result;
}

// Does nothing while persistence is disabled or no model exists; the registrations and states then
// stay as they are.
void LiC_confMappingEnd(void)
{
    if (!gEngine.persistEnabled || gEngine.model == nullptr)
        return;
    teardown();
    clearState();
    // A null name marks the end. LiC_mapConfPath refuses null names, so the function receives one
    // only from here.
    if (gEngine.confPath != nullptr)
        gEngine.confPath(nullptr);
    LiC_setHistoryFailFlag(0);
}

// On success the lines belong to the engine and are freed with the registration; on -1 they remain
// the caller's. The same file id may be registered twice, but lookups return the first entry.
int LiC_registerLineList(int fileId, ListHead *lines)
{
    if (lines == nullptr || gEngine.model == nullptr)
        return -1;
    auto *reg = static_cast<LiCLineListReg *>(calloc(1, sizeof(LiCLineListReg)));
    if (reg == nullptr) {
        qz_logMsg(LOG_ERR, "%s: %s() failed.", "LiC_registerLineList", "calloc");
        return -1;
    }
    reg->fileId = fileId;
    reg->lines = lines;
    listInsertEntryAtBack(gEngine.model->lineLists, reinterpret_cast<ListEntry *>(reg));
    return 0;
}

// The structure itself is linked into the list, not a copy. It must come from the heap along with
// its two names, since LiC_freeObjectConf frees all three.
int LiC_registerObjectConf(LiCObjectConf *conf)
{
    if (conf == nullptr || gEngine.model == nullptr)
        return -1;
    listInsertEntryAtBack(gEngine.model->objectConfs, reinterpret_cast<ListEntry *>(conf));
    return 0;
}

int LiC_setLimitNameFunc(LiCLimitNameFunc func)
{
    if (func == nullptr)
        return -1;
    gEngine.limitName = func;
    return 0;
}

// Both hooks are replaced together or not at all. Null is refused, so once set they can be
// exchanged but not removed, short of LiC_contextReset_.
int LiC_setFileAccessHooks(LiCFileHook enter, LiCFileHook leave)
{
    if (enter == nullptr || leave == nullptr)
        return -1;
    gEngine.enter = enter;
    gEngine.leave = leave;
    return 0;
}

int LiC_setConfPathFunc(LiCConfPathFunc func)
{
    if (func == nullptr)
        return -1;
    gEngine.confPath = func;
    return 0;
}

// Null before the first start and after the end, which is how callers can tell that no engine is
// running.
LiCModel *LiC_getContext(void)
{
    return gEngine.model;
}

LiCObjectConf *LiC_getObjectConf(int objectType)
{
    if (gEngine.model == nullptr)
        return nullptr;
    ListHead *list = gEngine.model->objectConfs;
    // The walk stops at the list's end marker, not at a null pointer. If a type was registered
    // twice, the earlier one is found.
    for (auto *c = LIC_FIRST(LiCObjectConf, list); c != LIC_END(LiCObjectConf, list); c = c->forw)
        if (c->objectType == objectType)
            return c;
    return nullptr;
}

LiCLineListReg *LiC_getLineListRegistration(int fileId)
{
    if (gEngine.model == nullptr)
        return nullptr;
    ListHead *list = gEngine.model->lineLists;
    for (auto *r = LIC_FIRST(LiCLineListReg, list); r != LIC_END(LiCLineListReg, list); r = r->forw)
        if (r->fileId == fileId)
            return r;
    return nullptr;
}

// Null means that the file is not registered or no engine is running; the two cases look the same.
ListHead *LiC_getLineList(int fileId)
{
    LiCLineListReg *reg = LiC_getLineListRegistration(fileId);
    return reg != nullptr ? reg->lines : nullptr;
}

void LiC_setTimeBasedConf(int fileId)
{
    LiCLineListReg *reg = LiC_getLineListRegistration(fileId);
    if (reg != nullptr)
        reg->timeBased = 1;
}

// A file that is not registered also answers 0.
int LiC_isTimeBasedConf(int fileId)
{
    LiCLineListReg *reg = LiC_getLineListRegistration(fileId);
    return reg != nullptr ? reg->timeBased : 0;
}

void LiC_destroyItemTable(void)
{
    if (gEngine.model == nullptr || gEngine.model->itemTable == nullptr)
        return;
    // The entries are released first, then the table structure, which the engine allocated
    // separately. Clearing the pointer makes a second call harmless.
    h_destroyTab_(gEngine.model->itemTable, freeItemData);
    free(gEngine.model->itemTable);
    gEngine.model->itemTable = nullptr;
}

void LiC_destroyControlSums(void)
{
    if (gEngine.controlSums == nullptr)
        return;
    h_destroyTab_(gEngine.controlSums, freeControlSumData);
    free(gEngine.controlSums);
    gEngine.controlSums = nullptr;
}

// Frees the file's lines as well. The entry is not unlinked here, so one that is still in a list
// must be taken off first.
void LiC_freeLineListRegistration(LiCLineListReg *reg)
{
    if (reg == nullptr)
        return;
    LiC_freeFileLineList(reg->lines);
    free(reg);
}

void LiC_freeObjectConf(LiCObjectConf *conf)
{
    if (conf == nullptr)
        return;
    free(conf->sectionName);
    free(conf->fileName);
    free(conf);
}

void LiC_freeControlSum(LiCControlSum *sum)
{
    if (sum == nullptr)
        return;
    free(sum->fileName);
    free(sum);
}

// A blocking state yields only to 0. After 2, setting 4 changes neither flag nor message; after 4,
// setting 2 replaces both. State 0 always passes.
void LiC_setPersistFailFlag(int state, const char *path)
{
    if (isSticky(gEngine.persistFail) && state != 0)
        return;
    traceState(gEngine.persistFail, state);
    gEngine.persistFail = state;
    // Two lines: the fail text, with the path when there is one, then the guidance. Anything
    // beyond LIC_MSG_SIZE is cut off by snprintf.
    if (path != nullptr)
        snprintf(gEngine.message, sizeof gEngine.message, "%s <%s>.\n%s", failText(state), path,
                 guidance(state, gEngine.daemonKind));
    else
        snprintf(gEngine.message, sizeof gEngine.message, "%s\n%s", failText(state),
                 guidance(state, gEngine.daemonKind));
}

int LiC_getPersistFailFlag(void)
{
    return gEngine.persistFail;
}

// Narrower than a nonzero flag: state 4 is a failure, yet it answers 0 here because it is not
// blocking.
int LiC_isPersistBlocked(void)
{
    return isSticky(gEngine.persistFail) ? 1 : 0;
}

const char *LiC_getPersistFailText(void)
{
    return failText(gEngine.persistFail);
}

// Worked out afresh from the current state and daemon kind, so it can differ from the second line
// of the stored message.
const char *LiC_getPersistGuidance(void)
{
    return guidance(gEngine.persistFail, gEngine.daemonKind);
}

// Points to the engine's buffer, so the text changes with the next state or message that is set;
// copy it to keep it.
const char *LiC_getPersistMsg(void)
{
    return gEngine.message;
}

// Replaces only the text, not the state. The text must not lie in the message buffer itself, since
// snprintf may not read from where it writes.
void LiC_setPersistMsg(const char *text)
{
    snprintf(gEngine.message, sizeof gEngine.message, "%s", text != nullptr ? text : "");
}

void LiC_setPersistCheckMode(int mode)
{
    if (LiC_debugOn())
        qz_logMsg(LOG_DEBUG, "Set persist check mode %d->%d", gEngine.checkMode, mode);
    gEngine.checkMode = mode;
}

int LiC_getPersistCheckMode(void)
{
    return gEngine.checkMode;
}

// One way: only LiC_contextReset_ turns persistence on again. From then on LiC_confMappingEnd
// returns without releasing anything.
void LiC_disablePersist(void)
{
    if (LiC_debugOn())
        qz_logMsg(LOG_DEBUG, "%s: persistence is disabled.", "LiC_disablePersist");
    gEngine.persistEnabled = 0;
}

int LiC_isPersistEnabled(void)
{
    return gEngine.persistEnabled;
}

// Unlike the persist flag, this one has no blocking states; each call overwrites the last.
void LiC_setHistoryFailFlag(int state)
{
    if (LiC_debugOn())
        qz_logMsg(LOG_DEBUG, "Set history fail flag %d->%d", gEngine.historyFail, state);
    gEngine.historyFail = state;
}

int LiC_getHistoryFailFlag(void)
{
    return gEngine.historyFail;
}

// The buffer stays untouched when an argument is refused, even in state 1, which does not use the
// path. States other than 1 and 2 give an empty text, and a size of at least 1 leaves room for its
// terminator.
void LiC_getHistoryFailMsg(char *buf, int size, const char *historyPath)
{
    if (buf == nullptr || historyPath == nullptr || size <= 0)
        return;
    const auto room = static_cast<size_t>(size);
    if (gEngine.historyFail == 1)
        snprintf(buf, room, "%s",
                 "Live reconfiguration disabled because of history recording failure.");
    else if (gEngine.historyFail == 2)
        snprintf(buf, room, "Live reconfiguration cannot access history file <%s>", historyPath);
    else
        buf[0] = '\0';
}

void LiC_enterFiles(const char *arg)
{
    if (gEngine.enter != nullptr)
        gEngine.enter(arg);
}

void LiC_leaveFiles(void)
{
    if (gEngine.leave != nullptr)
        gEngine.leave(nullptr);
}

// Null stands for a missing function or name; otherwise the result is whatever the registered
// function returns.
const char *LiC_mapConfPath(const char *fileName)
{
    if (gEngine.confPath == nullptr || fileName == nullptr)
        return nullptr;
    return gEngine.confPath(fileName);
}

const char *LiC_getWorkDir(void)
{
    return gEngine.workDir;
}

int LiC_getDaemonKind(void)
{
    return gEngine.daemonKind;
}

LiCLimitNameFunc LiC_getLimitNameFunc(void)
{
    return gEngine.limitName;
}

// Gives the address so that the caller can change the flag. The address stays valid across
// restarts because the engine is a static object; a start sets the flag to 1 at its very end.
int *LiC_firstNameFlag(void)
{
    return &gEngine.firstName;
}

ListHead *LiC_getAttrCmpFuncList(void)
{
    return gEngine.attrCmpFuncs;
}

HashTable *LiC_getControlSums(void)
{
    return gEngine.controlSums;
}

int LiC_toUpper(char *text)
{
    // Works in place. The cast to unsigned char is needed because toupper is undefined for
    // negative values, which plain char can hold for bytes above 127.
    for (char *p = text; p != nullptr && *p != '\0'; p++)
        *p = static_cast<char>(toupper(static_cast<unsigned char>(*p)));
    return 0;
}

// Shortens the text in place and returns its first kept character, which may lie past the start.
// The caller must therefore keep the original pointer for free.
char *LiC_trim(char *text)
{
    if (text == nullptr)
        return nullptr;
    // The backslash counts as blank, so a line continuation goes as well: two spaces, "a b", a
    // backslash and a newline become "a b".
    auto cut = [](char c) {
        return c == ' ' || c == '\t' || c == '\b' || c == '\n' || c == '\f' || c == '\\';
    };
    size_t n = strlen(text);
    // The end is cut first. A text of blanks only is then already empty, and the loop over the
    // start stops at once.
    while (n > 0 && cut(text[n - 1]))
        text[--n] = '\0';
    while (*text != '\0' && cut(*text))
        text++;
    return text;
}

void LiC_contextReset_(void)
{
    gEngine.persistEnabled = 1;
    // Must come before the assignment, which overwrites the owned pointers and would leak what
    // they hold. Unlike LiC_confMappingEnd, this also drops the hooks, the daemon kind and the
    // check mode.
    teardown();
    gEngine = Engine();
}

} // extern "C"
