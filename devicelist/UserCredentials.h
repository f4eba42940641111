#pragma once

#include "messaging/Packet.h"

#include <QString>
#include <optional>

class LocalDeviceDatabase;

struct UserCredentials {
    QString UserName;
    QString Password; // clear text, in memory only
    QString Domain;
};

// LDID of the default entry that serves every device without credentials of its own.
inline constexpr qint64 DefaultCredentialsId = -1;

// The device's own credentials, else the default ones, with the password unprotected.
std::optional<UserCredentials> credentialLookup(LocalDeviceDatabase& database, qint64 ldid);

// The stored form of a password: its UTF-16LE bytes protected for this computer, written as
// upper-case hexadecimal. Empty when protection fails.
QString protectPassword(const QString& password);
// Empty when the text does not unprotect here.
QString unprotectPassword(const QString& stored);

class CmdSetUserCredentialsRequest : public TAVO::RequestPacket {
public:
    CmdSetUserCredentialsRequest() : RequestPacket(QStringLiteral("LPSetUserCredentials")) {}
    void fromXml(const QByteArray& bytes) override;
    void toXml(QByteArray& out) override;

    QString UserID;
    QString Password;
    QString Domain;
    quint32 DeviceID = 0xFFFFFFFFu; // all bits set: the default entry
    bool CheckWithDomain = true;
};

class CmdSetUserCredentialsResponse : public TAVO::ResponsePacket {
public:
    using ResponsePacket::ResponsePacket;
};

class CmdGetUserCredentialsRequest : public TAVO::RequestPacket {
public:
    CmdGetUserCredentialsRequest() : RequestPacket(QStringLiteral("LPGetUserCredentials")) {}
};

class CmdGetUserCredentialsResponse : public TAVO::ResponsePacket {
public:
    explicit CmdGetUserCredentialsResponse(int code = 0) : ResponsePacket(code) {}
    void fromXml(const QByteArray& bytes) override;
    void toXml(QByteArray& out) override;

    QString UserName;
    QString Domain;
};
