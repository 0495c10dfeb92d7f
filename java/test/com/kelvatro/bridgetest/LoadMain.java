// Child program: loads the library through QZMService, optionally starts the batch library,
// and prints how that went.
package com.kelvatro.bridgetest;

import com.kelvatro.gui.vop.batchservice.QZMService;
import java.util.ArrayList;
import java.util.List;
import java.util.concurrent.CyclicBarrier;

public final class LoadMain {
    private LoadMain() {
    }

    public static void main(String[] args) throws Exception {
        try {
            Class.forName("com.kelvatro.gui.vop.batchservice.QZMService");
            System.out.println("loaded");
        } catch (Throwable t) {
            System.out.println("failed: " + t.getClass().getName() + ": " + t.getMessage());
            return;
        }
        String scenario = args.length > 0 ? args[0] : "";
        if (scenario.equals("init")) {
            QZMService service = new QZMService();
            System.out.println("init " + service.QZM_init() + " " + service.QZM_init());
        } else if (scenario.equals("init-race")) {
            initRace(Integer.parseInt(args[1]));
        }
    }

    // Many QZMService objects, each with a monitor of its own, start the library at once.
    private static void initRace(int threads) throws Exception {
        CyclicBarrier start = new CyclicBarrier(threads);
        int[] results = new int[threads];
        List<Thread> all = new ArrayList<Thread>();
        for (int i = 0; i < threads; i++) {
            final int slot = i;
            Thread t = new Thread(() -> {
                QZMService service = new QZMService();
                try {
                    start.await();
                } catch (Exception e) {
                    results[slot] = -100;
                    return;
                }
                results[slot] = service.QZM_init();
            });
            all.add(t);
            t.start();
        }
        for (Thread t : all) {
            t.join();
        }
        StringBuilder line = new StringBuilder("results");
        for (int r : results) {
            line.append(' ').append(r);
        }
        System.out.println(line);
    }
}
