// Helpers of the submission and job record tests: a filled submission that owns its texts,
// encoding to bytes, decoding from an exact-size heap copy, and word access to encodings.
#ifndef QZ_TESTS_BATCH_API_SUBREC_TESTUTIL_H
#define QZ_TESTS_BATCH_API_SUBREC_TESTUTIL_H

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/wire/framing.h"
#include "tests/base/wire/xdr_testutil.h"
#include "batch/api/submitrec.h"

namespace subtest
{

// Every text of a submission, empty, owned by the fixture; the fixed fields get buffers of
// their full room so a test can put long texts there.
struct Submission {
    submitReq req{};
    std::vector<char *> owned;

    Submission()
    {
        for (char **f : texts())
            *f = own("");
        for (char **f : fixed())
            *f = ownBuffer(4096);
        for (int &l : req.rLimits)
            l = -1;
        req.userPriority = -1;
        req.warningTimePeriod = -1;
        req.runtimeEstimation = -1;
        req.migThreshold = -1;
    }
    ~Submission()
    {
        for (char *p : owned)
            free(p);
    }
    Submission(const Submission &) = delete;
    Submission &operator=(const Submission &) = delete;

    std::vector<char **> texts()
    {
        return {&req.jobName,       &req.queue,       &req.resReq,         &req.dependCond,
                &req.timeEvent,     &req.command,     &req.preExecCmd,     &req.mailUser,
                &req.projectName,   &req.loginShell,  &req.schedHostType,  &req.userGroup,
                &req.exceptList,    &req.rsvId,       &req.extsched,       &req.warningAction,
                &req.jobGroup,      &req.sla,         &req.licenseProject, &req.app,
                &req.apsString,     &req.postExecCmd, &req.requeueEValues, &req.notifyCmd,
                &req.jobDescription};
    }
    std::vector<char **> fixed()
    {
        return {&req.hostSpec, &req.subHomeDir,  &req.inFile,       &req.outFile,
                &req.errFile,  &req.inFileSpool, &req.commandSpool, &req.chkpntDir,
                &req.jobFile,  &req.fromHost,    &req.cwd};
    }
    char *own(const std::string &text)
    {
        char *p = strdup(text.c_str());
        owned.push_back(p);
        return p;
    }
    char *ownBuffer(size_t size)
    {
        char *p = static_cast<char *>(calloc(size, 1));
        owned.push_back(p);
        return p;
    }
    // A fixed field's text (its buffer holds up to 4095 characters).
    void put(char *field, const std::string &text) { strcpy(field, text.c_str()); }
};

// A record that a test decodes into: fixed buffers of the codec's sizes, released whole.
struct Decoded {
    submitReq req{};
    QZMHeader hdr{};
    Decoded() { EXPECT_EQ(submitReqAllocFixed_(&req), 0); }
    ~Decoded()
    {
        xdr_freeRecord(xdrCodecOf<xdr_submitReq>, &req, &hdr);
        submitReqFreeHeld_(&req);
        submitReqFreeFixed_(&req);
    }
    Decoded(const Decoded &) = delete;
    Decoded &operator=(const Decoded &) = delete;
};

template <class T> using Codec = int (*)(XDR *, T *, QZMHeader *);

template <class T> Bytes encodeOf(Codec<T> codec, T *rec, int version, size_t cap = 1 << 16)
{
    Encoder e(cap);
    QZMHeader h = peer(version);
    EXPECT_EQ(codec(&e.x, rec, &h), 1);
    return e.bytes();
}

template <class T> int decodeFrom(Codec<T> codec, const Bytes &in, T *rec, int version)
{
    Decoder d(in);
    QZMHeader h = peer(version);
    return codec(&d.x, rec, &h);
}

// Big-endian word at a byte offset, and the offset of the first run of words in a byte vector.
inline uint32_t wordAt(const Bytes &b, size_t off)
{
    return (uint32_t{b[off]} << 24) | (uint32_t{b[off + 1]} << 16) | (uint32_t{b[off + 2]} << 8) |
           b[off + 3];
}

inline Bytes words(std::initializer_list<uint32_t> ws)
{
    Bytes out;
    for (uint32_t w : ws) {
        out.push_back(static_cast<uint8_t>(w >> 24));
        out.push_back(static_cast<uint8_t>(w >> 16));
        out.push_back(static_cast<uint8_t>(w >> 8));
        out.push_back(static_cast<uint8_t>(w));
    }
    return out;
}

// An XDR counted string.
inline Bytes xstr(const std::string &s)
{
    Bytes out = words({static_cast<uint32_t>(s.size())});
    out.insert(out.end(), s.begin(), s.end());
    while (out.size() % 4 != 0)
        out.push_back(0);
    return out;
}

inline void append(Bytes &to, const Bytes &more)
{
    to.insert(to.end(), more.begin(), more.end());
}

// Position of needle in hay, or npos.
inline size_t find(const Bytes &hay, const Bytes &needle)
{
    auto it = std::search(hay.begin(), hay.end(), needle.begin(), needle.end());
    return it == hay.end() ? std::string::npos : static_cast<size_t>(it - hay.begin());
}

} // namespace subtest

#endif
