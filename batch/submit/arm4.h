/* Response-time measurement by the ARM 4.0 standard: the agent library loaded from the system
 * directory once its owner is checked, applications and transactions registered, started and
 * stopped through it, and a submission's correlator handed to the job. */
#ifndef QZ_BATCH_SUBMIT_ARM4_H
#define QZ_BATCH_SUBMIT_ARM4_H

#include <stdint.h>

#include "base/port/api.h"
#include "batch/submit/subparams.h"

#define ARM_CORRELATOR_SIZE 512
#define ARM_TEXT_SIZE 1025

/* Result codes. */
enum {
    ARM_DONE = 0,
    ARM_UNAVAILABLE = 1,
    ARM_WRONG_STATE = 2,
    ARM_REGISTER_APP_FAILED = 3,
    ARM_START_APP_FAILED = 4,
    ARM_REGISTER_TRAN_FAILED = 5,
    ARM_START_TRAN_FAILED = 6,
    ARM_STOP_TRAN_FAILED = 7,
    ARM_DESTROY_APP_FAILED = 8,
    ARM_CORRELATOR_LENGTH_FAILED = 9
};

QZ_BEGIN_DECLS

typedef int32_t (*armRegisterAppFn)(const char *name, const void *identity, int32_t flags,
                                    const void *buffer, void *appId);
typedef int32_t (*armRegisterTranFn)(const void *appId, const char *name, const void *identity,
                                     int32_t flags, const void *buffer, void *tranId);
typedef int32_t (*armStartAppFn)(const void *appId, const char *group, const char *instance,
                                 int32_t flags, const void *buffer, int64_t *handle);
typedef int32_t (*armStartTranFn)(int64_t appHandle, const void *tranId, const void *parent,
                                  int32_t flags, const void *buffer, int64_t *handle,
                                  void *current);
typedef int32_t (*armStopAppFn)(int64_t handle, int32_t flags, const void *buffer);
typedef int32_t (*armStopTranFn)(int64_t handle, int32_t status, int32_t flags, const void *buffer);
typedef int32_t (*armDestroyAppFn)(const void *appId, int32_t flags, const void *buffer);
typedef int32_t (*armCorrelatorLengthFn)(const void *correlator, int16_t *length);

typedef struct arm4Api {
    int enabled;
    int loadTried;
    int notLoaded;
    void *module;
    armRegisterAppFn arm_register_application;
    armRegisterTranFn arm_register_transaction;
    armStartAppFn arm_start_application;
    armStartTranFn arm_start_transaction;
    armStopAppFn arm_stop_application;
    armStopTranFn arm_stop_transaction;
    armDestroyAppFn arm_destroy_application;
    armCorrelatorLengthFn arm_get_correlator_length;
} arm4Api;

typedef struct armAppRecord {
    int64_t startHandle;
    unsigned char appId[16];
    unsigned char tranId[16];
    char *group;
    char *instance;
    unsigned char tranArea[16];
    int registered;
    int enabled;
} armAppRecord;

typedef struct armTranRecord {
    int64_t startHandle;
    unsigned char area[16];
    char current[ARM_CORRELATOR_SIZE];
    char parent[ARM_CORRELATOR_SIZE];
    int started;
} armTranRecord;

/* The process-wide agent. */
extern arm4Api armApi;

void setArmParentEnv(const submitParams *params);
int armBase64EncodeCorrelator(const char *correlator, char **text);
int armBase64DecodeCorrelator(const char *text, char *correlator);
int armInitialize(armAppRecord *app, const char *appName, const char *tranName);
int armStart(armAppRecord *app, armTranRecord *tran);
int armStop(armTranRecord *tran, unsigned status);
int armDestroy(armAppRecord *app);
int armGetCorrelatorLength(const char *correlator, int16_t *length);
int initARM4Lib(arm4Api *api);
int isArmAvailable(arm4Api *api);

/* Platform half: the agent's full path in the system directory into path (size bytes): 0 or
 * -1. */
int armSystemLibPath_(char *path, int size);

/* Tests: the agent's path and the owner it must have instead of the system's (NULL: the
 * system's), and a process with no load tried. */
void armSetLibForTest_(const char *path, const char *owner);
void armReset_(void);

QZ_END_DECLS

#endif
