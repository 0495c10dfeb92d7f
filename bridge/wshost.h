/* Host objects of the web-services model: getHostListC, and a host's static resources and load
 * values as calls on a QZMHost. */
#ifndef QZ_BRIDGE_WSHOST_H
#define QZ_BRIDGE_WSHOST_H

#include <jni.h>

#include "base/lim/limrec.h"
#include "base/port/api.h"

QZ_BEGIN_DECLS

/* QZMService.getHostListC(String[] hosts, int numHosts, String resReq, int options,
 * int maxCount): an ArrayList of QZMHost (client-only hosts first, then the batch hosts), or
 * null with a Java error pending or after a logged failure. A maxCount n > 0 gives at most
 * n - 1 hosts. */
JNIEXPORT jobject JNICALL Java_com_kelvatro_gui_vop_batchservice_QZMService_getHostListC(
    JNIEnv *env, jobject self, jobjectArray hosts, jint numHosts, jstring resReq, jint options,
    jint maxCount);

/* setStaticResources(name, type, value, flag); nothing but a line on the standard error stream
 * for a NULL text or a Java error (which is cleared). */
void setStaticResource(JNIEnv *env, jobject host, jmethodID method, const char *name,
                       const char *value, const char *type, int builtin);
/* The twelve static resources of the host and its boolean resources that info knows. */
void setHostStaticResources(JNIEnv *env, jobject host, jmethodID method, const qzHostInfo *hinfo,
                            const qzInfo *info);
/* One setter call (name, "%f" text, built-in flag) per index name while both a name and one of
 * the count values remain. */
void setHostLoadValues(JNIEnv *env, jobject host, jmethodID setter, const float *values, int count,
                       const qzInfo *info, char *const *names);
/* Position of name in info's resource table, or -1 (also for NULL). */
int findResourceIndex(const char *name, const qzInfo *info);
/* The names of info's load indices (at most 268) in a static table; *count (when given) gets
 * the number of load indices. NULL for a NULL record. */
char **loadIndexNameTable(const qzInfo *info, int *count);

QZ_END_DECLS

#ifdef __cplusplus
#include <string>
#include <vector>

#include "bridge/textcache.h"

/* The three setters above through a call's cache of repeated texts. */
void setStaticResource(JNIEnv *env, TextCache &texts, jobject host, jmethodID method,
                       const char *name, const char *value, const char *type, int builtin);
void setHostStaticResources(JNIEnv *env, TextCache &texts, jobject host, jmethodID method,
                            const qzHostInfo *hinfo, const qzInfo *info);
void setHostLoadValues(JNIEnv *env, TextCache &texts, jobject host, jmethodID setter,
                       const float *values, int count, const qzInfo *info, char *const *names);

/* One call of a host setter, as the functions above make it. */
struct WsHostValue {
    std::string name, type, value; /* type is empty for load values */
    int builtin;
    bool missing; /* a NULL text: not sent */
};
/* What setHostStaticResources sends, in order. */
std::vector<WsHostValue> hostStaticResourceList(const qzHostInfo *hinfo, const qzInfo *info);
/* What setHostLoadValues sends, in order. */
std::vector<WsHostValue> hostLoadValueList(const float *values, int count, const qzInfo *info,
                                           char *const *names);
/* The reserved load of each index: 0 where the real load is negative, else |load - real|. */
std::vector<float> reservedLoads(const float *load, const float *real, int count);
/* getHostListC's counting rule: with a maximum n other than 0, adding stops once n - 1 hosts
 * are in (so never for n below 1); any int the portal passes is taken. */
bool hostListFull(int added, int maxCount);
#endif

#endif
