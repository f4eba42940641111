#pragma once

#include "messaging/Packet.h"
#include "messaging/RMXServiceClient.h"

#include <QUrl>
#include <memory>

namespace testing_support {

// Sends one request to the RMX endpoint on 127.0.0.1:port and reads the answer as Resp.
template <typename Resp> std::unique_ptr<Resp> call(quint16 port, TAVO::RequestPacket& request) {
    QByteArray bytes;
    request.toXml(bytes);
    const QByteArray answer = TAVO::RMXServiceClient::instance().post(
        QUrl(QStringLiteral("http://127.0.0.1:%1/").arg(port)), bytes, request.command(), true);
    auto response = std::make_unique<Resp>();
    response->fromXml(answer);
    return response;
}

} // namespace testing_support
