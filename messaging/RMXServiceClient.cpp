/*
 * Routes requests to their services. send first tries a handler in this process. Otherwise it
 * serializes the request, and sendRequest makes up to five attempts, each resolving the target URL
 * and posting the bytes. URLs come from a process-wide cache filled by NSFindService lookups,
 * naming-service commands go straight to the configured naming URL, and every attempt after the
 * first bypasses the cache. post writes an HTTP header and body over a raw socket; when an answer
 * is wanted it parses the response header byte by byte and then reads a Content-Length body.
 */
#include "messaging/RMXServiceClient.h"

#include "framework/Application.h"
#include "framework/Logging.h"
#include "http/HTTPParser.h"
#include "messaging/Commands/NamingMessages.h"

#include <QTcpSocket>
#include <chrono>
#include <map>
#include <thread>

namespace TAVO {

namespace {

constexpr int MaxAttempts = 5;
constexpr int RetryPauseSeconds = 3;
constexpr int ConnectTimeoutMs = 10000;
constexpr int WriteTimeoutMs = 30000;
constexpr int ReadTimeoutMs = 120000;

// Guards commandUrlCache, which all client threads share. This is separate from mutex_, which
// guards only the naming service URL.
std::mutex cacheMutex;
std::map<QString, QString> commandUrlCache;

bool goesToNamingService(const QString& command) {
    // These commands go to the naming service directly. Resolving them through NSFindService would
    // call findServiceUrl for NSFindService itself without end.
    return command == QLatin1String("NSRegisterService") ||
           command == QLatin1String("NSFindService") || command == QLatin1String("RMXGetVersion");
}

void writeAll(QTcpSocket& socket, const QByteArray& bytes) {
    if (socket.write(bytes) != bytes.size())
        throw RMXServiceClient::CommunicationError();
    // A timeout while flushing just ends the wait without throwing; only a short initial write is
    // treated as failure.
    while (socket.bytesToWrite() > 0) {
        if (!socket.waitForBytesWritten(WriteTimeoutMs))
            break;
    }
}

char readByte(QTcpSocket& socket) {
    // Waits only when nothing is buffered, for up to two minutes. A timeout or a closed peer
    // becomes CommunicationError.
    if (socket.bytesAvailable() == 0 && !socket.waitForReadyRead(ReadTimeoutMs))
        throw RMXServiceClient::CommunicationError();
    char c;
    if (!socket.getChar(&c))
        throw RMXServiceClient::CommunicationError();
    return c;
}

} // namespace

RMXServiceClient& RMXServiceClient::instance() {
    // Never destroyed: senders may still run while the process ends.
    static RMXServiceClient* client = new RMXServiceClient();
    return *client;
}

void RMXServiceClient::setNamingServiceUrl(const QUrl& url) {
    std::lock_guard lock(mutex_);
    namingServiceUrl_ = url;
}

QUrl RMXServiceClient::namingServiceUrl() const {
    std::lock_guard lock(mutex_);
    return namingServiceUrl_;
}

ResponsePacket* RMXServiceClient::dispatchLocally(RequestPacket& request) {
    Application* application = Application::instance();
    return application ? application->dispatch(request) : nullptr;
}

void RMXServiceClient::sendAsync(RequestPacket* request) {
    (new AcyncSender(&senders_, request))->start();
}

// Sends with no response wanted, so a remote answer is never read, and the unique_ptr frees
// whatever a local handler returned.
void AcyncSender::run() {
    std::unique_ptr<ResponsePacket> response(
        RMXServiceClient::instance().send<RequestPacket, ResponsePacket>(*request_, false));
}

QByteArray RMXServiceClient::sendRequest(const QByteArray& bytes, const QString& command,
                                         bool wantResponse) {
    // Attempts count from 1. A command that keeps failing is rethrown after the fifth try, having
    // slept four times (12 seconds) in between. CommunicationError is not caught here, so it ends
    // the loop at once.
    for (int attempt = 1;; ++attempt) {
        try {
            const QString url = findServiceUrl(command, attempt != 1);
            return post(QUrl(url), bytes, command, wantResponse);
        } catch (const ConnectionError&) {
            if (attempt >= MaxAttempts)
                throw;
        } catch (const UnknownCommand&) {
            if (attempt >= MaxAttempts)
                throw;
        }
        err() << "SendRequest retry in " << RetryPauseSeconds << "sec.";
        std::this_thread::sleep_for(std::chrono::seconds(RetryPauseSeconds));
    }
}

QString RMXServiceClient::findServiceUrl(const QString& command, bool refresh) {
    if (goesToNamingService(command))
        return namingServiceUrl().toString();
    // The first attempt trusts the cache. Retries pass refresh, so a URL that just failed is
    // looked up again and overwritten.
    if (!refresh) {
        std::lock_guard lock(cacheMutex);
        auto it = commandUrlCache.find(command);
        if (it != commandUrlCache.end())
            return it->second;
    }
    NSFindServiceRequest request;
    request.data.Command = command;
    // Goes through send, whose own sendRequest may retry against the naming service, so one outer
    // attempt can wait through a whole inner retry loop.
    std::unique_ptr<NSFindServiceResponse> response(
        send<NSFindServiceRequest, NSFindServiceResponse>(request, true));
    // Every lookup failure, including a failed connection to the naming service, is reported as
    // UnknownCommand and retried as such.
    if (!response || response->result() != 0)
        throw UnknownCommand();
    std::lock_guard lock(cacheMutex);
    commandUrlCache[command] = response->data.ServiceURL;
    return response->data.ServiceURL;
}

QByteArray RMXServiceClient::post(const QUrl& url, const QByteArray& bytes, const QString& command,
                                  bool wantResponse) {
    QTcpSocket socket;
    // Port 80 is used when the URL names no port.
    socket.connectToHost(url.host(), quint16(url.port(80)));
    if (!socket.waitForConnected(ConnectTimeoutMs))
        throw ConnectionError();

    HTTPRequestHeader head(QStringLiteral("GET"), command);
    head.setValue(QStringLiteral("Content-Length"), QString::number(bytes.size()));
    writeAll(socket, head.toBytes());
    writeAll(socket, bytes);
    // When no answer is wanted, the socket closes right after the write and nothing is read back.
    if (!wantResponse) {
        socket.close();
        return {};
    }

    HTTPResponseParser parser;
    try {
        // Takes one byte at a time, so only bytes up to the point where the parser leaves state 0
        // are consumed; the rest stay in the socket for the body loop.
        while (parser.state() == 0) {
            const char c = readByte(socket);
            parser.feed(&c, 1);
        }
    } catch (const HTTPParser::ParsingError&) {
        throw CommunicationError();
    }
    QByteArray body;
    // Without a Content-Length field the body is returned empty, even if the peer sent one.
    if (parser.hasField(QStringLiteral("Content-Length"))) {
        bool ok = false;
        const qint64 length = parser.value(QStringLiteral("Content-Length")).toLongLong(&ok);
        if (!ok || length < 0)
            throw CommunicationError();
        // Grows with what arrives, so a false length cannot make us allocate it up front.
        while (body.size() < length) {
            if (socket.bytesAvailable() == 0 && !socket.waitForReadyRead(ReadTimeoutMs))
                throw CommunicationError();
            // Reads only what is buffered, capped at the bytes still due. E.g. with length 100, 60
            // already read and 70 buffered, it reads 40 and leaves the excess unread.
            body += socket.read(std::min<qint64>(length - body.size(), socket.bytesAvailable()));
        }
    }
    socket.close();
    return body;
}

} // namespace TAVO
