/* What the high-availability methods hold of the orchestrator client across a call: a handle,
 * a service list, a container list, each released on every path; and their common texts. */
#ifndef QZ_BRIDGE_HAORCH_H
#define QZ_BRIDGE_HAORCH_H

#include <string>

#include "orch/client/avusc.h"
#include "orch/client/vemclient.h"
#include "orch/client/vemsec.h"
#include "orch/foundation/vemerror.h"

#define HA_NO_CONFDIR "WUN JNI: AVU_CONFDIR is undefined. Check that AVU is enabled"

class VemHandle
{
  public:
    explicit VemHandle(const std::string &confFile)
    {
        vemOpenParams p{confFile.c_str(), 0};
        h_ = vem_open(&p);
    }
    ~VemHandle() { vem_close(h_); }
    VemHandle(const VemHandle &) = delete;
    VemHandle &operator=(const VemHandle &) = delete;
    vemHandle *get() const { return h_; }

  private:
    vemHandle *h_;
};

struct ServiceList {
    avuscServiceList list{0, nullptr};
    ServiceList() = default;
    ~ServiceList() { avusc_freeservicelist(&list); }
    ServiceList(const ServiceList &) = delete;
    ServiceList &operator=(const ServiceList &) = delete;
    /* avusc_queryservice into a fresh list: 0 or -1. */
    int query(const char *name)
    {
        avusc_freeservicelist(&list);
        return avusc_queryservice(name, &list);
    }
    avuscServiceInfo *first() const { return list.count > 0 ? &list.items[0] : nullptr; }
};

struct ContainerList {
    vemContainerList list{0, nullptr};
    ContainerList() = default;
    ~ContainerList() { freeContainerInfoList(&list); }
    ContainerList(const ContainerList &) = delete;
    ContainerList &operator=(const ContainerList &) = delete;
};

/* "<dir>/avu.conf". */
std::string haConfFile(const char *dir);
/* printf into a string. */
std::string haFormat(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
/* The controller's and the kernel client's current error texts. */
std::string haScError();
std::string haVemError();

/* 1 when the controller holds the service, 0 when it says it has none, -1 when it cannot be
 * asked: an unreachable controller is no proof that a service is gone. */
int ha_service_exists(const char *name);

#endif
