// Error directives of log formats: %M, %N, %k and %m become error texts before printf runs.
#include <cstdio>
#include <cstring>

#include "base/runtime/errors.h"
#include "base/runtime/log.h"
#include "base/port/port.h"

namespace
{

// Bounded output that only takes whole pieces, so a cut never splits a directive.
struct Out {
    char *buf;
    size_t size;
    size_t len = 0;
    bool full = false;

    void put(const char *piece, size_t n)
    {
        if (full || len + n >= size) {
            full = true;
            return;
        }
        memcpy(buf + len, piece, n);
        len += n;
    }
};

// Length of the printf directive at p (p[0] is '%'), 0 when the format ends inside it.
size_t directiveLength(const char *p)
{
    size_t i = 1;
    while (p[i] != '\0' && strchr("-+ #0'123456789.*hlLqjztI", p[i]) != nullptr)
        i++;
    return p[i] != '\0' ? i + 1 : 0;
}

bool isErrDirective(const char *p)
{
    return p[0] == '%' && p[1] != '\0' && strchr("MNkm", p[1]) != nullptr;
}

// The first error directive of the given letter, skipping literal "%%" and other directives.
const char *findErrDirective(const char *fmt, char letter)
{
    for (const char *p = fmt; *p != '\0';) {
        if (*p != '%') {
            p++;
            continue;
        }
        if (p[1] == letter)
            return p;
        size_t n = directiveLength(p);
        if (n == 0)
            return nullptr;
        p += n;
    }
    return nullptr;
}

const char *errnoText(int err, char *scratch, size_t size)
{
    if (err > 99999)
        return qzSysErrText_(static_cast<unsigned>(err - 100000));
    const char *text = strerror(err);
    if (text != nullptr)
        return text;
    snprintf(scratch, size, "error %d", err);
    return scratch;
}

// Inserted texts are data: a '%' in them must not become a directive.
void putEscaped(Out &out, const char *text)
{
    for (const char *p = text; *p != '\0' && !out.full; p++)
        out.put(*p == '%' ? "%%" : p, *p == '%' ? 2 : 1);
}

} // namespace

extern "C" {

size_t textFullStop_(const char *text)
{
    const size_t n = text != nullptr ? strlen(text) : 0;
    // No code page has '.' as the second byte of a character.
    if (n > 0 && text[n - 1] == '.')
        return 1;
    size_t bytes = 0;
    switch (portLastCharOf_(text, &bytes)) {
    case 0x3002: // ideographic full stop
    case 0xFF0E: // fullwidth full stop
    case 0xFF61: // halfwidth ideographic full stop
        return bytes;
    default:
        return 0;
    }
}

const char *expandErrFmt_(int err, int lastError, const char *fmt, char *buf, size_t size)
{
    if (fmt == nullptr || buf == nullptr || size == 0)
        return fmt;
    const char *at = findErrDirective(fmt, 'M');
    if (at == nullptr)
        at = findErrDirective(fmt, 'N');
    if (at == nullptr)
        at = findErrDirective(fmt, 'k');
    if (at == nullptr)
        at = findErrDirective(fmt, 'm');
    if (at == nullptr)
        return fmt;

    char scratch[32];
    const char *text;
    if (at[1] == 'M')
        text = qz_sysmsg();
    else if (at[1] == 'm')
        text = errnoText(err, scratch, sizeof scratch);
    else
        text = qzSysErrText_(static_cast<unsigned>(lastError));

    Out out{buf, size};
    for (const char *p = fmt; *p != '\0' && !out.full;) {
        if (p == at) {
            putEscaped(out, text);
            p += 2;
            // The format's period after a text that ends with its own (the system's texts
            // often do, in their code page's full stop) would end the line with two.
            if (*p == '.' && textFullStop_(text) > 0)
                p++;
        } else if (isErrDirective(p)) {
            // Only one is expanded; the others stay as they were written.
            char literal[] = {'%', '%', p[1]};
            out.put(literal, sizeof literal);
            p += 2;
        } else if (*p == '%') {
            size_t n = directiveLength(p);
            if (n == 0) {
                out.put("%%", 2);
                break;
            }
            out.put(p, n);
            p += n;
        } else {
            out.put(p, 1);
            p++;
        }
    }
    buf[out.len] = '\0';
    return buf;
}
}
