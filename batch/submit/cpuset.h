/* The cpuset options of the external-scheduler option text: the CPUSET[...] block (newer form)
 * and the keywords written directly in the text (older form), with the rules between them. */
#ifndef QZ_BATCH_SUBMIT_CPUSET_H
#define QZ_BATCH_SUBMIT_CPUSET_H

#include "base/port/api.h"

/* Which keywords were given (flags). */
#define CPUSET_F_TYPE 0x1
#define CPUSET_F_NAME 0x2
#define CPUSET_F_MAX_RADIUS 0x4
#define CPUSET_F_RESUME_OPTION 0x8
#define CPUSET_F_CPU_LIST 0x10
#define CPUSET_F_OPTIONS 0x20
#define CPUSET_F_MAX_CPU_PER_NODE 0x40
#define CPUSET_F_NODE_EX 0x80
#define CPUSET_F_MEM_LIST 0x100

QZ_BEGIN_DECLS

typedef struct cpusetExtSchedOpt {
    int type; /* 0 none given, 1 static, 2 dynamic, 3 none */
    char *name;
    int maxRadius;
    int resumeOption; /* 1 ANY_CPUS, 2 ORIG_CPUS */
    char *cpuList;
    char *memList;
    int options; /* CPUSET_OPTIONS bits */
    int maxCpuPerNode;
    int nodeEx;
    int flags;
} cpusetExtSchedOpt;

/* 0 with out filled, or -1 with the reason in cpusetErrMsg. */
int cpusetSyntaxCheck(const char *text, cpusetExtSchedOpt *out);
char *cpusetErrMsg(void);
cpusetExtSchedOpt *createCpusetExtSchedOptObj(void);
void freeCpusetExtSchedOptObj(cpusetExtSchedOpt *opt);
int dupCpusetExtSchedOptObj(cpusetExtSchedOpt *dest, const cpusetExtSchedOpt *src);
void printCpusetExtSchedOpt(const cpusetExtSchedOpt *opt);

/* The parts of one check (they fill the check under way). */
int checkNewSyntax(const char *content);
int checkOldSyntax(const char *text);
int checkCpuList(const char *value);
int checkMemList(const char *value);
int checkCpusetOptions(const char *value);
int checkCpusetType(const char *value);
int checkResumeOption(const char *value);
int checkNodeexOption(const char *value);

QZ_END_DECLS

#endif
