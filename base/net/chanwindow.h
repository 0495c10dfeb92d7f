/* Reading a stream channel that carries one framed message after another (a query's packet
 * stream) through a read-ahead window: the socket is read in blocks of at least 64 KiB and each
 * message is handed out where it lies in the window. While a window is in use nothing else may
 * read its channel. */
#ifndef QZ_COMM_CHANWINDOW_H
#define QZ_COMM_CHANWINDOW_H

#include "base/net/chandeadline.h"
#include "base/port/sockcompat.h"
#include "base/wire/header.h"
#include "base/port/api.h"

QZ_BEGIN_DECLS

/* The least free room a receive asks for. */
#define CHAN_WINDOW_BLOCK 65536

typedef struct chanWindow {
    int chfd;       /* the channel read, -1 for none */
    QZ_SOCKET sock; /* its socket when attached: a reused index is another connection */
    char *buf;      /* NULL until the first receive */
    int cap;
    int start; /* first byte not yet handed out */
    int end;   /* one past the last byte received */
} chanWindow;

/* One receive of at most len bytes after waiting at most timeoutMs (0 or less: no limit) for
 * the socket to be readable: the count (> 0), or -1 with qzerrno 12 (time-out), 71 (wait
 * failed) or 2 (closed or failed), errno saying which (a closed connection as reset). */
int chanRecvPiece_(QZ_SOCKET s, char *buf, int len, int timeoutMs);

/* An empty window attached to no channel. */
void chanWindowInit_(chanWindow *w);
/* Attaches the window to a channel (-1: to none), dropping what it held of another. */
void chanWindowAttach_(chanWindow *w, int chfd);
/* Releases the buffer; the window is as chanWindowInit_ leaves it. */
void chanWindowFree_(chanWindow *w);

/* The next message of the attached channel, as chanRpc_ without a request reads it: the header
 * into hdr, the body (hdr->length bytes; NULL when 0) at *body inside the window, valid until the
 * next call. Each wait for more bytes lasts at most timeout ms (0 or less: no limit); the header
 * must be whole within twice the time-out, the body within the time-out plus one second per
 * CHAN_FLOOR_RATE bytes that have arrived (chanPace), or the call fails as a time-out. 0, or -1
 * with qzerrno 12 (time-out), 71 (wait failed), 2 (closed or failed; errno says which), 84
 * (length beyond the largest body), 1 (header does not decode), 23 (no memory) or 83 (not a
 * stream channel). */
int chanWindowNext_(chanWindow *w, QZMHeader *hdr, char **body, int timeout);
/* The same, never waiting past deadlineMs as well (chanNowMs_ time; 0 or less: none): the
 * bound of a whole stream of messages (qzerrno 12 past it). */
int chanWindowNextBy_(chanWindow *w, QZMHeader *hdr, char **body, int timeout,
                      long long deadlineMs);
/* The same, never waiting past the deadline of a pace over a whole stream of messages
 * (qzerrno 12 past it): every byte the window receives, read-ahead included, is counted in
 * stream->received and so moves that deadline; no announced length does. */
int chanWindowNextPaced_(chanWindow *w, QZMHeader *hdr, char **body, int timeout, chanPace *stream);

QZ_END_DECLS

#endif
