// The summary of the local cluster on the portal's overview page.
package com.kelvatro.gui.vop.batchservice;

import org.apache.log4j.Logger;

public class DashboardInfo {
    public static final Logger logger = Logger.getLogger(DashboardInfo.class);

    public final String clusterName;
    public final int availableHosts;
    public final int unavailableHosts;
    public final Double availablePercent;
    public final long processors;
    public final String utilisation;
    public final String slotUsage;
    public final long usedSlots;
    public final long totalSlots;
    public final long runningJobs;
    public final long suspendedJobs;

    public DashboardInfo(String clusterName, int availableHosts, int unavailableHosts,
            Double availablePercent, long processors, String utilisation, String slotUsage,
            long usedSlots, long totalSlots, long runningJobs, long suspendedJobs) {
        this.clusterName = clusterName;
        this.availableHosts = availableHosts;
        this.unavailableHosts = unavailableHosts;
        this.availablePercent = availablePercent;
        this.processors = processors;
        this.utilisation = utilisation;
        this.slotUsage = slotUsage;
        this.usedSlots = usedSlots;
        this.totalSlots = totalSlots;
        this.runningJobs = runningJobs;
        this.suspendedJobs = suspendedJobs;
    }
}
