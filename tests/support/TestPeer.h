#pragma once

#include <QByteArray>
#include <QString>
#include <atomic>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace testing_support {

// One HTTP request as a test peer received it.
struct ReceivedRequest {
    QString path;
    QByteArray body;
};

// A small HTTP peer on 127.0.0.1: it reads one request per connection, hands it to `answer`
// and writes back whatever bytes that returns (nothing at all when empty), then closes.
class TestPeer {
public:
    using Answer = std::function<QByteArray(const ReceivedRequest&)>;

    explicit TestPeer(Answer answer);
    ~TestPeer();

    quint16 port() const { return port_; }
    QString url() const { return QStringLiteral("http://127.0.0.1:%1/").arg(port_); }
    std::vector<ReceivedRequest> received() const;

    // A complete HTTP answer with the given status and body, Content-Length included.
    static QByteArray httpAnswer(const QByteArray& body, int status = 200);

private:
    void serve();

    Answer answer_;
    int listenFd_ = -1;
    quint16 port_ = 0;
    std::atomic<bool> stopping_{false};
    mutable std::mutex mutex_;
    std::vector<ReceivedRequest> received_;
    std::thread thread_;
};

// A naming service: records registrations and answers look-ups from `registry`
// (command -> URL); commands it does not know answer result 1.
class TestNamingService {
public:
    TestNamingService();
    void add(const QString& command, const QString& url);
    std::vector<ReceivedRequest> received() const { return peer_.received(); }
    int lookups(const QString& command) const;
    QString url() const { return peer_.url(); }

private:
    mutable std::mutex mutex_;
    std::vector<std::pair<QString, QString>> registry_;
    TestPeer peer_;
};

// One raw exchange with an HTTP server on 127.0.0.1: sends `request`, reads until the
// server closes or `closeAfter` ms of silence, returns everything received.
QByteArray rawExchange(quint16 port, const QByteArray& request, int closeAfterMs = 3000);

// An RMX request as a console sends it.
QByteArray rmxRequest(const QString& path, const QByteArray& body);

// Splits an HTTP answer into its status line and body (after the empty line).
struct HttpAnswer {
    QByteArray statusLine;
    QByteArray head;
    QByteArray body;
};
HttpAnswer splitAnswer(const QByteArray& raw);

// A free TCP port on the loopback interface at the time of the call.
quint16 freePort();

} // namespace testing_support
