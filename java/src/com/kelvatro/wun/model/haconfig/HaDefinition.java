// One high-availability definition as the portal edits it.
package com.kelvatro.wun.model.haconfig;

import org.apache.log4j.Logger;

public class HaDefinition {
    public static final Logger logger = Logger.getLogger(HaDefinition.class);

    private String serviceName;
    private String version;
    private String description;
    private String primaryHost;
    private String failoverHost;
    private int failoverInterval;
    private String startCommand;
    private String stopCommand;
    private String password;
    private String controlWaitPeriod;
    private int maxRestarts;
    private String executionUser;
    private String dependency;
    private int startType;
    private String errorMigrate;
    private int haMode;
    private String hostPool;
    private int maxInstance;
    private int intModifyState;

    public HaDefinition() {
    }

    public void setServiceName(String serviceName) {
        this.serviceName = serviceName;
    }

    public void setVersion(String version) {
        this.version = version;
    }

    public void setDescription(String description) {
        this.description = description;
    }

    public void setPrimaryHost(String primaryHost) {
        this.primaryHost = primaryHost;
    }

    public void setFailoverHost(String failoverHost) {
        this.failoverHost = failoverHost;
    }

    public void setFailoverInterval(int failoverInterval) {
        this.failoverInterval = failoverInterval;
    }

    public void setStartCommand(String startCommand) {
        this.startCommand = startCommand;
    }

    public void setStopCommand(String stopCommand) {
        this.stopCommand = stopCommand;
    }

    public void setControlWaitPeriod(String controlWaitPeriod) {
        this.controlWaitPeriod = controlWaitPeriod;
    }

    public void setMaxRestarts(int maxRestarts) {
        this.maxRestarts = maxRestarts;
    }

    public void setExecutionUser(String executionUser) {
        this.executionUser = executionUser;
    }

    public void setDependency(String dependency) {
        this.dependency = dependency;
    }

    public void setStartType(int startType) {
        this.startType = startType;
    }

    public void setErrorMigrate(String errorMigrate) {
        this.errorMigrate = errorMigrate;
    }

    public void setHaMode(int haMode) {
        this.haMode = haMode;
    }

    public void setHostPool(String hostPool) {
        this.hostPool = hostPool;
    }

    public void setMaxInstance(int maxInstance) {
        this.maxInstance = maxInstance;
    }

    public int getIntModifyState() {
        return intModifyState;
    }

    public String getServiceName() {
        return serviceName;
    }

    public String getVersion() {
        return version;
    }

    public String getDescription() {
        return description;
    }

    public String getPrimaryHost() {
        return primaryHost;
    }

    public String getFailoverHost() {
        return failoverHost;
    }

    public int getFailoverInterval() {
        return failoverInterval;
    }

    public String getStartCommand() {
        return startCommand;
    }

    public String getStopCommand() {
        return stopCommand;
    }

    public String getPassword() {
        return password;
    }

    public String getControlWaitPeriod() {
        return controlWaitPeriod;
    }

    public int getMaxRestarts() {
        return maxRestarts;
    }

    public String getExecutionUser() {
        return executionUser;
    }

    public String getDependency() {
        return dependency;
    }

    public int getStartType() {
        return startType;
    }

    public String getErrorMigrate() {
        return errorMigrate;
    }

    public int getHaMode() {
        return haMode;
    }

    public String getHostPool() {
        return hostPool;
    }

    public int getMaxInstance() {
        return maxInstance;
    }
}
