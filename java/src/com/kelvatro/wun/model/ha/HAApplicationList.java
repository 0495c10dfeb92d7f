// The high-availability applications of the cluster, with their total.
package com.kelvatro.wun.model.ha;

import java.util.List;
import org.apache.log4j.Logger;

public class HAApplicationList {
    public static final Logger logger = Logger.getLogger(HAApplicationList.class);

    private int total;
    private List<HAApplication> applications;

    public HAApplicationList() {
    }

    public void setTotal(int total) {
        this.total = total;
    }

    public void setHAApplicationList(List<HAApplication> applications) {
        this.applications = applications;
    }

    public int getTotal() {
        return total;
    }

    public List<HAApplication> getHAApplicationList() {
        return applications;
    }
}
