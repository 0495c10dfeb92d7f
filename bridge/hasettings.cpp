// The administrator account, default password and password key from qzm.sudoers, and the
// administrator password a high-availability call uses.
#include "bridge/hasettings.h"

#include <cstdlib>
#include <cstring>

#include "base/env/confenv.h"
#include "base/lim/limclient.h"
#include "base/runtime/errors.h"
#include "bridge/aescipher.h"
#include "bridge/hapassword.h"
#include "bridge/libcall.h"
#include "base/runtime/pathjoin.h"

namespace
{

// Reads three privileged rows from qzm.sudoers, turns them into an HaSettings and picks from it
// the password a call uses. Both public loaders run one routine, differing only in whether host
// naming is switched, and it hands the raw row texts to haSettingsFrom for checking.
// haResolvePassword then works on the filled settings alone, so loading must come first. Secrets
// are overwritten wherever a copy ends: the rows, the settings and the decrypted text.
int hexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// A private table: the library's own privileged table stays as initenv_ filled it.
struct SudoersRows {
    // The order matters: loadSettings picks the values by index 0, 1 and 2. The null row closes
    // the table, as no count is passed to the reader.
    ConfParamRow rows[4] = {{HA_ADMIN_USER_KEY, nullptr},
                            {HA_ADMIN_PASSWD_KEY, nullptr},
                            {HA_PASSWD_KEY_KEY, nullptr},
                            {nullptr, nullptr}};
    ~SudoersRows()
    {
        // Runs on every return from loadSettings, so values read before a failure are wiped too.
        // Only the values are freed; the row names are literals.
        for (ConfParamRow &r : rows) {
            if (r.value != nullptr) {
                aes_wipe(r.value, strlen(r.value));
                free(r.value);
            }
        }
    }
};

} // namespace

HaSettings::~HaSettings()
{
    haWipe(&defaultPassword);
    aes_wipe(key, sizeof key);
}

void haWipe(std::string *s)
{
    // Clearing alone would leave the characters in the string's buffer, so they are overwritten
    // first, while size() still covers them.
    if (!s->empty())
        aes_wipe(s->data(), s->size());
    s->clear();
}

bool haSettingsFrom(HaSettings *s, const char *user, const char *password, const char *keyHex,
                    std::string *why)
{
    s->adminUser = user != nullptr ? user : "";
    s->hasDefaultPassword = password != nullptr;
    s->defaultPassword = password != nullptr ? password : "";
    // Stays false until all 16 bytes are parsed, so a failed refill cannot leave an earlier key in
    // use.
    s->hasKey = false;
    if (keyHex == nullptr)
        return true;
    if (strlen(keyHex) != 32) {
        *why = HA_PASSWD_KEY_KEY " in qzm.sudoers is not 32 hexadecimal digits";
        return false;
    }
    // Two digits make a byte, high half first: "a3" gives 10 << 4 | 3 = 163. The length check
    // above keeps the last index, 31, inside the text.
    for (int i = 0; i < 16; i++) {
        const int hi = hexDigit(keyHex[2 * i]);
        const int lo = hexDigit(keyHex[2 * i + 1]);
        if (hi < 0 || lo < 0) {
            // Bytes parsed before the bad digit are part of a secret, so they go too.
            aes_wipe(s->key, sizeof s->key);
            *why = HA_PASSWD_KEY_KEY " in qzm.sudoers is not 32 hexadecimal digits";
            return false;
        }
        s->key[i] = static_cast<uint8_t>(hi << 4 | lo);
    }
    s->hasKey = true;
    return true;
}

namespace
{

bool loadSettings(JNIEnv *env, jobject self, HaSettings *s, std::string *why, bool serverHosts)
{
    // Declared outside the library call's block: the rows outlive the call and are converted after
    // it has ended.
    SudoersRows table;
    {
        LibraryCall call(env, self);
        if (!call.entered()) {
            *why = "the call could not be serialised";
            return false;
        }
        // Set before the environment starts, and it stays set even if a later step fails.
        if (serverHosts)
            setUseServerHosts(1);
        if (initenv_(nullptr, nullptr) != 0) {
            *why = call.baseError().text;
            return false;
        }
        const char *secureDir = baseConfParams[QZM_SECUREDIR].value;
        if (secureDir == nullptr || *secureDir == '\0') {
            *why = "QZM_SECUREDIR is not set: no qzm.sudoers to read " HA_ADMIN_USER_KEY " from";
            return false;
        }
        std::string path;
        if (!qzJoinPath_(secureDir, "qzm.sudoers", &path)) {
            *why = "QZM_SECUREDIR is not valid text: no qzm.sudoers to read " HA_ADMIN_USER_KEY
                   " from";
            return false;
        }
        if (readfileconfenv(table.rows, nullptr, path.c_str(), nullptr) != 0) {
            // A bad line elsewhere in the file leaves the good ones read.
            const int err = call.baseError().number;
            if (err == QZE_SUDOERS_CONF || err == QZE_SUDOERS_ROOT || err == QZE_NO_CONF_FILE ||
                err == QZE_NO_MEM) {
                *why = path + ": " + call.baseError().text;
                return false;
            }
        }
    }
    // A row missing from the file is still null here; only the administrator account is required.
    if (!haSettingsFrom(s, table.rows[0].value, table.rows[1].value, table.rows[2].value, why))
        return false;
    if (s->adminUser.empty()) {
        *why = HA_ADMIN_USER_KEY " is not set in qzm.sudoers";
        return false;
    }
    return true;
}

} // namespace

bool haLoadSettings(JNIEnv *env, jobject self, HaSettings *s, std::string *why)
{
    return loadSettings(env, self, s, why, false);
}

bool haLoadActionSettings(JNIEnv *env, jobject self, HaSettings *s, std::string *why)
{
    return loadSettings(env, self, s, why, true);
}

bool haResolvePassword(const HaSettings &s, const char *given, std::string *password,
                       bool *usedDefault, std::string *why)
{
    *usedDefault = false;
    // Compared before decrypting, so a default password sent in plain text is never taken for
    // base64. *usedDefault stays false, since the caller did supply this password.
    if (given != nullptr && s.hasDefaultPassword && s.defaultPassword == given) {
        *password = given;
        return true;
    }
    char *plain = s.hasKey ? decrypt_password(given, s.key) : nullptr;
    // The decrypted text is a separate heap copy, wiped before it is freed; the caller owns the
    // copy in *password.
    if (plain != nullptr) {
        *password = plain;
        aes_wipe(plain, strlen(plain));
        free(plain);
        return true;
    }
    if (s.hasDefaultPassword) {
        *password = s.defaultPassword;
        *usedDefault = true;
        return true;
    }
    *why = s.hasKey ? "Decrypt Password Failed"
                    : "Decrypt Password Failed: " HA_PASSWD_KEY_KEY " is not set in qzm.sudoers";
    return false;
}
