// The resource map: map rows and their refusals, value@[hosts] instances, the negative form
// "all ~host", host lists, and the default maps of the built-in external resources.
#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "base/env/confenv.h"
#include "base/conf/resmap.h"
#include "cluster_fixture.h"

namespace
{

const char kThreeHosts[] = "Begin Host\n"
                           "HOSTNAME MODEL TYPE RESOURCES\n"
                           "hosta fast LINUX ()\n"
                           "hostb fast LINUX ()\n"
                           "hostc fast LINUX ()\n"
                           "End Host\n";

using Strings = std::vector<std::string>;

class ResourceMap : public ClusterTest
{
  protected:
    void TearDown() override
    {
        // The parameter is global and holds a heap string set by predefine(). Freeing it and
        // setting it to null keeps it from reaching the next test, and makes a second free
        // harmless when no test set it.
        free(baseConfParams[AVU_PREDEFINED_RESOURCES].value);
        baseConfParams[AVU_PREDEFINED_RESOURCES].value = nullptr;
        ClusterTest::TearDown();
    }

    // A read of three hosts and the given map rows.
    ClusterConf *readMap(const std::string &rows)
    {
        // Every row has to bring its own newline, or "End ResourceMap" would become part of the
        // last row.
        return readText(kThreeHosts + std::string("Begin ResourceMap\nRESOURCENAME LOCATION\n") +
                        rows + "End ResourceMap\n");
    }

    // The entries of the map, each as its name and instances.
    static std::vector<std::pair<std::string, Strings>> entries()
    {
        std::vector<std::pair<std::string, Strings>> out;
        // Looks at the configuration stored by the latest read, so it must be called after readMap
        // or readText. The order of the entries is the order in which they were added.
        const ClusterConf *conf = clusterConf_();
        for (int i = 0; i < conf->shareResCount; i++)
            out.emplace_back(conf->shareRes[i].resName, instances(conf->shareRes[i]));
        return out;
    }

    // The shared file read again with AVU_PREDEFINED_RESOURCES set.
    void predefine(const char *names)
    {
        // The order matters: the new value is set first, then the list of external resources made
        // from the old one is reset, and only then is the shared file read, which puts the named
        // resources into its table. Call this before reading a map that uses them.
        free(baseConfParams[AVU_PREDEFINED_RESOURCES].value);
        baseConfParams[AVU_PREDEFINED_RESOURCES].value = putstr_(names);
        extResourcesReset_();
        shared_ = qz_readshared(dataFile("qzm.shared").c_str());
        ASSERT_NE(shared_, nullptr);
    }
};

TEST_F(ResourceMap, StaticInstancesKeepTheirValues)
{
    EXPECT_EQ(res("scratch").flags & (RES_PER_HOST | RES_BY_LOCATION), RES_PER_HOST);
    ASSERT_NE(readMap("scratch (2@[hosta hostb] 1@[hostc])\n"), nullptr) << all();
    using Entries = std::vector<std::pair<std::string, Strings>>;
    EXPECT_EQ(entries(), (Entries{{"scratch", {"2@hosta hostb", "1@hostc"}}}));
    // Mapping a resource changes its flags in the shared table: RES_PER_HOST is cleared and
    // RES_BY_LOCATION takes its place. The check before the read shows that it started the other
    // way round.
    EXPECT_EQ(res("scratch").flags & (RES_PER_HOST | RES_BY_LOCATION), RES_BY_LOCATION);
    EXPECT_FALSE(confWarning()) << all();
}

TEST_F(ResourceMap, DynamicInstancesLoseTheirValues)
{
    ASSERT_NE(readMap("gpuload (2@[hosta hostb] 1@[hostc])\n"), nullptr) << all();
    using Entries = std::vector<std::pair<std::string, Strings>>;
    EXPECT_EQ(entries(), (Entries{{"gpuload", {"@hosta hostb", "@hostc"}}}));
    // Only the value is dropped, while the instance keeps its hosts. Both instances are reported,
    // this one for its 2 and the other for its 1, which makes the two messages counted below.
    EXPECT_EQ(count(LOG_ERR, "addResourceMap: " + path_ +
                                 "(9): Value <2> ignored for dynamic resource <gpuload>, instance "
                                 "<2@[hosta hostb]>"),
              1)
        << all();
    EXPECT_EQ(count(LOG_ERR, "ignored for dynamic resource <gpuload>"), 2);
}

TEST_F(ResourceMap, NegativeFormCountsTheHostsReadBefore)
{
    ClusterConf *conf = readData("resmap_negative.cluster");
    ASSERT_NE(conf, nullptr) << all();
    using Entries = std::vector<std::pair<std::string, Strings>>;
    EXPECT_EQ(entries(), (Entries{{"scratch", {"3@hosta hostc"}}}));
    // Excluding every host leaves the empty list 5@[]. The conversion only warns about it, and the
    // instance is dropped later, when parsing the list fails.
    EXPECT_TRUE(logged(LOG_WARNING,
                       "checkAndAddResourceMap(): " + path_ +
                           "(12): convertNegNotation_: all the hosts are to be excluded 5@[] !"))
        << all();
    EXPECT_TRUE(logged(LOG_ERR, "parseHostList() failed; ignoring the instance <5@[]>"));
    // Every instance dropped, the row still maps the resource.
    EXPECT_EQ(res("licenses").flags & (RES_PER_HOST | RES_BY_LOCATION), RES_BY_LOCATION);
}

TEST_F(ResourceMap, LocationsInstanceByInstance)
{
    // The result and the stored instances are independent. An instance such as "2 x[hosta]" is
    // skipped and the scan goes on, giving 0 with nothing stored, while a missing bracket as in
    // "4@" ends the scan with -1. Brackets are counted before anything is stored, so "2@[hosta]
    // [hostb", with two opening and one closing, loses its good first instance as well.
    struct Case {
        const char *resName;
        const char *location;
        int result;
        Strings stored;
        const char *message;
    } cases[] = {
        {"scratch", "!", 0, {"@!"}, nullptr},
        {"scratch",
         "2@[hosta] [hostb",
         -1,
         {},
         "number of '[' is not match that of ']' in <2@[hosta] [hostb> for resource <scratch>; "
         "ignoring"},
        {"scratch",
         "2 [hosta] 1@[hostb]",
         0,
         {"1@hostb"},
         "No <[>  for instance in <2 [hosta] 1@[hostb]>"},
        {"scratch",
         "2 x[hosta]",
         0,
         {},
         "Bad format for instance <2 x[hosta]>; ignoringthe instance"},
        {"scratch", "2x[hosta]", -1, {}, "No <[>  for instance in <2x[hosta]>; ignoring"},
        {"scratch", "2@ x[hosta]", 0, {"2@hosta"}, "Bad character <x> in instance; ignoring"},
        {"scratch",
         "[hosta] 1@[hostb]",
         0,
         {"1@hostb"},
         "Value must be defined for static resource; ignoring resource <scratch>, instance "
         "<[hosta]>"},
        {"scratch", "4@", -1, {}, "No <[>  for instance in <4@>"},
        {"scratch", "4", -1, {}, "No <[>  for instance in <4>"},
        {"scratch", "1@[hosta]  ", -1, {"1@hosta"}, nullptr},
        {"scratch",
         "1@[ ] 2@[hostb]",
         0,
         {"2@hostb"},
         "parseHostList( ) failed; ignoring the instance <1@[ ]>"},
        {"scratch", "1@[hosta", -1, {}, nullptr},
        {"nosuch", "1@[hosta]", -1, {}, "Resource name <nosuch> is  not defined; ignoring line"},
        {"gpuload", "[default]", 0, {"@default"}, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.location);
        // Reading the hosts again empties the map, so that instances stored by one case don't add
        // to the next. The messages are cleared after it, to leave only those of the call under
        // test.
        ASSERT_NE(readText(kThreeHosts), nullptr);
        messages().clear();
        EXPECT_EQ(addResourceMap(c.resName, c.location, "f", 7), c.result) << all();
        const ClusterConf *conf = clusterConf_();
        // A resource whose instances were all refused gets no entry at all, rather than one
        // without instances.
        if (c.stored.empty()) {
            EXPECT_EQ(conf->shareResCount, 0);
        } else {
            ASSERT_EQ(conf->shareResCount, 1);
            EXPECT_EQ(instances(conf->shareRes[0]), c.stored);
        }
        if (c.message != nullptr) {
            EXPECT_TRUE(logged(LOG_ERR, std::string("addResourceMap: f(7): ") + c.message))
                << all();
        }
    }
    messages().clear();
    // A null name or location is refused with -1, and the message shows NULL in its place.
    EXPECT_EQ(addResourceMap(nullptr, "1@[a]", "f", 7), -1);
    EXPECT_EQ(addResourceMap("scratch", nullptr, "f", 7), -1);
    EXPECT_TRUE(logged(LOG_ERR, "addResourceMap: f(7): Resource name <NULL> location <1@[a]>"));
    EXPECT_TRUE(logged(LOG_ERR, "addResourceMap: f(7): Resource name <scratch> location <NULL>"));
}

TEST_F(ResourceMap, RowsRefusedBeforeTheLocationIsRead)
{
    // A refused row costs only itself: the read succeeds with a warning and an empty map. In the
    // fourth row the brackets don't balance, so its valid 1@[hosta] isn't stored either. The name
    // setnprocs is unknown here because nothing has predefined it, unlike in PredefinedResources.
    struct Case {
        const char *row;
        int level;
        const char *message;
    } cases[] = {
        {"r15s [hosta]", LOG_ERR,
         "Built-in resource r15s can't be redefined as shared resource here. Ignoring line"},
        {"setnprocs 2@[hosta]", LOG_ERR,
         "Resource name <setnprocs> is  not defined; ignoring line"},
        {"scratch -", LOG_ERR, "No LOCATION specified for resource <scratch>; ignoring the line"},
        {"scratch (1@[hosta] 2@[hostb)", LOG_ERR,
         "addResourceMap() failed for resource <scratch>; ignoring line"},
        {"scratch", LOG_ERR, "values do not match keys for resourceMap section, ignoring line"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.row);
        messages().clear();
        ClusterConf *conf = readMap(std::string(c.row) + "\n");
        ASSERT_NE(conf, nullptr) << all();
        EXPECT_EQ(conf->shareResCount, 0);
        EXPECT_TRUE(logged(c.level, c.message)) << all();
        EXPECT_TRUE(confWarning());
    }
    // The flag lives in the shared table, so this shows that none of the refused rows for scratch
    // marked it as mapped.
    EXPECT_EQ(res("scratch").flags & RES_BY_LOCATION, 0);
}

TEST_F(ResourceMap, PredefinedResources)
{
    predefine("tlu setnprocs");
    ClusterConf *conf = readMap("tlu [hosta]\n"
                                "setnprocs (8@[hosta] 300@[hostb] 0@[hostc])\n");
    ASSERT_NE(conf, nullptr) << all();
    EXPECT_TRUE(logged(
        LOG_WARNING, "checkAndAddResourceMap(): " + path_ +
                         "(9): Resource <tlu> is already specified as a predefined external "
                         "resource in qzm.conf or avu.conf with the parameter "
                         "AVU_PREDEFINED_RESOURCES; ignoring resource <tlu> as a shared resource"))
        << all();
    // Values outside 1 to 256 are reported as ignored and really are.
    EXPECT_TRUE(logged(LOG_ERR, "addResourceMap: " + path_ +
                                    "(10):The value of setnprocs <300> is outside the allowed "
                                    "range [1, 256], ignoring."));
    EXPECT_TRUE(logged(LOG_ERR, "The value of setnprocs <0> is outside"));
    // After the read, tlu gets its default location.
    using Entries = std::vector<std::pair<std::string, Strings>>;
    // The tlu row was ignored, so its [hosta] is gone. Its entry comes from the default maps added
    // after the rows, which is why it stands second and reads @default. Of the values 8, 300 and 0
    // for setnprocs only 8 is in range.
    EXPECT_EQ(entries(), (Entries{{"setnprocs", {"8@hosta"}}, {"tlu", {"@default"}}}));
    EXPECT_EQ(res("tlu").flags & (RES_PER_HOST | RES_BY_LOCATION), RES_BY_LOCATION);
    EXPECT_EQ(res("setnprocs").flags & RES_BY_LOCATION, RES_BY_LOCATION);
}

TEST_F(ResourceMap, BuiltInDefaultMapsAreTimedOnRequest)
{
    predefine("llu");
    // Switches on the timing message for the default maps, which the next checks look for.
    LogClassBits[1] = 2;
    ASSERT_NE(readText(kThreeHosts), nullptr);
    EXPECT_TRUE(logged(LOG_INFO, "L1 addResourceMap rtime ")) << all();
    EXPECT_TRUE(logged(LOG_INFO, " ms, utime "));
    using Entries = std::vector<std::pair<std::string, Strings>>;
    EXPECT_EQ(entries(), (Entries{{"llu", {"@default"}}}));
    // No default maps after a read that failed.
    EXPECT_EQ(readText(kThreeHosts + std::string("Begin ResourceMap\n")), nullptr);
    EXPECT_EQ(clusterConf_()->shareResCount, 0);
}

TEST_F(ResourceMap, SectionStructure)
{
    // A section without a usable keyword line makes the whole read return null, even where the
    // message is only a warning. Bad rows under a good keyword line don't, as
    // RowsRefusedBeforeTheLocationIsRead shows.
    struct Case {
        const char *section;
        int level;
        const char *message;
    } cases[] = {
        {"Begin ResourceMap\n", LOG_ERR,
         "doResourceMap: %s(7): Premature EOF in section resourceMap"},
        {"Begin ResourceMap\nEnd ResourceMap\n", LOG_WARNING,
         "doResourceMap: %s(8): Empty resourceMap, no keywords or resources defined."},
        {"Begin ResourceMap\nRESOURCENAME = scratch\nEnd ResourceMap\n", LOG_ERR,
         "doResourceMap: File %s at line 8: Horizontal resource section not implemented yet; use "
         "vertical format; section ignored"},
        {"Begin ResourceMap\nRESOURCENAME\nscratch\nEnd ResourceMap\n", LOG_ERR,
         "doResourceMap: %s(8): keyword line format error for section resource, ignoring section"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.section);
        messages().clear();
        EXPECT_EQ(readText(kThreeHosts + std::string(c.section)), nullptr);
        char text[512];
        // The path is filled in only now because the read above sets it. The message must contain
        // exactly one %s.
        snprintf(text, sizeof text, c.message, path_.c_str());
        EXPECT_TRUE(logged(c.level, text)) << all();
    }
    // The end of the file after the rows still counts as read.
    EXPECT_NE(
        readText(kThreeHosts +
                 std::string("Begin ResourceMap\nRESOURCENAME LOCATION\nscratch 1@[hosta]\n")),
        nullptr);
    EXPECT_TRUE(
        logged(LOG_ERR, "doResourceMap: " + path_ + "(9): Premature EOF in section resourceMap"));
}

TEST_F(ResourceMap, NegativeNotation)
{
    // The result is the number of hosts left in the rewritten list, 0 if all were excluded, or -1
    // for a form that can't be read, which leaves the location as it was. Excluded names match in
    // any case and without their domain, so ~HOSTB.corp removes hostb, but they are returned as
    // written. Plain names beside "all", such as other, are dropped, and lists without "all" stay
    // unchanged.
    struct Case {
        const char *location;
        int result;
        const char *rewritten;
        Strings excluded;
    } cases[] = {
        {"3@[all ~hostb]", 2, "3@[hosta hostc]", {"hostb"}},
        {"3@[all ~HOSTB.corp other]", 2, "3@[hosta hostc]", {"HOSTB.corp"}},
        {"1@[hosta] 3@[x all ~hostc] 2@[hostb]",
         2,
         "1@[hosta] 3@[hosta hostb] 2@[hostb]",
         {"hostc"}},
        {"3@[all ~hosta ~hostb ~hostc]", 0, "3@[]", {"hosta", "hostb", "hostc"}},
        {"3@[all ~-x]", -1, "3@[all ~-x]", {}},
        {"3@[all ~]", -1, "3@[all ~]", {}},
        {"3@all ~hostb]", -1, "3@all ~hostb]", {}},
        {"3@[all ~hostb", -1, "3@[all ~hostb", {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.location);
        // The list is built on the heap because the conversion takes it over. It comes back empty
        // in each case, failures included, so the test has no names to free.
        HostNameList hosts{3, static_cast<char **>(malloc(3 * sizeof(char *)))};
        hosts.names[0] = putstr_("hosta");
        hosts.names[1] = putstr_("hostb");
        hosts.names[2] = putstr_("hostc");
        // This must be a heap string too, as the call may replace it through the pointer. Whatever
        // it points to afterwards is freed below.
        char *location = putstr_(c.location);
        char **excluded = nullptr;
        int excludedCount = -1;
        EXPECT_EQ(convertNegNotation_(&location, &hosts, &excluded, &excludedCount), c.result);
        EXPECT_STREQ(location, c.rewritten);
        EXPECT_EQ(hosts.count, 0);
        EXPECT_EQ(hosts.names, nullptr);
        EXPECT_EQ(strings(excluded, excludedCount), c.excluded);
        freeStrArray_(excluded, excludedCount);
        free(location);
    }
}

TEST_F(ResourceMap, HostLists)
{
    char **names = nullptr;
    // Blanks and tabs both separate names, and those around the list don't count. A list without
    // names is an error with -1, not an empty result of 0.
    EXPECT_EQ(parseHostList(" hosta \t hostb ", "f", 1, &names), 2);
    EXPECT_EQ(strings(names, 2), (Strings{"hosta", "hostb"}));
    freeStrArray_(names, 2);
    EXPECT_EQ(parseHostList("  ", "f", 1, &names), -1);
    EXPECT_EQ(parseHostList(nullptr, "f", 1, &names), -1);

    // An instance needs at least one host, so a count of 0 and a null list are both refused. For
    // addHostResource, which returns the entry itself, a missing resource name gives a null
    // pointer.
    ShareRes entry{};
    char *one[] = {nullptr};
    EXPECT_EQ(addHostInstance(&entry, 0, one, "1"), -1);
    EXPECT_EQ(addHostInstance(&entry, 1, nullptr, "1"), -1);
    EXPECT_EQ(addHostResource(nullptr, 1, one, "1"), nullptr);
}

} // namespace
