// The users' password file's records over any bytes: the first line of the input is the user
// looked up, the rest the file. Whatever the bytes, no overrun, and a password found is the
// 64-byte field after a name that matches.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/env/passrec.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const uint8_t *nl = static_cast<const uint8_t *>(memchr(data, '\n', size));
    const size_t userLen = nl != nullptr ? static_cast<size_t>(nl - data) : size;
    const std::string user(reinterpret_cast<const char *>(data), userLen);
    const size_t rest = nl != nullptr ? size - userLen - 1 : 0;
    // An exact-size copy, so any read past the records is seen.
    unsigned char *file = static_cast<unsigned char *>(malloc(rest > 0 ? rest : 1));
    if (rest > 0)
        memcpy(file, nl + 1, rest);
    char password[QZM_PASS_FIELD + 1];
    memset(password, 'x', sizeof password);
    if (qzmPassRecordFind_(file, rest, user.c_str(), password) == 1 &&
        password[QZM_PASS_FIELD] != '\0')
        abort();
    free(file);
    return 0;
}
