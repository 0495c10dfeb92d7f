// Random bytes from the system's preferred cryptographic generator (BCryptGenRandom).
#include "bridge/aescipher.h"

#include <cstring>

#include <windows.h>

#include <bcrypt.h>

extern "C" int random_fill(uint8_t *buf, int len)
{
    if (buf == nullptr || len <= 0)
        return 0;
    if (BCryptGenRandom(nullptr, buf, static_cast<ULONG>(len), BCRYPT_USE_SYSTEM_PREFERRED_RNG) !=
        0) {
        memset(buf, 0, static_cast<size_t>(len));
        return 0;
    }
    return len;
}
