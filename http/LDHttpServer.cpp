/*
 * Serves the files under data/ over HTTP, with one SimpleHttpHandler thread in the server's
 * handler group for each accepted socket. The handler reads a head line by line with one-second
 * polls so a stop request is noticed, and parses it into an HttpRequestHeader. It then reads a
 * body of the declared Content-Length and answers with the file the path names, looping while the
 * client asks for keep-alive. Paths are checked against the content root before any file is
 * opened. A body over the limit gets a fixed page, and the connection then closes.
 */
#include "http/LDHttpServer.h"

#include "framework/Logging.h"
#include "http/HttpHeader.h"

#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <QHostInfo>
#include <QMap>
#include <QRegularExpression>
#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

constexpr quint16 FirstFileServerPort = 81;
// The largest Content-Length accepted, 32 MiB; anything larger is answered with the too-big page.
constexpr qint64 MaxBodyBytes = 32 * 1024 * 1024;
// A peer that declared a body and then stays silent this long is dropped.
constexpr int BodyIdleSeconds = 5;
// A peer that stops taking the answer is dropped after this long.
constexpr int WriteIdleSeconds = 30;
// Heads are a few hundred bytes; this bounds what a peer can make us keep.
constexpr qsizetype MaxHeadBytes = 64 * 1024;

const QString ContentRoot = QStringLiteral("data/");
const QString IndexPath = QStringLiteral("index.htm");
const QString TooBigPage = QStringLiteral(
    "html/all/modules/core/content/Maintenance/FirmwareUpload/tooBigFirmwareHandler.htm");

// Look-up is by exact suffix, so "HTM" finds nothing. An unknown suffix gives an empty string, and
// serveFile then sends no Content-Type.
QString mediaType(const QString& suffix) {
    static const QMap<QString, QString> types = {
        {QStringLiteral("txt"), QStringLiteral("text/plain")},
        {QStringLiteral("htm"), QStringLiteral("text/html")},
        {QStringLiteral("html"), QStringLiteral("text/html")},
        {QStringLiteral("gif"), QStringLiteral("image/gif")},
        {QStringLiteral("ico"), QStringLiteral("image/x-icon")},
        {QStringLiteral("csr"), QStringLiteral("application/x-509-ca-cert")},
        {QStringLiteral("csv"), QStringLiteral("text/csv")},
    };
    return types.value(suffix);
}

// Suffixes without a rule, such as "htm", get no Cache-Control field at all.
QString cacheControl(const QString& suffix) {
    static const QMap<QString, QString> rules = {
        {QStringLiteral("gif"), QStringLiteral("max-age=3600")},
        {QStringLiteral("js"), QStringLiteral("max-age=3600")},
        {QStringLiteral("xsl"), QStringLiteral("no-cache")},
        {QStringLiteral("djs"), QStringLiteral("no-cache")},
        {QStringLiteral("xjs"), QStringLiteral("no-cache")},
        {QStringLiteral("csv"), QStringLiteral("no-cache")},
    };
    return rules.value(suffix);
}

// A path that climbs out of the content root, by ".." or through a symbolic link, is answered
// with the index page.
QString servedPath(const QString& path) {
    // Any "..", even inside a name such as "a..b", sends the client to the index page, as do an
    // empty path and "/".
    if (path.isEmpty() || path == QLatin1String("/") || path.contains(QLatin1String("..")))
        return IndexPath;
    // canonicalFilePath resolves symbolic links and is empty for a file that does not exist.
    const QString target = QFileInfo(ContentRoot + path).canonicalFilePath();
    if (target.isEmpty())
        return path; // nothing to leak: it answers 404
    const QString root = QFileInfo(ContentRoot).canonicalFilePath();
    // Comparing with the root plus "/" keeps a sibling such as ".../data2/x" from passing as being
    // inside ".../data".
    if (root.isEmpty() || !target.startsWith(root + QLatin1Char('/')))
        return IndexPath;
    // The original path is returned, not the canonical one, and serveFile adds the content root
    // again.
    return path;
}

} // namespace

quint16 findFileServerPort() {
    const QList<QHostAddress> addresses =
        QHostInfo::fromName(QHostInfo::localHostName()).addresses();
    if (addresses.isEmpty())
        return FirstFileServerPort;
    // The counter is 32 bits wide, so the loop ends after 65535 instead of wrapping. Each trial
    // server stops listening when it goes out of scope.
    for (quint32 port = FirstFileServerPort; port <= 65535; ++port) {
        QTcpServer trial;
        if (trial.listen(addresses.first(), quint16(port)))
            return quint16(port);
    }
    return FirstFileServerPort;
}

LDHttpServer::LDHttpServer(const CLDWebServerConfiguration& configuration,
                           const QHostAddress& address, const char* listeningText) {
    if (listen(address, configuration.httpPort))
        TAVO::info() << listeningText << serverPort();
}

void LDHttpServer::incomingConnection(qintptr socketDescriptor) {
    // From here SocketStream owns the descriptor and closes it when the handler releases the
    // stream.
    auto stream = std::make_unique<SocketStream>(int(socketDescriptor));
    (new SimpleHttpHandler(&handlers_, std::move(stream)))->start();
}

LDHttpServerIPv4::LDHttpServerIPv4(const CLDWebServerConfiguration& configuration)
    : LDHttpServer(configuration, QHostAddress::AnyIPv4, "Listening HTTP(IPv4) port: ") {}

LDHttpServerIPv6::LDHttpServerIPv6(const CLDWebServerConfiguration& configuration)
    : LDHttpServer(configuration, QHostAddress::AnyIPv6, "Listening HTTP(IPv6) port: ") {}

SocketStream::~SocketStream() {
    ::close(descriptor_);
}

SimpleHttpHandler::SimpleHttpHandler(TAVO::ThreadGroup* group, std::unique_ptr<SocketStream> stream)
    : Thread(group), stream_(std::move(stream)) {}

void SimpleHttpHandler::run() {
    const int fd = stream_->descriptor();
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    while (!stopRequested()) {
        QByteArray head;
        // 0 means a second passed with nothing read, and the loop comes back to check for a stop
        // request.
        const int read = readHead(head);
        if (read == 0)
            continue;
        if (read < 0)
            break;
        // The head text excludes the empty line that ended it.
        HttpRequestHeader request(QString::fromUtf8(head));
        if (!request.isValid()) {
            qDebug() << "Invalid HTTP request";
            break;
        }
        QByteArray body;
        const Body outcome = readBody(request, body);
        if (outcome == Body::Dropped)
            break;
        if (outcome == Body::TooBig) {
            sendTooBigPage();
            break;
        }
        QString text;
        // Bodies are parsed only for POST, and a body that fails to decode ends the connection
        // without an answer.
        if (outcome == Body::Read && request.method() == QLatin1String("POST") &&
            !request.parseBody(body, text))
            break;
        serveFile(request);
        // The connection is kept only when the client sent "Connection: keep-alive" in any letter
        // case; an HTTP/1.1 request without this field is closed.
        if (request.value(QStringLiteral("Connection")).toLower() != QLatin1String("keep-alive")) {
            qDebug() << "Connection not Keep-Alive";
            break;
        }
    }
    // The too-big page has no length: the peer learns its end from the close.
    stream_.reset();
}

int SimpleHttpHandler::waitReadable(int seconds) {
    pollfd p{stream_->descriptor(), POLLIN, 0};
    for (;;) {
        // A poll interrupted by a signal is repeated with the full time-out.
        const int ready = ::poll(&p, 1, seconds < 0 ? -1 : seconds * 1000);
        if (ready >= 0 || errno != EINTR)
            return ready;
    }
}

// Bytes are taken one at a time so the read stops right after the head's empty line, leaving the
// body in the socket for readBody.
int SimpleHttpHandler::readLine(QByteArray& out) {
    out.clear();
    for (;;) {
        if (stopRequested())
            return -1;
        const int ready = waitReadable(1);
        if (ready == 0)
            return 0;
        char c;
        if (ready < 0 || ::recv(stream_->descriptor(), &c, 1, 0) != 1)
            return -1;
        out.append(c);
        if (c == '\n')
            return 1;
        // The same limit as the whole head bounds a single line that never ends.
        if (out.size() > MaxHeadBytes)
            return -1;
    }
}

int SimpleHttpHandler::readHead(QByteArray& out) {
    out.clear();
    QByteArray line;
    for (;;) {
        const int read = readLine(line);
        // Both "\r\n" and a bare "\n" end the head, and the result of that final readLine is
        // returned.
        if (read <= 0 || line == "\r\n" || line == "\n")
            return read;
        out += line;
        if (out.size() > MaxHeadBytes)
            return -1;
    }
}

bool SimpleHttpHandler::writeHead(const HttpResponseHeader& header) {
    // The head goes out as Latin-1, one byte per character.
    return writeBytes(header.toString().toLatin1());
}

bool SimpleHttpHandler::writeBytes(const QByteArray& data) {
    // Each send takes what fits, so a stop request or a stalled peer is noticed between them.
    qsizetype sent = 0;
    int idle = 0;
    while (sent < data.size()) {
        if (stopRequested())
            return false;
        pollfd p{stream_->descriptor(), POLLOUT, 0};
        // Each empty poll lasts one second, so idle counts seconds toward WriteIdleSeconds.
        const int ready = ::poll(&p, 1, 1000);
        if (ready < 0 && errno != EINTR)
            return false;
        if (ready <= 0) {
            if (++idle >= WriteIdleSeconds)
                return false;
            continue;
        }
        idle = 0;
        // MSG_NOSIGNAL makes a closed peer return an error here instead of raising SIGPIPE.
        const ssize_t n = ::send(stream_->descriptor(), data.constData() + sent,
                                 size_t(data.size() - sent), MSG_NOSIGNAL | MSG_DONTWAIT);
        // EAGAIN, EWOULDBLOCK and EINTR only retry; other errors end the answer.
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
            return false;
        if (n > 0)
            sent += n;
    }
    return true;
}

SimpleHttpHandler::Body SimpleHttpHandler::readBody(const HttpRequestHeader& request,
                                                    QByteArray& body) {
    const QString declared = request.value(QStringLiteral("Content-Length")).trimmed();
    if (declared.isEmpty())
        return Body::None;
    // Anything but plain digits would leave the body to be read as the next head.
    static const QRegularExpression digits(QStringLiteral("^[0-9]+$"));
    if (!digits.match(declared).hasMatch())
        return Body::Dropped;
    bool fits = false;
    // Digits too many for 64 bits, such as a 30-digit length, fail to convert and count as too
    // big.
    const qulonglong length = declared.toULongLong(&fits);
    if (!fits || length > qulonglong(MaxBodyBytes))
        return Body::TooBig;
    if (length == 0)
        return Body::None;

    int idle = 0;
    while (body.size() < qsizetype(length)) {
        if (stopRequested())
            return Body::Dropped;
        const int ready = waitReadable(1);
        if (ready == 0) {
            if (++idle >= BodyIdleSeconds)
                return Body::Dropped;
            continue;
        }
        idle = 0;
        char buffer[64 * 1024];
        // The read never asks for more than the body still lacks, so bytes of a following request
        // stay in the socket.
        const size_t wanted = std::min(sizeof buffer, size_t(qsizetype(length) - body.size()));
        const ssize_t n = ready < 0 ? -1 : ::recv(stream_->descriptor(), buffer, wanted, 0);
        if (n <= 0)
            break; // closed or failed: what arrived is the body
        body.append(buffer, n);
    }
    return Body::Read;
}

// The page is sent without a Content-Length, and if it cannot be opened nothing is sent before run
// closes the connection.
void SimpleHttpHandler::sendTooBigPage() {
    QFile page(TooBigPage);
    if (!page.open(QIODevice::ReadOnly))
        return;
    if (writeHead(HttpResponseHeader(200, QStringLiteral("OK"), 1, 1)))
        writeBytes(page.readAll());
}

void SimpleHttpHandler::serveFile(const HttpRequestHeader& request) {
    const QString path = servedPath(request.path());
    QFile file(ContentRoot + path);
    if (!file.open(QIODevice::ReadOnly)) {
        // The length of 0 lets a keep-alive client know the answer has ended.
        HttpResponseHeader notFound(404, QStringLiteral("File not found"), 1, 1);
        notFound.setValue(QStringLiteral("Content-Length"), QStringLiteral("0"));
        writeHead(notFound);
        return;
    }
    // The whole file is read into memory before anything is sent.
    const QByteArray data = file.readAll();
    const QString suffix = QFileInfo(path).suffix();
    HttpResponseHeader ok(200, QStringLiteral("OK"), 1, 1);
    ok.setValue(QStringLiteral("Content-Length"), QString::number(data.size()));
    // Every successful answer says Keep-Alive; whether the connection actually stays open depends
    // on the request's own Connection field, checked in run.
    ok.setValue(QStringLiteral("Connection"), QStringLiteral("Keep-Alive"));
    if (const QString rule = cacheControl(suffix); !rule.isEmpty())
        ok.setValue(QStringLiteral("Cache-Control"), rule);
    if (const QString type = mediaType(suffix); !type.isEmpty())
        ok.setValue(QStringLiteral("Content-Type"), type);
    // A HEAD answer carries no body, or the next answer on this connection would be misread.
    if (writeHead(ok) && request.method() != QLatin1String("HEAD"))
        writeBytes(data);
}
