/*
 * Hosts the process's services and routes commands to them. The constructor registers the MGMT
 * factory and creates the thread group. start() creates every registered service, builds the
 * command map, opens the listener, may register with the naming service, and then starts the
 * services in registration order. Lookups for dispatch and dispatchRaw take only snapshotMutex_,
 * so they never wait on mutex_ while stopService drains a service. Wherever both locks are held,
 * mutex_ is taken first. stop() drains and removes services in reverse order, processing events
 * after each one.
 */
#include "framework/Application.h"

#include "framework/ApplicationConfig.h"
#include "framework/Logging.h"
#include "framework/ManagementService.h"
#include "http/Listener.h"
#include "messaging/Commands/NamingMessages.h"
#include "messaging/RMXServiceClient.h"
#include "messaging/Xml.h"

#include <QCoreApplication>
#include <QDir>
#include <QMetaObject>
#include <cstdlib>

namespace TAVO {

namespace {
// Upper bound on event processing after each service stops, so events queued during the stop are
// handled before the next service stops.
constexpr int StopEventProcessingMs = 1500;
// Exit code when the endpoint cannot be opened: the process did not serve.
constexpr int ListenFailureExitCode = 1;
} // namespace

Application* Application::instance_ = nullptr;

Application::Application(int& argc, char** argv, const QString& hostName,
                         const QString& configFileName)
    : ServiceHost(argc, argv, hostName), configFileName_(configFileName), hostName_(hostName) {
    // Logging comes first so the duplicate-instance error below has a log to go to.
    configureLogging();
    // A second Application ends the process with -1 before it registers anything.
    if (instance_) {
        err() << "Only single instance of Application object allowed.";
        std::exit(-1);
    }
    instance_ = this;
    // Registered first, so MGMT is started first and stopped last.
    registerServiceFactory(QStringLiteral("MGMT"), new ServiceFactory<ManagementService>());
    threadGroup_ = std::make_unique<ThreadGroup>();
    RMXServiceClient::instance();
}

Application::~Application() {
    // The listener goes first so no new request arrives while the thread group's destructor stops,
    // waits for and deletes its threads.
    shutdown();
    instance_ = nullptr;
}

void Application::shutdown() {
    listener_.reset();
    threadGroup_.reset();
}

void Application::registerServiceFactory(const QString& name, ServiceFactoryBase* factory) {
    std::lock_guard lock(mutex_);
    auto info = std::make_shared<ServiceStatusInfo>();
    info->factory.reset(factory);
    {
        // The map is also changed under snapshotMutex_, because rebuildCommandMap walks
        // serviceMap_ holding only that lock.
        std::lock_guard snapshot(snapshotMutex_);
        serviceMap_[name] = info;
    }
    serviceNames_.append(name);
}

// Entries are only added or overwritten, never erased. A stopped service's commands stay mapped to
// an info whose instance is null, so findService returns null for them. When two services share a
// command, the one whose name sorts last in serviceMap_ wins.
void Application::rebuildCommandMap() {
    std::lock_guard snapshot(snapshotMutex_);
    for (const auto& [name, info] : serviceMap_) {
        if (!info->instance)
            continue;
        for (const QString& command : info->instance->commands())
            commandMap_[command] = info;
    }
}

// The returned shared_ptr is copied under the lock and keeps the service alive through process()
// even if stopService drops it meanwhile.
std::shared_ptr<Service> Application::findService(const QString& command) const {
    std::lock_guard snapshot(snapshotMutex_);
    auto it = commandMap_.find(command);
    return it == commandMap_.end() ? nullptr : it->second->instance;
}

ResponsePacket* Application::dispatch(RequestPacket& request) {
    QString command;
    try {
        // A malformed request gives null here, not the code-3 response that Service::process
        // builds.
        command = request.command();
    } catch (const WrongPacketFormat&) {
        return nullptr;
    }
    const std::shared_ptr<Service> service = findService(command);
    return service ? service->process(request) : nullptr;
}

ResponsePacket* Application::dispatchRaw(const QString& command, const QByteArray& bytes) {
    const std::shared_ptr<Service> service = findService(command);
    if (!service)
        return new ResponsePacket(2, QStringLiteral("Can't handle command: ") + command);
    return service->processRaw(command, bytes);
}

void Application::startService(const QString& name) {
    std::shared_ptr<Service> service;
    {
        std::lock_guard lock(mutex_);
        auto it = serviceMap_.find(name);
        if (it == serviceMap_.end())
            return;
        // Created lazily under mutex_; the instance is published under snapshotMutex_ before the
        // command map is rebuilt, so a lookup never sees half a change.
        if (!it->second->instance) {
            std::shared_ptr<Service> created(it->second->factory->create());
            {
                std::lock_guard snapshot(snapshotMutex_);
                it->second->instance = created;
            }
            rebuildCommandMap();
        }
        service = it->second->instance;
    }
    // Called outside both locks, so a slow start blocks neither the registry nor dispatch.
    service->start();
}

void Application::stopService(const QString& name) {
    std::lock_guard lock(mutex_);
    auto it = serviceMap_.find(name);
    if (it == serviceMap_.end() || !it->second->instance)
        return;
    // While this drains, dispatch still finds the service and gets code 5 (paused). mutex_ stays
    // held, so other start and stop calls wait.
    it->second->instance->drain();
    std::shared_ptr<Service> stopped;
    {
        std::lock_guard snapshot(snapshotMutex_);
        stopped.swap(it->second->instance);
    }
    rebuildCommandMap();
    // The service is deleted here, or by the last dispatch still holding it.
    stopped.reset();
}

// Locked because start() writes url_ after the listener opens.
QUrl Application::url() const {
    std::lock_guard snapshot(snapshotMutex_);
    return url_;
}

void Application::quitEventLoop(int code) {
    // Queued, so start() returns first and the exit code reaches the event loop when it next
    // processes events.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [code] { QCoreApplication::exit(code); },
        Qt::QueuedConnection);
}

bool Application::openListener(QUrl& url) {
    if (url.isValid()) {
        listener_ = std::make_unique<Listener>(this, quint16(url.port()));
        if (!listener_->isListening()) {
            err() << "Error listening port: " << url.port();
            return false;
        }
        info() << "Listening incomming requests on port: " << listener_->serverPort();
        return true;
    }
    listener_ = std::make_unique<Listener>(this, 0);
    if (!listener_->isListening()) {
        err() << "Error listening automatically bound port";
        return false;
    }
    info() << "Listening incomming requests on port: " << listener_->serverPort();
    url = QUrl(QStringLiteral("http://localhost:%1/").arg(listener_->serverPort()));
    return true;
}

void Application::start() {
    info() << "TAVO Application started: " << hostName_;
    QDir::setCurrent(QCoreApplication::applicationDirPath());
    // Done before the config is read, because read() parses it with xml::parse.
    xml::initialize();

    {
        // Every instance and the command map exist before the listener opens, so the first request
        // can be routed and the registration lists every command.
        std::lock_guard lock(mutex_);
        for (const QString& name : serviceNames_) {
            auto& info = serviceMap_[name];
            if (!info->instance) {
                std::shared_ptr<Service> created(info->factory->create());
                std::lock_guard snapshot(snapshotMutex_);
                info->instance = created;
            }
        }
        rebuildCommandMap();
    }

    QUrl dispatcher;
    QUrl url;
    // With no file name, or a file that fails to read, both URLs stay invalid: an automatic port
    // and no registration.
    if (!configFileName_.isEmpty()) {
        ApplicationConfig config;
        QString why;
        if (config.read(configFileName_, why)) {
            dispatcher = config.dispatcherUrl;
            url = config.serviceUrl;
        } else {
            err() << "Configuration not used, listening on an automatic port without "
                     "registration: "
                  << why;
        }
    }

    // On failure the event loop exits with 1 and no service's start() is called.
    if (!openListener(url)) {
        quitEventLoop(ListenFailureExitCode);
        return;
    }
    {
        std::lock_guard snapshot(snapshotMutex_);
        url_ = url;
    }

    if (dispatcher.isValid()) {
        RMXServiceClient::instance().setNamingServiceUrl(dispatcher);
        registerWithNamingService(dispatcher);
    }

    // Iterates a copy, so a factory registered while services start does not change this loop.
    for (const QString& name : QStringList(serviceNames_))
        startService(name);
}

void Application::registerWithNamingService(const QUrl& dispatcher) {
    info() << "Registration in naming service: " << dispatcher.toString();
    NSRegisterServiceRequest request;
    // Uses url_ as set after listening, so the registration carries the bound port.
    request.data.URL = url().toString();
    {
        std::lock_guard snapshot(snapshotMutex_);
        for (const auto& entry : commandMap_)
            request.data.method.append({entry.first});
    }
    std::unique_ptr<NSRegisterServiceResponse> response(
        RMXServiceClient::instance().send<NSRegisterServiceRequest, NSRegisterServiceResponse>(
            request, true));
    // A null response or a nonzero result both count as failure.
    if (response && response->result() == 0)
        info() << "Registration successful";
    else
        err() << "Registration failed";
}

void Application::stop() {
    // Reverse registration order, so services registered later stop before the ones they were
    // registered after.
    for (qsizetype i = serviceNames_.size() - 1; i >= 0; --i) {
        stopService(serviceNames_[i]);
        QCoreApplication::processEvents(QEventLoop::AllEvents, StopEventProcessingMs);
    }
}

} // namespace TAVO
