// Scrambled event lines: the length-preserving shift of printable text, the writer of a
// scrambled line (built whole in memory, written in one piece) and the reader of its header.
#include "batch/events/evscramble.h"

#include <cinttypes>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "base/runtime/log.h"
#include "base/runtime/words.h"
#include "batch/api/qzberr.h"
#include "batch/events/evline_internal.h"
#include "batch/events/evtypes_internal.h"

namespace
{

// Shared by every reader and writer of the format; it hides nothing from anyone who has it.
constexpr int kHeaderKey = 0x2f5e1c37;
// The scrambled header token, '_' included, is at most this long.
constexpr size_t kHeaderTokenMax = 20;
constexpr int kLow = 32;
constexpr int kHigh = 125;
constexpr int kSpan = 94;

int shiftOf(int key)
{
    // The product wraps in 32 bits; the remainder keeps the product's sign.
    const int32_t product = static_cast<int32_t>(static_cast<uint32_t>(key) * 256u);
    const int r = product % kSpan;
    return r < 0 ? -r : r;
}

bool tracing()
{
    return (LogClassBits[0] & LC_TRACE) != 0;
}

// The types a scrambled line is written for.
bool scrambledType(int type)
{
    return (type >= 1 && type <= 30) || type == 32 || (type >= 34 && type <= 50) || type == 53 ||
           type == 54;
}

// True when every character comes back from a scramble unchanged.
bool scramblable(const std::string &text)
{
    for (const char c : text) {
        const int v = static_cast<unsigned char>(c);
        if (v < kLow || v > kHigh)
            return false;
    }
    return !text.empty();
}

} // namespace

extern "C" {

int encryptRecord(char *text, int key)
{
    if (text == nullptr || text[0] == '\0') {
        qz_logMsg(LOG_DEBUG, "%s: no record need to be encrypted", "encryptRecord");
        return -1;
    }
    auto *c = reinterpret_cast<unsigned char *>(text);
    const size_t n = strlen(text);
    int v = c[0] + shiftOf(key);
    c[0] = static_cast<unsigned char>(v > kHigh ? v - kSpan : v);
    for (size_t i = 1; i < n; i++) {
        v = c[i] + c[i - 1] - kLow;
        c[i] = static_cast<unsigned char>(v > kHigh ? v - kSpan : v);
    }
    for (size_t i = 0; i < n; i++)
        c[i] = static_cast<unsigned char>(c[i] + 1);
    return 1;
}

int decryptRecord(char *text, int key, int length)
{
    if (text == nullptr) {
        qz_logMsg(LOG_DEBUG, "%s: no record need to be decrypted", "decryptRecord");
        return -1;
    }
    if (length <= 0)
        return 1;
    auto *c = reinterpret_cast<unsigned char *>(text);
    const size_t n = static_cast<size_t>(length);
    for (size_t i = 0; i < n; i++)
        c[i] = static_cast<unsigned char>(c[i] - 1);
    for (size_t i = n - 1; i >= 1; i--) {
        const int v = c[i] - c[i - 1] + kLow;
        c[i] = static_cast<unsigned char>(v < kLow ? v + kSpan : v);
    }
    const int v = c[0] - shiftOf(key);
    c[0] = static_cast<unsigned char>(v < kLow ? v + kSpan : v);
    return 1;
}

int qzb_puteventrec_encrypt(FILE *fp, const logRec *rec)
{
    static const char fn[] = "qzb_puteventrec_encrypt";
    if (rec == nullptr) {
        qzberrno = QZBE_BAD_ARG;
        return -1;
    }
    const char *name = eventTypeName_(rec->type);
    if (!scrambledType(rec->type) || name == nullptr) {
        qzberrno = QZBE_UNKNOWN_EVENT;
        return -1;
    }
    try {
        evline::EventLine body;
        body.addRaw("\"");
        body.addRaw(name);
        body.addRaw("\"");
        if (!evline::buildTypeFields(body, rec)) {
            qzberrno = QZBE_UNKNOWN_EVENT;
            return -1;
        }
        if (body.bad()) {
            qzberrno = QZBE_BAD_ARG; // nothing of the record is written
            return -1;
        }
        std::string fields = body.text();
        if (!fields.empty() && fields.back() == '\n')
            fields.pop_back(); // the builders end the line; ours ends after the scramble
        const size_t versionLen = strnlen(rec->version, sizeof rec->version);
        std::string header = "\"";
        header.append(rec->version, versionLen);
        header += "\" ";
        header += std::to_string(rec->eventTime);
        // The format carries a 32-bit time and 19 header characters: what does not fit, or
        // would not come back from the scramble, goes out as a plain line.
        if (rec->eventTime < INT32_MIN || rec->eventTime > INT32_MAX ||
            header.size() > kHeaderTokenMax - 1 || !scramblable(header) || !scramblable(fields) ||
            memchr(rec->version, '"', versionLen) != nullptr) {
            if (tracing())
                qz_logMsg(LOG_DEBUG, "%s: %s record written plain", fn, name);
            return qzb_puteventrec(fp, rec);
        }
        encryptRecord(header.data(), kHeaderKey);
        encryptRecord(fields.data(), static_cast<int>(rec->eventTime));
        std::string line;
        line.reserve(header.size() + fields.size() + 3);
        line += '_';
        line += header;
        line += ' ';
        line += fields;
        line += '\n';
        qzberrno = evline::writeLine(fp, line);
        if (qzberrno != 0)
            qz_logMsg(LOG_ERR, "%s: %s() failed, %m.", fn, "fwrite");
    } catch (const std::bad_alloc &) {
        qzberrno = QZBE_NO_MEM;
    } catch (const evline::OccupyMismatch &) {
        qzberrno = QZBE_MBATCHD;
    }
    return qzberrno == 0 ? 0 : -1;
}

int decryptLine(char **cursor, logRec *rec)
{
    static const char fn[] = "decryptLine";
    if (cursor == nullptr || *cursor == nullptr || rec == nullptr) {
        qzberrno = QZBE_BAD_ARG;
        return -1;
    }
    char *line = *cursor;
    char *token = line;
    while (*token == ' ' || *token == '\t')
        token++;
    char *tokenEnd = token;
    while (*tokenEnd != '\0' && *tokenEnd != ' ' && *tokenEnd != '\t')
        tokenEnd++;
    const size_t tokenLen = static_cast<size_t>(tokenEnd - token);
    if (tokenLen > kHeaderTokenMax || tokenLen < 2 || token[0] != '_') {
        qzberrno = QZBE_EVENT_FORMAT;
        return -1;
    }
    decryptRecord(token + 1, kHeaderKey, static_cast<int>(tokenLen - 1));
    // Bytes outside the printable range can unscramble to a NUL: such a header is no header,
    // and it would end the line's text early for whatever is measured after it.
    if (memchr(token + 1, '\0', tokenLen - 1) != nullptr) {
        qzberrno = QZBE_EVENT_FORMAT;
        return -1;
    }
    std::string header;
    std::string field;
    try {
        header.assign(token + 1, tokenLen - 1); // the header is read within its token
        field.resize(header.size() + 1);
    } catch (const std::bad_alloc &) {
        qzberrno = QZBE_NO_MEM;
        return -1;
    }
    const int versionEnd = getQuotedField_(header.c_str(), field.data());
    const size_t versionLen = versionEnd < 0 ? 0 : strlen(field.c_str());
    if (versionEnd < 0 || versionLen >= EVENT_VERSION_SIZE || !(atof(field.c_str()) > 0)) {
        qzberrno = QZBE_EVENT_FORMAT;
        return -1;
    }
    memcpy(rec->version, field.c_str(), versionLen + 1);
    eventVersion = static_cast<float>(atof(field.c_str()));
    const char *t = header.c_str() + versionEnd;
    char *stop = nullptr;
    const long long when = strtoll(t, &stop, 10);
    // The time closes the token; a 32-bit value, as the format writes it.
    if (stop == t || *stop != '\0' || when < INT32_MIN || when > INT32_MAX) {
        qzberrno = QZBE_EVENT_FORMAT;
        return -1;
    }
    rec->eventTime = when;
    char *rest = *tokenEnd != '\0' ? tokenEnd + 1 : tokenEnd;
    decryptRecord(rest, static_cast<int>(when), static_cast<int>(strlen(rest)));
    if (tracing())
        qz_logMsg(LOG_DEBUG2, "%s: line=%s", fn, rest);
    eventErrText[0] = '\0';
    eventCurLine = rest;
    // Each field is copied into room sized from the text it is copied from.
    try {
        field.resize(strlen(rest) + 1);
    } catch (const std::bad_alloc &) {
        qzberrno = QZBE_NO_MEM;
        return -1;
    }
    const int nameEnd = getQuotedField_(rest, field.data());
    if (nameEnd < 0 || strlen(field.c_str()) > EVENT_TYPE_NAME_MAX) {
        qzberrno = QZBE_EVENT_FORMAT;
        return -1;
    }
    snprintf(eventErrText, sizeof eventErrText, "%s", field.c_str());
    char *fields = rest + nameEnd;
    if (*fields != '\0')
        fields++;
    const int type = getEventTypeByName(field.c_str(), nullptr);
    if (type < 0)
        return -1;
    rec->type = type;
    if (tracing())
        qz_logMsg(LOG_DEBUG2, "%s: log.type=%x", fn, type);
    *cursor = fields;
    return 1;
}

} // extern "C"
