// The per-call cache of Java strings that the job and host lists share among their records:
// every text comes out as the platform encoding reads it, however the texts collide in the
// cache, and a call of many records keeps no reference once it ends.
package com.kelvatro.bridgetest;

import static org.junit.Assert.assertArrayEquals;
import static org.junit.Assert.assertEquals;
import static org.junit.Assert.assertSame;

import java.nio.charset.Charset;
import java.util.Arrays;
import org.junit.Test;

public class TextCacheTest {
    private static final Charset PLATFORM = Charset.forName(System.getProperty("sun.jnu.encoding"));
    private static final String PREFIX = "x".repeat(4000);

    private static byte[] bytes(String s) {
        return s.getBytes(PLATFORM);
    }

    // What the cache must give: the platform encoding's reading of each text.
    private static String[] expected(byte[][] texts) {
        String[] out = new String[texts.length];
        for (int i = 0; i < texts.length; i++) {
            out[i] = texts[i] == null ? null : new String(texts[i], PLATFORM);
        }
        return out;
    }

    private static String[] run(byte[][] texts, int slots, String what) {
        long[] counts = new long[4];
        String[] out = JobProbe.cachedTexts(texts, slots, counts);
        assertEquals(what + ": local references left", 0, counts[1]);
        assertEquals(what + ": global references left", 0, counts[2]);
        assertEquals(what + ": calls with an error pending", 0, counts[3]);
        assertEquals(what + ": peak of local references " + Arrays.toString(counts), true,
                counts[0] <= 2);
        return out;
    }

    @Test
    public void everyTextAsThePlatformEncodingReadsIt() {
        byte[][] texts = {
            bytes("alice"), bytes(""), null, bytes("zo\u00eb"), bytes("\u65e5\u672c\u8a9e"),
            {(byte) 0xff, 'a', (byte) 0xc3}, bytes("alice"), bytes(PREFIX + "1"),
            bytes(PREFIX + "2"), bytes(PREFIX), bytes("zo\u00eb"), null, bytes("queue\u00e9"),
            bytes(PREFIX + "1"), {(byte) 0xff, 'a', (byte) 0xc3}, bytes("alice "),
        };
        // No cache, one slot that every text fights for, a few, and the lists' own size.
        for (int slots : new int[] {0, 1, 3, 2048}) {
            assertArrayEquals("slots " + slots, expected(texts), run(texts, slots, "slots " + slots));
        }
    }

    @Test
    public void textsThatDifferOnlyAfterALongSharedPrefixStayApart() {
        byte[][] texts = new byte[200][];
        for (int i = 0; i < texts.length; i++) {
            texts[i] = bytes(PREFIX + (i % 7 == 0 ? "\u00e9" + i % 3 : Integer.toString(i % 5)));
        }
        for (int slots : new int[] {1, 2048}) {
            assertArrayEquals("slots " + slots, expected(texts), run(texts, slots, "slots " + slots));
        }
    }

    @Test
    public void aTextRepeatedAcrossOneHundredThousandRecordsIsOneString() {
        int n = 100000;
        byte[][] texts = new byte[2 * n][];
        for (int i = 0; i < n; i++) {
            texts[2 * i] = bytes("bench\u00e9");
            texts[2 * i + 1] = bytes("job" + i);
        }
        String[] out = run(texts, 2048, "100000 records");
        assertArrayEquals(expected(texts), out);
        for (int i = 0; i < n; i++) {
            assertSame("record " + i, out[0], out[2 * i]);
        }
    }
}
