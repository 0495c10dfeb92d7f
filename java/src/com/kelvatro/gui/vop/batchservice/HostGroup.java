// One host group: its name and member list.
package com.kelvatro.gui.vop.batchservice;

import org.apache.log4j.Logger;

public class HostGroup {
    public static final Logger logger = Logger.getLogger(HostGroup.class);

    public final String groupName;
    public final String members;

    public HostGroup(String groupName, String members) {
        this.groupName = groupName;
        this.members = members;
    }
}
