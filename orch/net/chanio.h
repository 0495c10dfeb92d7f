// Reads and writes of whole messages over a connection's stream, plain or TLS, each ending
// within a time-out the caller gives however the peer sends or stops.
#ifndef QZ_ORCH_NET_CHANIO_H
#define QZ_ORCH_NET_CHANIO_H

#include <atomic>
#include <chrono>

#include "base/net/chandeadline.h"
#include "base/port/sockcompat.h"
#include "orch/net/tls.h"

// A connection: its socket and, under TLS, the session over it (else null).
struct vemStream {
    QZ_SOCKET sock;
    vemSsl *ssl;
};

// Whole milliseconds left until deadline; 0 once it has passed.
int msLeftUntil(std::chrono::steady_clock::time_point deadline);

// 1 when data can be read (or the peer closed), 0 when none came within timeoutMs (0: only
// what has arrived), -1 when the connection failed. Under TLS only application data counts.
int streamWaitData(vemStream st, int timeoutMs);
// Exactly n bytes within timeoutMs in all. stop, when given, is looked at at least every
// quarter second and ends the read once set. n, or -1: time-out, failure, close or stop.
int streamReadFix(vemStream st, char *buf, int n, int timeoutMs,
                  const std::atomic<unsigned> *stop = nullptr);
// Exactly n bytes paced by what arrives (chanPace): each wait at most the pace's time-out
// without a byte, none past its deadline, which grows with every byte received. stop as above.
// n, or -1: time-out, failure, close or stop.
int streamReadPaced(vemStream st, char *buf, int n, chanPace *pace,
                    const std::atomic<unsigned> *stop = nullptr);
// A message body of n bytes (> 0) read as streamReadPaced reads it, with a pace of timeoutMs
// started now, into a heap buffer (*body, the caller frees) that grows as the bytes arrive: an
// announced length alone never makes a large allocation. n, -1 when the read failed (nothing
// left allocated), -2 when memory ran out.
int streamReadBody(vemStream st, int n, int timeoutMs, char **body,
                   const std::atomic<unsigned> *stop = nullptr);
// Tests: the body reads in the process that wait for their bytes, or have had some, with their
// buffer made and not yet whole or failed: a test may act while callers wait for a body.
unsigned streamBodyReadsForTests_();
// Exactly n bytes within timeoutMs in all. n or -1.
int streamWriteFix(vemStream st, const char *data, int n, int timeoutMs);

#endif
