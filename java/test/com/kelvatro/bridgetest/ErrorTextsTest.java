// A failure on one thread while another thread's query succeeds: the libraries keep one error
// number for the whole process, and a slow log appender lets the other thread in between the
// failure's log line and its exception. Each exception must still carry its own failure's text.
package com.kelvatro.bridgetest;

import static org.junit.Assert.assertEquals;
import static org.junit.Assert.assertNotNull;
import static org.junit.Assert.assertTrue;
import static org.junit.Assert.fail;

import com.kelvatro.gui.vop.batchservice.QZMService;
import com.kelvatro.gui.vop.exception.QZMException;
import java.util.concurrent.CountDownLatch;
import java.util.concurrent.ExecutorService;
import java.util.concurrent.Executors;
import java.util.concurrent.Future;
import java.util.concurrent.TimeUnit;
import org.apache.log4j.AppenderSkeleton;
import org.apache.log4j.Level;
import org.apache.log4j.spi.LoggingEvent;
import org.junit.After;
import org.junit.BeforeClass;
import org.junit.Test;

public class ErrorTextsTest {
    private static QZMService service;

    @BeforeClass
    public static void startCluster() throws Exception {
        service = WsCluster.setUp();
        QZMService.logger.setLevel(Level.ALL);
    }

    @After
    public void noFaultsLeft() {
        WsCluster.clearFaults();
        WsCluster.limRefuses(false);
    }

    // Holds the thread that logs the failure line until the other thread's query is done.
    static final class SlowAppender extends AppenderSkeleton {
        final String prefix;
        final CountDownLatch failureLogged = new CountDownLatch(1);
        final CountDownLatch otherDone = new CountDownLatch(1);

        SlowAppender(String prefix) {
            this.prefix = prefix;
        }

        @Override
        protected void append(LoggingEvent event) {
            if (!String.valueOf(event.getMessage()).startsWith(prefix)) {
                return;
            }
            failureLogged.countDown();
            try {
                otherDone.await(60, TimeUnit.SECONDS);
            } catch (InterruptedException e) {
                Thread.currentThread().interrupt();
            }
        }

        @Override
        public void close() {
        }

        @Override
        public boolean requiresLayout() {
            return false;
        }
    }

    interface Call {
        Object run(QZMService s) throws QZMException;
    }

    // The failing call on one thread; once it has logged, the healing step and the succeeding
    // call on another thread with a QZMService of its own. The failure's exception text.
    private static String failureText(String linePrefix, Call failing, Runnable heal,
            Call succeeding) throws Exception {
        SlowAppender slow = new SlowAppender(linePrefix);
        QZMService.logger.addAppender(slow);
        ExecutorService pool = Executors.newFixedThreadPool(2);
        try {
            Future<String> failed = pool.submit(() -> {
                try {
                    failing.run(service);
                    return "no exception";
                } catch (QZMException e) {
                    return e.getMessage();
                }
            });
            Future<Object> other = pool.submit(() -> {
                try {
                    assertTrue("the failure was logged",
                            slow.failureLogged.await(60, TimeUnit.SECONDS));
                    heal.run();
                    return succeeding.run(new QZMService());
                } finally {
                    slow.otherDone.countDown();
                }
            });
            assertNotNull(other.get(120, TimeUnit.SECONDS));
            return failed.get(120, TimeUnit.SECONDS);
        } finally {
            pool.shutdownNow();
            QZMService.logger.removeAppender(slow);
        }
    }

    @Test
    public void aHostGroupFailureKeepsItsBatchText() throws Exception {
        WsCluster.mbdFault(WsCluster.GROUP_INFO, 14, 1);
        assertEquals("Queue does not accept interactive jobs",
                failureText("ERROR: JNI QZMService: Failed to get host group",
                        s -> s.getHostGroupList(null), () -> { }, QZMService::getQueueList));
    }

    @Test
    public void aClusterListFailureKeepsItsBaseText() throws Exception {
        // The text of the refused load information manager, seen alone first.
        WsCluster.limRefuses(true);
        String alone;
        try {
            service.getClusterInfo();
            fail("no exception with the LIM refusing");
            return;
        } catch (QZMException e) {
            alone = e.getMessage();
        }
        assertTrue(alone, !alone.equals("No error"));
        assertEquals(alone, failureText("ERROR: JNI QZMService: Failed to get cluster info",
                QZMService::getClusterInfoes, () -> WsCluster.limRefuses(false),
                QZMService::getClusterInfo));
    }
}
