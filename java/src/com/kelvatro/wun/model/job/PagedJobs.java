// One page of a job list: the number of matching jobs (-1 when there is no page) and the jobs,
// each at its position in the whole list.
package com.kelvatro.wun.model.job;

import com.kelvatro.gui.vop.batchservice.Job;
import org.apache.log4j.Logger;

public class PagedJobs {
    public static final Logger logger = Logger.getLogger(PagedJobs.class);

    private int total;
    private Job[] jobs;

    public PagedJobs() {
    }

    public int getTotal() {
        return total;
    }

    public void setTotal(int total) {
        this.total = total;
    }

    public Job[] getJobs() {
        return jobs;
    }

    public void setJobs(Job[] jobs) {
        this.jobs = jobs;
    }
}
