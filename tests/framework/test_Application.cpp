/*
 * Tests Application dispatch across two services built from the NamedService template as A and B,
 * registered and started in the order B then A. Both services handle "Shared", each handles its
 * own "Own<Name>", and "Ask<Name>" blocks on two promises before dispatching OwnA through
 * Application::instance(). The tests cover which service wins a shared command, stopping and
 * restarting a service, a handler dispatching while its service is being stopped, and
 * RMXServiceClient's synchronous and asynchronous local delivery.
 */
#include "framework/Application.h"
#include "messaging/RMXServiceClient.h"
#include "messaging/Xml.h"
#include "support/QtApp.h"
#include "support/QtPrinters.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <atomic>
#include <future>
#include <mutex>
#include <thread>

using namespace TAVO;

namespace {

// Reads the Text element into text after the base class parses the XML.
class NamedRequest : public RequestPacket {
public:
    NamedRequest() : RequestPacket(QStringLiteral("Shared")) {}
    void fromXml(const QByteArray& bytes) override {
        RequestPacket::fromXml(bytes);
        text = elementText(QStringLiteral("Text"));
    }
    QString text;
};

// Answers "Shared" with its own name, and "Ask<Name>" by asking the application for a
// command of another service while it runs.
template <const char* Name> class NamedService : public Service {
public:
    // Own<Name> reuses the shared handler, so OwnA reaches A alone while Shared reaches both
    // services.
    NamedService() {
        registerHandler(QStringLiteral("Shared"), &NamedService::shared);
        registerHandler(QStringLiteral("Ask") + QLatin1String(Name), &NamedService::ask);
        registerHandler(QStringLiteral("Own") + QLatin1String(Name), &NamedService::shared);
    }
    ResponsePacket* shared(NamedRequest& request) {
        setReceived(request.text);
        return new ResponsePacket(0, QLatin1String(Name));
    }
    // Signals entered, blocks until proceed is set, then dispatches OwnA and returns A's details,
    // or "none" when dispatch yields no response.
    ResponsePacket* ask(NamedRequest&) {
        entered.set_value();
        proceed.get_future().wait();
        RequestPacket other(QStringLiteral("OwnA"));
        std::unique_ptr<ResponsePacket> response(Application::instance()->dispatch(other));
        return new ResponsePacket(0, response ? response->details() : QStringLiteral("none"));
    }
    // Static, so all instances of one instantiation share these one-shot promises; a test must
    // replace them before reuse.
    static inline std::promise<void> entered;
    static inline std::promise<void> proceed;
    // The mutex guards received because handlers and the test read and write it from different
    // threads.
    static void setReceived(const QString& text) {
        std::lock_guard lock(mutex);
        received = text;
    }
    static QString lastReceived() {
        std::lock_guard lock(mutex);
        return received;
    }

private:
    static inline std::mutex mutex;
    static inline QString received;
};

// Character arrays at namespace scope with static storage, as a const char* template argument
// needs.
constexpr char A[] = "A";
constexpr char B[] = "B";

class ApplicationTest : public ::testing::Test {
protected:
    // Members are initialized in declaration order, so argc, name and argv are ready before app is
    // constructed from them.
    ApplicationTest() : app(argc, argv, QStringLiteral("TestHost"), QString()) {
        testing_support::qtApp();
        app.registerServiceFactory(QStringLiteral("B"), new ServiceFactory<NamedService<B>>());
        app.registerServiceFactory(QStringLiteral("A"), new ServiceFactory<NamedService<A>>());
        app.startService(QStringLiteral("B"));
        app.startService(QStringLiteral("A"));
    }
    int argc = 1;
    char name[5] = "test";
    char* argv[2] = {name, nullptr};
    Application app;
};

// Takes ownership and deletes the response, returning "null" when there was none.
QString detailsOf(ResponsePacket* response) {
    std::unique_ptr<ResponsePacket> owned(response);
    return owned ? owned->details() : QStringLiteral("null");
}

} // namespace

TEST_F(ApplicationTest, SharedCommandGoesToTheServiceLaterInNameOrder) {
    NamedRequest request;
    // Both services handle Shared, and the test expects B's answer.
    EXPECT_EQ(detailsOf(app.dispatch(request)), "B");
    RequestPacket mgmt(QStringLiteral("MGMTCloseApplication"));
    // No start() call was made, so no service answers MGMTCloseApplication.
    EXPECT_EQ(detailsOf(app.dispatch(mgmt)), "null") << "MGMT is created by start() only";
}

// After A stops, dispatch yields null and dispatchRaw gives the "Can't handle" answer; starting A
// again restores it.
TEST_F(ApplicationTest, StoppedServiceNoLongerAnswers) {
    app.stopService(QStringLiteral("A"));
    RequestPacket own(QStringLiteral("OwnA"));
    EXPECT_EQ(app.dispatch(own), nullptr);
    EXPECT_EQ(detailsOf(app.dispatchRaw(QStringLiteral("OwnA"), "<RMXRequest/>")),
              "Can't handle command: OwnA");
    app.startService(QStringLiteral("A"));
    EXPECT_EQ(detailsOf(app.dispatch(own)), "A");
}

TEST_F(ApplicationTest, HandlerCanDispatchWhileItsServiceIsBeingStopped) {
    // Fresh promises, since each one can be fulfilled only once per process.
    NamedService<B>::entered = {};
    NamedService<B>::proceed = {};
    auto entered = NamedService<B>::entered.get_future();
    auto asking = std::async(std::launch::async, [&] {
        RequestPacket ask(QStringLiteral("AskB"));
        return detailsOf(app.dispatch(ask));
    });
    entered.wait();
    // stopService holds the application mutex while B drains; the running handler's own
    // dispatch must still get through to A.
    auto stopping = std::async(std::launch::async, [&] { app.stopService(QStringLiteral("B")); });
    // Gives stopService time to begin before the handler continues; the test does not guarantee
    // that ordering.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    NamedService<B>::proceed.set_value();
    // A ten-second bound keeps a deadlock from hanging the run.
    ASSERT_EQ(asking.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(asking.get(), "A");
    stopping.get();
}

TEST_F(ApplicationTest, ClientServesLocalCommandsThroughTheTypedHandler) {
    // A generic request that only carries the XML reaches the typed handler.
    RequestPacket generic(QStringLiteral("Shared"));
    // Only the XML carries Text, and the typed handler must still receive it.
    generic.fromXml("<RMXRequest command=\"Shared\"><Text>stored</Text></RMXRequest>");
    NamedService<B>::setReceived({});
    std::unique_ptr<ResponsePacket> response(
        RMXServiceClient::instance().send<RequestPacket, ResponsePacket>(generic, true));
    EXPECT_EQ(response->details(), "B");
    EXPECT_EQ(NamedService<B>::lastReceived(), "stored");

    NamedService<B>::setReceived({});
    auto* async = new RequestPacket(QStringLiteral("Shared"));
    async->fromXml("<RMXRequest command=\"Shared\"><Text>later</Text></RMXRequest>");
    RMXServiceClient::instance().sendAsync(async);
    // Async delivery needs the Qt event loop, so this polls up to 500 times at 10 ms while
    // processing events.
    for (int i = 0; i < 500 && NamedService<B>::lastReceived().isEmpty(); ++i) {
        QCoreApplication::processEvents();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(NamedService<B>::lastReceived(), "later");
}
