// User-name mapping on Windows: the five mapping calls through the id library, the domain
// switch of cluster user names and the domain list of QZM_USER_DOMAIN.
#include "base/winport/usermap.h"

#include <cstring>

#include "base/env/confenv.h"
#include "base/runtime/errors.h"

extern "C" {
// Sends each mapping call through a table of function pointers that is filled on first use. The
// public calls share one pattern: idLibReady sets the table up or refuses, the pointer is checked,
// and mapped turns the library's error number into -1 with qzerrno set. idLib starts zeroed, which
// is what makes the first call run the set-up.
idLibState idLib = {};
int keepDomain4BaseCmd = 0;
}

namespace
{

// The longest domain stripUserDomain will look at; its buffer has one byte more for the
// terminator.
constexpr size_t kDomainMax = 79;

// Sets the library up on first use; false (qzerrno 83) while a refused plug-in stands.
bool idLibReady()
{
    // The result is not tested here; initFailed in the state tells whether the library may be
    // used.
    if (!idLib.initTried)
        initIdLib(&idLib);
    if (idLib.initFailed) {
        qzerrno = QZE_INTERNAL;
        return false;
    }
    return true;
}

int mapped(int rc)
{
    if (rc == 0)
        return 0;
    qzerrno = rc;
    return -1;
}

} // namespace

extern "C" {

int idLibUsable(void)
{
    return idLibReady() ? 1 : 0;
}

int getQZMUser_(char *buf, int len)
{
    // A missing entry point fails like a refused library; the other four calls keep to the same
    // rule.
    if (!idLibReady() || idLib.getQZMUser == nullptr)
        return mapped(QZE_INTERNAL);
    return mapped(idLib.getQZMUser(buf, len));
}

int getQZMUserByName_(const char *osName, const char *domain, char *buf, int len)
{
    if (!idLibReady() || idLib.getQZMUserByName == nullptr)
        return mapped(QZE_INTERNAL);
    return mapped(idLib.getQZMUserByName(osName, domain, buf, len));
}

int getQZMUserByUid_(int uid, char *buf, int len)
{
    if (!idLibReady() || idLib.getQZMUserByUid == nullptr)
        return mapped(QZE_INTERNAL);
    return mapped(idLib.getQZMUserByUid(uid, buf, len));
}

int getOSUserName_(const char *qzmName, char *osName, int osNameLen, char *domain, int domainLen)
{
    if (!idLibReady() || idLib.getOSUserName == nullptr)
        return mapped(QZE_INTERNAL);
    return mapped(idLib.getOSUserName(qzmName, osName, osNameLen, domain, domainLen));
}

int getOSUid_(const char *qzmName, int *uid)
{
    if (!idLibReady() || idLib.getOSUid == nullptr)
        return mapped(QZE_INTERNAL);
    return mapped(idLib.getOSUid(qzmName, uid));
}

// Returns the former setting, so a caller can put it back later. A bad value changes nothing and
// gives QZE_BAD_ARGS, which is 3 and so differs from both settings.
int setKeepDomain4BaseCmd(int value)
{
    if (value != 0 && value != 1)
        return QZE_BAD_ARGS;
    const int old = keepDomain4BaseCmd;
    keepDomain4BaseCmd = value;
    return old;
}

// Returns a pointer into name, not a copy, so it lives only as long as name does. With CORP among
// the user domains, "CORP\ann" gives "ann"; with another domain the whole name comes back.
const char *stripUserDomain(const char *name)
{
    if (name == nullptr)
        return nullptr;
    const char *sep = strchr(name, '\\');
    if (sep == nullptr || static_cast<size_t>(sep - name) > kDomainMax)
        return name;
    char domain[kDomainMax + 1];
    memcpy(domain, name, static_cast<size_t>(sep - name));
    domain[sep - name] = '\0';
    return isUserDomain_(domain) ? sep + 1 : name;
}
}
