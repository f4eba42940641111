/*
 * Declares the WEBUploadTemporaryFile request, which carries a file name and its raw bytes, and
 * its response, which carries a path. Both are DOM packets whose element layout is set by their
 * fromXml and toXml.
 */
#pragma once

#include "messaging/Packet.h"

#include <QByteArray>
#include <QString>

// Hands a file to the web tier of the management console.

class CmdWebUploadTemporaryFileRequest : public TAVO::RequestPacket {
public:
    CmdWebUploadTemporaryFileRequest() : RequestPacket(QStringLiteral("WEBUploadTemporaryFile")) {}
    void fromXml(const QByteArray& bytes) override;
    void toXml(QByteArray& out) override;

    QString fileName;
    QByteArray data;
};

class CmdWebUploadTemporaryFileResponse : public TAVO::ResponsePacket {
public:
    explicit CmdWebUploadTemporaryFileResponse(int code = 0) : ResponsePacket(code) {}
    void fromXml(const QByteArray& bytes) override;
    void toXml(QByteArray& out) override;

    QString path;
};
