// Device list figures over RMX against a real ScoutSvc:
//  - LPAddLocalPrinter of new devices, one device per command (and per connection);
//  - LPGetLocalPrintersList with all devices cached (each with two properties);
//  - loading the devices at start.
//
//   devicelist_load [path-to-ScoutSvc] [devices] [clients]

#include "devicelist/DeviceCommands.h"
#include "messaging/RMXServiceClient.h"
#include "messaging/Xml.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <thread>
#include <vector>

namespace {

struct Server {
    std::unique_ptr<QProcess> process;
    quint16 port = 0;
    QByteArray output;
};

// Starts the copy in `dir` and waits for `marker` in its log; returns the elapsed ms.
qint64 start(Server& server, const QString& program, const QByteArray& marker) {
    QElapsedTimer timer;
    timer.start();
    server.process = std::make_unique<QProcess>();
    server.process->setProcessChannelMode(QProcess::MergedChannels);
    server.output.clear();
    server.process->start(program, {QStringLiteral("-e")});
    static const QRegularExpression listening(
        QStringLiteral("Listening incomming requests on port: (\\d+)"));
    QDeadlineTimer deadline(120000);
    while (!deadline.hasExpired()) {
        server.process->waitForReadyRead(50);
        server.output += server.process->readAll();
        const auto match = listening.match(QString::fromUtf8(server.output));
        if (match.hasMatch() && server.output.contains(marker)) {
            server.port = quint16(match.captured(1).toUInt());
            return timer.elapsed();
        }
    }
    std::fprintf(stderr, "server did not start:\n%s\n", server.output.constData());
    std::exit(1);
}

void stop(Server& server) {
    server.process->terminate();
    server.process->waitForFinished(60000);
}

template <typename Resp> std::unique_ptr<Resp> call(quint16 port, TAVO::RequestPacket& request) {
    QByteArray bytes;
    request.toXml(bytes);
    const QByteArray answer = TAVO::RMXServiceClient::instance().post(
        QUrl(QStringLiteral("http://127.0.0.1:%1/").arg(port)), bytes, request.command(), true);
    auto response = std::make_unique<Resp>();
    response->fromXml(answer);
    return response;
}

void describeDevice(CmdAddLocalPrinterRequest& request, int n) {
    request.device.IP = QStringLiteral("10.%1.%2.%3").arg(n >> 16).arg((n >> 8) & 255).arg(n & 255);
    request.device.Name = QStringLiteral("Printer %1").arg(n);
    request.device.HostName = QStringLiteral("PC%1").arg(n);
    request.device.Port = QStringLiteral("USB001");
    request.device.WindowsName = QStringLiteral("Generic Laser");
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

    QTemporaryDir dir;
    const QString program = dir.filePath(QStringLiteral("ScoutSvc"));
    QFile::copy(source, program);
    Server server;
    start(server, program, "Local Devices loaded:");

    std::atomic<int> next{0};
    std::atomic<int> failed{0};
    QElapsedTimer timer;
    timer.start();
    std::vector<std::thread> threads;
    for (int c = 0; c < clients; ++c) {
        threads.emplace_back([&] {
            for (int n; (n = next++) < devices;) {
                CmdAddLocalPrinterRequest request;
                describeDevice(request, n);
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

    std::vector<qint64> times;
    qsizetype listed = 0;
    for (int i = 0; i < 7; ++i) {
        CmdGetLocalPrinterListRequest list;
        timer.restart();
        listed = call<CmdGetLocalPrinterListResponse>(server.port, list)->devices.size();
        times.push_back(timer.elapsed());
    }
    std::sort(times.begin(), times.end());
    std::printf("LPGetLocalPrintersList: %lld devices, median %lld ms (min %lld, max %lld), "
                "including reading the answer in the client\n",
                (long long)listed, (long long)times[3], (long long)times.front(),
                (long long)times.back());

    stop(server);
    const qint64 startMs = start(server, program, "Local Devices loaded:");
    std::printf("Start with %d devices until they are loaded: %lld ms\n", devices,
                (long long)startMs);
    stop(server);
    return failed == 0 ? 0 : 1;
}
