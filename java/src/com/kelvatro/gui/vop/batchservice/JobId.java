// A 64-bit job id as two ints: the job number and the array index.
package com.kelvatro.gui.vop.batchservice;

import org.apache.log4j.Logger;

public class JobId {
    public static final Logger logger = Logger.getLogger(JobId.class);

    public int jobArrayId;
    public int jobArrayIndex;

    public JobId() {
    }
}
