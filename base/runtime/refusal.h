/* The last refusal of a path judge on this thread, as one line a person can act on. The port's
 * judges note why they refused (what was refused, whose it is, why, what fixes it; on Windows
 * the name that could not be judged and the system's error); the caller that knows where its
 * lines go (the system log, the library's log, an error text) says it there. Standard error
 * alone is lost inside a JVM. */
#ifndef QZ_RUNTIME_REFUSAL_H
#define QZ_RUNTIME_REFUSAL_H

#include "base/port/api.h"

QZ_BEGIN_DECLS

/* Notes a refusal, printf-style, replacing any earlier one of this thread (cut to one line). */
void qzNoteRefusal_(const char *fmt, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 1, 2)))
#endif
    ;
/* The line of this thread's last noted refusal, "" when none since the last clear. */
const char *qzLastRefusal_(void);
/* Forgets this thread's refusal: a judge clears it when it starts. */
void qzClearRefusal_(void);

QZ_END_DECLS

#endif
