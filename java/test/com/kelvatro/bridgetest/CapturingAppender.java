// A log4j appender that keeps what reaches it.
package com.kelvatro.bridgetest;

import java.util.ArrayList;
import java.util.List;
import org.apache.log4j.AppenderSkeleton;
import org.apache.log4j.Level;
import org.apache.log4j.Logger;
import org.apache.log4j.spi.LoggingEvent;

final class CapturingAppender extends AppenderSkeleton {
    final List<LoggingEvent> events = new ArrayList<LoggingEvent>();
    RuntimeException failWith;

    // Attached to a logger with every level on.
    static CapturingAppender on(Logger logger) {
        CapturingAppender appender = new CapturingAppender();
        logger.setLevel(Level.ALL);
        logger.addAppender(appender);
        return appender;
    }

    @Override
    protected void append(LoggingEvent event) {
        if (failWith != null) {
            throw failWith;
        }
        events.add(event);
    }

    @Override
    public void close() {
    }

    @Override
    public boolean requiresLayout() {
        return false;
    }
}
