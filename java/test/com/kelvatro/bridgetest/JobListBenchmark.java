// getJobListC over the 100000 jobs of the test cluster's bench user, end to end in the JVM,
// against the batch library's own read loop over the same query: jobs per second of each and
// their ratio, printed. One call of 100000 jobs also shows that the method keeps no local
// reference per job.
package com.kelvatro.bridgetest;

import static org.junit.Assert.assertEquals;
import static org.junit.Assert.assertNotNull;

import com.kelvatro.gui.vop.batchservice.Job;
import com.kelvatro.gui.vop.batchservice.QZMService;
import java.lang.management.ManagementFactory;
import org.junit.Test;

public class JobListBenchmark {
    private static final int JOBS = 100000;
    private static final int FIRST = 1000001;

    @Test
    public void listsOneHundredThousandBriefJobs() throws Exception {
        QZMService service = new QZMService();
        assertEquals(0, service.QZM_init());
        // Under -Xcheck:jni one round shows the references kept; its times mean little.
        boolean checked = ManagementFactory.getRuntimeMXBean().getInputArguments()
                .contains("-Xcheck:jni");
        int runs = checked ? 0 : 3;

        long bestJava = Long.MAX_VALUE;
        long bestNative = Long.MAX_VALUE;
        // One round each to warm up, then the best of the runs.
        for (int run = 0; run <= runs; run++) {
            long start = System.nanoTime();
            Job[] jobs = service.getJobListC(null, null, "bench", "bench", null, 0, JOBS + 1);
            long java = System.nanoTime() - start;
            assertEquals(JOBS, jobs.length);
            for (int i = 0; i < jobs.length; i += 997) {
                assertNotNull("entry " + i, jobs[i]);
                assertEquals(FIRST + i, jobs[i].jobId.jobArrayId);
            }
            assertEquals("bench", jobs[JOBS - 1].jobName);
            long[] nat = JobProbe.readAllNative(service, "bench", "bench");
            assertEquals(JOBS, nat[0]);
            if (run > 0) {
                bestJava = Math.min(bestJava, java);
                bestNative = Math.min(bestNative, nat[1]);
            }
        }
        if (runs == 0) {
            return;
        }
        double javaRate = JOBS / (bestJava / 1e9);
        double nativeRate = JOBS / (bestNative / 1e9);
        System.out.printf("getJobListC: %d brief jobs in %.1f ms, %.0f jobs/s%n", JOBS,
                bestJava / 1e6, javaRate);
        System.out.printf("qzb_readjobinfo loop: %d jobs in %.1f ms, %.0f jobs/s%n", JOBS,
                bestNative / 1e6, nativeRate);
        System.out.printf("ratio getJobListC / native loop: %.2f%n", javaRate / nativeRate);
    }
}
