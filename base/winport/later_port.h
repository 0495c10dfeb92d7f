/* Services of later port-layer units that these units call: the user-name mapping and the
 * handle duplication. Until those units land, later_port.cpp holds stand-ins that answer "not
 * available"; each goes when its real one exists. */
#ifndef QZ_WINPORT_LATER_PORT_H
#define QZ_WINPORT_LATER_PORT_H

#include <windows.h>

#include "base/runtime/api.h"

QZ_BEGIN_DECLS

/* User-name mapping: the caller's cluster user name into buf; a cluster user's id. 0, or -1
 * with qzerrno. */
int getQZMUser_(char *buf, int len);
int getOSUid_(const char *user, int *uid);

/* Replaces *handle by a non-inheritable duplicate with the same access and closes the old
 * one; nonzero on success. */
int dupHandleNoInherit(HANDLE *handle);

QZ_END_DECLS

#endif
