#pragma once

#include "framework/Service.h"
#include "framework/Thread.h"
#include "platform/ServiceHost.h"

#include <QObject>
#include <QStringList>
#include <QUrl>
#include <map>
#include <memory>
#include <mutex>

class Listener;

namespace TAVO {

class ServiceFactoryBase {
public:
    virtual ~ServiceFactoryBase() = default;
    virtual Service* create() = 0;
};

template <typename T> class ServiceFactory : public ServiceFactoryBase {
public:
    Service* create() override { return new T(); }
};

// The one application of the process: the registry of hosted services, the routing of commands
// to them, the RMX endpoint and the start and stop order.
class Application : public QObject, public ServiceHost {
public:
    struct ServiceStatusInfo {
        std::unique_ptr<ServiceFactoryBase> factory;
        // Shared so that a dispatch in progress keeps a stopped service alive until it returns.
        std::shared_ptr<Service> instance;
    };

    Application(int& argc, char** argv, const QString& hostName, const QString& configFileName);
    ~Application() override;

    static Application* instance() { return instance_; }

    void registerServiceFactory(const QString& name, ServiceFactoryBase* factory);

    // A new response from the service that handles the request's command, or null when no
    // running service of this process handles it (or the handler gave none).
    ResponsePacket* dispatch(RequestPacket& request);
    // The RMX endpoint's path: the command named by the request URL, the body as it came.
    // An unknown command answers result 2.
    ResponsePacket* dispatchRaw(const QString& command, const QByteArray& bytes);

    void startService(const QString& name);
    void stopService(const QString& name);

    QUrl url() const;
    ThreadGroup* threadGroup() const { return threadGroup_.get(); }

    void start() override;
    void stop() override;

protected:
    void shutdown() override;

private:
    using ServiceMap = std::map<QString, std::shared_ptr<ServiceStatusInfo>>;

    void rebuildCommandMap();
    std::shared_ptr<Service> findService(const QString& command) const;
    bool openListener(QUrl& url);
    void registerWithNamingService(const QUrl& dispatcher);
    static void quitEventLoop(int code);

    static Application* instance_;

    QUrl url_;
    ServiceMap serviceMap_;
    ServiceMap commandMap_;
    QStringList serviceNames_;
    std::mutex mutex_;
    // Taken briefly by dispatch and by whoever changes the command map or an instance pointer,
    // so dispatch never waits for mutex_, which stopService holds while a service drains.
    mutable std::mutex snapshotMutex_;
    QString configFileName_;
    QString hostName_;
    std::unique_ptr<ThreadGroup> threadGroup_;
    std::unique_ptr<Listener> listener_;
};

} // namespace TAVO
