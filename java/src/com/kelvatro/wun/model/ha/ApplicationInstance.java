// One running instance of a high-availability application.
package com.kelvatro.wun.model.ha;

import java.util.Date;
import org.apache.log4j.Logger;

public class ApplicationInstance {
    public static final Logger logger = Logger.getLogger(ApplicationInstance.class);

    private String runningHost;
    private String status;
    private Date startTime;
    private int pid;

    public ApplicationInstance() {
    }

    public void setRunningHost(String runningHost) {
        this.runningHost = runningHost;
    }

    public void setStatus(String status) {
        this.status = status;
    }

    public void setStartTime(Date startTime) {
        this.startTime = startTime;
    }

    public void setPid(int pid) {
        this.pid = pid;
    }

    public String getRunningHost() {
        return runningHost;
    }

    public String getStatus() {
        return status;
    }

    public Date getStartTime() {
        return startTime;
    }

    public int getPid() {
        return pid;
    }
}
