// Scale of the web-services model end to end in the JVM: getHostListC over many batch hosts
// (two LIM requests, each on a connection of its own) and getQueueListC over many queues
// (two cluster-configuration requests each), against generated fixtures. Prints the figures;
// fails only when a list comes back short. The test run keeps to 1000 hosts: every LIM request
// leaves a loopback port in TIME-WAIT, and 10000 hosts take 20000 of them
// (-Dqzm.bench.hosts=10000 for the full figure).
package com.kelvatro.bridgetest;

import static org.junit.Assert.assertEquals;

import com.kelvatro.gui.vop.batchservice.QZMService;
import java.io.IOException;
import java.nio.charset.StandardCharsets;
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

    static String loads(int i) {
        StringBuilder out = new StringBuilder();
        for (int k = 0; k < 11; k++) {
            out.append(k == 0 ? "" : ",").append((i + k) % 97 / 10.0);
        }
        return out.toString();
    }

    @BeforeClass
    public static void generate() throws IOException {
        dir = Files.createTempDirectory("qzm-bench");
        StringBuilder lim = new StringBuilder(new String(
                Files.readAllBytes(java.nio.file.Paths.get(WsCluster.data("bridge/bridge.lim"))),
                StandardCharsets.UTF_8).replaceAll("(?m)^(host|shared) .*\n", ""));
        StringBuilder mbd = new StringBuilder("indices r15s r1m r15m ut io pg ls it tmp swp mem\n");
        StringBuilder hosts = new StringBuilder();
        for (int i = 0; i < HOSTS; i++) {
            String name = String.format("node%05d", i);
            lim.append("host ").append(name).append(" type=LINUX model=M1 res=linux flags=1 ")
                    .append("static=8,65536,16,2048,2 aux=0,0,0,16,2,8,2 load=")
                    .append(loads(i)).append('\n');
            mbd.append("host ").append(name).append(" status=0 numSlots=16 numJobs=").append(i % 16)
                    .append(" numRun=").append(i % 16).append(" maxAvail=1 loadSched=")
                    .append(loads(i + 1)).append(" loadStop=").append(loads(i + 2))
                    .append(" realLoad=").append(loads(i)).append(" loadUsed=")
                    .append(loads(i + 3)).append('\n');
            hosts.append("127.").append(1 + i / 62500).append('.').append(i / 250 % 250)
                    .append('.').append(i % 250 + 1).append(' ').append(name).append('\n');
        }
        for (int i = 0; i < QUEUES; i++) {
            mbd.append(String.format("queue q%04d priority=%d policyFlags=0x4 status=7 ", i, i % 100))
                    .append("maxNumJobSlots=100 queueDescription=\"queue ").append(i)
                    .append("\" users=\" \" hosts=\" \" userShares=\"[default,1]\" ")
                    .append("shares=default:1,alice:2 runWindowTime=\"8:00-18:00\" ")
                    .append("limits=-1,1048576,-1,-1,-1,-1,-1,-1,-1,3600,-1,-1 loadSched=")
                    .append(loads(i)).append(" loadStop=").append(loads(i + 1)).append('\n');
        }
        Path limFile = Files.write(dir.resolve("bench.lim"),
                lim.toString().getBytes(StandardCharsets.UTF_8));
        Path mbdFile = Files.write(dir.resolve("bench.mbd"),
                mbd.toString().getBytes(StandardCharsets.UTF_8));
        Path hostsFile = Files.write(dir.resolve("hosts"),
                hosts.toString().getBytes(StandardCharsets.UTF_8));
        service = WsCluster.setUp(limFile.toString(), mbdFile.toString(), hostsFile.toString());
    }

    @AfterClass
    public static void cleanUp() throws IOException {
        WsCluster.stop();
        for (String name : new String[] {"bench.lim", "bench.mbd", "hosts"}) {
            Files.deleteIfExists(dir.resolve(name));
        }
        Files.deleteIfExists(dir);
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
    }
}
