// What the fake LIM tells the cluster, host, load and shared-resource queries: a cluster
// described line by line in a fixture file, and the records built from it with the library's
// own types for the encoders.
#ifndef QZ_TESTS_PEERS_FAKELIM_QUERYDATA_H
#define QZ_TESTS_PEERS_FAKELIM_QUERYDATA_H

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/lim/limrec.h"

namespace qzpeer
{

struct QResource {
    std::string name;
    std::string desc;
    int valueType = RES_NUMERIC;
    int orderType = ORDER_INCREASING;
    int flags = 0;
    int interval = 0;
};

struct QModel {
    std::string name;
    float factor = 1.0f;
    std::string arch;
    int ref = 1;
};

struct QHost {
    std::string name;
    std::string type;  // a name not among the types: unknown (128)
    std::string model; // a name not among the models: unknown (1026)
    std::vector<std::string> res;
    std::vector<std::string> res2;
    int flags = 1;
    std::string window = "-";
    std::string addr;
    int statics[QZ_NSTATIC_VALUES] = {1, 2, 3, 4, 5};
    int aux[7] = {0, 0, 0, 0, 0, 0, 0};
    std::vector<float> load; // one value per index
    int status = 0;
    int typeIndex = -1; // forced index (tests of indices out of the table), -1: by name
    int modelIndex = -1;
};

struct QCluster {
    std::string name;
    std::string master;
    std::string aux0;
    std::string auxText;
    std::string aux1;
    std::string aux2;
    int status = 1;
    int servers = 0;
    int clients = 0;
    int auxValue1 = 0;
    int auxValue5 = 0;
    std::vector<std::pair<std::string, int>> managers;
    std::vector<std::string> res;
    std::vector<std::string> types;
    std::vector<std::string> models;
};

struct QShared {
    std::string name;
    std::vector<std::pair<std::string, std::vector<std::string>>> instances; // value, hosts
};

// The fixture: one record per line, "#" comments, words "key=value" (lists joined by ",").
//   version N
//   resource NAME [type=numeric|boolean|string] [order=N] [flags=N] [interval=N] [desc=TEXT]
//   type NAME
//   model NAME [factor=F] [arch=TEXT] [ref=N]
//   indices NAME...
//   host NAME [type=T] [model=M] [res=..] [res2=..] [flags=N] [window=W] [addr=IP]
//        [static=a,b,c,d,e] [aux=a,..,g] [load=v,..] [status=N]
//   cluster NAME [master=H] [status=N] [servers=N] [clients=N] [aux1=N] [aux5=N]
//        [managers=name:id,..] [res=..] [types=..] [models=..] [auxname0=T] [auxtext=T]
//        [auxname1=T] [auxname2=T]
//   shared NAME value=V hosts=h1,h2        (one line per instance)
//   conf FILE                              (the master's configuration, beside the fixture)
//   mgmttext TEXT
struct LimQueryData {
    int version = QZM_HDR_VERSION;
    std::vector<QResource> resources;
    std::vector<std::string> types;
    std::vector<QModel> models;
    std::vector<std::string> indices;
    std::vector<QHost> hosts;
    std::vector<QCluster> clusters;
    std::vector<QShared> shared;
    bool confHasText = true;
    std::string confText;
    std::string mgmtText;

    bool load(const std::string &path);
    int typeIndex(const QHost &h) const;
    int modelIndex(const QHost &h) const;
    int resIndex(const std::string &name) const;
};

// The name table in front of host and cluster information, with its storage.
class NameTable
{
  public:
    explicit NameTable(const LimQueryData &d);
    shortInfoTable *get() { return table_.get(); }

  private:
    std::vector<std::string> texts_;
    std::vector<char *> resNames_;
    std::unique_ptr<shortInfoTable> table_;
};

// Bit vectors as the records carry them: (count / 32 + 1) words.
std::vector<int32_t> bitWords(int count);
void setBit(std::vector<int32_t> &words, int bit);

} // namespace qzpeer

#endif
