// The load-index names of the reason texts come from the first job shown in full and serve the
// process from then on: later jobs name external load indexes through copies of them, long
// after the record they came from was replaced. Runs first in a JVM of its own.
package com.kelvatro.bridgetest;

import static org.junit.Assert.assertEquals;

import com.kelvatro.gui.vop.batchservice.Job;
import com.kelvatro.gui.vop.batchservice.QZMService;
import org.junit.Test;

public class JobReasonNamesTest {
    @Test
    public void theFirstFullJobNamesTheLoadIndexesOfLaterJobs() throws Exception {
        QZMService service = new QZMService();
        assertEquals(0, service.QZM_init());
        // The first full job of the process: its further load-index names join the table.
        assertEquals("n1", service.getJobBy(601, false).jobName);
        // Many records read since, each replacing the last.
        assertEquals(50, service.getJobListC(null, null, "pager50", null, null, 0, 100).length);
        for (int i = 0; i < 20; i++) {
            service.getJobBy(401 + i % 7, false);
        }
        // Load index 11, past the 8 cluster resources of the LIM fixture: the job's fourth name.
        Job pending = service.getJobBy(602, false);
        assertEquals("External load index (extidx) is beyond threshold;\n", pending.pendReason);
    }
}
