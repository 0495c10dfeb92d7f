// One user group: its name, member list and a further text.
package com.kelvatro.gui.vop.batchservice;

import java.util.ArrayList;
import java.util.List;
import org.apache.log4j.Logger;

public class UserGroup {
    public static final Logger logger = Logger.getLogger(UserGroup.class);

    public final String groupName;
    public final String memberList;
    public final String text;
    public final List<String> added = new ArrayList<String>();

    public UserGroup(String groupName, String memberList, String text) {
        this.groupName = groupName;
        this.memberList = memberList;
        this.text = text;
    }

    public void addMember(String member) {
        added.add(member);
    }
}
