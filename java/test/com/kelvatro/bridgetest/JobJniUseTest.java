// How the job methods use JNI, counted by the probe's forwarding environment: local references
// stay bounded however many jobs a call turns into objects (each job's are released before the
// next), and no JNI call is made while a Java error is pending, on the good paths and the
// failing ones.
package com.kelvatro.bridgetest;

import static org.junit.Assert.assertEquals;
import static org.junit.Assert.assertTrue;

import com.kelvatro.gui.vop.batchservice.QZMService;
import org.junit.BeforeClass;
import org.junit.Test;

public class JobJniUseTest {
    // More than one job's references at a time would pass this many.
    private static final long MOST_LIVE = 12;

    private final QZMService service = new QZMService();

    @BeforeClass
    public static void startLibrary() {
        assertEquals(0, new QZMService().QZM_init());
    }

    // counts: {peak live, live at the end, calls while pending, error left pending}.
    private static void assertClean(String what, long[] counts, long liveAtEnd, boolean error) {
        assertTrue(what + " peak " + counts[0], counts[0] <= MOST_LIVE);
        assertEquals(what + " live at the end", liveAtEnd, counts[1]);
        assertEquals(what + " calls while an error was pending", 0, counts[2]);
        assertEquals(what + " error left", error ? 1 : 0, counts[3]);
    }

    @Test
    public void aHundredThousandJobsNeedNoMoreReferencesThanFifty() {
        long[] fifty = JobProbe.countedJobList(service, "pager50", null, 1000);
        long[] many = JobProbe.countedJobList(service, "bench", "bench", 200000);
        // Only the array is left for the caller.
        assertClean("50 jobs", fifty, 1, false);
        assertClean("100000 jobs", many, 1, false);
        // Texts met before are shared, not made again: the longer call may peak lower.
        assertTrue("peak " + many[0] + " above " + fifty[0], many[0] <= fifty[0]);
    }

    @Test
    public void fullJobsPagesAndGroupsReleaseTheirReferences() {
        assertClean("one full job", JobProbe.countedJobList(service, "alice", null, 1), 1, false);
        // The page and its array.
        assertClean("page", JobProbe.countedPage(service, "pager50", null, 21, 20), 2, false);
        assertClean("group", JobProbe.countedGroup(service, "/proj", "grouper", 10), 1, false);
        assertClean("job by number", JobProbe.countedJobBy(service, 101, false), 1, false);
        assertClean("brief job by number", JobProbe.countedJobBy(service, 101, true), 1, false);
    }

    @Test
    public void failuresCallNothingWithTheirErrorPending() {
        assertClean("list", JobProbe.countedJobList(service, "alice", "nosuchq", 10), 0, true);
        assertClean("page", JobProbe.countedPage(service, "alice", "nosuchq", 1, 20), 1, true);
        assertClean("group", JobProbe.countedGroup(service, "/proj", "locked", 10), 1, true);
        assertClean("job by number", JobProbe.countedJobBy(service, 4242, false), 0, true);
    }
}
