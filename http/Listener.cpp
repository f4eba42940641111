/*
 * Takes one request per connection and passes it to the application. Each Connection thread feeds
 * the head into HTTPRequestParser one byte at a time, then reads exactly Content-Length bytes of
 * body. It dispatches the path, with its slashes removed, as a command with the body, and writes
 * the XML answer with its length. A malformed head, a time-out or a bad length is answered with
 * 400. Afterwards the thread waits, within a deadline and while no stop is requested, for the peer
 * to close.
 */
#include "http/Listener.h"

#include "framework/Application.h"
#include "http/HTTPParser.h"

#include <QDeadlineTimer>
#include <QTcpSocket>
#include <memory>
#include <unistd.h>

namespace {

constexpr int ReadTimeoutMs = 30000;
constexpr int WriteTimeoutMs = 30000;
// How long the connection waits for the peer to close after the answer, and how often it
// looks whether the application is stopping meanwhile.
constexpr int PeerCloseTimeoutMs = 30000;
constexpr int StopPollMs = 200;
constexpr qint64 MaxBodyBytes = 32 * 1024 * 1024;

void waitForInput(QTcpSocket& socket) {
    // Waiting in vain throws ParsingError, so a peer silent for 30 seconds is answered with 400.
    if (socket.bytesAvailable() == 0 && !socket.waitForReadyRead(ReadTimeoutMs))
        throw HTTPParser::ParsingError();
}

void send(QTcpSocket& socket, const QByteArray& bytes) {
    socket.write(bytes);
    // Sending gives up once a single wait of WriteTimeoutMs passes with nothing written.
    while (socket.bytesToWrite() > 0) {
        if (!socket.waitForBytesWritten(WriteTimeoutMs))
            break;
    }
}

qint64 contentLength(const HTTPRequestParser& parser) {
    // Content-Length is required even for an empty body; "abc", "-1" or a length over 32 MiB are
    // also refused.
    if (!parser.hasField(QStringLiteral("Content-Length")))
        throw HTTPParser::ParsingError();
    const QString text = parser.value(QStringLiteral("Content-Length"));
    bool ok = false;
    const qint64 length = text.toLongLong(&ok, 10);
    if (!ok || length < 0 || length > MaxBodyBytes)
        throw HTTPParser::ParsingError();
    return length;
}

} // namespace

Listener::Listener(TAVO::Application* application, quint16 port) : application_(application) {
    listen(QHostAddress::AnyIPv4, port);
}

void Listener::incomingConnection(qintptr socketDescriptor) {
    (new Connection(application_, socketDescriptor))->start();
}

Connection::Connection(TAVO::Application* application, qintptr socketDescriptor)
    : Thread(application->threadGroup()), application_(application),
      socketDescriptor_(socketDescriptor) {}

void Connection::run() {
    QTcpSocket socket;
    if (!socket.setSocketDescriptor(socketDescriptor_)) {
        ::close(int(socketDescriptor_));
        return;
    }
    try {
        HTTPRequestParser parser;
        // State 0 is HeadIncomplete; feed throws ParsingError on a malformed or oversized head,
        // which ends this loop.
        while (parser.state() == 0) {
            waitForInput(socket);
            char c;
            if (!socket.getChar(&c))
                throw HTTPParser::ParsingError();
            parser.feed(&c, 1);
        }
        const qint64 length = contentLength(parser);
        QByteArray body = parser.remaining();
        while (body.size() < length) {
            waitForInput(socket);
            // The read asks only for what is still missing, and truncate below cuts any excess.
            body += socket.read(length - body.size());
        }
        body.truncate(length);

        // All slashes are removed, not just the leading one, so "/status/x" becomes the command
        // "statusx".
        const QString command = parser.path().remove(QLatin1Char('/'));
        std::unique_ptr<TAVO::ResponsePacket> response(application_->dispatchRaw(command, body));
        QByteArray bytes;
        if (response)
            response->toXml(bytes);
        else
            bytes = TAVO::emptyResponseBytes();
        HTTPResponseHeader head(200, QStringLiteral("OK"));
        head.setValue(QStringLiteral("Content-Length"), QString::number(bytes.size()));
        send(socket, head.toBytes() + bytes);
    } catch (const HTTPParser::ParsingError&) {
        send(socket, HTTPResponseHeader(400, QStringLiteral("Bad request")).toBytes());
    }

    // Peers close first once they have read the answer.
    const QDeadlineTimer deadline(PeerCloseTimeoutMs);
    while (socket.state() == QAbstractSocket::ConnectedState && !stopRequested() &&
           !deadline.hasExpired()) {
        // Anything the peer still sends is read and discarded; each wait is capped at StopPollMs
        // so stop requests are seen.
        if (socket.waitForReadyRead(int(std::min<qint64>(StopPollMs, deadline.remainingTime()))))
            socket.readAll();
    }
}
