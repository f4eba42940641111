/*
 * Keeps a store of scheduled commands, answers three kinds of request against it, and drives a
 * timer that sends the stored commands. The constructor opens the store on its database file and
 * gives the timer the store, the clock and a send callback. start() then loads the store and
 * starts the timer on a separate thread, and the destructor joins that thread. The register,
 * unregister and lookup handlers all work on the same store the timer was given. Each handler
 * returns a response allocated with new.
 */
#include "scheduler/TAVOScheduler.h"

#include "messaging/RMXServiceClient.h"

namespace {

const QString DatabaseFile = QStringLiteral("LDScheduler.db");
const QString InvalidIds = QStringLiteral("Invalid ID(s)");
constexpr int InvalidIdsCode = -1;

// release() takes ownership out of the unique_ptr and passes the raw command to the client, so the
// command is not deleted when this function returns.
void sendAsync(std::unique_ptr<CSendCommand> command) {
    TAVO::RMXServiceClient::instance().sendAsync(command.release());
}

} // namespace

// Members are constructed in declaration order: clock_, then store_, then timer_. Both clock_ and
// store_ therefore already exist when the timer receives them.
TAVOScheduler::TAVOScheduler() : store_(DatabaseFile), timer_(store_, clock_, sendAsync) {
    // Binds request command names to the member handlers below.
    registerHandler(QStringLiteral("LDSchRegister"), &TAVOScheduler::onRegister);
    registerHandler(QStringLiteral("LDSchUnregister"), &TAVOScheduler::onUnregister);
    registerHandler(QStringLiteral("LDSchGetEventsInfo"), &TAVOScheduler::onGetEventsInfo);
}

TAVOScheduler::~TAVOScheduler() {
    // The start thread may still be loading or about to start the timer.
    if (startThread_)
        startThread_->wait();
}

void TAVOScheduler::start() {
    // Load runs before timer_.start() on the same thread, so the timer starts only after loading
    // has returned. Meanwhile the caller of start() returns at once.
    startThread_.reset(QThread::create([this] {
        store_.Load();
        timer_.start();
    }));
    startThread_->start();
}

CmdSchRegisterResponse* TAVOScheduler::onRegister(CmdSchRegisterRequest& request) {
    TAVO::info() << "CmdSchRegister: Service= " << request.ServiceName;
    TAVO::info() << " Starttime = " << toUnixTime(request.StartTime);
    TAVO::info() << " Stoptime = " << toUnixTime(request.StopTime);
    TAVO::info() << " IntervalType = " << request.IntervalType;
    TAVO::info() << " IntervalValue = " << request.IntervalValue;
    TAVO::info() << " ScheduleID = " << request.ScheduleID;
    TAVO::info() << " Tag = " << request.Tag;
    TAVO::info() << " CommandToSend = " << request.CommandToSend;
    TAVO::info() << " Permanent = " << int(request.Permanent);
    // The response starts with result 0. ScheduleID is whatever Register returns for this service
    // and item; the handler does not check it further.
    auto* response = new CmdSchRegisterResponse(0);
    response->ScheduleID = store_.Register(request.ServiceName, request.item());
    TAVO::info() << " return = " << response->ScheduleID;
    return response;
}

CmdSchUnregisterResponse* TAVOScheduler::onUnregister(CmdSchUnregisterRequest& request) {
    TAVO::info() << "CmdSchUnregister: ServiceName = " << request.ServiceName;
    // All takes precedence: when it is set, every schedule of the service is removed and
    // ScheduleIDs is ignored.
    if (request.All) {
        TAVO::info() << "CmdSchUnregister: DeleteAll" << request.ServiceName;
        store_.UnregisterAll(request.ServiceName);
    } else {
        // Each ID is removed by its own call, and the response below carries result 0 whatever
        // those calls did.
        for (qint32 id : request.ScheduleIDs)
            store_.Unregister(request.ServiceName, id);
    }
    return new CmdSchUnregisterResponse(0);
}

CmdSchGetEventsInfoResponse* TAVOScheduler::onGetEventsInfo(CmdSchGetEventsInfoRequest& request) {
    TAVO::info() << "CmdSchGetEventsInfo";
    auto* response = new CmdSchGetEventsInfoResponse(0);
    // An empty optional asks the store for every schedule of the service; otherwise only the
    // listed IDs are passed.
    const auto items = store_.Lookup(
        request.ServiceName,
        request.All ? std::nullopt : std::optional<QList<qint32>>(request.ScheduleIDs));
    // When Lookup yields no value, ServiceName and items stay unset on the response.
    if (items) {
        response->ServiceName = request.ServiceName;
        response->items = *items;
    }
    // Any empty result gets -1 with the invalid-IDs text. This covers a failed lookup, IDs that
    // matched nothing, and a service with no schedules at all. For example, a request with All set
    // for a service with nothing registered still reports -1.
    if (response->items.empty())
        response->setResult(InvalidIdsCode, InvalidIds);
    return response;
}
