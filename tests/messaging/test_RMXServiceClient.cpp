/*
 * Unit tests for the RMXServiceClient singleton. The client asks a naming service where a command
 * is served, reuses that address, posts the request there, and turns transport and format failures
 * into responses with result codes. TestPeer plays the service and TestNamingService the naming
 * service. The fixture points the singleton at a fresh naming service before each test, because
 * the singleton outlives each test.
 */
#include "messaging/Commands/NamingMessages.h"
#include "messaging/RMXServiceClient.h"
#include "support/TestPeer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

using namespace TAVO;
using testing_support::ReceivedRequest;
using testing_support::TestNamingService;
using testing_support::TestPeer;

namespace {

// Builds a response in the default wire form, for a TestPeer to return as an HTTP body.
QByteArray responseBytes(int code, const QString& details) {
    ResponsePacket response(code, details);
    QByteArray bytes;
    response.toXml(bytes);
    return bytes;
}

// Sends a request with no elements through the singleton and takes ownership of the returned
// pointer. With wantResponse false, nullptr is expected back.
std::unique_ptr<ResponsePacket> sendCommand(const QString& command, bool wantResponse = true) {
    RequestPacket request(command);
    return std::unique_ptr<ResponsePacket>(
        RMXServiceClient::instance().send<RequestPacket, ResponsePacket>(request, wantResponse));
}

class ClientTest : public ::testing::Test {
protected:
    void SetUp() override { RMXServiceClient::instance().setNamingServiceUrl(naming.url()); }
    TestNamingService naming;
};

} // namespace

TEST_F(ClientTest, LooksUpTheServiceOnceAndReadsItsAnswer) {
    // The status line is not examined: a 500 with a valid document is an answer.
    TestPeer service([](const ReceivedRequest&) {
        return TestPeer::httpAnswer(responseBytes(9, QStringLiteral("from service")), 500);
    });
    naming.add(QStringLiteral("LPFirst"), service.url());

    // Two sends but only one lookup: the second call uses the address found by the first.
    for (int i = 0; i < 2; ++i) {
        auto response = sendCommand(QStringLiteral("LPFirst"));
        EXPECT_EQ(response->result(), 9);
        EXPECT_EQ(response->details(), "from service");
    }
    EXPECT_EQ(naming.lookups(QStringLiteral("LPFirst")), 1);
    ASSERT_EQ(service.received().size(), 2u);
    EXPECT_EQ(service.received()[0].path, "LPFirst");
    RequestPacket sent(QStringLiteral("LPFirst"));
    // The service receives the command name as the path, and a body that parses as a request
    // without elements.
    sent.fromXml(service.received()[0].body);
    EXPECT_EQ(sent.elementText("Missing"), "");
}

TEST_F(ClientTest, BrokenAnswersBecomeResultCodes) {
    struct Case {
        QString command;
        QByteArray answer;
        int result;
        QString detailsStart;
    };
    // Cases: a missing Content-Length or a body that is not XML gives 4 with a format message. No
    // answer at all, a body shorter than its Content-Length, or a head line without a colon gives
    // 6.
    const Case cases[] = {
        {"LPNoLength", "HTTP/1.1 200 OK\r\n\r\n", 4, "Wrong response format: "},
        {"LPNotXml", TestPeer::httpAnswer("garbage"), 4, "Wrong response format: "},
        {"LPClosed", "", 6, "Communication with service failed"},
        {"LPShort", "HTTP/1.1 200 OK\r\nContent-Length:100\r\n\r\n<RMX", 6,
         "Communication with service failed"},
        {"LPBadHead", "HTTP/1.1 200 OK\r\nno colon here\r\n\r\n", 6,
         "Communication with service failed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command.toStdString());
        TestPeer service([&](const ReceivedRequest&) { return c.answer; });
        naming.add(c.command, service.url());
        auto response = sendCommand(c.command);
        EXPECT_EQ(response->result(), c.result);
        EXPECT_TRUE(response->details().startsWith(c.detailsStart))
            << response->details().toStdString();
    }
}

TEST_F(ClientTest, WithoutResponseNothingIsReturned) {
    TestPeer service([](const ReceivedRequest&) { return QByteArray(); });
    naming.add(QStringLiteral("LPFire"), service.url());
    // The loop below waits up to 250 times 20 ms, five seconds in all, for the request to reach
    // the service.
    EXPECT_EQ(sendCommand(QStringLiteral("LPFire"), false), nullptr);
    // The request arrives even though nobody waits for its answer.
    for (int i = 0; i < 250 && service.received().empty(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_EQ(service.received().size(), 1u);
    EXPECT_EQ(service.received()[0].path, "LPFire");
}

TEST_F(ClientTest, MovedServiceIsLookedUpAgainAfterAFailedConnection) {
    const quint16 gone = testing_support::freePort();
    naming.add(QStringLiteral("LPMoved"), QStringLiteral("http://127.0.0.1:%1/").arg(gone));
    // The address stored for LPMoved points at a port from freePort where no peer is started, so
    // the connection fails with result 1.
    EXPECT_EQ(sendCommand(QStringLiteral("LPMoved"))->result(), 1);

    TestPeer service([](const ReceivedRequest&) {
        return TestPeer::httpAnswer(responseBytes(0, QStringLiteral("OK")));
    });
    TestNamingService moved;
    moved.add(QStringLiteral("LPMoved"), service.url());
    // After the failed connection, the next send looks the command up again, now at the new naming
    // service, and exactly once.
    RMXServiceClient::instance().setNamingServiceUrl(moved.url());
    EXPECT_EQ(sendCommand(QStringLiteral("LPMoved"))->result(), 0);
    EXPECT_EQ(moved.lookups(QStringLiteral("LPMoved")), 1);
}

TEST_F(ClientTest, UnknownCommandAnswersResultTwo) {
    auto response = sendCommand(QStringLiteral("LPNobodyHasThis"));
    EXPECT_EQ(response->result(), 2);
    EXPECT_EQ(response->details(), "Can't find service for command: LPNobodyHasThis");
    // The naming service has no entry for this command. It is asked 5 times before the client
    // answers result 2.
    EXPECT_EQ(naming.lookups(QStringLiteral("LPNobodyHasThis")), 5);
}

TEST(Client, UnreachableNamingServiceAnswersResultOne) {
    // This test has no fixture, so it sets its own naming URL. The ClientTest fixture resets it
    // before each of its tests.
    RMXServiceClient::instance().setNamingServiceUrl(
        QStringLiteral("http://127.0.0.1:%1/").arg(testing_support::freePort()));
    NSFindServiceRequest request;
    request.data.Command = QStringLiteral("Anything");
    std::unique_ptr<NSFindServiceResponse> response(
        RMXServiceClient::instance().send<NSFindServiceRequest, NSFindServiceResponse>(request,
                                                                                       true));
    EXPECT_EQ(response->result(), 1);
    EXPECT_EQ(response->details(), "Connection to service failed");
}
