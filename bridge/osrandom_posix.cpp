// Random bytes from the kernel's cryptographic generator (getrandom).
#include "bridge/aescipher.h"

#include <cerrno>
#include <cstring>

#include <sys/random.h>

extern "C" int random_fill(uint8_t *buf, int len)
{
    if (buf == nullptr || len <= 0)
        return 0;
    int done = 0;
    // getrandom may return fewer bytes than asked: with 256 of 300 got, the next pass asks for the
    // last 44 at buf + 256.
    while (done < len) {
        const ssize_t n = getrandom(buf + done, static_cast<size_t>(len - done), 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            // Wipes partial output too, so a failure leaves only zeros.
            memset(buf, 0, static_cast<size_t>(len));
            return 0;
        }
        done += static_cast<int>(n);
    }
    return len;
}
