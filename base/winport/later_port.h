/* Services of later port-layer units that these units call: the handle duplication. Until
 * that unit lands, later_port.cpp holds a stand-in that answers "not available"; it goes when
 * the real one exists. */
#ifndef QZ_WINPORT_LATER_PORT_H
#define QZ_WINPORT_LATER_PORT_H

#include <windows.h>

#include "base/runtime/api.h"

QZ_BEGIN_DECLS

/* Replaces *handle by a non-inheritable duplicate with the same access and closes the old
 * one; nonzero on success. */
int dupHandleNoInherit(HANDLE *handle);

QZ_END_DECLS

#endif
