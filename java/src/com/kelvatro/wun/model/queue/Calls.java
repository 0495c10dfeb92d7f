// How the model stand-ins write down what the library did to them.
package com.kelvatro.wun.model.queue;

import java.lang.reflect.Field;
import java.lang.reflect.Modifier;

public final class Calls {
    private Calls() {
    }

    // name("text", 3, null): texts quoted, other values as Java writes them.
    public static String of(String method, Object... args) {
        StringBuilder out = new StringBuilder(method).append('(');
        for (int i = 0; i < args.length; i++) {
            if (i > 0) {
                out.append(", ");
            }
            out.append(value(args[i]));
        }
        return out.append(')').toString();
    }

    // "name=value" lines of the object's public instance fields, lists left out.
    public static String fields(Object obj) {
        StringBuilder out = new StringBuilder();
        for (Field f : obj.getClass().getDeclaredFields()) {
            int mod = f.getModifiers();
            if (Modifier.isStatic(mod) || !Modifier.isPublic(mod) || Modifier.isFinal(mod)) {
                continue;
            }
            try {
                out.append(f.getName()).append('=').append(value(f.get(obj))).append('\n');
            } catch (IllegalAccessException e) {
                throw new IllegalStateException(e);
            }
        }
        return out.toString();
    }

    private static String value(Object v) {
        return v instanceof String ? "\"" + v + "\"" : String.valueOf(v);
    }
}
