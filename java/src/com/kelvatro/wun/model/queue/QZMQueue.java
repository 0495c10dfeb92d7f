// One batch queue of the web-services model. The library sets the fields and calls the setters;
// this stand-in records every setter call in order.
package com.kelvatro.wun.model.queue;

import java.util.ArrayList;
import java.util.List;
import org.apache.log4j.Logger;

public class QZMQueue {
    public static final Logger logger = Logger.getLogger(QZMQueue.class);

    public String queueDescription;
    public String queueName;
    public int priority;
    public int nice;
    public String maxNumJobSlots;
    public String jlPerUser;
    public String jlPerProcessor;
    public String jlPerHost;
    public int numJob;
    public int numPend;
    public int numRun;
    public int numSsusp;
    public int numUsusp;
    public int numReserve;
    public String acceptInterval;
    public String users;
    public String hosts;
    public String status;

    public final List<String> calls = new ArrayList<>();

    public QZMQueue() {
    }

    public void setLoadSchedParameter(String name, String value) {
        calls.add(Calls.of("setLoadSchedParameter", name, value));
    }

    public void setLoadStopParameter(String name, String value) {
        calls.add(Calls.of("setLoadStopParameter", name, value));
    }

    public void setOptionalAttributes(String key, String value) {
        calls.add(Calls.of("setOptionalAttributes", key, value));
    }

    // The fields in declaration order, then the calls, one a line.
    public String describe() {
        return Calls.fields(this) + String.join("\n", calls) + (calls.isEmpty() ? "" : "\n");
    }
}
