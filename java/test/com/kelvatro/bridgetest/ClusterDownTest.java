// The queries with the load information manager refusing every connection: base-library
// failures reach Java as QZMException with the base error text, or as null where the method
// reports nothing (the LIM still answers datagrams, so the master name stays). A JVM of its
// own: the library remembers a master that is down.
package com.kelvatro.bridgetest;

import static org.junit.Assert.assertEquals;
import static org.junit.Assert.assertNull;
import static org.junit.Assert.fail;

import com.kelvatro.gui.vop.batchservice.QZMService;
import com.kelvatro.gui.vop.exception.QZMException;
import org.junit.BeforeClass;
import org.junit.Test;

public class ClusterDownTest {
    private static QZMService service;
    private static String clusterName;

    @BeforeClass
    public static void startCluster() throws Exception {
        service = WsCluster.setUp();
        // Asked once while the LIM answers; kept for the process.
        clusterName = service.getClusterName();
        WsCluster.limRefuses(true);
    }

    interface Query {
        Object run() throws Exception;
    }

    static void throwsBaseError(Query q) throws Exception {
        try {
            q.run();
            fail("no exception");
        } catch (QZMException e) {
            assertEquals("Master LIM is down; try later", e.getMessage());
        }
    }

    @Test
    public void failuresAsExceptions() throws Exception {
        throwsBaseError(() -> service.getHostList_(""));
        throwsBaseError(() -> service.getClusterInfo());
        throwsBaseError(() -> service.getClusterInfoes());
        throwsBaseError(() -> service.getDashboardInfo());
        throwsBaseError(() -> service.getHostListC(null, 0, null, 0, 0));
        // The queues come from the batch daemon; their thresholds need the LIM.
        throwsBaseError(() -> service.getQueueListC(null, 0, null, null, 0));
    }

    @Test
    public void failuresAsNull() throws Exception {
        assertNull(service.getLoadInfoEx("", "x"));
        assertNull(service.getSharedResourceInfoEx(null, null));
        assertEquals("qzcluster", clusterName);
        assertEquals(clusterName, service.getClusterName());
    }
}
