// Job objects of the workload manager's jobs: opened by name to count, measure, suspend,
// resume and terminate the whole tree of a job's processes.
#include "base/winport/jobobject.h"

#include <psapi.h>
#include <tlhelp32.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/runtime/errors.h"
#include "base/runtime/log.h"
#include "base/winport/waitcommon.h"

namespace
{

// Exit code that TerminateJobObject gives to the processes it ends, so whoever reads a process's
// exit code can tell this kind of end by comparing with it.
constexpr DWORD kJobKillCode = 0x01000007;

using winport::HandleGuard;
using winport::tracing;

// Narrows to the 32-bit width of the usage fields, so sizes are added up in the units
// portMemoryUnits_ yields and not in bytes.
int32_t memoryUnits(unsigned long long bytes)
{
    return static_cast<int32_t>(portMemoryUnits_(bytes));
}

// Windows counts process times in 100 ns ticks: 10,000,000 make a second and 10 a microsecond. A
// count of 12,345,678 gives 1 s and 234,567 us; the last 8 ticks are dropped.
void timevalFrom100ns(LONGLONG count, struct timeval *tv)
{
    tv->tv_sec = static_cast<long>(count / 10000000);
    tv->tv_usec = static_cast<long>((count % 10000000) / 10);
}

// The record without arrays, whatever was allocated for it released.
void emptyUsage(jRusage *usage)
{
    // free accepts null, so this works at any stage of filling the record, provided it was zeroed
    // first. Clearing the pointers and counts afterwards keeps a caller from freeing or walking
    // the arrays again. The times and memory sums keep their values.
    free(usage->pidInfo);
    free(usage->pgid);
    usage->pidInfo = nullptr;
    usage->pgid = nullptr;
    usage->npids = 0;
    usage->npgids = 0;
}

JOBOBJECT_BASIC_PROCESS_ID_LIST *queryPidList(HANDLE job, JOBOBJECT_BASIC_PROCESS_ID_LIST *list,
                                              DWORD size)
{
    // ERROR_MORE_DATA counts as success here: the block was too small for the ids, but its header
    // still tells how many processes are assigned, which the caller needs to size the next try.
    if (QueryInformationJobObject(job, JobObjectBasicProcessIdList, list, size, nullptr) ||
        GetLastError() == ERROR_MORE_DATA)
        return list;
    qz_logMsg(LOG_ERR, "%s: %s() failed, %N.", "getJobObejctPidList_", "QueryInformationJobObject");
    return nullptr;
}

} // namespace

extern "C" {

// Job objects are found by this name alone, so whoever creates one must use the same format. Pid
// 1234 gives Global\QZMJob1234 and the result 17. The result is snprintf's, the length the full
// name needs, so a value of size or more means the name was cut. The Global prefix makes the name
// visible across login sessions.
int jobObjectName(unsigned jobPid, char *buf, size_t size)
{
    if (buf == nullptr || size == 0)
        return 0;
    int n = snprintf(buf, size, "Global\\QZMJob%u", jobPid);
    buf[size - 1] = '\0';
    return n;
}

// Returns null when no such job object exists or access is refused; otherwise the caller owns the
// handle and must close it. MAXIMUM_ALLOWED asks for whatever rights the caller can get, so a
// successful open does not promise that a later terminate or query is permitted. The longest name,
// 13 characters plus 10 digits, fits the buffer easily.
HANDLE openJobObject(unsigned jobPid)
{
    char name[64];
    jobObjectName(jobPid, name, sizeof name);
    return OpenJobObjectA(MAXIMUM_ALLOWED, FALSE, name);
}

// Null is accepted, so the result of a failed openJobObject can be passed on unchecked.
void closeJobObject(HANDLE job)
{
    if (job != nullptr)
        CloseHandle(job);
}

// Rounds half up: 1 s and 500,000 us give 2, while 1 s and 499,999 us give 1. Expects tv_usec to
// be below one million, as timevalFrom100ns leaves it.
int timevalRoundSeconds_(const struct timeval *tv)
{
    return static_cast<int>(tv->tv_sec + (tv->tv_usec >= 500000 ? 1 : 0));
}

// Walks a snapshot of the system's processes, whose entries already carry a thread count, so no
// threads need to be listed. A result of 0 means that the process was not found or the snapshot
// failed; callers adding it up need no special case.
int getNumThreads_(unsigned pid)
{
    static const char fn[] = "getNumThreads_";
    if (tracing())
        qz_logMsg(LOG_DEBUG, "%s: Entering, pid <%u>", fn, pid);
    HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snap == INVALID_HANDLE_VALUE) {
        if (tracing())
            qz_logMsg(LOG_DEBUG, "%s: CreateToolhelp32Snapshot() failed for pid <%u>: %N", fn, pid);
        return 0;
    }
    HandleGuard guard(snap);
    PROCESSENTRY32 entry;
    // Process32First fails unless dwSize is set beforehand.
    entry.dwSize = sizeof entry;
    if (!Process32First(snap, &entry)) {
        if (tracing())
            qz_logMsg(LOG_DEBUG, "%s: %s() failed, %N.", fn, "Thread32First");
        return 0;
    }
    int count = 0;
    do {
        if (entry.th32ProcessID == pid) {
            count = static_cast<int>(entry.cntThreads);
            break;
        }
    } while (Process32Next(snap, &entry));
    if (tracing())
        qz_logMsg(LOG_DEBUG, "%s: Done, thread count <%d>", fn, count);
    return count;
}

// Returns 1 for a member and 0 for a non-member, a null handle or a failed query.
int isProcessInJob_(HANDLE process, HANDLE job)
{
    static const char fn[] = "isProcessInJob_";
    if (!portRequire_(process != nullptr, fn, "hProcess != NULL") ||
        !portRequire_(job != nullptr, fn, "hJob != NULL"))
        return 0;
    using InJobFn = BOOL(WINAPI *)(HANDLE, HANDLE, PBOOL);
    // Looked up at run time, once per process, so the program still loads where kernel32 does not
    // export the function.
    static const auto inJob = reinterpret_cast<InJobFn>(reinterpret_cast<void (*)()>(
        GetProcAddress(GetModuleHandleA("kernel32.dll"), "IsProcessInJob")));
    // Without the function membership can't be tested, and the process counts as a member; the ids
    // passed in by getJRusageForJobObject_ come from the job's own list anyway.
    if (inJob == nullptr)
        return 1;
    BOOL member = FALSE;
    return inJob(process, job, &member) && member ? 1 : 0;
}

// Adds one process to the running sums in usage, which the caller must have zeroed before the
// first process. Every return of 0 comes before the sums are touched, so a process that can't be
// opened or measured leaves no partial figures.
int addProcessJRusage_(unsigned pid, HANDLE job, jRusage *usage)
{
    static const char fn[] = "addProcessJRusage_";
    if (tracing())
        qz_logMsg(LOG_DEBUG, "%s: Entering, pid <%u>", fn, pid);
    if (!portRequire_(job != nullptr, fn, "hJob != NULL") ||
        !portRequire_(usage != nullptr, fn, "usage != NULL"))
        return 0;
    HANDLE process = OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, pid);
    if (process == nullptr) {
        if (tracing())
            qz_logMsg(LOG_DEBUG, "%s: Failed to open process <%u>: %N", fn, pid);
        return 0;
    }
    HandleGuard guard(process);
    // The pid was read from a list taken earlier; the process may have ended since and its number
    // gone to a stranger. The check uses the open handle, which also keeps the pid from being
    // reused while it is held.
    if (!isProcessInJob_(process, job)) {
        if (tracing())
            qz_logMsg(LOG_DEBUG, "%s: Process <%u> is not part of job, skipping", fn, pid);
        return 0;
    }
    PROCESS_MEMORY_COUNTERS counters;
    memset(&counters, 0, sizeof counters);
    counters.cb = sizeof counters;
    if (!GetProcessMemoryInfo(process, &counters, sizeof counters)) {
        if (tracing())
            qz_logMsg(LOG_DEBUG, "%s: Failed to get memory info for process <%u>: %N", fn, pid);
        return 0;
    }
    int32_t mem = memoryUnits(counters.WorkingSetSize);
    // Swap includes the working set: a process with 300 units resident and 200 of pagefile usage
    // adds 300 to mem and 500 to swap.
    int32_t swap = mem + memoryUnits(counters.PagefileUsage);
    usage->mem += mem;
    usage->swap += swap;
    usage->nthreads += getNumThreads_(pid);
    if (tracing())
        qz_logMsg(LOG_DEBUG, "%s: Done, mem <%d> swap <%d> nthreads <%d>", fn, usage->mem,
                  usage->swap, usage->nthreads);
    return 1;
}

// Returns a malloc'ed block that the caller must free, or null on failure. A job without processes
// yields a valid block with a count of 0, which callers must tell apart from null.
JOBOBJECT_BASIC_PROCESS_ID_LIST *getJobObejctPidList_(HANDLE job)
{
    static const char fn[] = "getJobObejctPidList_";
    if (tracing())
        qz_logMsg(LOG_DEBUG, "%s: Entering", fn);
    if (!portRequire_(job != nullptr, fn, "hJob != NULL"))
        return nullptr;
    DWORD size = 16;
    auto *list = static_cast<JOBOBJECT_BASIC_PROCESS_ID_LIST *>(malloc(size));
    if (list == nullptr) {
        qz_logMsg(LOG_ERR, "%s: %s(%d) failed, %m.", fn, "malloc", static_cast<int>(size));
        return nullptr;
    }
    for (;;) {
        // Also clears the bytes that realloc added, which are otherwise undefined.
        memset(list, 0, size);
        if (queryPidList(job, list, size) == nullptr) {
            free(list);
            return nullptr;
        }
        // Processes that join between two queries make the list grow again.
        if (list->NumberOfProcessIdsInList >= list->NumberOfAssignedProcesses)
            return list;
        // Two 4-byte counts, then up to 8 bytes per id: 5 assigned processes need 48 bytes. The
        // starting 16 bytes hold one id.
        DWORD need = 8 + 8 * list->NumberOfAssignedProcesses;
        void *grown = realloc(list, need);
        // On failure realloc leaves the old block allocated, hence the separate pointer and the
        // free.
        if (grown == nullptr) {
            qz_logMsg(LOG_ERR, "%s: %s(%d) failed, %m.", fn, "realloc", static_cast<int>(need));
            free(list);
            return nullptr;
        }
        list = static_cast<JOBOBJECT_BASIC_PROCESS_ID_LIST *>(grown);
        size = need;
    }
}

// Both queries run before acct is written, so a return of 0 leaves it as it was.
int getJobObjectUsage(HANDLE job, jobAcctUsage *acct)
{
    JOBOBJECT_BASIC_ACCOUNTING_INFORMATION basic;
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits;
    if (!QueryInformationJobObject(job, JobObjectBasicAccountingInformation, &basic, sizeof basic,
                                   nullptr) ||
        !QueryInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits,
                                   nullptr))
        return 0;
    memset(acct, 0, sizeof *acct);
    // The job's totals also cover processes that have already ended, which adding up the live ones
    // would miss.
    timevalFrom100ns(basic.TotalUserTime.QuadPart, &acct->ru_utime);
    timevalFrom100ns(basic.TotalKernelTime.QuadPart, &acct->ru_stime);
    acct->ru_maxrss = static_cast<long>(static_cast<uint32_t>(limits.PeakJobMemoryUsed));
    return 1;
}

// Suspends the job's threads one by one when suspend is nonzero, otherwise resumes them. Returns
// -1 when the processes or threads can't be listed, and 0 otherwise, even if single threads could
// not be opened or changed. Windows keeps a suspend count per thread, so a job suspended twice
// runs again only after two resumes.
int controlJobObject_(HANDLE job, int suspend)
{
    static const char fn[] = "controlJobObject_";
    if (job == nullptr)
        return -1;
    JOBOBJECT_BASIC_PROCESS_ID_LIST *list = getJobObejctPidList_(job);
    if (list == nullptr) {
        if (tracing())
            qz_logMsg(LOG_DEBUG, "%s: Failed to get process list of job object", fn);
        return -1;
    }
    struct ListGuard {
        JOBOBJECT_BASIC_PROCESS_ID_LIST *l;
        ~ListGuard() { free(l); }
    } listGuard{list};
    if (list->NumberOfProcessIdsInList == 0) {
        if (tracing())
            qz_logMsg(LOG_DEBUG, "%s: There are no processes in job object", fn);
        return 0;
    }
    // A thread snapshot covers the whole system whatever pid is passed, so the loop below picks
    // out the job's threads by their owner.
    HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (snap == INVALID_HANDLE_VALUE) {
        qz_logMsg(LOG_ERR, "%s: %s() failed, %N.", fn, "CreateToolhelp32Snapshot");
        return -1;
    }
    HandleGuard snapGuard(snap);
    THREADENTRY32 entry;
    entry.dwSize = sizeof entry;
    if (!Thread32First(snap, &entry)) {
        qz_logMsg(LOG_ERR, "%s: %s() failed, %N.", fn, "Thread32First");
        return -1;
    }
    const char *verb = suspend ? "suspend" : "resume";
    do {
        bool inJob = false;
        for (DWORD i = 0; i < list->NumberOfProcessIdsInList && !inJob; i++)
            inJob = list->ProcessIdList[i] == entry.th32OwnerProcessID;
        // In a do-while, continue jumps to the condition, so Thread32Next still advances.
        if (!inJob)
            continue;
        if (tracing())
            qz_logMsg(LOG_DEBUG1, "%s: %s thread <%u> in process <%u>", fn, verb,
                      static_cast<unsigned>(entry.th32ThreadID),
                      static_cast<unsigned>(entry.th32OwnerProcessID));
        HANDLE thread = OpenThread(THREAD_SUSPEND_RESUME, FALSE, entry.th32ThreadID);
        // A thread may have ended since the snapshot; the others are still handled.
        if (thread == nullptr) {
            if (tracing())
                qz_logMsg(LOG_DEBUG, "%s: Failed to open thread object <%u> in process <%u>", fn,
                          static_cast<unsigned>(entry.th32ThreadID),
                          static_cast<unsigned>(entry.th32OwnerProcessID));
            continue;
        }
        DWORD rc = suspend ? SuspendThread(thread) : ResumeThread(thread);
        // Any other value is the thread's previous suspend count, not an error.
        if (rc == static_cast<DWORD>(-1))
            qz_logMsg(LOG_ERR, "%s: %s() failed, %N.", fn,
                      suspend ? "SuspendThread" : "ResumeThread");
        CloseHandle(thread);
    } while (Thread32Next(snap, &entry));
    return 0;
}

// Maps signal numbers to job operations: 7 and 11 terminate, 15 resumes, 16 and 17 suspend.
// Returns -1 when the job object can't be opened or the operation fails.
int killJobObject_(unsigned jobPid, int sig)
{
    static const char fn[] = "killJobObject_";
    if (tracing())
        qz_logMsg(LOG_DEBUG1, "%s: Entering, pid <%u> sig <%d>", fn, jobPid, sig);
    HANDLE job = openJobObject(jobPid);
    if (job == nullptr) {
        if (tracing())
            qz_logMsg(LOG_DEBUG, "%s: Failed to open job object for pid <%u>: %N", fn, jobPid);
        return -1;
    }
    HandleGuard guard(job);
    switch (sig) {
    case 7:
    case 11:
        if (!TerminateJobObject(job, kJobKillCode)) {
            if (tracing())
                qz_logMsg(LOG_DEBUG, "%s: Failed to terminate job object for pid <%u>: %N", fn,
                          jobPid);
            return -1;
        }
        return 0;
    case 15:
        return controlJobObject_(job, 0);
    case 16:
    case 17:
        return controlJobObject_(job, 1);
    // Nothing is sent; reaching this point already shows that the job object exists and can be
    // opened.
    case 0:
        return 0;
    default:
        // An unsupported signal has no effect on the job, yet the caller gets 0 as for success.
        if (tracing())
            qz_logMsg(LOG_DEBUG1, "%s: Doesn't support passing signal <%d> to job object", fn, sig);
        return 0;
    }
}

// Times come from the job object as a whole, memory and thread counts from adding up its live
// processes. On success the caller owns the pgid and pidInfo arrays; on failure the record holds
// neither.
int getJRusageForJobObject_(unsigned jobPid, HANDLE job, jRusage *usage)
{
    static const char fn[] = "getJRusageForJobObject_";
    if (tracing())
        qz_logMsg(LOG_DEBUG, "%s: Entering, pid <%u>", fn, jobPid);
    if (!portRequire_(job != nullptr, fn, "hJob != NULL") ||
        !portRequire_(usage != nullptr, fn, "rused != NULL"))
        return 0;
    // Overwrites old pointers without freeing them, so a record that still owns arrays must be
    // released before it is passed in. The zeroes are also what addProcessJRusage_ and emptyUsage
    // rely on.
    memset(usage, 0, sizeof *usage);
    jobAcctUsage acct;
    if (!getJobObjectUsage(job, &acct))
        return 0;
    usage->utime = timevalRoundSeconds_(&acct.ru_utime);
    usage->stime = timevalRoundSeconds_(&acct.ru_stime);
    usage->pgid = static_cast<int32_t *>(calloc(1, sizeof(int32_t)));
    if (usage->pgid == nullptr) {
        qz_logMsg(LOG_ERR, "%s: %s(%d) failed, %m.", fn, "calloc", 4);
        return 0;
    }
    // The whole job is reported as one process group, numbered by the job's pid; each pidInfo
    // entry below repeats that number.
    usage->pgid[0] = static_cast<int32_t>(jobPid);
    usage->npgids = 1;
    JOBOBJECT_BASIC_PROCESS_ID_LIST *list = getJobObejctPidList_(job);
    if (list == nullptr) {
        emptyUsage(usage);
        return 0;
    }
    // Ids the list actually holds: never more than the block carries.
    DWORD n = list->NumberOfProcessIdsInList;
    usage->npids = static_cast<int32_t>(n);
    if (tracing())
        qz_logMsg(LOG_DEBUG, "%s: Got pid list for job, size <%u>", fn, static_cast<unsigned>(n));
    // With no processes left, pidInfo stays null and npids 0, and the call still succeeds with the
    // job's times.
    if (n > 0) {
        usage->pidInfo = static_cast<pidInfo *>(calloc(n, sizeof(pidInfo)));
        if (usage->pidInfo == nullptr) {
            qz_logMsg(LOG_ERR, "%s: %s(%d) failed, %m.", fn, "calloc",
                      static_cast<int>(n * sizeof(pidInfo)));
            free(list);
            emptyUsage(usage);
            return 0;
        }
        for (DWORD i = 0; i < n; i++) {
            const auto pid = static_cast<unsigned>(list->ProcessIdList[i]);
            usage->pidInfo[i].pid = static_cast<int32_t>(pid);
            usage->pidInfo[i].pgid = static_cast<int32_t>(jobPid);
            // The result is ignored on purpose of the count: if one of 3 listed processes has just
            // ended, npids stays 3 while the sums cover the other 2.
            addProcessJRusage_(pid, job, usage);
        }
    }
    free(list);
    if (tracing())
        qz_logMsg(LOG_DEBUG, "%s: Done", fn);
    return 1;
}

// Finds the job object by name and holds it open only for the measurement. If it can't be opened,
// usage is left untouched, not zeroed, so callers must check for 0 before reading it. The array
// ownership of getJRusageForJobObject_ passes through to the caller.
int getJRusageForPid_(unsigned jobPid, jRusage *usage)
{
    static const char fn[] = "getJRusageForPid_";
    if (tracing())
        qz_logMsg(LOG_DEBUG, "%s: Entering, pid <%u>", fn, jobPid);
    HANDLE job = openJobObject(jobPid);
    if (job == nullptr) {
        if (tracing())
            qz_logMsg(LOG_DEBUG,
                      "%s: Failed to open job object for pid <%u>: %N or the file was deleted "
                      "when the corresponding job was killed",
                      fn, jobPid);
        return 0;
    }
    HandleGuard guard(job);
    if (!getJRusageForJobObject_(jobPid, job, usage))
        return 0;
    if (tracing())
        qz_logMsg(LOG_DEBUG,
                  "%s: Got usage for pid <%d>: mem <%d> swap <%d> utime <%d> stime <%d> npids "
                  "<%d> npgids <%d> nthreads <%d>",
                  fn, static_cast<int>(jobPid), usage->mem, usage->swap, usage->utime, usage->stime,
                  usage->npids, usage->npgids, usage->nthreads);
    return 1;
}

} // extern "C"
