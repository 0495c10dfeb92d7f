/* Seam of the network-drive functions for their tests: the three network calls. */
#ifndef QZ_WINPORT_NETDRIVE_SEAM_H
#define QZ_WINPORT_NETDRIVE_SEAM_H

#include <windows.h>
#include <winnetwk.h>

#include "base/port/api.h"

QZ_BEGIN_DECLS

typedef DWORD(WINAPI *netUseConnectionFn)(HWND owner, LPNETRESOURCEA resource, LPCSTR password,
                                          LPCSTR user, DWORD flags, LPSTR accessName,
                                          LPDWORD accessSize, LPDWORD result);
typedef DWORD(WINAPI *netCancelConnectionFn)(LPCSTR name, DWORD flags, WINBOOL force);
typedef DWORD(WINAPI *netUniversalNameFn)(LPCSTR localPath, DWORD level, LPVOID buffer,
                                          LPDWORD size);

/* NULL puts the system's own back. */
void netDriveSetFns_(netUseConnectionFn use, netCancelConnectionFn cancel,
                     netUniversalNameFn universal);

QZ_END_DECLS

#endif
