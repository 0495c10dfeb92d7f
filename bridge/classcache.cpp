// The Java classes and member IDs the native methods use, looked up in a fixed order when the
// library is loaded: the bridge's contract with the portal's Java classes.
#include "bridge/classcache.h"

#include <cstddef>
#include <cstdio>
#include <cstring>

extern "C" {
// Fills one global table with the Java classes, constructors, methods and fields the native code
// needs, so that later calls use ready handles instead of looking names up. Constant tables pair
// each name and JNI descriptor with the address of its slot in classCache. fillClassCache walks
// the class table, stores a weak global reference to each class and lets cacheMember fill that
// class's slots. The first missing name stops the walk, so the table is complete only after a
// return of 0.
BridgeClassCache classCache;
}

namespace
{

// One method or field to look up. The signature is a JNI descriptor and must match the Java
// declaration exactly, return type included, or the lookup fails.
struct MemberRow {
    const char *name;
    const char *signature;
    jmethodID *method; // exactly one of method and field is set
    jfieldID *field;
};

// One class with its member table; members is null and count 0 where only the class itself is
// wanted.
struct ClassRow {
    const char *name; // as FindClass takes it
    jclass *slot;
    const MemberRow *members;
    size_t count;
};

// Stores the address of the slot, not its value, so a row can be built while the slot is still
// empty. The non-null method pointer later sends cacheMember to GetMethodID.
constexpr MemberRow method(jmethodID &slot, const char *name, const char *sig)
{
    return {name, sig, &slot, nullptr};
}

constexpr MemberRow field(jfieldID &slot, const char *name, const char *sig)
{
    return {name, sig, nullptr, &slot};
}

#define M(slot, name, sig) method(classCache.slot, name, sig)
#define F(slot, name, sig) field(classCache.slot, name, sig)
// JNI names every constructor "<init>" and gives it the return type V.
#define CTOR(cls, sig) M(cls.init, "<init>", sig)
// The slot name doubles as the Java name: JOBF(pid, "[I") looks up "pid" and fills
// classCache.job.pid. Renaming the Java field therefore means renaming the slot too; HADEF does
// the same for methods.
#define JOBF(member, sig) F(job.member, #member, sig)
#define HADEF(member, sig) M(haDefinition.member, #member, sig)

constexpr const char kStr[] = "Ljava/lang/String;";
constexpr const char kSetText[] = "(Ljava/lang/String;)V";
constexpr const char kSetInt[] = "(I)V";
constexpr const char kGetText[] = "()Ljava/lang/String;";
constexpr const char kGetInt[] = "()I";

// 30 parameters, which hostConstructorArgs fills by position: a text, 11 doubles, two texts, an
// int, a float, four ints, two texts, two ints, a text and five ints. A change here needs the same
// change there.
const MemberRow hostMembers[] = {
    CTOR(host, "(Ljava/lang/String;DDDDDDDDDDDLjava/lang/String;Ljava/lang/String;IFIIIILjava/lang/"
               "String;Ljava/lang/String;IILjava/lang/String;IIIII)V"),
};
const MemberRow hostGroupMembers[] = {
    CTOR(hostGroup, "(Ljava/lang/String;Ljava/lang/String;)V"),
};
// Nine parameters, in the order in which newClusterInfo sets args[0] to args[8].
const MemberRow clusterInfoMembers[] = {
    CTOR(clusterInfo, "(Ljava/lang/String;ILjava/lang/String;II[Ljava/lang/String;[Ljava/lang/"
                      "String;[Ljava/lang/String;[Ljava/lang/String;)V"),
};
const MemberRow userGroupMembers[] = {
    CTOR(userGroup, "(Ljava/lang/String;Ljava/lang/String;Ljava/lang/String;)V"),
    M(userGroup.addMember, "addMember", kSetText),
};
// Descriptors carry erased types, so the list's element type appears as Object.
const MemberRow arrayListMembers[] = {
    CTOR(arrayList, "()V"),
    M(arrayList.add, "add", "(Ljava/lang/Object;)Z"),
    M(arrayList.get, "get", "(I)Ljava/lang/Object;"),
    M(arrayList.size, "size", "()I"),
};
const MemberRow floatMembers[] = {
    CTOR(floatClass, "(F)V"),
};
const MemberRow hashMapMembers[] = {
    CTOR(hashMap, "()V"),
    M(hashMap.put, "put", "(Ljava/lang/Object;Ljava/lang/Object;)Ljava/lang/Object;"),
};
// Apart from the constructor without arguments these are fields, to be set with the call that fits
// each descriptor: mem and swap are longs, pgid and pid int arrays, and numProcessors is a text in
// spite of its name.
const MemberRow jobMembers[] = {
    CTOR(job, "()V"),
    JOBF(jobName, kStr),
    JOBF(user, kStr),
    JOBF(status, "I"),
    JOBF(type, "I"),
    JOBF(queue, kStr),
    JOBF(exHosts, "[Ljava/lang/String;"),
    JOBF(pend, "I"),
    JOBF(run, "I"),
    JOBF(exited, "I"),
    JOBF(done, "I"),
    JOBF(susp, "I"),
    JOBF(reasons, "I"),
    JOBF(command, kStr),
    JOBF(fromHost, kStr),
    JOBF(priority, "I"),
    JOBF(mem, "J"),
    JOBF(swap, "J"),
    JOBF(nthreads, "I"),
    JOBF(pgid, "[I"),
    JOBF(pid, "[I"),
    JOBF(infile, kStr),
    JOBF(outfile, kStr),
    JOBF(projectName, kStr),
    JOBF(pendReason, kStr),
    JOBF(cwd, kStr),
    JOBF(askedHosts, "[Ljava/lang/String;"),
    JOBF(execCwd, kStr),
    JOBF(app, kStr),
    JOBF(numProcessors, kStr),
    JOBF(exitStatus, "I"),
    JOBF(extStatus, kStr),
    JOBF(jobGroup, kStr),
    JOBF(jobId, "Lcom/kelvatro/gui/vop/batchservice/JobId;"),
    JOBF(submitTime, "Ljava/util/Date;"),
    JOBF(startTime, "Ljava/util/Date;"),
    JOBF(endTime, "Ljava/util/Date;"),
    JOBF(sourceClusterName, kStr),
    JOBF(exeHostClusterName, kStr),
};
const MemberRow jobIdMembers[] = {
    CTOR(jobId, "()V"),
    F(jobId.jobArrayId, "jobArrayId", "I"),
    F(jobId.jobArrayIndex, "jobArrayIndex", "I"),
};
// java.util.Date takes milliseconds since 1970, so a time in seconds has to be multiplied by 1000
// as a 64-bit value first.
const MemberRow dateMembers[] = {
    CTOR(date, "(J)V"),
};
const MemberRow dashboardInfoMembers[] = {
    CTOR(dashboardInfo,
         "(Ljava/lang/String;IILjava/lang/Double;JLjava/lang/String;Ljava/lang/String;JJJJ)V"),
};
const MemberRow hashSetMembers[] = {
    CTOR(hashSet, "()V"),
    M(hashSet.add, "add", "(Ljava/lang/Object;)Z"),
};
const MemberRow haApplicationListMembers[] = {
    CTOR(haApplicationList, "()V"),
    M(haApplicationList.setTotal, "setTotal", kSetInt),
    M(haApplicationList.setHAApplicationList, "setHAApplicationList", "(Ljava/util/List;)V"),
};
const MemberRow haApplicationMembers[] = {
    CTOR(haApplication, "()V"),
    M(haApplication.setName, "setName", kSetText),
    M(haApplication.setVersion, "setVersion", kSetText),
    M(haApplication.setStatus, "setStatus", kSetText),
    M(haApplication.setMaxInstances, "setMaxInstances", kSetInt),
    M(haApplication.setRunningInstances, "setRunningInstances", kSetInt),
    M(haApplication.setInstances, "setInstances", "(Ljava/util/List;)V"),
};
const MemberRow applicationInstanceMembers[] = {
    CTOR(applicationInstance, "()V"),
    M(applicationInstance.setRunningHost, "setRunningHost", kSetText),
    M(applicationInstance.setStatus, "setStatus", kSetText),
    M(applicationInstance.setStartTime, "setStartTime", "(Ljava/util/Date;)V"),
    M(applicationInstance.setPid, "setPid", kSetInt),
};
// The control wait period travels as text, the failover interval as an int. getPassword and
// getIntModifyState have no setter here.
const MemberRow haDefinitionMembers[] = {
    CTOR(haDefinition, "()V"),
    HADEF(setServiceName, kSetText),
    HADEF(setVersion, kSetText),
    HADEF(setDescription, kSetText),
    HADEF(setPrimaryHost, kSetText),
    HADEF(setFailoverHost, kSetText),
    HADEF(setFailoverInterval, kSetInt),
    HADEF(setStartCommand, kSetText),
    HADEF(setStopCommand, kSetText),
    HADEF(setControlWaitPeriod, kSetText),
    HADEF(setMaxRestarts, kSetInt),
    HADEF(setExecutionUser, kSetText),
    HADEF(setDependency, kSetText),
    HADEF(setStartType, kSetInt),
    HADEF(setErrorMigrate, kSetText),
    HADEF(setHaMode, kSetInt),
    HADEF(setHostPool, kSetText),
    HADEF(setMaxInstance, kSetInt),
    HADEF(getIntModifyState, kGetInt),
    HADEF(getServiceName, kGetText),
    HADEF(getVersion, kGetText),
    HADEF(getDescription, kGetText),
    HADEF(getPrimaryHost, kGetText),
    HADEF(getFailoverHost, kGetText),
    HADEF(getFailoverInterval, kGetInt),
    HADEF(getStartCommand, kGetText),
    HADEF(getStopCommand, kGetText),
    HADEF(getPassword, kGetText),
    HADEF(getControlWaitPeriod, kGetText),
    HADEF(getMaxRestarts, kGetInt),
    HADEF(getExecutionUser, kGetText),
    HADEF(getDependency, kGetText),
    HADEF(getStartType, kGetInt),
    HADEF(getErrorMigrate, kGetText),
    HADEF(getHaMode, kGetInt),
    HADEF(getHostPool, kGetText),
    HADEF(getMaxInstance, kGetInt),
};

// N is deduced from the array, so the count follows when rows are added to a member table.
template <size_t N>
constexpr ClassRow classRow(const char *name, jclass &slot, const MemberRow (&members)[N])
{
    return {name, &slot, members, N};
}

constexpr ClassRow classRow(const char *name, jclass &slot)
{
    return {name, &slot, nullptr, 0};
}

#define CLASS(name, slot, members) classRow(name, classCache.slot.cls, members)
#define BARE(name, slot) classRow(name, classCache.slot.cls)

// A class added here also needs a slot in BridgeClassCache, and a member table unless it is BARE.
const ClassRow classRows[] = {
    BARE("java/lang/String", string),
    BARE("com/kelvatro/gui/vop/exception/QZMException", qzmException),
    CLASS("com/kelvatro/gui/vop/batchservice/Host", host, hostMembers),
    CLASS("com/kelvatro/gui/vop/batchservice/HostGroup", hostGroup, hostGroupMembers),
    CLASS("com/kelvatro/gui/vop/batchservice/ClusterInfo", clusterInfo, clusterInfoMembers),
    CLASS("com/kelvatro/gui/vop/batchservice/UserGroup", userGroup, userGroupMembers),
    CLASS("java/util/ArrayList", arrayList, arrayListMembers),
    // Plain names: the descriptor forms ("Ljava/lang/Float;") that older JVMs let through are
    // refused by newer ones.
    CLASS("java/lang/Float", floatClass, floatMembers),
    CLASS("java/util/HashMap", hashMap, hashMapMembers),
    CLASS("com/kelvatro/gui/vop/batchservice/Job", job, jobMembers),
    CLASS("com/kelvatro/gui/vop/batchservice/JobId", jobId, jobIdMembers),
    CLASS("java/util/Date", date, dateMembers),
    CLASS("com/kelvatro/gui/vop/batchservice/DashboardInfo", dashboardInfo, dashboardInfoMembers),
    CLASS("java/util/HashSet", hashSet, hashSetMembers),
    CLASS("com/kelvatro/wun/model/ha/HAApplicationList", haApplicationList,
          haApplicationListMembers),
    CLASS("com/kelvatro/wun/model/ha/HAApplication", haApplication, haApplicationMembers),
    CLASS("com/kelvatro/wun/model/ha/ApplicationInstance", applicationInstance,
          applicationInstanceMembers),
    CLASS("com/kelvatro/wun/model/haconfig/HaDefinition", haDefinition, haDefinitionMembers),
};

// One member of a just-cached class. A missing one fails the load: its error is left pending
// for the loader, and no lookup runs after it.
bool cacheMember(JNIEnv *env, jclass cls, const char *className, const MemberRow &m)
{
    // A mismatch returns null with NoSuchMethodError or NoSuchFieldError pending. Both lookups
    // also initialise the class, so an exception from its static initialiser can turn up here.
    if (m.method != nullptr)
        *m.method = env->GetMethodID(cls, m.name, m.signature);
    else
        *m.field = env->GetFieldID(cls, m.name, m.signature);
    const bool found = m.method != nullptr ? *m.method != nullptr : *m.field != nullptr;
    if (found && !env->ExceptionCheck())
        return true;
    fprintf(stderr, "Failed to find member: %s %s in class: %s\n", m.name, m.signature, className);
    return false;
}

} // namespace

extern "C" {

int fillClassCache(JNIEnv *env)
{
    for (const ClassRow &row : classRows) {
        jclass local = env->FindClass(row.name);
        if (local == nullptr) {
            fprintf(stderr, "Failed to find class: %s\n", row.name);
            return -1;
        }
        *row.slot = static_cast<jclass>(env->NewWeakGlobalRef(local));
        // The local reference keeps the class alive during the member lookups; the weak one in the
        // slot would not.
        bool ok = *row.slot != nullptr;
        if (!ok)
            fprintf(stderr, "Failed to new weak global ref class: %s\n", row.name);
        for (size_t i = 0; ok && i < row.count; i++)
            ok = cacheMember(env, local, row.name, row.members[i]);
        // DeleteLocalRef is among the few JNI functions allowed with an exception pending, so it
        // can also run after a failed member.
        env->DeleteLocalRef(local);
        if (!ok)
            return -1;
    }
    return 0;
}

// Clears only the stored handles; the weak references stay with the Java VM, so no JNIEnv is
// needed.
void classCacheReset_(void)
{
    memset(&classCache, 0, sizeof classCache);
}

} // extern "C"
