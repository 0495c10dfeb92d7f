/* External authentication: the authentication record a request carries (none, ident, or a
 * credential that the site's zadaz program makes), and the check of a received credential by
 * a zadaz server kept running on pipes. */
#ifndef QZ_COMM_EXTAUTH_H
#define QZ_COMM_EXTAUTH_H

#include "base/port/api.h"

QZ_BEGIN_DECLS

struct authRecord;
struct sockaddr;

/* Fills the record for the calling user (getAuthUser_: for the user already named in it) as
 * QZM_AUTH asks; host is the addressed daemon's host, handed to zadaz. 0, or -1 with qzerrno
 * (29 unknown user, 79 no credential). */
int getAuth(struct authRecord *auth, const char *host);
int getAuthUser_(struct authRecord *auth, const char *host);
/* Runs "zadaz.exe -c host" and makes its output the record's credential; 0 or -1 (qzerrno 79).
 */
int runZAdaz(struct authRecord *auth, const char *host);
/* Checks a received credential of the peer at addr with the zadaz server: 0 when accepted,
 * -1 otherwise. */
int verifyZAdaz(const struct authRecord *auth, const struct sockaddr *peer);

/* The client's role, the daemon addressed and the site's data handed to zadaz through the
 * environment; NULL sets the empty text. */
void setZadazClient_(const char *value);
void setZadazServer_(const char *value);
void setZadazAuxData_(const char *value);
void setZadazAuxStatus_(const char *value);

QZ_END_DECLS

#endif
