/* What the batch library's start-up needs to know of the platform. */
#ifndef QZ_BATCH_API_QZBPLAT_H
#define QZ_BATCH_API_QZBPLAT_H

/* File name of the master-name plug-in ("libqzbmname" with the platform's suffix). */
extern const char *const masterNamePluginFile_;
/* Separator between a directory and a file name in a path handed to the loader. */
extern const char masterNamePluginSep_;
/* 1 when dir is an absolute path, which the loader takes without a search; else 0. */
int isAbsolutePath_(const char *dir);

#endif
