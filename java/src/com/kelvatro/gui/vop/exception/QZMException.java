// The exception the native methods throw, with the batch, base or bridge error text.
package com.kelvatro.gui.vop.exception;

import org.apache.log4j.Logger;

public class QZMException extends Exception {
    private static final long serialVersionUID = 1L;
    public static final Logger logger = Logger.getLogger(QZMException.class);

    public QZMException(String message) {
        super(message);
    }
}
