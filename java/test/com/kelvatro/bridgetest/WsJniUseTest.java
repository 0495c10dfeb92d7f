// The JNI use of the query, model and dashboard methods over a generated cluster of 300 hosts
// and 300 queues: local references are released per item, so the peak stays far below the
// number of objects made, and no JNI call is made while an error is pending, also when a
// query fails.
package com.kelvatro.bridgetest;

import static org.junit.Assert.assertEquals;
import static org.junit.Assert.assertNull;
import static org.junit.Assert.assertTrue;
import static org.junit.Assert.fail;

import com.kelvatro.gui.vop.batchservice.QZMService;
import com.kelvatro.gui.vop.exception.QZMException;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.HashMap;
import org.junit.After;
import org.junit.AfterClass;
import org.junit.BeforeClass;
import org.junit.Test;

public class WsJniUseTest {
    static final int N = 300;
    // Far below one reference per object: per-item release.
    static final long PEAK = 40;
    private static QZMService service;
    private static Path dir;

    @BeforeClass
    public static void startCluster() throws Exception {
        dir = Files.createTempDirectory("qzm-jniuse");
        String[] files = WsGenerated.write(dir, N, N);
        service = WsCluster.setUp(files[0], files[1], files[2]);
    }

    @AfterClass
    public static void cleanUp() throws Exception {
        WsCluster.stop();
        WsGenerated.delete(dir);
    }

    @After
    public void noFaultsLeft() {
        WsCluster.clearFaults();
    }

    static Object counted(int method, String[] names, String text, int max) throws QZMException {
        return WsCluster.counted(method, service, names, text, max);
    }

    // Only the result may stay; nothing called with an error pending.
    static void clean(String what, boolean resultKept) {
        long[] c = WsCluster.lastCounts();
        assertTrue(what + " peak " + c[1], c[1] <= PEAK);
        assertEquals(what + " live", resultKept ? 1 : 0, c[0]);
        assertEquals(what + " calls with an error pending", 0, c[2]);
    }

    @Test
    public void listsOfTheModel() throws QZMException {
        assertEquals(N, ((ArrayList<?>) counted(0, null, null, 0)).size());
        clean("getHostListC", true);
        assertEquals(N, ((ArrayList<?>) counted(1, null, null, 0)).size());
        clean("getQueueListC", true);
        String[] names = {"node00001", "node00002"};
        assertEquals(2, ((ArrayList<?>) counted(0, names, "", 0)).size());
        clean("getHostListC with names", true);
    }

    @Test
    public void queriesAndDashboard() throws QZMException {
        assertEquals(N, ((Object[]) counted(2, null, "", 0)).length);
        clean("getHostList_", true);
        assertEquals(N, ((HashMap<?, ?>) counted(3, null, "", 0)).size());
        clean("getLoadInfoEx", true);
        // No shared resource in the generated cluster: the query fails, null.
        assertNull(counted(4, null, null, 0));
        clean("getSharedResourceInfoEx", false);
        counted(5, null, null, 0);
        clean("getQZMUsers", true);
        counted(6, null, null, 0);
        clean("getClusterInfoes", true);
        counted(7, null, null, 0);
        clean("getDashboardInfo", true);
        assertEquals(N, ((Object[]) counted(10, null, null, 0)).length);
        clean("getQueueList", true);
    }

    static void failsWithBatchError(int method) {
        try {
            counted(method, null, null, 0);
            fail("no exception");
        } catch (QZMException e) {
            assertEquals("Batch protocol error", e.getMessage());
        }
    }

    // Failures leave their exception pending and call nothing after it.
    @Test
    public void failures() throws QZMException {
        WsCluster.mbdFault(WsCluster.HOST_INFO, 60, 1);
        failsWithBatchError(0);
        clean("getHostListC failing", false);
        WsCluster.mbdFault(WsCluster.QUEUE_INFO, 60, 1);
        failsWithBatchError(1);
        clean("getQueueListC failing", false);
        WsCluster.mbdFault(WsCluster.GROUP_INFO, 147, 1);
        assertNull(counted(8, null, null, 0));
        clean("getHostGroupList without groups", false);
        WsCluster.mbdFault(WsCluster.GROUP_INFO, 60, 1);
        failsWithBatchError(8);
        clean("getHostGroupList failing", false);
        WsCluster.mbdFault(WsCluster.GROUP_INFO, 148, 1);
        counted(9, null, null, 0);
        clean("getUserGroupList_ without groups", true);
    }
}
