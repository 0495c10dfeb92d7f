// One job, filled field by field by the library.
package com.kelvatro.gui.vop.batchservice;

import java.util.Date;
import org.apache.log4j.Logger;

public class Job {
    public static final Logger logger = Logger.getLogger(Job.class);

    public String jobName;
    public String user;
    public int status;
    public int type;
    public String queue;
    public String[] exHosts;
    public int pend;
    public int run;
    public int exited;
    public int done;
    public int susp;
    public int reasons;
    public String command;
    public String fromHost;
    public int priority;
    public long mem;
    public long swap;
    public int nthreads;
    public int[] pgid;
    public int[] pid;
    public String infile;
    public String outfile;
    public String projectName;
    public String pendReason;
    public String cwd;
    public String[] askedHosts;
    public String execCwd;
    public String app;
    public String numProcessors;
    public int exitStatus;
    public String extStatus;
    public String jobGroup;
    public JobId jobId;
    public Date submitTime;
    public Date startTime;
    public Date endTime;
    public String sourceClusterName;
    public String exeHostClusterName;
    // Filled for a single job only.
    public float cpuTime;
    public long runTime;
    public int uTime;
    public int sTime;
    public int runLimit;
    public String execUserName;
    public String execHome;
    public String resReq;
    public String userGroup;

    public Job() {
    }
}
