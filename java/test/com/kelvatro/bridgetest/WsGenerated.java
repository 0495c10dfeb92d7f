// Generated clusters for the scale tests: the bridge fixture's resources with n batch hosts
// (node00000...) and m fairshare queues, and a hosts file that puts the hosts on loopback
// addresses.
package com.kelvatro.bridgetest;

import java.io.IOException;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.Paths;

final class WsGenerated {
    private static final String[] FILES = {"gen.lim", "gen.mbd", "hosts"};

    private WsGenerated() {
    }

    static String loads(int i) {
        StringBuilder out = new StringBuilder();
        for (int k = 0; k < 11; k++) {
            out.append(k == 0 ? "" : ",").append((i + k) % 97 / 10.0);
        }
        return out.toString();
    }

    // The LIM fixture, the batch daemon fixture and the hosts file, as paths.
    static String[] write(Path dir, int hostCount, int queueCount) throws IOException {
        StringBuilder lim = new StringBuilder(new String(
                Files.readAllBytes(Paths.get(WsCluster.data("bridge/bridge.lim"))),
                StandardCharsets.UTF_8).replaceAll("(?m)^(host|shared) .*\\n", ""));
        StringBuilder mbd = new StringBuilder("indices r15s r1m r15m ut io pg ls it tmp swp mem\n");
        StringBuilder hosts = new StringBuilder();
        for (int i = 0; i < hostCount; i++) {
            String name = String.format("node%05d", i);
            lim.append("host ").append(name).append(" type=LINUX model=M1 res=linux flags=1 ")
                    .append("static=8,65536,16,2048,2 aux=0,0,0,16,2,8,2 load=")
                    .append(loads(i)).append('\n');
            mbd.append("host ").append(name).append(" status=0 numSlots=16 numJobs=").append(i % 16)
                    .append(" numRun=").append(i % 16).append(" maxAvail=1 loadSched=")
                    .append(loads(i + 1)).append(" loadStop=").append(loads(i + 2))
                    .append(" realLoad=").append(loads(i)).append(" loadUsed=")
                    .append(loads(i + 3)).append('\n');
            hosts.append("127.").append(1 + i / 62500).append('.').append(i / 250 % 250)
                    .append('.').append(i % 250 + 1).append(' ').append(name).append('\n');
        }
        for (int i = 0; i < queueCount; i++) {
            mbd.append(String.format("queue q%04d priority=%d policyFlags=0x4 status=7 ", i, i % 100))
                    .append("maxNumJobSlots=100 queueDescription=\"queue ").append(i)
                    .append("\" users=\" \" hosts=\" \" userShares=\"[default,1]\" ")
                    .append("shares=default:1,alice:2 runWindowTime=\"8:00-18:00\" ")
                    .append("limits=-1,1048576,-1,-1,-1,-1,-1,-1,-1,3600,-1,-1 loadSched=")
                    .append(loads(i)).append(" loadStop=").append(loads(i + 1)).append('\n');
        }
        String[] texts = {lim.toString(), mbd.toString(), hosts.toString()};
        String[] paths = new String[3];
        for (int k = 0; k < 3; k++) {
            paths[k] = Files.write(dir.resolve(FILES[k]),
                    texts[k].getBytes(StandardCharsets.UTF_8)).toString();
        }
        return paths;
    }

    static void delete(Path dir) throws IOException {
        for (String name : FILES) {
            Files.deleteIfExists(dir.resolve(name));
        }
        Files.deleteIfExists(dir);
    }
}
