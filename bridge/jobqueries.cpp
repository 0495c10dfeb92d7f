// The job methods of QZMService: each copies its Java texts, opens the batch library's job
// query under the library call, turns the records into Job objects while they are valid, closes
// the query, and reports a failure once the call is left.
#include "bridge/jobqueries.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "batch/api/jobquery.h"
#include "bridge/classcache.h"
#include "bridge/javaconv.h"
#include "bridge/javalog.h"
#include "bridge/jobobjects.h"
#include "bridge/libcall.h"
#include "bridge/nativeguard.h"

namespace
{

constexpr const char kPageClass[] = "com/kelvatro/wun/model/job/PagedJobs";
// The options of the group and single-job queries.
constexpr int kJobOptions = 1;
// Room of a log line (1023 characters at most) and of a failure text.
constexpr size_t kLineSize = 1024;
constexpr size_t kTextSize = 128;

// One job query inside the library call: opened once, closed on every path before the call is
// left. A failed open keeps its batch error number and text for the report made afterwards.
class JobQuery
{
  public:
    JobQuery(JNIEnv *env, jobject self) : call_(env, self) {}
    ~JobQuery() { finish(); }
    JobQuery(const JobQuery &) = delete;
    JobQuery &operator=(const JobQuery &) = delete;

    bool entered() const { return call_.entered(); }

    // The number of matching jobs, or -1.
    int open(jobId64 jobId, const char *jobName, const char *user, const char *queue,
             const char *host, int options)
    {
        opened_ = true;
        const int count = qzb_openjobinfo(jobId, jobName, user, queue, host, options);
        if (count < 0)
            error_ = call_.batchError();
        return count;
    }

    // Closes the query and leaves the library call.
    void finish()
    {
        if (opened_)
            qzb_closejobinfo();
        opened_ = false;
        call_.leave();
    }

    // The query gave no record where its count announced one (a read that failed, or a stream
    // that ended early): its error is kept for the report, as a failed open's is.
    void cutShort()
    {
        error_ = call_.batchError();
        cut_ = true;
    }

    // Errors 0 and 1 of a failed open mean that no job matched; a list cut short always failed.
    bool failed() const { return cut_ || (error_.number != 0 && error_.number != 1); }
    int err() const { return error_.number; }
    const char *text() const { return error_.text.c_str(); }

  private:
    LibraryCall call_;
    bool opened_ = false;
    bool cut_ = false;
    LibraryError error_;
};

// The failure line through the object's logger (at info level), then QZMException.
void report(JNIEnv *env, jobject self, const char *line, const char *text)
{
    log_message(env, self, line, 0);
    throwQZMException(env, text);
}

// "Call QZM failed (qzb_error_no: %d) when <what>." logged as "ERROR: %s\n" and thrown.
void reportCallFailed(JNIEnv *env, jobject self, int err, const char *what)
{
    char text[kTextSize];
    snprintf(text, sizeof text, "Call QZM failed (qzb_error_no: %d) when %s.", err, what);
    char line[kLineSize];
    snprintf(line, sizeof line, "ERROR: %s\n", text);
    report(env, self, line, text);
}

jobjectArray jobList(JNIEnv *env, jobject self, jobject jobIdObj, jstring jobNameStr,
                     jstring userStr, jstring queueStr, jstring hostStr, jint options,
                     jint maxCount)
{
    const jobId64 jobId = jobIdObj == nullptr ? 0 : getJobIdValue(env, jobIdObj);
    LocalRef jobClass(env, env->FindClass(QZ_JOB_CLASS));
    if (jobClass.get() == nullptr)
        return nullptr;
    const JavaText name(env, jobNameStr), user(env, userStr), queue(env, queueStr),
        host(env, hostStr);
    if (refuseLostTexts(env, {&name, &user, &queue, &host}))
        return nullptr;

    JobQuery query(env, self);
    if (!query.entered())
        return nullptr;
    auto failed = [&] {
        query.finish();
        if (query.failed()) {
            char line[kLineSize];
            snprintf(line, sizeof line,
                     "ERROR: JNI QZMService: Failed to get job list, qzberrno: %d.\n", query.err());
            report(env, self, line, query.text());
        }
        return nullptr;
    };
    const int count = query.open(jobId, name.get(), user.get(), queue.get(), host.get(), options);
    if (count < 0)
        return failed();
    const int length = count < maxCount ? count : (maxCount > 0 ? maxCount : 0);
    auto jobs = static_cast<jobjectArray>(env->NewObjectArray(length, classCache.job.cls, nullptr));
    if (jobs == nullptr)
        return nullptr;
    int rc = 0;
    if (length == 1) {
        const jobInfoEnt *rec = qzb_readjobinfo(nullptr);
        rc = rec != nullptr ? newFullJobAt(env, static_cast<jclass>(jobClass.get()), jobs, rec, 0)
                            : FILL_CUT_SHORT;
    } else {
        rc = fillBriefJobs(env, jobs, length, 0);
    }
    if (rc == FILL_CUT_SHORT) {
        query.cutShort();
        return failed();
    }
    query.finish();
    return rc == 0 ? jobs : nullptr;
}

jobject pagedJobList(JNIEnv *env, jobject self, jstring jobNameStr, jstring userStr,
                     jstring queueStr, jstring hostStr, jint options, jint start, jint pageSize)
{
    const JavaText name(env, jobNameStr), user(env, userStr), queue(env, queueStr),
        host(env, hostStr);
    if (refuseLostTexts(env, {&name, &user, &queue, &host}))
        return nullptr;
    LocalRef jobClass(env, env->FindClass(QZ_JOB_CLASS));
    if (jobClass.get() == nullptr)
        return nullptr;
    LocalRef pageRef(env, env->FindClass(kPageClass));
    if (pageRef.get() == nullptr)
        return nullptr;
    const auto pageClass = static_cast<jclass>(pageRef.get());
    const jmethodID init = env->GetMethodID(pageClass, "<init>", "()V");
    const jmethodID setTotal = init ? env->GetMethodID(pageClass, "setTotal", "(I)V") : nullptr;
    const jmethodID setJobs =
        setTotal
            ? env->GetMethodID(pageClass, "setJobs", "([Lcom/kelvatro/gui/vop/batchservice/Job;)V")
            : nullptr;
    if (setJobs == nullptr)
        return nullptr;
    jobject page = env->NewObject(pageClass, init);
    if (page == nullptr)
        return nullptr;

    jvalue total;
    total.i = -1;
    JobQuery query(env, self);
    if (!query.entered())
        return nullptr;
    const int count = query.open(0, name.get(), user.get(), queue.get(), host.get(), options);
    if (count < 0) {
        query.finish();
        env->CallVoidMethodA(page, setTotal, &total);
        if (!env->ExceptionCheck() && query.failed())
            reportCallFailed(env, self, query.err(), "get jobs");
        return page;
    }
    jobjectArray jobs = nullptr;
    if (count >= start) {
        total.i = count;
        // Wide enough for any start and page size.
        const long long last = static_cast<long long>(start) + pageSize - 1;
        const int length = last > 0 && last < count ? static_cast<int>(last) : count;
        jobs = static_cast<jobjectArray>(env->NewObjectArray(length, classCache.job.cls, nullptr));
        // A start of 0 or below reads from the first job, as 1 does.
        const int skip = start > 0 ? start - 1 : 0;
        const int rc = jobs != nullptr ? fillBriefJobs(env, jobs, length, skip) : -1;
        if (rc == FILL_CUT_SHORT) {
            query.cutShort();
            query.finish();
            reportCallFailed(env, self, query.err(), "get jobs");
            return nullptr;
        }
        if (rc != 0)
            return nullptr;
    }
    query.finish();
    env->CallVoidMethodA(page, setTotal, &total);
    if (env->ExceptionCheck())
        return nullptr;
    jvalue array;
    array.l = jobs;
    env->CallVoidMethodA(page, setJobs, &array);
    return env->ExceptionCheck() ? nullptr : page;
}

jobject jobGroupElements(JNIEnv *env, jobject self, jstring groupStr, jstring userStr,
                         jint maxCount)
{
    jobject list = newEmptyObject(env, classCache.arrayList.cls, classCache.arrayList.init);
    if (list == nullptr)
        return nullptr;
    const JavaText user(env, userStr), group(env, groupStr);
    if (refuseLostTexts(env, {&user, &group}))
        return nullptr;

    JobQuery query(env, self);
    if (!query.entered())
        return nullptr;
    auto failed = [&] {
        query.finish();
        if (query.failed())
            throwQZMException(env, query.text());
        return nullptr;
    };
    const int count = query.open(0, nullptr, user.get(), nullptr, nullptr, kJobOptions);
    if (count < 0)
        return failed();
    // A null group matches no job.
    int appended = 0;
    for (int i = 0; group.get() != nullptr && i < count; i++) {
        const jobInfoEnt *rec = qzb_readjobinfo(nullptr);
        if (rec == nullptr) {
            query.cutShort();
            return failed();
        }
        const char *jobGroup = rec->submit.jobGroup;
        if (jobGroup == nullptr || jobGroup[0] == '\0' || strcmp(jobGroup, group.get()) != 0)
            continue;
        if (addFullJob(env, classCache.job.cls, list, rec, classCache.arrayList.add) != 0)
            return nullptr;
        // The limit is tested after an append: a limit of 0 still gives the first job.
        if (++appended >= maxCount)
            break;
    }
    query.finish();
    return list;
}

jobject jobBy(JNIEnv *env, jobject self, jint jobNumber, jboolean brief)
{
    LocalRef jobRef(env, env->FindClass(QZ_JOB_CLASS));
    if (jobRef.get() == nullptr)
        return nullptr;
    const auto jobClass = static_cast<jclass>(jobRef.get());
    // Widened with its sign: -1 stands for all jobs.
    const jobId64 jobId = jobNumber;

    JobQuery query(env, self);
    if (!query.entered())
        return nullptr;
    auto failed = [&] {
        query.finish();
        if (query.failed())
            reportCallFailed(env, self, query.err(), "get job by id");
        return nullptr;
    };
    const int count = query.open(jobId, nullptr, "all", nullptr, nullptr, kJobOptions);
    if (count < 0)
        return failed();
    jobject job = nullptr;
    const jobInfoEnt *rec = count == 1 ? qzb_readjobinfo(nullptr) : nullptr;
    // The one job announced did not come: a failure, not "no such job".
    if (count == 1 && rec == nullptr) {
        query.cutShort();
        return failed();
    }
    if (rec != nullptr) {
        const jmethodID init = env->GetMethodID(jobClass, "<init>", "()V");
        if (init == nullptr)
            return nullptr;
        job = env->NewObject(jobClass, init);
        const int rc =
            brief ? fillBriefJob(env, jobClass, rec, job) : fillFullJob(env, jobClass, rec, job);
        if (rc != 0)
            return nullptr;
    }
    query.finish();
    return job;
}

} // namespace

extern "C" {

JNIEXPORT jobjectArray JNICALL Java_com_kelvatro_gui_vop_batchservice_QZMService_getJobListC(
    JNIEnv *env, jobject self, jobject jobId, jstring jobName, jstring user, jstring queue,
    jstring host, jint options, jint maxCount)
{
    return guarded(env, [&] {
        return jobList(env, self, jobId, jobName, user, queue, host, options, maxCount);
    });
}

JNIEXPORT jobject JNICALL Java_com_kelvatro_gui_vop_batchservice_QZMService_getPagedJobListC(
    JNIEnv *env, jobject self, jstring jobName, jstring user, jstring queue, jstring host,
    jint options, jint start, jint pageSize)
{
    return guarded(env, [&] {
        return pagedJobList(env, self, jobName, user, queue, host, options, start, pageSize);
    });
}

JNIEXPORT jobject JNICALL Java_com_kelvatro_gui_vop_batchservice_QZMService_getJobGroupElements(
    JNIEnv *env, jobject self, jstring jobGroup, jstring user, jint maxCount)
{
    return guarded(env, [&] { return jobGroupElements(env, self, jobGroup, user, maxCount); });
}

JNIEXPORT jobject JNICALL Java_com_kelvatro_gui_vop_batchservice_QZMService_getJobBy(JNIEnv *env,
                                                                                     jobject self,
                                                                                     jint jobNumber,
                                                                                     jboolean brief)
{
    return guarded(env, [&] { return jobBy(env, self, jobNumber, brief); });
}

} // extern "C"
