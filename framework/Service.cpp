/*
 * process and processRaw both pass through run. Under mutex_, run refuses a paused service with
 * code 5 and an unknown command with code 2, and otherwise counts the call as active. It then
 * calls the handler outside the lock and maps exceptions to codes 3 and -1. drain sets paused_ and
 * polls active_ until no call remains.
 */
#include "framework/Service.h"

#include "messaging/Xml.h"

#include <chrono>
#include <thread>

namespace TAVO {

namespace {
// drain may therefore return up to one second after the last command ends.
constexpr auto DrainPollInterval = std::chrono::milliseconds(1000);
}

template <typename Call> ResponsePacket* Service::run(const QString& command, Call&& call) {
    std::shared_ptr<CommandHandler> handler;
    {
        std::lock_guard lock(mutex_);
        if (paused_)
            return new ResponsePacket(5, QStringLiteral("Service paused"));
        auto it = handlers_.find(command);
        if (it == handlers_.end())
            return new ResponsePacket(2, QStringLiteral("Can't handle command: ") + command);
        handler = it->second;
        ++active_;
    }
    ResponsePacket* response = nullptr;
    try {
        // Runs without mutex_, so commands run in parallel and drain can see active_ fall.
        response = call(*handler);
    } catch (const WrongPacketFormat& e) {
        response = new ResponsePacket(3, QStringLiteral("Wrong request format: ") + e.message);
    } catch (...) {
        // TAVOException is already turned into a response inside HandlerTmpl, so only other
        // exceptions reach this point.
        response = new ResponsePacket(-1, QStringLiteral("Command handler raised an exception"));
    }
    // Reached after every catch, so active_ always comes back down and drain can finish.
    std::lock_guard lock(mutex_);
    --active_;
    return response;
}

ResponsePacket* Service::process(RequestPacket& request) {
    QString command;
    try {
        command = request.command();
    } catch (const WrongPacketFormat& e) {
        // Rejected before lookup, so active_ is untouched.
        return new ResponsePacket(3, QStringLiteral("Wrong request format: ") + e.message);
    }
    return run(command, [&](CommandHandler& h) { return h.handle(request); });
}

ResponsePacket* Service::processRaw(const QString& command, const QByteArray& bytes) {
    return run(command, [&](CommandHandler& h) { return h.handleRaw(bytes); });
}

void Service::drain() {
    std::unique_lock lock(mutex_);
    paused_ = true;
    while (active_ != 0) {
        lock.unlock();
        std::this_thread::sleep_for(DrainPollInterval);
        lock.lock();
    }
}

QStringList Service::commands() const {
    QStringList names;
    // Names come out in std::map order, sorted by command.
    for (const auto& entry : handlers_)
        names.append(entry.first);
    return names;
}

int Service::activeCount() const {
    std::lock_guard lock(mutex_);
    return active_;
}

} // namespace TAVO
