/*
 * Declares the group command packets: the command name each request passes to RequestPacket, the
 * fields each one carries, and the GroupRecord used by both group-list responses. The add and set
 * requests share CmdLDGroupMembersRequest's XML handling. The set request adds a numeric group ID
 * that is kept in step with the text one.
 */
#pragma once

#include "messaging/Packet.h"

#include <QList>
#include <QMap>
#include <QString>
#include <memory>

class CLocalDeviceManager;

// Requests that carry a group's name, description and member devices.
class CmdLDGroupMembersRequest : public TAVO::RequestPacket {
public:
    using RequestPacket::RequestPacket;
    void fromXml(const QByteArray& bytes) override;
    void toXml(QByteArray& out) override;

    QString Name;
    QString Description;
    QList<qint32> members;

protected:
    QString groupId; // the Group element's ID, written when not empty
};

class CmdLDAddGroupRequest : public CmdLDGroupMembersRequest {
public:
    CmdLDAddGroupRequest() : CmdLDGroupMembersRequest(QStringLiteral("LPAddGroup")) {}
};

class CmdLDAddGroupResponse : public TAVO::ResponsePacket {
public:
    using ResponsePacket::ResponsePacket;
    void fromXml(const QByteArray& bytes) override;
    void toXml(QByteArray& out) override;

    // Set by addGroup from the inserted row's ID; it stays 0 when the insert does not happen.
    qint64 groupId = 0;
};

class CmdLDDeleteGroupRequest : public TAVO::RequestPacket {
public:
    CmdLDDeleteGroupRequest() : RequestPacket(QStringLiteral("LPDeleteGroup")) {}
    void fromXml(const QByteArray& bytes) override;
    void toXml(QByteArray& out) override;

    quint32 groupId = 0;
};

class CmdLDDeleteGroupResponse : public TAVO::ResponsePacket {
public:
    using ResponsePacket::ResponsePacket;
};

class CmdLDGetGroupsRequest : public TAVO::RequestPacket {
public:
    CmdLDGetGroupsRequest() : RequestPacket(QStringLiteral("LPGetGroupList")) {}
};

// One group as listed. getGroups leaves members empty; getDevicesInGroup fills it with device
// LDIDs in membership order.
struct GroupRecord {
    qint64 id = 0;
    QString name;
    QString description;
    QList<qint64> members;
};

class CmdLDGetGroupsResponse : public TAVO::ResponsePacket {
public:
    using ResponsePacket::ResponsePacket;
    void fromXml(const QByteArray& bytes) override;
    void toXml(QByteArray& out) override;

    QList<GroupRecord> groups;
};

class CmdLDGetDevicesInGroupRequest : public TAVO::RequestPacket {
public:
    CmdLDGetDevicesInGroupRequest() : RequestPacket(QStringLiteral("LPGetDevicesInGroup")) {}
    void fromXml(const QByteArray& bytes) override;
    void toXml(QByteArray& out) override;

    qint32 groupId = -1;           // every group
    QMap<QString, QString> fields; // read, not used
};

class CmdLDGetDevicesInGroupResponse : public TAVO::ResponsePacket {
public:
    using ResponsePacket::ResponsePacket;
    void fromXml(const QByteArray& bytes) override;
    // Writes each group with the members the cache holds now.
    void toXml(QByteArray& out) override;

    // Set by getDevicesInGroup to the list's device cache. When it is null, toXml writes the
    // groups without devices.
    std::shared_ptr<CLocalDeviceManager> cache;
    QList<GroupRecord> groups; // when read: members are the devices written
};

class CmdLDSetDevicesInGroupRequest : public CmdLDGroupMembersRequest {
public:
    CmdLDSetDevicesInGroupRequest()
        : CmdLDGroupMembersRequest(QStringLiteral("LPSetDevicesInGroup")) {}
    void fromXml(const QByteArray& bytes) override;

    quint32 group() const { return groupIdValue; }
    // Updates both the number and the text, so the ID the handler reads and the ID toXml writes
    // agree.
    void setGroup(quint32 id) {
        groupIdValue = id;
        groupId = QString::number(id);
    }

private:
    // 0 when the Group ID text was missing or was not an unsigned decimal number.
    quint32 groupIdValue = 0;
};

class CmdLDSetDevicesInGroupResponse : public TAVO::ResponsePacket {
public:
    using ResponsePacket::ResponsePacket;
};
