/*
 * Declares the packet pair of LPExportLocalDeviceList: the request carries the wanted format, the
 * response the location of the uploaded export.
 */
#pragma once

#include "messaging/Packet.h"

#include <QString>

// LPExportLocalDeviceList
class CCmdExportLocalDeviceListRequest : public TAVO::RequestPacket {
public:
    CCmdExportLocalDeviceListRequest() : RequestPacket(QStringLiteral("LPExportLocalDeviceList")) {}
    void fromXml(const QByteArray& bytes) override;
    void toXml(QByteArray& out) override;

    QString Format; // "XML" or "CSV" in any letter case
};

class CCmdExportLocalDeviceListResponse : public TAVO::ResponsePacket {
public:
    using ResponsePacket::ResponsePacket;
    void fromXml(const QByteArray& bytes) override;
    void toXml(QByteArray& out) override;

    // Empty when the upload gave no path.
    QString ExportedFileUrl;
};
