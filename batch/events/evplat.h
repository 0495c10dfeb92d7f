/* The two file operations of the event-line writer that differ between platforms. */
#ifndef QZ_BATCH_EVENTS_EVPLAT_H
#define QZ_BATCH_EVENTS_EVPLAT_H

#include <cstdint>
#include <cstdio>

namespace evline
{

/* Size of the file behind the stream, or -1 when it has none (a pipe, a memory stream). */
int64_t streamFileSize(FILE *file);
/* Drops what the stream still buffers and, when the file has grown past size, cuts it back
 * to size: 0 or -1. Never shortens the file below size. */
int streamCutBack(FILE *file, int64_t size);

} // namespace evline

#endif
