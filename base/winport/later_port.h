/* Services of later port-layer units that these units call: the user-name mapping and the
 * handle duplication. Until those units land, later_port.cpp holds stand-ins that answer "not
 * available"; each goes when its real one exists. */
#ifndef QZ_WINPORT_LATER_PORT_H
#define QZ_WINPORT_LATER_PORT_H

#include <windows.h>

#include "base/runtime/api.h"

QZ_BEGIN_DECLS

/* User-name mapping: a cluster user's id; 0, or -1 with qzerrno. (The caller's cluster user
 * name, getQZMUser_, has its stand-in in base/comm/later_sock.cpp.) */
int getOSUid_(const char *user, int *uid);

/* Replaces *handle by a non-inheritable duplicate with the same access and closes the old
 * one; nonzero on success. */
int dupHandleNoInherit(HANDLE *handle);

QZ_END_DECLS

#endif
