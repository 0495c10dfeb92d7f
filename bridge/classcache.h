/* The bridge's cache of Java classes and member IDs: filled once when the library is loaded,
 * read by every native method. The members are named as in Java. */
#ifndef QZ_BRIDGE_CLASSCACHE_H
#define QZ_BRIDGE_CLASSCACHE_H

#include <jni.h>

#include "base/port/api.h"

QZ_BEGIN_DECLS

/* Classes in the order they are looked up; each class holds a weak global reference that is
 * never deleted. */
typedef struct BridgeClassCache {
    struct {
        jclass cls;
    } string;
    struct {
        jclass cls;
    } qzmException;
    struct {
        jclass cls;
        jmethodID init;
    } host;
    struct {
        jclass cls;
        jmethodID init;
    } hostGroup;
    struct {
        jclass cls;
        jmethodID init;
    } clusterInfo;
    struct {
        jclass cls;
        jmethodID init, addMember;
    } userGroup;
    struct {
        jclass cls;
        jmethodID init, add, get, size;
    } arrayList;
    struct {
        jclass cls;
        jmethodID init;
    } floatClass;
    struct {
        jclass cls;
        jmethodID init, put;
    } hashMap;
    struct {
        jclass cls;
        jmethodID init;
        jfieldID jobName, user, status, type, queue, exHosts, pend, run, exited, done, susp,
            reasons, command, fromHost, priority, mem, swap, nthreads, pgid, pid, infile, outfile,
            projectName, pendReason, cwd, askedHosts, execCwd, app, numProcessors, exitStatus,
            extStatus, jobGroup, jobId, submitTime, startTime, endTime, sourceClusterName,
            exeHostClusterName;
    } job;
    struct {
        jclass cls;
        jmethodID init;
        jfieldID jobArrayId, jobArrayIndex;
    } jobId;
    struct {
        jclass cls;
        jmethodID init;
    } date;
    struct {
        jclass cls;
        jmethodID init;
    } dashboardInfo;
    struct {
        jclass cls;
        jmethodID init, add;
    } hashSet;
    struct {
        jclass cls;
        jmethodID init, setTotal, setHAApplicationList;
    } haApplicationList;
    struct {
        jclass cls;
        jmethodID init, setName, setVersion, setStatus, setMaxInstances, setRunningInstances,
            setInstances;
    } haApplication;
    struct {
        jclass cls;
        jmethodID init, setRunningHost, setStatus, setStartTime, setPid;
    } applicationInstance;
    struct {
        jclass cls;
        jmethodID init, setServiceName, setVersion, setDescription, setPrimaryHost, setFailoverHost,
            setFailoverInterval, setStartCommand, setStopCommand, setControlWaitPeriod,
            setMaxRestarts, setExecutionUser, setDependency, setStartType, setErrorMigrate,
            setHaMode, setHostPool, setMaxInstance, getIntModifyState, getServiceName, getVersion,
            getDescription, getPrimaryHost, getFailoverHost, getFailoverInterval, getStartCommand,
            getStopCommand, getPassword, getControlWaitPeriod, getMaxRestarts, getExecutionUser,
            getDependency, getStartType, getErrorMigrate, getHaMode, getHostPool, getMaxInstance;
    } haDefinition;
} BridgeClassCache;

/* Written only while the library loads; read-only afterwards. */
extern BridgeClassCache classCache;

/* Looks every class and member up, in order, into classCache: 0, or -1 after a line on the
 * standard error stream naming what was missing. A failure leaves the Java error pending (the
 * loader reports it) and makes no further JNI call; what was cached so far stays. */
int fillClassCache(JNIEnv *env);

/* Empties classCache, as before a load (tests). */
void classCacheReset_(void);

QZ_END_DECLS

#endif
