#pragma once

#include "framework/Thread.h"
#include "messaging/Packet.h"
#include "messaging/Xml.h"

#include <QByteArray>
#include <QString>
#include <QUrl>
#include <memory>
#include <mutex>

namespace TAVO {

// Sends a command to whichever service handles it: a service of this process first, else the
// process the naming service names, over HTTP. Transport failures become result codes.
class RMXServiceClient {
public:
    struct ConnectionError {};
    struct CommunicationError {};
    struct UnknownCommand {};

    static RMXServiceClient& instance();

    void setNamingServiceUrl(const QUrl& url);
    QUrl namingServiceUrl() const;

    // A new Resp owned by the caller; null when wantResponse is false and nothing local
    // answered.
    template <typename Req, typename Resp> Resp* send(Req& request, bool wantResponse);

    // Takes the request and sends it on a thread of its own; the answer is dropped.
    void sendAsync(RequestPacket* request);

    QByteArray sendRequest(const QByteArray& bytes, const QString& command, bool wantResponse);
    QString findServiceUrl(const QString& command, bool refresh);
    QByteArray post(const QUrl& url, const QByteArray& bytes, const QString& command,
                    bool wantResponse);

private:
    RMXServiceClient() = default;

    static ResponsePacket* dispatchLocally(RequestPacket& request);
    template <typename Resp> static Resp* failure(int code, const QString& details) {
        auto* response = new Resp();
        response->setResult(code, details);
        return response;
    }

    mutable std::mutex mutex_;
    QUrl namingServiceUrl_;
    ThreadGroup senders_;
};

template <typename Req, typename Resp>
Resp* RMXServiceClient::send(Req& request, bool wantResponse) {
    if (ResponsePacket* local = dispatchLocally(request)) {
        if (auto* typed = dynamic_cast<Resp*>(local))
            return typed;
        std::unique_ptr<ResponsePacket> other(local);
        return failure<Resp>(other->result(), other->details());
    }
    QByteArray answer;
    try {
        QByteArray bytes;
        request.toXml(bytes);
        answer = sendRequest(bytes, request.command(), wantResponse);
    } catch (const ConnectionError&) {
        return wantResponse ? failure<Resp>(1, QStringLiteral("Connection to service failed"))
                            : nullptr;
    } catch (const UnknownCommand&) {
        return wantResponse ? failure<Resp>(2, QStringLiteral("Can't find service for command: ") +
                                                   request.command())
                            : nullptr;
    } catch (const CommunicationError&) {
        return wantResponse ? failure<Resp>(6, QStringLiteral("Communication with service failed"))
                            : nullptr;
    }
    if (!wantResponse)
        return nullptr;
    auto response = std::make_unique<Resp>();
    try {
        response->fromXml(answer);
    } catch (const WrongPacketFormat& e) {
        response->setResult(4, QStringLiteral("Wrong response format: ") + e.message);
    } catch (const xml::ParseError& e) {
        response->setResult(4, QStringLiteral("Wrong response format: ") + e.message);
    }
    return response.release();
}

// Sends one request without waiting for its answer.
class AcyncSender : public Thread {
public:
    AcyncSender(ThreadGroup* group, RequestPacket* request) : Thread(group), request_(request) {}

protected:
    void run() override;

private:
    std::unique_ptr<RequestPacket> request_;
};

} // namespace TAVO
