// Native methods of the test copy of the library, each driving one service of the bridge.
package com.kelvatro.bridgetest;

import com.kelvatro.gui.vop.batchservice.Job;
import com.kelvatro.gui.vop.batchservice.JobId;
import com.kelvatro.gui.vop.batchservice.QZMService;
import com.kelvatro.gui.vop.exception.QZMException;
import java.util.HashMap;
import java.util.concurrent.CountDownLatch;

final class BridgeProbe {
    static {
        // QZMService loads the library; the probe's methods live in the same one.
        new QZMService();
    }

    private BridgeProbe() {
    }

    static native int logMessage(Object target, String text, int level);

    static native int logWhileThrowing(Object target, String text, String thrown)
            throws QZMException;

    static native int throwWithBatchErrno(String text, int batchErrno) throws QZMException;

    static native int throwOverPending(String text) throws QZMException;

    static native Job newJobWithId(long id);

    static native long jobIdValue(JobId jobId);

    static native int setSubmitTime(Job job, long seconds);

    static native byte[] dupBytes(String text);

    static native Object newFloatObject(float value);

    static native int mapPut(HashMap<Object, Object> map, String key, Object value);

    static native String[] loadIndexNames(String[] extras, boolean fresh);

    // The step numbers of the call's entry (high half) and leaving (low half).
    static native long holdLibraryCall(QZMService service, int millis, CountDownLatch entered);

    static native int nextSequence();
}
