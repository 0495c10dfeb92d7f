// The fake master batch daemon's job-information answers from a job fixture: records filled
// from the fixture and encoded by the library's codecs, the packets of one stream, and their
// registration on a fake daemon.
#include "tests/peers/fakejobs.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>

#include "base/wire/framing.h"
#include "batch/api/hostrec.h"
#include "batch/api/jobrec.h"
#include "batch/api/usagerec.h"

namespace qzpeer
{

namespace
{

// Job data moves through three stages here. load() parses a line-based fixture into a
// JobStreamData; the encode functions lay its values out in the library's records, whose pointers
// lead into local storage that must outlive the codec call; the reply builders then line the
// bodies up as packets. A stream is a head, one packet per job carrying the number of jobs still
// to come, and an empty packet as its end. The serve functions give the fake daemon the same
// version the bodies were encoded at, since the two have to agree.
constexpr size_t kFixedRoom = 4096;
// One encoded body must fit in this 1 MiB room; a larger one fails to encode and comes back empty.
constexpr size_t kEncodeRoom = 1 << 20;

// A job record whose texts and buffers live as long as it does: what the codecs encode.
class JobRecord
{
  public:
    // Fills reply from the job. Strings and lists are copied into members first, so the record
    // does not depend on the job once built.
    JobRecord(const FakeJob &job, JobForm form)
    {
        // The brief form overrides whatever type the fixture gave.
        reply.type = form == JobForm::Brief ? JOBINFO_TYPE_BRIEF : job.type;
        // Stops at the shorter of the two lists; counters the fixture leaves out stay 0.
        for (size_t i = 0; i < JOBINFO_COUNTERS && i < job.counters.size(); i++)
            reply.counter[i] = job.counters[i];
        joinJobId64(&reply.jobId, job.number, job.index);
        reply.groupText1 = text("");
        reply.groupText2 = text("");
        reply.status = job.status;
        reply.reasons = job.reasons;
        reply.subreasons = job.subreasons;
        reply.startTime = job.startTime;
        reply.endTime = job.endTime;
        reply.cpuTime = job.cpuTime;
        // The member copy gives the record a writable array of its own to point at.
        reasonTb_ = job.reasonTb;
        reply.numReasons = static_cast<int>(reasonTb_.size());
        reply.reasonTb = reasonTb_.data();
        reply.userId = job.userId;
        // A user name longer than the fixed array is cut, and the terminator always fits.
        snprintf(reply.user, sizeof reply.user, "%s", job.user.c_str());
        reply.numExHosts = static_cast<int>(job.exHosts.size());
        reply.exHosts = hostBuffers(job.exHosts, exHosts_);
        reply.numJobHosts = static_cast<int>(job.jobHosts.size());
        reply.jobHosts = hostBuffers(job.jobHosts, jobHosts_);
        fillSubmit(job);
        reply.exitStatus = job.exitStatus;
        reply.execUid = job.userId;
        reply.execHome = text(job.execHome);
        // Without an execution directory of its own the job reports its submission directory; the
        // execution user falls back to the submitting user in the same way.
        reply.execCwd = text(job.execCwd.empty() ? job.cwd : job.execCwd);
        reply.execUsername = text(job.execUser.empty() ? job.user : job.execUser);
        fillUsage(job);
        reply.priority = job.priority;
        // An empty message means no entry at all, so the count stays 0 and the pointer null.
        if (!job.message.empty()) {
            message_.text = text(job.message);
            message_.userId = job.userId;
            message_.userName = text(job.user);
            messages_.push_back(&message_);
            reply.numUserEntries = 1;
            reply.userEntries = messages_.data();
        }
        for (const std::string &n : job.indexNames)
            indexNames_.push_back(text(n));
        // The array pointer is taken only after the loop, because each push_back may move the
        // vector's storage.
        reply.numJobTexts = static_cast<int>(indexNames_.size());
        reply.jobTexts = indexNames_.empty() ? nullptr : indexNames_.data();
        reply.runTime = job.runTime;
        reply.reasonText = text(job.reasonText);
        reply.jobFloatA = -1.0f;
        reply.jobIntE = -1;
        reply.jobIntH = -1;
        reply.jobTextA = text("");
        reply.jobTextB = text("");
        reply.jobTextC = text("");
    }
    // A copy would have a reply still pointing into the first record's buffers.
    JobRecord(const JobRecord &) = delete;
    JobRecord &operator=(const JobRecord &) = delete;

    jobInfoReply reply{};

  private:
    // Keeps the string for the record's lifetime and returns its writable characters. The deque
    // matters: adding to its end leaves earlier strings in place, whereas a growing vector could
    // move short strings and break pointers already handed out.
    char *text(const std::string &t)
    {
        texts_.push_back(t);
        return texts_.back().data();
    }
    // Gives the text a zero-filled buffer of kFixedRoom bytes, whatever its length. Text beyond
    // 4095 characters is cut.
    char *buffer(const std::string &t)
    {
        buffers_.emplace_back(kFixedRoom, '\0');
        std::vector<char> &b = buffers_.back();
        snprintf(b.data(), b.size(), "%s", t.c_str());
        return b.data();
    }
    // Returns null for an empty list. The slots must be a member of this record and must not grow
    // after the call, since the returned pointer leads into them.
    char **hostBuffers(const std::vector<std::string> &names, std::vector<char *> &slots)
    {
        for (const std::string &n : names)
            slots.push_back(buffer(n));
        return slots.empty() ? nullptr : slots.data();
    }
    // Copies the resource usage and process lists, taking each array's address once that array is
    // complete.
    void fillUsage(const FakeJob &job)
    {
        jRusage &u = reply.runRusage;
        u.mem = job.usageMem;
        u.swap = job.usageSwap;
        u.utime = job.usageUtime;
        u.stime = job.usageStime;
        // All processes share the first process group given, or each stands for its own group when
        // there is none: pids 10,11 with pgids 10 give 10 and 10, without pgids 10 and 11.
        for (int pid : job.pids)
            pids_.push_back(pidInfo{pid, 1, job.pgids.empty() ? pid : job.pgids[0], job.number});
        u.npids = static_cast<int32_t>(pids_.size());
        u.pidInfo = pids_.empty() ? nullptr : pids_.data();
        pgids_ = job.pgids;
        u.npgids = static_cast<int32_t>(pgids_.size());
        u.pgid = pgids_.empty() ? nullptr : pgids_.data();
    }
    void fillSubmit(const FakeJob &job)
    {
        submitReq &s = reply.submit;
        // Every text starts as an empty string so that none reaches the codec as a null pointer.
        // The assignments below then replace those the fixture can set, so this loop has to run
        // first.
        for (char **f : {&s.resReq,        &s.dependCond,    &s.timeEvent,   &s.preExecCmd,
                         &s.mailUser,      &s.projectName,   &s.loginShell,  &s.schedHostType,
                         &s.userGroup,     &s.exceptList,    &s.rsvId,       &s.extsched,
                         &s.warningAction, &s.jobGroup,      &s.sla,         &s.licenseProject,
                         &s.app,           &s.apsString,     &s.postExecCmd, &s.requeueEValues,
                         &s.notifyCmd,     &s.jobDescription})
            *f = text("");
        s.jobName = text(job.name);
        s.queue = text(job.queue);
        s.command = text(job.command);
        s.jobGroup = text(job.jobGroup);
        s.projectName = text(job.project);
        s.app = text(job.app);
        s.userGroup = text(job.userGroup);
        s.resReq = text(job.resReq);
        s.options = job.options;
        s.numProcessors = job.minProcessors;
        s.maxNumProcessors = job.maxProcessors;
        for (const std::string &h : job.askedHosts)
            askedHosts_.push_back(text(h));
        s.numAskedHosts = static_cast<int>(askedHosts_.size());
        s.askedHosts = askedHosts_.empty() ? nullptr : askedHosts_.data();
        // The same default for fields that need a full-size buffer rather than a string of exact
        // length.
        for (char **f : {&s.hostSpec, &s.subHomeDir, &s.errFile, &s.inFileSpool, &s.commandSpool,
                         &s.chkpntDir, &s.jobFile})
            *f = buffer("");
        s.inFile = buffer(job.inFile);
        s.outFile = buffer(job.outFile);
        s.fromHost = buffer(job.fromHost);
        s.cwd = buffer(job.cwd);
        // Limits the fixture leaves out become -1: with limits=60,120 the first two are set and
        // the rest are -1. Extra values are ignored.
        for (size_t i = 0; i < QZB_RLIM_COUNT; i++)
            s.rLimits[i] = i < job.limits.size() ? job.limits[i] : -1;
        s.submitTime = job.submitTime;
        s.userPriority = -1;
        s.warningTimePeriod = -1;
        s.runtimeEstimation = -1;
        s.migThreshold = -1;
    }

    // The members from here on own what reply points to; changing one after construction may leave
    // those pointers stale.
    std::deque<std::string> texts_;
    std::deque<std::vector<char>> buffers_;
    std::vector<char *> exHosts_;
    std::vector<char *> jobHosts_;
    std::vector<int> reasonTb_;
    std::vector<pidInfo> pids_;
    std::vector<int32_t> pgids_;
    std::vector<char *> askedHosts_;
    jobUserEnt message_{};
    std::vector<jobUserEnt *> messages_;
    std::vector<char *> indexNames_;
};

// Runs one codec over the shared room and copies out the bytes it wrote. The codec must not call
// encodeBody() itself, as both would write to the same room.
std::vector<char> encodeBody(const std::function<int(XDR *, QZMHeader *)> &codec, int version)
{
    // One room per thread, reused: a stream of many jobs encodes them one after the other.
    thread_local std::vector<char> room(kEncodeRoom);
    XDR xdrs;
    xdrmem_create(&xdrs, room.data(), static_cast<uint32_t>(room.size()), XDR_ENCODE);
    QZMHeader hdr{};
    // The header is the only way the version reaches the codec.
    hdr.version = static_cast<uint8_t>(version);
    if (!codec(&xdrs, &hdr)) {
        // An empty body would read as the end of the stream: say why it is empty.
        fprintf(stderr, "fakejobs: a record does not encode at version %d\n", version);
        return {};
    }
    // The stream position is the encoded length; the rest of the room may hold bytes of an earlier
    // record.
    return std::vector<char>(room.begin(), room.begin() + XDR_GETPOS(&xdrs));
}

// Empty items are dropped, so "a,,b," gives a and b.
std::vector<std::string> splitList(const std::string &text)
{
    std::vector<std::string> out;
    std::stringstream in(text);
    std::string item;
    while (std::getline(in, item, ','))
        if (!item.empty())
            out.push_back(item);
    return out;
}

// An item that is not a number counts as 0, as atoi reads it: "3,x" gives 3 and 0.
std::vector<int> intList(const std::string &text)
{
    std::vector<int> out;
    for (const std::string &s : splitList(text))
        out.push_back(atoi(s.c_str()));
    return out;
}

// Fixture lines are split at white space, so a value writes its blanks as commas: sleep,60 becomes
// "sleep 60". Such a value therefore cannot contain a real comma.
std::string blanks(const std::string &commas)
{
    std::string out = commas;
    for (char &c : out)
        if (c == ',')
            c = ' ';
    return out;
}

// Sets the one field the key names and returns false for an unknown key, which makes the whole
// fixture fail to load. A key given twice keeps the later value.
bool setJobKey(FakeJob &job, const std::string &key, const std::string &value)
{
    // Built on every call because the setters capture this particular job by reference. The
    // options value is read with base 0, so 0x10 gives 16.
    const std::map<std::string, std::function<void(const std::string &)>> keys = {
        {"user", [&](const std::string &v) { job.user = v; }},
        {"uid", [&](const std::string &v) { job.userId = atoi(v.c_str()); }},
        {"status", [&](const std::string &v) { job.status = atoi(v.c_str()); }},
        {"reasons", [&](const std::string &v) { job.reasons = atoi(v.c_str()); }},
        {"subreasons", [&](const std::string &v) { job.subreasons = atoi(v.c_str()); }},
        {"pend", [&](const std::string &v) { job.reasonTb = intList(v); }},
        {"queue", [&](const std::string &v) { job.queue = v; }},
        {"name", [&](const std::string &v) { job.name = v; }},
        {"command", [&](const std::string &v) { job.command = blanks(v); }},
        {"from", [&](const std::string &v) { job.fromHost = v; }},
        {"cwd", [&](const std::string &v) { job.cwd = v; }},
        {"exhosts", [&](const std::string &v) { job.exHosts = splitList(v); }},
        {"jobhosts", [&](const std::string &v) { job.jobHosts = splitList(v); }},
        {"submit", [&](const std::string &v) { job.submitTime = atoll(v.c_str()); }},
        {"start", [&](const std::string &v) { job.startTime = atoll(v.c_str()); }},
        {"end", [&](const std::string &v) { job.endTime = atoll(v.c_str()); }},
        {"cpu", [&](const std::string &v) { job.cpuTime = strtof(v.c_str(), nullptr); }},
        {"exit", [&](const std::string &v) { job.exitStatus = atoi(v.c_str()); }},
        {"reasontext", [&](const std::string &v) { job.reasonText = blanks(v); }},
        {"limits", [&](const std::string &v) { job.limits = intList(v); }},
        {"mem", [&](const std::string &v) { job.usageMem = atoi(v.c_str()); }},
        {"swap", [&](const std::string &v) { job.usageSwap = atoi(v.c_str()); }},
        {"utime", [&](const std::string &v) { job.usageUtime = atoi(v.c_str()); }},
        {"stime", [&](const std::string &v) { job.usageStime = atoi(v.c_str()); }},
        {"pids", [&](const std::string &v) { job.pids = intList(v); }},
        {"pgids", [&](const std::string &v) { job.pgids = intList(v); }},
        {"type", [&](const std::string &v) { job.type = atoi(v.c_str()); }},
        {"priority", [&](const std::string &v) { job.priority = atoi(v.c_str()); }},
        {"counters", [&](const std::string &v) { job.counters = intList(v); }},
        {"options", [&](const std::string &v) { job.options = strtoul(v.c_str(), nullptr, 0); }},
        {"group", [&](const std::string &v) { job.jobGroup = v; }},
        {"project", [&](const std::string &v) { job.project = v; }},
        {"app", [&](const std::string &v) { job.app = v; }},
        {"ugroup", [&](const std::string &v) { job.userGroup = v; }},
        {"resreq", [&](const std::string &v) { job.resReq = blanks(v); }},
        {"infile", [&](const std::string &v) { job.inFile = v; }},
        {"outfile", [&](const std::string &v) { job.outFile = v; }},
        {"asked", [&](const std::string &v) { job.askedHosts = splitList(v); }},
        {"procs",
         [&](const std::string &v) {
             // One number serves as both bounds: procs=4 gives 4 and 4, procs=2,8 gives 2 and 8,
             // and an empty value gives 0 and 0.
             std::vector<int> p = intList(v);
             job.minProcessors = p.empty() ? 0 : p[0];
             job.maxProcessors = p.size() > 1 ? p[1] : job.minProcessors;
         }},
        {"exechome", [&](const std::string &v) { job.execHome = v; }},
        {"execuser", [&](const std::string &v) { job.execUser = v; }},
        {"execcwd", [&](const std::string &v) { job.execCwd = v; }},
        {"message", [&](const std::string &v) { job.message = blanks(v); }},
        {"lnames", [&](const std::string &v) { job.indexNames = splitList(v); }},
        {"runtime", [&](const std::string &v) { job.runTime = atoi(v.c_str()); }},
    };
    auto it = keys.find(key);
    if (it == keys.end())
        return false;
    it->second(value);
    return true;
}

// "NUMBER" or "NUMBER[INDEX]".
bool parseJobId(const std::string &text, FakeJob &job)
{
    char tail = '\0';
    // For 12[3] all three conversions succeed: number 12, index 3 and the closing bracket in tail.
    if (sscanf(text.c_str(), "%d[%d%c", &job.number, &job.index, &tail) == 3 && tail == ']')
        return true;
    // The failed attempt may already have stored an index, so it is cleared. The extra %c catches
    // trailing text: 12 converts one item and passes, 12x converts two and is rejected.
    job.index = 0;
    return sscanf(text.c_str(), "%d%c", &job.number, &tail) == 1;
}

// "KEY=VALUE code=N".
bool parseRefusal(JobStreamData &data, std::stringstream &in)
{
    std::string what;
    std::string code;
    // Both words are required, the second starting with code= and the first holding an equals
    // sign.
    if (!(in >> what >> code) || code.rfind("code=", 0) != 0 || what.find('=') == std::string::npos)
        return false;
    size_t eq = what.find('=');
    // From "user=bob code=7" this keeps user, bob and 7; the offset 5 skips "code=". The split is
    // at the first equals sign, so the value may contain others.
    data.refusals.push_back(
        FakeRefusal{what.substr(0, eq), what.substr(eq + 1), atoi(code.c_str() + 5)});
    return true;
}

// Parses one fixture line into data. Blank lines and lines starting with # count as success; false
// means the line is malformed or of an unknown kind, and load() then gives up.
bool parseLine(JobStreamData &data, const std::string &line)
{
    std::stringstream in(line);
    std::string kind;
    if (!(in >> kind) || kind[0] == '#')
        return true;
    std::string word;
    if (kind == "version")
        return static_cast<bool>(in >> data.version);
    // These three kinds differ only in the list they add to, so one loop pairs each word with its
    // list.
    for (auto [name, list] : {std::pair{"host", &data.hosts}, std::pair{"user", &data.users},
                              std::pair{"queue", &data.queues}}) {
        if (kind != name)
            continue;
        if (!(in >> word))
            return false;
        list->push_back(word);
        return true;
    }
    if (kind == "refuse")
        return parseRefusal(data, in);
    if (kind != "group" && kind != "job" && kind != "bulk")
        return false;
    if (!(in >> word))
        return false;
    FakeGroup group;
    FakeJob job;
    // Stays 1 for a plain job. A bulk line gives the count and then the first number: "bulk 3 100
    // user=bob" makes jobs 100, 101 and 102, alike in all else.
    int count = 1;
    if (kind == "group")
        group.name = word;
    else if (kind == "bulk" ? !(std::stringstream(word) >> count) || !(in >> job.number)
                            : !parseJobId(word, job))
        return false;
    while (in >> word) {
        // Only the first equals sign separates key from value, so a resource requirement may
        // contain more of them.
        size_t eq = word.find('=');
        if (eq == std::string::npos)
            return false;
        std::string key = word.substr(0, eq);
        std::string value = word.substr(eq + 1);
        if (kind != "group") {
            if (!setJobKey(job, key, value))
                return false;
        } else if (key == "kind") {
            group.kind = atoi(value.c_str());
        } else if (key == "members") {
            group.members = value == "-" ? "-" : blanks(value);
        } else {
            return false;
        }
    }
    if (kind == "group") {
        data.groups.push_back(group);
        return true;
    }
    // Each pass stores a copy and then moves the number on. A count of zero or less adds no job
    // and is still accepted.
    for (int i = 0; i < count; i++, job.number++)
        data.jobs.push_back(job);
    return true;
}

// Wraps a body as a reply with code 0; reserved carries the number of jobs that follow.
BatchReply packet(std::vector<char> body, int reserved = 0)
{
    BatchReply r;
    r.reserved = reserved;
    r.body = std::move(body);
    return r;
}

} // namespace

bool JobStreamData::load(const std::string &path)
{
    std::ifstream in(path);
    if (!in)
        return false;
    // Parsed into a fresh object and moved over only at the end. A failed load leaves the current
    // data untouched, and a good one keeps nothing from before.
    JobStreamData data;
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (!parseLine(data, line))
            return false;
    }
    *this = std::move(data);
    return true;
}

// Encodes the stream's first packet: job ids, host names and, on request, the groups. The local
// containers own everything the record points to and live until the encoding is done.
std::vector<char> encodeJobHead(const JobStreamData &data, int version, bool withGroups)
{
    std::vector<jobId64> ids;
    for (const FakeJob &j : data.jobs) {
        jobId64 id = 0;
        joinJobId64(&id, j.number, j.index);
        ids.push_back(id);
    }
    // Pads the id list when the fixture announces more jobs than it holds: 2 jobs with 4 announced
    // add 900001 and 900002. The head then promises jobs that the stream does not send.
    for (int n = 1; static_cast<int>(ids.size()) < data.announcedJobs; n++) {
        jobId64 id = 0;
        joinJobId64(&id, 900000 + n, 0);
        ids.push_back(id);
    }
    std::deque<std::vector<char>> hostRoom;
    std::vector<char *> hosts;
    for (const std::string &h : data.hosts) {
        // Each host gets a zero-filled buffer of exactly JOBINFO_HOST_SIZE bytes, and a longer
        // name is cut. The deque keeps earlier buffers in place as it grows.
        hostRoom.emplace_back(JOBINFO_HOST_SIZE, '\0');
        snprintf(hostRoom.back().data(), JOBINFO_HOST_SIZE, "%s", h.c_str());
        hosts.push_back(hostRoom.back().data());
    }
    jobInfoHead head{};
    head.numJobs = static_cast<int>(ids.size());
    head.jobIds = ids.data();
    head.numHosts = static_cast<int>(hosts.size());
    head.hostNames = hosts.data();
    // A deque again, because the entries hold pointers to these strings while more are added.
    std::deque<std::string> texts;
    std::vector<groupInfoEnt> ents;
    for (const FakeGroup &g : data.groups) {
        groupInfoEnt e{};
        texts.push_back(g.name);
        e.groupName = texts.back().data();
        texts.push_back(g.members);
        e.memberList = texts.back().data();
        texts.push_back("");
        e.administrators = texts.back().data();
        e.groupKind = g.kind;
        ents.push_back(e);
    }
    // Built after the loop, when the entry array can no longer move.
    groupInfoReply groups{static_cast<int32_t>(ents.size()), ents.data()};
    return encodeBody(
        [&](XDR *x, QZMHeader *h) {
            // The choice of codec decides the layout: the head alone, or head and groups as one
            // record.
            if (!withGroups)
                return xdr_jobInfoHead(x, &head, h);
            jobInfoHeadGroups rec{&head, &groups};
            return xdr_jobInfoHeadGroups(x, &rec, h);
        },
        version);
}

std::vector<char> encodeJob(const FakeJob &job, JobForm form, int version)
{
    // Must stay alive until encodeBody() returns, as the codec follows pointers into it.
    JobRecord rec(job, form);
    return encodeBody([&](XDR *x, QZMHeader *h) { return xdr_jobInfoReply(x, &rec.reply, h); },
                      version);
}

// Encodes the fields that rows asks for. The record is filled completely in the full form, and the
// query codec gets it together with the row list.
std::vector<char> encodeJobFields(const FakeJob &job, const std::vector<int> &rows, int version)
{
    JobRecord rec(job, JobForm::Full);
    jobInfoQueryReply q{static_cast<int>(rows.size()), rows.data(), &rec.reply};
    return encodeBody([&](XDR *x, QZMHeader *h) { return xdr_jobInfoQueryReply(x, &q, h); },
                      version);
}

std::vector<char> encodeJobUsage(const std::vector<FakeJob> &jobs, int version)
{
    // Sized up front so that the addresses stored in ptrs stay valid; growing the vector inside
    // the loop could move the entries.
    std::vector<jobUsageEnt> ents(jobs.size());
    std::vector<jobUsageEnt *> ptrs;
    for (size_t i = 0; i < jobs.size(); i++) {
        joinJobId64(&ents[i].jobId, jobs[i].number, jobs[i].index);
        // The fixture has no sampling time of its own, so the start time stands in for it.
        ents[i].usageTime = jobs[i].startTime;
        ents[i].rusage.mem = jobs[i].usageMem;
        ents[i].rusage.swap = jobs[i].usageSwap;
        ents[i].rusage.utime = jobs[i].usageUtime;
        ents[i].rusage.stime = jobs[i].usageStime;
        ptrs.push_back(&ents[i]);
    }
    jobUsageReply reply{static_cast<int>(ptrs.size()), ptrs.data()};
    return encodeBody([&](XDR *x, QZMHeader *h) { return xdr_jobUsageReply(x, &reply, h); },
                      version);
}

std::vector<BatchReply> jobStreamReplies(const JobStreamData &data, JobForm form, int version)
{
    std::vector<BatchReply> out;
    // Two more than the jobs, for the head and the closing empty packet.
    out.reserve(data.jobs.size() + 2);
    out.push_back(packet(encodeJobHead(data, version, false)));
    int left = static_cast<int>(data.jobs.size());
    for (const FakeJob &j : data.jobs)
        out.push_back(packet(encodeJob(j, form, version), --left));
    // The empty body marks the end of the stream, so no job before it may encode to nothing.
    out.push_back(packet({}));
    return out;
}

// The same packet order and countdown as jobStreamReplies(), with each job reduced to the
// requested rows and the head able to carry the groups.
std::vector<BatchReply> jobFieldReplies(const JobStreamData &data, const std::vector<int> &rows,
                                        int version, bool withGroups)
{
    std::vector<BatchReply> out;
    out.push_back(packet(encodeJobHead(data, version, withGroups)));
    int left = static_cast<int>(data.jobs.size());
    for (const FakeJob &j : data.jobs)
        out.push_back(packet(encodeJobFields(j, rows, version), --left));
    out.push_back(packet({}));
    return out;
}

void serveJobStream(FakeBatchd &query, const JobStreamData &data, JobForm form)
{
    // The version applies to every reply of this fake, so serving a second data set with another
    // version also changes the headers of replies already set.
    query.setVersion(data.version);
    query.setReplies(kJobInfo, jobStreamReplies(data, form, data.version));
}

void serveJobFields(FakeBatchd &query, const JobStreamData &data, const std::vector<int> &rows,
                    bool withGroups)
{
    query.setVersion(data.version);
    // Registered under its own request code, so it can stand beside a stream set by
    // serveJobStream() on the same fake.
    query.setReplies(kJobInfoFields, jobFieldReplies(data, rows, data.version, withGroups));
}

void serveJobUsage(FakeBatchd &mbd, const JobStreamData &data)
{
    mbd.setVersion(data.version);
    // Usage for all jobs travels in one reply, without the head, countdown or end packet of a
    // stream.
    mbd.setReply(kJobUsage, 0, encodeJobUsage(data.jobs, data.version));
}

void refuseQueries(FakeBatchd &query, int times, int code)
{
    // Here code is the request code to refuse, while the answer is kQueryLimit. The fault takes
    // precedence over replies already set; once its uses are spent those replies are served again.
    query.fault(BatchFault::ReplyCode, times, kQueryLimit, code);
}

} // namespace qzpeer
