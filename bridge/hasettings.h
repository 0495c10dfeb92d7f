/* The high-availability methods' privileged settings, read afresh from qzm.sudoers on every
 * call (a fixed file is seen at once): the orchestrator's administrator account, its default
 * password and the key with which the portal encrypts passwords. Their values are never
 * logged. */
#ifndef QZ_BRIDGE_HASETTINGS_H
#define QZ_BRIDGE_HASETTINGS_H

#include <jni.h>

#include <cstdint>
#include <string>

/* The keys in qzm.sudoers. */
#define HA_ADMIN_USER_KEY "QZM_AVU_ADMIN_USER"
#define HA_ADMIN_PASSWD_KEY "QZM_AVU_ADMIN_PASSWD"
#define HA_PASSWD_KEY_KEY "QZM_AVU_PASSWD_KEY"

struct HaSettings {
    std::string adminUser;
    bool hasDefaultPassword = false;
    std::string defaultPassword;
    bool hasKey = false;
    uint8_t key[16] = {};
    HaSettings() = default;
    HaSettings(const HaSettings &) = delete;
    HaSettings &operator=(const HaSettings &) = delete;
    ~HaSettings();
};

/* Fills s from the three values (any may be NULL); the key is 32 hexadecimal digits. false
 * with why set when the key is given but malformed (the other values are taken). */
bool haSettingsFrom(HaSettings *s, const char *user, const char *password, const char *keyHex,
                    std::string *why);

/* Reads qzm.sudoers of the configuration's QZM_SECUREDIR inside the library call on self (its
 * readers share process-wide state), starting the configuration environment when no call did
 * yet. false with why when there is no such file or it is refused; s then holds nothing. */
bool haLoadSettings(JNIEnv *env, jobject self, HaSettings *s, std::string *why);
/* The same, and from now on the base library names hosts by the server hosts (as the
 * controller's actions need), set under the same call. */
bool haLoadActionSettings(JNIEnv *env, jobject self, HaSettings *s, std::string *why);

/* The administrator password for the controller from the Java argument: the default password
 * as it is when they are equal, else the decrypted text; a text that does not decrypt gives
 * way to the default password (*usedDefault set). false (why set) when there is neither. */
bool haResolvePassword(const HaSettings &s, const char *given, std::string *password,
                       bool *usedDefault, std::string *why);

/* Overwrites a string's characters before it goes. */
void haWipe(std::string *s);

/* A secret's copy, wiped when it goes out of scope on every path, an exception's included. */
struct WipedText {
    std::string text;
    WipedText() = default;
    WipedText(const WipedText &) = delete;
    WipedText &operator=(const WipedText &) = delete;
    ~WipedText() { haWipe(&text); }
};

#endif
