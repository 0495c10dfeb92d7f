// Loads of the library in child JVMs whose class paths lack what the class cache needs.
package com.kelvatro.bridgetest;

import static org.junit.Assert.assertEquals;

import org.junit.Test;

public class LoadFailureTest {
    private static ChildJvm load(String classPath) throws Exception {
        return ChildJvm.run(classPath, ChildJvm.property("qzm.test.product"), null,
                LoadMain.class.getName());
    }

    @Test
    public void theFullClassPathLoadsSilently() throws Exception {
        ChildJvm child = load(QZMServiceTest.fullClassPath());
        assertEquals(child.toString(), "loaded\n", child.out);
        assertEquals(child.toString(), "", child.err);
    }

    @Test
    public void withoutTheModelClassesTheLoadStopsAtTheFirstOfThem() throws Exception {
        ChildJvm child = load(ChildJvm.classPath(ChildJvm.property("qzm.test.classes"),
                ChildJvm.property("qzm.test.portalJar"), ChildJvm.property("qzm.test.log4jJar")));
        assertEquals(child.toString(),
                "Failed to find class: com/kelvatro/wun/model/ha/HAApplicationList\n", child.err);
        assertEquals(child.toString(), "failed: java.lang.NoClassDefFoundError: "
                + "com/kelvatro/wun/model/ha/HAApplicationList\n", child.out);
    }

    @Test
    public void aMissingMemberFailsTheLoadNamingClassAndMember() throws Exception {
        ChildJvm child = load(ChildJvm.classPath(ChildJvm.property("qzm.test.brokenClasses"),
                QZMServiceTest.fullClassPath()));
        assertEquals(child.toString(), "Failed to find member: jobArrayIndex I in class: "
                + "com/kelvatro/gui/vop/batchservice/JobId\n", child.err);
        assertEquals(child.toString(), "failed: java.lang.NoSuchFieldError: "
                + "com.kelvatro.gui.vop.batchservice.JobId.jobArrayIndex I\n",
                child.out);
    }
}
