// The search of the users' password file's records, apart from how the file is opened.
#include "base/env/passrec.h"

#include <cctype>
#include <cstring>

namespace
{

// The name field against the user, ASCII letters compared without case; the field ends at
// its first NUL or after 64 bytes.
bool sameUser(const unsigned char *field, const char *user)
{
    size_t i = 0;
    for (; i < QZM_PASS_FIELD && field[i] != '\0'; ++i) {
        const unsigned char u = static_cast<unsigned char>(user[i]);
        if (u == '\0' || tolower(field[i]) != tolower(u))
            return false;
    }
    return user[i] == '\0';
}

} // namespace

extern "C" {

int qzmPassRecordFind_(const unsigned char *data, size_t len, const char *user, char *password)
{
    if (data == nullptr || user == nullptr || password == nullptr)
        return 0;
    for (size_t at = 0; at < len && len - at >= QZM_PASS_RECORD; at += QZM_PASS_RECORD) {
        if (sameUser(data + at, user)) {
            memcpy(password, data + at + QZM_PASS_FIELD, QZM_PASS_FIELD);
            password[QZM_PASS_FIELD] = '\0';
            return 1;
        }
    }
    return 0;
}

} // extern "C"
