// One host of the web-services model. The library sets the fields and calls the setters; this
// stand-in records every setter call in order, written out only when described: a setter costs
// about what a plain one does, so that timings of the library do not time the record.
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

    private final List<Object[]> calls = new ArrayList<>();

    public QZMHost() {
    }

    public void setStaticResources(String name, String type, String value, int builtin) {
        record("setStaticResources", name, type, value, builtin);
    }

    public void setTotalCurrentLoadUsedForScheduling(String name, String value, int builtin) {
        record("setTotalCurrentLoadUsedForScheduling", name, value, builtin);
    }

    public void setReserveCurrentLoadUsedForScheduling(String name, String value, int builtin) {
        record("setReserveCurrentLoadUsedForScheduling", name, value, builtin);
    }

    public void setRealloadList(String name, String value, int builtin) {
        record("setRealloadList", name, value, builtin);
    }

    public void setLoadSchedUsedForScheduling(String name, String value, int builtin) {
        record("setLoadSchedUsedForScheduling", name, value, builtin);
    }

    public void setLoadStopUsedForScheduling(String name, String value, int builtin) {
        record("setLoadStopUsedForScheduling", name, value, builtin);
    }

    public void setNumSlots(int n) {
        record("setNumSlots", n);
    }

    public void setNumJobs(int n) {
        record("setNumJobs", n);
    }

    public void setNumRun(int n) {
        record("setNumRun", n);
    }

    public void setNumSsusp(int n) {
        record("setNumSsusp", n);
    }

    public void setNumUsusp(int n) {
        record("setNumUsusp", n);
    }

    public void setNumReserved(int n) {
        record("setNumReserved", n);
    }

    public void setMaxAvail(float value) {
        record("setMaxAvail", value);
    }

    public void setNumindex(int n) {
        record("setNumindex", n);
    }

    public void setMigrationThreshold(int n) {
        record("setMigrationThreshold", n);
    }

    private void record(String method, Object... args) {
        calls.add(new Object[] {method, args});
    }

    // The fields in declaration order, then the calls, one a line.
    public String describe() {
        StringBuilder out = new StringBuilder(Calls.fields(this));
        for (Object[] call : calls) {
            out.append(Calls.of((String) call[0], (Object[]) call[1])).append('\n');
        }
        return out.toString();
    }
}
