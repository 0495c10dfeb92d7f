// The bridge's services in a JVM: the Java logger, QZMException, the conversions of texts, job
// ids, times, floats and map entries, the load-index names and the library call's lock.
package com.kelvatro.bridgetest;

import static org.junit.Assert.assertArrayEquals;
import static org.junit.Assert.assertEquals;
import static org.junit.Assert.assertNotNull;
import static org.junit.Assert.assertNull;
import static org.junit.Assert.assertSame;
import static org.junit.Assert.assertTrue;
import static org.junit.Assert.fail;

import com.kelvatro.gui.vop.batchservice.Job;
import com.kelvatro.gui.vop.batchservice.JobId;
import com.kelvatro.gui.vop.batchservice.QZMService;
import com.kelvatro.gui.vop.exception.QZMException;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.Collections;
import java.util.Date;
import java.util.HashMap;
import java.util.concurrent.CountDownLatch;
import org.apache.log4j.Level;
import org.junit.After;
import org.junit.Before;
import org.junit.BeforeClass;
import org.junit.Test;

public class BridgeServicesTest {
    private static final String[] CLUSTER_RESOURCES = {
        "r15s", "r1m", "ut", "mem", "linux", "win", "gpu", "lic"};

    private CapturingAppender log;

    @BeforeClass
    public static void startLibrary() {
        assertEquals(0, new QZMService().QZM_init());
    }

    @Before
    public void captureLog() {
        log = CapturingAppender.on(QZMService.logger);
    }

    @After
    public void releaseLog() {
        QZMService.logger.removeAppender(log);
    }

    @Test
    public void levelOneLogsAtDebugAndEveryOtherAtInfo() {
        QZMService service = new QZMService();
        int[] levels = {0, 1, 2, -1, 7};
        Level[] expected = {Level.INFO, Level.DEBUG, Level.INFO, Level.INFO, Level.INFO};
        for (int i = 0; i < levels.length; i++) {
            assertEquals(0, BridgeProbe.logMessage(service, "line " + i, levels[i]));
        }
        assertEquals(levels.length, log.events.size());
        for (int i = 0; i < levels.length; i++) {
            assertEquals("level " + levels[i], expected[i], log.events.get(i).getLevel());
            assertEquals("line " + i, log.events.get(i).getMessage());
        }
        assertEquals(0, BridgeProbe.logMessage(service, null, 0));
        assertNull(log.events.get(levels.length).getMessage());
    }

    @Test
    public void aLoggerThatThrowsLeavesNothingPending() {
        QZMService service = new QZMService();
        log.failWith = new IllegalStateException("appender broke");
        // Returning normally is the point: no Java error came back with the call.
        assertEquals(-1, BridgeProbe.logMessage(service, "lost", 0));
        log.failWith = null;
        assertEquals(0, BridgeProbe.logMessage(service, "after", 0));
        assertEquals(1, log.events.size());
    }

    @Test
    public void aPendingExceptionSurvivesALogLine() {
        try {
            BridgeProbe.logWhileThrowing(new QZMService(), "logged anyway", "thrown first");
            fail("no exception");
        } catch (QZMException e) {
            assertEquals("thrown first", e.getMessage());
        }
        assertEquals(1, log.events.size());
        assertEquals("logged anyway", log.events.get(0).getMessage());
    }

    @Test
    public void logFailuresNameTheirStepAndLeaveNothingPending() throws Exception {
        String[][] cases = {
            {"log-without-logger", "Fail to get log4j static field"},
            {"log-unset-logger", "Fail to get log4j static object"},
        };
        for (String[] c : cases) {
            ChildJvm child = probeChild(null, c[0]);
            assertEquals(child.toString(), "result -1\n", child.out);
            assertEquals(child.toString(), "ERROR: JNI QZMService: " + c[1] + " in log_message.\n",
                    child.err);
        }
    }

    @Test
    public void qzmExceptionCarriesTheGivenOrTheBatchText() {
        Object[][] cases = {
            {null, 18, "No such queue"},
            {null, 1, "No matching job found"},
            {"my own text", 18, "my own text"},
        };
        for (Object[] c : cases) {
            try {
                BridgeProbe.throwWithBatchErrno((String) c[0], (Integer) c[1]);
                fail("no exception for " + c[2]);
            } catch (QZMException e) {
                assertEquals(c[2], e.getMessage());
            }
        }
        try {
            BridgeProbe.throwOverPending("replaces it");
            fail("no exception");
        } catch (QZMException e) {
            assertEquals("replaces it", e.getMessage());
        }
    }

    @Test
    public void jobIdsSplitIntoNumberAndIndex() {
        long[][] cases = {
            // id, jobArrayId, jobArrayIndex
            {-1L, -1, 0},
            {(5L << 32) + 23, 23, 5},
            {0L, 0, 0},
            {0xFFFFFFFFL, -1, 0},
            {(1L << 63) | (5L << 32) | 23, 23, 5},
            {(0x7FFFFFFFL << 32) | 0x7FFFFFFFL, 0x7FFFFFFF, 0x7FFFFFFF},
        };
        for (long[] c : cases) {
            Job job = BridgeProbe.newJobWithId(c[0]);
            assertNotNull(job.jobId);
            assertEquals("id " + c[0], (int) c[1], job.jobId.jobArrayId);
            assertEquals("id " + c[0], (int) c[2], job.jobId.jobArrayIndex);
        }
    }

    @Test
    public void jobIdObjectsJoinIntoOneId() {
        long[][] cases = {
            // jobArrayId, jobArrayIndex, id
            {-1, 3, -1L},
            {1234, 7, (7L << 32) + 1234},
            {0, 0, 0L},
            {-2, 0, -2L},
            {0x7FFFFFFF, 0x7FFFFFFF, (0x7FFFFFFFL << 32) | 0x7FFFFFFFL},
        };
        for (long[] c : cases) {
            JobId id = new JobId();
            id.jobArrayId = (int) c[0];
            id.jobArrayIndex = (int) c[1];
            assertEquals(c[2], BridgeProbe.jobIdValue(id));
        }
        long id = (12L << 32) + 99;
        assertEquals(id, BridgeProbe.jobIdValue(BridgeProbe.newJobWithId(id).jobId));
    }

    @Test
    public void secondsBecomeDatesAndZeroBecomesNull() {
        Job job = new Job();
        long[] seconds = {1, -5, 1L << 33, 1700000000L};
        for (long s : seconds) {
            assertEquals(0, BridgeProbe.setSubmitTime(job, s));
            assertEquals(new Date(s * 1000), job.submitTime);
        }
        assertEquals(0, BridgeProbe.setSubmitTime(job, 0));
        assertNull(job.submitTime);
    }

    // The JVM runs with a UTF-8 platform encoding here (LC_ALL=C.UTF-8): the copies are UTF-8,
    // not the modified UTF-8 of JNI; what UTF-8 cannot carry faithfully is not copied.
    @Test
    public void stringsAreCopiedInThePlatformEncoding() {
        assertEquals("UTF-8", System.getProperty("sun.jnu.encoding"));
        Object[][] cases = {
            {"abc", new byte[] {'a', 'b', 'c'}},
            {"", new byte[0]},
            {"\u00e9", new byte[] {(byte) 0xC3, (byte) 0xA9}},
            {"\u961f", new byte[] {(byte) 0xE9, (byte) 0x98, (byte) 0x9F}},
            {"\ud83d\ude00", new byte[] {(byte) 0xF0, (byte) 0x9F, (byte) 0x98, (byte) 0x80}},
            {"a\u0000b", null},
            {"\ud800x", null},
        };
        for (Object[] c : cases) {
            assertArrayEquals((String) c[0], (byte[]) c[1], BridgeProbe.dupBytes((String) c[0]));
        }
        assertNull(BridgeProbe.dupBytes(null));
    }

    // Exception and log texts are native texts too.
    @Test
    public void exceptionAndLogTextsInThePlatformEncoding() {
        String text = "host \u8282\u70b91 jos\u00e9 emoji\ud83d\ude00x";
        try {
            BridgeProbe.throwWithBatchErrno(text, 0);
            fail("no exception");
        } catch (QZMException e) {
            assertEquals(text, e.getMessage());
        }
        assertEquals(0, BridgeProbe.logMessage(new QZMService(), text, 0));
        assertEquals(text, log.events.get(log.events.size() - 1).getMessage());
    }

    @Test
    public void floatsAndMapEntries() {
        for (float f : new float[] {1.5f, -0.0f, Float.NaN, Float.MAX_VALUE}) {
            Object boxed = BridgeProbe.newFloatObject(f);
            assertEquals(Float.class, boxed.getClass());
            assertEquals(Float.valueOf(f), boxed);
        }
        HashMap<Object, Object> map = new HashMap<Object, Object>();
        Object first = new Object();
        Object second = new Object();
        assertEquals(0, BridgeProbe.mapPut(map, "host\u00e9", first));
        assertSame(first, map.get("host\u00e9"));
        assertEquals(0, BridgeProbe.mapPut(map, "host\u00e9", second));
        assertSame(second, map.get("host\u00e9"));
        assertEquals(0, BridgeProbe.mapPut(map, null, first));
        assertSame(first, map.get(null));
        assertEquals(2, map.size());
    }

    @Test
    public void loadIndexNamesComeFromTheClusterAndTheFirstJob() {
        String[] withExtras = concat(CLUSTER_RESOURCES, "ext1", "ext2");
        assertArrayEquals(withExtras,
                BridgeProbe.loadIndexNames(new String[] {"ext1", "ext2"}, true));
        // Filled once: a later job's names change nothing.
        assertArrayEquals(withExtras, BridgeProbe.loadIndexNames(new String[] {"other"}, false));
        assertArrayEquals(CLUSTER_RESOURCES, BridgeProbe.loadIndexNames(new String[0], true));
        assertArrayEquals(new String[0], BridgeProbe.loadIndexNames(null, true));
    }

    @Test
    public void withoutTheLoadManagerTheBuiltInNamesServe() throws Exception {
        Path conf = Files.createTempDirectory("qzm-nolim");
        try {
            Files.write(conf.resolve("qzm.conf"), ("QZM_CONFDIR=" + conf + "\nQZM_SERVERDIR="
                    + conf + "\nQZB_SHAREDIR=" + conf + "\nQZM_ENABLE_AVU=n\n").getBytes());
            ChildJvm child = probeChild(Collections.singletonMap("QZM_ENVDIR", conf.toString()),
                    "load-index");
            assertEquals(child.toString(),
                    "init 0\nnames [r15s, r1m, r15m, ut, pg, io, ls, it, swp, mem, tmp]\n", child.out);
        } finally {
            Files.delete(conf.resolve("qzm.conf"));
            Files.delete(conf);
        }
    }

    // Two QZMService objects have two monitors, but the libraries' state is one: a library
    // call on one object waits for a call on the other.
    @Test
    public void libraryCallsOnDifferentObjectsExcludeEachOther() throws Exception {
        QZMService first = new QZMService();
        QZMService second = new QZMService();
        CountDownLatch entered = new CountDownLatch(1);
        long[] held = new long[1];
        Thread holder = new Thread(() -> held[0] = BridgeProbe.holdLibraryCall(first, 300, entered));
        holder.start();
        entered.await();
        long next = BridgeProbe.holdLibraryCall(second, 0, null);
        holder.join();
        assertTrue(Long.toHexString(held[0]) + " " + Long.toHexString(next),
                (next >> 32) > (held[0] & 0xFFFFFFFFL));
    }

    @Test
    public void aLibraryCallTakesTheObjectsMonitor() throws Exception {
        QZMService service = new QZMService();
        long[] call = new long[1];
        Thread caller;
        int releasedAt;
        synchronized (service) {
            caller = new Thread(() -> call[0] = BridgeProbe.holdLibraryCall(service, 0, null));
            caller.start();
            Thread.sleep(200);
            releasedAt = BridgeProbe.nextSequence();
        }
        caller.join();
        assertTrue(releasedAt + " " + Long.toHexString(call[0]), (call[0] >> 32) > releasedAt);
    }

    private static ChildJvm probeChild(java.util.Map<String, String> env, String scenario)
            throws Exception {
        return ChildJvm.run(QZMServiceTest.fullClassPath(), ChildJvm.property("qzm.test.probe"),
                env, ProbeMain.class.getName(), scenario);
    }

    private static String[] concat(String[] head, String... tail) {
        String[] all = new String[head.length + tail.length];
        System.arraycopy(head, 0, all, 0, head.length);
        System.arraycopy(tail, 0, all, head.length, tail.length);
        return all;
    }
}
