/* Release, copy and set-up routines of the records the orchestrator client hands out and keeps:
 * events, release entries, the registration, group lists, host information, small text
 * records, values, activity resource blocks. A clear routine releases what a record owns and
 * keeps it; a free routine releases the record too. All accept NULL. */
#ifndef QZ_ORCH_CLIENT_VEMRECFREE_H
#define QZ_ORCH_CLIENT_VEMRECFREE_H

#include <stddef.h>
#include <stdint.h>

#include "base/port/api.h"
#include "orch/client/vemclient.h"
#include "orch/client/vemrec.h"

QZ_BEGIN_DECLS

typedef struct vemGroupStats {
    int32_t word1;
    double value1;
    int32_t word2, word3, word4;
    double value2;
    int32_t word5, word6, word7, word8, word9;
} vemGroupStats;

typedef struct vemGroupMember {
    char *name;
    char *text;
    vemGroupStats *stats; /* NULL when the daemon sent none */
    int32_t word1;
} vemGroupMember;

typedef struct vemGroupInfo {
    char *name;
    char *text;
    int32_t word1;
    int32_t memberCount;
    vemGroupMember *members;
} vemGroupInfo;

typedef struct vemTextPair {
    char *text1;
    char *text2;
} vemTextPair;

typedef struct vemTextInt {
    char *text;
    int32_t word;
} vemTextInt;

typedef struct vemTextList {
    int32_t count;
    char **texts;
} vemTextList;

typedef struct vemNamedTextList {
    char *name;
    int32_t count;
    char **texts;
} vemNamedTextList;

typedef struct vemTwoTextLists {
    int32_t word;
    int32_t count1;
    char **texts1;
    void *block1;
    int32_t count2;
    char **texts2;
    void *block2;
} vemTwoTextLists;

typedef struct vemInt4 {
    int32_t word1, word2, word3, word4;
} vemInt4;

/* Events and release entries. */
QZ_API void clearReleaseEntry(vemReleaseEntry *entry);
QZ_API void freeReleaseEntryEx(vemReleaseEntry *entry);
QZ_API void freeReleaseEventEx(vemReleaseEvent *ev);
QZ_API void clearContainerStateEvent(vemContainerStateEvent *ev);
QZ_API void clearHostStateEvent(vemHostStateEvent *ev);
QZ_API void clearOwnRelease(vemReleaseEvent *ev);
QZ_API void clearOwnReleaseEx(vemReleaseEvent *ev);
QZ_API void freeOwnRelease(vemReleaseEvent *ev);
QZ_API void freeOwnReleaseEx(vemReleaseEvent *ev);
QZ_API void clearVemEvent(vemEvent *ev);
QZ_API void freeNothing(void *record);
QZ_API void freeRegistrationRecord(vemRegisterReq *reg);
QZ_API void clearPendingReleases(vemPendingReleases *p);
QZ_API void clearPendingReleasesEx(vemPendingReleases *p);

/* Groups, host information, texts and values. */
QZ_API void freeGroupMemberList(vemGroupMember *members, int count);
QZ_API void freeGroupList(vemGroupInfo *groups, int count);
QZ_API void freeTextPair(vemTextPair *pair);
QZ_API void freeTextPairArray(vemTextPair *pairs, int count);
QZ_API void clearText(char **text);
QZ_API void clearTextInt(vemTextInt *record);
QZ_API void clearTextList(vemTextList *list);
QZ_API void clearNamedTextList(vemNamedTextList *list);
QZ_API void clearTwoTextLists(vemTwoTextLists *lists);
QZ_API void clearValueList(vemAttrList *list);
/* attrNames: NULL-terminated; the values of each entry run parallel to the names. */
QZ_API void freeHostInfo(vemHostInfoEntry *entries, int count, char **attrNames);
QZ_API void freeVemValue(vemValue *value);
QZ_API void vemFreeIfSet(void *block);
QZ_API void vemFreeMem(void *block);
QZ_API void freeContainerInfo(vemContainerInfo *info);

/* Copies: NULL (or an empty result) when memory runs out. */
QZ_API vemAllocEvent *copyAllocEvent(const vemAllocEvent *ev);
QZ_API vemReleaseEvent *copyReleaseEvent(const vemReleaseEvent *ev);
QZ_API vemContainerStateEvent *copyContainerStateEvent(const vemContainerStateEvent *ev);
QZ_API vemHostStateEvent *copyHostStateEvent(const vemHostStateEvent *ev);
QZ_API int copyOpenParams(vemOpenParams *dest, const vemOpenParams *src);
QZ_API int copyVemValue(vemValue *dest, const vemValue *src);
QZ_API void copyReleaseEntry(vemReleaseEntry *dest, const vemReleaseEntry *src);
QZ_API void copyAttrList(vemAttrList *dest, const vemAttrList *src);
QZ_API int copyProcBlock(vemProcBlock *dest, const vemProcBlock *src);
QZ_API void initUsage(vemUsage *usage);
QZ_API void initProcBlock(vemProcBlock *block);

/* Small helpers. */
QZ_API int checkStartRequest(const vemContainerStartReq *req);
QZ_API int compareIdByLength(const void *a, const void *b);
int xdrsizeTextPair16(const char *text1, const char *text2);
/* The four words of a record in order (decoding clears the record first); 1 or 0. The
 * record-codec form, with the header it does not use, and the plain one. */
int xdr_vemWords4(XDR *xdrs, vemInt4 *record, vemHeader *hdr);
int xdr_vemInt4(XDR *xdrs, vemInt4 *record);
QZ_API int vemSleep(int ms);
QZ_API void *vemMalloc(size_t size);

QZ_END_DECLS

#endif
