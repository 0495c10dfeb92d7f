// The fake service controller: its fixture, the answers to each request and the notices.
#include "tests/peers/fakeavusc.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <regex>

#include "orch/client/avuscrec.h"
#include "tests/peers/fakeavusc_xml.h"

namespace qzpeer
{

namespace
{

// The record structures take char pointers, hence the cast. The result points into s, so s must
// outlive it and stay unchanged.
char *text(const std::string &s)
{
    return const_cast<char *>(s.c_str());
}

// Copies pointers, not characters: v must outlive the result and must not be changed meanwhile.
std::vector<char *> texts(const std::vector<std::string> &v)
{
    std::vector<char *> out;
    for (const std::string &s : v)
        out.push_back(text(s));
    return out;
}

// A controller record pointing into the fixture's strings; lives as long as the fixture.
struct ServiceRecord {
    // Several members are linked by address, such as info.def.alloc to alloc and activity.spec to
    // spec. A copied or moved record would still point into the old one, so a record has to stay
    // where it was built.
    vemAllocSpec alloc{};
    vemActivitySpec spec{};
    std::vector<char *> env;
    avuscActivityDesc activity{};
    avuscActivityDesc *activities[1] = {&activity};
    std::vector<char *> deps;
    avuscNameList depList{};
    avuscDependHolder holder{};
    std::vector<char *> detailNames;
    avuscDetailEntry entry{};
    std::vector<avuscInstanceInfo> instances;
    avuscServiceInfo info{};

    // Keeps pointers into s, so passing a temporary would leave them dangling. Empty lists become
    // null pointers with a count of 0.
    explicit ServiceRecord(const ScService &s)
    {
        alloc.consumerId = text(s.consumer);
        alloc.resourceRequirement = text(s.requirement);
        alloc.minCount = 1;
        alloc.maxCount = s.maxInstances;
        initActivitySpec(&spec);
        spec.command = text(s.command);
        spec.jobController = s.jobController.empty() ? nullptr : text(s.jobController);
        // The wait period goes with the job controller: 60 when there is one, otherwise 0.
        spec.controlWaitPeriod = s.jobController.empty() ? 0 : 60;
        spec.executionUser = text(s.executionUser);
        env = texts(s.env);
        spec.envCount = static_cast<int>(env.size());
        spec.env = env.empty() ? nullptr : env.data();
        activity.name = text(s.name);
        activity.spec = &spec;
        info.def.name = text(s.name);
        info.def.description = text(s.description);
        info.def.maxInstances = s.maxInstances;
        info.def.alloc = &alloc;
        info.def.activityCount = 1;
        info.def.activities = activities;
        info.state = s.state;
        info.policy.startType = s.startType;
        info.policy.maxRestarts = s.maxRestarts;
        info.policy.failoverInterval = s.failoverInterval;
        deps = texts(s.dependencies);
        // Without dependencies the policy's pointer stays null; otherwise it leads through holder
        // and depList to the names.
        if (!deps.empty()) {
            depList.count = static_cast<int>(deps.size());
            depList.names = deps.data();
            holder.list = &depList;
            info.policy.dependencies = &holder;
        }
        entry.text1 = text(s.name);
        entry.text2 = const_cast<char *>("detail");
        entry.value = 1;
        info.detail.text = const_cast<char *>("ok");
        info.detail.entryCount = 1;
        info.detail.entries = &entry;
        detailNames = texts(s.detailNames);
        info.detail.nameCount = static_cast<int>(detailNames.size());
        info.detail.names = detailNames.empty() ? nullptr : detailNames.data();
        info.tailText = const_cast<char *>("tail");
        for (const ScInstance &i : s.instances)
            instances.push_back({i.state, text(i.containerId), text(i.host), 0});
        info.instanceCount = static_cast<int>(instances.size());
        // Taken after the loop, because growing the vector can move its elements.
        info.instances = instances.empty() ? nullptr : instances.data();
    }
};

// Returns "" for a null string and for a body that fails to decode alike. In a query, either one
// therefore selects all services.
std::string decodeText(const VemRequest &req)
{
    std::vector<char> body = req.body;
    XDR x;
    xdrmem_create(&x, body.data(), static_cast<uint32_t>(body.size()), XDR_DECODE);
    char *s = nullptr;
    std::string out;
    if (xdr_vemString(&x, &s) && s != nullptr)
        out = s;
    // Runs on success and failure alike; s started as null, and freeing null does nothing.
    free(s);
    XDR_DESTROY(&x);
    return out;
}

// The service name of an XML definition: its first name="..." attribute or <Name> element.
std::string xmlName(const std::string &xml)
{
    std::smatch m;
    static const std::regex attr("[Nn]ame=\"([^\"]+)\"");
    static const std::regex elem("<(?:[A-Za-z]+:)?Name>([^<]+)<");
    // The attribute is tried first, so it wins even if an element stands earlier in the text. The
    // element may have a prefix: <a:Name>X</a:Name> gives X.
    if (std::regex_search(xml, m, attr) || std::regex_search(xml, m, elem))
        return m[1];
    return "";
}

} // namespace

FakeAvusc::FakeAvusc() : services_(fixture())
{
    // allReply_ is still empty here, so until setServices is called a query of all services is
    // encoded when it arrives.
    server_.setHandler([this](const VemRequest &r) { return answer(r); });
}

std::vector<ScService> FakeAvusc::fixture()
{
    // Sized up front so that the references below stay valid; adding elements later could move the
    // vector's storage.
    std::vector<ScService> all(4);
    ScService &pair = all[0];
    pair.name = "HRZHA1";
    pair.description = "\"failover pair\"";
    pair.state = 3;
    pair.maxInstances = 1;
    pair.failoverInterval = 30;
    pair.consumer = "/ManagementServices/QZMManagementServices";
    pair.requirement = "select('hosta' || 'hostb') order('hostb')";
    pair.command = "C:\\hrz\\bin\\hrzd.exe -f";
    // The one fixture service with a job controller, so it alone gets the nonzero wait period in
    // ServiceRecord.
    pair.jobController = "C:\\hrz\\bin\\hrzctl.exe stop";
    pair.executionUser = "CLUSTER\\hrzadmin";
    pair.env = {"AVU_APP_TYPE=HRZ_HA", "AVU_SERVICE_VER=2.0", "AVU_APP_HA_MODE=1",
                "AVU_APP_ERROR_MIGRATE=ENABLED"};
    pair.detailNames = {"hosta", "hostb"};
    pair.instances = {{2, "9", "hosta"}};

    ScService &pool = all[1];
    pool.name = "HRZPOOL";
    pool.description = "host pool";
    pool.state = 3;
    pool.maxInstances = 2;
    pool.consumer = "/ManagementServices/QZMManagementServices";
    pool.requirement = "select('hosta' || 'hostb' || 'hostc')";
    pool.command = "hrzd -pool";
    pool.executionUser = "hrzadmin";
    pool.env = {"AVU_APP_TYPE=HRZ_HA", "AVU_APP_HA_MODE=2", "AVU_SERVICE_VER=3.1"};
    pool.instances = {{2, "10", "hostb"}, {4, "100", "hostc"}};

    ScService &custom = all[2];
    custom.name = "CUSTOMHA";
    custom.description = "custom";
    custom.state = 0;
    custom.startType = 1;
    custom.consumer = "/ManagementServices/QZMManagementServices";
    custom.requirement = "select('hosta')";
    custom.command = "custom.exe";
    custom.executionUser = "admin";
    custom.env = {"AVU_APP_TYPE=CUSTOM_HA"};
    // The one fixture service with a dependency, which makes its record fill the dependency chain.
    custom.dependencies = {"HRZHA1"};

    ScService &plain = all[3];
    plain.name = "PLAIN";
    plain.description = "not an HA service";
    plain.state = 3;
    plain.consumer = "/other";
    plain.command = "plain";
    plain.instances = {{1, "77", "hosta"}};
    return all;
}

void FakeAvusc::setServices(std::vector<ScService> services)
{
    std::lock_guard<std::mutex> hold(mutex_);
    services_ = std::move(services);
    // Encoded now, not when asked: a large list must not spend the client's wait for the
    // reply's header being built.
    allVersion_ = server_.replyVersion();
    // Still under the lock, because queryReply reads services_ and takes no lock itself. The
    // version is kept beside the bytes so that answer can tell when a later setReplyVersion has
    // made them stale.
    allReply_ = queryReply("", allVersion_);
}

std::vector<ScService> FakeAvusc::services()
{
    std::lock_guard<std::mutex> hold(mutex_);
    return services_;
}

// Keyed by the request's code, not the reply's. One request uses the entry up, and a second call
// before that replaces the error.
void FakeAvusc::failNext(int code, int error)
{
    std::lock_guard<std::mutex> hold(mutex_);
    failNext_[code] = error;
}

ScRestart FakeAvusc::lastRestart()
{
    std::lock_guard<std::mutex> hold(mutex_);
    return lastRestart_;
}

int FakeAvusc::count(int code)
{
    std::lock_guard<std::mutex> hold(mutex_);
    // A code not seen yet is inserted with 0, so this returns 0 for it.
    return counts_[code];
}

int FakeAvusc::subscribers()
{
    std::lock_guard<std::mutex> hold(mutex_);
    return static_cast<int>(subscribers_.size());
}

int FakeAvusc::notifyRaw(int code, const std::vector<char> &body, int announced)
{
    std::vector<char> msg = vemMessage(code, 0, {}, server_.replyVersion());
    int32_t n = announced >= 0 ? announced : static_cast<int32_t>(body.size());
    // Writes the body length over bytes 8 to 11, the header's third word, high byte first: 300
    // becomes 0, 0, 1, 44.
    for (int i = 0; i < 4; i++)
        msg[8 + i] = static_cast<char>(n >> (24 - 8 * i));
    msg.insert(msg.end(), body.begin(), body.end());
    std::vector<QZ_SOCKET> to;
    {
        std::lock_guard<std::mutex> hold(mutex_);
        // The list is copied so that the sends run without the lock, and a slow connection can't
        // hold up answer.
        to = subscribers_;
    }
    int reached = 0;
    for (QZ_SOCKET s : to)
        reached += server_.sendTo(s, msg) ? 1 : 0;
    return reached;
}

int FakeAvusc::notify20(const std::string &text1, int value1, int value2, const std::string &text2)
{
    // Borrows the caller's strings, which live until the encoding below is done.
    avuscNotice20 n{text(text1), value1, value2, text(text2)};
    std::vector<char> msg =
        vemMessage(20, 0, [&](XDR *x) { return xdr_avuscNotice20(x, &n, nullptr); });
    // Drops the header just encoded, since notifyRaw builds its own with the server's current
    // reply version and the body's length.
    return notifyRaw(20, std::vector<char>(msg.begin() + VEM_HEADER_SIZE, msg.end()));
}

// Takes the same path as notify20: encode, cut off the header, and let notifyRaw address the
// subscribers.
int FakeAvusc::notify21(const std::string &text1, int value1, const std::string &text2, int value2,
                        int value3, const std::string &text3, const std::string &text4)
{
    avuscNotice21 n{text(text1), value1, text(text2), value2, value3, text(text3), text(text4)};
    std::vector<char> msg =
        vemMessage(21, 0, [&](XDR *x) { return xdr_avuscNotice21(x, &n, nullptr); });
    return notifyRaw(21, std::vector<char>(msg.begin() + VEM_HEADER_SIZE, msg.end()));
}

// The caller must hold mutex_. An empty name selects every service and gives a valid empty list if
// there are none; a name that matches nothing gives error 6.
std::vector<char> FakeAvusc::queryReply(const std::string &name, int version)
{
    // Held by pointer because a record points into itself and must not move when the vector grows.
    std::vector<std::unique_ptr<ServiceRecord>> records;
    for (const ScService &s : services_)
        if (name.empty() || s.name == name)
            records.push_back(std::make_unique<ServiceRecord>(s));
    if (!name.empty() && records.empty())
        return vemMessage(9, 6, {}, version);
    std::vector<avuscServiceInfo> items;
    // Copies only the outer structure; its pointers still lead into records, which must live until
    // the encoding ends.
    for (auto &r : records)
        items.push_back(r->info);
    avuscServiceList list{static_cast<int>(items.size()), items.empty() ? nullptr : items.data()};
    // Every field is written; the version word tells the client which ones to read, as the
    // length prefixes let it skip the rest.
    vemHeader h{};
    h.version = version;
    std::vector<char> msg(static_cast<size_t>(xdrsize_avuscServiceList(&list)) + VEM_HEADER_SIZE);
    XDR x;
    xdrmem_create(&x, msg.data(), static_cast<uint32_t>(msg.size()), XDR_ENCODE);
    // The body is written first, behind room left for the header, because the header needs the
    // body's length.
    XDR_SETPOS(&x, VEM_HEADER_SIZE);
    xdr_avuscServiceList(&x, &list, &h);
    uint32_t end = XDR_GETPOS(&x);
    vemHeader reply{version, 9, static_cast<int32_t>(end - VEM_HEADER_SIZE), 0, 0, 0, 0};
    XDR_SETPOS(&x, 0);
    xdr_vemHeader(&x, &reply);
    XDR_DESTROY(&x);
    // Cuts the buffer to the bytes actually written, so that its size agrees with the length in
    // the header.
    msg.resize(end);
    return msg;
}

std::vector<VemReply> FakeAvusc::answer(const VemRequest &req)
{
    const int code = req.hdr.code;
    const int v = server_.replyVersion();
    // A unique_lock, because the start and stop path has to release it before the end of the
    // function.
    std::unique_lock<std::mutex> hold(mutex_);
    counts_[code]++;
    // A planned failure is answered before anything is carried out: the request is counted, but
    // the services and the prepared reply stay as they were.
    auto failed = failNext_.find(code);
    if (failed != failNext_.end()) {
        int err = failed->second;
        failNext_.erase(failed);
        return {{vemMessage(code + 1, err, {}, v)}};
    }
    // Anything but a query may change the services.
    if (code != 8)
        allReply_.clear();
    // Use only under the lock. The iterator is valid until services_ changes.
    auto find = [&](const std::string &n) {
        return std::find_if(services_.begin(), services_.end(),
                            [&](const ScService &s) { return s.name == n; });
    };
    switch (code) {
    case 12: // the controller's token answers the plug-in's
        return {{vemMessage(
            13, 0,
            [](XDR *x) {
                vemToken t{6, const_cast<char *>("server")};
                return xdr_vemToken(x, &t);
            },
            v)}};
    case 14:
        return {{vemMessage(15, 0, {}, v)}};
    case 0:
    // Both need a name, or error 22 results. Adding a name already present gives error 5, and
    // modifying an unknown one gives 6. A successful modify is only acknowledged; services_ keeps
    // the old definition.
    case 22: {
        std::string name = xmlName(decodeText(req));
        if (name.empty())
            return {{vemMessage(code + 1, 22, {}, v)}};
        auto it = find(name);
        if (code == 0 && it != services_.end())
            return {{vemMessage(1, 5, {}, v)}};
        if (code == 22 && it == services_.end())
            return {{vemMessage(23, 6, {}, v)}};
        if (code == 0) {
            ScService s = scServiceFromXml(decodeText(req));
            // Stores the name that was just checked, so that later lookups find the service under
            // it.
            s.name = name;
            services_.push_back(s);
        }
        return {{vemMessage(code + 1, 0, {}, v)}};
    }
    case 2:
    case 4:
    case 6: {
        std::string name = decodeText(req);
        auto it = find(name);
        if (it == services_.end())
            return {{vemMessage(code + 1, 6, {}, v)}};
        // Start sets 3 and stop sets 0; a removal doesn't use the value.
        int state = code == 2 ? 3 : 0;
        if (code == 6)
            services_.erase(it);
        else
            it->state = state;
        // notify20 locks mutex_ again through notifyRaw, and a std::mutex can't be taken twice by
        // one thread, so keeping it here would deadlock.
        hold.unlock();
        // Subscribers hear of the change.
        std::vector<VemReply> r{{vemMessage(code + 1, 0, {}, v)}};
        // The notice is sent before the reply is handed back, so a subscriber may see it first. A
        // removal sends none.
        if (code != 6)
            notify20(name, state, 0, code == 2 ? "started" : "stopped");
        return r;
    }
    case 8: {
        const std::string name = decodeText(req);
        // The prepared bytes serve only a query of all services at the version they were encoded
        // for; anything else is encoded anew.
        if (name.empty() && allVersion_ == v && !allReply_.empty())
            return {{allReply_}};
        return {{queryReply(name, v)}};
    }
    case 16:
        subscribers_.push_back(req.conn);
        return {{vemMessage(17, 0, {}, v)}};
    case 18: {
        std::vector<char> body = req.body;
        XDR x;
        xdrmem_create(&x, body.data(), static_cast<uint32_t>(body.size()), XDR_DECODE);
        avuscInstanceCtl ctl{};
        int mode = -1;
        // The decoder gets the request's own header, so it works with the client's version, not
        // the reply version.
        vemHeader h = req.hdr;
        int ok = xdr_avuscInstanceCtl(&x, &ctl, &mode, &h);
        XDR_DESTROY(&x);
        if (!ok)
            return {{vemMessage(19, 18, {}, v)}};
        ScRestart &r = lastRestart_;
        // Clears the previous request's fields. A body that fails to decode returns earlier and
        // leaves the last record in place.
        r = ScRestart{};
        r.mode = mode;
        r.instanceId = ctl.instanceId != nullptr ? ctl.instanceId : "";
        r.serviceName = ctl.serviceName != nullptr ? ctl.serviceName : "";
        r.host = ctl.host != nullptr ? ctl.host : "";
        // -1 marks flags as not sent: in mode 2, or in mode 3 below version 5. Mode 3 at version 4
        // records -1, at version 5 the decoded flags.
        r.flags = mode == 2 || (mode == 3 && req.hdr.version < 5) ? -1 : ctl.flags;
        // Must follow the copies above, which still read the decoded strings.
        clearInstanceCtl(&ctl);
        int err = 0;
        // The checks come after the recording, so lastRestart also shows a refused request. An
        // unknown service takes precedence over an unknown instance.
        if (!r.serviceName.empty() && find(r.serviceName) == services_.end())
            err = 6;
        if (err == 0 && !r.instanceId.empty()) {
            bool known = false;
            // Searches the instances of all services, not just the named one: in the fixture,
            // instance "10" of HRZPOOL is accepted together with the name HRZHA1.
            for (const ScService &s : services_)
                for (const ScInstance &i : s.instances)
                    known = known || i.containerId == r.instanceId;
            if (!known)
                err = 24;
        }
        return {{vemMessage(19, err, {}, v)}};
    }
    default:
        // An unhandled code still gets a reply, numbered one above the request as elsewhere, so
        // the client isn't left waiting.
        return {{vemMessage(code + 1, 4, {}, v)}};
    }
}

} // namespace qzpeer
