// Cluster, master, host, load, queue, group and user queries, the cluster list and the
// dashboard, against the bridge's fixture cluster.
package com.kelvatro.bridgetest;

import com.kelvatro.gui.vop.batchservice.QZMService;
import org.junit.AfterClass;
import org.junit.BeforeClass;

public class ClusterQueriesTest {
    private static QZMService service;

    @BeforeClass
    public static void startCluster() throws Exception {
        service = WsCluster.setUp();
    }

    @AfterClass
    public static void stopCluster() {
        WsCluster.stop();
    }
}
