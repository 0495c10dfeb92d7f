// What the portal shows of a cluster, through the library as the portal loads it: cluster and
// master, hosts with loads and statuses, queues, users and groups, jobs, the dashboard and
// the high-availability services.
package com.kelvatro.demo;

import com.kelvatro.gui.vop.batchservice.ClusterInfo;
import com.kelvatro.gui.vop.batchservice.DashboardInfo;
import com.kelvatro.gui.vop.batchservice.Host;
import com.kelvatro.gui.vop.batchservice.HostGroup;
import com.kelvatro.gui.vop.batchservice.Job;
import com.kelvatro.gui.vop.batchservice.JobId;
import com.kelvatro.gui.vop.batchservice.QZMService;
import com.kelvatro.gui.vop.batchservice.UserGroup;
import com.kelvatro.gui.vop.exception.QZMException;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.Map;
import java.util.TreeMap;

public final class PortalDemo {
    private PortalDemo() {
    }

    // A client-only host has no server host record: no type or model to show.
    private static String orDash(String text) {
        return text != null ? text : "-";
    }

    private static void title(String text) {
        System.out.println();
        System.out.println("== " + text);
    }

    public static void main(String[] args) throws QZMException {
        QZMService service = new QZMService();
        System.out.println("QZM_init: " + service.QZM_init());

        title("Cluster and master");
        System.out.println("cluster " + service.getClusterName() + ", master "
                + service.getMasterName());
        for (ClusterInfo c : service.getClusterInfoes()) {
            System.out.printf("  %-10s status %d master %-8s servers %d "
                            + "types %s models %s admins %s%n",
                    c.clusterName, c.status, c.masterName, c.numServers,
                    Arrays.toString(c.hostTypes), Arrays.toString(c.hostModels),
                    Arrays.toString(c.admins));
        }

        title("Hosts");
        System.out.printf("  %-8s %-6s %-5s %-11s %-11s %5s %5s %4s %5s %7s  %s%n", "HOST", "TYPE",
                "MODEL", "STATUS", "BATCH", "r15s", "ut", "JOBS", "SLOTS", "mem", "RESOURCES");
        for (Host h : service.getHostList_("")) {
            System.out.printf("  %-8s %-6s %-5s %-11s %-11s %5.2f %5.2f %4d %5s %7.1f  %s%n",
                    h.hostName, orDash(h.hostType), orDash(h.hostModel), h.status, h.batchStatus, h.loads[0],
                    h.loads[3], h.numJobs, h.maxJobs == Integer.MAX_VALUE ? "-" : h.maxJobs,
                    h.loads[10], h.resources);
        }
        Map<String, ?> loads = new TreeMap<>(service.getLoadInfoEx("", "all"));
        System.out.println("  load maps: " + loads.keySet() + ", "
                + new TreeMap<>(service.getLoadInfoEx("", "all").get("hosta")));
        System.out.println("  shared resources: "
                + new TreeMap<>(service.getSharedResourceInfoEx(null, null)));

        title("Queues");
        System.out.println("  " + Arrays.toString(service.getQueueList()));
        for (Object o : service.getQueueListC(null, 0, null, null, 0)) {
            com.kelvatro.wun.model.queue.QZMQueue q = (com.kelvatro.wun.model.queue.QZMQueue) o;
            System.out.printf("  %-8s %-14s prio %2d slots %3s jobs %d (pend %d run %d) users %s, "
                            + "%d setter calls%n",
                    q.queueName, q.status, q.priority, q.maxNumJobSlots, q.numJob, q.numPend,
                    q.numRun, q.users, q.calls.size());
        }

        title("Users and groups");
        System.out.println("  users (not groups): " + service.getQZMUsers());
        for (UserGroup g : service.getUserGroupList_()) {
            System.out.println("  user group " + g.groupName + ": " + g.memberList);
        }
        for (HostGroup g : service.getHostGroupList(null)) {
            System.out.println("  host group " + g.groupName + ": " + g.members);
        }

        title("Jobs");
        JobId all = new JobId();
        all.jobArrayId = 0;
        Job[] jobs = service.getJobListC(all, null, "all", null, null, 0, 10);
        for (Job j : jobs == null ? new Job[0] : jobs) {
            System.out.printf("  %5d %-8s %-8s status %-3d %s%n", j.jobId.jobArrayId, j.user,
                    j.queue, j.status, j.jobName);
        }

        title("Dashboard");
        DashboardInfo d = service.getDashboardInfo();
        System.out.printf("  %s: %d hosts available, %d unavailable (%s%%), %d processors%n",
                d.clusterName, d.availableHosts, d.unavailableHosts, d.availablePercent,
                d.processors);
        System.out.printf("  utilisation %s%%, slots %d of %d used (%s%%), %d running, "
                        + "%d suspended or reserving%n",
                d.utilisation, d.usedSlots, d.totalSlots, d.slotUsage, d.runningJobs,
                d.suspendedJobs);
        ArrayList<Object> hosts = service.getHostListC(null, 0, null, 0, 0);
        System.out.println("  web-services host objects: " + hosts.size());

        highAvailability(service);
    }

    // The HA services of the orchestrator, and one action on them with the administrator's
    // password in the form the portal sends (its key from the system property qzm.demo.haKey).
    private static void highAvailability(QZMService service) {
        title("High-availability services");
        showApplications(service);
        String key = System.getProperty("qzm.demo.haKey");
        if (key == null) {
            return;
        }
        try {
            System.out.println("  restart HRZHA1: " + service.actionHAApplicationC("HRZHA1",
                    "restart", encrypt(key, System.getProperty("qzm.demo.haPassword", "")),
                    null));
        } catch (java.security.GeneralSecurityException e) {
            System.out.println("  cannot encrypt the password: " + e);
        }
        for (com.kelvatro.wun.model.haconfig.HaDefinition d : service.getHaDefinitionSetC()) {
            System.out.printf("  definition %-8s mode %d hosts %s%n", d.getServiceName(),
                    d.getHaMode(), d.getHaMode() == 1
                            ? d.getPrimaryHost() + " -> " + d.getFailoverHost()
                            : d.getHostPool());
        }
    }

    private static void showApplications(QZMService service) {
        com.kelvatro.wun.model.ha.HAApplicationList list = service.getHAAppListC(null, null);
        if (list == null) {
            System.out.println("  (none: see the Java log)");
            return;
        }
        for (com.kelvatro.wun.model.ha.HAApplication a : list.getHAApplicationList()) {
            System.out.printf("  %-8s %-8s version %-4s running %d of %d%n", a.getName(),
                    a.getStatus(), a.getVersion(), a.getRunningInstances(), a.getMaxInstances());
            for (com.kelvatro.wun.model.ha.ApplicationInstance i : a.getInstances()) {
                System.out.printf("    pid %-5d %-9s on %s%n", i.getPid(), i.getStatus(),
                        i.getRunningHost());
            }
        }
    }

    private static String encrypt(String keyHex, String password)
            throws java.security.GeneralSecurityException {
        byte[] key = new byte[16];
        for (int i = 0; i < 16; i++) {
            key[i] = (byte) Integer.parseInt(keyHex.substring(2 * i, 2 * i + 2), 16);
        }
        byte[] iv = new byte[16];
        new java.security.SecureRandom().nextBytes(iv);
        javax.crypto.Cipher c = javax.crypto.Cipher.getInstance("AES/CBC/PKCS5Padding");
        c.init(javax.crypto.Cipher.ENCRYPT_MODE, new javax.crypto.spec.SecretKeySpec(key, "AES"),
                new javax.crypto.spec.IvParameterSpec(iv));
        byte[] body = c.doFinal(password.getBytes(java.nio.charset.StandardCharsets.UTF_8));
        byte[] all = new byte[16 + body.length];
        System.arraycopy(iv, 0, all, 0, 16);
        System.arraycopy(body, 0, all, 16, body.length);
        return java.util.Base64.getEncoder().encodeToString(all);
    }
}
