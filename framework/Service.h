#pragma once

#include "framework/Logging.h"
#include "messaging/Packet.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <map>
#include <memory>
#include <mutex>
#include <typeinfo>

namespace TAVO {

// The failure a handler may throw; it becomes a response with this code and text.
class TAVOException : public std::exception {
public:
    TAVOException(int code, QString message)
        : code(code), message(std::move(message)), what_(this->message.toStdString()) {}
    const char* what() const noexcept override { return what_.c_str(); }
    int code;
    QString message;

private:
    std::string what_;
};

class CommandHandler {
public:
    virtual ~CommandHandler() = default;
    // Both return a new response owned by the caller, or null.
    virtual ResponsePacket* handle(RequestPacket& request) = 0;
    virtual ResponsePacket* handleRaw(const QByteArray& bytes) = 0;
};

// Binds a command to a member function of service S taking Req and returning a new Resp.
template <typename S, typename Req, typename Resp> class HandlerTmpl : public CommandHandler {
public:
    using Function = Resp* (S::*)(Req&);

    HandlerTmpl(S* service, Function function) : service_(service), function_(function) {}

    ResponsePacket* handle(RequestPacket& request) override {
        try {
            if (auto* typed = dynamic_cast<Req*>(&request))
                return (service_->*function_)(*typed);
            // A request of another class for the same command (a stored command, say) is
            // brought into the handler's own class through its XML.
            QByteArray bytes;
            request.toXml(bytes);
            Req converted;
            converted.fromXml(bytes);
            return (service_->*function_)(converted);
        } catch (const TAVOException& e) {
            auto* response = new Resp(e.code);
            response->setResult(e.code, e.message);
            return response;
        }
    }

    ResponsePacket* handleRaw(const QByteArray& bytes) override {
        Req request;
        request.fromXml(bytes);
        return handle(request);
    }

private:
    S* service_;
    Function function_;
};

// A hosted service: a table of command handlers filled by the derived constructor.
class Service {
public:
    Service() = default;
    virtual ~Service() = default;
    Service(const Service&) = delete;
    Service& operator=(const Service&) = delete;

    // Background work of the service begins here; called once after construction.
    virtual void start() {}

    // Never throw; return a new response (or null when the handler gave none).
    ResponsePacket* process(RequestPacket& request);
    ResponsePacket* processRaw(const QString& command, const QByteArray& bytes);

    // Refuses new commands and waits, without limit, until running ones have ended.
    void drain();

    QStringList commands() const;
    int activeCount() const;

protected:
    template <typename S, typename Req, typename Resp>
    void registerHandler(const QString& command, Resp* (S::*function)(Req&)) {
        handlers_[command] =
            std::make_shared<HandlerTmpl<S, Req, Resp>>(static_cast<S*>(this), function);
    }

private:
    template <typename Call> ResponsePacket* run(const QString& command, Call&& call);

    std::map<QString, std::shared_ptr<CommandHandler>> handlers_;
    mutable std::mutex mutex_;
    int active_ = 0;
    bool paused_ = false;
};

} // namespace TAVO
