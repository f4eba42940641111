/*
 * Request packets that carry one HostName element; the install and uninstall requests differ only
 * in the command name they pass to the shared base.
 */
#pragma once

#include "messaging/Packet.h"

// Requests that install or remove the printer-info provider on a computer.

class CCmdWmiProviderHostRequest : public TAVO::RequestPacket {
public:
    using RequestPacket::RequestPacket;
    // The base reads the bytes before HostName is looked up by element name.
    void fromXml(const QByteArray& bytes) override {
        RequestPacket::fromXml(bytes);
        HostName = elementText(QStringLiteral("HostName"));
    }
    // A fresh document is started and HostName added before the base is asked to write into out.
    void toXml(QByteArray& out) override {
        createDocument();
        addElement(QStringLiteral("HostName"), HostName);
        RequestPacket::toXml(out);
    }

    QString HostName;
};

class CCmdInstallWMIProviderRequest : public CCmdWmiProviderHostRequest {
public:
    CCmdInstallWMIProviderRequest()
        : CCmdWmiProviderHostRequest(QStringLiteral("LPStartInstallWMIProvider")) {}
};

class CCmdUninstallWMIProviderRequest : public CCmdWmiProviderHostRequest {
public:
    CCmdUninstallWMIProviderRequest()
        : CCmdWmiProviderHostRequest(QStringLiteral("LPStartUninstallWMIProvider")) {}
};
