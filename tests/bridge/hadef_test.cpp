// High-availability definitions: the text routines, which controller services are HA
// applications and what their records hold, the instances joined with the containers, and the
// service-definition template against golden files for both HA modes.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "bridge/hadef.h"
#include "bridge/hatext.h"
#include "bridge/haxml.h"

namespace
{

TEST(HaText, TrimUnquoteReplaceAndNumbers)
{
    // Only the ends are trimmed: the blank between x and y stays.
    char a[] = " \t x y \r\n";
    EXPECT_STREQ("x y", trim(a));
    // Two quotes in front and one behind: unquote strips whatever quotes stand at each end and
    // does not need a matching pair.
    char q[] = "\"\"quoted\"";
    EXPECT_STREQ("quoted", unquote(q));
    EXPECT_EQ(nullptr, trim(nullptr));
    EXPECT_EQ(nullptr, unquote(nullptr));

    // In memory a\b\c becomes a\\b\\c. A pass that looked again at its own output would find the
    // new backslashes and never finish.
    EXPECT_EQ("a\\\\b\\\\c", replace_all("a\\b\\c", "\\", "\\\\"));
    EXPECT_EQ("1,x=2", replace_first("x=1,x=2", "x=", ""));
    EXPECT_EQ("aXa", replace_all("aaa", "aa", "aX")); // no rescan of what was put in
    EXPECT_EQ("bbb", replace_all("bbb", "", "z"));    // an empty pattern replaces nothing
    EXPECT_EQ("none", replace_first("none", "x", "y"));

    struct NumberCase {
        const char *text;
        int number;
    };
    // The start of the text decides, not the whole of it: 12abc passes, x5 does not, and a leading
    // blank is allowed. 1e999 starts like a number but is past the range of a double, so it gives
    // 0.
    const NumberCase numbers[] = {{"12", 1},  {"1.5", 1}, {"12abc", 1}, {"-x", 1},   {" 5x", 1},
                                  {"abc", 0}, {"x5", 0},  {"", 0},      {"1e999", 0}};
    for (const NumberCase &c : numbers)
        EXPECT_EQ(c.number, is_number(c.text)) << c.text;

    char field[4];
    // Four bytes hold three characters and the closing zero, so abcdef is cut to abc.
    copy_field(field, sizeof field, "abcdef");
    EXPECT_STREQ("abc", field);
}

// A controller record built in memory, with the strings it points to.
struct Service {
    std::vector<std::string> env;
    // Pointers into the strings of env, rebuilt by get(); changing env afterwards leaves them
    // stale until get() runs again.
    std::vector<char *> envp;
    // The defaults make an acceptable primary and failover pair, so a test changes only what it is
    // about. The quotes and backslashes are there because the record must drop the former and
    // double the latter.
    std::string name = "svc", description = "\"described\"", command = "C:\\bin\\run.exe -x",
                stop = "C:\\bin\\stop.exe", user = "DOM\\user",
                consumer = "/managementservices/QZMMANAGEMENTSERVICES",
                requirement = "select('a' || 'b') order('b')";
    std::vector<std::string> deps;
    std::vector<char *> depp;
    vemActivitySpec spec{};
    avuscActivityDesc activity{};
    // Points at this object's own member. A copied Service would still point at the activity of
    // the one it was copied from, so pass it by reference.
    avuscActivityDesc *activities[1] = {&activity};
    vemAllocSpec alloc{};
    avuscNameList depList{};
    avuscDependHolder holder{};
    std::vector<avuscInstanceInfo> instances;
    // Backing store for the ids and hosts that instances points to; fill it completely before
    // taking pointers, as growth would move the strings.
    std::vector<std::string> instanceTexts;
    avuscServiceInfo info{};

    // Ties the members together into the controller's structure. Call it after the fields are set;
    // the result points into this object and lives only as long as it does. It may be called
    // again, as the join test does after fill().
    avuscServiceInfo *get()
    {
        // Cleared first so that a second call does not list the variables twice. The array's
        // address is taken only after the last push_back, since growing moves it.
        envp.clear();
        for (std::string &e : env)
            envp.push_back(e.data());
        spec.env = envp.data();
        spec.envCount = static_cast<int>(envp.size());
        spec.command = command.data();
        // An empty stop text stands for a service without a stop command, passed on as a null
        // pointer.
        spec.jobController = stop.empty() ? nullptr : stop.data();
        spec.controlWaitPeriod = 45;
        spec.executionUser = user.data();
        activity.spec = &spec;
        alloc.consumerId = consumer.data();
        alloc.resourceRequirement = requirement.data();
        info.def.name = name.data();
        info.def.description = description.data();
        info.def.alloc = &alloc;
        info.def.activityCount = 1;
        info.def.activities = activities;
        // Zero means the test did not choose a maximum; one set before the call is kept.
        if (info.def.maxInstances == 0)
            info.def.maxInstances = 1;
        info.state = 3;
        info.policy.maxRestarts = 4;
        info.policy.failoverInterval = 60;
        depp.clear();
        for (std::string &d : deps)
            depp.push_back(d.data());
        // Without deps the policy keeps the null dependencies pointer it got from info{}.
        if (!depp.empty()) {
            depList = {static_cast<int>(depp.size()), depp.data()};
            holder.list = &depList;
            info.policy.dependencies = &holder;
        }
        info.instanceCount = static_cast<int>(instances.size());
        info.instances = instances.empty() ? nullptr : instances.data();
        return &info;
    }
};

// Owns one record and frees it at the end of the scope. fill() must have run by then, because rec
// has no initial value of its own here and ha_def_init prepares it.
struct Filled {
    int result;
    ha_service_record rec;
    ~Filled() { ha_def_free(&rec); }
};

// The record's name is set before the conversion and borrows the service's string, so the Service
// must outlive the Filled. The tests declare the Service first, which makes it the last to be
// destroyed.
void fill(Service &s, int hrzOnly, Filled *f)
{
    ha_def_init(&f->rec);
    f->rec.name = s.name.c_str();
    f->result = ha_def_from_service(s.get(), &f->rec, hrzOnly);
}

TEST(HaDefinition, WhichServicesAreHaApplications)
{
    // An empty requirement keeps the default pair of Service, and mode counts only where result is
    // 1.
    struct Case {
        const char *what;
        std::vector<std::string> env;
        int maxInstances;
        std::string requirement;
        int hrzOnly;
        int result;
        int mode;
    };
    const std::string pool = "select('h1' || 'h2')";
    // In mode 1 the order clause has to name the second host of the select: the default, a and b
    // ordered by b, passes, while the same pair ordered by a is turned down.
    const Case cases[] = {
        {"plain service", {"X=1"}, 1, "", 0, 0, 0},
        {"HRZ without mode is mode 1", {"AVU_APP_TYPE=HRZ_HA"}, 1, "", 0, 1, 1},
        {"letter case ignored", {"avu_app_type=hrz_ha", "AVU_APP_HA_MODE=1"}, 1, "", 0, 1, 1},
        {"mode 1 with two instances", {"AVU_APP_TYPE=HRZ_HA", "AVU_APP_HA_MODE=1"}, 2, "", 0, 0, 0},
        {"mode 2 whatever its maximum",
         {"AVU_APP_TYPE=HRZ_HA", "AVU_APP_HA_MODE=2"},
         5,
         pool,
         0,
         1,
         2},
        {"both modes",
         {"AVU_APP_TYPE=HRZ_HA", "AVU_APP_HA_MODE=1", "AVU_APP_HA_MODE=2"},
         1,
         "",
         0,
         0,
         0},
        {"both kinds count as custom",
         {"AVU_APP_TYPE=HRZ_HA", "AVU_APP_TYPE=CUSTOM_HA"},
         1,
         "",
         0,
         1,
         0},
        {"custom, HRZ only", {"AVU_APP_TYPE=CUSTOM_HA"}, 1, "", 1, 0, 0},
        {"order names the other host",
         {"AVU_APP_TYPE=HRZ_HA"},
         1,
         "select('a' || 'b') order('a')",
         0,
         0,
         0},
        {"empty host", {"AVU_APP_TYPE=HRZ_HA"}, 1, "select('' || 'b') order('b')", 0, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Service s;
        s.env = c.env;
        s.info.def.maxInstances = c.maxInstances;
        if (!c.requirement.empty())
            s.requirement = c.requirement;
        Filled f;
        fill(s, c.hrzOnly, &f);
        EXPECT_EQ(c.result, f.result);
        if (c.result == 1) {
            EXPECT_EQ(c.mode, f.rec.haMode);
        }
    }

    // Everything here qualifies except the consumer, so the 0 can come only from that.
    Service wrongConsumer;
    wrongConsumer.env = {"AVU_APP_TYPE=HRZ_HA"};
    wrongConsumer.consumer = "/other";
    Filled f;
    fill(wrongConsumer, 0, &f);
    EXPECT_EQ(0, f.result);
}

TEST(HaDefinition, RecordFields)
{
    Service s;
    // Two version entries, the good one first: the overlong second one must not replace or clear
    // it.
    s.env = {"AVU_APP_TYPE=HRZ_HA", "AVU_SERVICE_VER=2.0", "AVU_APP_ERROR_MIGRATE=enabled",
             "AVU_SERVICE_VER=" + std::string(32, '1')};
    s.deps = {"one", "two"};
    Filled f;
    fill(s, 1, &f);
    ASSERT_EQ(1, f.result);
    const ha_service_record &r = f.rec;
    EXPECT_STREQ("2.0", r.version); // the 32-character one is left out
    EXPECT_STREQ("described", r.description);
    // The record holds each backslash twice: C:\bin\run.exe is stored as C:\\bin\\run.exe.
    EXPECT_STREQ("C:\\\\bin\\\\run.exe -x", r.startCommand);
    EXPECT_STREQ("C:\\\\bin\\\\stop.exe", r.stopCommand);
    EXPECT_STREQ("45", r.controlWaitPeriod);
    EXPECT_STREQ("DOM\\\\user", r.executionUser);
    EXPECT_STREQ("one,two", r.dependency);
    EXPECT_STREQ("60", r.failoverInterval);
    // The environment says enabled; the record stores its own word for it.
    EXPECT_STREQ("on", r.errorMigrate);
    // From the default requirement: the host named in order, b, is the failover host and the other
    // one is the primary.
    EXPECT_STREQ("a", r.primaryHost);
    EXPECT_STREQ("b", r.failoverHost);
    EXPECT_EQ(4, r.maxRestarts);
    EXPECT_EQ(3, r.state);

    // Texts beyond the record's fields are cut, never overflow them.
    Service big;
    // Mode 2 takes a host pool, so a select without an order clause is accepted.
    big.env = {"AVU_APP_TYPE=HRZ_HA", "AVU_APP_HA_MODE=2"};
    big.command = std::string(2000, 'c');
    big.user = std::string(100, 'u');
    std::string hosts;
    // The names host0 to host599 come to 4090 characters, and 599 commas make 4689, more than the
    // 4095 the pool field can hold.
    for (int i = 0; i < 600; i++)
        hosts += (i == 0 ? "'" : "||'") + std::string("host") + std::to_string(i) + "'";
    big.requirement = "select(" + hosts + ")";
    // Joined with commas these make 1289 characters, against the 255 that are kept.
    for (int i = 0; i < 100; i++)
        big.deps.push_back("dependency" + std::to_string(i));
    Filled g;
    fill(big, 0, &g);
    ASSERT_EQ(1, g.result);
    EXPECT_EQ(1023u, strlen(g.rec.startCommand));
    EXPECT_EQ(63u, strlen(g.rec.executionUser));
    EXPECT_EQ(255u, strlen(g.rec.dependency));
    EXPECT_LT(strlen(g.rec.hostPool), 4096u);
}

TEST(HaDefinition, RequirementShapes)
{
    char p[256];
    char fo[256];
    // Letter case is ignored when the order clause is matched: B finds b.
    EXPECT_EQ(1, ha_parse_failover_hosts("select('a' || 'b') order('B')", p, fo));
    EXPECT_STREQ("a", p);
    EXPECT_STREQ("b", fo);
    EXPECT_EQ(0, ha_parse_failover_hosts("select('a' || 'b')", p, fo));
    EXPECT_EQ(0, ha_parse_failover_hosts(nullptr, p, fo));
    // A field longer than its buffer is not read.
    const std::string longHost = "select('" + std::string(300, 'h') + "' || 'b') order('b')";
    EXPECT_EQ(0, ha_parse_failover_hosts(longHost.c_str(), p, fo));

    char pool[4096];
    EXPECT_EQ(1, ha_parse_host_pool("select('h1' || 'h2')", pool));
    EXPECT_STREQ("h1,h2", pool);
    EXPECT_EQ(1, ha_parse_host_pool("select('h1'||'h2'||'h3')", pool));
    EXPECT_STREQ("h1,h2,h3", pool);
    EXPECT_EQ(0, ha_parse_host_pool("order('x')", pool));
    // A failed parse leaves an empty text, not the list of the call before.
    EXPECT_STREQ("", pool);
    const std::string huge = "select(" + std::string(10000, 'h') + ")";
    EXPECT_EQ(1, ha_parse_host_pool(huge.c_str(), pool));
    EXPECT_EQ(4095u, strlen(pool));
}

TEST(HaDefinition, InstancesJoinedWithContainers)
{
    Service s;
    s.env = {"AVU_APP_TYPE=HRZ_HA"};
    // Id and host in turn for each instance.
    s.instanceTexts = {"9", "hosta", "10", "hostb", "77", "hostz"};
    s.instances = {{1, s.instanceTexts[0].data(), s.instanceTexts[1].data(), 0},
                   {1, s.instanceTexts[2].data(), s.instanceTexts[3].data(), 0},
                   {5, s.instanceTexts[4].data(), s.instanceTexts[5].data(), 0}};
    vemContainerInfo items[3] = {};
    // The containers stand in another order than the instances, and 100 begins with the id 10, so
    // only a comparison of whole ids pairs them rightly.
    std::string ids[3] = {"10", "9", "100"};
    std::string hosts[3] = {"hostb2", "hosta2", "hostc"};
    for (int i = 0; i < 3; i++) {
        items[i].id = ids[i].data();
        items[i].host = i == 1 ? nullptr : hosts[i].data();
        items[i].state = i == 0 ? 4 : 2;
        items[i].pid = 4000 + i;
        items[i].startTime = 1700000000LL + i;
    }
    vemContainerList containers{3, items};
    Filled f;
    fill(s, 0, &f);
    ASSERT_EQ(1, f.result);
    ASSERT_EQ(1, ha_join_instances(s.get(), &containers, &f.rec));
    ASSERT_EQ(3, f.rec.instanceCount);
    // After the join the states are 2, 4 and 5, and just one of them counts as running.
    EXPECT_EQ(1, f.rec.runningCount);
    const ha_instance_entry *e = f.rec.instances;
    // Instance 9 is matched with the second container, hence pid 4000 + 1 and start time
    // 1700000001.
    EXPECT_EQ(4001, e[0].pid);
    EXPECT_EQ(nullptr, e[0].host); // the container has none
    EXPECT_EQ(2, e[0].state);
    EXPECT_EQ(1700000001LL, e[0].startTime);
    EXPECT_STREQ("hostb2", e[1].host);
    EXPECT_EQ(4, e[1].state);
    // Not among the containers: the controller's values, pid 0, the epoch.
    EXPECT_STREQ("hostz", e[2].host);
    EXPECT_EQ(5, e[2].state);
    EXPECT_EQ(0, e[2].pid);
    EXPECT_EQ(0, e[2].startTime);
    EXPECT_EQ(0, ha_join_instances(nullptr, &containers, &f.rec));

    EXPECT_STREQ("STARTING", ha_app_status(1));
    EXPECT_STREQ("STARTING", ha_app_status(2));
    EXPECT_STREQ("UNKNOWN", ha_app_status(6));
    EXPECT_STREQ("HOLD", ha_instance_status(8));
    EXPECT_STREQ("UNKNOWN", ha_instance_status(-1));
}

std::string readGolden(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    std::string text = s.str();
    // golden() ends the file with a line break that the built text lacks, so line ends at the
    // close of the file are dropped. A built text that itself ended in one would never match.
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.pop_back();
    return text;
}

// QZ_WRITE_GOLDEN=1 rewrites the golden files from what the code makes.
std::string golden(const char *name, const std::string &made)
{
    // Under wine the tests are told where the fixtures are, as seen through drive Z:.
    const char *env = getenv("QZ_TEST_DATA_DIR");
    // The environment variable wins over the path compiled in; an empty one counts as unset.
    const std::string dir = env != nullptr && env[0] != '\0' ? env : QZ_TEST_DATA_DIR;
    const std::string path = dir + "/bridge/" + name;
    // Only the variable's presence is tested, so even 0 or an empty value rewrites the files. The
    // temporary stream closes at the end of the statement, before the file is read back, so the
    // comparison then checks the text against itself.
    if (getenv("QZ_WRITE_GOLDEN") != nullptr)
        std::ofstream(path, std::ios::binary) << made << "\n";
    return readGolden(path);
}

// A complete mode 1 set. Each test alters its own copy, so the golden text for failover depends on
// these values alone.
ha_xml_fields failoverFields()
{
    ha_xml_fields f{};
    f.serviceName = "HRZHA1";
    f.version = "2.0";
    f.description = "failover pair";
    f.primaryHost = "a";
    f.failoverHost = "b";
    f.failoverInterval = "45";
    // The text holds doubled backslashes, the form RecordFields expects in a record.
    f.startCommand = "C:\\\\hrz\\\\hrzd.exe -f";
    f.stopCommand = "hrzctl stop";
    f.controlWaitPeriod = "45";
    f.maxRestarts = "0";
    f.executionUser = "hrzadmin";
    f.dependency = "a, b";
    f.startTypeName = "AUTOMATIC";
    f.errorMigrate = "ENABLED";
    f.haMode = "1";
    f.hostPool = "";
    f.maxInstances = "1";
    return f;
}

TEST(HaTemplate, GoldenFilesForBothModes)
{
    const std::string failover = ha_build_service_xml(failoverFields());
    EXPECT_EQ(golden("ha_failover.xml", failover), failover);

    ha_xml_fields pool = failoverFields();
    pool.serviceName = "HRZPOOL";
    pool.haMode = "2";
    // The empty entry between h2 and h3 is deliberate: the golden file fixes what becomes of it.
    pool.hostPool = "h1,h2,,h3";
    pool.maxInstances = "0";
    pool.stopCommand = "";
    pool.dependency = "";
    pool.startTypeName = "MANUAL";
    pool.errorMigrate = "DISABLED";
    pool.maxRestarts = "7";
    const std::string made = ha_build_service_xml(pool);
    EXPECT_EQ(golden("ha_pool.xml", made), made);

    // A negative maximum is written as 1.
    pool.maxInstances = "-1";
    EXPECT_NE(std::string::npos,
              ha_build_service_xml(pool).find("<sc:MaxInstances>1</sc:MaxInstances>"));
}

TEST(HaTemplate, TemplateReplaceWorksInTheCallersGrowingBuffer)
{
    // The first call makes the buffer from the template; only the first occurrence changes.
    char *a = nullptr;
    // Replacing the placeholder with itself creates the buffer but leaves the text unchanged. The
    // macro takes both arguments by reference, so a is compared as it stands after the call.
    ASSERT_EQ(template_replace(&a, "@avu_service_name@", "@avu_service_name@"), a);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(0, strncmp(a, "<?xml version=\"1.0\" encoding=\"UTF-8\"?>", 38));
    // This removes the only occurrence, which is why the search two lines below finds nothing.
    ASSERT_EQ(template_replace(&a, "@avu_service_name@", "S1"), a);
    EXPECT_NE(nullptr, strstr(a, "ServiceName=\"S1\""));
    EXPECT_EQ(nullptr, strstr(a, "@avu_service_name@"));

    // Two builds side by side keep their own texts; a value far longer than the template fits.
    char *b = nullptr;
    const std::string longText(40000, 'd');
    ASSERT_NE(template_replace(&b, "@avu_service_desc@", longText.c_str()), nullptr);
    EXPECT_NE(nullptr, strstr(b, ("\"" + longText + "\"</sc:Description>").c_str()));
    // The long text went into b alone; a still has its own description placeholder.
    EXPECT_EQ(nullptr, strstr(a, "ddd"));
    EXPECT_NE(nullptr, strstr(a, "@avu_service_desc@"));

    // An absent placeholder leaves the text alone.
    const std::string before = b;
    ASSERT_EQ(template_replace(&b, "@no_such@", "x"), b);
    EXPECT_EQ(before, b);
    // Without a place to keep the buffer there is nothing to return.
    EXPECT_EQ(template_replace(nullptr, "@avu_service_desc@", "x"), nullptr);
    // The buffers belong to the caller and are released with free.
    free(a);
    free(b);
}

TEST(HaTemplate, ValuesAreEscapedAndSubstitutedOnce)
{
    ha_xml_fields f = failoverFields();
    // The value names another placeholder. Filling in one field after another over the same text
    // would replace it too; it has to come out as written.
    f.description = "a <b> & \"c\" @avu_resreq@";
    f.startCommand = "run --to=@avu_execuser@ </avu:Command><evil/>";
    f.dependency = "x<y";
    const std::string xml = ha_build_service_xml(f);
    EXPECT_NE(std::string::npos,
              xml.find("<sc:Description>\"a &lt;b&gt; &amp; &quot;c&quot; @avu_resreq@\"</"));
    EXPECT_NE(std::string::npos,
              xml.find("<avu:Command>run --to=@avu_execuser@ &lt;/avu:Command&gt;&lt;evil/&gt;"
                       "</avu:Command>"));
    EXPECT_NE(std::string::npos, xml.find(">x&lt;y</sc:Dependency>"));
    EXPECT_EQ(std::string::npos, xml.find("<evil/>"));

    // The job-control text brings its own placeholders: a stop command naming one stays text,
    // and a value spelling the at-sign's reference keeps its ampersand escaped.
    f.stopCommand = "stop @avu_controlwait@ &#64;";
    // The template's own wait placeholder becomes the duration PT45S, while the same name inside
    // the stop command stays as typed.
    f.controlWaitPeriod = "45";
    const std::string withStop = ha_build_service_xml(f);
    EXPECT_NE(
        std::string::npos,
        withStop.find("<avu:JobController>stop @avu_controlwait@ &amp;#64;</avu:JobController>"
                      "<avu:ControlWaitPeriod>PT45S</avu:ControlWaitPeriod>"));

    struct HostCase {
        const char *name;
        int valid;
    };
    // Quotes, blanks, brackets and bars could break out of the quoted name in a select expression,
    // and a comma would split a pool list. Bytes beyond ASCII are accepted, as in the UTF-8 name.
    const HostCase hosts[] = {
        {"host-1.example_x", 1}, {"h\xc3\xb6st", 1}, {"", 0},   {"a'b", 0}, {"a b", 0},
        {"a)||(b", 0},           {"a,b", 0},         {"<x>", 0}};
    for (const HostCase &c : hosts)
        EXPECT_EQ(c.valid, ha_valid_host_name(c.name)) << c.name;
    // One character more than a 256-byte host buffer can hold beside its closing zero.
    EXPECT_EQ(0, ha_valid_host_name(std::string(256, 'h').c_str()));
}

} // namespace
