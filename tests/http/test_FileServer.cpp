/*
 * Runs end-to-end tests of the IPv4 and IPv6 file servers over raw loopback sockets, once per
 * address family. Each test's SetUp makes a temporary directory current, copies the content tree
 * into it, and adds data files and symbolic links, some of which point outside data. It then
 * starts a Servers thread, whose constructor blocks until both servers have tried to listen.
 * Client sends raw bytes and splits replies by their Content-Length, or reads until the server
 * closes, and okHead and NotFound spell out the exact bytes expected. TearDown stops the server
 * thread before it restores the previous directory.
 */
#include "http/LDHttpServer.h"
#include "support/QtApp.h"
#include "support/QtPrinters.h"
#include "support/ScoutSvcProcess.h"
#include "support/TestPeer.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QHostInfo>
#include <QRegularExpression>
#include <QSemaphore>
#include <QTemporaryDir>
#include <QThread>
#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <future>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

using namespace testing_support;

namespace {

// Resolved from this source file's own location, so it still holds after SetUp changes the current
// directory.
const QString ContentSource =
    QFileInfo(QStringLiteral(__FILE__)).absoluteDir().filePath(QStringLiteral("../../content"));
// Relative path, read while the temporary copy is current, so it resolves inside the copied
// content tree.
const QString TooBigPage = QStringLiteral(
    "html/all/modules/core/content/Maintenance/FirmwareUpload/tooBigFirmwareHandler.htm");

// The open result is not checked, so a file that cannot be read gives empty bytes and the
// comparing test then fails.
QByteArray readFile(const QString& path) {
    QFile file(path);
    file.open(QIODevice::ReadOnly);
    return file.readAll();
}

void writeFile(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    file.write(bytes);
}

// Recreates every regular file under `from` at the same relative path under `to`, reading and
// writing through the helpers above.
void copyTree(const QString& from, const QString& to) {
    QDirIterator it(from, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString file = it.next();
        writeFile(QDir(to).filePath(QDir(from).relativeFilePath(file)), readFile(file));
    }
}

// Binds a zero-initialised address, so port 0 lets the kernel pick the port, on ::1 only to learn
// whether IPv6 loopback exists; the socket is closed at once.
bool ipv6Loopback() {
    const int fd = ::socket(AF_INET6, SOCK_STREAM, 0);
    sockaddr_in6 address{};
    address.sin6_family = AF_INET6;
    address.sin6_addr = in6addr_loopback;
    const bool ok =
        fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    if (fd >= 0)
        ::close(fd);
    return ok;
}

// A raw connection to 127.0.0.1 or ::1.
class Client {
public:
    // Connects synchronously and records failure in connected_ instead of throwing; if socket()
    // failed, fd_ is -1 and connect fails as well.
    Client(int family, quint16 port) : fd_(::socket(family, SOCK_STREAM, 0)) {
        sockaddr_storage storage{};
        socklen_t length;
        if (family == AF_INET) {
            auto* address = reinterpret_cast<sockaddr_in*>(&storage);
            address->sin_family = AF_INET;
            address->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            address->sin_port = htons(port);
            length = sizeof(sockaddr_in);
        } else {
            auto* address = reinterpret_cast<sockaddr_in6*>(&storage);
            address->sin6_family = AF_INET6;
            address->sin6_addr = in6addr_loopback;
            address->sin6_port = htons(port);
            length = sizeof(sockaddr_in6);
        }
        connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&storage), length) == 0;
    }
    ~Client() { ::close(fd_); }
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    bool connected() const { return connected_; }
    // MSG_NOSIGNAL makes a write to a connection the server has already closed return an error
    // instead of raising SIGPIPE in the test process.
    void send(const QByteArray& bytes) {
        ::send(fd_, bytes.constData(), size_t(bytes.size()), MSG_NOSIGNAL);
    }

    // One answer: its head, then as many bytes as its Content-Length names (none for HEAD).
    QByteArray answer(bool headOnly = false) {
        // Reads until the blank line that ends the head; if receive gives up (5 s of silence or a
        // close), everything buffered is returned, so a missing or cut answer surfaces as a
        // mismatch.
        qsizetype end;
        while ((end = pending_.indexOf("\r\n\r\n")) < 0) {
            if (!receive())
                return take(pending_.size());
        }
        // Case-sensitive and expects exactly one space after the colon; with no match the captured
        // text is empty, toLongLong gives 0, and only the head is taken.
        static const QRegularExpression lengthField(QStringLiteral("Content-Length: (\\d+)"));
        const auto match = lengthField.match(QString::fromLatin1(pending_.left(end)));
        // Example: a blank line found at index 60 with Content-Length: 5 gives total 69; bytes
        // beyond that stay in pending_ for the next call.
        const qsizetype total = end + 4 + (headOnly ? 0 : match.captured(1).toLongLong());
        while (pending_.size() < total && receive()) {
        }
        return take(total);
    }

    // Everything up to the server's close; false when it is still open after `timeoutMs`.
    bool untilClosed(QByteArray& rest, int timeoutMs = 15000) {
        // Polls in 100 ms slices until the deadline and returns true only when recv reports the
        // close, handing back every buffered byte, including leftovers from answer.
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (std::chrono::steady_clock::now() < deadline) {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, 100) <= 0)
                continue;
            char buffer[65536];
            const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
            if (n <= 0) {
                rest = take(pending_.size());
                return true;
            }
            pending_.append(buffer, n);
        }
        return false;
    }

private:
    // Waits up to 5 s for data; a timeout, a close or an error all return false, which ends the
    // loops in answer.
    bool receive() {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, 5000) <= 0)
            return false;
        char buffer[65536];
        const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
        if (n <= 0)
            return false;
        pending_.append(buffer, n);
        return true;
    }
    // Removes from the front of the buffer; an n larger than the buffer takes all of it.
    QByteArray take(qsizetype n) {
        const QByteArray out = pending_.left(n);
        pending_.remove(0, n);
        return out;
    }

    int fd_;
    bool connected_ = false;
    // Bytes received but not yet handed out by answer or untilClosed.
    QByteArray pending_;
};

// Both file servers on one port, run by an event loop of their own as in the service.
class Servers : public QThread {
public:
    // qtApp() makes sure the Qt application object exists; the semaphore then holds the caller
    // until run has recorded both ports, so port() is valid once construction returns.
    explicit Servers(quint16 port) : port_(port) {
        qtApp();
        start();
        ready_.acquire();
    }
    // quit ends the thread's event loop and wait joins it; the servers are locals of run, so they
    // are destroyed on the server thread as run returns.
    ~Servers() override {
        quit();
        wait();
    }
    // A value of 0 means that family's server is not listening.
    quint16 port(int family) const { return family == AF_INET ? ipv4Port_ : ipv6Port_; }

protected:
    void run() override {
        // Both servers are built on this thread from the same configuration, so their sockets are
        // served by this thread's event loop.
        const CLDWebServerConfiguration configuration{port_};
        LDHttpServerIPv4 ipv4(configuration);
        LDHttpServerIPv6 ipv6(configuration);
        ipv4Port_ = ipv4.isListening() ? ipv4.serverPort() : 0;
        ipv6Port_ = ipv6.isListening() ? ipv6.serverPort() : 0;
        // Released only after both port fields are written, so the constructor never reads them
        // before they are set.
        ready_.release();
        exec();
    }

private:
    quint16 port_;
    quint16 ipv4Port_ = 0;
    quint16 ipv6Port_ = 0;
    QSemaphore ready_;
};

// Builds the expected head in the server's field order; an empty string omits its field. Example:
// okHead(5, "", "text/plain") gives the status line, Content-Length: 5, Connection: Keep-Alive,
// Content-Type: text/plain, then the blank line.
QByteArray okHead(qsizetype length, const char* cacheControl, const char* contentType) {
    QByteArray head = "HTTP/1.1 200 OK\r\nContent-Length: " + QByteArray::number(length) +
                      "\r\nConnection: Keep-Alive\r\n";
    if (*cacheControl)
        head += QByteArray("Cache-Control: ") + cacheControl + "\r\n";
    if (*contentType)
        head += QByteArray("Content-Type: ") + contentType + "\r\n";
    return head + "\r\n";
}

// Unlike okHead, it carries no Connection field.
const QByteArray NotFound = "HTTP/1.1 404 File not found\r\nContent-Length: 0\r\n\r\n";

// The test parameter is the address family, AF_INET or AF_INET6.
class FileServer : public ::testing::TestWithParam<int> {
protected:
    void SetUp() override {
        if (family() == AF_INET6 && !ipv6Loopback())
            GTEST_SKIP() << "no IPv6 on this machine";
        ASSERT_TRUE(root_.isValid());
        // previous_ is set only here, so when the test is skipped before this point TearDown
        // leaves the directory alone.
        previous_ = QDir::currentPath();
        // Files are written relative to the current directory, and /notes.txt is expected to
        // return data/notes.txt, so the temporary directory must be current before the servers
        // start.
        QDir::setCurrent(root_.path());
        copyTree(ContentSource, root_.path());
        writeFile(QStringLiteral("data/a.csv"), "id,name\r\n1,x\r\n");
        // Two names that differ only in the case of the suffix, used to show that content type and
        // caching follow the suffix case-sensitively.
        writeFile(QStringLiteral("data/logo.GIF"), "GIF89a upper");
        writeFile(QStringLiteral("data/logo.gif"), "GIF89a lower");
        writeFile(QStringLiteral("data/lib/app.js"), "var x;");
        writeFile(QStringLiteral("data/list.xsl"), "<xsl/>");
        writeFile(QStringLiteral("data/ca.csr"), "CSR");
        writeFile(QStringLiteral("data/notes.txt"), "notes");
        writeFile(QStringLiteral("data/README"), "no suffix");
        // Lies outside data; reachable only through the links below or through paths containing
        // "..".
        writeFile(QStringLiteral("secret.txt"), "outside the content root");
        // escape.txt points outside data, up points at the temporary root, and inside.txt points
        // back into data; QFile::link takes the target first and the link name second.
        QFile::link(root_.filePath(QStringLiteral("secret.txt")),
                    QStringLiteral("data/escape.txt"));
        QFile::link(root_.path(), QStringLiteral("data/up"));
        QFile::link(root_.filePath(QStringLiteral("data/notes.txt")),
                    QStringLiteral("data/inside.txt"));
        servers_ = std::make_unique<Servers>(freePort());
        // Checks only the family under test; the other may be 0.
        ASSERT_NE(port(), 0) << "the file server does not listen";
    }
    void TearDown() override {
        // The servers are stopped before the directory is restored, so they never run against a
        // different current directory.
        servers_.reset();
        if (!previous_.isEmpty())
            QDir::setCurrent(previous_);
    }

    int family() const { return GetParam(); }
    quint16 port() const { return servers_->port(family()); }
    // The index page that the tests expect for / and for every path that would leave data.
    QByteArray index() const { return readFile(QStringLiteral("data/index.htm")); }

    // Sends one request on a new connection and returns all it got before the server closed.
    QByteArray exchangeUntilClosed(const QByteArray& request) {
        // Uses EXPECT rather than ASSERT so each case reports on its own; a connection still open
        // after 15 s counts as a failure and returns what arrived.
        Client client(family(), port());
        EXPECT_TRUE(client.connected());
        client.send(request);
        QByteArray received;
        EXPECT_TRUE(client.untilClosed(received)) << request.left(200).toStdString();
        return received;
    }

    QTemporaryDir root_;
    QString previous_;
    std::unique_ptr<Servers> servers_;
};

// All requests share one connection, so a reordered answer or an early close shows up as
// mismatches in the later cases. Paths leaving data, by "..", a link or a linked directory, get
// the index page; a directory gets 404; DELETE and POST are answered like GET.
TEST_P(FileServer, AnswersRequestsInOrderOnOneKeepAliveConnection) {
    const QByteArray html = index();
    const struct {
        const char* method;
        const char* path;
        QByteArray expected; // whole answer
    } cases[] = {
        {"GET", "/", okHead(html.size(), "", "text/html") + html},
        {"GET", "/../x", okHead(html.size(), "", "text/html") + html},
        {"GET", "/lib/../../secret.txt", okHead(html.size(), "", "text/html") + html},
        {"GET", "/escape.txt", okHead(html.size(), "", "text/html") + html},
        {"GET", "/up/secret.txt", okHead(html.size(), "", "text/html") + html},
        {"GET", "/inside.txt", okHead(5, "", "text/plain") + "notes"},
        {"GET", "/a.csv?x=1", okHead(14, "no-cache", "text/csv") + "id,name\r\n1,x\r\n"},
        {"GET", "/logo.GIF", okHead(12, "", "") + "GIF89a upper"},
        {"GET", "/logo.gif", okHead(12, "max-age=3600", "image/gif") + "GIF89a lower"},
        {"GET", "/lib/app.js", okHead(6, "max-age=3600", "") + "var x;"},
        {"GET", "/list.xsl", okHead(6, "no-cache", "") + "<xsl/>"},
        {"GET", "/ca.csr", okHead(3, "", "application/x-509-ca-cert") + "CSR"},
        {"GET", "/README", okHead(9, "", "") + "no suffix"},
        {"GET", "/missing.htm", NotFound},
        {"GET", "/lib", NotFound},
        {"DELETE", "/notes.txt", okHead(5, "", "text/plain") + "notes"},
        {"HEAD", "/notes.txt", okHead(5, "", "text/plain")},
        {"POST", "/notes.txt", okHead(5, "", "text/plain") + "notes"},
    };
    Client client(family(), port());
    ASSERT_TRUE(client.connected());
    for (const auto& c : cases) {
        client.send(QByteArray(c.method) + " " + c.path +
                    " HTTP/1.1\r\nHost: x\r\nConnection: Keep-Alive\r\n\r\n");
        // HEAD sends no body, so answer must not wait for the bytes its Content-Length names.
        EXPECT_EQ(client.answer(QByteArray(c.method) == "HEAD"), c.expected) << c.path;
    }
}

// An HTTP/1.1 request without Connection: keep-alive is closed after its answer. A bad request
// line, a 70000-byte field, a body without Content-Type, a malformed length, or a form body that
// fails to decode is closed with nothing sent.
TEST_P(FileServer, EndsTheConnectionAfterAnAnswerWithoutKeepAliveOrOnABadRequest) {
    const QByteArray notes = okHead(5, "", "text/plain") + "notes";
    const struct {
        QByteArray request;
        QByteArray expected; // everything before the close
    } cases[] = {
        {"GET /notes.txt HTTP/1.1\r\nHost: x\r\n\r\n", notes},
        {"GET /notes.txt HTTP/1.1\r\nConnection: close\r\n\r\n", notes},
        {"GET /missing HTTP/1.0\r\n\r\n", NotFound},
        {"not a request line\r\n\r\n", ""},
        {"GET /notes.txt HTTP/1.1\r\nX-Big: " + QByteArray(70000, 'a') + "\r\n\r\n", ""},
        {"POST /notes.txt HTTP/1.1\r\nConnection: keep-alive\r\nContent-Length: 3\r\n\r\nabc", ""},
        {"GET /notes.txt HTTP/1.1\r\nConnection: keep-alive\r\nContent-Length: 3x\r\n\r\nabc", ""},
        {"POST /notes.txt HTTP/1.1\r\nContent-Type: application/x-www-form-urlencoded\r\n"
         "Content-Length: 7\r\n\r\na=1&b=2",
         notes},
        {"POST /notes.txt HTTP/1.1\r\nContent-Type: application/x-www-form-urlencoded\r\n"
         "Content-Length: 5\r\nConnection: keep-alive\r\n\r\na=1&b",
         ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(exchangeUntilClosed(c.request), c.expected) << c.request.toStdString();
}

// The file part's name tries to climb out with "../../", and the test checks that its content is
// written nowhere under the root.
TEST_P(FileServer, UploadedFilesGetServerMadeNamesAndGoWithTheRequest) {
    const QByteArray body =
        "--XyZ\r\n"
        "Content-Disposition: form-data; name=\"note\"\r\n\r\n"
        "hello\r\n"
        "--XyZ\r\n"
        "Content-Disposition: form-data; name=\"f\"; filename=\"../../up.htm\"\r\n"
        "Content-Type: text/html\r\n\r\n"
        "<b>uploaded</b>\r\n"
        "--XyZ--\r\n";
    Client client(family(), port());
    ASSERT_TRUE(client.connected());
    client.send("POST /notes.txt HTTP/1.1\r\nConnection: keep-alive\r\n"
                "Content-Type: multipart/form-data; boundary=XyZ\r\nContent-Length: " +
                QByteArray::number(body.size()) + "\r\n\r\n" + body);
    EXPECT_EQ(client.answer(), okHead(5, "", "text/plain") + "notes");
    // The next answer on the connection comes after the previous request head was freed.
    client.send("GET /notes.txt HTTP/1.1\r\nConnection: keep-alive\r\n\r\n");
    // The answer itself is not checked; it only serves as a point in time after which the first
    // request's temporary files are expected to be gone.
    client.answer();

    // Temp is relative to the current directory, which SetUp made the temporary root.
    EXPECT_TRUE(QDir(QStringLiteral("Temp")).exists());
    EXPECT_TRUE(QDir(QStringLiteral("Temp")).entryList(QDir::Files).isEmpty());
    QDirIterator all(root_.path(), QDir::Files, QDirIterator::Subdirectories);
    while (all.hasNext())
        EXPECT_FALSE(readFile(all.next()).contains("uploaded")) << all.filePath().toStdString();
}

// 33554432 is 32 × 1024 × 1024. One byte over it, and a length too large for 64 bits, both get a
// head with no fields followed by the too-big page, then a close; no body is sent.
TEST_P(FileServer, BodiesOverTheLimitGetTheTooBigPageAndTheConnectionEnds) {
    const QByteArray page = "HTTP/1.1 200 OK\r\n\r\n" + readFile(TooBigPage);
    for (const QByteArray& length : {QByteArray("33554433"), QByteArray("99999999999999999999")}) {
        EXPECT_EQ(exchangeUntilClosed("POST /notes.txt HTTP/1.1\r\nConnection: keep-alive\r\n"
                                      "Content-Type: text/plain\r\nContent-Length: " +
                                      length + "\r\n\r\n"),
                  page)
            << length.toStdString();
    }
    // The limit itself is allowed.
    const QByteArray body(33554432, 'x');
    // Exactly at the limit the body is read and answered normally; without keep-alive the
    // connection then closes.
    EXPECT_EQ(exchangeUntilClosed("POST /notes.txt HTTP/1.1\r\nContent-Type: text/plain\r\n"
                                  "Content-Length: 33554432\r\n\r\n" +
                                  body),
              okHead(5, "", "text/plain") + "notes");
}

// Declares 100 body bytes but sends 4, so the server must close with no answer within the 15 s
// that untilClosed waits.
TEST_P(FileServer, PeerThatStaysSilentAfterDeclaringABodyIsDropped) {
    EXPECT_EQ(exchangeUntilClosed("POST /notes.txt HTTP/1.1\r\nConnection: keep-alive\r\n"
                                  "Content-Type: text/plain\r\nContent-Length: 100\r\n\r\npart"),
              "");
}

TEST_P(FileServer, PeerThatTricklesDoesNotHoldTheServerAtStop) {
    // A byte every so often never lets a wait expire; only the stop request can end these.
    const QByteArray prefixes[] = {
        "GET /notes.txt HTTP/1.1\r\nX-Slow: ",
        "POST /notes.txt HTTP/1.1\r\nContent-Type: text/plain\r\nContent-Length: 100000\r\n\r\n",
    };
    for (const QByteArray& prefix : prefixes) {
        // A new server pair for each prefix, so the second case does not depend on how the first
        // stop went.
        servers_ = std::make_unique<Servers>(freePort());
        Client client(family(), port());
        ASSERT_TRUE(client.connected());
        client.send(prefix);
        std::atomic<bool> trickling{true};
        std::thread trickle([&] {
            while (trickling) {
                client.send("a");
                std::this_thread::sleep_for(std::chrono::milliseconds(300));
            }
        });
        // Gives the server time to start reading the trickle before the stop begins.
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        // The destructor runs on another thread so the test can bound how long the stop takes.
        auto stopped = std::async(std::launch::async, [&] { servers_.reset(); });
        EXPECT_EQ(stopped.wait_for(std::chrono::seconds(30)), std::future_status::ready)
            << prefix.toStdString();
        // Waits even after a timeout so the trickle keeps sending until the stop is over, and the
        // client is not closed while reset is still running.
        stopped.wait();
        trickling = false;
        trickle.join();
    }
}

// Runs every FileServer test for both families, with readable names in test ids.
INSTANTIATE_TEST_SUITE_P(Families, FileServer, ::testing::Values(AF_INET, AF_INET6),
                         [](const auto& info) {
                             return std::string(info.param == AF_INET ? "IPv4" : "IPv6");
                         });

// Occupying the first port found, on the host name's first address, must make the next search
// return a higher port.
TEST(FileServerPort, CountsUpPastAPortInUse) {
    qtApp();
    const quint16 first = findFileServerPort();
    EXPECT_GE(first, 81);
    const QList<QHostAddress> addresses =
        QHostInfo::fromName(QHostInfo::localHostName()).addresses();
    if (addresses.isEmpty())
        GTEST_SKIP() << "the host name has no address";
    QTcpServer taken;
    ASSERT_TRUE(taken.listen(addresses.first(), first));
    EXPECT_GT(findFileServerPort(), first);
}

// Runs the service process in its own directory with a copy of the content, takes the ports from
// its log, and fetches / over each available family.
TEST(ScoutSvcFileServers, ServeTheShippedContentOnBothFamiliesAtOnePort) {
    ScoutSvcProcess svc;
    copyTree(ContentSource, svc.directory());
    ASSERT_TRUE(svc.start()) << svc.output().toStdString();
    ASSERT_TRUE(svc.waitForOutput("Listening HTTP(IPv4) port: ")) << svc.output().toStdString();
    const bool ipv6 = ipv6Loopback();
    if (ipv6) {
        ASSERT_TRUE(svc.waitForOutput("Listening HTTP(IPv6) port: ")) << svc.output().toStdString();
    }
    static const QRegularExpression logged(
        QStringLiteral("Listening HTTP\\(IPv(4|6)\\) port: (\\d+)"));
    QMap<QString, quint16> ports;
    // A later log line for the same family overwrites an earlier one.
    for (auto it = logged.globalMatch(QString::fromUtf8(svc.output())); it.hasNext();) {
        const auto match = it.next();
        ports[match.captured(1)] = quint16(match.captured(2).toUInt());
    }
    const QByteArray index = readFile(ContentSource + QStringLiteral("/data/index.htm"));
    const QByteArray expected = okHead(index.size(), "", "text/html") + index;
    std::vector<int> families{AF_INET};
    if (ipv6) {
        ASSERT_EQ(ports.value(QStringLiteral("6")), ports.value(QStringLiteral("4")));
        families.push_back(AF_INET6);
    }
    for (int family : families) {
        // Both families connect to the IPv4 port, which the check above requires to equal the IPv6
        // one.
        Client client(family, ports.value(QStringLiteral("4")));
        ASSERT_TRUE(client.connected());
        client.send("GET / HTTP/1.1\r\nConnection: keep-alive\r\n\r\n");
        EXPECT_EQ(client.answer(), expected) << family;
    }
}

} // namespace
