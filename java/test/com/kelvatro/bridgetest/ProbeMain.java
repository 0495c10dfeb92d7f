// Child program: runs one bridge service whose native lines the parent test reads, and prints
// its outcome.
package com.kelvatro.bridgetest;

import com.kelvatro.gui.vop.batchservice.QZMService;
import java.util.Arrays;
import org.apache.log4j.Logger;

public final class ProbeMain {
    // Has the logger field, but it was never set.
    static final class UnsetLogger {
        static Logger logger;
    }

    private ProbeMain() {
    }

    public static void main(String[] args) {
        new QZMService();
        switch (args[0]) {
            case "log-without-logger":
                report(BridgeProbe.logMessage(new Object(), "lost", 0));
                break;
            case "log-unset-logger":
                report(BridgeProbe.logMessage(new UnsetLogger(), "lost", 0));
                break;
            case "load-index":
                System.out.println("init " + new QZMService().QZM_init());
                System.out.println("names " + Arrays.toString(BridgeProbe.loadIndexNames(
                        new String[] {"ext1"}, true)));
                break;
            default:
                System.out.println("unknown scenario " + args[0]);
        }
    }

    // Returning normally means no Java error was left pending by the native call.
    private static void report(int rc) {
        System.out.println("result " + rc);
    }
}
