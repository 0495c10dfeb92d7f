// Scale of the web-services model end to end in the JVM: getHostListC over many batch hosts
// (two LIM requests, each on a connection of its own) beside those LIM requests made bare, and
// getQueueListC over many queues (two cluster-configuration requests each), against generated
// fixtures. Prints the figures; fails only when a list comes back short. The test run keeps to
// 1000 hosts (-Dqzm.bench.hosts=10000 for the full figure, which scripts/bench takes).
package com.kelvatro.bridgetest;

import static org.junit.Assert.assertEquals;
import static org.junit.Assert.assertTrue;

import com.kelvatro.gui.vop.batchservice.QZMService;
import java.io.IOException;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.ArrayList;
import org.junit.AfterClass;
import org.junit.BeforeClass;
import org.junit.Test;

public class WsBenchmark {
    static final int HOSTS = Integer.getInteger("qzm.bench.hosts", 1000);
    static final int QUEUES = Integer.getInteger("qzm.bench.queues", 1000);
    private static QZMService service;
    private static Path dir;

    @BeforeClass
    public static void generate() throws IOException {
        dir = Files.createTempDirectory("qzm-bench");
        String[] files = WsGenerated.write(dir, HOSTS, QUEUES);
        service = WsCluster.setUp(files[0], files[1], files[2]);
    }

    @AfterClass
    public static void cleanUp() throws IOException {
        WsCluster.stop();
        WsGenerated.delete(dir);
    }

    @Test
    public void hostsAndQueues() throws Exception {
        long t0 = System.nanoTime();
        ArrayList<Object> hosts = service.getHostListC(null, 0, null, 0, 0);
        long t1 = System.nanoTime();
        assertEquals(HOSTS, hosts.size());
        ArrayList<Object> queues = service.getQueueListC(null, 0, null, null, 0);
        long t2 = System.nanoTime();
        assertEquals(QUEUES, queues.size());
        System.out.printf("getHostListC %d hosts: %.0f ms (%.1f us per host)%n", HOSTS,
                (t1 - t0) / 1e6, (t1 - t0) / 1e3 / HOSTS);
        System.out.printf("getQueueListC %d queues: %.0f ms (%.1f us per queue)%n", QUEUES,
                (t2 - t1) / 1e6, (t2 - t1) / 1e3 / QUEUES);
        // The reference: the LIM exchanges that getHostListC makes per host, made bare against
        // the same fake LIM.
        String[] names = new String[HOSTS];
        for (int i = 0; i < HOSTS; i++) {
            names[i] = String.format("node%05d", i);
        }
        long bare = WsCluster.bareHostExchanges(names);
        assertTrue("bare LIM exchanges failed", bare > 0);
        System.out.printf("bare LIM exchanges %d hosts: %.0f ms (%.1f us per host)%n", HOSTS,
                bare / 1e6, bare / 1e3 / HOSTS);
        System.out.printf("ratio getHostListC / bare LIM exchanges: %.2f%n",
                (double) (t1 - t0) / bare);
    }
}
