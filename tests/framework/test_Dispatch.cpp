/*
 * Tests Service command handling with TestService, which registers one handler per command. It
 * covers typed requests, generic requests converted through their XML, raw requests chosen by the
 * given command, and the result codes for unknown commands, exceptions and malformed XML. It also
 * checks null responses and drain, which waits for running handlers while refusing new ones. After
 * each case, activeCount must return to 0.
 */
#include "framework/Service.h"
#include "messaging/Xml.h"

#include <xercesc/dom/DOM.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <stdexcept>
#include <thread>

using namespace TAVO;

namespace {

// Rejects XML whose root lacks a command attribute with WrongPacketFormat, which the service
// answers with code 3.
class EchoRequest : public RequestPacket {
public:
    EchoRequest() : RequestPacket(QStringLiteral("Echo")) {}
    void fromXml(const QByteArray& bytes) override {
        RequestPacket::fromXml(bytes);
        if (!root()->hasAttribute(xml::XStr("command")))
            throw WrongPacketFormat(QStringLiteral("no command"));
        text = elementText(QStringLiteral("Text"));
    }
    // The document is created before the Text element is added, and the base class then serializes
    // it.
    void toXml(QByteArray& out) override {
        createDocument();
        addElement(QStringLiteral("Text"), text);
        RequestPacket::toXml(out);
    }
    QString text;
};

class EchoResponse : public ResponsePacket {
public:
    explicit EchoResponse(int code = 0) : ResponsePacket(code) {}
    QString text;
};

class TestService : public Service {
public:
    TestService() {
        registerHandler(QStringLiteral("Echo"), &TestService::echo);
        registerHandler(QStringLiteral("Null"), &TestService::none);
        registerHandler(QStringLiteral("ThrowInt"), &TestService::throwInt);
        registerHandler(QStringLiteral("ThrowStd"), &TestService::throwStd);
        registerHandler(QStringLiteral("ThrowTavo"), &TestService::throwTavo);
        registerHandler(QStringLiteral("Block"), &TestService::block);
    }
    EchoResponse* echo(EchoRequest& request) {
        auto* response = new EchoResponse(0);
        response->text = request.text;
        return response;
    }
    EchoResponse* none(EchoRequest&) { return nullptr; }
    EchoResponse* throwInt(EchoRequest&) { throw 42; }
    EchoResponse* throwStd(EchoRequest&) { throw std::runtime_error("boom"); }
    EchoResponse* throwTavo(EchoRequest&) { throw TAVOException(17, QStringLiteral("refused")); }
    // entered tells the test the handler is running; release holds it there until the test lets
    // go.
    EchoResponse* block(EchoRequest&) {
        entered.set_value();
        release.get_future().wait();
        return new EchoResponse(0);
    }
    std::promise<void> entered;
    std::promise<void> release;
};

// The command and text are inserted without escaping, so callers pass plain strings.
QByteArray requestXml(const QString& command, const QString& text) {
    return QStringLiteral("<?xml version=\"1.0\"?><RMXRequest command=\"%1\"><Text>%2</Text>"
                          "</RMXRequest>")
        .arg(command, text)
        .toUtf8();
}

} // namespace

TEST(Dispatch, TypedRequestReachesItsHandler) {
    TestService service;
    EchoRequest request;
    request.text = QStringLiteral("hello");
    std::unique_ptr<ResponsePacket> response(service.process(request));
    ASSERT_NE(dynamic_cast<EchoResponse*>(response.get()), nullptr);
    EXPECT_EQ(response->result(), 0);
    // A result of 0 comes back with details "OK", though only the code was given.
    EXPECT_EQ(response->details(), "OK");
    EXPECT_EQ(static_cast<EchoResponse*>(response.get())->text, "hello");
}

TEST(Dispatch, GenericRequestIsConvertedThroughItsXml) {
    TestService service;
    RequestPacket generic(QStringLiteral("Echo"));
    generic.fromXml(requestXml(QStringLiteral("Echo"), QStringLiteral("via xml")));
    std::unique_ptr<ResponsePacket> response(service.process(generic));
    ASSERT_NE(dynamic_cast<EchoResponse*>(response.get()), nullptr);
    EXPECT_EQ(static_cast<EchoResponse*>(response.get())->text, "via xml");
}

// The attribute says Other, but processRaw dispatches by its command argument, Echo.
TEST(Dispatch, RawRequestIsChosenByTheGivenCommandNotTheAttribute) {
    TestService service;
    std::unique_ptr<ResponsePacket> response(
        service.processRaw(QStringLiteral("Echo"), requestXml(QStringLiteral("Other"), "x")));
    ASSERT_NE(response, nullptr);
    EXPECT_EQ(response->result(), 0);
}

TEST(Dispatch, FailuresBecomeResultCodes) {
    struct Case {
        QString command;
        QByteArray body;
        int result;
        QString details;
    };
    // Unknown commands give 2, and int or std exceptions give -1. A TAVOException keeps its own
    // code and message, here 17 and refused. A missing command attribute gives 3, and truncated or
    // empty XML gives -1.
    const Case cases[] = {
        {"Unknown", requestXml("Unknown", ""), 2, "Can't handle command: Unknown"},
        {"ThrowInt", requestXml("ThrowInt", ""), -1, "Command handler raised an exception"},
        {"ThrowStd", requestXml("ThrowStd", ""), -1, "Command handler raised an exception"},
        {"ThrowTavo", requestXml("ThrowTavo", ""), 17, "refused"},
        {"Echo", "<RMXRequest><Text/></RMXRequest>", 3, "Wrong request format: no command"},
        {"Echo", "<RMXRequest command=\"Echo\"><Text>", -1, "Command handler raised an exception"},
        {"Echo", "", -1, "Command handler raised an exception"},
    };
    TestService service;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command.toStdString() + " " + c.body.toStdString());
        std::unique_ptr<ResponsePacket> response(service.processRaw(c.command, c.body));
        ASSERT_NE(response, nullptr);
        EXPECT_EQ(response->result(), c.result);
        EXPECT_EQ(response->details(), c.details);
        EXPECT_EQ(service.activeCount(), 0);
    }
}

// Even when the handler throws, the answer is still built as the handler's response class.
TEST(Dispatch, ExceptionFromTavoKeepsTheHandlersResponseClass) {
    TestService service;
    std::unique_ptr<ResponsePacket> response(
        service.processRaw(QStringLiteral("ThrowTavo"), requestXml("ThrowTavo", "")));
    EXPECT_NE(dynamic_cast<EchoResponse*>(response.get()), nullptr);
}

TEST(Dispatch, NullResponseStaysNull) {
    TestService service;
    // A handler returning null yields null, and the command is still no longer counted as active.
    EXPECT_EQ(service.processRaw(QStringLiteral("Null"), requestXml("Null", "")), nullptr);
    EXPECT_EQ(service.activeCount(), 0);
}

TEST(Dispatch, DrainWaitsForRunningCommandsAndPausesNewOnes) {
    TestService service;
    auto entered = service.entered.get_future();
    auto running = std::async(std::launch::async, [&] {
        return std::unique_ptr<ResponsePacket>(
            service.processRaw(QStringLiteral("Block"), requestXml("Block", "")));
    });
    entered.wait();
    std::atomic<bool> drained{false};
    // drain runs on its own thread because it blocks while Block is running.
    auto draining = std::async(std::launch::async, [&] {
        service.drain();
        drained = true;
    });
    // While the command runs, the service refuses new ones and drain does not return.
    std::unique_ptr<ResponsePacket> paused;
    // Drain may not have begun yet, so new Echo requests are retried up to 100 times, 20 ms apart,
    // until one answers code 5.
    for (int i = 0; i < 100; ++i) {
        paused.reset(service.processRaw("Echo", requestXml("Echo", "")));
        if (paused->result() == 5)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_EQ(paused->result(), 5);
    EXPECT_EQ(paused->details(), "Service paused");
    EXPECT_FALSE(drained);

    // Once released, Block finishes with 0, drain returns and nothing remains active.
    service.release.set_value();
    EXPECT_EQ(running.get()->result(), 0);
    draining.get();
    EXPECT_TRUE(drained);
    EXPECT_EQ(service.activeCount(), 0);
}
