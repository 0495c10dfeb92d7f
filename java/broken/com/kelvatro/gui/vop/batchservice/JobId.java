// A JobId without its array index, put ahead of the real one on a class path to see the load
// of the library fail on the missing member.
package com.kelvatro.gui.vop.batchservice;

import org.apache.log4j.Logger;

public class JobId {
    public static final Logger logger = Logger.getLogger(JobId.class);

    public int jobArrayId;

    public JobId() {
    }
}
