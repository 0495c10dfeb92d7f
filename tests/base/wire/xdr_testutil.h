// Helpers of the communication tests: byte vectors, streams over exact-size heap buffers, the
// strict-checking setting and a capture of log messages.
#ifndef QZ_TESTS_COMM_XDR_TESTUTIL_H
#define QZ_TESTS_COMM_XDR_TESTUTIL_H

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/wire/header.h"
#include "base/env/confenv.h"
#include "base/wire/xdr.h"
#include "base/runtime/log.h"
#include "base/runtime/log_internal.h"
#include "base/runtime/util.h"

using Bytes = std::vector<uint8_t>;

// "00 00 00 03 61" and the like.
inline Bytes hexBytes(const std::string &text)
{
    Bytes out;
    for (size_t i = 0; i < text.size();) {
        if (text[i] == ' ') {
            i++;
            continue;
        }
        out.push_back(static_cast<uint8_t>(std::stoi(text.substr(i, 2), nullptr, 16)));
        i += 2;
    }
    return out;
}

inline std::string hexOf(const Bytes &b)
{
    std::string s;
    char two[4];
    for (size_t i = 0; i < b.size(); i++) {
        snprintf(two, sizeof two, i ? " %02X" : "%02X", b[i]);
        s += two;
    }
    return s;
}

// An encode stream over a buffer of the given size; bytes() is what was written.
struct Encoder {
    std::vector<char> buf;
    XDR x{};
    explicit Encoder(size_t size = 512) : buf(size)
    {
        xdrmem_create(&x, buf.data(), size, XDR_ENCODE);
    }
    Bytes bytes() { return Bytes(buf.begin(), buf.begin() + XDR_GETPOS(&x)); }
};

// A decode stream over a heap copy of exactly the input: any read past it is a heap overflow
// that AddressSanitizer reports.
struct Decoder {
    char *buf;
    XDR x{};
    explicit Decoder(const Bytes &in) : buf(static_cast<char *>(malloc(in.empty() ? 1 : in.size())))
    {
        std::copy(in.begin(), in.end(), buf);
        xdrmem_create(&x, in.empty() ? nullptr : buf, static_cast<uint32_t>(in.size()), XDR_DECODE);
    }
    ~Decoder() { free(buf); }
    Decoder(const Decoder &) = delete;
    Decoder &operator=(const Decoder &) = delete;
    uint32_t pos() { return XDR_GETPOS(&x); }
};

// A header of the given peer version.
inline QZMHeader peer(int version)
{
    QZMHeader h{};
    h.version = static_cast<uint8_t>(version);
    return h;
}

// Replaces a row of the base parameter table (null: unset).
inline void setBaseParam(int pos, const char *value)
{
    free(baseConfParams[pos].value);
    baseConfParams[pos].value = value != nullptr ? strdup(value) : nullptr;
}

// QZM_STRICT_CHECKING and QZM_SECURE_COMM (null: unset); the next header use decides again.
inline void setStrictSettings(const char *strict, const char *secure)
{
    setBaseParam(QZM_STRICT_CHECKING, strict);
    setBaseParam(QZM_SECURE_COMM, secure);
    hdrForgetSwitch_();
}

// Collects every message the logger offers while it lives, all levels on.
struct LogCapture {
    static std::vector<std::string> &lines()
    {
        static std::vector<std::string> l;
        return l;
    }
    static void sink(int, const char *text) { lines().push_back(text); }
    LogCapture()
    {
        logResetState_();
        lines().clear();
        qz_logSetMask(0x7FF);
        logSetSyslogSink_(sink);
    }
    ~LogCapture()
    {
        logSetSyslogSink_(nullptr);
        logResetState_();
    }
    bool has(const std::string &text) const
    {
        for (const auto &l : lines()) {
            if (l == text)
                return true;
        }
        return false;
    }
    size_t count() const { return lines().size(); }
};

// Debug classes on for the scope.
struct ClassBits {
    int saved = LogClassBits[0];
    explicit ClassBits(unsigned bits) { LogClassBits[0] = static_cast<int>(bits); }
    ~ClassBits() { LogClassBits[0] = saved; }
};

#endif
