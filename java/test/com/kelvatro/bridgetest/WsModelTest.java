// Queue and host objects of the web-services model: what getQueueListC and getHostListC do to
// QZMQueue and QZMHost objects, call by call, compared whole with golden logs.
package com.kelvatro.bridgetest;

import static org.junit.Assert.assertEquals;
import static org.junit.Assert.assertNotNull;
import static org.junit.Assert.assertTrue;
import static org.junit.Assert.fail;

import com.kelvatro.gui.vop.batchservice.QZMService;
import com.kelvatro.gui.vop.exception.QZMException;
import com.kelvatro.wun.model.host.QZMHost;
import com.kelvatro.wun.model.queue.QZMQueue;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Paths;
import java.util.ArrayList;
import java.util.List;
import org.junit.After;
import org.junit.BeforeClass;
import org.junit.Test;

public class WsModelTest {
    private static QZMService service;

    @BeforeClass
    public static void startCluster() throws Exception {
        service = WsCluster.setUp();
    }

    @After
    public void noFaultsLeft() {
        WsCluster.clearFaults();
    }

    static String golden(String name) throws Exception {
        return new String(Files.readAllBytes(Paths.get(WsCluster.data("bridge/" + name))),
                StandardCharsets.UTF_8);
    }

    static String describe(List<Object> list) {
        StringBuilder out = new StringBuilder();
        for (Object o : list) {
            out.append("--\n").append(o instanceof QZMQueue ? ((QZMQueue) o).describe()
                                                          : ((QZMHost) o).describe());
        }
        return out.toString();
    }

    static List<String> hostNames(List<Object> list) {
        List<String> names = new ArrayList<String>();
        for (Object o : list) {
            names.add(((QZMHost) o).hostName);
        }
        return names;
    }

    @Test
    public void queuesOfTheDaemonCallByCall() throws Exception {
        assertEquals(golden("queues.golden"),
                describe(service.getQueueListC(null, 0, null, null, 0)));
    }

    // Records no daemon fixture can carry: every optional attribute, and none.
    @Test
    public void queueWithEveryAttributeAndAMinimalOne() throws Exception {
        QZMQueue full = new QZMQueue();
        WsCluster.fillFullQueue(full, 1);
        QZMQueue minimal = new QZMQueue();
        WsCluster.fillMinimalQueue(minimal);
        List<Object> both = new ArrayList<Object>();
        both.add(full);
        both.add(minimal);
        assertEquals(golden("fullqueue.golden"), describe(both));
    }

    @Test
    public void namedQueues() throws Exception {
        ArrayList<Object> one = service.getQueueListC(new String[] {"second"}, 7, null, null, 0);
        assertEquals(1, one.size());
        assertEquals("second", ((QZMQueue) one.get(0)).queueName);
        // No such queue: an empty list, no exception.
        ArrayList<Object> none = service.getQueueListC(new String[] {"nosuch"}, 1, null, null, 0);
        assertNotNull(none);
        assertEquals(0, none.size());
    }

    @Test
    public void queueQueryFailureThrows() throws Exception {
        WsCluster.mbdFault(WsCluster.QUEUE_INFO, 60, 1);
        try {
            service.getQueueListC(null, 0, null, null, 0);
            fail("no exception");
        } catch (QZMException e) {
            assertEquals("Batch protocol error", e.getMessage());
        }
    }

    @Test
    public void hostsCallByCall() throws Exception {
        assertEquals(golden("hosts.golden"), describe(service.getHostListC(null, 0, null, 0, 0)));
    }

    // n gives at most n - 1 hosts; client-only hosts count first.
    @Test
    public void maximumCount() throws Exception {
        assertEquals(0, service.getHostListC(null, 0, null, 0, 1).size());
        assertEquals("[client1]", hostNames(service.getHostListC(null, 0, null, 0, 2)).toString());
        assertEquals("[client1, hosta]",
                hostNames(service.getHostListC(null, 0, null, 0, 3)).toString());
        assertEquals("[client1, hosta, hostb, hostc]",
                hostNames(service.getHostListC(null, 0, null, 0, 0)).toString());
        assertEquals("[client1, hosta, hostb, hostc]",
                hostNames(service.getHostListC(null, 0, null, 0, 99)).toString());
        // A maximum below 1, the extremes included, stops nothing.
        for (int max : new int[] {-1, Integer.MIN_VALUE, Integer.MAX_VALUE}) {
            assertEquals("max " + max, "[client1, hosta, hostb, hostc]",
                    hostNames(service.getHostListC(null, 0, null, 0, max)).toString());
        }
    }

    @Test
    public void namedHostsFollowTheClientOnlyHosts() throws Exception {
        // The array's own length counts, not the number Java passes.
        assertEquals("[client1, hostb]",
                hostNames(service.getHostListC(new String[] {"hostb"}, 5, null, 0, 0))
                        .toString());
    }

    // Errors that mean "no batch host": only the client-only hosts, no exception.
    @Test
    public void acceptedBatchErrors() throws Exception {
        assertEquals("[client1]",
                hostNames(service.getHostListC(new String[] {"nosuch"}, 1, null, 0, 0))
                        .toString()); // 23
        assertEquals("[client1]",
                hostNames(service.getHostListC(new String[] {"hgempty"}, 1, null, 0, 0))
                        .toString()); // 251
        for (int code : new int[] {201, 193}) {
            WsCluster.mbdFault(WsCluster.HOST_INFO, code, 1);
            assertEquals("[client1]",
                    hostNames(service.getHostListC(null, 0, "select[mem>0]", 0, 0)).toString());
        }
    }

    @Test
    public void otherBatchErrorsThrow() throws Exception {
        // 201 without a resource requirement is not one of the accepted cases.
        WsCluster.mbdFault(WsCluster.HOST_INFO, 201, 1);
        try {
            service.getHostListC(null, 0, null, 0, 0);
            fail("no exception");
        } catch (QZMException e) {
            assertEquals("None of the specified hosts are exported", e.getMessage());
        }
        WsCluster.mbdFault(WsCluster.HOST_INFO, 23, 1);
        try {
            service.getHostListC(null, 0, null, 0, 0);
            fail("no exception");
        } catch (QZMException e) {
            assertTrue(e.getMessage(), e.getMessage().startsWith("Bad host name"));
        }
    }

    // A null name would drop out of the query and widen its answer: the call is refused before
    // any request (the fault armed for the next request is still there afterwards).
    @Test
    public void aNullNameRefusesTheCall() throws Exception {
        String refused = "The name list holds a null name";
        WsCluster.mbdFault(WsCluster.QUEUE_INFO, 60, 1);
        try {
            service.getQueueListC(new String[] {"normal", null}, 2, null, null, 0);
            fail("no exception for the queues");
        } catch (QZMException e) {
            assertEquals(refused, e.getMessage());
        }
        WsCluster.mbdFault(WsCluster.HOST_INFO, 60, 1);
        try {
            service.getHostListC(new String[] {"hosta", null}, 2, null, 0, 0);
            fail("no exception for the hosts");
        } catch (QZMException e) {
            assertEquals(refused, e.getMessage());
        }
        for (int i = 0; i < 2; i++) {
            try {
                if (i == 0) {
                    service.getQueueListC(null, 0, null, null, 0);
                } else {
                    service.getHostListC(null, 0, null, 0, 0);
                }
                fail("the armed fault was used up");
            } catch (QZMException e) {
                assertEquals("Batch protocol error", e.getMessage());
            }
        }
    }
}
