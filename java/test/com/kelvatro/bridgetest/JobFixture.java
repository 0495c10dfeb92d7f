// The jobs of the test cluster's fixture (system property qzm.test.jobs), read as the fake
// master batch daemon reads them, and the Job each should become in its brief and full forms.
package com.kelvatro.bridgetest;

import static org.junit.Assert.assertArrayEquals;
import static org.junit.Assert.assertEquals;
import static org.junit.Assert.assertNotNull;
import static org.junit.Assert.assertNull;

import com.kelvatro.gui.vop.batchservice.Job;
import java.io.IOException;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Paths;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.Date;
import java.util.HashMap;
import java.util.List;
import java.util.Map;

final class JobFixture {
    // One fixture job with its keys as written.
    static final class Entry {
        final int number;
        final int index;
        final Map<String, String> keys;

        Entry(int number, int index, Map<String, String> keys) {
            this.number = number;
            this.index = index;
            this.keys = keys;
        }

        String text(String key, String absent) {
            String v = keys.get(key);
            return v == null ? absent : v;
        }

        // Commas stand for blanks in these keys.
        String blanks(String key, String absent) {
            String v = keys.get(key);
            return v == null ? absent : v.replace(',', ' ');
        }

        int integer(String key, int absent) {
            String v = keys.get(key);
            return v == null ? absent : Integer.decode(v);
        }

        long time(String key) {
            String v = keys.get(key);
            return v == null ? 0 : Long.parseLong(v);
        }

        String[] list(String key) {
            String v = keys.get(key);
            return v == null ? null : v.split(",");
        }

        int[] ints(String key) {
            String[] l = list(key);
            return l == null ? null : Arrays.stream(l).mapToInt(Integer::parseInt).toArray();
        }

        @Override
        public String toString() {
            return index == 0 ? Integer.toString(number) : number + "[" + index + "]";
        }
    }

    private static List<Entry> entries;

    private JobFixture() {
    }

    static synchronized List<Entry> all() {
        if (entries == null) {
            entries = read(ChildJvm.property("qzm.test.jobs"));
        }
        return entries;
    }

    static Entry job(int number, int index) {
        for (Entry e : all()) {
            if (e.number == number && e.index == index) {
                return e;
            }
        }
        throw new IllegalArgumentException("no fixture job " + number + "[" + index + "]");
    }

    static Entry job(int number) {
        return job(number, 0);
    }

    // The jobs of a user in fixture order.
    static List<Entry> ofUser(String user) {
        List<Entry> out = new ArrayList<Entry>();
        for (Entry e : all()) {
            if (e.text("user", "user1").equals(user)) {
                out.add(e);
            }
        }
        return out;
    }

    private static List<Entry> read(String path) {
        List<String> lines;
        try {
            lines = Files.readAllLines(Paths.get(path), StandardCharsets.UTF_8);
        } catch (IOException e) {
            throw new IllegalStateException("cannot read " + path, e);
        }
        List<Entry> out = new ArrayList<Entry>();
        for (String line : lines) {
            String[] words = line.trim().split("\\s+");
            boolean bulk = words[0].equals("bulk");
            if (!bulk && !words[0].equals("job")) {
                continue;
            }
            Map<String, String> keys = new HashMap<String, String>();
            for (int i = bulk ? 3 : 2; i < words.length; i++) {
                int eq = words[i].indexOf('=');
                keys.put(words[i].substring(0, eq), words[i].substring(eq + 1));
            }
            if (bulk) {
                int count = Integer.parseInt(words[1]);
                int first = Integer.parseInt(words[2]);
                for (int n = 0; n < count; n++) {
                    out.add(new Entry(first + n, 0, keys));
                }
                continue;
            }
            String id = words[1];
            int bracket = id.indexOf('[');
            if (bracket < 0) {
                out.add(new Entry(Integer.parseInt(id), 0, keys));
            } else {
                out.add(new Entry(Integer.parseInt(id.substring(0, bracket)),
                        Integer.parseInt(id.substring(bracket + 1, id.length() - 1)), keys));
            }
        }
        return out;
    }

    // The name Java shows: an element's own index in place of the array's range.
    static String shownName(Entry e) {
        String name = e.text("name", "");
        int bracket = name.indexOf('[');
        return e.index > 0 && bracket >= 0 ? name.substring(0, bracket) + "[" + e.index + "]"
                : name;
    }

    private static Date date(long seconds) {
        return seconds == 0 ? null : new Date(seconds * 1000);
    }

    // The fields of the brief set, which every form carries.
    static void assertBrief(Entry e, Job job) {
        String what = "job " + e;
        assertNotNull(what, job);
        assertNotNull(what + " jobId", job.jobId);
        assertEquals(what + " jobArrayId", e.number, job.jobId.jobArrayId);
        assertEquals(what + " jobArrayIndex", e.index, job.jobId.jobArrayIndex);
        assertEquals(what + " jobName", shownName(e), job.jobName);
        assertEquals(what + " user", e.text("user", "user1"), job.user);
        assertEquals(what + " status", e.integer("status", 1), job.status);
        assertEquals(what + " queue", e.text("queue", "normal"), job.queue);
        assertEquals(what + " fromHost", e.text("from", "hosta"), job.fromHost);
        assertArrayEquals(what + " exHosts", e.list("exhosts"), job.exHosts);
        assertEquals(what + " command", e.blanks("command", ""), job.command);
        assertEquals(what + " submitTime", date(e.time("submit")), job.submitTime);
        assertEquals(what + " startTime", date(e.time("start")), job.startTime);
        assertEquals(what + " endTime", date(e.time("end")), job.endTime);
    }

    // A brief job: the full set's own fields keep their Java defaults.
    static void assertOnlyBrief(Entry e, Job job) {
        assertBrief(e, job);
        String what = "brief job " + e;
        assertEquals(what + " type", 0, job.type);
        assertEquals(what + " priority", 0, job.priority);
        assertNull(what + " pendReason", job.pendReason);
        assertNull(what + " cwd", job.cwd);
        assertNull(what + " numProcessors", job.numProcessors);
        assertNull(what + " execHome", job.execHome);
        assertNull(what + " pid", job.pid);
    }

    // Every field of a full job; reason is the pending or suspending text it should show.
    static void assertFull(Entry e, Job job, String reason) {
        assertBrief(e, job);
        String what = "full job " + e;
        assertEquals(what + " type", e.integer("type", 1), job.type);
        int[] c = e.ints("counters");
        boolean array = shownName(e).contains("[");
        int[] counters = new int[8];
        if (array && c != null) {
            System.arraycopy(c, 0, counters, 0, Math.min(c.length, 8));
        }
        assertEquals(what + " pend", counters[1], job.pend);
        assertEquals(what + " run", counters[3], job.run);
        assertEquals(what + " exited", counters[6], job.exited);
        assertEquals(what + " done", counters[7], job.done);
        assertEquals(what + " susp", counters[2] + counters[4] + counters[5], job.susp);
        assertEquals(what + " reasons", e.integer("reasons", 0), job.reasons);
        assertEquals(what + " priority", e.integer("priority", -1), job.priority);
        assertEquals(what + " mem", e.integer("mem", 0), job.mem);
        assertEquals(what + " swap", e.integer("swap", 0), job.swap);
        // A job record's usage carries no thread count.
        assertEquals(what + " nthreads", 0, job.nthreads);
        assertArrayEquals(what + " pid", e.ints("pids"), job.pid);
        assertArrayEquals(what + " pgid", e.ints("pgids"), job.pgid);
        assertEquals(what + " pendReason", reason, job.pendReason);
        String cwd = e.text("cwd", "");
        assertEquals(what + " cwd", cwd, job.cwd);
        assertEquals(what + " execCwd", e.text("execcwd", cwd), job.execCwd);
        assertEquals(what + " exitStatus", (e.integer("exit", 0) >> 8) & 0xff, job.exitStatus);
        int options = e.integer("options", 0);
        assertEquals(what + " infile", (options & 0x8) != 0 ? e.text("infile", "") : null,
                job.infile);
        assertEquals(what + " outfile", (options & 0x10) != 0 ? e.text("outfile", "") : null,
                job.outfile);
        assertArrayEquals(what + " askedHosts", e.list("asked"), job.askedHosts);
        assertEquals(what + " projectName", e.text("project", ""), job.projectName);
        assertEquals(what + " jobGroup", e.text("group", ""), job.jobGroup);
        int[] procs = e.ints("procs");
        int min = procs == null ? 0 : procs[0];
        int max = procs == null ? 0 : procs[procs.length - 1];
        assertEquals(what + " numProcessors", min == max ? "" + min : min + " - " + max,
                job.numProcessors);
        assertEquals(what + " extStatus", e.blanks("message", null), job.extStatus);
        assertEquals(what + " app", e.text("app", ""), job.app);
        assertEquals(what + " cpuTime", Float.parseFloat(e.text("cpu", "0")), job.cpuTime, 0f);
        assertEquals(what + " runTime", e.integer("runtime", 0), job.runTime);
        assertEquals(what + " uTime", e.integer("utime", 0), job.uTime);
        assertEquals(what + " sTime", e.integer("stime", 0), job.sTime);
        int[] limits = e.ints("limits");
        assertEquals(what + " runLimit", limits != null && limits.length > 9 ? limits[9] : -1,
                job.runLimit);
        String user = e.text("user", "user1");
        assertEquals(what + " execUserName", e.text("execuser", user), job.execUserName);
        assertEquals(what + " execHome", e.text("exechome", ""), job.execHome);
        assertEquals(what + " resReq", e.blanks("resreq", ""), job.resReq);
        assertEquals(what + " userGroup", e.text("ugroup", ""), job.userGroup);
        assertNull(what + " sourceClusterName", job.sourceClusterName);
        assertNull(what + " exeHostClusterName", job.exeHostClusterName);
    }
}
