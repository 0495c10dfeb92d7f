// TLS parameter texts: key lookup with prefixes and shortened keys, and SERVER_AUTH rules.
#include <gtest/gtest.h>

#include <string>

#include "orch/net/tlsparams.h"

namespace
{

// One row of the KeyLookup table. The value is compared only when rc is 0, so the empty string in
// rows expecting -1 is filler.
struct Lookup {
    const char *text;
    const char *key;
    int rc;
    const char *value;
};

TEST(TlsParams, KeyLookup)
{
    // The rows fix how far a lookup reads: in "SSL[CAFILE=x,BOGUS=1,CIPHER=y]" CAFILE is found
    // before the unknown key, while CIPHER behind it yields -1. A known key that is absent from
    // well-formed text succeeds with an empty value, and so does a null text.
    const Lookup cases[] = {
        {"SSL[CIPHER=HIGH,SERVER_AUTH=HOST]", "SERVER_AUTH", 0, "HOST"},
        {"SSL[CIPHER=HIGH,SERVER_AUTH=HOST]", "CIPHER", 0, "HIGH"},
        {"SSL[CIPHER=HIGH,SERVER_AUTH=HOST]", "CAFILE", 0, ""},
        {"ssl[CAFILE=/a/b]", "CAFILE", 0, "/a/b"},
        {"TLS[CAFILE=/a/b]", "CAFILE", -1, ""},
        {"SSL CAFILE=/a/b]", "CAFILE", -1, ""},
        {"SSL", "CAFILE", -1, ""},
        {"SSL[BOGUS=1,CAFILE=x]", "CAFILE", -1, ""},
        {"SSL[CAFILE=x,BOGUS=1,CIPHER=y]", "CAFILE", 0, "x"},
        {"SSL[CAFILE=x,BOGUS=1,CIPHER=y]", "CIPHER", -1, ""},
        {"SSL[CERT=/c.pem]", "CERTIFICATE", 0, "/c.pem"},
        {"SSL[=x]", "CAFILE", -1, ""},
        {"SSL[CAFILE]", "CAFILE", -1, ""},
        {"SSL[CAFILE=x", "CAFILE", -1, ""},
        {"SSL[CIPHER=x", "CAFILE", -1, ""},
        {nullptr, "CAFILE", 0, ""},
    };
    for (const Lookup &c : cases) {
        // Starts as "junk" so that a row expecting success with "" proves the call wrote an empty
        // string.
        char buf[64] = "junk";
        EXPECT_EQ(tsGetParam(c.text, &tsSslParams, c.key, buf, sizeof buf), c.rc)
            << (c.text ? c.text : "null") << " " << c.key;
        if (c.rc == 0) {
            EXPECT_STREQ(buf, c.value) << (c.text ? c.text : "null") << " " << c.key;
        }
    }
    char one[1];
    EXPECT_EQ(tsGetParam("SSL[CAFILE=x]", &tsSslParams, "CAFILE", nullptr, 10), -1);
    EXPECT_EQ(tsGetParam("SSL[CAFILE=x]", &tsSslParams, "CAFILE", one, 0), -1);
    EXPECT_EQ(tsGetParam("SSL[CAFILE=x]", &tsSslParams, "CAFILE", one, 1), -1); // no room
    // An empty value needs just its terminator, so one byte is enough here, while "x" needs two.
    EXPECT_EQ(tsGetParam("SSL[CAFILE=]", &tsSslParams, "CAFILE", one, 1), 0);
}

TEST(TlsParams, ValuesMustFitTheirBuffer)
{
    // 1023 characters plus the terminator fill buf exactly. With 1024 the lookup must fail, not
    // return a shortened value.
    for (size_t n : {1023u, 1024u}) {
        std::string text = "SSL[CAFILE=" + std::string(n, 'v') + "]";
        char buf[1024];
        EXPECT_EQ(tsGetParam(text.c_str(), &tsSslParams, "CAFILE", buf, sizeof buf),
                  n < 1024 ? 0 : -1)
            << n;
    }
}

TEST(TlsParams, ServerAuthRules)
{
    // A peer without an entry of its own gets the entry with the empty name, so "other" yields
    // "dflt"; without such an entry the call fails. In rows expecting -1, kind and cn are not
    // compared.
    struct Case {
        const char *value;
        const char *peer;
        int rc;
        int kind;
        const char *cn;
    } cases[] = {
        {"NONE", "vemkd", 0, TS_AUTH_NONE, ""},
        {"none", "vemkd", 0, TS_AUTH_NONE, ""},
        {"Host", "vemkd", 0, TS_AUTH_HOST, ""},
        {"{dflt}vemkd{kd.cn}avusc{sc.cn}", "vemkd", 0, TS_AUTH_CN, "kd.cn"},
        {"{dflt}vemkd{kd.cn}avusc{sc.cn}", "avusc", 0, TS_AUTH_CN, "sc.cn"},
        {"{dflt}vemkd{kd.cn}avusc{sc.cn}", "other", 0, TS_AUTH_CN, "dflt"},
        {"vemkd{kd.cn}", "avusc", -1, 0, ""},
        {"vemkd{kd.cn}", "vemkd_2", 0, TS_AUTH_CN, "kd.cn"}, // the entry begins the peer name
        {"vemkd{kd.cn", "vemkd", -1, 0, ""},
        {"{}", "vemkd", -1, 0, ""},
        {"vemkd{kd}junk", "vemkd", -1, 0, ""},
        {"{a}{b}", "vemkd", -1, 0, ""},
    };
    for (const Case &c : cases) {
        // Fresh for each row, so no result carries over from the row before.
        tsServerAuth r{};
        EXPECT_EQ(tsParseServerAuth(c.value, c.peer, &r), c.rc) << c.value << " " << c.peer;
        if (c.rc == 0) {
            EXPECT_EQ(r.kind, c.kind) << c.value;
            EXPECT_STREQ(r.cn, c.cn) << c.value;
        }
    }
    // Syntax only.
    EXPECT_EQ(tsParseServerAuth("vemkd{kd.cn}", nullptr, nullptr), 0);
    EXPECT_EQ(tsParseServerAuth("vemkd{kd.cn", nullptr, nullptr), -1);
    // The length limit holds even with no result to fill: 1023 characters pass and 1024 are
    // refused.
    EXPECT_EQ(tsParseServerAuth(("{" + std::string(1023, 'c') + "}").c_str(), nullptr, nullptr), 0);
    EXPECT_EQ(tsParseServerAuth(("{" + std::string(1024, 'c') + "}").c_str(), nullptr, nullptr),
              -1);
}

} // namespace
