/*
 * Tests device-list group commands through DeviceListFixture. It covers adding groups with
 * members, listing groups, listing devices per group, filtering the device list by group,
 * replacing members, deleting devices and groups, and keeping groups across a restart. Helpers
 * wrap each request, and names() flattens any answer into "id:name[members]" text so a whole
 * answer compares as one string.
 */
#include "DeviceListFixture.h"

namespace {

class GroupCommands : public DeviceListFixture {
protected:
    // Description is derived from the name. The answer's result must equal result, and the
    // returned groupId is whatever came back, which the tests expect to be 0 when refused.
    qint64 addGroup(const QString& name, QList<qint32> members = {}, int result = 0) {
        CmdLDAddGroupRequest request;
        request.Name = name;
        request.Description = QStringLiteral("about ") + name;
        request.members = std::move(members);
        const auto response = call<CmdLDAddGroupResponse>(request);
        EXPECT_EQ(response->result(), result) << response->details().toStdString();
        return response->groupId;
    }
    // Builds the raw request XML so a Group element can be sent with or without an ID; "<Group/>"
    // asks for every group.
    QList<GroupRecord> devicesInGroup(const QByteArray& group) {
        CmdLDGetDevicesInGroupRequest request;
        request.fromXml("<RMXRequest command=\"LPGetDevicesInGroup\">" + group + "</RMXRequest>");
        const auto response = call<CmdLDGetDevicesInGroupResponse>(request);
        EXPECT_EQ(response->result(), 0) << response->details().toStdString();
        return response->groups;
    }
    QList<GroupRecord> groups() {
        CmdLDGetGroupsRequest request;
        return call<CmdLDGetGroupsResponse>(request)->groups;
    }
};

// Example: group 3 named Kit with members 5 and 6 gives "3:Kit[5,6]"; groups are joined by single
// spaces.
QString names(const QList<GroupRecord>& groups) {
    QStringList list;
    for (const GroupRecord& g : groups) {
        QStringList members;
        for (qint64 m : g.members)
            members << QString::number(m);
        list << QStringLiteral("%1:%2[%3]").arg(g.id).arg(g.name, members.join(','));
    }
    return list.join(' ');
}

} // namespace

TEST_F(GroupCommands, GroupsWithTheirDevices) {
    const int a = add("10.0.0.1", "A");
    const int b = add("10.0.0.2", "B");
    // Quotes, a percent sign, a SQL-looking fragment and a non-ASCII letter must all be stored and
    // returned verbatim.
    const QString tricky = QStringLiteral("Floor 2 'east' \"wing\" 50% ; DROP TABLE LDGroups; ü");
    // 999 is not a cached device.
    const qint64 g1 = addGroup(tricky, {a, b, 999});
    const qint64 g2 = addGroup(QStringLiteral("Empty"));
    // A duplicate name is refused with code 3 and no group ID.
    EXPECT_EQ(addGroup(tricky, {}, 3), 0);
    // The upper-cased name counts as a different name and is accepted.
    EXPECT_NE(addGroup(tricky.toUpper()), 0) << "names differ by letter case";
    // The groupId was discarded above, so the test relies on IDs being handed out consecutively.
    const qint64 g3 = g2 + 1;

    // GetGroups lists no members, even for g1.
    EXPECT_EQ(names(groups()), QStringLiteral("%1:%2[] %3:Empty[] %4:%5[]")
                                   .arg(g1)
                                   .arg(tricky)
                                   .arg(g2)
                                   .arg(g3)
                                   .arg(tricky.toUpper()));
    // Members outside the cache are left out of the answer.
    EXPECT_EQ(names(devicesInGroup("<Group/>")), QStringLiteral("%1:%2[%3,%4] %5:Empty[] %6:%7[]")
                                                     .arg(g1)
                                                     .arg(tricky)
                                                     .arg(a)
                                                     .arg(b)
                                                     .arg(g2)
                                                     .arg(g3)
                                                     .arg(tricky.toUpper()));
    // Asking for one group returns only that group, here with no members.
    EXPECT_EQ(names(devicesInGroup("<Group ID=\"" + QByteArray::number(g2) + "\"/>")),
              QStringLiteral("%1:Empty[]").arg(g2));
    EXPECT_EQ(names(devicesInGroup("<Group ID=\"" + QByteArray::number(g1) + "\"/>")),
              QStringLiteral("%1:%2[%3,%4]").arg(g1).arg(tricky).arg(a).arg(b));

    // The group filter of the device list.
    EXPECT_EQ(ids(list("<Filter><Group ID=\"" + QByteArray::number(g1) + "\"/></Filter>")),
              (QList<quint32>{quint32(a), quint32(b)}));
    // Group and device filters combine; g2 has no members, so nothing matches even though device A
    // exists.
    EXPECT_EQ(ids(list("<Filter><Group ID=\"" + QByteArray::number(g2) +
                       "\"/><Device><Name>A</Name></Device></Filter>")),
              QList<quint32>{});

    // Replaces g1's members with b alone; because no Name is set, the group's name becomes empty.
    CmdLDSetDevicesInGroupRequest set;
    set.setGroup(quint32(g1));
    set.members = {b};
    EXPECT_EQ(call<TAVO::ResponsePacket>(set)->result(), 0);
    EXPECT_EQ(names(devicesInGroup("<Group ID=\"" + QByteArray::number(g1) + "\"/>")),
              QStringLiteral("%1:[%2]").arg(g1).arg(b))
        << "no Name sets the empty name";

    // Deleting a device drops its memberships; the group stays.
    CDeleteLocalPrinterRequest del;
    del.LDID = b;
    EXPECT_EQ(call<TAVO::ResponsePacket>(del)->result(), 0);
    EXPECT_EQ(names(devicesInGroup("<Group ID=\"" + QByteArray::number(g1) + "\"/>")),
              QStringLiteral("%1:[]").arg(g1));

    CmdLDDeleteGroupRequest remove;
    remove.groupId = quint32(g1);
    EXPECT_EQ(call<TAVO::ResponsePacket>(remove)->result(), 0);
    // Deleting an unknown group ID still answers 0.
    remove.groupId = 12345;
    EXPECT_EQ(call<TAVO::ResponsePacket>(remove)->result(), 0);
    // g2 and g3 remain after g1 is deleted.
    EXPECT_EQ(groups().size(), 2);
}

// Groups and their members are read back unchanged after the service restarts.
TEST_F(GroupCommands, GroupsSurviveARestart) {
    const int a = add("10.0.0.1", "A");
    const qint64 g = addGroup(QStringLiteral("Kept"), {a});
    restart();
    EXPECT_EQ(names(devicesInGroup("<Group/>")), QStringLiteral("%1:Kept[%2]").arg(g).arg(a));
}
