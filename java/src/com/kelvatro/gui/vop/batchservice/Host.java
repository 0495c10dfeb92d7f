// One host with its load values, static data and statuses, made by the library.
package com.kelvatro.gui.vop.batchservice;

import org.apache.log4j.Logger;

public class Host {
    public static final Logger logger = Logger.getLogger(Host.class);

    public final String hostName;
    public final double[] loads;
    public final String hostType;
    public final String hostModel;
    public final int extValue1;
    public final float cpuFactor;
    public final int maxMem;
    public final int maxSwap;
    public final int maxTmp;
    public final int nDisks;
    public final String status;
    public final String batchStatus;
    public final int numJobs;
    public final int maxJobs;
    public final String resources;
    public final int extValue2;
    public final int numRun;
    public final int numSSusp;
    public final int numUSusp;
    public final int numRsv;

    public Host(String hostName, double r15s, double r1m, double r15m, double ut, double pg,
            double io, double ls, double it, double tmp, double swp, double mem, String hostType,
            String hostModel, int extValue1, float cpuFactor, int maxMem, int maxSwap, int maxTmp,
            int nDisks, String status, String batchStatus, int numJobs, int maxJobs,
            String resources, int extValue2, int numRun, int numSSusp, int numUSusp, int numRsv) {
        this.hostName = hostName;
        this.loads = new double[] {r15s, r1m, r15m, ut, pg, io, ls, it, tmp, swp, mem};
        this.hostType = hostType;
        this.hostModel = hostModel;
        this.extValue1 = extValue1;
        this.cpuFactor = cpuFactor;
        this.maxMem = maxMem;
        this.maxSwap = maxSwap;
        this.maxTmp = maxTmp;
        this.nDisks = nDisks;
        this.status = status;
        this.batchStatus = batchStatus;
        this.numJobs = numJobs;
        this.maxJobs = maxJobs;
        this.resources = resources;
        this.extValue2 = extValue2;
        this.numRun = numRun;
        this.numSSusp = numSSusp;
        this.numUSusp = numUSusp;
        this.numRsv = numRsv;
    }
}
