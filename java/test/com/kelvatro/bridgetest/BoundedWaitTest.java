// The bridge with a daemon down, silent after accepting, refusing queries for ever, or cutting
// or trickling a long job list, and no retry count or receive time-out in qzm.conf: every
// method returns within the library's own bounds (QZB_JVM_NTRIES and QZB_JVM_RECVTIMEOUT, made
// short for this JVM) with its error, and a call waiting on another thread for the bridge
// proceeds once the first returns.
package com.kelvatro.bridgetest;

import static org.junit.Assert.assertEquals;
import static org.junit.Assert.assertTrue;

import com.kelvatro.gui.vop.batchservice.QZMService;
import com.kelvatro.gui.vop.exception.QZMException;
import java.util.ArrayList;
import java.util.List;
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
        WsCluster.serveJobs(WsCluster.data("bridge/names.jobs"));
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
    private static final int CUT_HALF_WAY = 0;
    private static final int TRICKLE = 1;
    private static final int PORTAL_THREADS = 8;
    private static final int ALL_JOBS = 50_000;

    // A batch daemon that cuts a list of 50,000 jobs half-way, to eight portal threads at once:
    // each gets the bridge's exception, never a list or a page whose entries are null.
    @Test
    public void jobListCutHalfWayThrows() throws Exception {
        assertTrue(WsCluster.serveJobs(WsCluster.data("bridge/bulk.jobs")));
        WsCluster.jobListFault(CUT_HALF_WAY, 0, PORTAL_THREADS);
        ExecutorService pool = Executors.newFixedThreadPool(PORTAL_THREADS);
        try {
            List<Future<String>> calls = new ArrayList<>();
            for (int t = 0; t < PORTAL_THREADS; t++) {
                if (t % 2 == 0) {
                    calls.add(pool.submit(() -> failsInTime("getJobListC",
                            () -> service.getJobListC(null, null, "all", null, null, 0, ALL_JOBS))));
                } else {
                    // A page past the cut.
                    calls.add(pool.submit(() -> failsInTime("getPagedJobListC",
                            () -> service.getPagedJobListC(null, "all", null, null, 0, 40_000, 50))));
                }
            }
            for (int t = 0; t < PORTAL_THREADS; t++) {
                String out = calls.get(t).get(PORTAL_THREADS * BOUND_MS, TimeUnit.MILLISECONDS);
                if (t % 2 == 0) {
                    assertTrue(out, out.startsWith("Failed in an QZM library call"));
                } else {
                    assertEquals("Call QZM failed (qzb_error_no: 53) when get jobs.", out);
                }
            }
        } finally {
            pool.shutdownNow();
        }
        // The group members are looked for in the whole list; the one job asked for by number
        // is cut inside its packet, which is no "no such job".
        WsCluster.jobListFault(CUT_HALF_WAY, 0, 2);
        String group = failsInTime("getJobGroupElements",
                () -> service.getJobGroupElements("/no/such/group", "all", 10));
        assertTrue(group, group.startsWith("Failed in an QZM library call"));
        assertEquals("Call QZM failed (qzb_error_no: 53) when get job by id.",
                failsInTime("getJobBy", () -> service.getJobBy(5, true)));
    }

    // The same list trickled after its head, far slower than the library's floor of 2,000 jobs
    // a second: the call fails as a time-out once the receive time-out and half a millisecond
    // per job announced have passed (27 s here), where the trickle would take minutes.
    @Test
    public void trickledJobListEndsWithinItsBound() throws Exception {
        assertTrue(WsCluster.serveJobs(WsCluster.data("bridge/bulk.jobs")));
        WsCluster.jobListFault(TRICKLE, 4096, 1);
        assertEquals(TIMED_OUT, failsWhileAnotherThreadProceeds("getJobListC",
                () -> service.getJobListC(null, null, "all", null, null, 0, ALL_JOBS)));
    }
}
