/* Lines to the Java side's log through the static log4j logger of the calling object's
 * class. */
#ifndef QZ_BRIDGE_JAVALOG_H
#define QZ_BRIDGE_JAVALOG_H

#include <jni.h>

#include "base/port/api.h"

QZ_BEGIN_DECLS

/* Hands text to obj's class's static "logger": level 1 at debug, any other level at info.
 * 0 when the line was handed over; -1 after a line on the standard error stream naming the
 * step that failed. Leaves no Java error of its own pending; one that was pending on entry
 * is pending again on return. */
int log_message(JNIEnv *env, jobject obj, const char *text, int level);

QZ_END_DECLS

#endif
