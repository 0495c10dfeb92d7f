/* The authentication records that ride ahead of request bodies: the calling user's (through
 * external authentication or a preset token) or a named user's, and the plain one without. */
#ifndef QZ_BATCH_API_ROADAUTH_H
#define QZ_BATCH_API_ROADAUTH_H

#include "base/lim/limrec.h"
#include "base/wire/xdrauth.h"
#include "base/port/api.h"

QZ_BEGIN_DECLS

/* Fills auth for a request to mbatchd (serverHost NULL) or to the slave batch daemon of
 * serverHost; tokens, when given, is emptied. 0, or -1 with qzberrno. The caller releases the
 * record's data (xdr_authRecord in free mode). */
int authTicketTokens_(authRecord *auth, afsTokenList *tokens, const char *serverHost);
/* The same for the user already named in auth. */
int authTicketTokensUser_(authRecord *auth, afsTokenList *tokens, const char *serverHost);
/* User id, user name and group id of the caller, kind 0. 0, or -1 with qzberrno 53. */
int authWithoutZadaz_(authRecord *auth);
/* Keeps a copy of text as the token sent instead of external authentication; NULL does
 * nothing. */
void setPresetAuthToken_(const char *text);
/* Drops the preset token (tests). */
void roadAuthReset_(void);

QZ_END_DECLS

#endif
