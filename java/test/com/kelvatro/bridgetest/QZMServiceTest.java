// The library in a JVM: loading, starting the batch library once, the message method.
package com.kelvatro.bridgetest;

import static org.junit.Assert.assertEquals;
import static org.junit.Assert.assertNull;
import static org.junit.Assert.assertTrue;

import com.kelvatro.gui.vop.batchservice.QZMService;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.Paths;
import org.junit.Test;

public class QZMServiceTest {
    @Test
    public void startsOnceAndASecondStartReadsNoConfiguration() throws Exception {
        QZMService service = new QZMService();
        assertNull(service.qzb_sysmsg());
        assertEquals(0, service.QZM_init());

        Path conf = Paths.get(System.getenv("QZM_ENVDIR"), "qzm.conf");
        Path aside = conf.resolveSibling("qzm.conf.aside");
        Files.move(conf, aside);
        try {
            assertEquals(0, service.QZM_init());
            assertEquals(0, new QZMService().QZM_init());
        } finally {
            Files.move(aside, conf);
        }
        assertNull(service.qzb_sysmsg());
    }

    @Test
    public void aMissingConfigurationFailsEveryStart() throws Exception {
        Path empty = Files.createTempDirectory("qzm-noconf");
        try {
            ChildJvm child = ChildJvm.run(fullClassPath(), ChildJvm.property("qzm.test.product"),
                    java.util.Collections.singletonMap("QZM_ENVDIR", empty.toString()),
                    LoadMain.class.getName(), "init");
            assertEquals(child.toString(), "loaded\ninit -1 -1\n", child.out);
        } finally {
            Files.delete(empty);
        }
    }

    // Without the process-wide lock, two start-ups on different objects would share the
    // batch library's table half-filled.
    @Test
    public void startUpsOnManyObjectsAtOnceAllSucceed() throws Exception {
        ChildJvm child = ChildJvm.run(fullClassPath(), ChildJvm.property("qzm.test.product"),
                null, LoadMain.class.getName(), "init-race", "16");
        assertEquals(child.toString(), 0, child.exitCode);
        assertTrue(child.toString(), child.out.endsWith(
                "results 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0\n"));
    }

    static String fullClassPath() {
        return ChildJvm.classPath(ChildJvm.property("qzm.test.classes"),
                ChildJvm.property("qzm.test.portalJar"), ChildJvm.property("qzm.test.wunJar"),
                ChildJvm.property("qzm.test.log4jJar"));
    }
}
