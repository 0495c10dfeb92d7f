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

    // fillBriefJobs over the user's jobs into jobs: "<result> <records left> <class of the error
    // left pending, or none> <JNI calls made while an error was pending>".
    static native String fillBriefInto(QZMService service, String user, Object[] jobs);

    // fillFullJob of the job's record into job with the fields of cls: as fillBriefInto.
    static native String fillFullWith(QZMService service, long jobId, Class<?> cls, Object job)
            throws Exception;

    // The job methods through a JNI environment that counts: {peak of live local references,
    // live ones at the end, JNI calls made while an error was pending, 1 when the method left
    // an error pending}.
    static native long[] countedJobList(QZMService service, String user, String queue,
            int maxCount);

    static native long[] countedPage(QZMService service, String user, String queue, int start,
            int pageSize);

    static native long[] countedGroup(QZMService service, String group, String user,
            int maxCount);

    static native long[] countedJobBy(QZMService service, int number, boolean brief);

    // Each text (null for null) through one per-call cache of Java strings with room for slots
    // texts, as the list methods convert their records' texts; counts gets {peak of live local
    // references, live ones at the end, global references left, JNI calls made while an error
    // was pending}.
    static native String[] cachedTexts(byte[][] texts, int slots, long[] counts);

    static long jobId(int number, int index) {
        return ((long) index << 32) | number;
    }
}
