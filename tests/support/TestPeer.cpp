#include "support/TestPeer.h"

#include "messaging/Commands/NamingMessages.h"

#include <QRegularExpression>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

namespace testing_support {

namespace {

// port is both input and output: 0 lets the system choose, and the bound port is written back from
// getsockname; SO_REUSEADDR lets a recently closed port be bound again.
int listenOnLoopback(quint16& port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(fd, 64) != 0) {
        ::close(fd);
        throw std::runtime_error("cannot listen");
    }
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    port = ntohs(address.sin_port);
    return fd;
}

int connectTo(quint16 port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Reads what arrives until the peer closes or stays silent for `idleMs`.
QByteArray readUntilQuiet(int fd, int idleMs, qsizetype stopAt = -1) {
    QByteArray data;
    char buffer[65536];
    for (;;) {
        // With stopAt 1 the loop returns after the first successful recv, however many bytes that
        // recv brought.
        if (stopAt >= 0 && data.size() >= stopAt)
            return data;
        pollfd p{fd, POLLIN, 0};
        // A poll timeout or error ends the read, and a recv of zero means the peer closed.
        if (::poll(&p, 1, idleMs) <= 0)
            return data;
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0)
            return data;
        data.append(buffer, n);
    }
}

} // namespace

TestPeer::TestPeer(Answer answer) : answer_(std::move(answer)) {
    // port_ starts at 0 and is filled before the thread starts, so port() is valid once
    // construction returns.
    listenFd_ = listenOnLoopback(port_);
    thread_ = std::thread([this] { serve(); });
}

TestPeer::~TestPeer() {
    // serve rechecks stopping_ after each connection and after each 100 ms poll, so join waits for
    // that interval or for the connection being handled.
    stopping_ = true;
    ::shutdown(listenFd_, SHUT_RDWR);
    thread_.join();
    ::close(listenFd_);
}

std::vector<ReceivedRequest> TestPeer::received() const {
    std::lock_guard lock(mutex_);
    return received_;
}

void TestPeer::serve() {
    while (!stopping_) {
        pollfd p{listenFd_, POLLIN, 0};
        if (::poll(&p, 1, 100) <= 0)
            continue;
        const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            continue;
        QByteArray data;
        qsizetype headEnd = -1;
        while (headEnd < 0) {
            // Each pass adds one recv's worth and searches again for the blank line, so data may
            // hold the start of the body after the head.
            const QByteArray more = readUntilQuiet(fd, 2000, 1);
            if (more.isEmpty())
                break;
            data += more;
            headEnd = data.indexOf("\r\n\r\n");
        }
        ReceivedRequest request;
        // If the head never completes (closed, or silent for 2 s), an empty request is still
        // recorded and answered.
        if (headEnd >= 0) {
            const QByteArray head = data.left(headEnd);
            // A request line such as "GET NSFindService HTTP/1.1" splits on spaces, and element 1
            // is the path (empty if absent).
            request.path = QString::fromLatin1(head.split(' ').value(1));
            static const QRegularExpression lengthField(
                QStringLiteral("Content-Length:\\s*(\\d+)"));
            const auto match = lengthField.match(QString::fromLatin1(head));
            // Without Content-Length, the body is just what arrived with the head.
            const qsizetype length = match.hasMatch() ? match.captured(1).toLongLong() : 0;
            request.body = data.mid(headEnd + 4);
            while (request.body.size() < length) {
                char buffer[65536];
                const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
                if (n <= 0)
                    break;
                request.body.append(buffer, n);
            }
        }
        {
            std::lock_guard lock(mutex_);
            received_.push_back(request);
        }
        // The callback runs outside the lock, so it may call received() without deadlocking.
        const QByteArray reply = answer_(request);
        if (!reply.isEmpty())
            ::send(fd, reply.constData(), size_t(reply.size()), MSG_NOSIGNAL);
        ::close(fd);
    }
}

QByteArray TestPeer::httpAnswer(const QByteArray& body, int status) {
    return QByteArray("HTTP/1.1 ") + QByteArray::number(status) +
           " X\r\nContent-Length:" + QByteArray::number(body.size()) + "\r\n\r\n" + body;
}

TestNamingService::TestNamingService()
    : peer_([this](const ReceivedRequest& request) {
          QByteArray bytes;
          // Every other path, whatever its body, gets a register-service response built with 0.
          if (request.path != QLatin1String("NSFindService")) {
              TAVO::NSRegisterServiceResponse registered(0);
              registered.toXml(bytes);
              return TestPeer::httpAnswer(bytes);
          }
          TAVO::NSFindServiceResponse response(0);
          {
              TAVO::NSFindServiceRequest find;
              find.fromXml(request.body);
              std::lock_guard lock(mutex_);
              // The response starts as result 1, "Unknown command", and each matching entry
              // overwrites it, so with duplicate commands the last added URL wins.
              response.setResult(1, QStringLiteral("Unknown command"));
              for (const auto& [command, url] : registry_) {
                  if (command == find.data.Command) {
                      response.setResult(0, QStringLiteral("OK"));
                      response.data.ServiceURL = url;
                  }
              }
          }
          response.toXml(bytes);
          return TestPeer::httpAnswer(bytes);
      }) {}

void TestNamingService::add(const QString& command, const QString& url) {
    std::lock_guard lock(mutex_);
    registry_.emplace_back(command, url);
}

int TestNamingService::lookups(const QString& command) const {
    int count = 0;
    for (const ReceivedRequest& r : received()) {
        // The match is a substring of the raw body, so a look-up for "AB" also counts toward "A".
        if (r.path == QLatin1String("NSFindService") && r.body.contains(command.toUtf8()))
            ++count;
    }
    return count;
}

QByteArray rawExchange(quint16 port, const QByteArray& request, int closeAfterMs) {
    const int fd = connectTo(port);
    if (fd < 0)
        return {};
    ::send(fd, request.constData(), size_t(request.size()), MSG_NOSIGNAL);
    const QByteArray answer = readUntilQuiet(fd, closeAfterMs);
    ::close(fd);
    return answer;
}

QByteArray rmxRequest(const QString& path, const QByteArray& body) {
    return "GET " + path.toLatin1() +
           " HTTP/1.1\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body;
}

HttpAnswer splitAnswer(const QByteArray& raw) {
    HttpAnswer answer;
    const qsizetype end = raw.indexOf("\r\n\r\n");
    const QByteArray head = end < 0 ? raw : raw.left(end);
    // The status line is the head up to its first CRLF, or the whole head if it has none; without
    // a blank line the whole answer is the head and the body is empty.
    answer.statusLine = head.left(head.indexOf("\r\n") < 0 ? head.size() : head.indexOf("\r\n"));
    answer.head = head;
    answer.body = end < 0 ? QByteArray() : raw.mid(end + 4);
    return answer;
}

quint16 freePort() {
    quint16 port = 0;
    // Binding to port 0 and closing at once yields a port that was free at that moment; another
    // socket may take it before the caller binds.
    const int fd = listenOnLoopback(port);
    ::close(fd);
    return port;
}

} // namespace testing_support
