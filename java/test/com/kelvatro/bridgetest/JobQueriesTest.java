// The job methods against the test cluster: job ids both ways, list sizes, pages, job groups,
// one job by number, and how each reports that nothing matched and that the query failed.
package com.kelvatro.bridgetest;

import static org.junit.Assert.assertEquals;
import static org.junit.Assert.assertNotNull;
import static org.junit.Assert.assertNull;
import static org.junit.Assert.fail;

import com.kelvatro.gui.vop.batchservice.Job;
import com.kelvatro.gui.vop.batchservice.JobId;
import com.kelvatro.gui.vop.batchservice.QZMService;
import com.kelvatro.gui.vop.exception.QZMException;
import com.kelvatro.wun.model.job.PagedJobs;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;
import org.apache.log4j.Level;
import org.junit.After;
import org.junit.Before;
import org.junit.BeforeClass;
import org.junit.Test;

public class JobQueriesTest {
    private final QZMService service = new QZMService();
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

    static JobId jobId(int number, int index) {
        JobId id = new JobId();
        id.jobArrayId = number;
        id.jobArrayIndex = index;
        return id;
    }

    // "number[index]" of each job.
    static List<String> ids(Job[] jobs) {
        List<String> out = new ArrayList<String>();
        for (Job j : jobs) {
            out.add(j == null ? "null"
                    : j.jobId.jobArrayId + "[" + j.jobId.jobArrayIndex + "]");
        }
        return out;
    }

    static List<String> ids(List<Job> jobs) {
        return ids(jobs.toArray(new Job[0]));
    }

    private void assertNothingLogged() {
        assertEquals("log lines", 0, log.events.size());
    }

    private void assertLogged(String line) {
        assertEquals("log lines", 1, log.events.size());
        assertEquals(Level.INFO, log.events.get(0).getLevel());
        assertEquals(line, log.events.get(0).getMessage());
    }

    @Test
    public void jobIdsTravelAsNumberAndIndex() throws Exception {
        // One element: a full job with its own index and name.
        Job[] one = service.getJobListC(jobId(102, 3), null, "all", null, null, 0, 10);
        assertEquals(Arrays.asList("102[3]"), ids(one));
        assertEquals("arr[3]", one[0].jobName);
        assertNotNull("full", one[0].numProcessors);
        // The array's number alone: every element, briefly.
        Job[] array = service.getJobListC(jobId(102, 0), null, "all", null, null, 0, 10);
        assertEquals(Arrays.asList("102[1]", "102[2]", "102[3]", "102[4]", "102[5]"),
                ids(array));
        for (int i = 0; i < array.length; i++) {
            assertEquals("arr[" + (i + 1) + "]", array[i].jobName);
        }
        // No JobId: no condition on the id.
        assertEquals(Arrays.asList("102[1]", "102[2]", "102[3]", "102[4]", "102[5]", "300[0]"),
                ids(service.getJobListC(null, null, "bob", null, null, 0, 10)));
        assertNothingLogged();
        // A negative number is -1 whatever the index, which the batch library refuses.
        try {
            service.getJobListC(jobId(-1, 3), null, "bob", null, null, 0, 10);
            fail("no exception");
        } catch (QZMException e) {
            assertEquals("Bad argument", e.getMessage());
        }
        assertLogged("ERROR: JNI QZMService: Failed to get job list, qzberrno: 35.\n");
    }

    @Test
    public void theMaximumCountShapesTheList() throws Exception {
        // One job is shown in full, the first of the user's.
        Job[] one = service.getJobListC(null, null, "alice", null, null, 0, 1);
        assertEquals(1, one.length);
        JobFixture.assertFull(JobFixture.job(101), one[0], null);
        // Zero and below: an empty array, not null.
        for (int max : new int[] {0, -1, Integer.MIN_VALUE}) {
            Job[] none = service.getJobListC(null, null, "alice", null, null, 0, max);
            assertNotNull("maxCount " + max, none);
            assertEquals("maxCount " + max, 0, none.length);
        }
        // More than match: as many as match, briefly, in the daemon's order.
        List<JobFixture.Entry> alice = JobFixture.ofUser("alice");
        Job[] jobs = service.getJobListC(null, null, "alice", null, null, 0, 1000);
        assertEquals(alice.size(), jobs.length);
        for (int i = 0; i < jobs.length; i++) {
            JobFixture.assertOnlyBrief(alice.get(i), jobs[i]);
        }
        // Fewer than match: the first ones.
        assertEquals(ids(Arrays.copyOf(jobs, 3)),
                ids(service.getJobListC(null, null, "alice", null, null, 0, 3)));
        assertNothingLogged();
    }

    @Test
    public void nothingMatchingIsNullWithoutReport() throws Exception {
        assertNull(service.getJobListC(null, null, "idle", null, null, 0, 10));
        assertNull(service.getJobListC(null, null, "alice", "empty", null, 0, 10));
        assertNull(service.getJobListC(jobId(999, 0), null, "all", null, null, 0, 10));
        assertNull(service.getJobGroupElements("/proj", "idle", 10));
        assertNull(service.getJobBy(999, false));
        PagedJobs page = service.getPagedJobListC(null, "idle", null, null, 0, 1, 20);
        assertEquals(-1, page.getTotal());
        assertNull(page.getJobs());
        assertNothingLogged();
    }

    @Test
    public void aFailedListIsLoggedAndThrown() {
        // The daemon's answer, and a request the library itself refuses.
        String[][] cases = {
            {"nosuchq", "sim-1", "18", "No such queue"},
            {null, String.join("", java.util.Collections.nCopies(600, "x")), "42",
                "Bad job name"},
        };
        for (String[] c : cases) {
            log.events.clear();
            try {
                service.getJobListC(null, c[1], "alice", c[0], null, 0, 10);
                fail("no exception for " + c[2]);
            } catch (QZMException e) {
                assertEquals(c[3], e.getMessage());
            }
            assertLogged("ERROR: JNI QZMService: Failed to get job list, qzberrno: " + c[2]
                    + ".\n");
        }
    }

    // start, pageSize, user: total, array length, first filled entry, its job number.
    @Test
    public void pagesPlaceTheirJobsAtTheirPositions() throws Exception {
        int[][] cases = {
            {1, 20, 7, 7, 7, 0, 401},
            {21, 20, 50, 50, 40, 20, 521},
            {8, 20, 7, -1, -1, 0, 0},
            {1, 0, 50, 50, 50, 0, 501},
            {7, 1, 7, 7, 7, 6, 407},
            {0, 3, 7, 7, 2, 0, 401},
            // The ends of the int range: no overflow, a start below 1 reads from the first job.
            {Integer.MIN_VALUE, 3, 7, 7, 7, 0, 401},
            {Integer.MIN_VALUE, Integer.MIN_VALUE, 7, 7, 7, 0, 401},
            {2, Integer.MAX_VALUE, 7, 7, 7, 1, 402},
            {Integer.MAX_VALUE, Integer.MAX_VALUE, 7, -1, -1, 0, 0},
        };
        for (int[] c : cases) {
            String what = "start " + c[0] + " pageSize " + c[1] + " of " + c[2];
            PagedJobs page = service.getPagedJobListC(null, "pager" + c[2], null, null, 0, c[0],
                    c[1]);
            assertEquals(what + " total", c[3], page.getTotal());
            Job[] jobs = page.getJobs();
            if (c[4] < 0) {
                assertNull(what, jobs);
                continue;
            }
            assertEquals(what + " length", c[4], jobs.length);
            for (int i = 0; i < jobs.length; i++) {
                if (i < c[5]) {
                    assertNull(what + " entry " + i, jobs[i]);
                    continue;
                }
                JobFixture.Entry expected = JobFixture.job(c[6] + i - c[5]);
                JobFixture.assertOnlyBrief(expected, jobs[i]);
            }
        }
        assertNothingLogged();
    }

    @Test
    public void aFailedPageIsLoggedAndThrown() {
        try {
            service.getPagedJobListC(null, "alice", "nosuchq", null, 0, 1, 20);
            fail("no exception");
        } catch (QZMException e) {
            assertEquals("Call QZM failed (qzb_error_no: 18) when get jobs.", e.getMessage());
        }
        assertLogged("ERROR: Call QZM failed (qzb_error_no: 18) when get jobs.\n");
    }

    @Test
    public void jobGroupsMatchExactly() throws Exception {
        // group, maxCount: the jobs.
        Object[][] cases = {
            {"/proj", 10, Arrays.asList("201[0]", "203[0]")},
            {"/proj/sub", 10, Arrays.asList("202[0]")},
            {"/proj", 1, Arrays.asList("201[0]")},
            // The limit is tested after each job: 0 still gives the first.
            {"/proj", 0, Arrays.asList("201[0]")},
            {"/pro", 10, Arrays.asList()},
            {"", 10, Arrays.asList()},
            // No group matches none, not even the jobs without one.
            {null, 10, Arrays.asList()},
        };
        for (Object[] c : cases) {
            ArrayList<Job> jobs = service.getJobGroupElements((String) c[0], "grouper",
                    (Integer) c[1]);
            assertEquals(c[0] + " max " + c[1], c[2], ids(jobs));
            for (Job j : jobs) {
                JobFixture.assertFull(JobFixture.job(j.jobId.jobArrayId), j,
                        j.status == 1 ? " New job is waiting for scheduling;\n" : null);
            }
        }
        assertNothingLogged();
    }

    @Test
    public void aFailedGroupQueryThrowsWithoutLogLine() {
        try {
            service.getJobGroupElements("/proj", "locked", 10);
            fail("no exception");
        } catch (QZMException e) {
            assertEquals("User permission denied", e.getMessage());
        }
        assertNothingLogged();
    }

    @Test
    public void oneJobByNumber() throws Exception {
        JobFixture.assertFull(JobFixture.job(101), service.getJobBy(101, false), null);
        JobFixture.assertOnlyBrief(JobFixture.job(101), service.getJobBy(101, true));
        // A number that matches several jobs gives none.
        assertNull(service.getJobBy(102, false));
        assertNothingLogged();
        // The daemon's refusal, and -1 (all jobs), which the batch library refuses.
        int[][] failures = {{4242, 50}, {-1, 35}};
        for (int[] f : failures) {
            log.events.clear();
            String text = "Call QZM failed (qzb_error_no: " + f[1] + ") when get job by id.";
            try {
                service.getJobBy(f[0], false);
                fail("no exception for " + f[0]);
            } catch (QZMException e) {
                assertEquals(text, e.getMessage());
            }
            assertLogged("ERROR: " + text + "\n");
        }
    }

    @Test
    public void textArgumentsSelect() throws Exception {
        assertEquals(Arrays.asList("103[0]"),
                ids(service.getJobListC(null, "post", "alice", null, null, 0, 10)));
        assertEquals(Arrays.asList("108[0]", "109[0]", "111[0]"),
                ids(service.getJobListC(null, null, "alice", "short", null, 0, 10)));
        PagedJobs page = service.getPagedJobListC("held", "all", "night", null, 0, 1, 10);
        assertEquals(1, page.getTotal());
        assertEquals(Arrays.asList("104[0]"), ids(page.getJobs()));
    }
}
