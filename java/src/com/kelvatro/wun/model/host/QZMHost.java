// One host of the web-services model. The library sets the fields and calls the setters; this
// stand-in records every setter call in order.
package com.kelvatro.wun.model.host;

import com.kelvatro.wun.model.queue.Calls;
import java.util.ArrayList;
import java.util.List;
import org.apache.log4j.Logger;

public class QZMHost {
    public static final Logger logger = Logger.getLogger(QZMHost.class);

    public String hostName;
    public int serverType;
    public String baseStatus;
    public String batchStatus;
    public String jlPerUser;
    public String dispatchWindows;
    public String runWindows;
    public String adminActionComment;
    public String hostClosedReason;

    public final List<String> calls = new ArrayList<>();

    public QZMHost() {
    }

    public void setStaticResources(String name, String type, String value, int builtin) {
        calls.add(Calls.of("setStaticResources", name, type, value, builtin));
    }

    public void setTotalCurrentLoadUsedForScheduling(String name, String value, int builtin) {
        calls.add(Calls.of("setTotalCurrentLoadUsedForScheduling", name, value, builtin));
    }

    public void setReserveCurrentLoadUsedForScheduling(String name, String value, int builtin) {
        calls.add(Calls.of("setReserveCurrentLoadUsedForScheduling", name, value, builtin));
    }

    public void setRealloadList(String name, String value, int builtin) {
        calls.add(Calls.of("setRealloadList", name, value, builtin));
    }

    public void setLoadSchedUsedForScheduling(String name, String value, int builtin) {
        calls.add(Calls.of("setLoadSchedUsedForScheduling", name, value, builtin));
    }

    public void setLoadStopUsedForScheduling(String name, String value, int builtin) {
        calls.add(Calls.of("setLoadStopUsedForScheduling", name, value, builtin));
    }

    public void setNumSlots(int n) {
        calls.add(Calls.of("setNumSlots", n));
    }

    public void setNumJobs(int n) {
        calls.add(Calls.of("setNumJobs", n));
    }

    public void setNumRun(int n) {
        calls.add(Calls.of("setNumRun", n));
    }

    public void setNumSsusp(int n) {
        calls.add(Calls.of("setNumSsusp", n));
    }

    public void setNumUsusp(int n) {
        calls.add(Calls.of("setNumUsusp", n));
    }

    public void setNumReserved(int n) {
        calls.add(Calls.of("setNumReserved", n));
    }

    public void setMaxAvail(float value) {
        calls.add(Calls.of("setMaxAvail", value));
    }

    public void setNumindex(int n) {
        calls.add(Calls.of("setNumindex", n));
    }

    public void setMigrationThreshold(int n) {
        calls.add(Calls.of("setMigrationThreshold", n));
    }

    // The fields in declaration order, then the calls, one a line.
    public String describe() {
        return Calls.fields(this) + String.join("\n", calls) + (calls.isEmpty() ? "" : "\n");
    }
}
