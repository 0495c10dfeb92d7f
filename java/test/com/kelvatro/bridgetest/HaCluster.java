// A fake kernel daemon and a fake service controller inside the test's JVM (the HA probe copy
// of the library), with the configuration that points the library at them, and their faults.
package com.kelvatro.bridgetest;

import com.kelvatro.gui.vop.batchservice.QZMService;
import java.nio.charset.StandardCharsets;
import java.security.SecureRandom;
import java.util.Base64;
import javax.crypto.Cipher;
import javax.crypto.spec.IvParameterSpec;
import javax.crypto.spec.SecretKeySpec;

final class HaCluster {
    // The key the probe writes into qzm.sudoers, as the portal would hold it.
    static final byte[] KEY = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
    static final String ADMIN = "Admin";
    static final String DEFAULT_PASSWORD = "Default-Pw";

    static {
        new QZMService();
    }

    private HaCluster() {
    }

    // The configuration directory (AVU_CONFDIR) the library was pointed at.
    static native String start(String avushDir);

    static native void stop();

    static native void fault(String daemon, String kind);

    static native void release();

    static native void readTimeout(int seconds);

    static native String services();

    static native String hostControls();

    static native String lastRestart();

    static native void failNext(int code, int error);

    static native int requests(int code);

    static native void fixture(int which);

    // The portal's form of a password: base64 of a random vector and the AES-128-CBC text.
    static String encrypt(String password) throws Exception {
        byte[] iv = new byte[16];
        new SecureRandom().nextBytes(iv);
        Cipher c = Cipher.getInstance("AES/CBC/PKCS5Padding");
        c.init(Cipher.ENCRYPT_MODE, new SecretKeySpec(KEY, "AES"), new IvParameterSpec(iv));
        byte[] body = c.doFinal(password.getBytes(StandardCharsets.UTF_8));
        byte[] all = new byte[16 + body.length];
        System.arraycopy(iv, 0, all, 0, 16);
        System.arraycopy(body, 0, all, 16, body.length);
        return Base64.getEncoder().encodeToString(all);
    }
}
