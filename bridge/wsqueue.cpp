// getQueueListC: the batch queues as QZMQueue objects of the web-services model, with their
// fixed fields, load thresholds and optional attributes.
#include "bridge/wsqueue.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/lim/limquery.h"
#include "base/runtime/errors.h"
#include "batch/api/infoquery.h"
#include "batch/api/qzberr.h"
#include "bridge/javaconv.h"
#include "bridge/javalog.h"
#include "bridge/libcall.h"
#include "bridge/wsconv.h"
#include "bridge/wslist.h"
#include "bridge/nativeguard.h"

namespace
{

// Answers a Java request for batch queues: the arguments become C texts, the batch library returns
// queue records, and each record is copied into a new Java object that joins an ArrayList. Plain
// fields are written directly, while thresholds and optional attributes go through setters that
// take two strings. The attribute pairs are first built as plain C++ lists and then sent by one
// shared loop. Member IDs must be looked up before an object is filled. A Java error left pending
// after a queue is filled ends the whole query with null.
constexpr const char *kQueueClass = "com/kelvatro/wun/model/queue/QZMQueue";
// When the query returns no records and qzberrno has this value, the caller gets an empty list
// instead of an exception.
constexpr int kNoSuchQueue = 18;

// The members of QZMQueue the bridge fills; looked up on every call.
struct QueueClass {
    // Not owned by the struct: both users put the same reference into a LocalRef of their own.
    jclass cls = nullptr;
    jmethodID init = nullptr, setLoadSched = nullptr, setLoadStop = nullptr, setOptional = nullptr;
    jfieldID queueDescription = nullptr, queueName = nullptr, priority = nullptr, nice = nullptr,
             maxNumJobSlots = nullptr, jlPerUser = nullptr, jlPerProcessor = nullptr,
             jlPerHost = nullptr, numJob = nullptr, numPend = nullptr, numRun = nullptr,
             numSsusp = nullptr, numUsusp = nullptr, numReserve = nullptr, acceptInterval = nullptr,
             users = nullptr, hosts = nullptr, status = nullptr;

    // Needs cls to be set first. The type given for a field must match the way setFixedFields
    // writes it: "I" for SetIntField, the String type for setStringField. Both callers test for a
    // pending Java error afterwards and fill nothing if there is one.
    void lookUp(JNIEnv *env)
    {
        const char *text = "Ljava/lang/String;";
        // Two strings in, void out: threshold values and attributes travel as text, not as
        // numbers.
        const char *setter = "(Ljava/lang/String;Ljava/lang/String;)V";
        init = env->GetMethodID(cls, "<init>", "()V");
        setLoadSched = env->GetMethodID(cls, "setLoadSchedParameter", setter);
        setLoadStop = env->GetMethodID(cls, "setLoadStopParameter", setter);
        setOptional = env->GetMethodID(cls, "setOptionalAttributes", setter);
        queueDescription = env->GetFieldID(cls, "queueDescription", text);
        queueName = env->GetFieldID(cls, "queueName", text);
        priority = env->GetFieldID(cls, "priority", "I");
        nice = env->GetFieldID(cls, "nice", "I");
        maxNumJobSlots = env->GetFieldID(cls, "maxNumJobSlots", text);
        jlPerUser = env->GetFieldID(cls, "jlPerUser", text);
        jlPerProcessor = env->GetFieldID(cls, "jlPerProcessor", text);
        jlPerHost = env->GetFieldID(cls, "jlPerHost", text);
        numJob = env->GetFieldID(cls, "numJob", "I");
        numPend = env->GetFieldID(cls, "numPend", "I");
        numRun = env->GetFieldID(cls, "numRun", "I");
        numSsusp = env->GetFieldID(cls, "numSsusp", "I");
        numUsusp = env->GetFieldID(cls, "numUsusp", "I");
        numReserve = env->GetFieldID(cls, "numReserve", "I");
        acceptInterval = env->GetFieldID(cls, "acceptInterval", text);
        users = env->GetFieldID(cls, "users", text);
        hosts = env->GetFieldID(cls, "hosts", text);
        status = env->GetFieldID(cls, "status", text);
    }
};

// Has three outcomes: a single blank becomes the wording in all, other non-empty text is copied as
// it is, and null or empty text leaves the field untouched. So users " " shows as "all users".
void listText(JNIEnv *env, jobject obj, jfieldID field, const char *list, const char *all)
{
    if (list == nullptr)
        return;
    if (strcmp(list, " ") == 0)
        setStringField(env, obj, field, all);
    else if (list[0] != '\0')
        setStringField(env, obj, field, list);
}

// Counts, priority and nice go out as ints, the limits, interval and status as text. The one
// buffer is reused for each formatted value, so every setStringField must run before the next
// conversion overwrites it.
void setFixedFields(JNIEnv *env, jobject q, const QueueClass &c, const queueInfoEnt *qp)
{
    char buf[WS_TEXT_SIZE];
    setStringField(env, q, c.queueDescription, qp->queueDescription);
    setStringField(env, q, c.queueName, qp->queueName);
    env->SetIntField(q, c.priority, qp->priority);
    env->SetIntField(q, c.nice, qp->nice);
    limitText(buf, qp->maxNumJobSlots);
    setStringField(env, q, c.maxNumJobSlots, buf);
    limitText(buf, qp->jlPerUser);
    setStringField(env, q, c.jlPerUser, buf);
    // INT_MAX stored in a float rounds up to 2147483648.0f, fails this test and is sent as "-1". A
    // value such as 2.5 passes and is formatted.
    if (qp->jlPerProcessor < 2147483648.0f)
        floatToText(buf, qp->jlPerProcessor);
    else
        strcpy(buf, "-1");
    setStringField(env, q, c.jlPerProcessor, buf);
    limitText(buf, qp->jlPerHost);
    setStringField(env, q, c.jlPerHost, buf);
    env->SetIntField(q, c.numJob, qp->numJob);
    env->SetIntField(q, c.numPend, qp->numPend);
    env->SetIntField(q, c.numRun, qp->numRun);
    env->SetIntField(q, c.numSsusp, qp->numSsusp);
    env->SetIntField(q, c.numUsusp, qp->numUsusp);
    env->SetIntField(q, c.numReserve, qp->numReserve);
    // A negative interval is replaced by INT_MAX before the conversion; 0 and above go through
    // unchanged.
    intToText(buf, qp->acceptInterval < 0 ? INT_MAX : qp->acceptInterval);
    setStringField(env, q, c.acceptInterval, buf);
    listText(env, q, c.users, qp->users, "all users");
    listText(env, q, c.hosts, qp->hosts, "all hosts");
    queueStatusText(buf, qp->status);
    setStringField(env, q, c.status, buf);
}

// Fixed fields, both threshold lists and the optional attributes, in that order.
void fillQueue(JNIEnv *env, jobject queue, const QueueClass &c, const queueInfoEnt *qp,
               int defaultQueues)
{
    setFixedFields(env, queue, c, qp);
    // The stop thresholds follow only if the scheduling ones returned 0. A -1 means there was no
    // cluster configuration and a QZMException was thrown, so a second attempt would fail on top
    // of a pending error.
    if (!env->ExceptionCheck() &&
        setQueueLoadThresholds(env, queue, c.setLoadSched, qp->loadSched, qp->nIdx) == 0)
        setQueueLoadThresholds(env, queue, c.setLoadStop, qp->loadStop, qp->nIdx);
    // Reached even with a Java error pending, because sendAttributes then returns before its first
    // call. After a threshold setter's error, which has been cleared, the attributes are still
    // sent.
    setQueueOptionalAttributes(env, queue, c.setOptional, qp, defaultQueues);
}

// One setOptionalAttributes call per pair; none once a Java error is pending.
void sendAttributes(JNIEnv *env, jobject queue, jmethodID method, const WsAttrList &list)
{
    for (const auto &[key, value] : list) {
        // Tested on every round because the setter itself may throw, and JNI forbids most calls
        // while an exception is pending. The first failing pair ends the list and its error stays
        // pending for the caller.
        if (env->ExceptionCheck())
            return;
        LocalRef jkey(env, newStringChecked(env, key.c_str()));
        if (env->ExceptionCheck())
            return;
        LocalRef jvalue(env, newStringChecked(env, value.c_str()));
        if (env->ExceptionCheck())
            return;
        env->CallVoidMethod(queue, method, jkey.get(), jvalue.get());
    }
}

// The builder is a template argument, so each wrapper below needs one line. The list is complete
// before the first Java call, which keeps the builders free of JNI.
template <void (*Part)(const queueInfoEnt *, WsAttrList &)>
void sendPart(JNIEnv *env, jobject queue, jmethodID method, const queueInfoEnt *qp)
{
    if (qp == nullptr || queue == nullptr)
        return;
    WsAttrList list;
    Part(qp, list);
    sendAttributes(env, queue, method, list);
}

} // namespace

extern "C" {

// Bit 0x1 chooses open or closed; Active needs both 0x2 and 0x4. So 0x7 gives "openActive", 0x3
// "openInactive" and 0x6 "closedActive". The longest result, "closedInactive", takes 15 bytes with
// its terminator.
void queueStatusText(char *buffer, int status)
{
    sprintf(buffer, "%s%s", (status & 0x1) ? "open" : "closed",
            ((status & 0x2) && (status & 0x4)) ? "Active" : "Inactive");
}

// Value i is paired with entry i of the cluster's resource table, so the values must be in that
// table's order. A result of 0 covers a full run, a null array and a list cut short by a setter's
// error.
int setQueueLoadThresholds(JNIEnv *env, jobject queue, jmethodID setter, const float *values,
                           int count)
{
    qzInfo *info = qz_clusterconf();
    if (info == nullptr) {
        throwQZMException(env, qz_sysmsg());
        return -1;
    }
    // The configuration is fetched before this test, so even a null array ends in -1 when there is
    // none.
    for (int i = 0; values != nullptr && i < count; i++) {
        char text[WS_TEXT_SIZE];
        thresholdText(text, values[i]);
        // An index has a name only if it is below both numIndices and nRes and the table exists.
        // With numIndices 11 and 12 values, the last one (i = 11) goes out under the placeholder
        // name.
        const char *name = i < info->numIndices && i < info->nRes && info->resTable != nullptr
                               ? info->resTable[i].name
                               : "unknownResourceName";
        LocalRef jname(env, newStringChecked(env, name));
        LocalRef jtext(env, newStringChecked(env, text));
        if (!env->ExceptionCheck())
            env->CallVoidMethod(queue, setter, jname.get(), jtext.get());
        // Clearing the error lets fillQueue go on to the stop thresholds and the attributes; only
        // the rest of this list is given up.
        if (env->ExceptionCheck()) {
            env->ExceptionDescribe();
            env->ExceptionClear();
            fputs("ERROR:JNI QZMService: Fail to set queue load information.\n", stderr);
            break;
        }
    }
    return 0;
}

// The parts run in the same order as in queueOptionalAttributeList, so a change to one order must
// be made in both. After a Java error the later parts still build their lists but send nothing.
void setQueueOptionalAttributes(JNIEnv *env, jobject queue, jmethodID method,
                                const queueInfoEnt *qp, int defaultQueues)
{
    if (qp == nullptr || queue == nullptr)
        return;
    WsAttrList list;
    queueTextAttributes(qp, list);
    sendAttributes(env, queue, method, list);
    setServicePartitionAttributes(env, queue, method, qp);
    setBrevaloomQueueAttributes(env, queue, method, qp);
    // Without this the pairs of the first table would be sent again together with the
    // default-queue ones.
    list.clear();
    queueDefaultAttributes(qp, defaultQueues, list);
    sendAttributes(env, queue, method, list);
    setQueueLimitAttributes(env, queue, method, qp);
    setRunThresholdAttributes(env, queue, method, qp);
    setSchedulingPolicyAttributes(env, queue, method, qp);
    setFairshareAttributes(env, queue, method, qp);
    setPriorityFactorAttributes(env, queue, method, qp);
}

// This wrapper and those after it differ only in the builder they name. Each can be called alone,
// since sendPart checks for a null record or queue.
void setServicePartitionAttributes(JNIEnv *env, jobject queue, jmethodID method,
                                   const queueInfoEnt *qp)
{
    sendPart<servicePartitionAttributes>(env, queue, method, qp);
}

void setBrevaloomQueueAttributes(JNIEnv *env, jobject queue, jmethodID method,
                                 const queueInfoEnt *qp)
{
    sendPart<brevaloomQueueAttributes>(env, queue, method, qp);
}

void setQueueLimitAttributes(JNIEnv *env, jobject queue, jmethodID method, const queueInfoEnt *qp)
{
    sendPart<queueLimitAttributes>(env, queue, method, qp);
}

void setRunThresholdAttributes(JNIEnv *env, jobject queue, jmethodID method, const queueInfoEnt *qp)
{
    sendPart<runThresholdAttributes>(env, queue, method, qp);
}

void setSchedulingPolicyAttributes(JNIEnv *env, jobject queue, jmethodID method,
                                   const queueInfoEnt *qp)
{
    sendPart<schedulingPolicyAttributes>(env, queue, method, qp);
}

void setFairshareAttributes(JNIEnv *env, jobject queue, jmethodID method, const queueInfoEnt *qp)
{
    sendPart<fairshareAttributes>(env, queue, method, qp);
}

void setPriorityFactorAttributes(JNIEnv *env, jobject queue, jmethodID method,
                                 const queueInfoEnt *qp)
{
    sendPart<priorityFactorAttributes>(env, queue, method, qp);
}

// Takes the class from the object itself, so a subclass works too. lookUp also asks for a
// constructor without arguments although the object exists already; a class lacking one leaves a
// Java error pending and nothing is filled.
void fillQueueObject(JNIEnv *env, jobject queue, const queueInfoEnt *qp, int defaultQueues)
{
    QueueClass c;
    c.cls = env->GetObjectClass(queue);
    LocalRef clsRef(env, c.cls);
    c.lookUp(env);
    if (!env->ExceptionCheck())
        fillQueue(env, queue, c, qp, defaultQueues);
}

// The Java side is prepared first (names, texts, list, class and members) and the batch library
// entered only then, so a failure in that part returns before any query is made. One queue that
// cannot be filled makes the whole result null rather than a shorter list.
JNIEXPORT jobject JNICALL Java_com_kelvatro_gui_vop_batchservice_QZMService_getQueueListC(
    JNIEnv *env, jobject self, jobjectArray queues, jint numQueues, jstring host, jstring user,
    jint options)
{
    return guarded(env, [&]() -> jobject {
        (void)numQueues; // the array's own length counts
        // A name that cannot be had refuses the call: without it the query would answer more.
        const JavaNames names(env, queues);
        if (names.failure() != nullptr) {
            throwQZMException(env, names.failure());
            return nullptr;
        }
        const JavaText hostText(env, host), userText(env, user);
        if (refuseLostTexts(env, {&hostText, &userText}))
            return nullptr;

        JavaList list(env);
        if (!list.ok())
            return nullptr;
        QueueClass c;
        c.cls = env->FindClass(kQueueClass);
        if (env->ExceptionCheck() || c.cls == nullptr) {
            log_message(env, self,
                        "ERROR: JNI QZMService: Fail to find class com/kelvatro/wun/model/queue/"
                        "QZMQueue.\n",
                        0);
            return nullptr;
        }
        LocalRef clsRef(env, c.cls);
        c.lookUp(env);
        if (env->ExceptionCheck())
            return nullptr;

        LibraryCall call(env, self);
        if (!call.entered())
            return nullptr;
        // Goes in as the number of names asked for and is read afterwards as the number of
        // records.
        int count = names.count();
        queueInfoEnt *records =
            qzb_queueinfo(names.get(), &count, hostText.get(), userText.get(), options);
        if (records == nullptr) {
            // An unknown queue, or no error number at all, counts as an empty answer; other errors
            // go to leaveWithBatchError. count may still hold the number of names here, so it is
            // zeroed to keep the loop off the null array.
            if (qzberrno != kNoSuchQueue && qzberrno != 0)
                return leaveWithBatchError(env, call);
            count = 0;
        }
        int defaultQueues = 0;
        for (int i = 0; i < count; i++) {
            const queueInfoEnt *qp = &records[i];
            // Counted before the queue is filled, so the number includes the queue itself: the
            // first default queue is filled with 1, the next with 2.
            if (qp->policyFlags & QUEUE_POLICY_DEFAULT)
                defaultQueues++;
            LocalRef queue(env, newEmptyObject(env, c.cls, c.init));
            if (queue.get() == nullptr || env->ExceptionCheck()) {
                call.leave();
                log_message(env, self,
                            "ERROR:JNI QZMService: Fail to allocate queue information object.\n",
                            0);
                return nullptr;
            }
            fillQueue(env, queue.get(), c, qp, defaultQueues);
            // Threshold setter errors were cleared on the way, so an error pending here comes from
            // the fixed fields, the cluster configuration or an optional attribute.
            if (env->ExceptionCheck()) {
                call.leave();
                log_message(
                    env, self,
                    "ERROR:JNI QZMService: Fail to set queue optional attribute information.\n", 0);
                return nullptr;
            }
            if (!list.add(queue.get()))
                return nullptr;
        }
        call.leave();
        return list.release();
    });
}

} // extern "C"
