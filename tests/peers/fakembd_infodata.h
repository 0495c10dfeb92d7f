// What the fake master batch daemon tells the information queries: queues, hosts, groups,
// compute units, users and remote clusters described line by line in a fixture file, and the
// records built from them with the library's own types for its encoders.
#ifndef QZ_TESTS_PEERS_FAKEMBD_INFODATA_H
#define QZ_TESTS_PEERS_FAKEMBD_INFODATA_H

#include <map>
#include <string>
#include <vector>

#include "batch/api/clusterrec.h"
#include "batch/api/hostrec.h"
#include "batch/api/queuerec.h"

namespace qzpeer
{

// One fixture line: its kind, its name and its "key=value" words.
struct InfoEntry {
    std::string kind;
    std::string name;
    std::map<std::string, std::string> attrs;
};

// The fixture: one record per line, "#" comments, words "key=value" (a value in double quotes
// may hold blanks; lists joined by ","). Keys of queues, hosts and users are the records'
// field names; besides them:
//   indices NAME...                         the load indices (their count is nIdx)
//   queue NAME [shares=name:n,..] [limits=..] [defLimits=..] [loadSched=..] [loadStop=..]
//   host NAME [windows=TEXT] [comment=TEXT] [loadSched=..] [loadStop=..] [realLoad=..]
//        [loadUsed=..]
//   hostgroup|usergroup|cu NAME [members="a b"] [admins=TEXT] [shares=name:n,..] [kind=N]
//        [type=N]
//   cutext TEXT                             the text ahead of the compute units
//   user NAME [field=value]...
//   remote NAME [items=n1/n2/v1/v2,..] [pairs=first/second,..]
//   extra value=N [namedA=name:n,..] [namedB=name:n,..]
//   pool NAME [text1..4=TEXT] [int1=N] [ints=n2,..,n7] [int8=N] [int9=N] [list1=a,..]
//        [list2=a,..] [members=name/m1/m2/m3/m4/m5,..]
struct MbdInfoData {
    std::vector<std::string> indices;
    std::vector<InfoEntry> queues;
    std::vector<InfoEntry> hosts;
    std::vector<InfoEntry> groups; // kind hostgroup, usergroup or cu
    std::vector<InfoEntry> users;
    std::vector<InfoEntry> remotes;
    std::vector<InfoEntry> pools;
    InfoEntry extra;
    std::string cuText;

    // false when the file cannot be read or a line names a key its record does not have.
    bool load(const std::string &path);
    int nIdx() const { return static_cast<int>(indices.size()); }
};

// A fixture list split at sep, and a fixture number (decimal or 0x hex).
std::vector<std::string> split(const std::string &text, char sep);
int32_t intOf(const std::string &text);

// Heap storage for the records of one answer, released with it. Texts are heap copies, so an
// encoder that releases a text it sends to an older peer stays safe: such texts are left out
// of the records.
class InfoArena
{
  public:
    InfoArena() = default;
    ~InfoArena();
    InfoArena(const InfoArena &) = delete;
    InfoArena &operator=(const InfoArena &) = delete;

    char *text(const std::string &t, size_t room = 0); // room: a buffer of that many bytes
    template <class T> T *items(size_t n) { return static_cast<T *>(block(n * sizeof(T))); }

  private:
    void *block(size_t bytes);
    std::vector<void *> blocks_;
};

// Records of the entries (every text non-null, as the encoders want).
void buildQueue(const InfoEntry &e, int nIdx, InfoArena &arena, queueInfoEnt &q);
void buildHost(const InfoEntry &e, int nIdx, InfoArena &arena, hostInfoEnt &h);
void buildUser(const InfoEntry &e, InfoArena &arena, userInfoEnt &u);
void buildCluster(const InfoEntry &e, InfoArena &arena, rmbCluInfoEnt &c);
void buildExtra(const InfoEntry &e, InfoArena &arena, rmbCluExtra &x);
// Group records are heap records that the group-list codec releases (encoding for an older
// peer already does).
void buildGroups(const std::vector<const InfoEntry *> &entries, groupInfoReply &list);

} // namespace qzpeer

#endif
