// The bridge with a daemon down, silent after accepting, or refusing queries for ever, and no
// retry count or receive time-out in qzm.conf: every method returns within the library's own
// bounds (QZB_JVM_NTRIES and QZB_JVM_RECVTIMEOUT, made short for this JVM) with its error, and
// a call waiting on another thread for the bridge proceeds once the first returns.
package com.kelvatro.bridgetest;

import static org.junit.Assert.assertEquals;
import static org.junit.Assert.assertTrue;

import com.kelvatro.gui.vop.batchservice.QZMService;
import com.kelvatro.gui.vop.exception.QZMException;
import java.util.concurrent.ExecutorService;
import java.util.concurrent.Executors;
import java.util.concurrent.Future;
import java.util.concurrent.TimeUnit;
import org.junit.After;
import org.junit.BeforeClass;
import org.junit.Test;

public class BoundedWaitTest {
    // Far above the bounds set for this JVM (two tries, 2 s per read, 2 s per connect) and far
    // below a wait without end.
    private static final long BOUND_MS = 45_000;
    private static final int QUERY_ALL = -1;
    private static final int QUERY_LIMIT = 230;

    private static QZMService service;

    @BeforeClass
    public static void startCluster() throws Exception {
        service = WsCluster.setUp(WsCluster.data("bridge/names.lim"),
                WsCluster.data("bridge/names.mbd"), WsCluster.data("bridge/names.jobs"),
                WsCluster.data("bridge/hosts"), true);
    }

    @After
    public void healCluster() {
        WsCluster.clearFaults();
        WsCluster.batchRefuses(false);
        WsCluster.limRefuses(false);
    }

    interface Call {
        Object run() throws Exception;
    }

    // Runs the call and returns its failure text ("null" for a null result, "empty" for an empty
    // list, which is how some methods report a failure, "ok" for any other result), failing the test when it takes longer than the bound.
    static String failsInTime(String what, Call call) throws Exception {
        long start = System.nanoTime();
        String out;
        try {
            Object r = call.run();
            out = r == null ? "null"
                    : r instanceof java.util.Collection && ((java.util.Collection<?>) r).isEmpty()
                            ? "empty" : "ok";
        } catch (QZMException e) {
            out = e.getMessage();
        }
        long ms = (System.nanoTime() - start) / 1_000_000;
        assertTrue(what + " took " + ms + " ms", ms < BOUND_MS);
        return out;
    }

    // The call on one thread and a cluster-name query on another, started together: both end,
    // whichever held the bridge first, and the name is right.
    static String failsWhileAnotherThreadProceeds(String what, Call call) throws Exception {
        ExecutorService pool = Executors.newFixedThreadPool(2);
        try {
            Future<String> slow = pool.submit(() -> failsInTime(what, call));
            Future<String> other = pool.submit(() -> failsInTime("getClusterName after " + what,
                    () -> service.getClusterName().equals("qzcluster") ? "named" : null));
            assertEquals("ok", other.get(2 * BOUND_MS, TimeUnit.MILLISECONDS));
            return slow.get(2 * BOUND_MS, TimeUnit.MILLISECONDS);
        } finally {
            pool.shutdownNow();
        }
    }

    private static final String TIMED_OUT = "Failed in an QZM library call: Communication time out";
    private static final String REFUSED = "Connection refused by server";
    private static final String LIM_DOWN = "Master LIM is down; try later";

    @Test
    public void batchDaemonSilentAfterAccepting() throws Exception {
        WsCluster.batchFault(false, 0, QUERY_ALL, 0, -1);
        WsCluster.batchFault(true, 0, QUERY_ALL, 0, -1);
        assertEquals(TIMED_OUT, failsWhileAnotherThreadProceeds("getQueueListC",
                () -> service.getQueueListC(null, 0, null, null, 0)));
        assertEquals("empty", failsInTime("getQZMUsers", () -> service.getQZMUsers()));
        assertEquals(TIMED_OUT, failsInTime("getHostGroupList", () -> service.getHostGroupList("")));
        assertEquals(TIMED_OUT, failsWhileAnotherThreadProceeds("getJobListC",
                () -> service.getJobListC(null, null, "all", null, null, 0, 10)));
    }

    @Test
    public void batchDaemonDown() throws Exception {
        WsCluster.batchRefuses(true);
        assertEquals(REFUSED, failsWhileAnotherThreadProceeds("getQueueListC",
                () -> service.getQueueListC(null, 0, null, null, 0)));
        assertEquals(REFUSED, failsInTime("getJobListC",
                () -> service.getJobListC(null, null, "all", null, null, 0, 10)));
    }

    @Test
    public void queriesRefusedForEver() throws Exception {
        WsCluster.batchFault(true, 1, QUERY_ALL, QUERY_LIMIT, -1);
        assertEquals("System concurrent query exceeded. Try again later.", failsWhileAnotherThreadProceeds("getJobListC",
                () -> service.getJobListC(null, null, "all", null, null, 0, 10)));
    }

    @Test
    public void limDown() throws Exception {
        WsCluster.limRefuses(true);
        assertEquals(LIM_DOWN, failsWhileAnotherThreadProceeds("getHostList_",
                () -> service.getHostList_("")));
        assertEquals(LIM_DOWN, failsInTime("getHostListC",
                () -> service.getHostListC(null, 0, null, 0, 0)));
    }

    @Test
    public void everythingWorksAgainOnceHealed() throws Exception {
        WsCluster.batchRefuses(true);
        failsInTime("getQueueListC", () -> service.getQueueListC(null, 0, null, null, 0));
        WsCluster.batchRefuses(false);
        assertEquals("ok", failsInTime("getQueueListC",
                () -> service.getQueueListC(null, 0, null, null, 0)));
        assertTrue(service.getJobListC(null, null, "all", null, null, 0, 10).length > 0);
    }
}
