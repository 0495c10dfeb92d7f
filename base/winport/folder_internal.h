/* The judgement of a shared spool folder on Windows, from its descriptor (tests). */
#ifndef QZ_WINPORT_FOLDER_INTERNAL_H
#define QZ_WINPORT_FOLDER_INTERNAL_H

#include <windows.h>

#include "base/port/api.h"

QZ_BEGIN_DECLS

/* 1 when a folder with this descriptor may hold the folders of me (NULL: the caller) among
 * other users': the administrators, SYSTEM or me own it (its owner may always change its access
 * list), and no one else may delete its entries or change its security. 0 otherwise. */
int spoolUpperVerdict_(PSECURITY_DESCRIPTOR sd, PSID me);

QZ_END_DECLS

#endif
