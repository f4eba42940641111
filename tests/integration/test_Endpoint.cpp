/*
 * Integration tests that start the service process and talk to it over raw HTTP on its port. They
 * cover unknown commands, malformed request heads, bodies that are not XML, how answers are
 * encoded and framed, and the close command that ends the process. Each test gets its own process
 * from the fixture's SetUp. Requests are built with rmxRequest, sent with rawExchange and split
 * into status line, head and body with splitAnswer. Bodies are then parsed into a response packet
 * so the result code and details can be read.
 */
#include "messaging/Commands/ManagementMessages.h"
#include "messaging/Packet.h"
#include "support/QtPrinters.h"
#include "support/ScoutSvcProcess.h"
#include "support/TestPeer.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace testing_support;

namespace {

// Serializes a default close-application request, so the close test sends exactly what the message
// classes write.
QByteArray closeRequest() {
    TAVO::MGMTCloseApplicationRequest request;
    QByteArray bytes;
    request.toXml(bytes);
    return bytes;
}

// Parses an answer body into a response packet. Exceptions from fromXml are not caught here, so a
// body that does not parse fails the calling test.
std::unique_ptr<TAVO::ResponsePacket> readResponse(const HttpAnswer& answer) {
    auto response = std::make_unique<TAVO::ResponsePacket>();
    response->fromXml(answer.body);
    return response;
}

// A fatal ASSERT in SetUp stops the test before its body runs, and the process output is printed
// to show why start failed.
class Endpoint : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(svc.start()) << svc.output().toStdString(); }
    ScoutSvcProcess svc;
};

} // namespace

TEST_F(Endpoint, CommandPathsLoseTheirSlashesAndUnknownCommandsAnswerResultTwo) {
    // A leading slash, no slash and inner slashes all reach the service as the command LPNotHere.
    // So all three spellings get result 2 and the same details text.
    for (const QString path : {"/LPNotHere", "LPNotHere", "/LP/Not/Here"}) {
        const HttpAnswer answer =
            splitAnswer(rawExchange(svc.port(), rmxRequest(path, "<RMXRequest/>"), 500));
        // An unknown command still comes back as HTTP 200, and the failure is carried only by the
        // result code in the body.
        EXPECT_EQ(answer.statusLine, "HTTP/1.1 200 OK") << path.toStdString();
        const auto response = readResponse(answer);
        EXPECT_EQ(response->result(), 2);
        EXPECT_EQ(response->details(), "Can't handle command: LPNotHere");
    }
}

TEST_F(Endpoint, BadRequestsAnswer400) {
    // Each case breaks the head in one way: a missing length, a lowercase header name, a negative
    // length, a non-numeric length, a length of 2^25 plus one, an overflowing length, a header
    // line without a colon, and a request line that is not one.
    const QByteArray cases[] = {
        "GET /MGMTCloseApplication HTTP/1.1\r\n\r\n",
        "GET /MGMTCloseApplication HTTP/1.1\r\ncontent-length: 3\r\n\r\nabc",
        "GET /MGMTCloseApplication HTTP/1.1\r\nContent-Length: -1\r\n\r\n",
        "GET /MGMTCloseApplication HTTP/1.1\r\nContent-Length: ten\r\n\r\n",
        "GET /MGMTCloseApplication HTTP/1.1\r\nContent-Length: 33554433\r\n\r\n",
        "GET /MGMTCloseApplication HTTP/1.1\r\nContent-Length: 99999999999999999999\r\n\r\n",
        "GET /MGMTCloseApplication HTTP/1.1\r\nNo colon\r\nContent-Length: 0\r\n\r\n",
        "NOT A REQUEST LINE\r\nContent-Length: 0\r\n\r\n",
    };
    for (const QByteArray& request : cases) {
        const QByteArray raw = rawExchange(svc.port(), request, 700);
        // The whole reply must be exactly this status line and an empty head, with no body.
        EXPECT_EQ(raw, "HTTP/1.1 400 Bad request\r\n\r\n") << request.toStdString();
    }
    // Still serving afterwards.
    const auto response =
        readResponse(splitAnswer(rawExchange(svc.port(), rmxRequest("/X", "<RMXRequest/>"), 500)));
    // Result 2 for the unknown command /X shows that the process still dispatches after the
    // refused heads.
    EXPECT_EQ(response->result(), 2);
}

TEST_F(Endpoint, BodyThatIsNotXmlIsRefusedAndTheProcessGoesOn) {
    // An unterminated tag, an empty body and a few non-text bytes are each sent to a known
    // command. Each fails XML parsing and must give result 3 with the wrong-format prefix in the
    // details.
    for (const QByteArray& body : {QByteArray("<oops"), QByteArray(), QByteArray("\xff\xfe\x00")}) {
        const auto response = readResponse(
            splitAnswer(rawExchange(svc.port(), rmxRequest("/MGMTCloseApplication", body), 500)));
        EXPECT_EQ(response->result(), 3);
        EXPECT_TRUE(response->details().startsWith("Wrong request format: "));
    }
    const auto unknown =
        readResponse(splitAnswer(rawExchange(svc.port(), rmxRequest("/X", "<RMXRequest/>"), 500)));
    EXPECT_EQ(unknown->result(), 2);
}

TEST_F(Endpoint, AnswerIsUtf16WithExactLengthAndThePeerClosesFirst) {
    // A hand-made socket is used instead of rawExchange so the test can see whether the server
    // closes the connection after answering.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(svc.port());
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    const QByteArray request = rmxRequest("/LPUnknown", "<RMXRequest/>");
    ::send(fd, request.constData(), size_t(request.size()), 0);

    QByteArray raw;
    char buffer[4096];
    pollfd p{fd, POLLIN, 0};
    // Read the whole answer, then see that the server keeps the connection open.
    while (::poll(&p, 1, 1000) > 0) {
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        // recv returns 0 when the server shuts down and -1 on error, and either fails the test.
        // The loop ends only when poll sees one second with no data.
        ASSERT_GT(n, 0) << "the server closed the connection first";
        raw.append(buffer, n);
    }
    ::close(fd);
    const HttpAnswer answer = splitAnswer(raw);
    // There is no space after the colon, and the declared length must equal the size of the body
    // actually received.
    EXPECT_EQ(answer.head,
              "HTTP/1.1 200 OK\r\nContent-Length:" + QByteArray::number(answer.body.size()));
    // The opening characters of the XML declaration, each followed by a zero byte, show that the
    // body is UTF-16 little-endian.
    EXPECT_TRUE(answer.body.startsWith(QByteArray("<\0?\0x\0m\0l\0", 10)));
}

TEST_F(Endpoint, CloseApplicationAnswersThenStopsTheProcess) {
    const HttpAnswer answer =
        splitAnswer(rawExchange(svc.port(), rmxRequest("/MGMTCloseApplication", closeRequest())));
    // The management messages travel as UTF-8 text, one element per line.
    EXPECT_EQ(answer.body, "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<RMXResponse>\n"
                           "<Result>0</Result>\n<Details>OK</Details>\n</RMXResponse>\n");
    // waitForExit returns the process exit status. Code 0 shows that the close command ended the
    // process normally after it answered.
    EXPECT_EQ(svc.waitForExit(), 0);
    EXPECT_TRUE(svc.output().contains("[info] MGMTCloseApplication"));
}
