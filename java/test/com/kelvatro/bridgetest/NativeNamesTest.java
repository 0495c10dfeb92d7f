// Names beyond ASCII as a cluster holds them, with a UTF-8 platform encoding: accents, CJK and
// an emoji reach Java exactly and find their jobs as filters; a byte that is not valid UTF-8
// reaches Java as the replacement character without breaking the call; a Java text that has no
// faithful native form refuses the call. The same fixture has 2 of 3 hosts available.
package com.kelvatro.bridgetest;

import static org.junit.Assert.assertArrayEquals;
import static org.junit.Assert.assertEquals;
import static org.junit.Assert.fail;

import com.kelvatro.gui.vop.batchservice.ClusterInfo;
import com.kelvatro.gui.vop.batchservice.DashboardInfo;
import com.kelvatro.gui.vop.batchservice.Host;
import com.kelvatro.gui.vop.batchservice.HostGroup;
import com.kelvatro.gui.vop.batchservice.Job;
import com.kelvatro.gui.vop.batchservice.QZMService;
import com.kelvatro.gui.vop.batchservice.UserGroup;
import com.kelvatro.gui.vop.exception.QZMException;
import com.kelvatro.wun.model.queue.QZMQueue;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;
import java.util.TreeSet;
import org.junit.BeforeClass;
import org.junit.Test;

public class NativeNamesTest {
    static final String EMOJI_USER = "emoji\ud83d\ude00x";
    static final String JOSE = "jos\u00e9";
    // "jos" and the Latin-1 byte E9, which is no UTF-8.
    static final String LATIN1_JOSE = "jos\ufffd";
    static final String QUEUE = "\u961f\u5217";
    static final String NODE = "\u8282\u70b91";
    static final String NOEUD = "n\u0153ud-\u00e9";

    private static QZMService service;

    @BeforeClass
    public static void startCluster() throws Exception {
        assertEquals("the test needs a UTF-8 platform encoding (LC_ALL=C.UTF-8)", "UTF-8",
                System.getProperty("sun.jnu.encoding"));
        service = WsCluster.setUp(WsCluster.data("bridge/names.lim"),
                WsCluster.data("bridge/names.mbd"), WsCluster.data("bridge/names.jobs"),
                WsCluster.data("bridge/hosts"));
    }

    static List<String> hostNames(Host[] hosts) {
        List<String> out = new ArrayList<String>();
        for (Host h : hosts) {
            out.add(h.hostName);
        }
        return out;
    }

    // "number user name queue from [exHosts]" of each job.
    static List<String> jobs(Job[] jobs) {
        List<String> out = new ArrayList<String>();
        for (Job j : jobs == null ? new Job[0] : jobs) {
            out.add(j.jobId.jobArrayId + " " + j.user + " " + j.jobName + " " + j.queue + " "
                    + j.fromHost + " " + Arrays.toString(j.exHosts));
        }
        return out;
    }

    @Test
    public void clusterHostsAndDashboard() throws Exception {
        ClusterInfo c = service.getClusterInfo();
        assertArrayEquals(new String[] {JOSE, EMOJI_USER, LATIN1_JOSE}, c.admins);
        assertEquals("7 3", c.auxValue1 + " " + c.numServers);
        assertEquals(Arrays.asList("hosta", NODE, NOEUD), hostNames(service.getHostList_("")));
        assertEquals(new TreeSet<String>(Arrays.asList("hosta", NODE, NOEUD)),
                new TreeSet<String>(service.getLoadInfoEx("", "x").keySet()));
        // 2 of 3 hosts available: 66.6 exactly as a decimal, not a float widened.
        DashboardInfo d = service.getDashboardInfo();
        assertEquals("2 1", d.availableHosts + " " + d.unavailableHosts);
        assertEquals(Double.valueOf(66.6), d.availablePercent);
        assertEquals("66.6", d.availablePercent.toString());
    }

    @Test
    public void queuesGroupsAndUsers() throws Exception {
        assertArrayEquals(new String[] {QUEUE, "normal"}, service.getQueueList());
        ArrayList<Object> queues = service.getQueueListC(new String[] {QUEUE}, 1, null, null, 0);
        assertEquals(1, queues.size());
        QZMQueue q = (QZMQueue) queues.get(0);
        assertEquals(QUEUE + " F\u00fcr Jobs " + JOSE + " " + EMOJI_USER + " " + NODE,
                q.queueName + " " + q.queueDescription + " " + q.users + " " + q.hosts);
        HostGroup[] groups = service.getHostGroupList("gr\u00fcppe");
        assertEquals(1, groups.length);
        assertEquals("hosta " + NODE, groups[0].members);
        UserGroup[] teams = service.getUserGroupList_();
        assertEquals("\u00e9quipe " + JOSE + " " + EMOJI_USER + " " + JOSE,
                teams[0].groupName + " " + teams[0].memberList + " " + teams[0].text);
        assertEquals(Arrays.asList(JOSE, EMOJI_USER, LATIN1_JOSE), service.getQZMUsers());
    }

    @Test
    public void namesAsFiltersFindTheirJobs() throws Exception {
        assertEquals(Arrays.asList(
                        "901 " + EMOJI_USER + " " + EMOJI_USER + "-run " + QUEUE + " " + NODE
                                + " [" + NODE + ", hosta]",
                        "902 " + EMOJI_USER + " bad\ufffdname " + QUEUE + " hosta null"),
                jobs(service.getJobListC(null, null, EMOJI_USER, null, null, 0, 10)));
        assertEquals(Arrays.asList("903 " + JOSE + " caf\u00e9 normal hosta null"),
                jobs(service.getJobListC(null, null, JOSE, null, null, 0, 10)));
        assertEquals(Arrays.asList("903 " + JOSE + " caf\u00e9 normal hosta null"),
                jobs(service.getJobListC(null, "caf\u00e9", "all", null, null, 0, 10)));
        assertEquals(2, service.getJobListC(null, null, "all", QUEUE, null, 0, 10).length);
        assertEquals(Arrays.asList("904 " + LATIN1_JOSE + " latin normal hosta null"),
                jobs(service.getJobListC(null, "latin", "all", null, null, 0, 10)));
        assertEquals(2, service.getPagedJobListC(null, EMOJI_USER, null, null, 0, 1, 10)
                .getTotal());
    }

    interface Call {
        Object run() throws QZMException;
    }

    // Texts with no faithful native form: a lone surrogate, and a null character that would cut
    // the name short. Each call is refused rather than sent without (or with less of) the text.
    @Test
    public void textsWithoutANativeFormRefuseTheCall() {
        String unencodable = "A text argument cannot be encoded in the platform encoding";
        String nul = "A text argument holds a null character";
        Object[][] cases = {
            {"job user", (Call) () -> service.getJobListC(null, null, "\ud800", null, null, 0, 9),
                unencodable},
            {"job name", (Call) () -> service.getJobListC(null, "a\u0000b", "all", null, null, 0,
                    9), nul},
            {"page queue", (Call) () -> service.getPagedJobListC(null, "all", "\udc00", null, 0,
                    1, 9), unencodable},
            {"group name", (Call) () -> service.getHostGroupList("x\ud800"), unencodable},
            {"queue names", (Call) () -> service.getQueueListC(new String[] {"normal", "a\u0000"},
                    2, null, null, 0), nul},
            {"queue user", (Call) () -> service.getQueueListC(null, 0, null, "\ud800", 0),
                unencodable},
            {"host resReq", (Call) () -> service.getHostListC(null, 0, "\ud800", 0, 0),
                unencodable},
            {"host list resReq", (Call) () -> service.getHostList_("\ud800"), unencodable},
        };
        for (Object[] c : cases) {
            try {
                ((Call) c[1]).run();
                fail("no exception for the " + c[0]);
            } catch (QZMException e) {
                assertEquals((String) c[0], c[2], e.getMessage());
            }
        }
    }

    // The same names through a JNI environment that counts: what a text beyond ASCII makes is
    // released, and nothing is called with an error pending, also when a text refuses the call.
    @Test
    public void namesUseJniCleanly() {
        // method (see WsCluster.counted), names, text, whether a result is kept.
        Object[][] cases = {
            {1, new String[] {QUEUE}, null, true},
            {2, null, "", true},
            {5, null, null, true},
            {6, null, null, true},
            {8, null, "gr\u00fcppe", true},
            {9, null, null, true},
            {1, new String[] {QUEUE, "a\u0000"}, null, false},
            {8, null, "\ud800", false},
        };
        for (Object[] c : cases) {
            String what = "method " + c[0] + " " + Arrays.toString((String[]) c[1]) + " " + c[2];
            boolean kept = (Boolean) c[3];
            try {
                Object result = WsCluster.counted((Integer) c[0], service, (String[]) c[1],
                        (String) c[2], 0);
                assertEquals(what, kept, result != null);
            } catch (QZMException e) {
                assertEquals(what + ": " + e.getMessage(), false, kept);
            }
            long[] n = WsCluster.lastCounts();
            assertEquals(what + " live", kept ? 1 : 0, n[0]);
            assertEquals(what + " calls with an error pending", 0, n[2]);
        }
    }
}
