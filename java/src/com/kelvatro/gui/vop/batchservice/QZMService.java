// The portal's entry to the cluster: the native methods of the qzmservice library. The library
// is loaded from the path in the system property "qzmservice.library", else by its name.
// The queries report failures as QZMException; the high-availability methods as result texts.
package com.kelvatro.gui.vop.batchservice;

import com.kelvatro.gui.vop.exception.QZMException;
import com.kelvatro.wun.model.ha.HAApplicationList;
import com.kelvatro.wun.model.haconfig.HaDefinition;
import com.kelvatro.wun.model.job.PagedJobs;
import java.util.ArrayList;
import java.util.HashMap;
import java.util.HashSet;
import org.apache.log4j.Logger;

public class QZMService {
    public static final Logger logger = Logger.getLogger(QZMService.class);

    static {
        String path = System.getProperty("qzmservice.library");
        if (path != null && !path.isEmpty()) {
            System.load(path);
        } else {
            System.loadLibrary("qzmservice");
        }
    }

    // Start-up and messages.
    public native int QZM_init();

    public native String qzb_sysmsg();

    // Jobs.
    public native Job[] getJobListC(JobId jobId, String jobName, String user, String queue,
            String host, int options, int maxCount) throws QZMException;

    public native PagedJobs getPagedJobListC(String jobName, String user, String queue,
            String host, int options, int start, int pageSize) throws QZMException;

    public native ArrayList<Job> getJobGroupElements(String jobGroup, String user, int maxCount)
            throws QZMException;

    public native Job getJobBy(int jobNumber, boolean brief) throws QZMException;

    // Cluster, master, hosts and loads.
    public native String getClusterName() throws QZMException;

    public native String getMasterName() throws QZMException;

    public native Host[] getHostList_(String resReq) throws QZMException;

    public native ClusterInfo getClusterInfo() throws QZMException;

    // The second argument is only tested for null.
    public native HashMap<String, HashMap<String, Float>> getLoadInfoEx(String resReq,
            Object selector) throws QZMException;

    // Neither argument is used.
    public native HashMap<String, HashMap<String, String>> getSharedResourceInfoEx(
            Object resources, Object hosts) throws QZMException;

    // Queues, groups and users.
    public native String[] getQueueList() throws QZMException;

    public native HostGroup[] getHostGroupList(String groupName) throws QZMException;

    public native UserGroup[] getUserGroupList_() throws QZMException;

    public native UserGroup[] getOSUserGroupList_() throws QZMException;

    public native ArrayList<String> getQZMUsers() throws QZMException;

    public native ArrayList<Object> getQueueListC(String[] queues, int numQueues, String host,
            String user, int options) throws QZMException;

    public native ArrayList<Object> getHostListC(String[] hosts, int numHosts, String resReq,
            int options, int maxCount) throws QZMException;

    // Cluster list and dashboard.
    public native ArrayList<ClusterInfo> getClusterInfoes() throws QZMException;

    public native DashboardInfo getDashboardInfo() throws QZMException;

    // High-availability applications and definitions; the two arguments of getHAAppListC are
    // not used.
    public native HAApplicationList getHAAppListC(Object unused1, Object unused2);

    public native String actionHAApplicationC(String application, String action,
            String password, String confDir);

    public native HashSet<HaDefinition> getHaDefinitionSetC();

    public native String applyHaDefinitionListC(ArrayList<HaDefinition> definitions,
            String password, String confDir);
}
