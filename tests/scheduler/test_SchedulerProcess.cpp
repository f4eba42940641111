/*
 * Runs the scheduler as a separate service process and talks to it over HTTP. exchange() writes a
 * request, sends it to the path named by its command and parses the answer body into the expected
 * response type. The one test registers a permanent entry and a short timer entry whose stored
 * command is itself a register request, then waits for the process to fire it. It then closes and
 * restarts the process to check that only permanent entries come back.
 */
#include "messaging/Commands/ManagementMessages.h"
#include "scheduler/SchedulerCommands.h"
#include "support/QtPrinters.h"
#include "support/ScoutSvcProcess.h"
#include "support/TestPeer.h"

#include <QDeadlineTimer>
#include <QThread>
#include <gtest/gtest.h>
#include <memory>

using namespace testing_support;

namespace {

// The answer body is parsed into a fresh Resp without checking the HTTP status, so a failed call
// shows up as default or error fields in the response.
template <typename Resp>
std::unique_ptr<Resp> exchange(quint16 port, TAVO::RequestPacket& request) {
    QByteArray bytes;
    request.toXml(bytes);
    const HttpAnswer answer =
        splitAnswer(rawExchange(port, rmxRequest("/" + request.command(), bytes), 500));
    auto response = std::make_unique<Resp>();
    response->fromXml(answer.body);
    return response;
}

// Waits until `text` has appeared `count` times in the program's output (over all its runs).
bool waitForCount(ScoutSvcProcess& svc, const QByteArray& text, qsizetype count) {
    QDeadlineTimer deadline(60000);
    while (svc.output().count(text) < count && !deadline.hasExpired())
        svc.waitForOutput("\x01", 100);
    return svc.output().count(text) >= count;
}

// Every entry of a service, as a report.
std::unique_ptr<CmdSchGetEventsInfoResponse> entriesOf(quint16 port, const QString& service) {
    CmdSchGetEventsInfoRequest request;
    request.ServiceName = service;
    request.All = true;
    return exchange<CmdSchGetEventsInfoResponse>(port, request);
}

} // namespace

// The configuration gets a free port. The test waits for the first load to finish before sending
// any request.
TEST(SchedulerProcess, SendsADueCommandToItsHandlerAndKeepsPermanentEntriesOverARestart) {
    ScoutSvcProcess svc;
    svc.writeConfig("<Config><Name>test</Name><ServiceURL>http://localhost:" +
                    QByteArray::number(freePort()) + "/</ServiceURL></Config>");
    ASSERT_TRUE(svc.start()) << svc.output().toStdString();
    ASSERT_TRUE(waitForCount(svc, "Events loaded: 0", 1)) << svc.output().toStdString();
    const QDateTime now = QDateTime::currentDateTime();

    // Thirty days ahead, this entry never fires during the test. Its quotes and apostrophes check
    // that text survives the table and a restart.
    CmdSchRegisterRequest keeper;
    keeper.ServiceName = QStringLiteral("Keeper");
    keeper.StartTime = now.addDays(30);
    keeper.Permanent = true;
    keeper.Tag = QStringLiteral("it's \"tagged\"");
    keeper.CommandToSend =
        QStringLiteral("<RMXRequest command=\"LPNothing\"><Note a='1'>\"x\"</Note></RMXRequest>");
    EXPECT_EQ(exchange<CmdSchRegisterResponse>(svc.port(), keeper)->ScheduleID, 0);

    // A stored command that this process handles itself: it registers an entry of its own,
    // whose command in turn travels as CDATA inside this one.
    CmdSchRegisterRequest arriving;
    arriving.ServiceName = QStringLiteral("Arrived");
    arriving.StartTime = now.addDays(30);
    arriving.CommandToSend = QStringLiteral("<RMXRequest command=\"LPNothing\"></RMXRequest>");
    QByteArray arrivingBytes;
    arriving.toXml(arrivingBytes);
    // Eight seconds ahead is beyond the five-second window, so a pass plans this once entry
    // instead of dropping it, and sends it when it falls due.
    CmdSchRegisterRequest timer;
    timer.ServiceName = QStringLiteral("Timer");
    timer.StartTime = now.addSecs(8);
    // The stored command is the decoded UTF-16 text of the whole arriving request, including its
    // XML declaration.
    timer.CommandToSend = QString::fromUtf16(
        reinterpret_cast<const char16_t*>(arrivingBytes.constData()), arrivingBytes.size() / 2);
    EXPECT_EQ(exchange<CmdSchRegisterResponse>(svc.port(), timer)->ScheduleID, 0);

    // Polls until the fired command has registered the "Arrived" entry, which shows the process
    // both sent and handled its own command.
    QDeadlineTimer deadline(60000);
    while (entriesOf(svc.port(), QStringLiteral("Arrived"))->result() != 0 &&
           !deadline.hasExpired())
        svc.waitForOutput("\x01", 200);
    const auto report = entriesOf(svc.port(), QStringLiteral("Arrived"));
    ASSERT_EQ(report->result(), 0) << svc.output().toStdString();
    EXPECT_EQ(report->items.at(0).StartTime.toSecsSinceEpoch(),
              arriving.StartTime.toSecsSinceEpoch());
    EXPECT_EQ(report->items.at(0).CommandToSend, arriving.CommandToSend);
    EXPECT_TRUE(svc.output().contains("Send command: "));

    // A close request ends the process. Its answer is read only as a generic response.
    TAVO::MGMTCloseApplicationRequest close;
    exchange<TAVO::ResponsePacket>(svc.port(), close);
    ASSERT_EQ(svc.waitForExit(), 0);

    // The same configuration is reused. Only the permanent Keeper entry is loaded, since the Timer
    // and Arrived entries were not permanent.
    ASSERT_TRUE(svc.start()) << svc.output().toStdString();
    ASSERT_TRUE(waitForCount(svc, "Events loaded: 1", 1)) << svc.output().toStdString();
    const auto after = entriesOf(svc.port(), QStringLiteral("Keeper"));
    ASSERT_EQ(after->result(), 0);
    ASSERT_EQ(after->items.size(), 1u);
    const ScheduleItem& item = after->items.at(0);
    EXPECT_EQ(item.Tag, keeper.Tag);
    EXPECT_EQ(item.CommandToSend, keeper.CommandToSend);
    EXPECT_TRUE(item.Permanent);
    EXPECT_EQ(entriesOf(svc.port(), QStringLiteral("Timer"))->details(), "Invalid ID(s)")
        << "entries that are not permanent end with the process";
    exchange<TAVO::ResponsePacket>(svc.port(), close);
    EXPECT_EQ(svc.waitForExit(), 0);
}
