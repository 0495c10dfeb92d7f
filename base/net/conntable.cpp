// The connection table: the remote execution client's connection per host (sockets and
// request sequence number), and the list that leads from a socket back to its host.
#include "base/net/conntable.h"

#include <cstdlib>
#include <cstring>

#include "base/runtime/errors.h"
#include "base/runtime/hash.h"
#include "base/runtime/log.h"

namespace
{

constexpr uint64_t kNone = ~static_cast<uint64_t>(0);

HashTable connTable;
HostSock *sockList = nullptr;
// The listings, grown to the table's size as needed.
ConnListEntry *listAll = nullptr;
char **hostNames = nullptr;

void dropSockRecords()
{
    while (sockList != nullptr) {
        HostSock *next = sockList->next;
        free(sockList);
        sockList = next;
    }
}

// Unlinks and frees the first record of the socket; false when there is none.
bool unlinkFirst(uint64_t socket)
{
    for (HostSock **p = &sockList; *p != nullptr; p = &(*p)->next) {
        if ((*p)->socket == socket) {
            HostSock *gone = *p;
            *p = gone->next;
            free(gone);
            return true;
        }
    }
    return false;
}

// The entry of a host's official name; NULL when the name does not resolve or has none.
HashEntry *findHost(const char *host)
{
    char official[CONN_HOSTNAME_SIZE];
    if (host == nullptr || ns_getHostNameByName_(host, official, sizeof official) == nullptr)
        return nullptr;
    return h_findEnt_(&connTable, official);
}

ConnEntry *entryOf(const char *host)
{
    HashEntry *e = findHost(host);
    return e != nullptr ? static_cast<ConnEntry *>(e->data) : nullptr;
}

// Makes *array hold n elements; false (the array as it was) when memory runs out.
template <class T> bool reserve(T **array, int n)
{
    auto *grown = static_cast<T *>(realloc(*array, static_cast<size_t>(n) * sizeof(T)));
    if (grown == nullptr) {
        qzerrno = QZE_NO_MEM;
        return false;
    }
    *array = grown;
    return true;
}

} // namespace

extern "C" {

void connTableInit_(void)
{
    // A second start-up drops the old table, and with it every record naming its hosts.
    h_destroyTabFree_(&connTable);
    dropSockRecords();
    h_initTab(&connTable, 0);
}

void connListReset_(void)
{
    dropSockRecords();
}

int hostIndex_(char *hostName, uint64_t socket)
{
    if (hostName == nullptr || strlen(hostName) >= CONN_HOSTNAME_SIZE) {
        qzerrno = QZE_BAD_ARGS;
        return -1;
    }
    auto *rec = static_cast<HostSock *>(malloc(sizeof(HostSock)));
    if (rec == nullptr) {
        qz_logMsg(LOG_ERR, "hostIndex_ : malloc HostSock failed");
        qzerrno = QZE_NO_MEM;
        return -1;
    }
    rec->socket = socket;
    rec->hostName = hostName;
    rec->next = sockList;
    sockList = rec;
    return 0;
}

int connAddHost_(const char *host, uint64_t socket, uint64_t handle2, int seq)
{
    if (host == nullptr || strlen(host) >= CONN_HOSTNAME_SIZE) {
        qzerrno = QZE_BAD_ARGS;
        return -1;
    }
    if (connTable.buckets == nullptr)
        h_initTab(&connTable, 0);
    int isNew = 0;
    HashEntry *e = h_addEnt_(&connTable, host, &isNew);
    if (e != nullptr && e->data == nullptr) {
        auto *fresh = static_cast<ConnEntry *>(malloc(sizeof(ConnEntry)));
        if (fresh != nullptr) {
            fresh->socket = fresh->handle2 = kNone;
            fresh->seq = -1;
        }
        e->data = fresh;
    }
    if (e == nullptr || e->data == nullptr) {
        if (e != nullptr)
            h_removeEnt_(&connTable, e);
        qzerrno = QZE_NO_MEM;
        return -1;
    }
    auto *entry = static_cast<ConnEntry *>(e->data);
    if (socket != kNone) {
        if (hostIndex_(e->key, socket) != 0)
            return -1;
        entry->socket = socket;
    }
    if (handle2 != kNone)
        entry->handle2 = handle2;
    if (seq >= 0)
        entry->seq = seq;
    return 0;
}

int connRemoveSock_(uint64_t socket)
{
    return unlinkFirst(socket) ? 0 : -1;
}

int connHostBySock_(uint64_t socket, char *buf)
{
    if (buf == nullptr)
        return -1;
    for (const HostSock *r = sockList; r != nullptr; r = r->next) {
        if (r->socket == socket && r->hostName != nullptr) {
            // Names longer than the buffer never enter the list.
            memcpy(buf, r->hostName, strlen(r->hostName) + 1);
            return 0;
        }
    }
    memcpy(buf, CONN_HOST_NULL, sizeof CONN_HOST_NULL);
    return -1;
}

ConnEntry *connEntryByHost_(const char *host)
{
    return entryOf(host);
}

int connSocksByHost_(const char *host, uint64_t socks[2])
{
    ConnEntry *entry = entryOf(host);
    if (entry == nullptr || socks == nullptr)
        return 0;
    socks[0] = entry->socket;
    socks[1] = entry->handle2;
    return 1;
}

int connSeqByHost_(const char *host)
{
    ConnEntry *entry = entryOf(host);
    return entry != nullptr ? entry->seq : -1;
}

void connSetSeqByHost_(const char *host, int seq)
{
    ConnEntry *entry = entryOf(host);
    if (entry != nullptr)
        entry->seq = seq;
}

int connHasHost_(const char *host)
{
    return entryOf(host) != nullptr ? 1 : 0;
}

uint64_t connRemoveHost_(const char *host)
{
    HashEntry *e = findHost(host);
    if (e == nullptr || e->data == nullptr)
        return kNone;
    uint64_t socket = static_cast<ConnEntry *>(e->data)->socket;
    unlinkFirst(socket);
    // Other records of the host stay, without the name about to be freed.
    for (HostSock *r = sockList; r != nullptr; r = r->next)
        if (r->hostName == e->key)
            r->hostName = nullptr;
    h_removeEnt_(&connTable, e);
    return socket;
}

int connListAll_(ConnListEntry **list)
{
    if (!reserve(&listAll, connTable.count + 1))
        return 0;
    int n = 0;
    HashWalk walk;
    for (HashEntry *e = h_iterFirst_(&connTable, &walk); e != nullptr; e = h_iterNext_(&walk)) {
        auto *entry = static_cast<ConnEntry *>(e->data);
        listAll[n++] = {e->key, entry->socket, entry->handle2};
    }
    if (list != nullptr)
        *list = listAll;
    return n;
}

char **connHostNames_(void)
{
    if (!reserve(&hostNames, connTable.count + 1))
        return nullptr;
    int n = 0;
    HashWalk walk;
    for (HashEntry *e = h_iterFirst_(&connTable, &walk); e != nullptr; e = h_iterNext_(&walk))
        hostNames[n++] = e->key;
    hostNames[n] = nullptr;
    return hostNames;
}

int connTableOwnsSocket_(QZ_SOCKET s)
{
    auto sock = static_cast<uint64_t>(s);
    if (sock == kNone)
        return 0;
    HashWalk walk;
    for (HashEntry *e = h_iterFirst_(&connTable, &walk); e != nullptr; e = h_iterNext_(&walk)) {
        auto *entry = static_cast<ConnEntry *>(e->data);
        if (entry->socket == sock || entry->handle2 == sock)
            return 1;
    }
    return 0;
}
}
