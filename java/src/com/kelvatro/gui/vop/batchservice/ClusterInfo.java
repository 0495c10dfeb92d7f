// One cluster as the load information manager describes it.
package com.kelvatro.gui.vop.batchservice;

import org.apache.log4j.Logger;

public class ClusterInfo {
    public static final Logger logger = Logger.getLogger(ClusterInfo.class);

    public final String clusterName;
    public final int status;
    public final String masterName;
    public final int numServers;
    public final int numClients;
    public final String[] resources;
    public final String[] hostTypes;
    public final String[] hostModels;
    public final String[] admins;

    public ClusterInfo(String clusterName, int status, String masterName, int numServers,
            int numClients, String[] resources, String[] hostTypes, String[] hostModels,
            String[] admins) {
        this.clusterName = clusterName;
        this.status = status;
        this.masterName = masterName;
        this.numServers = numServers;
        this.numClients = numClients;
        this.resources = resources;
        this.hostTypes = hostTypes;
        this.hostModels = hostModels;
        this.admins = admins;
    }
}
