// Job objects: a job record of the open query copied into a Java Job, field by field, with the
// brief set of job lists or the full set of a job shown alone.
#include "bridge/jobobjects.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <string>

#include "batch/api/jobquery.h"
#include "bridge/classcache.h"
#include "bridge/javaconv.h"
#include "bridge/jobreason.h"
#include "bridge/loadindex.h"
#include "bridge/textcache.h"

namespace
{

constexpr const char kText[] = "Ljava/lang/String;";
constexpr const char kTexts[] = "[Ljava/lang/String;";
// Submission option bits that say an input or output file was given.
constexpr unsigned kInFileGiven = 0x8;
constexpr unsigned kOutFileGiven = 0x10;

struct FieldRow {
    const char *name;
    const char *signature;
};

// The brief set, as fillBriefJob looks it up; jobId and the times are set through their own
// services with the cached IDs.
enum BriefField { B_JOBNAME, B_USER, B_STATUS, B_QUEUE, B_FROMHOST, B_EXHOSTS, B_COMMAND, B_COUNT };
constexpr FieldRow briefRows[B_COUNT] = {
    {"jobName", kText},  {"user", kText},     {"status", "I"},    {"queue", kText},
    {"fromHost", kText}, {"exHosts", kTexts}, {"command", kText},
};

// The full set but jobId and the times, in the order they are filled.
enum FullField {
    F_JOBNAME,
    F_USER,
    F_QUEUE,
    F_STATUS,
    F_TYPE,
    F_EXHOSTS,
    F_PEND,
    F_RUN,
    F_EXITED,
    F_DONE,
    F_SUSP,
    F_REASONS,
    F_COMMAND,
    F_FROMHOST,
    F_PRIORITY,
    F_PID,
    F_PGID,
    F_PENDREASON,
    F_CWD,
    F_EXECCWD,
    F_MEM,
    F_SWAP,
    F_NTHREADS,
    F_EXITSTATUS,
    F_INFILE,
    F_OUTFILE,
    F_ASKEDHOSTS,
    F_PROJECTNAME,
    F_JOBGROUP,
    F_NUMPROCESSORS,
    F_EXTSTATUS,
    F_APP,
    F_CPUTIME,
    F_RUNTIME,
    F_UTIME,
    F_STIME,
    F_RUNLIMIT,
    F_EXECUSERNAME,
    F_EXECHOME,
    F_RESREQ,
    F_USERGROUP,
    F_COUNT
};
constexpr FieldRow fullRows[F_COUNT] = {
    {"jobName", kText},     {"user", kText},
    {"queue", kText},       {"status", "I"},
    {"type", "I"},          {"exHosts", kTexts},
    {"pend", "I"},          {"run", "I"},
    {"exited", "I"},        {"done", "I"},
    {"susp", "I"},          {"reasons", "I"},
    {"command", kText},     {"fromHost", kText},
    {"priority", "I"},      {"pid", "[I"},
    {"pgid", "[I"},         {"pendReason", kText},
    {"cwd", kText},         {"execCwd", kText},
    {"mem", "J"},           {"swap", "J"},
    {"nthreads", "I"},      {"exitStatus", "I"},
    {"infile", kText},      {"outfile", kText},
    {"askedHosts", kTexts}, {"projectName", kText},
    {"jobGroup", kText},    {"numProcessors", kText},
    {"extStatus", kText},   {"app", kText},
    {"cpuTime", "F"},       {"runTime", "J"},
    {"uTime", "I"},         {"sTime", "I"},
    {"runLimit", "I"},      {"execUserName", kText},
    {"execHome", kText},    {"resReq", kText},
    {"userGroup", kText},
};

// The field IDs of rows on cls; false with the lookup's error pending.
template <size_t N>
bool lookUpFields(JNIEnv *env, jclass cls, const FieldRow (&rows)[N], jfieldID (&ids)[N])
{
    for (size_t i = 0; i < N; i++) {
        ids[i] = env->GetFieldID(cls, rows[i].name, rows[i].signature);
        if (ids[i] == nullptr)
            return false;
    }
    return true;
}

// Each setter returns false with a Java error pending; a local reference it makes is dropped
// before it returns, so loops over many jobs keep none.
bool setText(JNIEnv *env, jobject obj, jfieldID field, const char *text)
{
    LocalRef s(env, newStringOrNull(env, text));
    if (env->ExceptionCheck())
        return false;
    env->SetObjectField(obj, field, s.get());
    return true;
}

// The same through the call's cache of repeated texts.
bool setText(JNIEnv *env, TextCache &texts, jobject obj, jfieldID field, const char *text)
{
    const CachedString s = texts.string(text);
    if (env->ExceptionCheck())
        return false;
    env->SetObjectField(obj, field, s.get());
    return true;
}

// A String array of the names, or null for none.
bool setTexts(JNIEnv *env, TextCache &cache, jobject obj, jfieldID field, int count,
              char *const *names)
{
    if (count <= 0 || names == nullptr) {
        env->SetObjectField(obj, field, nullptr);
        return true;
    }
    LocalRef array(env, env->NewObjectArray(count, classCache.string.cls, nullptr));
    if (array.get() == nullptr)
        return false;
    const auto texts = static_cast<jobjectArray>(array.get());
    for (int i = 0; i < count; i++) {
        const CachedString s = cache.string(names[i]);
        if (env->ExceptionCheck())
            return false;
        env->SetObjectArrayElement(texts, i, s.get());
    }
    env->SetObjectField(obj, field, texts);
    return true;
}

// An int array of the ints, or null for none; at(i) gives the i-th.
template <typename At> bool setInts(JNIEnv *env, jobject obj, jfieldID field, int count, At at)
{
    if (count <= 0) {
        env->SetObjectField(obj, field, nullptr);
        return true;
    }
    LocalRef array(env, env->NewIntArray(count));
    if (array.get() == nullptr)
        return false;
    const auto ints = static_cast<jintArray>(array.get());
    for (int i = 0; i < count; i++) {
        const jint v = at(i);
        env->SetIntArrayRegion(ints, i, 1, &v);
    }
    env->SetObjectField(obj, field, ints);
    return true;
}

// The job name as Java shows it: an array element's name carries its own index in place of
// the array's range ("sim[1-100]" element 7 is "sim[7]"). A text of its own: the record belongs
// to the batch library and is read again by others.
std::string shownName(const jobInfoEnt *rec)
{
    const char *name = rec->submit.jobName;
    if (name == nullptr)
        return {};
    const int index = rec->jobId == -1 ? 0 : static_cast<int>((rec->jobId >> 32) & 0x7fffffff);
    const char *bracket = strchr(name, '[');
    if (index <= 0 || bracket == nullptr)
        return name;
    return std::string(name, bracket) + "[" + std::to_string(index) + "]";
}

bool setDates(JNIEnv *env, jobject job, const jobInfoEnt *rec)
{
    return setDateField(env, job, rec->submitTime, classCache.job.submitTime) == 0 &&
           setDateField(env, job, rec->startTime, classCache.job.startTime) == 0 &&
           setDateField(env, job, rec->endTime, classCache.job.endTime) == 0;
}

// A new JobId of the record's id in job's jobId field. One that cannot be made leaves null
// there and, as lists go on without it, no error.
bool setBriefJobId(JNIEnv *env, jobject job, int64_t jobId)
{
    LocalRef id(env, newEmptyObject(env, classCache.jobId.cls, classCache.jobId.init));
    if (id.get() == nullptr) {
        env->ExceptionClear();
        env->SetObjectField(job, classCache.job.jobId, nullptr);
        return true;
    }
    env->SetIntField(id.get(), classCache.jobId.jobArrayId,
                     static_cast<jint>(static_cast<uint32_t>(jobId)));
    env->SetIntField(id.get(), classCache.jobId.jobArrayIndex,
                     jobId == -1 ? 0 : static_cast<jint>((jobId >> 32) & 0x7fffffff));
    env->SetObjectField(job, classCache.job.jobId, id.get());
    return true;
}

// The brief set with IDs already looked up. An execution-host count without names (the
// daemon's brief record form) gives no hosts.
bool putBrief(JNIEnv *env, TextCache &texts, const jfieldID (&ids)[B_COUNT], const jobInfoEnt *rec,
              jobject job)
{
    const std::string name = shownName(rec);
    if (!setBriefJobId(env, job, rec->jobId) ||
        !setText(env, texts, job, ids[B_JOBNAME],
                 rec->submit.jobName != nullptr ? name.c_str() : nullptr) ||
        !setText(env, texts, job, ids[B_USER], rec->user))
        return false;
    env->SetIntField(job, ids[B_STATUS], rec->status);
    return setText(env, texts, job, ids[B_QUEUE], rec->submit.queue) &&
           setText(env, texts, job, ids[B_FROMHOST], rec->fromHost) &&
           setTexts(env, texts, job, ids[B_EXHOSTS], rec->numExHosts, rec->exHosts) &&
           setText(env, texts, job, ids[B_COMMAND], rec->submit.command) && setDates(env, job, rec);
}

// "%d" of the minimum number of processors when it equals the maximum, else "%d - %d".
void processorsText(const jobInfoEnt *rec, char *buf, size_t size)
{
    if (rec->submit.numProcessors == rec->submit.maxNumProcessors)
        snprintf(buf, size, "%d", rec->submit.numProcessors);
    else
        snprintf(buf, size, "%d - %d", rec->submit.numProcessors, rec->submit.maxNumProcessors);
}

// The text of the first external message, or NULL.
const char *firstMessage(const jobInfoEnt *rec)
{
    if (rec->numUserEntries <= 0 || rec->userEntries == nullptr || rec->userEntries[0] == nullptr)
        return nullptr;
    return rec->userEntries[0]->text;
}

bool putFull(JNIEnv *env, const jfieldID (&ids)[F_COUNT], const jobInfoEnt *rec, jobject job,
             const loadIndexLog *names)
{
    TextCache single(env, 0);
    if (setJobIdField(env, job, rec->jobId) != 0)
        return false;
    const std::string name = shownName(rec);
    const char *shown = rec->submit.jobName != nullptr ? name.c_str() : nullptr;
    if (!setText(env, job, ids[F_JOBNAME], shown) || !setText(env, job, ids[F_USER], rec->user) ||
        !setText(env, job, ids[F_QUEUE], rec->submit.queue))
        return false;
    env->SetIntField(job, ids[F_STATUS], rec->status);
    env->SetIntField(job, ids[F_TYPE], rec->type);
    if (!setDates(env, job, rec) ||
        !setTexts(env, single, job, ids[F_EXHOSTS], rec->numExHosts, rec->exHosts))
        return false;
    if (strchr(name.c_str(), '[') != nullptr) {
        const int *c = rec->counter;
        env->SetIntField(job, ids[F_PEND], c[JOB_COUNT_PEND]);
        env->SetIntField(job, ids[F_RUN], c[JOB_COUNT_RUN]);
        env->SetIntField(job, ids[F_EXITED], c[JOB_COUNT_EXIT]);
        env->SetIntField(job, ids[F_DONE], c[JOB_COUNT_DONE]);
        env->SetIntField(job, ids[F_SUSP],
                         c[JOB_COUNT_PSUSP] + c[JOB_COUNT_SSUSP] + c[JOB_COUNT_USUSP]);
    } else {
        for (FullField f : {F_PEND, F_RUN, F_EXITED, F_DONE, F_SUSP})
            env->SetIntField(job, ids[f], 0);
    }
    env->SetIntField(job, ids[F_REASONS], rec->reasons);
    if (!setText(env, job, ids[F_COMMAND], rec->submit.command) ||
        !setText(env, job, ids[F_FROMHOST], rec->fromHost))
        return false;
    env->SetIntField(job, ids[F_PRIORITY], rec->priority);

    const jRusage &usage = rec->runRusage;
    const int npids = usage.pidInfo != nullptr ? usage.npids : 0;
    const int npgids = usage.pgid != nullptr ? usage.npgids : 0;
    if (!setInts(env, job, ids[F_PID], npids, [&](int i) { return usage.pidInfo[i].pid; }) ||
        !setInts(env, job, ids[F_PGID], npgids, [&](int i) { return usage.pgid[i]; }))
        return false;
    const char *reason = jobReasonText(rec, names != nullptr ? names->nIdx : 0,
                                       names != nullptr ? names->name : nullptr);
    if (!setText(env, job, ids[F_PENDREASON], reason) || !setText(env, job, ids[F_CWD], rec->cwd) ||
        !setText(env, job, ids[F_EXECCWD], rec->execCwd))
        return false;
    env->SetLongField(job, ids[F_MEM], usage.mem);
    env->SetLongField(job, ids[F_SWAP], usage.swap);
    env->SetIntField(job, ids[F_NTHREADS], usage.nthreads);
    env->SetIntField(job, ids[F_EXITSTATUS], (rec->exitStatus >> 8) & 0xff);
    if ((rec->submit.options & kInFileGiven) != 0 &&
        !setText(env, job, ids[F_INFILE], rec->submit.inFile))
        return false;
    if ((rec->submit.options & kOutFileGiven) != 0 &&
        !setText(env, job, ids[F_OUTFILE], rec->submit.outFile))
        return false;
    char processors[32];
    processorsText(rec, processors, sizeof processors);
    if (!setTexts(env, single, job, ids[F_ASKEDHOSTS], rec->submit.numAskedHosts,
                  rec->submit.askedHosts) ||
        !setText(env, job, ids[F_PROJECTNAME], rec->submit.projectName) ||
        !setText(env, job, ids[F_JOBGROUP], rec->submit.jobGroup) ||
        !setText(env, job, ids[F_NUMPROCESSORS], processors))
        return false;
    const char *message = firstMessage(rec);
    if (message != nullptr && !setText(env, job, ids[F_EXTSTATUS], message))
        return false;
    if (!setText(env, job, ids[F_APP], rec->submit.app))
        return false;
    env->SetFloatField(job, ids[F_CPUTIME], rec->cpuTime);
    env->SetLongField(job, ids[F_RUNTIME], rec->runTime);
    env->SetIntField(job, ids[F_UTIME], usage.utime);
    env->SetIntField(job, ids[F_STIME], usage.stime);
    env->SetIntField(job, ids[F_RUNLIMIT], rec->submit.rLimits[QZB_RLIM_RUN]);
    return setText(env, job, ids[F_EXECUSERNAME], rec->execUsername) &&
           setText(env, job, ids[F_EXECHOME], rec->execHome) &&
           setText(env, job, ids[F_RESREQ], rec->submit.resReq) &&
           setText(env, job, ids[F_USERGROUP], rec->submit.userGroup);
}

int result(bool ok)
{
    return ok ? 0 : -1;
}

} // namespace

extern "C" {

int fillBriefJobs(JNIEnv *env, jobjectArray jobs, int count, int skip)
{
    LocalRef jobClass(env, env->FindClass(QZ_JOB_CLASS));
    if (jobClass.get() == nullptr)
        return -1;
    const auto cls = static_cast<jclass>(jobClass.get());
    jfieldID ids[B_COUNT];
    const jmethodID init = env->GetMethodID(cls, "<init>", "()V");
    if (init == nullptr || !lookUpFields(env, cls, briefRows, ids))
        return -1;
    // A table sized to the page: a short page needs few slots.
    TextCache texts(
        env,
        count > 0 ? std::min<size_t>(TextCache::kDefaultSlots, static_cast<size_t>(count) * 8) : 0);
    for (int position = 0; position < count; position++) {
        const jobInfoEnt *rec = qzb_readjobinfo(nullptr);
        if (rec == nullptr)
            return FILL_CUT_SHORT;
        if (position < skip)
            continue;
        LocalRef job(env, env->NewObject(cls, init));
        if (job.get() == nullptr || !putBrief(env, texts, ids, rec, job.get()))
            return -1;
        env->SetObjectArrayElement(jobs, position, job.get());
        if (env->ExceptionCheck())
            return -1;
    }
    return 0;
}

int fillBriefJob(JNIEnv *env, jclass jobClass, const jobInfoEnt *rec, jobject job)
{
    if (job == nullptr)
        return -1;
    jfieldID ids[B_COUNT];
    TextCache single(env, 0);
    return result(lookUpFields(env, jobClass, briefRows, ids) &&
                  putBrief(env, single, ids, rec, job));
}

int fillFullJob(JNIEnv *env, jclass jobClass, const jobInfoEnt *rec, jobject job)
{
    // Copies of the names, kept for the jobs after this one.
    const loadIndexLog *names = initLoadIndex(rec->numJobTexts, rec->jobTexts);
    // Before any lookup: a Job that could not be made left its error pending, which this one
    // replaces.
    if (job == nullptr) {
        throwQZMException(env, "Failed to alloc java jobInfo object.\n");
        return -1;
    }
    jfieldID ids[F_COUNT];
    return result(lookUpFields(env, jobClass, fullRows, ids) && putFull(env, ids, rec, job, names));
}

int newFullJobAt(JNIEnv *env, jclass jobClass, jobjectArray jobs, const jobInfoEnt *rec,
                 jsize index)
{
    LocalRef job(env, newEmptyObject(env, jobClass, classCache.job.init));
    if (fillFullJob(env, jobClass, rec, job.get()) != 0)
        return -1;
    env->SetObjectArrayElement(jobs, index, job.get());
    return result(!env->ExceptionCheck());
}

int addFullJob(JNIEnv *env, jclass jobClass, jobject list, const jobInfoEnt *rec, jmethodID add)
{
    LocalRef job(env, newEmptyObject(env, jobClass, classCache.job.init));
    if (fillFullJob(env, jobClass, rec, job.get()) != 0)
        return -1;
    jvalue arg;
    arg.l = job.get();
    env->CallBooleanMethodA(list, add, &arg);
    return result(!env->ExceptionCheck());
}

} // extern "C"
