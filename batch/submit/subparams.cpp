// The dari key table, the additional text of a submission, and what a record keeps on the heap.
#include "batch/submit/subparams.h"

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "base/runtime/util.h"
#include "batch/api/qzberr.h"

// Ties the dari attribute names to the fields of a submission record, and keeps track of which
// heap blocks that record must free. A record mixes strings of its caller with heap blocks of its
// own, so a list hung on the record tells them apart. subParamsKeep_ fills the list, the copy and
// resize calls go through it, and releaseSubmitParams_ uses the string rows of the key table to
// find fields that point into it. The heap pointer must be NULL before the first use, because NULL
// is what makes subParamsKeep_ create the list.
struct subParamsHeap {
    // Blocks are grown with realloc and released with free, so they must come from the malloc
    // family. An address may stand here only once, or the release would free it twice.
    std::vector<void *> blocks;
};

// The byte offset of a field, narrowed to the row's 32-bit type. releaseSubmitParams_ adds it to
// the record's address to reach the field again.
#define F(name) static_cast<int32_t>(offsetof(submitParams, name))

extern "C" {

// One text for the whole process, NULL until the first setSubAdditional_.
char *subAdditionalText = nullptr;
// While this is non-zero and qzbPackZavoz is zero, getUserInfo skips the dari run and reuses the
// directory it has cached.
int inJobPack = 0;

// The search stops at the NULL key, so that row must stay last. A row of a string kind must name a
// char * field, because the release reads and clears it as one. Several rows may share a field:
// runtimeEstimation has three, two of which carry a pair of bits, for example 0x80 | 0x4000 =
// 0x4080 for the ACC form. Flag rows have no field and hold -1.
const dariKeyRow dariKeyTab[] = {
    {"QZB_SUB_JOB_NAME", DARI_KIND_STR_OPT, F(jobName), QZB_SUB_JOB_NAME},
    {"QZB_SUB_QUEUE", DARI_KIND_STR_OPT, F(queue), QZB_SUB_QUEUE},
    {"QZB_SUB_IN_FILE", DARI_KIND_STR_OPT, F(inFile), QZB_SUB_IN_FILE},
    {"QZB_SUB_OUT_FILE", DARI_KIND_STR_OPT, F(outFile), QZB_SUB_OUT_FILE},
    {"QZB_SUB_ERR_FILE", DARI_KIND_STR_OPT, F(errFile), QZB_SUB_ERR_FILE},
    {"QZB_SUB_EXCLUSIVE", DARI_KIND_FLAG_OPT, -1, QZB_SUB_EXCLUSIVE},
    {"QZB_SUB_NOTIFY_END", DARI_KIND_FLAG_OPT, -1, QZB_SUB_NOTIFY_END},
    {"QZB_SUB_NOTIFY_BEGIN", DARI_KIND_FLAG_OPT, -1, QZB_SUB_NOTIFY_BEGIN},
    {"QZB_SUB_USER_GROUP", DARI_KIND_STR_OPT, F(userGroup), QZB_SUB_USER_GROUP},
    {"QZB_SUB_CHKPNT_PERIOD", DARI_KIND_INT_OPT, F(chkpntPeriod), QZB_SUB_CHKPNT_PERIOD},
    {"QZB_SUB_CHKPNT_DIR", DARI_KIND_STR_OPT, F(chkpntDir), QZB_SUB_CHKPNT_DIR},
    {"QZB_SUB_RESTART_FORCE", DARI_KIND_FLAG_OPT, -1, QZB_SUB_RESTART_FORCE},
    {"QZB_SUB_RESTART", DARI_KIND_FLAG_OPT, -1, QZB_SUB_RESTART},
    {"QZB_SUB_RERUNNABLE", DARI_KIND_RERUN, -1, QZB_SUB_RERUNNABLE},
    {"QZB_SUB_WINDOW_SIG", DARI_KIND_FLAG_OPT, -1, QZB_SUB_WINDOW_SIG},
    {"QZB_SUB_HOST_SPEC", DARI_KIND_STR_OPT, F(hostSpec), QZB_SUB_HOST_SPEC},
    {"QZB_SUB_DEPEND_COND", DARI_KIND_STR_OPT, F(dependCond), QZB_SUB_DEPEND_COND},
    {"QZB_SUB_RES_REQ", DARI_KIND_STR_OPT, F(resReq), QZB_SUB_RES_REQ},
    {"QZB_SUB_PRE_EXEC", DARI_KIND_STR_OPT, F(preExecCmd), QZB_SUB_PRE_EXEC},
    {"QZB_SUB_LOGIN_SHELL", DARI_KIND_STR_OPT, F(loginShell), QZB_SUB_LOGIN_SHELL},
    {"QZB_SUB_MAIL_USER", DARI_KIND_STR_OPT, F(mailUser), QZB_SUB_MAIL_USER},
    {"QZB_SUB_MODIFY", DARI_KIND_FLAG_OPT, -1, QZB_SUB_MODIFY},
    {"QZB_SUB_MODIFY_ONCE", DARI_KIND_FLAG_OPT, -1, QZB_SUB_MODIFY_ONCE},
    {"QZB_SUB_PROJECT_NAME", DARI_KIND_STR_OPT, F(projectName), QZB_SUB_PROJECT_NAME},
    {"QZB_SUB_INTERACTIVE", DARI_KIND_FLAG_OPT, -1, QZB_SUB_INTERACTIVE},
    {"QZB_SUB_PTY", DARI_KIND_FLAG_OPT, -1, QZB_SUB_PTY},
    {"QZB_SUB_PTY_SHELL", DARI_KIND_FLAG_OPT, -1, QZB_SUB_PTY_SHELL},
    {"QZB_SUB_TIME_EVENT", DARI_KIND_STR_OPT, F(timeEvent), QZB_SUB_TIME_EVENT},
    {"QZB_SUB_HOSTS", DARI_KIND_HOSTS, F(askedHosts), 0x0},
    {"QZB_SUB_EXCEPTION", DARI_KIND_STR_OPT, F(exceptionList), QZB_SUB_EXCEPTION},
    {"QZB_SUB_HOLD", DARI_KIND_FLAG_OPT2, -1, QZB_SUB_HOLD},
    {"QZB_SUB2_JOB_PRIORITY", DARI_KIND_INT_OPT2, F(jobPriority), QZB_SUB2_JOB_PRIORITY},
    {"QZB_SUB_JOB_WARNING_ACTION", DARI_KIND_STR_OPT2, F(warningAction),
     QZB_SUB_JOB_WARNING_ACTION},
    {"QZB_SUB_JOB_ACTION_WARNING_TIME", DARI_KIND_INT_OPT2, F(warningTime),
     QZB_SUB_JOB_ACTION_WARNING_TIME},
    {"QZB_SUB2_JOB_GROUP", DARI_KIND_STR_OPT2, F(jobGroup), QZB_SUB2_JOB_GROUP},
    {"QZB_SUB2_SLA", DARI_KIND_STR_OPT2, F(sla), QZB_SUB2_SLA},
    {"QZB_SUB2_LICENSE_PROJECT", DARI_KIND_STR_OPT2, F(licenseProject), QZB_SUB2_LICENSE_PROJECT},
    {"QZB_SUB3_APP", DARI_KIND_STR_OPT3, F(app), QZB_SUB3_APP},
    {"QZB_SUB3_ABSOLUTE_PRIORITY", DARI_KIND_STR_OPT3, F(absolutePriority),
     QZB_SUB3_ABSOLUTE_PRIORITY},
    {"QZB_SUB3_POST_EXEC", DARI_KIND_STR_OPT3, F(postExecCmd), QZB_SUB3_POST_EXEC},
    {"QZB_SUB3_USER_SHELL_LIMITS", DARI_KIND_FLAG_OPT3, -1, QZB_SUB3_USER_SHELL_LIMITS},
    {"QZB_SUB3_CWD", DARI_KIND_STR_OPT3, F(cwd), QZB_SUB3_CWD},
    {"QZB_SUB3_RUNTIME_ESTIMATION", DARI_KIND_INT_OPT3, F(runtimeEstimation),
     QZB_SUB3_RUNTIME_ESTIMATION},
    {"QZB_SUB3_JOB_REQUEUE", DARI_KIND_STR_OPT3, F(requeueExitValues), QZB_SUB3_JOB_REQUEUE},
    {"QZB_SUB2_USE_RSV", DARI_KIND_STR_OPT2, F(reservationId), QZB_SUB2_USE_RSV},
    {"QZB_SUB_RLIMIT_CPU", DARI_KIND_LIMIT, QZB_RLIM_CPU, 0xffffffff},
    {"QZB_SUB_RLIMIT_FSIZE", DARI_KIND_LIMIT, QZB_RLIM_FSIZE, 0xffffffff},
    {"QZB_SUB_RLIMIT_DATA", DARI_KIND_LIMIT, QZB_RLIM_DATA, 0xffffffff},
    {"QZB_SUB_RLIMIT_STACK", DARI_KIND_LIMIT, QZB_RLIM_STACK, 0xffffffff},
    {"QZB_SUB_RLIMIT_CORE", DARI_KIND_LIMIT, QZB_RLIM_CORE, 0xffffffff},
    {"QZB_SUB_RLIMIT_RSS", DARI_KIND_LIMIT, QZB_RLIM_RSS, 0xffffffff},
    {"QZB_SUB_RLIMIT_NOFILE", DARI_KIND_LIMIT, QZB_RLIM_NOFILE, 0xffffffff},
    {"QZB_SUB_RLIMIT_OPEN_MAX", DARI_KIND_LIMIT, QZB_RLIM_OPEN_MAX, 0xffffffff},
    {"QZB_SUB_RLIMIT_SWAP", DARI_KIND_LIMIT, QZB_RLIM_SWAP, 0xffffffff},
    {"QZB_SUB_RLIMIT_RUN", DARI_KIND_LIMIT, QZB_RLIM_RUN, 0xffffffff},
    {"QZB_SUB_RLIMIT_PROCESS", DARI_KIND_LIMIT, QZB_RLIM_PROCESS, 0xffffffff},
    {"QZB_SUB_RLIMIT_THREAD", DARI_KIND_LIMIT, QZB_RLIM_THREAD, 0xffffffff},
    {"QZB_SUB_NUM_PROCESSORS", DARI_KIND_INT_RESET, F(numProcessors), QZB_PROCS_DARI_RESET},
    {"QZB_SUB_MAX_NUM_PROCESSORS", DARI_KIND_INT_RESET, F(maxNumProcessors), QZB_PROCS_DARI_RESET},
    {"QZB_SUB_BEGIN_TIME", DARI_KIND_TIME, F(beginTime), 0x0},
    {"QZB_SUB_TERM_TIME", DARI_KIND_TIME, F(termTime), 0x0},
    {"QZB_SUB_COMMAND_LINE", DARI_KIND_STR_OPT, F(command), 0x0},
    {"QZB_SUB3_INIT_CHKPNT_PERIOD", DARI_KIND_INT_OPT3, F(initChkpntPeriod),
     QZB_SUB3_INIT_CHKPNT_PERIOD},
    {"QZB_SUB3_MIG", DARI_KIND_INT_OPT3, F(migThreshold), QZB_SUB3_MIG},
    {"QZB_SUB3_RUNTIME_ESTIMATION_ACC", DARI_KIND_INT_OPT3, F(runtimeEstimation),
     QZB_SUB3_RUNTIME_ESTIMATION | QZB_SUB3_RUNTIME_ESTIMATION_ACC},
    {"QZB_SUB3_RUNTIME_ESTIMATION_PERC", DARI_KIND_INT_OPT3, F(runtimeEstimation),
     QZB_SUB3_RUNTIME_ESTIMATION | QZB_SUB3_RUNTIME_ESTIMATION_PERC},
    {"QZB_SUB3_INTERACTIVE_SSH", DARI_KIND_FLAG_OPT3, -1, QZB_SUB3_INTERACTIVE_SSH},
    {"QZB_SUB3_XJOB_SSH", DARI_KIND_FLAG_OPT3, -1, QZB_SUB3_XJOB_SSH},
    {"QZB_SUB3_AUTO_RESIZABLE", DARI_KIND_FLAG_OPT3, -1, QZB_SUB3_AUTO_RESIZABLE},
    {"QZB_SUB3_RESIZE_NOTIFY_CMD", DARI_KIND_STR_OPT3, F(resizeNotifyCmd),
     QZB_SUB3_RESIZE_NOTIFY_CMD},
    {"QZB_SUB3_INTERACTIVE_TTY", DARI_KIND_FLAG_OPT3, -1, QZB_SUB3_INTERACTIVE_TTY},
    {"QZB_SUB3_XFJOB", DARI_KIND_FLAG_OPT3, -1, QZB_SUB3_XFJOB},
    {"QZB_SUB3_XFJOB_EXCLUSIVE", DARI_KIND_FLAG_OPT3, -1, QZB_SUB3_XFJOB_EXCLUSIVE},
    {"QZB_SUB_JOB_DESCRIPTION", DARI_KIND_STR_OPT3, F(jobDescription), QZB_SUB_JOB_DESCRIPTION},
    {nullptr, 0, 0, 0},
};

#undef F

// A linear search by exact, case-sensitive comparison. An unknown key and a null key both give
// NULL; the end row itself is not returned.
const dariKeyRow *dariKeyFind_(const char *key)
{
    if (key == nullptr)
        return nullptr;
    for (const dariKeyRow *row = dariKeyTab; row->key != nullptr; ++row)
        if (strcmp(row->key, key) == 0)
            return row;
    return nullptr;
}

// The old text is freed before the new one is copied, so text must not point into
// subAdditionalText.
void setSubAdditional_(const char *text)
{
    // Only the parameter file reads the text, at the time of writing: the earlier copy goes.
    free(subAdditionalText);
    subAdditionalText = putstr_(text);
}

// A null record is ignored without an error. The extension list is not among the kept blocks, and
// releaseSubmitParams_ leaves it alone.
void addSubAdditional_(submitParams *params, const char *text)
{
    if (params != nullptr)
        valuePairList_set(&params->extensionList, QZB_EXT_SUB_ADDITIONAL, text);
}

// Takes over the block whatever happens: it ends up either in the list or freed. After a NULL
// result the caller must not touch or free it again.
void *subParamsKeep_(submitParams *params, void *block)
{
    if (params == nullptr || block == nullptr) {
        free(block);
        return nullptr;
    }
    // Both the new list and its growth can throw, and the exception must not leave a function with
    // C linkage. If only the growth fails, the empty list stays on the record until the release
    // deletes it.
    try {
        if (params->heap == nullptr)
            params->heap = new subParamsHeap;
        params->heap->blocks.push_back(block);
    } catch (...) {
        free(block);
        return nullptr;
    }
    return block;
}

// A null record also ends as QZBE_NO_MEM, because subParamsKeep_ frees the copy and gives NULL.
char *subParamsStrdup_(submitParams *params, const char *text)
{
    char *copy = static_cast<char *>(subParamsKeep_(params, putstr_(text)));
    if (copy == nullptr)
        qzberrno = QZBE_NO_MEM;
    return copy;
}

// The caller must store the result in the record's field itself, since only the list entry is
// updated here. Size 0 is refused up front, so realloc is not asked for an empty block.
void *subParamsResize_(submitParams *params, void *block, size_t oldSize, size_t size)
{
    if (params == nullptr || size == 0)
        return nullptr;
    if (block != nullptr && params->heap != nullptr) {
        // The loop variable is a reference, so the slot can take the new address after realloc has
        // moved the block.
        for (void *&b : params->heap->blocks)
            if (b == block) {
                void *grown = realloc(block, size);
                // realloc leaves the old block valid when it fails, and the list still holds it.
                if (grown == nullptr)
                    return nullptr;
                b = grown;
                return grown;
            }
    }
    // The block is not in the list, so it is copied and never freed here. Growing 8 bytes to 16
    // copies 8 and leaves 8 zero; shrinking 16 to 8 copies 8. Bytes added by the realloc path
    // above are not cleared.
    void *fresh = calloc(1, size);
    if (fresh == nullptr)
        return nullptr;
    if (block != nullptr)
        memcpy(fresh, block, oldSize < size ? oldSize : size);
    return subParamsKeep_(params, fresh);
}

// Compares addresses only, so a pointer into the middle of a kept block counts as not owned.
int subParamsOwns_(const submitParams *params, const void *block)
{
    if (params == nullptr || params->heap == nullptr || block == nullptr)
        return 0;
    for (const void *b : params->heap->blocks)
        if (b == block)
            return 1;
    return 0;
}

// Fields are cleared first, while the list can still tell the record's blocks from the caller's
// strings; only then are the blocks freed. The option words are left as they were, so a bit may
// remain set over a field that is now NULL. A record without a list is left untouched.
void releaseSubmitParams_(submitParams *params)
{
    if (params == nullptr || params->heap == nullptr)
        return;
    // Only string kinds hold a pointer at their offset. For a limit row the same member is a limit
    // index, and for a flag row it is -1.
    for (const dariKeyRow *row = dariKeyTab; row->key != nullptr; ++row) {
        if (row->kind != DARI_KIND_STR_OPT && row->kind != DARI_KIND_STR_OPT2 &&
            row->kind != DARI_KIND_STR_OPT3)
            continue;
        char *&field = *reinterpret_cast<char **>(reinterpret_cast<char *>(params) + row->field);
        if (subParamsOwns_(params, field))
            field = nullptr;
    }
    // This field and the next three have no string row in the table, so they are cleared by name.
    // A new heap-held field without a row needs a line here too.
    if (subParamsOwns_(params, params->newCommand))
        params->newCommand = nullptr;
    if (subParamsOwns_(params, params->extschedParam))
        params->extschedParam = nullptr;
    // The count goes with the array, so nobody walks a NULL array by an old count.
    if (subParamsOwns_(params, params->askedHosts)) {
        params->askedHosts = nullptr;
        params->numAskedHosts = 0;
    }
    if (subParamsOwns_(params, params->fileTransfers)) {
        params->fileTransfers = nullptr;
        params->numFileTransfers = 0;
    }
    for (void *b : params->heap->blocks)
        free(b);
    delete params->heap;
    // Back to the state of a cleared record: a second release does nothing, and a later keep
    // starts a new list.
    params->heap = nullptr;
}

} // extern "C"
