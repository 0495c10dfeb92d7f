// The Host section: the header and its columns, thresholds, resources, run windows, host names
// and the load-index columns.
#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <string>
#include <vector>

#include "base/conf/hostsection.h"
#include "base/conf/resmap.h"
#include "cluster_fixture.h"

namespace
{

using Strings = std::vector<std::string>;

// Feeds the text of a section straight to do_Hosts instead of going through the whole file reader,
// so a test sees the section's own return value: 1 when it was read, 0 when it was refused. The
// hosts it stored are then looked up through clusterConf_().
class HostSection : public ClusterTest
{
  protected:
    // do_Hosts over text that follows a "Begin Host" line, with no host stored before.
    int readSection(const std::string &text)
    {
        // An empty file reads without failure and leaves no hosts behind, which gives do_Hosts a
        // fresh start. Its messages are cleared so that tests counting messages see only those of
        // the section itself.
        EXPECT_NE(readText(""), nullptr);
        messages().clear();
        path_ = write("hosts.section", text);
        FILE *fp = fopen(path_.c_str(), "r");
        EXPECT_NE(fp, nullptr);
        int lineNo = 0;
        const int read = do_Hosts(fp, path_.c_str(), &lineNo, shared_->info);
        fclose(fp);
        return read;
    }
    // Puts the path of the last section into an expected message, so it has to be called after
    // readSection has set path_. A format without %s is returned unchanged, while a literal
    // percent sign would have to be doubled.
    std::string at(const char *fmt) const
    {
        char text[1024];
        snprintf(text, sizeof text, fmt, path_.c_str());
        return text;
    }
};

TEST_F(HostSection, ThresholdsByColumn)
{
    ClusterConf *conf = readData("thresholds.cluster");
    ASSERT_NE(conf, nullptr) << all();
    ASSERT_EQ(conf->hostCount, 2);
    // An index without a threshold gets the infinity that its load can't pass: plus infinity where
    // a higher value is worse, minus infinity where a lower one is. Against a mem threshold of 100
    // on the first host, the second keeps minus infinity.
    const float inf = QZ_INFINIT_LOAD;
    // r15s r1m r15m ut pg io ls it tmp swp mem, then gpuload (decreasing).
    const std::vector<float> a = {inf, inf, inf, 0.8f, inf, inf, inf, -inf, -inf, -inf, 100, -inf};
    const std::vector<float> b = {inf, 3.5f, inf, 0.5f, inf, inf, inf, -inf, -inf, -inf, -inf, 2};
    for (const auto &[h, expected] :
         {std::make_pair(&conf->hosts[0], a), std::make_pair(&conf->hosts[1], b)}) {
        SCOPED_TRACE(h->hostName);
        // The eleven built-in indices plus gpuload make 12. This has to stop the test on a
        // mismatch, because the next line copies 12 floats from a bare pointer.
        ASSERT_EQ(h->thresholdCount, 12);
        EXPECT_EQ(std::vector<float>(h->thresholds, h->thresholds + 12), expected);
        EXPECT_EQ(h->nDisks, INT_MAX);
        EXPECT_EQ(h->isServer, 1);
        EXPECT_EQ(h->rexPriority, 0);
        EXPECT_STREQ(h->hostModel, "fast");
        EXPECT_STREQ(h->hostType, "LINUX");
        EXPECT_EQ(h->windows, nullptr);
    }
    EXPECT_EQ(
        count(LOG_INFO, "do_Hosts: " + path_ +
                            "(4): value for threshold ut <80.00> is greater than 1, assumming "
                            "< 80.0%>"),
        1)
        << all();
    EXPECT_FALSE(confWarning());
}

TEST_F(HostSection, HeaderDecidesTheSection)
{
    // A bad keyword line makes the result 0 and loses the section. Once the keyword line is
    // accepted the result is 1, even if a row has too few values or the end of the section is
    // missing. The last case has to stay last, since the checks after the loop look at the host it
    // stored.
    struct Case {
        const char *text;
        int read;
        int level;
        const char *message;
    } cases[] = {
        {"HOSTNAME TYPE RESOURCES\nhosta LINUX ()\nEnd Host\n", 0, LOG_ERR,
         "do_Hosts: %s(1): keyword line: key MODEL is missing in section host, ignoring section"},
        {"HOSTNAME MODEL TYPE\nhosta fast LINUX\nEnd Host\n", 0, LOG_ERR,
         "key RESOURCES is missing in section host"},
        {"HOSTNAME MODEL TYPE RESOURCES NOSUCH\nEnd Host\n", 0, LOG_ERR,
         "do_Hosts: %s(1): keyword line format error for section host, ignoring section"},
        {"HOSTNAME = hosta\nEnd Host\n", 0, LOG_ERR,
         "do_Hosts: File %s at line 1: Horizontal host section not implemented yet; use vertical "
         "format; section ignored"},
        {"End Host\n", 0, LOG_ERR, "do_Hosts: %s(1): empty host section"},
        {"", 0, LOG_ERR, "do_Hosts: %s(0): Premature EOF in section host"},
        {"HOSTNAME MODEL TYPE RESOURCES\nhosta fast LINUX ()\n", 1, LOG_ERR,
         "do_Hosts: %s(2): Premature EOF in section host"},
        {"HOSTNAME MODEL TYPE RESOURCES\nhosta fast\nhostb fast LINUX ()\nEnd Host\n", 1, LOG_ERR,
         "do_Hosts: %s(2): values do not match keys for section host, ignoring line"},
        {"hostname model type resources r server\nhosta fast LINUX () 1 0\nEnd Host\n", 1,
         LOG_WARNING,
         "do_Hosts: %s(1): keyword line: conflicting keyword definition: you cannot define both "
         "'R' and 'SERVER'. 'R' ignored"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        // The section is read before the message is built, because at() needs the path that this
        // call sets.
        EXPECT_EQ(readSection(c.text), c.read);
        EXPECT_TRUE(logged(c.level, at(c.message))) << all();
        EXPECT_TRUE(confWarning());
    }
    // SERVER won over R above.
    ASSERT_EQ(clusterConf_()->hostCount, 1);
    // The row gives 1 for R and 0 for SERVER, so a 0 here can only have come from SERVER. Keyword
    // names in lower case are accepted too.
    EXPECT_EQ(clusterConf_()->hosts[0].isServer, 0);
}

TEST_F(HostSection, SmallColumns)
{
    // A dash under ND or R is stored as 0, which differs from the INT_MAX and 1 expected in
    // ThresholdsByColumn. A negative REXPRI is taken as it is, and none of this logs a message at
    // any level.
    ASSERT_EQ(readSection("HOSTNAME MODEL TYPE ND REXPRI R RESOURCES\n"
                          "hosta fast LINUX 3 -5 0 ()\n"
                          "hostb fast LINUX - - - ()\n"
                          "End Host\n"),
              1);
    const ClusterConf *conf = clusterConf_();
    ASSERT_EQ(conf->hostCount, 2);
    EXPECT_EQ(conf->hosts[0].nDisks, 3);
    EXPECT_EQ(conf->hosts[0].rexPriority, -5);
    EXPECT_EQ(conf->hosts[0].isServer, 0);
    EXPECT_EQ(conf->hosts[1].nDisks, 0);
    EXPECT_EQ(conf->hosts[1].isServer, 0);
    EXPECT_EQ(messages().size(), 0u) << all();
}

TEST_F(HostSection, HostNames)
{
    // This name has QZ_CLUSTER_HOST_SIZE characters, one more than fits beside the terminating
    // null. Without its first character it is the longest name that fits. Both are made known
    // hosts, so that the first is refused for its length and not as an unknown name like nosuch.
    const std::string longName(QZ_CLUSTER_HOST_SIZE, 'n');
    knownHosts().insert(longName);
    knownHosts().insert(longName.substr(1));
    ASSERT_EQ(readSection("HOSTNAME MODEL TYPE RESOURCES\n"
                          "hosta fast LINUX ()\n"
                          "hosta.corp fast LINUX ()\n"
                          "VM-01 fast LINUX (vnode)\n"
                          "nosuch fast LINUX ()\n" +
                          longName + " fast LINUX ()\n" + longName.substr(1) +
                          " fast LINUX ()\n"
                          "End Host\n"),
              1);
    const ClusterConf *conf = clusterConf_();
    Strings names;
    for (int i = 0; i < conf->hostCount; i++)
        names.emplace_back(conf->hosts[i].hostName);
    EXPECT_EQ(names, (Strings{"hosta", "VM-01", longName.substr(1)}));
    EXPECT_TRUE(logged(LOG_WARNING,
                       at("addHost: %s(3): host <hosta> redefined, using previous definition")))
        << all();
    EXPECT_TRUE(logged(LOG_ERR, at("do_Hosts: %s(5): Invalid hostname nosuch in section host. "
                                   "Ignoring host")));
    EXPECT_TRUE(logged(LOG_ERR, at("do_Hosts: %s(6): too long host name, ignored.")));
}

// A host is the same as one added before when their names match in any case up to where the
// shorter one ends at a dot; names that differ inside their domains are different hosts.
TEST_F(HostSection, RedefinedHostsByNameWithoutDomain)
{
    ASSERT_NE(readText(""), nullptr);
    messages().clear();
    // The cases build on each other, because a name is compared with those added so far. For
    // example node1.x.z is refused since node1.x ends at one of its dots, while node is added
    // because node1.x goes on with a digit. Refused names aren't stored: had node1 been, the later
    // "node1." would be a duplicate.
    struct Case {
        const char *name;
        bool added;
    } cases[] = {
        {"hosta.corp", true}, {"hosta", false},     {"node1.x", true},   {"node1.y", true},
        {"node1", false},     {"node1.x.z", false}, {"NODE1.Y", false},  {"node", true},
        {"nodes.x", true},    {"node1.", true},     {"node1.x.", false}, {"NODE", false},
    };
    Strings expected;
    int line = 0;
    for (const Case &c : cases) {
        // Messages aren't cleared between cases, so a line number of its own keeps a case from
        // matching the warning of an earlier one.
        line++;
        HostConf host;
        clearHostConf_(&host);
        snprintf(host.hostName, sizeof host.hostName, "%s", c.name);
        host.hostModel = strdup("fast");
        EXPECT_EQ(addHost(&host, "f", &line), c.added ? 1 : 0) << c.name;
        const std::string text = "addHost: f(" + std::to_string(line) + "): host <" + c.name +
                                 "> redefined, using previous definition";
        // Checks both directions: a refused name must be warned about, and an added one must not
        // be.
        EXPECT_EQ(logged(LOG_WARNING, text), !c.added) << text << "\n" << all();
        if (c.added)
            expected.emplace_back(c.name);
    }
    const ClusterConf *conf = clusterConf_();
    Strings names;
    for (int i = 0; i < conf->hostCount; i++) {
        names.emplace_back(conf->hosts[i].hostName);
        EXPECT_STREQ(conf->hosts[i].hostModel, "fast");
    }
    EXPECT_EQ(names, expected);
}

// Hosts past many growths of the host array keep their records and order; a host read again
// after the section is read anew is no duplicate of the earlier reading.
TEST_F(HostSection, ManyHostsKeepTheirOrder)
{
    const int n = 3000;
    std::string text = "HOSTNAME MODEL TYPE ND RESOURCES\n";
    // The index is stored as ND too, so a record that ended up under another host's name would
    // show. Names such as h1.rack and h10.rack don't clash, because h1 is followed by a digit in
    // the second and not by a dot.
    for (int i = 0; i < n; i++) {
        const std::string name = "h" + std::to_string(i) + ".rack";
        knownHosts().insert(name);
        text += name + " fast LINUX " + std::to_string(i) + " ()\n";
    }
    // The short h7 matches h7.rack up to its dot, which makes it the one duplicate in the section.
    text += "h7 fast LINUX 1 ()\nEnd Host\n";
    knownHosts().insert("h7");
    for (int round = 0; round < 2; round++) {
        ASSERT_EQ(readSection(text), 1);
        const ClusterConf *conf = clusterConf_();
        ASSERT_EQ(conf->hostCount, n);
        for (int i = 0; i < n; i++) {
            ASSERT_EQ(conf->hosts[i].hostName, "h" + std::to_string(i) + ".rack");
            ASSERT_EQ(conf->hosts[i].nDisks, i);
        }
        // One warning in the second round as well: if names of the first reading were still
        // remembered, the 3000 hosts would be reported as redefined too.
        EXPECT_EQ(count(LOG_WARNING, "redefined"), 1) << all();
    }
}

TEST_F(HostSection, ResourcesOfAHost)
{
    ClusterConf *conf = readData("host_resources.cluster");
    ASSERT_NE(conf, nullptr) << all();
    ASSERT_EQ(conf->hostCount, 1);
    // A negated boolean resource keeps its exclamation mark in the host's list. A resource with a
    // value, like scratch, goes to the resource map instead, as an instance located on this host.
    EXPECT_EQ(strings(conf->hosts[0].resources, conf->hosts[0].nRes),
              (Strings{"linux", "!bigmem"}));
    ASSERT_EQ(conf->shareResCount, 1);
    EXPECT_STREQ(conf->shareRes[0].resName, "scratch");
    EXPECT_EQ(instances(conf->shareRes[0]), Strings{"4@hosta"});
    EXPECT_EQ(res("scratch").flags & RES_BY_LOCATION, RES_BY_LOCATION);
    EXPECT_TRUE(logged(LOG_ERR, "checkAndAddResourceMap(): " + path_ +
                                    "(4): Resource name <nfs> is  not defined; ignoring line"))
        << all();
    EXPECT_TRUE(logged(LOG_ERR, "do_Hosts: " + path_ +
                                    "(4): Resource <linux> multiply specified for host hosta in "
                                    "section host. Ignored."));

    // Five resources, five different refusals, and the row still counts. Only the value of linux
    // is dropped, so the resource itself stays. With a value behind it, !scratch is looked up with
    // its exclamation mark and so isn't found.
    ASSERT_EQ(readSection("HOSTNAME MODEL TYPE RESOURCES\n"
                          "hosta fast LINUX (linux=yes mem=4 scratch=a@b licenses !scratch=2)\n"
                          "End Host\n"),
              1);
    conf = clusterConf_();
    EXPECT_EQ(strings(conf->hosts[0].resources, conf->hosts[0].nRes), Strings{"linux"});
    EXPECT_EQ(conf->shareResCount, 0);
    for (const std::string &text :
         {at("do_Hosts: %s(2): boolean resource <linux> cannot have value <yes>; ignoring the "
             "value"),
          at("checkAndAddResourceMap(): %s(2): Built-in resource mem can't be redefined as shared "
             "resource here. Ignoring line"),
          at("do_Hosts: %s(2): character \"@\", \"[\", and \"]\" are not allowed in <a@b> of "
             "resource <scratch>; ignoring the resource"),
          at("addResourceMap: %s(2): Value must be defined for static resource; ignoring resource "
             "<licenses>, instance <[hosta]>"),
          at("Resource name <!scratch> is  not defined")})
        EXPECT_TRUE(logged(LOG_ERR, text)) << text << "\n" << all();
}

TEST_F(HostSection, RunWindowsKeptAndDropped)
{
    // Both ends of a window need the same number of fields. 1:0-5:0:0 has two on one side and
    // three on the other, so it is dropped, and the remaining windows are joined by a single space
    // in their order. A dash means no windows and leaves a null pointer.
    ASSERT_EQ(readSection("HOSTNAME  MODEL  TYPE   RESOURCES  RUNWINDOW\n"
                          "hosta     fast   LINUX  ()  (8:00-18:00 1:0-5:0:0 6:8:00-7:2:30)\n"
                          "hostc     fast   LINUX  ()         -\n"
                          "End Host\n"),
              1)
        << all();
    const ClusterConf *conf = clusterConf_();
    ASSERT_EQ(conf->hostCount, 2);
    EXPECT_STREQ(conf->hosts[0].windows, "8:00-18:00 6:8:00-7:2:30");
    EXPECT_STREQ(conf->hosts[1].hostName, "hostc");
    EXPECT_EQ(conf->hosts[1].windows, nullptr);
    EXPECT_TRUE(logged(LOG_ERR, "Ambiguous time in Host"));
    EXPECT_TRUE(logged(LOG_ERR, at("File %s section Host at line 2: Bad time expression "
                                   "<1:0-5:0:0>; ignored.")))
        << all();
}

// A host whose run windows are all bad refuses the whole section, as the cluster's daemons
// refuse it: the file is not read, rather than shown with the host open around the clock.
TEST_F(HostSection, NoValidRunWindowRefusesTheSection)
{
    ClusterConf *conf = readData("runwindows.cluster");
    EXPECT_EQ(conf, nullptr);
    EXPECT_EQ(count(LOG_ERR, "Bad time expression in Host"), 2) << all();
    // The expected text comes from qz_sysmsg(), which describes the current qzerrno, so the code
    // is set here by hand. This has to follow the read above, which may change qzerrno itself.
    qzerrno = QZE_CONF_SYNTAX;
    const std::string failed = "do_Hosts: validWindow() failed. " + std::string(qz_sysmsg()) + ".";
    EXPECT_TRUE(logged(LOG_ERR, failed)) << failed << "\n" << all();

    // Both windows of hostb are bad: 25 is no hour and 9 has no end. The valid hosta before it and
    // hostc after it don't save the section.
    ASSERT_EQ(readSection("HOSTNAME MODEL TYPE RESOURCES RUNWINDOW\n"
                          "hosta fast LINUX () (8:00-18:00)\n"
                          "hostb fast LINUX () (25:00-3:00 9)\n"
                          "hostc fast LINUX () -\n"
                          "End Host\n"),
              0);
    // The logged text is still that of the syntax error, but the code left for the caller is
    // QZE_NO_MEM.
    EXPECT_EQ(qzerrno, QZE_NO_MEM);
    EXPECT_TRUE(logged(LOG_ERR, failed)) << all();
    EXPECT_FALSE(logged(LOG_ERR, "ignoring host"));
}

TEST_F(HostSection, LoadIndexColumns)
{
    // Only b and d are both numeric and dynamic, so only they become columns. The static a and the
    // string c are passed over, and the third slot, with no index left for it, gets an empty key.
    resItemInfo rows[4] = {{"a", "", RES_NUMERIC, ORDER_INCREASING, 0, 0},
                           {"b", "", RES_NUMERIC, ORDER_INCREASING, RES_DYNAMIC, 15},
                           {"c", "", RES_STRING, ORDER_NONE, 0, 0},
                           {"d", "", RES_NUMERIC, ORDER_DECREASING, RES_DYNAMIC, 15}};
    qzInfo *info = static_cast<qzInfo *>(calloc(1, sizeof(qzInfo)));
    info->nRes = 4;
    info->resTable = rows;
    ConfKeyRow table[5];
    // Position 7 is a marker: the -1 expected below must have been written by the call, even in
    // the row whose key stays "x".
    for (ConfKeyRow &row : table)
        row = ConfKeyRow{"x", nullptr, 7};
    table[4].key = nullptr;
    initLoadIndexKeys_(table, 3, 4, info);
    EXPECT_STREQ(table[0].key, "b");
    EXPECT_STREQ(table[1].key, "d");
    EXPECT_STREQ(table[2].key, "");
    EXPECT_STREQ(table[3].key, "x");
    EXPECT_EQ(table[3].position, -1);
    // Without shared information the built-in index names are used, in their fixed order from
    // r15s, with ut as the fourth.
    initLoadIndexKeys_(table, 4, 4, nullptr);
    EXPECT_STREQ(table[0].key, "r15s");
    EXPECT_STREQ(table[3].key, "ut");
    free(info);
}

TEST_F(HostSection, SetThreshold)
{
    float values[2] = {0, 0};
    HostConf host{};
    host.thresholds = values;
    host.thresholdCount = 2;
    // Column -1 means that the keyword line lacks this index, so the default 9 is stored, as it is
    // for empty or null text. Otherwise the leading number counts, and "2.5x" gives 2.5.
    struct Case {
        int column;
        const char *text;
        float expected;
    } cases[] = {{-1, "5", 9}, {0, "", 9}, {0, nullptr, 9}, {0, "2.5x", 2.5f}, {3, "-4", -4}};
    for (const Case &c : cases) {
        setThreshold_(1, &host, c.column, c.text, 9);
        EXPECT_EQ(values[1], c.expected);
    }
    // With two thresholds the valid indices are 0 and 1. Index 2, index -1 and a null host must be
    // ignored without a write, so values[0] keeps its 0.
    setThreshold_(2, &host, 0, "1", 9);
    setThreshold_(-1, &host, 0, "1", 9);
    setThreshold_(0, nullptr, 0, "1", 9);
    EXPECT_EQ(values[0], 0);
    freeHostConf_(nullptr);
    clearHostConf_(nullptr);
}

} // namespace
