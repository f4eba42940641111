/*
 * Declares the packet classes of the local-device commands. Each request names its command in its
 * constructor; responses take the result code, and for some a details text, through
 * ResponsePacket's constructors. Public fields carry the values: fromXml fills them and toXml
 * writes them. The clear commands and the delete response carry nothing beyond the base packet.
 */
#pragma once

#include "devicelist/LocalDevice.h"
#include "messaging/Packet.h"

#include <QList>
#include <QMap>
#include <QStringList>
#include <memory>

// Only pointers to the manager are used here.
class CLocalDeviceManager;

// LPGetLocalPrintersList
class CmdGetLocalPrinterListRequest : public TAVO::RequestPacket {
public:
    CmdGetLocalPrinterListRequest() : RequestPacket(QStringLiteral("LPGetLocalPrintersList")) {}
    void fromXml(const QByteArray& bytes) override;
    void toXml(QByteArray& out) override;

    // The ID attributes of the filter's Group elements.
    QStringList groups;
    QMap<qint32, DeviceCriteria> criteria; // key -1: any device
    // Written as, and read from, a ForceUpToDate element.
    bool forceUpToDate = false;
};

class CmdGetLocalPrinterListResponse : public TAVO::ResponsePacket {
public:
    explicit CmdGetLocalPrinterListResponse(int code = 0) : ResponsePacket(code) {}
    void fromXml(const QByteArray& bytes) override;
    // Reads the listed devices from the cache now, each under its own lock.
    void toXml(QByteArray& out) override;

    // Only toXml uses cache, ids and criteria, while devices is what fromXml yields.
    std::shared_ptr<CLocalDeviceManager> cache;
    // Devices are written in this order; ids missing from the cache are skipped.
    QList<quint32> ids;
    QMap<qint32, DeviceCriteria> criteria;
    QList<CLocalDeviceInfo> devices; // filled when read
};

// LPGetLocalPrinter
class CmdGetLocalPrinterRequest : public TAVO::RequestPacket {
public:
    CmdGetLocalPrinterRequest() : RequestPacket(QStringLiteral("LPGetLocalPrinter")) {}
    void fromXml(const QByteArray& bytes) override;
    void toXml(QByteArray& out) override;

    // -1 when the request named no device ID.
    qint32 LDID = -1;
    FieldSelection selection;
};

class CmdGetLocalPrinterResponse : public TAVO::ResponsePacket {
public:
    explicit CmdGetLocalPrinterResponse(int code = 0) : ResponsePacket(code) {}
    CmdGetLocalPrinterResponse(int code, const QString& details) : ResponsePacket(code, details) {}
    void fromXml(const QByteArray& bytes) override;
    void toXml(QByteArray& out) override;

    // Null gives a response without a device.
    std::shared_ptr<CLocalDevice> device;
    FieldSelection selection;
    std::optional<CLocalDeviceInfo> read; // filled when read
};

// LPAddLocalPrinter
class CmdAddLocalPrinterRequest : public TAVO::RequestPacket {
public:
    CmdAddLocalPrinterRequest() : RequestPacket(QStringLiteral("LPAddLocalPrinter")) {}
    void fromXml(const QByteArray& bytes) override;
    void toXml(QByteArray& out) override;

    CLocalDeviceInfo device;
    QString UserID;
    QString Password;
    QString Domain;
    // Stays 0xFFFFFFFF unless the request carries a DeviceID.
    quint32 DeviceID = 0xFFFFFFFFu;
    bool CheckWithDomain = false;
};

class CmdAddLocalPrinterResponse : public TAVO::ResponsePacket {
public:
    explicit CmdAddLocalPrinterResponse(int code = 0) : ResponsePacket(code) {}
    CmdAddLocalPrinterResponse(int code, const QString& details) : ResponsePacket(code, details) {}
    void fromXml(const QByteArray& bytes) override;
    void toXml(QByteArray& out) override;

    // 0 means no device, and no Device element is written then.
    qint32 LDID = 0;
};

// LPDeleteLocalPrinter
class CDeleteLocalPrinterRequest : public TAVO::RequestPacket {
public:
    CDeleteLocalPrinterRequest() : RequestPacket(QStringLiteral("LPDeleteLocalPrinter")) {}
    void fromXml(const QByteArray& bytes) override;
    void toXml(QByteArray& out) override;

    // 0 when the request named no device ID.
    qint32 LDID = 0;
};

class CDeleteLocalPrinterResponse : public TAVO::ResponsePacket {
public:
    using ResponsePacket::ResponsePacket;
};

// LPClearLocalPrintersList
class CmdClearLocalPrintersListRequest : public TAVO::RequestPacket {
public:
    CmdClearLocalPrintersListRequest()
        : RequestPacket(QStringLiteral("LPClearLocalPrintersList")) {}
};

class CmdClearLocalPrintersListResponse : public TAVO::ResponsePacket {
public:
    using ResponsePacket::ResponsePacket;
};

// Identifier text as the commands read it: empty gives `empty`, anything that is not a
// signed 32-bit decimal number gives 0.
qint32 readId(const QString& text, qint32 empty);

// The devices written directly under a response's root, in document order.
QList<CLocalDeviceInfo> readDevices(const TAVO::PacketDOM& packet);
