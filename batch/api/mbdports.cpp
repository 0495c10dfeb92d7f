// The batch daemons' ports and the job broker's host: from the batch parameters, else the
// system's services database; kept in network order once known.
#include <cstdlib>
#include <cstring>

#include "base/net/sockaddr.h"
#include "base/runtime/util.h"
#include "base/port/port.h"
#include "batch/api/callmaster.h"
#include "batch/api/mastername.h"
#include "batch/api/qzberr.h"
#include "batch/api/qzbinit.h"

namespace
{

constexpr unsigned short kDebugMbdPort = 40000;
constexpr const char *kMasterWord = "QZB_MASTER";

// In all three, 0 means not known yet, so a failed lookup is never remembered and the next call
// tries again.
unsigned short mbdPort = 0;
unsigned short queryPort = 0;
unsigned short jbPort = 0;

const char *param(int row)
{
    return batchConfParams[row].value;
}

// The value of an integer parameter taken when it lies above 0; false otherwise.
bool positiveInt(int row, int *value)
{
    // Text that is no integer leaves *value untouched; "0" or "-5" is stored there but still gives
    // false.
    const char *text = param(row);
    if (text == nullptr || !isIntString_(text))
        return false;
    *value = atoi(text);
    return *value > 0;
}

unsigned short netPort(int value)
{
    // Port 40000 is 0x9C40, so its bytes lie in memory as 9C 40 on any host.
    return htons(static_cast<unsigned short>(value));
}

// A service's port from the system's services database (network order), or 0.
unsigned short servicePort(const char *service)
{
    portSocketStartup_();
    struct servent *entry = getservbyname(service, "tcp");
    // s_port is in network order already; passing it through netPort would swap it back on a
    // little-endian host.
    return entry != nullptr ? static_cast<unsigned short>(entry->s_port) : 0;
}

unsigned short noPort()
{
    qzberrno = QZBE_SERVICE;
    return 0;
}

} // namespace

extern "C" {

unsigned short getMbdPort_(void)
{
    if (mbdPort != 0)
        return mbdPort;
    const char *text = param(BP_QZB_MBD_PORT);
    if (text != nullptr && isIntString_(text)) {
        mbdPort = netPort(atoi(text));
        // An integer setting is final: if it comes to port 0 the call fails here, without trying
        // the debug port or the services database.
        return mbdPort != 0 ? mbdPort : noPort();
    }
    if (param(BP_QZB_DEBUG) != nullptr) {
        mbdPort = netPort(kDebugMbdPort);
        return mbdPort;
    }
    mbdPort = servicePort("mbatchd");
    return mbdPort != 0 ? mbdPort : noPort();
}

unsigned short getQueryPort_(void)
{
    if (queryPort != 0)
        return queryPort;
    int value = 0;
    if (positiveInt(BP_QZB_QUERY_PORT, &value)) {
        queryPort = netPort(value);
        return queryPort;
    }
    // Without a query port of its own, queries share the main port. A failure there has already
    // set qzberrno, and the 0 it returns caches nothing.
    queryPort = getMbdPort_();
    return queryPort;
}

unsigned short getSbdPort_(void)
{
    int value = 0;
    const char *text = param(BP_QZB_SBD_PORT);
    // An integer that is not above 0 is an error and does not fall through to the services
    // database. This port is worked out afresh on every call.
    if (text != nullptr && isIntString_(text))
        return positiveInt(BP_QZB_SBD_PORT, &value) ? netPort(value) : noPort();
    unsigned short port = servicePort("sbatchd");
    return port != 0 ? port : noPort();
}

const char *getJbHost(void)
{
    const char *host = param(BP_QZB_JOBBROKER_HOST);
    // An unset parameter and the master keyword both mean the broker runs on the master batch
    // host, whose name may have to be waited for.
    if (host != nullptr && strcmp(host, kMasterWord) != 0)
        return host;
    return getMasterName();
}

unsigned short getJbPort(void)
{
    if (jbPort != 0)
        return jbPort;
    int value = 0;
    if (positiveInt(BP_QZB_JOBBROKER_PORT, &value))
        jbPort = netPort(value);
    // There is no services lookup for this port: 0 tells the caller that none is configured, and
    // qzberrno is not touched.
    return jbPort;
}

void callmasterPortsReset_(void)
{
    mbdPort = queryPort = jbPort = 0;
}
}
