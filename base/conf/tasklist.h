/* Task lists: which commands run remotely (with their resource requirement) and which stay
 * local, from the task files "qzm.task", "qzm.task.<cluster>" and the user's ".qzmtask";
 * and the working directory in its network form. */
#ifndef QZ_CONF_TASKLIST_H
#define QZ_CONF_TASKLIST_H

#include "base/port/api.h"
#include "base/runtime/hash.h"

/* Room of an entry (name, separator and requirement) and of a caller's requirement buffer;
 * longer entries are refused. */
#define TASK_ENTRY_SIZE 512
/* lookupTaskResReq_ mode in which every task that is not local may run remotely. */
#define TASK_LOOKUP_NOT_LOCAL 2
/* Room of getCurrentDir_'s buffer. */
#define CURRENT_DIR_SIZE 4096

QZ_BEGIN_DECLS

/* (Re)reads the task files into the lists: 0, or -1 with qzerrno 9 when none could be read. */
int loadTaskLists_(void);
/* Reads one file into the tables; with recordDeletes, a deletion of a task a list lacks goes
 * to that list's deleted table. 0, or -1 with qzerrno 69 (file), 9 (format) or 21 (entry). */
int readTaskFile_(const char *path, HashTable *localDeleted, HashTable *remoteDeleted,
                  HashTable *localTasks, HashTable *remoteTasks, int recordDeletes);
/* 0, or -1 with qzerrno 69. NULL tables count as empty. */
int writeTaskFile_(const char *path, HashTable *localDeleted, HashTable *remoteDeleted,
                   HashTable *localTasks, HashTable *remoteTasks);
/* Adds the entry or replaces its requirement: 0, or -1 with qzerrno 3 (NULL or over-long) or
 * 23. */
int insertTask_(const char *text, HashTable *table);
/* 0, or -1 with qzerrno 3 when the name is not in the table. */
int deleteTask_(const char *text, HashTable *table);
/* The table's entries as texts in a process-wide array rebuilt by each call: the count (0
 * leaves entries untouched), or -1 with qzerrno 23. */
int listTasks_(char ***entries, HashTable *table, int sorted);

QZ_API int qz_addremotetask(const char *text);
QZ_API int qz_addlocaltask(const char *text);
QZ_API int qz_dropremotetask(const char *text);
QZ_API int qz_droplocaltask(const char *text);
QZ_API int qz_listremotetasks(char ***entries, int sorted);
QZ_API int qz_listlocaltasks(char ***entries, int sorted);
/* 1 when the task may run remotely, its requirement in resReqOut (TASK_ENTRY_SIZE bytes, may
 * be NULL); else 0. */
int lookupTaskResReq_(const char *task, char *resReqOut, int mode);
/* The remote task's requirement in a static buffer (empty when it has none); NULL for a task
 * that is not remote or when the lists cannot be loaded. */
QZ_API char *qz_remotetaskreq(const char *task);

/* The working directory in UNC form into buffer (CURRENT_DIR_SIZE bytes); NULL on failure. */
char *getCurrentDir_(char *buffer);

QZ_END_DECLS

#endif
