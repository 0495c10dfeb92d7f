// Native methods of the test copy of the library that drive the job fillers on the test
// cluster's records, and the batch library's own read loop for the benchmark.
package com.kelvatro.bridgetest;

import com.kelvatro.gui.vop.batchservice.Job;
import com.kelvatro.gui.vop.batchservice.QZMService;

final class JobProbe {
    static {
        // QZMService loads the library; the probe's methods live in the same one.
        new QZMService();
    }

    private JobProbe() {
    }

    // Opens the query of a user's jobs in a queue and reads every record natively:
    // {jobs read, nanoseconds}.
    static native long[] readAllNative(QZMService service, String user, String queue);

    // Fills jobs[0] fully from the job's record; the record's own job name afterwards.
    static native String fillFullAndRecordName(QZMService service, long jobId, Job[] jobs);

    // fillBriefJobs over the user's jobs into jobs: "<result> <records left> <error class>".
    static native String fillBriefInto(QZMService service, String user, Object[] jobs);

    // fillFullJob of the job's record into job with the fields of cls: as fillBriefInto.
    static native String fillFullWith(QZMService service, long jobId, Class<?> cls, Object job)
            throws Exception;

    static long jobId(int number, int index) {
        return ((long) index << 32) | number;
    }
}
