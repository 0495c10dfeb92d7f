// One cluster as the load information manager describes it.
package com.kelvatro.gui.vop.batchservice;

import org.apache.log4j.Logger;

public class ClusterInfo {
    public static final Logger logger = Logger.getLogger(ClusterInfo.class);

    public final String clusterName;
    public final int status;
    public final String masterName;
    // The two ints that follow the master name in the cluster record: a value passed through
    // from the load information manager, and the number of server hosts.
    public final int auxValue1;
    public final int numServers;
    public final String[] resources;
    public final String[] hostTypes;
    public final String[] hostModels;
    public final String[] admins;

    public ClusterInfo(String clusterName, int status, String masterName, int auxValue1,
            int numServers, String[] resources, String[] hostTypes, String[] hostModels,
            String[] admins) {
        this.clusterName = clusterName;
        this.status = status;
        this.masterName = masterName;
        this.auxValue1 = auxValue1;
        this.numServers = numServers;
        this.resources = resources;
        this.hostTypes = hostTypes;
        this.hostModels = hostModels;
        this.admins = admins;
    }
}
