// The fixture of the remote execution tests.
#include "res_support.h"

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "base/env/confenv.h"
#include "base/net/conntable.h"
#include "base/port/sockcompat.h"
#include "base/rexec/resconn.h"
#include "base/rexec/resctl.h"
#include "base/rexec/rexec.h"
#include "base/rexec/rfile.h"
#include "base/runtime/util.h"

namespace
{

// Gives each remote execution test its own fake server, host names that resolve to loopback, and
// client tables reset before and after. SetUp starts the server first and then publishes its port
// through the configuration parameters the client reads. TearDown stops what the test started and
// closes its connections before it resets the tables. The remaining helpers read back what the
// server and the stub raru recorded.
int noTerminal()
{
    return -1;
}

void setParam(int pos, const std::string &value)
{
    // Parameter values are heap strings owned by the table, so the old one is freed before a copy
    // replaces it; an empty value means unset and is stored as null.
    free(baseConfParams[pos].value);
    baseConfParams[pos].value = value.empty() ? nullptr : strdup(value.c_str());
}

void closeAllConnections()
{
    ConnListEntry *list = nullptr;
    int n = connListAll_(&list);
    // The sockets are copied out before the first close, so the closing loop does not depend on
    // the list.
    std::vector<uint64_t> socks;
    for (int i = 0; i < n; ++i)
        socks.push_back(list[i].socket);
    for (uint64_t s : socks)
        if (s != ~static_cast<uint64_t>(0))
            qzSockClose_(static_cast<QZ_SOCKET>(s));
}

} // namespace

void ResTest::SetUp()
{
    HostCacheTest::SetUp();
    writeHosts("");
    init();
    // The short and the full name give the same canonical host, which lets tests check that both
    // share a connection.
    for (const char *n : {"hosta", "hosta.example.com"})
        hosttest::dns.names[n] = {"hosta.example.com", {"127.0.0.1"}};
    for (const char *n : {"hostb", "hostb.example.com"})
        hosttest::dns.names[n] = {"hostb.example.com", {"127.0.0.1"}};
    for (const char *n : {"hostc", "hostc.example.com"})
        hosttest::dns.names[n] = {"hostc.example.com", {"127.0.0.1"}};
    connTableInit_();
    connListReset_();
    resConnReset_();
    rexecReset_();
    resSeqReset_(0);
    // The port is known once the server runs, so this comes before the port parameter is set.
    ASSERT_TRUE(fake.start());
    setParam(QZM_RES_PORT, std::to_string(fake.port()));
    setParam(QZM_NON_PRIVILEGED_PORTS, "y");
    std::filesystem::path serverDir = dir / "serverdir";
    std::filesystem::create_directories(serverDir);
#if defined(_WIN32)
    std::filesystem::copy_file(QZ_RARU_STUB, serverDir / "raru.exe");
#else
    std::filesystem::copy_file(QZ_RARU_STUB, serverDir / "raru");
#endif
    setParam(QZM_SERVERDIR, serverDir.string());
    raruLogPath = (dir / "raru.log").string();
    setEnvVar_("RARU_STUB_LOG", raruLogPath.c_str());
    setEnvVar_("RARU_STUB_REFUSE", "");
    resSetTermFdFn_(noTerminal);
}

void ResTest::TearDown()
{
    rfReset_();
    qz_stopRaru();
    // Closing relies on the connection list, so it comes before the resets.
    closeAllConnections();
    resConnReset_();
    rexecReset_();
    connTableInit_();
    resSetTermFdFn_(nullptr);
    setParam(QZM_RES_PORT, "");
    setParam(QZM_SERVERDIR, "");
    setParam(QZM_RES_TIMEOUT, "");
    HostCacheTest::TearDown();
}

std::vector<qzpeer::ResSeen> ResTest::seenOf(int code) const
{
    std::vector<qzpeer::ResSeen> out;
    // Matches are copied in the order the fake recorded them.
    for (const qzpeer::ResSeen &s : fake.seen())
        if (s.hdr.opCode == code)
            out.push_back(s);
    return out;
}

std::vector<std::string> ResTest::raruLog() const
{
    std::vector<std::string> lines;
    // If the stub never ran and no log exists, the stream fails to open and the result is empty.
    std::ifstream in(raruLogPath);
    for (std::string l; std::getline(in, l);)
        lines.push_back(l);
    return lines;
}

std::string ResTest::tmp(const std::string &name) const
{
    return (dir / name).string();
}

void ResTest::setResTimeoutForTest(int seconds)
{
    setParam(QZM_RES_TIMEOUT, std::to_string(seconds));
}
