// Runs a main class in a child JVM with the test's class path pieces, and keeps what it wrote:
// native lines on the standard error stream can be seen only from outside the process.
package com.kelvatro.bridgetest;

import java.io.ByteArrayOutputStream;
import java.io.File;
import java.io.IOException;
import java.io.InputStream;
import java.nio.charset.StandardCharsets;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;
import java.util.Map;

final class ChildJvm {
    final int exitCode;
    final String out;
    final String err;

    private ChildJvm(int exitCode, String out, String err) {
        this.exitCode = exitCode;
        this.out = out;
        this.err = err;
    }

    // A system property the test runner must set.
    static String property(String name) {
        String value = System.getProperty(name);
        if (value == null || value.isEmpty()) {
            throw new IllegalStateException("system property " + name + " is not set");
        }
        return value;
    }

    static String classPath(String... pieces) {
        return String.join(File.pathSeparator, pieces);
    }

    static ChildJvm run(String classPath, String library, Map<String, String> env,
            String mainClass, String... args) throws IOException, InterruptedException {
        List<String> command = new ArrayList<String>();
        command.add(System.getProperty("java.home") + File.separator + "bin" + File.separator
                + "java");
        // Loading a native library is a restricted method on newer JDKs: allowed, as the portal
        // allows it, so that the child's standard error holds only what the library wrote.
        command.add("--enable-native-access=ALL-UNNAMED");
        command.add("-cp");
        command.add(classPath);
        command.add("-Dqzmservice.library=" + library);
        command.add(mainClass);
        command.addAll(Arrays.asList(args));
        ProcessBuilder builder = new ProcessBuilder(command);
        if (env != null) {
            builder.environment().putAll(env);
        }
        Process child = builder.start();
        child.getOutputStream().close();
        ByteArrayOutputStream err = new ByteArrayOutputStream();
        Thread errReader = new Thread(() -> copy(child.getErrorStream(), err));
        errReader.start();
        ByteArrayOutputStream out = new ByteArrayOutputStream();
        copy(child.getInputStream(), out);
        errReader.join();
        int code = child.waitFor();
        return new ChildJvm(code, out.toString(StandardCharsets.UTF_8),
                err.toString(StandardCharsets.UTF_8));
    }

    private static void copy(InputStream in, ByteArrayOutputStream to) {
        byte[] buf = new byte[8192];
        try {
            for (int n; (n = in.read(buf)) > 0;) {
                to.write(buf, 0, n);
            }
        } catch (IOException e) {
            to.writeBytes(("\n[read failed: " + e + "]\n").getBytes(StandardCharsets.UTF_8));
        }
    }

    @Override
    public String toString() {
        return "exit " + exitCode + "\n--- stdout\n" + out + "--- stderr\n" + err;
    }
}
