// One high-availability application with its running instances.
package com.kelvatro.wun.model.ha;

import java.util.List;
import org.apache.log4j.Logger;

public class HAApplication {
    public static final Logger logger = Logger.getLogger(HAApplication.class);

    private String name;
    private String version;
    private String status;
    private int maxInstances;
    private int runningInstances;
    private List<ApplicationInstance> instances;

    public HAApplication() {
    }

    public void setName(String name) {
        this.name = name;
    }

    public void setVersion(String version) {
        this.version = version;
    }

    public void setStatus(String status) {
        this.status = status;
    }

    public void setMaxInstances(int maxInstances) {
        this.maxInstances = maxInstances;
    }

    public void setRunningInstances(int runningInstances) {
        this.runningInstances = runningInstances;
    }

    public void setInstances(List<ApplicationInstance> instances) {
        this.instances = instances;
    }

    public String getName() {
        return name;
    }

    public String getVersion() {
        return version;
    }

    public String getStatus() {
        return status;
    }

    public int getMaxInstances() {
        return maxInstances;
    }

    public int getRunningInstances() {
        return runningInstances;
    }

    public List<ApplicationInstance> getInstances() {
        return instances;
    }
}
