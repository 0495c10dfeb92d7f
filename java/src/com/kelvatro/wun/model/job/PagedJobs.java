// One page of a job list; its members come with the paged job query.
package com.kelvatro.wun.model.job;

import org.apache.log4j.Logger;

public class PagedJobs {
    public static final Logger logger = Logger.getLogger(PagedJobs.class);

    public PagedJobs() {
    }
}
