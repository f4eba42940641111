#pragma once

#include "messaging/Packet.h"
#include "scheduler/ScheduleItem.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <map>

// "LDSchRegister": adds a scheduled command, or replaces one when ScheduleID names it.
class CmdSchRegisterRequest : public TAVO::RequestPacket {
public:
    CmdSchRegisterRequest() : RequestPacket(QStringLiteral("LDSchRegister")) {}
    void fromXml(const QByteArray& bytes) override;
    void toXml(QByteArray& out) override;

    // The item to store; nothing is planned for it yet.
    ScheduleItem item() const;

    QString ServiceName;
    QDateTime StartTime;
    quint32 IntervalType = OccurOnce;
    quint32 IntervalValue = 1;
    QDateTime StopTime; // invalid: none
    bool Permanent = false;
    qint32 ScheduleID = -1; // negative: a new entry
    QString CommandToSend;
    QString Tag;
};

class CmdSchRegisterResponse : public TAVO::ResponsePacket {
public:
    explicit CmdSchRegisterResponse(int code = 0) : ResponsePacket(code) {}
    void fromXml(const QByteArray& bytes) override;
    void toXml(QByteArray& out) override;

    qint32 ScheduleID = -1;
};

// The body shared by "LDSchUnregister" and "LDSchGetEventsInfo": a service and either every
// one of its entries or a list of ids.
class CmdSchIdListRequest : public TAVO::RequestPacket {
public:
    void fromXml(const QByteArray& bytes) override;
    void toXml(QByteArray& out) override;

    QString ServiceName;
    QList<qint32> ScheduleIDs;
    bool All = false; // DeleteAll of "LDSchUnregister"

protected:
    explicit CmdSchIdListRequest(const QString& command) : RequestPacket(command) {}
};

class CmdSchUnregisterRequest : public CmdSchIdListRequest {
public:
    CmdSchUnregisterRequest() : CmdSchIdListRequest(QStringLiteral("LDSchUnregister")) {}
};

class CmdSchUnregisterResponse : public TAVO::ResponsePacket {
public:
    explicit CmdSchUnregisterResponse(int code = 0) : ResponsePacket(code) {}
};

class CmdSchGetEventsInfoRequest : public CmdSchIdListRequest {
public:
    CmdSchGetEventsInfoRequest() : CmdSchIdListRequest(QStringLiteral("LDSchGetEventsInfo")) {}
};

class CmdSchGetEventsInfoResponse : public TAVO::ResponsePacket {
public:
    explicit CmdSchGetEventsInfoResponse(int code = 0) : ResponsePacket(code) {}
    void fromXml(const QByteArray& bytes) override;
    void toXml(QByteArray& out) override;

    QString ServiceName;
    std::map<qint32, ScheduleItem> items;
};
