// TLS parameter texts: key lookup and the SERVER_AUTH rule.
#include "orch/net/tlsparams.h"

#include <cstring>

#include "orch/foundation/vemstring.h"

namespace
{

const char *const sslKeys[] = {"CERTIFICATE", "PRIVATE_KEY", "SERVER_AUTH", "CAFILE",
                               "CAPATH",      "FILETYPE",    "CIPHER"};

// A key written in the text stands for every name it begins ("CERT" for CERTIFICATE).
bool keyBegins(const char *name, const char *key, size_t keyLen)
{
    // Case matters here, and a short key can stand for several names: "CA" begins both CAFILE and
    // CAPATH.
    return strlen(name) >= keyLen && strncmp(name, key, keyLen) == 0;
}

// A value ends at the next "," or "]", whichever comes first.
const char *valueEnd(const char *value)
{
    return strpbrk(value, ",]");
}

// One cn between braces at p: its end (after "}"), or null when malformed.
const char *takeCn(const char *p, const char **cn, size_t *len)
{
    if (*p != '{')
        return nullptr;
    const char *close = strchr(p + 1, '}');
    if (close == nullptr)
        return nullptr;
    *cn = p + 1;
    *len = static_cast<size_t>(close - p - 1);
    // The length stays below TS_CN_MAX to leave room for the NUL that tsParseServerAuth appends;
    // empty braces are refused.
    if (*len == 0 || *len >= TS_CN_MAX)
        return nullptr;
    return close + 1;
}

} // namespace

extern "C" {

const tsParamSpec tsSslParams = {"SSL", sslKeys, sizeof sslKeys / sizeof sslKeys[0]};

int tsGetParam(const char *text, const tsParamSpec *spec, const char *key, char *buf, int size)
{
    if (spec == nullptr || key == nullptr || buf == nullptr || size < 1)
        return -1;
    // Emptied first, so an absent key or a null text gives 0 with an empty value, which callers
    // take as "not set".
    buf[0] = '\0';
    if (text == nullptr)
        return 0;
    size_t plen = strlen(spec->prefix);
    if (strlen(text) <= plen || !vemStrPrefixNoCase(text, spec->prefix, plen) || text[plen] != '[')
        return -1;
    const char *p = text + plen + 1;
    // Looking for CAFILE in "SSL[CERT=a.pem,CAFILE=b]": CERT does not begin CAFILE but is a known
    // key, so the scan moves past the comma; CAFILE then matches and "b" is copied. The first
    // match wins, and "SSL[]" fails for want of a "=".
    for (;;) {
        const char *eq = strchr(p, '=');
        if (eq == nullptr || eq == p)
            return -1;
        size_t keyLen = static_cast<size_t>(eq - p);
        if (keyBegins(key, p, keyLen)) {
            const char *end = valueEnd(eq + 1);
            if (end == nullptr)
                return -1;
            size_t n = static_cast<size_t>(end - eq - 1);
            // A value that does not fit with its NUL is refused, not cut short: size 4 takes at
            // most 3 characters.
            if (n >= static_cast<size_t>(size))
                return -1;
            memcpy(buf, eq + 1, n);
            buf[n] = '\0';
            return 0;
        }
        bool known = false;
        for (int i = 0; i < spec->count && !known; i++)
            known = keyBegins(spec->keys[i], p, keyLen);
        if (!known)
            return -1;
        const char *comma = strchr(eq + 1, ',');
        // The last pair has been passed without a match: a closing bracket makes the key merely
        // absent, otherwise the text is malformed.
        if (comma == nullptr)
            return strchr(eq + 1, ']') != nullptr ? 0 : -1;
        p = comma + 1;
    }
}

int tsParseServerAuth(const char *value, const char *peerName, tsServerAuth *result)
{
    if (value == nullptr)
        return -1;
    if (vemStrEqualNoCase(value, "NONE") || vemStrEqualNoCase(value, "HOST")) {
        if (result != nullptr) {
            result->kind = vemStrEqualNoCase(value, "NONE") ? TS_AUTH_NONE : TS_AUTH_HOST;
            result->cn[0] = '\0';
        }
        return 0;
    }
    const char *p = value;
    const char *defaultCn = nullptr;
    size_t defaultLen = 0;
    const char *chosen = nullptr;
    size_t chosenLen = 0;
    // Only a leading brace group may lack a name; it is the fallback for peers that no later entry
    // matches.
    if (*p == '{' && (p = takeCn(p, &defaultCn, &defaultLen)) == nullptr)
        return -1;
    while (*p != '\0') {
        const char *brace = strchr(p, '{');
        if (brace == nullptr || brace == p)
            return -1;
        const char *cn;
        size_t len;
        const char *next = takeCn(brace, &cn, &len);
        if (next == nullptr)
            return -1;
        size_t nameLen = static_cast<size_t>(brace - p);
        // The entry's name need only begin peerName, and the first such entry wins. With
        // "{any}db{dbcert}", peer "db1" gets "dbcert" and peer "web" gets "any". The loop still
        // runs on, so a malformed later entry fails the whole rule.
        if (chosen == nullptr && peerName != nullptr && strncmp(peerName, p, nameLen) == 0) {
            chosen = cn;
            chosenLen = len;
        }
        p = next;
    }
    // A syntax check alone, as sslCreateCtx asks for before a peer is known; a rule without a
    // fallback passes here.
    if (peerName == nullptr && result == nullptr)
        return 0;
    if (chosen == nullptr) {
        chosen = defaultCn;
        chosenLen = defaultLen;
    }
    // No entry fits and there is no fallback, so the peer is refused; an empty value ends here
    // too.
    if (chosen == nullptr)
        return -1;
    if (result != nullptr) {
        result->kind = TS_AUTH_CN;
        memcpy(result->cn, chosen, chosenLen);
        result->cn[chosenLen] = '\0';
    }
    return 0;
}
}
