// A fake LIM and a fake master batch daemon inside the test's JVM (the probe copy of the
// library), and the configuration that points the library at them. Call setUp before the
// first library call of the JVM: the library reads its configuration once.
package com.kelvatro.bridgetest;

import com.kelvatro.gui.vop.batchservice.QZMService;
import java.io.IOException;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.Paths;

final class WsCluster {
    // Request codes of the batch daemon's information queries.
    static final int HOST_INFO = 5;
    static final int QUEUE_INFO = 6;
    static final int GROUP_INFO = 7;
    static final int USER_INFO = 17;

    static {
        // The natives live in the library QZMService loads.
        new QZMService();
    }

    private WsCluster() {
    }

    // The job fixture may be null: no job queries then.
    static native int[] start(String limData, String limQuery, String mbdData, String mbdJobs);

    static native void stop();

    static native void mbdFault(int opCode, int code, int times);

    static native void clearFaults();

    // The batch daemon (its query port when query is set) keeps accepted connections silent
    // (kind 0) or answers each request of opCode (-1: every one) with code alone (kind 1);
    // times < 0: for ever.
    static native void batchFault(boolean query, int kind, int opCode, int code, int times);

    // Both batch daemon ports refuse connections (on) or take them again.
    static native void batchRefuses(boolean on);

    // The query port answers job queries from this job fixture from now on.
    static native boolean serveJobs(String mbdJobs);

    // The next `times` job lists are cut half-way with the connection closed (kind 0), or
    // trickled after their head, arg bytes every 100 ms (kind 1).
    static native void jobListFault(int kind, int arg, int times);

    // The two LIM exchanges per host of getHostListC alone, for each host in turn:
    // nanoseconds, or -1 when one failed.
    static native long bareHostExchanges(String[] hosts);

    static native void limRefuses(boolean on);

    static native void fillFullQueue(Object queue, int defaultQueues);

    static native void fillMinimalQueue(Object queue);

    private static QZMService shared;

    // The bridge's fixture cluster, started once per JVM (the library keeps the first
    // configuration it read) and stopped when the JVM ends.
    static synchronized QZMService setUp() throws IOException {
        if (shared == null) {
            shared = setUp(data("bridge/bridge.lim"), data("bridge/bridge.mbd"),
                    data("bridge/hosts"));
            Runtime.getRuntime().addShutdownHook(new Thread(WsCluster::stop));
        }
        return shared;
    }

    // A native method run in a JNI environment that counts local references and calls made
    // with an error pending: 0 getHostListC(names, text as resReq, max), 1 getQueueListC(names),
    // 2 getHostList_(text), 3 getLoadInfoEx(text), 4 getSharedResourceInfoEx, 5 getQZMUsers,
    // 6 getClusterInfoes, 7 getDashboardInfo, 8 getHostGroupList(text), 9 getUserGroupList_,
    // 10 getQueueList.
    static native Object counted(int method, QZMService service, String[] names, String text,
            int max) throws com.kelvatro.gui.vop.exception.QZMException;

    // {live, peak, calls with an error pending} of the last counted call.
    static native long[] lastCounts();

    static String data(String name) {
        return Paths.get(ChildJvm.property("qzm.test.data"), name).toString();
    }

    // Starts the daemons on fixture files (paths), rewrites this run's qzm.conf for them, puts
    // the hosts file beside it and starts the batch library; returns a service to call.
    static QZMService setUp(String limQuery, String mbdData, String hosts) throws IOException {
        return setUp(limQuery, mbdData, null, hosts);
    }

    // The same with a job fixture for the job queries.
    static QZMService setUp(String limQuery, String mbdData, String mbdJobs, String hosts)
            throws IOException {
        return setUp(limQuery, mbdData, mbdJobs, hosts, false);
    }

    // withLibraryDefaults: qzm.conf sets no retry count and no batch receive time-out, so the
    // library's own bounds decide how long a call waits.
    static QZMService setUp(String limQuery, String mbdData, String mbdJobs, String hosts,
            boolean withLibraryDefaults) throws IOException {
        int[] ports = start(data("lim/cluster.lim"), limQuery, mbdData, mbdJobs);
        if (ports == null) {
            throw new IllegalStateException("the fake daemons did not start");
        }
        Path dir = Paths.get(System.getenv("QZM_ENVDIR"));
        String conf = "QZM_CONFDIR=" + dir + "\n"
                + "QZM_SERVERDIR=" + dir + "\n"
                + "QZB_SHAREDIR=" + dir + "\n"
                + "QZB_CMD_LOGDIR=" + dir + "\n"
                + "QZM_ENABLE_AVU=n\n"
                + "QZM_LIM_PORT=" + ports[0] + "\n"
                + "QZM_SERVER_HOSTS=127.0.0.1\n"
                + "QZM_NON_PRIVILEGED_PORTS=y\n"
                + "QZM_API_CONNTIMEOUT=2\n"
                + "QZM_API_RECVTIMEOUT=5\n"
                + "QZB_MBD_PORT=" + ports[1] + "\n"
                + "QZB_QUERY_PORT=" + ports[2] + "\n"
                + "QZB_API_CONNTIMEOUT=2\n"
                + (withLibraryDefaults ? "" : "QZB_NTRIES=1\nQZB_API_RECVTIMEOUT=10\n");
        Files.write(dir.resolve("qzm.conf"), conf.getBytes(StandardCharsets.UTF_8));
        Files.copy(Paths.get(hosts), dir.resolve("hosts"),
                java.nio.file.StandardCopyOption.REPLACE_EXISTING);
        QZMService service = new QZMService();
        if (service.QZM_init() != 0) {
            throw new IllegalStateException("QZM_init failed");
        }
        return service;
    }
}
