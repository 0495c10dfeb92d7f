// Decrypting the portal's administrator password: base64, then the buffer form under the
// configured key.
#include "bridge/hapassword.h"

#include <cstdlib>
#include <cstring>

#include "bridge/aescipher.h"
#include "bridge/base64.h"

extern "C" char *decrypt_password(const char *text, const uint8_t key[16])
{
    if (text == nullptr || key == nullptr)
        return nullptr;
    const size_t len = strlen(text);
    if (len > 65536)
        return nullptr; // far beyond any password
    const size_t room = (len + 3) / 4 * 3;
    auto *decoded = static_cast<uint8_t *>(calloc(room + 1, 1));
    if (decoded == nullptr)
        return nullptr;
    const int n = b64_decode(decoded, text, static_cast<int>(len));
    char *result = nullptr;
    if (n >= 0) {
        uint8_t *plain = nullptr;
        uint32_t plainLen = 0;
        if (aes_decrypt_buffer(decoded, static_cast<uint32_t>(n), &plain, &plainLen, key) == 0) {
            // An embedded NUL would cut the password short: refuse it.
            if (memchr(plain, 0, plainLen) == nullptr) {
                result = reinterpret_cast<char *>(plain);
            } else {
                aes_wipe(plain, plainLen);
                free(plain);
            }
        }
    }
    aes_wipe(decoded, room);
    free(decoded);
    return result;
}
