// Job lists from several threads at once, each thread with a QZMService object of its own:
// every thread gets its own jobs, whole, every time.
package com.kelvatro.bridgetest;

import static org.junit.Assert.assertEquals;

import com.kelvatro.gui.vop.batchservice.Job;
import com.kelvatro.gui.vop.batchservice.QZMService;
import com.kelvatro.wun.model.job.PagedJobs;
import java.util.ArrayList;
import java.util.List;
import java.util.concurrent.Callable;
import java.util.concurrent.CyclicBarrier;
import java.util.concurrent.ExecutorService;
import java.util.concurrent.Executors;
import java.util.concurrent.Future;
import java.util.concurrent.TimeUnit;
import org.junit.BeforeClass;
import org.junit.Test;

public class JobConcurrencyTest {
    private static final int ROUNDS = 15;

    @BeforeClass
    public static void startLibrary() {
        assertEquals(0, new QZMService().QZM_init());
    }

    private static List<String> expectedIds(String user) {
        List<String> out = new ArrayList<String>();
        for (JobFixture.Entry e : JobFixture.ofUser(user)) {
            out.add(e.number + "[" + e.index + "]");
        }
        return out;
    }

    // Lists the user's jobs round after round, in step with the other threads.
    private static Callable<Integer> lister(String user, CyclicBarrier barrier) {
        List<String> expected = expectedIds(user);
        return () -> {
            QZMService service = new QZMService();
            for (int round = 0; round < ROUNDS; round++) {
                barrier.await(30, TimeUnit.SECONDS);
                Job[] jobs = service.getJobListC(null, null, user, null, null, 0, 1000);
                assertEquals(user + " round " + round, expected, JobQueriesTest.ids(jobs));
                // The full form of one job, read while the others list.
                Job first = service.getJobListC(null, null, user, null, null, 0, 1)[0];
                JobFixture.assertBrief(JobFixture.ofUser(user).get(0), first);
            }
            return ROUNDS;
        };
    }

    private static Callable<Integer> pager(CyclicBarrier barrier) {
        return () -> {
            QZMService service = new QZMService();
            for (int round = 0; round < ROUNDS; round++) {
                barrier.await(30, TimeUnit.SECONDS);
                PagedJobs page = service.getPagedJobListC(null, "pager50", null, null, 0, 11, 10);
                assertEquals(50, page.getTotal());
                Job[] jobs = page.getJobs();
                assertEquals(20, jobs.length);
                for (int i = 10; i < 20; i++) {
                    assertEquals("round " + round, 501 + i, jobs[i].jobId.jobArrayId);
                }
            }
            return ROUNDS;
        };
    }

    @Test
    public void threadsWithTheirOwnServiceObjectsGetTheirOwnJobs() throws Exception {
        CyclicBarrier barrier = new CyclicBarrier(4);
        ExecutorService pool = Executors.newFixedThreadPool(4);
        try {
            List<Future<Integer>> results = new ArrayList<Future<Integer>>();
            results.add(pool.submit(lister("alice", barrier)));
            results.add(pool.submit(lister("bob", barrier)));
            results.add(pool.submit(lister("carol", barrier)));
            results.add(pool.submit(pager(barrier)));
            for (Future<Integer> r : results) {
                // An assertion failed in a thread comes out here.
                assertEquals(Integer.valueOf(ROUNDS), r.get(120, TimeUnit.SECONDS));
            }
        } finally {
            pool.shutdownNow();
        }
    }
}
