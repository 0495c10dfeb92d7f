// Cluster, master, host, load, queue, group and user queries, the cluster list and the
// dashboard, against the bridge's fixture cluster.
package com.kelvatro.bridgetest;

import static org.junit.Assert.assertArrayEquals;
import static org.junit.Assert.assertEquals;
import static org.junit.Assert.assertNotNull;
import static org.junit.Assert.assertNull;
import static org.junit.Assert.fail;

import com.kelvatro.gui.vop.batchservice.ClusterInfo;
import com.kelvatro.gui.vop.batchservice.DashboardInfo;
import com.kelvatro.gui.vop.batchservice.Host;
import com.kelvatro.gui.vop.batchservice.HostGroup;
import com.kelvatro.gui.vop.batchservice.QZMService;
import com.kelvatro.gui.vop.batchservice.UserGroup;
import com.kelvatro.gui.vop.exception.QZMException;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.HashMap;
import java.util.TreeMap;
import org.junit.After;
import org.junit.BeforeClass;
import org.junit.Test;

public class ClusterQueriesTest {
    private static QZMService service;

    @BeforeClass
    public static void startCluster() throws Exception {
        service = WsCluster.setUp();
    }

    @After
    public void noFaultsLeft() {
        WsCluster.clearFaults();
    }

    static String describe(Host h) {
        return h.hostName + " " + Arrays.toString(h.loads) + " " + h.hostType + " " + h.hostModel
                + " " + h.extValue1 + " " + h.cpuFactor + " " + h.maxMem + " " + h.maxSwap + " "
                + h.maxTmp + " " + h.nDisks + " " + h.status + " " + h.batchStatus + " "
                + h.numJobs + " " + h.maxJobs + " [" + h.resources + "] " + h.extValue2 + " "
                + h.numRun + " " + h.numSSusp + " " + h.numUSusp + " " + h.numRsv;
    }

    @Test
    public void clusterAndMaster() throws Exception {
        assertEquals("qzcluster", service.getClusterName());
        assertEquals("127.0.0.1", service.getMasterName());
    }

    // Each of the 30 constructor arguments of hosta has a value of its own.
    @Test
    public void hostListJoinsLoadHostAndBatchRecords() throws Exception {
        Host[] hosts = service.getHostList_("");
        assertEquals(4, hosts.length);
        assertEquals("hosta [0.5, 0.75, 1.25, 0.25, 5.5, 6.5, 7.5, 8.5, 9.5, 10.5, 11.5] LINUX M1 "
                        + "31 12.5 8192 16 1024 3 OK Closed_Adm 9 40 [linux gpu] 32 4 5 6 7",
                describe(hosts[0]));
        assertEquals("hostb [1.0, 2.0, 3.0, 0.75, 4.0, 5.0, 6.0, 7.0, 8.0, 9.0, 10.0] NTX64 M2 1 "
                        + "20.0 4096 8 512 1 OK OK 0 2147483647 [linux] 4 0 0 0 0",
                describe(hosts[1]));
        assertEquals("hostc [9.0, 9.0, 9.0, 0.8999999761581421, 9.0, 9.0, 9.0, 9.0, 9.0, 9.0, "
                        + "9.0] LINUX M1 1 12.5 1 1 1 1 Unavailable Unavailable 0 4 [] 1 1 0 0 0",
                describe(hosts[2]));
        // No server host record and no batch record: defaults, -1 counts, "Unavailable".
        assertEquals("client1 [0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0] null null "
                        + "0 0.0 0 0 0 0 OK Unavailable -1 -1 [] 0 -1 -1 -1 -1",
                describe(hosts[3]));
    }

    @Test
    public void firstClusterOnly() throws Exception {
        ClusterInfo c = service.getClusterInfo();
        assertEquals("qzcluster", c.clusterName);
        assertEquals(1, c.status);
        assertEquals("hosta", c.masterName);
        // The two ints after the master name in record order: auxValue1 (21) and the server
        // count (3), not the client count (1) after them.
        assertEquals(21, c.auxValue1);
        assertEquals(3, c.numServers);
        assertArrayEquals(new String[] {"r15s", "linux", "gpu"}, c.resources);
        assertArrayEquals(new String[] {"LINUX", "NTX64"}, c.hostTypes);
        assertArrayEquals(new String[] {"M1", "M2"}, c.hostModels);
        assertArrayEquals(new String[] {"qzadmin", "ops"}, c.admins);
    }

    @Test
    public void everyCluster() throws Exception {
        ArrayList<ClusterInfo> list = service.getClusterInfoes();
        assertEquals(2, list.size());
        assertEquals("qzcluster", list.get(0).clusterName);
        ClusterInfo other = list.get(1);
        assertEquals("other ohost 2 0 0", other.clusterName + " " + other.masterName + " "
                + other.status + " " + other.auxValue1 + " " + other.numServers);
        assertEquals(0, other.admins.length);
        assertEquals(0, other.hostModels.length);
    }

    @Test
    public void loadMaps() throws Exception {
        assertNull(service.getLoadInfoEx(null, "x"));
        assertNull(service.getLoadInfoEx("", null));
        HashMap<String, HashMap<String, Float>> loads = service.getLoadInfoEx("", "x");
        assertEquals("[client1, hosta, hostb, hostc]", new TreeMap<>(loads).keySet().toString());
        assertEquals("{io=5.5, it=8.5, ls=7.5, mem=11.5, pg=6.5, r15m=1.25, r15s=0.5, r1m=0.75, "
                        + "swp=10.5, tmp=9.5, ut=0.25}",
                new TreeMap<>(loads.get("hosta")).toString());
    }

    // A host in two instances of one resource keeps the later value.
    @Test
    public void sharedResourceMaps() throws Exception {
        HashMap<String, HashMap<String, String>> shared =
                service.getSharedResourceInfoEx(null, null);
        assertEquals("{gpu={hosta=2}, lic={hosta=10, hostb=5}}", sortedMap(shared));
    }

    static String sortedMap(HashMap<String, HashMap<String, String>> map) {
        TreeMap<String, TreeMap<String, String>> sorted = new TreeMap<>();
        map.forEach((k, v) -> sorted.put(k, new TreeMap<>(v)));
        return sorted.toString();
    }

    @Test
    public void queueNames() throws Exception {
        assertArrayEquals(new String[] {"normal", "minimal", "second"}, service.getQueueList());
        WsCluster.mbdFault(WsCluster.QUEUE_INFO, 60, 1);
        try {
            service.getQueueList();
            fail("no exception");
        } catch (QZMException e) {
            assertEquals("Batch protocol error", e.getMessage());
        }
    }

    static String groups(HostGroup[] list) {
        StringBuilder out = new StringBuilder();
        for (HostGroup g : list) {
            out.append(g.groupName).append('=').append(g.members).append(';');
        }
        return out.toString();
    }

    @Test
    public void hostGroups() throws Exception {
        assertEquals("hg1=hosta hostb;hgempty=-;", groups(service.getHostGroupList(null)));
        assertEquals("hg1=hosta hostb;", groups(service.getHostGroupList("hg1")));
        assertEquals(0, service.getHostGroupList("nosuch").length);
        // No host group defined: null, no exception.
        WsCluster.mbdFault(WsCluster.GROUP_INFO, 147, 1);
        assertNull(service.getHostGroupList(null));
        WsCluster.mbdFault(WsCluster.GROUP_INFO, 60, 1);
        try {
            service.getHostGroupList(null);
            fail("no exception");
        } catch (QZMException e) {
            assertEquals("Batch protocol error", e.getMessage());
        }
    }

    @Test
    public void userGroups() throws Exception {
        UserGroup[] list = service.getUserGroupList_();
        assertEquals(2, list.length);
        assertEquals("dev alice bob alice", list[0].groupName + " " + list[0].memberList + " "
                + list[0].text);
        assertEquals("ops carol carol", list[1].groupName + " " + list[1].memberList + " "
                + list[1].text);
        // No user group defined: no entry, no exception.
        WsCluster.mbdFault(WsCluster.GROUP_INFO, 148, 1);
        list = service.getUserGroupList_();
        assertNotNull(list);
        for (UserGroup g : list) {
            assertNull(g);
        }
        assertNull(service.getOSUserGroupList_());
    }

    @Test
    public void usersThatAreNotGroups() throws Exception {
        assertEquals("[alice, carol]", service.getQZMUsers().toString());
        // Without the groups every user stays.
        WsCluster.mbdFault(WsCluster.GROUP_INFO, 60, 1);
        assertEquals("[alice, dev, carol]", service.getQZMUsers().toString());
        WsCluster.mbdFault(WsCluster.USER_INFO, 60, 1);
        assertEquals("[]", service.getQZMUsers().toString());
    }

    // Four load records, hostc unavailable; client1 is no server host (no processors).
    @Test
    public void dashboard() throws Exception {
        DashboardInfo d = service.getDashboardInfo();
        assertEquals("qzcluster", d.clusterName);
        assertEquals(3, d.availableHosts);
        assertEquals(1, d.unavailableHosts);
        assertEquals(Double.valueOf(75.0), d.availablePercent);
        assertEquals(31 * 32 + 1 * 4, d.processors);
        assertEquals("33.33", d.utilisation);
        // hosta and hostb (unlimited) count; hostc (0x40) does not.
        assertEquals(40L + 2147483647L, d.totalSlots);
        assertEquals(4 + 5 + 6 + 7, d.usedSlots);
        assertEquals(4, d.runningJobs);
        assertEquals(5 + 6 + 7, d.suspendedJobs);
        assertEquals("0.00", d.slotUsage);
        // Without batch hosts the slot figures stay 0.
        WsCluster.mbdFault(WsCluster.HOST_INFO, 60, 1);
        d = service.getDashboardInfo();
        assertEquals(0, d.totalSlots);
        assertEquals("0.00", d.slotUsage);
    }
}
