// The high-availability methods against a fake kernel daemon and service controller, with no
// security plug-in configured (operations go without logon): the application list, the
// actions, the definitions and their apply with its validation texts, a password encrypted
// here with javax.crypto and decrypted by the library, names beyond ASCII, and bounded waits
// with either daemon down, silent after accepting or slow, while the rest of the bridge keeps
// answering.
package com.kelvatro.bridgetest;

import static org.junit.Assert.assertEquals;
import static org.junit.Assert.assertNotNull;
import static org.junit.Assert.assertNull;
import static org.junit.Assert.assertTrue;

import com.kelvatro.gui.vop.batchservice.QZMService;
import com.kelvatro.wun.model.ha.ApplicationInstance;
import com.kelvatro.wun.model.ha.HAApplication;
import com.kelvatro.wun.model.ha.HAApplicationList;
import com.kelvatro.wun.model.haconfig.HaDefinition;
import java.lang.reflect.Field;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.util.ArrayList;
import java.util.HashSet;
import java.util.Map;
import java.util.TreeMap;
import java.util.concurrent.atomic.AtomicReference;
import org.apache.log4j.Level;
import org.apache.log4j.spi.LoggingEvent;
import org.junit.After;
import org.junit.AfterClass;
import org.junit.BeforeClass;
import org.junit.Test;

public class HaMethodsTest {
    private static QZMService service;
    private static String confDir;
    private static CapturingAppender log;

    @BeforeClass
    public static void startCluster() throws Exception {
        confDir = HaCluster.start(ChildJvm.property("qzm.test.avush"));
        assertNotNull(confDir);
        service = new QZMService();
        assertEquals(0, service.QZM_init());
        log = CapturingAppender.on(QZMService.logger);
    }

    @AfterClass
    public static void stopCluster() {
        HaCluster.stop();
    }

    @After
    public void reset() {
        HaCluster.fault("vemkd", "none");
        HaCluster.fault("avusc", "none");
        HaCluster.readTimeout(2);
        HaCluster.fixture(0);
        HaCluster.hostControls();
        log.events.clear();
    }

    static Map<String, HAApplication> byName(HAApplicationList list) {
        Map<String, HAApplication> m = new TreeMap<String, HAApplication>();
        for (HAApplication a : list.getHAApplicationList()) {
            m.put(a.getName(), a);
        }
        return m;
    }

    static String describe(ApplicationInstance i) {
        return i.getPid() + " " + i.getStatus() + " " + i.getRunningHost() + " "
                + i.getStartTime().getTime();
    }

    @Test
    public void applicationsWithTheirInstances() {
        HAApplicationList list = service.getHAAppListC(null, null);
        assertNotNull(list);
        Map<String, HAApplication> apps = byName(list);
        // The plain service is no HA application; the total is set.
        assertEquals("[CUSTOMHA, HRZHA1, HRZPOOL]", apps.keySet().toString());
        assertEquals(3, list.getTotal());
        HAApplication pair = apps.get("HRZHA1");
        assertEquals("2.0 ACTIVE 1 1", pair.getVersion() + " " + pair.getStatus() + " "
                + pair.getMaxInstances() + " " + pair.getRunningInstances());
        assertEquals(1, pair.getInstances().size());
        assertEquals("4241 RUNNING hosta 1700000000000", describe(pair.getInstances().get(0)));
        HAApplication pool = apps.get("HRZPOOL");
        assertEquals(1, pool.getRunningInstances());
        assertEquals("RUNNING", pool.getInstances().get(0).getStatus());
        assertEquals("FINISHED", pool.getInstances().get(1).getStatus());
        assertEquals("INACTIVE", apps.get("CUSTOMHA").getStatus());
        assertEquals(0, apps.get("CUSTOMHA").getInstances().size());
    }

    @Test
    public void actionTable() throws Exception {
        String pw = HaCluster.encrypt("admin-secret");
        assertEquals("WUN JNI: HA Action not supported [Stop]",
                service.actionHAApplicationC("HRZHA1", "Stop", pw, null));
        assertEquals("WUN JNI: HA Action Success",
                service.actionHAApplicationC("HRZHA1", "stop", pw, null));
        assertTrue(HaCluster.services().contains("HRZHA1:0:"));
        assertEquals("WUN JNI: HA Action Success",
                service.actionHAApplicationC("HRZHA1", "start", pw, confDir));
        assertTrue(HaCluster.services().contains("HRZHA1:3:"));
        assertEquals("WUN JNI Failed to stop [NOSUCH]:Service does not exist",
                service.actionHAApplicationC("NOSUCH", "stop", pw, null));
        // A service without instances is started first, then all its instances restarted.
        int starts = HaCluster.requests(2);
        assertEquals("WUN JNI: HA Action Success",
                service.actionHAApplicationC("CUSTOMHA", "restart", pw, null));
        assertEquals(starts + 1, HaCluster.requests(2));
        assertEquals("2:CUSTOMHA", HaCluster.lastRestart());
        HaCluster.failNext(18, 24);
        assertEquals("WUN JNI: Failed restart [HRZHA1]:No such service instance of specified "
                + "service", service.actionHAApplicationC("HRZHA1", "restart", pw, null));
    }

    @Test
    public void migrateClosesAndReopensTheHost() throws Exception {
        String pw = HaCluster.encrypt("admin-secret");
        assertEquals("WUN JNI: HA Action Success",
                service.actionHAApplicationC("HRZHA1", "migrate", pw, null));
        assertEquals("CLOSE_HOST hosta 1;OPEN_HOST hosta 0", HaCluster.hostControls());
        // A start that fails still reopens the host.
        HaCluster.failNext(2, 6);
        assertEquals("WUN JNI Failed Action[migrate] Appname[HRZHA1]:Service does not exist",
                service.actionHAApplicationC("HRZHA1", "migrate", pw, null));
        assertEquals("CLOSE_HOST hosta 1;OPEN_HOST hosta 0", HaCluster.hostControls());
        assertEquals("WUN JNI Failed Action[migrate] Appname[CUSTOMHA]:No such service instance "
                + "of specified service",
                service.actionHAApplicationC("CUSTOMHA", "migrate", pw, null));
        assertEquals("", HaCluster.hostControls());
    }

    String avushLog() throws Exception {
        Path p = Paths.get(confDir, "avush.log");
        return Files.exists(p) ? new String(Files.readAllBytes(p), StandardCharsets.UTF_8) : "";
    }

    @Test
    public void passwordFromJavaIsDecrypted() throws Exception {
        Files.deleteIfExists(Paths.get(confDir, "avush.log"));
        ArrayList<HaDefinition> list = new ArrayList<HaDefinition>();
        list.add(definition("NEWSVC", 3, 1, "a", "b", "", 1));
        assertEquals("WUN JNI: HA configuration apply Success",
                service.applyHaDefinitionListC(list, HaCluster.encrypt("pässwörd"), null));
        assertEquals("user logon -u Admin -x pässwörd\navu execpasswd -u runner -x user-pw\n",
                avushLog());
        // One that does not decrypt gives way to the configured default, with a debug line.
        assertEquals("WUN JNI: HA Action Success",
                service.actionHAApplicationC("HRZHA1", "start", "not-encrypted", null));
        boolean noted = false;
        for (LoggingEvent e : log.events) {
            noted |= e.getLevel() == Level.DEBUG && e.getRenderedMessage().equals(
                    "WUN JNI: Decrypt Password Failed. Using default password\n");
        }
        assertTrue(noted);
    }

    static void set(HaDefinition d, String field, Object value) throws Exception {
        Field f = HaDefinition.class.getDeclaredField(field);
        f.setAccessible(true);
        f.set(d, value);
    }

    static HaDefinition definition(String name, int state, int mode, String primary,
            String failover, String pool, int maxInstance) throws Exception {
        HaDefinition d = new HaDefinition();
        d.setServiceName(name);
        d.setVersion("4.5");
        d.setDescription("edited <&> \"svc\" text");
        d.setPrimaryHost(primary);
        d.setFailoverHost(failover);
        d.setFailoverInterval(90);
        d.setStartCommand("run.exe");
        d.setStopCommand("stop.exe");
        d.setControlWaitPeriod("45");
        d.setMaxRestarts(3);
        d.setExecutionUser("runner");
        d.setDependency("CUSTOMHA");
        d.setStartType(1);
        d.setErrorMigrate("on");
        d.setHaMode(mode);
        d.setHostPool(pool);
        d.setMaxInstance(maxInstance);
        set(d, "password", "user-pw");
        set(d, "intModifyState", state);
        return d;
    }

    static Map<String, HaDefinition> definitions() {
        HashSet<HaDefinition> set = service.getHaDefinitionSetC();
        assertNotNull(set);
        Map<String, HaDefinition> m = new TreeMap<String, HaDefinition>();
        for (HaDefinition d : set) {
            m.put(d.getServiceName(), d);
        }
        return m;
    }

    @Test
    public void definitionsReadAndApplied() throws Exception {
        Map<String, HaDefinition> defs = definitions();
        assertEquals("[HRZHA1, HRZPOOL]", defs.keySet().toString());
        HaDefinition pair = defs.get("HRZHA1");
        assertEquals("failover pair hosta hostb 30 on 1 C:\\\\hrz\\\\bin\\\\hrzd.exe -f",
                pair.getDescription() + " " + pair.getPrimaryHost() + " "
                        + pair.getFailoverHost() + " " + pair.getFailoverInterval() + " "
                        + pair.getErrorMigrate() + " " + pair.getHaMode() + " "
                        + pair.getStartCommand());
        assertEquals("hosta,hostb,hostc", defs.get("HRZPOOL").getHostPool());

        // Change the pair, delete the pool: read back as applied.
        String pw = HaCluster.encrypt("admin-secret");
        ArrayList<HaDefinition> list = new ArrayList<HaDefinition>();
        list.add(definition("HRZHA1", 1, 1, "a", "b", "", 1));
        list.add(definition("HRZPOOL", 2, 2, "", "", "h1", 1));
        assertEquals("WUN JNI: HA configuration apply Success",
                service.applyHaDefinitionListC(list, pw, confDir));
        defs = definitions();
        assertEquals("[HRZHA1]", defs.keySet().toString());
        HaDefinition d = defs.get("HRZHA1");
        assertEquals("edited <&> \"svc\" text a b 90 4.5 stop.exe CUSTOMHA 1 on",
                d.getDescription() + " " + d.getPrimaryHost() + " " + d.getFailoverHost() + " "
                        + d.getFailoverInterval() + " " + d.getVersion() + " "
                        + d.getStopCommand() + " " + d.getDependency() + " " + d.getStartType()
                        + " " + d.getErrorMigrate());
    }

    @Test
    public void validationBeforeAnyRemoval() throws Exception {
        String pw = HaCluster.encrypt("admin-secret");
        String before = HaCluster.services();
        int removals = HaCluster.requests(6);
        Object[][] cases = {
            {definition("HRZHA1", 1, 1, "a", "", "", 1),
                "WUN JNI Failed to validate [HRZHA1] definition."},
            {definition("HRZPOOL", 1, 2, "", "", "h1,h2", 0),
                "WUN JNI Failed to validate [HRZPOOL] definition"},
            {definition("HRZHA1", 3, 1, "a') || ('x", "b", "", 1),
                "WUN JNI Failed to validate [HRZHA1] definition."},
            {definition("HRZPOOL", 1, 2, "", "", "h1,h 2", 1),
                "WUN JNI Failed to validate [HRZPOOL] definition"},
            {definition("ODD", 1, 7, "a", "b", "", 1), "WUN JNI Failed to validate [ODD] definition"},
        };
        for (Object[] c : cases) {
            ArrayList<HaDefinition> list = new ArrayList<HaDefinition>();
            // A deletion first: it must not happen when a later definition is refused.
            list.add(definition("HRZPOOL", 2, 2, "", "", "h1", 1));
            list.add((HaDefinition) c[0]);
            assertEquals(c[1], service.applyHaDefinitionListC(list, pw, null));
        }
        assertEquals(before, HaCluster.services());
        assertEquals(removals, HaCluster.requests(6));

        // Nothing to do: success without the controller.
        ArrayList<HaDefinition> idle = new ArrayList<HaDefinition>();
        idle.add(definition("HRZHA1", 0, 1, "", "", "", 1));
        assertEquals("WUN JNI: HA configuration apply Success",
                service.applyHaDefinitionListC(idle, pw, null));
        assertEquals(removals, HaCluster.requests(6));
    }

    // Generics are not checked at run time: a loosely bound request may put anything in the
    // list. Anything but a HaDefinition, null included, refuses the whole list before a service
    // is touched, and the JVM lives on.
    @Test
    @SuppressWarnings({"unchecked", "rawtypes"})
    public void definitionListWithElementsOfAnotherClassIsRefused() throws Exception {
        String pw = HaCluster.encrypt("admin-secret");
        String before = HaCluster.services();
        int removals = HaCluster.requests(6);
        Map<String, String> map = new java.util.LinkedHashMap<String, String>();
        map.put("serviceName", "HRZHA1");
        Object[] strangers = {"HRZHA1", map, null, Integer.valueOf(3), new Object[0]};
        for (Object stranger : strangers) {
            for (boolean first : new boolean[] {true, false}) {
                ArrayList list = new ArrayList();
                if (first) {
                    list.add(stranger);
                }
                // A deletion that must not happen.
                list.add(definition("HRZPOOL", 2, 2, "", "", "h1", 1));
                if (!first) {
                    list.add(stranger);
                }
                assertEquals(String.valueOf(stranger),
                        "WUN JNI: Failed to Perform HA configuration apply: The definition list "
                                + "holds an element that is not a HaDefinition",
                        service.applyHaDefinitionListC(list, pw, null));
            }
        }
        assertEquals(before, HaCluster.services());
        assertEquals(removals, HaCluster.requests(6));
        assertEquals("[HRZHA1, HRZPOOL]", definitions().keySet().toString());
    }

    // A list whose size() claims far more than it holds: the bridge goes by its elements, not
    // by the count it is told, so the JVM lives on and nothing reaches the controller.
    @SuppressWarnings("serial")
    static class HugeList extends ArrayList<HaDefinition> {
        @Override
        public int size() {
            return Integer.MAX_VALUE;
        }
    }

    @Test(timeout = 120000)
    public void definitionListWithAHugeSizeIsAnsweredWithoutACrash() throws Exception {
        String pw = HaCluster.encrypt("admin-secret");
        String before = HaCluster.services();
        int queries = HaCluster.requests(8);
        int removals = HaCluster.requests(6);
        HugeList empty = new HugeList();
        HugeList nulls = new HugeList();
        for (int i = 0; i < 1000; i++) {
            nulls.add(null);
        }
        // A deletion, then a get() past what the list holds.
        HugeList deletion = new HugeList();
        deletion.add(definition("HRZPOOL", 2, 2, "", "", "h1", 1));
        Object[][] cases = {
            {empty, "The definition list cannot be read"},
            {nulls, "The definition list holds an element that is not a HaDefinition"},
            {deletion, "The definition list cannot be read"},
        };
        for (Object[] c : cases) {
            assertEquals("WUN JNI: Failed to Perform HA configuration apply: " + c[1],
                    service.applyHaDefinitionListC((HugeList) c[0], pw, null));
        }
        assertEquals(before, HaCluster.services());
        assertEquals(queries, HaCluster.requests(8));
        assertEquals(removals, HaCluster.requests(6));
        assertNotNull(service.getClusterName());
    }

    // A definition marked for removal (deleted, changed or added) whose name cannot be copied,
    // or that has none, is refused before anything is sent: an empty name would ask the
    // controller for every service and remove the first.
    @Test
    public void removalWithAnUnconvertibleNameSendsNothing() throws Exception {
        String pw = HaCluster.encrypt("admin-secret");
        String before = HaCluster.services();
        int queries = HaCluster.requests(8);
        int removals = HaCluster.requests(6);
        String apply = "WUN JNI: Failed to Perform HA configuration apply: ";
        Object[][] cases = {
            {"HRZPOOL\ud800", 2, apply + "A text argument cannot be encoded in the platform encoding"},
            {"HRZPOOL\u0000x", 2, apply + "A text argument holds a null character"},
            {"HRZHA1\ud800", 1, apply + "A text argument cannot be encoded in the platform encoding"},
            {"HRZHA1\ud800", 3, apply + "A text argument cannot be encoded in the platform encoding"},
            {null, 2, "WUN JNI Failed to delete []"},
            {"", 2, "WUN JNI Failed to delete []"},
        };
        for (Object[] c : cases) {
            ArrayList<HaDefinition> list = new ArrayList<HaDefinition>();
            list.add(definition((String) c[0], (Integer) c[1], 1, "a", "b", "", 1));
            assertEquals(String.valueOf(c[0]), c[2], service.applyHaDefinitionListC(list, pw, null));
        }
        assertEquals(before, HaCluster.services());
        assertEquals(queries, HaCluster.requests(8));
        assertEquals(removals, HaCluster.requests(6));
        assertEquals("[HRZHA1, HRZPOOL]", definitions().keySet().toString());
    }

    // A directory argument that cannot be copied is named for what it is, not taken for a
    // missing setting.
    @Test
    public void directoryArgumentThatCannotBeCopied() throws Exception {
        String pw = HaCluster.encrypt("admin-secret");
        String before = HaCluster.services();
        String[][] cases = {
            {confDir + "\u0000x", "A text argument holds a null character"},
            {confDir + "\ud800", "A text argument cannot be encoded in the platform encoding"},
        };
        for (String[] c : cases) {
            assertEquals("WUN JNI: Failed to Perform AVU Action: " + c[1],
                    service.actionHAApplicationC("HRZHA1", "stop", pw, c[0]));
            ArrayList<HaDefinition> list = new ArrayList<HaDefinition>();
            list.add(definition("HRZPOOL", 2, 2, "", "", "h1", 1));
            assertEquals("WUN JNI: Failed to Perform HA configuration apply: " + c[1],
                    service.applyHaDefinitionListC(list, pw, c[0]));
        }
        assertEquals(before, HaCluster.services());
    }

    @Test
    public void failedRegistrationRestoresWhatWasRemoved() throws Exception {
        String pw = HaCluster.encrypt("admin-secret");
        ArrayList<HaDefinition> list = new ArrayList<HaDefinition>();
        list.add(definition("HRZHA1", 1, 1, "a", "b", "", 1));
        HaCluster.failNext(0, 22);
        assertEquals("WUN JNI Failed to create [HRZHA1] service",
                service.applyHaDefinitionListC(list, pw, null));
        // Put back as it was read.
        HaDefinition d = definitions().get("HRZHA1");
        assertNotNull(d);
        assertEquals("hosta hostb failover pair", d.getPrimaryHost() + " "
                + d.getFailoverHost() + " " + d.getDescription());
    }

    @Test
    public void namesBeyondAscii() throws Exception {
        HaCluster.fixture(1);
        Map<String, HAApplication> apps = byName(service.getHAAppListC(null, null));
        HAApplication a = apps.get("HRZ-Ärger");
        assertNotNull(apps.keySet().toString(), a);
        assertEquals("hösta", a.getInstances().get(0).getRunningHost());
        HaDefinition d = definitions().get("HRZ-Ärger");
        assertEquals("hösta jörg", d.getPrimaryHost() + " " + d.getExecutionUser());
        assertEquals("WUN JNI: HA Action Success", service.actionHAApplicationC("HRZ-Ärger",
                "stop", HaCluster.encrypt("admin-secret"), null));
    }

    // Each HA method ends within the read time-out and reports its failure.
    static void allFail(String daemon) throws Exception {
        String pw = HaCluster.encrypt("admin-secret");
        assertNull(service.getHAAppListC(null, null));
        assertNull(service.getHaDefinitionSetC());
        String action = service.actionHAApplicationC("HRZHA1", "stop", pw, null);
        assertTrue(action, action.startsWith("WUN JNI") && !action.endsWith("Success"));
        ArrayList<HaDefinition> list = new ArrayList<HaDefinition>();
        list.add(definition("HRZPOOL", 2, 2, "", "", "h1", 1));
        String apply = service.applyHaDefinitionListC(list, pw, null);
        assertTrue(apply, apply.startsWith("WUN JNI") && !apply.endsWith("Success"));
    }

    @Test(timeout = 120000)
    public void boundedWaitsWithDaemonsDownSilentOrSlow() throws Exception {
        // The shortest read time-out: each failing call waits it out.
        HaCluster.readTimeout(1);
        for (String daemon : new String[] {"vemkd", "avusc"}) {
            for (String kind : new String[] {"down", "silent", "slow"}) {
                HaCluster.fault(daemon, kind);
                allFail(daemon);
                HaCluster.fault(daemon, "none");
                log.events.clear();
            }
        }
        assertNotNull(service.getHAAppListC(null, null));
    }

    @Test(timeout = 120000)
    public void otherMethodsKeepWorkingMeanwhile() throws Exception {
        HaCluster.readTimeout(60);
        HaCluster.fault("avusc", "slow");
        AtomicReference<Object> result = new AtomicReference<Object>();
        Thread ha = new Thread(() -> result.set(service.getHaDefinitionSetC()));
        ha.start();
        // While the controller holds the HA call, the batch and base methods answer.
        assertNotNull(service.getClusterName());
        assertNotNull(service.getMasterName());
        assertTrue(ha.isAlive());
        HaCluster.release();
        ha.join();
        StringBuilder lines = new StringBuilder();
        for (LoggingEvent e : log.events) {
            lines.append(e.getRenderedMessage());
        }
        assertNotNull(lines.toString(), result.get());
    }
}
