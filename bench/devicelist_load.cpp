// Device list figures over RMX against a real ScoutSvc:
//  - LPAddLocalPrinter of new devices, one device per command (and per connection);
//  - LPGetLocalPrintersList with all devices cached (each with two properties);
//  - loading the devices at start.
//
//   devicelist_load [path-to-ScoutSvc] [devices] [clients]

#include "devicelist/DeviceCommands.h"
#include "messaging/Xml.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>
#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <cstdio>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// One running server: its process, the port it reported in its log, and all log text read so far.
struct Server {
    std::unique_ptr<QProcess> process;
    quint16 port = 0;
    QByteArray output;
};

// Starts the program and waits for `marker` in its log; returns the elapsed ms. The log goes
// to a file so that a busy server never blocks on a full pipe.
qint64 start(Server& server, const QString& program, const QByteArray& marker) {
    // The returned time counts from here, so it includes spawning the process as well as the
    // server's own start-up.
    QElapsedTimer timer;
    timer.start();
    const QString log = program + QStringLiteral(".log");
    // Removing the old log matters on restart: the same file name is reused, and stale text would
    // match the port and the marker at once.
    QFile::remove(log);
    server.output.clear();
    server.process = std::make_unique<QProcess>();
    server.process->setProcessChannelMode(QProcess::MergedChannels);
    server.process->setStandardOutputFile(log);
    // The server is run with the single argument -e.
    server.process->start(program, {QStringLiteral("-e")});
    static const QRegularExpression listening(
        QStringLiteral("Listening incomming requests on port: (\\d+)"));
    QDeadlineTimer deadline(120000);
    QFile file(log);
    while (!deadline.hasExpired()) {
        // The file is opened once, when it first exists, and each pass reads only what was
        // appended since the last read.
        if (file.isOpen() || file.open(QIODevice::ReadOnly))
            server.output += file.readAll();
        const auto match = listening.match(QString::fromUtf8(server.output));
        // Both the listening line and the marker must be in the log; the port comes from the first
        // listening line.
        if (match.hasMatch() && server.output.contains(marker)) {
            server.port = quint16(match.captured(1).toUInt());
            return timer.elapsed();
        }
        QThread::msleep(5);
    }
    // After 120 s without both, the log gathered so far is printed and the whole benchmark exits
    // with 1.
    std::fprintf(stderr, "server did not start:\n%s\n", server.output.constData());
    std::exit(1);
}

void stop(Server& server) {
    server.process->terminate();
    server.process->waitForFinished(60000);
}

// One RMX exchange on a connection of its own, with plain blocking sockets so that the load
// threads need nothing from Qt's networking.
QByteArray exchange(quint16 port, const QString& command, const QByteArray& body) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    // A refused connection yields an empty body, which the caller then parses as its answer.
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return {};
    }
    // The command travels as the request path, and Content-Length gives the size of the XML body.
    const QByteArray request = "GET " + command.toLatin1() +
                               " HTTP/1.1\r\nContent-Length: " + QByteArray::number(body.size()) +
                               "\r\n\r\n" + body;
    ::send(fd, request.constData(), size_t(request.size()), MSG_NOSIGNAL);
    QByteArray answer;
    qsizetype expected = -1;
    char buffer[65536];
    // Reading stops once the header and the declared body are in, or when the peer closes or
    // fails.
    while (expected < 0 || answer.size() < expected) {
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0)
            break;
        answer.append(buffer, n);
        const qsizetype headEnd = answer.indexOf("\r\n\r\n");
        if (expected < 0 && headEnd >= 0) {
            const qsizetype field = answer.indexOf("Content-Length:");
            // 15 is the length of "Content-Length:"; e.g. a header ending at index 40 with a
            // length of 100 gives 40 + 4 + 100 = 144 bytes to read in total.
            expected =
                headEnd + 4 + answer.mid(field + 15, headEnd - field - 15).trimmed().toLongLong();
        }
    }
    ::close(fd);
    const qsizetype headEnd = answer.indexOf("\r\n\r\n");
    // Only the body after the blank line is returned; an answer without a complete header gives an
    // empty array.
    return headEnd < 0 ? QByteArray() : answer.mid(headEnd + 4);
}

// Serialises the request, sends it over a fresh connection, and parses whatever came back into a
// new response that the caller owns.
template <typename Resp> std::unique_ptr<Resp> call(quint16 port, TAVO::RequestPacket& request) {
    QByteArray bytes;
    request.toXml(bytes);
    auto response = std::make_unique<Resp>();
    response->fromXml(exchange(port, request.command(), bytes));
    return response;
}

void describeDevice(CmdAddLocalPrinterRequest& request, int n) {
    // The index is split into three bytes for the address, e.g. n = 70000 gives 10.1.17.112.
    request.device.IP = QStringLiteral("10.%1.%2.%3").arg(n >> 16).arg((n >> 8) & 255).arg(n & 255);
    request.device.Name = QStringLiteral("Printer %1").arg(n);
    request.device.HostName = QStringLiteral("PC%1").arg(n);
    request.device.Port = QStringLiteral("USB001");
    request.device.WindowsName = QStringLiteral("Generic Laser");
    // Every device gets two properties, ids 1 and 2, each with a Level attribute of n % 100.
    for (int id : {1, 2}) {
        auto property = std::make_shared<CTablePropertyInfo>();
        property->id = id;
        property->name = id == 1 ? QStringLiteral("Toner") : QStringLiteral("Drum");
        property->attributes = {{QStringLiteral("Level"), QString::number(n % 100)}};
        request.device.properties[id] = property;
    }
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    TAVO::xml::initialize();
    const QString source =
        argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral(SCOUTSVC_PATH);
    const int devices = argc > 2 ? std::atoi(argv[2]) : 10000;
    const int clients = argc > 3 ? std::atoi(argv[3]) : 4;

    // The server runs from a copy inside a temporary directory that is removed with dir when main
    // returns.
    QTemporaryDir dir;
    const QString program = dir.filePath(QStringLiteral("ScoutSvc"));
    QFile::copy(source, program);
    Server server;
    // The time of this first start is not reported.
    start(server, program, "Local Devices loaded:");

    std::atomic<int> next{0};
    std::atomic<int> failed{0};
    QElapsedTimer timer;
    timer.start();
    std::vector<std::thread> threads;
    for (int c = 0; c < clients; ++c) {
        threads.emplace_back([&] {
            // The shared counter hands each index to exactly one thread, so every device is added
            // once whatever the number of clients.
            for (int n; (n = next++) < devices;) {
                CmdAddLocalPrinterRequest request;
                describeDevice(request, n);
                // An answer without a positive device ID, including no answer at all, counts as a
                // failure.
                if (call<CmdAddLocalPrinterResponse>(server.port, request)->LDID <= 0)
                    ++failed;
            }
        });
    }
    for (auto& t : threads)
        t.join();
    const double seconds = double(timer.elapsed()) / 1000.0;
    std::printf("LPAddLocalPrinter: %d new devices with %d clients in %.2f s: %.0f devices/s "
                "(%d failed)\n",
                devices, clients, seconds, devices / seconds, int(failed));

    // The answer's last byte, then the client's own reading of it, timed apart.
    std::vector<qint64> times;
    qint64 readMs = 0;
    qsizetype listed = 0;
    // Seven runs: after sorting, times[3] is the median, while listed and readMs keep the last
    // run's values.
    for (int i = 0; i < 7; ++i) {
        CmdGetLocalPrinterListRequest list;
        QByteArray bytes;
        list.toXml(bytes);
        timer.restart();
        // The timer covers sending and receiving only; parsing is timed separately below.
        const QByteArray answer = exchange(server.port, list.command(), bytes);
        times.push_back(timer.elapsed());
        timer.restart();
        CmdGetLocalPrinterListResponse response;
        response.fromXml(answer);
        listed = response.devices.size();
        readMs = timer.elapsed();
    }
    std::sort(times.begin(), times.end());
    std::printf("LPGetLocalPrintersList: %lld devices, answered in median %lld ms (min %lld, max "
                "%lld); reading the answer in the client takes another %lld ms\n",
                (long long)listed, (long long)times[3], (long long)times.front(),
                (long long)times.back(), (long long)readMs);

    stop(server);
    // The same copy is restarted in the same directory, and the time until it logs the marker
    // again is what gets reported.
    const qint64 startMs = start(server, program, "Local Devices loaded:");
    std::printf("Start with %d devices until they are loaded: %lld ms\n", devices,
                (long long)startMs);
    stop(server);
    // The exit code is 1 when any addition failed.
    return failed == 0 ? 0 : 1;
}
