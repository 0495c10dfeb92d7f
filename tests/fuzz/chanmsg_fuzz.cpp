// Fuzzes the channel engine's message assembly with byte streams as a peer could send them: the
// first byte sets the size of each read. Every message handed out must be a whole header with
// exactly the body it announces, and nothing may be read past what the assembly asked for.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "orch/engine/chanmsg.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    size_t piece = data[0] % 64 + 1;
    chanMsgAssembly a;
    memset(&a, 0, sizeof a);
    chanMsgReset_(&a);
    for (size_t at = 1; at < size;) {
        int room = 0;
        char *target = chanMsgTarget_(&a, &room);
        if (room <= 0)
            __builtin_trap();
        size_t n = piece;
        if (n > static_cast<size_t>(room))
            n = static_cast<size_t>(room);
        if (n > size - at)
            n = size - at;
        memcpy(target, data + at, n);
        at += n;
        char *msg = nullptr;
        int len = 0;
        if (chanMsgAdd_(&a, static_cast<int>(n), 1 << 16, &msg, &len) < 0)
            break;
        if (msg != nullptr) {
            const auto *b = reinterpret_cast<const unsigned char *>(msg);
            int32_t body = static_cast<int32_t>(static_cast<uint32_t>(b[8]) << 24 | b[9] << 16 |
                                                b[10] << 8 | b[11]);
            if (len != body + VEM_HEADER_SIZE)
                __builtin_trap();
            free(msg);
        }
    }
    chanMsgReset_(&a);
    return 0;
}
