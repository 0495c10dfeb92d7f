// Jobs as Java objects: every fixture job of every status read back in full and compared field
// by field with the fixture line it came from, the brief set of lists, and the fillers' care
// for the batch library's records and for Java errors.
package com.kelvatro.bridgetest;

import static org.junit.Assert.assertEquals;
import static org.junit.Assert.assertNull;
import static org.junit.Assert.fail;

import com.kelvatro.gui.vop.batchservice.Job;
import com.kelvatro.gui.vop.batchservice.JobId;
import com.kelvatro.gui.vop.batchservice.QZMService;
import com.kelvatro.gui.vop.exception.QZMException;
import java.util.List;
import org.junit.BeforeClass;
import org.junit.Test;

public class JobObjectsTest {
    private final QZMService service = new QZMService();

    @BeforeClass
    public static void startLibrary() {
        assertEquals(0, new QZMService().QZM_init());
    }

    // Job number, index and the reason text its full form shows.
    private static final Object[][] FULL_JOBS = {
        {101, 0, null},
        {110, 0, " New job is waiting for scheduling;\n"
                + " Job dependency condition not satisfied: 1 host;\n"},
        {107, 0, "waiting for licences"},
        {103, 0, null},
        {108, 0, null},
        {109, 0, null},
        {111, 0, null},
        {104, 0, " Closed by QZM administrator;\n"},
        {105, 0, " The run windows of the queue are closed;\n"},
        {106, 0, " Job was suspended by an administrator or root;\n"},
        {112, 0, "kept anyway"},
        {113, 0, null},
        {114, 0, null},
        {102, 1, null},
        {102, 2, null},
        {102, 3, " Job dependency condition not satisfied: 1 host;\n"
                + " Unable to access job file;\n"},
        {102, 4, " New job is waiting for scheduling;\n"},
        {102, 5, " Job was suspended by user;\n"},
        {300, 0, " New job is waiting for scheduling;\n"},
        {201, 0, null},
        {204, 0, null},
    };

    private Job fullJob(int number, int index) throws QZMException {
        JobId id = JobQueriesTest.jobId(number, index);
        Job[] jobs = service.getJobListC(id, null, "all", null, null, 0, 1);
        assertEquals(1, jobs.length);
        return jobs[0];
    }

    @Test
    public void everyFullJobMatchesItsFixtureLine() throws Exception {
        for (Object[] c : FULL_JOBS) {
            int number = (Integer) c[0];
            int index = (Integer) c[1];
            JobFixture.assertFull(JobFixture.job(number, index), fullJob(number, index),
                    (String) c[2]);
        }
    }

    @Test
    public void theFullFormsOfTheEdgeCases() throws Exception {
        // An element carries its index in its name and the array's counters.
        Job element = fullJob(102, 3);
        assertEquals("arr[3]", element.jobName);
        assertEquals(2, element.pend);
        assertEquals(1, element.run);
        assertEquals(1, element.done);
        assertEquals(0, element.exited);
        assertEquals(2, element.susp);
        // The array itself keeps its name and counters.
        Job array = fullJob(300, 0);
        assertEquals("sim[1-100]", array.jobName);
        assertEquals(60, array.pend);
        assertEquals(6, array.susp);
        // A job without "[" has no counters; exit code 3 from the wait status.
        Job failed = fullJob(108, 0);
        assertEquals(0, failed.pend + failed.run + failed.exited + failed.done + failed.susp);
        assertEquals(3, failed.exitStatus);
        // Memory -1 stays -1; no submit time gives no Date.
        Job lost = fullJob(111, 0);
        assertEquals(-1, lost.mem);
        assertEquals(-1, lost.swap);
        assertNull(lost.submitTime);
        // An input file without its option bit is not shown.
        Job waiting = fullJob(110, 0);
        assertNull(waiting.infile);
        assertEquals("", waiting.outfile);
        assertEquals("2", waiting.numProcessors);
        assertEquals("4 - 8", fullJob(101, 0).numProcessors);
    }

    @Test
    public void listsCarryTheBriefSet() throws Exception {
        for (String user : new String[] {"alice", "bob", "carol", "grouper"}) {
            List<JobFixture.Entry> expected = JobFixture.ofUser(user);
            Job[] jobs = service.getJobListC(null, null, user, null, null, 0, 100);
            assertEquals(user, expected.size(), jobs.length);
            for (int i = 0; i < jobs.length; i++) {
                JobFixture.assertOnlyBrief(expected.get(i), jobs[i]);
            }
        }
    }

    // The element's name is rewritten in a text of the bridge's own: the record still holds
    // the array's name for whoever reads it next.
    @Test
    public void theNameRewriteLeavesTheRecordAlone() throws Exception {
        Job[] out = new Job[1];
        assertEquals("arr[1-5]",
                JobProbe.fillFullAndRecordName(service, JobProbe.jobId(102, 3), out));
        assertEquals("arr[3]", out[0].jobName);
    }

    // A Java error stops a filler at once: nothing more is read or called.
    @Test
    public void aJavaErrorStopsTheFillers() throws Exception {
        // The first Job does not fit the array: five of bob's six records are left unread.
        assertEquals("-1 5 java.lang.ArrayStoreException 0",
                JobProbe.fillBriefInto(service, "bob", new String[6]));
        assertEquals("0 0 none 0", JobProbe.fillBriefInto(service, "bob", new Job[6]));
        // A class without the Job's fields.
        assertEquals("-1 0 java.lang.NoSuchFieldError 0",
                JobProbe.fillFullWith(service, 101, String.class, "not a job"));
        // No Job at all.
        try {
            JobProbe.fillFullWith(service, 101, Job.class, null);
            fail("no exception");
        } catch (QZMException e) {
            assertEquals("Failed to alloc java jobInfo object.\n", e.getMessage());
        }
    }
}
